// POSIX implementation of the small file layer the frontend uses.
#include "platform/host_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krv::host {

FILE *open_file(const char *path, const char *mode)
{
    if (!path || !*path)
        return nullptr;
    return std::fopen(path, mode);
}

// Links are followed, so a link to a folder counts as kind_folder. A path that cannot be inspected
// gives kind_none just like an absent one; is_missing tells the two apart.
file_kind kind_of(const char *path)
{
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0)
        return kind_none;
    if (S_ISREG(st.st_mode))
        return kind_regular;
    if (S_ISDIR(st.st_mode))
        return kind_folder;
    return kind_other;
}

FILE *open_regular(const char *path, unsigned long long *size_out)
{
    *size_out = 0;
    struct stat st;
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    // Asked first by name, so that a device is never opened at all.
    if (stat(path, &st) != 0)
        return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    // Non-blocking in case the path was swapped for a FIFO after the check.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Asked again on the descriptor, because the name may have come to mean something else between
    // stat and open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // The flag was wanted only for the open; later reads through the stream should wait for data
    // as usual.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    *size_out = static_cast<unsigned long long>(st.st_size);
    return f;
}

int write_access(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return -1;
    // Looked at before access, which can grant the superuser writing even to a file of mode 0444.
    // That mode gives 0 here, while another user's 0644 file gives an ordinary user -1.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return 0;
    return access(path, W_OK) == 0 ? 1 : -1;
}

bool copy_permissions(FILE *f, const char *path)
{
    struct stat st;
    return f && stat(path, &st) == 0 && fchmod(fileno(f), st.st_mode & 07777) == 0;
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}

bool is_missing(const char *path)
{
    struct stat st;
    if (!path || !*path)
        return true;
    if (stat(path, &st) == 0)
        return false;
    // ENOTDIR means a parent in the path is no folder, so nothing can be there. Other errors, such
    // as EACCES, leave the question open and count as not missing.
    return errno == ENOENT || errno == ENOTDIR;
}

bool link_target(const char *path, char *out, size_t cap)
{
    if (!path || std::strlen(path) >= cap)
        return false;
    std::strcpy(out, path);
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        // The walk also ends well where nothing exists, so a dangling link yields the name it
        // points at.
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char target[4096];
        ssize_t n = readlink(out, target, sizeof target - 1);
        // readlink cuts a long target silently and adds no terminator, so a filled buffer is taken
        // as cut.
        if (n < 0 || size_t(n) >= sizeof target - 1)
            return false;
        target[n] = 0;
        if (target[0] == '/') {
            if (size_t(n) >= cap)
                return false;
            std::memcpy(out, target, size_t(n) + 1);
            continue;
        }
        char *slash = std::strrchr(out, '/');
        size_t keep = slash ? size_t(slash - out) + 1 : 0;
        if (keep + size_t(n) >= cap)
            return false;
        // Replaces the link's own name and keeps its folder: "/a/b/link" with target "c/d" has
        // keep 5 and becomes "/a/b/c/d". The extra byte copied is the terminator.
        std::memcpy(out + keep, target, size_t(n) + 1);
    }
    return false; // a loop of links
}

bool sync_file(FILE *f)
{
    // fflush must come first, since fsync sees only what has left the stream's buffer.
    return f && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
}

bool sync_folder(const char *path)
{
    int fd = open(path && *path ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

int make_folder(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return 0;
    return errno == EEXIST ? 1 : -1;
}

bool rename_replace(const char *from, const char *to)
{
    return std::rename(from, to) == 0;
}

bool remove_file(const char *path)
{
    return unlink(path) == 0;
}

bool list_folder(const char *path, void (*fn)(void *user, const char *name, bool is_dir), void *user)
{
    DIR *d = opendir(path);
    if (!d)
        return false;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue; // ".", ".." and hidden names
        bool is_dir = false;
        if (e->d_type == DT_DIR) {
            is_dir = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            // The 2 covers the slash and the terminator.
            size_t n = std::strlen(path) + std::strlen(e->d_name) + 2;
            char *full = static_cast<char *>(std::malloc(n));
            if (full) {
                std::snprintf(full, n, "%s/%s", path, e->d_name);
                is_dir = kind_of(full) == kind_folder;
                std::free(full);
            }
        }
        // The name lives in readdir's storage, so fn must copy it to keep it past the call.
        fn(user, e->d_name, is_dir);
    }
    closedir(d);
    return true;
}

bool working_folder(char *out, size_t cap)
{
    // The byte held back from getcwd is for the added slash: with cap 10 the path has at most 8
    // characters, and slash and terminator fill the last two.
    if (cap < 2 || !getcwd(out, cap - 1))
        return false;
    size_t n = std::strlen(out);
    if (n == 0 || out[n - 1] != '/') {
        out[n] = '/';
        out[n + 1] = 0;
    }
    return true;
}

const char *home_folder()
{
    const char *h = std::getenv("HOME");
    // The text belongs to the environment: callers must not free it, and changing HOME may
    // invalidate it.
    return (h && *h) ? h : nullptr;
}

} // namespace krv::host
