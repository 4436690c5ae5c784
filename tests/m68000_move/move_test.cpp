// Word and long moves: the condition codes each write sees, the record at a
// faulting first write, and where a pending interrupt request is sampled.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/m68000/m68k_fixture.h"

namespace krv::test {
namespace {

constexpr uint32_t code_at = 0x1000;
constexpr uint16_t nop = 0x4E71;

struct move_case {
    const char *what;
    std::vector<uint16_t> words; // opcode and extension words; NOPs follow
    uint32_t d1, a2;
    uint32_t long_at_a1; // the long at A1 = 0x3000
    uint16_t ccr;        // X N Z V C before
};

// Puts the processor at the first cycle of one move with A1 = 0x3000, so a test can run it whole
// or call its handlers directly.
struct move_fixture : m68k_fixture {
    void place(const move_case &c) {
        std::vector<uint16_t> w = c.words;
        // Two NOPs follow so that the prefetches made during the move read known words and the
        // next state can be checked against the NOP's.
        w.insert(w.end(), {nop, nop});
        code(code_at, w);
        bus.set_long(0x3000, c.long_at_a1);
        start_at(code_at, uint16_t(0x2700 | c.ccr));
        // D0 is the index register of the indexed cases; at zero, 0(A2,D0.W) is simply A2.
        cpu.regs[0] = 0;
        cpu.regs[1] = c.d1;
        cpu.regs[9] = 0x3000;
        cpu.regs[10] = c.a2;
        cpu.inst_pc = cpu.pc - 2;
        cpu.opcode = cpu.decoded_word;
        bus.logging = true;
        // Drops what was logged while setting up, so the log holds the move's own accesses.
        bus.log.clear();
    }
    // Each bus event carries the sr of its moment; the low five bits are X N Z V C. The result has
    // one entry per write, in bus order.
    std::vector<uint16_t> codes_at_writes() const {
        std::vector<uint16_t> out;
        for (const m68k_bus_event &e : bus.log)
            if (e.write) out.push_back(uint16_t(e.sr & 0x1F));
        return out;
    }
};

struct codes_case {
    move_case m;
    std::vector<uint16_t> at_writes;
    uint16_t end;
};

// A long move sets its codes in two steps, from the low word and then merged with the high word,
// and the form decides which steps precede each write. MOVE.L D1,(A2) with 0x80000000 and all
// codes set writes the high word under the old 0x1F, the low word under 0x14 (Z of the zero low
// word), and ends at 0x18 once the high word's N is merged.
TEST_F(move_fixture, CodesSeenByEachWrite) {
    // clang-format off
    const codes_case cases[] = {
        {{"MOVE.L D1,(A2): high word first, codes unchanged", {0x2481}, 0x80000000, 0x4000, 0, 0x1F}, {0x1F, 0x14}, 0x18},
        {{"MOVE.L D1,(A2): low word negative", {0x2481}, 0x00008000, 0x4000, 0, 0x1F}, {0x1F, 0x18}, 0x10},
        {{"MOVE.L (A1),(A2): low merge before the high write", {0x2491}, 0, 0x4000, 0x00008000, 0x00}, {0x08, 0x00}, 0x00},
        {{"MOVE.L D1,0(A2,D0.W): early high merge keeps V and C", {0x2581, 0x0000}, 0x00008000, 0x4000, 0, 0x07},
         {0x07, 0x08}, 0x00},
        {{"MOVE.L D1,0(A2,D0.W): negative high word", {0x2581, 0x0000}, 0x80000001, 0x4000, 0, 0x04}, {0x08, 0x00}, 0x08},
        {{"MOVE.L D1,0(A2,D0.W): zero keeps an old Z", {0x2581, 0x0000}, 0, 0x4000, 0, 0x03}, {0x03, 0x04}, 0x04},
        {{"MOVE.L (A1),0(A2,D0.W): final codes at both writes", {0x2591, 0x0000}, 0, 0x4000, 0x00008000, 0x07},
         {0x00, 0x00}, 0x00},
        {{"MOVE.L D1,-(A2): final codes at both writes", {0x2501}, 0x80000000, 0x4000, 0, 0x1F}, {0x18, 0x18}, 0x18},
        {{"MOVE.L (A1),$5000.L: low word's codes at the high write", {0x23D1, 0x0000, 0x5000}, 0, 0x4000, 0x80000000,
          0x1F}, {0x14, 0x18}, 0x18},
        {{"MOVE.W D1,(A2): codes before the write", {0x3481}, 0x8000, 0x4000, 0, 0x1F}, {0x18}, 0x18},
    };
    // clang-format on
    each_case(cases, [&](const codes_case &c) {
        place(c.m);
        run_state();
        EXPECT_EQ(codes_at_writes(), c.at_writes);
        EXPECT_EQ(cpu.sr & 0x1F, c.end);
        EXPECT_EQ(cpu.state, cpu.decode_table[nop]);
    });
}

// What must be left behind when the first write faults: the cycles spent, the codes already set,
// pc, the prefetch state and the address register.
struct fault_case {
    move_case m;
    int32_t cycles;
    uint16_t ccr;
    uint32_t pc;          // relative to the opcode's address
    bool next_in_decoded; // decoded_word already holds the next opcode, and the request is sampled
    uint32_t a2_after;
};

// The codes show how far the move had got: MOVE.L D1,0(A2) with 0x80000000 turns 0x07 into 0x0B,
// because N and Z already follow the high word while V and C are still the old ones. A2 keeps its
// value except in MOVE.W D1,-(A2), which has finished its closing fetch by then and leaves
// 0xA2000F.
TEST_F(move_fixture, FirstWriteAtAnOddAddress) {
    const fault_case cases[] = {
        {{"MOVE.L D1,(A2)", {0x2481}, 0x00008000, 0xA20011, 0, 0x1F}, 8, 0x1F, 4, false, 0xA20011},
        {{"MOVE.L (A1),(A2)", {0x2491}, 0, 0xA20011, 0x00008000, 0x1F}, 16, 0x18, 4, false, 0xA20011},
        {{"MOVE.L D1,(A2)+", {0x24C1}, 0x00008000, 0xA20011, 0, 0x1F}, 8, 0x1F, 4, false, 0xA20011},
        {{"MOVE.L D1,0(A2)", {0x2541, 0x0000}, 0x80000000, 0x4001, 0, 0x07}, 12, 0x0B, 4, false, 0x4001},
        {{"MOVE.L (A1),0(A2)", {0x2551, 0x0000}, 0, 0x4001, 0x80000000, 0x07}, 20, 0x08, 4, false, 0x4001},
        {{"MOVE.L D1,-(A2)", {0x2501}, 0x80000000, 0xA20011, 0, 0x1F}, 12, 0x18, 4, false, 0xA20011},
        {{"MOVE.L (A1),$123457.L", {0x23D1, 0x0012, 0x3457}, 0, 0x4000, 0x00008000, 0x00}, 20, 0x08, 4, false, 0x4000},
        {{"MOVE.L D1,$123457.L", {0x23C1, 0x0012, 0x3457}, 0x00008000, 0x4000, 0, 0x00}, 16, 0x00, 6, false, 0x4000},
        {{"MOVE.W D1,(A2)+", {0x34C1}, 0x8000, 0xA20011, 0, 0x1F}, 8, 0x18, 4, false, 0xA20011},
        {{"MOVE.W D1,-(A2)", {0x3501}, 0x8000, 0xA20011, 0, 0x1F}, 12, 0x18, 4, true, 0xA2000F},
        {{"MOVE.W D1,1(A2,D0.W)", {0x3581, 0x0001}, 0x8000, 0xA20010, 0, 0x1F}, 14, 0x18, 4, false, 0xA20010},
        {{"MOVE.W (A1),$1235.L", {0x33D1, 0x0000, 0x1235}, 0, 0x4000, 0x80000000, 0x00}, 16, 0x08, 4, false, 0x4000},
    };
    each_case(cases, [&](const fault_case &c) {
        place(c.m);
        // The request is raised before the run, so pending_state tells whether the move reached
        // its sampling point before the fault.
        cpu.irq_request = 0x02000004;
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.state, 2);
        EXPECT_EQ(cpu.bus_addr & 1, 1u);
        EXPECT_EQ(cpu.access_kind, 0x01);
        EXPECT_EQ(cpu.sr, uint16_t(0x2700 | c.ccr));
        EXPECT_EQ(cpu.pc, code_at + c.pc);
        // code_at + 2 is the next opcode only for a one-word instruction, which holds for the
        // single case that sets next_in_decoded.
        EXPECT_EQ(cpu.decoded_word, c.next_in_decoded ? bus.word(code_at + 2) : c.m.words[0]);
        EXPECT_EQ(cpu.pending_state, c.next_in_decoded ? 0x02000004u : 0u);
        EXPECT_EQ(cpu.regs[10], c.a2_after);
    });
}

// The pair of budget and outcome brackets the sampling point of a form: a request raised one
// access earlier is taken, one raised after the last access is not.
struct sample_case {
    move_case m;
    int32_t budget; // ends the slice right after one access
    bool taken;     // a request raised during the stop is taken at this boundary
};

// In these cases the request counts as long as one access is still to come. MOVE.W D1,(A2) writes
// by cycle 4 and fetches by cycle 8, while MOVE.W D1,-(A2) does the reverse, yet both take it at 4
// and miss it at 8.
TEST_F(move_fixture, RequestRaisedDuringAStop) {
    const sample_case cases[] = {
        {{"MOVE.W D1,D2 after its only read", {0x3401}, 0, 0x4000, 0, 0}, 4, false},
        {{"MOVE.W D1,(A2) after the write", {0x3481}, 0, 0x4000, 0, 0}, 4, true},
        {{"MOVE.W D1,(A2) after the closing read", {0x3481}, 0, 0x4000, 0, 0}, 8, false},
        {{"MOVE.W D1,-(A2) after the closing read", {0x3501}, 0, 0x4000, 0, 0}, 4, true},
        {{"MOVE.W D1,-(A2) after the write", {0x3501}, 0, 0x4000, 0, 0}, 8, false},
        {{"MOVE.L D1,-(A2) after the low write", {0x2501}, 0, 0x4000, 0, 0}, 8, true},
        {{"MOVE.L D1,-(A2) after the high write", {0x2501}, 0, 0x4000, 0, 0}, 12, false},
        {{"MOVE.L D1,0(A2) after the low write", {0x2541, 0x0000}, 0, 0x4000, 0, 0}, 12, true},
        {{"MOVE.L D1,0(A2) after the closing read", {0x2541, 0x0000}, 0, 0x4000, 0, 0}, 16, false},
        {{"MOVE.L (A1),$5000.L after the next opcode", {0x23D1, 0x0000, 0x5000}, 0, 0x4000, 0, 0}, 24, true},
        {{"MOVE.L (A1),$5000.L after the closing read", {0x23D1, 0x0000, 0x5000}, 0, 0x4000, 0, 0}, 28, false},
    };
    each_case(cases, [&](const sample_case &c) {
        place(c.m);
        cpu.cycles_left = c.budget;
        call_full(cpu);
        // Even a budget that covers the last access leaves step nonzero, since the closing work
        // after that access is done on resuming.
        ASSERT_NE(cpu.step, 0) << "the slice should end inside the instruction";
        EXPECT_EQ(cpu.cycles_left, 0);
        // place sets the interrupt mask in sr to 7 and the request is still taken, so the handlers
        // act on irq_request without comparing it with the mask.
        cpu.irq_request = 0x03000004;
        cpu.cycles_left = 100;
        call_resume(cpu);
        EXPECT_EQ(cpu.step, 0);
        EXPECT_EQ(cpu.state, c.taken ? 4 : cpu.decode_table[nop]);
    });
}

// Bit 11 of the index word selects D0.L (0x0800) over D0.W (0x0000). D0 is zero, so both give the
// same address and only the stored step tells them apart; the resume must still finish normally
// from it.
TEST_F(move_fixture, LongIndexStopsStoreTheirOwnStep) {
    struct index_case {
        const char *what;
        std::vector<uint16_t> words;
        // The budget ends the slice at the fetch of the index word. That takes 6 cycles for a
        // source; for the destination of the word move it is 6, plus 4 for the operand read, plus
        // 6 again, which makes 16.
        int32_t budget;
        uint16_t step;
    };
    const index_case cases[] = {
        {"MOVE.W 0(A1,D0.W),D1", {0x3231, 0x0000}, 6, 2},
        {"MOVE.W 0(A1,D0.L),D1", {0x3231, 0x0800}, 6, 8},
        {"MOVE.W 0(A1,D0.L),0(A2,D0.L) source", {0x35B1, 0x0800, 0x0800}, 6, 14},
        {"MOVE.W 0(A1,D0.L),0(A2,D0.L) destination", {0x35B1, 0x0800, 0x0800}, 16, 12},
        {"MOVE.L D1,0(A2,D0.L)", {0x2581, 0x0800}, 6, 10},
        {"MOVE.L (A1),0(A2,D0.L)", {0x2591, 0x0800}, 14, 14},
        {"MOVE.L 0(A1,D0.L),0(A2,D0.L) source", {0x25B1, 0x0800, 0x0800}, 6, 18},
        {"MOVE.L 0(A1,D0.L),0(A2,D0.L) destination", {0x25B1, 0x0800, 0x0800}, 20, 16},
    };
    each_case(cases, [&](const index_case &c) {
        place({c.what, c.words, 0, 0x4000, 0, 0});
        cpu.cycles_left = c.budget;
        call_full(cpu);
        EXPECT_EQ(cpu.step, c.step);
        cpu.cycles_left = 100;
        call_resume(cpu);
        EXPECT_EQ(cpu.step, 0);
        EXPECT_EQ(cpu.state, cpu.decode_table[nop]);
    });
}

} // namespace
} // namespace krv::test
