// The Z80 conformance runner on a small fixture of its own, written in the
// single-step data's format: whole tests pass, and a test or a file that is
// broken fails with its own report while the run goes on.
#include "tools/z80_conformance/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/conformance_data/test_files_fixture.h"

namespace krv::z80_conformance {
namespace {

using json = nlohmann::json;

const char *const state_fields[] = {"pc",  "sp",  "a",  "b",  "c",  "d",    "e",    "f",   "h",
                                    "l",   "i",   "r",  "ei", "wz", "ix",   "iy",   "af_", "bc_",
                                    "de_", "hl_", "im", "p",  "q",  "iff1", "iff2", "ram"};

// A register state with the given pc, A and R, the rest zero.
json cpu_state(int pc, int a, int r) {
    json s;
    for (const char *f : state_fields) s[f] = 0;
    s["pc"] = pc;
    s["sp"] = 0xFFF0;
    s["a"] = a;
    s["r"] = r;
    s["ram"] = json::array();
    return s;
}

// A memory read at T-state k of cycles: the address on the bus, then the read.
void mem_read(json &cycles, int address, int value) {
    cycles.push_back({address, nullptr, "----"});
    cycles.push_back({address, nullptr, "r-m-"});
    cycles.push_back({address, value, "----"});
}

// NOP at 0x1000: one opcode fetch of 4 T-states.
json nop() {
    json t;
    t["name"] = "00 fixture";
    t["initial"] = cpu_state(0x1000, 0x12, 0);
    t["initial"]["ram"] = {{0x1000, 0x00}};
    t["final"] = cpu_state(0x1001, 0x12, 1);
    t["final"]["ram"] = {{0x1000, 0x00}};
    t["cycles"] = {{0x1000, nullptr, "----"}, {0x1000, nullptr, "r-m-"}, {0, 0, "----"}, {0, nullptr, "----"}};
    return t;
}

// IN A,(0x34) with A = 0x12: the port 0x1234 reads 0x9B.
json in_a() {
    json t;
    t["name"] = "db fixture";
    t["initial"] = cpu_state(0x1000, 0x12, 0);
    t["initial"]["ram"] = {{0x1000, 0xDB}, {0x1001, 0x34}};
    t["final"] = cpu_state(0x1002, 0x9B, 1);
    t["final"]["wz"] = 0x1235;
    t["final"]["ram"] = t["initial"]["ram"];
    json cycles = {{0x1000, nullptr, "----"}, {0x1000, nullptr, "r-m-"}, {0, 0xDB, "----"}, {0, nullptr, "----"}};
    mem_read(cycles, 0x1001, 0x34);
    cycles.push_back({0x1234, nullptr, "----"});
    cycles.push_back({0x1234, nullptr, "----"});
    cycles.push_back({0x1234, nullptr, "r--i"});
    cycles.push_back({0x1234, 0x9B, "----"});
    t["cycles"] = cycles;
    t["ports"] = {{0x1234, 0x9B, "r"}};
    return t;
}

// An opcode fetch at pc, of 4 T-states.
void fetch(json &cycles, int pc, int opcode) {
    for (const json &c :
         {json{pc, nullptr, "----"}, json{pc, nullptr, "r-m-"}, json{0, opcode, "----"}, json{0, nullptr, "----"}})
        cycles.push_back(c);
}

// A two-byte instruction at 0x1000 whose final state the caller fills in.
json prefixed(const char *name, int prefix, int opcode) {
    json t;
    t["name"] = name;
    t["initial"] = cpu_state(0x1000, 0, 0);
    t["initial"]["ram"] = {{0x1000, prefix}, {0x1001, opcode}};
    t["final"] = cpu_state(0x1002, 0, 2);
    t["final"]["ram"] = t["initial"]["ram"];
    json cycles = json::array();
    fetch(cycles, 0x1000, prefix);
    fetch(cycles, 0x1001, opcode);
    t["cycles"] = cycles;
    return t;
}

// SCF behind DD with A = 0x08 after an instruction that set F = 0x20: the
// data takes Y and X from A alone (F 0x09), the core from A OR F.
json dd_scf(int data_f) {
    json t = prefixed("dd 37 fixture", 0xDD, 0x37);
    for (json *s : {&t["initial"], &t["final"]}) (*s)["a"] = 0x08;
    t["initial"]["f"] = t["initial"]["q"] = 0x20;
    t["final"]["f"] = t["final"]["q"] = data_f;
    return t;
}

// IN B,(C) with BC = 0x1234, the port reading 0: the data forms wz from the
// BC before the read, the core from the new one (0x0035).
json in_b_c(int data_wz) {
    json t = prefixed("ed 40 fixture", 0xED, 0x40);
    t["initial"]["b"] = 0x12;
    t["initial"]["c"] = t["final"]["c"] = 0x34;
    t["final"]["f"] = t["final"]["q"] = 0x44;
    t["final"]["wz"] = data_wz;
    for (const json &c : {json{0x1234, nullptr, "----"}, json{0x1234, nullptr, "----"}, json{0x1234, nullptr, "r--i"},
                          json{0x1234, 0, "----"}})
        t["cycles"].push_back(c);
    t["ports"] = {{0x1234, 0, "r"}};
    return t;
}

// A rule excuses the field it names only where the data shows its own value
// (or already the core's).
TEST(Z80ConformanceRunner, ADesignRuleTakesOnlyTheDatasOwnValue) {
    const struct {
        const char *what;
        json test;
        const char *file;
        int outcome;
    } cases[] = {
        {"SCF behind DD as the data has it", dd_scf(0x09), "dd_37.json.gz", 2},
        {"SCF behind DD as the core has it", dd_scf(0x29), "dd_37.json.gz", 0},
        {"SCF behind DD with N set", dd_scf(0x0B), "dd_37.json.gz", 1},
        {"SCF behind DD with Y and X clear", dd_scf(0x01), "dd_37.json.gz", 1},
        {"IN B,(C) as the data has it", in_b_c(0x1235), "ed_40.json.gz", 2},
        {"IN B,(C) as the core has it", in_b_c(0x0035), "ed_40.json.gz", 0},
        {"IN B,(C) with wz one on", in_b_c(0x1236), "ed_40.json.gz", 1},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(run_test(c.test, c.file, why), c.outcome) << c.what << ":" << why;
    }
}

TEST(Z80ConformanceRunner, TheFixtureTestsPassAndEachChangeFails) {
    std::string why;
    EXPECT_EQ(run_test(nop(), "00.json.gz", why), 0) << why;
    EXPECT_EQ(run_test(in_a(), "db.json.gz", why), 0) << why;
    const struct {
        const char *what;
        std::function<json()> make;
        std::function<void(json &)> change;
    } cases[] = {
        {"a register", nop, [](json &t) { t["final"]["sp"] = 0xFFF2; }},
        {"a RAM byte", nop,
         [](json &t) {
             t["final"]["ram"] = {{0x1000, 0x01}};
         }},
        {"the T-states", nop,
         [](json &t) {
             t["cycles"].push_back({0, nullptr, "----"});
         }},
        {"the time of a read", in_a, [](json &t) { std::swap(t["cycles"][5], t["cycles"][6]); }},
        {"the value a port reads", in_a, [](json &t) { t["ports"][0][1] = 0x9C; }},
        {"a q that is neither F nor 0", nop, [](json &t) { t["final"]["q"] = 0x77; }},
        {"the port a read names", in_a, [](json &t) { t["ports"][0][0] = 0x1235; }},
        {"a port read that is never made", in_a,
         [](json &t) {
             t["ports"].push_back({0x4242, 0x12, "r"});
         }},
        {"a port write that is never made", in_a,
         [](json &t) {
             t["ports"].push_back({0x4242, 0x12, "w"});
         }},
        {"a port read without a list", in_a, [](json &t) { t.erase("ports"); }},
    };
    for (const auto &c : cases) {
        json t = c.make();
        c.change(t);
        EXPECT_EQ(run_test(t, "db.json.gz", why), 1) << c.what;
    }
}

TEST(Z80ConformanceRunner, AMalformedTestFails) {
    std::vector<std::pair<std::string, std::function<void(json &)>>> cases;
    for (const char *part : {"initial", "final"}) {
        for (const char *field : state_fields)
            cases.emplace_back(std::string(part) + " without " + field,
                               [part, field](json &t) { t[part].erase(field); });
        cases.emplace_back(std::string(part) + " with a RAM pair of one",
                           [part](json &t) { t[part]["ram"] = {{0x1000}}; });
        cases.emplace_back(std::string(part) + " not an object", [part](json &t) { t[part] = json::array({1}); });
    }
    for (const char *field : {"initial", "final", "cycles"})
        cases.emplace_back(std::string("no ") + field, [field](json &t) { t.erase(field); });
    cases.emplace_back("a T-state without pins", [](json &t) { t["cycles"][1] = {0x1000, nullptr}; });
    cases.emplace_back("a port without its direction", [](json &t) { t["ports"][0] = {0x1234, 0x9B}; });
    cases.emplace_back("a register that is text", [](json &t) { t["final"]["a"] = "9B"; });
    // Values that do not fit their field are not cut to size.
    cases.emplace_back("an 8-bit register above 0xFF", [](json &t) { t["initial"]["a"] = 0x112; });
    cases.emplace_back("a RAM byte above 0xFF", [](json &t) { t["initial"]["ram"][1][1] = 0x134; });
    cases.emplace_back("a RAM address beyond 64 KiB", [](json &t) { t["final"]["ram"][0][0] = 0x11000; });
    cases.emplace_back("a register that is a fraction", [](json &t) { t["final"]["a"] = 155.5; });
    cases.emplace_back("a negative port value", [](json &t) { t["ports"][0][1] = -101; });
    cases.emplace_back("an initial q that is neither F nor 0", [](json &t) { t["initial"]["q"] = 0x77; });
    for (const json &other : {json(5), json("IN"), json::array({1, 2}), json()})
        cases.emplace_back("an entry " + other.dump(), [other](json &t) { t = other; });
    for (const auto &[what, change] : cases) {
        json t = in_a();
        change(t);
        std::string why;
        EXPECT_EQ(run_test(t, "db.json.gz", why), 1) << what;
        EXPECT_NE(why.find("malformed test"), std::string::npos) << what << ":" << why;
    }
}

int run_dir(const std::string &dir, std::vector<std::string> &lines) {
    return test::run_lines([&dir](std::FILE *out) { return run_folder(dir, {}, out); }, lines);
}

TEST(Z80ConformanceRunner, AFolderWithoutTestsIsSkippedAndAFailureFailsTheRun) {
    test::test_folder dir;
    std::vector<std::string> lines;
    EXPECT_EQ(run_dir(dir.path + "/absent", lines), 77);
    EXPECT_EQ(run_dir(dir.path, lines), 77); // empty

    dir.write_tests("00.json.gz", {nop(), nop()});
    dir.write_tests("db.json.gz", {in_a()});
    EXPECT_EQ(run_dir(dir.path, lines), 0);
    EXPECT_EQ(lines.back(), "3 passed, 0 failed");

    json bad = in_a();
    bad["final"]["a"] = 0x9C;
    dir.write_tests("db.json.gz", {bad, in_a()});
    EXPECT_EQ(run_dir(dir.path, lines), 1);
    EXPECT_TRUE(
        test::has_line(lines, "db.json.gz: 1 passed, 1 failed  first failure: db fixture: a got 009B want 009C"));
    EXPECT_EQ(lines.back(), "3 passed, 1 failed");
}

// A file that cannot be read as tests, and tests that are not whole (named
// where they have a name), each fail with a line of their own; the other
// files still run.
TEST(Z80ConformanceRunner, EveryBrokenFileAndTestIsReportedAndTheRunGoesOn) {
    test::test_folder dir;
    dir.write_tests("00.json.gz", {nop(), nop()});
    json no_final = in_a();
    no_final.erase("final");
    dir.write_tests("db.json.gz", {in_a(), no_final, 5});
    dir.write_tests("dd_00.json.gz", {5, nop()});
    const std::vector<test::gzip_sample> broken = dir.write_broken({nop()});

    std::vector<std::string> lines;
    EXPECT_EQ(run_dir(dir.path, lines), 1);
    test::expect_each_reported(lines, broken, "unreadable");
    EXPECT_TRUE(test::has_line(lines, "00.json.gz: 2 passed, 0 failed"));
    const auto starts = [&lines](const std::string &start) {
        return std::count_if(lines.begin(), lines.end(),
                             [&start](const std::string &l) { return l.starts_with(start); });
    };
    EXPECT_EQ(starts("db.json.gz: 1 passed, 2 failed  first failure: db fixture: malformed test: "), 1);
    EXPECT_EQ(starts("dd_00.json.gz: 1 passed, 1 failed  first failure: ?: malformed test: "), 1);
    EXPECT_EQ(lines.back(), "4 passed, " + std::to_string(broken.size() + 3) + " failed");
}

} // namespace
} // namespace krv::z80_conformance
