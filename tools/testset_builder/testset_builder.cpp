// Splitting regions into set files: program byte pairs or swapped words,
// graphics in banks of four files interleaved by 16-bit units, the Z80
// program's fixed and banked halves, and the two halves of the samples.
#include "tools/testset_builder/testset_builder.h"

#include "tools/crc_forge/crc_forge.h"

#include <cstring>
#include <ctime>
#include <zip.h>

namespace krv::testset {

namespace {

// Turns regions back into set files and packs them. build_set_files checks the region sizes, then
// takes the version's rows in table order, gathers each file's bytes through source_offset and
// lets the CRC forge fill the last four. zip_set_files writes such files into an archive held in
// memory and reads it back as bytes. Both work on local buffers and swap them out at the end, so a
// failure leaves the caller's output vector as it was and sets error.
struct region_use {
    const char *name;
    const std::vector<uint8_t> set_regions::*bytes;
    size_t size;
};

// An entry's position here is also its index in the seen counters of build_set_files, whose search
// stops at a literal 4; a new region needs both changed.
constexpr region_use region_uses[] = {
    {"maincpu", &set_regions::maincpu, rom_maincpu_bytes},
    {"gfx", &set_regions::gfx, rom_gfx_bytes},
    {"audiocpu", &set_regions::audiocpu, rom_audiocpu_bytes},
    {"oki", &set_regions::oki, rom_oki_bytes},
};

// Region byte that file byte `at` of the n-th row of its region comes
// from, or SIZE_MAX when the loader places it nowhere.
size_t source_offset(const char *region, rom_program_layout layout, size_t n, size_t file_size, size_t at) {
    if (std::strcmp(region, "maincpu") == 0) {
        // Two consecutive rows share one stretch of the region, the first taking its even bytes
        // and the second its odd ones. For n = 3 and at = 5 the offset is 2 * file_size + 10 + 1.
        if (layout == rom_layout_byte_pairs) return (n / 2) * 2 * file_size + 2 * at + (n % 2);
        return n * file_size + (at ^ 1);
    }
    // Each file gives two bytes to every eight of its bank. For n = 5 and at = 3 that is 4 *
    // file_size + 8 + 2 + 1, the second unit of the second file in bank 1.
    if (std::strcmp(region, "gfx") == 0) return (n / 4) * 4 * file_size + 8 * (at / 2) + 2 * (n % 4) + (at % 2);
    // Region bytes 0x8000 to 0xFFFF go into no file: file byte 0x7FFF comes from 0x7FFF, but
    // 0x8000 comes from 0x10000. The row number n plays no part.
    if (std::strcmp(region, "audiocpu") == 0) return at < 0x8000 ? at : 0x10000 + (at - 0x8000);
    return n * file_size + at;
}

constexpr time_t fixed_mtime = 946728000; // 2000-01-01 12:00 UTC

} // namespace

bool build_set_files(int32_t version, const set_regions &regions, std::vector<set_file> &files, std::string &error,
                     const rom_catalog &catalog) {
    const rom_version *v = catalog.find(version);
    if (v == nullptr) {
        error = "no version " + std::to_string(version);
        return false;
    }
    for (const region_use &r : region_uses) {
        if ((regions.*r.bytes).size() != r.size) {
            error = std::string("the ") + r.name + " region must be " + std::to_string(r.size) + " bytes";
            return false;
        }
    }
    std::vector<set_file> out;
    // Rows are counted per region, so n stays right even if the table mixes rows of different
    // regions.
    size_t seen[4] = {};
    for (size_t i = 0; i < v->table.count; ++i) {
        const rom_def &row = v->table.rows[i];
        size_t u = 0;
        while (u < 4 && std::strcmp(row.region, region_uses[u].name) != 0) ++u;
        // A file under four bytes has no room for the forged tail, and row.size - 4 below would
        // wrap around.
        if (u == 4 || row.size < 4) {
            error = std::string(row.file) + ": no region to build it from";
            return false;
        }
        const region_use *use = &region_uses[u];
        const std::vector<uint8_t> &src = regions.*use->bytes;
        const size_t n = seen[u]++;
        set_file f{row.file, std::vector<uint8_t>(row.size, 0)};
        for (size_t at = 0; at < row.size; ++at) {
            const size_t from = source_offset(row.region, v->layout, n, row.size, at);
            if (from >= src.size()) {
                error = std::string(row.file) + ": lies outside the " + use->name + " region";
                return false;
            }
            f.bytes[at] = src[from];
        }
        const size_t tail = row.size - 4;
        for (size_t at = tail; at < row.size; ++at) {
            // This must run before the forge, which writes over these bytes; nonzero data there
            // could not be recovered from the finished file.
            if (f.bytes[at] != 0) {
                error = std::string(row.file) + ": its last four bytes are in use, the CRC forge would overwrite them";
                return false;
            }
        }
        if (!crc_forge(f.bytes.data(), f.bytes.size(), tail, row.crc32)) {
            error = std::string(row.file) + ": cannot reach its CRC-32";
            return false;
        }
        out.push_back(std::move(f));
    }
    files.swap(out);
    return true;
}

bool zip_set_files(const std::vector<set_file> &files, std::vector<uint8_t> &zip, std::string &error) {
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t *src = zip_source_buffer_create(nullptr, 0, 0, &zerr);
    zip_t *za = src ? zip_open_from_source(src, ZIP_TRUNCATE, &zerr) : nullptr;
    if (za == nullptr) {
        error = std::string("cannot start a zip archive: ") + zip_error_strerror(&zerr);
        if (src) zip_source_free(src);
        zip_error_fini(&zerr);
        return false;
    }
    zip_error_fini(&zerr);
    // The opened archive owns src and drops its reference on close or discard. The extra reference
    // keeps the buffer alive for reading back, and each path below must free it once.
    zip_source_keep(src);
    bool ok = true;
    for (const set_file &f : files) {
        // libzip does not copy the buffer; it reads f.bytes during zip_close, so files must stay
        // unchanged until then.
        zip_source_t *member = zip_source_buffer(za, f.bytes.data(), f.bytes.size(), 0);
        const zip_int64_t index = member ? zip_file_add(za, f.name.c_str(), member, ZIP_FL_ENC_UTF_8) : -1;
        // A fixed date keeps the archives the same from build to build.
        if (index < 0 || zip_file_set_mtime(za, zip_uint64_t(index), fixed_mtime, 0) < 0) {
            // A successful add hands member to the archive, so it is freed here only when the add
            // itself failed.
            if (member && index < 0) zip_source_free(member);
            error = f.name + ": " + zip_strerror(za);
            ok = false;
            break;
        }
    }
    if (!ok) {
        zip_discard(za);
        zip_source_free(src);
        return false;
    }
    // A failed zip_close leaves the archive open, so it still has to be discarded, after its error
    // text has been copied.
    if (zip_close(za) < 0) {
        error = std::string("cannot finish the zip archive: ") + zip_strerror(za);
        zip_discard(za);
        zip_source_free(src);
        return false;
    }
    zip_stat_t st;
    std::vector<uint8_t> bytes;
    if (zip_source_stat(src, &st) < 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(src) < 0) {
        error = "cannot read the zip archive back";
        zip_source_free(src);
        return false;
    }
    bytes.resize(size_t(st.size));
    const zip_int64_t got = bytes.empty() ? 0 : zip_source_read(src, bytes.data(), bytes.size());
    zip_source_close(src);
    zip_source_free(src);
    if (got != zip_int64_t(bytes.size())) {
        error = "cannot read the zip archive back";
        return false;
    }
    zip.swap(bytes);
    return true;
}

} // namespace krv::testset
