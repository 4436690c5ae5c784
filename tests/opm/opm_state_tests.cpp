// Restoring truncated and mutated engine blobs: never a crash, and a refused
// blob leaves the chip exactly as it was.
#include "tests/opm/known_state_blobs.h"
#include "tests/opm/opm_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace opm_test;

namespace {

void song(opm::ym2151 &chip) {
    w(chip, 0x18, 0xc8);
    w(chip, 0x19, 0xff);
    w(chip, 0x19, 0x7f);
    for (int c = 0; c < 8; ++c) {
        plain_channel(chip, c, uint8_t(c), uint8_t(0x30 + c * 5));
        w(chip, uint8_t(0x38 + c), 0x73);
        render(chip, 1); // the envelope writes reach M1 of the low channels a sample late
        w(chip, 0x08, uint8_t(0x78 | c));
    }
}

// Decay rates that key scaling moves far, so that a state read with the rates of another
// key code steps differently: the song's notes are in their second decay.
void fast_key_scaled_decays(opm::ym2151 &chip) {
    for (int ch = 0; ch < 8; ++ch)
        for (int o = 0; o < 4; ++o) {
            w(chip, uint8_t(0x80 + slot(ch, o)), 0xdf);
            w(chip, uint8_t(0xa0 + slot(ch, o)), 0x0c);
            w(chip, uint8_t(0xc0 + slot(ch, o)), 0x0c);
            w(chip, uint8_t(0xe0 + slot(ch, o)), 0xf4);
        }
}

struct blob_restore : ::testing::Test {
    recording_intf intf;
    opm::ym2151 chip{intf};
    std::vector<uint8_t> blob;
    void SetUp() override {
        chip.reset();
        song(chip);
        render(chip, 1500);
        chip.save(blob);
    }
    // Restores `bad` into a fresh chip playing the same song; when refused,
    // its output must match an untouched twin.
    void try_blob(const std::vector<uint8_t> &bad) {
        recording_intf i1, i2;
        opm::ym2151 a(i1), b(i2);
        song(a);
        song(b);
        bool ok = a.restore(bad);
        auto out_a = render(a, 300);
        if (!ok) {
            EXPECT_TRUE(same(out_a, render(b, 300)));
        }
    }
};

TEST_F(blob_restore, every_truncation_is_refused) {
    for (size_t n = 0; n < blob.size(); ++n) {
        std::vector<uint8_t> cut(blob.begin(), blob.begin() + ptrdiff_t(n));
        try_blob(cut);
        recording_intf i;
        opm::ym2151 fresh(i);
        EXPECT_FALSE(fresh.restore(cut)) << n << " bytes";
    }
    recording_intf i;
    opm::ym2151 empty(i);
    EXPECT_FALSE(empty.restore({}));
}

TEST_F(blob_restore, mutated_bytes_are_safe) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        auto bad = blob;
        int flips = 1 + int(rng() % 6);
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = uint8_t(rng());
        try_blob(bad);
    }
}

// The known state of known_state_blobs.h: eight voices with vibrato, tremolo, DT1, DT2
// and key scaling, the noise on, both timers running without flags, 998 samples on (the
// PM product of sample 5 under way).
std::vector<uint8_t> known_state() {
    recording_intf i;
    opm::ym2151 chip(i);
    chip.reset();
    w(chip, 0x18, 0xc8);
    w(chip, 0x19, 0xff);
    w(chip, 0x19, 0x7f);
    w(chip, 0x1b, 2);
    w(chip, 0x0f, 0x85);
    for (int c = 0; c < 8; ++c) {
        w(chip, uint8_t(0x20 + c), uint8_t(0xc0 | c << 3 | c));
        w(chip, uint8_t(0x28 + c), uint8_t(0x30 + c * 5));
        w(chip, uint8_t(0x30 + c), uint8_t(c * 28));
        w(chip, uint8_t(0x38 + c), uint8_t(0x10 * c + (c & 3)));
        for (int o = 0; o < 4; ++o) {
            const uint8_t s = slot(c, o);
            w(chip, uint8_t(0x40 + s), uint8_t(0x10 * o + c + 1));
            w(chip, uint8_t(0x60 + s), uint8_t(4 * o + c));
            w(chip, uint8_t(0x80 + s), uint8_t(0x40 * o + 20 + c));
            w(chip, uint8_t(0xa0 + s), uint8_t(0x80 + 3 + o));
            w(chip, uint8_t(0xc0 + s), uint8_t(0x40 * (c & 3) + 2));
            w(chip, uint8_t(0xe0 + s), uint8_t(0x24 + o));
        }
    }
    w(chip, 0x10, 0xc8);
    w(chip, 0x11, 0x01);
    w(chip, 0x12, 0xe0);
    uint64_t k = 0;
    for (; k < 2; ++k) host_sample(chip, i, k);
    w(chip, 0x14, 0x03);
    for (int c = 0; c < 8; ++c) {
        for (int n = 0; n < 2; ++n, ++k) host_sample(chip, i, k);
        w(chip, 0x08, uint8_t(0x78 | c));
    }
    for (; k < 998; ++k) host_sample(chip, i, k);
    std::vector<uint8_t> blob;
    chip.save(blob);
    return blob;
}

std::vector<uint8_t> from_hex(const char *hex) {
    std::vector<uint8_t> out;
    for (const char *p = hex; p[0] && p[1]; p += 2) out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

// Little-endian fields of a blob.
template <typename T> T get(const std::vector<uint8_t> &v, size_t at) {
    T x = 0;
    for (size_t b = 0; b < sizeof(T); ++b) x = T(x | T(uint64_t(v[at + b]) << (8 * b)));
    return x;
}

template <typename T> void set(std::vector<uint8_t> &v, size_t at, T x) {
    for (size_t b = 0; b < sizeof(T); ++b) v[at + b] = uint8_t(uint64_t(x) >> (8 * b));
}

// Where the fields sit in today's blob: the tag and registers, the globals (the CSM keys
// and timer A's count, the LFO, the depths and noise, the clocks), then each channel's
// output words, its key write and waiting envelope writes, and four operators.
constexpr size_t globals = 4 + 256, csm_keys = globals + 3, timer_a = globals + 4, lfo = globals + 7;
constexpr size_t depths = lfo + 20, noise_ring = depths + 2, noise_top = depths + 10, clocks = noise_top + 1;
constexpr size_t globals_size = clocks + 8 - globals;
constexpr size_t channel_head = 22, op_size = 10, channel_size = channel_head + 4 * op_size;
constexpr size_t channel_at(size_t c) { return globals + globals_size + c * channel_size; }
// After the channels: the PM latches read and as they stood, the LFO's last view, the
// timers' counts, then each operator's envelope before its last step, the sample that
// decides its first decay's end and that of its last key-on.
constexpr size_t tail = channel_at(8), pm_gate = tail + 8, lfo_view = tail + 9, timers = tail + 16, steps = tail + 24,
                 step_size = 16;

TEST_F(blob_restore, out_of_range_values_are_refused) {
    const size_t first_op = channel_at(0) + channel_head;
    struct row {
        size_t at;
        std::vector<uint8_t> bytes;
        const char *what;
    };
    const row rows[] = {
        {0, {'X'}, "tag"},
        {first_op + 4, {0xff, 0xff}, "envelope 65535"},
        {first_op + 6, {9}, "envelope state 9"},
        {first_op + 7, {4}, "key bits 4"},
        {first_op + 8, {8}, "envelope event 8"},
        {first_op + 8, {3}, "a hold and a release after the step together"},
        {first_op + 8, {4}, "a level to show 1023 that is not at 1008 or more"},
        {first_op + 9, {32}, "key code 32"},
        {csm_keys, {8}, "CSM keys 8"},
        {timer_a, {2}, "timer A stopping 2"},
        {timer_a + 1, {0x01, 0x04}, "timer A 1025 samples from its overflow"},
        {lfo, {0x00, 0x01, 0, 0}, "LFO slot count beyond the rate's"},
        {lfo + 6, {8}, "LFO sample 8"},
        {lfo + 7, {16}, "tick count 16"},
        {lfo + 8, {2}, "LFO step flags 2"},
        {lfo + 9, {4}, "LFO step waveform 4"},
        {lfo + 12, {0xff, 0xff}, "AM product beyond 255 * 127"},
        {lfo + 14, {254}, "AM latch 254"},
        {depths, {128}, "AMD 128"},
        {noise_ring, {0, 0, 2, 0}, "noise ring beyond 17 bits"},
        {noise_ring + 4, {32}, "noise timer 32"},
        {noise_top, {32}, "noise timer top 32"},
        {noise_ring, {0, 0, 0, 0}, "noise ring all zero"},
        {clocks, {3}, "envelope sample phase 3"},
        {clocks + 5, {4}, "LFO waveform 4"},
        {channel_at(0), {0x00, 0x00, 0x00, 0x80}, "M1 output INT32_MIN"},
        {channel_at(0) + 4, {0x00, 0xe0, 0xff, 0xff}, "M1 output -8192 the sample before"},
        {channel_at(0) + 8, {0x00, 0x20, 0, 0}, "C1 output 8192"},
        {channel_at(0) + 12, {0x00, 0x20, 0, 0}, "M1 output 8192 three samples back"},
        {channel_at(0) + 16, {0x05}, "key write without its pending bit"},
        {channel_at(0) + 16, {0x25}, "key write 0x25"},
        {channel_at(0) + 17, {16}, "waiting envelope writes 16"},
        {channel_at(4) + 17, {1}, "an envelope write waiting on channel 4"},
        {pm_gate, {4}, "PMD's gate 4"},
        {lfo_view, {2}, "an LFO write 2"},
        {lfo_view + 1, {2}, "a PM product open 2"},
        {lfo_view + 3, {1}, "a PM sign 1"},
        {lfo_view + 4, {2}, "the reset bit held 2"},
        {lfo_view + 5, {128}, "the multiplier's AMD 128"},
        {steps + 4, {0x00, 0x04}, "an envelope of 1024 before its step"},
        {steps + 6, {4}, "a state 4 before its step"},
        {steps + 7, {8}, "an envelope event 8 before its step"},
        // The song's timers are stopped.
        {timer_a, {1}, "timer A stopping with no overflow due"},
        {timer_a + 1, {0x00, 0x00}, "a stopped timer A counting"},
        {timers + 3, {3}, "three of timer A's flags to come"},
        {timers + 4, {2}, "timer B stopping 2"},
        {timers + 5, {0x00, 0x00}, "a stopped timer B counting"},
        {timers + 7, {1}, "timer A's host timer at an older time while it is stopped"},
        {timers + 7, {4}, "an older time of a third timer"},
    };
    recording_intf i;
    opm::ym2151 fresh(i);
    for (const row &r : rows) {
        auto bad = blob;
        std::copy(r.bytes.begin(), r.bytes.end(), bad.begin() + ptrdiff_t(r.at));
        EXPECT_FALSE(fresh.restore(bad)) << r.what;
    }
    auto longer = blob;
    longer.push_back(0);
    EXPECT_FALSE(fresh.restore(longer)) << "a byte after the end";
    EXPECT_TRUE(fresh.restore(blob));
}

// A blob of a known state, kept as it was saved, is read back field for field: today's
// blob is the one this build saves of the state, and reads back to it; the OPM6 blob that
// the build before saved of it reads to the same fields, with the defaults of what OPM6
// does not hold, and plays on as today's.
TEST(blob_fixture, a_known_states_blobs_read_back_field_for_field) {
    const std::vector<uint8_t> opm7 = from_hex(known_state_opm7), opm6 = from_hex(known_state_opm6);
    ASSERT_EQ(std::string(opm7.begin(), opm7.begin() + 4), "OPM7");
    ASSERT_EQ(std::string(opm6.begin(), opm6.begin() + 4), "OPM6");
    EXPECT_EQ(known_state(), opm7) << "today's blob of the known state";
    recording_intf i6, i7;
    opm::ym2151 from6(i6), from7(i7);
    ASSERT_TRUE(from7.restore(opm7));
    ASSERT_TRUE(from6.restore(opm6));
    std::vector<uint8_t> back7, back6;
    from7.save(back7);
    from6.save(back6);
    EXPECT_EQ(back7, opm7);
    ASSERT_EQ(back6.size(), opm7.size());
    // Timer A runs, so OPM6's count waits for the host's timer at its older time.
    EXPECT_EQ(get<uint16_t>(opm6, timer_a + 1), get<uint16_t>(opm7, timer_a + 1));
    EXPECT_EQ(get<uint16_t>(back6, timer_a + 1), 0xffff);
    EXPECT_EQ(back6[timers + 7], 3);
    set<uint16_t>(back6, timer_a + 1, get<uint16_t>(opm6, timer_a + 1));
    EXPECT_TRUE(std::equal(opm6.begin() + 4, opm6.end(), back6.begin() + 4)) << "OPM6's fields";
    EXPECT_TRUE(same(render(from6, 4000), render(from7, 4000)));
}

// Timer fields that no write or count leaves together: a state with them would leave
// the host's timers and the chip's counts apart, and the sound program without its
// timer interrupts. Timer A runs at NA 1000 and B at NB 200 when saved.
TEST_F(blob_restore, timer_fields_that_disagree_are_refused) {
    w(chip, 0x10, 1000 >> 2);
    w(chip, 0x11, 1000 & 3);
    w(chip, 0x12, 200);
    w(chip, 0x14, 0x0f);
    render(chip, 10);
    std::vector<uint8_t> running;
    chip.save(running);
    struct row {
        size_t at;
        std::vector<uint8_t> bytes;
        const char *what;
    };
    const row rows[] = {
        {timer_a, {1}, "timer A stopping while it runs"},
        {timer_a + 1, {25, 0}, "timer A further from its overflow than its period"},
        {timer_a + 1, {0xff, 0xff}, "a running timer A without a count"},
        {timers, {0, 0}, "timer A's period 0"},
        {timers, {0x01, 0x04}, "timer A's period 1025"},
        {timers + 3, {1}, "a flag to come after a stop while timer A runs"},
        {timers + 4, {1}, "timer B stopping while it runs"},
        {timers + 5, {0xff, 0x0f}, "timer B further from its flag than its period"},
        {timers + 5, {0xff, 0xff}, "a running timer B without a count"},
    };
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(running));
    for (const row &r : rows) {
        auto bad = running;
        std::copy(r.bytes.begin(), r.bytes.end(), bad.begin() + ptrdiff_t(r.at));
        EXPECT_FALSE(fresh.restore(bad)) << r.what;
    }
    // The host's timers run where the chip has them running, and stop with them.
    EXPECT_TRUE(fresh.host_timer_runs(0) && fresh.host_timer_runs(1));
    w(fresh, 0x14, 0x00);
    EXPECT_FALSE(fresh.host_timer_runs(0) || fresh.host_timer_runs(1));
}

// A state saved between a write and the sample it reaches: a key write on its way, and an
// envelope write that M1 of a low channel takes a sample late.
TEST_F(blob_restore, writes_waiting_for_the_next_sample_are_kept) {
    struct row {
        uint8_t before_reg, before_value; // written 40 samples ahead
        uint8_t reg, value;
        const char *what;
    };
    const row rows[] = {{0, 0, 0x08, 0x02, "key-off of channel 2"},
                        {0, 0, 0x08, 0x5b, "key-on of M1, M2 and C2 of channel 3"},
                        {0, 0, 0xc1, 0x1f, "D2R 31 of M1 of channel 1, which holds at level 0"},
                        {0xc3, 0x1f, 0xc3, 0x00, "D2R 0 of M1 of channel 3, which decays at D2R 31"},
                        {0, 0, 0xe3, 0x3f, "D1L 3 of M1 of channel 3, past its level"}};
    std::vector<uint8_t> saved;
    chip.save(saved);
    for (const row &r : rows)
        for (size_t lead = 40; lead < 43; ++lead) { // one of them puts an envelope tick next
            recording_intf i1, i2;
            opm::ym2151 a(i1), b(i2);
            ASSERT_TRUE(a.restore(saved));
            if (r.before_reg) w(a, r.before_reg, r.before_value);
            render(a, lead);
            w(a, r.reg, r.value);
            std::vector<uint8_t> mid;
            a.save(mid);
            ASSERT_TRUE(b.restore(mid)) << r.what;
            EXPECT_TRUE(same(render(a, 400), render(b, 400))) << r.what << " after " << lead;
        }
}
// A state saved while timer A keys CSM: at every sample of its period, with the CSM keys
// on their way and with the load bit just cleared before an overflow, the chip restored
// with the host's timers plays on as the one that saved it.
TEST_F(blob_restore, csm_keys_and_a_stopping_timer_a_are_kept) {
    for (const uint8_t stop : {uint8_t(0), uint8_t(0x80)})
        for (uint64_t save_at = 300; save_at < 306; ++save_at) {
            recording_intf i1, i2;
            opm::ym2151 a(i1), b(i2);
            plain_channel(a, 2, 7, 0x4a);
            w(a, 0x10, 1020 >> 2); // NA 1020: a key every 4 samples
            w(a, 0x11, 1020 & 3);
            std::vector<opm::frame> out[2];
            for (uint64_t k = 0; k < save_at; ++k) {
                i1.now = 64 * k;
                if (k == 100) w(a, 0x14, 0x81);
                host_sample(a, i1, k);
            }
            i1.now = 64 * save_at;
            if (stop) w(a, 0x14, stop);
            std::vector<uint8_t> mid;
            a.save(mid);
            ASSERT_TRUE(b.restore(mid));
            i2.due[0] = i1.due[0];
            i2.due[1] = i1.due[1];
            for (uint64_t k = save_at; k < save_at + 60; ++k) {
                out[0].push_back(host_sample(a, i1, k));
                out[1].push_back(host_sample(b, i2, k));
            }
            EXPECT_TRUE(same(out[0], out[1])) << "saved at " << save_at << (stop ? " after a stop" : "");
            EXPECT_EQ(i1.due[0], i2.due[0]);
        }
}

// Today's blob in the OPM6 form: without what the writes that reach back read of the
// samples before and the timers counted in the chip's samples. A state of an older form
// is read with their defaults as OPM6 is, so it plays on as this one.
std::vector<uint8_t> as_opm6(const std::vector<uint8_t> &v) {
    std::vector<uint8_t> out(v.begin(), v.begin() + ptrdiff_t(channel_at(8)));
    out[3] = '6';
    return out;
}

// Today's blob in the OPM5 form: the CSM keys as the keys due and the late slots' key,
// without timer A's count to its overflow and M1's output three samples back, with an
// early readers' product that the reader drops.
constexpr size_t opm5_early = globals + 44, opm5_channel_head = 18;
std::vector<uint8_t> as_opm5(const std::vector<uint8_t> &v) {
    std::vector<uint8_t> out(v.begin(), v.begin() + ptrdiff_t(csm_keys));
    out.push_back(v[csm_keys] & 1);
    out.push_back((v[csm_keys] >> 1) & 1);
    out.insert(out.end(), v.begin() + ptrdiff_t(lfo), v.begin() + ptrdiff_t(globals + globals_size));
    out.insert(out.end(), 5, uint8_t(0));
    for (size_t c = 0; c < 8; ++c) {
        const auto at = v.begin() + ptrdiff_t(channel_at(c));
        out.insert(out.end(), at, at + 12);
        out.insert(out.end(), at + 16, at + ptrdiff_t(channel_size));
    }
    out[3] = '5';
    return out;
}

// An OPM5 blob in the OPM4 form: without the early readers' product and each channel's
// writes waiting for the next sample.
std::vector<uint8_t> as_opm4(const std::vector<uint8_t> &v) {
    constexpr size_t channel5 = opm5_channel_head + 4 * op_size;
    std::vector<uint8_t> out(v.begin(), v.begin() + ptrdiff_t(opm5_early));
    for (size_t c = 0; c < 8; ++c) {
        const auto at = v.begin() + ptrdiff_t(opm5_early + 5 + c * channel5);
        out.insert(out.end(), at, at + 12);
        out.insert(out.end(), at + ptrdiff_t(opm5_channel_head), at + ptrdiff_t(channel5));
    }
    out[3] = '4';
    return out;
}

// An OPM4 blob in the OPM3 form: without the late slots' CSM key and each operator's
// key code for the key-scaled rates, the noise timer's top left out, and the noise
// generator as the 17-bit shift register that stands two of its steps behind the ring.
std::vector<uint8_t> as_opm3(const std::vector<uint8_t> &v) {
    const size_t csm_late = globals + 4, noise = globals + 27, top = globals + 35;
    const size_t channels = globals + 44;
    uint32_t ring = 0;
    for (int b = 0; b < 4; ++b) ring |= uint32_t(v[noise + size_t(b)]) << (8 * b);
    for (int i = 0; i < 2; ++i) ring = ((ring << 1) & 0x1fffe) | (((ring >> 16) ^ (ring >> 2)) & 1);
    std::vector<uint8_t> out(v.begin(), v.begin() + ptrdiff_t(channels));
    for (int b = 0; b < 4; ++b) out[noise + size_t(b)] = uint8_t(ring >> (8 * b));
    out[top] = ring != 0x4; // whether the generator has stepped since reset
    out.erase(out.begin() + ptrdiff_t(csm_late));
    for (size_t at = channels; at < v.size();) {
        out.insert(out.end(), v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + 12)); // output words
        at += 12;
        for (int o = 0; o < 4; ++o, at += 10)
            out.insert(out.end(), v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + 9));
    }
    out[3] = '3';
    return out;
}

// A state saved by the builds before today's blob plays on as the chip that saved it,
// where the key-scaled rates stand at the key code, no write waits for the next sample
// and no CSM key is on its way. Each LFO sample is tried, so that the products are under
// way at some of them.
TEST_F(blob_restore, opm3_to_opm5_blobs_load_and_play_on_sample_for_sample) {
    w(chip, 0x0f, 0x8b); // noise on the last channel, so the generator's register matters
    fast_key_scaled_decays(chip);
    render(chip, 700);
    for (int k = 0; k < 8; ++k) {
        std::vector<uint8_t> now;
        chip.save(now);
        for (const auto &old : {as_opm5(now), as_opm4(as_opm5(now)), as_opm3(as_opm4(as_opm5(now)))}) {
            recording_intf i1, i2;
            opm::ym2151 fresh(i1), twin(i2);
            ASSERT_TRUE(twin.restore(as_opm6(now)));
            ASSERT_TRUE(fresh.restore(old)) << old[3];
            EXPECT_TRUE(same(render(fresh, 3000), render(twin, 3000))) << old[3] << " at " << k;
            EXPECT_FALSE(fresh.restore(std::vector<uint8_t>(old.begin(), old.end() - 1))) << old[3];
            auto longer = old;
            longer.push_back(0);
            EXPECT_FALSE(fresh.restore(longer)) << old[3];
        }
        render(chip, 1);
    }
}

// A state that an older form holds while timer A keys CSM, saved at every sample of the
// timer's period (a reload every 4 samples, and at NA 1023 every sample, which holds the
// key), plays on as the chip that saved it: the CSM keys on their way, the late slots'
// key and the drop of a held key when CSM stops. The host's timer is where the builds of
// the older forms had it, at the next overflow.
TEST_F(blob_restore, older_forms_with_timer_a_keying_csm_play_on_at_every_sample_of_its_period) {
    for (const uint16_t na : {uint16_t(1020), uint16_t(1023)})
        for (const int stopped : {-1, 0, 1}) // CSM stopped at the save's boundary, or a sample before
            for (uint64_t at = 0; at < 1024u - na + 2; ++at) {
                recording_intf li;
                opm::ym2151 live(li);
                song(live);
                for (int c = 0; c < 8; ++c) w(live, 0x08, uint8_t(c)); // CSM alone keys
                w(live, 0x10, uint8_t(na >> 2));
                w(live, 0x11, uint8_t(na & 3));
                uint64_t k = 0;
                for (; k < 100; ++k) host_sample(live, li, k);
                w(live, 0x14, 0x81);
                for (; k < 120 + at; ++k) {
                    if (int64_t(k) == int64_t(120 + at) - stopped) w(live, 0x14, 0x00);
                    host_sample(live, li, k);
                }
                if (stopped == 0) w(live, 0x14, 0x00);
                std::vector<uint8_t> now;
                live.save(now);
                uint16_t left = get<uint16_t>(now, timer_a + 1);
                std::vector<std::vector<uint8_t>> olds = {as_opm6(now), as_opm5(now), as_opm4(as_opm5(now))};
                if (!(now[csm_keys] & 2)) olds.push_back(as_opm3(olds.back())); // OPM3 has no late key
                if (stopped >= 0 && !(now[4 + 0x14] & 1)) left = 0xffff;        // nor a host timer
                std::vector<opm::frame> want;
                const auto play = [&](opm::ym2151 &c, recording_intf &i, uint64_t from) {
                    std::vector<opm::frame> out;
                    for (uint64_t n = from; n < from + 400; ++n) {
                        if (n == from + 150) w(c, 0x14, 0x00); // CSM stops: a held key drops
                        out.push_back(host_sample(c, i, n));
                    }
                    return out;
                };
                for (const auto &old : olds) {
                    recording_intf i;
                    opm::ym2151 fresh(i);
                    ASSERT_TRUE(fresh.restore(old)) << old[3] << " NA " << na << " at " << at;
                    i.now = 64 * k;
                    i.due[0] = left == 0xffff ? recording_intf::never : 64 * (k + left);
                    if (want.empty()) {
                        recording_intf lc = li;
                        want = play(live, lc, k);
                    }
                    EXPECT_TRUE(same(play(fresh, i, k), want))
                        << old[3] << " NA " << na << " at " << at << (stopped < 0 ? "" : ", CSM stopped");
                }
            }
}

// What no reset or step leaves: an OPM3 noise register beyond its 17 bits, or one that
// turns into an all-zero ring.
TEST_F(blob_restore, opm3_noise_registers_out_of_reach_are_refused) {
    const size_t noise = globals + 26; // OPM3 has no late CSM key before it
    const auto opm3 = as_opm3(as_opm4(as_opm5(blob)));
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(opm3));
    for (uint32_t reg : {0x20000u, 0x7ffffu, 0u}) {
        auto bad = opm3;
        for (int b = 0; b < 4; ++b) bad[noise + size_t(b)] = uint8_t(reg >> (8 * b));
        EXPECT_FALSE(fresh.restore(bad)) << std::hex << reg;
    }
}

// A blob in the form of the OPM1 and OPM2 formats, made from the chip's registers and
// dynamic state: OPM2 holds the LFO's countdown, register, prescaler, due flag, tick
// count and one AM and one PM latch; OPM1 holds a 30-bit phase accumulator, the phase
// and the last noise copy in their place. Both hold the noise output bit and count the
// envelope clock as 3 * counter + phase, and neither holds the C1 output or envelope
// events.
struct opm12_blob {
    std::vector<uint8_t> v;
    template <typename T> void put(T x) {
        for (size_t b = 0; b < sizeof(T); ++b) v.push_back(uint8_t(uint64_t(x) >> (8 * b)));
    }
    opm12_blob(const opm::ym2151 &chip, char version, uint32_t accumulator = 0, uint8_t phase = 0) {
        v = {'O', 'P', 'M', uint8_t(version)};
        for (uint32_t r = 0; r < 256; ++r) put(chip.reg(r));
        put(uint8_t(0));    // address
        put(chip.status()); // timer flags
        put(uint8_t(0));    // interrupt line
        put(uint8_t(0));    // CSM key due
        if (version == '2') {
            put(uint32_t(100)); // countdown
            put(chip.lfo_register());
            put(uint8_t(3)); // prescaler
            put(uint8_t(0)); // due flag
            put(uint8_t(5)); // tick count
            put(chip.lfo_am_latch());
            put(chip.lfo_pm_latch());
        } else {
            put(accumulator);
            put(phase);
            put(uint8_t(0x5a)); // last noise copy
        }
        put(uint8_t(chip.reg(0x19) & 0x7f)); // AMD, the song's last depth write
        put(uint8_t(127));                   // PMD
        put(uint32_t(4));                    // noise register
        put(uint32_t(0));                    // noise counter
        put(uint8_t(0));                     // noise output bit
        put(uint8_t(1));                     // envelope clock phase
        put(uint32_t(500));                  // envelope clock counter
        for (uint32_t c = 0; c < 8; ++c) {
            const opm::opm_channel &ch = chip.channel(c);
            put(ch.fb[0]);
            put(ch.fb[1]);
            for (const opm::opm_operator &op : ch.op) {
                put(op.phase);
                put(op.env);
                put(op.state);
                put(op.key);
            }
        }
    }
};

TEST_F(blob_restore, opm2_blobs_load_and_play_on) {
    const opm12_blob opm2(chip, '2');
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(opm2.v));
    EXPECT_EQ(fresh.lfo_register(), chip.lfo_register());
    EXPECT_EQ(fresh.lfo_am_latch(), chip.lfo_am_latch());
    for (uint32_t c = 0; c < 8; ++c)
        for (int o = 0; o < 4; ++o) {
            EXPECT_EQ(fresh.channel(c).op[o].env, chip.channel(c).op[o].env);
            EXPECT_EQ(fresh.channel(c).op[o].phase, chip.channel(c).op[o].phase);
        }
    const auto out = render(fresh, 2000); // the song plays on
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const opm::frame &f) { return f.left != 0; }));
    std::vector<uint8_t> now;
    fresh.save(now);
    EXPECT_EQ(now.size(), blob.size()); // and it saves in today's form
    EXPECT_EQ(std::string(now.begin(), now.begin() + 4), "OPM7");
    // Truncated anywhere, or with a countdown of 0, it is refused.
    for (size_t n = 0; n < opm2.v.size(); ++n)
        EXPECT_FALSE(fresh.restore(std::vector<uint8_t>(opm2.v.begin(), opm2.v.begin() + ptrdiff_t(n)))) << n;
    auto bad = opm2.v;
    std::fill_n(bad.begin() + 4 + 256 + 4, 4, uint8_t(0));
    EXPECT_FALSE(fresh.restore(bad));
}

TEST_F(blob_restore, opm1_blobs_load_with_their_lfo_phase) {
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(opm12_blob(chip, '1', uint32_t(200) << 22, 200).v));
    EXPECT_EQ(fresh.lfo_register(), 200); // the song's saw at LFRQ 0xC8
    EXPECT_EQ(fresh.lfo_am_latch(), ((255 - 200) * 127) >> 7);
    EXPECT_EQ(fresh.lfo_pm_latch(), 0x80 | ((55 * 127) >> 7));
    EXPECT_TRUE(fresh.clocks_at(3 * 500 + 1)); // where a board state's stream total puts them
    const auto out = render(fresh, 2000);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const opm::frame &f) { return f.left != 0; }));
    std::vector<uint8_t> now;
    fresh.save(now);
    EXPECT_EQ(now.size(), blob.size());
    EXPECT_FALSE(fresh.restore(opm12_blob(chip, '1', 1u << 30, 0).v));
    auto cut = opm12_blob(chip, '1').v;
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(fresh.restore(cut));
}

// An OPM1 or OPM2 blob made from today's blob, and today's blob as that older form leaves
// the state: what the older form holds carries over, and what it does not hold takes the
// value its reader gives it. The older forms count the envelope clock as 3 * counter +
// phase of the samples made; OPM2 counts the samples to the LFO's next base tick, OPM1
// holds the register as a step (the triangle's halved) or the last noise copy.
struct older_form {
    std::vector<uint8_t> blob, twin;
    template <typename T> void put(T x) {
        for (size_t b = 0; b < sizeof(T); ++b) blob.push_back(uint8_t(uint64_t(x) >> (8 * b)));
    }
    older_form(const std::vector<uint8_t> &now, uint64_t made, char version, uint32_t wait_short) : twin(now) {
        const uint8_t wave = now[4 + 0x1b] & 3, lfrq = now[4 + 0x18];
        const uint16_t reg = get<uint16_t>(now, lfo + 4);
        blob = {'O', 'P', 'M', uint8_t(version)};
        blob.insert(blob.end(), now.begin() + 4, now.begin() + ptrdiff_t(csm_keys + 1)); // registers to CSM
        if (version == '2') {
            const uint32_t per_tick = 1u << (15 - (lfrq >> 4));
            put(8 * (per_tick - get<uint32_t>(now, lfo)) - wait_short); // samples to the next base tick
            put(reg);
            put(now[lfo + 6]); // LFO sample
            put(uint8_t(0));   // no base tick waiting for its slot
            put(now[lfo + 7]); // tick count
            put(now[lfo + 14]);
            put(now[lfo + 15]);
            twin[lfo + 18] = now[lfo + 14]; // one latch of each kind
            twin[lfo + 19] = now[lfo + 15];
        } else {
            put(uint32_t(12345) << 8); // the phase accumulator, which carries nothing over
            put(uint8_t(wave == 2 ? reg >> 1 : reg));
            put(uint8_t(reg));
            set<uint32_t>(twin, lfo, 0); // the slot count starts again, as does the tick count
            twin[lfo + 7] = 0;
            const uint16_t held = wave == 3 ? uint8_t(reg) : reg;
            set<uint16_t>(twin, lfo + 4, held);
            // The latches from the register at depth 0: only the sign of the PM.
            twin[lfo + 14] = twin[lfo + 18] = 0;
            twin[lfo + 15] = twin[lfo + 19] = (held & (wave == 2 ? 0x100 : 0x80)) ? 0x80 : 0;
        }
        // The step, the products and the latches' view of the register are not held.
        for (size_t at : {lfo + 8, lfo + 9, lfo + 10, lfo + 11, lfo + 12, lfo + 13, lfo + 16, lfo + 17}) twin[at] = 0;
        blob.insert(blob.end(), now.begin() + ptrdiff_t(depths), now.begin() + ptrdiff_t(depths + 2));
        uint32_t ring = get<uint32_t>(now, noise_ring);
        for (int i = 0; i < 2; ++i) ring = ((ring << 1) & 0x1fffe) | (((ring >> 16) ^ (ring >> 2)) & 1);
        put(ring);
        put(get<uint32_t>(now, noise_ring + 4));
        put(uint8_t(0)); // the noise output bit
        put(uint8_t(made % 3));
        put(uint32_t(made / 3));
        twin[noise_top] = uint8_t(31 ^ (now[4 + 0x0f] & 31));
        twin[clocks + 5] = wave;
        set<uint16_t>(twin, clocks + 6, (now[4 + 0x01] & 2) ? 0 : get<uint16_t>(twin, lfo + 4));
        for (size_t c = 0; c < 8; ++c) {
            const size_t ch = channel_at(c);
            blob.insert(blob.end(), now.begin() + ptrdiff_t(ch), now.begin() + ptrdiff_t(ch + 8)); // M1's outputs
            std::fill(twin.begin() + ptrdiff_t(ch + 8), twin.begin() + ptrdiff_t(ch + channel_head), uint8_t(0));
            for (size_t o = 0; o < 4; ++o) {
                const size_t op = ch + channel_head + o * op_size;
                blob.insert(blob.end(), now.begin() + ptrdiff_t(op), now.begin() + ptrdiff_t(op + 8));
                twin[op + 8] = 0; // no envelope events
            }
        }
        twin = as_opm6(twin);
    }
};

// OPM1 and OPM2 blobs at each phase of the envelope clock, with every LFO waveform and,
// for OPM2, countdowns from each end of a slot, play on sample for sample as the chip
// restored from today's blob of the same state: a depth written and notes keyed after the
// load show the LFO's clock and register, and the envelopes running, as they were.
TEST_F(blob_restore, opm1_and_opm2_blobs_play_on_as_the_state_they_hold) {
    size_t compared = 0;
    for (uint8_t wave = 0; wave < 4; ++wave)
        for (uint64_t phase = 0; phase < 3; ++phase) {
            recording_intf i0;
            opm::ym2151 live(i0);
            song(live);
            w(live, 0x19, 0x00); // AM and PM depth 0 at the save
            w(live, 0x19, 0x80);
            w(live, 0x0f, 0x8b);
            fast_key_scaled_decays(live);
            w(live, 0x1b, wave);
            w(live, 0x01, 0x02); // the register from 0, so that it fits a step
            render(live, 2);
            w(live, 0x01, 0x00);
            const uint64_t made = 1701 + phase + 3 * wave; // the song's 8 samples, 2, and the rest
            render(live, made - 10);
            ASSERT_EQ(made % 3, phase);
            ASSERT_TRUE(live.clocks_at(made));
            std::vector<uint8_t> now;
            live.save(now);
            const std::pair<char, uint32_t> forms[] = {{'1', 0}, {'2', 0}, {'2', 3}, {'2', 7}};
            for (const auto &[version, wait_short] : forms) {
                const older_form old(now, made, version, wait_short);
                recording_intf i1, i2;
                opm::ym2151 fresh(i1), twin(i2);
                ASSERT_TRUE(twin.restore(old.twin)) << version;
                ASSERT_TRUE(fresh.restore(old.blob)) << version << " wave " << int(wave);
                std::vector<opm::frame> out[2];
                for (opm::ym2151 *c : {&fresh, &twin}) {
                    w(*c, 0x19, 0x7f);
                    w(*c, 0x19, 0xff);
                    for (int ch = 0; ch < 8; ch += 3) {
                        w(*c, uint8_t(0x80 + slot(ch, 3)), 0x14); // an attack over many samples
                        w(*c, uint8_t(0xa0 + slot(ch, 3)), 0x87); // with AM, into a decay
                        w(*c, 0x08, uint8_t(ch));
                    }
                    render(*c, 2);
                    for (int ch = 0; ch < 8; ch += 3) w(*c, 0x08, uint8_t(0x78 | ch));
                    out[c == &twin] = render(*c, 3000);
                }
                EXPECT_TRUE(same(out[0], out[1]))
                    << "OPM" << version << ", waveform " << int(wave) << ", envelope phase " << made % 3
                    << ", countdown " << wait_short << " short of the slot's";
                ++compared;
            }
        }
    EXPECT_EQ(compared, 48u);
}

// OPM5 held the early readers' product, which goes, and let M1 of channel 4 wait for an
// envelope write, which it now takes at once; its own refusals stand.
TEST_F(blob_restore, opm5_blobs_keep_their_refusals_and_take_channel_4s_waiting_write) {
    const auto opm5 = as_opm5(blob);
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(opm5));
    struct row {
        size_t at;
        std::vector<uint8_t> bytes;
        const char *what;
    };
    const size_t channel4 = opm5_early + 5 + 4 * (opm5_channel_head + 4 * op_size);
    const row rows[] = {
        {csm_keys, {2}, "CSM key due 2"},
        {csm_keys + 1, {2}, "late CSM key 2"},
        {opm5_early, {0xff, 0xff}, "early readers' product beyond 255 * 127"},
        {opm5_early + 4, {0x81}, "early readers' sign 0x81"},
        {channel4 + 13, {16}, "waiting envelope writes 16 on channel 4"},
    };
    for (const row &r : rows) {
        auto bad = opm5;
        std::copy(r.bytes.begin(), r.bytes.end(), bad.begin() + ptrdiff_t(r.at));
        EXPECT_FALSE(fresh.restore(bad)) << r.what;
    }
    auto waiting = opm5;
    waiting[channel4 + 13] = 1;
    ASSERT_TRUE(fresh.restore(waiting));
    EXPECT_EQ(fresh.channel(4).env_waiting, 0);
}

} // namespace
