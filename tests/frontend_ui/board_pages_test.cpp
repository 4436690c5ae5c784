// Every menu page, overlay and status element drawn headless for the board's
// own descriptors over its built test ROM sets, at two output sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "board/adapter.h"
#include "tests/frontend_ui/page_scenes.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

std::string test_set(int version) {
    static const char* const names[3] = {"krv.zip", "krvts.zip", "krvqr.zip"};
    return std::string(KRV_TESTROM_DIR) + "/" + names[version >= 0 && version < 3 ? version : 0];
}

class BoardPagesDrawn : public ::testing::TestWithParam<int> {};

TEST_P(BoardPagesDrawn, EveryPageAndOverlay) {
    for (int v = 0; v < 3; ++v)
        if (!std::filesystem::exists(test_set(v)))
            GTEST_SKIP() << "the board's test ROM sets are not built: " << test_set(v);
    static const fe_suite suite = krv::adapter_suite();
    ui_rom_source = test_set;
    const int sizes[2][2] = {{1280, 720}, {640, 480}};
    ui_draw_every_scene(&suite, "korvath", sizes[GetParam()][0], sizes[GetParam()][1]);
    ui_rom_source = nullptr;
    krv::adapter_destroy_board();
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoardPagesDrawn, ::testing::Values(0, 1));

}  // namespace
