// Small OS file layer used by the frontend: open, kinds, folders, rename, delete, listing, home.
#pragma once

#include <cstddef>
#include <cstdio>

namespace krv::host {

enum file_kind : int { kind_none = 0, kind_regular = 1, kind_folder = 2, kind_other = 3 };

FILE *open_file(const char *path, const char *mode);
file_kind kind_of(const char *path);
// Opens a regular file for reading, never blocking on a FIFO or opening a device;
// size_out gets its size. Null with errno set (EINVAL for anything not a regular file).
FILE *open_regular(const char *path, unsigned long long *size_out);
// Whether an existing path may be written: 1 yes; 0 it is marked read-only (no
// write permission bit at all, which binds even the superuser); -1 no access (errno set).
int write_access(const char *path);
// Gives the open file the permission bits of path (an existing file it replaces).
bool copy_permissions(FILE *f, const char *path);
// The running process's id, to make names no other process uses.
unsigned long process_id();
// Nothing is there (as opposed to something that cannot be inspected or read).
bool is_missing(const char *path);
// The path a symbolic link finally points at (relative targets taken from the
// link's folder); the path itself when it is no link. False when out is too small
// or the links loop.
bool link_target(const char *path, char *out, size_t cap);
// Flushes the open file's data to the disk; true on success.
bool sync_file(FILE *f);
// Flushes a folder's entries (a rename in it) to the disk; true on success.
bool sync_folder(const char *path);
// 0 created, 1 already exists (of any kind), -1 failed.
int make_folder(const char *path);
// Moves from over to, replacing to; true on success.
bool rename_replace(const char *from, const char *to);
bool remove_file(const char *path);
// Calls fn for each entry of the folder except "." and ".." and hidden (dot) names;
// returns false when the folder cannot be opened.
bool list_folder(const char *path, void (*fn)(void *user, const char *name, bool is_dir), void *user);
// The working folder into out (with a trailing '/'); false when unknown.
bool working_folder(char *out, size_t cap);
// The home folder (HOME), or null.
const char *home_folder();

} // namespace krv::host
