// The scenes of every menu page, overlay and status element, drawn for any
// suite: ROM files are named after the suite's own ROM hints.
#include "tests/frontend_ui/page_scenes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

namespace {

// The ROM hint of version v (the last version when the suite has fewer).
const char *hint(int v) {
    // With three versions, hint(2) reads index 2; with two it reads index 1, the same name as
    // hint(1). The suite needs at least one version, as a count of 0 would give index -1.
    int n = g_fe.suite->count;
    return g_fe.suite->variants[v < n ? v : n - 1].rom_hint;
}

void load_rom(ui_harness &h) {
    std::string p = h.make_rom(hint(0));
    // ASSERT_ macros need a function that returns void, and a failure leaves only this helper:
    // run_game() would still carry on after it.
    ASSERT_TRUE(fe_load_rom(p.c_str()));
}

// Steps the adapter directly, so frame_count is advanced by hand. The picture is fetched and
// uploaded once, after the last frame, as no earlier one is ever looked at.
void run_game(ui_harness &h, int frames = 30) {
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

// Writes the page stack from its bottom up, the last page given being the one on top:
// {fe_pg_pause, fe_pg_save} leaves pause at index 0, save at index 1 and a depth of 2. An opening
// time of 0 counts as long ago, so the page is drawn faded in.
void stack(std::initializer_list<int> pages) {
    g_fe.menu_open = 1;
    g_fe.page_depth = 0;
    for (int p : pages) g_fe.pages[g_fe.page_depth++] = p;
    g_fe.page_opened_at = 0;
    g_fe.highlight_y = -1;
}

// Slot 1 is saved after 40 frames, slots 3 and 0 after 90, and slot 5 gets a file that cannot be
// loaded; the other slots are left alone. The second run of frames does not advance frame_count.
void saved_slots(ui_harness &h) {
    run_game(h, 40);
    ASSERT_TRUE(fe_save_slot(1));
    for (int i = 0; i < 50; ++i) {
        int n;
        char err[8];
        g_fe.adapter->run_frame(g_fe.audio_buffer, &n, err, sizeof err);
    }
    // Brings the fetched picture up to frame 90, to match the state the next two saves write.
    fe_fetch_picture();
    fe_upload_picture();
    ASSERT_TRUE(fe_save_slot(3));
    ASSERT_TRUE(fe_save_slot(0));
    // A slot file that exists but is not a state.
    char path[fe_path_max];
    ASSERT_TRUE(fe_state_path(5, path));
    FILE *f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage", f);
    std::fclose(f);
    // Slot 5 was written without fe_save_slot(), so the slot list has to be marked as out of date
    // by hand.
    g_fe.slots_dirty = 1;
    // Drops any toast the saves left, which would otherwise be drawn over the pages of the scenes.
    g_fe.toast_text[0] = 0;
}

// clang-format off
const ui_scene scenes[] = {
    {"main_no_rom",
     [](ui_harness&) {
         std::snprintf(g_fe.rom_banner, sizeof g_fe.rom_banner,
                       "No ROM set for %s. Open ROM Configuration and pick %s.", g_fe.adapter->title, hint(0));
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
         // The rows of this page start at slot 1, so row 2 is slot 3. On the load page row and
         // slot number are the same.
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
         fe_copy(g_fe.rom_paths[1], fe_path_max, h.make_rom(hint(1), 1).c_str());
         // The path above was written straight into g_fe, so the status of the ROMs has to be
         // worked out again before the page is drawn.
         fe_rom_status();
         stack({fe_pg_main, fe_pg_versions});
         g_fe.page_selection[fe_pg_versions] = 2;
     }},
    {"rom_config",
     [](ui_harness& h) {
         load_rom(h);
         fe_copy(g_fe.rom_paths[1], fe_path_max, h.make_rom(hint(1), 1).c_str());
         // No setup step creates this folder, so the third version has a path set with no file
         // behind it.
         fe_copy(g_fe.rom_paths[2], fe_path_max, (h.dir + "/missing/" + hint(2)).c_str());
         fe_rom_status();
         stack({fe_pg_main, fe_pg_rom_config});
     }},
    {"file_browser",
     [](ui_harness& h) {
         std::filesystem::create_directories(h.dir + "/roms/older sets");
         std::filesystem::create_directories(h.dir + "/roms/Downloads");
         std::string upper = hint(0);
         // toupper() is defined only for unsigned char values and EOF, hence the cast before the
         // call.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // The files are all made with the same version argument, so the listing differs by name:
         // another version's hint, the first hint in capitals, a text file, a foreign archive and
         // a name too long for a narrow row. The roms folder must exist by now.
         for (std::string n : {std::string(hint(1)), upper, std::string("notes.txt"), std::string("other_game.zip"),
                               std::string("korvath_tessaly_revision_b_dumped_from_a_second_board_2019.zip")})
             h.make_rom(("roms/" + n).c_str(), 1);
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
         // The first four rows are not bindings: row 4 belongs to inputs[0], as row 9 belongs to
         // inputs[5].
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
         // Opened after stack(), which rewrites the page stack from the bottom.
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
         // stack() cleared the opening time before the dialog opened, so it is cleared once more
         // for the dialog itself.
         g_fe.page_opened_at = 0;
     }},
    {"dialog_over_main", [](ui_harness& h) {
         run_game(h);
         stack({fe_pg_main});
         fe_confirm(6, 0, "Start a new game? Unsaved progress in the current game will be lost.");
         g_fe.page_opened_at = 0;
     }},
    {"error_page", [](ui_harness&) {
         stack({fe_pg_main});
         // The long text goes in as an argument to "%s", so a percent sign in it would be shown
         // and not read as a format. Its line breaks and the overlong path make the page wrap.
         fe_report_error("ROM not usable",
                         "%s",
                         "korvath_orvane.zip\n\nMissing: krv_p1.bin (1048576 bytes, CRC 1a2b3c4d), krv_p2.bin "
                         "(1048576 bytes, CRC 5e6f7081), krv_gfx1.bin, krv_gfx2.bin, krv_snd.bin\n\n"
                         "Path: /home/user/some/very/long/folder/name/that/does/not/fit/on/one/line/korvath_orvane.zip\n\n"
                         "Expected: korvath_orvane.zip (unmodified set).");
         g_fe.page_opened_at = 0;
     }},
    {"game_with_gadgets_and_toast", [](ui_harness& h) {
         // No stack() call here: once the game has started, the game screen itself is what gets
         // drawn.
         run_game(h);
         // Every gadget on, each where it starts out: the descriptor's share the top left.
         for (fe_gadget& g : g_fe.settings.gadgets) g.enabled = 1;
         g_fe.fps = 59.6;
         g_fe.frame_ms_avg = 1.84;
         g_fe.input_word = 0x0000f811;
         g_fe.settings.scanlines = 50;
         g_fe.settings.mask = 1;
         g_fe.settings.mask_strength = 60;
         g_fe.settings.border = 1;
         // The movie label is among the screen items only while a movie records or plays.
         ASSERT_TRUE(fe_movie_record());
         g_fe.frame_count += 1234;
         // Comes last because there is one toast text: it replaces any that starting the recording
         // has set.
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
// clang-format on

} // namespace

namespace {

// The observers are plain functions with no argument for their owner, so they find the recorder
// here. That allows one living recorder at a time; a second would take over the first one's texts.
ui_text_recorder *g_recording = nullptr;
void record_text(const char *text, const SDL_Rect &ink) { g_recording->texts.push_back({text, ink}); }
// The number of texts so far fixes the picture's place in the drawing order: a picture drawn after
// three texts stores 3, and texts 0 to 2 are those it could cover.
void record_picture(const SDL_Rect &box) { g_recording->pictures.push_back({box, g_recording->texts.size()}); }

} // namespace

// Shared edges count as inside: in a box 100 wide at x 0, a box at x 10 may be 90 wide, but not
// 91.
bool ui_inside(const SDL_Rect &in, const SDL_Rect &out) {
    return in.x >= out.x && in.y >= out.y && in.x + in.w <= out.x + out.w && in.y + in.h <= out.y + out.h;
}

ui_text_recorder::ui_text_recorder() {
    // Set before the observers are registered, as they use the pointer without a check; the
    // destructor goes the other way round.
    g_recording = this;
    fe_observe_text(record_text);
    fe_observe_picture(record_picture);
}

ui_text_recorder::~ui_text_recorder() {
    fe_observe_text(nullptr);
    fe_observe_picture(nullptr);
    g_recording = nullptr;
}

// Texts drawn after a picture are not checked against it, since lying on top of a picture is
// allowed. Boxes that merely touch do not intersect.
void ui_expect_uncovered(const ui_text_recorder &rec) {
    for (const ui_drawn_picture &p : rec.pictures)
        for (size_t i = 0; i < p.texts_before; ++i)
            EXPECT_FALSE(SDL_HasIntersection(&rec.texts[i].ink, &p.box))
                << "\"" << rec.texts[i].text << "\" is covered by a picture at " << p.box.x << "," << p.box.y << " "
                << p.box.w << "x" << p.box.h;
}

void ui_expect_apart(const std::vector<ui_drawn_text> &texts) {
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(SDL_HasIntersection(&texts[i].ink, &texts[j].ink))
                << "\"" << texts[i].text << "\" and \"" << texts[j].text << "\" overlap";
    fe_screen_layout l;
    // The layout is computed from g_fe as it is now, so call this right after the frame was drawn,
    // before anything changes the state.
    fe_layout_screen(l);
    for (int i = 0; i < l.count; ++i) {
        for (int j = i + 1; j < l.count; ++j)
            EXPECT_FALSE(SDL_HasIntersection(&l.items[i].box, &l.items[j].box))
                << "items \"" << l.items[i].text << "\" and \"" << l.items[j].text << "\" overlap";
        for (const ui_drawn_text &t : texts) {
            // Ownership is judged by position alone: a text clear of the item's box is ignored,
            // one that touches it must lie wholly inside.
            if (SDL_HasIntersection(&t.ink, &l.items[i].box)) {
                EXPECT_TRUE(ui_inside(t.ink, l.items[i].box))
                    << "\"" << t.text << "\" runs into the box of \"" << l.items[i].text << "\"";
            }
        }
    }
}

void ui_draw_every_scene(const fe_suite *suite, const char *prefix, int w, int hgt) {
    for (const ui_scene &s : scenes) {
        SCOPED_TRACE(s.name);
        // Each scene gets its own harness, started before the setup runs, because the setups read
        // the suite and adapter from g_fe and put their files in the harness folder.
        ui_harness h;
        h.start(w, hgt, suite);
        s.setup(h);
        // An overlay's page beneath is kept once faded in: the second frame
        // then draws only the overlay's own texts over it.
        int top = fe_top_page();
        if (top == fe_pg_dialog || top == fe_pg_error || top == fe_pg_capture) g_fe.page_opened_at = 0;
        h.clear_inputs();
        h.frame();
        h.clear_inputs();
        {
            // Created after the first frame, so it holds the second frame only. With both frames
            // in it, each text drawn twice would be reported as overlapping itself.
            ui_text_recorder rec;
            h.frame();
            ui_expect_apart(rec.texts);
            ui_expect_uncovered(rec);
            const SDL_Rect window{0, 0, w, hgt};
            for (const ui_drawn_text &t : rec.texts)
                EXPECT_TRUE(ui_inside(t.ink, window)) << "\"" << t.text << "\" runs out of the window";
            // The frame drew only the overlay's own texts over its kept layer.
            if (top == fe_pg_dialog || top == fe_pg_error || top == fe_pg_capture) {
                SDL_Rect panel = fe_overlay_panel(top);
                EXPECT_TRUE(ui_inside(panel, window))
                    << "panel " << panel.x << "," << panel.y << " " << panel.w << "x" << panel.h;
                for (const ui_drawn_text &t : rec.texts)
                    EXPECT_TRUE(ui_inside(t.ink, panel)) << "\"" << t.text << "\" runs out of the panel";
            }
        }
        // For example "board_pause_320x240", so suites, scenes and sizes do not overwrite each
        // other's pictures.
        std::string name = std::string(prefix) + "_" + s.name + "_" + std::to_string(w) + "x" + std::to_string(hgt);
        EXPECT_TRUE(h.save_png(name));
        // Something other than black was drawn.
        bool lit = false;
        // Samples every seventh row and fifth column, 35 by 64 points at 320x240, and stops at the
        // first lit one. The mask drops the top byte, so that opaque black still counts as black.
        for (int y = 0; y < h.surface->h && !lit; y += 7)
            for (int x = 0; x < h.surface->w && !lit; x += 5) lit = (h.pixel(x, y) & 0xFFFFFF) != 0;
        EXPECT_TRUE(lit);
        // Always reached, as the checks in this loop are EXPECT_ ones, which record a failure and
        // go on.
        h.stop();
    }
}
