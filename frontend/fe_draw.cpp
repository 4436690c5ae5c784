// Drawing primitives and the font atlas texture.
#include "frontend/fe_draw.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "frontend/fe_font_data.h"

namespace {

SDL_Texture* g_atlas = nullptr;
constexpr int fallback_index = '?' - 32;

void set_fill(SDL_Renderer* r, uint32_t c) {
    uint8_t a = static_cast<uint8_t>(c >> 24);
    SDL_SetRenderDrawBlendMode(r, a < 255 ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c >> 16), a);
}

bool is_cont(unsigned char b) { return (b & 0xc0) == 0x80; }

}  // namespace

bool fe_font_create(SDL_Renderer* renderer) {
    fe_font_destroy();
    std::vector<unsigned char> cover;
    std::vector<uint32_t> pixels;
    try {
        cover.resize(fe_font_atlas_bytes);
        pixels.resize(fe_font_atlas_bytes);
    } catch (...) {
        return false;
    }
    uLongf out_len = fe_font_atlas_bytes;
    if (uncompress(cover.data(), &out_len, fe_font_atlas_z, fe_font_atlas_z_size) != Z_OK ||
        out_len != static_cast<uLongf>(fe_font_atlas_bytes))
        return false;
    for (int i = 0; i < fe_font_atlas_bytes; ++i)
        pixels[i] = static_cast<uint32_t>(cover[i]) << 24 | 0x00FFFFFFu;
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STATIC, fe_font_atlas_w,
                                       fe_font_atlas_h);
    if (!t) return false;
    if (SDL_UpdateTexture(t, nullptr, pixels.data(), fe_font_atlas_w * 4) != 0) {
        SDL_DestroyTexture(t);
        return false;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    g_atlas = t;
    return true;
}

void fe_font_destroy() {
    if (g_atlas) SDL_DestroyTexture(g_atlas);
    g_atlas = nullptr;
}

bool fe_font_ready() { return g_atlas != nullptr; }

void fe_fill_rect(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour) {
    set_fill(renderer, colour);
    SDL_Rect r{x, y, w, h};
    SDL_RenderFillRect(renderer, &r);
}

void fe_fill_rounded_rect(SDL_Renderer* renderer, int x, int y, int w, int h, int radius,
                          uint32_t colour) {
    int r = std::min({radius, h / 2, w / 2});
    if (r < 0) r = 0;
    int d = 2 * r;
    fe_fill_rect(renderer, x + r, y, w - d, h, colour);
    for (int n = r; n >= 1; --n) {
        double s = std::sqrt(static_cast<double>(r) * r - (n - 0.5) * (n - 0.5));
        int a = static_cast<int>(r - s + 0.5);
        int span = r - a;
        fe_fill_rect(renderer, x + a, y + r - n, span, 1, colour);
        fe_fill_rect(renderer, x + w - r, y + r - n, span, 1, colour);
        fe_fill_rect(renderer, x + a, y + h - r - 1 + n, span, 1, colour);
        fe_fill_rect(renderer, x + w - r, y + h - r - 1 + n, span, 1, colour);
    }
    fe_fill_rect(renderer, x, y + r, r, h - d, colour);
    fe_fill_rect(renderer, x + w - r, y + r, r, h - d, colour);
}

void fe_fill_gradient(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t top,
                      uint32_t bottom) {
    if (h <= 0) return;
    int n = std::min(h, 64);
    for (int i = 0; i < n; ++i) {
        int band_top = i * h / n;
        int band_bottom = (i + 1) * h / n;
        uint32_t c = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            int t = static_cast<int>((top >> shift) & 255);
            int b = static_cast<int>((bottom >> shift) & 255);
            int v = t + (i * (b - t)) / n;
            c |= static_cast<uint32_t>(v & 255) << shift;
        }
        fe_fill_rect(renderer, x, y + band_top, w, band_bottom - band_top, c);
    }
}

int fe_next_glyph(const char*& p) {
    auto b = static_cast<unsigned char>(*p++);
    if (b < 0x80) {
        int idx = fe_font_glyph_index(b);
        return idx < 0 ? fallback_index : idx;
    }
    int extra;
    uint32_t cp;
    if (b >= 0xc0 && b <= 0xdf) {
        extra = 1;
        cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        extra = 2;
        cp = b & 0x0f;
    } else if (b >= 0xf0) {
        extra = 3;
        cp = b & 0x07;
    } else {
        return fallback_index;  // stray continuation byte
    }
    for (int k = 0; k < extra; ++k) {
        auto c = static_cast<unsigned char>(*p);
        if (!is_cont(c)) return fallback_index;  // re-read this byte next time
        cp = cp << 6 | (c & 0x3f);
        ++p;
    }
    int idx = fe_font_glyph_index(cp);
    return idx < 0 ? fallback_index : idx;
}

int fe_text_width(const char* text, int size) {
    if (!text) return 0;
    double sum = 0.0;
    for (const char* p = text; *p;) sum += fe_font_glyphs[fe_next_glyph(p)].advance;
    return static_cast<int>(size / 44.0 * sum + 0.5);
}

int fe_line_height(int size) { return static_cast<int>(size / 44.0 * 58.0 + 0.5); }

int fe_draw_text(SDL_Renderer* renderer, const char* text, int x, int y, int size,
                 uint32_t colour, int align) {
    if (!g_atlas || !text || !*text) return 0;
    int width = fe_text_width(text, size);
    SDL_SetTextureColorMod(g_atlas, static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                           static_cast<uint8_t>(colour >> 16));
    SDL_SetTextureAlphaMod(g_atlas, static_cast<uint8_t>(colour >> 24));
    double pen = align == 1 ? x - width / 2 : align == 2 ? x - width : x;
    double s = size / 44.0;
    for (const char* p = text; *p;) {
        int idx = fe_next_glyph(p);
        const fe_glyph& g = fe_font_glyphs[idx];
        if (idx != 0) {
            SDL_Rect src{g.x, g.y, g.w, g.h};
            SDL_Rect dst{static_cast<int>(g.x_offset * s + pen + 0.5), y,
                         static_cast<int>(g.w * s + 0.99), static_cast<int>(g.h * s + 0.99)};
            SDL_RenderCopy(renderer, g_atlas, &src, &dst);
        }
        pen += g.advance * s;
    }
    return width;
}
