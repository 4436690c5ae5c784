// Differences from the single-step data that the core makes by design,
// each a named rule with the reason it exists.
#pragma once

#include <cstdint>
#include <string>

namespace krv::conformance {

// What differed between the core and one test, as bits.
enum mismatch : uint32_t {
    mis_dreg = 1u << 0,        // a data register
    mis_areg = 1u << 1,        // an address register other than the one the opcode names
    mis_areg_named = 1u << 2,  // the address register(s) the opcode names, or the active A7
    mis_sr_nz = 1u << 3,       // SR N or Z only
    mis_sr_n = 1u << 4,        // SR N only
    mis_sr_other = 1u << 5,    // other SR bits
    mis_pc = 1u << 6,
    mis_prefetch = 1u << 7,
    mis_ram = 1u << 8,
    mis_ram_frame_pc = 1u << 9,   // only the pushed PC of an exception frame
    mis_length = 1u << 10,
    mis_timing = 1u << 11,        // same bus cycles, idle time placed differently
    mis_order = 1u << 12,         // same bus cycles in another order
    mis_bus = 1u << 13,           // other bus differences
    mis_frame = 1u << 14,         // address-error frame fields (SR, address, status)
    mis_bus_fc = 1u << 15,        // same bus cycles, other function codes
    mis_frame_ccr = 1u << 16,     // address-error frame: pushed SR differs in X N Z V C only
};

struct test_view {
    std::string stem;          // form of the opcode under test
    bool address_error = false; // the core took state 2
    bool expect_overflow = false; // expected SR has V set
    bool expect_exception = false; // expected run pushed an exception frame
    bool pc_relative = false;      // a d16(PC) or d8(PC,Xn) operand
    uint16_t core_sr = 0;          // SR as the core left it
    uint16_t want_sr = 0;          // SR as the data expects it
};

// Returns the rule that explains the mismatches, or null when none does.
const char *classify(const test_view &t, uint32_t mismatches);
// All rule names in print order, null-terminated.
extern const char *const rule_names[];

} // namespace krv::conformance
