// Google Benchmark of the byte-move, register-list and address-move forms:
// a long run of them over flat memory, in emulated cycles per host second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace {

using namespace krv;

// One block; the program repeats it 2000 times and jumps back to its start.
const std::vector<uint16_t> mix = {
    0x41F9, 0x0002, 0x0000,  // LEA $20000.L,A0
    0x43F9, 0x0002, 0x0100,  // LEA $20100.L,A1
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
};

void move_misc_mix(benchmark::State &state) {
    m68k_flat_bus bus;
    m68000_device cpu;
    bus.attach(cpu);
    // 2000 copies of the block, then JMP $10000.L; reset gives SSP $8000, PC $10000.
    std::vector<uint16_t> program;
    for (int i = 0; i < 2000; ++i) program.insert(program.end(), mix.begin(), mix.end());
    program.insert(program.end(), {0x4EF9, 0x0001, 0x0000});
    for (size_t i = 0; i < program.size(); ++i) bus.set_word(uint32_t(0x10000 + 2 * i), program[i]);
    const uint32_t end = uint32_t(0x10000 + 2 * program.size());
    bus.set_long(0, 0x8000);
    bus.set_long(4, 0x10000);
    cpu.reset();
    // The program must stay in its instructions: no exception state, a balanced stack.
    for (int i = 0; i < 100; ++i) {
        cpu.cycles_left = 997;
        cpu.run();
        if ((cpu.state < 10 && i > 0) || cpu.regs[16] < 0x7FE0 || cpu.regs[16] > 0x8000 || cpu.pc < 0x10000 ||
            cpu.pc > end + 2) {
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
BENCHMARK(move_misc_mix)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
