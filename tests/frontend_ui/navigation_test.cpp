// A whole round driven by synthesised key and controller events through the
// main-loop pass: open the menu, change a setting, bind a key, save to a slot,
// load it, leave; then settings.ini differs from before by exactly those edits.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "frontend/fe_api.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

std::map<std::string, std::string> read_ini(const char* path) {
    std::map<std::string, std::string> out;
    std::ifstream f(path);
    std::string line, section;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
            while (!s.empty() && s.front() == ' ') s.erase(0, 1);
            return s;
        };
        out[section + "." + trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return out;
}

// Passes that each see `ms` of time go by, so the game runs its frames;
// the key and button passes between them see none and run no frame.
void play(ui_harness& h, int passes, int ms) {
    for (int i = 0; i < passes; ++i) {
        g_fe.clock_ticks += g_fe.perf_freq * static_cast<uint64_t>(ms) / 1000;
        h.clear_inputs();
        fe_main_pass();
    }
}

void repeat_key(ui_harness& h, SDL_Scancode sc, int n) {
    for (int i = 0; i < n; ++i) h.key(sc);
}

void repeat_button(ui_harness& h, SDL_GameControllerButton b, int n) {
    for (int i = 0; i < n; ++i) h.button(b);
}

TEST(MenuNavigation, WholeRoundLeavesExactlyTheChangesInSettings) {
    ui_harness h;
    h.start(1280, 720);
    std::string rom = h.make_rom("korvath_orvane.zip");
    ASSERT_TRUE(fe_load_rom(rom.c_str()));
    ASSERT_TRUE(fe_settings_save());
    auto before = read_ini(g_fe.settings_path);
    ASSERT_FALSE(before.empty());
    const int scanlines_before = g_fe.settings.scanlines;
    const int lp_key_before = g_fe.bindings[4].key;
    ASSERT_NE(lp_key_before, SDL_SCANCODE_Q);

    // The frontend's clock moves only when this test moves it.
    g_fe.clock_ticks = g_fe.last_pass_time;
    g_fe.clock_manual = 1;
    fe_start_game();
    play(h, 3, 20);

    // Open the menu with the menu hotkey: the pause page.
    h.key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(g_fe.menu_open);
    ASSERT_EQ(fe_top_page(), fe_pg_pause);

    // Display Settings (fifth item), Scanlines (ninth), one step right, back.
    repeat_key(h, SDL_SCANCODE_DOWN, 4);
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_display);
    repeat_key(h, SDL_SCANCODE_DOWN, 8);
    h.key(SDL_SCANCODE_RIGHT);
    EXPECT_EQ(g_fe.settings.scanlines, scanlines_before + 10);
    h.key(SDL_SCANCODE_ESCAPE);
    ASSERT_EQ(fe_top_page(), fe_pg_pause);

    // Controller Configuration, the P1 Light Punch row, capture Q.
    repeat_key(h, SDL_SCANCODE_DOWN, 2);
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_controls);
    repeat_key(h, SDL_SCANCODE_DOWN, 8);
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_capture);
    h.key(SDL_SCANCODE_Q);
    EXPECT_EQ(g_fe.bindings[4].key, SDL_SCANCODE_Q);
    ASSERT_EQ(fe_top_page(), fe_pg_controls);
    // Escape during a capture of another key cancels without a change.
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_capture);
    h.key(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(g_fe.bindings[4].key, SDL_SCANCODE_Q);
    ASSERT_EQ(fe_top_page(), fe_pg_controls);
    h.button(SDL_CONTROLLER_BUTTON_B);
    ASSERT_EQ(fe_top_page(), fe_pg_pause);

    // With the controller: up to Save State, slot 2; saving from the pause
    // page's save page resumes the game.
    repeat_button(h, SDL_CONTROLLER_BUTTON_DPAD_UP, 4);
    h.button(SDL_CONTROLLER_BUTTON_A);
    ASSERT_EQ(fe_top_page(), fe_pg_save);
    h.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    h.button(SDL_CONTROLLER_BUTTON_A);
    EXPECT_FALSE(g_fe.menu_open);
    EXPECT_EQ(g_fe.slot, 2);
    fe_scan_slots();
    EXPECT_TRUE(g_fe.slot_info[2].valid);
    const uint32_t board_at_save = ui_fake_board_frame();
    EXPECT_GT(board_at_save, 0u);

    // Play on, then load slot 2 back through the confirmation.
    play(h, 5, 20);
    ASSERT_GT(ui_fake_board_frame(), board_at_save);
    h.key(SDL_SCANCODE_ESCAPE);
    ASSERT_EQ(fe_top_page(), fe_pg_pause);
    h.key(SDL_SCANCODE_DOWN);  // from Save State to Load State
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_load);
    repeat_key(h, SDL_SCANCODE_DOWN, 2);  // Autosave, Slot 1, Slot 2
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_dialog);
    EXPECT_STREQ(g_fe.dialog_text, "Load Slot 2  *? Unsaved progress will be lost.");
    h.key(SDL_SCANCODE_LEFT);
    h.key(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(g_fe.menu_open);
    EXPECT_EQ(ui_fake_board_frame(), board_at_save);

    // Leave: the menu again, then Resume.
    h.key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(g_fe.menu_open);
    repeat_key(h, SDL_SCANCODE_UP, 3);
    h.key(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(g_fe.menu_open);
    ASSERT_TRUE(fe_settings_save());

    auto after = read_ini(g_fe.settings_path);
    std::map<std::string, std::pair<std::string, std::string>> changed;
    for (const auto& [k, v] : after)
        if (!before.count(k) || before[k] != v) changed[k] = {before.count(k) ? before[k] : "", v};
    for (const auto& [k, v] : before)
        if (!after.count(k)) changed[k] = {v, ""};
    std::ostringstream list;
    for (const auto& [k, v] : changed) list << k << ": " << v.first << " -> " << v.second << "\n";
    EXPECT_EQ(changed.size(), 3u) << list.str();
    EXPECT_EQ(changed.count("display.scanlines") + changed.count("video.scanlines"), 1u) << list.str();
    EXPECT_EQ(changed.count("input.p1_lp"), 1u) << list.str();
    bool slot_changed = false;
    for (const auto& [k, v] : changed) slot_changed = slot_changed || k.find("slot") != std::string::npos;
    EXPECT_TRUE(slot_changed) << list.str();
    h.stop();
}

// A capture that hears nothing for five seconds gives up: the controls page
// is back before a frame draws the empty capture panel, the binding kept.
TEST(MenuNavigation, KeyCaptureGivesUpAfterFiveSeconds) {
    ui_harness h;
    h.start(640, 480);
    std::string rom = h.make_rom("korvath_orvane.zip");
    ASSERT_TRUE(fe_load_rom(rom.c_str()));
    g_fe.clock_ticks = g_fe.last_pass_time;
    g_fe.clock_manual = 1;
    fe_start_game();
    play(h, 2, 20);
    h.key(SDL_SCANCODE_ESCAPE);
    repeat_key(h, SDL_SCANCODE_DOWN, 6);
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_controls);
    repeat_key(h, SDL_SCANCODE_DOWN, 8);
    const int key_before = g_fe.bindings[4].key;
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_capture);
    play(h, 1, 4900);
    EXPECT_EQ(fe_top_page(), fe_pg_capture);
    play(h, 1, 200);
    EXPECT_EQ(fe_top_page(), fe_pg_controls);
    EXPECT_EQ(g_fe.bindings[4].key, key_before);
    h.stop();
}

}  // namespace
