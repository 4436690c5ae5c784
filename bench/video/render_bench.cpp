// Speed of mzt1_video::render_frame on a full scene: three scrolling layers with row
// scroll on the 16x16 layer, the high-priority pass, and 256 sprite entries in blocks;
// also with tilemap writes, changing priority masks or a flipping screen every frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tools/tile_encoder/tile_encoder.h"
#include "video/mzt1_video.h"

namespace {

struct full_scene {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x600000, 0xFF);
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x18000, 0);
    uint16_t regs_a[32] = {};
    uint16_t regs_b[32] = {};
    std::unique_ptr<krv::mzt1_video> vid = std::make_unique<krv::mzt1_video>();
    std::mt19937 rng{1234};

    // Tiles of one 16x16 shape: opaque, transparent, or mixed (a shape on clear ground).
    void encode_tiles(krv::tiles::tile_kind shape, uint32_t first, uint32_t count) {
        const int size = int(krv::tiles::shape_of(shape).width);
        std::vector<uint8_t> pens(size_t(size * size));
        for (uint32_t t = first; t < first + count; t++) {
            const uint32_t kind = rng() % 4;
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++) {
                    uint8_t p = uint8_t(rng() % 15);
                    if (kind == 1) p = 15;
                    if (kind >= 2 &&
                        (x - size / 2) * (x - size / 2) + (y - size / 2) * (y - size / 2) > size * size / 6)
                        p = 15;
                    pens[size_t(y * size + x)] = p;
                }
            krv::tiles::encode_tile(shape, rom.data(), rom.size(), t, pens.data());
        }
    }

    void poke(uint32_t w, uint16_t v) {
        vram[w] = v;
        vid->write_vram(w, v, 0xFFFF);
    }

    full_scene() {
        // Tiles the entries below use: 8x8 0x14000.., 16x16 0xA800.., 32x32 0x2400.., sprites 0..0x7FF.
        encode_tiles(krv::tiles::tile_kind::tile16, 0, 0x800);
        encode_tiles(krv::tiles::tile_kind::tile16, 0xA000, 0x400); // 8x8 tiles 0x14000..0x147FF
        encode_tiles(krv::tiles::tile_kind::tile16, 0xA800, 0x400);
        encode_tiles(krv::tiles::tile_kind::tile32, 0x2400, 0x200);
        vid->start(krv::mzt1_video::find_config("krvts"), rom.data(), uint32_t(rom.size()), vram.data(), regs_a,
                   regs_b);
        for (uint32_t m = 0; m < 0x1000; m++) {
            poke(2 * m, uint16_t(0x4000 + rng() % 0x800));
            poke(2 * m + 1, uint16_t(rng() & 0x1FF));
            poke(0x2000 + 2 * m, uint16_t(0x2800 + rng() % 0x400));
            poke(0x2000 + 2 * m + 1, uint16_t(rng() & 0x1FF));
            poke(0x4000 + 2 * m, uint16_t(0x400 + rng() % 0x200));
            poke(0x4000 + 2 * m + 1, uint16_t(rng() & 0x1FF));
        }
        for (uint32_t i = 0; i < 0x400; i++) poke(0x8000 + i, uint16_t(rng() % 32)); // row-scroll table
        for (uint32_t e = 0; e < 256; e++) {
            const uint32_t w = 0x10000 + 4 * e;
            poke(w, uint16_t(48 + rng() % 400));
            poke(w + 1, uint16_t(rng() % 240));
            poke(w + 2, uint16_t(rng() % 0x800));
            poke(w + 3, uint16_t((rng() & 0x7F) | 0x1100)); // 2 x 2 blocks
        }
        vid->write_regs_b(0x26 / 2, uint16_t(3 << 6 | 2 << 8 | 0 << 10 | 1 << 12 | 0x0E), 0xFFFF);
        vid->write_regs_b(0x2A / 2, 0x0003, 0xFFFF);
        vid->write_regs_a(17, 0x000D, 0xFFFF);
        vid->latch_sprites();
    }

    // Render once over every part of the maps, so the timed frames see a warm cache.
    void warm_up() {
        for (uint32_t y = 0; y < 2048; y += 200)
            for (uint32_t x = 0; x < 2048 + 384; x += 350) {
                for (uint32_t i = 6; i <= 11; i += 2) {
                    vid->write_regs_a(i, uint16_t(x), 0xFFFF);
                    vid->write_regs_a(i + 1, uint16_t(y), 0xFFFF);
                }
                vid->render_frame();
            }
    }

    void scroll(uint32_t frame) {
        for (uint32_t i = 6; i <= 11; i++) vid->write_regs_a(i, uint16_t(frame * (i - 4)), 0xFFFF);
        vid->write_regs_a(16, uint16_t(frame), 0xFFFF);
    }
};

// What changes between frames besides the scrolls.
enum class frame_change {
    none,
    writes,         // 64 tilemap entries rewritten and the sprite list latched, as a game does
    priority_masks, // a priority mask register flips between two values: tiles redo their layer bits
    flip,           // the screen flips: every shown tile is drawn anew
};

void render(benchmark::State &state, frame_change change) {
    full_scene s;
    uint32_t frame = 0;
    s.warm_up();
    for (auto _ : state) {
        s.scroll(++frame);
        if (change == frame_change::writes)
            for (int k = 0; k < 64; k++) {
                const uint32_t m = s.rng() % 0x1000;
                s.poke(0x2000 + 2 * m, uint16_t(0x2800 + s.rng() % 0x400));
            }
        if (change == frame_change::priority_masks)
            s.vid->write_regs_b(0x2A / 2, uint16_t(frame & 1 ? 0x0030 : 0x0003), 0xFFFF);
        if (change == frame_change::flip) s.vid->write_regs_a(17, uint16_t(frame & 1 ? 0x800D : 0x000D), 0xFFFF);
        s.vid->render_frame();
        if (change == frame_change::writes) s.vid->latch_sprites();
        benchmark::DoNotOptimize(s.vid->frame.pixels[16 * 512 + 64]);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void render_full_scene(benchmark::State &state) { render(state, frame_change::none); }
BENCHMARK(render_full_scene)->Unit(benchmark::kMicrosecond);

void render_full_scene_with_writes(benchmark::State &state) { render(state, frame_change::writes); }
BENCHMARK(render_full_scene_with_writes)->Unit(benchmark::kMicrosecond);

void render_full_scene_changing_priority_masks(benchmark::State &state) { render(state, frame_change::priority_masks); }
BENCHMARK(render_full_scene_changing_priority_masks)->Unit(benchmark::kMicrosecond);

void render_full_scene_flipping(benchmark::State &state) { render(state, frame_change::flip); }
BENCHMARK(render_full_scene_flipping)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
