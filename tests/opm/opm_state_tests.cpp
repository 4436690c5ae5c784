// Restoring truncated and mutated engine blobs: never a crash, and a refused
// blob leaves the chip exactly as it was.
#include "tests/opm/opm_fixture.h"

#include <gtest/gtest.h>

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

TEST_F(blob_restore, every_truncation_is_safe) {
    for (size_t n = 0; n <= blob.size(); ++n)
        try_blob(std::vector<uint8_t>(blob.begin(), blob.begin() + ptrdiff_t(n)));
    recording_intf i;
    opm::ym2151 empty(i);
    EXPECT_FALSE(empty.restore({}));
}

TEST_F(blob_restore, mutated_bytes_are_safe) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        auto bad = blob;
        int flips = 1 + int(rng() % 6);
        for (int f = 0; f < flips; ++f)
            bad[rng() % bad.size()] = uint8_t(rng());
        try_blob(bad);
    }
}

TEST_F(blob_restore, out_of_range_values_are_refused) {
    // The first operator's envelope and state follow the globals and feedback words.
    auto bad = blob;
    // Tag, registers, 31 bytes of globals, then channel 0's two feedback words.
    const size_t first_op = 4 + 256 + 31 + 8;
    bad[first_op + 4] = 0xff;  // env low byte
    bad[first_op + 5] = 0xff;  // env 65535
    recording_intf i;
    opm::ym2151 fresh(i);
    EXPECT_FALSE(fresh.restore(bad));
    bad = blob;
    bad[first_op + 6] = 9;     // envelope state
    EXPECT_FALSE(fresh.restore(bad));
    bad = blob;
    bad[0] ^= 1;               // tag
    EXPECT_FALSE(fresh.restore(bad));
    // The LFO's fields among the globals: countdown (4 bytes), register (2), slot, due
    // flag, tick count, AM latch.
    const size_t globals = 4 + 256;
    struct row { size_t at; std::vector<uint8_t> bytes; const char *what; };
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

} // namespace
