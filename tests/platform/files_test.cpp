// Paths, ASCII case folding, folder listing, the bounded whole-file read and
// the gzip read.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/gzip_samples.h"

namespace {

// Runs the plat file functions against real files, links, FIFOs and folders, and compares both the
// result and what is left on disk. The file tests work in a scratch folder that this type creates
// and removes at scope exit; the path tests need none. Most tests loop over a table of cases, and
// outputs often start with a stale value so that a function that leaves them alone is noticed. Two
// tests set hooks, global function pointers that plat calls in the middle of an operation, to
// change the path or kill the process at that moment.
struct temp_folder {
    std::string path;
    temp_folder() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array;
        // path copies the result before buf goes out of scope.
        char buf[] = "/tmp/krv_plat_XXXXXX";
        path = ::mkdtemp(buf);
    }
    // remove_all deletes a symbolic link itself and not what it points to, so the link cases can
    // be cleared away like plain files.
    ~temp_folder() { std::filesystem::remove_all(path); }
    // An empty name gives the folder's own path with a slash at the end, which the read test uses
    // as its folder case.
    std::string at(const char *name) const { return path + "/" + name; }
};

// ftruncate sets the length without writing data, so a huge file costs almost no disk space. A
// failed ASSERT here leaves only this helper; the calling test goes on.
void sparse_file(const std::string &p, off_t size) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST(PlatformPaths, LastComponentSplitsOnBothSeparators) {
    // clang-format off
    struct {
        const char *in, *out;
    } cases[] = {
        {"a.bin", "a.bin"},         {"roms/set/a.bin", "a.bin"}, {"roms\\set\\a.bin", "a.bin"},
        {"roms/set\\a.bin", "a.bin"}, {"roms\\set/a.bin", "a.bin"}, {"folder/", ""},
        {"", ""},
    };
    // clang-format on
    for (auto &c : cases) EXPECT_EQ(plat::last_component(c.in), c.out) << c.in;
}

TEST(PlatformPaths, JoinWritesOneSlash) {
    EXPECT_EQ(plat::join("a", "b.bin"), "a/b.bin");
    EXPECT_EQ(plat::join("a/", "b.bin"), "a/b.bin");
    // A backslash at the end already counts as a separator, so no slash is added after it.
    EXPECT_EQ(plat::join("a\\", "b.bin"), "a\\b.bin");
    EXPECT_EQ(plat::join("", "b.bin"), "b.bin");
}

TEST(PlatformPaths, CaseFoldingIsAsciiOnly) {
    EXPECT_TRUE(plat::equal_nocase("KRV-GFX-0.BIN", "krv-gfx-0.bin"));
    EXPECT_FALSE(plat::equal_nocase("krv-gfx-0.bin", "krv-gfx-0.bi"));
    EXPECT_FALSE(plat::equal_nocase("[", "{")); // 0x5B and 0x7B differ by the case bit but are not letters
    // The second bytes, 0x89 and 0xA9, differ only by 0x20, so a comparison that masks that bit
    // without checking for ASCII letters would wrongly call these equal.
    EXPECT_FALSE(plat::equal_nocase("\xc3\x89", "\xc3\xa9")); // UTF-8 capital and small e-acute
}

// HOME names the home folder; empty or unset, the user database's home does.
TEST(PlatformPaths, HomeIsHomeElseTheUserDatabases) {
    const char *was = std::getenv("HOME");
    // A copy is needed because setenv and unsetenv may invalidate the pointer from getenv; from
    // here on, was only tells whether HOME was set.
    const std::string kept = was ? was : "";
    const struct passwd *pw = ::getpwuid(::getuid());
    const std::string database = pw && pw->pw_dir ? pw->pw_dir : "";
    struct row {
        const char *what;
        const char *home; // null: unset
        std::string expected;
    } rows[] = {
        {"set", "/srv/player", "/srv/player"},
        {"empty", "", database},
        {"unset", nullptr, database},
    };
    for (const row &r : rows) {
        if (r.home)
            setenv("HOME", r.home, 1);
        else
            unsetenv("HOME");
        const char *got = plat::home_folder();
        // A null result is shown as "(none)", and an empty expectation means the same, so the test
        // also holds for a user without a home in the database.
        EXPECT_EQ(got ? std::string(got) : std::string("(none)"), r.expected.empty() ? "(none)" : r.expected) << r.what;
    }
    // The environment belongs to the whole process, so HOME goes back to its old value, or to
    // being unset, for the tests that run later.
    if (was)
        setenv("HOME", kept.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(PlatformFiles, ReadIsBoundedAndRefusesSpecialFiles) {
    temp_folder t;
    const char text[] = "0123456789";
    ASSERT_TRUE(plat::write_file(t.at("ten"), text, 10));
    ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0644), 0);
    // The cast comes before the shift because 1 << 33 does not fit an int. The low 32 bits of this
    // size are just 1, so a size cut to 32 bits would slip under the limit of the "big" case.
    sparse_file(t.at("big"), (off_t(1) << 33) + 1); // 8 GiB + 1, never allocated
    // The limit is inclusive: ten bytes pass with a max of 10 and are too large with 9. The FIFO
    // has no writer, so a plain blocking open would hang there instead of giving not_regular.
    struct {
        const char *name;
        uint64_t max;
        plat::read_status want;
        size_t size;
    } cases[] = {
        {"ten", 10, plat::read_status::ok, 10},
        {"ten", 9, plat::read_status::too_large, 0},
        {"fifo", 100, plat::read_status::not_regular, 0},
        {"absent", 100, plat::read_status::cannot_open, 0},
        {"big", 1 << 20, plat::read_status::too_large, 0},
        {"", 100, plat::read_status::not_regular, 0},
    };
    for (auto &c : cases) {
        // Starts with three bytes so that the expected size of 0 proves that a refused read
        // empties the vector.
        std::vector<uint8_t> bytes{1, 2, 3};
        EXPECT_EQ(plat::read_file(t.at(c.name), c.max, bytes), c.want) << c.name;
        EXPECT_EQ(bytes.size(), c.size) << c.name;
    }
    EXPECT_EQ(plat::stat_path(t.at("big")).size, (uint64_t(1) << 33) + 1);
    EXPECT_TRUE(plat::readable(t.at("ten")));
    EXPECT_FALSE(plat::readable(t.at("absent")));
    // UTF-8 names are used byte for byte.
    const std::string utf8 = t.at("K\xc3\xb6rvath \xe2\x9c\x93.bin");
    ASSERT_TRUE(plat::write_file(utf8, text, 3));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(plat::read_file(utf8, 3, bytes), plat::read_status::ok);
    EXPECT_EQ(plat::last_component(utf8), "K\xc3\xb6rvath \xe2\x9c\x93.bin");
}

TEST(PlatformFiles, GzipReadTakesWholeStreamsAndRefusesTheRest) {
    temp_folder t;
    const std::string text = "[{\"name\": \"one\"}, {\"name\": \"two\"}]";
    const std::string whole = krv::test::gzip_bytes(text);
    ASSERT_FALSE(whole.empty());
    // Members written one after another count as one stream: the second case must give both texts
    // joined. A member holding no text is valid and gives an empty string.
    const struct {
        const char *name;
        std::string bytes, text;
    } good[] = {
        {"one_member", whole, text},
        {"two_members", whole + krv::test::gzip_bytes("[3]"), text + "[3]"},
        {"empty_text", krv::test::gzip_bytes(""), ""},
    };
    for (const auto &g : good) {
        ASSERT_TRUE(plat::write_file(t.at(g.name), g.bytes.data(), g.bytes.size()));
        std::string got = "old", why;
        EXPECT_TRUE(plat::read_gzip(t.at(g.name), got, &why)) << g.name << ": " << why;
        EXPECT_EQ(got, g.text) << g.name;
    }
    for (const krv::test::gzip_sample &b : krv::test::broken_gzip(text)) {
        ASSERT_TRUE(plat::write_file(t.at(b.name), b.bytes.data(), b.bytes.size()));
        std::string got = "old", why;
        EXPECT_FALSE(plat::read_gzip(t.at(b.name), got, &why)) << b.name;
        // Some samples break only near the end, after text could already have been decoded, so
        // this checks that neither partial output nor the old value remains.
        EXPECT_EQ(got, "") << b.name;
        EXPECT_EQ(why, b.why) << b.name;
    }
    std::string got, why;
    EXPECT_FALSE(plat::read_gzip(t.at("absent"), got, &why));
    EXPECT_FALSE(why.empty());
}

TEST(PlatformFiles, ListingReportsKindsAndSizes) {
    temp_folder t;
    ASSERT_TRUE(plat::write_file(t.at("a.bin"), "abc", 3));
    // One call must create both levels and take the backslash as a separator; the stat of
    // sub/deeper below confirms it.
    ASSERT_TRUE(plat::make_folders(t.at("sub\\deeper")));
    ASSERT_EQ(::mkfifo(t.at("pipe").c_str(), 0644), 0);
    std::vector<plat::folder_item> items;
    ASSERT_TRUE(plat::list_folder(t.path, items));
    // Three means that "." and ".." are left out and that the listing does not go down into sub.
    ASSERT_EQ(items.size(), 3u);
    // Items are matched by name because the test relies on no order; whatever is neither a.bin nor
    // sub has to be the pipe.
    for (const auto &it : items) {
        if (it.name == "a.bin") {
            EXPECT_TRUE(it.is_regular);
            EXPECT_EQ(it.size, 3u);
        } else if (it.name == "sub") {
            EXPECT_TRUE(it.is_dir);
        } else {
            EXPECT_EQ(it.name, "pipe");
            EXPECT_FALSE(it.is_regular || it.is_dir);
        }
    }
    EXPECT_EQ(plat::stat_path(t.at("sub/deeper")).kind, plat::file_kind::folder);
    EXPECT_FALSE(plat::list_folder(t.at("a.bin"), items));
}

TEST(PlatformFiles, RenameReplacesAndDeleteRemoves) {
    temp_folder t;
    ASSERT_TRUE(plat::write_file(t.at("new"), "new", 3));
    // The old file is longer than the new one, so leftovers of it would show in the contents read
    // back.
    ASSERT_TRUE(plat::write_file(t.at("old"), "older", 5));
    ASSERT_TRUE(plat::rename_replace(t.at("new"), t.at("old")));
    std::vector<uint8_t> bytes;
    ASSERT_EQ(plat::read_file(t.at("old"), 100, bytes), plat::read_status::ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
    EXPECT_EQ(plat::stat_path(t.at("new")).kind, plat::file_kind::none);
    EXPECT_TRUE(plat::delete_file(t.at("old")));
    // The second delete finds nothing and has to report failure.
    EXPECT_FALSE(plat::delete_file(t.at("old")));
}

// A stream is opened only where nothing is or on a writable regular file, which
// it truncates; everything else is left as it was, with the reason.
TEST(PlatformFiles, StreamOpensOnlyWhatItMayTruncate) {
    temp_folder t;
    const std::string link = "a symbolic link, which is not followed";
    struct {
        const char *name;
        const char *refused; // null: opened
    } cases[] = {
        {"absent", nullptr},
        {"file", nullptr},
        {"fifo", "not a regular file"},
        {"folder", "not a regular file"},
        {"read-only", "file is read-only"},
        {"link to file", link.c_str()},
        {"dangling link", link.c_str()},
        {"hard link to file", "a file with other hard links, which is not truncated"},
        {"none/inside", "No such file or directory"},
    };
    // Builds one object for each kind of path in the table; "absent", "none" and "nowhere" are
    // deliberately not created.
    auto make = [&t]() {
        ASSERT_TRUE(plat::write_file(t.at("file"), "old contents", 12));
        ASSERT_TRUE(plat::write_file(t.at("target"), "target", 6));
        ASSERT_TRUE(plat::write_file(t.at("read-only"), "kept", 4));
        ASSERT_EQ(::chmod(t.at("read-only").c_str(), 0444), 0);
        ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0644), 0);
        ASSERT_EQ(::mkdir(t.at("folder").c_str(), 0755), 0);
        ASSERT_EQ(::symlink(t.at("target").c_str(), t.at("link to file").c_str()), 0);
        ASSERT_EQ(::symlink(t.at("nowhere").c_str(), t.at("dangling link").c_str()), 0);
        // Both names now share one file with a link count of two, so truncating through this name
        // would empty target as well.
        ASSERT_EQ(::link(t.at("target").c_str(), t.at("hard link to file").c_str()), 0);
    };
    // The read status is ignored, so a file that cannot be read looks the same as an empty one.
    auto contents = [](const std::string &p) {
        std::vector<uint8_t> bytes;
        plat::read_file(p, 100, bytes);
        return std::string(bytes.begin(), bytes.end());
    };
    make();
    // A reader on the FIFO: an opener that would wait for one gets it, and fails the case instead of hanging.
    const int reader = ::open(t.at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (auto &c : cases) {
        std::string why = "unchanged";
        std::FILE *f = plat::open_stream(t.at(c.name), &why);
        if (!c.refused) {
            ASSERT_NE(f, nullptr) << c.name << ": " << why;
            EXPECT_EQ(std::fwrite("ab", 1, 2, f), 2u);
            EXPECT_EQ(std::fclose(f), 0);
            // Read back only after fclose, which flushes the stream; exactly "ab" shows that the
            // old contents were truncated and not partly overwritten.
            EXPECT_EQ(contents(t.at(c.name)), "ab") << c.name;
            // On success the reason string must not be touched.
            EXPECT_EQ(why, "unchanged") << c.name;
            continue;
        }
        EXPECT_EQ(f, nullptr) << c.name;
        if (f) std::fclose(f);
        EXPECT_EQ(why, c.refused) << c.name;
    }
    // One check covers two cases: target is reached by the symbolic link and by the hard link, and
    // neither may have emptied it.
    EXPECT_EQ(contents(t.at("target")), "target");
    EXPECT_EQ(contents(t.at("read-only")), "kept");
    char byte;
    // A read of 0 means end of file: no data is waiting and no writer still holds the FIFO open.
    // With a writer left, this non-blocking read would give -1 instead.
    EXPECT_EQ(::read(reader, &byte, 1), 0); // nothing was written to it
    ::close(reader);
    EXPECT_EQ(plat::stat_path(t.at("fifo")).kind, plat::file_kind::other);
    // Opening through the dangling link would have created this file.
    EXPECT_EQ(plat::stat_path(t.at("nowhere")).kind, plat::file_kind::none);
    std::string why;
    EXPECT_EQ(plat::open_stream("", &why), nullptr);
    EXPECT_EQ(why, "no path given");
}

// What changes between the check of the path and the open is caught on the
// open file: nothing is truncated, no other name of the file is emptied.
TEST(PlatformFiles, StreamRefusesWhatChangedAfterItsCheck) {
    temp_folder t;
    // Static, because the change functions are lambdas turned into plain function pointers; those
    // cannot capture locals but can use static ones.
    static std::string other, target;
    static int reader = -1;
    other = t.at("other name");
    target = t.at("target");
    const std::string link = "a symbolic link, which is not followed";
    struct {
        const char *what;
        void (*change)(const std::string &path);
        const char *refused;
        const char *kept; // the file whose contents must stay, or null
    } cases[] = {
        {"gains a hard link", [](const std::string &p) { ASSERT_EQ(::link(p.c_str(), other.c_str()), 0); },
         "a file with other hard links, which is not truncated", "other name"},
        {"becomes a symbolic link",
         [](const std::string &p) {
             ASSERT_EQ(::symlink(target.c_str(), other.c_str()), 0);
             // rename moves the link itself over the path in one step, so log becomes a link to
             // target without a moment in which the name is absent.
             ASSERT_EQ(::rename(other.c_str(), p.c_str()), 0);
         },
         link.c_str(), "target"},
        {"becomes a FIFO that is read",
         [](const std::string &p) {
             ASSERT_EQ(::unlink(p.c_str()), 0);
             ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
             // With a reader present, opening the FIFO for writing succeeds, so the refusal has to
             // come from looking at the opened file and not from a failed open.
             reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         },
         "not a regular file", nullptr},
        // The superuser opens it all the same; the open file's bits refuse it.
        {"becomes read-only", [](const std::string &p) { ASSERT_EQ(::chmod(p.c_str(), 0444), 0); },
         ::geteuid() == 0 ? "file is read-only" : "Permission denied", "log"},
    };
    for (auto &c : cases) {
        // The last case may have left a hard link, symbolic link, FIFO or read-only file under
        // these names. They are removed before write_file runs, so that each case starts from a
        // fresh regular file.
        std::filesystem::remove(other);
        std::filesystem::remove(t.at("log"));
        ASSERT_TRUE(plat::write_file(t.at("log"), "old contents", 12));
        ASSERT_TRUE(plat::write_file(target, "old contents", 12));
        plat::open_stream_checked = c.change;
        std::string why;
        std::FILE *f = plat::open_stream(t.at("log"), &why);
        // The hook is global and is cleared at once, or later open_stream calls would run the
        // change too.
        plat::open_stream_checked = nullptr;
        if (reader >= 0) ::close(reader);
        reader = -1;
        EXPECT_EQ(f, nullptr) << c.what;
        if (f) std::fclose(f);
        EXPECT_EQ(why, c.refused) << c.what;
        if (!c.kept) continue;
        std::vector<uint8_t> bytes;
        // For the hard link and symbolic link cases this reads the other name of the file, where a
        // truncation through log would show.
        plat::read_file(t.at(c.kept), 100, bytes);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old contents") << c.what;
    }
}

// The names in a folder.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets callers compare whole lists and index into
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

std::string contents(const std::string &path) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(plat::read_file(path, 1 << 20, bytes), plat::read_status::ok) << path;
    return std::string(bytes.begin(), bytes.end());
}

// A new file shows under its name only with its whole start, and the stream
// appends after it; a name already there is left as it was; a process killed
// before the start took its name leaves only a temporary of write_file's form.
TEST(PlatformFiles, NewFileShowsOnlyWithItsWholeStart) {
    temp_folder t;
    // Starts as true so that the first EXPECT_FALSE shows that the function writes it on success
    // too.
    bool taken = true;
    std::string why;
    std::FILE *f = plat::create_with_start(t.at("a.femv"), "HEADER", 6, &why, &taken);
    ASSERT_NE(f, nullptr) << why;
    EXPECT_FALSE(taken);
    EXPECT_EQ(contents(t.at("a.femv")), "HEADER") << "on the disk before anything follows";
    ASSERT_EQ(std::fwrite("1234", 1, 4, f), 4u);
    EXPECT_EQ(contents(t.at("a.femv")), "HEADER1234") << "appended without a buffer";
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"a.femv"});

    ASSERT_TRUE(plat::write_file(t.at("b.femv"), "theirs", 6));
    EXPECT_EQ(plat::create_with_start(t.at("b.femv"), "HEADER", 6, &why, &taken), nullptr);
    EXPECT_TRUE(taken);
    EXPECT_EQ(why, std::strerror(EEXIST));
    EXPECT_EQ(contents(t.at("b.femv")), "theirs");
    // A missing parent folder also gives null, but taken is false, which lets a caller tell a name
    // in use from other failures.
    EXPECT_EQ(plat::create_with_start(t.at("no/such/c.femv"), "HEADER", 6, &why, &taken), nullptr);
    EXPECT_FALSE(taken);
    EXPECT_EQ(why, std::strerror(ENOENT));
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"a.femv", "b.femv"})) << "no temporary left";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set only in the child's copy of memory, so the parent's hook stays clear. SIGKILL ends
        // the child without destructors, which leaves the scratch folder in place for the parent
        // to look at.
        plat::create_with_start_written = [](const std::string &) { raise(SIGKILL); };
        plat::create_with_start(t.at("c.femv"), "HEADER", 6);
        // Reached only if the hook did not kill the child; the parent then sees a normal exit and
        // its signal check fails. _exit also skips the folder's destructor.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> names = names_in(t.path);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
              (std::vector<std::string>{"a.femv", "b.femv"}));
    // The sorted list puts the temporary last, after a.femv and b.femv. Its name carries the
    // child's process id; what follows the last dash is left open.
    const std::string temp = names[2], form = "c.femv.tmp-" + std::to_string(child) + "-";
    EXPECT_EQ(temp.compare(0, form.size(), form), 0) << temp;
    EXPECT_EQ(contents(t.at(temp.c_str())), "HEADER");
}

// A file whose last write failed part-way is cut back to whole records after
// its start; what is no regular file is left alone.
TEST(PlatformFiles, KeepWholeRecordsCutsAPartRecord) {
    temp_folder t;
    // The start is 5 bytes and a record 4. For 15 bytes, (15 - 5) / 4 gives 2 whole records, so
    // the file is cut to 5 + 2 * 4 = 13. A file of 3 bytes is shorter than the start and keeps its
    // size.
    const struct {
        size_t size;
        uint64_t records, after; // whole records kept, the file's size then
    } cases[] = {{3, 0, 3}, {5, 0, 5}, {7, 0, 5}, {13, 2, 13}, {15, 2, 13}};
    for (const auto &c : cases) {
        std::FILE *f = plat::open_file(t.at("file"), "wb");
        ASSERT_NE(f, nullptr);
        // Without a buffer the bytes are in the file before keep_whole_records looks at its size.
        ASSERT_EQ(std::setvbuf(f, nullptr, _IONBF, 0), 0);
        ASSERT_EQ(std::fwrite("abcdefghijklmnopq", 1, c.size, f), c.size);
        uint64_t records = 99;
        EXPECT_TRUE(plat::keep_whole_records(f, 5, 4, &records)) << c.size;
        EXPECT_EQ(records, c.records) << c.size;
        EXPECT_EQ(std::fclose(f), 0);
        EXPECT_EQ(plat::stat_path(t.at("file")).size, c.after) << c.size;
    }
    std::FILE *null = plat::open_file("/dev/null", "wb");
    ASSERT_NE(null, nullptr);
    uint64_t records = 99;
    EXPECT_FALSE(plat::keep_whole_records(null, 0, 4, &records));
    // On refusal the count is not written, so 99 is still there.
    EXPECT_EQ(records, 99u);
    std::fclose(null);
    EXPECT_FALSE(plat::keep_whole_records(nullptr, 0, 4, &records));
}

} // namespace
