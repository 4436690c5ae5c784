// Running the Z80 single-step tests against z80_cpu: registers, memory,
// ports, T-state count and the time and address of every bus access; and the
// files of a folder, one line each and the closing count.
#include "tools/z80_conformance/runner.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "cpu/z80/z80_cpu.h"
#include "platform/files.h"
#include "tools/conformance_data/test_files.h"

namespace krv::z80_conformance {
namespace {

using json = nlohmann::json;
using conformance::number;

// A register field of the data, checked against its width.
int field(const json &state, const char *name) {
    // These names may hold up to 0xFFFF and all others are limited to 0xFF, so a new 16-bit field
    // must be added here or its larger values fall outside the limit.
    static const char *const wide[] = {"pc", "sp", "wz", "ix", "iy", "af_", "bc_", "de_", "hl_"};
    const bool is_wide =
        std::any_of(std::begin(wide), std::end(wide), [name](const char *w) { return std::string_view(w) == name; });
    return int(number(state.at(name), is_wide ? 0xFFFF : 0xFF));
}

// Exit code that ctest reads as "skipped".
constexpr int skip_code = 77;

// Equality covers all four fields, so a value that is not to be compared has to be -1 on both
// sides; compare_test blanks the logged one to match.
struct bus_event {
    char kind; // 'r' 'w' memory, 'i' 'o' port
    uint16_t address;
    int value; // -1 when not compared
    // T-states since the instruction began, on the scale of harness::now().
    int t;
    bool operator==(const bus_event &) const = default;
};

// One instance serves all tests, because the callbacks ignore their context pointer and reach the
// state through g_h. Tests therefore cannot run in parallel, and whatever a test leaves behind
// must be reset before the next.
struct harness {
    uint8_t mem[65536];
    z80_cpu cpu;
    std::vector<bus_event> log;
    std::vector<std::pair<uint16_t, uint8_t>> port_reads;
    size_t next_port_read = 0;

    // Relies on compare_test setting cycles_left to 1 before run(): with 4 T-states charged it
    // stands at -3, and 1 - (-3) gives 4.
    int now() const { return 1 - cpu.cycles_left; }
};

harness g_h;

// The value read is logged as -1, since expected_bus gives no value for reads either. The address
// and time are what the bus comparison checks.
uint8_t mem_read_cb(void *, uint16_t address) {
    g_h.log.push_back({'r', address, -1, g_h.now()});
    return g_h.mem[address];
}
void mem_write_cb(void *, uint16_t address, uint8_t data) {
    g_h.log.push_back({'w', address, data, g_h.now()});
    g_h.mem[address] = data;
}
// Values are handed out in list order whatever port is asked for. A read from the wrong port still
// gets the next value and is caught later, when compare_test matches the ports in order. Reads
// beyond the list get 0xFF.
uint8_t io_read_cb(void *, uint16_t port) {
    g_h.log.push_back({'i', port, -1, g_h.now()});
    if (g_h.next_port_read < g_h.port_reads.size()) return g_h.port_reads[g_h.next_port_read++].second;
    return 0xFF;
}
void io_write_cb(void *, uint16_t port, uint8_t data) { g_h.log.push_back({'o', port, data, g_h.now()}); }

// The data's q is either F (the instruction changed the flags) or 0; the
// core keeps 0 or 0x28 instead.
uint8_t core_q_from(int data_q, int data_f) { return data_q == data_f ? 0 : 0x28; }

// Rules for differences this system defines on purpose. Each names the
// files and the field it covers and gives the core's own value and the
// data's, which the data must show.
struct design_rule {
    const char *name;
    const char *reason;
    // Matched as whole strings against the file name given to run_test, so a name with a folder in
    // front would select no rule.
    std::vector<std::string> files;
    const char *field;
    // Takes the final state too, because the core's value can depend on a result of the
    // instruction, as wz does after IN B,(C).
    int (*expected)(const json &initial, const json &final_, const std::string &file);
    int (*data)(const json &initial, const std::string &file);
};

// F after SCF or CCF, Y and X from A OR (F AND NOT q) with q in the data's
// terms (F when the instruction before changed F, else 0): behind a prefix
// the core takes 0, as if nothing had changed F; the data its own q.
int scf_ccf_flags(const json &ini, int q, const std::string &file) {
    // 0xC4 keeps S, Z and P/V; 0x28 is Y and X; H and N start at 0. With A = 0 and F = 0x28, SCF
    // gives 0x29 for q = 0, but 0x01 for q = 0x28, where the old Y and X are masked out.
    const int a = field(ini, "a"), f = field(ini, "f");
    const int yx = (f & 0xC4) | ((a | (f & ~q)) & 0x28);
    // SCF sets C; CCF moves the old C to H and inverts C.
    if (file.find("_37") != std::string::npos) return yx | 0x01;
    // With the old C set this adds 0x10 and leaves C at 0; with it clear it adds only 0x01.
    return yx | ((f & 1) << 4) | ((f & 1) ^ 1);
}

// The position of a rule is also its index in run_folder's design_counts. No file appears under
// two rules, which keeps the by-design count of a file from being credited twice.
const design_rule g_rules[] = {
    {"in_r_c_wz",
     "IN B,(C) and IN C,(C) form wz from BC read after the byte is stored, so the new B or C "
     "goes into it; the data forms it from the BC before the read.",
     {"ed_40.json.gz", "ed_48.json.gz"},
     "wz",
     [](const json &, const json &fin, const std::string &) -> int {
         // With BC = 0x1234 and 0x56 read into B, this gives 0x5635 where the data's formula gives
         // 0x1235. The mask wraps 0xFFFF + 1 to 0.
         return ((field(fin, "b") << 8 | field(fin, "c")) + 1) & 0xFFFF;
     },
     [](const json &ini, const std::string &) -> int {
         return ((field(ini, "b") << 8 | field(ini, "c")) + 1) & 0xFFFF;
     }},
    {"scf_ccf_after_prefix",
     "Behind a DD or FD prefix the prefix's own fetch leaves q_prev = 0x28, so SCF and CCF take "
     "Y and X from A OR the old F; the data treats the prefix as transparent to q.",
     {"dd_37.json.gz", "fd_37.json.gz", "dd_3f.json.gz", "fd_3f.json.gz"},
     "f",
     [](const json &ini, const json &, const std::string &file) { return scf_ccf_flags(ini, 0, file); },
     [](const json &ini, const std::string &file) { return scf_ccf_flags(ini, field(ini, "q"), file); }},
};

// The three counts are disjoint: a test that passes only by a rule is in by_design and not in
// passed.
struct file_result {
    int passed = 0;
    int failed = 0;
    int by_design = 0;
};

// Four digits whatever the register width, so an 8-bit 0x3F prints as 003F; higher bits are
// dropped.
std::string hex(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// The register fields compared one for one.
struct reg_field {
    const char *name;
    int (*get)(const z80_cpu &);
};
// The names are the keys of the data's final state. q is left out because the core stores it in
// other terms, so compare_test checks it separately. R is put together from its low seven bits and
// the separately held bit 7.
const reg_field g_fields[] = {
    {"pc", [](const z80_cpu &c) { return int(c.pc & 0xFFFF); }},
    {"sp", [](const z80_cpu &c) { return int(c.sp & 0xFFFF); }},
    {"a", [](const z80_cpu &c) { return int(c.a()); }},
    {"f", [](const z80_cpu &c) { return int(c.f()); }},
    {"b", [](const z80_cpu &c) { return int((c.bc >> 8) & 0xFF); }},
    {"c", [](const z80_cpu &c) { return int(c.bc & 0xFF); }},
    {"d", [](const z80_cpu &c) { return int((c.de >> 8) & 0xFF); }},
    {"e", [](const z80_cpu &c) { return int(c.de & 0xFF); }},
    {"h", [](const z80_cpu &c) { return int((c.hl >> 8) & 0xFF); }},
    {"l", [](const z80_cpu &c) { return int(c.hl & 0xFF); }},
    {"i", [](const z80_cpu &c) { return int(c.i); }},
    {"r", [](const z80_cpu &c) { return int((c.r & 0x7F) | c.r_bit7); }},
    {"ei", [](const z80_cpu &c) { return int(c.ei_delay); }},
    {"wz", [](const z80_cpu &c) { return int(c.wz & 0xFFFF); }},
    {"ix", [](const z80_cpu &c) { return int(c.ix & 0xFFFF); }},
    {"iy", [](const z80_cpu &c) { return int(c.iy & 0xFFFF); }},
    {"af_", [](const z80_cpu &c) { return int(c.af_alt & 0xFFFF); }},
    {"bc_", [](const z80_cpu &c) { return int(c.bc_alt & 0xFFFF); }},
    {"de_", [](const z80_cpu &c) { return int(c.de_alt & 0xFFFF); }},
    {"hl_", [](const z80_cpu &c) { return int(c.hl_alt & 0xFFFF); }},
    {"im", [](const z80_cpu &c) { return int(c.im); }},
    {"p", [](const z80_cpu &c) { return int(c.ld_a_ir_flag); }},
    {"iff1", [](const z80_cpu &c) { return int(c.iff1); }},
    {"iff2", [](const z80_cpu &c) { return int(c.iff2); }},
};

// Sets the registers after construct() and init(), so that the test's values are the ones the
// instruction starts from. It throws on bad data, which run_test turns into a failed test.
void load_initial(const json &ini) {
    z80_cpu &c = g_h.cpu;
    c.construct();
    c.init();
    c.mem_read = mem_read_cb;
    c.mem_write = mem_write_cb;
    c.io_read = io_read_cb;
    c.io_write = io_write_cb;
    auto g = [&ini](const char *k) { return uint32_t(field(ini, k)); };
    c.pc = g("pc");
    c.sp = g("sp");
    c.af = g("a") << 8 | g("f");
    c.bc = g("b") << 8 | g("c");
    c.de = g("d") << 8 | g("e");
    c.hl = g("h") << 8 | g("l");
    c.i = uint8_t(g("i"));
    c.r = uint8_t(g("r"));
    // Bit 7 of R is held apart from the counting bits, and the getter in g_fields takes it from
    // here: R = 0x85 gives r_bit7 = 0x80 and reads back as 0x05 | 0x80.
    c.r_bit7 = c.r & 0x80;
    c.ei_delay = uint8_t(g("ei"));
    c.wz = g("wz");
    c.ix = g("ix");
    c.iy = g("iy");
    c.af_alt = g("af_");
    c.bc_alt = g("bc_");
    c.de_alt = g("de_");
    c.hl_alt = g("hl_");
    c.im = uint8_t(g("im"));
    c.ld_a_ir_flag = uint8_t(g("p"));
    const int q = field(ini, "q"), f = field(ini, "f");
    if (q != 0 && q != f) throw std::out_of_range("the initial q is neither F nor 0");
    // For F = 0x44, a data q of 0x44 becomes 0 and a data q of 0 becomes 0x28. When F is 0 both
    // cases look alike and give 0.
    c.q = c.q_prev = core_q_from(q, f);
    c.iff1 = uint8_t(g("iff1"));
    c.iff2 = uint8_t(g("iff2"));
    // Clears the bytes of the previous test; an address the test does not list reads as 0.
    std::fill(std::begin(g_h.mem), std::end(g_h.mem), uint8_t(0));
    for (const auto &cell : ini.at("ram")) g_h.mem[number(cell.at(0), 0xFFFF)] = uint8_t(number(cell.at(1), 0xFF));
}

// Turns the data's cycle list, one entry of address, value and pins per T-state, into the events
// the callbacks should have logged. The pins text has fixed positions: read, write, memory
// request, port request.
std::vector<bus_event> expected_bus(const json &test) {
    std::vector<bus_event> out;
    const json &cycles = test.at("cycles");
    for (size_t k = 0; k < cycles.size(); ++k) {
        const std::string pins = cycles.at(k).at(2).get<std::string>();
        const bool rd = pins.size() > 0 && pins[0] == 'r';
        const bool wr = pins.size() > 1 && pins[1] == 'w';
        const bool mreq = pins.size() > 2 && pins[2] == 'm';
        const bool ioreq = pins.size() > 3 && pins[3] == 'i';
        // An access needs both a direction and a memory or port request; entries with only one of
        // them, or neither, are not accesses the callbacks would see.
        if (!(rd || wr) || !(mreq || ioreq)) continue;
        const uint16_t address = uint16_t(number(cycles.at(k).at(0), 0xFFFF));
        // Reads, and writes whose value is null in the data, get -1 and are compared by address
        // and time only.
        const int value = wr && !cycles.at(k).at(1).is_null() ? int(number(cycles.at(k).at(1), 0xFF)) : -1;
        // The data shows the strobes later than the core makes its callback: one T-state for
        // memory, two for ports. A memory read in entry 1 is thus expected at time 0, when now()
        // still sees cycles_left at 1.
        if (mreq)
            out.push_back({rd ? 'r' : 'w', address, value, int(k) - 1});
        else
            out.push_back({rd ? 'i' : 'o', address, value, int(k) - 2});
    }
    return out;
}

// Runs one test; returns 0 pass, 1 fail, 2 pass only by a design rule. A
// field that is absent or of another kind throws.
int compare_test(const json &test, const std::string &file, std::string &why) {
    const json &ini = test.at("initial");
    const json &fin = test.at("final");
    load_initial(ini);
    // The log and port queue live in the shared harness, so leftovers from the previous test would
    // count as accesses of this one.
    g_h.log.clear();
    g_h.port_reads.clear();
    g_h.next_port_read = 0;
    // Only the read entries feed io_read_cb; the write entries are expectations, checked at the
    // end.
    if (test.contains("ports")) {
        for (const auto &p : test.at("ports"))
            if (p.at(2).get<std::string>() == "r")
                g_h.port_reads.emplace_back(uint16_t(number(p.at(0), 0xFFFF)), uint8_t(number(p.at(1), 0xFF)));
    }
    z80_cpu &c = g_h.cpu;
    // The smallest budget, meant to be overspent by a single instruction. The amount overspent
    // yields the T-state count below, and the comparisons hold only if run() stops after that one
    // instruction.
    c.cycles_left = 1;
    c.run();

    bool fail = false, design = false;
    auto note = [&why](const std::string &s) {
        // The limit is tested before appending, so the text can end somewhat past 400 characters
        // but stops growing there.
        if (why.size() < 400) why += " " + s;
    };
    for (const reg_field &fld : g_fields) {
        const int got = fld.get(c);
        const int want = field(fin, fld.name);
        const design_rule *rule = nullptr;
        for (const design_rule &dr : g_rules)
            if (std::string(dr.field) == fld.name &&
                std::find(dr.files.begin(), dr.files.end(), file) != dr.files.end())
                rule = &dr;
        if (rule) {
            // A rule replaces the strict comparison but does not waive it: the core must show
            // exactly the rule's value, and the data must show either its own predicted value or
            // the core's.
            const int own = rule->expected(ini, fin, file);
            const int data = rule->data(ini, file);
            if (got != own) {
                fail = true;
                note(std::string(fld.name) + " got " + hex(got) + " rule " + hex(own));
            } else if (want != data && want != own) {
                fail = true;
                note(std::string(fld.name) + " want " + hex(want) + " the data's own " + hex(data));
            } else if (got != want) {
                // Reached only when the two sides really differ in the predicted way; where both
                // formulas agree, the test is an ordinary pass.
                design = true;
            }
            continue;
        }
        if (got != want) {
            fail = true;
            note(std::string(fld.name) + " got " + hex(got) + " want " + hex(want));
        }
    }
    // q: when F is 0 the data's q cannot tell whether the flags were written;
    // a q that is neither F nor 0 is no q at all.
    const int want_f = field(fin, "f"), want_q = field(fin, "q");
    if (want_q != 0 && want_q != want_f) {
        fail = true;
        note("q want " + hex(want_q) + ", neither F nor 0");
    } else if (want_f != 0 && c.q != core_q_from(want_q, want_f)) {
        fail = true;
        note("q got " + hex(c.q));
    }
    // Checks only the listed cells. A stray write elsewhere shows up as an extra or different
    // event in the bus comparison.
    for (const auto &cell : fin.at("ram")) {
        const int address = int(number(cell.at(0), 0xFFFF));
        if (g_h.mem[address] != int(number(cell.at(1), 0xFF))) {
            fail = true;
            note("ram " + hex(address));
        }
    }
    // The cycle list has one entry per T-state, so its length is the expected duration.
    const int t_spent = 1 - c.cycles_left;
    if (t_spent != int(test.at("cycles").size())) {
        fail = true;
        note("T " + std::to_string(t_spent) + " want " + std::to_string(test.at("cycles").size()));
    }
    const std::vector<bus_event> want_bus = expected_bus(test);
    // Works on a copy because the port check below still needs the written values in g_h.log.
    std::vector<bus_event> got_bus = g_h.log;
    for (size_t n = 0; n < got_bus.size() && n < want_bus.size(); ++n)
        if (want_bus[n].value < 0) got_bus[n].value = -1;
    if (got_bus != want_bus) {
        fail = true;
        // The vectors may differ in length, so the loop runs to the longer one and reports just
        // the first mismatch, since later events are usually shifted by it.
        for (size_t n = 0; n < std::max(got_bus.size(), want_bus.size()); ++n) {
            const bool have_g = n < got_bus.size(), have_w = n < want_bus.size();
            if (have_g && have_w && got_bus[n] == want_bus[n]) continue;
            std::string s = "bus#" + std::to_string(n);
            if (have_g)
                s += std::string(" got ") + got_bus[n].kind + hex(got_bus[n].address) + "@" +
                     std::to_string(got_bus[n].t);
            if (have_w)
                s += std::string(" want ") + want_bus[n].kind + hex(want_bus[n].address) + "@" +
                     std::to_string(want_bus[n].t);
            note(s);
            break;
        }
    }
    // Every port access in order against the data's list (none without one):
    // writes with their value, reads by port, each read entry used once.
    std::vector<bus_event> want_ports, got_ports;
    if (test.contains("ports"))
        for (const auto &p : test.at("ports")) {
            const bool out = p.at(2).get<std::string>() == "w";
            want_ports.push_back(
                {out ? 'o' : 'i', uint16_t(number(p.at(0), 0xFFFF)), out ? int(number(p.at(1), 0xFF)) : -1, 0});
        }
    // Times are 0 on both sides: they were compared with the bus events, and here only order, port
    // and written value count.
    for (const bus_event &e : g_h.log)
        if (e.kind == 'o' || e.kind == 'i') got_ports.push_back({e.kind, e.address, e.kind == 'o' ? e.value : -1, 0});
    if (got_ports != want_ports) {
        fail = true;
        note("port accesses");
    }
    // A real failure outranks a by-design difference in the same test.
    if (fail) return 1;
    return design ? 2 : 0;
}

// The test's "name" where it is an object with a text name, else "?".
std::string test_name(const json &test) {
    // Also called for malformed tests, which may not be objects.
    if (!test.is_object()) return "?";
    const auto it = test.find("name");
    return it != test.end() && it->is_string() ? it->get<std::string>() : "?";
}

} // namespace

// Exceptions from missing or mistyped fields end here, so one bad test fails alone and the folder
// run goes on. The exception text replaces any notes gathered so far.
int run_test(const json &test, const std::string &file, std::string &why) {
    why.clear();
    try {
        return compare_test(test, file, why);
    } catch (const std::exception &e) {
        why = std::string(" malformed test: ") + e.what();
        return 1;
    }
}

int run_folder(const std::string &dir, std::vector<std::string> files, std::FILE *out) {
    // Checked first, so an absent folder is a skip even when files were named.
    if (plat::stat_path(dir).kind != plat::file_kind::folder) {
        std::fprintf(out, "skipped: the Z80 test data folder %s is absent\n", dir.c_str());
        return skip_code;
    }
    if (files.empty()) conformance::list_test_files(dir, files); // a folder that cannot be listed holds no test file
    if (files.empty()) {
        std::fprintf(out, "skipped: no .json.gz files in %s\n", dir.c_str());
        return skip_code;
    }

    long total_passed = 0, total_failed = 0;
    std::vector<long> design_counts(std::size(g_rules), 0);
    for (const std::string &name : files) {
        json doc;
        std::string unread;
        if (!conformance::read_tests(plat::join(dir, name), doc, unread)) {
            std::fprintf(out, "%s: unreadable (%s)\n", name.c_str(), unread.c_str());
            // An unreadable file counts as one failure however many tests it holds, which is
            // enough to make the run return 1.
            ++total_failed;
            continue;
        }
        file_result fr;
        std::string first_failure;
        for (const json &test : doc) {
            std::string why;
            const int outcome = run_test(test, name, why);
            if (outcome == 0)
                ++fr.passed;
            else if (outcome == 2)
                ++fr.by_design;
            else {
                ++fr.failed;
                // Keeps only the first failure of each file, so the report stays at one line per
                // file.
                if (first_failure.empty()) first_failure = test_name(test) + ":" + why;
            }
        }
        std::fprintf(out, "%s: %d passed, %d failed", name.c_str(), fr.passed, fr.failed);
        if (fr.by_design) {
            for (size_t n = 0; n < std::size(g_rules); ++n) {
                const auto &fl = g_rules[n].files;
                if (std::find(fl.begin(), fl.end(), name) != fl.end()) {
                    std::fprintf(out, ", %d by design (%s)", fr.by_design, g_rules[n].name);
                    // fr does not record which rule excused a test, so the whole count goes to the
                    // rule that covers this file.
                    design_counts[n] += fr.by_design;
                }
            }
        }
        if (!first_failure.empty()) std::fprintf(out, "  first failure: %s", first_failure.c_str());
        std::fprintf(out, "\n");
        // By-design passes enter neither total: a file with 990 passes and 10 by design adds 990
        // and 0.
        total_passed += fr.passed;
        total_failed += fr.failed;
    }
    // Prints each rule even with a count of 0, which shows when a rule no longer excuses anything.
    for (size_t n = 0; n < std::size(g_rules); ++n)
        std::fprintf(out, "by design, %s: %ld (%s)\n", g_rules[n].name, design_counts[n], g_rules[n].reason);
    std::fprintf(out, "%ld passed, %ld failed\n", total_passed, total_failed);
    return total_failed == 0 ? 0 : 1;
}

} // namespace krv::z80_conformance
