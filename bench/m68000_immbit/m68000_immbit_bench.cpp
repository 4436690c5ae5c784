// Google Benchmark of the 68000 immediate logic and bit operations: a long
// run of ORI, ANDI, EORI (register, memory, CCR, SR) and BTST, BCHG, BCLR,
// BSET over flat 16 MiB memory, reported as emulated cycles per host second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

// One block; A0 points into a data area and is left where it was.
const std::vector<uint16_t> block = {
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
        bus.set_word(at, 0x4ED4);  // JMP (A4)
        bus.set_long(0, 0x8000);   // reset: SSP and PC
        bus.set_long(4, 0x10000);
        cpu.reset();
        cpu.regs[1] = 5;
        cpu.regs[8] = 0x6000;
        cpu.regs[12] = 0x10000;
    }
};

void immbit(benchmark::State &state) {
    rig r;
    // The program must stay in its instructions: no exception state, PC in range.
    for (int i = 0; i < 100; ++i) {
        r.cpu.cycles_left = 997;
        r.cpu.run();
        if ((r.cpu.state < 10 && i > 0) || r.cpu.pc < 0x10000 || r.cpu.pc > 0x30000 || r.cpu.regs[8] < 0x6000 || r.cpu.regs[8] > 0x6004) {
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
BENCHMARK(immbit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
