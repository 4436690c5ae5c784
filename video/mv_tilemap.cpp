// Tilemaps: cached pixmap and flags map, index maps with flip, pen groups,
// lazy tile refresh and scrolled, layer-filtered drawing.
#include "video/mv.h"
#include "video/mv_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mv {

namespace {

// The % operator keeps the sign of v, so negative results are moved up into 0..m - 1: wrap(-3,
// 512) is 509. m must be positive.
int32_t wrap(int64_t v, int32_t m) {
    int64_t r = v % m;
    return int32_t(r < 0 ? r + m : r);
}

// Splits the scroll lines (rows or columns, `line` pixels each) of one copy of the
// map placed at `origin` that fall in [cmin, cmax] into runs of equal effective
// scroll, and hands on each run's pixel range and scroll.
template <typename Scroll, typename Emit> void
for_scroll_runs(int32_t origin, int32_t line, int32_t lines, int32_t cmin, int32_t cmax, Scroll scroll_of, Emit emit) {
    // For a map at -8 with 8-pixel lines and a clip of 0..223, the lines run from 8 / 8 = 1 to 231
    // / 8 = 28. line must not be 0, which the callers check.
    int32_t first = std::max(0, (cmin - origin) / line);
    const int32_t last = std::min(lines - 1, (cmax - origin) / line);
    while (first <= last) {
        const int32_t s = scroll_of(first);
        int32_t end = first + 1;
        while (end <= last && scroll_of(end) == s) end++;
        // A run's outer lines may reach past the clip, so both ends are cut to it. The range
        // handed on is inclusive, like clip_rect.
        emit(std::max(origin + first * line, cmin), std::min(origin + end * line - 1, cmax), s);
        first = end;
    }
}

} // namespace

tilemap_t::tilemap_t(tile_set *const *sets, tile_info_fn info, scan_fn scan_function, uint16_t tw, uint16_t th,
                     uint32_t c, uint32_t r) {
    column_major = 0;
    // scan has to be in place before init, which calls it through map_indices.
    scan = std::move(scan_function);
    init(sets, std::move(info), tw, th, c, r);
}

tilemap_t::~tilemap_t() {
    pixmap.free_pixels();
    flagsmap.free_pixels();
}

// Sizes and fills the state from the map's dimensions. The scroll tables get one entry per pixel
// line, enough for scroll_rows up to height and scroll_cols up to width.
void tilemap_t::init(tile_set *const *sets, tile_info_fn info, uint16_t tw, uint16_t th, uint32_t c, uint32_t r) {
    tile_width = tw;
    tile_height = th;
    cols = c;
    rows = r;
    width = int32_t(c * tw);
    height = int32_t(r * th);
    tile_info = std::move(info);
    flip_attributes = 0;
    enabled = 1;
    scroll_rows = scroll_cols = 1;
    all_dirty = 1;
    used_sets = 0;
    std::fill(std::begin(set_sequences), std::end(set_sequences), 0u);
    rowscroll.assign(size_t(height), 0);
    colscroll.assign(size_t(width), 0);
    // Rounds the row length up to a multiple of 8, so a width of 260 gives 264. Pixmap and flags
    // map share the pitch.
    const int32_t pitch = (width + 7) & ~7;
    pixmap.allocate(width, height, pitch);
    flagsmap.allocate(width, height, pitch);
    pen_layer.assign(256 * 256, 0);
    map_indices();
    tile = tile_data{};
    tile.tile_sets = sets;
    // Pens start out on layer 0x10, the layer that make_blit picks when a draw names none.
    for (auto &b : pen_layer) {
        if (b != 0x10) all_dirty = 1;
        b = 0x10;
    }
}

// The scan function takes precedence. Otherwise column 3 of row 2 in a map of 64 columns and 32
// rows is cell 2 * 64 + 3 = 131 by rows, or 2 + 32 * 3 = 98 by columns.
uint32_t tilemap_t::memory_index(uint32_t col, uint32_t row) const {
    if (scan) return scan(col, row, cols, rows);
    return column_major ? row + rows * col : row * cols + col;
}

// Evaluates the scan once per cell and keeps the results, so remap can apply a new flip without
// calling it again. The cached tiles are dropped as well.
void tilemap_t::map_indices() {
    scanned.resize(size_t(rows) * cols);
    uint32_t largest = 0;
    for (uint32_t row = 0; row < rows; row++)
        for (uint32_t col = 0; col < cols; col++) {
            const uint32_t m = memory_index(col, row);
            scanned[size_t(row) * cols + col] = m;
            largest = std::max(largest, m);
        }
    // Sized by the largest index, not the cell count, because a scan may leave gaps. Unused
    // entries keep 0xFFFFFFFF.
    memory_to_logical.assign(size_t(largest) + 1, 0xFFFFFFFFu);
    logical_to_memory.assign(size_t(rows) * cols, 0);
    // 16 bytes past the last tile: the span drawer reads tile bytes in groups of 16.
    tile_flags.assign(size_t(rows) * cols + 16, dirty_tile);
    tile_first_flags.assign(size_t(rows) * cols + 16, 0);
    rendered.assign(size_t(rows) * cols, rendered_tile{});
    remap();
}

// Rebuilds both index maps for the current flip: with 64 columns and x flip, column 0 lands in
// logical column 63. If cells share a memory index, memory_to_logical keeps the last one, while
// each logical cell still finds its memory index.
void tilemap_t::remap() {
    std::fill(memory_to_logical.begin(), memory_to_logical.end(), 0xFFFFFFFFu);
    const bool fx = flip_attributes & 1, fy = flip_attributes & 2;
    for (uint32_t row = 0; row < rows; row++) {
        const uint32_t r2 = fy ? rows - 1 - row : row;
        for (uint32_t col = 0; col < cols; col++) {
            const uint32_t m = scanned[size_t(row) * cols + col];
            const uint32_t l = r2 * cols + (fx ? cols - 1 - col : col);
            if (m < memory_to_logical.size()) memory_to_logical[m] = l;
            logical_to_memory[l] = m;
        }
    }
    // A logical cell may now show a different memory cell, so the tiles must be looked up again.
    all_dirty = 1;
}

// A set mask bit takes the pen off that layer. With mask10 = 0xFFFFFFFE and mask20 = 1, pen 0 is
// on layer 0x10 only and pens 1 to 31 on 0x20 only. Pens from 32 up keep their entry.
void tilemap_t::set_group_masks(uint32_t group, uint32_t mask10, uint32_t mask20) {
    uint8_t *row = pen_layer.data() + size_t(group & 0xFF) * 256;
    bool changed = false;
    for (uint32_t p = 0; p < 32; p++) {
        const uint8_t b = uint8_t((((mask20 >> p) & 1) ? 0 : 0x20) | (((mask10 >> p) & 1) ? 0 : 0x10));
        if (row[p] != b) {
            row[p] = b;
            changed = true;
        }
    }
    // all_dirty makes the tiles be looked up again, and the new generation tells update_tile that
    // flags cached for this group are out of date.
    if (changed) {
        all_dirty = 1;
        group_generation[group & 0xFF]++;
    }
}

// Asks the callback for the cell's tile and compares it with what was last rendered there.
// Depending on the difference it redoes nothing, the flags alone, or pens and flags. Each path
// replaces the dirty mark in tile_flags.
void tilemap_t::update_tile(uint32_t logical, uint32_t col, uint32_t row) {
    const uint32_t m = logical_to_memory[logical];
    tile_info(*this, tile, m); // an empty function throws std::bad_function_call
    uint32_t pitch = tile_width;
    rendered_tile source;
    if (tile.tile_set_index < 8 && tile.tile_sets && tile.tile_sets[tile.tile_set_index]) {
        // Source rows are line_modulo bytes apart in a tile set; pixels that come without a set
        // are taken as packed at the tile's width.
        pitch = tile.tile_sets[tile.tile_set_index]->line_modulo;
        source.set_sequence = tile.tile_sets[tile.tile_set_index]->sequence;
    }
    source.pixels = tile.pixels;
    source.group_generation = group_generation[tile.group];
    source.palette_base = tile.palette_base;
    source.pitch = pitch;
    source.category = tile.category;
    source.group = tile.group;
    // The flips combine by XOR, so a flipped tile in a flipped map is drawn the right way round.
    source.flags = uint8_t(tile.flags ^ (flip_attributes & 3));
    source.pen_mask = tile.pen_mask;
    rendered_tile &last = rendered[logical];
    if (last.valid && last.same_source(source)) {
        // Pixmap and flags map are still right, and so is tile_first_flags; only the summary was
        // overwritten by refresh_if_changed.
        tile_flags[logical] = last.tile_flags;
    } else {
        rows::pen_range range;
        if (last.valid && last.same_pens(source)) {
            // Only the group's pen layers changed: the pens stay, the flags are redone.
            range = {last.pen_lo, last.pen_hi};
        } else {
            range = render_pens(col, row, source.pixels, pitch, source.palette_base, source.flags, source.pen_mask);
        }
        source.tile_flags = render_layers(col, row, source.pixels, pitch, source.category, source.group, source.flags,
                                          source.pen_mask, range);
        source.pen_lo = range.lo;
        source.pen_hi = range.hi;
        source.valid = 1;
        last = source;
        tile_flags[logical] = source.tile_flags;
        // Where the summary shows no variation in the tested bits, the top left pixel speaks for
        // the whole tile, and draw_runs relies on that.
        tile_first_flags[logical] = flagsmap.at(int32_t(col * tile_width), int32_t(row * tile_height));
    }
    const uint8_t g = tile.tile_set_index;
    // Notes the set and its sequence on first use since the last refresh, which gives
    // refresh_if_changed something to compare with.
    if (g < 8 && !((used_sets >> g) & 1) && tile.tile_sets && tile.tile_sets[g]) {
        used_sets |= 1u << g;
        set_sequences[g] = tile.tile_sets[g]->sequence;
    }
}

// Reads the source rows in order and writes them to mirrored places when flipped: in a tile 8
// high, row 0 goes to row 7. The returned range covers the pens after pen_mask, as render_layers
// needs them.
rows::pen_range tilemap_t::render_pens(uint32_t col, uint32_t row, const uint8_t *src, uint32_t src_pitch,
                                       uint32_t palette_base, uint8_t flags, uint8_t pen_mask) {
    const int32_t x0 = int32_t(col * tile_width), y0 = int32_t(row * tile_height);
    rows::pen_range range;
    for (uint32_t ty = 0; ty < tile_height; ty++) {
        const uint32_t oy = (flags & 2) ? tile_height - 1 - ty : ty;
        rows::pens_row(pixmap.row(y0 + int32_t(oy)) + x0, src + size_t(ty) * src_pitch, tile_width, pen_mask,
                       uint16_t(palette_base), (flags & 1) != 0, range);
    }
    return range;
}

// Writes each pixel's category and layer bits to the flags map and returns the layer bits that
// differ within the tile. 0 means that the tile is uniform.
uint8_t tilemap_t::render_layers(uint32_t col, uint32_t row, const uint8_t *src, uint32_t src_pitch, uint8_t category,
                                 uint8_t group, uint8_t flags, uint8_t pen_mask, rows::pen_range range) {
    const int32_t x0 = int32_t(col * tile_width), y0 = int32_t(row * tile_height);
    const uint8_t *layers = pen_layer.data() + size_t(group) * 256;
    // Category and forced layer bits apply to each pixel of the tile, whatever its pen.
    const uint8_t forced = uint8_t(category | (flags & 0x70));
    if (tile_width == 0 || tile_height == 0) return 0xFF; // no pixel: nothing set, nothing clear
    // Every pen in the tile's range on one layer: the flags are one value.
    bool uniform = true;
    // Also tests pens inside the range that the tile does not use. That can only send a uniform
    // tile to the slower loop below, which still returns the right answer.
    for (uint32_t p = range.lo; p <= range.hi && uniform; p++) uniform = layers[p] == layers[range.lo];
    if (uniform) {
        const uint8_t f = uint8_t(forced | layers[range.lo]);
        for (uint32_t ty = 0; ty < tile_height; ty++) std::memset(flagsmap.row(y0 + int32_t(ty)) + x0, f, tile_width);
        return 0;
    }
    uint8_t any = 0, all = 0xFF;
    const bool flip_x = (flags & 1) != 0;
    for (uint32_t ty = 0; ty < tile_height; ty++) {
        const uint32_t oy = (flags & 2) ? tile_height - 1 - ty : ty;
        uint8_t *fl = flagsmap.row(y0 + int32_t(oy)) + x0;
        // An x-flipped row is filled from its right edge leftwards, to match the pens that
        // pens_row stored in reverse.
        if (flip_x) fl += tile_width - 1;
        const ptrdiff_t step = flip_x ? -1 : 1;
        const uint8_t *s = src + size_t(ty) * src_pitch;
        for (uint32_t tx = 0; tx < tile_width; tx++, fl += step) {
            const uint8_t layer = layers[uint8_t(s[tx] & pen_mask)];
            *fl = uint8_t(forced | layer);
            any |= layer;
            all &= layer;
        }
    }
    // A bit survives if some pixels have it and others lack it: layers 0x10 and 0x30 in one tile
    // give 0x30 ^ 0x10 = 0x20.
    return uint8_t(any ^ all);
}

// Only marks tiles as dirty; draw_band renders those that come into view.
void tilemap_t::refresh_if_changed() {
    bool changed = all_dirty != 0;
    for (uint32_t g = 0; g < 8; g++) {
        if (!((used_sets >> g) & 1) || !tile.tile_sets || !tile.tile_sets[g]) continue;
        if (tile.tile_sets[g]->sequence != set_sequences[g]) {
            // The loop goes on after a change, so that the sequences of the other used sets are
            // brought up to date in the same call.
            set_sequences[g] = tile.tile_sets[g]->sequence;
            changed = true;
        }
    }
    if (!changed) return;
    std::fill(tile_flags.begin(), tile_flags.end(), dirty_tile);
    all_dirty = 0;
    // update_tile collects the used sets afresh as the tiles are looked up again.
    used_sets = 0;
}

// Gives the map's left edge for one scroll row, in 0..width - 1. With dx = 0, a scroll of 16 moves
// a 512-pixel map to -16, which wraps to 496. Flipped in x with a visible width of 320 and
// dx_flipped = 0, it is 320 + 16 - 512 = -176, so 336.
int32_t tilemap_t::row_scroll(int32_t row, int32_t visible_width) const {
    // The y flip reverses the order of the scroll rows, while the x flip changes the direction of
    // the scroll.
    const int32_t r = (flip_attributes & 2) ? scroll_rows - 1 - row : row;
    const int64_t v = rowscroll[size_t(r)];
    const int64_t s = (flip_attributes & 1) ? int64_t(visible_width) + v - width - dx_flipped : dx - v;
    return wrap(s, width);
}

int32_t tilemap_t::col_scroll(int32_t col, int32_t visible_height) const {
    const int32_t c = (flip_attributes & 1) ? scroll_cols - 1 - col : col;
    const int64_t v = colscroll[size_t(c)];
    const int64_t s = (flip_attributes & 2) ? int64_t(visible_height) + v - height - dy_flipped : dy - v;
    return wrap(s, height);
}

namespace {

// The pixel test and prio update of one draw (flags as draw takes them).
blit_t make_blit(prio_bitmap &prio, const clip_rect &clip, uint32_t flags, uint8_t priority, uint8_t prio_mask) {
    uint32_t layer = flags & 0x70;
    if (!layer) layer = 0x10;
    blit_t blit;
    blit.prio = &prio;
    blit.clip = clip;
    blit.prio_word = uint32_t(priority) | uint32_t(prio_mask) << 8;
    // A pixel must be on the wanted layer and in the wanted category; its other layer bits are
    // ignored. Flags of 0x22 give mask 0x2F and value 0x22.
    uint32_t mask = layer | 0x0F, value = layer | (flags & 0x0F);
    // 0x80 drops the layer test and leaves only the category.
    if (flags & 0x80) {
        mask = 0x0F;
        value = flags & 0x0F;
    }
    // 0x200 drops the category test. Together with 0x80 the mask becomes 0 and all pixels match.
    if (flags & 0x200) {
        mask &= ~0x0Fu;
        value &= ~0x0Fu;
    }
    blit.mask = uint8_t(mask);
    blit.value = uint8_t(value);
    return blit;
}

} // namespace

void tilemap_t::draw(pen_bitmap &dest, prio_bitmap &prio, const clip_rect &visible, const clip_rect &clip,
                     uint32_t flags, uint8_t priority, uint8_t prio_mask) {
    if (!enabled || width <= 0 || height <= 0) return;
    const pass one{&dest, make_blit(prio, clip, flags, priority, prio_mask)};
    draw_passes(&one, 1, visible, clip);
}

// Draws two layers in one walk over the map, so that dirty tiles are looked up once for both. On
// each stretch of tiles the first pass is finished before the second, which sees the prio values
// it left.
void tilemap_t::draw_pair(pen_bitmap &dest, pen_bitmap &dest2, prio_bitmap &prio, const clip_rect &visible,
                          const clip_rect &clip, uint32_t flags, uint8_t priority, uint8_t prio_mask, uint32_t flags2,
                          uint8_t priority2, uint8_t prio_mask2) {
    if (!enabled || width <= 0 || height <= 0) return;
    const pass both[2] = {{&dest, make_blit(prio, clip, flags, priority, prio_mask)},
                          {&dest2, make_blit(prio, clip, flags2, priority2, prio_mask2)}};
    draw_passes(both, 2, visible, clip);
}

void tilemap_t::draw_passes(const pass *passes, int count, const clip_rect &visible, const clip_rect &clip) {
    // Has to come before any span is drawn, because draw_band only renders tiles already marked as
    // dirty.
    refresh_if_changed();

    // Minimum plus maximum, not the width, makes a flip mirror about the middle of the visible
    // area: 8..327 gives 336, and x = 8 maps to 335 - 8 = 327.
    const int32_t vw = visible.min_x + visible.max_x + 1;
    const int32_t vh = visible.min_y + visible.max_y + 1;

    if (scroll_rows == 1 && scroll_cols == 1) {
        const int32_t x0 = row_scroll(0, vw), y0 = col_scroll(0, vh);
        // The scroll lies in 0..height - 1, so the first copy starts one map higher to fill the
        // part above it: with y0 = 200 and a height of 256, copies start at -56 and 200.
        for (int32_t y = y0 - height; y <= clip.max_y; y += height)
            for (int32_t x = x0 - width; x <= clip.max_x; x += width) draw_spans(passes, count, clip, x, y);
    } else if (scroll_cols == 1) {
        const int32_t rh = height / scroll_rows;
        // More scroll rows than pixel lines would give a line height of 0, by which
        // for_scroll_runs divides.
        if (rh <= 0) return;
        const int32_t y0 = col_scroll(0, vh);
        for (int32_t v = y0 - height; v <= clip.max_y; v += height)
            for_scroll_runs(
                v, rh, scroll_rows, clip.min_y, clip.max_y, [&](int32_t r) { return row_scroll(r, vw); },
                [&](int32_t lo, int32_t hi, int32_t s) {
                    // Each run of rows with equal scroll is drawn as a full map copy behind a clip
                    // narrowed to those rows.
                    clip_rect run = clip;
                    run.min_y = lo;
                    run.max_y = hi;
                    for (int32_t x = s - width; x <= clip.max_x; x += width) draw_spans(passes, count, run, x, v);
                });
    } else if (scroll_rows == 1) {
        const int32_t cw = width / scroll_cols;
        if (cw <= 0) return;
        const int32_t x0 = row_scroll(0, vw);
        // The same with the axes swapped: the copies step across the screen, and each run of
        // columns gets its own vertical position.
        for (int32_t u = x0 - width; u <= clip.max_x; u += width)
            for_scroll_runs(
                u, cw, scroll_cols, clip.min_x, clip.max_x, [&](int32_t c) { return col_scroll(c, vh); },
                [&](int32_t lo, int32_t hi, int32_t t) {
                    clip_rect run = clip;
                    run.min_x = lo;
                    run.max_x = hi;
                    for (int32_t y = t - height; y <= clip.max_y; y += height) draw_spans(passes, count, run, u, y);
                });
    }
    // Several scroll rows and several scroll columns together draw nothing.
}

template <bool TouchPrio> void tilemap_t::draw_runs(const pass &ps, const span_cols &span, uint32_t row_base,
                                                    int32_t c0, int32_t n, int32_t band, int32_t band_end) {
    const blit_t &blit = ps.blit;
    pen_bitmap &dest = *ps.dest;
    const uint8_t priority = uint8_t(blit.prio_word & 0xFF);
    const uint8_t prio_mask = uint8_t(blit.prio_word >> 8);
    const int32_t tw = tile_width, x = span.x, y = span.y;
    // Undrawn tiles this narrow cost less to test pixel by pixel than a new run.
    const int32_t h = band_end - band;
    // The allowance is about 64 pixels of extra testing: 8x8 tiles over a full band may bridge one
    // undrawn tile, over a single row eight.
    const int32_t bridge = h == 1 ? span.bridge_one_row : 64 / (tw * h);
    const uint8_t *tflags = tile_flags.data() + row_base + c0;
    const uint8_t *tfirst = tile_first_flags.data() + row_base + c0;
    // Runs of drawn tiles. A run with a mixed or undrawn tile takes the per-pixel test,
    // which gives opaque tiles the result of a plain copy and undrawn ones none.
    const uint64_t all = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    // Tiles whose pixels differ in a bit this pass tests. The inversion also sets the bits above
    // n, which the mask removes.
    const uint64_t mixed = ~rows::match_bits(tflags, n, blit.mask, 0) & all;
    // Mixed tiles may hold matching pixels and are kept; uniform ones count only if their first
    // pixel matches.
    uint64_t drawn = mixed | rows::match_bits(tfirst, n, blit.mask, blit.value);
    while (drawn) {
        const int a = std::countr_zero(drawn);
        // With drawn = 0b1110110 and a bridge of 1, a is 1 and end is 3. The one-tile gap is then
        // bridged and end becomes 3 + 1 + 3 = 7, so tiles 1 to 6 form one run.
        int end = a + std::countr_one(drawn >> a);
        bool bridged = false;
        // Shifting a 64-bit value by 64 is undefined, so a run that reaches the last bit must stop
        // here.
        while (end < 64) {
            const uint64_t rest = drawn >> end;
            if (!rest) break;
            const int gap = std::countr_zero(rest);
            if (gap > bridge) break;
            end += gap + std::countr_one(rest >> gap);
            bridged = true;
        }
        const uint64_t run = (end - a >= 64 ? ~uint64_t(0) : (uint64_t(1) << (end - a)) - 1) << a;
        drawn &= ~run;
        // A bridged gap holds undrawn tiles, which a plain copy would paint.
        const bool per_pixel = bridged || (mixed & run) != 0;
        const int32_t rx1 = std::max(x + (c0 + a) * tw, span.x1);
        const int32_t rx2 = std::min(x + (c0 + end) * tw, span.x2);
        if (rx1 >= rx2) continue;
        const int32_t w = rx2 - rx1;
        for (int32_t row = band; row < band_end; row++) {
            // Pixmap and flags map are addressed relative to this copy of the map, dest and prio
            // by screen position.
            const uint16_t *src = pixmap.row(row - y) + (rx1 - x);
            uint16_t *d = dest.row(row) + rx1;
            uint8_t *p = blit.prio->row(row) + rx1;
            if (per_pixel) {
                const uint8_t *f = flagsmap.row(row - y) + (rx1 - x);
                rows::select_copy<TouchPrio>(d, p, src, f, w, blit.mask, blit.value, prio_mask, priority);
            } else {
                std::memcpy(d, src, size_t(w) * sizeof(uint16_t));
                if constexpr (TouchPrio) rows::merge_prio(p, w, prio_mask, priority);
            }
        }
    }
}

void tilemap_t::draw_band(const pass *passes, int count, const span_cols &span, int32_t trow, int32_t band,
                          int32_t band_end) {
    const uint32_t row_base = uint32_t(trow) * cols;
    // Up to 64 tiles at a time as bit masks: refresh the dirty ones, then each pass draws.
    for (int32_t c0 = span.col_first; c0 <= span.col_last; c0 += 64) {
        const int32_t n = std::min(64, span.col_last - c0 + 1);
        const uint8_t *tflags = tile_flags.data() + row_base + c0;
        // The dirty tiles are rendered before the passes run, since draw_runs reads the summaries
        // that update_tile writes. Each step clears the lowest set bit.
        for (uint64_t dirty = rows::match_bits(tflags, n, dirty_tile, dirty_tile); dirty; dirty &= dirty - 1) {
            const uint32_t col = uint32_t(c0 + std::countr_zero(dirty));
            update_tile(row_base + col, col, uint32_t(trow));
        }
        for (int k = 0; k < count; k++) {
            // prio_mask 0xFF with priority 0 leaves prio as it is.
            if (passes[k].blit.prio_word != 0xFF00u)
                draw_runs<true>(passes[k], span, row_base, c0, n, band, band_end);
            else
                draw_runs<false>(passes[k], span, row_base, c0, n, band, band_end);
        }
    }
}

// Draws the part of one map copy at (x, y) that lies inside the clip, cut into bands that each
// stay within one tile row.
void tilemap_t::draw_spans(const pass *passes, int count, const clip_rect &clip, int32_t x, int32_t y) {
    span_cols span;
    span.x = x;
    span.y = y;
    span.x1 = std::max(x, clip.min_x);
    span.x2 = std::min(x + width, clip.max_x + 1);
    const int32_t y1 = std::max(y, clip.min_y), y2 = std::min(y + height, clip.max_y + 1);
    if (span.x1 >= span.x2 || y1 >= y2) return;
    // A map at x = -20 with 8-pixel tiles and a clip of 0..319 covers columns 20 / 8 = 2 to 339 /
    // 8 = 42. Both differences are at least 0, so the division rounds down.
    span.col_first = (span.x1 - x) / tile_width;
    span.col_last = (span.x2 - 1 - x) / tile_width;
    span.bridge_one_row = 64 / tile_width;
    int32_t trow = (y1 - y) / tile_height;
    for (int32_t band = y1; band < y2; trow++) {
        // The first and last bands may be partial: a map at y = -3 with 8-pixel tiles, clipped at
        // 0, starts with the band 0..4 and goes on with 5..12.
        const int32_t band_end = std::min(y2, y + (trow + 1) * tile_height);
        draw_band(passes, count, span, trow, band, band_end);
        band = band_end;
    }
}

} // namespace mv
