// The Z80's 86-byte state image: field offsets, round trip with the slots'
// high halves, masked 16-bit use, truncated images and refused values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/state_io.h"
#include "cpu/z80/z80_cpu.h"

namespace {

// Pins down the byte image that z80_cpu saves and loads. save() turns a CPU into bytes, and
// g_image pairs each field's offset with a setter, so one loop can check both placement and round
// trip. The other tests load a cut or patched image, or run an instruction with high halves set.
// Failure is read from the state_reader's error flag, not from load_state() itself. A failed load
// may still change the CPU, so the tests also look at what it kept.
std::vector<uint8_t> save(const z80_cpu &c) {
    krv::state_writer w;
    c.save_state(w);
    return w.data;
}

// set is a plain function pointer, so the lambdas in the table cannot capture anything. Setters
// for bytes with a restricted range ignore the value passed in and store a legal one. For iff1 at
// offset 60 the low byte would be 0xD4 + 60 = 0x110, cut to 0x10, where a flag takes 0 or 1.
struct image_field {
    int offset;
    int size;
    void (*set)(z80_cpu &, uint32_t);
};

const image_field g_image[] = {
    {0, 4, [](z80_cpu &c, uint32_t v) { c.inst_pc = v; }},
    {4, 4, [](z80_cpu &c, uint32_t v) { c.pc = v; }},
    {8, 4, [](z80_cpu &c, uint32_t v) { c.sp = v; }},
    {12, 4, [](z80_cpu &c, uint32_t v) { c.af = v; }},
    {16, 4, [](z80_cpu &c, uint32_t v) { c.bc = v; }},
    {20, 4, [](z80_cpu &c, uint32_t v) { c.de = v; }},
    {24, 4, [](z80_cpu &c, uint32_t v) { c.hl = v; }},
    {28, 4, [](z80_cpu &c, uint32_t v) { c.ix = v; }},
    {32, 4, [](z80_cpu &c, uint32_t v) { c.iy = v; }},
    {36, 4, [](z80_cpu &c, uint32_t v) { c.wz = v; }},
    {40, 4, [](z80_cpu &c, uint32_t v) { c.af_alt = v; }},
    {44, 4, [](z80_cpu &c, uint32_t v) { c.bc_alt = v; }},
    {48, 4, [](z80_cpu &c, uint32_t v) { c.de_alt = v; }},
    {52, 4, [](z80_cpu &c, uint32_t v) { c.hl_alt = v; }},
    {56, 1, [](z80_cpu &c, uint32_t v) { c.r = uint8_t(v); }},
    {57, 1, [](z80_cpu &c, uint32_t) { c.r_bit7 = 0x80; }},
    {58, 1, [](z80_cpu &c, uint32_t) { c.q_prev = 0x28; }},
    {59, 1, [](z80_cpu &c, uint32_t) { c.q = 0x28; }},
    {60, 1, [](z80_cpu &c, uint32_t) { c.iff1 = 1; }},
    {61, 1, [](z80_cpu &c, uint32_t) { c.iff2 = 1; }},
    {62, 1, [](z80_cpu &c, uint32_t) { c.halted = 1; }},
    {63, 1, [](z80_cpu &c, uint32_t v) { c.im = uint8_t(v); }},
    {64, 1, [](z80_cpu &c, uint32_t v) { c.i = uint8_t(v); }},
    {65, 1, [](z80_cpu &c, uint32_t v) { c.nmi_line = uint8_t(v); }},
    {66, 1, [](z80_cpu &c, uint32_t) { c.nmi_pending = 1; }},
    {67, 1, [](z80_cpu &c, uint32_t v) { c.irq_line = uint8_t(v); }},
    {68, 4, [](z80_cpu &c, uint32_t v) { c.hold_line = v; }},
    {72, 4, [](z80_cpu &c, uint32_t v) { c.line6 = v; }},
    {76, 1, [](z80_cpu &c, uint32_t) { c.ei_delay = 1; }},
    {77, 1, [](z80_cpu &c, uint32_t) { c.ld_a_ir_flag = 1; }},
    {78, 4, [](z80_cpu &c, uint32_t v) { c.index_addr = v & 0xFFFF; }},
    {82, 4, [](z80_cpu &c, uint32_t v) { c.cycles_left = int32_t(v); }},
};

// Fields compared after a load (the callbacks and counts are not in the image).
bool same_image_fields(const z80_cpu &a, const z80_cpu &b) { return save(a) == save(b); }

TEST(z80_state, offsets_and_round_trip) {
    z80_cpu a;
    a.init();
    EXPECT_EQ(save(a).size(), size_t(z80_state_size));
    for (const image_field &fld : g_image) {
        z80_cpu c;
        c.init();
        const std::vector<uint8_t> before = save(c);
        // Adding the offset gives the 4-byte slots different values, so two swapped slots cannot
        // pass: pc gets 0xA1B2C3D8 and sp 0xA1B2C3DC. One-byte fields that use the value keep its
        // low byte, so im at 63 becomes 0x13 and must still load.
        const uint32_t value = 0xA1B2C3D4u + uint32_t(fld.offset);
        fld.set(c, value);
        const std::vector<uint8_t> after = save(c);
        for (int n = 0; n < z80_state_size; ++n) {
            // Bytes outside the field must stay the same, which catches a wrong offset, a wrong
            // width or an overlap with a neighbour.
            if (n < fld.offset || n >= fld.offset + fld.size) {
                EXPECT_EQ(before[n], after[n]) << fld.offset << " " << n;
            }
        }
        EXPECT_NE(std::memcmp(before.data() + fld.offset, after.data() + fld.offset, size_t(fld.size)), 0)
            << fld.offset;
        if (fld.size == 4) {
            uint32_t stored;
            // The fields at 78 and 82 are not on 4-byte boundaries, so the value is copied out
            // instead of being read through a cast pointer.
            std::memcpy(&stored, after.data() + fld.offset, 4);
            EXPECT_EQ(stored, fld.offset == 78 ? (value & 0xFFFF) : value) << fld.offset;
        }
        // Round trip, high halves of the slots included.
        z80_cpu d;
        krv::state_reader rd(after.data(), after.size());
        d.load_state(rd);
        EXPECT_FALSE(rd.error) << fld.offset;
        EXPECT_EQ(rd.position, size_t(z80_state_size));
        EXPECT_TRUE(same_image_fields(c, d)) << fld.offset;
    }
}

TEST(z80_state, sixteen_bit_uses_stay_masked_after_high_halves_load) {
    z80_cpu c;
    static uint8_t mem[65536];
    c.mem_read = [](void *, uint16_t a) { return mem[a]; };
    c.mem_write = [](void *, uint16_t a, uint8_t v) { mem[a] = v; };
    c.init();
    // Only the low halves may address memory: the opcode is fetched from 0x0010 and (HL) read from
    // 0x0020. Stepping pc must keep its high half, hence 0xABCD0011 at the end.
    c.pc = 0xABCD0010;
    c.hl = 0x12340020;
    mem[0x0010] = 0x7E; // LD A,(HL)
    mem[0x0020] = 0x5A;
    // A single cycle is enough for run() to start the instruction, and the final pc shows that
    // just one was executed.
    c.cycles_left = 1;
    c.run();
    EXPECT_EQ(c.a(), 0x5A);
    EXPECT_EQ(c.pc, 0xABCD0011u);
}

TEST(z80_state, truncated_image) {
    z80_cpu full;
    full.init();
    full.pc = 0x1234;
    full.r = 0x55;
    full.q = 0x28;
    full.iff1 = 1;
    full.hold_line = 7;
    const std::vector<uint8_t> image = save(full);
    for (size_t len = 0; len < image.size(); ++len) {
        z80_cpu c;
        krv::state_reader rd(image.data(), len);
        c.load_state(rd);
        EXPECT_TRUE(rd.error) << len;
    }
    // Cut after 60 bytes: the slots and R, R bit 7, q_prev, q load; the rest is 0.
    z80_cpu c;
    // Set to nonzero so that the zeros expected below must come from the load. The image holds 1
    // and 7 for these fields, at offsets 60 and 68, so reading past the cut would show as well.
    c.iff1 = 1;
    c.hold_line = 9;
    krv::state_reader rd(image.data(), 60);
    c.load_state(rd);
    EXPECT_TRUE(rd.error);
    EXPECT_EQ(c.pc, 0x1234u);
    EXPECT_EQ(c.r, 0x55);
    EXPECT_EQ(c.q, 0x28);
    EXPECT_EQ(c.iff1, 0);
    EXPECT_EQ(c.hold_line, 0u);
    EXPECT_EQ(c.cycles_left, 0);
}

TEST(z80_state, out_of_range_values_are_refused) {
    // Each value lies outside what its byte may hold. Byte 57 loads as 0x80 in the round trip but
    // not as 0x01. Bytes 58 and 59 accept 0x28, which is bits 3 and 5, but not 0x10 or 0xFF, which
    // have other bits set.
    struct {
        int offset;
        uint8_t value;
    } cases[] = {
        {57, 0x01}, {58, 0x10}, {59, 0xFF}, {60, 2}, {61, 0x80}, {62, 3}, {66, 2}, {76, 3}, {76, 6}, {77, 9},
    };
    z80_cpu base;
    base.init();
    const std::vector<uint8_t> good = save(base);
    for (const auto &tc : cases) {
        std::vector<uint8_t> bad = good;
        bad[size_t(tc.offset)] = tc.value;
        z80_cpu c;
        krv::state_reader rd(bad.data(), bad.size());
        c.load_state(rd);
        EXPECT_TRUE(rd.error) << tc.offset;
        const std::vector<uint8_t> now = save(c);
        EXPECT_LE(now[size_t(tc.offset)], 1) << tc.offset; // nothing out of range kept
    }
    // IM 3 is a state the CPU accepts (it acts as IM 0).
    std::vector<uint8_t> im3 = good;
    im3[63] = 3;
    z80_cpu c;
    krv::state_reader rd(im3.data(), im3.size());
    c.load_state(rd);
    EXPECT_FALSE(rd.error);
    EXPECT_EQ(c.im, 3);
}

} // namespace
