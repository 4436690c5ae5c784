// Helpers for the frontend tests: a scratch folder, whole-file read/write, fake-suite set-up.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "frontend/fe_api.h"
#include "tests/frontend/fake_suite.h"

struct scratch_dir {
    std::string path;
    scratch_dir() {
        char tmpl[] = "/tmp/fe_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~scratch_dir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline std::string read_text(const std::string &path) {
    size_t size = 0;
    uint8_t *d = fe_read_file(path.c_str(), &size);
    std::string s = d ? std::string(reinterpret_cast<char *>(d), size) : std::string();
    std::free(d);
    return s;
}

// Names in a folder that look like a write's temporary file ("<name>.tmp...").
inline std::vector<std::string> temp_names(const std::string &folder) {
    std::vector<std::string> out;
    fe_list_entry *list = nullptr;
    int n = fe_list_folder(folder.c_str(), &list);
    for (int i = 0; i < n; i++)
        if (std::strstr(list[i].name, ".tmp")) out.push_back(list[i].name);
    std::free(list);
    return out;
}

// A file of the given size that takes no room on the disk.
inline bool sparse_file(const std::string &path, uint64_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = ftruncate(fileno(f), off_t(size)) == 0;
    return std::fclose(f) == 0 && ok;
}

// While it lives, no file of the process grows past `bytes`: a write beyond
// fails (File too large) as it would on a full disk, and no signal is raised.
struct file_size_limit {
    struct rlimit old {};
    void (*was)(int) = SIG_DFL;
    bool set = false;
    explicit file_size_limit(rlim_t bytes) {
        if (getrlimit(RLIMIT_FSIZE, &old) != 0) return;
        struct rlimit small = old;
        small.rlim_cur = bytes;
        was = std::signal(SIGXFSZ, SIG_IGN);
        set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~file_size_limit() {
        if (set) setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, was);
    }
    file_size_limit(const file_size_limit &) = delete;
    file_size_limit &operator=(const file_size_limit &) = delete;
};

inline bool write_text(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    size_t n = std::fwrite(text.data(), 1, text.size(), f);
    return std::fclose(f) == 0 && n == text.size();
}

// The id of a process that has ended (a child that exits at once, reaped).
inline std::string gone_process() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return std::to_string(pid);
}

// Clears fe_app and points it at the fake suite with its folders under dir.
inline void fake_app(const scratch_dir &dir, int variant = 0) {
    const char *args[] = {"t", "--version", variant ? "fake_b" : "fake_a"};
    fe_suite_prepare(&fake_suite, 3, const_cast<char **>(args));
    fe_copy(g_fe.data_dir, fe_path_max, (dir.path + "/").c_str());
    fe_copy(g_fe.settings_path, fe_path_max, (dir / "settings.ini").c_str());
    fe_copy(g_fe.states_dir, fe_path_max, (dir / "states").c_str());
    fe_copy(g_fe.movies_dir, fe_path_max, (dir / "movies").c_str());
    fe_copy(g_fe.screenshots_dir, fe_path_max, (dir / "shots").c_str());
    fe_mkdirs(g_fe.movies_dir);
    fe_mkdirs(g_fe.screenshots_dir);
    fe_settings_defaults();
    fe_bindings_defaults();
    fe_compute_features();
}
