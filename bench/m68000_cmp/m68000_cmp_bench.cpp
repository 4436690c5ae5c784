// Google Benchmark of the compare family: a loop of TST, CMP, CMPA, CMPI,
// CMPM and CHK forms closed by a branch, reported as emulated cycles per
// host second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

constexpr uint32_t loop_at = 0x10000;

// The (A0)+ and (A1)+ steps are undone inside the loop, so it runs forever.
const uint16_t loop_words[] = {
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
};

void compare_loop(benchmark::State &state) {
    m68k_flat_bus bus;
    m68000_device cpu;
    bus.attach(cpu);
    uint32_t at = loop_at;
    for (uint16_t w : loop_words) {
        bus.set_word(at, w);
        at += 2;
    }
    bus.set_word(at, 0x6000);  // BRA.W back to the loop
    bus.set_word(at + 2, uint16_t(loop_at - (at + 2)));
    bus.set_long(0, 0x8000);
    bus.set_long(4, loop_at);
    cpu.reset();
    for (int i = 0; i < 100; ++i) {
        cpu.cycles_left = 997;
        cpu.run();
        if ((cpu.state < 10 && i > 0) || cpu.pc < loop_at || cpu.pc > at + 4) {
            state.SkipWithError("benchmark loop left its code");
            return;
        }
    }
    int64_t cycles = 0;
    for (auto _ : state) {
        cpu.cycles_left = 1'000'000;
        cpu.run();
        cycles += 1'000'000;
    }
    benchmark::DoNotOptimize(cpu.sr);
    state.counters["emulated_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(compare_loop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
