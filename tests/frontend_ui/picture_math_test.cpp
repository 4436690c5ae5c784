// Tables of the picture path's formulas: placement, colour table, CRT patterns.
#include <gtest/gtest.h>

#include "frontend/fe_picture_math.h"

namespace {

constexpr double k43 = 4.0 / 3.0;
constexpr double ksq = 384.0 / 224.0;

struct place_case {
    int avail_w, avail_h, rotation, scale_mode;
    bool square;
    fe_pic_rect want;
};

TEST(PicturePlacement, FittedAndIntegerForBothAspectsAndAllRotations) {
    const place_case cases[] = {
        // Fit to screen, 4:3.
        {1280, 720, 0, 0, false, {160, 0, 960, 720}},
        {1280, 720, 1, 0, false, {280, 90, 720, 540}},
        {1280, 720, 2, 0, false, {160, 0, 960, 720}},
        {1280, 720, 3, 0, false, {280, 90, 720, 540}},
        {640, 480, 0, 0, false, {0, 0, 640, 480}},
        {640, 480, 1, 0, false, {80, 60, 480, 360}},
        // Fit to screen, square pixels: 1280 x 720 is limited by the height.
        {1280, 720, 0, 0, true, {23, 0, 1234, 720}},
        {1920, 1080, 0, 0, true, {34, 0, 1851, 1080}},
        {1280, 720, 1, 0, true, {280, 150, 720, 420}},
        // Integer, 4:3: only the height is a whole multiple.
        {1280, 720, 0, 1, false, {192, 24, 896, 672}},
        {1280, 720, 2, 1, false, {192, 24, 896, 672}},
        {1280, 720, 1, 1, false, {341, 136, 597, 448}},
        {1920, 1080, 0, 1, false, {362, 92, 1195, 896}},
        // Integer, square pixels.
        {1280, 720, 0, 1, true, {64, 24, 1152, 672}},
        {1280, 720, 3, 1, true, {448, 248, 384, 224}},
        {640, 480, 0, 1, true, {128, 128, 384, 224}},
        // Lower than one picture: factor 1, centred with negative offsets.
        {300, 200, 0, 1, true, {-42, -12, 384, 224}},
        {300, 200, 0, 1, false, {0, -12, 299, 224}},
    };
    for (const auto &c : cases) {
        double a = c.square ? ksq : k43;
        fe_pic_rect got = fe_picture_rect(c.avail_w, c.avail_h, 384, 224, a, c.rotation, c.scale_mode, c.square);
        EXPECT_EQ(got, c.want) << c.avail_w << "x" << c.avail_h << " rot " << c.rotation << " mode " << c.scale_mode
                               << " square " << c.square << " got " << got.x << "," << got.y << " " << got.w << "x"
                               << got.h;
    }
}

TEST(PicturePlacement, FittedBoxForThumbnails) {
    struct box_case {
        int x, y, w, h, rotation;
        fe_pic_rect want;
    };
    const box_case cases[] = {
        {0, 0, 400, 300, 0, {0, 0, 400, 300}},   {10, 20, 400, 400, 0, {10, 70, 400, 300}},
        {0, 0, 800, 300, 0, {200, 0, 400, 300}}, {0, 0, 300, 400, 1, {-50, 50, 400, 300}},
        {0, 0, 400, 300, 1, {50, 38, 300, 225}}, {0, 0, 400, 300, 3, {50, 38, 300, 225}},
    };
    for (const auto &c : cases) {
        fe_pic_rect got = fe_fitted_box(c.x, c.y, c.w, c.h, k43, c.rotation);
        EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " rot " << c.rotation << " got " << got.x << "," << got.y << " "
                               << got.w << "x" << got.h;
    }
}

TEST(PicturePlacement, AspectByMode) {
    EXPECT_DOUBLE_EQ(fe_picture_aspect(k43, 384, 224, 0), k43);
    EXPECT_DOUBLE_EQ(fe_picture_aspect(k43, 384, 224, 1), ksq);
}

TEST(PictureTable, BrightnessAndGamma) {
    struct lut_case {
        int brightness, gamma, index, want;
    };
    const lut_case cases[] = {
        {100, 100, 0, 0},     {100, 100, 1, 1},     {100, 100, 128, 128}, {100, 100, 255, 255}, {150, 100, 100, 150},
        {150, 100, 170, 255}, {150, 100, 255, 255}, {50, 100, 255, 128},  {50, 100, 100, 50},   {100, 200, 64, 128},
        {100, 200, 128, 181}, {100, 50, 128, 64},   {100, 50, 255, 255},  {150, 200, 64, 192},  {50, 200, 0, 0},
    };
    uint8_t t[256];
    for (const auto &c : cases) {
        fe_build_picture_lut(t, c.brightness, c.gamma);
        EXPECT_EQ(t[c.index], c.want) << "b " << c.brightness << " g " << c.gamma << " i " << c.index;
    }
    fe_build_picture_lut(t, 100, 100);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);
}

TEST(CrtTextures, ScanlineRows) {
    EXPECT_EQ(fe_scanline_pixel(0), 0x00000000u);
    EXPECT_EQ(fe_scanline_pixel(1), 0xFF000000u);
    EXPECT_EQ(fe_scanline_pixel(446), 0x00000000u);
    EXPECT_EQ(fe_scanline_pixel(447), 0xFF000000u);
}

TEST(CrtTextures, MaskDimAndPatterns) {
    EXPECT_EQ(fe_mask_dim(0), 255);
    EXPECT_EQ(fe_mask_dim(100), 85);
    EXPECT_EQ(fe_mask_dim(50), 255 - (127 * 2) / 3);
    struct mask_case {
        int mask, x, y, d;
        uint32_t want;
    };
    const mask_case cases[] = {
        // Aperture grille: red, green, blue columns.
        {1, 0, 0, 85, 0xFFFF5555u},
        {1, 1, 7, 85, 0xFF55FF55u},
        {1, 2, 3, 85, 0xFF5555FFu},
        {1, 3, 0, 85, 0xFFFF5555u},
        // Shadow mask: rows 2 and 3 of each four shift by two; odd rows at 90 %.
        {2, 0, 0, 85, 0xFFFF5555u},
        {2, 0, 1, 85, 0xFFE54C4Cu},
        {2, 0, 2, 85, 0xFF5555FFu},
        {2, 1, 3, 85, 0xFFE54C4Cu},
        // Slot mask: dark cells on rows 1 and 3, alternating by column triple.
        {3, 0, 1, 85, 0xFFFF5555u},
        {3, 3, 1, 85, 0xFF555555u},
        {3, 0, 3, 85, 0xFF555555u},
        {3, 4, 3, 85, 0xFF55FF55u},
        {3, 5, 0, 85, 0xFF5555FFu},
        {3, 3, 2, 85, 0xFFFF5555u},
        // Strength 0 leaves every pattern white.
        {1, 1, 0, 255, 0xFFFFFFFFu},
        {3, 3, 1, 255, 0xFFFFFFFFu},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fe_mask_pixel(c.mask, c.x, c.y, c.d), c.want)
            << "mask " << c.mask << " at " << c.x << "," << c.y << std::hex << " got "
            << fe_mask_pixel(c.mask, c.x, c.y, c.d);
}

TEST(CrtTextures, MaskKeyRebuildsOnAnyChange) {
    fe_mask_key a{896, 672, 1, 50};
    EXPECT_EQ(a, (fe_mask_key{896, 672, 1, 50}));
    EXPECT_NE(a, (fe_mask_key{897, 672, 1, 50}));
    EXPECT_NE(a, (fe_mask_key{896, 671, 1, 50}));
    EXPECT_NE(a, (fe_mask_key{896, 672, 2, 50}));
    EXPECT_NE(a, (fe_mask_key{896, 672, 1, 60}));
    EXPECT_NE(fe_mask_key{}, a); // a fresh key never matches a real build
    fe_mask_key b{896, 672, 1, 50, 30, 0, 0, 0};
    EXPECT_NE(b, (fe_mask_key{896, 672, 1, 50, 40, 0, 0, 0})); // scanlines
    EXPECT_NE(b, (fe_mask_key{896, 672, 1, 50, 30, 1, 0, 0})); // filter
    EXPECT_NE(b, (fe_mask_key{896, 672, 1, 50, 30, 0, 1, 0})); // dimmed
    EXPECT_NE(b, (fe_mask_key{896, 672, 1, 50, 30, 0, 0, 3})); // rotation
}

TEST(CrtTextures, StretchSamples) {
    struct sample_case {
        int pos, n, m;
        bool linear;
        fe_sample want;
    };
    const sample_case cases[] = {
        // Nearest: whole multiples repeat each source sample.
        {0, 384, 1152, false, {0, 0, 0}},
        {2, 384, 1152, false, {0, 0, 0}},
        {3, 384, 1152, false, {1, 1, 0}},
        {1151, 384, 1152, false, {383, 383, 0}},
        {0, 4, 2, false, {1, 1, 0}}, // halving takes the second of each pair
        // Linear: centre-aligned, edges clamped.
        {0, 224, 448, true, {0, 0, 0}},
        {1, 224, 448, true, {0, 1, 64}},
        {2, 224, 448, true, {0, 1, 192}},
        {447, 224, 448, true, {223, 223, 0}},
        {5, 10, 10, true, {5, 6, 0}},
    };
    for (const auto &c : cases) {
        fe_sample got = fe_stretch_sample(c.pos, c.n, c.m, c.linear);
        EXPECT_EQ(got, c.want) << c.pos << " of " << c.m << " from " << c.n << (c.linear ? " linear" : "") << ": "
                               << got.i0 << "," << got.i1 << "," << got.w;
    }
}

TEST(CrtTextures, ScanlineShades) {
    // At twice the picture height each output row is one pattern row.
    for (int y = 0; y < 448; ++y) {
        EXPECT_EQ(fe_scanline_shade(y, 448, 224, 100), (y & 1) ? 0 : 255) << y;
        EXPECT_EQ(fe_scanline_shade(y, 448, 224, 0), 255) << y;
    }
    // Half strength darkens the odd rows by 127 / 255.
    EXPECT_EQ(fe_scanline_shade(1, 448, 224, 50), 255 - 127);
    // Stretched further, rows between blend the two.
    int mid = fe_scanline_shade(1, 896, 224, 100);
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 255);
}

TEST(CrtTextures, EffectsRowMultipliesPictureByPatternAndShade) {
    struct row_case {
        uint32_t picture, pattern;
        uint8_t shade;
        uint32_t want;
    };
    const row_case cases[] = {
        {0xFF808080u, 0xFFFFFFFFu, 255, 0xFF808080u}, // white pattern, full shade: unchanged
        {0xFFFFFFFFu, 0xFFFF5555u, 255, 0xFFFF5555u}, // white picture shows the pattern
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFF000000u},   // a dark scanline row, still opaque
        {0xFFFFFFFFu, 0xFF5A5A64u, 255, 0xFF5A5A64u}, // the dimming under a menu
        {0xFFC81E64u, 0xFF808080u, 128, 0xFF320719u},
    };
    // Every position of the vector body and of the tail sees the same result.
    uint32_t pic[19], pat[19], out[19];
    for (const auto &c : cases) {
        for (int i = 0; i < 19; ++i) pic[i] = c.picture, pat[i] = c.pattern, out[i] = 0;
        fe_effects_row(out, pic, pat, c.shade, 19);
        for (int i = 0; i < 19; ++i) EXPECT_EQ(out[i], c.want) << std::hex << c.picture << " at " << std::dec << i;
    }
}

TEST(StepWrap, NonNegativeModulo) {
    struct wrap_case {
        int v, n, want;
    };
    const wrap_case cases[] = {{-1, 3, 2},  {-4, 3, 2}, {3, 3, 0}, {7, 4, 3}, {-1, 7, 6},
                               {-13, 6, 5}, {0, 1, 0},  {5, 0, 0}, {-1, 1, 0}};
    for (const auto &c : cases) EXPECT_EQ(fe_wrap(c.v, c.n), c.want) << c.v << " mod " << c.n;
}

} // namespace
