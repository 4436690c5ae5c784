// Files, folders and paths: the only place that makes OS file calls.
// Paths are UTF-8 text used as they are; '/' and '\\' both split a path in
// last_component, join and make_folders, '/' is written. Sizes are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class file_kind : uint8_t { none, regular, folder, other };

struct file_info {
    file_kind kind = file_kind::none;
    uint64_t size = 0; // meaningful for regular files
};

struct folder_item {
    std::string name;
    bool is_dir = false;
    bool is_regular = false;
    uint64_t size = 0;
};

// The paths the writer makes (a followed link, its temporary file) are
// shorter than this, so that they fit buffers of this many bytes.
constexpr size_t path_max = 2048;

// The item after the last '/' or '\\' (the whole text when it has neither).
std::string_view last_component(std::string_view path);
// dir + "/" + name, without doubling a separator that dir already ends with.
std::string join(std::string_view dir, std::string_view name);
// Equal when they differ only in the case of ASCII letters (no locale).
bool equal_nocase(std::string_view a, std::string_view b);

// What the path names, following symbolic links.
file_info stat_path(const std::string &path);
// What the path itself names: a symbolic link is not followed (kind other).
file_info stat_link(const std::string &path);
// Nothing is there (as opposed to something that cannot be inspected); errno
// tells why when it returns false for a path that cannot be inspected.
bool missing(const std::string &path);
// The process may open the path for reading (asked without opening it).
bool readable(const std::string &path);
// The path a chain of symbolic links finally names (a relative target taken
// from its link's folder); the path itself when it is no link. False when the
// links loop or a path of the chain is path_max bytes or longer.
bool link_target(const std::string &path, std::string &target);
// Every item of a folder except "." and ".."; false when it cannot be listed.
bool list_folder(const std::string &path, std::vector<folder_item> &items);
// The working folder with a '/' at its end; empty when it is unknown.
std::string working_folder();
// The home folder: HOME, or where it is unset or empty the user database's; null when neither names one.
const char *home_folder();
// A process of that id runs (also one this process may not signal).
bool process_runs(long pid);

enum class read_status : uint8_t { ok, cannot_open, not_regular, too_large, read_error, out_of_memory, changed };

// A regular file opened to be read whole. Its kind is asked by name first, so
// that a FIFO, socket or device is never opened, and again on the open file; a
// file above max_size is refused before anything is read or allocated.
class whole_file {
public:
    whole_file(const std::string &path, uint64_t max_size);
    ~whole_file();
    whole_file(const whole_file &) = delete;
    whole_file &operator=(const whole_file &) = delete;

    read_status status() const { return status_; }
    uint64_t size() const { return size_; }
    // The reason of a failure in words for a message ("" while all is well).
    const std::string &why() const { return why_; }
    // Reads the size() bytes into `to`; a null `to` stands for memory that
    // could not be had (out_of_memory). A file that ends early fails as changed.
    read_status read(void *to);

private:
    read_status fail(read_status status, int error);

    int fd_ = -1;
    read_status status_ = read_status::ok;
    uint64_t size_ = 0;
    uint64_t max_size_ = 0;
    std::string why_;
};

// Reads a whole regular file as whole_file does; why (when given) gets the
// reason of a failure.
read_status read_file(const std::string &path, uint64_t max_size, std::vector<uint8_t> &bytes,
                      std::string *why = nullptr);
// Reads a whole gzip file (one or more members) as text. A file that is not
// gzip, a stream cut short or followed by other bytes and a failed check fail;
// text is then empty and why (when given) gets the reason.
bool read_gzip(const std::string &path, std::string &text, std::string *why = nullptr);

// Opens a file with fopen's modes; null for an empty path.
std::FILE *open_file(const std::string &path, const char *mode);
// Writes a whole file through a temporary one beside it and a rename, only
// where nothing is or over a regular file that may be written (symbolic links
// followed to their target, which keeps a link a link). The data reaches the
// disk before the rename and the folder after it, so a crash leaves the old
// file or the whole new one. The temporary, "<target>.tmp-<process>-<serial>",
// is a name no other write uses; it is removed when the write fails. On any
// failure nothing is replaced and why (when given) gets the reason.
bool write_file(const std::string &path, const void *data, size_t size, std::string *why = nullptr);
// Opens a file to be written from its start as a stream (truncated, not
// replaced), only where nothing is or over a regular file that may be written.
// A symbolic link, and a file with other hard links, are left alone, as
// truncating through them would empty a file elsewhere. The open never waits (a FIFO put there after the check is
// refused, not blocked on) and what was opened is checked again before it is
// truncated. Null on any failure, with the reason in why (when given).
std::FILE *open_stream(const std::string &path, std::string *why = nullptr);
// Called by open_stream after its check of the path and before the open, so
// that a test can change what is there in that moment; null in the program.
extern void (*open_stream_checked)(const std::string &path);

// Makes a new file at path that shows there only with its first bytes: they
// go to a temporary beside it (named as write_file names its own) and reach
// the disk, then the temporary takes the name, only where nothing is yet.
// The returned stream, without a buffer of its own, appends after them. Null
// on any failure with nothing left behind; why (when given) gets the reason
// and `taken` (when given) whether something already had the name.
std::FILE *create_with_start(const std::string &path, const void *start, size_t size, std::string *why = nullptr,
                             bool *taken = nullptr);
// Called by create_with_start with the temporary's path once the first bytes
// are in it, before it takes its name; null in the program.
extern void (*create_with_start_written)(const std::string &temp);

// Cuts a file written through a stream without a buffer of its own back to
// `start` plus whole `unit`-byte records, dropping the part of a record that a
// failed write left; records gets how many it keeps. False when the open file
// is no regular file or cannot be asked or cut.
bool keep_whole_records(std::FILE *f, uint64_t start, uint64_t unit, uint64_t *records);

enum class folder_made : uint8_t { made, exists, failed };
// Makes one folder; exists when something of that name (of any kind) is
// there. On failure why (when given) gets the reason.
folder_made make_folder(const std::string &path, std::string *why = nullptr);
// Makes the folder and any missing parents; true when it exists afterwards.
bool make_folders(const std::string &path);
bool delete_file(const std::string &path);
// Moves from over to, replacing to in one step.
bool rename_replace(const std::string &from, const std::string &to);

} // namespace plat
