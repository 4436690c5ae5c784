// render_frame and latch_sprites allocate nothing, even on a frame that decodes
// and renders every visible tile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "video_rig.h"

namespace {
std::atomic<long> allocations{0};
}

// The replacements pair malloc with free; GCC's inliner cannot see that pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t n) {
    allocations++;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(video_alloc, frames_allocate_nothing) {
    const long at_start = allocations.load();
    krv_test::video_rig r("krvts", 0x80000, 8);
    ASSERT_GT(allocations.load(), at_start); // the counter sees the start's allocations
    std::mt19937 rng(2);
    for (uint32_t w = 0; w < 0x18000; w += 2) {
        const uint16_t codes[3] = {0x4000, 0x2800, 0x0400};
        r.poke(w, uint16_t(codes[rng() % 3] + rng() % 0x400));
        r.poke(w + 1, uint16_t(rng()));
    }
    for (uint32_t e = 0; e < 256; e++)
        r.set_sprite(e, uint16_t(rng() % 512), uint16_t(rng() % 256), uint16_t(rng() % 0x9000),
                     uint16_t(rng() & 0x337F));
    r.reg_b_at(0x26, uint16_t(3 << 6 | 2 << 8 | 0 << 10 | 1 << 12 | 0x0E));
    r.reg_b_at(0x2A, 0x00F0);
    for (uint16_t control : {uint16_t(0x000D), uint16_t(0x800D), uint16_t(0x000C)}) {
        r.reg_a(17, control);
        r.reg_a(6, uint16_t(rng()));
        const long before = allocations.load();
        r.vid->render_frame();
        r.vid->latch_sprites();
        EXPECT_EQ(allocations.load() - before, 0) << std::hex << control;
    }
}

} // namespace
