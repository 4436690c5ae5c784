// Placement, colour-table and CRT-pattern formulas of the picture path, free
// of SDL and of the frontend state so they can be checked as tables.
#pragma once

#include <cstdint>

struct fe_pic_rect {
    int x, y, w, h;
    bool operator==(const fe_pic_rect &) const = default;
};

// Largest box of aspect `aspect` inside (x, y, w, h), centred; for an odd
// rotation the box is the unrotated picture, so its width runs along h.
fe_pic_rect fe_fitted_box(int x, int y, int w, int h, double aspect, int rotation);

// The game picture's unrotated rectangle in an area avail_w x avail_h.
// scale_mode 0 fits, 1 uses whole multiples; square is aspect_mode 1.
fe_pic_rect fe_picture_rect(int avail_w, int avail_h, int pic_w, int pic_h, double aspect, int rotation, int scale_mode,
                            bool square);

// Picture aspect for the aspect mode: the descriptor's, or the pixel grid's.
double fe_picture_aspect(double adapter_aspect, int pic_w, int pic_h, int aspect_mode);

// Brightness (percent) and gamma (hundredths) table of displayed components.
void fe_build_picture_lut(uint8_t table[256], int brightness, int gamma);

// Scanline texture row: transparent on even rows, opaque black on odd.
constexpr uint32_t fe_scanline_pixel(int row) { return (row & 1) ? 0xFF000000u : 0u; }

// Dim level of the phosphor mask for a strength in percent.
constexpr int fe_mask_dim(int strength) { return 255 - (((strength * 255) / 100) * 2) / 3; }

// One A8R8G8B8 pixel of mask pattern `mask` (1..3) with dim level d.
uint32_t fe_mask_pixel(int mask, int x, int y, int d);

// What the effect tables were built for; a differing key rebuilds them. The
// mask pattern depends on the first four, the row shades on the scanlines,
// the source samples on the filter; a dimmed picture folds its colour
// modulation into the pattern; the rotation (0..3) turns the whole.
struct fe_mask_key {
    int w = -1, h = -1, mask = -1, strength = -1;
    int scanlines = -1, filter = -1, dimmed = -1, rotation = -1;
    bool operator==(const fe_mask_key &) const = default;
};

// Where output position `pos` of a picture axis of n samples stretched to m
// samples reads: nearest takes i0 alone; linear blends i0 and i1, weighing i1
// by w / 256.
struct fe_sample {
    int i0, i1, w;
    bool operator==(const fe_sample &) const = default;
};
fe_sample fe_stretch_sample(int pos, int n, int m, bool linear);

// What the scanline overlay leaves of output row `row` (0..255) when its
// 2 x pic_h row pattern is stretched linearly over rect_h rows at an alpha of
// scanlines percent.
uint8_t fe_scanline_shade(int row, int rect_h, int pic_h, int scanlines);

// out = a + (b - a) * w / 256 for every byte of `pixels` A8R8G8B8 pixels
// (w 0..256): the vertical step of linear stretching, written to vectorise.
void fe_lerp_row(uint32_t *out, const uint32_t *a, const uint32_t *b, int w, int pixels);

// One row of the effects pass over `pixels` A8R8G8B8 pixels: each colour
// component of the picture times the pattern's, then times shade (all /255,
// rounded); alpha is opaque.
void fe_effects_row(uint32_t *out, const uint32_t *picture, const uint32_t *pattern, uint8_t shade, int pixels);

// Non-negative remainder, for every step-with-wrap of a setting or position.
constexpr int fe_wrap(int v, int n) { return n > 0 ? ((v % n) + n) % n : 0; }
