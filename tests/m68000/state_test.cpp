// The CPU state image: round trip, short blocks, the rejection of values
// that would index outside the handler tables or the register file, and of
// records no run leaves between two slices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"

namespace krv {
namespace {

// Tests what the CPU accepts from a saved image. The fixture sets up a record stopped inside a
// JSR; the tests save it, cut or alter the image or the record, load the result into another CPU
// and look at the reader's error flag. A refused load must still leave a record whose state, step
// and register index stay within the tables, so several tests reuse one CPU after failed loads.
// Some rows address fields by byte offset in the image and depend on its layout.
struct state_fixture : ::testing::Test {
    m68k_flat_bus bus;
    m68000_device cpu;
    void SetUp() override {
        bus.attach(cpu);
        // Each register gets its own value, so one restored to the wrong place shows: regs[16]
        // holds 0x11000.
        for (int i = 0; i < 17; ++i) cpu.regs[i] = 0x1000u * uint32_t(i + 1);
        cpu.sr = 0x2704;
        // Must follow the write to sr, whose S bit decides which stack register is active.
        cpu.select_stack();
        cpu.pc = 0x402;
        cpu.state = 771; // JSR (A0), stopped after its third bus cycle
        cpu.step = 6;
        cpu.opcode = 0x4E90;
        cpu.pending_state = 0x02000004;
        // Agrees with the pending state above and the level below: 2 in the top byte, 4, the
        // interrupt state, in the low byte.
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
    // Follows from the loaded sr: 0x2704 has S set, so A7 is regs[16].
    EXPECT_EQ(other.sp_index, 16u);
}

TEST_F(state_fixture, ShortBlockZeroesTheRest) {
    const auto full = save();
    // 100 bytes take in the registers and pc but end before sr, state and cycles_left, which must
    // then read as 0 while the error is flagged.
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
    // The missing sr counts as 0, which is user state, so the stack choice must be 15 and not a
    // leftover 16.
    EXPECT_EQ(other.sp_index, 15u);
    state_reader tiny(full.data(), 10);
    other.load_state(tiny);
    EXPECT_TRUE(tiny.error);
    // The load before this one put 0x1000 here; a shorter block must clear it, not leave the old
    // value.
    EXPECT_EQ(other.regs[0], 0u);
}

// Each row patches one field of a good image; every one must be rejected.
TEST_F(state_fixture, RejectsOutOfRangeFields) {
    struct patch {
        const char *what;
        // Where the field lies in the saved image and how many bytes it takes. Reordering or
        // resizing fields in save_state means changing these offsets too.
        size_t offset, width;
        uint32_t value;
        uint16_t opcode = 0; // also the opcode, for a state inside an instruction of its own
    };
    // clang-format off
    const patch bad[] = {
        {"state 1535", 180, 2, 1535}, {"state 0xFFFF", 180, 2, 0xFFFF},   {"odd step", 182, 2, 3},
        {"step 26", 182, 2, 26},      {"pending 6", 184, 4, 6},           {"pending level 8", 184, 4, 0x08000004},
        {"pending 4 without level", 184, 4, 4}, {"pending junk", 184, 4, 0x02000104},
        {"request 5", 167, 4, 5},     {"request level 9", 167, 4, 0x09000004}, {"request 1", 167, 4, 1},
        {"level 8", 163, 4, 8},       {"movem_reg 17", 116, 4, 17},       {"movem_reg huge", 116, 4, 0xFFFFFFFF},
    };
    // clang-format on
    const auto good = save();
    m68000_device other;
    other.init();
    auto load_patched = [&](const patch &p) {
        auto img = good;
        std::memcpy(img.data() + p.offset, &p.value, p.width);
        // Overwrites the saved opcode at offset 148 as well, because a state inside an instruction
        // must be the one its opcode decodes to. An opcode of 0 keeps the fixture's 0x4E90.
        if (p.opcode) std::memcpy(img.data() + 148, &p.opcode, 2);
        state_reader r(img.data(), img.size());
        other.load_state(r);
        return r.error;
    };
    for (const patch &p : bad) {
        EXPECT_TRUE(load_patched(p)) << p.what;
        // Holds even after a refusal: the bad number must not stay in the record, where a later
        // call would index the handler tables with it.
        EXPECT_LE(other.state, 1534) << p.what;
        EXPECT_EQ(other.step % 2, 0) << p.what;
        EXPECT_LE(other.movem_reg, 16u) << p.what;
    }
    // The low half of a decode entry is the state number. The row for step 24 writes state and
    // step together, as four bytes from offset 180: the state in the low half and 24 in the high
    // half.
    const uint32_t divu_absl = uint16_t(decode_entries[0x80F9]); // a state with a step 24
    // The low byte of the pending value names the state: 0 for none, 4 for an interrupt, which
    // needs a level from 1 to 7 in the top byte, and 5 for a trace, which loads with or without a
    // level.
    const patch ok[] = {{"pending 0", 184, 4, 0},
                        {"pending trace", 184, 4, 5},
                        {"pending level 7", 184, 4, 0x07000004},
                        {"trace keeping level 3", 184, 4, 0x03000005},
                        {"state 1534", 180, 2, 1534, 0xE7F9},
                        {"step 24", 180, 4, 24u << 16 | divu_absl, 0x80F9},
                        {"request 0", 167, 4, 0},
                        {"level 7", 163, 4, 7}};
    for (const patch &p : ok) EXPECT_FALSE(load_patched(p)) << p.what;
}

// Values no run leaves in the record between two slices are refused; the
// nearest ones a run does leave load. Each row edits the fixture's record.
TEST_F(state_fixture, RefusesRecordsNoRunLeaves) {
    using edit = void (*)(m68000_device &);
    struct row {
        const char *what;
        // A plain function pointer, so the lambdas in the rows may not capture; they can still use
        // start and the opcodes below because those are static.
        edit change;
    };
    // The start of the instruction at 0x400, as the boundary before it leaves it.
    static constexpr auto start = [](m68000_device &c, uint16_t opcode) {
        // Step 0 marks an instruction start, where the state is checked against decoded_word. The
        // fixture's opcode can stay as it is, since it is matched only inside an instruction.
        c.step = 0;
        c.decoded_word = opcode;
        c.state = uint16_t(decode_entries[opcode]);
        c.pc = 0x402;
        // One word past pc, since the word at pc is already prefetched. For a NOP, 0x406 and 0x400
        // are both refused.
        c.fetch_addr = 0x404;
    };
    // STOP is here for its exception: between its passes the fetch address is one word back, at
    // 0x400, which is refused for a NOP.
    static constexpr uint16_t nop = 0x4E71, stop = 0x4E72, rts = 0x4E75;
    // clang-format off
    const row bad[] = {
        {"SR bit 5", [](m68000_device &c) { c.sr |= 0x20; }},
        {"SR bit 11", [](m68000_device &c) { c.sr |= 0x800; }},
        {"alu_flags bit 6", [](m68000_device &c) { c.alu_flags = 0x40; }},
        {"new_sr bit 14", [](m68000_device &c) { c.new_sr = 0x4000; }},
        {"access kind 0x40", [](m68000_device &c) { c.access_kind = 0x40; }},
        {"fault status 0x80", [](m68000_device &c) { c.fault_status = 0x80; }},
        {"nmi_pending 2", [](m68000_device &c) { c.nmi_pending = 2; }},
        {"level-7 line flag 2", [](m68000_device &c) { c.level7_via_nmi_line = 2; }},
        {"input line bit 8", [](m68000_device &c) { c.input_lines = 0x100; }},
        {"loop_flag 64", [](m68000_device &c) { c.loop_flag = 64; }},
        {"loop_flag bit 28", [](m68000_device &c) { c.loop_flag = 1u << 28; }},
        {"owed 513 cycles", [](m68000_device &c) { c.owed_cycles = 513; }},
        {"reserved word", [](m68000_device &c) { c.reserved_word = 1; }},
        {"reserved quad", [](m68000_device &c) { c.reserved_quad = 1ull << 40; }},
        {"end request", [](m68000_device &c) { c.end_request = 1; }},
        {"end request budget", [](m68000_device &c) { c.end_request_budget = 8; }},
        {"odd instruction address", [](m68000_device &c) { c.inst_pc = 0x3FF; }},
        {"step not a label of JSR (A0)", [](m68000_device &c) { c.step = 10; }},
        {"state not the opcode's", [](m68000_device &c) { c.opcode = nop; }},
        {"halted at its start", [](m68000_device &c) { start(c, nop); c.state = 3; }},
        {"bus error at its start", [](m68000_device &c) { start(c, nop); c.state = 1; }},
        {"privilege violation at its start", [](m68000_device &c) { start(c, nop); c.state = 7; }},
        {"start of another opcode's state", [](m68000_device &c) { start(c, nop); c.state = uint16_t(decode_entries[rts]); }},
        {"odd pc at a start", [](m68000_device &c) { start(c, nop); c.pc = 0x401; c.fetch_addr = 0x403; }},
        {"fetch address two words on", [](m68000_device &c) { start(c, nop); c.fetch_addr += 2; }},
        {"fetch address one word back", [](m68000_device &c) { start(c, nop); c.fetch_addr = 0x400; }},
    };
    // Several rows sit right beside a refused one and fix the limit from the other side: loop_flag
    // 63 against 64, 512 owed cycles against 513, and states 2, 4 and 5 at a start against 1, 3
    // and 7.
    const row good[] = {
        {"the fixture", [](m68000_device &) {}},
        {"instruction start", [](m68000_device &c) { start(c, nop); }},
        {"STOP between passes", [](m68000_device &c) { start(c, stop); c.fetch_addr = 0x400; }},
        {"interrupt taken from STOP", [](m68000_device &c) { start(c, stop); c.state = 4; c.fetch_addr = 0x400; }},
        {"trace at its start", [](m68000_device &c) { start(c, nop); c.state = 5; }},
        {"address error at its start", [](m68000_device &c) { start(c, nop); c.state = 2; c.pc = 0x1235; }},
        {"reset", [](m68000_device &c) { start(c, nop); c.state = 0; c.pc = c.fetch_addr = 0; }},
        {"loop_flag 63", [](m68000_device &c) { c.loop_flag = 63; }},
        {"loop_flag long index", [](m68000_device &c) { c.loop_flag = 0x800; }},
        {"owed 512 cycles", [](m68000_device &c) { c.owed_cycles = 512; }},
        {"odd stacks (MOVEA leaves any address)", [](m68000_device &c) { c.regs[15] |= 1; c.regs[16] |= 1; }},
        {"every SR bit", [](m68000_device &c) { c.sr = c.alu_flags = c.new_sr = 0xA71F; }},
        {"NMI pending from line 10", [](m68000_device &c) { c.nmi_pending = c.level7_via_nmi_line = 1; }},
        {"step 8 of JSR (A7)", [](m68000_device &c) { c.step = 8; c.opcode = 0x4E97; }},
    };
    // clang-format on
    const auto fixture = save();
    // The edit is made on a live record, which is then saved and loaded again, because the checks
    // happen on loading. Only the second reader's error counts.
    auto refused = [&](const row &r) {
        m68000_device edited, other;
        state_reader in(fixture.data(), fixture.size());
        edited.load_state(in);
        r.change(edited);
        state_writer w;
        edited.save_state(w);
        state_reader back(w.data.data(), w.data.size());
        other.load_state(back);
        return back.error;
    };
    for (const row &r : bad) EXPECT_TRUE(refused(r)) << r.what;
    for (const row &r : good) EXPECT_FALSE(refused(r)) << r.what;
}

// Every truncation and single-byte mutation loads without running off a table.
TEST_F(state_fixture, MutatedImagesStaySafe) {
    const auto good = save();
    m68000_device other;
    // This CPU really runs the images it accepts, so it needs a bus.
    other.default_bus = cpu.default_bus;
    other.init();
    for (size_t cut = 0; cut <= good.size(); ++cut) {
        state_reader r(good.data(), cut);
        other.load_state(r);
        // Only the last pass, with nothing cut off, may load without an error.
        EXPECT_EQ(r.error, cut < good.size());
    }
    for (size_t i = 0; i < good.size(); ++i) {
        auto img = good;
        // Flips four bits of the byte, so the value always changes, whatever it was.
        img[i] ^= 0xA5;
        state_reader r(img.data(), img.size());
        other.load_state(r);
        // A refusal is a valid outcome. An image that loads must also survive a short run, which
        // shows whether the checks on loading let a harmful value through.
        if (r.error) continue;
        ASSERT_LE(other.state, 1534);
        other.cycles_left = 64;
        other.run(); // must stay inside the tables and the register file
    }
}

} // namespace
} // namespace krv
