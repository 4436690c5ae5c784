// Frame composition of the MZT-A/MZT-B pair: scrolls, backdrop, layer order,
// the high-priority pass, sprites, and the tilemaps' scan and tile-info functions.
#include "video/mzt1_video.h"

#include <algorithm>
#include <cstring>

namespace krv {

// The index runs down a column first, 32 rows to a column, and row bit 5 moves to bit 11 so the
// lower rows form a second half. Column 3, row 33 gives 0x60 + 1 + 0x800 = 0x861.
uint32_t mzt1_video::scan_8x8(uint32_t col, uint32_t row, uint32_t, uint32_t) {
    return ((col & 0x3F) << 5) | (row & 0x1F) | ((row & 0x20) << 6);
}

// Four bands of 16 rows lie 0x400 entries apart: column 2, row 17 gives 0x20 + 1 + 0x400 = 0x421.
uint32_t mzt1_video::scan_16x16(uint32_t col, uint32_t row, uint32_t, uint32_t) {
    return ((col & 0x3F) << 4) | (row & 0x0F) | ((row & 0x30) << 6);
}

uint32_t mzt1_video::scan_32x32(uint32_t col, uint32_t row, uint32_t, uint32_t) {
    return ((col & 0x3F) << 3) | (row & 0x07) | ((row & 0x38) << 6);
}

// Each map entry is two words, the code and then its attributes. latch_bases must have set
// layer_base first. A code that map_tile_code rejects shows empty_tile, and td.code then holds
// 0xFFFFFFFF.
void mzt1_video::tile_info(mv::tile_data &td, uint32_t m, int32_t layer, int32_t kind, int32_t set, uint16_t code_mask,
                           uint32_t colour_offset) {
    const uint16_t *entry = layer_base[layer] + 2 * (m & 0xFFF);
    const uint16_t attr = entry[1];
    const int32_t code = map_tile_code(kind, entry[0] & code_mask);
    mv::tile_set *ts = tile_sets[set];
    const uint8_t *pixels = code < 0 ? nullptr : ts->tile_pixels(uint32_t(code));
    td.pixels = pixels ? pixels : empty_tile;
    td.palette_base = ts->palette_base((attr & 0x1F) + colour_offset);
    td.flags = uint8_t((attr >> 5) & 3);
    td.group = uint8_t((attr >> 7) & 3);
    td.tile_set_index = uint8_t(set);
    td.code = uint32_t(code);
}

void mzt1_video::tile_info_8x8(mv::tilemap_t &, mv::tile_data &td, uint32_t m) {
    // Bit 5 of the index is the lowest column bit in scan_8x8, so odd columns use set 1, whose
    // layout starts 32 bits further along each row.
    tile_info(td, m, 0, 2, int32_t((m >> 5) & 1), 0xFFFF, 0x20);
}

void mzt1_video::tile_info_16x16(mv::tilemap_t &, mv::tile_data &td, uint32_t m) {
    tile_info(td, m, 1, 4, 2, 0xFFFF, 0x40);
}

void mzt1_video::tile_info_32x32(mv::tilemap_t &, mv::tile_data &td, uint32_t m) {
    tile_info(td, m, 2, 8, 3, 0x3FFF, 0x60);
}

// last_sprite is the word offset of the last live entry. An end mark in entry 10 gives 36, one in
// entry 0 gives -4 (no sprites), and a list without a mark keeps all 256 entries.
void mzt1_video::find_sprite_end() {
    last_sprite = 0x3FC;
    for (int32_t e = 0; e < 256; e++) {
        if (sprite_copy[e * 4 + 3] >= 0xFF00) {
            last_sprite = e * 4 - 4;
            return;
        }
    }
}

void mzt1_video::render_frame() {
    if (!frame.pixels || !regs_a) return;
    set_flip((regs_a[17] & 0x8000) != 0);
    // The scroll values, layer bases and enables used below come from this latch, so it has to
    // precede them.
    latch_bases();
    find_sprite_end();
    update_layer_masks();

    mv::tilemap_t &t8 = *tilemaps[0], &t16 = *tilemaps[1], &t32 = *tilemaps[2];
    t8.rowscroll[0] = int32_t(scroll[0]);
    t8.colscroll[0] = int32_t(scroll[1]);
    if (regs_a[17] & 1) {
        t16.scroll_rows = 1024;
        const uint32_t start_row = regs_a[16];
        for (uint32_t k = 0; k < 256; k++)
            t16.rowscroll[(scroll[3] + k) & 0x3FF] =
                int32_t(rowscroll_base[(k + start_row) & 0x3FF]) + int32_t(scroll[2]);
    } else {
        t16.scroll_rows = 1;
        t16.rowscroll[0] = int32_t(scroll[2]);
    }
    t16.colscroll[0] = int32_t(scroll[3]);
    t32.rowscroll[0] = int32_t(scroll[4]);
    t32.colscroll[0] = int32_t(scroll[5]);

    const clip_rect &clip = visible_area;
    for (int32_t y = clip.min_y; y <= clip.max_y; y++)
        std::fill_n(frame.row(y) + clip.min_x, clip.max_x - clip.min_x + 1, uint16_t(backdrop_pen));
    draw_layers(frame, clip);
}

void mzt1_video::redraw_frame() {
    // render_frame works out the sprite end and the flip again. Both belong to the saved state, so
    // the earlier values are put back.
    const int32_t last = last_sprite, f = flip;
    render_frame();
    last_sprite = last;
    if (flip != f) apply_flip(f);
}

void mzt1_video::latch_sprites() {
    if (!sprite_copy) return;
    // Register 0 may have moved since the last latch, so sprite_base is refreshed before the copy.
    // Sprites are drawn from the copy, which later RAM writes leave alone.
    latch_bases();
    std::memcpy(sprite_copy, sprite_base, 0x800);
}

void mzt1_video::draw_layers(pen_bitmap &target, const clip_rect &clip) {
    for (int32_t y = clip.min_y; y <= clip.max_y; y++)
        std::memset(prio.row(y) + clip.min_x, 0, size_t(clip.max_x - clip.min_x + 1));
    const uint32_t lc = reg_b(config->layer_control_offset);
    // Four 2-bit fields from bit 6 up give the drawing order, first drawn lowest; 0 means sprites.
    // 0x0E40 draws tilemaps 0, 1 and 2, then the sprites.
    auto layer_at = [lc](int32_t i) { return int32_t((lc >> (6 + 2 * i)) & 3); };
    for (int32_t i = 0; i < 4; i++) {
        const int32_t l = layer_at(i);
        if (l != 0 && i < 3 && layer_at(i + 1) == 0) {
            // The layer into the frame and its high-priority pass into scratch (draw flags
            // 0x10, priority 1) in one pass over its tiles.
            tilemaps[l - 1]->draw_pair(target, scratch, prio, clip, clip, 0x20, 0, 0xFF, 0x10, 1, 0xFF);
        } else {
            draw_layer(target, clip, l, 0);
        }
    }
}

void mzt1_video::draw_layer(pen_bitmap &target, const clip_rect &clip, int32_t layer, uint8_t priority) {
    if (layer == 0)
        draw_sprites(target, clip);
    else if (layer >= 1 && layer <= 3)
        tilemaps[layer - 1]->draw(target, prio, clip, clip, 0x20, priority, 0xFF);
}

void mzt1_video::draw_sprites(pen_bitmap &target, const clip_rect &clip) {
    if (last_sprite < 0) return;
    mv::tile_set &ts = *tile_sets[2];
    const bool flipped = flip != 0;
    auto put = [&](int32_t code, uint32_t colour, bool fx, bool fy, int32_t x, int32_t y) {
        if (flipped) {
            // Mirrors a 16-pixel tile in a 512 by 256 space: x 100 becomes 512 - 16 - 100 = 396.
            x = 496 - x;
            y = 240 - y;
            fx = !fx;
            fy = !fy;
        }
        // Tiles wholly outside the clip need no decode or pen test.
        if (x > clip.max_x || x + 15 < clip.min_x || y > clip.max_y || y + 15 < clip.min_y) return;
        ts.draw_masked(target, clip, uint32_t(code), colour, fx, fy, x, y, prio, 2, 15);
    };
    const int32_t entries = last_sprite / 4;
    for (int32_t e = 0; e <= entries; e++) {
        const uint16_t *w = sprite_copy + e * 4;
        const int32_t code = map_tile_code(1, w[2]);
        if (code < 0) continue;
        const uint32_t colour = w[3] & 0x1F;
        const bool fx = (w[3] & 0x20) != 0, fy = (w[3] & 0x40) != 0;
        if (w[3] < 0x100) {
            put(code, colour, fx, fy, w[0] & 0x1FF, w[1] & 0x1FF);
            continue;
        }
        // Size nibbles hold the count less one: 0x21 in the high byte is 2 tiles wide and 3 high.
        const int32_t nx = ((w[3] >> 8) & 0xF) + 1, ny = (w[3] >> 12) + 1;
        for (int32_t r = 0; r < ny; r++) {
            // A flipped block also reverses the places of its tiles: with three rows, row 0 lands
            // in place 2.
            const int32_t rp = fy ? ny - 1 - r : r;
            const int32_t y = uint16_t(w[1] + 16 * rp) & 0x1FF;
            for (int32_t k = 0; k < nx; k++) {
                const int32_t kp = fx ? nx - 1 - k : k;
                const int32_t x = uint16_t(w[0] + 16 * kp) & 0x1FF;
                // The column wraps within a row of 16 tiles, while each row adds 16. From code
                // 0x12E, column 3 gives 0x121, and 0x131 one row down. Only the first code goes
                // through the bank mapping.
                const int32_t tile = (((code + k) & 0xF) | (code & ~0xF)) + 16 * r;
                put(tile, colour, fx, fy, x, y);
            }
        }
    }
}

} // namespace krv
