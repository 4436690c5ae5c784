// Google Benchmark of the 68000 word and long moves: a long run of MOVE.W,
// MOVEA.W, MOVE.L, MOVEA.L and MOVEQ over the main addressing modes against
// flat 16 MiB memory, reported as emulated cycles per host second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

// One block; A0-A3 point into a data area that the block leaves where it was.
const std::vector<uint16_t> block = {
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
};

struct rig {
    m68k_flat_bus bus;
    m68000_device cpu;
    rig() {
        bus.attach(cpu);
        uint32_t at = 0x10000;
        for (int i = 0; i < 1000; ++i)
            for (uint16_t w : block) {
                bus.set_word(at, w);
                at += 2;
            }
        // JMP (A4) back to the start, with the data pointers reset first.
        const uint16_t tail[] = {0x207C, 0x0000, 0x6000,   // MOVEA.L #$6000,A0
                                 0x227C, 0x0000, 0x6100,   // MOVEA.L #$6100,A1
                                 0x4ED4};                  // JMP (A4)
        for (uint16_t w : tail) {
            bus.set_word(at, w);
            at += 2;
        }
        bus.set_long(0, 0x8000);  // reset: SSP and PC
        bus.set_long(4, 0x10000);
        cpu.reset();
        cpu.regs[8] = 0x6000;
        cpu.regs[9] = 0x6100;
        cpu.regs[12] = 0x10000;
    }
};

void moves(benchmark::State &state) {
    rig r;
    // The program must stay in its instructions: no exception state, PC in range.
    for (int i = 0; i < 100; ++i) {
        r.cpu.cycles_left = 997;
        r.cpu.run();
        if ((r.cpu.state < 10 && i > 0) || r.cpu.pc < 0x10000 || r.cpu.pc > 0x30000) {
            state.SkipWithError("benchmark program left its code");
            return;
        }
    }
    if (r.cpu.regs[3] != 0x12345678 || r.cpu.regs[6] != 0x12345678) {
        state.SkipWithError("benchmark program did not move its values");
        return;
    }
    int64_t cycles = 0;
    for (auto _ : state) {
        r.cpu.cycles_left = 1'000'000;
        r.cpu.run();
        cycles += 1'000'000;
    }
    benchmark::DoNotOptimize(r.cpu.regs[0]);
    state.counters["emulated_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(moves)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
