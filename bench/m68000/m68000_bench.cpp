// Google Benchmark of the 68000 core: a long run of the built system and
// program-control forms against flat 16 MiB memory, reported as emulated
// cycles per host second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

// One block of straight-line code; the program repeats it and jumps back.
const std::vector<uint16_t> block = {
    0x4E71,                  // NOP
    0x40C0,                  // MOVE SR,D0
    0x44C0,                  // MOVE D0,CCR
    0x6602,                  // BNE.B +2 (taken or not, by the flags)
    0x4E71,                  // NOP
    0x6002,                  // BRA.B +2
    0x4E71,                  // (skipped)
    0x4E56, 0xFFFC,          // LINK A6,#-4
    0x4E5E,                  // UNLK A6
    0x50C9, 0x0000,          // DBT D1 (falls through)
    0x4E68,                  // MOVE USP,A0
    0x4E60,                  // MOVE A0,USP
    0x4EB8, 0x7000,          // JSR $7000.W
    0x6700, 0x0002,          // BEQ.W +2
    0x4E71,                  // NOP
};

struct rig {
    m68k_flat_bus bus;
    m68000_device cpu;
    rig() {
        bus.attach(cpu);
        uint32_t at = 0x10000;
        for (int i = 0; i < 2000; ++i)
            for (uint16_t w : block) {
                bus.set_word(at, w);
                at += 2;
            }
        bus.set_word(at, 0x4EF9);  // JMP $10000.L
        bus.set_long(at + 2, 0x10000);
        bus.set_word(0x7000, 0x4E75);  // RTS
        bus.set_long(0, 0x8000);       // reset: SSP and PC
        bus.set_long(4, 0x10000);
        cpu.reset();
    }
};

void straight_line(benchmark::State &state) {
    rig r;
    // The program must stay in its instructions: no exception state, PC in range.
    for (int i = 0; i < 100; ++i) {
        r.cpu.cycles_left = 997;
        r.cpu.run();
        if ((r.cpu.state < 10 && i > 0) || r.cpu.regs[16] < 0x7FF0 || r.cpu.regs[16] > 0x8000 || r.cpu.pc < 0x7000 || r.cpu.pc > 0x30000) {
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
    state.counters["emulated_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(straight_line)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
