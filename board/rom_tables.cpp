// The file tables of the three versions' ROM sets and the catalog that the
// checker and loader use by default.
//
// The file names and CRC-32 values below are stand-ins, not the published
// ones: each name is "<set>-<region>-<index>.bin" and each CRC-32 is that of
// the name's own text. Sizes, regions and row order are the real ones. Real
// sets are recognised only once the published names and CRC-32 values are
// filled in here.
#include "board/rom_set.h"
#include "board/versions.h"

#include <array>
#include <iterator>

namespace krv {

namespace {

// Marks a CRC-32 that stands in for the published value.
constexpr uint32_t stand_in(uint32_t crc) { return crc; }

// Orvane's two ADPCM files hold the same bytes as the Tessaly/Quorrin ones
// under other names, so their CRC-32 is that of the shared file.
constexpr rom_def krv_rows[] = {
    {"krv-maincpu-0.bin", 131072, stand_in(0x6f9702d6), "maincpu"},
    {"krv-maincpu-1.bin", 131072, stand_in(0x52f72b66), "maincpu"},
    {"krv-maincpu-2.bin", 131072, stand_in(0x155751b6), "maincpu"},
    {"krv-maincpu-3.bin", 131072, stand_in(0x28377806), "maincpu"},
    {"krv-maincpu-4.bin", 131072, stand_in(0x9a17a416), "maincpu"},
    {"krv-maincpu-5.bin", 131072, stand_in(0xa7778da6), "maincpu"},
    {"krv-maincpu-6.bin", 131072, stand_in(0xe0d7f776), "maincpu"},
    {"krv-maincpu-7.bin", 131072, stand_in(0xddb7dec6), "maincpu"},
    {"krv-gfx-0.bin", 524288, stand_in(0x7c920245), "gfx"},
    {"krv-gfx-1.bin", 524288, stand_in(0x41f22bf5), "gfx"},
    {"krv-gfx-2.bin", 524288, stand_in(0x06525125), "gfx"},
    {"krv-gfx-3.bin", 524288, stand_in(0x3b327895), "gfx"},
    {"krv-gfx-4.bin", 524288, stand_in(0x8912a485), "gfx"},
    {"krv-gfx-5.bin", 524288, stand_in(0xb4728d35), "gfx"},
    {"krv-gfx-6.bin", 524288, stand_in(0xf3d2f7e5), "gfx"},
    {"krv-gfx-7.bin", 524288, stand_in(0xceb2de55), "gfx"},
    {"krv-gfx-8.bin", 524288, stand_in(0x4ce24984), "gfx"},
    {"krv-gfx-9.bin", 524288, stand_in(0x71826034), "gfx"},
    {"krv-gfx-10.bin", 524288, stand_in(0xf898e02a), "gfx"},
    {"krv-gfx-11.bin", 524288, stand_in(0xc5f8c99a), "gfx"},
    {"krv-audiocpu-0.bin", 65536, stand_in(0xdbed9bb6), "audiocpu"},
    {"krv-oki-0.bin", 131072, stand_in(0xbfcb3c60), "oki"}, // contents of krvts-oki-0.bin
    {"krv-oki-1.bin", 131072, stand_in(0x82ab15d0), "oki"}, // contents of krvts-oki-1.bin
};

// The fifteen files that Tessaly and Quorrin share, after their own program.
constexpr rom_def shared_rows[15] = {
    {"krvts-gfx-0.bin", 524288, stand_in(0x5ebf1cd3), "gfx"},
    {"krvts-gfx-1.bin", 524288, stand_in(0x63df3563), "gfx"},
    {"krvts-gfx-2.bin", 524288, stand_in(0x247f4fb3), "gfx"},
    {"krvts-gfx-3.bin", 524288, stand_in(0x191f6603), "gfx"},
    {"krvts-gfx-4.bin", 524288, stand_in(0xab3fba13), "gfx"},
    {"krvts-gfx-5.bin", 524288, stand_in(0x965f93a3), "gfx"},
    {"krvts-gfx-6.bin", 524288, stand_in(0xd1ffe973), "gfx"},
    {"krvts-gfx-7.bin", 524288, stand_in(0xec9fc0c3), "gfx"},
    {"krvts-gfx-8.bin", 524288, stand_in(0x6ecf5712), "gfx"},
    {"krvts-gfx-9.bin", 524288, stand_in(0x53af7ea2), "gfx"},
    {"krvts-gfx-10.bin", 524288, stand_in(0xe1d6fb45), "gfx"},
    {"krvts-gfx-11.bin", 524288, stand_in(0xdcb6d2f5), "gfx"},
    {"krvts-audiocpu-0.bin", 65536, stand_in(0xa24afa39), "audiocpu"},
    {"krvts-oki-0.bin", 131072, stand_in(0xbfcb3c60), "oki"},
    {"krvts-oki-1.bin", 131072, stand_in(0x82ab15d0), "oki"},
};

constexpr std::array<rom_def, 18> with_shared(const rom_def (&program)[3]) {
    std::array<rom_def, 18> t{};
    for (size_t i = 0; i < 3; ++i) t[i] = program[i];
    for (size_t i = 0; i < 15; ++i) t[3 + i] = shared_rows[i];
    return t;
}

constexpr rom_def krvts_program[3] = {
    {"krvts-maincpu-0.bin", 524288, stand_in(0x144e29df), "maincpu"},
    {"krvts-maincpu-1.bin", 524288, stand_in(0x292e006f), "maincpu"},
    {"krvts-maincpu-2.bin", 524288, stand_in(0x6e8e7abf), "maincpu"},
};

constexpr rom_def krvqr_program[3] = {
    {"krvqr-maincpu-0.bin", 524288, stand_in(0xd7ec2f21), "maincpu"},
    {"krvqr-maincpu-1.bin", 524288, stand_in(0xea8c0691), "maincpu"},
    {"krvqr-maincpu-2.bin", 524288, stand_in(0xad2c7c41), "maincpu"},
};

constexpr std::array<rom_def, 18> krvts_rows = with_shared(krvts_program);
constexpr std::array<rom_def, 18> krvqr_rows = with_shared(krvqr_program);

// Names and titles come from the version table.
#define KRV_VERSION_NAMES(i) i, version_table[i].set_name, version_table[i].name, version_table[i].full_title
const rom_version versions[] = {
    {KRV_VERSION_NAMES(0), {krv_rows, std::size(krv_rows)}, rom_layout_byte_pairs},
    {KRV_VERSION_NAMES(1), {krvts_rows.data(), krvts_rows.size()}, rom_layout_swapped_words},
    {KRV_VERSION_NAMES(2), {krvqr_rows.data(), krvqr_rows.size()}, rom_layout_swapped_words},
};
#undef KRV_VERSION_NAMES

const rom_catalog catalog = {versions, 3};

} // namespace

const rom_catalog &rom_catalog_default() { return catalog; }

rom_table rom_table_for(int32_t version) {
    const rom_version *v = catalog.find(version);
    return v ? v->table : rom_table{};
}

} // namespace krv
