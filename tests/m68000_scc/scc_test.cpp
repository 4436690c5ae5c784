// The 68000 Scc handlers: the byte written for every condition over every
// flag combination in all eight forms, the latches each path leaves, bus
// order and lanes, odd-PC faults, where a slice stops and where the
// interrupt request is sampled.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "m68k_fixture.h"

namespace krv::test {
namespace {

struct scc_family : m68k_fixture {
    // Places words at 0x400 followed by two NOPs.
    void place_code(std::vector<uint16_t> words) {
        words.insert(words.end(), {0x4E71, 0x4E71});
        code(0x400, words);
    }
};

// The condition codes read independently of the core: C V Z N in sr bits 0-3.
bool holds(int cc, uint16_t sr) {
    const bool c = sr & 1, v = sr & 2, z = sr & 4, n = sr & 8;
    const bool table[16] = {true, false, !c && !z, c || z, !c,     c,      !z,           z,
                            !v,   v,     !n,       n,      n == v, n != v, !z && n == v, z || n != v};
    return table[cc];
}

// What loop_flag holds when the condition is true: the tested bit for CS, EQ, VS, MI.
uint32_t true_latch(int cc) {
    switch (cc) {
    case 5: return 1;
    case 7: return 4;
    case 9: return 2;
    case 11: return 8;
    default: return 1;
    }
}

// One form with A3/D3 as its register; every memory form addresses 0x2000.
struct form_case {
    const char *name;
    uint16_t opcode; // condition 0
    std::vector<uint16_t> ext;
    uint32_t a3;
    int cycles;     // both paths of a memory form
    int mask_steps; // register-mask steps on the true path (false adds one)
};

const form_case forms[] = {
    {"dn", 0x50C3, {}, 0, 0, 0},
    {"ind", 0x50D3, {}, 0x2000, 12, 0},
    {"postinc", 0x50DB, {}, 0x2000, 12, 0},
    {"predec", 0x50E3, {}, 0x2001, 14, 0},
    {"disp", 0x50EB, {0x0010}, 0x1FF0, 16, 0},
    {"index", 0x50F3, {0x1004}, 0x1FF0, 18, 1},
    {"absw", 0x50F8, {0x2000}, 0, 16, 0},
    {"absl", 0x50F9, {0x0000, 0x2000}, 0, 20, 0},
};

struct scc_run : scc_family {
    // Places form f with condition cc at 0x400 followed by NOPs and starts it.
    void place(const form_case &f, int cc, uint16_t sr) {
        SetUp();
        std::vector<uint16_t> words = {uint16_t(f.opcode | cc << 8)};
        words.insert(words.end(), f.ext.begin(), f.ext.end());
        words.insert(words.end(), {0x4E71, 0x4E71, 0x4E71});
        code(0x400, words);
        bus.mem[0x2000] = 0x5A;
        bus.mem[0x2001] = 0xA5;
        cpu.regs[1] = 0x0C;
        cpu.regs[3] = 0x12345678;
        cpu.regs[8 + 3] = f.a3;
        cpu.ext_word = 0x0A50;
        cpu.movem_reg = 9;
        start_at(0x400, sr);
    }
};

TEST_F(scc_run, EveryConditionOverEveryFlagSetInEveryForm) {
    for (const auto &f : forms) {
        for (int cc = 0; cc < 16; ++cc) {
            for (uint16_t flags = 0; flags < 32; ++flags) {
                const uint16_t sr = uint16_t(0x2700 | flags);
                place(f, cc, sr);
                const bool t = holds(cc, sr);
                const std::string what =
                    std::string(f.name) + " cc " + std::to_string(cc) + " flags " + std::to_string(flags);
                const int cycles = run_state();
                const bool reg = f.cycles == 0;
                EXPECT_EQ(cycles, reg ? (t ? 6 : 4) : f.cycles) << what;
                if (reg) {
                    EXPECT_EQ(cpu.regs[3], t ? 0x123456FFu : 0x12345600u) << what;
                } else {
                    EXPECT_EQ(bus.mem[0x2000], t ? 0xFF : 0x00) << what;
                    EXPECT_EQ(bus.mem[0x2001], 0xA5) << what;
                    EXPECT_EQ(cpu.data_out, t ? 0xFFFF : 0x0000) << what;
                    EXPECT_EQ(cpu.access_kind, 0x01) << what;
                    EXPECT_EQ(cpu.regs[3], 0x12345678u) << what;
                }
                EXPECT_EQ(cpu.sr, sr) << what;
                EXPECT_EQ(cpu.loop_flag, t ? true_latch(cc) : 0u) << what;
                EXPECT_EQ(cpu.alu_flags, (flags & 0x10) | (t ? 8 : 4)) << what;
                EXPECT_EQ(cpu.alu_result, t ? 0xFF : 0x00) << what;
                // The register-mask step: none in Dn, one per step on 0x0A50.
                const int steps = reg ? 0 : f.mask_steps + (t ? 0 : 1);
                const uint16_t masks[] = {0x0A50, 0x0A40, 0x0A00};
                EXPECT_EQ(cpu.ext_word, masks[steps]) << what;
                EXPECT_EQ(cpu.movem_reg, steps == 0 ? 9u : steps == 1 ? 4u : 6u) << what;
                EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]) << what;
                EXPECT_EQ(cpu.decoded_word, 0x4E71) << what;
                EXPECT_EQ(cpu.op_const, 0x80) << what;
                EXPECT_EQ(cpu.fetch_addr, cpu.pc + 2) << what;
            }
        }
    }
}

// The record as saved, with the slice counter left out.
std::vector<uint8_t> image(m68000_device &c) {
    const int32_t left = c.cycles_left;
    c.cycles_left = 0;
    state_writer w;
    c.save_state(w);
    c.cycles_left = left;
    return w.data;
}

bool same_traffic(const std::vector<m68k_bus_event> &a, const std::vector<m68k_bus_event> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].write != b[i].write || a[i].address != b[i].address || a[i].mask != b[i].mask ||
            a[i].data != b[i].data || a[i].kind != b[i].kind)
            return false;
    return true;
}

// Both paths of every condition and form (the generic resume test sees only
// some flag sets): stopped after each access, saved, loaded into a fresh
// record and resumed, the run matches the uninterrupted one.
TEST_F(scc_run, ResumedOnBothPathsMatchesAWholeRun) {
    for (const auto &f : forms) {
        for (int cc = 0; cc < 16; ++cc) {
            for (bool want : {true, false}) {
                uint16_t sr = 0x2700;
                while (sr < 0x2720 && holds(cc, sr) != want) ++sr;
                if (sr == 0x2720) continue; // T and F have one path
                const std::string what =
                    std::string(f.name) + " cc " + std::to_string(cc) + (want ? " true" : " false");
                place(f, cc, sr);
                cpu.inst_pc = cpu.pc - 2;
                cpu.opcode = cpu.decoded_word;
                bus.log.clear();
                bus.logging = true;
                cpu.cycles_left = 1000;
                call_full(cpu);
                const int whole_cycles = 1000 - cpu.cycles_left;
                const std::vector<uint8_t> whole = image(cpu);
                const std::vector<m68k_bus_event> whole_log = bus.log;
                const uint8_t whole_byte = bus.mem[0x2000];
                for (int budget = 1; budget < whole_cycles; ++budget) {
                    place(f, cc, sr);
                    cpu.inst_pc = cpu.pc - 2;
                    cpu.opcode = cpu.decoded_word;
                    bus.log.clear();
                    bus.logging = true;
                    cpu.cycles_left = budget;
                    call_full(cpu);
                    if (cpu.step == 0) continue;
                    const int first = budget - cpu.cycles_left;
                    const std::vector<uint8_t> mid = image(cpu);
                    m68000_device b;
                    bus.attach(b);
                    state_reader r(mid.data(), mid.size());
                    b.load_state(r);
                    ASSERT_FALSE(r.error) << what;
                    b.cycles_left = 1000;
                    call_resume(b);
                    EXPECT_EQ(first + 1000 - b.cycles_left, whole_cycles) << what << " budget " << budget;
                    EXPECT_TRUE(image(b) == whole) << what << " budget " << budget;
                    EXPECT_TRUE(same_traffic(bus.log, whole_log)) << what << " budget " << budget;
                    EXPECT_EQ(bus.mem[0x2000], whole_byte) << what << " budget " << budget;
                    bus.attach(cpu);
                }
            }
        }
    }
}

struct bus_case {
    const char *what;
    std::vector<uint16_t> code; // at 0x400
    uint32_t a0, d0;
    uint16_t sr;
    // Expected data-space accesses (write flag, address, lanes) and A0 afterwards.
    uint32_t address;
    uint16_t lanes;
    uint32_t want_a0;
    uint32_t want_ea;
};

TEST_F(scc_family, DestinationAddressesAndLanes) {
    // clang-format off
    const bus_case cases[] = {
        {"ST (A0) even", {0x50D0}, 0x1000, 0, 0x2700, 0x1000, 0xFF00, 0x1000, 0x1000},
        {"ST (A0) odd", {0x50D0}, 0x1001, 0, 0x2700, 0x1000, 0x00FF, 0x1001, 0x1001},
        {"ST (A0)+", {0x50D8}, 0x1000, 0, 0x2700, 0x1000, 0xFF00, 0x1001, 0x1000},
        {"ST (A0)+ wraps", {0x50D8}, 0xFFFFFFFF, 0, 0x2700, 0xFFFFFE, 0x00FF, 0, 0xFFFFFFFF},
        {"ST -(A0)", {0x50E0}, 0x1000, 0, 0x2700, 0x0FFE, 0x00FF, 0x0FFF, 0x0FFF},
        {"ST -(A0) wraps", {0x50E0}, 0, 0, 0x2700, 0xFFFFFE, 0x00FF, 0xFFFFFFFF, 0xFFFFFFFF},
        {"ST d16(A0) negative", {0x50E8, 0xFFF1}, 0x00200000, 0, 0x2700, 0x1FFFF0, 0x00FF, 0x00200000, 0x001FFFF1},
        {"ST d8(A0,D0.W) takes the low word", {0x50F0, 0x0000}, 0x20000, 0x18000, 0x2700, 0x18000, 0xFF00,
         0x20000, 0x18000},
        {"ST d8(A0,D0.L) takes all of D0", {0x50F0, 0x0800}, 0x20000, 0x18000, 0x2700, 0x38000, 0xFF00,
         0x20000, 0x38000},
        {"ST d8(A0,D0.W) ignores bits 10-8", {0x50F0, 0x0700}, 0x20000, 0x18000, 0x2700, 0x18000, 0xFF00,
         0x20000, 0x18000},
        {"ST d8(A0,D0.L) wraps", {0x50F0, 0x0820}, 0xFFFFFFF0, 0, 0x2700, 0x10, 0xFF00, 0xFFFFFFF0, 0x10},
        {"ST d8(A0,D0.W) -128", {0x50F0, 0x0080}, 0x1000, 0, 0x2700, 0x0F80, 0xFF00, 0x1000, 0x0F80},
        {"ST $8011.W", {0x50F8, 0x8011}, 0, 0, 0x2700, 0xFF8010, 0x00FF, 0, 0xFFFF8011},
        {"ST $00FFFFFF.L", {0x50F9, 0x00FF, 0xFFFF}, 0, 0, 0x2700, 0xFFFFFE, 0x00FF, 0, 0x00FFFFFF},
        {"ST $FFFFFFFF.L keeps the high bits", {0x50F9, 0xFFFF, 0xFFFF}, 0, 0, 0x2700, 0xFFFFFE, 0x00FF, 0,
         0xFFFFFFFF},
    };
    // clang-format on
    each_case(cases, [&](const auto &c) {
        place_code(c.code);
        cpu.regs[8] = c.a0;
        cpu.regs[0] = c.d0;
        start_at(0x400, c.sr);
        bus.log.clear();
        bus.logging = true;
        run_state();
        // Every memory form reads the byte, then prefetches, then writes it.
        std::vector<const m68k_bus_event *> data;
        for (const auto &e : bus.log)
            if (e.kind != 0x12) data.push_back(&e);
        ASSERT_EQ(data.size(), 2u);
        ASSERT_GE(bus.log.size(), 3u);
        EXPECT_EQ(bus.log[bus.log.size() - 3].kind, 0x11);
        EXPECT_EQ(bus.log[bus.log.size() - 2].kind, 0x12);
        EXPECT_EQ(bus.log.back().write, 1);
        for (const auto *e : data) {
            EXPECT_EQ(e->address, c.address);
            EXPECT_EQ(e->mask, c.lanes);
        }
        EXPECT_EQ(bus.log.back().data, 0xFFFF);
        EXPECT_EQ(cpu.regs[8], c.want_a0);
        EXPECT_EQ(cpu.ea_temp, c.want_ea);
        EXPECT_EQ(cpu.bus_addr, c.want_ea);
    });
}

TEST_F(scc_family, StackPointerAsBaseAndIndex) {
    for (uint16_t sr : {uint16_t(0x2700), uint16_t(0x0700)}) {
        const bool super = sr & 0x2000;
        const struct {
            const char *what;
            std::vector<uint16_t> code;
            uint32_t address;
            int32_t step;
        } cases[] = {
            {"(A7)+ steps by 2", {0x50DF}, 0x3000, 2},
            {"-(A7) steps by 2", {0x50E7}, 0x2FFE, -2},
            {"(A7)", {0x50D7}, 0x3000, 0},
            {"d8(A0,A7.W)", {0x50F0, 0xF004}, 0x3004, 0},
        };
        each_case(cases, [&](const auto &c) {
            place_code(c.code);
            cpu.regs[8] = 0;
            cpu.regs[15] = super ? 0x5000 : 0x3000;
            cpu.regs[16] = super ? 0x3000 : 0x5000;
            start_at(0x400, sr);
            run_state();
            EXPECT_EQ(bus.mem[c.address], 0xFF) << "S " << super;
            EXPECT_EQ(cpu.regs[super ? 16 : 15], uint32_t(0x3000 + c.step));
            EXPECT_EQ(cpu.regs[super ? 15 : 16], 0x5000u) << "the other stack pointer";
        });
    }
}

TEST_F(scc_family, OddProgramCounterFaults) {
    // Odd inst_pc: the first program read faults. cycles, register afterwards, data accesses made.
    const struct {
        const char *what;
        std::vector<uint16_t> code;
        int cycles;
        uint32_t want_a0;
        uint32_t want_d0;
        size_t data_accesses;
        uint32_t pc_offset; // pc left for the frame, from inst_pc
    } cases[] = {
        {"SF D0 clears before its prefetch", {0x51C0}, 8, 0x1000, 0x12345600, 0, 4},
        {"ST D0 writes nothing", {0x50C0}, 8, 0x1000, 0x12345678, 0, 4},
        {"ST (A0) reads but does not write", {0x50D0}, 12, 0x1000, 0x12345678, 1, 4},
        {"ST (A0)+ keeps its step", {0x50D8}, 12, 0x1001, 0x12345678, 1, 4},
        {"ST -(A0) keeps its step", {0x50E0}, 14, 0x0FFF, 0x12345678, 1, 4},
        {"ST d16(A0)", {0x50E8, 0x0010}, 8, 0x1000, 0x12345678, 0, 2},
        {"ST d8(A0,D1)", {0x50F0, 0x1000}, 10, 0x1000, 0x12345678, 0, 2},
        {"ST abs.W", {0x50F8, 0x1000}, 8, 0x1000, 0x12345678, 0, 4},
        {"ST abs.L", {0x50F9, 0x0000, 0x1000}, 8, 0x1000, 0x12345678, 0, 2},
    };
    each_case(cases, [&](const auto &c) {
        // Code at an odd address: place the words by byte.
        uint32_t at = 0x401;
        std::vector<uint16_t> words = c.code;
        words.insert(words.end(), {0x4E71, 0x4E71});
        for (uint16_t w : words) {
            bus.mem[at] = uint8_t(w >> 8);
            bus.mem[at + 1] = uint8_t(w);
            at += 2;
        }
        cpu.regs[0] = 0x12345678;
        cpu.regs[8] = 0x1000;
        bus.mem[0x1000] = 0x77;
        cpu.sr = 0x2700;
        cpu.select_stack();
        cpu.pc = 0x403;
        cpu.fetch_addr = 0x405;
        cpu.opcode_word = cpu.decoded_word = c.code[0];
        cpu.prefetch_word = cpu.data_in = words[1];
        cpu.state = cpu.decode_table[cpu.decoded_word];
        cpu.step = 0;
        cpu.pending_state = 0;
        bus.log.clear();
        bus.logging = true;
        EXPECT_EQ(run_state(), c.cycles);
        EXPECT_EQ(cpu.state, 2);
        EXPECT_EQ(cpu.regs[8], c.want_a0);
        EXPECT_EQ(cpu.regs[0], c.want_d0);
        EXPECT_EQ(bus.mem[0x1000], 0x77);
        size_t data = 0;
        for (const auto &e : bus.log) data += e.kind != 0x12;
        EXPECT_EQ(data, c.data_accesses);
        EXPECT_EQ(cpu.pc, 0x401 + c.pc_offset);
        EXPECT_EQ(cpu.bus_addr & 1, 1u);
        EXPECT_EQ(cpu.access_kind, 0x12);
    });
}

TEST_F(scc_family, WhereABudgetStops) {
    // Budget at entry -> step stored; true/false paths of the same form.
    const struct {
        const char *what;
        std::vector<uint16_t> code;
        int budget;
        int step;
    } cases[] = {
        {"ST D0 at the prefetch", {0x50C0}, 4, 4},
        {"SF D0 at the prefetch", {0x51C0}, 4, 2},
        {"ST (A0) after the read", {0x50D0}, 4, 2},
        {"ST (A0) true prefetch", {0x50D0}, 8, 8},
        {"SF (A0) false prefetch", {0x51D0}, 5, 4},
        {"SF (A0) the write, dispatch next slice", {0x51D0}, 12, 6},
        {"SF -(A0) with 1 cycle still reads", {0x51E0}, 1, 2},
        {"SF -(A0) 7 cycles", {0x51E0}, 7, 4},
        {"ST -(A0) 14 cycles", {0x50E0}, 14, 6},
        {"ST d16(A0) refill", {0x50E8, 0}, 4, 2},
        {"ST d16(A0) read", {0x50E8, 0}, 8, 4},
        {"ST d16(A0) true prefetch", {0x50E8, 0}, 12, 10},
        {"SF d16(A0) false prefetch", {0x51E8, 0}, 12, 6},
        {"SF d16(A0) write", {0x51E8, 0}, 16, 8},
        {"ST d8(A0,D0.W) refill", {0x50F0, 0x0000}, 6, 2},
        {"ST d8(A0,D0.L) refill, long step", {0x50F0, 0x0800}, 6, 12},
        {"SF d8(A0,D0.L) false prefetch", {0x51F0, 0x0800}, 14, 6},
        {"ST d8(A0,D0.L) true prefetch", {0x50F0, 0x0800}, 14, 10},
        {"ST abs.W true prefetch", {0x50F8, 0x1000}, 12, 10},
        {"ST abs.L low word", {0x50F9, 0, 0x1000}, 4, 2},
        {"ST abs.L refill", {0x50F9, 0, 0x1000}, 8, 4},
        {"ST abs.L read", {0x50F9, 0, 0x1000}, 12, 6},
        {"SF abs.L false prefetch", {0x51F9, 0, 0x1000}, 16, 8},
        {"ST abs.L true prefetch", {0x50F9, 0, 0x1000}, 16, 12},
        {"ST abs.L write", {0x50F9, 0, 0x1000}, 20, 10},
    };
    each_case(cases, [&](const auto &c) {
        place_code(c.code);
        cpu.regs[8] = 0x1000;
        start_at(0x400);
        cpu.inst_pc = cpu.pc - 2;
        cpu.opcode = cpu.decoded_word;
        const uint16_t scc_state = cpu.state;
        cpu.cycles_left = c.budget;
        call_full(cpu);
        EXPECT_EQ(cpu.step, c.step);
        EXPECT_EQ(cpu.state, scc_state);
        EXPECT_LE(cpu.cycles_left, 0);
        EXPECT_GT(cpu.cycles_left, -6); // -(An) charges its 2 cycles first
    });
}

TEST_F(scc_family, LatchesAtResumePoints) {
    // A few record values a saved state holds between accesses.
    auto stop_after = [&](std::vector<uint16_t> words, int budget, uint16_t data_in_at_entry) {
        SetUp();
        place_code(words);
        cpu.regs[8] = 0x1000;
        cpu.regs[3] = 0xAAAAAAAA;
        cpu.data_temp = 0x00000001;
        cpu.ea_temp = 0x12345678;
        start_at(0x400, 0x2710);
        if (data_in_at_entry) cpu.data_in = data_in_at_entry;
        cpu.inst_pc = cpu.pc - 2;
        cpu.opcode = cpu.decoded_word;
        cpu.cycles_left = budget;
        call_full(cpu);
    };
    // (An)+ after the read: the data-in pass over the entry data_in, pc not yet advanced.
    stop_after({0x50D8}, 4, 0x0080);
    EXPECT_EQ(cpu.step, 2);
    EXPECT_EQ(cpu.alu_result, 0x0080);
    EXPECT_EQ(cpu.alu_flags, 0x18);
    EXPECT_EQ(cpu.pc, 0x402u);
    EXPECT_EQ(cpu.fetch_addr, 0x404u);
    EXPECT_EQ(cpu.regs[8], 0x1001u);
    EXPECT_EQ(cpu.alu_aux, 0x0080);
    // -(An) after the read: pc already advanced.
    stop_after({0x50E0}, 4, 0x0100);
    EXPECT_EQ(cpu.step, 2);
    EXPECT_EQ(cpu.pc, 0x404u);
    EXPECT_EQ(cpu.fetch_addr, 0x404u);
    EXPECT_EQ(cpu.alu_flags, 0x14);
    EXPECT_EQ(cpu.regs[8], 0x0FFFu);
    // ST D3 at its prefetch: fetch_addr holds the old ea_temp, D3 not yet set.
    stop_after({0x50C3}, 4, 0);
    EXPECT_EQ(cpu.step, 4);
    EXPECT_EQ(cpu.fetch_addr, 0x12345678u);
    EXPECT_EQ(cpu.regs[3], 0xAAAAAAAAu);
    // SF D3 at its prefetch: the byte is already clear and the request sampled.
    stop_after({0x51C3}, 4, 0);
    EXPECT_EQ(cpu.step, 2);
    EXPECT_EQ(cpu.regs[3], 0xAAAAAA00u);
    EXPECT_EQ(cpu.fetch_addr, 0x406u);
    // d8(An,Xn) at the refill: the displacement's flags without X, the index size in loop_flag.
    stop_after({0x50F0, 0x0880}, 6, 0);
    EXPECT_EQ(cpu.step, 12);
    EXPECT_EQ(cpu.alu_result, 0xFF80);
    EXPECT_EQ(cpu.alu_flags, 0x08);
    EXPECT_EQ(cpu.loop_flag, 0x800u);
    EXPECT_EQ(cpu.fetch_addr, 0x0F80u);
    stop_after({0x50F0, 0x0000}, 6, 0);
    EXPECT_EQ(cpu.step, 2);
    EXPECT_EQ(cpu.alu_flags, 0x04);
    EXPECT_EQ(cpu.loop_flag, 0u);
    // d16(An) after the refill: pc still at the extension word, fetch_addr at EA.
    stop_after({0x50E8, 0x0010}, 4, 0);
    EXPECT_EQ(cpu.pc, 0x402u);
    EXPECT_EQ(cpu.fetch_addr, 0x1010u);
    // abs.W after the refill: pc advanced, the ORed low bytes in the ALU.
    stop_after({0x50F8, 0x1000}, 4, 0);
    EXPECT_EQ(cpu.pc, 0x404u);
    EXPECT_EQ(cpu.alu_result, 0x0001);
    EXPECT_EQ(cpu.alu_flags, 0x10);
    // abs.L after the low word: only the high half in ea_temp, the low half in bus_word.
    stop_after({0x50F9, 0xABCD, 0x1000}, 4, 0);
    EXPECT_EQ(cpu.step, 2);
    EXPECT_EQ(cpu.ea_temp, 0xABCD5678u);
    EXPECT_EQ(cpu.bus_word, 0x1000);
    EXPECT_EQ(cpu.fetch_addr, 0x406u);
    // abs.L after the refill: the full address, the ORed low bytes in the ALU.
    stop_after({0x50F9, 0x0000, 0x1080}, 8, 0);
    EXPECT_EQ(cpu.step, 4);
    EXPECT_EQ(cpu.ea_temp, 0x1080u);
    EXPECT_EQ(cpu.fetch_addr, 0x1080u);
    EXPECT_EQ(cpu.pc, 0x406u);
    EXPECT_EQ(cpu.alu_result, 0x0081);
    EXPECT_EQ(cpu.alu_flags, 0x18);
}

TEST_F(scc_family, InterruptSampling) {
    const uint32_t request = (3u << 24) | 4u;
    // A request waiting at the start: the write still happens, then state 4.
    for (uint16_t op : {uint16_t(0x50C0), uint16_t(0x51C0), uint16_t(0x50D0), uint16_t(0x51F9)}) {
        SetUp();
        code(0x400, {op, 0x0000, 0x1000, 0x4E71, 0x4E71});
        cpu.regs[8] = 0x1000;
        bus.mem[0x1000] = 0x33;
        start_at(0x400);
        cpu.irq_request = request;
        run_state();
        EXPECT_EQ(cpu.state, 4) << std::hex << op;
        EXPECT_EQ(cpu.pending_state, request) << std::hex << op;
        if (op != 0x50C0 && op != 0x51C0) {
            EXPECT_NE(bus.mem[0x1000], 0x33) << std::hex << op;
        }
    }
    // A pending trace stays; T set re-arms the trace after the choice.
    SetUp();
    code(0x400, {0x50C0, 0x4E71, 0x4E71});
    start_at(0x400);
    cpu.pending_state = 5;
    cpu.irq_request = request;
    run_state();
    EXPECT_EQ(cpu.state, 5);
    SetUp();
    code(0x400, {0x50D0, 0x4E71, 0x4E71});
    cpu.regs[8] = 0x1000;
    start_at(0x400, 0xA700);
    run_state();
    EXPECT_EQ(cpu.state, cpu.decode_table[0x4E71]);
    EXPECT_EQ(cpu.pending_state & 0xFFFF, 5u);

    // A request raised while suspended: seen unless the form sampled already.
    const struct {
        const char *what;
        uint16_t op;
        int budget;
        bool seen;
    } cases[] = {
        {"SF D0 sampled before its prefetch", 0x51C0, 4, false},
        {"ST D0 samples after its prefetch", 0x50C0, 4, true},
        {"ST (A0) stopped after the read", 0x50D0, 4, true},
        {"ST (A0) stopped after the prefetch", 0x50D0, 8, true},
        {"ST (A0) stopped after the write", 0x50D0, 12, false},
    };
    each_case(cases, [&](const auto &c) {
        code(0x400, {c.op, 0x4E71, 0x4E71});
        cpu.regs[8] = 0x1000;
        start_at(0x400);
        cpu.inst_pc = cpu.pc - 2;
        cpu.opcode = cpu.decoded_word;
        cpu.cycles_left = c.budget;
        call_full(cpu);
        ASSERT_NE(cpu.step, 0);
        cpu.irq_request = request;
        cpu.cycles_left = 100;
        call_resume(cpu);
        EXPECT_EQ(cpu.step, 0);
        EXPECT_EQ(cpu.state == 4, c.seen);
    });
}

TEST_F(scc_family, ModeSevenBeyondAbsLongIsIllegal) {
    for (int cc = 0; cc < 16; ++cc)
        for (int reg = 2; reg < 8; ++reg) EXPECT_EQ(cpu.decode_table[0x50F8 | cc << 8 | reg], 6) << cc << " " << reg;
}

} // namespace
} // namespace krv::test
