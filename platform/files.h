// Files, folders and paths: the only place that makes OS file calls.
// Paths are UTF-8 text used as they are; '/' and '\\' both split a path,
// '/' is written. Sizes are 64-bit.
#pragma once

#include <cstdint>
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

// The item after the last '/' or '\\' (the whole text when it has neither).
std::string_view last_component(std::string_view path);
// dir + "/" + name, without doubling a separator that dir already ends with.
std::string join(std::string_view dir, std::string_view name);
// Equal when they differ only in the case of ASCII letters (no locale).
bool equal_nocase(std::string_view a, std::string_view b);

// What the path names, following symbolic links.
file_info stat_path(const std::string &path);
// The process may open the path for reading (asked without opening it).
bool readable(const std::string &path);
// Every item of a folder except "." and ".."; false when it cannot be listed.
bool list_folder(const std::string &path, std::vector<folder_item> &items);

enum class read_status : uint8_t { ok, cannot_open, not_regular, too_large, read_error };
// Reads a whole regular file. Fails with too_large, without reading or
// allocating that much, when it holds more than max_size bytes; a FIFO,
// socket or device is refused before it is opened.
read_status read_file(const std::string &path, uint64_t max_size, std::vector<uint8_t> &bytes);

bool write_file(const std::string &path, const void *data, size_t size);
// Creates the folder and any missing parents; true when it exists afterwards.
bool make_folders(const std::string &path);
bool delete_file(const std::string &path);
// Moves from over to, replacing to in one step (for atomic writes).
bool rename_replace(const std::string &from, const std::string &to);

} // namespace plat
