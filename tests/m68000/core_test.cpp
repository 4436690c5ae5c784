// The core frame: a core used without init, reset, run-loop budget,
// exceptions, interrupts with their acknowledge, STOP, trace, and the
// interrupt sampling point of each tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "board/scheduler.h"
#include "m68k_fixture.h"

namespace krv::test {
namespace {

using core = m68k_fixture;

// Vector table and a stack for the exception tests.
void vectors(m68k_flat_bus &bus) {
    bus.set_long(0, 0x1000);
    bus.set_long(4, 0x400);
    for (uint32_t v = 2; v < 64; ++v) bus.set_long(v * 4, 0x2000 + v * 16);
    bus.set_long(0x68, 0x3000); // level-2 autovector
}

// 256 words from address 0, repeated over the whole bus.
struct small_memory {
    uint16_t words[256] = {};
    static uint16_t read_cb(void *user, uint32_t address, uint16_t, const bus_callbacks *) {
        return static_cast<small_memory *>(user)->words[(address >> 1) & 255];
    }
    static void write_cb(void *user, uint32_t address, uint16_t data, uint16_t mask) {
        uint16_t &w = static_cast<small_memory *>(user)->words[(address >> 1) & 255];
        w = uint16_t((w & ~mask) | (data & mask));
    }
};

// A core that is only constructed takes its reset and runs: STOP, which
// re-enters itself every pass, finds its state without the decode table
// that init builds.
TEST(m68000_alone, StopsWithoutInit) {
    small_memory mem;
    const uint16_t vectors_and_code[] = {0x0000, 0x0200, 0x0000, 0x0100}; // SSP 0x200, PC 0x100
    std::copy(std::begin(vectors_and_code), std::end(vectors_and_code), mem.words);
    const uint16_t program[] = {0x46FC, 0x2700, 0x4E72, 0x2700}; // MOVE #$2700,SR; STOP #$2700
    std::copy(std::begin(program), std::end(program), mem.words + 0x80);
    m68000_device cpu;
    cpu.default_bus = {&small_memory::read_cb, &small_memory::write_cb, &mem};
    ASSERT_TRUE(cpu.decode_table.empty());
    cpu.reset();
    for (int slice = 0; slice < 3; ++slice) {
        cpu.cycles_left = 200;
        cpu.run();
        EXPECT_EQ(cpu.state, uint16_t(decode_entries[0x4E72])) << slice;
        EXPECT_EQ(cpu.pc, 0x10Au) << slice; // one word ahead of the next opcode, at 0x108
        EXPECT_EQ(cpu.sr, 0x2700) << slice;
        EXPECT_EQ(cpu.regs[16], 0x200u) << slice;
    }
}

// A7 names the active stack pointer from construction on, and again after
// init: the user one while SR is 0.
TEST(m68000_alone, A7IsTheActiveStackBeforeTheFirstReset) {
    m68000_device cpu;
    for (const bool after_init : {false, true}) {
        if (after_init) cpu.init();
        EXPECT_EQ(cpu.sp_index, 15u) << after_init;
        EXPECT_EQ(&cpu.an(7), &cpu.regs[15]) << after_init;
        EXPECT_EQ(&cpu.index_reg(15), &cpu.regs[15]) << after_init;
    }
}

TEST_F(core, ResetAfterInitAndFirstSlice) {
    EXPECT_EQ(cpu.sr, 0);
    cpu.reset();
    EXPECT_EQ(cpu.sp_index, 15u);
    EXPECT_EQ(cpu.state, 0);
    for (uint32_t r : cpu.regs) EXPECT_EQ(r, 0u);
    vectors(bus);
    code(0x400, {0x4E71, 0x4E71});
    cpu.cycles_left = 34;
    cpu.run();
    EXPECT_EQ(cpu.regs[16], 0x1000u);
    EXPECT_EQ(cpu.pc, 0x402u);
    EXPECT_EQ(cpu.sr, 0x2700);
    EXPECT_EQ(cpu.sp_index, 16u);
    EXPECT_EQ(cpu.step, 12); // the budget ended with the closing read
    EXPECT_EQ(cpu.owed_cycles, 0u);
}

TEST_F(core, ResetAbandonsAnInstruction) {
    vectors(bus);
    code(0x400, {0x4E71});
    start_at(0x400);
    cpu.cycles_left = 1;
    cpu.run();
    EXPECT_EQ(cpu.step, 2);
    cpu.reset();
    cpu.cycles_left = 34;
    cpu.run();
    EXPECT_EQ(cpu.pc, 0x402u);
    EXPECT_EQ(cpu.state, 0);
    EXPECT_EQ(cpu.step, 12);
}

TEST_F(core, SelectStack) {
    const struct {
        uint16_t sr;
        uint32_t index;
    } cases[] = {{0x2000, 16}, {0x2700, 16}, {0x0000, 15}, {0xDFFF, 15}, {0xA71F, 16}};
    for (const auto &c : cases) {
        cpu.sr = c.sr;
        EXPECT_EQ(cpu.select_stack(), c.index);
        EXPECT_EQ(cpu.sp_index, c.index);
    }
}

TEST_F(core, RunLoopBudgetAndOvershoot) {
    code(0x400, {0x4E71, 0x4E71, 0x4E71, 0x4E71, 0x4E71});
    start_at(0x400);
    cpu.cycles_left = 1;
    cpu.run();
    EXPECT_EQ(cpu.cycles_left, 0);
    EXPECT_EQ(cpu.owed_cycles, 3u);
    EXPECT_EQ(cpu.step, 2);
    cpu.cycles_left = 10; // runs with 7: finishes the NOP, then one more and a stop in the next
    cpu.run();
    EXPECT_EQ(cpu.owed_cycles, 1u);
    EXPECT_EQ(cpu.step, 2);
    EXPECT_EQ(cpu.pc, 0x408u);

    cpu.cycles_left = 2;
    cpu.owed_cycles = 5;
    const uint32_t pc = cpu.pc;
    cpu.run();
    EXPECT_EQ(cpu.cycles_left, 0);
    EXPECT_EQ(cpu.owed_cycles, 3u);
    EXPECT_EQ(cpu.pc, pc);

    cpu.cycles_left = 100; // a debt above 2^31 stays a debt
    cpu.owed_cycles = 0xF0000000u;
    cpu.run();
    EXPECT_EQ(cpu.owed_cycles, 0xF0000000u - 100);
    EXPECT_EQ(cpu.pc, pc);
}

TEST_F(core, OddStepRepeatsTheCycleFromTheRecord) {
    code(0x400, {0x4E71, 0x4E71});
    start_at(0x400);
    bus.logging = true;
    cpu.cycles_left = 1;
    cpu.run();
    ASSERT_EQ(cpu.step, 2);
    cpu.step = 1; // never stored by a handler: makes the read again
    cpu.cycles_left = 100;
    test::call_resume(cpu);
    EXPECT_EQ(cpu.step, 0);
    ASSERT_EQ(bus.log.size(), 2u);
    EXPECT_EQ(bus.log[1].address, bus.log[0].address);
    EXPECT_EQ(cpu.cycles_left, 96);
}

TEST_F(core, InternalTimeDoesNotEndTheState) {
    // JSR d8(A0,D0.L): the 6 internal cycles take the budget to -5, the
    // target read is still made; the long index stores its own label.
    code(0x400, {0x4EB0, 0x0800});
    cpu.regs[8] = 0x3000;
    cpu.regs[16] = 0x1000;
    start_at(0x400);
    bus.logging = true;
    cpu.cycles_left = 1;
    cpu.run();
    EXPECT_EQ(cpu.step, 10);
    EXPECT_EQ(cpu.owed_cycles, 9u);
    ASSERT_EQ(bus.log.size(), 1u);
    EXPECT_EQ(bus.log[0].address, 0x3000u);
    cpu.cycles_left = 100;
    cpu.run();
    ASSERT_GE(bus.log.size(), 4u);
    EXPECT_EQ(bus.log[1].address, 0xFFCu);
    EXPECT_EQ(bus.log[2].data, 0x0404);
    EXPECT_EQ(bus.log[3].address, 0x3002u);
}

TEST_F(core, AddressErrorFrame) {
    // JMP (A0) with A0 odd in supervisor state.
    vectors(bus);
    code(0x400, {0x4ED0});
    cpu.regs[8] = 0x3001;
    cpu.regs[16] = 0x1000;
    start_at(0x400, 0x2700);
    int32_t used = run_state();
    EXPECT_EQ(used, 8);
    EXPECT_EQ(cpu.state, 2);
    used = run_state();
    EXPECT_EQ(used, 50);
    EXPECT_EQ(cpu.regs[16], 0x1000u - 14);
    EXPECT_EQ(bus.word(0xFF2), (0x4ED0 & 0xFFE0) | 0x16);
    EXPECT_EQ(bus.word(0xFF4), 0);
    EXPECT_EQ(bus.word(0xFF6), 0x3001);
    EXPECT_EQ(bus.word(0xFF8), 0x4ED0);
    EXPECT_EQ(bus.word(0xFFA), 0x2700);
    EXPECT_EQ(bus.word(0xFFC), 0);
    EXPECT_EQ(bus.word(0xFFE), 0x402);
    EXPECT_EQ(cpu.pc, 0x2000u + 3 * 16 + 2);
}

TEST_F(core, OddStackRepeatsAddressErrors) {
    vectors(bus);
    cpu.regs[16] = 0x1001;
    cpu.sr = 0x2700;
    cpu.select_stack();
    cpu.state = 2;
    cpu.bus_addr = 0x3001;
    EXPECT_EQ(run_state(), 12);
    EXPECT_EQ(cpu.state, 2);
    EXPECT_EQ(cpu.regs[16], 0x1001u);
}

TEST_F(core, ExceptionsOfOpcodes) {
    const struct {
        uint16_t opcode, sr;
        uint32_t vector;
        uint16_t pushed_sr;
    } cases[] = {
        {0x4AFC, 0x0000, 16, 0x0000}, // illegal, user mode
        {0x4E73, 0x0004, 32, 0x0004}, // RTE in user mode: privilege violation
        {0xA123, 0x2700, 40, 0x2700}, // line A
        {0xF000, 0x8700, 44, 0x8700}, // line F with T set
    };
    for (const auto &c : cases) {
        SetUp();
        vectors(bus);
        code(0x400, {c.opcode});
        cpu.regs[16] = 0x1000;
        cpu.regs[15] = 0x5000;
        start_at(0x400, c.sr);
        bus.log.clear();
        bus.logging = true;
        int32_t used = run_state();
        if (cpu.state == 7) {
            EXPECT_EQ(used, 0);
            EXPECT_TRUE(bus.log.empty());
            used = run_state();
        }
        EXPECT_EQ(used, 34) << c.opcode;
        EXPECT_EQ(bus.word(0xFFE), 0x400);
        EXPECT_EQ(bus.word(0xFFC), 0);
        EXPECT_EQ(bus.word(0xFFA), c.pushed_sr);
        EXPECT_EQ(cpu.regs[16], 0xFFAu);
        EXPECT_EQ(cpu.regs[15], 0x5000u);
        EXPECT_EQ(cpu.pc, 0x2000u + c.vector / 4 * 16 + 2) << c.opcode;
        EXPECT_EQ(cpu.sr & 0xA000, 0x2000);
    }
}

struct ack_recorder {
    std::vector<int32_t> cleared;
    static void set_line(void *user, int32_t line, int32_t state) {
        if (state == 0) static_cast<ack_recorder *>(user)->cleared.push_back(line);
    }
};

TEST_F(core, LevelTwoInterruptWithAcknowledge) {
    vectors(bus);
    exec_slot slot;
    ack_recorder rec;
    slot.set_line = ack_recorder::set_line;
    slot.user = &rec;
    slot.lines[2].current_state = 2;
    cpu.ack = {&exec_slot::acknowledge_cb, &slot};
    code(0x400, {0x4E71, 0x4E71});
    cpu.regs[16] = 0x1000;
    start_at(0x400, 0x2000);
    cpu.set_input(2, 1);
    EXPECT_EQ(cpu.irq_request, 0x02000004u);
    run_state(); // the NOP samples the request
    EXPECT_EQ(cpu.state, 4);
    bus.logging = true;
    EXPECT_EQ(run_state(), 44);
    EXPECT_EQ(rec.cleared, std::vector<int32_t>{2});
    bool saw_ack = false;
    for (const auto &e : bus.log)
        if (e.cpu_space) {
            saw_ack = true;
            EXPECT_EQ(e.address, 0xFFFFF4u);
            EXPECT_EQ(e.kind, 0x1B);
        }
    EXPECT_TRUE(saw_ack);
    EXPECT_EQ(bus.word(0xFFE), 0x402); // the next instruction's address
    EXPECT_EQ(bus.word(0xFFA), 0x2000);
    EXPECT_EQ(cpu.sr, 0x2200);
    EXPECT_EQ(cpu.pc, 0x3002u);
    EXPECT_EQ(cpu.irq_request, 0u);
}

TEST_F(core, InterruptInputs) {
    cpu.sr = 0x2700;
    cpu.set_input(2, 1);
    EXPECT_EQ(cpu.irq_request, 0u);
    cpu.sr = 0x2000;
    cpu.update_irq();
    EXPECT_EQ(cpu.irq_request, 0x02000004u);
    cpu.set_input(2, 0);
    EXPECT_EQ(cpu.irq_request, 0u);

    cpu.sr = 0x2700;
    cpu.set_input(7, 1);
    EXPECT_EQ(cpu.irq_request, 0x07000004u);
    cpu.pending_state = cpu.irq_request;
    cpu.ack_interrupt();
    EXPECT_EQ(cpu.nmi_pending, 0u);
    cpu.set_input(7, 1); // still high: no second edge
    EXPECT_EQ(cpu.irq_request, 0u);
    cpu.set_input(7, 0);
    cpu.set_input(10, 1);
    EXPECT_EQ(cpu.irq_request, 0x07000004u);
    EXPECT_EQ(cpu.level7_via_nmi_line, 1);

    const uint32_t lines = cpu.input_lines, level = cpu.irq_level, req = cpu.irq_request;
    cpu.set_input(8, 1);
    cpu.set_input(9, 1);
    EXPECT_EQ(cpu.input_lines, lines);
    EXPECT_EQ(cpu.irq_level, level);
    EXPECT_EQ(cpu.irq_request, req);
}

TEST_F(core, StopWakesOnInterrupt) {
    vectors(bus);
    code(0x400, {0x4E72, 0x2000, 0x4E71});
    cpu.regs[16] = 0x1000;
    start_at(0x400, 0x2700);
    cpu.set_input(2, 1);
    EXPECT_EQ(run_state(), 4);
    EXPECT_EQ(cpu.state, 766); // the request was sampled before the SR write
    EXPECT_EQ(run_state(), 4);
    EXPECT_EQ(cpu.state, 4);
    EXPECT_EQ(run_state(), 44);
    EXPECT_EQ(bus.word(0xFFE), 0x404);
    EXPECT_EQ(cpu.sr, 0x2200);
}

TEST_F(core, StopWithUserImmediate) {
    vectors(bus);
    code(0x400, {0x4E72, 0x0700, 0x4E71});
    cpu.regs[16] = 0x1000;
    start_at(0x400, 0x2700);
    run_state();
    EXPECT_EQ(cpu.sr, 0x0700);
    EXPECT_EQ(cpu.state, 766);
    run_state();
    EXPECT_EQ(cpu.state, 7);
    run_state();
    EXPECT_EQ(bus.word(0xFFE), 0x404);
    EXPECT_EQ(bus.word(0xFFA), 0x0700);
}

TEST_F(core, TraceFollowsTheNextInstruction) {
    // RTE restoring SR 0xFFFF: T and S set, so the instruction at the
    // return address runs, then the trace exception.
    vectors(bus);
    code(0x400, {0x4E73});
    code(0x600, {0x4E71, 0x4E71});
    cpu.regs[16] = 0x1000;
    bus.set_word(0x1000, 0xFFFF);
    bus.set_long(0x1002, 0x600);
    start_at(0x400, 0x2700);
    EXPECT_EQ(run_state(), 20);
    EXPECT_EQ(cpu.sr, 0xA71F);
    EXPECT_EQ(cpu.state, 765);
    EXPECT_EQ(cpu.pending_state, 5u);
    run_state();
    EXPECT_EQ(cpu.state, 5);
    EXPECT_EQ(run_state(), 34);
    EXPECT_EQ(bus.word(0x1000 + 6 - 2), 0x602); // the address of the instruction after the NOP
    EXPECT_EQ(cpu.sr & 0x8000, 0);
}

TEST_F(core, TraceKeepsThePendingInterruptLevel) {
    // T set and a level-3 request sampled at the same boundary: the
    // interrupt is taken at level 3, then the trace.
    vectors(bus);
    bus.set_long(0x6C, 0x3100);
    code(0x400, {0x4E71, 0x4E71});
    cpu.regs[16] = 0x1000;
    start_at(0x400, 0xA000);
    cpu.set_input(3, 1);
    run_state();
    EXPECT_EQ(cpu.state, 4);
    EXPECT_EQ(cpu.pending_state >> 24, 3u);
    run_state();
    EXPECT_EQ(cpu.sr & 0x0700, 0x0300);
    EXPECT_EQ(cpu.pc, 0x3102u);
    EXPECT_EQ(cpu.state, 5);
}

// Where each tail samples: stop at the given access, raise a level-2
// request, resume, and see whether the interrupt follows at once.
TEST_F(core, SamplingPointOfEachTail) {
    const struct {
        const char *what;
        std::vector<uint16_t> program;
        int stop_at; // 1-based access that ends the slice
        bool now;
    } cases[] = {
        {"NOP at its prefetch", {0x4E71, 0x4E71}, 1, false},
        {"BRA.B at the target read", {0x6002, 0, 0x4E71, 0x4E71}, 1, true},
        {"BRA.B at the boundary read", {0x6002, 0, 0x4E71, 0x4E71}, 2, false},
        {"BNE.W not taken at the read of A+4", {0x6600, 0x0010, 0x4E71, 0x4E71}, 1, true},
        {"BNE.W not taken at the boundary read", {0x6600, 0x0010, 0x4E71, 0x4E71}, 2, false},
        {"BSR.B at its second write", {0x6102, 0, 0x4E71, 0x4E71}, 2, true},
        {"BSR.B at the boundary read", {0x6102, 0, 0x4E71, 0x4E71}, 4, false},
        {"DBF at the read of T", {0x51C8, 0x0002, 0x4E71, 0x4E71}, 1, true},
        {"DBF at the boundary read", {0x51C8, 0x0002, 0x4E71, 0x4E71}, 2, false},
        {"DBT at the read of A+4", {0x50C8, 0x0002, 0x4E71, 0x4E71}, 1, true},
        {"DBT at the boundary read", {0x50C8, 0x0002, 0x4E71, 0x4E71}, 2, false},
        {"MOVE SR,(A0) at its prefetch", {0x40D0, 0x4E71, 0x4E71}, 2, true},
        {"MOVE SR,(A0) at its write", {0x40D0, 0x4E71, 0x4E71}, 3, false},
        {"MOVE SR,D0 at its prefetch", {0x40C0, 0x4E71, 0x4E71}, 1, true},
        {"MOVE #,CCR at the first refill read", {0x44FC, 0x0000, 0x4E71, 0x4E71}, 2, true},
        {"MOVE #,CCR at the last refill read", {0x44FC, 0x0000, 0x4E71, 0x4E71}, 3, false},
        {"RTS at the target read", {0x4E75}, 3, true},
        {"RTS at the boundary read", {0x4E75}, 4, false},
        {"MOVE USP at its read", {0x4E68, 0x4E71}, 1, false},
    };
    for (const auto &c : cases) {
        SetUp();
        vectors(bus);
        std::vector<uint16_t> prog = c.program;
        uint32_t at = 0x400;
        for (uint16_t w : prog) {
            bus.set_word(at, w);
            at += 2;
        }
        for (; at < 0x420; at += 2) bus.set_word(at, 0x4E71);
        cpu.regs[8] = 0x5000;
        cpu.regs[16] = 0x1000;
        cpu.regs[0] = 5;
        bus.set_long(0x1000, 0x700);
        code(0x700, {0x4E71, 0x4E71});
        start_at(0x400, 0x2000);
        static int count, target;
        count = 0;
        target = c.stop_at;
        bus.on_access = [](m68k_flat_bus &b) {
            if (++count == target) b.cpu->cycles_left = 0;
        };
        cpu.inst_pc = cpu.pc - 2;
        cpu.opcode = cpu.decoded_word;
        cpu.cycles_left = 1000;
        test::call_full(cpu);
        bus.on_access = nullptr;
        ASSERT_NE(cpu.step, 0) << c.what;
        cpu.set_input(2, 1);
        cpu.cycles_left = 1000;
        test::call_resume(cpu);
        ASSERT_EQ(cpu.step, 0) << c.what;
        EXPECT_EQ(cpu.state == 4, c.now) << c.what;
    }
}

TEST_F(core, SharedAluSteps) {
    cpu.sr = 0;
    cpu.alu_sub_w(1, 0);
    EXPECT_EQ(cpu.alu_result, 0xFFFF);
    EXPECT_EQ(cpu.alu_flags, 0x19);
    cpu.alu_sub_w(0x8000, 0x7FFF);
    EXPECT_EQ(cpu.alu_result, 0xFFFF);
    EXPECT_EQ(cpu.alu_flags, 0x1B);
    cpu.alu_flags = 1;
    EXPECT_EQ(cpu.alu_addc_w(0xFFFF, 0), 0x10000u);
    EXPECT_EQ(cpu.alu_result, 0);
    EXPECT_EQ(cpu.alu_flags, 0x15);
    cpu.alu_flags = 1;
    cpu.alu_subc_w(0, 0);
    EXPECT_EQ(cpu.alu_result, 0xFFFF);
    EXPECT_EQ(cpu.alu_flags, 0x19);
    cpu.sr = 0x10;
    cpu.alu_in = 0;
    cpu.div_shift0(0x8000);
    EXPECT_EQ(cpu.alu_in, 0);
    EXPECT_EQ(cpu.alu_result, 0);
    EXPECT_EQ(cpu.alu_flags, 0x15);
    cpu.alu_in = 0x8001;
    cpu.div_shift1(0x0001);
    EXPECT_EQ(cpu.alu_in, 0x0003);
    EXPECT_EQ(cpu.alu_result, 0x0003);
    EXPECT_EQ(cpu.alu_flags, 0x10);
    cpu.alu_and_w(0x00F0, 0x0F0F);
    EXPECT_EQ(cpu.alu_flags, 0x14);
    cpu.alu_and_w(0x8000, 0x8001);
    EXPECT_EQ(cpu.alu_flags, 0x18);
}

// The flags of add and subtract with carry, as the handlers get them, against
// the definition from the bits: every byte pair, and words on a grid that
// holds each sign and carry edge.
TEST_F(core, AddAndSubtractFlagsMatchTheirDefinition) {
    int wrong = 0;
    const auto check = [&](uint32_t a, uint32_t b, uint32_t c, unsigned bits) {
        const uint32_t s = a + b + c, r = b - a - c;
        if (m68000_device::add_flags(a, b, s, bits) != m68000_device::add_flags_of_bits(a, b, s, bits) ||
            m68000_device::sub_flags(a, b, r, bits) != m68000_device::sub_flags_of_bits(a, b, r, bits)) {
            if (++wrong <= 5) ADD_FAILURE() << bits << " bits: a " << a << " b " << b << " carry " << c;
        }
    };
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t b = 0; b < 256; ++b) check(a, b, c, 8);
        for (uint32_t a = 0; a < 0x10000; a += 0x0FFF)
            for (uint32_t b = 0; b < 0x10000; b += 0x00FD) check(a, b, c, 16);
        for (uint32_t e : {0x0000u, 0x0001u, 0x7FFFu, 0x8000u, 0x8001u, 0xFFFEu, 0xFFFFu})
            for (uint32_t f : {0x0000u, 0x0001u, 0x7FFFu, 0x8000u, 0x8001u, 0xFFFEu, 0xFFFFu}) check(e, f, c, 16);
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace krv::test
