// File and path utilities, the log, the PNG writer and screenshots.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include <zlib.h>

#include "frontend/fe_api.h"
#include "platform/host_files.h"

using namespace krv;

static FILE *g_log_file;

FILE *fe_fopen_utf8(const char *path, const char *mode)
{
    return host::open_file(path, mode);
}

namespace {

int fail_with(char *why, size_t why_size, const char *reason)
{
    if (why && why_size)
        fe_copy(why, why_size, reason);
    return 0;
}

// Words for a failed open; EINVAL is what opening gives for a path that is no regular file.
const char *error_text(int error)
{
    return error == EINVAL ? "not a regular file" : std::strerror(error);
}

FILE *open_checked(const char *path, uint64_t max_size, unsigned long long *size, char *why, size_t why_size)
{
    FILE *f = host::open_regular(path, size);
    if (!f) {
        fail_with(why, why_size, error_text(errno));
        return nullptr;
    }
    // Refused before anything is allocated for it.
    if (*size > max_size || *size >= SIZE_MAX) {
        std::fclose(f);
        if (why && why_size)
            fe_format(why, why_size, "file is too large (%llu bytes; at most %llu)", *size,
                      static_cast<unsigned long long>(max_size));
        return nullptr;
    }
    return f;
}

} // namespace

int fe_file_check(const char *path, uint64_t max_size, char *why, size_t why_size)
{
    unsigned long long size = 0;
    FILE *f = open_checked(path, max_size, &size, why, why_size);
    if (!f)
        return 0;
    std::fclose(f);
    return 1;
}

uint8_t *fe_read_file(const char *path, size_t *size_out, uint64_t max_size, char *why, size_t why_size)
{
    if (size_out)
        *size_out = 0;
    unsigned long long size = 0;
    FILE *f = open_checked(path, max_size, &size, why, why_size);
    if (!f)
        return nullptr;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(size_t(size) + 1));
    if (!buf) {
        std::fclose(f);
        fail_with(why, why_size, "out of memory");
        return nullptr;
    }
    size_t got = std::fread(buf, 1, size_t(size), f);
    bool failed = std::ferror(f) != 0;
    int error = errno;
    std::fclose(f);
    if (got != size_t(size)) {
        std::free(buf);
        fail_with(why, why_size, failed ? std::strerror(error) : "file changed while it was read");
        return nullptr;
    }
    buf[size] = 0;
    if (size_out)
        *size_out = size_t(size);
    return buf;
}

namespace {

unsigned g_temp_serial;

// Whether a write may put a new file at target (links already followed): only
// where nothing is, or over a regular file that may be written.
bool may_replace(const char *target, char *why, size_t why_size)
{
    switch (host::kind_of(target)) {
    case host::kind_regular: {
        int access = host::write_access(target);
        if (access > 0)
            return true;
        return fail_with(why, why_size, access == 0 ? "file is read-only" : std::strerror(errno));
    }
    case host::kind_none:
        if (host::is_missing(target))
            return true; // a missing folder shows when the file is made
        return fail_with(why, why_size, std::strerror(errno));
    default:
        return fail_with(why, why_size, "not a regular file");
    }
}

// Creates a temporary file beside target under a name no other write uses, so
// that nothing already there (a user's file, another write's) is replaced.
FILE *create_temp(const char *target, char *tmp, size_t cap)
{
    for (int tries = 0; tries < 100; tries++) {
        int n = std::snprintf(tmp, cap, "%s.tmp-%lu-%u", target, host::process_id(), ++g_temp_serial);
        if (n < 0 || size_t(n) >= cap) {
            errno = ENAMETOOLONG; // a cut name could be anything
            return nullptr;
        }
        FILE *f = fe_fopen_utf8(tmp, "wbx");
        if (f || errno != EEXIST)
            return f;
    }
    return nullptr;
}

} // namespace

int fe_write_file_atomic(const char *path, const void *data, size_t size, char *why, size_t why_size)
{
    char target[fe_path_max], tmp[fe_path_max], folder[fe_path_max];
    if (!path || !*path)
        return fail_with(why, why_size, "no path given");
    // A symbolic link stays a link: the new file replaces what it points at.
    if (!host::link_target(path, target, sizeof target))
        return fail_with(why, why_size, "symbolic links loop or the path is too long");
    if (!may_replace(target, why, why_size))
        return 0;
    FILE *f = create_temp(target, tmp, sizeof tmp);
    if (!f)
        return fail_with(why, why_size, std::strerror(errno));
    bool replaces = host::kind_of(target) == host::kind_regular;
    size_t put = size ? std::fwrite(data, 1, size, f) : 0;
    // On disk before the rename, so a crash leaves the old file or the whole new one.
    bool ok = put == size && (!replaces || host::copy_permissions(f, target)) && host::sync_file(f);
    int error = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        host::remove_file(tmp);
        return fail_with(why, why_size, std::strerror(error));
    }
    // Asked again: the target may have changed while the data was written.
    if (!may_replace(target, why, why_size)) {
        host::remove_file(tmp);
        return 0;
    }
    if (!host::rename_replace(tmp, target)) {
        error = errno;
        host::remove_file(tmp);
        return fail_with(why, why_size, std::strerror(error));
    }
    fe_path_parent(target, folder, sizeof folder);
    host::sync_folder(folder);
    return 1;
}

int fe_is_file(const char *path)
{
    return host::kind_of(path) == host::kind_regular;
}

int fe_is_dir(const char *path)
{
    return host::kind_of(path) == host::kind_folder;
}

int fe_is_missing(const char *path)
{
    return host::is_missing(path) ? 1 : 0;
}

int fe_delete_file(const char *path)
{
    return host::remove_file(path) ? 1 : 0;
}

int fe_mkdirs(const char *path)
{
    char buf[fe_path_max];
    if (!path || !*path)
        return 0;
    size_t len = std::strlen(path);
    if (len >= sizeof buf)
        return 0;
    std::memcpy(buf, path, len + 1);
    while (len > 1 && buf[len - 1] == '/')
        buf[--len] = 0;
    for (size_t i = 1; i < len; i++) {
        if (buf[i] != '/')
            continue;
        buf[i] = 0;
        if (!fe_is_dir(buf))
            host::make_folder(buf);
        buf[i] = '/';
    }
    if (fe_is_dir(buf))
        return 1;
    int r = host::make_folder(buf);
    if (r == 0)
        return 1;
    return r == 1 ? fe_is_dir(buf) : 0; // a file of that name is no folder
}

int fe_path_join(char *out, size_t size, const char *folder, const char *name)
{
    size_t fl = std::strlen(folder);
    int n;
    if (fl > 0 && folder[fl - 1] == '/')
        n = std::snprintf(out, size, "%s%s", folder, name);
    else
        n = std::snprintf(out, size, "%s/%s", folder, name);
    return n >= 0 && size_t(n) < size;
}

const char *fe_path_basename(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void fe_path_parent(const char *path, char *out, size_t size)
{
    if (!size)
        return;
    fe_copy(out, size, path);
    char *slash = std::strrchr(out, '/');
    if (!slash)
        out[0] = 0;
    else if (slash == out)
        out[1] = 0; // keep the root
    else
        *slash = 0;
}

int fe_user_profile_dir(char *out, size_t size)
{
    const char *p = std::getenv("USERPROFILE");
    if (!p || !*p)
        p = host::home_folder();
    if (!p)
        return 0;
    int n = std::snprintf(out, size, "%s", p);
    return n >= 0 && size_t(n) < size;
}

namespace {
struct listing {
    fe_list_entry *items;
    int count;
    int capacity;
    bool full;
};

void listing_add(void *user, const char *name, bool is_dir)
{
    listing *l = static_cast<listing *>(user);
    if (l->full)
        return;
    if (l->count == l->capacity) {
        int cap = l->capacity ? l->capacity * 2 : 64;
        void *grown = std::realloc(l->items, size_t(cap) * sizeof(fe_list_entry));
        if (!grown) {
            l->full = true; // keep what we have
            return;
        }
        l->items = static_cast<fe_list_entry *>(grown);
        l->capacity = cap;
    }
    fe_list_entry &e = l->items[l->count++];
    fe_copy(e.name, sizeof e.name, name);
    e.is_dir = is_dir ? 1 : 0;
}

int listing_compare(const void *a, const void *b)
{
    const fe_list_entry *x = static_cast<const fe_list_entry *>(a);
    const fe_list_entry *y = static_cast<const fe_list_entry *>(b);
    if (x->is_dir != y->is_dir)
        return x->is_dir ? -1 : 1;
    return strcasecmp(x->name, y->name);
}
} // namespace

int fe_list_folder(const char *folder, fe_list_entry **list_out)
{
    *list_out = nullptr;
    listing l{};
    l.items = static_cast<fe_list_entry *>(std::malloc(64 * sizeof(fe_list_entry)));
    if (!l.items)
        return -1;
    l.capacity = 64;
    if (!host::list_folder(folder, listing_add, &l)) {
        std::free(l.items);
        return -1;
    }
    std::qsort(l.items, size_t(l.count), sizeof(fe_list_entry), listing_compare);
    *list_out = l.items;
    return l.count;
}

int fe_list_drives(fe_list_entry **list_out)
{
    fe_list_entry *l = static_cast<fe_list_entry *>(std::calloc(32, sizeof(fe_list_entry)));
    *list_out = l;
    if (!l)
        return 0;
    int n = 0;
    std::snprintf(l[n].name, sizeof l[n].name, "/");
    l[n++].is_dir = 1;
    const char *home = host::home_folder();
    if (home && std::strcmp(home, "/") != 0) {
        fe_copy(l[n].name, sizeof l[n].name, home);
        l[n++].is_dir = 1;
    }
    return n;
}

namespace {

bool ends_with(const char *text, size_t len, const char *tail)
{
    size_t n = std::strlen(tail);
    return len >= n && std::memcmp(text + len - n, tail, n) == 0;
}

bool digits(const char *&p)
{
    const char *start = p;
    while (*p >= '0' && *p <= '9')
        p++;
    return p > start;
}

// The length of the name a temporary file stands for: "<name>.tmp" (the form
// earlier versions wrote) or "<name>.tmp-<process>-<serial>"; 0 for any other name.
size_t temp_stem(const char *name)
{
    const char *at = std::strstr(name, ".tmp");
    for (; at; at = std::strstr(at + 1, ".tmp")) {
        const char *p = at + 4;
        if (!*p)
            return size_t(at - name);
        if (*p++ == '-' && digits(p) && *p++ == '-' && digits(p) && !*p)
            return size_t(at - name);
    }
    return 0;
}

bool settings_name(const char *n, size_t len)
{
    return len == 12 && std::memcmp(n, "settings.ini", 12) == 0;
}

bool slot_name(const char *n, size_t len)
{
    if (len == 13 && std::memcmp(n, "autosave.fest", 13) == 0)
        return true;
    if (len != 11 || std::memcmp(n, "slot", 4) != 0 || std::memcmp(n + 6, ".fest", 5) != 0)
        return false;
    if (n[4] < '0' || n[4] > '9' || n[5] < '0' || n[5] > '9')
        return false;
    int slot = (n[4] - '0') * 10 + (n[5] - '0');
    return slot >= 1 && slot <= 10;
}

bool nvram_name(const char *n, size_t len) { return ends_with(n, len, ".nv"); }

bool png_name(const char *n, size_t len) { return ends_with(n, len, ".png"); }

// Removes the temporary files in folder whose name stands for one the program writes there.
void remove_temps_in(const char *folder, bool (*own)(const char *name, size_t len))
{
    fe_list_entry *list = nullptr;
    int n = folder[0] ? fe_list_folder(folder, &list) : -1;
    for (int i = 0; i < n; i++) {
        const char *name = list[i].name;
        size_t stem = temp_stem(name);
        char path[fe_path_max];
        if (!stem || list[i].is_dir || !own(name, stem) || !fe_path_join(path, sizeof path, folder, name) ||
            !fe_is_file(path))
            continue;
        if (host::remove_file(path))
            fe_log("removed %s, left by an interrupted write", path);
    }
    std::free(list);
}

} // namespace

void fe_remove_stale_temps()
{
    remove_temps_in(g_fe.data_dir, settings_name);
    remove_temps_in(g_fe.nvram_dir, nvram_name);
    remove_temps_in(g_fe.screenshots_dir, png_name);
    fe_list_entry *list = nullptr;
    int n = g_fe.states_dir[0] ? fe_list_folder(g_fe.states_dir, &list) : -1;
    for (int i = 0; i < n; i++) {
        char folder[fe_path_max];
        if (list[i].is_dir && fe_path_join(folder, sizeof folder, g_fe.states_dir, list[i].name))
            remove_temps_in(folder, slot_name);
    }
    std::free(list);
}

int fe_format(char *out, size_t cap, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(out, cap, fmt, ap);
    va_end(ap);
    return n;
}

size_t fe_copy(char *dst, size_t cap, const char *src)
{
    if (!cap)
        return 0;
    size_t n = src ? std::strlen(src) : 0;
    if (n > cap - 1)
        n = cap - 1;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = 0;
    return n;
}

int fe_trim(char *text)
{
    size_t start = 0;
    while (text[start] == ' ' || text[start] == '\t')
        start++;
    size_t len = std::strlen(text + start);
    std::memmove(text, text + start, len + 1);
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\r' ||
                       text[len - 1] == '\n'))
        text[--len] = 0;
    return int(len);
}

int fe_log_open(const char *path)
{
    fe_log_close();
    g_log_file = fe_fopen_utf8(path, "wb");
    return g_log_file ? 1 : 0;
}

void fe_log_close()
{
    if (g_log_file)
        std::fclose(g_log_file);
    g_log_file = nullptr;
}

void fe_log(const char *fmt, ...)
{
    char msg[2048];
    va_list ap;
    va_start(ap, fmt);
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
        std::fflush(g_log_file);
    }
}

static void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Appends one chunk (length, type, data, CRC over type and data) at p; returns the end.
static uint8_t *png_chunk(uint8_t *p, const char *type, const uint8_t *data, uint32_t len)
{
    put_be32(p, len);
    std::memcpy(p + 4, type, 4);
    if (len)
        std::memmove(p + 8, data, len);
    uLong crc = crc32(0, p + 4, uInt(len + 4));
    put_be32(p + 8 + len, uint32_t(crc));
    return p + 12 + len;
}

int fe_write_png(const char *path, const uint8_t *rgb, int width, int height, char *why, size_t why_size)
{
    if (width <= 0 || height <= 0)
        return fail_with(why, why_size, "no picture");
    size_t row = size_t(width) * 3 + 1;
    size_t raw_size = row * size_t(height);
    uint8_t *raw = static_cast<uint8_t *>(std::malloc(raw_size));
    if (!raw)
        return fail_with(why, why_size, "out of memory");
    for (int y = 0; y < height; y++) {
        raw[row * size_t(y)] = 0;
        std::memcpy(raw + row * size_t(y) + 1, rgb + size_t(y) * size_t(width) * 3, row - 1);
    }
    uLongf packed_size = compressBound(uLong(raw_size));
    size_t file_cap = size_t(packed_size) + 8 + 25 + 12 + 12;
    uint8_t *file = static_cast<uint8_t *>(std::malloc(file_cap));
    if (!file) {
        std::free(raw);
        return fail_with(why, why_size, "out of memory");
    }
    uint8_t *packed = file + 8 + 25 + 8; // the IDAT data lands in place
    if (compress2(packed, &packed_size, raw, uLong(raw_size), 6) != Z_OK) {
        std::free(raw);
        std::free(file);
        return fail_with(why, why_size, "compression failed");
    }
    std::free(raw);
    static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::memcpy(file, sig, 8);
    uint8_t ihdr[13];
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // RGB
    ihdr[10] = 0;
    ihdr[11] = 0;
    ihdr[12] = 0;
    uint8_t *p = png_chunk(file + 8, "IHDR", ihdr, 13);
    p = png_chunk(p, "IDAT", packed, uint32_t(packed_size)); // copies onto itself
    p = png_chunk(p, "IEND", nullptr, 0);
    int ok = fe_write_file_atomic(path, file, size_t(p - file), why, why_size);
    std::free(file);
    return ok;
}

void fe_picture_to_rgb(const uint32_t *picture, int w, int h, int rotation, uint8_t *out)
{
    rotation &= 3;
    int ow = (rotation & 1) ? h : w;
    int oh = (rotation & 1) ? w : h;
    for (int y = 0; y < oh; y++) {
        for (int x = 0; x < ow; x++) {
            int sx, sy;
            switch (rotation) {
            case 1: sx = y; sy = h - 1 - x; break;
            case 2: sx = w - 1 - x; sy = h - 1 - y; break;
            case 3: sx = w - 1 - y; sy = x; break;
            default: sx = x; sy = y; break;
            }
            uint32_t px = picture[size_t(sy) * size_t(w) + size_t(sx)];
            uint8_t *o = out + (size_t(y) * size_t(ow) + size_t(x)) * 3;
            o[0] = uint8_t(px >> 16);
            o[1] = uint8_t(px >> 8);
            o[2] = uint8_t(px);
        }
    }
}

void fe_screenshot()
{
    if (!g_fe.picture || !g_fe.adapter)
        return;
    int w = int(g_fe.adapter->width), h = int(g_fe.adapter->height);
    char stamp[64], name[256], path[fe_path_max];
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    std::strftime(stamp, sizeof stamp, "shot-%Y%m%d-%H%M%S", &tmv);
    std::snprintf(name, sizeof name, "%s-%s-%03u.png", g_fe.adapter->id, stamp,
                  unsigned(g_fe.frame_count % 1000));
    if (!fe_path_join(path, sizeof path, g_fe.screenshots_dir, name)) {
        fe_toast("Screenshot failed: %s", path);
        return;
    }
    uint8_t *rgb = static_cast<uint8_t *>(std::malloc(size_t(w) * size_t(h) * 3));
    if (!rgb)
        return;
    fe_picture_to_rgb(g_fe.picture, w, h, g_fe.settings.rotation, rgb);
    int rot = g_fe.settings.rotation & 1;
    int ok = fe_write_png(path, rgb, rot ? h : w, rot ? w : h);
    std::free(rgb);
    if (ok)
        fe_toast("Screenshot saved: %s", name);
    else
        fe_toast("Screenshot failed: %s", path);
}

uint64_t fe_now()
{
    return g_fe.clock_manual ? g_fe.clock_ticks : SDL_GetPerformanceCounter();
}
