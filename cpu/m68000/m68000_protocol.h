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

#include <bit>  // std::popcount in the bodies

#include "cpu/m68000/m68000.h"

// Each body is expanded into its one full and one resumable entry.
#define KRV_BODY_INLINE [[gnu::always_inline]] inline

#define KRV_BODY_BEGIN switch (Resume ? step : 0) { case 0:
// A state that ends with budget left starts the next one itself while the run
// loop allows (chain_, the body's argument), as the loop would: one indirect
// jump per instruction and no return. Reached only with step 0.
#define KRV_CHAIN                                        \
    if (chain_ != 0 && cycles_left > 0) {                \
        if (state > 5) {                                 \
            inst_pc = pc - 2;                            \
            opcode = decoded_word;                       \
        }                                                \
        return full_step_table[state](*this, chain_ - 1); \
    }
#define KRV_BODY_END \
    KRV_CHAIN        \
    return;          \
    default:         \
        return;      \
    }

// Address and kind of the next cycle; writes also load data_out here.
#define KRV_SETUP(KIND, ADDR) \
    bus_addr = (ADDR);        \
    access_kind = (KIND);
#define KRV_REDO(L) \
    [[fallthrough]]; \
    case (L) - 1:
#define KRV_REDO2(L, LL) \
    [[fallthrough]];     \
    case (L) - 1:        \
    case (LL) - 1:

// The callbacks, at the even address with the lane of the access; reads of a
// published page take its host word instead.
#define KRV_CALL_READ_W(SPACE) bus_word = SPACE.fetch(bus_addr, 0xFFFF);
#define KRV_CALL_READ_B(SPACE) bus_word = SPACE.fetch(bus_addr, (bus_addr & 1u) ? 0x00FF : 0xFF00);
// A read cycle with its label: the full twin makes no call while the page is
// published, and otherwise hands the rest of the state to the resumable twin
// at step L - 1, which makes the same callback with the record unchanged.
#define KRV_PAGE_READ(SPACE, L, RESUME, MASK)                                             \
    if (const uint16_t *page_ = SPACE.page_of(bus_addr)) {                                \
        bus_word = bus_space::page_word(page_, bus_addr);                                 \
    } else if (!Resume) {                                                                 \
        step = uint16_t((L) - 1);                                                         \
        return RESUME();                                                                  \
    } else {                                                                              \
        bus_word = SPACE.read(bus_addr, (MASK));                                          \
    }
#define KRV_PAGE_READ_W(SPACE, L, RESUME) KRV_PAGE_READ(SPACE, L, RESUME, 0xFFFF)
#define KRV_PAGE_READ_B(SPACE, L, RESUME) \
    KRV_PAGE_READ(SPACE, L, RESUME, (bus_addr & 1u) ? 0x00FF : 0xFF00)
#define KRV_CALL_WRITE_W(SPACE) SPACE.write(bus_addr, data_out, 0xFFFF);
#define KRV_CALL_WRITE_B(SPACE) SPACE.write(bus_addr, data_out, (bus_addr & 1u) ? 0x00FF : 0xFF00);

// The 4 cycles of the access and the slice-end test with its label.
#define KRV_STOP(L)                \
    cycles_left -= 4;              \
    if (cycles_left <= 0) {        \
        step = (L);                \
        return;                    \
    }                              \
    [[fallthrough]];               \
    case (L):
// Two labels for one cycle (the long-index path stores LL when COND holds).
#define KRV_STOP2(L, LL, COND)         \
    cycles_left -= 4;                  \
    if (cycles_left <= 0) {            \
        step = (COND) ? (LL) : (L);    \
        return;                        \
    }                                  \
    [[fallthrough]];                   \
    case (L):                          \
    case (LL):
// A cycle whose budget test is left out on purpose.
#define KRV_NOSTOP cycles_left -= 4;

// Word cycles only: an odd address costs 4 more cycles and enters state 2.
#define KRV_ODD_EXIT            \
    if (bus_addr & 1u) {        \
        cycles_left -= 4;       \
        state = 2;              \
        step = 0;               \
        return;                 \
    }

#define KRV_READ_W(L, SPACE, KIND, ADDR) \
    KRV_SETUP(KIND, ADDR) KRV_REDO(L) KRV_CALL_READ_W(SPACE) KRV_STOP(L) KRV_ODD_EXIT
#define KRV_WRITE_W(L, SPACE, KIND, ADDR, DATA) \
    KRV_SETUP(KIND, ADDR) data_out = uint16_t(DATA); KRV_REDO(L) KRV_CALL_WRITE_W(SPACE) KRV_STOP(L) KRV_ODD_EXIT
#define KRV_READ_B(L, SPACE, KIND, ADDR) \
    KRV_SETUP(KIND, ADDR) KRV_REDO(L) KRV_CALL_READ_B(SPACE) KRV_STOP(L)
#define KRV_WRITE_B(L, SPACE, KIND, ADDR, DATA) \
    KRV_SETUP(KIND, ADDR) data_out = uint16_t(((DATA) & 0xFF) * 0x0101); KRV_REDO(L) KRV_CALL_WRITE_B(SPACE) KRV_STOP(L)

// Internal time: never ends the state.
#define KRV_IDLE(N) cycles_left -= (N);

// Privileged forms with S clear: privilege violation, no cycle charged.
#define KRV_PRIVILEGED      \
    if (!(sr & 0x2000)) {   \
        state = 7;          \
        return;             \
    }

// Instruction boundary pieces. ADVANCE moves the prefetch into the opcode
// register and steps the program counter; SAMPLE is the interrupt sampling
// point; PREFETCH is the closing read; DISPATCH picks the next state.
#define KRV_ADVANCE                \
    opcode_word = prefetch_word;   \
    pc = fetch_addr;               \
    fetch_addr += 2;
#define KRV_SAMPLE                                    \
    decoded_word = opcode_word;                       \
    if ((pending_state & 0xFFFF) != 5) pending_state = irq_request;
#define KRV_PREFETCH(L)                                \
    KRV_READ_W(L, program_space, 0x12, pc)             \
    prefetch_word = data_in = bus_word;
// A re-armed trace keeps the sampled level in bits 24-31 for state 4.
#define KRV_DISPATCH                                                      \
    {                                                                     \
        const uint32_t entry_ = decode_entries[decoded_word];             \
        op_const = uint16_t(entry_ >> 16);                                \
        state = pending_state ? uint16_t(pending_state) : uint16_t(entry_); \
    }                                                                     \
    step = 0;                                                             \
    if (sr & 0x8000) pending_state = (pending_state & 0xFF000000u) | 5u;
#define KRV_BOUNDARY(L) KRV_ADVANCE KRV_SAMPLE KRV_PREFETCH(L) KRV_DISPATCH
