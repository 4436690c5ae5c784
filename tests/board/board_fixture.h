// Shared fixture of the board tests: a board running one of our own test
// sets through the adapter, or a skip when the sets were not built.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/adapter.h"
#include "board/versions.h"
#include "tools/board_bench/board_run.h"

namespace krv::test {

inline std::string testrom_path(int version) {
    return std::string(KRV_TESTROM_DIR) + "/" + version_by_index(version)->zip_name;
}

// Slices of a wait for what the board's time brings (a vertical blank, say): each slice
// must move the time on, or at most as many times in a row as timers due together can
// stop it, so that a wait that cannot end fails at once, saying what was awaited.
class slice_wait {
public:
    static constexpr int most_slices_at_one_time = 100;
    explicit slice_wait(std::string awaited) : what(std::move(awaited)) {}
    // One slice; false (the test failed) once the time has stood still too long.
    bool slice() {
        if (stood_still) return false;
        g_board->sched.timeslice();
        const board_time now = g_board->sched.base;
        at_one_time = now == last ? at_one_time + 1 : 0;
        last = now;
        stood_still = at_one_time > most_slices_at_one_time;
        if (stood_still)
            ADD_FAILURE() << what << ": the board's time stood at " << now.seconds << " s " << now.attoseconds
                          << " as for " << at_one_time << " slices";
        return !stood_still;
    }

private:
    std::string what;
    board_time last{-1, 0};
    int at_one_time = 0;
    bool stood_still = false;
};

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

public:
    static std::vector<uint8_t> save() {
        std::vector<uint8_t> s;
        g_board->save_state(s);
        return s;
    }
    // `frames` more frames into `r`, one at a time: each must end at its vertical blank,
    // and the first that does not fails the test and ends the run.
    static void run(int frames, bench::run_result &r) {
        for (int f = 0; f < frames; ++f) {
            bench::run_frames(g_adapters[g_board_version], 1, r);
            if (!r.error.empty()) {
                ADD_FAILURE() << "the vertical blank of frame " << f + 1 << " of " << frames << ": " << r.error;
                return;
            }
        }
    }
    static void run(int frames) {
        bench::run_result r;
        run(frames, r);
    }
};

} // namespace krv::test
