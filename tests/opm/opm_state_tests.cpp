// Restoring truncated and mutated engine blobs: never a crash, and a refused
// blob leaves the chip exactly as it was.
#include "tests/opm/opm_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace opm_test;

namespace {

void song(opm::ym2151 &chip) {
    w(chip, 0x18, 0xc8);
    w(chip, 0x19, 0xff);
    w(chip, 0x19, 0x7f);
    for (int c = 0; c < 8; ++c) {
        plain_channel(chip, c, uint8_t(c), uint8_t(0x30 + c * 5));
        w(chip, uint8_t(0x38 + c), 0x73);
        w(chip, 0x08, uint8_t(0x78 | c));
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

TEST_F(blob_restore, out_of_range_values_are_refused) {
    // The first operator's envelope and state follow the globals and feedback words.
    auto bad = blob;
    // Tag, registers, 31 bytes of globals, then channel 0's two feedback words.
    const size_t first_op = 4 + 256 + 31 + 8;
    bad[first_op + 4] = 0xff; // env low byte
    bad[first_op + 5] = 0xff; // env 65535
    recording_intf i;
    opm::ym2151 fresh(i);
    EXPECT_FALSE(fresh.restore(bad));
    bad = blob;
    bad[first_op + 6] = 9; // envelope state
    EXPECT_FALSE(fresh.restore(bad));
    bad = blob;
    bad[0] ^= 1; // tag
    EXPECT_FALSE(fresh.restore(bad));
    // The LFO's fields among the globals: countdown (4 bytes), register (2), slot, due
    // flag, tick count, AM latch.
    const size_t globals = 4 + 256;
    struct row {
        size_t at;
        std::vector<uint8_t> bytes;
        const char *what;
    };
    const row lfo_rows[] = {
        {globals + 4, {0, 0, 0, 0}, "countdown 0"},
        {globals + 4, {1, 0, 4, 0}, "countdown beyond the slowest rate"},
        {globals + 10, {8}, "slot 8"},
        {globals + 11, {2}, "due flag 2"},
        {globals + 12, {16}, "tick count 16"},
        {globals + 13, {254}, "AM latch 254"},
    };
    for (const row &r : lfo_rows) {
        bad = blob;
        std::copy(r.bytes.begin(), r.bytes.end(), bad.begin() + ptrdiff_t(r.at));
        EXPECT_FALSE(fresh.restore(bad)) << r.what;
    }
    EXPECT_TRUE(fresh.restore(blob));
}

TEST_F(blob_restore, a_blob_of_the_earlier_lfo_model_loads_with_its_phase) {
    // Save states made before the chip's LFO clock hold "OPM1": a 30-bit phase
    // accumulator, the phase and the last noise copy where the LFO fields are now.
    const size_t lfo = 4 + 256 + 4;
    auto old_blob = [&](uint32_t accumulator, uint8_t phase) {
        std::vector<uint8_t> v(blob.begin(), blob.begin() + ptrdiff_t(lfo));
        v[3] = '1';
        for (int b = 0; b < 4; ++b) v.push_back(uint8_t(accumulator >> (8 * b)));
        v.push_back(phase);
        v.push_back(0x5a);
        v.insert(v.end(), blob.begin() + ptrdiff_t(lfo + 11), blob.end());
        return v;
    };
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(old_blob(uint32_t(200) << 22, 200)));
    EXPECT_EQ(fresh.lfo_register(), 200); // the song's saw at LFRQ 0xC8
    EXPECT_EQ(fresh.lfo_am_latch(), ((255 - 200) * 127) >> 7);
    EXPECT_EQ(fresh.lfo_pm_latch(), 0x80 | ((55 * 127) >> 7));
    const auto out = render(fresh, 2000); // the song plays on
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const opm::frame &f) { return f.left != 0; }));
    std::vector<uint8_t> now;
    fresh.save(now);
    EXPECT_EQ(now.size(), blob.size()); // and it saves in today's form
    EXPECT_FALSE(fresh.restore(old_blob(1u << 30, 0)));
    auto cut = old_blob(0, 0);
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(fresh.restore(cut));
}

} // namespace
