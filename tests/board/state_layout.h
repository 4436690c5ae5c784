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

// The entries of the sorted list: each one's offset, and its persistent timer's index
// (-1: a synchronisation, with its own fields).
struct sorted_entry_at {
    size_t at;
    int32_t index;
};
inline std::vector<sorted_entry_at> sorted_entries(const std::vector<uint8_t> &p) {
    std::vector<sorted_entry_at> out;
    size_t at = off_sorted;
    for (uint32_t i = 0; i < get<uint32_t>(p, off_sorted_count); ++i) {
        out.push_back({at, get<int32_t>(p, at)});
        at += out.back().index < 0 ? 41 : 4;
    }
    return out;
}

// A synchronisation's entry of the sorted list, due at `at`.
inline std::vector<uint8_t> sync_entry(int32_t id, int32_t slot, int32_t param, board_time at) {
    std::vector<uint8_t> e(41);
    set<int32_t>(e, 0, -1);
    set<int32_t>(e, 4, id);
    set<int32_t>(e, 8, slot);
    set<int32_t>(e, 12, param);
    set<int32_t>(e, 16, at.seconds);
    set<int64_t>(e, 20, at.attoseconds);
    set<int32_t>(e, 28, at.seconds);
    set<int64_t>(e, 32, at.attoseconds);
    e[40] = 1;
    return e;
}

// The time an entry of the sorted list is due.
inline board_time entry_expire(const std::vector<uint8_t> &p, const sorted_entry_at &e) {
    const size_t at = e.index < 0 ? e.at + 28 : off_timers + size_t(e.index) * timer_size + 29;
    return {get<int32_t>(p, at), get<int64_t>(p, at + 4)};
}

// Lists an entry at `before` (an offset in the list).
inline void list_entry(std::vector<uint8_t> &p, size_t before, const std::vector<uint8_t> &entry) {
    p.insert(p.begin() + ptrdiff_t(before), entry.begin(), entry.end());
    set<uint32_t>(p, off_sorted_count, get<uint32_t>(p, off_sorted_count) + 1);
}

// Adds a synchronisation entry at the end of the sorted list.
inline void append_sync(std::vector<uint8_t> &p, int32_t id, int32_t slot, int32_t param, board_time at) {
    list_entry(p, sorted_end(p), sync_entry(id, slot, param, at));
}

// Lists an entry after every one due no later than `at`, as the scheduler keeps them.
inline void list_in_order(std::vector<uint8_t> &p, const std::vector<uint8_t> &entry, board_time at) {
    size_t before = off_sorted;
    for (const sorted_entry_at &e : sorted_entries(p)) {
        if (at < entry_expire(p, e)) break;
        before = e.at + (e.index < 0 ? 41 : 4);
    }
    list_entry(p, before, entry);
}

// Takes a persistent timer off the sorted list.
inline void unlist_timer(std::vector<uint8_t> &p, int32_t index) {
    for (const sorted_entry_at &e : sorted_entries(p))
        if (e.index == index) {
            p.erase(p.begin() + ptrdiff_t(e.at), p.begin() + ptrdiff_t(e.at + 4));
            set<uint32_t>(p, off_sorted_count, get<uint32_t>(p, off_sorted_count) - 1);
            return;
        }
    ADD_FAILURE() << "timer " << index << " is not listed";
}

// Offset of the work RAM, after the CPUs' and sound chips' states.
inline size_t off_work_ram(const std::vector<uint8_t> &p) { return part_at(p, "work ram"); }
constexpr size_t ram_blocks_size = 65536 + 196608 + 64 + 64 + 2048; // work, graphics, MZT-A, MZT-B, Z80

// Offset of the board's own byte fields (z80_bank first).
inline size_t off_z80_bank(const std::vector<uint8_t> &p) { return part_at(p, "board bytes"); }

// Where fields of the YM2151's blob (this build's form, "OPM9", and OPM8, which holds the
// same fields but its last, so the last releases' states are read with it) lie in a
// payload: the register file, the flags and the interrupt line, the clock of the flags'
// last change, the samples made and the clock of the last address, then, past the writes on
// their way, the timer registers as the timers took them (the mode, NA's two parts, NB),
// timer A's count, the sample of the timers' next step, the LFO's place in its 8-sample
// cycle and the envelope clock.
struct opm8_offsets {
    size_t regs, status, irq, status_at, made, address_clock, timer_mode, a_count, timer_next, lfo_presc, eg_div,
        eg_counter;
};
inline opm8_offsets opm8_at(const std::vector<uint8_t> &p) {
    const size_t blob = part_at(p, "ym2151") + 4;
    // After the host's side (address, flags, line, the clocks of the flags, samples made,
    // busy time, address and last landing) come the counts of the writes on their way.
    const size_t on_their_way = 11 * size_t(get<uint32_t>(p, blob + 303) + get<uint32_t>(p, blob + 307));
    const size_t globals = blob + 311 + on_their_way;
    return {blob + 4,    blob + 261,   blob + 262,   blob + 263,   blob + 271,   blob + 287,
            globals + 6, globals + 13, globals + 17, globals + 34, globals + 53, globals + 54};
}

// The chip's writes on their way to its global parts (the timers' registers among them), in
// the order written: where each one's register (16 bits) and value lie in a payload.
struct opm_mode_write_at {
    size_t reg, value;
};
inline std::vector<opm_mode_write_at> opm_mode_writes(const std::vector<uint8_t> &p) {
    const size_t blob = part_at(p, "ym2151") + 4;
    const size_t first = blob + 311 + 11 * size_t(get<uint32_t>(p, blob + 303));
    std::vector<opm_mode_write_at> out;
    for (uint32_t i = 0; i < get<uint32_t>(p, blob + 307); ++i)
        out.push_back({first + 11 * i + 8, first + 11 * i + 10});
    return out;
}

// Loads `bad` and expects it to fail with the board exactly as it was.
inline void expect_rejected(const std::vector<uint8_t> &bad, const char *what) {
    std::vector<uint8_t> before, after;
    g_board->save_state(before);
    EXPECT_FALSE(g_board->load_state(bad.data(), bad.size())) << what;
    g_board->save_state(after);
    EXPECT_TRUE(before == after) << what;
}

// Loads `bad` over a board that holds `good`. A refused load must leave the
// board as it was; an accepted one must run its next frame to the vblank and
// leave a save that loads, after which `good` is loaded again. Returns whether
// `bad` loaded.
inline bool check_damaged_load(const std::vector<uint8_t> &good, const std::vector<uint8_t> &bad,
                               const std::string &where) {
    if (!g_board->load_state(bad.data(), bad.size())) {
        std::vector<uint8_t> now;
        g_board->save_state(now);
        EXPECT_TRUE(now == good) << where << ": a refused load changed the board";
        return false;
    }
    EXPECT_TRUE(g_board->run_frame()) << where << ": the frame after the load found no vblank";
    std::vector<uint8_t> after;
    g_board->save_state(after);
    EXPECT_TRUE(g_board->load_state(after.data(), after.size())) << where << ": its save a frame on is refused";
    EXPECT_TRUE(g_board->load_state(good.data(), good.size()));
    return true;
}

} // namespace krv::test
