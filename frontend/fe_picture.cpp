// Picture path: fetching the board's picture, the brightness/gamma table, the
// game texture's placement and the scanline, mask and background effects.
#include <cstring>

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

void build_mask(const fe_pic_rect& rect) {
    fe_settings& s = g_fe.settings;
    if (g_fe.mask_texture) SDL_DestroyTexture(g_fe.mask_texture);
    g_fe.mask_texture = nullptr;
    g_fe.mask_key_w = rect.w;
    g_fe.mask_key_h = rect.h;
    g_fe.mask_key_mask = s.mask;
    g_fe.mask_key_strength = s.mask_strength;
    if (rect.w <= 0 || rect.h <= 0) return;
    SDL_Texture* t = SDL_CreateTexture(g_fe.renderer, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STATIC, rect.w, rect.h);
    if (!t) return;
    auto* row = static_cast<uint32_t*>(SDL_malloc(static_cast<size_t>(rect.w) * 4));
    if (!row) {
        SDL_DestroyTexture(t);
        return;
    }
    int d = fe_mask_dim(s.mask_strength);
    for (int y = 0; y < rect.h; ++y) {
        for (int x = 0; x < rect.w; ++x) row[x] = fe_mask_pixel(s.mask, x, y, d);
        SDL_Rect line{0, y, rect.w, 1};
        SDL_UpdateTexture(t, &line, row, rect.w * 4);
    }
    SDL_free(row);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_MOD);
    g_fe.mask_texture = t;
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
}

void fe_draw_fitted(SDL_Texture* texture, int x, int y, int w, int h) {
    if (!texture) return;
    draw_rotated(texture, fe_fitted_box(x, y, w, h, g_fe.adapter->aspect, g_fe.settings.rotation));
}

void fe_crt_textures(const fe_pic_rect& rect) {
    if (!g_fe.scanline_texture) {
        int h = static_cast<int>(g_fe.adapter->height) * 2;
        SDL_Texture* t = SDL_CreateTexture(g_fe.renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STATIC, 1, h);
        if (t) {
            auto* px = static_cast<uint32_t*>(SDL_malloc(static_cast<size_t>(h) * 4));
            if (px) {
                for (int y = 0; y < h; ++y) px[y] = fe_scanline_pixel(y);
                SDL_UpdateTexture(t, nullptr, px, 4);
                SDL_free(px);
            }
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
            SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
            g_fe.scanline_texture = t;
        }
    }
    if (g_fe.settings.mask == 0) return;
    fe_mask_key want{rect.w, rect.h, g_fe.settings.mask, g_fe.settings.mask_strength};
    fe_mask_key have{g_fe.mask_key_w, g_fe.mask_key_h, g_fe.mask_key_mask, g_fe.mask_key_strength};
    if (!(want == have)) build_mask(rect);
}

void fe_draw_picture(int avail_w, int avail_h, bool dimmed) {
    const fe_adapter* ad = g_fe.adapter;
    const fe_settings& s = g_fe.settings;
    if (!ad || !g_fe.game_texture) return;
    int w = static_cast<int>(ad->width), h = static_cast<int>(ad->height);
    double a = fe_picture_aspect(ad->aspect, w, h, s.aspect_mode);
    fe_pic_rect r = fe_picture_rect(avail_w, avail_h, w, h, a, s.rotation, s.scale_mode,
                                    s.aspect_mode == 1);
    if (dimmed)
        SDL_SetTextureColorMod(g_fe.game_texture, 90, 90, 100);
    else
        SDL_SetTextureColorMod(g_fe.game_texture, 255, 255, 255);
    draw_rotated(g_fe.game_texture, r);
    if (s.scanlines > 0) {
        fe_crt_textures(r);
        if (g_fe.scanline_texture) {
            SDL_SetTextureAlphaMod(g_fe.scanline_texture,
                                   static_cast<uint8_t>((s.scanlines * 255 / 100) & 255));
            draw_rotated(g_fe.scanline_texture, r);
        }
    }
    if (s.mask > 0) {
        fe_crt_textures(r);
        if (g_fe.mask_texture) draw_rotated(g_fe.mask_texture, r);
    }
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
    SDL_Texture** textures[] = {&g_fe.scanline_texture, &g_fe.mask_texture, &g_fe.glow_texture};
    for (SDL_Texture** t : textures) {
        if (*t) SDL_DestroyTexture(*t);
        *t = nullptr;
    }
    g_fe.mask_key_w = g_fe.mask_key_h = g_fe.mask_key_mask = g_fe.mask_key_strength = -1;
}
