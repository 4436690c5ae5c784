// The 68000 immediate-logic and bit handlers (ORI, ANDI, EORI, BTST, BCHG,
// BCLR, BSET): results, condition codes and cycles on registers and memory,
// and the CCR and SR forms with privilege, stack switch, interrupt and trace.
#include <gtest/gtest.h>

#include <vector>

#include "m68k_fixture.h"

namespace krv::test {
namespace {

using immbit_family = m68k_fixture;

// One instruction on D0, with D1 giving the bit number for the register forms. The rows fill the
// fields by position.
struct value_case {
    const char *what;
    std::vector<uint16_t> code;
    uint32_t d0, d1;
    uint16_t sr;
    uint32_t want_d0;
    uint16_t want_sr;
    int cycles;
};

// For bit instructions Z reflects the bit before it is changed, and a register bit number counts
// modulo 32. BCHG with 49 works on bit 17: it was set in 0x00020000, so Z stays clear and D0
// becomes 0. It takes 8 cycles where bit 0 takes 6.
TEST_F(immbit_family, RegisterResultsFlagsAndCycles) {
    // clang-format off
    const value_case cases[] = {
        {"ORI.B keeps bits 31-8, X kept", {0x0000, 0xFF80}, 0x12345601, 0, 0x2713, 0x12345681, 0x2718, 8},
        {"ANDI.W to zero", {0x0240, 0x0F0F}, 0xAAAAF0F0, 0, 0x270F, 0xAAAA0000, 0x2704, 8},
        {"EORI.L low zero, high not", {0x0A80, 0x8000, 0x1234}, 0x00001234, 0, 0x2700, 0x80000000, 0x2708, 16},
        {"ANDI.L both halves zero", {0x0280, 0x0000, 0x0000}, 0xFFFFFFFF, 0, 0x2700, 0, 0x2704, 16},
        {"ORI.L low zero keeps Z clear when high is not", {0x0080, 0x0001, 0x0000}, 0, 0, 0x2704, 0x00010000, 0x2700, 16},
        // Bit number from D1 into D0; bits 16-31 cost more for the changing forms.
        {"BTST D0,D0: bit 5 of 5 itself", {0x0100}, 5, 0, 0x2700, 5, 0x2704, 6},
        {"BTST 32 acts as 0", {0x0300}, 0, 32, 0x271B, 0, 0x271F, 6},
        {"BTST bit 31 set: N not in sr", {0x0300}, 0x80000000, 31, 0x2704, 0x80000000, 0x2700, 6},
        {"BCHG bit 0", {0x0340}, 0, 0, 0x2700, 1, 0x2704, 6},
        {"BCHG 49 acts as 17", {0x0340}, 0x00020000, 49, 0x2700, 0, 0x2700, 8},
        {"BCLR bit 16 only", {0x0380}, 0x80018000, 16, 0x2700, 0x80008000, 0x2700, 10},
        {"BCLR low half", {0x0380}, 0x0000FFFF, 3, 0x2700, 0x0000FFF7, 0x2700, 8},
        {"BSET bit 15", {0x03C0}, 0, 15, 0x2700, 0x8000, 0x2704, 6},
        {"BSET #17", {0x08C0, 0x0011}, 0x80018000, 0, 0x2700, 0x80038000, 0x2704, 12},
        {"BSET #0xe3 is bit 3", {0x08C0, 0xFFE3}, 0, 0, 0x2700, 8, 0x2704, 10},
        {"BCLR #31", {0x0880, 0x001F}, 0xFFFFFFFF, 0, 0x2704, 0x7FFFFFFF, 0x2700, 14},
        {"BTST #16", {0x0800, 0x0010}, 0, 0, 0x2700, 0, 0x2704, 10},
        // CCR forms: bits 5-7 and the system byte never change.
        {"ANDI #0,CCR", {0x023C, 0x0000}, 0, 0, 0x271F, 0, 0x2700, 20},
        {"ORI #0xff,CCR", {0x003C, 0x00FF}, 0, 0, 0x2000, 0, 0x201F, 20},
        {"EORI #0xff01,CCR", {0x0A3C, 0xFF01}, 0, 0, 0x0001, 0, 0x0000, 20},
        {"ORI #0x58e0,SR changes nothing", {0x007C, 0x58E0}, 0, 0, 0x2300, 0, 0x2300, 20},
    };
    // clang-format on
    each_case(cases, [&](const auto &c) {
        std::vector<uint16_t> words = c.code;
        // The trailing NOP gives the final prefetch a known opcode for the last two checks.
        words.push_back(0x4E71);
        code(0x400, words);
        cpu.regs[0] = c.d0;
        cpu.regs[1] = c.d1;
        start_at(0x400, c.sr);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.regs[0], c.want_d0);
        // The whole SR is compared. ORI.B starts at 0x2713 and must end at 0x2718: X is kept, N is
        // set by 0x81, and V and C are cleared.
        EXPECT_EQ(cpu.sr, c.want_sr);
        EXPECT_EQ(cpu.opcode_word, 0x4E71);
        EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
    });
}

// One instruction with an operand in the word at 0x3000; a0 may point to either byte of it or just
// past it for predecrement.
struct memory_case {
    const char *what;
    std::vector<uint16_t> code;
    uint32_t a0;
    uint16_t before, after; // the word at 0x3000
    uint16_t sr, want_sr;
    uint32_t want_a0;
    int cycles;
};

// In memory the operand of a bit instruction is a byte, so the number counts modulo 8: BSET with
// 0x000F sets bit 7 of the byte at 0x3000, the high half of the word, giving 0x8000. The
// PC-relative row reads 0x404 + 6 = 0x40A, counted from its displacement word.
TEST_F(immbit_family, MemoryResultsFlagsAndCycles) {
    // clang-format off
    const memory_case cases[] = {
        {"ORI.B odd byte", {0x0010, 0x0081}, 0x3001, 0x1200, 0x1281, 0x2700, 0x2708, 0x3001, 16},
        {"ANDI.L low word first on the bus", {0x0290, 0x0000, 0xFFFF}, 0x3000, 0x8000, 0x0000, 0x2700, 0x2704, 0x3000, 28},
        {"EORI.W (A0)+", {0x0A58, 0xFFFF}, 0x3000, 0x00FF, 0xFF00, 0x2700, 0x2708, 0x3002, 16},
        {"BCHG D1,-(A0)", {0x0360}, 0x3002, 0x0000, 0x0001, 0x2700, 0x2704, 0x3001, 14},
        {"BSET #7,(A0)", {0x08D0, 0x000F}, 0x3000, 0x0000, 0x8000, 0x2700, 0x2704, 0x3000, 16},
        {"BCLR #7,(A0) on a set bit", {0x0890, 0x0007}, 0x3000, 0xFF00, 0x7F00, 0x2704, 0x2700, 0x3000, 16},
        {"BTST D1,(A0)+ steps by 1", {0x0318}, 0x3000, 0x0100, 0x0100, 0x2700, 0x2700, 0x3001, 8},
        {"BTST #0,d16(PC)", {0x083A, 0x0000, 0x0006}, 0, 0, 0, 0x2700, 0x2704, 0, 16},
    };
    // clang-format on
    each_case(cases, [&](const auto &c) {
        std::vector<uint16_t> words = c.code;
        words.push_back(0x4E71);
        code(0x400, words);
        bus.set_word(0x3000, c.before);
        // The ANDI.L row also reads this word as its low half, and its Z result needs it to be
        // zero.
        bus.set_word(0x3002, 0);
        // Bit number 0 for the forms that take it from D1. BCHG D1,-(A0) steps A0 from 0x3002 to
        // 0x3001 and so flips bit 0 of the low byte.
        cpu.regs[1] = 0;
        cpu.regs[8] = c.a0;
        start_at(0x400, c.sr);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(bus.word(0x3000), c.after);
        EXPECT_EQ(cpu.sr, c.want_sr);
        EXPECT_EQ(cpu.regs[8], c.want_a0);
        EXPECT_EQ(cpu.opcode_word, 0x4E71);
    });
}

// An instruction whose operand address is odd, with the A0, cycle count and pc it must leave;
// pc_offset counts from the opcode at 0x400.
struct fault_case {
    const char *what;
    std::vector<uint16_t> code;
    uint32_t a0, want_a0;
    int cycles;
    uint32_t pc_offset;
};

// A0 shows how far each form got. Word (A0)+ has already moved from 0x3001 to 0x3003, while long
// (A0)+ has not moved. The predecrement rows start at 0x3003 and 0x3005 so that both reach 0x3001.
TEST_F(immbit_family, OddWordAndLongOperandsFault) {
    const fault_case cases[] = {
        {"ORI.W (A0)", {0x0050, 0x1234}, 0x3001, 0x3001, 12, 4},
        {"ANDI.W (A0)+ steps first", {0x0258, 0x1234}, 0x3001, 0x3003, 12, 4},
        {"ANDI.L (A0)+ steps after", {0x0298, 0x1234, 0x5678}, 0x3001, 0x3001, 16, 6},
        {"EORI.W -(A0)", {0x0A60, 0x1234}, 0x3003, 0x3001, 14, 6},
        {"EORI.L -(A0)", {0x0AA0, 0x1234, 0x5678}, 0x3005, 0x3001, 18, 6},
        {"ORI.L d16(A0)", {0x00A8, 0x1234, 0x5678, 0x0000}, 0x3001, 0x3001, 20, 6},
        {"ANDI.W d8(A0,D0)", {0x0270, 0x1234, 0x0000}, 0x3001, 0x3001, 18, 4},
        {"EORI.L d8(A0,D0.L)", {0x0AB0, 0x1234, 0x5678, 0x0800}, 0x3001, 0x3001, 22, 6},
        {"ANDI.W abs.L", {0x0279, 0x1234, 0x0000, 0x3001}, 0, 0, 20, 8},
        {"EORI.L abs.W", {0x0AB8, 0x1234, 0x5678, 0x3001}, 0, 0, 20, 8},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, c.code);
        // A recognisable pattern at the even address below the operand, so a write that ignored
        // the odd address bit would show up in the last two checks.
        bus.set_long(0x3000, 0x11223344);
        // D0 is the index register in the d8(A0,D0) rows, so zero keeps their address at 0x3001.
        cpu.regs[0] = 0;
        cpu.regs[8] = c.a0;
        start_at(0x400, 0x2700);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.state, 2);
        EXPECT_EQ(cpu.pc, 0x400 + c.pc_offset);
        EXPECT_EQ(cpu.regs[8], c.want_a0);
        EXPECT_EQ(cpu.sr, 0x2700);
        EXPECT_EQ(bus.word(0x3000), 0x1122);
        EXPECT_EQ(bus.word(0x3002), 0x3344);
    });
}

// In user mode the handler must move to state 7 before doing anything: no cycles, no bus access,
// and pc and SR as they were.
TEST_F(immbit_family, SrFormsNeedSupervisorMode) {
    for (uint16_t op : {0x007C, 0x027C, 0x0A7C}) {
        SetUp();
        code(0x400, {op, 0xFFFF, 0x4E71});
        start_at(0x400, 0x0000);
        bus.log.clear();
        bus.logging = true;
        // Taken after start_at, because the check is against the pc at handler entry.
        const uint32_t pc = cpu.pc;
        EXPECT_EQ(run_state(), 0);
        EXPECT_EQ(cpu.state, 7);
        EXPECT_EQ(cpu.step, 0);
        EXPECT_EQ(cpu.sr, 0);
        EXPECT_EQ(cpu.pc, pc);
        EXPECT_TRUE(bus.log.empty());
    }
}

// Clearing SR does two things at once: leaving supervisor mode selects the other stack pointer,
// and lowering the mask from 7 to 0 lets the waiting level 3 interrupt through.
TEST_F(immbit_family, AndiSrSwitchesStackAndUnmasksInterrupt) {
    code(0x400, {0x027C, 0x0000, 0x4E71});
    cpu.regs[15] = 0x1111;
    cpu.regs[16] = 0x2222;
    cpu.irq_level = 3;
    start_at(0x400, 0x2700);
    // With mask 7, level 3 must not yet count as a request; otherwise the later checks would prove
    // nothing about the mask change.
    EXPECT_EQ(cpu.irq_request, 0u);
    EXPECT_EQ(run_state(), 20);
    EXPECT_EQ(cpu.sr, 0);
    // Both stack pointers stay in the register file, at 15 for user and 16 for supervisor. The
    // switch changes the index and leaves the supervisor value in place.
    EXPECT_EQ(cpu.sp_index, 15u);
    EXPECT_EQ(cpu.regs[16], 0x2222u);
    EXPECT_EQ(cpu.state, 4);
    EXPECT_EQ(cpu.pending_state, 0x03000004u);
}

TEST_F(immbit_family, OriSrSetsTraceForTheNextInstruction) {
    code(0x400, {0x007C, 0xFFFF, 0x4E71});
    start_at(0x400, 0x2000);
    EXPECT_EQ(run_state(), 20);
    // Just the implemented bits can be set: 0x8000 + 0x2000 + 0x0700 + 0x1F = 0xA71F.
    EXPECT_EQ(cpu.sr, 0xA71F);
    // The ORI that turns trace on is not traced itself. The NOP comes next, and state 5 stays
    // pending until after it.
    EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
    EXPECT_EQ(cpu.pending_state & 0xFFFF, 5u);
}

// Once the immediate is consumed, the word at 0x404 is read, then read again before 0x406. One CCR
// form and one SR form are checked.
TEST_F(immbit_family, CcrAndSrFormsReadTheNextOpcodeTwice) {
    for (uint16_t op : {0x003C, 0x0A7C}) {
        SetUp();
        code(0x400, {op, 0x0000, 0x4E71, 0x4E75});
        start_at(0x400, 0x2700);
        bus.log.clear();
        bus.logging = true;
        run_state();
        // Fatal on a mismatch, since the checks below index three entries.
        ASSERT_EQ(bus.log.size(), 3u);
        EXPECT_EQ(bus.log[0].address, 0x404u);
        EXPECT_EQ(bus.log[1].address, 0x404u);
        EXPECT_EQ(bus.log[2].address, 0x406u);
        EXPECT_EQ(cpu.prefetch_word, 0x4E75);
    }
}

} // namespace
} // namespace krv::test
