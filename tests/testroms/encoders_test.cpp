// The tile encoder against the graphics layouts and the video chips' code
// banking, and the ADPCM encoder against the chip's decoding rules.
#include "tests/testroms/layout_rules.h"
#include "tools/adpcm_encoder/adpcm_encoder.h"
#include "tools/tile_encoder/tile_encoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using krv::tiles::tile_kind;

// The encoder is checked against two readers: the test's own layout rules, and the encoder's
// matching tile_pixel. The region isn't cleared between cases, and two of them overlap: 8x8 block
// 0x17FFF lies at byte 0x5FFFC0, inside 16x16 tile 0xBFFF at 0x5FFF80. So each tile must be read
// back before the next is encoded.
TEST(tile_encoder, tiles_read_back_through_the_layouts) {
    std::vector<uint8_t> gfx(krv::tiles::gfx_region_bytes, 0);
    const struct {
        tile_kind kind;
        uint32_t index;
    } cases[] = {{tile_kind::half8_left, 0x14021},
                 {tile_kind::half8_right, 0x17FFF},
                 {tile_kind::tile16, 0x101},
                 {tile_kind::tile16, 0xBFFF},
                 {tile_kind::tile32, 0x2400}};
    uint32_t seed = 1;
    for (const auto &c : cases) {
        // The kind's numeric value is the index into the layout table, so the enum and that table
        // must keep the same order.
        const krv_test::layout &l = krv_test::layouts()[static_cast<int>(c.kind)];
        std::vector<uint8_t> pens(l.width * l.height);
        // The top four bits of a 32-bit generator give pens 0 to 15, the first being 4. The seed
        // carries over from case to case, so a failure repeats identically on each run.
        for (uint8_t &p : pens) p = uint8_t((seed = seed * 1103515245u + 12345u) >> 28);
        ASSERT_TRUE(krv::tiles::encode_tile(c.kind, gfx.data(), gfx.size(), c.index, pens.data()));
        for (uint32_t y = 0; y < l.height; ++y)
            for (uint32_t x = 0; x < l.width; ++x) {
                ASSERT_EQ(krv_test::pixel(gfx, l, c.index, x, y), pens[y * l.width + x])
                    << int(c.kind) << " " << x << "," << y;
                ASSERT_EQ(krv::tiles::tile_pixel(c.kind, gfx.data(), gfx.size(), c.index, x, y), pens[y * l.width + x]);
            }
    }
}

// Left and right tiles of one index share a 64-byte block, so writing one must leave the other's
// pixels alone. Block 7 is bytes 448 to 511, the second half of 128-byte tile 3. Its right half's
// top row is therefore read there at x 8 to 15, y 8.
TEST(tile_encoder, halves_of_one_block_do_not_disturb_each_other) {
    std::vector<uint8_t> gfx(krv::tiles::gfx_region_bytes, 0);
    std::vector<uint8_t> a(64, 5), b(64, 10);
    ASSERT_TRUE(krv::tiles::encode_tile(tile_kind::half8_left, gfx.data(), gfx.size(), 7, a.data()));
    ASSERT_TRUE(krv::tiles::encode_tile(tile_kind::half8_right, gfx.data(), gfx.size(), 7, b.data()));
    EXPECT_EQ(krv::tiles::tile_pixel(tile_kind::half8_left, gfx.data(), gfx.size(), 7, 3, 3), 5);
    EXPECT_EQ(krv::tiles::tile_pixel(tile_kind::half8_right, gfx.data(), gfx.size(), 7, 3, 3), 10);
    // The pair is the left and right half of 16x16 rows of tile 3 (odd half).
    EXPECT_EQ(krv::tiles::tile_pixel(tile_kind::tile16, gfx.data(), gfx.size(), 3, 12, 8), 10);
}

TEST(tile_encoder, refuses_tiles_past_the_region) {
    // 1,000 bytes hold seven whole 16x16 tiles of 128 bytes.
    std::vector<uint8_t> small(1000, 0), gfx(krv::tiles::gfx_region_bytes, 0);
    // 32x32 pens, enough for the largest kind; the smaller kinds read only the front of it.
    std::vector<uint8_t> pens(1024, 1);
    EXPECT_EQ(krv::tiles::tile_count(tile_kind::tile16, small.size()), 7u);
    // Tile 7 would take bytes 896 to 1023, past the 1000 there are. The refusal must come before
    // any write, so even the part that would fit stays zero.
    EXPECT_FALSE(krv::tiles::encode_tile(tile_kind::tile16, small.data(), small.size(), 7, pens.data()));
    EXPECT_EQ(small, std::vector<uint8_t>(1000, 0));
    EXPECT_EQ(krv::tiles::tile_pixel(tile_kind::tile16, small.data(), small.size(), 7, 0, 0), 0);
    EXPECT_TRUE(krv::tiles::encode_tile(tile_kind::tile16, small.data(), small.size(), 6, pens.data()));
    EXPECT_EQ(krv::tiles::tile_pixel(tile_kind::tile16, small.data(), small.size(), 6, 15, 15), 1);
    // The three counts cover the same 0x600000 bytes: 0xC000 tiles of 128, 0x3000 of 512 and
    // 0x18000 blocks of 64.
    EXPECT_EQ(krv::tiles::tile_count(tile_kind::tile16), 0xC000u);
    EXPECT_EQ(krv::tiles::tile_count(tile_kind::tile32), 0x3000u);
    EXPECT_EQ(krv::tiles::tile_count(tile_kind::half8_left), 0x18000u);
    EXPECT_FALSE(krv::tiles::encode_tile(tile_kind::tile16, gfx.data(), gfx.size(), 0xC000, pens.data()));
    EXPECT_FALSE(krv::tiles::encode_tile(tile_kind::tile32, gfx.data(), gfx.size(), 0x3000, pens.data()));
    EXPECT_TRUE(krv::tiles::encode_tile(tile_kind::tile32, gfx.data(), gfx.size(), 0x2FFF, pens.data()));
}

// A code with no tile in its layer gives -1. The tested bounds abut in the region: sprites end at
// byte 0x480000, where the 32x32 tiles start; those end at 0x500000, the 8x8 ones at 0x540000, and
// the 16x16 ones at 0x600000.
TEST(tile_encoder, layer_codes_map_like_the_video_chips) {
    EXPECT_EQ(krv::tiles::sprite_tile(0x8FFF), 0x8FFF);
    EXPECT_EQ(krv::tiles::sprite_tile(0x9000), -1);
    EXPECT_EQ(krv::tiles::layer8_tile(0x4000), 0x14000);
    EXPECT_EQ(krv::tiles::layer8_tile(0x4FFF), 0x14FFF);
    EXPECT_EQ(krv::tiles::layer8_tile(0x3FFF), -1);
    EXPECT_EQ(krv::tiles::layer16_tile(0x2800), 0xA800);
    EXPECT_EQ(krv::tiles::layer16_tile(0x3FFF), 0xBFFF);
    EXPECT_EQ(krv::tiles::layer16_tile(0x27FF), -1);
    EXPECT_EQ(krv::tiles::layer32_tile(0x400), 0x2400);
    // Bit 14 of the code makes no difference here: 0x4400 gives the same tile as 0x400.
    EXPECT_EQ(krv::tiles::layer32_tile(0x4400), 0x2400);
    EXPECT_EQ(krv::tiles::layer32_tile(0x7FF), 0x27FF);
    EXPECT_EQ(krv::tiles::layer32_tile(0x3FF), -1);
}

// The chip's decoder, stated from its step sizes.
struct chip_decoder {
    int signal = 0, step = 0;
    // Bit 3 of the nibble is the sign, the low three bits the size. From the start, nibble 7 adds
    // 2 + 4 + 8 + 16 = 30 and moves the step index to 8, so the next nibble works with step 34.
    int next(uint8_t n) {
        static const int steps[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                                      55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                                      190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                                      658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
        static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        const int v = steps[step];
        // Each share is truncated on its own, and the order matters for exact results: step 31
        // with nibble 7 gives 3 + 7 + 15 + 31 = 56, where 31 * 15 / 8 would give 58.
        int d = v / 8 + ((n & 1) ? v / 4 : 0) + ((n & 2) ? v / 2 : 0) + ((n & 4) ? v : 0);
        signal = std::clamp(signal + ((n & 8) ? -d : d), -2048, 2047);
        // The index moves only after the signal has used the old step, and the clamp keeps it
        // inside the 49 entries.
        step = std::clamp(step + adjust[n & 7], 0, 48);
        return signal;
    }
};

TEST(adpcm_encoder, decodes_with_the_chip_rules_and_follows_the_signal) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < 4000; ++i)
        pcm.push_back(int16_t(std::lround(1500.0 * std::sin(i * 2.0 * 3.14159265358979 * 300.0 / 7575.0))));
    const std::vector<uint8_t> bytes = krv::adpcm::encode(pcm.data(), pcm.size());
    ASSERT_EQ(bytes.size(), 2000u);
    chip_decoder chip;
    krv::adpcm::codec_state own;
    double err2 = 0, sig2 = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        // The high nibble of a byte is the earlier sample.
        const uint8_t n = uint8_t(i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 0x0F);
        const int s = chip.next(n);
        // Both decoders carry state from nibble to nibble, so each must take every nibble once and
        // in order, including the 200 left out of the error sum.
        ASSERT_EQ(krv::adpcm::decode_nibble(own, n), s) << i;
        if (i >= 200) { // past the attack while the step size grows
            err2 += double(s - pcm[i]) * (s - pcm[i]);
            sig2 += double(pcm[i]) * pcm[i];
        }
    }
    // 20 dB means the error's power is under a hundredth of the signal's.
    EXPECT_GT(10.0 * std::log10(sig2 / err2), 20.0) << "signal-to-error ratio in dB";
}

TEST(adpcm_encoder, odd_counts_get_one_padding_nibble) {
    const int16_t three[3] = {100, 200, 300};
    EXPECT_EQ(krv::adpcm::encode(three, 3).size(), 2u);
    EXPECT_TRUE(krv::adpcm::encode(three, 0).empty());
}

TEST(adpcm_encoder, rom_table_holds_big_endian_inclusive_bounds) {
    std::vector<uint8_t> rom;
    std::string error;
    const std::vector<std::vector<uint8_t>> phrases = {std::vector<uint8_t>(10, 0x11), std::vector<uint8_t>(1, 0x22)};
    ASSERT_TRUE(krv::adpcm::build_rom(phrases, 5, 0x40000, rom, error)) << error;
    ASSERT_EQ(rom.size(), 0x40000u);
    // Three bytes of start, three of stop, two zero. The table's 128 entries of 8 bytes fill
    // 0x400, so the first phrase starts there and its ten bytes end at 0x409, inclusive. Entry 5
    // itself lies at byte 40.
    const uint8_t entry5[8] = {0x00, 0x04, 0x00, 0x00, 0x04, 0x09, 0, 0};
    EXPECT_TRUE(std::equal(entry5, entry5 + 8, rom.begin() + 40));
    uint32_t start = 0, stop = 0;
    ASSERT_TRUE(krv::adpcm::phrase_bounds(rom, 6, start, stop));
    EXPECT_EQ(start, 0x40Au);
    EXPECT_EQ(stop, 0x40Au);
    EXPECT_EQ(rom[0x40A], 0x22);
    // An entry without a phrase still reads successfully, with both bounds zero; only a number
    // past the table fails.
    ASSERT_TRUE(krv::adpcm::phrase_bounds(rom, 4, start, stop));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(stop, 0u);
    EXPECT_FALSE(krv::adpcm::phrase_bounds(rom, 128, start, stop));
}

TEST(adpcm_encoder, rom_errors_leave_the_output_alone) {
    // A recognisable old content: a failed build must neither resize nor overwrite it.
    std::vector<uint8_t> rom(3, 7);
    std::string error;
    const struct {
        std::vector<std::vector<uint8_t>> phrases;
        uint32_t first;
        // In the third case the table takes 0x400 of the 0x500 bytes, leaving 0x100 for a phrase
        // of 0x200.
        size_t size;
    } bad[] = {
        {{{}}, 1, 0x40000},                               // empty phrase
        {{std::vector<uint8_t>(2, 1)}, 127 + 1, 0x40000}, // number past 127
        {{std::vector<uint8_t>(0x200, 1)}, 1, 0x500},     // does not fit
        {{std::vector<uint8_t>(2, 1)}, 1, 0x80000},       // ROM too large
    };
    for (const auto &b : bad) {
        // Cleared so that the message found below comes from this case and not the one before.
        error.clear();
        EXPECT_FALSE(krv::adpcm::build_rom(b.phrases, b.first, b.size, rom, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(rom, std::vector<uint8_t>(3, 7));
    }
}

} // namespace
