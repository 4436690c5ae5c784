// Cost of one display frame (background, picture with scanlines and mask,
// gadgets, labels, toast; or the pause menu over the dimmed picture) at
// 1920 x 1080 on SDL's software renderer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

namespace {

uint32_t g_tick = 0;

void video32(uint32_t *px) {
    for (int i = 0; i < 384 * 224; ++i) px[i] = (static_cast<uint32_t>(i) * 2654435761u + g_tick) & 0x00ffffffu;
}
bool read_score(char *out, size_t cap) {
    std::snprintf(out, cap, "P1 %06u", g_tick * 10);
    return true;
}

#define ROW(k, p, bit)                                                                                                 \
    { k, k, p, 1u << (bit), -1, -1, -1, 0 }
const fe_input_def inputs[] = {
    ROW("1u", 1, 0),  ROW("1d", 1, 1),  ROW("1l", 1, 2),  ROW("1r", 1, 3),  ROW("1a", 1, 4),  ROW("1b", 1, 5),
    ROW("1c", 1, 6),  ROW("1e", 1, 7),  ROW("1f", 1, 8),  ROW("1g", 1, 9),  ROW("1s", 1, 10), ROW("2u", 2, 11),
    ROW("2d", 2, 12), ROW("2l", 2, 13), ROW("2r", 2, 14), ROW("2a", 2, 15), ROW("2b", 2, 16), ROW("2c", 2, 17),
    ROW("2e", 2, 18), ROW("2f", 2, 19), ROW("2g", 2, 20), ROW("2s", 2, 21), ROW("c1", 0, 22), ROW("c2", 0, 23),
};
#undef ROW
const fe_gadget_def gadgets[] = {{"score", "Player Scores", read_score}, {"timer", "Round Timer", read_score}};

fe_adapter make_adapter() {
    fe_adapter a{};
    a.id = "bench";
    a.title = "Bench";
    a.subtitle = "";
    a.full_title = "Bench";
    a.rom_hint = "bench.zip";
    a.width = 384;
    a.height = 224;
    a.aspect = 4.0 / 3.0;
    a.frame_rate = 59.6374;
    a.sample_rate = 55930;
    a.audio_frames_max = 2048;
    a.players = 2;
    a.inputs = inputs;
    a.input_count = sizeof inputs / sizeof inputs[0];
    a.gadgets = gadgets;
    a.gadget_count = 2;
    a.video_frame_32 = video32;
    return a;
}

const fe_suite suite = {"bench", "Korvath", "", nullptr, 1};

struct display_fixture {
    SDL_Surface *surface = nullptr;

    // effects: scanlines 50 % and the aperture-grille mask on top of the defaults.
    bool start(bool menu, bool effects, int rotation = 0, int border = 1) {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        std::memset(&g_fe, 0, sizeof g_fe);
        g_fe.adapter_copy = make_adapter();
        g_fe.adapter = &g_fe.adapter_copy;
        g_fe.suite = &suite;
        g_fe.perf_freq = SDL_GetPerformanceFrequency();
        fe_settings_defaults();
        fe_bindings_defaults();
        surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!surface) return false;
        g_fe.renderer = SDL_CreateSoftwareRenderer(surface);
        if (!g_fe.renderer || !fe_font_create(g_fe.renderer)) return false;
        g_fe.game_texture =
            SDL_CreateTexture(g_fe.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 384, 224);
        g_fe.picture = static_cast<uint32_t *>(std::calloc(384 * 224, 4));
        g_fe.display_picture = static_cast<uint32_t *>(std::calloc(384 * 224, 4));
        if (!g_fe.game_texture || !g_fe.picture || !g_fe.display_picture) return false;
        g_fe.lut_dirty = 1;
        fe_fetch_picture();
        fe_upload_picture();
        g_fe.running = 1;
        g_fe.rom_loaded = 1;
        fe_settings &s = g_fe.settings;
        if (effects) {
            s.scanlines = 50;
            s.mask = 1;
            s.mask_strength = 50;
        }
        s.rotation = rotation;
        s.border = border;
        for (int i = 0; i < 5; ++i) s.gadgets[i].enabled = 1;
        s.gadgets[2].position = 2;
        s.gadgets[4].position = 4;
        g_fe.fps = 59.6;
        g_fe.frame_ms_avg = 1.9;
        g_fe.input_word = 0x00f00f0f;
        // A movie playing, so its label shows.
        static uint8_t movie[12 + 4 * 600] = {'F', 'E', 'M', 'O', 'V', 'I', 'E', '1'};
        g_fe.movie_data = movie;
        g_fe.movie_size = sizeof movie;
        g_fe.movie_pos = 12 + 4 * 250;
        std::snprintf(g_fe.movie_label, sizeof g_fe.movie_label, "PLAY movie.femv");
        if (menu) {
            g_fe.menu_open = 1;
            g_fe.page_depth = 1;
            g_fe.pages[0] = fe_pg_pause;
        }
        return true;
    }

    void stop() {
        fe_picture_shutdown();
        fe_font_destroy();
        SDL_DestroyTexture(g_fe.game_texture);
        SDL_DestroyRenderer(g_fe.renderer);
        SDL_FreeSurface(surface);
        std::free(g_fe.picture);
        std::free(g_fe.display_picture);
        g_fe.movie_data = nullptr; // static
        std::memset(&g_fe, 0, sizeof g_fe);
        SDL_Quit();
    }
};

void run(benchmark::State &state, bool menu, bool effects, int rotation = 0, int border = 1) {
    display_fixture f;
    if (!f.start(menu, effects, rotation, border)) {
        state.SkipWithError("cannot build the headless display");
        return;
    }
    // One frame outside the timing builds what is built once (effect tables,
    // sized font atlases, the menu backdrop), so the loop measures steady frames.
    fe_render();
    for (auto _ : state) {
        // The toast is kept alive so every frame draws it.
        std::snprintf(g_fe.toast_text, sizeof g_fe.toast_text, "Saved to slot 1");
        g_fe.toast_until = fe_now() + g_fe.perf_freq;
        fe_render();
        ++g_tick;
    }
    f.stop();
}

// Default display settings (gradient wallpaper, fitted 4:3, no CRT effects),
// five gadgets, the movie label and a toast.
void BM_display_frame_game_overlays_1080p(benchmark::State &state) { run(state, false, false); }
// The same with scanlines and the phosphor mask.
void BM_display_frame_game_overlays_crt_1080p(benchmark::State &state) { run(state, false, true); }
// The same turned a quarter (a vertical cabinet) and a half.
void BM_display_frame_game_overlays_crt_rotated_1080p(benchmark::State &state) { run(state, false, true, 1); }
void BM_display_frame_game_overlays_crt_upside_down_1080p(benchmark::State &state) { run(state, false, true, 2); }
// The ambient glow around the picture, upright and turned.
void BM_display_frame_game_overlays_glow_1080p(benchmark::State &state) { run(state, false, false, 0, 2); }
void BM_display_frame_game_overlays_glow_rotated_1080p(benchmark::State &state) { run(state, false, false, 1, 2); }
// The pause menu over the dimmed picture.
void BM_display_frame_pause_menu_1080p(benchmark::State &state) { run(state, true, false); }

void BM_picture_upload(benchmark::State &state) {
    display_fixture f;
    if (!f.start(false, false)) {
        state.SkipWithError("cannot build the headless display");
        return;
    }
    for (auto _ : state) {
        ++g_tick;
        fe_fetch_picture();
        fe_upload_picture();
    }
    f.stop();
}

} // namespace

BENCHMARK(BM_display_frame_game_overlays_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_frame_game_overlays_crt_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_frame_game_overlays_crt_rotated_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_frame_game_overlays_crt_upside_down_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_frame_game_overlays_glow_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_frame_game_overlays_glow_rotated_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_frame_pause_menu_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_picture_upload)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
