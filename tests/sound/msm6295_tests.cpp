// MSM6295 tests against a reference ADPCM decoder written here: phrases, the
// four voices, status, commands, silent codes, reads past the ROM, state.
#include "board/msm6295.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using krv::oki6295;

namespace {

// The standard OKI step sizes and index changes.
const int ref_steps[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
                           80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
                           408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
// Indexed by the low three bits of a nibble; the sign bit has no effect on the step.
const int ref_index_change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ref_decoder {
    int signal = 0, index = 0;
    // Decodes one nibble with the current step, then moves the step for the next one. From the
    // initial state nibble 7 gives 2 + 16 + 8 + 4 = 30 and index 8 (step 34); a second 7 adds 4 +
    // 34 + 17 + 8 = 63, for a signal of 93. Each part is shifted separately, so the rounding
    // differs from a single multiply and divide: step 19 gives 34, not 35.
    int next(int nibble) {
        int step = ref_steps[index];
        int diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
        signal += (nibble & 8) ? -diff : diff;
        signal = std::clamp(signal, -2048, 2047);
        index = std::clamp(index + ref_index_change[nibble & 7], 0, 48);
        return signal;
    }
};

// A ROM with phrase p at start[p]..stop[p] filled with random nibbles.
struct test_rom {
    std::vector<uint8_t> bytes;
    explicit test_rom(size_t size = 0x40000) : bytes(size, 0) {
        std::mt19937 rng(77);
        // The first 0x400 bytes stay zero for the phrase table, 128 entries of 8 bytes, so an
        // entry no test sets has start and stop 0. The fixed seed makes the data the same in every
        // run.
        for (size_t i = 0x400; i < size; ++i) bytes[i] = uint8_t(rng());
    }
    // Start and stop are stored as three bytes each, high byte first, and are not masked here, so
    // a test can set address bits above the chip's 18.
    void phrase(int p, uint32_t start, uint32_t stop) {
        uint8_t *e = &bytes[size_t(p) * 8];
        e[0] = uint8_t(start >> 16), e[1] = uint8_t(start >> 8), e[2] = uint8_t(start);
        e[3] = uint8_t(stop >> 16), e[4] = uint8_t(stop >> 8), e[5] = uint8_t(stop);
    }
    // The high half of a byte plays first: n = 0 is bits 7 to 4, n = 1 bits 3 to 0.
    int nibble(uint32_t start, uint32_t n) const {
        uint32_t a = start + n / 2;
        if (a >= bytes.size()) return 0;
        return (n & 1) ? bytes[a] & 15 : bytes[a] >> 4;
    }
    // Reference output of one voice, scaled as the chip scales it.
    std::vector<float> voice(uint32_t start, uint32_t stop, float gain, size_t len) const {
        std::vector<float> out(len, 0.0f);
        ref_decoder d;
        // The stop byte is played too: 0x3100 to 0x3101 gives 2 * 1 + 2 = 4 nibbles. Samples after
        // the last one stay 0.
        uint32_t count = 2 * (stop - start) + 2;
        for (uint32_t n = 0; n < count && n < len; ++n) out[n] = float(d.next(nibble(start, n))) * gain / 2048.0f;
        return out;
    }
};

struct oki : ::testing::Test {
    test_rom rom;
    oki6295 chip;
    int flushes = 0;
    std::vector<uint32_t> rates;

    void SetUp() override {
        chip.init(1000000, true);
        // The chip reads through this pointer, so phrases written to the ROM later are seen, but
        // the vector must not be resized.
        chip.rom = rom.bytes.data();
        chip.rom_size = uint32_t(rom.bytes.size());
        chip.user = this;
        chip.flush = [](void *u) { ++static_cast<oki *>(u)->flushes; };
        chip.rate_changed = [](void *u, uint32_t r) { static_cast<oki *>(u)->rates.push_back(r); };
        rom.phrase(1, 0x1000, 0x1400);
        rom.phrase(2, 0x2000, 0x2010);
        rom.phrase(3, 0x3000, 0x3000); // empty: stop equals start
        rom.phrase(4, 0x3100, 0x3101); // two bytes, four nibbles
        rom.phrase(5, 0x8000, 0x8100);
    }
    std::vector<float> run(size_t n) {
        std::vector<float> out(n);
        chip.generate(out.data(), uint32_t(n));
        return out;
    }
    // Sends the two-byte start: bit 7 with the phrase number, then voice bits in the high half and
    // the attenuation code in the low half. 0x42 is voice 2 at code 2.
    void start(int phrase, uint8_t voices_and_gain) {
        chip.write_command(uint8_t(0x80 | phrase));
        chip.write_command(voices_and_gain);
    }
};

TEST_F(oki, step_table_matches_the_standard_sizes) {
    // The chip's own decode of repeated nibble 7 climbs the step sizes one by one.
    rom.phrase(6, 0x5000, 0x5010);
    // The fill ends at 0x5011 because stop is inclusive: 0x11 bytes make the 34 nibbles compared
    // below.
    std::fill(rom.bytes.begin() + 0x5000, rom.bytes.begin() + 0x5011, uint8_t(0x77));
    start(6, 0x10);
    auto out = run(34);
    auto want = rom.voice(0x5000, 0x5010, 1.0f, 34);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], std::clamp(want[i], -1.0f, 1.0f)) << i;
}

TEST_F(oki, a_phrase_plays_its_nibbles_then_stops) {
    start(1, 0x10);
    // The upper four status bits read 1; each low bit is a playing voice.
    EXPECT_EQ(chip.read_status(), 0xf1);
    const size_t len = 2 * 0x400 + 2;
    // The 50 extra samples check that the output is zero after the phrase ends.
    auto out = run(len + 50);
    auto want = rom.voice(0x1000, 0x1400, 1.0f, len + 50);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], std::clamp(want[i], -1.0f, 1.0f)) << i;
    EXPECT_EQ(chip.read_status(), 0xf0);
}

TEST_F(oki, four_voices_add_before_the_clamp) {
    start(1, 0x10); // attenuation code 0: 1.0
    start(2, 0x21); // code 1: 0.6875
    start(5, 0x42); // code 2: 0.5
    start(4, 0x84); // code 4: 0.25
    EXPECT_EQ(chip.read_status(), 0xff);
    auto out = run(3000);
    auto v0 = rom.voice(0x1000, 0x1400, 1.0f, 3000), v1 = rom.voice(0x2000, 0x2010, 0.6875f, 3000),
         v2 = rom.voice(0x8000, 0x8100, 0.5f, 3000), v3 = rom.voice(0x3100, 0x3101, 0.25f, 3000);
    bool clamped = false;
    for (size_t i = 0; i < out.size(); ++i) {
        // The voices last 2050, 34, 514 and 4 samples, so the sum is checked with four voices down
        // to none.
        float sum = v0[i] + v1[i] + v2[i] + v3[i];
        clamped = clamped || std::abs(sum) > 1.0f;
        ASSERT_NEAR(out[i], std::clamp(sum, -1.0f, 1.0f), 1e-6) << i;
    }
    (void)clamped;
}

TEST_F(oki, status_shows_each_playing_voice) {
    start(1, 0x10);
    start(1, 0x40);
    EXPECT_EQ(chip.read_status(), 0xf5);
}

// With a phrase pending, bit 7 means voice 3 rather than a new phrase number.
TEST_F(oki, second_byte_with_bit_7_starts_voice_3) {
    chip.write_command(0x81);
    chip.write_command(0x80);
    EXPECT_EQ(chip.read_status(), 0xf8);
    EXPECT_EQ(chip.pending_phrase, -1);
}

TEST_F(oki, a_busy_voice_keeps_its_phrase) {
    start(1, 0x10);
    run(10);
    // Had this start been taken, the voice would stand at 0x2000 with nibble 0.
    start(2, 0x10);
    EXPECT_EQ(chip.voices[0].phrase_start, 0x1000u);
    EXPECT_EQ(chip.voices[0].nibble, 10u);
}

TEST_F(oki, stop_commands_and_flushes) {
    start(1, 0x10);
    start(1, 0x20);
    int before = flushes;
    chip.write_command(0x81); // first byte: no flush
    EXPECT_EQ(flushes, before);
    chip.write_command(0x00); // taken as the second byte
    EXPECT_EQ(flushes, before + 1);
    chip.write_command(0x00); // a stop with no voice bits only flushes
    EXPECT_EQ(flushes, before + 2);
    EXPECT_EQ(chip.read_status() & 0x0f, 0x03);
    // Stop commands carry the voices in bits 3 to 6: 0x08 stops voice 0, 0x78 all four.
    chip.write_command(0x08);
    EXPECT_EQ(chip.read_status() & 0x0f, 0x02);
    chip.write_command(0x78);
    EXPECT_EQ(chip.read_status(), 0xf0);
    before = flushes;
    chip.reset();
    EXPECT_EQ(flushes, before + 1);
}

TEST_F(oki, silent_codes_play_busy_and_quiet) {
    for (uint8_t code = 9; code < 16; ++code) {
        chip.init(1000000, true);
        start(4, uint8_t(0x10 | code));
        EXPECT_EQ(chip.read_status(), 0xf1);
        // Phrase 4 is four nibbles long, so a silent voice still takes its full time before the
        // busy bit clears.
        auto out = run(4);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float f) { return f == 0.0f; }));
        EXPECT_EQ(chip.read_status(), 0xf0);
    }
}

TEST_F(oki, empty_phrase_does_not_start_and_one_byte_more_plays_four_nibbles) {
    start(3, 0x10);
    EXPECT_EQ(chip.read_status(), 0xf0);
    start(4, 0x10);
    run(3);
    EXPECT_EQ(chip.read_status(), 0xf1);
    // The busy bit drops with the fourth nibble itself, not one sample later.
    run(1);
    EXPECT_EQ(chip.read_status(), 0xf0);
}

TEST_F(oki, reads_past_the_rom_decode_as_nibble_zero) {
    test_rom small(0x2000);
    small.phrase(1, 0x1ff0, 0x2100);
    chip.rom = small.bytes.data();
    chip.rom_size = uint32_t(small.bytes.size());
    start(1, 0x10);
    // 546 nibbles, of which the first 32 come from the ROM and the rest lie past its end.
    const size_t len = 2 * (0x2100 - 0x1ff0) + 2;
    auto out = run(len);
    auto want = small.voice(0x1ff0, 0x2100, 1.0f, len);
    for (size_t i = 0; i < len; ++i) ASSERT_FLOAT_EQ(out[i], want[i]) << i;
    // Past the end the signal grows by the smallest delta while the step sinks to 0.
    EXPECT_EQ(chip.voices[0].adpcm.step, 0);
    // Nibble 0 lowers the index by 1, so 60 nibbles past the end are enough to sink from 48 to 0.
    // The step is then 16 and each sample adds 16 >> 3 = 2, unless the signal has reached its
    // upper limit.
    const size_t past = 2 * (0x2000 - 0x1ff0) + 60;
    if (chip.voices[0].adpcm.signal < 2047)
        EXPECT_FLOAT_EQ(out[past] - out[past - 1], 2.0f / 2048.0f);
    else
        EXPECT_FLOAT_EQ(out[len - 1], 2047.0f / 2048.0f);
}

TEST_F(oki, phrase_table_reads_beyond_the_rom_are_zero_and_addresses_keep_18_bits) {
    rom.phrase(7, 0xfc1000, 0xfc1010);
    start(7, 0x10);
    EXPECT_EQ(chip.voices[0].phrase_start, 0x01000u);
    std::vector<uint8_t> tiny(0x3c, 0); // ends inside entry 7
    chip.rom = tiny.data();
    chip.rom_size = uint32_t(tiny.size());
    // Voice 0 is still playing, so the second start goes to voice 1, bit 1 of the status.
    start(7, 0x20);
    EXPECT_EQ(chip.read_status() & 2, 0); // start 0, stop 0: not started
}

TEST_F(oki, pin7_reports_the_two_rates_without_flushing) {
    int before = flushes;
    chip.set_pin7(false);
    chip.set_pin7(true);
    // Exactly two entries: each change is reported once, and the fixture's init added none.
    EXPECT_EQ(rates, (std::vector<uint32_t>{6060, 7575}));
    EXPECT_EQ(flushes, before);
    EXPECT_EQ(oki6295::rate_for(1000000, true), 7575u);
}

TEST_F(oki, state_round_trip_mid_phrase) {
    start(1, 0x12);
    start(5, 0x40);
    run(333);
    // Nonzero reserved fields, one of them in an idle voice, show that they are saved and restored
    // as well.
    chip.voices[0].adpcm.reserved1 = 11;
    chip.voices[1].adpcm.reserved2 = -5;
    chip.voices[2].adpcm.reserved3 = 9;
    // A first byte alone leaves phrase 3 pending, so the state also holds a half-finished command.
    chip.write_command(0x83);
    krv::state_writer w;
    chip.save_state(w);
    ASSERT_EQ(w.size(), oki6295::state_size);
    oki6295 other;
    other.init(1000000, false);
    // The ROM is not part of the state; without it the second chip could not play on alike.
    other.rom = chip.rom;
    other.rom_size = chip.rom_size;
    krv::state_reader r(w.data.data(), w.size());
    other.load_state(r);
    ASSERT_FALSE(r.error);
    krv::state_writer w2;
    other.save_state(w2);
    EXPECT_EQ(w.data, w2.data);
    // 4000 samples run past the end of both phrases (2050 and 514 nibbles), so stopping is
    // compared too.
    std::vector<float> a(4000), b(4000);
    chip.generate(a.data(), 4000);
    other.generate(b.data(), 4000);
    EXPECT_EQ(a, b);
}

} // namespace
