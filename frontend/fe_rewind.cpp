// The rewind ring of compressed snapshots and input movies (record, play, stop).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <zlib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "frontend/fe_api.h"
#include "frontend/fe_ui.h"

// The recording's input words reach the system once a second of play, so that
// a program killed while recording loses at most that second. They are held
// here, and the file has no buffer of its own, so the program always knows
// what reached it.
constexpr size_t movie_flush_words = 60;

static char g_movie_path[fe_path_max];                 // the recording's path, for its reports
static uint8_t g_movie_pending[movie_flush_words * 4]; // input words not yet written
static size_t g_movie_pending_bytes;
static uint64_t g_movie_words_from; // where the recording's input words begin
static uint64_t g_movie_inputs_at;  // where the played movie's input words begin

namespace {

// What the allocator holds for a block asked for `asked` bytes: its usable
// size, which may be more, and the bookkeeping it keeps beside the block.
uint64_t held_bytes(const void *block, size_t asked) {
    if (!block) return 0;
    constexpr uint64_t header = 2 * sizeof(size_t);
#if defined(__GLIBC__)
    (void)asked;
    return uint64_t(malloc_usable_size(const_cast<void *>(block))) + header;
#else
    return ((uint64_t(asked) + 15) & ~uint64_t(15)) + header;
#endif
}

void drop_entry(fe_rewind_ring *r, int index) {
    r->total_bytes -= r->sizes[index];
    std::free(r->entries[index]);
    r->entries[index] = nullptr;
    r->sizes[index] = 0;
}

// The oldest entries go until the ring holds no more than its budget.
void hold_budget(fe_rewind_ring *r) {
    while (r->total_bytes > r->budget_bytes && r->count > 0) {
        drop_entry(r, r->head);
        r->head = (r->head + 1) % r->capacity;
        r->count--;
    }
}

constexpr int ring_capacity = 4096;

} // namespace

void fe_rewind_free() {
    fe_rewind_ring &r = g_fe.rewind;
    if (r.entries)
        for (int i = 0; i < r.capacity; i++) std::free(r.entries[i]);
    std::free(r.entries);
    std::free(r.sizes);
    std::free(r.scratch);
    std::memset(&r, 0, sizeof r);
}

void fe_rewind_make() {
    fe_rewind_free();
    if (!g_fe.settings.rewind) return;
    fe_rewind_ring &r = g_fe.rewind;
    r.entries = static_cast<uint8_t **>(std::calloc(ring_capacity, sizeof(uint8_t *)));
    r.sizes = static_cast<uint64_t *>(std::calloc(ring_capacity, sizeof(uint64_t)));
    if (!r.entries || !r.sizes) {
        fe_rewind_free();
        return;
    }
    r.capacity = ring_capacity;
    r.total_bytes = held_bytes(r.entries, ring_capacity * sizeof(uint8_t *)) +
                    held_bytes(r.sizes, ring_capacity * sizeof(uint64_t));
    r.budget_bytes = uint64_t(g_fe.settings.rewind_mb) * 1048576ull;
}

void fe_rewind_set_budget(uint64_t bytes) {
    fe_rewind_ring &r = g_fe.rewind;
    if (!r.entries) return;
    r.budget_bytes = bytes;
    hold_budget(&r);
}

void fe_rewind_store(fe_rewind_ring *r, uint8_t *block, uint64_t bytes) {
    int at;
    if (r->count == r->capacity) {
        drop_entry(r, r->head);
        r->head = (r->head + 1) % r->capacity;
        at = (r->head + r->count - 1) % r->capacity;
    } else {
        at = (r->head + r->count) % r->capacity;
        r->count++;
    }
    r->entries[at] = block;
    r->sizes[at] = held_bytes(block, size_t(bytes));
    r->total_bytes += r->sizes[at];
    hold_budget(r);
}

void fe_rewind_capture() {
    fe_rewind_ring &r = g_fe.rewind;
    if (!r.entries || !g_fe.adapter->save_state) return;
    size_t raw = 0;
    void *state = g_fe.adapter->save_state(&raw);
    if (!state) return;
    if (raw > 0xffffffffull) {
        std::free(state);
        return;
    }
    // The packing buffer must hold the worst case; each entry keeps only
    // what the packing gave, so the ring holds packed snapshots, not bounds.
    const size_t bound = size_t(compressBound(uLong(raw)));
    if (bound > r.scratch_size) {
        r.total_bytes -= held_bytes(r.scratch, r.scratch_size);
        std::free(r.scratch);
        r.scratch = static_cast<uint8_t *>(std::malloc(bound));
        r.scratch_size = r.scratch ? bound : 0;
        r.total_bytes += held_bytes(r.scratch, r.scratch_size);
        hold_budget(&r);
    }
    uLongf packed = uLongf(r.scratch_size);
    const bool ok =
        r.scratch && compress2(r.scratch, &packed, static_cast<const Bytef *>(state), uLong(raw), 1) == Z_OK;
    std::free(state);
    uint8_t *block = ok ? static_cast<uint8_t *>(std::malloc(size_t(packed) + 8)) : nullptr;
    if (!block) return;
    const uint32_t head[2] = {uint32_t(raw), uint32_t(packed)};
    std::memcpy(block, head, 8);
    std::memcpy(block + 8, r.scratch, size_t(packed));
    fe_rewind_store(&r, block, uint64_t(packed) + 8);
}

void fe_rewind_step() {
    fe_rewind_ring &r = g_fe.rewind;
    g_fe.rewinding = 1;
    if (r.entries && r.count > 1) {
        int at = (r.head + r.count - 1) % r.capacity;
        uint8_t *block = r.entries[at];
        uint32_t head[2];
        std::memcpy(head, block, 8);
        bool loaded = false;
        uint8_t *raw = static_cast<uint8_t *>(std::malloc(head[0] ? head[0] : 1));
        uLongf raw_len = head[0];
        if (raw && uncompress(raw, &raw_len, block + 8, head[1]) == Z_OK && raw_len == head[0]) {
            char err[128] = "";
            loaded = g_fe.adapter->load_state && g_fe.adapter->load_state(raw, raw_len, err, sizeof err);
        }
        std::free(raw);
        drop_entry(&r, at);
        r.count--;
        if (loaded) {
            fe_movie_stop(); // the movie no longer matches the game
            fe_fetch_picture();
            fe_upload_picture();
        }
    }
    fe_audio_flush();
    g_fe.pace_acc_ms = 0;
}

namespace {

// Writes the words held back; false with the reason when the write fails.
bool movie_write_pending(char *why, size_t why_size) {
    const size_t n = g_movie_pending_bytes;
    g_movie_pending_bytes = 0;
    if (n == 0 || std::fwrite(g_movie_pending, 1, n, g_fe.movie_file) == n) return true;
    fe_copy(why, why_size, std::strerror(errno));
    return false;
}

// Ends the recording, after a write that failed for `why` (null: all written).
// The file is cut back to its whole input words, so that it plays up to the
// last frame whose word reached the disk.
void movie_close(const char *why) {
    uint64_t kept = 0;
    const bool cut = why && fe_keep_whole_records(g_fe.movie_file, g_movie_words_from, 4, &kept);
    char closing[120];
    if (std::fclose(g_fe.movie_file) != 0 && !why) {
        fe_copy(closing, sizeof closing, std::strerror(errno));
        why = closing;
    }
    g_fe.movie_file = nullptr;
    g_fe.movie_label[0] = 0;
    if (!why)
        fe_toast("Recording saved");
    else if (cut)
        fe_toast("Recording failed: cannot write %s: %s; the movie keeps its first %llu frames", g_movie_path, why,
                 static_cast<unsigned long long>(kept));
    else
        fe_toast("Recording failed: cannot write %s: %s", g_movie_path, why);
}

} // namespace

void fe_movie_stop() {
    if (g_fe.movie_file) {
        char why[120];
        movie_close(movie_write_pending(why, sizeof why) ? nullptr : why);
    }
    if (g_fe.movie_data) {
        // At the end of the inputs the frame is said: a recording that was killed
        // ends on a whole word like one that was stopped, and only the player can
        // tell whether that is where it should. A part of a word at the end: the
        // recording was cut short while it was written.
        const uint64_t left = g_fe.movie_size - g_fe.movie_pos;
        const uint64_t played = (g_fe.movie_pos - g_movie_inputs_at) / 4;
        std::free(g_fe.movie_data);
        g_fe.movie_data = nullptr;
        g_fe.movie_size = 0;
        g_fe.movie_pos = 0;
        if (left > 0 && left < 4)
            fe_toast("Playback finished early: the movie's inputs are cut short after frame %llu",
                     static_cast<unsigned long long>(played));
        else if (left == 0)
            fe_toast("Playback finished after frame %llu", static_cast<unsigned long long>(played));
        else
            fe_toast("Playback finished");
    }
    g_fe.movie_label[0] = 0;
}

void fe_movie_append(uint32_t word) {
    if (!g_fe.movie_file) return;
    uint8_t *b = g_movie_pending + g_movie_pending_bytes;
    b[0] = uint8_t(word);
    b[1] = uint8_t(word >> 8);
    b[2] = uint8_t(word >> 16);
    b[3] = uint8_t(word >> 24);
    g_movie_pending_bytes += 4;
    char why[120];
    // The first write that fails ends the recording there and is said at once.
    if (g_movie_pending_bytes == sizeof g_movie_pending && !movie_write_pending(why, sizeof why)) movie_close(why);
}

int fe_movie_record() {
    fe_movie_stop();
    size_t size = 0;
    uint8_t *state = fe_state_build(&size);
    if (!state) {
        fe_toast("Cannot start recording");
        return 0;
    }
    char stamp[64], name[128] = "";
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
    // A file is only ever created, never reopened: a second recording within
    // the same second takes a suffix, which sorts after the plain name so
    // that the newest movie still sorts last.
    FILE *f = nullptr;
    char why[fe_path_max + 100] = "the path is too long";
    // A folder that cannot be made is the cause of every open that follows.
    if (!fe_mkdirs(g_fe.movies_dir, why, sizeof why)) {
        std::free(state);
        fe_toast("Cannot record inputs: %s", why);
        return 0;
    }
    // The movie shows under its name only with its whole start: a recording
    // killed as it begins leaves no file that cannot be played.
    uint8_t *start = static_cast<uint8_t *>(std::malloc(12 + size));
    if (!start) {
        std::free(state);
        fe_toast("Cannot start recording");
        return 0;
    }
    std::memcpy(start, "FEMOVIE1", 8);
    for (int i = 0; i < 4; i++) start[8 + i] = uint8_t(uint32_t(size) >> (8 * i));
    std::memcpy(start + 12, state, size);
    std::free(state);
    for (int k = 1; k < 100 && !f; k++) {
        if (k == 1)
            std::snprintf(name, sizeof name, "movie-%s-%s.femv", g_fe.adapter->id, stamp);
        else
            std::snprintf(name, sizeof name, "movie-%s-%s_%02d.femv", g_fe.adapter->id, stamp, k);
        if (!fe_path_join(g_movie_path, sizeof g_movie_path, g_fe.movies_dir, name)) break;
        int taken = 0;
        f = fe_create_with_start(g_movie_path, start, 12 + size, why, sizeof why, &taken);
        if (!taken) break;
    }
    std::free(start);
    if (!f) {
        fe_toast("Cannot write %s: %s", g_movie_path, why);
        return 0;
    }
    g_fe.movie_file = f;
    g_movie_pending_bytes = 0;
    g_movie_words_from = 12 + uint64_t(size);
    g_fe.movie_first_frame = g_fe.frame_count;
    fe_format(g_fe.movie_label, sizeof g_fe.movie_label, "REC %s", name);
    fe_toast("Recording inputs to %s", name);
    return 1;
}

namespace {

// Reads movie `name`: true with the whole file, or false with the reason it cannot play.
bool read_movie(const char *name, uint8_t **data_out, size_t *size_out, uint64_t *state_len_out, char *why,
                size_t why_size) {
    char path[fe_path_max], reason[120] = "";
    size_t size = 0;
    uint8_t *data = fe_path_join(path, sizeof path, g_fe.movies_dir, name)
                        ? fe_read_file(path, &size, fe_movie_max_bytes, reason, sizeof reason)
                        : nullptr;
    if (!data && std::strncmp(reason, "file is too large", 17) == 0) {
        fe_format(why, why_size, "Movie %s: %s", name, reason);
        return false;
    }
    if (!data || size <= 11 || std::memcmp(data, "FEMOVIE1", 8) != 0) {
        std::free(data);
        fe_copy(why, why_size, "Movie file is not valid");
        return false;
    }
    uint64_t len = uint64_t(data[8]) | uint64_t(data[9]) << 8 | uint64_t(data[10]) << 16 | uint64_t(data[11]) << 24;
    if (uint64_t(size) < len + 12) { // 64-bit: a length near 2^32 cannot wrap
        std::free(data);
        fe_copy(why, why_size, "Movie file is truncated");
        return false;
    }
    *data_out = data;
    *size_out = size;
    *state_len_out = len;
    return true;
}

} // namespace

int fe_movie_play_latest() {
    fe_movie_stop();
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "movie-%s-", g_fe.adapter->id);
    fe_list_entry *list = nullptr;
    int n = fe_list_folder(g_fe.movies_dir, &list);
    std::vector<const char *> names;
    for (int i = 0; i < n; i++) {
        const char *nm = list[i].name;
        const char *dot = std::strrchr(nm, '.');
        if (!list[i].is_dir && dot && std::strcmp(dot, ".femv") == 0 &&
            std::strncmp(nm, prefix, std::strlen(prefix)) == 0)
            names.push_back(nm);
    }
    if (names.empty()) {
        std::free(list);
        fe_toast("No recorded movies yet");
        return 0;
    }
    // Newest first, as the names carry the time; a recording cut short (by a
    // crash, say) is passed over for the newest one that is whole.
    std::sort(names.begin(), names.end(), [](const char *a, const char *b) { return std::strcmp(a, b) > 0; });
    uint8_t *data = nullptr;
    size_t size = 0;
    uint64_t len = 0;
    char problem[160] = "", why[160];
    char base[512] = "";
    for (const char *nm : names) {
        if (read_movie(nm, &data, &size, &len, why, sizeof why)) {
            fe_copy(base, sizeof base, nm);
            break;
        }
        fe_log("movie %s passed over: %s", nm, why);
        if (!problem[0]) fe_copy(problem, sizeof problem, why);
    }
    std::free(list);
    if (!base[0]) {
        fe_toast("%s", problem);
        return 0;
    }
    char err[200] = "";
    if (!fe_state_load(data + 12, size_t(len), err, sizeof err)) {
        std::free(data);
        fe_report_error("Cannot play movie", "%s", err);
        return 0;
    }
    g_fe.movie_data = data;
    g_fe.movie_size = size;
    g_fe.movie_pos = len + 12;
    g_movie_inputs_at = g_fe.movie_pos;
    std::memset(g_fe.pulse_left, 0, sizeof g_fe.pulse_left);
    g_fe.running = 1;
    g_fe.input_word = 0;
    for (int &w : g_fe.was_pressed) w = 1;
    if (g_fe.rom_loaded) g_fe.adapter->set_inputs(0);
    fe_audio_flush();
    fe_fetch_picture();
    fe_upload_picture();
    fe_format(g_fe.movie_label, sizeof g_fe.movie_label, "PLAY %s", base);
    return 1;
}
