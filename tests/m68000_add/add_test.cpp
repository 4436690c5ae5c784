// The 68000 addition handlers (ADD, ADDA, ADDI, ADDQ, ADDX): results and
// condition codes at the word boundaries, long word order on the bus, the
// cost and record of an odd operand address, and where each tail samples
// interrupts when a slice ends after the final prefetch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "m68k_fixture.h"

namespace krv::test {
namespace {

using add_family = m68k_fixture;

// One register-only instruction with its start values and the full values expected afterwards. The
// rows fill the fields by position, so a field inserted here shifts the meaning of all the rows
// below.
struct value_case {
    const char *what;
    std::vector<uint16_t> code;
    uint32_t d0, d1, a0;
    uint16_t sr;
    uint32_t want_d0, want_a0;
    uint16_t want_sr;
    int cycles;
};

// Expected values cover the whole register and the whole SR, so a stray change to upper bits, X or
// the system byte fails too. For the first row, 0x80 + 0x80 = 0x100: the byte becomes 0x00, which
// sets Z; two negatives giving a non-negative set V; the carry sets X and C. That is 0x10 + 4 + 2
// + 1 = 0x17, hence SR 0x2717 with bits 31-8 of D0 kept.
TEST_F(add_family, ResultsAndFlags) {
    const value_case cases[] = {
        // ADD.B D1,D0 / ADD.W D1,D0 / ADD.L D1,D0
        {"byte 0x80+0x80", {0xD001}, 0x12345680, 0x80, 0, 0x2700, 0x12345600, 0, 0x2717, 4},
        {"byte keeps bits 31-8", {0xD001}, 0xABCDEFF0, 0x1F, 0, 0x2700, 0xABCDEF0F, 0, 0x2711, 4},
        {"word 0x7fff+1", {0xD041}, 0x7FFF, 1, 0, 0x2700, 0x8000, 0, 0x270A, 4},
        {"long low carry into high, Z clear", {0xD081}, 0x0000FFFF, 1, 0, 0x2704, 0x00010000, 0, 0x2700, 8},
        {"long zero from both words", {0xD081}, 0x00010000, 0xFFFF0000, 0, 0x2700, 0, 0, 0x2715, 8},
        {"long low zero, high not", {0xD081}, 0x00018000, 0x8000, 0, 0x2700, 0x00020000, 0, 0x2700, 8},
        {"long largest positive + 1", {0xD081}, 0x7FFFFFFF, 1, 0, 0x2700, 0x80000000, 0, 0x270A, 8},
        {"ADD.L D0,D0 sees the old high word", {0xD080}, 0x80018001, 0, 0, 0x2700, 0x00030002, 0, 0x2713, 8},
        // ADDX.B D1,D0: Z only cleared
        {"ADDX.B zero keeps Z set", {0xD101}, 0, 0, 0, 0x2704, 0, 0, 0x2704, 4},
        {"ADDX.B zero keeps Z clear", {0xD101}, 0, 0, 0, 0x2700, 0, 0, 0x2700, 4},
        {"ADDX.B non-zero clears Z", {0xD101}, 1, 0, 0, 0x2714, 2, 0, 0x2700, 4},
        {"ADDX.W 0xffff+0+X", {0xD141}, 0, 0xFFFF, 0, 0x2714, 0, 0, 0x2715, 4},
        {"ADDX.L chain to zero", {0xD181}, 0xFFFF0000, 0x0000FFFF, 0, 0x2714, 0, 0, 0x2715, 8},
        {"ADDX.L non-zero low word clears Z", {0xD181}, 0x0000FFFE, 0xFFFF0000, 0, 0x2704, 0xFFFFFFFE, 0, 0x2708, 8},
        // ADDA: 32 bits, SR untouched
        {"ADDA.W sign-extends", {0xD0C1}, 0, 0x8000, 0x00010000, 0x271F, 0, 0x00008000, 0x271F, 8},
        {"ADDA.L carries through", {0xD1C1}, 0, 0x8000, 0xFFFF8000, 0x2700, 0, 0, 0x2700, 8},
        {"ADDA.W #-1", {0xD0FC, 0xFFFF}, 0, 0, 0, 0x2700, 0, 0xFFFFFFFF, 0x2700, 12},
        {"ADDA.W A0,A0", {0xD0C8}, 0, 0, 0x12348000, 0x2700, 0, 0x12340000, 0x2700, 8},
        // ADDQ
        {"ADDQ.B #8", {0x5000}, 0xFF, 0, 0, 0x2700, 0x07, 0, 0x2711, 4},
        {"ADDQ.B #1 to 0x7f", {0x5200}, 0x7F, 0, 0, 0x2700, 0x80, 0, 0x270A, 4},
        {"ADDQ.W #1 keeps the high word", {0x5240}, 0x1234FFFF, 0, 0, 0x2700, 0x12340000, 0, 0x2715, 4},
        {"ADDQ.L #1 to all ones", {0x5280}, 0xFFFFFFFF, 0, 0, 0x2700, 0, 0, 0x2715, 8},
        {"ADDQ.W #1,A0 carries into bits 31-16", {0x5248}, 0, 0, 0x0000FFFF, 0x2700, 0, 0x00010000, 0x2700, 8},
        {"ADDQ.W #8,A0 past the largest positive", {0x5048}, 0, 0, 0x7FFFFFFF, 0x2700, 0, 0x80000007, 0x2700, 8},
        // ADDI
        {"ADDI.B ignores the high byte", {0x0600, 0xAB05}, 0x10, 0, 0, 0x2700, 0x15, 0, 0x2700, 8},
        {"ADDI.W #1 to 0xffff", {0x0640, 0x0001}, 0x5555FFFF, 0, 0, 0x2700, 0x55550000, 0, 0x2715, 8},
        {"ADDI.L high all ones", {0x0680, 0xFFFF, 0x0000}, 0x00010000, 0, 0, 0x2700, 0, 0, 0x2715, 16},
        {"ADDI.L #1 to 0x0000ffff", {0x0680, 0x0000, 0x0001}, 0x0000FFFF, 0, 0, 0x2704, 0x00010000, 0, 0x2700, 16},
    };
    each_case(cases, [&](const auto &c) {
        std::vector<uint16_t> words = c.code;
        // A NOP follows the instruction so that its final prefetch brings in a known opcode, which
        // the last three checks rely on.
        words.push_back(0x4E71);
        code(0x400, words);
        cpu.regs[0] = c.d0;
        cpu.regs[1] = c.d1;
        // The register file holds D0-D7 at 0-7 and the address registers from 8, so index 8 is A0.
        cpu.regs[8] = c.a0;
        start_at(0x400, c.sr);
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.regs[0], c.want_d0);
        EXPECT_EQ(cpu.regs[8], c.want_a0);
        EXPECT_EQ(cpu.sr, c.want_sr);
        // The handler must hand over cleanly: the next opcode is latched, the state is the one
        // decoded from it, and the fetch address runs one word ahead of pc.
        EXPECT_EQ(cpu.opcode_word, 0x4E71);
        EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
        EXPECT_EQ(cpu.fetch_addr, cpu.pc + 2);
    });
}

// Looks at what the last ALU step leaves behind, which SR cannot show for address-register
// destinations. In the first row 0x8000 extends to 0xFFFF8000; the low words give 0x8000 without
// carry, then 0x0001 + 0xFFFF = 0x10000 leaves result 0 with X, Z and C, that is 0x15.
TEST_F(add_family, AluLatches) {
    const struct {
        const char *what;
        uint16_t opcode;
        uint32_t d0, d1, a0;
        uint16_t flags, result;
    } cases[] = {
        {"ADDA.W D1,A0: high step adds all ones and the carry", 0xD0C1, 0, 0x8000, 0x00010000, 0x15, 0},
        {"ADDQ.W #1,A0: the high step's flags and sum", 0x5248, 0, 0, 0x0000FFFF, 0, 1},
        {"ADDQ.B #8,D0: the byte sum keeps its carry", 0x5000, 0xFF, 0, 0, 0x11, 0x107},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.opcode, 0x4E71});
        cpu.regs[0] = c.d0;
        cpu.regs[1] = c.d1;
        cpu.regs[8] = c.a0;
        start_at(0x400);
        run_state();
        EXPECT_EQ(cpu.alu_flags, c.flags);
        // The byte sum is held wider than the operand: 0xFF + 8 stays 0x107 here, although D0
        // receives just 0x07.
        EXPECT_EQ(cpu.alu_result, c.result);
        EXPECT_EQ(cpu.op_const, 0x80); // the constant of the next opcode, NOP
    });
}

// One expected bus access: write is 1 for a write and 0 for a read, and address is that of the
// word on the bus.
struct bus_step {
    uint8_t write;
    uint32_t address;
};

void expect_bus(const m68k_flat_bus &bus, const std::vector<bus_step> &want, const char *what) {
    // The size check has to be fatal, since the loop indexes the log by the expected length. It
    // ends this helper only; the calling test carries on with its next checks.
    ASSERT_EQ(bus.log.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(bus.log[i].write, want[i].write) << what << " access " << i;
        EXPECT_EQ(bus.log[i].address, want[i].address) << what << " access " << i;
    }
}

TEST_F(add_family, LongWordOrder) {
    // ADDX.L -(A3),-(A3): low words first, the low result before the prefetch.
    code(0x400, {0xD78B, 0x4E71});
    // A3 is both source and destination pointer. It drops by 4 to the source at 0x200C, then by 4
    // more to the destination at 0x2008, so the two longs must lie next to each other in this
    // order.
    cpu.regs[11] = 0x2010;
    bus.set_long(0x2008, 0x00010000); // destination
    bus.set_long(0x200C, 0x0002FFFF); // source
    start_at(0x400, 0x2700);
    bus.logging = true;
    // Cleared after start_at, so the comparison covers just the accesses made while the
    // instruction runs.
    bus.log.clear();
    EXPECT_EQ(run_state(), 30);
    // The words at 0x400 and 0x402 are already held when the instruction starts, so its one
    // prefetch reads 0x404. Its place between the two result writes is part of what is checked.
    expect_bus(bus, {{0, 0x200E}, {0, 0x200C}, {0, 0x200A}, {0, 0x2008}, {1, 0x200A}, {0, 0x404}, {1, 0x2008}},
               "ADDX.L -(A3),-(A3)");
    EXPECT_EQ(cpu.regs[11], 0x2008u);
    // 0x00010000 + 0x0002FFFF = 0x0003FFFF. The low words make no carry, so the high word is
    // plainly 1 + 2.
    EXPECT_EQ(bus.word(0x2008), 0x0003);
    EXPECT_EQ(bus.word(0x200A), 0xFFFF);

    // ADD.L D3,(A2)+: high then low read, prefetch, low then high write.
    SetUp();
    // 0x40000002 + 0x40000001 = 0x80000003: two positives give a negative, so N and V are set and
    // SR ends as 0x270A.
    code(0x400, {0xD79A, 0x4E71});
    cpu.regs[10] = 0x3000;
    cpu.regs[3] = 0x40000001;
    bus.set_long(0x3000, 0x40000002);
    start_at(0x400);
    bus.logging = true;
    bus.log.clear();
    EXPECT_EQ(run_state(), 20);
    expect_bus(bus, {{0, 0x3000}, {0, 0x3002}, {0, 0x404}, {1, 0x3002}, {1, 0x3000}}, "ADD.L D3,(A2)+");
    EXPECT_EQ(cpu.regs[10], 0x3004u);
    EXPECT_EQ(cpu.sr, 0x270A);

    // ADD.W D3,d8(A2,D6.W).
    SetUp();
    // The extension word 0x6010 selects D6.W with displacement 0x10. The upper half of D6 is
    // filled with ones to show that it is ignored: 0x3000 + 8 + 0x10 = 0x3018.
    code(0x400, {0xD772, 0x6010, 0x4E71});
    cpu.regs[10] = 0x3000;
    cpu.regs[3] = 0x80F0;
    cpu.regs[6] = 0xFFFF0008;
    bus.set_word(0x3018, 0xA6A6);
    start_at(0x400);
    EXPECT_EQ(run_state(), 18);
    // 0xA6A6 + 0x80F0 = 0x12796. The carry out sets X and C, and two negatives giving a positive
    // set V, which makes 0x13 in the low byte of SR.
    EXPECT_EQ(bus.word(0x3018), 0x2796);
    EXPECT_EQ(cpu.sr, 0x2713);

    // ADDX.B -(A7),-(A7) moves A7 by 2 twice.
    SetUp();
    code(0x400, {0xDF0F, 0x4E71});
    // Index 16 is the supervisor A7, the one in use under this SR. Both operand bytes sit at even
    // addresses, so they are the high bytes of their words: 0x03 + 0x05 = 0x08.
    cpu.regs[16] = 0x2010;
    bus.set_word(0x200E, 0x0500);
    bus.set_word(0x200C, 0x0300);
    start_at(0x400);
    EXPECT_EQ(run_state(), 18);
    EXPECT_EQ(cpu.regs[16], 0x200Cu);
    EXPECT_EQ(bus.word(0x200C), 0x0800);
}

// Word and long forms with an odd operand address: the cycles charged up to
// the address-error state and the pc then left, as offsets from the opcode.
struct fault_row {
    // Matched against the stem in m68000_states, and also parsed by the test to learn the size and
    // addressing mode.
    const char *stem;
    int cycles;
    uint32_t pc_offset;
};
// Each additional instruction word read before the fault costs 4 cycles: addi_w_imm_ind takes 12
// where add_w_ind_dn takes 8, and addi_l_imm_ind takes 16. Word predecrement rows and the long
// ADDX leave pc one word further on than the other long predecrement rows do relative to (An), as
// with add_w_predec_dn at 4 and add_l_predec_dn at 2.
const fault_row faults[] = {
    {"add_w_ind_dn", 8, 2},          {"add_w_postinc_dn", 8, 2},      {"add_w_predec_dn", 10, 4},
    {"add_w_disp_dn", 12, 2},        {"add_w_index_dn", 14, 2},       {"add_w_absw_dn", 12, 4},
    {"add_w_absl_dn", 16, 6},        {"add_w_pcdisp_dn", 12, 2},      {"add_w_pcindex_dn", 14, 2},
    {"add_l_ind_dn", 8, 2},          {"add_l_postinc_dn", 8, 2},      {"add_l_predec_dn", 10, 2},
    {"add_l_disp_dn", 12, 2},        {"add_l_index_dn", 14, 2},       {"add_l_absw_dn", 12, 4},
    {"add_l_absl_dn", 16, 6},        {"add_l_pcdisp_dn", 12, 2},      {"add_l_pcindex_dn", 14, 2},
    {"add_w_dn_ind", 8, 2},          {"add_w_dn_postinc", 8, 2},      {"add_w_dn_predec", 10, 4},
    {"add_w_dn_disp", 12, 2},        {"add_w_dn_index", 14, 2},       {"add_w_dn_absw", 12, 4},
    {"add_w_dn_absl", 16, 6},        {"add_l_dn_ind", 8, 2},          {"add_l_dn_postinc", 8, 2},
    {"add_l_dn_predec", 10, 2},      {"add_l_dn_disp", 12, 2},        {"add_l_dn_index", 14, 2},
    {"add_l_dn_absw", 12, 4},        {"add_l_dn_absl", 16, 6},        {"adda_w_ind_an", 8, 2},
    {"adda_w_postinc_an", 8, 2},     {"adda_w_predec_an", 10, 4},     {"adda_w_disp_an", 12, 2},
    {"adda_w_index_an", 14, 2},      {"adda_w_absw_an", 12, 4},       {"adda_w_absl_an", 16, 6},
    {"adda_w_pcdisp_an", 12, 2},     {"adda_w_pcindex_an", 14, 2},    {"adda_l_ind_an", 8, 2},
    {"adda_l_postinc_an", 8, 2},     {"adda_l_predec_an", 10, 2},     {"adda_l_disp_an", 12, 2},
    {"adda_l_index_an", 14, 2},      {"adda_l_absw_an", 12, 4},       {"adda_l_absl_an", 16, 6},
    {"adda_l_pcdisp_an", 12, 2},     {"adda_l_pcindex_an", 14, 2},    {"addi_w_imm_ind", 12, 4},
    {"addi_w_imm_postinc", 12, 4},   {"addi_w_imm_predec", 14, 6},    {"addi_w_imm_disp", 16, 4},
    {"addi_w_imm_index", 18, 4},     {"addi_w_imm_absw", 16, 6},      {"addi_w_imm_absl", 20, 8},
    {"addi_l_imm_ind", 16, 6},       {"addi_l_imm_postinc", 16, 6},   {"addi_l_imm_predec", 18, 6},
    {"addi_l_imm_disp", 20, 6},      {"addi_l_imm_index", 22, 6},     {"addi_l_imm_absw", 20, 8},
    {"addi_l_imm_absl", 24, 10},     {"addq_w_quick_ind", 8, 2},      {"addq_w_quick_postinc", 8, 2},
    {"addq_w_quick_predec", 10, 4},  {"addq_w_quick_disp", 12, 2},    {"addq_w_quick_index", 14, 2},
    {"addq_w_quick_absw", 12, 4},    {"addq_w_quick_absl", 16, 6},    {"addq_l_quick_ind", 8, 2},
    {"addq_l_quick_postinc", 8, 2},  {"addq_l_quick_predec", 10, 2},  {"addq_l_quick_disp", 12, 2},
    {"addq_l_quick_index", 14, 2},   {"addq_l_quick_absw", 12, 4},    {"addq_l_quick_absl", 16, 6},
    {"addx_w_predec_predec", 10, 4}, {"addx_l_predec_predec", 10, 4},
};

// A plain substring test, so "disp" also matches "pcdisp" and "index" matches "pcindex". Callers
// must test the pc forms first.
bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

TEST_F(add_family, OddOperandAddress) {
    each_case(faults, [&](const fault_row &f) {
        int s = 0;
        // The search starts at 10, which leaves 0 free to mean that no state has this stem.
        // Entries may have a null stem, so that is tested before strcmp.
        for (int i = 10; i < m68000_state_count; ++i)
            if (m68000_states[i].stem && std::strcmp(m68000_states[i].stem, f.stem) == 0) s = i;
        ASSERT_NE(s, 0);
        const m68000_state_info &info = m68000_states[s];
        const std::string stem = f.stem;
        // Register fields: A2 (or D2) in bits 0-2, register 1 in bits 9-11.
        uint16_t op = info.value;
        // A field whose mask bits are clear is free to hold a register number. Where they are set,
        // as for absolute addressing, those bits belong to the opcode and must stay.
        if (!(info.mask & 0x0007)) op |= 2;
        // For ADDQ this field is the quick constant, which becomes 1; for ADDX it selects A1 as
        // the destination pointer.
        if (!(info.mask & 0x0E00)) op |= 1 << 9;
        std::vector<uint16_t> words = {op};
        // Immediate words come before the address extension words in the instruction stream, so
        // they are added first.
        if (has(stem, "addi_")) {
            words.push_back(0x1111);
            if (has(stem, "_l_")) words.push_back(0x2222);
        }
        const std::string mode = stem.substr(0, 4) == "addx" ? "predec" : stem;
        if (has(mode, "pcdisp") || has(mode, "pcindex")) {
            words.push_back(0x0001); // odd displacement from the extension word
        } else if (has(mode, "disp") || has(mode, "index")) {
            // No displacement is needed here, because A2 itself supplies the odd base address
            // 0x3001.
            words.push_back(0x0000);
        } else if (has(mode, "absw")) {
            words.push_back(0x3001);
        } else if (has(mode, "absl")) {
            words.push_back(0x0000);
            words.push_back(0x3001);
        }
        words.push_back(0x4E71);
        code(0x400, words);
        cpu.regs[10] = 0x3001; // A2
        cpu.regs[9] = 0x5000;  // A1
        cpu.regs[1] = 0x12345678;
        // Z and C are set beforehand, so a handler that updated the condition codes before
        // faulting would be noticed.
        start_at(0x400, 0x2705);
        EXPECT_EQ(run_state(), f.cycles);
        // State 2 at step 0 means the address error is selected but has not begun, so the cycle
        // count excludes its own cost.
        EXPECT_EQ(cpu.state, 2);
        EXPECT_EQ(cpu.step, 0);
        EXPECT_EQ(cpu.pc, 0x400 + f.pc_offset);
        EXPECT_EQ(cpu.sr, 0x2705);
        EXPECT_EQ(cpu.regs[1], 0x12345678u);
        EXPECT_EQ(cpu.regs[9], 0x5000u);
        EXPECT_EQ(cpu.bus_addr & 1, 1u);
        // An moves before the faulting read, except a long (An)+ and the long ADDX.
        const bool is_long = has(stem, "_l_");
        // Starting from 0x3001, a word (A2)+ ends at 0x3003, a word -(A2) at 0x2FFF and a long
        // -(A2) at 0x2FFD. Long (A2)+ and long ADDX stay at 0x3001.
        uint32_t a2 = 0x3001;
        if (has(mode, "postinc") && !is_long) a2 += 2;
        if (has(mode, "predec")) a2 -= is_long ? (stem.substr(0, 4) == "addx" ? 0 : 4) : 2;
        EXPECT_EQ(cpu.regs[10], a2);
    });
}

// The handler is stopped after its final prefetch, a request is raised, and the handler is
// resumed. A tail that samples after the prefetch sees the request; one that has already sampled
// goes on to the NOP.
TEST_F(add_family, SamplingAfterTheFinalPrefetch) {
    const struct {
        const char *what;
        uint16_t opcode;
        bool taken;
    } cases[] = {
        {"ADD.W D5,D3 samples before the prefetch", 0xD645, false},
        {"ADD.L D5,D3 samples after it", 0xD685, true},
        {"ADDQ.W #1,A0 samples after it", 0x5248, true},
        {"ADDX.B D5,D3 samples before it", 0xD705, false},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.opcode, 0x4E71});
        cpu.regs[3] = 0x0001FFFF;
        cpu.regs[5] = 0x00000001;
        start_at(0x400, 0x2000);
        // The handler is entered directly through call_full, so the test itself fills in the
        // instruction address and opcode.
        cpu.inst_pc = cpu.pc - 2;
        cpu.opcode = cpu.decoded_word;
        // Four cycles are used up by the prefetch, so the handler suspends there and records step
        // 2 as its place to resume.
        cpu.cycles_left = 4;
        call_full(cpu);
        ASSERT_EQ(cpu.step, 2);
        if (c.opcode == 0xD685) {
            // New low word beside the old high word; SR holds the low word's codes.
            EXPECT_EQ(cpu.regs[3], 0x00010000u);
            EXPECT_EQ(cpu.sr & 0x1F, 0x15);
        }
        // The low half names state 4, where the taken cases must end, and the top byte holds level
        // 3, which passes the zero mask in SR 0x2000.
        cpu.irq_request = 0x03000004;
        cpu.cycles_left = 100;
        call_resume(cpu);
        EXPECT_EQ(cpu.step, 0);
        EXPECT_EQ(cpu.state, c.taken ? 4 : cpu.decode_table[0x4E71]);
        if (c.opcode == 0xD685) {
            // The high half adds 1 + 0 + carry = 2 after resuming, which clears the interim flags.
            // It costs the remaining 4 of the 8 cycles.
            EXPECT_EQ(cpu.regs[3], 0x00020000u);
            EXPECT_EQ(cpu.sr & 0x1F, 0x00);
            EXPECT_EQ(100 - cpu.cycles_left, 4);
        }
    });
}

TEST_F(add_family, TraceRearmsAtTheEnd) {
    // ADD.W, ADD.L and ADDA.W on registers, then ADD.L to memory and ADDX.L between memory
    // operands, so different instruction endings are covered.
    for (uint16_t op : {0xD041, 0xD081, 0xD0C1, 0xD191, 0xD18B}) {
        SetUp();
        code(0x400, {op, 0x4E71});
        cpu.regs[9] = cpu.regs[11] = 0x3000;
        // 0xA700 sets the trace bit, supervisor mode and mask 7. When the instruction ends, the
        // low half of pending_state must name the trace state, 5.
        start_at(0x400, 0xA700);
        run_state();
        EXPECT_EQ(cpu.pending_state & 0xFFFF, 5u) << std::hex << op;
    }
}

} // namespace
} // namespace krv::test
