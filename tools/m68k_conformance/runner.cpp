// Running one single-step test: the core's outcome, the data's expectation
// rewritten by the rules, the strict comparison; and the tallies of a folder.
#include "tools/m68k_conformance/runner.h"

#include <algorithm>
#include <map>

#include "platform/files.h"
#include "tools/conformance_data/test_files.h"

namespace krv::conformance {
namespace {

using json = nlohmann::json;

// Cycles a test may take: far more than any instruction and its exception.
constexpr int32_t test_budget = 1 << 20;
// The most cycles a test's length or idle time may state.
constexpr uint32_t max_cycles = test_budget;

const char *const reg_names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6",  "d7", "a0",
                                 "a1", "a2", "a3", "a4", "a5", "a6", "usp", "ssp"};

// The runner's view of one logged bus cycle, as the data lists them.
bus_op to_op(const m68k_bus_event &e, int idle_before) {
    const bool byte = e.mask != 0xFFFF;
    const uint32_t addr = byte && e.mask == 0x00FF ? e.address | 1 : e.address;
    const uint16_t value = byte ? uint16_t(e.mask == 0x00FF ? (e.data & 0xFF) : (e.data >> 8)) : e.data;
    const int fc = ((e.sr >> 11) & 4) | (e.kind & 7);
    return {e.write ? 'w' : 'r', idle_before, fc, addr, byte, value};
}

// Registers, SR, pc, prefetch and RAM of a test's "initial" or "final".
outcome parse_state(const json &s) {
    outcome o;
    for (int i = 0; i < 17; ++i) o.regs[i] = number(s.at(reg_names[i]), 0xFFFFFFFF);
    o.sr = uint16_t(number(s.at("sr"), 0xFFFF));
    o.pc = number(s.at("pc"), 0xFFFFFFFF);
    o.prefetch[0] = uint16_t(number(s.at("prefetch").at(0), 0xFFFF));
    o.prefetch[1] = uint16_t(number(s.at("prefetch").at(1), 0xFFFF));
    for (const json &p : s.at("ram")) o.ram[number(p.at(0), 0xFFFFFFFF) & 0xFFFFFF] = uint8_t(number(p.at(1), 0xFF));
    return o;
}

// The data's bus cycles; idle entries become the idle time of the next cycle.
void parse_transactions(const json &tr, const outcome &initial, outcome &want) {
    int idle = 0;
    for (const json &e : tr) {
        const std::string k = e.at(0).get<std::string>();
        if (k == "n") {
            idle += int(number(e.at(1), max_cycles));
            continue;
        }
        const uint32_t addr = number(e.at(3), 0xFFFFFFFF) & 0xFFFFFF;
        const uint16_t value = uint16_t(number(e.at(5), 0xFFFF));
        const int fc = int(number(e.at(2), 7));
        if (k == "t") { // read, 2 internal cycles, write of the byte OR 0x80; the entry holds the byte read
            const auto it = initial.ram.find(addr);
            const uint16_t read = it == initial.ram.end() ? 0 : it->second;
            want.ops.push_back({'r', idle, fc, addr, true, read});
            want.ops.push_back({'w', 2, fc, addr, true, uint16_t((value | 0x80) & 0xFF)});
        } else if (k == "r" || k == "w") {
            want.ops.push_back({k[0], idle, fc, addr, e.at(4).get<std::string>() == ".b", value});
        } else {
            throw std::invalid_argument("unknown transaction " + k);
        }
        idle = 0;
    }
    want.trailing = idle;
}

// The test's start into view and the data's expectation of its end.
outcome read_expectation(const json &test, test_view &view) {
    view.initial = parse_state(test.at("initial"));
    outcome want = parse_state(test.at("final"));
    want.length = int(number(test.at("length"), max_cycles));
    parse_transactions(test.at("transactions"), view.initial, want);
    view.data_ops = want.ops;
    view.opcode = view.initial.prefetch[0];
    return want;
}

// Lets every rule rewrite the expectation and notes the ones that changed it;
// returns what the data showed beyond the differences the rules name.
std::string apply_rules(const test_view &view, outcome &want, verdict &v) {
    std::string refused;
    for (const rule &r : rules) {
        excuse e;
        r.apply(view, want, e);
        if (!e.refused.empty()) refused += std::string(refused.empty() ? "" : " ") + r.name + ": " + e.refused;
        if (!e.fields.empty()) v.excused.emplace_back(&r, e);
    }
    return refused;
}

std::string show_op(const bus_op &o) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c +%d fc%d %06x %s %04x", o.rw, o.idle_before, o.fc, o.address,
                  o.byte ? ".b" : ".w", o.value);
    return buf;
}

// Every difference between the core's outcome and the expectation.
std::string differences(const outcome &got, const outcome &want) {
    std::string why;
    char buf[96];
    auto add = [&](const char *s) {
        if (why.size() < 400) why += std::string(why.empty() ? "" : " ") + s;
    };
    for (int i = 0; i < 17; ++i)
        if (got.regs[i] != want.regs[i]) {
            std::snprintf(buf, sizeof buf, "%s=%08x(want %08x)", reg_names[i], got.regs[i], want.regs[i]);
            add(buf);
        }
    if (got.sr != want.sr) {
        std::snprintf(buf, sizeof buf, "sr=%04x(want %04x)", got.sr, want.sr);
        add(buf);
    }
    if (got.pc != want.pc) {
        std::snprintf(buf, sizeof buf, "pc=%08x(want %08x)", got.pc, want.pc);
        add(buf);
    }
    if (got.prefetch[0] != want.prefetch[0] || got.prefetch[1] != want.prefetch[1]) {
        std::snprintf(buf, sizeof buf, "prefetch=%04x,%04x(want %04x,%04x)", got.prefetch[0], got.prefetch[1],
                      want.prefetch[0], want.prefetch[1]);
        add(buf);
    }
    for (const auto &[a, v] : want.ram) {
        const auto it = got.ram.find(a);
        if (it != got.ram.end() && it->second == v) continue;
        std::snprintf(buf, sizeof buf, "ram[%06x]=%02x(want %02x)", a, it == got.ram.end() ? 0 : it->second, v);
        add(buf);
    }
    if (got.length != want.length) {
        std::snprintf(buf, sizeof buf, "length %d(want %d)", got.length, want.length);
        add(buf);
    }
    const size_t n = std::max(got.ops.size(), want.ops.size());
    for (size_t i = 0; i < n; ++i) {
        if (i < got.ops.size() && i < want.ops.size() && got.ops[i] == want.ops[i]) continue;
        const std::string g = i < got.ops.size() ? show_op(got.ops[i]) : "none";
        const std::string w = i < want.ops.size() ? show_op(want.ops[i]) : "none";
        add(("bus #" + std::to_string(i) + " " + g + "(want " + w + ")").c_str());
        break;
    }
    if (got.trailing != want.trailing) {
        std::snprintf(buf, sizeof buf, "idle at the end %d(want %d)", got.trailing, want.trailing);
        add(buf);
    }
    return why;
}

// The count of tests per field that one rule changed, fields in first-seen
// order, and per row of its table of forms.
struct rule_tally {
    int tests = 0;
    std::vector<std::pair<const char *, int>> fields;
    std::map<std::string, int> forms;
};

struct tally {
    int passed = 0, failed = 0, by_design = 0, plain_passed = 0, plain_failed = 0;
    std::vector<rule_tally> by_rule = std::vector<rule_tally>(rules.size());

    void count(const verdict &v) {
        (v.passed ? passed : failed) += 1;
        if (v.excused.empty()) (v.passed ? plain_passed : plain_failed) += 1;
        if (!v.passed || v.excused.empty()) return;
        ++by_design;
        for (const auto &[r, e] : v.excused) {
            rule_tally &t = by_rule[size_t(r - rules.data())];
            ++t.tests;
            if (!e.form.empty()) ++t.forms[e.form];
            for (const char *f : e.fields) {
                auto it = std::find_if(t.fields.begin(), t.fields.end(), [&](const auto &p) { return p.first == f; });
                if (it == t.fields.end())
                    t.fields.emplace_back(f, 1);
                else
                    ++it->second;
            }
        }
    }
};

} // namespace

runner::runner() {
    bus.attach(cpu);
    bus.logging = true;
}

std::vector<uint8_t> runner::image() const {
    state_writer w;
    cpu.save_state(w);
    return w.data;
}

// The instruction, then any exception state it enters by itself; the cycles used.
int runner::execute(uint16_t opcode, int32_t budget, fault_point *fault) {
    cpu.cycles_left = budget;
    for (int pass = 0; pass < 4; ++pass) {
        if (cpu.state > 5) {
            cpu.inst_pc = cpu.pc - 2;
            cpu.opcode = cpu.decoded_word;
        }
        const uint16_t ran = cpu.state;
        (cpu.*cpu.full_handlers[ran])();
        const uint16_t s = cpu.state;
        if (s == 2 && fault && !fault->taken) {
            fault->taken = true;
            fault->in_exception = ran < 10;
            fault->access = bus.log.empty() ? 0 : bus.log.size() - 1;
        }
        if (!(s == 2 || (s >= 6 && s <= 9 && pass == 0 && cpu.decoded_word == opcode))) break;
    }
    return budget - cpu.cycles_left;
}

// Runs the test again with every read served from the memory's host pages
// (no callback, so no log): the record and the memory must end as the
// logged run left them, which checks the handlers' fast reads on every test.
bool runner::same_with_pages(const std::vector<uint8_t> &start, const outcome &initial, uint16_t opcode,
                             int32_t budget) {
    const std::vector<uint8_t> logged = image();
    std::vector<std::pair<uint32_t, uint16_t>> written;
    for (const m68k_bus_event &e : bus.log)
        if (e.write) written.emplace_back(e.address, bus.word(e.address));
    for (const auto &[a, v] : written) bus.set_word(a, 0);
    for (const auto &[a, v] : initial.ram) bus.mem[a] = v;
    state_reader r(start.data(), start.size());
    cpu.load_state(r);
    bus.logging = false;
    bus.publish_pages();
    execute(opcode, budget, nullptr);
    cpu.clear_read_pages();
    bus.logging = true;
    bool same = image() == logged;
    for (const auto &[a, v] : written) same = same && bus.word(a) == v;
    return same;
}

verdict runner::run(const json &test, const core_change &change) {
    verdict v;
    try {
        run_checked(test, change, v);
    } catch (const std::exception &e) {
        v = verdict{};
        v.why = std::string("malformed test: ") + e.what();
    }
    return v;
}

void runner::run_checked(const json &test, const core_change &change, verdict &v) {
    test_view view;
    outcome want = read_expectation(test, view);
    const uint16_t state = cpu.decode_table[view.opcode];
    view.stem = m68000_states[state].stem ? m68000_states[state].stem : "";
    view.privileged = m68000_states[state].privileged;
    load_core(view.initial, state);
    const std::vector<uint8_t> start = image();
    const int total = execute(view.opcode, test_budget, &view.fault);
    if (!same_with_pages(start, view.initial, view.opcode, test_budget)) {
        v.why = "reads from host pages end otherwise";
        return;
    }
    outcome core = core_outcome(total);
    for (const auto &[a, b] : want.ram) core.ram[a] = bus.mem[a];
    if (change) change(core, view.fault);
    view.core = &core;
    const std::string refused = apply_rules(view, want, v);
    const std::string differ = differences(core, want);
    v.why = refused + (refused.empty() || differ.empty() ? "" : " ") + differ;
    v.passed = v.why.empty();
}

// Clears what the last test left in memory, then puts the test's RAM,
// registers and prefetch into the bus and the core, about to run `state`.
void runner::load_core(const outcome &in, uint16_t state) {
    for (uint32_t a : touched) bus.mem[a] = bus.mem[a + 1] = 0;
    touched.clear();
    for (const auto &[a, b] : in.ram) {
        bus.mem[a] = b;
        touched.push_back(a & ~1u);
    }
    std::copy(std::begin(in.regs), std::end(in.regs), cpu.regs);
    cpu.sr = in.sr;
    cpu.select_stack();
    cpu.input_lines = cpu.nmi_pending = cpu.irq_level = cpu.irq_request = 0;
    cpu.pending_state = 0;
    cpu.pc = in.pc + 2;
    cpu.fetch_addr = in.pc + 4;
    cpu.opcode_word = cpu.decoded_word = in.prefetch[0];
    cpu.prefetch_word = cpu.data_in = cpu.bus_word = in.prefetch[1];
    cpu.decode_constant();
    cpu.state = state;
    cpu.step = 0;
    bus.log.clear();
}

// The core's end in the data's terms, its bus log with the idle time before
// each cycle; the addresses it wrote are noted for clearing before the next test.
outcome runner::core_outcome(int total) {
    outcome core;
    std::copy(std::begin(cpu.regs), std::end(cpu.regs), core.regs);
    core.sr = cpu.sr;
    core.pc = cpu.pc - 2;
    core.prefetch[0] = cpu.opcode_word;
    core.prefetch[1] = cpu.prefetch_word;
    core.length = total;
    int last_end = 0;
    for (const m68k_bus_event &e : bus.log) {
        const int at = test_budget - e.cycles_left;
        core.ops.push_back(to_op(e, at - last_end));
        last_end = at + 4;
        if (e.write) touched.push_back(e.address);
    }
    core.trailing = total - last_end;
    return core;
}

namespace {

// Every *.json.gz of dir, sorted. 0, or the exit code: 2 when dir cannot be
// listed, 77 (skip) when it holds no test file.
int find_test_files(const std::string &dir, std::vector<std::string> &files, std::FILE *out) {
    if (plat::stat_path(dir).kind == plat::file_kind::folder && !list_test_files(dir, files)) {
        std::fprintf(out, "m68k_conformance: cannot list %s\n", dir.c_str());
        return 2;
    }
    if (files.empty()) {
        std::fprintf(out, "m68k_conformance: skipped, no test data at %s\n", dir.c_str());
        return 77;
    }
    return 0;
}

void show_failure(const json &t, const verdict &v, std::FILE *out) {
    const std::string name = t.is_object() && t.contains("name") ? t["name"].dump() : "?";
    std::string applied;
    for (const auto &[rl, e] : v.excused) applied += std::string(applied.empty() ? "" : ", ") + rl->name;
    std::fprintf(out, "  FAIL %s: %s%s%s\n", name.c_str(), v.why.c_str(),
                 applied.empty() ? "" : "; rules: ", applied.c_str());
}

// Runs the tests of one file, counting them into all, and prints its line
// after up to `verbose` of its failures.
void run_file(runner &r, const std::string &path, const std::string &name, int verbose, std::FILE *out, tally &all) {
    json tests;
    std::string why;
    if (!read_tests(path, tests, why)) {
        std::fprintf(out, "%s: cannot read a test array (%s)\n", name.c_str(), why.c_str());
        ++all.failed;
        return;
    }
    tally file;
    int shown = 0;
    for (const json &t : tests) {
        const verdict v = r.run(t);
        file.count(v);
        all.count(v);
        if (!v.passed && shown++ < verbose) show_failure(t, v, out);
    }
    std::fprintf(out, "%s: %d passed, %d failed", name.c_str(), file.passed, file.failed);
    if (file.by_design) std::fprintf(out, ", %d of them by design", file.by_design);
    std::fprintf(out, "\n");
}

// What each rule excused, the count compared with no rule and the closing count.
void print_summary(const tally &all, std::FILE *out) {
    for (size_t i = 0; i < rules.size(); ++i) {
        const rule_tally &t = all.by_rule[i];
        std::fprintf(out, "by design, %s: %d tests (%s)\n", rules[i].name, t.tests, rules[i].reason);
        for (const auto &[f, n] : t.fields) std::fprintf(out, "    %s: %d\n", f, n);
        if (!t.forms.empty())
            std::fprintf(out, "    %zu forms (form and faulting access: steps; pushed PC; I/N): tests\n",
                         t.forms.size());
        for (const auto &[f, n] : t.forms) std::fprintf(out, "      %s: %d\n", f.c_str(), n);
    }
    std::fprintf(out, "compared with no rule: %d tests, %d passed, %d failed\n", all.plain_passed + all.plain_failed,
                 all.plain_passed, all.plain_failed);
    std::fprintf(out, "%d passed, %d failed, %d of them by design\n", all.passed, all.failed, all.by_design);
}

} // namespace

int run_folder(const std::string &dir, std::vector<std::string> files, int verbose, std::FILE *out) {
    if (files.empty()) {
        const int code = find_test_files(dir, files, out);
        if (code != 0) return code;
    }
    runner r;
    tally all;
    for (const std::string &f : files) run_file(r, dir + "/" + f, f, verbose, out, all);
    print_summary(all, out);
    return all.failed ? 1 : 0;
}

} // namespace krv::conformance
