// Runs of our own test sets: every version's set checks and loads, the sound
// program plays FM and ADPCM, and the main program's vblank count, latch
// round trips and picture.
#include <set>
#include <string>

#include "tests/board/board_fixture.h"

namespace krv {
namespace {

uint32_t wram_long(uint32_t address) {
    const uint32_t i = (address & 0xFFFF) >> 1;
    return uint32_t(g_board->work_ram[i]) << 16 | g_board->work_ram[i + 1];
}

uint16_t z80_word(uint16_t address) {
    return uint16_t(g_board->z80_ram[address - 0xD000] | g_board->z80_ram[address - 0xD000 + 1] << 8);
}

class testrom_run : public test::board_fixture, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override { start(GetParam()); }
};

TEST_P(testrom_run, set_checks_loads_and_plays_sound) {
    char err[512] = {};
    EXPECT_TRUE(g_adapters[GetParam()].verify_rom_set(test::testrom_path(GetParam()).c_str(), err, sizeof err)) << err;
    bench::run_result r;
    int adpcm_frames = 0; // frames that end with an ADPCM voice sounding
    for (int f = 0; f < 120; ++f) {
        bench::run_frames(g_adapters[GetParam()], 1, r);
        for (const oki_voice &v : g_board->oki.voices)
            if (v.playing && v.volume > 0.0f) {
                ++adpcm_frames;
                break;
            }
    }
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(g_board->frame_count, 120u);
    EXPECT_GT(adpcm_frames, 10);
    EXPECT_EQ(g_board->z80_ram[0], 0x5A) << "sound program set-up";
    EXPECT_GT(z80_word(0xD001), 100) << "YM2151 timer interrupts";
    EXPECT_GT(z80_word(0xD008), 0) << "ADPCM phrase starts";
    EXPECT_EQ(g_board->z80_ram[0x0A], 0xB0);
    EXPECT_EQ(g_board->z80_ram[0x0B], 0xB1);
    size_t loud = 0;
    for (int16_t s : r.audio) loud += (s > 1000 || s < -1000);
    EXPECT_GT(loud, r.audio.size() / 10) << "audible output";
}

TEST_P(testrom_run, main_program_runs_on_the_vblank) {
    bench::run_result r;
    bench::run_frames(g_adapters[GetParam()], 300, r);
    EXPECT_EQ(wram_long(0xFF0000), 0x4B525654u) << "set-up done";
    EXPECT_EQ(g_board->work_ram[0x28 / 2], 0) << "unexpected exception";
    // The first vblank interrupt comes before the program has set up; allow one.
    EXPECT_GE(wram_long(0xFF0004) + 1, g_board->frame_count);
    EXPECT_LE(wram_long(0xFF0004), g_board->frame_count);
    // Round trip through the latches: the sound program took every command
    // but perhaps the one sent in the last frame, and saw the last one sent.
    const uint16_t sent = g_board->work_ram[0x24 / 2];
    EXPECT_GT(sent, 0) << "commands sent";
    EXPECT_GE(z80_word(0xD005) + 1, sent) << "commands taken by the sound program";
    EXPECT_LE(z80_word(0xD005), sent);
    if (z80_word(0xD005) == sent) {
        EXPECT_EQ(g_board->z80_ram[3], uint8_t(sent)) << "latch 2";
        EXPECT_EQ(g_board->z80_ram[4], uint8_t(g_board->work_ram[0x26 / 2])) << "latch 1";
    }
    EXPECT_EQ(g_board->work_ram[0x32 / 2], 0x600D) << "all families passed";
    bench::grab_picture(g_adapters[GetParam()], r);
    std::set<uint32_t> colours(r.picture.begin(), r.picture.end());
    EXPECT_GT(colours.size(), 8u);
    // Every layer shows somewhere: frame pens 0x000-0x1FF are sprites, then
    // 512 pens each for the 8x8, 16x16 and 32x32 layers.
    int shown[4] = {};
    const pen_bitmap &frame = g_board->video.frame;
    for (int y = 16; y < 240; ++y)
        for (int x = 64; x < 448; ++x)
            if (frame.at(x, y) < 0x800) ++shown[frame.at(x, y) >> 9];
    for (int layer = 0; layer < 4; ++layer) EXPECT_GT(shown[layer], 384 * 224 / 50) << "layer " << layer;
    bench::write_png((std::string(KRV_TESTROM_DIR) + "/board_test_" + std::to_string(GetParam()) + ".png").c_str(),
                     r.picture.data(), 384, 224);
    bench::write_wav((std::string(KRV_TESTROM_DIR) + "/board_test_" + std::to_string(GetParam()) + ".wav").c_str(),
                     r.audio, 55930);
}

INSTANTIATE_TEST_SUITE_P(versions, testrom_run, ::testing::Values(0, 1, 2));

} // namespace
} // namespace krv
