// Decode table landmarks, counts and decode_constant; every form's handlers.
#include <gtest/gtest.h>

#include "cpu/m68000/m68000.h"

namespace krv {
namespace {

// Checks how the core turns opcodes into states: the table that maps each 16-bit opcode to a state
// number, the pattern list with its numbering, and the constant drawn from an opcode. SetUp builds
// the decode table first, because the fixture's tests read it directly. The last test needs no CPU
// and looks only at the static state and handler tables.
struct decode_fixture : ::testing::Test {
    m68000_device cpu;
    void SetUp() override { cpu.build_decode_table(); }
};

TEST_F(decode_fixture, LandmarksAndCounts) {
    const struct {
        // 0x4E74, 0x4E7A, 0x4848 and 0x42C0 are instructions of later 68000-family chips, so here
        // they expect 6, the illegal state. BRA splits on its low byte: 0x6000, with a
        // displacement word to follow, is 981, while 0x6001 and 0x60FF are 982.
        uint16_t opcode, state;
    } cases[] = {{0x4AFC, 6},   {0x4E74, 6},   {0x4E7A, 6},   {0x4848, 6},   {0x42C0, 6},    {0x4E71, 765},
                 {0x6000, 981}, {0x6001, 982}, {0x60FF, 982}, {0xA123, 8},   {0xF000, 9},    {0x7100, 6},
                 {0x0000, 10},  {0x4E40, 759}, {0x4E4F, 759}, {0x4E70, 764}, {0x4E75, 768},  {0x4E77, 770},
                 {0x4E90, 771}, {0x4EFB, 784}, {0x6100, 983}, {0x6101, 984}, {0x7000, 1013}, {0xE7F9, 1534},
                 {0x51C8, 847}, {0x40C0, 561}, {0x46FC, 680}};
    for (const auto &c : cases) EXPECT_EQ(cpu.decode_table[c.opcode], c.state) << std::hex << c.opcode;
    int forms = 0, line_a = 0, line_f = 0, illegal = 0;
    for (uint32_t x = 0; x < 65536; ++x) {
        const uint16_t s = cpu.decode_table[x];
        ASSERT_TRUE(s == 6 || s == 8 || s == 9 || (s >= 10 && s <= 1534)) << x;
        forms += s >= 10;
        line_a += s == 8;
        line_f += s == 9;
        illegal += s == 6;
    }
    // With 4096, 4096 and 11529 below this makes 65536, so a pattern that grows takes opcodes from
    // another count.
    EXPECT_EQ(forms, 45815);
    EXPECT_EQ(line_a, 4096);
    EXPECT_EQ(line_f, 4096);
    EXPECT_EQ(illegal, 11529);
    // Building again over a filled table must change nothing.
    const auto before = cpu.decode_table;
    cpu.build_decode_table();
    EXPECT_EQ(cpu.decode_table, before);
}

TEST_F(decode_fixture, PatternsAreOrderedAndNumbered) {
    int i = 0;
    for (; decode_patterns[i].mask != 0; ++i) {
        // Two entries follow the numbered forms; they count towards i but are exempt from the
        // numbering and order.
        if (i >= m68000_form_count) continue;
        EXPECT_EQ(decode_patterns[i].state, 10 + i);
        if (i > 0) {
            EXPECT_LE(decode_patterns[i - 1].value, decode_patterns[i].value);
        }
    }
    EXPECT_EQ(i, m68000_form_count + 2);
}

TEST_F(decode_fixture, DecodeConstant) {
    // A count field of 0 stands for 8 (0x5000), and byte data is sign-extended: 0x80 gives 0xFF80.
    const struct {
        uint16_t opcode, value;
    } cases[] = {{0x5000, 8}, {0x5E00, 7}, {0x70FF, 0xFFFF}, {0x8000, 15}, {0x4E71, 0x80},
                 {0x0000, 0}, {0xF000, 0}, {0xE200, 1},      {0xC000, 15}, {0x6080, 0xFF80}};
    for (const auto &c : cases) {
        cpu.decoded_word = c.opcode;
        cpu.decode_constant();
        EXPECT_EQ(cpu.op_const, c.value) << std::hex << c.opcode;
    }
}

// Every form has its own handlers: none falls back to the illegal instruction.
TEST(m68000_states, EveryFormHasItsHandlers) {
    for (int s = 10; s <= 1534; ++s) {
        const auto &info = m68000_states[s];
        ASSERT_NE(info.stem, nullptr) << s;
        EXPECT_FALSE(full_handler_table[s] == &m68000_device::illegal_exception_full) << info.stem;
        EXPECT_FALSE(resume_handler_table[s] == &m68000_device::illegal_exception_resume) << info.stem;
        EXPECT_FALSE(full_step_table[s] == &m68000_device::illegal_exception_step) << info.stem;
    }
    EXPECT_EQ(full_handler_table[1535], nullptr);
}

} // namespace
} // namespace krv
