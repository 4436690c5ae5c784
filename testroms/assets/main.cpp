// krv_testrom_assets M68K_BIN Z80_BIN OUTDIR: writes maincpu.bin, gfx.bin,
// audiocpu.bin and oki.bin, the regions of our own test sets.
#include "platform/files.h"
#include "testroms/assets/testrom_assets.h"

#include <cstdio>

// Turns the two assembled programs into the four region files of a test set. Both inputs are read
// into memory and make_regions builds every region before the output folder is made, so an
// unreadable or unsuitable program leaves no output behind. A wrong argument count returns 2, a
// later failure returns 1.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: krv_testrom_assets M68K_BIN Z80_BIN OUTDIR\n");
        return 2;
    }
    std::vector<uint8_t> m68k, z80;
    if (plat::read_file(argv[1], 1u << 20, m68k) != plat::read_status::ok ||
        plat::read_file(argv[2], 1u << 20, z80) != plat::read_status::ok) {
        std::fprintf(stderr, "krv_testrom_assets: cannot read the programs\n");
        return 1;
    }
    krv::testset::set_regions regions;
    std::string error;
    if (!krv::testrom::make_regions(m68k, z80, regions, error)) {
        std::fprintf(stderr, "krv_testrom_assets: %s\n", error.c_str());
        return 1;
    }
    const std::string dir = argv[3];
    // The byte members are references into regions, so no region is copied and regions must
    // outlive this table.
    const struct {
        const char *name;
        const std::vector<uint8_t> &bytes;
    } outs[] = {{"maincpu.bin", regions.maincpu},
                {"gfx.bin", regions.gfx},
                {"audiocpu.bin", regions.audiocpu},
                {"oki.bin", regions.oki}};
    if (!plat::make_folders(dir)) {
        std::fprintf(stderr, "krv_testrom_assets: cannot create %s\n", dir.c_str());
        return 1;
    }
    for (const auto &o : outs) {
        if (!plat::write_file(plat::join(dir, o.name), o.bytes.data(), o.bytes.size())) {
            std::fprintf(stderr, "krv_testrom_assets: cannot write %s\n", o.name);
            return 1;
        }
    }
    return 0;
}
