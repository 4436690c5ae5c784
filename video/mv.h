// Tile primitives of the video chips: bitmaps, tile sets decoded from planar
// graphics ROM, and cached tilemaps with dirty tracking, flip, pen groups and scroll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace mv {

namespace rows {
struct blocked_values;
struct pen_range;
} // namespace rows

struct clip_rect {
    int32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0; // inclusive
};

// A 2D pixel array; the owner allocates and frees the pixel storage.
template <typename T> struct bitmap_t {
    int32_t width = 0, height = 0, pitch = 0;
    T *pixels = nullptr;
    clip_rect clip{};

    T *row(int32_t y) { return pixels + size_t(y) * size_t(pitch); }
    const T *row(int32_t y) const { return pixels + size_t(y) * size_t(pitch); }
    T &at(int32_t x, int32_t y) { return row(y)[x]; }
    T at(int32_t x, int32_t y) const { return row(y)[x]; }

    // Zeroed storage of h x pitch, clip the whole bitmap.
    void allocate(int32_t w, int32_t h, int32_t p) {
        free_pixels();
        width = w;
        height = h;
        pitch = p;
        // calloc: large maps come as fresh zero pages instead of being cleared by hand.
        pixels = static_cast<T *>(std::calloc(size_t(h) * size_t(p), sizeof(T)));
        if (!pixels) throw std::bad_alloc();
        clip = {0, w - 1, 0, h - 1};
    }
    void free_pixels() {
        std::free(pixels);
        pixels = nullptr;
    }
};
using pen_bitmap = bitmap_t<uint16_t>;
using prio_bitmap = bitmap_t<uint8_t>;

// Values with bit 31 set are fractions of the ROM region (see tile_set).
struct tile_layout {
    uint16_t width = 0, height = 0;
    uint32_t total = 0;
    uint16_t planes = 0;
    uint32_t plane_offsets[8] = {};
    uint32_t x_offsets[32] = {};
    uint32_t y_offsets[32] = {};
    uint32_t char_increment = 0;
};

constexpr uint32_t raw_layout_marker = 0x12345678;

struct tile_set {
    uint16_t width = 0, height = 0;
    uint16_t start_x = 0, start_y = 0;
    uint16_t orig_width = 0, orig_height = 0;
    uint32_t total = 0;
    uint32_t colour_base = 0;
    uint16_t colour_depth = 0, granularity = 0;
    uint32_t total_colours = 0;
    uint32_t line_modulo = 0;
    uint32_t char_modulo = 0;
    const uint8_t *rom = nullptr;
    uint32_t sequence = 0;
    const uint8_t *decoded_pixels = nullptr;
    std::unique_ptr<uint8_t[]> decoded; // uninitialised until a tile is decoded
    std::vector<uint8_t> dirty;
    std::vector<uint32_t> pen_usage;
    // Pens used by each row of each tile (orig_height per tile), kept with pen_usage and
    // written when the tile is decoded: lets the masked drawer skip or simplify rows.
    std::unique_ptr<uint32_t[]> row_usage;
    uint8_t raw = 0;
    uint8_t planes = 0;
    uint32_t char_increment = 0;
    std::vector<uint32_t> plane_offsets, x_offsets, y_offsets;
    tile_layout layout{};
    uint32_t rom_size = 0;

    tile_set(const tile_layout &l, const uint8_t *rom_data, uint32_t size, uint32_t colours, uint32_t base);
    tile_set(const tile_set &) = delete;
    tile_set &operator=(const tile_set &) = delete;

    void apply_layout();
    void decode_tile(uint32_t code);
    // First drawn pixel of a tile (code wraps modulo total), decoded on demand;
    // null when the set has no tiles.
    const uint8_t *tile_pixels(uint32_t code);
    // Pens used by the rows of a decoded tile, or null when the set keeps no pen usage.
    const uint32_t *tile_row_usage(uint32_t code) const {
        return row_usage ? row_usage.get() + size_t(code) * orig_height : nullptr;
    }
    uint32_t palette_base(uint32_t colour) const {
        if (colour >= total_colours) colour = total_colours ? colour % total_colours : 0;
        return colour_base + granularity * colour;
    }

    void draw_masked(pen_bitmap &dest, const clip_rect &clip, uint32_t code, uint32_t colour, bool flip_x, bool flip_y,
                     int32_t x, int32_t y, prio_bitmap &prio, uint32_t prio_mask, uint32_t transparent_pen);
    void draw_masked_all(pen_bitmap &dest, const clip_rect &clip, uint32_t code, uint32_t colour, bool flip_x,
                         bool flip_y, int32_t x, int32_t y, prio_bitmap &prio, uint32_t prio_mask);

private:
    struct tile_job;
    template <int Count>
    void draw_rows(pen_bitmap &dest, prio_bitmap &prio, const tile_job &job, const rows::blocked_values &bv);
    template <bool Masked> void draw_tile(pen_bitmap &dest, const clip_rect &clip, uint32_t code, uint32_t colour,
                                          bool flip_x, bool flip_y, int32_t x, int32_t y, prio_bitmap &prio,
                                          uint32_t prio_mask, uint32_t transparent_pen);
};

struct tilemap_t;

struct tile_data {
    tile_set *const *tile_sets = nullptr;
    const uint8_t *pixels = nullptr;
    uint32_t palette_base = 0;
    uint8_t category = 0;
    uint8_t group = 0;
    uint8_t flags = 0; // bit 0 flip x, bit 1 flip y, bits 4-6 forced layer bits
    uint8_t pen_mask = 0xFF;
    uint8_t tile_set_index = 0xFF;
    uint32_t code = 0;
};

using tile_info_fn = std::function<void(tilemap_t &, tile_data &, uint32_t)>;
using scan_fn = std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t)>;

// What one pass of a draw hands to its spans.
struct blit_t {
    prio_bitmap *prio = nullptr;
    clip_rect clip{};
    uint32_t prio_word = 0; // priority | prio_mask << 8
    uint8_t mask = 0, value = 0;
};

// What a logical tile was last rendered from. A dirty tile whose tile-info result,
// flip and group pen layers are unchanged holds the same pixels, so it is not redrawn:
// the pens behind a tile's pixel pointer (decoded from ROM, or a constant tile) do not
// change while its set's sequence stays.
struct rendered_tile {
    const uint8_t *pixels = nullptr;
    uint64_t group_generation = 0; // of the group's pen-layer row when rendered
    uint32_t palette_base = 0;
    uint32_t pitch = 0;
    uint32_t set_sequence = 0; // a changed tile set may hold other pixels behind the pointer
    uint8_t category = 0, group = 0, flags = 0, pen_mask = 0;
    uint8_t tile_flags = 0;         // the tile flags the render gave
    uint8_t pen_lo = 0, pen_hi = 0; // the smallest and largest pen drawn
    uint8_t valid = 0;

    // The same pixmap pens (the flags may differ).
    bool same_pens(const rendered_tile &o) const {
        return pixels == o.pixels && palette_base == o.palette_base && pitch == o.pitch &&
               set_sequence == o.set_sequence && flags == o.flags && pen_mask == o.pen_mask;
    }
    bool same_source(const rendered_tile &o) const {
        return same_pens(o) && group_generation == o.group_generation && category == o.category && group == o.group;
    }
};

struct tilemap_t {
    static constexpr uint8_t dirty_tile = 0xFF;

    uint8_t column_major = 0;
    scan_fn scan;
    uint8_t enabled = 1;
    int32_t scroll_rows = 1, scroll_cols = 1;
    std::vector<int32_t> rowscroll, colscroll;
    int32_t dx = 0, dx_flipped = 0, dy = 0, dy_flipped = 0;
    uint32_t rows = 0, cols = 0;
    uint16_t tile_width = 0, tile_height = 0;
    int32_t width = 0, height = 0;
    tile_info_fn tile_info;
    tile_data tile{};
    uint32_t flip_attributes = 0;
    uint8_t all_dirty = 1, all_clean = 0;
    uint32_t used_sets = 0;
    uint32_t set_sequences[8] = {};
    std::vector<uint32_t> memory_to_logical, logical_to_memory;
    // The memory index of each unflipped position, as map_indices found it.
    std::vector<uint32_t> scanned;
    std::vector<uint8_t> tile_flags;
    // Flags-map byte of each logical tile's first pixel: all of a uniform tile's bytes.
    std::vector<uint8_t> tile_first_flags;
    // Per logical tile: its source at the last render.
    std::vector<rendered_tile> rendered;
    // Bumped whenever a group's pen-layer row changes.
    uint64_t group_generation[256] = {};
    pen_bitmap pixmap;
    prio_bitmap flagsmap;
    std::vector<uint8_t> pen_layer; // 256 groups x 256 pens

    tilemap_t(tile_set *const *sets, tile_info_fn info, scan_fn scan_function, uint16_t tw, uint16_t th, uint32_t c,
              uint32_t r);
    ~tilemap_t();
    tilemap_t(const tilemap_t &) = delete;
    tilemap_t &operator=(const tilemap_t &) = delete;

    void init(tile_set *const *sets, tile_info_fn info, uint16_t tw, uint16_t th, uint32_t c, uint32_t r);
    void map_indices();
    void remap();
    void mark_dirty(uint32_t memory_index) {
        if (memory_index >= memory_to_logical.size()) return;
        const uint32_t l = memory_to_logical[memory_index];
        if (l == 0xFFFFFFFFu) return;
        tile_flags[l] = dirty_tile;
        all_clean = 0;
    }
    void set_group_masks(uint32_t group, uint32_t mask10, uint32_t mask20);
    void update_tile(uint32_t logical, uint32_t col, uint32_t row);
    void draw(pen_bitmap &dest, prio_bitmap &prio, const clip_rect &visible, const clip_rect &clip, uint32_t flags,
              uint8_t priority, uint8_t prio_mask);
    // draw into dest, then draw with the second flags, priority and prio mask into dest2,
    // in one pass over the spans and tiles: the same pixels as the two calls.
    void draw_pair(pen_bitmap &dest, pen_bitmap &dest2, prio_bitmap &prio, const clip_rect &visible,
                   const clip_rect &clip, uint32_t flags, uint8_t priority, uint8_t prio_mask, uint32_t flags2,
                   uint8_t priority2, uint8_t prio_mask2);
    int32_t row_scroll(int32_t row, int32_t visible_width) const;
    int32_t col_scroll(int32_t col, int32_t visible_height) const;

private:
    uint32_t memory_index(uint32_t col, uint32_t row) const;
    // A tile's render in two halves: the pens into the pixmap, then the layer bits
    // into the flags map (which needs only the range of pens the first half saw).
    rows::pen_range render_pens(uint32_t col, uint32_t row, const uint8_t *src, uint32_t src_pitch,
                                uint32_t palette_base, uint8_t flags, uint8_t pen_mask);
    uint8_t render_layers(uint32_t col, uint32_t row, const uint8_t *src, uint32_t src_pitch, uint8_t category,
                          uint8_t group, uint8_t flags, uint8_t pen_mask, rows::pen_range range);
    void refresh_if_changed();
    // One target of a pass over the spans.
    struct pass {
        pen_bitmap *dest;
        blit_t blit;
    };
    // A span placed at (x, y): its destination columns [x1, x2) and their tiles.
    struct span_cols {
        int32_t x, y, x1, x2, col_first, col_last, bridge_one_row;
    };
    void draw_passes(const pass *passes, int count, const clip_rect &visible, const clip_rect &clip);
    void draw_spans(const pass *passes, int count, const clip_rect &clip, int32_t x, int32_t y);
    // The rows [band, band_end) of tile row trow of a span, for each pass.
    void draw_band(const pass *passes, int count, const span_cols &span, int32_t trow, int32_t band, int32_t band_end);
    // One pass over tiles c0 .. c0 + n - 1 (n <= 64) of the band.
    template <bool TouchPrio> void draw_runs(const pass &ps, const span_cols &span, uint32_t row_base, int32_t c0,
                                             int32_t n, int32_t band, int32_t band_end);
};

} // namespace mv
