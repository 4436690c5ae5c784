// Tile sets: lazy per-tile decoding of planar graphics ROM and masked tile drawing.
#include "video/mv.h"
#include "video/mv_rows.h"

#include <algorithm>
#include <cstring>

namespace mv {

namespace {

// A bit-31 value is a fraction n/d of the region; d = 0 resolves to 0.
uint32_t fraction_n(uint32_t v) { return (v >> 27) & 0xF; }
uint32_t fraction_d(uint32_t v) { return (v >> 23) & 0xF; }

// Without bit 31 the value is a plain bit offset. With it, bits 27-30 are n, bits 23-26 are d and
// the low 23 bits are added on top: 0x89000008 means 1/2 plus 8, so a region of 0x100000 bits
// gives 0x80008.
uint32_t resolve_offset(uint32_t v, uint32_t region_bits) {
    if (!(v & 0x80000000u)) return v;
    uint32_t d = fraction_d(v);
    return d ? (v & 0x7FFFFFu) + fraction_n(v) * region_bits / d : (v & 0x7FFFFFu);
}

} // namespace

// Keeps the ROM pointer without copying the data, so the ROM must outlive the set. The layout is a
// private copy, which lets the fractions be resolved in place.
tile_set::tile_set(const tile_layout &l, const uint8_t *rom_data, uint32_t size, uint32_t colours, uint32_t base) {
    sequence = 1;
    layout = l;
    rom = rom_data;
    rom_size = size;
    const uint32_t region_bits = size * 8u;
    // A fractional total counts the tiles that fit the region: 0x80000 bits at 0x100 bits per tile
    // is 0x800 tiles, and 1/2 of that is 0x400.
    if (layout.total & 0x80000000u) {
        uint32_t d = fraction_d(layout.total);
        uint32_t per_region = layout.char_increment ? region_bits / layout.char_increment : 0;
        layout.total = d ? per_region * fraction_n(layout.total) / d : 0;
    }
    // In a raw layout the first plane offset is a marker that apply_layout tests again, so it must
    // not be resolved like an offset.
    if (layout.plane_offsets[0] != raw_layout_marker) {
        for (uint32_t i = 0; i < layout.planes && i < 8; i++)
            layout.plane_offsets[i] = resolve_offset(layout.plane_offsets[i], region_bits);
        for (uint32_t i = 0; i < layout.width && i < 32; i++)
            layout.x_offsets[i] = resolve_offset(layout.x_offsets[i], region_bits);
        for (uint32_t i = 0; i < layout.height && i < 32; i++)
            layout.y_offsets[i] = resolve_offset(layout.y_offsets[i], region_bits);
    }
    total_colours = colours;
    colour_base = base;
    apply_layout();
}

// Derives the working fields from the resolved layout, sizes the buffers and marks the tiles
// undecoded. Pointers into the old decoded buffer are invalid afterwards.
void tile_set::apply_layout() {
    // The limit of 32 matches the offset tables and the 32-byte line buffer in draw_rows. Decoding
    // goes by the orig_ sizes, drawing by width and height.
    width = orig_width = std::min<uint16_t>(layout.width, 32);
    height = orig_height = std::min<uint16_t>(layout.height, 32);
    start_x = start_y = 0;
    total = layout.total;
    raw = layout.plane_offsets[0] == raw_layout_marker;
    planes = uint8_t(std::min<uint16_t>(layout.planes, 8));
    char_increment = layout.char_increment;
    colour_depth = granularity = uint16_t(1u << planes);
    plane_offsets.clear();
    x_offsets.clear();
    y_offsets.clear();
    if (raw) {
        // Raw tiles are used straight from ROM at one byte per pixel, so the bit distances become
        // byte distances.
        line_modulo = layout.y_offsets[0] >> 3;
        char_modulo = char_increment >> 3;
        // Only whole tiles inside the ROM are usable.
        uint64_t tile_bytes = uint64_t(char_modulo);
        // Bytes from a tile's start to the end of its last row. This can exceed char_modulo when
        // tiles sit side by side: 16x16 tiles with rows 256 bytes apart need 256 * 15 + 16 = 3856
        // bytes, so a 4096-byte ROM with a char_modulo of 16 holds (4096 - 3856) / 16 + 1 = 16 of
        // them.
        uint64_t last_row = uint64_t(line_modulo) * (orig_height ? orig_height - 1 : 0) + orig_width;
        uint64_t need = std::max(tile_bytes, last_row);
        if (need == 0 || char_modulo == 0)
            total = 0;
        else if (rom_size < need)
            total = 0;
        else
            total = uint32_t(std::min<uint64_t>(total, (rom_size - need) / char_modulo + 1));
        decoded.reset();
        decoded_pixels = rom;
    } else {
        plane_offsets.assign(layout.plane_offsets, layout.plane_offsets + planes);
        x_offsets.assign(layout.x_offsets, layout.x_offsets + orig_width);
        y_offsets.assign(layout.y_offsets, layout.y_offsets + orig_height);
        line_modulo = orig_width;
        char_modulo = uint32_t(orig_width) * orig_height;
        // The bytes start uninitialised; the dirty marks set below make tile_pixels decode a tile
        // before handing it out.
        decoded.reset(new uint8_t[size_t(total) * char_modulo]);
        decoded_pixels = decoded.get();
    }
    dirty.assign(total, 1);
    // A usage mask has one bit per pen in 32 bits, so it is kept for up to five planes. An empty
    // pen_usage tells the other methods that there are no masks.
    if (colour_depth <= 32) {
        pen_usage.assign(total, 0);
        // Filled per tile at decode, like the decoded pixels.
        row_usage.reset(new uint32_t[size_t(total) * orig_height]);
    } else {
        pen_usage.clear();
        row_usage.reset();
    }
}

// Raw tiles come through here too: they skip the pixel decoding but still get their usage masks
// and lose the dirty mark.
void tile_set::decode_tile(uint32_t code) {
    if (code >= total) return;
    uint8_t *tile = decoded.get() ? decoded.get() + size_t(code) * char_modulo : nullptr;
    if (!raw && tile) {
        // The planes are ORed in below, so pixels left from an earlier decode must be cleared
        // first.
        std::memset(tile, 0, char_modulo);
        const uint64_t region_bits = uint64_t(rom_size) * 8;
        const uint64_t base = uint64_t(code) * char_increment;
        for (uint32_t i = 0; i < planes; i++) {
            // The first plane supplies the highest pen bit: with four planes, plane 0 adds 8 and
            // plane 3 adds 1.
            const uint8_t bit = uint8_t(1u << (planes - 1 - i));
            for (uint32_t y = 0; y < orig_height; y++) {
                const uint64_t row_bits = base + plane_offsets[i] + y_offsets[y];
                uint8_t *out = tile + y * line_modulo;
                for (uint32_t x = 0; x < orig_width; x++) {
                    const uint64_t b = row_bits + x_offsets[x];
                    // Bits count from the top of each byte: bit 10 is byte 1 shifted right by 5.
                    // Bits beyond the ROM read as 0, and the 64-bit sum keeps large offsets from
                    // wrapping back into range.
                    if (b < region_bits && (rom[b >> 3] >> (7 - (b & 7))) & 1) out[x] |= bit;
                }
            }
        }
    }
    if (!pen_usage.empty()) {
        const uint8_t *src = decoded_pixels + size_t(code) * char_modulo;
        uint32_t *rows_used = row_usage.get() + size_t(code) * orig_height;
        uint32_t mask = 0;
        for (uint32_t y = 0; y < orig_height; y++) {
            uint32_t row_mask = 0;
            for (uint32_t x = 0; x < orig_width; x++) row_mask |= 1u << (src[y * line_modulo + x] & 31);
            rows_used[y] = row_mask;
            mask |= row_mask;
        }
        pen_usage[code] = mask;
    }
    dirty[code] = 0;
}

// Codes past the end wrap around, and null is returned only for a set with no tiles. Rows of the
// result are line_modulo bytes apart, starting at (start_x, start_y).
const uint8_t *tile_set::tile_pixels(uint32_t code) {
    if (total == 0) return nullptr;
    if (code >= total) code %= total;
    if (dirty[code]) decode_tile(code);
    return decoded_pixels + size_t(code) * char_modulo + size_t(start_y) * line_modulo + start_x;
}

namespace {

// Visible part of a w x h tile at (x, y) after both clips; false when empty.
struct tile_window {
    int32_t x1, x2, y1, y2; // destination range, exclusive ends
};

// The clips have inclusive ends and the window exclusive ones. A 16-pixel tile at x = -4 with both
// clips at 0..319 gives x1 = 0 and x2 = 12.
bool clip_tile(const clip_rect &a, const clip_rect &b, int32_t x, int32_t y, int32_t w, int32_t h, tile_window &out) {
    out.x1 = std::max({x, a.min_x, b.min_x});
    out.x2 = std::min({x + w, a.max_x + 1, b.max_x + 1});
    out.y1 = std::max({y, a.min_y, b.min_y});
    out.y2 = std::min({y + h, a.max_y + 1, b.max_y + 1});
    return out.x1 < out.x2 && out.y1 < out.y2;
}

} // namespace

// One masked or unmasked tile after clipping: what draw_rows needs.
struct tile_set::tile_job {
    const uint8_t *src;
    const uint32_t *rows_used; // pens per row, or null to test every row's pens
    uint32_t base, blocked, transparent;
    int32_t x, y, tx, n, y1, y2;
    bool flip_x, flip_y;
};

template <int Count>
void tile_set::draw_rows(pen_bitmap &dest, prio_bitmap &prio, const tile_job &job, const rows::blocked_values &bv) {
    const rows::masked_writer<Count> writer(job.base, job.blocked, job.transparent, bv);
    const uint32_t tbit = 1u << (job.transparent & 31);
    const bool masked = job.transparent <= 255;
    // Locals, not the job's fields: the byte stores to prio could alias them.
    const int32_t tx = job.tx, n = job.n, w = width;
    const bool flip_x = job.flip_x;
    const ptrdiff_t dpitch = dest.pitch, ppitch = prio.pitch;
    // Source rows run bottom to top when the tile is flipped in y.
    const int32_t first = job.y1 - job.y;
    // With a height of 16, y flip and three rows clipped off the top, drawing starts at source row
    // 12 and walks upwards.
    const int32_t sy0 = job.flip_y ? height - 1 - first : first;
    const ptrdiff_t sstep = job.flip_y ? -ptrdiff_t(line_modulo) : ptrdiff_t(line_modulo);
    const ptrdiff_t ustep = job.flip_y ? -1 : 1;
    const uint8_t *srow = job.src + size_t(sy0) * line_modulo;
    const uint32_t *used = job.rows_used ? job.rows_used + sy0 : nullptr;
    uint16_t *d = dest.row(job.y1) + job.x + tx;
    uint8_t *p = prio.row(job.y1) + job.x + tx;
    uint8_t line[32];
    for (int32_t k = job.y2 - job.y1; k > 0; k--, srow += sstep, d += dpitch, p += ppitch) {
        bool test_pen = masked;
        if (used) {
            const uint32_t u = *used;
            used += ustep;
            // The usage pointer has already moved on, and the loop header steps the others, so
            // skipping keeps them on the same row.
            if (!(u & ~tbit)) continue; // only the transparent pen: nothing changes
            test_pen = (u & tbit) != 0;
        }
        const uint8_t *pens = srow + tx;
        // tx counts from the left edge on screen, so the whole row is reversed before tx is
        // applied: at w = 16 and tx = 4 the first pen is srow[11].
        if (flip_x) {
            rows::reverse(srow, w, line);
            pens = line + tx;
        }
        if (test_pen)
            writer.template row<true>(d, p, pens, n);
        else
            writer.template row<false>(d, p, pens, n);
    }
}

template <bool Masked> void tile_set::draw_tile(pen_bitmap &dest, const clip_rect &clip, uint32_t code, uint32_t colour,
                                                bool flip_x, bool flip_y, int32_t x, int32_t y, prio_bitmap &prio,
                                                uint32_t prio_mask, uint32_t transparent_pen) {
    tile_window win;
    // Clipping comes before tile_pixels, so a tile that is out of view is not decoded.
    if (!clip_tile(clip, dest.clip, x, y, width, height, win)) return;
    const uint8_t *src = tile_pixels(code);
    if (!src) return;
    if (code >= total) code %= total;
    tile_job job;
    job.src = src;
    // Row facts are exact only where every pen is below 32 and the transparent pen can occur.
    job.rows_used = Masked && !raw && transparent_pen < colour_depth ? tile_row_usage(code) : nullptr;
    // src already includes start_y, so the row masks must be moved by the same amount.
    if (job.rows_used) job.rows_used += start_y;
    job.base = palette_base(colour);
    // The writer leaves 31 in prio wherever it meets an opaque pixel, even a blocked one. Blocking
    // 31 therefore keeps later tiles from covering pixels claimed by earlier ones, and makes the
    // count at least 1.
    job.blocked = prio_mask | 0x80000000u;
    job.transparent = Masked ? transparent_pen : 256u;
    job.x = x;
    job.y = y;
    job.tx = win.x1 - x;
    job.n = win.x2 - win.x1;
    job.y1 = win.y1;
    job.y2 = win.y2;
    job.flip_x = flip_x;
    job.flip_y = flip_y;
    const rows::blocked_values bv(job.blocked);
    switch (bv.count) {
    case 1: draw_rows<1>(dest, prio, job, bv); break;
    case 2: draw_rows<2>(dest, prio, job, bv); break;
    case 3: draw_rows<3>(dest, prio, job, bv); break;
    case 4: draw_rows<4>(dest, prio, job, bv); break;
    // Five or more blocked values end up here, in the plain code.
    default: draw_rows<0>(dest, prio, job, bv); break;
    }
}

void tile_set::draw_masked(pen_bitmap &dest, const clip_rect &clip, uint32_t code, uint32_t colour, bool flip_x,
                           bool flip_y, int32_t x, int32_t y, prio_bitmap &prio, uint32_t prio_mask,
                           uint32_t transparent_pen) {
    if (transparent_pen > 255) {
        draw_masked_all(dest, clip, code, colour, flip_x, flip_y, x, y, prio, prio_mask);
        return;
    }
    if (total == 0) return;
    if (code >= total) code %= total;
    if (!pen_usage.empty()) {
        // An undecoded tile still has a usage of 0 and would be taken for fully transparent.
        if (dirty[code]) decode_tile(code);
        const uint32_t tbit = 1u << (transparent_pen & 31);
        const uint32_t usage = pen_usage[code];
        if ((usage & ~tbit) == 0) return;
        // The transparent pen does not occur in the tile, so the per-pixel test can be dropped.
        if (!(usage & tbit)) {
            draw_masked_all(dest, clip, code, colour, flip_x, flip_y, x, y, prio, prio_mask);
            return;
        }
    }
    draw_tile<true>(dest, clip, code, colour, flip_x, flip_y, x, y, prio, prio_mask, transparent_pen);
}

void tile_set::draw_masked_all(pen_bitmap &dest, const clip_rect &clip, uint32_t code, uint32_t colour, bool flip_x,
                               bool flip_y, int32_t x, int32_t y, prio_bitmap &prio, uint32_t prio_mask) {
    draw_tile<false>(dest, clip, code, colour, flip_x, flip_y, x, y, prio, prio_mask, 0);
}

} // namespace mv
