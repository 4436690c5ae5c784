// The main loop, the frame step, pacing, starting and ending a game and the NVRAM save.
#include <cstdlib>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

int fe_pace_frames(double *acc_ms, double elapsed_ms, double period_ms, int display_sync, int (*step)(void *user),
                   void *user) {
    if (display_sync) {
        if (step) step(user);
        return 1;
    }
    double acc = *acc_ms + elapsed_ms;
    if (acc > 4 * period_ms) acc = 4 * period_ms;
    int ran = 0;
    while (acc >= period_ms && ran < 4) {
        ran++;
        acc -= period_ms;
        *acc_ms = acc;
        if (step && !step(user)) break;
    }
    *acc_ms = acc;
    return ran;
}

int fe_pace_sleep_ms(int vsync, int idle, double period_ms, double acc_ms) {
    if (idle) return 8;
    if (vsync) return 0;
    double d = period_ms - acc_ms - 1;
    return d > 1 ? int(d) : 0;
}

static double period_ms() { return 1000.0 / g_fe.adapter->frame_rate; }

static double ms_between(uint64_t from, uint64_t to) {
    return g_fe.perf_freq ? double(to - from) * 1000.0 / double(g_fe.perf_freq) : 0.0;
}

static int input_rows() {
    uint32_t n = g_fe.adapter->input_count;
    return int(n > uint32_t(fe_max_inputs) ? fe_max_inputs : n);
}

static void mark_all_pressed() {
    for (int i = 0; i < fe_max_inputs; i++) g_fe.was_pressed[i] = 1;
}

void fe_release_inputs() {
    std::memset(g_fe.pulse_left, 0, sizeof g_fe.pulse_left);
    g_fe.input_word = 0;
    mark_all_pressed();
    if (g_fe.rom_loaded && g_fe.adapter->set_inputs) g_fe.adapter->set_inputs(0);
}

static uint32_t live_input_word() {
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
        if (held) pressed = false;
        if (d.pulse_frames <= 0) {
            if (pressed) word |= d.mask;
        } else if (pressed && !g_fe.was_pressed[i]) {
            word |= d.mask;
            g_fe.pulse_left[i] = d.pulse_frames - 1;
        } else if (g_fe.pulse_left[i] > 0) {
            word |= d.mask;
            g_fe.pulse_left[i]--;
        }
        g_fe.was_pressed[i] = pressed;
    }
    if (g_fe.hold_inputs && !any_pressed) g_fe.hold_inputs = 0;
    if (rows == 0) g_fe.hold_inputs = 0;
    return word;
}

void fe_step_frame() {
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
    if (g_fe.movie_file) fe_movie_append(word);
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
    if (g_fe.rewind.entries && g_fe.frame_count % 4 == 0) fe_rewind_capture();
    if (g_fe.frame_count % 120 == 0) fe_nvram_save();
}

void fe_start_game() {
    const fe_adapter *a = g_fe.adapter;
    fe_movie_stop();
    if (a->set_dips) a->set_dips(g_fe.settings.dips);
    if (a->reset) a->reset();
    g_fe.running = 1;
    g_fe.paused = 0;
    std::memset(g_fe.pulse_left, 0, sizeof g_fe.pulse_left);
    g_fe.frame_count = 0;
    g_fe.input_word = 0;
    mark_all_pressed();
    if (g_fe.rom_loaded && a->set_inputs) a->set_inputs(0);
    g_fe.hold_inputs = 1;
    fe_audio_flush();
    fe_rewind_make();
    g_fe.pace_acc_ms = 0;
}

namespace {
constexpr const char autosave_failed_title[] = "Autosave failed";
constexpr const char settings_failed_title[] = "Settings not saved";

// A reason fitted to the error page.
void fit_reason(char *reason, size_t size, const char *why) {
    fe_copy(reason, size, why);
    fe_fit_message(reason, size, size);
}

// The game is kept: leaving it now would lose the progress the autosave was to keep.
void tell_autosave_failed(const char *why) {
    char reason[400];
    fit_reason(reason, sizeof reason, why);
    // Over the pause menu, where the player chooses again.
    if (!g_fe.menu_open) fe_open_menu(1);
    fe_report_error(autosave_failed_title,
                    "The autosave could not be written, so the game goes on:\n%s\n\nMend the cause and choose "
                    "again. To leave without the autosave, turn it off under Extras, or close the window again "
                    "while this page is open.",
                    reason);
}

bool error_page_shows(const char *title) {
    return g_fe.menu_open && fe_top_page() == fe_pg_error && std::strcmp(g_fe.error_title, title) == 0;
}
} // namespace

bool fe_autosave_failure_shown() { return error_page_shows(autosave_failed_title); }

bool fe_settings_kept_at_quit(fe_quit_way way) {
    // Unreadable at start, the file is kept as it is on purpose (said then).
    if (g_fe.settings_read == 3 || error_page_shows(settings_failed_title)) return true;
    char why[fe_path_max + 200];
    if (fe_settings_save(why, sizeof why)) {
        g_fe.settings_loss_told = 0;
        return true;
    }
    // Told once already, the player leaves without them (the shutdown says
    // the cause again and the exit status tells it): a screen without a
    // window manager has no close button to ask a second time with.
    if (g_fe.settings_loss_told) return true;
    g_fe.settings_loss_told = 1;
    char reason[400];
    fit_reason(reason, sizeof reason, why);
    // A game that ended on the way out leaves the main menu; a page that told
    // another failure of this quit gives way to this one.
    if (!g_fe.menu_open || (!g_fe.running && g_fe.pages[0] == fe_pg_pause))
        fe_open_menu(fe_pg_main);
    else if (fe_top_page() == fe_pg_error)
        fe_pop_page();
    const char *again = way == fe_quit_by_exit
                            ? "Mend the cause and choose Exit again to keep them. Choosing Exit again while they "
                              "still cannot be written leaves without them."
                            : "Mend the cause and close the window again to keep them. Closing it again while they "
                              "still cannot be written leaves without them.";
    fe_report_error(settings_failed_title, "The settings could not be written, so the program stays open:\n%s\n\n%s",
                    reason, again);
    return false;
}

int fe_end_game(int autosave) {
    fe_nvram_save();
    // A game that has run no frame has no progress to keep: the older autosave stays as it was.
    if (g_fe.running && autosave && g_fe.features[fe_feat_save_states] && g_fe.frame_count > 0) {
        char why[fe_path_max + 200];
        if (!fe_save_slot(0, why, sizeof why)) {
            // Asked by a signal, nobody may be there to choose again: the game
            // ends without the autosave, whose older file stays as it was.
            if (g_fe.quit_signal) {
                fe_log("Autosave failed: %s", why);
                g_fe.exit_code = 1;
            } else {
                tell_autosave_failed(why);
                return 0;
            }
        }
    }
    fe_movie_stop();
    std::memset(g_fe.pulse_left, 0, sizeof g_fe.pulse_left);
    g_fe.running = 0;
    g_fe.input_word = 0;
    mark_all_pressed();
    if (g_fe.rom_loaded && g_fe.adapter->set_inputs) g_fe.adapter->set_inputs(0);
    fe_audio_flush();
    return 1;
}

int fe_nvram_save() {
    const fe_adapter *a = g_fe.adapter;
    if (!a->nvram_save || !g_fe.rom_loaded) return 1;
    char name[96], path[fe_path_max];
    fe_format(name, sizeof name, "%s-%08X.nv", a->id, a->rom_fingerprint ? a->rom_fingerprint() : 0u);
    if (!fe_path_join(path, sizeof path, g_fe.nvram_dir, name)) {
        fe_log("NVRAM save failed: the NVRAM folder's path is too long");
        return 0;
    }
    if (fe_is_file(path) && !(a->nvram_needs_save && a->nvram_needs_save())) return 1;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(65536));
    if (!buf) {
        fe_log("NVRAM save failed: %s: out of memory", path);
        return 0;
    }
    size_t n = a->nvram_save(buf, 65536);
    if (n > 65536) n = 65536;
    char why[200] = "";
    int ok = !n || (fe_mkdirs(g_fe.nvram_dir, why, sizeof why) && fe_write_file_atomic(path, buf, n, why, sizeof why));
    if (!ok) fe_log("NVRAM save failed: %s: %s", path, why);
    std::free(buf);
    return ok;
}

// Refresh rate of the window's display in Hz, 0 when unknown.
static int display_refresh_hz() {
    if (!g_fe.window) return 0;
    int index = SDL_GetWindowDisplayIndex(g_fe.window);
    if (index < 0) index = 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(index, &mode) != 0) return 0;
    return mode.refresh_rate;
}

static bool display_sync_active(int refresh_hz) {
    if (g_fe.settings.pacing != 1 || !g_fe.settings.vsync || g_fe.present_returns_early) return false;
    return refresh_hz >= 59 && refresh_hz <= 61;
}

// --frames N: the run ends after exactly N game frames, also where a pass
// that fell behind would catch up several.
static bool frame_limit_reached() {
    return g_fe.exit_after_frames > 0 && g_fe.frame_count >= uint64_t(g_fe.exit_after_frames);
}

static int step_cb(void *) {
    fe_step_frame();
    return g_fe.running && !frame_limit_reached();
}

namespace {
struct loop_profile {
    int passes;
    double pass_sum;
    double render_sum;
    uint64_t last_render_start;
};
loop_profile g_profile;

// A still screen is drawn again at least this often, so nothing that changes
// without an event or a timer of its own stays stale for longer.
constexpr double still_keepalive_ms = 1000.0;

// What a still screen is drawn from beyond the settings that only menu input
// changes. A frame changes it for the next one as pages react to the pass's
// input while they are drawn (the selection moves after its items are
// drawn), open and close pages and the highlight glides to its row; the
// steps of a pass outside the frame (a load, a toast) change it too.
struct shown_state {
    int menu_open, depth, pages[fe_page_stack_max], selection[fe_page_ids], scroll[fe_page_ids];
    float highlight;
    uint64_t opened, toast_until;
    bool toast_waits; // for its first frame
    uint32_t uploads;
    int running, paused, rom_loaded, rewinding;
    bool operator==(const shown_state &) const = default;
};

shown_state shown_now() {
    shown_state s{};
    s.menu_open = g_fe.menu_open;
    s.depth = g_fe.page_depth;
    std::memcpy(s.pages, g_fe.pages, sizeof s.pages);
    std::memcpy(s.selection, g_fe.page_selection, sizeof s.selection);
    std::memcpy(s.scroll, g_fe.page_scroll, sizeof s.scroll);
    s.highlight = g_fe.highlight_y;
    s.opened = g_fe.page_opened_at;
    s.toast_until = g_fe.toast_until;
    s.toast_waits = g_fe.toast_text[0] && !g_fe.toast_until;
    s.uploads = g_fe.picture_uploads;
    s.running = g_fe.running;
    s.paused = g_fe.paused;
    s.rom_loaded = g_fe.rom_loaded;
    s.rewinding = g_fe.rewinding;
    return s;
}

// What the last drawn frame showed.
shown_state g_last_shown;

double display_period_ms(int refresh_hz) { return 1000.0 / (refresh_hz > 0 ? refresh_hz : 60); }

// Whether a pass that runs no game frame draws: after input, when what it
// shows changed since the last frame, and when the time set by the last
// frame has come (see schedule_still_draw).
bool still_pass_draws(bool input) {
    return !g_fe.still || input || !g_fe.still_draw_at || fe_now() >= g_fe.still_draw_at ||
           !(shown_now() == g_last_shown);
}

// After a frame drawn at `start`: the next one follows a display refresh
// later while the screen moves (the frame changed what the next shows, or
// it animates), else when a timer of the screen runs out, at the latest
// after the keep-alive.
void schedule_still_draw(uint64_t start, bool changed, int refresh_hz) {
    double due = changed ? 0 : fe_screen_due_ms();
    if (due <= 0) due = display_period_ms(refresh_hz);
    if (due > still_keepalive_ms) due = still_keepalive_ms;
    g_fe.still_draw_at = start + uint64_t(due * double(g_fe.perf_freq) / 1000.0 + 0.5);
    if (!g_fe.still_draw_at) g_fe.still_draw_at = 1;
}
} // namespace

int fe_still_wait_ms() {
    if (!g_fe.still || g_fe.quit_requested || !g_fe.still_draw_at) return 0;
    uint64_t now = fe_now();
    if (now >= g_fe.still_draw_at) return 0;
    return int(ms_between(now, g_fe.still_draw_at) + 0.999);
}

void fe_main_pass() {
    const uint64_t pass_start = fe_now();
    const int refresh_hz = display_refresh_hz();
    g_fe.nav_up = g_fe.nav_down = g_fe.nav_left = g_fe.nav_right = 0;
    g_fe.nav_accept = g_fe.nav_back = g_fe.nav_page_up = g_fe.nav_page_down = 0;
    g_fe.nav_action = 0;
    g_fe.mouse_moved = g_fe.mouse_click = g_fe.mouse_wheel = 0;
    g_fe.mouse_x = g_fe.mouse_y = -1;
    SDL_GetMouseState(&g_fe.mouse_x, &g_fe.mouse_y);

    bool input = fe_handle_events() > 0;
    fe_check_fullscreen();
    input |= fe_toast_next() != 0; // a waiting toast is drawn as it comes up
    if (g_fe.menu_open) fe_menu_stick_nav();
    bool combo = fe_menu_combo_pressed();
    if (combo && g_fe.running && !g_fe.combo_was_held && !g_fe.menu_open) fe_open_menu(1);
    input |= combo != (g_fe.combo_was_held != 0) || fe_menu_inputs_set();
    g_fe.combo_was_held = combo;

    uint64_t now = fe_now();
    // Time that passed while the game stood still is never caught up: the
    // first frames after it are paced from now.
    double elapsed = g_fe.still ? 0.0 : ms_between(g_fe.last_pass_time, now);
    g_fe.last_pass_time = now;

    bool plays = g_fe.running && !g_fe.paused && !g_fe.menu_open && !g_fe.quit_requested;
    if (plays) {
        // A game that began by any path (slot, movie, start state) gets its ring.
        if (g_fe.settings.rewind && !g_fe.rewind.entries) fe_rewind_make();
        const uint8_t *keys = SDL_GetKeyboardState(nullptr);
        if (g_fe.rewind.entries && fe_binding_pressed(&g_fe.hotkeys[fe_hk_rewind], 0, keys)) {
            // While rewinding, the frames shown are the snapshots put on screen.
            uint32_t uploads = g_fe.picture_uploads;
            fe_rewind_step();
            if (g_fe.picture_uploads != uploads) g_fe.rate_frames++;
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
    if (!plays) {
        // The rates count only time in which the game runs: after a pause
        // or the menu they start again.
        g_fe.rate_frames = 0;
        g_fe.rate_presents = 0;
        g_fe.rate_window_start = now;
    } else if (window_ms >= 1000) {
        g_fe.fps = g_fe.rate_frames * 1000.0 / window_ms;
        g_fe.present_rate = g_fe.rate_presents * 1000.0 / window_ms;
        g_fe.rate_frames = 0;
        g_fe.rate_presents = 0;
        g_fe.rate_window_start = now;
    }

    bool draw = plays || still_pass_draws(input);
    g_fe.still = !plays;
    if (draw) {
        shown_state before = shown_now();
        uint64_t render_start = fe_now();
        fe_render();
        // A pass after input draws again: pages show what the input changed a frame later.
        g_last_shown = shown_now();
        schedule_still_draw(render_start, input || !(g_last_shown == before), refresh_hz);
        if (g_profile.last_render_start) g_profile.pass_sum += ms_between(g_profile.last_render_start, render_start);
        g_profile.render_sum += ms_between(render_start, fe_now());
        g_profile.last_render_start = render_start;
        if (++g_profile.passes >= 120) {
            if (std::getenv("FE_PROFILE"))
                fe_log("profile: loop %.2f ms, present %.2f ms, game frame %.2f ms, fps %.1f",
                       g_profile.pass_sum / g_profile.passes, g_profile.render_sum / g_profile.passes,
                       g_fe.frame_ms_avg, g_fe.fps);
            g_profile.passes = 0;
            g_profile.pass_sum = 0;
            g_profile.render_sum = 0;
        }
        // A present that waits for the display makes the pass last about a refresh period.
        g_fe.present_returns_early = ms_between(pass_start, fe_now()) < 0.5 * display_period_ms(refresh_hz);
    }

    // A still screen waits for events in the main loop instead.
    if (plays) {
        bool vsync_waits = g_fe.settings.vsync && !g_fe.present_returns_early;
        int sleep = fe_pace_sleep_ms(vsync_waits, 0, period_ms(), g_fe.pace_acc_ms);
        if (sleep > 0) SDL_Delay(Uint32(sleep));
    }

    if (frame_limit_reached()) g_fe.quit_requested = 1;
}

void fe_main_loop() {
    // A quit signal wakes no wait for events (SDL waits on through it): a
    // still screen looks for one at least this often.
    constexpr int signal_look_ms = 200;
    while (!g_fe.quit_requested) {
        fe_main_pass();
        int wait = fe_still_wait_ms();
        if (wait > signal_look_ms) wait = signal_look_ms;
        if (wait > 0) SDL_WaitEventTimeout(nullptr, wait);
    }
}
