// Encoder of the video chips' four planar tile shapes, for building test graphics ROM.
// Each 8-pixel group of a row takes 4 bytes, byte +k holding pen bit k, leftmost pixel
// in the most significant bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv {

enum class tile_shape { half8_left, half8_right, tile16, tile32 };

struct tile_shape_info {
    int size;                  // pixels per side
    uint32_t row_bytes;        // bytes between rows
    uint32_t tile_bytes;       // bytes between tiles
    uint32_t first_group_byte; // byte of the leftmost group inside a row
};

tile_shape_info shape_info(tile_shape shape);

// Writes a size x size image of pens (row-major, low 4 bits used) as tile `index`.
// Returns false, writing nothing, when the tile does not fit in the ROM.
bool encode_tile(tile_shape shape, uint8_t *rom, size_t rom_size, uint32_t index,
                 const uint8_t *pens);

// Pen of pixel (x, y) of tile `index`, read back from the ROM (0 past its end).
uint8_t tile_pen(tile_shape shape, const uint8_t *rom, size_t rom_size, uint32_t index, int x, int y);

} // namespace krv
