// Google Benchmark of the 68000 AND, OR and EOR handlers: a long run of
// register, immediate and memory forms against flat 16 MiB memory, reported
// as emulated cycles per host second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

// One block of straight-line code; the program repeats it and jumps back.
// A0 and A2 stay put, so every memory operand stays in the work area.
const std::vector<uint16_t> block = {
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
        bus.set_long(0, 0x8000);  // reset: SSP and PC
        bus.set_long(4, 0x10000);
        cpu.reset();
        cpu.cycles_left = 200;  // the reset exception
        cpu.run();
        cpu.regs[8] = 0x5000;
        cpu.regs[10] = 0x5100;
        cpu.regs[6] = 0;
        cpu.regs[1] = 0x1234;
    }
};

void logic_forms(benchmark::State &state) {
    rig r;
    // The program must stay in its instructions: no exception state, PC in range.
    for (int i = 0; i < 100; ++i) {
        r.cpu.cycles_left = 997;
        r.cpu.run();
        if (r.cpu.state < 10 || r.cpu.pc < 0x10000 || r.cpu.pc > 0x40000 || r.cpu.regs[8] != 0x5000) {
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
BENCHMARK(logic_forms)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
