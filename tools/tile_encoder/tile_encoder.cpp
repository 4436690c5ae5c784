// Planar tile encoding: each group of 8 pixels of a row takes four bytes,
// byte +b holding pen bit b with the leftmost pixel in the top bit.
#include "tools/tile_encoder/tile_encoder.h"

#include <algorithm>

namespace krv::tiles {

namespace {

constexpr tile_shape shapes[] = {
    {8, 8, 64, 512, 0},     // half8_left
    {8, 8, 64, 512, 32},    // half8_right
    {16, 16, 64, 1024, 0},  // tile16
    {32, 32, 128, 4096, 0}, // tile32
};

// Bit offset of pen bit 0 of pixel (x, y) of a tile.
uint64_t pixel_bit(const tile_shape &s, uint32_t index, uint32_t x, uint32_t y) {
    return uint64_t(index) * s.tile_bits + uint64_t(y) * s.row_bits + s.x_base + (x / 8) * 32 + (x % 8);
}

} // namespace

const tile_shape &shape_of(tile_kind kind) { return shapes[static_cast<size_t>(kind)]; }

// Every layout's last row ends at its tile stride, so whole tiles are the
// region's bits over the stride.
uint32_t tile_count(tile_kind kind, size_t rom_size) {
    return uint32_t(std::min<uint64_t>(uint64_t(rom_size) * 8 / shape_of(kind).tile_bits, UINT32_MAX));
}

bool encode_tile(tile_kind kind, uint8_t *gfx, size_t rom_size, uint32_t index, const uint8_t *pens) {
    if (gfx == nullptr || pens == nullptr || index >= tile_count(kind, rom_size)) return false;
    const tile_shape &s = shape_of(kind);
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint8_t pen = pens[y * s.width + x] & 0x0F;
            const uint64_t bit = pixel_bit(s, index, x, y);
            const uint8_t mask = uint8_t(0x80 >> (bit & 7));
            for (uint32_t b = 0; b < 4; ++b) {
                uint8_t &byte = gfx[(bit >> 3) + b];
                byte = (pen >> b) & 1 ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
            }
        }
    }
    return true;
}

uint8_t tile_pixel(tile_kind kind, const uint8_t *gfx, size_t rom_size, uint32_t index, uint32_t x, uint32_t y) {
    const tile_shape &s = shape_of(kind);
    if (gfx == nullptr || index >= tile_count(kind, rom_size) || x >= s.width || y >= s.height) return 0;
    const uint64_t bit = pixel_bit(s, index, x, y);
    uint8_t pen = 0;
    for (uint32_t b = 0; b < 4; ++b)
        if (gfx[(bit >> 3) + b] & (0x80 >> (bit & 7))) pen |= uint8_t(1u << b);
    return pen;
}

// The video chips bank their tile codes: sprites reach 0x0000-0x8FFF; the
// layers reach the third bank only, scaled to 16x16 units.
int32_t sprite_tile(uint32_t code) { return code <= 0x8FFF ? int32_t(code) : -1; }

int32_t layer8_tile(uint32_t code) { return code >= 0x4000 && code <= 0x4FFF ? int32_t(0x10000 + code) : -1; }

int32_t layer16_tile(uint32_t code) {
    return code >= 0x2800 && code <= 0x3FFF ? int32_t((0x10000 + (code * 2 & 0x7FFF)) >> 1) : -1;
}

int32_t layer32_tile(uint32_t code) {
    code &= 0x3FFF;
    const uint32_t scaled = code * 8;
    return scaled >= 0x2000 && scaled <= 0x3FFF ? int32_t((0x10000 + scaled) >> 3) : -1;
}

} // namespace krv::tiles
