// Builds the files of a version's ROM set from the four regions the loader
// makes of them (the inverse of its interleaves), forges the last four
// bytes of each file to the table's CRC-32, and writes sets as zip archives.
#pragma once

#include "board/rom_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace krv::testset {

// The regions as the loader builds them: program image (4 MB of bytes,
// big-endian words), graphics (6 MB), Z80 region (96 KB), samples (256 KB).
struct set_regions {
    std::vector<uint8_t> maincpu;
    std::vector<uint8_t> gfx;
    std::vector<uint8_t> audiocpu;
    std::vector<uint8_t> oki;
};

struct set_file {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The files of version `version` of the catalog in table order. Fails with
// a reason when a region has the wrong size or a byte that the CRC forge
// must overwrite is not zero (it would be lost).
bool build_set_files(int32_t version, const set_regions &regions, std::vector<set_file> &files, std::string &error,
                     const rom_catalog &catalog = rom_catalog_default());

// A zip archive holding the files, as bytes.
bool zip_set_files(const std::vector<set_file> &files, std::vector<uint8_t> &zip, std::string &error);

} // namespace krv::testset
