// The INI store and the settings record: defaults, loading with bounds, saving.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "frontend/fe_api.h"

// ---- INI store ----

static void copy_cut(char *dst, size_t cap, const char *src) { fe_copy(dst, cap, src); }

// Both characters count, since the store is written as one entry per line.
static bool has_line_break(const char *s) { return std::strpbrk(s, "\r\n") != nullptr; }

namespace {
// FNV-1a over the section, a separator byte and the key.
uint32_t entry_hash(const char *section, const char *key) {
    // The usual 32-bit FNV-1a start value and prime; the multiplication is meant to wrap.
    uint32_t h = 2166136261u;
    for (const char *p = section; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
    // Without the separator, section "ab" with key "c" would hash like section "a" with key "bc".
    h = (h ^ 0xffu) * 16777619u;
    for (const char *p = key; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
    return h;
}

// The slot that holds the entry, or the empty slot where it would go.
int index_slot(const fe_ini &ini, const char *section, const char *key) {
    // The mask works because index_size is a power of two: it starts at 128 and only doubles. The
    // index must exist already, and the probe loop ends only because index_reserve keeps at least
    // half of the slots empty.
    uint32_t mask = uint32_t(ini.index_size - 1);
    for (uint32_t i = entry_hash(section, key) & mask;; i = (i + 1) & mask) {
        // Slots hold the entry's number plus one, so that the zeros from calloc mean empty.
        int n = ini.index[i];
        if (n == 0) return int(i);
        const fe_ini_entry &e = ini.entries[n - 1];
        if (std::strcmp(e.key, key) == 0 && std::strcmp(e.section, section) == 0) return int(i);
    }
}

// Makes room in the index for one more entry; false when memory ran out.
bool index_reserve(fe_ini &ini) {
    // Keeps the index at most half full: 64 entries still fit 128 slots, and the 65th (130 > 128)
    // makes it grow to 256.
    if (ini.index && (ini.count + 1) * 2 <= ini.index_size) return true;
    int size = ini.index_size ? ini.index_size * 2 : 128;
    while ((ini.count + 1) * 2 > size) size *= 2;
    int *grown = static_cast<int *>(std::calloc(size_t(size), sizeof(int)));
    if (!grown) return false;
    // The old index is freed only once the new one exists, so a failed allocation leaves the store
    // as it was.
    std::free(ini.index);
    ini.index = grown;
    ini.index_size = size;
    // A slot depends on the mask, so every entry is placed anew. index_slot reads index and
    // index_size, which is why both are set before this loop.
    for (int n = 0; n < ini.count; n++) ini.index[index_slot(ini, ini.entries[n].section, ini.entries[n].key)] = n + 1;
    return true;
}
} // namespace

// Adds an entry or replaces the value of an existing one, which keeps its place in the order.
// Returns the length of the value as stored, so 0 means a refusal but also an empty value that was
// stored.
int fe_ini::set(const char *section, const char *key, const char *value) {
    // A line break would write extra lines (and so extra keys) into the file.
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return 0;
    // Section and key are cut to their field sizes before the lookup, so that an overlong name
    // meets the entry it was stored as instead of adding a second one.
    fe_ini_entry probe;
    copy_cut(probe.section, sizeof probe.section, section);
    copy_cut(probe.key, sizeof probe.key, key);
    // Comes before the lookup: it may replace the index, which would make a slot found earlier
    // meaningless, and it creates the index on first use.
    if (!index_reserve(*this)) return 0;
    int slot = index_slot(*this, probe.section, probe.key);
    fe_ini_entry *e = index[slot] ? &entries[index[slot] - 1] : nullptr;
    if (!e) {
        if (count == capacity) {
            int cap = capacity ? capacity * 2 : 64;
            void *grown = std::realloc(entries, size_t(cap) * sizeof(fe_ini_entry));
            // Nothing has been changed at this point: the old array is still valid and the slot
            // still empty, so the store stays consistent.
            if (!grown) return 0;
            entries = static_cast<fe_ini_entry *>(grown);
            capacity = cap;
        }
        e = &entries[count++];
        // count has just been raised, so it is already the number plus one that the index expects.
        index[slot] = count;
        std::memcpy(e->section, probe.section, sizeof e->section);
        std::memcpy(e->key, probe.key, sizeof e->key);
    }
    copy_cut(e->value, sizeof e->value, value);
    return int(std::strlen(e->value));
}

// The pointer leads into the entry array: it holds until a set that grows the array, or clear.
// Null means no such entry, which differs from an entry with an empty value.
const char *fe_ini::find(const char *section, const char *key) const {
    if (!index) return nullptr;
    int n = index[index_slot(*this, section, key)];
    return n ? entries[n - 1].value : nullptr;
}

int fe_ini::get_int(const char *section, const char *key, int def) const {
    const char *v = find(section, key);
    if (!v || !*v) return def;
    char *end = nullptr;
    // Base 0 accepts "0x" for hexadecimal, as the DIP words are written, and a leading 0 for
    // octal: "0x10" gives 16 and "010" gives 8. Text after the number is ignored, so "12px" gives
    // 12; with no number at all the default holds.
    long n = std::strtol(v, &end, 0);
    if (end == v) return def;
    return int(n);
}

void fe_ini::set_int(const char *section, const char *key, int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    set(section, key, text);
}

// Leaves the same state as an empty fe_ini{}, so the store can be filled again and a second clear
// does nothing.
void fe_ini::clear() {
    std::free(entries);
    std::free(index);
    entries = nullptr;
    index = nullptr;
    count = 0;
    capacity = 0;
    index_size = 0;
}

namespace {
// Cuts a file's text (with a NUL after its end; changed in place) into lines
// and hands each key line to take(section, key, value) as the store keeps
// them: the section and key cut to fit, all three trimmed.
template <typename F> void key_lines(char *text, size_t size, F take) {
    // Keys before the first section header get the empty section. The name stays in force over the
    // lines until the next complete header.
    char section[48] = "";
    char *end = text + size;
    char *line = text;
    while (line < end) {
        // The search goes by length and not by NUL, so a NUL inside the file shortens its own line
        // only and the lines after it are still read.
        char *nl = static_cast<char *>(std::memchr(line, '\n', size_t(end - line)));
        char *line_end = nl ? nl : end;
        *line_end = 0; // the buffer has a NUL after the data, so the last line is safe
        fe_trim(line);
        if (line[0] == '[') {
            char *close = std::strchr(line, ']');
            // A header without its closing bracket is skipped, and the section before it goes on.
            if (close) {
                size_t n = size_t(close - line - 1);
                if (n > sizeof section - 1) n = sizeof section - 1;
                std::memcpy(section, line + 1, n);
                section[n] = 0;
            }
        } else if (line[0] && line[0] != '#' && line[0] != ';') {
            // Only the first "=" splits the line, so "a = b=c" gives the value "b=c". A line
            // without one is skipped.
            char *eq = std::strchr(line, '=');
            if (eq) {
                *eq = 0;
                char key[64];
                copy_cut(key, sizeof key, line);
                fe_trim(key);
                char *value = eq + 1;
                fe_trim(value);
                // section and key are buffers reused for the next line, while value points into
                // the text itself and stays valid as long as the text does; file_keeps relies on
                // that.
                take(section, key, value);
            }
        }
        line = line_end + 1;
    }
}
} // namespace

// Adds the file's entries to what the store already holds, and a repeated key takes the value of
// its last line. Returns 0 with the reason in why when the file cannot be read or has too many
// keys; the store is then unchanged.
int fe_ini::load(const char *path, char *why, size_t why_size) {
    size_t size = 0;
    uint8_t *data = fe_read_file(path, &size, fe_settings_max_bytes, why, why_size);
    if (!data) return 0;
    char *text = reinterpret_cast<char *>(data);
    char *end = text + size;
    // Count the key lines first, so that a file with too many is refused
    // before the store grows.
    size_t keys = 0;
    for (char *p = text; p < end;) {
        char *nl = static_cast<char *>(std::memchr(p, '\n', size_t(end - p)));
        char *e = nl ? nl : end;
        // Any line with "=" counts, comments and repeated keys too, so the sum is an upper bound
        // on the new entries.
        keys += std::memchr(p, '=', size_t(e - p)) != nullptr;
        p = e + 1;
    }
    // The limit here is lower than the one in save by fe_settings_own_entries, so that a file
    // which was accepted can still be written after the program's own keys have joined it.
    if (keys + size_t(count) > size_t(fe_settings_max_entries - fe_settings_own_entries)) {
        if (why && why_size)
            fe_format(why, why_size, "more than %d keys", fe_settings_max_entries - fe_settings_own_entries);
        std::free(data);
        return 0;
    }
    key_lines(text, size,
              [this](const char *section, const char *key, const char *value) { set(section, key, value); });
    std::free(data);
    return 1;
}

// Tells whether the file still gives each entry of this store that is not in `owned` the same
// value. Entries in `owned` are not judged here but collected in given_owned, since their values
// may differ in form and still mean the same.
int fe_ini::file_keeps(const char *path, const fe_ini &owned, fe_ini *given_owned) const {
    size_t size = 0;
    uint8_t *data = fe_read_file(path, &size, fe_settings_max_bytes);
    if (!data) return 0;
    // The value the file gives each entry (that of its key's last line), null where it gives none.
    const char **given = static_cast<const char **>(std::calloc(size_t(count) + 1, sizeof(const char *)));
    // Without memory for the table the answer is no, which at worst leads to a write that was not
    // needed.
    bool same = given != nullptr;
    if (same)
        key_lines(reinterpret_cast<char *>(data), size, [&](const char *section, const char *key, const char *value) {
            // Only the presence of the key in `owned` matters, not the value it has there.
            if (owned.find(section, key)) {
                given_owned->set(section, key, value);
                return;
            }
            // A key the store does not hold (written into the file since it
            // was read) is lost by no write: nothing to compare.
            int n = index ? index[index_slot(*this, section, key)] : 0;
            // A later line for the same key replaces the pointer, so the last one wins as it does
            // in load.
            if (n) given[n - 1] = value;
        });
    char cut[sizeof entries->value];
    for (int i = 0; same && i < count; i++) {
        if (owned.find(entries[i].section, entries[i].key)) continue;
        // An entry that the file no longer has would be lost by keeping the file.
        same = given[i] != nullptr;
        if (same) {
            // The stored value was cut when it was set, so the file's value is cut the same way;
            // otherwise an overlong one would always look changed.
            copy_cut(cut, sizeof cut, given[i]);
            same = std::strcmp(cut, entries[i].value) == 0;
        }
    }
    // The table points into data, so both are released only after the comparison.
    std::free(given);
    std::free(data);
    return same ? 1 : 0;
}

// Equal counts and a match for each entry here are enough, because a store holds a key only once.
// The order of the entries does not matter.
int fe_ini::same_entries(const fe_ini &other) const {
    if (count != other.count) return 0;
    for (int i = 0; i < count; i++) {
        const char *v = other.find(entries[i].section, entries[i].key);
        if (!v || std::strcmp(v, entries[i].value) != 0) return 0;
    }
    return 1;
}

// Builds the whole text in memory and then hands it over in one piece, so a shortage of memory
// leaves the old file alone. When memory runs out, why is not written, and fe_settings_save reads
// an empty reason as just that.
int fe_ini::save(const char *path, char *why, size_t why_size) const {
    static const char header[] = "# Settings written by the frontend. Safe to edit while the game is closed.\n";
    // Each section is written once, at its first entry, with all its entries in
    // order: next chains the entries of a section, whose first entry a section
    // index finds; tail[first] is the chain's last entry so far.
    size_t slots = 16;
    while (slots < size_t(count) * 2) slots *= 2;
    // One more than needed, because malloc of zero bytes may return null and an empty store would
    // then look like a failure.
    size_t n = size_t(count) + 1;
    int *section_slots = static_cast<int *>(std::calloc(slots, sizeof(int)));
    int *first_of = static_cast<int *>(std::malloc(n * sizeof(int)));
    int *next = static_cast<int *>(std::malloc(n * sizeof(int)));
    int *tail = static_cast<int *>(std::malloc(n * sizeof(int)));
    size_t cap = size_t(count) * 160 + 4096, len = 0;
    char *buf = static_cast<char *>(std::malloc(cap));
    int result = 0;
    if (section_slots && first_of && next && tail && buf) {
        for (int i = 0; i < count; i++) {
            next[i] = -1;
            // Hashing with an empty key makes all entries of a section start at the same slot. At
            // least half of the slots stay free, so the search ends.
            for (size_t k = entry_hash(entries[i].section, "") & (slots - 1);; k = (k + 1) & (slots - 1)) {
                // As in the main index, slots hold the number plus one; a negative result here
                // means a free slot, and the entry opens a new section.
                int first = section_slots[k] - 1;
                if (first < 0) {
                    section_slots[k] = i + 1;
                    first = i;
                } else if (std::strcmp(entries[first].section, entries[i].section) != 0) {
                    continue;
                } else {
                    // For entries a/x, b/y, a/z the third is chained to the first: next[0] is 2
                    // and first_of is 0, 1, 0. The file then has section a with x and z, followed
                    // by b with y.
                    next[tail[first]] = i;
                }
                first_of[i] = first;
                tail[first] = i;
                break;
            }
        }
        auto need = [&](size_t more) {
            // The callers count only the names and values. The extra 68 bytes cover what the
            // formats add around them, four characters and the NUL in both cases.
            if (cap - len >= more + 68) return true;
            // Grows by more than double, so one step is enough for any request. If realloc fails,
            // the old buffer is still owned here and is freed at the end.
            size_t grown_cap = more + 2 * cap + 4;
            char *grown = static_cast<char *>(std::realloc(buf, grown_cap));
            if (!grown) return false;
            buf = grown;
            cap = grown_cap;
            return true;
        };
        len = size_t(std::snprintf(buf, cap, "%s", header));
        bool ok = true;
        for (int i = 0; i < count && ok; i++) {
            // Later entries of a section were already written through the chain of its first one.
            if (first_of[i] != i) continue;
            if (!(ok = need(std::strlen(entries[i].section)))) break;
            len += size_t(std::snprintf(buf + len, cap - len, "\n[%s]\n", entries[i].section));
            for (int k = i; k >= 0 && ok; k = next[k]) {
                const fe_ini_entry &e = entries[k];
                if ((ok = need(std::strlen(e.key) + std::strlen(e.value))))
                    len += size_t(std::snprintf(buf + len, cap - len, "%s = %s\n", e.key, e.value));
            }
        }
        // Never a file that reading would refuse.
        const bool fits = len <= fe_settings_max_bytes && count <= fe_settings_max_entries;
        result = ok && fits ? fe_write_file_atomic(path, buf, len, why, why_size) : 0;
        // Only the size limits are explained here; for a failed write fe_write_file_atomic is
        // given why itself.
        if (ok && !fits && why && why_size)
            fe_format(why, why_size, "it would be larger than %u bytes or %d keys", unsigned(fe_settings_max_bytes),
                      fe_settings_max_entries);
    }
    std::free(section_slots);
    std::free(first_of);
    std::free(next);
    std::free(tail);
    std::free(buf);
    return result;
}

// ---- settings ----

const fe_hotkey_def fe_hotkey_defs[fe_hotkey_count] = {
    {"menu", "Quick Menu", 41, -1},
    {"quick_save", "Quick Save", 62, -1},
    {"quick_load", "Quick Load", 66, -1},
    {"slot_prev", "Previous Slot", 63, -1},
    {"slot_next", "Next Slot", 64, -1},
    {"screenshot", "Screenshot", 69, -1},
    {"fullscreen", "Toggle Fullscreen", 68, -1},
    {"rewind", "Rewind (hold)", 42, -1},
    {"pause", "Pause", 72, 19},
    {"toggle_fps", "Toggle FPS", 67, -1},
    {"reset", "Reset Game", 60, -1},
};

namespace {
// k_int rows live in fe_settings at their offset. The device is text and the slot is kept outside
// fe_settings, so both are handled by name and their offset is not used.
enum key_kind { k_int, k_device, k_slot };
struct int_key {
    const char *section;
    const char *key;
    size_t offset;
    int lo, hi; // bounds applied at load
    key_kind kind;
};
// int_field treats the bytes at the offset as an int, so a row of kind k_int may only name an int
// field.
#define FE_S(f) offsetof(fe_settings, f)
// In the order they are written.
const int_key g_int_keys[] = {
    {"display", "fullscreen", FE_S(fullscreen), 0, 1, k_int},
    {"display", "window_scale", FE_S(window_scale), 1, 8, k_int},
    {"display", "scale_mode", FE_S(scale_mode), 0, 1, k_int},
    {"display", "aspect_mode", FE_S(aspect_mode), 0, 1, k_int},
    {"display", "filter", FE_S(filter), 0, 1, k_int},
    {"display", "vsync", FE_S(vsync), 0, 1, k_int},
    {"display", "pacing", FE_S(pacing), 0, 1, k_int},
    {"display", "scanlines", FE_S(scanlines), 0, 100, k_int},
    {"display", "mask", FE_S(mask), 0, 3, k_int},
    {"display", "mask_strength", FE_S(mask_strength), 0, 100, k_int},
    {"display", "brightness", FE_S(brightness), 50, 150, k_int},
    {"display", "gamma", FE_S(gamma), 50, 200, k_int},
    {"display", "border", FE_S(border), 0, 2, k_int},
    {"display", "rotation", FE_S(rotation), 0, 3, k_int},
    {"audio", "volume", FE_S(volume), 0, 100, k_int},
    {"audio", "mute", FE_S(mute), 0, 1, k_int},
    {"audio", "latency_ms", FE_S(latency_ms), 16, 250, k_int},
    {"audio", "device", 0, 0, 0, k_device},
    {"ui", "accent", FE_S(accent), 0, 6, k_int},
    {"ui", "autosave_exit", FE_S(autosave_exit), 0, 1, k_int},
    {"ui", "autosave_menu", FE_S(autosave_menu), 0, 1, k_int},
    {"ui", "pause_on_focus_loss", FE_S(pause_on_focus_loss), 0, 1, k_int},
    {"ui", "rewind", FE_S(rewind), 0, 1, k_int},
    {"ui", "rewind_mb", FE_S(rewind_mb), 16, 512, k_int},
    {"ui", "slot", 0, 1, 10, k_slot},
    {"input", "deadzone", FE_S(deadzone), 5, 90, k_int},
    {"input", "menu_combo", FE_S(menu_combo), 0, 3, k_int},
    {"input", "p1_controller", FE_S(p1_controller), -1, 7, k_int},
    {"input", "p2_controller", FE_S(p2_controller), -1, 7, k_int},
    {"input", "p3_controller", FE_S(p3_controller), -1, 7, k_int},
    {"input", "p4_controller", FE_S(p4_controller), -1, 7, k_int},
};
#undef FE_S

// For k_int rows only: the others have offset 0 and would reach whatever field comes first.
int &int_field(fe_settings *s, const int_key &k) {
    return *reinterpret_cast<int *>(reinterpret_cast<char *>(s) + k.offset);
}

int int_value(const fe_settings &s, const int_key &k) {
    return *reinterpret_cast<const int *>(reinterpret_cast<const char *>(&s) + k.offset);
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The order is fixed: these are gadgets 0 to 2, settings_defaults places 0 and 2 by number, and
// the adapter's gadgets follow from 3 on.
const char *const g_own_gadget_keys[3] = {"fps", "frame_time", "input_display"};

// The adapter's id is part of the section name, so each version keeps its own DIP words in the
// shared file.
void gameplay_section(char *out, size_t cap) {
    char sec[64];
    std::snprintf(sec, sizeof sec, "%s.%s", "gameplay", g_fe.adapter->id);
    copy_cut(out, cap, sec);
}

// The order key, second key, button is the one binding_parse reads back.
void binding_text(char *out, size_t cap, const fe_binding &b) {
    std::snprintf(out, cap, "%d,%d,%d", b.key, b.alt_key, b.button);
}

void binding_parse(const char *text, fe_binding *b) {
    int k, a, c;
    // All three numbers or none: "4,5" or a missing entry leaves the binding as it was, which is
    // the default when loading.
    if (text && std::sscanf(text, "%d,%d,%d", &k, &a, &c) == 3) {
        b->key = k;
        b->alt_key = a;
        b->button = c;
    }
}

// Bounded by the size of the binding arrays, whatever the adapter declares. Compared unsigned, so
// a huge count cannot turn negative first.
int input_rows() {
    uint32_t n = g_fe.adapter->input_count;
    return int(n > uint32_t(fe_max_inputs) ? fe_max_inputs : n);
}
} // namespace

// The three built-in gadgets plus at most eight of the adapter's: 20 declared ones still give 11.
// Without an adapter it is 3.
int fe_gadget_total() {
    uint32_t n = g_fe.adapter ? g_fe.adapter->gadget_count : 0;
    if (n > 8) n = 8;
    return 3 + int(n);
}

const char *fe_gadget_key(int index) {
    if (index < 0 || index >= fe_gadget_total()) return "?";
    return index < 3 ? g_own_gadget_keys[index] : g_fe.adapter->gadgets[index - 3].key;
}

int fe_path_is_storable(const char *path) { return path && !has_line_break(path); }

// Fills four words. All bits start set, and each switch then replaces only the bits of its mask:
// 0xFFFF with mask 0x0003 and default 0x0001 becomes 0xFFFD. Bits that no switch covers stay 1.
void fe_dips_defaults(uint16_t *words) {
    for (int i = 0; i < 4; i++) words[i] = 0xffff;
    for (uint32_t i = 0; i < g_fe.adapter->dip_count; i++) {
        const fe_dip_def &d = g_fe.adapter->dips[i];
        // A bank outside 0 to 3 has no word to go into.
        if (d.bank < 0 || d.bank > 3) continue;
        words[d.bank] = uint16_t((words[d.bank] & ~d.mask) | (d.default_value & d.mask));
    }
}

static int dip_banks() {
    uint32_t n = g_fe.adapter->dip_banks;
    return int(n > 4 ? 4 : n);
}

namespace {
// Keys count from 1 and words from 0, so "dsw1" fills dips[0]. A key that is missing or has no
// number leaves the adapter's default, and values are cut to 16 bits.
void dips_from(const fe_ini &ini, uint16_t *dips) {
    char sec[64];
    gameplay_section(sec, sizeof sec);
    fe_dips_defaults(dips);
    for (int n = 1; n <= dip_banks(); n++) {
        char key[16];
        std::snprintf(key, sizeof key, "dsw%d", n);
        dips[n - 1] = uint16_t(ini.get_int(sec, key, dips[n - 1]));
    }
}

void settings_defaults(fe_settings &s) {
    // Whatever is not set below is therefore 0, which also means off, no device name and no gadget
    // offset.
    std::memset(&s, 0, sizeof s);
    s.window_scale = 3;
    s.vsync = 1;
    s.mask_strength = 30;
    s.brightness = 100;
    s.gamma = 100;
    s.border = 1;
    // The mask keeps the adapter's value within 0 to 3, the bounds the rotation key has in the
    // table.
    s.rotation = g_fe.adapter->rotation & 3;
    s.volume = 80;
    s.latency_ms = 64;
    s.accent = 6;
    s.autosave_exit = 1;
    s.autosave_menu = 1;
    s.pause_on_focus_loss = 1;
    s.rewind_mb = 64;
    s.deadzone = 30;
    s.p1_controller = 0;
    s.p2_controller = 1;
    s.p3_controller = 2;
    s.p4_controller = 3;
    for (fe_gadget &g : s.gadgets) g.size = 1;
    s.gadgets[0].position = 1;
    s.gadgets[2].position = 3;
    fe_dips_defaults(s.dips);
    // Only the default changes on a Steam Deck; a fullscreen key in the file still overrides it.
    if (std::getenv("SteamDeck") || std::getenv("STEAM_DECK")) s.fullscreen = 1;
}

// Only the rows the adapter declares are filled; the rest of the array is left as it was.
void bindings_defaults(fe_binding *bindings, fe_binding *hotkeys) {
    for (int i = 0; i < input_rows(); i++) {
        const fe_input_def &d = g_fe.adapter->inputs[i];
        bindings[i] = {d.default_key, d.default_alt_key, d.default_button};
    }
    for (int i = 0; i < fe_hotkey_count; i++)
        hotkeys[i] = {fe_hotkey_defs[i].default_key, fe_hotkey_defs[i].default_alt_key, -1};
}

// Everything settings.ini gives the program: what a start reads from the
// file, and what a save writes into it.
struct settings_view {
    fe_settings settings;
    fe_binding bindings[fe_max_inputs];
    fe_binding hotkeys[fe_hotkey_count];
    int slot;
    char rom_paths[fe_max_variants][fe_path_max];
    char browse_folder[fe_path_max];
    char version[64]; // the id of the version a start without --version picks
};

// Zero without a suite: no "rom_" key is then read or written, and the version is the adapter's
// own id.
int variant_count() {
    int n = g_fe.suite ? g_fe.suite->count : 0;
    return n < fe_max_variants ? n : fe_max_variants;
}

// Needs a suite and an index below variant_count(); the loops that call it guarantee both.
void rom_key(char *out, size_t cap, int variant) {
    std::snprintf(out, cap, "rom_%s", g_fe.suite->variants[variant].id);
}

// What loading ini gives, its bounds applied.
void view_from(const fe_ini &ini, settings_view &v) {
    // Defaults come first and each key found replaces its own, so a missing key or an empty file
    // simply gives the default.
    settings_defaults(v.settings);
    bindings_defaults(v.bindings, v.hotkeys);
    v.slot = 1;
    for (int n = 0; n < variant_count(); n++) {
        char key[64];
        rom_key(key, sizeof key, n);
        const char *p = ini.find("paths", key);
        copy_cut(v.rom_paths[n], fe_path_max, p ? p : "");
    }
    const char *browse = ini.find("paths", "browse_dir");
    copy_cut(v.browse_folder, fe_path_max, browse ? browse : "");
    const char *version = ini.find("ui", "version");
    // An id that no version of the suite has, say from a file edited by hand, falls back to the
    // first version.
    copy_cut(v.version, sizeof v.version, variant_count() ? g_fe.suite->variants[0].id : g_fe.adapter->id);
    for (int n = 0; version && n < variant_count(); n++)
        if (std::strcmp(version, g_fe.suite->variants[n].id) == 0) copy_cut(v.version, sizeof v.version, version);
    for (const int_key &k : g_int_keys) {
        if (k.kind == k_int) {
            int_field(&v.settings, k) = ini.get_int(k.section, k.key, int_field(&v.settings, k));
        } else if (k.kind == k_slot) {
            int slot = ini.get_int(k.section, k.key, 1);
            // Unlike the other numbers, a slot out of range goes back to 1 and not to the nearest
            // bound: 12 gives 1, while a volume of 120 becomes 100.
            v.slot = (slot >= 1 && slot <= 10) ? slot : 1;
        } else if (const char *dev = ini.find(k.section, k.key)) {
            copy_cut(v.settings.device, sizeof v.settings.device, dev);
        }
    }
    for (int i = 0; i < input_rows(); i++)
        binding_parse(ini.find("input", g_fe.adapter->inputs[i].key), &v.bindings[i]);
    for (int i = 0; i < fe_hotkey_count; i++) binding_parse(ini.find("hotkeys", fe_hotkey_defs[i].key), &v.hotkeys[i]);
    dips_from(ini, v.settings.dips);
    for (int i = 0; i < fe_gadget_total(); i++) {
        const char *t = ini.find("gadgets", fe_gadget_key(i));
        if (!t) continue;
        fe_gadget &g = v.settings.gadgets[i];
        int f[5];
        int n = std::sscanf(t, "%d,%d,%d,%d,%d", &f[0], &f[1], &f[2], &f[3], &f[4]);
        int *dst[5] = {&g.enabled, &g.position, &g.size, &g.offset_x, &g.offset_y};
        // sscanf returns how many numbers it read, so "1,2" sets enabled and position and leaves
        // size and offsets at their defaults. For empty text it returns a negative value and the
        // loop does not run.
        for (int j = 0; j < n && j < 5; j++) *dst[j] = f[j];
    }
    // Comes last, because the numbers above went in as the file had them.
    fe_settings_clamp(&v.settings);
}

// What the program holds now.
void view_of_app(settings_view &v) {
    v.settings = g_fe.settings;
    std::memcpy(v.bindings, g_fe.bindings, sizeof v.bindings);
    std::memcpy(v.hotkeys, g_fe.hotkeys, sizeof v.hotkeys);
    v.slot = g_fe.slot;
    std::memcpy(v.rom_paths, g_fe.rom_paths, sizeof v.rom_paths);
    copy_cut(v.browse_folder, fe_path_max, g_fe.browse_folder);
    copy_cut(v.version, sizeof v.version, g_fe.adapter->id);
}

// Stores a path value unless it holds a line break (which would add keys to the file).
void set_path(fe_ini &ini, const char *section, const char *key, const char *path, bool say) {
    // When the path is refused, the entry in ini is not touched.
    if (fe_path_is_storable(path))
        ini.set(section, key, path);
    else if (say)
        fe_log("not storing %s/%s: the path holds a line break", section, key);
}

// Writes the view's keys into ini, in the order of a new file; `say` logs a
// path that cannot be stored.
void view_into(const settings_view &v, fe_ini &ini, bool say) {
    // set appends new keys and updates old ones in place, so this order shapes a new file only; an
    // existing file keeps its own.
    for (int n = 0; n < variant_count(); n++) {
        char key[64];
        rom_key(key, sizeof key, n);
        set_path(ini, "paths", key, v.rom_paths[n], say);
    }
    ini.set("ui", "version", v.version);
    set_path(ini, "paths", "browse_dir", v.browse_folder, say);
    for (const int_key &k : g_int_keys) {
        if (k.kind == k_int)
            ini.set_int(k.section, k.key, int_value(v.settings, k));
        else if (k.kind == k_slot)
            ini.set_int(k.section, k.key, v.slot);
        else
            set_path(ini, k.section, k.key, v.settings.device, say);
    }
    char text[64];
    for (int i = 0; i < input_rows(); i++) {
        binding_text(text, sizeof text, v.bindings[i]);
        ini.set("input", g_fe.adapter->inputs[i].key, text);
    }
    for (int i = 0; i < fe_hotkey_count; i++) {
        binding_text(text, sizeof text, v.hotkeys[i]);
        ini.set("hotkeys", fe_hotkey_defs[i].key, text);
    }
    char sec[64];
    gameplay_section(sec, sizeof sec);
    for (int n = 1; n <= dip_banks(); n++) {
        char key[16];
        std::snprintf(key, sizeof key, "dsw%d", n);
        // Four hexadecimal digits with the prefix, which get_int needs to read the word back as
        // hexadecimal.
        std::snprintf(text, sizeof text, "0x%04X", v.settings.dips[n - 1]);
        ini.set(sec, key, text);
    }
    for (int i = 0; i < fe_gadget_total(); i++) {
        const fe_gadget &g = v.settings.gadgets[i];
        std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d", g.enabled, g.position, g.size, g.offset_x, g.offset_y);
        ini.set("gadgets", fe_gadget_key(i), text);
    }
}

// Whether settings.ini, read as a start reads it, gives what the program
// holds (`held`, written into the store): a value in another form, out of
// its bounds or left to its default is no loss, and so needs no write.
bool file_gives(const settings_view &held) {
    // Both sides end up as text in one form: `own` is the held state as save would write it,
    // `loaded` is the file read, bounded and written the same way. If the file says volume = 250
    // and 100 is held, both give "100" and no write is needed.
    fe_ini own{}, from_file{}, loaded{};
    view_into(held, own, false);
    settings_view *v = static_cast<settings_view *>(std::calloc(1, sizeof(settings_view)));
    // Keys that are not the program's own are compared as text inside file_keeps, and a difference
    // there already decides. Without memory for the view the answer is no, so the caller writes.
    bool same = v && g_fe.ini.file_keeps(g_fe.settings_path, own, &from_file);
    if (same) {
        view_from(from_file, *v);
        view_into(*v, loaded, false);
        same = own.same_entries(loaded) != 0;
    }
    std::free(v);
    own.clear();
    from_file.clear();
    loaded.clear();
    return same;
}
} // namespace

// Reads the section of the adapter that is set now, so the adapter has to be in place first.
void fe_dips_load() { dips_from(g_fe.ini, g_fe.settings.dips); }

void fe_settings_defaults() { settings_defaults(g_fe.settings); }

int fe_default_window_scale() {
    // Takes the number from the full defaults so that it is written down only once.
    // settings_defaults reads the adapter, which must therefore be set.
    fe_settings s{};
    settings_defaults(s);
    return s.window_scale;
}

void fe_bindings_defaults() { bindings_defaults(g_fe.bindings, g_fe.hotkeys); }

// Brings every table number and gadget field to its nearest bound. Slot and device rows are left
// out, since they have no int field here.
void fe_settings_clamp(fe_settings *s) {
    for (const int_key &k : g_int_keys)
        if (k.kind == k_int) int_field(s, k) = clampi(int_field(s, k), k.lo, k.hi);
    for (fe_gadget &g : s->gadgets) {
        g.enabled = clampi(g.enabled, 0, 1);
        g.position = clampi(g.position, 0, 5);
        g.size = clampi(g.size, 0, 2);
        g.offset_x = clampi(g.offset_x, -400, 400);
        g.offset_y = clampi(g.offset_y, -300, 300);
    }
}

// Reads the file once and remembers how that went: 1 for read, 2 for no file, 3 for a file that
// could not be used. Zero means not tried yet, so later calls return the first answer.
int fe_settings_read() {
    if (g_fe.settings_read) return g_fe.settings_read;
    char why[160] = "read failed";
    if (fe_is_missing(g_fe.settings_path)) {
        // Kept apart from a failed read: with no file a save may create one, while after a failed
        // read fe_settings_save refuses to write over it.
        g_fe.settings_read = 2;
    } else if (fe_file_check(g_fe.settings_path, fe_settings_max_bytes, why, sizeof why) &&
               g_fe.ini.load(g_fe.settings_path, why, sizeof why)) {
        g_fe.settings_read = 1;
    } else {
        g_fe.settings_read = 3;
        fe_log("%s could not be read (%s); running on defaults and leaving it as it is", g_fe.settings_path, why);
    }
    return g_fe.settings_read;
}

// Returns 1 only when the file was applied. The defaults are set before anything can fail, so each
// early return leaves settings and bindings usable.
int fe_settings_load() {
    fe_settings_defaults();
    fe_bindings_defaults();
    if (fe_settings_read() != 1) return 0;
    // On the heap, because the view holds a full path buffer for each possible version.
    settings_view *v = static_cast<settings_view *>(std::calloc(1, sizeof(settings_view)));
    if (!v) {
        fe_log("settings.ini not used: out of memory; running on defaults");
        return 0;
    }
    view_from(g_fe.ini, *v);
    g_fe.settings = v->settings;
    std::memcpy(g_fe.bindings, v->bindings, sizeof g_fe.bindings);
    std::memcpy(g_fe.hotkeys, v->hotkeys, sizeof g_fe.hotkeys);
    g_fe.slot = v->slot;
    for (int n = 0; n < variant_count(); n++) copy_cut(g_fe.rom_paths[n], fe_path_max, v->rom_paths[n]);
    // Follows the rows, since rom_path is the working copy of the active version's row.
    copy_cut(g_fe.rom_path, fe_path_max, g_fe.rom_paths[g_fe.variant]);
    // Without the key the folder already in g_fe stays, instead of being emptied by the view's
    // default.
    if (g_fe.ini.find("paths", "browse_dir")) copy_cut(g_fe.browse_folder, fe_path_max, v->browse_folder);
    std::free(v);
    return 1;
}

// Returns 1 when the file holds the settings afterwards, whether or not it had to be written. A
// failed write is reported in why_out if the caller gives one, else as a toast.
int fe_settings_save(char *why_out, size_t why_size) {
    if (g_fe.settings_read == 3) {
        fe_log("settings not saved: %s could not be read at start, so it is kept as it is", g_fe.settings_path);
        return 0;
    }
    copy_cut(g_fe.rom_paths[g_fe.variant], fe_path_max, g_fe.rom_path);
    settings_view *held = static_cast<settings_view *>(std::calloc(1, sizeof(settings_view)));
    if (held) {
        view_of_app(*held);
        // Goes into the store that was read from the file, so keys the program does not know, such
        // as other adapters' DIP sections, are still there when it is saved.
        view_into(*held, g_fe.ini, true);
    }
    // Nothing would be lost by keeping the file as it is: a folder that
    // cannot be written then loses nothing, and the file keeps its own form.
    const bool kept = held && file_gives(*held);
    std::free(held);
    // The file already gives this state, so a start from it would end up the same.
    if (kept) return 1;
    char why[160] = "";
    if (!held || !g_fe.ini.save(g_fe.settings_path, why, sizeof why)) {
        fe_log("could not write settings to %s", g_fe.settings_path);
        if (why_out) {
            fe_format(why_out, why_size, "cannot write settings.ini: %s", why[0] ? why : "out of memory");
            return 0;
        }
        // The change would be gone at the next start: the player is told now.
        fe_toast("Settings not saved: cannot write settings.ini: %s", why[0] ? why : "out of memory");
        return 0;
    }
    return 1;
}
