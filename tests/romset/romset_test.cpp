// ROM-set checking, messages, finding files and loading, on small synthetic
// tables, with every case run on a folder and on a zip archive.
#include <gtest/gtest.h>

#include "board/rom_set.h"
#include "tests/romset/romset_util.h"

using namespace romtest;

namespace {

// Runs the checker, identifier, member reader and loader on a small three-version catalog, passed
// in place of the default one. A test takes a complete set from full_set, may alter it with the
// helpers below, and writes it with make_source as a folder or a zip. The resulting path goes to
// the code under test, and messages are compared word for word. Message strings often start with a
// marker text, so that a success which writes to them is noticed.
enum class kind { folder, zip };

// Returns the path really written, with ".zip" added for archives, so both kinds can share one
// name. Folder names must be new for each different set: write_folder keeps files that are already
// there, and two sets would mix.
std::string make_source(kind k, const temp_folder &t, const std::string &name, const std::vector<set_file> &files) {
    std::string p = t.at(name);
    if (k == kind::folder)
        write_folder(p, files);
    else
        write_zip(p + ".zip", files), p += ".zip";
    return p;
}

const krv::rom_catalog &cat() { return synthetic_catalog(); }

// Works on its own copy of the list. The name must match exactly and should occur once, because
// the bytes are moved into the match; a name that is not in the list changes nothing.
std::vector<set_file> with(std::vector<set_file> files, const std::string &name, std::vector<uint8_t> bytes) {
    for (auto &f : files)
        if (f.name == name) f.bytes = std::move(bytes);
    return files;
}
std::vector<set_file> without(std::vector<set_file> files, const std::string &name) {
    std::erase_if(files, [&](const set_file &f) { return f.name == name; });
    return files;
}
// Upper-casing comes before the prefix is added, so the prefix keeps its own case.
std::vector<set_file> renamed(std::vector<set_file> files, const std::string &prefix, bool upper) {
    for (auto &f : files) {
        // toupper takes values in the range of unsigned char, so a plain char that may be negative
        // is cast first.
        if (upper)
            for (char &c : f.name) c = char(std::toupper(uint8_t(c)));
        f.name = prefix + f.name;
    }
    return files;
}

struct message_case {
    const char *what;
    std::vector<set_file> files;
    int version;
    bool ok;
    std::string message; // exactly; the untouched sentinel when ok
};

std::vector<message_case> message_cases() {
    // Shared opening of the messages for an incomplete set. Missing files come first, then those
    // of wrong size or CRC, each list in table order, so sb-z.bin can be named before sb-g0.bin.
    // Version 2 differs from version 1 in its program alone, but a complete version 2 set is still
    // reported by name. The wrong program has the right 40 bytes of length and fails by CRC; the
    // 63-byte graphics file fails by size.
    const std::string beta = "Not the complete 'sb' set (Test Beta (There 020202)).";
    return {
        {"complete", full_set(cat(), 1), 1, true, "untouched"},
        {"complete under other names", renamed(full_set(cat(), 1), "x-", false), 1, true, "untouched"},
        {"complete in upper case", renamed(full_set(cat(), 1), "", true), 1, true, "untouched"},
        {"another version's set", full_set(cat(), 2), 1, false,
         "This holds Test Gamma (Yonder 030303) (set 'sc'), not Beta. Choose it under Gamma, or pick the 'sb' set "
         "here."},
        {"the byte-pair version's set", full_set(cat(), 0), 1, false,
         "This holds Test Alpha (Here 010101) (set 'sa'), not Beta. Choose it under Alpha, or pick the 'sb' set "
         "here."},
        {"empty",
         {},
         1,
         false,
         (beta + " Missing: sb-p0.bin sb-g0.bin sb-z.bin sb-o0.bin. No file of this version was found.")},
        {"program with wrong contents", with(full_set(cat(), 1), "sb-p0.bin", pattern("other", 40)), 1, false,
         (beta + " Wrong size/CRC: sb-p0.bin.")},
        {"missing and wrong size", with(without(full_set(cat(), 1), "sb-z.bin"), "sb-g0.bin", pattern("sb-g0", 63)), 1,
         false, (beta + " Missing: sb-z.bin. Wrong size/CRC: sb-g0.bin.")},
        {"only the program", {full_set(cat(), 1)[0]}, 1, false, (beta + " Missing: sb-g0.bin sb-z.bin sb-o0.bin.")},
        {"stray files only",
         {{"readme.txt", pattern("x", 40)}},
         0,
         false,
         "Not the complete 'sa' set (Test Alpha (Here 010101)). Missing: sa-p0.bin sa-p1.bin sa-g0.bin sa-z.bin "
         "sa-o0.bin. No file of this version was found."},
    };
}

TEST(RomSetCheck, MessagesAreExactAndAgreeBetweenZipAndFolder) {
    temp_folder t;
    int n = 0;
    for (const message_case &c : message_cases()) {
        for (kind k : {kind::folder, kind::zip}) {
            // The counter gives each case and kind a fresh name. The empty case becomes an empty
            // folder or a zip without entries; both must open and list the missing files, not fail
            // as unopenable.
            std::string path = make_source(k, t, "set" + std::to_string(n++), c.files);
            std::string message = "untouched";
            EXPECT_EQ(krv::check_rom_set(c.version, path.c_str(), message, cat()), c.ok)
                << c.what << (k == kind::zip ? " (zip)" : " (folder)");
            EXPECT_EQ(message, c.message) << c.what << (k == kind::zip ? " (zip)" : " (folder)");
        }
    }
}

TEST(RomSetCheck, CannotOpenNamesThePath) {
    temp_folder t;
    write_bytes(t.at("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    // An existing file that is neither kind of source, an absent one, an absent one whose
    // non-ASCII bytes must reach the message unchanged, and an empty path.
    for (std::string p :
         {t.at("notes.txt"), t.at("absent.zip"), t.at("K\xc3\xb6rvath \xe2\x9c\x93.zip"), std::string()}) {
        std::string message;
        EXPECT_FALSE(krv::check_rom_set(1, p.c_str(), message, cat()));
        EXPECT_EQ(message, "Cannot open \"" + p + "\" as a zip archive or a folder.");
    }
    std::string message;
    // A null path must be reported like an empty one.
    EXPECT_FALSE(krv::check_rom_set(1, nullptr, message, cat()));
    EXPECT_EQ(message, "Cannot open \"\" as a zip archive or a folder.");
}

TEST(RomSetCheck, Utf8PathsAreUsedAsTheyAre) {
    temp_folder t;
    // Holds a two-byte and a three-byte UTF-8 character, which must survive both as a folder name
    // and as an archive name.
    const std::string name = "Spiele \xc3\xbc\xe2\x9c\x93";
    for (kind k : {kind::folder, kind::zip}) {
        std::string path = make_source(k, t, name, full_set(cat(), 2));
        std::string message = "untouched";
        EXPECT_TRUE(krv::check_rom_set(2, path.c_str(), message, cat())) << message;
        // The same path asked for as version 1: it is opened and recognized, so the answer is
        // about the version, not about the path.
        EXPECT_FALSE(krv::check_rom_set(1, path.c_str(), message, cat()));
        EXPECT_EQ(message, "This holds Test Gamma (Yonder 030303) (set 'sc'), not Beta. Choose it under Gamma, or pick "
                           "the 'sb' set here.");
    }
}

TEST(RomSetCheck, FoundCountsFilesFoundByContents) {
    temp_folder t;
    for (kind k : {kind::folder, kind::zip}) {
        std::string path = make_source(k, t, k == kind::zip ? "z" : "f", full_set(cat(), 0));
        krv::rom_set_source src;
        src.open(path.c_str());
        ASSERT_TRUE(src.ok);
        // One opened source can be checked against several versions; the results are separate.
        krv::rom_check c = src.check_version(1, cat());
        EXPECT_EQ(c.found, 1u); // sa-o0.bin holds the bytes of sb-o0.bin
        // Each name is preceded by a space, so the list can follow directly after "Missing:".
        EXPECT_EQ(c.missing, " sb-p0.bin sb-g0.bin sb-z.bin");
        EXPECT_EQ(c.wrong, "");
        EXPECT_FALSE(c.program_complete);
        // The flag belongs to the version asked about: both sa program files are here, but
        // sb-p0.bin is not.
        EXPECT_TRUE(src.check_version(0, cat()).program_complete);
    }
}

TEST(RomSetCheck, ZipMembersAreNamedByTheirLastComponent) {
    temp_folder t;
    auto files = full_set(cat(), 1);
    // The three names use slashes, backslashes and a mix, with other letter case. This runs on a
    // zip only, as write_folder makes no subfolders for such names.
    files[0].name = "roms/SB/SB-P0.BIN";
    files[1].name = "roms\\sb\\sb-g0.bin";
    files[2].name = "a/b\\Sb-Z.bin";
    // A folder entry has nothing after its last slash and no bytes; it must not disturb the check.
    files.push_back({"roms/", {}});
    std::string path = make_source(kind::zip, t, "sub", files);
    std::string message = "untouched";
    EXPECT_TRUE(krv::check_rom_set(1, path.c_str(), message, cat()));
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(krv::identify_rom_set(path.c_str(), cat()), &cat().versions[1]);
}

TEST(RomSetCheck, FirstOfTwoNamesEqualIgnoringCaseIsUsed) {
    temp_folder t;
    const auto good = full_set(cat(), 1);
    auto wrong_first = good, right_first = good;
    // The wrong file comes first and takes the name, so the right bytes in the later member do not
    // help. In the second list the order is reversed and the check passes. A zip is used because
    // it keeps the order in which members were added.
    wrong_first.insert(wrong_first.begin(), {"SB-P0.BIN", pattern("other", 40)});
    right_first.push_back({"SB-P0.BIN", pattern("other", 40)});
    std::string message;
    EXPECT_FALSE(krv::check_rom_set(1, make_source(kind::zip, t, "a", wrong_first).c_str(), message, cat()));
    EXPECT_EQ(message, "Not the complete 'sb' set (Test Beta (There 020202)). Wrong size/CRC: sb-p0.bin.");
    EXPECT_TRUE(krv::check_rom_set(1, make_source(kind::zip, t, "b", right_first).c_str(), message, cat()));
}

TEST(RomSetCheck, IdentifyPicksTheFirstCompleteVersion) {
    temp_folder t;
    // Version 2's files are put before version 0's, yet version 0 must win: catalog order decides,
    // not the order inside the source.
    auto both = full_set(cat(), 2);
    for (auto &f : full_set(cat(), 0)) both.push_back(f);
    struct {
        std::vector<set_file> files;
        const krv::rom_version *want;
    } cases[] = {
        {full_set(cat(), 0), &cat().versions[0]},
        {full_set(cat(), 2), &cat().versions[2]},
        {both, &cat().versions[0]},
        {without(full_set(cat(), 1), "sb-z.bin"), nullptr},
    };
    int n = 0;
    for (auto &c : cases)
        for (kind k : {kind::folder, kind::zip}) {
            std::string p = make_source(k, t, "id" + std::to_string(n++), c.files);
            EXPECT_EQ(krv::identify_rom_set(p.c_str(), cat()), c.want) << p;
        }
    // A path that cannot be opened gives null, the same answer as an incomplete set.
    EXPECT_EQ(krv::identify_rom_set(t.at("absent").c_str(), cat()), nullptr);
}

TEST(RomSetRead, ReadMemberMessages) {
    temp_folder t;
    for (kind k : {kind::folder, kind::zip}) {
        auto files = with(full_set(cat(), 1), "sb-p0.bin", pattern("other", 40));
        // The right program bytes under a name no table has, next to an sb-p0.bin with wrong ones.
        files.push_back({"copy.bin", synthetic_bytes(cat().versions[1].table.rows[0])});
        // A real file of version 0, present in the source but with no row in version 1's table.
        files.push_back({"sa-p0.bin", synthetic_bytes(cat().versions[0].table.rows[0])});
        std::string path = make_source(k, t, k == kind::zip ? "z" : "f", files);
        krv::rom_set_source src;
        src.open(path.c_str());
        ASSERT_TRUE(src.ok);
        std::string message = "before";
        // Ties a table to an opened source and to the message string, which read_member writes
        // through the reader when it fails.
        krv::rom_reader reader{cat().versions[1].table, src, message};
        std::vector<uint8_t> bytes;
        // Found by name with wrong bytes: the right bytes under another name do not stand in.
        EXPECT_FALSE(krv::rom_set_source::read_member(reader, "sb-p0.bin", bytes));
        EXPECT_EQ(message, "sb-p0.bin: read error or CRC mismatch.");
        // The table is what counts: the file can be read from the source, but it is still refused.
        EXPECT_FALSE(krv::rom_set_source::read_member(reader, "sa-p0.bin", bytes));
        EXPECT_EQ(message, "sa-p0.bin: not part of this set.");
        EXPECT_FALSE(krv::rom_set_source::read_member(reader, "SB-G0.BIN", bytes)); // the table's spelling only
        EXPECT_EQ(message, "SB-G0.BIN: not part of this set.");
        message = "kept";
        EXPECT_TRUE(krv::rom_set_source::read_member(reader, "sb-g0.bin", bytes));
        EXPECT_EQ(bytes, synthetic_bytes(cat().versions[1].table.rows[1]));
        EXPECT_EQ(message, "kept");
    }
}

// The vectors are compared inside EXPECT_TRUE so that a difference does not print their contents.
void expect_same_image(const krv::rom_image &a, const krv::rom_image &b) {
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_TRUE(a.maincpu == b.maincpu);
    EXPECT_TRUE(a.gfx == b.gfx);
    EXPECT_TRUE(a.audiocpu == b.audiocpu);
    EXPECT_TRUE(a.oki == b.oki);
}

// Splits words into bytes, high byte first: 0x1234 becomes 0x12, 0x34. This is the order the
// fingerprint is taken in.
std::vector<uint8_t> image_bytes(const krv::rom_image &img) {
    std::vector<uint8_t> out;
    for (uint16_t w : img.maincpu) {
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
    }
    return out;
}

TEST(RomSetLoad, InterleavesAndFingerprint) {
    temp_folder t;
    // These two versions cover both layouts, byte pairs and swapped words; version 2 uses the same
    // one as version 1.
    for (int v : {0, 1}) {
        // Indexed by int(kind): folder is 0, zip is 1.
        krv::rom_image img[2];
        for (kind k : {kind::folder, kind::zip}) {
            std::string path = make_source(k, t, "load" + std::to_string(v) + (k == kind::zip ? "z" : "f"),
                                           renamed(full_set(cat(), v), "", true));
            std::string message = "untouched";
            ASSERT_TRUE(krv::load_rom_set(v, path.c_str(), img[int(k)], message, cat())) << message;
            EXPECT_EQ(message, "untouched");
        }
        expect_same_image(img[0], img[1]);
        const krv::rom_image &im = img[0];
        const auto &rows = cat().versions[v].table.rows;
        // The regions have fixed sizes however small the files are. maincpu counts words, so its
        // 0x200000 entries make 4 MiB.
        ASSERT_EQ(im.maincpu.size(), 0x200000u);
        ASSERT_EQ(im.gfx.size(), 0x600000u);
        ASSERT_EQ(im.audiocpu.size(), 0x18000u);
        ASSERT_EQ(im.oki.size(), 0x40000u);
        EXPECT_EQ(im.version, v);
        std::vector<uint8_t> program = image_bytes(im);
        EXPECT_EQ(im.fingerprint, crc_of(program));
        if (v == 0) {
            auto even = synthetic_bytes(rows[0]), odd = synthetic_bytes(rows[1]);
            for (size_t l = 0; l < even.size(); ++l) {
                EXPECT_EQ(program[2 * l], even[l]);
                EXPECT_EQ(program[2 * l + 1], odd[l]);
            }
            // Shows that the fingerprint comes from the image and not from the first program file.
            EXPECT_NE(im.fingerprint, crc_of(even));
        } else {
            auto p = synthetic_bytes(rows[0]);
            EXPECT_EQ(im.maincpu[0], (p[1] << 8) | p[0]);
            // m ^ 1 swaps neighbours: file byte 4 lands at 5, and byte 5 at 4.
            for (size_t m = 0; m < p.size(); ++m) EXPECT_EQ(program[m ^ 1], p[m]);
        }
        // Version 0 fills 2 * 32 = 64 bytes and version 1 only 40, so beyond 64 both must be zero.
        // ASSERT stops at the first bad byte instead of reporting millions.
        for (size_t b = 64; b < program.size(); ++b) ASSERT_EQ(program[b], 0) << b;
        // Row indices of gfx, audiocpu and oki: 2, 3, 4 after two program files, or 1, 2, 3 after
        // one.
        size_t g = v == 0 ? 2 : 1, z = g + 1, o = z + 1;
        auto gfx = synthetic_bytes(rows[g]);
        // The single graphics file fills lane 0, two bytes in each group of eight. Its 64 bytes
        // reach 32 groups, and the next lane has no file and stays zero.
        for (size_t m = 0; 2 * m < gfx.size(); ++m) {
            EXPECT_EQ(im.gfx[8 * m], gfx[2 * m]);
            EXPECT_EQ(im.gfx[8 * m + 1], gfx[2 * m + 1]);
            EXPECT_EQ(im.gfx[8 * m + 2], 0);
        }
        auto z80 = synthetic_bytes(rows[z]);
        // 48 bytes lie well inside the first 0x8000, which are loaded without a shift.
        EXPECT_TRUE(std::equal(z80.begin(), z80.end(), im.audiocpu.begin()));
        auto oki = synthetic_bytes(rows[o]);
        EXPECT_TRUE(std::equal(oki.begin(), oki.end(), im.oki.begin()));
    }
}

TEST(RomSetLoad, FailedLoadLeavesTheImageAlone) {
    temp_folder t;
    std::string path = make_source(kind::folder, t, "set", full_set(cat(), 1));
    std::string message;
    krv::rom_image img, before;
    ASSERT_TRUE(krv::load_rom_set(1, path.c_str(), img, message, cat()));
    // A full copy to compare with after each failed load, since img is passed in again each time.
    before = img;
    // Another version's set, and a file that goes bad after the source is opened.
    EXPECT_FALSE(krv::load_rom_set(0, path.c_str(), img, message, cat()));
    EXPECT_EQ(message, "This holds Test Beta (There 020202) (set 'sb'), not Alpha. Choose it under Beta, or pick the "
                       "'sa' set here.");
    expect_same_image(img, before);

    krv::rom_set_source src;
    src.open(path.c_str());
    // Same length as the original, so only the CRC can tell. The source was opened before this
    // write, so read_member has to check the bytes it reads now.
    write_bytes(path + "/sb-z.bin", pattern("changed", 48));
    message.clear();
    krv::rom_reader reader{cat().versions[1].table, src, message};
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(krv::rom_set_source::read_member(reader, "sb-z.bin", bytes));
    EXPECT_EQ(message, "sb-z.bin: read error or CRC mismatch.");
    // Starts again from the path, so the changed file is found by the set check and the message is
    // that of an incomplete set.
    EXPECT_FALSE(krv::load_rom_set(1, path.c_str(), img, message, cat()));
    EXPECT_EQ(message, "Not the complete 'sb' set (Test Beta (There 020202)). Wrong size/CRC: sb-z.bin.");
    expect_same_image(img, before);
}

} // namespace
