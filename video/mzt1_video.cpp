// MZT-A/MZT-B lifecycle, register files, graphics RAM writes, latching,
// tile-code mapping, palette conversion and the video block of the board state.
#include "video/mzt1_video.h"

#include <algorithm>
#include <cstring>

namespace krv {

namespace {

// clang-format off
const tile_range mzt1_tile_ranges[] = {
    {1, 0x00000, 0x07FFF, 0}, {1, 0x08000, 0x0FFFF, 1}, {1, 0x10000, 0x11FFF, 2},
    {8, 0x02000, 0x03FFF, 2}, {2, 0x04000, 0x04FFF, 2}, {4, 0x05000, 0x07FFF, 2},
    {0, 0, 0, 0},
};
// clang-format on

// Zeros read for a region that lies outside the graphics RAM.
const uint16_t zero_region[0x2000] = {};

// Tiles of `w` pixels per 8-pixel group of 4 plane bytes, rows `row_bits` apart.
constexpr mv::tile_layout planar_layout(uint16_t size, uint32_t first_x, uint32_t row_bits, uint32_t increment) {
    mv::tile_layout l{};
    l.width = l.height = size;
    l.total = 0x88800000u;
    l.planes = 4;
    l.plane_offsets[0] = 24;
    l.plane_offsets[1] = 16;
    l.plane_offsets[2] = 8;
    l.plane_offsets[3] = 0;
    // Each group of 8 pixels takes 32 bits, one byte per plane, so pixel 9 lies at first_x + 32 +
    // 1.
    for (uint32_t x = 0; x < size; x++) l.x_offsets[x] = first_x + (x / 8) * 32 + (x % 8);
    for (uint32_t y = 0; y < size; y++) l.y_offsets[y] = y * row_bits;
    l.char_increment = increment;
    return l;
}

// Sets 0 and 1 read the left and right halves of the same 64-byte cell. A 16-pixel tile spans two
// such cells and a 32-pixel tile eight, which is where the shifts in map_tile_code come from.
constexpr mv::tile_layout mzt1_layouts[4] = {
    planar_layout(8, 0, 64, 512),
    planar_layout(8, 32, 64, 512),
    planar_layout(16, 0, 64, 1024),
    planar_layout(32, 0, 128, 4096),
};

} // namespace

// clang-format off
const mzt1_config mzt1_configs[4] = {
    {"krv", 0x32, 0x0401, -1, -1, -1, -1, {-1, -1, -1}, 0x26, {0x28, 0x2A, 0x2C, 0x2E}, 0x30,
     {0x08, 0x10, 0x20, 0, 0}, {0x8000, 0x8000, 0x8000, 0}, mzt1_tile_ranges, 0x36},
    {"krvts", 0x32, -1, 0x00, 0x02, 0x04, 0x06, {0x08, -1, -1}, 0x26, {0x28, 0x2A, 0x2C, 0x2E},
     0x30, {0x02, 0x04, 0x08, 0x30, 0x30}, {0x8000, 0x8000, 0x8000, 0}, mzt1_tile_ranges, 0x36},
    {"krvqr", 0x32, -1, 0x00, 0x02, 0x04, 0x06, {0x08, -1, -1}, 0x26, {0x28, 0x2A, 0x2C, 0x2E},
     0x30, {0x02, 0x04, 0x08, 0x30, 0x30}, {0x8000, 0x8000, 0x8000, 0}, mzt1_tile_ranges, 0x36},
    {nullptr, 0, 0, 0, 0, 0, 0, {0, 0, 0}, 0, {0, 0, 0, 0}, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0},
     nullptr, 0},
};
// clang-format on

void mzt1_video::forget_layer_bases() {
    // A null base differs from whatever region returns, so the next latch_bases redraws every
    // tile. Page -1 matches no RAM write.
    std::fill(std::begin(layer_base), std::end(layer_base), nullptr);
    std::fill(std::begin(latched_page), std::end(latched_page), -1);
}

const mzt1_config *mzt1_video::find_config(const char *name) {
    if (!name) return nullptr;
    // The table ends at the entry with a null name, so an unknown name returns null.
    for (const mzt1_config *c = mzt1_configs; c->name; c++)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

// Pointers are dropped without being freed, so anything allocated must go through release first.
// start deletes what the pointers hold, so they must be null or owned by then.
void mzt1_video::clear() {
    reserved_wide = 0;
    config = nullptr;
    vram = regs_a = regs_b = nullptr;
    tilemap_region_size = sprite_region_size = rowscroll_region_size = palette_alignment = 0;
    std::memset(empty_tile, 0, sizeof empty_tile);
    forget_layer_bases();
    sprite_base = rowscroll_base = nullptr;
    sprite_copy = nullptr;
    last_sprite = 0;
    std::fill(std::begin(scroll), std::end(scroll), 0u);
    std::fill(std::begin(reserved), std::end(reserved), 0);
    flip = 0;
    std::fill(std::begin(tile_sets), std::end(tile_sets), nullptr);
    std::fill(std::begin(tilemaps), std::end(tilemaps), nullptr);
    frame = pen_bitmap{};
    scratch = pen_bitmap{};
    prio = prio_bitmap{};
    std::fill(std::begin(palette), std::end(palette), 0u);
}

void mzt1_video::release() {
    // Pointers are nulled after deletion so that a later start, which deletes before it allocates,
    // doesn't free them twice.
    for (auto &t : tile_sets) {
        delete t;
        t = nullptr;
    }
    for (auto &t : tilemaps) {
        delete t;
        t = nullptr;
    }
    frame.free_pixels();
    scratch.free_pixels();
    prio.free_pixels();
    delete[] sprite_copy;
    sprite_copy = nullptr;
    // Views of memory the board owns end here too.
    forget_layer_bases();
    sprite_base = rowscroll_base = nullptr;
    vram = regs_a = regs_b = nullptr;
}

void mzt1_video::start(const mzt1_config *cfg, const uint8_t *tile_rom, uint32_t tile_rom_size,
                       uint16_t *vram_words_ptr, uint16_t *regs_a_ptr, uint16_t *regs_b_ptr) {
    // The order matters: the tile sets exist before the tilemaps that refer to them, and
    // latch_bases needs the config, the registers and the tilemaps. The RAM and register pointers
    // must be valid, since both are cleared here.
    config = cfg;
    vram = vram_words_ptr;
    regs_a = regs_a_ptr;
    regs_b = regs_b_ptr;
    std::fill(std::begin(reserved), std::end(reserved), 0);
    last_sprite = 0;

    for (int i = 0; i < 4; i++) {
        delete tile_sets[i];
        tile_sets[i] = new mv::tile_set(mzt1_layouts[i], tile_rom, tile_rom_size, 256, 0);
    }
    // Sizes in bytes. A tilemap is 64 by 64 entries of 4 bytes, which makes 0x4000.
    tilemap_region_size = 0x4000;
    sprite_region_size = 0x800;
    rowscroll_region_size = 0x800;
    palette_alignment = 0x400;

    struct layer_shape {
        uint16_t tile;
        mv::scan_fn scan;
        void (mzt1_video::*info)(mv::tilemap_t &, mv::tile_data &, uint32_t);
    };
    const layer_shape shapes[3] = {
        {8, [](uint32_t c, uint32_t r, uint32_t n, uint32_t m) { return scan_8x8(c, r, n, m); },
         &mzt1_video::tile_info_8x8},
        {16, [](uint32_t c, uint32_t r, uint32_t n, uint32_t m) { return scan_16x16(c, r, n, m); },
         &mzt1_video::tile_info_16x16},
        {32, [](uint32_t c, uint32_t r, uint32_t n, uint32_t m) { return scan_32x32(c, r, n, m); },
         &mzt1_video::tile_info_32x32},
    };
    for (int i = 0; i < 3; i++) {
        delete tilemaps[i];
        auto info = shapes[i].info;
        // The callback captures this, so the object must stay at the same address while its
        // tilemaps live.
        tilemaps[i] = new mv::tilemap_t(
            tile_sets, [this, info](mv::tilemap_t &tm, mv::tile_data &td, uint32_t m) { (this->*info)(tm, td, m); },
            shapes[i].scan, shapes[i].tile, shapes[i].tile, 64, 64);
    }
    // Pen 15 is the one draw_sprites passes as transparent, and it is bit 15 in the 0x8000 mask of
    // update_layer_masks.
    std::memset(empty_tile, 15, sizeof empty_tile);

    update_layer_masks();

    delete[] sprite_copy;
    // 256 entries of four words, zeroed so that a frame drawn before the first latch_sprites reads
    // defined data.
    sprite_copy = new uint16_t[0x400]();

    std::memset(vram, 0, vram_bytes);
    std::memset(regs_a, 0, 64);
    std::memset(regs_b, 0, 64);
    // Registers 0 to 4 are the bases of the sprites, the three tilemaps and the row scroll table.
    // By the page bits write_vram tests, the tilemaps start on pages 0, 1 and 2.
    const uint16_t initial_a[5] = {0x9200, 0x9000, 0x9040, 0x9080, 0x9100};
    std::copy(std::begin(initial_a), std::end(initial_a), regs_a);

    // After a restart a base may equal the old pointer. Forgetting it makes the latch mark the new
    // tilemaps dirty all the same.
    forget_layer_bases();
    latch_bases();

    frame.allocate(512, 262, 512);
    scratch.allocate(512, 262, 512);
    prio.allocate(512, 262, 512);
    reserved_wide = 0;
    flip = 0;
    std::fill(std::begin(palette), std::end(palette), 0xFF000000u);
}

// Takes a byte offset, as the config stores them: 0x26 reads word 19. An offset of -1, used for a
// register the version lacks, reads as 0.
uint16_t mzt1_video::reg_b(int32_t offset) const {
    if (!regs_b || offset < 0 || offset >= 64) return 0;
    return regs_b[offset / 2];
}

const uint16_t *mzt1_video::region(uint32_t byte_offset) const {
    // Regions are aligned to their size, which divides the RAM size: wholly in or wholly out.
    if (byte_offset < vram_bytes) return vram + byte_offset / 2;
    // The zero block is as large as a tilemap, the largest region, so callers can read a whole
    // region from it without a bounds check.
    return zero_region;
}

void mzt1_video::write_regs_a(uint32_t index, uint16_t data, uint16_t mem_mask) {
    if (!regs_a || index >= 32) return;
    regs_a[index] = uint16_t((regs_a[index] & ~mem_mask) | (data & mem_mask));
    // Writing register 5 starts the palette conversion, even if its value stays the same. Colour
    // words changed through write_vram don't reach the palette until then, and the palette control
    // in regs_b must already be set.
    if (index == 5) build_palette(ram_base(regs_a[5], palette_alignment));
}

void mzt1_video::write_regs_b(uint32_t index, uint16_t data, uint16_t mem_mask) {
    if (!regs_b || index >= 32) return;
    regs_b[index] = uint16_t((regs_b[index] & ~mem_mask) | (data & mem_mask));
}

namespace {

// What an MZT-B register reads back; every other register reads all ones.
enum reg_b_read : uint8_t { read_id, read_product_low, read_product_high, read_kick };

// The registers a version names by offset, from `lowest` on (below it the
// version has none). Where two name one register the earlier row answers.
struct named_reg_b {
    int32_t mzt1_config::*offset;
    int32_t lowest;
    reg_b_read read;
};

// The kick register has a lowest offset of 1, so 0 there means the version has none; for the other
// rows 0 is a real register.
constexpr named_reg_b reg_b_reads[] = {
    {&mzt1_config::id_offset, 0, read_id},
    {&mzt1_config::mult_result_lo_offset, 0, read_product_low},
    {&mzt1_config::mult_result_hi_offset, 0, read_product_high},
    {&mzt1_config::kick_offset, 1, read_kick},
};

} // namespace

uint16_t mzt1_video::read_regs_b(int32_t index, uint8_t kick) const {
    if (!config) return 0xFFFF;
    for (const named_reg_b &r : reg_b_reads) {
        const int32_t offset = config->*r.offset;
        // The lower bound must be tested as well as the index: -1 / 2 is 0 in C++, so an absent
        // register would otherwise answer for index 0.
        if (offset < r.lowest || index != offset / 2) continue;
        const auto product = [this] {
            // The product is worked out at each read from the factors as they stand. 0x1234 times
            // 0x100 is 0x123400, which reads back as 0x3400 low and 0x0012 high.
            return uint32_t(reg_b(config->mult_factor1_offset)) * uint32_t(reg_b(config->mult_factor2_offset));
        };
        switch (r.read) {
        case read_id: return uint16_t(config->id_value);
        case read_product_low: return uint16_t(product() & 0xFFFF);
        case read_product_high: return uint16_t(product() >> 16);
        case read_kick: return kick;
        }
    }
    return 0xFFFF;
}

// Stores the masked bits, then marks the touched tile in each tilemap that shows this page. A page
// is 0x2000 words and an entry two words, so word 0x6003 is tile 1 of page 3.
void mzt1_video::write_vram(uint32_t word_index, uint16_t data, uint16_t mem_mask) {
    if (!vram || word_index >= vram_words) return;
    vram[word_index] = uint16_t((vram[word_index] & ~mem_mask) | (data & mem_mask));
    if (!tilemaps[0]) return;
    const uint32_t page = (word_index >> 13) & 0xF;
    const uint32_t tile = (word_index >> 1) & 0xFFF;
    for (int i = 0; i < 3; i++) {
        // The latched page counts too: a register moved away and back before the
        // next latch leaves the latched base unchanged but its tiles still shown.
        if (((regs_a[1 + i] & 0x3C0u) >> 6) == page || latched_page[i] == int32_t(page)) tilemaps[i]->mark_dirty(tile);
    }
}

// Takes the bases, scrolls and enables from the registers. Tiles are redrawn in full only when a
// base really moved; otherwise the dirty marks from write_vram are enough. The config must be set.
void mzt1_video::latch_bases() {
    if (!regs_a || !tilemaps[0]) return;
    for (int i = 0; i < 3; i++) {
        const uint16_t *p = region(ram_base(regs_a[1 + i], tilemap_region_size));
        if (p != layer_base[i]) {
            layer_base[i] = p;
            // The zero block isn't part of the RAM, so it gets no page and the pointer difference
            // is taken only inside vram.
            latched_page[i] = p == zero_region ? -1 : int32_t((p - vram) >> 13);
            tilemaps[i]->all_dirty = 1;
        }
    }
    sprite_base = region(ram_base(regs_a[0], sprite_region_size));
    rowscroll_base = region(ram_base(regs_a[4], rowscroll_region_size));
    for (int k = 0; k < 6; k++) scroll[k] = regs_a[6 + k];
    const uint32_t lc = reg_b(config->layer_control_offset);
    const uint32_t vc = regs_a[17];
    // The first tilemap depends on the layer control alone, while the other two also need bit 2 or
    // bit 3 of register 17.
    tilemaps[0]->enabled = (lc & uint32_t(config->layer_enable_masks[0])) != 0;
    tilemaps[1]->enabled = (lc & uint32_t(config->layer_enable_masks[1])) != 0 && (vc & 4);
    tilemaps[2]->enabled = (lc & uint32_t(config->layer_enable_masks[2])) != 0 && (vc & 8);
}

uint32_t mzt1_video::convert_colour(uint16_t w) {
    // Brightness runs from 15 to 45 in steps of 2, and 17 spreads a 4-bit level over 0 to 255. A
    // level of 15 gives 255 at full brightness and 255 * 15 / 45 = 85 at the lowest.
    const uint32_t bright = 15 + 2 * (w >> 12);
    auto level = [bright](uint32_t c4) { return c4 * 17 * bright / 45; };
    return 0xFF000000u | level((w >> 8) & 0xF) << 16 | level((w >> 4) & 0xF) << 8 | level(w & 0xF);
}

// Converts the selected pages of 512 colours; the others keep their old colours. Words beyond the
// RAM convert as 0, which is opaque black.
void mzt1_video::build_palette(uint32_t source) {
    if (!vram || !config) return;
    const uint32_t c = reg_b(config->palette_control_offset);
    uint32_t word = source / 2;
    bool moved = false;
    for (uint32_t j = 0; j < 6; j++) {
        if ((c >> j) & 1) {
            for (uint32_t k = 0; k < 512; k++) {
                const uint32_t at = word + k;
                palette[j * 512 + k] = convert_colour(at < vram_words ? vram[at] : 0);
            }
            word += 512;
            moved = true;
        } else if (moved) {
            // A page left out takes up source space only after the first selected one. Control
            // 0x05 reads page 2 from 1024 words in, but 0x04 reads it from the start.
            word += 512;
        }
    }
}

void mzt1_video::update_layer_masks() {
    if (!config) return;
    for (uint32_t g = 0; g < 4; g++) {
        const int32_t off = config->priority_offsets[g];
        // The register is inverted, so its set bits are the ones left out: 0x0001 gives 0xFFFE. A
        // group without a register gets all 16 bits. The group number is bits 7 and 8 of the tile
        // attributes.
        const uint32_t high = off == -1 ? 0xFFFFu : (~uint32_t(reg_b(off))) & 0xFFFFu;
        for (auto *tm : tilemaps)
            if (tm) tm->set_group_masks(g, high, 0x8000);
    }
}

// Turns a code from RAM into a tile number in ROM, or -1 if no range accepts it. Kinds are single
// bits, so one range can serve several, and the first match wins.
int32_t mzt1_video::map_tile_code(int32_t kind, int32_t code) const {
    int32_t shift;
    switch (kind) {
    case 1:
    case 4: shift = 1; break;
    case 8: shift = 3; break;
    case 2: shift = 0; break;
    default: return -1;
    }
    if (!config || !config->tile_ranges || code < 0) return -1;
    // Ranges and bank sizes count 64-byte cells, so the code is scaled up first and the result
    // scaled back at the end.
    const int64_t scaled = int64_t(code) << shift;
    for (const tile_range *r = config->tile_ranges; r->kinds; r++) {
        if (r->first > scaled || scaled > r->last || !(r->kinds & kind)) continue;
        const int32_t b = std::clamp(r->bank, 0, 3);
        int64_t base = 0;
        for (int32_t i = 0; i < b; i++) base += config->bank_sizes[i];
        // The offset wraps within its bank, which needs a power-of-two bank size. For kind 4, code
        // 0x2900 scales to 0x5200 in bank 2: 0x10000 + 0x5200 = 0x15200, shifted back to 0xA900.
        return int32_t((base + (scaled & (int64_t(config->bank_sizes[b]) - 1))) >> shift);
    }
    return -1;
}

void mzt1_video::apply_flip(int32_t f) {
    flip = f;
    for (auto *tm : tilemaps) {
        if (!tm) continue;
        // flip is 0 or 255, so the mask gives no flip or both axes. Tilemaps are remapped only
        // when that changes.
        const uint32_t attr = uint32_t(f) & 3;
        if (tm->flip_attributes != attr) {
            tm->flip_attributes = attr;
            tm->remap();
        }
    }
}

void mzt1_video::set_flip(bool on) {
    const int32_t f = on ? 255 : 0;
    if (f != flip) apply_flip(f);
}

// load_state reads the fields in this same order. The palette is stored as converted colours
// because its source words may have changed since the last conversion. Layer bases and scrolls are
// left out, since the registers give them again.
void mzt1_video::save_state(state_writer &w) const {
    for (int32_t v : reserved) w.i32(v);
    w.i32(last_sprite);
    if (sprite_copy)
        w.bytes(sprite_copy, 0x800);
    else
        for (int i = 0; i < 0x400; i++) w.u16(0);
    w.bytes(palette, sizeof palette);
    w.i32(flip);
    w.u64(reserved_wide);
}

bool mzt1_video::load_state(state_reader &r) {
    // Everything is read into locals first, so a short or invalid state is refused with the object
    // unchanged.
    int32_t res[3];
    for (auto &v : res) v = r.i32();
    const int32_t last = r.i32();
    uint16_t sprites[0x400];
    r.bytes(sprites, sizeof sprites);
    uint32_t pal[3072];
    r.bytes(pal, sizeof pal);
    const int32_t stored_flip = r.i32();
    const uint64_t wide = r.u64();
    // last_sprite indexes the sprite copy: -4 (none) or a whole entry inside it.
    const bool last_ok = last == -4 || (last >= 0 && last <= 0x3FC && last % 4 == 0);
    if (r.error || !last_ok || !sprite_copy || !tilemaps[0]) {
        r.fail();
        return false;
    }
    std::copy(std::begin(res), std::end(res), reserved);
    last_sprite = last;
    std::memcpy(sprite_copy, sprites, sizeof sprites);
    std::memcpy(palette, pal, sizeof pal);
    reserved_wide = wide;
    apply_flip(stored_flip ? 255 : 0);
    // The RAM contents may differ even where the bases don't, and latch_bases would then redraw
    // nothing by itself. The registers and RAM must be restored before this call, because the
    // latch reads them as they stand.
    for (auto *tm : tilemaps) tm->all_dirty = 1;
    latch_bases();
    return true;
}

} // namespace krv
