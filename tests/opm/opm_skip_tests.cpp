// Skipping silent channels is exact: register scripts rendered with the skip on
// and forced off agree sample for sample and state for state, and the die-model
// cases whose voices fall silent render in chunks as the chip made them.
#include "tests/opm/opm_fixture.h"
#include "tools/opm_render/opm_die.h"
#include "tools/opm_render/opm_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using namespace opm_test;

namespace {

// Two chips fed the same writes: `fast` skips silent channels, `full` renders every
// channel through its operators. Each render chunk compares their frames and
// state blobs and keeps the frames.
struct twins {
    recording_intf fast_intf, full_intf;
    std::unique_ptr<opm::ym2151> fast, full;
    std::vector<opm::frame> frames;
    size_t samples = 0;
    size_t silent_seen = 0; // chunks that ended with a channel silent

    twins() {
        fast = std::make_unique<opm::ym2151>(fast_intf);
        full = std::make_unique<opm::ym2151>(full_intf);
        full->set_silence_skip(false);
    }
    // A write at the start of the next sample; as a host that waits out the busy time
    // makes it, both chips compared through its samples.
    void write_now(uint8_t reg, uint8_t value) {
        w(*fast, reg, value, 0);
        w(*full, reg, value, 0);
    }
    void write(uint8_t reg, uint8_t value) {
        write_now(reg, value);
        if (reg == 0x08 || reg >= 0x20) render(samples_a_write);
    }
    void render(size_t n, uint32_t chunk = opm::ym2151::max_frames) {
        opm::frame a[opm::ym2151::max_frames], b[opm::ym2151::max_frames];
        if (::testing::Test::HasFatalFailure()) return;
        for (size_t done = 0; done < n;) {
            auto k = uint32_t(std::min<size_t>(chunk, n - done));
            fast->generate(a, k);
            full->generate(b, k);
            for (uint32_t i = 0; i < k; ++i)
                ASSERT_TRUE(a[i].left == b[i].left && a[i].right == b[i].right) << "sample " << samples + i;
            frames.insert(frames.end(), a, a + k);
            done += k;
            samples += k;
            std::vector<uint8_t> sa, sb;
            fast->save(sa);
            full->save(sb);
            ASSERT_EQ(sa, sb) << "state after sample " << samples;
            for (int c = 0; c < 8; ++c)
                silent_seen += std::all_of(
                    std::begin(fast->channel(c).op), std::end(fast->channel(c).op),
                    [](const opm::opm_operator &op) { return op.env == 1023 && op.state >= opm::eg_decay2; });
        }
    }
    // n samples in chunks of at most `chunk`, cut where the chips ask to be woken, as a
    // host that keeps the chip's time has it.
    void render_timed(size_t n, uint32_t chunk) {
        fast_intf.chip = fast.get();
        full_intf.chip = full.get();
        for (size_t done = 0; done < n && !::testing::Test::HasFatalFailure();) {
            while (fast_intf.wakeup < 64 * samples + 64) {
                const uint64_t at = fast_intf.wakeup;
                fast->wake(uint32_t(at - 64 * samples));
                full->wake(uint32_t(at - 64 * samples));
            }
            size_t k = std::min<size_t>(chunk, n - done);
            if (fast_intf.wakeup != recording_intf::never)
                k = std::min<size_t>(k, std::max<uint64_t>(fast_intf.wakeup / 64, samples + 1) - samples);
            render(k, chunk);
            done += k;
        }
    }
    // Both chips saved and restored into new ones, which carry on.
    void reload() {
        std::vector<uint8_t> blob;
        fast->save(blob);
        fast = std::make_unique<opm::ym2151>(fast_intf);
        full = std::make_unique<opm::ym2151>(full_intf);
        full->set_silence_skip(false);
        ASSERT_TRUE(fast->restore(blob));
        ASSERT_TRUE(full->restore(blob));
    }

    // A voice that decays, sustains and releases within a few thousand samples.
    void voice(int c, uint8_t alg, uint8_t fb, uint8_t kc, uint8_t rr = 0x2a) {
        write(uint8_t(0x20 + c), uint8_t(0xc0 | fb << 3 | alg));
        write(uint8_t(0x28 + c), kc);
        write(uint8_t(0x30 + c), 0x24);
        for (int o = 0; o < 4; ++o) {
            uint8_t s = slot(c, o);
            write(uint8_t(0x40 + s), uint8_t((o & 1) << 4 | (o + 1)));
            write(uint8_t(0x60 + s), uint8_t(o * 7));
            write(uint8_t(0x80 + s), uint8_t(0x9c + o));
            write(uint8_t(0xa0 + s), uint8_t(0x88 + o));
            write(uint8_t(0xc0 + s), uint8_t(o << 6 | 2));
            write(uint8_t(0xe0 + s), rr);
        }
    }
    void key(int c, int op_mask) { write(0x08, uint8_t(key_bits(op_mask) | c)); }
};

struct script {
    const char *name;
    std::function<void(twins &)> run;
};

const script scripts[] = {
    {"key_off_release_to_silence_and_rekey",
     [](twins &t) {
         t.voice(0, 4, 0, 0x4a);
         t.voice(3, 7, 2, 0x3e, 0x2c);
         t.key(0, 15);
         t.key(3, 15);
         t.render(3000);
         t.key(0, 0);
         t.render(9000, 97);
         t.key(3, 0);
         t.render(12000);
         t.key(0, 0b1001); // M1 and C2 only: the other two keep their phases
         t.render(3000, 61);
         t.key(0, 0);
         t.render(9000);
         t.key(0, 15);
         t.render(500, 1);
     }},
    {"decay_to_silence_while_keyed",
     [](twins &t) {
         t.voice(2, 5, 3, 0x2e);
         for (int o = 0; o < 4; ++o) t.write(uint8_t(0xc0 + slot(2, o)), 0x1f); // fast second decay
         t.key(2, 15);
         t.render(20000, 201);
         t.key(2, 0); // key-off of a silent note: release at full attenuation
         t.render(2000, 13);
         t.key(2, 15);
         t.render(2000, 256);
     }},
    {"feedback_7_history_across_silence",
     [](twins &t) {
         t.voice(1, 0, 7, 0x5a, 0x2f);
         t.voice(6, 7, 7, 0x44, 0x2f);
         t.key(1, 15);
         t.key(6, 1);
         t.render(1500, 33);
         t.key(1, 0);
         t.key(6, 0);
         t.render(4000, 1); // one sample at a time through the onset of silence
         t.key(1, 15);
         t.render(300, 2);
         t.key(1, 0);
         t.render(4000, 3);
         t.key(6, 1);
         t.render(800, 256);
     }},
    {"noise_channel",
     [](twins &t) {
         t.write(0x0f, 0x8c);
         t.voice(7, 7, 0, 0x30, 0x2b);
         t.key(7, 15);
         t.render(2000);
         t.key(7, 0);
         t.render(9000, 111);
         t.write(0x0f, 0x05); // noise off and a new rate while silent
         t.render(700);
         t.write(0x0f, 0x9f);
         t.key(7, 0b1000); // the noise operator alone
         t.render(3000, 77);
     }},
    {"lfo_vibrato_and_tremolo",
     [](twins &t) {
         t.write(0x18, 0xd3);
         t.write(0x19, 0x60);
         t.write(0x19, 0xe5);
         t.write(0x1b, 0x02);
         t.voice(2, 2, 4, 0x48);
         t.voice(5, 6, 1, 0x62);
         t.write(0x3a, 0x73); // PMS 7, AMS 3
         t.write(0x3d, 0x52);
         for (int o = 0; o < 4; ++o) t.write(uint8_t(0xa0 + slot(2, o)), uint8_t(0x80 | (2 + o))); // AM on
         t.key(2, 15);
         t.key(5, 15);
         t.render(4000, 100);
         t.key(2, 0);
         t.key(5, 0);
         t.render(10000, 256); // silent while the vibrato moves the phases
         t.write(0x3a, 0x43);  // new PMS for a silent channel
         t.write(0x1b, 0x03);  // noise waveform
         t.render(3000, 9);
         t.write(0x01, 0x02); // LFO held in reset
         t.render(500);
         t.write(0x01, 0x00);
         t.key(2, 0b0110);
         t.render(4000, 55);
     }},
    {"csm_keys_silent_channels",
     [](twins &t) {
         for (int c = 0; c < 8; ++c) t.voice(c, uint8_t(c), uint8_t(c & 3), uint8_t(0x20 + 9 * c), 0x2e);
         t.key(4, 15); // a register key that the CSM key joins and leaves
         t.render(500);
         t.write(0x10, 0xf0);
         t.write(0x11, 0x01);
         t.write(0x14, 0x81); // load with CSM: keys on at the next sample
         t.render(1);
         t.render(2000, 64);
         t.render(3000, 256);
         t.render(1);
         t.render(200, 1);
         t.render(2000, 3);
         t.key(4, 0);
         t.render(4000, 256);
         t.render(1000, 256);
     }},
    {"writes_mid_note_and_to_silent_channels",
     [](twins &t) {
         t.voice(0, 3, 5, 0x3c);
         t.voice(1, 1, 0, 0x52);
         t.key(0, 15);
         t.key(1, 15);
         t.render(1000, 37);
         t.write(0x60, 0x30); // TL of M1
         t.write(0x20, 0xc5); // algorithm 5
         t.render(300, 37);
         t.write(0x28, 0x1a);
         t.write(0x41, 0x75); // DT1 and MUL of channel 1's M1
         t.render(300, 1);
         t.key(0, 0);
         t.key(1, 0);
         t.render(8000, 250);
         t.write(0x21, 0x3f); // both outputs off, FB 7, algorithm 7
         t.write(0x29, 0x7e);
         t.write(0xc1, 0xc0); // DT2 of a silent operator moves its phase step
         t.render(2000, 19);
         for (int o = 0; o < 4; ++o)
             t.write(uint8_t(0x80 + slot(0, o)), 0x00); // AR 0: a key-on stays at full attenuation
         t.key(0, 15);
         t.render(2000, 128);
         t.write(0x80, 0x1f); // the attack starts mid-key
         t.write(0x21, 0xc7);
         t.key(1, 15);
         t.render(2000, 44);
     }},
    {"state_saved_while_skipping",
     [](twins &t) {
         t.write(0x18, 0xa0);
         t.write(0x19, 0xc0);
         t.write(0x1b, 0x01);
         t.voice(4, 4, 6, 0x40);
         t.write(0x3c, 0x60);
         t.voice(7, 0, 2, 0x2a);
         t.write(0x0f, 0x83);
         t.key(4, 15);
         t.key(7, 15);
         t.render(2500);
         t.key(4, 0);
         t.key(7, 0);
         t.render(5, 1);
         t.reload(); // mid-release, with the first operator's history live
         t.render(9000, 200);
         t.reload(); // mid-silence
         t.render(3000, 31);
         t.key(4, 15);
         t.render(1000);
         t.reload();
         t.render(1000, 90);
     }},
};

TEST(silence_skip, is_exact_for_every_script) {
    for (const script &s : scripts) {
        twins t;
        s.run(t);
        EXPECT_FALSE(::testing::Test::HasFatalFailure()) << s.name;
        EXPECT_GT(t.silent_seen, 0u) << s.name << " never reaches a silent channel";
    }
}

// Cases of the die model whose voices start from silence, fall silent and start again, take
// writes while they sound or are keyed by timer A: rendered in chunks of several sizes
// through both chips, they give the chip's output.
TEST(silence_skip, die_cases_in_chunks_render_as_the_chip) {
    const std::filesystem::path root = std::filesystem::path(KRV_TESTDATA_DIR) / "opm";
    struct family {
        const char *folder, *name;
    };
    static constexpr family families[] = {{"die", "keyoff"},           {"die", "slots"},
                                          {"die_more", "keyoff"},      {"die_more", "chord"},
                                          {"die_edge", "rapid"},       {"die_edge", "midnote"},
                                          {"die_edge", "fx_edge_d1r"}, {"die_edge", "fx_edge_d1l"},
                                          {"die_edge", "csmkeys"},     {"die_edge", "fx_edge_csm"},
                                          {"die_edge2", "subkey"},     {"die_edge2", "fx_tl"},
                                          {"die_edge2", "fx_csmstop"}, {"die_edge3", "modw"},
                                          {"die_edge3", "csmstop2"},   {"die_edge3", "lfonw2"}};
    static constexpr uint32_t chunks[] = {opm::ym2151::max_frames, 97, 1, 13};
    size_t rendered = 0, silent_seen = 0;
    for (const family &f : families) {
        const std::string dir = (root / f.folder).string();
        std::vector<opm_render::die_case> cases;
        std::string error;
        if (!std::filesystem::is_directory(dir)) continue;
        ASSERT_TRUE(opm_render::read_cases(dir, cases, error)) << error;
        for (const opm_render::die_case &c : cases) {
            if (c.family != f.name || !c.reachable) continue;
            opm_render::die_data d;
            std::vector<opm_render::command> cmds;
            ASSERT_TRUE(opm_render::read_case(dir, c, d, error, false) &&
                        opm_render::parse_script(d.script, cmds, error))
                << c.name << ": " << error;
            twins t;
            const uint32_t chunk = chunks[rendered++ % std::size(chunks)];
            for (const opm_render::command &cmd : cmds) {
                if (cmd.kind == opm_render::command::write) {
                    t.write_now(cmd.reg, cmd.value);
                    continue;
                }
                ASSERT_EQ(cmd.clocks % 64, 0u) << c.name << ": writes off the sample grid";
                t.render_timed(cmd.clocks / 64, chunk);
                ASSERT_FALSE(::testing::Test::HasFatalFailure()) << c.name;
            }
            // The chip's output comes output_delay samples behind its time.
            t.render_timed(opm::ym2151::output_delay, chunk);
            t.frames.erase(t.frames.begin(), t.frames.begin() + opm::ym2151::output_delay);
            ASSERT_EQ(t.frames.size(), d.expected.size()) << c.name;
            for (size_t n = 0; n < t.frames.size(); ++n)
                ASSERT_TRUE(t.frames[n].left == d.expected[n] && t.frames[n].right == d.expected_r[n])
                    << c.name << " in chunks of " << chunk << ": sample " << n << ": chip " << d.expected[n] << " / "
                    << d.expected_r[n] << ", engine " << t.frames[n].left << " / " << t.frames[n].right;
            silent_seen += t.silent_seen;
        }
    }
    if (rendered == 0) GTEST_SKIP() << root << " holds none of the die-model folders: the cases are not used";
    EXPECT_GT(silent_seen, 0u);
}

} // namespace
