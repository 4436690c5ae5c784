// The graphics ROM's four tile layouts written out as bit offsets, so the
// tests can read tiles back without the encoder's own code.
#pragma once

#include <cstdint>
#include <vector>

namespace krv_test {

struct layout {
    uint32_t width, height;
    uint32_t x_offsets[32];
    uint32_t y_step;
    uint32_t char_increment;
};

inline layout make_layout(uint32_t w, uint32_t h, const uint32_t *groups, uint32_t y_step, uint32_t inc) {
    layout l{w, h, {}, y_step, inc};
    for (uint32_t x = 0; x < w; ++x) l.x_offsets[x] = groups[x / 8] + x % 8;
    return l;
}

// 8x8 left halves, 8x8 right halves, 16x16, 32x32.
inline const layout *layouts() {
    static const uint32_t left[] = {0}, right[] = {32}, g16[] = {0, 32}, g32[] = {0, 32, 64, 96};
    static const layout l[4] = {make_layout(8, 8, left, 64, 512), make_layout(8, 8, right, 64, 512),
                                make_layout(16, 16, g16, 64, 1024), make_layout(32, 32, g32, 128, 4096)};
    return l;
}

// Planes at bit offsets 24, 16, 8, 0 give pen bits 3, 2, 1, 0.
inline uint8_t pixel(const std::vector<uint8_t> &rom, const layout &l, uint32_t code, uint32_t x, uint32_t y) {
    static const uint32_t planes[4] = {24, 16, 8, 0};
    uint8_t pen = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t bit = uint64_t(code) * l.char_increment + planes[i] + uint64_t(y) * l.y_step + l.x_offsets[x];
        if (rom[bit >> 3] & (0x80 >> (bit & 7))) pen |= uint8_t(1 << (3 - i));
    }
    return pen;
}

} // namespace krv_test
