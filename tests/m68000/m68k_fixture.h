// Small fixture for the 68000 tests: a CPU on flat memory with helpers to
// place code and run whole instructions.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace krv::test {

// One call of a state's full or resumable handler, as the run loop makes it.
inline void call_full(m68000_device &c) {
    const m68000_handler h = c.full_handlers[c.state];
    (c.*h)();
}
inline void call_resume(m68000_device &c) {
    const m68000_handler h = c.resume_handlers[c.state];
    (c.*h)();
}

// What names a row of a table of cases: its `what`, its move's `what` or its
// stem, where it has one.
template <typename Row> std::string case_name(const Row &row) {
    if constexpr (requires { row.what; })
        return row.what;
    else if constexpr (requires { row.m.what; })
        return row.m.what;
    else if constexpr (requires { row.stem; })
        return row.stem;
    else
        return {};
}

struct m68k_fixture : ::testing::Test {
    m68k_flat_bus bus;
    m68000_device cpu;

    void SetUp() override { bus.attach(cpu); }

    // Runs check on each row of a table of cases, each from a fresh set-up,
    // with the row's place in the table and its name on every failure.
    template <typename Rows, typename Check> void each_case(const Rows &rows, Check check) {
        size_t n = 0;
        for (const auto &row : rows) {
            const std::string name = case_name(row);
            SCOPED_TRACE("case " + std::to_string(n++) + (name.empty() ? "" : ": " + name));
            SetUp();
            check(row);
        }
    }
    template <typename Row, typename Check> void each_case(std::initializer_list<Row> rows, Check check) {
        each_case<std::initializer_list<Row>, Check>(rows, check);
    }

    void code(uint32_t at, const std::vector<uint16_t> &words) {
        for (uint16_t w : words) {
            bus.set_word(at, w);
            at += 2;
        }
    }
    // The record as at an instruction boundary with the opcode at `at`.
    void start_at(uint32_t at, uint16_t sr = 0x2700) {
        cpu.sr = sr;
        cpu.select_stack();
        cpu.update_irq();
        cpu.pc = at + 2;
        cpu.fetch_addr = at + 4;
        cpu.opcode_word = cpu.decoded_word = bus.word(at);
        cpu.prefetch_word = cpu.data_in = cpu.bus_word = bus.word(at + 2);
        cpu.decode_constant();
        cpu.state = cpu.decode_table[cpu.decoded_word];
        cpu.step = 0;
        cpu.pending_state = 0;
    }
    // Runs one state from its start; returns the cycles it took.
    int32_t run_state() {
        if (cpu.state > 5) {
            cpu.inst_pc = cpu.pc - 2;
            cpu.opcode = cpu.decoded_word;
        }
        cpu.cycles_left = 100000;
        call_full(cpu);
        const int32_t used = 100000 - cpu.cycles_left;
        cpu.cycles_left = 0;
        return used;
    }
    // Runs states until `n` instruction boundaries have passed.
    int32_t run_states(int n) {
        int32_t total = 0;
        for (int i = 0; i < n; ++i) total += run_state();
        return total;
    }
};

} // namespace krv::test
