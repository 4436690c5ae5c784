// Input bindings: testing them against keyboard and controllers, the menu
// shortcut, hotkeys, binding names, the key capture and the controls pages.
#include <cstdio>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

namespace {

// Turns keyboard and controller input into game inputs, hotkey actions and new bindings, all held
// in g_fe. Two paths use the same fe_binding records: fe_binding_pressed polls whether a binding
// is held, while fe_hotkey_event acts once on a press event. A binding row starts a capture by
// storing an index and a field in g_fe, and later events go through fe_capture_event, which looks
// the binding up again, writes it and closes the capture page. Edits stay in memory until Back on
// a binding page saves them. The table below is indexed by controller button number, 0 to 20.
const char *const button_names[21] = {"A",       "B",    "X",       "Y",       "Back",    "Guide",   "Start",
                                      "L3",      "R3",   "LB",      "RB",      "D-Up",    "D-Down",  "D-Left",
                                      "D-Right", "Misc", "Paddle1", "Paddle2", "Paddle3", "Paddle4", "Touchpad"};

// Only the first count entries of buttons are used; a one-button row fills the second with
// SDL_CONTROLLER_BUTTON_INVALID, which must not be queried.
struct combo_row {
    const char *name;
    SDL_GameControllerButton buttons[2];
    int count;
};
// The setting menu_combo is an index into this table, so changing the order of the rows changes
// what a stored setting means.
const combo_row combos[4] = {
    {"Back + Start", {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START}, 2},
    {"Guide", {SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_INVALID}, 1},
    {"Right stick click", {SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_INVALID}, 1},
    {"L3 + R3", {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK}, 2},
};

// The dead zone is a percentage of the full axis range: 20 gives 20 * 32767 / 100 = 6553.
int threshold() { return g_fe.settings.deadzone * 32767 / 100; }

// Codes below 100 are button numbers, the rest 100 + 2 * axis + direction. As 100 is even, the
// lowest bit of the code is the direction itself: 103 is axis 1 on its positive side, 102 the same
// axis on its negative side. Callers must have turned away -1 (unbound) before.
bool code_on(SDL_GameController *c, int code) {
    if (code < 100) return SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(code)) != 0;
    int axis = (code - 100) / 2;
    int v = SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(axis));
    return (code & 1) ? v > threshold() : v < -threshold();
}

// Lets the left stick stand in for the D-pad, so a binding to a D-pad button also answers to the
// stick. SDL's Y axis grows downwards, hence up is the negative side. Any other code, axis codes
// included, gives false.
bool dpad_by_stick(SDL_GameController *c, int code) {
    int t = threshold();
    int vy = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    int vx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    switch (code) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return vy < -t;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return vy > t;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return vx < -t;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return vx > t;
    default: return false;
    }
}

// Takes a player from 1 to 4; the caller checks that, as the number indexes the array directly. A
// negative setting means automatic, which gives player 3 controller index 2. The result may name a
// controller that is not connected, so it has to be checked against controller_count.
int player_assignment(int player) {
    const int *a[4] = {&g_fe.settings.p1_controller, &g_fe.settings.p2_controller, &g_fe.settings.p3_controller,
                       &g_fe.settings.p4_controller};
    int v = *a[player - 1];
    return v < 0 ? player - 1 : v;
}

// Finds the binding anew from the stored index at each event instead of keeping a pointer. Null
// means that the index fits no row, and fe_capture_event then closes the page.
fe_binding *capture_target() {
    if (g_fe.capture_hotkey) {
        if (g_fe.capture_index < 0 || g_fe.capture_index >= fe_hotkey_count) return nullptr;
        return &g_fe.hotkeys[g_fe.capture_index];
    }
    // Both limits are needed: the adapter may list more inputs than the bindings array has room
    // for.
    if (g_fe.capture_index < 0 || g_fe.capture_index >= static_cast<int>(g_fe.adapter->input_count) ||
        g_fe.capture_index >= fe_max_inputs)
        return nullptr;
    return &g_fe.bindings[g_fe.capture_index];
}

void key_name(int code, char *text, size_t cap) {
    if (code < 0) {
        fe_copy(text, cap, "-");
        return;
    }
    const char *n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    fe_copy(text, cap, n && *n ? n : "?");
}

// Runs the action once for each call, so it belongs to press events and not to polling. Rewind has
// no case here and falls to the default.
void hotkey_action(int index) {
    fe_settings &s = g_fe.settings;
    bool states = g_fe.features[fe_feat_save_states] != 0;
    switch (index) {
    case fe_hk_menu: fe_open_menu(fe_pg_pause); break;
    case fe_hk_quick_save:
        if (states) fe_save_slot(g_fe.slot);
        break;
    case fe_hk_quick_load:
        if (states) fe_load_slot(g_fe.slot);
        break;
    case fe_hk_slot_prev:
        // Slots 1 to 10 are shifted to 0 to 9 for the wrap and back again, so that slot 0, the
        // autosave, stays out of the cycle. Stepping back from slot 1 passes -1 to the wrap and
        // lands on slot 10.
        g_fe.slot = fe_wrap(g_fe.slot - 1 - 1, 10) + 1;
        fe_toast("Slot %d", g_fe.slot);
        break;
    case fe_hk_slot_next:
        g_fe.slot = fe_wrap(g_fe.slot + 1 - 1, 10) + 1;
        fe_toast("Slot %d", g_fe.slot);
        break;
    case fe_hk_screenshot: fe_screenshot(); break;
    case fe_hk_fullscreen:
        fe_toggle_fullscreen();
        fe_settings_save();
        break;
    case fe_hk_pause:
        g_fe.paused = !g_fe.paused;
        fe_release_inputs();
        // Empties the sound still queued and marks the queue as unprimed, so the next push fills
        // it to the target latency again and the gap is not counted as an underrun.
        fe_audio_flush();
        break;
    case fe_hk_toggle_fps: s.gadgets[0].enabled = !s.gadgets[0].enabled; break;
    case fe_hk_reset:
        // Nothing restarts here: the pause menu opens first and the question is put over it, so
        // the game goes on or restarts by the player's answer.
        fe_open_menu(fe_pg_pause);
        fe_confirm(3, 0, "Restart the game? Unsaved progress will be lost.");
        break;
    default: break;
    }
}

} // namespace

// Tells whether the binding is held now. Player 0 accepts every connected controller, but without
// the stick standing in for the D-pad; players 1 to 4 read just the controller assigned to them.
// With keys null only the controller part is tested.
bool fe_binding_pressed(const fe_binding *b, int player, const uint8_t *keys) {
    if (keys) {
        // The range check skips an unbound key (-1) and keeps any other stored number from reading
        // outside the 512 key states.
        if (b->key >= 0 && b->key < 512 && keys[b->key]) return true;
        if (b->alt_key >= 0 && b->alt_key < 512 && keys[b->alt_key]) return true;
    }
    if (b->button < 0) return false;
    if (player == 0) {
        for (int i = 0; i < g_fe.controller_count; ++i)
            if (g_fe.controllers[i] && code_on(g_fe.controllers[i], b->button)) return true;
        return false;
    }
    if (player < 1 || player > 4) return false;
    int idx = player_assignment(player);
    // Covers a player whose chosen controller is not plugged in: the keyboard still works for that
    // player, and the controller part reads as released.
    if (idx < 0 || idx >= g_fe.controller_count || !g_fe.controllers[idx]) return false;
    SDL_GameController *c = g_fe.controllers[idx];
    return code_on(c, b->button) || dpad_by_stick(c, b->button);
}

// Reports a held state, not a press, so it stays true for as long as the buttons are down. A
// setting outside 0 to 3 gives false.
bool fe_menu_combo_pressed() {
    int m = g_fe.settings.menu_combo;
    if (m < 0 || m > 3) return false;
    const combo_row &row = combos[m];
    for (int i = 0; i < g_fe.controller_count; ++i) {
        SDL_GameController *c = g_fe.controllers[i];
        if (!c) continue;
        // Starts afresh for each controller, so the buttons must all be held on the same one: Back
        // on one and Start on another do not count.
        bool all = true;
        for (int k = 0; k < row.count; ++k) all = all && SDL_GameControllerGetButton(c, row.buttons[k]);
        if (all) return true;
    }
    return false;
}

// Writes up to 48 bytes, terminator included, so text must point to at least that much room.
void fe_binding_name(int code, char *text) {
    // SDL's axis names ("righttrigger") are its mapping keys; people read these.
    static const char *const axis_names[6] = {"Left stick X",  "Left stick Y", "Right stick X",
                                              "Right stick Y", "LT",           "RT"};
    if (code < 0)
        fe_copy(text, 48, "-");
    else if (code <= 20)
        fe_copy(text, 48, button_names[code]);
    else if (code < 100)
        std::snprintf(text, 48, "Button %d", code);
    else if ((code - 100) / 2 < 6) {
        // Code 103 gives axis 1 and an odd code, so "Left stick Y+"; 109 gives axis 4, a trigger,
        // and reads just "LT".
        int axis = (code - 100) / 2;
        // A trigger only ever moves one way.
        bool trigger = axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT;
        std::snprintf(text, 48, "%s%s", axis_names[axis], (code & 1) ? (trigger ? "" : "+") : "-");
    } else {
        std::snprintf(text, 48, "Axis %d%s", (code - 100) / 2, (code & 1) ? "+" : "-");
    }
}

void fe_binding_row(const fe_binding &b, char *text, size_t cap) {
    char k[64], a[64], c[48];
    key_name(b.key, k, sizeof k);
    key_name(b.alt_key, a, sizeof a);
    fe_binding_name(b.button, c);
    std::snprintf(text, cap, "%s / %s   |   %s", k, a, c);
}

// Acts on the first hotkey that matches and stops, so when two share a key the one with the lower
// index wins. Key repeats are ignored, otherwise a held key would toggle pause or full screen
// again and again.
void fe_hotkey_event(const SDL_Event *e) {
    if (e->type == SDL_KEYDOWN && e->key.repeat == 0) {
        int sc = e->key.keysym.scancode;
        // Tested before the table, so Esc opens the menu whatever the hotkeys are bound to.
        if (sc == SDL_SCANCODE_ESCAPE) {
            hotkey_action(fe_hk_menu);
            return;
        }
        for (int i = 0; i < fe_hotkey_count; ++i)
            if (i != fe_hk_rewind && (g_fe.hotkeys[i].key == sc || g_fe.hotkeys[i].alt_key == sc)) {
                hotkey_action(i);
                return;
            }
    } else if (e->type == SDL_CONTROLLERBUTTONDOWN) {
        int b = e->cbutton.button;
        // Axis codes begin at 100, so b < 100 keeps a raw button number from being matched with a
        // binding that means an axis.
        for (int i = 0; i < fe_hotkey_count; ++i)
            if (i != fe_hk_rewind && g_fe.hotkeys[i].button == b && b < 100) {
                hotkey_action(i);
                return;
            }
    }
}

// ---- Key capture -------------------------------------------------------------

void fe_start_capture(int index, int field, int hotkey) {
    // The index is not checked here; capture_target does that when an event arrives. Both key
    // markers are cleared below so that a modifier left armed by an earlier capture cannot be
    // stored by its key-up in this one.
    g_fe.capture_index = index;
    g_fe.capture_field = field;
    g_fe.capture_hotkey = hotkey;
    g_fe.capture_started = fe_now();
    g_fe.capture_modifier = 0;
    g_fe.capture_repressed = 0;
    fe_push_page(fe_pg_capture);
}

void fe_cancel_capture() {
    g_fe.capture_modifier = 0;
    g_fe.capture_repressed = 0;
    // The page is popped only when the capture is on top, so a call while no capture runs leaves
    // the open page alone.
    if (g_fe.menu_open && fe_top_page() == fe_pg_capture) fe_pop_page();
}

namespace {

// Caps Lock and Num Lock are left out on purpose: with either of them on, every key press would
// otherwise count as a chord.
constexpr Uint16 chord_modifiers = KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI;

// The modifier state a modifier key sets; 0 for every other key.
Uint16 modifier_of(int scancode) {
    switch (scancode) {
    case SDL_SCANCODE_LCTRL: return KMOD_LCTRL;
    case SDL_SCANCODE_RCTRL: return KMOD_RCTRL;
    case SDL_SCANCODE_LSHIFT: return KMOD_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return KMOD_RSHIFT;
    case SDL_SCANCODE_LALT: return KMOD_LALT;
    case SDL_SCANCODE_RALT: return KMOD_RALT;
    case SDL_SCANCODE_LGUI: return KMOD_LGUI;
    case SDL_SCANCODE_RGUI: return KMOD_RGUI;
    default: return 0;
    }
}

// A quit, a close or a change of focus already queued: the key-up before it
// ends a chord the window manager took (Alt+F4, Alt+Tab), whose other key
// never reached the window; it is no choice of the player.
bool window_being_left() {
    // Both looks use SDL_PEEKEVENT, which leaves the events in the queue for the normal event
    // handling.
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return true;
    SDL_Event queued[64];
    int n = SDL_PeepEvents(queued, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i) {
        Uint8 what = queued[i].window.event;
        if (what == SDL_WINDOWEVENT_FOCUS_LOST || what == SDL_WINDOWEVENT_TAKE_FOCUS || what == SDL_WINDOWEVENT_CLOSE)
            return true;
    }
    return false;
}

// The key's press is already queued behind its release: the window system
// brings its key state up to date (as when the window grows under the
// pointer), and the key stays held as it was.
bool pressed_again_at_once(int scancode) {
    SDL_Event next;
    // The range holds just key-down and key-up, so this sees the oldest queued keyboard event. If
    // that is a release, another key or a repeat, the release in hand is taken as a real one.
    return SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP) == 1 && next.type == SDL_KEYDOWN &&
           next.key.keysym.scancode == scancode && next.key.repeat == 0;
}

// Serves the two keyboard fields only; fe_capture_event returns before it when a controller button
// is awaited.
void store_key(fe_binding *b, int scancode) {
    (g_fe.capture_field == 0 ? b->key : b->alt_key) = scancode;
    fe_pop_page();
}

} // namespace

// Takes one event of a running capture. An ordinary key is stored on its press, but a modifier is
// only armed on its press and stored on its release, since until then it may turn out to be the
// start of a chord.
void fe_capture_event(const SDL_Event *e) {
    fe_binding *b = capture_target();
    if (!b) {
        fe_pop_page();
        return;
    }
    // For the menu hotkey Esc does not cancel but goes on to the checks below like other keys.
    bool menu_key = g_fe.capture_hotkey && g_fe.capture_index == fe_hk_menu;
    int field = g_fe.capture_field;
    // Must come before the other branches: the key-up branch would otherwise store an armed
    // modifier that is in fact still held.
    if (e->type == SDL_KEYUP && pressed_again_at_once(e->key.keysym.scancode)) {
        // Neither a release nor a press: a modifier stays armed, or spent by a chord.
        g_fe.capture_repressed = e->key.keysym.scancode;
        return;
    }
    if (e->type == SDL_KEYDOWN && e->key.repeat == 0) {
        int sc = e->key.keysym.scancode;
        bool again = sc == g_fe.capture_repressed;
        // Cleared before the test, so at most one press is passed over. The return that follows
        // leaves capture_modifier as it was.
        g_fe.capture_repressed = 0;
        if (again) return;
        // SDL's modifier state already includes the key being pressed, so its own bit is taken
        // out: left Ctrl alone leaves 0, while left Shift with left Ctrl held leaves KMOD_LCTRL
        // and is a chord.
        Uint16 own = modifier_of(sc);
        // Pressed with a modifier held (Alt+F4, Alt+Tab): a chord, not a binding.
        bool chord = (e->key.keysym.mod & chord_modifiers & ~own) != 0;
        // Any new press disarms the waiting modifier. After left Ctrl and then F4, the release of
        // Ctrl therefore stores nothing.
        g_fe.capture_modifier = 0;
        if (sc == SDL_SCANCODE_ESCAPE && !menu_key) {
            fe_pop_page();
            return;
        }
        if (field == 2 || chord) return;
        if (own)
            g_fe.capture_modifier = sc; // stored on its key-up if nothing else goes down first
        else
            store_key(b, sc);
    } else if (e->type == SDL_KEYUP && g_fe.capture_modifier && e->key.keysym.scancode == g_fe.capture_modifier) {
        g_fe.capture_modifier = 0;
        if (!window_being_left()) store_key(b, e->key.keysym.scancode);
    } else if (e->type == SDL_CONTROLLERBUTTONDOWN && field == 2) {
        b->button = e->cbutton.button;
        fe_pop_page();
    } else if (e->type == SDL_CONTROLLERAXISMOTION && field == 2) {
        int v = e->caxis.value;
        // A fixed limit of about 73 % of the range, independent of the dead zone, so that a slight
        // touch or a drifting stick is not taken as the choice.
        if (v > 24000 || v < -24000) {
            // The same encoding that code_on reads: axis 1 at -30000 gives 100 + 2 + 0 = 102.
            b->button = 100 + 2 * e->caxis.axis + (v > 0 ? 1 : 0);
            fe_pop_page();
        }
    }
}

// The width and height are twice the offsets from the centre, and fe_draw_capture places its text
// around the same centre, so the two have to change together.
SDL_Rect fe_capture_panel() {
    int cx = g_fe.output_w / 2, cy = g_fe.output_h / 2;
    return fe_panel_in_window({cx - fe_u(360), cy - fe_u(110), fe_u(720), fe_u(220)});
}

void fe_draw_capture_panel() {
    SDL_Rect r = fe_capture_panel();
    fe_fill_rounded_rect(g_fe.renderer, r.x, r.y, r.w, r.h, fe_u(14), fe_rgba(24, 27, 38, 250));
}

namespace {
double capture_elapsed() {
    // Without a clock frequency the elapsed time is 0, which avoids a division by zero and means
    // that the capture does not expire.
    return g_fe.perf_freq ? static_cast<double>(fe_now() - g_fe.capture_started) / static_cast<double>(g_fe.perf_freq)
                          : 0.0;
}
} // namespace

// Only reports that the time is up and closes nothing. The limit has to agree with the 5.0 that
// fe_draw_capture counts down from.
bool fe_capture_expired() { return capture_elapsed() >= 5.0; }

void fe_draw_capture() {
    SDL_Renderer *rd = g_fe.renderer;
    int cx = g_fe.output_w / 2, cy = g_fe.output_h / 2;
    double elapsed = capture_elapsed();
    fe_draw_text(rd, g_fe.capture_field == 2 ? "Press a controller button or move a stick for" : "Press a key for", cx,
                 cy - fe_u(70), fe_text_u(24), fe_rgba(200, 204, 214), 1);
    // Stays empty when the index fits no row, so a bad index draws no label instead of reading
    // past the tables.
    const char *target = "";
    if (g_fe.capture_hotkey && g_fe.capture_index >= 0 && g_fe.capture_index < fe_hotkey_count)
        target = fe_hotkey_defs[g_fe.capture_index].label;
    else if (!g_fe.capture_hotkey && g_fe.capture_index >= 0 &&
             g_fe.capture_index < static_cast<int>(g_fe.adapter->input_count))
        target = g_fe.adapter->inputs[g_fe.capture_index].label;
    fe_draw_text(rd, target, cx, cy - fe_u(30), fe_u(36), fe_accent_colour(), 1);
    double left = 5.0 - elapsed;
    char wait[64];
    // The time is rounded to whole seconds, so 4.6 s left shows as 5, and it is held at 0 when a
    // frame is drawn after the limit.
    std::snprintf(wait, sizeof wait, "Waiting %.0f s  -  Esc cancels", left < 0 ? 0.0 : left);
    fe_draw_text(rd, wait, cx, cy + fe_u(40), fe_text_u(20), fe_rgba(140, 146, 160), 1);
}

// ---- Pages -------------------------------------------------------------------

void fe_binding_row_input(fe_binding &b, int index, int hotkey, bool activated, int delta) {
    // Enter captures the key, right the alternate key, nav action 1 the controller button. Nav
    // action 2 unbinds all three at once without opening the capture page. A step to the left
    // alone changes nothing.
    if (activated)
        fe_start_capture(index, 0, hotkey);
    else if (delta > 0)
        fe_start_capture(index, 1, hotkey);
    else if (g_fe.nav_action == 1)
        fe_start_capture(index, 2, hotkey);
    else if (g_fe.nav_action == 2)
        b.key = b.alt_key = b.button = -1;
}

namespace {

// Back on a binding page: keep the edits in settings.ini and leave.
void save_and_pop_on_back() {
    if (!g_fe.nav_back) return;
    fe_settings_save();
    fe_pop_or_leave();
}

} // namespace

void fe_page_controls() {
    fe_settings &s = g_fe.settings;
    fe_page_header("Controls", "Enter: keyboard   Right: alternate key   Y/Tab: controller   Del: clear");
    int d = 0;
    // Brings a stored value outside 0 to 3 into the table's range before it is used as an index.
    // The setting itself changes only when the player steps it.
    int combo = fe_wrap(s.menu_combo, 4);
    if (fe_menu_item("Quick Menu (controller)", combos[combo].name, &d,
                     "Controller shortcut that opens the in-game menu. Esc always works."))
        s.menu_combo = fe_step_wrap(combo, 1, 4);
    else if (d)
        s.menu_combo = fe_step_wrap(combo, d, 4);
    if (fe_menu_item("Hotkeys", nullptr, nullptr, "Quick save/load, slots, screenshot, rewind, pause."))
        fe_push_page(fe_pg_hotkeys);
    if (fe_menu_item("Player Controllers", nullptr, nullptr,
                     "Which connected controller drives Player 1 and Player 2."))
        fe_push_page(fe_pg_players);
    char value[300];
    std::snprintf(value, sizeof value, "%d%%", s.deadzone);
    if (fe_menu_item("Stick Dead Zone", value, &d, "Analog sticks act as the D-pad beyond this deflection."))
        s.deadzone = fe_step_clamp(s.deadzone, 5, 5, 90);
    else if (d)
        s.deadzone = fe_step_clamp(s.deadzone, 5 * d, 5, 90);
    int n = static_cast<int>(g_fe.adapter->input_count);
    // Rows beyond the bindings array would have nothing to edit, so they are not shown.
    if (n > fe_max_inputs) n = fe_max_inputs;
    for (int i = 0; i < n; ++i) {
        fe_binding_row(g_fe.bindings[i], value, sizeof value);
        bool act = fe_menu_item(
            g_fe.adapter->inputs[i].label, value, &d,
            "Enter: set key.  Right: set alternate key.  Y or Tab: set controller button.  Delete/X: clear.");
        // nav_action belongs to the whole page, not to a row; without the focus test one press of
        // Del would clear every binding.
        if (act || d || (g_fe.nav_action && fe_menu_item_focused()))
            fe_binding_row_input(g_fe.bindings[i], i, 0, act, d);
    }
    if (fe_menu_item("Restore Default Controls", nullptr, nullptr, nullptr))
        fe_confirm(8, 0, "Restore all default keyboard and controller mappings?");
    fe_menu_footer();
    save_and_pop_on_back();
}

void fe_page_players() {
    fe_page_header("Player Controllers", nullptr);
    int players = static_cast<int>(g_fe.adapter->players);
    // A count below 1 shows two players, and more than 4 are cut to the four assignments that
    // exist.
    players = players < 1 ? 2 : players > 4 ? 4 : players;
    int *assign[4] = {&g_fe.settings.p1_controller, &g_fe.settings.p2_controller, &g_fe.settings.p3_controller,
                      &g_fe.settings.p4_controller};
    char label[64], value[300];
    for (int p = 0; p < players; ++p) {
        int v = *assign[p];
        // A controller that is not connected keeps its number and is shown as such, so the
        // assignment holds when it is plugged in later. The count is tested before the array is
        // read.
        if (v < 0)
            fe_copy(value, sizeof value, "Automatic");
        else if (v < g_fe.controller_count && g_fe.controllers[v])
            std::snprintf(value, sizeof value, "%d: %s", v + 1,
                          SDL_GameControllerName(g_fe.controllers[v]) ? SDL_GameControllerName(g_fe.controllers[v])
                                                                      : "Controller");
        else
            std::snprintf(value, sizeof value, "Controller %d (not connected)", v + 1);
        std::snprintf(label, sizeof label, "Player %d", p + 1);
        int d = 0;
        if (fe_menu_item(label, value, &d, "Coin, service and test accept every controller."))
            *assign[p] = fe_step_clamp(v, 1, -1, 7);
        else if (d)
            *assign[p] = fe_step_clamp(v, d, -1, 7);
    }
    if (g_fe.controller_count == 0)
        fe_menu_item_enabled("No controllers connected", nullptr, false, nullptr,
                             "Plug one in at any time; it is detected automatically.");
    // These rows are disabled and only inform: their numbers match those shown in the assignments
    // above, counted from 1.
    for (int i = 0; i < g_fe.controller_count; ++i) {
        std::snprintf(label, sizeof label, "Connected %d", i + 1);
        const char *name = g_fe.controllers[i] ? SDL_GameControllerName(g_fe.controllers[i]) : nullptr;
        fe_menu_item_enabled(label, name ? name : "", false, nullptr, nullptr);
    }
    fe_menu_footer();
    save_and_pop_on_back();
}

void fe_page_hotkeys() {
    fe_page_header("Hotkeys", "Enter: key   Right: alternate key   Y/Tab: controller   Del: clear");
    char value[300];
    for (int i = 0; i < fe_hotkey_count; ++i) {
        fe_binding_row(g_fe.hotkeys[i], value, sizeof value);
        int d = 0;
        bool act = fe_menu_item(fe_hotkey_defs[i].label, value, &d,
                                i == 0 ? "Esc is always available as a fallback for the menu." : nullptr);
        // The 1 marks the index as a hotkey, so that capture_target looks in g_fe.hotkeys and not
        // among the game's inputs.
        if (act || d || (g_fe.nav_action && fe_menu_item_focused()))
            fe_binding_row_input(g_fe.hotkeys[i], i, 1, act, d);
    }
    fe_menu_footer();
    save_and_pop_on_back();
}
