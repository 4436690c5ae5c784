// The 68000 record's construction, reset, decode table, run loop,
// interrupt inputs, shared ALU steps and state image.
#include "cpu/m68000/m68000.h"

#include <cstdint>

namespace krv {

m68000_device::m68000_device()
    : full_handlers(full_handler_table), resume_handlers(resume_handler_table), data_space{&default_bus, 0xFFFFFF, 0},
      program_space{&default_bus, 0xFFFFFF, 0}, cpu_space{&default_bus, 0xFFFFFF, 1} {
    clear_record();
}

uint32_t m68000_device::select_stack() {
    sp_index = (sr & 0x2000) ? 16 : 15;
    reg_slot[15] = uint8_t(sp_index);
    return sp_index;
}

void m68000_device::init() {
    build_decode_table();
    clear_record();
}

void m68000_device::clear_record() {
    for (uint32_t &r : regs) r = 0;
    inst_pc = pc = fetch_addr = ea_temp = bus_addr = data_temp = vector_addr = 0;
    cycles_left = 0;
    reserved_word = owed_cycles = loop_flag = movem_reg = 0;
    alu_flags = sr = new_sr = data_in = data_out = bus_word = prefetch_word = opcode_word = 0;
    decoded_word = op_const = alu_result = alu_in = alu_aux = ext_word = opcode = access_kind = 0;
    fault_status = 0;
    bit_temp = 0;
    input_lines = nmi_pending = irq_level = irq_request = 0;
    level7_via_nmi_line = 0;
    reserved_quad = 0;
    state = step = 0;
    pending_state = end_request = end_request_budget = 0;
    select_stack();
}

void m68000_device::reset() {
    state = 0;
    step = 0;
    owed_cycles = 0;
    end_request = end_request_budget = 0;
    reserved_quad = 0;
    select_stack();
}

void m68000_device::build_decode_table() {
    decode_table.resize(65536, 6);
    for (const decode_pattern *p = decode_patterns; p->mask != 0; ++p) {
        uint16_t d = 0;
        do {
            const uint16_t x = uint16_t(d | p->value);
            if (decode_table[x] == 6) decode_table[x] = p->state;
            d = uint16_t(((d | p->mask) + 1) & ~p->mask);
        } while (d != 0);
    }
}

// A chain of handlers that the compiler did not turn into jumps grows the
// stack by one frame per state, so it returns to the loop this often.
constexpr uint32_t chain_limit = 256;

void m68000_device::run() {
    // Wide arithmetic: a large debt (say from a loaded state) stays a debt
    // instead of wrapping into a huge budget.
    const int64_t budget = int64_t(cycles_left) - int64_t(owed_cycles);
    if (budget >= 0) {
        cycles_left = int32_t(budget);
        owed_cycles = 0;
    } else {
        cycles_left = 0;
        owed_cycles = uint32_t(-budget > int64_t(UINT32_MAX) ? UINT32_MAX : -budget);
    }
    while (cycles_left > 0) {
        if (step != 0) {
            (this->*resume_handlers[state])();
            if (cycles_left <= 0) break;
        }
        do {
            if (state > 5) {
                inst_pc = pc - 2;
                opcode = decoded_word;
            }
            full_step_table[state](*this, chain_limit);
        } while (cycles_left > 0);
    }
    if (cycles_left < 0) {
        owed_cycles = uint32_t(-cycles_left);
        cycles_left = 0;
    }
}

void m68000_device::set_input(int32_t line, int32_t line_state) {
    uint32_t bit;
    if (line == 10) {
        level7_via_nmi_line = 1;
        bit = 0x80;
    } else if (line == 7) {
        level7_via_nmi_line = 0;
        bit = 0x80;
    } else if (line >= 0 && line <= 6) {
        bit = 1u << line;
    } else {
        return;
    }
    input_lines = line_state == 1 ? (input_lines | bit) : (input_lines & ~bit);
    uint32_t level = 0;
    for (uint32_t l = 7; l >= 1; --l)
        if (input_lines & (1u << l)) {
            level = l;
            break;
        }
    if (level == 7 && irq_level != 7) {
        irq_level = 7;
        nmi_pending = 1;
        irq_request = 0x07000004;
        return;
    }
    if (level == 0) {
        irq_level = 0;
        irq_request = nmi_pending ? 0x07000004 : 0;
        return;
    }
    irq_level = level;
    update_irq();
}

void m68000_device::ack_interrupt() {
    const uint32_t level = pending_state >> 24;
    if (level != 7) {
        ack.call(int32_t(level), 0);
        return;
    }
    ack.call(level7_via_nmi_line ? 10 : 7, 0);
    nmi_pending = 0;
    irq_request = ((sr >> 8) & 7u) >= irq_level ? 0 : ((irq_level << 24) | 4);
}

void m68000_device::vector_address() {
    vector_addr = (uint32_t(bus_word) << 2) & 0x3FC;
    irq_request = 0;
}

// ---- state image ----

void m68000_device::save_state(state_writer &out) const {
    for (uint32_t r : regs) out.u32(r);
    for (uint32_t v : {inst_pc, pc, fetch_addr, ea_temp, bus_addr, data_temp, vector_addr, sp_index}) out.u32(v);
    out.i32(cycles_left);
    for (uint32_t v : {reserved_word, owed_cycles, loop_flag, movem_reg}) out.u32(v);
    for (uint16_t v : {alu_flags, sr, new_sr, data_in, data_out, bus_word, prefetch_word, opcode_word, decoded_word,
                       op_const, alu_result, alu_in, alu_aux, ext_word, opcode, access_kind, fault_status})
        out.u16(v);
    out.u8(bit_temp);
    for (uint32_t v : {input_lines, nmi_pending, irq_level, irq_request}) out.u32(v);
    out.u8(level7_via_nmi_line);
    out.u64(reserved_quad);
    out.u16(state);
    out.u16(step);
    out.u32(pending_state);
    out.u32(end_request);
    out.u32(end_request_budget);
}

// An interrupt request: 0, or level << 24 | 4 for a level 1-7.
static bool valid_request(uint32_t v) { return v == 0 || ((v & 0x00FFFFFF) == 4 && (v >> 24) >= 1 && (v >> 24) <= 7); }

namespace {

// The bits of SR that exist (T, S, the mask and X N Z V C).
constexpr uint16_t sr_bits = 0xA71F;
// Access kinds and the fault status built from them: function code, read and
// instruction bits.
constexpr uint16_t access_bits = 0x3F;
// No state runs longer than this past its last budget test (the longest
// stretches without a bus cycle are the divides, under 160 cycles).
constexpr uint32_t max_owed_cycles = 512;
// loop_flag holds a condition or a count (at most 60, a divide's extra
// cycles) or the long-index bit of an extension word.
constexpr uint32_t loop_flag_counts = 64, loop_flag_long_index = 0x800;

// Whether `step` is one of the resume labels of `state`.
bool has_label(uint16_t state, uint16_t step) {
    const char *p = m68000_states[state].labels;
    while (*p) {
        unsigned v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + unsigned(*p++ - '0');
        if (v == step) return true;
        while (*p == ' ') ++p;
    }
    return false;
}

} // namespace

// What a record can hold between two slices, beyond the indices: the bits
// that exist, the latches in their ranges, a step that is one of its state's
// labels, and at the start of a state a state that something enters there.
bool m68000_device::record_possible() const {
    if ((sr | alu_flags | new_sr) & ~sr_bits) return false;
    if ((access_kind | fault_status) & ~access_bits) return false;
    if (nmi_pending > 1 || level7_via_nmi_line > 1 || input_lines > 0xFF) return false;
    if (loop_flag >= loop_flag_counts && loop_flag != loop_flag_long_index) return false;
    if (owed_cycles > max_owed_cycles) return false;
    if (reserved_word || reserved_quad || end_request || end_request_budget) return false;
    // Opcodes are fetched from even addresses only.
    if (inst_pc & 1) return false;
    // Inside an instruction, its opcode still names its state.
    if (step != 0) return has_label(state, step) && (state < 10 || state == uint16_t(decode_entries[opcode]));
    // At its start a state was entered by a reset (0), an odd address (2), an
    // interrupt or trace (4, 5) or the decode of its opcode. Except for the
    // first two, the boundary before it left pc on the prefetched word and
    // fetch_addr one word on, or one word back during STOP's passes (an
    // interrupt or trace taken from STOP keeps that too).
    if (state == 0 || state == 2) return true;
    const uint16_t stop_state = uint16_t(decode_entries[0x4E72]);
    const bool entered = state == 4 || state == 5 || state == uint16_t(decode_entries[decoded_word]);
    const bool stopped = state == 4 || state == 5 || state == stop_state;
    return entered && !(pc & 1) && (fetch_addr == pc + 2 || (stopped && fetch_addr == pc - 2));
}

void m68000_device::load_state(state_reader &in) {
    // Read as the block lies; a short block zeroes the rest and flags the reader.
    for (uint32_t &r : regs) r = 0;
    if (in.remaining() >= sizeof regs) {
        for (uint32_t &r : regs) r = in.u32();
    } else {
        in.fail();
    }
    for (uint32_t *v : {&inst_pc, &pc, &fetch_addr, &ea_temp, &bus_addr, &data_temp, &vector_addr, &sp_index})
        *v = in.u32();
    cycles_left = in.i32();
    for (uint32_t *v : {&reserved_word, &owed_cycles, &loop_flag, &movem_reg}) *v = in.u32();
    for (uint16_t *v :
         {&alu_flags, &sr, &new_sr, &data_in, &data_out, &bus_word, &prefetch_word, &opcode_word, &decoded_word,
          &op_const, &alu_result, &alu_in, &alu_aux, &ext_word, &opcode, &access_kind, &fault_status})
        *v = in.u16();
    bit_temp = in.u8();
    for (uint32_t *v : {&input_lines, &nmi_pending, &irq_level, &irq_request}) *v = in.u32();
    level7_via_nmi_line = in.u8();
    reserved_quad = in.u64();
    state = in.u16();
    step = in.u16();
    pending_state = in.u32();
    end_request = in.u32();
    end_request_budget = in.u32();
    select_stack();
    // These index the handler tables and the register file: reject what no
    // running CPU can hold, so the board restores its snapshot. A re-armed
    // trace may keep an interrupt level in the top byte. movem_reg may name
    // the supervisor A7 (16).
    const bool pending_ok = valid_request(pending_state) || pending_state == 5 ||
                            ((pending_state & 0x00FFFFFF) == 5 && (pending_state >> 24) <= 7);
    if (state > 1534 || (step & 1) || step > 24 || !pending_ok || !valid_request(irq_request) || irq_level > 7 ||
        movem_reg > 16) {
        in.fail();
        state = 0;
        step = 0;
        pending_state = irq_request = 0;
        irq_level = 0;
        movem_reg = 0;
    }
    // Values no running CPU holds are refused, as they stand.
    if (!record_possible()) in.fail();
}

} // namespace krv
