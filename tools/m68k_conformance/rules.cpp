// The by-design rules of the conformance runner. Each rule names the forms
// it covers and the differences it tolerates; nothing else is excused.
#include "rules.h"

#include <cstring>

namespace krv::conformance {
namespace {

bool starts(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }

struct rule {
    const char *name;
    // Why the core differs here on purpose.
    const char *reason;
    bool (*applies)(const test_view &);
    uint32_t tolerated;
};

const uint32_t timing = mis_length | mis_timing;

const rule rules[] = {
    {"address-error model",
     "the core makes the faulting access at the even address, charges 8 cycles for it and pushes the "
     "PC as each form leaves it; the data detects the fault before the access",
     [](const test_view &t) { return t.address_error; },
     mis_areg_named | mis_ram | mis_ram_frame_pc | timing | mis_order | mis_bus | mis_bus_fc | mis_length},
    {"DIVS overflow found late",
     "DIVS detects overflow after its first steps, so an overflowing division costs more cycles",
     [](const test_view &t) { return starts(t.stem, "divs") && t.expect_overflow; }, timing | mis_sr_nz | mis_sr_n},
    {"DIVU/DIVS overflow N and Z",
     "on overflow the divide families leave N and Z as their partial step left them",
     [](const test_view &t) { return (starts(t.stem, "divu") || starts(t.stem, "divs")) && t.expect_overflow; },
     mis_sr_nz | mis_sr_n},
    {"CHK N flag in range",
     "CHK within bounds sets N from the sign of the register (so clears it) and spends its 6 idle cycles "
     "before the closing read; the data leaves N from its comparison step and idles after the read",
     [](const test_view &t) { return starts(t.stem, "chk") && !t.expect_exception; }, mis_sr_n | mis_timing},
    {"CHK below-zero timing",
     "CHK decides the upper bound by the sign or overflow of bound - register, so a negative register "
     "whose difference overflows takes the 38-cycle upper-bound path, and its trap spends 4 idle cycles "
     "where the data makes one more program read before the frame",
     [](const test_view &t) { return starts(t.stem, "chk") && t.expect_exception; }, timing | mis_bus},
    {"ADDQ/SUBQ.L #q,An 8 cycles",
     "ADDQ.L and SUBQ.L to an address register take 8 cycles here",
     [](const test_view &t) { return t.stem == "addq_l_quick_an" || t.stem == "subq_l_quick_an"; }, timing},
    {"RTE/RTR read order",
     "RTE and RTR read the stacked words in ascending order (SR or CCR first)",
     [](const test_view &t) { return t.stem == "rte" || t.stem == "rtr"; }, mis_order},
    {"divide-by-zero pushed PC",
     "the division-by-zero frame holds the PC as the divide handler leaves it",
     [](const test_view &t) { return (starts(t.stem, "divu") || starts(t.stem, "divs")) && t.expect_exception; },
     mis_ram_frame_pc},
    {"PC-relative operand space",
     "operands of d16(PC) and d8(PC,Xn) are read through program space (function code 2 or 6); the data "
     "reads them as data",
     [](const test_view &t) { return t.pc_relative; }, mis_bus_fc},
    // Added with the long moves; applied only to address errors (see classify).
    {"MOVE.L codes at a write fault",
     "a long move whose first write faults pushes the condition codes as its merges stand at that write "
     "(unchanged, low word only, or the early high-word merge); the data shows the codes of the whole long",
     [](const test_view &t) { return t.address_error && starts(t.stem, "move_l_"); },
     mis_sr_nz | mis_sr_n | mis_sr_other | mis_frame_ccr},
    // Added with the shifts: only X and C differ, both set by the core.
    {"ASR past the operand size",
     "an arithmetic right shift by a register count beyond the operand size keeps shifting out copies "
     "of the sign bit, so a negative operand ends with X and C set; the data shows them clear",
     [](const test_view &t) {
         return starts(t.stem, "asr_") && t.stem.size() > 6 && t.stem.compare(t.stem.size() - 6, 6, "_dn_dn") == 0 &&
                (t.core_sr ^ t.want_sr) == 0x11 && (t.core_sr & 0x11) == 0x11;
     },
     mis_sr_other},
};

// Rules referred to by role, found by name so their order in the table is free.
const rule &rule_named(const char *name) {
    for (const rule &r : rules)
        if (std::strcmp(r.name, name) == 0) return r;
    return rules[0];
}

} // namespace

const char *const rule_names[] = {rules[0].name, rules[1].name, rules[2].name, rules[3].name, rules[4].name,
                                  rules[5].name, rules[6].name, rules[7].name, rules[8].name, rules[9].name,
                                  rules[10].name, nullptr};

const char *classify(const test_view &t, uint32_t mismatches) {
    if (t.address_error) {
        // Compared on what both models agree on: the frame fields, final PC,
        // prefetch, SR and every register the fault does not involve.
        const uint32_t strict = mis_dreg | mis_areg | mis_sr_nz | mis_sr_n | mis_sr_other | mis_pc |
                                mis_prefetch | mis_frame | mis_frame_ccr;
        if ((mismatches & strict) == 0) return rules[0].name;
        const rule &codes = rule_named("MOVE.L codes at a write fault");
        return codes.applies(t) && (mismatches & strict & ~codes.tolerated) == 0 ? codes.name : nullptr;
    }
    // The PC-relative space difference stands beside any other rule's.
    const rule &pc_rule = rule_named("PC-relative operand space");
    const uint32_t rest = pc_rule.applies(t) ? mismatches & ~pc_rule.tolerated : mismatches;
    if (rest == 0) return pc_rule.name;
    for (const rule &r : rules)
        if (r.applies(t) && (rest & ~r.tolerated) == 0) return r.name;
    return nullptr;
}

} // namespace krv::conformance
