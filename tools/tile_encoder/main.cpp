// tile_encoder KIND INDEX PENS REGION: writes the tiles of a file of pens
// (one byte per pixel, tile after tile) into a graphics region file,
// creating it as 6 MB of zeros when absent.
#include "platform/files.h"
#include "tools/tile_encoder/tile_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Places a run of tiles into a graphics region held in memory and saves the whole region at the
// end. The kind name picks the tile shape, which sets how many pens make one tile, and encode_tile
// then writes each tile at consecutive indexes from INDEX. The region file is written only after
// every tile has been encoded, so a tile out of range leaves it untouched.
struct kind_name {
    const char *name;
    krv::tiles::tile_kind kind;
};

constexpr kind_name kinds[] = {
    {"8l", krv::tiles::tile_kind::half8_left},
    {"8r", krv::tiles::tile_kind::half8_right},
    {"16", krv::tiles::tile_kind::tile16},
    {"32", krv::tiles::tile_kind::tile32},
};

int usage() {
    std::fprintf(stderr, "usage: tile_encoder 8l|8r|16|32 INDEX PENS REGION\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) return usage();
    const kind_name *kind = nullptr;
    for (const kind_name &k : kinds)
        if (std::strcmp(argv[1], k.name) == 0) kind = &k;
    char *end = nullptr;
    const unsigned long index = std::strtoul(argv[2], &end, 0);
    // Base 0 accepts decimal, 0x hex and octal with a leading 0, so 010 means 8. An argument
    // without digits or with trailing characters is refused.
    if (kind == nullptr || end == argv[2] || *end != 0) return usage();

    std::vector<uint8_t> pens;
    if (plat::read_file(argv[3], 64u << 20, pens) != plat::read_status::ok) {
        std::fprintf(stderr, "tile_encoder: cannot read %s\n", argv[3]);
        return 1;
    }
    std::vector<uint8_t> gfx;
    if (plat::stat_path(argv[4]).kind != plat::file_kind::none) {
        if (plat::read_file(argv[4], krv::tiles::gfx_region_bytes, gfx) != plat::read_status::ok ||
            gfx.size() != krv::tiles::gfx_region_bytes) {
            std::fprintf(stderr, "tile_encoder: %s is not a 6 MB graphics region\n", argv[4]);
            return 1;
        }
    } else {
        gfx.assign(krv::tiles::gfx_region_bytes, 0);
    }
    const krv::tiles::tile_shape &s = krv::tiles::shape_of(kind->kind);
    const size_t tile_pens = size_t(s.width) * s.height;
    // A tile takes width * height bytes: 64 for 8l and 8r, 256 for 16, 1024 for 32. A file of 128
    // bytes thus holds two 8x8 tiles.
    if (pens.empty() || pens.size() % tile_pens != 0) {
        std::fprintf(stderr, "tile_encoder: %s does not hold whole %ux%u tiles\n", argv[3], s.width, s.height);
        return 1;
    }
    for (size_t t = 0; t < pens.size() / tile_pens; ++t) {
        // The range test comes before the cast, which would otherwise turn index 0x100000000 into
        // 0 and overwrite the first tile.
        if (index + t > UINT32_MAX || !krv::tiles::encode_tile(kind->kind, gfx.data(), gfx.size(), uint32_t(index + t),
                                                               pens.data() + t * tile_pens)) {
            std::fprintf(stderr, "tile_encoder: tile %zu lies outside the region\n", size_t(index + t));
            return 1;
        }
    }
    if (!plat::write_file(argv[4], gfx.data(), gfx.size())) {
        std::fprintf(stderr, "tile_encoder: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
