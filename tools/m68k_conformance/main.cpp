// m68k_conformance DIR [FILE...]: runs the 68000 single-step test files of
// DIR (all *.json.gz, or the named ones) through the core and prints one
// line per file and a closing count; by-design differences are counted by
// rule, tests of forms not built yet apart. Every test also runs a second
// time with reads from host pages, which must end the same.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"
#include "rules.h"

namespace krv::conformance {
namespace {

using json = nlohmann::json;

struct bus_op {
    char rw;          // 'r' or 'w'
    int idle_before;  // idle cycles before this access
    int fc;
    uint32_t address;
    bool byte;
    uint16_t value;
    bool operator==(const bus_op &o) const {
        return rw == o.rw && fc == o.fc && address == o.address && byte == o.byte && value == o.value;
    }
    bool operator<(const bus_op &o) const {
        return std::tie(rw, fc, address, byte, value) < std::tie(o.rw, o.fc, o.address, o.byte, o.value);
    }
};

// The runner's view of one bus cycle, as the data lists them.
bus_op to_op(const m68k_bus_event &e, int idle_before) {
    const bool byte = e.mask != 0xFFFF;
    const uint32_t addr = byte && e.mask == 0x00FF ? e.address | 1 : e.address;
    const uint16_t value = byte ? uint16_t(e.mask == 0x00FF ? (e.data & 0xFF) : (e.data >> 8)) : e.data;
    const int fc = ((e.sr >> 11) & 4) | (e.kind & 7);
    return {e.write ? 'w' : 'r', idle_before, fc, addr, byte, value};
}

bool read_gzip(const std::string &path, std::string &out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    const bool ok = n == 0;
    gzclose(f);
    return ok;
}

const char *reg_names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "a0", "a1",
                           "a2", "a3", "a4", "a5", "a6", "usp", "ssp"};

// The byte the initial RAM holds at addr (0 when it lists none).
uint8_t initial_byte(const json &ram, uint32_t addr) {
    for (const auto &p : ram)
        if ((uint32_t(p[0]) & 0xFFFFFF) == addr) return uint8_t(p[1]);
    return 0;
}

std::vector<bus_op> expected_ops(const json &tr, const json &ram, int &trailing) {
    std::vector<bus_op> out;
    int idle = 0;
    for (const auto &e : tr) {
        const std::string k = e[0];
        if (k == "n") {
            idle += int(e[1]);
            continue;
        }
        const bool byte = e[4] == ".b";
        const uint32_t addr = uint32_t(e[3]) & 0xFFFFFF;
        const uint16_t value = uint16_t(uint32_t(e[5]));
        if (k == "t") {  // read, 2 internal cycles, write; the entry holds the byte written
            out.push_back({'r', idle, int(e[2]), addr, true, initial_byte(ram, addr)});
            out.push_back({'w', 2, int(e[2]), addr, true, uint16_t((value | 0x80) & 0xFF)});
        } else {
            out.push_back({k[0], idle, int(e[2]), addr, byte, value});
        }
        idle = 0;
    }
    trailing = idle;
    return out;
}

struct tally {
    int passed = 0, failed = 0, not_built = 0;
    std::map<std::string, int> by_rule;
    std::map<std::string, std::map<int, int>> fields;  // per rule, tests per mismatch bit
    void add(const tally &o) {
        passed += o.passed;
        failed += o.failed;
        not_built += o.not_built;
        for (const auto &[k, v] : o.by_rule) by_rule[k] += v;
        for (const auto &[k, m] : o.fields)
            for (const auto &[b, v] : m) fields[k][b] += v;
    }
};

struct runner {
    m68k_flat_bus bus;
    m68000_device cpu;
    std::vector<uint32_t> touched;
    std::vector<bus_op> ops;
    int last_end = 0;
    int verbose = 0;

    runner() {
        bus.attach(cpu);
        bus.logging = true;
    }

    uint16_t ram_word(const std::map<uint32_t, uint8_t> &ram, uint32_t a) const {
        auto at = [&](uint32_t x) {
            auto it = ram.find(x & 0xFFFFFF);
            return it == ram.end() ? 0 : it->second;
        };
        return uint16_t(at(a) << 8 | at(a + 1));
    }
    uint16_t mem_word(uint32_t a) const { return uint16_t(bus.mem[a & 0xFFFFFF] << 8 | bus.mem[(a + 1) & 0xFFFFFF]); }
    std::vector<uint8_t> image() const {
        state_writer w;
        cpu.save_state(w);
        return w.data;
    }

    // The instruction, then any exception state it enters by itself; the cycles used.
    int execute(uint16_t opcode, int32_t budget, bool &address_error) {
        cpu.cycles_left = budget;
        for (int pass = 0; pass < 4; ++pass) {
            if (cpu.state > 5) {
                cpu.inst_pc = cpu.pc - 2;
                cpu.opcode = cpu.decoded_word;
            }
            (cpu.*cpu.full_handlers[cpu.state])();
            const uint16_t s = cpu.state;
            if (s == 2) address_error = true;
            if (!(s == 2 || (s >= 6 && s <= 9 && pass == 0 && cpu.decoded_word == opcode))) break;
        }
        return budget - cpu.cycles_left;
    }

    // Runs the test again with every read served from the memory's host pages
    // (no callback, so no log): the record and the memory must end as the
    // logged run left them, which checks the handlers' fast reads on every test.
    bool same_with_pages(const std::vector<uint8_t> &start, const json &ram, uint16_t opcode, int32_t budget) {
        const std::vector<uint8_t> logged = image();
        std::vector<std::pair<uint32_t, uint16_t>> written;
        for (const m68k_bus_event &e : bus.log)
            if (e.write) written.emplace_back(e.address, bus.word(e.address));
        for (const auto &[a, v] : written) bus.set_word(a, 0);
        for (const auto &p : ram) bus.mem[uint32_t(p[0]) & 0xFFFFFF] = uint8_t(p[1]);
        state_reader r(start.data(), start.size());
        cpu.load_state(r);
        bus.logging = false;
        bus.publish_pages();
        bool address_error = false;
        execute(opcode, budget, address_error);
        cpu.clear_read_pages();
        bus.logging = true;
        bool same = image() == logged;
        for (const auto &[a, v] : written) same = same && bus.word(a) == v;
        return same;
    }

    // Runs one test; returns "" for a pass, a rule name for a by-design
    // difference, "!" for a failure, "-" when the form is not built.
    uint32_t last_mis = 0;
    std::string run(const json &t, std::string &why) {
        const json &in = t["initial"], &fin = t["final"];
        const uint16_t opcode = uint16_t(in["prefetch"][0]);
        const uint16_t state = cpu.decode_table[opcode];
        const m68000_state_info &info = m68000_states[state];
        if (!info.built) return "-";
        for (uint32_t a : touched) bus.mem[a] = bus.mem[a + 1] = 0;
        touched.clear();
        for (const auto &p : in["ram"]) {
            const uint32_t a = uint32_t(p[0]) & 0xFFFFFF;
            bus.mem[a] = uint8_t(p[1]);
            touched.push_back(a & ~1u);
        }
        for (int i = 0; i < 17; ++i) cpu.regs[i] = uint32_t(in[reg_names[i]]);
        cpu.sr = uint16_t(in["sr"]);
        cpu.select_stack();
        cpu.input_lines = cpu.nmi_pending = cpu.irq_level = cpu.irq_request = 0;
        cpu.pending_state = 0;
        const uint32_t pc0 = uint32_t(in["pc"]);
        cpu.pc = pc0 + 2;
        cpu.fetch_addr = pc0 + 4;
        cpu.opcode_word = cpu.decoded_word = opcode;
        cpu.prefetch_word = cpu.data_in = cpu.bus_word = uint16_t(in["prefetch"][1]);
        cpu.decode_constant();
        cpu.state = state;
        cpu.step = 0;
        bus.log.clear();
        const int32_t budget = 1 << 20;
        const std::vector<uint8_t> start = image();
        bool address_error = false;
        const int total = execute(opcode, budget, address_error);
        if (!same_with_pages(start, in["ram"], opcode, budget)) {
            why = "reads from host pages end otherwise";
            return "!";
        }
        ops.clear();
        last_end = 0;
        for (const m68k_bus_event &e : bus.log) {
            const int at = budget - e.cycles_left;
            ops.push_back(to_op(e, at - last_end));
            last_end = at + 4;
            if (e.write) touched.push_back(e.address);
        }

        uint32_t mis = 0;
        std::string detail;
        const std::string stem = info.stem;
        const bool pc_relative = stem.find("pcdisp") != std::string::npos || stem.find("pcindex") != std::string::npos;
        auto note = [&](uint32_t bit, const std::string &what) {
            mis |= bit;
            if (detail.size() < 300) detail += what + " ";
        };
        // Registers the opcode's fields name (bits 0-2 and 9-11), and both A7s.
        const uint16_t named = uint16_t((1u << (opcode & 7)) | (1u << ((opcode >> 9) & 7)));
        for (int i = 0; i < 17; ++i) {
            const uint32_t want = uint32_t(fin[reg_names[i]]);
            if (cpu.regs[i] == want) continue;
            uint32_t bit = i < 8 ? mis_dreg : mis_areg;
            if (i < 15 && (named >> (i & 7)) & 1) bit = mis_areg_named;
            if (i >= 15) bit = mis_areg_named;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s=%08x(want %08x)", reg_names[i], cpu.regs[i], want);
            note(bit, buf);
        }
        const uint16_t want_sr = uint16_t(fin["sr"]);
        if (cpu.sr != want_sr) {
            const uint16_t d = cpu.sr ^ want_sr;
            char buf[48];
            std::snprintf(buf, sizeof buf, "sr=%04x(want %04x)", cpu.sr, want_sr);
            note(d == 8 ? mis_sr_n : (d & ~0xC) == 0 ? mis_sr_nz : mis_sr_other, buf);
        }
        if (cpu.pc - 2 != uint32_t(fin["pc"])) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "pc=%08x(want %08x)", cpu.pc - 2, uint32_t(fin["pc"]));
            note(mis_pc, buf);
        }
        if (cpu.opcode_word != uint16_t(fin["prefetch"][0]) || cpu.prefetch_word != uint16_t(fin["prefetch"][1]))
            note(mis_prefetch, "prefetch");
        std::map<uint32_t, uint8_t> want_ram;
        for (const auto &p : fin["ram"]) want_ram[uint32_t(p[0]) & 0xFFFFFF] = uint8_t(p[1]);
        // The pushed PC of a frame lies at final SSP + 2 (groups 1-2) or + 10 (address error).
        const uint32_t ssp = uint32_t(fin["ssp"]);
        const uint32_t pc_at = address_error ? ssp + 10 : ssp + 2;
        bool ram_other = false, ram_pc = false;
        for (const auto &[a, v] : want_ram)
            if (bus.mem[a] != v) {
                const bool in_pc = ((a - pc_at) & 0xFFFFFF) < 4;
                (in_pc ? ram_pc : ram_other) = true;
            }
        if (ram_other) note(mis_ram, "ram");
        if (ram_pc) note(mis_ram_frame_pc, "frame-pc");
        if (address_error) {
            // The frame fields both models agree on: SR, fault address, status low bits.
            const uint32_t our_ssp = cpu.regs[16];
            const bool sr_ok = mem_word(our_ssp + 8) == ram_word(want_ram, ssp + 8);
            const bool addr_ok = mem_word(our_ssp + 2) == ram_word(want_ram, ssp + 2) &&
                                 mem_word(our_ssp + 4) == ram_word(want_ram, ssp + 4);
            // Read/write and function code; the data sets the I/N bit on every
            // program-fetch fault, and PC-relative operands differ in space (see rules).
            const uint16_t status_mask = pc_relative ? 0x10 : 0x17;
            const bool status_ok = (mem_word(our_ssp) & status_mask) == (ram_word(want_ram, ssp) & status_mask);
            // A pushed SR that differs in the condition codes alone is told apart.
            const bool ccr_only = ((mem_word(our_ssp + 8) ^ ram_word(want_ram, ssp + 8)) & ~0x0Fu) == 0;
            if (!sr_ok && ccr_only) note(mis_frame_ccr, "frame-ccr");
            if ((!sr_ok && !ccr_only) || !addr_ok || !status_ok)
                note(mis_frame, std::string("frame") + (sr_ok || ccr_only ? "" : "-sr") + (addr_ok ? "" : "-addr") +
                                    (status_ok ? "" : "-status"));
        }
        if (total != int(t["length"])) note(mis_length, "length " + std::to_string(total) + "/" +
                                                         std::to_string(int(t["length"])));
        int trailing = 0;
        std::vector<bus_op> want_ops = expected_ops(t["transactions"], in["ram"], trailing);
        const int our_trailing = total - last_end;
        const bool same_count = want_ops.size() == ops.size();
        bool same = same_count, same_timing = same_count && trailing == our_trailing, fc_only = same_count;
        for (size_t i = 0; same_count && i < want_ops.size(); ++i) {
            bus_op w = want_ops[i];
            if (!(w == ops[i])) same = false;
            w.fc = ops[i].fc;
            if (!(w == ops[i])) fc_only = false;
            if (want_ops[i].idle_before != ops[i].idle_before) same_timing = false;
        }
        if (!same && fc_only) {
            note(mis_bus_fc, "bus-fc");
            if (!same_timing) note(mis_timing, "bus-timing");
        } else if (!same) {
            auto a = want_ops, b = ops;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            const bool perm = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
            note(perm ? mis_order : mis_bus, perm ? "bus-order" : "bus");
        } else if (!same_timing) {
            note(mis_timing, "bus-timing");
        }
        if (mis == 0) return "";
        test_view view{info.stem, address_error, (want_sr & 2) != 0, false, pc_relative};
        // A frame of 6 bytes was pushed; an (A7)+ or -(A7) operand of a
        // supervisor-mode instruction moves the same stack pointer by 2 more.
        const uint32_t pushed = uint32_t(in["ssp"]) - uint32_t(fin["ssp"]);
        const bool a7_operand = (opcode & 7) == 7 && ((opcode >> 3) & 7) >= 3 && ((opcode >> 3) & 7) <= 4 &&
                                ((uint16_t(in["sr"]) >> 13) & 1);
        view.expect_exception = (pushed == 6 || (a7_operand && (pushed == 4 || pushed == 8))) && ((want_sr >> 13) & 1);
        view.core_sr = cpu.sr;
        view.want_sr = want_sr;
        why = detail;
        last_mis = mis;
        const char *r = classify(view, mis);
        return r ? r : "!";
    }

    tally run_file(const std::string &path, const std::string &name) {
        tally out;
        std::string text;
        if (!read_gzip(path, text)) {
            std::printf("%s: cannot read\n", name.c_str());
            out.failed = 1;
            return out;
        }
        json tests = json::parse(text, nullptr, false);
        if (tests.is_discarded() || !tests.is_array()) {
            std::printf("%s: not a test array\n", name.c_str());
            out.failed = 1;
            return out;
        }
        int shown = 0;
        for (const auto &t : tests) {
            std::string why;
            const std::string r = run(t, why);
            if (r.empty()) {
                ++out.passed;
            } else if (r == "-") {
                ++out.not_built;
            } else if (r == "!") {
                ++out.failed;
                if (shown++ < verbose)
                    std::printf("  FAIL %s: %s\n", std::string(t["name"]).c_str(), why.c_str());
            } else {
                ++out.by_rule[r];
                for (int b = 0; b < 32; ++b)
                    if ((last_mis >> b) & 1) ++out.fields[r][b];
            }
        }
        return out;
    }
};

void print_tally(const char *label, const tally &t) {
    std::printf("%s%d passed, %d failed", label, t.passed, t.failed);
    for (const auto &[k, v] : t.by_rule) std::printf(", %d by design (%s)", v, k.c_str());
    if (t.not_built) std::printf(", %d not built", t.not_built);
    std::printf("\n");
}

} // namespace
} // namespace krv::conformance

int main(int argc, char **argv) {
    using namespace krv::conformance;
    if (argc < 2) {
        std::fprintf(stderr, "usage: m68k_conformance [-v N] DIR [FILE...]\n");
        return 2;
    }
    int arg = 1, verbose = 0;
    if (std::strcmp(argv[arg], "-v") == 0 && argc > 3) {
        verbose = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    const std::string dir = argv[arg++];
    std::vector<std::string> files;
    for (; arg < argc; ++arg) files.push_back(argv[arg]);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::printf("m68k_conformance: skipped, no test data at %s\n", dir.c_str());
        return 77;
    }
    if (files.empty()) {
        for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
            const std::string n = e.path().filename().string();
            if (n.size() > 8 && n.compare(n.size() - 8, 8, ".json.gz") == 0) files.push_back(n);
        }
        if (ec) {
            std::fprintf(stderr, "m68k_conformance: cannot list %s\n", dir.c_str());
            return 2;
        }
        std::sort(files.begin(), files.end());
    }
    runner r;
    r.verbose = verbose;
    tally all;
    for (const auto &f : files) {
        const tally t = r.run_file(dir + "/" + f, f);
        print_tally((f + ": ").c_str(), t);
        all.add(t);
    }
    static const char *const bit_names[] = {"dreg", "areg", "areg_named", "sr_nz", "sr_n", "sr_other", "pc",
                                            "prefetch", "ram", "ram_frame_pc", "length", "timing", "order", "bus",
                                            "frame", "bus_fc", "frame_ccr"};
    for (const auto &[k, m] : all.fields) {
        std::printf("by design, %s: %d tests; fields:", k.c_str(), all.by_rule[k]);
        for (const auto &[b, v] : m) std::printf(" %s %d", bit_names[b], v);
        std::printf("\n");
    }
    std::printf("compared with no rule: %d\n", all.passed + all.failed);
    print_tally("", all);
    return all.failed ? 1 : 0;
}
