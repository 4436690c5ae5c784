// Where the fields of a board state lie, for tests that edit payloads, and
// the check of one damaged payload: refused with the board as it was, or
// loaded with the next frame still reaching its vblank.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/adapter.h"
#include "tools/board_bench/state_parts.h"

namespace krv::test {

constexpr size_t off_base_attos = 24, off_quantum = 33, off_slots = 41, slot_size = 4973;
constexpr size_t off_timer_count = 9987, off_timers = 9991, timer_size = 41;
constexpr size_t off_sorted_count = off_timers + 6 * timer_size, off_sorted = off_sorted_count + 4;

template <typename T> T get(const std::vector<uint8_t> &p, size_t at) {
    T v;
    std::memcpy(&v, p.data() + at, sizeof v);
    return v;
}
template <typename T> void set(std::vector<uint8_t> &p, size_t at, T v) { std::memcpy(p.data() + at, &v, sizeof v); }

// Offset of a part of the payload (as the board bench names them).
inline size_t part_at(const std::vector<uint8_t> &p, const char *name) {
    for (const bench::state_part &part : bench::state_parts(p))
        if (std::strcmp(part.name, name) == 0) return part.at;
    ADD_FAILURE() << "no part " << name;
    return 0;
}

// Offset just past the sorted-list entries: the 68000's state.
inline size_t sorted_end(const std::vector<uint8_t> &p) { return part_at(p, "68000"); }

// Offset of the work RAM, after the CPUs' and sound chips' states.
inline size_t off_work_ram(const std::vector<uint8_t> &p) { return part_at(p, "work ram"); }
constexpr size_t ram_blocks_size = 65536 + 196608 + 64 + 64 + 2048; // work, graphics, MZT-A, MZT-B, Z80

// Offset of the board's own byte fields (z80_bank first).
inline size_t off_z80_bank(const std::vector<uint8_t> &p) { return part_at(p, "board bytes"); }

// Where fields of the YM2151's blob (this build's form, "OPM8") lie in a payload: the
// flags and the interrupt line, the clock of the flags' last change and the samples made,
// then, past the writes on their way, timer A's count, the sample of the timers' next
// step, the LFO's place in its 8-sample cycle and the envelope clock.
struct opm8_offsets {
    size_t status, irq, status_at, made, a_count, timer_next, lfo_presc, eg_div, eg_counter;
};
inline opm8_offsets opm8_at(const std::vector<uint8_t> &p) {
    const size_t blob = part_at(p, "ym2151") + 4;
    const size_t on_their_way = 11 * size_t(get<uint32_t>(p, blob + 295) + get<uint32_t>(p, blob + 299));
    const size_t globals = blob + 303 + on_their_way;
    return {blob + 261,   blob + 262,   blob + 263,   blob + 271,  globals + 13,
            globals + 17, globals + 34, globals + 53, globals + 54};
}

// Loads `bad` over a board that holds `good`. A refused load must leave the
// board as it was; an accepted one must run its next frame to the vblank,
// after which `good` is loaded again. Returns whether `bad` loaded.
inline bool check_damaged_load(const std::vector<uint8_t> &good, const std::vector<uint8_t> &bad,
                               const std::string &where) {
    if (!g_board->load_state(bad.data(), bad.size())) {
        std::vector<uint8_t> now;
        g_board->save_state(now);
        EXPECT_TRUE(now == good) << where << ": a refused load changed the board";
        return false;
    }
    EXPECT_TRUE(g_board->run_frame()) << where << ": the frame after the load found no vblank";
    EXPECT_TRUE(g_board->load_state(good.data(), good.size()));
    return true;
}

} // namespace krv::test
