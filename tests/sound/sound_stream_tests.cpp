// Stream counters, stream updates, the zero-order-hold mix and the ADPCM rate
// switch, driven through emulated time as the board drives them.
#include "board/sound_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

using krv::board_time;
using krv::sound_streams;
using krv::stream_clock;

namespace {

constexpr int64_t ms20 = 20'000'000'000'000'000;

// A time given in seconds, kept exact to the microsecond.
board_time at(double seconds) {
    int64_t us = std::llround(seconds * 1e6);
    return {int32_t(us / 1000000), (us % 1000000) * 1'000'000'000'000};
}

TEST(stream_clock_test, same_time_twice_then_earlier) {
    stream_clock c;
    c.set_rate(55930);
    EXPECT_EQ(c.attoseconds_per_sample, (krv::attos_per_second + 55929) / 55930);
    uint32_t n = c.samples_due(at(0.5));
    EXPECT_EQ(n, 27965u);
    EXPECT_EQ(c.samples_due(at(0.5)), 0u);
    EXPECT_EQ(c.samples_due(at(0.25)), 0u);
    EXPECT_EQ(c.second, 0);
    EXPECT_EQ(c.sample_in_second, 27965u);
    EXPECT_EQ(c.total_samples, 27965u);
    stream_clock zero;
    zero.set_rate(0);
    EXPECT_EQ(zero.attoseconds_per_sample, krv::attos_per_second);
}

TEST(stream_clock_test, twenty_millisecond_updates_make_the_expected_counts) {
    struct row {
        uint32_t rate, low, high;
    };
    for (row r : {row{55930, 1118, 1119}, row{7575, 151, 152}, row{6060, 121, 122}}) {
        stream_clock c;
        c.set_rate(r.rate);
        uint64_t total = 0;
        for (int k = 1; k <= 500; ++k) {
            board_time t{k / 50, (k % 50) * ms20};
            uint32_t n = c.samples_due(t);
            EXPECT_GE(n, r.low);
            EXPECT_LE(n, r.high);
            total += n;
        }
        EXPECT_EQ(total, uint64_t(r.rate) * 10); // ten seconds
    }
}

TEST(stream_clock_test, rebase_counts_the_position_in_the_new_rate) {
    stream_clock c;
    c.set_rate(7575);
    c.samples_due(at(600.7));
    c.rebase(6060, at(600.7));
    EXPECT_EQ(c.second, 600);
    EXPECT_EQ(c.sample_in_second, 4242u);
    EXPECT_EQ(c.total_samples, 600u * 6060 + 4242);
    EXPECT_EQ(c.samples_due(at(600.7)), 0u);
    uint32_t n = c.samples_due(at(600.72));
    EXPECT_TRUE(n == 121 || n == 122) << n;
}

TEST(stream_clock_test, state_block_checks_rate_and_position) {
    stream_clock c;
    c.set_rate(7575);
    c.samples_due(at(12.3));
    krv::state_writer w;
    c.save_state(w);
    ASSERT_EQ(w.size(), stream_clock::state_size);
    const uint32_t rates[2] = {7575, 6060};
    auto load = [&](std::vector<uint8_t> bytes, board_time earliest, board_time latest) {
        stream_clock d;
        krv::state_reader r(bytes.data(), bytes.size());
        d.load_state(r, rates, 2, earliest, latest);
        return !r.error;
    };
    EXPECT_TRUE(load(w.data, at(12.3), at(12.3)));
    EXPECT_TRUE(load(w.data, at(12.28), at(12.31)));
    EXPECT_FALSE(load(w.data, at(100.0), at(100.0)));  // position far from the board's time
    EXPECT_FALSE(load(w.data, at(12.301), at(12.31))); // behind the last update
    EXPECT_FALSE(load(w.data, at(12.28), at(12.299))); // ahead of the time reached
    auto bad = w.data;
    bad[0] = 1; // a rate the board cannot make
    EXPECT_FALSE(load(bad, at(12.3), at(12.3)));
    bad = w.data;
    bad[8] ^= 1; // period that does not match the rate
    EXPECT_FALSE(load(bad, at(12.3), at(12.3)));
    bad = w.data;
    bad[20] = 0xff, bad[21] = 0xff; // sample index beyond the rate
    EXPECT_FALSE(load(bad, at(12.3), at(12.3)));
    bad = w.data;
    bad[4] = 0x55; // reserved bytes are ignored
    EXPECT_TRUE(load(bad, at(12.3), at(12.3)));
    EXPECT_FALSE(load(std::vector<uint8_t>(w.data.begin(), w.data.end() - 1), at(12.3), at(12.3)));
}

// The total is the position counted from time 0: a total or a position that
// breaks it, each bit in turn, is refused, also where the position alone
// would fit the time.
TEST(stream_clock_test, total_is_the_position) {
    stream_clock c;
    c.set_rate(55930);
    c.samples_due(at(3.75));
    ASSERT_EQ(c.total_samples, 3u * 55930 + 41948);
    krv::state_writer w;
    c.save_state(w);
    const uint32_t rate = 55930;
    for (size_t at_byte : {16, 20, 24}) // second, sample in second, total
        for (int bit = 0; bit < (at_byte == 24 ? 64 : 32); ++bit) {
            auto bad = w.data;
            bad[at_byte + size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
            stream_clock d;
            krv::state_reader r(bad.data(), bad.size());
            d.load_state(r, &rate, 1, at(0.0), at(3.75));
            EXPECT_TRUE(r.error) << "byte " << at_byte << " bit " << bit;
        }
}

// Sound chips on a scheduler-free board model: time is passed explicitly.
struct mixer : ::testing::Test {
    struct null_sched {};
    krv::ym2151_device ym;
    krv::oki6295 oki;
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x40000, 0);
    sound_streams st;
    std::vector<float> out;

    void SetUp() override {
        ym.clock = 3579545;
        ym.reset();
        oki.init(1000000, true);
        oki.rom = rom.data();
        oki.rom_size = uint32_t(rom.size());
        oki.user = this;
        oki.rate_changed = [](void *u, uint32_t rate) { static_cast<mixer *>(u)->st.oki_rate_changed(rate); };
        st.start(ym.sample_rate(), krv::oki6295::rate_for(1000000, true));
        std::mt19937 rng(5);
        for (size_t i = 0x400; i < rom.size(); ++i) rom[i] = uint8_t(0x80 | (rng() & 0x77));
        // Phrase 1 spans the whole ROM: about 69 s at 7,575 Hz.
        rom[8 + 1] = 0x04, rom[8 + 3] = 0x03, rom[8 + 4] = 0xff, rom[8 + 5] = 0xff;
    }
    // The key a sample after the voice, once the attack rate has reached its slot.
    // Each write waits out the chip's busy time.
    void ym_note() {
        uint32_t clock = 0;
        for (auto [r, v] : {std::pair{0x20, 0xc7}, {0x28, 0x4a}, {0x60, 0x00}, {0x80, 0x1f}, {0x08, 0x08}}) {
            ym.chip.write(0, uint8_t(r), clock);
            ym.chip.write(1, uint8_t(v), clock + 4);
            clock += 68;
        }
    }
};

TEST_F(mixer, full_scale_ym_mixes_to_seven_tenths_and_adpcm_one_adds_three_tenths) {
    float ym_full = float(32767) * (1.0f / 32768.0f) * 0.35f + float(32767) * (1.0f / 32768.0f) * 0.35f;
    EXPECT_NEAR(ym_full, 0.7f, 1e-4);
    // YM2151 samples 0 to 5 come before ADPCM sample 0; from 6 on, floor((j + 2) q - 1) = 0.
    st.ym_samples.assign(8, ym_full);
    ym.samples = 8;
    st.oki_samples = {1.0f * sound_streams::oki_gain};
    st.oki_clock.total_samples = 1;
    st.mix(ym, oki, {0, 0}, out);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_FLOAT_EQ(out[5], ym_full);
    EXPECT_NEAR(out[6], 1.0f, 1e-4);
    EXPECT_NEAR(out[7], 1.0f, 1e-4);
}

TEST_F(mixer, zero_order_hold_pairs_each_ym_sample_with_its_adpcm_sample) {
    const uint64_t ym_n = 5000;
    st.ym_samples.assign(ym_n, 0.0f);
    ym.samples = ym_n;
    const double q = 7575.0 / (3579545.0 / 64.0);
    const uint64_t oki_n = 600;
    for (uint64_t k = 0; k < oki_n; ++k) st.oki_samples.push_back(float(k + 1));
    st.oki_clock.total_samples = oki_n;
    st.mix(ym, oki, {0, 0}, out);
    for (size_t j = 0; j < out.size(); ++j) {
        double h = (j + 2) * q - 1.0;
        float want = h < 0 ? 0.0f : float(int64_t(std::floor(h)) + 1);
        ASSERT_EQ(out[j], want) << j;
    }
    // Samples whose partner is not made yet wait for the next mix.
    EXPECT_EQ(out.size(), size_t(std::ceil((oki_n + 1) / q - 2.0)));
    EXPECT_EQ(st.resample_pos + st.ym_samples.size(), ym_n);
    EXPECT_LT(st.oki_samples.size(), 3u);
}

TEST_F(mixer, pending_rate_equal_to_the_current_one_cancels) {
    st.oki_rate_changed(6060);
    EXPECT_EQ(st.pending_oki_rate, 6060u);
    st.oki_rate_changed(7575);
    EXPECT_EQ(st.pending_oki_rate, 0u);
}

// Runs the board's audio path frame by frame: the 20 ms timer, pin-7 writes
// at the given times and a mix at every frame's end. Checks the counts.
struct frame_run {
    int frames = 0;
    int switches = 0;                         // rate changes applied
    uint64_t max_ym_due = 0, max_oki_due = 0; // samples made by one update
    size_t max_ym_held = 0, max_oki_held = 0; // at any time
    size_t max_ym_left = 0, max_oki_left = 0; // after a mix
    int longest_silence = 0;
    uint64_t mixed = 0;       // samples out, every frame
    std::vector<float> heard; // all of them, in order
};

constexpr double frame_seconds = 1.0 / 59.6374;

frame_run run_frames(mixer &m, double start_s, int frames, const std::vector<std::pair<double, bool>> &pin7_writes) {
    frame_run result;
    const double frame_s = frame_seconds;
    size_t next_write = 0;
    int64_t next_tick = int64_t(std::ceil(start_s / 0.02 + 1e-9));
    int silence = 0;
    // Brings both streams to t first, so the counts of each update can be seen;
    // the board's own update at the same time then finds nothing more due.
    auto measure = [&](board_time t) {
        uint64_t ym0 = m.ym.samples, oki0 = m.st.oki_clock.total_samples;
        m.st.update_ym(m.ym, t);
        m.st.update_oki(m.oki, t);
        result.max_ym_due = std::max(result.max_ym_due, m.ym.samples - ym0);
        result.max_oki_due = std::max(result.max_oki_due, m.st.oki_clock.total_samples - oki0);
    };
    for (int f = 1; f <= frames; ++f) {
        double end = start_s + f * frame_s;
        m.out.clear();
        for (;;) {
            double tick = next_tick * 0.02;
            double write = next_write < pin7_writes.size() ? pin7_writes[next_write].first : 1e18;
            if (std::min(tick, write) > end) break;
            if (write < tick) {
                m.oki.set_pin7(pin7_writes[next_write].second);
                ++next_write;
            } else {
                uint32_t before = m.st.oki_clock.rate;
                measure(at(tick));
                m.st.periodic_update(m.ym, m.oki, at(tick), m.out);
                result.switches += m.st.oki_clock.rate != before;
                ++next_tick;
            }
            result.max_ym_held = std::max(result.max_ym_held, m.st.ym_samples.size());
            result.max_oki_held = std::max(result.max_oki_held, m.st.oki_samples.size());
        }
        measure(at(end));
        m.st.mix(m.ym, m.oki, at(end), m.out);
        EXPECT_TRUE(m.out.size() == 937 || m.out.size() == 938) << "frame " << f << ": " << m.out.size();
        result.mixed += m.out.size();
        result.heard.insert(result.heard.end(), m.out.begin(), m.out.end());
        for (float v : m.out) {
            silence = v == 0.0f ? silence + 1 : 0;
            result.longest_silence = std::max(result.longest_silence, silence);
        }
        result.max_ym_left = std::max(result.max_ym_left, m.st.ym_samples.size());
        result.max_oki_left = std::max(result.max_oki_left, m.st.oki_samples.size());
        ++result.frames;
    }
    return result;
}

// Puts both counters where `seconds` of running would leave them.
void skip_to(mixer &m, double seconds) {
    const board_time t = at(seconds);
    m.ym.samples = m.ym.samples_by(t);
    m.st.oki_clock.samples_due(t);
    m.st.resample_pos = m.ym.samples;
}

void rate_switches(mixer &m, double start_s) {
    if (start_s > 0) skip_to(m, start_s);
    m.oki.rom = m.rom.data();
    m.oki.write_command(0x81);
    m.oki.write_command(0x10);
    // Switches both ways spread across a second, late ones included.
    std::vector<std::pair<double, bool>> writes;
    const double offsets[] = {0.013, 0.151, 0.297, 0.433, 0.571, 0.709, 0.844, 0.93, 0.987, 1.38, 1.55, 1.99};
    bool level = true;
    for (double o : offsets) writes.push_back({start_s + o, level = !level});
    frame_run r = run_frames(m, start_s, 150, writes);
    EXPECT_EQ(r.frames, 150);
    EXPECT_EQ(r.switches, 12);
    // Held samples never exceed what one frame and one 20 ms update make.
    EXPECT_LE(r.max_ym_held, 938u + 1119u);
    EXPECT_LE(r.max_oki_held, 128u + 152u);
    EXPECT_LE(r.max_ym_left, 2u);
    // No update makes more than one frame's worth (937.8 and 127.0 per frame).
    EXPECT_LE(r.max_ym_due, 938u);
    EXPECT_LE(r.max_oki_due, 128u);
    // The ADPCM stream counts the samples begun by a mix's time, the YM2151's the ones
    // before the sample that time falls in: up to three ADPCM samples wait for partners.
    EXPECT_LE(r.max_oki_left, 3u);
    EXPECT_LE(r.longest_silence, 40); // ADPCM keeps playing across every switch
    EXPECT_EQ(m.st.pending_oki_rate, 0u);
    EXPECT_EQ(m.st.oki_clock.rate, 7575u); // an even number of switches
}

// With every nibble 0 the voice's signal climbs by 2 a sample from 2 to 2046 and then
// stays at 2047, so with the YM2151 silent each mixed value names the ADPCM sample it
// holds (-1 before the first).
int64_t held_sample(float v) { return std::llround(double(v) / sound_streams::oki_gain * 2048.0) / 2 - 1; }

// A switch to 6,060 Hz and one back at the next update, at each 20 ms update of a second
// from the reset and from ten minutes on: the zero-order hold goes on from the ADPCM
// sample it held, never back to an earlier one and never past the next.
TEST_F(mixer, rate_switches_hold_the_adpcm_samples_in_order) {
    std::fill(rom.begin() + 0x400, rom.end(), uint8_t(0));
    for (double base : {0.0, 600.0})
        for (int tick = 1; tick <= 50; ++tick) {
            const double start = base + (tick - 1) * 0.02 + 0.0005;
            ym.reset();
            ym.samples = 0;
            oki.init(1000000, true);
            st.start(ym.sample_rate(), krv::oki6295::rate_for(1000000, true));
            skip_to(*this, start);
            oki.write_command(0x81);
            oki.write_command(0x10);
            const frame_run r = run_frames(*this, start, 10, {{start + 0.001, false}, {start + 0.021, true}});
            ASSERT_EQ(r.switches, 2) << start;
            int64_t last = -1;
            for (size_t i = 0; i < r.heard.size(); ++i) {
                const int64_t k = held_sample(r.heard[i]);
                ASSERT_TRUE(k == last || k == last + 1)
                    << "from " << start << " s, mixed sample " << i << " holds ADPCM sample " << k << " after " << last;
                last = k;
            }
            ASSERT_EQ(last, 1022) << start; // the climb ended within the run
        }
}

TEST_F(mixer, rate_switches_after_zero_seconds_keep_every_frame_full) { rate_switches(*this, 0.0); }

TEST_F(mixer, rate_switches_after_600_seconds_keep_every_frame_full) { rate_switches(*this, 600.0); }

// Over ten seconds from the reset, ten minutes and an hour on, the frames carry the
// chip's samples at its own rate: as many as the 64-clock samples that begin in the run,
// counted from the board's clock of its microsecond times, all but the last mixed.
TEST_F(mixer, frames_keep_the_chips_rate) {
    oki.rate_changed = nullptr;
    constexpr int frames = 600;
    for (double start : {0.0, 600.0, 3600.0}) {
        skip_to(*this, start);
        const auto samples_at = [](double seconds) {
            return uint64_t(std::llround(seconds * 1e6)) * 3579545 / 1000000 / 64;
        };
        const uint64_t first = ym.samples;
        ASSERT_EQ(first, samples_at(start)) << start;
        const frame_run r = run_frames(*this, start, frames, {});
        EXPECT_EQ(ym.samples - first, samples_at(start + frames * frame_seconds) - first) << start;
        EXPECT_EQ(r.mixed + st.ym_samples.size(), ym.samples - first) << start;
        EXPECT_LE(r.max_ym_left, 2u) << start;
        st.ym_samples.clear();
    }
}

TEST_F(mixer, frames_carry_the_chips_output) {
    ym_note();
    oki.rate_changed = nullptr;
    frame_run r = run_frames(*this, 0.0, 10, {});
    EXPECT_EQ(r.frames, 10);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    // One full-scale carrier on both outputs: 8168 each.
    EXPECT_FLOAT_EQ(peak, 2 * float(8168) * (1.0f / 32768.0f) * sound_streams::ym_gain);
}

// The YM2151's counter in a state: this build's form (rate 0, the device's samples as the
// total, the other fields 0) holds a count begun by a time between the last update's
// earliest and latest; an older build's (55,930 a second, the total its position) puts the
// stream where the chip's clock has it at the latest time. A refused block changes nothing.
TEST_F(mixer, streams_state_round_trip_and_checks) {
    oki.rate_changed = nullptr;
    skip_to(*this, 41.25);
    st.pending_oki_rate = 6060;
    krv::state_writer w;
    st.save_state(w, ym);
    ASSERT_EQ(w.size(), sound_streams::state_size);
    const uint64_t made = ym.samples_by(at(41.25));
    ASSERT_EQ(ym.samples, made);
    using edit = std::function<void(std::vector<uint8_t> &)>;
    auto poke = [](size_t where, auto v) -> edit {
        return [where, v](std::vector<uint8_t> &b) { std::memcpy(b.data() + where, &v, sizeof v); };
    };
    // The older builds' counter at 41.25 s: 55,930 a second.
    krv::stream_clock old;
    old.set_rate(sound_streams::old_ym_rate);
    old.samples_due(at(41.25));
    krv::state_writer old_w;
    old.save_state(old_w);
    const edit older_form = [&old_w](std::vector<uint8_t> &b) {
        std::copy(old_w.data.begin(), old_w.data.end(), b.begin());
    };
    const struct row {
        const char *what;
        edit change;
        double earliest, latest;
        bool loads;
        uint64_t samples; // the device's count after a load
        bool older_build = false;
    } rows[] = {
        {"as saved", [](auto &) {}, 41.25, 41.25, true, made},
        {"updated within the span", [](auto &) {}, 41.24, 41.26, true, made},
        {"reserved bytes", poke(4, uint32_t(0x55)), 41.25, 41.25, true, made},
        {"ahead of the latest time", [](auto &) {}, 41.2, 41.2499, false, 0},
        {"behind the earliest time", [](auto &) {}, 41.2501, 41.26, false, 0},
        {"rate 44,100", poke(0, uint32_t(44100)), 41.25, 41.25, false, 0},
        {"a period with rate 0", poke(8, int64_t(17'879'492'222'420)), 41.25, 41.25, false, 0},
        {"a second with rate 0", poke(16, int32_t(41)), 41.25, 41.25, false, 0},
        {"a sample in the second with rate 0", poke(20, uint32_t(1)), 41.25, 41.25, false, 0},
        {"an older build's", older_form, 41.25, 41.26, true, ym.samples_by(at(41.26)), true},
        {"an older build's total off its position",
         [&](auto &b) {
             older_form(b);
             poke(24, old.total_samples + 1)(b);
         },
         41.25, 41.25, false, 0},
        {"an older build's period off its rate",
         [&](auto &b) {
             older_form(b);
             poke(8, old.attoseconds_per_sample + 1)(b);
         },
         41.25, 41.25, false, 0},
        {"an older build's sample past its second",
         [&](auto &b) {
             older_form(b);
             poke(16, old.second - 1)(b);
             poke(20, old.sample_in_second + sound_streams::old_ym_rate)(b);
         },
         41.25, 41.25, false, 0},
        {"a pending rate the board cannot make", poke(64, uint32_t(0x77)), 41.25, 41.25, false, 0},
        {"cut by a byte", [](auto &b) { b.pop_back(); }, 41.25, 41.25, false, 0},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> bytes = w.data;
        r.change(bytes);
        krv::ym2151_device other_ym;
        other_ym.clock = ym.clock;
        other_ym.samples = 5;
        sound_streams other;
        other.start(ym.sample_rate(), 7575);
        other.ym_samples.assign(5, 1.0f);
        krv::state_reader rd(bytes.data(), bytes.size());
        bool older_build = false;
        other.load_state(rd, other_ym, 1000000, at(r.earliest), at(r.latest), older_build);
        EXPECT_EQ(!rd.error, r.loads) << r.what;
        if (r.loads) {
            EXPECT_EQ(older_build, r.older_build) << r.what;
        }
        EXPECT_EQ(other_ym.samples, r.loads ? r.samples : 5u) << r.what;
        EXPECT_EQ(other.pending_oki_rate, r.loads ? 6060u : 0u) << r.what;
        EXPECT_EQ(other.ym_samples.size(), r.loads ? 0u : 5u) << r.what;
        if (r.loads) {
            EXPECT_EQ(other.resample_pos, r.samples) << r.what;
        }
    }
}

} // namespace
