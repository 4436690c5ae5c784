// File and path utilities, the log, the PNG writer and screenshots.
#include <cstdarg>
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

uint8_t *fe_read_file(const char *path, size_t *size_out)
{
    if (size_out)
        *size_out = 0;
    if (!fe_is_file(path))
        return nullptr; // a FIFO or device would block
    FILE *f = fe_fopen_utf8(path, "rb");
    if (!f)
        return nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size < 0 || size > 0x7fffffffL || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(size_t(size) + 1));
    if (!buf) {
        std::fclose(f);
        return nullptr;
    }
    size_t got = std::fread(buf, 1, size_t(size), f);
    std::fclose(f);
    if (got != size_t(size)) {
        std::free(buf);
        return nullptr;
    }
    buf[size] = 0;
    if (size_out)
        *size_out = size_t(size);
    return buf;
}

int fe_write_file_atomic(const char *path, const void *data, size_t size)
{
    char target[fe_path_max], tmp[fe_path_max], folder[fe_path_max];
    if (!path || !*path)
        return 0;
    // A symbolic link stays a link: the new file replaces what it points at.
    if (!host::link_target(path, target, sizeof target))
        return 0;
    int n = std::snprintf(tmp, sizeof tmp, "%s.tmp", target);
    if (n < 0 || size_t(n) >= sizeof tmp)
        return 0; // a cut name could equal the target
    FILE *f = fe_fopen_utf8(tmp, "wb");
    if (!f)
        return 0;
    size_t put = size ? std::fwrite(data, 1, size, f) : 0;
    // On disk before the rename, so a crash leaves the old file or the whole new one.
    bool synced = put == size && host::sync_file(f);
    if (!synced) {
        std::fclose(f);
        host::remove_file(tmp);
        return 0;
    }
    if (std::fclose(f) != 0 || !host::rename_replace(tmp, target)) {
        host::remove_file(tmp);
        return 0;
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

int fe_write_png(const char *path, const uint8_t *rgb, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    size_t row = size_t(width) * 3 + 1;
    size_t raw_size = row * size_t(height);
    uint8_t *raw = static_cast<uint8_t *>(std::malloc(raw_size));
    if (!raw)
        return 0;
    for (int y = 0; y < height; y++) {
        raw[row * size_t(y)] = 0;
        std::memcpy(raw + row * size_t(y) + 1, rgb + size_t(y) * size_t(width) * 3, row - 1);
    }
    uLongf packed_size = compressBound(uLong(raw_size));
    size_t file_cap = size_t(packed_size) + 8 + 25 + 12 + 12;
    uint8_t *file = static_cast<uint8_t *>(std::malloc(file_cap));
    if (!file) {
        std::free(raw);
        return 0;
    }
    uint8_t *packed = file + 8 + 25 + 8; // the IDAT data lands in place
    if (compress2(packed, &packed_size, raw, uLong(raw_size), 6) != Z_OK) {
        std::free(raw);
        std::free(file);
        return 0;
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
    int ok = fe_write_file_atomic(path, file, size_t(p - file));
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
