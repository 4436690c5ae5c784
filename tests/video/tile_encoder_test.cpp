// The tile encoder and the video chips agree: tiles it writes decode to the
// same pens, and its code-to-tile rules match the chips' mapping.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tools/tile_encoder/tile_encoder.h"
#include "video/mzt1_video.h"

namespace {

// Pens go in through encode_tile and come back two ways: decoded by the chips' tile sets, and read
// pixel by pixel through tile_pixel. The twelve tiles are written before the first is checked, so
// an encode that spilled into another chosen tile would show as a wrong pen.
TEST(tile_encoder, builder_tiles_decode_as_written) {
    std::vector<uint8_t> gfx(krv::tiles::gfx_region_bytes, 0xFF);
    std::vector<uint16_t> vram(0x18000);
    uint16_t a[32] = {}, b[32] = {};
    std::mt19937 rng(31);
    struct written {
        krv::tiles::tile_kind kind;
        int set;
        uint32_t index;
        std::vector<uint8_t> pens;
    };
    std::vector<written> tiles;
    const struct {
        krv::tiles::tile_kind kind;
        int set, size;
    } kinds[] = {{krv::tiles::tile_kind::half8_left, 0, 8},
                 {krv::tiles::tile_kind::half8_right, 1, 8},
                 {krv::tiles::tile_kind::tile16, 2, 16},
                 {krv::tiles::tile_kind::tile32, 3, 32}};
    // Each shape in a quarter of the region of its own, at its first, a middle and its last tile.
    for (int k = 0; k < 4; k++) {
        // Indices scale with the shape's own tile count: shape k uses k * count / 4, that plus 77,
        // and (k + 1) * count / 4 - 1. For k = 3 the last one is count - 1, the end of the set.
        const uint32_t count = krv::tiles::tile_count(kinds[k].kind);
        for (uint32_t index :
             {uint32_t(k) * count / 4, uint32_t(k) * count / 4 + 77, (uint32_t(k) + 1) * count / 4 - 1}) {
            written w{kinds[k].kind, kinds[k].set, index, std::vector<uint8_t>(size_t(kinds[k].size * kinds[k].size))};
            for (auto &p : w.pens) p = uint8_t(rng() % 16);
            ASSERT_TRUE(krv::tiles::encode_tile(w.kind, gfx.data(), gfx.size(), w.index, w.pens.data()));
            tiles.push_back(std::move(w));
        }
    }
    auto v = std::make_unique<krv::mzt1_video>();
    v->start(krv::mzt1_video::find_config("krv"), gfx.data(), uint32_t(gfx.size()), vram.data(), a, b);
    for (const written &w : tiles) {
        mv::tile_set &ts = *v->tile_sets[w.set];
        // Equal totals mean that an index the encoder accepts also names a tile inside the chip's
        // set.
        EXPECT_EQ(ts.total, krv::tiles::tile_count(w.kind));
        const uint8_t *px = ts.tile_pixels(w.index);
        const int size = ts.width;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                ASSERT_EQ(px[y * size + x], w.pens[size_t(y * size + x)]) << w.set << " tile " << w.index;
                ASSERT_EQ(krv::tiles::tile_pixel(w.kind, gfx.data(), gfx.size(), w.index, uint32_t(x), uint32_t(y)),
                          px[y * size + x]);
            }
    }
}

// Walks the full 16-bit code range, so the builder must also agree on codes the chips leave
// unmapped (-1). Kind 1 is sprites; 2, 4 and 8 are the 8x8, 16x16 and 32x32 layers.
TEST(tile_encoder, builder_code_rules_match_the_chip_mapping) {
    std::vector<uint16_t> vram(0x18000);
    uint16_t a[32] = {}, b[32] = {};
    auto v = std::make_unique<krv::mzt1_video>();
    v->start(krv::mzt1_video::find_config("krvts"), nullptr, 0, vram.data(), a, b);
    // The counter is wider than a code: a uint16_t would wrap to 0 before reaching 0x10000 and the
    // loop would not end.
    for (int32_t code = 0; code < 0x10000; code++) {
        ASSERT_EQ(krv::tiles::sprite_tile(uint32_t(code)), v->map_tile_code(1, code)) << code;
        ASSERT_EQ(krv::tiles::layer8_tile(uint32_t(code)), v->map_tile_code(2, code)) << code;
        ASSERT_EQ(krv::tiles::layer16_tile(uint32_t(code)), v->map_tile_code(4, code)) << code;
        // The 32x32 layer keeps 14 bits of its code word.
        ASSERT_EQ(krv::tiles::layer32_tile(uint32_t(code)), v->map_tile_code(8, code & 0x3FFF)) << code;
    }
}

} // namespace
