// MULU, MULS, DIVU and DIVS: results, flags and times of chosen operands,
// the divide-by-zero frame and its faults, and every stop of every ending
// resumed in a second record.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../m68000/m68k_fixture.h"
#include "base/state_io.h"

namespace krv::test {
namespace {

using muldiv = m68k_fixture;

// The destination D3 sits in bits 9-11 and the source D1 in bits 0-5. Bit 8 is what separates the
// signed form from the unsigned one, as in 0xC7C1 against 0xC6C1.
constexpr uint16_t mulu_d1_d3 = 0xC6C1, muls_d1_d3 = 0xC7C1, divu_d1_d3 = 0x86C1, divs_d1_d3 = 0x87C1;

TEST_F(muldiv, RegisterFormResultsFlagsAndTimes) {
    const struct {
        uint16_t opcode;
        // A division leaves the quotient in the low word and the remainder in the high word: 100 /
        // 7 is 14 rest 2, so 0x0002000E. The remainder takes the sign of the dividend, so -100 / 7
        // gives 0xFFFEFFF2. On overflow D3 must come back unchanged.
        uint32_t d1, d3, want_d3;
        uint16_t ccr; // N Z V C
        // MULU takes 38 cycles plus 2 for each set bit of the source word, so 3 costs 42 and
        // 0xFFFF costs 70. MULS adds 2 for each change between neighbouring bits once a 0 is
        // appended below bit 0, so 0xFFFF has one change and costs 40, while 0x5555 has sixteen
        // and costs 70.
        int cycles;
    } cases[] = {
        {mulu_d1_d3, 0xABCD0003, 0x12341234, 0x0000369C, 0x0, 42},
        {muls_d1_d3, 0xABCD0003, 0x12341234, 0x0000369C, 0x0, 42},
        {mulu_d1_d3, 0xFFFF, 0xFFFF, 0xFFFE0001, 0x8, 70},
        {muls_d1_d3, 0xFFFF, 0xFFFF, 0x00000001, 0x0, 40},
        {mulu_d1_d3, 0x8000, 0x8000, 0x40000000, 0x0, 40},
        {muls_d1_d3, 0x8000, 0x7FFF, 0xC0008000, 0x8, 40},
        {mulu_d1_d3, 0x7FFF, 0x8000, 0x3FFF8000, 0x0, 68},
        {muls_d1_d3, 0x7FFF, 0x8000, 0xC0008000, 0x8, 42},
        {mulu_d1_d3, 0x5555, 3, 0x0000FFFF, 0x0, 54},
        {muls_d1_d3, 0x5555, 3, 0x0000FFFF, 0x0, 70},
        {muls_d1_d3, 0xAAAA, 1, 0xFFFFAAAA, 0x8, 68},
        {mulu_d1_d3, 0, 0x1234, 0, 0x4, 38},
        {mulu_d1_d3, 0xFFFF, 0, 0, 0x4, 70},
        {muls_d1_d3, 0xFFFF, 0, 0, 0x4, 40},
        {muls_d1_d3, 1, 0xFFFF, 0xFFFFFFFF, 0x8, 42},
        {0xC6C3, 0, 0x12348003, 0x40030009, 0x0, 44}, // MULU D3,D3
        {0xC7C3, 0, 0x12348003, 0x3FFD0009, 0x0, 44}, // MULS D3,D3
        {divu_d1_d3, 0xABCD0010, 0x00012345, 0x00051234, 0x0, 126},
        {divu_d1_d3, 5, 0, 0, 0x4, 136},
        {divu_d1_d3, 1, 0x0000FFFF, 0x0000FFFF, 0x8, 106},
        {divu_d1_d3, 0xFFFF, 0xFFFEFFFF, 0xFFFEFFFF, 0x8, 76},
        {divu_d1_d3, 0xFFFF, 0x0000FFFF, 0x00000001, 0x0, 136},
        {divu_d1_d3, 2, 0x00010000, 0x00008000, 0x8, 134},
        {divu_d1_d3, 0x1235, 0x12345678, 0x0C8AFFF6, 0x8, 108},
        {divu_d1_d3, 7, 100, 0x0002000E, 0x0, 130},
        {divu_d1_d3, 7, 100000, 0x000537CD, 0x0, 118},
        {divu_d1_d3, 0xFFFF, 0x7FFFFFFF, 0x7FFF8000, 0x8, 134},
        {divu_d1_d3, 0x1234, 0x12345678, 0x12345678, 0xA, 10}, // overflow
        {divu_d1_d3, 0xFFFF, 0xFFFF0000, 0xFFFF0000, 0xA, 10},
        {0x86C3, 0, 0x00050010, 0x00005001, 0x0, 132}, // DIVU D3,D3
        {divs_d1_d3, 7, 100, 0x0002000E, 0x0, 144},
        {divs_d1_d3, 7, 0xFFFFFF9C, 0xFFFEFFF2, 0x8, 150},
        {divs_d1_d3, 0xFFF9, 100, 0x0002FFF2, 0x8, 146},
        {divs_d1_d3, 0xFFF9, 0xFFFFFF9C, 0xFFFE000E, 0x0, 148},
        {divs_d1_d3, 0xABCD0007, 100, 0x0002000E, 0x0, 144},
        {divs_d1_d3, 7, 100000, 0x000537CD, 0x0, 132},
        {divs_d1_d3, 0xFFFF, 0x80000000, 0x80000000, 0xA, 18}, // early overflow
        {divs_d1_d3, 0xFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0xA, 16},
        {divs_d1_d3, 1, 0xFFFF0000, 0xFFFF0000, 0xA, 18},
        {divs_d1_d3, 1, 0x00008000, 0x00008000, 0xA, 148}, // late overflow
        {divs_d1_d3, 0xFFFF, 0x00008000, 0x00008000, 0x8, 150},
        {divs_d1_d3, 1, 0xFFFF8000, 0x00008000, 0x8, 154},
        {divs_d1_d3, 2, 0xFFFEFFFF, 0xFFFF8000, 0x8, 154},
        {divs_d1_d3, 2, 0xFFFEFFFE, 0xFFFEFFFE, 0xA, 154},
        {divs_d1_d3, 1, 0x0000FFFF, 0x0000FFFF, 0xA, 120},
        {divs_d1_d3, 2, 0xFFFFFFFF, 0xFFFF0000, 0x4, 156},
        {divs_d1_d3, 5, 0, 0, 0x4, 150},
        {divs_d1_d3, 0xFFFB, 0, 0, 0x4, 152},
        {divs_d1_d3, 0x8000, 0x40000000, 0x00008000, 0x8, 150},
        {divs_d1_d3, 0x8000, 0xC0000000, 0xC0000000, 0xA, 152},
        {divs_d1_d3, 0x8000, 0x3FFF8000, 0x00008001, 0x8, 124},
        {divs_d1_d3, 0x8000, 0x7FFFFFFF, 0x7FFFFFFF, 0xA, 122}, // no early overflow; 0xFFFF does not fit
        {0x87C3, 0, 0x00010007, 0x00022493, 0x0, 140},          // DIVS D3,D3
    };
    each_case(cases, [&](const auto &c) {
        // Each row runs with X clear and with X set, because these instructions must leave X alone
        // while they rewrite the other four flags.
        for (uint16_t x : {uint16_t(0), uint16_t(0x10)}) {
            code(0x400, {c.opcode, 0x4E71});
            // Only the low word of D1 is the operand. Rows with 0xABCD in the high half fail if
            // the handler reads all 32 bits. The D3,D3 rows ignore D1.
            cpu.regs[1] = c.d1;
            cpu.regs[3] = c.d3;
            start_at(0x400, uint16_t(0x2700 | x | 0x3)); // V and C set before
            EXPECT_EQ(run_state(), c.cycles) << std::hex << c.opcode << " " << c.d1 << " " << c.d3;
            EXPECT_EQ(cpu.regs[3], c.want_d3) << std::hex << c.opcode << " " << c.d1 << " " << c.d3;
            EXPECT_EQ(cpu.sr, uint16_t(0x2700 | x | c.ccr)) << std::hex << c.opcode << " " << c.d1 << " " << c.d3;
            // The program counter ends one word past the next opcode: the NOP at 0x402 is already
            // decoded, which the state check below confirms.
            EXPECT_EQ(cpu.pc, 0x404u);
            EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
        }
    });
}

// DIVU D1,D3 / DIVS #0,D3 with a zero divisor, from user mode with T set.
TEST_F(muldiv, DivideByZeroFrame) {
    const struct {
        std::vector<uint16_t> code;
        uint32_t d3;
        // In these rows DIVU sets N when bit 31 of the dividend is set and Z when its high word is
        // zero, while DIVS sets Z even for 0x80000000. V and C are set on entry and must be clear
        // in the pushed word.
        uint16_t pushed_ccr;
        // The frame holds the address after the whole instruction, so the immediate forms push
        // 0x404 instead of 0x402 and take 4 cycles more.
        uint32_t pushed_pc;
        int cycles;
    } cases[] = {
        {{divu_d1_d3}, 0x80000000, 0x8, 0x402, 38},     {{divu_d1_d3}, 0x00001234, 0x4, 0x402, 38},
        {{divs_d1_d3}, 0x80000000, 0x4, 0x402, 38},     {{0x87FC, 0x0000}, 0x12345678, 0x4, 0x404, 42},
        {{0x86FC, 0x0000}, 0x12345678, 0x0, 0x404, 42},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, c.code);
        // Divide by zero is vector 5, and vectors are four bytes each, hence address 20.
        bus.set_long(20, 0x900);
        code(0x900, {0x4E71, 0x4E71});
        // The register is not zero, but its low word is, and that alone is the divisor.
        cpu.regs[1] = 0xFFFF0000;
        cpu.regs[3] = c.d3;
        cpu.regs[15] = 0x3000;
        cpu.regs[16] = 0x1000;
        // T, X, V and C are set and S is clear, so the exception has to switch from regs[15] to
        // regs[16] before it pushes anything.
        start_at(0x400, 0x8013);
        cpu.pending_state = 5; // T was set at the boundary before
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.regs[3], c.d3);
        // The frame is six bytes, the status word at 0xFFA and the program counter at 0xFFC, so
        // the supervisor stack pointer drops from 0x1000 to 0xFFA.
        EXPECT_EQ(cpu.regs[16], 0xFFAu);
        EXPECT_EQ(cpu.regs[15], 0x3000u);
        EXPECT_EQ(bus.word(0xFFA), uint16_t(0x8010 | c.pushed_ccr));
        EXPECT_EQ((uint32_t(bus.word(0xFFC)) << 16) | bus.word(0xFFE), c.pushed_pc);
        // The live register differs from the pushed copy in two bits: S is now set and T is
        // cleared.
        EXPECT_EQ(cpu.sr, uint16_t(0x2010 | c.pushed_ccr));
        EXPECT_EQ(cpu.pc, 0x902u);
        // The pending trace is chosen over the NOP at 0x900, although the handler's first words
        // have already been fetched.
        EXPECT_EQ(cpu.state, 5);
    });
}

TEST_F(muldiv, DivideByZeroFaults) {
    // Odd supervisor stack: the first push faults, the stack pointer stays.
    code(0x400, {divu_d1_d3});
    cpu.regs[1] = 0;
    cpu.regs[16] = 0x1001;
    start_at(0x400, 0x2700);
    EXPECT_EQ(run_state(), 16);
    EXPECT_EQ(cpu.state, 2);
    EXPECT_EQ(cpu.regs[16], 0x1001u);
    // Odd handler address: the frame is complete when the first prefetch faults.
    bus.set_long(20, 0x901);
    cpu.regs[16] = 0x1000;
    // The second half relies on the code word and the zero divisor left by the first; only the
    // stack pointer and the vector change.
    start_at(0x400, 0x2700);
    EXPECT_EQ(run_state(), 36);
    EXPECT_EQ(cpu.state, 2);
    EXPECT_EQ(cpu.regs[16], 0xFFAu);
    // The program counter still holds the address of the vector, not the odd handler address read
    // from it.
    EXPECT_EQ(cpu.pc, 20u);
}

TEST_F(muldiv, OddOperandAddress) {
    const struct {
        uint16_t opcode;
        // The step of A2 survives the fault: 0x3001 becomes 0x3003 after (A2)+ and 0x2FFF after
        // -(A2). D3 and the flags must stay as they were, since no operand was read.
        uint32_t a2_after;
        int cycles;
    } cases[] = {
        {0x86D2, 0x3001, 8},  // DIVU (A2),D3
        {0x87DA, 0x3003, 8},  // DIVS (A2)+,D3
        {0xC6E2, 0x2FFF, 10}, // MULU -(A2),D3
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.opcode});
        cpu.regs[10] = 0x3001;
        cpu.regs[3] = 0x12345678;
        start_at(0x400, 0x2700);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.state, 2);
        EXPECT_EQ(cpu.regs[10], c.a2_after);
        EXPECT_EQ(cpu.regs[3], 0x12345678u);
        EXPECT_EQ(cpu.sr, 0x2700);
    });
}

// A budget of 1 still runs the whole division or multiply set-up in one call.
TEST_F(muldiv, SpentBudgetOvershoots) {
    const struct {
        uint16_t opcode;
        uint32_t d1, d3;
        uint16_t step;
        // The budget of 1 minus what the first call charged. The divisions charge their full time,
        // 1 - 144 = -143 for DIVS, whereas MULU charges only the 4 cycles of its prefetch and
        // leaves the other 38 of its 42 for the resumed part.
        int32_t left;
    } cases[] = {
        {divs_d1_d3, 7, 100, 4, -143},
        {divu_d1_d3, 0x10, 0x00012345, 4, -125},
        {mulu_d1_d3, 3, 0x12341234, 2, -3},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.opcode});
        cpu.regs[1] = c.d1;
        cpu.regs[3] = c.d3;
        start_at(0x400, 0x2700);
        // The handler is entered directly through call_full, so the test fills in the instruction
        // address and opcode itself.
        cpu.inst_pc = 0x400;
        cpu.opcode = c.opcode;
        cpu.cycles_left = 1;
        call_full(cpu);
        EXPECT_EQ(cpu.step, c.step);
        EXPECT_EQ(cpu.cycles_left, c.left);
    });
    // The multiply stops before the product: low word of Dn cleared, Z set.
    EXPECT_EQ(cpu.regs[3], 0x12340000u);
    // Both checks read what the last row left in the record, so the MULU row must stay last in the
    // table.
    EXPECT_EQ(cpu.sr, 0x2704);
}

// ---- every stop of every ending, resumed in a second record ----

struct mode_case {
    uint16_t mode_reg;         // bits 0-5 of the opcode
    std::vector<uint16_t> ext; // extension words (the immediate is added)
    uint32_t ea;               // operand address (0: register or immediate)
    bool immediate;
};

// The operand addresses follow from the registers run_split loads, A2 = 0x3000 and D4 = 0x20:
// 4(A2,D4.W) is 0x3000 + 0x20 + 4 = 0x3024. The PC forms count from the extension word at 0x402,
// so 0x402 + 0x0C00 = 0x1002. A change to either side needs the other.
const mode_case modes[] = {
    {0x01, {}, 0, false},            // D1
    {0x12, {}, 0x3000, false},       // (A2)
    {0x1A, {}, 0x3000, false},       // (A2)+
    {0x22, {}, 0x2FFE, false},       // -(A2)
    {0x2A, {0x0010}, 0x3010, false}, // 16(A2)
    {0x32, {0x4004}, 0x3024, false}, // 4(A2,D4.W)
    {0x32, {0x4804}, 0x3024, false}, // 4(A2,D4.L)
    {0x38, {0x3040}, 0x3040, false}, // abs.W
    {0x39, {0x0000, 0x3050}, 0x3050, false},
    {0x3A, {0x0C00}, 0x1002, false}, // d16(PC)
    {0x3B, {0x4004}, 0x426, false},  // 4(PC,D4.W)
    {0x3B, {0x4804}, 0x426, false},  // 4(PC,D4.L)
    {0x3C, {}, 0, true},             // #imm
};

struct rig {
    m68k_flat_bus bus;
    m68000_device a, b;
    rig() {
        bus.attach(a);
        // Both records share one bus, so the second continues on the memory and the log that the
        // first left behind.
        b.default_bus = a.default_bus;
        b.init();
    }
};

std::vector<uint8_t> image(m68000_device &c) {
    // Clearing the counter lets runs with different budgets compare equal. It also destroys the
    // count, so callers must read cycles_left before they take an image.
    c.cycles_left = 0;
    state_writer w;
    c.save_state(w);
    return w.data;
}

struct outcome {
    std::vector<uint8_t> record;
    std::vector<m68k_bus_event> log;
    int32_t cycles = 0;
    // Where the first call stopped; 0 means that the instruction finished there and nothing was
    // resumed.
    uint16_t step = 0;
};

// The status register recorded with each access is compared too, so a resumed run must have the
// right flags at every bus cycle and not just at the end.
bool same_log(const std::vector<m68k_bus_event> &x, const std::vector<m68k_bus_event> &y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].write != y[i].write || x[i].address != y[i].address || x[i].data != y[i].data ||
            x[i].kind != y[i].kind || x[i].sr != y[i].sr)
            return false;
    return true;
}

// Runs the instruction with `budget` in the full handler and, when it stops,
// the rest in a fresh record loaded from the saved state.
outcome run_split(rig &r, uint16_t opcode, const mode_case &m, uint16_t value, uint32_t d3, int32_t budget) {
    const int32_t big = 100000;
    std::vector<uint16_t> words = {opcode};
    words.insert(words.end(), m.ext.begin(), m.ext.end());
    if (m.immediate) words.push_back(value);
    words.push_back(0x4E71);
    // The rig is reused for every run, so the words a previous divide-by-zero frame wrote below
    // 0x1000 are wiped first.
    for (uint32_t at = 0xFF0; at < 0x1000; at += 2) r.bus.set_word(at, 0);
    for (size_t i = 0; i < words.size(); ++i) r.bus.set_word(0x400 + 2 * uint32_t(i), words[i]);
    if (m.ea) r.bus.set_word(m.ea, value);
    r.bus.set_long(20, 0x900);
    r.bus.set_word(0x900, 0x4E71);
    r.bus.set_word(0x902, 0x4E71);
    m68000_device &a = r.a;
    a.init();
    a.regs[1] = value;
    a.regs[3] = d3;
    a.regs[4] = 0x20;
    a.regs[10] = 0x3000;
    a.regs[16] = 0x1000;
    a.sr = 0x2710;
    a.select_stack();
    a.pc = 0x402;
    a.fetch_addr = 0x404;
    a.opcode_word = a.decoded_word = opcode;
    // Read from the bus only after the words are in place, since it must be the word that follows
    // the opcode.
    a.prefetch_word = a.data_in = a.bus_word = r.bus.word(0x402);
    a.decode_constant();
    a.state = a.decode_table[opcode];
    a.inst_pc = 0x400;
    a.opcode = opcode;
    r.bus.cpu = &a;
    r.bus.log.clear();
    r.bus.logging = true;
    a.cycles_left = budget;
    call_full(a);
    outcome out;
    out.step = a.step;
    out.cycles = budget - a.cycles_left;
    if (a.step == 0) {
        out.record = image(a);
    } else {
        const std::vector<uint8_t> mid = image(a);
        state_reader in(mid.data(), mid.size());
        // The second record still holds the previous cut's final state, so it is reset before the
        // load.
        r.b.init();
        r.b.load_state(in);
        EXPECT_FALSE(in.error);
        r.bus.cpu = &r.b;
        r.b.cycles_left = big;
        call_resume(r.b);
        // The log is not cleared between the two calls and the cycles are summed, so both can be
        // held against the uninterrupted run.
        out.cycles += big - r.b.cycles_left;
        out.record = image(r.b);
    }
    out.log = r.bus.log;
    r.bus.logging = false;
    return out;
}

TEST(muldiv_resume, EveryStopOfEveryEnding) {
    const struct {
        uint16_t base; // opcode with D3 as the destination
        // The operand, which with d3 selects the path: 0x00070000 / 7 is 0x10000, too wide for 16
        // bits, and 0x8000 / 1 is 32768, one more than a signed word can hold.
        uint16_t value;
        uint32_t d3;
        const char *what;
    } endings[] = {
        {0xC6C0, 0x5555, 3, "MULU"},
        {0xC7C0, 0x5555, 0xFFFF, "MULS"},
        {0x86C0, 7, 100, "DIVU completed"},
        {0x86C0, 7, 0x00070000, "DIVU overflow"},
        {0x86C0, 0, 100, "DIVU by zero"},
        {0x87C0, 7, 0xFFFFFF9C, "DIVS completed"},
        {0x87C0, 7, 0x00070000, "DIVS early overflow"},
        {0x87C0, 1, 0x00008000, "DIVS late overflow"},
        {0x87C0, 0, 100, "DIVS by zero"},
    };
    rig r;
    for (const auto &e : endings) {
        for (const mode_case &m : modes) {
            const uint16_t opcode = uint16_t(e.base | m.mode_reg);
            SCOPED_TRACE(::testing::Message()
                         << e.what << " opcode " << std::hex << opcode << " ext " << (m.ext.empty() ? 0 : m.ext[0]));
            const outcome whole = run_split(r, opcode, m, e.value, e.d3, 100000);
            ASSERT_EQ(whole.step, 0);
            std::vector<int> steps;
            for (int32_t budget = 1; budget < whole.cycles; ++budget) {
                const outcome cut = run_split(r, opcode, m, e.value, e.d3, budget);
                // A budget that outlasts the last bus cycle finishes in the first call, so there
                // is no resumed half to compare.
                if (cut.step == 0) continue;
                // Neighbouring budgets often stop at the same place; each stop is counted once.
                if (steps.empty() || steps.back() != cut.step) steps.push_back(cut.step);
                EXPECT_EQ(cut.cycles, whole.cycles) << "stop at step " << cut.step;
                EXPECT_TRUE(same_log(cut.log, whole.log)) << "stop at step " << cut.step;
                EXPECT_TRUE(cut.record == whole.record) << "stop at step " << cut.step;
            }
            // One stop per bus cycle of the path.
            EXPECT_EQ(steps.size(), whole.log.size());
            if ((m.mode_reg == 0x32 || m.mode_reg == 0x3B) && (m.ext[0] & 0x800)) {
                ASSERT_FALSE(steps.empty());
                // Long-index forms stop first at a step of their own. Bit 14 tells multiplies
                // (0xC...) from divides (0x8...), which number that step differently.
                EXPECT_EQ(steps.front(), (e.base & 0x4000) ? 8 : 24);
            }
        }
    }
}

} // namespace
} // namespace krv::test
