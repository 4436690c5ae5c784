// The YM2151 engine: tables built at start-up, register decoding, the
// per-sample synthesis loop, timers, status and the state blob.
#include "opm/opm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace opm {

namespace {

constexpr uint32_t fnum_per_octave = 768;      // 12 semitones of 64 KF steps
constexpr uint32_t fnum_limit = 8 * fnum_per_octave;
constexpr uint32_t env_max = 1023;
constexpr uint32_t lfo_period_bits = 30;
constexpr uint32_t blob_magic = 0x314d504f;     // "OPM1"

// Chip step patterns of the envelope: which of eight consecutive steps move,
// for the four sub-rates, below and from rate 48 on.
constexpr uint8_t eg_pattern_low[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
constexpr uint8_t eg_pattern_high[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}};
// Vibrato depth of each PMS value at full PMD, in cents.
constexpr double pms_cents[8] = {0, 5, 10, 20, 50, 100, 400, 700};
// DT2 raises the pitch by these many KF steps (600, 781 and 950 cents).
constexpr uint16_t dt2_fnum[4] = {0, 384, 500, 608};

struct tables {
    uint16_t logsin[256];      // -log2(sin) of a quarter wave, 1/256 octave units
    int16_t sine[1024];        // the full wave: logsin with the sign in bit 15, so negative below zero
    uint16_t exp[256];         // 2^((255 - i) / 256) with 12 fraction bits: 8,168 down to 4,096
    uint16_t fnum[fnum_per_octave];  // frequency number by semitone * 64 + KF
    uint32_t dt1[4][32];       // detune in phase steps, by DT1 magnitude and key code
    uint8_t eg_shift[64];
    uint8_t eg_inc[64][8];
    int32_t pm_depth[8];       // KF steps at full LFO swing, times 16

    tables() {
        const double pi = std::acos(-1.0);
        for (int i = 0; i < 256; ++i) {
            double sn = std::sin((i + 0.5) * pi / 512.0);
            logsin[i] = uint16_t(std::lround(-std::log2(sn) * 256.0));
            exp[i] = uint16_t(std::lround(std::pow(2.0, (255 - i) / 256.0) * 1024.0) << 2);
        }
        for (int i = 0; i < 1024; ++i) {
            int q = (i & 256) ? (~i & 255) : (i & 255);
            sine[i] = int16_t(logsin[q] | ((i & 512) ? 0x8000 : 0));
        }
        // The chip's rows: each quarter of a semitone's 64 KF steps has a base value and a
        // slope in eighths per KF step that the low four KF bits interpolate. They follow
        // A4 = 440 Hz at the nominal 3.58 MHz clock, bases rounded and slopes cut short, so
        // the chip's A4 is 439.94 Hz at 3,579,545 Hz and rows end up to 4 cents flat.
        const double a4 = 440.0 * 262144.0 / (3580000.0 / 64.0);
        auto ideal = [a4](int f) { return a4 * std::pow(2.0, (f - 512) / 768.0); };
        for (int row = 0; row < int(fnum_per_octave / 16); ++row) {
            double lo = ideal(row * 16), hi = ideal(row * 16 + 16);
            auto base = uint16_t(std::floor(lo + 0.5));
            auto slope = uint32_t(std::floor((hi - lo) / 2.0));
            for (uint32_t k = 0; k < 16; ++k)
                fnum[row * 16 + k] = uint16_t(base + ((slope * k) >> 3));
        }
        for (int d = 0; d < 4; ++d)
            for (int kc = 0; kc < 32; ++kc)
                dt1[d][kc] = uint32_t(std::floor(d * std::pow(2.0, kc / 8.0 - 1.0) + 0.5));
        for (int r = 0; r < 64; ++r) {
            int group = r >> 2;
            eg_shift[r] = uint8_t(group < 11 ? 11 - group : 0);
            for (int i = 0; i < 8; ++i)
                eg_inc[r][i] = group < 12 ? eg_pattern_low[r & 3][i]
                             : group < 15 ? uint8_t(eg_pattern_high[r & 3][i] << (group - 12))
                                          : 8;
            if (r < 2)
                std::fill(std::begin(eg_inc[r]), std::end(eg_inc[r]), uint8_t(0));
        }
        for (int p = 0; p < 8; ++p)
            pm_depth[p] = int32_t(std::lround(pms_cents[p] * 64.0 * 16.0 / 100.0));
    }
};

const tables &tab() {
    static const tables t;
    return t;
}

// The attenuation reaches at most 2137 + 4 * 1023, so the shift stays below 32; the
// magnitude has 13 bits (8,168 at most) and the signed output 14.
inline int32_t op_output(const tables &t, uint32_t phase, int32_t mod, uint32_t att) {
    int32_t e = t.sine[((phase >> 22) + uint32_t(mod)) & 1023];
    uint32_t x = uint32_t(e & 0x7fff) + (att << 2);
    int32_t mag = int32_t(t.exp[x & 255] >> (x >> 8));
    int32_t sign = e >> 15;
    return (mag ^ sign) - sign;
}

// The ticks at which an operator's envelope can step: those with these counter bits clear.
// With rate 0 it never steps; all bits set then leave only counter 0, which the step
// itself turns down.
inline uint32_t eg_tick_mask(const tables &t, const opm_operator &op) {
    uint32_t r = op.rate[op.state];
    return r == 0 ? ~0u : (1u << t.eg_shift[r]) - 1;
}

// One envelope step at a tick of the envelope counter; true when the level moved.
inline bool step_envelope(const tables &t, opm_operator &op, uint32_t eg_counter) {
    uint32_t r = op.rate[op.state];
    uint32_t shift = t.eg_shift[r];
    if (r == 0 || (eg_counter & ((1u << shift) - 1)) != 0)
        return false;
    uint32_t inc = t.eg_inc[r][(eg_counter >> shift) & 7];
    int32_t env = op.env;
    if (op.state == eg_attack) {
        env = r >= 62 ? 0 : env + ((~env * int32_t(inc)) >> 4);
        if (env <= 0) {
            env = 0;
            op.state = eg_decay1;
        }
    } else {
        env = std::min<int32_t>(env + int32_t(inc), env_max);
        if (op.state == eg_decay1 && env >= op.d1l)
            op.state = eg_decay2;
    }
    bool moved = env != op.env;
    op.env = uint16_t(env);
    return moved;
}

// Outputs zero and keeps its envelope until the next key-on: at full attenuation
// after the first decay or in release, where a step cannot move it. An attack
// or first decay at full attenuation can still change state, so it counts as
// playing.
inline bool op_silent(const opm_operator &op) {
    return op.env == env_max && (op.state == eg_decay2 || op.state == eg_release);
}

inline int32_t pm_of(int32_t lfo_pm, uint32_t pms) { return (lfo_pm * tab().pm_depth[pms]) >> 11; }

// Little-endian field packing for the state blob.
struct blob_out {
    std::vector<uint8_t> &v;
    template <typename T> void put(T x) {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &x, sizeof(T));
        v.insert(v.end(), b, b + sizeof(T));
    }
};

struct blob_in {
    const std::vector<uint8_t> &v;
    size_t pos = 0;
    // Bytes missing at the end read as zero.
    template <typename T> T get() {
        uint8_t b[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T); ++i, ++pos)
            b[i] = pos < v.size() ? v[pos] : 0;
        T x;
        std::memcpy(&x, b, sizeof(T));
        return x;
    }
};

} // namespace

ym2151::ym2151(opm_interface &i) : intf(i) {
    tab();
    intf.engine = this;
    s.noise_lfsr = 1;
    decode_all();
}

void ym2151::reset() {
    bool had_irq = s.irq_state != 0;
    s = core{};
    s.noise_lfsr = 1;
    for (auto &ch : s.channels)
        for (auto &op : ch.op) {
            op.env = env_max;
            op.state = eg_release;
        }
    decode_all();
    intf.set_timer(0, -1);
    intf.set_timer(1, -1);
    if (had_irq)
        intf.update_irq(false);
}

void ym2151::write(uint32_t port, uint8_t data) {
    if ((port & 1) == 0) {
        s.address = data;
        return;
    }
    intf.set_busy_end(busy_clocks);
    if (s.address == 0x14)
        intf.sync_mode_write(data);
    else
        write_reg(s.address, data);
}

uint8_t ym2151::read(uint32_t) {
    return uint8_t(s.status | (intf.is_busy() ? 0x80 : 0));
}

void ym2151::key_on(opm_operator &op, uint8_t bit) {
    if (op.key == 0) {
        op.phase = 0;
        op.state = eg_attack;
        if (op.rate[eg_attack] >= 62)
            op.env = 0;
    }
    op.key |= bit;
}

void ym2151::key_off(opm_operator &op, uint8_t bit) {
    if (op.key != 0) {
        op.key &= uint8_t(~bit);
        if (op.key == 0)
            op.state = eg_release;
    }
}

void ym2151::write_reg(uint8_t index, uint8_t data) {
    s.regs[index] = data;
    if (index == 0x08) {
        opm_channel &ch = s.channels[data & 7];
        // Bits 3..6 key M1, C1, M2, C2; the operators sit in register order M1, M2, C1, C2.
        static constexpr uint8_t op_of_bit[4] = {0, 2, 1, 3};
        for (int b = 0; b < 4; ++b) {
            opm_operator &op = ch.op[op_of_bit[b]];
            if (data & (8 << b))
                key_on(op, 1);
            else
                key_off(op, 1);
        }
    } else if (index == 0x19 || index == 0x1b) {
        if (index == 0x19)
            (data & 0x80 ? s.pmd : s.amd) = data & 0x7f;
        // The samples read the LFO outputs, which change only with these and the LFO step.
        lfo_outputs();
    } else if (index >= 0x20 && index < 0x40) {
        decode_channel(s.channels[index & 7], index & 7);
    } else if (index >= 0x40) {
        uint32_t slot = index & 0x1f;
        decode_operator(s.channels[slot & 7], slot & 7, slot >> 3);
    }
}

void ym2151::decode_all() {
    for (uint32_t c = 0; c < 8; ++c)
        decode_channel(s.channels[c], c);
}

void ym2151::decode_channel(opm_channel &ch, uint32_t c) {
    uint8_t rl = s.regs[0x20 + c], kc = s.regs[0x28 + c], kf = s.regs[0x30 + c], pa = s.regs[0x38 + c];
    ch.algorithm = rl & 7;
    ch.feedback = (rl >> 3) & 7;
    ch.left = (rl >> 6) & 1;
    ch.right = (rl >> 7) & 1;
    ch.pms = (pa >> 4) & 7;
    ch.ams = pa & 3;
    uint32_t note = kc & 15;
    uint32_t fnum = ((kc >> 4) & 7) * fnum_per_octave + (note - (note >> 2)) * 64 + (kf >> 2);
    ch.fnum = uint16_t(fnum);
    ch.kc5 = uint8_t((kc >> 2) & 31);
    for (uint32_t o = 0; o < 4; ++o)
        decode_operator(ch, c, o);
}

void ym2151::decode_operator(opm_channel &ch, uint32_t c, uint32_t o) {
    uint32_t slot = o * 8 + c;
    opm_operator &op = ch.op[o];
    uint8_t ks_ar = s.regs[0x80 + slot], am_d1r = s.regs[0xa0 + slot], dt2_d2r = s.regs[0xc0 + slot],
            d1l_rr = s.regs[0xe0 + slot];
    uint8_t dt1_mul = s.regs[0x40 + slot];
    op.dt1 = (dt1_mul >> 4) & 7;
    op.mul = dt1_mul & 15;
    op.dt2 = dt2_d2r >> 6;
    op.tl = uint16_t((s.regs[0x60 + slot] & 0x7f) << 3);
    uint32_t d1l = d1l_rr >> 4;
    op.d1l = uint16_t(d1l == 15 ? 31 << 5 : d1l << 5);
    op.am_on = am_d1r >> 7;
    uint32_t ks = ch.kc5 >> (3 - (ks_ar >> 6));
    auto eff = [ks](uint32_t base) { return uint8_t(base == 0 ? 0 : std::min<uint32_t>(63, base + ks)); };
    op.rate[eg_attack] = eff((ks_ar & 31) * 2);
    op.rate[eg_decay1] = eff((am_d1r & 31) * 2);
    op.rate[eg_decay2] = eff((dt2_d2r & 31) * 2);
    op.rate[eg_release] = eff((d1l_rr & 15) * 4 + 2);
    update_phase_incs(ch, ch.pms ? pm_offset(ch) : 0);
}

void ym2151::update_phase_incs(opm_channel &ch, int32_t pm) {
    const tables &t = tab();
    ch.pm_applied = int16_t(pm);
    for (auto &op : ch.op) {
        int32_t total = std::clamp<int32_t>(int32_t(ch.fnum) + dt2_fnum[op.dt2] + pm, 0, fnum_limit - 1);
        uint32_t oct = uint32_t(total) / fnum_per_octave, f = uint32_t(total) % fnum_per_octave;
        // In steps of the chip's 20-bit phase, which is the top of ours.
        int32_t step = int32_t((uint32_t(t.fnum[f]) << oct) >> 2);
        int32_t dt = int32_t(t.dt1[op.dt1 & 3][ch.kc5]);
        step = std::max(step + ((op.dt1 & 4) ? -dt : dt), 0);
        uint32_t scaled = op.mul ? uint32_t(step) * op.mul : uint32_t(step) >> 1;
        op.inc = scaled << 12;
    }
}

int32_t ym2151::pm_offset(const opm_channel &ch) const { return pm_of(s.lfo_pm, ch.pms); }

void ym2151::step_lfo() {
    uint8_t lfrq = s.regs[0x18];
    if (s.regs[0x01] & 2)
        s.lfo_counter = 0;
    else
        s.lfo_counter = (s.lfo_counter + ((16u + (lfrq & 15)) << (lfrq >> 4))) & ((1u << lfo_period_bits) - 1);
    uint8_t step = uint8_t(s.lfo_counter >> (lfo_period_bits - 8));
    if (step == s.lfo_step)
        return;
    s.lfo_noise = uint8_t(s.noise_lfsr);
    s.lfo_step = step;
    lfo_outputs();
}

void ym2151::lfo_outputs() {
    uint32_t step = s.lfo_step;
    uint32_t am;
    int32_t pm;
    switch (s.regs[0x1b] & 3) {
    case 0:  // sawtooth; PM reads the step as signed, so it starts at the centre
        am = 255u - step;
        pm = int8_t(step);
        break;
    case 1:  // square
        am = step < 128 ? 255u : 0u;
        pm = step < 128 ? 127 : -128;
        break;
    case 2:  // triangle
        am = step < 128 ? 255u - 2u * step : 2u * step - 256u;
        pm = step < 64 ? 2 * int32_t(step) : step < 192 ? 255 - 2 * int32_t(step) : 2 * int32_t(step) - 512;
        break;
    default:  // noise
        am = s.lfo_noise;
        pm = int8_t(s.lfo_noise);
        break;
    }
    s.lfo_am = uint8_t((am * s.amd) >> 7);
    s.lfo_pm = int8_t((pm * int32_t(s.pmd)) >> 7);
}

void ym2151::step_noise() {
    // A 5-bit counter counts twice per sample; the source steps when it reaches 31 - NFRQ.
    const uint32_t top = 31u - (s.regs[0x0f] & 31);
    for (int half = 0; half < 2; ++half) {
        if (s.noise_count != top) {
            s.noise_count = (s.noise_count + 1) & 31;
            continue;
        }
        s.noise_count = 0;
        uint32_t bit = (s.noise_lfsr ^ (s.noise_lfsr >> 3)) & 1;
        s.noise_lfsr = (s.noise_lfsr >> 1) | (bit << 16);
        s.noise_out = uint8_t(s.noise_lfsr & 1);
    }
}

void ym2151::csm_key(opm_channel &ch, bool on) {
    for (auto &op : ch.op) {
        if (on)
            key_on(op, 2);
        else
            key_off(op, 2);
    }
}

// The chip-wide values of each sample come first, then each channel runs through
// the whole chunk on its own: channels never read each other's state.
void ym2151::generate(frame *out, uint32_t count) {
    count = std::min(count, max_frames);
    if (count == 0)
        return;
    const bool csm = s.csm_pending != 0;
    if (csm) {
        for (auto &ch : s.channels)
            csm_key(ch, true);
        s.csm_pending = 0;
    }
    sample_globals g[max_frames];
    for (uint32_t n = 0; n < count; ++n) {
        step_lfo();
        step_noise();
        sample_globals &gn = g[n];
        gn.events = 0;
        if (++s.eg_div >= 3) {
            s.eg_div = 0;
            ++s.eg_counter;
            gn.events = sample_globals::eg_tick;
        }
        gn.eg_counter = s.eg_counter;
        gn.lfo_am = s.lfo_am;
        gn.lfo_pm = s.lfo_pm;
        gn.noise = s.noise_out;
        if (n > 0 && (gn.lfo_am != g[n - 1].lfo_am || gn.lfo_pm != g[n - 1].lfo_pm))
            gn.events |= sample_globals::lfo_moved;
    }
    std::fill_n(out, count, frame{});
    for (uint32_t c = 0; c < 8; ++c) {
        if (!csm) {
            run_channel(c, g, count, out);
            continue;
        }
        // The CSM key is momentary: released after the first sample.
        run_channel(c, g, 1, out);
        csm_key(s.channels[c], false);
        run_channel(c, g + 1, count - 1, out + 1);
    }
    for (uint32_t n = 0; n < count; ++n) {
        out[n].left = std::clamp(out[n].left, -32768, 32767);
        out[n].right = std::clamp(out[n].right, -32768, 32767);
    }
}

void ym2151::run_channel(uint32_t c, const sample_globals *g, uint32_t count, frame *out) {
    opm_channel &ch = s.channels[c];
    if (count == 0)
        return;
    if (skip_silent && std::all_of(std::begin(ch.op), std::end(ch.op), op_silent)) {
        advance_silent(ch, g, count);
        return;
    }
    static constexpr decltype(&render_channel<0>) by_algorithm[8] = {
        render_channel<0>, render_channel<1>, render_channel<2>, render_channel<3>,
        render_channel<4>, render_channel<5>, render_channel<6>, render_channel<7>};
    by_algorithm[ch.algorithm](ch, c == 7 && (s.regs[0x0f] & 0x80), g, count, out);
}

bool ym2151::follow_vibrato(opm_channel &ch, int32_t lfo_pm) {
    int32_t pm = pm_of(lfo_pm, ch.pms);
    if (pm == ch.pm_applied)
        return false;
    update_phase_incs(ch, pm);
    return true;
}

// A silent channel outputs zeros, so the first operator's history fills with them;
// its phases run on, by a multiple of their steps while the vibrato holds still.
void ym2151::advance_silent(opm_channel &ch, const sample_globals *g, uint32_t count) {
    for (uint32_t n = 0, end; n < count; n = end) {
        end = count;
        if (ch.pms) {
            follow_vibrato(ch, g[n].lfo_pm);
            for (end = n + 1; end < count && g[end].lfo_pm == g[n].lfo_pm; ++end) {
            }
        }
        for (auto &op : ch.op)
            op.phase += op.inc * (end - n);
    }
    ch.fb[1] = count > 1 ? 0 : ch.fb[0];
    ch.fb[0] = 0;
}

// One channel through a chunk, its connection fixed by Alg. The attenuations and
// phase steps are worked out again only when an envelope tick or the LFO moves them.
template <uint32_t Alg>
void ym2151::render_channel(opm_channel &ch, bool noise, const sample_globals *g, uint32_t count, frame *out) {
    const tables &t = tab();
    // Working copies in register order M1, M2, C1, C2, which the output stores cannot alias.
    uint32_t phase[4], inc[4], att[4], tick_mask[4];
    auto load_incs = [&] {
        for (int i = 0; i < 4; ++i)
            inc[i] = ch.op[i].inc;
    };
    auto load_atts = [&](uint32_t lfo_am) {
        const uint32_t am = ch.ams ? lfo_am << (ch.ams - 1) : 0;
        for (int i = 0; i < 4; ++i) {
            const opm_operator &op = ch.op[i];
            att[i] = std::min(op.env + op.tl + (am & (0u - op.am_on)), env_max);
        }
    };
    const uint32_t pms = ch.pms;
    if (pms)
        follow_vibrato(ch, g[0].lfo_pm);
    for (int i = 0; i < 4; ++i) {
        phase[i] = ch.op[i].phase;
        tick_mask[i] = eg_tick_mask(t, ch.op[i]);
    }
    load_incs();
    load_atts(g[0].lfo_am);
    const int32_t fb_on = ch.feedback ? -1 : 0;
    const uint32_t fb_shift = 10u - ch.feedback;
    const int32_t left = -int32_t(ch.left), right = -int32_t(ch.right);
    int32_t fb0 = ch.fb[0], fb1 = ch.fb[1];
    for (uint32_t n = 0; n < count; ++n) {
        const sample_globals &gn = g[n];
        if (gn.events) {
            const bool lfo_moved = gn.events & sample_globals::lfo_moved;
            if (pms && lfo_moved && follow_vibrato(ch, gn.lfo_pm))
                load_incs();
            bool levels_moved = lfo_moved;
            if (gn.events & sample_globals::eg_tick)
                for (int i = 0; i < 4; ++i)
                    if ((gn.eg_counter & tick_mask[i]) == 0) {
                        levels_moved |= step_envelope(t, ch.op[i], gn.eg_counter);
                        tick_mask[i] = eg_tick_mask(t, ch.op[i]);
                    }
            if (levels_moved)
                load_atts(gn.lfo_am);
        }
        auto op = [&](int i, int32_t mod) { return op_output(t, phase[i], mod, att[i]); };
        const int32_t o1 = op(0, ((fb0 + fb1) >> fb_shift) & fb_on);
        fb1 = fb0;
        fb0 = o1;
        auto last = [&](int32_t mod) {
            if (!noise)
                return op(3, mod);
            // Linear in the attenuation, a quarter of a sine's full scale at its loudest.
            int32_t mag = int32_t(((env_max - att[3]) & ~1u) << 1);
            return gn.noise ? mag : -mag;
        };
        int32_t sum;  // operators by index: 1 is M2, 2 is C1
        switch (Alg) {
        case 0:
            sum = last(op(1, op(2, o1 >> 1) >> 1) >> 1);
            break;
        case 1:
            sum = last(op(1, (o1 + op(2, 0)) >> 1) >> 1);
            break;
        case 2:
            sum = last((o1 + op(1, op(2, 0) >> 1)) >> 1);
            break;
        case 3:
            sum = last((op(2, o1 >> 1) + op(1, 0)) >> 1);
            break;
        case 4:
            sum = op(2, o1 >> 1) + last(op(1, 0) >> 1);
            break;
        case 5:
            sum = op(2, o1 >> 1) + op(1, o1 >> 1) + last(o1 >> 1);
            break;
        case 6:
            sum = op(2, o1 >> 1) + op(1, 0) + last(0);
            break;
        default:
            sum = o1 + op(2, 0) + op(1, 0) + last(0);
            break;
        }
        for (int i = 0; i < 4; ++i)
            phase[i] += inc[i];
        out[n].left += sum & left;
        out[n].right += sum & right;
    }
    for (int i = 0; i < 4; ++i)
        ch.op[i].phase = phase[i];
    ch.fb[0] = fb0;
    ch.fb[1] = fb1;
}

void ym2151::start_timer(uint32_t index, bool load) {
    int32_t duration = index == 0 ? 64 * (1024 - ((s.regs[0x10] << 2) | (s.regs[0x11] & 3)))
                                  : 1024 * (256 - s.regs[0x12]);
    if (index == 1 && load) {
        // Timer B counts the wraps of a divide-by-16 sample counter that runs from reset, so
        // its first count comes at the next sample that is a multiple of 16. The envelope
        // counters hold the samples made since reset: 3 * eg_counter + eg_div, exact modulo 16.
        uint32_t phase = (3u * s.eg_counter + s.eg_div) & 15;
        duration += 64 * int32_t((16 - phase) & 15) - 1024;
    }
    intf.set_timer(index, duration);
}

void ym2151::engine_mode_write(uint8_t data) {
    uint8_t old = s.regs[0x14];
    s.regs[0x14] = data;
    s.status &= uint8_t(~((data >> 4) & 3));  // flag resets
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t bit = uint8_t(1u << i);
        if ((data & bit) && !(old & bit)) {
            start_timer(i, true);
            // In CSM mode the load keys the operators on, as every reload after it does.
            if (i == 0 && (data & 0x80))
                s.csm_pending = 1;
        } else if (!(data & bit) && (old & bit))
            intf.set_timer(i, -1);
    }
    intf.sync_check_interrupts();
}

void ym2151::engine_timer_expired(uint32_t index) {
    index &= 1;
    uint8_t mode = s.regs[0x14];
    if (!(mode & (1u << index)))
        return;
    if (mode & (4u << index))
        s.status |= uint8_t(1u << index);
    if (index == 0 && (mode & 0x80))
        s.csm_pending = 1;
    start_timer(index, false);
    intf.sync_check_interrupts();
}

void ym2151::engine_check_interrupts() {
    uint8_t irq = (s.status & 3) ? 1 : 0;
    if (irq != s.irq_state) {
        s.irq_state = irq;
        intf.update_irq(irq != 0);
    }
}

void ym2151::save(std::vector<uint8_t> &v) const {
    blob_out o{v};
    o.put(blob_magic);
    for (uint8_t r : s.regs)
        o.put(r);
    o.put(s.address);
    o.put(s.status);
    o.put(s.irq_state);
    o.put(s.csm_pending);
    o.put(s.lfo_counter);
    o.put(s.lfo_step);
    o.put(s.lfo_noise);
    o.put(s.amd);
    o.put(s.pmd);
    o.put(s.noise_lfsr);
    o.put(s.noise_count);
    o.put(s.noise_out);
    o.put(s.eg_div);
    o.put(s.eg_counter);
    for (const auto &ch : s.channels) {
        o.put(ch.fb[0]);
        o.put(ch.fb[1]);
        for (const auto &op : ch.op) {
            o.put(op.phase);
            o.put(op.env);
            o.put(op.state);
            o.put(op.key);
        }
    }
}

bool ym2151::restore(const std::vector<uint8_t> &v) {
    blob_in in{v};
    core n{};
    if (in.get<uint32_t>() != blob_magic)
        return false;
    for (uint8_t &r : n.regs)
        r = in.get<uint8_t>();
    n.address = in.get<uint8_t>();
    n.status = in.get<uint8_t>();
    n.irq_state = in.get<uint8_t>();
    n.csm_pending = in.get<uint8_t>();
    n.lfo_counter = in.get<uint32_t>();
    n.lfo_step = in.get<uint8_t>();
    n.lfo_noise = in.get<uint8_t>();
    n.amd = in.get<uint8_t>();
    n.pmd = in.get<uint8_t>();
    n.noise_lfsr = in.get<uint32_t>();
    n.noise_count = in.get<uint32_t>();
    n.noise_out = in.get<uint8_t>();
    n.eg_div = in.get<uint8_t>();
    n.eg_counter = in.get<uint32_t>();
    bool ok = n.status <= 3 && n.irq_state <= 1 && n.csm_pending <= 1 &&
              n.lfo_counter < (1u << lfo_period_bits) && n.amd <= 127 && n.pmd <= 127 &&
              n.noise_lfsr < (1u << 17) && n.noise_count < 32 && n.noise_out <= 1 && n.eg_div < 3;
    for (auto &ch : n.channels) {
        ch.fb[0] = in.get<int32_t>();
        ch.fb[1] = in.get<int32_t>();
        ok = ok && std::abs(ch.fb[0]) <= 8191 && std::abs(ch.fb[1]) <= 8191;
        for (auto &op : ch.op) {
            op.phase = in.get<uint32_t>();
            op.env = in.get<uint16_t>();
            op.state = in.get<uint8_t>();
            op.key = in.get<uint8_t>();
            ok = ok && op.env <= env_max && op.state < eg_state_count && op.key <= 3;
        }
    }
    if (!ok)
        return false;
    s = n;
    lfo_outputs();
    decode_all();
    return true;
}

} // namespace opm
