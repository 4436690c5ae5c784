// Placement, colour-table and CRT-pattern formulas of the picture path.
#include "frontend/fe_picture_math.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Works out where the picture goes and how each of its pixels is resampled, coloured, masked and
// darkened, using only the arguments and no shared state. Rectangles come back unrotated: for an
// odd quarter turn they are sized against swapped limits, and the picture path then turns them
// about their centre. The sampling, mask and shade formulas are evaluated per position to fill
// that path's tables, with the shade itself going through the same sampler. The two row functions
// at the end run for each output line, so they work in integers on raw bytes.
fe_pic_rect fe_fitted_box(int x, int y, int w, int h, double aspect, int rotation) {
    int rw, rh;
    if ((rotation & 1) == 0) {
        rh = static_cast<int>(w / aspect);
        rw = w;
        if (h < rh) {
            rh = h;
            rw = static_cast<int>(h * aspect);
        }
    } else {
        // On screen rw is the height here and rh the width. A 400 x 300 area with aspect 4/3 first
        // gives 533 x 400, then 300 x 225, which shows as 225 wide and 300 high once turned.
        rw = static_cast<int>(w / (1.0 / aspect));
        rh = w;
        if (h < rw) {
            rw = h;
            rh = static_cast<int>(h * (1.0 / aspect));
        }
    }
    return {x + w / 2 - rw / 2, y + h / 2 - rh / 2, rw, rh};
}

fe_pic_rect fe_picture_rect(int avail_w, int avail_h, int pic_w, int pic_h, double aspect, int rotation, int scale_mode,
                            bool square) {
    bool odd = (rotation & 1) != 0;
    int lim_h = odd ? avail_w : avail_h;
    int lim_w = odd ? avail_h : avail_w;
    int width, height;
    if (scale_mode == 0) {
        height = lim_h;
        width = static_cast<int>(lim_h * aspect + 0.5);
        if (lim_w < width) {
            width = lim_w;
            height = static_cast<int>(lim_w / aspect + 0.5);
        }
    } else {
        // Zero when the area is lower than the picture; the factor is still held at 1 below, so
        // the picture can overhang and its offsets go negative.
        int q = pic_h > 0 ? lim_h / pic_h : 0;
        auto size_at = [&](int k, int &w_out, int &h_out) {
            h_out = pic_h * k;
            // Without square pixels only the height is a whole multiple; the width follows from
            // the aspect.
            w_out = square ? pic_w * k : static_cast<int>(pic_h * k * aspect + 0.5);
        };
        int k = std::max(q, 1);
        size_at(k, width, height);
        // The height limit chose q, so only the width can demand a smaller factor. A 320 x 240
        // picture at 4/3 in 1000 x 1000 starts at 4 (1280 wide) and settles on 3 (960 x 720).
        if ((height > lim_h || width > lim_w) && q > 1) {
            k = 1;
            for (int t = q - 1; t >= 1; --t) {
                int tw, th;
                size_at(t, tw, th);
                if (th <= lim_h && tw <= lim_w) {
                    k = t;
                    break;
                }
            }
            size_at(k, width, height);
        }
    }
    return {(avail_w - width) / 2, (avail_h - height) / 2, width, height};
}

double fe_picture_aspect(double adapter_aspect, int pic_w, int pic_h, int aspect_mode) {
    if (aspect_mode == 1 && pic_h > 0) return static_cast<double>(pic_w) / pic_h;
    return adapter_aspect;
}

void fe_build_picture_lut(uint8_t table[256], int brightness, int gamma) {
    double b = brightness / 100.0;
    double inv_g = 1.0 / (gamma / 100.0);
    for (int i = 0; i < 256; ++i) {
        // Brightness 100 and gamma 200 take entry 64 to 128. Values above 1 are clamped because
        // the byte cast would wrap.
        double v = b * std::pow(i / 255.0, inv_g);
        table[i] = v > 1.0 ? 255 : static_cast<uint8_t>(static_cast<int>(v * 255.0 + 0.5));
    }
}

// d is the level of the unlit channels. Every pattern must repeat within six columns and four
// rows, since build_tables stores just that much.
uint32_t fe_mask_pixel(int mask, int x, int y, int d) {
    auto pack = [](int r, int g, int b) {
        return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    };
    auto triad = [&](int c, int &r, int &g, int &b) {
        r = c == 0 ? 255 : d;
        g = c == 1 ? 255 : d;
        b = c == 2 ? 255 : d;
    };
    int r, g, b;
    switch (mask) {
    case 2:
        // Rows 2 and 3 of each four shift the triad by two, so column 0 goes from red to blue.
        triad((x + (y & 2)) % 3, r, g, b);
        if (y & 1) {
            r = r * 9 / 10;
            g = g * 9 / 10;
            b = b * 9 / 10;
        }
        break;
    case 3: {
        int phase = y & 3;
        // Row 1 darkens the odd triads and row 3 the even ones, staggering the gaps like bricks.
        bool dark = (phase == 1 && ((x / 3) & 1)) || (phase == 3 && !((x / 3) & 1));
        if (dark)
            r = g = b = d;
        else
            triad(x % 3, r, g, b);
        break;
    }
    default: triad(x % 3, r, g, b); break;
    }
    return pack(r, g, b);
}

fe_sample fe_stretch_sample(int pos, int n, int m, bool linear) {
    if (n <= 0 || m <= 0) return {0, 0, 0};
    if (!linear) {
        // 16.16 steps from the centre of the first source sample.
        int64_t inc = (static_cast<int64_t>(n) << 16) / m;
        int i = static_cast<int>((inc / 2 + pos * inc) >> 16);
        i = std::min(i, n - 1);
        return {i, i, 0};
    }
    // Centre-aligned position in 1/256 of a source sample.
    int64_t p = ((2 * static_cast<int64_t>(pos) + 1) * n * 256) / (2 * static_cast<int64_t>(m)) - 128;
    // Both ends clamp to a single sample, so i0 + 1 stays inside the source. Stretching 2 samples
    // to 4 gives weights 64 and 192 in the middle and pure end samples outside.
    if (p <= 0) return {0, 0, 0};
    int i0 = static_cast<int>(p >> 8), w = static_cast<int>(p & 255);
    if (i0 >= n - 1) return {n - 1, n - 1, 0};
    return {i0, i0 + 1, w};
}

uint8_t fe_scanline_shade(int row, int rect_h, int pic_h, int scanlines) {
    if (scanlines <= 0) return 255;
    // Two pattern rows stand for each picture row, blended to the rectangle's height.
    fe_sample s = fe_stretch_sample(row, 2 * pic_h, rect_h, true);
    int a0 = static_cast<int>(fe_scanline_pixel(s.i0) >> 24), a1 = static_cast<int>(fe_scanline_pixel(s.i1) >> 24);
    int alpha = (a0 * (256 - s.w) + a1 * s.w) >> 8;
    int mod = (scanlines * 255 / 100) & 255;
    return static_cast<uint8_t>(255 - (alpha * mod + 127) / 255);
}

void fe_effects_row(uint32_t *out, const uint32_t *picture, const uint32_t *pattern, uint8_t shade, int pixels) {
    // In 16-bit lanes the product of picture and pattern (up to 255 * 255)
    // times k, high half, is that product times shade / (255 * 255), rounded
    // up; k = 258 (shade 255) keeps an opaque alpha at 255.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(picture);
    const uint8_t *f = reinterpret_cast<const uint8_t *>(pattern);
    uint8_t *o = reinterpret_cast<uint8_t *>(out);
    // Shade 128 gives k = 130, and 65025 * 130 >> 16 is 128 again; shade 0 gives 0.
    const uint16_t k = static_cast<uint16_t>((shade * 65536u + 65024u) / 65025u);
    const int n = pixels * 4;
    int i = 0;
#if defined(__SSE2__)
    // Two pixels per eight lanes, B, G, R, A in memory order.
    const __m128i kv = _mm_set_epi16(258, static_cast<short>(k), static_cast<short>(k), static_cast<short>(k), 258,
                                     static_cast<short>(k), static_cast<short>(k), static_cast<short>(k));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f + i));
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(pv, zero), _mm_unpacklo_epi8(fv, zero));
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(pv, zero), _mm_unpackhi_epi8(fv, zero));
        // Products reach 65025, so the high half must be taken unsigned.
        lo = _mm_mulhi_epu16(lo, kv);
        hi = _mm_mulhi_epu16(hi, kv);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Finishes the last one to three pixels, or the whole row without SSE2, with the same
    // arithmetic.
    for (; i < n; ++i) {
        uint32_t lane = (i & 3) == 3 ? 258 : k; // alpha is the top byte in memory
        o[i] = static_cast<uint8_t>((static_cast<uint32_t>(p[i] * f[i]) * lane) >> 16);
    }
}

// The weights add up to 256, so w = 0 returns a exactly and equal alphas survive. A count of zero
// writes nothing, which draw_glow relies on when the box touches an edge.
void fe_lerp_row(uint32_t *out, const uint32_t *a, const uint32_t *b, int w, int pixels) {
    const uint8_t *pa = reinterpret_cast<const uint8_t *>(a);
    const uint8_t *pb = reinterpret_cast<const uint8_t *>(b);
    uint8_t *o = reinterpret_cast<uint8_t *>(out);
    const uint16_t wb = static_cast<uint16_t>(w), wa = static_cast<uint16_t>(256 - w);
    const int n = pixels * 4;
    for (int i = 0; i < n; ++i) o[i] = static_cast<uint8_t>((pa[i] * wa + pb[i] * wb) >> 8);
}
