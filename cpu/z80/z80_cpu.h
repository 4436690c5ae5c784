// The Z80 sound CPU: its record, input lines, run loop, instruction sets,
// flag tables and 86-byte state image. It reaches the board only through
// its four bus callbacks and its interrupt-acknowledge callback.
#pragma once

#include <cstdint>

#include "base/interrupt_ack.h"

namespace krv {
struct state_writer;
struct state_reader;
} // namespace krv

// The flag tables, built at compile time: by result (sz, szbit, szp, inc,
// dec) and, for add and sub, by carry << 16 | old << 8 | result.
struct z80_flag_tables {
    uint8_t sz[256];
    uint8_t szbit[256];
    uint8_t szp[256];
    uint8_t inc[256];
    uint8_t dec[256];
    uint8_t add[2 * 256 * 256];
    uint8_t sub[2 * 256 * 256];
};
extern const z80_flag_tables z80_flags;

constexpr int z80_state_size = 86;

struct z80_cpu {
    using read_fn = uint8_t (*)(void *user, uint16_t address);
    using write_fn = void (*)(void *user, uint16_t address, uint8_t data);

    read_fn mem_read;
    write_fn mem_write;
    read_fn io_read;
    write_fn io_write;
    void *user;
    // Answers the data bus of an interrupt acknowledge (line 0).
    krv::interrupt_ack ack;

    uint32_t inst_pc;
    uint32_t pc, sp, af, bc, de, hl, ix, iy, wz, af_alt, bc_alt, de_alt, hl_alt;
    uint8_t q;
    uint8_t q_prev;
    uint8_t r;
    uint8_t r_bit7;
    uint8_t iff1, iff2;
    uint8_t halted;
    uint8_t im;
    uint8_t i;
    uint8_t nmi_line;
    uint8_t nmi_pending;
    uint8_t irq_line;
    uint32_t hold_line;
    uint32_t line6;
    uint8_t ei_delay;
    uint8_t ld_a_ir_flag;
    uint32_t index_addr;
    int32_t cycles_left;
    uint8_t m1_cycles;
    uint8_t mem_cycles;
    uint8_t io_cycles;

    // A run of DD/FD prefixes cut by the end of the budget: the last prefix
    // fetched (0xDD or 0xFD), so the next run goes on with the same
    // instruction. Carried in the state image in the ei_delay byte (bits 1-2),
    // which is always 0 while a chain is open.
    uint8_t prefix_pending;
    // What an interrupt acknowledge reads when no callback answers: an idle
    // data bus (RST 38h in mode 0).
    static constexpr int32_t idle_bus = 0xFF;

    z80_cpu() { construct(); }

    void construct();
    void init();
    void reset();
    void run();
    void set_input(int32_t line, int32_t state);
    void take_irq();
    void save_state(krv::state_writer &w) const;
    void load_state(krv::state_reader &rd);

    // Access primitives: the callback runs first, the T-states are charged after.
    uint8_t fetch_opcode() {
        const uint8_t v = mem_read(user, uint16_t(pc));
        q_prev = q;
        q = 0x28;
        r = uint8_t(r + 1);
        step_pc(1);
        cycles_left -= m1_cycles;
        return v;
    }
    uint8_t fetch_arg() {
        const uint8_t v = mem_read(user, uint16_t(pc));
        step_pc(1);
        cycles_left -= mem_cycles;
        return v;
    }
    uint16_t fetch_arg16() {
        const uint8_t lo = fetch_arg();
        return uint16_t(fetch_arg() << 8 | lo);
    }
    uint8_t read_mem(uint16_t address) {
        const uint8_t v = mem_read(user, address);
        cycles_left -= mem_cycles;
        return v;
    }
    uint8_t read_mem_wait(uint16_t address) {
        const uint8_t v = read_mem(address);
        cycles_left -= 1;
        return v;
    }
    void write_mem(uint16_t address, uint8_t data) {
        mem_write(user, address, data);
        cycles_left -= mem_cycles;
    }
    uint8_t read_port(uint16_t port) {
        const uint8_t v = io_read ? io_read(user, port) : 0xFF;
        cycles_left -= io_cycles;
        return v;
    }
    void write_port(uint16_t port, uint8_t data) {
        if (io_write) io_write(user, port, data);
        cycles_left -= io_cycles;
    }
    void read_word(uint16_t address, uint32_t &pair);
    void push_word(uint16_t value);
    void pop_pc();
    void add_index(uint32_t &index, uint16_t operand);
    void jump_cond(bool taken);
    // CALL cc,nn: the address is read whether or not the call is taken.
    void call_cond(bool taken);

    void exec_cb();
    void exec_ed();
    void exec_dd();
    void exec_fd();

    // Register halves; every write keeps the slot's high 16 bits.
    static void set_lo(uint32_t &s, uint8_t v) { s = (s & 0xFFFFFF00u) | v; }
    static void set_hi(uint32_t &s, uint8_t v) { s = (s & 0xFFFF00FFu) | uint32_t(v) << 8; }
    static void set16(uint32_t &s, uint32_t v) { s = (s & 0xFFFF0000u) | (v & 0xFFFFu); }
    uint8_t a() const { return uint8_t(af >> 8); }
    uint8_t f() const { return uint8_t(af); }
    void set_a(uint8_t v) { set_hi(af, v); }
    void set_f(uint8_t v) { set_lo(af, v); }
    void step_pc(int n) { set16(pc, pc + uint32_t(n)); }

    // The per-opcode bodies, instantiated for HL (0), IX (1) and IY (2).
    template <int X, int Op> void op();
    template <int Op> void cb_op();
    template <int Op> void ed_op();
    template <int Op> void xycb();

    // The indexed bit operations, one per operation byte (BIT per bit number).
#define KRV_XYCB_DECL8(stem)                                                                                           \
    void xycb_##stem##_b();                                                                                            \
    void xycb_##stem##_c();                                                                                            \
    void xycb_##stem##_d();                                                                                            \
    void xycb_##stem##_e();                                                                                            \
    void xycb_##stem##_h();                                                                                            \
    void xycb_##stem##_l();                                                                                            \
    void xycb_##stem();                                                                                                \
    void xycb_##stem##_a();
    // clang-format off
    KRV_XYCB_DECL8(rlc) KRV_XYCB_DECL8(rrc) KRV_XYCB_DECL8(rl) KRV_XYCB_DECL8(rr)
    KRV_XYCB_DECL8(sla) KRV_XYCB_DECL8(sra) KRV_XYCB_DECL8(sll) KRV_XYCB_DECL8(srl)
    KRV_XYCB_DECL8(res0) KRV_XYCB_DECL8(res1) KRV_XYCB_DECL8(res2) KRV_XYCB_DECL8(res3)
    KRV_XYCB_DECL8(res4) KRV_XYCB_DECL8(res5) KRV_XYCB_DECL8(res6) KRV_XYCB_DECL8(res7)
    KRV_XYCB_DECL8(set0) KRV_XYCB_DECL8(set1) KRV_XYCB_DECL8(set2) KRV_XYCB_DECL8(set3)
    KRV_XYCB_DECL8(set4) KRV_XYCB_DECL8(set5) KRV_XYCB_DECL8(set6) KRV_XYCB_DECL8(set7)
#undef KRV_XYCB_DECL8
    void xycb_bit0();
    // clang-format on
    void xycb_bit1();
    void xycb_bit2();
    void xycb_bit3();
    void xycb_bit4();
    void xycb_bit5();
    void xycb_bit6();
    void xycb_bit7();

private:
    void exec_index(int x);
    void exec_xycb(uint32_t index);
    void nmi_entry();

    // The steps of op(), one per group of opcodes (Y and Z the opcode's bits
    // 3-5 and 0-2, P bits 4-5).
    template <int X, int Op> void ops_00_3f();
    template <int X, int Op> void ops_c0_ff();
    template <int X, int Y, int Z> void load_register();
    template <int X, int Y, int Z> void alu_register();
    template <int Y> void jump_relative();
    template <int X, int Y> void load_indirect();
    template <int X, int Y> void step_pair();
    template <int X, int Y, bool Inc> void step_register();
    template <int X, int Y> void load_immediate();
    template <int Y> void accumulator_op();
    template <int X, int P> void pop_group();
    template <int X, int Y> void misc_group();
    // The steps of ed_op().
    template <int Y> void in_register();
    template <int Y> void out_register();
    template <int P, bool Add> void add_pair_carry();
    template <int P, bool Load> void load_pair_absolute();
    void negate();
    void return_from_interrupt();
    template <int Y> void load_ir();
    template <bool Right> void rotate_digit();
    template <int Kind, bool Dec, bool Repeat> void block_op();
};
