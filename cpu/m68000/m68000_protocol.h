// Protocol macros of the generated handler bodies: bus cycles with their
// resume labels, the odd-address exit, byte lanes and the instruction boundary.
//
// A body is `template <bool Resume> void X_body()` whose code sits inside
// `switch (Resume ? step : 0) { case 0: ... }`. Every bus cycle carries an even
// label L: after the cycle a spent budget stores L and returns; `case L:`
// follows, so the resumable twin re-enters there and makes the odd-address
// check. `case L - 1:` stands before the callback, so an odd step repeats the
// cycle from the record. Locals cannot live across a label: the compiler
// refuses a jump over an initialisation.
#pragma once

#include <bit> // std::popcount in the bodies

#include "cpu/m68000/m68000.h"

// Each body is expanded into its one full and one resumable entry.
#define KRV_BODY_INLINE [[gnu::always_inline]] inline

// The latches a body works on in locals (L; named with a trailing _): loaded
// at entry, stored back before every call that leaves the body's sight (the
// bus callbacks, the resumable twin, select_stack) and at every exit, and
// loaded again after such a call. Between those points the compiler keeps
// them in registers and drops the values nothing sees, so the record is as
// before at every call and after every state or slice. The others (M) are
// reached through a reference of the same name: as locals they cost more
// registers (and so saves and spills) than the stores they spare. The
// generator reads this list; description code names the members and is
// rewritten.
// clang-format off
#define KRV_LATCHES(L, M)                                                                 \
    L(int32_t, cycles_left) L(uint16_t, access_kind) L(uint32_t, bus_addr)                \
    L(uint16_t, bus_word) L(uint16_t, data_in) L(uint32_t, pc) L(uint32_t, fetch_addr)    \
    M(uint32_t, ea_temp) M(uint32_t, data_temp) M(uint32_t, loop_flag)                    \
    M(uint32_t, movem_reg) M(uint32_t, pending_state) M(uint16_t, alu_flags)              \
    M(uint16_t, data_out) M(uint16_t, prefetch_word) M(uint16_t, opcode_word)             \
    M(uint16_t, decoded_word) M(uint16_t, op_const) M(uint16_t, alu_result)               \
    M(uint16_t, alu_in) M(uint16_t, alu_aux) M(uint16_t, ext_word) M(uint16_t, opcode)    \
    M(uint8_t, bit_temp)
// clang-format on
#define KRV_LATCH_LOCAL(T, N) T N##_ = N;
#define KRV_LATCH_ALIAS(T, N) [[maybe_unused]] T &N##_ = N;
#define KRV_LATCH_STORE(T, N) N = N##_;
#define KRV_LATCH_LOAD(T, N) N##_ = N;
#define KRV_LATCH_NONE(T, N)
#define KRV_SYNC KRV_LATCHES(KRV_LATCH_STORE, KRV_LATCH_NONE)
#define KRV_RELOAD KRV_LATCHES(KRV_LATCH_LOAD, KRV_LATCH_NONE)

// The locals stand before the switch, so no label jumps over them.
#define KRV_BODY_BEGIN                                                                                                 \
    KRV_LATCHES(KRV_LATCH_LOCAL, KRV_LATCH_ALIAS)                                                                      \
    switch (Resume ? step : 0) {                                                                                       \
    case 0:
// A state that ends with budget left starts the next one itself while the run
// loop allows (chain_, the body's argument), as the loop would: one indirect
// jump per instruction and no return. Reached only with step 0.
#define KRV_CHAIN                                                                                                      \
    KRV_SYNC                                                                                                           \
    if (chain_ != 0 && cycles_left_ > 0) {                                                                             \
        if (state > 5) {                                                                                               \
            inst_pc = pc_ - 2;                                                                                         \
            opcode = decoded_word_;                                                                                    \
        }                                                                                                              \
        return full_step_table[state](*this, chain_ - 1);                                                              \
    }
#define KRV_BODY_END                                                                                                   \
    KRV_CHAIN                                                                                                          \
    return;                                                                                                            \
    default: return;                                                                                                   \
        }

// The description helpers that read or write latches, on the locals.
#define KRV_BUS_BYTE uint8_t((bus_addr_ & 1u) ? bus_word_ : bus_word_ >> 8)
#define KRV_DECODE_CONSTANT (op_const_ = opcode_constant(decoded_word_))
#define KRV_ALU_SUB_W(A, B) alu_sub_step(alu_result_, alu_flags_, (A), (B), 0u)
#define KRV_ALU_SUBC_W(A, B) alu_sub_step(alu_result_, alu_flags_, (A), (B), alu_flags_ & 1u)
#define KRV_ALU_AND_W(A, B) alu_and_step(alu_result_, alu_flags_, sr, (A), (B))

// Address and kind of the next cycle; writes also load data_out here.
#define KRV_SETUP(KIND, ADDR)                                                                                          \
    bus_addr_ = (ADDR);                                                                                                \
    access_kind_ = (KIND);
#define KRV_REDO(L)                                                                                                    \
    [[fallthrough]];                                                                                                   \
    case (L)-1:
#define KRV_REDO2(L, LL)                                                                                               \
    [[fallthrough]];                                                                                                   \
    case (L)-1:                                                                                                        \
    case (LL)-1:

#define KRV_BYTE_LANE ((bus_addr_ & 1u) ? 0x00FF : 0xFF00)
// The callbacks, at the even address with the lane of the access, with the
// record stored before and the locals loaded after; reads of a published page
// take its host word instead.
#define KRV_CALL_READ(SPACE, MASK)                                                                                     \
    KRV_SYNC bus_word = SPACE.fetch(bus_addr_, (MASK));                                                                \
    KRV_RELOAD
#define KRV_CALL_READ_W(SPACE) KRV_CALL_READ(SPACE, 0xFFFF)
#define KRV_CALL_READ_B(SPACE) KRV_CALL_READ(SPACE, KRV_BYTE_LANE)
// A read cycle with its label: the full twin makes no call while the page is
// published, and otherwise hands the rest of the state to the resumable twin
// at step L - 1, which makes the same callback with the record unchanged.
#define KRV_PAGE_READ(SPACE, L, RESUME, MASK)                                                                          \
    if (const uint16_t *page_ = SPACE.page_of(bus_addr_)) {                                                            \
        bus_word_ = bus_space::page_word(page_, bus_addr_);                                                            \
    } else if (!Resume) {                                                                                              \
        KRV_SYNC                                                                                                       \
        step = uint16_t((L)-1);                                                                                        \
        return RESUME();                                                                                               \
    } else {                                                                                                           \
        KRV_SYNC bus_word = SPACE.read(bus_addr_, (MASK));                                                             \
        KRV_RELOAD                                                                                                     \
    }
#define KRV_PAGE_READ_W(SPACE, L, RESUME) KRV_PAGE_READ(SPACE, L, RESUME, 0xFFFF)
#define KRV_PAGE_READ_B(SPACE, L, RESUME) KRV_PAGE_READ(SPACE, L, RESUME, KRV_BYTE_LANE)
#define KRV_CALL_WRITE(SPACE, MASK)                                                                                    \
    KRV_SYNC SPACE.write(bus_addr_, data_out_, (MASK));                                                                \
    KRV_RELOAD
#define KRV_CALL_WRITE_W(SPACE) KRV_CALL_WRITE(SPACE, 0xFFFF)
#define KRV_CALL_WRITE_B(SPACE) KRV_CALL_WRITE(SPACE, KRV_BYTE_LANE)

// The 4 cycles of the access and the slice-end test with its label.
#define KRV_STOP(L)                                                                                                    \
    cycles_left_ -= 4;                                                                                                 \
    if (cycles_left_ <= 0) {                                                                                           \
        KRV_SYNC                                                                                                       \
        step = (L);                                                                                                    \
        return;                                                                                                        \
    }                                                                                                                  \
    [[fallthrough]];                                                                                                   \
    case (L):
// Two labels for one cycle (the long-index path stores LL when COND holds).
#define KRV_STOP2(L, LL, COND)                                                                                         \
    cycles_left_ -= 4;                                                                                                 \
    if (cycles_left_ <= 0) {                                                                                           \
        KRV_SYNC                                                                                                       \
        step = (COND) ? (LL) : (L);                                                                                    \
        return;                                                                                                        \
    }                                                                                                                  \
    [[fallthrough]];                                                                                                   \
    case (L):                                                                                                          \
    case (LL):
// A cycle whose budget test is left out on purpose.
#define KRV_NOSTOP cycles_left_ -= 4;

// Word cycles only: an odd address costs 4 more cycles and enters state 2.
#define KRV_ODD_EXIT                                                                                                   \
    if (bus_addr_ & 1u) {                                                                                              \
        cycles_left_ -= 4;                                                                                             \
        KRV_SYNC                                                                                                       \
        state = 2;                                                                                                     \
        step = 0;                                                                                                      \
        return;                                                                                                        \
    }

// Internal time: never ends the state.
#define KRV_IDLE(N) cycles_left_ -= (N);

// Privileged forms with S clear: privilege violation, no cycle charged.
#define KRV_PRIVILEGED                                                                                                 \
    if (!(sr & 0x2000)) {                                                                                              \
        state = 7;                                                                                                     \
        return;                                                                                                        \
    }

// Instruction boundary pieces. ADVANCE moves the prefetch into the opcode
// register and steps the program counter; SAMPLE is the interrupt sampling
// point; DISPATCH picks the next state.
#define KRV_ADVANCE                                                                                                    \
    opcode_word_ = prefetch_word_;                                                                                     \
    pc_ = fetch_addr_;                                                                                                 \
    fetch_addr_ += 2;
#define KRV_SAMPLE                                                                                                     \
    decoded_word_ = opcode_word_;                                                                                      \
    if ((pending_state_ & 0xFFFF) != 5) pending_state_ = irq_request;
// A re-armed trace keeps the sampled level in bits 24-31 for state 4.
#define KRV_DISPATCH                                                                                                   \
    {                                                                                                                  \
        const uint32_t entry_ = decode_entries[decoded_word_];                                                         \
        op_const_ = uint16_t(entry_ >> 16);                                                                            \
        state = pending_state_ ? uint16_t(pending_state_) : uint16_t(entry_);                                          \
    }                                                                                                                  \
    step = 0;                                                                                                          \
    if (sr & 0x8000) pending_state_ = (pending_state_ & 0xFF000000u) | 5u;
