// Google Benchmark of the 68000 subtraction handlers: a loop over register,
// immediate, memory-source, read-modify-write and extended forms, reported
// as emulated cycles per host second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

// A0 and A1 point into a data page; the loop sets them again each pass (by
// subtraction, as only the core and this family are built).
const std::vector<uint16_t> loop_body = {
    0x91C8,                  // SUBA.L A0,A0
    0x91FC, 0xFFFF, 0xC000,  // SUBA.L #-$4000,A0
    0x93C9,                  // SUBA.L A1,A1
    0x93FC, 0xFFFF, 0xBF00,  // SUBA.L #-$4100,A1
    0x9041,                  // SUB.W D1,D0
    0x9081,                  // SUB.L D1,D0
    0x5382,                  // SUBQ.L #1,D2
    0x90C1,                  // SUBA.W D1,A0
    0x0483, 0x0001, 0x2345,  // SUBI.L #$12345,D3
    0x91C8,                  // SUBA.L A0,A0
    0x91FC, 0xFFFF, 0xC000,  // SUBA.L #-$4000,A0
    0x9050,                  // SUB.W (A0),D0
    0x90A8, 0x0010,          // SUB.L 16(A0),D0
    0x92F0, 0x1060,          // SUBA.W $60(A0,D1.W),A1 (a word nothing writes)
    0x9150,                  // SUB.W D0,(A0)
    0x9198,                  // SUB.L D0,(A0)+
    0x5368, 0x0020,          // SUBQ.W #1,32(A0)
    0x04B8, 0x0000, 0x0101, 0x4040,  // SUBI.L #$101,$4040.W
    0x9149,                  // SUBX.W -(A1),-(A0)
    0x9189,                  // SUBX.L -(A1),-(A0)
    0x9181,                  // SUBX.L D1,D0
    0x51CF, 0x0000,          // DBF D7,loop (displacement filled in below)
};

void sub_loop(benchmark::State &state) {
    m68k_flat_bus bus;
    m68000_device cpu;
    bus.attach(cpu);
    const uint32_t start = 0x10000;
    uint32_t at = start;
    for (uint16_t w : loop_body) {
        bus.set_word(at, w);
        at += 2;
    }
    bus.set_word(at - 2, uint16_t(start - (at - 2)));
    bus.set_word(at, 0x4EF9);  // JMP start.L (after D7 runs out)
    bus.set_long(at + 2, start);
    bus.set_long(0, 0x8000);
    bus.set_long(4, start);
    cpu.reset();
    // The program must stay in its loop: no exception state after the reset.
    for (int i = 0; i < 100; ++i) {
        cpu.cycles_left = 997;
        cpu.run();
        if ((cpu.state < 10 && i > 0) || cpu.pc < start || cpu.pc > at + 8) {
            state.SkipWithError("benchmark program left its code");
            return;
        }
    }
    int64_t cycles = 0;
    for (auto _ : state) {
        cpu.cycles_left = 1'000'000;
        cpu.run();
        cycles += 1'000'000;
    }
    benchmark::DoNotOptimize(cpu.regs[0]);
    state.counters["emulated_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(sub_loop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
