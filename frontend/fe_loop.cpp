// The main loop, the frame step, pacing, starting and ending a game and the NVRAM save.
#include <cstdlib>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_ui.h"

int fe_pace_frames(double *acc_ms, double elapsed_ms, double period_ms, int display_sync,
                   int (*step)(void *user), void *user)
{
    if (display_sync) {
        if (step)
            step(user);
        return 1;
    }
    double acc = *acc_ms + elapsed_ms;
    if (acc > 4 * period_ms)
        acc = 4 * period_ms;
    int ran = 0;
    while (acc >= period_ms && ran < 4) {
        ran++;
        acc -= period_ms;
        *acc_ms = acc;
        if (step && !step(user))
            break;
    }
    *acc_ms = acc;
    return ran;
}

int fe_pace_sleep_ms(int vsync, int idle, double period_ms, double acc_ms)
{
    if (idle)
        return 8;
    if (vsync)
        return 0;
    double d = period_ms - acc_ms - 1;
    return d > 1 ? int(d) : 0;
}

static double period_ms()
{
    return 1000.0 / g_fe.adapter->frame_rate;
}

static double ms_between(uint64_t from, uint64_t to)
{
    return g_fe.perf_freq ? double(to - from) * 1000.0 / double(g_fe.perf_freq) : 0.0;
}

static int input_rows()
{
    uint32_t n = g_fe.adapter->input_count;
    return int(n > uint32_t(fe_max_inputs) ? fe_max_inputs : n);
}

static void mark_all_pressed()
{
    for (int i = 0; i < fe_max_inputs; i++)
        g_fe.was_pressed[i] = 1;
}

void fe_release_inputs()
{
    std::memset(g_fe.pulse_left, 0, sizeof g_fe.pulse_left);
    g_fe.input_word = 0;
    mark_all_pressed();
    if (g_fe.rom_loaded && g_fe.adapter->set_inputs)
        g_fe.adapter->set_inputs(0);
}

static uint32_t live_input_word()
{
    const uint8_t *keys = SDL_GetKeyboardState(nullptr);
    bool combo = fe_menu_combo_pressed();
    bool held = combo || g_fe.hold_inputs;
    uint32_t word = 0;
    bool any_pressed = false;
    int rows = input_rows();
    for (int i = 0; i < rows; i++) {
        const fe_input_def &d = g_fe.adapter->inputs[i];
        bool pressed = fe_binding_pressed(&g_fe.bindings[i], d.player, keys);
        any_pressed |= pressed;
        if (held)
            pressed = false;
        if (d.pulse_frames <= 0) {
            if (pressed)
                word |= d.mask;
        } else if (pressed && !g_fe.was_pressed[i]) {
            word |= d.mask;
            g_fe.pulse_left[i] = d.pulse_frames - 1;
        } else if (g_fe.pulse_left[i] > 0) {
            word |= d.mask;
            g_fe.pulse_left[i]--;
        }
        g_fe.was_pressed[i] = pressed;
    }
    if (g_fe.hold_inputs && !any_pressed)
        g_fe.hold_inputs = 0;
    if (rows == 0)
        g_fe.hold_inputs = 0;
    return word;
}

void fe_step_frame()
{
    const fe_adapter *a = g_fe.adapter;
    uint32_t word = 0;
    if (g_fe.movie_data) {
        if (g_fe.movie_size - g_fe.movie_pos < 4) {
            fe_movie_stop();
        } else {
            const uint8_t *p = g_fe.movie_data + g_fe.movie_pos;
            word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            g_fe.movie_pos += 4;
        }
    } else {
        word = live_input_word();
    }
    if (g_fe.movie_file) {
        uint8_t b[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
        if (std::fwrite(b, 1, 4, g_fe.movie_file) != 4)
            g_fe.movie_write_failed = 1;
    }
    g_fe.input_word = word;
    a->set_inputs(word);
    char err[300] = "";
    int frames = 0;
    uint64_t t0 = fe_now();
    int result = a->run_frame(g_fe.audio_buffer, &frames, err, sizeof err);
    double ms = ms_between(t0, fe_now());
    g_fe.frame_count++;
    g_fe.rate_frames++;
    g_fe.frame_ms_avg = 0.05 * ms + 0.95 * g_fe.frame_ms_avg;
    if (result != 0) {
        g_fe.running = 0;
        fe_report_error("The game stopped",
                        "%s\n\nThe native translation does not interpret instructions, so it stops instead of "
                        "guessing. Your autosave and slots are unaffected. The log has details:\n%s",
                        err, g_fe.log_path);
        return;
    }
    fe_push_audio(g_fe.audio_buffer, frames);
    if (g_fe.rewind.entries && g_fe.frame_count % 4 == 0)
        fe_rewind_capture();
    if (g_fe.frame_count % 120 == 0)
        fe_nvram_save();
}

void fe_start_game()
{
    const fe_adapter *a = g_fe.adapter;
    fe_movie_stop();
    if (a->set_dips)
        a->set_dips(g_fe.settings.dips);
    if (a->reset)
        a->reset();
    g_fe.running = 1;
    g_fe.paused = 0;
    std::memset(g_fe.pulse_left, 0, sizeof g_fe.pulse_left);
    g_fe.frame_count = 0;
    g_fe.input_word = 0;
    mark_all_pressed();
    if (g_fe.rom_loaded && a->set_inputs)
        a->set_inputs(0);
    g_fe.hold_inputs = 1;
    fe_audio_flush();
    fe_rewind_make();
    g_fe.pace_acc_ms = 0;
}

void fe_end_game(int autosave)
{
    fe_nvram_save();
    if (g_fe.running && autosave && g_fe.features[fe_feat_save_states])
        fe_save_slot(0);
    fe_movie_stop();
    std::memset(g_fe.pulse_left, 0, sizeof g_fe.pulse_left);
    g_fe.running = 0;
    g_fe.input_word = 0;
    mark_all_pressed();
    if (g_fe.rom_loaded && g_fe.adapter->set_inputs)
        g_fe.adapter->set_inputs(0);
    fe_audio_flush();
}

void fe_nvram_save()
{
    const fe_adapter *a = g_fe.adapter;
    if (!a->nvram_save || !g_fe.rom_loaded)
        return;
    char name[96], path[fe_path_max];
    fe_format(name, sizeof name, "%s-%08X.nv", a->id, a->rom_fingerprint ? a->rom_fingerprint() : 0u);
    if (!fe_path_join(path, sizeof path, g_fe.nvram_dir, name))
        return;
    if (fe_is_file(path) && !(a->nvram_needs_save && a->nvram_needs_save()))
        return;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(65536));
    if (!buf)
        return;
    size_t n = a->nvram_save(buf, 65536);
    if (n > 65536)
        n = 65536;
    if (n && !fe_write_file_atomic(path, buf, n))
        fe_log("NVRAM save failed: %s", path);
    std::free(buf);
}

// Refresh rate of the window's display in Hz, 0 when unknown.
static int display_refresh_hz()
{
    if (!g_fe.window)
        return 0;
    int index = SDL_GetWindowDisplayIndex(g_fe.window);
    if (index < 0)
        index = 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(index, &mode) != 0)
        return 0;
    return mode.refresh_rate;
}

static bool display_sync_active(int refresh_hz)
{
    if (g_fe.settings.pacing != 1 || !g_fe.settings.vsync || g_fe.present_returns_early)
        return false;
    return refresh_hz >= 59 && refresh_hz <= 61;
}

static int step_cb(void *)
{
    fe_step_frame();
    return g_fe.running;
}

namespace {
struct loop_profile {
    int passes;
    double pass_sum;
    double render_sum;
    uint64_t last_render_start;
};
loop_profile g_profile;
} // namespace

void fe_main_pass()
{
    const uint64_t pass_start = fe_now();
    const int refresh_hz = display_refresh_hz();
    g_fe.nav_up = g_fe.nav_down = g_fe.nav_left = g_fe.nav_right = 0;
    g_fe.nav_accept = g_fe.nav_back = g_fe.nav_page_up = g_fe.nav_page_down = 0;
    g_fe.nav_action = 0;
    g_fe.mouse_moved = g_fe.mouse_click = g_fe.mouse_wheel = 0;
    g_fe.mouse_x = g_fe.mouse_y = -1;
    SDL_GetMouseState(&g_fe.mouse_x, &g_fe.mouse_y);

    fe_handle_events();
    if (g_fe.menu_open)
        fe_menu_stick_nav();
    bool combo = fe_menu_combo_pressed();
    if (combo && g_fe.running && !g_fe.combo_was_held && !g_fe.menu_open)
        fe_open_menu(1);
    g_fe.combo_was_held = combo;

    uint64_t now = fe_now();
    double elapsed = ms_between(g_fe.last_pass_time, now);
    g_fe.last_pass_time = now;

    if (g_fe.running && !g_fe.paused && !g_fe.menu_open && !g_fe.quit_requested) {
        // A game that began by any path (slot, movie, start state) gets its ring.
        if (g_fe.settings.rewind && !g_fe.rewind.entries)
            fe_rewind_make();
        const uint8_t *keys = SDL_GetKeyboardState(nullptr);
        if (g_fe.rewind.entries && fe_binding_pressed(&g_fe.hotkeys[fe_hk_rewind], 0, keys)) {
            fe_rewind_step();
        } else {
            g_fe.rewinding = 0;
            bool sync = display_sync_active(refresh_hz);
            // The sound's rate control may ask the pacing to follow the device.
            double pace = fe_audio_pacing(sync ? refresh_hz : 0);
            fe_pace_frames(&g_fe.pace_acc_ms, elapsed * pace, period_ms(), sync, step_cb, nullptr);
            if (g_fe.running) {
                fe_fetch_picture();
                fe_upload_picture();
            }
        }
    }

    double window_ms = ms_between(g_fe.rate_window_start, now);
    if (window_ms >= 1000) {
        g_fe.fps = g_fe.rate_frames * 1000.0 / window_ms;
        g_fe.present_rate = g_fe.rate_presents * 1000.0 / window_ms;
        g_fe.rate_frames = 0;
        g_fe.rate_presents = 0;
        g_fe.rate_window_start = now;
    }

    uint64_t render_start = fe_now();
    fe_render();
    if (g_profile.last_render_start)
        g_profile.pass_sum += ms_between(g_profile.last_render_start, render_start);
    g_profile.render_sum += ms_between(render_start, fe_now());
    g_profile.last_render_start = render_start;
    if (++g_profile.passes >= 120) {
        if (std::getenv("FE_PROFILE"))
            fe_log("profile: loop %.2f ms, present %.2f ms, game frame %.2f ms, fps %.1f",
                   g_profile.pass_sum / g_profile.passes, g_profile.render_sum / g_profile.passes, g_fe.frame_ms_avg,
                   g_fe.fps);
        g_profile.passes = 0;
        g_profile.pass_sum = 0;
        g_profile.render_sum = 0;
    }

    // A present that waits for the display makes the pass last about a refresh period.
    double refresh_ms = 1000.0 / (refresh_hz > 0 ? refresh_hz : 60);
    g_fe.present_returns_early = ms_between(pass_start, fe_now()) < 0.5 * refresh_ms;
    bool idle = g_fe.menu_open || !g_fe.running;
    bool vsync_waits = g_fe.settings.vsync && !g_fe.present_returns_early;
    int sleep = fe_pace_sleep_ms(vsync_waits, idle, period_ms(), g_fe.pace_acc_ms);
    if (sleep > 0)
        SDL_Delay(Uint32(sleep));

    if (g_fe.exit_after_frames > 0 && g_fe.frame_count >= uint64_t(g_fe.exit_after_frames))
        g_fe.quit_requested = 1;
}

void fe_main_loop()
{
    while (!g_fe.quit_requested)
        fe_main_pass();
}
