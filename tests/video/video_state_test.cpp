// Bad and boundary input for the video chips: the video block of the board state
// (short, out-of-range, flipped, restored memories), regions named past the end of
// the graphics RAM, and the released record.
#include <gtest/gtest.h>

#include <cstring>

#include "video_rig.h"

namespace {

using krv_test::video_rig;

// Feeds saved, cut and altered state blocks to the video record and checks that each load either
// succeeds or leaves the record as it was. The state tests build a block with saved(), often patch
// bytes at fixed offsets, and pass it through a state_reader to load_state(). A refused load is
// judged by saving the record again and comparing the bytes. The bounds tests aim registers or
// indices past the graphics RAM and expect zeros or ignored calls. The lifecycle tests release,
// clear and restart the record, or start it without tile data.
krv::state_writer saved(const krv::mzt1_video &v) {
    krv::state_writer w;
    v.save_state(w);
    return w;
}

// A started rig with a non-trivial palette, sprite copy and flip.
struct state_rig : video_rig {
    // The two fills have to come before the register writes and the latch. A write to register 5
    // updates the pens at once, with no frame in between, from what the RAM holds at that moment,
    // and latch_sprites() likewise needs its sprite words in place.
    state_rig() : video_rig("krvts", 0x20000, 3) {
        for (uint32_t i = 0; i < 0x400; i++) poke(0x10000 + i, uint16_t(i * 37));
        for (uint32_t i = 0; i < 6 * 512; i++) poke(0x1000 + i, uint16_t(i * 11));
        reg_b_at(0x30, 0x3F);
        reg_a(5, 0x9020);
        vid->latch_sprites();
    }
};

TEST(video_state, block_layout_is_fixed) {
    state_rig r;
    r.vid->reserved[1] = 0x01020304;
    r.vid->reserved_wide = 0x1122334455667788ull;
    r.reg_a(17, 0x8000);
    r.vid->render_frame();
    const krv::state_writer w = saved(*r.vid);
    // The sizes add up without padding: 16 bytes up to and including last_sprite, 0x800 of sprite
    // copy (16 to 2064), 0x3000 of palette (2064 to 14352), 4 of flip and 8 of reserved_wide.
    // Moving or resizing a field breaks blocks already saved, and also the offsets that other
    // tests here patch.
    ASSERT_EQ(w.size(), 14364u);
    auto i32_at = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, w.data.data() + at, 4);
        return v;
    };
    EXPECT_EQ(i32_at(4), 0x01020304);
    EXPECT_EQ(i32_at(12), r.vid->last_sprite);
    EXPECT_EQ(std::memcmp(w.data.data() + 16, r.vid->sprite_copy, 0x800), 0);
    EXPECT_EQ(std::memcmp(w.data.data() + 16 + 0x800, r.vid->palette, 0x3000), 0);
    EXPECT_EQ(i32_at(14352), 255);
    uint64_t wide;
    std::memcpy(&wide, w.data.data() + 14356, 8);
    EXPECT_EQ(wide, 0x1122334455667788ull);
}

TEST(video_state, round_trip_restores_flip_palette_and_sprites) {
    struct row {
        int32_t stored_flip, flip;
        uint32_t attributes;
    };
    // The nonzero flips 7 and -1 come back as 255. The load must also pass the flip on to the
    // tilemaps, which keep their own flip_attributes: 3 when flipped, 0 when not.
    const row rows[] = {{255, 255, 3}, {7, 255, 3}, {-1, 255, 3}, {0, 0, 0}};
    for (const row &rw : rows) {
        state_rig a;
        krv::state_writer w = saved(*a.vid);
        std::memcpy(w.data.data() + 14352, &rw.stored_flip, 4);
        video_rig b("krvts", 0x20000, 3);
        krv::state_reader rd(w.data.data(), w.data.size());
        ASSERT_TRUE(b.vid->load_state(rd));
        EXPECT_FALSE(rd.error);
        EXPECT_EQ(b.vid->flip, rw.flip);
        for (const auto *tm : b.vid->tilemaps) EXPECT_EQ(tm->flip_attributes, rw.attributes);
        EXPECT_EQ(std::memcmp(b.vid->palette, a.vid->palette, sizeof a.vid->palette), 0);
        EXPECT_EQ(std::memcmp(b.vid->sprite_copy, a.vid->sprite_copy, 0x800), 0);
    }
}

// What a failed load must leave alone.
struct snapshot {
    std::vector<uint8_t> bytes;
    // Equality covers just what save_state() writes, so state kept elsewhere, such as the
    // tilemaps' flip_attributes, needs its own check.
    explicit snapshot(const krv::mzt1_video &v) : bytes(saved(v).data) {}
    bool operator==(const snapshot &o) const { return bytes == o.bytes; }
};

TEST(video_state, short_blocks_fail_and_change_nothing) {
    state_rig source;
    source.reg_a(17, 0x8000);
    source.vid->render_frame();
    const krv::state_writer w = saved(*source.vid);
    // The lengths stop at or inside fields: 12 just before last_sprite, 2063 one byte short of the
    // sprite copy's end, 14351 one short of the palette's end, 14355 inside flip, and 14363 one
    // short of the whole block. To pass them, load_state() must know the block is complete before
    // it changes the record.
    for (size_t length : {size_t(0), size_t(4), size_t(12), size_t(16), size_t(2063), size_t(2064), size_t(14351),
                          size_t(14355), size_t(14363)}) {
        video_rig target("krvts", 0x20000, 3);
        // Gives the target pens of its own, so a palette taken from the block before the failure
        // shows up in the comparison.
        for (uint32_t i = 0; i < 3072; i++) target.vid->palette[i] = i;
        const snapshot before(*target.vid);
        krv::state_reader rd(w.data.data(), length);
        EXPECT_FALSE(target.vid->load_state(rd)) << length;
        EXPECT_TRUE(rd.error) << length;
        EXPECT_TRUE(snapshot(*target.vid) == before) << length;
        // The source was saved flipped, so a load that applied the flip and then failed would
        // leave 3 here.
        for (const auto *tm : target.vid->tilemaps) EXPECT_EQ(tm->flip_attributes, 0u);
    }
}

TEST(video_state, last_sprite_must_name_an_entry) {
    struct row {
        int32_t value;
        bool ok;
    };
    // last_sprite counts words, four to an entry, in a copy of 0x400 words. Accepted values are
    // multiples of 4 from 0 to 0x3FC (entry 255), and -4, one step before entry 0. 1 and 0x3FD
    // point inside an entry, 0x400 is just past the end, and -8 is too low.
    const row rows[] = {{-4, true}, {0, true},      {0x3FC, true},  {4, true},           {-8, false},       {-1, false},
                        {1, false}, {0x3FD, false}, {0x400, false}, {0x7FFFFFFF, false}, {INT32_MIN, false}};
    state_rig source;
    for (const row &rw : rows) {
        krv::state_writer w = saved(*source.vid);
        std::memcpy(w.data.data() + 12, &rw.value, 4);
        video_rig target("krvts", 0x20000, 3);
        const snapshot before(*target.vid);
        krv::state_reader rd(w.data.data(), w.data.size());
        EXPECT_EQ(target.vid->load_state(rd), rw.ok) << rw.value;
        EXPECT_EQ(rd.error, !rw.ok) << rw.value;
        if (rw.ok) {
            EXPECT_EQ(target.vid->last_sprite, rw.value);
            target.vid->render_frame(); // draws with the loaded list
        } else {
            EXPECT_TRUE(snapshot(*target.vid) == before) << rw.value;
        }
    }
}

TEST(video_state, load_redraws_from_memories_restored_behind_the_chips) {
    video_rig r("krv", 0x80000, 21);
    r.reg_b_at(0x26, uint16_t(3 << 6 | 2 << 8 | 1 << 10 | 0 << 12 | 0x38));
    r.reg_a(17, 0x0C);
    for (uint32_t m = 0; m < 0x1000; m++) {
        r.poke(2 * m, uint16_t(0x4000 + m));
        r.poke(0x2000 + 2 * m, uint16_t(0x2800 + m));
        r.poke(0x4000 + 2 * m, uint16_t(0x400 + (m & 0x3FF)));
    }
    r.show();
    const std::vector<uint16_t> frame(r.vid->frame.pixels, r.vid->frame.pixels + 512 * 262);
    const krv::state_writer w = saved(*r.vid);
    const std::vector<uint16_t> ram = r.vram;
    for (uint32_t m = 0; m < 0x1000; m++) {
        r.poke(2 * m, uint16_t(0x4800 - m));
        r.poke(0x2000 + 2 * m + 1, 0x60);
    }
    r.show();
    // If the two frames were equal here, the final comparison would hold even when load_state()
    // redrew nothing.
    ASSERT_NE(std::vector<uint16_t>(r.vid->frame.pixels, r.vid->frame.pixels + 512 * 262), frame);
    // The block is far too small to hold the graphics RAM, so that is put back separately. Copying
    // straight into the vector makes no write call that the chips could notice, which leaves
    // load_state() to make the layers redraw.
    std::copy(ram.begin(), ram.end(), r.vram.begin());
    krv::state_reader rd(w.data.data(), w.data.size());
    ASSERT_TRUE(r.vid->load_state(rd));
    r.vid->render_frame();
    EXPECT_EQ(std::vector<uint16_t>(r.vid->frame.pixels, r.vid->frame.pixels + 512 * 262), frame);
}

TEST(video_bounds, regions_past_the_graphics_ram_read_as_zero) {
    struct row {
        uint32_t reg;
        uint16_t value;
    };
    const row rows[] = {{1, 0x9300}, {2, 0x9340}, {3, 0x93C0}, {1, 0xFFFF}, {3, 0x93FF},
                        {0, 0x9300}, {0, 0x93F8}, {4, 0x93F8}, {4, 0x9300}};
    for (const row &rw : rows) {
        video_rig r("krv", 0x20000, 4);
        // Entries that every layer maps, in turn.
        const uint16_t codes[3] = {0x4000, 0x2800, 0x0400};
        for (uint32_t e = 0; e < 0xC000; e++) {
            r.poke(2 * e, uint16_t(codes[e % 3] + e % 0x400));
            r.poke(2 * e + 1, 0x001F);
        }
        r.reg_b_at(0x26, uint16_t(3 << 6 | 2 << 8 | 1 << 10 | 0 << 12 | 0x38));
        r.reg_a(17, 0x0D);
        r.reg_a(8, 5);
        auto layer_pens = [&](uint32_t layer) {
            int n = 0;
            // Each layer's pens fill a block of 0x200, so the division yields the layer number:
            // 0x200 to 0x3FF count for layer 1. The backdrop pen 0xBFF gives 5 and counts for none
            // of layers 1 to 3.
            for (int y = 16; y <= 239; y++)
                for (int x = 64; x <= 447; x++) n += r.pixel(x, y) / 0x200 == int(layer);
            return n;
        };
        if (rw.reg >= 1 && rw.reg <= 3) {
            // Only this layer, so nothing covers it.
            r.reg_b_at(0x26, uint16_t((rw.reg << 6 | rw.reg << 8 | rw.reg << 10 | rw.reg << 12) | 0x38));
            r.show();
            // Shows that the layer was visible at its old base, so the zero count further down
            // must come from the new register value.
            EXPECT_GT(layer_pens(rw.reg), 1000);
            r.reg_a(rw.reg, rw.value);
            r.show();
            EXPECT_EQ(layer_pens(rw.reg), 0) << std::hex << rw.value; // every entry reads as code 0
        }
        if (rw.reg == 0) {
            r.reg_a(0, rw.value);
            r.show();
            for (uint32_t i = 0; i < 0x400; i++) ASSERT_EQ(r.vid->sprite_copy[i], 0);
            // A list of zeros runs to its full length: 256 entries of four words put the last one
            // at 255 * 4 = 0x3FC.
            EXPECT_EQ(r.vid->last_sprite, 0x3FC);
        }
        if (rw.reg == 4) {
            r.reg_a(4, rw.value);
            r.show();
            // The 5 is what register 8 was given above; row offsets past the end read as zero and
            // add nothing to it.
            for (uint32_t k = 0; k < 256; k++) ASSERT_EQ(r.vid->tilemaps[1]->rowscroll[k], 5);
        }
    }
}

TEST(video_bounds, palette_source_near_the_end_reads_zero_past_it) {
    video_rig r("krv", 0x1000);
    for (uint32_t w = 0; w < 0x18000; w++) r.poke(w, 0xFFFF);
    r.reg_b_at(0x30, 0x3F);
    for (uint16_t source : {uint16_t(0x92FC), uint16_t(0x93FC), uint16_t(0xFFFF)}) {
        r.reg_a(5, source);
        const uint32_t first = krv::mzt1_video::ram_base(source, 0x400);
        for (uint32_t j = 0; j < 6; j++)
            for (uint32_t k : {0u, 511u}) {
                // Offsets are in bytes, two per palette word, and the RAM ends at 0x30000. With a
                // base of 0x2FC00, for example, only page 0 fits: its word 511 lies at 0x2FFFE and
                // page 1 would start at 0x30000.
                const bool inside = first + (j * 512 + k) * 2 < 0x30000;
                EXPECT_EQ(r.vid->palette[j * 512 + k], inside ? 0xFFFFFFFFu : 0xFF000000u)
                    << std::hex << source << " page " << j;
            }
    }
}

TEST(video_bounds, out_of_range_indices_are_ignored) {
    video_rig r("krv", 0x1000);
    // 0x18000 is the first word index past the RAM and 32 the first past the register array.
    // 0xFFFFFFFF would look like -1 to a signed range check.
    r.vid->write_vram(0x18000, 0x1234, 0xFFFF);
    r.vid->write_vram(0xFFFFFFFF, 0x1234, 0xFFFF);
    r.vid->write_regs_a(32, 0x1234, 0xFFFF);
    r.vid->write_regs_b(0xFFFFFFFF, 0x1234, 0xFFFF);
    EXPECT_EQ(r.vid->read_regs_b(-1, 0), 0xFFFF);
    EXPECT_EQ(r.vid->read_regs_b(1000, 0), 0xFFFF);
    EXPECT_EQ(r.vid->map_tile_code(1, -5), -1);
    EXPECT_EQ(r.vid->map_tile_code(1, 0x7FFFFFFF), -1);
}

TEST(video_lifecycle, release_clears_every_pointer_and_start_rebuilds) {
    video_rig r("krvqr", 0x4000);
    krv::mzt1_video &v = *r.vid;
    v.release();
    for (auto *p : v.tile_sets) EXPECT_EQ(p, nullptr);
    for (auto *p : v.tilemaps) EXPECT_EQ(p, nullptr);
    for (auto *p : v.layer_base) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(v.sprite_copy, nullptr);
    EXPECT_EQ(v.sprite_base, nullptr);
    EXPECT_EQ(v.rowscroll_base, nullptr);
    EXPECT_EQ(v.vram, nullptr);
    EXPECT_EQ(v.regs_a, nullptr);
    EXPECT_EQ(v.regs_b, nullptr);
    EXPECT_EQ(v.frame.pixels, nullptr);
    EXPECT_EQ(v.scratch.pixels, nullptr);
    EXPECT_EQ(v.prio.pixels, nullptr);
    // A released record takes calls without touching memory it no longer has.
    v.release();
    v.render_frame();
    v.latch_sprites();
    v.write_vram(5, 1, 0xFFFF);
    v.write_regs_a(5, 1, 0xFFFF);
    v.write_regs_b(5, 1, 0xFFFF);
    // The block keeps its full size even with sprite_copy null. Loading that same complete block
    // is still refused, because the released record has no sprite copy or tilemaps to fill.
    const krv::state_writer w = saved(v);
    EXPECT_EQ(w.size(), 14364u);
    krv::state_reader rd(w.data.data(), w.data.size());
    EXPECT_FALSE(v.load_state(rd));
    v.clear();
    EXPECT_EQ(v.config, nullptr);
    EXPECT_EQ(v.read_regs_b(0x32 / 2, 0), 0xFFFF);
    r.start("krvqr");
    r.show();
    EXPECT_EQ(r.pixel(64, 16), krv::mzt1_video::backdrop_pen);
}

TEST(video_lifecycle, a_rom_without_tiles_draws_nothing) {
    // The record works through pointers to these arrays, and declaring them before v keeps them
    // alive until v is destroyed.
    std::vector<uint16_t> vram(0x18000);
    uint16_t a[32] = {}, b[32] = {};
    krv::mzt1_video v;
    v.start(krv::mzt1_video::find_config("krv"), nullptr, 0, vram.data(), a, b);
    for (uint32_t w = 0; w < 0x18000; w++) {
        vram[w] = uint16_t(w % 2 ? 0 : 0x4000);
        v.write_vram(w, vram[w], 0xFFFF);
    }
    v.write_regs_b(0x26 / 2, 0x1E38, 0xFFFF);
    v.write_regs_a(17, 0x0C, 0xFFFF);
    v.latch_sprites();
    v.render_frame();
    EXPECT_EQ(v.frame.at(100, 100), 0xBFF);
    EXPECT_EQ(v.tile_sets[2]->total, 0u);
}

} // namespace

namespace {

TEST(video_state, mutated_blocks_load_or_fail_and_the_next_frame_draws) {
    state_rig r;
    r.reg_b_at(0x26, uint16_t(3 << 6 | 2 << 8 | 0 << 10 | 1 << 12 | 0x0E));
    r.reg_a(17, 0x0D);
    const krv::state_writer good = saved(*r.vid);
    std::mt19937 rng(77);
    int loaded = 0;
    for (int n = 0; n < 200; n++) {
        std::vector<uint8_t> bytes = good.data;
        // About half the picks land in bytes 0 to 15, a quarter in the last 12 bytes and the rest
        // anywhere. The fixed seed makes a failing round repeatable.
        for (int k = 0; k < 4; k++) {
            // Mostly the fields that steer something: last_sprite, flip, the sprite copy.
            const size_t at = rng() % 2 ? rng() % 16 : (rng() % 2 ? 14352 + rng() % 12 : rng() % bytes.size());
            bytes[at] = uint8_t(rng());
        }
        // The remainder is always below the full size, so a block cut here must fail to load.
        if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
        const snapshot before(*r.vid);
        krv::state_reader rd(bytes.data(), bytes.size());
        if (r.vid->load_state(rd)) {
            loaded++;
            EXPECT_TRUE(r.vid->last_sprite == -4 || (r.vid->last_sprite >= 0 && r.vid->last_sprite <= 0x3FC));
            EXPECT_TRUE(r.vid->flip == 0 || r.vid->flip == 255);
        } else {
            EXPECT_TRUE(snapshot(*r.vid) == before);
        }
        // Drawing follows refused loads too, and r is never rebuilt, so each round starts from
        // whatever the previous one left.
        r.vid->render_frame();
        r.vid->latch_sprites();
    }
    // The two limits make sure that both branches above ran: more than ten loads accepted and at
    // least one refused.
    EXPECT_GT(loaded, 10);
    EXPECT_LT(loaded, 200);
}

} // namespace
