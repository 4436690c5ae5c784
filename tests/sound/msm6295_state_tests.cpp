// MSM6295 state loads from truncated or out-of-range data fail and leave the chip as it was.
#include "board/msm6295.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using krv::oki6295;

namespace {

struct oki_state : ::testing::Test {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x40000, 0x5a);
    oki6295 chip;
    std::vector<uint8_t> good;

    void SetUp() override {
        chip.init(1000000, true);
        chip.rom = rom.data();
        chip.rom_size = uint32_t(rom.size());
        // Only the low bytes are set here; the upper ones keep the 0x5a fill in start and stop
        // alike. The span is therefore 0x70 bytes, and the voice lasts 2 * 0x70 + 2 = 226 nibbles,
        // the count the cases below build on.
        rom[8 + 2] = 0x10, rom[8 + 5] = 0x80; // phrase 1: 0x10..0x80
        chip.write_command(0x81);
        // Bits 4 and 5 start voices 0 and 1, so voices 2 and 3 are idle in the saved state; the 50
        // samples then leave both started voices mid-phrase.
        chip.write_command(0x30);
        float out[50];
        chip.generate(out, 50);
        krv::state_writer w;
        chip.save_state(w);
        good = w.data;
    }
    // Loads into a chip in a different state and checks it is untouched on failure.
    bool load(const std::vector<uint8_t> &bytes) {
        oki6295 other;
        other.init(1000000, false);
        krv::state_writer before;
        other.save_state(before);
        krv::state_reader r(bytes.data(), bytes.size());
        other.load_state(r);
        krv::state_writer after;
        other.save_state(after);
        // Comparing two full saves catches a load that applied early fields before failing on a
        // later one.
        if (r.error) {
            EXPECT_EQ(before.data, after.data);
        }
        return !r.error;
    }
    // Copies the good state and overwrites n raw bytes; offset + n must stay within it.
    std::vector<uint8_t> with(size_t offset, const void *v, size_t n) const {
        auto b = good;
        std::memcpy(&b[offset], v, n);
        return b;
    }
};

// Offsets of voice 0's fields in the 141-byte state; voice 2 never started.
constexpr size_t v0 = 5, v2 = v0 + 2 * 34, f_playing = 0, f_nibble = 1, f_count = 5, f_signal = 9, f_step = 13,
                 f_volume = 26, f_start = 30;

TEST_F(oki_state, good_state_loads) { EXPECT_TRUE(load(good)); }

TEST_F(oki_state, every_truncation_fails) {
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(load(std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(n)))) << n;
}

// Each case spoils one field. Nibble 226 is refused because voice 0 is still marked playing and
// its count is 226; gain 0.7 because the attenuation codes give no such value (0.6875 is the near
// one); and a voice that was not started may not carry decoder values.
TEST_F(oki_state, out_of_range_values_fail) {
    auto i32 = [&](size_t at, int32_t v) { return with(at, &v, 4); };
    auto u32 = [&](size_t at, uint32_t v) { return with(at, &v, 4); };
    auto f32 = [&](size_t at, float v) { return with(at, &v, 4); };
    uint8_t one = 1, two = 2;
    // clang-format off
    const std::vector<std::vector<uint8_t>> bad = {
        i32(0, 128), i32(0, -2), with(4, &two, 1), with(v0 + f_playing, &two, 1),
        i32(v0 + f_step, 49), i32(v0 + f_step, -1), i32(v0 + f_signal, 2048), i32(v0 + f_signal, -2049),
        f32(v0 + f_volume, std::numeric_limits<float>::quiet_NaN()),
        f32(v0 + f_volume, std::numeric_limits<float>::infinity()), f32(v0 + f_volume, -0.5f),
        u32(v0 + f_count, 0x80001), u32(v0 + f_nibble, 0x1000), u32(v0 + f_start, 0x40000),
        f32(v0 + f_volume, 0.7f), f32(v0 + f_volume, 0.5f + 1.0f / 1024),
        u32(v0 + f_count, 225), u32(v0 + f_start, 0x3ffff), u32(v0 + f_nibble, 226),
        i32(v2 + f_signal, 16), i32(v2 + f_step, 1), u32(v2 + f_start, 0x100), f32(v2 + f_volume, 0.5f),
        u32(v2 + f_count, 2), with(v2 + f_playing, &one, 1),
    };
    // clang-format on
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(load(bad[i])) << "case " << i;
    // Voice 0 stopped at its end, and started but not yet decoded.
    auto stopped = u32(v0 + f_nibble, 226);
    // Position 226 is accepted once the playing flag is clear.
    stopped[v0 + f_playing] = 0;
    EXPECT_TRUE(load(stopped));
    auto fresh = good;
    // Position, signal and step go to 0 together, as they stand between a start command and the
    // first sample.
    for (size_t f : {f_nibble, f_signal, f_step}) std::memset(&fresh[v0 + f], 0, 4);
    EXPECT_TRUE(load(fresh));
    EXPECT_TRUE(load(i32(0, 127)));
    EXPECT_TRUE(load(i32(v0 + f_step, 48)));
    EXPECT_TRUE(load(f32(v0 + f_volume, 0.09375f)));
    EXPECT_TRUE(load(f32(v0 + f_volume, 0.0f)));
}

TEST_F(oki_state, an_earlier_error_leaves_the_chip_alone) {
    oki6295 other;
    other.init(1000000, false);
    krv::state_reader r(good.data(), good.size());
    // These bytes load on their own, so only the earlier failure can stop them; the saved chip had
    // pin 7 high.
    r.fail();
    other.load_state(r);
    EXPECT_EQ(other.pin7, 0);
    EXPECT_EQ(other.pending_phrase, -1);
}

} // namespace
