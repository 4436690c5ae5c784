// Hostile and broken ROM-set input: truncated archives, a member declaring
// gigabytes, oversized and special folder files, a text file as the path.
// Each gives a clear message, with no crash and no large allocation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/rom_set.h"
#include "tests/romset/alloc_probe.h"
#include "tests/romset/romset_util.h"

using namespace romtest;

namespace {

// Feeds damaged, oversized and wrong-typed paths to the ROM-set code and checks the exact message,
// the failure and the memory asked for. Archives and folders are built from a synthetic catalog,
// changed in one respect, then passed to try_set, which runs the check and the load on the same
// path. Some tests also open a rom_set_source and read single members through a rom_reader. The
// allocation probe keeps one maximum for the whole process, so it is reset before the calls it is
// to measure.
const krv::rom_catalog &cat() { return synthetic_catalog(); }
constexpr size_t allocation_cap = 64u << 20; // far below any size the input declares

void sparse_file(const std::string &p, uint64_t size) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

// Keeps the two messages apart so that a test can require the check and the load to word a failure
// alike.
struct outcome {
    bool checked, loaded;
    std::string check_message, load_message;
};

// Runs the load even when the check has failed, so that the load is shown to refuse bad input by
// itself.
outcome try_set(const std::string &path, int version = 1) {
    outcome o;
    krv::rom_image img;
    o.checked = krv::check_rom_set(version, path.c_str(), o.check_message, cat());
    o.loaded = krv::load_rom_set(version, path.c_str(), img, o.load_message, cat());
    return o;
}

// The shared beginning of the message for version 1; tests append the "Missing" and "Wrong
// size/CRC" parts they expect.
const std::string beta = "Not the complete 'sb' set (Test Beta (There 020202)).";

TEST(RomSetBadInput, TruncatedZipsNeverPass) {
    temp_folder t;
    write_zip(t.at("good.zip"), full_set(cat(), 1));
    const auto whole = read_bytes(t.at("good.zip"));
    // Guards the cut points below: the fixed lengths must be shorter than the archive, and size -
    // 23 must not wrap around.
    ASSERT_GT(whole.size(), 200u);
    // A zip's end record is 22 bytes when it has no comment, so the cuts include a file of exactly
    // that length, one that loses that record and one byte more, and one that lacks only its last
    // byte.
    for (size_t len :
         {size_t(0), size_t(4), size_t(22), whole.size() / 3, whole.size() / 2, whole.size() - 23, whole.size() - 1}) {
        std::string p = t.at("cut" + std::to_string(len) + ".zip");
        write_bytes(p, {whole.begin(), whole.begin() + long(len)});
        reset_largest_allocation();
        outcome o = try_set(p);
        EXPECT_FALSE(o.checked) << len;
        EXPECT_FALSE(o.loaded) << len;
        EXPECT_EQ(o.check_message, "Cannot open \"" + p + "\" as a zip archive or a folder.") << len;
        EXPECT_EQ(o.load_message, o.check_message) << len;
        EXPECT_LT(largest_allocation(), allocation_cap);
    }
}

TEST(RomSetBadInput, MutatedZipsReadRightOrFailCleanly) {
    temp_folder t;
    write_zip(t.at("good.zip"), full_set(cat(), 1));
    const auto whole = read_bytes(t.at("good.zip"));
    const krv::rom_table &table = cat().versions[1].table;
    const std::string p = t.at("mutated.zip");
    int passed = 0;
    for (size_t at = 0; at < whole.size(); ++at) {
        // Two changes for each position: all bits set, and the lowest bit flipped. Where the byte
        // is already 0xff the first leaves the archive as it was, and it then rightly passes.
        for (uint8_t v : {uint8_t(0xff), uint8_t(whole[at] ^ 0x01)}) {
            auto bytes = whole;
            bytes[at] = v;
            write_bytes(p, bytes);
            std::string message;
            if (!krv::check_rom_set(1, p.c_str(), message, cat())) {
                ASSERT_FALSE(message.empty()) << at;
                continue;
            }
            // A single changed byte that still passes changed nothing that counts.
            ++passed;
            // A passing check is not taken as proof: the archive is opened again and each row's
            // member must either give the exact expected bytes or fail with the exact message.
            // Wrong bytes returned as a success are what this would catch.
            krv::rom_set_source src;
            src.open(p.c_str());
            krv::rom_reader reader{table, src, message};
            for (size_t r = 0; r < table.count; ++r) {
                std::vector<uint8_t> got;
                if (krv::rom_set_source::read_member(reader, table.rows[r].file, got))
                    ASSERT_EQ(got, synthetic_bytes(table.rows[r])) << at;
                else
                    ASSERT_EQ(message, std::string(table.rows[r].file) + ": read error or CRC mismatch.") << at;
            }
        }
    }
    EXPECT_GT(passed, 0); // times, dates and the case of names do not matter
}

TEST(RomSetBadInput, DamagedMemberBytesFailTheRead) {
    temp_folder t;
    write_zip(t.at("good.zip"), full_set(cat(), 1));
    auto bytes = read_bytes(t.at("good.zip"));
    // The stored bytes of the first member follow its 30-byte header and name.
    bytes[30 + 9 + 5] ^= 0x40;
    // The name sb-p0.bin is 9 bytes long, so index 30 + 9 + 5 = 44 is the sixth byte of its data.
    // The headers and the recorded CRC are unchanged.
    write_bytes(t.at("bad.zip"), bytes);
    krv::rom_set_source src;
    src.open(t.at("bad.zip").c_str());
    // Opening succeeds despite the damage; the mismatch only comes out when the member is read.
    ASSERT_TRUE(src.ok);
    std::string message;
    krv::rom_reader reader{cat().versions[1].table, src, message};
    std::vector<uint8_t> out;
    EXPECT_FALSE(krv::rom_set_source::read_member(reader, "sb-p0.bin", out));
    EXPECT_EQ(message, "sb-p0.bin: read error or CRC mismatch.");
}

TEST(RomSetBadInput, MemberDeclaringHugeSizeIsNeverExtracted) {
    temp_folder t;
    const krv::rom_def &row = cat().versions[1].table.rows[0];
    const auto good = synthetic_bytes(row);
    // The second case is for sizes cut to 32 bits: 4 GiB + row.size would become row.size and look
    // right. The third differs by a single byte, so a check that only refuses huge sizes would let
    // it through.
    struct {
        const char *what;
        uint64_t declared;
    } cases[] = {
        {"5 GiB", 5ull << 30},
        {"4 GiB + the row's size (its low 32 bits equal the row)", (4ull << 30) + row.size},
        {"one byte more than the row", row.size + 1ull},
    };
    for (auto &c : cases) {
        std::string p = t.at(std::to_string(c.declared) + ".zip");
        write_bytes(p, zip_declaring(row.file, good, c.declared));
        krv::rom_set_source src;
        src.open(p.c_str());
        ASSERT_TRUE(src.ok) << c.what;
        ASSERT_EQ(src.entries.size(), 1u);
        // The declared size must be kept in full, beyond 32 bits, for the later comparison with
        // the row to mean anything.
        EXPECT_EQ(src.entries[0].size, c.declared) << c.what;
        // Reset once for both the direct read and try_set, so the limit at the end of the loop
        // covers the two paths. The probe counts operator new, not direct malloc calls.
        reset_largest_allocation();
        std::string message;
        krv::rom_reader reader{cat().versions[1].table, src, message};
        std::vector<uint8_t> out;
        EXPECT_FALSE(krv::rom_set_source::read_member(reader, row.file, out)) << c.what;
        EXPECT_EQ(message, "sb-p0.bin: read error or CRC mismatch.");
        outcome o = try_set(p);
        EXPECT_FALSE(o.checked || o.loaded) << c.what;
        // The archive holds one member, so the other three are missing, while sb-p0.bin is present
        // and is reported as wrong.
        EXPECT_EQ(o.check_message, beta + " Missing: sb-g0.bin sb-z.bin sb-o0.bin. Wrong size/CRC: sb-p0.bin.");
        EXPECT_EQ(o.load_message, o.check_message);
        EXPECT_LT(largest_allocation(), allocation_cap) << c.what;
    }
    // The same directory declaring the true size reads fine: the lie is what fails.
    std::string p = t.at("honest.zip");
    write_bytes(p, zip_declaring(row.file, good, good.size()));
    krv::rom_set_source src;
    src.open(p.c_str());
    std::string message;
    krv::rom_reader reader{cat().versions[1].table, src, message};
    std::vector<uint8_t> out;
    EXPECT_TRUE(krv::rom_set_source::read_member(reader, row.file, out)) << message;
    EXPECT_EQ(out, good);
}

TEST(RomSetBadInput, OversizedAndSpecialFolderFilesAreSkipped) {
    temp_folder t;
    // The 16 MiB limit is inclusive: a file of exactly that size is considered and fails on size
    // or CRC, while one byte more is skipped and reported as missing, just like a FIFO or a
    // folder.
    struct {
        const char *what;
        void (*make)(const std::string &path);
        const char *message_tail;
    } cases[] = {
        {"16 MiB + 1 sparse", [](const std::string &p) { sparse_file(p, (16ull << 20) + 1); }, " Missing: sb-p0.bin."},
        {"exactly 16 MiB sparse", [](const std::string &p) { sparse_file(p, 16ull << 20); },
         " Wrong size/CRC: sb-p0.bin."},
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, " Missing: sb-p0.bin."},
        {"a folder", [](const std::string &p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, " Missing: sb-p0.bin."},
    };
    auto without_program = full_set(cat(), 1);
    // The first file of the set is sb-p0.bin; it is dropped so that the object made by each case
    // can take its name.
    without_program.erase(without_program.begin());
    int n = 0;
    for (auto &c : cases) {
        std::string folder = t.at("f" + std::to_string(n++));
        write_folder(folder, without_program);
        c.make(folder + "/sb-p0.bin");
        reset_largest_allocation();
        outcome o = try_set(folder);
        EXPECT_FALSE(o.checked || o.loaded) << c.what;
        EXPECT_EQ(o.check_message, beta + c.message_tail) << c.what;
        EXPECT_EQ(o.load_message, o.check_message) << c.what;
        EXPECT_LT(largest_allocation(), allocation_cap) << c.what;
    }
}

// An archive too large to be a set is refused unread, with its size and the
// limit, as the program says of its other files.
TEST(RomSetBadInput, PathsThatAreNotSets) {
    temp_folder t;
    write_bytes(t.at("readme.txt"), {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p', '\n'});
    // One byte over the limit of 268435456, which gives the 268435457 in the expected message.
    sparse_file(t.at("huge.zip"), krv::rom_zip_max_bytes + 1);
    // No writer opens this FIFO, so code that opened it in the ordinary blocking way would hang
    // the test.
    ASSERT_EQ(::mkfifo(t.at("pipe.zip").c_str(), 0644), 0);
    write_bytes(t.at("empty.zip"), {});
    const struct {
        const char *name;
        std::string cause;
    } rows[] = {
        {"readme.txt", ""}, {"huge.zip", ": file is too large (268435457 bytes; at most 268435456)"},
        {"pipe.zip", ""},   {"empty.zip", ""},
        {"absent", ""},
    };
    for (const auto &r : rows) {
        reset_largest_allocation();
        outcome o = try_set(t.at(r.name));
        EXPECT_FALSE(o.checked || o.loaded) << r.name;
        EXPECT_EQ(o.check_message, "Cannot open \"" + t.at(r.name) + "\" as a zip archive or a folder" + r.cause + ".");
        EXPECT_EQ(o.load_message, o.check_message);
        // The huge archive is about four times this cap, so reading it whole into one buffer from
        // operator new would fail here.
        EXPECT_LT(largest_allocation(), allocation_cap) << r.name;
    }
}

} // namespace
