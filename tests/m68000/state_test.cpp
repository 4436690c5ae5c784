// The CPU state image: round trip, short blocks and the rejection of values
// that would index outside the handler tables or the register file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace krv {
namespace {

struct state_fixture : ::testing::Test {
    m68k_flat_bus bus;
    m68000_device cpu;
    void SetUp() override {
        bus.attach(cpu);
        for (int i = 0; i < 17; ++i) cpu.regs[i] = 0x1000u * uint32_t(i + 1);
        cpu.sr = 0x2704;
        cpu.select_stack();
        cpu.pc = 0x402;
        cpu.state = 771;
        cpu.step = 6;
        cpu.pending_state = 0x02000004;
        cpu.irq_request = 0x02000004;
        cpu.irq_level = 2;
        cpu.movem_reg = 15;
    }
    std::vector<uint8_t> save() const {
        state_writer w;
        cpu.save_state(w);
        return w.data;
    }
};

TEST_F(state_fixture, RoundTripIsByteIdentical) {
    const auto first = save();
    ASSERT_EQ(first.size(), m68000_state_bytes);
    m68000_device other;
    other.default_bus = cpu.default_bus;
    other.init();
    state_reader r(first.data(), first.size());
    other.load_state(r);
    EXPECT_FALSE(r.error);
    state_writer w;
    other.save_state(w);
    EXPECT_EQ(w.data, first);
    EXPECT_EQ(other.sp_index, 16u);
}

TEST_F(state_fixture, ShortBlockZeroesTheRest) {
    const auto full = save();
    state_reader r(full.data(), 100);
    m68000_device other;
    other.init();
    other.load_state(r);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(other.regs[16], 0x11000u);
    EXPECT_EQ(other.pc, 0x402u);
    EXPECT_EQ(other.cycles_left, 0);
    EXPECT_EQ(other.sr, 0);
    EXPECT_EQ(other.state, 0);
    EXPECT_EQ(other.sp_index, 15u);
    state_reader tiny(full.data(), 10);
    other.load_state(tiny);
    EXPECT_TRUE(tiny.error);
    EXPECT_EQ(other.regs[0], 0u);
}

// Each row patches one field of a good image; every one must be rejected.
TEST_F(state_fixture, RejectsOutOfRangeFields) {
    struct patch {
        const char *what;
        size_t offset, width;
        uint32_t value;
    };
    const patch bad[] = {
        {"state 1535", 180, 2, 1535}, {"state 0xFFFF", 180, 2, 0xFFFF},   {"odd step", 182, 2, 3},
        {"step 26", 182, 2, 26},      {"pending 6", 184, 4, 6},           {"pending level 8", 184, 4, 0x08000004},
        {"pending 4 without level", 184, 4, 4}, {"pending junk", 184, 4, 0x02000104},
        {"request 5", 167, 4, 5},     {"request level 9", 167, 4, 0x09000004}, {"request 1", 167, 4, 1},
        {"level 8", 163, 4, 8},       {"movem_reg 16", 116, 4, 16},       {"movem_reg huge", 116, 4, 0xFFFFFFFF},
    };
    const auto good = save();
    m68000_device other;
    other.init();
    auto load_patched = [&](const patch &p) {
        auto img = good;
        std::memcpy(img.data() + p.offset, &p.value, p.width);
        state_reader r(img.data(), img.size());
        other.load_state(r);
        return r.error;
    };
    for (const patch &p : bad) {
        EXPECT_TRUE(load_patched(p)) << p.what;
        EXPECT_LE(other.state, 1534) << p.what;
        EXPECT_EQ(other.step % 2, 0) << p.what;
        EXPECT_LT(other.movem_reg, 16u) << p.what;
    }
    const patch ok[] = {{"pending 0", 184, 4, 0}, {"pending trace", 184, 4, 5}, {"pending level 7", 184, 4, 0x07000004},
                        {"trace keeping level 3", 184, 4, 0x03000005}, {"state 1534", 180, 2, 1534},
                        {"step 24", 182, 2, 24}, {"request 0", 167, 4, 0}, {"level 7", 163, 4, 7}};
    for (const patch &p : ok) EXPECT_FALSE(load_patched(p)) << p.what;
}

// Every truncation and single-byte mutation loads without running off a table.
TEST_F(state_fixture, MutatedImagesStaySafe) {
    const auto good = save();
    m68000_device other;
    other.default_bus = cpu.default_bus;
    other.init();
    for (size_t cut = 0; cut <= good.size(); ++cut) {
        state_reader r(good.data(), cut);
        other.load_state(r);
        EXPECT_EQ(r.error, cut < good.size());
    }
    for (size_t i = 0; i < good.size(); ++i) {
        auto img = good;
        img[i] ^= 0xA5;
        state_reader r(img.data(), img.size());
        other.load_state(r);
        if (r.error) continue;
        ASSERT_LE(other.state, 1534);
        other.cycles_left = 64;
        other.run();  // must stay inside the tables and the register file
    }
}

} // namespace
} // namespace krv
