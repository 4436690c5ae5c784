// Test helpers for ROM sets (see romset_util.h).
#include "tests/romset/romset_util.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace romtest {

// Builds what the ROM-set tests run on: a temporary folder, repeatable file contents, and writers
// for folders and zip archives. A small catalog takes its CRCs from the same seeded contents that
// full_set later hands out, so a set written unchanged passes the check. A separate builder
// assembles a zip byte by byte, for a member whose directory entry claims another size than it
// has.
temp_folder::temp_folder() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char buf[] = "/tmp/krv_rom_XXXXXX";
    path = ::mkdtemp(buf);
}

// Removes the folder with all its contents, also when an ASSERT ends the test early.
temp_folder::~temp_folder() { std::filesystem::remove_all(path); }

// Hashes the seed into h, then steps h once per byte, with arithmetic modulo 2^32. The same seed
// gives the same bytes, and a shorter result is the start of a longer one: 63 bytes of "sb-g0"
// equal the first 63 of 64.
std::vector<uint8_t> pattern(const std::string &seed, size_t size) {
    uint32_t h = 2166136261u;
    for (char c : seed) h = (h ^ uint8_t(c)) * 16777619u;
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        h = h * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a few
        // steps.
        out[i] = uint8_t(h >> 16);
    }
    return out;
}

uint32_t crc_of(const std::vector<uint8_t> &bytes) { return uint32_t(::crc32(0L, bytes.data(), uInt(bytes.size()))); }

// Replaces an existing file. ASSERT_TRUE returns from the function it stands in, so this must stay
// void, and a caller goes on after a failure here.
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

// A file that cannot be opened gives an empty vector and no test failure.
std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Adds to a folder that exists already and does not clear it. Names with a slash need their
// subfolder to be there.
void write_folder(const std::string &folder, const std::vector<set_file> &files) {
    std::filesystem::create_directories(folder);
    for (const set_file &f : files) write_bytes(folder + "/" + f.name, f.bytes);
}

void write_zip(const std::string &zip_path, const std::vector<set_file> &files) {
    if (files.empty()) { // libzip writes no file for an empty archive: only the end record
        write_bytes(zip_path, {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        return;
    }
    int err = 0;
    zip_t *z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const set_file &f : files) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the vectors in files must live until then.
        zip_source_t *s = zip_source_buffer(z, f.bytes.data(), f.bytes.size(), 0);
        ASSERT_NE(s, nullptr);
        zip_int64_t i = zip_file_add(z, f.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << f.name;
        zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

namespace {

struct synth_row {
    const char *file;
    uint32_t size;
    const char *region;
    const char *seed; // contents come from this name
};

// Equal seed and size mean equal bytes and CRC: sa-o0.bin has the contents of sb-o0.bin under
// another name. Version 2 repeats version 1's rows except for the program.
const synth_row synth_rows[3][5] = {
    {{"sa-p0.bin", 32, "maincpu", "sa-p0"},
     {"sa-p1.bin", 32, "maincpu", "sa-p1"},
     {"sa-g0.bin", 64, "gfx", "sa-g0"},
     {"sa-z.bin", 48, "audiocpu", "sa-z"},
     {"sa-o0.bin", 16, "oki", "sb-o0"}},
    {{"sb-p0.bin", 40, "maincpu", "sb-p0"},
     {"sb-g0.bin", 64, "gfx", "sb-g0"},
     {"sb-z.bin", 48, "audiocpu", "sb-z"},
     {"sb-o0.bin", 16, "oki", "sb-o0"}},
    {{"sc-p0.bin", 40, "maincpu", "sc-p0"},
     {"sb-g0.bin", 64, "gfx", "sb-g0"},
     {"sb-z.bin", 48, "audiocpu", "sb-z"},
     {"sb-o0.bin", 16, "oki", "sb-o0"}},
};
const size_t synth_counts[3] = {5, 4, 4};

// The tables and the catalog refer to the arrays in this same object, so it must stay in place and
// not be copied.
struct synth_catalog {
    krv::rom_def rows[3][5];
    krv::rom_version versions[3];
    krv::rom_catalog catalog;
    synth_catalog() {
        static const char *sets[3] = {"sa", "sb", "sc"};
        static const char *names[3] = {"Alpha", "Beta", "Gamma"};
        static const char *titles[3] = {"Test Alpha (Here 010101)", "Test Beta (There 020202)",
                                        "Test Gamma (Yonder 030303)"};
        for (int v = 0; v < 3; ++v) {
            for (size_t r = 0; r < synth_counts[v]; ++r) {
                const synth_row &s = synth_rows[v][r];
                rows[v][r] = {s.file, s.size, crc_of(pattern(s.seed, s.size)), s.region};
            }
            versions[v] = {v,
                           sets[v],
                           names[v],
                           titles[v],
                           {rows[v], synth_counts[v]},
                           v == 0 ? krv::rom_layout_byte_pairs : krv::rom_layout_swapped_words};
        }
        catalog = {versions, 3};
    }
};

// Returns the first row with this name. Names shared by versions 1 and 2 have the same seed and
// size, so either row would do.
const synth_row *synth_row_for(const krv::rom_def &row) {
    for (int v = 0; v < 3; ++v)
        for (size_t r = 0; r < synth_counts[v]; ++r)
            if (std::string(synth_rows[v][r].file) == row.file) return &synth_rows[v][r];
    return nullptr;
}

// Appends the low bytes of v, lowest first: 0x1234 in 2 bytes gives 0x34, 0x12.
void put_le(std::vector<uint8_t> &out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// Built on first use and kept until the program ends, so pointers to its versions and rows stay
// valid and can be compared.
const krv::rom_catalog &synthetic_catalog() {
    static const synth_catalog c;
    return c.catalog;
}

std::vector<uint8_t> synthetic_bytes(const krv::rom_def &row) {
    const synth_row *s = synth_row_for(row);
    return s ? pattern(s->seed, s->size) : pattern(row.file, row.size);
}

// Keeps table order, so element 0 is a program file; tests pick files by index. There is no range
// check on version.
std::vector<set_file> full_set(const krv::rom_catalog &cat, int version) {
    std::vector<set_file> out;
    const krv::rom_table &t = cat.versions[version].table;
    for (size_t i = 0; i < t.count; ++i) out.push_back({t.rows[i].file, synthetic_bytes(t.rows[i])});
    return out;
}

std::vector<uint8_t> zip_declaring(const std::string &name, const std::vector<uint8_t> &data, uint64_t declared_size) {
    const uint32_t crc = crc_of(data);
    // 0xffffffff in the 32-bit size field means that the real size is in the zip64 field, so that
    // value itself needs the long form too.
    const bool big = declared_size >= 0xffffffffu;
    std::vector<uint8_t> z;
    // Local header and the stored bytes.
    put_le(z, 0x04034b50, 4);
    put_le(z, 20, 2); // version needed
    put_le(z, 0, 2);  // flags
    put_le(z, 0, 2);  // stored
    put_le(z, 0, 4);  // time and date
    put_le(z, crc, 4);
    put_le(z, data.size(), 4);
    put_le(z, data.size(), 4);
    put_le(z, name.size(), 2);
    put_le(z, 0, 2);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), data.begin(), data.end());
    // Central directory: one entry whose uncompressed size is the lie.
    const size_t cd_start = z.size();
    put_le(z, 0x02014b50, 4);
    put_le(z, 45, 2);            // made by
    put_le(z, big ? 45 : 20, 2); // version needed
    put_le(z, 0, 2);
    put_le(z, 0, 2);
    put_le(z, 0, 4);
    put_le(z, crc, 4);
    put_le(z, data.size(), 4);                       // compressed
    put_le(z, big ? 0xffffffffu : declared_size, 4); // uncompressed
    put_le(z, name.size(), 2);
    // Two bytes of id, two of length and eight of size make 12.
    put_le(z, big ? 12 : 0, 2); // extra length
    put_le(z, 0, 2);            // comment length
    put_le(z, 0, 2);            // disk
    put_le(z, 0, 2);            // internal attributes
    put_le(z, 0, 4);            // external attributes
    put_le(z, 0, 4);            // local header offset
    z.insert(z.end(), name.begin(), name.end());
    if (big) {
        put_le(z, 0x0001, 2); // zip64 field: only the uncompressed size
        put_le(z, 8, 2);
        put_le(z, declared_size, 8);
    }
    // Measured before the end record is added, which stores this size and the start offset so that
    // readers can find the directory.
    const size_t cd_size = z.size() - cd_start;
    put_le(z, 0x06054b50, 4);
    put_le(z, 0, 2);
    put_le(z, 0, 2);
    // The entry count is stored twice, for this disk and for the whole archive.
    put_le(z, 1, 2);
    put_le(z, 1, 2);
    put_le(z, cd_size, 4);
    put_le(z, cd_start, 4);
    put_le(z, 0, 2);
    return z;
}

} // namespace romtest
