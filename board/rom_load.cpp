// Loading a checked ROM set into the board's ROM image: the program, graphics,
// Z80 and ADPCM interleaves and the program fingerprint.
#include "board/rom_set.h"

#include <zlib.h>

namespace krv {

namespace {

using bytes_t = std::vector<uint8_t>;

// Stores a byte when it falls inside the region; a table whose files do not
// fit their region loses the excess rather than writing past it.
void put(bytes_t &region, size_t at, uint8_t v) {
    if (at < region.size()) region[at] = v;
}

void place_program(rom_program_layout layout, const std::vector<bytes_t> &files, bytes_t &image) {
    if (layout == rom_layout_byte_pairs) {
        for (size_t k = 0; k + 1 < files.size(); k += 2) {
            const bytes_t &even = files[k], &odd = files[k + 1];
            size_t block = 0x40000 * (k / 2);
            for (size_t l = 0; l < even.size(); ++l) {
                put(image, block + 2 * l, even[l]);
                put(image, block + 2 * l + 1, l < odd.size() ? odd[l] : 0);
            }
        }
        return;
    }
    for (size_t j = 0; j < files.size(); ++j) {
        const bytes_t &f = files[j];
        size_t block = 0x80000 * j;
        for (size_t m = 0; 2 * m + 1 < f.size(); ++m) {
            put(image, block + 2 * m, f[2 * m + 1]);
            put(image, block + 2 * m + 1, f[2 * m]);
        }
    }
}

// Bank i / 4, lane i % 4: each 8-byte group holds one 16-bit unit of each
// of the bank's four files.
void place_gfx(const std::vector<bytes_t> &files, bytes_t &gfx) {
    for (size_t i = 0; i < files.size(); ++i) {
        if (i / 4 > 2) break;
        size_t base = (i / 4) * 0x200000 + 2 * (i % 4);
        const bytes_t &f = files[i];
        for (size_t m = 0; 2 * m + 1 < f.size(); ++m) {
            put(gfx, base + 8 * m, f[2 * m]);
            put(gfx, base + 8 * m + 1, f[2 * m + 1]);
        }
    }
}

// The first 32 KiB is the fixed window, the rest the banked part at 0x10000.
void place_audiocpu(const std::vector<bytes_t> &files, bytes_t &z80) {
    if (files.empty()) return;
    const bytes_t &f = files[0];
    for (size_t b = 0; b < f.size(); ++b) put(z80, b < 0x8000 ? b : b + 0x8000, f[b]);
}

void place_oki(const std::vector<bytes_t> &files, bytes_t &oki) {
    for (size_t h = 0; h < files.size() && h < 2; ++h)
        for (size_t b = 0; b < files[h].size(); ++b) put(oki, 0x20000 * h + b, files[h][b]);
}

} // namespace

bool load_rom_set(int32_t version, const char *path, rom_image &image, std::string &message,
                  const rom_catalog &catalog) {
    if (!check_rom_set(version, path, message, catalog)) return false;
    const rom_version *v = catalog.find(version);

    rom_set_source src;
    src.open(path);
    rom_reader reader{v->table, src, message};

    // Every file of each region, in table order.
    static constexpr const char *regions[] = {"maincpu", "gfx", "audiocpu", "oki"};
    std::vector<bytes_t> files[4];
    for (size_t i = 0; i < v->table.count; ++i) {
        const rom_def &row = v->table.rows[i];
        for (size_t r = 0; r < 4; ++r) {
            if (std::string_view(row.region) != regions[r]) continue;
            bytes_t bytes;
            if (!rom_set_source::read_member(reader, row.file, bytes)) return false;
            files[r].push_back(std::move(bytes));
        }
    }

    bytes_t program(rom_maincpu_bytes, 0);
    place_program(v->layout, files[0], program);
    std::vector<uint16_t> words(rom_maincpu_bytes / 2);
    for (size_t k = 0; k < words.size(); ++k) words[k] = uint16_t(program[2 * k] << 8 | program[2 * k + 1]);
    uint32_t fingerprint = uint32_t(::crc32(::crc32(0L, Z_NULL, 0), program.data(), uInt(program.size())));

    bytes_t gfx(rom_gfx_bytes, 0), z80(rom_audiocpu_bytes, 0), oki(rom_oki_bytes, 0);
    place_gfx(files[1], gfx);
    place_audiocpu(files[2], z80);
    place_oki(files[3], oki);

    image.version = version;
    image.maincpu = std::move(words);
    image.gfx = std::move(gfx);
    image.audiocpu = std::move(z80);
    image.oki = std::move(oki);
    image.fingerprint = fingerprint;
    return true;
}

} // namespace krv
