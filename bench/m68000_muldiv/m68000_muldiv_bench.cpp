// Google Benchmark of the 68000 core on multiply and divide forms (register,
// memory and immediate sources; completed divisions and overflows) against
// flat 16 MiB memory, reported as emulated cycles per host second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

// D1 = 7 stays the divisor; D7 = 0x7FFF0000 overflows every time.
const std::vector<uint16_t> block = {
    0xC4C1,          // MULU D1,D2
    0xC7D2,          // MULS (A2),D3
    0x88C1,          // DIVU D1,D4
    0x8BFC, 0x0007,  // DIVS #7,D5
    0x8CEA, 0x0010,  // DIVU 16(A2),D6
    0x8FC1,          // DIVS D1,D7 (overflow)
    0xC1FA, 0xFFF0,  // MULS -16(PC),D0
    0x4E71,          // NOP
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
        bus.set_word(0x6000, 0xB7C3);  // the (A2) multiplier
        bus.set_word(0x6010, 0x0005);  // the 16(A2) divisor
        bus.set_long(0, 0x8000);       // reset: SSP and PC
        bus.set_long(4, 0x10000);
        cpu.reset();
        cpu.regs[1] = 7;
        cpu.regs[2] = 0x1234;
        cpu.regs[3] = 0x5678;
        cpu.regs[4] = 0x00012345;
        cpu.regs[5] = 0xFFFE1234;
        cpu.regs[6] = 0x00040000;
        cpu.regs[7] = 0x7FFF0000;
        cpu.regs[10] = 0x6000;
    }
};

void muldiv_line(benchmark::State &state) {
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
    int64_t cycles = 0;
    for (auto _ : state) {
        r.cpu.cycles_left = 1'000'000;
        r.cpu.run();
        cycles += 1'000'000;
    }
    benchmark::DoNotOptimize(r.cpu.regs[0]);
    state.counters["emulated_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(muldiv_line)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
