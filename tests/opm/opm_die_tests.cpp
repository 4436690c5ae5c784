// The engine against the die-level model of the chip: every single-voice case of
// ../shared/testdata/opm/die that the sample grid can hold, read from its script and
// the chip's output as cases.tsv lists them, rendered through opm_render and compared
// sample by sample from the case's compare_from on, left and right, with no tolerance;
// also the cases moved to other channels and operators.
#include "tools/opm_render/opm_die.h"
#include "tools/opm_render/opm_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

using namespace opm_render;

namespace {

const std::string data_dir = (std::filesystem::path(KRV_TESTDATA_DIR) / "opm" / "die").string();

const char *const families[] = {"env", "keyoff", "ks_dt", "alg", "noise", "csm", "lfo", "slots"};

bool load_cases(std::vector<die_case> &cases) {
    if (!std::filesystem::is_directory(data_dir)) return false;
    std::string error;
    EXPECT_TRUE(read_cases(data_dir, cases, error)) << error;
    return true;
}

// The first sample from `from` on where left or right differs from the chip's output.
size_t first_difference(const std::vector<int32_t> &left, const std::vector<int32_t> &right,
                        const std::vector<int32_t> &expected, size_t from) {
    size_t n = from;
    while (n < left.size() && left[n] == expected[n] && right[n] == expected[n]) ++n;
    return n;
}

struct family_cases : ::testing::TestWithParam<const char *> {};

TEST_P(family_cases, render_sample_exact_from_compare_from) {
    std::vector<die_case> cases;
    if (!load_cases(cases)) GTEST_SKIP() << data_dir << " is absent: the die-model cases are not checked";
    size_t compared = 0, exact = 0;
    for (const die_case &c : cases) {
        if (c.family != GetParam() || !c.reachable) continue;
        ++compared;
        die_data d;
        std::vector<int32_t> left, right;
        std::string error;
        if (!read_case(data_dir, c, d, error, false) || !render_case(d, left, right, error)) {
            ADD_FAILURE() << c.name << ": " << error;
            continue;
        }
        if (left.size() != d.expected.size()) {
            ADD_FAILURE() << c.name << ": the engine made " << left.size() << " samples, the chip "
                          << d.expected.size();
            continue;
        }
        const size_t n = first_difference(left, right, d.expected, c.compare_from);
        if (n == left.size()) {
            ++exact;
            continue;
        }
        ADD_FAILURE() << c.name << ": sample " << n << ": chip " << d.expected[n] << ", engine " << left[n] << " / "
                      << right[n];
    }
    std::printf("%s: %zu of %zu cases sample-exact\n", GetParam(), exact, compared);
    EXPECT_GT(compared, 0u) << "no case of family " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(die, family_cases, ::testing::ValuesIn(families),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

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

// The chip treats every channel alike, and all 32 slots share one grid: a case without LFO
// or CSM moved to another channel, and a single carrier moved to another operator, gives
// the chip's output as measured.
TEST(die_cases, moved_to_other_channels_and_operators_render_the_same) {
    std::vector<die_case> cases;
    if (!load_cases(cases)) GTEST_SKIP() << data_dir << " is absent: the die-model cases are not checked";
    size_t renders = 0;
    for (const die_case &c : cases) {
        const bool one_carrier = c.family == "env" || c.family == "keyoff";
        if (!c.reachable || (!one_carrier && c.family != "ks_dt" && c.family != "alg")) continue;
        die_data d;
        std::vector<command> cmds;
        std::string error;
        ASSERT_TRUE(read_case(data_dir, c, d, error, false) && parse_script(d.script, cmds, error))
            << c.name << ": " << error;
        std::set<uint32_t> keyed;
        for (const command &w : cmds)
            if (w.kind == command::write && w.reg == 0x08) keyed.insert(w.value & 7);
        ASSERT_EQ(keyed.size(), 1u) << c.name << " keys more than one channel";
        const uint8_t home = uint8_t(*keyed.begin());
        auto check = [&](uint8_t to, uint8_t op_a, uint8_t op_b) {
            std::vector<int32_t> left, right;
            ASSERT_TRUE(render_frames(moved(cmds, home, to, op_a, op_b), error,
                                      [&](const opm::ym2151 &, const opm::frame &f) {
                                          left.push_back(f.left);
                                          right.push_back(f.right);
                                      }))
                << c.name << ": " << error;
            ASSERT_EQ(left.size(), d.expected.size()) << c.name;
            const size_t n = first_difference(left, right, d.expected, c.compare_from);
            if (n < left.size())
                ADD_FAILURE() << c.name << " on channel " << int(to)
                              << (op_a == op_b ? std::string()
                                               : ", operators " + std::to_string(op_a) + " and " +
                                                     std::to_string(op_b) + " swapped")
                              << ": sample " << n << ": chip " << d.expected[n] << ", engine " << left[n] << " / "
                              << right[n];
            ++renders;
        };
        for (uint8_t to = 0; to < 8; ++to)
            if (to != home) check(to, 0, 0);
        if (one_carrier)
            for (uint8_t a = 0; a < 4; ++a)
                for (uint8_t b = uint8_t(a + 1); b < 4; ++b) check(uint8_t((home + 3 * b) & 7), a, b);
    }
    EXPECT_GT(renders, 0u);
}

// Every case that the grid holds belongs to a family above, so none goes unchecked.
TEST(die_cases, every_case_belongs_to_a_checked_family) {
    std::vector<die_case> cases;
    if (!load_cases(cases)) GTEST_SKIP() << data_dir << " is absent: the die-model cases are not checked";
    const std::set<std::string> known(std::begin(families), std::end(families));
    std::map<std::string, size_t> per_family;
    for (const die_case &c : cases) {
        if (!c.reachable) continue;
        EXPECT_TRUE(known.count(c.family)) << c.name << " is of family " << c.family;
        ++per_family[c.family];
    }
    EXPECT_FALSE(per_family.empty());
}

} // namespace
