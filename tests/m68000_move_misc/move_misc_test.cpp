// MOVEM resumed after every access of full and sparse lists, and the record
// latches that the byte-move, register-list and address-move forms leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/m68000/m68k_fixture.h"

namespace krv::test {
namespace {

// Serialises the device through save_state, so two processors can be compared byte by byte over
// all that it writes.
std::vector<uint8_t> image(const m68000_device &c) {
    state_writer w;
    c.save_state(w);
    return w.data;
}

// Compares all that reaches the bus but leaves out the sr that the events also carry. The size
// check comes first so that y is not indexed past its end.
bool same_bus(const std::vector<m68k_bus_event> &x, const std::vector<m68k_bus_event> &y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].write != y[i].write || x[i].address != y[i].address || x[i].data != y[i].data ||
            x[i].mask != y[i].mask || x[i].kind != y[i].kind)
            return false;
    return true;
}

// Every MOVEM form with its extension words after the mask (the base register
// is A1 where the mode has one; the index word names D2.W with displacement 0x10).
struct movem_case {
    uint16_t opcode;
    std::vector<uint16_t> ext;
};
// The indexed stores use 0x2810, whose bit 11 selects D2.L instead of D2.W; with D2 = 0x100 the
// address is the same either way.
const movem_case movem_cases[] = {
    {0x4C91, {}},       {0x4C99, {}},
    {0x4CA9, {0x0010}}, {0x4CB1, {0x2010}},
    {0x4CB8, {0x3000}}, {0x4CB9, {0x0000, 0x3000}},
    {0x4CBA, {0x0100}}, {0x4CBB, {0x2010}},
    {0x4CD1, {}},       {0x4CD9, {}},
    {0x4CE9, {0x0010}}, {0x4CF1, {0x2010}},
    {0x4CF8, {0x3000}}, {0x4CF9, {0x0000, 0x3000}},
    {0x4CFA, {0x0100}}, {0x4CFB, {0x2010}},
    {0x4891, {}},       {0x48A1, {}},
    {0x48A9, {0x0010}}, {0x48B1, {0x2810}},
    {0x48B8, {0x3000}}, {0x48B9, {0x0000, 0x3000}},
    {0x48D1, {}},       {0x48E1, {}},
    {0x48E9, {0x0010}}, {0x48F1, {0x2810}},
    {0x48F8, {0x3000}}, {0x48F9, {0x0000, 0x3000}},
};

// Sets up one MOVEM and keeps a copy of low memory, so that the same instruction can be run many
// times from identical contents.
struct movem_rig : m68k_fixture {
    std::vector<uint16_t> low; // the first 64 KiB as the case set them up

    void prepare(const movem_case &c, uint16_t mask, uint16_t sr) {
        cpu.init();
        // The odd multiplier gives every word in the range a different value, so a transfer from
        // the wrong address shows up in the data. At 0x2000 the word is 0xE000 ^ 0x5A5A = 0xBA5A.
        for (uint32_t a = 0x2000; a < 0x6000; a += 2) bus.set_word(a, uint16_t(a * 0x9E37u ^ 0x5A5A));
        // The register mask comes directly after the opcode, ahead of the extension words of the
        // address.
        std::vector<uint16_t> words = {c.opcode, mask};
        words.insert(words.end(), c.ext.begin(), c.ext.end());
        words.push_back(0x4E71);
        words.push_back(0x4E71);
        code(0x1000, words);
        // Distinct register values make a register that is skipped or moved twice visible. D2 and
        // A1 are then overwritten because they form addresses.
        for (int i = 0; i < 8; ++i) cpu.regs[i] = 0x11111111u * uint32_t(i + 1);
        cpu.regs[2] = 0x100;
        for (int i = 8; i < 15; ++i) cpu.regs[i] = 0xA0000000u + uint32_t(i);
        // Bit 5 is also set in the displacement and indexed modes, so those start from 0x2400 too.
        // A full long store downward needs 64 bytes and ends at 0x23C0, still inside the filled
        // range.
        cpu.regs[9] = 0x2000 + (c.opcode & 0x0020 ? 0x400 : 0); // A1; a -(A1) store goes downward
        cpu.regs[15] = 0x5000;
        cpu.regs[16] = 0x5800;
        // A stale value, so that the later check for zero proves the instruction loaded and used
        // up its own mask.
        cpu.ext_word = 0x1234;
        start_at(0x1000, sr);
        cpu.inst_pc = cpu.pc - 2;
        cpu.opcode = cpu.decoded_word;
        // 0x8000 words are 64 KiB, which takes in the code and each address the cases store to. It
        // must be copied after everything is set up, since undo returns to exactly this.
        low.assign(bus.mem.words.begin(), bus.mem.words.begin() + 0x8000);
    }
    void undo() { std::copy(low.begin(), low.end(), bus.mem.words.begin()); }
    // Takes the device as a parameter because the test drives three of them over one bus.
    void run(m68000_device &c, int32_t budget, bool resume) {
        c.cycles_left = budget;
        const m68000_handler h = resume ? c.resume_handlers[c.state] : c.full_handlers[c.state];
        (c.*h)();
    }
};

// Each form first runs uninterrupted as the reference. It is then cut at every access on a second
// device, whose saved state is loaded into a third that finishes the job; cycles, final record and
// bus log must equal the reference.
TEST_F(movem_rig, StoppedAfterEveryAccessOfFullAndSparseLists) {
    bus.logging = true;
    for (const movem_case &mc : movem_cases) {
        const m68000_state_info &info = m68000_states[cpu.decode_table[mc.opcode]];
        // The masks are the full list, its two ends, the empty list, and all but the ends.
        for (uint16_t mask : {0xFFFF, 0x8001, 0x0000, 0x7FFE}) {
            for (uint16_t sr : {0x2700, 0x0000}) {
                SCOPED_TRACE(std::string(info.stem) + " mask " + std::to_string(mask) + " sr " + std::to_string(sr));
                prepare(mc, mask, sr);
                const std::vector<uint8_t> start = image(cpu);
                bus.log.clear();
                run(cpu, 100000, false);
                ASSERT_EQ(cpu.step, 0);
                ASSERT_NE(cpu.state, 2) << "no address error expected";
                const int32_t whole = 100000 - cpu.cycles_left;
                const bool load = (mc.opcode & 0x0400) != 0;
                const int n = __builtin_popcount(mask);
                // Bit 6 of the opcode selects long transfers, two accesses of 4 cycles per
                // register. Mask 0x7FFE names 14 registers, so a long form moves 14 * 8 / 4 = 28
                // words.
                const int per = (mc.opcode & 0x40) ? 8 : 4;
                const size_t words = size_t(n * per / 4);
                EXPECT_EQ(cpu.ext_word, 0);
                EXPECT_EQ(cpu.loop_flag, 1u);
                // The load writes nothing; the store writes each word once.
                size_t writes = 0;
                for (const auto &e : bus.log) writes += e.write;
                EXPECT_EQ(writes, load ? 0 : words);
                // Cleared here and on the resumed device before their images are taken, so that
                // unspent budget cannot make them differ.
                cpu.cycles_left = 0;
                const std::vector<uint8_t> end = image(cpu);
                const std::vector<m68k_bus_event> log = bus.log;
                undo();
                std::set<int> stored;
                size_t stops = 0, last_size = 0;
                // Starting at 1 and moving by 4, the length of one access, lets no access slip
                // between two stops.
                for (int32_t budget = 1; budget <= whole; budget += 4) {
                    m68000_device a, b;
                    a.default_bus = b.default_bus = cpu.default_bus;
                    a.init();
                    b.init();
                    state_reader r(start.data(), start.size());
                    a.load_state(r);
                    bus.cpu = &a;
                    bus.log.clear();
                    run(a, budget, false);
                    // The instruction finished within this slice, so there is nothing to resume;
                    // memory still has to be restored for the next budget.
                    if (a.step == 0) {
                        undo();
                        continue;
                    }
                    stored.insert(a.step);
                    // Internal cycles can make two budgets stop after the same access, so a stop
                    // counts only when the log has grown.
                    if (bus.log.size() != last_size) ++stops;
                    last_size = bus.log.size();
                    // The slice may overrun its budget and leave cycles_left negative: a budget of
                    // 1 with one access done leaves -3, so 1 + 3 = 4 cycles were spent.
                    const int32_t first = budget - a.cycles_left;
                    const std::vector<uint8_t> mid = image(a);
                    state_reader r2(mid.data(), mid.size());
                    // The new device knows only what the saved image holds, so anything the resume
                    // needs that is not saved would show up below. The log is not cleared, so it
                    // joins both halves.
                    b.load_state(r2);
                    ASSERT_FALSE(r2.error) << "stop at " << a.step;
                    bus.cpu = &b;
                    run(b, 100000, true);
                    EXPECT_EQ(first + 100000 - b.cycles_left, whole) << "stop at " << a.step;
                    b.cycles_left = 0;
                    EXPECT_TRUE(image(b) == end) << "record differs after a stop at " << a.step;
                    EXPECT_TRUE(same_bus(bus.log, log)) << "bus differs after a stop at " << a.step;
                    undo();
                }
                bus.cpu = &cpu;
                // A stop after every access, each with one of the form's labels.
                EXPECT_EQ(stops, log.size());
                // The padding spaces make the search match whole labels; without them 2 would be
                // found inside 12.
                const std::string labels = " " + std::string(info.labels) + " ";
                for (int l : stored) EXPECT_NE(labels.find(" " + std::to_string(l) + " "), std::string::npos) << l;
            }
        }
    }
}

struct move_misc : m68k_fixture {};

// Mask 0x0201 names D0 and A1. A1 receives 0x7777 from memory, but the final increment is written
// after the loads, so 0x2004 remains. Word loads are sign-extended, which turns 0x8001 into
// 0xFFFF8001.
TEST_F(move_misc, LoadPostIncrementOverwritesTheLoadedBase) {
    code(0x1000, {0x4C99, 0x0201, 0x4E71, 0x4E71}); // MOVEM.W (A1)+,D0/A1
    bus.set_word(0x2000, 0x8001);
    bus.set_word(0x2002, 0x7777);
    cpu.regs[9] = 0x2000;
    start_at(0x1000);
    EXPECT_EQ(run_state(), 12 + 4 * 2);
    EXPECT_EQ(cpu.regs[0], 0xFFFF8001u);
    EXPECT_EQ(cpu.regs[9], 0x2004u);
    EXPECT_EQ(cpu.ea_temp, 0x2004u);
    // A forward walk ends with 0 when no register is left; the reversed walk of the predecrement
    // store ends with 16.
    EXPECT_EQ(cpu.movem_reg, 0u);
}

TEST_F(move_misc, PredecrementStoreWalksTheListReversed) {
    code(0x1000, {0x48A1, 0x8001, 0x4E71, 0x4E71}); // MOVEM.W D0/A7,-(A1)
    cpu.regs[0] = 0x1234ABCD;
    cpu.regs[9] = 0x3000;
    cpu.regs[16] = 0x4444;
    start_at(0x1000);
    EXPECT_EQ(run_state(), 8 + 4 * 2);
    EXPECT_EQ(bus.word(0x2FFE), 0x4444); // A7 (bit 0) first, at An - 2
    EXPECT_EQ(bus.word(0x2FFC), 0xABCD);
    EXPECT_EQ(cpu.regs[9], 0x2FFCu);
    EXPECT_EQ(cpu.movem_reg, 16u); // the empty pick of the reversed walk

    code(0x1000, {0x48A1, 0x0000, 0x4E71, 0x4E71}); // empty list: A1 stays
    start_at(0x1000);
    EXPECT_EQ(run_state(), 8);
    EXPECT_EQ(cpu.regs[9], 0x2FFCu);
    EXPECT_EQ(cpu.ea_temp, 0x2FFCu);
    EXPECT_EQ(cpu.movem_reg, 16u);
}

// The fault comes before the first register is picked, so D0 and the whole list in ext_word are
// left as they were.
TEST_F(move_misc, OddListAddressLoadsNothing) {
    code(0x1000, {0x4CD1, 0x0003, 0x4E71, 0x4E71}); // MOVEM.L (A1),D0/D1
    cpu.regs[9] = 0x2001;
    cpu.regs[0] = 5;
    start_at(0x1000);
    EXPECT_EQ(run_state(), 12);
    EXPECT_EQ(cpu.state, 2);
    EXPECT_EQ(cpu.regs[0], 5u);
    EXPECT_EQ(cpu.ext_word, 0x0003);
    EXPECT_EQ(cpu.bus_addr, 0x2001u);
}

// The indexed forms leave one walk step on whatever ext_word held.
TEST_F(move_misc, IndexedFormsMakeOneWalkStep) {
    struct row {
        uint16_t ext_in, ext_out;
        uint32_t reg;
    };
    // One step takes the lowest set bit and clears it: 0x4002 gives register 1 and leaves 0x4000.
    // Bit 15 gives 16, the slot these tests use for A7, and an empty word gives 0.
    for (const row r : {row{0x8000, 0, 16}, row{0x4002, 0x4000, 1}, row{0, 0, 0}}) {
        code(0x1000, {0x41F0, 0x0010, 0x4E71, 0x4E71}); // LEA $10(A0,D0.W),A0
        cpu.ext_word = r.ext_in;
        start_at(0x1000);
        EXPECT_EQ(run_state(), 12);
        EXPECT_EQ(cpu.ext_word, r.ext_out);
        EXPECT_EQ(cpu.movem_reg, r.reg);
        EXPECT_EQ(cpu.loop_flag, 0u);
    }
}

TEST_F(move_misc, SwapFlagsOfTheWholeResultAndTheNewUpperHalf) {
    code(0x1000, {0x4840, 0x4E71, 0x4E71}); // SWAP D0
    cpu.regs[0] = 0x80000000u;
    start_at(0x1000, 0x2700);
    EXPECT_EQ(run_state(), 4);
    EXPECT_EQ(cpu.regs[0], 0x00008000u);
    EXPECT_EQ(cpu.sr & 0xF, 0);        // N and Z of the result: clear
    EXPECT_EQ(cpu.alu_flags & 0xC, 4); // the new upper half is zero
}

TEST_F(move_misc, MovepLoadStoppedBetweenBytes) {
    code(0x1000, {0x0349, 0x0000, 0x4E71, 0x4E71}); // MOVEP.L 0(A1),D1
    // MOVEP transfers alternate bytes, here the even addresses, so each value goes into the high
    // byte of its word; the low bytes stay zero and must not appear in D1.
    for (uint32_t i = 0; i < 4; ++i) bus.set_word(0x2000 + 2 * i, uint16_t((0x10 + i) << 8));
    cpu.regs[9] = 0x2000;
    cpu.regs[1] = 0xCAFEF00D;
    start_at(0x1000);
    cpu.inst_pc = cpu.pc - 2;
    cpu.opcode = cpu.decoded_word;
    cpu.cycles_left = 12; // the np and two bytes
    (cpu.*cpu.full_handlers[cpu.state])();
    EXPECT_EQ(cpu.step, 6);
    EXPECT_EQ(cpu.regs[1], 0xCAFEF00Du); // byte 1 is moved on resuming
    cpu.cycles_left = 100;
    (cpu.*cpu.resume_handlers[cpu.state])();
    EXPECT_EQ(cpu.step, 0);
    EXPECT_EQ(cpu.regs[1], 0x10111213u);
}

// With T set and an interrupt sampled, a half boundary makes the trace state next.
TEST_F(move_misc, HalfBoundaryChoosesTrace) {
    struct row {
        std::vector<uint16_t> words;
        // The absolute short forms go straight to the trace state 5. The (A1) forms enter the
        // interrupt state 4 first, with 5 left in pending_state.
        uint16_t next;
    };
    const row rows[] = {
        {{0x11C1, 0x3000, 0x4E71, 0x4E71}, 5}, // MOVE.B D1,$3000.W
        {{0x1281, 0x4E71, 0x4E71}, 4},         // MOVE.B D1,(A1)
        {{0x4878, 0x3000, 0x4E71, 0x4E71}, 5}, // PEA $3000.W
        {{0x4851, 0x4E71, 0x4E71}, 4},         // PEA (A1)
    };
    each_case(rows, [&](const row &r) {
        code(0x1000, r.words);
        cpu.regs[9] = 0x2000;
        cpu.regs[16] = 0x5000;
        // 0xA000 sets T and S with an interrupt mask of zero.
        start_at(0x1000, 0xA000);
        cpu.irq_request = 0x06000004;
        run_state();
        EXPECT_EQ(cpu.state, r.next) << std::hex << r.words[0];
        EXPECT_EQ(cpu.pending_state & 0xFFFF, 5u);
    });
}

} // namespace
} // namespace krv::test
