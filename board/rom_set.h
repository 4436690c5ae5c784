// ROM sets: the per-version file tables, the sources that list and read a
// set from a zip archive or a folder, the check with its messages, and the
// loader that builds the board's ROM image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace krv {

struct rom_def {
    const char *file;
    uint32_t size;
    uint32_t crc32;
    const char *region; // "maincpu", "gfx", "audiocpu" or "oki"
};

struct rom_table {
    const rom_def *rows = nullptr;
    size_t count = 0;
};

// How a version's "maincpu" rows make the program image.
enum rom_program_layout : uint8_t {
    rom_layout_byte_pairs,   // rows 2k/2k+1 give the even/odd bytes of the block at 0x40000 * k
    rom_layout_swapped_words // row j is the block at 0x80000 * j with each byte pair swapped
};

// What the ROM-set code needs of one row of the version table.
struct rom_version {
    int32_t index;
    const char *set_name;
    const char *name;
    const char *full_title;
    rom_table table;
    rom_program_layout layout;
};

// The seam through which checking and loading see the versions and their
// tables; tests hand in small synthetic catalogs.
struct rom_catalog {
    const rom_version *versions = nullptr;
    int32_t count = 0;
    const rom_version *find(int32_t index) const { return index >= 0 && index < count ? &versions[index] : nullptr; }
};

const rom_catalog &rom_catalog_default();
rom_table rom_table_for(int32_t version);

constexpr uint64_t rom_zip_max_bytes = 256ull << 20;
constexpr uint64_t rom_folder_file_max_bytes = 16ull << 20;

struct rom_entry {
    std::string name; // last path component
    uint64_t size = 0;
    uint32_t crc32 = 0; // meaningful once crc_known is set
    int64_t zip_index = -1;
    uint8_t crc_known = 0;
};

struct rom_set_source;

struct rom_reader {
    rom_table table;
    rom_set_source &source;
    std::string &message;
};

struct rom_check {
    uint64_t found = 0;
    std::string missing;
    std::string wrong;
    uint8_t program_complete = 1;
};

struct rom_set_source {
    uint8_t is_zip = 0;
    uint8_t ok = 0;
    // Why the path cannot be opened where the message names a cause (an
    // archive too large to read), else empty.
    std::string why;
    std::string path;
    std::vector<uint8_t> zip_data;
    zip_t *archive = nullptr;
    std::vector<rom_entry> entries;

    rom_set_source() = default;
    rom_set_source(const rom_set_source &) = delete;
    rom_set_source &operator=(const rom_set_source &) = delete;
    ~rom_set_source();

    void open(const char *path_text);
    uint32_t entry_crc(rom_entry &e);
    // The entry standing for a row: by name ignoring ASCII case, else the
    // first of the row's size and CRC-32; null when there is none.
    rom_entry *find_entry(const rom_def &row);
    rom_check check_version(int32_t version, const rom_catalog &catalog = rom_catalog_default());
    static bool read_member(rom_reader &reader, std::string_view file, std::vector<uint8_t> &bytes);

private:
    void close();
    bool read_entry(const rom_entry &e, uint64_t limit, std::vector<uint8_t> &bytes);
};

bool check_rom_set(int32_t version, const char *path, std::string &message,
                   const rom_catalog &catalog = rom_catalog_default());
const rom_version *identify_rom_set(const char *path, const rom_catalog &catalog = rom_catalog_default());

constexpr size_t rom_maincpu_bytes = 0x400000;
constexpr size_t rom_gfx_bytes = 0x600000;
constexpr size_t rom_audiocpu_bytes = 0x18000;
constexpr size_t rom_oki_bytes = 0x40000;

struct rom_image {
    int32_t version = 0;
    std::vector<uint16_t> maincpu; // big-endian words of the program image
    std::vector<uint8_t> gfx;
    std::vector<uint8_t> audiocpu;
    std::vector<uint8_t> oki;
    uint32_t fingerprint = 0; // CRC-32 of the program image as bytes
};

bool load_rom_set(int32_t version, const char *path, rom_image &image, std::string &message,
                  const rom_catalog &catalog = rom_catalog_default());

} // namespace krv
