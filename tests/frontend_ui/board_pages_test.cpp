// The frontend over the board's own descriptors and built test ROM sets:
// every menu page, overlay and status element drawn headless at four output
// sizes down to the smallest window, the binding rows of its input table,
// which never lose their value, and loads through the rewind ring and the
// slots.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "board/adapter.h"
#include "frontend/fe_api.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
#include "tests/frontend_ui/page_scenes.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

std::string test_set(int version) {
    static const char *const names[3] = {"krv.zip", "krvts.zip", "krvqr.zip"};
    return std::string(KRV_TESTROM_DIR) + "/" + names[version >= 0 && version < 3 ? version : 0];
}

bool test_sets_built() {
    for (int v = 0; v < 3; ++v)
        if (!std::filesystem::exists(test_set(v))) return false;
    return true;
}

class BoardPagesDrawn : public ::testing::TestWithParam<int> {};

TEST_P(BoardPagesDrawn, EveryPageAndOverlay) {
    if (!test_sets_built()) GTEST_SKIP() << "the board's test ROM sets are not built: " << test_set(0);
    static const fe_suite suite = krv::adapter_suite();
    ui_rom_source = test_set;
    const int sizes[4][2] = {{1920, 1080}, {1280, 720}, {640, 480}, {320, 240}};
    ui_draw_every_scene(&suite, "korvath", sizes[GetParam()][0], sizes[GetParam()][1]);
    ui_rom_source = nullptr;
    krv::adapter_destroy_board();
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoardPagesDrawn, ::testing::Values(0, 1, 2, 3));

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
    for (const auto &size : sizes)
        for (int long_names = 0; long_names < 2; ++long_names) {
            ui_harness h;
            h.start(size[0], size[1], &suite);
            int inputs = static_cast<int>(g_fe.adapter->input_count);
            if (long_names) {
                for (int i = 0; i < inputs; ++i)
                    g_fe.bindings[i] = {SDL_SCANCODE_KP_BACKSPACE, SDL_SCANCODE_RSHIFT, 100 + 2 * (i % 6) + 1};
                for (fe_binding &b : g_fe.hotkeys) b = {SDL_SCANCODE_KP_MEMSUBTRACT, SDL_SCANCODE_APPLICATION, 103};
            }
            for (const page_case &pc : pages) {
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
                    h.frame(); // scrolls the selection into view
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
                        for (const ui_drawn_text &t : rec.texts) found = found || t.text == shown;
                        EXPECT_TRUE(found) << "row " << k << " lost \"" << shown << "\"";
                    }
                }
            }
            h.stop();
        }
}

// A game of the first version running on the board, on a headless frontend.
class BoardLoads : public ::testing::Test {
protected:
    ui_harness h;
    bool started = false;
    void SetUp() override {
        if (!test_sets_built()) GTEST_SKIP() << "the board's test ROM sets are not built: " << test_set(0);
        static const fe_suite suite = krv::adapter_suite();
        ui_rom_source = test_set;
        h.start(640, 480, &suite);
        started = true;
        std::string rom = h.make_rom(suite.variants[0].rom_hint);
        ASSERT_TRUE(fe_load_rom(rom.c_str()));
        g_fe.settings.rewind = 1;
        fe_start_game();
    }
    void TearDown() override {
        if (started) h.stop();
        ui_rom_source = nullptr;
        krv::adapter_destroy_board();
    }
    static std::vector<uint32_t> shown() { return std::vector<uint32_t>(g_fe.picture, g_fe.picture + 384 * 224); }
};

// Holding rewind walks the picture back with the game: each step shows the
// moment it loaded, not the frame from before the rewind.
TEST_F(BoardLoads, RewindShowsEachLoadedMoment) {
    for (int i = 0; i < 40; ++i) fe_step_frame();
    fe_fetch_picture();
    std::vector<uint32_t> before = shown();
    for (int step = 0; step < 5; ++step) {
        const int entries = g_fe.rewind.count;
        fe_rewind_step();
        ASSERT_EQ(g_fe.rewind.count, entries - 1);
        std::vector<uint32_t> now = shown();
        EXPECT_NE(now, before) << "rewind step " << step << " left the picture as it was";
        before = now;
    }
}

// The slot pages call usable only a state that loads: one whose payload was
// cut by a byte under a correct checksum is listed as damaged, and loading
// it says so.
TEST_F(BoardLoads, ListedSlotsLoadAndOthersAreNamedDamaged) {
    for (int i = 0; i < 10; ++i) fe_step_frame();
    ASSERT_TRUE(fe_save_slot(3));
    char good_path[fe_path_max], cut_path[fe_path_max];
    ASSERT_TRUE(fe_state_path(3, good_path) && fe_state_path(4, cut_path));
    std::ifstream in(good_path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 104u);
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t(file[at + i]) << (8 * i);
        return v;
    };
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
    };
    const size_t length_at = 96 + size_t(le(92, 2)) * le(94, 2) * 2;
    put(length_at, le(length_at, 4) - 1);
    file.erase(file.end() - 5); // the payload's last byte
    put(file.size() - 4, uint32_t(crc32(0, file.data(), uInt(file.size() - 4))));
    std::ofstream(cut_path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));

    fe_scan_slots();
    EXPECT_TRUE(g_fe.slot_info[3].valid);
    EXPECT_TRUE(g_fe.slot_info[4].exists);
    EXPECT_FALSE(g_fe.slot_info[4].valid) << "listed as usable";
    EXPECT_STREQ(g_fe.slot_info[4].error, "The state file is damaged or does not match this version.");
    EXPECT_EQ(fe_load_slot(4), 0);
    EXPECT_STREQ(g_fe.error_title, "Cannot load state");
    EXPECT_STREQ(g_fe.error_message,
                 "Slot 4 could not be loaded:\nThe state file is damaged or does not match this version.\n\n"
                 "The running game was not changed.");
    EXPECT_EQ(fe_load_slot(3), 1);
}

} // namespace
