// POSIX implementation of the file, folder and path calls.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

file_info info_of(const struct stat &st) {
    file_info fi;
    if (S_ISREG(st.st_mode)) {
        fi.kind = file_kind::regular;
        fi.size = uint64_t(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        fi.kind = file_kind::folder;
    } else {
        fi.kind = file_kind::other;
    }
    return fi;
}

struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string_view last_component(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1])) return path.substr(i);
    return path;
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && !is_separator(out.back())) out += '/';
    out += name;
    return out;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

file_info stat_path(const std::string &path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return info_of(st);
}

bool readable(const std::string &path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

bool list_folder(const std::string &path, std::vector<folder_item> &items) {
    items.clear();
    DIR *d = path.empty() ? nullptr : ::opendir(path.c_str());
    if (!d) return false;
    while (struct dirent *e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        folder_item item;
        item.name = std::string(name);
        struct stat st;
        // stat never opens the item, so a FIFO or device cannot block here.
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) {
            file_info fi = info_of(st);
            item.is_dir = fi.kind == file_kind::folder;
            item.is_regular = fi.kind == file_kind::regular;
            item.size = fi.size;
        }
        items.push_back(std::move(item));
    }
    ::closedir(d);
    return true;
}

read_status read_file(const std::string &path, uint64_t max_size, std::vector<uint8_t> &bytes) {
    bytes.clear();
    file_info fi = stat_path(path);
    if (fi.kind == file_kind::none) return read_status::cannot_open;
    if (fi.kind != file_kind::regular) return read_status::not_regular;
    if (fi.size > max_size) return read_status::too_large;
    // O_NONBLOCK keeps a path swapped for a FIFO after the check from blocking.
    fd_guard f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) return read_status::cannot_open;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return read_status::read_error;
    fi = info_of(st);
    if (fi.kind != file_kind::regular) return read_status::not_regular;
    if (fi.size > max_size) return read_status::too_large;
    // The file may grow while it is read: never take more than max_size + 1.
    uint64_t cap = max_size < UINT64_MAX ? max_size + 1 : max_size;
    bytes.resize(size_t(fi.size < cap ? fi.size : cap));
    uint64_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have >= cap) break;
            uint64_t grow = have + 65536 < cap ? have + 65536 : cap;
            bytes.resize(size_t(grow));
        }
        ssize_t n = ::read(f.fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return read_status::read_error;
        }
        if (n == 0) break;
        have += uint64_t(n);
    }
    bytes.resize(size_t(have));
    if (have > max_size) {
        bytes.clear();
        return read_status::too_large;
    }
    return read_status::ok;
}

bool write_file(const std::string &path, const void *data, size_t size) {
    fd_guard f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (f.fd < 0) return false;
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        ssize_t n = ::write(f.fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    int fd = f.fd;
    f.fd = -1;
    return ::close(fd) == 0;
}

bool make_folders(const std::string &path) {
    if (path.empty()) return false;
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            if (!part.empty() && stat_path(part).kind != file_kind::folder &&
                ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        if (i < path.size()) part += is_separator(path[i]) ? '/' : path[i];
    }
    return stat_path(part).kind == file_kind::folder;
}

bool delete_file(const std::string &path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool rename_replace(const std::string &from, const std::string &to) {
    return !from.empty() && !to.empty() && std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace plat
