// Writes tiles into a graphics ROM region (the board's is 6 MB) in the
// planar layouts the video chips decode, and maps layer tile codes to the
// tile indexes those layouts use. Test ROM builders and the video tests share it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv::tiles {

// The four tile shapes of the graphics ROM. An 8x8 layer tile is one half
// of a 16 x 8 block; the 16x16 shape serves the 16x16 layer and the sprites.
enum class tile_kind : uint8_t { half8_left, half8_right, tile16, tile32 };

constexpr size_t gfx_region_bytes = 0x600000;

struct tile_shape {
    uint32_t width, height;
    uint32_t row_bits;  // bits between two rows of a tile
    uint32_t tile_bits; // bits per tile
    uint32_t x_base;    // bit offset of the first column group
};

const tile_shape &shape_of(tile_kind kind);

// Number of whole tiles of a kind in a region of `rom_size` bytes.
uint32_t tile_count(tile_kind kind, size_t rom_size = gfx_region_bytes);

// Writes tile `index` from width x height pens (row-major, low four bits
// used). False, region untouched, when the tile lies outside the region.
bool encode_tile(tile_kind kind, uint8_t *rom, size_t rom_size, uint32_t index, const uint8_t *pens);

// Pen of one pixel of a tile, read back in the same layout (0 outside the
// tile or the region).
uint8_t tile_pixel(tile_kind kind, const uint8_t *rom, size_t rom_size, uint32_t index, uint32_t x, uint32_t y);

// Tile indexes behind the codes a program writes: sprites (16x16 set),
// 8x8 layer codes 0x4000-0x4FFF, 16x16 layer codes 0x2800-0x3FFF and 32x32
// layer codes 0x400-0x7FF (the high two bits ignored). -1 when the code
// shows no ROM tile.
int32_t sprite_tile(uint32_t code);
int32_t layer8_tile(uint32_t code);
int32_t layer16_tile(uint32_t code);
int32_t layer32_tile(uint32_t code);

} // namespace krv::tiles
