// Layout invariants of the generated font atlas and the text measures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <vector>

#include "frontend/fe_draw.h"
#include "frontend/fe_font_data.h"

namespace {

std::vector<unsigned char> inflate_atlas() {
    std::vector<unsigned char> img(fe_font_atlas_bytes + 1);
    uLongf len = img.size();
    EXPECT_EQ(uncompress(img.data(), &len, fe_font_atlas_z, fe_font_atlas_z_size), Z_OK);
    EXPECT_EQ(len, static_cast<uLongf>(fe_font_atlas_bytes));
    img.resize(fe_font_atlas_bytes);
    return img;
}

TEST(FontAtlas, StreamIsBestCompressionZlibOfTheExactImage) {
    ASSERT_GE(fe_font_atlas_z_size, 2u);
    EXPECT_EQ(fe_font_atlas_z[0], 0x78);
    EXPECT_EQ(fe_font_atlas_z[1], 0xDA);
    inflate_atlas();
}

TEST(FontAtlas, CellsArePackedInRowsInsideTheImage) {
    int x = 0, row = 0;
    for (int i = 0; i < fe_font_glyph_count; ++i) {
        const fe_glyph &g = fe_font_glyphs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(g.h, fe_font_cell_h);
        EXPECT_GT(g.w, 0);
        if (x + g.w > fe_font_atlas_w) {
            x = 0;
            ++row;
        }
        EXPECT_LT(row, 6);
        EXPECT_EQ(g.x, x);
        EXPECT_EQ(g.y, row * fe_font_cell_h);
        EXPECT_LE(g.x + g.w, fe_font_atlas_w);
        EXPECT_LE(g.y + g.h, fe_font_atlas_h);
        x += g.w;
    }
}

TEST(FontAtlas, BaselineAndInkAgreeWithTheMetrics) {
    auto img = inflate_atlas();
    auto ink_rows = [&](int idx, int &top, int &bottom) {
        const fe_glyph &g = fe_font_glyphs[idx];
        top = -1;
        bottom = -1;
        for (int r = 0; r < g.h; ++r)
            for (int c = 0; c < g.w; ++c)
                if (img[(g.y + r) * fe_font_atlas_w + g.x + c] > 127) {
                    if (top < 0) top = r;
                    bottom = r;
                }
    };
    // Flat-bottomed capitals and digits sit on the baseline.
    for (char ch : {'A', 'E', 'H', 'M', 'Z', '1'}) {
        int top, bottom;
        ink_rows(ch - 32, top, bottom);
        EXPECT_EQ(bottom, fe_font_baseline - 1) << ch;
        EXPECT_GE(top, 10) << ch;
    }
    int top, bottom;
    ink_rows('p' - 32, top, bottom);
    EXPECT_GT(bottom, fe_font_baseline + 5);
    EXPECT_LT(bottom, fe_font_cell_h);
    // Space, no-break space and soft hyphen carry no ink.
    for (int idx : {0, fe_font_glyph_index(0xa0), fe_font_glyph_index(0xad)}) {
        ink_rows(idx, top, bottom);
        EXPECT_EQ(top, -1) << idx;
    }
    // The margin columns of every cell stay empty, so neighbours never bleed.
    for (int i = 0; i < fe_font_glyph_count; ++i) {
        const fe_glyph &g = fe_font_glyphs[i];
        for (int r = 0; r < g.h; ++r) {
            EXPECT_EQ(img[(g.y + r) * fe_font_atlas_w + g.x], 0) << i;
            EXPECT_EQ(img[(g.y + r) * fe_font_atlas_w + g.x + g.w - 1], 0) << i;
        }
    }
}

TEST(FontAtlas, AdvancesAndOffsets) {
    for (int i = 0; i < fe_font_glyph_count; ++i) {
        const fe_glyph &g = fe_font_glyphs[i];
        SCOPED_TRACE(i);
        EXPECT_GE(g.advance, 0.0f);
        EXPECT_LE(g.x_offset, -2);
        EXPECT_GE(g.x_offset, -6);
        // The cell reaches at least to the pen's next position.
        EXPECT_GE(g.w + g.x_offset, static_cast<int>(g.advance));
    }
    const fe_glyph &shy = fe_font_glyphs[fe_font_glyph_index(0xad)];
    EXPECT_EQ(shy.advance, 0.0f);
    EXPECT_EQ(shy.w, 5);
    EXPECT_EQ(fe_font_glyphs[0].advance, fe_font_glyphs[fe_font_glyph_index(0xa0)].advance);
    EXPECT_LT(fe_font_glyphs['j' - 32].x_offset, -2);
    EXPECT_GT(fe_font_glyphs['W' - 32].advance, fe_font_glyphs['M' - 32].advance);
    EXPECT_GT(fe_font_glyphs['m' - 32].advance, fe_font_glyphs['a' - 32].advance);
    EXPECT_NEAR(fe_font_glyphs['?' - 32].advance, 23.9, 0.5);
    EXPECT_NEAR(fe_font_glyphs['A' - 32].advance, 32.0, 0.5);
}

TEST(TextMeasure, WidthsAndLineHeights) {
    EXPECT_EQ(fe_text_width("", 44), 0);
    EXPECT_EQ(fe_text_width("?", 44), 24);
    EXPECT_EQ(fe_text_width("\xff", 44), 24);
    EXPECT_EQ(fe_line_height(44), 58);
    EXPECT_EQ(fe_line_height(22), 29);
    EXPECT_EQ(fe_line_height(18), 24);
    // ASCII strings: the rounded sum of the advances at the size.
    for (const char *s : {"Main Menu", "Press Enter / A to continue", "0123456789", "W", "iiii"}) {
        for (int size : {18, 22, 44, 94}) {
            double sum = 0;
            for (const char *p = s; *p; ++p) sum += fe_font_glyphs[*p - 32].advance;
            EXPECT_EQ(fe_text_width(s, size), static_cast<int>(size / 44.0 * sum + 0.5)) << s << " at " << size;
        }
    }
    // Soft hyphen adds nothing; U+00E9 is its own glyph; U+20AC and controls fall back.
    EXPECT_EQ(fe_text_width("ab\xc2\xad"
                            "cd",
                            44),
              fe_text_width("abcd", 44));
    EXPECT_EQ(fe_text_width("\xc3\xa9", 44), static_cast<int>(fe_font_glyphs[0xe9 - 65].advance + 0.5));
    EXPECT_EQ(fe_text_width("\xe2\x82\xac", 44), 24);
    EXPECT_EQ(fe_text_width("\x01", 44), 24);
}

TEST(TextMeasure, MalformedUtf8CountsFallbacks) {
    struct bad_case {
        const char *text;
        const char *same_as;
    };
    const bad_case cases[] = {
        {"\xc3"
         "A",
         "?A"},        // lead without continuation: the A is re-read
        {"\x80", "?"}, // stray continuation
        {"\xe2\x82"
         "B",
         "?B"},                    // three-byte lead cut short
        {"\xf0\x9f\x98\x80", "?"}, // four-byte sequence, outside the set
        {"\xc2\x80", "?"},         // U+0080 control
        {"\xc3\xa9\xbf", "\xc3\xa9?"},
    };
    for (const auto &c : cases) EXPECT_EQ(fe_text_width(c.text, 44), fe_text_width(c.same_as, 44));
}

// Small text drawn white on black into a software renderer: the ink it
// leaves, by column.
class SmallText : public ::testing::Test {
protected:
    SDL_Surface *surface = nullptr;
    SDL_Renderer *rd = nullptr;
    void SetUp() override {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        surface = SDL_CreateRGBSurfaceWithFormat(0, 400, 40, 32, SDL_PIXELFORMAT_ARGB8888);
        rd = SDL_CreateSoftwareRenderer(surface);
        ASSERT_TRUE(rd && fe_font_create(rd));
    }
    void TearDown() override {
        fe_font_destroy();
        if (rd) SDL_DestroyRenderer(rd);
        if (surface) SDL_FreeSurface(surface);
        SDL_Quit();
    }
    std::vector<double> columns(const char *text, int size) {
        SDL_SetRenderDrawColor(rd, 0, 0, 0, 255);
        SDL_RenderClear(rd);
        fe_draw_text(rd, text, 10, 5, size, fe_rgba(255, 255, 255), 0);
        SDL_RenderFlush(rd);
        std::vector<double> col(surface->w, 0.0);
        for (int y = 0; y < surface->h; ++y)
            for (int x = 0; x < surface->w; ++x)
                col[x] +=
                    (static_cast<const uint32_t *>(surface->pixels)[y * (surface->pitch / 4) + x] >> 8 & 255) / 255.0;
        return col;
    }
};

// Shrunk glyphs keep the ink of the design size (an area filter, not two
// taps that skip strokes): what "rr" leaves at 9 to 16 pixels is the atlas's
// ink scaled by the area, within a few percent.
TEST_F(SmallText, ShrunkGlyphsKeepTheirInk) {
    auto img = inflate_atlas();
    const fe_glyph &r = fe_font_glyphs['r' - 32];
    double design = 0;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) design += img[(r.y + y) * fe_font_atlas_w + r.x + x] / 255.0;
    for (int size = 9; size <= 16; ++size) {
        double s = size / 44.0, drawn = 0;
        for (double c : columns("rr", size)) drawn += c;
        double sx = std::ceil(r.w * s - 0.01) / r.w, sy = std::ceil(r.h * s - 0.01) / r.h;
        EXPECT_NEAR(drawn, 2 * design * sx * sy, 0.06 * drawn) << size;
    }
}

// Repeated letters sit at even steps: each lands within a quarter pixel of
// where its pen put it, so the gaps between letters do not wander by a pixel.
TEST_F(SmallText, SmallLettersKeepTheirPenBetweenPixels) {
    for (int size : {9, 11, 12, 13, 17}) {
        auto col = columns("l l l l l l l l", size);
        std::vector<double> centres;
        for (size_t x = 0; x < col.size();) {
            if (col[x] <= 0.0) {
                ++x;
                continue;
            }
            double sum = 0, moment = 0;
            for (; x < col.size() && col[x] > 0.0; ++x) sum += col[x], moment += col[x] * x;
            centres.push_back(moment / sum);
        }
        ASSERT_EQ(centres.size(), 8u) << size;
        double step = (fe_font_glyphs['l' - 32].advance + fe_font_glyphs[0].advance) * size / 44.0;
        for (size_t i = 1; i < centres.size(); ++i)
            EXPECT_NEAR(centres[i] - centres[0], i * step, 0.25) << size << " letter " << i;
    }
}

} // namespace
