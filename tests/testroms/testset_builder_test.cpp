// The set builder: sets of arbitrary regions pass the real checker and load
// back into the same regions, and bad regions are refused.
#include "board/rom_set.h"
#include "platform/files.h"
#include "tools/testset_builder/testset_builder.h"

#include <gtest/gtest.h>

namespace {

using krv::testset::set_file;
using krv::testset::set_regions;

// Feeds the set builder regions of noise and takes the result through zip, checker and loader back
// to memory. The builder overwrites the last four bytes of each file and refuses regions that use
// them, so the round trip first clears those bytes, then counts the differences. The second test
// provokes the refusals one by one. The noise comes from a generator whose state runs on through
// all four regions, and setting bit 0 keeps every byte non-zero, so data that gets lost and reads
// as zero shows up.
set_regions noisy_regions(uint32_t seed) {
    set_regions r;
    r.maincpu.resize(krv::rom_maincpu_bytes);
    r.gfx.resize(krv::rom_gfx_bytes);
    r.audiocpu.resize(krv::rom_audiocpu_bytes);
    r.oki.resize(krv::rom_oki_bytes);
    for (std::vector<uint8_t> *v : {&r.maincpu, &r.gfx, &r.audiocpu, &r.oki})
        for (uint8_t &b : *v) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24) | 1;
    return r;
}

// Zeroes the region bytes that become the last four bytes of each file,
// which the forge overwrites; the placement is the loader's.
void clear_file_tails(const krv::rom_version &v, set_regions &r) {
    size_t seen[4] = {};
    const char *names[4] = {"maincpu", "gfx", "audiocpu", "oki"};
    std::vector<uint8_t> *regions[4] = {&r.maincpu, &r.gfx, &r.audiocpu, &r.oki};
    for (size_t row = 0; row < v.table.count; ++row) {
        const krv::rom_def &d = v.table.rows[row];
        size_t u = 0;
        while (std::string(d.region) != names[u]) ++u;
        // `n` is the file's number within its own region, counted in table order; the positions
        // below depend on that order.
        const size_t n = seen[u]++, size = d.size;
        for (size_t at = size - 4; at < size; ++at) {
            // Byte pairs interleave two files: with size 0x20000, file 1 and offset 0x1FFFC, the
            // byte lands at 0x3FFF9. Otherwise program files follow each other with the bytes of
            // each word swapped. Graphics files go in fours, each giving two bytes of every eight:
            // file 1, offset 4 lands at 18. The sound file continues at 0x10000 after its first
            // 0x8000 bytes, and sample files are simply joined.
            size_t pos = 0;
            if (u == 0)
                pos =
                    v.layout == krv::rom_layout_byte_pairs ? (n / 2) * 2 * size + 2 * at + n % 2 : n * size + (at ^ 1);
            else if (u == 1)
                pos = (n / 4) * 4 * size + 8 * (at / 2) + 2 * (n % 4) + at % 2;
            else if (u == 2)
                pos = 0x10000 + at - 0x8000;
            else
                pos = n * size + at;
            (*regions[u])[pos] = 0;
        }
    }
}

std::string temp_path(const std::string &name) { return plat::join(testing::TempDir(), name); }

TEST(testset_builder, sets_of_any_regions_check_and_load_back) {
    const krv::rom_catalog &catalog = krv::rom_catalog_default();
    for (int32_t v = 0; v < catalog.count; ++v) {
        SCOPED_TRACE(catalog.versions[v].set_name);
        set_regions r = noisy_regions(uint32_t(v) + 7);
        clear_file_tails(catalog.versions[v], r);
        // Bytes the loader leaves uncovered stay zero in the image.
        for (size_t i = v == 0 ? 0x100000 : 0x180000; i < r.maincpu.size(); ++i) r.maincpu[i] = 0;
        // The hole between the fixed sound program and its banks belongs to no file. Noise left
        // there would come back as zero and count as differences.
        for (size_t i = 0x8000; i < 0x10000; ++i) r.audiocpu[i] = 0;
        std::vector<set_file> files;
        std::vector<uint8_t> zip;
        std::string error, message;
        ASSERT_TRUE(krv::testset::build_set_files(v, r, files, error)) << error;
        ASSERT_EQ(files.size(), catalog.versions[v].table.count);
        ASSERT_TRUE(krv::testset::zip_set_files(files, zip, error)) << error;
        const std::string path = temp_path("noisy_" + std::to_string(v) + ".zip");
        ASSERT_TRUE(plat::write_file(path, zip.data(), zip.size()));
        ASSERT_TRUE(krv::check_rom_set(v, path.c_str(), message)) << message;
        krv::rom_image image;
        ASSERT_TRUE(krv::load_rom_set(v, path.c_str(), image, message)) << message;
        size_t differ = 0;
        for (size_t k = 0; k < image.maincpu.size(); ++k) {
            // The image holds words and the region bytes, high byte first, so each word is
            // compared in two halves.
            differ += uint8_t(image.maincpu[k] >> 8) != r.maincpu[2 * k];
            differ += uint8_t(image.maincpu[k]) != r.maincpu[2 * k + 1];
        }
        for (auto [mine, loaded] :
             {std::pair{&r.gfx, &image.gfx}, std::pair{&r.audiocpu, &image.audiocpu}, std::pair{&r.oki, &image.oki}})
            for (size_t i = 0; i < loaded->size(); ++i) differ += (*loaded)[i] != (*mine)[i];
        // Only the four forged bytes of each file may differ.
        EXPECT_LE(differ, 4 * files.size());
    }
}

TEST(testset_builder, refuses_wrong_sizes_and_forged_bytes_in_use) {
    set_regions r;
    r.maincpu.assign(krv::rom_maincpu_bytes, 0);
    r.gfx.assign(krv::rom_gfx_bytes, 0);
    r.audiocpu.assign(krv::rom_audiocpu_bytes, 0);
    r.oki.assign(krv::rom_oki_bytes - 1, 0);
    // One dummy entry, so that the size check below can show that a refused build leaves the
    // caller's list alone.
    std::vector<set_file> files(1);
    std::string error;
    EXPECT_FALSE(krv::testset::build_set_files(1, r, files, error));
    EXPECT_NE(error.find("oki"), std::string::npos) << error;
    EXPECT_EQ(files.size(), 1u);

    r.oki.assign(krv::rom_oki_bytes, 0);
    // Sample files are 0x20000 bytes long here, so this byte lies in the four that get
    // overwritten. The error must name the file concerned, row 16 of the table.
    r.oki[0x1FFFF] = 1; // the end of the first sample file
    EXPECT_FALSE(krv::testset::build_set_files(1, r, files, error));
    EXPECT_NE(error.find(krv::rom_table_for(1).rows[16].file), std::string::npos) << error;

    r.oki[0x1FFFF] = 0;
    // Only in version 0's layout does this byte fall into a file's tail. Version 1 places it
    // elsewhere and accepts the same regions below.
    r.maincpu[0x3FFF9] = 1; // Orvane: the end of the odd bytes of the first block
    EXPECT_FALSE(krv::testset::build_set_files(0, r, files, error));
    EXPECT_NE(error.find(krv::rom_table_for(0).rows[1].file), std::string::npos) << error;
    EXPECT_TRUE(krv::testset::build_set_files(1, r, files, error)) << error;

    // Version 3 is no set, and a valid set of regions does not make up for that.
    EXPECT_FALSE(krv::testset::build_set_files(3, r, files, error));
}

} // namespace
