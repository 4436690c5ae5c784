// Every menu page, overlay and status element drawn headless for the fake
// suites at three output sizes; the PNGs are kept for inspection. Gadgets
// all in one corner stack there without overlapping.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "frontend/fe_api.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

#include "tests/frontend/fake_suite.h"
#include "tests/frontend_ui/page_scenes.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

class PagesDrawn : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PagesDrawn, EveryPageAndOverlay) {
    const int sizes[3][2] = {{1920, 1080}, {1280, 720}, {640, 480}};
    const fe_suite* suites[2] = {&ui_board_suite, &fake_suite};
    const char* suite_names[2] = {"board", "fake"};
    auto [which_suite, which_size] = GetParam();
    ui_draw_every_scene(suites[which_suite], suite_names[which_suite], sizes[which_size][0], sizes[which_size][1]);
}

INSTANTIATE_TEST_SUITE_P(SuitesAndSizes, PagesDrawn,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)));

// Every gadget on in one corner, in all three sizes, with the movie label,
// the toast and (paused) the pause label: each corner stacks the gadgets in
// table order away from its edge, inside the output, and nothing overlaps.
TEST(GadgetStacks, AllGadgetsInOneCornerStackApart) {
    const int sizes[3][2] = {{1920, 1080}, {1280, 720}, {640, 480}};
    for (const auto& size : sizes) {
        ui_harness h;
        h.start(size[0], size[1]);
        ASSERT_TRUE(fe_load_rom(h.make_rom("korvath_orvane.zip").c_str()));
        fe_start_game();
        ASSERT_TRUE(fe_movie_record());
        g_fe.frame_count += 600;
        g_fe.fps = 59.6;
        for (int position = 0; position < 6; ++position)
            for (int paused = 0; paused < 2; ++paused) {
                SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " position " << position
                                                << (paused ? " paused" : ""));
                for (int i = 0; i < fe_max_gadgets; ++i)
                    g_fe.settings.gadgets[i] = {1, position, i % 3, 0, 0};
                g_fe.paused = paused;
                fe_toast("Saved to slot %d", 1);
                ui_text_recorder rec;
                h.frame();
                ui_expect_apart(rec.texts);
                fe_screen_layout l;
                fe_layout_screen(l);
                bool bottom = position == 2 || position == 3 || position == 5;
                int gadgets = 0;
                const SDL_Rect* prev = nullptr;
                for (int k = 0; k < l.count; ++k) {
                    const fe_screen_item& it = l.items[k];
                    const SDL_Rect& b = it.box;
                    EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= size[0] && b.y + b.h <= size[1]) << it.text;
                    if (it.kind == fe_item_movie) {
                        EXPECT_STREQ(it.text, "REC 600");
                    }
                    if (it.kind != fe_item_gadget && it.kind != fe_item_input_display) continue;
                    EXPECT_FALSE(paused && it.gadget == 0) << "the FPS gadget shows while paused";
                    if (prev) {
                        EXPECT_TRUE(bottom ? b.y + b.h <= prev->y : b.y >= prev->y + prev->h) << it.text;
                    }
                    prev = &b;
                    ++gadgets;
                }
                // FPS, frame time, input display and the two readers that answer.
                EXPECT_EQ(gadgets, paused ? 4 : 5);
            }
        h.stop();
    }
}

}  // namespace
