// Picture path: fetching the board's picture, the brightness/gamma table, the
// game texture's placement and the scanline, mask and background effects.
#include <cstring>
#include <vector>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_picture_math.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

namespace {

size_t picture_pixels() {
    return static_cast<size_t>(g_fe.adapter->width) * g_fe.adapter->height;
}

void draw_rotated(SDL_Texture* t, const fe_pic_rect& r) {
    SDL_Rect dst{r.x, r.y, r.w, r.h};
    int quarter = g_fe.settings.rotation & 3;
    // An unturned copy skips the renderer's rotation path, which the
    // software renderer takes even for a zero angle.
    if (quarter == 0)
        SDL_RenderCopy(g_fe.renderer, t, nullptr, &dst);
    else
        SDL_RenderCopyEx(g_fe.renderer, t, nullptr, &dst, quarter * 90.0, nullptr, SDL_FLIP_NONE);
}

// CPU side of the scanline and mask effects: the picture is stretched,
// darkened and patterned here into one texture of the placed rectangle, so
// the renderer does one opaque copy instead of blended full-size overlays.
struct effects_tables {
    fe_mask_key key;
    std::vector<fe_sample> cols, rows;
    std::vector<uint8_t> shades;      // per rectangle row
    std::vector<uint32_t> pattern;    // four rows of the mask, dim folded in
    std::vector<uint32_t> line[2];    // stretched source rows
    int line_src[2] = {-1, -1};
    std::vector<uint32_t> blend;      // vertical blend of the two for linear
};
effects_tables g_effects;

void build_tables(const fe_mask_key& key) {
    effects_tables& e = g_effects;
    int pw = static_cast<int>(g_fe.adapter->width), ph = static_cast<int>(g_fe.adapter->height);
    bool linear = key.filter != 0;
    e.key = key;
    e.cols.resize(key.w);
    e.rows.resize(key.h);
    e.shades.resize(key.h);
    for (int x = 0; x < key.w; ++x) e.cols[x] = fe_stretch_sample(x, pw, key.w, linear);
    for (int y = 0; y < key.h; ++y) {
        e.rows[y] = fe_stretch_sample(y, ph, key.h, linear);
        e.shades[y] = fe_scanline_shade(y, key.h, ph, key.scanlines);
    }
    // The mask repeats every four rows; the dim is the picture's colour
    // modulation (90, 90, 100) while a menu is open.
    e.pattern.resize(static_cast<size_t>(key.w) * 4);
    int d = fe_mask_dim(key.strength);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < key.w; ++x) {
            uint32_t m = key.mask > 0 ? fe_mask_pixel(key.mask, x, y, d) : 0xFFFFFFFFu;
            if (key.dimmed) {
                uint32_t r = (m >> 16 & 255) * 90 / 255, g = (m >> 8 & 255) * 90 / 255, b = (m & 255) * 100 / 255;
                m = 0xFF000000u | r << 16 | g << 8 | b;
            }
            e.pattern[static_cast<size_t>(y) * key.w + x] = m;
        }
    for (auto& l : e.line) l.resize(key.w);
    e.blend.resize(key.w);
    e.line_src[0] = e.line_src[1] = -1;
}

// Source row `src` stretched to the rectangle's width, kept in one of two slots.
const uint32_t* stretched_row(int src, int slot) {
    effects_tables& e = g_effects;
    for (int i = 0; i < 2; ++i)
        if (e.line_src[i] == src) return e.line[i].data();
    uint32_t* out = e.line[slot].data();
    const uint32_t* in = g_fe.display_picture + static_cast<size_t>(src) * g_fe.adapter->width;
    int w = e.key.w;
    if (!e.key.filter) {
        for (int x = 0; x < w; ++x) out[x] = in[e.cols[x].i0];
    } else {
        for (int x = 0; x < w; ++x) {
            const fe_sample& c = e.cols[x];
            uint32_t a = in[c.i0], b = in[c.i1], v = 0xFF000000u;
            for (int sh = 0; sh < 24; sh += 8) {
                uint32_t ca = a >> sh & 255, cb = b >> sh & 255;
                v |= ((ca * (256 - c.w) + cb * c.w) >> 8) << sh;
            }
            out[x] = v;
        }
    }
    e.line_src[slot] = src;
    return out;
}

// The picture row that lands on rectangle row y.
const uint32_t* picture_row(int y) {
    effects_tables& e = g_effects;
    const fe_sample& r = e.rows[y];
    // Each row goes to the slot that does not hold the other one.
    const uint32_t* a = stretched_row(r.i0, e.line_src[0] == r.i1 ? 1 : 0);
    if (!e.key.filter || r.w == 0) return a;
    const uint32_t* b = stretched_row(r.i1, e.line_src[0] == r.i0 ? 1 : 0);
    uint32_t* out = e.blend.data();
    for (int x = 0; x < e.key.w; ++x) {
        uint32_t v = 0xFF000000u;
        for (int sh = 0; sh < 24; sh += 8) {
            uint32_t ca = a[x] >> sh & 255, cb = b[x] >> sh & 255;
            v |= ((ca * (256 - r.w) + cb * r.w) >> 8) << sh;
        }
        out[x] = v;
    }
    return out;
}

// Fills the effects texture for rectangle rect; false leaves the effects off.
bool compose_effects(const fe_pic_rect& rect) {
    if (!g_fe.effects_texture || !g_fe.display_picture) return false;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_fe.effects_texture, nullptr, &pixels, &pitch) != 0) return false;
    effects_tables& e = g_effects;
    e.line_src[0] = e.line_src[1] = -1;  // the picture is new every frame
    for (int y = 0; y < rect.h; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch);
        fe_effects_row(out, picture_row(y), e.pattern.data() + static_cast<size_t>(y & 3) * rect.w, e.shades[y],
                       rect.w);
    }
    SDL_UnlockTexture(g_fe.effects_texture);
    return true;
}

}  // namespace

void fe_fetch_picture() {
    const fe_adapter* ad = g_fe.adapter;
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
    const uint8_t* t = g_fe.picture_lut;
    size_t n = picture_pixels();
    const uint32_t* src = g_fe.picture;
    uint32_t* dst = g_fe.display_picture;
    for (size_t i = 0; i < n; ++i) {
        uint32_t p = src[i];
        dst[i] = 0xFF000000u | uint32_t(t[(p >> 16) & 255]) << 16 | uint32_t(t[(p >> 8) & 255]) << 8 |
                 t[p & 255];
    }
    if (g_fe.game_texture)
        SDL_UpdateTexture(g_fe.game_texture, nullptr, dst, static_cast<int>(g_fe.adapter->width * 4));
    g_fe.picture_uploads++;
}

void fe_draw_fitted(SDL_Texture* texture, int x, int y, int w, int h) {
    if (!texture) return;
    draw_rotated(texture, fe_fitted_box(x, y, w, h, g_fe.adapter->aspect, g_fe.settings.rotation));
}

const fe_mask_key& fe_effects_key() { return g_effects.key; }

void fe_crt_textures(const fe_pic_rect& rect, bool dimmed) {
    const fe_settings& s = g_fe.settings;
    fe_mask_key want{rect.w, rect.h, s.mask, s.mask_strength, s.scanlines, s.filter, dimmed ? 1 : 0};
    if (!(want == g_effects.key) && rect.w > 0 && rect.h > 0) build_tables(want);
    int tw = 0, th = 0;
    if (g_fe.effects_texture) SDL_QueryTexture(g_fe.effects_texture, nullptr, nullptr, &tw, &th);
    if (g_fe.effects_texture && tw == rect.w && th == rect.h) return;
    if (g_fe.effects_texture) SDL_DestroyTexture(g_fe.effects_texture);
    g_fe.effects_texture = nullptr;
    if (rect.w <= 0 || rect.h <= 0) return;
    g_fe.effects_texture = SDL_CreateTexture(g_fe.renderer, SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, rect.w, rect.h);
    if (g_fe.effects_texture) SDL_SetTextureBlendMode(g_fe.effects_texture, SDL_BLENDMODE_NONE);
}

void fe_draw_picture(int avail_w, int avail_h, bool dimmed) {
    const fe_adapter* ad = g_fe.adapter;
    const fe_settings& s = g_fe.settings;
    if (!ad || !g_fe.game_texture) return;
    int w = static_cast<int>(ad->width), h = static_cast<int>(ad->height);
    double a = fe_picture_aspect(ad->aspect, w, h, s.aspect_mode);
    fe_pic_rect r = fe_picture_rect(avail_w, avail_h, w, h, a, s.rotation, s.scale_mode,
                                    s.aspect_mode == 1);
    // The picture is opaque, so a plain copy shows the same as a blended one
    // at a fraction of the software renderer's cost.
    SDL_SetTextureBlendMode(g_fe.game_texture, SDL_BLENDMODE_NONE);
    if (dimmed)
        SDL_SetTextureColorMod(g_fe.game_texture, 90, 90, 100);
    else
        SDL_SetTextureColorMod(g_fe.game_texture, 255, 255, 255);
    // The picture is stretched, dimmed and patterned by our own loops into a
    // texture of the rectangle's size: the software renderer's scaled and
    // colour-modulated copies cost several times more. A failed bake falls
    // back to the renderer's own copy without scanlines and mask.
    fe_crt_textures(r, dimmed);
    if (compose_effects(r)) {
        draw_rotated(g_fe.effects_texture, r);
        return;
    }
    draw_rotated(g_fe.game_texture, r);
}

void fe_draw_background() {
    SDL_Renderer* rd = g_fe.renderer;
    int w = g_fe.output_w, h = g_fe.output_h;
    switch (g_fe.settings.border) {
    case 1: {
        fe_fill_gradient(rd, 0, 0, w, h, fe_rgba(18, 21, 30), fe_rgba(6, 7, 11));
        uint32_t line = (fe_accent_colour() & 0x00FFFFFFu) | 10u << 24;
        for (int k = 1; k <= 6; ++k) fe_fill_rect(rd, 0, k * h / 7, w, 1, line);
        return;
    }
    case 2: {
        if (!g_fe.glow_texture) {
            g_fe.glow_texture = SDL_CreateTexture(rd, SDL_PIXELFORMAT_ARGB8888,
                                                  SDL_TEXTUREACCESS_TARGET, 24, 18);
            if (g_fe.glow_texture) SDL_SetTextureScaleMode(g_fe.glow_texture, SDL_ScaleModeLinear);
        }
        SDL_Texture* target = SDL_GetRenderTarget(rd);
        if (g_fe.glow_texture && g_fe.game_texture &&
            SDL_SetRenderTarget(rd, g_fe.glow_texture) == 0) {
            SDL_SetTextureScaleMode(g_fe.game_texture, SDL_ScaleModeLinear);
            SDL_SetTextureColorMod(g_fe.game_texture, 255, 255, 255);
            SDL_RenderCopy(rd, g_fe.game_texture, nullptr, nullptr);
            SDL_SetTextureScaleMode(g_fe.game_texture,
                                    g_fe.settings.filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
            SDL_SetRenderTarget(rd, target);
            SDL_SetTextureColorMod(g_fe.glow_texture, 70, 70, 80);
            SDL_RenderCopy(rd, g_fe.glow_texture, nullptr, nullptr);
            return;
        }
        break;
    }
    default:
        break;
    }
    fe_fill_rect(rd, 0, 0, w, h, fe_rgba(0, 0, 0));
}

void fe_picture_shutdown() {
    SDL_Texture** textures[] = {&g_fe.effects_texture, &g_fe.glow_texture, &g_fe.backdrop_texture};
    for (SDL_Texture** t : textures) {
        if (*t) SDL_DestroyTexture(*t);
        *t = nullptr;
    }
    g_effects = effects_tables{};
    g_fe.backdrop_valid = 0;
}
