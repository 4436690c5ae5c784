// Suite entry, command line, start-up in its fixed order, shutdown, toasts and the error page.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_ui.h"
#include "platform/files.h"
#include "platform/signals.h"

fe_app g_fe;

static char g_exe_dir[fe_path_max];

const char *fe_exe_dir() { return g_exe_dir; }

void fe_toast(const char *fmt, ...) {
    // The log gets the whole text; a path too long for the toast keeps its start and file name.
    char text[fe_path_max + 256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fe_log("%s", text);
    fe_fit_message(text, sizeof text, sizeof g_fe.toast_text);
    if (g_fe.toasts_wait && fe_toast_showing()) {
        // Every notice of the start-up is kept; without memory the log has it.
        if (g_fe.toast_queued == g_fe.toast_queue_capacity) {
            int capacity = g_fe.toast_queue_capacity ? 2 * g_fe.toast_queue_capacity : 8;
            void *grown = std::realloc(g_fe.toast_queue, size_t(capacity) * sizeof g_fe.toast_queue[0]);
            if (!grown) return;
            g_fe.toast_queue = static_cast<char(*)[160]>(grown);
            g_fe.toast_queue_capacity = capacity;
        }
        fe_copy(g_fe.toast_queue[g_fe.toast_queued++], sizeof g_fe.toast_queue[0], text);
        return;
    }
    fe_copy(g_fe.toast_text, sizeof g_fe.toast_text, text);
    g_fe.toast_until = 0;
}

bool fe_toast_showing() { return g_fe.toast_text[0] && (!g_fe.toast_until || fe_now() < g_fe.toast_until); }

void fe_toast_on_screen() {
    // Its seconds run from here: a toast made before the window could show
    // it (a slow start-up) is still seen for all of them.
    if (g_fe.toast_text[0] && !g_fe.toast_until) g_fe.toast_until = fe_now() + 2 * SDL_GetPerformanceFrequency();
}

int fe_toast_next() {
    if (!g_fe.toast_queued || fe_toast_showing()) return 0;
    fe_copy(g_fe.toast_text, sizeof g_fe.toast_text, g_fe.toast_queue[0]);
    g_fe.toast_until = 0;
    g_fe.toast_queued--;
    std::memmove(g_fe.toast_queue[0], g_fe.toast_queue[1], size_t(g_fe.toast_queued) * sizeof g_fe.toast_queue[0]);
    return 1;
}

void fe_report_error(const char *title, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_fe.error_message, sizeof g_fe.error_message, fmt, ap);
    va_end(ap);
    fe_copy(g_fe.error_title, sizeof g_fe.error_title, title);
    fe_log("%s: %s", g_fe.error_title, g_fe.error_message);
    if (g_fe.menu_open) {
        if (g_fe.page_depth < fe_page_stack_max) g_fe.pages[g_fe.page_depth++] = 15;
        g_fe.page_opened_at = fe_now();
        g_fe.highlight_y = -1;
    } else {
        fe_open_menu(15);
    }
}

int fe_window_fit_scale(int scale) {
    // What a window manager's frame and the desktop's panels take around a window.
    constexpr int margin_w = 39, margin_h = 79;
    int display = g_fe.window ? SDL_GetWindowDisplayIndex(g_fe.window) : 0;
    SDL_DisplayMode desk;
    if (SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &desk) != 0) return scale;
    int w = 0, h = 0;
    fe_window_content_size(scale, &w, &h);
    while (scale > 1 && (w >= desk.w - margin_w || h >= desk.h - margin_h)) fe_window_content_size(--scale, &w, &h);
    return scale;
}

void fe_window_content_size(int scale, int *w, int *h) {
    const fe_adapter *a = g_fe.adapter;
    int ch = scale * int(a->height);
    int cw = int(double(scale) * a->height * a->aspect + 0.5);
    if (g_fe.settings.rotation & 1) {
        int t = cw;
        cw = ch;
        ch = t;
    }
    *w = cw;
    *h = ch;
}

int fe_display_room(int display, SDL_Rect *room) {
    if (SDL_GetDisplayUsableBounds(display, room) == 0 && room->w > 0 && room->h > 0) return 1;
    return SDL_GetDisplayBounds(display, room) == 0 && room->w > 0 && room->h > 0;
}

namespace {
// v within lo..hi; lo when the two cross.
int clamp_to(int v, int lo, int hi) { return v > hi ? (hi > lo ? hi : lo) : (v < lo ? lo : v); }

// The room of the window's display and the window's frame; false when the room is unknown.
bool window_room(SDL_Rect *room, fe_window_frame *frame) {
    int display = SDL_GetWindowDisplayIndex(g_fe.window);
    if (!fe_display_room(display < 0 ? 0 : display, room)) return false;
    if (SDL_GetWindowBordersSize(g_fe.window, &frame->top, &frame->left, &frame->bottom, &frame->right) != 0)
        *frame = {};
    return true;
}

// Gives the window the size w x h, cut to its room, and moves it inside.
void fit_window(int w, int h) {
    SDL_Rect room;
    fe_window_frame frame{};
    if (!window_room(&room, &frame)) {
        SDL_SetWindowSize(g_fe.window, w, h);
        return;
    }
    int x = 0, y = 0, cw = 0, ch = 0;
    SDL_GetWindowPosition(g_fe.window, &x, &y);
    fe_window_box box = fe_fit_window(room, frame, x, y, w, h);
    // On X, SDL places the window again whenever its least size is set, by
    // the frame it knows: just after full screen the manager has not yet
    // given the frame back, and the window would land a frame lower.
    int mw = 0, mh = 0;
    SDL_GetWindowMinimumSize(g_fe.window, &mw, &mh);
    if (mw != box.min_w || mh != box.min_h) SDL_SetWindowMinimumSize(g_fe.window, box.min_w, box.min_h);
    SDL_GetWindowSize(g_fe.window, &cw, &ch);
    if (cw != box.w || ch != box.h) SDL_SetWindowSize(g_fe.window, box.w, box.h);
    SDL_GetWindowSize(g_fe.window, &cw, &ch); // the size the window took
    box = fe_fit_window(room, frame, x, y, cw, ch);
    if (box.x != x || box.y != y) SDL_SetWindowPosition(g_fe.window, box.x, box.y);
}
} // namespace

fe_window_box fe_fit_window(const SDL_Rect &room, const fe_window_frame &frame, int x, int y, int w, int h) {
    int rw = room.w - frame.left - frame.right, rh = room.h - frame.top - frame.bottom;
    fe_window_box box;
    box.min_w = rw < 320 ? (rw > 1 ? rw : 1) : 320;
    box.min_h = rh < 240 ? (rh > 1 ? rh : 1) : 240;
    box.w = clamp_to(w, box.min_w, rw);
    box.h = clamp_to(h, box.min_h, rh);
    // A window larger than the room keeps its frame's top-left corner (the title bar) in it.
    box.x = clamp_to(x, room.x + frame.left, room.x + room.w - frame.right - box.w);
    box.y = clamp_to(y, room.y + frame.top, room.y + room.h - frame.bottom - box.h);
    return box;
}

void fe_place_window(int w, int h) {
    if (!g_fe.window) return;
    fit_window(w, h);
    // The frame may come later (a window leaving full screen gets it back from
    // the window manager): the window events of the next moments fit it again.
    g_fe.window_fit_until = fe_now() + 2 * SDL_GetPerformanceFrequency();
}

void fe_keep_window_inside() {
    if (!g_fe.window || g_fe.filled_by_hand) return;
    const Uint32 placed_by_others = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED;
    if (SDL_GetWindowFlags(g_fe.window) & placed_by_others) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(g_fe.window, &w, &h);
    fit_window(w, h);
}

namespace {
// How long a window manager may take to make the window full screen before
// the window covers its display by itself.
constexpr double fullscreen_grace_s = 1.0;

// The window covers its display without a frame, as full screen does where
// no window manager does it.
void fill_display_by_hand() {
    SDL_Window *w = g_fe.window;
    int display = SDL_GetWindowDisplayIndex(w);
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) return;
    if (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) SDL_SetWindowFullscreen(w, 0);
    if (!g_fe.filled_by_hand) SDL_GetWindowPosition(w, &g_fe.windowed_x, &g_fe.windowed_y);
    g_fe.filled_by_hand = 1;
    SDL_SetWindowBordered(w, SDL_FALSE);
    SDL_SetWindowPosition(w, bounds.x, bounds.y);
    SDL_SetWindowSize(w, bounds.w, bounds.h);
    SDL_RaiseWindow(w);
}
} // namespace

void fe_enter_fullscreen() {
    if (!g_fe.window) return;
    if (!fe_window_system_fullscreens(g_fe.window)) {
        fill_display_by_hand();
        return;
    }
    if (g_fe.filled_by_hand) fe_leave_fullscreen();
    SDL_SetWindowFullscreen(g_fe.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (!(SDL_GetWindowFlags(g_fe.window) & SDL_WINDOW_SHOWN)) fe_window_system_fullscreen_when_shown(g_fe.window);
    // SDL takes the display's size for the window's at once; whether the
    // manager did make it so is seen later.
    g_fe.fullscreen_check_at = fe_now() + uint64_t(fullscreen_grace_s * double(SDL_GetPerformanceFrequency()));
}

void fe_leave_fullscreen() {
    if (!g_fe.window) return;
    g_fe.fullscreen_check_at = 0;
    if (!g_fe.filled_by_hand) {
        SDL_SetWindowFullscreen(g_fe.window, 0);
        return;
    }
    g_fe.filled_by_hand = 0;
    SDL_SetWindowBordered(g_fe.window, SDL_TRUE);
    SDL_SetWindowPosition(g_fe.window, g_fe.windowed_x, g_fe.windowed_y);
}

void fe_check_fullscreen() {
    if (!g_fe.fullscreen_check_at || fe_now() < g_fe.fullscreen_check_at) return;
    g_fe.fullscreen_check_at = 0;
    int rw = 0, rh = 0, w = 0, h = 0;
    if (!g_fe.window || !g_fe.settings.fullscreen || g_fe.filled_by_hand || !fe_window_real_size(g_fe.window, &rw, &rh))
        return;
    SDL_GetWindowSize(g_fe.window, &w, &h);
    if (rw == w && rh == h) return;
    // The picture would be laid out for a size the window does not have, and cut.
    fe_log("full screen: the window manager left the window at %dx%d, not %dx%d; it covers its display by itself", rw,
           rh, w, h);
    fe_window_changing();
    fill_display_by_hand();
}

void fe_window_title(char *out, size_t cap) {
    char t[200];
    fe_format(t, sizeof t, "%s - %s", g_fe.suite ? g_fe.suite->title : "", g_fe.adapter->title);
    fe_copy(out, cap, t);
}

void fe_pref_folder_name(const char *title, char *out, size_t cap) {
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < cap) out[n++] = c;
    };
    for (const char *p = title; *p && n <= 124; p++) {
        char c = *p;
        if (c == ':') {
            if (n > 0 && out[n - 1] == ' ') n--;
            put(' ');
            put('-');
        } else if (std::strchr("<>\"/\\|?*", c)) {
            put('_');
        } else {
            put(c);
        }
    }
    if (cap) out[n] = 0;
}

namespace {
struct options {
    const char *rom;
    int fullscreen = -1;
    int scale = 0;
    int window_w = 0, window_h = 0;
    bool portable = false;
    const char *profile = nullptr;
    const char *state = nullptr;
    bool no_menu = false;
    int rotation = -1;
    bool help = false;
    bool version_given = false;
    // What the command line gave that is ignored or changed, each with its
    // reason in argument order, said once the log is open: the first 16, then
    // how many more there were.
    char notes[16][300] = {};
    int note_count = 0;
    int notes_unsaid = 0;
    char fatal[300] = ""; // a value that stops the start
};

void note(options &o, const char *fmt, ...) FE_PRINTF(2, 3);
void note(options &o, const char *fmt, ...) {
    if (o.note_count == int(sizeof o.notes / sizeof o.notes[0])) {
        o.notes_unsaid++;
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(o.notes[o.note_count++], sizeof o.notes[0], fmt, ap);
    va_end(ap);
}

// The notes on standard error; once the log may be open, also there and on
// screen, each a start-up notice of its own.
void say_notes(const options &o, bool log) {
    auto say = [log](const char *text) {
        if (log)
            fe_toast("%s", text);
        else
            std::fprintf(stderr, "%s\n", text);
    };
    for (int i = 0; i < o.note_count; i++) say(o.notes[i]);
    char more[80];
    fe_format(more, sizeof more, "ignored: %d more arguments not listed", o.notes_unsaid);
    if (o.notes_unsaid) say(more);
}

enum number_result { number_ok, number_bad, number_out_of_range };

// A whole decimal number (an optional sign, then digits, nothing after them) within lo..hi.
number_result whole_number(const char *text, long lo, long hi, int *out) {
    const char *d = text + (*text == '+' || *text == '-');
    if (*d < '0' || *d > '9') return number_bad;
    char *stop = nullptr;
    errno = 0;
    long v = std::strtol(text, &stop, 10);
    if (*stop) return number_bad;
    if (errno == ERANGE || v < lo || v > hi) return number_out_of_range;
    *out = int(v);
    return number_ok;
}

bool bounded_int(const char *text, long lo, long hi, int *out) { return whole_number(text, lo, hi, out) == number_ok; }

// The largest window the options accept; SDL and the display refuse more anyway.
constexpr int fe_window_limit = 16384;

// Why a --window value is ignored, or null when it gives a window size.
const char *window_problem(const char *v, int *w, int *h) {
    const char *x = std::strchr(v, 'x');
    char width[32];
    if (!x || size_t(x - v) >= sizeof width) return "want WxH";
    std::memcpy(width, v, size_t(x - v));
    width[x - v] = 0;
    number_result rw = whole_number(width, INT_MIN, INT_MAX, w);
    number_result rh = whole_number(x + 1, INT_MIN, INT_MAX, h);
    if (rw == number_bad || rh == number_bad) return "want WxH";
    if (rw == number_out_of_range || rh == number_out_of_range || *w > fe_window_limit || *h > fe_window_limit)
        return "want at most 16384x16384";
    if (*w < 320 || *h < 240) return "want at least 320x240";
    return nullptr;
}

void version_refusal(options &o, const char *id) {
    char text[300];
    size_t n = size_t(fe_format(text, sizeof text, "--version %s: unknown; known:", id));
    for (int v = 0; g_fe.suite && v < g_fe.suite->count && n < sizeof text; v++)
        n += size_t(fe_format(text + n, sizeof text - n, " %s", g_fe.suite->variants[v].id));
    note(o, "%s", text);
}

// A path too long for the program's buffers stops the start: cut, it would name another file.
bool path_fits(options &o, const char *what, const char *path) {
    if (std::strlen(path) < size_t(fe_path_max)) return true;
    fe_format(o.fatal, sizeof o.fatal, "%s %.200s...: path is too long (at most %d bytes)", what, path,
              fe_path_max - 1);
    return false;
}

void set_version(options &o, const char *id) {
    o.version_given = true;
    bool known = false;
    for (int v = 0; g_fe.suite && v < g_fe.suite->count; v++)
        if (std::strcmp(id, g_fe.suite->variants[v].id) == 0) {
            known = true;
            g_fe.variant = v;
        }
    if (!known) version_refusal(o, id);
}

void set_scale(options &o, const char *v) {
    if (bounded_int(v, 1, 8, &o.scale)) return;
    o.scale = 0;
    note(o, "--scale %s is refused: it must be 1 to 8", v);
}

void set_window(options &o, const char *v) {
    int w = 0, h = 0;
    const char *problem = window_problem(v, &w, &h);
    o.window_w = problem ? 0 : w;
    o.window_h = problem ? 0 : h;
    if (problem) note(o, "--window %s: ignored, %s", v, problem);
}

// Quarter turns; a negative value leaves the setting as it is.
void set_rotation(options &o, const char *v) {
    int n = 0;
    if (!bounded_int(v, INT_MIN, INT_MAX, &n) || n < 0) {
        note(o, "--rotate %s: ignored", v);
        return;
    }
    o.rotation = n;
    if (n > 3) note(o, "--rotate %s: taken as %d (quarter turns count modulo 4)", v, n & 3);
}

// 0 or less: no limit. A mistyped limit must not run for ever.
void set_frames(options &o, const char *v) {
    switch (whole_number(v, INT_MIN, INT_MAX, &g_fe.exit_after_frames)) {
    case number_ok: break;
    case number_bad: fe_format(o.fatal, sizeof o.fatal, "--frames %s: not a whole number", v); break;
    case number_out_of_range:
        fe_format(o.fatal, sizeof o.fatal, "--frames %s: out of range (%d to %d)", v, INT_MIN, INT_MAX);
        break;
    }
}

void help_rom_hint() { std::printf(" (%s)", g_fe.adapter->rom_hint); }

void help_versions() {
    for (int v = 0; g_fe.suite && v < g_fe.suite->count; v++) std::printf(" %s", g_fe.suite->variants[v].id);
    std::printf("\n                    (--rom then sets that version's ROM)");
}

// One command-line option: its name, the name of its value (null: it takes
// none), its line of the help (null: not listed), what the help adds after
// that line, and what it sets.
struct option_row {
    const char *name;
    const char *value;
    const char *help;
    void (*help_more)();
    void (*apply)(options &o, const char *value);
};

// In the order of the help.
const option_row g_option_rows[] = {
    {"--rom", "PATH", "ROM archive", help_rom_hint,
     [](options &o, const char *v) {
         if (path_fits(o, "--rom", v)) o.rom = v;
     }},
    {"--fullscreen", nullptr, "start fullscreen", nullptr, [](options &o, const char *) { o.fullscreen = 1; }},
    {"--windowed", nullptr, "start in a window", nullptr, [](options &o, const char *) { o.fullscreen = 0; }},
    {"--scale", "N", "window size multiple", nullptr, set_scale},
    {"--window", "WxH", "exact window size (e.g. 1280x800)", nullptr, set_window},
    {"--portable", nullptr, "keep settings and saves beside the executable", nullptr,
     [](options &o, const char *) { o.portable = true; }},
    {"--state", "FILE", "load a save-state file at start", nullptr, [](options &o, const char *v) { o.state = v; }},
    {"--no-menu", nullptr, "start the game immediately", nullptr, [](options &o, const char *) { o.no_menu = true; }},
    {"--rotate", "N", "picture rotation in quarter turns (0-3; default: original)", nullptr, set_rotation},
    {"--frames", "N", "quit after N frames (automated checks)", nullptr, set_frames},
    {"--screenshot", "FILE", "write a PNG of the last frame at exit", nullptr,
     [](options &o, const char *v) {
         if (path_fits(o, "--screenshot", v)) fe_copy(g_fe.exit_screenshot, sizeof g_fe.exit_screenshot, v);
     }},
    {"--profile", "FILE", "use this game profile (JSON) instead of profiles/<id>.json", nullptr,
     [](options &o, const char *v) { o.profile = v; }},
    {"--version", "ID", "start with this version:", help_versions, set_version},
    // The scan goes on after --help: a --version anywhere names the version whose help is shown.
    {"--help", nullptr, nullptr, nullptr, [](options &o, const char *) { o.help = true; }},
    {"-h", nullptr, nullptr, nullptr, [](options &o, const char *) { o.help = true; }},
};

const option_row *option_named(const char *arg) {
    for (const option_row &r : g_option_rows)
        if (std::strcmp(arg, r.name) == 0) return &r;
    return nullptr;
}

void parse_args(int argc, char **argv, options &o) {
    o.rom = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (const option_row *r = option_named(a)) {
            if (!r->value)
                r->apply(o, nullptr);
            else if (i + 1 < argc)
                r->apply(o, argv[++i]);
            else
                note(o, "ignored: %s needs a value", a);
        } else if (a[0] != '-') {
            if (o.rom)
                note(o, "ignored: extra argument %s (the ROM path is %s)", a, o.rom);
            else if (path_fits(o, "ROM path", a))
                o.rom = a;
        } else {
            note(o, "ignored: unknown option %s", a);
        }
    }
}

void print_help(const char *program) {
    std::printf("%s\n", program);
    for (const option_row &r : g_option_rows) {
        if (!r.help) continue;
        char name[32];
        fe_format(name, sizeof name, "%s%s%s", r.name, r.value ? " " : "", r.value ? r.value : "");
        std::printf("  %-17s %s", name, r.help);
        if (r.help_more) r.help_more();
        std::printf("\n");
    }
    char folder[128];
    fe_pref_folder_name(g_fe.suite ? g_fe.suite->title : "", folder, sizeof folder);
    std::printf("Keys: Controller Settings in the menu lists and changes them (Esc opens the menu in a game).\n"
                "Data folder (settings, saves, screenshots, movies, log): Velmorrow/%s under\n"
                "  $XDG_DATA_HOME or ~/.local/share; beside the program with --portable.\n",
                folder);
}

// Where the data folder went when the per-user one could not be made (null when it was).
const char *g_data_fallback;

// Chooses the data folder; returns a note for the log when the per-user folder could not be made.
const char *choose_data_dir(bool portable_flag) {
    char *base = SDL_GetBasePath();
    g_exe_dir[0] = 0;
    g_data_fallback = nullptr;
    if (base) {
        fe_copy(g_exe_dir, sizeof g_exe_dir, base);
        SDL_free(base);
    }
    char marker[fe_path_max];
    bool portable = portable_flag || (g_exe_dir[0] && fe_path_join(marker, sizeof marker, g_exe_dir, "portable.txt") &&
                                      fe_is_file(marker));
    if (portable && g_exe_dir[0] && !std::getenv("APPIMAGE")) {
        fe_copy(g_fe.data_dir, sizeof g_fe.data_dir, g_exe_dir);
        return nullptr;
    }
    // An empty or relative XDG_DATA_HOME names no folder and counts as unset
    // (~/.local/share then); SDL would put the folder at the root or under
    // whatever folder the program was started in.
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] != '/') unsetenv("XDG_DATA_HOME");
    // SDL then takes the home from HOME alone: an empty one would put the
    // folder at the root, an unset one nowhere. Either counts as unset, the
    // home then being the user database's.
    const char *home = std::getenv("HOME");
    if (!std::getenv("XDG_DATA_HOME") && (!home || !*home)) {
        const char *found = plat::home_folder();
        if (found)
            setenv("HOME", found, 1);
        else
            unsetenv("HOME");
    }
    char name[128];
    fe_pref_folder_name(g_fe.suite->title, name, sizeof name);
    char *pref = SDL_GetPrefPath("Velmorrow", name);
    if (pref) {
        fe_copy(g_fe.data_dir, sizeof g_fe.data_dir, pref);
        SDL_free(pref);
        return nullptr;
    }
    static char note[600];
    fe_copy(g_fe.data_dir, sizeof g_fe.data_dir, g_exe_dir);
    g_data_fallback = "the program's folder";
    // Without either folder, files would land at the root of the file system.
    if (!g_fe.data_dir[0]) {
        g_data_fallback = "the working folder";
        if (!fe_working_folder(g_fe.data_dir, sizeof g_fe.data_dir)) fe_copy(g_fe.data_dir, sizeof g_fe.data_dir, "./");
    }
    fe_format(note, sizeof note, "the per-user data folder cannot be made (%s); using %s, %s", SDL_GetError(),
              g_data_fallback, g_fe.data_dir);
    return note;
}

bool join_into(char *out, const char *name) {
    if (fe_path_join(out, fe_path_max, g_fe.data_dir, name)) return true;
    out[0] = 0;
    return false;
}

void pick_version_from_settings() {
    const char *v = g_fe.ini.find("ui", "version");
    for (int i = 0; v && i < g_fe.suite->count; i++)
        if (std::strcmp(v, g_fe.suite->variants[i].id) == 0) {
            g_fe.variant = i;
            g_fe.adapter_copy = g_fe.suite->variants[i];
        }
}

// Why the log could not be opened ("" while it is open).
char g_log_problem[160];

// Tells on screen what the log says about an unusable data folder, log,
// settings file or game profile.
// Each in a toast of its own, after any the start-up showed before.
void startup_notices(bool data_dir_ok) {
    if (!data_dir_ok)
        fe_toast("Data folder not usable: settings and saves may not be kept");
    else if (g_data_fallback)
        fe_toast("Data folder could not be made: settings and saves go to %s", g_data_fallback);
    if (g_log_problem[0]) fe_toast("frontend.log not usable (%s): the log goes to standard error only", g_log_problem);
    if (g_fe.settings_read == 3) fe_toast("settings.ini could not be read: running on defaults, file left as it is");
    if (g_fe.profile_problem[0])
        fe_toast("%s; %s%s", g_fe.profile_problem, g_fe.profile.loaded ? "using " : "running on the game's defaults",
                 g_fe.profile.loaded ? g_fe.profile.path : "");
}

// Said on standard error, in the log and on screen: what the user asked for was changed.
void tell(const char *text) { fe_toast("%s", text); }

// The window's size: --window's when given, cut to the display's room; else the
// scale, lowered one step at a time to fit the desktop for this start only,
// which is said when the player chose that scale (--scale, or a Window Size
// other than the default kept in settings.ini).
void window_size(const options &o, int *w, int *h) {
    if (o.window_w > 319 && o.window_h >= 240) {
        *w = o.window_w;
        *h = o.window_h;
        SDL_Rect room;
        if (fe_display_room(0, &room) && (*w > room.w || *h > room.h)) {
            int cw = *w < room.w ? *w : room.w, ch = *h < room.h ? *h : room.h;
            char text[160];
            fe_format(text, sizeof text, "--window %dx%d: clamped to %dx%d, the largest window the display holds", *w,
                      *h, cw, ch);
            tell(text);
            *w = cw;
            *h = ch;
        }
        return;
    }
    const int chosen = g_fe.settings.window_scale, s = fe_window_fit_scale(chosen);
    fe_window_content_size(s, w, h);
    if (s == chosen || (o.scale <= 0 && chosen == fe_default_window_scale())) return;
    char text[160];
    fe_format(text, sizeof text, "Window made smaller to fit the screen: %dx for now, Window Size stays %dx", s,
              chosen);
    tell(text);
}

// Full-window textures (the layers under a menu, the effects) must fit the
// renderer: a window whose output is larger is made smaller.
void fit_window_to_renderer(const SDL_RendererInfo &info) {
    int ow = 0, oh = 0, w = 0, h = 0;
    if (g_fe.settings.fullscreen || SDL_GetRendererOutputSize(g_fe.renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0)
        return;
    int mw = info.max_texture_width, mh = info.max_texture_height;
    if ((mw <= 0 || ow <= mw) && (mh <= 0 || oh <= mh)) return;
    SDL_GetWindowSize(g_fe.window, &w, &h);
    int nw = mw > 0 && ow > mw ? int(int64_t(w) * mw / ow) : w;
    int nh = mh > 0 && oh > mh ? int(int64_t(h) * mh / oh) : h;
    char text[160];
    fe_format(text, sizeof text, "window %dx%d: clamped to %dx%d, the renderer's largest texture is %dx%d", w, h, nw,
              nh, mw, mh);
    tell(text);
    SDL_SetWindowSize(g_fe.window, nw, nh);
}

// Drivers that show no window to a person.
bool video_shows_nothing(const char *driver) {
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// Loads the --state file; false with the reason when it is refused.
bool load_start_state(const char *path, char *reason, size_t reason_size) {
    char why[200] = "";
    fe_state_load_result r = fe_state_load_file(path, why, sizeof why);
    if (r == fe_state_unreadable && std::strncmp(why, "file is too large", 17) != 0) {
        fe_format(reason, reason_size, "cannot read file (%s)", why);
        return false;
    }
    if (r != fe_state_loaded) {
        fe_copy(reason, reason_size, why);
        return false;
    }
    g_fe.running = 1;
    fe_fetch_picture();
    fe_upload_picture();
    return true;
}

// The command line as fe_suite_prepare read it, for the start-up.
options g_command_line;

} // namespace

int fe_run_suite(const fe_suite *suite, int argc, char **argv) {
    int r = fe_suite_prepare(suite, argc, argv);
    return r >= 0 ? r : fe_main(argc, argv);
}

int fe_suite_prepare(const fe_suite *suite, int argc, char **argv) {
    std::free(g_fe.toast_queue);
    std::memset(&g_fe, 0, sizeof g_fe);
    if (!suite || suite->count < 1 || suite->count > fe_max_variants) return 1;
    const fe_adapter &first = suite->variants[0];
    for (int i = 1; i < suite->count; i++) {
        const fe_adapter &v = suite->variants[i];
        if (v.width != first.width || v.height != first.height || v.input_count != first.input_count ||
            v.audio_frames_max != first.audio_frames_max) {
            std::fprintf(stderr, "fe_run_suite: variant %s differs in picture size, inputs or audio buffer\n", v.id);
            return 1;
        }
    }
    g_fe.suite = suite;
    g_command_line = options{};
    parse_args(argc, argv, g_command_line);
    g_fe.adapter_copy = suite->variants[g_fe.variant];
    g_fe.adapter = &g_fe.adapter_copy;
    return -1;
}

void fe_shutdown() {
    if (g_fe.exit_screenshot[0] && g_fe.picture) {
        char why[160];
        // An automated check must learn that its picture is missing.
        if (!fe_write_picture_png(g_fe.exit_screenshot, 0, why, sizeof why)) {
            fe_log("Screenshot failed: %s: %s", g_fe.exit_screenshot, why);
            g_fe.exit_code = 1;
        }
    }
    fe_log("exit: %llu frames, %d audio underruns, %d drops", static_cast<unsigned long long>(g_fe.frame_count),
           int(g_fe.audio_underruns), int(g_fe.audio_drops));
    // A failed exit write is said with its cause, and the exit code tells it;
    // settings unreadable at start are kept as they are on purpose, and a
    // start-up that a signal ended before they were read has none to write.
    char why[fe_path_max + 200];
    const bool settings_held = g_fe.settings_read == 1 || g_fe.settings_read == 2;
    if (settings_held && !fe_settings_save(why, sizeof why)) {
        fe_log("Settings not saved: %s", why);
        g_fe.exit_code = 1;
    }
    if (!fe_nvram_save()) g_fe.exit_code = 1;
    fe_movie_stop();
    fe_rewind_free();
    for (fe_slot_info &s : g_fe.slot_info) {
        if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
        s.thumbnail = nullptr;
    }
    fe_close_audio();
    fe_close_controllers();
    if (g_fe.adapter->unload) g_fe.adapter->unload();
    fe_font_destroy();
    fe_picture_shutdown();
    if (g_fe.game_texture) SDL_DestroyTexture(g_fe.game_texture);
    if (g_fe.renderer) SDL_DestroyRenderer(g_fe.renderer);
    if (g_fe.window) SDL_DestroyWindow(g_fe.window);
    g_fe.game_texture = nullptr;
    g_fe.renderer = nullptr;
    g_fe.window = nullptr;
    std::free(g_fe.picture);
    std::free(g_fe.picture16);
    std::free(g_fe.display_picture);
    std::free(g_fe.audio_buffer);
    std::free(g_fe.browse_entries);
    g_fe.picture = nullptr;
    g_fe.picture16 = nullptr;
    g_fe.display_picture = nullptr;
    g_fe.audio_buffer = nullptr;
    g_fe.browse_entries = nullptr;
    g_fe.browse_count = 0;
    std::free(g_fe.toast_queue);
    g_fe.toast_queue = nullptr;
    g_fe.toast_queued = g_fe.toast_queue_capacity = 0;
    g_fe.ini.clear();
    fe_log_close();
    SDL_Quit();
}

namespace {
int fail_start(const char *what) {
    fe_log("%s", what);
    SDL_Quit();
    return 1;
}

// --help, or a value that stops the start: the exit code; -1 to go on.
int answer_command_line(const options &o, const char *program) {
    if (o.help) {
        print_help(program);
        return 0;
    }
    if (o.fatal[0]) {
        std::fprintf(stderr, "%s\nusage: %s [OPTIONS] [ROM]   (--help lists the options)\n", o.fatal, program);
        say_notes(o, false);
        return 2;
    }
    return -1;
}

// SDL with its hints; refused on a driver that shows nothing. The exit code, or -1 to go on.
int start_sdl(const options &o, const char *program, const char **video) {
    SDL_SetHint("SDL_VIDEO_ALLOW_SCREENSAVER", "0");
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "0");
    SDL_SetHint("SDL_APP_NAME", g_fe.suite->title);
    // SDL would turn SIGINT and SIGTERM into the close button's quit event,
    // whose pages wait for a player; a signal instead ends the program after
    // one try of each exit write. They stay caught until the process ends, so
    // that the exit status says only how those writes went, however many come.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    plat::catch_quit_signals();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    // Without a display SDL falls back to a driver that shows nothing: a menu
    // there would wait for ever for a player who cannot see it.
    *video = SDL_GetCurrentVideoDriver();
    if (!o.no_menu && !g_fe.hidden_window_ok && video_shows_nothing(*video)) {
        std::fprintf(stderr,
                     "%s: no display to show the window on (video driver: %s).\n"
                     "Start it from a graphical session (a desktop, or a remote login that forwards the display),\n"
                     "or run it headless: %s --rom PATH --no-menu --frames N\n",
                     program, *video, program);
        say_notes(o, false);
        SDL_Quit();
        return 1;
    }
    return -1;
}

// The data folder with its sub-folders and the log, and what the log must say
// first; false when the folder's files and folders cannot all be made.
bool open_data_folder(const options &o, const char *video) {
    const char *data_note = choose_data_dir(o.portable);
    bool data_dir_ok = fe_mkdirs(g_fe.data_dir);
    data_dir_ok &= join_into(g_fe.settings_path, "settings.ini");
    data_dir_ok &= join_into(g_fe.states_dir, "states");
    data_dir_ok &= join_into(g_fe.screenshots_dir, "screenshots");
    data_dir_ok &= join_into(g_fe.nvram_dir, "nvram");
    data_dir_ok &= join_into(g_fe.movies_dir, "movies");
    data_dir_ok &= join_into(g_fe.log_path, "frontend.log");
    data_dir_ok &= fe_mkdirs(g_fe.states_dir) != 0;
    data_dir_ok &= fe_mkdirs(g_fe.screenshots_dir) != 0;
    data_dir_ok &= fe_mkdirs(g_fe.movies_dir) != 0;
    if (g_fe.adapter->nvram_save) data_dir_ok &= fe_mkdirs(g_fe.nvram_dir) != 0;
    g_log_problem[0] = 0;
    if (!fe_log_open(g_fe.log_path, g_log_problem, sizeof g_log_problem)) {
        if (!g_log_problem[0]) fe_copy(g_log_problem, sizeof g_log_problem, "cannot be opened");
        fe_log("log %s is not usable: %s; messages go to standard error only", g_fe.log_path, g_log_problem);
    }
    if (data_note) fe_log("%s", data_note);
    fe_remove_stale_temps();
    // The exit screenshot lies where the player chose, outside the folders above.
    if (g_fe.exit_screenshot[0]) fe_remove_stale_temps_of(g_fe.exit_screenshot);
    say_notes(o, true);
    fe_log("video driver: %s", video ? video : "none");
    if (!data_dir_ok)
        fe_log("data folder %s is not usable: its files and folders cannot all be created", g_fe.data_dir);
    return data_dir_ok;
}

// The version, the game profile and the settings, then what the command line overrides.
void load_profile_and_settings(const options &o) {
    // Read once here: the version choice and the settings both use this store.
    fe_settings_read();
    if (!o.version_given) pick_version_from_settings();
    fe_log("%s starting; data folder %s", g_fe.suite->title, g_fe.data_dir);
    fe_log("version: %s (%s)", g_fe.adapter->title, g_fe.adapter->id);

    fe_profile_apply(o.profile);
    fe_settings_load();
    if (!g_fe.features[fe_feat_rewind]) g_fe.settings.rewind = 0;
    if (o.rotation >= 0) g_fe.settings.rotation = o.rotation & 3;
    if (g_fe.slot < 1 || g_fe.slot > 10) g_fe.slot = 1;
    if (o.fullscreen >= 0) g_fe.settings.fullscreen = o.fullscreen;
    if (o.scale > 0) g_fe.settings.window_scale = o.scale;
    g_fe.perf_freq = SDL_GetPerformanceFrequency();
    g_fe.lut_dirty = 1;
}

// The window, its renderer and the font atlas. The exit code, or -1 to go on.
int open_window(const options &o) {
    int ww, wh;
    window_size(o, &ww, &wh);
    char title[200];
    fe_window_title(title, sizeof title);
    // Hidden until it is whole: making the renderer may build the window
    // anew, and a full-screen start must be full screen when first seen.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    if (g_fe.settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    g_fe.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh, flags);
    if (!g_fe.window) {
        fe_log("SDL_CreateWindow failed: %s", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // Before it is shown the pointer cannot be in it: one that is seen in it
    // elsewhere than here has moved in.
    fe_pointer_at_window_creation();
    Uint32 rflags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
    if (g_fe.settings.vsync) rflags |= SDL_RENDERER_PRESENTVSYNC;
    g_fe.renderer = SDL_CreateRenderer(g_fe.window, -1, rflags);
    if (!g_fe.renderer) g_fe.renderer = SDL_CreateRenderer(g_fe.window, -1, SDL_RENDERER_SOFTWARE);
    if (!g_fe.renderer) {
        fe_log("SDL_CreateRenderer failed: %s", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(g_fe.renderer, &info) == 0) {
        fe_log("renderer: %s", info.name);
        fit_window_to_renderer(info);
    }
    // Making the renderer may build the window anew, without its minimum size.
    SDL_SetWindowMinimumSize(g_fe.window, 320, 240);
    if (g_fe.settings.fullscreen) fe_enter_fullscreen();
    if (!g_fe.settings.fullscreen) {
        int w = 0, h = 0;
        SDL_GetWindowSize(g_fe.window, &w, &h);
        fe_place_window(w, h);
    }
    // From its first sight the window shows its own picture: black until the
    // menu's first frame, which may be seconds away on a busy machine.
    fe_window_system_black_when_shown(g_fe.window);
    SDL_ShowWindow(g_fe.window);
    fe_present_blank();
    if (!fe_font_create(g_fe.renderer)) fe_log("font atlas failed to initialise");
    // Where the pointer is in the window as it opens, for a click before any
    // motion (its place on the screen is the one of the window's creation).
    fe_settle_pointer();
    fe_window_changed();
    return -1;
}

// The game texture and the picture and audio buffers; false when one cannot be had.
bool make_game_buffers() {
    const fe_adapter *a = g_fe.adapter;
    size_t pixels = size_t(a->width) * a->height;
    g_fe.game_texture = SDL_CreateTexture(g_fe.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                          int(a->width), int(a->height));
    g_fe.picture = static_cast<uint32_t *>(std::calloc(pixels ? pixels : 1, 4));
    g_fe.picture16 = static_cast<uint16_t *>(std::calloc(pixels ? pixels : 1, 2));
    g_fe.display_picture = static_cast<uint32_t *>(std::calloc(pixels ? pixels : 1, 4));
    g_fe.audio_buffer = static_cast<int16_t *>(std::calloc(size_t(a->audio_frames_max) * 2 + 16, 2));
    if (!g_fe.game_texture || !g_fe.picture || !g_fe.display_picture || !g_fe.audio_buffer) return false;
    SDL_SetTextureScaleMode(g_fe.game_texture, g_fe.settings.filter == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return true;
}

// Takes a quit signal that came during the start-up; true once one has come.
bool signalled() {
    if (int signal = plat::take_quit_signal()) fe_quit_on_signal(signal);
    return g_fe.quit_signal != 0;
}

// What the steps of the start-up share.
struct startup_run {
    const options &o;
    const char *program;
    const char *video;
    bool data_dir_ok;
    // The current version's set to try: --rom's, else the stored one, else
    // one found. rom_path (what is stored) takes it only once it has loaded.
    char want[fe_path_max];
    char state_refused[240]; // why the --state file was refused ("" when it was not)
};

// Each version's ROM set looked for.
int search_step(startup_run &r) {
    for (int v = 0; v < g_fe.suite->count; v++)
        if (v != g_fe.variant) fe_rom_search(g_fe.suite->variants[v].rom_hint, g_fe.rom_paths[v]);
    fe_copy(r.want, sizeof r.want, r.o.rom ? r.o.rom : g_fe.rom_path);
    fe_rom_search(g_fe.adapter->rom_hint, r.want);
    return -1;
}

// The current version's set loaded when there is one.
int load_step(startup_run &r) {
    const fe_adapter *a = g_fe.adapter;
    if (r.want[0])
        fe_load_rom(r.want);
    else
        fe_format(g_fe.rom_banner, sizeof g_fe.rom_banner, "No ROM set for %s. Open ROM Configuration and pick %s.",
                  a->title, a->rom_hint);
    if (g_fe.rom_loaded) fe_settings_save();
    fe_upload_picture();
    return -1;
}

// The --state file. Play goes on from power-on when it is refused; a run
// that counts its frames then ends with an error status, as its picture is
// not the one asked for.
int start_state_step(startup_run &r) {
    if (r.o.state && g_fe.rom_loaded && !load_start_state(r.o.state, r.state_refused, sizeof r.state_refused)) {
        if (g_fe.exit_after_frames > 0) {
            fe_toast("--state %s rejected: %s", r.o.state, r.state_refused);
            g_fe.exit_code = 1;
        } else {
            fe_log("--state %s rejected: %s", r.o.state, r.state_refused);
        }
    }
    if (r.o.state && !g_fe.rom_loaded) fe_log("--state %s: ignored, no ROM set is loaded", r.o.state);
    return -1;
}

// A refused --state file on screen as a refused slot is, over the first
// screen; not in a run that counts its frames, which the page would stop.
int state_refused_step(startup_run &r) {
    if (!r.state_refused[0] || g_fe.exit_after_frames > 0) return -1;
    char who[fe_path_max + 32];
    fe_format(who, sizeof who, "The --state file %s", fe_path_basename(r.o.state));
    fe_report_state_refused(who, r.state_refused, "The game starts from power-on.");
    return -1;
}

// The game at once for --no-menu, else the menu.
int first_screen_step(startup_run &r) {
    if (r.o.no_menu && g_fe.rom_loaded && !g_fe.running) fe_start_game();
    if (r.o.no_menu && g_fe.exit_after_frames > 0 && !g_fe.running) {
        // An automated run that has no game would wait for its frames for ever.
        fe_log("--no-menu --frames %d: no game to run: %s", g_fe.exit_after_frames, g_fe.rom_banner);
        g_fe.exit_code = 1;
        g_fe.quit_requested = 1;
    }
    if (!g_fe.running) fe_open_menu(0);
    if (g_fe.rom_loaded) fe_scan_slots();
    return -1;
}

// What the start-up could not do, on screen after what it showed before;
// from here a toast replaces the one shown.
int notices_step(startup_run &r) {
    startup_notices(r.data_dir_ok);
    g_fe.toasts_wait = 0;
    g_fe.last_pass_time = fe_now();
    g_fe.rate_window_start = g_fe.last_pass_time;
    return -1;
}

// The start-up in its order; each step gives the exit code that ends it, or -1.
using startup_step = int (*)(startup_run &r);
const startup_step g_startup_steps[] = {
    [](startup_run &r) { return start_sdl(r.o, r.program, &r.video); },
    [](startup_run &r) {
        g_fe.toasts_wait = 1; // every notice of the start-up is seen in turn
        r.data_dir_ok = open_data_folder(r.o, r.video);
        return -1;
    },
    [](startup_run &r) {
        load_profile_and_settings(r.o);
        return -1;
    },
    [](startup_run &r) { return open_window(r.o); },
    [](startup_run &) { return make_game_buffers() ? -1 : fail_start("out of memory"); },
    [](startup_run &) {
        fe_open_controllers();
        return -1;
    },
    [](startup_run &) {
        fe_open_audio();
        return -1;
    },
    search_step,
    load_step,
    start_state_step,
    first_screen_step,
    state_refused_step,
    notices_step,
};
} // namespace

int fe_main(int argc, char **argv) {
    int r = fe_startup(argc, argv);
    if (r >= 0) return r;
    if (!g_fe.quit_requested) fe_main_loop();
    fe_shutdown();
    return g_fe.exit_code;
}

int fe_startup(int argc, char **argv) {
    const options &o = g_command_line;
    int r = answer_command_line(o, argc > 0 ? argv[0] : "");
    if (r >= 0) return r;
    startup_run run{o, argc > 0 ? argv[0] : "korvath", nullptr, false, "", ""};
    // A quit signal ends the start-up when the step it came in is done; the
    // shutdown then writes only for what has started.
    for (startup_step step : g_startup_steps) {
        r = step(run);
        if (r >= 0) return r;
        if (signalled()) return -1;
        if (g_fe.window) fe_blank_follows_size();
    }
    return -1;
}
