// The three real tables: their shape, and sets forged to pass them (each file
// brought to its row's CRC-32 by four chosen bytes), checked and loaded.
#include <gtest/gtest.h>

#include <map>
#include <string_view>

#include "board/rom_set.h"
#include "tests/romset/romset_util.h"
#include "tools/crc_forge/crc_forge.h"

using namespace romtest;

namespace {

// Compares the three built-in ROM tables with literal expectations, then runs the checker and
// loader on sets made to match those tables. The fixture builds the contents of each distinct file
// name once, before its first test, and the tests share that map. A test asks for a version as a
// folder or a zip, which is written from the map on demand. The loader tests then compare chosen
// offsets of the loaded image with the bytes that went in.
const krv::rom_catalog &real() { return krv::rom_catalog_default(); }

TEST(RomTables, ShapeOfTheThreeTables) {
    struct span {
        const char *region;
        size_t count;
        uint32_t size;
    };
    const std::vector<span> orvane = {
        {"maincpu", 8, 131072}, {"gfx", 12, 524288}, {"audiocpu", 1, 65536}, {"oki", 2, 131072}};
    const std::vector<span> later = {
        {"maincpu", 3, 524288}, {"gfx", 12, 524288}, {"audiocpu", 1, 65536}, {"oki", 2, 131072}};
    const char *sets[] = {"krv", "krvts", "krvqr"};
    for (int v = 0; v < 3; ++v) {
        krv::rom_table t = krv::rom_table_for(v);
        EXPECT_EQ(real().versions[v].set_name, std::string_view(sets[v]));
        // Runs on across the spans, so the order of the regions is checked too. In version 1 the
        // audiocpu row must be row 15, after 3 program and 12 graphics rows; the load test below
        // relies on these indices.
        size_t row = 0;
        for (const span &s : v == 0 ? orvane : later) {
            for (size_t i = 0; i < s.count; ++i, ++row) {
                // Stops before reading past the end of a short table. The comparison after the
                // loops catches the opposite case, a table with extra rows.
                ASSERT_LT(row, t.count);
                const krv::rom_def &r = t.rows[row];
                EXPECT_EQ(r.region, std::string_view(s.region)) << r.file;
                EXPECT_EQ(r.size, s.size) << r.file;
                // Stand-in names and CRC-32s: "<set>-<region>-<index>.bin", CRC of the name.
                const char *owner = (v == 0 || std::string_view(s.region) == "maincpu") ? sets[v] : "krvts";
                // For version 2, the gfx row with i == 4 must be "krvts-gfx-4.bin", while its
                // program rows start with "krvqr".
                std::string name = std::string(owner) + "-" + s.region + "-" + std::to_string(i) + ".bin";
                // Version 0 has its own oki file names but the CRCs of version 1's:
                // "krv-oki-1.bin" carries the CRC of the text "krvts-oki-1.bin".
                std::string crc_name =
                    v == 0 && std::string_view(s.region) == "oki" ? "krvts-oki-" + std::to_string(i) + ".bin" : name;
                EXPECT_EQ(r.file, name);
                EXPECT_EQ(r.crc32, crc_of({crc_name.begin(), crc_name.end()})) << r.file;
            }
        }
        EXPECT_EQ(row, t.count);
    }
    // A version number past the last gives an empty table, so a loop over its rows does nothing.
    EXPECT_EQ(krv::rom_table_for(3).count, 0u);
}

// One forged file per distinct name of the three tables.
struct forged_sets : ::testing::Test {
    // Static because gtest makes a new fixture object for each test; these two outlive them and
    // are freed in TearDownTestSuite.
    static temp_folder *tmp;
    static std::map<std::string, std::vector<uint8_t>> *bytes;

    static void SetUpTestSuite() {
        tmp = new temp_folder;
        bytes = new std::map<std::string, std::vector<uint8_t>>;
        for (int v = 0; v < 3; ++v) {
            krv::rom_table t = krv::rom_table_for(v);
            for (size_t i = 0; i < t.count; ++i) {
                const krv::rom_def &r = t.rows[i];
                // Versions 1 and 2 share their gfx, audiocpu and oki names, so version 2 adds just
                // its three program files.
                if (bytes->count(r.file)) continue;
                // Equal CRC-32s mean equal contents: Orvane's ADPCM files copy the shared ones.
                std::vector<uint8_t> b;
                for (auto &[name, other] : *bytes)
                    if (crc_of(other) == r.crc32 && other.size() == r.size) b = other;
                if (b.empty()) {
                    b = pattern(r.file, r.size);
                    // The four bytes from 0x1000 on are given up to reach the CRC. The smallest
                    // file is 0x10000 bytes long, so they fit in each one.
                    EXPECT_TRUE(krv::crc_forge(b.data(), b.size(), 0x1000, r.crc32));
                }
                (*bytes)[r.file] = std::move(b);
            }
        }
    }
    static void TearDownTestSuite() {
        delete bytes;
        delete tmp;
    }

    // Lists the files in table order. at() would throw on an unknown name, but set-up has entered
    // each name of the three tables.
    static std::vector<set_file> set_of(int v) {
        std::vector<set_file> out;
        krv::rom_table t = krv::rom_table_for(v);
        for (size_t i = 0; i < t.count; ++i) out.push_back({t.rows[i].file, bytes->at(t.rows[i].file)});
        return out;
    }
    // The path depends on the version alone, so a second call in the suite rewrites the same files
    // with the same bytes.
    static std::string folder_of(int v) {
        std::string p = tmp->at("folder" + std::to_string(v));
        write_folder(p, set_of(v));
        return p;
    }
    static std::string zip_of(int v) {
        std::string p = tmp->at("set" + std::to_string(v) + ".zip");
        write_zip(p, set_of(v));
        return p;
    }
};
temp_folder *forged_sets::tmp = nullptr;
std::map<std::string, std::vector<uint8_t>> *forged_sets::bytes = nullptr;

TEST(CrcForge, ReachesAnyTargetAtAnyPlace) {
    struct {
        size_t size, at;
        // The places cover a buffer of just four bytes, the start, the middle and the last
        // possible spot: 96 + 4 == 100.
        uint32_t target;
    } cases[] = {{4, 0, 0}, {4, 0, 0xffffffff}, {100, 0, 0x12345678}, {100, 96, 0xdeadbeef}, {100, 50, 0x00000001}};
    for (auto &c : cases) {
        auto b = pattern("forge", c.size);
        ASSERT_TRUE(krv::crc_forge(b.data(), b.size(), c.at, c.target));
        EXPECT_EQ(crc_of(b), c.target);
    }
    auto b = pattern("forge", 10);
    // Four bytes from 7 would end at 11, past the 10 available: the call must refuse and leave the
    // buffer as it was.
    EXPECT_FALSE(krv::crc_forge(b.data(), b.size(), 7, 0));
    EXPECT_EQ(b, pattern("forge", 10));
}

TEST_F(forged_sets, EachSetIsIdentifiedFromFolderAndZip) {
    for (int v = 0; v < 3; ++v) {
        for (const std::string &p : {folder_of(v), zip_of(v)}) {
            std::string message = "untouched";
            EXPECT_TRUE(krv::check_rom_set(v, p.c_str(), message)) << message;
            EXPECT_EQ(message, "untouched");
            // Compares addresses: the result points at the catalog's own entry, not at a copy.
            EXPECT_EQ(krv::identify_rom_set(p.c_str()), &real().versions[v]) << p;
        }
    }
}

TEST_F(forged_sets, AnotherVersionsSetIsNamed) {
    std::string message;
    // Version 2's set holds 15 of version 1's 18 files, yet the message names the complete other
    // set instead of listing the three missing programs.
    EXPECT_FALSE(krv::check_rom_set(1, folder_of(2).c_str(), message));
    EXPECT_EQ(message, "This holds Korvath: Quorrin (set 'krvqr'), not Tessaly. Choose it under Quorrin, "
                       "or pick the 'krvts' set here.");
    krv::rom_set_source src;
    src.open(folder_of(0).c_str());
    krv::rom_check c = src.check_version(1);
    EXPECT_EQ(c.found, 2u); // the two ADPCM files, by contents
    EXPECT_FALSE(krv::check_rom_set(1, folder_of(0).c_str(), message));
    EXPECT_EQ(message, "This holds Korvath: Orvane (set 'krv'), not Tessaly. Choose it under Orvane, "
                       "or pick the 'krvts' set here.");
}

TEST_F(forged_sets, LoadedRegionsFollowTheInterleaves) {
    krv::rom_image tz, tf, oz;
    std::string message;
    ASSERT_TRUE(krv::load_rom_set(1, zip_of(1).c_str(), tz, message)) << message;
    ASSERT_TRUE(krv::load_rom_set(1, folder_of(1).c_str(), tf, message)) << message;
    EXPECT_EQ(tz.fingerprint, tf.fingerprint);
    EXPECT_TRUE(tz.maincpu == tf.maincpu && tz.gfx == tf.gfx && tz.audiocpu == tf.audiocpu && tz.oki == tf.oki);

    // Rows of version 1: 0 to 2 program, 3 to 14 graphics, 15 Z80, 16 and 17 oki.
    auto file = [&](int v, size_t row) { return bytes->at(krv::rom_table_for(v).rows[row].file); };
    // Program: swapped byte pairs, blocks at 0, 0x80000, 0x100000.
    EXPECT_EQ(tz.maincpu[0], (file(1, 0)[1] << 8) | file(1, 0)[0]);
    EXPECT_EQ(tz.maincpu[0x80000 / 2 + 1], (file(1, 1)[3] << 8) | file(1, 1)[2]);
    EXPECT_EQ(tz.maincpu[0x100000 / 2], (file(1, 2)[1] << 8) | file(1, 2)[0]);
    EXPECT_EQ(tz.maincpu[0x180000 / 2], 0);
    std::vector<uint8_t> program;
    // The fingerprint is the CRC of the whole program image, high byte of each word first, with
    // the zero tail included.
    for (uint16_t w : tz.maincpu) program.push_back(uint8_t(w >> 8)), program.push_back(uint8_t(w));
    EXPECT_EQ(tz.fingerprint, crc_of(program));
    // Graphics file 5 sits in bank 1, lane 1.
    auto g5 = file(1, 3 + 5);
    // Four files of 0x80000 bytes fill a bank of 0x200000. Each file gives two bytes to every
    // group of eight, so lane 1 starts at offset 2 and its next pair lies 8 further on, at
    // 0x20000A.
    EXPECT_EQ(tz.gfx[0x200002], g5[0]);
    EXPECT_EQ(tz.gfx[0x200003], g5[1]);
    EXPECT_EQ(tz.gfx[0x20000A], g5[2]);
    EXPECT_EQ(tz.gfx[0x20000B], g5[3]);
    // File 11 is bank 2, lane 3. Its last pair goes to the last group, at 0x5ffffe, two bytes
    // before the end of the region.
    EXPECT_EQ(tz.gfx[0x400000 + 6 + 8 * 0x3ffff], file(1, 3 + 11)[0x7fffe]);
    // Z80: fixed window, a zero gap, then the banked half at 0x10000.
    auto z = file(1, 15);
    EXPECT_TRUE(std::equal(z.begin(), z.begin() + 0x8000, tz.audiocpu.begin()));
    EXPECT_TRUE(
        std::all_of(tz.audiocpu.begin() + 0x8000, tz.audiocpu.begin() + 0x10000, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(tz.audiocpu[0x10000], z[0x8000]);
    EXPECT_EQ(tz.audiocpu[0x17fff], z[0xffff]);
    auto oki1 = file(1, 17);
    EXPECT_TRUE(std::equal(oki1.begin(), oki1.end(), tz.oki.begin() + 0x20000));

    // Orvane: four even/odd pairs in 256 KiB blocks, zero above 1 MiB.
    ASSERT_TRUE(krv::load_rom_set(0, zip_of(0).c_str(), oz, message)) << message;
    for (size_t k = 0; k < 4; ++k) {
        // The even file gives the high byte. Each pair fills 0x20000 words, so pair 3 starts at
        // word 0x60000.
        EXPECT_EQ(oz.maincpu[0x20000 * k], (file(0, 2 * k)[0] << 8) | file(0, 2 * k + 1)[0]);
        EXPECT_EQ(oz.maincpu[0x20000 * k + 0x1ffff], (file(0, 2 * k)[0x1ffff] << 8) | file(0, 2 * k + 1)[0x1ffff]);
    }
    EXPECT_TRUE(std::all_of(oz.maincpu.begin() + 0x80000, oz.maincpu.end(), [](uint16_t w) { return w == 0; }));
    EXPECT_EQ(oz.oki, tz.oki); // the same ADPCM bytes under other names
    // The fingerprint covers the program alone, so the equal oki data does not make the two agree.
    EXPECT_NE(oz.fingerprint, tz.fingerprint);
}

} // namespace
