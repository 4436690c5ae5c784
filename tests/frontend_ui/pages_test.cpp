// Every menu page, overlay and status element drawn headless for the fake
// suites at two output sizes; the PNGs are kept for inspection.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/frontend/fake_suite.h"
#include "tests/frontend_ui/page_scenes.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

class PagesDrawn : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PagesDrawn, EveryPageAndOverlay) {
    const int sizes[2][2] = {{1280, 720}, {640, 480}};
    const fe_suite* suites[2] = {&ui_board_suite, &fake_suite};
    const char* suite_names[2] = {"board", "fake"};
    auto [which_suite, which_size] = GetParam();
    ui_draw_every_scene(suites[which_suite], suite_names[which_suite], sizes[which_size][0], sizes[which_size][1]);
}

INSTANTIATE_TEST_SUITE_P(SuitesAndSizes, PagesDrawn,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1)));

}  // namespace
