// The 68000 conformance runner: runs single-step tests of the shared data
// through the core, lets the by-design rules rewrite the expectation and
// compares the rest strictly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cpu/m68000/m68000.h"
#include "cpu/m68000/m68000_flat_bus.h"
#include "tools/m68k_conformance/rules.h"

namespace krv::conformance {

// The outcome of one test.
struct verdict {
    bool passed = false;
    // The rules that changed the expectation, each with the fields it changed.
    std::vector<std::pair<const rule *, excuse>> excused;
    std::string why; // what still differed, for a failure
};

// A change to the core's outcome and fault record before the rules see them:
// how the runner's own tests stand in for a core that is wrong.
using core_change = std::function<void(outcome &, fault_point &)>;

class runner {
public:
    runner();
    verdict run(const nlohmann::json &test, const core_change &change = {});

private:
    void run_checked(const nlohmann::json &test, const core_change &change, verdict &v);
    void load_core(const outcome &initial, uint16_t state);
    outcome core_outcome(int total);
    int execute(uint16_t opcode, int32_t budget, fault_point *fault);
    std::vector<uint8_t> image() const;
    bool same_with_pages(const std::vector<uint8_t> &start, const outcome &initial, uint16_t opcode, int32_t budget);

    m68k_flat_bus bus;
    m68000_device cpu;
    std::vector<uint32_t> touched; // even addresses the last test wrote or loaded
};

// Runs the files of dir (every *.json.gz when files is empty) and prints one
// line per file, what each rule excused and the closing count to out.
// Returns 0 when every test passed, 1 when one failed, 2 when the folder
// cannot be listed and 77 (skip) when there is no test data.
int run_folder(const std::string &dir, std::vector<std::string> files, int verbose, std::FILE *out);

} // namespace krv::conformance
