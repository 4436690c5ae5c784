// The ADPCM rate switched through pin 7 on the running board: states saved
// around the switches load, and the runs on from them play as the unbroken run.
#include <vector>

#include "tests/board/board_fixture.h"

namespace krv {
namespace {

using namespace test;

using rate_switch = board_fixture;

// Pin 7 written by the Z80 map at the start of the given frames.
void frame_with_pin7(int frame, bench::run_result &r) {
    static constexpr struct {
        int frame;
        uint8_t level;
    } writes[] = {{3, 0}, {9, 1}, {10, 0}, {13, 1}, {18, 0}, {21, 1}};
    for (const auto &w : writes)
        if (w.frame == frame) g_board->z80_write(0xF006, w.level);
    bench::run_frames(g_adapters[g_board_version], 1, r);
}

// With the sound program's phrases playing, the rate goes to 6,060 Hz and back twice (and
// a write back before the update cancels a switch). A state saved at each frame loads,
// and the run on from it ends in the unbroken run's state, its audio the same past the
// settle frames.
TEST_F(rate_switch, saves_around_switches_load_and_play_on_identically) {
    run(120);
    constexpr int frames = 26;
    bench::run_result unbroken;
    std::vector<std::vector<uint8_t>> saves;
    std::vector<size_t> saved_at;
    std::vector<uint32_t> rates;
    for (int f = 0; f < frames; ++f) {
        saves.push_back(save());
        saved_at.push_back(unbroken.audio.size());
        frame_with_pin7(f, unbroken);
        rates.push_back(g_board->streams.oki_clock.rate);
    }
    const std::vector<uint8_t> end = save();
    // A switch waits for the 20 ms update, which some frames lack.
    const std::vector<uint32_t> expected_rates = {7575, 7575, 7575, 7575, 6060, 6060, 6060, 6060, 6060,
                                                  6060, 6060, 6060, 6060, 7575, 7575, 7575, 7575, 7575,
                                                  6060, 6060, 6060, 7575, 7575, 7575, 7575, 7575};
    ASSERT_EQ(rates, expected_rates) << "the rate after each frame";
    for (int i = 0; i < frames && !HasFailure(); ++i) {
        ASSERT_TRUE(g_board->load_state(saves[size_t(i)].data(), saves[size_t(i)].size())) << "frame " << i;
        bench::run_result replay;
        for (int f = i; f < frames; ++f) frame_with_pin7(f, replay);
        EXPECT_TRUE(save() == end) << "frame " << i;
        EXPECT_TRUE(bench::replay_audio_matches(unbroken.audio, saved_at[size_t(i)], replay.audio)) << "frame " << i;
    }
}

} // namespace
} // namespace krv
