// Engine tests: pitch, levels, envelopes, connections, LFO, noise, timers,
// status, busy and state round trips, all measured from the engine's output.
#include "tests/opm/opm_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using namespace opm_test;

namespace {

// Frequency from the rising zero crossings, interpolated between samples.
double measure_hz(const std::vector<int32_t> &v, size_t skip) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = skip + 1; i < v.size(); ++i) {
        if (v[i - 1] < 0 && v[i] >= 0) {
            double t = double(i - 1) + double(-v[i - 1]) / double(v[i] - v[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) / (last - first) * output_rate;
}

double rms(const std::vector<int32_t> &v, size_t from) {
    double s = 0;
    for (size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

struct engine : ::testing::Test {
    recording_intf intf;
    opm::ym2151 chip{intf};
    void SetUp() override { chip.reset(); }

    // One sine carrier: M1 of channel 0 in algorithm 7.
    void sine(uint8_t kc, uint8_t kf, uint8_t dt1_mul, uint8_t dt2 = 0, uint8_t tl = 0) {
        plain_channel(chip, 0, 7, kc, kf);
        w(chip, 0x40, dt1_mul);
        w(chip, 0xc0, uint8_t(dt2 << 6));
        if (tl) w(chip, 0x60, tl);
        w(chip, 0x08, key_bits(1));
    }
};

// KC note codes in order of pitch, with their semitone above C#.
constexpr int note_codes[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};

double expected_hz(int octave, int semitone, int kf, int mul, double extra_cents = 0) {
    double hz = 440.0 * std::pow(2.0, (octave - 4) + (semitone - 8) / 12.0 + kf / 768.0 + extra_cents / 1200.0);
    return hz * (mul == 0 ? 0.5 : mul);
}

TEST_F(engine, pitch_follows_the_chips_frequency_rows) {
    // The chip's frequencies at 3,579,545 Hz, from its table of frequency numbers.
    struct row {
        uint8_t kc, kf, dt2;
        double hz;
    };
    const row rows[] = {
        {0x0a, 0, 0, 27.47},   {0x2a, 0, 0, 109.99}, {0x4a, 0, 0, 439.94},  {0x6a, 0, 0, 1759.77},
        {0x7e, 0, 0, 4185.22}, {0x4a, 1, 0, 440.16}, {0x4a, 32, 0, 452.74}, {0x4a, 63, 0, 465.33},
        {0x4a, 0, 1, 622.15},  {0x4a, 0, 2, 690.42}, {0x4a, 0, 3, 761.69},
    };
    for (const row &r : rows) {
        chip.reset();
        sine(r.kc, r.kf, 1, r.dt2);
        render(chip, 8); // the writes reach the slot
        // Each figure pins one phase step of 1/2^20 of a cycle per sample.
        EXPECT_EQ(chip.channel(0).op[0].inc >> 12, uint32_t(std::lround(r.hz * 1048576.0 / output_rate)))
            << "KC " << int(r.kc) << " KF " << int(r.kf) << " DT2 " << int(r.dt2);
        EXPECT_NEAR(cents(measure_hz(render_left(chip, 1 << 16), 64), r.hz), 0.0, 1.0)
            << "KC " << int(r.kc) << " KF " << int(r.kf) << " DT2 " << int(r.dt2);
    }
}

TEST_F(engine, pitch_across_the_range_and_mul_within_5_cents_of_equal_temperament) {
    // The chip's rows run up to 4 cents flat at their ends.
    struct note {
        int octave, semitone, kf, mul, dt2;
    };
    const note notes[] = {
        {0, 0, 0, 1, 0}, {0, 8, 32, 2, 0}, {1, 3, 0, 1, 0}, {2, 11, 63, 1, 0}, {3, 5, 17, 3, 0},  {4, 8, 0, 1, 0},
        {4, 8, 0, 0, 0}, {4, 0, 40, 5, 0}, {5, 6, 0, 1, 0}, {6, 9, 10, 1, 0},  {7, 11, 63, 1, 0}, {7, 2, 0, 2, 0},
        {3, 8, 0, 1, 1}, {3, 8, 0, 1, 2},  {3, 8, 0, 1, 3}, {2, 4, 20, 15, 0},
    };
    const double dt2_cents[4] = {0, 600, 781.25, 950};
    for (const note &n : notes) {
        chip.reset();
        sine(uint8_t(n.octave << 4 | note_codes[n.semitone]), uint8_t(n.kf), uint8_t(n.mul), uint8_t(n.dt2));
        auto v = render_left(chip, 1 << 16);
        double want = expected_hz(n.octave, n.semitone, n.kf, n.mul, dt2_cents[n.dt2]);
        EXPECT_NEAR(cents(measure_hz(v, 64), want), 0.0, 5.0)
            << "octave " << n.octave << " semitone " << n.semitone << " kf " << n.kf << " mul " << n.mul << " dt2 "
            << n.dt2 << " want " << want;
    }
}

TEST_F(engine, dt1_detunes_up_and_down_by_small_symmetric_amounts) {
    auto hz = [&](uint8_t dt1) {
        chip.reset();
        sine(0x2a, 0, uint8_t(dt1 << 4 | 1));
        return measure_hz(render_left(chip, 1 << 17), 64);
    };
    double base = hz(0);
    EXPECT_NEAR(hz(4), base, base * 1e-5);
    double previous = 0;
    for (uint8_t d = 1; d <= 3; ++d) {
        double up = cents(hz(d), base), down = cents(hz(uint8_t(d + 4)), base);
        EXPECT_GT(up, previous);
        EXPECT_LT(up, 30.0);
        EXPECT_NEAR(up, -down, 0.5);
        previous = up;
    }
}

TEST_F(engine, dt1_offsets_match_the_detune_model) {
    // DT1 1, 2 and 3 add floor(2^((K + o) / 8)) steps of 1/2^20 of the output rate before
    // MUL, o being -4, 4 and 8 and K the 5-bit key code up to 28, where the detune stops
    // growing: largest at high keys, most cents at low ones.
    struct row {
        uint8_t kc;
        uint8_t dt1, mul;
    };
    for (row r :
         {row{0x00, 3, 1}, row{0x01, 7, 1}, row{0x12, 2, 2}, row{0x44, 1, 1}, row{0x7e, 3, 1}, row{0x3c, 6, 3}}) {
        chip.reset();
        sine(r.kc, 0, r.mul);
        double plain = measure_hz(render_left(chip, 1 << 17), 64);
        chip.reset();
        sine(r.kc, 0, uint8_t(r.dt1 << 4 | r.mul));
        int k = r.kc >> 2, mag = r.dt1 & 3;
        const int offset[4] = {0, -4, 4, 8};
        double steps = mag == 0 ? 0 : std::floor(std::pow(2.0, (std::min(k, 28) + offset[mag]) / 8.0));
        double detune = steps * output_rate / 1048576.0 * ((r.dt1 & 4) ? -1 : 1);
        double want = plain + detune * r.mul;
        double got = measure_hz(render_left(chip, 1 << 17), 64);
        EXPECT_NEAR(cents(got, want), 0.0, 0.2) << "KC " << int(r.kc) << " DT1 " << int(r.dt1);
        if (r.kc == 0x00) {
            EXPECT_GT(cents(got, plain), 5.0); // audible at the bottom
        }
    }
}

TEST_F(engine, operator_output_follows_the_chips_exponent_table) {
    // The peak at TL t is 2^((255 - i) / 256) * 1024 for the low eight bits i of 32 t, times
    // four and halved for each of the high bits: 8,168 at TL 0.
    struct row {
        uint8_t tl;
        int32_t peak;
    };
    for (row r : {row{0, 8168}, row{4, 5776}, row{8, 4084}, row{32, 510}, row{100, 1}}) {
        chip.reset();
        sine(0x4a, 0, 1, 0, r.tl);
        auto v = render_left(chip, 8192);
        EXPECT_EQ(*std::max_element(v.begin(), v.end()), r.peak) << "TL " << int(r.tl);
        EXPECT_EQ(*std::min_element(v.begin(), v.end()), -r.peak) << "TL " << int(r.tl);
    }
    // At phase 0, right after the key-on, the log-sine table's first entry, 2,137, attenuates.
    chip.reset();
    sine(0x4a, 0, 1);
    const auto v = render_left(chip, 16);
    EXPECT_EQ(*std::find_if(v.begin(), v.end(), [](int32_t x) { return x != 0; }), 25);
}

TEST_F(engine, total_level_steps_are_three_quarters_of_a_decibel) {
    sine(0x4a, 0, 1);
    const double ref = rms(render_left(chip, 8192), 256);
    for (uint8_t tl : {1, 2, 4, 8, 16, 32, 40}) {
        chip.reset();
        sine(0x4a, 0, 1);
        w(chip, 0x60, tl);
        double db = 20.0 * std::log10(rms(render_left(chip, 8192), 256) / ref);
        // One step is 1/8 of a 6.02 dB octave.
        EXPECT_NEAR(db, -0.75257 * tl, 0.05) << "TL " << int(tl);
    }
}

// Samples that the chip's rate table gives for `units` envelope steps at a rate.
double rate_table_samples(int rate, double units) {
    static const int ones_low[4] = {4, 5, 6, 7}, sum_high[4] = {8, 10, 12, 14};
    int group = rate >> 2, sub = rate & 3;
    if (group < 12) {
        int shift = std::max(0, 11 - group);
        return units * 8.0 / ones_low[sub] * double(1 << shift) * 3.0;
    }
    double per_tick = group < 15 ? sum_high[sub] / 8.0 * double(1 << (group - 12)) : 8.0;
    return units / per_tick * 3.0;
}

// Samples from the one a key write reaches M1 of channel 0 in (its key edge) until `done`
// holds for it, that sample counted.
template <typename F> size_t samples_until(opm::ym2151 &chip, F done, size_t limit) {
    opm::frame f;
    const uint8_t key = chip.channel(0).op[0].key;
    size_t n = 0;
    for (size_t made = 0; made <= limit + 64; ++made) {
        chip.generate(&f, 1);
        const opm::opm_operator &op = chip.channel(0).op[0];
        if (n == 0 && op.key == key) continue;
        if (++n >= limit || done(op)) return n;
    }
    return limit;
}

TEST_F(engine, decay_and_release_times_follow_the_rate_table) {
    struct row {
        uint8_t kc, ks, d1r, rr;
    };
    const row rows[] = {{0x00, 0, 5, 0}, {0x00, 0, 10, 0}, {0x00, 0, 17, 0}, {0x00, 0, 22, 0}, {0x00, 0, 25, 0},
                        {0x7e, 3, 8, 0}, {0x40, 2, 9, 0},  {0x00, 0, 0, 4},  {0x00, 0, 0, 9},  {0x7e, 3, 0, 6}};
    for (const row &r : rows) {
        chip.reset();
        plain_channel(chip, 0, 7, r.kc);
        w(chip, 0x80, uint8_t(r.ks << 6 | 31));
        w(chip, 0xa0, r.d1r);
        w(chip, 0xc0, r.d1r);
        w(chip, 0xe0, uint8_t(0xf0 | (r.rr ? r.rr : 15)));
        w(chip, 0x08, key_bits(1));
        int kc5 = r.kc >> 2, ks = kc5 >> (3 - r.ks);
        int rate;
        if (r.d1r) {
            rate = std::min(63, 2 * r.d1r + ks);
        } else {
            samples_until(
                chip, [](const opm::opm_operator &op) { return op.env == 0; }, 100);
            w(chip, 0x08, 0);
            rate = std::min(63, 4 * r.rr + 2 + ks);
        }
        size_t n = samples_until(
            chip, [](const opm::opm_operator &op) { return op.env >= 768; }, 1u << 26);
        double want = rate_table_samples(rate, 768);
        EXPECT_NEAR(double(n), want, want * 0.03 + 3.0 * (1 << std::max(0, 11 - rate / 4)))
            << "rate " << rate << " d1r " << int(r.d1r) << " rr " << int(r.rr);
    }
}

TEST_F(engine, attack_follows_its_curve_and_halves_per_rate_group) {
    auto attack = [&](uint8_t ar) {
        chip.reset();
        plain_channel(chip, 0, 7, 0);
        w(chip, 0x80, ar);
        w(chip, 0x08, key_bits(1));
        return double(samples_until(
            chip, [](const opm::opm_operator &op) { return op.env == 0; }, 1u << 21));
    };
    // Each step moves the attenuation by (~env * inc) / 16 towards 0.
    int steps = 0;
    for (int env = 1023; env > 0; ++steps) env += (~env) >> 4;
    EXPECT_NEAR(attack(10), rate_table_samples(20, steps), rate_table_samples(20, steps) * 0.05);
    EXPECT_NEAR(attack(12) / attack(14), 2.0, 0.1);
    EXPECT_NEAR(attack(14) / attack(16), 2.0, 0.1);
    EXPECT_LE(attack(31), 1.0);
    EXPECT_EQ(attack(0), double(1u << 21)); // rate 0 never moves
}

TEST_F(engine, sustain_level_ends_the_first_decay) {
    plain_channel(chip, 0, 7, 0);
    w(chip, 0xa0, 20);
    w(chip, 0xc0, 0);
    w(chip, 0xe0, 0x4f); // D1L 4: 12 dB
    w(chip, 0x08, key_bits(1));
    samples_until(
        chip, [](const opm::opm_operator &op) { return op.state == opm::eg_decay2; }, 1u << 22);
    EXPECT_EQ(chip.channel(0).op[0].env, 4 * 32);
    render(chip, 20000);
    EXPECT_EQ(chip.channel(0).op[0].env, 4 * 32);
}

// Operators in register order M1, M2, C1, C2; carriers and direct connections.
struct connection_row {
    int carriers;  // bit per operator
    int inputs[4]; // bit mask of the operators feeding each one
};
constexpr int m1 = 1, m2 = 2, c1 = 4, c2 = 8;
const connection_row connections[8] = {
    {c2, {0, c1, m1, m2}},         {c2, {0, m1 | c1, 0, m2}},         {c2, {0, c1, 0, m1 | m2}},
    {c2, {0, 0, m1, c1 | m2}},     {c1 | c2, {0, 0, m1, m2}},         {c1 | m2 | c2, {0, m1, m1, m1}},
    {c1 | m2 | c2, {0, 0, m1, 0}}, {m1 | m2 | c1 | c2, {0, 0, 0, 0}},
};

TEST_F(engine, each_algorithm_connects_its_operators) {
    for (uint8_t alg = 0; alg < 8; ++alg) {
        auto out = [&](int mask) {
            chip.reset();
            plain_channel(chip, 0, alg, 0x3a);
            for (int o = 0; o < 4; ++o) w(chip, uint8_t(0x40 + slot(0, o)), uint8_t(o + 1));
            w(chip, 0x08, key_bits(mask));
            return render_left(chip, 2048);
        };
        const connection_row &row = connections[alg];
        for (int o = 0; o < 4; ++o) {
            auto v = out(1 << o);
            bool audible = std::any_of(v.begin(), v.end(), [](int32_t x) { return x != 0; });
            EXPECT_EQ(audible, (row.carriers >> o) & 1) << "algorithm " << int(alg) << " operator " << o;
        }
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                if (a == b) continue;
                // b with everything downstream of it up to the output.
                int chain = 1 << b;
                for (bool grew = true; grew;) {
                    grew = false;
                    for (int t = 0; t < 4; ++t)
                        if (!(chain & (1 << t)) && (row.inputs[t] & chain)) {
                            chain |= 1 << t;
                            grew = true;
                        }
                }
                if (chain & (1 << a)) continue;
                bool feeds = false;
                for (int t = 0; t < 4; ++t)
                    if ((chain & (1 << t)) && (row.inputs[t] & (1 << a))) feeds = true;
                auto both = out(chain | (1 << a)), rest = out(chain), alone = out(1 << a);
                bool linear = true;
                for (size_t i = 0; i < both.size(); ++i) linear = linear && both[i] == rest[i] + alone[i];
                EXPECT_EQ(!linear, feeds) << "algorithm " << int(alg) << " from " << a << " to " << b;
            }
    }
}

TEST_F(engine, feedback_colours_the_first_operator_more_with_each_step) {
    sine(0x4a, 0, 1);
    auto plain = render_left(chip, 4096);
    double previous = -1;
    for (uint8_t fb = 0; fb < 8; ++fb) {
        chip.reset();
        sine(0x4a, 0, 1);
        w(chip, 0x20, uint8_t(0xc7 | (fb << 3)), 0);
        auto fed = render_left(chip, 4096);
        double diff = 0;
        for (size_t i = 0; i < fed.size(); ++i) diff += std::abs(double(fed[i]) - plain[i]);
        // Beyond FB 5 the first operator turns noisy, no longer "more".
        if (fb == 0)
            EXPECT_EQ(diff, 0.0);
        else if (fb <= 5)
            EXPECT_GT(diff, previous) << "FB " << int(fb);
        else
            EXPECT_GT(diff, 0.0);
        previous = diff;
    }
}

TEST_F(engine, output_enables_pick_left_and_right) {
    sine(0x4a, 0, 1);
    for (uint8_t rl : {0x00, 0x40, 0x80, 0xc0}) {
        w(chip, 0x20, uint8_t(rl | 7));
        auto v = render(chip, 512);
        bool l = false, r = false;
        // The frames after the write's: output_delay and a sample on.
        for (auto f : std::vector<opm::frame>(v.begin() + opm::ym2151::output_delay + 1, v.end())) {
            l = l || f.left != 0;
            r = r || f.right != 0;
        }
        EXPECT_EQ(l, (rl & 0x40) != 0);
        EXPECT_EQ(r, (rl & 0x80) != 0);
    }
}

// Period of the square LFO gating a loud carrier, in samples.
double lfo_period(opm::ym2151 &chip, uint8_t lfrq, size_t samples) {
    chip.reset();
    plain_channel(chip, 0, 7, 0x6a);
    w(chip, 0xa0, 0x80); // AM on for M1
    w(chip, 0x38, 0x03); // AMS 3
    w(chip, 0x19, 0x7f); // AMD
    w(chip, 0x1b, 0x01); // square
    w(chip, 0x18, lfrq);
    w(chip, 0x08, key_bits(1));
    auto v = render_left(chip, samples);
    std::vector<double> falls;
    bool loud_before = false;
    for (size_t b = 0; b + 16 <= v.size(); b += 16) {
        int32_t peak = 0;
        for (size_t i = b; i < b + 16; ++i) peak = std::max(peak, std::abs(v[i]));
        bool loud = peak > 2000;
        if (b > 0 && loud_before && !loud) falls.push_back(double(b));
        loud_before = loud;
    }
    if (falls.size() < 2) return 0;
    return (falls.back() - falls.front()) / double(falls.size() - 1);
}

TEST_F(engine, lfo_rates_follow_the_frequency_register) {
    for (uint8_t lfrq : {0xff, 0xf0, 0xe8, 0xc3, 0xa0}) {
        double hz = output_rate * double((16 + (lfrq & 15)) << (lfrq >> 4)) / double(1 << 30);
        size_t samples = size_t(output_rate / hz * 4.5);
        double period = lfo_period(chip, lfrq, samples);
        EXPECT_NEAR(period, output_rate / hz, output_rate / hz * 0.01 + 16) << "LFRQ " << int(lfrq);
    }
    EXPECT_NEAR(output_rate * 31.0 * 32768.0 / double(1 << 30), 52.9, 0.1); // fastest rate
}

// Loudness in dB of each 256-sample block over one LFO period (16,384 samples at LFRQ 0xc0).
std::vector<double> tremolo_blocks(opm::ym2151 &chip, uint8_t wave) {
    chip.reset();
    plain_channel(chip, 0, 7, 0x6a);
    w(chip, 0x40, 0x0f); // MUL 15: many cycles per block
    w(chip, 0xa0, 0x80); // AM on
    w(chip, 0x38, 0x01); // AMS 1: up to about 24 dB
    w(chip, 0x19, 0x7f);
    w(chip, 0x1b, wave);
    w(chip, 0x18, 0xc0);
    w(chip, 0x08, key_bits(1));
    auto v = render_left(chip, 16384);
    std::vector<double> db;
    for (size_t b = 0; b < v.size(); b += 256) {
        int32_t peak = 1;
        // The AM latch first takes the LFO's value in chip sample 4, which M1 reads from its
        // grid sample 3 on: the frame output_delay after that.
        for (size_t i = b == 0 ? 3 + opm::ym2151::output_delay : b; i < b + 256; ++i)
            peak = std::max(peak, std::abs(v[i]));
        db.push_back(20.0 * std::log10(peak / 8168.0));
    }
    return db;
}

TEST_F(engine, lfo_waveforms_shape_the_tremolo) {
    const double depth = -253 * 0.09375; // AMD 127 of a full swing, in dB
    auto saw = tremolo_blocks(chip, 0);
    EXPECT_NEAR(saw.front(), depth, 1.0);
    EXPECT_NEAR(saw.back(), 0.0, 1.0);
    for (size_t i = 1; i < saw.size(); ++i) EXPECT_GE(saw[i], saw[i - 1] - 0.1) << i;
    auto square = tremolo_blocks(chip, 1);
    for (size_t i = 0; i < square.size(); ++i)
        if (i + 1 != square.size() / 2) { // the block in which the square turns
            EXPECT_NEAR(square[i], i < square.size() / 2 ? depth : 0.0, 1.0) << i;
        }
    auto tri = tremolo_blocks(chip, 2);
    size_t loudest = size_t(std::max_element(tri.begin(), tri.end()) - tri.begin());
    EXPECT_NEAR(double(loudest), tri.size() / 2.0, 1.5);
    EXPECT_NEAR(tri.front(), depth, 1.5);
    EXPECT_NEAR(tri.back(), depth, 2.0);
    auto noise = tremolo_blocks(chip, 3);
    int turns = 0;
    for (size_t i = 2; i < noise.size(); ++i) turns += (noise[i] - noise[i - 1]) * (noise[i - 1] - noise[i - 2]) < 0;
    EXPECT_GT(turns, 10);
}

TEST_F(engine, vibrato_depth_follows_pms) {
    // Square PM swings between its two extremes: measure each half's pitch.
    auto swing = [&](uint8_t pms) {
        chip.reset();
        plain_channel(chip, 0, 7, 0x4a);
        w(chip, 0x38, uint8_t(pms << 4));
        w(chip, 0x19, 0xff);
        w(chip, 0x1b, 0x01);
        w(chip, 0x18, 0xa0); // half period of about 0.59 s
        w(chip, 0x08, key_bits(1));
        auto v = render_left(chip, 60000);
        std::vector<int32_t> high(v.begin() + 1000, v.begin() + 30000), low(v.begin() + 34000, v.end());
        return cents(measure_hz(high, 0), measure_hz(low, 0));
    };
    // The square's PM is +-127 at PMD 127; PMS 1 to 5 take 127 / 32, / 16, / 8, / 4 and
    // / 2 KF steps of 1/64 semitone, truncated, PMS 6 and 7 127 * 2 and * 4.
    const double kf_steps[8] = {0, 3, 7, 15, 31, 63, 254, 508};
    for (uint8_t pms = 0; pms < 8; ++pms) {
        double want = 2.0 * kf_steps[pms] * 100.0 / 64.0;
        EXPECT_NEAR(swing(pms), want, 2.0 + want * 0.03) << "PMS " << int(pms);
    }
}

// Pitch in cents from the centre (KC 0x4A) over windows of `window` samples of a vibrato
// with PMD 127 and PMS 6.
std::vector<double> vibrato_windows(opm::ym2151 &chip, uint8_t wave, uint8_t lfrq, uint8_t nfrq, size_t window,
                                    size_t samples) {
    chip.reset();
    plain_channel(chip, 0, 7, 0x4a);
    w(chip, 0x38, 0x60);
    w(chip, 0x19, 0xff);
    w(chip, 0x1b, wave);
    w(chip, 0x18, lfrq);
    w(chip, 0x0f, nfrq);
    w(chip, 0x08, key_bits(1));
    auto v = render_left(chip, samples);
    std::vector<double> pitch;
    for (size_t b = 64; b + window <= v.size(); b += window)
        pitch.push_back(cents(
            measure_hz(std::vector<int32_t>(v.begin() + ptrdiff_t(b), v.begin() + ptrdiff_t(b + window)), 0), 439.943));
    return pitch;
}

TEST_F(engine, sawtooth_vibrato_starts_at_the_centre_and_rises) {
    // LFRQ 0xa0: a period of 65,536 samples. The step read as signed starts at the centre
    // pitch, rises to the top, drops to the bottom at half the period and rises again.
    auto p = vibrato_windows(chip, 0, 0xa0, 0, 1024, 65536 + 64);
    EXPECT_NEAR(p.front(), 4.0, 4.0);
    for (size_t i = 1; i < p.size(); ++i)
        if (i != p.size() / 2) {
            EXPECT_GT(p[i], p[i - 1]) << i;
        }
    EXPECT_NEAR(p[p.size() / 2 - 1], 390.0, 10.0);
    EXPECT_NEAR(p[p.size() / 2], -390.0, 10.0);
    EXPECT_NEAR(p.back(), -10.0, 10.0);
}

TEST_F(engine, noise_vibrato_follows_the_noise_source_at_its_rate) {
    // LFRQ 0xd0 steps the LFO every 32 samples, NFRQ 0 the noise every 16: each LFO step copies
    // the noise register two noise periods on from the last, an unrelated byte, and the
    // vibrato swings about 280 cents peak to peak over 512-sample windows.
    auto p = vibrato_windows(chip, 3, 0xd0, 0, 512, size_t(output_rate));
    EXPECT_NEAR(*std::max_element(p.begin(), p.end()) - *std::min_element(p.begin(), p.end()), 280.0, 40.0);
}

// Channel 8 with only its last operator keyed, as noise at NFRQ `nfrq` and TL `tl`.
// The noise on C2 of the last channel at TL tl, and with am the AM latch held there (AMS 1).
std::vector<int32_t> noise(opm::ym2151 &chip, uint8_t nfrq, uint8_t tl, size_t samples, uint8_t am = 0) {
    chip.reset();
    plain_channel(chip, 7, 7, 0x4a);
    w(chip, uint8_t(0x60 + slot(7, 3)), tl);
    chip.hold_lfo_latches(am != 0, am);
    if (am) {
        w(chip, uint8_t(0x38 + 7), 0x01);
        w(chip, uint8_t(0xa0 + slot(7, 3)), 0x80);
    }
    w(chip, 0x0f, uint8_t(0x80 | nfrq));
    w(chip, 0x08, uint8_t(7 | key_bits(8)));
    return render_left(chip, samples);
}

TEST_F(engine, noise_steps_once_per_32_minus_nfrq_half_samples) {
    // Sign changes per second: a step flips the sign half the time.
    struct row {
        uint8_t nfrq;
        double changes;
    };
    for (row r : {row{0, 1712}, row{16, 3501}, row{28, 14150}, row{31, 28110}}) {
        auto v = noise(chip, r.nfrq, 0, size_t(output_rate));
        int changes = 0;
        for (size_t i = 1; i < v.size(); ++i) changes += (v[i] < 0) != (v[i - 1] < 0);
        EXPECT_NEAR(changes, r.changes, r.changes * 0.05) << "NFRQ " << int(r.nfrq);
    }
}

// The noise generator clock cycle by clock cycle, as the chip is described: a ring of
// 16 cells and a temporary bit; a timer counted at the end of each half sample up to
// 31 - NFRQ, where it stays for a half and starts again from 0; while it stands at that
// top the cell under the head (cell c at cycles c and c + 16) takes the temporary bit
// xor the cell two ahead, and gives its old bit to the temporary bit. A new NFRQ takes
// effect at cycle 3 of the sample after its write. The output reads cell 11 at cycle 27;
// the LFO reads the cell under the head from cycle 13 to 28.
struct noise_reference {
    uint32_t cells = 0, temp = 1, timer = 0, nfrq = 0;
    int pending = -1;
    uint32_t out_bit = 0, lfo_read = 0;
    void sample() {
        lfo_read = 0;
        for (uint32_t cycle = 0; cycle < 32; ++cycle) {
            if (cycle == 3 && pending >= 0) {
                nfrq = uint32_t(pending);
                pending = -1;
            }
            const uint32_t top = 31 ^ nfrq, c = cycle & 15;
            if (timer == top) {
                const uint32_t bit = temp ^ ((cells >> ((c + 2) & 15)) & 1);
                temp = (cells >> c) & 1;
                cells = (cells & ~(1u << c)) | (bit << c);
            }
            if (cycle >= 13 && cycle <= 28) lfo_read |= ((cells >> c) & 1) << (cycle - 13);
            if (cycle == 27) out_bit = (cells >> 11) & 1;
            if (c == 15) timer = timer == top ? 0 : (timer + 1) & 31;
        }
    }
};

// New NFRQ values at random samples, some landing while the generator updates, cut its
// run of 16 cells short or start one part way: the engine's noise output and the LFO's
// noise copies follow the cycle-by-cycle generator.
TEST_F(engine, noise_follows_the_generator_cycle_by_cycle_across_nfrq_writes) {
    plain_channel(chip, 7, 7, 0x4a);
    w(chip, uint8_t(0x60 + slot(7, 3)), 127); // the last operator silent: the noise reads 0 or -8
    w(chip, 0x18, 0xf0);                      // an LFO step every eight samples, no extra ones
    w(chip, 0x1b, 0x03);
    w(chip, 0x0f, 0x80); // the noise on at NFRQ 0, as the generator runs from reset
    noise_reference ref;
    // The generator runs from the reset, through the writes above.
    for (uint64_t n = 0; n < chip.samples_made(); ++n) ref.sample();
    std::mt19937 rng(2026);
    opm::frame f;
    size_t copies = 0, writes = 0;
    std::vector<uint32_t> bits, ref_bits;
    uint16_t reg_before = chip.lfo_register();
    uint32_t read_before = 0;
    for (size_t n = 0; n < 40000; ++n) {
        if (rng() % 23 == 0) {
            const uint32_t nfrq = rng() % 4 == 0 ? 31 : rng() % 32;
            w(chip, 0x0f, uint8_t(0x80 | nfrq));
            ref.pending = int(nfrq);
            ++writes;
        }
        chip.generate(&f, 1);
        ref.sample();
        ref_bits.push_back(ref.out_bit);
        ASSERT_TRUE(f.left == 0 || f.left == -8) << "sample " << n;
        bits.push_back(f.left == 0);
        // The LFO's step in sample 0 of its cycle copies what it read in the sample before.
        if (chip.lfo_register() != reg_before) {
            ASSERT_EQ(chip.lfo_register(), read_before) << "LFO noise copy at sample " << n;
            ++copies;
        }
        reg_before = chip.lfo_register();
        read_before = ref.lfo_read;
    }
    // Grid sample n, the frame output_delay on, reads the generator as sample n + 1 leaves
    // cell 11: a write before that sample reaches it too.
    for (size_t n = 0; n + opm::ym2151::output_delay < bits.size(); ++n)
        ASSERT_EQ(bits[n + opm::ym2151::output_delay], ref_bits[n + 1]) << "output of sample " << n;
    EXPECT_GT(copies, 3500u);
    EXPECT_GT(writes, 1500u);
}

TEST_F(engine, noise_level_is_linear_in_the_attenuation) {
    // (1023 - A) with the two lowest bits cleared, times 2, and one less below zero: a
    // quarter of a sine's 8,168 at TL 0, then 1.2, 2.5 and 6.1 dB down at TL 16, 32 and
    // 64; at TL 127 the level of A 1016. AM on top of TL 127 takes A to 1021, where the
    // level is 0 and -1, and to 1022 and 1023, which read as full attenuation: 0 and -8.
    struct row {
        uint8_t tl, am;
        int32_t high, low;
        double db; // of the RMS against TL 0, where the level is above the floor
    };
    for (row r : {row{0, 0, 2040, -2041, 0.0}, row{16, 0, 1784, -1785, -1.2}, row{32, 0, 1528, -1529, -2.5},
                  row{64, 0, 1016, -1017, -6.1}, row{127, 0, 8, -9, -47.6}, row{127, 5, 0, -1, NAN},
                  row{127, 6, 0, -8, NAN}, row{127, 7, 0, -8, NAN}}) {
        auto v = noise(chip, 20, r.tl, 4096, r.am);
        v.erase(v.begin(), v.begin() + opm::ym2151::output_delay); // no grid sample yet
        const std::string what = "TL " + std::to_string(r.tl) + " AM " + std::to_string(r.am);
        int high = 0;
        for (int32_t x : v) {
            high += x == r.high;
            ASSERT_TRUE(x == r.high || x == r.low) << what << ": " << x;
        }
        EXPECT_GT(high, 1000) << what;
        EXPECT_LT(high, 3000) << what;
        if (!std::isnan(r.db)) {
            EXPECT_NEAR(20.0 * std::log10(rms(v, 0) / 2040.0), r.db, 0.1) << what;
        }
    }
    chip.hold_lfo_latches(false);
    // At full attenuation the noise still sounds: 0 and -8.
    w(chip, 0x08, 7);
    render_left(chip, 20000);
    std::set<int32_t> silent;
    for (int32_t x : render_left(chip, 4096)) silent.insert(x);
    EXPECT_EQ(silent, (std::set<int32_t>{-8, 0}));
    // Without the noise enable the operator is a sine again.
    w(chip, 0x0f, 0);
    w(chip, uint8_t(0x60 + slot(7, 3)), 0);
    w(chip, 0x08, uint8_t(7 | key_bits(8)));
    EXPECT_NEAR(measure_hz(render_left(chip, 4096), 0), 439.94, 1.0);
}

// The chip keeps its own timers and asks its host to wake it at each clock where its
// flags or interrupt line change: timer A's first flag at cycle 2 of its count's last
// sample after the load, which the next sample takes; timer B's at cycle 2 of its
// divider's sample. A mode write lands at its cycle, and the line follows the flags a
// cycle later.
TEST_F(engine, timer_periods_loads_and_flags_through_register_0x14) {
    intf.chip = &chip;
    struct row {
        uint16_t na;
        uint8_t nb;
    };
    for (row r : {row{0, 0}, row{1023, 255}, row{512, 128}, row{1, 1}}) {
        chip.reset();
        w(chip, 0x10, uint8_t(r.na >> 2));
        w(chip, 0x11, uint8_t(r.na & 3));
        w(chip, 0x12, r.nb);
        w(chip, 0x14, 0x0f);
        // The write's data at clock 4 lands at cycle 3: the chip takes it from clock 8.
        EXPECT_EQ(intf.wakeup, 8u);
        wake_until(chip, intf, 8);
        // Right after reset timer B's divider wraps first at sample 15.
        const uint64_t a = 64 * (1024 - r.na) + 68, b = 1024 * (256 - r.nb) - 64 + 4;
        EXPECT_EQ(intf.wakeup, std::min(a, b)) << "NA " << r.na << ", NB " << int(r.nb);
    }
    // NA 1, NB 1: flag A at 65,540 clocks, then B at 261,060, each line a cycle later.
    const auto run_to = [&](uint64_t clock) {
        while (64 * chip.samples_made() + 64 <= clock) host_sample(chip, intf, 0);
        wake_until(chip, intf, clock);
    };
    const auto status_at = [&](uint64_t clock) {
        run_to(clock);
        return chip.read(0, uint32_t(clock - 64 * chip.samples_made()));
    };
    EXPECT_EQ(status_at(65539), 0x00);
    EXPECT_EQ(status_at(65540), 0x01);
    EXPECT_FALSE(intf.irq);
    run_to(65542);
    EXPECT_TRUE(intf.irq);
    EXPECT_EQ(status_at(261059), 0x01);
    EXPECT_EQ(status_at(261060), 0x03);
    // Resetting flag A keeps B and the interrupt; resetting B drops it a cycle after.
    const auto write_at = [&](uint8_t value) {
        const uint64_t at = 64 * chip.samples_made() + 10;
        w(chip, 0x14, value, 10);
        run_to(at + 30);
    };
    write_at(0x1f);
    EXPECT_EQ(chip.status(), 0x02);
    EXPECT_TRUE(intf.irq);
    write_at(0x2f);
    EXPECT_EQ(chip.status(), 0x00);
    EXPECT_FALSE(intf.irq);
    // Without its enable a timer runs but raises no flag, and asks for no wake-up.
    write_at(0x03);
    EXPECT_EQ(intf.wakeup, recording_intf::never);
    run_to(64 * 6000);
    EXPECT_EQ(chip.read(0), 0x00);
    EXPECT_FALSE(intf.irq);
    // Clearing the load bits stops them, and nothing flags after.
    write_at(0x0c);
    EXPECT_EQ(intf.wakeup, recording_intf::never);
    run_to(64 * 9000);
    EXPECT_EQ(chip.read(0), 0x00);
}

// Each flag reset brings the wake-up for the next flag, a period on, and the counts reload
// in the chip's samples; a load bit written again while it runs restarts nothing.
TEST_F(engine, timer_reloads_itself_after_each_overflow) {
    intf.chip = &chip;
    w(chip, 0x10, 0xff); // NA 1020: four samples
    w(chip, 0x14, 0x05);
    std::vector<uint64_t> flags; // the clocks of the wake-ups that found a flag
    for (uint64_t k = 0; k < 200; ++k) {
        while (intf.wakeup < 64 * chip.samples_made() + 64) {
            const uint64_t at = intf.wakeup;
            chip.wake(uint32_t(at - 64 * chip.samples_made()));
            if (chip.status() & 1) {
                flags.push_back(at);
                w(chip, 0x14, 0x15, uint32_t(at - 64 * chip.samples_made() + 10)); // the reset, timer A running on
            }
        }
        if (k == 50) w(chip, 0x14, 0x05, 30);
        host_sample(chip, intf, k);
    }
    ASSERT_GE(flags.size(), 40u);
    EXPECT_EQ(flags[0], 64u * 5 + 4);
    for (size_t i = 1; i < flags.size(); ++i) EXPECT_EQ(flags[i] - flags[i - 1], 256u);
}

// The samples after which a status read shows a timer's flag, the timer loaded with its
// interrupt enabled at sample 100 unless said. Each flag rises at cycle 2 of the chip's
// sample of the overflow: timer A counts from the sample after the load, timer B at the
// samples 15 modulo 16 from reset, from the sample after the load; a clear of B's load
// bit written at the boundary of such a sample still lets it flag.
std::vector<uint64_t> flag_samples(opm::ym2151 &chip, recording_intf &intf, uint8_t mode, uint64_t load_at,
                                   uint64_t clear_at, size_t most) {
    std::vector<uint64_t> flags;
    const uint8_t bit = mode & 0x04 ? 1 : 2;
    uint8_t now = 0;
    for (uint64_t k = 0; k < 5000 && flags.size() < most; ++k) {
        if (k == load_at) w(chip, 0x14, now = mode);
        if (k == clear_at) w(chip, 0x14, now = uint8_t(mode & ~3));
        // A flag of this sample rises at its clock 4: read at clock 8, and reset then.
        wake_until(chip, intf, 64 * k + 8);
        if (chip.read(0, 8) & bit) {
            flags.push_back(k);
            w(chip, 0x14, uint8_t(now | 0x30), 8); // reset the flags, the timer as it stands
        }
        host_sample(chip, intf, k);
    }
    return flags;
}

TEST_F(engine, timer_flags_rise_in_the_chips_sample_of_the_overflow) {
    intf.chip = &chip;
    struct row {
        uint8_t mode;
        uint16_t count; // NA or NB
        std::vector<uint64_t> flags;
        uint64_t clear_at = UINT64_MAX;
        uint64_t load_at = 100;
    };
    const row rows[] = {
        {0x05, 1023, {102, 103, 104}},
        {0x05, 1022, {103, 105, 107}},
        {0x05, 1015, {110, 119, 128}},
        {0x05, 900, {225, 349}},
        {0x05, 0, {1125}},
        {0x0a, 255, {111, 127, 143}},
        {0x0a, 254, {127, 159}},
        {0x0a, 250, {191, 287}},
        {0x0a, 200, {991, 1887}},
        {0x0a, 0, {4191}},
        // The clear lands after the count of its sample: that flag rises, no other.
        {0x0a, 254, {127}, 127},
        {0x0a, 254, {}, 126},
        // Timer A's clear lets an overflow due in the next sample come, and its flag.
        {0x05, 1022, {103, 105}, 104},
        {0x05, 1022, {103}, 103},
        // Timer B's divider runs from reset; its first count comes after the load's sample.
        {0x0a, 255, {111, 127}, UINT64_MAX, 110},
        {0x0a, 255, {127, 143}, UINT64_MAX, 111},
    };
    for (const row &r : rows) {
        chip.reset();
        w(chip, 0x10, uint8_t(r.count >> 2));
        w(chip, 0x11, uint8_t(r.count & 3));
        w(chip, 0x12, uint8_t(r.count));
        const size_t most = r.flags.size() + (r.clear_at != UINT64_MAX);
        EXPECT_EQ(flag_samples(chip, intf, r.mode, r.load_at, r.clear_at, most), r.flags)
            << "0x14 = " << int(r.mode) << ", count " << r.count << ", load at " << r.load_at
            << (r.clear_at == UINT64_MAX ? "" : ", cleared at " + std::to_string(r.clear_at));
    }
}

// A load bit landing by cycle 1 of a sample is taken there; timer B takes its bit in the
// last cycle of the sample before its count. So a load written at any clock of the first
// 61 of a sample (landing from cycle 3 to cycle 1 of the next) flags at the same clock,
// and one written later a sample on; timer B's count at a sample 15 modulo 16 misses a
// bit that lands in its own sample.
TEST_F(engine, a_timer_loaded_inside_a_sample_flags_at_the_chips_clock) {
    intf.chip = &chip;
    struct row {
        uint8_t mode;
        uint16_t count;
        uint32_t clock; // of the write in sample 100 (address; data 4 clocks on)
        uint64_t flag;  // clock of the flag
    };
    const row rows[] = {
        {0x05, 558, 4, 64 * (101 + 466) + 4},  {0x05, 558, 30, 64 * (101 + 466) + 4},
        {0x05, 558, 52, 64 * (101 + 466) + 4}, {0x05, 558, 54, 64 * (101 + 466) + 4},
        {0x05, 558, 60, 64 * (101 + 466) + 4}, {0x05, 558, 62, 64 * (102 + 466) + 4},
        {0x05, 558, 63, 64 * (102 + 466) + 4}, {0x0a, 255, 0, 64 * 111 + 4},
        {0x0a, 255, 52, 64 * 111 + 4},         {0x0a, 255, 56, 64 * 111 + 4},
        {0x0a, 255, 57, 64 * 127 + 4},         {0x0a, 255, 58, 64 * 127 + 4},
    };
    for (const row &r : rows) {
        chip.reset();
        w(chip, 0x10, uint8_t(r.count >> 2));
        w(chip, 0x11, uint8_t(r.count & 3));
        w(chip, 0x12, uint8_t(r.count));
        while (chip.samples_made() < (r.mode == 0x0a ? 110u : 100u)) host_sample(chip, intf, 0);
        w(chip, 0x14, r.mode, r.clock);
        // The clock of the wake-up that shows the flag.
        uint64_t flag = 0;
        for (int k = 0; k < 2000 && !flag; ++k) {
            while (!flag && intf.wakeup <= 64 * chip.samples_made() + 63) {
                const uint64_t at = intf.wakeup;
                chip.wake(uint32_t(at - 64 * chip.samples_made()));
                if (chip.status() & 3) flag = at;
            }
            if (!flag) host_sample(chip, intf, 0);
        }
        EXPECT_EQ(flag, r.flag) << "0x14 = " << int(r.mode) << " at clock " << r.clock;
    }
}

// The overflow reaches M1 of channels 0 to 4 a sample after every other slot.
TEST_F(engine, csm_keys_every_operator_at_the_load_of_timer_a_and_each_reload) {
    for (const uint32_t c : {2u, 5u}) {
        chip.reset();
        plain_channel(chip, c, 7, 0x4a);
        w(chip, 0x10, 773 >> 2); // 251 samples
        w(chip, 0x11, 773 & 3);
        std::vector<uint64_t> key_ons[4];
        for (uint64_t k = 0; k < 600 + opm::ym2151::output_delay; ++k) {
            // 20 clocks before the boundary of sample 65.
            if (k == 64) w(chip, 0x14, 0x81, 44);
            host_sample(chip, intf, k);
            if (k <= opm::ym2151::output_delay) continue;
            const uint64_t n = k - opm::ym2151::output_delay; // the grid sample made
            for (int o = 0; o < 4; ++o) {
                // A key-on restarts the phase from 0; the first sample starts there anyway.
                const opm::opm_operator &op = chip.channel(c).op[o];
                const bool keyed = op.phase == op.inc;
                if (keyed) key_ons[o].push_back(n);
                // The key is momentary: held for its one sample, released from the next.
                EXPECT_EQ(op.state != opm::eg_release, keyed)
                    << "channel " << c << " operator " << o << " sample " << n;
            }
        }
        // The load lands at cycle 25 of sample 64 and is taken at cycle 1 of 65.
        const std::vector<uint64_t> at_load{64, 315, 566}, late{65, 316, 567};
        EXPECT_EQ(key_ons[0], c < 5 ? late : at_load) << "channel " << c;
        for (int o = 1; o < 4; ++o) EXPECT_EQ(key_ons[o], at_load) << "channel " << c << " operator " << o;
    }
}

// Timer A at NA 1023 reloads every sample, so each CSM key-on follows the one before
// without a gap: the operators sound as under a register key held from the load until
// CSM mode stops, not restarted at every sample.
TEST_F(engine, csm_with_a_timer_a_of_one_sample_holds_the_key) {
    std::vector<opm::frame> by_register, by_csm;
    for (bool csm : {false, true}) {
        chip.reset();
        plain_channel(chip, 5, 4, 0x3a);
        for (int o = 0; o < 4; ++o) {
            w(chip, uint8_t(0x80 + slot(5, o)), 0x18); // AR 24: an attack over many samples
            w(chip, uint8_t(0xe0 + slot(5, o)), 0x05); // and a slow release
        }
        w(chip, 0x10, 0xff);
        w(chip, 0x11, 0x03);
        std::vector<opm::frame> &out = csm ? by_csm : by_register;
        for (uint64_t k = 0; k < 3000; ++k) {
            if (k == 40) w(chip, csm ? 0x14 : 0x08, csm ? 0x81 : uint8_t(0x78 | 5), 0);
            if (k == 2001) w(chip, csm ? 0x14 : 0x08, csm ? 0x00 : 5, 0);
            out.push_back(host_sample(chip, intf, k));
        }
    }
    EXPECT_TRUE(same(by_register, by_csm));
    EXPECT_NE(by_csm[1000].left, by_csm[1001].left);
}

// A key-off written for the sample of a slot's CSM key-on makes no edge: the slot keeps
// its level and releases when the CSM key drops, as a register key-off a sample later
// would have it. M1 of channels 0 to 4 takes the CSM key a sample after the others.
TEST_F(engine, a_key_off_in_the_sample_of_a_csm_key_on_makes_no_edge) {
    struct row {
        int channel, ops; // operators keyed, in register order
        uint64_t key_on;  // the sample the overflow 8 periods on keys them in
    };
    for (const row r : {row{1, 1, 543}, row{1, 8, 542}, row{6, 15, 542}}) {
        std::vector<opm::frame> out[2];
        for (int merged = 0; merged < 2; ++merged) {
            chip.reset();
            plain_channel(chip, r.channel, 7, 0x3a);
            for (int o = 0; o < 4; ++o) {
                w(chip, uint8_t(0x80 + slot(r.channel, o)), 0x18); // AR 24: a slow attack, restarted at an edge
                w(chip, uint8_t(0xe0 + slot(r.channel, o)), 0x03);
            }
            w(chip, 0x10, 0xf0); // NA 960: an overflow every 64 samples
            w(chip, 0x11, 0x00);
            for (uint64_t k = 0; k < 1200; ++k) {
                if (k == 20) w(chip, 0x08, uint8_t(key_bits(r.ops) | r.channel), 0);
                if (k == 30) w(chip, 0x14, 0x81);
                // The key-off lands in the sample of the CSM key-on, or in the one after.
                if (k == r.key_on + (merged ? 0 : 1)) w(chip, 0x08, uint8_t(r.channel), 0);
                if (k == 545) w(chip, 0x14, 0x00);
                out[merged].push_back(host_sample(chip, intf, k));
            }
        }
        EXPECT_TRUE(same(out[0], out[1])) << "channel " << r.channel << ", operators " << r.ops;
    }
}

// An envelope write reaches M1 of channels 0 to 3 a sample after the other slots: in a
// sample with an envelope tick they still step at the rate before it.
TEST_F(engine, envelope_writes_reach_m1_of_the_low_channels_a_sample_late) {
    for (int c = 0; c < 8; ++c)
        for (int o = 0; o < 2; ++o) {
            chip.reset();
            plain_channel(chip, c, 7, 0x4a);
            w(chip, 0x08, uint8_t(0x78 | c));
            ASSERT_LT(chip.samples_made(), 100u);
            render(chip, 100 - chip.samples_made()); // level 0 in the second decay at D2R 0; the next sample ticks
            w(chip, uint8_t(0xc0 + slot(c, o)), 0x1f, 0);
            render(chip, 1 + opm::ym2151::output_delay); // grid sample 100
            const bool late = o == 0 && c < 4;
            EXPECT_EQ(chip.channel(c).op[o].env, late ? 0 : 8) << "channel " << c << " operator " << o;
            render(chip, 3); // the next tick
            EXPECT_EQ(chip.channel(c).op[o].env, late ? 8 : 16) << "channel " << c << " operator " << o;
        }
}

// A slot register lands at the slot's own cycle of the sample, M1 of channels 0 to 3
// coming before that point, and a channel register at the channel's cycle; each slot
// reads them in its pass two samples after its grid place. So TL, the AM enable bit, FB,
// the connection and AMS reach M1's and C1's outputs of the sample before the write's
// boundary, which the stores of C1 to M2 and C2 and of M1 to M2 hand to the next sample;
// on M1 of channels 0 to 3 the slot registers take effect at the boundary. Without
// feedback, such a write renders from its boundary on as the same write made a sample
// sooner.
TEST_F(engine, writes_to_a_modulator_reach_the_sample_before_their_boundary) {
    struct row {
        uint8_t alg, channel, op; // the operator written, in register order
        uint8_t reg, value;       // the register of that slot or channel, and the new value
        bool early;
        const char *what;
    };
    const row rows[] = {
        {0, 2, 2, 0x60, 0x30, true, "TL of C1, into M2 through the store"},
        {3, 6, 2, 0x60, 0x30, true, "TL of C1, into C2 through the store"},
        {0, 5, 0, 0x60, 0x30, true, "TL of M1 of a high channel, through C1 and the store"},
        {1, 4, 0, 0x60, 0x30, true, "TL of M1 of a high channel, into M2 through the store"},
        {0, 1, 0, 0x60, 0x30, false, "TL of M1 of a low channel, a sample later"},
        {2, 4, 2, 0xa0, 0x80, true, "the AM enable bit of C1"},
        {0, 3, 0, 0xa0, 0x00, false, "the AM enable bit of M1 of a low channel"},
        {1, 2, 0, 0x38, 0x03, true, "AMS of a low channel with AM on M1"},
        {0, 1, 0, 0x20, 0xe0, true, "FB of a low channel, a channel register"},
        {3, 7, 0, 0x20, 0xdb, true, "FB and the connection of a high channel"},
        {0, 6, 2, 0x40, 0x35, true, "DT1 and MUL of C1"},
        {0, 5, 0, 0x40, 0x35, true, "DT1 and MUL of M1 of a high channel"},
        {0, 2, 0, 0x40, 0x35, false, "DT1 and MUL of M1 of a low channel"},
    };
    for (const row &r : rows) {
        const bool channel_reg = r.reg < 0x40, phase_step = r.reg == 0x40, feedback = r.reg == 0x20;
        const uint8_t reg = uint8_t(r.reg + (channel_reg ? r.channel : slot(r.channel, r.op)));
        std::vector<opm::frame> out[3];
        for (int run = 0; run < 3; ++run) { // the write at 300, at 299, none
            chip.reset();
            plain_channel(chip, r.channel, r.alg, 0x4a);
            w(chip, uint8_t(0x20 + r.channel), uint8_t((feedback ? 0xc8 : 0xc0) | r.alg));
            w(chip, uint8_t(0x38 + r.channel), 0x01);          // AMS 1
            w(chip, uint8_t(0xa0 + slot(r.channel, 0)), 0x80); // AM on M1
            w(chip, 0x19, 0x60);                               // a still AM of 191
            for (int o = 0; o < 3; ++o) w(chip, uint8_t(0x60 + slot(r.channel, o)), 0x10);
            w(chip, 0x08, uint8_t(0x78 | r.channel));
            render(chip, 300 - (run == 1));
            if (run < 2) w(chip, reg, r.value, 0);
            // From the write's boundary on: the grid samples output_delay on.
            const auto after = render(chip, 200 + (run == 1) + opm::ym2151::output_delay);
            out[run].assign(after.begin() + (run == 1) + opm::ym2151::output_delay, after.end());
        }
        if (!phase_step && !feedback) {
            EXPECT_EQ(same(out[0], out[1]), r.early) << r.what;
        }
        EXPECT_FALSE(same(out[0], out[2])) << r.what << ": the write changes nothing";
    }
}

// The end of the first decay is decided in the envelope pass after the level reaches the
// sustain level, with the D1L of that pass: a lower D1L written at the boundary after
// that sample still lets the decay run on (on M1 of channels 0 to 3, which take the write
// a sample late, only one written at the boundary before that sample); written later the
// second decay has begun and holds.
TEST_F(engine, a_sustain_level_written_as_the_decay_reaches_it_still_counts) {
    const struct {
        uint32_t slot;
        int after; // the write's boundary, in samples after the one the level arrives in
        bool decays_on;
    } rows[] = {{16, 1, true}, {16, 2, false}, {9, 1, true}, {5, 2, false}, {1, 0, true}, {1, 1, false}, {2, 2, false}};
    for (const auto &r : rows) {
        const uint32_t c = r.slot & 7, o = r.slot >> 3;
        const auto setup = [&] {
            chip.reset();
            plain_channel(chip, int(c), 7, 0x4a);
            w(chip, uint8_t(0xa0 + r.slot), 0x0e); // D1R 14
            w(chip, uint8_t(0xc0 + r.slot), 0x00); // D2R 0: the second decay holds
            w(chip, uint8_t(0xe0 + r.slot), 0x2f); // D1L 2: the window 64 to 79
            w(chip, 0x08, uint8_t(c | key_bits(1 << o)));
        };
        setup();
        int arrives = 0;
        for (; chip.channel(c).op[o].state != opm::eg_decay2 && arrives < 5000; ++arrives) render(chip, 1);
        ASSERT_LT(arrives, 5000);
        // The grid sample the level arrives in came output_delay samples before the state showed it.
        setup();
        render(chip, size_t(arrives - 1 + r.after) - opm::ym2151::output_delay);
        w(chip, uint8_t(0xe0 + r.slot), 0x1f); // D1L 1: the window 32 to 47, behind the level
        render(chip, 2000);
        EXPECT_EQ(chip.channel(c).op[o].env > 90, r.decays_on) << "slot " << r.slot << ", " << r.after;
    }
}

// A slot makes its phase step 7 cycles ahead of its pass, at its own cycle: a pitch
// written at a boundary reaches the steps of the samples before it, and the phase keeps
// what they added. KC and PMS, written at the channel's cycle, reach slots 0
// to 11 one sample early and the others two; DT2, a slot register, reaches slots 4 to 31
// one sample early and M1 of channels 0 to 3 at the boundary; PMD's gate on the vibrato,
// landing at cycle 4, reaches slots 0 to 10 one sample early and the others two. So a
// sample after the write the phase is ahead of an unwritten twin's by that many steps
// and the boundary's own.
TEST_F(engine, pitch_writes_reach_the_phase_steps_before_their_boundary) {
    enum kind { kc, pms, dt2, pmd_gate };
    const struct {
        kind k;
        const char *what;
        uint32_t two_from, one_from; // slots that take it two samples early, one sample early
    } kinds[] = {{kc, "KC", 12, 0}, {pms, "PMS", 12, 0}, {dt2, "DT2", 32, 4}, {pmd_gate, "PMD's gate", 11, 0}};
    for (const auto &k : kinds)
        for (const uint32_t s : {0u, 3u, 4u, 7u, 8u, 10u, 11u, 12u, 15u, 16u, 22u, 23u, 24u, 31u}) {
            const uint32_t c = s & 7, o = s >> 3;
            uint32_t phase[2], inc[2];
            for (int run = 0; run < 2; ++run) { // the write at 300, none
                chip.reset();
                chip.hold_lfo_latches(true, 0, 0x9a); // a vibrato value of -26 that stays
                plain_channel(chip, int(c), 7, 0x3a);
                w(chip, uint8_t(0x38 + c), k.k == pms ? 0x30 : 0x60);
                w(chip, 0x19, k.k == pmd_gate ? 0x80 : 0xc0);
                render(chip, 300);
                if (run == 0) {
                    switch (k.k) {
                    case kc: w(chip, uint8_t(0x28 + c), 0x4e, 0); break;
                    case pms: w(chip, uint8_t(0x38 + c), 0x70, 0); break;
                    case dt2: w(chip, uint8_t(0xc0 + s), 0xc0, 0); break;
                    case pmd_gate: w(chip, 0x19, 0xc0, 0); break;
                    }
                }
                render(chip, 1 + opm::ym2151::output_delay); // grid sample 300
                phase[run] = chip.channel(c).op[o].phase;
                inc[run] = chip.channel(c).op[o].inc;
            }
            const uint32_t early = s >= k.two_from ? 2 : s >= k.one_from ? 1 : 0;
            ASSERT_NE(inc[0], inc[1]) << k.what << " on slot " << s;
            EXPECT_EQ(phase[0] - phase[1], (early + 1) * (inc[0] - inc[1])) << k.what << " on slot " << s;
        }
}

// Timer A counts at the start of each sample by its load bit as the sample before latched
// it: clearing the bit one sample before an overflow lets that overflow come, reload and,
// with CSM still on, key every slot; then the timer stops. Written in any other sample,
// the clear stops the timer at once.
TEST_F(engine, timer_a_stopped_before_an_overflow_overflows_once_more) {
    struct row {
        uint64_t stop; // the sample of the 0x14 write after the load at 100
        uint8_t value;
        size_t keys; // CSM key-ons of C2 from the load on
    };
    // NA 1020: overflows 4 samples apart, at 104, 108, ...
    for (const row r : {row{108, 0x80, 3}, row{107, 0x80, 2}, row{109, 0x80, 3}, row{108, 0x82, 3}, row{108, 0x00, 2},
                        row{108, 0x90, 3}}) {
        chip.reset();
        plain_channel(chip, 3, 7, 0x4a);
        w(chip, 0x10, 1020 >> 2);
        w(chip, 0x11, 1020 & 3);
        size_t keys = 0;
        for (uint64_t k = 0; k < 160; ++k) {
            if (k == 100) w(chip, 0x14, 0x81);
            if (k == r.stop) w(chip, 0x14, r.value);
            host_sample(chip, intf, k);
            const opm::opm_operator &op = chip.channel(3).op[3];
            keys += k > opm::ym2151::output_delay && op.phase == op.inc;
        }
        EXPECT_EQ(keys, r.keys) << "0x14 = " << int(r.value) << " at " << r.stop;
        // Stopped, it keys no more.
        render(chip, 400);
        EXPECT_EQ(chip.channel(3).op[3].state, opm::eg_release) << "the timer runs on after " << r.stop;
    }
}

// The CSM keys of a sample are a word shifted once a sample: rendered in chunks of any
// size, cut where the timer is due, a CSM voice sounds as rendered sample by sample.
TEST_F(engine, csm_keys_render_alike_in_chunks_of_every_size) {
    intf.chip = &chip;
    std::vector<opm::frame> by_size[5];
    const uint32_t sizes[5] = {1, 2, 3, 7, opm::ym2151::max_frames};
    for (int i = 0; i < 5; ++i) {
        chip.reset();
        for (const int c : {1, 6}) {
            plain_channel(chip, c, 4, 0x3a);
            for (int o = 0; o < 4; ++o) w(chip, uint8_t(0xe0 + slot(c, o)), 0x04); // a slow release between keys
        }
        w(chip, 0x10, 1017 >> 2); // 7 samples, then NA 1023 holds the key
        w(chip, 0x11, 1017 & 3);
        std::vector<opm::frame> &out = by_size[i];
        uint64_t k = 0;
        // Chunks of the size, cut where the chip asks to be woken, as a host makes them.
        const auto run_to = [&](uint64_t end) {
            while (k < end) {
                wake_until(chip, intf, 64 * k + 63);
                uint64_t n = std::min<uint64_t>(sizes[i], end - k);
                if (intf.wakeup != recording_intf::never)
                    n = std::min<uint64_t>(n, std::max(intf.wakeup / 64, k + 1) - k);
                opm::frame buf[opm::ym2151::max_frames];
                chip.generate(buf, uint32_t(n));
                out.insert(out.end(), buf, buf + n);
                k += n;
            }
        };
        run_to(30);
        w(chip, 0x14, 0x81);
        run_to(400);
        w(chip, 0x11, 0x03);
        w(chip, 0x10, 0xff);
        run_to(700);
        w(chip, 0x14, 0x80);
        run_to(900);
        EXPECT_TRUE(same(out, by_size[0])) << "chunks of " << sizes[i];
    }
    EXPECT_TRUE(
        std::any_of(by_size[0].begin() + 400, by_size[0].end(), [](const opm::frame &f) { return f.left != 0; }));
}

// The chip has one AM latch and one PM latch. C1 and C2 (for PM the slots from 23 on)
// read each a sample before M1 and M2, so the two differ only in the sample where the
// early readers have the new product: sample 2 of the LFO's cycle for AM, 6 for PM,
// whatever the waveform, reset and depth writes do around them (PMD's gate on the
// vibrato, which the slots read at their own cycles, aside).
TEST_F(engine, early_and_late_readers_share_one_lfo_latch) {
    std::mt19937 rng(77);
    w(chip, 0x18, 0xfd);
    w(chip, 0x19, 0x7f);
    w(chip, 0x19, 0xe5);
    for (uint64_t k = 1; k <= 6000; ++k) {
        if (rng() % 9 == 0) {
            const uint32_t pick = rng() % 4;
            if (pick == 0) w(chip, 0x1b, uint8_t(rng() % 4));
            if (pick == 1) w(chip, 0x01, uint8_t(rng() % 2 ? 2 : 0));
            // Depths, but PMD kept from 0: its gate reaches the early slots first.
            if (pick == 2) w(chip, 0x19, uint8_t((rng() & 0xff) | 1));
            if (pick == 3) w(chip, 0x18, uint8_t(0xc0 | (rng() & 0x3f)));
        }
        render(chip, 1);
        if (k <= opm::ym2151::output_delay) continue;
        // Grid sample k - 1 - output_delay was made; its place in the cycle from reset.
        const uint64_t n = k - 1 - opm::ym2151::output_delay, at = n % 8;
        const opm::slot_view late = chip.slot_values(slot(0, 0)), early = chip.slot_values(slot(0, 3));
        if (at != 2) {
            ASSERT_EQ(late.am, early.am) << "sample " << n;
        }
        if (at != 6) {
            ASSERT_EQ(late.pm, early.pm) << "sample " << n;
        }
    }
}

// A write of the noise waveform in sample 0 of the LFO's cycle, where the extra step of
// the rate's low bits comes, leaves the register as if the waveform had been the noise
// all along: that step's pass copies all 16 bits of the noise. Without the extra step,
// bits 0 to 4 of the old waveform's step stay.
// The reset's gate holds the LFO register at 0 as its bits pass, but a noise copy is made
// after the gate: the copy of sample 0's second pass stands in the register, and the next
// sample's first pass folds by it. So the square waveform, which reads only that fold bit,
// gives AMD's bit 6 its full value where the copy's bit 7 is clear and nothing where it is
// set.
TEST_F(engine, a_noise_copy_under_the_reset_reaches_the_next_samples_fold) {
    w(chip, 0x0f, 0x1f); // the noise at NFRQ 31, off the last channel
    w(chip, 0x18, 0xff); // a base clock every cycle of the LFO, the extra clock at most
    w(chip, 0x19, 0x40); // AMD bit 6 alone, in the first pass of sample 1
    w(chip, 0x1b, 0x03);
    w(chip, 0x01, 0x02);
    opm::frame f[8];
    chip.generate(f, uint32_t(8 - chip.samples_made() % 8));
    std::set<uint8_t> latches;
    for (int k = 0; k < 40; ++k) {
        ASSERT_EQ(chip.samples_made() % 8, 0u);
        w(chip, 0x1b, 0x01, 54); // the square from cycle 31 of sample 0, after its copy
        chip.generate(f, 1);
        const uint16_t copy = chip.lfo_register();
        chip.generate(f, 4);
        EXPECT_EQ(chip.lfo_am_latch(), (copy & 0x80) ? 0 : 127) << "LFO cycle " << k << ", copy " << copy;
        latches.insert(chip.lfo_am_latch());
        w(chip, 0x1b, 0x03, 0);
        chip.generate(f, 3);
    }
    EXPECT_EQ(latches.size(), 2u) << "the copies set and clear bit 7";
}

TEST_F(engine, a_noise_write_with_the_extra_lfo_step_due_copies_all_of_the_noise) {
    for (const uint8_t lfrq : {0xff, 0xf0}) { // the extra step on 15 of 16 base steps, and never
        opm::ym2151 twin(intf);
        for (opm::ym2151 *c : {&chip, &twin}) {
            c->reset();
            w(*c, 0x0f, 0x85); // the noise generator runs whatever the enable
            w(*c, 0x1b, 3);
            w(*c, 0x18, lfrq);
            render(*c, 1);
        }
        size_t same_register = 0;
        const size_t cycles = 64;
        for (size_t cycle = 0; cycle < cycles; ++cycle) {
            // The saw on one chip from sample 1 of the cycle to 7, the noise on the other.
            w(chip, 0x1b, 0);
            render(chip, 7);
            render(twin, 7);
            w(chip, 0x1b, 3);
            render(chip, 1);
            render(twin, 1);
            same_register += chip.lfo_register() == twin.lfo_register();
        }
        if (lfrq == 0xff)
            EXPECT_GE(same_register, cycles - cycles / 16);
        else
            EXPECT_LE(same_register, cycles / 4); // bits 0 to 4 of the saw's step stay
    }
}

// The chip holds one address and one data byte: an address written before a slot or
// channel write has reached its cycle loses that write, at any distance. Its data byte at
// cycle d (clock T + 4, an odd T acting as T + 1) lands at the slot's first own cycle
// from d + 2 on, or the channel's; an address at cycle a loses what lands from a + 2 on.
// The key register is a latch of its own, taken at cycle 24 + the channel: a second key
// write loses the first where its data byte comes 2 cycles before that. A mode register
// lands a cycle after its byte and is never lost.
TEST_F(engine, a_second_write_inside_the_busy_time_loses_the_first_where_the_chip_does) {
    enum kind { tl, kc, key, noise_enable };
    struct row {
        kind k;
        uint8_t reg, value;   // the first write, at clock `at` of a sample
        uint8_t then, value2; // the second, `gap` clocks after it, address to address
        uint32_t at, gap;
        bool kept;
    };
    const row rows[] = {
        // TL of slot 0: its byte at cycle 2, landing at cycle 32.
        {tl, 0x60, 0x33, 0x7f, 0x7f, 0, 8, false},
        {tl, 0x60, 0x33, 0x7f, 0x7f, 0, 60, false},
        {tl, 0x60, 0x33, 0x7f, 0x7f, 0, 62, true},
        {tl, 0x60, 0x33, 0x7f, 0x7f, 0, 80, true},
        // Written at clock 10 (cycle 7 the byte), at 9 (taken as 10).
        {tl, 0x60, 0x33, 0x7f, 0x7f, 10, 50, false},
        {tl, 0x60, 0x33, 0x7f, 0x7f, 10, 52, true},
        {tl, 0x60, 0x33, 0x7f, 0x7f, 9, 51, false},
        {tl, 0x60, 0x33, 0x7f, 0x7f, 9, 53, true},
        // Slot 31 lands at cycle 31, slot 5 at cycle 5, before any second address.
        {tl, 0x7f, 0x33, 0x60, 0x7f, 0, 58, false},
        {tl, 0x7f, 0x33, 0x60, 0x7f, 0, 60, true},
        {tl, 0x65, 0x33, 0x7f, 0x7f, 0, 8, true},
        // KC of channel 3 lands at cycle 11.
        {kc, 0x2b, 0x4e, 0x7f, 0x7f, 0, 18, false},
        {kc, 0x2b, 0x4e, 0x7f, 0x7f, 0, 20, true},
        // A key-on of channel 0, taken at cycle 24: another key write loses it, an address
        // of another class does not.
        {key, 0x08, 0x78, 0x08, 0x01, 0, 20, false},
        {key, 0x08, 0x78, 0x08, 0x01, 0, 40, false},
        {key, 0x08, 0x78, 0x08, 0x01, 0, 42, true},
        {key, 0x08, 0x78, 0x7f, 0x7f, 0, 8, true},
        // The noise enable, a mode register.
        {noise_enable, 0x0f, 0x80, 0x7f, 0x7f, 0, 8, true},
    };
    for (const row &r : rows) {
        chip.reset();
        plain_channel(chip, 0, 7, 0x4a);
        plain_channel(chip, 3, 7, 0x4a);
        plain_channel(chip, 7, 7, 0x4a);
        chip.write(0, r.reg, r.at);
        chip.write(1, r.value, r.at + 4);
        chip.write(0, r.then, r.at + r.gap);
        chip.write(1, r.value2, r.at + r.gap + 4);
        render(chip, 2 + opm::ym2151::output_delay);
        bool landed = false;
        switch (r.k) {
        case tl: landed = chip.channel(r.reg & 7).op[(r.reg >> 3) & 3].tl == (0x33 << 3); break;
        case kc: landed = chip.channel(3).op[0].view[opm::rp_kc] == 0x4e; break;
        case key: landed = chip.channel(0).op[0].key != 0; break;
        case noise_enable: landed = chip.channel(7).op[3].view[opm::rp_noise] != 0; break;
        }
        EXPECT_EQ(landed, r.kept) << "register " << int(r.reg) << " at clock " << r.at << ", then register "
                                  << int(r.then) << " " << r.gap << " clocks on";
    }
    // A key-on followed 20 clocks later by a key-off plays nothing.
    chip.reset();
    plain_channel(chip, 2, 7, 0x4a);
    chip.write(0, 0x08, 0);
    chip.write(1, 0x7a, 4);
    chip.write(0, 0x08, 20);
    chip.write(1, 0x02, 24);
    EXPECT_EQ(rms(render_left(chip, 500), 0), 0.0);
}

// The status shows the chip busy from 4 clocks after a data byte, for 64 clocks, at
// whatever clock of its sample the byte comes (a read at an odd clock sees the even one
// before); a byte that comes while it is busy does not make it longer, one at its end
// starts the time again.
TEST_F(engine, busy_follows_data_writes_only) {
    const auto expect_busy = [&](std::initializer_list<std::pair<uint32_t, bool>> reads) {
        for (const auto &[clock, busy] : reads) EXPECT_EQ((chip.read(0, clock) & 0x80) != 0, busy) << "clock " << clock;
    };
    chip.write(0, 0x20, 0);
    expect_busy({{0, false}});
    chip.write(1, 0xc7, 10);
    expect_busy({{10, false}, {13, false}, {14, true}, {40, true}, {77, true}, {78, false}});
    // A byte at clock 90, one at 120 inside its time, one at 154 as it ends: busy from 94
    // to 222.
    chip.write(1, 0x00, 90);
    chip.write(1, 0x00, 120);
    expect_busy({{157, true}});
    chip.write(1, 0x00, 154);
    expect_busy({{157, true}, {158, true}, {221, true}, {222, false}});
    chip.write(0, 0x21, 230);
    EXPECT_EQ(chip.read(0, 240) & 0x80, 0x00) << "an address write leaves the busy bit as it is";
}

// A flag reset (0x14 with the load and the enable kept) written around timer A's
// overflow, which raises the flag at clock 4 of sample 13: landing by cycle 0 the flag
// still rises; in the overflow's cycle (written at clocks 59 and 60 of sample 12) the
// reset wins and neither the flag nor the interrupt line rises; later the flag is up
// from clock 4 until the reset, and the line follows it 2 clocks behind, for as long.
TEST_F(engine, a_flag_reset_at_every_clock_around_an_overflow) {
    intf.chip = &chip;
    const uint64_t rise = 64 * 13 + 4;
    for (uint64_t at = 64 * 12 + 40; at < 64 * 13 + 20; ++at) {
        chip.reset();
        intf.irq = false;
        w(chip, 0x10, 0xfe); // NA 1017: an overflow 7 samples after the load at sample 6
        w(chip, 0x11, 0x01);
        while (chip.samples_made() < 5) host_sample(chip, intf, 0);
        w(chip, 0x14, 0x05, 0);
        std::vector<std::pair<uint64_t, bool>> line;     // the interrupt line's changes from low
        std::vector<std::pair<uint64_t, uint8_t>> flags; // flag A's from down
        const auto note = [&](uint64_t clock) {
            if ((flags.empty() ? 0 : flags.back().second) != (chip.status() & 1))
                flags.push_back({clock, chip.status() & 1});
            if ((!line.empty() && line.back().second) != intf.irq) line.push_back({clock, intf.irq});
        };
        // The address at `at`, the data byte 4 clocks on, each after the wake-ups before it.
        const std::pair<uint64_t, uint8_t> access[2] = {{at, 0x14}, {at + 4, 0x15}};
        size_t written = 0;
        while (chip.samples_made() < 16) {
            const uint64_t base = 64 * chip.samples_made();
            if (written < 2 && access[written].first < base + 64 && intf.wakeup > access[written].first) {
                chip.write(uint32_t(written), access[written].second, uint32_t(access[written].first - base));
                note(access[written++].first);
            } else if (intf.wakeup < base + 64) {
                const uint64_t wake = intf.wakeup;
                chip.wake(uint32_t(wake - base));
                note(wake);
            } else {
                opm::frame f;
                chip.generate(&f, 1);
            }
        }
        const uint64_t even = (at + 1) & ~1ull, lands = (even + 4) / 2 + 1; // the cycle the reset lands in
        using change = std::pair<uint64_t, uint8_t>;
        using edge = std::pair<uint64_t, bool>;
        if (lands <= 32 * 13) {
            EXPECT_EQ(flags, (std::vector<change>{{rise, 1}})) << "written at " << at;
            EXPECT_EQ(line, (std::vector<edge>{{rise + 2, true}})) << "written at " << at;
        } else if (lands == 32 * 13 + 1) {
            EXPECT_TRUE(flags.empty()) << "written at " << at;
            EXPECT_TRUE(line.empty()) << "written at " << at;
        } else {
            const uint64_t reset = 2 * (lands + 1);
            EXPECT_EQ(flags, (std::vector<change>{{rise, 1}, {reset, 0}})) << "written at " << at;
            EXPECT_EQ(line, (std::vector<edge>{{rise + 2, true}, {reset + 2, false}})) << "written at " << at;
        }
    }
}

TEST_F(engine, reset_silences_and_stops_timers) {
    intf.chip = &chip;
    sine(0x4a, 0, 1);
    w(chip, 0x10, 0xff);
    w(chip, 0x14, 0x05);
    for (uint64_t k = 0; k < 8; ++k) host_sample(chip, intf, k);
    wake_until(chip, intf, 64 * chip.samples_made());
    EXPECT_TRUE(intf.irq);
    chip.reset();
    EXPECT_FALSE(intf.irq);
    EXPECT_EQ(intf.wakeup, recording_intf::never);
    EXPECT_EQ(rms(render_left(chip, 256), 0), 0.0);
}

void busy_song(opm::ym2151 &chip) {
    w(chip, 0x18, 0xd0);
    w(chip, 0x19, 0x50);
    w(chip, 0x19, 0xa0);
    w(chip, 0x1b, 0x03);
    w(chip, 0x0f, 0x8a);
    for (int c = 0; c < 8; ++c) {
        plain_channel(chip, c, uint8_t(c), uint8_t(0x20 + c * 9));
        w(chip, uint8_t(0x20 + c), uint8_t(0xc0 | (c << 3) | c));
        w(chip, uint8_t(0x38 + c), uint8_t(c << 4 | (c & 3)));
        for (int o = 0; o < 4; ++o) {
            w(chip, uint8_t(0x40 + slot(c, o)), uint8_t((o * 3) << 4 | (o + c) % 16));
            w(chip, uint8_t(0x60 + slot(c, o)), uint8_t(o * 9));
            w(chip, uint8_t(0x80 + slot(c, o)), uint8_t(0x40 | (12 + o)));
            w(chip, uint8_t(0xa0 + slot(c, o)), uint8_t(0x80 | (4 + c)));
            w(chip, uint8_t(0xc0 + slot(c, o)), uint8_t(o << 6 | 3));
            w(chip, uint8_t(0xe0 + slot(c, o)), 0x37);
        }
        w(chip, 0x08, uint8_t(0x78 | c));
    }
}

TEST_F(engine, save_and_restore_mid_note_continue_identically) {
    busy_song(chip);
    render(chip, 3000);
    w(chip, 0x08, 0x03); // one channel released mid-way
    render(chip, 77);
    std::vector<uint8_t> blob;
    chip.save(blob);
    recording_intf other_intf;
    opm::ym2151 other(other_intf);
    ASSERT_TRUE(other.restore(blob));
    EXPECT_TRUE(same(render(chip, 20000), render(other, 20000)));
    std::vector<uint8_t> again;
    other.save(again);
    std::vector<uint8_t> original;
    chip.save(original);
    EXPECT_EQ(again, original);
}

// ---- The test register (0x01 bits 0 and 2 to 7) ----

// Bit 2 makes timer B count at every cycle: loaded at cycle 3 (the data byte at clock 4),
// NB 0xf0 overflows 16 counts on from cycle 4, and the flag shows from the next cycle.
TEST_F(engine, the_timers_test_bit_counts_timer_b_at_every_cycle) {
    intf.chip = &chip;
    w(chip, 0x12, 0xf0);
    w(chip, 0x01, 0x04);
    host_sample(chip, intf, 0);
    w(chip, 0x14, 0x0a, 0);
    EXPECT_EQ(chip.read(0, 41) & 3, 0);
    EXPECT_EQ(chip.read(0, 42) & 3, 2);
    chip.read(0, 44);
    EXPECT_TRUE(intf.irq);
}

// Bit 6 shows test data on the status port's flag bits, the interrupt line still following
// the flags: with every slot silent, zeros; and the flags again once it is cleared.
TEST_F(engine, the_status_test_bit_shows_test_data_in_place_of_the_flags) {
    intf.chip = &chip;
    w(chip, 0x10, 0xff);
    w(chip, 0x11, 0x03);
    w(chip, 0x14, 0x05);
    for (int k = 0; k < 4; ++k) host_sample(chip, intf, 0);
    ASSERT_EQ(chip.read(0, 0) & 3, 1);
    w(chip, 0x01, 0x40, 0);
    EXPECT_EQ(chip.read(0, 20) & 3, 0);
    EXPECT_TRUE(intf.irq);
    w(chip, 0x01, 0x00, 40);
    EXPECT_EQ(chip.read(0, 60) & 3, 1);
}

// Bit 5 zeroes every operator's attenuation, so a silent channel sounds at full level; bit
// 3 holds the phases at 0, so each operator adds its step to nothing and the output stands
// still.
TEST_F(engine, the_attenuation_and_phase_test_bits_sound_a_silent_channel_and_hold_it) {
    plain_channel(chip, 0, 7, 0x4a);
    render(chip, 20);
    for (const opm::frame &f : render(chip, 50)) ASSERT_EQ(f.left, 0);
    w(chip, 0x01, 0x20);
    const std::vector<opm::frame> loud = render(chip, 100);
    EXPECT_GT(std::max_element(loud.begin(), loud.end(), [](auto a, auto b) { return a.left < b.left; })->left, 8000);
    w(chip, 0x01, 0x28);
    const std::vector<opm::frame> held = render(chip, 100);
    for (size_t n = 10; n < held.size(); ++n) EXPECT_EQ(held[n].left, held[10].left) << n;
}

// Bit 4 inverts the sign bit of each operator's 14-bit output: a silent operator's 0
// becomes -8192, for each of the four carriers of algorithm 7 on both sides.
TEST_F(engine, the_output_test_bit_inverts_each_operators_sign_bit) {
    plain_channel(chip, 0, 7, 0x4a);
    w(chip, 0x01, 0x10);
    const std::vector<opm::frame> out = render(chip, 20);
    EXPECT_EQ(out.back().left, -32768); // 4 * -8192, at the clamp
    EXPECT_EQ(out.back().right, -32768);
}

// Bit 0 ticks the envelope clock at every sample, not every third: a release runs three
// times as fast.
TEST_F(engine, the_envelope_test_bit_ticks_every_sample) {
    const auto released = [&](uint8_t test) {
        chip.reset();
        sine(0x4a, 0, 0x01);
        w(chip, 0xe0, 0x04); // a slow release
        render(chip, 10);
        w(chip, 0x01, test);
        w(chip, 0x08, 0x00);
        render(chip, 300);
        return chip.attenuation(0, 0);
    };
    const uint32_t plain = released(0), ticked = released(1);
    EXPECT_GT(plain, 0u);
    EXPECT_NEAR(double(ticked), 3.0 * plain, 0.1 * plain);
}

} // namespace
