// Shared fixture of the engine tests: a recording interface and helpers that
// program a voice, render mono output and run the chip against a host clock.
#pragma once

#include "opm/opm.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace opm_test {

struct recording_intf : opm::opm_interface {
    static constexpr uint64_t never = UINT64_MAX;
    uint64_t now = 0;                 // host clock, in chip clocks
    uint64_t due[2] = {never, never}; // when each timer expires
    int32_t timer[2] = {-1, -1};
    int timer_calls[2] = {};
    uint32_t busy_clocks = 0;
    int busy_calls = 0;
    bool busy = false;
    bool irq = false;
    int irq_calls = 0;
    int mode_writes = 0;
    int checks = 0;

    void sync_mode_write(uint8_t data) override {
        ++mode_writes;
        engine->engine_mode_write(data);
    }
    void sync_check_interrupts() override {
        ++checks;
        engine->engine_check_interrupts();
    }
    void set_timer(uint32_t index, int32_t duration) override {
        timer[index] = duration;
        due[index] = duration < 0 ? never : now + uint64_t(duration);
        ++timer_calls[index];
    }
    void set_busy_end(uint32_t clocks) override {
        busy_clocks = clocks;
        ++busy_calls;
    }
    bool is_busy() override { return busy; }
    void update_irq(bool asserted) override {
        irq = asserted;
        ++irq_calls;
    }
};

inline void w(opm::ym2151 &chip, uint8_t reg, uint8_t value) {
    chip.write(0, reg);
    chip.write(1, value);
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

// The timers due by host clock t expire, each at its own time, in the order they fall.
inline void expire_until(opm::ym2151 &chip, recording_intf &intf, uint64_t t) {
    for (;;) {
        const uint32_t i = intf.due[1] < intf.due[0];
        if (intf.due[i] > t) break;
        intf.now = intf.due[i];
        intf.due[i] = recording_intf::never;
        chip.engine_timer_expired(i);
    }
    intf.now = t;
}

// Makes sample k at host clock 64 k; the timers due by then expire first.
inline opm::frame host_sample(opm::ym2151 &chip, recording_intf &intf, uint64_t k) {
    expire_until(chip, intf, 64 * k);
    opm::frame f;
    chip.generate(&f, 1);
    return f;
}

constexpr double output_rate = 3579545.0 / 64.0;

} // namespace opm_test
