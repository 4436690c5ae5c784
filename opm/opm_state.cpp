// The YM2151's state blob: the form this build saves (OPM14) and the six before it,
// the older forms OPM1 to OPM7 of the engine that made each sample as the host asked
// for it, and the check of a record before the chip takes it.
#include "opm/opm.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace opm {

namespace {

// The forms, by their tags.
constexpr uint32_t blob_magic = 0x3431504f;       // "OP14": OPM14
constexpr uint32_t blob_magic_opm13 = 0x3331504f; // "OP13"
constexpr uint32_t blob_magic_opm12 = 0x3231504f; // "OP12"
constexpr uint32_t blob_magic_opm11 = 0x3131504f; // "OP11"
constexpr uint32_t blob_magic_opm10 = 0x3031504f; // "OP10"
constexpr uint32_t blob_magic_opm9 = 0x394d504f;  // "OPM9"
constexpr uint32_t blob_magic_opm8 = 0x384d504f;  // "OPM8"
constexpr uint32_t blob_magic_opm7 = 0x374d504f;  // "OPM7"
constexpr uint32_t blob_magic_opm6 = 0x364d504f;  // "OPM6"
constexpr uint32_t blob_magic_opm5 = 0x354d504f;  // "OPM5"
constexpr uint32_t blob_magic_opm4 = 0x344d504f;  // "OPM4"
constexpr uint32_t blob_magic_opm3 = 0x334d504f;  // "OPM3"
constexpr uint32_t blob_magic_opm2 = 0x324d504f;  // "OPM2"
constexpr uint32_t blob_magic_opm1 = 0x314d504f;  // "OPM1"
constexpr uint32_t env_max = 1023;
// Timer A's count to its overflow where an older form kept none.
constexpr uint16_t timer_unknown = 0xffff;

// Little-endian fields, written in order.
struct blob_out {
    std::vector<uint8_t> &v;
    template <typename... T> void operator()(const T &...x) { (put(x), ...); }
    template <typename T> void put(const T &x) {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &x, sizeof(T));
        v.insert(v.end(), b, b + sizeof(T));
    }
};

// And read in order: bytes missing at the end read as zero, and the caller compares
// pos with the size, so that a blob cut short or running on is refused.
struct blob_in {
    const std::vector<uint8_t> &v;
    size_t pos = 0;
    template <typename... T> void operator()(T &...x) { (take(x), ...); }
    template <typename T> void take(T &x) {
        uint8_t b[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T); ++i, ++pos) b[i] = pos < v.size() ? v[pos] : 0;
        std::memcpy(&x, b, sizeof(T));
    }
    template <typename T> T get() {
        T x;
        take(x);
        return x;
    }
};

// The envelope events that a key edge or a step can leave: a hold and a release after the
// step never wait together, and the level to become 1023 is a decaying one at 1008 or more.
bool valid_eg_flags(uint8_t f, uint8_t state, uint16_t env) {
    if (f & ~(eg_hold | eg_release_after | eg_to_max)) return false;
    if ((f & eg_hold) && (f & eg_release_after)) return false;
    return !(f & eg_to_max) || (state != eg_attack && env >= 1008 && env < env_max);
}

// Samples made since reset from the older forms' envelope counters: the next sample's
// index modulo 3 and the ticks made, one at each index 1 modulo 3.
uint32_t samples_of_clock(uint32_t eg_div, uint32_t eg_counter) {
    return 3u * (eg_counter - (eg_div == 2 ? 1u : 0u)) + eg_div;
}

} // namespace

// ---- The older forms ----
// The engine before this one made each sample as the host asked for it: its record stood
// at a sample boundary, with the chip-wide parts at the same sample as the slots, a key
// write and the late slots' envelope writes waiting for the next sample, and the LFO's
// step made a sample ahead of its pass.

struct ym2151::legacy_record {
    struct op {
        uint32_t phase = 0;
        uint16_t env = env_max;
        uint8_t state = eg_release, key = 0, eg_flags = 0, ks_kc5 = 0;
        uint32_t decide_at = ~0u;
        uint32_t step_counter = ~0u; // the envelope before its last step, dropped
        uint16_t step_env = env_max;
        uint8_t step_state = eg_release, step_flags = 0;
        uint32_t keyed_at = ~0u;
    };
    struct channel {
        op ops[4];
        int32_t fb[3] = {};
        int32_t c1_last = 0;
        uint8_t key_write = 0, env_waiting = 0, env_before[4] = {};
    };
    uint8_t regs[256] = {};
    channel channels[8];
    uint8_t address = 0, status = 0, irq_state = 0, csm_keys = 0;
    uint8_t timer_a_stop = 0, lfo_written = 0;
    uint16_t timer_a_left = timer_unknown, timer_a_period = 0;
    uint8_t timer_a_owed = 0, timer_a_flags = 0, timer_b_stop = 0;
    uint16_t timer_b_left = timer_unknown;
    uint8_t timer_rearm = 0;
    uint32_t lfo_slots = 0;
    uint16_t lfo_reg = 0;
    uint8_t lfo_presc = 0, lfo_ticks = 0, lfo_stepped = 0, lfo_step_wave = 0;
    uint16_t lfo_step_from = 0;
    uint16_t lfo_acc[2] = {};
    uint8_t lfo_am[2] = {}, lfo_pm[2] = {};
    uint8_t lfo_pm_open = 0, lfo_pm_x0 = 0, lfo_pm_sign = 0, lfo_wave = 0, lfo_held = 0, lfo_amd_seen = 0,
            lfo_pmd_seen = 0;
    uint16_t lfo_seen = 0;
    uint8_t amd = 0, pmd = 0;
    uint32_t noise_ring = 0, noise_count = 0;
    uint8_t noise_top = 31, eg_div = 0;
    uint32_t eg_counter = 0;
    uint8_t pm_read[2][2] = {}, pm_latch[2][2] = {}, pm_gate = 0;
};

namespace {

using legacy = ym2151::legacy_record;

// Registers, the address latch, the status, the interrupt line and the CSM keys due: the
// start of every older form.
template <typename IO> void head_fields(IO &io, legacy &n) {
    for (auto &r : n.regs) io(r);
    io(n.address, n.status, n.irq_state, n.csm_keys);
}

// The LFO's clock, register, step and products, as OPM3 and later hold them.
template <typename IO> void lfo_fields(IO &io, legacy &n) {
    io(n.lfo_slots, n.lfo_reg, n.lfo_presc, n.lfo_ticks, n.lfo_stepped, n.lfo_step_wave, n.lfo_step_from);
    for (int i = 0; i < 2; ++i) io(n.lfo_acc[i], n.lfo_am[i], n.lfo_pm[i]);
}

// The depths and the noise generator's ring and timer (a 17-bit register before OPM4).
template <typename IO> void depth_noise_fields(IO &io, legacy &n) { io(n.amd, n.pmd, n.noise_ring, n.noise_count); }

// The envelope clock and the multiplier's view of the LFO, as OPM3 and later hold them.
template <typename IO> void clock_fields(IO &io, legacy &n) { io(n.eg_div, n.eg_counter, n.lfo_wave, n.lfo_seen); }

template <typename IO> void output_fields(IO &io, legacy::channel &ch) { io(ch.fb[0], ch.fb[1], ch.c1_last); }
template <typename IO> void op_fields(IO &io, legacy::op &op) { io(op.phase, op.env, op.state, op.key); }
template <typename IO> void channel_rest_fields(IO &io, legacy::channel &ch) {
    io(ch.key_write, ch.env_waiting);
    for (auto &r : ch.env_before) io(r);
}

template <typename IO> void opm6_fields(IO &io, legacy &n) {
    head_fields(io, n);
    io(n.timer_a_stop, n.timer_a_left);
    lfo_fields(io, n);
    depth_noise_fields(io, n);
    io(n.noise_top);
    clock_fields(io, n);
    for (auto &ch : n.channels) {
        output_fields(io, ch);
        io(ch.fb[2]);
        channel_rest_fields(io, ch);
        for (auto &op : ch.ops) {
            op_fields(io, op);
            io(op.eg_flags, op.ks_kc5);
        }
    }
}

template <typename IO> void opm7_fields(IO &io, legacy &n) {
    opm6_fields(io, n);
    for (auto &sample : n.pm_read) io(sample[0], sample[1]);
    for (auto &sample : n.pm_latch) io(sample[0], sample[1]);
    io(n.pm_gate, n.lfo_written, n.lfo_pm_open, n.lfo_pm_x0, n.lfo_pm_sign, n.lfo_held, n.lfo_amd_seen, n.lfo_pmd_seen);
    io(n.timer_a_period, n.timer_a_owed, n.timer_a_flags, n.timer_b_stop, n.timer_b_left, n.timer_rearm);
    for (auto &ch : n.channels)
        for (auto &op : ch.ops)
            io(op.step_counter, op.step_env, op.step_state, op.step_flags, op.decide_at, op.keyed_at);
}

// The globals of OPM4 and OPM5, up to the clocks: the CSM keys as two bytes, for the
// slots but the late ones and for the late ones.
bool read_opm45_globals(blob_in &in, legacy &n) {
    head_fields(in, n);
    const uint8_t late = in.get<uint8_t>();
    lfo_fields(in, n);
    depth_noise_fields(in, n);
    in(n.noise_top);
    clock_fields(in, n);
    if (n.csm_keys > 1 || late > 1) return false;
    n.csm_keys = uint8_t(n.csm_keys | late << 1);
    return true;
}

// OPM5: OPM4 with an early readers' product (dropped) and the writes waiting for the next
// sample, where M1 of channel 4 was among the slots that take an envelope write a sample
// late: it takes it now.
bool read_opm5(blob_in &in, legacy &n) {
    const bool globals = read_opm45_globals(in, n);
    const uint16_t early_acc = in.get<uint16_t>();
    in.get<uint16_t>(); // the waveform values the early readers read
    const uint8_t early_sign = in.get<uint8_t>();
    for (auto &ch : n.channels) {
        output_fields(in, ch);
        channel_rest_fields(in, ch);
        for (auto &op : ch.ops) {
            op_fields(in, op);
            in(op.eg_flags, op.ks_kc5);
        }
    }
    if (!globals || early_acc > 255 * 127 || (early_sign & 0x7f) || n.channels[4].env_waiting > 15) return false;
    n.channels[4].env_waiting = 0;
    return true;
}

// OPM4: the globals, and the channels without the writes waiting for the next sample.
bool read_opm4(blob_in &in, legacy &n) {
    const bool globals = read_opm45_globals(in, n);
    for (auto &ch : n.channels) {
        output_fields(in, ch);
        for (auto &op : ch.ops) {
            op_fields(in, op);
            in(op.eg_flags, op.ks_kc5);
        }
    }
    return globals;
}

// The noise generator of OPM1 to OPM3: a 17-bit shift register two of its steps behind
// the ring, and the timer's top taken from the register.
bool noise_from_register(legacy &n) {
    if (n.noise_ring >= (1u << 17)) return false;
    for (int i = 0; i < 2; ++i) n.noise_ring = (n.noise_ring >> 1) | (((n.noise_ring ^ (n.noise_ring >> 3)) & 1) << 16);
    n.noise_top = uint8_t(31 ^ (n.regs[0x0f] & 31));
    return true;
}

// OPM3: as OPM4 without the late slots' CSM key, the timer's top in effect and the key
// codes of the key-scaled rates (which stand at the key code); a byte of whether the
// generator has stepped in its place.
bool read_opm3(blob_in &in, legacy &n, bool &rates_at_key_code) {
    head_fields(in, n);
    lfo_fields(in, n);
    depth_noise_fields(in, n);
    const uint8_t stepped = in.get<uint8_t>();
    clock_fields(in, n);
    for (auto &ch : n.channels) {
        output_fields(in, ch);
        for (auto &op : ch.ops) {
            op_fields(in, op);
            in(op.eg_flags);
        }
    }
    rates_at_key_code = true;
    return n.csm_keys <= 1 && stepped <= 1 && noise_from_register(n);
}

// OPM1 and OPM2 count the samples made as 3 * counter + phase, hold the noise output bit
// and no C1 output, envelope events or view of the multiplier; their LFO is read by the
// caller between the head and the depths.
bool read_opm12_rest(blob_in &in, legacy &n) {
    depth_noise_fields(in, n);
    const uint8_t noise_bit = in.get<uint8_t>();
    const uint8_t div = in.get<uint8_t>();
    const uint32_t counter = in.get<uint32_t>();
    for (auto &ch : n.channels) {
        in(ch.fb[0], ch.fb[1]);
        for (auto &op : ch.ops) op_fields(in, op);
    }
    if (n.csm_keys > 1 || noise_bit > 1 || div > 2 || !noise_from_register(n)) return false;
    const uint32_t made = 3u * counter + div;
    n.eg_div = uint8_t(made % 3);
    n.eg_counter = made / 3 + (n.eg_div == 2 ? 1 : 0);
    n.lfo_wave = n.regs[0x1b] & 3;
    n.lfo_seen = (n.regs[0x01] & 2) ? 0 : n.lfo_reg;
    return true;
}

uint32_t lfo_am_value(uint32_t reg, uint32_t wave) {
    switch (wave) {
    case 1: return (reg & 128) ? 0 : 255;
    case 2: return (reg & 256) ? (reg & 255) : 255 - (reg & 255);
    default: return 255 - (reg & 255);
    }
}

uint32_t lfo_pm_value(uint32_t reg, uint32_t wave) {
    if (wave == 1) return 128;
    return (reg & 128) ? 255 - (reg & 255) : reg & 255;
}

// OPM2: the LFO counts samples down to the next base tick, which then waits for a slot,
// and holds one latch of each kind.
bool read_opm2(blob_in &in, legacy &n, bool &rates_at_key_code) {
    head_fields(in, n);
    const uint32_t wait = in.get<uint32_t>();
    in(n.lfo_reg);
    in(n.lfo_presc);
    const uint8_t due = in.get<uint8_t>();
    in(n.lfo_ticks);
    n.lfo_am[0] = n.lfo_am[1] = in.get<uint8_t>();
    n.lfo_pm[0] = n.lfo_pm[1] = in.get<uint8_t>();
    if (!read_opm12_rest(in, n) || wait < 1 || wait > 8 * ym2151::lfo_slots_per_tick(0) || due > 1) return false;
    const uint32_t per_tick = ym2151::lfo_slots_per_tick(n.regs[0x18]);
    n.lfo_slots = due ? per_tick - 1 : per_tick - std::min(per_tick, (wait + 7) / 8);
    rates_at_key_code = true;
    return true;
}

// OPM1: the LFO as a 30-bit phase accumulator with its step and last noise copy; the
// latches follow from it and the LFO's clock from the samples made.
bool read_opm1(blob_in &in, legacy &n, bool &rates_at_key_code) {
    head_fields(in, n);
    const uint32_t phase = in.get<uint32_t>();
    const uint8_t step = in.get<uint8_t>(), noise = in.get<uint8_t>();
    const uint32_t wave = n.regs[0x1b] & 3;
    n.lfo_reg = uint16_t(wave == 3 ? noise : wave == 2 ? step << 1 : step);
    if (!read_opm12_rest(in, n) || phase >= (1u << 30)) return false;
    n.lfo_am[0] = n.lfo_am[1] = uint8_t((lfo_am_value(n.lfo_reg, wave) * n.amd) >> 7);
    const uint32_t sign = (n.lfo_reg & (wave == 2 ? 0x100 : 0x80)) ? 0x80 : 0;
    n.lfo_pm[0] = n.lfo_pm[1] = uint8_t(sign | ((lfo_pm_value(n.lfo_reg, wave) * n.pmd) >> 7));
    n.lfo_presc = uint8_t(samples_of_clock(n.eg_div, n.eg_counter) % 8);
    rates_at_key_code = true;
    return true;
}

// What any form holds in range: the older engine could reach no other values.
bool valid_legacy(const legacy &n) {
    const auto output = [](int32_t x) { return x >= -8191 && x <= 8191; };
    bool ok = n.status <= 3 && n.irq_state <= 1 && n.csm_keys <= 7 &&
              n.lfo_slots < ym2151::lfo_slots_per_tick(n.regs[0x18]) && n.lfo_presc < 8 && n.lfo_ticks < 16 &&
              (n.lfo_stepped == 0 || n.lfo_stepped == 1 || n.lfo_stepped == 3) && n.lfo_step_wave < 4 &&
              n.lfo_wave < 4 && n.amd <= 127 && n.pmd <= 127 && n.noise_ring != 0 && n.noise_ring < (1u << 17) &&
              n.noise_count < 32 && n.noise_top <= 31 && n.eg_div < 3 && n.timer_a_stop <= 1 && n.timer_b_stop <= 1 &&
              n.timer_a_owed <= 2 && n.timer_a_flags <= 2 && n.timer_rearm <= 3 && n.pm_gate <= 3 &&
              n.lfo_written <= 1 && n.lfo_pm_open <= 1 && (n.lfo_pm_sign & 0x7f) == 0 && n.lfo_held <= 1 &&
              n.lfo_amd_seen <= 127 && n.lfo_pmd_seen <= 127;
    for (int i = 0; i < 2; ++i) ok = ok && n.lfo_acc[i] <= 255 * 127 && n.lfo_am[i] <= 253;
    // The flags a stop of timer A still owes: none while it runs.
    const bool a_runs = n.regs[0x14] & 1;
    ok = ok && (n.timer_a_left == timer_unknown || n.timer_a_left <= 1024) &&
         (n.timer_b_left == timer_unknown || n.timer_b_left < 16 * 257) && (!a_runs || !n.timer_a_flags);
    for (uint32_t c = 0; c < 8; ++c) {
        const legacy::channel &ch = n.channels[c];
        ok = ok && output(ch.fb[0]) && output(ch.fb[1]) && output(ch.fb[2]) && output(ch.c1_last) &&
             (ch.key_write == 0 || (ch.key_write & ~0xfu) == 0x10) && ch.env_waiting <= 15 &&
             (c < 4 || ch.env_waiting == 0);
        for (const legacy::op &op : ch.ops)
            ok = ok && op.env <= env_max && op.state < eg_state_count && op.key <= 3 &&
                 valid_eg_flags(op.eg_flags, op.state, op.env) && op.ks_kc5 <= 31;
    }
    return ok;
}

// An older form's host ran the timers on its own clock, and the form held at most a count
// that could disagree with it: a running timer takes its next flag from the host. Once the
// global parts have run ahead, the chip's sample `grid` + output_delay starts at the host's
// clock 0; from_legacy puts timer A's flag in the sample after its count ends and timer B's
// in the sample its count ends (at most its longest counts).
void take_host_timers(legacy &o, const int64_t *flags) {
    // The sample, from the one at the host's clock 0, whose flag clock lies nearest.
    const auto sample_of = [](int64_t clock) {
        return uint64_t(clock - int64_t(ym2151::timer_flag_clock) + 32) / ym2151::clocks_per_sample;
    };
    const uint8_t mode = o.regs[0x14];
    if ((mode & 1) && flags[0] >= 0)
        o.timer_a_left = uint16_t(std::min<uint64_t>(ym2151::output_delay - 1 + sample_of(flags[0]), 1024));
    if ((mode & 2) && flags[1] >= 0)
        o.timer_b_left = uint16_t(std::min<uint64_t>(ym2151::output_delay + sample_of(flags[1]), 16 * 257 - 1));
}

} // namespace

// ---- This build's form ----

// OPM12 as one walk over its fields, for save and its reader: the registers and the host's
// side, the writes on their way, the global parts as the chip has taken them, the values
// of the chip's last three samples that the slots still read, then each channel and
// operator, the end of the busy time before the last one (OPM9 ends there, OPM8 holds
// none of it), the bus access still to be taken (OPM10 ends there) and last the test
// register as the global parts, the envelope clock, timer B and each operator took it.
// What decoding gives again (the phase steps, the rates, the levels) is left out.
template <typename IO, typename Core> void ym2151::state_fields(IO &io, Core &n, bool &counts_ok, uint32_t form) {
    for (auto &r : n.regs) io(r);
    // The form holds the latest cycle a write lands at, which nothing reads: the latest on its
    // way is saved, and a reader takes one from the reset to the samples it can reach.
    int64_t last_landing = 0;
    for (uint32_t i = 0; i < n.landing_count; ++i) last_landing = std::max(last_landing, n.landings[i].at);
    for (uint32_t i = 0; i < n.mode_count; ++i) last_landing = std::max(last_landing, n.modes[i].at);
    io(n.address, n.status, n.irq_state, n.status_at, n.made, n.busy_until, n.address_clock, last_landing);
    io(n.landing_count, n.mode_count);
    counts_ok = n.landing_count <= max_landings && n.mode_count <= max_modes && last_landing >= 0 &&
                last_landing <= int64_t(32 * n.made) + 32 * 8;
    if (!counts_ok) return;
    for (uint32_t i = 0; i < n.landing_count; ++i) io(n.landings[i].at, n.landings[i].reg, n.landings[i].value);
    for (uint32_t i = 0; i < n.mode_count; ++i) io(n.modes[i].at, n.modes[i].reg, n.modes[i].value);
    io(n.lfrq, n.amd, n.pmd, n.wave, n.lfo_reset, n.nfrq, n.mode, n.na_hi, n.na_lo, n.nb);
    io(n.a_taken, n.b_bit_before_step, n.b_bit_at_step, n.a_count, n.b_count, n.timer_next);
    // The rate counter; the forms before OPM13 held its counts since the last load (0xffff
    // where that is out of range, which the check refuses).
    uint32_t rate = n.lfo_rate;
    io(rate, n.lfo_base, n.lfo_noise, n.lfo_reg, n.lfo_presc, n.lfo_ticks, n.lfo_acc[0], n.lfo_acc[1], n.lfo_am,
       n.lfo_pm, n.lfo_seen);
    n.lfo_rate = uint16_t(form >= 13                                  ? std::min<uint32_t>(rate, 0xffff)
                          : rate < ym2151::lfo_slots_per_tick(n.lfrq) ? ym2151::lfo_rate_start(n.lfrq) + rate
                                                                      : 0xffff);
    io(n.noise_ring, n.noise_count, n.noise_top, n.eg_div, n.eg_counter);
    for (uint64_t k = 1; k <= 3; ++k) {
        auto &r = n.ring[(n.made + ring_size - k) % ring_size];
        io(r.am, r.pm, r.noise);
    }
    for (auto &ch : n.channels) {
        io(ch.fb[0], ch.fb[1], ch.c1_last, ch.to_max);
        for (auto &op : ch.op) {
            io(op.phase, op.env, op.state, op.key, op.eg_flags, op.decide_at, op.ks_kc5, op.pm_applied);
            for (uint32_t p = 0; p <= rp_noise; ++p) io(op.view[p]);
        }
    }
    if (form >= 9) io(n.busy_shown_until);
    if (form >= 10) io(n.strobe_pending, n.strobe_port, n.strobe_byte, n.strobe_clock);
    if (form >= 11) {
        io(n.test, n.eg_test, n.eg_test_ticks, n.timers_test, n.test_cycle);
        for (auto &ch : n.channels)
            for (auto &op : ch.op) io(op.view[rp_test_att], op.view[rp_test]);
    }
}

// After OPM11's fields: the host's side of the status test (OPM12), the host's last clock and
// what the port showed there, from which the chip asks its wake-ups under 0x01 bit 6; the
// rate counter's loads due (OPM13); the cycle each timer's load latch last changed (OPM14,
// in place of OPM12's and OPM13's timers that the cycle after the last counted one counts
// under 0x01 bit 2).
void ym2151::save(std::vector<uint8_t> &v) const {
    blob_out o{v};
    o(blob_magic);
    bool counts_ok = true;
    core &n = const_cast<core &>(s); // the walk only reads it
    state_fields(o, n, counts_ok, 14);
    o(host_last, shown_test, n.lfo_rate_load, n.load_changed[0], n.load_changed[1]);
}

// A record this engine can reach: every value in its range, the clocks it holds from the
// reset on (the last address's none yet, as the reset leaves it), the writes on their way
// within the samples they can reach and in order of landing, the timer registers as the
// global parts took them (or, where writes of them are on their way, as the last of those
// brings them) the register file's, an access still to be taken no older than the cycle
// before the samples to come, the interrupt line following the flags, the noise ring not
// all zero (a state that no reset or step leaves) and the test views as the 0x01 writes gave
// them. The samples made stay below 2^55, so that a host clock less the last address's (the
// reset's too) fits in 64 bits.
bool ym2151::valid_record(const core &n) {
    // An operator's 14-bit output, its sign bit inverted by the test register's bit 4 too.
    const auto output = [](int32_t x) { return x >= -8192 && x <= 8191; };
    const int64_t cycle = int64_t(32 * n.made), clock = int64_t(64 * n.made);
    const auto near = [&](int64_t at) { return at >= cycle - 32 * 8 && at <= cycle + 32 * 8; };
    bool ok = n.status <= 3 && n.irq_state <= 1 && n.made < (uint64_t(1) << 55) && n.status_at >= 0 &&
              n.status_at <= clock + 128 && (n.irq_state == (n.status ? 1 : 0) || n.status_at + irq_delay > clock) &&
              n.busy_until >= 0 && n.busy_until <= clock + 192 && n.busy_shown_until >= 0 &&
              n.busy_shown_until <= std::max<int64_t>(n.busy_until - int64_t(busy_clocks), 0) &&
              (n.address_clock == no_address || (n.address_clock >= 0 && n.address_clock <= clock + 128)) &&
              n.strobe_pending <= 1;
    // An access still to be taken is the last one, in the cycle before the samples to come
    // or later: a chunk of samples takes any before.
    if (n.strobe_pending)
        ok = ok && n.strobe_port <= 1 && n.strobe_clock >= 0 && n.strobe_clock >= n.address_clock &&
             cycle_of_access(n.strobe_clock) >= cycle - 1 && n.strobe_clock <= clock + 128;
    for (uint32_t i = 0; ok && i < n.landing_count; ++i) {
        const landing &l = n.landings[i];
        ok = near(l.at) &&
             (l.reg == 0x01 || l.reg == 0x08 || l.reg == 0x0f || (l.reg == 0x19 && (l.value & 0x80)) ||
              (l.reg >= 0x20 && l.reg <= 0xff) || (l.reg == csm_landing && l.value == 0)) &&
             (i == 0 || n.landings[i - 1].at <= l.at);
    }
    for (uint32_t i = 0; ok && i < n.mode_count; ++i)
        ok = near(n.modes[i].at) && (i == 0 || n.modes[i - 1].at <= n.modes[i].at) &&
             (global_register(n.modes[i].reg) || n.modes[i].reg == timer_test_landing);
    // What the timers will have taken once every write on its way has landed: they take them
    // in order of landing, which is the order written, so the last one written, which the
    // register file holds too.
    const auto will_take = [&n](uint32_t reg, uint8_t taken) {
        for (uint32_t i = n.mode_count; i-- > 0;)
            if (n.modes[i].reg == reg) return n.modes[i].value;
        return taken;
    };
    const struct {
        uint8_t reg, taken, mask;
    } timer_copies[] = {{0x10, n.na_hi, 0xff}, {0x11, n.na_lo, 3}, {0x12, n.nb, 0xff}, {0x14, n.mode, 0xff}};
    for (const auto &t : timer_copies) ok = ok && (will_take(t.reg, t.taken) & t.mask) == (n.regs[t.reg] & t.mask);
    // The timers' test bit stands only while the register holds it: a write that clears it
    // reaches them. (The forms before OPM11 kept it in the register alone.)
    ok = ok && (!(will_take(timer_test_landing, uint8_t(n.timers_test << 2)) & 4) || (n.regs[0x01] & 4));
    ok = ok && n.amd <= 127 && n.pmd <= 127 && n.wave <= 3 && (n.lfo_reset == 0 || n.lfo_reset == 2) &&
         n.lfo_reset == (n.test & 2) && n.eg_test <= 1 && n.timers_test <= 1 &&
         (!n.timers_test || (n.test_cycle >= cycle - 32 * 8 && n.test_cycle <= cycle + 32 * 8)) && n.na_lo <= 3 &&
         n.a_taken <= 1 && n.b_bit_before_step <= 1 && n.b_bit_at_step <= 1 &&
         (n.a_count < timer_top[0] || (n.a_count == timer_top[0] && (n.timers_test || step_takes_reload(n, 0)))) &&
         (n.b_count < timer_top[1] || (n.b_count == timer_top[1] && (n.timers_test || step_takes_reload(n, 1)))) &&
         n.timer_next >= n.made && n.timer_next <= n.made + 4;
    // Each load latch's last change: timer A's at a step before the next, timer B's at a
    // landing by the next step, both by the last cycle counted under the test bit; timer B's
    // bits before its step as its latch held them.
    const int64_t step = step_cycle_of(n.timer_next);
    const auto changed_ok = [&n](uint32_t timer, int64_t latest) {
        const int64_t at = n.load_changed[timer];
        return at == no_change || (at >= 0 && at <= latest && (!n.timers_test || at <= n.test_cycle));
    };
    ok = ok && changed_ok(0, step - 32) &&
         (n.load_changed[0] == no_change || (n.load_changed[0] & 31) == step_cycle_of(0)) && changed_ok(1, step) &&
         n.b_bit_at_step == latch_at(n, 1, step - 1) &&
         (n.load_changed[1] == step || n.b_bit_before_step == latch_at(n, 1, step - 2));
    // The rate counter stands at or above its load but while a load is due.
    ok = ok && n.lfo_rate <= 0x7fff && n.lfo_rate_load <= 3 &&
         (n.lfo_rate >= ym2151::lfo_rate_start(n.lfrq) || n.lfo_rate_load) && n.lfo_base <= 3 && n.lfo_presc < 8 &&
         n.lfo_ticks < 16 && n.lfo_acc[0] <= 255 * 127 && n.lfo_acc[1] <= 255 * 127 && n.lfo_am <= 253 &&
         n.noise_ring != 0 && n.noise_ring < (1u << 17) && n.noise_count < 32 && n.noise_top <= 31 && n.eg_div < 3 &&
         (n.lfo_presc == n.made % 8);
    // The envelope clock counts the grid samples, which run the chip's delay behind, and the
    // ticks the test bit (0x01 bit 0) added.
    const uint64_t grid = n.made > output_delay ? n.made - output_delay : 0;
    ok = ok && n.eg_div == grid % 3 && n.eg_counter == uint32_t(grid / 3 + (n.eg_div == 2 ? 1 : 0) + n.eg_test_ticks);
    for (uint64_t k = 1; k <= 3; ++k) {
        const chip_sample &r = n.ring[(n.made + ring_size - k) % ring_size];
        ok = ok && r.am <= 253 && r.noise <= 1;
    }
    for (const opm_channel &ch : n.channels) {
        ok = ok && output(ch.fb[0]) && output(ch.fb[1]) && output(ch.c1_last) && ch.to_max <= 1;
        for (const opm_operator &op : ch.op)
            ok = ok && op.env <= env_max && op.state < eg_state_count && op.key <= 3 &&
                 valid_eg_flags(op.eg_flags, op.state, op.env) && op.ks_kc5 <= 31 && op.view[rp_key] <= 1 &&
                 op.view[rp_csm] <= 1 && op.view[rp_gate] <= 1 && op.view[rp_noise] <= 1 &&
                 (op.view[rp_test_att] & ~0x20) == 0 && (op.view[rp_test] & ~0x18) == 0 &&
                 op.key == (op.view[rp_key] | op.view[rp_csm] << 1);
    }
    return ok && valid_test_views(n, grid);
}

// Each operator's two views of the test register hold what the last 0x01 write to reach
// them gave: one on its way that their reads of the grid samples made have passed, or else
// the one before, which all those views share. (The global parts' copy does not pin it: the
// forms before took 0x01 there alone, and its bits 3 to 5 act on the slots only.)
bool ym2151::valid_test_views(const core &n, uint64_t grid) {
    constexpr uint8_t unknown = 0xff;
    uint8_t reached[8][4][2];
    std::memset(reached, unknown, sizeof reached);
    grid_event events[8];
    for (uint32_t i = 0; i < n.landing_count; ++i)
        if (n.landings[i].reg == 0x01)
            for (uint32_t c = 0; c < 8; ++c)
                for (uint32_t k = 0, count = events_of(n.landings[i], c, 0, grid, events); k < count; ++k)
                    reached[c][events[k].op][events[k].point == rp_test] = events[k].value;
    uint8_t before[2] = {unknown, unknown};
    bool ok = true;
    for (uint32_t c = 0; c < 8; ++c)
        for (uint32_t o = 0; o < 4; ++o)
            for (uint32_t k = 0; k < 2; ++k) {
                const uint8_t view = n.channels[c].op[o].view[k ? rp_test : rp_test_att];
                if (reached[c][o][k] == unknown && before[k] == unknown) before[k] = view;
                ok = ok && view == (reached[c][o][k] == unknown ? before[k] : reached[c][o][k]);
            }
    return ok;
}

// An older form's record as this engine holds the same moment: its registers reached every
// slot (but the waiting writes, which land at the next grid sample: a key write, and the
// late slots' envelope registers a sample later), its slots stand at the grid sample it
// made next and its global parts at that sample of the chip, which the caller runs ahead to
// this engine's delay. The LFO's step made ahead goes back to the register before it.
// The forms that walk this form's fields but end before some of them. OPM10 and before held
// none of the test bits but the LFO's reset. OPM9 and OPM8 took timer B's load bit at the last
// cycle of the sample before the step (here b_bit_at_step) and, at the step, loaded NB where
// it had risen since the last (here b_bit_before_step): a load they still owed is made now,
// as the bit rose.
// OPM13 and before held no latch's change. Timer B's is where its bits before the step and
// the mode's differ, or, under the test bit, where the cycle after the last counted one was
// not to count it though its bit stands (OPM12's and OPM13's `next_on`: a rise there);
// timer A's is none (under the test bit their timer A counted by the mode's bit).
bool ym2151::from_walked(core &n, uint32_t form, uint8_t next_on) {
    if (form < 11) n.test = n.lfo_reset;
    if (form < 10) {
        const bool on = n.mode & 2;
        if (n.b_bit_at_step > 1 || n.b_bit_before_step > 1) return false;
        if (on && !n.b_bit_before_step) n.b_count = n.nb;
        n.b_bit_before_step = n.b_bit_at_step;
        n.b_bit_at_step = on;
    }
    if (form < 14) {
        const int64_t step = step_cycle_of(n.timer_next);
        const bool b_on = n.mode & 2;
        n.load_changed[0] = no_change;
        n.load_changed[1] = n.b_bit_at_step != b_on                   ? step
                            : n.b_bit_before_step != n.b_bit_at_step  ? step - 1
                            : n.timers_test && b_on && !(next_on & 2) ? n.test_cycle
                                                                      : no_change;
        if (form >= 12 && next_on > 3) return false;
    }
    return true;
}

void ym2151::from_legacy(const legacy_record &o, core &n) {
    n = core{};
    std::memcpy(n.regs, o.regs, sizeof n.regs);
    n.address = o.address;
    n.status = o.status;
    n.irq_state = o.irq_state;
    // No address and no change of the flags since the reset, as far as the host can see.
    n.address_clock = no_address;
    const uint64_t grid = samples_of_clock(o.eg_div, o.eg_counter);
    n.made = grid;
    n.eg_div = o.eg_div;
    n.eg_counter = o.eg_counter;
    // The global parts' registers.
    n.lfrq = o.regs[0x18];
    n.amd = o.amd;
    n.pmd = o.pmd;
    n.wave = o.regs[0x1b] & 3;
    n.lfo_reset = o.regs[0x01] & 2;
    n.test = n.lfo_reset; // the test bits did nothing in the builds before
    n.nfrq = o.regs[0x0f];
    n.mode = o.regs[0x14];
    n.load_changed[0] = n.load_changed[1] = no_change;
    n.na_hi = o.regs[0x10];
    n.na_lo = o.regs[0x11] & 3;
    n.nb = o.regs[0x12];
    // The LFO: a step made ahead is the base clock of the next sample's first pass.
    n.lfo_rate = uint16_t(ym2151::lfo_rate_start(n.lfrq) + o.lfo_slots);
    n.lfo_ticks = o.lfo_ticks;
    n.lfo_presc = o.lfo_presc;
    n.lfo_acc[0] = o.lfo_acc[0];
    n.lfo_acc[1] = o.lfo_acc[1];
    n.lfo_am = o.lfo_am[0];
    n.lfo_pm = o.lfo_pm[0];
    n.lfo_reg = o.lfo_reg;
    n.lfo_seen = o.lfo_seen;
    if (o.lfo_stepped && o.lfo_presc == 0) {
        n.lfo_base = 1;
        n.lfo_noise = o.lfo_step_wave == 3 ? o.lfo_reg : 0;
        n.lfo_reg = o.lfo_step_from;
        n.lfo_seen = (o.regs[0x01] & 2) ? 0 : o.lfo_step_from;
    }
    n.noise_ring = o.noise_ring;
    n.noise_count = o.noise_count;
    n.noise_top = o.noise_top;
    // Timers: the counts where the form held them, else a count started afresh.
    const uint8_t mode = o.regs[0x14];
    const uint16_t na = uint16_t((o.regs[0x10] << 2) | (o.regs[0x11] & 3));
    n.timer_next = grid;
    n.a_taken = (mode & 1) || o.timer_a_stop ? 1 : 0;
    n.a_count = o.timer_a_left == timer_unknown ? na : uint16_t(std::clamp(1022 - int32_t(o.timer_a_left), 0, 1023));
    n.b_bit_before_step = n.b_bit_at_step = mode & 2 ? 1 : 0;
    n.b_count = n.nb;
    if ((mode & 2) && o.timer_b_left != timer_unknown) {
        // Its flag sample is the next one 15 modulo 16 from there, after the counts left.
        const uint64_t first = grid + ((15 - grid) & 15), flag = grid + o.timer_b_left;
        const uint64_t counts = flag >= first ? (flag - first) / 16 : 0;
        n.b_count = uint16_t(255 - std::min<uint64_t>(counts, 255));
    }
    for (uint32_t c = 0; c < 8; ++c) {
        const legacy::channel &oc = o.channels[c];
        opm_channel &ch = n.channels[c];
        ch.fb[0] = oc.fb[0];
        ch.fb[1] = oc.fb[1];
        ch.c1_last = oc.c1_last;
        for (uint32_t i = 0; i < 4; ++i) {
            const legacy::op &oo = oc.ops[i];
            opm_operator &op = ch.op[i];
            const uint32_t slot = i * 8 + c;
            op.phase = oo.phase;
            op.env = oo.env;
            op.state = oo.state;
            op.key = oo.key;
            op.eg_flags = oo.eg_flags;
            op.decide_at = oo.decide_at;
            op.ks_kc5 = oo.ks_kc5;
            ch.to_max |= (oo.eg_flags & eg_to_max) != 0;
            static constexpr uint8_t reg_of[rp_count] = {0x28, 0x30, 0x38, 0x40, 0xc0, 0, 0x60, 0xa0, 0x38, 0x20,
                                                         0x80, 0xa0, 0xc0, 0xe0, 0,    0, 0x20, 0,    0,    0};
            for (uint32_t p = 0; p < rp_count; ++p)
                if (reg_of[p]) op.view[p] = o.regs[reg_of[p] + (reg_of[p] >= 0x40 ? slot : c)];
            op.view[rp_key] = oo.key & 1;
            op.view[rp_csm] = (oo.key >> 1) & 1;
            op.view[rp_gate] = o.pmd != 0;
            op.view[rp_noise] = c == 7 && i == 3 ? o.regs[0x0f] >> 7 : 0;
            op.pm_applied = (o.pmd ? o.pm_read[0][i == 3 || (i == 2 && c == 7)] : 0);
            if (i == 0 && oc.env_waiting) {
                static constexpr read_point env_points[4] = {rp_ks_ar, rp_d1r, rp_d2r, rp_d1l_rr};
                for (uint32_t b = 0; b < 4; ++b)
                    if (oc.env_waiting >> b & 1) {
                        op.view[env_points[b]] = oc.env_before[b];
                        // The new value reaches the late slot's envelope in the next grid sample.
                        n.landings[n.landing_count++] = {int64_t(32 * (grid + 1) + slot),
                                                         uint16_t(0x80 + 0x20 * b + slot),
                                                         o.regs[0x80 + 0x20 * b + slot]};
                    }
            }
        }
        if (oc.key_write) {
            // The register keys of the grid sample it made next.
            uint8_t value = uint8_t(c);
            for (uint32_t i = 0; i < 4; ++i)
                if (oc.key_write >> i & 1) value = uint8_t(value | 1u << ((i == 0 ? 3 : i == 1 ? 5 : i == 2 ? 4 : 6)));
            n.landings[n.landing_count++] = {int64_t(32 * grid + 28), 0x08, value};
        }
    }
    // CSM keys on their way: bit 0 reaches the slots but the late ones at the grid sample
    // made next, bit 1 the late slots there, bit 2 lets their key drop there.
    if (o.csm_keys & 1) n.landings[n.landing_count++] = {int64_t(32 * (grid + 1) + 1), csm_landing, 0};
    if (o.csm_keys & 2) n.landings[n.landing_count++] = {int64_t(32 * grid + 1), csm_landing, 0};
    if (o.csm_keys & 4) n.landings[n.landing_count++] = {int64_t(32 * (grid - 1) + 1), csm_landing, 0};
    std::stable_sort(n.landings, n.landings + n.landing_count,
                     [](const landing &a, const landing &b) { return a.at < b.at; });
}

void ym2151::capture(image &out) const {
    out.s = s;
    std::copy(std::begin(last_am), std::end(last_am), std::begin(out.last_am));
    out.host_last = host_last;
    out.shown_test = shown_test;
}

void ym2151::put_back(const image &in) {
    s = in.s;
    std::copy(std::begin(in.last_am), std::end(in.last_am), std::begin(last_am));
    host_last = in.host_last;
    shown_test = in.shown_test;
    ahead_valid = false;
}

bool ym2151::of_this_form(const std::vector<uint8_t> &blob) {
    uint32_t tag = 0;
    if (blob.size() >= sizeof tag) std::memcpy(&tag, blob.data(), sizeof tag);
    return tag == blob_magic;
}

bool ym2151::restore(const std::vector<uint8_t> &v, const int64_t *host_flags) {
    blob_in in{v};
    const uint32_t tag = in.get<uint32_t>();
    // The forms that walk this form's fields, or the first of them.
    constexpr struct {
        uint32_t tag, form;
    } walked[] = {{blob_magic, 14},       {blob_magic_opm13, 13}, {blob_magic_opm12, 12}, {blob_magic_opm11, 11},
                  {blob_magic_opm10, 10}, {blob_magic_opm9, 9},   {blob_magic_opm8, 8}};
    for (const auto &f : walked)
        if (f.tag == tag) return restore_walked(v, f.form);
    return restore_legacy(v, tag, host_flags);
}

bool ym2151::restore_walked(const std::vector<uint8_t> &v, uint32_t form) {
    blob_in in{v, 4};
    core n{};
    bool counts_ok = true;
    state_fields(in, n, counts_ok, form);
    // The forms before took the host's last look as the start of the samples to come.
    int64_t last = int64_t(64 * n.made);
    int16_t shown = -1;
    uint8_t next_on = n.mode & 3;
    if (form >= 12) in(last, shown);
    if (form == 12 || form == 13) in(next_on);
    if (form >= 13) in(n.lfo_rate_load);
    if (form >= 14) in(n.load_changed[0], n.load_changed[1]);
    if (!counts_ok || in.pos != v.size()) return false;
    // The host's last clock as near the samples to come as the record's other clocks; the
    // port showed the flags (-1) or a byte of the test word.
    if (last < 0 || last > int64_t(64 * n.made) + 128 || shown < -1 || shown > 255) return false;
    if (!from_walked(n, form, next_on) || !valid_record(n)) return false;
    s = n;
    // Decoded first: the status test's byte that an older form's host is shown is made from
    // the decoded registers.
    decode_all(s);
    ahead_valid = false;
    if (form >= 12) {
        host_last = last;
        shown_test = shown;
    } else {
        show_flags(host_clock(0));
    }
    update_wakeup();
    return true;
}

bool ym2151::restore_legacy(const std::vector<uint8_t> &v, uint32_t tag, const int64_t *host_flags) {
    blob_in in{v, 4};
    legacy_record o;
    bool read = false, rates_at_key_code = false;
    switch (tag) {
    case blob_magic_opm7: opm7_fields(in, o), read = true; break;
    case blob_magic_opm6: opm6_fields(in, o), read = true; break;
    case blob_magic_opm5: read = read_opm5(in, o); break;
    case blob_magic_opm4: read = read_opm4(in, o); break;
    case blob_magic_opm3: read = read_opm3(in, o, rates_at_key_code); break;
    case blob_magic_opm2: read = read_opm2(in, o, rates_at_key_code); break;
    case blob_magic_opm1: read = read_opm1(in, o, rates_at_key_code); break;
    default: return false;
    }
    if (!read || in.pos != v.size()) return false;
    if (host_flags) take_host_timers(o, host_flags);
    if (!valid_legacy(o)) return false;
    if (tag != blob_magic_opm7) {
        // The PM latches the channels read were not kept: those of the latches as they stand.
        for (int i = 0; i < 2; ++i) o.pm_read[0][i] = o.pmd ? o.lfo_pm[i] : 0;
    }
    // The older engine's line followed the flags once its host's check came.
    o.irq_state = o.status ? 1 : 0;
    core n;
    from_legacy(o, n);
    // Converted and run ahead in a copy, so that a record refused leaves this chip as it was.
    const auto t = std::make_unique<ym2151>(no_host());
    ym2151 &c = *t;
    c.s = n;
    decode_all(c.s);
    if (rates_at_key_code)
        for (opm_channel &ch : c.s.channels)
            for (opm_operator &op : ch.op) {
                op.ks_kc5 = op.kc5;
                decode_env(op);
            }
    // The global parts run ahead by the chip's delay, the grid staying where the form stood.
    // A flag they raise reaches the line from the host's next clock on.
    for (uint32_t i = 0; i < output_delay; ++i) {
        c.advance_timer_events(int64_t(64 * (c.s.made + 1)) - 1);
        c.chip_samples(c.s.made, 1);
        ++c.s.made;
    }
    if (c.s.irq_state != (c.s.status ? 1 : 0)) c.s.status_at = std::max(c.s.status_at, c.host_clock(0));
    // The converted record is held to this form's rules: a save of it must load again.
    if (!valid_record(c.s)) return false;
    s = c.s;
    ahead_valid = false;
    show_flags(host_clock(0));
    update_wakeup();
    return true;
}

} // namespace opm
