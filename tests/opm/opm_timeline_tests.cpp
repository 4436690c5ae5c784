// The chip's timeline where accesses and landings come close together: the bus take, where
// a write lands by register class, timer B's load bit and the noise frequency seen at every
// cycle, a clocked LFO pass's add, the LFO reset's gate, the rate counter's read, the
// clocks the flags change at, a channel's operators each at its own rate and a step's new
// rate within a run, and the test register's bits on the slots and the status port. Each
// expected value comes from a reference of the rule written here, cycle by cycle, or from a
// chip the rule says must act alike; never from the engine's output.
#include "tests/opm/opm_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace opm_test;

namespace {

// Clocks and cycles count from the reset. The bus is sampled on even clocks: an access at
// an odd clock acts as the next.
constexpr int64_t cycle_of(int64_t clock) { return (clock + 1) >> 1; }
// A mode register's data byte lands a cycle after its own.
constexpr int64_t mode_lands(int64_t data_clock) { return cycle_of(data_clock) + 1; }
// The first cycle from `from` on that is `own` modulo `every`.
constexpr int64_t first_own(int64_t from, int64_t own, int64_t every) { return from + ((own - from) & (every - 1)); }
// The data clock whose byte lands a mode register at `cycle` (an even clock).
constexpr int64_t data_clock_landing_at(int64_t cycle) { return 2 * (cycle - 1); }
// The first grid sample whose read at `read` cycles from its start (the slot's number among
// them) sees a landing at cycle `at`: grid sample n reads at 32 n + read, after the landings
// before that cycle.
constexpr int64_t first_reader(int64_t at, int64_t read) { return ((at - read) >> 5) + 1; }

// A host that drives a chip at clocks from the reset: it makes the samples before each
// access and keeps every frame, frames[k] being the chip's k-th, and where `per_sample` is
// set the LFO's register after each sample.
struct host {
    recording_intf intf;
    opm::ym2151 chip{intf};
    std::vector<opm::frame> frames;
    bool per_sample = false;
    std::vector<uint16_t> lfo;

    host() {
        intf.chip = &chip;
        reset();
    }
    void reset() {
        chip.reset();
        intf.irq = false;
        frames.clear();
        lfo.clear();
    }
    void run_to(uint64_t sample) {
        opm::frame buf[opm::ym2151::max_frames];
        while (chip.samples_made() < sample) {
            const auto n =
                uint32_t(per_sample ? 1 : std::min<uint64_t>(sample - chip.samples_made(), opm::ym2151::max_frames));
            chip.generate(buf, n);
            frames.insert(frames.end(), buf, buf + n);
            if (per_sample) lfo.push_back(chip.lfo_register());
        }
    }
    uint32_t at(int64_t clock) {
        run_to(uint64_t(clock) / 64);
        return uint32_t(clock - int64_t(64 * chip.samples_made()));
    }
    void access(uint32_t port, uint8_t byte, int64_t clock) { chip.write(port, byte, at(clock)); }
    // The address at `clock`, the data byte 4 clocks later.
    void write(uint8_t reg, uint8_t value, int64_t clock) {
        access(0, reg, clock);
        access(1, value, clock + 4);
    }
    uint8_t read(int64_t clock) { return chip.read(0, at(clock)); }
    void wake(int64_t clock) { chip.wake(at(clock)); }
    int64_t now() const { return int64_t(64 * chip.samples_made()); }
};

// A chip's state at a sample boundary with the frames made before it, to start cases from.
struct saved {
    std::vector<uint8_t> blob;
    std::vector<opm::frame> frames;
    std::vector<uint16_t> lfo;
    void take(const host &h) {
        h.chip.save(blob);
        frames = h.frames;
        lfo = h.lfo;
    }
    void put(host &h) const {
        ASSERT_TRUE(h.chip.restore(blob));
        h.frames = frames;
        h.lfo = lfo;
    }
};

// Collects the differences of a table and reports how many there were and the first.
struct mismatches {
    size_t count = 0;
    std::string first;
    bool check(bool ok, const std::string &what) {
        if (!ok && count++ == 0) first = what;
        return ok;
    }
};

// ---- Timers ----

// A landing of a timer register (0x14 unless told) at its cycle.
struct mode_landing {
    int64_t at;
    uint8_t value;
    uint8_t reg = 0x14;
};

// The bits of 0x14 for the two timers: a load bit and an enable (flag) bit each.
constexpr uint8_t load_a = 0x01, load_b = 0x02, enable_a = 0x04, enable_b = 0x08;

// Timer A takes its load bit once a sample, at cycle 1, with every landing by that cycle:
// it counts there by the bit the sample before took, or loads NA where the bit rose. The
// clock of its first flag from the reset (clock 4 of the overflow's sample), or -1.
int64_t timer_a_flag(const std::vector<mode_landing> &landings, uint32_t na, uint64_t samples) {
    uint32_t count = 0;
    bool taken = false;
    uint8_t mode = 0;
    size_t i = 0;
    for (uint64_t m = 0; m < samples; ++m) {
        for (; i < landings.size() && landings[i].at <= int64_t(32 * m + 1); ++i)
            if (landings[i].reg == 0x14) mode = landings[i].value;
        if (taken) {
            if (++count >= 1024) {
                count = na;
                if (mode & enable_a) return int64_t(64 * m + 4);
            }
        } else if (mode & load_a) {
            count = na;
        }
        taken = mode & load_a;
    }
    return -1;
}

// Timer B sees its load bit at every cycle, from the one after it lands: a rising bit loads
// NB (as 0x12 stands then), and the timer counts at cycle 1 of each sample 15 modulo 16
// where the bit stood at that cycle and the one before. The clock of its first flag, or -1.
int64_t timer_b_flag(const std::vector<mode_landing> &landings, uint32_t nb, uint64_t samples) {
    uint32_t count = 0;
    bool before = false;
    uint8_t mode = 0;
    size_t i = 0;
    for (int64_t c = 0; c < int64_t(32 * samples); ++c) {
        for (; i < landings.size() && landings[i].at < c; ++i) {
            if (landings[i].reg == 0x12) nb = landings[i].value;
            if (landings[i].reg == 0x14) mode = landings[i].value;
        }
        const bool bit = mode & load_b;
        if (bit && !before) {
            count = nb;
        } else if (bit && c % 32 == 1 && (c / 32) % 16 == 15 && ++count >= 256) {
            count = nb;
            if (mode & enable_b) return 64 * (c / 32) + 4;
        }
        before = bit;
    }
    return -1;
}

// Both timers run with their flags; their load bits are cleared (0x14 = 0x0c) at every clock
// of sample 46 and set again 6 to 76 clocks later. Timer B restarts from NB at the set
// bit's landing wherever the pulse falls; timer A only where a cycle-1 take saw the bit
// cleared, and counts on where both landings fall between two takes. The flags come where
// the references put them, to the clock: not yet at the clock before, up at it. A rule that
// took B's bit once a sample, at its last cycle, misses the pulses that fall between two of
// those cycles.
TEST(opm_timeline, a_load_bit_pulse_restarts_timer_b_at_its_cycle_and_timer_a_at_its_take) {
    constexpr uint32_t na = 964, nb = 250; // periods of 60 samples and 6 counts of timer B
    constexpr uint64_t pulse_sample = 46, samples = 200;
    constexpr int64_t start = 128; // the load of both timers
    host h;
    mismatches bad;
    size_t a_between_takes = 0, a_across_a_take = 0, b_missed_by_last_cycle = 0, cases = 0;
    const std::vector<mode_landing> no_pulse{{mode_lands(start + 4), 0x0f}};
    const int64_t b_unpulsed = timer_b_flag(no_pulse, nb, samples);
    for (int64_t offset = 0; offset < 64; ++offset)
        for (int64_t gap = 6; gap <= 76; gap += 2) {
            h.reset();
            h.write(0x10, uint8_t(na >> 2), 0);
            h.write(0x11, uint8_t(na & 3), 16);
            h.write(0x12, uint8_t(nb), 32);
            h.write(0x14, 0x0f, start);
            const int64_t clear = int64_t(64 * pulse_sample) + offset, set = clear + gap;
            h.access(0, 0x14, clear - 8);
            h.access(1, enable_a | enable_b, clear);
            h.access(1, 0x0f, set);
            const int64_t l_clear = mode_lands(clear), l_set = mode_lands(set);
            const std::vector<mode_landing> landings{no_pulse[0], {l_clear, 0x0c}, {l_set, 0x0f}};
            const int64_t fa = timer_a_flag(landings, na, samples), fb = timer_b_flag(landings, nb, samples);
            ASSERT_GT(fa, set);
            ASSERT_GT(fb, set);
            // Timer A's take at cycle 1 sees the landings by its own cycle, timer B's old
            // take at cycle 31 those before it.
            bool a_take_sees = false, last_cycle_sees = false;
            for (int64_t c = l_clear; c < l_set; ++c) a_take_sees |= c % 32 == 1;
            for (int64_t c = l_clear + 1; c <= l_set; ++c) last_cycle_sees |= c % 32 == 31;
            (a_take_sees ? a_across_a_take : a_between_takes) += 1;
            b_missed_by_last_cycle += !last_cycle_sees && fb != b_unpulsed;
            struct probe {
                int64_t clock;
                uint8_t flag;
                bool up;
            };
            std::vector<probe> probes{{fa - 1, 1, false}, {fa, 1, true}, {fb - 1, 2, false}, {fb, 2, true}};
            std::sort(probes.begin(), probes.end(), [](const probe &x, const probe &y) { return x.clock < y.clock; });
            for (const probe &p : probes)
                bad.check(((h.read(p.clock) & p.flag) != 0) == p.up,
                          "clear at clock " + std::to_string(offset) + " of sample 46, set " + std::to_string(gap) +
                              " clocks on: flag " + (p.flag == 1 ? "A" : "B") + (p.up ? " not up" : " up") +
                              " at clock " + std::to_string(p.clock));
            ++cases;
        }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
    // The table holds pulses between two of timer A's takes and across one, and pulses a
    // take at each sample's last cycle would miss.
    EXPECT_GT(a_between_takes, 100u);
    EXPECT_GT(a_across_a_take, 100u);
    EXPECT_GT(b_missed_by_last_cycle, 100u);
}

// ---- The noise generator ----

struct nfrq_landing {
    int64_t at;
    uint8_t value; // 0x0f's byte
};

// What the noise generator gives each sample: the bit the mixer reads (cell 11 after the
// sample), the 16 bits the LFO reads from cycle 13 to 28 (bit j at cycle 13 + j), and those
// an extra clock's pass reads from cycle 29 of the sample before to cycle 12 (bit j at
// cycle j - 3).
struct noise_trace {
    std::vector<uint8_t> out;
    std::vector<uint16_t> lfo_read;
    std::vector<uint16_t> extra_read;
};

// The noise generator cycle by cycle from the reset: a ring of 16 cells and a temporary bit
// (set at the reset). The head passes cell c at cycles c and c + 16 of each sample. The
// timer counts halves of a sample up to 31 - NFRQ, stays there a half and starts again from
// 0; at every cycle it is compared with NFRQ as that cycle sees it (a landing acts from its
// own cycle), and where they meet the cell at the head takes the temporary bit xor the cell
// two ahead, its old bit going to the temporary bit. The timer's next value is decided at
// cell 14 and taken at the half's end.
noise_trace run_noise(std::vector<nfrq_landing> landings, uint64_t samples) {
    std::stable_sort(landings.begin(), landings.end(),
                     [](const nfrq_landing &a, const nfrq_landing &b) { return a.at < b.at; });
    noise_trace t;
    uint8_t cells[16] = {};
    uint32_t temp = 1, timer = 0, nfrq = 0, decided = 0, read = 0, extra = 0;
    size_t i = 0;
    for (int64_t c = 0; c < int64_t(32 * samples); ++c) {
        for (; i < landings.size() && landings[i].at <= c; ++i) nfrq = landings[i].value & 31u;
        const uint32_t top = 31 ^ nfrq, cell = uint32_t(c & 15), k = uint32_t(c & 31);
        if (timer == top) {
            const uint32_t bit = temp ^ cells[(cell + 2) & 15];
            temp = cells[cell];
            cells[cell] = uint8_t(bit);
        }
        if (cell == 14) decided = top;
        if (cell == 15) timer = timer == decided ? 0 : (timer + 1) & 31;
        if (k >= 13 && k <= 28) read |= uint32_t(cells[k & 15]) << (k - 13);
        const uint32_t j = (k + 3) & 31;
        if (j == 0) extra = 0;
        if (j < 16) extra |= uint32_t(cells[k & 15]) << j;
        if (j == 15) t.extra_read.push_back(uint16_t(extra));
        if (k == 31) {
            t.out.push_back(cells[11]);
            t.lfo_read.push_back(uint16_t(read));
            read = 0;
        }
    }
    return t;
}

// What a chip shows of its noise: frame k carries the noise bit of chip sample k - 3 (grid
// sample k - 4 reads the sample after its own) on channel 7's C2, silent so that the bit
// reads 0 or -8; and under the noise waveform at LFRQ 0xf0 the LFO's register after each
// sample 0 of its cycle is the copy read in the sample before. The first difference from
// a trace, from `from` (a sample whose frame and LFO both follow the writes' settings) on,
// or an empty string.
std::string noise_difference(const host &h, const noise_trace &t, uint64_t from) {
    for (uint64_t k = from; k < h.frames.size(); ++k) {
        const int32_t want = t.out[k - 3] ? 0 : -8;
        if (h.frames[k].left != want)
            return "frame " + std::to_string(k) + ": " + std::to_string(h.frames[k].left) + ", not " +
                   std::to_string(want);
    }
    for (uint64_t m = from; m < h.lfo.size(); ++m)
        if (m % 8 == 0 && h.lfo[m] != t.lfo_read[m - 1])
            return "LFO register after sample " + std::to_string(m) + ": " + std::to_string(h.lfo[m]) + ", not " +
                   std::to_string(t.lfo_read[m - 1]);
    return {};
}

// The noise voice and the LFO's noise copy at NFRQ `nfrq` from clock 0: the mixer's
// noise on channel 7 (algorithm 7, both sides), the LFO stepping every cycle of 8 samples.
// Returns the landing of the noise frequency.
nfrq_landing noise_setup(host &h, uint8_t nfrq) {
    h.write(0x27, 0xc7, 0);
    h.write(0x18, 0xf0, 16);
    h.write(0x1b, 0x03, 32);
    h.write(0x0f, uint8_t(0x80 | nfrq), 48);
    return {mode_lands(52), uint8_t(0x80 | nfrq)};
}

// Two writes of 0x0f (data bytes at each clock of sample 20 and 6 to 80 clocks later, both
// with the noise on): each NFRQ acts from its own landing's cycle, also where both land in
// one sample. A rule that kept only the last landing of a sample gives other bits.
TEST(opm_timeline, two_noise_frequencies_landing_in_one_sample_each_act_from_their_cycle) {
    struct row {
        uint8_t before, first, second;
    };
    constexpr row rows[] = {{30, 31, 30}, {0, 31, 5}, {17, 3, 28}, {29, 0, 31}};
    constexpr uint64_t write_sample = 20, end = 48;
    host h;
    h.per_sample = true;
    mismatches bad;
    size_t cases = 0, in_one_sample = 0, told_apart = 0;
    for (const row &r : rows)
        for (int64_t offset = 0; offset < 64; ++offset)
            for (int64_t gap = 6; gap <= 80; gap += 2) {
                h.reset();
                const nfrq_landing setup = noise_setup(h, r.before);
                const int64_t first = int64_t(64 * write_sample) + offset, second = first + gap;
                h.access(0, 0x0f, first - 8);
                h.access(1, uint8_t(0x80 | r.first), first);
                h.access(1, uint8_t(0x80 | r.second), second);
                h.run_to(end);
                const nfrq_landing one{mode_lands(first), uint8_t(r.first)}, two{mode_lands(second), uint8_t(r.second)};
                const noise_trace t = run_noise({setup, one, two}, end);
                const std::string diff = noise_difference(h, t, 8);
                bad.check(diff.empty(), "NFRQ " + std::to_string(r.before) + ", " + std::to_string(r.first) +
                                            " at clock " + std::to_string(offset) + " of sample 20, " +
                                            std::to_string(r.second) + " " + std::to_string(gap) +
                                            " clocks on: " + diff);
                // Where the two land in one sample, keeping the last alone gives other bits.
                if (one.at / 32 == two.at / 32) {
                    const noise_trace last_only = run_noise({setup, two}, end);
                    told_apart += last_only.out != t.out || last_only.lfo_read != t.lfo_read;
                    ++in_one_sample;
                }
                ++cases;
            }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
    EXPECT_GT(told_apart, in_one_sample / 3) << "of " << in_one_sample << " cases landing in one sample";
}

// Two bytes of 0x0f taken in one chip cycle (at an odd clock and the even one after it),
// landing at cycle b of sample 20, and a third landing 5 cycles before or after in that
// sample: the two land in one cycle, and the last one written stands from it. The third
// makes the sample's noise run cut by more than one frequency.
TEST(opm_timeline, two_noise_frequencies_taken_in_one_cycle_the_last_stands) {
    struct row {
        uint8_t before, third, first, second;
        int64_t third_from_pair; // cycles from the pair's landing
    };
    constexpr row rows[] = {{30, 31, 5, 17, -5}, {0, 31, 30, 0, 5}, {17, 3, 28, 31, -5}, {29, 0, 31, 2, 5}};
    constexpr uint64_t write_sample = 20, end = 48;
    host h;
    h.per_sample = true;
    mismatches bad;
    size_t cases = 0;
    for (const row &r : rows)
        for (int64_t b = 0; b < 32; ++b) {
            const int64_t base = int64_t(32 * write_sample), a = b + r.third_from_pair;
            if (a < 0 || a > 31) continue;
            h.reset();
            const nfrq_landing setup = noise_setup(h, r.before);
            const int64_t pair = data_clock_landing_at(base + b), third = data_clock_landing_at(base + a);
            h.access(0, 0x0f, std::min(pair, third) - 16);
            if (a < b) h.access(1, uint8_t(0x80 | r.third), third);
            h.access(1, uint8_t(0x80 | r.first), pair - 1);
            h.access(1, uint8_t(0x80 | r.second), pair);
            if (a > b) h.access(1, uint8_t(0x80 | r.third), third);
            h.run_to(end);
            const noise_trace t = run_noise(
                {setup, {base + a, uint8_t(r.third)}, {base + b, uint8_t(r.first)}, {base + b, uint8_t(r.second)}},
                end);
            const std::string diff = noise_difference(h, t, 8);
            bad.check(diff.empty(), "NFRQ " + std::to_string(r.before) + ", " + std::to_string(r.first) + " then " +
                                        std::to_string(r.second) + " landing at cycle " + std::to_string(b) +
                                        " of sample 20, " + std::to_string(r.third) + " at " + std::to_string(a) +
                                        ": " + diff);
            ++cases;
        }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
}

// ---- The LFO ----

// What a clocked pass adds, by the waveform bit 0 passes under: one for the saw and the
// square, two for the triangle, none for the noise.
constexpr uint32_t pass_add[4] = {1, 1, 2, 0};
constexpr uint8_t noise_wave = 3, triangle = 2;

// The LFO from clock 0: its noise copies at NFRQ 31 (the noise off the mixer), AMD and PMD
// at their top, a step every cycle of 8 samples (with an extra clock at LFRQ 0xff). Returns
// the noise frequency's landing.
nfrq_landing lfo_setup(host &h, uint8_t wave, uint8_t lfrq = 0xf0) {
    h.write(0x0f, 0x1f, 0);
    h.write(0x18, lfrq, 16);
    h.write(0x19, 0x7f, 32);
    h.write(0x19, 0xff, 48);
    h.write(0x1b, wave, 64);
    return {mode_lands(4), 0x1f};
}

// The waveform switched from W to W' (each ordered pair) at every clock of the LFO's sample
// 7 and the first 8 of sample 0, in the cycle whose sample 0 the base clock steps. Bit i of
// the first pass passes at cycle i - 1 of sample 0 and sees the landings before it; the
// pass adds by the waveform of bit 0's cycle, and each bit under the noise takes the noise
// bit read in sample 7 (cycles 13 to 28). So the register after the step is
// (noise & N) | ((R + add) & ~N), N the bits under the noise; the PM latch's sign is bit 7
// of it, bit 8 under the triangle at cycle 15. The old rules, which added one at bit 0 or
// two at bit 1 by each one's waveform, or added one under the noise too, differ.
TEST(opm_timeline, a_clocked_lfo_pass_adds_by_the_waveform_bit_0_passes_under) {
    constexpr uint64_t step = 40; // sample 0 of the LFO's sixth cycle
    host h;
    mismatches bad;
    size_t cases = 0, old_triangle_differs = 0, noise_one_differs = 0;
    for (uint8_t from = 0; from < 4; ++from)
        for (uint8_t to = 0; to < 4; ++to) {
            if (from == to) continue;
            for (int64_t offset = 0; offset < 72; ++offset) {
                h.reset();
                const nfrq_landing noise = lfo_setup(h, noise_wave);
                h.write(0x1b, from, 64 * 25); // the step of sample 32 under W
                const int64_t data = int64_t(64 * (step - 1)) + offset;
                h.access(0, 0x1b, data - 8);
                h.run_to(step - 1);
                const uint32_t before = h.chip.lfo_register();
                h.access(1, to, data);
                h.run_to(step + 1);
                const int64_t lands = mode_lands(data), base = int64_t(32 * step);
                const auto wave_at = [&](int64_t cycle) { return lands < base + cycle ? to : from; };
                uint32_t under_noise = 0;
                for (uint32_t i = 0; i < 16; ++i) under_noise |= wave_at(int64_t(i) - 1) == noise_wave ? 1u << i : 0;
                const uint32_t copy = run_noise({noise}, step).lfo_read[step - 1];
                const auto after = [&](uint32_t add) {
                    return (copy & under_noise) | ((before + add) & 0xffff & ~under_noise);
                };
                const uint32_t want = after(pass_add[wave_at(-1)]);
                const uint32_t sign = (want >> (wave_at(15) == triangle ? 8 : 7)) & 1;
                const std::string what = "waveform " + std::to_string(from) + " to " + std::to_string(to) +
                                         ", its byte at clock " + std::to_string(offset) + " of sample 7";
                bad.check(h.chip.lfo_register() == want, what + ": register " + std::to_string(h.chip.lfo_register()) +
                                                             ", not " + std::to_string(want));
                bad.check((h.chip.lfo_pm_latch() >> 7) == sign, what + ": PM sign");
                const uint32_t old_add = (wave_at(-1) == triangle ? 0 : 1) + (wave_at(0) == triangle ? 2 : 0);
                old_triangle_differs += after(old_add) != want;
                noise_one_differs += wave_at(-1) == noise_wave && after(1) != want;
                ++cases;
            }
        }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
    EXPECT_GT(old_triangle_differs, 12u);
    EXPECT_GT(noise_one_differs, 2u);
}

// The extra clock: at LFRQ 0xff the base clock ticks in every cycle of 8 samples from sample
// 7, and each tick whose count from the reset is not a multiple of 16 makes an extra clock
// (the low nibble's four bits between them), so the steps of samples 40 to 64 (ticks 5 to 8)
// clock both passes. Under the noise waveform the second pass copies the ring as the LFO
// reads it from cycle 29 of sample 7 to cycle 12 of sample 0, whatever lands in between:
// here two noise frequencies land in the step's sample, at cycles a and b, each acting from
// its own.
TEST(opm_timeline, an_extra_clocks_noise_copy_reads_the_ring_from_the_sample_before) {
    struct row {
        int64_t a, b;
    };
    constexpr row rows[] = {{0, 3}, {0, 31}, {2, 12}, {10, 13}, {12, 15}, {13, 31}, {20, 29}};
    constexpr std::pair<uint8_t, uint8_t> values[] = {{0, 31}, {5, 17}, {31, 30}, {24, 9}};
    host h;
    mismatches bad;
    size_t cases = 0;
    for (const uint64_t step : {40, 48, 56, 64})
        for (const row &r : rows)
            for (const auto &[first, second] : values) {
                h.reset();
                const nfrq_landing noise = lfo_setup(h, noise_wave, 0xff);
                const int64_t base = int64_t(32 * step);
                const int64_t one = data_clock_landing_at(base + r.a), two = data_clock_landing_at(base + r.b);
                h.access(0, 0x0f, one - 8);
                h.access(1, first, one);
                h.access(1, second, two);
                h.run_to(step + 1);
                const uint32_t want =
                    run_noise({noise, {base + r.a, first}, {base + r.b, second}}, step + 1).extra_read[step];
                bad.check(h.chip.lfo_register() == want,
                          "step of sample " + std::to_string(step) + ": NFRQ " + std::to_string(first) + " at cycle " +
                              std::to_string(r.a) + ", " + std::to_string(second) + " at " + std::to_string(r.b) +
                              ": register " + std::to_string(h.chip.lfo_register()) + ", not " + std::to_string(want));
                ++cases;
            }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
}

// The test bit (0x01 bit 2) clocks a pass in any sample; a clocked first pass under the noise
// waveform copies the noise read in the sample before (cycles 13 to 28). The LFO stopped
// (LFRQ 0: no base tick for 2^15 cycles), NFRQ 31, the bit set by a landing in sample m - 2
// and cleared by one at cycle 5 of sample m, at every place m of the LFO's cycle: only m's
// first pass is clocked there, and the register after it is that copy.
TEST(opm_timeline, under_the_test_bit_a_clocked_first_pass_copies_the_noise_read_in_the_sample_before) {
    host h;
    h.write(0x0f, 0x1f, 0);
    h.write(0x18, 0x00, 16);
    h.write(0x1b, noise_wave, 32);
    const nfrq_landing noise{mode_lands(4), 0x1f};
    h.run_to(40);
    saved start;
    start.take(h);
    mismatches bad;
    for (uint64_t m = 48; m < 56; ++m) {
        start.put(h);
        const int64_t set = data_clock_landing_at(int64_t(32 * (m - 2)) + 10);
        h.access(0, 0x01, set - 8);
        h.access(1, 0x04, set);
        h.access(1, 0x00, data_clock_landing_at(int64_t(32 * m) + 5));
        h.run_to(m + 1);
        const uint32_t want = run_noise({noise}, m).lfo_read[m - 1];
        bad.check(h.chip.lfo_register() == want, "sample " + std::to_string(m) + ": register " +
                                                     std::to_string(h.chip.lfo_register()) + ", not " +
                                                     std::to_string(want));
    }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// ---- The bus and where a write lands ----

struct bus_access {
    uint32_t port; // 0 the address, 1 a data byte
    uint8_t byte;
    int64_t clock;
};

// What a list of accesses writes, by the rules of the bus and of the landings. The chip takes
// each byte a cycle after its strobe: an access in that very cycle gives its byte instead,
// the first strobe's kind standing; accesses in one cycle are taken in their order. A data
// byte taken at cycle d lands a mode register at d + 1, never lost; a slot register at its
// slot's first cycle from d + 2 on, a channel register at its channel's (modulo 8); the key
// register at the first cycle from d + 2 on that is 24 + its channel. An address taken at
// cycle a, or a data byte of a slot or channel register at d, loses every slot or channel
// write still to land from a + 2 (d + 2) on; a key data byte at d loses a key write still to
// land from d + 2 on.
struct bus_model {
    struct landing {
        int64_t at;
        uint8_t reg, value;
    };
    uint8_t regs[256] = {};
    uint8_t address = 0;
    std::vector<landing> slots, keys, modes;

    static bool mode_register(uint32_t r) {
        return r == 0x01 || r == 0x0f || (r >= 0x10 && r <= 0x12) || r == 0x14 || r == 0x18 || r == 0x19 || r == 0x1b;
    }
    static void lose(std::vector<landing> &l, int64_t from) {
        l.erase(std::remove_if(l.begin(), l.end(), [from](const landing &x) { return x.at >= from; }), l.end());
    }
    void run(const std::vector<bus_access> &a) {
        for (size_t i = 0; i < a.size(); ++i) {
            const int64_t c = cycle_of(a[i].clock);
            const bool replaced = i + 1 < a.size() && cycle_of(a[i + 1].clock) == c + 1;
            take(a[i].port, replaced ? a[i + 1].byte : a[i].byte, c);
        }
    }
    void take(uint32_t port, uint8_t byte, int64_t c) {
        if (port == 0) {
            address = byte;
            lose(slots, c + 2);
            return;
        }
        const uint8_t r = address;
        regs[r] = byte;
        if (mode_register(r)) modes.push_back({c + 1, r, byte});
        if (r == 0x08) {
            lose(keys, c + 2);
            keys.push_back({first_own(c + 2, 24 + (byte & 7), 32), r, byte});
        }
        if (r >= 0x20) {
            lose(slots, c + 2);
            slots.push_back({r >= 0x40 ? first_own(c + 2, r & 31, 32) : first_own(c + 2, r & 7, 8), r, byte});
        }
    }
    // The value of the last landing (by cycle, then in order written) that `of` picks, or
    // `before`.
    template <typename Of> static uint8_t last(const std::vector<landing> &l, uint8_t before, Of of) {
        int64_t at = INT64_MIN;
        uint8_t v = before;
        for (const landing &x : l)
            if (of(x) && x.at >= at) at = x.at, v = x.value;
        return v;
    }
    // The value of `r` a slot reading it at `cycle` sees: the last landing before it.
    uint8_t seen_at(uint8_t r, int64_t cycle, uint8_t before) const {
        return last(slots, before, [r, cycle](const landing &x) { return x.reg == r && x.at < cycle; });
    }
    // The key register's byte the channel's keys took last (0: none).
    uint8_t key_of(uint32_t channel) const {
        return last(keys, 0, [channel](const landing &x) { return (x.value & 7u) == channel; });
    }
    std::vector<nfrq_landing> noise_landings() const {
        std::vector<nfrq_landing> out;
        for (const landing &x : modes)
            if (x.reg == 0x0f) out.push_back({x.at, x.value});
        return out;
    }
};

// The key bit of each operator in register order (M1, M2, C1, C2).
constexpr uint8_t key_bit[4] = {3, 5, 4, 6};

// The cycle at which grid sample n of a slot reads TL (its pass) or KC (its phase step).
constexpr int64_t tl_read(int64_t n, int64_t slot) { return 32 * n + 64 + slot; }
constexpr int64_t kc_read(int64_t n, int64_t slot) { return 32 * n + 57 + slot; }

// What a chip shows of the TL and KC registers among `watch`: each operator's view as the
// grid sample made last read it, and that grid sample's number (the chip's last sample
// made hands out the grid sample output_delay behind it).
struct views {
    int64_t n;
    std::vector<uint8_t> seen;
};
views views_of(const host &h, const std::vector<uint8_t> &watch) {
    views v{int64_t(h.chip.samples_made()) - 1 - int64_t(opm::ym2151::output_delay), {}};
    for (const uint8_t r : watch) {
        if (r >= 0x60 && r < 0x80) v.seen.push_back(h.chip.channel(r & 7).op[(r >> 3) & 3].view[opm::rp_tl]);
        if (r >= 0x28 && r < 0x30)
            for (const opm::opm_operator &op : h.chip.channel(r & 7).op) v.seen.push_back(op.view[opm::rp_kc]);
    }
    return v;
}
// And what a model of the accesses says those views are, each at its own read cycle.
views views_of(const bus_model &m, const uint8_t *before, const std::vector<uint8_t> &watch, int64_t n) {
    views v{n, {}};
    for (const uint8_t r : watch) {
        if (r >= 0x60 && r < 0x80) v.seen.push_back(m.seen_at(r, tl_read(n, r & 31), before[r]));
        if (r >= 0x28 && r < 0x30)
            for (int64_t o = 0; o < 4; ++o) v.seen.push_back(m.seen_at(r, kc_read(n, 8 * o + (r & 7)), before[r]));
    }
    return v;
}

// Whether a chip holds what a model of its accesses wrote: the register file, the TL and KC
// its slots read in each grid sample since the accesses, and the keys.
std::string bus_difference(const host &h, const bus_model &m, const uint8_t *before, const std::vector<uint8_t> &watch,
                           const std::vector<views> &seen) {
    const auto byte = [](uint32_t v) { return std::to_string(v); };
    for (const uint8_t r : watch)
        if (h.chip.reg(r) != m.regs[r])
            return "register " + byte(r) + " holds " + byte(h.chip.reg(r)) + ", not " + byte(m.regs[r]);
    for (const views &v : seen) {
        const views want = views_of(m, before, watch, v.n);
        for (size_t i = 0; i < v.seen.size(); ++i)
            if (v.seen[i] != want.seen[i])
                return "grid sample " + std::to_string(v.n) + " read " + byte(v.seen[i]) + ", not " +
                       byte(want.seen[i]) + " (view " + byte(uint32_t(i)) + ")";
    }
    for (uint32_t c = 0; c < 8; ++c)
        for (uint32_t o = 0; o < 4; ++o) {
            const uint32_t want = (m.key_of(c) >> key_bit[o]) & 1;
            if ((h.chip.channel(c).op[o].key & 1) != want)
                return "channel " + byte(c) + " operator " + byte(o) + (want ? " not keyed" : " keyed");
        }
    return {};
}

// Two accesses 1 to 6 clocks apart at every clock of a sample, for each register class:
// address-address, address-data, data-data and data-address, with the writes around them
// that show what each byte became: the register file, TL and KC as each slot reads them
// at its cycle in every grid sample, the keys, and the noise for the mode class. An
// access in the very next cycle gives the first strobe its byte: an address followed by a
// data byte writes that byte to itself, a data byte followed by an address writes the
// address there; a key, slot or channel write on its way is lost to a later address or
// byte taken 2 cycles or more before its landing.
TEST(opm_timeline, two_accesses_a_few_clocks_apart_write_what_the_bus_take_and_the_landings_give) {
    enum kind : uint8_t { address_address, address_data, data_data, data_address };
    static const char *const kind_names[] = {"address-address", "address-data", "data-data", "data-address"};
    // Per class: a write on its way before the pair (register, byte), the register R of the
    // class, another address O, the data bytes V1 and V2 (registers too, where a byte is
    // taken as an address). The mode class shows through the noise, which reads NFRQ at
    // every cycle.
    struct row {
        const char *name;
        uint8_t on_way, on_way_value, r, o, v1, v2;
        bool noise;
        std::vector<kind> kinds;
    };
    const row rows[] = {
        {"slot", 0x7f, 0x55, 0x65, 0x6e, 0x6b, 0x73, false, {address_address, address_data, data_data, data_address}},
        {"channel",
         0x2f,
         0x55,
         0x2b,
         0x2e,
         0x2d,
         0x2a,
         false,
         {address_address, address_data, data_data, data_address}},
        {"key", 0x08, 0x78, 0x08, 0x6c, 0x79, 0x7a, false, {address_address, address_data, data_data, data_address}},
        {"mode", 0x0f, 0x9d, 0x0f, 0x9c, 0x9f, 0x9e, true, {address_address, address_data, data_data, data_address}},
    };
    constexpr uint8_t tl_regs[] = {0x65, 0x6e, 0x6b, 0x73, 0x7f, 0x79, 0x7a, 0x6c};
    constexpr uint8_t kc_regs[] = {0x2b, 0x2e, 0x2d, 0x2a, 0x2f};
    host h;
    h.per_sample = true;
    int64_t clock = 0;
    for (const uint8_t r : tl_regs) h.write(r, 0x01, clock += 128);
    for (const uint8_t r : kc_regs) h.write(r, 0x41, clock += 128);
    h.write(0x27, 0xc7, clock += 128);
    h.write(0x18, 0xf0, clock += 128);
    h.write(0x1b, 0x03, clock += 128);
    h.write(0x0f, 0x9e, clock += 128);
    const nfrq_landing setup_noise{mode_lands(clock + 4), 0x9e};
    const uint64_t first = uint64_t(clock) / 64 + 8;
    h.run_to(first);
    saved start;
    start.take(h);
    uint8_t before[256];
    for (uint32_t r = 0; r < 256; ++r) before[r] = h.chip.reg(r);
    const uint8_t address_before = h.chip.address();
    mismatches bad;
    size_t cases = 0;
    for (const row &r : rows)
        for (const kind k : r.kinds)
            for (int64_t gap = 1; gap <= 6; ++gap)
                for (int64_t offset = 0; offset < 64; ++offset) {
                    const int64_t t = int64_t(64 * (first + 1)) + offset, u = t + gap;
                    std::vector<bus_access> a;
                    if (k == address_address || k == address_data)
                        a = {{0, r.on_way, t - 24}, {1, r.on_way_value, t - 20}};
                    else
                        a = {{0, r.r, t - 16}};
                    switch (k) {
                    case address_address: a.insert(a.end(), {{0, r.o, t}, {0, r.r, u}, {1, r.v1, u + 8}}); break;
                    case address_data: a.insert(a.end(), {{0, r.r, t}, {1, r.v1, u}}); break;
                    case data_data: a.insert(a.end(), {{1, r.v1, t}, {1, r.v2, u}}); break;
                    case data_address: a.insert(a.end(), {{1, r.v1, t}, {0, r.o, u}, {1, r.v2, u + 8}}); break;
                    }
                    start.put(h);
                    h.per_sample = r.noise;
                    for (const bus_access &x : a) h.access(x.port, x.byte, x.clock);
                    const std::vector<uint8_t> watch{r.on_way, r.r, r.o, r.v1, r.v2};
                    std::vector<views> seen;
                    while (h.chip.samples_made() < first + (r.noise ? 40 : 12)) {
                        h.run_to(h.chip.samples_made() + 1);
                        seen.push_back(views_of(h, watch));
                    }
                    bus_model m;
                    std::copy(before, before + 256, m.regs);
                    m.address = address_before;
                    m.run(a);
                    std::string diff = bus_difference(h, m, before, watch, seen);
                    if (diff.empty() && r.noise) {
                        std::vector<nfrq_landing> n = m.noise_landings();
                        n.push_back(setup_noise);
                        diff = noise_difference(h, run_noise(n, h.chip.samples_made()), first);
                    }
                    bad.check(diff.empty(), std::string(r.name) + " " + kind_names[k] + " " + std::to_string(gap) +
                                                " clocks apart from clock " + std::to_string(offset) + ": " + diff);
                    ++cases;
                }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
}

// A slot's D1L/RR written twice, its second byte 1 to 6 clocks after the first or, after
// an address, 20 clocks on, at every clock of a sample. The first byte (D1L 0) would end
// the first decay of the slot, which holds level 0 at D1R 0 under D1L 15; the second
// (D1L 15) would not. The second byte replaces the first while the first is on its way
// (its landing 2 cycles after the second byte or later), and a byte in the very next
// cycle replaces it on the bus: then only the second lands and the decay goes on. Among
// the rows: an address at clock 0 of a sample, its byte at 4 and a second byte at 24, where
// only the second lands.
TEST(opm_timeline, a_second_data_byte_replaces_a_slot_write_still_on_its_way) {
    constexpr uint8_t slot = 14, d1l_rr = 0xe0 + slot, ends_decay = 0x0f, keeps_decay = 0xff;
    host h;
    int64_t clock = 0;
    for (const auto &[r, v] : {std::pair<uint8_t, uint8_t>{0x80 + slot, 0x1f},
                               {0xa0 + slot, 0x00},
                               {0xc0 + slot, 0x00},
                               {d1l_rr, keeps_decay},
                               {0x08, 0x26}})
        h.write(r, v, clock += 128);
    const uint64_t first = uint64_t(clock) / 64 + 8;
    h.run_to(first);
    const opm::opm_operator &op = h.chip.channel(slot & 7).op[slot >> 3];
    ASSERT_EQ(op.state, opm::eg_decay1);
    ASSERT_EQ(op.env, 0);
    saved start;
    start.take(h);
    mismatches bad;
    size_t cases = 0, lost = 0;
    for (const int64_t gap : {1, 2, 3, 4, 5, 6, 20})
        for (int64_t offset = 0; offset < 64; ++offset) {
            const int64_t t = int64_t(64 * (first + 1)) + offset;
            const std::vector<bus_access> a{
                {0, d1l_rr, gap == 20 ? t - 4 : t - 16}, {1, ends_decay, t}, {1, keeps_decay, t + gap}};
            start.put(h);
            for (const bus_access &x : a) h.access(x.port, x.byte, x.clock);
            h.run_to(first + 12);
            bus_model m;
            m.run(a);
            const bool landed = std::any_of(m.slots.begin(), m.slots.end(),
                                            [](const bus_model::landing &l) { return l.value == ends_decay; });
            lost += !landed;
            bad.check(op.state == (landed ? opm::eg_decay2 : opm::eg_decay1),
                      "second byte " + std::to_string(gap) + " clocks after the first at clock " +
                          std::to_string(offset) + ": the first " + (landed ? "landed" : "was replaced") + ", state " +
                          std::to_string(op.state));
            ++cases;
        }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
    EXPECT_GT(lost, cases / 4);
    EXPECT_GT(cases - lost, 24u);
}

// ---- The LFO reset's gate ----
// The reset (0x01 bit 1) is a gate each bit of the LFO's register passes twice a sample,
// at cycle i - 1 in the first pass and 15 + i in the second: a bit that passes while the
// reset holds is cleared and reads 0 to the multiplier and to a clocked pass's adder; a
// noise copy is made past the gate and stands until its bits pass the gate again.

// The register filled by noise copies (the steps of samples 8 to 32), then the waveform
// `wave` from sample 34, stepping on at every cycle of 8 samples or stopped (LFRQ 0 written
// anew: no base tick for 2^15 cycles). Returns the noise frequency's landing.
nfrq_landing lfo_register_setup(host &h, uint8_t wave, bool steps) {
    const nfrq_landing noise = lfo_setup(h, noise_wave);
    h.write(0x1b, wave, 64 * 34);
    if (!steps) h.write(0x18, 0x00, 64 * 34 + 16);
    return noise;
}

// The reset set and cleared again by two data bytes of 0x01, landing at cycles `set` and
// `clear` from the start of sample m (the reset holds from set + 1 to clear).
void reset_pulse(host &h, uint64_t m, int64_t set, int64_t clear) {
    const int64_t base = int64_t(32 * m), set_data = data_clock_landing_at(base + set);
    h.access(0, 0x01, set_data - 8);
    h.access(1, 0x02, set_data);
    h.access(1, 0x00, data_clock_landing_at(base + clear));
}

// The bits of a pass whose cycle falls in [from, to]: bit i passes at cycle first + i.
uint32_t bits_passing(int64_t first, int64_t from, int64_t to) {
    uint32_t bits = 0;
    for (int64_t i = 0; i < 16; ++i) bits |= first + i >= from && first + i <= to ? 1u << i : 0;
    return bits;
}
uint32_t bits_under_reset(int64_t set, int64_t clear) {
    return bits_passing(-1, set + 1, clear) | bits_passing(15, set + 1, clear);
}

// The first pass (and the second): in a sample that does not step, the reset held from any
// cycle to any later one clears exactly the bits that pass while it holds, in either pass.
TEST(opm_timeline, lfo_reset_gate_the_first_pass_clears_each_bit_passing_while_it_holds) {
    constexpr uint64_t m = 42; // place 2 of the LFO's cycle
    host h;
    lfo_register_setup(h, 0, false);
    h.run_to(m - 2);
    const uint32_t r = h.chip.lfo_register();
    ASSERT_EQ(r & 0x8081, 0x8081u) << "bits 0, 7 and 15 of the register to clear";
    saved start;
    start.take(h);
    mismatches bad;
    size_t cases = 0;
    for (int64_t set = -2; set <= 27; ++set)
        for (int64_t clear = set + 2; clear <= 29; ++clear) {
            start.put(h);
            reset_pulse(h, m, set, clear);
            h.run_to(m + 1);
            const uint32_t want = r & ~bits_under_reset(set, clear);
            bad.check(h.chip.lfo_register() == want,
                      "reset from cycle " + std::to_string(set + 1) + " to " + std::to_string(clear) + ": register " +
                          std::to_string(h.chip.lfo_register()) + ", not " + std::to_string(want));
            ++cases;
        }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
}

// A reset pulse: its sample and the landings of its set and clear, from that sample's start.
struct pulse {
    uint64_t m;
    int64_t set, clear;
};

// The stopped LFO of the setup under the saw, from sample 40, and the AM latch of samples 1
// to 4 of its cycle from sample 48 (taken in sample 52) after reset pulses. The saw's AM
// product reads the register's low byte as its bits pass, unfolded; `cleared` is its latch
// for a register a pulse over every bit's passing cleared before.
struct am_product {
    saved start;
    uint8_t cleared = 0;
    am_product() {
        host h;
        lfo_register_setup(h, 0, false);
        h.run_to(40);
        start.take(h);
        cleared = latch({{42, 4, 40}});
    }
    uint8_t latch(const std::vector<pulse> &pulses) const {
        host h;
        start.put(h);
        for (const pulse &p : pulses) reset_pulse(h, p.m, p.set, p.clear);
        h.run_to(53);
        return h.chip.lfo_am_latch();
    }
};

// Reading through: the reset held through both passes of sample 1 (and on to sample 4) from
// before bit 0's cycle: the multiplier reads 0 for every bit that passes under it, so the
// AM latch is that of a register an earlier reset cleared. A multiplier that read the bits
// before the gate clears them differs.
TEST(opm_timeline, lfo_reset_gate_reading_through_the_multiplier_reads_0_for_a_bit_under_the_reset) {
    const am_product p;
    ASSERT_NE(p.latch({}), p.cleared) << "the register's low byte moves the latch";
    for (const int64_t clear : {31, 52, 99, 116, 160})
        EXPECT_EQ(p.latch({{49, -2, clear}}), p.cleared)
            << "the reset held from bit 0 of sample 49 to cycle " << clear << " from its start";
}

// Between passes: the reset held in sample 1's first pass alone, over bits 0 to 7 at least
// (cleared at cycles 6 to 14): the second pass reads the register as the first left it, 0
// in the value's bits, so the AM latch is that of a register cleared before. A second pass
// that read the register as the sample found it differs.
TEST(opm_timeline, lfo_reset_gate_between_passes_the_second_reads_the_register_as_the_first_left_it) {
    const am_product p;
    for (int64_t clear = 6; clear <= 14; ++clear)
        EXPECT_EQ(p.latch({{49, -2, clear}}), p.cleared)
            << "the reset held from bit 0 of sample 49's first pass to cycle " << clear;
}

// The step's first bit: the reset held through the first pass of the step's sample from
// bit 0 on, cleared at cycle x (0 to 14): the clocked pass's adder reads 0 for bits 0 to
// x + 1 and adds its one (two under the triangle) at bit 0, which stands: the register
// after the step is (R with those bits cleared) + the add, and the PM latch's sign is its
// bit 7 (8 under the triangle).
TEST(opm_timeline, lfo_reset_gate_the_steps_first_bit_the_adder_reads_0_and_its_add_stands) {
    constexpr uint64_t step = 48;
    mismatches bad;
    for (uint8_t wave = 0; wave < 3; ++wave) {
        host h;
        lfo_register_setup(h, wave, true);
        h.run_to(step - 2);
        saved start;
        start.take(h);
        for (int64_t clear = 0; clear <= 14; ++clear) {
            start.put(h);
            const int64_t set_data = data_clock_landing_at(int64_t(32 * step) - 2);
            h.access(0, 0x01, set_data - 8);
            h.access(1, 0x02, set_data);
            h.run_to(step - 1);
            const uint32_t r = h.chip.lfo_register();
            h.access(1, 0x00, data_clock_landing_at(int64_t(32 * step) + clear));
            h.run_to(step + 1);
            const uint32_t want = ((r & ~bits_passing(-1, -1, clear)) + pass_add[wave]) & 0xffff;
            const uint32_t sign = (want >> (wave == triangle ? 8 : 7)) & 1;
            const std::string what = "waveform " + std::to_string(wave) + ", reset to cycle " + std::to_string(clear);
            bad.check(h.chip.lfo_register() == want,
                      what + ": register " + std::to_string(h.chip.lfo_register()) + ", not " + std::to_string(want));
            bad.check((h.chip.lfo_pm_latch() >> 7) == sign, what + ": PM sign");
        }
    }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// The noise copy: the reset held through the step's first pass under the noise waveform,
// cleared at cycle x (0 to 29): the copy is made past the gate and stands, but for the bits
// whose second pass (cycle 15 + i) the reset still holds; the PM latch's sign is bit 7 of
// the copy.
TEST(opm_timeline, lfo_reset_gate_the_noise_copy_is_made_past_the_gate) {
    constexpr uint64_t step = 48;
    host h;
    const nfrq_landing noise = lfo_register_setup(h, noise_wave, true);
    h.run_to(step - 2);
    saved start;
    start.take(h);
    const uint32_t copy = run_noise({noise}, step).lfo_read[step - 1];
    mismatches bad;
    for (int64_t clear = 0; clear <= 29; ++clear) {
        start.put(h);
        reset_pulse(h, step, -2, clear);
        h.run_to(step + 1);
        const uint32_t want = copy & ~bits_passing(15, -1, clear);
        const std::string what = "reset to cycle " + std::to_string(clear);
        bad.check(h.chip.lfo_register() == want,
                  what + ": register " + std::to_string(h.chip.lfo_register()) + ", not " + std::to_string(want));
        bad.check((h.chip.lfo_pm_latch() >> 7) == ((copy >> 7) & 1), what + ": PM sign");
    }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// The fold: the next sample's first pass folds by the register as the second pass left it,
// also where that pass, clocked under the reset, made a bit the gate had cleared. Under the
// test bit every pass adds one (the saw); the reset over both passes leaves the register at
// 1, held over the first pass of sample 9 alone at 2, and 62 samples on, at sample 72, the
// first pass leaves 0x7f. Sample 72's second pass then runs under a reset pulse from any
// cycle to any later one (a pulse from cycle 22 on gates bit 7 and the carry sets it), or
// under the reset throughout with the noise from any cycle (the bits from there on copy
// the noise past the gate). The square from cycle 31 reads only the fold's bit 7: AMD's bit
// 6, read in the first pass of sample 73, gives the AM latch taken in sample 76 its full
// value where the register's bit 7 is clear, else nothing.
TEST(opm_timeline, a_clocked_second_pass_under_the_reset_leaves_the_register_as_the_next_fold) {
    constexpr uint64_t m = 72;
    host h;
    h.per_sample = true;
    h.write(0x0f, 0x1f, 0);  // the noise at NFRQ 31
    h.write(0x19, 0x40, 64); // AMD bit 6 alone
    h.write(0x1b, 0x00, 128);
    h.access(0, 0x01, 192);
    h.access(1, 0x06, 196);
    h.access(1, 0x04, data_clock_landing_at(32 * int64_t(m - 63) + 14));
    h.run_to(m);
    ASSERT_EQ(h.lfo[m - 1], 0x7eu) << "the register counting two a sample from 2";
    saved start;
    start.take(h);
    // 0x01 (the test bit standing) with the reset from cycle set + 1 to clear, the noise from
    // cycle noise + 1 (none past 29), and the square from 31.
    const auto run = [&](int64_t set, int64_t clear, int64_t noise) {
        start.put(h);
        const int64_t base = int64_t(32 * m);
        std::vector<std::tuple<int64_t, uint8_t, uint8_t>> writes = {
            {set, 0x01, 0x06}, {clear, 0x01, 0x04}, {noise, 0x1b, noise_wave}, {30, 0x1b, 0x01}};
        std::sort(writes.begin(), writes.end());
        uint8_t address = 0;
        for (const auto &[cycle, reg, value] : writes) {
            if (cycle > 30) continue;
            const int64_t data = data_clock_landing_at(base + cycle);
            if (reg != address) h.access(0, reg, data - 4);
            address = reg;
            h.access(1, value, data);
        }
        h.run_to(m + 5);
        return std::pair{uint32_t(h.lfo[m]), h.chip.lfo_am_latch()};
    };
    mismatches bad;
    size_t carried = 0, copied = 0;
    const auto check = [&](int64_t set, int64_t clear, int64_t noise, const std::string &what) {
        const auto [reg, am] = run(set, clear, noise);
        bad.check(am == ((reg & 0x80) ? 0 : 127),
                  what + ": register " + std::to_string(reg) + ", AM latch " + std::to_string(am));
        // Bit 7 set where the reset held at its cycle (22).
        if ((reg & 0x80) && set < 22 && clear >= 22) (noise < 30 ? copied : carried) += 1;
    };
    for (int64_t set = 12; set <= 28; ++set)
        for (int64_t clear = set + 2; clear <= 30; ++clear)
            check(set, clear, 99, "the reset from cycle " + std::to_string(set + 1) + " to " + std::to_string(clear));
    for (int64_t noise = 12; noise <= 29; ++noise)
        check(12, 31, noise, "the reset throughout, the noise from cycle " + std::to_string(noise + 1));
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
    EXPECT_GT(carried, 0u) << "a carry sets bit 7 under the reset";
    EXPECT_GT(copied, 0u) << "a copy of the noise sets bit 7 under the reset";
}

// ---- The step's extra clock and PM latch ----

// The register filled by noise copies (the steps of samples 8 to 40), then the saw or the
// triangle from sample 42 (LFRQ 0xf0: no extra clock; 0xff: one at every tick but each
// 16th, so at sample 48's, the sixth), and LFRQ or the waveform switched by a landing at
// cycles 10 to 17 of sample 48. The extra clock is decided by LFRQ as cycle 14 sees it and
// clocks the second pass; the PM latch is taken at cycle 15 with the sign of the register
// after the first pass, bit 8 where cycle 15 sees the triangle, else bit 7. Each clocked
// pass adds by the waveform its bit 0 passes under (cycles -1 and 15).
TEST(opm_timeline, the_steps_extra_clock_reads_lfrq_at_cycle_14_and_the_pm_latch_the_waveform_at_15) {
    constexpr uint64_t step = 48;
    struct row {
        uint8_t reg, from, to;
    };
    constexpr row rows[] = {{0x18, 0xf0, 0xff}, {0x18, 0xff, 0xf0}, {0x1b, 0, triangle}, {0x1b, triangle, 0}};
    mismatches bad;
    size_t signs_apart = 0;
    for (const row &r : rows)
        for (int64_t lands = 10; lands <= 17; ++lands) {
            host h;
            lfo_setup(h, noise_wave);
            h.write(0x1b, r.reg == 0x1b ? r.from : 0, 64 * 42);
            if (r.reg == 0x18) h.write(0x18, r.from, 64 * 43);
            h.run_to(step);
            const uint32_t before = h.chip.lfo_register();
            const int64_t data = data_clock_landing_at(int64_t(32 * step) + lands);
            h.access(0, r.reg, data - 8);
            h.access(1, r.to, data);
            h.run_to(step + 1);
            const auto seen = [&](int64_t cycle) { return lands < cycle ? r.to : r.from; };
            const uint8_t wave_first = r.reg == 0x1b ? seen(-1) : 0, wave_second = r.reg == 0x1b ? seen(15) : 0;
            const bool extra = r.reg == 0x18 ? seen(14) == 0xff : false;
            const uint32_t between = (before + pass_add[wave_first]) & 0xffff;
            const uint32_t want = extra ? (between + pass_add[wave_second]) & 0xffff : between;
            const uint32_t sign = (between >> (wave_second == triangle ? 8 : 7)) & 1;
            if (r.reg == 0x1b) signs_apart += ((between >> 7) ^ (between >> 8)) & 1;
            const std::string what = "register " + std::to_string(r.reg) + " from " + std::to_string(r.from) + " to " +
                                     std::to_string(r.to) + " landing at cycle " + std::to_string(lands);
            bad.check(h.chip.lfo_register() == want,
                      what + ": register " + std::to_string(h.chip.lfo_register()) + ", not " + std::to_string(want));
            bad.check((h.chip.lfo_pm_latch() >> 7) == sign, what + ": PM sign");
        }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
    // Every waveform row tells bit 7 from bit 8.
    EXPECT_EQ(signs_apart, 16u);
}

// ---- The rate counter ----

struct lfrq_landing {
    int64_t at; // the landing's cycle: the counter reads the new value from the next one
    uint8_t value;
};

// The rate counter and the LFO's clocks it makes, cycle by cycle from the reset, LFRQ seen
// from the cycle after each landing: 15 bits, counting one at cycle 30 of the LFO's sample 7
// and at every cycle where `counts` says so (0x01 bit 3, once a cycle where the carry falls
// too). A count past 0x7fff raises the overflow for that cycle, the counter keeping its low
// 15 bits; two cycles after an overflow or an LFRQ landing it is loaded with
// 0x8000 - (0x8000 >> H). In a load's cycle the count still comes first and its overflow
// stands: the load only replaces the value. A latch reads the overflow at cycles 14 and 30:
// each latched overflow clocks the next pass and counts a base tick, and a pass so clocked
// lets LFRQ's low nibble (as the latch's cycle sees it) clock the pass after it too (the
// base tick count t's extra clock where the nibble has bit 3 - (the lowest set bit of t), t
// odd: bit 3). The clocked passes after each sample: the saw steps by one each.
template <typename Counts>
std::vector<uint32_t> rate_reference(const std::vector<lfrq_landing> &lfrq, Counts counts, uint64_t samples) {
    constexpr uint8_t extra_of_tick[16] = {0, 8, 4, 8, 2, 8, 4, 8, 1, 8, 4, 8, 2, 8, 4, 8};
    const auto lfrq_at = [&](int64_t c) {
        uint8_t value = 0;
        for (const lfrq_landing &l : lfrq) value = l.at < c ? l.value : value;
        return value;
    };
    uint32_t counter = 0, ticks = 0, loads = 0, steps = 0; // loads: bit k, a load k cycles on
    bool next_first = false, next_first_base = false;
    std::vector<uint32_t> after_sample;
    for (int64_t c = -1; c < int64_t(32 * samples) - 1; ++c) {
        const int64_t m = (c + 1) >> 5, k = c - 32 * m; // cycles -1 to 30 of sample m
        if (k == -1 && c >= 0) after_sample.push_back(steps);
        // The first pass: clocked by the latch at 30 of the sample before or its extra.
        if (k == -1 && next_first) ++steps;
        const bool load = loads & 1;
        loads >>= 1;
        bool overflow = false;
        if ((counts(c) || (m % 8 == 7 && k == 30)) && ++counter > 0x7fff) counter = 0, overflow = true, loads |= 2;
        if (load) counter = 0x8000 - (0x8000u >> (lfrq_at(c) >> 4));
        for (const lfrq_landing &l : lfrq) loads |= l.at == c ? 2 : 0;
        if (k == 14) {
            const bool extra = next_first_base && (lfrq_at(c) & extra_of_tick[ticks]);
            if (overflow) ticks = (ticks + 1) & 15;
            if (overflow || extra) ++steps;
            next_first_base = overflow; // the second pass's own base, for the extra at 30
        }
        if (k == 30) {
            const bool extra = next_first_base && (lfrq_at(c) & extra_of_tick[ticks]);
            if (overflow) ticks = (ticks + 1) & 15;
            next_first = overflow || extra;
            next_first_base = overflow;
        }
    }
    return after_sample;
}

// Without the test register the rate counter counts at cycle 30 of the LFO's sample 7 alone,
// so an LFRQ landing's load meets that count only where the landing comes at cycle 28: there
// the old rate's counter counts first, and where it stood at 0x7fff (always at a high nibble
// of 15; at 14 every other count, as in sample 47 here and not 39) that count overflows and
// clocks the next sample's first pass, the load then taking the new rate. A landing by cycle
// 27 loads before the count (the new rate's count decides the clock), one at 29 or later
// after it. At 0xf0 the base clock ticks in every cycle of 8 samples, at 0xe0 in every
// other, at 0x00 not for 2^15 of them; each tick steps the saw by one.
TEST(opm_timeline, an_lfrq_landing_loads_the_rate_counter_two_cycles_on) {
    mismatches bad;
    size_t overflows_in_the_loads_cycle = 0;
    for (const uint64_t sample7 : {39u, 47u})
        for (const auto &[old_rate, new_rate] : {std::pair<uint8_t, uint8_t>{0xf0, 0x00},
                                                 {0x00, 0xf0},
                                                 {0xf0, 0xf0},
                                                 {0xe0, 0xe0},
                                                 {0xe0, 0x00},
                                                 {0xf0, 0xe0}})
            for (int64_t lands = 22; lands <= 31; ++lands) {
                host h;
                h.per_sample = true;
                h.write(0x1b, 0x00, 0);
                h.write(0x18, old_rate, 16);
                const int64_t data = data_clock_landing_at(int64_t(32 * sample7) + lands);
                h.access(0, 0x18, data - 8);
                h.access(1, new_rate, data);
                h.run_to(sample7 + 10);
                const std::vector<lfrq_landing> landings = {{mode_lands(20), old_rate},
                                                            {int64_t(32 * sample7) + lands, new_rate}};
                const std::vector<uint32_t> want = rate_reference(
                    landings, [](int64_t) { return false; }, sample7 + 11);
                const std::string what = "LFRQ " + std::to_string(old_rate) + " to " + std::to_string(new_rate) +
                                         " landing at cycle " + std::to_string(lands) + " of sample " +
                                         std::to_string(sample7);
                for (uint64_t n = 0; n < sample7 + 10; ++n)
                    if (!bad.check(h.lfo[n] == (want[n] & 0xffff), what + ": the register " + std::to_string(h.lfo[n]) +
                                                                       " after sample " + std::to_string(n) + ", not " +
                                                                       std::to_string(want[n])))
                        break;
                // The rows where the overflow comes from the count in the load's own cycle.
                overflows_in_the_loads_cycle += lands == 28 && want[sample7 + 1] != want[sample7];
            }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
    // From 0xf0 to each rate in both samples, from 0xe0 to each in sample 47.
    EXPECT_EQ(overflows_in_the_loads_cycle, 8u);
}

// Under 0x01 bit 3 the rate counter counts at every cycle from the one after the bit lands (a
// single count where the prescaler's carry falls too), in the order above: from a load it
// overflows after 0x8000 >> H counts, every 3 cycles at H = 15 and every 4 at 14. An LFRQ
// rewritten under the bit loads it two cycles on; where that load meets a count of a counter
// at 0x7fff (at H = 15 the cycle after the counter's own load), the overflow still stands, so
// at H = 15 the counter then overflows in two cycles of every three until the next landing.
// The LFO's register after each sample follows, for rates H 10 to 15 with every kind of low
// nibble, the bit held for 1 to 40 samples from any clock, the rewrites at each cycle of the
// counter's round, and 200 samples after it.
TEST(opm_timeline, under_the_phase_test_bit_the_rate_counter_counts_at_every_cycle) {
    struct row {
        uint8_t lfrq;
        int64_t set_clock, held;
        int64_t rewrite_clock = -1; // from the bit's clock, an LFRQ rewrite under it
        uint8_t rewrite = 0;
    };
    std::vector<row> rows;
    for (const uint8_t lfrq : {0xf0, 0xff, 0xe5, 0xda, 0xc3, 0xb8, 0xa1})
        for (const auto &[set_clock, held] : {std::pair<int64_t, int64_t>{0, 1}, {27, 3}, {41, 7}, {60, 40}, {13, 11}})
            rows.push_back({lfrq, set_clock, held});
    // The bit landing at cycles 27 to 33 of sample 71, around the prescaler's count at its
    // cycle 30: at H = 15 that count overflows, and the counter reads 0 until its load two
    // cycles on, so counts the bit makes there start from 0.
    for (int64_t lands = 27; lands <= 33; ++lands) rows.push_back({0xf0, 442 + 2 * lands, 2});
    // Rewrites landing at cycles 13 to 20 of a sample, each cycle of the counter's round at
    // H = 15 and 14.
    for (const auto &[lfrq, rewrite] :
         {std::pair<uint8_t, uint8_t>{0xf0, 0xf0}, {0xf0, 0xe0}, {0xe0, 0xe0}, {0xe0, 0xf0}, {0xe7, 0xf0}})
        for (int64_t at = 0; at < 8; ++at) rows.push_back({lfrq, 20, 12, 64 * 3 + 2 * at, rewrite});
    // And at cycles 13 to 44 with the low nibble moved: the extra clock after a second pass
    // that the latch at cycle 14 clocked reads the nibble as cycle 30 sees it.
    for (const auto &[lfrq, rewrite] : {std::pair<uint8_t, uint8_t>{0xff, 0xf0}, {0xf0, 0xff}, {0xf5, 0xfa}})
        for (int64_t at = 0; at < 32; ++at) rows.push_back({lfrq, 20, 12, 64 * 3 + 2 * at, rewrite});
    mismatches bad;
    size_t cases = 0;
    for (const row &r : rows) {
        host h;
        h.per_sample = true;
        h.write(0x1b, 0x00, 0);
        h.write(0x18, r.lfrq, 16);
        constexpr uint64_t from = 64;
        const int64_t set_at = int64_t(64 * from) + r.set_clock, clear_at = set_at + 64 * r.held;
        h.write(0x01, 0x08, set_at);
        std::vector<lfrq_landing> landings = {{mode_lands(16 + 4), r.lfrq}};
        if (r.rewrite_clock >= 0) {
            h.write(0x18, r.rewrite, set_at + r.rewrite_clock);
            landings.push_back({mode_lands(set_at + r.rewrite_clock + 4), r.rewrite});
        }
        h.write(0x01, 0x00, clear_at);
        h.run_to(from + uint64_t(r.held) + 200);
        const int64_t bit_on = mode_lands(set_at + 4), bit_off = mode_lands(clear_at + 4);
        const std::vector<uint32_t> after_sample = rate_reference(
            landings, [&](int64_t c) { return c > bit_on && c <= bit_off; }, h.lfo.size() + 1);
        ASSERT_GE(after_sample.size(), h.lfo.size());
        for (size_t n = 64; n < h.lfo.size(); ++n) {
            const uint32_t want = (after_sample[n] - after_sample[63] + h.lfo[63]) & 0xffff;
            if (!bad.check(h.lfo[n] == want,
                           "LFRQ " + std::to_string(r.lfrq) + ", the bit at clock " + std::to_string(set_at) + " for " +
                               std::to_string(r.held) + " samples, LFRQ " + std::to_string(r.rewrite) + " at clock " +
                               std::to_string(r.rewrite_clock) + " after it: the register " + std::to_string(h.lfo[n]) +
                               " after sample " + std::to_string(n) + ", not " + std::to_string(want)))
                break;
        }
        ++cases;
    }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
}

// ---- Timer B's step and the flags' clocks ----

// Timer B counts at cycle 1 of its step's sample (15 modulo 16) where its load bit stood at
// that cycle and the one before, each seen from the cycle after its landing. At NB 255 a
// count overflows: a running timer whose bit is cleared by a landing at cycle 0 or before
// makes no count (its flag never rises), one cleared at cycle 1 or later counts there; a
// stopped timer whose bit rises by cycle -1 counts there, a later rise waits for the next
// step (sample 31).
TEST(opm_timeline, timer_b_stopped_in_its_own_steps_cycle_makes_no_count) {
    struct row {
        bool clear;
        int64_t lands; // cycle from the start of sample 15
        int64_t flag;  // sample of the first flag, -1 none
    };
    constexpr row rows[] = {{true, -3, -1}, {true, -2, -1}, {true, -1, -1},  {true, 0, -1},   {true, 1, 15},
                            {true, 2, 15},  {true, 3, 15},  {false, -3, 15}, {false, -2, 15}, {false, -1, 15},
                            {false, 0, 31}, {false, 1, 31}, {false, 2, 31},  {false, 3, 31}};
    for (const row &r : rows) {
        host h;
        h.write(0x12, 0xff, 0);
        h.write(0x14, r.clear ? enable_b | load_b : enable_b, 16);
        const int64_t data = data_clock_landing_at(32 * 15 + r.lands);
        h.access(0, 0x14, data - 8);
        h.access(1, r.clear ? enable_b : enable_b | load_b, data);
        const std::string what = std::string(r.clear ? "cleared" : "set") + " at cycle " + std::to_string(r.lands);
        for (const int64_t m : {15, 31, 40}) {
            const bool up = r.flag >= 0 && m >= r.flag;
            EXPECT_EQ((h.read(64 * m + 3) & 2) != 0, up && m > r.flag) << what << ", sample " << m << " clock 3";
            EXPECT_EQ((h.read(64 * m + 4) & 2) != 0, up) << what << ", sample " << m << " clock 4";
        }
    }
}

// A stopped timer B whose count stands at 255 (loaded with NB 255, stopped before any
// step), NB then 250, and its load bit set again by a landing at cycles -3 to 3 of sample
// 15, its step's: a bit seen from cycle 0 or before loads NB and counts at cycle 1; one
// seen from cycle 1 (landing at cycle 0) loads NB there and that count is lost, so
// neither the old 255 nor NB overflows in this step; later ones load after it. The flag
// rises where the reference puts it, to the clock.
TEST(opm_timeline, timer_b_loaded_in_its_steps_cycle_loses_that_count) {
    const std::vector<mode_landing> setup{{mode_lands(4), 255, 0x12},
                                          {mode_lands(20), load_b},
                                          {mode_lands(64 * 5 + 4), 0},
                                          {mode_lands(64 * 6 + 4), 250, 0x12}};
    mismatches bad;
    for (int64_t lands = -3; lands <= 3; ++lands) {
        host h;
        h.write(0x12, 255, 0);
        h.write(0x14, load_b, 16);
        h.write(0x14, 0, 64 * 5);
        h.write(0x12, 250, 64 * 6);
        const int64_t data = data_clock_landing_at(32 * 15 + lands);
        h.access(0, 0x14, data - 8);
        h.access(1, enable_b | load_b, data);
        std::vector<mode_landing> landings = setup;
        landings.push_back({32 * 15 + lands, enable_b | load_b});
        const int64_t flag = timer_b_flag(landings, 0, 200);
        ASSERT_GT(flag, 64 * 16);
        const std::string what = "load bit landing at cycle " + std::to_string(lands) + " of sample 15: flag ";
        bad.check((h.read(flag - 1) & 2) == 0, what + "up at clock " + std::to_string(flag - 1));
        bad.check((h.read(flag) & 2) != 0, what + "not up at clock " + std::to_string(flag));
    }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// A flag changes at the clock of its event, not where the host first looks: timer A's flag
// rises at clock 4 of its overflow's sample and the interrupt line 2 clocks later; a flag
// reset of 0x14 (the timer stopped too) drops the flag at the clock after its landing's
// cycle and the line 2 clocks on. A host that does not wake where the chip asks and first
// reads, or wakes, later sees the flag and the line as they stand at its clock, and the
// chip asks for a wake-up where the line is still to follow.
TEST(opm_timeline, a_flag_change_is_stamped_at_its_event_however_late_the_host_looks) {
    constexpr uint32_t na = 1020;
    const auto start = [&](host &h) {
        h.write(0x10, uint8_t(na >> 2), 0);
        h.write(0x11, uint8_t(na & 3), 16);
        h.write(0x14, load_a | enable_a, 32);
    };
    const int64_t rise = timer_a_flag({{mode_lands(36), load_a | enable_a}}, na, 64);
    ASSERT_GT(rise, 64);
    mismatches bad;
    for (const bool by_read : {true, false}) {
        const auto look = [&](host &h, int64_t clock) {
            if (by_read) return uint8_t(h.read(clock) & 1);
            h.wake(clock);
            return uint8_t(h.chip.status() & 1);
        };
        const std::string how = by_read ? "read" : "wake-up";
        for (int64_t at = rise - 2; at <= rise + 4; ++at) {
            host h;
            start(h);
            const uint8_t flag = look(h, at);
            bad.check(flag == ((at & ~1) >= rise),
                      how + " at clock " + std::to_string(at - rise) + " of the rise: flag");
            bad.check(h.chip.irq() == (at >= rise + 2) && h.intf.irq == h.chip.irq(),
                      how + " at clock " + std::to_string(at - rise) + " of the rise: line");
        }
        for (const int64_t address : {64 * 8 + 10, 64 * 8 + 11}) {
            const int64_t change = 2 * (mode_lands(address + 4) + 1);
            for (int64_t at = address + 4; at <= change + 6; ++at) {
                host h;
                start(h);
                h.run_to(8);
                h.wake(h.now()); // the flag and the line up
                h.write(0x14, 0x10, address);
                const uint8_t flag = look(h, at);
                const std::string what = how + " at clock " + std::to_string(at - change) + " of the reset";
                bad.check(flag == ((at & ~1) < change), what + ": flag");
                bad.check(h.chip.irq() == (at < change + 2) && h.intf.irq == h.chip.irq(), what + ": line");
                const uint64_t wakeup = at < change       ? uint64_t(change)
                                        : at < change + 2 ? uint64_t(change + 2)
                                                          : recording_intf::never;
                bad.check(h.intf.wakeup == wakeup, what + ": wake-up asked at " + std::to_string(h.intf.wakeup));
            }
        }
    }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// ---- The test register ----

// The test bit 0x01 bit 2 clocks the LFO's passes: the first of sample k (its bits at cycles
// -1 to 14) where the bit stood at cycle -2, the second (15 to 30) where it stood at 14; a
// landing is seen from the cycle after it. The LFO stopped (LFRQ 0: no base tick for 2^15
// cycles), the saw (each clocked pass adds 1), the reset off; the bit set by a landing
// around cycles 13 to 15 or 29 to 31 of sample 48 and cleared by one around those of sample
// 50. The register after each sample is the count of passes clocked by then. A pass clock
// that read the bit a cycle earlier or later, or not at all, counts other passes.
TEST(opm_timeline, under_the_test_bit_each_lfo_pass_is_clocked_by_the_bit_a_cycle_before_it) {
    constexpr int64_t around[] = {12, 13, 14, 15, 16, 28, 29, 30, 31, 32};
    constexpr uint64_t set_sample = 48, clear_sample = 50, end = 54;
    host h;
    h.per_sample = true;
    h.write(0x18, 0x00, 0);
    h.write(0x1b, 0x00, 16);
    h.run_to(40);
    saved start;
    start.take(h);
    mismatches bad;
    size_t cases = 0;
    for (const int64_t a : around)
        for (const int64_t b : around) {
            start.put(h);
            const int64_t set = int64_t(32 * set_sample) + a, clear = int64_t(32 * clear_sample) + b;
            h.access(0, 0x01, data_clock_landing_at(set) - 8);
            h.access(1, 0x04, data_clock_landing_at(set));
            h.access(1, 0x00, data_clock_landing_at(clear));
            h.run_to(end);
            const auto stands = [&](int64_t cycle) { return set < cycle && cycle <= clear; };
            uint32_t count = 0;
            for (uint64_t k = 40; k < end; ++k) {
                count += stands(int64_t(32 * k) - 2) + stands(int64_t(32 * k) + 14);
                bad.check(h.lfo[k] == h.lfo[39] + count,
                          "set at cycle " + std::to_string(a) + " of sample 48, cleared at " + std::to_string(b) +
                              " of sample 50: register after sample " + std::to_string(k) + " " +
                              std::to_string(h.lfo[k] - h.lfo[39]) + " on, not " + std::to_string(count));
            }
            ++cases;
        }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
}

// Both timers run under the test bit (0x01 bit 2, landing at cycle 27): their load bits set
// by a landing at cycle `load`, flags reset by landings between (the timers' reset bits of
// 0x14 in `bits`, the load bits with them up to the stop), the load bits cleared by one at
// `stop`.
struct flag_reset {
    int64_t at;
    uint8_t bits; // 1 timer A's flag, 2 timer B's
};
struct test_timer_run {
    uint32_t na, nb;
    int64_t load, stop;
    std::vector<flag_reset> resets;
    int64_t test_off = INT64_MAX; // the test bit cleared by a landing there
};

// The host's side of such a run, in the order of its clocks: the writes, and a status read at
// every clock from the load's landing to `end` cycles on.
struct timer_access {
    int64_t clock;
    int32_t port; // 0 the address, 1 a data byte, -1 a read
    uint8_t byte;
};
std::vector<timer_access> test_timer_accesses(const test_timer_run &r, int64_t end) {
    std::vector<timer_access> a{{0, 0, 0x10},  {4, 1, uint8_t(r.na >> 2)}, {16, 0, 0x11}, {20, 1, uint8_t(r.na & 3)},
                                {32, 0, 0x12}, {36, 1, uint8_t(r.nb)},     {48, 0, 0x01}, {52, 1, 0x04},
                                {64, 0, 0x14}};
    // Each data byte's landing cycle and byte; the test bit's clear goes to 0x01, its address
    // 4 clocks before and 0x14's again 4 clocks after. An access comes before a read at its clock.
    std::vector<std::pair<int64_t, uint8_t>> data{{r.load, 0x0f}, {r.stop, enable_a | enable_b}};
    for (const flag_reset &x : r.resets)
        data.push_back({x.at, uint8_t((x.at >= r.stop ? enable_a | enable_b : 0x0f) | x.bits << 4)});
    for (const auto &[cycle, byte] : data) {
        const int64_t at = data_clock_landing_at(cycle);
        if (at < 2 * end) a.push_back({at, 1, byte});
    }
    if (r.test_off < end) {
        const int64_t at = data_clock_landing_at(r.test_off);
        a.insert(a.end(), {{at - 4, 0, 0x01}, {at, 1, 0x00}, {at + 4, 0, 0x14}});
    }
    for (int64_t clock = 2 * r.load; clock < 2 * end; ++clock) a.push_back({clock, -1, 0});
    std::stable_sort(a.begin(), a.end(), [](const timer_access &x, const timer_access &y) {
        return x.clock < y.clock || (x.clock == y.clock && x.port >= 0 && y.port < 0);
    });
    return a;
}

// Plays accesses [from, to) on a host; the flags each read shows, and in bit 2 the
// interrupt line there.
std::vector<uint8_t> play(host &h, const std::vector<timer_access> &a, size_t from, size_t to) {
    std::vector<uint8_t> flags;
    for (size_t i = from; i < to; ++i)
        if (a[i].port < 0)
            flags.push_back(uint8_t((h.read(a[i].clock) & 3) | (h.chip.irq() ? 4 : 0)));
        else
            h.access(uint32_t(a[i].port), a[i].byte, a[i].clock);
    return flags;
}

// Plays the writes alone, the host waking where the chip asks up to `end` clocks: the clock
// of each wake-up and the flags there.
std::vector<std::pair<int64_t, uint8_t>> play_woken(host &h, const std::vector<timer_access> &a, int64_t end) {
    std::vector<std::pair<int64_t, uint8_t>> woken;
    const auto wake_to = [&](int64_t clock) {
        while (h.intf.wakeup != recording_intf::never && int64_t(h.intf.wakeup) <= clock &&
               (woken.empty() || int64_t(h.intf.wakeup) > woken.back().first)) {
            const auto at = int64_t(h.intf.wakeup);
            h.wake(at);
            woken.push_back({at, uint8_t(h.chip.status() & 3)});
        }
    };
    for (const timer_access &x : a)
        if (x.port >= 0) {
            wake_to(x.clock - 1);
            h.access(uint32_t(x.port), x.byte, x.clock);
        }
    wake_to(end);
    return woken;
}

// The chip's timers a cycle at a time from the landings of the timer registers and of the
// test bit (reg 0x01, its bit 2). Each timer's load bit passes a load latch: timer A's takes
// 0x14's bit 0 at cycle 1 of each sample, timer B's takes bit 1 in the cycle it lands. The
// counter follows the latch as the two cycles before each of its cycles held it: in the cycle
// after a rise it loads NA or NB in place of that cycle's count, and from the second cycle
// after a fall it stands at 0, that cycle's count and overflow made first. It counts at
// every cycle under the test bit (seen from the cycle after it lands) whatever the latch, and
// otherwise at its steps (cycle 1 of each sample, timer B's of every 16th, 15 modulo 16, from
// the reset) where the latch stood at the two cycles before. At an overflow the reload comes
// in the next cycle in place of its count. Every register reaches the flags and CSM in the
// cycle it lands: an overflow raises its flag where its enable bit stands, a flag reset
// landing in that cycle wins, and timer A keys CSM at cycle 1 where it overflows or where the
// take raises its latch, with the CSM bit set. The overflows (bit 0 timer A, bit 1 timer B)
// and the flags after each cycle up to `end`, and the cycles CSM keys in.
struct timer_cycles {
    std::vector<uint8_t> overflows, flags;
    std::vector<int64_t> csm;
};
timer_cycles timers_cycle_by_cycle(const std::vector<mode_landing> &landings, int64_t end) {
    timer_cycles out;
    uint8_t mode = 0, na_hi = 0, na_lo = 0, nb = 0, flags = 0;
    bool test = false;
    uint32_t count[2] = {};
    std::vector<uint8_t> latch[2];
    size_t next = 0;
    for (int64_t c = 0; c < end; ++c) {
        const bool test_seen = test;
        uint8_t resets = 0;
        for (; next < landings.size() && landings[next].at == c; ++next) {
            const mode_landing &l = landings[next];
            switch (l.reg) {
            case 0x01: test = l.value & 4; break;
            case 0x10: na_hi = l.value; break;
            case 0x11: na_lo = l.value & 3; break;
            case 0x12: nb = l.value; break;
            default: mode = l.value, resets = uint8_t((l.value >> 4) & 3); break;
            }
        }
        const bool step = c % 32 == 1;
        latch[0].push_back(uint8_t(step ? mode & 1 : c > 0 && latch[0].back()));
        latch[1].push_back(uint8_t((mode >> 1) & 1));
        uint8_t overflows = 0;
        bool csm = step && (mode & 0x80) && latch[0][size_t(c)] && !(c > 0 && latch[0][size_t(c - 1)]);
        const uint32_t top[2] = {1024, 256}, start[2] = {uint32_t(na_hi << 2 | na_lo), nb};
        for (int i = 0; i < 2; ++i) {
            const auto stood = [&](int64_t k) { return k >= 0 && latch[i][size_t(k)]; };
            const bool before1 = stood(c - 1), before2 = stood(c - 2);
            const bool counts = test_seen || (step && (i == 0 || (c / 32) % 16 == 15) && before1 && before2);
            if (before1 && !before2) {
                count[i] = start[i];
                continue;
            }
            bool overflow = false;
            if (count[i] == top[i])
                count[i] = start[i];
            else if (counts && ++count[i] == top[i])
                overflow = true;
            if (!before2) count[i] = 0;
            if (!overflow) continue;
            overflows |= uint8_t(1 << i);
            if (mode & (enable_a << i)) flags |= uint8_t(1 << i);
            csm |= i == 0 && step && (mode & 0x80);
        }
        flags &= uint8_t(~resets);
        out.overflows.push_back(overflows);
        out.flags.push_back(flags);
        if (csm) out.csm.push_back(c);
    }
    return out;
}

// The landings a host's accesses make: each data byte lands in the register the address
// latch holds, a cycle after its own.
std::vector<mode_landing> landings_of(const std::vector<timer_access> &a) {
    std::vector<mode_landing> out;
    uint8_t address = 0;
    for (const timer_access &x : a)
        if (x.port == 0)
            address = x.byte;
        else if (x.port == 1)
            out.push_back({mode_lands(x.clock), x.byte, address});
    return out;
}

// The overflows of each cycle of such a run up to `end` (bit 0 timer A, bit 1 timer B), as
// the reference has them.
std::vector<uint8_t> test_timer_overflows(const test_timer_run &r, int64_t end) {
    return timers_cycle_by_cycle(landings_of(test_timer_accesses(r, end)), end).overflows;
}

// What a read at each clock from `from` to `end` cycles shows of flags standing after each
// cycle as `by_cycle` holds them: a change in cycle c shows from clock 2 (c + 1), and the
// interrupt line (bit 2) follows the flags 2 clocks later.
std::vector<uint8_t> shown_flags(const std::vector<uint8_t> &by_cycle, int64_t from, int64_t end) {
    const auto at = [&](int64_t c) { return c < 0 ? uint8_t(0) : by_cycle[size_t(c)]; };
    std::vector<uint8_t> shown;
    for (int64_t clock = from; clock < 2 * end; ++clock)
        shown.push_back(uint8_t(at(clock / 2 - 1) | (at(clock / 2 - 2) ? 4 : 0)));
    return shown;
}

// What a read at each clock from the load's landing to `end` cycles shows.
std::vector<uint8_t> test_timer_flags(const test_timer_run &r, int64_t end) {
    return shown_flags(timers_cycle_by_cycle(landings_of(test_timer_accesses(r, end)), end).flags, 2 * r.load, end);
}

// A run stopped `stop_after` cycles after the load, the flags reset every 9 cycles from 5
// after it where the cycle after the reset holds no overflow (those cycles are pinned apart).
test_timer_run test_timer_case(uint32_t na, uint32_t nb, int64_t load, int64_t stop_after) {
    test_timer_run r{na, nb, load, load + stop_after, {}};
    const std::vector<uint8_t> overflows = test_timer_overflows(r, r.stop);
    for (int64_t at = load + 5; at < r.stop - 3; at += 9)
        if (!overflows[size_t(at + 1)]) r.resets.push_back({at, 3});
    return r;
}

// Accesses played against what reads at every clock from `from` show (`want`), read and again
// woken where the chip asks (at every rise of a flag, with the flags there); the first
// difference, or empty.
std::string timer_difference(const std::vector<timer_access> &a, const std::vector<uint8_t> &want, int64_t from,
                             const std::vector<uint8_t> &state = {}) {
    host read, woken;
    if (!state.empty() && !(read.chip.restore(state) && woken.chip.restore(state))) return "the state refused";
    const std::vector<uint8_t> got = play(read, a, 0, a.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            return "read at clock " + std::to_string(from + int64_t(i)) + ": flags and line " + std::to_string(got[i]) +
                   ", not " + std::to_string(want[i]);
    const auto wakes = play_woken(woken, a, from + int64_t(want.size()) - 1);
    for (const auto &[clock, flags] : wakes)
        if (clock >= from && flags != (want[size_t(clock - from)] & 3))
            return "woken at clock " + std::to_string(clock) + ": flags " + std::to_string(flags);
    for (size_t i = 1; i < want.size(); ++i) {
        const int64_t clock = from + int64_t(i);
        if ((want[i] & ~want[i - 1] & 3) &&
            std::none_of(wakes.begin(), wakes.end(), [clock](const auto &x) { return x.first == clock; }))
            return "no wake-up at the rise of clock " + std::to_string(clock);
    }
    return {};
}

// A run against the reference.
std::string test_timer_difference(const test_timer_run &r, int64_t end) {
    return timer_difference(test_timer_accesses(r, end), test_timer_flags(r, end), 2 * r.load);
}

// Periods of 2 (NA 1023, NB 0xff), 3 (NA 1022, NB 0xfe), 17 (NB 0xf0) and 25 (NA 1000)
// cycles, the load landing at every cycle of sample 4 (timer A's latch taking it at cycle 1 of
// sample 5, or of sample 4 where it lands there, or a cycle before), the flags reset every 9
// cycles and the timers stopped 66 to 68 cycles after the load (timer A's latch taking the
// stop at cycle 1 of sample 7 or 8): a read at every clock shows the flags where the reference
// puts them, the first overflow and those after.
TEST(opm_timeline, under_the_test_bit_the_timers_count_at_every_cycle) {
    struct row {
        uint32_t na, nb;
    };
    constexpr row rows[] = {{1023, 0xf0}, {1022, 0xfe}, {1000, 0xff}};
    mismatches bad;
    size_t cases = 0, resets = 0;
    for (const row &w : rows)
        for (int64_t load = 128; load < 160; ++load)
            for (int64_t stop_after = 66; stop_after <= 68; ++stop_after) {
                const test_timer_run r = test_timer_case(w.na, w.nb, load, stop_after);
                const std::string diff = test_timer_difference(r, r.stop + 40);
                bad.check(diff.empty(), "NA " + std::to_string(w.na) + ", NB " + std::to_string(w.nb) +
                                            ", loaded at cycle " + std::to_string(load) + ", stopped " +
                                            std::to_string(stop_after) + " on: " + diff);
                resets += r.resets.size();
                ++cases;
            }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
    EXPECT_GT(resets, 2 * (cases / 3));
}

// A stop under the test bit (NA 1000, NB 0xf0, loaded at cycle 133: timer A's latch takes the
// load at cycle 161 and overflows every 25 cycles from 186, timer B's at 133 and every 17 from
// 150): after the cycle in which its latch takes the cleared bit (timer A's at the next cycle
// 1, timer B's in the landing's cycle) a timer still counts two cycles, and an overflow in
// either raises its flag; from the third it stands at 0. The stop's landing is placed so that
// an overflow falls 1, 2 or 3 cycles after that take, a flag reset 5 cycles before it (with
// the load bits where it lands before the stop, without them after). And a flag reset at R: an
// overflow at R + 1 raises its flag again from clock 2 (R + 2).
TEST(opm_timeline, under_the_test_bit_a_stop_leaves_each_timer_two_cycles_after_its_latch_takes_it) {
    constexpr int64_t load = 133, first[2] = {186, 150}, period[2] = {25, 17};
    for (uint32_t i = 0; i < 2; ++i)
        for (int64_t d = 1; d <= 3; ++d) {
            // The first take from cycle 200 with an overflow d cycles after it.
            int64_t take = i == 0 ? 225 : 200;
            while ((take + d - first[i]) % period[i] != 0) take += i == 0 ? 32 : 1;
            const int64_t stop = i == 0 ? take - 8 : take, reset = take + d - 5;
            const test_timer_run r{1000, 0xf0, load, stop, {{reset, uint8_t(1 << i)}}};
            const std::vector<uint8_t> overflows = test_timer_overflows(r, stop + 40);
            const bool rises =
                std::any_of(overflows.begin() + reset + 1, overflows.end(), [i](uint8_t o) { return (o >> i) & 1; });
            const std::string what = std::string(i == 0 ? "timer A" : "timer B") + ", an overflow " +
                                     std::to_string(d) + " cycles after its latch takes the stop";
            EXPECT_EQ(rises, d <= 2) << what << ": the reference";
            EXPECT_EQ(test_timer_difference(r, stop + 40), "") << what;
        }
    struct row {
        const char *what;
        int64_t reset; // the cycle before an overflow
    };
    constexpr row rows[] = {{"timer A's overflow after a flag reset", 210},
                            {"timer B's overflow after a flag reset", 166}};
    for (const row &w : rows) {
        const test_timer_run r{1000, 0xf0, load, 300, {{w.reset, 3}}};
        EXPECT_NE(test_timer_overflows(r, r.stop)[size_t(w.reset + 1)], 0) << w.what << ": the reference";
        EXPECT_EQ(test_timer_difference(r, r.stop + 40), "") << w.what;
    }
}

// Timers running before the test bit: NA loaded at sample 5's step (cycle 161) and counting
// at cycle 1 of each sample after (at NA 1021 overflowing at sample 8's, cycle 257), NB
// loaded at cycle 141 and counting at its step of sample 15 (cycle 481; at NB 0xff it
// overflows there). The test bit landing at T (every cycle around a step) makes both count
// at every cycle from T + 1, the step's count among them. An overflow's reload comes in the
// cycle after it and replaces that cycle's count: where the step overflows a timer in the
// cycle the bit lands in, T + 1 is the reload's, and the periods of 1025 - NA and 257 - NB
// cycles run on from the step's overflow. Each flag rises at its overflow's next cycle, to
// the clock, and again after a reset of both, for a host reading at every clock from the
// bit's data byte and for one that first looks where the bit's landing shows (the chip taking
// the step and the landing together).
TEST(opm_timeline, under_the_test_bit_the_timers_count_from_the_cycle_after_it_lands) {
    struct row {
        uint32_t na, nb;
        int64_t step; // the step the bit lands around
    };
    constexpr row rows[] = {{1000, 0xf0, 257}, {1021, 0xf0, 257}, {1000, 0xff, 481}};
    mismatches bad;
    size_t at_the_steps_overflow[2] = {};
    for (const row &w : rows)
        for (int64_t t = w.step - 7; t <= w.step + 35; ++t)
            for (const bool looks_late : {false, true}) {
                host h;
                h.write(0x10, uint8_t(w.na >> 2), 0);
                h.write(0x11, w.na & 3, 16);
                h.write(0x12, uint8_t(w.nb), 32);
                h.access(0, 0x14, 64);
                h.access(1, 0x0f, data_clock_landing_at(140));
                h.access(0, 0x01, data_clock_landing_at(t) - 8);
                h.access(1, 0x04, data_clock_landing_at(t));
                // The reference from timer A's first count on.
                const uint32_t top[2] = {1024, 256}, start[2] = {w.na, w.nb};
                uint32_t count[2] = {w.na, w.nb};
                bool reload[2] = {};
                std::vector<int64_t> over[2];
                for (int64_t c = 162; c < w.step + 240; ++c)
                    for (int i = 0; i < 2; ++i) {
                        const bool step = c % 32 == 1 && (i == 0 || (c / 32) % 16 == 15);
                        if (reload[i])
                            count[i] = start[i], reload[i] = false;
                        else if ((t < c || step) && ++count[i] == top[i])
                            over[i].push_back(c), reload[i] = true;
                    }
                for (int i = 0; i < 2; ++i) at_the_steps_overflow[i] += !looks_late && over[i][0] == t;
                const int64_t reset = std::max(over[0][0], over[1][0]) + 3;
                const auto flag = [&](int i, int64_t clock) {
                    return std::any_of(over[i].begin(), over[i].end(), [&](int64_t o) {
                        return 2 * (o + 1) <= clock && (clock < 2 * (reset + 1) || o > reset);
                    });
                };
                for (int64_t clock = data_clock_landing_at(t); clock < 2 * (reset + 60); ++clock) {
                    if (clock == data_clock_landing_at(reset) - 4) h.access(0, 0x14, clock);
                    if (clock == data_clock_landing_at(reset)) h.access(1, 0x3f, clock);
                    if (looks_late && clock < 2 * (t + 1)) continue;
                    const uint8_t want = uint8_t(flag(0, clock) | flag(1, clock) << 1);
                    const uint8_t got = uint8_t(h.read(clock) & 3);
                    if (!bad.check(got == want, "NA " + std::to_string(w.na) + ", NB " + std::to_string(w.nb) +
                                                    ", the test bit landing at cycle " + std::to_string(t) +
                                                    (looks_late ? ", first looked at there" : "") + ": flags " +
                                                    std::to_string(got) + ", not " + std::to_string(want) +
                                                    " at clock " + std::to_string(clock)))
                        break;
                }
            }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
    EXPECT_EQ(at_the_steps_overflow[0], 1u) << "NA 1021, the bit landing at cycle 257";
    EXPECT_EQ(at_the_steps_overflow[1], 1u) << "NB 0xff, the bit landing at cycle 481";
}

// The test bit cleared at every cycle of a sample while both timers run under it (NA 1000
// and NB 0xf0, overflowing every 25 and 17 cycles, so that the clear lands at an overflow of
// each, whose reload is still to come, among them): from the cycle after it the timers count
// at their steps from where they stood, and a read at every clock shows each flag where the
// reference puts them, the first overflow of each timer after the clear among them. Loaded at
// cycle 133, timer A's latch takes the bit at 161: a clear landing there leaves the load to
// the cycle after, and timer A overflows at cycle 736, the one before sample 23's step;
// loaded at 429, timer B at 480, the one before its step of sample 15: a clear landing there
// leaves the reload to the step's cycle, whose count it replaces; and at 320, before sample
// 10's step, which does not count timer B: the reload comes there all the same.
TEST(opm_timeline, the_test_bits_clear_returns_the_timers_to_their_steps) {
    mismatches bad;
    size_t pending[2] = {}, before_a_step[2] = {}, before_a_step_without_b = 0, at_a_take = 0;
    constexpr struct {
        int64_t load, first_clear;
    } rows[] = {{133, 150}, {133, 173}, {142, 182}, {429, 469}, {133, 720}, {133, 304}};
    for (const auto &[load, first_clear] : rows)
        for (int64_t off = first_clear; off < first_clear + 32; ++off) {
            test_timer_run r{1000, 0xf0, load, INT64_MAX / 2, {}, off};
            const int64_t end = off + 32 * 16 * 18;
            const std::vector<uint8_t> overflows = test_timer_overflows(r, end);
            for (int64_t at = load + 5; at < end - 3; at += at < off ? 9 : 200)
                if (!overflows[size_t(at + 1)] && (at < off - 8 || at > off + 8)) r.resets.push_back({at, 3});
            at_a_take += off == load + ((1 - load) & 31);
            for (uint32_t i = 0; i < 2; ++i) {
                const bool at_overflow = (overflows[size_t(off)] >> i) & 1;
                pending[i] += at_overflow;
                before_a_step[i] += at_overflow && off % 32 == 0 && (i == 0 || (off / 32) % 16 == 15);
                before_a_step_without_b += i == 1 && at_overflow && off % 32 == 0 && (off / 32) % 16 != 15;
            }
            const std::string diff = test_timer_difference(r, end);
            bad.check(diff.empty(), "loaded at cycle " + std::to_string(load) + ", cleared at cycle " +
                                        std::to_string(off) + ": " + diff);
        }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
    EXPECT_EQ(pending[0], 7u) << "the clear landing at timer A's overflow";
    EXPECT_EQ(pending[1], 11u) << "the clear landing at timer B's overflow";
    EXPECT_EQ(at_a_take, 1u) << "the clear landing at the step whose take raises timer A's latch";
    EXPECT_EQ(before_a_step[0], 1u) << "timer A's overflow in the cycle before its step";
    EXPECT_EQ(before_a_step[1], 1u) << "timer B's overflow in the cycle before its step";
    EXPECT_EQ(before_a_step_without_b, 1u) << "timer B's overflow in the cycle before a step that does not count it";
}

// A host that looks away while both flags stand (no read, no wake-up: the chip counts the
// cycles between in one go, several overflows of each timer among them) sees the timers
// where the reference puts them once it resets the flags and reads at every clock again.
TEST(opm_timeline, under_the_test_bit_timers_counted_across_a_long_gap_keep_their_period) {
    struct row {
        uint32_t na, nb; // periods of 3 and 3, 25 and 17 cycles
    };
    constexpr row rows[] = {{1022, 0xfe}, {1000, 0xf0}};
    constexpr int64_t load = 133, gap_from = load + 60, gap = 300, end = gap_from + gap + 80;
    for (const row &w : rows) {
        test_timer_run r{w.na, w.nb, load, end + 100, {}};
        const std::vector<uint8_t> overflows = test_timer_overflows(r, end);
        int64_t reset = gap_from + gap;
        while (overflows[size_t(reset + 1)]) ++reset;
        r.resets.push_back({reset, 3});
        std::vector<timer_access> a = test_timer_accesses(r, end);
        const std::vector<uint8_t> want = test_timer_flags(r, end);
        ASSERT_EQ(want[size_t(2 * (gap_from - load))] & 3, 3) << "both flags up as the host looks away";
        std::vector<size_t> reads;
        std::vector<timer_access> kept;
        for (const timer_access &x : a) {
            const bool away = x.port < 0 && x.clock >= 2 * gap_from && x.clock < 2 * (reset + 1);
            if (!away) kept.push_back(x);
            if (!away && x.port < 0) reads.push_back(size_t(x.clock - 2 * load));
        }
        host h;
        const std::vector<uint8_t> got = play(h, kept, 0, kept.size());
        ASSERT_EQ(got.size(), reads.size());
        size_t wrong = 0;
        std::string first;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[reads[i]] && !wrong++)
                first = "clock " + std::to_string(2 * load + int64_t(reads[i])) + ": " + std::to_string(got[i]) +
                        ", not " + std::to_string(want[reads[i]]);
        EXPECT_EQ(wrong, 0u) << "NA " << w.na << ", NB " << int(w.nb) << ", first at " << first;
    }
}

// A state saved at every clock of the first 33 cycles of such a run (each cycle of a period
// of every timer, the cycles right after timer B's overflows, whose reload is still to
// come, and timer A's latch taking the load at cycle 161 and loading in the cycle after,
// among them), at every clock around the stop (timer B's latch taking it at cycle 203,
// timer A's at 225, each timer counting two cycles more), and at every clock around a clear
// of the test bit that lands at an overflow in the cycle before the timer's step (the reload
// left to the step's cycle), and restored into another chip plays on as the run did: the
// same flags at every read, the same state at its end.
TEST(opm_timeline, under_the_test_bit_a_state_saved_at_any_cycle_plays_on_identically) {
    struct row {
        uint32_t na, nb;
        int64_t load, test_off, cut_from, cut_to; // the cuts' cycles
    };
    constexpr int64_t never = INT64_MAX / 2;
    constexpr row rows[] = {{1000, 0xf0, 133, never, 133, 166}, {1022, 0xfe, 133, never, 133, 166},
                            {1023, 0xff, 133, never, 133, 166}, {1000, 0xf0, 133, never, 200, 230},
                            {1022, 0xfe, 133, never, 200, 230}, {1000, 0xf0, 133, 736, 730, 742},
                            {1000, 0xf0, 429, 480, 474, 486}};
    mismatches bad;
    for (const row &w : rows) {
        test_timer_run r = test_timer_case(w.na, w.nb, w.load, 70);
        if (w.test_off != never) r = {w.na, w.nb, w.load, w.test_off + 80, {{w.test_off + 40, 3}}, w.test_off};
        const int64_t end = r.stop + 40;
        const std::vector<timer_access> a = test_timer_accesses(r, end);
        host whole;
        const std::vector<uint8_t> want = play(whole, a, 0, a.size());
        std::vector<uint8_t> want_end;
        whole.chip.save(want_end);
        for (size_t cut = 0; cut < a.size() && a[cut].clock < 2 * w.cut_to; ++cut) {
            if (a[cut].clock < 2 * w.cut_from) continue;
            host first, second;
            std::vector<uint8_t> got = play(first, a, 0, cut + 1), blob, got_end;
            first.chip.save(blob);
            ASSERT_TRUE(second.chip.restore(blob)) << "saved at clock " << a[cut].clock;
            const std::vector<uint8_t> rest = play(second, a, cut + 1, a.size());
            got.insert(got.end(), rest.begin(), rest.end());
            second.chip.save(got_end);
            const std::string what = "NA " + std::to_string(w.na) + ", NB " + std::to_string(w.nb) +
                                     ", saved at clock " + std::to_string(a[cut].clock);
            bad.check(got == want, what + ": other flags");
            bad.check(got_end == want_end, what + ": another state at the end");
        }
    }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// The test bit's clear landing at a timer's overflow in the cycle before the step that counts
// it leaves the reload to the step's cycle, whose count it replaces: the step makes no overflow.
// Timer A (NA 1000, loaded at cycle 133) overflows at 736, before sample 23's step; timer B
// (NB 0xf0, loaded at 429) at 480, before its step of sample 15. A state saved once the host
// has seen the clear, its flags and line dropped in the blob as a flag reset landing at the
// clear's cycle would leave them, plays on as the reference does with that reset: no flag at
// the step (where the reload made an overflow, a flag), the next a whole period on (timer A's
// at sample 47's step, timer B's at sample 271's), the chip asking to be woken there.
TEST(opm_timeline, a_reload_the_test_bits_clear_leaves_to_the_step_makes_no_overflow_there) {
    struct row {
        const char *what;
        uint8_t flag;
        int64_t load, test_off, next_overflow;
    };
    constexpr row rows[] = {{"timer A", 1, 133, 736, 32 * 47 + 1}, {"timer B", 2, 429, 480, 32 * 271 + 1}};
    constexpr size_t status = 4 + 256 + 1, line = status + 1; // the blob's flags and interrupt line
    for (const row &w : rows) {
        const test_timer_run r{1000, 0xf0, w.load, INT64_MAX / 2, {}, w.test_off};
        const int64_t end = w.next_overflow + 40, from = 2 * (w.test_off + 2);
        ASSERT_NE(test_timer_overflows(r, end)[size_t(w.test_off)], 0) << w.what << ": the reference";
        const std::vector<timer_access> a = test_timer_accesses(r, end);
        std::vector<mode_landing> dropped = landings_of(a);
        dropped.push_back({w.test_off, uint8_t(0x0f | 3 << 4)});
        std::stable_sort(dropped.begin(), dropped.end(),
                         [](const mode_landing &x, const mode_landing &y) { return x.at < y.at; });
        const std::vector<uint8_t> want = shown_flags(timers_cycle_by_cycle(dropped, end).flags, from, end);
        const int first_rise =
            int(std::find_if(want.begin(), want.end(), [&](uint8_t f) { return f & w.flag; }) - want.begin());
        EXPECT_EQ(from + first_rise, 2 * (w.next_overflow + 1)) << w.what << ": the reference's next flag";
        const auto cut = size_t(
            std::find_if(a.begin(), a.end(), [&](const timer_access &x) { return x.clock >= from; }) - a.begin());
        host h;
        play(h, a, 0, cut);
        std::vector<uint8_t> blob;
        h.chip.save(blob);
        ASSERT_GT(blob.size(), line);
        blob[status] = blob[line] = 0;
        EXPECT_EQ(timer_difference({a.begin() + ptrdiff_t(cut), a.end()}, want, from, blob), "") << w.what;
    }
}

// ---- The timers on any program ----

// A program of writes (the address at its clock, the data byte 4 clocks later) and a read at
// every clock from `from` (a clock) up to `end` cycles: its accesses and the landings they make.
struct timer_program {
    std::vector<timer_access> accesses;
    std::vector<mode_landing> landings;
    int64_t end = 0;
    void write(int64_t clock, uint8_t reg, uint8_t value) {
        accesses.push_back({clock, 0, reg});
        accesses.push_back({clock + 4, 1, value});
        landings.push_back({mode_lands(clock + 4), value, reg});
    }
    // The reads, in the order of the clocks: an access comes before a read at its clock.
    void read_to(int64_t end_cycle, int64_t from = 0) {
        end = end_cycle;
        for (int64_t at = from; at < 2 * end; ++at) accesses.push_back({at, -1, 0});
        std::stable_sort(accesses.begin(), accesses.end(), [](const timer_access &x, const timer_access &y) {
            return x.clock < y.clock || (x.clock == y.clock && x.port >= 0 && y.port < 0);
        });
    }
};

// A host that waits on nothing: NA and NB drawn (short periods in half the programs), then
// writes 8 to 1,200 clocks apart, address to address (at any clock, the data byte 4 after
// the address), of 0x14 with any bits (both enables in three of four), the test bit set and
// cleared, NA's halves and NB.
timer_program random_timer_program(std::mt19937 &rng) {
    timer_program p;
    const auto draw = [&rng](uint32_t n) { return uint32_t(rng() % n); };
    const bool short_periods = draw(2);
    const uint32_t na = short_periods ? 1023 - draw(40) : draw(1024), nb = short_periods ? 255 - draw(12) : draw(256);
    const std::pair<uint8_t, uint8_t> setup[] = {
        {0x10, uint8_t(na >> 2)}, {0x11, uint8_t(na & 3)}, {0x12, uint8_t(nb)}};
    int64_t clock = 20;
    for (const auto &[reg, value] : setup) p.write(clock, reg, value), clock += 8 + draw(40);
    for (int k = 0; k < 120; ++k) {
        const uint32_t kind = draw(20);
        if (kind < 13)
            p.write(clock, 0x14, uint8_t(draw(256) | (draw(4) ? enable_a | enable_b : 0)));
        else if (kind < 16)
            p.write(clock, 0x01, draw(3) ? 0x04 : 0x00);
        else
            p.write(clock, uint8_t(0x10 + draw(3)), uint8_t(draw(256)));
        clock += 8 + (draw(4) ? draw(120) : draw(1200));
    }
    p.read_to(clock / 2 + 200);
    return p;
}

// A program against the cycle-by-cycle reference: a read at every clock, a host woken where
// the chip asks (there alone where the flags or the line change or a register lands), a chip
// restored from a state saved at the access `cut` and playing on, all showing the flags and
// the line where the reference puts them; and timer A's CSM keys each slot in the grid samples
// the reference's keys reach (slot s of grid sample n reads the key at 32 n + 29 + s, for that
// sample alone). The first difference, or empty; `keys` counts the keys seen.
std::string timer_program_difference(const timer_program &p, const timer_cycles &want, size_t cut, size_t &keys) {
    const std::vector<uint8_t> shown = shown_flags(want.flags, 0, p.end);
    if (std::string diff = timer_difference(p.accesses, shown, 0); !diff.empty()) return diff;
    std::set<int64_t> due;
    for (const mode_landing &l : p.landings) due.insert(2 * (l.at + 1));
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i] != shown[i - 1]) due.insert(int64_t(i));
    host woken;
    for (const auto &[clock, flags] : play_woken(woken, p.accesses, 2 * p.end - 1))
        if (!due.count(clock)) return "woken at clock " + std::to_string(clock) + ", where nothing changes";
    host first, second;
    std::vector<uint8_t> got = play(first, p.accesses, 0, cut + 1), blob;
    first.chip.save(blob);
    const std::string saved = "its state at clock " + std::to_string(p.accesses[cut].clock);
    if (!second.chip.restore(blob)) return saved + " refused";
    const std::vector<uint8_t> rest = play(second, p.accesses, cut + 1, p.accesses.size());
    got.insert(got.end(), rest.begin(), rest.end());
    if (got != shown) return "other flags after " + saved + " was restored";
    std::set<std::pair<int64_t, int>> keyed;
    for (const int64_t c : want.csm)
        for (int s = 0; s < 32; ++s) keyed.insert({first_reader(c, 29 + s), s});
    host h;
    size_t i = 0;
    for (int64_t g = 0; g + 1 + int64_t(opm::ym2151::output_delay) < p.end / 32; ++g) {
        const int64_t made = g + 1 + int64_t(opm::ym2151::output_delay);
        for (; i < p.accesses.size() && p.accesses[i].clock < 64 * made; ++i)
            if (p.accesses[i].port >= 0)
                h.access(uint32_t(p.accesses[i].port), p.accesses[i].byte, p.accesses[i].clock);
        h.run_to(uint64_t(made));
        for (int s = 0; s < 32; ++s) {
            const bool on = keyed.count({g, s}) != 0,
                       got_key = (h.chip.channel(uint32_t(s & 7)).op[s >> 3].key & 2) != 0;
            keys += on;
            if (got_key != on)
                return "slot " + std::to_string(s) + (got_key ? " keyed" : " not keyed") + " by CSM in grid sample " +
                       std::to_string(g);
        }
    }
    return {};
}

// Programs of any writes of the timer registers and the test bit, closer than any host that
// waits on the busy flag writes them, each saved and restored at an access drawn.
TEST(opm_timeline, the_timers_follow_their_latches_on_any_program) {
    std::mt19937 rng(467);
    mismatches bad;
    size_t rises = 0, keys = 0;
    constexpr int programs = 200;
    for (int k = 0; k < programs; ++k) {
        const timer_program p = random_timer_program(rng);
        const timer_cycles want = timers_cycle_by_cycle(p.landings, p.end);
        for (size_t c = 1; c < want.flags.size(); ++c) rises += (want.flags[c] & ~want.flags[c - 1]) != 0;
        const std::string diff = timer_program_difference(p, want, rng() % p.accesses.size(), keys);
        bad.check(diff.empty(), "program " + std::to_string(k) + ": " + diff);
    }
    EXPECT_EQ(bad.count, 0u) << "of " << programs << " programs; first: " << bad.first;
    EXPECT_GT(rises, 10u * programs) << "too few flags to see";
    EXPECT_GT(keys, 32u * programs) << "too few CSM keys to see";
}

// Under the test bit (landing at cycle 18) a landing of 0x14 reaches the flags and CSM in its
// own cycle: an enable bit set or cleared by a landing at an overflow's cycle O (its data byte
// at O - 1) or a cycle either side, timers A (NA 1000, its latch taking the load at cycle 129,
// overflowing every 25 cycles from 154) and B (NB 0xf0, loaded at 100, every 17 cycles from
// 117): the flag rises at O where the bit stands there; and CSM set or cleared so (NA 961,
// overflowing at cycle 1 of every other sample from 193): the slots keyed there where it stands.
TEST(opm_timeline, under_the_test_bit_a_landing_of_0x14_reaches_the_flags_and_csm_in_its_own_cycle) {
    struct row {
        const char *what;
        uint16_t na;
        uint8_t before, after; // 0x14 up to the landing and from it (both loads in each)
        int64_t overflow;
        uint8_t shows; // the flags the overflow raises, or 0x80: the keys it makes
    };
    constexpr row rows[] = {
        {"timer A's enable set", 1000, 0x03, 0x07, 204, 1},
        {"timer A's enable cleared", 1000, 0x0f, 0x0b, 204, 1},
        {"timer B's enable set", 1000, 0x03, 0x0b, 168, 2},
        {"timer B's enable cleared", 1000, 0x0f, 0x07, 168, 2},
        {"CSM set", 961, 0x03, 0x83, 257, 0x80},
        {"CSM cleared", 961, 0x83, 0x03, 257, 0x80},
    };
    for (const row &w : rows)
        for (int64_t k = -1; k <= 1; ++k) {
            timer_program p;
            p.write(0, 0x10, uint8_t(w.na >> 2));
            p.write(10, 0x11, uint8_t(w.na & 3));
            p.write(20, 0x12, 0xf0);
            p.write(30, 0x01, 0x04);
            p.write(data_clock_landing_at(100) - 4, 0x14, w.before);
            // The flags reset 5 cycles before the overflow, the bits kept.
            p.write(data_clock_landing_at(w.overflow - 5) - 4, 0x14, uint8_t(w.before | 0x30));
            p.write(data_clock_landing_at(w.overflow + k) - 4, 0x14, w.after);
            p.read_to(w.overflow + 200);
            const timer_cycles want = timers_cycle_by_cycle(p.landings, p.end);
            const bool stands = k <= 0 ? (w.after & ~w.before) != 0 : (w.before & ~w.after) != 0;
            const bool shown =
                w.shows & 0x80 ? std::count(want.csm.begin(), want.csm.end(), w.overflow) != 0
                               : (want.flags[size_t(w.overflow)] & ~want.flags[size_t(w.overflow - 1)] & w.shows) != 0;
            const std::string what =
                std::string(w.what) + " landing at cycle " + std::to_string(k) + " of the overflow";
            EXPECT_EQ(shown, stands) << what << ": the reference";
            size_t keys = 0;
            EXPECT_EQ(timer_program_difference(p, want, p.accesses.size() / 2, keys), "") << what;
        }
}

// ---- The test register on the slots ----

// The first grid sample a slot's key read (cycle 29 + the slot) sees a key write whose data
// byte comes at `data_clock` in: the keys take it at the first cycle from the byte's + 2 on
// that is 24 + the channel modulo 32.
constexpr int64_t key_reader(int64_t data_clock, int channel, int slot_index) {
    return first_reader(first_own(cycle_of(data_clock) + 2, 24 + channel, 32), 29 + slot_index);
}

// A decay at a rate below 52: a step where the counter's low `shift` bits are clear, the
// rate's pattern by the counter's next three bits. At key code 0 the rate is 2 D1R (or 2
// D2R): rate 50 steps 1 at an even counter and 2 at an odd one, rate 42 at every even counter
// by 0, 1, 1, 1, 0, 1, 1, 1, rate 30 by that pattern at every 16th counter value.
struct decay_rate {
    uint8_t d1r;
    uint32_t shift;
    std::array<int32_t, 8> pattern;
    int32_t step(uint32_t counter) const { return counter & ((1u << shift) - 1) ? 0 : pattern[(counter >> shift) & 7]; }
};
constexpr decay_rate rate_50{25, 0, {1, 2, 1, 2, 1, 2, 1, 2}}, rate_42{21, 1, {0, 1, 1, 1, 0, 1, 1, 1}},
    rate_30{15, 4, {0, 1, 1, 1, 0, 1, 1, 1}};

// A slot's decay: the first at `first` until a step takes the level's upper six bits to the
// sustain level's (2 D1L; D1L 15's 62 is a level of 992, which no run here reaches), then the
// second at `second`.
struct slot_decay {
    decay_rate first, second;
    uint8_t d1l;
    int32_t sustain() const { return 2 * d1l; }
};
using slot_decays = std::array<slot_decay, 32>;
slot_decays every_slot(const decay_rate &rate) {
    slot_decays all;
    all.fill({rate, rate, 15});
    return all;
}

// Every slot keyed with an instant attack, decaying by its `decays`; the host stands `stand`
// samples on, and the start of the runs (the grid sample last made and each slot's level
// after it, still in the first decay) is returned.
struct decay_start {
    saved state;
    int64_t g0;
    std::array<int32_t, 32> levels;
};
decay_start decaying_slots(host &h, const slot_decays &decays, uint64_t stand = 30) {
    int64_t clock = 0;
    for (uint8_t slot = 0; slot < 32; ++slot) {
        const slot_decay &e = decays[slot];
        h.write(uint8_t(0x80 + slot), 0x1f, clock += 128);
        h.write(uint8_t(0xa0 + slot), e.first.d1r, clock += 128);
        if (e.second.d1r != e.first.d1r) h.write(uint8_t(0xc0 + slot), e.second.d1r, clock += 128);
        h.write(uint8_t(0xe0 + slot), uint8_t(e.d1l << 4 | 15), clock += 128);
    }
    for (uint8_t c = 0; c < 8; ++c) h.write(0x08, uint8_t(0x78 | c), clock += 128);
    h.run_to(uint64_t(clock) / 64 + stand);
    decay_start d{{}, int64_t(h.chip.samples_made()) - 1 - int64_t(opm::ym2151::output_delay), {}};
    d.state.take(h);
    for (uint32_t slot = 0; slot < 32; ++slot) {
        d.levels[slot] = h.chip.slot_values(slot).env;
        EXPECT_LT(d.levels[slot] >> 4, decays[slot].sustain()) << "slot " << slot << " past its first decay";
    }
    return d;
}
decay_start decaying_slots(host &h, const decay_rate &rate) { return decaying_slots(h, every_slot(rate)); }

// The envelope clock's test bit (0x01 bit 0) set by a landing at `set` and cleared by one at
// `clear`: slot s's step of grid sample g reads it at cycle 32 g + 32 + s, a landing in that
// cycle included, and the clock's counter steps as slot 0 reads it. A grid sample ticks every
// slot where g % 3 == 1, else those that read the bit set; where slot 0 read it clear, those
// read the counter as the last tick left it (one less than the next tick's). The counter
// counts one where slot 0 ticks, its carry passing bit k at slot k's cycle while that slot
// ticks: in a sample that ticks by the bit alone, low bits all 1 up to the first slot that no
// longer ticks clear, the carry stopping there. A step that reaches the sustain level ends the
// first decay, and the sample after it makes no step. Each slot's level after every grid
// sample from d.g0 to `end` (the first those after d.g0), and the counter each of those found.
struct eg_run {
    std::vector<std::array<int32_t, 32>> levels;
    std::vector<uint32_t> counters;
};
eg_run test_bit_run(const decay_start &d, int64_t end, int64_t set, int64_t clear, const slot_decays &decays) {
    eg_run r{{d.levels}, {}};
    uint32_t counter = uint32_t(d.g0 + 2) / 3;
    std::array<bool, 32> second{}, changed{};
    for (int64_t g = d.g0 + 1; g < end; ++g) {
        const auto bit = [&](int64_t slot) { return set <= 32 * g + 32 + slot && 32 * g + 32 + slot < clear; };
        const bool tick = g % 3 == 1, steps = tick || bit(0);
        const uint32_t at = steps ? counter : counter - 1;
        r.counters.push_back(counter);
        r.levels.push_back(r.levels.back());
        for (uint32_t slot = 0; slot < 32; ++slot) {
            const bool after_change = std::exchange(changed[slot], false);
            if (!(tick || bit(slot)) || after_change) continue;
            const slot_decay &e = decays[slot];
            int32_t &level = r.levels.back()[slot];
            level += (second[slot] ? e.second : e.first).step(at);
            if (!second[slot] && (level >> 4) == e.sustain()) second[slot] = changed[slot] = true;
        }
        if (!steps) continue;
        uint32_t ticking = 32;
        if (!tick)
            for (ticking = 0; ticking < 32 && bit(ticking);) ++ticking;
        const uint32_t low = ticking < 32 ? (1u << ticking) - 1 : 0;
        counter = ticking < 32 && (counter & low) == low ? counter & ~low : counter + 1;
    }
    return r;
}
eg_run test_bit_run(const decay_start &d, int64_t end, int64_t set, int64_t clear, const decay_rate &rate) {
    return test_bit_run(d, end, set, clear, every_slot(rate));
}

// Each slot's level against a run of the rule, after every grid sample from the host's next
// one to `end`; `what` names the case. The host makes one sample at a time, or where `one_run`
// is set the chip is put back at d's start and run up to each grid sample at once: a channel's
// run of samples then spans all of them, and what the run works out at its start and carries
// from a step to the next acts.
void check_levels(host &h, const decay_start &d, const eg_run &want, int64_t end, const std::string &what,
                  mismatches &bad, bool one_run = false) {
    for (int64_t g = int64_t(h.chip.samples_made()) - 5; g < end; ++g) {
        if (one_run) d.state.put(h);
        h.run_to(uint64_t(g) + 1 + opm::ym2151::output_delay);
        for (uint32_t slot = 0; slot < 32; ++slot) {
            const int32_t got = h.chip.slot_values(slot).env, env = want.levels[size_t(g - d.g0)][slot];
            bad.check(got == env, what + ": slot " + std::to_string(slot) + " after grid sample " +
                                      std::to_string(g - d.g0) + " at " + std::to_string(got) + ", not " +
                                      std::to_string(env));
        }
    }
}

// The envelope clock's test bit ticks each slot from its own read (test_bit_run). Every slot
// decays at rate 50, whose step follows the counter's bit 0; the bit is set by a landing
// around a slot of grid sample n (at each place of the clock's three) and cleared by one 4
// samples on. Each slot's level after every grid sample follows.
TEST(opm_timeline, the_envelope_test_bit_ticks_each_slot_from_its_own_read) {
    host h;
    const decay_start d = decaying_slots(h, rate_50);
    ASSERT_GT(d.levels[0], 0);
    constexpr int64_t set_at[] = {-1, 0, 1, 7, 8, 20, 31, 32}, clear_at[] = {-1, 0, 8, 31};
    mismatches bad;
    size_t cases = 0;
    for (int64_t n = d.g0 + 6; n < d.g0 + 9; ++n)
        for (const int64_t a : set_at)
            for (const int64_t b : clear_at) {
                d.state.put(h);
                const int64_t set = 32 * n + 32 + a, clear = 32 * (n + 4) + 32 + b;
                h.access(0, 0x01, data_clock_landing_at(set) - 8);
                h.access(1, 0x01, data_clock_landing_at(set));
                h.access(1, 0x00, data_clock_landing_at(clear));
                check_levels(h, d, test_bit_run(d, n + 10, set, clear, rate_50), n + 10,
                             "set at cycle " + std::to_string(a) + " of grid sample " + std::to_string(n - d.g0) +
                                 " on, cleared at " + std::to_string(b),
                             bad);
                ++cases;
            }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
}

// Where the envelope clock's test bit is cleared inside a grid sample that ticks by the bit
// alone, the counter's carry passes its bit k at slot k's cycle only while slot k ticks: a
// clear that slot j reads first stops the carry at bit j, so low j bits all 1 clear and the
// counter's bit j stays (a clear that slot 3 sees takes 167 to 160, not 168). Every slot decays
// at rate 30, stepping at every 16th counter value, so the counter that sample leaves sets
// every slot's steps from there on. The bit set at slot 0's read of a grid sample and cleared
// at slot j's (1 to 5) in the first grid sample, 3 or more on and not one of the clock's own
// ticks, whose counter's low j bits are all 1, or (the carry passing on) hold a 0; each slot's
// level after every grid sample for 60 more.
TEST(opm_timeline, the_envelope_test_bits_clear_stops_the_counters_carry_at_the_first_slot_no_longer_ticking) {
    host h;
    const decay_start d = decaying_slots(h, rate_30);
    mismatches bad;
    size_t cases = 0;
    const int64_t set = 32 * (d.g0 + 6) + 32;
    for (uint32_t j = 1; j <= 5; ++j)
        for (const bool all_ones : {true, false}) {
            const uint32_t low = (1u << j) - 1;
            const eg_run standing = test_bit_run(d, d.g0 + 200, set, INT64_MAX, rate_30);
            int64_t n = d.g0 + 9;
            while (n % 3 == 1 || ((standing.counters[size_t(n - d.g0 - 1)] & low) == low) != all_ones) ++n;
            const int64_t clear = 32 * n + 32 + j, end = n + 60;
            d.state.put(h);
            h.access(0, 0x01, data_clock_landing_at(set) - 8);
            h.access(1, 0x01, data_clock_landing_at(set));
            h.access(1, 0x00, data_clock_landing_at(clear));
            const eg_run want = test_bit_run(d, end, set, clear, rate_30);
            const uint32_t found = want.counters[size_t(n - d.g0 - 1)], left = want.counters[size_t(n - d.g0)];
            check_levels(h, d, want, end,
                         "cleared at slot " + std::to_string(j) +
                             "'s read (the carry stops at the first slot no longer ticking: the counter " +
                             std::to_string(found) + " to " + std::to_string(left) + ")",
                         bad);
            ++cases;
        }
    EXPECT_EQ(bad.count, 0u) << "of " << cases << " cases; first: " << bad.first;
}

// Under the envelope clock's test bit every grid sample ticks, and what the samples without a
// step are shows whole: a key edge takes its own sample's tick as the slot read it, so a key-on
// makes no attack step there, and a key-off steps there with the state and rate from before
// it, the release from the next sample; and the samples whose passes change the envelope's
// state make no step: the one after an attack's end, the one after that where it ends the
// first decay (level 0 at a sustain level of 0), and the one after a step reaches the
// sustain level. Rates 60 to 63 step by 8 at every tick and the attack at rate 60 takes 1023
// to 511, 255, ... 1 and 0, so the levels are worked out by hand. The four operators of
// channel 2 keyed together with the bit standing (the key-off 20 samples after the key-on),
// the edge in three grid samples in a row (each place of the clock's three): each slot's
// level after each grid sample from the one before the edge.
TEST(opm_timeline, under_the_envelope_test_bit_key_edges_and_changes_of_state_make_no_step) {
    struct envelope {
        uint8_t ar, d1r, d1l, d2r;
    };
    struct row {
        const char *rule;
        envelope e;
        bool off;                    // the edge is the key-off, 20 samples after the key-on
        std::vector<int32_t> levels; // after the edge's grid sample - 1, the edge's, ...
    };
    const row rows[] = {
        {"a key-on makes no attack step in its sample",
         {30, 0, 15, 0},
         false,
         {1023, 1023, 511, 255, 127, 63, 31, 15, 7, 3, 1, 0, 0}},
        {"the sample after an attack's end makes no step",
         {30, 31, 15, 0},
         false,
         {1023, 1023, 511, 255, 127, 63, 31, 15, 7, 3, 1, 0, 0, 8, 16}},
        {"nor does the one after it where the first decay ends at a sustain level of 0",
         {30, 31, 0, 31},
         false,
         {1023, 1023, 511, 255, 127, 63, 31, 15, 7, 3, 1, 0, 0, 0, 8, 16}},
        {"the sample after a step reaches the sustain level makes no step",
         {31, 31, 1, 30},
         false,
         {1023, 0, 0, 8, 16, 24, 32, 32, 40, 48}},
        {"a key-off steps in its sample by the state before it, the release from the next",
         {31, 0, 15, 0},
         true,
         {0, 0, 8, 16, 24}},
    };
    constexpr int channel = 2;
    for (const row &r : rows) {
        mismatches bad;
        for (int64_t place = 0; place < 3; ++place) {
            host h;
            int64_t clock = 0;
            h.write(0x01, 0x01, clock);
            for (int o = 0; o < 4; ++o) {
                const uint8_t s = slot(channel, o);
                const uint8_t regs[][2] = {{uint8_t(0x80 + s), r.e.ar},
                                           {uint8_t(0xa0 + s), r.e.d1r},
                                           {uint8_t(0xc0 + s), r.e.d2r},
                                           {uint8_t(0xe0 + s), uint8_t(r.e.d1l << 4 | 15)}};
                for (const auto &[reg, value] : regs) h.write(reg, value, clock += 128);
            }
            const int64_t on = 64 * (40 + place) + 10, off = on + 64 * 20, edge = r.off ? off : on;
            h.write(0x08, 0x78 | channel, on);
            if (r.off) h.write(0x08, channel, off);
            // The four slots read the key in one grid sample.
            const int64_t n = key_reader(edge + 4, channel, slot(channel, 0));
            for (size_t i = 0; i < r.levels.size(); ++i) {
                h.run_to(uint64_t(n + int64_t(i)) + opm::ym2151::output_delay);
                for (int o = 0; o < 4; ++o) {
                    const int s = slot(channel, o);
                    const int32_t got = h.chip.slot_values(uint32_t(s)).env;
                    bad.check(key_reader(edge + 4, channel, s) == n && got == r.levels[i],
                              "slot " + std::to_string(s) + " at " + std::to_string(got) + ", not " +
                                  std::to_string(r.levels[i]) + ", " + std::to_string(int64_t(i) - 1) +
                                  " grid samples after the edge's (grid sample " + std::to_string(n) + ")");
                }
            }
        }
        EXPECT_EQ(bad.count, 0u) << r.rule << "; first: " << bad.first;
    }
}

// A voice's registers, written a busy time apart from `clock` on; the clock after the last.
int64_t write_all(host &h, const std::vector<std::pair<uint8_t, uint8_t>> &writes, int64_t clock) {
    for (const auto &[reg, value] : writes) h.write(reg, value, clock += 128);
    return clock;
}

// Bits 4 and 5 of 0x01 as the mix takes them: a chip with the bits against one with 0x01
// written 0 at the same clock, sample by sample, each sample of the chip without them mapped
// by the row's rule. M1 of channel 0 sounding alone in algorithm 7 (no feedback, no
// modulation): bit 4 inverts the sign bit of each operator's 14-bit output, so M1's x reads x
// + 8192 below 0 and x - 8192 from 0 on, and each of the three silent carriers' 0 reads
// -8192. The noise on C2 of channel 7, the only carrier of algorithm 0, at full attenuation
// (TL 127): its bit reads 0 or -8; bit 5 zeroes C2's attenuation and so the noise's, which
// then reads 2040 or -2041, with bit 4 beside it too; bit 4 alone leaves the noise as it is.
TEST(opm_timeline, the_sign_and_attenuation_test_bits_map_each_sample_of_the_mix) {
    using mapping = int32_t (*)(int32_t);
    struct row {
        const char *rule;
        bool noise;
        uint8_t test;
        mapping mapped;
    };
    const mapping inverted = [](int32_t x) { return (x < 0 ? x + 8192 : x - 8192) - 3 * 8192; };
    const mapping loud_noise = [](int32_t x) { return x == 0 ? 2040 : x == -8 ? -2041 : INT32_MIN; };
    const mapping as_is = [](int32_t x) { return x; };
    const row rows[] = {
        {"bit 4 inverts the sign bit of each operator's output", false, 0x10, inverted},
        {"bit 5 zeroes the noise's attenuation", true, 0x20, loud_noise},
        {"bit 5 zeroes the noise's attenuation, bit 4 leaving the noise as it is", true, 0x30, loud_noise},
        {"bit 4 leaves the noise as it is", true, 0x10, as_is},
    };
    const std::vector<std::pair<uint8_t, uint8_t>> sine{{0x20, 0xc7}, {0x28, 0x4a}, {0x40, 0x01},
                                                        {0x80, 0x1f}, {0xe0, 0x0f}, {0x08, 0x08}},
        noise{{0x27, 0xc0}, {0x7f, 0x7f}, {0x0f, 0x8a}};
    constexpr int64_t test_at = 64 * 30;
    constexpr uint64_t from = 40, end = 200;
    for (const row &r : rows) {
        host with, without;
        for (host *h : {&with, &without}) {
            write_all(*h, r.noise ? noise : sine, 0);
            h->write(0x01, h == &with ? r.test : 0x00, test_at);
            h->run_to(end);
        }
        mismatches bad;
        size_t below = 0;
        for (uint64_t k = from; k < end; ++k) {
            const int32_t x = without.frames[k].left, want = r.mapped(x);
            below += x < 0;
            for (const int32_t got : {with.frames[k].left, with.frames[k].right})
                bad.check(got == want, "frame " + std::to_string(k) + ": " + std::to_string(got) + ", not " +
                                           std::to_string(want) + " (" + std::to_string(x) + " without the bits)");
        }
        EXPECT_EQ(bad.count, 0u) << r.rule << "; first: " << bad.first;
        EXPECT_GT(below, 0u) << r.rule << ": no sample below 0";
        EXPECT_LT(below, end - from) << r.rule << ": no sample from 0 on";
    }
}

// Bit 5 is read at cycle 66 of each grid sample, + the slot: grid sample n of slot s zeroes
// its attenuation where 0x01 = 0x20 landed before cycle 32 n + 66 + s. Channel c (each in
// turn) plays algorithm 7, its four operators keyed together (one phase) and silent by TL
// 127: each operator that reads the bit sounds at full level with the same output as the
// others, so a grid sample's mix is k times a quarter of a chip's where the bit stands for
// all four, k the operators that read it. The landing at every cycle of the reads of one grid
// sample: each sample's k as the read cycles give it.
TEST(opm_timeline, the_attenuation_test_bit_reaches_each_slot_at_cycle_66_of_its_grid_sample) {
    constexpr int64_t n = 60; // the grid sample whose reads the landings sweep
    constexpr uint64_t end = n + 4 + opm::ym2151::output_delay;
    for (int c = 0; c < 8; ++c) {
        host h;
        std::vector<std::pair<uint8_t, uint8_t>> voice{{uint8_t(0x20 + c), 0xc7}, {uint8_t(0x28 + c), 0x4a}};
        for (int o = 0; o < 4; ++o)
            for (const auto &[reg, value] : {std::pair{0x40, 0x01}, {0x60, 0x7f}, {0x80, 0x1f}, {0xe0, 0x0f}})
                voice.push_back({uint8_t(reg + slot(c, o)), uint8_t(value)});
        voice.push_back({0x08, uint8_t(0x78 | c)});
        write_all(h, voice, 0);
        h.run_to(n - 8);
        saved start;
        start.take(h);
        h.write(0x01, 0x20, h.now());
        h.run_to(end);
        const std::vector<opm::frame> loud = h.frames;
        mismatches bad;
        for (int64_t at = 32 * n + 64; at < 32 * n + 96; ++at) {
            start.put(h);
            h.access(0, 0x01, data_clock_landing_at(at) - 8);
            h.access(1, 0x20, data_clock_landing_at(at));
            h.run_to(end);
            for (int64_t g = n - 1; g <= n + 2; ++g) {
                int32_t k = 0;
                for (int o = 0; o < 4; ++o) k += first_reader(at, 66 + slot(c, o)) <= g;
                const size_t f = size_t(g) + opm::ym2151::output_delay;
                const int32_t got = h.frames[f].left, full = loud[f].left;
                bad.check(full != 0 && 4 * got == k * full,
                          "landing at cycle " + std::to_string(at - 32 * n) + " of grid sample " + std::to_string(n) +
                              ": grid sample " + std::to_string(g) + " mixes " + std::to_string(got) + " (" +
                              std::to_string(full) + " with all four loud), not " + std::to_string(k) +
                              " operators' worth: slot s reads bit 5 at cycle 66 + s");
            }
        }
        EXPECT_EQ(bad.count, 0u) << "channel " << c << "; first: " << bad.first;
    }
}

// The status test (0x01 bit 6): the port's bits 0 and 1 show two bits of the output of the
// slot whose pass came 13 cycles before (bits 0 and 1 with bit 7 set, 8 and 9 without). C2 of
// channel 7 (slot 31) sounding alone, with the noise on: the port shows C2's own sine there,
// as a chip with the noise off shows it at every clock, while the mix takes the noise. C2 is
// attenuated where the port shows the low bits, which its full level leaves 0.
TEST(opm_timeline, the_status_test_shows_c2_of_the_last_channel_not_the_noise) {
    constexpr uint8_t c2 = 31;
    for (const uint8_t test : {0x40, 0xc0}) {
        const uint8_t tl = test & 0x80 ? 0x28 : 0x00;
        host with_noise, without;
        for (host *h : {&with_noise, &without}) {
            const uint8_t setup[][2] = {{0x27, 0xc7},
                                        {0x2f, 0x4a},
                                        {uint8_t(0x40 + c2), 0x01},
                                        {uint8_t(0x60 + c2), tl},
                                        {uint8_t(0x80 + c2), 0x1f},
                                        {uint8_t(0xe0 + c2), 0x0f},
                                        {0x08, uint8_t(key_bits(8) | 7)},
                                        {0x0f, uint8_t(h == &with_noise ? 0x8a : 0x0a)},
                                        {0x01, test}};
            int64_t clock = 0;
            for (const auto &[reg, value] : setup) h->write(reg, value, clock += 128);
        }
        const int64_t from = 64 * 40, to = 64 * 72;
        size_t differ = 0;
        std::set<uint8_t> at_c2;
        for (int64_t clock = from; clock < to; ++clock) {
            const uint8_t got = uint8_t(with_noise.read(clock) & 3), want = uint8_t(without.read(clock) & 3);
            differ += got != want;
            // Slot 31's pass comes at cycle 31 of a grid sample's third sample; the port shows
            // it 13 cycles on, at cycle 12, from the clock after.
            if ((clock & 63) == 26 || (clock & 63) == 27) at_c2.insert(got);
        }
        EXPECT_EQ(differ, 0u) << "bit 7 " << (test >> 7) << ": reads unlike C2's with the noise off";
        EXPECT_GE(at_c2.size(), 3u) << "bit 7 " << (test >> 7) << ": C2 shows too little";
        with_noise.run_to(80);
        without.run_to(80);
        EXPECT_FALSE(same(with_noise.frames, without.frames)) << "the noise missing from the mix";
    }
}

// CSM under the timers' test bit (0x01 bit 2, landing at cycle 27): timer A counts at every
// cycle and overflows every 1025 - NA cycles from its load (test_timer_overflows), but the
// chip looks at its overflow for CSM at cycle 1 of each sample alone: only an overflow there
// keys the slots, and so does the cycle 1 whose take raises timer A's load latch, as the load
// does without the test bit. Slot s of grid sample n reads that key at 32 n + 29 + s, for that
// one sample. Timer A at each of `nas`, the load bit landing at every cycle of a sample, the
// host making one sample at a time: each slot's CSM key after every grid sample up to `end`.
struct csm_keys {
    mismatches bad;
    size_t keys = 0, cases = 0;
};
csm_keys csm_keys_at_cycle_1(const std::vector<uint32_t> &nas, int64_t end) {
    csm_keys r;
    for (const uint32_t na : nas)
        for (int64_t load = 128; load < 160; ++load) {
            host h;
            h.write(0x10, uint8_t(na >> 2), 0);
            h.write(0x11, uint8_t(na & 3), 16);
            h.write(0x01, 0x04, 48);
            h.access(0, 0x14, data_clock_landing_at(load) - 8);
            h.access(1, 0x81, data_clock_landing_at(load));
            const std::vector<uint8_t> overflows =
                test_timer_overflows({na, 0xff, load, INT64_MAX / 2, {}}, 32 * (end + 2));
            std::set<std::pair<int64_t, int>> keyed; // grid sample, slot
            const int64_t take = load + ((1 - load) & 31);
            for (int64_t c = 0; c < int64_t(overflows.size()); ++c)
                if (((overflows[size_t(c)] & 1) && c % 32 == 1) || c == take)
                    for (int s = 0; s < 32; ++s) keyed.insert({first_reader(c, 29 + s), s});
            for (int64_t g = 2; g < end; ++g) {
                h.run_to(uint64_t(g) + 1 + opm::ym2151::output_delay);
                for (int s = 0; s < 32; ++s) {
                    const bool want = keyed.count({g, s}) != 0,
                               got = (h.chip.channel(uint32_t(s & 7)).op[s >> 3].key & 2) != 0;
                    r.keys += want;
                    r.bad.check(got == want, "NA " + std::to_string(na) + ", loaded at cycle " + std::to_string(load) +
                                                 ": slot " + std::to_string(s) + (got ? " keyed" : " not keyed") +
                                                 " by CSM in grid sample " + std::to_string(g) +
                                                 " (only an overflow or the latch's rise at cycle 1 keys)");
                }
            }
            ++r.cases;
        }
    return r;
}

// Periods of 97 and 127 cycles (each overflow a cycle later or earlier in its sample than the
// one before), 64 (every one at the same place) and 33, for 120 samples.
TEST(opm_timeline, under_the_test_bit_csm_keys_only_an_overflow_at_cycle_1) {
    const csm_keys r = csm_keys_at_cycle_1({928, 898, 961, 992}, 128);
    EXPECT_EQ(r.bad.count, 0u) << "of " << r.cases << " cases; first: " << r.bad.first;
    EXPECT_GT(r.keys, 32 * r.cases) << "too few keys to see";
}

// Periods of a sample or less (2 to 32 cycles: NA 1023 to 993), so that a sample's count holds
// one or more overflows and the one at cycle 1 is found by the period from the first, for 60
// samples.
TEST(opm_timeline, under_the_test_bit_csm_keys_an_overflow_at_cycle_1_of_periods_up_to_a_sample) {
    const csm_keys r = csm_keys_at_cycle_1({1023, 1022, 1020, 1014, 1008, 1002, 995, 994, 993}, 68);
    EXPECT_EQ(r.bad.count, 0u) << "of " << r.cases << " cases; first: " << r.bad.first;
    EXPECT_GT(r.keys, 32 * r.cases) << "too few keys to see";
}

// The status port takes 0x01 from the cycle after it lands: a read at clock T sees the chip
// after floor(T / 2) cycles, so 0x01 = 0x40 landing at cycle L shows the test word's high byte
// from clock 2 (L + 1), and its clear the flags again likewise. With every slot silent, the
// envelope's serial bit shows C2 of channel 7's full attenuation, so bit 6 of that byte reads
// 1 at every cycle, where the busy bit and the flags never set it. The set landing at every
// cycle of a sample and the clear 103 cycles later, a read at every clock around each.
TEST(opm_timeline, the_status_port_takes_the_test_register_from_the_cycle_after_it_lands) {
    host h;
    h.run_to(20);
    saved start;
    start.take(h);
    mismatches bad;
    for (int64_t set = 32 * 24; set < 32 * 25; ++set) {
        start.put(h);
        h.access(0, 0x01, data_clock_landing_at(set) - 8);
        for (const auto &[at, value] : {std::pair{set, uint8_t(0x40)}, {set + 103, uint8_t(0x00)}}) {
            const int64_t data = data_clock_landing_at(at);
            h.access(1, value, data);
            for (int64_t clock = data + 1; clock < data + 12; ++clock) {
                const bool taken = (clock >> 1) - 1 >= at, shown = (h.read(clock) & 0x40) != 0;
                bad.check(shown == (value ? taken : !taken),
                          "0x01 = " + std::to_string(value) + " landing at cycle " + std::to_string(at) +
                              ": a read at clock " + std::to_string(clock) + (shown ? " shows" : " does not show") +
                              " the test word (the port takes the register from clock " + std::to_string(2 * at + 2) +
                              ")");
            }
        }
    }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// The status port's test word under bit 6, its bits 14 and 15 (bits 6 and 7 of the high byte,
// which 0x01 = 0x40 shows; 0xc0 shows the low byte). Every slot's output is 0 here (C2 of
// channel 5 keyed at TL 127, C2 of channel 7 with its envelope at 0 and TL 120 to 127, the
// others never keyed), so the output's bits and its sign are 0: at cycle k of chip sample m
// bit 14 reads the attenuation of C2 of channel 7 (slot 31) in grid sample m - 3 (8 TL, the
// TL its pass at cycle 64 + 31 read), top bit first from cycle 4 to 13, and 1 at every other
// cycle; bit 15 the low 10 bits of the phase of C2 of channel 5 (slot 29) as grid sample m - 3
// found it (0 in the grid sample of its key-on, KC 0 stepping it by 324 a sample), lowest bit
// first from cycle 5 to 14, and 0 elsewhere. A read at clock T sees cycle floor(T / 2) - 1.
// TL written four times among the reads, a read at every clock over 8 samples.
TEST(opm_timeline, the_status_test_words_high_bits_shift_out_the_attenuation_of_slot_31_and_the_phase_of_slot_29) {
    constexpr int64_t reads_from = 64 * 40, reads_to = 64 * 48;
    struct tl_write {
        int64_t clock;
        uint8_t tl;
    };
    constexpr tl_write tls[] = {
        {reads_from - 44, 0x7b}, {reads_from + 114, 0x79}, {reads_from + 202, 0x7e}, {reads_from + 330, 0x7d}};
    for (const uint8_t test : {0x40, 0xc0}) {
        host h;
        const int64_t keyed = write_all(h,
                                        {{0x40 + 29, 0x01},
                                         {0x60 + 29, 0x7f},
                                         {0x80 + 29, 0x1f},
                                         {0xe0 + 29, 0x0f},
                                         {0x40 + 31, 0x01},
                                         {0x60 + 31, 0x78},
                                         {0x80 + 31, 0x1f},
                                         {0xe0 + 31, 0x0f},
                                         {0x08, 0x40 | 7},
                                         {0x08, 0x40 | 5}},
                                        0);
        write_all(h, {{0x01, test}}, keyed);
        const int64_t key29 = key_reader(keyed + 4, 5, 29);
        ASSERT_LT(key29 + 3, reads_from / 64 - 3);
        // The TL each grid sample's pass of slot 31 reads.
        const auto tl_of = [&](int64_t g) {
            uint8_t tl = 0x78;
            for (const tl_write &w : tls)
                if (first_reader(first_own(cycle_of(w.clock + 4) + 2, 31, 32), 64 + 31) <= g) tl = w.tl;
            return tl;
        };
        // Each TL write's address and data byte, in the order of their clocks among the reads.
        std::vector<timer_access> writes;
        for (const tl_write &w : tls) writes.insert(writes.end(), {{w.clock, 0, 0x7f}, {w.clock + 4, 1, w.tl}});
        mismatches bad;
        size_t next = 0;
        for (int64_t clock = reads_from; clock < reads_to; ++clock) {
            for (; next < writes.size() && writes[next].clock <= clock; ++next)
                h.access(uint32_t(writes[next].port), writes[next].byte, writes[next].clock);
            const int64_t cycle = (clock >> 1) - 1, m = cycle >> 5, k = cycle & 31, g = m - 3;
            const uint32_t att = std::min<uint32_t>(8u * tl_of(g), 1023), phase = uint32_t(324 * (g - key29)) & 1023;
            const uint32_t b14 = k >= 4 && k <= 13 ? (att >> (13 - k)) & 1 : 1,
                           b15 = k >= 5 && k <= 14 ? (phase >> (k - 5)) & 1 : 0;
            const uint8_t want = test & 0x80 ? 0 : uint8_t(b14 << 6 | b15 << 7), got = h.read(clock);
            const uint8_t wrong = got ^ want;
            const std::string in_g = " in grid sample " + std::to_string(g);
            bad.check(!wrong, "0x01 = " + std::to_string(test) + ": a read at clock " + std::to_string(clock) +
                                  " (cycle " + std::to_string(k) + " of sample " + std::to_string(m) + ") shows " +
                                  std::to_string(got) + ", not " + std::to_string(want) +
                                  (test & 0x80    ? ": the low byte of outputs of 0"
                                   : wrong & 0x40 ? ": bit 14, slot 31's attenuation " + std::to_string(att) + in_g +
                                                        ", top bit first from cycle 4 and 1 elsewhere"
                                   : wrong & 0x80 ? ": bit 15, slot 29's phase " + std::to_string(phase) + in_g +
                                                        ", lowest bit first from cycle 5 and 0 elsewhere"
                                                  : ": the bits of outputs of 0"));
        }
        EXPECT_EQ(h.chip.slot_values(29).inc, 324u) << "KC 0's phase step";
        EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
    }
}

// Without the test register a channel's operators each step at their own rate: the ticks of
// the one with the fastest rate come where the others' do not. Channels 0 to 3: operator c at
// rate 50 (a step at every tick), the other three at rate 30 (a step at every 16th counter
// value); channels 4 to 7: operator c - 4 at rate 30, the others at 50. Each slot's level after
// every grid sample for 90 samples (test_bit_run without the bit).
TEST(opm_timeline, each_operator_of_a_channel_steps_at_its_own_rate_beside_slower_ones) {
    slot_decays decays;
    for (int c = 0; c < 8; ++c)
        for (int o = 0; o < 4; ++o) {
            const decay_rate &rate = (o == c % 4) == (c < 4) ? rate_50 : rate_30;
            decays[slot(c, o)] = {rate, rate, 15};
        }
    host h;
    const decay_start d = decaying_slots(h, decays);
    const int64_t end = d.g0 + 90;
    mismatches bad;
    check_levels(h, d, test_bit_run(d, end, INT64_MAX, INT64_MAX, decays), end, "rate 50 beside rate 30 in one channel",
                 bad);
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// A step that ends the first decay makes the operator step at the second decay's rate from
// the next tick on, within a run of samples too. Every slot decays at rate 42 (steps at even
// counter values only) to D1L 1 (level 32), then at rate 50 (a step at every tick); each
// slot's level after every grid sample of the 200 from 210 samples after the keys, the first
// decays ending in them, each grid sample made in one run from their start.
TEST(opm_timeline, a_step_ending_the_first_decay_takes_the_second_decays_rate_within_a_run) {
    slot_decays decays;
    decays.fill({rate_42, rate_50, 1});
    host h;
    const decay_start d = decaying_slots(h, decays, 210);
    const int64_t end = d.g0 + 200;
    const eg_run want = test_bit_run(d, end, INT64_MAX, INT64_MAX, decays);
    for (uint32_t slot = 0; slot < 32; ++slot)
        ASSERT_GT(want.levels.back()[slot] >> 4, decays[slot].sustain())
            << "slot " << slot << " still in its first decay";
    mismatches bad;
    check_levels(h, d, want, end, "rate 42 to D1L 1, then rate 50", bad, true);
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// The envelope of channel `c`'s four operators (key code 0, so no key scaling), written a busy
// time apart from `clock` on; the clock after the last.
struct voice_envelope {
    uint8_t ar, d1r, d2r, d1l, rr;
};
int64_t write_envelope(host &h, int c, const voice_envelope &e, int64_t clock) {
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    for (int o = 0; o < 4; ++o) {
        const uint8_t s = slot(c, o);
        writes.insert(writes.end(), {{uint8_t(0x80 + s), e.ar},
                                     {uint8_t(0xa0 + s), e.d1r},
                                     {uint8_t(0xc0 + s), e.d2r},
                                     {uint8_t(0xe0 + s), uint8_t(e.d1l << 4 | e.rr)}});
    }
    return write_all(h, writes, clock);
}

// Rates from 60 on step at every tick a slot takes, whatever the counter: the attack at rate
// 60 (AR 30) takes a level L to L + ((~L * 8) >> 4): 1023 to 511, 255, ... 1 and 0; a decay or
// release at 60 to 63 adds 8.
constexpr int32_t attack_60(int32_t level) { return level + ((~level * 8) >> 4); }

// A host with channel `c`'s envelope written from clock 0 on, after the envelope clock's test
// bit where `bit` is set.
void voice_host(host &h, int c, const voice_envelope &e, bool bit) {
    if (bit) h.write(0x01, 0x01, 0);
    write_envelope(h, c, e, 0);
}

// The cases of a row on channel `c`'s slots: each case's levels after every grid sample from
// `from` on against `want` (one row a sample, operators in register order).
struct voice_cases {
    explicit voice_cases(int channel) : c(channel) {}
    const int c;
    mismatches bad;
    size_t count = 0;
    void check(host &h, int64_t from, const std::vector<std::array<int32_t, 4>> &want, const std::string &what) {
        for (size_t i = 0; i < want.size(); ++i) {
            h.run_to(uint64_t(from + int64_t(i)) + 1 + opm::ym2151::output_delay);
            for (int o = 0; o < 4; ++o) {
                const int32_t got = h.chip.slot_values(slot(c, o)).env;
                bad.check(got == want[i][size_t(o)], what + ": slot " + std::to_string(slot(c, o)) + " at " +
                                                         std::to_string(got) + ", not " +
                                                         std::to_string(want[i][size_t(o)]) + ", after grid sample " +
                                                         std::to_string(from + int64_t(i)));
            }
        }
        ++count;
    }
    std::string summary() const { return "of " + std::to_string(count) + " cases; first: " + bad.first; }
};

// The data clock of a slot register write to slot `s` that lands at the slot's envelope read
// of grid sample n (cycle 32 n + 32 + s): the write lands at the slot's own cycle before it,
// 32 n + s, and its byte comes 10 cycles before that.
constexpr int64_t slot_data_clock_read_in(int64_t n, int s) { return 2 * (32 * n + s - 10); }

// Under the envelope clock's test bit every sample ticks, and an envelope register write that
// lands on a slot and changes its state there takes its sample's tick as the slot reads it: a
// D1L write that ends the first decay makes no step in its sample, whatever the clock's own
// phase. Channel 2 keyed with the bit standing, an instant attack and D1R 31 (8 a tick: the
// levels 0, 0, 8, 16, ... from the key-on's grid sample n0), D2R 31, D1L 15 (not reached);
// D1L 2 (levels 64 to 79) written to one operator to land in grid sample n0 + 10 or n0 + 11,
// the level before it 64 or 72: that level stands there and grows by 8 from the next. The
// key-on at each place of the clock's three; each slot's level after every grid sample from
// the one before the write's to 4 after it.
TEST(opm_timeline, under_the_envelope_test_bit_a_d1l_write_ending_the_first_decay_makes_no_step_in_its_sample) {
    voice_cases cases{2};
    const int c = cases.c;
    for (int64_t place = 0; place < 3; ++place)
        for (const int64_t w : {10, 11})
            for (int o = 0; o < 4; ++o) {
                host h;
                voice_host(h, c, {31, 31, 31, 15, 15}, true);
                const int64_t on = 64 * (40 + place) + 10, n0 = key_reader(on + 4, c, slot(c, 0)), n = n0 + w;
                h.write(0x08, 0x78 | c, on);
                const int s = slot(c, o);
                const int64_t data = slot_data_clock_read_in(n, s);
                ASSERT_EQ(first_reader(first_own(cycle_of(data) + 2, s, 32), 32 + s), n);
                h.access(0, uint8_t(0xe0 + s), data - 4);
                h.access(1, 0x2f, data);
                const auto decay = [](int64_t j) { return j <= 1 ? 0 : int32_t(8 * (j - 1)); };
                std::vector<std::array<int32_t, 4>> want;
                for (int64_t g = n - 1; g < n + 5; ++g) {
                    want.push_back({});
                    for (int k = 0; k < 4; ++k)
                        want.back()[size_t(k)] = k == o && g >= n ? decay(w - 1) + int32_t(8 * (g - n)) : decay(g - n0);
                }
                cases.check(h, n - 1, want,
                            "D1L 2 landing on slot " + std::to_string(s) + " in grid sample " + std::to_string(n) +
                                " (" + std::to_string(n % 3) + " modulo 3) at level " + std::to_string(decay(w - 1)));
            }
    EXPECT_EQ(cases.bad.count, 0u) << cases.summary();
}

// In the grid sample where the envelope clock's test bit lands (or is cleared), a slot ticks
// where its read at cycle 32 + the slot saw the bit set, or where the sample is one of the
// clock's own ticks (1 modulo 3); a key-on that reaches the slot in that sample takes the tick
// as the slot read it: where it ticks the sample makes no step, and the attack steps at each
// later tick the slot takes. Channel 3 keyed in grid sample n (each place of the clock's
// three), an attack at rate 60 (attack_60), 0x01 = 0x01 (or, with the bit standing, 0x00)
// landing at every cycle from the one before slot 3's read to the one after slot 27's: each
// slot's level after every grid sample from n - 1 to n + 8.
TEST(opm_timeline, under_the_envelope_test_bit_a_key_on_in_its_landing_sample_takes_the_tick_as_each_slot_read_it) {
    voice_cases cases{3};
    const int c = cases.c;
    for (const bool set : {true, false})
        for (int64_t place = 0; place < 3; ++place)
            for (int64_t j = -1; j <= 25; ++j) {
                host h;
                voice_host(h, c, {30, 0, 0, 15, 15}, !set);
                const int64_t n = 40 + place, key_data = 2 * (32 * n + 18 + c), landing = 32 * n + 32 + c + j;
                for (int o = 0; o < 4; ++o) ASSERT_EQ(key_reader(key_data, c, slot(c, o)), n);
                h.access(0, 0x08, key_data - 4);
                h.access(1, 0x78 | c, key_data);
                h.access(0, 0x01, data_clock_landing_at(landing) - 8);
                h.access(1, set ? 0x01 : 0x00, data_clock_landing_at(landing));
                const auto ticks = [&](int s, int64_t g) {
                    const bool bit = set ? landing <= 32 * g + 32 + s : 32 * g + 32 + s < landing;
                    return g % 3 == 1 || bit;
                };
                std::vector<std::array<int32_t, 4>> want{{1023, 1023, 1023, 1023}, {1023, 1023, 1023, 1023}};
                for (int64_t g = n + 1; g <= n + 8; ++g) {
                    want.push_back(want.back());
                    for (int o = 0; o < 4; ++o)
                        if (ticks(slot(c, o), g)) want.back()[size_t(o)] = attack_60(want.back()[size_t(o)]);
                }
                cases.check(h, n - 1, want,
                            std::string(set ? "set" : "cleared") + " at cycle " + std::to_string(j) +
                                " from slot 3's read, the key-on in grid sample " + std::to_string(n));
            }
    EXPECT_EQ(cases.bad.count, 0u) << cases.summary();
}

// Under the envelope clock's test bit a key-off that reaches a slot in its attack makes no
// step in its sample, which ticks (the attack stops at the edge), and the release steps from
// the next sample. Channel 2 keyed with the bit standing, an attack at rate 60 (attack_60:
// no step in the key-on's grid sample n0, then 511, 255, ...) and RR 15 (8 a tick), keyed off
// k = 2 to 9 samples later, the key-on at each place of the clock's three: each slot's level
// after every grid sample from the one before the key-off's to 6 after it.
TEST(opm_timeline, under_the_envelope_test_bit_a_key_off_in_the_attack_makes_no_step_in_its_sample) {
    voice_cases cases{2};
    const int c = cases.c;
    for (int64_t place = 0; place < 3; ++place)
        for (int64_t k = 2; k <= 9; ++k) {
            host h;
            voice_host(h, c, {30, 0, 0, 15, 15}, true);
            const int64_t on = 64 * (40 + place) + 10, off = on + 64 * k;
            const int64_t n0 = key_reader(on + 4, c, slot(c, 0)), n1 = key_reader(off + 4, c, slot(c, 0));
            ASSERT_EQ(n1, n0 + k);
            h.write(0x08, 0x78 | c, on);
            h.write(0x08, c, off);
            std::vector<std::array<int32_t, 4>> want{{1023, 1023, 1023, 1023}};
            for (int64_t g = n0 + 1; g <= n1 + 6; ++g) {
                const int32_t before = want.back()[0], level = g < n1    ? attack_60(before)
                                                               : g == n1 ? before
                                                                         : before + 8;
                want.push_back({level, level, level, level});
            }
            want.erase(want.begin(), want.begin() + (n1 - 1 - n0));
            cases.check(h, n1 - 1, want,
                        "keyed off " + std::to_string(k) + " samples into the attack, in grid sample " +
                            std::to_string(n1));
        }
    EXPECT_EQ(cases.bad.count, 0u) << cases.summary();
}

// The status test word's bits 14 and 15 take the sign of the output in bits 0 to 13 too, ORed
// with their serial bits (the_status_test_words_high_bits_shift_out_the_attenuation_of_slot_31_
// and_the_phase_of_slot_29: bit 14 slot 31's attenuation, 1 outside cycles 4 to 13, bit 15 slot
// 29's phase, 0 outside cycles 5 to 14). C2 of channels 0 to 4 (slots 24 to 28, shown at cycles
// 5 to 9, where both serial bits run) sound alone at full level in algorithm 7, at key code 0
// and MUL 11 to 15: a step of 324 MUL a sample from 0 in the key-on's grid sample, so the sign
// of the output in grid sample g is bit 19 of the phase 324 MUL (g - that grid sample), modulo
// 2^20 (at full level no output of the lower half-wave is 0). Slot 31 at TL 120 and slot 29 at
// TL 127 as there, their outputs and every other slot's 0. 0x01 = 0x40 shows the high byte,
// bits 13 to 15 in its bits 5 to 7: a read at every clock over 300 samples, bit 13 the sign.
TEST(opm_timeline, the_status_test_words_bits_14_and_15_take_the_outputs_sign_ored_with_the_serial_bits) {
    host h;
    std::array<int64_t, 32> keyed{}; // the grid sample of each keyed slot's key-on
    std::array<uint32_t, 32> step{};
    int64_t clock = 0;
    const auto voice = [&](int c, uint8_t mul, uint8_t tl) {
        const int s = slot(c, 3);
        write_all(h,
                  {{uint8_t(0x20 + c), 0xc7},
                   {uint8_t(0x40 + s), mul},
                   {uint8_t(0x60 + s), tl},
                   {uint8_t(0x80 + s), 0x1f},
                   {uint8_t(0xe0 + s), 0x0f}},
                  clock);
        clock += 5 * 128 + 128;
        h.write(0x08, uint8_t(0x40 | c), clock);
        keyed[size_t(s)] = key_reader(clock + 4, c, s);
        step[size_t(s)] = 324u * mul;
    };
    for (int c = 0; c < 5; ++c) voice(c, uint8_t(11 + c), 0x00);
    voice(5, 1, 0x7f);
    voice(7, 1, 0x78);
    write_all(h, {{0x01, 0x40}}, clock);
    const int64_t reads_from = 64 * (clock / 64 + 10), reads_to = reads_from + 64 * 300;
    const auto sign = [&](int s, int64_t g) {
        return s >= 24 && s <= 28 && g >= keyed[size_t(s)]
                   ? (step[size_t(s)] * uint32_t(g - keyed[size_t(s)]) >> 19) & 1
                   : 0u;
    };
    mismatches bad;
    size_t ored[2] = {};
    for (int64_t at = reads_from; at < reads_to; ++at) {
        const int64_t cycle = (at >> 1) - 1, m = cycle >> 5, k = cycle & 31, pass = cycle - 13;
        const uint32_t b13 = sign(int(pass & 31), (pass >> 5) - 2);
        const uint32_t phase = uint32_t(324 * (m - 3 - keyed[29])) & 1023;
        const uint32_t att_bit = k >= 4 && k <= 13 ? (960u >> (13 - k)) & 1 : 1,
                       phase_bit = k >= 5 && k <= 14 ? (phase >> (k - 5)) & 1 : 0;
        ored[0] += b13 && !att_bit;
        ored[1] += b13 && !phase_bit;
        const uint8_t want = uint8_t(b13 << 5 | (b13 | att_bit) << 6 | (b13 | phase_bit) << 7),
                      got = uint8_t(h.read(at) & 0xe0);
        bad.check(got == want, "a read at clock " + std::to_string(at) + " (cycle " + std::to_string(k) +
                                   " of sample " + std::to_string(m) + ", slot " + std::to_string(pass & 31) +
                                   "'s output) shows bits 5-7 " + std::to_string(got >> 5) + ", not " +
                                   std::to_string(want >> 5) + ": the sign " + std::to_string(b13) +
                                   " ORed into bits 14 (serial " + std::to_string(att_bit) + ") and 15 (serial " +
                                   std::to_string(phase_bit) + ")");
    }
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(h.chip.slot_values(slot(c, 3)).inc, 324u * uint32_t(11 + c)) << "KC 0's phase step";
    EXPECT_GT(ored[0], 0u) << "no negative output where bit 14's serial bit is 0";
    EXPECT_GT(ored[1], 0u) << "no negative output where bit 15's serial bit is 0";
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

// Bit 5 zeroes each operator's attenuation, and so the attenuation of slot 31 that the status
// test word's bit 14 shifts out: chip sample m shifts out (top bit first from cycle 4 to 13)
// that of grid sample m - 3, which reads bit 5 at cycle 66 + 31, cycle 1 of sample m. Slot 31
// keyed at TL 85 (an attenuation of 680) with an instant attack, every channel in algorithm 7
// (no operator modulates another) and every phase in its upper half-wave's first half, so no
// output sets bits 14 and 15; 0x01 = 0x40 standing, then 0x60 landing at every cycle from 8
// before cycle 1 of a sample to 23 after it, and 0x40 again 197 cycles later: bit 14 (bit 6 of
// the port) at every clock from two samples before the first landing to six after the second.
TEST(opm_timeline, under_the_attenuation_test_bit_the_status_test_word_shifts_out_slot_31s_attenuation_as_0) {
    host h;
    std::vector<std::pair<uint8_t, uint8_t>> setup;
    for (uint8_t c = 0; c < 8; ++c) setup.push_back({uint8_t(0x20 + c), 0xc7});
    setup.insert(
        setup.end(),
        {{0x40 + 31, 0x01}, {0x60 + 31, 85}, {0x80 + 31, 0x1f}, {0xe0 + 31, 0x0f}, {0x08, 0x47}, {0x01, 0x40}});
    write_all(h, setup, 0);
    h.run_to(40);
    saved start;
    start.take(h);
    constexpr int64_t m = 48;
    mismatches bad;
    for (int64_t set = 32 * m - 7; set < 32 * m + 25; ++set) {
        start.put(h);
        const int64_t clear = set + 197, from = 2 * set - 128, to = 2 * clear + 64 * 6;
        const auto zeroed = [&](int64_t g) { return first_reader(set, 97) <= g && g < first_reader(clear, 97); };
        const timer_access writes[] = {{data_clock_landing_at(set) - 8, 0, 0x01},
                                       {data_clock_landing_at(set), 1, 0x60},
                                       {data_clock_landing_at(clear) - 8, 0, 0x01},
                                       {data_clock_landing_at(clear), 1, 0x40}};
        size_t next = 0;
        for (int64_t at = from; at < to; ++at) {
            for (; next < std::size(writes) && writes[next].clock <= at; ++next)
                h.access(uint32_t(writes[next].port), writes[next].byte, writes[next].clock);
            const int64_t cycle = (at >> 1) - 1, k = cycle & 31, g = (cycle >> 5) - 3;
            const uint32_t att = zeroed(g) ? 0 : 680, want = k >= 4 && k <= 13 ? (att >> (13 - k)) & 1 : 1;
            const uint32_t got = (h.read(at) >> 6) & 1;
            bad.check(got == want, "0x60 landing at cycle " + std::to_string(set - 32 * m) + " of sample " +
                                       std::to_string(m) + ": a read at clock " + std::to_string(at) + " (cycle " +
                                       std::to_string(k) + ") shows bit 14 " + std::to_string(got) +
                                       ", not slot 31's attenuation " + std::to_string(att) + " of grid sample " +
                                       std::to_string(g) + " (0 where it read bit 5)");
        }
    }
    EXPECT_EQ(bad.count, 0u) << "first: " << bad.first;
}

} // namespace
