// A whole round driven by synthesised key and controller events through the
// main-loop pass: open the menu, change a setting, bind a key, save to a slot,
// load it, leave; then settings.ini differs from before by exactly those edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/fe_api.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

std::map<std::string, std::string> read_ini(const char *path) {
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
void play(ui_harness &h, int passes, int ms) {
    for (int i = 0; i < passes; ++i) {
        g_fe.clock_ticks += g_fe.perf_freq * static_cast<uint64_t>(ms) / 1000;
        h.clear_inputs();
        fe_main_pass();
    }
}

void repeat_key(ui_harness &h, SDL_Scancode sc, int n) {
    for (int i = 0; i < n; ++i) h.key(sc);
}

void repeat_button(ui_harness &h, SDL_GameControllerButton b, int n) {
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
    h.key(SDL_SCANCODE_DOWN); // from Save State to Load State
    h.key(SDL_SCANCODE_RETURN);
    ASSERT_EQ(fe_top_page(), fe_pg_load);
    // The page opens on Slot 2, the only one that can be loaded.
    EXPECT_EQ(g_fe.page_selection[fe_pg_load], 2);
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
    for (const auto &[k, v] : after)
        if (!before.count(k) || before[k] != v) changed[k] = {before.count(k) ? before[k] : "", v};
    for (const auto &[k, v] : before)
        if (!after.count(k)) changed[k] = {v, ""};
    std::ostringstream list;
    for (const auto &[k, v] : changed) list << k << ": " << v.first << " -> " << v.second << "\n";
    EXPECT_EQ(changed.size(), 3u) << list.str();
    EXPECT_EQ(changed.count("display.scanlines") + changed.count("video.scanlines"), 1u) << list.str();
    EXPECT_EQ(changed.count("input.p1_lp"), 1u) << list.str();
    bool slot_changed = false;
    for (const auto &[k, v] : changed) slot_changed = slot_changed || k.find("slot") != std::string::npos;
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

// What one activation left behind: the page stack, whether the menu is open,
// whether a game runs and whether the program was asked to quit.
struct menu_outcome {
    std::vector<int> stack;
    int menu_open, running, quit;
    bool operator==(const menu_outcome &) const = default;
};

menu_outcome outcome_now() {
    return {std::vector<int>(g_fe.pages, g_fe.pages + g_fe.page_depth), g_fe.menu_open, g_fe.running,
            g_fe.quit_requested};
}

std::string describe(const menu_outcome &o) {
    std::ostringstream s;
    s << "stack";
    for (int p : o.stack) s << " " << p;
    s << (o.menu_open ? ", menu open" : ", menu closed") << (o.running ? ", running" : "")
      << (o.quit ? ", quit requested" : "");
    return s.str();
}

// The menu as a page function finds it: `stack` open, the game running or
// not, every page but the top one left on item `others`, the top page drawn
// once and then left on `item`.
struct menu_scene {
    ui_harness &h;
    bool running;
    std::vector<int> stack;
    fe_settings settings;

    void set(int item, int others) {
        g_fe.settings = settings;
        fe_movie_stop();
        g_fe.quit_requested = 0;
        if (running && !g_fe.running) fe_start_game();
        if (!running && g_fe.running) fe_end_game(0);
        std::free(g_fe.browse_entries);
        g_fe.browse_entries = nullptr;
        g_fe.browse_count = 0;
        g_fe.browse_locations = 0;
        fe_copy(g_fe.browse_folder, fe_path_max, h.dir.c_str());
        std::fill(std::begin(g_fe.page_selection), std::end(g_fe.page_selection), others);
        std::fill(std::begin(g_fe.page_scroll), std::end(g_fe.page_scroll), 0);
        g_fe.menu_open = 1;
        g_fe.page_depth = 0;
        for (int p : stack) g_fe.pages[g_fe.page_depth++] = p;
        fe_restart_page();
        h.clear_inputs();
        h.frame();
        g_fe.page_selection[stack.back()] = item;
    }

    // One pass with a synthesised Return (events, then the display frame),
    // without the idle sleep of an open menu.
    void press_return() {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_RETURN;
        e.key.keysym.sym = SDLK_RETURN;
        e.key.state = SDL_PRESSED;
        h.clear_inputs();
        SDL_PushEvent(&e);
        fe_handle_events();
        h.frame();
    }
};

// Return on an item that opens a page (or a dialog or a key capture) does
// that and nothing else, whatever item the new page was left on: the page
// function goes on declaring its later items after the push, and none of them
// may take the same key press. Every item of every page that pushes one is
// pressed with the new page left on each later item's index in turn.
TEST(MenuNavigation, OneKeyPressActivatesOneItem) {
    ui_harness h;
    h.start(480, 1100); // every row of the longest page in view
    std::string rom = h.make_rom("korvath_orvane.zip");
    ASSERT_TRUE(fe_load_rom(rom.c_str()));
    g_fe.clock_ticks = g_fe.last_pass_time;
    g_fe.clock_manual = 1;
    fe_start_game();
    ASSERT_TRUE(fe_save_slot(1));
    ASSERT_TRUE(fe_save_slot(2));
    fe_rom_status();
    struct push_case {
        const char *name;
        bool running;
        std::vector<int> stack;
    };
    const push_case cases[] = {
        {"main menu without a game", false, {fe_pg_main}},
        {"main menu with a game", true, {fe_pg_main}},
        {"pause menu", true, {fe_pg_pause}},
        {"controls", true, {fe_pg_pause, fe_pg_controls}},
        {"hotkeys", true, {fe_pg_pause, fe_pg_controls, fe_pg_hotkeys}},
        {"gameplay", true, {fe_pg_main, fe_pg_gameplay}},
        {"gadgets", true, {fe_pg_pause, fe_pg_gadgets}},
        {"extras", true, {fe_pg_pause, fe_pg_extras}},
        {"save slots", true, {fe_pg_pause, fe_pg_save}},
        {"load slots", true, {fe_pg_pause, fe_pg_load}},
        {"version select", true, {fe_pg_pause, fe_pg_versions}},
        {"ROM configuration", false, {fe_pg_main, fe_pg_rom_config}},
        {"file browser", true, {fe_pg_main, fe_pg_rom_config, fe_pg_browser}},
    };
    const int nowhere = 999; // no item has this index
    int pushes_tried = 0;
    for (const push_case &c : cases) {
        menu_scene scene{h, c.running, c.stack, g_fe.settings};
        scene.set(0, nowhere);
        const int n = g_fe.item_count;
        ASSERT_GT(n, 1) << c.name;
        for (int i = 0; i < n; ++i) {
            scene.set(i, nowhere);
            scene.press_return();
            const menu_outcome want = outcome_now();
            std::vector<int> pushed = c.stack;
            if (want.stack.size() != pushed.size() + 1 || !std::equal(pushed.begin(), pushed.end(), want.stack.begin()))
                continue; // this item opens no page
            ++pushes_tried;
            for (int later = i + 1; later < n; ++later) {
                scene.set(i, later);
                scene.press_return();
                const menu_outcome got = outcome_now();
                EXPECT_EQ(got, want) << c.name << ": item " << i << " with the new page left on item " << later
                                     << " gave " << describe(got) << ", not " << describe(want);
            }
        }
    }
    EXPECT_GT(pushes_tried, 60);

    // The pointer moved onto Exit in the pass that presses Return on Display
    // Settings: the key belongs to the item selected when the pass began.
    menu_scene main_menu{h, false, {fe_pg_main}, g_fe.settings};
    main_menu.set(5, nowhere); // Start Game, Select Version, Continue, Load State, ROM Configuration, Display
    h.clear_inputs();
    fe_main_pass();
    const int exit_row = g_fe.item_count - 1;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = g_fe.list_x + fe_u(20);
    motion.motion.y = g_fe.list_top + (exit_row - g_fe.page_scroll[fe_pg_main]) * g_fe.list_row_height + fe_u(10);
    SDL_PushEvent(&motion);
    h.key(SDL_SCANCODE_RETURN);
    EXPECT_EQ(fe_top_page(), fe_pg_display);
    EXPECT_FALSE(g_fe.quit_requested);
    h.stop();
}

} // namespace
