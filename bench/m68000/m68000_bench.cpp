// Google Benchmark of the 68000 core: one case per code block of the table
// below (the core's system and program-control forms and each instruction
// family), each a long run of straight-line code against flat 16 MiB memory,
// reported as emulated cycles per host second. Reads take the memory's
// published host pages, as on the board.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

constexpr uint32_t start = 0x10000;              // where the program begins (the reset PC)
constexpr uint32_t subroutine = 0x7000;          // an RTS that blocks may call
constexpr uint32_t trap = 0x7100;                // every exception vector: BRA.S to itself
constexpr uint16_t first_instruction_state = 10; // states below are exceptions

struct reg_value {
    int index; // into regs: D0-D7, A0-A6, the user then the supervisor stack pointer
    uint32_t value;
};
struct reg_range {
    int index;
    uint32_t lo, hi;
};
struct data_word {
    uint32_t address;
    uint16_t value;
};

// One row: the block is laid down `copies` times from the start, then the
// tail, which leads back to the start.
struct code_block {
    const char *name;
    std::vector<uint16_t> words;
    int copies;
    std::vector<uint16_t> tail;
    bool branch_back;            // the block's last word is a branch displacement to the start
    std::vector<reg_value> regs; // set after the reset
    std::vector<data_word> data;
    std::vector<reg_range> keep; // registers the block must leave in range
};

const std::vector<uint16_t> jmp_start = {0x4EF9, 0x0001, 0x0000}; // JMP $10000.L
const std::vector<uint16_t> jmp_a4 = {0x4ED4};                    // JMP (A4), A4 = start

// clang-format off
const std::vector<code_block> blocks = {
    {"core",
     {
         0x4E71,          // NOP
         0x40C0,          // MOVE SR,D0
         0x44C0,          // MOVE D0,CCR
         0x6602,          // BNE.B +2 (taken or not, by the flags)
         0x4E71,          // NOP
         0x6002,          // BRA.B +2
         0x4E71,          // (skipped)
         0x4E56, 0xFFFC,  // LINK A6,#-4
         0x4E5E,          // UNLK A6
         0x50C9, 0x0000,  // DBT D1 (falls through)
         0x4E68,          // MOVE USP,A0
         0x4E60,          // MOVE A0,USP
         0x4EB8, 0x7000,  // JSR $7000.W
         0x6700, 0x0002,  // BEQ.W +2
         0x4E71,          // NOP
     },
     2000, jmp_start, false, {}, {}, {{16, 0x7FF0, 0x8000}}},
    // A0 and A2 stay put, so every memory operand stays in the work area.
    {"add",
     {
         0xD041,                                  // ADD.W D1,D0
         0xD490,                                  // ADD.L (A0),D2
         0x5283,                                  // ADDQ.L #1,D3
         0xD2C1,                                  // ADDA.W D1,A1
         0x0652, 0x0005,                          // ADDI.W #5,(A2)
         0xDB84,                                  // ADDX.L D4,D5
         0xD16A, 0x0010,                          // ADD.W D0,16(A2)
         0xD0C6,                                  // ADDA.W D6,A0 (D6 is 0)
         0xD7B9, 0x0000, 0x5200,                  // ADD.L D3,$5200.L
         0x5E92,                                  // ADDQ.L #7,(A2)
         0xD032, 0x6004,                          // ADD.B 4(A2,D6.W),D0
         0x06B9, 0x0001, 0x0002, 0x0000, 0x5204,  // ADDI.L #$10002,$5204.L
     },
     2000, jmp_start, false, {{8, 0x5000}, {10, 0x5100}, {6, 0}, {1, 0x1234}}, {}, {{8, 0x5000, 0x5000}}},
    // The (A0)+ and (A1)+ steps are undone inside the loop, so it runs forever.
    {"cmp",
     {
         0x4A40,                  // TST.W D0
         0xB041,                  // CMP.W D1,D0
         0xB058,                  // CMP.W (A0)+,D0
         0xB060,                  // CMP.W -(A0),D0
         0xB0A8, 0x0010,          // CMP.L 16(A0),D0
         0xB1C8,                  // CMPA.L A0,A0
         0x0C40, 0x1234,          // CMPI.W #$1234,D0
         0x0C90, 0x1234, 0x5678,  // CMPI.L #$12345678,(A0)
         0xB348,                  // CMPM.W (A0)+,(A1)+
         0xB060,                  // CMP.W -(A0),D0
         0xB2E1,                  // CMPA.W -(A1),A1
         0x4A39, 0x0002, 0x0000,  // TST.B $20000.L
         0x4381,                  // CHK D1,D1 (in range)
         0x6000, 0x0000,          // BRA.W to the start
     },
     1, {}, true, {}, {}, {}},
    // A0 points into a data area and is left where it was.
    {"immbit",
     {
         0x0000, 0x0011,          // ORI.B #$11,D0
         0x0240, 0x7FFF,          // ANDI.W #$7FFF,D0
         0x0A80, 0x0001, 0x0000,  // EORI.L #$10000,D0
         0x0050, 0x0003,          // ORI.W #3,(A0)
         0x0A98, 0x0000, 0x00FF,  // EORI.L #$FF,(A0)+
         0x02A0, 0xFFFF, 0xFFF0,  // ANDI.L #$FFFFFFF0,-(A0)
         0x0028, 0x0080, 0x0004,  // ORI.B #$80,4(A0)
         0x023C, 0x00FF,          // ANDI.B #$FF,CCR
         0x027C, 0xFFFF,          // ANDI.W #$FFFF,SR
         0x0300,                  // BTST D1,D0
         0x0340,                  // BCHG D1,D0
         0x08C0, 0x0011,          // BSET #17,D0
         0x0880, 0x0011,          // BCLR #17,D0
         0x0310,                  // BTST D1,(A0)
         0x08D0, 0x0003,          // BSET #3,(A0)
         0x0868, 0x0002, 0x0006,  // BCHG #2,6(A0)
         0x03B9, 0x0000, 0x6008,  // BCLR D1,$6008.L
     },
     1000, jmp_a4, false, {{1, 5}, {8, 0x6000}, {12, start}}, {}, {{8, 0x6000, 0x6004}}},
    // A0 and A2 stay put, so every memory operand stays in the work area.
    {"logic",
     {
         0xC041,                  // AND.W D1,D0
         0x8490,                  // OR.L (A0),D2
         0xB383,                  // EOR.L D1,D3
         0xC07C, 0x0FF0,          // AND.W #$0FF0,D0
         0x8352,                  // OR.W D1,(A2)
         0xB36A, 0x0010,          // EOR.W D1,16(A2)
         0xC7B9, 0x0000, 0x5200,  // AND.L D3,$5200.L
         0x8032, 0x6004,          // OR.B 4(A2,D6.W),D0
         0x80BC, 0x0001, 0x0002,  // OR.L #$10002,D0
         0xB392,                  // EOR.L D1,(A2)
     },
     2000, jmp_start, false, {{8, 0x5000}, {10, 0x5100}, {6, 0}, {1, 0x1234}}, {}, {{8, 0x5000, 0x5000}}},
    // A0-A3 point into a data area; the tail sets A0 and A1 again.
    {"move",
     {
         0x7002,                  // MOVEQ #2,D0
         0x3200,                  // MOVE.W D0,D1
         0x3410,                  // MOVE.W (A0),D2
         0x30C1,                  // MOVE.W D1,(A0)+
         0x3320,                  // MOVE.W -(A0),-(A1)
         0x3359, 0x0000,          // MOVE.W (A1)+,0(A1)
         0x3428, 0x0004,          // MOVE.W 4(A0),D2
         0x31B0, 0x0002, 0x1000,  // MOVE.W 2(A0,D1.W),0(A0,D1.W)
         0x347C, 0x6200,          // MOVEA.W #$6200,A2
         0x2410,                  // MOVE.L (A0),D2
         0x20C2,                  // MOVE.L D2,(A0)+
         0x2320,                  // MOVE.L -(A0),-(A1)
         0x22D9,                  // MOVE.L (A1)+,(A1)+
         0x2561, 0x0008,          // MOVE.L -(A1),8(A2)
         0x2439, 0x0000, 0x6004,  // MOVE.L $6004.L,D2
         0x23C2, 0x0000, 0x6008,  // MOVE.L D2,$6008.L
         0x263C, 0x1234, 0x5678,  // MOVE.L #$12345678,D3
         0x267A, 0x0002,          // MOVEA.L 2(PC),A3
         0x2C03,                  // MOVE.L D3,D6
     },
     1000,
     {0x207C, 0x0000, 0x6000,  // MOVEA.L #$6000,A0
      0x227C, 0x0000, 0x6100,  // MOVEA.L #$6100,A1
      0x4ED4},                 // JMP (A4)
     false, {{8, 0x6000}, {9, 0x6100}, {12, start}}, {},
     {{3, 0x12345678, 0x12345678}, {6, 0x12345678, 0x12345678}}},
    // Byte moves, register lists and address moves; the stack stays balanced.
    // The data area lies above the program (which ends near $30400), out of
    // reach of the indexed write too.
    {"move_misc",
     {
         0x41F9, 0x0004, 0x0000,  // LEA $40000.L,A0
         0x43F9, 0x0004, 0x0100,  // LEA $40100.L,A1
         0x12D8,                  // MOVE.B (A0)+,(A1)+
         0x1300,                  // MOVE.B D0,-(A1)
         0x1228, 0x0010,          // MOVE.B $10(A0),D1
         0x13BC, 0x005A, 0x2004,  // MOVE.B #$5A,4(A1,D2.W)
         0x48E7, 0xF000,          // MOVEM.L D0-D3,-(A7)
         0x4CDF, 0x000F,          // MOVEM.L (A7)+,D0-D3
         0x4850,                  // PEA (A0)
         0x4CDF, 0x0080,          // MOVEM.L (A7)+,D7
         0xC141,                  // EXG D0,D1
         0x4881,                  // EXT.W D1
         0x48C1,                  // EXT.L D1
         0x4841,                  // SWAP D1
         0x0389, 0x0000,          // MOVEP.W D1,0(A1)
         0x0509, 0x0000,          // MOVEP.W 0(A1),D2
         0x4C91, 0x0030,          // MOVEM.W (A1),D4-D5
     },
     2000, jmp_start, false, {}, {}, {{16, 0x7FE0, 0x8000}}},
    // D1 = 7 stays the divisor; D7 = 0x7FFF0000 overflows every time.
    {"muldiv",
     {
         0xC4C1,          // MULU D1,D2
         0xC7D2,          // MULS (A2),D3
         0x88C1,          // DIVU D1,D4
         0x8BFC, 0x0007,  // DIVS #7,D5
         0x8CEA, 0x0010,  // DIVU 16(A2),D6
         0x8FC1,          // DIVS D1,D7 (overflow)
         0xC1FA, 0xFFF0,  // MULS -16(PC),D0
         0x4E71,          // NOP
     },
     2000, jmp_start, false,
     {{1, 7}, {2, 0x1234}, {3, 0x5678}, {4, 0x00012345}, {5, 0xFFFE1234}, {6, 0x00040000}, {7, 0x7FFF0000},
      {10, 0x6000}},
     {{0x6000, 0xB7C3}, {0x6010, 0x0005}},  // the (A2) multiplier and the 16(A2) divisor
     {}},
    // All eight destination forms, true and false conditions; A0 and A2 end
    // each block where they started.
    {"scc",
     {
         0x50C0,                  // ST D0
         0x51C1,                  // SF D1
         0x56D0,                  // SNE (A0)
         0x57D8,                  // SEQ (A0)+
         0x52E0,                  // SHI -(A0)
         0x5CEA, 0x0010,          // SGE 16(A2)
         0x5DF2, 0x6004,          // SLT 4(A2,D6.W)
         0x5AF8, 0x5300,          // SPL $5300.W
         0x5BF9, 0x0000, 0x5302,  // SMI $5302.L
         0x54C2,                  // SCC D2
         0x55D2,                  // SCS (A2)
     },
     2000, jmp_start, false, {{8, 0x5000}, {10, 0x5100}, {6, 0}}, {}, {{10, 0x5100, 0x5100}}},
    // A0 and A1 point into a data page; the loop sets them again each pass
    // (by subtraction, so the block needs no other family).
    {"sub",
     {
         0x91C8,                          // SUBA.L A0,A0
         0x91FC, 0xFFFF, 0xC000,          // SUBA.L #-$4000,A0
         0x93C9,                          // SUBA.L A1,A1
         0x93FC, 0xFFFF, 0xBF00,          // SUBA.L #-$4100,A1
         0x9041,                          // SUB.W D1,D0
         0x9081,                          // SUB.L D1,D0
         0x5382,                          // SUBQ.L #1,D2
         0x90C1,                          // SUBA.W D1,A0
         0x0483, 0x0001, 0x2345,          // SUBI.L #$12345,D3
         0x91C8,                          // SUBA.L A0,A0
         0x91FC, 0xFFFF, 0xC000,          // SUBA.L #-$4000,A0
         0x9050,                          // SUB.W (A0),D0
         0x90A8, 0x0010,                  // SUB.L 16(A0),D0
         0x92F0, 0x1060,                  // SUBA.W $60(A0,D1.W),A1 (a word nothing writes)
         0x9150,                          // SUB.W D0,(A0)
         0x9198,                          // SUB.L D0,(A0)+
         0x5368, 0x0020,                  // SUBQ.W #1,32(A0)
         0x04B8, 0x0000, 0x0101, 0x4040,  // SUBI.L #$101,$4040.W
         0x9149,                          // SUBX.W -(A1),-(A0)
         0x9189,                          // SUBX.L -(A1),-(A0)
         0x9181,                          // SUBX.L D1,D0
         0x51CF, 0x0000,                  // DBF D7 to the start
     },
     1, jmp_start, true, {}, {}, {}},
};
// clang-format on

// The shared measuring fixture: the row's program over flat memory, reset.
struct rig {
    m68k_flat_bus bus;
    m68000_device cpu;
    uint32_t end = start;          // the address after the program
    std::vector<uint16_t> program; // its words as laid down

    explicit rig(const code_block &b) {
        bus.attach(cpu);
        // Reads take the host words as they do on the board (nothing logs here).
        bus.publish_pages();
        for (int i = 0; i < b.copies; ++i)
            for (uint16_t w : b.words) {
                bus.set_word(end, w);
                end += 2;
            }
        if (b.branch_back) bus.set_word(end - 2, uint16_t(start - (end - 2)));
        for (uint16_t w : b.tail) {
            bus.set_word(end, w);
            end += 2;
        }
        for (uint32_t a = start; a < end; a += 2) program.push_back(bus.word(a));
        bus.set_word(subroutine, 0x4E75); // RTS
        for (const data_word &d : b.data) bus.set_word(d.address, d.value);
        bus.set_long(0, 0x8000); // reset: SSP and PC
        bus.set_long(4, start);
        for (uint32_t v = 2; v < 256; ++v) bus.set_long(v * 4, trap);
        bus.set_word(trap, 0x60FE);
        cpu.reset();
        for (const reg_value &r : b.regs) cpu.regs[r.index] = r.value;
    }

    // Whether the program still holds the words laid down (no write reached it).
    bool program_intact() const {
        for (uint32_t a = start; a < end; a += 2)
            if (bus.word(a) != program[(a - start) / 2]) return false;
        return true;
    }

    bool in_its_code(const code_block &b, bool after_reset) const {
        if (after_reset && cpu.state < first_instruction_state) return false;
        const bool in_program = cpu.pc >= start && cpu.pc <= end + 4;
        const bool in_subroutine = cpu.pc >= subroutine && cpu.pc <= subroutine + 4;
        if (!in_program && !in_subroutine) return false;
        for (const reg_range &k : b.keep)
            if (cpu.regs[k.index] < k.lo || cpu.regs[k.index] > k.hi) return false;
        return true;
    }
};

void run_block(benchmark::State &state, const code_block &b) {
    rig r(b);
    // The program must stay in its instructions: no exception state, PC in range.
    for (int i = 0; i < 100; ++i) {
        r.cpu.cycles_left = 997;
        r.cpu.run();
        if (!r.in_its_code(b, i > 0)) {
            state.SkipWithError("benchmark program left its code");
            return;
        }
    }
    int64_t cycles = 0;
    for (auto _ : state) {
        r.cpu.cycles_left = 1'000'000;
        r.cpu.run();
        cycles += 1'000'000;
    }
    benchmark::DoNotOptimize(r.cpu.regs[0]);
    // And it stayed there: a program that overwrote itself or ran into an
    // exception measured something else.
    if (!r.in_its_code(b, true) || !r.program_intact())
        state.SkipWithError("benchmark program left its code while timed");
    state.counters["emulated_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char **argv) {
    for (const code_block &b : blocks)
        benchmark::RegisterBenchmark(b.name, run_block, b)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
