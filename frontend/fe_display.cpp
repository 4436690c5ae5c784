// The display frame: background and picture, gadgets, the menu page with its
// overlays, status labels and the toast; plus the gadget pages.
#include <cstdio>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

const char* const fe_position_names[6] = {"Top left",     "Top right",  "Bottom left",
                                          "Bottom right", "Top centre", "Bottom centre"};
const char* const fe_size_names[3] = {"Small", "Medium", "Large"};

namespace {

const char* const own_gadgets[3] = {"FPS", "Frame Time", "Input Display"};

int gadget_count() {
    int n = 3 + static_cast<int>(g_fe.adapter->gadget_count);
    return n > fe_max_gadgets ? fe_max_gadgets : n;
}

void place(const fe_gadget& g, int bw, int bh, int& x, int& y) {
    int m = fe_u(16), ow = g_fe.output_w, oh = g_fe.output_h;
    switch (fe_wrap(g.position, 6)) {
    case 0: x = m, y = m; break;
    case 1: x = ow - bw - m, y = m; break;
    case 2: x = m, y = oh - bh - m; break;
    case 3: x = ow - bw - m, y = oh - bh - m; break;
    case 4: x = (ow - bw) / 2, y = m; break;
    default: x = (ow - bw) / 2, y = oh - bh - m; break;
    }
    x += g_fe.ui_unit * g.offset_x / 100;
    y += g_fe.ui_unit * g.offset_y / 100;
}

int gadget_h(const fe_gadget& g) {
    static const int h100[3] = {18, 24, 34};
    return g_fe.ui_unit * h100[fe_wrap(g.size, 3)];
}

void draw_text_gadget(const fe_gadget& g, const char* text) {
    SDL_Renderer* rd = g_fe.renderer;
    int h = gadget_h(g), f = h / 100;
    int bw = fe_text_width(text, f) + f, bh = fe_line_height(f) + h / 200;
    int x, y;
    place(g, bw, bh, x, y);
    fe_fill_rounded_rect(rd, x, y, bw, bh, h / 300, fe_rgba(8, 10, 14, 170));
    fe_draw_text(rd, text, x + f / 2, y + f / 4, f, fe_rgba(240, 242, 246), 0);
}

void draw_input_display(const fe_gadget& g) {
    SDL_Renderer* rd = g_fe.renderer;
    const fe_adapter* ad = g_fe.adapter;
    int f = gadget_h(g) / 100, r = f / 3;
    int players = static_cast<int>(ad->players);
    players = players < 1 ? 2 : players > 4 ? 4 : players;
    int bw = 14 * f, bh = r + players * (f + r);
    int x, y;
    place(g, bw, bh, x, y);
    fe_fill_rounded_rect(rd, x, y, bw, bh, r, fe_rgba(8, 10, 14, 170));
    static const char* const tags[4] = {"1P", "2P", "3P", "4P"};
    uint32_t accent = fe_accent_colour();
    int ry = y + r;
    for (int p = 1; p <= players; ++p) {
        fe_draw_text(rd, tags[p - 1], x + r, ry - f / 8, f * 3 / 4, fe_rgba(170, 176, 190), 0);
        int k = 0;
        for (uint32_t i = 0; i < ad->input_count && k < 8; ++i) {
            if (ad->inputs[i].player != p) continue;
            bool on = (g_fe.input_word & ad->inputs[i].mask) != 0;
            fe_fill_rounded_rect(rd, x + 2 * f + k * (f + r), ry, f, f * 3 / 4, f / 4,
                                 on ? accent : fe_rgba(50, 54, 66));
            ++k;
        }
        ry += f + r;
    }
}

bool picture_shown() {
    if (!g_fe.running) return false;
    if (!g_fe.menu_open) return true;
    int top = fe_top_page();
    return top == fe_pg_pause || top == fe_pg_save || top == fe_pg_load || top == fe_pg_dialog ||
           top == fe_pg_error;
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
    int saved[] = {g_fe.nav_up, g_fe.nav_down, g_fe.nav_left, g_fe.nav_right, g_fe.nav_accept,
                   g_fe.nav_back, g_fe.nav_page_up, g_fe.nav_page_down, g_fe.nav_action, g_fe.mouse_x,
                   g_fe.mouse_y, g_fe.mouse_moved, g_fe.mouse_click, g_fe.mouse_wheel};
    float saved_highlight = g_fe.highlight_y;
    uint64_t saved_opened = g_fe.page_opened_at;
    fe_clear_menu_inputs();
    g_fe.mouse_x = g_fe.mouse_y = -1;
    int depth = g_fe.page_depth;
    g_fe.page_depth = depth - 1;
    if (g_fe.page_depth > 0 && drawn_beneath(fe_top_page())) draw_page(fe_top_page());
    g_fe.page_depth = depth;
    int* restore[] = {&g_fe.nav_up, &g_fe.nav_down, &g_fe.nav_left, &g_fe.nav_right, &g_fe.nav_accept,
                      &g_fe.nav_back, &g_fe.nav_page_up, &g_fe.nav_page_down, &g_fe.nav_action, &g_fe.mouse_x,
                      &g_fe.mouse_y, &g_fe.mouse_moved, &g_fe.mouse_click, &g_fe.mouse_wheel};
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
template <class Key, class Draw>
void cached_layer(int slot, Key& have, const Key& want, int w, int h, Draw draw) {
    SDL_Renderer* rd = g_fe.renderer;
    SDL_Texture*& t = g_fe.layer_texture[slot];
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
    SDL_Texture* target = SDL_GetRenderTarget(rd);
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
    SDL_Texture* picture;
    int display[10];
    bool operator==(const backdrop_key&) const = default;
};
backdrop_key g_backdrop_key;

backdrop_key current_backdrop(int w, int h) {
    const fe_settings& s = g_fe.settings;
    return {w, h, g_fe.picture_uploads, fe_accent_colour(), g_fe.game_texture,
            {s.border, s.scale_mode, s.aspect_mode, s.rotation, s.filter, s.scanlines, s.mask,
             s.mask_strength, s.brightness, s.gamma}};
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
    bool operator==(const underlay_key&) const = default;
};
underlay_key g_underlay_key;

struct overlay_row {
    int page, shade_alpha;
    void (*panel)();  // never changes while the overlay is open
    void (*draw)();   // the content, which reacts to the pass's inputs
};
const overlay_row overlays[] = {
    {fe_pg_dialog, 160, fe_draw_dialog_panel, fe_draw_dialog},
    {fe_pg_error, 170, fe_draw_error_panel, fe_draw_error_page},
    {fe_pg_capture, 170, fe_draw_capture_panel, fe_draw_capture},
};

const overlay_row* overlay_for(int page) {
    for (const overlay_row& o : overlays)
        if (o.page == page) return &o;
    return nullptr;
}

void draw_overlay(const overlay_row& o, int w, int h, bool picture) {
    auto underlay = [&] {
        draw_menu_background(w, h, picture);
        draw_beneath_overlay();
        fe_fill_rect(g_fe.renderer, 0, 0, w, h, fe_rgba(0, 0, 0, o.shade_alpha));
        o.panel();
    };
    if (fe_ms_since(g_fe.page_opened_at) < fe_header_fade_ms) {
        underlay();  // the header beneath still fades in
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
    if (const overlay_row* o = overlay_for(top)) {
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

void draw_toast() {
    if (!g_fe.toast_text[0] || fe_now() >= g_fe.toast_until) return;
    SDL_Renderer* rd = g_fe.renderer;
    int s = fe_u(22);
    int bw = fe_text_width(g_fe.toast_text, s) + fe_u(40);
    int bh = fe_line_height(s) + fe_u(18);
    int x = (g_fe.output_w - bw) / 2, y = g_fe.output_h - bh - fe_u(40);
    fe_fill_rounded_rect(rd, x, y, bw, bh, fe_u(10), fe_rgba(16, 18, 26, 230));
    fe_fill_rect(rd, x, y + bh - fe_u(3), bw, fe_u(3), fe_accent_colour());
    fe_draw_text(rd, g_fe.toast_text, g_fe.output_w / 2, y + fe_u(8), s, fe_rgba(240, 242, 246), 1);
}

}  // namespace

const char* fe_gadget_label(int index) {
    if (index < 3) return own_gadgets[index];
    int row = index - 3;
    if (row < static_cast<int>(g_fe.adapter->gadget_count)) return g_fe.adapter->gadgets[row].label;
    return "";
}

void fe_draw_gadgets() {
    int n = gadget_count();
    char text[96];
    for (int i = 0; i < n; ++i) {
        const fe_gadget& g = g_fe.settings.gadgets[i];
        if (!g.enabled) continue;
        if (i == 0) {
            std::snprintf(text, sizeof text, "%.1f fps", g_fe.fps);
        } else if (i == 1) {
            std::snprintf(text, sizeof text, "%.2f ms", g_fe.frame_ms_avg);
        } else if (i == 2) {
            draw_input_display(g);
            continue;
        } else {
            const fe_gadget_def& def = g_fe.adapter->gadgets[i - 3];
            text[0] = 0;
            if (!def.read || !def.read(text, sizeof text)) continue;
            text[sizeof text - 1] = 0;
        }
        draw_text_gadget(g, text);
    }
}

void fe_render() {
    SDL_Renderer* rd = g_fe.renderer;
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
        fe_draw_gadgets();
    }
    if (g_fe.paused && !g_fe.menu_open)
        fe_draw_text(rd, "PAUSED", w / 2, fe_u(30), fe_u(40), fe_rgba(255, 255, 255, 230), 1);
    if (g_fe.rewinding) fe_draw_text(rd, "<< REWIND", fe_u(30), fe_u(30), fe_u(30), fe_accent_colour(), 0);
    if (g_fe.movie_label[0] && !g_fe.menu_open)
        fe_draw_text(rd, g_fe.movie_label, w - fe_u(24), h - fe_u(40), fe_u(18), fe_rgba(255, 90, 90, 220), 2);
    draw_toast();
    SDL_RenderPresent(rd);
    g_fe.rate_presents++;
}

void fe_page_gadgets() {
    fe_page_header("Gadgets", "Enter: position and size");
    int n = gadget_count();
    char v[300];
    for (int i = 0; i < n; ++i) {
        fe_gadget& g = g_fe.settings.gadgets[i];
        if (g.enabled)
            std::snprintf(v, sizeof v, "%s%s%s", "On", "  -  ", fe_position_names[fe_wrap(g.position, 6)]);
        else
            fe_copy(v, sizeof v, "Off");
        const char* hint = i == 2 ? "Shows the inputs sent to the board each frame."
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
    fe_gadget& g = g_fe.settings.gadgets[gi];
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
