// Headless frontend for the UI tests: fake suite, software renderer, helpers.
#include "tests/frontend_ui/ui_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
#include "tests/frontend/fake_suite.h"

// Runs the frontend without a visible window or audio output: SDL uses its dummy drivers and a
// software renderer draws into a memory surface that tests read back or save. Input is pushed
// through SDL's event queue and followed by a main pass, so a test presses keys the way a player
// would. The board behind it is a small fake whose variants share the file-level variables below,
// with one frame counter feeding its picture, gadgets and save states. A test calls start first
// and stop last; resize may come between them.
int ui_fake_frames_run = 0;
// Optional hook that names an existing ROM file for make_rom to copy. While it is null, or when it
// returns an empty string, make_rom writes a short placeholder instead.
std::string (*ui_rom_source)(int version) = nullptr;

namespace {

uint32_t g_inputs = 0;
// The fake board's whole emulated state. Load and reset zero it and a loaded state replaces it,
// but unload and the harness's start and stop leave it alone, so it carries over between tests
// until the next load.
uint32_t g_frame = 0;
bool g_loaded = false;

// These are SDL's scancodes for the arrow keys, so ui_harness::key with an arrow scancode matches
// these rows.
enum : int { k_up = 82, k_down = 81, k_left = 80, k_right = 79 };

// The bit number becomes a mask, so bit 4 gives 0x10. Each row needs a bit of its own, because all
// inputs travel in one 32-bit word.
#define FAKE_ROW(key, label, player, bit, dk, dalt, db)                                                                \
    { key, label, player, 1u << (bit), dk, dalt, db, 0 }
const fe_input_def fake_inputs[] = {
    FAKE_ROW("p1_up", "P1 Up", 1, 0, k_up, -1, 11),
    FAKE_ROW("p1_down", "P1 Down", 1, 1, k_down, -1, 12),
    FAKE_ROW("p1_left", "P1 Left", 1, 2, k_left, -1, 13),
    FAKE_ROW("p1_right", "P1 Right", 1, 3, k_right, -1, 14),
    FAKE_ROW("p1_lp", "P1 Light Punch", 1, 4, 4, -1, 2),
    FAKE_ROW("p1_mp", "P1 Medium Punch", 1, 5, 22, -1, 3),
    FAKE_ROW("p1_hp", "P1 Heavy Punch", 1, 6, 7, -1, 9),
    FAKE_ROW("p1_lk", "P1 Light Kick", 1, 7, 29, -1, 0),
    FAKE_ROW("p1_mk", "P1 Medium Kick", 1, 8, 27, -1, 1),
    FAKE_ROW("p1_hk", "P1 Heavy Kick", 1, 9, 6, -1, 10),
    FAKE_ROW("p1_start", "P1 Start", 1, 10, 30, -1, 6),
    FAKE_ROW("p2_up", "P2 Up", 2, 11, 12, -1, 11),
    FAKE_ROW("p2_down", "P2 Down", 2, 12, 14, -1, 12),
    FAKE_ROW("p2_left", "P2 Left", 2, 13, 13, -1, 13),
    FAKE_ROW("p2_right", "P2 Right", 2, 14, 15, -1, 14),
    FAKE_ROW("p2_lp", "P2 Light Punch", 2, 15, 24, -1, 2),
    FAKE_ROW("p2_mp", "P2 Medium Punch", 2, 16, 18, -1, 3),
    FAKE_ROW("p2_hp", "P2 Heavy Punch", 2, 17, 19, -1, 9),
    FAKE_ROW("p2_lk", "P2 Light Kick", 2, 18, 17, -1, 0),
    FAKE_ROW("p2_mk", "P2 Medium Kick", 2, 19, 16, -1, 1),
    FAKE_ROW("p2_hk", "P2 Heavy Kick", 2, 20, 54, -1, 10),
    FAKE_ROW("p2_start", "P2 Start", 2, 21, 31, -1, 6),
    FAKE_ROW("coin1", "Coin 1", 0, 22, 34, -1, 4),
    FAKE_ROW("coin2", "Coin 2", 0, 23, 35, -1, -1),
    FAKE_ROW("service_coin", "Service Coin", 0, 24, 36, -1, -1),
    FAKE_ROW("service_mode", "Service Mode", 0, 25, 59, -1, -1),
};
#undef FAKE_ROW

// clang-format off
const fe_dip_def fake_dips[] = {
    {"coinage", "Coinage", 0, 0x07, 0x07, 4, {{"1 Coin 1 Credit", 0x07}, {"1 Coin 2 Credits", 0x06},
                                               {"2 Coins 1 Credit", 0x05}, {"Free Play", 0x00}}},
    {"difficulty", "Difficulty", 1, 0x0c, 0x0c, 4, {{"Easy", 0x08}, {"Normal", 0x0c}, {"Hard", 0x04}, {"Hardest", 0x00}}},
    {"flip", "Flip Screen", 2, 0x01, 0x01, 2, {{"Off", 0x01}, {"On", 0x00}}},
};
// clang-format on

bool read_score(char *out, size_t cap) {
    // Follows the frame counter so that the text changes every frame: frame 12 reads "P1 000120".
    std::snprintf(out, cap, "P1 %06u", g_frame * 10);
    return true;
}
bool read_timer(char *out, size_t cap) {
    // Drops by one every 60 frames and wraps after 6000: frame 0 shows 99, frame 5999 shows 00 and
    // frame 6000 shows 99 again.
    std::snprintf(out, cap, "Time %02u", 99 - (g_frame / 60) % 100);
    return true;
}
// Fails without touching the buffer, so a caller must not use the text after a false result.
bool read_fail(char *, size_t) { return false; }
const fe_gadget_def fake_gadgets[] = {
    {"score", "Player Scores", read_score},
    {"timer", "Round Timer", read_timer},
    {"broken", "Broken Reader", read_fail},
};

// Checks only that the file opens; its contents are not read, so a placeholder passes. err is
// written only on failure.
bool fake_verify(const char *path, char *err, size_t n) {
    FILE *f = fe_fopen_utf8(path, "rb");
    if (!f) {
        std::snprintf(err, n, "cannot open %s", path);
        return false;
    }
    std::fclose(f);
    return true;
}
bool fake_load(const char *path, char *err, size_t n) {
    // A file that fails the check leaves the loaded flag and the frame counter as they were.
    if (!fake_verify(path, err, n)) return false;
    g_loaded = true;
    g_frame = 0;
    return true;
}
void fake_unload() { g_loaded = false; }
void fake_reset() { g_frame = 0; }
void fake_set_dips(const uint16_t *) {}
void fake_set_inputs(uint32_t b) { g_inputs = b; }
int fake_run_frame(int16_t *out, int *frames, char *, size_t) {
    ++g_frame;
    // Counted apart from g_frame, which load, reset and state loading rewrite, so tests can still
    // tell how many frames really ran.
    ++ui_fake_frames_run;
    *frames = 938;
    // Silence at four bytes per frame, two 16-bit samples. The caller's buffer must hold at least
    // 1876 samples.
    std::memset(out, 0, 938 * 4);
    return 0;
}
void fake_video32(uint32_t *px) {
    // Bars, a moving block and a grid so placement and effects show.
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 384; ++x) {
            // The gradient adds 0 to 55 to the blue byte only. The larger base, 0xa0, reaches 0xd7
            // at most, so nothing carries into green.
            uint32_t c = ((x / 48) & 1 ? 0x00c04040u : 0x003050a0u) + static_cast<uint32_t>(y / 4);
            if (x % 32 == 0 || y % 32 == 0) c = 0x00e0e0e0;
            // The block moves three pixels a frame and wraps at 344, which is 384 minus its width
            // of 40, so it never leaves the picture. Frame 115 gives 345 and puts it at x = 1.
            int bx = static_cast<int>((g_frame * 3) % 344);
            if (x >= bx && x < bx + 40 && y >= 92 && y < 132) c = 0x00ffd040;
            px[y * 384 + x] = c;
        }
}
// Layout is a four-byte tag, the frame counter in host byte order and eight zero bytes. The block
// comes from malloc and no pointer to it is kept here, so it belongs to the caller.
void *fake_save_state(size_t *len) {
    auto *p = static_cast<uint8_t *>(std::malloc(16));
    std::memcpy(p, "FAKE", 4);
    std::memcpy(p + 4, &g_frame, 4);
    std::memset(p + 8, 0, 8);
    *len = 16;
    return p;
}
bool fake_compatible(const void *d, size_t len, char *err, size_t n) {
    // The length is tested first, so a short buffer is refused before memcmp reads it.
    if (len != 16 || std::memcmp(d, "FAKE", 4) != 0) {
        std::snprintf(err, n, "not a fake state");
        return false;
    }
    return true;
}
bool fake_load_state(const void *d, size_t len, char *err, size_t n) {
    // Validation comes before the copy, so a refused state leaves the running frame counter
    // unchanged.
    if (!fake_compatible(d, len, err, n)) return false;
    std::memcpy(&g_frame, static_cast<const uint8_t *>(d) + 4, 4);
    return true;
}
uint32_t fake_fingerprint() { return 0x1234abcdu; }

// Values are positional and must follow the member order of fe_adapter. The counts 26, 3 and 3 are
// written by hand, so adding an input, dip or gadget row means changing them here too. Adjacent
// string literals join, which turns the title "Orvane" into "Korvath (Orvane) - fake board".
#define FAKE_VARIANT(id, title, zip)                                                                                   \
    {                                                                                                                  \
        id, title, "Fake board for UI tests", "Korvath (" title ") - fake board", zip, 384, 224, 4.0 / 3.0, 0,         \
            59.6374, 55930.0, 2048, 3, 2, fake_inputs, 26, fake_dips, 3, fake_gadgets, 3, fake_verify, fake_load,      \
            fake_unload, fake_reset, fake_set_dips, fake_set_inputs, fake_run_frame, nullptr, fake_video32,            \
            fake_save_state, fake_compatible, fake_load_state, fake_fingerprint, "0.1.0", nullptr, nullptr, nullptr,   \
            id                                                                                                         \
    }
const fe_adapter board_variants[3] = {
    FAKE_VARIANT("orvane", "Orvane", "korvath_orvane.zip"),
    FAKE_VARIANT("tessaly", "Tessaly", "korvath_tessaly.zip"),
    FAKE_VARIANT("quorrin", "Quorrin", "korvath_quorrin.zip"),
};
#undef FAKE_VARIANT

} // namespace

// Lets tests read the counter, which is otherwise private to this file.
uint32_t ui_fake_board_frame() { return g_frame; }

const fe_suite ui_board_suite = {"krv", "Korvath",
                                 "Korvath - arcade fighting game on a 68000 / Z80 board.\n"
                                 "Fake descriptors for the frontend tests.\n"
                                 "No game data is included; you supply the ROM sets.\n"
                                 "Font: Inter (SIL Open Font License 1.1).",
                                 board_variants, 3};

// An empty KRV_UI_SHOTS counts as unset. The fallback is relative to the working directory, and an
// existing directory is kept.
std::string ui_shot_dir() {
    const char *env = std::getenv("KRV_UI_SHOTS");
    std::string d = env && *env ? env : "ui_shots";
    std::filesystem::create_directories(d);
    return d;
}

// A failed ASSERT returns only from the function it stands in, so the calling test carries on
// unless it checks for a fatal failure itself.
void ui_harness::start(int w, int h, const fe_suite *which) {
    suite = which;
    // The drivers must be chosen before SDL_Init, which reads them. The final 1 replaces a value
    // already in the environment.
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    std::memset(&g_fe, 0, sizeof g_fe);
    g_fe.suite = suite;
    // The adapter is used through a copy, so a test can change its fields without altering the
    // suite's own table.
    g_fe.adapter_copy = suite->variants[0];
    g_fe.adapter = &g_fe.adapter_copy;
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/krv_ui_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fe_copy(g_fe.data_dir, fe_path_max, dir.c_str());
    fe_path_join(g_fe.settings_path, fe_path_max, g_fe.data_dir, "settings.ini");
    fe_path_join(g_fe.states_dir, fe_path_max, g_fe.data_dir, "states");
    fe_path_join(g_fe.screenshots_dir, fe_path_max, g_fe.data_dir, "screenshots");
    fe_path_join(g_fe.movies_dir, fe_path_max, g_fe.data_dir, "movies");
    fe_path_join(g_fe.nvram_dir, fe_path_max, g_fe.data_dir, "nvram");
    fe_mkdirs(g_fe.states_dir);
    fe_mkdirs(g_fe.screenshots_dir);
    fe_mkdirs(g_fe.movies_dir);
    g_fe.perf_freq = SDL_GetPerformanceFrequency();
    fe_settings_defaults();
    fe_bindings_defaults();
    fe_dips_defaults(g_fe.settings.dips);
    fe_compute_features();
    g_fe.slot = 1;
    g_fe.lut_dirty = 1;
    // Called before the picture buffers exist; display_picture is still null, so resize skips its
    // upload.
    resize(w, h);
    size_t n = 384 * 224;
    g_fe.picture = static_cast<uint32_t *>(std::calloc(n, 4));
    g_fe.picture16 = static_cast<uint16_t *>(std::calloc(n, 2));
    g_fe.display_picture = static_cast<uint32_t *>(std::calloc(n, 4));
    // Holds 4112 samples, well above the 1876 that one fake frame writes.
    g_fe.audio_buffer = static_cast<int16_t *>(std::calloc(2048 * 2 + 16, 2));
    g_fe.last_pass_time = g_fe.rate_window_start = fe_now();
}

void ui_harness::resize(int w, int h) {
    // Textures belong to their renderer: rebuild everything drawn with it.
    for (fe_slot_info &s : g_fe.slot_info)
        if (s.thumbnail) {
            SDL_DestroyTexture(s.thumbnail);
            s.thumbnail = nullptr;
        }
    fe_picture_shutdown();
    fe_font_destroy();
    // Order matters: destroying a renderer also frees its textures, so they go first, and the
    // surface goes last because the software renderer draws into it.
    if (g_fe.game_texture) SDL_DestroyTexture(g_fe.game_texture);
    if (g_fe.renderer) SDL_DestroyRenderer(g_fe.renderer);
    if (surface) SDL_FreeSurface(surface);
    // 32-bit ARGB lets pixel() read each pixel as a single uint32_t.
    surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    g_fe.renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(g_fe.renderer, nullptr);
    ASSERT_TRUE(fe_font_create(g_fe.renderer));
    g_fe.game_texture =
        SDL_CreateTexture(g_fe.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 384, 224);
    ASSERT_NE(g_fe.game_texture, nullptr);
    // The new texture does not hold the old picture, so the current one is uploaded again.
    if (g_fe.display_picture) fe_upload_picture();
    g_fe.slots_dirty = 1;
}

void ui_harness::stop() {
    // A real board outlives the frontend state unless it is unloaded.
    if (g_fe.rom_loaded && g_fe.adapter && g_fe.adapter->unload) g_fe.adapter->unload();
    fe_rewind_free();
    fe_movie_stop();
    for (fe_slot_info &s : g_fe.slot_info)
        if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
    fe_picture_shutdown();
    fe_font_destroy();
    if (g_fe.game_texture) SDL_DestroyTexture(g_fe.game_texture);
    if (g_fe.renderer) SDL_DestroyRenderer(g_fe.renderer);
    if (surface) SDL_FreeSurface(surface);
    // The surface belongs to the harness and not to g_fe, so it is cleared separately; otherwise a
    // later start would free it again through resize.
    surface = nullptr;
    std::free(g_fe.picture);
    std::free(g_fe.picture16);
    std::free(g_fe.display_picture);
    std::free(g_fe.audio_buffer);
    std::free(g_fe.browse_entries);
    g_fe.ini.clear();
    std::memset(&g_fe, 0, sizeof g_fe);
    std::error_code ec;
    // With an error code this overload reports failure instead of throwing, so a leftover
    // directory does not fail the test.
    std::filesystem::remove_all(dir, ec);
    SDL_Quit();
}

void ui_harness::clear_inputs() {
    fe_clear_menu_inputs();
    // Zero would be a real point in the top left corner; -1 lies outside the window, so the
    // pointer rests on nothing.
    g_fe.mouse_x = g_fe.mouse_y = -1;
}

void ui_harness::frame() { fe_render(); }

// SDL_PushEvent takes a non-const pointer and stamps the time into the event, hence the local
// copy.
void ui_harness::pass_with(const SDL_Event &e) {
    SDL_Event copy = e;
    SDL_PushEvent(&copy);
    fe_main_pass();
}

// Press and release go through separate main passes, so the key is seen as held for one pass
// before it comes up.
void ui_harness::key(SDL_Scancode sc) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.state = SDL_PRESSED;
    pass_with(e);
    SDL_Event up = e;
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    pass_with(up);
}

// Works like key, with two passes. The zeroed event leaves the controller id at 0.
void ui_harness::button(SDL_GameControllerButton b) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = static_cast<uint8_t>(b);
    e.cbutton.state = SDL_PRESSED;
    pass_with(e);
    SDL_Event up = e;
    up.type = SDL_CONTROLLERBUTTONUP;
    up.cbutton.state = SDL_RELEASED;
    pass_with(up);
}

uint32_t ui_harness::pixel(int x, int y) const {
    // pitch is in bytes and may include row padding, so it is divided by 4 to step in pixels.
    // Coordinates are not range checked and must lie inside the surface.
    return static_cast<const uint32_t *>(surface->pixels)[y * (surface->pitch / 4) + x];
}

bool ui_harness::save_png(const std::string &name) const {
    int w = surface->w, h = surface->h;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t p = pixel(x, y);
            uint8_t *o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // Alpha is dropped and the order becomes red, green, blue: 0xFFC04020 is stored as C0,
            // 40, 20.
            o[0] = static_cast<uint8_t>(p >> 16);
            o[1] = static_cast<uint8_t>(p >> 8);
            o[2] = static_cast<uint8_t>(p);
        }
    std::string path = ui_shot_dir() + "/" + name + ".png";
    return fe_write_png(path.c_str(), rgb.data(), w, h) != 0;
}

// The file lands in the harness's temporary directory, so stop removes it. Its content depends on
// the suite: fake_suite has its own writer, while other suites use the hook's file or a
// placeholder.
std::string ui_harness::make_rom(const char *name, int version) const {
    std::string p = dir + "/" + name;
    if (suite == &fake_suite) {
        // A version at or past the suite's variant count falls back to variant 0.
        fake_write_rom(p.c_str(), version < fake_suite.count ? version : 0);
        return p;
    }
    std::string from = ui_rom_source ? ui_rom_source(version) : std::string();
    if (!from.empty()) {
        std::error_code ec;
        // Overwriting lets a test call this again with the same name to swap in another version.
        std::filesystem::copy_file(from, p, std::filesystem::copy_options::overwrite_existing, ec);
        return p;
    }
    FILE *f = std::fopen(p.c_str(), "wb");
    if (f) {
        // Any text will do for the fake board, since fake_verify only opens the file.
        std::fputs("fake rom", f);
        std::fclose(f);
    }
    return p;
}
