// The engine against the die-level model of the chip: every case of
// ../shared/testdata/opm/die (single voices), opm/die_more (several voices, the LFO,
// CSM, noise and music), opm/die_edge (unused note codes under vibrato, writes to
// sounding operators, key writes under CSM, LFO and noise writes, music), opm/die_edge2
// (writes to sounding voices, timers under CSM, the LFO's reset and waveform, long notes,
// saturation), opm/die_edge3 (the LFO's noise copy and reset at every phase, writes to
// modulators, timer A stopped under CSM), opm/die_edge4 (pitch, DT2 and PMS written while
// a note sounds, the LFO's triangle written in a clocked pass), opm/die_any (any register
// at any boundary, pitch on every slot, bursts), opm/die_lfo_depth (the LFO's depths,
// reset and waveform written at every place of its cycle) and opm/die_clock (every write
// at a clock inside its sample, the timers' flags), opm/die_clock2 (a second draw of
// them, the LFO at every frequency, the LFO's families moved off the grid), opm/die_busy
// (writes closer than the busy time), opm/die_status (the status port read at any
// clock), opm/die_twice (accesses 1 to 3 clocks apart, which write bytes of the bus
// into the test register), opm/die_test (every value and edge of the test register, as
// a waiting host writes it), opm/die_test2 (key events, timer A and CSM under it) and
// opm/die_status6 (the status port's test word), opm/die_test3 (an LFRQ landing's load meeting a
// count, bit 2 beside a timer's overflow, bit 0 beside envelope writes and key events), opm/die_test4 (the timer
// controls while the timers' test bit stands), read from its script and the
// chip's output as cases.tsv lists them, rendered through opm_render and compared at every sample from the first, left
// and right, with no tolerance, the flags and interrupt line where the case has NAME.flags and every status read where
// it has NAME.status; the per-slot traces; and the single-voice cases moved to other channels and operators.
#include "tools/opm_render/opm_die.h"
#include "tools/opm_render/opm_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace opm_render;

namespace {

std::string data_dir(const char *folder) { return (std::filesystem::path(KRV_TESTDATA_DIR) / "opm" / folder).string(); }

// The families of each folder; die_more adds its own to the eight of die.
const char *const die_families[] = {"env", "keyoff", "ks_dt", "alg", "noise", "csm", "lfo", "slots"};
const char *const more_families[] = {"env",   "keyoff",   "ks_dt",       "alg",    "noise",      "csm",    "lfo",
                                     "slots", "chord",    "lfowave",     "amspms", "kfnote",     "kfdt",   "noisemix",
                                     "csmt",  "fx_pmdt2", "fx_lfonoise", "fx_csm", "fx_slotlfo", "fx_env", "score"};
const char *const edge_families[] = {"vibdown",     "lfonz",       "csmkeys",       "lfowrites",       "noisewrites",
                                     "midnote",     "rapid",       "fx_edge_dt2",   "fx_edge_dt1",     "fx_edge_d1l",
                                     "fx_edge_d1r", "fx_edge_csm", "fx_edge_lfoam", "fx_edge_lfowave", "score"};
const char *const edge2_families[] = {"amdpmd",    "amen",    "glide",      "lforst",     "long",     "mul0", "noisetl",
                                      "oprw_ksar", "oprw_tl", "oprw_dtmul", "pmsams",     "rlfb",     "sat",  "subkey",
                                      "sustain",   "timers",  "wave",       "fx_csmstop", "fx_lfonw", "fx_tl"};
const char *const edge3_families[] = {"lfonw2", "modw", "csmstop2"};
const char *const edge4_families[] = {"dt2w", "pitchm", "pitchc", "trw", "modw", "csmstop2"};
const char *const any_families[] = {"any",  "anynp", "anynpl", "pkc",     "pkf",     "pkckf",
                                    "ppms", "pdt2",  "burst",  "burstnp", "burstnpl"};
const char *const lfo_depth_families[] = {"dbit2", "rst0", "w0split", "sqpm", "misc"};
const char *const clock_families[] = {"any", "anyd", "burst", "burstw", "chan", "eam", "erate", "etl",  "kon",   "konp",
                                      "lfo", "nfrq", "pdt2",  "pfull",  "pkc",  "pkf", "pmul",  "ppms", "score", "tmr"};
const char *const clock2_families[] = {"any",    "anyd",  "anynp", "anynpl", "burst", "burstnp", "burstnpl", "burstw",
                                       "chan",   "dbit2", "eam",   "erate",  "etl",   "kon",     "konp",     "lfo",
                                       "lfoall", "nfrq",  "pdt2",  "pfull",  "pkc",   "pkckf",   "pkf",      "pmul",
                                       "ppms",   "rst0",  "score", "sqpm",   "tmr",   "w0split"};
const char *const busy_families[] = {"close", "closec", "kpair"};
const char *const status_families[] = {"ack_a_keep", "ack_a_stop", "ack_b_keep", "ack_b_stop",
                                       "loadb",      "rdbusy",     "rdflag",     "rdpair"};
const char *const twice_families[] = {"atwice", "dthree", "dtwice", "ldpulse", "lforst", "nfpair", "wnoise"};
const char *const test_families[] = {"t0clk", "t12lfo", "t2clk", "t2lfo", "t3lfo", "tbits", "tbitsx"};
const char *const test2_families[] = {"t0kon", "t0konoff", "t0konon", "t2csm", "t2ta"};
const char *const status6_families[] = {"t6read"};
const char *const test3_families[] = {"lfrq", "t3lfrq", "t2taof", "t2tbof", "t0env", "t0keyl"};
const char *const test4_families[] = {"t2as", "t2bs", "t2sp", "t2ie", "t2fr", "t2cs", "t2tm"};
const char *const all_folders[] = {"die",     "die_more",      "die_edge",  "die_edge2",  "die_edge3", "die_edge4",
                                   "die_any", "die_lfo_depth", "die_clock", "die_clock2", "die_busy",  "die_status"};
// And the folders of the test register and of accesses closer than a cycle.
const char *const every_folder[] = {"die",       "die_more",      "die_edge",  "die_edge2",   "die_edge3", "die_edge4",
                                    "die_any",   "die_lfo_depth", "die_clock", "die_clock2",  "die_busy",  "die_status",
                                    "die_twice", "die_test",      "die_test2", "die_status6", "die_test3", "die_test4"};

struct family {
    const char *folder;
    const char *name;
};

void PrintTo(const family &f, std::ostream *os) { *os << f.folder << "/" << f.name; }

std::vector<family> all_families() {
    std::vector<family> out;
    for (const char *f : die_families) out.push_back({"die", f});
    for (const char *f : more_families) out.push_back({"die_more", f});
    for (const char *f : edge_families) out.push_back({"die_edge", f});
    for (const char *f : edge2_families) out.push_back({"die_edge2", f});
    for (const char *f : edge3_families) out.push_back({"die_edge3", f});
    for (const char *f : edge4_families) out.push_back({"die_edge4", f});
    for (const char *f : any_families) out.push_back({"die_any", f});
    for (const char *f : lfo_depth_families) out.push_back({"die_lfo_depth", f});
    for (const char *f : clock_families) out.push_back({"die_clock", f});
    for (const char *f : clock2_families) out.push_back({"die_clock2", f});
    for (const char *f : busy_families) out.push_back({"die_busy", f});
    for (const char *f : status_families) out.push_back({"die_status", f});
    for (const char *f : twice_families) out.push_back({"die_twice", f});
    for (const char *f : test_families) out.push_back({"die_test", f});
    for (const char *f : test2_families) out.push_back({"die_test2", f});
    for (const char *f : status6_families) out.push_back({"die_status6", f});
    for (const char *f : test3_families) out.push_back({"die_test3", f});
    for (const char *f : test4_families) out.push_back({"die_test4", f});
    return out;
}

bool load_cases(const std::string &dir, std::vector<die_case> &cases) {
    if (!std::filesystem::is_directory(dir)) return false;
    std::string error;
    EXPECT_TRUE(read_cases(dir, cases, error)) << error;
    return true;
}

std::string difference_at(const die_data &d, const std::vector<int32_t> &left, const std::vector<int32_t> &right,
                          size_t n) {
    return "sample " + std::to_string(n) + ": chip " + std::to_string(d.expected[n]) + " / " +
           std::to_string(d.expected_r[n]) + ", engine " + std::to_string(left[n]) + " / " + std::to_string(right[n]);
}

bool in_family(const die_case &c, std::initializer_list<const char *> families) {
    return std::any_of(families.begin(), families.end(), [&](const char *f) { return c.family == f; });
}

struct family_cases : ::testing::TestWithParam<family> {};

// Every case, per_slot/ included, at every sample from the first: the engine holds its
// output behind the writes as the chip's pipeline does, so no sample is made before a
// write that reaches it has landed. The flags and the interrupt line too, where the case
// has them, and every status read, where it has them (a case of reads alone has no output).
TEST_P(family_cases, render_sample_exact_at_every_sample) {
    const std::string dir = data_dir(GetParam().folder);
    std::vector<die_case> cases;
    if (!load_cases(dir, cases)) GTEST_SKIP() << dir << " is absent: the die-model cases are not checked";
    size_t compared = 0, exact = 0, flagged = 0, read = 0;
    for (const die_case &c : cases) {
        if (c.family != GetParam().name) continue;
        ++compared;
        die_data d;
        std::vector<int32_t> left, right;
        std::vector<flag_change> flags;
        std::vector<status_read> reads;
        std::string error;
        if (!read_case(dir, c, d, error, false) || !render_case(d, left, right, error, nullptr, {&flags, &reads})) {
            ADD_FAILURE() << c.name << ": " << error;
            continue;
        }
        bool ok = true;
        if (d.has_flags) {
            ++flagged;
            const size_t f = first_flag_difference(d.flags, flags);
            if (f < std::max(d.flags.size(), flags.size())) {
                ok = false;
                ADD_FAILURE() << c.name << ": flags line " << f + 1 << ": "
                              << (f < d.flags.size() ? "chip at " + std::to_string(d.flags[f].clock) : "no chip line")
                              << ", " << (f < flags.size() ? "engine at " + std::to_string(flags[f].clock) : "none");
            }
        }
        if (d.has_status) {
            ++read;
            const size_t r = first_status_difference(d.status, reads);
            if (r < std::max(d.status.size(), reads.size())) {
                ok = false;
                const auto line = [](const std::vector<status_read> &v, size_t i) {
                    return i < v.size() ? "status " + std::to_string(v[i].status) + " line " +
                                              std::to_string(v[i].irq) + " at " + std::to_string(v[i].clock)
                                        : std::string("none");
                };
                ADD_FAILURE() << c.name << ": read " << r + 1 << ": chip " << line(d.status, r) << ", engine "
                              << line(reads, r);
            }
        }
        if (!c.status_only) {
            if (left.size() != d.expected.size()) {
                ADD_FAILURE() << c.name << ": the engine made " << left.size() << " samples, the chip "
                              << d.expected.size();
                continue;
            }
            const size_t n = first_difference_at_every_sample(d, left, right);
            if (n < left.size()) {
                ok = false;
                ADD_FAILURE() << c.name << ": " << difference_at(d, left, right, n);
            }
        }
        exact += ok;
    }
    std::printf("%s/%s: %zu of %zu cases exact at every sample (%zu with flags, %zu with status reads)\n",
                GetParam().folder, GetParam().name, exact, compared, flagged, read);
    EXPECT_GT(compared, 0u) << "no case of family " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(die, family_cases, ::testing::ValuesIn(all_families()),
                         [](const ::testing::TestParamInfo<family> &p) {
                             return std::string(p.param.folder) + "_" + p.param.name;
                         });

// The per-slot traces: the envelope, the AM and the PM latch each slot reads, at every
// sample, and the phase step but where the chip's reads 0: in the sample before a key-on,
// whose step restarts the phase (the engine restarts it at the key-on; the output is the
// same). Every case of die_clock, whose writes land inside their samples, and the LFO's
// families of the other folders.
TEST(die_traces, each_slots_values_follow_the_chip_at_every_sample) {
    size_t compared = 0, folders = 0;
    for (const char *folder : all_folders) {
        const std::string dir = data_dir(folder);
        if (!std::filesystem::is_directory(dir)) continue;
        ++folders;
        std::vector<die_case> cases;
        std::string error;
        ASSERT_TRUE(read_cases(dir, cases, error)) << error;
        for (const die_case &c : cases) {
            // Each case of the folders of writes at any clock, and the LFO's of the others.
            const std::string f = folder;
            if (f != "die_clock" && f != "die_clock2" && f != "die_busy" &&
                !in_family(c, {"lfo", "lfowrites", "fx_edge_lfowave", "lforst", "amdpmd", "wave", "lfonw2", "trw"}))
                continue;
            die_data d;
            std::vector<int32_t> left, right;
            std::vector<slot_series> engine;
            ASSERT_TRUE(read_case(dir, c, d, error) && render_case(d, left, right, error, &engine))
                << c.name << ": " << error;
            for (uint32_t slot = 0; slot < 32; ++slot) {
                if (!d.traced[slot]) continue;
                ++compared;
                for (int kind = 0; kind < trace_kinds; ++kind) {
                    const trace_series &chip = d.traces[slot].v[kind], &ours = engine[slot].v[kind];
                    for (size_t n = first_difference(chip, ours, 0, c.samples); n < c.samples;
                         n = first_difference(chip, ours, n + 1, c.samples)) {
                        if (kind == trace_inc && chip.at(n) == 0) continue;
                        ADD_FAILURE() << c.name << ": slot " << slot << " " << trace_letters[kind] << " at sample " << n
                                      << ": chip " << chip.at(n) << ", engine " << ours.at(n);
                        break;
                    }
                }
            }
        }
    }
    if (folders == 0) GTEST_SKIP() << data_dir("") << " holds none of the folders: the traces are not checked";
    EXPECT_GT(compared, 0u);
}

// The case's writes with channel `from` and channel `to` swapped and operator `op_a` with
// `op_b` (register order M1, M2, C1, C2), in the registers and the key bits.
std::vector<command> moved(const std::vector<command> &cmds, uint8_t from, uint8_t to, uint8_t op_a, uint8_t op_b) {
    auto ch = [&](uint32_t c) { return uint8_t(c == from ? to : c == to ? from : c); };
    auto op = [&](uint32_t o) { return uint8_t(o == op_a ? op_b : o == op_b ? op_a : o); };
    static constexpr uint8_t key_bit_op[4] = {0, 2, 1, 3}; // bits 3..6 key M1, C1, M2, C2
    std::vector<command> out = cmds;
    for (command &c : out) {
        if (c.kind != command::write) continue;
        if (c.reg == 0x08) {
            uint8_t bits = 0;
            for (uint32_t b = 0; b < 4; ++b)
                if (c.value & (8u << b)) bits |= uint8_t(8u << key_bit_op[op(key_bit_op[b])]);
            c.value = uint8_t((c.value & 0x80) | bits | ch(c.value & 7));
        } else if (c.reg >= 0x20 && c.reg < 0x40) {
            c.reg = uint8_t((c.reg & ~7u) | ch(c.reg & 7));
        } else if (c.reg >= 0x40) {
            c.reg = uint8_t((c.reg & 0xe0) | op((c.reg >> 3) & 3) << 3 | ch(c.reg & 7));
        }
    }
    return out;
}

// The chip treats every channel alike, and all 32 slots share one grid: a case of one
// channel without noise moved to another channel, and a single carrier moved to another
// operator, gives the chip's output as measured. The exceptions are the chip's own, so
// cases that rely on them keep to their kind of channel: C1 of the last channel reads the
// PM latch early, M1 of channels 0 to 3 takes a slot register write a sample late, M1 of
// channels 0 to 4 takes the CSM key a sample late, slots 0 to 11 take a pitch write a
// sample later than the others, and the last channel's C2 plays the noise.
struct moved_cases : ::testing::TestWithParam<const char *> {};

// The slots of those kinds: M1 of channels 0 to 3 take a slot register a sample late, M1
// of channels 0 to 4 the CSM key, and slots 0 to 11 a pitch a sample later than the others.
constexpr uint32_t late_write_slots = 4, late_csm_slots = 5, early_pitch_slots = 12;

// The one channel whose registers and keys a case writes, or -1.
int home_channel(const std::vector<command> &cmds) {
    std::set<uint32_t> channels;
    for (const command &w : cmds)
        if (w.kind == command::write && (w.reg == 0x08 || w.reg >= 0x20))
            channels.insert(w.reg == 0x08 ? w.value & 7 : w.reg & 7);
    return channels.size() == 1 ? int(*channels.begin()) : -1;
}

TEST_P(moved_cases, moved_to_other_channels_and_operators_render_the_same) {
    const std::string dir = data_dir(GetParam());
    std::vector<die_case> cases;
    if (!load_cases(dir, cases)) GTEST_SKIP() << dir << " is absent: the die-model cases are not checked";
    size_t renders = 0;
    for (const die_case &c : cases) {
        const bool one_carrier = in_family(c, {"env", "keyoff"});
        // die_any's pitch written on a lone operator of each slot.
        const bool lone_pitch =
            in_family(c, {"pkc", "pkf", "pkckf", "ppms", "pdt2"}) && c.name.find("_lone_") != std::string::npos;
        const bool lfo =
            lone_pitch || in_family(c, {"fx_pmdt2", "kfnote", "vibdown", "fx_edge_dt2", "fx_edge_dt1", "fx_edge_lfoam",
                                        "fx_edge_lfowave", "lfonw2", "fx_lfonw", "lforst", "amdpmd", "dt2w", "pitchm"});
        const size_t slot_at = c.name.find("_slot");
        const int slot = slot_at == std::string::npos ? -1 : std::stoi(c.name.substr(slot_at + 5));
        // Slot register writes to a sounding M1, which channels 0 to 3 take late: the
        // envelope registers, TL, the AM enable bit and DT1/MUL of modw's M1, and DT2.
        const bool on_m1 = c.name.find("_op0_") != std::string::npos;
        const bool late_write = in_family(c, {"midnote", "fx_edge_d1l", "fx_edge_d1r", "oprw_ksar"}) ||
                                (c.family == "dt2w" && on_m1) || (lone_pitch && c.family == "pdt2" && slot < 8) ||
                                (c.family == "modw" && on_m1 && c.name.find("_fb_") == std::string::npos &&
                                 c.name.find("_ams_") == std::string::npos);
        // A pitch write, which M2 of channels 0 to 3 takes a sample later than M2 of the others.
        const bool early_pitch = (c.family == "pitchm" || lone_pitch) && slot >= 8 && slot < 16;
        // The CSM key, which M1 of channels 0 to 4 takes late.
        const bool late_csm = in_family(c, {"fx_edge_csm", "csmstop2"});
        const bool any = in_family(c, {"ks_dt", "alg", "subkey", "long", "sustain", "modw"});
        if (!c.reachable || !(one_carrier || lfo || late_write || late_csm || any)) continue;
        die_data d;
        std::vector<command> cmds;
        std::string error;
        ASSERT_TRUE(read_case(dir, c, d, error, false) && parse_script(d.script, cmds, error))
            << c.name << ": " << error;
        const int home_or_none = home_channel(cmds);
        ASSERT_GE(home_or_none, 0) << c.name << " writes more than one channel";
        const uint8_t home = uint8_t(home_or_none);
        auto check = [&](uint8_t to, uint8_t op_a, uint8_t op_b) {
            std::vector<int32_t> left, right;
            ASSERT_TRUE(render_frames(moved(cmds, home, to, op_a, op_b), error,
                                      [&](const opm::ym2151 &, const opm::frame &f) {
                                          left.push_back(f.left);
                                          right.push_back(f.right);
                                      }))
                << c.name << ": " << error;
            ASSERT_EQ(left.size(), d.expected.size()) << c.name;
            const size_t n = first_difference_at_every_sample(d, left, right);
            if (n < left.size())
                ADD_FAILURE() << c.name << " on channel " << int(to)
                              << (op_a == op_b ? std::string()
                                               : ", operators " + std::to_string(op_a) + " and " +
                                                     std::to_string(op_b) + " swapped")
                              << ": " << difference_at(d, left, right, n);
            ++renders;
        };
        // Does C1 sound: the case keys it or writes its TL below 127? Does C2 play the noise?
        bool c1 = false, noise = false;
        for (const command &w : cmds) {
            c1 |= w.kind == command::write &&
                  ((w.reg == 0x08 && (w.value & 0x10)) || (w.reg == 0x70 + home && (w.value & 0x7f) != 0x7f));
            noise |= w.kind == command::write && w.reg == 0x0f && (w.value & 0x80);
        }
        const auto same_kind = [&](uint8_t to, uint32_t late) { return (to < late) == (home < late); };
        for (uint8_t to = 0; to < 8; ++to) {
            if (to == home || (((lfo && c1) || noise) && (to == 7 || home == 7))) continue;
            if ((late_write && !same_kind(to, late_write_slots)) || (late_csm && !same_kind(to, late_csm_slots)) ||
                (early_pitch && !same_kind(to, early_pitch_slots - 8)))
                continue;
            check(to, 0, 0);
        }
        if (one_carrier)
            for (uint8_t a = 0; a < 4; ++a)
                for (uint8_t b = uint8_t(a + 1); b < 4; ++b) check(uint8_t((home + 3 * b) & 7), a, b);
    }
    std::printf("%s: %zu renders\n", GetParam(), renders);
    EXPECT_GT(renders, 0u);
}

// Every case belongs to a family above, so none goes unchecked.
struct folder_cases : ::testing::TestWithParam<const char *> {};

TEST_P(folder_cases, every_case_belongs_to_a_checked_family) {
    const std::string dir = data_dir(GetParam());
    std::vector<die_case> cases;
    if (!load_cases(dir, cases)) GTEST_SKIP() << dir << " is absent: the die-model cases are not checked";
    std::set<std::string> known;
    for (const family &f : all_families())
        if (GetParam() == std::string(f.folder)) known.insert(f.name);
    std::map<std::string, size_t> per_family;
    for (const die_case &c : cases) {
        EXPECT_TRUE(known.count(c.family)) << c.name << " is of family " << c.family;
        ++per_family[c.family];
    }
    EXPECT_FALSE(per_family.empty());
}

INSTANTIATE_TEST_SUITE_P(die, folder_cases, ::testing::ValuesIn(every_folder));
// Writes inside a sample land at the cycles of their slots, so the cases of die_clock and
// after move with their channel; die_lfo_depth's sound two channels.
INSTANTIATE_TEST_SUITE_P(die, moved_cases, ::testing::ValuesIn(all_folders, all_folders + 7));

} // namespace
