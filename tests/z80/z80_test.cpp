// Z80 behaviour the single-step data does not reach: power-on and reset,
// input lines, interrupt entries, NMI, EI delay, HALT, hold, budget and
// overshoot, cut slices, prefix chains, port defaults and the state image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/state_io.h"
#include "board/scheduler.h"
#include "cpu/z80/z80_cpu.h"

namespace {

std::vector<uint8_t> save(const z80_cpu &c) {
    krv::state_writer w;
    c.save_state(w);
    return w.data;
}

struct z80_fixture : ::testing::Test {
    static inline z80_fixture *current = nullptr;
    uint8_t mem[65536] = {};
    z80_cpu cpu;
    std::vector<uint16_t> reads;
    std::vector<int> read_budgets; // cycles_left as each read callback saw it
    int cut_at_write = -1;         // address whose write ends the slice

    static uint8_t read_cb(void *, uint16_t a) {
        current->reads.push_back(a);
        current->read_budgets.push_back(current->cpu.cycles_left);
        return current->mem[a];
    }
    static void write_cb(void *, uint16_t a, uint8_t v) {
        current->mem[a] = v;
        if (a == current->cut_at_write) current->cpu.cycles_left = 0;
    }

    void SetUp() override {
        current = this;
        cpu.construct();
        cpu.mem_read = read_cb;
        cpu.mem_write = write_cb;
        cpu.init();
        cpu.reset();
    }
    void put(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mem[at++] = b;
    }
    // Runs one call with the given budget; returns the T-states spent.
    int run(int budget) {
        cpu.cycles_left = budget;
        cpu.run();
        return budget - cpu.cycles_left;
    }
    uint16_t stack_word(uint16_t at) const { return uint16_t(mem[at] | mem[uint16_t(at + 1)] << 8); }
};

// The flag tables need no init: a core that is only constructed gets its
// flags right from its first instruction (F starts at 0, so C is clear).
TEST(z80_alone, flags_without_init) {
    static uint8_t mem[65536];
    const struct {
        const char *what;
        std::vector<uint8_t> code;
        int t;
        uint8_t a, f;
    } cases[] = {
        {"add overflow", {0x3E, 0x7F, 0xC6, 0x01}, 14, 0x80, 0x94},
        {"cp equal", {0x3E, 0x80, 0xFE, 0x80}, 14, 0x80, 0x42},
        {"inc half carry", {0x3E, 0x0F, 0x3C}, 11, 0x10, 0x10},
        {"or parity", {0x3E, 0x03, 0xF6, 0x00}, 14, 0x03, 0x04},
        {"rlc into carry", {0x3E, 0x81, 0xCB, 0x07}, 15, 0x03, 0x05},
    };
    for (const auto &tc : cases) {
        std::memset(mem, 0, sizeof mem);
        std::copy(tc.code.begin(), tc.code.end(), mem);
        z80_cpu cpu;
        cpu.mem_read = [](void *, uint16_t a) { return mem[a]; };
        cpu.mem_write = [](void *, uint16_t a, uint8_t v) { mem[a] = v; };
        cpu.cycles_left = tc.t;
        cpu.run();
        EXPECT_EQ(cpu.cycles_left, 0) << tc.what;
        EXPECT_EQ(cpu.a(), tc.a) << tc.what;
        EXPECT_EQ(cpu.f(), tc.f) << tc.what;
    }
}

TEST_F(z80_fixture, power_on_and_reset) {
    EXPECT_EQ(cpu.af, 0x0040u);
    EXPECT_EQ(cpu.ix, 0xFFFFu);
    EXPECT_EQ(cpu.iy, 0xFFFFu);
    EXPECT_EQ(cpu.sp, 0u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.im, 0);
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.m1_cycles, 4);
    EXPECT_EQ(cpu.mem_cycles, 3);
    EXPECT_EQ(cpu.io_cycles, 4);
    // IM 1; LD SP,0x1234; LD A,0x77; EI
    put(0, {0xED, 0x56, 0x31, 0x34, 0x12, 0x3E, 0x77, 0xFB});
    run(8 + 10 + 7 + 4);
    cpu.i = 5;
    cpu.reset();
    EXPECT_EQ(cpu.im, 1);
    EXPECT_EQ(cpu.sp, 0x1234u);
    EXPECT_EQ(cpu.a(), 0x77);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.i, 0);
    EXPECT_EQ(cpu.r, 0);
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.iff2, 0);
    EXPECT_EQ(cpu.ei_delay, 0);
}

TEST_F(z80_fixture, input_lines) {
    cpu.set_input(10, 1);
    EXPECT_EQ(cpu.nmi_pending, 1);
    cpu.nmi_pending = 0;
    cpu.set_input(10, 1); // no new edge
    EXPECT_EQ(cpu.nmi_pending, 0);
    cpu.set_input(10, 0);
    cpu.set_input(10, 1);
    EXPECT_EQ(cpu.nmi_pending, 1);
    cpu.set_input(0, 1);
    EXPECT_EQ(cpu.irq_line, 1);
    cpu.set_input(4, 1);
    EXPECT_EQ(cpu.hold_line, 1u);
    cpu.set_input(6, 3);
    EXPECT_EQ(cpu.line6, 3u);
    const std::vector<uint8_t> before = save(cpu);
    for (int line : {1, 2, 3, 5, 7, 8, 9, 11, 34, -1}) cpu.set_input(line, 1);
    EXPECT_EQ(save(cpu), before);
}

struct irq_case {
    const char *what;
    uint8_t im;
    int32_t ack; // the acknowledge's answer; -1 wires no callback (the idle bus answers)
    uint8_t i;
    int entry_t;
    uint16_t pc_after; // PC after the handler's first instruction (a NOP)
    bool pushed;
    uint8_t iff1_after;
};

class z80_irq : public z80_fixture, public ::testing::WithParamInterface<irq_case> {};

int32_t fixed_ack_cb(void *user, int32_t) { return *static_cast<int32_t *>(user); }

TEST_P(z80_irq, entry) {
    const irq_case &tc = GetParam();
    cpu.pc = 0x0100;
    cpu.sp = 0x8000;
    cpu.im = tc.im;
    cpu.i = tc.i;
    cpu.iff1 = cpu.iff2 = 1;
    int32_t answer = tc.ack;
    if (answer >= 0) cpu.ack = {&fixed_ack_cb, &answer};
    cpu.set_input(0, 1);
    put(0x1234, {0x78, 0x56});
    mem[0xFFFF] = 0x21;
    mem[0x0000] = 0x43;
    const uint8_t r0 = cpu.r;
    EXPECT_EQ(run(1), tc.entry_t + 4) << tc.what;
    EXPECT_EQ(cpu.pc, tc.pc_after) << tc.what;
    EXPECT_EQ(cpu.wz & 0xFFFF, uint32_t(tc.pc_after - 1) & 0xFFFF) << tc.what;
    EXPECT_EQ(cpu.iff1, tc.iff1_after) << tc.what;
    EXPECT_EQ(cpu.r, uint8_t(r0 + 2)) << tc.what;
    EXPECT_EQ(cpu.irq_line, 1) << tc.what; // the acknowledge leaves the line alone
    if (tc.pushed) {
        EXPECT_EQ(cpu.sp, 0x7FFEu) << tc.what;
        EXPECT_EQ(stack_word(0x7FFE), 0x0100) << tc.what;
    } else {
        EXPECT_EQ(cpu.sp, 0x8000u) << tc.what;
    }
}

// Where the entry leaves PC unchanged, wz is that PC (0x0100), one below pc_after.
std::string irq_case_name(const ::testing::TestParamInfo<irq_case> &info) {
    std::string name = info.param.what;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(modes, z80_irq,
                         ::testing::Values(irq_case{"im2 vector 0x1234", 2, 0x34, 0x12, 19, 0x5679, true, 0},
                                           irq_case{"im2 vector wraps", 2, 0xFF, 0xFF, 19, 0x4322, true, 0},
                                           irq_case{"im1", 1, 0, 0, 13, 0x0039, true, 0},
                                           irq_case{"im0 zero", 0, 0, 0, 2, 0x0101, false, 0},
                                           irq_case{"im0 jp", 0, 0xC31234, 0, 12, 0x1235, false, 0},
                                           irq_case{"im0 call", 0, 0xCD1234, 0, 19, 0x1235, true, 0},
                                           irq_case{"im0 ei", 0, 0xFB, 0, 6, 0x0101, false, 1},
                                           irq_case{"im0 rst 10", 0, 0xD7, 0, 13, 0x0011, true, 0},
                                           irq_case{"im0 other", 0, 0x12, 0, 2, 0x0101, false, 0},
                                           irq_case{"im0 rst low byte only", 0, 0x1FF, 0, 13, 0x0039, true, 0},
                                           irq_case{"im0 nothing answers", 0, -1, 0, 13, 0x0039, true, 0},
                                           irq_case{"im3 acts as im0", 3, 0xD7, 0, 13, 0x0011, true, 0}),
                         irq_case_name);

TEST_F(z80_fixture, acknowledge_goes_through_the_slot) {
    krv::exec_slot slot;
    slot.lines[0].current_vector = 0x34;
    cpu.ack = {&krv::exec_slot::acknowledge_cb, &slot};
    cpu.im = 2;
    cpu.i = 0x12;
    cpu.sp = 0x8000;
    cpu.iff1 = cpu.iff2 = 1;
    cpu.set_input(0, 1);
    put(0x1234, {0x00, 0x20});
    run(1);
    EXPECT_EQ(cpu.pc, 0x2001u);
}

TEST_F(z80_fixture, nmi_entry) {
    cpu.pc = 0x0200;
    cpu.sp = 0x8000;
    cpu.iff1 = cpu.iff2 = 1;
    cpu.im = 1;
    cpu.set_input(0, 1);
    cpu.set_input(10, 1);
    EXPECT_EQ(run(1), 11 + 4);
    EXPECT_EQ(cpu.pc, 0x0067u);
    EXPECT_EQ(cpu.inst_pc, 0x0066u);
    EXPECT_EQ(cpu.wz, 0x0066u);
    EXPECT_EQ(cpu.iff1, 0);
    EXPECT_EQ(cpu.iff2, 1);
    EXPECT_EQ(cpu.nmi_pending, 0);
    EXPECT_EQ(stack_word(0x7FFE), 0x0200);
    // The maskable interrupt waits: IFF1 is now clear.
    EXPECT_EQ(run(1), 4);
    EXPECT_EQ(cpu.pc, 0x0068u);
}

TEST_F(z80_fixture, ei_delay) {
    struct {
        std::vector<uint8_t> program;
        int t_before_entry; // T-states of the instructions before the entry
        uint16_t pushed;
    } cases[] = {
        {{0xFB, 0x00}, 8, 0x0002},        // EI; NOP
        {{0xFB, 0xFB, 0x00}, 12, 0x0003}, // EI; EI; NOP
    };
    for (const auto &tc : cases) {
        SetUp();
        for (size_t n = 0; n < tc.program.size(); ++n) mem[n] = tc.program[n];
        cpu.im = 1;
        cpu.sp = 0x8000;
        cpu.set_input(0, 1);
        int spent = 0;
        while (cpu.pc < 0x0038) spent += run(1);
        EXPECT_EQ(spent, tc.t_before_entry + 13 + 4);
        EXPECT_EQ(stack_word(0x7FFE), tc.pushed);
    }
}

TEST_F(z80_fixture, halt_until_interrupt) {
    cpu.pc = 0x0104;
    cpu.sp = 0x8000;
    cpu.im = 1;
    cpu.iff1 = cpu.iff2 = 1;
    mem[0x0104] = 0x76;
    mem[0x0105] = 0x3C; // INC A, never executed while halted
    EXPECT_EQ(run(1), 4);
    EXPECT_EQ(cpu.halted, 1);
    reads.clear();
    const uint8_t r0 = cpu.r;
    EXPECT_EQ(run(12), 12);
    EXPECT_EQ(reads, (std::vector<uint16_t>{0x0105, 0x0105, 0x0105}));
    EXPECT_EQ(cpu.r, uint8_t(r0 + 3));
    EXPECT_EQ(cpu.a(), 0);
    EXPECT_EQ(cpu.pc, 0x0105u);
    cpu.set_input(0, 1);
    run(1);
    EXPECT_EQ(cpu.halted, 0);
    EXPECT_EQ(stack_word(0x7FFE), 0x0105);
    EXPECT_EQ(cpu.pc, 0x0039u);
}

TEST_F(z80_fixture, hold_line_stops_everything) {
    cpu.set_input(4, 1);
    cpu.set_input(10, 1);
    EXPECT_EQ(run(100), 100);
    EXPECT_EQ(cpu.cycles_left, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.nmi_pending, 1);
}

TEST_F(z80_fixture, budget_and_overshoot) {
    struct {
        int budget;
        int left;
        uint16_t pc;
    } cases[] = {
        {1, -6, 2},   // one LD A,n (7 T)
        {7, 0, 2},    // exactly one
        {8, -6, 4},   // two, 6 over
        {0, -7, 2},   // at least one instruction even with nothing granted
        {-3, -10, 2}, // and with a negative grant
    };
    for (const auto &tc : cases) {
        SetUp();
        for (int n = 0; n < 16; n += 2) put(uint16_t(n), {0x3E, uint8_t(n)});
        cpu.cycles_left = tc.budget;
        cpu.run();
        EXPECT_EQ(cpu.cycles_left, tc.left) << tc.budget;
        EXPECT_EQ(cpu.pc, tc.pc) << tc.budget;
    }
}

TEST_F(z80_fixture, callbacks_see_the_time_before_their_own_access) {
    put(0, {0xDD, 0x7E, 0x05}); // LD A,(IX+5): fetch, fetch, d, 5 internal, read
    cpu.ix = 0x1000;
    run(1);
    EXPECT_EQ(read_budgets, (std::vector<int>{1, -3, -7, -15}));
    EXPECT_EQ(reads.back(), 0x1005);
}

TEST_F(z80_fixture, block_instruction_across_slices) {
    // LDIR of 5 bytes from 0x1000 to 0x2000, then HALT.
    put(0, {0x21, 0x00, 0x10, 0x11, 0x00, 0x20, 0x01, 0x05, 0x00, 0xED, 0xB0, 0x76});
    put(0x1000, {1, 2, 3, 4, 5});
    run(30);
    // 30 T: the three loads (30) end the first call exactly.
    EXPECT_EQ(cpu.pc, 9u);
    EXPECT_EQ(run(30), 42); // two steps of 21: the second overshoots
    EXPECT_EQ(cpu.cycles_left, -12);
    EXPECT_EQ(cpu.pc, 9u);
    EXPECT_EQ(cpu.bc & 0xFFFF, 3u);
    int spent = 0;
    while (!cpu.halted) spent += run(1);
    EXPECT_EQ(spent, 21 + 21 + 16 + 4);
    EXPECT_EQ(std::memcmp(mem + 0x2000, mem + 0x1000, 5), 0);
    EXPECT_EQ(cpu.bc & 0xFFFF, 0u);
}

TEST_F(z80_fixture, slice_cut_by_a_write_ends_after_the_instruction) {
    // LD (0x4000),A; LD (0x4001),A; ...
    for (int n = 0; n < 8; ++n) put(uint16_t(n * 3), {0x32, uint8_t(n), 0x40});
    cut_at_write = 0x4001;
    EXPECT_EQ(run(1000), 1003); // the cut write's own 3 T-states still count
    EXPECT_EQ(cpu.cycles_left, -3);
    EXPECT_EQ(cpu.pc, 6u);
}

TEST_F(z80_fixture, ports_without_callbacks) {
    cpu.af = 0x1200;
    // IN A,(0x34); IN B,(C); OUT (C),A
    put(0, {0xDB, 0x34, 0xED, 0x40, 0xED, 0x79});
    EXPECT_EQ(run(1), 11);
    EXPECT_EQ(cpu.a(), 0xFF);
    EXPECT_EQ(cpu.f(), 0x00);
    EXPECT_EQ(cpu.wz, 0x1235u);
    EXPECT_EQ(run(1), 12);
    EXPECT_EQ(cpu.bc >> 8, 0xFFu);
    EXPECT_EQ(cpu.f(), 0xAC); // S, Y, X, PV from 0xFF
    EXPECT_EQ(run(1), 12);
}

TEST_F(z80_fixture, endless_prefix_chain_returns_within_budget) {
    std::memset(mem, 0xDD, sizeof mem);
    cpu.iff1 = 1;
    cpu.im = 1;
    for (int budget : {1, 100, 10000}) {
        cpu.cycles_left = budget;
        cpu.run();
        EXPECT_LE(cpu.cycles_left, 0);
        EXPECT_GE(cpu.cycles_left, -7); // at most the prefix and one more fetch
        EXPECT_EQ(cpu.prefix_pending, 0xDD);
        EXPECT_EQ(cpu.inst_pc, 0u); // still the first prefix, no interrupt taken
        cpu.set_input(0, 1);
    }
}

TEST_F(z80_fixture, cut_prefix_chain_resumes_as_one_instruction) {
    // DD FD DD FD 21 34 12 (LD IY,0x1234), then NOP
    put(0x0100, {0xDD, 0xFD, 0xDD, 0xFD, 0x21, 0x34, 0x12, 0x00});
    for (bool through_state : {false, true}) {
        SetUp();
        cpu.pc = 0x0100;
        cpu.im = 1;
        cpu.iff1 = 1;
        int spent = run(5);
        EXPECT_EQ(cpu.prefix_pending, 0xFD);
        cpu.set_input(0, 1); // must not be taken inside the chain
        if (through_state) {
            krv::state_writer w;
            cpu.save_state(w);
            z80_cpu other;
            other.mem_read = read_cb;
            other.mem_write = write_cb;
            krv::state_reader rd(w.data.data(), w.data.size());
            other.load_state(rd);
            ASSERT_FALSE(rd.error);
            cpu = other;
        }
        do {
            spent += run(1);
        } while (cpu.prefix_pending);
        EXPECT_EQ(spent, 4 * 4 + 10);
        EXPECT_EQ(cpu.iy, 0x1234u);
        EXPECT_EQ(cpu.ix, 0xFFFFu);
        EXPECT_EQ(cpu.pc, 0x0107u);
        EXPECT_EQ(cpu.r, 5);
        EXPECT_EQ(cpu.inst_pc, 0x0100u);
        EXPECT_EQ(cpu.prefix_pending, 0);
    }
}

TEST_F(z80_fixture, flag_table_samples) {
    struct {
        const uint8_t *table;
        int index;
        uint8_t value;
    } cases[] = {
        {z80_flags.add, 0x7F80, 0x94},  {z80_flags.add, 0xFF00, 0x51}, {z80_flags.sub, 0x00FF, 0xBB},
        {z80_flags.sub, 0x807F, 0x3E},  {z80_flags.szp, 0x00, 0x44},   {z80_flags.inc, 0x80, 0x94},
        {z80_flags.dec, 0x7F, 0x3E},    {z80_flags.szbit, 0x00, 0x44}, {z80_flags.sz, 0x28, 0x28},
        {z80_flags.add, 0x1FF00, 0x51},
    };
    for (const auto &tc : cases) EXPECT_EQ(tc.table[tc.index], tc.value) << tc.index;
}

TEST_F(z80_fixture, prefix_runs_are_one_instruction) {
    struct {
        std::vector<uint8_t> code;
        int t;
        uint8_t r;
        uint32_t ix, iy;
        uint16_t pc;
    } cases[] = {
        {{0xDD, 0xDD, 0x21, 0x34, 0x12}, 18, 3, 0x1234, 0xFFFF, 5},
        {{0xDD, 0xFD, 0x21, 0x34, 0x12}, 18, 3, 0xFFFF, 0x1234, 5},
        {{0xFD, 0xDD, 0x21, 0x34, 0x12}, 18, 3, 0x1234, 0xFFFF, 5},
        {{0xDD, 0xED, 0x44}, 12, 3, 0xFFFF, 0xFFFF, 3}, // NEG behind DD
        {{0xDD, 0x00}, 8, 2, 0xFFFF, 0xFFFF, 2},
    };
    for (const auto &tc : cases) {
        SetUp();
        for (size_t n = 0; n < tc.code.size(); ++n) mem[n] = tc.code[n];
        // A budget that ends after a further prefix leaves the chain open
        // for the next call; the sum is the instruction's time.
        int spent = 0;
        do {
            spent += run(1);
        } while (cpu.prefix_pending);
        EXPECT_EQ(spent, tc.t);
        EXPECT_EQ(cpu.r, tc.r);
        EXPECT_EQ(cpu.ix, tc.ix);
        EXPECT_EQ(cpu.iy, tc.iy);
        EXPECT_EQ(cpu.pc, tc.pc);
    }
}

TEST_F(z80_fixture, block_repeat_behind_dd_restarts_at_the_ed_byte) {
    // LDIR with BC = 2 behind a DD prefix.
    put(0, {0xDD, 0xED, 0xB0});
    cpu.bc = 2;
    cpu.hl = 0x1000;
    cpu.de = 0x2000;
    EXPECT_EQ(run(1), 25);
    EXPECT_EQ(cpu.pc, 1u);
    EXPECT_EQ(run(1), 16);
    EXPECT_EQ(cpu.pc, 3u);
    EXPECT_EQ(cpu.bc, 0u);
}

} // namespace
