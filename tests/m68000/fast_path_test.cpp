// The fast paths of the core against the plain ones: decode entries, one
// state per handler call, handlers that chain inside run, and reads from
// published host pages, which must leave the same record and memory as the
// callback for any slicing of the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "m68k_fixture.h"

namespace krv::test {
namespace {

using fast_path = m68k_fixture;

std::vector<uint8_t> image(const m68000_device &c) {
    state_writer w;
    c.save_state(w);
    return w.data;
}

TEST(m68000_decode_entries, hold_the_state_and_the_constant_of_every_opcode) {
    m68000_device cpu;
    cpu.build_decode_table();
    for (uint32_t x = 0; x < 65536; ++x) {
        ASSERT_EQ(decode_entries[x] & 0xFFFF, cpu.decode_table[x]) << std::hex << x;
        cpu.decoded_word = uint16_t(x);
        cpu.decode_constant();
        ASSERT_EQ(decode_entries[x] >> 16, cpu.op_const) << std::hex << x;
    }
}

TEST_F(fast_path, a_handler_called_alone_runs_one_state) {
    code(0x1000, std::vector<uint16_t>(32, 0x4E71)); // NOPs
    for (const bool resume : {false, true}) {
        start_at(0x1000);
        if (resume) {
            // Stopped after the NOP's prefetch: resuming finishes that NOP only.
            cpu.cycles_left = 1;
            call_full(cpu);
            ASSERT_EQ(cpu.step, 2);
        }
        const uint32_t pc = cpu.pc;
        cpu.cycles_left = 10000;
        if (resume)
            call_resume(cpu);
        else
            call_full(cpu);
        EXPECT_EQ(cpu.pc, resume ? pc : pc + 2) << resume;
        EXPECT_EQ(cpu.cycles_left, resume ? 10000 : 9996) << resume;
        EXPECT_EQ(cpu.step, 0);
    }
    // After a run the handlers are single again.
    start_at(0x1000);
    cpu.cycles_left = 40;
    cpu.run();
    const uint32_t pc = cpu.pc;
    cpu.cycles_left = 10000;
    call_full(cpu);
    EXPECT_EQ(cpu.pc, pc + 2);
}

// A loop over both spaces: operand reads and writes, MOVEM, a call, divide
// and multiply, a long-absolute byte read, at data 0x6000-0x6200 (page 0,
// with the vectors, the stack and the subroutine) and code at 0x10000 (page 1).
const std::vector<uint16_t> loop_program = {
    0x41F9, 0x0000, 0x6000, // LEA $6000.L,A0
    0x43F9, 0x0000, 0x6100, // LEA $6100.L,A1
    0x45F9, 0x0000, 0x6200, // LEA $6200.L,A2
    0x7207,                 // MOVEQ #7,D1
    0x3410,                 // MOVE.W (A0),D2
    0x30C1,                 // MOVE.W D1,(A0)+
    0x3320,                 // MOVE.W -(A0),-(A1)
    0x2410,                 // MOVE.L (A0),D2
    0xD490,                 // ADD.L (A0),D2
    0x88C1,                 // DIVU D1,D4
    0xC7D2,                 // MULS (A2),D3
    0x48E7, 0xF000,         // MOVEM.L D0-D3,-(A7)
    0x4CDF, 0x000F,         // MOVEM.L (A7)+,D0-D3
    0x4EB8, 0x7000,         // JSR $7000.W
    0x0310,                 // BTST D1,(A0)
    0x4A39, 0x0002, 0x0000, // TST.B $20000.L
    0xB392,                 // EOR.L D1,(A2)
    0x5284,                 // ADDQ.L #1,D4
    0x4EF9, 0x0001, 0x0000, // JMP $10000.L
};

struct loop_result {
    std::vector<uint8_t> record;
    std::vector<uint16_t> memory; // the first three pages
};

// Runs the loop from reset for `total` cycles in slices of `slice`, with the
// pages of `published` (a bit per page) readable as host words.
loop_result run_loop(uint32_t published, int32_t slice, int32_t total) {
    m68k_flat_bus bus;
    m68000_device cpu;
    bus.attach(cpu);
    bus.set_long(0, 0x8000);
    bus.set_long(4, 0x10000);
    bus.set_word(0x7000, 0x4E75); // RTS
    for (uint32_t a = 0x6000; a < 0x6300; a += 2) bus.set_word(a, uint16_t(a * 0x9E37 >> 3));
    bus.set_word(0x20000, 0x8142);
    for (size_t i = 0; i < loop_program.size(); ++i) bus.set_word(0x10000 + uint32_t(2 * i), loop_program[i]);
    EXPECT_TRUE(bus.publish_pages());
    for (uint32_t p = 0; p < bus_page_count; ++p)
        if (!((published >> std::min(p, 31u)) & 1)) cpu.set_read_page(p, nullptr);
    cpu.reset();
    for (int32_t granted = 0; granted < total; granted += slice) {
        cpu.cycles_left = std::min(slice, total - granted);
        cpu.run();
    }
    return {image(cpu), std::vector<uint16_t>(bus.mem.words.begin(), bus.mem.words.begin() + 3 * 0x8000)};
}

TEST(m68000_pages, reads_from_published_pages_match_the_callback_for_any_slicing) {
    constexpr int32_t total = 6000;
    const loop_result reference = run_loop(0, total, total);
    // The loop went round more than once: D4 counts its passes.
    state_reader r(reference.record.data(), reference.record.size());
    m68000_device probe;
    probe.load_state(r);
    EXPECT_GE(probe.regs[4] & 0xFFFF, 2u);
    struct variant {
        const char *what;
        uint32_t pages;
    } variants[] = {
        {"all pages", ~0u},
        {"code page only", 1u << 1},
        {"data pages only", 1u << 0 | 1u << 2},
        {"none", 0},
    };
    for (const variant &v : variants)
        for (int32_t slice : {total, 1, 7, 23, 161}) {
            const loop_result r2 = run_loop(v.pages, slice, total);
            EXPECT_TRUE(r2.record == reference.record) << v.what << ", slices of " << slice;
            EXPECT_TRUE(r2.memory == reference.memory) << v.what << ", slices of " << slice;
        }
}

TEST_F(fast_path, the_bus_log_of_a_run_is_that_of_single_states) {
    // Logged reads use the callback: the memory publishes no page then.
    bus.logging = true;
    EXPECT_FALSE(bus.publish_pages());
    bus.set_long(0, 0x8000);
    bus.set_long(4, 0x10000);
    bus.set_word(0x7000, 0x4E75);
    code(0x10000, loop_program);
    cpu.reset();
    cpu.cycles_left = 3000;
    cpu.run();
    const std::vector<m68k_bus_event> chained = bus.log;
    ASSERT_GT(chained.size(), 200u);

    m68k_flat_bus bus2;
    m68000_device single;
    bus2.attach(single);
    bus2.logging = true;
    bus2.set_long(0, 0x8000);
    bus2.set_long(4, 0x10000);
    bus2.set_word(0x7000, 0x4E75);
    for (size_t i = 0; i < loop_program.size(); ++i) bus2.set_word(0x10000 + uint32_t(2 * i), loop_program[i]);
    single.reset();
    while (bus2.log.size() < chained.size()) {
        if (single.state > 5) {
            single.inst_pc = single.pc - 2;
            single.opcode = single.decoded_word;
        }
        single.cycles_left = 100000;
        call_full(single);
    }
    for (size_t i = 0; i < chained.size(); ++i) {
        m68k_bus_event a = chained[i], b = bus2.log[i];
        a.cycles_left = b.cycles_left = 0; // the budgets differ, the cycles do not
        ASSERT_TRUE(a == b) << "bus cycle " << i;
    }
}

} // namespace
} // namespace krv::test
