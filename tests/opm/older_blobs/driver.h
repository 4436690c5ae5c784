// A song and a host of the YM2151 as a sound driver runs it, shared by the maker of the
// older builds' blobs (built in a worktree of the build that saved them) and the test that
// plays them on here: the same song, saves and continuation on either build.
#pragma once

#include "opm/opm.h"

#include <cstdint>
#include <vector>

namespace older_blobs {

// Wakes the chip where it asks. Where the interrupt line stands up after a sample and its
// last write is two samples behind, it clears the flags in the next sample (0x14 with both
// loads and enables), the address at clock 10 and the data byte 4 clocks later.
struct host : opm::opm_interface {
    opm::ym2151 chip{*this};
    uint64_t wakeup = ~0ull;
    uint64_t last_write = 0;
    bool clear_due = false;
    bool wrote = false; // the last sample began with the driver's write

    void set_wakeup(int64_t clock) override { wakeup = clock < 0 ? ~0ull : 64 * chip.samples_made() + uint64_t(clock); }
    // A write in the sample to come, each byte after the wake-ups due by its clock.
    void w(uint8_t reg, uint8_t value, uint32_t clock) {
        const uint64_t base = 64 * chip.samples_made();
        wake_to(base + clock + 1);
        chip.write(0, reg, clock);
        wake_to(base + clock + 5);
        chip.write(1, value, clock + 4);
    }
    void wake_to(uint64_t until) {
        while (wakeup < until) chip.wake(uint32_t(wakeup - 64 * chip.samples_made()));
    }
    // The driver's write of the sample to come, where one is due.
    void drive() {
        wrote = clear_due;
        if (!clear_due) return;
        w(0x14, 0x3f, 10);
        last_write = chip.samples_made();
        clear_due = false;
    }
    opm::frame sample() {
        wake_to(64 * chip.samples_made() + 64);
        opm::frame f;
        chip.generate(&f, 1);
        if (chip.irq() && chip.samples_made() >= last_write + 2) clear_due = true;
        return f;
    }
};

// Eight voices under the LFO and the noise, timer A every 64 samples and timer B every 128
// with their interrupts.
inline void song(host &h) {
    const auto step = [&](uint8_t reg, uint8_t value) {
        h.w(reg, value, 0);
        h.sample();
        h.sample();
    };
    step(0x18, 0xc8);
    step(0x19, 0x7f);
    step(0x19, 0xb0);
    step(0x1b, 0x02);
    for (uint8_t c = 0; c < 8; ++c) {
        step(uint8_t(0x20 + c), uint8_t(0xc0 | c));
        step(uint8_t(0x28 + c), uint8_t(0x30 + 5 * c));
        step(uint8_t(0x38 + c), 0x33);
        for (uint8_t o = 0; o < 4; ++o) {
            const uint8_t s = uint8_t(8 * o + c);
            step(uint8_t(0x40 + s), uint8_t(1 + o));
            step(uint8_t(0x60 + s), uint8_t(o == 3 ? 0x08 : 0x20));
            step(uint8_t(0x80 + s), 0x1c);
            step(uint8_t(0xa0 + s), 0x85);
            step(uint8_t(0xe0 + s), 0x2a);
        }
        step(0x08, uint8_t(0x78 | c));
    }
    step(0x0f, 0x85);
    step(0x10, 0xf0);
    step(0x11, 0x00);
    step(0x12, 0xf8);
    step(0x14, 0x0f);
}

// The moments the blobs are saved at, in samples from the song's end: at that sample's
// start, or right after the first writes from there on, still on their way. Timer B is
// stopped at sample 400 and started again at 410 with its load bit landing in cycle 0 of
// sample 411, and stopped at 600 and started at 610 in cycle 13: at 611 it has risen, and
// its count is still to be loaded where the builds before loaded it, at the next step.
struct moment {
    uint64_t from;
    bool after_writes;
};
constexpr moment moments[] = {{0, false},   {37, true},  {101, true},  {166, false}, {230, false}, {231, true},
                              {300, false}, {400, true}, {405, true},  {410, true},  {411, false}, {520, false},
                              {600, true},  {610, true}, {611, false}, {777, false}, {1001, true}, {1003, false}};
constexpr uint64_t continuation = 3000;

// The song's own writes after its end, at sample k from there.
inline void song_writes(host &h, uint64_t k) {
    if (k == 400) h.w(0x14, 0x0d, 20);
    if (k == 410) h.w(0x14, 0x0f, 58);
    if (k == 600) h.w(0x14, 0x0d, 20);
    if (k == 610) h.w(0x14, 0x0f, 20);
}

// A digest of frames, and the interrupt line and flags after each sample where they change.
struct continued {
    uint64_t frames = 1469598103934665603ull;
    std::vector<uint64_t> changes; // sample << 8 | irq << 2 | flags
};

inline continued play_on(host &h) {
    continued out;
    uint32_t last = ~0u;
    for (uint64_t k = 0; k < continuation; ++k) {
        h.drive();
        const opm::frame f = h.sample();
        for (const int32_t x : {f.left, f.right})
            for (int b = 0; b < 4; ++b)
                out.frames = (out.frames ^ ((uint32_t(x) >> (8 * b)) & 0xff)) * 1099511628211ull;
        const uint32_t now = uint32_t(h.chip.irq()) << 2 | (h.chip.status() & 3);
        if (now != last) out.changes.push_back(k << 8 | now);
        last = now;
    }
    return out;
}

} // namespace older_blobs
