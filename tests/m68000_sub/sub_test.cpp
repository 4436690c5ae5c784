// Subtraction forms: where each samples the interrupt request, what an odd
// operand address leaves behind, and register results of the special cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../m68000/m68k_fixture.h"

namespace krv {
namespace {

constexpr uint32_t code_at = 0x1000;
constexpr uint32_t level2 = 0x02000004;

struct sub_fixture : test::m68k_fixture {
    // The access after which the bus raises level 2 (write flag, address).
    static inline int trigger_write = -1;
    static inline uint32_t trigger_addr = 0;

    void SetUp() override {
        m68k_fixture::SetUp();
        bus.logging = true;
        trigger_write = -1;
        bus.on_access = [](m68k_flat_bus &b) {
            const m68k_bus_event &e = b.log.back();
            if (int(e.write) == trigger_write && e.address == trigger_addr) b.cpu->irq_request = level2;
        };
        reset_address_regs();
    }
    void reset_address_regs() {
        for (int i = 8; i < 15; ++i) cpu.regs[i] = 0x3000 + 0x100 * uint32_t(i - 8);
        cpu.regs[16] = 0x8000;
    }
    void place(const std::vector<uint16_t> &words) {
        code(code_at, words);
        bus.set_word(code_at + 2 * uint32_t(words.size()), 0x4E71); // NOP after it
        start_at(code_at);
    }
};

struct sampling_case {
    const char *what;
    std::vector<uint16_t> words;
    bool taken_at_prefetch; // a request raised during the final prefetch is taken now
    bool writes_after;      // a data write follows the final prefetch
};

// A request raised by the final prefetch is taken at this boundary only
// where the sampling follows that access; one raised by a last write never.
TEST_F(sub_fixture, InterruptSamplingPoint) {
    const sampling_case cases[] = {
        {"SUB.W D1,D0", {0x9041}, false, false},
        {"SUB.L D1,D0", {0x9081}, true, false},
        {"SUBA.W D1,A0", {0x90C1}, true, false},
        {"SUBQ.L #1,A0", {0x5388}, true, false},
        {"SUB.W #imm,D0", {0x907C, 0x1234}, false, false},
        {"SUBA.W #imm,A0", {0x90FC, 0x1234}, true, false},
        {"SUBI.L #imm,D0", {0x0480, 0x1234, 0x5678}, true, false},
        {"SUB.B (A0),D0", {0x9010}, false, false},
        {"SUB.L (A0),D0", {0x9090}, true, false},
        {"SUBA.W (A0),A1", {0x92D0}, true, false},
        {"SUBX.W D1,D0", {0x9141}, false, false},
        {"SUBX.L D1,D0", {0x9181}, true, false},
        {"SUB.W D0,(A1)", {0x9151}, true, true},
        {"SUBQ.B #1,d16(A0)", {0x5328, 0x0010}, true, true},
        {"SUBI.W #imm,(A0)+", {0x0458, 0x0001}, true, true},
        {"SUBQ.L #1,(A0)", {0x5390}, true, true},
        {"SUBX.B -(A1),-(A0)", {0x9109}, true, true},
        {"SUBX.L -(A1),-(A0)", {0x9189}, true, true},
    };
    each_case(cases, [&](const sampling_case &c) {
        const uint32_t final_prefetch = code_at + 2 * uint32_t(c.words.size()) + 2;
        reset_address_regs();
        place(c.words);
        trigger_write = 0;
        trigger_addr = final_prefetch;
        run_state();
        EXPECT_EQ(cpu.state, c.taken_at_prefetch ? 4 : 765);
        EXPECT_EQ(cpu.pc, final_prefetch);
        if (!c.writes_after) return;
        // Raised by the last write: the request waits for the next boundary.
        const uint32_t last_write = bus.log.back().address;
        ASSERT_EQ(bus.log.back().write, 1);
        reset_address_regs();
        place(c.words);
        trigger_write = 1;
        trigger_addr = last_write;
        run_state();
        EXPECT_EQ(cpu.state, 765) << "raised by the last write";
        cpu.irq_request = 0;
    });
}

struct fault_case {
    const char *what;
    std::vector<uint16_t> words;
    uint32_t a0, a1;
    int32_t cycles;     // charged up to the address error
    uint32_t pc_offset; // pc - I at the fault
    uint32_t fault;     // bus_addr
    uint32_t a0_after, a1_after;
};

// An odd word operand: the access is made, 8 cycles charged for it, state 2;
// SR and the destination untouched; the registers as the form leaves them.
TEST_F(sub_fixture, AddressErrorRecord) {
    const fault_case cases[] = {
        {"SUB.W (A0),D0", {0x9050}, 0x3001, 0, 8, 2, 0x3001, 0x3001, 0},
        {"SUB.W (A0)+,D0", {0x9058}, 0x3001, 0, 8, 2, 0x3001, 0x3003, 0},
        {"SUB.W -(A0),D0", {0x9060}, 0x3003, 0, 10, 4, 0x3001, 0x3001, 0},
        {"SUB.L -(A0),D0", {0x90A0}, 0x3005, 0, 10, 2, 0x3001, 0x3001, 0},
        {"SUB.L (A0)+,D0", {0x9098}, 0x3001, 0, 8, 2, 0x3001, 0x3001, 0},
        {"SUBA.W -(A0),A1", {0x92E0}, 0x3003, 0x4000, 10, 4, 0x3001, 0x3001, 0x4000},
        {"SUBA.L d16(A0),A1", {0x93E8, 0x0001}, 0x3000, 0x4000, 12, 2, 0x3001, 0x3000, 0x4000},
        {"SUB.W D0,-(A0)", {0x9160}, 0x3003, 0, 10, 4, 0x3001, 0x3001, 0},
        {"SUB.L D0,(A0)+", {0x9198}, 0x3001, 0, 8, 2, 0x3001, 0x3001, 0},
        {"SUB.L D0,abs.L", {0x91B9, 0x0000, 0x3001}, 0, 0, 16, 6, 0x3001, 0, 0},
        {"SUBI.W #imm,-(A0)", {0x0460, 0x0001}, 0x2003, 0, 14, 6, 0x2001, 0x2001, 0},
        {"SUBI.L #imm,-(A0)", {0x04A0, 0x0000, 0x0001}, 0x2005, 0, 18, 6, 0x2001, 0x2001, 0},
        {"SUBI.L #imm,abs.W", {0x04B8, 0x0000, 0x0001, 0x3001}, 0, 0, 20, 8, 0x3001, 0, 0},
        {"SUBQ.W #1,-(A0)", {0x5360}, 0x0203, 0, 10, 4, 0x0201, 0x0201, 0},
        {"SUBQ.L #1,d8(A0,D1.W)", {0x53B0, 0x1001}, 0x3000, 0, 14, 2, 0x3001, 0x3000, 0},
        {"SUBX.W -(A1),-(A0)", {0x9149}, 0x3000, 0x4001, 10, 4, 0x3FFF, 0x3000, 0x3FFF},
        {"SUBX.W -(A1),-(A0) dst", {0x9149}, 0x3001, 0x4000, 14, 4, 0x2FFF, 0x2FFF, 0x3FFE},
        {"SUBX.L -(A1),-(A0)", {0x9189}, 0x3000, 0x4001, 10, 4, 0x3FFF, 0x3000, 0x4001},
        {"SUBX.L -(A1),-(A0) dst", {0x9189}, 0x3001, 0x4000, 18, 4, 0x2FFF, 0x3001, 0x3FFC},
    };
    each_case(cases, [&](const fault_case &c) {
        cpu.regs[8] = c.a0;
        cpu.regs[9] = c.a1;
        cpu.regs[0] = 0x11112222;
        cpu.regs[1] = 0;
        place(c.words);
        cpu.sr = 0x2715;
        const std::vector<uint16_t> before(bus.mem.words.begin(), bus.mem.words.begin() + 0x8000);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.state, 2);
        EXPECT_EQ(cpu.pc, code_at + c.pc_offset);
        EXPECT_EQ(cpu.bus_addr, c.fault);
        EXPECT_EQ(cpu.regs[8], c.a0_after);
        EXPECT_EQ(cpu.regs[9], c.a1_after);
        EXPECT_EQ(cpu.sr, 0x2715);
        EXPECT_EQ(cpu.regs[0], 0x11112222u);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), bus.mem.words.begin())) << "memory written";
    });
}

struct result_case {
    const char *what;
    std::vector<uint16_t> words;
    uint32_t d0, d1, a0;
    uint16_t sr;
    uint32_t d0_after, a0_after;
    uint16_t sr_after;
};

// Whole-register results, sizes that use only the low bits of a register, and
// the Z and X rules of SUBX.
TEST_F(sub_fixture, RegisterResults) {
    const result_case cases[] = {
        {"SUBQ.W #1,A0 changes all 32 bits", {0x5348}, 0, 0, 0x00010000, 0x2700, 0, 0x0000FFFF, 0x2700},
        {"SUBA.W D1,A0 takes only the low word", {0x90C1}, 0, 0x0001FFFF, 0x100, 0x271F, 0, 0x101, 0x271F},
        {"SUBQ.B #8 subtracts 8", {0x5100}, 0x08, 0, 0, 0x271F, 0, 0, 0x2704},
        {"SUB.W keeps the high word", {0x9041}, 0x12340005, 7, 0, 0x2700, 0x1234FFFE, 0, 0x2719},
        {"SUBX.W zero keeps Z set", {0x9141}, 0x5, 0x5, 0, 0x2704, 0x0, 0, 0x2704},
        {"SUBX.W zero keeps Z clear", {0x9141}, 0x5, 0x5, 0, 0x2700, 0x0, 0, 0x2700},
        {"SUBX.L D0,D0 with X", {0x9180}, 0x1234, 0, 0, 0x2710, 0xFFFFFFFF, 0, 0x2719},
        {"SUB.L high word zero with a borrow", {0x9081}, 0x00000000, 0xFFFF0001, 0, 0x2700, 0x0000FFFF, 0, 0x2711},
        {"SUBI.B uses the low byte only", {0x0400, 0x1234}, 0xAB34, 0, 0, 0x2700, 0xAB00, 0, 0x2704},
    };
    each_case(cases, [&](const result_case &c) {
        cpu.regs[0] = c.d0;
        cpu.regs[1] = c.d1;
        cpu.regs[8] = c.a0;
        place(c.words);
        cpu.sr = c.sr;
        run_state();
        EXPECT_EQ(cpu.regs[0], c.d0_after);
        EXPECT_EQ(cpu.regs[8], c.a0_after);
        EXPECT_EQ(cpu.sr, c.sr_after);
    });
}

} // namespace
} // namespace krv
