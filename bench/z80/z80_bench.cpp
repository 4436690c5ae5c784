// Speed of the Z80 core on an instruction mix that spans the unprefixed,
// CB, DD, FD, DDCB, FDCB and ED sets, with a block copy; reports T-states
// per host second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "cpu/z80/z80_cpu.h"

namespace {

uint8_t g_mem[65536];

uint8_t read_cb(void *, uint16_t a) { return g_mem[a]; }
void write_cb(void *, uint16_t a, uint8_t v) { g_mem[a] = v; }

// Assembled from:
//         ld sp,0xF000 / ld ix,0x4000 / ld iy,0x5000
// loop:   ld b,16
// inner:  ld a,(ix+1) / add a,(iy+2) / ld (ix+3),a / rlc (ix+4) / bit 3,(iy+5)
//         srl c / rl d / inc hl / adc hl,de / xor e / and 0x7F / push hl / pop de
//         ld e,(hl) / djnz inner
//         ld hl,0x6000 / ld de,0x7000 / ld bc,0x0020 / ldir / call sub / jr loop
// sub:    exx / ld a,r / neg / exx / ret
const uint8_t g_program[] = {
    0x31, 0x00, 0xf0, 0xdd, 0x21, 0x00, 0x40, 0xfd, 0x21, 0x00, 0x50, 0x06, 0x10, 0xdd, 0x7e, 0x01, 0xfd,
    0x86, 0x02, 0xdd, 0x77, 0x03, 0xdd, 0xcb, 0x04, 0x06, 0xfd, 0xcb, 0x05, 0x5e, 0xcb, 0x39, 0xcb, 0x12,
    0x23, 0xed, 0x5a, 0xab, 0xe6, 0x7f, 0xe5, 0xd1, 0x5e, 0x10, 0xe0, 0x21, 0x00, 0x60, 0x11, 0x00, 0x70,
    0x01, 0x20, 0x00, 0xed, 0xb0, 0xcd, 0x3d, 0x00, 0x18, 0xce, 0xd9, 0xed, 0x5f, 0xed, 0x44, 0xd9, 0xc9,
};

// One call per iteration with a budget of about one 60 Hz slice of the board's Z80.
void z80_instruction_mix(benchmark::State &state) {
    std::memset(g_mem, 0, sizeof g_mem);
    std::memcpy(g_mem, g_program, sizeof g_program);
    static z80_cpu cpu;
    cpu.mem_read = read_cb;
    cpu.mem_write = write_cb;
    cpu.init();
    cpu.reset();
    constexpr int budget = 59659;
    int64_t t_states = 0;
    for (auto _ : state) {
        cpu.cycles_left = budget;
        cpu.run();
        t_states += budget - cpu.cycles_left;
    }
    benchmark::DoNotOptimize(cpu.af);
    state.counters["T_per_second"] = benchmark::Counter(double(t_states), benchmark::Counter::kIsRate);
}
BENCHMARK(z80_instruction_mix);

} // namespace

BENCHMARK_MAIN();
