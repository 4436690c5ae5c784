// The by-design rules of the conformance runner. Each one works out, from the
// test's start and the data's own bus cycles, what the core does instead of
// the data in the one point the rule names, and writes only that into the
// expectation; every other field is left for the strict comparison.
#include "rules.h"

#include <algorithm>
#include <cstring>

namespace krv::conformance {

void excuse::note(const char *field) {
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
}

namespace {

bool starts(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }
bool ends(const std::string &s, const char *p) {
    const size_t n = std::strlen(p);
    return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}
uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v))); }
uint32_t sext8(uint32_t v) { return uint32_t(int32_t(int8_t(v))); }

bool supervisor(const test_view &t) { return (t.initial.sr >> 13) & 1; }
unsigned mode_of(uint16_t op) { return (op >> 3) & 7; }
unsigned reg_of(uint16_t op) { return op & 7; }

// Register n (0-7 data, 8-15 address) at the start; A7 is the active stack pointer.
uint32_t start_reg(const test_view &t, unsigned n) {
    n &= 15;
    return n == 15 ? t.initial.regs[supervisor(t) ? 16 : 15] : t.initial.regs[n];
}

// The word at a in the memory a test starts with: the listed RAM, 0 elsewhere.
uint16_t ram_word(const test_view &t, uint32_t a) {
    auto byte = [&](uint32_t b) -> uint16_t {
        const auto it = t.initial.ram.find(b & 0xFFFFFF);
        return it == t.initial.ram.end() ? 0 : it->second;
    };
    return uint16_t(byte(a) << 8 | byte(a + 1));
}

// The instruction stream's word at a: the two prefetch words at the
// opcode's address and the next, the listed RAM further on.
uint16_t start_word(const test_view &t, uint32_t a) {
    a &= 0xFFFFFF;
    const uint32_t x = t.initial.pc & 0xFFFFFF;
    if (a == x) return t.initial.prefetch[0];
    if (a == ((x + 2) & 0xFFFFFF)) return t.initial.prefetch[1];
    return ram_word(t, a);
}

bool data_read(const bus_op &o) { return o.rw == 'r' && (o.fc == 1 || o.fc == 5); }
bool program_read(const bus_op &o) { return o.rw == 'r' && (o.fc == 2 || o.fc == 6); }

// The words of the data's first n reads in data space: the operand of every
// form whose operand is in memory (the data reads PC-relative operands there too).
bool operand_reads(const test_view &t, size_t n, uint16_t *out) {
    size_t got = 0;
    for (const bus_op &o : t.data_ops)
        if (got < n && data_read(o) && !o.byte) out[got++] = o.value;
    return got == n;
}

// The 16-bit source operand of a form whose effective address is in bits 5-0.
bool source_word(const test_view &t, uint16_t &w) {
    const unsigned mode = mode_of(t.opcode), reg = reg_of(t.opcode);
    if (mode <= 1) {
        w = uint16_t(start_reg(t, mode * 8 + reg));
        return true;
    }
    if (mode == 7 && reg == 4) {
        w = t.initial.prefetch[1];
        return true;
    }
    return operand_reads(t, 1, &w);
}

// The 32-bit source operand of a long move.
bool source_long(const test_view &t, uint32_t &v) {
    const unsigned mode = mode_of(t.opcode), reg = reg_of(t.opcode);
    if (mode <= 1) {
        v = start_reg(t, mode * 8 + reg);
        return true;
    }
    if (mode == 7 && reg == 4) {
        v = uint32_t(t.initial.prefetch[1]) << 16 | start_word(t, t.initial.pc + 4);
        return true;
    }
    uint16_t w[2];
    if (!operand_reads(t, 2, w)) return false;
    v = uint32_t(w[0]) << 16 | w[1];
    return true;
}

// Extension words of an effective address by mode and register (a
// word immediate counts one).
unsigned ext_words(unsigned mode, unsigned reg) {
    if (mode == 5 || mode == 6) return 1;
    return mode == 7 ? (reg == 1 ? 2 : reg <= 4 ? 1 : 0) : 0;
}

// Cycles a word source operand adds by its addressing mode.
int operand_cycles(uint16_t op) {
    static const int by_mode[7] = {0, 0, 4, 4, 6, 8, 10};
    static const int mode7[5] = {8, 12, 8, 10, 4}; // abs.W, abs.L, d16(PC), d8(PC,Xn), #imm
    if (mode_of(op) != 7) return by_mode[mode_of(op)];
    return reg_of(op) < 5 ? mode7[reg_of(op)] : 0;
}

// Sets the bits of mask in slot to value, noting the field when they change.
void set_bits(uint16_t &slot, uint16_t mask, uint16_t value, excuse &e, const char *field) {
    const uint16_t v = uint16_t((slot & ~mask) | (value & mask));
    if (v == slot) return;
    slot = v;
    e.note(field);
}

// The exception frame as the data lists it, from the final supervisor stack
// pointer upwards.
bool frame_word(const outcome &w, uint32_t off, uint16_t &v) {
    const uint32_t a = w.regs[16] + off;
    const auto hi = w.ram.find(a & 0xFFFFFF), lo = w.ram.find((a + 1) & 0xFFFFFF);
    if (hi == w.ram.end() || lo == w.ram.end()) return false;
    v = uint16_t(hi->second << 8 | lo->second);
    return true;
}

// The first word write at address a from bus cycle `from` on, or npos.
size_t write_at(const outcome &w, size_t from, uint32_t a) {
    for (size_t i = from; i < w.ops.size(); ++i)
        if (w.ops[i].rw == 'w' && !w.ops[i].byte && w.ops[i].address == (a & 0xFFFFFF)) return i;
    return std::string::npos;
}

// Gives a frame word another value, in the listed RAM and in the write that
// stacks it (the first one at its address from bus cycle `from` on).
void set_frame_word(outcome &w, size_t from, uint32_t off, uint16_t v, excuse &e, const char *field) {
    uint16_t old;
    if (!frame_word(w, off, old) || old == v) return;
    const uint32_t a = w.regs[16] + off;
    w.ram[a & 0xFFFFFF] = uint8_t(v >> 8);
    w.ram[(a + 1) & 0xFFFFFF] = uint8_t(v);
    const size_t i = write_at(w, from, a);
    if (i != std::string::npos) w.ops[i].value = v;
    e.note(field);
}

// Offsets of the address-error frame's words.
enum : uint32_t { f_status = 0, f_addr_hi = 2, f_addr_lo = 4, f_ir = 6, f_sr = 8, f_pc_hi = 10, f_pc_lo = 12 };

bool fault_frame(const test_view &t, const outcome &want, uint16_t &status, uint32_t &address) {
    uint16_t hi, lo;
    if (!t.fault.taken || !frame_word(want, f_status, status) || !frame_word(want, f_addr_hi, hi) ||
        !frame_word(want, f_addr_lo, lo))
        return false;
    address = uint32_t(hi) << 16 | lo;
    return true;
}

// d16(PC) and d8(PC,Xn) operands are read through program space.
void pc_relative_space(const test_view &t, outcome &want, excuse &e) {
    const bool disp = t.stem.find("_pcdisp") != std::string::npos;
    const bool index = t.stem.find("_pcindex") != std::string::npos;
    if ((!disp && !index) || starts(t.stem, "jmp_") || starts(t.stem, "jsr_") || starts(t.stem, "lea_") ||
        starts(t.stem, "pea_"))
        return; // these only compute the address
    // The extension word follows the opcode, or the register mask or bit
    // number that MOVEM and BTST #n place first.
    const uint32_t ext_at = t.initial.pc + (starts(t.stem, "movem_") || starts(t.stem, "btst_imm_") ? 4 : 2);
    const uint16_t ext = start_word(t, ext_at);
    uint32_t ea = ext_at + sext16(ext);
    if (index) {
        const uint32_t r = start_reg(t, ext >> 12);
        ea = ext_at + sext8(ext) + ((ext & 0x800) ? r : sext16(r));
    }
    // The operand reads: the data-space reads at ea, ea + 2, ... before the
    // instruction's first write.
    uint32_t next = ea & 0xFFFFFF;
    for (bus_op &o : want.ops) {
        if (o.rw == 'w') break;
        if (!data_read(o)) continue;
        if (o.address != (o.byte ? next : next & ~1u)) break;
        o.fc = (o.fc & 4) | 2;
        e.note("bus: function code of the operand reads");
        next = ((next & ~1u) + 2) & 0xFFFFFF;
    }
    // A fault on the next operand read reports program space too.
    uint16_t status;
    uint32_t address;
    if (fault_frame(t, want, status, address) && (status & 0x13) == 0x11 && (address & 0xFFFFFF) == next)
        set_frame_word(want, t.fault.access, f_status, uint16_t((status & ~7) | (status & 4) | 2), e,
                       "frame: status function code");
}

// pc at a fault as each form leaves it, from the test alone; false for the
// faults whose pc no rule here gives (the stack faults of the control forms).
bool form_fault_pc(const test_view &t, uint16_t status, uint32_t address, uint32_t &pc) {
    const std::string &s = t.stem;
    const uint32_t x = t.initial.pc;
    const unsigned mode = mode_of(t.opcode), reg = reg_of(t.opcode);
    const bool read = status & 0x10, program = read && (status & 3) == 2;
    auto one_of = [&](std::initializer_list<const char *> names) {
        for (const char *n : names)
            if (s == n) return true;
        return false;
    };
    // Faults at the target of a flow change.
    if (program && (starts(s, "jmp_") || one_of({"rts", "rtr", "rte"}))) return pc = x + 2, true;
    if (program && starts(s, "jsr_")) return pc = x + 2 + 2 * ext_words(mode, reg), true; // the return address
    if (program && starts(s, "bsr_")) return pc = address, true;
    if (program && starts(s, "db") && ends(s, "_dn")) return pc = x + 4, true;
    if (program && starts(s, "b") && (ends(s, "_b") || ends(s, "_w"))) return pc = x + 2, true;
    // Both operand reads of the memory forms of ADDX, SUBX and CMPM.
    if (read && (starts(s, "addx_") || starts(s, "subx_") || starts(s, "cmpm_")) && mode >= 1) return pc = x + 4, true;
    // MOVEM: the address of its closing prefetch, past the mask and the
    // address's extension words.
    if (starts(s, "movem_")) return pc = x + 6 + 2 * ext_words(mode, reg), true;
    // The write of a word or long move (lines 3 and 2): two words past the
    // source's extension words, so the next instruction's address plus 2,
    // except that abs.L from a register or an immediate has read both of
    // its address words and the next opcode by then.
    const unsigned line = t.opcode >> 12;
    if (!read && (line == 2 || line == 3)) {
        const unsigned source = mode == 7 && reg == 4 ? (line == 2 ? 2 : 1) : ext_words(mode, reg);
        const bool absl_late = ((t.opcode >> 6) & 0x3F) == 0x0F && (mode <= 1 || (mode == 7 && reg == 4));
        return pc = x + 4 + 2 * source + (absl_late ? 2 : 0), true;
    }
    // The first read of the operand in bits 5-0 (the source of a move):
    // past the opcode and any immediate, past the address words of abs.W
    // and abs.L, and one word on for a byte or word -(An).
    const bool memory = (mode >= 2 && mode <= 6) || (mode == 7 && reg <= 3);
    if (!read || !memory || starts(s, "jmp_") || starts(s, "jsr_") || starts(s, "lea_") || starts(s, "pea_") ||
        starts(s, "unlk") || starts(s, "link") || starts(s, "movep_") || one_of({"rts", "rtr", "rte"}))
        return false;
    const size_t u = s.find('_');
    const char size = u != std::string::npos && u + 2 < s.size() && s[u + 2] == '_' ? s[u + 1] : 'w';
    const unsigned imm = s.find("_imm_") != std::string::npos ? (size == 'l' ? 2 : 1) : 0;
    const unsigned past = mode == 7 && reg == 0 ? 2 : mode == 7 && reg == 1 ? 4 : mode == 4 && size != 'l' ? 2 : 0;
    pc = x + 2 + 2 * imm + past;
    return true;
}

// Whether the instruction itself changes entry i of the register file: the
// An of an (An)+ or -(An) operand, both address registers of the memory
// forms of ADDX, SUBX, ABCD, SBCD and CMPM, the counter of DBcc and the
// active A7 of the instructions that push or pop.
bool changes_register(const test_view &t, unsigned i) {
    const std::string &s = t.stem;
    const unsigned active_a7 = supervisor(t) ? 16 : 15;
    auto is_an = [&](unsigned n) { return (n & 7) == 7 ? i == active_a7 : i == 8 + (n & 7); };
    const unsigned mode = mode_of(t.opcode), line = t.opcode >> 12;
    if (starts(s, "db") && ends(s, "_dn")) return i == reg_of(t.opcode);
    if (ends(s, "_predec_predec") || starts(s, "cmpm_")) return is_an(t.opcode) || is_an(t.opcode >> 9);
    if ((mode == 3 || mode == 4) && is_an(t.opcode)) return true;
    const unsigned dest = (t.opcode >> 6) & 7;
    if (line >= 1 && line <= 3 && (dest == 3 || dest == 4) && is_an(t.opcode >> 9)) return true;
    for (const char *p : {"bsr_", "jsr_", "pea_", "link", "unlk", "rts", "rtr", "rte"})
        if (starts(s, p) && i == active_a7) return true;
    return false;
}

// A word cycle at an odd address is made at the even address below it and
// charged 4 more cycles before the address-error processing.
void address_error_model(const test_view &t, outcome &want, excuse &e) {
    uint16_t status;
    uint32_t address;
    if (!fault_frame(t, want, status, address)) return;
    const size_t k = t.fault.access;
    if (k >= want.ops.size() || k >= t.core->ops.size()) return;
    // The faulting cycle the data does not list: the fault's direction,
    // function code and address with bit 0 cleared; a read returns what
    // memory held, a write carries the core's word (the data cannot show it).
    const bool read = status & 0x10;
    const bus_op made{read ? 'r' : 'w',
                      want.ops[k].idle_before - 4,
                      status & 7,
                      address & 0xFFFFFE,
                      false,
                      read ? ram_word(t, address & 0xFFFFFE) : t.core->ops[k].value};
    want.ops[k].idle_before = 8; // the 4 charged after the cycle, then the processing's own 4
    want.ops.insert(want.ops.begin() + ptrdiff_t(k), made);
    want.length += 8;
    e.note("bus: the faulting cycle at the even address");
    e.note("length: 8 more");
    // The frame pushes pc as the faulting form left it.
    uint32_t pc;
    if (form_fault_pc(t, status, address, pc)) {
        set_frame_word(want, k, f_pc_hi, uint16_t(pc >> 16), e, "frame: pushed PC");
        set_frame_word(want, k, f_pc_lo, uint16_t(pc), e, "frame: pushed PC");
    }
    // I/N is set only for the accesses of exception processing itself.
    set_frame_word(want, k, f_status, uint16_t((status & ~8) | (t.fault.in_exception ? 8 : 0)), e, "frame: status I/N");
    // The register updates of the faulting instruction stand as far as they
    // had gone at the fault: a register it changes, which the data shows
    // changed, may hold a value on the way there.
    static const char *const reg_field[] = {"Dn: changed as far as the fault", "An: changed as far as the fault",
                                            "USP: changed as far as the fault", "SSP: changed as far as the fault"};
    for (int i = 0; i < 17; ++i) {
        const uint32_t start = t.initial.regs[i], core = t.core->regs[i];
        if (core == want.regs[i] || want.regs[i] == start || !changes_register(t, unsigned(i))) continue;
        const int64_t d = int32_t(want.regs[i] - start), c = int32_t(core - start);
        if (c == 0 || (d > 0 ? c > 0 && c < d : c < 0 && c > d)) {
            want.regs[i] = core;
            e.note(reg_field[i < 8 ? 0 : i < 15 ? 1 : i - 13]);
        }
    }
}

// A word move to -(An) makes its closing program read before the write, so
// at a write fault the instruction boundary has already taken the next opcode.
void move_w_predec_write_fault(const test_view &t, outcome &want, excuse &e) {
    uint16_t status;
    uint32_t address;
    if (!starts(t.stem, "move_w_") || !ends(t.stem, "_predec") || !fault_frame(t, want, status, address) ||
        (status & 0x10))
        return;
    const uint16_t next = start_word(t, t.initial.pc + 2 + 2 * ext_words(mode_of(t.opcode), reg_of(t.opcode)));
    set_frame_word(want, t.fault.access, f_ir, next, e, "frame: instruction word");
    set_frame_word(want, t.fault.access, f_status, uint16_t((next & 0xFFE0) | (status & 0x1F)), e,
                   "frame: status bits 5-15");
}

// A long move whose first write faults stacks the condition codes as the two
// flag steps stand at that write.
void move_l_write_fault_codes(const test_view &t, outcome &want, excuse &e) {
    uint16_t status, frame_sr;
    uint32_t address, v;
    if (!starts(t.stem, "move_l_") || !fault_frame(t, want, status, address) || (status & 0x10) ||
        !frame_word(want, f_sr, frame_sr) || !source_long(t, v))
        return;
    auto nz = [](uint16_t w) { return uint16_t((w & 0x8000 ? 8 : 0) | (w == 0 ? 4 : 0)); };
    const uint16_t before = t.initial.sr & 0xF, hi = uint16_t(v >> 16), lo = uint16_t(v);
    const unsigned mode = mode_of(t.opcode), dest = (t.opcode >> 6) & 7, dest_reg = (t.opcode >> 9) & 7;
    const bool memory_source = mode >= 2 && !(mode == 7 && reg_of(t.opcode) == 4);
    // The stage by destination: (An) and (An)+ write before any step from a
    // register or immediate and after the step from the low word from
    // memory; d16(An) and d8(An,Xn) from a register or immediate after an
    // early step from the high word alone (N from it, Z kept only if it is
    // zero too); abs.L from memory after the low word's step; the rest, and
    // the other sources, with the codes of the whole long.
    uint16_t codes = uint16_t(nz(uint16_t(hi | lo)) & 4) | (nz(hi) & 8);
    if (dest == 2 || dest == 3) codes = memory_source ? nz(lo) : before;
    if ((dest == 5 || dest == 6) && !memory_source)
        codes = uint16_t((nz(hi) & 8) | (before & nz(hi) & 4) | (before & 3));
    if (dest == 7 && dest_reg == 1 && memory_source) codes = nz(lo);
    set_bits(want.sr, 0xF, codes, e, "SR: N Z V C");
    set_frame_word(want, t.fault.access, f_sr, uint16_t((frame_sr & ~0xF) | codes), e, "frame: SR N Z V C");
}

// CHK's decision: above the bound when B - D is negative or overflows,
// otherwise below zero when D is negative.
struct chk_case {
    bool known = false, above = false, below = false;
    uint16_t d = 0;
};
chk_case chk_decision(const test_view &t) {
    chk_case c;
    uint16_t b;
    if (!starts(t.stem, "chk_") || t.fault.taken || !source_word(t, b)) return c;
    c.known = true;
    c.d = uint16_t(start_reg(t, (t.opcode >> 9) & 7));
    const uint16_t r = uint16_t(b - c.d);
    c.above = ((r | ((b ^ c.d) & (b ^ r))) & 0x8000) != 0;
    c.below = !c.above && (c.d & 0x8000);
    return c;
}

// Index of the first write of a group 1-2 frame: the PC low word, 2 below
// the stack pointer the instruction started with.
size_t first_frame_write(const outcome &want) { return write_at(want, 0, want.regs[16] + 4); }

void chk_in_range(const test_view &t, outcome &want, excuse &e) {
    const chk_case c = chk_decision(t);
    if (!c.known || c.above || c.below) return;
    set_bits(want.sr, 8, uint16_t(c.d >> 12), e, "SR: N");
    if (want.trailing == 6 && !want.ops.empty()) {
        want.ops.back().idle_before += 6;
        want.trailing = 0;
        e.note("bus: the 6 idle cycles before the closing read");
    }
}

void chk_trap_prefetch(const test_view &t, outcome &want, excuse &e) {
    const chk_case c = chk_decision(t);
    uint16_t hi, lo;
    if (!c.known || !(c.above || c.below) || !frame_word(want, 2, hi) || !frame_word(want, 4, lo)) return;
    const size_t i = first_frame_write(want);
    if (i == std::string::npos || i == 0) return;
    const bus_op &p = want.ops[i - 1];
    // The data's one program read of the word after the next opcode.
    if (!program_read(p) || p.byte || p.address != ((uint32_t(hi) << 16 | lo) + 2) % 0x1000000) return;
    want.ops[i].idle_before += p.idle_before + 4;
    want.ops.erase(want.ops.begin() + ptrdiff_t(i - 1));
    e.note("bus: 4 idle cycles for the program read before the frame");
}

void chk_negative_above(const test_view &t, outcome &want, excuse &e) {
    const chk_case c = chk_decision(t);
    if (!c.known || !c.above || !(c.d & 0x8000)) return;
    const int cycles = 38 + operand_cycles(t.opcode);
    const size_t i = first_frame_write(want);
    if (want.length != cycles + 2 || i == std::string::npos) return; // the data took the 40-cycle path
    want.ops[i].idle_before -= 2;
    want.length = cycles;
    e.note("length: the 38-cycle path");
    e.note("bus: 2 idle cycles fewer before the frame");
}

// DIVU and DIVS without a trap: whether the quotient overflows and, for DIVS
// reaching its loop, the cycles of the whole division.
struct div_case {
    bool known = false, overflow = false, late = false;
    int cycles = 0;
};
div_case divide(const test_view &t) {
    div_case c;
    const bool is_signed = starts(t.stem, "divs_");
    uint16_t s;
    if ((!is_signed && !starts(t.stem, "divu_")) || t.fault.taken || !source_word(t, s) || s == 0) return c;
    c.known = true;
    const uint32_t u = start_reg(t, (t.opcode >> 9) & 7);
    if (!is_signed) {
        c.overflow = (u >> 16) >= s;
        return c;
    }
    const bool s_neg = s & 0x8000, u_neg = int32_t(u) < 0;
    const uint32_t abs_s = s_neg ? 0x10000u - s : s, abs_u = u_neg ? 0u - u : u;
    if ((abs_u >> 16) >= abs_s) {
        c.overflow = true; // found before the loop
        return c;
    }
    const uint32_t q = abs_u / abs_s;
    c.overflow = c.late = q > (s_neg == u_neg ? 0x7FFFu : 0x8000u);
    int zeros = 0;
    for (int b = 1; b < 16; ++b) zeros += ((q >> b) & 1) == 0;
    const int sign_case = s_neg ? 0 : u_neg ? 1 : -1;
    c.cycles = operand_cycles(t.opcode) + 2 * (61 + (u_neg ? 1 : 0) + sign_case + zeros);
    return c;
}

void divide_overflow_codes(const test_view &t, outcome &want, excuse &e) {
    if (divide(t).overflow) set_bits(want.sr, 0xC, 0x8, e, "SR: N Z");
}

void divs_late_overflow(const test_view &t, outcome &want, excuse &e) {
    const div_case c = divide(t);
    if (!c.late || want.ops.empty() || want.length == c.cycles) return;
    want.ops.back().idle_before += c.cycles - want.length;
    want.length = c.cycles;
    e.note("length: the whole division");
    e.note("bus: idle cycles before the closing read");
}

void quick_long_an(const test_view &t, outcome &want, excuse &e) {
    if ((t.stem != "addq_l_quick_an" && t.stem != "subq_l_quick_an") || want.length == 8) return;
    want.trailing += 8 - want.length;
    want.length = 8;
    e.note("length: 8");
    e.note("bus: idle cycles after the closing read");
}

void return_read_order(const test_view &t, outcome &want, excuse &e) {
    if (t.stem != "rte" && t.stem != "rtr") return;
    const uint32_t sp = start_reg(t, 15);
    if (want.ops.size() < 2 || want.ops[0].rw != 'r' || want.ops[1].rw != 'r' ||
        want.ops[0].address != ((sp + 2) & 0xFFFFFF) || want.ops[1].address != (sp & 0xFFFFFF))
        return;
    std::swap(want.ops[0], want.ops[1]);
    std::swap(want.ops[0].idle_before, want.ops[1].idle_before); // the idle time stays in place
    e.note("bus: the status word read first");
}

void asr_past_size(const test_view &t, outcome &want, excuse &e) {
    if (!starts(t.stem, "asr_") || !ends(t.stem, "_dn_dn")) return;
    const unsigned bits = t.stem[4] == 'b' ? 8 : t.stem[4] == 'w' ? 16 : 32;
    const uint32_t count = start_reg(t, (t.opcode >> 9) & 7) & 63;
    if (count > bits && (start_reg(t, reg_of(t.opcode)) >> (bits - 1)) & 1) set_bits(want.sr, 0x11, 0x11, e, "SR: X C");
}

} // namespace

const std::vector<rule> rules = {
    {"PC-relative operand space",
     "operands of d16(PC) and d8(PC,Xn) are read through program space (function code 2 or 6), also in the "
     "status word of a fault on them; the data reads them as data",
     pc_relative_space},
    {"address-error model",
     "a word cycle at an odd address is made at the even address below it and 4 more cycles are charged; the "
     "frame pushes pc as the faulting form leaves it, sets I/N only for exception processing's own accesses, "
     "and the registers the instruction changes keep what it had done by then; the data finds the fault "
     "before the cycle",
     address_error_model},
    {"MOVE.W -(An) write fault",
     "a word move to -(An) reads the next opcode before its write, so a write fault stacks that opcode as the "
     "instruction word",
     move_w_predec_write_fault},
    {"MOVE.L codes at a write fault",
     "a long move whose first write faults stacks the condition codes as its two flag steps stand at that "
     "write, by destination and source: none yet, the low word's, or an early step from the high word alone; "
     "the data shows the codes of the whole long",
     move_l_write_fault_codes},
    {"CHK in range",
     "CHK within bounds sets N from the sign of the register (so clears it) and spends its 6 idle cycles "
     "before the closing read; the data leaves N from its comparison and idles after the read",
     chk_in_range},
    {"CHK trap without a program read",
     "a trapping CHK spends 4 idle cycles where the data makes one more program read before the frame",
     chk_trap_prefetch},
    {"CHK negative above the bound",
     "CHK tests the upper bound first, by the sign or overflow of bound - register, so a negative register "
     "whose difference is negative or overflows takes the 38-cycle path; the data takes the 40-cycle one",
     chk_negative_above},
    {"DIVU/DIVS overflow N and Z",
     "on overflow the divide families set N and clear Z; the data leaves them from its partial steps",
     divide_overflow_codes},
    {"DIVS overflow found late",
     "a DIVS whose quotient does not fit although the dividend's high word is below the divisor runs the whole "
     "division before it finds the overflow, and costs what the division would",
     divs_late_overflow},
    {"ADDQ/SUBQ.L #q,An 8 cycles",
     "ADDQ.L and SUBQ.L to an address register take 8 cycles, 4 of them idle after the closing read", quick_long_an},
    {"RTE/RTR read order",
     "RTE and RTR read the status or condition-code word first, then the return address; the data reads the "
     "return address's high word first",
     return_read_order},
    {"ASR past the operand size",
     "an arithmetic right shift by a register count beyond the operand size keeps shifting out copies of the "
     "sign bit, so a negative operand ends with X and C set; the data shows them clear",
     asr_past_size},
};

} // namespace krv::conformance
