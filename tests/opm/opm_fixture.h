// Shared fixture of the engine tests: a recording interface and helpers that
// program a voice, render mono output and run the chip against a host clock.
#pragma once

#include "opm/opm.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace opm_test {

// Keeps what the chip asks of its host: the clock of its next wake-up (counted from the
// reset) and the interrupt line.
struct recording_intf : opm::opm_interface {
    static constexpr uint64_t never = UINT64_MAX;
    const opm::ym2151 *chip = nullptr;
    uint64_t wakeup = never;
    int wakeup_calls = 0;
    bool irq = false;
    int irq_calls = 0;

    void set_wakeup(int64_t clock) override {
        wakeup = clock < 0 || !chip ? never : 64 * chip->samples_made() + uint64_t(clock);
        ++wakeup_calls;
    }
    void update_irq(bool asserted) override {
        irq = asserted;
        ++irq_calls;
    }
};

// A register write at `clock` of the chip's next sample: the address there, the data byte
// 4 clocks later.
inline void w(opm::ym2151 &chip, uint8_t reg, uint8_t value, uint32_t clock) {
    chip.write(0, reg, clock);
    chip.write(1, value, clock + 4);
}

// A write at the start of the chip's next sample. The chip holds one address and one
// data byte, so a slot, channel or key register write waits there as a host that waits
// out the busy time does: two samples of the chip's time follow it (their frames
// dropped), by which the write has landed on every slot. Mode registers land a cycle
// after their data byte, so writes of them follow each other at once.
constexpr uint32_t samples_a_write = 2;
inline void w(opm::ym2151 &chip, uint8_t reg, uint8_t value) {
    w(chip, reg, value, 0);
    if (reg != 0x08 && reg < 0x20) return;
    opm::frame dropped[samples_a_write];
    chip.generate(dropped, samples_a_write);
}

inline uint8_t slot(int channel, int op) { return uint8_t(op * 8 + channel); }

// A plain operator: MUL 1, instant attack, no decay, fast release.
inline void plain_operator(opm::ym2151 &chip, int channel, int op, uint8_t tl) {
    uint8_t s = slot(channel, op);
    w(chip, uint8_t(0x40 + s), 0x01);
    w(chip, uint8_t(0x60 + s), tl);
    w(chip, uint8_t(0x80 + s), 0x1f);
    w(chip, uint8_t(0xa0 + s), 0x00);
    w(chip, uint8_t(0xc0 + s), 0x00);
    w(chip, uint8_t(0xe0 + s), 0x0f);
}

// Channel with algorithm `alg`, both outputs on, no feedback, all four operators plain.
inline void plain_channel(opm::ym2151 &chip, int channel, uint8_t alg, uint8_t kc, uint8_t kf = 0) {
    w(chip, uint8_t(0x20 + channel), uint8_t(0xc0 | alg));
    w(chip, uint8_t(0x28 + channel), kc);
    w(chip, uint8_t(0x30 + channel), uint8_t(kf << 2));
    w(chip, uint8_t(0x38 + channel), 0);
    for (int o = 0; o < 4; ++o) plain_operator(chip, channel, o, 0);
}

// Key-on bits of register 8 for the operators in register order M1, M2, C1, C2.
inline uint8_t key_bits(int op_mask) {
    static const uint8_t bit[4] = {0x08, 0x20, 0x10, 0x40};
    uint8_t v = 0;
    for (int o = 0; o < 4; ++o)
        if (op_mask & (1 << o)) v |= bit[o];
    return v;
}

inline std::vector<int32_t> render_left(opm::ym2151 &chip, size_t n) {
    std::vector<int32_t> out;
    out.reserve(n);
    opm::frame buf[opm::ym2151::max_frames];
    while (out.size() < n) {
        uint32_t k = uint32_t(std::min<size_t>(n - out.size(), opm::ym2151::max_frames));
        chip.generate(buf, k);
        for (uint32_t i = 0; i < k; ++i) out.push_back(buf[i].left);
    }
    return out;
}

inline std::vector<opm::frame> render(opm::ym2151 &chip, size_t n) {
    std::vector<opm::frame> out(n);
    for (size_t done = 0; done < n;) {
        uint32_t k = uint32_t(std::min<size_t>(n - done, opm::ym2151::max_frames));
        chip.generate(out.data() + done, k);
        done += k;
    }
    return out;
}

inline bool same(const std::vector<opm::frame> &a, const std::vector<opm::frame> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].left != b[i].left || a[i].right != b[i].right) return false;
    return true;
}

// The wake-ups the chip asked for up to host clock t (counted from the reset), each at
// its own clock; the chip stands at the sample holding t.
inline void wake_until(opm::ym2151 &chip, recording_intf &intf, uint64_t t) {
    while (intf.wakeup <= t) chip.wake(uint32_t(intf.wakeup - 64 * chip.samples_made()));
}

// Makes the chip's sample k (its frame comes output_delay samples later), waking it
// where it asked first.
inline opm::frame host_sample(opm::ym2151 &chip, recording_intf &intf, uint64_t k) {
    (void)k;
    wake_until(chip, intf, 64 * chip.samples_made() + 63);
    opm::frame f;
    chip.generate(&f, 1);
    return f;
}

constexpr double output_rate = 3579545.0 / 64.0;

} // namespace opm_test
