// Rule tables of the video chips: configuration rows, MZT-B reads, palette pages and
// colours, region bases, scan functions, tile-code mapping, dirty marking and start.
#include <gtest/gtest.h>

#include "video_rig.h"

namespace {

using krv::mzt1_video;
using krv_test::video_rig;

// The lookup compares whole names with case: a different case, a trailing space, an empty name and
// a null pointer each find no row.
TEST(video_config, rows_are_found_by_exact_set_name) {
    struct row {
        const char *name;
        bool found;
    };
    const row rows[] = {{"krv", true}, {"krvts", true}, {"krvqr", true}, {"KRV", false}, {"krv ", false}, {"", false}};
    for (const row &r : rows) {
        const krv::mzt1_config *c = mzt1_video::find_config(r.name);
        EXPECT_EQ(c != nullptr, r.found) << r.name;
        // EXPECT_EQ does not leave the test, so a missing row must not be dereferenced here.
        if (c) {
            EXPECT_STREQ(c->name, r.name);
        }
    }
    EXPECT_EQ(mzt1_video::find_config(nullptr), nullptr);
    // Three rows are followed by one with a null name, which marks the end of the table.
    EXPECT_EQ(krv::mzt1_configs[3].name, nullptr);
}

TEST(video_regs_b, reads_follow_the_version_row) {
    struct step {
        uint32_t offset;
        uint16_t value;
    };
    struct row {
        const char *set;
        std::vector<step> writes;
        // Offsets are in bytes and registers are 16 bits wide, so the calls below halve them: 0x32
        // is register 0x19.
        int32_t read_offset;
        uint8_t kick;
        uint16_t expected;
    };
    // The factors at 0x00 and 0x02 give a 32-bit unsigned product, low word at 0x04 and high word
    // at 0x06. 0x1234 * 0x0100 = 0x00123400 reads as 0x3400 and 0x0012; 0xFFFF * 0xFFFF =
    // 0xFFFE0001 shows that the product is not signed. The krv rows get 0xFFFF there instead.
    // Offset 0x36 returns the kick byte with a zero high byte.
    const row rows[] = {
        {"krv", {}, 0x32, 0, 0x0401},
        {"krvts", {}, 0x32, 0, 0xFFFF},
        {"krvqr", {}, 0x32, 0, 0xFFFF},
        {"krvts", {{0x00, 0x1234}, {0x02, 0x0100}}, 0x04, 0, 0x3400},
        {"krvts", {{0x00, 0x1234}, {0x02, 0x0100}}, 0x06, 0, 0x0012},
        {"krvqr", {{0x00, 0xFFFF}, {0x02, 0xFFFF}}, 0x04, 0, 0x0001},
        {"krvqr", {{0x00, 0xFFFF}, {0x02, 0xFFFF}}, 0x06, 0, 0xFFFE},
        {"krvts", {{0x00, 0x1234}}, 0x00, 0, 0xFFFF}, // a factor does not read back
        {"krv", {{0x00, 0x1234}, {0x02, 0x0100}}, 0x00, 0, 0xFFFF},
        {"krv", {{0x00, 0x1234}, {0x02, 0x0100}}, 0x04, 0, 0xFFFF},
        {"krv", {}, 0x36, 0xA5, 0x00A5},
        {"krvts", {}, 0x36, 0x5A, 0x005A},
        {"krvqr", {}, 0x36, 0xFF, 0x00FF},
        {"krvts", {{0x26, 0x1234}}, 0x26, 0, 0xFFFF},
        {"krv", {}, 0x3E, 0, 0xFFFF},
    };
    for (const row &r : rows) {
        video_rig rig(r.set, 0x1000);
        for (const step &s : r.writes) rig.reg_b_at(s.offset, s.value);
        EXPECT_EQ(rig.vid->read_regs_b(r.read_offset / 2, r.kick), r.expected)
            << r.set << " offset 0x" << std::hex << r.read_offset;
    }
}

// Bits set in the mask come from the new value and the rest stay: 0x1234 written with 0xABCD under
// 0x00FF becomes 0x12CD.
TEST(video_regs, writes_merge_under_the_lane_mask) {
    video_rig rig("krv", 0x1000);
    rig.vid->write_regs_b(3, 0x1234, 0xFFFF);
    rig.vid->write_regs_b(3, 0xABCD, 0x00FF);
    EXPECT_EQ(rig.regs_b[3], 0x12CD);
    rig.vid->write_regs_a(6, 0x5678, 0xFF00);
    EXPECT_EQ(rig.regs_a[6], 0x5600);
    rig.vid->write_regs_a(40, 0xFFFF, 0xFFFF); // beyond the file: ignored
    rig.vid->write_regs_b(40, 0xFFFF, 0xFFFF);
    rig.poke(0x100, 0xAAAA);
    // This call bypasses poke and its merge, so 0xAA55 in the RAM shows that write_vram merges by
    // itself.
    rig.vid->write_vram(0x100, 0x5555, 0x00FF);
    EXPECT_EQ(rig.vram[0x100], 0xAA55);
}

TEST(video_palette, colour_conversion) {
    struct row {
        uint16_t word;
        uint32_t argb;
    };
    // The top nibble b is brightness, followed by red, green and blue nibbles c. The rows fit c *
    // 17 * (15 + 2 * b) / 45, rounded down, with alpha 0xFF. For 0x7F00, 255 * 29 / 45 gives 0xA4;
    // at b = 0 a full component still gives 0x55, so zero brightness dims without going black.
    const row rows[] = {
        {0xFFFF, 0xFFFFFFFF}, {0x0FFF, 0xFF555555}, {0xF000, 0xFF000000}, {0x0000, 0xFF000000},
        {0x7F00, 0xFFA40000}, {0x8421, 0xFF2E170B}, {0x1234, 0xFF0C1319}, {0xA0F0, 0xFF00C600},
    };
    for (const row &r : rows) EXPECT_EQ(mzt1_video::convert_colour(r.word), r.argb) << std::hex << r.word;
}

TEST(video_palette, page_selection_and_source_advance) {
    struct row {
        uint16_t control;
        int source_page[6]; // page of the source each palette page comes from; -1 kept
    };
    // Bit j selects palette page j. Unselected pages below the first selected one use up no
    // source, while those after it do: 0b000110 fills page 1 from source page 0, but 0b000101
    // fills page 2 from source page 2, skipping source page 1.
    const row rows[] = {
        {0b000110, {-1, 0, 1, -1, -1, -1}},    {0b000101, {0, -1, 2, -1, -1, -1}}, {0b111111, {0, 1, 2, 3, 4, 5}},
        {0b100000, {-1, -1, -1, -1, -1, 0}},   {0b101001, {0, -1, -1, 3, -1, 5}},  {0b000000, {-1, -1, -1, -1, -1, -1}},
        {0b1000000, {-1, -1, -1, -1, -1, -1}}, // bit 6 names no page
    };
    const uint32_t source_word = 0x2800 / 2;
    for (const row &r : rows) {
        video_rig rig("krvts", 0x1000);
        // Each source word is distinct, so a copy from the wrong page or entry cannot match: page
        // 5, entry 1 is k = 0xA01 and holds 0x5A01.
        for (uint32_t k = 0; k < 6 * 512; k++) rig.poke(source_word + k, uint16_t(((k / 512) << 12) | (k & 0xFFF)));
        // The marker's alpha is 0x12, which no converted colour has, so a page that was left alone
        // can be told from one that was rewritten.
        for (auto &e : rig.vid->palette) e = 0x12345678;
        // The page selection must be in place before register 5 is written, because that write
        // does the copying.
        rig.reg_b_at(0x30, r.control);
        rig.reg_a(5, 0x9029); // rounds down to the 0x400 boundary at 0x2800
        for (int j = 0; j < 6; j++)
            for (uint32_t k : {0u, 1u, 511u}) {
                const uint32_t expected =
                    r.source_page[j] < 0
                        ? 0x12345678u
                        : mzt1_video::convert_colour(rig.vram[source_word + uint32_t(r.source_page[j]) * 512 + k]);
                EXPECT_EQ(rig.vid->palette[j * 512 + k], expected)
                    << "control 0x" << std::hex << r.control << " page " << j << " entry " << k;
            }
    }
}

// Neither a write to the colour RAM nor one to the page control touches the converted palette.
// Both wait for a write to register 5, so entry 0 stays black, then white, until that register is
// written again.
TEST(video_palette, changes_show_only_at_the_next_write_of_the_source_register) {
    video_rig rig("krv", 0x1000);
    rig.reg_b_at(0x30, 1);
    rig.poke(0, 0xFFFF);
    EXPECT_EQ(rig.vid->palette[0], 0xFF000000u);
    rig.reg_a(5, 0x9000);
    EXPECT_EQ(rig.vid->palette[0], 0xFFFFFFFFu);
    rig.poke(0, 0x0FFF);
    rig.reg_b_at(0x30, 3);
    EXPECT_EQ(rig.vid->palette[0], 0xFFFFFFFFu);
    EXPECT_EQ(rig.vid->palette[512], 0xFF000000u);
    rig.vid->write_regs_a(5, 0, 0); // any write rebuilds, even one that changes nothing
    EXPECT_EQ(rig.vid->palette[0], 0xFF555555u);
}

TEST(video_bases, only_the_low_ten_bits_name_the_region) {
    struct row {
        uint16_t value;
        uint32_t size;
        uint32_t offset;
    };
    // The offset is in bytes: (value & 0x3FF) * 0x100, rounded down to a multiple of the region
    // size. 0x907F gives 0x7F00, which becomes 0x4000 for a 0x4000-byte region; 0x1040 and 0x9040
    // name the same place.
    const row rows[] = {
        {0x9000, 0x4000, 0x0000},  {0x9040, 0x4000, 0x4000},  {0x1040, 0x4000, 0x4000}, {0x9080, 0x4000, 0x8000},
        {0x92C0, 0x4000, 0x2C000}, {0x9300, 0x4000, 0x30000}, {0x907F, 0x4000, 0x4000}, {0x9200, 0x800, 0x20000},
        {0x9207, 0x800, 0x20000},  {0x9208, 0x800, 0x20800},  {0x93FF, 0x800, 0x3F800}, {0x9029, 0x400, 0x2800},
        {0xFFFF, 0x400, 0x3FC00},
    };
    for (const row &r : rows) EXPECT_EQ(mzt1_video::ram_base(r.value, r.size), r.offset) << std::hex << r.value;
}

TEST(video_scan, memory_index_of_column_and_row) {
    using scan = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);
    struct row {
        scan fn;
        uint32_t col, row, index;
    };
    // Entries run down the columns within strips 256 pixels high: 32, 16 or 8 rows, depending on
    // tile size. A strip's 64 columns come before the next strip. For 32x32 tiles, column 5, row 9
    // is 0x200 for the second strip + 5 * 8 + 1 = 0x229.
    const row rows[] = {
        {mzt1_video::scan_8x8, 1, 0, 0x20},    {mzt1_video::scan_8x8, 0, 32, 0x800},
        {mzt1_video::scan_8x8, 0, 31, 0x1F},   {mzt1_video::scan_8x8, 63, 63, 0xFFF},
        {mzt1_video::scan_16x16, 1, 0, 0x10},  {mzt1_video::scan_16x16, 0, 16, 0x400},
        {mzt1_video::scan_16x16, 0, 15, 0x0F}, {mzt1_video::scan_16x16, 63, 63, 0xFFF},
        {mzt1_video::scan_32x32, 1, 0, 0x08},  {mzt1_video::scan_32x32, 0, 8, 0x200},
        {mzt1_video::scan_32x32, 0, 7, 0x07},  {mzt1_video::scan_32x32, 63, 63, 0xFFF},
        {mzt1_video::scan_32x32, 5, 9, 0x229},
    };
    for (const row &r : rows) EXPECT_EQ(r.fn(r.col, r.row, 64, 64), r.index) << r.col << "," << r.row;
}

TEST(video_mapping, tile_codes_per_kind) {
    struct row {
        int32_t kind, code, tile;
    };
    // Each kind accepts one range and adds its own offset: none for kind 1, 0x10000 for 2, 0x8000
    // for 4 and 0x2000 for 8. The rows probe both sides of the limits. Kinds are single values,
    // not a mask to combine, so 3 maps nothing.
    const row rows[] = {
        {1, 0x0000, 0x0000},  {1, 0x7FFF, 0x7FFF},  {1, 0x8FFF, 0x8FFF}, {1, 0x9000, -1}, {1, 0xFFFF, -1},
        {2, 0x4000, 0x14000}, {2, 0x4FFF, 0x14FFF}, {2, 0x3FFF, -1},     {2, 0x5000, -1}, {2, 0x0000, -1},
        {4, 0x2800, 0xA800},  {4, 0x27FF, -1},      {4, 0x3FFF, 0xBFFF}, {4, 0x4000, -1}, {8, 0x0400, 0x2400},
        {8, 0x07FF, 0x27FF},  {8, 0x03FF, -1},      {8, 0x0800, -1},     {3, 0x0400, -1}, {0, 0x0000, -1},
    };
    video_rig rig("krv", 0x1000);
    for (const row &r : rows)
        EXPECT_EQ(rig.vid->map_tile_code(r.kind, r.code), r.tile) << r.kind << " 0x" << std::hex << r.code;
}

TEST(video_vram, writes_mark_tiles_of_the_named_page) {
    struct row {
        uint16_t latched, current; // 16x16 base register at the last latch and now
        uint32_t word;
        bool dirty;
        uint32_t memory_index;
    };
    // An entry is two words, so its index is (word - base word) / 2. Base 0x9040 starts at word
    // 0x2000, so 0x3FFF is the second word of entry 0xFFF and 0x4000 already lies past the page.
    const row rows[] = {
        {0x9040, 0x9040, 0x2003, true, 1}, // 0x904006: attribute word of entry 1 of page 1
        {0x9080, 0x9080, 0x2003, false, 1}, {0x9080, 0x9040, 0x2003, true, 1}, // the register names the page
        {0x9040, 0x9080, 0x2003, true, 1},                                     // the latched base still shows it
        {0x1040, 0x1040, 0x2000, true, 0},  {0x9040, 0x9040, 0x3FFF, true, 0xFFF}, {0x9040, 0x9040, 0x4000, false, 0},
    };
    for (const row &r : rows) {
        video_rig rig("krv", 0x1000);
        rig.reg_a(2, r.latched);
        // Fixes the latched base before the register moves on, so the two can name different
        // pages.
        rig.vid->latch_bases();
        rig.reg_a(2, r.current);
        mv::tilemap_t &tm = *rig.vid->tilemaps[1];
        // With the flags cleared, a dirty tile found below can come only from the single write
        // that follows.
        std::fill(tm.tile_flags.begin(), tm.tile_flags.end(), 0);
        rig.vid->write_vram(r.word, 0x1234, 0xFFFF);
        // Flags are indexed by logical position, not by memory order, so the entry's index has to
        // be translated first.
        const uint32_t l = tm.memory_to_logical[r.memory_index];
        EXPECT_EQ(tm.tile_flags[l] == mv::tilemap_t::dirty_tile, r.dirty) << std::hex << r.word;
        int marked = 0;
        for (uint8_t f : tm.tile_flags) marked += f == mv::tilemap_t::dirty_tile;
        EXPECT_EQ(marked, r.dirty ? 1 : 0);
    }
}

TEST(video_start, leaves_registers_ram_palette_and_bitmaps_as_defined) {
    // The memories are filled with junk before a second start on the same rig, so the values
    // checked below cannot be left over from the first.
    video_rig rig("krvqr", 0x1000);
    for (auto &w : rig.vram) w = 0x5555;
    for (auto &w : rig.regs_a) w = 0x5555;
    for (auto &w : rig.regs_b) w = 0x5555;
    rig.start("krvqr");
    // In order, the bases of the sprite list, the 8x8, 16x16 and 32x32 tilemaps and the row-scroll
    // table.
    const uint16_t first[5] = {0x9200, 0x9000, 0x9040, 0x9080, 0x9100};
    for (int i = 0; i < 32; i++) EXPECT_EQ(rig.regs_a[i], i < 5 ? first[i] : 0) << i;
    for (uint16_t w : rig.regs_b) EXPECT_EQ(w, 0);
    for (uint16_t w : rig.vram) ASSERT_EQ(w, 0);
    for (uint32_t c : rig.vid->palette) ASSERT_EQ(c, 0xFF000000u);
    const krv::mzt1_video &v = *rig.vid;
    EXPECT_EQ(v.last_sprite, 0);
    EXPECT_EQ(v.flip, 0);
    EXPECT_EQ(v.reserved_wide, 0u);
    for (const auto *b : {&v.frame, &v.scratch}) {
        EXPECT_EQ(b->width, 512);
        EXPECT_EQ(b->height, 262);
        EXPECT_EQ(b->pitch, 512);
        // Clip limits are inclusive, hence one less than the width and height.
        EXPECT_EQ(b->clip.max_x, 511);
        EXPECT_EQ(b->clip.max_y, 261);
    }
    EXPECT_EQ(v.prio.width, 512);
    EXPECT_EQ(v.layer_base[0], rig.vram.data());
    // The pointers count 16-bit words, half the byte offset: 0x9040 names byte 0x4000, which is
    // word 0x2000.
    EXPECT_EQ(v.layer_base[1], rig.vram.data() + 0x2000);
    EXPECT_EQ(v.layer_base[2], rig.vram.data() + 0x4000);
    EXPECT_EQ(v.sprite_base, rig.vram.data() + 0x10000);
    EXPECT_EQ(v.rowscroll_base, rig.vram.data() + 0x8000);
    for (uint8_t p : v.empty_tile) ASSERT_EQ(p, 15);
    for (const auto *tm : v.tilemaps) {
        EXPECT_EQ(tm->cols, 64u);
        EXPECT_EQ(tm->rows, 64u);
    }
    // Widths are in pixels: 64 columns of 8, 16 and 32.
    EXPECT_EQ(v.tilemaps[0]->width, 512);
    EXPECT_EQ(v.tilemaps[1]->width, 1024);
    EXPECT_EQ(v.tilemaps[2]->width, 2048);
}

} // namespace
