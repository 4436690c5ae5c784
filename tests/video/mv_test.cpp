// Tile primitives: decoding against the encoder, fractional layouts, masked drawing,
// tilemap flip, pen groups, lazy refresh and the row and column scroll paths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "tools/tile_encoder/tile_encoder.h"
#include "video/mv.h"

namespace {

using tile_shape = krv::tiles::tile_kind;

// Checks tile decoding, masked drawing and tilemaps against plain per-pixel rules written out in
// the tests. Tiles are made with the encoder, decoded by a tile set and drawn into small bitmaps
// filled with a known background, and each pixel is then worked out again from the source. The
// rigs below own ROM, tile set and bitmaps; the map rig also answers the tilemap's requests for
// tile data. The layout built here stores eight pixels in 32 bits, one byte per plane, so pixel 9
// of a row starts at first_x + 33. Its total of 0x88800000 is the fraction 1/1, the whole region.
mv::tile_layout planar(uint16_t size, uint32_t first_x, uint32_t row_bits, uint32_t increment) {
    mv::tile_layout l{};
    l.width = l.height = size;
    l.total = 0x88800000u;
    l.planes = 4;
    const uint32_t planes[4] = {24, 16, 8, 0};
    std::copy(planes, planes + 4, l.plane_offsets);
    for (uint32_t x = 0; x < size; x++) l.x_offsets[x] = first_x + (x / 8) * 32 + (x % 8);
    for (uint32_t y = 0; y < size; y++) l.y_offsets[y] = y * row_bits;
    l.char_increment = increment;
    return l;
}

// The expected count is the region's bits divided by the increment: 0x600000 * 8 / 512 = 0x18000
// for the 8x8 shapes. Left and right halves share the same 512-bit cells, hence the same count.
struct shape_case {
    tile_shape shape;
    mv::tile_layout layout;
    uint32_t tiles_in_6mb;
};

std::vector<shape_case> shape_cases() {
    return {
        {tile_shape::half8_left, planar(8, 0, 64, 512), 0x18000},
        {tile_shape::half8_right, planar(8, 32, 64, 512), 0x18000},
        {tile_shape::tile16, planar(16, 0, 64, 1024), 0xC000},
        {tile_shape::tile32, planar(32, 0, 128, 4096), 0x3000},
    };
}

TEST(mv_tile_set, decodes_what_the_encoder_wrote) {
    std::mt19937 rng(5);
    for (const shape_case &c : shape_cases()) {
        std::vector<uint8_t> rom(0x10000);
        // Noise around the encoded tile, so that a decoder reading from a wrong place does not
        // find plausible zeros.
        for (auto &b : rom) b = uint8_t(rng());
        const int size = int(krv::tiles::shape_of(c.shape).width);
        std::vector<uint8_t> pens(size_t(size * size));
        const uint32_t index = 5;
        // In an 8x8 tile pixel (1, 0) gets pen 7 and pixel (0, 1) pen 9, so swapped axes or a
        // mirrored row cannot pass.
        for (int i = 0; i < size * size; i++) pens[size_t(i)] = uint8_t((i * 7 + i / size) % 16); // asymmetric
        ASSERT_TRUE(krv::tiles::encode_tile(c.shape, rom.data(), rom.size(), index, pens.data()));
        mv::tile_set ts(c.layout, rom.data(), uint32_t(rom.size()), 256, 0);
        // 0x10000 bytes hold 1024 tiles of 512 bits but only 128 of 4096 bits.
        EXPECT_EQ(ts.total, rom.size() * 8 / c.layout.char_increment);
        const uint8_t *px = ts.tile_pixels(index);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) ASSERT_EQ(px[y * size + x], pens[size_t(y * size + x)]) << x << "," << y;
        // Every other tile reads back as the encoder's reader sees it.
        for (uint32_t t : {0u, 1u, 9u, ts.total - 1}) {
            const uint8_t *q = ts.tile_pixels(t);
            // Rebuilds the pen mask from the decoded pixels, bit p standing for pen p, to compare
            // with the one the set keeps per tile.
            uint32_t usage = 0;
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++) {
                    ASSERT_EQ(q[y * size + x], krv::tiles::tile_pixel(c.shape, rom.data(), rom.size(), t, x, y));
                    usage |= 1u << q[y * size + x];
                }
            EXPECT_EQ(ts.pen_usage[t], usage);
        }
        // Codes wrap modulo the tile count.
        EXPECT_EQ(ts.tile_pixels(index + ts.total), px);
        // A tile that does not fit is refused.
        EXPECT_FALSE(krv::tiles::encode_tile(c.shape, rom.data(), rom.size(), ts.total, pens.data()));
    }
}

TEST(mv_tile_set, whole_region_totals_over_six_megabytes) {
    std::vector<uint8_t> rom(0x600000);
    for (const shape_case &c : shape_cases()) {
        mv::tile_set ts(c.layout, rom.data(), uint32_t(rom.size()), 256, 0);
        EXPECT_EQ(ts.total, c.tiles_in_6mb);
        // Four planes give 16 pens per colour, and rows of decoded pixels lie one tile width
        // apart.
        EXPECT_EQ(ts.granularity, 16);
        EXPECT_EQ(ts.sequence, 1u);
        EXPECT_EQ(ts.line_modulo, c.layout.width);
    }
}

TEST(mv_tile_set, fractional_plane_offsets_name_parts_of_the_region) {
    // Two planes, the second half of the ROM holding pen bit 0.
    mv::tile_layout l{};
    l.width = l.height = 8;
    // Bit 31 marks a fraction, bits 27 to 30 hold the numerator and bits 23 to 26 the denominator.
    // Half of 256 bytes is 1024 bits, which at 64 bits a tile makes 16 tiles.
    l.total = 0x80000000u | 1u << 27 | 2u << 23; // half the region's worth of tiles
    l.planes = 2;
    l.plane_offsets[0] = 0;
    // The same fraction used as an offset moves this plane by 1024 bits, to byte 128.
    l.plane_offsets[1] = 0x80000000u | 1u << 27 | 2u << 23; // + half the region
    for (uint32_t i = 0; i < 8; i++) {
        l.x_offsets[i] = i;
        l.y_offsets[i] = 8 * i;
    }
    l.char_increment = 64;
    std::vector<uint8_t> rom(256, 0);
    rom[0] = 0x80;   // tile 0 (0, 0): plane 0 -> pen bit 1
    rom[128] = 0x40; // tile 0 (1, 0): plane 1 -> pen bit 0
    mv::tile_set ts(l, rom.data(), uint32_t(rom.size()), 64, 0);
    EXPECT_EQ(ts.total, 16u);
    const uint8_t *p = ts.tile_pixels(0);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 0);
}

// A ROM of 256 tiles and a 64x64 target with its prio map. Tiles that were not encoded, such as
// tile 0, consist of pen 15 alone. The bitmaps are released by hand in the destructor.
struct masked_rig {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0xFF); // every pen 15
    mv::pen_bitmap dest;
    mv::prio_bitmap prio;
    masked_rig() {
        dest.allocate(64, 64, 64);
        prio.allocate(64, 64, 64);
    }
    ~masked_rig() {
        dest.free_pixels();
        prio.free_pixels();
    }
    // Asks `pen` for each pixel by column and row, then writes the 16x16 tile to the ROM.
    void encode(uint32_t index, const std::function<uint8_t(int, int)> &pen) {
        uint8_t pens[256];
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) pens[y * 16 + x] = pen(x, y);
        krv::tiles::encode_tile(tile_shape::tile16, rom.data(), rom.size(), index, pens);
    }
};

TEST(mv_draw_masked, transparent_and_prio_rules) {
    masked_rig r;
    r.encode(1, [](int x, int y) { return uint8_t(x == y ? 15 : (x + y) % 15); }); // mixed
    r.encode(2, [](int x, int) { return uint8_t(x % 15); });                       // no pen 15
    // By rows: all pen 15, no pen 15, or mixed, so rows are skipped, drawn whole or tested.
    r.encode(3, [](int x, int y) { return uint8_t(y % 3 == 0 ? 15 : y % 3 == 1 ? (x + y) % 15 : (x * y) % 16); });
    mv::tile_set ts(planar(16, 0, 64, 1024), r.rom.data(), uint32_t(r.rom.size()), 256, 0);
    const mv::clip_rect clip{0, 63, 0, 63};

    // All pen 15: neither the picture nor prio changes.
    for (int i = 0; i < 64 * 64; i++) r.dest.pixels[i] = 0x777;
    ts.draw_masked(r.dest, clip, 0, 3, false, false, 8, 8, r.prio, 2, 15);
    for (int i = 0; i < 64 * 64; i++) {
        ASSERT_EQ(r.dest.pixels[i], 0x777);
        ASSERT_EQ(r.prio.pixels[i], 0);
    }

    struct row {
        uint8_t prio_before;
        bool written;
    };
    // The low five bits of the old prio value choose a bit of the mask. With mask 2 the value 1
    // blocks, and so does 33, since 33 & 31 = 1. The value 31 blocks whatever the mask, which also
    // covers 63.
    const row rows[] = {{0, true}, {1, false}, {2, true}, {3, true}, {31, false}, {33, false}, {63, false}};
    // Clipped at the top right corner, and whole.
    struct place {
        int32_t x, y;
    };
    // At (56, -4) the right eight columns and the top four rows fall outside the clip, so skipped
    // source pixels must be counted correctly, flipped or not.
    const place places[] = {{56, -4}, {20, 30}};
    for (uint32_t code : {1u, 2u, 3u})
        for (const row &rw : rows)
            for (const place &at : places)
                for (int flips = 0; flips < 4; flips++) {
                    // Bit 0 of the counter flips horizontally and bit 1 vertically, so the four
                    // rounds cover each combination.
                    const bool fx = flips & 1, fy = flips & 2;
                    for (int i = 0; i < 64 * 64; i++) {
                        r.dest.pixels[i] = 0x777;
                        r.prio.pixels[i] = rw.prio_before;
                    }
                    ts.draw_masked(r.dest, clip, code, 3, fx, fy, at.x, at.y, r.prio, 2, 15);
                    const uint8_t *src = ts.tile_pixels(code);
                    for (int y = 0; y < 64; y++)
                        for (int x = 0; x < 64; x++) {
                            const int dx = x - at.x, dy = y - at.y;
                            const bool inside = dx >= 0 && dx < 16 && dy >= 0 && dy < 16;
                            // A flip mirrors within the tile: with fx, the leftmost target column
                            // shows source column 15.
                            const int tx = fx ? 15 - dx : dx, ty = fy ? 15 - dy : dy;
                            // Outside the tile the pen counts as 15, so such pixels are expected
                            // to stay as they were.
                            const uint8_t pen = inside ? src[ty * 16 + tx] : 15;
                            const bool visible = inside && pen != 15;
                            ASSERT_EQ(r.dest.at(x, y), visible && rw.written ? 3 * 16 + pen : 0x777)
                                << code << " prio " << int(rw.prio_before) << " flips " << flips << " at " << x << ","
                                << y;
                            // A visible pixel is marked 31 even when the mask kept its colour from
                            // being written. Since 31 blocks, whatever is drawn there later with a
                            // mask stays hidden as well.
                            ASSERT_EQ(r.prio.at(x, y), visible ? 31 : rw.prio_before);
                        }
                }
}

// A small tilemap over 16x16 tiles: by default the tile at memory index m is tile m of
// the set; `entries` can give each memory index another tile, colour, group and flips.
struct map_rig {
    struct entry {
        uint32_t tile, palette_base;
        uint8_t group, flags;
    };
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000);
    mv::tile_set *sets[1] = {};
    std::unique_ptr<mv::tile_set> set;
    std::unique_ptr<mv::tilemap_t> map;
    std::vector<entry> entries;
    // Counts the requests for tile data, which shows how many tiles were really rendered.
    int infos = 0;
    mv::pen_bitmap dest;
    mv::prio_bitmap prio;

    // varied: tiles of four kinds (random pens, all pen 15, one pen, two pens) in turn.
    explicit map_rig(uint32_t cols = 4, uint32_t rows = 4, bool varied = false) {
        // The fixed seed gives two rigs with the same arguments identical tiles; the tests that
        // compare one map with another depend on it.
        std::mt19937 rng(9);
        uint8_t pens[256];
        for (uint32_t t = 0; t < 64; t++) {
            for (int i = 0; i < 256; i++) pens[i] = uint8_t(rng() % 16);
            pens[0] = 14;
            // Pixel 0 is pen 14 and pixel 1 is at most 13, so each random tile has two different
            // pens other than 15.
            pens[1] = uint8_t(t % 14);
            // Kind is t % 4: 0 keeps the random pens, 1 is all pen 15, 2 a single pen from 0 to
            // 14, and 3 mixes pens 3 and 4.
            if (varied && t % 4 != 0)
                for (int i = 0; i < 256; i++)
                    pens[i] = t % 4 == 1 ? 15 : t % 4 == 2 ? uint8_t(t % 15) : uint8_t(3 + rng() % 2);
            krv::tiles::encode_tile(tile_shape::tile16, rom.data(), rom.size(), t, pens);
        }
        set = std::make_unique<mv::tile_set>(planar(16, 0, 64, 1024), rom.data(), uint32_t(rom.size()), 256, 0);
        sets[0] = set.get();
        for (uint32_t m = 0; m < cols * rows; m++) entries.push_back({m, 0x100, 0, 0});
        // The callback holds `this` and reads `entries` when the map renders a tile, so the rig
        // must stay where it is, and a changed entry goes unnoticed until its tile is marked
        // dirty.
        map = std::make_unique<mv::tilemap_t>(
            sets,
            [this](mv::tilemap_t &, mv::tile_data &td, uint32_t m) {
                infos++;
                const entry &e = entries[m];
                td.pixels = set->tile_pixels(e.tile);
                td.palette_base = e.palette_base;
                td.group = e.group;
                td.flags = e.flags;
                td.tile_set_index = 0;
            },
            nullptr, 16, 16, cols, rows);
        dest.allocate(int32_t(cols * 16), int32_t(rows * 16), int32_t(cols * 16));
        prio.allocate(int32_t(cols * 16), int32_t(rows * 16), int32_t(cols * 16));
    }
    ~map_rig() {
        dest.free_pixels();
        prio.free_pixels();
    }
    // Clip limits are inclusive, hence the - 1.
    mv::clip_rect all() const { return {0, dest.width - 1, 0, dest.height - 1}; }
    // Flag 0x80 leaves the layer out of the match, so pen 15 is drawn too; priority 0 with mask
    // 0xFF keeps the prio map as it is.
    void draw(uint32_t flags = 0x80) { map->draw(dest, prio, all(), all(), flags, 0, 0xFF); }
    // Reads the pen from the ROM with the encoder's reader, independently of the decoded tile set.
    uint8_t tile_pen(uint32_t tile, int x, int y) {
        return krv::tiles::tile_pixel(tile_shape::tile16, rom.data(), rom.size(), tile, x, y);
    }
};

TEST(mv_tilemap, flip_both_axes_puts_the_first_tile_bottom_right_mirrored) {
    map_rig r;
    r.map->flip_attributes = 3;
    // The flip takes effect through remap, which rebuilds the two index tables checked below. In
    // this 4x4 map memory tile 0 moves to logical place 15.
    r.map->remap();
    r.draw();
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(r.map->pixmap.at(63 - x, 63 - y), 0x100 + r.tile_pen(0, x, y)) << x << "," << y;
    EXPECT_EQ(r.map->memory_to_logical[0], 15u);
    EXPECT_EQ(r.map->logical_to_memory[15], 0u);
}

TEST(mv_tilemap, repeated_group_masks_leave_the_map_clean) {
    map_rig r;
    r.draw();
    EXPECT_EQ(r.map->all_dirty, 0);
    // A set bit takes its pen out of a layer, the first mask for layer 0x10 and the second for
    // 0x20. Here no pen is left in 0x10, and only pen 15 is missing from 0x20.
    r.map->set_group_masks(0, 0xFFFF, 0x8000);
    EXPECT_EQ(r.map->all_dirty, 1);
    r.draw();
    // The same masks again change no pen's layers, so the rendered tiles stay valid.
    r.map->set_group_masks(0, 0xFFFF, 0x8000);
    EXPECT_EQ(r.map->all_dirty, 0);
    r.map->set_group_masks(1, 0x0000, 0x0000); // another group's row changes
    EXPECT_EQ(r.map->all_dirty, 1);
    // Each group has a row of 256 bytes. With both masks zero, pen 5 of group 1 belongs to both
    // layers, 0x10 | 0x20 = 0x30.
    EXPECT_EQ(r.map->pen_layer[256 + 5], 0x30);
    EXPECT_EQ(r.map->pen_layer[256 + 40], 0x10); // pens past 31 keep their bytes
}

TEST(mv_tilemap, tiles_refresh_only_when_a_drawn_span_covers_them) {
    map_rig r(8, 8);
    mv::clip_rect half{0, 63, 0, 63}; // tiles 0..3 of rows 0..3
    r.map->draw(r.dest, r.prio, r.all(), half, 0x80, 0, 0xFF);
    // The clip covers 4 x 4 of the 64 tiles, and only those 16 are requested.
    EXPECT_EQ(r.infos, 16);
    r.map->mark_dirty(7 * 8 + 7); // not shown
    r.map->mark_dirty(0);         // shown
    r.map->mark_dirty(1000);      // no such tile
    r.map->draw(r.dest, r.prio, r.all(), half, 0x80, 0, 0xFF);
    // One more request, for tile 0. Tile 63 lies outside the clip and keeps its dirty mark, and
    // index 1000 is ignored.
    EXPECT_EQ(r.infos, 17);
    EXPECT_EQ(r.map->tile_flags[63], mv::tilemap_t::dirty_tile);
    r.draw();
    // The full draw fetches the 48 tiles not shown before. Tile 63 is one of them, so its extra
    // mark costs no second request.
    EXPECT_EQ(r.infos, 17 + 48);
}

TEST(mv_tilemap, row_and_column_scroll_paths) {
    struct row {
        int32_t scroll_rows, scroll_cols;
    };
    const row rows[] = {{1, 1}, {4, 1}, {64, 1}, {1, 4}, {1, 64}};
    for (const row &rw : rows) {
        map_rig r;
        r.map->scroll_rows = rw.scroll_rows;
        r.map->scroll_cols = rw.scroll_cols;
        for (int i = 0; i < 64; i++) {
            // Different steps for the two tables make a mixed-up index or axis visible.
            r.map->rowscroll[size_t(i)] = i * 5 + 3;
            r.map->colscroll[size_t(i)] = i * 3 + 1;
        }
        r.draw();
        const int rh = 64 / rw.scroll_rows, cw = 64 / rw.scroll_cols;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // Scroll rows are rows of the pixmap, scroll columns columns of it.
                int px = x, py = y;
                // With several scroll columns the horizontal shift comes first and the shifted x
                // picks the column. For four columns, x = 13 becomes 16, which is column 1 with a
                // vertical scroll of 4.
                if (rw.scroll_cols > 1) {
                    px = (x + r.map->rowscroll[0]) % 64;
                    py = (y + r.map->colscroll[size_t(px / cw)]) % 64;
                } else {
                    // With scroll rows the vertical shift comes first. For four rows, y = 15
                    // becomes 16, which is row 1 with a horizontal scroll of 8.
                    py = (y + r.map->colscroll[0]) % 64;
                    px = (x + r.map->rowscroll[size_t(rw.scroll_rows > 1 ? py / rh : 0)]) % 64;
                }
                ASSERT_EQ(r.dest.at(x, y), r.map->pixmap.at(px, py))
                    << rw.scroll_rows << "x" << rw.scroll_cols << " at " << x << "," << y;
            }
    }
    // Both at once draw nothing.
    map_rig r;
    r.map->scroll_rows = r.map->scroll_cols = 4;
    r.draw();
    // Flag 0x80 would normally write every pixel, and palette base 0x100 makes each of them
    // non-zero, so zeros prove that nothing was drawn.
    for (int i = 0; i < 64 * 64; i++) ASSERT_EQ(r.dest.pixels[i], 0);
}

TEST(mv_tilemap, layer_filter_and_prio_update) {
    map_rig r;
    r.map->set_group_masks(0, 0xFFFF & ~(1u << 3), 0x8000); // pen 3 high, pen 15 transparent
    for (int i = 0; i < 64 * 64; i++) r.prio.pixels[i] = 0x40;
    // Layer 0x10 holds only pen 3 here. Where it is drawn, prio becomes (0x40 & 0xFF) | 1 = 0x41;
    // other pixels keep both values.
    r.map->draw(r.dest, r.prio, r.all(), r.all(), 0x10, 1, 0xFF);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const bool high = (r.map->pixmap.at(x, y) & 0xFF) == 3;
            ASSERT_EQ(r.prio.at(x, y), high ? 0x41 : 0x40);
            ASSERT_EQ(r.dest.at(x, y), high ? 0x103 : 0);
        }
    r.map->draw(r.dest, r.prio, r.all(), r.all(), 0x20, 0, 0xFF);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const uint16_t pen = r.map->pixmap.at(x, y);
            // Pen 15 is in neither layer, so its pixels are left out. Pen 3 shows 0x103 from
            // either pass.
            if (pen != 0x10F) {
                ASSERT_EQ(r.dest.at(x, y), pen);
            }
        }
}

// After each change a map that kept its rendered tiles holds what a map rendering every
// tile anew holds: pens, flags and per-tile flags.
TEST(mv_tilemap, cached_tiles_match_a_fresh_render) {
    std::mt19937 rng(4);
    map_rig cached(8, 8, true);
    uint32_t high[3] = {0xFFFF, 0xFFFF, 0xFFFF}; // group masks as set_group_masks takes them
    // Picks one of the 64 tiles, one of four palette bases from 0x100 to 0x130, a group from 0 to
    // 2 and any of the four flip combinations.
    auto random_entry = [&] {
        return map_rig::entry{uint32_t(rng() % 64), uint32_t(0x100 + 16 * (rng() % 4)), uint8_t(rng() % 3),
                              uint8_t(rng() % 4)};
    };
    // The entry and the dirty mark belong together: without the mark the map would keep the old
    // tile and the comparison would fail.
    auto rewrite = [&](uint32_t m, const map_rig::entry &e) {
        cached.entries[m] = e;
        cached.map->mark_dirty(m);
    };
    // No marks are needed here, as nothing has been rendered yet.
    for (uint32_t m = 0; m < 64; m++) cached.entries[m] = random_entry();
    // The steps build on each other: each changes the state the one before left, so the entries
    // written after the flip meet a map that is still flipped.
    struct step {
        const char *what;
        uint32_t draw_flags;
        std::function<void()> change;
    };
    // clang-format off
    const step steps[] = {
        {"new entries", 0x20, [&] { for (int k = 0; k < 12; k++) rewrite(rng() % 64, random_entry()); }},
        {"same entries rewritten", 0x20, [&] { for (uint32_t m = 0; m < 64; m += 3) rewrite(m, cached.entries[m]); }},
        {"an entry changed and restored", 0x80, [&] {
             const uint32_t m = rng() % 64;
             const map_rig::entry old = cached.entries[m];
             rewrite(m, random_entry());
             // By the next draw the tile is marked dirty although its entry is back to the old
             // one, so a cached tile may be kept only if it really matches.
             rewrite(m, old);
         }},
        {"flips of entries", 0x20, [&] {
             for (uint32_t m = 0; m < 64; m += 5) {
                 map_rig::entry e = cached.entries[m];
                 // The value is 1, 2 or 3 and never 0, so each entry visited really changes its
                 // flips.
                 e.flags ^= uint8_t(1 + m % 3);
                 rewrite(m, e);
             }
         }},
        {"one group's high pens", 0x10, [&] {
             high[1] = 0xFFFF & ~(1u << 3 | 1u << 4);
             cached.map->set_group_masks(1, high[1], 0x8000);
         }},
        {"every group's high pens", 0x20, [&] {
             // The assignment inside the call records each mask in `high`, from which the fresh
             // map is set up later.
             for (uint32_t g = 0; g < 3; g++) cached.map->set_group_masks(g, high[g] = rng() & 0xFFFF, 0x8000);
         }},
        {"flip", 0x10, [&] {
             cached.map->flip_attributes ^= 3;
             cached.map->remap();
         }},
        {"new entries while flipped", 0x20, [&] { for (int k = 0; k < 12; k++) rewrite(rng() % 64, random_entry()); }},
        {"masks back", 0x20, [&] { for (uint32_t g = 0; g < 3; g++) cached.map->set_group_masks(g, high[g] = 0xFFFF, 0x8000); }},
    };
    // clang-format on
    for (const uint32_t g : {0u, 1u, 2u}) cached.map->set_group_masks(g, high[g], 0x8000);
    // Fills the cache before the first change; otherwise the first step would be an ordinary first
    // render.
    cached.draw(0x20);
    for (const step &st : steps) {
        st.change();
        cached.draw(st.draw_flags);
        map_rig fresh(8, 8, true);
        // The fresh map gets entries, masks and flip before its first draw, so it renders each
        // tile once from the final state.
        fresh.entries = cached.entries;
        for (const uint32_t g : {0u, 1u, 2u}) fresh.map->set_group_masks(g, high[g], 0x8000);
        fresh.map->flip_attributes = cached.map->flip_attributes;
        fresh.map->remap();
        fresh.draw(0x20);
        // The rendered maps are compared, not the targets, so the two draws may use different
        // layer flags.
        const auto &a = *cached.map, &b = *fresh.map;
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                ASSERT_EQ(a.pixmap.at(x, y), b.pixmap.at(x, y)) << st.what << " at " << x << "," << y;
                ASSERT_EQ(a.flagsmap.at(x, y), b.flagsmap.at(x, y)) << st.what << " at " << x << "," << y;
            }
        for (uint32_t l = 0; l < 64; l++) {
            ASSERT_EQ(a.tile_flags[l], b.tile_flags[l]) << st.what << " tile " << l;
            ASSERT_EQ(a.tile_first_flags[l], b.tile_first_flags[l]) << st.what << " tile " << l;
        }
    }
}

// A map wider than 64 tiles (1152 x 48): row 0 holds all four tile kinds, rows 1 and 2
// only opaque and clear ones (kinds 2, 3 and 1) with gaps of clear tiles short and long;
// pen 3 of group 0 is high priority.
void fill_wide_map(map_rig &r) {
    // Map rows 1 and 2 pick their kinds from these lists. The second holds seven clear tiles in a
    // row, a gap of 112 pixels.
    const uint32_t kinds[2][10] = {{2, 1, 3, 1, 1, 2, 3, 2, 1, 3}, {2, 3, 1, 1, 1, 1, 1, 1, 1, 2}};
    // Multiplying by 4 keeps the kind in the low two bits: m = 72 gives 4 * 8 + 3 = 35, a tile of
    // kind 3. In row 0 the odd factor 7 walks through all 64 tiles.
    for (uint32_t m = 0; m < 72 * 3; m++)
        r.entries[m].tile = m < 72 ? (m * 7) % 64 : 4 * (m % 16) + kinds[m / 72 - 1][m % 10];
    r.map->set_group_masks(0, 0xFFFF & ~(1u << 3), 0x8000);
    // The values run up to 1750 and so pass the width of 1152, which makes the scroll wrap around.
    for (int32_t i = 0; i < 48; i++) r.map->rowscroll[size_t(i)] = i * 37 + 11;
}

// Spans of the wide map, scrolled, clipped and cut into one-row scroll rows, against the
// rule itself: a pixel is drawn where its flags byte matches.
TEST(mv_tilemap, spans_draw_exactly_the_pixels_whose_flags_match) {
    map_rig r(72, 3, true);
    fill_wide_map(r);
    struct row {
        uint32_t flags;
        uint8_t priority, prio_mask;
        int32_t scroll_rows;
        mv::clip_rect clip;
    };
    const row rows[] = {
        {0x20, 0, 0xFF, 1, {0, 1151, 0, 47}},     {0x10, 1, 0xFF, 1, {5, 1100, 3, 40}},
        {0x20, 0, 0xFF, 48, {0, 1151, 0, 47}},    {0x10, 1, 0xFF, 48, {17, 1140, 0, 47}},
        {0x20, 0x05, 0xF0, 48, {0, 600, 10, 20}}, {0x80, 2, 0xFF, 3, {0, 1151, 0, 47}},
    };
    for (const row &rw : rows) {
        r.map->scroll_rows = rw.scroll_rows;
        for (int i = 0; i < r.dest.width * r.dest.height; i++) {
            r.dest.pixels[i] = 0x777;
            // A prio background with bits in both nibbles shows whether the mask and the priority
            // are applied separately.
            r.prio.pixels[i] = 0x4C;
        }
        r.map->draw(r.dest, r.prio, r.all(), rw.clip, rw.flags, rw.priority, rw.prio_mask);
        // Without a layer bit the draw falls back to layer 0x10.
        const uint32_t layer = (rw.flags & 0x70) ? rw.flags & 0x70 : 0x10;
        // For flags 0x20 this gives mask 0x2F and value 0x20: the layer bit must be set and the
        // low nibble zero. With 0x80 only the low nibble is compared.
        const uint8_t mask = uint8_t(rw.flags & 0x80 ? 0x0F : layer | 0x0F);
        const uint8_t value = uint8_t(rw.flags & 0x80 ? rw.flags & 0x0F : layer | (rw.flags & 0x0F));
        const int rh = 48 / rw.scroll_rows;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 1152; x++) {
                // With three scroll rows each is 16 pixels high: y = 20 uses entry 1, 1 * 37 + 11
                // = 48, so x = 0 shows map column 48.
                const int px = (x + r.map->rowscroll[size_t(y / rh)]) % 1152;
                const bool inside =
                    x >= rw.clip.min_x && x <= rw.clip.max_x && y >= rw.clip.min_y && y <= rw.clip.max_y;
                const bool drawn = inside && (r.map->flagsmap.at(px, y) & mask) == value;
                ASSERT_EQ(r.dest.at(x, y), drawn ? r.map->pixmap.at(px, y) : 0x777)
                    << std::hex << rw.flags << std::dec << " rows " << rw.scroll_rows << " at " << x << "," << y;
                // With mask 0xF0 and priority 0x05 a drawn pixel goes from 0x4C to 0x45.
                ASSERT_EQ(r.prio.at(x, y), drawn ? uint8_t((0x4C & rw.prio_mask) | rw.priority) : 0x4C);
            }
    }
}

// draw_pair gives what its two draws give one after the other, also when both passes
// change prio or share the target.
TEST(mv_tilemap, a_pair_of_passes_draws_like_two_draws) {
    struct row {
        uint32_t flags, flags2;
        uint8_t priority, prio_mask, priority2, prio_mask2;
        int32_t scroll_rows;
        bool same_target;
    };
    // In the third case both passes change prio, and pen 3 lies in both layers: 0x15 becomes 0x12
    // in the first pass and 0x03 in the second, so the order shows. The last case draws both
    // passes into one bitmap.
    const row rows[] = {
        {0x20, 0x10, 0, 0xFF, 1, 0xFF, 48, false},
        {0x20, 0x10, 0, 0xFF, 1, 0xFF, 1, false},
        {0x10, 0x20, 0x02, 0xF0, 0x01, 0x0F, 3, false},
        {0x20, 0x80, 0, 0xFF, 4, 0x0F, 48, true},
    };
    for (const row &rw : rows) {
        map_rig a(72, 3, true), b(72, 3, true); // a draws twice, b draws the pair
        mv::pen_bitmap second[2];
        for (int k = 0; k < 2; k++) {
            map_rig &m = k ? b : a;
            fill_wide_map(m);
            m.map->scroll_rows = rw.scroll_rows;
            // Varied old prio values make a lost or swapped mask visible, which a constant could
            // hide.
            for (int i = 0; i < m.dest.width * m.dest.height; i++) m.prio.pixels[i] = uint8_t(i * 7);
            second[k].allocate(m.dest.width, m.dest.height, m.dest.pitch);
        }
        // With a shared target the second name refers to the first bitmap, so the second pass has
        // to overwrite what the first one drew.
        mv::pen_bitmap &a2 = rw.same_target ? a.dest : second[0], &b2 = rw.same_target ? b.dest : second[1];
        const mv::clip_rect clip{9, 1130, 2, 45};
        a.map->draw(a.dest, a.prio, a.all(), clip, rw.flags, rw.priority, rw.prio_mask);
        a.map->draw(a2, a.prio, a.all(), clip, rw.flags2, rw.priority2, rw.prio_mask2);
        b.map->draw_pair(b.dest, b2, b.prio, b.all(), clip, rw.flags, rw.priority, rw.prio_mask, rw.flags2,
                         rw.priority2, rw.prio_mask2);
        for (int i = 0; i < a.dest.width * a.dest.height; i++) {
            ASSERT_EQ(a.dest.pixels[i], b.dest.pixels[i]) << i;
            ASSERT_EQ(a2.pixels[i], b2.pixels[i]) << i;
            ASSERT_EQ(a.prio.pixels[i], b.prio.pixels[i]) << i;
        }
        // Both bitmaps were allocated whether or not the case used them, so both are released.
        for (auto &bm : second) bm.free_pixels();
    }
}

TEST(mv_tilemap, an_empty_tile_info_function_throws) {
    std::vector<uint8_t> rom(0x1000);
    mv::tile_set ts(planar(16, 0, 64, 1024), rom.data(), uint32_t(rom.size()), 256, 0);
    mv::tile_set *sets[1] = {&ts};
    // Building a map without a callback is allowed; the exception is expected only when a tile is
    // requested, here directly and without a draw.
    mv::tilemap_t map(sets, mv::tile_info_fn{}, nullptr, 16, 16, 2, 2);
    EXPECT_THROW(map.update_tile(0, 0, 0), std::bad_function_call);
}

} // namespace
