// The display frame: background and picture, gadgets, the menu page with its
// overlays, status labels and the toast; plus the gadget pages.
#include <cstdio>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

const char *const fe_position_names[6] = {"Top left",     "Top right",  "Bottom left",
                                          "Bottom right", "Top centre", "Bottom centre"};
const char *const fe_size_names[3] = {"Small", "Medium", "Large"};

namespace {

const char *const own_gadgets[3] = {"FPS", "Frame Time", "Input Display"};

int gadget_count() {
    int n = 3 + static_cast<int>(g_fe.adapter->gadget_count);
    return n > fe_max_gadgets ? fe_max_gadgets : n;
}

int gadget_h(const fe_gadget &g) {
    static const int h100[3] = {18, 24, 34};
    return g_fe.ui_unit * h100[fe_wrap(g.size, 3)];
}

bool from_bottom(int position) { return position == 2 || position == 3 || position == 5; }

// A box of w x h in its corner or at its centre, the margin away from the edges.
SDL_Rect anchored(int position, int bw, int bh) {
    int m = fe_u(16), ow = g_fe.output_w, oh = g_fe.output_h;
    int x = position == 0 || position == 2 ? m : position == 1 || position == 3 ? ow - bw - m : (ow - bw) / 2;
    return {x, from_bottom(position) ? oh - bh - m : m, bw, bh};
}

// Items closer than this are taken as touching.
int item_gap() { return fe_u(6); }

bool too_close(const SDL_Rect &a, const SDL_Rect &b, int gap) {
    return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
}

// Moves r along its edge (down from the top, up from the bottom) past every
// item it comes too close to. It only ever moves one way, so it passes each
// item at most once.
void clear_of_placed(SDL_Rect &r, bool bottom, const fe_screen_layout &l) {
    int gap = item_gap();
    for (int i = 0; i < l.count;) {
        const SDL_Rect &b = l.items[i].box;
        if (!too_close(r, b, gap)) {
            ++i;
            continue;
        }
        r.y = bottom ? b.y - gap - r.h : b.y + b.h + gap;
        i = 0;
    }
}

fe_screen_item &add_item(fe_screen_layout &l, int kind, int gadget, int size, const char *text) {
    fe_screen_item &it = l.items[l.count++];
    it.kind = kind;
    it.gadget = gadget;
    it.size = size;
    fe_copy(it.text, sizeof it.text, text ? text : "");
    return it;
}

// Places the newest item: in its slot, moved by the offsets, clear of the rest.
void settle(fe_screen_layout &l, SDL_Rect r, bool bottom, int offset_x, int offset_y) {
    l.count--;
    clear_of_placed(r, bottom, l);
    r.x += offset_x;
    r.y += offset_y;
    if (offset_x || offset_y) clear_of_placed(r, bottom, l);
    l.items[l.count++].box = r;
}

int input_display_players() {
    int players = static_cast<int>(g_fe.adapter->players);
    return players < 1 ? 2 : players > 4 ? 4 : players;
}

void layout_gadgets(fe_screen_layout &l) {
    int n = gadget_count();
    char text[96];
    for (int i = 0; i < n; ++i) {
        const fe_gadget &g = g_fe.settings.gadgets[i];
        if (!g.enabled) continue;
        int h = gadget_h(g), f = h / 100, bw, bh, kind = fe_item_gadget;
        text[0] = 0;
        if (i == 0) {
            // The loop's rate while nothing runs is no frame rate of the game.
            if (g_fe.paused) continue;
            std::snprintf(text, sizeof text, "%.1f fps", g_fe.fps);
        } else if (i == 1) {
            std::snprintf(text, sizeof text, "%.2f ms", g_fe.frame_ms_avg);
        } else if (i == 2) {
            kind = fe_item_input_display;
        } else {
            const fe_gadget_def &def = g_fe.adapter->gadgets[i - 3];
            if (!def.read || !def.read(text, sizeof text)) continue;
            text[sizeof text - 1] = 0;
        }
        if (kind == fe_item_input_display) {
            bw = 14 * f;
            bh = f / 3 + input_display_players() * (f + f / 3);
        } else {
            f = f > fe_min_text_px ? f : fe_min_text_px;
            bw = fe_text_width(text, f) + f;
            bh = fe_line_height(f) + f / 2;
        }
        int pos = fe_wrap(g.position, 6);
        add_item(l, kind, i, f, text);
        settle(l, anchored(pos, bw, bh), from_bottom(pos), g_fe.ui_unit * g.offset_x / 100,
               g_fe.ui_unit * g.offset_y / 100);
    }
}

// A one-line label whose text starts at (x, y). Its line holds a pixel more than the
// rounded width: a last glyph whose ink meets the end of its advance can reach into it.
void add_label(fe_screen_layout &l, int kind, const char *text, int x, int y, int size, bool bottom) {
    add_item(l, kind, -1, size, text);
    settle(l, {x, y, fe_text_width(text, size) + 1, fe_line_height(size)}, bottom, 0, 0);
}

// The movie label, and after it the frames recorded so far or the frame played of the
// movie's length; the count gives way where the line is wider than `max_w` at `size`,
// and then the movie's name loses its end.
void movie_tag(char *out, size_t cap, int size, int max_w) {
    const char *label = g_fe.movie_label;
    if (g_fe.movie_file) {
        std::snprintf(out, cap, "%s  %llu", label,
                      static_cast<unsigned long long>(g_fe.frame_count - g_fe.movie_first_frame));
    } else if (g_fe.movie_data && g_fe.movie_size >= 12) {
        const uint8_t *d = g_fe.movie_data;
        uint64_t start = 12 + (uint64_t(d[8]) | uint64_t(d[9]) << 8 | uint64_t(d[10]) << 16 | uint64_t(d[11]) << 24);
        uint64_t pos = g_fe.movie_pos > start ? g_fe.movie_pos - start : 0;
        uint64_t len = g_fe.movie_size > start ? g_fe.movie_size - start : 0;
        std::snprintf(out, cap, "%s  %llu / %llu", label, static_cast<unsigned long long>(pos / 4),
                      static_cast<unsigned long long>(len / 4));
    } else {
        fe_copy(out, cap, label);
    }
    if (fe_text_width(out, size) > max_w) {
        fe_copy(out, cap, label);
        fe_cut_end(out, cap, size, max_w);
    }
}

// The toast in at most two lines of max_w pixels at size, joined by a line
// feed, with the width of the wider; kept while the toast and the output
// stay the same.
struct toast_fit {
    char text[sizeof g_fe.toast_text];
    int size, max_w;
    char lines[sizeof g_fe.toast_text + 8];
    int count, widest;
};
toast_fit g_toast_fit;

const toast_fit &toast_lines(int size, int max_w) {
    toast_fit &f = g_toast_fit;
    if (f.size == size && f.max_w == max_w && std::strcmp(f.text, g_fe.toast_text) == 0) return f;
    fe_copy(f.text, sizeof f.text, g_fe.toast_text);
    f.size = size;
    f.max_w = max_w;
    f.count = fe_fit_lines(f.text, size, max_w, 2, f.lines, sizeof f.lines);
    char *second = std::strchr(f.lines, '\n');
    int a = second ? fe_text_width(second + 1, size) : 0;
    if (second) *second = 0;
    int b = fe_text_width(f.lines, size);
    if (second) *second = '\n';
    f.widest = a > b ? a : b;
    return f;
}

void draw_item(const fe_screen_item &it) {
    SDL_Renderer *rd = g_fe.renderer;
    const SDL_Rect &b = it.box;
    int f = it.size;
    switch (it.kind) {
    case fe_item_gadget: {
        int h = gadget_h(g_fe.settings.gadgets[it.gadget]);
        fe_fill_rounded_rect(rd, b.x, b.y, b.w, b.h, h / 300, fe_rgba(8, 10, 14, 170));
        fe_draw_text(rd, it.text, b.x + f / 2, b.y + f / 4, f, fe_rgba(240, 242, 246), 0);
        break;
    }
    case fe_item_input_display: {
        const fe_adapter *ad = g_fe.adapter;
        int r = f / 3;
        fe_fill_rounded_rect(rd, b.x, b.y, b.w, b.h, r, fe_rgba(8, 10, 14, 170));
        static const char *const tags[4] = {"1P", "2P", "3P", "4P"};
        uint32_t accent = fe_accent_colour();
        int ry = b.y + r;
        for (int p = 1; p <= input_display_players(); ++p) {
            fe_draw_text(rd, tags[p - 1], b.x + r, ry - f / 8, f * 3 / 4, fe_rgba(170, 176, 190), 0);
            int k = 0;
            for (uint32_t i = 0; i < ad->input_count && k < 8; ++i) {
                if (ad->inputs[i].player != p) continue;
                bool on = (g_fe.input_word & ad->inputs[i].mask) != 0;
                fe_fill_rounded_rect(rd, b.x + 2 * f + k * (f + r), ry, f, f * 3 / 4, f / 4,
                                     on ? accent : fe_rgba(50, 54, 66));
                ++k;
            }
            ry += f + r;
        }
        break;
    }
    case fe_item_paused: fe_draw_text(rd, it.text, b.x, b.y, f, fe_rgba(255, 255, 255, 230), 0); break;
    case fe_item_rewind: fe_draw_text(rd, it.text, b.x, b.y, f, fe_accent_colour(), 0); break;
    case fe_item_movie: fe_draw_text(rd, it.text, b.x, b.y, f, fe_rgba(255, 90, 90, 220), 0); break;
    case fe_item_toast: {
        // The accent bar is the panel's last rows, so it follows the rounded corners.
        int bar = fe_u(3);
        fe_fill_rounded_rows(rd, b.x, b.y, b.w, b.h, fe_u(10), 0, b.h - bar, fe_rgba(16, 18, 26, 230));
        fe_fill_rounded_rows(rd, b.x, b.y, b.w, b.h, fe_u(10), b.h - bar, b.h, fe_accent_colour());
        fe_draw_lines(it.text, b.x + b.w / 2, b.y + fe_u(8), f, fe_rgba(240, 242, 246), 1);
        break;
    }
    default: break;
    }
}

struct overlay_row {
    int page, shade_alpha;
    SDL_Rect (*box)(); // where the panel stands
    void (*panel)();   // never changes while the overlay is open
    void (*draw)();    // the content, which reacts to the pass's inputs
};
const overlay_row overlays[] = {
    {fe_pg_dialog, 160, fe_dialog_panel, fe_draw_dialog_panel, fe_draw_dialog},
    {fe_pg_error, 170, fe_error_panel, fe_draw_error_panel, fe_draw_error_page},
    {fe_pg_capture, 170, fe_capture_panel, fe_draw_capture_panel, fe_draw_capture},
};

const overlay_row *overlay_for(int page) {
    for (const overlay_row &o : overlays)
        if (o.page == page) return &o;
    return nullptr;
}

bool over_picture(int page) { return page == fe_pg_pause || page == fe_pg_save || page == fe_pg_load; }

// An overlay shows what the page beneath it stands on, so a page that draws
// its own preview (display, main menu) keeps its menu background under a
// dialog; an overlay with no page beneath stands on the picture.
bool picture_shown() {
    if (!g_fe.running) return false;
    if (!g_fe.menu_open) return true;
    if (g_fe.page_depth == 0) return false; // the main menu
    int d = g_fe.page_depth;
    while (d > 0 && overlay_for(g_fe.pages[d - 1])) --d;
    return d == 0 || over_picture(g_fe.pages[d - 1]);
}

void draw_page(int page) {
    switch (page) {
    case fe_pg_main: fe_page_main(); break;
    case fe_pg_pause: fe_page_pause(); break;
    case fe_pg_display: fe_page_display(); break;
    case fe_pg_audio: fe_page_audio(); break;
    case fe_pg_controls: fe_page_controls(); break;
    case fe_pg_players: fe_page_players(); break;
    case fe_pg_hotkeys: fe_page_hotkeys(); break;
    case fe_pg_gameplay: fe_page_gameplay(); break;
    case fe_pg_gadgets: fe_page_gadgets(); break;
    case fe_pg_extras: fe_page_extras(); break;
    case fe_pg_about: fe_page_about(); break;
    case fe_pg_save: fe_page_slots(true); break;
    case fe_pg_load: fe_page_slots(false); break;
    case fe_pg_browser: fe_page_file_browser(); break;
    case fe_pg_gadget_edit: fe_page_gadget_editor(); break;
    case fe_pg_versions: fe_page_versions(); break;
    case fe_pg_rom_config: fe_page_rom_config(); break;
    default: break;
    }
}

bool drawn_beneath(int page) {
    static const int pages[] = {0, 1, 2, 3, 4, 6, 7, 9, 11, 12, 13, 18, 19};
    for (int p : pages)
        if (p == page) return true;
    return false;
}

// Draws the page beneath an overlay with the pass's inputs set aside, so it
// shows but cannot react.
void draw_beneath_overlay() {
    int saved[] = {g_fe.nav_up,   g_fe.nav_down,    g_fe.nav_left,      g_fe.nav_right,  g_fe.nav_accept,
                   g_fe.nav_back, g_fe.nav_page_up, g_fe.nav_page_down, g_fe.nav_action, g_fe.mouse_x,
                   g_fe.mouse_y,  g_fe.mouse_moved, g_fe.mouse_click,   g_fe.mouse_wheel};
    float saved_highlight = g_fe.highlight_y;
    uint64_t saved_opened = g_fe.page_opened_at;
    fe_clear_menu_inputs();
    g_fe.mouse_x = g_fe.mouse_y = -1;
    int depth = g_fe.page_depth;
    g_fe.page_depth = depth - 1;
    if (g_fe.page_depth > 0 && drawn_beneath(fe_top_page())) draw_page(fe_top_page());
    g_fe.page_depth = depth;
    int *restore[] = {&g_fe.nav_up,   &g_fe.nav_down,    &g_fe.nav_left,      &g_fe.nav_right,  &g_fe.nav_accept,
                      &g_fe.nav_back, &g_fe.nav_page_up, &g_fe.nav_page_down, &g_fe.nav_action, &g_fe.mouse_x,
                      &g_fe.mouse_y,  &g_fe.mouse_moved, &g_fe.mouse_click,   &g_fe.mouse_wheel};
    for (size_t i = 0; i < sizeof saved / sizeof saved[0]; ++i) *restore[i] = saved[i];
    g_fe.highlight_y = saved_highlight;
    g_fe.page_opened_at = saved_opened;
}

// Background, dimmed picture and the shade under the page.
void draw_menu_backdrop(int w, int h) {
    fe_draw_background();
    fe_draw_picture(w, h, true);
    fe_fill_gradient(g_fe.renderer, 0, 0, w * 55 / 100, h, fe_rgba(8, 10, 16, 235), fe_rgba(8, 10, 16, 200));
}

// Draws a layer through layer texture `slot` while `want` matches what it
// was drawn for, else draws it into the texture (or straight to the output
// when the texture cannot be a render target) and copies it out. The
// software renderer's full-size blends cost milliseconds; a copy does not.
template <class Key, class Draw> void cached_layer(int slot, Key &have, const Key &want, int w, int h, Draw draw) {
    SDL_Renderer *rd = g_fe.renderer;
    SDL_Texture *&t = g_fe.layer_texture[slot];
    if (t && g_fe.layer_valid[slot] && want == have) {
        SDL_RenderCopy(rd, t, nullptr, nullptr);
        return;
    }
    int tw = 0, th = 0;
    if (t) SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
    if (t && (tw != w || th != h)) {
        SDL_DestroyTexture(t);
        t = nullptr;
    }
    if (!t) {
        t = SDL_CreateTexture(rd, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    }
    SDL_Texture *target = SDL_GetRenderTarget(rd);
    if (!t || SDL_SetRenderTarget(rd, t) != 0) {
        g_fe.layer_valid[slot] = 0;
        draw();
        return;
    }
    SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(rd, 0, 0, 0, 255);
    SDL_RenderClear(rd);
    draw();
    SDL_SetRenderTarget(rd, target);
    have = want;
    g_fe.layer_valid[slot] = 1;
    SDL_RenderCopy(rd, t, nullptr, nullptr);
}

// Everything the backdrop is drawn from; while it stays the same (the game
// stands still under an open menu) the last drawing is copied instead.
struct backdrop_key {
    int w, h;
    uint32_t uploads, accent;
    SDL_Texture *picture;
    int display[10];
    bool operator==(const backdrop_key &) const = default;
};
backdrop_key g_backdrop_key;

backdrop_key current_backdrop(int w, int h) {
    const fe_settings &s = g_fe.settings;
    return {w,
            h,
            g_fe.picture_uploads,
            fe_accent_colour(),
            g_fe.game_texture,
            {s.border, s.scale_mode, s.aspect_mode, s.rotation, s.filter, s.scanlines, s.mask, s.mask_strength,
             s.brightness, s.gamma}};
}

// What every menu page is drawn over: the dimmed picture or the menu's own background.
void draw_menu_background(int w, int h, bool picture) {
    if (picture) {
        cached_layer(0, g_backdrop_key, current_backdrop(w, h), w, h, [&] { draw_menu_backdrop(w, h); });
        return;
    }
    fe_fill_gradient(g_fe.renderer, 0, 0, w, h, fe_rgba(20, 23, 33), fe_rgba(7, 8, 12));
    fe_fill_rect(g_fe.renderer, 0, 0, w, fe_u(3), (fe_accent_colour() & 0x00FFFFFFu) | 200u << 24);
}

// An overlay's page beneath stands still (its inputs are set aside) once
// its header has faded in, until the stack changes: the layer under the
// overlay is then kept, keyed by when the top page last changed.
struct underlay_key {
    backdrop_key backdrop;
    bool picture;
    uint64_t opened;
    int depth, top;
    bool operator==(const underlay_key &) const = default;
};
underlay_key g_underlay_key;

void draw_overlay(const overlay_row &o, int w, int h, bool picture) {
    auto underlay = [&] {
        draw_menu_background(w, h, picture);
        draw_beneath_overlay();
        fe_fill_rect(g_fe.renderer, 0, 0, w, h, fe_rgba(0, 0, 0, o.shade_alpha));
        o.panel();
    };
    if (fe_ms_since(g_fe.page_opened_at) < fe_header_fade_ms) {
        underlay(); // the header beneath still fades in
    } else {
        underlay_key want{current_backdrop(w, h), picture, g_fe.page_opened_at, g_fe.page_depth, o.page};
        cached_layer(1, g_underlay_key, want, w, h, underlay);
    }
    o.draw();
}

void draw_menu(int w, int h, bool picture) {
    int top = fe_top_page();
    if (top == fe_pg_capture && fe_capture_expired()) {
        fe_pop_page();
        top = fe_top_page();
    }
    if (const overlay_row *o = overlay_for(top)) {
        draw_overlay(*o, w, h, picture);
    } else {
        draw_menu_background(w, h, picture);
        draw_page(top);
    }
    if (g_fe.menu_open && g_fe.page_depth == 0) {
        if (g_fe.running)
            fe_close_menu();
        else
            fe_show_main_menu();
    }
}

} // namespace

SDL_Rect fe_overlay_panel(int page) {
    const overlay_row *o = overlay_for(page);
    return o ? o->box() : SDL_Rect{0, 0, 0, 0};
}

const char *fe_gadget_label(int index) {
    if (index < 3) return own_gadgets[index];
    int row = index - 3;
    if (row < static_cast<int>(g_fe.adapter->gadget_count)) return g_fe.adapter->gadgets[row].label;
    return "";
}

void fe_layout_screen(fe_screen_layout &l) {
    l.count = 0;
    int w = g_fe.output_w, h = g_fe.output_h;
    bool game_screen = !g_fe.menu_open;
    if (game_screen && g_fe.running) layout_gadgets(l);
    if (game_screen && g_fe.paused) {
        int s = fe_u(40);
        add_label(l, fe_item_paused, "PAUSED", w / 2 - fe_text_width("PAUSED", s) / 2, fe_u(30), s, false);
    }
    if (game_screen && g_fe.rewinding) add_label(l, fe_item_rewind, "<< REWIND", fe_u(30), fe_u(30), fe_u(30), false);
    if (game_screen && g_fe.movie_label[0]) {
        int s = fe_text_u(18);
        char tag[sizeof g_fe.movie_label + 48];
        movie_tag(tag, sizeof tag, s, w - fe_u(24) - fe_u(16));
        add_label(l, fe_item_movie, tag, w - fe_u(24) - fe_text_width(tag, s), h - fe_text_len(40, 18), s, true);
    }
    if (fe_toast_showing()) {
        int s = fe_text_u(22);
        const toast_fit &t = toast_lines(s, w - 2 * fe_u(16) - fe_u(40));
        int bw = t.widest + fe_u(40);
        int bh = t.count * fe_line_height(s) + fe_u(18);
        SDL_Rect r{(w - bw) / 2, h - bh - fe_u(40), bw, bh};
        // Over a menu it stands above the footer, whose hint and keys it would hide.
        if (g_fe.menu_open && r.y + r.h > fe_footer_top() - item_gap()) r.y = fe_footer_top() - item_gap() - r.h;
        // Over an overlay it stands clear of the panel, whose text matters
        // more than the footer of the page beneath: below it. Only the error
        // page's tall panel can leave too little room there, in the smallest
        // windows: the toast stands above its footer line instead, over the
        // end of a long message.
        const int top = fe_top_page();
        const SDL_Rect panel = g_fe.menu_open ? fe_overlay_panel(top) : SDL_Rect{0, 0, 0, 0};
        if (panel.w > 0 && too_close(r, panel, item_gap())) {
            r.y = panel.y + panel.h + item_gap();
            if (r.y + r.h > h && top == fe_pg_error) r.y = fe_error_footer_y() - item_gap() - r.h;
        }
        clear_of_placed(r, true, l);
        // Pushed off the top of a small output by what stands along the
        // bottom, it comes down from the top instead, and it always stays inside.
        if (r.y < 0) {
            r.y = fe_u(16);
            clear_of_placed(r, false, l);
            if (r.y + r.h > h) r.y = 0;
        }
        add_item(l, fe_item_toast, -1, s, t.lines).box = r;
    }
}

namespace {
double ms_until(uint64_t t) {
    uint64_t now = fe_now();
    return t > now && g_fe.perf_freq ? static_cast<double>(t - now) * 1000.0 / static_cast<double>(g_fe.perf_freq)
                                     : 0.0;
}
} // namespace

double fe_screen_due_ms() {
    double due = 1e9;
    auto soon = [&due](double ms) { due = ms < due ? ms : due; };
    if (g_fe.menu_open) {
        if (fe_ms_since(g_fe.page_opened_at) < fe_header_fade_ms) soon(0);
        // The key capture counts its seconds down and gives up by itself.
        if (fe_top_page() == fe_pg_capture) soon(100);
        // A held stick repeats its direction without an event.
        if (g_fe.stick_direction) soon(ms_until(g_fe.stick_repeat_at));
    }
    if (fe_toast_showing()) soon(g_fe.toast_until ? ms_until(g_fe.toast_until) : 0);
    return due;
}

void fe_present_blank() {
    SDL_Renderer *rd = g_fe.renderer;
    int w = 0, h = 0;
    if (!rd || SDL_GetRendererOutputSize(rd, &w, &h) != 0) return;
    SDL_RenderSetViewport(rd, nullptr);
    SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(rd, 0, 0, 0, 255);
    SDL_RenderClear(rd);
    SDL_RenderPresent(rd);
    g_fe.blank_w = w;
    g_fe.blank_h = h;
}

void fe_blank_follows_size() {
    // A window manager gives the window its size after it is shown; the
    // renderer takes it from the window events, which SDL reads as it pumps.
    SDL_PumpEvents();
    int w = 0, h = 0;
    if (g_fe.renderer && SDL_GetRendererOutputSize(g_fe.renderer, &w, &h) == 0 &&
        (w != g_fe.blank_w || h != g_fe.blank_h))
        fe_present_blank();
}

void fe_render() {
    SDL_Renderer *rd = g_fe.renderer;
    if (!rd) return;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(rd, &w, &h);
    g_fe.output_w = w;
    g_fe.output_h = h;
    g_fe.ui_unit = fe_ui_unit_for(w, h);
    bool picture = picture_shown();
    // Every background covers the whole output, so with the picture shown the
    // clear would only be painted over.
    if (!picture) {
        SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(rd, 0, 0, 0, 255);
        SDL_RenderClear(rd);
    }
    if (g_fe.menu_open) {
        draw_menu(w, h, picture);
    } else if (picture) {
        fe_draw_background();
        fe_draw_picture(w, h, false);
    }
    // Gadgets come only with the menu closed, so drawing them with the
    // labels after the menu keeps the order back to front.
    fe_screen_layout layout;
    fe_layout_screen(layout);
    for (int i = 0; i < layout.count; ++i) draw_item(layout.items[i]);
    SDL_RenderPresent(rd);
    fe_toast_on_screen();
    g_fe.rate_presents++;
}

void fe_page_gadgets() {
    fe_page_header("Gadgets", "Enter: position and size");
    int n = gadget_count();
    char v[300];
    for (int i = 0; i < n; ++i) {
        fe_gadget &g = g_fe.settings.gadgets[i];
        if (g.enabled)
            std::snprintf(v, sizeof v, "%s%s%s", "On", "  -  ", fe_position_names[fe_wrap(g.position, 6)]);
        else
            fe_copy(v, sizeof v, "Off");
        const char *hint = i == 2   ? "Shows the inputs sent to the board each frame."
                           : i >= 3 ? "Read from the game's verified RAM layout."
                                    : nullptr;
        int d = 0;
        if (fe_menu_item(fe_gadget_label(i), v, &d, hint)) {
            g_fe.gadget_editing = i;
            fe_push_page(fe_pg_gadget_edit);
        } else if (d) {
            g.enabled = !g.enabled;
        }
    }
    fe_menu_footer();
    if (g_fe.nav_back && fe_top_page() == fe_pg_gadgets) {
        fe_settings_save();
        fe_pop_or_leave();
    }
}

void fe_page_gadget_editor() {
    int gi = g_fe.gadget_editing;
    if (gi < 0 || gi >= gadget_count()) gi = 0;
    fe_gadget &g = g_fe.settings.gadgets[gi];
    fe_page_header(fe_gadget_label(gi), nullptr);
    int d = 0;
    if (fe_menu_item("Enabled", g.enabled ? "On" : "Off", &d, nullptr) || d) g.enabled = !g.enabled;
    bool act = fe_menu_item("Position", fe_position_names[fe_wrap(g.position, 6)], &d, nullptr);
    if (act || d) g.position = fe_step_wrap(g.position, act ? 1 : d, 6);
    act = fe_menu_item("Size", fe_size_names[fe_wrap(g.size, 3)], &d, nullptr);
    if (act || d) g.size = fe_step_wrap(g.size, act ? 1 : d, 3);
    char v[32];
    std::snprintf(v, sizeof v, "%+d", g.offset_x);
    act = fe_menu_item("Offset X", v, &d, "Fine horizontal adjustment in UI pixels.");
    if (act || d) g.offset_x = fe_step_clamp(g.offset_x, act ? 8 : 8 * d, -400, 400);
    std::snprintf(v, sizeof v, "%+d", g.offset_y);
    act = fe_menu_item("Offset Y", v, &d, nullptr);
    if (act || d) g.offset_y = fe_step_clamp(g.offset_y, act ? 8 : 8 * d, -300, 300);
    fe_menu_footer();
    if (g_fe.nav_back && fe_top_page() == fe_pg_gadget_edit) {
        fe_settings_save();
        fe_pop_or_leave();
    }
}
