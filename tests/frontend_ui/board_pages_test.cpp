// Every menu page, overlay and status element drawn headless for the board's
// own descriptors over its built test ROM sets, at three output sizes; and
// the binding rows of its input table, which never lose their value.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "board/adapter.h"
#include "frontend/fe_api.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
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
    const int sizes[3][2] = {{1920, 1080}, {1280, 720}, {640, 480}};
    ui_draw_every_scene(&suite, "korvath", sizes[GetParam()][0], sizes[GetParam()][1]);
    ui_rom_source = nullptr;
    krv::adapter_destroy_board();
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoardPagesDrawn, ::testing::Values(0, 1, 2));

// Every binding row of the controls and hotkeys pages shows its whole value
// (keys and controller) at every size, selected with its arrows or not:
// with the default bindings and with long key names on every row.
TEST(BoardBindingRows, EveryValueShowsWhole) {
    static const fe_suite suite = krv::adapter_suite();
    const int sizes[3][2] = {{1920, 1080}, {1280, 720}, {640, 480}};
    struct page_case {
        int page, first_item;
        bool hotkeys;
    };
    const page_case pages[2] = {{fe_pg_controls, 4, false}, {fe_pg_hotkeys, 0, true}};
    for (const auto& size : sizes)
        for (int long_names = 0; long_names < 2; ++long_names) {
            ui_harness h;
            h.start(size[0], size[1], &suite);
            int inputs = static_cast<int>(g_fe.adapter->input_count);
            if (long_names) {
                for (int i = 0; i < inputs; ++i)
                    g_fe.bindings[i] = {SDL_SCANCODE_KP_BACKSPACE, SDL_SCANCODE_RSHIFT, 100 + 2 * (i % 6) + 1};
                for (fe_binding& b : g_fe.hotkeys) b = {SDL_SCANCODE_KP_MEMSUBTRACT, SDL_SCANCODE_APPLICATION, 103};
            }
            for (const page_case& pc : pages) {
                int rows = pc.hotkeys ? fe_hotkey_count : inputs;
                for (int sel = 0; sel < rows; ++sel) {
                    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " page " << pc.page << " row "
                                                    << sel << (long_names ? " long names" : ""));
                    g_fe.menu_open = 1;
                    g_fe.page_depth = 2;
                    g_fe.pages[0] = fe_pg_main;
                    g_fe.pages[1] = pc.page;
                    g_fe.page_selection[pc.page] = pc.first_item + sel;
                    h.clear_inputs();
                    h.frame();  // scrolls the selection into view
                    h.clear_inputs();
                    ui_text_recorder rec;
                    h.frame();
                    ui_expect_apart(rec.texts);
                    int first = g_fe.page_scroll[pc.page];
                    for (int k = 0; k < rows; ++k) {
                        int item = pc.first_item + k;
                        if (item < first || item >= first + g_fe.list_rows) continue;
                        char value[300], shown[310];
                        fe_binding_row(pc.hotkeys ? g_fe.hotkeys[k] : g_fe.bindings[k], value, sizeof value);
                        std::snprintf(shown, sizeof shown, k == sel ? "<  %s  >" : "%s", value);
                        bool found = false;
                        for (const ui_drawn_text& t : rec.texts) found = found || t.text == shown;
                        EXPECT_TRUE(found) << "row " << k << " lost \"" << shown << "\"";
                    }
                }
            }
            h.stop();
        }
}

}  // namespace
