// The 68000 main CPU: record, bus records, run loop entry points and the
// shared helpers that every generated handler family uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/interrupt_ack.h"
#include "base/state_io.h"

namespace krv {

// The board's word callbacks: read returns the whole word at an even address
// (space tag in bits 24-31), write stores the lanes that mem_mask selects.
struct bus_callbacks {
    uint16_t (*read)(void *user, uint32_t address, uint16_t mem_mask, const bus_callbacks *self) = nullptr;
    void (*write)(void *user, uint32_t address, uint16_t data, uint16_t mem_mask) = nullptr;
    void *user = nullptr;
};

constexpr uint32_t bus_page_count = 256; // 64 KiB pages of the 24-bit bus

struct bus_space {
    bus_callbacks *handlers = nullptr;
    uint32_t address_mask = 0xFFFFFF;
    uint8_t space_tag = 0;
    // Host words (host order) of each 64 KiB page whose reads have no side
    // effect and that the memory's owner publishes; null where the callback
    // answers. An owner that logs or observes reads publishes none. Never saved.
    const uint16_t *read_pages[bus_page_count] = {};

    uint16_t read(uint32_t address, uint16_t mem_mask) const {
        return handlers->read(handlers->user, (address & address_mask & ~1u) | (uint32_t(space_tag) << 24), mem_mask,
                              handlers);
    }
    // The published words of the page holding address, or null. Pages cover
    // the 24-bit bus: a space with a narrower address mask publishes none.
    const uint16_t *page_of(uint32_t address) const { return read_pages[(address >> 16) & (bus_page_count - 1)]; }
    // The word of a published page at the even address below address.
    static uint16_t page_word(const uint16_t *page, uint32_t address) {
        return *reinterpret_cast<const uint16_t *>(reinterpret_cast<const char *>(page) + (address & 0xFFFE));
    }
    // The word a read cycle sees: from its published page, else the callback.
    uint16_t fetch(uint32_t address, uint16_t mem_mask) const {
        if (const uint16_t *page = page_of(address)) return page_word(page, address);
        return read(address, mem_mask);
    }
    void write(uint32_t address, uint16_t data, uint16_t mem_mask) const {
        handlers->write(handlers->user, address & address_mask & ~1u, data, mem_mask);
    }
};

#if defined(__GNUC__) && defined(__x86_64__)
// X N Z C of the 68000 for each value LAHF leaves in AH (C in bit 0, Z in
// bit 6, N in bit 7).
struct lahf_table {
    uint8_t x[256];
    constexpr lahf_table() : x() {
        for (unsigned h = 0; h < 256; ++h) x[h] = uint8_t((h & 1) * 0x11 | ((h >> 4) & 0xC));
    }
};
inline constexpr lahf_table lahf_xnzc{};
#endif

class m68000_device;
using m68000_handler = void (m68000_device::*)();
// The full handler of a state as a plain function: what the run loop and a
// finishing handler jump through. `chain` is how many more states the
// handler may start itself when it finishes with budget left (only run
// passes more than 0, so a handler called on its own runs one state).
using m68000_step = void (*)(m68000_device &, uint32_t chain);

// One row of the pattern table from which the decode table is built.
struct decode_pattern {
    uint16_t value, mask, state;
};

constexpr int m68000_state_count = 1536;
constexpr int m68000_form_count = 1525;
constexpr uint32_t m68000_state_bytes = 196;

extern const decode_pattern decode_patterns[];
extern const m68000_handler full_handler_table[m68000_state_count];
extern const m68000_handler resume_handler_table[m68000_state_count];
extern const m68000_step full_step_table[m68000_state_count];
// decode_table's state in bits 0-15 and the opcode's constant (as
// decode_constant gives it) in bits 16-31, generated with the patterns: what
// the instruction boundary needs, in one load.
extern const uint32_t decode_entries[65536];

class m68000_device {
public:
    m68000_device();
    m68000_device(const m68000_device &) = delete;
    m68000_device &operator=(const m68000_device &) = delete;

    // The only virtual operation: picks the active A7 from SR.S.
    virtual uint32_t select_stack();

    // Called with the line of each interrupt the CPU takes (7 or 10 for level 7).
    interrupt_ack ack;
    bus_callbacks default_bus;
    std::vector<uint16_t> decode_table;
    const m68000_handler *full_handlers = nullptr;
    const m68000_handler *resume_handlers = nullptr;
    bus_space data_space;
    bus_space program_space;
    bus_space cpu_space;

    uint32_t regs[17];
    uint32_t inst_pc;
    uint32_t pc;
    uint32_t fetch_addr;
    uint32_t ea_temp;
    uint32_t bus_addr;
    uint32_t data_temp;
    uint32_t vector_addr;
    uint32_t sp_index;
    int32_t cycles_left;
    uint32_t reserved_word;
    uint32_t owed_cycles;
    uint32_t loop_flag;
    uint32_t movem_reg;
    uint16_t alu_flags;
    uint16_t sr;
    uint16_t new_sr;
    uint16_t data_in;
    uint16_t data_out;
    uint16_t bus_word;
    uint16_t prefetch_word;
    uint16_t opcode_word;
    uint16_t decoded_word;
    uint16_t op_const;
    uint16_t alu_result;
    uint16_t alu_in;
    uint16_t alu_aux;
    uint16_t ext_word;
    uint16_t opcode;
    uint16_t access_kind;
    uint16_t fault_status;
    uint8_t bit_temp;
    uint32_t input_lines;
    uint32_t nmi_pending;
    uint32_t irq_level;
    uint32_t irq_request;
    uint8_t level7_via_nmi_line;
    uint64_t reserved_quad;
    uint16_t state;
    uint16_t step;
    uint32_t pending_state;
    uint32_t end_request;
    uint32_t end_request_budget;
    // The regs entry of each register number 0-15 (D0-D7, A0-A7), entry 15
    // following sp_index: set wherever sp_index is, never saved.
    uint8_t reg_slot[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

    // Builds decode_table and clears the record.
    void init();
    // The record of a CPU before its first reset: all zero, and with SR 0 the
    // user stack pointer as A7.
    void clear_record();
    void reset();
    void run();
    void set_input(int32_t line, int32_t line_state);
    void update_irq() {
        if (nmi_pending)
            irq_request = 0x07000004;
        else if (((sr >> 8) & 7u) < irq_level)
            irq_request = (irq_level << 24) | 4;
        else
            irq_request = 0;
    }
    void ack_interrupt();
    void vector_address();
    void decode_constant() { op_const = opcode_constant(decoded_word); }
    // The constant of an opcode by its line: 0x80 for line 4, the quick value
    // 1-8 for lines 5 and 14, the sign-extended low byte for lines 6 and 7,
    // 0x0F for lines 8 and 12, else 0.
    static uint16_t opcode_constant(uint16_t w) {
        constexpr uint8_t kind_of_line[16] = {0, 0, 0, 0, 1, 2, 3, 3, 4, 0, 0, 0, 4, 0, 2, 0};
        switch (kind_of_line[w >> 12]) {
        case 1: return 0x80;
        case 2: return uint16_t((((w >> 9) + 7) & 7) + 1);
        case 3: return uint16_t(int16_t(int8_t(w & 0xFF)));
        case 4: return 0x0F;
        default: return 0;
        }
    }
    // Publishes (or, with null, withdraws) the host words of one 64 KiB page
    // for the reads of the data and program spaces.
    void set_read_page(uint32_t page, const uint16_t *words) {
        data_space.read_pages[page % bus_page_count] = words;
        program_space.read_pages[page % bus_page_count] = words;
    }
    void clear_read_pages() {
        for (uint32_t p = 0; p < bus_page_count; ++p) set_read_page(p, nullptr);
    }
    void build_decode_table();
    void save_state(state_writer &out) const;
    void load_state(state_reader &in);
    // Whether the record is one the CPU itself can leave between two slices.
    bool record_possible() const;

    // Shared ALU steps of the arithmetic, compare, logic and divide families
    // (inline: they sit on the handlers' hot paths).
    static uint16_t nz16(uint32_t r) { return (r & 0xFFFF) == 0 ? 4 : ((r >> 12) & 8); }
    // X N Z C of a sum or difference r on its low `bits` bits (8 or 16), the
    // carry or borrow in bit `bits`: X and N come from bits `bits` and
    // `bits` - 1 in one shift.
    static uint16_t xnzc(uint32_t r, unsigned bits) {
        return uint16_t(((r >> (bits - 4)) & 0x18) | ((r >> bits) & 1) | (((r & ((1u << bits) - 1)) == 0) << 2));
    }
    // With V: s = a + b + carry, and r = b - a - borrow (a and b on `bits`
    // bits, the carry or borrow 0 or 1), built from the bits.
    static uint16_t add_flags_of_bits(uint32_t a, uint32_t b, uint32_t s, unsigned bits) {
        return uint16_t(xnzc(s, bits) | ((((a ^ s) & (b ^ s)) >> (bits - 2)) & 2));
    }
    static uint16_t sub_flags_of_bits(uint32_t a, uint32_t b, uint32_t r, unsigned bits) {
        return uint16_t(xnzc(r, bits) | ((((a ^ b) & (b ^ r)) >> (bits - 2)) & 2));
    }
#if defined(__GNUC__) && defined(__x86_64__)
    // The host's add and subtract with carry set C, V, Z and N as the 68000
    // does; LAHF and SETO read them, and a table maps AH. Shorter than
    // building them from the bits, and the flags of every ALU step come this
    // way. The carry is recovered from the result (the compiler folds it).
#define KRV_FLAG_ASM(INSN)                                                                                             \
    asm("btl $0, %k[c]\n\t" INSN "\n\tlahf\n\tseto %[o]"                                                               \
        : [x] "+r"(x), "=a"(ax), [o] "=r"(of)                                                                          \
        : [a] "r"(a), [c] "r"(carry)                                                                                   \
        : "cc")
    template <bool Add>
    [[gnu::always_inline]] static uint16_t host_flags(uint32_t a, uint32_t b, uint32_t carry, unsigned bits) {
        uint32_t x = b, ax;
        uint8_t of;
        if (Add && bits == 8)
            KRV_FLAG_ASM("adcb %b[a], %b[x]");
        else if (Add)
            KRV_FLAG_ASM("adcw %w[a], %w[x]");
        else if (bits == 8)
            KRV_FLAG_ASM("sbbb %b[a], %b[x]");
        else
            KRV_FLAG_ASM("sbbw %w[a], %w[x]");
        return uint16_t(lahf_xnzc.x[(ax >> 8) & 0xFF] | (uint32_t(of) << 1));
    }
#undef KRV_FLAG_ASM
#define KRV_HOST_FLAGS 1
#endif
    [[gnu::always_inline]] static uint16_t add_flags(uint32_t a, uint32_t b, uint32_t s, unsigned bits) {
#ifdef KRV_HOST_FLAGS
        return host_flags<true>(a, b, s - a - b, bits);
#else
        return add_flags_of_bits(a, b, s, bits);
#endif
    }
    [[gnu::always_inline]] static uint16_t sub_flags(uint32_t a, uint32_t b, uint32_t r, unsigned bits) {
#ifdef KRV_HOST_FLAGS
        return host_flags<false>(a, b, b - a - r, bits);
#else
        return sub_flags_of_bits(a, b, r, bits);
#endif
    }
    // The steps on the result and flag latches they are given (the handlers
    // pass their locals); x_sr supplies X.
    static void alu_and_step(uint16_t &result, uint16_t &flags, uint16_t x_sr, uint16_t a, uint16_t b) {
        result = uint16_t(a & b);
        flags = uint16_t((x_sr & 0x10) | nz16(result));
    }
    // b - a - borrow into result, with X N Z V C.
    static void alu_sub_step(uint16_t &result, uint16_t &flags, uint16_t a, uint16_t b, uint32_t borrow) {
        const uint32_t r = uint32_t(b) - uint32_t(a) - borrow;
        result = uint16_t(r);
        flags = sub_flags(a, b, r, 16);
    }
    void alu_and_w(uint16_t a, uint16_t b) { alu_and_step(alu_result, alu_flags, sr, a, b); }
    void alu_sub_w(uint16_t a, uint16_t b) { alu_sub_step(alu_result, alu_flags, a, b, 0); }
    uint32_t alu_addc_w(uint16_t a, uint16_t b) {
        const uint32_t s = uint32_t(a) + uint32_t(b) + (alu_flags & 1u);
        alu_result = uint16_t(s);
        alu_flags = add_flags(a, b, s, 16);
        return s;
    }
    void alu_subc_w(uint16_t a, uint16_t b) { alu_sub_step(alu_result, alu_flags, a, b, alu_flags & 1u); }
    void div_shift0(uint16_t h) { div_shift(h, 0); }
    void div_shift1(uint16_t h) { div_shift(h, 1); }
    void div_shift(uint16_t h, uint32_t in) {
        const uint32_t v = (uint32_t(h) << 17) | (uint32_t(alu_in) << 1) | in;
        alu_in = uint16_t(v);
        alu_result = uint16_t(v >> 16);
        alu_flags = uint16_t((sr & 0x10) | (v == 0 ? 4 : ((v >> 28) & 8)) | ((h >> 15) & 1));
    }

    // Register helpers: address register n (7 is the active A7) and the index
    // register named by extension-word bits 12-15 (15 is the active A7).
    uint32_t &an(unsigned n) { return regs[reg_slot[8 + (n & 7)]]; }
    uint32_t &index_reg(unsigned n) { return regs[reg_slot[n & 15]]; }
    // base + the low byte of ext sign-extended + the index register, whole
    // when ext bit 11 is set, else its low word sign-extended.
    uint32_t index_ea(uint32_t base, uint16_t ext) {
        const uint32_t r = index_reg(ext >> 12);
        const uint32_t x = (ext & 0x800) ? r : uint32_t(int32_t(int16_t(r)));
        return base + uint32_t(int32_t(int8_t(ext))) + x;
    }
    // Condition code cc (0-15) on SR, as the value the branch latches store.
    uint32_t condition(unsigned cc) const {
        const uint32_t n = (sr >> 3) & 1, z = (sr >> 2) & 1, v = (sr >> 1) & 1, c = sr & 1;
        switch (cc & 15) {
        case 0: return 1;
        case 1: return 0;
        case 2: return !c && !z;
        case 3: return c | z;
        case 4: return !c;
        case 5: return sr & 1u;
        case 6: return !z;
        case 7: return sr & 4u;
        case 8: return !v;
        case 9: return sr & 2u;
        case 10: return !n;
        case 11: return sr & 8u;
        case 12: return n == v;
        case 13: return n != v;
        case 14: return !z && n == v;
        default: return z || n != v;
        }
    }
    static uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v))); }
    static uint32_t sext8(uint32_t v) { return uint32_t(int32_t(int8_t(v))); }
    // Byte operand of the last byte read: the high half at an even address.
    uint8_t bus_byte() const { return uint8_t((bus_addr & 1) ? bus_word : bus_word >> 8); }
    // Enter supervisor state: T cleared, S set, stack and request recomputed.
    void enter_supervisor() {
        sr = uint16_t((sr & 0x7FFF) | 0x2000);
        select_stack();
        update_irq();
    }

#include "m68000_handlers.inc"
};

// Static description of every state, generated with the handlers.
struct m68000_state_info {
    const char *stem;     // handler stem, or null for a state no form owns
    const char *family;   // family key of the catalogue
    uint8_t max_label;    // largest resume label
    uint8_t long_label;   // label of the long-index path, 0 when none
    uint8_t privileged;   // enters state 7 when S is clear
    uint16_t value, mask; // decode pattern (0 for the special states)
    const char *labels;   // resume labels, space separated
    const char *cycles;   // cycle totals of the paths, space separated ("" when dynamic)
};
extern const m68000_state_info m68000_states[m68000_state_count];

} // namespace krv
