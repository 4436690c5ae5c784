// The embedded font atlas: glyph records and the compressed coverage image,
// produced at build time by tools/font_atlas.
#pragma once

#include <cstdint>

struct fe_glyph {
    int16_t x;        // left edge of the cell in the atlas
    int16_t y;        // top edge of the cell in the atlas
    int16_t w;        // cell width
    int16_t h;        // cell height (always fe_font_cell_h)
    float advance;    // pen advance at the design size
    int16_t x_offset; // cell's left edge relative to the pen
};

constexpr int fe_font_atlas_w = 1024;
constexpr int fe_font_atlas_h = 348;
constexpr int fe_font_atlas_bytes = fe_font_atlas_w * fe_font_atlas_h;
constexpr int fe_font_design_size = 44;
constexpr int fe_font_cell_h = 58;
constexpr int fe_font_baseline = 45;
constexpr int fe_font_glyph_count = 191;

// Record index of a code point, or -1 when the atlas has no glyph for it.
constexpr int fe_font_glyph_index(uint32_t cp) {
    if (cp >= 0x20 && cp <= 0x7e) return static_cast<int>(cp - 32);
    if (cp >= 0xa0 && cp <= 0xff) return static_cast<int>(cp - 65);
    return -1;
}

extern const fe_glyph fe_font_glyphs[fe_font_glyph_count];
extern const unsigned char fe_font_atlas_z[];
extern const unsigned fe_font_atlas_z_size;
