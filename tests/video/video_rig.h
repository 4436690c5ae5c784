// Test rig for the video chips: board-owned memories, a started mzt1_video,
// test graphics ROM built with the tile encoder, and small scene helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "tools/tile_encoder/tile_encoder.h"
#include "video/mzt1_video.h"

namespace krv_test {

using tile_shape = krv::tiles::tile_kind;

// Pen images for the kinds of tiles the tests need.
enum class tile_kind { transparent, no_pen15, mixed, sparse, asymmetric, solid };

inline void make_pens(tile_kind kind, int size, std::mt19937 &rng, uint8_t *out) {
    const uint8_t solid_pen = uint8_t(rng() % 15);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            uint8_t p = 15;
            switch (kind) {
            case tile_kind::transparent: p = 15; break;
            case tile_kind::no_pen15: p = uint8_t(rng() % 15); break;
            case tile_kind::mixed: p = uint8_t(rng() % 16); break;
            case tile_kind::sparse: p = (rng() % 8) ? 15 : uint8_t(rng() % 15); break;
            case tile_kind::asymmetric: p = (x > y) ? uint8_t((x + 2 * y) % 15) : (x == 0 ? 1 : 15); break;
            case tile_kind::solid: p = solid_pen; break;
            }
            out[y * size + x] = p;
        }
}

// A ROM of 512-byte blocks, each either one 32x32 tile or four 16x16 tiles
// (whose halves are the 8x8 tiles), of every kind above.
inline std::vector<uint8_t> make_test_rom(size_t size, uint32_t seed) {
    std::vector<uint8_t> rom(size, 0);
    std::mt19937 rng(seed);
    uint8_t pens[32 * 32];
    for (uint32_t block = 0; block < size / 512; block++) {
        if (rng() % 4 == 0) {
            make_pens(tile_kind(rng() % 6), 32, rng, pens);
            krv::tiles::encode_tile(tile_shape::tile32, rom.data(), rom.size(), block, pens);
        } else {
            for (uint32_t t = 0; t < 4; t++) {
                make_pens(tile_kind(rng() % 6), 16, rng, pens);
                krv::tiles::encode_tile(tile_shape::tile16, rom.data(), rom.size(), block * 4 + t, pens);
            }
        }
    }
    return rom;
}

struct video_rig {
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x18000, 0);
    uint16_t regs_a[32] = {};
    uint16_t regs_b[32] = {};
    std::vector<uint8_t> rom;
    std::unique_ptr<krv::mzt1_video> vid = std::make_unique<krv::mzt1_video>();

    explicit video_rig(const char *set = "krv", size_t rom_size = 0x80000, uint32_t seed = 1)
        : rom(make_test_rom(rom_size, seed)) {
        start(set);
    }
    void start(const char *set) {
        vid->release();
        vid->clear();
        vid->start(krv::mzt1_video::find_config(set), rom.data(), uint32_t(rom.size()), vram.data(), regs_a, regs_b);
    }
    // As the board does: merge into its RAM, then tell the chips.
    void poke(uint32_t word, uint16_t value, uint16_t mask = 0xFFFF) {
        vram[word] = uint16_t((vram[word] & ~mask) | (value & mask));
        vid->write_vram(word, value, mask);
    }
    void reg_a(uint32_t i, uint16_t v) { vid->write_regs_a(i, v, 0xFFFF); }
    void reg_b_at(uint32_t offset, uint16_t v) { vid->write_regs_b(offset / 2, v, 0xFFFF); }

    uint32_t layer_word(int layer, uint32_t memory_index) const {
        return krv::mzt1_video::ram_base(regs_a[1 + layer], 0x4000) / 2 + 2 * memory_index;
    }
    void set_tile(int layer, uint32_t col, uint32_t row, uint16_t code, uint16_t attr) {
        static constexpr uint32_t (*scans[3])(uint32_t, uint32_t, uint32_t, uint32_t) = {
            krv::mzt1_video::scan_8x8, krv::mzt1_video::scan_16x16, krv::mzt1_video::scan_32x32};
        const uint32_t w = layer_word(layer, scans[layer](col, row, 64, 64));
        poke(w, code);
        poke(w + 1, attr);
    }
    void set_sprite(uint32_t entry, uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3) {
        const uint32_t base = krv::mzt1_video::ram_base(regs_a[0], 0x800) / 2 + entry * 4;
        poke(base, w0);
        poke(base + 1, w1);
        poke(base + 2, w2);
        poke(base + 3, w3);
    }
    // Sprites written now show in this frame: latch, then render.
    void show() {
        vid->latch_sprites();
        vid->render_frame();
    }
    uint16_t pixel(int x, int y) const { return vid->frame.at(x, y); }
    uint8_t prio(int x, int y) const { return vid->prio.at(x, y); }

    void encode(tile_shape shape, uint32_t index, const uint8_t *pens) {
        krv::tiles::encode_tile(shape, rom.data(), rom.size(), index, pens);
    }
};

} // namespace krv_test
