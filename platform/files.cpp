// POSIX implementation of the file, folder and path calls.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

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

// The folder a path lies in as the OS sees it ('/' only): "" for a bare name,
// "/" for an item at the root.
std::string parent_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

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

file_info stat_link(const std::string &path) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
    return S_ISLNK(st.st_mode) ? file_info{file_kind::other, 0} : info_of(st);
}

bool missing(const std::string &path) {
    struct stat st;
    if (path.empty()) return true;
    if (::stat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

bool readable(const std::string &path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

bool link_target(const std::string &path, std::string &target) {
    if (path.size() >= path_max) return false;
    target = path;
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char next[4096];
        const ssize_t n = ::readlink(target.c_str(), next, sizeof next - 1);
        if (n < 0 || size_t(n) >= sizeof next - 1) return false;
        // An absolute target replaces the whole path, a relative one the link's name.
        const size_t slash = target.rfind('/');
        const size_t keep = (n > 0 && next[0] == '/') || slash == std::string::npos ? 0 : slash + 1;
        if (keep + size_t(n) >= path_max) return false;
        target.replace(keep, std::string::npos, next, size_t(n));
    }
    return false; // a loop of links
}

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
        } else {
            item.is_dir = e->d_type == DT_DIR; // listed, though it cannot be asked about
        }
        items.push_back(std::move(item));
    }
    ::closedir(d);
    return true;
}

std::string working_folder() {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return {};
    std::string out = buf;
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

const char *home_folder() {
    const char *h = std::getenv("HOME");
    if (h && *h) return h;
    // An empty HOME names no folder, as an unset one: the user database's home.
    static std::string from_database;
    const struct passwd *pw = ::getpwuid(::getuid());
    from_database = pw && pw->pw_dir ? pw->pw_dir : "";
    return from_database.empty() ? nullptr : from_database.c_str();
}

bool process_runs(long pid) {
    if (pid <= 0 || pid > long(INT_MAX)) return false; // 0 and negative ids name groups, not a process
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

whole_file::whole_file(const std::string &path, uint64_t max_size) : max_size_(max_size) {
    struct stat st;
    if (path.empty()) {
        fail(read_status::cannot_open, ENOENT);
        return;
    }
    if (::stat(path.c_str(), &st) != 0) {
        fail(read_status::cannot_open, errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(read_status::not_regular, 0);
        return;
    }
    // O_NONBLOCK keeps a path swapped for a FIFO after the check from blocking.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        fail(read_status::cannot_open, errno);
        return;
    }
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(read_status::not_regular, 0);
        return;
    }
    size_ = uint64_t(st.st_size);
    if (size_ > max_size || size_ >= SIZE_MAX) fail(read_status::too_large, 0);
}

whole_file::~whole_file() {
    if (fd_ >= 0) ::close(fd_);
}

read_status whole_file::fail(read_status status, int error) {
    status_ = status;
    switch (status) {
    case read_status::cannot_open:
    case read_status::read_error: why_ = std::strerror(error); break;
    case read_status::not_regular: why_ = "not a regular file"; break;
    case read_status::too_large:
        why_ = "file is too large (" + std::to_string(size_) + " bytes; at most " + std::to_string(max_size_) + ")";
        break;
    case read_status::out_of_memory: why_ = "out of memory"; break;
    case read_status::changed: why_ = "file changed while it was read"; break;
    case read_status::ok: why_.clear(); break;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return status;
}

read_status whole_file::read(void *to) {
    if (status_ != read_status::ok) return status_;
    if (!to) return fail(read_status::out_of_memory, 0);
    auto *p = static_cast<uint8_t *>(to);
    uint64_t have = 0;
    while (have < size_) {
        const ssize_t n = ::read(fd_, p + have, size_t(size_ - have));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(read_status::read_error, errno);
        }
        if (n == 0) return fail(read_status::changed, 0);
        have += uint64_t(n);
    }
    return status_;
}

read_status read_file(const std::string &path, uint64_t max_size, std::vector<uint8_t> &bytes, std::string *why) {
    bytes.clear();
    whole_file file(path, max_size);
    // One byte more than the file, so that an empty file too has memory to go to.
    if (file.status() == read_status::ok) {
        try {
            bytes.resize(size_t(file.size()) + 1);
        } catch (const std::bad_alloc &) {}
    }
    const read_status status = file.read(bytes.empty() ? nullptr : bytes.data());
    bytes.resize(status == read_status::ok ? size_t(file.size()) : 0);
    if (status != read_status::ok && why) *why = file.why();
    return status;
}

namespace {

// The largest gzip file read and the most text it may unpack to; a larger
// one is refused rather than taken into memory.
constexpr uint64_t gzip_max_packed = uint64_t(1) << 28;
constexpr size_t gzip_max_text = size_t(1) << 28;

bool gzip_magic(const uint8_t *p, size_t n) { return n >= 2 && p[0] == 0x1F && p[1] == 0x8B; }

// Unpacks every gzip member of bytes into text. Each member's trailer (CRC-32
// and length) is checked by inflate; anything after the last member that is
// not another member fails.
const char *gunzip(const std::vector<uint8_t> &bytes, std::string &text) {
    if (!gzip_magic(bytes.data(), bytes.size())) return bytes.empty() ? "empty file" : "not gzip data";
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return "out of memory";
    zs.next_in = const_cast<Bytef *>(bytes.data());
    zs.avail_in = uInt(bytes.size());
    const char *failure = nullptr;
    char buf[1 << 16];
    while (!failure) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t got = sizeof buf - zs.avail_out;
        if (text.size() + got > gzip_max_text) {
            failure = "too large when unpacked";
            break;
        }
        try {
            text.append(buf, got);
        } catch (const std::bad_alloc &) {
            failure = "out of memory";
            break;
        }
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) break;
            if (!gzip_magic(zs.next_in, zs.avail_in))
                failure = "bytes after the end of the gzip stream";
            else if (inflateReset(&zs) != Z_OK)
                failure = "corrupt gzip data";
        } else if (rc == Z_BUF_ERROR) { // all of the input taken, the stream not ended
            failure = "the gzip stream is cut short";
        } else if (rc != Z_OK) {
            failure = rc == Z_MEM_ERROR ? "out of memory" : "corrupt gzip data";
        }
    }
    inflateEnd(&zs);
    return failure;
}

} // namespace

bool read_gzip(const std::string &path, std::string &text, std::string *why) {
    text.clear();
    std::vector<uint8_t> bytes;
    std::string reason;
    if (read_file(path, gzip_max_packed, bytes, &reason) != read_status::ok) {
        if (why) *why = reason;
        return false;
    }
    const char *failure = gunzip(bytes, text);
    if (!failure) return true;
    text.clear();
    if (why) *why = failure;
    return false;
}

std::FILE *open_file(const std::string &path, const char *mode) {
    return path.empty() ? nullptr : std::fopen(path.c_str(), mode);
}

namespace {

bool fail_with(std::string *why, const char *reason) {
    if (why) *why = reason;
    return false;
}

// Whether a write may put a new file at target (links already followed): only
// where nothing is, or over a regular file that may be written.
bool may_replace(const std::string &target, std::string *why) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        if (missing(target)) return true; // a missing folder shows when the file is made
        return fail_with(why, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail_with(why, "not a regular file");
    // No write permission bit at all binds even the superuser.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail_with(why, "file is read-only");
    if (::access(target.c_str(), W_OK) != 0) return fail_with(why, std::strerror(errno));
    return true;
}

unsigned g_temp_serial;

// Creates the temporary file beside target under a name no other write uses,
// so that nothing already there (a user's file, another write's) is replaced.
int create_temp(const std::string &target, std::string &tmp) {
    for (int tries = 0; tries < 100; tries++) {
        tmp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++g_temp_serial);
        if (tmp.size() >= path_max) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool write_all(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Gives the open file the permission bits of the file it replaces.
bool copy_permissions(int fd, const std::string &from) {
    struct stat st;
    return ::stat(from.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0;
}

void sync_folder(const std::string &path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool write_file(const std::string &path, const void *data, size_t size, std::string *why) {
    if (path.empty()) return fail_with(why, "no path given");
    std::string target, tmp;
    if (!link_target(path, target)) return fail_with(why, "symbolic links loop or the path is too long");
    if (!may_replace(target, why)) return false;
    const int fd = create_temp(target, tmp);
    if (fd < 0) return fail_with(why, std::strerror(errno));
    const bool replaces = stat_path(target).kind == file_kind::regular;
    bool ok = write_all(fd, data, size) && (!replaces || copy_permissions(fd, target)) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail_with(why, std::strerror(error));
    }
    // Asked again: the target may have changed while the data was written.
    if (!may_replace(target, why)) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (!rename_replace(tmp, target)) {
        error = errno;
        ::unlink(tmp.c_str());
        return fail_with(why, std::strerror(error));
    }
    sync_folder(parent_of(target));
    return true;
}

void (*create_with_start_written)(const std::string &temp);

namespace {

// Moves from to to where nothing is at to; EEXIST when something is.
bool rename_new(const std::string &from, const std::string &to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A second name, then the first one dropped: link() never replaces.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

std::FILE *create_with_start(const std::string &path, const void *start, size_t size, std::string *why, bool *taken) {
    if (taken) *taken = false;
    if (path.empty()) {
        fail_with(why, "no path given");
        return nullptr;
    }
    std::string tmp;
    const int fd = create_temp(path, tmp);
    if (fd < 0) {
        fail_with(why, std::strerror(errno));
        return nullptr;
    }
    bool ok = write_all(fd, start, size) && ::fsync(fd) == 0;
    if (ok && create_with_start_written) create_with_start_written(tmp);
    ok = ok && rename_new(tmp, path);
    if (!ok) {
        const int error = errno;
        ::unlink(tmp.c_str());
        ::close(fd);
        if (taken) *taken = error == EEXIST;
        fail_with(why, std::strerror(error));
        return nullptr;
    }
    std::FILE *f = ::fdopen(fd, "ab");
    if (!f) {
        const int error = errno;
        ::unlink(path.c_str()); // named, but there is no stream to go on with
        ::close(fd);
        fail_with(why, std::strerror(error));
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void (*open_stream_checked)(const std::string &path);

std::FILE *open_stream(const std::string &path, std::string *why) {
    static const char link_refused[] = "a symbolic link, which is not followed";
    // Its other names may lie outside the folder: truncating would empty them too.
    static const char hard_link_refused[] = "a file with other hard links, which is not truncated";
    struct stat st;
    const char *refusal = nullptr;
    const bool there = !path.empty() && ::lstat(path.c_str(), &st) == 0;
    if (path.empty())
        refusal = "no path given";
    else if (there && S_ISLNK(st.st_mode))
        refusal = link_refused;
    else if (there && S_ISREG(st.st_mode) && st.st_nlink > 1)
        refusal = hard_link_refused;
    if (refusal || !may_replace(path, why)) {
        if (refusal) fail_with(why, refusal);
        return nullptr;
    }
    if (open_stream_checked) open_stream_checked(path);
    // What is there may change after the check: O_NOFOLLOW refuses a link put
    // there, O_NONBLOCK keeps a FIFO from holding the open, and the open file
    // itself is asked again. Nothing is truncated before that.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // ENXIO: a FIFO that nobody reads, or a device without its driver.
        const int error = errno;
        fail_with(why, error == ELOOP ? link_refused : error == ENXIO ? "not a regular file" : std::strerror(error));
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0)
        refusal = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refusal = "not a regular file";
    else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        refusal = "file is read-only";
    else if (st.st_nlink > 1)
        refusal = hard_link_refused;
    else if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0)
        refusal = std::strerror(errno);
    std::FILE *f = refusal ? nullptr : ::fdopen(fd, "wb");
    if (!f) {
        if (!refusal) refusal = std::strerror(errno);
        ::close(fd);
        fail_with(why, refusal);
    }
    return f;
}

bool keep_whole_records(std::FILE *f, uint64_t start, uint64_t unit, uint64_t *records) {
    struct stat st;
    const int fd = f ? ::fileno(f) : -1;
    if (fd < 0 || unit == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t whole = size > start ? (size - start) / unit : 0;
    const uint64_t keep = start + whole * unit;
    if (size > keep && ::ftruncate(fd, off_t(keep)) != 0) return false;
    *records = whole;
    return true;
}

folder_made make_folder(const std::string &path, std::string *why) {
    if (path.empty()) {
        fail_with(why, "no path given");
        return folder_made::failed;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return folder_made::made;
    if (errno == EEXIST) return folder_made::exists;
    if (why) *why = std::strerror(errno);
    return folder_made::failed;
}

bool make_folders(const std::string &path) {
    if (path.empty()) return false;
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if ((i == path.size() || is_separator(path[i])) && !part.empty() && stat_path(part).kind != file_kind::folder &&
            make_folder(part) == folder_made::failed)
            return false;
        if (i < path.size()) part += is_separator(path[i]) ? '/' : path[i];
    }
    return stat_path(part).kind == file_kind::folder;
}

bool delete_file(const std::string &path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool rename_replace(const std::string &from, const std::string &to) {
    return !from.empty() && !to.empty() && std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace plat
