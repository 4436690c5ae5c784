// Drawing primitives and the font atlas texture.
#include "frontend/fe_draw.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "frontend/fe_font_data.h"

namespace {

SDL_Texture *g_atlas = nullptr;
SDL_Renderer *g_atlas_renderer = nullptr;
std::vector<unsigned char> g_cover; // the inflated coverage, for the sized copies
constexpr int fallback_index = '?' - 32;

// The atlas resampled to one text size, so each glyph is a plain
// copy: the software renderer's scaled, filtered and modulated copy builds
// two temporary surfaces per glyph. The coverage of a size is kept here;
// the textures drawn from are made per size and colour, with the colour in
// their pixels, since an unmodulated blend takes the renderer's fast path.
// The least recently used make room.
struct ink_box {
    int16_t ox, oy;         // where the glyph's scaled cell lies in the sized copy
    int16_t x0, y0, x1, y1; // its inked part, relative to the cell, end exclusive
};
struct sized_cover {
    int size = 0, w = 0, h = 0, phases = 1;
    uint32_t used = 0;
    std::vector<uint8_t> cover;
    // Only the inked part of a cell is copied: blending a transparent pixel
    // leaves the output as it was, and most of a cell is transparent.
    std::vector<ink_box> ink;
};
struct tinted_atlas {
    int size = 0;
    uint32_t rgb = 0; // 0xBBGGRR
    uint32_t used = 0;
    size_t bytes = 0;
    SDL_Texture *texture = nullptr;
};
constexpr int cover_slots = 8, tinted_slots = 32;
constexpr size_t tinted_budget = 64u << 20; // bytes of tinted textures at most
constexpr int sized_max = 88;               // larger texts are few and keep the renderer's scaling
sized_cover g_covers[cover_slots];
tinted_atlas g_tinted[tinted_slots];
size_t g_tinted_bytes = 0;
uint32_t g_sized_clock = 0;

// Source taps of every output sample along one axis scaled by s. Enlarging
// takes two linear taps about the output pixel's centre, as the renderer's
// linear scaling does; shrinking averages every source pixel the output
// pixel covers, by the part of it covered (an area filter), so thin strokes
// keep their weight instead of falling between two taps.
struct axis_filter {
    std::vector<int> first, count;
    std::vector<float> weight; // count[d] weights of output d from first[d] on
    std::vector<size_t> at;
};

// `shift` moves the output right by that part of a pixel.
axis_filter make_filter(int n_src, int n_dst, double s, double shift = 0.0) {
    axis_filter f;
    f.first.resize(n_dst);
    f.count.resize(n_dst);
    f.at.resize(n_dst);
    for (int d = 0; d < n_dst; ++d) {
        f.at[d] = f.weight.size();
        if (s < 1.0) {
            double a = std::max(0.0, (d - shift) / s), b = (d + 1 - shift) / s;
            int i0 = std::min(static_cast<int>(a), n_src - 1);
            int i1 = std::min(static_cast<int>(std::ceil(b)), n_src);
            f.first[d] = i0;
            for (int i = i0; i < i1; ++i)
                f.weight.push_back(static_cast<float>((std::min(b, i + 1.0) - std::max(a, double(i))) * s));
        } else {
            double p = std::max(0.0, (d + 0.5 - shift) / s - 0.5);
            int i0 = std::min(static_cast<int>(p), n_src - 1);
            double t = i0 + 1 < n_src ? p - i0 : 0.0;
            f.first[d] = i0;
            f.weight.push_back(static_cast<float>(1.0 - t));
            if (i0 + 1 < n_src) f.weight.push_back(static_cast<float>(t));
        }
        f.count[d] = static_cast<int>(f.weight.size() - f.at[d]);
    }
    return f;
}

// A glyph cell's side of n atlas pixels drawn at scale s: the sized copies
// are built at exactly the size the text drawing uses.
int scaled_cell(int n, double s) { return static_cast<int>(n * s + 0.99); }

// Small text keeps its pen between pixels: each glyph is built at this many
// horizontal offsets, so the gaps between letters stay even where a whole
// pixel is a large part of a letter.
constexpr int phased_below = 24;
int phases_for(int size) { return size < phased_below ? 4 : 1; }

// Each cell is scaled on its own to exactly the size it is drawn at (as
// the renderer would stretch it), once per phase, and packed in rows into
// the sized copy; a phased cell is one pixel wider to take its shift.
bool build_cover(sized_cover &slot, int size) {
    double s = size / 44.0;
    const int phases = phases_for(size), widen = phases > 1 ? 1 : 0;
    const int limit = static_cast<int>(fe_font_atlas_w * s) + 64;
    std::vector<uint8_t> &px = slot.cover;
    std::vector<float> rows;
    int w = limit, h = 0, cell_h = 0;
    try {
        slot.ink.assign(static_cast<size_t>(fe_font_glyph_count) * phases, ink_box{});
        int x = 0, y = 0;
        for (int k = 0; k < fe_font_glyph_count * phases; ++k) {
            const fe_glyph &g = fe_font_glyphs[k % fe_font_glyph_count];
            int dw = scaled_cell(g.w, s) + widen, dh = scaled_cell(g.h, s);
            cell_h = std::max(cell_h, dh);
            if (x + dw > limit) x = 0, y += cell_h;
            slot.ink[k].ox = static_cast<int16_t>(x);
            slot.ink[k].oy = static_cast<int16_t>(y);
            x += dw;
        }
        h = y + cell_h;
        px.assign(static_cast<size_t>(w) * h, 0);
    } catch (...) {
        return false;
    }
    for (int k = 0; k < fe_font_glyph_count * phases; ++k) {
        const fe_glyph &g = fe_font_glyphs[k % fe_font_glyph_count];
        int cw = scaled_cell(g.w, s), dw = cw + widen, dh = scaled_cell(g.h, s);
        if (cw <= 0 || dh <= 0 || g.w <= 0 || g.h <= 0) continue;
        axis_filter fx, fy;
        try {
            fx = make_filter(g.w, dw, static_cast<double>(cw) / g.w,
                             static_cast<double>(k / fe_font_glyph_count) / phases);
            fy = make_filter(g.h, dh, static_cast<double>(dh) / g.h);
            rows.assign(static_cast<size_t>(dw) * g.h, 0.0f);
        } catch (...) {
            return false;
        }
        for (int yy = 0; yy < g.h; ++yy) {
            const unsigned char *in = g_cover.data() + static_cast<size_t>(g.y + yy) * fe_font_atlas_w + g.x;
            for (int xx = 0; xx < dw; ++xx) {
                float v = 0;
                for (int t = 0; t < fx.count[xx]; ++t) v += fx.weight[fx.at[xx] + t] * in[fx.first[xx] + t];
                rows[static_cast<size_t>(yy) * dw + xx] = v;
            }
        }
        ink_box &box = slot.ink[k];
        int x0 = dw, y0 = dh, x1 = 0, y1 = 0;
        for (int yy = 0; yy < dh; ++yy)
            for (int xx = 0; xx < dw; ++xx) {
                float v = 0;
                for (int t = 0; t < fy.count[yy]; ++t)
                    v += fy.weight[fy.at[yy] + t] * rows[static_cast<size_t>(fy.first[yy] + t) * dw + xx];
                int c = std::clamp(static_cast<int>(v + 0.5f), 0, 255);
                px[static_cast<size_t>(box.oy + yy) * w + box.ox + xx] = static_cast<uint8_t>(c);
                if (c)
                    x0 = std::min(x0, xx), x1 = std::max(x1, xx + 1), y0 = std::min(y0, yy), y1 = std::max(y1, yy + 1);
            }
        if (x1 > x0) {
            box.x0 = static_cast<int16_t>(x0), box.y0 = static_cast<int16_t>(y0);
            box.x1 = static_cast<int16_t>(x1), box.y1 = static_cast<int16_t>(y1);
        }
    }
    slot.w = w;
    slot.h = h;
    slot.phases = phases;
    return true;
}

// The coverage at `size`, or null when the full atlas is to be scaled.
const sized_cover *cover_for(int size) {
    if (size <= 0 || size > sized_max || g_cover.empty()) return nullptr;
    ++g_sized_clock;
    sized_cover *victim = &g_covers[0];
    for (sized_cover &c : g_covers) {
        if (c.size == size) {
            c.used = g_sized_clock;
            return &c;
        }
        if (c.used < victim->used) victim = &c;
    }
    *victim = sized_cover{};
    if (!build_cover(*victim, size)) {
        *victim = sized_cover{};
        return nullptr;
    }
    victim->size = size;
    victim->used = g_sized_clock;
    return victim;
}

void drop_tinted(tinted_atlas &t) {
    if (t.texture) SDL_DestroyTexture(t.texture);
    g_tinted_bytes -= t.bytes;
    t = tinted_atlas{};
}

// The texture of `cover` in colour rgb, or null when it cannot be made.
SDL_Texture *tinted_for(const sized_cover &cover, uint32_t rgb) {
    tinted_atlas *victim = &g_tinted[0];
    for (tinted_atlas &t : g_tinted) {
        if (t.texture && t.size == cover.size && t.rgb == rgb) {
            t.used = g_sized_clock;
            return t.texture;
        }
        if (!t.texture || (victim->texture && t.used < victim->used)) victim = &t;
    }
    size_t bytes = static_cast<size_t>(cover.w) * cover.h * 4;
    drop_tinted(*victim);
    while (g_tinted_bytes + bytes > tinted_budget) {
        tinted_atlas *oldest = nullptr;
        for (tinted_atlas &t : g_tinted)
            if (t.texture && (!oldest || t.used < oldest->used)) oldest = &t;
        if (!oldest) break;
        drop_tinted(*oldest);
    }
    std::vector<uint32_t> px;
    try {
        px.resize(static_cast<size_t>(cover.w) * cover.h);
    } catch (...) {
        return nullptr;
    }
    // ARGB pixels: red in bits 16-23, from the colour's low byte.
    uint32_t colour = (rgb & 255) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 255);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint32_t>(cover.cover[i]) << 24 | colour;
    SDL_Texture *t =
        SDL_CreateTexture(g_atlas_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, cover.w, cover.h);
    if (!t) return nullptr;
    if (SDL_UpdateTexture(t, nullptr, px.data(), cover.w * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    *victim = {cover.size, rgb, g_sized_clock, bytes, t};
    g_tinted_bytes += bytes;
    return t;
}

void set_fill(SDL_Renderer *r, uint32_t c) {
    uint8_t a = static_cast<uint8_t>(c >> 24);
    SDL_SetRenderDrawBlendMode(r, a < 255 ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16), a);
}

bool is_cont(unsigned char b) { return (b & 0xc0) == 0x80; }

fe_text_observer g_observer = nullptr;
// Each glyph's inked part of its cell at the design size, found when an
// observer first asks.
std::vector<ink_box> g_design_ink;

void report_ink(const char *text, int x, int y, int size) {
    if (g_design_ink.empty()) {
        g_design_ink.assign(fe_font_glyph_count, ink_box{});
        for (int i = 0; i < fe_font_glyph_count; ++i) {
            const fe_glyph &g = fe_font_glyphs[i];
            ink_box &k = g_design_ink[i];
            k.x0 = g.w, k.y0 = g.h;
            for (int yy = 0; yy < g.h; ++yy)
                for (int xx = 0; xx < g.w; ++xx)
                    if (g_cover[static_cast<size_t>(g.y + yy) * fe_font_atlas_w + g.x + xx]) {
                        k.x0 = std::min<int16_t>(k.x0, xx), k.x1 = std::max<int16_t>(k.x1, xx + 1);
                        k.y0 = std::min<int16_t>(k.y0, yy), k.y1 = std::max<int16_t>(k.y1, yy + 1);
                    }
        }
    }
    double s = size / 44.0, pen = x, x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (const char *p = text; *p;) {
        int idx = fe_next_glyph(p);
        const fe_glyph &g = fe_font_glyphs[idx];
        const ink_box &k = g_design_ink[idx];
        if (k.x1 > k.x0) {
            double at = pen + g.x_offset * s;
            x0 = std::min(x0, at + k.x0 * s), x1 = std::max(x1, at + k.x1 * s);
            y0 = std::min(y0, y + k.y0 * s), y1 = std::max(y1, y + k.y1 * s);
        }
        pen += g.advance * s;
    }
    if (x1 <= x0) return;
    SDL_Rect ink{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), 0, 0};
    ink.w = static_cast<int>(std::ceil(x1)) - ink.x;
    ink.h = static_cast<int>(std::ceil(y1)) - ink.y;
    g_observer(text, ink);
}

} // namespace

bool fe_font_create(SDL_Renderer *renderer) {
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
    for (int i = 0; i < fe_font_atlas_bytes; ++i) pixels[i] = static_cast<uint32_t>(cover[i]) << 24 | 0x00FFFFFFu;
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, fe_font_atlas_w,
                                       fe_font_atlas_h);
    if (!t) return false;
    if (SDL_UpdateTexture(t, nullptr, pixels.data(), fe_font_atlas_w * 4) != 0) {
        SDL_DestroyTexture(t);
        return false;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    g_atlas = t;
    g_atlas_renderer = renderer;
    g_cover = std::move(cover);
    return true;
}

void fe_font_destroy() {
    for (tinted_atlas &t : g_tinted) drop_tinted(t);
    for (sized_cover &c : g_covers) c = sized_cover{};
    if (g_atlas) SDL_DestroyTexture(g_atlas);
    g_atlas = nullptr;
    g_atlas_renderer = nullptr;
    g_cover.clear();
    g_cover.shrink_to_fit();
    g_design_ink.clear();
}

void fe_observe_text(fe_text_observer observer) { g_observer = observer; }

void fe_fill_rect(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t colour) {
    set_fill(renderer, colour);
    SDL_Rect r{x, y, w, h};
    SDL_RenderFillRect(renderer, &r);
}

void fe_fill_rounded_rect(SDL_Renderer *renderer, int x, int y, int w, int h, int radius, uint32_t colour) {
    fe_fill_rounded_rows(renderer, x, y, w, h, radius, 0, h, colour);
}

void fe_fill_rounded_rows(SDL_Renderer *renderer, int x, int y, int w, int h, int radius, int from, int to,
                          uint32_t colour) {
    int r = std::min({radius, h / 2, w / 2});
    if (r < 0) r = 0;
    int d = 2 * r;
    int top = y + std::max(from, 0), bottom = y + std::min(to, h);
    // The pieces never overlap, so one batched fill of them all looks the
    // same as a fill each and saves the renderer a command per span.
    SDL_Rect batch[128];
    int n = 0;
    auto add = [&](int rx, int ry, int rw, int rh) {
        int y0 = std::max(ry, top), y1 = std::min(ry + rh, bottom);
        if (y1 <= y0 || rw <= 0) return;
        if (n == 128) {
            SDL_RenderFillRects(renderer, batch, n);
            n = 0;
        }
        batch[n++] = SDL_Rect{rx, y0, rw, y1 - y0};
    };
    set_fill(renderer, colour);
    add(x + r, y, w - d, h);
    for (int k = r; k >= 1; --k) {
        double s = std::sqrt(static_cast<double>(r) * r - (k - 0.5) * (k - 0.5));
        int a = static_cast<int>(r - s + 0.5);
        int span = r - a;
        add(x + a, y + r - k, span, 1);
        add(x + w - r, y + r - k, span, 1);
        add(x + a, y + h - r - 1 + k, span, 1);
        add(x + w - r, y + h - r - 1 + k, span, 1);
    }
    add(x, y + r, r, h - d);
    add(x + w - r, y + r, r, h - d);
    if (n) SDL_RenderFillRects(renderer, batch, n);
}

void fe_fill_gradient(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t top, uint32_t bottom) {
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

int fe_next_glyph(const char *&p) {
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
        return fallback_index; // stray continuation byte
    }
    for (int k = 0; k < extra; ++k) {
        auto c = static_cast<unsigned char>(*p);
        if (!is_cont(c)) return fallback_index; // re-read this byte next time
        cp = cp << 6 | (c & 0x3f);
        ++p;
    }
    int idx = fe_font_glyph_index(cp);
    return idx < 0 ? fallback_index : idx;
}

int fe_text_width(const char *text, int size) {
    if (!text) return 0;
    double sum = 0.0;
    for (const char *p = text; *p;) sum += fe_font_glyphs[fe_next_glyph(p)].advance;
    return static_cast<int>(size / 44.0 * sum + 0.5);
}

int fe_line_height(int size) { return static_cast<int>(size / 44.0 * 58.0 + 0.5); }

int fe_draw_text(SDL_Renderer *renderer, const char *text, int x, int y, int size, uint32_t colour, int align) {
    if (!g_atlas || !text || !*text) return 0;
    int width = fe_text_width(text, size);
    const sized_cover *sized = renderer == g_atlas_renderer ? cover_for(size) : nullptr;
    SDL_Texture *atlas = sized ? tinted_for(*sized, colour & 0xFFFFFFu) : nullptr;
    if (atlas) {
        SDL_SetTextureColorMod(atlas, 255, 255, 255);
    } else {
        sized = nullptr;
        atlas = g_atlas;
        SDL_SetTextureColorMod(atlas, static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                               static_cast<uint8_t>(colour >> 16));
    }
    SDL_SetTextureAlphaMod(atlas, static_cast<uint8_t>(colour >> 24));
    double pen = align == 1 ? x - width / 2 : align == 2 ? x - width : x;
    double s = size / 44.0;
    for (const char *p = text; *p;) {
        int idx = fe_next_glyph(p);
        const fe_glyph &g = fe_font_glyphs[idx];
        if (idx != 0) {
            double at = g.x_offset * s + pen;
            if (!sized) {
                SDL_Rect src{g.x, g.y, g.w, g.h};
                SDL_Rect dst{static_cast<int>(at + 0.5), y, scaled_cell(g.w, s), scaled_cell(g.h, s)};
                SDL_RenderCopy(renderer, atlas, &src, &dst);
            } else {
                // The copy built for the pen's fraction of a pixel, placed at its whole pixel.
                int px = static_cast<int>(std::floor(at)), phase = 0;
                if (sized->phases > 1) {
                    phase = static_cast<int>((at - px) * sized->phases + 0.5);
                    if (phase == sized->phases) phase = 0, ++px;
                } else {
                    px = static_cast<int>(at + 0.5);
                }
                const ink_box &k = sized->ink[static_cast<size_t>(phase) * fe_font_glyph_count + idx];
                if (k.x1 > k.x0) {
                    SDL_Rect src{k.ox + k.x0, k.oy + k.y0, k.x1 - k.x0, k.y1 - k.y0};
                    SDL_Rect part{px + k.x0, y + k.y0, src.w, src.h};
                    SDL_RenderCopy(renderer, atlas, &src, &part);
                }
            }
        }
        pen += g.advance * s;
    }
    if (g_observer)
        report_ink(text, static_cast<int>(align == 1 ? x - width / 2 : align == 2 ? x - width : x), y, size);
    return width;
}
