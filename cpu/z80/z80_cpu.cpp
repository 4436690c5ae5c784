// The Z80 sound CPU: construction, reset, lines, state image, run loop,
// interrupt entries, flag tables and the seven instruction sets.
#include "cpu/z80/z80_cpu.h"

#include <array>
#include <cstddef>
#include <utility>

#include "base/state_io.h"

namespace {

// Interprets Z80 code against a T-state budget. run() admits a pending NMI or maskable interrupt,
// fetches an opcode and jumps through a 256-entry table to a handler compiled for that opcode; a
// DD, FD, CB or ED prefix leads on to a further table. Handlers work on the shared register
// record, take T-states off cycles_left and look most flags up in z80_flags, which is built at
// compile time. The budget is tested between instructions and inside prefix chains, so a chain cut
// short is kept in prefix_pending, which also goes into the saved state.
constexpr uint8_t FS = 0x80, FZ = 0x40, FY = 0x20, FH = 0x10, FX = 0x08, FPV = 0x04, FN = 0x02, FC = 0x01;
constexpr uint8_t FYX = FY | FX;

// add and sub are indexed by carry << 16 | old A << 8 | result. The operand is not part of the
// index because it follows from the other three, and that keeps each table at 131072 entries. The
// first loop must finish before the second, which reads t.sz back.
constexpr z80_flag_tables build_flag_tables() {
    z80_flag_tables t{};
    for (int v = 0; v < 256; ++v) {
        const uint8_t sz = uint8_t((v == 0 ? FZ : (v & FS)) | (v & FYX));
        int bits = 0;
        for (int b = v; b; b >>= 1) bits += b & 1;
        t.sz[v] = sz;
        t.szbit[v] = uint8_t((v == 0 ? (FZ | FPV) : (v & FS)) | (v & FYX));
        t.szp[v] = uint8_t(sz | ((bits & 1) ? 0 : FPV));
        // inc and dec are indexed by the result, not the old value. A result of 0x80 can only come
        // from 0x7F + 1, so it marks overflow, and a low digit of 0 means a carry out of bit 3.
        // For dec the same signs are 0x7F and a low digit of 0xF.
        t.inc[v] = uint8_t(sz | (v == 0x80 ? FPV : 0) | ((v & 0x0F) == 0 ? FH : 0));
        t.dec[v] = uint8_t(sz | FN | (v == 0x7F ? FPV : 0) | ((v & 0x0F) == 0x0F ? FH : 0));
    }
    // Each entry in one expression and no calls, so that building the tables
    // at compile time stays well inside either compiler's step limit.
    for (int i = 0; i < 2 * 256 * 256; ++i) {
        // add: o + ba + c = n; sub: o - bs - c = n
        const int c = i >> 16, o = (i >> 8) & 0xFF, n = i & 0xFF, ba = (n - o - c) & 0xFF, bs = (o - n - c) & 0xFF;
        // Example: 0x7F + 0x01 has o = 0x7F, n = 0x80, ba = 1. Low digit 0 is below 0xF, so H is
        // set; 0x80 is not below 0x7F, so C stays clear; both operands are positive and the result
        // is negative, so PV is set. With S the entry is 0x94.
        t.add[i] = uint8_t(t.sz[n] | ((n & 0x0F) < (o & 0x0F) + c ? FH : 0) | (n < o + c ? FC : 0) |
                           ((ba ^ o ^ 0x80) & (ba ^ n) & 0x80 ? FPV : 0));
        // Example: 0x00 - 0x01 has o = 0, n = 0xFF, bs = 1. The result is above the old value in
        // the low digit and as a whole, so H and C are set; PV stays clear. With S, Y, X and N the
        // entry is 0xBB.
        t.sub[i] = uint8_t(t.sz[n] | FN | ((n & 0x0F) + c > (o & 0x0F) ? FH : 0) | (n + c > o ? FC : 0) |
                           ((bs ^ o) & (o ^ n) & 0x80 ? FPV : 0));
    }
    return t;
}

} // namespace

constexpr z80_flag_tables z80_flags = build_flag_tables();

namespace {

// szp has PV set for an even number of one bits, so a clear PV means odd.
inline bool parity_odd(int v) { return !(z80_flags.szp[v & 0xFF] & FPV); }

// The register that stands for HL in each set: HL, IX or IY.
template <int X> inline uint32_t &xr(z80_cpu &c) {
    if constexpr (X == 0)
        return c.hl;
    else if constexpr (X == 1)
        return c.ix;
    else
        return c.iy;
}

// 8-bit register by code (0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A); in the index
// sets codes 4 and 5 are the halves of the index register.
template <int X, int R> inline uint8_t get8(z80_cpu &c) {
    // Code 6 stands for the memory operand, which costs bus cycles and perhaps a displacement.
    // Callers must branch to mem_operand() first; one that forgets fails to compile.
    static_assert(R != 6);
    if constexpr (R == 0)
        return uint8_t(c.bc >> 8);
    else if constexpr (R == 1)
        return uint8_t(c.bc);
    else if constexpr (R == 2)
        return uint8_t(c.de >> 8);
    else if constexpr (R == 3)
        return uint8_t(c.de);
    else if constexpr (R == 4)
        return uint8_t(xr<X>(c) >> 8);
    else if constexpr (R == 5)
        return uint8_t(xr<X>(c));
    else
        return c.a();
}
template <int X, int R> inline void set8(z80_cpu &c, uint8_t v) {
    static_assert(R != 6);
    if constexpr (R == 0)
        z80_cpu::set_hi(c.bc, v);
    else if constexpr (R == 1)
        z80_cpu::set_lo(c.bc, v);
    else if constexpr (R == 2)
        z80_cpu::set_hi(c.de, v);
    else if constexpr (R == 3)
        z80_cpu::set_lo(c.de, v);
    else if constexpr (R == 4)
        z80_cpu::set_hi(xr<X>(c), v);
    else if constexpr (R == 5)
        z80_cpu::set_lo(xr<X>(c), v);
    else
        c.set_a(v);
}
// Copy register of the indexed bit operations: plain registers, 6 is none.
template <int R> inline void copy8(z80_cpu &c, uint8_t v) {
    if constexpr (R != 6) set8<0, R>(c, v);
}

// 16-bit pair by code (0 BC, 1 DE, 2 HL/IX/IY, 3 SP).
template <int X, int P> inline uint32_t &rp(z80_cpu &c) {
    // The pairs are 32-bit variables holding 16-bit values, and callers get a reference they can
    // write through. Cut sums to 16 bits on the way to an address and store them with set16, or an
    // address such as HL + 1 would run past 0xFFFF instead of wrapping.
    if constexpr (P == 0)
        return c.bc;
    else if constexpr (P == 1)
        return c.de;
    else if constexpr (P == 2)
        return xr<X>(c);
    else
        return c.sp;
}
// PUSH/POP pair by code (3 is AF).
template <int X, int P> inline uint32_t &rp2(z80_cpu &c) {
    if constexpr (P == 3)
        return c.af;
    else
        return rp<X, P>(c);
}

template <int CC> inline bool cond(const z80_cpu &c) {
    // The upper two bits of the code pick the flag and the lowest bit the wanted value. Codes 0 to
    // 7 are NZ, Z, NC, C, PO, PE, P, M; code 3, for example, takes masks[1] = FC and is true when
    // carry is set.
    constexpr uint8_t masks[4] = {FZ, FC, FPV, FS};
    const bool set = (c.af & masks[CC >> 1]) != 0;
    return (CC & 1) ? set : !set;
}

// Address of a (HL) operand; in the index sets the displacement is read
// and IX+d/IY+d latched in wz and index_addr, then 5 internal T-states.
template <int X> inline uint16_t mem_operand(z80_cpu &c) {
    if constexpr (X == 0) {
        return uint16_t(c.hl);
    } else {
        const int8_t d = int8_t(c.fetch_arg());
        // The displacement is sign-extended before the unsigned sum, and the cast wraps it: IX
        // 0x0001 with byte 0xFE (-2) gives 0xFFFF. Since this path consumes an operand byte and
        // T-states, call mem_operand() once per instruction and keep the address.
        const uint16_t ea = uint16_t(xr<X>(c) + uint32_t(int32_t(d)));
        z80_cpu::set16(c.wz, ea);
        c.index_addr = ea;
        c.cycles_left -= 5;
        return ea;
    }
}

// Y is the operation field of the opcode: ADD, ADC, SUB, SBC, AND, XOR, OR, CP. A and carry are
// read up front because the table index needs the old A together with the new result; A is written
// only at the end, and not at all for CP.
template <int Y> inline void alu(z80_cpu &c, uint8_t v) {
    const uint8_t a = c.a();
    const int carry = c.af & FC;
    uint8_t res;
    uint8_t f;
    if constexpr (Y == 0) {
        res = uint8_t(a + v);
        f = z80_flags.add[a << 8 | res];
    } else if constexpr (Y == 1) {
        res = uint8_t(a + v + carry);
        // Carry must be part of the index. A = 0x10 plus 0xFF plus carry gives 0x10 again, and
        // entry 0x11010 has C set; without bit 16 the lookup would take it for adding 0 and lose
        // the carry.
        f = z80_flags.add[carry << 16 | a << 8 | res];
    } else if constexpr (Y == 2 || Y == 7) {
        res = uint8_t(a - v);
        f = z80_flags.sub[a << 8 | res];
        // CP shows bits 3 and 5 of the operand, whereas SUB shows those of the result.
        if constexpr (Y == 7) f = uint8_t((v & FYX) | (f & ~FYX));
    } else if constexpr (Y == 3) {
        res = uint8_t(a - v - carry);
        f = z80_flags.sub[carry << 16 | a << 8 | res];
    } else if constexpr (Y == 4) {
        res = a & v;
        f = uint8_t(z80_flags.szp[res] | FH);
    } else if constexpr (Y == 5) {
        res = a ^ v;
        f = z80_flags.szp[res];
    } else {
        res = a | v;
        f = z80_flags.szp[res];
    }
    if constexpr (Y != 7) c.set_a(res);
    c.set_f(f);
    c.q = 0;
}

// Rotate or shift of the CB sets; sets F and q, returns the result.
template <int Y> inline uint8_t rot(z80_cpu &c, uint8_t v) {
    // Y selects RLC, RRC, RL, RR, SLA, SRA, SLL or SRL. The old carry has to be read before F is
    // overwritten. The bit shifted out is 0 or 1 and FC is bit 0, so it can be ORed into F
    // directly: RL of 0x80 with carry set gives 0x01 and leaves C set.
    const int carry = c.af & FC;
    uint8_t res;
    int out;
    if constexpr (Y == 0) {
        res = uint8_t(v << 1 | v >> 7);
        out = v >> 7;
    } else if constexpr (Y == 1) {
        res = uint8_t(v >> 1 | v << 7);
        out = v & 1;
    } else if constexpr (Y == 2) {
        res = uint8_t(v << 1 | carry);
        out = v >> 7;
    } else if constexpr (Y == 3) {
        res = uint8_t(v >> 1 | carry << 7);
        out = v & 1;
    } else if constexpr (Y == 4) {
        res = uint8_t(v << 1);
        out = v >> 7;
    } else if constexpr (Y == 5) {
        res = uint8_t(v >> 1 | (v & 0x80));
        out = v & 1;
    } else if constexpr (Y == 6) {
        // This form shifts a 1 into bit 0, unlike SLA: 0x80 becomes 0x01 with carry out.
        res = uint8_t(v << 1 | 1);
        out = v >> 7;
    } else {
        res = uint8_t(v >> 1);
        out = v & 1;
    }
    c.set_f(uint8_t(z80_flags.szp[res] | out));
    c.q = 0;
    return res;
}

// The result of a CB-group rotate/shift (x 0), RES (x 2) or SET (x 3) of bit y.
template <int X, int Y> inline uint8_t cb_result(z80_cpu &c, uint8_t v) {
    // Only the rotates and shifts touch F and q; RES and SET change one bit and leave the flags
    // alone. Bit 3, for example, uses mask 0x08. BIT (x 1) must not come here, since it would fall
    // into the SET branch.
    if constexpr (X == 0)
        return rot<Y>(c, v);
    else if constexpr (X == 2)
        return v & uint8_t(~(1 << Y));
    else
        return v | uint8_t(1 << Y);
}

// v is the value after the increment, as the inc table expects; the old carry is carried over
// because INC and DEC do not affect it.
inline void inc8_flags(z80_cpu &c, uint8_t v) {
    c.set_f(uint8_t((c.af & FC) | z80_flags.inc[v]));
    c.q = 0;
}
inline void dec8_flags(z80_cpu &c, uint8_t v) {
    c.set_f(uint8_t((c.af & FC) | z80_flags.dec[v]));
    c.q = 0;
}

// BIT: Z/PV/S from the tested bit, Y/X from the given source byte.
inline void bit_flags(z80_cpu &c, uint8_t tested, uint8_t yx_source) {
    // tested holds just the one selected bit, so S can appear only for bit 7. A clear bit gives
    // szbit[0], which sets Z and PV together. N ends up clear and the old carry is kept.
    c.set_f(uint8_t((c.af & FC) | (yx_source & FYX) | (z80_flags.szbit[tested] & ~FYX) | FH));
    c.q = 0;
}

// Repeat step of the block instructions: back to the ED byte.
inline void block_repeat(z80_cpu &c) {
    // Called after the two-byte instruction has been fetched, so stepping back 2 makes run() fetch
    // it again as a new instruction. Interrupts and the budget are thereby honoured between
    // rounds. PC must move first, because WZ and bits 3 and 5 of F are taken from the new value.
    c.cycles_left -= 5;
    c.step_pc(-2);
    z80_cpu::set16(c.wz, c.pc + 1);
    c.set_f(uint8_t((c.af & ~FYX) | ((c.pc >> 8) & FYX)));
}

using op_fn = void (*)(z80_cpu &);
// Member templates cannot sit in a table of plain function pointers, so these wrappers adapt them;
// the index sequence then instantiates one per opcode, and a table position equals its opcode.
template <int X, int Op> void op_entry(z80_cpu &c) { c.op<X, Op>(); }
template <int Op> void cb_entry(z80_cpu &c) { c.cb_op<Op>(); }
template <int Op> void ed_entry(z80_cpu &c) { c.ed_op<Op>(); }

template <int X, size_t... I> constexpr std::array<op_fn, 256> make_ops(std::index_sequence<I...>) {
    return {{&op_entry<X, int(I)>...}};
}
template <size_t... I> constexpr std::array<op_fn, 256> make_cb(std::index_sequence<I...>) {
    return {{&cb_entry<int(I)>...}};
}
template <size_t... I> constexpr std::array<op_fn, 256> make_ed(std::index_sequence<I...>) {
    return {{&ed_entry<int(I)>...}};
}

} // namespace

// ---------------------------------------------------------------- record

void z80_cpu::construct() {
    // Gives the record a defined content, without callbacks. The callbacks and the three cycle
    // lengths below are not touched by init() or reset(), so a board's wiring survives both.
    mem_read = nullptr;
    mem_write = nullptr;
    io_read = nullptr;
    io_write = nullptr;
    user = nullptr;
    ack = {};
    inst_pc = pc = sp = af = bc = de = hl = ix = iy = wz = 0;
    af_alt = bc_alt = de_alt = hl_alt = 0;
    q = q_prev = r = r_bit7 = iff1 = iff2 = halted = im = i = 0;
    nmi_line = nmi_pending = irq_line = 0;
    hold_line = line6 = 0;
    ei_delay = ld_a_ir_flag = 0;
    index_addr = 0;
    cycles_left = 0;
    // Usual Z80 lengths in T-states for an opcode fetch, a memory access and a port access. The
    // instruction bodies subtract just what goes beyond these: INC rr takes 6, so step_pair()
    // subtracts 2.
    m1_cycles = 4;
    mem_cycles = 3;
    io_cycles = 4;
    prefix_pending = 0;
}

void z80_cpu::init() {
    // Unlike reset(), this also clears the general registers and the input lines, and gives AF, IX
    // and IY their start values: A is 0, F has only Z set, and the index registers hold 0xFFFF.
    inst_pc = pc = sp = bc = de = hl = 0;
    af_alt = bc_alt = de_alt = hl_alt = 0;
    af = 0x0040;
    ix = iy = 0xFFFF;
    set16(wz, 0);
    q = 0;
    r = r_bit7 = iff1 = iff2 = halted = im = i = 0;
    nmi_line = nmi_pending = irq_line = 0;
    hold_line = line6 = 0;
    ei_delay = ld_a_ir_flag = 0;
    index_addr = 0;
    prefix_pending = 0;
}

void z80_cpu::reset() {
    // Leaves the general registers, SP and the input levels as they are. nmi_line in particular
    // survives, so an NMI line held through reset causes no new NMI until it is released and
    // raised again.
    halted = 0;
    set16(pc, 0);
    i = 0;
    r = r_bit7 = 0;
    iff1 = iff2 = 0;
    nmi_pending = 0;
    ei_delay = ld_a_ir_flag = 0;
    wz = 0;
    // An open chain must be dropped too, or run() would execute the byte at address 0 as part of a
    // DD or FD set.
    prefix_pending = 0;
}

void z80_cpu::set_input(int32_t line, int32_t state) {
    switch (line) {
    // The interrupt line is a level: accepting the interrupt does not clear it, so the caller has
    // to lower it. Until then the cleared iff1 is what stops the CPU from accepting it again.
    case 0: irq_line = uint8_t(state); break;
    case 4: hold_line = uint32_t(state); break;
    case 6: line6 = uint32_t(state); break;
    case 10:
        // NMI is edge-triggered. Only a change from 0 to non-zero latches nmi_pending, so repeated
        // calls with the line held high add nothing, and a pulse that ends before the next
        // instruction is still remembered.
        if (nmi_line == 0 && state != 0) nmi_pending = 1;
        nmi_line = uint8_t(state);
        break;
    default: break;
    }
}

namespace {
// Image byte 76: bit 0 the EI delay, bits 1-2 an open prefix chain (1 DD, 2 FD).
uint8_t pack_ei_byte(uint8_t ei_delay, uint8_t prefix) {
    // Yields 0 or 1 with no chain open, 2 for an open DD chain and 4 for an open FD chain.
    // load_state() accepts exactly these four values.
    const uint8_t chain = prefix == 0xDD ? 1 : prefix == 0xFD ? 2 : 0;
    return uint8_t(ei_delay | chain << 1);
}
} // namespace

void z80_cpu::save_state(krv::state_writer &w) const {
    // Order and widths are the image format and must match load_state() step by step. Fourteen
    // 32-bit values, twelve bytes and two more 32-bit values make 56 + 12 + 8 = 76, which is why
    // the packed byte stands at offset 76. The callbacks and cycle lengths are not part of the
    // image.
    for (uint32_t v : {inst_pc, pc, sp, af, bc, de, hl, ix, iy, wz, af_alt, bc_alt, de_alt, hl_alt}) w.u32(v);
    for (uint8_t v : {r, r_bit7, q_prev, q, iff1, iff2, halted, im, i, nmi_line, nmi_pending, irq_line}) w.u8(v);
    w.u32(hold_line);
    w.u32(line6);
    w.u8(pack_ei_byte(ei_delay, prefix_pending));
    w.u8(ld_a_ir_flag);
    w.u32(index_addr);
    w.i32(cycles_left);
}

void z80_cpu::load_state(krv::state_reader &rd) {
    // Everything is read before anything is checked, so the reader has consumed the whole record
    // even when a value is refused.
    for (uint32_t *p : {&inst_pc, &pc, &sp, &af, &bc, &de, &hl, &ix, &iy, &wz, &af_alt, &bc_alt, &de_alt, &hl_alt})
        *p = rd.u32();
    for (uint8_t *p : {&r, &r_bit7, &q_prev, &q, &iff1, &iff2, &halted, &im, &i, &nmi_line, &nmi_pending, &irq_line})
        *p = rd.u8();
    hold_line = rd.u32();
    line6 = rd.u32();
    const uint8_t ei_byte = rd.u8();
    ld_a_ir_flag = rd.u8();
    index_addr = rd.u32();
    cycles_left = rd.i32();

    // Values the CPU can never produce are refused (the board then rolls
    // back); the fields are cleared so that nothing out of range stays.
    bool bad = false;
    auto check = [&bad](uint8_t &field, bool ok) {
        if (!ok) {
            field = 0;
            bad = true;
        }
    };
    for (uint8_t *flag : {&iff1, &iff2, &halted, &nmi_pending, &ld_a_ir_flag}) check(*flag, *flag <= 1);
    // q and q_prev are used as masks for bits 3 and 5 of F, so 0 and 0x28 are the sole meaningful
    // values.
    check(q, q == 0 || q == 0x28);
    check(q_prev, q_prev == 0 || q_prev == 0x28);
    check(r_bit7, r_bit7 == 0 || r_bit7 == 0x80);
    // A chain can only be open with no EI delay (the delay is cleared before it).
    const bool ei_ok = ei_byte <= 1 || ei_byte == 2 || ei_byte == 4;
    // A value such as 3 would mean an EI delay and an open chain at once; it is refused, and both
    // fields end up 0.
    ei_delay = ei_ok ? (ei_byte & 1) : 0;
    prefix_pending = !ei_ok ? 0 : ei_byte == 2 ? 0xDD : ei_byte == 4 ? 0xFD : 0;
    if (!ei_ok) bad = true;
    index_addr &= 0xFFFF;
    if (bad) rd.fail();
}

// ---------------------------------------------------------------- helpers

void z80_cpu::read_word(uint16_t address, uint32_t &pair) {
    // Low byte first. The cast on the second address wraps it, so a word at 0xFFFF takes its high
    // byte from 0x0000.
    set_lo(pair, read_mem(address));
    set_hi(pair, read_mem(uint16_t(address + 1)));
}

void z80_cpu::push_word(uint16_t value) {
    // SP is lowered before each write and the high byte goes first, so the word lies in memory low
    // byte first. From SP 0x0000 the bytes land at 0xFFFF and 0xFFFE.
    set16(sp, sp - 1);
    write_mem(uint16_t(sp), uint8_t(value >> 8));
    set16(sp, sp - 1);
    write_mem(uint16_t(sp), uint8_t(value));
}

void z80_cpu::pop_pc() {
    set_lo(pc, read_mem(uint16_t(sp)));
    set_hi(pc, read_mem(uint16_t(sp + 1)));
    set16(sp, sp + 2);
    set16(wz, pc);
}

void z80_cpu::add_index(uint32_t &index, uint16_t operand) {
    cycles_left -= 7;
    const uint32_t old = index & 0xFFFF;
    set16(wz, old + 1);
    const uint32_t sum = old + operand;
    // The sum is kept in 32 bits so that bit 16 is the carry. H is the carry into bit 12, found by
    // XOR of both operands and the sum: 0x0FFF + 0x0001 = 0x1000 gives 0x1FFE, whose bit 12 is
    // set. S, Z and PV keep their old values.
    set_f(uint8_t((f() & (FS | FZ | FPV)) | ((sum >> 16) & FC) | (((old ^ operand ^ sum) >> 8) & FH) |
                  ((sum >> 8) & FYX)));
    q = 0;
    set16(index, sum);
}

// The steps of the instruction bodies, folded into the body of each opcode.
#define KRV_Z80_STEP [[gnu::always_inline]] inline

void z80_cpu::jump_cond(bool taken) {
    // The address is fetched and latched in WZ even when the jump is not taken; skipping the fetch
    // would leave PC on the operand bytes.
    const uint16_t nn = fetch_arg16();
    set16(wz, nn);
    if (taken) pc = nn;
}

// The operand is fetched first so that PC already points behind the instruction when it is pushed:
// a CALL at 0x1000 pushes 0x1003. The extra T-state and the stack writes are charged only when the
// call is taken.
KRV_Z80_STEP void z80_cpu::call_cond(bool taken) {
    const uint16_t nn = fetch_arg16();
    set16(wz, nn);
    if (taken) {
        index_addr = nn;
        cycles_left -= 1;
        push_word(uint16_t(pc));
        pc = nn;
    }
}

// ---------------------------------------------------------------- run loop

void z80_cpu::nmi_entry() {
    halted = 0;
    // iff2 is left alone on purpose: it remembers whether interrupts were enabled, and
    // return_from_interrupt() copies it back into iff1.
    iff1 = 0;
    r = uint8_t(r + 1);
    // 5 T-states here and two stack writes of 3 make the usual 11.
    cycles_left -= 5;
    push_word(uint16_t(pc));
    nmi_pending = 0;
    pc = 0x0066;
    set16(wz, 0x0066);
}

void z80_cpu::take_irq() {
    // While halted, PC already stands behind the HALT instruction, so clearing the flag is enough
    // for the handler to return to the instruction after it.
    halted = 0;
    r = uint8_t(r + 1);
    iff1 = iff2 = 0;
    // What the answer means depends on the interrupt mode: IM 2 uses its low byte as the table
    // index, IM 1 ignores it, and IM 0 treats it as an instruction to execute.
    const int32_t v = ack.call(0, idle_bus);
    const uint32_t uv = uint32_t(v);
    if (im == 2) {
        cycles_left -= 7;
        push_word(uint16_t(pc));
        const uint16_t address = uint16_t(i << 8 | (uv & 0xFF));
        set_lo(pc, read_mem(address));
        set_hi(pc, read_mem(uint16_t(address + 1)));
        set16(wz, pc);
    } else if (im == 1) {
        cycles_left -= 7;
        push_word(uint16_t(pc));
        pc = 0x0038;
        set16(wz, 0x0038);
    } else if (uv == 0) {
        // From here on mode 0 is handled. An answer of 0 acts as a NOP: PC stays and nothing is
        // pushed.
        set16(wz, pc);
        cycles_left -= 2;
    } else if (((uv >> 16) & 0xFF) == 0xC3) {
        // JP and CALL answers carry the opcode in bits 16-23 and the target in the low 16 bits, so
        // 0xCD1234 calls 0x1234. They must be tested before the RST pattern below, because a
        // target ending in 0xFF would match it.
        pc = uv & 0xFFFF;
        set16(wz, pc);
        cycles_left -= 12;
    } else if (((uv >> 16) & 0xFF) == 0xCD) {
        cycles_left -= 13;
        push_word(uint16_t(pc));
        pc = uv & 0xFFFF;
        set16(wz, pc);
    } else if (uv == 0xFB) {
        ei_delay = 1;
        iff1 = iff2 = 1;
        set16(wz, pc);
        cycles_left -= 6;
    } else if ((uv & 0xC7) == 0xC7) {
        cycles_left -= 7;
        push_word(uint16_t(pc));
        // RST opcodes have bits 0-2 and 6-7 set, and bits 3-5 are the target itself: 0xFF goes to
        // 0x38, 0xC7 to 0x00.
        pc = uv & 0x38;
        set16(wz, pc);
    } else {
        set16(wz, pc);
        cycles_left -= 2;
    }
}

namespace {
constexpr auto g_main_ops = make_ops<0>(std::make_index_sequence<256>{});
constexpr auto g_ix_ops = make_ops<1>(std::make_index_sequence<256>{});
constexpr auto g_iy_ops = make_ops<2>(std::make_index_sequence<256>{});
constexpr auto g_cb_ops = make_cb(std::make_index_sequence<256>{});
constexpr auto g_ed_ops = make_ed(std::make_index_sequence<256>{});
} // namespace

void z80_cpu::run() {
    for (;;) {
        // A held CPU gives up its whole budget without executing. Pending interrupts and an open
        // prefix chain stay latched for a later call.
        if (hold_line) {
            cycles_left = 0;
            return;
        }
        // No interrupt is taken between a prefix and its opcode, so this path skips the interrupt
        // test. inst_pc is not updated either and still points at the start of the chain.
        if (prefix_pending) {
            // The rest of a prefix chain that the last budget cut.
            const int x = prefix_pending == 0xDD ? 1 : 2;
            prefix_pending = 0;
            exec_index(x);
        } else {
            // NMI goes first and ignores both iff1 and the EI delay. After an entry the first
            // instruction of the handler runs in the same pass, with no budget test in between.
            if (nmi_pending)
                nmi_entry();
            else if (irq_line && iff1 && !ei_delay)
                take_irq();
            inst_pc = pc;
            // Cleared after the interrupt test but before the instruction runs. An EI executed now
            // sets it again, so exactly one following instruction is shielded, which lets EI
            // followed by RET return before the next interrupt.
            ei_delay = 0;
            ld_a_ir_flag = 0;
            // A halted CPU still fetches, and thus still spends time; stepping PC back afterwards
            // keeps it at the instruction after HALT.
            const uint8_t opcode = fetch_opcode();
            if (halted)
                step_pc(-1);
            else
                g_main_ops[opcode](*this);
        }
        // Tested at the end, so a call executes at least one instruction even with an empty budget
        // unless the hold line is set. Any overshoot stays in cycles_left as a negative number.
        if (cycles_left <= 0) return;
    }
}

// DD/FD sets: further prefixes are walked here in a loop; when the budget is
// gone after one, the chain is left open in prefix_pending.
void z80_cpu::exec_index(int x) {
    for (;;) {
        const uint8_t opcode = fetch_opcode();
        if (opcode == 0xDD || opcode == 0xFD) {
            // The last prefix wins: DD FD 21 loads IY, not IX.
            x = opcode == 0xDD ? 1 : 2;
            // Without this test, memory filled with prefix bytes would keep the loop running far
            // past the budget.
            if (cycles_left <= 0) {
                prefix_pending = opcode;
                return;
            }
            continue;
        }
        (x == 1 ? g_ix_ops : g_iy_ops)[opcode](*this);
        return;
    }
}

void z80_cpu::exec_dd() { exec_index(1); }
void z80_cpu::exec_fd() { exec_index(2); }

void z80_cpu::exec_cb() {
    const uint8_t opcode = fetch_opcode();
    g_cb_ops[opcode](*this);
}

void z80_cpu::exec_ed() {
    const uint8_t opcode = fetch_opcode();
    g_ed_ops[opcode](*this);
}

// ---------------------------------------------------------------- unprefixed, DD and FD

// One opcode of the unprefixed set (X 0) or of a DD/FD set (X 1, 2): HALT,
// the prefixes, then the four quarters of the opcode map (bits 6-7).
template <int X, int Op> void z80_cpu::op() {
    constexpr int x = Op >> 6, y = (Op >> 3) & 7, z = Op & 7;
    // HALT must be tested before the x == 1 quarter, where 0x76 would otherwise decode as a load
    // from (HL) to (HL). It only sets the flag; run() does the waiting.
    if constexpr (Op == 0x76)
        halted = 1;
    else if constexpr (Op == 0xCB && X == 0)
        exec_cb();
    else if constexpr (Op == 0xCB)
        exec_xycb(xr<X>(*this));
    // DD and FD are reached from the unprefixed set only: the index sets walk
    // prefixes in exec_index.
    else if constexpr (Op == 0xDD)
        exec_dd();
    else if constexpr (Op == 0xED)
        exec_ed();
    else if constexpr (Op == 0xFD)
        exec_fd();
    else if constexpr (x == 0)
        ops_00_3f<X, Op>();
    else if constexpr (x == 1)
        load_register<X, y, z>();
    else if constexpr (x == 2)
        alu_register<X, y, z>();
    else
        ops_c0_ff<X, Op>();
}

// Opcodes 00-3F by column (bits 0-2); 00 is NOP.
template <int X, int Op> KRV_Z80_STEP void z80_cpu::ops_00_3f() {
    // y is the row, p the register pair and k the half of the column. For 0x2A, y = 5, z = 2, p =
    // 2 and k = 1, which selects LD HL,(nn).
    constexpr int y = (Op >> 3) & 7, z = Op & 7, p = y >> 1, k = y & 1;
    if constexpr (Op == 0x08)
        std::swap(af, af_alt); // EX AF,AF'
    else if constexpr (z == 0 && y >= 2)
        jump_relative<y>();
    else if constexpr (z == 1 && k == 0)
        set16(rp<X, p>(*this), fetch_arg16()); // LD rr,nn
    else if constexpr (z == 1)
        add_index(xr<X>(*this), uint16_t(rp<X, p>(*this))); // ADD HL,rr
    else if constexpr (z == 2)
        load_indirect<X, y>();
    else if constexpr (z == 3)
        step_pair<X, y>();
    else if constexpr (z == 4 || z == 5)
        step_register<X, y, z == 4>();
    else if constexpr (z == 6)
        load_immediate<X, y>();
    else if constexpr (z == 7)
        accumulator_op<y>();
}

// Opcodes C0-FF by column (bits 0-2), without the prefixes.
template <int X, int Op> KRV_Z80_STEP void z80_cpu::ops_c0_ff() {
    constexpr int y = (Op >> 3) & 7, z = Op & 7, p = y >> 1, k = y & 1;
    if constexpr (z == 0) { // RET cc
        // The test costs 1 T-state whether or not the return is taken: 5 in total when it is not,
        // 11 when it is.
        cycles_left -= 1;
        if (cond<y>(*this)) pop_pc();
    } else if constexpr (z == 1 && k == 0) { // POP rr
        read_word(uint16_t(sp), rp2<X, p>(*this));
        set16(sp, sp + 2);
    } else if constexpr (z == 1) {
        pop_group<X, p>();
    } else if constexpr (z == 2) { // JP cc,nn
        jump_cond(cond<y>(*this));
    } else if constexpr (z == 3) {
        misc_group<X, y>();
    } else if constexpr (z == 4) { // CALL cc,nn
        call_cond(cond<y>(*this));
    } else if constexpr (z == 5 && k == 0) { // PUSH rr
        cycles_left -= 1;
        push_word(uint16_t(rp2<X, p>(*this)));
    } else if constexpr (z == 5) { // CALL nn
        call_cond(true);
    } else if constexpr (z == 6) { // ALU with n
        alu<y>(*this, fetch_arg());
    } else { // RST
        cycles_left -= 1;
        push_word(uint16_t(pc));
        // The row gives the target directly: 0xEF has y = 5 and goes to 0x28.
        pc = uint32_t(y * 8);
        set16(wz, y * 8);
    }
}

// LD r,r', LD r,(HL) and LD (HL),r; beside (IX+d) or (IY+d) H and L are
// the plain registers.
template <int X, int Y, int Z> KRV_Z80_STEP void z80_cpu::load_register() {
    if constexpr (Z == 6) {
        const uint16_t ea = mem_operand<X>(*this);
        set8<0, Y>(*this, read_mem(ea));
    } else if constexpr (Y == 6) {
        const uint16_t ea = mem_operand<X>(*this);
        write_mem(ea, get8<0, Z>(*this));
    } else if constexpr (Y != Z) {
        set8<X, Y>(*this, get8<X, Z>(*this));
    }
}

// The eight ALU operations on A with a register or (HL).
template <int X, int Y, int Z> KRV_Z80_STEP void z80_cpu::alu_register() {
    if constexpr (Z == 6)
        alu<Y>(*this, read_mem(mem_operand<X>(*this)));
    else
        alu<Y>(*this, get8<X, Z>(*this));
}

// DJNZ, JR and JR cc: the displacement is read whether or not the jump is taken.
template <int Y> KRV_Z80_STEP void z80_cpu::jump_relative() {
    bool taken;
    if constexpr (Y == 2) {
        cycles_left -= 1;
        // B is decremented before the test, so starting with B = 0 gives 256 rounds. Neither C nor
        // the flags change.
        set_hi(bc, uint8_t((bc >> 8) - 1));
        taken = (bc & 0xFF00) != 0;
    } else if constexpr (Y == 3) {
        taken = true;
    } else {
        taken = cond<Y - 4>(*this);
    }
    // The displacement counts from the instruction after the jump, so it must be fetched before PC
    // is moved: byte 0xFE (-2) at 0x1000 takes PC from 0x1002 back to 0x1000.
    const int8_t e = int8_t(fetch_arg());
    if (taken) {
        cycles_left -= 5;
        step_pc(e);
        set16(wz, pc);
    }
}

// LD (BC)/(DE),A and back, LD (nn),HL and back, LD (nn),A and back.
template <int X, int Y> KRV_Z80_STEP void z80_cpu::load_indirect() {
    constexpr int p = Y >> 1, k = Y & 1;
    if constexpr (p < 2) {
        uint32_t &pair = p == 0 ? bc : de;
        if constexpr (k == 0) {
            write_mem(uint16_t(pair), a());
            // After a store from A, WZ gets A as its high byte, and the low byte wraps on its own:
            // BC = 0x12FF with A = 0x34 gives 0x3400. The loads below use the full address plus 1,
            // here 0x1300.
            set16(wz, uint32_t(a()) << 8 | ((pair + 1) & 0xFF));
        } else {
            set_a(read_mem(uint16_t(pair)));
            set16(wz, pair + 1);
        }
    } else {
        const uint16_t nn = fetch_arg16();
        index_addr = nn;
        if constexpr (p == 2 && k == 0) {
            write_mem(nn, uint8_t(xr<X>(*this)));
            write_mem(uint16_t(nn + 1), uint8_t(xr<X>(*this) >> 8));
            set16(wz, nn + 1);
        } else if constexpr (p == 2) {
            read_word(nn, xr<X>(*this));
            set16(wz, nn + 1);
        } else if constexpr (k == 0) {
            write_mem(nn, a());
            set16(wz, uint32_t(a()) << 8 | ((nn + 1) & 0xFF));
        } else {
            set_a(read_mem(nn));
            set16(wz, nn + 1);
        }
    }
}

// INC rr and DEC rr.
template <int X, int Y> KRV_Z80_STEP void z80_cpu::step_pair() {
    cycles_left -= 2;
    uint32_t &pair = rp<X, (Y >> 1)>(*this);
    set16(pair, (Y & 1) == 0 ? pair + 1 : pair - 1);
}

// INC r, DEC r, INC (HL) and DEC (HL).
template <int X, int Y, bool Inc> KRV_Z80_STEP void z80_cpu::step_register() {
    if constexpr (Y == 6) {
        const uint16_t ea = mem_operand<X>(*this);
        // The read ahead of a write-back is one T-state longer than a plain one, hence the
        // separate call: INC (HL) takes 4 + 4 + 3 = 11.
        uint8_t v = read_mem_wait(ea);
        v = uint8_t(Inc ? v + 1 : v - 1);
        if constexpr (Inc)
            inc8_flags(*this, v);
        else
            dec8_flags(*this, v);
        write_mem(ea, v);
    } else {
        const uint8_t v = uint8_t(Inc ? get8<X, Y>(*this) + 1 : get8<X, Y>(*this) - 1);
        set8<X, Y>(*this, v);
        if constexpr (Inc)
            inc8_flags(*this, v);
        else
            dec8_flags(*this, v);
    }
}

// LD r,n and LD (HL),n; with an index the displacement comes before n.
template <int X, int Y> KRV_Z80_STEP void z80_cpu::load_immediate() {
    if constexpr (Y != 6) {
        set8<X, Y>(*this, fetch_arg());
    } else if constexpr (X == 0) {
        write_mem(uint16_t(hl), fetch_arg());
    } else {
        // mem_operand() does not fit here. n is fetched while the address is being formed, so only
        // 2 further T-states are charged instead of 5, for a total of 4 + 4 + 3 + 3 + 2 + 3 = 19.
        const int8_t d = int8_t(fetch_arg());
        const uint16_t ea = uint16_t(xr<X>(*this) + uint32_t(int32_t(d)));
        set16(wz, ea);
        index_addr = ea;
        const uint8_t n = fetch_arg();
        cycles_left -= 2;
        write_mem(ea, n);
    }
}

// RLCA, RRCA, RLA, RRA, DAA, CPL, SCF and CCF.
template <int Y> KRV_Z80_STEP void z80_cpu::accumulator_op() {
    const uint8_t av = a();
    const uint8_t fv = f();
    // Unlike the CB rotates in rot(), the short rotates leave S, Z and PV unchanged and clear H
    // and N.
    const uint8_t keep = fv & (FS | FZ | FPV);
    if constexpr (Y == 0) {
        const uint8_t res = uint8_t(av << 1 | av >> 7);
        set_a(res);
        set_f(uint8_t(keep | (res & FYX) | (av >> 7)));
    } else if constexpr (Y == 1) {
        const uint8_t res = uint8_t(av >> 1 | av << 7);
        set_a(res);
        set_f(uint8_t(keep | (res & FYX) | (av & 1)));
    } else if constexpr (Y == 2) {
        const uint8_t res = uint8_t(av << 1 | (fv & FC));
        set_a(res);
        set_f(uint8_t(keep | (res & FYX) | (av >> 7)));
    } else if constexpr (Y == 3) {
        const uint8_t res = uint8_t(av >> 1 | (fv & FC) << 7);
        set_a(res);
        set_f(uint8_t(keep | (res & FYX) | (av & 1)));
    } else if constexpr (Y == 4) {
        // Both corrections are decided from the uncorrected A. 0x15 + 0x27 leaves 0x3C, whose low
        // digit is above 9, so 6 is added and the result is 0x42. For 0x9A both apply: adding 0x66
        // gives 0x00 with carry. N decides whether to add or subtract, and a carry already set
        // stays set.
        const bool low = (av & 0x0F) > 9 || (fv & FH);
        const bool high = (fv & FC) || av > 0x99;
        const int diff = (low ? 6 : 0) + (high ? 0x60 : 0);
        const uint8_t res = uint8_t((fv & FN) ? av - diff : av + diff);
        set_a(res);
        set_f(uint8_t((av > 0x99 ? FC : 0) | (fv & (FN | FC)) | ((av ^ res) & FH) | z80_flags.szp[res]));
    } else if constexpr (Y == 5) {
        const uint8_t res = uint8_t(~av);
        set_a(res);
        set_f(uint8_t((fv & (FS | FZ | FPV | FC)) | (res & FYX) | FH | FN));
    } else {
        // q_prev is a mask over the old F. When it is 0, bits 3 and 5 come from A alone; when it
        // is 0x28, those of the old F are ORed in. This is why flag-writing handlers clear q.
        const uint8_t yx = (av | (fv & q_prev)) & FYX;
        if constexpr (Y == 6)
            set_f(uint8_t(keep | yx | FC));
        else
            set_f(uint8_t(keep | yx | ((fv & FC) << 4) | ((fv & FC) ^ FC)));
    }
    q = 0;
}

// RET, EXX, JP (HL) and LD SP,HL.
template <int X, int P> KRV_Z80_STEP void z80_cpu::pop_group() {
    if constexpr (P == 0) {
        pop_pc();
    } else if constexpr (P == 1) {
        std::swap(bc, bc_alt);
        std::swap(de, de_alt);
        std::swap(hl, hl_alt);
    } else if constexpr (P == 2) {
        // Despite the (HL) notation no memory is read; PC takes the register value itself, and WZ
        // is not changed.
        set16(pc, xr<X>(*this));
    } else {
        cycles_left -= 2;
        set16(sp, xr<X>(*this));
    }
}

// JP nn, OUT (n),A, IN A,(n), EX (SP),HL, EX DE,HL, DI and EI (CB, the
// prefix, is taken by op()).
template <int X, int Y> KRV_Z80_STEP void z80_cpu::misc_group() {
    if constexpr (Y == 0) {
        const uint16_t nn = fetch_arg16();
        pc = nn;
        set16(wz, nn);
    } else if constexpr (Y == 2) {
        const uint8_t n = fetch_arg();
        const uint8_t av = a();
        write_port(uint16_t(av << 8 | n), av);
        set16(wz, uint32_t(av) << 8 | ((n + 1) & 0xFF));
    } else if constexpr (Y == 3) {
        const uint8_t n = fetch_arg();
        // The port address must be built before A is replaced by the value read. In contrast to
        // OUT (n),A, the + 1 for WZ carries into the high byte.
        const uint16_t port = uint16_t(a() << 8 | n);
        set_a(read_port(port));
        set16(wz, port + 1u);
    } else if constexpr (Y == 4) {
        uint32_t &pair = xr<X>(*this);
        // Both stack bytes are read before either is written, and the register is replaced last
        // since its old value is what gets written. SP does not move. With the extra 1 and 2
        // T-states HL takes 19.
        const uint8_t lo = read_mem(uint16_t(sp));
        const uint8_t hi = read_mem(uint16_t(sp + 1));
        cycles_left -= 1;
        write_mem(uint16_t(sp + 1), uint8_t(pair >> 8));
        write_mem(uint16_t(sp), uint8_t(pair));
        cycles_left -= 2;
        pair = uint32_t(hi) << 8 | lo;
        set16(wz, pair);
    } else if constexpr (Y == 5) {
        // Always exchanges the real HL, even behind a DD or FD prefix.
        const uint32_t t = de & 0xFFFF;
        set16(de, hl);
        set16(hl, t);
    } else if constexpr (Y == 6) {
        iff1 = iff2 = 0;
    } else if constexpr (Y == 7) {
        // Both flip-flops are set at once; ei_delay is what makes run() wait one instruction
        // before it accepts an interrupt.
        iff1 = iff2 = 1;
        ei_delay = 1;
    }
}

// ---------------------------------------------------------------- CB

template <int Op> void z80_cpu::cb_op() {
    constexpr int x = Op >> 6, y = (Op >> 3) & 7, z = Op & 7;
    constexpr uint8_t m = uint8_t(1 << y);
    [[maybe_unused]] z80_cpu &c = *this;
    uint8_t v;
    if constexpr (z == 6)
        v = read_mem_wait(uint16_t(hl));
    else
        v = get8<0, z>(c);
    if constexpr (x == 1) {
        // For (HL), bits 3 and 5 of F come from the high byte of WZ, so they depend on which
        // instruction last set it. For registers they come from the full value, not the isolated
        // bit.
        bit_flags(c, v & m, z == 6 ? uint8_t(wz >> 8) : v);
        return;
    } else {
        const uint8_t res = cb_result<x, y>(c, v);
        if constexpr (z == 6)
            write_mem(uint16_t(hl), res);
        else
            set8<0, z>(c, res);
    }
}

// ---------------------------------------------------------------- ED

namespace {

// Flags shared by the block input and output forms.
void io_block_flags(z80_cpu &c, uint8_t v, int k, bool repeat) {
    // Callers decrement B first, so b is the remaining count. k is a sum of two bytes, at most
    // 510; a value above 255 sets both H and C.
    const uint8_t b = uint8_t(c.bc >> 8);
    uint8_t f = uint8_t(z80_flags.sz[b] | (k > 255 ? (FH | FC) : 0) | (v & 0x80 ? FN : 0));
    if (!parity_odd((k & 7) ^ b)) f |= FPV;
    c.set_f(f);
    c.q = 0;
    if (!repeat || b == 0) return;
    // block_repeat() replaces bits 3 and 5 of F, so F must be read back before it is corrected
    // further.
    block_repeat(c);
    f = c.f();
    // Another round also changes PV and, when C is set, H, as if B were moved once more in the
    // direction given by bit 7 of the data. For v >= 0x80 and b = 0x10, (b - 1) & 7 is 7, which is
    // odd, so PV flips, and the low digit 0 sets H.
    if (f & FC) {
        if (v & 0x80) {
            if (parity_odd((b - 1) & 7)) f ^= FPV;
            f = uint8_t((f & ~FH) | ((b & 0x0F) == 0x00 ? FH : 0));
        } else {
            if (parity_odd((b + 1) & 7)) f ^= FPV;
            f = uint8_t((f & ~FH) | ((b & 0x0F) == 0x0F ? FH : 0));
        }
    } else if (parity_odd(b & 7)) {
        f ^= FPV;
    }
    c.set_f(f);
}

} // namespace

// One opcode of the ED set: the group 40-7F by column (bits 0-2) and the
// block instructions; every other ED opcode does nothing.
template <int Op> void z80_cpu::ed_op() {
    constexpr int y = (Op >> 3) & 7, z = Op & 7, p = y >> 1, k = y & 1;
    constexpr bool group = Op >= 0x40 && Op < 0x80;
    // Accepts A0-A3, A8-AB, B0-B3 and B8-BB. Bits 0-1 give the kind, bit 3 the direction and bit 4
    // the repeat: 0xB8 is kind 0 counting down with repeat, LDDR.
    constexpr bool block = Op >= 0xA0 && Op < 0xC0 && (Op & 4) == 0;
    if constexpr (group && z == 0)
        in_register<y>();
    else if constexpr (group && z == 1)
        out_register<y>();
    else if constexpr (group && z == 2)
        add_pair_carry<p, k == 1>();
    else if constexpr (group && z == 3)
        load_pair_absolute<p, k == 1>();
    else if constexpr (group && z == 4)
        negate();
    else if constexpr (group && z == 5)
        return_from_interrupt();
    else if constexpr (group && z == 6)
        im = (y & 3) == 2 ? 1 : (y & 3) == 3 ? 2 : 0;
    else if constexpr (group && y < 4)
        load_ir<y>();
    else if constexpr (group && y < 6)
        rotate_digit<y == 4>();
    else if constexpr (block)
        block_op<Op & 3, (Op & 0x08) != 0, (Op & 0x10) != 0>();
}

// IN r,(C); code 6 sets only the flags.
template <int Y> KRV_Z80_STEP void z80_cpu::in_register() {
    const uint8_t v = read_port(uint16_t(bc));
    if constexpr (Y != 6) set8<0, Y>(*this, v);
    set_f(uint8_t((f() & FC) | z80_flags.szp[v]));
    q = 0;
    set16(wz, bc + 1);
}

// OUT (C),r; code 6 writes 0.
template <int Y> KRV_Z80_STEP void z80_cpu::out_register() {
    uint8_t v = 0;
    if constexpr (Y != 6) v = get8<0, Y>(*this);
    write_port(uint16_t(bc), v);
    set16(wz, bc + 1);
}

// SBC HL,rr and ADC HL,rr.
template <int P, bool Add> KRV_Z80_STEP void z80_cpu::add_pair_carry() {
    cycles_left -= 7;
    const uint32_t h = hl & 0xFFFF;
    const uint32_t v = rp<0, P>(*this) & 0xFFFF;
    const uint32_t carry = af & FC;
    uint32_t res;
    uint8_t fl;
    if constexpr (!Add) {
        res = h - v - carry;
        // A borrow wraps the 32-bit result and so sets bit 16: 0 - 1 gives 0xFFFFFFFF and C is
        // set. Overflow needs operands of different sign and a result whose sign differs from HL.
        fl = uint8_t(FN | ((res >> 16) & FC) | (((h ^ v) & (h ^ res) & 0x8000) ? FPV : 0));
    } else {
        res = h + v + carry;
        fl = uint8_t(((res >> 16) & FC) | ((~(h ^ v) & (v ^ res) & 0x8000) ? FPV : 0));
    }
    const uint32_t r16 = res & 0xFFFF;
    // Z covers the full 16 bits, while S and bits 3 and 5 come from the high byte. As in
    // add_index(), H is the carry or borrow at bit 12.
    fl |= uint8_t(((r16 >> 8) & (FS | FYX)) | (r16 == 0 ? FZ : 0) | (((h ^ v ^ res) >> 8) & FH));
    set16(wz, h + 1);
    set16(hl, r16);
    set_f(fl);
    q = 0;
}

// LD (nn),rr and LD rr,(nn).
template <int P, bool Load> KRV_Z80_STEP void z80_cpu::load_pair_absolute() {
    const uint16_t nn = fetch_arg16();
    index_addr = nn;
    uint32_t &pair = rp<0, P>(*this);
    if constexpr (!Load) {
        write_mem(nn, uint8_t(pair));
        write_mem(uint16_t(nn + 1), uint8_t(pair >> 8));
    } else {
        read_word(nn, pair);
    }
    set16(wz, nn + 1);
}

// NEG.
KRV_Z80_STEP void z80_cpu::negate() {
    const uint8_t old = a();
    const uint8_t res = uint8_t(0 - old);
    set_a(res);
    // NEG is 0 - A, so the old-value part of the index is 0 and the result alone selects the
    // entry. A = 0x80 stays 0x80 with PV and C set; A = 0 leaves C clear.
    set_f(z80_flags.sub[res]);
    q = 0;
}

// RETN and RETI.
KRV_Z80_STEP void z80_cpu::return_from_interrupt() {
    pop_pc();
    // Restores the state that nmi_entry() preserved in iff2.
    iff1 = iff2;
}

// LD I,A, LD R,A, LD A,I and LD A,R.
template <int Y> KRV_Z80_STEP void z80_cpu::load_ir() {
    cycles_left -= 1;
    if constexpr (Y == 0) {
        i = a();
    } else if constexpr (Y == 1) {
        r = a();
        // Bit 7 is kept apart because refresh counts only the low seven bits: r may run from 0xFF
        // to 0x00 freely, and the read below puts r_bit7 back in its place.
        r_bit7 = a() & 0x80;
    } else {
        const uint8_t v = Y == 2 ? i : uint8_t((r & 0x7F) | r_bit7);
        set_a(v);
        // PV shows iff2, which is how a program finds out whether interrupts are enabled.
        set_f(uint8_t((f() & FC) | z80_flags.sz[v] | (iff2 ? FPV : 0)));
        q = 0;
        ld_a_ir_flag = 1;
    }
}

// RRD and RLD: the digits of A's low half and (HL) rotated.
template <bool Right> KRV_Z80_STEP void z80_cpu::rotate_digit() {
    const uint8_t m = read_mem(uint16_t(hl));
    cycles_left -= 4;
    set16(wz, hl + 1);
    const uint8_t av = a();
    uint8_t out, res;
    // Example with A = 0x12 and (HL) = 0x34: RRD writes 0x23 and leaves A = 0x14; RLD writes 0x42
    // and leaves A = 0x13. The high digit of A stays in both.
    if constexpr (Right) {
        out = uint8_t((av & 0x0F) << 4 | m >> 4);
        res = uint8_t((av & 0xF0) | (m & 0x0F));
    } else {
        out = uint8_t((m & 0x0F) << 4 | (av & 0x0F));
        res = uint8_t((av & 0xF0) | m >> 4);
    }
    write_mem(uint16_t(hl), out);
    set_a(res);
    set_f(uint8_t((f() & FC) | z80_flags.szp[res]));
    q = 0;
}

// The block instructions: LDI/LDD, CPI/CPD, INI/IND and OUTI/OUTD (Kind 0-3),
// each counting its addresses down when Dec and going round again when Repeat.
template <int Kind, bool Dec, bool Repeat> KRV_Z80_STEP void z80_cpu::block_op() {
    // Adding 0xFFFF and cutting to 16 bits is the same as subtracting 1: 0x4000 becomes 0x13FFF,
    // stored as 0x3FFF.
    constexpr uint32_t step = Dec ? 0xFFFFu : 1u;
    if constexpr (Kind == 0) {
        const uint8_t v = read_mem(uint16_t(hl));
        write_mem(uint16_t(de), v);
        cycles_left -= 2;
        set16(hl, hl + step);
        set16(de, de + step);
        // BC is decremented before it is tested, so a start value of 0 moves 65536 bytes.
        set16(bc, bc - 1);
        // F takes bit 3 of this sum as X and its bit 1, shifted up by 4, as Y. If the instruction
        // repeats, block_repeat() overwrites both.
        const uint8_t n = uint8_t(v + a());
        const bool more = (bc & 0xFFFF) != 0;
        set_f(uint8_t((f() & (FS | FZ | FC)) | (n & FX) | ((n & 0x02) << 4) | (more ? FPV : 0)));
        q = 0;
        if (Repeat && more) block_repeat(*this);
    } else if constexpr (Kind == 1) {
        const uint8_t v = read_mem(uint16_t(hl));
        cycles_left -= 5;
        set16(wz, wz + step);
        set16(hl, hl + step);
        set16(bc, bc - 1);
        const uint8_t av = a();
        const uint8_t res = uint8_t(av - v);
        const uint8_t h = (av ^ v ^ res) & FH;
        // The half borrow is subtracted once more before bits 3 and 1 are taken for X and Y. C is
        // left as it was, and a match (res 0) ends the repeat even when BC is not yet 0.
        const uint8_t n = uint8_t(res - (h ? 1 : 0));
        const bool more = (bc & 0xFFFF) != 0;
        set_f(uint8_t((f() & FC) | FN | (z80_flags.sz[res] & ~FYX) | h | (n & FX) | ((n & 0x02) << 4) |
                      (more ? FPV : 0)));
        q = 0;
        if (Repeat && more && res != 0) block_repeat(*this);
    } else if constexpr (Kind == 2) {
        cycles_left -= 1;
        // Input puts the old B on the port address and decrements afterwards. Output below
        // decrements first, so there the port sees the new B; swapping either order changes the
        // address a device decodes.
        const uint8_t v = read_port(uint16_t(bc));
        set16(wz, bc + step);
        set_hi(bc, uint8_t((bc >> 8) - 1));
        write_mem(uint16_t(hl), v);
        set16(hl, hl + step);
        const int kk = v + ((uint8_t(bc) + (Dec ? -1 : 1)) & 0xFF);
        io_block_flags(*this, v, kk, Repeat);
    } else {
        cycles_left -= 1;
        const uint8_t v = read_mem(uint16_t(hl));
        set_hi(bc, uint8_t((bc >> 8) - 1));
        set16(wz, bc + step);
        write_port(uint16_t(bc), v);
        set16(hl, hl + step);
        // Output adds L after its step, while input adds C moved by one in the direction of the
        // step.
        const int kk = v + uint8_t(hl);
        io_block_flags(*this, v, kk, Repeat);
    }
}

// ---------------------------------------------------------------- DDCB / FDCB

void z80_cpu::exec_xycb(uint32_t index) {
    // The displacement comes before the final opcode byte. The address is passed on through
    // index_addr, since the table entries take no arguments. The last byte is read as an operand
    // rather than an opcode fetch, plus 2 T-states.
    const int8_t d = int8_t(fetch_arg());
    const uint16_t ea = uint16_t(index + uint32_t(int32_t(d)));
    index_addr = ea;
    set16(wz, ea);
    const uint8_t opcode = fetch_arg();
    cycles_left -= 2;
    using xycb_fn = void (z80_cpu::*)();
#define KRV_XYCB_ROW(stem)                                                                                             \
    &z80_cpu::xycb_##stem##_b, &z80_cpu::xycb_##stem##_c, &z80_cpu::xycb_##stem##_d, &z80_cpu::xycb_##stem##_e,        \
        &z80_cpu::xycb_##stem##_h, &z80_cpu::xycb_##stem##_l, &z80_cpu::xycb_##stem, &z80_cpu::xycb_##stem##_a
#define KRV_XYCB_BIT(n)                                                                                                \
    &z80_cpu::xycb_bit##n, &z80_cpu::xycb_bit##n, &z80_cpu::xycb_bit##n, &z80_cpu::xycb_bit##n, &z80_cpu::xycb_bit##n, \
        &z80_cpu::xycb_bit##n, &z80_cpu::xycb_bit##n, &z80_cpu::xycb_bit##n
    // Rows must follow opcode order: 8 shifts, 8 BIT, 8 RES and 8 SET rows of 8 entries make 256.
    // Within a row the low three bits name the copy register, with the plain form at 6. BIT stores
    // nothing, so its eight entries are the same.
    static constexpr xycb_fn table[256] = {
        KRV_XYCB_ROW(rlc),  KRV_XYCB_ROW(rrc),  KRV_XYCB_ROW(rl),   KRV_XYCB_ROW(rr),   KRV_XYCB_ROW(sla),
        KRV_XYCB_ROW(sra),  KRV_XYCB_ROW(sll),  KRV_XYCB_ROW(srl),  KRV_XYCB_BIT(0),    KRV_XYCB_BIT(1),
        KRV_XYCB_BIT(2),    KRV_XYCB_BIT(3),    KRV_XYCB_BIT(4),    KRV_XYCB_BIT(5),    KRV_XYCB_BIT(6),
        KRV_XYCB_BIT(7),    KRV_XYCB_ROW(res0), KRV_XYCB_ROW(res1), KRV_XYCB_ROW(res2), KRV_XYCB_ROW(res3),
        KRV_XYCB_ROW(res4), KRV_XYCB_ROW(res5), KRV_XYCB_ROW(res6), KRV_XYCB_ROW(res7), KRV_XYCB_ROW(set0),
        KRV_XYCB_ROW(set1), KRV_XYCB_ROW(set2), KRV_XYCB_ROW(set3), KRV_XYCB_ROW(set4), KRV_XYCB_ROW(set5),
        KRV_XYCB_ROW(set6), KRV_XYCB_ROW(set7),
    };
#undef KRV_XYCB_ROW
#undef KRV_XYCB_BIT
    (this->*table[opcode])();
}

template <int Op> void z80_cpu::xycb() {
    constexpr int x = Op >> 6, y = (Op >> 3) & 7, z = Op & 7;
    constexpr uint8_t m = uint8_t(1 << y);
    [[maybe_unused]] z80_cpu &c = *this;
    const uint16_t ea = uint16_t(index_addr);
    const uint8_t v = read_mem_wait(ea);
    if constexpr (x == 1) {
        // Bits 3 and 5 come from the high byte of the effective address, not from the data.
        bit_flags(c, v & m, uint8_t(ea >> 8));
    } else {
        const uint8_t res = cb_result<x, y>(c, v);
        // The result goes to memory and, unless z is 6, also to a register. Codes 4 and 5 mean the
        // real H and L here, not the halves of the index register.
        copy8<z>(c, res);
        write_mem(ea, res);
    }
}

// Expands one table row into eight functions; base is the row's first opcode, so its low three
// bits must be 0.
#define KRV_XYCB_DEF8(stem, base)                                                                                      \
    void z80_cpu::xycb_##stem##_b() { xycb<(base) + 0>(); }                                                            \
    void z80_cpu::xycb_##stem##_c() { xycb<(base) + 1>(); }                                                            \
    void z80_cpu::xycb_##stem##_d() { xycb<(base) + 2>(); }                                                            \
    void z80_cpu::xycb_##stem##_e() { xycb<(base) + 3>(); }                                                            \
    void z80_cpu::xycb_##stem##_h() { xycb<(base) + 4>(); }                                                            \
    void z80_cpu::xycb_##stem##_l() { xycb<(base) + 5>(); }                                                            \
    void z80_cpu::xycb_##stem() { xycb<(base) + 6>(); }                                                                \
    void z80_cpu::xycb_##stem##_a() { xycb<(base) + 7>(); }
KRV_XYCB_DEF8(rlc, 0x00)
KRV_XYCB_DEF8(rrc, 0x08)
KRV_XYCB_DEF8(rl, 0x10)
KRV_XYCB_DEF8(rr, 0x18)
KRV_XYCB_DEF8(sla, 0x20)
KRV_XYCB_DEF8(sra, 0x28)
KRV_XYCB_DEF8(sll, 0x30)
KRV_XYCB_DEF8(srl, 0x38)
KRV_XYCB_DEF8(res0, 0x80)
KRV_XYCB_DEF8(res1, 0x88)
KRV_XYCB_DEF8(res2, 0x90)
KRV_XYCB_DEF8(res3, 0x98)
KRV_XYCB_DEF8(res4, 0xA0)
KRV_XYCB_DEF8(res5, 0xA8)
KRV_XYCB_DEF8(res6, 0xB0)
KRV_XYCB_DEF8(res7, 0xB8)
KRV_XYCB_DEF8(set0, 0xC0)
KRV_XYCB_DEF8(set1, 0xC8)
KRV_XYCB_DEF8(set2, 0xD0)
KRV_XYCB_DEF8(set3, 0xD8)
KRV_XYCB_DEF8(set4, 0xE0)
KRV_XYCB_DEF8(set5, 0xE8)
KRV_XYCB_DEF8(set6, 0xF0)
KRV_XYCB_DEF8(set7, 0xF8)
#undef KRV_XYCB_DEF8
void z80_cpu::xycb_bit0() { xycb<0x46>(); }
// BIT uses the z = 6 opcode of its row: 0x4E splits into x = 1, y = 1, z = 6.
void z80_cpu::xycb_bit1() { xycb<0x4E>(); }
void z80_cpu::xycb_bit2() { xycb<0x56>(); }
void z80_cpu::xycb_bit3() { xycb<0x5E>(); }
void z80_cpu::xycb_bit4() { xycb<0x66>(); }
void z80_cpu::xycb_bit5() { xycb<0x6E>(); }
void z80_cpu::xycb_bit6() { xycb<0x76>(); }
void z80_cpu::xycb_bit7() { xycb<0x7E>(); }

#undef KRV_Z80_STEP
