// The save-state container (magic, header, thumbnail, payload, CRC) and the save slots.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <zlib.h>

#include "frontend/fe_api.h"
#include "frontend/fe_ui.h"

// Packs the running game into one self-checking block and unpacks it again, with numbered slot
// files as storage. Saving builds the block in memory, then writes it to the slot's path. Loading
// and slot scanning both go through the same parser, which returns a pointer to the payload inside
// the caller's buffer or a reason for refusing. The adapter in g_fe supplies the game's id, its
// ROM fingerprint and the raw state, so a block is tied to one game. Slot 0 is the autosave.
static const char g_state_magic[8] = {'F', 'E', 'S', 'T', 'A', 'T', 'E', '1'};

// Writes the low bytes first whatever the host's byte order, so files move between machines:
// put_le(p, 2, 4) gives 02 00 00 00.
static void put_le(uint8_t *p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * i));
}

// Each byte is widened to 64 bits before shifting, since the 8-byte time field needs shifts of up
// to 56.
static uint64_t get_le(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Returns a heap block the caller must free, or null with *size_out left at 0. The size is set
// only once the block is complete.
uint8_t *fe_state_build(size_t *size_out) {
    *size_out = 0;
    const fe_adapter *a = g_fe.adapter;
    if (!a->save_state) return nullptr;
    size_t len = 0;
    void *state = a->save_state(&len);
    if (!state) return nullptr;
    // The thumbnail is half the picture in each direction at 2 bytes a pixel: a 256x224 picture
    // gives 128x112, or 28672 bytes. The 104 added below is the 96-byte header, the 4-byte payload
    // length and the 4-byte CRC.
    uint32_t tw = a->width / 2, th = a->height / 2;
    uint64_t thumb = uint64_t(tw) * th * 2;
    // Never a state that reading would refuse.
    if (uint64_t(len) + thumb + 104 > fe_state_max_bytes) {
        std::free(state);
        return nullptr;
    }
    size_t total = size_t(len + thumb + 104);
    // Zero filling matters: without a picture the thumbnail area is never written and stays black.
    uint8_t *out = static_cast<uint8_t *>(std::calloc(1, total));
    if (!out) {
        std::free(state);
        return nullptr;
    }
    std::memcpy(out, g_state_magic, 8);
    put_le(out + 8, 2, 4);
    fe_copy(reinterpret_cast<char *>(out + 12), 32, a->id);
    fe_copy(reinterpret_cast<char *>(out + 44), 32, a->build ? a->build : "");
    put_le(out + 76, a->rom_fingerprint ? a->rom_fingerprint() : 0, 4);
    put_le(out + 80, uint64_t(int64_t(std::time(nullptr))), 8);
    put_le(out + 88, uint32_t(g_fe.frame_count), 4);
    put_le(out + 92, tw, 2);
    put_le(out + 94, th, 2);
    if (tw >= 1 && th >= 1 && g_fe.picture) {
        uint8_t *px = out + 96;
        for (uint32_t y = 0; y < th; y++)
            for (uint32_t x = 0; x < tw; x++) {
                // Takes the top left pixel of each 2x2 group, without averaging. At width 256,
                // thumbnail pixel (3, 2) reads index 4 * 256 + 6 = 1030. The next statement packs
                // it to RGB565, so 0xFF8040 becomes 0xFC08.
                uint32_t c = g_fe.picture[size_t(2 * y) * a->width + 2 * x];
                uint16_t v =
                    uint16_t((((c >> 16) & 0xff) >> 3) << 11 | (((c >> 8) & 0xff) >> 2) << 5 | ((c & 0xff) >> 3));
                put_le(px, v, 2);
                px += 2;
            }
    }
    size_t at = size_t(96 + thumb);
    put_le(out + at, uint32_t(len), 4);
    std::memcpy(out + at + 4, state, len);
    std::free(state);
    // Must come after every other write, because the CRC covers all bytes before itself, header
    // included.
    uLong crc = crc32(0, out, uInt(total - 4));
    put_le(out + total - 4, uint32_t(crc), 4);
    *size_out = total;
    return out;
}

// On success the result points into data, so it is usable only while the caller keeps that buffer.
// On failure it returns null, with *payload_size_out at 0. A null info skips the slot details and
// the texture.
const uint8_t *fe_state_parse(const uint8_t *data, size_t size, fe_slot_info *info, size_t *payload_size_out,
                              char *error, size_t error_size) {
    auto fail = [&](const char *msg) -> const uint8_t * {
        fe_copy(error, error_size, msg);
        return nullptr;
    };
    *payload_size_out = 0;
    // 88 is the smallest version 1 file: 80 header bytes, the payload length and the CRC. It also
    // keeps the reads up to the version field inside the buffer.
    if (size < 88) return fail("file is truncated");
    if (std::memcmp(data, g_state_magic, 8) != 0) return fail("not a save state");
    if (crc32(0, data, uInt(size - 4)) != get_le(data + size - 4, 4))
        return fail("file is damaged (checksum mismatch)");
    uint32_t version = uint32_t(get_le(data + 8, 4));
    if (version != 1 && version != 2) {
        std::snprintf(error, error_size, "unsupported container version %u", version);
        return nullptr;
    }
    if (version == 2 && size < 104) return fail("file is truncated");
    // Every field after the id sits 16 bytes earlier in version 1, so the fingerprint is at 60
    // instead of 76 and the thumbnail at 80 instead of 96.
    const uint64_t shift = version == 2 ? 0 : 16; // version 1 has a 16-byte id
    const uint64_t id_len = version == 2 ? 32 : 16;
    // One byte more than the longest id, because an id that fills its field has no terminator in
    // the file.
    char id[33];
    std::memcpy(id, data + 12, id_len);
    id[id_len] = 0;
    const fe_adapter *a = g_fe.adapter;
    if (std::strcmp(id, a->id) != 0) {
        const char *name = id;
        // Looks for a sibling variant's title to name in the message; an unknown id is shown as it
        // is.
        for (int v = 0; g_fe.suite && v < g_fe.suite->count; v++)
            if (std::strcmp(g_fe.suite->variants[v].id, id) == 0) name = g_fe.suite->variants[v].title;
        std::snprintf(error, error_size, "state belongs to another game or version (%s)", name);
        return nullptr;
    }
    if (a->rom_fingerprint && a->rom_fingerprint() != uint32_t(get_le(data + 76 - shift, 4)))
        return fail("state was made with a different ROM revision");
    uint64_t tw = get_le(data + 92 - shift, 2), th = get_le(data + 94 - shift, 2);
    uint64_t thumb_at = 96 - shift;
    uint64_t thumb_end = thumb_at + tw * th * 2;
    // The extra 8 bytes are the payload length and the CRC, so the length read below stays inside
    // the buffer. The 1024 limits keep the thumbnail to 2 MiB at most.
    if (tw < 1 || tw > 1024 || th < 1 || th > 1024 || uint64_t(size) < thumb_end + 8)
        return fail("file is damaged (thumbnail)");
    if (info) {
        info->time = int64_t(get_le(data + 80 - shift, 8));
        info->frames = uint32_t(get_le(data + 88 - shift, 4));
        info->thumb_width = uint32_t(tw);
        info->thumb_height = uint32_t(th);
    }
    uint64_t payload_len = get_le(data + thumb_end, 4);
    // The sizes must match exactly, so trailing bytes are refused too. A version 2 file with a
    // 128x112 thumbnail and a 1000-byte payload must be 28768 + 4 + 1000 + 4 = 29776 bytes.
    if (uint64_t(size) != thumb_end + 4 + payload_len + 4) // 64-bit: no wrap near 2^32
        return fail("file is damaged (size mismatch)");
    if (info && g_fe.renderer) {
        if (info->thumbnail) SDL_DestroyTexture(info->thumbnail);
        info->thumbnail =
            SDL_CreateTexture(g_fe.renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STATIC, int(tw), int(th));
        if (info->thumbnail) {
            uint16_t *px = static_cast<uint16_t *>(std::malloc(size_t(tw * th * 2)));
            if (px) {
                // SDL expects RGB565 pixels in the host's byte order, so they are decoded one by
                // one rather than passed straight from the file.
                for (uint64_t i = 0; i < tw * th; i++) px[i] = uint16_t(get_le(data + thumb_at + 2 * i, 2));
                SDL_UpdateTexture(info->thumbnail, nullptr, px, int(tw * 2));
                std::free(px);
            }
        }
    }
    const uint8_t *payload = data + thumb_end + 4;
    if (a->state_compatible && !a->state_compatible(payload, size_t(payload_len), error, error_size)) return nullptr;
    *payload_size_out = size_t(payload_len);
    return payload;
}

int fe_state_load(const uint8_t *data, size_t size, char *why, size_t why_size) {
    size_t plen = 0;
    const uint8_t *payload = fe_state_parse(data, size, nullptr, &plen, why, why_size);
    return payload && g_fe.adapter->load_state && g_fe.adapter->load_state(payload, plen, why, why_size);
}

// Keeps a file that could not be read apart from one whose content was rejected; fe_load_slot
// words its messages by that difference.
fe_state_load_result fe_state_load_file(const char *path, char *why, size_t why_size) {
    size_t size = 0;
    uint8_t *data = fe_read_file(path, &size, fe_state_max_bytes, why, why_size);
    if (!data) return fe_state_unreadable;
    bool loaded = fe_state_load(data, size, why, why_size);
    std::free(data);
    return loaded ? fe_state_loaded : fe_state_refused;
}

// Returns 0 only when the path does not fit. A folder that cannot be created still returns 1 and
// is reported through folder_why alone. With id "abc" and fingerprint 0x1A2B, slot 3 becomes
// abc-00001A2B/slot03.fest under the states folder, so ROM revisions do not share slots.
int fe_state_path(int slot, char *path_out, char *folder_why, size_t folder_why_size) {
    const fe_adapter *a = g_fe.adapter;
    char folder_name[32], folder[fe_path_max], file[32];
    std::snprintf(folder_name, sizeof folder_name, "%s-%08X", a->id, a->rom_fingerprint ? a->rom_fingerprint() : 0u);
    if (slot == 0)
        std::snprintf(file, sizeof file, "autosave.fest");
    else
        std::snprintf(file, sizeof file, "slot%02d.fest", slot);
    // Emptied first, since callers test path[0] to tell whether a path was built.
    path_out[0] = 0;
    if (folder_why && folder_why_size) folder_why[0] = 0;
    if (!fe_path_join(folder, sizeof folder, g_fe.states_dir, folder_name)) return 0;
    fe_mkdirs(folder, folder_why, folder_why_size);
    if (!fe_path_join(path_out, fe_path_max, folder, file)) {
        path_out[0] = 0;
        return 0;
    }
    return 1;
}

static void destroy_thumbnail(fe_slot_info &s) {
    if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
    // Cleared so that a later scan does not destroy the same texture twice.
    s.thumbnail = nullptr;
}

void fe_scan_slots() {
    for (int i = 0; i < fe_slot_count; i++) {
        fe_slot_info &s = g_fe.slot_info[i];
        s.exists = 0;
        s.valid = 0;
        s.error[0] = 0;
        char path[fe_path_max], why[120] = "";
        size_t size = 0;
        uint8_t *data =
            fe_state_path(i, path) ? fe_read_file(path, &size, fe_state_max_bytes, why, sizeof why) : nullptr;
        if (!data) {
            destroy_thumbnail(s);
            // Something there that cannot be read is shown with its reason, not as an empty slot.
            if (path[0] && !fe_is_missing(path)) {
                s.exists = 1;
                fe_format(s.error, sizeof s.error, "%s: %s", fe_path_basename(path), why);
            }
            continue;
        }
        s.exists = 1;
        size_t plen;
        // Runs the parser's full checks but drops the payload, so the data can be freed straight
        // after; the slot keeps only its details and texture.
        s.valid = fe_state_parse(data, size, &s, &plen, s.error, sizeof s.error) != nullptr;
        std::free(data);
    }
    g_fe.slots_dirty = 0;
}

// A failed save: toasted, or its reason handed to the caller.
static int save_failed(char *why, size_t why_size, const char *text) {
    if (why)
        fe_copy(why, why_size, text);
    else
        fe_toast("Save failed: %s", text);
    return 0;
}

int fe_save_slot(int slot, char *why, size_t why_size) {
    size_t size = 0;
    uint8_t *block = fe_state_build(&size);
    if (!block) return save_failed(why, why_size, "could not serialize the game state");
    char path[fe_path_max], reason[fe_path_max + 100] = "";
    // A folder that cannot be made is the cause; the write's own failure would only follow from it.
    int ok = fe_state_path(slot, path, reason, sizeof reason);
    if (!ok) fe_copy(reason, sizeof reason, "the states folder's path is too long");
    // A non-empty reason here means the folder could not be made, so the write is skipped and that
    // reason survives.
    ok = ok && !reason[0] && fe_write_file_atomic(path, block, size, reason, sizeof reason);
    std::free(block);
    // Set after a failed write as well, so the slots are marked for a rescan either way.
    g_fe.slots_dirty = 1;
    if (!ok) {
        char text[2 * fe_path_max + 240];
        fe_format(text, sizeof text, "cannot write %s: %s", path[0] ? path : "the state", reason);
        return save_failed(why, why_size, text);
    }
    if (slot == 0)
        fe_log("autosaved to %s", path);
    else
        fe_toast("Saved to slot %d", slot);
    return 1;
}

void fe_report_state_refused(const char *who, const char *why, const char *after) {
    fe_report_error("Cannot load state", "%s could not be loaded:\n%s\n\n%s", who, why, after);
}

int fe_load_slot(int slot) {
    char path[fe_path_max], why[200] = "";
    fe_state_load_result r =
        fe_state_path(slot, path) ? fe_state_load_file(path, why, sizeof why) : fe_state_unreadable;
    // An absent file is an ordinary empty slot and gets a toast; a file that exists but cannot be
    // read goes on to the error report.
    if (r == fe_state_unreadable && (!path[0] || fe_is_missing(path))) {
        if (slot == 0)
            fe_toast("No autosave yet");
        else
            fe_toast("Slot %d is empty", slot);
        return 0;
    }
    if (r != fe_state_loaded) {
        char err[200];
        if (r == fe_state_unreadable)
            fe_format(err, sizeof err, "%s: %s", fe_path_basename(path), why);
        else
            fe_copy(err, sizeof err, why);
        char who[32];
        if (slot == 0)
            std::snprintf(who, sizeof who, "The autosave");
        else
            std::snprintf(who, sizeof who, "Slot %d", slot);
        fe_report_state_refused(who, err, "The running game was not changed.");
        return 0;
    }
    // Reached only once the adapter has accepted the state. The failure paths above return before
    // any of these frontend changes.
    fe_movie_stop(); // the movie's inputs no longer fit the loaded state
    g_fe.running = 1;
    fe_release_inputs();
    g_fe.hold_inputs = 1;
    fe_audio_flush();
    fe_fetch_picture();
    fe_upload_picture();
    g_fe.pace_acc_ms = 0;
    if (slot == 0)
        fe_toast("Continued from autosave");
    else
        fe_toast("Loaded slot %d", slot);
    return 1;
}
