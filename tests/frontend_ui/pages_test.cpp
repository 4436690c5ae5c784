// Every menu page, overlay and status element drawn headless at two output
// sizes; the PNGs are kept for inspection and a few pixels are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
#include "tests/frontend/fake_suite.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

struct scene {
    const char* name;
    std::function<void(ui_harness&)> setup;
};

void load_rom(ui_harness& h) {
    std::string p = h.make_rom("korvath_orvane.zip");
    ASSERT_TRUE(fe_load_rom(p.c_str()));
}

void run_game(ui_harness& h, int frames = 30) {
    load_rom(h);
    fe_start_game();
    for (int i = 0; i < frames; ++i) {
        char err[64];
        int n = 0;
        g_fe.adapter->run_frame(g_fe.audio_buffer, &n, err, sizeof err);
        ++g_fe.frame_count;
    }
    fe_fetch_picture();
    fe_upload_picture();
}

void stack(std::initializer_list<int> pages) {
    g_fe.menu_open = 1;
    g_fe.page_depth = 0;
    for (int p : pages) g_fe.pages[g_fe.page_depth++] = p;
    g_fe.page_opened_at = 0;
    g_fe.highlight_y = -1;
}

void saved_slots(ui_harness& h) {
    run_game(h, 40);
    ASSERT_TRUE(fe_save_slot(1));
    for (int i = 0; i < 50; ++i) {
        int n;
        char err[8];
        g_fe.adapter->run_frame(g_fe.audio_buffer, &n, err, sizeof err);
    }
    fe_fetch_picture();
    fe_upload_picture();
    ASSERT_TRUE(fe_save_slot(3));
    ASSERT_TRUE(fe_save_slot(0));
    // A slot file that exists but is not a state.
    char path[fe_path_max];
    ASSERT_TRUE(fe_state_path(5, path));
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage", f);
    std::fclose(f);
    g_fe.slots_dirty = 1;
    g_fe.toast_text[0] = 0;
}

const scene scenes[] = {
    {"main_no_rom",
     [](ui_harness&) {
         std::snprintf(g_fe.rom_banner, sizeof g_fe.rom_banner,
                       "No ROM set for %s. Open ROM Configuration and pick %s.", "Orvane", "korvath_orvane.zip");
         stack({fe_pg_main});
     }},
    {"main_rom_ready",
     [](ui_harness& h) {
         load_rom(h);
         stack({fe_pg_main});
     }},
    {"main_running",
     [](ui_harness& h) {
         saved_slots(h);
         stack({fe_pg_main});
     }},
    {"pause",
     [](ui_harness& h) {
         run_game(h);
         stack({fe_pg_pause});
     }},
    {"save_slots",
     [](ui_harness& h) {
         saved_slots(h);
         stack({fe_pg_pause, fe_pg_save});
         g_fe.page_selection[fe_pg_save] = 2;  // slot 3
     }},
    {"load_slots",
     [](ui_harness& h) {
         saved_slots(h);
         stack({fe_pg_pause, fe_pg_load});
         g_fe.page_selection[fe_pg_load] = 5;  // slot 5, unusable
     }},
    {"versions",
     [](ui_harness& h) {
         load_rom(h);
         fe_copy(g_fe.rom_paths[1], fe_path_max, h.make_rom("korvath_tessaly.zip", 1).c_str());
         fe_rom_status();
         stack({fe_pg_main, fe_pg_versions});
         g_fe.page_selection[fe_pg_versions] = 2;
     }},
    {"rom_config",
     [](ui_harness& h) {
         load_rom(h);
         fe_copy(g_fe.rom_paths[1], fe_path_max, h.make_rom("korvath_tessaly.zip", 1).c_str());
         fe_copy(g_fe.rom_paths[2], fe_path_max, (h.dir + "/missing/korvath_quorrin.zip").c_str());
         fe_rom_status();
         stack({fe_pg_main, fe_pg_rom_config});
     }},
    {"file_browser",
     [](ui_harness& h) {
         std::filesystem::create_directories(h.dir + "/roms/older sets");
         std::filesystem::create_directories(h.dir + "/roms/Downloads");
         for (const char* n : {"korvath_tessaly.zip", "KORVATH_BACKUP.ZIP", "notes.txt", "other_game.zip",
                           "korvath_tessaly_revision_b_dumped_from_a_second_board_2019.zip"})
             h.make_rom((std::string("roms/") + n).c_str());
         fe_copy(g_fe.browse_folder, fe_path_max, (h.dir + "/roms").c_str());
         g_fe.rom_config_target = 1;
         stack({fe_pg_main, fe_pg_rom_config, fe_pg_browser});
     }},
    {"display", [](ui_harness& h) {
         run_game(h);
         g_fe.settings.scanlines = 40;
         stack({fe_pg_pause, fe_pg_display});
     }},
    {"audio", [](ui_harness&) { stack({fe_pg_main, fe_pg_audio}); }},
    {"controls",
     [](ui_harness&) {
         stack({fe_pg_main, fe_pg_controls});
         g_fe.page_selection[fe_pg_controls] = 4;
     }},
    {"players", [](ui_harness&) { stack({fe_pg_main, fe_pg_controls, fe_pg_players}); }},
    {"hotkeys", [](ui_harness&) { stack({fe_pg_main, fe_pg_controls, fe_pg_hotkeys}); }},
    {"gameplay", [](ui_harness& h) {
         run_game(h);
         g_fe.settings.dips[0] = 0xf3;  // a coinage that matches no option
         stack({fe_pg_pause, fe_pg_gameplay});
     }},
    {"gadgets", [](ui_harness&) {
         g_fe.settings.gadgets[0].enabled = 1;
         g_fe.settings.gadgets[3].enabled = 1;
         stack({fe_pg_main, fe_pg_gadgets});
     }},
    {"gadget_editor", [](ui_harness&) {
         g_fe.gadget_editing = 3;
         stack({fe_pg_main, fe_pg_gadgets, fe_pg_gadget_edit});
     }},
    {"extras", [](ui_harness& h) {
         run_game(h);
         std::snprintf(g_fe.data_dir, sizeof g_fe.data_dir, "%s",
                       "C:/Users/Someone With A Long Name/AppData/Roaming/Velmorrow/Korvath/");
         stack({fe_pg_pause, fe_pg_extras});
     }},
    {"about", [](ui_harness&) { stack({fe_pg_main, fe_pg_about}); }},
    {"key_capture", [](ui_harness&) {
         stack({fe_pg_main, fe_pg_controls});
         fe_start_capture(4, 0, 0);
     }},
    {"key_capture_controller", [](ui_harness&) {
         stack({fe_pg_main, fe_pg_controls, fe_pg_hotkeys});
         fe_start_capture(1, 2, 1);
     }},
    {"dialog_over_pause", [](ui_harness& h) {
         run_game(h);
         stack({fe_pg_pause});
         fe_confirm(1, 0, "Exit to the desktop? Unsaved progress will be lost.");
         g_fe.page_opened_at = 0;
     }},
    {"error_page", [](ui_harness&) {
         stack({fe_pg_main});
         fe_report_error("ROM not usable",
                         "%s",
                         "korvath_orvane.zip\n\nMissing: krv_p1.bin (1048576 bytes, CRC 1a2b3c4d), krv_p2.bin "
                         "(1048576 bytes, CRC 5e6f7081), krv_gfx1.bin, krv_gfx2.bin, krv_snd.bin\n\n"
                         "Path: /home/user/some/very/long/folder/name/that/does/not/fit/on/one/line/korvath_orvane.zip\n\n"
                         "Expected: korvath_orvane.zip (unmodified set).");
         g_fe.page_opened_at = 0;
     }},
    {"game_with_gadgets_and_toast", [](ui_harness& h) {
         run_game(h);
         for (int i = 0; i < 6; ++i) g_fe.settings.gadgets[i].enabled = 1;
         g_fe.settings.gadgets[2].position = 2;
         g_fe.settings.gadgets[3].position = 0;
         g_fe.settings.gadgets[4].position = 4;
         g_fe.settings.gadgets[1].position = 0;
         g_fe.settings.gadgets[1].offset_y = 64;
         g_fe.fps = 59.6;
         g_fe.frame_ms_avg = 1.84;
         g_fe.input_word = 0x0000f811;
         g_fe.settings.scanlines = 50;
         g_fe.settings.mask = 1;
         g_fe.settings.mask_strength = 60;
         g_fe.settings.border = 1;
         std::snprintf(g_fe.movie_label, sizeof g_fe.movie_label, "REC movie-0001.femv");
         fe_toast("Saved to slot %d", 1);
     }},
    {"game_paused_glow", [](ui_harness& h) {
         run_game(h);
         g_fe.paused = 1;
         g_fe.rewinding = 1;
         g_fe.settings.border = 2;
         g_fe.settings.scale_mode = 1;
     }},
};

class PagesDrawn : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PagesDrawn, EveryPageAndOverlay) {
    const int sizes[2][2] = {{1280, 720}, {640, 480}};
    const fe_suite* suites[2] = {&ui_board_suite, &fake_suite};
    const char* suite_names[2] = {"board", "fake"};
    auto [which_suite, which_size] = GetParam();
    const int w = sizes[which_size][0], hgt = sizes[which_size][1];
    for (const scene& s : scenes) {
        SCOPED_TRACE(s.name);
        ui_harness h;
        h.start(w, hgt, suites[which_suite]);
        s.setup(h);
        // Two frames: the first settles listings and the highlight.
        h.clear_inputs();
        h.frame();
        h.clear_inputs();
        h.frame();
        std::string name = std::string(suite_names[which_suite]) + "_" + s.name + "_" + std::to_string(w) + "x" +
                           std::to_string(hgt);
        EXPECT_TRUE(h.save_png(name));
        // Something other than black was drawn.
        bool lit = false;
        for (int y = 0; y < h.surface->h && !lit; y += 7)
            for (int x = 0; x < h.surface->w && !lit; x += 5) lit = (h.pixel(x, y) & 0xFFFFFF) != 0;
        EXPECT_TRUE(lit);
        h.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(SuitesAndSizes, PagesDrawn,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1)));

}  // namespace
