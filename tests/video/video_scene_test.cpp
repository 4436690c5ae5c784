// Small hand-built scenes: layer orders, the high-priority pass, sprite blocks and
// flips, the end-of-list marker, screen flip, tile flips, scroll and row scroll.
#include <gtest/gtest.h>

#include <cstring>

#include "video_rig.h"

namespace {

using tile_shape = krv::tiles::tile_kind;
using krv_test::video_rig;

// Tiles in a ROM of 0x80000 bytes whose other pixels are all pen 15. Codes as the
// tilemap entries and sprites name them (the mapped tiles wrap modulo each set's size).
constexpr uint16_t code8_solid = 0x4008;    // 8x8 tile 8, pen 3
constexpr uint16_t code8_marker = 0x400A;   // 8x8 tile 10 (even column: left half), pen 1, (0,0) pen 14
constexpr uint16_t code16_solid = 0x2800;   // 16x16 tile 0x800, pen 4
constexpr uint16_t code16_clear = 0x2801;   // 16x16 tile 0x801, all pen 15
constexpr uint16_t code16_marker = 0x2802;  // 16x16 tile 0x802, pen 2, (0,0) pen 14
constexpr uint16_t code16_columns = 0x2803; // 16x16 tile 0x803, pen = column % 15
constexpr uint16_t code32_solid = 0x0404;   // 32x32 tile 4, pen 5
constexpr uint16_t sprite_solid = 0x0300;   // pen 6
constexpr uint16_t sprite_other = 0x0301;   // pen 7

constexpr uint16_t pen_8 = 0x200 + 3, pen_16 = 0x400 + 4, pen_32 = 0x600 + 5, pen_sprite = 6;
constexpr uint16_t backdrop = 0xBFF;

// Layer control with the drawing order given bottom first, plus krv's three enables.
uint16_t order(int a, int b, int c, int d) { return uint16_t(a << 6 | b << 8 | c << 10 | d << 12 | 0x38); }

uint8_t block_pen(uint32_t code) { return uint8_t(1 + code * 7 % 13); }

struct scene : video_rig {
    scene() : video_rig("krv", 0x80000, 0) {
        std::memset(rom.data(), 0xFF, rom.size());
        uint8_t pens[32 * 32];
        auto solid = [&](int size, uint8_t pen) { std::memset(pens, pen, size_t(size * size)); };
        solid(8, 3);
        encode(tile_shape::half8_left, 8, pens);
        encode(tile_shape::half8_right, 8, pens);
        solid(8, 1);
        pens[0] = 14;
        encode(tile_shape::half8_left, 10, pens);
        solid(16, 4);
        encode(tile_shape::tile16, 0x800, pens);
        solid(16, 2);
        pens[0] = 14;
        encode(tile_shape::tile16, 0x802, pens);
        for (int i = 0; i < 256; i++) pens[i] = uint8_t((i % 16) % 15);
        encode(tile_shape::tile16, 0x803, pens);
        solid(32, 5);
        encode(tile_shape::tile32, 4, pens);
        solid(16, 6);
        encode(tile_shape::tile16, sprite_solid, pens);
        solid(16, 7);
        encode(tile_shape::tile16, sprite_other, pens);
        // Block tiles: a body pen of their own and pen 14 at (0, 0).
        for (uint32_t first : {0x100u, 0x020u, 0x030u})
            for (uint32_t code = first; code < first + 16; code++) {
                solid(16, block_pen(code));
                pens[0] = 14;
                encode(tile_shape::tile16, code, pens);
            }
        start("krv");
        reg_a(17, 0x0C);
        set_sprite(0, 0, 0, 0, 0xFF00);
    }
    // A list of one entry.
    void one_sprite(uint16_t w0, uint16_t w1, uint16_t code, uint16_t w3) {
        set_sprite(0, w0, w1, code, w3);
        set_sprite(1, 0, 0, 0, 0xFF00);
    }
    // Opaque tiles of each layer over the frame's top-left corner (64..79, 16..31).
    void corner(bool l8, bool l16, bool l32, bool sprite, uint16_t attr16 = 0) {
        if (l8)
            for (uint32_t c = 8; c < 10; c++)
                for (uint32_t r = 2; r < 4; r++) set_tile(0, c, r, code8_solid, 0);
        if (l16) set_tile(1, 4, 1, code16_solid, attr16);
        if (l32) set_tile(2, 2, 0, code32_solid, 0);
        if (sprite) one_sprite(64, 16, sprite_solid, 0);
    }
};

TEST(video_layers, drawing_order_from_the_layer_control_register) {
    struct row {
        int fields[4];
        bool l8, l16, l32, sprite;
        uint16_t expected;
    };
    const row rows[] = {
        {{3, 0, 2, 1}, true, true, true, true, pen_8},        {{3, 0, 2, 1}, false, true, true, true, pen_16},
        {{3, 0, 2, 1}, false, false, true, true, pen_sprite}, {{3, 0, 2, 1}, false, false, true, false, pen_32},
        {{1, 2, 3, 0}, true, true, true, true, pen_sprite},   {{1, 2, 3, 0}, true, true, false, false, pen_16},
        {{0, 1, 2, 3}, true, true, true, true, pen_32},       {{0, 3, 3, 3}, false, false, false, true, pen_sprite},
        {{2, 2, 2, 2}, true, false, true, true, backdrop}, // only the 16x16 layer is drawn
        {{3, 2, 1, 2}, false, false, false, false, backdrop},
    };
    for (const row &r : rows) {
        scene s;
        s.corner(r.l8, r.l16, r.l32, r.sprite);
        s.reg_b_at(0x26, order(r.fields[0], r.fields[1], r.fields[2], r.fields[3]));
        s.show();
        EXPECT_EQ(s.pixel(70, 20), r.expected) << r.fields[0] << r.fields[1] << r.fields[2] << r.fields[3];
        EXPECT_EQ(s.pixel(200, 100), backdrop);
    }
}

TEST(video_layers, disabled_tilemaps_draw_nothing) {
    struct row {
        uint16_t video_control, enables;
        uint16_t expected;
    };
    const row rows[] = {
        {0x0C, 0x38, pen_8},    {0x0C, 0x30, pen_16},   {0x08, 0x30, pen_32},
        {0x00, 0x30, backdrop}, {0x0C, 0x00, backdrop}, {0x04, 0x20, backdrop},
    };
    for (const row &r : rows) {
        scene s;
        s.corner(true, true, true, false);
        s.reg_a(17, r.video_control);
        s.reg_b_at(0x26, uint16_t((order(3, 2, 1, 0) & ~0x38) | r.enables));
        s.show();
        EXPECT_EQ(s.pixel(70, 20), r.expected) << std::hex << r.video_control << " " << r.enables;
    }
}

TEST(video_priority, high_priority_pens_cover_sprites_only_directly_below_them) {
    struct row {
        int fields[4];
        uint16_t prio_register; // group 1, the 16x16 tile's group
        uint16_t tile16;
        bool layer_16_on;
        uint16_t expected; // at (70, 20): tile and sprite
        uint8_t tile_prio; // at (65, 20): tile only
    };
    const row rows[] = {
        {{3, 2, 0, 1}, 0x0010, code16_solid, true, pen_16, 1},     // pen 4 flagged: hides the sprite
        {{3, 2, 0, 1}, 0x0000, code16_solid, true, pen_sprite, 0}, // no flag: sprite shows
        {{3, 2, 0, 1}, 0xFFEF, code16_solid, true, pen_sprite, 0}, // other pens flagged
        {{2, 3, 0, 1}, 0x0010, code16_solid, true, pen_sprite, 0}, // 32x32 is the one below
        {{3, 2, 0, 1}, 0x8000, code16_clear, true, pen_32, 1},     // pen 15 hides without showing
        {{3, 2, 0, 1}, 0x0000, code16_clear, true, pen_sprite, 0},
        {{3, 2, 0, 1}, 0x0010, code16_solid, false, pen_sprite, 0}, // layer off: no cover
        {{2, 0, 3, 0}, 0x0010, code16_solid, true, pen_32, 1},      // cover holds for the second pass
    };
    for (const row &r : rows) {
        scene s;
        s.set_tile(2, 2, 0, code32_solid, 0x100); // group 2
        s.set_tile(1, 4, 1, r.tile16, 0x80);      // group 1
        s.one_sprite(68, 16, sprite_solid, 0);
        s.reg_b_at(0x2A, r.prio_register);
        s.reg_b_at(0x28, 0xFFFF); // group 0 fully flagged: no tile uses it
        s.reg_a(17, r.layer_16_on ? 0x0C : 0x08);
        s.reg_b_at(0x26, order(r.fields[0], r.fields[1], r.fields[2], r.fields[3]));
        s.show();
        EXPECT_EQ(s.pixel(70, 20), r.expected) << std::hex << r.prio_register << " " << r.tile16;
        EXPECT_EQ(s.prio(70, 20), 31);
        EXPECT_EQ(s.prio(65, 20), r.tile_prio) << std::hex << r.prio_register << " " << r.tile16;
    }
}

TEST(video_sprites, earlier_entries_cover_later_ones_even_when_hidden) {
    scene s;
    s.reg_b_at(0x26, order(3, 2, 0, 1));
    s.set_sprite(0, 64, 16, sprite_solid, 0);
    s.set_sprite(1, 72, 16, sprite_other, 0);
    s.set_sprite(2, 0, 0, 0, 0xFF00);
    s.show();
    EXPECT_EQ(s.pixel(70, 20), pen_sprite);
    EXPECT_EQ(s.pixel(76, 20), pen_sprite);
    EXPECT_EQ(s.pixel(82, 20), 7);
    // Under a high-priority pen the first sprite is hidden and still hides the second.
    s.set_tile(1, 4, 1, code16_solid, 0x80);
    s.reg_b_at(0x2A, 0x0010);
    s.show();
    EXPECT_EQ(s.pixel(76, 20), pen_16);
    EXPECT_EQ(s.pixel(82, 20), 7);
}

TEST(video_sprites, colour_selects_sixteen_pens_of_page_zero) {
    scene s;
    s.reg_b_at(0x26, order(3, 2, 1, 0));
    s.one_sprite(64, 16, sprite_solid, 0x1F);
    s.show();
    EXPECT_EQ(s.pixel(64, 16), 0x1F * 16 + 6);
}

// Where a block tile lands: its top-left frame position, the corner that shows its
// (0, 0) pixel (bit 0 right, bit 1 bottom) and its code.
struct placed {
    int x, y, corner;
    uint32_t code;
};

TEST(video_sprites, blocks_wrap_codes_and_mirror_positions) {
    struct row {
        uint16_t w0, w1, code, w3;
        std::vector<placed> tiles; // corner pixel of each tile (after flips) and its body pen
    };
    const row rows[] = {
        // 2 x 1, flip x, code 0x10F: 0x100 at x, 0x10F at x + 16, both mirrored.
        {100, 50, 0x10F, 0x0120, {{100, 50, 1, 0x100}, {116, 50, 1, 0x10F}}},
        // 1 x 2: 0x20 at y, 0x30 at y + 16.
        {100, 50, 0x020, 0x1000, {{100, 50, 0, 0x020}, {100, 66, 0, 0x030}}},
        // 3 x 1 from 0x10E: 0x10E, 0x10F, then 0x100.
        {100, 50, 0x10E, 0x0200, {{100, 50, 0, 0x10E}, {116, 50, 0, 0x10F}, {132, 50, 0, 0x100}}},
        // 2 x 2 flipped in y: the rows swap places, pixels mirror.
        {100, 50, 0x020, 0x1140, {{100, 66, 2, 0x020}, {116, 66, 2, 0x021}, {100, 50, 2, 0x030}, {116, 50, 2, 0x031}}},
        // 2 x 2 flipped both ways.
        {100, 50, 0x020, 0x1160, {{116, 66, 3, 0x020}, {100, 66, 3, 0x021}, {116, 50, 3, 0x030}, {100, 50, 3, 0x031}}},
        // Single tile: x and y keep 9 bits.
        {0x2164, 0xFE32, 0x100, 0x0000, {{0x164, 0x32, 0, 0x100}}},
        // A block reaching past x 511 is clipped there, not wrapped.
        {0x1F0, 50, 0x100, 0x0100, {}},
    };
    for (const row &r : rows) {
        scene s;
        s.reg_b_at(0x26, order(3, 2, 1, 0));
        s.one_sprite(r.w0, r.w1, r.code, r.w3);
        s.show();
        int drawn = 0;
        for (int y = 16; y <= 239; y++)
            for (int x = 64; x <= 447; x++) drawn += s.pixel(x, y) != backdrop;
        EXPECT_EQ(drawn, int(r.tiles.size()) * 256) << std::hex << r.w3;
        for (const placed &p : r.tiles) {
            const int cx = p.x + (p.corner & 1 ? 15 : 0), cy = p.y + (p.corner & 2 ? 15 : 0);
            EXPECT_EQ(s.pixel(cx, cy), 14) << std::hex << r.w3 << " at " << std::dec << cx << "," << cy;
            EXPECT_EQ(s.pixel(p.x + 8, p.y + 8), block_pen(p.code)) << std::hex << r.w3 << " code " << p.code;
        }
    }
}

TEST(video_sprites, clipped_at_the_edges_not_wrapped) {
    scene s;
    s.reg_b_at(0x26, order(3, 2, 1, 0));
    s.set_sprite(0, 0x1F8, 100, sprite_solid, 0);
    s.set_sprite(1, 100, 0x1F8, sprite_solid, 0);
    s.set_sprite(2, 440, 232, sprite_solid, 0);
    s.set_sprite(3, 0, 0, 0, 0xFF00);
    s.show();
    for (int y = 16; y <= 239; y++)
        for (int x = 64; x <= 447; x++) {
            const bool in_corner = x >= 440 && y >= 232;
            ASSERT_EQ(s.pixel(x, y), in_corner ? pen_sprite : backdrop) << x << "," << y;
        }
    EXPECT_EQ(s.pixel(448, 232), 0); // outside the clip nothing is written
    EXPECT_EQ(s.prio(448, 232), 0);
}

TEST(video_sprites, end_marker_and_full_lists) {
    struct row {
        int marker_entry; // -1: none
        int32_t last_sprite;
        bool entry_255_drawn;
    };
    const row rows[] = {{0, -4, false}, {1, 0, false}, {255, 0x3F8, false}, {-1, 0x3FC, true}};
    for (const row &r : rows) {
        scene s;
        s.reg_b_at(0x26, order(3, 2, 1, 0));
        for (int e = 0; e < 256; e++) s.set_sprite(uint32_t(e), 0, 0, 0x100, 0); // off screen
        s.set_sprite(255, 200, 100, sprite_solid, 0);
        if (r.marker_entry >= 0) s.set_sprite(uint32_t(r.marker_entry), 64, 16, sprite_other, 0xFF00);
        s.show();
        EXPECT_EQ(s.vid->last_sprite, r.last_sprite);
        EXPECT_EQ(s.pixel(205, 105), r.entry_255_drawn ? pen_sprite : backdrop);
        EXPECT_EQ(s.pixel(70, 20), backdrop);
    }
}

TEST(video_sprites, list_shows_one_vblank_after_it_is_written) {
    scene s;
    s.reg_b_at(0x26, order(3, 2, 1, 0));
    s.vid->latch_sprites();
    s.one_sprite(64, 16, sprite_solid, 0);
    s.vid->render_frame();
    EXPECT_EQ(s.pixel(70, 20), backdrop);
    s.vid->latch_sprites();
    s.vid->render_frame();
    EXPECT_EQ(s.pixel(70, 20), pen_sprite);
}

TEST(video_sprites, latching_alone_keeps_the_last_picture) {
    scene s;
    s.reg_b_at(0x26, order(3, 2, 1, 0));
    s.one_sprite(64, 16, sprite_solid, 0);
    s.show();
    const std::vector<uint16_t> frame(s.vid->frame.pixels, s.vid->frame.pixels + 512 * 262);
    s.set_sprite(0, 200, 100, sprite_other, 0);
    s.set_tile(0, 20, 10, code8_solid, 0);
    s.vid->latch_sprites(); // a vblank with rendering off
    EXPECT_EQ(s.vid->sprite_copy[0], 200);
    EXPECT_EQ(std::vector<uint16_t>(s.vid->frame.pixels, s.vid->frame.pixels + 512 * 262), frame);
    s.vid->render_frame();
    EXPECT_EQ(s.pixel(205, 105), 7);
    EXPECT_EQ(s.pixel(70, 20), backdrop);
}

TEST(video_flip, screen_flip_moves_sprites_and_mirrors_tilemaps) {
    struct row {
        uint16_t w3;
        int corner_x, corner_y; // where the tile's (0, 0) pixel lands
    };
    const row rows[] = {
        {0x0000, 396 + 15, 190 + 15},
        {0x0020, 396, 190 + 15},
        {0x0040, 396 + 15, 190},
        {0x0060, 396, 190},
    };
    for (const row &r : rows) {
        scene s;
        s.reg_b_at(0x26, order(3, 2, 1, 0));
        s.one_sprite(100, 50, 0x100, r.w3);
        s.reg_a(17, 0x800C);
        s.show();
        EXPECT_EQ(s.vid->flip, 255);
        EXPECT_EQ(s.pixel(r.corner_x, r.corner_y), 14) << std::hex << r.w3;
        EXPECT_EQ(s.pixel(396 + 7, 190 + 7), block_pen(0x100));
        EXPECT_EQ(s.pixel(395, 190), backdrop);
    }
    // An 8x8 tile shown at (64, 16) unflipped lands at (440..447, 232..239), mirrored.
    scene s;
    s.reg_b_at(0x26, order(3, 2, 1, 0));
    s.set_tile(0, 8, 2, code8_marker, 0);
    s.show();
    EXPECT_EQ(s.pixel(64, 16), 0x200 + 14);
    EXPECT_EQ(s.pixel(65, 16), 0x200 + 1);
    s.reg_a(17, 0x800C);
    s.show();
    EXPECT_EQ(s.vid->tilemaps[0]->flip_attributes, 3u);
    EXPECT_EQ(s.pixel(447, 239), 0x200 + 14);
    EXPECT_EQ(s.pixel(446, 239), 0x200 + 1);
    EXPECT_EQ(s.pixel(64, 16), backdrop);
    s.reg_a(17, 0x000C);
    s.show();
    EXPECT_EQ(s.vid->flip, 0);
    EXPECT_EQ(s.pixel(64, 16), 0x200 + 14);
}

TEST(video_tiles, attribute_flips_colour_and_unmapped_codes) {
    struct row {
        uint16_t code, attr;
        int marker_x, marker_y; // frame position of the tile's pen-14 pixel; -1 none
        uint16_t body;          // frame pen of (70, 20)
    };
    const row rows[] = {
        {code16_marker, 0x0000, 64, 16, 0x400 + 2},
        {code16_marker, 0x0020, 79, 16, 0x400 + 2},
        {code16_marker, 0x0040, 64, 31, 0x400 + 2},
        {code16_marker, 0x0060, 79, 31, 0x400 + 2},
        {code16_marker, 0x001F, 64, 16, 0x400 + 0x1F * 16 + 2},
        {0x27FF, 0x0000, -1, -1, backdrop}, // unmapped: empty tile
        {0x4000, 0x0000, -1, -1, backdrop},
        {uint16_t(code16_marker + 0x2000), 0, -1, -1, backdrop},
    };
    for (const row &r : rows) {
        scene s;
        s.reg_b_at(0x26, order(3, 2, 1, 0));
        s.set_tile(1, 4, 1, r.code, r.attr);
        s.show();
        EXPECT_EQ(s.pixel(70, 20), r.body) << std::hex << r.code << " " << r.attr;
        if (r.marker_x >= 0) {
            EXPECT_EQ(s.pixel(r.marker_x, r.marker_y), 0x400 + (r.attr & 0x1F) * 16 + 14);
        }
    }
    // A 32x32 code keeps 14 bits: 0x4404 shows tile 0x404.
    scene s;
    s.reg_b_at(0x26, order(3, 2, 1, 0));
    s.set_tile(2, 2, 0, uint16_t(code32_solid | 0x4000), 0);
    s.show();
    EXPECT_EQ(s.pixel(70, 20), pen_32);
}

TEST(video_scroll, layers_scroll_by_their_registers) {
    struct row {
        uint32_t reg;
        uint16_t value;
        int x, y; // where the 8x8 marker's (0, 0) pixel appears
    };
    const row rows[] = {
        {6, 0x0000, 64, 16}, {6, 0xFFFC, 68, 16}, {6, 0x01C0, 128, 16}, {6, 0x0200, 64, 16}, // the 512-pixel map wraps
        {7, 0xFFF8, 64, 24}, {7, 0x0208, 64, 8},                                             // above the visible rows
    };
    for (const row &r : rows) {
        scene s;
        s.reg_b_at(0x26, order(3, 2, 1, 0));
        s.set_tile(0, 8, 2, code8_marker, 0);
        s.reg_a(r.reg, r.value);
        s.show();
        int markers = 0;
        for (int y = 16; y <= 239; y++)
            for (int x = 64; x <= 447; x++) markers += s.pixel(x, y) == 0x200 + 14;
        const bool visible = r.x >= 64 && r.x <= 447 && r.y >= 16 && r.y <= 239;
        EXPECT_EQ(markers, visible ? 1 : 0) << r.reg << " " << r.value;
        if (visible) {
            EXPECT_EQ(s.pixel(r.x, r.y), 0x200 + 14) << r.reg << " " << r.value;
        }
    }
    // x scroll 0x1C0: frame (64, 16) shows pixmap column 0.
    scene s;
    s.reg_b_at(0x26, order(3, 2, 1, 0));
    s.set_tile(0, 0, 2, code8_marker, 0);
    s.reg_a(6, 0x1C0);
    s.show();
    EXPECT_EQ(s.pixel(64, 16), 0x200 + 14);
}

TEST(video_scroll, row_scroll_of_the_16x16_layer) {
    struct row {
        uint16_t y_scroll, start_row;
        int frame_row; // the row that reads table[5]
        uint16_t x_scroll;
    };
    const row rows[] = {
        {0, uint16_t(1024 - 15), 20, 0},
        {100, uint16_t(1024 - 15), 20, 3},
        {0, 0x3FF - 30, 36, 0},
    };
    for (const row &r : rows) {
        scene s;
        s.reg_b_at(0x26, order(3, 2, 1, 0));
        for (uint32_t c = 0; c < 64; c++)
            for (uint32_t t = 0; t < 64; t++) s.set_tile(1, c, t, code16_columns, 0);
        const uint32_t table = krv::mzt1_video::ram_base(s.regs_a[4], 0x800) / 2;
        s.poke(table + 4, 0);
        s.poke(table + 5, 8);
        s.reg_a(8, r.x_scroll);
        s.reg_a(9, r.y_scroll);
        s.reg_a(16, r.start_row);
        s.reg_a(17, 0x0D);
        s.show();
        const int y = r.frame_row;
        for (int x = 64; x < 400; x++) {
            ASSERT_EQ(s.pixel(x, y), s.pixel(x + 8, y - 1)) << x;
            ASSERT_EQ(s.pixel(x, y - 1) & 0xF, uint16_t(((x + r.x_scroll) % 16) % 15)) << x;
        }
        // Without row scroll both rows are the same.
        s.reg_a(17, 0x0C);
        s.show();
        for (int x = 64; x < 400; x++) ASSERT_EQ(s.pixel(x, y), s.pixel(x, y - 1));
    }
}

} // namespace
