// Edge cases of the system and program-control handlers that the shared
// single-step data does not reach: 32-bit targets, index sign extension,
// counted loops, stack-pointer choice and flag preservation.
#include <gtest/gtest.h>

#include <vector>

#include "m68k_fixture.h"

namespace krv::test {
namespace {

using handlers = m68k_fixture;

// A jump ends by fetching two words at its target, so pc stops at target + 2, which is also the
// last bus address. The register keeps 32 bits while the bus sees 24: abs.W 0x8000 leaves pc at
// 0xFFFF8002 and reads 0xFF8002. In the word index row the low word 0x8002 extends to 0xFFFF8002;
// adding 0x3000 and the displacement 0xFE, which is -2, gives 0xFFFFB000.
TEST_F(handlers, JumpTargets) {
    const struct {
        const char *what;
        std::vector<uint16_t> code;
        uint32_t a0, d0, target;
        int cycles;
    } cases[] = {
        {"JMP (A0)", {0x4ED0}, 0x3000, 0, 0x3000, 8},
        {"word index sign-extended", {0x4EF0, 0x00FE}, 0x3000, 0xFFFF8002, 0xFFFFB000, 14},
        {"index bits 8-10 ignored", {0x4EF0, 0x0F04}, 0x3000, 0x10, 0x3014, 14},
        {"long index", {0x4EF0, 0x0800}, 0x3000, 0x10000, 0x13000, 14},
        {"d16(PC)", {0x4EFA, 0x04FE}, 0, 0, 0x900, 10},
        {"abs.W 0x8000", {0x4EF8, 0x8000}, 0, 0, 0xFFFF8000, 10},
        {"abs.L", {0x4EF9, 0x0012, 0x3456}, 0, 0, 0x123456, 12},
    };
    for (const auto &c : cases) {
        SetUp();
        code(0x400, c.code);
        cpu.regs[8] = c.a0;
        cpu.regs[0] = c.d0;
        start_at(0x400);
        bus.logging = true;
        EXPECT_EQ(run_state(), c.cycles) << c.what;
        EXPECT_EQ(cpu.pc, c.target + 2) << c.what;
        EXPECT_EQ(bus.log.back().address, (c.target + 2) & 0xFFFFFF) << c.what;
    }
}

TEST_F(handlers, JsrPushesTheReturnAddress) {
    code(0x400, {0x4EB9, 0x0000, 0x0900});
    cpu.regs[16] = 0x1000;
    start_at(0x400);
    EXPECT_EQ(run_state(), 20);
    EXPECT_EQ(cpu.regs[16], 0xFFCu);
    EXPECT_EQ(bus.word(0xFFC), 0);
    // The instruction is six bytes long, so the return address is 0x400 + 6; pushed as a long, its
    // low half lands at 0xFFE.
    EXPECT_EQ(bus.word(0xFFE), 0x406);
    EXPECT_EQ(cpu.pc, 0x902u);
}

TEST_F(handlers, DbfLoops) {
    // DBF D0 branching to itself with the counter 3: three branches and a
    // fall-through, 44 cycles; the upper word is kept.
    code(0x400, {0x51C8, 0xFFFE, 0x4E71});
    cpu.regs[0] = 0x00010003;
    start_at(0x400);
    // The displacement -2 counts from 0x402 and so leads back to 0x400. Three taken passes cost 10
    // cycles each and the last one 14, while the low word goes 3, 2, 1, 0, 0xFFFF without
    // borrowing from the upper word.
    EXPECT_EQ(run_states(4), 44);
    EXPECT_EQ(cpu.regs[0], 0x0001FFFFu);
    EXPECT_EQ(cpu.pc, 0x406u);
    EXPECT_EQ(cpu.opcode_word, 0x4E71);

    SetUp();
    code(0x400, {0x51C8, 0x0010});
    cpu.regs[0] = 0x8000;
    start_at(0x400, 0x271F);
    EXPECT_EQ(run_state(), 10);
    EXPECT_EQ(cpu.regs[0], 0x7FFFu);
    // 0x8000 - 1 overflows as a signed word, which shows in alu_flags; sr must not pick it up,
    // because DBcc leaves the condition codes alone.
    EXPECT_TRUE(cpu.alu_flags & 2);
    EXPECT_EQ(cpu.sr, 0x271F);
}

TEST_F(handlers, DbccTrueIgnoresAnOddTarget) {
    code(0x400, {0x57C8, 0x0001}); // DBEQ with Z set
    cpu.regs[0] = 0;
    start_at(0x400, 0x2704);
    EXPECT_EQ(run_state(), 12);
    EXPECT_EQ(cpu.regs[0], 0u);
    // The target would be 0x402 + 1 = 0x403. State 2 is the address error, which must not arise
    // when the branch is not taken.
    EXPECT_NE(cpu.state, 2);
}

TEST_F(handlers, BranchesKeep32BitTargets) {
    code(0x10, {0x60DE}); // BRA.B -0x22 from 0x10: T = -0x10
    bus.set_word(0xFFFFF0, 0x4E71);
    start_at(0x10);
    EXPECT_EQ(run_state(), 10);
    // 0x12 - 0x22 wraps to 0xFFFFFFF0 and pc ends two past it, unmasked, although the opcode
    // itself sits at 0xFFFFF0 on the bus.
    EXPECT_EQ(cpu.pc, 0xFFFFFFF2u);
    EXPECT_EQ(cpu.opcode_word, 0x4E71);

    SetUp();
    code(0x400, {0x60FE}); // BRA.B to itself
    start_at(0x400);
    EXPECT_EQ(run_states(3), 30);
    EXPECT_EQ(cpu.pc, 0x402u);

    SetUp();
    // On the 68000 a low byte of 0xFF is the plain displacement -1, not the mark of a long
    // displacement as on later chips. The target 0x401 is odd, so the taken branch must end in
    // state 2.
    code(0x400, {0x66FF, 0x4E71}); // BNE.B -1
    start_at(0x400, 0x2704);
    EXPECT_EQ(run_state(), 8); // Z set: falls through, no fault
    start_at(0x400, 0x2700);
    EXPECT_EQ(run_state(), 10);
    EXPECT_EQ(cpu.state, 2);
}

TEST_F(handlers, BsrUsesTheActiveStack) {
    code(0x400, {0x6100, 0x0010});
    // The two stack pointers differ so that a push through the wrong one shows. S is clear in
    // 0x001F, which makes regs[15] the active A7.
    cpu.regs[15] = 0x2000;
    cpu.regs[16] = 0x1000;
    start_at(0x400, 0x001F);
    EXPECT_EQ(run_state(), 18);
    EXPECT_EQ(cpu.regs[15], 0x1FFCu);
    EXPECT_EQ(cpu.regs[16], 0x1000u);
    EXPECT_EQ(bus.word(0x1FFE), 0x404);
    EXPECT_EQ(cpu.sr, 0x001F);
    EXPECT_EQ(cpu.pc, 0x414u);
}

TEST_F(handlers, StackFrames) {
    // LINK A6,#-8 then UNLK A6 restores both registers.
    code(0x400, {0x4E56, 0xFFF8, 0x4E5E, 0x4E71});
    cpu.regs[14] = 0x12345678;
    cpu.regs[16] = 0x1000;
    start_at(0x400);
    EXPECT_EQ(run_state(), 16);
    EXPECT_EQ(cpu.regs[14], 0xFFCu);
    // The old A6 is stored at 0x1000 - 4 = 0xFFC, that address becomes the new A6, and the -8 then
    // moves the stack to 0xFF4.
    EXPECT_EQ(cpu.regs[16], 0xFF4u);
    EXPECT_EQ(bus.word(0xFFC), 0x1234);
    // There is no start_at before this call: LINK must itself leave UNLK fetched, decoded and set
    // as the next state.
    EXPECT_EQ(run_state(), 12);
    EXPECT_EQ(cpu.regs[14], 0x12345678u);
    EXPECT_EQ(cpu.regs[16], 0x1000u);

    // RTR takes only the condition codes.
    SetUp();
    code(0x400, {0x4E77});
    cpu.regs[16] = 0x1000;
    bus.set_word(0x1000, 0xFFFF);
    bus.set_long(0x1002, 0x600);
    start_at(0x400, 0x2000);
    EXPECT_EQ(run_state(), 20);
    // Of the popped 0xFFFF only the low five bits arrive, so S stays set. The word and the long
    // together move the stack by 6.
    EXPECT_EQ(cpu.sr, 0x201F);
    EXPECT_EQ(cpu.regs[16], 0x1006u);
}

TEST_F(handlers, StatusRegisterMoves) {
    const struct {
        const char *what;
        std::vector<uint16_t> code;
        uint16_t sr_before, sr_after;
        // The register in use as A7: 16 with S set, 15 without. SR bits that the 68000 lacks are
        // dropped on a write, so 0xFFFF becomes 0xA71F, and 0x25 written to CCR becomes 5.
        uint32_t sp_index;
        int cycles;
    } cases[] = {
        {"MOVE #$FFFF,CCR", {0x44FC, 0xFFFF}, 0x2700, 0x271F, 16, 16},
        {"MOVE #$FFFF,SR", {0x46FC, 0xFFFF}, 0x2700, 0xA71F, 16, 16},
        {"MOVE #0,SR leaves supervisor state", {0x46FC, 0x0000}, 0x2700, 0x0000, 15, 16},
        {"MOVE D0,SR in user mode", {0x46C0}, 0x0000, 0x0000, 15, 0},
        {"MOVE D0,CCR in user mode", {0x44C0}, 0x0000, 0x0005, 15, 12},
    };
    for (const auto &c : cases) {
        SetUp();
        code(0x400, c.code);
        cpu.regs[0] = 0x25;
        start_at(0x400, c.sr_before);
        EXPECT_EQ(run_state(), c.cycles) << c.what;
        EXPECT_EQ(cpu.sr, c.sr_after) << c.what;
        EXPECT_EQ(cpu.sp_index, c.sp_index) << c.what;
    }
    SetUp();
    code(0x400, {0x4E6F}); // MOVE USP,A7
    cpu.regs[15] = 0x5000;
    start_at(0x400);
    EXPECT_EQ(run_state(), 4);
    // In supervisor state A7 is regs[16] and USP is regs[15], so the move copies one stack
    // register to the other.
    EXPECT_EQ(cpu.regs[16], 0x5000u);
}

TEST_F(handlers, StatusRegisterMovesAtAnOddOperand) {
    // The address error finds pc past the words the mode has fetched: the
    // address after the opcode, one word on for -(An) and abs.W, two for abs.L.
    const struct {
        const char *what;
        std::vector<uint16_t> code;
        uint32_t pc;
    } cases[] = {
        {"MOVE SR,(A0)", {0x40D0}, 0x402},
        {"MOVE SR,-(A0)", {0x40E0}, 0x404},
        {"MOVE SR,d16(A0)", {0x40E8, 0x0002}, 0x402},
        {"MOVE SR,abs.W", {0x40F8, 0x3001}, 0x404},
        {"MOVE SR,abs.L", {0x40F9, 0x0000, 0x3001}, 0x406},
        {"MOVE -(A0),CCR", {0x44E0}, 0x404},
        {"MOVE abs.W,CCR", {0x44F8, 0x3001}, 0x404},
        {"MOVE abs.L,SR", {0x46F9, 0x0000, 0x3001}, 0x406},
        {"MOVE (A0)+,SR", {0x46D8}, 0x402},
    };
    for (const auto &c : cases) {
        SetUp();
        code(0x400, c.code);
        // Odd, and still odd after a step of 2 either way, so each register mode in the table
        // faults.
        cpu.regs[8] = 0x3003;
        start_at(0x400);
        run_state();
        EXPECT_EQ(cpu.state, 2) << c.what;
        EXPECT_EQ(cpu.pc, c.pc) << c.what;
    }
}

TEST_F(handlers, TrapAndTrapv) {
    code(0x400, {0x4E45});
    // TRAP #5 takes vector 32 + 5 = 37, at 37 * 4 = 0x94. Its six-byte frame goes on the
    // supervisor stack even from user mode: sr at 0xFFA, the return address at 0xFFC.
    bus.set_long(0x94, 0x2000);
    cpu.regs[16] = 0x1000;
    cpu.regs[15] = 0x7000;
    start_at(0x400, 0x0015);
    EXPECT_EQ(run_state(), 34);
    EXPECT_EQ(bus.word(0xFFE), 0x402);
    EXPECT_EQ(bus.word(0xFFA), 0x0015);
    EXPECT_EQ(cpu.sr, 0x2015);
    EXPECT_EQ(cpu.regs[15], 0x7000u);

    SetUp();
    code(0x400, {0x4E76, 0x4E71});
    // TRAPV uses vector 7, at 7 * 4 = 28, and only when V is set: 0x2700 falls through in 4
    // cycles, 0x2702 traps in 34.
    bus.set_long(28, 0x2000);
    cpu.regs[16] = 0x1000;
    start_at(0x400, 0x2700);
    EXPECT_EQ(run_state(), 4);
    start_at(0x400, 0x2702);
    EXPECT_EQ(run_state(), 34);
    EXPECT_EQ(bus.word(0xFFE), 0x402);

    SetUp();
    code(0x400, {0x4E70, 0x4E71});
    start_at(0x400, 0x2704);
    EXPECT_EQ(run_state(), 132);
    EXPECT_EQ(cpu.sr, 0x2704);
}

} // namespace
} // namespace krv::test
