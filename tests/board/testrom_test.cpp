// Runs of our own test sets: every version's set checks and loads, the sound
// program plays FM and ADPCM, the main program's vblank count and latch round
// trips, and its pictures through every phase against the reference model.
#include <set>
#include <string>
#include <vector>

#include "formats/wav.h"
#include "tests/board/board_fixture.h"
#include "tests/video/reference_video.h"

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
    EXPECT_EQ(g_board->work_ram[0x34 / 2], 0) << "MZT-B products that differed from MULU";
    // The multiplier is driven only where the chip has one.
    const bool multiplier = GetParam() != 0;
    EXPECT_EQ(g_board->work_ram[0x16 / 2], multiplier ? 0x600D : 0xFFFF);
    EXPECT_EQ(g_board->regs_b[1], multiplier ? 3 : 0);
    bench::grab_picture(g_adapters[GetParam()], r);
    std::set<uint32_t> colours(r.picture.begin(), r.picture.end());
    EXPECT_GT(colours.size(), 8u);
    bench::write_png((std::string(KRV_TESTROM_DIR) + "/board_test_" + std::to_string(GetParam()) + ".png").c_str(),
                     r.picture.data(), 384, 224);
    formats::write_wav(std::string(KRV_TESTROM_DIR) + "/board_test_" + std::to_string(GetParam()) + ".wav", r.audio,
                       55930);
}

// The program steps the picture through sixteen phases of eight frames:
// every frame is compared with the per-pixel reference model of the video
// chips, and the phases together reach every path of the renderer.
TEST_P(testrom_run, every_frame_matches_the_reference_renderer) {
    krv_test::reference_video ref;
    ref.rom = g_board->roms.gfx.data();
    ref.rom_size = g_board->roms.gfx.size();
    ref.cfg = g_board->video.config;
    ref.vram = g_board->gfx_ram;
    ref.ra = g_board->regs_a;
    ref.rb = g_board->regs_b;
    krv_test::reference_coverage seen;
    std::set<std::vector<uint16_t>> phases;
    std::set<uint16_t> orders;
    int unflipped = 0, plain_rows = 0, sprites_between = 0, enable_bit_off = 0;
    for (int f = 1; f <= 16 * 8 + 8; ++f) {
        ASSERT_TRUE(g_board->run_frame()) << "frame " << f;
        ref.render();
        const std::string diff = ref.differences(g_board->video);
        ASSERT_TRUE(diff.empty()) << "frame " << f << ": " << diff;
        ref.latch();
        if (f < 8) continue; // set-up
        seen.add(ref);
        const uint16_t vc = g_board->regs_a[0x22 / 2], lc = g_board->regs_b[0x26 / 2];
        phases.insert({vc, lc, g_board->regs_b[0x28 / 2], g_board->regs_b[0x2A / 2], g_board->regs_b[0x2C / 2],
                       g_board->regs_b[0x2E / 2]});
        orders.insert(uint16_t(lc >> 6));
        unflipped += !(vc & 0x8000);
        plain_rows += !(vc & 1);
        const int bottom = (lc >> 6) & 3, top = (lc >> 12) & 3;
        sprites_between += bottom != 0 && top != 0 && (((lc >> 8) & 3) == 0 || ((lc >> 10) & 3) == 0);
        // A tilemap whose video control bit is on, turned off by this version's own enable bit.
        enable_bit_off += (lc & ref.cfg->layer_enable_masks[0]) == 0 ||
                          ((vc & 4) && (lc & ref.cfg->layer_enable_masks[1]) == 0) ||
                          ((vc & 8) && (lc & ref.cfg->layer_enable_masks[2]) == 0);
    }
    EXPECT_EQ(phases.size(), 16u);
    EXPECT_GE(orders.size(), 8u);
    EXPECT_GT(seen.flipped, 30u);
    EXPECT_GT(unflipped, 30);
    EXPECT_GT(seen.rowscroll, 30u);
    EXPECT_GT(plain_rows, 30);
    EXPECT_GT(sprites_between, 16);
    EXPECT_GT(enable_bit_off, 16);
    EXPECT_GT(seen.high, 100000u) << "high-priority pens over the sprites";
    EXPECT_GT(seen.sprite, 100000u);
    for (int layer = 0; layer < 3; ++layer) EXPECT_GT(seen.layer[layer], 100000u) << "layer " << layer;
}

INSTANTIATE_TEST_SUITE_P(versions, testrom_run, ::testing::Values(0, 1, 2));

} // namespace
} // namespace krv
