// Encoder and reader of the video chips' planar tile shapes.
#include "video/tile_encode.h"

namespace krv {

namespace {

// Rows follow the order of tile_shape, whose value is the index. The two 8x8 halves share 64-byte
// cells and differ only in their starting group.
const tile_shape_info shapes[4] = {
    {8, 8, 64, 0},
    {8, 8, 64, 4},
    {16, 8, 128, 0},
    {32, 16, 512, 0},
};

// For tile16, index 2, x 9, y 3 this gives 256 + 24 + 0 + 4 = 284.
size_t pixel_byte(const tile_shape_info &s, uint32_t index, int x, int y) {
    return size_t(index) * s.tile_bytes + size_t(y) * s.row_bytes + s.first_group_byte +
           size_t(x / 8) * 4;
}

} // namespace

tile_shape_info shape_info(tile_shape shape) { return shapes[int(shape)]; }

bool encode_tile(tile_shape shape, uint8_t *rom, size_t rom_size, uint32_t index,
                 const uint8_t *pens) {
    const tile_shape_info &s = shapes[int(shape)];
    // The last pixel's group lies highest, so one check before the loops covers every write;
    // half8_left tile 0 needs only 60 bytes, not 64.
    if (pixel_byte(s, index, s.size - 1, s.size - 1) + 4 > rom_size) return false;
    for (int y = 0; y < s.size; y++)
        for (int x = 0; x < s.size; x++) {
            const size_t at = pixel_byte(s, index, x, y);
            const uint8_t bit = uint8_t(0x80 >> (x % 8));
            const uint8_t pen = pens[y * s.size + x];
            // Clearing as well as setting bits makes the result independent of the ROM's earlier
            // contents.
            for (int k = 0; k < 4; k++) {
                if ((pen >> k) & 1)
                    rom[at + k] |= bit;
                else
                    rom[at + k] &= uint8_t(~bit);
            }
        }
    return true;
}

uint8_t tile_pen(tile_shape shape, const uint8_t *rom, size_t rom_size, uint32_t index, int x, int y) {
    const tile_shape_info &s = shapes[int(shape)];
    const size_t at = pixel_byte(s, index, x, y);
    uint8_t pen = 0;
    // Planes are bounds-checked one by one, so a group cut by the ROM end keeps its lower pen
    // bits.
    for (int k = 0; k < 4; k++)
        if (at + k < rom_size && ((rom[at + k] << (x % 8)) & 0x80)) pen |= uint8_t(1 << k);
    return pen;
}

} // namespace krv
