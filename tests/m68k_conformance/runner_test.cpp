// The 68000 conformance runner on a small fixture of its own, written in the
// single-step data's format: each test passes by the rules that name its
// differences, and each one changed where no rule may excuse it fails.
#include "tools/m68k_conformance/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/conformance_data/test_files_fixture.h"

namespace krv::conformance {
namespace {

using json = nlohmann::json;

// ---- Building tests in the data's format ----

json cpu_state(uint16_t sr, uint32_t pc, uint16_t op, uint16_t next) {
    json s;
    for (const char *r : {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "a0", "a1", "a2", "a3", "a4", "a5", "a6"})
        s[r] = 0;
    s["usp"] = 0x3000;
    s["ssp"] = 0x2000;
    s["sr"] = sr;
    s["pc"] = pc;
    s["prefetch"] = {op, next};
    s["ram"] = json::array();
    return s;
}
void words(json &s, uint32_t at, std::initializer_list<uint16_t> ws) {
    for (uint16_t w : ws) {
        s["ram"].push_back({at, w >> 8});
        s["ram"].push_back({at + 1, w & 0xFF});
        at += 2;
    }
}
json rd(int fc, uint32_t a, uint16_t v) { return {"r", 4, fc, a, ".w", v}; }
json wr(int fc, uint32_t a, uint16_t v) { return {"w", 4, fc, a, ".w", v}; }
json idle(int n) { return {"n", n}; }

// A test at 0x1000 in supervisor state whose instruction is op, next.
json test(const char *name, uint16_t op, uint16_t next, uint16_t sr = 0x2700) {
    json t;
    t["name"] = name;
    t["initial"] = cpu_state(sr, 0x1000, op, next);
    t["final"] = t["initial"];
    return t;
}

// The vector at v and two NOPs at 0x800 where it points.
void handler(json &t, uint32_t v) {
    for (json *s : {&t["initial"], &t["final"]}) {
        words(*s, v, {0x0000, 0x0800});
        words(*s, 0x800, {0x4E71, 0x4E71});
    }
    t["final"]["pc"] = 0x800;
    t["final"]["prefetch"] = {0x4E71, 0x4E71};
}
void handler_reads(json &tr, uint32_t v) {
    for (const json &e : {rd(5, v, 0), rd(5, v + 2, 0x800), rd(6, 0x800, 0x4E71), idle(2), rd(6, 0x802, 0x4E71)})
        tr.push_back(e);
}

// The address-error frame from SSP 0x2000 as the data stacks it.
void fault_frame(json &t, uint16_t status, uint32_t address, uint16_t ir, uint16_t sr, uint32_t pc) {
    t["final"]["ssp"] = 0x1FF2;
    words(t["final"], 0x1FF2,
          {status, uint16_t(address >> 16), uint16_t(address), ir, sr, uint16_t(pc >> 16), uint16_t(pc)});
    json &tr = t["transactions"] = {idle(4),
                                    wr(5, 0x1FFE, uint16_t(pc)),
                                    wr(5, 0x1FFA, sr),
                                    wr(5, 0x1FFC, uint16_t(pc >> 16)),
                                    wr(5, 0x1FF8, ir),
                                    wr(5, 0x1FF6, uint16_t(address)),
                                    wr(5, 0x1FF2, status),
                                    wr(5, 0x1FF4, uint16_t(address >> 16))};
    handler_reads(tr, 12);
    t["length"] = 50;
}

// MOVE.W D1,(A2): the write, then the closing read.
json move_w() {
    json t = test("MOVE.W D1,(A2)", 0x3481, 0x4E71);
    t["initial"]["d1"] = t["final"]["d1"] = 0xABCD;
    t["initial"]["a2"] = t["final"]["a2"] = 0x4000;
    words(t["initial"], 0x1004, {0x4E71});
    words(t["final"], 0x1004, {0x4E71});
    words(t["final"], 0x4000, {0xABCD});
    t["final"]["sr"] = 0x2708;
    t["final"]["pc"] = 0x1002;
    t["final"]["prefetch"] = {0x4E71, 0x4E71};
    t["transactions"] = {wr(5, 0x4000, 0xABCD), rd(6, 0x1004, 0x4E71)};
    t["length"] = 8;
    return t;
}

// A write of D1 through an odd address register: the data finds the fault
// before the write, stacks pc as the opcode's address and its own
// condition codes.
json write_fault(const char *name, uint16_t op, const char *areg, uint32_t d1, uint16_t sr, uint16_t data_sr) {
    json t = test(name, op, 0x4E71, sr);
    t["initial"]["d1"] = t["final"]["d1"] = d1;
    t["initial"][areg] = t["final"][areg] = 0x4001;
    handler(t, 12);
    t["final"]["sr"] = data_sr;
    fault_frame(t, uint16_t((op & 0xFFE0) | 5), 0x4001, op, data_sr, 0x1000);
    return t;
}
json move_w_fault() { return write_fault("MOVE.W D1,(A2) odd", 0x3481, "a2", 0xABCD, 0x2700, 0x2708); }
// The data shows the codes of the whole long; the core writes the high word first.
json move_l_fault() { return write_fault("MOVE.L D1,(A0) odd", 0x2081, "a0", 0x8000, 0x2704, 0x2700); }

// A word read through A1 made odd at 0x4001 by (An)+ or -(An): the data
// finds the fault before the read, pushes the opcode's address and shows
// A1 with its own step.
json read_fault(const char *name, uint16_t op, uint32_t a1, uint32_t data_a1) {
    json t = test(name, op, 0x4E71);
    t["initial"]["a1"] = a1;
    t["final"]["a1"] = data_a1;
    handler(t, 12);
    fault_frame(t, uint16_t((op & 0xFFE0) | 0x15), 0x4001, op, 0x2700, 0x1000);
    if ((op & 0x38) == 0x20) { // -(An) spends 2 cycles on the decrement first
        t["transactions"].insert(t["transactions"].begin(), idle(2));
        t["length"] = 52;
    }
    return t;
}
json postinc_w_fault() { return read_fault("MOVE.W (A1)+,D0 odd", 0x3019, 0x4001, 0x4003); }
json postinc_l_fault() { return read_fault("MOVE.L (A1)+,D0 odd", 0x2019, 0x4001, 0x4005); }
json predec_w_fault() { return read_fault("MOVE.W -(A1),D0 odd", 0x3021, 0x4003, 0x4001); }

// DBF D0 to the odd target 0x1013: the data decrements the counter's low
// word, pushes the target less 4 and sets I/N.
json dbf_fault(const char *name, uint32_t d0, uint32_t data_d0) {
    json t = test(name, 0x51C8, 0x0011);
    t["initial"]["d0"] = d0;
    t["final"]["d0"] = data_d0;
    handler(t, 12);
    fault_frame(t, 0x51DE, 0x1013, 0x51C8, 0x2700, 0x100F);
    t["transactions"].insert(t["transactions"].begin(), idle(2));
    t["length"] = 52;
    return t;
}
json dbf_branch_fault() { return dbf_fault("DBF D0 to an odd target", 5, 4); }
json dbf_expiry_fault() { return dbf_fault("DBF D0 expiring at an odd target", 0x10000, 0x1FFFF); }

// CHK D1,D0 with D0 = 20 above the bound 10: the data reads the word after
// the next opcode before it stacks the frame.
json chk_above() {
    json t = test("CHK D1,D0 above", 0x4181, 0x4E71);
    t["initial"]["d0"] = t["final"]["d0"] = 20;
    t["initial"]["d1"] = t["final"]["d1"] = 10;
    words(t["initial"], 0x1004, {0x4E71});
    words(t["final"], 0x1004, {0x4E71});
    handler(t, 24);
    t["final"]["ssp"] = 0x1FFA;
    words(t["final"], 0x1FFA, {0x2700, 0x0000, 0x1002});
    json &tr = t["transactions"] = {rd(6, 0x1004, 0x4E71), idle(4), wr(5, 0x1FFE, 0x1002), wr(5, 0x1FFA, 0x2700),
                                    wr(5, 0x1FFC, 0x0000)};
    handler_reads(tr, 24);
    t["length"] = 38;
    return t;
}

// Register-only tests whose closing read follows `before` idle cycles and
// precedes `after`; the data's final SR is data_sr.
json register_test(const char *name, uint16_t op, uint32_t d0, uint32_t d1, uint16_t sr, uint16_t data_sr, int before,
                   int after) {
    json t = test(name, op, 0x4E71, sr);
    t["initial"]["d0"] = d0;
    t["initial"]["d1"] = t["final"]["d1"] = d1;
    for (json *s : {&t["initial"], &t["final"]}) words(*s, 0x1004, {0x4E71});
    t["final"]["sr"] = data_sr;
    t["final"]["pc"] = 0x1002;
    t["final"]["prefetch"] = {0x4E71, 0x4E71};
    t["transactions"] = json::array();
    if (before) t["transactions"].push_back(idle(before));
    t["transactions"].push_back(rd(6, 0x1004, 0x4E71));
    if (after) t["transactions"].push_back(idle(after));
    t["length"] = 4 + before + after;
    return t;
}
// CHK D1,D0 within 0..10: the data keeps N and idles after the read.
json chk_in_range(uint16_t data_sr) {
    json t = register_test("CHK D1,D0 in range", 0x4181, 5, 10, 0x2700, data_sr, 0, 6);
    t["final"]["d0"] = 5;
    return t;
}
// DIVU D1,D0 overflowing: the data keeps N and Z and sets V.
json divu_overflow(uint16_t data_sr) {
    json t = register_test("DIVU D1,D0 overflow", 0x80C1, 0x50000, 2, 0x2704, data_sr, 6, 0);
    t["final"]["d0"] = 0x50000;
    return t;
}
// ASR.B D1,D0 by 9 of a negative byte: the data clears X and C.
json asr_past(uint16_t data_sr) {
    json t = register_test("ASR.B D1,D0 by 9", 0xE220, 0x80, 9, 0x2700, data_sr, 0, 20);
    t["final"]["d0"] = 0xFF;
    return t;
}

// DIVS D1,D0 whose quotient overflows only at the end of the division: the
// data stops after `length` cycles, keeps N and Z and sets V.
json divs_late(int length) {
    json t = register_test("DIVS D1,D0 late overflow", 0x81C1, 0x4EFA8FB1, 0x6E58, 0x2700, 0x2702, length - 4, 0);
    t["final"]["d0"] = 0x4EFA8FB1;
    return t;
}
// ADDQ.L #1,A0 as the data times it: `length` cycles, idle after the read.
json addq_an(int length) {
    json t = register_test("ADDQ.L #1,A0", 0x5288, 0, 0, 0x2700, 0x2700, 0, length - 4);
    t["initial"]["a0"] = 0x1000;
    t["final"]["a0"] = 0x1001;
    return t;
}

// RTE and RTR from 0x2000 to 0x900: the data reads the return address's
// high word first.
json stack_return(const char *name, uint16_t op, uint16_t stacked, uint16_t sr_after, int fc) {
    json t = test(name, op, 0x4E71);
    for (json *s : {&t["initial"], &t["final"]}) {
        words(*s, 0x2000, {stacked, 0x0000, 0x0900});
        words(*s, 0x900, {0x4E71, 0x4E71});
    }
    t["final"]["sr"] = sr_after;
    t["final"]["ssp"] = 0x2006;
    t["final"]["pc"] = 0x900;
    t["final"]["prefetch"] = {0x4E71, 0x4E71};
    t["transactions"] = {rd(5, 0x2002, 0), rd(5, 0x2000, stacked), rd(5, 0x2004, 0x900), rd(fc, 0x900, 0x4E71),
                         rd(fc, 0x902, 0x4E71)};
    t["length"] = 20;
    return t;
}
json rte() { return stack_return("RTE", 0x4E73, 0x0015, 0x0015, 2); }
json rtr() { return stack_return("RTR", 0x4E77, 0x001F, 0x271F, 6); }

// ---- Changes of a test ----

// The transaction entry whose address is a (its first when several).
json &entry_at(json &t, uint32_t a) {
    for (json &e : t["transactions"])
        if (e[0] != "n" && e[3] == a) return e;
    throw std::logic_error("no transaction there");
}
// A word of the final RAM and the write that stores it.
void final_word(json &t, uint32_t a, uint16_t v) {
    for (json &p : t["final"]["ram"]) {
        if (p[0] == a) p[1] = v >> 8;
        if (p[0] == a + 1) p[1] = v & 0xFF;
    }
    entry_at(t, a)[5] = v;
}
void reorder_reads(json &t, uint32_t first, uint32_t second, uint32_t third) {
    json &tr = t["transactions"];
    const json a = entry_at(t, first), b = entry_at(t, second), c = entry_at(t, third);
    tr[0] = a;
    tr[1] = b;
    tr[2] = c;
}

verdict run(const json &t, const core_change &change = {}) {
    static runner r;
    return r.run(t, change);
}

std::vector<std::string> rules_of(const verdict &v) {
    std::vector<std::string> out;
    for (const auto &[r, e] : v.excused) out.push_back(r->name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(M68kConformanceRunner, EachFixtureTestPassesByTheRulesThatNameItsDifferences) {
    const struct {
        std::function<json()> make;
        std::vector<std::string> rules;
    } cases[] = {
        {move_w, {}},
        {move_w_fault, {"address-error model"}},
        {move_l_fault, {"MOVE.L codes at a write fault", "address-error model"}},
        {postinc_w_fault, {"address-error model"}},
        {postinc_l_fault, {"address-error model"}},
        {predec_w_fault, {"address-error model"}},
        {dbf_branch_fault, {"address-error model"}},
        {dbf_expiry_fault, {"address-error model"}},
        {chk_above, {"CHK trap without a program read"}},
        {rte, {"RTE/RTR read order"}},
        {rtr, {"RTE/RTR read order"}},
        {[] { return chk_in_range(0x2700); }, {"CHK in range"}},
        {[] { return divu_overflow(0x2706); }, {"DIVU/DIVS overflow N and Z"}},
        {[] { return asr_past(0x2708); }, {"ASR past the operand size"}},
        {[] { return divs_late(16); }, {"DIVS overflow found late", "DIVU/DIVS overflow N and Z"}},
        {[] { return addq_an(6); }, {"ADDQ/SUBQ.L #q,An 8 cycles"}},
    };
    for (const auto &c : cases) {
        const json t = c.make();
        const verdict v = run(t);
        EXPECT_TRUE(v.passed) << t["name"] << ": " << v.why;
        EXPECT_EQ(rules_of(v), c.rules) << t["name"];
    }
}

TEST(M68kConformanceRunner, ChangesThatNoRuleExcusesFail) {
    const struct {
        const char *what;
        std::function<json()> make;
        std::function<void(json &)> change;
    } cases[] = {
        {"a RAM byte outside the frame", move_w_fault,
         [](json &t) {
             t["final"]["ram"].push_back({0x000F, 0x01});
         }},
        {"a bus cycle's address", move_w_fault, [](json &t) { entry_at(t, 0x000E)[3] = 0x0010; }},
        {"the address of a write", move_w, [](json &t) { entry_at(t, 0x4000)[3] = 0x4002; }},
        {"a frame write's function code", move_w_fault, [](json &t) { entry_at(t, 0x1FFA)[2] = 1; }},
        {"the fault's function code", move_w_fault, [](json &t) { final_word(t, 0x1FF2, 0x3481); }},
        {"the length", move_w_fault, [](json &t) { t["length"] = 52; }},
        {"the stacked instruction word", move_w_fault, [](json &t) { final_word(t, 0x1FF8, 0x3482); }},
        {"a register the instruction keeps", move_w_fault, [](json &t) { t["final"]["d1"] = 0xABCE; }},
        {"a CHK above its bound timed as below zero", chk_above,
         [](json &t) {
             t["transactions"][1] = idle(6);
             t["length"] = 40;
         }},
        {"RTE reads in a third order", rte, [](json &t) { reorder_reads(t, 0x2004, 0x2000, 0x2002); }},
        {"RTR reads in a third order", rtr, [](json &t) { reorder_reads(t, 0x2000, 0x2004, 0x2002); }},
        {"SR's interrupt mask after a MOVE.L write fault", move_l_fault, [](json &t) { t["final"]["sr"] = 0x2500; }},
        {"the stacked SR's mask after a MOVE.L write fault", move_l_fault,
         [](json &t) { final_word(t, 0x1FFA, 0x2200); }},
        // A rule that rewrites a flag takes the data's value only as the data's own case gives it.
        {"a MOVE.L write fault with C set", move_l_fault, [](json &t) { t["final"]["sr"] = 0x2701; }},
        {"a MOVE.L write fault stacking C set", move_l_fault, [](json &t) { final_word(t, 0x1FFA, 0x2701); }},
        {"a CHK in range setting N", [] { return chk_in_range(0x2708); }, [](json &) {}},
        {"a DIVU overflow setting N and Z", [] { return divu_overflow(0x270E); }, [](json &) {}},
        {"a DIVU overflow clearing Z", [] { return divu_overflow(0x2702); }, [](json &) {}},
        {"an ASR past the size setting X alone", [] { return asr_past(0x2718); }, [](json &) {}},
        {"an ASR past the size setting C alone", [] { return asr_past(0x2709); }, [](json &) {}},
        {"a late DIVS overflow of 18 cycles", [] { return divs_late(18); }, [](json &) {}},
        {"an ADDQ.L to An of 10 cycles", [] { return addq_an(10); }, [](json &) {}},
    };
    for (const auto &c : cases) {
        json t = c.make();
        c.change(t);
        EXPECT_FALSE(run(t).passed) << c.what;
    }
}

TEST(M68kConformanceRunner, TheAddressErrorRuleNamesTheFormWithItsFixedDifferences) {
    const struct {
        std::function<json()> make;
        const char *form;
    } cases[] = {
        // clang-format off
        {move_w_fault, "move_w_dn_ind write: no register step; pushed PC: data = model -4; I/N instruction's"},
        {postinc_l_fault, "move_l_postinc_dn read: An +0 (data +4); pushed PC: data = model -2; I/N instruction's"},
        {predec_w_fault, "move_w_predec_dn read: An -2; pushed PC: data = model -4; I/N instruction's"},
        {dbf_branch_fault, "dbf_dn target read: Dn +0 (data -1 in the low word); pushed PC: data = target -4; "
                           "I/N instruction's (data: set)"},
        // clang-format on
    };
    for (const auto &c : cases) {
        const verdict v = run(c.make());
        std::string form;
        for (const auto &[r, e] : v.excused)
            if (std::string(r->name) == "address-error model") form = e.form;
        EXPECT_EQ(form, c.form);
    }
}

// Changes of an address-error test: a final register or frame word of the
// data, a register of the core, and the core's stacked I/N bit together with
// its record of where it faulted.
std::function<void(json &)> data_reg(const char *r, uint32_t v) {
    return [=](json &t) { t["final"][r] = v; };
}
std::function<void(json &)> data_word(uint32_t a, uint16_t v) {
    return [=](json &t) { final_word(t, a, v); };
}
std::function<void(json &)> data_write(uint32_t a, uint16_t v) {
    return [=](json &t) { entry_at(t, a)[5] = v; };
}
core_change core_reg(int i, uint32_t v) {
    return [=](outcome &c, fault_point &) { c.regs[i] = v; };
}
void flip_core_in(outcome &c, fault_point &f) {
    c.ram[0x1FF3] ^= 8;
    for (bus_op &o : c.ops)
        if (o.rw == 'w' && o.address == 0x1FF2) o.value ^= 8;
    f.in_exception = !f.in_exception;
}

TEST(M68kConformanceRunner, AnAddressErrorFailsWhereDataOrCoreLeaveTheFormsFixedDifferences) {
    const struct {
        const char *what;
        std::function<json()> make;
        std::function<void(json &)> change_data;
        core_change change_core;
    } cases[] = {
        // clang-format off
        {"the data's (An)+ one past its step", postinc_w_fault, data_reg("a1", 0x4004), {}},
        {"the data's long (An)+ one past its step", postinc_l_fault, data_reg("a1", 0x4006), {}},
        {"the data's -(An) one past its step", predec_w_fault, data_reg("a1", 0x4000), {}},
        {"the data's (An)+ at 16 steps", postinc_w_fault, data_reg("a1", 0x4021), {}},
        {"the data's -(An) at 16 steps", predec_w_fault, data_reg("a1", 0x3FE3), {}},
        {"the data's counter one past its step", dbf_branch_fault, data_reg("d0", 3), {}},
        {"the core misses the (An)+ step", postinc_w_fault, {}, core_reg(9, 0x4001)},
        {"the core steps (An)+ by a byte", postinc_w_fault, {}, core_reg(9, 0x4002)},
        {"the core steps long (An)+ by a word", postinc_l_fault, {}, core_reg(9, 0x4003)},
        {"the core misses the -(An) step", predec_w_fault, {}, core_reg(9, 0x4003)},
        {"the core steps -(An) by a byte", predec_w_fault, {}, core_reg(9, 0x4002)},
        {"the core steps the counter before the target read", dbf_branch_fault, {}, core_reg(0, 4)},
        {"the core steps the counter's low byte", dbf_expiry_fault, {}, core_reg(0, 0x100FF)},
        {"the data's pushed PC 2 on", postinc_w_fault, data_word(0x1FFE, 0x1002), {}},
        {"the data's pushed PC 6 back", move_w_fault, data_word(0x1FFE, 0x0FFA), {}},
        {"the data's pushed PC 2 on at a branch target", dbf_branch_fault, data_word(0x1FFE, 0x1011), {}},
        {"the data's pushed PC 16 on at a branch target", dbf_branch_fault, data_word(0x1FFE, 0x101F), {}},
        {"the data's I/N set at an operand read", postinc_w_fault, data_word(0x1FF2, 0x301D), {}},
        {"the data's I/N clear at a branch target", dbf_branch_fault, data_word(0x1FF2, 0x51D6), {}},
        // The frame's writes must carry the words the data's RAM lists.
        {"the data's write of the pushed PC as the core's", postinc_w_fault, data_write(0x1FFE, 0x1002), {}},
        {"the data's write of I/N as the core's at a target", dbf_branch_fault, data_write(0x1FF2, 0x51D6), {}},
        {"the core's I/N set at an operand read", postinc_w_fault, {}, flip_core_in},
        {"the core's I/N set at a write", move_w_fault, {}, flip_core_in},
        {"the core's I/N set at a branch target", dbf_branch_fault, {}, flip_core_in},
        // clang-format on
    };
    for (const auto &c : cases) {
        json t = c.make();
        if (c.change_data) c.change_data(t);
        EXPECT_FALSE(run(t, c.change_core).passed) << c.what;
    }
}

TEST(M68kConformanceRunner, AMalformedTestFails) {
    std::vector<std::pair<std::string, std::function<void(json &)>>> cases;
    for (const char *part : {"initial", "final"}) {
        for (const char *field : {"d0", "d1", "d2", "d3", "d4",  "d5",  "d6", "d7", "a0",       "a1", "a2",
                                  "a3", "a4", "a5", "a6", "usp", "ssp", "sr", "pc", "prefetch", "ram"})
            cases.emplace_back(std::string(part) + " without " + field,
                               [part, field](json &t) { t[part].erase(field); });
        cases.emplace_back(std::string(part) + " with one prefetch word",
                           [part](json &t) { t[part]["prefetch"] = {1}; });
        cases.emplace_back(std::string(part) + " with a RAM pair of one",
                           [part](json &t) { t[part]["ram"] = {{0x1000}}; });
        cases.emplace_back(std::string(part) + " not an object", [part](json &t) { t[part] = 5; });
    }
    for (const char *field : {"initial", "final", "length", "transactions"})
        cases.emplace_back(std::string("no ") + field, [field](json &t) { t.erase(field); });
    cases.emplace_back("a short transaction", [](json &t) { t["transactions"][0] = {"w", 4}; });
    cases.emplace_back("a register that is text", [](json &t) { t["final"]["d1"] = "ABCD"; });
    // Values that do not fit their field are not cut to size.
    cases.emplace_back("a RAM byte above 0xFF", [](json &t) { t["final"]["ram"].push_back({0x1004, 0x14E}); });
    cases.emplace_back("a negative register", [](json &t) { t["initial"]["d1"] = -1; });
    cases.emplace_back("a register that is a fraction", [](json &t) { t["final"]["d1"] = 43981.5; });
    cases.emplace_back("an SR above 16 bits", [](json &t) { t["final"]["sr"] = 0x12708; });
    cases.emplace_back("a length beyond any test", [](json &t) { t["length"] = uint64_t(1) << 40; });
    cases.emplace_back("a function code above 7", [](json &t) { t["transactions"][0][2] = 13; });
    for (const json &other : {json(5), json("MOVE"), json::array({1, 2}), json()})
        cases.emplace_back("an entry " + other.dump(), [other](json &t) { t = other; });
    for (const auto &[what, change] : cases) {
        json t = move_w();
        change(t);
        const verdict v = run(t);
        EXPECT_FALSE(v.passed) << what;
        EXPECT_NE(v.why.find("malformed"), std::string::npos) << what << ": " << v.why;
    }
}

int run_dir(const std::string &dir, std::vector<std::string> &lines) {
    return test::run_lines([&dir](std::FILE *out) { return run_folder(dir, {}, 0, out); }, lines);
}

TEST(M68kConformanceRunner, AFolderWithoutTestsIsSkippedAndAFailureFailsTheRun) {
    test::test_folder dir;
    std::vector<std::string> lines;
    EXPECT_EQ(run_dir(dir.path + "/absent", lines), 77);
    EXPECT_EQ(run_dir(dir.path, lines), 77); // empty

    dir.write_tests("fixture.json.gz", {move_w(), move_w_fault(), move_l_fault(), chk_above(), rte(), rtr()});
    EXPECT_EQ(run_dir(dir.path, lines), 0);
    EXPECT_EQ(lines.back(), "6 passed, 0 failed, 5 of them by design");

    json bad = chk_above();
    bad["length"] = 40;
    dir.write_tests("mutated.json.gz", {bad});
    EXPECT_EQ(run_dir(dir.path, lines), 1);
    EXPECT_EQ(lines.back(), "6 passed, 1 failed, 5 of them by design");
}

// A file that cannot be read as tests, and a file of tests that are not
// whole, each fail with a line of their own; the other files still run.
TEST(M68kConformanceRunner, EveryBrokenFileAndTestIsReportedAndTheRunGoesOn) {
    test::test_folder dir;
    dir.write_tests("fixture.json.gz", {move_w(), move_w_fault(), move_l_fault(), chk_above(), rte(), rtr()});
    json no_final = move_w();
    no_final.erase("final");
    dir.write_tests("malformed.json.gz", {no_final, 5, move_w()});
    const std::vector<test::gzip_sample> broken = dir.write_broken({move_w()});

    std::vector<std::string> lines;
    EXPECT_EQ(run_dir(dir.path, lines), 1);
    test::expect_each_reported(lines, broken, "cannot read a test array");
    EXPECT_TRUE(test::has_line(lines, "malformed.json.gz: 1 passed, 2 failed"));
    EXPECT_TRUE(test::has_line(lines, "fixture.json.gz: 6 passed, 0 failed, 5 of them by design"));
    EXPECT_EQ(lines.back(), "7 passed, " + std::to_string(broken.size() + 2) + " failed, 5 of them by design");
}

} // namespace
} // namespace krv::conformance
