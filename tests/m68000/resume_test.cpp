// Resume equivalence of every state: run it whole, then stop it after
// each of its bus cycles in turn, save the CPU state, load it into a second
// record and resume; the bus log, the record and the cycle total must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"
#include "m68k_fixture.h"

namespace krv {
namespace {

// Compares an uninterrupted run of a state with runs cut short and finished on another CPU.
// prepare builds a start record from a seed, run_whole turns it into the reference, and
// check_state replays the same image with rising budgets, moving each half-done record from CPU a
// to CPU b through the save image. Both CPUs share one memory, so the writes of a run must be
// undone before the next run starts. This budget has to exceed what any one state takes, as a run
// given it must finish.
constexpr int32_t big_budget = 100000;

// A fixed hash, so a seed gives the same registers and memory on each run and a failure can be
// repeated.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

struct resume_rig {
    m68k_flat_bus bus;
    m68000_device a, b;
    bool bit11 = false;

    resume_rig() {
        bus.attach(a);
        // The bus log is what the runs are compared by and what restores
        // the memory that a run wrote.
        bus.logging = true;
        // b gets the same bus as a, so a resumed run works on the memory its first half used.
        b.default_bus = a.default_bus;
        b.init();
        bus.cpu = &a;
    }
    // Memory is a pure function of the address: even words, bit 11 per variant.
    uint16_t pattern(uint32_t addr) const {
        // Words are even so that addresses loaded from memory are even too and do not end the run
        // in an address error.
        uint16_t w = uint16_t(mix(addr >> 1) & 0xFFFE);
        // Bit 11 of an index extension word chooses between a word and a long index, so the
        // variants reach both.
        return bit11 ? uint16_t(w | 0x800) : uint16_t(w & ~0x800);
    }
    uint32_t filled_from = 0, filled_to = 0;
    void fill(uint32_t from, uint32_t to) {
        filled_from = from;
        filled_to = to;
        for (uint32_t x = from; x < to; x += 2) bus.set_word(x, pattern(x));
    }
    // Writes outside the filled range (a wrapped operand address) go back to 0.
    void restore_writes(size_t from) {
        for (size_t i = from; i < bus.log.size(); ++i)
            if (bus.log[i].write) {
                // Relies on logging being on: a write missing from the log would stay in memory
                // and spoil the next comparison.
                const uint32_t x = bus.log[i].address;
                bus.set_word(x, x >= filled_from && x < filled_to ? pattern(x) : 0);
            }
    }
};

std::vector<uint8_t> image(const m68000_device &c) {
    state_writer w;
    c.save_state(w);
    return w.data;
}

// Leaves out the logged cycles_left, which differs between a whole and a split run because their
// budgets differ.
bool same_cycles(const std::vector<m68k_bus_event> &x, const std::vector<m68k_bus_event> &y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].write != y[i].write || x[i].address != y[i].address || x[i].data != y[i].data ||
            x[i].mask != y[i].mask || x[i].kind != y[i].kind || x[i].cpu_space != y[i].cpu_space)
            return false;
    return true;
}

std::set<int> parse_list(const char *s) {
    std::set<int> out;
    std::istringstream in(s);
    int v;
    while (in >> v) out.insert(v);
    return out;
}

// The record at the start of `state`, from a seed.
void prepare(m68000_device &c, resume_rig &rig, uint16_t state, uint16_t opcode, uint32_t seed, uint16_t sr) {
    c.init();
    for (int i = 0; i < 8; ++i) c.regs[i] = mix(seed * 31 + i);
    // Address registers and both stack pointers get even values from 0x2000 to 0x9FFE, below the
    // code, which prepare puts at 0x40000 or above.
    for (int i = 8; i < 17; ++i) c.regs[i] = 0x2000 + (mix(seed * 17 + i) & 0x7FFE);
    c.sr = sr;
    c.select_stack();
    const uint32_t at = 0x40000 + (mix(seed) & 0xFFFE);
    rig.bus.set_word(at, opcode);
    c.pc = at + 2;
    c.fetch_addr = at + 4;
    c.opcode_word = c.decoded_word = opcode;
    c.prefetch_word = c.data_in = c.bus_word = rig.bus.word(at + 2);
    c.decode_constant();
    c.state = state;
    c.step = 0;
    c.bus_addr = mix(seed + 5) & 0xFFFFFF; // states 1 and 2 take it as the fault address
    c.access_kind = 0x11;
    // An interrupt needs its level: 2 in the top byte, with 4, the state itself, in the low one.
    if (state == 4) c.pending_state = 0x02000004;
    // The handler is called directly, so the instruction's address and opcode have to be latched
    // here first.
    if (state > 5) {
        c.inst_pc = c.pc - 2;
        c.opcode = c.decoded_word;
    }
}

struct run_result {
    std::vector<m68k_bus_event> log;
    std::vector<uint8_t> record;
    int32_t cycles = 0;
    uint16_t end_state = 0;
};

// What is left of the budget depends on how the run was sliced, so it is cleared before records
// are compared, after the cycles used have been worked out from it.
void normalise(m68000_device &c) { c.cycles_left = 0; }

// Loads the start image into the first record and runs its full handler.
void start_run(resume_rig &rig, const std::vector<uint8_t> &start, int32_t budget) {
    state_reader r(start.data(), start.size());
    rig.a.load_state(r);
    rig.bus.log.clear();
    rig.bus.cpu = &rig.a;
    rig.a.cycles_left = budget;
    test::call_full(rig.a);
}

run_result run_whole(resume_rig &rig, const std::vector<uint8_t> &start) {
    start_run(rig, start, big_budget);
    run_result out;
    out.cycles = big_budget - rig.a.cycles_left;
    out.end_state = rig.a.state;
    normalise(rig.a);
    out.record = image(rig.a);
    out.log = rig.bus.log;
    rig.restore_writes(0);
    return out;
}

void check_state(int s) {
    const m68000_state_info &info = m68000_states[s];
    resume_rig rig;
    rig.fill(0, 0x80000);
    std::vector<uint16_t> opcodes;
    if (s < 10) {
        opcodes = {0x4AFC};
    } else {
        int first = -1, last = -1;
        for (int x = 0; x < 65536; ++x)
            if (rig.a.decode_table[x] == s) {
                if (first < 0) first = x;
                last = x;
            }
        ASSERT_GE(first, 0) << info.stem;
        // The ends of the opcode range stand for the whole form, such as 0x4E40 and 0x4E4F for
        // TRAP. A form with a single opcode is run twice.
        opcodes = {uint16_t(first), uint16_t(last)};
    }
    const std::set<int> labels = parse_list(info.labels);
    const std::set<int> cycles = parse_list(info.cycles);
    std::set<int> stored;
    for (int variant = 0; variant < 4; ++variant) {
        rig.bit11 = variant & 1;
        rig.fill(0, 0x80000);
        // Gives 0x2700, 0x270F, 0x200A and 0x200F for variants 0 to 3: different flags and
        // interrupt masks, but supervisor state throughout.
        const uint16_t sr = variant < 2 ? uint16_t(0x2700 | (variant * 0x0F)) : uint16_t(0x2000 | (variant * 5 & 0x1F));
        for (uint16_t opcode : opcodes) {
            const uint32_t seed = uint32_t(s * 977 + variant * 13 + opcode);
            prepare(rig.a, rig, uint16_t(s), opcode, seed, sr);
            const std::vector<uint8_t> start = image(rig.a);
            const run_result whole = run_whole(rig, start);
            if (whole.end_state != 2 && !cycles.empty() && s != 3) {
                EXPECT_TRUE(cycles.count(whole.cycles)) << info.stem << " took " << whole.cycles;
            }
            size_t last_events = SIZE_MAX;
            for (int32_t budget = 1; budget <= whole.cycles; ++budget) {
                start_run(rig, start, budget);
                // Step 0 means the state ran to its end, leaving nothing to resume. An unchanged
                // log size means the same stopping point as the last budget tried, so each one is
                // resumed once.
                if (rig.a.step == 0 || rig.bus.log.size() == last_events) {
                    rig.restore_writes(0);
                    continue;
                }
                last_events = rig.bus.log.size();
                // cycles_left can be below zero here, since a bus cycle once begun is completed: a
                // NOP given 1 cycle uses its full 4 and leaves -3.
                const int32_t first_part = budget - rig.a.cycles_left;
                stored.insert(rig.a.step);
                EXPECT_TRUE(labels.count(rig.a.step)) << info.stem << " stored step " << rig.a.step;
                const std::vector<uint8_t> mid = image(rig.a);
                rig.b.init();
                state_reader r2(mid.data(), mid.size());
                rig.b.load_state(r2);
                ASSERT_FALSE(r2.error) << info.stem;
                rig.bus.cpu = &rig.b;
                rig.b.cycles_left = big_budget;
                test::call_resume(rig.b);
                const int32_t second_part = big_budget - rig.b.cycles_left;
                normalise(rig.b);
                // The log was not cleared before the resume, so it holds both parts in order.
                EXPECT_TRUE(same_cycles(rig.bus.log, whole.log))
                    << info.stem << " bus log differs after a stop at step " << mid[182];
                EXPECT_EQ(first_part + second_part, whole.cycles) << info.stem << " budget " << budget;
                EXPECT_TRUE(image(rig.b) == whole.record) << info.stem << " record differs, stop at budget " << budget;
                rig.restore_writes(0);
            }
        }
    }
    // A step above the largest label leaves the record untouched.
    prepare(rig.a, rig, uint16_t(s), opcodes[0], 1, 0x2700);
    rig.a.step = uint16_t(info.max_label + 2);
    rig.a.cycles_left = 50;
    const std::vector<uint8_t> before = image(rig.a);
    test::call_resume(rig.a);
    EXPECT_TRUE(image(rig.a) == before) << info.stem;
    // Proves that some budget really stopped at this label; otherwise its resume path would go
    // untested unnoticed.
    if (info.long_label) {
        EXPECT_TRUE(stored.count(info.long_label)) << info.stem << " long label never stored";
    }
}

TEST(m68000_resume, EveryState) {
    int checked = 0;
    for (int s = 0; s <= 1534; ++s) {
        SCOPED_TRACE(m68000_states[s].stem);
        check_state(s);
        ++checked;
        // Checked here because an ASSERT inside check_state leaves only that function; the loop
        // ends at the first failing state.
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("resume equivalence checked for %d states\n", checked);
}

} // namespace
} // namespace krv
