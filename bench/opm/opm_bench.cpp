// Speed of the YM2151 engine: every channel playing with the LFO on, half of
// them silent, all silent, and a tune that keys and releases notes as a
// game's sound program does.
#include "opm/opm.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

struct bench_intf : opm::opm_interface {};

// The clock of the next write from the start of the chip's next sample: a host that waits
// out the busy time writes every 68 clocks, and the chip takes each write whole.
uint32_t next_write = 0;

void write_reg(opm::ym2151 &chip, uint8_t reg, uint8_t value) {
    chip.write(0, reg, next_write);
    chip.write(1, value, next_write + 4);
    next_write += 68;
}

void generate(opm::ym2151 &chip, opm::frame *buf, uint32_t count) {
    chip.generate(buf, count);
    next_write -= std::min(next_write, 64 * count);
}

// Eight voices with vibrato and tremolo. A sustain held at D1L keeps keyed notes
// sounding however long a run lasts; `release` is the D1L/RR byte.
void setup_voices(opm::ym2151 &chip, uint8_t release = 0x27) {
    chip.reset();
    next_write = 0;
    write_reg(chip, 0x18, 0xc0); // LFO rate
    write_reg(chip, 0x19, 0x40); // AMD
    write_reg(chip, 0x19, 0xc0); // PMD
    write_reg(chip, 0x1b, 0x02); // triangle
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
            write_reg(chip, uint8_t(0xc0 + slot), 0x00);
            write_reg(chip, uint8_t(0xe0 + slot), release);
        }
    }
}

void key(opm::ym2151 &chip, uint8_t channel, bool on) { write_reg(chip, 0x08, uint8_t((on ? 0x78 : 0) | channel)); }

void run(benchmark::State &state, opm::ym2151 &chip, void (*between)(opm::ym2151 &, int64_t)) {
    opm::frame buf[opm::ym2151::max_frames];
    int64_t chunk = 0;
    for (auto _ : state) {
        if (between) between(chip, chunk++);
        generate(chip, buf, opm::ym2151::max_frames);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * opm::ym2151::max_frames);
    state.counters["x_real_time"] = benchmark::Counter(
        double(state.iterations()) * opm::ym2151::max_frames / (3579545.0 / 64.0), benchmark::Counter::kIsRate);
}

// Keys channels [0, playing); the rest play a note and release it to silence first.
void bm_playing(benchmark::State &state) {
    bench_intf intf;
    opm::ym2151 chip(intf);
    setup_voices(chip);
    const auto playing = uint8_t(state.range(0));
    for (uint8_t c = 0; c < 8; ++c) key(chip, c, true);
    opm::frame buf[opm::ym2151::max_frames];
    // The setup's writes have all landed.
    while (next_write > 0) generate(chip, buf, 64);
    for (uint8_t c = playing; c < 8; ++c) {
        for (uint8_t o = 0; o < 4; ++o) write_reg(chip, uint8_t(0xe0 + o * 8 + c), 0x2f); // fastest release
        key(chip, c, false);
    }
    for (int i = 0; i < 4; ++i) generate(chip, buf, opm::ym2151::max_frames);
    run(state, chip, nullptr);
}
BENCHMARK(bm_playing)->ArgName("channels")->Arg(8)->Arg(4)->Arg(0);

// A tune step every 24 chunks (0.11 s): the lower four channels change notes, the
// upper four play one short note each in turn, so about half the channels sound;
// no vibrato or tremolo, as in most game music.
void tune_step(opm::ym2151 &chip, int64_t chunk) {
    if (chunk % 24 != 0) return;
    const auto step = uint8_t(chunk / 24);
    for (uint8_t c = 0; c < 4; ++c) {
        key(chip, c, false);
        write_reg(chip, uint8_t(0x28 + c), uint8_t(0x20 + ((step * 5 + c * 7) & 0x3f)));
        key(chip, c, true);
    }
    const auto lead = uint8_t(4 + step % 4);
    key(chip, uint8_t(4 + (step + 3) % 4), false);
    key(chip, lead, true);
}

void bm_tune(benchmark::State &state) {
    bench_intf intf;
    opm::ym2151 chip(intf);
    setup_voices(chip, 0x2c);
    for (uint8_t c = 0; c < 8; ++c) write_reg(chip, uint8_t(0x38 + c), 0x00);
    run(state, chip, tune_step);
}
BENCHMARK(bm_tune);

} // namespace

BENCHMARK_MAIN();
