// The MZT-A/MZT-B video chip pair: per-version configuration, register files,
// graphics RAM views, palette, tilemaps, sprites and frame composition.
#pragma once

#include <cstdint>

#include "base/state_io.h"
#include "video/mv.h"

namespace krv {

using mv::clip_rect;
using mv::pen_bitmap;
using mv::prio_bitmap;

// Tile codes of the drawing kinds in `kinds` from first to last (scaled) live in bank `bank`.
struct tile_range {
    int32_t kinds, first, last, bank;
};

struct mzt1_config {
    const char *name;
    int32_t id_offset;
    int32_t id_value;
    int32_t mult_factor1_offset;
    int32_t mult_factor2_offset;
    int32_t mult_result_lo_offset;
    int32_t mult_result_hi_offset;
    int32_t spare_offsets[3];
    int32_t layer_control_offset;
    int32_t priority_offsets[4];
    int32_t palette_control_offset;
    int32_t layer_enable_masks[5];
    int32_t bank_sizes[4];
    const tile_range *tile_ranges;
    int32_t kick_offset;
};

// Three version rows and a row whose name is null.
extern const mzt1_config mzt1_configs[4];

struct mzt1_video {
    static constexpr uint32_t vram_bytes = 0x30000;
    static constexpr uint32_t vram_words = vram_bytes / 2;
    static constexpr int32_t backdrop_pen = 0xBFF;
    static constexpr clip_rect visible_area{64, 447, 16, 239};

    uint64_t reserved_wide;
    const mzt1_config *config;
    uint16_t *vram;
    uint16_t *regs_a;
    uint16_t *regs_b;
    uint32_t tilemap_region_size;
    uint32_t sprite_region_size;
    uint32_t rowscroll_region_size;
    uint32_t palette_alignment;
    uint8_t empty_tile[1024];
    // Latched regions; a region outside the graphics RAM points at zeros.
    const uint16_t *layer_base[3];
    const uint16_t *sprite_base;
    const uint16_t *rowscroll_base;
    uint16_t *sprite_copy;
    int32_t last_sprite;
    uint32_t scroll[6];
    int32_t reserved[3];
    int32_t flip;
    mv::tile_set *tile_sets[4];
    mv::tilemap_t *tilemaps[3];
    pen_bitmap frame;
    pen_bitmap scratch;
    prio_bitmap prio;
    uint32_t palette[3072];
    // The graphics RAM page (0x2000 words) of each latched tilemap base; -1 outside it.
    int32_t latched_page[3];

    mzt1_video() { clear(); }
    ~mzt1_video() { release(); }
    mzt1_video(const mzt1_video &) = delete;
    mzt1_video &operator=(const mzt1_video &) = delete;

    static const mzt1_config *find_config(const char *name);

    void clear();
    void start(const mzt1_config *cfg, const uint8_t *tile_rom, uint32_t tile_rom_size, uint16_t *vram_words_ptr,
               uint16_t *regs_a_ptr, uint16_t *regs_b_ptr);
    void release();

    void write_regs_a(uint32_t index, uint16_t data, uint16_t mem_mask);
    void write_regs_b(uint32_t index, uint16_t data, uint16_t mem_mask);
    uint16_t read_regs_b(int32_t index, uint8_t kick) const;
    void write_vram(uint32_t word_index, uint16_t data, uint16_t mem_mask);

    // Byte offset of the region of size `size` that an MZT-A base value names.
    static uint32_t ram_base(uint16_t value, uint32_t size) {
        return (uint32_t(value) * 256u) & 0x3FF00u & ~(size - 1);
    }
    void latch_bases();
    void build_palette(uint32_t source);
    void update_layer_masks();
    int32_t map_tile_code(int32_t kind, int32_t code) const;

    void render_frame();
    // The frame again after a state load, which restores everything it is drawn
    // from but not the frame itself; the stored fields keep their loaded values.
    void redraw_frame();
    void latch_sprites();
    void draw_layers(pen_bitmap &target, const clip_rect &clip);
    void draw_sprites(pen_bitmap &target, const clip_rect &clip);
    void draw_layer(pen_bitmap &target, const clip_rect &clip, int32_t layer, uint8_t priority);
    void find_sprite_end();
    void set_flip(bool on);

    static uint32_t scan_8x8(uint32_t col, uint32_t row, uint32_t cols, uint32_t rows);
    static uint32_t scan_16x16(uint32_t col, uint32_t row, uint32_t cols, uint32_t rows);
    static uint32_t scan_32x32(uint32_t col, uint32_t row, uint32_t cols, uint32_t rows);
    void tile_info_8x8(mv::tilemap_t &tm, mv::tile_data &td, uint32_t m);
    void tile_info_16x16(mv::tilemap_t &tm, mv::tile_data &td, uint32_t m);
    void tile_info_32x32(mv::tilemap_t &tm, mv::tile_data &td, uint32_t m);

    void save_state(state_writer &w) const;
    // Fails (reader error set, nothing changed) on short or out-of-range data.
    bool load_state(state_reader &r);

    // Colour of one palette word.
    static uint32_t convert_colour(uint16_t w);

private:
    uint16_t reg_b(int32_t offset) const;
    const uint16_t *region(uint32_t byte_offset) const;
    void tile_info(mv::tile_data &td, uint32_t m, int32_t layer, int32_t kind, int32_t set, uint16_t code_mask,
                   uint32_t colour_offset);
    void apply_flip(int32_t f);
    void forget_layer_bases();
};

} // namespace krv
