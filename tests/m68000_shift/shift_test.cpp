// The 68000 shift and rotate handlers: register forms by quick and register
// counts (zero, beyond the operand size, modulo 64), the one-bit memory forms,
// and the single stop point of a register shift with its carried overshoot.
#include <gtest/gtest.h>

#include <vector>

#include "m68k_fixture.h"

namespace krv::test {
namespace {

using shift_family = m68k_fixture;

// The values are the two-bit type codes of the opcode itself: reg_op places them at bits 4-3 and
// mem_op at bits 10-9, so renumbering them would build other instructions.
enum kind { as = 0, ls = 1, rox = 2, ro = 3 };

// Register form on D0; `field` is the quick count (0 = 8) or the count register.
constexpr uint16_t reg_op(kind k, bool left, int size, bool by_reg, int field) {
    // The low three bits stay 0, which makes D0 the operand. Size is 0, 1 or 2 for byte, word and
    // long; 3 would select the memory encoding. For example, LSL.B #8,D0 is 0xE000 | 0x100 | 0x08
    // = 0xE108.
    return uint16_t(0xE000 | field << 9 | int(left) << 8 | size << 6 | int(by_reg) << 5 | int(k) << 3);
}
// Memory form on (A0).
constexpr uint16_t mem_op(kind k, bool left) { return uint16_t(0xE0D0 | int(k) << 9 | int(left) << 8); }

// The low five bits of sr and want_sr are X, N, Z, V and C, so 0x2715 means X, Z and C set. The
// cycles are 6 + 2n for byte and word and 8 + 2n for long, with n the count modulo 64: a long
// shift by 63 takes 134.
struct reg_case {
    const char *what;
    uint16_t opcode;
    // d1 is loaded only when the opcode's count field is 1.
    uint32_t d0, d1;
    uint16_t sr;
    uint32_t want_d0;
    uint16_t want_sr;
    int cycles;
};

TEST_F(shift_family, RegisterForms) {
    // ROX rotates through X, so its period is the operand size plus one: 9, 17 or 33 steps. ROXL.W
    // by 63 is therefore 63 mod 17 = 12 steps, and bit 15 lands on (15 + 12) mod 17 = 10, giving
    // 0x0400. ASL sets V if the sign changes at any step: 0xC0 goes to 0x80 and then to 0x00, so
    // only the second step sets it.
    const reg_case cases[] = {
        {"LSL.B #8 of 1", reg_op(ls, true, 0, false, 0), 0x01, 0, 0x2700, 0x00, 0x2715, 22},
        {"LSR.W #8 of 0x0180", reg_op(ls, false, 1, false, 0), 0x0180, 0, 0x2700, 0x0001, 0x2711, 22},
        {"ASL.B by 2 of 0xc0: V from the second step", reg_op(as, true, 0, true, 1), 0xC0, 2, 0x2700, 0x00, 0x2717, 10},
        {"ASL.B by 1 of 0x40", reg_op(as, true, 0, true, 1), 0x40, 1, 0x2700, 0x80, 0x270A, 8},
        {"ASL.W by 17 of 1", reg_op(as, true, 1, true, 1), 0x0001, 17, 0x2700, 0x0000, 0x2706, 40},
        {"ASR.W by 20 of 0x8000 shifts out sign copies", reg_op(as, false, 1, true, 1), 0x8000, 20, 0x2700, 0xFFFF,
         0x2719, 46},
        {"ASR.B by 1 of 1", reg_op(as, false, 0, true, 1), 0x01, 1, 0x2700, 0x00, 0x2715, 8},
        {"LSR.L by 63 of 0x80000000", reg_op(ls, false, 2, true, 1), 0x80000000, 63, 0x2700, 0, 0x2704, 134},
        {"count 64: nothing shifted, X kept", reg_op(ls, true, 1, true, 1), 0x8000, 64, 0x271F, 0x8000, 0x2718, 6},
        {"count 0x10000 counts as 0", reg_op(ls, true, 1, true, 1), 0x0001, 0x10000, 0x2703, 0x0001, 0x2700, 6},
        {"count 65 is one step", reg_op(ls, true, 0, true, 1), 0x81, 65, 0x2700, 0x02, 0x2711, 8},
        {"count 0xffff is 63 steps", reg_op(ls, false, 1, true, 1), 0x8000, 0xFFFF, 0x2700, 0x0000, 0x2704, 132},
        {"long count 0: Z from all 32 bits", reg_op(as, true, 2, true, 1), 0x00010000, 0, 0x2704, 0x00010000, 0x2700,
         8},
        {"long count 0: N from bit 31", reg_op(as, true, 2, true, 1), 0x80000000, 0, 0x2700, 0x80000000, 0x2708, 8},
        {"byte keeps bits 31-8", reg_op(ls, true, 0, false, 1), 0x123456FF, 0, 0x2700, 0x123456FE, 0x2719, 8},
        {"count register is Dy: old value", reg_op(ls, true, 1, true, 0), 0x0003, 0, 0x2700, 0x0018, 0x2700, 12},
        {"LSR.W never sets N", reg_op(ls, false, 1, false, 1), 0xFFFF, 0, 0x2700, 0x7FFF, 0x2711, 8},
        {"ROL.B #8 of 0x81", reg_op(ro, true, 0, false, 0), 0x81, 0, 0x2700, 0x81, 0x2709, 22},
        {"ROR.W by 16 of 0x8001", reg_op(ro, false, 1, true, 1), 0x8001, 16, 0x2700, 0x8001, 0x2709, 38},
        {"ROL.L #1 of 0x80000000, X kept", reg_op(ro, true, 2, false, 1), 0x80000000, 0, 0x2710, 1, 0x2711, 10},
        {"ROL.W by 63 of 1", reg_op(ro, true, 1, true, 1), 0x0001, 63, 0x2700, 0x8000, 0x2708, 132},
        {"ROR.L by 63 of 1", reg_op(ro, false, 2, true, 1), 0x00000001, 63, 0x2700, 0x00000002, 0x2700, 134},
        {"ROL.W count 0 clears C and V", reg_op(ro, true, 1, true, 1), 0x8001, 0, 0x271F, 0x8001, 0x2718, 6},
        {"ROXL.W count 0 copies X to C", reg_op(rox, true, 1, true, 1), 0x1234, 0, 0x2710, 0x1234, 0x2711, 6},
        {"ROXL.W count 0 with X clear clears C", reg_op(rox, true, 1, true, 1), 0x1234, 0, 0x2701, 0x1234, 0x2700, 6},
        {"ROXL.B by 9 gives the operand and X back", reg_op(rox, true, 0, true, 1), 0xA5, 9, 0x2710, 0xA5, 0x2719, 24},
        {"ROXR.L by 33 gives the operand and X back", reg_op(rox, false, 2, true, 1), 0x12345678, 33, 0x2700,
         0x12345678, 0x2700, 74},
        {"ROXL.L #1 of 0x80000000", reg_op(rox, true, 2, false, 1), 0x80000000, 0, 0x2700, 0, 0x2715, 10},
        {"ROXR.B #1 of 0 with X", reg_op(rox, false, 0, false, 1), 0x00, 0, 0x2710, 0x80, 0x2708, 8},
        {"ROXL.W by 63 of 0x8000", reg_op(rox, true, 1, true, 1), 0x8000, 63, 0x2700, 0x0400, 0x2700, 132},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.opcode, 0x4E71});
        cpu.regs[0] = c.d0;
        // With field 0 and a register count, D0 is both count and operand: 3 shifted left by its
        // own old value 3 is 0x18.
        if ((c.opcode >> 9 & 7) == 1) cpu.regs[1] = c.d1;
        start_at(0x400, c.sr);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.regs[0], c.want_d0);
        EXPECT_EQ(cpu.sr, c.want_sr);
        // The handler must leave the next instruction, the NOP at 0x402, already decoded as the
        // state to run.
        EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
        EXPECT_EQ(cpu.fetch_addr, cpu.pc + 2);
        EXPECT_EQ(cpu.pc, 0x404u);
    });
}

// There is no cycle field because the one-bit forms on (A0) share a single time, checked in the
// loop.
struct mem_case {
    const char *what;
    uint16_t opcode;
    uint16_t word;
    uint16_t sr;
    uint16_t want_word;
    uint16_t want_sr;
};

TEST_F(shift_family, MemoryForms) {
    // ASL of 0xC000 keeps the sign, so V stays clear while bit 15 goes to C and X. ROXL of 0 with
    // X set moves X into bit 0 and the outgoing 0 into X and C.
    const mem_case cases[] = {
        {"ASL of 0x8000", mem_op(as, true), 0x8000, 0x2700, 0x0000, 0x2717},
        {"ASL of 0x4000", mem_op(as, true), 0x4000, 0x2700, 0x8000, 0x270A},
        {"ASL of 0xc000", mem_op(as, true), 0xC000, 0x2700, 0x8000, 0x2719},
        {"ASL ignores the old V", mem_op(as, true), 0x0001, 0x2702, 0x0002, 0x2700},
        {"LSL of 0x4000", mem_op(ls, true), 0x4000, 0x2700, 0x8000, 0x2708},
        {"ASR of 0x8001", mem_op(as, false), 0x8001, 0x2700, 0xC000, 0x2719},
        {"LSR of 0xffff", mem_op(ls, false), 0xFFFF, 0x2700, 0x7FFF, 0x2711},
        {"shift of 0 clears X", mem_op(as, true), 0x0000, 0x271F, 0x0000, 0x2704},
        {"ROL of 0x8000 keeps X", mem_op(ro, true), 0x8000, 0x2700, 0x0001, 0x2701},
        {"ROR of 0 with X set", mem_op(ro, false), 0x0000, 0x2710, 0x0000, 0x2714},
        {"ROR of 1", mem_op(ro, false), 0x0001, 0x2700, 0x8000, 0x2709},
        {"ROXL of 0x8000", mem_op(rox, true), 0x8000, 0x2700, 0x0000, 0x2715},
        {"ROXL of 0 with X", mem_op(rox, true), 0x0000, 0x2710, 0x0001, 0x2700},
        {"ROXR of 0 with X", mem_op(rox, false), 0x0000, 0x2710, 0x8000, 0x2708},
        {"ROXL of 0xffff", mem_op(rox, true), 0xFFFF, 0x2700, 0xFFFE, 0x2719},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.opcode, 0x4E71});
        // Address registers follow the data registers, so index 8 is A0.
        cpu.regs[8] = 0x1000;
        bus.set_word(0x1000, c.word);
        start_at(0x400, c.sr);
        // Three bus accesses of 4 cycles: operand read, prefetch and operand write.
        EXPECT_EQ(run_state(), 12);
        EXPECT_EQ(bus.word(0x1000), c.want_word);
        EXPECT_EQ(cpu.sr, c.want_sr);
        // Plain (A0) has no address step, so the register must survive.
        EXPECT_EQ(cpu.regs[8], 0x1000u);
    });
}

// A slice that ends at the prefetch leaves Dy alone and the start flags in
// SR; the twin finishes the loop in one call and the overshoot stays owed.
TEST_F(shift_family, StopAtThePrefetch) {
    code(0x400, {reg_op(ls, false, 2, true, 1), 0x4E71});
    cpu.regs[0] = 0x80000000;
    cpu.regs[1] = 63;
    start_at(0x400, 0x2700);
    // The handler is called directly below, so the test fills in the instruction's address, its
    // opcode and the cycle budget by hand.
    cpu.inst_pc = cpu.pc - 2;
    cpu.opcode = cpu.decoded_word;
    // Four cycles pay for exactly one bus access, the prefetch, so the budget reaches 0 before the
    // shift loop.
    cpu.cycles_left = 4;
    call_full(cpu);
    EXPECT_EQ(cpu.step, 2);
    EXPECT_EQ(cpu.cycles_left, 0);
    EXPECT_EQ(cpu.regs[0], 0x80000000u);
    EXPECT_EQ(cpu.sr, 0x2704); // N and Z of the low word only until the end
    // Resumed with nothing left to spend, the handler still completes, since the loop has no stop
    // point of its own.
    call_resume(cpu);
    EXPECT_EQ(cpu.step, 0);
    // The whole shift costs 8 + 2 * 63 = 134 cycles; 4 were paid by the first slice, which leaves
    // 130 owed.
    EXPECT_EQ(cpu.cycles_left, -130);
    EXPECT_EQ(cpu.regs[0], 0u);
    // The same value as before the resume, but now Z comes from the full 32-bit result. The single
    // set bit left on step 32, so the last bit shifted out is 0 and C and X stay clear.
    EXPECT_EQ(cpu.sr, 0x2704);
    EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
}

} // namespace
} // namespace krv::test
