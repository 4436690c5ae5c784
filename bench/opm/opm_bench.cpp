// Speed of the YM2151 engine with all eight channels keyed and the LFO on.
#include "opm/opm.h"

#include <benchmark/benchmark.h>

namespace {

struct bench_intf : opm::opm_interface {};

void write_reg(opm::ym2151 &chip, uint8_t reg, uint8_t value) {
    chip.write(0, reg);
    chip.write(1, value);
}

void setup_busy_chip(opm::ym2151 &chip) {
    chip.reset();
    write_reg(chip, 0x18, 0xc0);   // LFO rate
    write_reg(chip, 0x19, 0x40);   // AMD
    write_reg(chip, 0x19, 0xc0);   // PMD
    write_reg(chip, 0x1b, 0x02);   // triangle
    for (uint8_t c = 0; c < 8; ++c) {
        write_reg(chip, uint8_t(0x20 + c), uint8_t(0xc0 | (3 << 3) | c));
        write_reg(chip, uint8_t(0x28 + c), uint8_t(0x20 + c * 8));
        write_reg(chip, uint8_t(0x38 + c), 0x31);
        for (uint8_t o = 0; o < 4; ++o) {
            uint8_t slot = uint8_t(o * 8 + c);
            write_reg(chip, uint8_t(0x40 + slot), uint8_t(0x11 + o));
            write_reg(chip, uint8_t(0x60 + slot), uint8_t(o * 6));
            write_reg(chip, uint8_t(0x80 + slot), 0x1f);
            write_reg(chip, uint8_t(0xa0 + slot), 0x85);
            write_reg(chip, uint8_t(0xc0 + slot), 0x03);
            write_reg(chip, uint8_t(0xe0 + slot), 0x27);
        }
        write_reg(chip, 0x08, uint8_t(0x78 | c));
    }
}

void bm_all_channels_lfo(benchmark::State &state) {
    bench_intf intf;
    opm::ym2151 chip(intf);
    setup_busy_chip(chip);
    opm::frame buf[opm::ym2151::max_frames];
    for (auto _ : state) {
        chip.generate(buf, opm::ym2151::max_frames);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * opm::ym2151::max_frames);
    state.counters["x_real_time"] = benchmark::Counter(
        double(state.iterations()) * opm::ym2151::max_frames / (3579545.0 / 64.0), benchmark::Counter::kIsRate);
}
BENCHMARK(bm_all_channels_lfo);

} // namespace

BENCHMARK_MAIN();
