// Behaviour of the menu framework, pages, bindings and primitives, driven by
// the pass's menu inputs on the headless frontend.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

class Ui : public ::testing::Test {
protected:
    ui_harness h;
    void SetUp() override { h.start(1280, 720); }
    void TearDown() override { h.stop(); }

    // The whole picture in one colour, uploaded.
    static void fill(uint32_t rgb) {
        for (int i = 0; i < 384 * 224; ++i) g_fe.picture[i] = rgb;
        fe_upload_picture();
    }
    void open(std::initializer_list<int> pages) {
        g_fe.menu_open = 1;
        g_fe.page_depth = 0;
        for (int p : pages) g_fe.pages[g_fe.page_depth++] = p;
        fe_restart_page();
    }
    // One frame that scrolls the selection into view, then one with one menu
    // input set.
    void press(int *flag, int value = 1) {
        h.clear_inputs();
        h.frame();
        if (flag) *flag = value;
        h.frame();
        h.clear_inputs();
    }
    void select(int page, int item) { g_fe.page_selection[page] = item; }
};

TEST_F(Ui, UiUnitFollowsTheOutput) {
    EXPECT_EQ(fe_ui_unit_for(1280, 720), 94);
    EXPECT_EQ(fe_ui_unit_for(800, 600), 62);
    EXPECT_EQ(fe_ui_unit_for(640, 480), 50);
    EXPECT_EQ(fe_ui_unit_for(320, 240), 45);
    EXPECT_EQ(fe_ui_unit_for(1920, 1080), 142);
}

TEST_F(Ui, FooterWrapsSingleStepsAndStopsPageAndWheelSteps) {
    open({fe_pg_main, fe_pg_hotkeys}); // eleven rows
    h.frame();
    const int n = g_fe.item_count;
    ASSERT_EQ(n, 11);
    g_fe.list_rows = 3;
    struct step_case {
        int start;
        int *flag;
        int value;
        int want;
    };
    const step_case cases[] = {
        {n - 1, &g_fe.nav_down, 1, 0}, {0, &g_fe.nav_up, 1, n - 1},           {n - 2, &g_fe.nav_page_down, 1, n - 1},
        {1, &g_fe.nav_page_up, 1, 0},  {n - 1, &g_fe.mouse_wheel, -3, n - 1}, {0, &g_fe.mouse_wheel, 2, 0},
        {5, &g_fe.mouse_wheel, 2, 3},
    };
    for (const auto &c : cases) {
        select(fe_pg_hotkeys, c.start);
        press(c.flag, c.value);
        EXPECT_EQ(g_fe.page_selection[fe_pg_hotkeys], c.want) << "from " << c.start;
        int scroll = g_fe.page_scroll[fe_pg_hotkeys];
        EXPECT_LE(scroll, g_fe.page_selection[fe_pg_hotkeys]);
        EXPECT_GE(scroll, 0);
    }
}

TEST_F(Ui, DisabledItemNeitherStepsNorActivates) {
    open({fe_pg_main, fe_pg_display});
    h.frame(); // past the first drawing, which moves the focus off a greyed-out item
    g_fe.settings.mask = 0;
    g_fe.settings.mask_strength = 30;
    select(fe_pg_display, 10); // Mask Strength
    press(&g_fe.nav_right);
    press(&g_fe.nav_accept);
    EXPECT_EQ(g_fe.settings.mask_strength, 30);
    g_fe.settings.fullscreen = 1;
    g_fe.settings.window_scale = 3;
    select(fe_pg_display, 1); // Window Size
    press(&g_fe.nav_right);
    EXPECT_EQ(g_fe.settings.window_scale, 3);
}

TEST_F(Ui, EveryWrappingStepStaysInRange) {
    struct wrap_case {
        int page, item;
        int *value;
        int start, step, want;
    };
    fe_settings &s = g_fe.settings;
    const wrap_case cases[] = {
        {fe_pg_display, 13, &s.border, 0, -1, 2}, // Black back to Ambient glow
        {fe_pg_display, 14, &s.accent, 0, -1, 6}, // Azure back to Per profile
        {fe_pg_display, 7, &s.rotation, 0, -1, 3},
        {fe_pg_display, 9, &s.mask, 0, -1, 3},
        {fe_pg_display, 9, &s.mask, 3, 1, 0},
        {fe_pg_controls, 0, &s.menu_combo, 0, -1, 3},
        {fe_pg_gadget_edit, 1, &s.gadgets[0].position, 0, -1, 5},
        {fe_pg_gadget_edit, 2, &s.gadgets[0].size, 0, -1, 2},
        // Values from a damaged settings file still land inside the table.
        {fe_pg_display, 13, &s.border, -7, -1, 1},
        {fe_pg_display, 14, &s.accent, 40, 1, 6},
    };
    g_fe.gadget_editing = 0;
    for (const auto &c : cases) {
        open({fe_pg_main, c.page});
        *c.value = c.start;
        select(c.page, c.item);
        press(c.step < 0 ? &g_fe.nav_left : &g_fe.nav_right);
        EXPECT_EQ(*c.value, c.want) << "page " << c.page << " item " << c.item << " from " << c.start;
    }
}

TEST_F(Ui, ClampedStepsDoNotWrap) {
    open({fe_pg_main, fe_pg_display});
    g_fe.settings.scanlines = 100;
    select(fe_pg_display, 8);
    press(&g_fe.nav_accept);
    EXPECT_EQ(g_fe.settings.scanlines, 100);
    g_fe.settings.brightness = 50;
    g_fe.lut_dirty = 0;
    select(fe_pg_display, 11);
    press(&g_fe.nav_left);
    EXPECT_EQ(g_fe.settings.brightness, 50);
    EXPECT_EQ(g_fe.lut_dirty, 1);
}

TEST_F(Ui, DipRowWithoutMatchShowsFirstAndSteps) {
    open({fe_pg_main, fe_pg_gameplay});
    g_fe.settings.dips[0] = 0xf3; // low bits 3: no coinage option has it
    select(fe_pg_gameplay, 0);
    press(&g_fe.nav_accept);
    EXPECT_EQ(g_fe.settings.dips[0], 0xf6); // option 1's value, other bits kept
    g_fe.settings.dips[0] = 0xf3;
    press(&g_fe.nav_left);
    EXPECT_EQ(g_fe.settings.dips[0], 0xf0); // the last option
    select(fe_pg_gameplay, 3);              // Restore Defaults
    press(&g_fe.nav_accept);
    EXPECT_EQ(g_fe.settings.dips[0], 0xf7);
}

TEST_F(Ui, DisplayRestoreDefaultsKeepsAccent) {
    open({fe_pg_main, fe_pg_display});
    g_fe.settings.accent = 3;
    g_fe.settings.scanlines = 70;
    g_fe.settings.volume = 40;
    select(fe_pg_display, 15);
    press(&g_fe.nav_accept);
    EXPECT_EQ(g_fe.settings.accent, 3);
    EXPECT_EQ(g_fe.settings.volume, 40);
    EXPECT_EQ(g_fe.settings.scanlines, 0);
    EXPECT_STREQ(g_fe.toast_text, "Display settings restored");
}

TEST_F(Ui, ErrorPageWithMenuClosedStandsAloneAndLeadsToMainMenu) {
    fe_report_error("Oops", "%s", "something failed");
    EXPECT_TRUE(g_fe.menu_open);
    EXPECT_EQ(g_fe.page_depth, 1);
    EXPECT_EQ(fe_top_page(), fe_pg_error);
    press(&g_fe.nav_accept);
    EXPECT_TRUE(g_fe.menu_open);
    EXPECT_EQ(g_fe.page_depth, 1);
    EXPECT_EQ(fe_top_page(), fe_pg_main);
}

TEST_F(Ui, DialogAnswersAndBackLeavesWithoutAction) {
    open({fe_pg_main});
    fe_confirm(8, 0, "Restore all default keyboard and controller mappings?");
    EXPECT_EQ(fe_top_page(), fe_pg_dialog);
    EXPECT_EQ(g_fe.page_selection[fe_pg_dialog], 1);
    g_fe.bindings[0].key = 5;
    press(&g_fe.nav_back);
    EXPECT_EQ(fe_top_page(), fe_pg_main);
    EXPECT_EQ(g_fe.bindings[0].key, 5);
    fe_confirm(8, 0, "Restore all default keyboard and controller mappings?");
    press(&g_fe.nav_accept); // "No" is chosen first
    EXPECT_EQ(g_fe.bindings[0].key, 5);
    fe_confirm(8, 0, "Restore all default keyboard and controller mappings?");
    press(&g_fe.nav_left);
    press(&g_fe.nav_accept);
    EXPECT_EQ(g_fe.bindings[0].key, g_fe.adapter->inputs[0].default_key);
    EXPECT_STREQ(g_fe.toast_text, "Default controls restored");
}

TEST_F(Ui, OutsideTextIsNeverAFormat) {
    // A listed folder full of conversions vanishes before it is opened: the
    // toast names it literally.
    std::string base = h.dir + "/list";
    std::string odd = base + "/%s%n%x%p";
    std::filesystem::create_directories(odd);
    std::strcpy(g_fe.browse_folder, base.c_str());
    open({fe_pg_main, fe_pg_browser});
    h.frame();
    ASSERT_EQ(g_fe.browse_count, 1);
    std::filesystem::remove_all(odd);
    select(fe_pg_browser, 3); // parent, use this folder, show, then the entry
    press(&g_fe.nav_accept);
    EXPECT_EQ(std::string(g_fe.toast_text), "Cannot open " + odd);
    EXPECT_STREQ(g_fe.browse_folder, odd.c_str());
    h.frame();
    // A ROM message with conversions reaches the error page literally.
    std::strcpy(g_fe.rom_banner, "bad %s %n name");
    std::strcpy(g_fe.dialog_path, (h.dir + "/missing%s.zip").c_str());
    g_fe.running = 0;
    open({fe_pg_main});
    fe_confirm(10, 0, "Switch to %s? The current game will end.", "missing%s.zip");
    press(&g_fe.nav_left);
    press(&g_fe.nav_accept);
    EXPECT_EQ(fe_top_page(), fe_pg_error);
    EXPECT_STREQ(g_fe.error_title, "ROM not usable");
    EXPECT_NE(std::strstr(g_fe.error_message, "%s"), nullptr) << g_fe.error_message;
    h.frame();
}

TEST_F(Ui, BrowserUsesTheTargetVersionsRomName) {
    std::string folder = h.dir + "/roms";
    std::filesystem::create_directories(folder);
    h.make_rom("roms/korvath_tessaly.zip");
    h.make_rom("roms/korvath_orvane.zip");
    std::strcpy(g_fe.browse_folder, folder.c_str());
    g_fe.rom_config_target = 1; // choosing for Tessaly while Orvane is active
    open({fe_pg_main, fe_pg_rom_config, fe_pg_browser});
    h.frame();
    select(fe_pg_browser, 1); // "Use this folder's ROM"
    h.frame();
    EXPECT_EQ(std::string(g_fe.footer_hint), folder + "/korvath_tessaly.zip");
    press(&g_fe.nav_accept);
    EXPECT_EQ(std::string(g_fe.rom_paths[1]), folder + "/korvath_tessaly.zip");
    EXPECT_EQ(g_fe.rom_path[0], 0); // the active version's path is untouched
}

// A page opens on its first enabled item when it would open on a greyed-out
// one, and otherwise where it was left.
TEST_F(Ui, MenuOpensOnItsFirstEnabledItem) {
    struct focus_case {
        const char *what;
        bool rom;
        int page, left_on, want;
    };
    const focus_case cases[] = {
        {"main menu without a ROM: Start Game is greyed out", false, fe_pg_main, 0, 1},
        {"main menu with a ROM", true, fe_pg_main, 0, 0},
        {"main menu left on Gadgets", true, fe_pg_main, 9, 9},
        {"load page without an autosave", true, fe_pg_load, 0, 2}, // only slot 2 holds a state
        {"load page left on a greyed-out slot", true, fe_pg_load, 5, 2},
    };
    std::string rom = h.make_rom("korvath_orvane.zip", 0);
    for (const focus_case &c : cases) {
        if (c.rom && !g_fe.rom_loaded) {
            ASSERT_TRUE(fe_load_rom(rom.c_str()));
            fe_start_game();
            ASSERT_TRUE(fe_save_slot(2));
            fe_end_game(0);
        }
        select(c.page, c.left_on);
        fe_open_menu(c.page);
        h.frame();
        EXPECT_EQ(g_fe.page_selection[c.page], c.want) << c.what;
        // Only the first drawing moves it: a later step lands where it says.
        press(&g_fe.nav_down);
        EXPECT_EQ(g_fe.page_selection[c.page], c.want + 1) << c.what;
    }
}

TEST_F(Ui, BrowserFolderRowsEndInOneSeparator) {
    struct label_case {
        const char *name, *want;
    };
    const label_case cases[] = {{"/", "/"}, {"C:\\", "C:\\"}, {"roms", "roms/"}, {"/home/me", "/home/me/"}};
    char label[64];
    for (const label_case &c : cases) {
        fe_folder_label(c.name, label, sizeof label);
        EXPECT_STREQ(label, c.want);
    }
}

TEST_F(Ui, BindingsRowsNamesAndCapture) {
    char name[48];
    struct name_case {
        int code;
        const char *want;
    };
    // clang-format off
    const name_case cases[] = {{-1, "-"}, {-5, "-"}, {0, "A"}, {6, "Start"}, {11, "D-Up"},
                               {20, "Touchpad"}, {25, "Button 25"}, {99, "Button 99"},
                               {100, "Left stick X-"}, {101, "Left stick X+"}, {103, "Left stick Y+"},
                               {106, "Right stick Y-"}, {109, "LT"}, {111, "RT"}, {110, "RT-"}};
    // clang-format on
    for (const auto &c : cases) {
        fe_binding_name(c.code, name);
        EXPECT_STREQ(name, c.want) << c.code;
    }
    char row[160];
    fe_binding_row(fe_binding{SDL_SCANCODE_A, -1, 2}, row, sizeof row);
    EXPECT_STREQ(row, "A / -   |   X");
    // Keyboard part of a binding; only scancodes 0..511 are looked at.
    uint8_t keys[512] = {};
    keys[SDL_SCANCODE_Z] = 1;
    fe_binding b{SDL_SCANCODE_Z, -1, -1};
    EXPECT_TRUE(fe_binding_pressed(&b, 1, keys));
    b = {600, SDL_SCANCODE_Z, -1};
    EXPECT_TRUE(fe_binding_pressed(&b, 0, keys));
    b = {600, 700, 0};
    EXPECT_FALSE(fe_binding_pressed(&b, 0, keys));
    b = {-1, -1, 11};
    EXPECT_FALSE(fe_binding_pressed(&b, 2, keys)); // no controller is open
    g_fe.settings.deadzone = 30;
    EXPECT_EQ(g_fe.settings.deadzone * 32767 / 100, 9830);

    // Escape cancels a capture, except for the menu hotkey, which stores it.
    open({fe_pg_main, fe_pg_controls, fe_pg_hotkeys});
    auto key_event = [](SDL_Scancode sc) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        return e;
    };
    fe_start_capture(0, 1, 1);
    SDL_Event esc = key_event(SDL_SCANCODE_ESCAPE);
    fe_capture_event(&esc);
    EXPECT_EQ(g_fe.hotkeys[0].alt_key, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(fe_top_page(), fe_pg_hotkeys);
    int before = g_fe.hotkeys[5].key;
    fe_start_capture(5, 0, 1);
    fe_capture_event(&esc);
    EXPECT_EQ(g_fe.hotkeys[5].key, before);
    // The controller field ignores keys and takes an axis past 24000.
    fe_start_capture(2, 2, 0);
    SDL_Event k = key_event(SDL_SCANCODE_K);
    fe_capture_event(&k);
    EXPECT_EQ(fe_top_page(), fe_pg_capture);
    SDL_Event axis{};
    axis.type = SDL_CONTROLLERAXISMOTION;
    axis.caxis.axis = 1;
    axis.caxis.value = 20000;
    fe_capture_event(&axis);
    EXPECT_EQ(fe_top_page(), fe_pg_capture);
    axis.caxis.value = -30000;
    fe_capture_event(&axis);
    EXPECT_EQ(g_fe.bindings[2].button, 102);
    EXPECT_EQ(fe_top_page(), fe_pg_hotkeys);
}

TEST_F(Ui, SlotHotkeysWrap) {
    auto key_event = [](SDL_Scancode sc) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        return e;
    };
    g_fe.slot = 10;
    SDL_Event next = key_event(SDL_SCANCODE_F7), prev = key_event(SDL_SCANCODE_F6);
    fe_hotkey_event(&next);
    EXPECT_EQ(g_fe.slot, 1);
    EXPECT_STREQ(g_fe.toast_text, "Slot 1");
    fe_hotkey_event(&prev);
    EXPECT_EQ(g_fe.slot, 10);
    g_fe.slot = -3; // out of range from outside: still lands on a slot
    fe_hotkey_event(&next);
    EXPECT_GE(g_fe.slot, 1);
    EXPECT_LE(g_fe.slot, 10);
}

TEST_F(Ui, ShapesFillWhatTheyShould) {
    SDL_Renderer *rd = g_fe.renderer;
    auto clear = [&] {
        SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(rd, 0, 0, 0, 255);
        SDL_RenderClear(rd);
    };
    auto lit = [&](int x, int y) { return (h.pixel(x, y) & 0xFFFFFF) != 0; };
    struct spot {
        int x, y;
        bool lit;
    };
    auto expect_spots = [&](std::initializer_list<spot> spots) {
        SDL_RenderFlush(rd);
        for (const spot &s : spots) EXPECT_EQ(lit(s.x, s.y), s.lit) << s.x << "," << s.y;
    };
    // Radius 8 on a 10-pixel-high box is cut to 5: corners empty, edges full.
    clear();
    fe_fill_rounded_rect(rd, 100, 100, 60, 10, 8, fe_rgba(255, 255, 255));
    expect_spots({{100, 100, false},
                  {159, 109, false},
                  {100, 105, true},
                  {130, 100, true},
                  {130, 109, true},
                  {99, 105, false},
                  {160, 105, false}});
    // Radius 0 covers the whole box.
    clear();
    fe_fill_rounded_rect(rd, 10, 10, 7, 5, 0, fe_rgba(255, 255, 255));
    SDL_RenderFlush(rd);
    for (int y = 10; y < 15; ++y)
        for (int x = 10; x < 17; ++x) EXPECT_TRUE(lit(x, y));
    // A bar of the top rows of a rounded box keeps within its corners.
    clear();
    fe_fill_rounded_rows(rd, 100, 100, 60, 40, 10, 0, 3, fe_rgba(255, 255, 255));
    expect_spots({{100, 100, false}, {159, 102, false}, {130, 100, true}, {130, 102, true}, {130, 103, false}});
    // A 3-pixel gradient has three bands; a 640-pixel one steps every 10 rows.
    clear();
    fe_fill_gradient(rd, 0, 0, 4, 3, fe_rgba(0, 0, 0), fe_rgba(90, 0, 0));
    fe_fill_gradient(rd, 10, 0, 4, 640, fe_rgba(0, 0, 0), fe_rgba(128, 0, 0));
    SDL_RenderFlush(rd);
    EXPECT_EQ((h.pixel(0, 0) >> 16) & 255, 0u);
    EXPECT_EQ((h.pixel(0, 1) >> 16) & 255, 30u);
    EXPECT_EQ((h.pixel(0, 2) >> 16) & 255, 60u);
    EXPECT_EQ(h.pixel(10, 9), h.pixel(10, 0));
    EXPECT_NE(h.pixel(10, 10), h.pixel(10, 9));
    EXPECT_EQ((h.pixel(10, 639) >> 16) & 255, 126u);
    // Text: nothing without text; centred text starts its pen half a width left.
    EXPECT_EQ(fe_draw_text(rd, "", 10, 10, 22, fe_rgba(255, 255, 255), 0), 0);
    EXPECT_EQ(fe_draw_text(rd, nullptr, 10, 10, 22, fe_rgba(255, 255, 255), 0), 0);
    EXPECT_EQ(fe_draw_text(rd, "Menu", 400, 10, 44, fe_rgba(255, 255, 255), 1), fe_text_width("Menu", 44));
}

TEST_F(Ui, InputDisplayShowsEightSquaresPerPlayer) {
    g_fe.running = 1;
    g_fe.settings.gadgets[2].enabled = 1;
    g_fe.settings.gadgets[2].position = 0;
    g_fe.input_word = 0;
    h.frame();
    // U = 94 at 1280 x 720, Medium: F = 22, r = 7; first row of squares at y = 15 + 7.
    const int f = 94 * 24 / 100, r = f / 3, x0 = 94 * 16 / 100, y0 = 94 * 16 / 100;
    int squares = 0;
    for (int k = 0; k < 10; ++k) {
        int cx = x0 + 2 * f + k * (f + r) + f / 2;
        if (cx < h.surface->w && (h.pixel(cx, y0 + r + f / 3) & 0xFFFFFF) == 0x323642) ++squares;
    }
    EXPECT_EQ(squares, 8);
}

} // namespace

namespace {

uint16_t g_rgb555 = 0;
void video16(uint16_t *px) {
    for (int i = 0; i < 384 * 224; ++i) px[i] = g_rgb555;
}

TEST_F(Ui, SixteenBitPictureExpandsAndPassesTheTable) {
    g_fe.adapter_copy.video_frame_32 = nullptr;
    g_fe.adapter_copy.video_frame_16 = video16;
    struct expand_case {
        uint16_t in;
        uint32_t want;
    };
    const expand_case cases[] = {
        {0x0000, 0x000000}, {0x7fff, 0xffffff}, {0x7c00, 0xff0000}, {0x03e0, 0x00ff00},
        {0x001f, 0x0000ff}, {0x0421, 0x080808}, {0x4210, 0x848484},
    };
    for (const auto &c : cases) {
        g_rgb555 = c.in;
        fe_fetch_picture();
        EXPECT_EQ(g_fe.picture[0], c.want) << std::hex << c.in;
        EXPECT_EQ(g_fe.picture[384 * 224 - 1], c.want);
    }
    // Brightness 150 saturates what the table scales past full.
    g_rgb555 = 0x4210; // 0x84 = 132 in every component
    fe_fetch_picture();
    g_fe.settings.brightness = 150;
    g_fe.lut_dirty = 1;
    fe_upload_picture();
    EXPECT_EQ(g_fe.lut_dirty, 0);
    EXPECT_EQ(g_fe.display_picture[0], 0xFFC6C6C6u); // 132 * 1.5 = 198
    g_rgb555 = 0x7fff;
    fe_fetch_picture();
    fe_upload_picture();
    EXPECT_EQ(g_fe.display_picture[5], 0xFFFFFFFFu);
}

TEST_F(Ui, EffectTablesAreRebuiltOnlyWhenTheirKeyChanges) {
    g_fe.running = 1;
    g_fe.settings.mask = 2;
    g_fe.settings.mask_strength = 40;
    h.frame();
    SDL_Texture *first = g_fe.effects_texture;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fe_effects_key().w, 960); // fitted 4:3 in 1280 x 720
    EXPECT_EQ(fe_effects_key().h, 720);
    h.frame();
    EXPECT_EQ(g_fe.effects_texture, first);
    EXPECT_EQ(fe_effects_key().mask, 2);
    g_fe.settings.mask_strength = 50;
    h.frame();
    EXPECT_EQ(fe_effects_key().strength, 50);
    EXPECT_EQ(g_fe.effects_texture, first); // same size, same texture
    g_fe.settings.scale_mode = 1;
    h.frame();
    EXPECT_EQ(fe_effects_key().w, 896);
    EXPECT_EQ(fe_effects_key().h, 672);
    int tw = 0, th = 0;
    SDL_QueryTexture(g_fe.effects_texture, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 896);
    EXPECT_EQ(th, 672);
    g_fe.settings.rotation = 1; // the texture is the turned box
    h.frame();
    EXPECT_EQ(fe_effects_key().rotation, 1);
    SDL_QueryTexture(g_fe.effects_texture, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, fe_effects_key().h);
    EXPECT_EQ(th, fe_effects_key().w);
    g_fe.settings.rotation = 0;
    // The mask multiplies the picture: a white picture shows the triad.
    fill(0xffffff);
    g_fe.settings.mask = 1;
    g_fe.settings.mask_strength = 100;
    h.frame();
    uint32_t p0 = h.pixel(192 + 0, 300), p1 = h.pixel(192 + 1, 300), p2 = h.pixel(192 + 2, 300);
    EXPECT_EQ(p0 & 0xFFFFFF, 0xFF5555u);
    EXPECT_EQ(p1 & 0xFFFFFF, 0x55FF55u);
    EXPECT_EQ(p2 & 0xFFFFFF, 0x5555FFu);
    // Full scanlines black out the odd rows of the doubled picture.
    g_fe.settings.mask = 0;
    g_fe.settings.scanlines = 100;
    g_fe.settings.scale_mode = 1;
    h.frame();
    EXPECT_EQ(fe_effects_key().scanlines, 100);
    int dark = 0, bright = 0;
    for (int y = 24; y < 24 + 672; ++y) ((h.pixel(640, y) & 0xFF) < 128 ? dark : bright)++;
    EXPECT_GE(dark, 672 / 3); // two texture rows per picture line, 1.5 output rows each at 3x
    EXPECT_GT(bright, 672 / 3);
}

TEST_F(Ui, LayerUnderADialogIsKeptOnlyOnceItsPageHasFadedIn) {
    g_fe.clock_manual = 1;
    g_fe.clock_ticks = 1000 * g_fe.perf_freq;
    fill(0xffffff);
    g_fe.running = 1;
    g_fe.settings.border = 0;
    open({fe_pg_pause});
    fe_confirm(1, 0, "%s", "Exit to the desktop?");
    h.frame();
    EXPECT_EQ(g_fe.layer_valid[1], 0); // the pause header is still fading in
    const uint32_t fading = h.pixel(60, 90);
    g_fe.clock_ticks += g_fe.perf_freq / 5;
    h.frame();
    EXPECT_EQ(g_fe.layer_valid[1], 1);
    const uint32_t shaded = h.pixel(1100, 600) & 0xFFFFFF; // dimmed picture under the shade
    EXPECT_NE(shaded, 0u);
    EXPECT_NE(h.pixel(60, 90), fading); // the title has come in
    h.frame();
    EXPECT_EQ(h.pixel(1100, 600) & 0xFFFFFF, shaded);
    fill(0x000000); // the picture under it changes: so does the layer
    h.frame();
    EXPECT_EQ(h.pixel(1100, 600) & 0xFFFFFF, 0u);
    // Answering pops the dialog; the pause page is drawn live again.
    g_fe.nav_back = 1;
    h.frame();
    EXPECT_EQ(fe_top_page(), fe_pg_pause);
}

TEST_F(Ui, TurnedPictureKeepsItsCornerWhereTheRotationTakesIt) {
    // The picture's top left 8 x 8 pixels are white, the rest black; each
    // quarter turn (clockwise) carries that corner to the next corner of the
    // on-screen box, with and without effects on.
    for (int i = 0; i < 384 * 224; ++i) g_fe.picture[i] = (i % 384 < 8 && i / 384 < 8) ? 0xffffff : 0;
    fe_upload_picture();
    g_fe.running = 1;
    g_fe.settings.border = 0;
    struct turn_case {
        int rotation;
        fe_pic_rect box; // fitted 4:3 in 1280 x 720
        int corner;      // 0 top left, 1 top right, 2 bottom right, 3 bottom left
    };
    const turn_case cases[] = {
        {0, {160, 0, 960, 720}, 0},
        {1, {370, 0, 540, 720}, 1},
        {2, {160, 0, 960, 720}, 2},
        {3, {370, 0, 540, 720}, 3},
    };
    for (int effects = 0; effects < 2; ++effects)
        for (const auto &c : cases) {
            g_fe.settings.rotation = c.rotation;
            g_fe.settings.scanlines = effects ? 20 : 0;
            g_fe.settings.mask = effects ? 1 : 0;
            h.frame();
            const fe_pic_rect &b = c.box;
            const int xs[4] = {b.x + 4, b.x + b.w - 5, b.x + b.w - 5, b.x + 4};
            const int ys[4] = {b.y + 4, b.y + 4, b.y + b.h - 5, b.y + b.h - 5};
            for (int k = 0; k < 4; ++k) {
                bool lit = (h.pixel(xs[k], ys[k]) & 0xFFFFFF) != 0;
                EXPECT_EQ(lit, k == c.corner) << "rotation " << c.rotation << " corner " << k << " effects " << effects;
            }
            EXPECT_EQ(h.pixel(b.x - 2, b.y + b.h / 2) & 0xFFFFFF, 0u); // nothing left of the box
        }
}

TEST_F(Ui, PictureIsDimmedUnderTheMenuAndHiddenBehindSettingsPages) {
    fill(0xffffff);
    g_fe.running = 1;
    g_fe.settings.border = 0;
    h.frame();
    EXPECT_EQ(h.pixel(640, 360) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(h.pixel(100, 360) & 0xFFFFFF, 0u); // black border
    open({fe_pg_pause});
    h.frame();
    EXPECT_EQ(h.pixel(1100, 400) & 0xFFFFFF, 0x5A5A64u); // (90, 90, 100) modulation
    open({fe_pg_pause, fe_pg_audio});
    h.frame();
    EXPECT_NE(h.pixel(1100, 400) & 0xFFFFFF, 0x5A5A64u); // menu background instead
    // A dialog stands on what its page stands on: over the pause menu the
    // dimmed picture, over the display page (which draws its own preview)
    // the menu background, so the picture never shows twice.
    open({fe_pg_pause});
    fe_confirm(1, 0, "Exit?");
    h.frame();
    EXPECT_GE(h.pixel(1100, 650) & 0xFF, 0x18u);
    open({fe_pg_pause, fe_pg_display});
    fe_confirm(1, 0, "Exit?");
    h.frame();
    EXPECT_LT(h.pixel(1100, 650) & 0xFF, 0x10u);
}

TEST_F(Ui, BackdropUnderAnOpenMenuFollowsThePictureAndTheDisplaySettings) {
    // The backdrop is kept between frames while the menu is open; each of
    // these changes must still show at once.
    fill(0xffffff);
    g_fe.running = 1;
    g_fe.settings.border = 0;
    open({fe_pg_pause});
    h.frame();
    h.frame();
    EXPECT_EQ(h.pixel(1100, 400) & 0xFFFFFF, 0x5A5A64u);
    fill(0x000000); // a state load or version switch while the menu is open
    h.frame();
    EXPECT_EQ(h.pixel(1100, 400) & 0xFFFFFF, 0u);
    fill(0xffffff);
    h.frame();
    g_fe.settings.scanlines = 100;
    g_fe.settings.scale_mode = 1; // 896 x 672 at 3x: rows alternate
    h.frame();
    int dark = 0;
    for (int y = 300; y < 312; ++y) dark += (h.pixel(1000, y) & 0xFF) < 40;
    EXPECT_GT(dark, 2);
    g_fe.settings.scanlines = 0;
    g_fe.settings.border = 1; // gradient wallpaper beside the picture
    h.frame();
    EXPECT_NE(h.pixel(1250, 400) & 0xFFFFFF, 0u);
    g_fe.layer_valid[0] = 0; // a lost render target redraws it too
    h.frame();
    EXPECT_EQ(g_fe.layer_valid[0], 1);
    EXPECT_EQ(h.pixel(1000, 400) & 0xFFFFFF, 0x5A5A64u);
}

} // namespace

namespace {

// A virtual game controller stands in for a real one.
class UiPad : public Ui {
protected:
    SDL_GameController *pad = nullptr;
    SDL_Joystick *joy = nullptr;
    void SetUp() override {
        Ui::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        int idx = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                            SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(idx, 0) << SDL_GetError();
        pad = SDL_GameControllerOpen(idx);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        joy = SDL_GameControllerGetJoystick(pad);
        g_fe.controllers[0] = pad;
        g_fe.controller_count = 1;
    }
    void TearDown() override {
        g_fe.controllers[0] = nullptr;
        g_fe.controller_count = 0;
        if (pad) SDL_GameControllerClose(pad);
        SDL_JoystickDetachVirtual(0);
        Ui::TearDown();
    }
    void set(int axis_or_button, int value, bool axis) {
        if (axis)
            SDL_JoystickSetVirtualAxis(joy, axis_or_button, static_cast<int16_t>(value));
        else
            SDL_JoystickSetVirtualButton(joy, axis_or_button, static_cast<uint8_t>(value));
        SDL_GameControllerUpdate();
    }
    void centre() {
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) SDL_JoystickSetVirtualAxis(joy, a, 0);
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joy, b, 0);
        SDL_GameControllerUpdate();
    }
};

TEST_F(UiPad, AxesDpadStandInAndPlayerAssignment) {
    g_fe.settings.deadzone = 30; // threshold 9830
    g_fe.settings.p1_controller = 0;
    g_fe.settings.p2_controller = -1;
    struct pad_case {
        int axis;
        int value;
        fe_binding b;
        int player;
        bool want;
    };
    const pad_case cases[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 30000, {-1, -1, 101}, 0, true},
        {SDL_CONTROLLER_AXIS_LEFTX, 9830, {-1, -1, 101}, 0, false},
        {SDL_CONTROLLER_AXIS_LEFTX, 9831, {-1, -1, 101}, 1, true},
        {SDL_CONTROLLER_AXIS_LEFTX, -30000, {-1, -1, 100}, 0, true},
        {SDL_CONTROLLER_AXIS_LEFTX, -30000, {-1, -1, 101}, 0, false},
        // The left stick answers a player's D-pad binding, not a shared one.
        {SDL_CONTROLLER_AXIS_LEFTY, -30000, {-1, -1, SDL_CONTROLLER_BUTTON_DPAD_UP}, 1, true},
        {SDL_CONTROLLER_AXIS_LEFTY, -30000, {-1, -1, SDL_CONTROLLER_BUTTON_DPAD_UP}, 0, false},
        {SDL_CONTROLLER_AXIS_LEFTX, 30000, {-1, -1, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 1, true},
        // Player 2 on automatic has the second controller, which is not there.
        {SDL_CONTROLLER_AXIS_LEFTY, -30000, {-1, -1, SDL_CONTROLLER_BUTTON_DPAD_UP}, 2, false},
    };
    for (const auto &c : cases) {
        centre();
        set(c.axis, c.value, true);
        EXPECT_EQ(fe_binding_pressed(&c.b, c.player, nullptr), c.want)
            << "axis " << c.axis << " value " << c.value << " code " << c.b.button << " player " << c.player;
    }
    centre();
    set(SDL_CONTROLLER_BUTTON_A, 1, false);
    fe_binding a{-1, -1, SDL_CONTROLLER_BUTTON_A};
    EXPECT_TRUE(fe_binding_pressed(&a, 0, nullptr));
    EXPECT_TRUE(fe_binding_pressed(&a, 1, nullptr));
    EXPECT_FALSE(fe_binding_pressed(&a, 2, nullptr));
    g_fe.settings.p2_controller = 0;
    EXPECT_TRUE(fe_binding_pressed(&a, 2, nullptr));
    g_fe.settings.p2_controller = 5; // fixed to a controller that is not connected
    EXPECT_FALSE(fe_binding_pressed(&a, 2, nullptr));
}

TEST_F(UiPad, MenuShortcutCombinations) {
    struct combo_case {
        int combo;
        std::initializer_list<int> held;
        bool want;
    };
    const combo_case cases[] = {
        {0, {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START}, true},
        {0, {SDL_CONTROLLER_BUTTON_BACK}, false},
        {1, {SDL_CONTROLLER_BUTTON_GUIDE}, true},
        {2, {SDL_CONTROLLER_BUTTON_RIGHTSTICK}, true},
        {3, {SDL_CONTROLLER_BUTTON_RIGHTSTICK}, false},
        {3, {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK}, true},
    };
    for (const auto &c : cases) {
        centre();
        for (int b : c.held) set(b, 1, false);
        g_fe.settings.menu_combo = c.combo;
        EXPECT_EQ(fe_menu_combo_pressed(), c.want) << "combo " << c.combo;
    }
}

TEST_F(UiPad, StickNavigationFiresOnceThenRepeats) {
    // The clock moves only as the test says: the first repeat after 350 ms,
    // then one every 110 ms while the stick stays.
    g_fe.clock_manual = 1;
    g_fe.clock_ticks = 1000 * g_fe.perf_freq;
    auto after_ms = [](int ms) {
        g_fe.clock_ticks += g_fe.perf_freq * static_cast<uint64_t>(ms) / 1000;
        fe_clear_menu_inputs();
        fe_menu_stick_nav();
        return g_fe.nav_down;
    };
    centre();
    set(SDL_CONTROLLER_AXIS_LEFTY, 30000, true);
    EXPECT_EQ(after_ms(0), 1);
    EXPECT_EQ(after_ms(0), 0);
    EXPECT_EQ(after_ms(349), 0);
    EXPECT_EQ(after_ms(1), 1);
    EXPECT_EQ(after_ms(109), 0);
    EXPECT_EQ(after_ms(1), 1);
    EXPECT_EQ(after_ms(110), 1);
    // Vertical wins over horizontal; a centred stick forgets the direction.
    set(SDL_CONTROLLER_AXIS_LEFTX, -30000, true);
    h.clear_inputs();
    fe_menu_stick_nav();
    EXPECT_EQ(g_fe.nav_left, 0);
    centre();
    fe_menu_stick_nav();
    EXPECT_EQ(g_fe.stick_direction, 0);
    set(SDL_CONTROLLER_AXIS_LEFTX, -30000, true);
    h.clear_inputs();
    fe_menu_stick_nav();
    EXPECT_EQ(g_fe.nav_left, 1);
}

TEST_F(UiPad, ControllerHotkeysAndPlayersPage) {
    g_fe.hotkeys[fe_hk_toggle_fps].button = SDL_CONTROLLER_BUTTON_Y;
    g_fe.hotkeys[fe_hk_rewind].button = SDL_CONTROLLER_BUTTON_Y; // never dispatched by events
    g_fe.settings.gadgets[0].enabled = 0;
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = SDL_CONTROLLER_BUTTON_Y;
    fe_hotkey_event(&e);
    EXPECT_EQ(g_fe.settings.gadgets[0].enabled, 1);
    open({fe_pg_main, fe_pg_controls, fe_pg_players});
    g_fe.settings.p1_controller = 0;
    g_fe.settings.p2_controller = 3;
    g_fe.page_opened_at = 0;
    h.frame();
    h.frame();
    EXPECT_TRUE(h.save_png("board_players_with_controller_1280x720"));
    EXPECT_EQ(g_fe.item_count, 3); // two players and one connected controller
    select(fe_pg_players, 0);
    press(&g_fe.nav_left);
    press(&g_fe.nav_left);
    EXPECT_EQ(g_fe.settings.p1_controller, -1); // clamped at Automatic
}

} // namespace

namespace {

TEST_F(Ui, VersionSwitchKeepsEachVersionsPathAndReloads) {
    std::string a = h.make_rom("korvath_orvane.zip", 0);
    std::string b = h.make_rom("korvath_tessaly.zip", 1);
    ASSERT_TRUE(fe_load_rom(a.c_str()));
    fe_copy(g_fe.rom_paths[1], fe_path_max, b.c_str());
    fe_start_game();
    for (int i = 0; i < 384 * 224; ++i) g_fe.picture[i] = 0x123456;
    fe_rom_status();
    open({fe_pg_pause, fe_pg_versions});
    select(fe_pg_versions, 1);
    press(&g_fe.nav_accept);
    ASSERT_EQ(fe_top_page(), fe_pg_dialog);
    EXPECT_EQ(g_fe.dialog_type, 11);
    EXPECT_EQ(g_fe.dialog_value, 1);
    press(&g_fe.nav_up); // "Yes"
    press(&g_fe.nav_accept);
    EXPECT_EQ(g_fe.variant, 1);
    EXPECT_STREQ(g_fe.adapter->id, "tessaly");
    EXPECT_EQ(g_fe.adapter, &g_fe.adapter_copy);
    EXPECT_TRUE(g_fe.rom_loaded);
    EXPECT_FALSE(g_fe.running);
    EXPECT_EQ(std::string(g_fe.rom_path), b);
    EXPECT_EQ(std::string(g_fe.rom_paths[0]), a); // the version left keeps its path
    EXPECT_EQ(g_fe.picture[100], 0u);
    EXPECT_STREQ(g_fe.toast_text, "Version: Tessaly");
    EXPECT_EQ(fe_top_page(), fe_pg_main);
    EXPECT_EQ(g_fe.page_depth, 1);
    // Without a ROM for the target, the banner says what to pick.
    g_fe.rom_paths[2][0] = 0;
    fe_switch_version(2);
    EXPECT_FALSE(g_fe.rom_loaded);
    EXPECT_STREQ(g_fe.rom_banner, "No ROM set for Quorrin. Open ROM Configuration and pick korvath_quorrin.zip.");
    // Out of range: nothing happens.
    fe_switch_version(3);
    fe_switch_version(-1);
    EXPECT_EQ(g_fe.variant, 2);
}

TEST_F(Ui, SlotPagesSaveReturnDeleteAndAutosave) {
    std::string a = h.make_rom("korvath_orvane.zip", 0);
    ASSERT_TRUE(fe_load_rom(a.c_str()));
    fe_start_game();
    // From the main menu's save page an empty slot saves and goes back there.
    open({fe_pg_main, fe_pg_save});
    g_fe.slots_dirty = 1;
    select(fe_pg_save, 3); // slot 4
    press(&g_fe.nav_accept);
    EXPECT_TRUE(g_fe.menu_open);
    EXPECT_EQ(fe_top_page(), fe_pg_main);
    EXPECT_EQ(g_fe.slot, 4);
    EXPECT_TRUE(g_fe.slot_info[4].valid);
    // An occupied slot asks first.
    open({fe_pg_main, fe_pg_save});
    select(fe_pg_save, 3);
    press(&g_fe.nav_accept);
    EXPECT_EQ(fe_top_page(), fe_pg_dialog);
    EXPECT_EQ(g_fe.dialog_type, 5);
    EXPECT_EQ(std::strncmp(g_fe.dialog_text, "Overwrite slot 4 (saved ", 24), 0) << g_fe.dialog_text;
    press(&g_fe.nav_back);
    // The clear action deletes a slot after confirming; the autosave is never offered.
    ASSERT_TRUE(fe_save_slot(0));
    open({fe_pg_main, fe_pg_load});
    g_fe.slots_dirty = 1;
    select(fe_pg_load, 0);
    press(&g_fe.nav_action, 2);
    EXPECT_EQ(fe_top_page(), fe_pg_load);
    select(fe_pg_load, 4);
    press(&g_fe.nav_action, 2);
    ASSERT_EQ(fe_top_page(), fe_pg_dialog);
    EXPECT_STREQ(g_fe.dialog_text, "Delete slot 4?");
    press(&g_fe.nav_left);
    press(&g_fe.nav_accept);
    h.frame();
    EXPECT_FALSE(g_fe.slot_info[4].exists);
    EXPECT_TRUE(g_fe.slot_info[0].valid);
}

} // namespace
