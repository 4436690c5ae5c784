// ROM-set sources (zip archives read from memory, folders) and the check of
// a source against a version's table, with the messages the user sees.
#include "board/rom_set.h"

#include <zip.h>
#include <zlib.h>

#include "platform/files.h"

namespace krv {

namespace {

// Lists the files of a zip archive or folder as entries, then matches them against a version's
// table by name, size and CRC-32. open() fills the entry list and must succeed before anything is
// read; find_entry() picks the entry for a row, and check_version() and read_member() then compare
// its size and CRC again, since a match by name proves nothing about the contents. CRCs computed
// for folder files stay in the entries, so testing one source against several versions reads each
// file at most once for its CRC. The free functions at the end turn the result into a user message
// or the matching version.
uint32_t crc_of(const std::vector<uint8_t> &bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const uint8_t *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // zlib takes the length as a uInt, so a longer buffer goes in pieces of at most 0x40000000
        // bytes, each continuing the CRC of the last.
        uInt n = left > 0x40000000u ? 0x40000000u : uInt(left);
        crc = ::crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return uint32_t(crc);
}

} // namespace

rom_set_source::~rom_set_source() { close(); }

void rom_set_source::close() {
    if (archive) zip_discard(archive);
    archive = nullptr;
}

void rom_set_source::open(const char *path_text) {
    // The old archive reads straight out of zip_data, so it has to be discarded before that buffer
    // is cleared below.
    close();
    is_zip = 0;
    ok = 0;
    why.clear();
    path.clear();
    zip_data.clear();
    entries.clear();
    // A null or empty path leaves ok at 0 and why empty.
    if (!path_text || !*path_text) return;
    std::string given = path_text;

    if (plat::stat_path(given).kind == plat::file_kind::folder) {
        path = given;
        std::vector<plat::folder_item> items;
        plat::list_folder(path, items); // an unlistable folder simply lists nothing
        for (const plat::folder_item &it : items) {
            // Only regular files: opening a FIFO or device could block.
            if (it.is_dir || !it.is_regular || it.size > rom_folder_file_max_bytes) continue;
            if (!plat::readable(plat::join(path, it.name))) continue;
            // The CRC of a folder file is left unknown here; entry_crc() reads the file only when
            // a comparison needs it.
            entries.push_back({it.name, it.size, 0, -1, 0});
        }
        ok = 1;
        return;
    }

    // An empty file is no archive (libzip alone would open it as an empty one).
    std::string reason;
    const plat::read_status read = plat::read_file(given, rom_zip_max_bytes, zip_data, &reason);
    if (read != plat::read_status::ok || zip_data.empty()) {
        zip_data.clear();
        // A set is never that large: the size and the limit say why it is not read.
        if (read == plat::read_status::too_large) why = reason;
        return;
    }
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer: zip_data keeps ownership and must stay unchanged
    // while the archive is open.
    zip_source_t *src = zip_source_buffer_create(zip_data.data(), zip_data.size(), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        return;
    }
    archive = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!archive) {
        // A failed open does not take over the source, so it is freed here; after a successful one
        // the archive owns it.
        zip_source_free(src);
        return;
    }
    is_zip = 1;
    zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0) continue;
        // Matching relies on the name, size and CRC, so a member whose directory record lacks one
        // of them is passed over.
        const zip_uint64_t need = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC;
        if ((st.valid & need) != need || !st.name) continue;
        // Folders inside the archive are dropped from the name, so "set/a.bin" can match a row for
        // "a.bin".
        std::string_view name = plat::last_component(st.name);
        if (name.empty()) continue; // a folder member
        entries.push_back({std::string(name), uint64_t(st.size), uint32_t(st.crc), int64_t(i), 1});
    }
    ok = 1;
}

// Returns the CRC from the zip directory, or reads a folder file on first use and keeps the result
// in the entry.
uint32_t rom_set_source::entry_crc(rom_entry &e) {
    if (!e.crc_known) {
        std::vector<uint8_t> bytes;
        if (read_entry(e, e.size, bytes)) e.crc32 = crc_of(bytes);
        e.crc_known = 1; // read once per source, whether or not it worked
    }
    return e.crc32;
}

rom_entry *rom_set_source::find_entry(const rom_def &row) {
    // A name match wins even if its contents are wrong, which lets check_version() report the file
    // as wrong rather than missing.
    for (rom_entry &e : entries)
        if (plat::equal_nocase(e.name, row.file)) return &e;
    // The size is compared first, so only files of exactly the row's size are read for their CRC.
    for (rom_entry &e : entries)
        if (e.size == row.size && entry_crc(e) == row.crc32) return &e;
    return nullptr;
}

// Reads an entry's bytes, failing once more than limit bytes arrive.
bool rom_set_source::read_entry(const rom_entry &e, uint64_t limit, std::vector<uint8_t> &bytes) {
    bytes.clear();
    if (!ok) return false;
    if (!is_zip) return plat::read_file(plat::join(path, e.name), limit, bytes) == plat::read_status::ok;
    if (!archive || e.zip_index < 0 || e.size > limit) return false;
    zip_file_t *f = zip_fopen_index(archive, zip_uint64_t(e.zip_index), 0);
    if (!f) return false;
    // One byte of room beyond the limit exposes an overlong member: with a limit of 65536, a
    // 65537th byte makes have exceed it and the read fails.
    bytes.resize(size_t(limit) + 1);
    size_t have = 0;
    bool good = true;
    // zip_fread may return fewer bytes than asked for, so it is repeated until it reports the end,
    // an error or a full buffer.
    while (have < bytes.size()) {
        zip_int64_t n = zip_fread(f, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            good = false;
            break;
        }
        if (n == 0) break;
        have += size_t(n);
    }
    zip_fclose(f);
    if (!good || have > limit) {
        bytes.clear();
        return false;
    }
    bytes.resize(have);
    return true;
}

bool rom_set_source::read_member(rom_reader &reader, std::string_view file, std::vector<uint8_t> &bytes) {
    const rom_def *row = nullptr;
    // The name must be exactly that of a table row; the looser matching applies only to the
    // source's entries.
    for (size_t i = 0; i < reader.table.count && !row; ++i)
        if (file == reader.table.rows[i].file) row = &reader.table.rows[i];
    if (!row) {
        reader.message = std::string(file) + ": not part of this set.";
        return false;
    }
    rom_entry *e = reader.source.find_entry(*row);
    // A member whose declared size is not the row's is never extracted.
    if (e && e->size == row->size && reader.source.read_entry(*e, row->size, bytes) && bytes.size() == row->size &&
        crc_of(bytes) == row->crc32)
        return true;
    bytes.clear();
    reader.message = std::string(file) + ": read error or CRC mismatch.";
    return false;
}

rom_check rom_set_source::check_version(int32_t version, const rom_catalog &catalog) {
    rom_check c;
    const rom_version *v = catalog.find(version);
    if (!v) {
        // Both lists stay empty for an unknown version, so callers that judge by them must look
        // the version up first, as check_rom_set() does.
        c.program_complete = 0;
        return c;
    }
    for (size_t i = 0; i < v->table.count; ++i) {
        const rom_def &row = v->table.rows[i];
        bool program = std::string_view(row.region) == "maincpu";
        rom_entry *e = find_entry(row);
        if (!e) {
            // Each name is preceded by a space, so the list can follow "Missing:" directly in the
            // message.
            c.missing += ' ';
            c.missing += row.file;
            if (program) c.program_complete = 0;
            continue;
        }
        // Counts entries that were located, including those found wrong just below.
        ++c.found;
        // An entry of the wrong size is never read.
        if (e->size == row.size && entry_crc(*e) == row.crc32) continue;
        c.wrong += ' ';
        c.wrong += row.file;
        if (program) c.program_complete = 0;
    }
    return c;
}

// Returns true only if every row is present and correct, and then leaves message alone. Otherwise
// message holds the most helpful explanation: an unusable path, an unknown version, a different
// version's set, or the lists of missing and wrong files.
bool check_rom_set(int32_t version, const char *path, std::string &message, const rom_catalog &catalog) {
    rom_set_source src;
    src.open(path);
    if (!src.ok) {
        message = std::string("Cannot open \"") + (path ? path : "") + "\" as a zip archive or a folder" +
                  (src.why.empty() ? "." : ": " + src.why + ".");
        return false;
    }
    const rom_version *r = catalog.find(version);
    if (!r) {
        message = "No ROM table for this version.";
        return false;
    }
    rom_check c = src.check_version(version, catalog);
    if (c.missing.empty() && c.wrong.empty()) return true;

    for (int32_t i = 0; i < catalog.count; ++i) {
        // Only the program files have to be complete for another version to be named, because sets
        // can share their other files.
        if (i == version || !src.check_version(i, catalog).program_complete) continue;
        const rom_version &o = catalog.versions[i];
        message = std::string("This holds ") + o.full_title + " (set '" + o.set_name + "'), not " + r->name +
                  ". Choose it under " + o.name + ", or pick the '" + r->set_name + "' set here.";
        return false;
    }

    message = std::string("Not the complete '") + r->set_name + "' set (" + r->full_title + ").";
    if (!c.missing.empty()) message += " Missing:" + c.missing + ".";
    if (!c.wrong.empty()) message += " Wrong size/CRC:" + c.wrong + ".";
    if (c.found == 0) message += " No file of this version was found.";
    return false;
}

const rom_version *identify_rom_set(const char *path, const rom_catalog &catalog) {
    rom_set_source src;
    src.open(path);
    if (!src.ok) return nullptr;
    // The first version in catalog order with nothing missing or wrong is returned; leftover files
    // in the source do not matter.
    for (int32_t i = 0; i < catalog.count; ++i) {
        rom_check c = src.check_version(i, catalog);
        if (c.missing.empty() && c.wrong.empty()) return &catalog.versions[i];
    }
    return nullptr;
}

} // namespace krv
