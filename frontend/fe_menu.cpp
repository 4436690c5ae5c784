// Menu framework: the page stack, the list widgets, the menu inputs of a pass,
// toasts, confirmation dialogs with their actions and the error page.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

namespace {

struct accent_row {
    const char *name;
    uint32_t colour;
};
const accent_row accents[6] = {
    {"Azure", fe_rgba(64, 156, 255)}, {"Amber", fe_rgba(255, 176, 46)},   {"Crimson", fe_rgba(236, 72, 88)},
    {"Jade", fe_rgba(64, 206, 132)},  {"Violet", fe_rgba(168, 112, 255)}, {"Silver", fe_rgba(230, 230, 236)},
};

uint32_t with_alpha(uint32_t c, int a) { return (c & 0x00FFFFFFu) | static_cast<uint32_t>(a & 255) << 24; }

bool pointer_in(int x, int y, int w, int h) {
    return g_fe.mouse_x >= x && g_fe.mouse_x < x + w && g_fe.mouse_y >= y && g_fe.mouse_y < y + h;
}

// Shortens `text` behind (front) or before (back) an ellipsis until it
// measures at most max_w at `size`; characters are never split.
void elide(char *text, size_t cap, int max_w, int size, bool front) {
    size_t len = std::strlen(text);
    char out[304];
    if (front) {
        std::memcpy(out, "...", 4);
        for (size_t start = 1; start < len; ++start) {
            if ((static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) continue;
            fe_copy(out + 3, sizeof out - 3, text + start);
            if (fe_text_width(out, size) <= max_w) break;
        }
    } else {
        size_t keep = len < 299 ? len : 299;
        do {
            while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xc0) == 0x80) --keep;
            std::memcpy(out, text, keep);
            std::memcpy(out + keep, "...", 4);
        } while (fe_text_width(out, size) > max_w && keep-- > 0);
    }
    fe_copy(text, cap, out);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Whether a path begins at text[i]: a word that starts with a separator, "~/" or a drive ("C:/").
bool path_starts(const char *text, size_t i, size_t n) {
    if (i + 1 >= n || (i > 0 && text[i - 1] != ' ')) return false;
    bool drive = ((text[i] | 32) >= 'a' && (text[i] | 32) <= 'z' && text[i + 1] == ':' && i + 2 < n &&
                  is_separator(text[i + 2]));
    return is_separator(text[i]) || (text[i] == '~' && is_separator(text[i + 1])) || drive;
}

// Finds the first path in text at or after `from`. It runs on to the end of
// the word that holds its last separator before the next path (folder names
// may hold spaces, the words of a cause between two paths do not end one);
// `tail` is that separator.
bool find_path(const char *text, size_t from, size_t &start, size_t &tail, size_t &end) {
    size_t n = std::strlen(text);
    for (size_t i = from; i + 1 < n; ++i) {
        if (!path_starts(text, i, n)) continue;
        size_t next = i + 1;
        while (next < n && !path_starts(text, next, n)) ++next;
        start = tail = i;
        for (size_t k = i; k < next; ++k)
            if (is_separator(text[k])) tail = k;
        end = tail;
        while (end < n && text[end] != ' ') ++end;
        return true;
    }
    return false;
}

// The width of text's first n bytes.
int prefix_width(const char *text, size_t n, int size) {
    char part[512];
    if (n >= sizeof part) n = sizeof part - 1;
    std::memcpy(part, text, n);
    part[n] = 0;
    return fe_text_width(part, size);
}

bool text_fits(const char *text, const fe_text_fit &fit) {
    if (std::strlen(text) >= fit.max_bytes) return false;
    if (fit.size <= 0) return true;
    if (fit.lines <= 1) return fe_text_width(text, fit.size) <= fit.max_w;
    size_t first, second;
    return fe_split_lines(text, fit.size, fit.max_w, &first, &second) <= 2;
}

// The list being declared in this pass: the page whose header began it, the
// stack depth then, and the page's selection when the pass began. Inputs of a
// pass belong to that page alone and to at most one of its items, so a page
// that pushes another and goes on declaring items cannot fire a second one.
struct list_pass {
    int page = fe_pg_main;
    int depth = 0;
    int selection = 0;
    bool acted = false;
    // The page's first drawing since it was (re)started: focus leaves a
    // disabled item for the first enabled one.
    bool check_focus = false;
    int first_enabled = -1;
    bool selection_enabled = false;
    bool labels_whole = false; // the page's values give way to its labels
};
list_pass g_list;
int g_restarted_page = -1;

// The list's last pixel row and the rows it shows (at least 3).
void end_list_at(int bottom) {
    g_fe.list_bottom = bottom;
    int rows = g_fe.list_row_height > 0 ? (g_fe.list_bottom - g_fe.list_top) / g_fe.list_row_height : 0;
    g_fe.list_rows = rows > 3 ? rows : 3;
}

int footer_hint_size() { return fe_text_u(19); }
int footer_hint_width() { return g_fe.output_w - fe_u(80); }
// The footer's (first) text line; a second hint line takes the room above.
int footer_line_y() {
    return g_fe.output_h - fe_u(52) - (g_fe.footer_lines > 1 ? fe_line_height(footer_hint_size()) : 0);
}

bool list_takes_input() { return !g_list.acted && g_fe.page_depth == g_list.depth && fe_top_page() == g_list.page; }

// Pages that draw something of their own right of the list (the preview,
// a thumbnail, the picture beneath) keep the list to the left part of the
// output; every other list page uses the width there is.
bool beside_a_panel(int page) {
    switch (page) {
    case fe_pg_main:
    case fe_pg_pause:
    case fe_pg_save:
    case fe_pg_load: return true;
    case fe_pg_display: return g_fe.running != 0; // its live preview
    default: return false;
    }
}

// Fits a row's label and value into `room` pixels. The label gives way
// first, down to a third of the row, so a value (a binding, a file name)
// stays whole wherever it can; a value still too wide loses its arrows, then
// keeps its end, which names the file. Where the label reads whole
// (`label_whole`), the value gives way instead: its arrows, then its end.
void fit_row(char *label, size_t label_cap, int label_size, char *value, size_t value_cap, const char *plain,
             int value_size, int room, bool label_whole) {
    int label_w = fe_text_width(label, label_size);
    int value_w = value[0] ? fe_text_width(value, value_size) : 0;
    if (label_w + value_w <= room) return;
    int keep = label_w < room / 3 || (label_whole && label_w < room) ? label_w : room / 3;
    int value_room = room - keep;
    if (value_w > value_room && plain && fe_text_width(plain, value_size) < value_w) {
        fe_copy(value, value_cap, plain);
        value_w = fe_text_width(value, value_size);
    }
    if (value_w > value_room) {
        elide(value, value_cap, value_room, value_size, !label_whole);
        value_w = fe_text_width(value, value_size);
    }
    if (label_w > room - value_w) elide(label, label_cap, room - value_w, label_size, false);
}

} // namespace

int fe_split_lines(const char *text, int size, int max_w, size_t *first, size_t *second) {
    size_t n = std::strlen(text);
    *first = *second = n;
    if (fe_text_width(text, size) <= max_w) return 1;
    // The most characters that fit on the first line (widths grow with the prefix).
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (prefix_width(text, mid, size) <= max_w)
            lo = mid;
        else
            hi = mid - 1;
    }
    while (lo > 0 && lo < n && is_continuation(text[lo])) --lo;
    size_t cut = lo, next = lo;
    for (size_t k = lo; k > 0; --k) {
        if (k < n && text[k] == ' ') {
            cut = k;
            next = k + 1;
            break;
        }
        if (is_separator(text[k - 1]) && k - 1 > 0) {
            cut = next = k;
            break;
        }
    }
    if (cut == 0) cut = next = lo > 0 ? lo : 1;
    *first = cut;
    *second = next;
    return fe_text_width(text + next, size) <= max_w ? 2 : 3;
}

void fe_fit_text(char *text, size_t cap, const fe_text_fit &fit) {
    if (text_fits(text, fit)) return;
    // The text as it is shortened, with room for every cut to add its "...".
    std::string cur = text;
    std::string cand;
    auto join = [&](size_t keep, size_t from) {
        cand.assign(cur, 0, keep);
        cand += "...";
        cand.append(cur, from, std::string::npos);
        return text_fits(cand.c_str(), fit);
    };
    bool done = false;
    size_t start, tail, end;
    // The folders between each path's start and its file name go first, the
    // paths in their order, so that the words around them (what failed, and
    // why) stay whole.
    for (size_t from = 0; !done && find_path(cur.c_str(), from, start, tail, end);) {
        for (size_t h = tail - start; !done && h-- > 1;)
            done = !is_continuation(cur[start + h]) && tail - start - h >= 4 && join(start + h, tail);
        if (!done && tail - start > 4) {
            join(start + 1, tail);
            end -= tail - (start + 4);
            cur = cand;
        }
        from = end;
    }
    // Then the start of a file name, the first path's first.
    for (size_t from = 0; !done && find_path(cur.c_str(), from, start, tail, end); from = end)
        for (size_t k = tail + 1; !done && k < end; ++k) done = !is_continuation(cur[k]) && join(start + 1, k);
    // Other text ends at a word where it can, else inside one.
    size_t n = cur.size();
    for (size_t k = n; !done && k-- > 1;) done = cur[k] == ' ' && cur[k - 1] != ' ' && join(k, n);
    for (size_t k = n; !done && k-- > 0;) done = !is_continuation(cur[k]) && join(k, n);
    fe_copy(text, cap, done ? cand.c_str() : "");
}

void fe_cut_end(char *text, size_t cap, int size, int max_w) {
    if (fe_text_width(text, size) > max_w) elide(text, cap, max_w, size, false);
}

int fe_fit_lines(const char *text, int size, int max_w, int lines, char *out, size_t cap) {
    char fitted[512];
    fe_copy(fitted, sizeof fitted, text);
    fe_fit_text(fitted, sizeof fitted, {size, max_w, lines > 1 ? 2 : 1, sizeof fitted});
    size_t first, second;
    if (lines < 2 || fe_split_lines(fitted, size, max_w, &first, &second) == 1) {
        fe_copy(out, cap, fitted);
        return 1;
    }
    std::snprintf(out, cap, "%.*s\n%s", static_cast<int>(first), fitted, fitted + second);
    return 2;
}

int fe_draw_lines(const char *lines, int x, int y, int size, uint32_t colour, int align) {
    char line[512];
    for (const char *p = lines; *p; y += fe_line_height(size)) {
        size_t n = std::strcspn(p, "\n");
        std::snprintf(line, sizeof line, "%.*s", static_cast<int>(n), p);
        fe_draw_text(g_fe.renderer, line, x, y, size, colour, align);
        p += n;
        if (*p) ++p;
    }
    return y;
}

int fe_subtitle_width() { return g_fe.output_w - fe_u(40) - (fe_u(40) + fe_u(80)); }

int fe_subtitle_size() { return fe_text_u(18); }

void fe_fit_message(char *text, size_t cap, size_t max_bytes) { fe_fit_text(text, cap, {0, 0, 1, max_bytes}); }

double fe_ms_since(uint64_t t) {
    if (!g_fe.perf_freq) return 1e9;
    return static_cast<double>(fe_now() - t) * 1000.0 / static_cast<double>(g_fe.perf_freq);
}

int fe_ui_unit_for(int output_w, int output_h) {
    int a = output_w * 100 / 1280, b = output_h * 100 / 760;
    int m = a < b ? a : b;
    return m > 45 ? m : 45;
}

uint32_t fe_accent_colour() {
    int a = g_fe.settings.accent;
    if (a >= 0 && a < 6) return accents[a].colour;
    if (a == 6)
        for (const accent_row &r : accents)
            if (std::strcmp(r.name, g_fe.profile.accent) == 0) return r.colour;
    return accents[0].colour;
}

// ---- Stack -------------------------------------------------------------------

void fe_restart_page() {
    g_fe.page_opened_at = fe_now();
    g_fe.highlight_y = -1;
    g_restarted_page = fe_top_page();
}

int fe_top_page() { return g_fe.page_depth > 0 ? g_fe.pages[g_fe.page_depth - 1] : fe_pg_main; }

void fe_open_menu(int page) {
    g_fe.menu_open = 1;
    g_fe.page_depth = 1;
    g_fe.pages[0] = page;
    fe_restart_page();
    if (page == fe_pg_save || page == fe_pg_load) g_fe.slots_dirty = 1;
    fe_release_inputs();
    fe_audio_flush();
    if (g_fe.audio_device) SDL_PauseAudioDevice(g_fe.audio_device, 1);
}

void fe_close_menu() {
    g_fe.menu_open = 0;
    g_fe.page_depth = 0;
    g_fe.hold_inputs = 1;
    fe_release_inputs();
    g_fe.pace_acc_ms = 0;
    g_fe.last_pass_time = fe_now();
    if (g_fe.audio_device) SDL_PauseAudioDevice(g_fe.audio_device, 0);
}

void fe_push_page(int page) {
    if (g_fe.page_depth < fe_page_stack_max) g_fe.pages[g_fe.page_depth++] = page;
    fe_restart_page();
}

void fe_pop_page() {
    if (g_fe.page_depth > 0) --g_fe.page_depth;
    fe_restart_page();
}

void fe_show_main_menu() {
    g_fe.page_depth = 1;
    g_fe.pages[0] = fe_pg_main;
    fe_restart_page();
}

void fe_pop_or_leave() {
    fe_pop_page();
    if (g_fe.page_depth > 0) return;
    if (g_fe.running)
        fe_close_menu();
    else
        fe_show_main_menu();
}

// ---- Messages ----------------------------------------------------------------

void fe_confirm(int type, int value, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_fe.dialog_text, sizeof g_fe.dialog_text, fmt, ap);
    va_end(ap);
    g_fe.dialog_type = type;
    g_fe.dialog_value = value;
    g_fe.page_selection[fe_pg_dialog] = 1;
    fe_push_page(fe_pg_dialog);
}

// ---- Widgets -----------------------------------------------------------------

int fe_page_header(const char *title, const char *subtitle) {
    SDL_Renderer *rd = g_fe.renderer;
    double el = fe_ms_since(g_fe.page_opened_at);
    int alpha = el / fe_header_fade_ms * 255.0 >= 255.0 ? 255 : static_cast<int>(el / fe_header_fade_ms * 255.0);
    int m = fe_u(40);
    int right = g_fe.output_w - m;
    if (beside_a_panel(fe_top_page())) {
        right = g_fe.output_w * 46 / 100 > fe_u(520) ? g_fe.output_w * 46 / 100 : fe_u(520);
        if (right > g_fe.output_w - m) right = g_fe.output_w - m;
    }
    int y0 = fe_u(36);
    char context[256];
    if (g_fe.suite)
        std::snprintf(context, sizeof context, "%s  \xc2\xb7  %s", g_fe.suite->title, g_fe.adapter->title);
    else
        fe_copy(context, sizeof context, g_fe.adapter->title);
    uint32_t dim = fe_rgba(150, 156, 172, alpha);
    fe_draw_text(rd, context, m, y0, fe_text_u(22), dim, 0);
    fe_draw_text(rd, title, m, y0 + fe_u(30), fe_u(44), fe_rgba(244, 246, 250, alpha), 0);
    fe_fill_rect(rd, m, y0 + fe_u(86), fe_u(64), g_fe.ui_unit / 25, with_alpha(fe_accent_colour(), alpha));
    // Set a little lower than the title's descenders reach, which it would
    // otherwise touch under titles such as "Gameplay".
    int sub_size = fe_subtitle_size(), sub_y = y0 + fe_u(84);
    if (subtitle && *subtitle) {
        // A subtitle can be a folder path: it keeps its start and its last name.
        char sub[300];
        fe_copy(sub, sizeof sub, subtitle);
        fe_fit_text(sub, sizeof sub, {sub_size, fe_subtitle_width(), 1, sizeof sub});
        fe_draw_text(rd, sub, m + fe_u(80), sub_y, sub_size, dim, 0);
    }
    g_fe.item_counter = 0;
    g_fe.footer_hint[0] = 0;
    g_fe.footer_lines = 1;
    g_list = list_pass{};
    g_list.page = fe_top_page();
    g_list.depth = g_fe.page_depth;
    g_list.selection = g_fe.page_selection[g_list.page];
    g_list.check_focus = g_restarted_page == g_list.page;
    // A subtitle held at the least text size pushes the list down.
    int under_subtitle = sub_y + fe_line_height(sub_size) + fe_u(4);
    g_fe.list_top = y0 + fe_u(110) > under_subtitle ? y0 + fe_u(110) : under_subtitle;
    g_fe.list_row_height = fe_u(48);
    g_fe.list_x = m;
    g_fe.list_width = right - m;
    end_list_at(g_fe.output_h - fe_u(70));
    return g_fe.list_rows;
}

void fe_footer_room_for(const char *hint) {
    char lines[512];
    if (!hint || g_fe.footer_lines > 1 ||
        fe_fit_lines(hint, footer_hint_size(), footer_hint_width(), 2, lines, sizeof lines) < 2)
        return;
    g_fe.footer_lines = 2;
    end_list_at(g_fe.list_bottom - fe_line_height(footer_hint_size()));
}

int fe_footer_top() { return footer_line_y() - fe_u(10); }

void fe_labels_read_whole() { g_list.labels_whole = true; }

bool fe_menu_item(const char *label, const char *value, int *delta, const char *hint) {
    return fe_menu_item_enabled(label, value, true, delta, hint);
}

bool fe_menu_item_enabled(const char *label, const char *value, bool enabled, int *delta, const char *hint) {
    SDL_Renderer *rd = g_fe.renderer;
    int p = g_list.page;
    int i = g_fe.item_counter++;
    if (delta) *delta = 0;
    if (enabled && g_list.first_enabled < 0) g_list.first_enabled = i;
    if (i == g_list.selection) g_list.selection_enabled = enabled;
    if (i < g_fe.page_scroll[p] || i >= g_fe.page_scroll[p] + g_fe.list_rows) return false;
    int t = g_fe.list_top + (i - g_fe.page_scroll[p]) * g_fe.list_row_height;
    int b = g_fe.list_row_height - fe_u(6);
    int x = g_fe.list_x, width = g_fe.list_width;
    bool hovered = pointer_in(x, t, width, b);
    // A pointer that moved chooses the row under it; a click is a choice
    // too, moved or not, and acts on that row below.
    if (hovered && (g_fe.mouse_moved || g_fe.mouse_click)) g_fe.page_selection[p] = i;
    bool selected = g_fe.page_selection[p] == i;
    uint32_t accent = fe_accent_colour();
    if (selected) {
        g_fe.highlight_y =
            g_fe.highlight_y < 0 ? static_cast<float>(t) : g_fe.highlight_y + (t - g_fe.highlight_y) * 0.35f;
        // Within half a pixel it is drawn on its row: it stops there, so a
        // still menu stops changing.
        if (std::fabs(t - g_fe.highlight_y) < 0.5f) g_fe.highlight_y = static_cast<float>(t);
        int hy = static_cast<int>(g_fe.highlight_y + 0.5f);
        int ar = accent & 255, ag = (accent >> 8) & 255, ab = (accent >> 16) & 255;
        fe_fill_rounded_rect(rd, x - fe_u(12), hy, width + fe_u(12), b, fe_u(8),
                             fe_rgba(ar / 5 + 20, ag / 5 + 22, ab / 5 + 30, 235));
        fe_fill_rect(rd, x - fe_u(12), hy + fe_u(8), g_fe.ui_unit / 25, b - fe_u(16), accent);
        if (hint) fe_copy(g_fe.footer_hint, sizeof g_fe.footer_hint, hint);
    }
    int label_size = fe_text_u(24), value_size = fe_text_u(22);
    int y = t + (b - fe_line_height(label_size)) / 2;
    uint32_t lc, vc;
    if (!enabled)
        lc = vc = fe_rgba(96, 100, 112);
    else if (selected)
        lc = fe_rgba(255, 255, 255), vc = accent;
    else
        lc = fe_rgba(206, 210, 220), vc = fe_rgba(160, 166, 182);
    char shown_label[300], shown[300] = "";
    fe_copy(shown_label, sizeof shown_label, label);
    bool arrows = value && selected && enabled && delta;
    if (arrows)
        std::snprintf(shown, sizeof shown, "<  %s  >", value);
    else if (value)
        fe_copy(shown, sizeof shown, value);
    fit_row(shown_label, sizeof shown_label, label_size, shown, sizeof shown, arrows ? value : nullptr, value_size,
            width - fe_u(24) - (value ? fe_u(32) : 0), g_list.labels_whole);
    fe_draw_text(rd, shown_label, x + fe_u(8), y, label_size, lc, 0);
    if (value) fe_draw_text(rd, shown, x + width - fe_u(16), y, value_size, vc, 2);
    if (!selected || !enabled || !list_takes_input()) return false;
    // Keys act on the item selected when the pass began, a click on the item under the pointer.
    bool keys = i == g_list.selection;
    if (delta && keys) {
        if (g_fe.nav_left) *delta = -1;
        if (g_fe.nav_right) *delta = 1;
    }
    bool activated = (keys && g_fe.nav_accept) || (g_fe.mouse_click && hovered);
    if (activated || (delta && *delta)) g_list.acted = true;
    return activated;
}

int fe_list_right() {
    int right = g_fe.list_x + g_fe.list_width;
    if (g_fe.item_counter > g_fe.list_rows) right += fe_u(8) + fe_u(3); // the scroll track
    return right;
}

void fe_draw_scroll_track(int top, int bottom, int first, int shown, int count) {
    if (count <= 0) return;
    int tx = g_fe.list_x + g_fe.list_width + fe_u(8), span = bottom - top;
    fe_fill_rect(g_fe.renderer, tx, top, fe_u(3), span, fe_rgba(40, 44, 56));
    fe_fill_rect(g_fe.renderer, tx, top + first * span / count, fe_u(3), shown * span / count, fe_accent_colour());
}

bool fe_beside_the_list(int x) { return x >= fe_list_right() + fe_u(6); }

bool fe_menu_item_focused() { return g_fe.item_counter - 1 == g_list.selection && list_takes_input(); }

void fe_menu_footer() {
    SDL_Renderer *rd = g_fe.renderer;
    int p = g_list.page;
    g_fe.item_count = g_fe.item_counter;
    int n = g_fe.item_count;
    if (n <= 0) return;
    int rows = g_fe.list_rows;
    if (g_list.check_focus) {
        g_restarted_page = -1;
        int &sel = g_fe.page_selection[p];
        if (sel == g_list.selection && sel < n && !g_list.selection_enabled && g_list.first_enabled >= 0) {
            sel = g_list.first_enabled;
            g_fe.highlight_y = -1;
        }
    }
    int s = g_fe.page_selection[p] - g_fe.mouse_wheel;
    if (g_fe.nav_up) s -= 1;
    if (g_fe.nav_down) s += 1;
    if (g_fe.nav_page_up) s -= rows;
    if (g_fe.nav_page_down) s += rows;
    if (s >= n) s = (g_fe.nav_down && !g_fe.nav_page_down) ? 0 : n - 1;
    if (s < 0) s = (g_fe.nav_up && !g_fe.nav_page_up) ? n - 1 : 0;
    int c = g_fe.page_scroll[p];
    if (s < c) c = s;
    if (s >= c + rows) c = s - rows + 1;
    if (c > n - rows) c = n - rows > 0 ? n - rows : 0;
    g_fe.page_selection[p] = s;
    g_fe.page_scroll[p] = c;
    if (n > rows) fe_draw_scroll_track(g_fe.list_top, g_fe.list_bottom, c, rows, n);
    int yf = footer_line_y();
    fe_fill_rect(rd, 0, fe_footer_top(), g_fe.output_w, 1, fe_rgba(40, 44, 56));
    int hint_end = 0, hint_size = footer_hint_size(), legend_size = fe_text_u(18);
    if (g_fe.footer_hint[0]) {
        char hint[512];
        if (fe_fit_lines(g_fe.footer_hint, hint_size, footer_hint_width(), g_fe.footer_lines, hint, sizeof hint) > 1) {
            fe_draw_lines(hint, fe_u(40), yf, hint_size, fe_rgba(170, 176, 190), 0);
            return; // the legend has no room beside two lines
        }
        hint_end = fe_u(40) + fe_draw_text(rd, hint, fe_u(40), yf, hint_size, fe_rgba(170, 176, 190), 0);
    }
    // On a narrow output a long hint and the key legend would run into each
    // other; the hint says more, so the legend gives way.
    static const char legend[] = "Enter/A  Select     Esc/B  Back     Left/Right  Change";
    int legend_x = g_fe.output_w - fe_u(40) - fe_text_width(legend, legend_size);
    if (!hint_end || hint_end + fe_u(40) <= legend_x)
        fe_draw_text(rd, legend, g_fe.output_w - fe_u(40), yf, legend_size, fe_rgba(110, 116, 130), 2);
}

// ---- Menu inputs -------------------------------------------------------------

void fe_clear_menu_inputs() {
    g_fe.nav_up = g_fe.nav_down = g_fe.nav_left = g_fe.nav_right = 0;
    g_fe.nav_accept = g_fe.nav_back = g_fe.nav_page_up = g_fe.nav_page_down = 0;
    g_fe.nav_action = 0;
    g_fe.mouse_moved = g_fe.mouse_click = g_fe.mouse_wheel = 0;
}

bool fe_menu_inputs_set() {
    return g_fe.nav_up || g_fe.nav_down || g_fe.nav_left || g_fe.nav_right || g_fe.nav_accept || g_fe.nav_back ||
           g_fe.nav_page_up || g_fe.nav_page_down || g_fe.nav_action || g_fe.mouse_click || g_fe.mouse_wheel;
}

void fe_look_at_pointer() {
    // Asked now, after the change: SDL puts a pointer that was in the window
    // back at its place there when the window switches to or from full
    // screen, and a pointer that rested outside stays where it was.
    int x = 0, y = 0;
    g_fe.pointer_place_newer =
        fe_pointer_on_screen(g_fe.window, &x, &y, &g_fe.pointer_window_x, &g_fe.pointer_window_y);
    if (g_fe.pointer_place_newer && !g_fe.pointer_first_sight) {
        g_fe.pointer_screen_x = x;
        g_fe.pointer_screen_y = y;
        g_fe.pointer_seen = 1;
    }
}

void fe_settle_pointer() {
    fe_look_at_pointer();
    g_fe.pointer_settling = 1;
}

void fe_window_changed() { g_fe.window_changed_at = fe_now(); }

void fe_pointer_at_window_creation() {
    g_fe.pointer_first_sight = 0;
    fe_settle_pointer();
    g_fe.pointer_first_sight = 1;
}

void fe_window_changing() {
    if (!g_fe.window || !(SDL_GetWindowFlags(g_fe.window) & SDL_WINDOW_SHOWN)) return;
    g_fe.pointer_first_sight = 0;
    fe_settle_pointer();
}

void fe_pointer_entered() {
    const bool seen = g_fe.pointer_seen;
    const int was_x = g_fe.pointer_screen_x, was_y = g_fe.pointer_screen_y;
    g_fe.pointer_first_sight = 0;
    fe_settle_pointer();
    bool rests;
    if (g_fe.pointer_place_newer && seen) {
        // A window that came under the pointer, or went from over it, finds
        // it where it was last seen (or where SDL put it back): any other
        // place is one it moved to, however soon after a change.
        rests = g_fe.pointer_screen_x == was_x && g_fe.pointer_screen_y == was_y;
    } else {
        // Without the place, the window system's enter for the window's own
        // change, which comes within this time of it, is taken for a rest.
        constexpr double change_answer_s = 0.5;
        rests = g_fe.window_changed_at &&
                fe_now() - g_fe.window_changed_at <= uint64_t(change_answer_s * double(SDL_GetPerformanceFrequency()));
    }
    if (rests) return;
    g_fe.pointer_settling = 0;
    g_fe.pointer_came_in = 1;
}

void fe_menu_event(const SDL_Event *e) {
    switch (e->type) {
    case SDL_KEYDOWN: {
        bool first = e->key.repeat == 0;
        switch (e->key.keysym.scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_SPACE:
        case SDL_SCANCODE_KP_ENTER:
            if (first) g_fe.nav_accept = 1;
            break;
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_BACKSPACE:
            if (first) g_fe.nav_back = 1;
            break;
        case SDL_SCANCODE_TAB:
            if (first) g_fe.nav_action = 1;
            break;
        case SDL_SCANCODE_DELETE:
            if (first) g_fe.nav_action = 2;
            break;
        case SDL_SCANCODE_PAGEUP: g_fe.nav_page_up = 1; break;
        case SDL_SCANCODE_PAGEDOWN: g_fe.nav_page_down = 1; break;
        case SDL_SCANCODE_UP: g_fe.nav_up = 1; break;
        case SDL_SCANCODE_DOWN: g_fe.nav_down = 1; break;
        case SDL_SCANCODE_LEFT: g_fe.nav_left = 1; break;
        case SDL_SCANCODE_RIGHT: g_fe.nav_right = 1; break;
        default: break;
        }
        break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
        switch (e->cbutton.button) {
        case SDL_CONTROLLER_BUTTON_A: g_fe.nav_accept = 1; break;
        case SDL_CONTROLLER_BUTTON_B: g_fe.nav_back = 1; break;
        case SDL_CONTROLLER_BUTTON_Y: g_fe.nav_action = 1; break;
        case SDL_CONTROLLER_BUTTON_X: g_fe.nav_action = 2; break;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: g_fe.nav_page_up = 1; break;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: g_fe.nav_page_down = 1; break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: g_fe.nav_up = 1; break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: g_fe.nav_down = 1; break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: g_fe.nav_left = 1; break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: g_fe.nav_right = 1; break;
        default: break;
        }
        break;
    case SDL_MOUSEMOTION: {
        // A window that appears, grows or goes full screen under a still
        // pointer gets a motion event too, at times with the place the pointer
        // had in the window before: only a pointer that moved on the screen
        // since it last rested chooses. Where the screen position is not
        // known, the first motion after such a change is taken as where the
        // pointer rests.
        int sx = 0, sy = 0;
        bool moved = e->motion.x != g_fe.mouse_last_x || e->motion.y != g_fe.mouse_last_y;
        if (fe_pointer_on_screen(g_fe.window, &sx, &sy)) {
            moved = moved && (sx != g_fe.pointer_screen_x || sy != g_fe.pointer_screen_y);
            g_fe.pointer_screen_x = sx;
            g_fe.pointer_screen_y = sy;
            g_fe.pointer_seen = 1;
        } else {
            moved = moved && !g_fe.pointer_settling;
        }
        if (g_fe.pointer_came_in) moved = true; // where it crossed into the window
        g_fe.pointer_came_in = 0;
        g_fe.pointer_settling = 0;
        g_fe.pointer_place_newer = 0;
        if (moved) g_fe.mouse_moved = 1;
        g_fe.mouse_x = e->motion.x;
        g_fe.mouse_y = e->motion.y;
        g_fe.mouse_last_x = e->motion.x;
        g_fe.mouse_last_y = e->motion.y;
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
        // Where the click was: the pass that takes it may come after the pointer moved on.
        g_fe.mouse_x = g_fe.pointer_place_newer ? g_fe.pointer_window_x : e->button.x;
        g_fe.mouse_y = g_fe.pointer_place_newer ? g_fe.pointer_window_y : e->button.y;
        if (e->button.button == SDL_BUTTON_LEFT) g_fe.mouse_click = 1;
        if (e->button.button == SDL_BUTTON_RIGHT) g_fe.nav_back = 1;
        break;
    case SDL_MOUSEWHEEL: {
        int steps = e->wheel.y;
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
        g_fe.mouse_wheel += steps;
        break;
    }
    default: break;
    }
}

void fe_menu_stick_nav() {
    // 1 up, 2 down, 3 left, 4 right.
    int dir = 0;
    for (int i = 0; i < g_fe.controller_count && !dir; ++i) {
        SDL_GameController *c = g_fe.controllers[i];
        if (!c) continue;
        int vy = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
        int vx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        if (vy < -20000)
            dir = 1;
        else if (vy > 20000)
            dir = 2;
        else if (vx < -20000)
            dir = 3;
        else if (vx > 20000)
            dir = 4;
    }
    uint64_t now = fe_now();
    bool fire = false;
    if (!dir) {
        g_fe.stick_direction = 0;
        return;
    }
    if (dir != g_fe.stick_direction) {
        g_fe.stick_direction = dir;
        g_fe.stick_repeat_at = now + g_fe.perf_freq * 350 / 1000;
        fire = true;
    } else if (now >= g_fe.stick_repeat_at) {
        g_fe.stick_repeat_at = now + g_fe.perf_freq * 110 / 1000;
        fire = true;
    }
    if (!fire) return;
    int *flags[] = {&g_fe.nav_up, &g_fe.nav_down, &g_fe.nav_left, &g_fe.nav_right};
    *flags[dir - 1] = 1;
}

// ---- Dialog and error page ------------------------------------------------

namespace {

void dialog_action(int type, int value) {
    const fe_settings &s = g_fe.settings;
    switch (type) {
    case 0:
        if (value == 99 && fe_movie_play_latest()) fe_close_menu();
        break;
    case 1:
        if (fe_end_game(s.autosave_exit) && fe_settings_kept_at_quit(fe_quit_by_exit)) g_fe.quit_requested = 1;
        break;
    case 2:
        if (fe_end_game(s.autosave_menu)) fe_show_main_menu();
        break;
    case 3:
    case 6:
        if (g_fe.rom_loaded) fe_start_game();
        fe_close_menu();
        break;
    case 4:
        if (fe_load_slot(value)) {
            if (value != 0) g_fe.slot = value;
            fe_close_menu();
        }
        break;
    case 5:
        fe_save_slot(value);
        g_fe.slot = value;
        fe_scan_slots();
        fe_pop_page();
        if (g_fe.page_depth > 0 && fe_top_page() == fe_pg_pause) fe_close_menu();
        break;
    case 7: fe_reset_all_settings(); break;
    case 8:
        fe_bindings_defaults();
        g_fe.settings.deadzone = 30;
        g_fe.settings.menu_combo = 0;
        fe_settings_save();
        fe_toast("Default controls restored");
        break;
    case 9: {
        char path[fe_path_max];
        if (fe_state_path(value, path)) fe_delete_file(path);
        g_fe.slots_dirty = 1;
        break;
    }
    case 10: {
        char path[fe_path_max];
        fe_copy(path, sizeof path, g_fe.dialog_path);
        if (!fe_end_game(s.autosave_menu)) break;
        if (fe_load_rom(path)) {
            fe_settings_save();
            fe_toast("ROM ready: %s", fe_path_basename(path));
            fe_show_main_menu();
        } else {
            fe_report_error("ROM not usable", "%s", g_fe.rom_banner);
        }
        break;
    }
    case 11:
        if (!fe_end_game(s.autosave_menu)) break;
        fe_switch_version(value);
        fe_show_main_menu();
        break;
    default: break;
    }
}

// A centred panel of w100 x h100 hundredths of the unit.
SDL_Rect centred_panel(int w100, int h100) {
    int pw = fe_u(w100), ph = fe_u(h100);
    return fe_panel_in_window({(g_fe.output_w - pw) / 2, (g_fe.output_h - ph) / 2, pw, ph});
}

// The bar is the panel's top rows, so it keeps within the rounded corners.
void draw_panel(const SDL_Rect &r, uint32_t bar) {
    int bar_h = g_fe.ui_unit / 25;
    fe_fill_rounded_rows(g_fe.renderer, r.x, r.y, r.w, r.h, fe_u(16), bar_h, r.h, fe_rgba(24, 27, 38, 252));
    fe_fill_rounded_rows(g_fe.renderer, r.x, r.y, r.w, r.h, fe_u(16), 0, bar_h, bar);
}

} // namespace

SDL_Rect fe_panel_in_window(SDL_Rect r) {
    int room = g_fe.output_w - 2 * fe_u(16);
    if (r.w > room) {
        r.w = room;
        r.x = (g_fe.output_w - room) / 2;
    }
    return r;
}

SDL_Rect fe_dialog_panel() { return centred_panel(760, 250); }

SDL_Rect fe_error_panel() { return centred_panel(900, 380); }

void fe_draw_dialog_panel() { draw_panel(fe_dialog_panel(), fe_accent_colour()); }

void fe_draw_error_panel() { draw_panel(fe_error_panel(), fe_rgba(236, 120, 88)); }

void fe_draw_dialog() {
    SDL_Renderer *rd = g_fe.renderer;
    int ow = g_fe.output_w;
    SDL_Rect panel = fe_dialog_panel();
    int py = panel.y, ph = panel.h;
    uint32_t accent = fe_accent_colour();
    int bw = fe_u(200), bh = fe_u(56);
    int by = py + ph - fe_u(56) - fe_u(36);
    // A question wider than the panel goes on as many lines as fit above the buttons.
    fe_draw_wrapped(g_fe.dialog_text, ow / 2, py + fe_u(56), fe_text_u(22), panel.w - fe_u(72), fe_text_len(30, 22),
                    by - fe_text_len(30, 22), fe_rgba(232, 234, 240), 1);
    int &choice = g_fe.page_selection[fe_pg_dialog];
    if (g_fe.nav_left || g_fe.nav_up) choice = 0;
    if (g_fe.nav_right || g_fe.nav_down) choice = 1;
    const int bx[2] = {ow / 2 - fe_u(20) - fe_u(200), ow / 2 + fe_u(20)};
    const char *labels[2] = {"Yes", "No"};
    int answer = -1;
    for (int k = 0; k < 2; ++k) {
        bool hovered = pointer_in(bx[k], by, bw, bh);
        if (hovered && g_fe.mouse_moved) choice = k;
        if (hovered && g_fe.mouse_click) answer = k;
    }
    for (int k = 0; k < 2; ++k) {
        bool chosen = choice == k;
        fe_fill_rounded_rect(rd, bx[k], by, bw, bh, fe_u(10), chosen ? accent : fe_rgba(44, 48, 62));
        fe_draw_text(rd, labels[k], bx[k] + fe_u(100), by + (bh - fe_line_height(fe_text_u(24))) / 2, fe_text_u(24),
                     chosen ? fe_rgba(10, 12, 16) : fe_rgba(220, 224, 232), 1);
    }
    if (g_fe.nav_accept && answer < 0) answer = choice;
    if (answer < 0) {
        if (g_fe.nav_back) fe_pop_page();
        return;
    }
    fe_pop_page();
    if (answer == 0) dialog_action(g_fe.dialog_type, g_fe.dialog_value);
}

int fe_wrap_lines(const char *text, size_t len, int y, int size, int max_w, int step, int bottom, fe_line_sink sink,
                  void *ctx) {
    const char *p = text;
    const char *end = text + len;
    int cursor = y;
    while (p < end && cursor < bottom) {
        const char *feed = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        size_t rest = static_cast<size_t>((feed ? feed : end) - p);
        if (rest == 0) {
            cursor += fe_u(14);
            ++p;
            continue;
        }
        char line[200];
        size_t n = rest < 199 ? rest : 199;
        std::memcpy(line, p, n);
        line[n] = 0;
        while (n > 1 && fe_text_width(line, size) > max_w) {
            size_t cut = 0;
            for (size_t k = n - 1; k >= 1; --k)
                if (line[k] == ' ' || line[k] == '/' || line[k] == '\\') {
                    cut = k;
                    break;
                }
            n = cut ? cut : n - 1;
            line[n] = 0;
        }
        sink(ctx, line, p, cursor);
        cursor += step;
        p += n;
        if (p < end && (*p == '\n' || *p == ' ')) ++p;
    }
    return cursor;
}

namespace {
struct wrapped_draw {
    int x, size, align;
    uint32_t colour;
};
void draw_line_cb(void *ctx, const char *line, const char *, int y) {
    const wrapped_draw &d = *static_cast<const wrapped_draw *>(ctx);
    fe_draw_text(g_fe.renderer, line, d.x, y, d.size, d.colour, d.align);
}
} // namespace

int fe_draw_wrapped(const char *text, int x, int y, int size, int max_w, int step, int bottom, uint32_t colour,
                    int align) {
    wrapped_draw d{x, size, align, colour};
    return fe_wrap_lines(text, std::strlen(text), y, size, max_w, step, bottom, draw_line_cb, &d);
}

int fe_error_footer_y() {
    SDL_Rect panel = fe_error_panel();
    return panel.y + panel.h - fe_u(52);
}

void fe_draw_error_page() {
    SDL_Renderer *rd = g_fe.renderer;
    SDL_Rect panel = fe_error_panel();
    int px = panel.x, py = panel.y, pw = panel.w;
    fe_draw_text(rd, g_fe.error_title, px + fe_u(36), py + fe_u(28), fe_u(30), fe_rgba(244, 246, 250), 0);
    int step = fe_text_len(28, 20), press_y = fe_error_footer_y();
    fe_draw_wrapped(g_fe.error_message, px + fe_u(36), py + fe_u(84), fe_text_u(20), pw - fe_u(72), step,
                    press_y - step, fe_rgba(210, 214, 222));
    fe_draw_text(rd, "Press Enter / A to continue", px + pw - fe_u(36), press_y, fe_text_u(18), fe_rgba(140, 146, 160),
                 2);
    if (g_fe.nav_accept || g_fe.nav_back || g_fe.mouse_click) fe_pop_or_leave();
}
