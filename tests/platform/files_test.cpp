// Paths, ASCII case folding, folder listing, the bounded whole-file read and
// the gzip read.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/gzip_samples.h"

namespace {

struct temp_folder {
    std::string path;
    temp_folder() {
        char buf[] = "/tmp/krv_plat_XXXXXX";
        path = ::mkdtemp(buf);
    }
    ~temp_folder() { std::filesystem::remove_all(path); }
    std::string at(const char *name) const { return path + "/" + name; }
};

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
    EXPECT_EQ(plat::join("a\\", "b.bin"), "a\\b.bin");
    EXPECT_EQ(plat::join("", "b.bin"), "b.bin");
}

TEST(PlatformPaths, CaseFoldingIsAsciiOnly) {
    EXPECT_TRUE(plat::equal_nocase("KRV-GFX-0.BIN", "krv-gfx-0.bin"));
    EXPECT_FALSE(plat::equal_nocase("krv-gfx-0.bin", "krv-gfx-0.bi"));
    EXPECT_FALSE(plat::equal_nocase("[", "{")); // 0x5B and 0x7B differ by the case bit but are not letters
    EXPECT_FALSE(plat::equal_nocase("\xc3\x89", "\xc3\xa9")); // UTF-8 capital and small e-acute
}

TEST(PlatformFiles, ReadIsBoundedAndRefusesSpecialFiles) {
    temp_folder t;
    const char text[] = "0123456789";
    ASSERT_TRUE(plat::write_file(t.at("ten"), text, 10));
    ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0644), 0);
    sparse_file(t.at("big"), (off_t(1) << 33) + 1); // 8 GiB + 1, never allocated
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
    ASSERT_TRUE(plat::make_folders(t.at("sub\\deeper")));
    ASSERT_EQ(::mkfifo(t.at("pipe").c_str(), 0644), 0);
    std::vector<plat::folder_item> items;
    ASSERT_TRUE(plat::list_folder(t.path, items));
    ASSERT_EQ(items.size(), 3u);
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
    ASSERT_TRUE(plat::write_file(t.at("old"), "older", 5));
    ASSERT_TRUE(plat::rename_replace(t.at("new"), t.at("old")));
    std::vector<uint8_t> bytes;
    ASSERT_EQ(plat::read_file(t.at("old"), 100, bytes), plat::read_status::ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
    EXPECT_EQ(plat::stat_path(t.at("new")).kind, plat::file_kind::none);
    EXPECT_TRUE(plat::delete_file(t.at("old")));
    EXPECT_FALSE(plat::delete_file(t.at("old")));
}

} // namespace
