// The 68000 negate, clear, complement and BCD handlers: decimal and
// extended results with their sticky Z, the long register forms that write
// the high half after the prefetch, where each tail samples interrupts when
// a slice ends there, and TAS's read and write that no slice end divides.
#include <gtest/gtest.h>

#include <vector>

#include "m68k_fixture.h"

namespace krv::test {
namespace {

using negbcd_family = m68k_fixture;

struct value_case {
    const char *what;
    uint16_t opcode;
    uint32_t d0, d1;
    uint16_t sr;
    uint32_t want_d0;
    // The whole status register after the instruction. For ABCD 0x45 + 0x38 the binary sum 0x7D is
    // corrected to 0x83; bit 7 turns on in the correction, so N and V are both set and 0x2700
    // becomes 0x270A.
    uint16_t want_sr;
    int cycles;
};

// Z in the extended and decimal forms can be cleared but not set. 0x99 + 0x01 gives 0x00 and keeps
// a Z that was set, while 0x50 - 0x50 leaves a clear Z clear. NEGX.L of 0xFFFF0000 has a zero low
// half but a result of 0x00010000, so Z must go.
TEST_F(negbcd_family, ResultsAndFlags) {
    const value_case cases[] = {
        {"ABCD 0x45+0x38", 0xC101, 0x45, 0x38, 0x2700, 0x83, 0x270A, 6},
        {"ABCD 0x99+0x01 keeps Z", 0xC101, 0x99, 0x01, 0x2704, 0x00, 0x2715, 6},
        {"ABCD 0xff+0xff+X", 0xC101, 0xFF, 0xFF, 0x2710, 0x65, 0x2711, 6},
        {"ABCD D0,D0 reads both before the write", 0xC100, 0x12345645, 0, 0x2700, 0x12345690, 0x2708, 6},
        {"SBCD 0x20-0x50", 0x8101, 0x20, 0x50, 0x2700, 0x70, 0x2713, 6},
        {"SBCD 0xa0-0x01", 0x8101, 0xA0, 0x01, 0x2700, 0x99, 0x2708, 6},
        {"SBCD zero result leaves Z clear", 0x8101, 0x50, 0x50, 0x2700, 0x00, 0x2700, 6},
        {"NBCD 0x00 with X", 0x4800, 0x00, 0, 0x2714, 0x99, 0x2719, 6},
        {"NBCD 0x99 with X keeps Z", 0x4800, 0x99, 0, 0x2714, 0x00, 0x2715, 6},
        {"NBCD 0x80", 0x4800, 0xAB80, 0, 0x2700, 0xAB20, 0x2713, 6},
        {"NEGX.B 0xff with X keeps Z", 0x4000, 0xFF, 0, 0x2714, 0x00, 0x2715, 4},
        {"NEGX.L 0xffff0000 low zero, high not", 0x4080, 0xFFFF0000, 0, 0x2704, 0x00010000, 0x2711, 6},
        {"NEGX.L 0x00010000 with X", 0x4080, 0x00010000, 0, 0x2714, 0xFFFEFFFF, 0x2719, 6},
        {"NEG.L 0xffff0001", 0x4480, 0xFFFF0001, 0, 0x2700, 0x0000FFFF, 0x2711, 6},
        {"NEG.B 0x80", 0x4400, 0x80, 0, 0x2700, 0x80, 0x271B, 4},
        {"NOT.L 0xffff0000", 0x4680, 0xFFFF0000, 0, 0x271F, 0x0000FFFF, 0x2710, 6},
        {"CLR.B keeps bits 31-8", 0x4200, 0x12345678, 0, 0x201B, 0x12345600, 0x2014, 4},
        {"TAS 0x7f", 0x4AC0, 0x7F, 0, 0x271F, 0xFF, 0x2710, 4},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.opcode, 0x4E71});
        cpu.regs[0] = c.d0;
        cpu.regs[1] = c.d1;
        start_at(0x400, c.sr);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.regs[0], c.want_d0);
        EXPECT_EQ(cpu.sr, c.want_sr);
        EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
    });
}

// A slice that ends at resume point `at`; a request raised before the rest
// runs is taken at this instruction's end only when the tail samples later.
TEST_F(negbcd_family, SamplingPoints) {
    const struct {
        const char *what;
        uint16_t opcode;
        // The step at which the first call must stop, which is also where the resumed call picks
        // up.
        uint16_t at;
        bool taken;
    } cases[] = {
        {"NEG.B D3 samples before the prefetch", 0x4403, 2, false},
        {"NEG.L D3 samples after it", 0x4483, 2, true},
        {"CLR.L D3 samples after it", 0x4283, 2, true},
        {"NOT.W D3 samples before it", 0x4643, 2, false},
        {"NBCD D3 samples after it", 0x4803, 2, true},
        {"SBCD D5,D3 samples after it", 0x8705, 2, true},
        {"TAS D3 samples before it", 0x4AC3, 2, false},
        {"NEG.W (A0) samples before the write", 0x4450, 4, true},
        {"NEG.W (A0) after the write is too late", 0x4450, 6, false},
        {"ABCD -(A5),-(A3) samples after the prefetch", 0xC70D, 6, true},
        {"ABCD -(A5),-(A3) after the write is too late", 0xC70D, 8, false},
        {"TAS (A0) after the write samples later", 0x4AD0, 4, true},
        {"TAS (A0) after the prefetch is too late", 0x4AD0, 6, false},
    };
    each_case(cases, [&](const auto &c) {
        // The smallest budget that ends the slice at the chosen access.
        for (int budget = 1; budget <= 40; ++budget) {
            // Every trial budget executes the instruction from its start, so memory and registers
            // are reset each time.
            SetUp();
            code(0x400, {c.opcode, 0x4E71});
            cpu.regs[3] = 0x0001FFFF;
            cpu.regs[5] = 1;
            cpu.regs[8] = cpu.regs[11] = cpu.regs[13] = 0x3000;
            start_at(0x400, 0x2000);
            cpu.inst_pc = cpu.pc - 2;
            cpu.opcode = cpu.decoded_word;
            cpu.cycles_left = budget;
            call_full(cpu);
            // The search depends on a larger budget stopping at the same or a later step. Passing
            // the wanted step, or finishing with step 0, ends the loop and lets the assertion
            // below report it.
            if (cpu.step >= c.at || cpu.step == 0) break;
        }
        ASSERT_EQ(cpu.step, c.at);
        // Raised only after the stop, so an instruction that has already sampled cannot see it.
        // The low half, 4, is the state expected once the request is taken.
        cpu.irq_request = 0x03000004;
        cpu.cycles_left = 100;
        call_resume(cpu);
        EXPECT_EQ(cpu.step, 0);
        EXPECT_EQ(cpu.state, c.taken ? 4 : cpu.decode_table[0x4E71]);
    });
}

TEST_F(negbcd_family, TasReadAndWriteAreOneCycle) {
    code(0x400, {0x4AD0, 0x4E71});
    // The odd address puts the byte on the low lane, hence the mask 0x00FF checked below.
    cpu.regs[8] = 0x3001;
    bus.mem[0x3001] = 0x35;
    bus.logging = true;
    start_at(0x400, 0x2704);
    cpu.inst_pc = cpu.pc - 2;
    cpu.opcode = cpu.decoded_word;
    cpu.cycles_left = 1;
    call_full(cpu);
    EXPECT_EQ(cpu.step, 4);
    // The read and the write together cost 10 cycles, so a budget of 1 ends at 1 - 10 = -9 with
    // both accesses logged. The 4-cycle prefetch is left for the second call, which takes 10 down
    // to 6.
    EXPECT_EQ(cpu.cycles_left, -9);
    EXPECT_EQ(bus.mem[0x3001], 0xB5);
    // The flags come from the byte as read: 0x35 is neither zero nor negative, so the old Z is
    // cleared and N stays clear even though the byte written back, 0xB5, has bit 7 set.
    EXPECT_EQ(cpu.sr, 0x2700);
    ASSERT_EQ(bus.log.size(), 2u);
    EXPECT_EQ(bus.log[0].mask, 0x00FF);
    EXPECT_EQ(bus.log[1].write, 1);
    cpu.cycles_left = 10;
    call_resume(cpu);
    EXPECT_EQ(cpu.step, 0);
    EXPECT_EQ(cpu.cycles_left, 6);
    ASSERT_EQ(bus.log.size(), 3u);
    EXPECT_EQ(bus.log[2].address, 0x404u);
}

} // namespace
} // namespace krv::test
