// A slow per-pixel model of the video chips' frame, worked out pixel by pixel
// from the chips' rules; the renderer's frames are compared with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tile_encoder/tile_encoder.h"
#include "video/mzt1_video.h"

namespace krv_test {

// Redraws a frame with no tile cache, so the result depends only on the current ROM, RAM and
// registers plus the sprite list held from the last latch. render builds the row-scroll values,
// clears the visible window, then runs four mixing slots back to front, each a tile layer through
// layer_at or the sprites through sprite_pass. The two kinds of pass meet in prio, where layers
// leave marks that sprites test. The borrowed pointers must be set first, and render must come
// before latch in each frame. differences and reference_coverage then read the finished bitmaps.
struct reference_video {
    const uint8_t *rom = nullptr;
    size_t rom_size = 0;
    const krv::mzt1_config *cfg = nullptr;
    // Holds pens, not colours, in rows of 512. Drawing touches only x 64 to 447 and y 16 to 239,
    // so the border stays 0.
    std::vector<uint16_t> frame = std::vector<uint16_t>(512 * 262, 0);
    // 0 is free, 1 is marked by a high-priority tile pen, and 31 is claimed by a sprite pixel.
    std::vector<uint8_t> prio = std::vector<uint8_t>(512 * 262, 0);
    uint16_t sprites[0x400] = {};
    // Indexed by layer 1 map row. render refreshes 256 rows starting at ra[9], which covers every
    // row layer_at can reach from a visible line, flipped or not.
    int32_t rowscroll16[1024] = {};

    const uint16_t *vram = nullptr, *ra = nullptr, *rb = nullptr;

    uint16_t word(uint32_t byte_offset) const { return byte_offset < 0x30000 ? vram[byte_offset / 2] : 0; }
    // The size must be a power of two, since the base is rounded down to it. For example, 0x0C43
    // with size 0x4000 gives 0xC4300, masked to 0x4300, then 0x4000.
    static uint32_t base(uint16_t v, uint32_t size) { return (uint32_t(v) * 256) & 0x3FF00 & ~(size - 1); }

    // The mapping as its consequences state it: one window per kind.
    static int32_t mapped(int kind, uint32_t code) {
        switch (kind) {
        case 1: return code <= 0x8FFF ? int32_t(code) : -1;
        case 2: return code >= 0x4000 && code <= 0x4FFF ? int32_t(code + 0x10000) : -1;
        case 4: return code >= 0x2800 && code <= 0x3FFF ? int32_t(code + 0x8000) : -1;
        case 8: return code >= 0x400 && code <= 0x7FF ? int32_t(code + 0x2000) : -1;
        }
        return -1;
    }
    // Tile numbers past the end of the ROM wrap round to its start.
    uint8_t pen(krv::tiles::tile_kind shape, uint32_t code, int x, int y) const {
        const uint32_t total = uint32_t(rom_size / (krv::tiles::shape_of(shape).tile_bits / 8));
        return krv::tiles::tile_pixel(shape, rom, rom_size, code % total, x, y);
    }
    // Entries run down the columns of a block 64 tiles wide, and the high row bits select the
    // block. For layer 1, column 3, row 18 gives 0x30 + 2 + 0x400 = 0x432.
    static uint32_t scan(int layer, uint32_t col, uint32_t row) {
        switch (layer) {
        case 0: return (col << 5) | (row & 0x1F) | ((row & 0x20) << 6);
        case 1: return (col << 4) | (row & 0x0F) | ((row & 0x30) << 6);
        default: return (col << 3) | (row & 0x07) | ((row & 0x38) << 6);
        }
    }

    struct layer_pixel {
        bool opaque, high;
        uint16_t pen;
    };
    // Layer 0, 1, 2 = 8x8, 16x16, 32x32 at frame pixel (x, y).
    layer_pixel layer_at(int layer, int x, int y) const {
        const int ts = 8 << layer, size = 64 * ts;
        const bool flipped = ra[17] & 0x8000;
        const int32_t xs_base = ra[6 + 2 * layer], ys = ra[7 + 2 * layer];
        auto wrap = [size](int64_t v) { return int32_t(((v % size) + size) % size); };
        const int32_t uy = flipped ? wrap(255 - y + ys) : wrap(y + ys);
        // Row scroll is looked up by map row, not screen line, so uy has to be known before ux.
        const int32_t xs = (layer == 1 && (ra[17] & 1)) ? rowscroll16[uy] : xs_base;
        const int32_t ux = flipped ? wrap(511 - x + int64_t(xs)) : wrap(x + int64_t(xs));
        const uint32_t m = scan(layer, uint32_t(ux / ts), uint32_t(uy / ts));
        const uint32_t at = base(ra[1 + layer], 0x4000) + 4 * m;
        uint16_t code = word(at);
        const uint16_t attr = word(at + 2);
        if (layer == 2) code &= 0x3FFF;
        static const int kinds[3] = {2, 4, 8};
        const int32_t tile = mapped(kinds[layer], code);
        int px = ux % ts, py = uy % ts;
        // Screen flip needs no change to these bits: ux and uy already run backwards then, which
        // mirrors the tile contents.
        if (attr & 0x20) px = ts - 1 - px;
        if (attr & 0x40) py = ts - 1 - py;
        // On layer 0 the parity of the map column picks the left or right half of the tile shape.
        krv::tiles::tile_kind shape =
            layer == 0   ? ((ux / ts) & 1 ? krv::tiles::tile_kind::half8_right : krv::tiles::tile_kind::half8_left)
            : layer == 1 ? krv::tiles::tile_kind::tile16
                         : krv::tiles::tile_kind::tile32;
        const uint8_t p = tile < 0 ? 15 : pen(shape, uint32_t(tile), px, py);
        // Attribute bits 7 and 8 choose one of four registers, and bit p of that register makes
        // pen p high priority. This holds for transparent pen 15 too, so a pixel can be high
        // without being opaque.
        const uint16_t prio_reg = rb[(0x28 + 2 * ((attr >> 7) & 3)) / 2];
        // Each layer has its own 0x200 pens above the sprites': layer 1 with colour 3 and pen 5
        // gives 0x43 * 16 + 5 = 0x435.
        return {p != 15, ((prio_reg >> p) & 1) != 0, uint16_t(((attr & 0x1F) + 0x20 * (layer + 1)) * 16 + p)};
    }

    bool enabled(int layer) const {
        const uint16_t lc = rb[cfg->layer_control_offset / 2];
        const bool on = (lc & cfg->layer_enable_masks[layer]) != 0;
        if (layer == 0) return on;
        return on && (ra[17] & (layer == 1 ? 4 : 8));
    }

    void sprite_tile(uint32_t code, uint32_t colour, bool fx, bool fy, int x, int y) {
        // The tile's far corner becomes its origin, hence 511 - 15 and 255 - 15. Unlike the
        // layers, the pixel flips must be toggled here.
        if (ra[17] & 0x8000) {
            x = 496 - x;
            y = 240 - y;
            fx = !fx;
            fy = !fy;
        }
        for (int dy = 0; dy < 16; dy++)
            for (int dx = 0; dx < 16; dx++) {
                const int fxp = x + dx, fyp = y + dy;
                if (fxp < 64 || fxp > 447 || fyp < 16 || fyp > 239) continue;
                const uint8_t p = pen(krv::tiles::tile_kind::tile16, code, fx ? 15 - dx : dx, fy ? 15 - dy : dy);
                if (p == 15) continue;
                // The pixel is claimed even when a tile mark hides it, so a later entry cannot
                // show through. This puts earlier list entries in front.
                uint8_t &pr = prio[size_t(fyp) * 512 + size_t(fxp)];
                if (pr == 0) frame[size_t(fyp) * 512 + size_t(fxp)] = uint16_t(colour * 16 + p);
                pr = 31;
            }
    }

    void sprite_pass() {
        for (int e = 0; e < 256; e++) {
            const uint16_t *w = sprites + 4 * e;
            if (w[3] >= 0xFF00) break;
            const int32_t code = mapped(1, w[2]);
            if (code < 0) continue;
            const bool fx = w[3] & 0x20, fy = w[3] & 0x40;
            const int nx = w[3] < 0x100 ? 1 : ((w[3] >> 8) & 0xF) + 1;
            const int ny = w[3] < 0x100 ? 1 : (w[3] >> 12) + 1;
            for (int r = 0; r < ny; r++)
                for (int k = 0; k < nx; k++) {
                    // A flipped sprite reverses the order of its tiles as well as their pixels:
                    // with four columns and x flip, tile 0 is placed 48 pixels to the right.
                    const int kp = fx ? nx - 1 - k : k, rp = fy ? ny - 1 - r : r;
                    // Columns wrap within a row of 16 tiles, while rows simply add 16. From code
                    // 0x12F, k = 1 and r = 1 give 0x120 + 16 = 0x130.
                    const uint32_t tile = uint32_t(((code + k) & 0xF) | (code & ~0xF)) + 16 * uint32_t(r);
                    sprite_tile(tile, w[3] & 0x1F, fx, fy, (w[0] + 16 * kp) & 0x1FF, (w[1] + 16 * rp) & 0x1FF);
                }
        }
    }

    void render() {
        if (ra[17] & 1) {
            const uint32_t table = base(ra[4], 0x800);
            // Both the destination row and the table index wrap at 1024.
            for (uint32_t k = 0; k < 256; k++)
                rowscroll16[(ra[9] + k) & 0x3FF] = word(table + 2 * ((k + ra[16]) & 0x3FF)) + ra[8];
        } else {
            rowscroll16[0] = ra[8];
        }
        for (int y = 16; y <= 239; y++)
            for (int x = 64; x <= 447; x++) {
                frame[size_t(y) * 512 + size_t(x)] = 0xBFF;
                prio[size_t(y) * 512 + size_t(x)] = 0;
            }
        const uint16_t lc = rb[cfg->layer_control_offset / 2];
        // Two-bit fields from bit 6 up give the drawing order: 0 is sprites, 1 to 3 are layers 0
        // to 2. 0x12C0 draws layer 2, layer 1, sprites, then layer 0.
        for (int i = 0; i < 4; i++) {
            const int l = (lc >> (6 + 2 * i)) & 3;
            if (l == 0) {
                sprite_pass();
                continue;
            }
            if (!enabled(l - 1)) continue;
            // Only a layer directly before a sprite slot marks priority; in 0x12C0 that is layer 1
            // alone.
            const bool high_pass = i < 3 && ((lc >> (8 + 2 * i)) & 3) == 0;
            for (int y = 16; y <= 239; y++)
                for (int x = 64; x <= 447; x++) {
                    const layer_pixel p = layer_at(l - 1, x, y);
                    if (p.opaque) frame[size_t(y) * 512 + size_t(x)] = p.pen;
                    // Marks are only added, and a pixel already at 31 stays 31, so a layer drawn
                    // over sprites does not free their pixels.
                    if (high_pass && p.high) prio[size_t(y) * 512 + size_t(x)] |= 1;
                }
        }
    }

    void latch() {
        const uint32_t at = base(ra[0], 0x800);
        for (uint32_t i = 0; i < 0x400; i++) sprites[i] = word(at + 2 * i);
    }

    // Up to `limit` pixels where the chips' frame or priority bitmap differs
    // from the model's, as text; empty when they agree everywhere.
    std::string differences(const krv::mzt1_video &vid, int limit = 5) const {
        std::string text;
        char line[160];
        int bad = 0;
        for (int y = 0; y < 262 && bad < limit; y++)
            for (int x = 0; x < 512 && bad < limit; x++) {
                const size_t i = size_t(y) * 512 + size_t(x);
                if (vid.frame.at(x, y) == frame[i] && vid.prio.at(x, y) == prio[i]) continue;
                std::snprintf(line, sizeof line, "pixel (%d, %d): pen 0x%x prio %d, expected pen 0x%x prio %d; ", x, y,
                              vid.frame.at(x, y), vid.prio.at(x, y), frame[i], prio[i]);
                text += line;
                bad++;
            }
        return text;
    }
};

// What compared frames held: sprite pixels, high-priority cover, each
// layer's pens, and frames drawn flipped or with row scroll.
struct reference_coverage {
    uint64_t sprite = 0, high = 0, layer[3] = {}, flipped = 0, rowscroll = 0;

    void add(const reference_video &ref) {
        for (int y = 16; y <= 239; y++)
            for (int x = 64; x <= 447; x++) {
                const size_t i = size_t(y) * 512 + size_t(x);
                // Pens below 0x200 belong to sprites; the test leaves out claimed pixels where a
                // tile is what shows.
                if (ref.prio[i] == 31 && ref.frame[i] < 0x200) sprite++;
                if (ref.prio[i] == 1) high++;
                if (ref.frame[i] >= 0x200 && ref.frame[i] < 0x800) layer[ref.frame[i] / 0x200 - 1]++;
            }
        if (ref.ra[17] & 0x8000) flipped++;
        // The row-scroll bit alone changes nothing on screen unless layer 1 is enabled.
        if ((ref.ra[17] & 1) && ref.enabled(1)) rowscroll++;
    }
};

} // namespace krv_test
