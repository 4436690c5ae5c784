// A slow per-pixel model of the video chips' frame, worked out pixel by pixel from
// the chips' rules, compared with the cached renderer over random scenes and mutations.
#include <gtest/gtest.h>

#include <cstring>

#include "video_rig.h"

namespace {

using krv_test::video_rig;

struct reference_video {
    const uint8_t *rom = nullptr;
    size_t rom_size = 0;
    const krv::mzt1_config *cfg = nullptr;
    std::vector<uint16_t> frame = std::vector<uint16_t>(512 * 262, 0);
    std::vector<uint8_t> prio = std::vector<uint8_t>(512 * 262, 0);
    uint16_t sprites[0x400] = {};
    int32_t rowscroll16[1024] = {};

    const uint16_t *vram = nullptr, *ra = nullptr, *rb = nullptr;

    uint16_t word(uint32_t byte_offset) const {
        return byte_offset < 0x30000 ? vram[byte_offset / 2] : 0;
    }
    static uint32_t base(uint16_t v, uint32_t size) { return (uint32_t(v) * 256) & 0x3FF00 & ~(size - 1); }

    // The mapping as its consequences state it: one window per kind.
    static int32_t mapped(int kind, uint32_t code) {
        switch (kind) {
        case 1: return code <= 0x8FFF ? int32_t(code) : -1;
        case 2: return code >= 0x4000 && code <= 0x4FFF ? int32_t(code + 0x10000) : -1;
        case 4: return code >= 0x2800 && code <= 0x3FFF ? int32_t(code + 0x8000) : -1;
        case 8: return code >= 0x400 && code <= 0x7FF ? int32_t(code + 0x2000) : -1;
        }
        return -1;
    }
    uint8_t pen(krv::tiles::tile_kind shape, uint32_t code, int x, int y) const {
        const uint32_t total = uint32_t(rom_size / (krv::tiles::shape_of(shape).tile_bits / 8));
        return krv::tiles::tile_pixel(shape, rom, rom_size, code % total, x, y);
    }
    static uint32_t scan(int layer, uint32_t col, uint32_t row) {
        switch (layer) {
        case 0: return (col << 5) | (row & 0x1F) | ((row & 0x20) << 6);
        case 1: return (col << 4) | (row & 0x0F) | ((row & 0x30) << 6);
        default: return (col << 3) | (row & 0x07) | ((row & 0x38) << 6);
        }
    }

    struct layer_pixel {
        bool opaque, high;
        uint16_t pen;
    };
    // Layer 0, 1, 2 = 8x8, 16x16, 32x32 at frame pixel (x, y).
    layer_pixel layer_at(int layer, int x, int y) const {
        const int ts = 8 << layer, size = 64 * ts;
        const bool flipped = ra[17] & 0x8000;
        const int32_t xs_base = ra[6 + 2 * layer], ys = ra[7 + 2 * layer];
        auto wrap = [size](int64_t v) { return int32_t(((v % size) + size) % size); };
        const int32_t uy = flipped ? wrap(255 - y + ys) : wrap(y + ys);
        const int32_t xs = (layer == 1 && (ra[17] & 1)) ? rowscroll16[uy] : xs_base;
        const int32_t ux = flipped ? wrap(511 - x + int64_t(xs)) : wrap(x + int64_t(xs));
        const uint32_t m = scan(layer, uint32_t(ux / ts), uint32_t(uy / ts));
        const uint32_t at = base(ra[1 + layer], 0x4000) + 4 * m;
        uint16_t code = word(at);
        const uint16_t attr = word(at + 2);
        if (layer == 2) code &= 0x3FFF;
        static const int kinds[3] = {2, 4, 8};
        const int32_t tile = mapped(kinds[layer], code);
        int px = ux % ts, py = uy % ts;
        if (attr & 0x20) px = ts - 1 - px;
        if (attr & 0x40) py = ts - 1 - py;
        krv::tiles::tile_kind shape = layer == 0 ? ((ux / ts) & 1 ? krv::tiles::tile_kind::half8_right
                                                            : krv::tiles::tile_kind::half8_left)
                                           : layer == 1 ? krv::tiles::tile_kind::tile16
                                                        : krv::tiles::tile_kind::tile32;
        const uint8_t p = tile < 0 ? 15 : pen(shape, uint32_t(tile), px, py);
        const uint16_t prio_reg = rb[(0x28 + 2 * ((attr >> 7) & 3)) / 2];
        return {p != 15, ((prio_reg >> p) & 1) != 0,
                uint16_t(((attr & 0x1F) + 0x20 * (layer + 1)) * 16 + p)};
    }

    bool enabled(int layer) const {
        const uint16_t lc = rb[cfg->layer_control_offset / 2];
        const bool on = (lc & cfg->layer_enable_masks[layer]) != 0;
        if (layer == 0) return on;
        return on && (ra[17] & (layer == 1 ? 4 : 8));
    }

    void sprite_tile(uint32_t code, uint32_t colour, bool fx, bool fy, int x, int y) {
        if (ra[17] & 0x8000) {
            x = 496 - x;
            y = 240 - y;
            fx = !fx;
            fy = !fy;
        }
        for (int dy = 0; dy < 16; dy++)
            for (int dx = 0; dx < 16; dx++) {
                const int fxp = x + dx, fyp = y + dy;
                if (fxp < 64 || fxp > 447 || fyp < 16 || fyp > 239) continue;
                const uint8_t p = pen(krv::tiles::tile_kind::tile16, code, fx ? 15 - dx : dx, fy ? 15 - dy : dy);
                if (p == 15) continue;
                uint8_t &pr = prio[size_t(fyp) * 512 + size_t(fxp)];
                if (pr == 0) frame[size_t(fyp) * 512 + size_t(fxp)] = uint16_t(colour * 16 + p);
                pr = 31;
            }
    }

    void sprite_pass() {
        for (int e = 0; e < 256; e++) {
            const uint16_t *w = sprites + 4 * e;
            if (w[3] >= 0xFF00) break;
            const int32_t code = mapped(1, w[2]);
            if (code < 0) continue;
            const bool fx = w[3] & 0x20, fy = w[3] & 0x40;
            const int nx = w[3] < 0x100 ? 1 : ((w[3] >> 8) & 0xF) + 1;
            const int ny = w[3] < 0x100 ? 1 : (w[3] >> 12) + 1;
            for (int r = 0; r < ny; r++)
                for (int k = 0; k < nx; k++) {
                    const int kp = fx ? nx - 1 - k : k, rp = fy ? ny - 1 - r : r;
                    const uint32_t tile = uint32_t(((code + k) & 0xF) | (code & ~0xF)) + 16 * uint32_t(r);
                    sprite_tile(tile, w[3] & 0x1F, fx, fy, (w[0] + 16 * kp) & 0x1FF,
                                (w[1] + 16 * rp) & 0x1FF);
                }
        }
    }

    void render() {
        if (ra[17] & 1) {
            const uint32_t table = base(ra[4], 0x800);
            for (uint32_t k = 0; k < 256; k++)
                rowscroll16[(ra[9] + k) & 0x3FF] = word(table + 2 * ((k + ra[16]) & 0x3FF)) + ra[8];
        } else {
            rowscroll16[0] = ra[8];
        }
        for (int y = 16; y <= 239; y++)
            for (int x = 64; x <= 447; x++) {
                frame[size_t(y) * 512 + size_t(x)] = 0xBFF;
                prio[size_t(y) * 512 + size_t(x)] = 0;
            }
        const uint16_t lc = rb[cfg->layer_control_offset / 2];
        for (int i = 0; i < 4; i++) {
            const int l = (lc >> (6 + 2 * i)) & 3;
            if (l == 0) {
                sprite_pass();
                continue;
            }
            if (!enabled(l - 1)) continue;
            const bool high_pass = i < 3 && ((lc >> (8 + 2 * i)) & 3) == 0;
            for (int y = 16; y <= 239; y++)
                for (int x = 64; x <= 447; x++) {
                    const layer_pixel p = layer_at(l - 1, x, y);
                    if (p.opaque) frame[size_t(y) * 512 + size_t(x)] = p.pen;
                    if (high_pass && p.high) prio[size_t(y) * 512 + size_t(x)] |= 1;
                }
        }
    }

    void latch() {
        const uint32_t at = base(ra[0], 0x800);
        for (uint32_t i = 0; i < 0x400; i++) sprites[i] = word(at + 2 * i);
    }
};

struct scene_random {
    std::mt19937 rng;
    explicit scene_random(uint32_t seed) : rng(seed) {}
    uint32_t operator()(uint32_t n) { return rng() % n; }
    bool chance(uint32_t percent) { return rng() % 100 < percent; }

    uint16_t tile_code() {
        switch (rng() % 7) {
        case 0: case 1: return uint16_t(0x4000 + rng() % 0x1000);
        case 2: case 3: return uint16_t(0x2800 + rng() % 0x1800);
        case 4: case 5: return uint16_t((rng() & 0xC000) | (0x400 + rng() % 0x400));
        default: return uint16_t(rng());
        }
    }
    uint16_t base_value(uint32_t region_words_of_0x100) {
        if (chance(8)) return uint16_t(rng()); // anywhere, including past the RAM
        const uint32_t steps = 0x300 / region_words_of_0x100;
        return uint16_t((rng() & 0xFC00) | ((rng() % steps) * region_words_of_0x100));
    }
    uint16_t sprite_word3() {
        uint16_t w = uint16_t(rng() & 0x7F);
        const uint32_t k = rng() % 10;
        if (k < 3) w |= uint16_t((rng() % 4) << 8 | (rng() % 4) << 12);
        else if (k == 3) w |= uint16_t((rng() % 16) << 8 | (rng() % 3) << 12);
        return w;
    }
};

struct comparison {
    video_rig rig;
    reference_video ref;
    scene_random rnd;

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
        if (base >= 0x18000) return;
        for (uint32_t e = first; e < first + count && e < 256; e++) {
            rig.poke(base + 4 * e, uint16_t(rnd.chance(80) ? 40 + rnd(420) : rnd(0x10000)));
            rig.poke(base + 4 * e + 1, uint16_t(rnd.chance(80) ? rnd(256) : rnd(0x10000)));
            rig.poke(base + 4 * e + 2, uint16_t(rnd.chance(90) ? rnd(0x9000) : rnd(0x10000)));
            rig.poke(base + 4 * e + 3, rnd.sprite_word3());
        }
        if (rnd.chance(50)) rig.poke(base + 4 * rnd(256) + 3, uint16_t(0xFF00 | rnd(256)));
    }

    void random_registers() {
        rig.reg_a(0, rnd.base_value(8));
        for (int i = 1; i <= 3; i++) rig.reg_a(uint32_t(i), rnd.base_value(0x40));
        rig.reg_a(4, rnd.base_value(8));
        for (int i = 6; i <= 11; i++) rig.reg_a(uint32_t(i), uint16_t(rnd(0x10000)));
        rig.reg_a(16, uint16_t(rnd(0x10000)));
        rig.reg_a(17, uint16_t((rnd.chance(50) ? 1 : 0) | (rnd.chance(85) ? 4 : 0) |
                               (rnd.chance(85) ? 8 : 0) | (rnd.chance(30) ? 0x8000 : 0)));
        rig.reg_b_at(0x26, uint16_t(rnd(0x10000) | (rnd.chance(80) ? 0x3E : 0)));
        for (uint32_t g = 0; g < 4; g++)
            rig.reg_b_at(0x28 + 2 * g, uint16_t(rnd.chance(40) ? 0 : rnd(0x10000)));
    }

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
            for (int i = 6; i <= 11; i++) rig.reg_a(uint32_t(i), uint16_t(rig.regs_a[i] + rnd(64) - 32));
            rig.reg_a(16, uint16_t(rnd(0x400)));
            break;
        }
        default: random_sprites(rnd(256), rnd(64)); break;
        }
        mutate_shown_tiles(rnd(200));
    }

    void vblank(int frame_no) {
        rig.vid->render_frame();
        ref.render();
        check(frame_no);
        rig.vid->latch_sprites();
        ref.latch();
    }

    // What the compared frames held: sprite pixels, high-priority cover, each layer's pens.
    uint64_t seen_sprite = 0, seen_high = 0, seen_layer[3] = {}, seen_flipped = 0, seen_rowscroll = 0;

    void tally() {
        for (int y = 16; y <= 239; y++)
            for (int x = 64; x <= 447; x++) {
                const size_t i = size_t(y) * 512 + size_t(x);
                if (ref.prio[i] == 31 && ref.frame[i] < 0x200) seen_sprite++;
                if (ref.prio[i] == 1) seen_high++;
                if (ref.frame[i] >= 0x200 && ref.frame[i] < 0x800) seen_layer[ref.frame[i] / 0x200 - 1]++;
            }
        if (rig.regs_a[17] & 0x8000) seen_flipped++;
        if ((rig.regs_a[17] & 1) && ref.enabled(1)) seen_rowscroll++;
    }

    void check(int frame_no) {
        tally();
        int bad = 0;
        for (int y = 0; y < 262 && bad < 5; y++)
            for (int x = 0; x < 512 && bad < 5; x++) {
                const size_t i = size_t(y) * 512 + size_t(x);
                if (rig.vid->frame.at(x, y) != ref.frame[i] || rig.vid->prio.at(x, y) != ref.prio[i]) {
                    ADD_FAILURE() << "frame " << frame_no << " pixel (" << x << ", " << y << "): pen 0x"
                                  << std::hex << rig.vid->frame.at(x, y) << " prio " << std::dec
                                  << int(rig.vid->prio.at(x, y)) << ", expected pen 0x" << std::hex
                                  << ref.frame[i] << " prio " << std::dec << int(ref.prio[i]);
                    bad++;
                }
            }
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
        if (HasFailure()) return;
        c.mutate();
        if (f == 4) {
            snap.state = krv::state_writer{};
            c.rig.vid->save_state(snap.state);
            snap.vram = c.rig.vram;
            std::memcpy(snap.regs_a, c.rig.regs_a, sizeof snap.regs_a);
            std::memcpy(snap.regs_b, c.rig.regs_b, sizeof snap.regs_b);
            std::memcpy(snap.sprites, c.ref.sprites, sizeof snap.sprites);
        }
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
        for (int f = 0; f < 14; f++) {
            c.ref.render();
            c.tally();
            c.ref.latch();
            c.mutate();
        }
        flipped += c.seen_flipped;
        rowscroll += c.seen_rowscroll;
        sprite += c.seen_sprite;
        high += c.seen_high;
        for (int i = 0; i < 3; i++) layer[i] += c.seen_layer[i];
    }
    EXPECT_GT(flipped, 5u);
    EXPECT_GT(rowscroll, 5u);
    EXPECT_GT(sprite, 10000u);
    EXPECT_GT(high, 1000u);
    for (uint64_t n : layer) EXPECT_GT(n, 10000u);
}

INSTANTIATE_TEST_SUITE_P(scenes, reference_render, ::testing::ValuesIn(scene_cases),
                         [](const auto &param_info) {
                             return std::string(param_info.param.set) + "_" +
                                    std::to_string(param_info.param.seed);
                         });

} // namespace
