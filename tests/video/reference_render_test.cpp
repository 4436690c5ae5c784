// A slow per-pixel model of the video chips' frame, worked out pixel by pixel from
// the chips' rules, compared with the cached renderer over random scenes and mutations.
#include <gtest/gtest.h>

#include <cstring>

#include "reference_video.h"
#include "video_rig.h"

namespace {

using krv_test::reference_video;
using krv_test::video_rig;

// Builds a random scene in a shared rig, draws it with both the chips' renderer and
// reference_video, and stops at the first frame whose pens or priorities differ. scene_random
// supplies values weighted towards ranges that show something; comparison owns the rig and the
// model and changes registers and RAM between frames. The model reads the rig's memory through
// pointers, so one write reaches both sides. Registers must be set before RAM is filled, because
// the fill finds its tables through them. A second test runs the model alone over the same seeds
// and counts what the scenes showed.
struct scene_random {
    std::mt19937 rng;
    explicit scene_random(uint32_t seed) : rng(seed) {}
    uint32_t operator()(uint32_t n) { return rng() % n; }
    bool chance(uint32_t percent) { return rng() % 100 < percent; }

    // Two draws in seven land in the 8x8 layer's code window, two in the 16x16 layer's and two in
    // the 32x32 layer's; the last can be anything, so unmapped codes turn up too. The third range
    // gets random top bits because the 32x32 layer masks its code with 0x3FFF: 0xC400 is read
    // there as 0x400.
    uint16_t tile_code() {
        switch (rng() % 7) {
        case 0:
        case 1: return uint16_t(0x4000 + rng() % 0x1000);
        case 2:
        case 3: return uint16_t(0x2800 + rng() % 0x1800);
        case 4:
        case 5: return uint16_t((rng() & 0xC000) | (0x400 + rng() % 0x400));
        default: return uint16_t(rng());
        }
    }
    // The parameter is the region's size in register units of 0x100 bytes, and the usual result is
    // a multiple of it. For 0x40 there are 12 steps, so the largest base is 0x2C0, or byte
    // 0x2C000, and its 0x4000-byte region ends exactly at the RAM's end. The random bits in 0xFC00
    // fall outside the address mask.
    uint16_t base_value(uint32_t region_words_of_0x100) {
        if (chance(8)) return uint16_t(rng()); // anywhere, including past the RAM
        const uint32_t steps = 0x300 / region_words_of_0x100;
        return uint16_t((rng() & 0xFC00) | ((rng() % steps) * region_words_of_0x100));
    }
    // Three in ten get up to 4x4 tiles and one in ten up to 16x3. The largest result is 0x337F, so
    // no value from here ends the list; random_sprites plants an end mark separately.
    uint16_t sprite_word3() {
        uint16_t w = uint16_t(rng() & 0x7F);
        const uint32_t k = rng() % 10;
        if (k < 3)
            w |= uint16_t((rng() % 4) << 8 | (rng() % 4) << 12);
        else if (k == 3)
            w |= uint16_t((rng() % 16) << 8 | (rng() % 3) << 12);
        return w;
    }
};

struct comparison {
    video_rig rig;
    reference_video ref;
    scene_random rnd;

    // The model borrows the rig's ROM, RAM and registers, so those buffers must keep their
    // addresses for as long as ref is used.
    comparison(const char *set, uint32_t seed) : rig(set, 0x80000, seed), rnd(seed * 7 + 3) {
        ref.rom = rig.rom.data();
        ref.rom_size = rig.rom.size();
        ref.cfg = krv::mzt1_video::find_config(set);
        ref.vram = rig.vram.data();
        ref.ra = rig.regs_a;
        ref.rb = rig.regs_b;
    }

    void random_sprites(uint32_t first, uint32_t count) {
        const uint32_t base = krv::mzt1_video::ram_base(rig.regs_a[0], 0x800) / 2;
        // RAM ends at word 0x18000; with a base past it the model reads zeros, and there is
        // nothing to write.
        if (base >= 0x18000) return;
        for (uint32_t e = first; e < first + count && e < 256; e++) {
            rig.poke(base + 4 * e, uint16_t(rnd.chance(80) ? 40 + rnd(420) : rnd(0x10000)));
            rig.poke(base + 4 * e + 1, uint16_t(rnd.chance(80) ? rnd(256) : rnd(0x10000)));
            rig.poke(base + 4 * e + 2, uint16_t(rnd.chance(90) ? rnd(0x9000) : rnd(0x10000)));
            rig.poke(base + 4 * e + 3, rnd.sprite_word3());
        }
        // Half the time one entry gets a word of 0xFF00 or more, which ends the list, so the
        // entries after it must not be drawn.
        if (rnd.chance(50)) rig.poke(base + 4 * rnd(256) + 3, uint16_t(0xFF00 | rnd(256)));
    }

    void random_registers() {
        rig.reg_a(0, rnd.base_value(8));
        for (int i = 1; i <= 3; i++) rig.reg_a(uint32_t(i), rnd.base_value(0x40));
        rig.reg_a(4, rnd.base_value(8));
        for (int i = 6; i <= 11; i++) rig.reg_a(uint32_t(i), uint16_t(rnd(0x10000)));
        rig.reg_a(16, uint16_t(rnd(0x10000)));
        // Bit 0 turns on row scroll for layer 1, 4 and 8 enable layers 1 and 2, and 0x8000 flips
        // the screen.
        rig.reg_a(17, uint16_t((rnd.chance(50) ? 1 : 0) | (rnd.chance(85) ? 4 : 0) | (rnd.chance(85) ? 8 : 0) |
                               (rnd.chance(30) ? 0x8000 : 0)));
        rig.reg_b_at(0x26, uint16_t(rnd(0x10000) | (rnd.chance(80) ? 0x3E : 0)));
        // A zero register marks no pen as high priority, so tiles that select it leave the
        // priority bitmap alone.
        for (uint32_t g = 0; g < 4; g++) rig.reg_b_at(0x28 + 2 * g, uint16_t(rnd.chance(40) ? 0 : rnd(0x10000)));
    }

    // Even words get tile codes and odd words attributes, matching the two-word tilemap entry. The
    // row-scroll table and then the sprites are written over this, so where those two overlap the
    // sprite data stays.
    void fill_ram() {
        for (uint32_t w = 0; w < 0x18000; w += 2) {
            rig.poke(w, rnd.tile_code());
            rig.poke(w + 1, uint16_t(rnd(0x10000)));
        }
        // Row-scroll tables: small shifts, mostly.
        const uint32_t table = krv::mzt1_video::ram_base(rig.regs_a[4], 0x800) / 2;
        if (table < 0x18000)
            for (uint32_t i = 0; i < 0x400; i++) rig.poke(table + i, uint16_t(rnd(64)));
        random_sprites(0, 256);
    }

    // Writes into what the tilemaps show now, so the cached tiles must follow.
    void mutate_shown_tiles(uint32_t count) {
        for (uint32_t n = 0; n < count; n++) {
            const int layer = int(rnd(3));
            const uint32_t w = rig.layer_word(layer, rnd(0x1000));
            if (w < 0x18000) rig.poke(w + rnd(2), rnd.chance(50) ? rnd.tile_code() : uint16_t(rnd(0x10000)));
        }
    }

    void mutate() {
        switch (rnd(9)) {
        case 0: random_registers(); break;
        case 1: rig.reg_a(17, uint16_t(rig.regs_a[17] ^ 0x8000)); break;
        case 2: rig.reg_a(17, uint16_t(rig.regs_a[17] ^ 1)); break;
        case 3: rig.reg_b_at(0x28 + 2 * rnd(4), uint16_t(rnd(0x10000))); break;
        case 4: rig.reg_b_at(0x26, uint16_t(rnd(0x10000))); break;
        case 5: {
            // Move a base away and back before the next latch, writing its old page meanwhile.
            const uint32_t i = 1 + rnd(3);
            const uint16_t old = rig.regs_a[i];
            // 0x40 in a base register is 0x4000 bytes, the size of one tilemap.
            rig.reg_a(i, uint16_t(old ^ 0x40));
            for (int k = 0; k < 40; k++) {
                const uint32_t w = krv::mzt1_video::ram_base(old, 0x4000) / 2 + rnd(0x2000);
                if (w < 0x18000) rig.poke(w, rnd.tile_code());
            }
            rig.reg_a(i, old);
            break;
        }
        case 6: rig.reg_a(1 + rnd(3), rnd.base_value(0x40)); break;
        case 7: {
            // Each scroll moves by -32 to 31 and wraps at 16 bits.
            for (int i = 6; i <= 11; i++) rig.reg_a(uint32_t(i), uint16_t(rig.regs_a[i] + rnd(64) - 32));
            rig.reg_a(16, uint16_t(rnd(0x400)));
            break;
        }
        default: random_sprites(rnd(256), rnd(64)); break;
        }
        mutate_shown_tiles(rnd(200));
    }

    // Both sides draw before they latch, so a frame shows the sprite list captured at the previous
    // vblank. Swapping the steps on one side alone would put its sprites a frame out.
    void vblank(int frame_no) {
        rig.vid->render_frame();
        ref.render();
        check(frame_no);
        rig.vid->latch_sprites();
        ref.latch();
    }

    krv_test::reference_coverage seen;
    void tally() { seen.add(ref); }

    void check(int frame_no) {
        tally();
        const std::string diff = ref.differences(*rig.vid);
        if (!diff.empty()) ADD_FAILURE() << "frame " << frame_no << ": " << diff;
    }
};

struct reference_case {
    const char *set;
    uint32_t seed;
};

const reference_case scene_cases[] = {
    {"krv", 11}, {"krv", 12}, {"krvts", 13}, {"krvqr", 14}, {"krvts", 15},
};

class reference_render : public ::testing::TestWithParam<reference_case> {};

TEST_P(reference_render, cached_frames_match_the_per_pixel_model) {
    comparison c(GetParam().set, GetParam().seed);
    c.random_registers();
    c.fill_ram();
    struct {
        krv::state_writer state;
        std::vector<uint16_t> vram;
        uint16_t regs_a[32], regs_b[32], sprites[0x400];
    } snap;
    for (int f = 0; f < 14; f++) {
        c.vblank(f);
        // ADD_FAILURE does not end the test, so this stops it at the first bad frame.
        if (HasFailure()) return;
        c.mutate();
        // Taken after mutate, so the snapshot holds changes that no frame has shown yet. The
        // model's rowscroll16 needs no copy, because render rebuilds the rows that get read.
        if (f == 4) {
            snap.state = krv::state_writer{};
            c.rig.vid->save_state(snap.state);
            snap.vram = c.rig.vram;
            std::memcpy(snap.regs_a, c.rig.regs_a, sizeof snap.regs_a);
            std::memcpy(snap.regs_b, c.rig.regs_b, sizeof snap.regs_b);
            std::memcpy(snap.sprites, c.ref.sprites, sizeof snap.sprites);
        }
        // Frame 10 must show the same scene as frame 5, although the renderer has seen other
        // contents since. RAM is copied in place so that the model's vram pointer stays valid.
        if (f == 9) {
            // As a board state load: memories restored behind the chips' back, then the video block.
            std::copy(snap.vram.begin(), snap.vram.end(), c.rig.vram.begin());
            std::memcpy(c.rig.regs_a, snap.regs_a, sizeof snap.regs_a);
            std::memcpy(c.rig.regs_b, snap.regs_b, sizeof snap.regs_b);
            std::memcpy(c.ref.sprites, snap.sprites, sizeof snap.sprites);
            krv::state_reader r(snap.state.data.data(), snap.state.data.size());
            ASSERT_TRUE(c.rig.vid->load_state(r));
        }
    }
}

// The random scenes above must reach every feature the comparison is meant to check.
TEST(reference_render_scenes, cover_every_feature) {
    uint64_t flipped = 0, rowscroll = 0, sprite = 0, high = 0, layer[3] = {};
    for (const reference_case &rc : scene_cases) {
        comparison c(rc.set, rc.seed);
        c.random_registers();
        c.fill_ram();
        // Draws random values in the same order as the comparison test, so the scenes match up to
        // the state load there. Tallying comes before mutate, while the registers still describe
        // the drawn frame.
        for (int f = 0; f < 14; f++) {
            c.ref.render();
            c.tally();
            c.ref.latch();
            c.mutate();
        }
        flipped += c.seen.flipped;
        rowscroll += c.seen.rowscroll;
        sprite += c.seen.sprite;
        high += c.seen.high;
        for (int i = 0; i < 3; i++) layer[i] += c.seen.layer[i];
    }
    // Of 70 frames, five cases of 14, at least six must be flipped and six row-scrolled; the other
    // totals count pixels.
    EXPECT_GT(flipped, 5u);
    EXPECT_GT(rowscroll, 5u);
    EXPECT_GT(sprite, 10000u);
    EXPECT_GT(high, 1000u);
    for (uint64_t n : layer) EXPECT_GT(n, 10000u);
}

// krvts appears twice in the table, so the seed keeps the test names unique, as in krvts_13 and
// krvts_15.
INSTANTIATE_TEST_SUITE_P(scenes, reference_render, ::testing::ValuesIn(scene_cases), [](const auto &param_info) {
    return std::string(param_info.param.set) + "_" + std::to_string(param_info.param.seed);
});

} // namespace
