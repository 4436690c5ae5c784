// Picture path: fetching the board's picture, the brightness/gamma table, the
// game texture's placement and the scanline, mask and background effects.
#include <algorithm>
#include <cstring>
#include <vector>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_picture_math.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

namespace {

size_t picture_pixels() { return static_cast<size_t>(g_fe.adapter->width) * g_fe.adapter->height; }

fe_picture_observer g_picture_observer = nullptr;

// Tells the observer the output box of a picture drawn at `box` (on-screen,
// turned) in the current viewport.
void report_picture(const fe_pic_rect &box) {
    if (!g_picture_observer) return;
    SDL_Rect vp{0, 0, 0, 0};
    SDL_RenderGetViewport(g_fe.renderer, &vp);
    g_picture_observer({vp.x + box.x, vp.y + box.y, box.w, box.h});
}

// The on-screen box of the rectangle turned about its centre.
fe_pic_rect turned_box(const fe_pic_rect &r) {
    if ((g_fe.settings.rotation & 1) == 0) return r;
    return {r.x + (r.w - r.h) / 2, r.y + (r.h - r.w) / 2, r.h, r.w};
}

void draw_rotated(SDL_Texture *t, const fe_pic_rect &r) {
    report_picture(turned_box(r));
    SDL_Rect dst{r.x, r.y, r.w, r.h};
    int quarter = g_fe.settings.rotation & 3;
    // An unturned copy skips the renderer's rotation path, which the
    // software renderer takes even for a zero angle.
    if (quarter == 0)
        SDL_RenderCopy(g_fe.renderer, t, nullptr, &dst);
    else
        SDL_RenderCopyEx(g_fe.renderer, t, nullptr, &dst, quarter * 90.0, nullptr, SDL_FLIP_NONE);
}

// CPU side of the picture's placement and effects: the picture is stretched,
// turned, dimmed, darkened by the scanlines and multiplied by the mask here,
// into one texture of the on-screen box, so the renderer does one opaque
// copy instead of scaled, rotated, modulated and blended full-size copies.
//
// The work runs along "lines": rows of the unrotated rectangle for an even
// rotation, its columns for an odd one, so each output row is one line,
// read forwards or backwards. Coordinates u (across) and v (down) are the
// unrotated rectangle's, where the scanlines and the mask belong.
struct effects_tables {
    fe_mask_key key;
    bool odd = false, reverse_along = false, reverse_lines = false;
    int lines = 0, along = 0;             // box height and width
    std::vector<fe_sample> cols, rows;    // source samples for u and for v
    std::vector<fe_sample> along_samples; // in the order of the box's row
    std::vector<uint8_t> shades;          // per v
    // Even rotations: four rows of the mask over u (it repeats every four
    // rows), the row's shade applied per line. Odd: six columns of the mask
    // over v (it repeats every six columns) with the shades folded in. Both
    // in the order of the box's row, as the samples are.
    std::vector<uint32_t> pattern;
    std::vector<uint32_t> line[2]; // stretched source lines
    int line_src[2] = {-1, -1};
    std::vector<uint32_t> blend; // a line between two
};
effects_tables g_effects;

uint32_t scale_pixel(uint32_t m, int r, int g, int b) {
    return 0xFF000000u | ((m >> 16 & 255) * r / 255) << 16 | ((m >> 8 & 255) * g / 255) << 8 | (m & 255) * b / 255;
}

void build_tables(const fe_mask_key &key) {
    effects_tables &e = g_effects;
    int pw = static_cast<int>(g_fe.adapter->width), ph = static_cast<int>(g_fe.adapter->height);
    bool linear = key.filter != 0;
    int q = key.rotation & 3;
    e.key = key;
    e.odd = (q & 1) != 0;
    e.reverse_along = q == 1 || q == 2;
    e.reverse_lines = q == 2 || q == 3;
    e.lines = e.odd ? key.w : key.h;
    e.along = e.odd ? key.h : key.w;
    e.cols.resize(key.w);
    e.rows.resize(key.h);
    e.shades.resize(key.h);
    for (int x = 0; x < key.w; ++x) e.cols[x] = fe_stretch_sample(x, pw, key.w, linear);
    for (int y = 0; y < key.h; ++y) {
        e.rows[y] = fe_stretch_sample(y, ph, key.h, linear);
        e.shades[y] = fe_scanline_shade(y, key.h, ph, key.scanlines);
    }
    // Box row position x lies at along-axis index at(x), backwards when reversed.
    auto at = [&](int x) { return e.reverse_along ? e.along - 1 - x : x; };
    e.along_samples.resize(e.along);
    for (int x = 0; x < e.along; ++x) e.along_samples[x] = (e.odd ? e.rows : e.cols)[at(x)];
    // The dim is the picture's colour modulation (90, 90, 100) while a menu is open.
    int d = fe_mask_dim(key.strength);
    auto mask_at = [&](int u, int v) {
        uint32_t m = key.mask > 0 ? fe_mask_pixel(key.mask, u, v, d) : 0xFFFFFFFFu;
        return key.dimmed ? scale_pixel(m, 90, 90, 100) : m;
    };
    if (!e.odd) {
        e.pattern.resize(static_cast<size_t>(e.along) * 4);
        for (int v = 0; v < 4; ++v)
            for (int x = 0; x < e.along; ++x) e.pattern[static_cast<size_t>(v) * e.along + x] = mask_at(at(x), v);
    } else {
        e.pattern.resize(static_cast<size_t>(e.along) * 6);
        for (int u = 0; u < 6; ++u)
            for (int x = 0; x < e.along; ++x) {
                int v = at(x), sh = e.shades[v];
                e.pattern[static_cast<size_t>(u) * e.along + x] = scale_pixel(mask_at(u, v), sh, sh, sh);
            }
    }
    for (auto &l : e.line) l.resize(e.along);
    e.blend.resize(e.along);
    e.line_src[0] = e.line_src[1] = -1;
}

uint32_t lerp_pixel(uint32_t a, uint32_t b, int w) {
    uint32_t v = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
        uint32_t ca = a >> sh & 255, cb = b >> sh & 255;
        v |= ((ca * static_cast<uint32_t>(256 - w) + cb * static_cast<uint32_t>(w)) >> 8) << sh;
    }
    return v;
}

// Source line `src` (a picture row, or a column for an odd rotation)
// stretched along the box, kept in one of two slots.
const uint32_t *stretched_line(int src, int slot) {
    effects_tables &e = g_effects;
    for (int i = 0; i < 2; ++i)
        if (e.line_src[i] == src) return e.line[i].data();
    uint32_t *out = e.line[slot].data();
    const size_t pw = g_fe.adapter->width;
    // Along a row the next sample is the next pixel; along a column, the next row.
    const uint32_t *in = g_fe.display_picture + (e.odd ? static_cast<size_t>(src) : src * pw);
    const size_t step = e.odd ? pw : 1;
    const fe_sample *a = e.along_samples.data();
    if (!e.key.filter) {
        for (int x = 0; x < e.along; ++x) out[x] = in[a[x].i0 * step];
    } else {
        for (int x = 0; x < e.along; ++x) out[x] = lerp_pixel(in[a[x].i0 * step], in[a[x].i1 * step], a[x].w);
    }
    e.line_src[slot] = src;
    return out;
}

// The picture along line l of the unrotated rectangle.
const uint32_t *picture_line(int l) {
    effects_tables &e = g_effects;
    const fe_sample &r = (e.odd ? e.cols : e.rows)[l];
    // Each line goes to the slot that does not hold the other one.
    const uint32_t *a = stretched_line(r.i0, e.line_src[0] == r.i1 ? 1 : 0);
    if (!e.key.filter || r.w == 0) return a;
    const uint32_t *b = stretched_line(r.i1, e.line_src[0] == r.i0 ? 1 : 0);
    fe_lerp_row(e.blend.data(), a, b, r.w, e.along);
    return e.blend.data();
}

// The unrotated rectangle of the game picture in the area avail_w x avail_h.
fe_pic_rect picture_rect(int avail_w, int avail_h) {
    const fe_adapter *ad = g_fe.adapter;
    const fe_settings &s = g_fe.settings;
    int w = static_cast<int>(ad->width), h = static_cast<int>(ad->height);
    double a = fe_picture_aspect(ad->aspect, w, h, s.aspect_mode);
    return fe_picture_rect(avail_w, avail_h, w, h, a, s.rotation, s.scale_mode, s.aspect_mode == 1);
}

// The ambient glow: the picture shrunk linearly to 24 x 18, tinted
// (70, 70, 80) and stretched linearly over the output. Made here into one
// texture of the output's size (the renderer's scaled, modulated copies of
// it cost milliseconds), and only outside `box`, which the picture covers.
struct glow_tables {
    int w = -1, h = -1;
    std::vector<fe_sample> cols, rows; // output positions in the 24 x 18 glow
    std::vector<uint32_t> wide;        // the glow's 18 rows stretched to the output's width
};
glow_tables g_glow;

bool draw_glow(int w, int h, const fe_pic_rect *box) {
    SDL_Renderer *rd = g_fe.renderer;
    const fe_adapter *ad = g_fe.adapter;
    if (!g_fe.display_picture || w <= 0 || h <= 0) return false;
    int tw = 0, th = 0;
    if (g_fe.glow_texture) SDL_QueryTexture(g_fe.glow_texture, nullptr, nullptr, &tw, &th);
    if (!g_fe.glow_texture || tw != w || th != h) {
        if (g_fe.glow_texture) SDL_DestroyTexture(g_fe.glow_texture);
        g_fe.glow_texture = SDL_CreateTexture(rd, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!g_fe.glow_texture) return false;
        SDL_SetTextureBlendMode(g_fe.glow_texture, SDL_BLENDMODE_NONE);
    }
    if (g_glow.w != w || g_glow.h != h) {
        g_glow.cols.resize(w);
        g_glow.rows.resize(h);
        for (int x = 0; x < w; ++x) g_glow.cols[x] = fe_stretch_sample(x, 24, w, true);
        for (int y = 0; y < h; ++y) g_glow.rows[y] = fe_stretch_sample(y, 18, h, true);
        g_glow.wide.resize(static_cast<size_t>(w) * 18);
        g_glow.w = w;
        g_glow.h = h;
    }
    // The small glow, tinted, each of its rows stretched to the output's width.
    int pw = static_cast<int>(ad->width), ph = static_cast<int>(ad->height);
    for (int y = 0; y < 18; ++y) {
        fe_sample sy = fe_stretch_sample(y, ph, 18, true);
        const uint32_t *r0 = g_fe.display_picture + static_cast<size_t>(sy.i0) * pw;
        const uint32_t *r1 = g_fe.display_picture + static_cast<size_t>(sy.i1) * pw;
        uint32_t small[24];
        for (int x = 0; x < 24; ++x) {
            fe_sample sx = fe_stretch_sample(x, pw, 24, true);
            uint32_t top = lerp_pixel(r0[sx.i0], r0[sx.i1], sx.w), bottom = lerp_pixel(r1[sx.i0], r1[sx.i1], sx.w);
            small[x] = scale_pixel(lerp_pixel(top, bottom, sy.w), 70, 70, 80);
        }
        uint32_t *wide = g_glow.wide.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const fe_sample &sx = g_glow.cols[x];
            wide[x] = lerp_pixel(small[sx.i0], small[sx.i1], sx.w);
        }
    }
    void *pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_fe.glow_texture, nullptr, &pixels, &pitch) != 0) return false;
    int bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
    if (box) {
        bx0 = std::max(0, box->x), bx1 = std::min(w, box->x + box->w);
        by0 = std::max(0, box->y), by1 = std::min(h, box->y + box->h);
    }
    for (int y = 0; y < h; ++y) {
        const fe_sample &sy = g_glow.rows[y];
        const uint32_t *a = g_glow.wide.data() + static_cast<size_t>(sy.i0) * w;
        const uint32_t *b = g_glow.wide.data() + static_cast<size_t>(sy.i1) * w;
        auto *out = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(pixels) + static_cast<size_t>(y) * pitch);
        // Left of the box and right of it; the whole row above and below it.
        if (y >= by0 && y < by1 && bx1 > bx0) {
            fe_lerp_row(out, a, b, sy.w, bx0);
            fe_lerp_row(out + bx1, a + bx1, b + bx1, sy.w, w - bx1);
        } else {
            fe_lerp_row(out, a, b, sy.w, w);
        }
    }
    SDL_UnlockTexture(g_fe.glow_texture);
    // Only what lies around the box is copied out.
    SDL_Rect parts[4] = {
        {0, 0, w, by0}, {0, by1, w, h - by1}, {0, by0, bx0, by1 - by0}, {bx1, by0, w - bx1, by1 - by0}};
    if (bx1 <= bx0 || by1 <= by0) parts[0] = {0, 0, w, h};
    for (const SDL_Rect &r : parts)
        if (r.w > 0 && r.h > 0) SDL_RenderCopy(rd, g_fe.glow_texture, &r, &r);
    return true;
}

// Fills the effects texture; false leaves the plain copy to the renderer.
bool compose_effects() {
    if (!g_fe.effects_texture || !g_fe.display_picture) return false;
    void *pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_fe.effects_texture, nullptr, &pixels, &pitch) != 0) return false;
    effects_tables &e = g_effects;
    e.line_src[0] = e.line_src[1] = -1; // the picture is new every frame
    for (int y = 0; y < e.lines; ++y) {
        int l = e.reverse_lines ? e.lines - 1 - y : y;
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(pixels) + static_cast<size_t>(y) * pitch);
        const uint32_t *pattern = e.pattern.data() + static_cast<size_t>(e.odd ? l % 6 : l & 3) * e.along;
        fe_effects_row(row, picture_line(l), pattern, e.odd ? 255 : e.shades[l], e.along);
    }
    SDL_UnlockTexture(g_fe.effects_texture);
    return true;
}

} // namespace

void fe_fetch_picture() {
    const fe_adapter *ad = g_fe.adapter;
    if (!ad || !g_fe.picture) return;
    if (ad->video_frame_32) {
        ad->video_frame_32(g_fe.picture);
        return;
    }
    if (!ad->video_frame_16 || !g_fe.picture16) return;
    ad->video_frame_16(g_fe.picture16);
    size_t n = picture_pixels();
    for (size_t i = 0; i < n; ++i) {
        uint32_t p = g_fe.picture16[i];
        uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
        r = (r << 3) | (r >> 2);
        g = (g << 3) | (g >> 2);
        b = (b << 3) | (b >> 2);
        g_fe.picture[i] = r << 16 | g << 8 | b;
    }
}

void fe_upload_picture() {
    if (!g_fe.adapter || !g_fe.picture || !g_fe.display_picture) return;
    if (g_fe.lut_dirty) {
        fe_build_picture_lut(g_fe.picture_lut, g_fe.settings.brightness, g_fe.settings.gamma);
        g_fe.lut_dirty = 0;
    }
    const uint8_t *t = g_fe.picture_lut;
    size_t n = picture_pixels();
    const uint32_t *src = g_fe.picture;
    uint32_t *dst = g_fe.display_picture;
    for (size_t i = 0; i < n; ++i) {
        uint32_t p = src[i];
        dst[i] = 0xFF000000u | uint32_t(t[(p >> 16) & 255]) << 16 | uint32_t(t[(p >> 8) & 255]) << 8 | t[p & 255];
    }
    if (g_fe.game_texture)
        SDL_UpdateTexture(g_fe.game_texture, nullptr, dst, static_cast<int>(g_fe.adapter->width * 4));
    g_fe.picture_uploads++;
}

void fe_draw_fitted(SDL_Texture *texture, int x, int y, int w, int h) {
    if (!texture) return;
    // Pictures and thumbnails are opaque: a plain copy shows the same as a
    // blended one, for much less on the software renderer.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    draw_rotated(texture, fe_fitted_box(x, y, w, h, g_fe.adapter->aspect, g_fe.settings.rotation));
}

const fe_mask_key &fe_effects_key() { return g_effects.key; }

void fe_observe_picture(fe_picture_observer observer) { g_picture_observer = observer; }

void fe_crt_textures(const fe_pic_rect &rect, bool dimmed) {
    const fe_settings &s = g_fe.settings;
    fe_mask_key want{rect.w, rect.h, s.mask, s.mask_strength, s.scanlines, s.filter, dimmed ? 1 : 0, s.rotation & 3};
    if (!(want == g_effects.key) && rect.w > 0 && rect.h > 0) build_tables(want);
    fe_pic_rect box = turned_box(rect);
    int tw = 0, th = 0;
    if (g_fe.effects_texture) SDL_QueryTexture(g_fe.effects_texture, nullptr, nullptr, &tw, &th);
    if (g_fe.effects_texture && tw == box.w && th == box.h) return;
    if (g_fe.effects_texture) SDL_DestroyTexture(g_fe.effects_texture);
    g_fe.effects_texture = nullptr;
    if (box.w <= 0 || box.h <= 0) return;
    g_fe.effects_texture =
        SDL_CreateTexture(g_fe.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, box.w, box.h);
    if (g_fe.effects_texture) SDL_SetTextureBlendMode(g_fe.effects_texture, SDL_BLENDMODE_NONE);
}

void fe_draw_picture(int avail_w, int avail_h, bool dimmed) {
    if (!g_fe.adapter || !g_fe.game_texture) return;
    fe_pic_rect r = picture_rect(avail_w, avail_h);
    // The picture is opaque, so a plain copy shows the same as a blended one
    // at a fraction of the software renderer's cost.
    SDL_SetTextureBlendMode(g_fe.game_texture, SDL_BLENDMODE_NONE);
    if (dimmed)
        SDL_SetTextureColorMod(g_fe.game_texture, 90, 90, 100);
    else
        SDL_SetTextureColorMod(g_fe.game_texture, 255, 255, 255);
    // Our own loops place the picture with its effects (see above); a
    // failed bake falls back to the renderer's copy without scanlines and mask.
    fe_crt_textures(r, dimmed);
    if (compose_effects()) {
        fe_pic_rect box = turned_box(r);
        report_picture(box);
        SDL_Rect dst{box.x, box.y, box.w, box.h};
        SDL_RenderCopy(g_fe.renderer, g_fe.effects_texture, nullptr, &dst);
        return;
    }
    draw_rotated(g_fe.game_texture, r);
}

void fe_draw_background() {
    SDL_Renderer *rd = g_fe.renderer;
    int w = g_fe.output_w, h = g_fe.output_h;
    switch (g_fe.settings.border) {
    case 1: {
        fe_fill_gradient(rd, 0, 0, w, h, fe_rgba(18, 21, 30), fe_rgba(6, 7, 11));
        uint32_t line = (fe_accent_colour() & 0x00FFFFFFu) | 10u << 24;
        for (int k = 1; k <= 6; ++k) fe_fill_rect(rd, 0, k * h / 7, w, 1, line);
        return;
    }
    case 2: {
        // The picture is drawn over its box next, unless there is no game texture.
        fe_pic_rect box = turned_box(picture_rect(w, h));
        if (g_fe.game_texture && draw_glow(w, h, &box)) return;
        break;
    }
    default: break;
    }
    fe_fill_rect(rd, 0, 0, w, h, fe_rgba(0, 0, 0));
}

void fe_picture_shutdown() {
    SDL_Texture **textures[] = {&g_fe.effects_texture, &g_fe.glow_texture, &g_fe.layer_texture[0],
                                &g_fe.layer_texture[1]};
    for (SDL_Texture **t : textures) {
        if (*t) SDL_DestroyTexture(*t);
        *t = nullptr;
    }
    g_effects = effects_tables{};
    g_glow = glow_tables{};
    g_fe.layer_valid[0] = g_fe.layer_valid[1] = 0;
}
