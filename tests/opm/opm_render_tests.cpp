// The opm_render script: parsing, line-numbered errors and timing.
#include "tools/opm_render/opm_script.h"

#include <gtest/gtest.h>

using namespace opm_render;

namespace {

TEST(opm_render_script, parses_writes_waits_comments_and_both_number_forms) {
    std::vector<command> cmds;
    std::string error;
    ASSERT_TRUE(parse_script("# header\n\nw 0x20 199   # RL\n  t 640\nw 8 0X08\n", cmds, error)) << error;
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].kind, command::write);
    EXPECT_EQ(cmds[0].reg, 0x20);
    EXPECT_EQ(cmds[0].value, 199);
    EXPECT_EQ(cmds[1].kind, command::wait);
    EXPECT_EQ(cmds[1].clocks, 640u);
    EXPECT_EQ(cmds[2].value, 8);
}

TEST(opm_render_script, bad_lines_name_their_line) {
    struct row {
        const char *script, *error;
    };
    const row rows[] = {
        {"w 1 2\nx 1\n", "line 2: unknown command 'x'"},
        {"w 0x100 1\n", "line 1: register '0x100' is not a number from 0 to 0xff"},
        {"\n\nw 1 256\n", "line 3: value '256' is not a number from 0 to 0xff"},
        {"w 1\n", "line 1: expected 'w REG VALUE'"},
        {"w 1 2 3\n", "line 1: expected 'w REG VALUE'"},
        {"t\n", "line 1: expected 't CLOCKS'"},
        {"t -5\n", "line 1: clock count '-5'"},
        {"t 12abc\n", "line 1: clock count '12abc'"},
        {"t 0x\n", "line 1: clock count '0x'"},
        {"t 99999999999999999999999\n", "line 1: clock count"},
        {"w 0xzz 1\n", "line 1: register '0xzz'"},
    };
    for (const row &r : rows) {
        std::vector<command> cmds;
        std::string error;
        EXPECT_FALSE(parse_script(r.script, cmds, error)) << r.script;
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << r.script << " gave " << error;
    }
}

TEST(opm_render_script, waits_become_frames_of_64_clocks_and_a_tone_sounds) {
    std::vector<command> cmds;
    std::string error;
    ASSERT_TRUE(parse_script("w 0x20 0xc7\nw 0x28 0x4a\nw 0x80 31\nw 8 8\nt 6400\nt 32\nt 32\n", cmds, error));
    std::vector<int16_t> s;
    ASSERT_TRUE(render_script(cmds, s, error));
    EXPECT_EQ(s.size(), 2u * 101);
    int16_t peak = 0;
    for (int16_t v : s) peak = std::max<int16_t>(peak, v);
    EXPECT_GT(peak, 8000);
}

TEST(opm_render_script, timer_a_keys_csm_at_its_load) {
    std::vector<command> cmds;
    std::string error;
    // Timer A loaded with CSM after ten frames: the channel sounds from the frame of the load.
    ASSERT_TRUE(
        parse_script("w 0x20 0xc7\nw 0x28 0x4a\nw 0x80 31\nt 640\nw 0x10 0xff\nw 0x14 0x81\nt 640\n", cmds, error));
    std::vector<int16_t> s;
    ASSERT_TRUE(render_script(cmds, s, error));
    ASSERT_EQ(s.size(), 40u);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(s[i], 0) << i;
    EXPECT_NE(s[20], 0);
}

} // namespace
