// Our own test sets as the board will see them: each passes the real
// checker, loads, and its program images, tiles and phrases land where the
// loader puts them.
#include "board/rom_set.h"
#include "platform/files.h"
#include "testroms/assets/testrom_assets.h"
#include "tests/testroms/layout_rules.h"
#include "tools/adpcm_encoder/adpcm_encoder.h"
#include "tools/tile_encoder/tile_encoder.h"

#include <gtest/gtest.h>

namespace {

// Checks the three built sets through the real checker and loader, then looks into the loaded
// regions. The parameterised tests take a version index, turn it into a zip path and compare the
// image with the assembled program parts, the phrase table and the tiles. Tiles are read with the
// bit layouts of layout_rules.h, so the encoder does not vouch for itself. The last two tests
// compare sets with each other and try programs that are too large. A part that cannot be read is
// reported here and yields whatever bytes were read, because a function with a result cannot use
// ASSERT.
std::vector<uint8_t> read_part(const char *name) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(plat::read_file(plat::join(KRV_TESTROM_PARTS, name), 1u << 20, bytes), plat::read_status::ok) << name;
    return bytes;
}

std::string set_path(int32_t version) {
    return plat::join(KRV_TESTROM_DIR, std::string(krv::rom_catalog_default().versions[version].set_name) + ".zip");
}

// Takes a byte address, which must be even, and joins two 16-bit words, high word first: address 8
// reads words 4 and 5.
uint32_t long_at(const std::vector<uint16_t> &words, uint32_t address) {
    return uint32_t(words[address / 2]) << 16 | words[address / 2 + 1];
}

class testrom_set : public testing::TestWithParam<int32_t> {
protected:
    // Runs once for the whole suite, so the parts are read a single time; they are static because
    // each test gets its own fixture object.
    static void SetUpTestSuite() {
        m68k = read_part("krv_test.bin");
        z80 = read_part("krv_sound.bin");
    }
    static std::vector<uint8_t> m68k, z80;
};
std::vector<uint8_t> testrom_set::m68k, testrom_set::z80;

TEST_P(testrom_set, passes_the_checker_and_is_recognised) {
    const int32_t v = GetParam();
    std::string message;
    EXPECT_TRUE(krv::check_rom_set(v, set_path(v).c_str(), message)) << message;
    const krv::rom_version *found = krv::identify_rom_set(set_path(v).c_str());
    // The pointer is null when no set is recognised, so it has to be asserted before the index is
    // read.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->index, v);
}

TEST_P(testrom_set, programs_land_where_the_cpus_start) {
    const int32_t v = GetParam();
    krv::rom_image image;
    std::string message;
    ASSERT_TRUE(krv::load_rom_set(v, set_path(v).c_str(), image, message)) << message;
    EXPECT_EQ(image.version, v);
    ASSERT_GE(m68k.size(), 0x100u);
    ASSERT_EQ(m68k.size() % 2, 0u);
    // The 68000 is big-endian: the even byte of the file is the high half of the word.
    for (size_t k = 0; k < m68k.size() / 2; ++k)
        ASSERT_EQ(image.maincpu[k], uint16_t(m68k[2 * k] << 8 | m68k[2 * k + 1])) << "word " << k;
    // Past the program the image must be zero. The loop stops at byte 0x3FFE0, short of the file
    // tails the set builder overwrites; in the byte-pair layout the first ones start at 0x3FFF8.
    for (size_t k = m68k.size() / 2; k < 0x1FFF0; ++k) ASSERT_EQ(image.maincpu[k], 0) << "word " << k;
    // Stack in work RAM, reset and the level-2 autovector (vblank) inside
    // the program, every vector even.
    EXPECT_EQ(long_at(image.maincpu, 0), 0x00FFFF00u);
    // Reset, the exceptions 2 to 7, the level-2 autovector, TRAP #0 and TRAP #15. Each vector is
    // four bytes, so number 26 sits at 0x68. Targets start at 0x100, after the 64 vectors, and an
    // odd one would raise an address error.
    for (uint32_t vec : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 26u, 32u, 47u}) {
        const uint32_t target = long_at(image.maincpu, vec * 4);
        EXPECT_GE(target, 0x100u) << vec;
        EXPECT_LT(target, m68k.size()) << vec;
        EXPECT_EQ(target % 2, 0u) << vec;
    }
    EXPECT_NE(long_at(image.maincpu, 26 * 4), long_at(image.maincpu, 25 * 4)) << "vblank has its own handler";
    // The checks each instruction family makes, for a board test to compare.
    for (uint32_t k = 0; k < krv::testrom::family_count; ++k) {
        // The table's position is a byte address, halved to index words.
        const uint16_t checks = image.maincpu[krv::testrom::rom_family_checks / 2 + k];
        EXPECT_GE(checks, 10) << k;
        EXPECT_LE(checks, 60) << k;
    }

    // The program has to fit the fixed part below 0x8000, as the addresses above it are banked.
    ASSERT_LE(z80.size(), 0x8000u);
    EXPECT_TRUE(std::equal(z80.begin(), z80.end(), image.audiocpu.begin()));
    EXPECT_EQ(image.audiocpu[0], 0xF3) << "DI first";
    EXPECT_EQ(image.audiocpu[0x38], 0xF5) << "the IM 1 handler saves AF";
    EXPECT_EQ(image.audiocpu[0x10000], krv::testrom::bank0_marker);
    EXPECT_EQ(image.audiocpu[0x14000], krv::testrom::bank1_marker);
}

TEST_P(testrom_set, phrase_table_is_readable) {
    const int32_t v = GetParam();
    krv::rom_image image;
    std::string message;
    ASSERT_TRUE(krv::load_rom_set(v, set_path(v).c_str(), image, message)) << message;
    // The phrase table takes 128 entries of 8 bytes, 0x000 to 0x3FF. Starting with last_stop at
    // 0x3FF makes the loop expect phrase 1 at 0x400 and each later phrase right behind the one
    // before.
    uint32_t start = 0, stop = 0, last_stop = 0x3FF;
    ASSERT_TRUE(krv::adpcm::phrase_bounds(image.oki, 0, start, stop));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(stop, 0u);
    for (uint32_t p = 1; p <= krv::testrom::phrase_count; ++p) {
        ASSERT_TRUE(krv::adpcm::phrase_bounds(image.oki, p, start, stop));
        EXPECT_EQ(start, last_stop + 1) << p;
        EXPECT_GT(stop, start + 500) << p;
        EXPECT_LT(stop, 0x1FFFCu) << p; // clear of the forged end of the first file
        // The phrase is sound, not silence.
        krv::adpcm::codec_state st;
        int32_t peak = 0;
        // The stop address is inclusive. Each byte holds two samples, high nibble first, and the
        // order matters because every step changes the decoder state the next one builds on.
        for (uint32_t a = start; a <= stop; ++a)
            for (uint8_t n : {uint8_t(image.oki[a] >> 4), uint8_t(image.oki[a] & 0x0F)}) {
                const int32_t s = krv::adpcm::decode_nibble(st, n);
                peak = std::max(peak, s < 0 ? -s : s);
            }
        EXPECT_GT(peak, 500) << p;
        last_stop = stop;
    }
    // The entry after the last phrase can still be read but is empty, which shows that
    // phrase_count covers the table.
    ASSERT_TRUE(krv::adpcm::phrase_bounds(image.oki, krv::testrom::phrase_count + 1, start, stop));
    EXPECT_EQ(stop, 0u);
}

TEST_P(testrom_set, tiles_the_program_uses_are_drawn) {
    const int32_t v = GetParam();
    krv::rom_image image;
    std::string message;
    ASSERT_TRUE(krv::load_rom_set(v, set_path(v).c_str(), image, message)) << message;
    const krv_test::layout *l = krv_test::layouts();
    // Counts the pixels of one tile that have the given pen; a 16x16 tile has 256, so a result of
    // 256 for pen 15 means a fully transparent tile.
    auto count_pen = [&](const krv_test::layout &lay, uint32_t code, uint8_t pen) {
        int n = 0;
        for (uint32_t y = 0; y < lay.height; ++y)
            for (uint32_t x = 0; x < lay.width; ++x) n += krv_test::pixel(image.gfx, lay, code, x, y) == pen;
        return n;
    };
    // The font: '0' has text pixels in both halves, space has none.
    const uint32_t zero = uint32_t(krv::tiles::layer8_tile(krv::testrom::font_code_base + '0'));
    const uint32_t space = uint32_t(krv::tiles::layer8_tile(krv::testrom::font_code_base + ' '));
    EXPECT_GT(count_pen(l[0], zero, 14), 10);
    // Both halves come from the same code, and their equal counts show that the glyph is drawn in
    // each of them.
    EXPECT_EQ(count_pen(l[0], zero, 14), count_pen(l[1], zero, 14));
    EXPECT_EQ(count_pen(l[0], space, 15), 64);
    // Sprites: shapes with transparent surroundings.
    for (uint32_t c = krv::testrom::sprite_code_first; c < krv::testrom::sprite_code_first + 0x20; ++c) {
        const int clear = count_pen(l[2], uint32_t(krv::tiles::sprite_tile(c)), 15);
        EXPECT_GT(clear, 0) << std::hex << c;
        EXPECT_LT(clear, 256) << std::hex << c;
    }
    // 32x32 backgrounds are opaque; 16x16 overlays have holes.
    for (uint32_t c = 0; c < 8; ++c)
        EXPECT_EQ(count_pen(l[3], uint32_t(krv::tiles::layer32_tile(krv::testrom::layer32_code_first + c)), 15), 0);
    for (uint32_t c = 0; c < 16; ++c) {
        // An overlay needs more than 100 of its 256 pixels clear to let the background through,
        // yet must not be empty.
        const int clear = count_pen(l[2], uint32_t(krv::tiles::layer16_tile(krv::testrom::layer16_code_first + c)), 15);
        EXPECT_GT(clear, 100) << c;
        EXPECT_LT(clear, 256) << c;
    }
}

// The set name becomes the test's suffix, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(versions, testrom_set, testing::Values(0, 1, 2), [](const testing::TestParamInfo<int32_t> &p) {
    return std::string(krv::rom_catalog_default().versions[p.param].set_name);
});

TEST(testrom_sets, versions_share_what_their_tables_share) {
    // Tessaly and Quorrin differ only in their program files; Orvane's
    // samples are the others' samples.
    krv::rom_image ts, qr, orv;
    std::string message;
    ASSERT_TRUE(krv::load_rom_set(1, set_path(1).c_str(), ts, message)) << message;
    ASSERT_TRUE(krv::load_rom_set(2, set_path(2).c_str(), qr, message)) << message;
    ASSERT_TRUE(krv::load_rom_set(0, set_path(0).c_str(), orv, message)) << message;
    EXPECT_EQ(ts.gfx, qr.gfx);
    EXPECT_EQ(ts.audiocpu, qr.audiocpu);
    EXPECT_EQ(ts.oki, qr.oki);
    EXPECT_EQ(orv.oki, ts.oki);
    // The fingerprint has to tell the two sets apart even though graphics, sound program and
    // samples are equal.
    EXPECT_NE(ts.fingerprint, qr.fingerprint);
    std::string why;
    // Version 2's zip is offered as version 1; the message must name the set that was really
    // found.
    EXPECT_FALSE(krv::check_rom_set(1, set_path(2).c_str(), why));
    EXPECT_NE(why.find("krvqr"), std::string::npos) << why;
}

TEST(testrom_sets, regions_refuse_programs_that_do_not_fit) {
    krv::testset::set_regions r;
    std::string error;
    EXPECT_FALSE(krv::testrom::make_regions(std::vector<uint8_t>(0x40000, 1), {0xF3}, r, error));
    EXPECT_FALSE(krv::testrom::make_regions(std::vector<uint8_t>(64, 1), std::vector<uint8_t>(0x8001, 0), r, error));
    // Both refusals must leave the output regions untouched.
    EXPECT_TRUE(r.maincpu.empty());
    // The same 64-byte main program is accepted with a short sound program, so the second refusal
    // was due to the sound program's size.
    EXPECT_TRUE(krv::testrom::make_regions(std::vector<uint8_t>(64, 1), {0xF3}, r, error)) << error;
}

} // namespace
