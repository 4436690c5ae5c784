// File and path utilities, the log, PNG files and screenshots.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "formats/png.h"
#include "frontend/fe_api.h"
#include "platform/files.h"

// Wraps the platform and PNG calls in functions that take C strings and caller-owned buffers,
// turning a null path into an empty one and cutting a failure's reason to fit. Cleaning up after
// interrupted writes lists a folder, splits each name with parse_temp, and deletes a file only
// when its stem fits and its writer is gone. A screenshot builds its path, makes the folder, turns
// the picture into RGB bytes and writes the PNG, stopping at the first step that fails. The log
// stream is the only state kept here; folders, picture and clock come from g_fe, which must be
// filled in first.
static FILE *g_log_file;

// A path for the platform layer, which takes no null.
static std::string text_of(const char *path) { return path ? path : ""; }

FILE *fe_fopen_utf8(const char *path, const char *mode) { return plat::open_file(text_of(path), mode); }

// The reason is written only on failure, but taken is set either way, so it must not be null.
FILE *fe_create_with_start(const char *path, const void *start, size_t size, char *why, size_t why_size, int *taken) {
    std::string reason;
    bool was_taken = false;
    FILE *f = plat::create_with_start(text_of(path), start, size, &reason, &was_taken);
    if (!f) fe_copy(why, why_size, reason.c_str());
    *taken = was_taken ? 1 : 0;
    return f;
}

int fe_keep_whole_records(FILE *f, uint64_t start, uint64_t unit, uint64_t *records) {
    return plat::keep_whole_records(f, start, unit, records) ? 1 : 0;
}

namespace {

// Returns 0 so that a caller can store the reason and report failure in one return statement. A
// null or zero-sized buffer means the caller wants no reason.
int fail_with(char *why, size_t why_size, const char *reason) {
    if (why && why_size) fe_copy(why, why_size, reason);
    return 0;
}

} // namespace

// Goes through the same opening and size limit as fe_read_file, but reads no contents into a
// buffer.
int fe_file_check(const char *path, uint64_t max_size, char *why, size_t why_size) {
    plat::whole_file file(text_of(path), max_size);
    if (file.status() != plat::read_status::ok) return fail_with(why, why_size, file.why().c_str());
    return 1;
}

// The caller frees the result with free. On failure it is null and the size stays 0.
uint8_t *fe_read_file(const char *path, size_t *size_out, uint64_t max_size, char *why, size_t why_size) {
    if (size_out) *size_out = 0;
    plat::whole_file file(text_of(path), max_size);
    const size_t size = size_t(file.size());
    // The extra byte holds the zero written after the contents, so text can be parsed as a C
    // string. It is not counted in the reported size, and an empty file still gets a buffer.
    uint8_t *buf = file.status() == plat::read_status::ok ? static_cast<uint8_t *>(std::malloc(size + 1)) : nullptr;
    if (file.read(buf) != plat::read_status::ok) {
        std::free(buf);
        fail_with(why, why_size, file.why().c_str());
        return nullptr;
    }
    buf[size] = 0;
    if (size_out) *size_out = size;
    return buf;
}

int fe_write_file_atomic(const char *path, const void *data, size_t size, char *why, size_t why_size) {
    std::string reason;
    if (plat::write_file(text_of(path), data, size, &reason)) return 1;
    return fail_with(why, why_size, reason.c_str());
}

int fe_is_file(const char *path) { return plat::stat_path(text_of(path)).kind == plat::file_kind::regular; }

int fe_is_dir(const char *path) { return plat::stat_path(text_of(path)).kind == plat::file_kind::folder; }

int fe_is_missing(const char *path) { return plat::missing(text_of(path)) ? 1 : 0; }

int fe_delete_file(const char *path) { return plat::delete_file(text_of(path)) ? 1 : 0; }

namespace {
// Makes one folder of a chain unless it is one; false with the reason when it is no folder then.
bool make_one_folder(const char *path, std::string &why) {
    // Looking first means that folders already there, such as the root, need no attempt to create
    // them.
    if (fe_is_dir(path)) return true;
    plat::folder_made r = plat::make_folder(path, &why);
    // Looks again after a failed attempt, since another process may have made the folder in
    // between.
    if (r == plat::folder_made::made || fe_is_dir(path)) return true;
    if (r == plat::folder_made::exists) why = "a file of that name is in the way";
    return false;
}
} // namespace

// Works on a copy of the path, cut at one slash after another from the top down: "/a/b/" loses its
// last slash, then "/a" is made, then "/a/b".
int fe_mkdirs(const char *path, char *why, size_t why_size) {
    char buf[fe_path_max];
    if (!path || !*path) return fail_with(why, why_size, "no folder given");
    size_t len = std::strlen(path);
    if (len >= sizeof buf) return fail_with(why, why_size, "the folder's path is too long");
    std::memcpy(buf, path, len + 1);
    while (len > 1 && buf[len - 1] == '/') buf[--len] = 0;
    // The first step that fails is the cause of the failure: the folders after it cannot be made.
    std::string reason;
    char failed[fe_path_max] = "";
    // Starting at 1 keeps a leading slash from being cut to an empty name. The step at len handles
    // the whole path, which has no slash after it.
    for (size_t i = 1; i <= len; i++) {
        if (i < len && buf[i] != '/') continue;
        const char kept = buf[i];
        buf[i] = 0;
        std::string step_why;
        if (!make_one_folder(buf, step_why) && !failed[0]) {
            fe_copy(failed, sizeof failed, buf);
            reason = step_why;
        }
        // Puts the slash back so that the next step sees the longer path.
        buf[i] = kept;
    }
    // Only the final folder decides the result: a step that failed on the way does not matter if
    // the whole path is a folder now.
    if (fe_is_dir(buf)) return 1;
    if (why && why_size) fe_format(why, why_size, "cannot create folder %s: %s", failed, reason.c_str());
    return 0;
}

int fe_working_folder(char *out, size_t size) {
    const std::string cwd = plat::working_folder();
    // A length equal to size is refused too, as the closing zero would not fit. The buffer is left
    // untouched on failure.
    if (cwd.empty() || cwd.size() >= size) return 0;
    std::memcpy(out, cwd.c_str(), cwd.size() + 1);
    return 1;
}

// Both "/a" and "/a/" joined with "b" give "/a/b". An empty folder gives "/b", at the root, so
// callers must rule that out. Returns 0 when the result was cut, with the cut text left in the
// buffer.
int fe_path_join(char *out, size_t size, const char *folder, const char *name) {
    size_t fl = std::strlen(folder);
    int n;
    if (fl > 0 && folder[fl - 1] == '/')
        n = std::snprintf(out, size, "%s%s", folder, name);
    else
        n = std::snprintf(out, size, "%s/%s", folder, name);
    return n >= 0 && size_t(n) < size;
}

// The result points into path and lives only as long as it does. A path ending in a slash gives an
// empty name.
const char *fe_path_basename(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Cuts at the last slash: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives an empty string,
// which callers must read as the current folder.
void fe_path_parent(const char *path, char *out, size_t size) {
    if (!size) return;
    fe_copy(out, size, path);
    char *slash = std::strrchr(out, '/');
    if (!slash)
        out[0] = 0;
    else if (slash == out)
        out[1] = 0; // keep the root
    else
        *slash = 0;
}

// A non-empty USERPROFILE wins over the home folder. Returns 0 when neither is known or the path
// does not fit.
int fe_user_profile_dir(char *out, size_t size) {
    const char *p = std::getenv("USERPROFILE");
    if (!p || !*p) p = plat::home_folder();
    if (!p) return 0;
    int n = std::snprintf(out, size, "%s", p);
    return n >= 0 && size_t(n) < size;
}

namespace {
// Puts folders before files, then sorts by name without regard to case. Comparing is_dir directly
// works because the listing stores just 0 or 1 there.
int listing_compare(const void *a, const void *b) {
    const fe_list_entry *x = static_cast<const fe_list_entry *>(a);
    const fe_list_entry *y = static_cast<const fe_list_entry *>(b);
    if (x->is_dir != y->is_dir) return x->is_dir ? -1 : 1;
    return strcasecmp(x->name, y->name);
}
} // namespace

// Returns the number of entries, or -1 with a null list on failure. An empty folder gives 0 and a
// list that still has to be freed.
int fe_list_folder(const char *folder, fe_list_entry **list_out) {
    *list_out = nullptr;
    std::vector<plat::folder_item> items;
    if (!plat::list_folder(text_of(folder), items)) return -1;
    // One entry more than the items, so that even an empty listing has memory.
    fe_list_entry *list = static_cast<fe_list_entry *>(std::malloc((items.size() + 1) * sizeof(fe_list_entry)));
    if (!list) return -1;
    int count = 0;
    for (const plat::folder_item &item : items) {
        if (item.name[0] == '.') continue; // hidden names
        fe_copy(list[count].name, sizeof list[count].name, item.name.c_str());
        list[count++].is_dir = item.is_dir ? 1 : 0;
    }
    std::qsort(list, size_t(count), sizeof(fe_list_entry), listing_compare);
    *list_out = list;
    return count;
}

// Offers the root and, unless it is the root itself, the home folder, in the form fe_list_folder
// uses. The caller frees the list.
int fe_list_drives(fe_list_entry **list_out) {
    fe_list_entry *l = static_cast<fe_list_entry *>(std::calloc(32, sizeof(fe_list_entry)));
    *list_out = l;
    if (!l) return 0;
    int n = 0;
    std::snprintf(l[n].name, sizeof l[n].name, "/");
    l[n++].is_dir = 1;
    const char *home = plat::home_folder();
    if (home && std::strcmp(home, "/") != 0) {
        fe_copy(l[n].name, sizeof l[n].name, home);
        l[n++].is_dir = 1;
    }
    return n;
}

namespace {

// The text need not end at len, as callers pass the stem of a longer name. Testing the length
// first keeps len - n from wrapping below zero.
bool ends_with(const char *text, size_t len, const char *tail) {
    size_t n = std::strlen(tail);
    return len >= n && std::memcmp(text + len - n, tail, n) == 0;
}

// Moves p past a run of digits; with no digit there, p stays put and the result is false.
bool digits(const char *&p) {
    const char *start = p;
    while (*p >= '0' && *p <= '9') p++;
    return p > start;
}

// A plain temporary does not say who wrote it, so stale accepts it without asking; a process
// temporary is checked against the running processes.
enum temp_form { not_temp, plain_temp, process_temp };

struct temp_name {
    temp_form form = not_temp;
    size_t stem = 0;  // the length of the name it stands for
    long process = 0; // the writer's process id; 0 when it is none a process can have
};

// A run of digits as a process id: 1 to INT_MAX without a leading zero, else 0.
long process_id(const char *from, const char *to) {
    // Ten digits are enough for INT_MAX, 2147483647, and cannot overflow a 64-bit long. 2147483648
    // gets past this test and is turned to 0 at the end.
    if (*from == '0' || to - from > 10) return 0;
    long v = 0;
    for (const char *p = from; p < to; p++) v = v * 10 + (*p - '0');
    return v <= long(INT_MAX) ? v : 0;
}

// What a name is as a write's temporary file: the plain "<name>.tmp" or
// "<name>.tmp-<process>-<serial>".
temp_name parse_temp(const char *name) {
    // For "slot03.fest.tmp-412-7" the stem is 11 long and the process is 412. A mark followed by
    // anything else is passed over, so "a.tmp.tmp" is the plain temporary of "a.tmp", with a stem
    // of 5.
    const char *at = std::strstr(name, ".tmp");
    for (; at; at = std::strstr(at + 1, ".tmp")) {
        const char *p = at + 4;
        if (!*p) return {plain_temp, size_t(at - name), 0};
        if (*p++ != '-') continue;
        const char *pid = p;
        if (!digits(p)) continue;
        const char *pid_end = p;
        if (*p++ == '-' && digits(p) && !*p) return {process_temp, size_t(at - name), process_id(pid, pid_end)};
    }
    return {};
}

// Left by a write that can no longer finish: one of a process that still runs
// may be renamed into place any moment.
bool stale(const temp_name &t) {
    return t.form == plain_temp || (t.form == process_temp && !plat::process_runs(t.process));
}

void remove_stale(const std::string &path) {
    // Checks the kind right before deleting, so that only a regular file goes, and logs only a
    // deletion that worked.
    if (plat::stat_link(path).kind == plat::file_kind::regular && plat::delete_file(path))
        fe_log("removed %s, left by an interrupted write", path.c_str());
}

bool settings_name(const char *n, size_t len) { return len == 12 && std::memcmp(n, "settings.ini", 12) == 0; }

// Accepts the autosave and slot01 to slot10; slot00 and slot11 are refused. The length is tested
// first so that the fixed offsets stay inside the name.
bool slot_name(const char *n, size_t len) {
    if (len == 13 && std::memcmp(n, "autosave.fest", 13) == 0) return true;
    if (len != 11 || std::memcmp(n, "slot", 4) != 0 || std::memcmp(n + 6, ".fest", 5) != 0) return false;
    if (n[4] < '0' || n[4] > '9' || n[5] < '0' || n[5] > '9') return false;
    int slot = (n[4] - '0') * 10 + (n[5] - '0');
    return slot >= 1 && slot <= 10;
}

bool nvram_name(const char *n, size_t len) { return ends_with(n, len, ".nv"); }

bool png_name(const char *n, size_t len) { return ends_with(n, len, ".png"); }

bool movie_name(const char *n, size_t len) { return ends_with(n, len, ".femv"); }

// Removes the temporary files in folder whose name stands for one the program writes there.
void remove_temps_in(const char *folder, bool (*own)(const char *name, size_t len)) {
    fe_list_entry *list = nullptr;
    // An empty folder setting is skipped, since joining to it would name files at the root. The
    // count of -1 then keeps the loop from running, and freeing the null list does nothing.
    int n = folder[0] ? fe_list_folder(folder, &list) : -1;
    for (int i = 0; i < n; i++) {
        const char *name = list[i].name;
        const temp_name t = parse_temp(name);
        char path[fe_path_max];
        // An empty stem stands for no file. The own callback sees only the stem, so a user's
        // "notes.txt.tmp" in these folders is left alone.
        if (!t.stem || list[i].is_dir || !own(name, t.stem) || !stale(t) ||
            !fe_path_join(path, sizeof path, folder, name))
            continue;
        remove_stale(path);
    }
    std::free(list);
}

} // namespace

void fe_remove_stale_temps() {
    remove_temps_in(g_fe.data_dir, settings_name);
    remove_temps_in(g_fe.nvram_dir, nvram_name);
    remove_temps_in(g_fe.screenshots_dir, png_name);
    remove_temps_in(g_fe.movies_dir, movie_name);
    fe_list_entry *list = nullptr;
    // Slot files lie one level down, so each folder inside the states folder is searched, but not
    // the states folder itself.
    int n = g_fe.states_dir[0] ? fe_list_folder(g_fe.states_dir, &list) : -1;
    for (int i = 0; i < n; i++) {
        char folder[fe_path_max];
        if (list[i].is_dir && fe_path_join(folder, sizeof folder, g_fe.states_dir, list[i].name))
            remove_temps_in(folder, slot_name);
    }
    std::free(list);
}

void fe_remove_stale_temps_of(const char *path) {
    // The write follows links and makes its temporary beside the file it
    // replaces. A path that names a folder, or no file at all, has no
    // temporaries: none of its writes gets that far.
    std::string target;
    if (!plat::link_target(text_of(path), target)) return;
    const plat::file_kind kind = plat::stat_path(target).kind;
    if (kind != plat::file_kind::regular && kind != plat::file_kind::none) return;
    char folder[fe_path_max];
    fe_path_parent(target.c_str(), folder, sizeof folder);
    const char *base = fe_path_basename(target.c_str());
    const size_t base_len = std::strlen(base);
    if (!base_len) return;
    std::vector<plat::folder_item> items;
    // Reads the folder directly, as fe_list_folder would drop names that begin with a dot and may
    // cut long ones. A bare file name has an empty parent, which means the current folder.
    if (!plat::list_folder(folder[0] ? folder : ".", items)) return;
    for (const plat::folder_item &item : items) {
        const temp_name t = parse_temp(item.name.c_str());
        // Only the exact name its writer makes, of a process that is gone.
        if (t.form != process_temp || t.stem != base_len || item.name.compare(0, base_len, base) != 0 || !t.process ||
            !stale(t))
            continue;
        remove_stale(folder[0] ? plat::join(folder, item.name) : item.name);
    }
}

// Returns the length the full text would have, so a result of cap or more means it was cut.
int fe_format(char *out, size_t cap, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(out, cap, fmt, ap);
    va_end(ap);
    return n;
}

// Cuts without notice and returns the bytes copied. A null source gives an empty string, and a cap
// of 0 writes nothing at all. The two buffers must not overlap.
size_t fe_copy(char *dst, size_t cap, const char *src) {
    if (!cap) return 0;
    size_t n = src ? std::strlen(src) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
    return n;
}

int fe_trim(char *text) {
    size_t start = 0;
    while (text[start] == ' ' || text[start] == '\t') start++;
    size_t len = std::strlen(text + start);
    // The text moves within its own buffer, so the regions can overlap, which memcpy does not
    // allow. The extra byte carries the closing zero.
    std::memmove(text, text + start, len + 1);
    // Line ends are removed only here at the tail: " a b\r\n" becomes "a b" and returns 3.
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\r' || text[len - 1] == '\n'))
        text[--len] = 0;
    return int(len);
}

int fe_log_open(const char *path, char *why, size_t why_size) {
    // The earlier log is closed before the new one is tried, so after a failed open fe_log writes
    // to stderr alone.
    fe_log_close();
    std::string reason;
    g_log_file = plat::open_stream(text_of(path), &reason);
    return g_log_file ? 1 : fail_with(why, why_size, reason.c_str());
}

void fe_log_close() {
    if (g_log_file) std::fclose(g_log_file);
    g_log_file = nullptr;
}

void fe_log(const char *fmt, ...) {
    char msg[2048];
    va_list ap;
    va_start(ap, fmt);
    // Formatted once into a buffer because the arguments can be walked only once but the line goes
    // to two places. Longer messages are cut to 2047 bytes.
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    char stamp[32];
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tmv);
    std::fprintf(stderr, "[%s] %s\n", stamp, msg);
    if (g_log_file) {
        std::fprintf(g_log_file, "[%s] %s\n", stamp, msg);
        // Flushed after each line so that the last messages are in the file even if the program
        // crashes.
        std::fflush(g_log_file);
    }
}

int fe_write_png(const char *path, const uint8_t *rgb, int width, int height, char *why, size_t why_size) {
    std::string reason;
    if (formats::write_png(text_of(path), rgb, width, height, &reason)) return 1;
    return fail_with(why, why_size, reason.c_str());
}

// Walks the output and looks up the source pixel for each place. Rotation counts quarter turns
// clockwise, and out must hold w * h * 3 bytes whichever way it is turned.
void fe_picture_to_rgb(const uint32_t *picture, int w, int h, int rotation, uint8_t *out) {
    // Keeps the two low bits, so 5 acts as 1 and -1 as 3.
    rotation &= 3;
    int ow = (rotation & 1) ? h : w;
    int oh = (rotation & 1) ? w : h;
    for (int y = 0; y < oh; y++) {
        for (int x = 0; x < ow; x++) {
            int sx, sy;
            switch (rotation) {
            case 1:
                // With a picture 3 wide and 2 high the output is 2 by 3, and its top right pixel,
                // x 1 and y 0, comes from sx 0 and sy 0, the source's top left.
                sx = y;
                sy = h - 1 - x;
                break;
            case 2:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 3:
                sx = w - 1 - y;
                sy = x;
                break;
            default:
                sx = x;
                sy = y;
                break;
            }
            uint32_t px = picture[size_t(sy) * size_t(w) + size_t(sx)];
            uint8_t *o = out + (size_t(y) * size_t(ow) + size_t(x)) * 3;
            // Pixels hold red in bits 16 to 23, then green, then blue; the top byte is dropped.
            // 0x00FF8040 gives 255, 128, 64.
            o[0] = uint8_t(px >> 16);
            o[1] = uint8_t(px >> 8);
            o[2] = uint8_t(px);
        }
    }
}

int fe_write_picture_png(const char *path, int rotation, char *why, size_t why_size) {
    if (!g_fe.picture || !g_fe.adapter) return fail_with(why, why_size, "no picture yet");
    int w = int(g_fe.adapter->width), h = int(g_fe.adapter->height);
    uint8_t *rgb = static_cast<uint8_t *>(std::malloc(size_t(w) * size_t(h) * 3));
    if (!rgb) return fail_with(why, why_size, "out of memory");
    fe_picture_to_rgb(g_fe.picture, w, h, rotation, rgb);
    // An odd number of quarter turns swaps the sides, and this must agree with fe_picture_to_rgb
    // or the rows would be read at the wrong width.
    int turned = rotation & 1;
    int ok = fe_write_png(path, rgb, turned ? h : w, turned ? w : h, why, why_size);
    std::free(rgb);
    return ok;
}

void fe_screenshot() {
    if (!g_fe.picture || !g_fe.adapter) return;
    char stamp[64], name[256], path[fe_path_max];
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    std::strftime(stamp, sizeof stamp, "shot-%Y%m%d-%H%M%S", &tmv);
    // The time stamp counts whole seconds, so the last three digits of the frame count tell apart
    // shots taken within one second: frame 12007 adds 007.
    std::snprintf(name, sizeof name, "%s-%s-%03u.png", g_fe.adapter->id, stamp, unsigned(g_fe.frame_count % 1000));
    // Joining the path gives no reason of its own, so its message is set beforehand; the later
    // steps replace it when they fail.
    char why[fe_path_max + 100] = "the path is too long";
    if (fe_path_join(path, sizeof path, g_fe.screenshots_dir, name) &&
        fe_mkdirs(g_fe.screenshots_dir, why, sizeof why) &&
        fe_write_picture_png(path, g_fe.settings.rotation, why, sizeof why))
        fe_toast("Screenshot saved: %s", name);
    else
        fe_toast("Screenshot failed: %s: %s", path, why);
}

// Gives ticks, not milliseconds: only differences mean anything, and they are divided by
// g_fe.perf_freq. With clock_manual set, time stands still until clock_ticks is changed, so a
// manual clock must count in the same unit.
uint64_t fe_now() { return g_fe.clock_manual ? g_fe.clock_ticks : SDL_GetPerformanceCounter(); }
