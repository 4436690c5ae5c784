// The 68000 AND, OR and EOR handlers: results and condition codes by size,
// the long halves and their Z, word order and byte lanes on the bus, the
// cost and record of an odd operand address, and where each tail samples
// interrupts when a slice ends after an access.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "m68k_fixture.h"

namespace krv::test {
namespace {

using logic_family = m68k_fixture;

// These register and immediate forms read no data memory. Some cases set condition codes
// beforehand so that what survives is visible: from 0x271F, AND.B ends at 0x2718, so X is kept, N
// follows bit 7 of the result, and Z, V and C are cleared.
TEST_F(logic_family, ResultsAndFlags) {
    // clang-format off
    const struct {
        const char *what;
        std::vector<uint16_t> code;
        uint32_t d0, d1;
        uint16_t sr;
        uint32_t want_d0, want_d1;
        // After a long operation the two values can differ: sr describes the whole result,
        // alu_flags the high half alone. OR.L giving 0x00008000 ends with sr 0x2700, Z clear, but
        // alu_flags 0x04, because the high word is zero.
        uint16_t want_sr, want_flags;
        int cycles;
    } cases[] = {
        {"AND.B keeps bits 31-8", {0xC001}, 0xABCDEFF0, 0x0000008F, 0x271F, 0xABCDEF80, 0x8F, 0x2718, 0x18, 4},
        {"OR.W keeps bits 31-16, zero", {0x8041}, 0x12340000, 0xFFFF0000, 0x2703, 0x12340000, 0xFFFF0000, 0x2704, 0x04, 4},
        {"EOR.B D0,D1 writes D1", {0xB101}, 0x000000FF, 0x12345601, 0x2700, 0xFF, 0x123456FE, 0x2708, 0x08, 4},
        {"AND.L low zero, high not: Z clear", {0xC081}, 0x8000FFFF, 0xF0000000, 0x2700, 0x80000000, 0xF0000000, 0x2708, 0x08, 8},
        {"OR.L high zero, low bit 15: N clear", {0x8081}, 0x00008000, 0, 0x2700, 0x00008000, 0, 0x2700, 0x04, 8},
        {"EOR.L D0,D0 clears and sets Z", {0xB180}, 0x89ABCDEF, 0, 0x2713, 0, 0, 0x2714, 0x14, 8},
        {"AND.B #imm ignores the high byte", {0xC03C, 0xFF0F}, 0x000000F3, 0, 0x2700, 0x03, 0, 0x2700, 0x00, 8},
        {"OR.W #imm", {0x807C, 0x8000}, 0x00000001, 0, 0x2700, 0x8001, 0, 0x2708, 0x08, 8},
        {"AND.L #imm all zero", {0xC0BC, 0x0F0F, 0x0000}, 0xF0F0FFFF, 0, 0x2702, 0, 0, 0x2704, 0x04, 16},
        {"OR.L #imm sets N from bit 31", {0x80BC, 0x8000, 0x0000}, 1, 0, 0x2710, 0x80000001, 0, 0x2718, 0x18, 16},
    };
    // clang-format on
    each_case(cases, [&](const auto &c) {
        std::vector<uint16_t> words = c.code;
        // The trailing NOP gives the closing prefetch a known opcode. It counts in words.size(),
        // so a one-word case expects pc at 0x400 + 2 * 2 = 0x404, with the NOP at 0x402.
        words.push_back(0x4E71);
        code(0x400, words);
        cpu.regs[0] = c.d0;
        cpu.regs[1] = c.d1;
        start_at(0x400, c.sr);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.regs[0], c.want_d0);
        EXPECT_EQ(cpu.regs[1], c.want_d1);
        EXPECT_EQ(cpu.sr, c.want_sr);
        EXPECT_EQ(cpu.alu_flags, c.want_flags);
        EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
        EXPECT_EQ(cpu.pc, 0x400u + 2 * words.size()); // the word after the next opcode
        EXPECT_EQ(cpu.fetch_addr, cpu.pc + 2);
    });
}

struct bus_step {
    uint8_t write;
    uint32_t address;
    // The logged address is that of the even word, and the mask tells which byte takes part: a
    // byte access to 0x3005 appears as 0x3004 with mask 0x00FF.
    uint16_t mask;
    // A read logs the full word even when one lane is masked out; a byte write carries its byte on
    // both lanes, as in 0xCFCF.
    uint16_t data;
};

// ASSERT_EQ leaves only this helper, not the calling test, and keeps the loop from indexing past
// the end of a short log.
void expect_bus(const m68k_flat_bus &bus, const std::vector<bus_step> &want, const char *what) {
    ASSERT_EQ(bus.log.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(bus.log[i].write, want[i].write) << what << " access " << i;
        EXPECT_EQ(bus.log[i].address, want[i].address) << what << " access " << i;
        EXPECT_EQ(bus.log[i].mask, want[i].mask) << what << " access " << i;
        EXPECT_EQ(bus.log[i].data, want[i].data) << what << " access " << i;
    }
}

// Long reads go high word first, but the write-back goes low word first and follows the fetch of
// the next word. With D3 = 0x12340030 and memory 0xFF000FF0, AND.L gives 0x12000030, written as
// 0x0030 at 0x3006 and then 0x1200 at 0x3004.
TEST_F(logic_family, BusOrderAndLanes) {
    // clang-format off
    const struct {
        const char *what;
        uint16_t opcode;
        uint32_t a1;
        int cycles;
        uint32_t want_a1;
        std::vector<bus_step> log;
    } cases[] = {
        {"AND.L D3,(A1)+", 0xC799, 0x3004, 20, 0x3008,
         {{0, 0x3004, 0xFFFF, 0xFF00}, {0, 0x3006, 0xFFFF, 0x0FF0}, {0, 0x404, 0xFFFF, 0x4E71},
          {1, 0x3006, 0xFFFF, 0x0030}, {1, 0x3004, 0xFFFF, 0x1200}}},
        {"OR.L -(A1),D3", 0x86A1, 0x3008, 16, 0x3004,
         {{0, 0x3004, 0xFFFF, 0xFF00}, {0, 0x3006, 0xFFFF, 0x0FF0}, {0, 0x404, 0xFFFF, 0x4E71}}},
        {"EOR.L D3,-(A1)", 0xB7A1, 0x3008, 22, 0x3004,
         {{0, 0x3004, 0xFFFF, 0xFF00}, {0, 0x3006, 0xFFFF, 0x0FF0}, {0, 0x404, 0xFFFF, 0x4E71},
          {1, 0x3006, 0xFFFF, 0x0FC0}, {1, 0x3004, 0xFFFF, 0xED34}}},
        {"EOR.B D3,(A1) even", 0xB711, 0x3004, 12, 0x3004,
         {{0, 0x3004, 0xFF00, 0xFF00}, {0, 0x404, 0xFFFF, 0x4E71}, {1, 0x3004, 0xFF00, 0xCFCF}}},
        {"EOR.B D3,(A1) odd", 0xB711, 0x3005, 12, 0x3005,
         {{0, 0x3004, 0x00FF, 0xFF00}, {0, 0x404, 0xFFFF, 0x4E71}, {1, 0x3004, 0x00FF, 0x3030}}},
        {"AND.B (A7)+ steps A7 by 2", 0xC61F, 0x3004, 8, 0x3004, {{0, 0x3004, 0xFF00, 0xFF00}, {0, 0x404, 0xFFFF, 0x4E71}}},
    };
    // clang-format on
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.opcode, 0x4E71, 0x4E71});
        cpu.regs[9] = c.a1;
        // regs[16] is the A7 that the (A7)+ case uses. A byte access still steps it by 2, which
        // keeps the stack pointer even.
        cpu.regs[16] = 0x3004;
        cpu.regs[3] = 0x12340030;
        bus.set_long(0x3004, 0xFF000FF0);
        start_at(0x400);
        // Logging starts after start_at, so the words at 0x400 and 0x402 are absent from the
        // expected lists and the only instruction fetch in them is 0x404.
        bus.logging = true;
        bus.log.clear();
        EXPECT_EQ(run_state(), c.cycles);
        expect_bus(bus, c.log, c.what);
        EXPECT_EQ(cpu.regs[9], c.want_a1);
        if (c.opcode == 0xC61F) {
            EXPECT_EQ(cpu.regs[16], 0x3006u);
        }
        if (c.opcode == 0x86A1) {
            EXPECT_EQ(cpu.regs[3], 0xFF340FF0u);
        }
    });
}

bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

TEST_F(logic_family, OddOperandAddress) {
    // Cycles to the address-error state and the pc then left, per mode.
    const struct {
        const char *mode;
        // The offsets differ only for _predec: after the same 10 cycles a word form leaves pc at
        // 0x404 and a long form at 0x402.
        int cycles, pc_offset, long_pc_offset;
    } modes[] = {
        {"_ind", 8, 2, 2},   {"_postinc", 8, 2, 2}, {"_predec", 10, 4, 2}, {"_disp", 12, 2, 2},    {"_index", 14, 2, 2},
        {"_absw", 12, 4, 4}, {"_absl", 16, 6, 6},   {"_pcdisp", 12, 2, 2}, {"_pcindex", 14, 2, 2},
    };
    int checked = 0;
    for (int s = 10; s < m68000_state_count; ++s) {
        const m68000_state_info &info = m68000_states[s];
        if (!info.stem || std::strcmp(info.family, "logic") != 0) continue;
        const std::string stem = info.stem;
        // Byte forms are left out because a byte access to an odd address is legal on the 68000.
        if (has(stem, "_b_")) continue;
        for (const auto &m : modes) {
            // "_ind" is also the start of "_index", so an indexed stem must be kept from matching
            // the plain indirect row.
            if (!has(stem, m.mode) || (has(stem, "_index") && std::string(m.mode) == "_ind")) continue;
            if (has(stem, "_pc") && (std::string(m.mode) == "_disp" || std::string(m.mode) == "_index")) continue;
            // Google Test runs SetUp once per test, so it is called again here to take each form
            // through the fixture's set-up.
            SetUp();
            uint16_t op = info.value;
            // Register fields that the state leaves open are filled in: 0xC050 becomes 0xC052 and
            // then 0xC252, AND.W (A2),D1. In the absolute and PC-relative modes the low three bits
            // belong to the mode and must stay as they are.
            if (!(info.mask & 0x0007)) op |= 2;
            if (!(info.mask & 0x0E00)) op |= 1 << 9;
            std::vector<uint16_t> words = {op};
            // The PC base is even, so the displacement has to make the address odd: 0x402 + 1 =
            // 0x403. A2 is odd already, so its modes use a zero displacement.
            if (has(stem, "_pcdisp") || has(stem, "_pcindex"))
                words.push_back(0x0001);
            else if (has(stem, "_disp") || has(stem, "_index"))
                words.push_back(0x0000);
            else if (has(stem, "_absw"))
                words.push_back(0x3001);
            else if (has(stem, "_absl"))
                words.insert(words.end(), {0x0000, 0x3001});
            words.push_back(0x4E71);
            code(0x400, words);
            cpu.regs[10] = 0x3001;
            cpu.regs[1] = 0x12345678;
            start_at(0x400, 0x2705);
            bus.logging = true;
            bus.log.clear();
            const bool is_long = has(stem, "_l_");
            EXPECT_EQ(run_state(), m.cycles) << stem;
            EXPECT_EQ(cpu.state, 2) << stem;
            EXPECT_EQ(cpu.pc, 0x400u + (is_long ? m.long_pc_offset : m.pc_offset)) << stem;
            EXPECT_EQ(cpu.sr, 0x2705) << stem;
            EXPECT_EQ(cpu.regs[1], 0x12345678u) << stem;
            EXPECT_EQ(cpu.bus_addr & 1, 1u) << stem;
            // A PC-relative operand is read from program space on the 68000, the other modes from
            // data space, hence the two kinds.
            EXPECT_EQ(cpu.access_kind, has(stem, "_pc") ? 0x12 : 0x11) << stem;
            // The operand read faults before any write-back, so even the forms with a memory
            // destination must leave no write in the log.
            for (const auto &e : bus.log) EXPECT_EQ(e.write, 0) << stem;
            // A2 shows how far the address update had got: a word postincrement is done (0x3003),
            // a long one is not (0x3001), and a predecrement has reached 0x2FFF or 0x2FFD.
            uint32_t a2 = 0x3001;
            if (has(stem, "_postinc") && !is_long) a2 += 2;
            if (has(stem, "_predec")) a2 -= is_long ? 4 : 2;
            EXPECT_EQ(cpu.regs[10], a2) << stem;
            ++checked;
        }
    }
    // For words and longs alike, AND and OR into a register have nine modes, and AND, OR and EOR
    // into memory have seven without the PC ones: 2 * (18 + 21) = 78. The count fails if a changed
    // stem silently drops out of the loop.
    EXPECT_EQ(checked, 2 * (2 * 9 + 3 * 7));
}

TEST_F(logic_family, SamplingPoints) {
    // Stopped after access `stop`, a request raised then decides this
    // instruction's next state only where the form samples later.
    const struct {
        const char *what;
        std::vector<uint16_t> code;
        int budget;
        uint16_t step;
        bool taken;
    } cases[] = {
        {"AND.W D1,D2 at 2", {0xC441}, 4, 2, false},      {"AND.L D1,D2 at 2", {0xC481}, 4, 2, true},
        {"OR.W (A1),D2 at 2", {0x8451}, 4, 2, true},      {"OR.W (A1),D2 at 4", {0x8451}, 8, 4, false},
        {"OR.L (A1),D2 at 6", {0x8491}, 12, 6, true},     {"EOR.W D2,(A1) at 4", {0xB551}, 8, 4, true},
        {"EOR.W D2,(A1) at 6", {0xB551}, 12, 6, false},   {"AND.L D2,(A1) at 8", {0xC591}, 16, 8, true},
        {"AND.L D2,(A1) at 10", {0xC591}, 20, 10, false},
    };
    each_case(cases, [&](const auto &c) {
        std::vector<uint16_t> words = c.code;
        words.push_back(0x4E71);
        code(0x400, words);
        cpu.regs[9] = 0x3000;
        start_at(0x400, 0x2000);
        // The handler is called directly here, so the instruction's address and opcode are latched
        // by hand; pc is already one word past the opcode.
        cpu.inst_pc = cpu.pc - 2;
        cpu.opcode = cpu.decoded_word;
        cpu.cycles_left = c.budget;
        call_full(cpu);
        ASSERT_EQ(cpu.step, c.step);
        // The low half holds 4, the state expected when the request is taken. AND.L D1,D2 still
        // has internal cycles to run after its fetch and so sees the request; AND.W D1,D2 has none
        // left and does not.
        cpu.irq_request = 0x03000004;
        cpu.cycles_left = 100;
        call_resume(cpu);
        EXPECT_EQ(cpu.step, 0);
        EXPECT_EQ(cpu.state, c.taken ? 4 : cpu.decode_table[0x4E71]);
    });
}

TEST_F(logic_family, DecodingGaps) {
    // These encodings fall between the valid forms, such as an address register as operand
    // (0xC048) or a PC-relative destination (0xB13A), and all lead to state 6.
    for (uint16_t op : {0x8008, 0xC048, 0x813C, 0xB13A, 0xC180, 0x8140, 0x8148, 0x80BD})
        EXPECT_EQ(cpu.decode_table[op], 6) << std::hex << op;
    // 0xB108 is CMPM.B and 0xC188 is EXG D0,A0: both sit inside the EOR and AND opcode ranges but
    // belong to other families.
    EXPECT_STREQ(m68000_states[cpu.decode_table[0xB108]].family, "cmp");
    EXPECT_STREQ(m68000_states[cpu.decode_table[0xC188]].family, "move_misc");
}

} // namespace
} // namespace krv::test
