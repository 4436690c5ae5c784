// Event routing: quit, controller hot-plug, focus loss, dropped files, hotkeys and menu input.
#include "frontend/fe_api.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
#include "platform/signals.h"

void fe_close_controllers() {
    for (int i = 0; i < g_fe.controller_count; i++)
        if (g_fe.controllers[i]) SDL_GameControllerClose(g_fe.controllers[i]);
    for (SDL_GameController *&c : g_fe.controllers) c = nullptr;
    g_fe.controller_count = 0;
}

int fe_open_controllers() {
    fe_close_controllers();
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n && g_fe.controller_count < 8; i++) {
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController *c = SDL_GameControllerOpen(i);
        if (!c) continue;
        g_fe.controllers[g_fe.controller_count++] = c;
        const char *name = SDL_GameControllerName(c);
        fe_log("controller %d: %s", g_fe.controller_count, name ? name : "");
    }
    return n;
}

static void file_dropped(char *path) {
    g_fe.rom_config_target = g_fe.variant;
    // The menu must be open, or a confirmation or error raised for the drop is never seen.
    if (!g_fe.menu_open) {
        fe_open_menu(13);
    } else {
        if (g_fe.page_depth < fe_page_stack_max) g_fe.pages[g_fe.page_depth++] = 13;
        g_fe.page_opened_at = fe_now();
        g_fe.highlight_y = -1;
    }
    fe_rom_chosen(path);
    SDL_free(path);
}

// Return pressed with either Alt held: the full-screen switch, whatever else
// Return would do (accept a menu item, answer a dialog, be captured).
static bool alt_return(const SDL_Event *e) {
    return e->type == SDL_KEYDOWN && e->key.keysym.scancode == SDL_SCANCODE_RETURN &&
           (e->key.keysym.mod & (KMOD_LALT | KMOD_RALT));
}

static void quit_event() {
    fe_cancel_capture();
    if (g_fe.running) {
        // Asked again while the page says the autosave failed: the player leaves without it.
        bool again = g_fe.menu_open && fe_autosave_failure_shown();
        if (!fe_end_game(again ? 0 : g_fe.settings.autosave_exit)) return; // the game goes on; the page tells why
    }
    if (fe_settings_kept_at_quit(fe_quit_by_close)) g_fe.quit_requested = 1;
}

// The last key other than a modifier that went down.
static int g_last_key_down;

// Whether a key-down is a new press. X takes a key's release for auto-repeat
// when the key goes down again within a moment, even with other keys between
// (a burst typed ahead): that release never comes and the new press comes
// marked as a repeat. A key repeats only while it is the last one pressed, so
// a "repeat" after another key went down is a press of its own.
static bool new_press(const SDL_KeyboardEvent &k) {
    const int sc = k.keysym.scancode;
    const bool modifier = sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI;
    const bool pressed = !k.repeat || (!modifier && sc != g_last_key_down);
    if (!modifier) g_last_key_down = sc;
    return pressed;
}

void fe_handle_event(const SDL_Event *given) {
    SDL_Event taken = *given;
    if (taken.type == SDL_KEYDOWN && new_press(taken.key)) taken.key.repeat = 0;
    const SDL_Event *e = &taken;
    if (alt_return(e)) {
        // Nor is it a key of the game while it is held (Return is P1 Start), and
        // a modifier waiting to be captured was part of a chord.
        g_fe.capture_modifier = 0;
        if (g_fe.running) g_fe.hold_inputs = 1;
        // One press, one switch: the key's repeats while it is held are swallowed.
        if (!e->key.repeat) fe_toggle_fullscreen();
        return;
    }
    switch (e->type) {
    case SDL_QUIT: quit_event(); break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        fe_open_controllers();
        fe_release_inputs();
        fe_toast(e->type == SDL_CONTROLLERDEVICEADDED ? "Controller connected" : "Controller disconnected");
        break;
    case SDL_WINDOWEVENT:
        switch (e->window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            fe_release_inputs();
            g_fe.capture_modifier = 0; // its key-up comes from the focus change, not the player
            if (g_fe.running && !g_fe.menu_open && g_fe.settings.pause_on_focus_loss) fe_open_menu(1);
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (fe_now() < g_fe.window_fit_until) fe_keep_window_inside();
            fe_settle_pointer();
            fe_window_changed();
            break;
        case SDL_WINDOWEVENT_EXPOSED: // also when a window over it went, uncovering it under the pointer
            fe_look_at_pointer();
            fe_window_changed();
            break;
        case SDL_WINDOWEVENT_ENTER: fe_pointer_entered(); break;
        default: break;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: g_fe.layer_valid[0] = g_fe.layer_valid[1] = 0; break;
    case SDL_DROPFILE:
        if (e->drop.file) file_dropped(e->drop.file);
        break;
    default:
        if (!g_fe.menu_open) {
            if (e->type == SDL_KEYDOWN || e->type == SDL_CONTROLLERBUTTONDOWN) fe_hotkey_event(e);
        } else if (g_fe.page_depth > 0 && g_fe.pages[g_fe.page_depth - 1] == 16) {
            fe_capture_event(e);
        } else {
            fe_menu_event(e);
        }
        break;
    }
}

// Streams of small changes that a still screen does not show by themselves:
// a stick that moves far enough sets a menu input, a captured axis changes
// the page stack, and the pass sees either.
static bool shown_by_its_effects(Uint32 type) {
    return type == SDL_CONTROLLERAXISMOTION || type == SDL_JOYAXISMOTION || type == SDL_JOYBALLMOTION ||
           type == SDL_CONTROLLERSENSORUPDATE || type == SDL_SENSORUPDATE || type == SDL_CONTROLLERTOUCHPADMOTION;
}

void fe_quit_on_signal(int signal) {
    if (g_fe.quit_signal) return;
    g_fe.quit_signal = signal;
    fe_log("%s: the program ends; each exit write is tried once", plat::signal_name(signal));
    fe_cancel_capture();
    if (g_fe.running) fe_end_game(g_fe.settings.autosave_exit);
    g_fe.quit_requested = 1;
}

// The last pass left events of SDL's poll cycle in its queue.
static bool g_cycle_left;

int fe_handle_events() {
    SDL_Event e;
    int n = 0;
    // One menu input a pass: the pages act on the pass's inputs as they are
    // drawn, so presses taken together would act as one. The events after it
    // wait in SDL's queue, in their order, for the next passes. A poll ends
    // at the end of the cycle it began in (what SDL had when it last looked
    // for events): after a cycle left unfinished, a new one follows at once.
    for (int cycles = g_cycle_left ? 2 : 1; cycles > 0 && !fe_menu_inputs_set(); cycles--)
        while (!fe_menu_inputs_set() && SDL_PollEvent(&e)) {
            fe_handle_event(&e);
            if (!shown_by_its_effects(e.type)) n++;
        }
    g_cycle_left = fe_menu_inputs_set();
    if (int signal = plat::take_quit_signal()) {
        fe_quit_on_signal(signal);
        n++;
    }
    return n;
}
