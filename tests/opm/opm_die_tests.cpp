// The engine against the die-level model of the chip: every single-voice case of
// ../shared/testdata/opm/die that the sample grid can hold, read from its script and
// the chip's output as cases.tsv lists them, rendered through opm_render and compared
// sample by sample from the case's compare_from on, left and right, with no tolerance.
#include "tools/opm_render/opm_die.h"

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
        size_t n = c.compare_from;
        while (n < left.size() && left[n] == d.expected[n] && right[n] == d.expected[n]) ++n;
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
