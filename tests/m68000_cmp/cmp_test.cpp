// The compare, test and bounds-check handlers: condition codes at every size,
// the sign extension of CMPA.W, CMPM's register steps, CHK's three paths and
// their costs, its frame and faults, and where CMP samples the interrupt.
#include <gtest/gtest.h>

#include "tests/m68000/m68k_fixture.h"

namespace krv {
namespace {

constexpr uint32_t org = 0x1000;
constexpr uint16_t nzvc = 0xF;

struct cmp_fixture : test::m68k_fixture {
    // Runs the instruction at org with the given SR; returns its cycles.
    int32_t run(const std::vector<uint16_t> &words, uint16_t sr = 0x2700) {
        code(org, words);
        code(org + 2 * uint32_t(words.size()), {0x4E71, 0x4E71});
        start_at(org, sr);
        return run_state();
    }
};

struct flag_case {
    const char *what;
    std::vector<uint16_t> words;
    uint32_t d0, d1, a0;
    uint16_t flags; // expected N Z V C
};

// D1 is the destination of CMP, D0 (or A0, or an immediate) the source.
const flag_case flag_cases[] = {
    {"cmp.b N C", {0xB200}, 0x13, 0x12, 0, 0x9},
    {"cmp.b V", {0xB200}, 0x01, 0x80, 0, 0x2},
    {"cmp.b N V C", {0xB200}, 0xFF, 0x7F, 0, 0xB},
    {"cmp.b ignores high bytes", {0xB200}, 0xAB000042, 0x12340042, 0, 0x4},
    {"cmp.w N V C", {0xB240}, 0x8000, 0x7FFF, 0, 0xB},
    {"cmp.w V", {0xB240}, 0x0001, 0x8000, 0, 0x2},
    {"cmp.w N C", {0xB240}, 0x0100, 0x00FF, 0, 0x9},
    {"cmp.l low borrow", {0xB280}, 1, 0x10000, 0, 0x0},
    {"cmp.l high half decides Z", {0xB280}, 0x8000, 0x18000, 0, 0x0},
    {"cmp.l N C", {0xB280}, 0x10000, 0, 0, 0x9},
    {"cmp.l V", {0xB280}, 0x8001, 0x80008000, 0, 0x2},
    {"cmp.l N V C", {0xB280}, 0xFFFFFFFF, 0x7FFFFFFF, 0, 0xB},
    {"cmp.l equal", {0xB280}, 0x12345678, 0x12345678, 0, 0x4},
    {"cmpa.w sign-extends", {0xB0C0}, 0x8000, 0, 0xFFFF8000, 0x4},
    {"cmpa.w 0x8000 against 0x8000", {0xB0C0}, 0x8000, 0, 0x8000, 0x1},
    {"cmpa.w low word of Dn", {0xB0C0}, 0x12340001, 0, 1, 0x4},
    {"cmpa.l V", {0xB1C0}, 1, 0, 0x80000000, 0x2},
    {"cmpi.b low byte of the word", {0x0C01, 0xAB10}, 0, 0x10, 0, 0x4},
    {"cmpi.b N V C", {0x0C01, 0x0080}, 0, 0xFFFFFF00, 0, 0xB},
    {"cmpi.w V", {0x0C41, 0x7FFF}, 0, 0x8000, 0, 0x2},
    {"cmpi.l V", {0x0C81, 0x0000, 0x8001}, 0, 0x80008000, 0, 0x2},
    {"tst.b byte of Dn", {0x4A01}, 0, 0x100, 0, 0x4},
    {"tst.w N", {0x4A41}, 0, 0x18000, 0, 0x8},
    {"tst.l bit 16", {0x4A81}, 0, 0x10000, 0, 0x0},
    {"tst.l bit 31", {0x4A81}, 0, 0x80000000, 0, 0x8},
};

TEST_F(cmp_fixture, ConditionCodesKeepXAndTheSystemByte) {
    each_case(flag_cases, [&](const flag_case &c) {
        for (uint16_t before : {uint16_t(0x2700), uint16_t(0x271F)}) {
            cpu.regs[0] = c.d0;
            cpu.regs[1] = c.d1;
            cpu.regs[8] = c.a0;
            run(c.words, before);
            EXPECT_EQ(cpu.sr & nzvc, c.flags);
            EXPECT_EQ(cpu.sr & ~nzvc, before & ~nzvc);
            EXPECT_EQ(cpu.regs[1], c.d1);
        }
    });
}

TEST_F(cmp_fixture, ByteStepsOfA7AndOddLanes) {
    cpu.regs[16] = 0x3000;
    bus.set_word(0x3000, 0x8000);
    bus.logging = true;
    EXPECT_EQ(run({0x4A1F}), 8); // TST.B (A7)+
    EXPECT_EQ(cpu.regs[16], 0x3002u);
    EXPECT_EQ(cpu.sr & nzvc, 0x8);
    cpu.regs[8] = 0x3001;
    bus.log.clear();
    run({0x4A18}); // TST.B (A0)+ at an odd address
    EXPECT_EQ(cpu.regs[8], 0x3002u);
    ASSERT_FALSE(bus.log.empty());
    EXPECT_EQ(bus.log[0].mask, 0x00FF);
    EXPECT_EQ(bus.log[0].address, 0x3000u);
    EXPECT_EQ(cpu.sr & nzvc, 0x4);
}

TEST_F(cmp_fixture, OddWordOperandFaultsWithTheFlagsUnchanged) {
    cpu.regs[8] = 0x3001;
    EXPECT_EQ(run({0x4A58}, 0x2705), 8); // TST.W (A0)+
    EXPECT_EQ(cpu.state, 2);
    EXPECT_EQ(cpu.regs[8], 0x3003u);
    EXPECT_EQ(cpu.sr, 0x2705);
    cpu.regs[8] = 0x3001;
    EXPECT_EQ(run({0x4A98}), 8); // TST.L (A0)+ leaves A0
    EXPECT_EQ(cpu.regs[8], 0x3001u);
    cpu.regs[8] = 0x3000;
    cpu.regs[9] = 0x3001;
    EXPECT_EQ(run({0xB348}), 12); // CMPM.W (A0)+,(A1)+ with Ay even, Ax odd
    EXPECT_EQ(cpu.state, 2);
    EXPECT_EQ(cpu.regs[8], 0x3002u);
    EXPECT_EQ(cpu.regs[9], 0x3001u);
}

TEST_F(cmp_fixture, CmpmStepsBothRegisters) {
    cpu.regs[8] = 0x3000;
    bus.set_long(0x3000, 0x00010000);
    bus.set_long(0x3004, 0x00020000);
    EXPECT_EQ(run({0xB188}), 20); // CMPM.L (A0)+,(A0)+
    EXPECT_EQ(cpu.regs[8], 0x3008u);
    EXPECT_EQ(cpu.sr & nzvc, 0x0);
    cpu.regs[15] = 0x3000; // user A7
    bus.set_word(0x3000, 0x8000);
    bus.set_word(0x3002, 0x0000);
    run({0xBF0F}, 0x0000); // CMPM.B (A7)+,(A7)+: source 0x80, destination 0x00
    EXPECT_EQ(cpu.regs[15], 0x3004u);
    EXPECT_EQ(cpu.sr & nzvc, 0xB);
}

struct chk_case {
    int16_t d, bound;
    int32_t cycles;
    uint16_t n; // N in SR afterwards (and in the stacked copy)
};

// CHK D0,D1 (0x4380): in range 10, above the bound 38, below zero 40.
const chk_case chk_cases[] = {
    {0, 0, 10, 0},      {10, 10, 10, 0}, {11, 10, 38, 0}, {-1, 10, 40, 8}, {-1, 32767, 38, 8},
    {1, -32768, 38, 0}, {3, -5, 38, 0},  {-3, -5, 38, 8}, {-5, -5, 40, 8}, {-7, -5, 40, 8},
};

TEST_F(cmp_fixture, ChkPathsFlagsAndFrame) {
    bus.set_long(24, 0x5000);
    code(0x5000, {0x4E71, 0x4E71});
    each_case(chk_cases, [&](const chk_case &c) {
        SCOPED_TRACE(testing::Message() << "D=" << c.d << " B=" << c.bound);
        cpu.regs[0] = uint16_t(c.bound);
        cpu.regs[1] = 0xABCD0000u | uint16_t(c.d);
        cpu.regs[16] = 0x4000;
        cpu.regs[15] = 0x6000;
        EXPECT_EQ(run({0x4380}, 0x0010), c.cycles);
        EXPECT_EQ(cpu.regs[1], 0xABCD0000u | uint16_t(c.d));
        EXPECT_EQ(cpu.sr & 0x1F, 0x10 | c.n | (c.d == 0 ? 4 : 0));
        EXPECT_EQ(cpu.regs[15], 0x6000u);
        if (c.cycles == 10) {
            EXPECT_EQ(cpu.pc, org + 4);
            return;
        }
        EXPECT_EQ(cpu.regs[16], 0x3FFAu);
        EXPECT_EQ(bus.word(0x3FFA), 0x0010 | c.n | (c.d == 0 ? 4 : 0)); // S clear in the copy
        EXPECT_EQ(bus.word(0x3FFC), 0u);
        EXPECT_EQ(bus.word(0x3FFE), org + 2);
        EXPECT_EQ(cpu.sr & 0xA000, 0x2000);
        EXPECT_EQ(cpu.pc, 0x5002u);
    });
}

TEST_F(cmp_fixture, ChkFaultsOnOddStackOrVector) {
    cpu.regs[0] = 10;
    cpu.regs[1] = 11;
    cpu.regs[16] = 0x4001;
    EXPECT_EQ(run({0x4380}), 16);
    EXPECT_EQ(cpu.state, 2);
    EXPECT_EQ(cpu.regs[16], 0x4001u);
    cpu.regs[16] = 0x4000;
    bus.set_long(24, 0x5001);
    EXPECT_EQ(run({0x4380}), 36);
    EXPECT_EQ(cpu.state, 2);
    EXPECT_EQ(cpu.regs[16], 0x3FFAu);
}

TEST_F(cmp_fixture, TrapKeepsAPendingTraceAndTakesARequest) {
    bus.set_long(24, 0x5000);
    code(0x5000, {0x4E71, 0x4E71});
    cpu.regs[0] = 10;
    cpu.regs[1] = 11;
    cpu.regs[16] = 0x4000;
    code(org, {0x4380});
    start_at(org, 0xA700);
    cpu.pending_state = 5;
    run_state();
    EXPECT_EQ(cpu.state, 5);
    EXPECT_EQ(bus.word(0x3FFA), 0xA700);
    EXPECT_EQ(cpu.sr & 0x8000, 0);
    cpu.regs[16] = 0x4000;
    start_at(org, 0x2000);
    cpu.set_input(3, 1);
    run_state();
    EXPECT_EQ(cpu.state, 4);
}

// A slice that ends at the closing read: CMP.L samples the request after it,
// CMP.W before it.
TEST_F(cmp_fixture, LongCompareSamplesAfterTheClosingRead) {
    for (const auto &[opcode, takes] : {std::pair<uint16_t, bool>{0xB280, true}, {0xB240, false}}) {
        code(org, {opcode, 0x4E71, 0x4E71});
        start_at(org, 0x2000);
        cpu.opcode = opcode;
        cpu.cycles_left = 1;
        test::call_full(cpu);
        ASSERT_EQ(cpu.step, 2);
        cpu.set_input(3, 1);
        cpu.cycles_left = 100;
        test::call_resume(cpu);
        EXPECT_EQ(cpu.state == 4, takes) << std::hex << opcode;
        cpu.set_input(3, 0);
    }
}

} // namespace
} // namespace krv
