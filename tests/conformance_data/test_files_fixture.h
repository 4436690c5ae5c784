// Fixtures of the CPU conformance runners' tests: a temporary folder of test
// files, the files a runner must report as failed, and the lines of a run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/platform/gzip_samples.h"

namespace krv::test {

struct test_folder {
    std::string path;
    test_folder() {
        char buf[] = "/tmp/krv_conformance_XXXXXX";
        path = ::mkdtemp(buf);
    }
    ~test_folder() { std::filesystem::remove_all(path); }
    test_folder(const test_folder &) = delete;
    test_folder &operator=(const test_folder &) = delete;

    void write(const std::string &name, const std::string &bytes) const {
        ASSERT_TRUE(plat::write_file(path + "/" + name, bytes.data(), bytes.size())) << name;
    }
    // Writes the tests as one gzip file of a JSON array.
    void write_tests(const std::string &name, std::initializer_list<nlohmann::json> tests) const {
        write(name, gzip_bytes(array_of(tests).dump()));
    }
    // Writes broken_test_files of the tests beside the others and returns them.
    std::vector<gzip_sample> write_broken(std::initializer_list<nlohmann::json> tests) const;

    static nlohmann::json array_of(std::initializer_list<nlohmann::json> tests) {
        nlohmann::json a = nlohmann::json::array();
        for (const nlohmann::json &t : tests) a.push_back(t);
        return a;
    }
};

// Test files named <case>.json.gz that no runner may pass: every broken gzip
// stream of tests_json (a valid array of tests), and gzip files that hold no
// array of tests; each with the reason the reader gives.
inline std::vector<gzip_sample> broken_test_files(const std::string &tests_json) {
    std::vector<gzip_sample> files = broken_gzip(tests_json);
    files.push_back({"no_tests", gzip_bytes("[]"), "no tests"});
    files.push_back({"not_json", gzip_bytes(tests_json.substr(0, tests_json.size() - 1)), "not JSON"});
    files.push_back({"not_an_array", gzip_bytes("{}"), "not an array of tests"});
    return files;
}

inline std::vector<gzip_sample> test_folder::write_broken(std::initializer_list<nlohmann::json> tests) const {
    const std::vector<gzip_sample> files = broken_test_files(array_of(tests).dump());
    for (const gzip_sample &f : files) write(std::string(f.name) + ".json.gz", f.bytes);
    return files;
}

inline bool has_line(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each broken file has its own line: "<case>.json.gz: <says> (<reason>)".
inline void expect_each_reported(const std::vector<std::string> &lines, const std::vector<gzip_sample> &broken,
                                 const std::string &says) {
    for (const gzip_sample &b : broken) {
        const std::string want = std::string(b.name) + ".json.gz: " + says + " (" + b.why + ")";
        EXPECT_TRUE(has_line(lines, want)) << want;
    }
}

// Runs run(out) with out a temporary file: the exit code, and in lines every
// line it printed, without its '\n'.
template <typename Run> int run_lines(Run run, std::vector<std::string> &lines) {
    std::FILE *out = std::tmpfile();
    lines.clear();
    if (!out) return -1;
    const int code = run(out);
    std::rewind(out);
    char line[4096];
    while (std::fgets(line, sizeof line, out)) {
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
    std::fclose(out);
    return code;
}

} // namespace krv::test
