// Shared fixture of the board tests: a board running one of our own test
// sets through the adapter, or a skip when the sets were not built.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/adapter.h"
#include "board/versions.h"
#include "tools/board_bench/board_run.h"

namespace krv::test {

inline std::string testrom_path(int version) {
    return std::string(KRV_TESTROM_DIR) + "/" + version_by_index(version)->zip_name;
}

class board_fixture : public ::testing::Test {
protected:
    void start(int version = 0) {
        adapter_build_descriptors();
        std::string error;
        if (!bench::start_game(g_adapters[version], testrom_path(version).c_str(), error))
            GTEST_SKIP() << "test ROM set not available: " << error;
    }
    void SetUp() override { start(); }
    void TearDown() override { adapter_unload(); }

    static std::vector<uint8_t> save() {
        std::vector<uint8_t> s;
        g_board->save_state(s);
        return s;
    }
    static void run(int frames) {
        bench::run_result r;
        bench::run_frames(g_adapters[g_board_version], frames, r);
    }
};

} // namespace krv::test
