// testset_builder MAINCPU GFX AUDIOCPU OKI OUTDIR: writes the set of every
// version as OUTDIR/<set name>.zip from the four region files.
#include "platform/files.h"
#include "tools/testset_builder/testset_builder.h"

#include <cstdio>

// Reads the four region files in their fixed argument order, then for each catalog version builds
// the files, zips them in memory and writes the archive last, so a version that fails to build or
// zip leaves no new archive. The first failure ends the run with 1 and keeps the archives of
// earlier versions; a wrong argument count returns 2.
int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: testset_builder MAINCPU GFX AUDIOCPU OKI OUTDIR\n");
        return 2;
    }
    krv::testset::set_regions regions;
    std::vector<uint8_t> *parts[4] = {&regions.maincpu, &regions.gfx, &regions.audiocpu, &regions.oki};
    for (int i = 0; i < 4; ++i) {
        if (plat::read_file(argv[1 + i], 16u << 20, *parts[i]) != plat::read_status::ok) {
            std::fprintf(stderr, "testset_builder: cannot read %s\n", argv[1 + i]);
            return 1;
        }
    }
    const std::string out_dir = argv[5];
    if (!plat::make_folders(out_dir)) {
        std::fprintf(stderr, "testset_builder: cannot create %s\n", out_dir.c_str());
        return 1;
    }
    const krv::rom_catalog &catalog = krv::rom_catalog_default();
    for (int32_t v = 0; v < catalog.count; ++v) {
        std::vector<krv::testset::set_file> files;
        std::vector<uint8_t> zip;
        std::string error;
        // The || skips zipping when the build has failed, so error holds the reason of the step
        // that stopped. The loop counter serves both as the version number here and as the index
        // into catalog.versions.
        if (!krv::testset::build_set_files(v, regions, files, error) ||
            !krv::testset::zip_set_files(files, zip, error)) {
            std::fprintf(stderr, "testset_builder: %s: %s\n", catalog.versions[v].set_name, error.c_str());
            return 1;
        }
        // The archive is named like the version table's zip name.
        const std::string path = plat::join(out_dir, std::string(catalog.versions[v].set_name) + ".zip");
        if (!plat::write_file(path, zip.data(), zip.size())) {
            std::fprintf(stderr, "testset_builder: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
