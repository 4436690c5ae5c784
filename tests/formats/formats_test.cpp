// The WAV file's header fields and sample bytes.
#include "formats/wav.h"

#include <gtest/gtest.h>

namespace {

TEST(wav_image, header) {
    auto wav = formats::wav_image({1, -1, 2, -2}, 55930);
    ASSERT_EQ(wav.size(), 44u + 8);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(wav[22], 2);                                    // channels
    EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 55930); // rate
    EXPECT_EQ(wav[34], 16);                                   // bits
    EXPECT_EQ(wav[40], 8);                                    // data bytes
    EXPECT_EQ(wav[46], 0xff);                                 // -1, low byte
}

} // namespace
