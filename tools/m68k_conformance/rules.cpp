// The by-design rules of the conformance runner. Each one works out, from the
// test's start and the data's own bus cycles, what the core does instead of
// the data in the one point the rule names, and writes only that into the
// expectation; every other field is left for the strict comparison.
#include "rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace krv::conformance {

void excuse::note(const char *field) {
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
}

void excuse::refuse(const std::string &why) { refused += (refused.empty() ? "" : " ") + why; }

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

// Refuses the data's bits of mask unless they are the data's own value for
// the case (model) or already the core's, where nothing is left to excuse.
void expect_bits(uint16_t data, uint16_t mask, uint16_t model, uint16_t core, excuse &e, const char *what) {
    if (((data ^ model) & mask) == 0 || ((data ^ core) & mask) == 0) return;
    char buf[96];
    std::snprintf(buf, sizeof buf, "the data's %s %x, its own case gives %x;", what, data & mask, model & mask);
    e.refuse(buf);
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
// stacks it (the first one at its address from bus cycle `from` on). The
// data's write must carry the word its RAM lists.
void set_frame_word(outcome &w, size_t from, uint32_t off, uint16_t v, excuse &e, const char *field) {
    uint16_t old;
    if (!frame_word(w, off, old) || old == v) return;
    const uint32_t a = w.regs[16] + off;
    w.ram[a & 0xFFFFFF] = uint8_t(v >> 8);
    w.ram[(a + 1) & 0xFFFFFF] = uint8_t(v);
    const size_t i = write_at(w, from, a);
    if (i != std::string::npos) {
        if (w.ops[i].value != old) e.refuse(std::string("the data's write of ") + field + " is not its RAM's word;");
        w.ops[i].value = v;
    }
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

// Which access of a form takes the address error, as the model decides it.
enum class fault_access { read, write, source, destination, target, exception };
const char *const access_names[] = {
    "read", "write", "source read", "destination read", "target read", "in exception processing"};

// The operand size of a form by its stem ("add_l_dn_ind" is a long); a word
// for the forms whose stem names none.
char size_of(const std::string &s) {
    const size_t u = s.find('_');
    return u != std::string::npos && u + 2 < s.size() && s[u + 2] == '_' ? s[u + 1] : 'w';
}

bool one_of(const std::string &s, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (s == n) return true;
    return false;
}

// The forms that change the flow: their program read at the target can fault.
bool flow_change(const std::string &s) {
    return starts(s, "jmp_") || starts(s, "jsr_") || starts(s, "bsr_") || one_of(s, {"rts", "rtr", "rte"}) ||
           (starts(s, "db") && ends(s, "_dn")) || (starts(s, "b") && (ends(s, "_b") || ends(s, "_w")));
}

// ADDX and SUBX -(Ay),-(Ax) and CMPM (Ay)+,(Ax)+ of words and longs.
bool two_operand_memory(const std::string &s) {
    return (starts(s, "addx_") || starts(s, "subx_") || starts(s, "cmpm_")) && size_of(s) != 'b' &&
           (ends(s, "_predec_predec") || ends(s, "_postinc_postinc"));
}

// The access that faults: exception processing's when the opcode is taken as
// an exception (illegal, line A, line F, or privileged in user state), else
// the instruction's own; for the two-operand forms the source faults when
// Ay is odd.
fault_access which_access(const test_view &t, uint16_t status) {
    if (ends(t.stem, "_exception") || (t.privileged && !supervisor(t))) return fault_access::exception;
    const bool read = status & 0x10;
    if (read && (status & 3) == 2 && flow_change(t.stem)) return fault_access::target;
    if (two_operand_memory(t.stem))
        return start_reg(t, 8 + reg_of(t.opcode)) & 1 ? fault_access::source : fault_access::destination;
    return read ? fault_access::read : fault_access::write;
}

// The pushed PC at a fault: the model's, as the form leaves pc, and the data's
// fixed difference from it, or from the faulting target for a target read.
struct pushed_pc {
    bool known = false; // false for the faults whose pc no rule here gives
    uint32_t model = 0;
    bool from_target = false;
    int32_t data = 0;
};

pushed_pc fault_pc(const test_view &t, fault_access a, uint32_t address) {
    const std::string &s = t.stem;
    const uint32_t x = t.initial.pc;
    const unsigned mode = mode_of(t.opcode), reg = reg_of(t.opcode);
    auto model = [](uint32_t pc, int32_t data) { return pushed_pc{true, pc, false, data}; };
    if (a == fault_access::exception) return {};
    // At a target the data pushes the target less 4.
    if (a == fault_access::target) {
        uint32_t pc = x + 2; // past the opcode: JMP, RTS, RTR, RTE and the branches
        if (starts(s, "jsr_")) pc = x + 2 + 2 * ext_words(mode, reg); // the return address
        if (starts(s, "bsr_")) pc = address;
        if (starts(s, "db")) pc = x + 4;
        return {true, pc, true, -4};
    }
    // Both operand reads of the memory forms of ADDX, SUBX and CMPM.
    if (a == fault_access::source || a == fault_access::destination) return model(x + 4, -4);
    // MOVEM: the address of its closing prefetch, past the mask and the
    // address's extension words; the data pushes the address after them.
    if (starts(s, "movem_")) return model(x + 6 + 2 * ext_words(mode, reg), -4);
    // The write of a word or long move (lines 3 and 2): two words past the
    // source's extension words, so the next instruction's address plus 2,
    // except that abs.L from a register or an immediate has read both of
    // its address words and the next opcode by then. The data pushes 4 less
    // to (An) and (An)+, 2 less to the destinations that read an extension
    // word or the next opcode before the write.
    const unsigned line = t.opcode >> 12, dest = (t.opcode >> 6) & 7;
    if (a == fault_access::write && (line == 2 || line == 3)) {
        const unsigned source = mode == 7 && reg == 4 ? (line == 2 ? 2 : 1) : ext_words(mode, reg);
        const bool absl_late = ((t.opcode >> 6) & 0x3F) == 0x0F && (mode <= 1 || (mode == 7 && reg == 4));
        return model(x + 4 + 2 * source + (absl_late ? 2 : 0), dest == 2 || dest == 3 ? -4 : -2);
    }
    // The first read of the operand in bits 5-0 (the source of a move):
    // past the opcode and any immediate, past the address words of abs.W
    // and abs.L, and one word on for a byte or word -(An). The data pushes
    // the opcode's address plus 2 for each immediate and extension word.
    const bool memory = (mode >= 2 && mode <= 6) || (mode == 7 && reg <= 3);
    if (a != fault_access::read || !memory || starts(s, "jmp_") || starts(s, "jsr_") || starts(s, "lea_") ||
        starts(s, "pea_") || starts(s, "unlk") || starts(s, "link") || starts(s, "movep_") ||
        one_of(s, {"rts", "rtr", "rte"}))
        return {};
    const char size = size_of(s);
    const unsigned imm = s.find("_imm_") != std::string::npos ? (size == 'l' ? 2 : 1) : 0;
    const unsigned past = mode == 7 && reg == 0 ? 2 : mode == 7 && reg == 1 ? 4 : mode == 4 && size != 'l' ? 2 : 0;
    return model(x + 2 + 2 * imm + past, int32_t(2 * ext_words(mode, reg)) - 2 - int32_t(past));
}

// One register the faulting form changes: its step at the fault as the model
// makes it, and the data's fixed difference beyond that.
struct reg_step {
    unsigned reg; // entry of the register file
    int32_t model, data;
    const char *name;
    bool counter = false; // DBcc: the data's difference is in the low word
};

// An (An)+ or -(An) operand whose own access faults: the model's step by
// then and the data's beyond it, for a word and for a long operand.
struct own_step {
    int32_t model_w, data_w, model_l, data_l;
};
// The model steps a word before its read and a long after its first read;
// the data steps by the whole operand.
constexpr own_step read_postinc{2, 0, 0, 4};
constexpr own_step read_predec{-2, 0, -4, 0}; // the step comes first in both
// A move's destination: (An)+ steps after the write; -(An) steps a word
// first, but writes a long's low word at An - 2 before it steps, where the
// data has stepped by that word.
constexpr own_step write_postinc{0, 0, 0, 0};
constexpr own_step write_predec{-2, 0, 0, -2};
// ADDX and SUBX read a long's low word at An - 2 before they step.
constexpr own_step x_predec{-2, 0, 0, -2};
// CMPM steps Ay by a word before its first read, Ax after its reads.
constexpr own_step cmpm_source{2, 0, 2, 2};
constexpr own_step cmpm_destination{0, 2, 0, 4};
// MOVEM writes back its address register at the end; the data steps (An)+ by
// the first word.
constexpr own_step movem_postinc{0, 2, 0, 2};
constexpr own_step movem_predec{0, 0, 0, 0};

// The register steps of a faulting form, by which access faults: an operand
// whose own access faults takes its own_step row; one whose accesses came
// before the fault has made its whole step, which the data shows too; one
// not reached yet is unchanged. False when the form changes registers that
// no rule here gives (the pushes and pops of a fault on the stack).
bool fault_steps(const test_view &t, fault_access a, std::vector<reg_step> &out) {
    const std::string &s = t.stem;
    const uint16_t op = t.opcode;
    const unsigned a7 = supervisor(t) ? 16 : 15;
    auto an = [&](unsigned n) { return (n & 7) == 7 ? a7 : 8 + (n & 7); };
    const char size = size_of(s);
    auto whole = [&](unsigned n) { return int32_t(size == 'l' ? 4 : size == 'w' ? 2 : (n & 7) == 7 ? 2 : 1); };
    auto own = [&](unsigned n, const own_step &r, const char *name) {
        out.push_back({an(n), size == 'l' ? r.model_l : r.model_w, size == 'l' ? r.data_l : r.data_w, name});
    };
    if (a == fault_access::exception) return true; // the instruction has done nothing
    if (a == fault_access::target) {
        // The steps made before the target read: DBcc writes its counter only
        // at the boundary, BSR has pushed, the returns have popped.
        if (starts(s, "db")) out.push_back({reg_of(op), 0, -1, "Dn", true});
        if (starts(s, "bsr_")) out.push_back({a7, -4, 0, "A7"});
        if (s == "rts") out.push_back({a7, 4, 0, "A7"});
        if (one_of(s, {"rtr", "rte"})) out.push_back({a7, 6, 0, "A7"});
        return true;
    }
    const bool cmpm = starts(s, "cmpm_");
    if (a == fault_access::source) {
        own(op, cmpm ? cmpm_source : x_predec, "Ay");
        return true;
    }
    if (a == fault_access::destination) {
        out.push_back({an(op), (cmpm ? 1 : -1) * whole(op), 0, "Ay"});
        own(op >> 9, cmpm ? cmpm_destination : x_predec, "Ax");
        return true;
    }
    for (const char *p : {"pea_", "link", "unlk", "jsr_", "bsr_", "rts", "rtr", "rte", "trap"})
        if (starts(s, p)) return false;
    const unsigned mode = mode_of(op), line = op >> 12, dest = (op >> 6) & 7;
    const bool postinc = mode == 3, predec = mode == 4;
    if (starts(s, "movem_")) {
        if (postinc || predec) own(op, postinc ? movem_postinc : movem_predec, "An");
        return true;
    }
    const bool move = line >= 1 && line <= 3;
    if (a == fault_access::write && !move) return false; // the frames of TRAPV, CHK and division by zero
    // The operand in bits 5-0 (a move's source): its own access is the read.
    const bool ea_step =
        (postinc || predec) && (s.find("_postinc") != std::string::npos || s.find("_predec") != std::string::npos);
    if (ea_step && a == fault_access::read) own(op, postinc ? read_postinc : read_predec, "An");
    if (ea_step && a == fault_access::write) out.push_back({an(op), (postinc ? 1 : -1) * whole(op), 0, "An"});
    // A move's destination: its own access is the write.
    if (move && (dest == 3 || dest == 4) && a == fault_access::write)
        own(op >> 9, dest == 3 ? write_postinc : write_predec, "destination An");
    return true;
}

// The faulting form as a row of the rule's table: which access, the register
// steps, the pushed PC and I/N, each with the data's fixed difference.
std::string form_row(const test_view &t, fault_access a, bool steps_known, const std::vector<reg_step> &steps,
                     const pushed_pc &pc) {
    char buf[96];
    std::string row = t.stem + " " + access_names[int(a)] + ":";
    if (!steps_known) row += " registers as the core's;";
    for (const reg_step &r : steps) {
        std::snprintf(buf, sizeof buf, " %s %+d", r.name, r.model);
        row += buf;
        if (r.data != 0) {
            std::snprintf(buf, sizeof buf, " (data %+d%s)", r.data, r.counter ? " in the low word" : "");
            row += buf;
        }
        row += ";";
    }
    if (steps_known && steps.empty()) row += " no register step;";
    if (!pc.known) {
        row += " pushed PC as the core's;";
    } else {
        std::snprintf(buf, sizeof buf, " pushed PC: data = %s %+d;", pc.from_target ? "target" : "model", pc.data);
        row += buf;
    }
    row += a == fault_access::exception ? " I/N exception processing's"
           : a == fault_access::target  ? " I/N instruction's (data: set)"
                                        : " I/N instruction's";
    return row;
}

// A word cycle at an odd address is made at the even address below it and
// charged 4 more cycles before the address-error processing.
void address_error_model(const test_view &t, outcome &want, excuse &e) {
    uint16_t status, data_pc_hi, data_pc_lo;
    uint32_t address;
    if (!fault_frame(t, want, status, address) || !frame_word(want, f_pc_hi, data_pc_hi) ||
        !frame_word(want, f_pc_lo, data_pc_lo))
        return;
    const size_t k = t.fault.access;
    if (k >= want.ops.size() || k >= t.core->ops.size()) return;
    // The faulting cycle the data does not list: the fault's direction,
    // function code and address with bit 0 cleared; a read returns what
    // memory held, a write carries the core's word (the data cannot show it,
    // and only the RAM the data lists is compared).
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

    const fault_access a = which_access(t, status);
    std::vector<reg_step> steps;
    const bool steps_known = fault_steps(t, a, steps);
    const pushed_pc pc = fault_pc(t, a, address);
    e.form = form_row(t, a, steps_known, steps, pc);
    char buf[128];
    // The frame pushes pc as the faulting form left it; the data's may differ
    // from it by the form's own difference alone.
    if (pc.known) {
        const uint32_t data_pc = uint32_t(data_pc_hi) << 16 | data_pc_lo;
        const uint32_t expected = (pc.from_target ? address : pc.model) + uint32_t(pc.data);
        if (data_pc != expected) {
            std::snprintf(buf, sizeof buf, "the data's pushed PC %08x, the form gives %08x;", data_pc, expected);
            e.refuse(buf);
        }
        set_frame_word(want, k, f_pc_hi, uint16_t(pc.model >> 16), e, "frame: pushed PC");
        set_frame_word(want, k, f_pc_lo, uint16_t(pc.model), e, "frame: pushed PC");
    }
    // I/N is set only for the accesses of exception processing itself; the
    // data sets it at a target read too.
    const bool in = a == fault_access::exception;
    if (bool(status & 8) != (in || a == fault_access::target))
        e.refuse("the data's status I/N differs from the form's;");
    if (t.fault.in_exception != in) e.refuse("the core faulted in another part than the model's access;");
    set_frame_word(want, k, f_status, uint16_t((status & ~8) | (in ? 8 : 0)), e, "frame: status I/N");
    // The registers the form changes hold the model's step at the fault; the
    // data's may differ from it by the form's own difference alone.
    static const char *const reg_field[] = {"Dn: the form's step at the fault", "An: the form's step at the fault",
                                            "USP: the form's step at the fault", "SSP: the form's step at the fault"};
    for (unsigned i = 0; i < 17; ++i) {
        bool changed = false;
        uint32_t model = t.initial.regs[i] - (i == 16 ? 14 : 0); // the frame is on the SSP
        for (const reg_step &r : steps)
            if (r.reg == i) changed = true, model += uint32_t(r.model);
        if (!changed) continue;
        uint32_t data = model;
        for (const reg_step &r : steps)
            if (r.reg == i)
                data =
                    r.counter ? (data & 0xFFFF0000u) | ((data + uint32_t(r.data)) & 0xFFFF) : data + uint32_t(r.data);
        if (want.regs[i] != data) {
            char name[8];
            if (i < 15)
                std::snprintf(name, sizeof name, "%c%u", i < 8 ? 'd' : 'a', i & 7);
            else
                std::snprintf(name, sizeof name, "%s", i == 15 ? "usp" : "ssp");
            std::snprintf(buf, sizeof buf, "the data's %s is %08x, the form gives %08x;", name, want.regs[i], data);
            e.refuse(buf);
        }
        if (want.regs[i] != model) {
            want.regs[i] = model;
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
    uint16_t ir;
    if (frame_word(want, f_ir, ir)) expect_bits(ir, 0xFFFF, t.opcode, next, e, "instruction word");
    expect_bits(status, 0xFFE0, t.opcode, next, e, "status bits 5-15");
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
    const uint16_t whole = uint16_t(nz(uint16_t(hi | lo)) & 4) | (nz(hi) & 8);
    uint16_t codes = whole;
    if (dest == 2 || dest == 3) codes = memory_source ? nz(lo) : before;
    if ((dest == 5 || dest == 6) && !memory_source)
        codes = uint16_t((nz(hi) & 8) | (before & nz(hi) & 4) | (before & 3));
    if (dest == 7 && dest_reg == 1 && memory_source) codes = nz(lo);
    expect_bits(want.sr, 0xF, whole, codes, e, "SR N Z V C");
    expect_bits(frame_sr, 0xF, whole, codes, e, "stacked N Z V C");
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
    expect_bits(want.sr, 8, t.initial.sr, uint16_t(c.d >> 12), e, "N"); // the data keeps N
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
    int data_cycles = 0; // what the data charges for a late overflow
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
    c.data_cycles = operand_cycles(t.opcode) + 16 + (u_neg ? 2 : 0);
    return c;
}

void divide_overflow_codes(const test_view &t, outcome &want, excuse &e) {
    if (!divide(t).overflow) return;
    expect_bits(want.sr, 0xC, t.initial.sr, 0x8, e, "N Z"); // the data keeps them
    set_bits(want.sr, 0xC, 0x8, e, "SR: N Z");
}

void divs_late_overflow(const test_view &t, outcome &want, excuse &e) {
    const div_case c = divide(t);
    if (!c.late || want.ops.empty() || want.length == c.cycles) return;
    if (want.length != c.data_cycles)
        e.refuse("the data's length " + std::to_string(want.length) + ", its own case gives " +
                 std::to_string(c.data_cycles) + ";");
    want.ops.back().idle_before += c.cycles - want.length;
    want.length = c.cycles;
    e.note("length: the whole division");
    e.note("bus: idle cycles before the closing read");
}

void quick_long_an(const test_view &t, outcome &want, excuse &e) {
    if ((t.stem != "addq_l_quick_an" && t.stem != "subq_l_quick_an") || want.length == 8) return;
    if (want.length != 6) e.refuse("the data's length " + std::to_string(want.length) + ", its own case gives 6;");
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
    if (count <= bits || !((start_reg(t, reg_of(t.opcode)) >> (bits - 1)) & 1)) return;
    expect_bits(want.sr, 0x11, 0, 0x11, e, "X C");
    set_bits(want.sr, 0x11, 0x11, e, "SR: X C");
}

} // namespace

const std::vector<rule> rules = {
    {"PC-relative operand space",
     "operands of d16(PC) and d8(PC,Xn) are read through program space (function code 2 or 6), also in the "
     "status word of a fault on them; the data reads them as data",
     pc_relative_space},
    {"address-error model",
     "a word cycle at an odd address is made at the even address below it and 4 more cycles are charged (a "
     "faulting write reaches the board with the core's word; only the RAM the data lists is compared there); "
     "the data finds the fault before the cycle. Per form and faulting access, the registers the form changes "
     "hold the model's step at the fault and the frame pushes the model's pc, with I/N set only for exception "
     "processing's own accesses; the data may differ from these only by the form's fixed difference in the "
     "table below (its own operand step, the pc it pushes, I/N set at a target read)",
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
     "before the closing read; the data keeps N as it was and idles after the read",
     chk_in_range},
    {"CHK trap without a program read",
     "a trapping CHK spends 4 idle cycles where the data makes one more program read before the frame",
     chk_trap_prefetch},
    {"CHK negative above the bound",
     "CHK tests the upper bound first, by the sign or overflow of bound - register, so a negative register "
     "whose difference is negative or overflows takes the 38-cycle path; the data takes the 40-cycle one",
     chk_negative_above},
    {"DIVU/DIVS overflow N and Z",
     "on overflow the divide families set N and clear Z; the data keeps them as they were", divide_overflow_codes},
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
