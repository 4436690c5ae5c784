// Differences from the single-step data that the core makes by design. Each
// rule rewrites the data's expectation into the core's for the one
// difference it names and records which fields it changed; the runner then
// compares everything strictly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace krv::conformance {

// One bus cycle as the data lists it.
struct bus_op {
    char rw;          // 'r' or 'w'
    int idle_before;  // idle cycles since the previous cycle ended
    int fc;           // function code
    uint32_t address; // 24 bits; a byte cycle keeps bit 0
    bool byte;
    uint16_t value;
    bool operator==(const bus_op &) const = default;
};

// Everything a test compares.
struct outcome {
    uint32_t regs[17] = {}; // d0-d7, a0-a6, usp, ssp
    uint16_t sr = 0;
    uint32_t pc = 0; // address of the first prefetch word
    uint16_t prefetch[2] = {};
    std::map<uint32_t, uint8_t> ram; // the bytes the data lists
    int length = 0;
    std::vector<bus_op> ops;
    int trailing = 0; // idle cycles after the last bus cycle
};

// The core's record when one of its accesses took the address-error exit.
struct fault_point {
    bool taken = false;
    bool in_exception = false; // the access was exception processing's, not the instruction's
    size_t access = 0;         // index of the faulting cycle in the core's bus log
};

// What the rules may look at: the test's start, the data's own bus cycles
// and the core's run.
struct test_view {
    std::string stem; // form of the opcode under test
    uint16_t opcode = 0;
    bool privileged = false;      // the form enters the privilege violation when S is clear
    outcome initial;              // registers, SR, prefetch and RAM at the start
    std::vector<bus_op> data_ops; // the data's bus cycles before any rule
    const outcome *core = nullptr;
    fault_point fault;
};

// The fields one rule changed in the expectation of one test, the form it
// took the test for (a row of the rule's table of forms, or empty) and what
// the data showed beyond the difference the rule names for that form.
struct excuse {
    std::vector<const char *> fields;
    std::string form;
    std::string refused;
    void note(const char *field);
    void refuse(const std::string &why);
};

struct rule {
    const char *name;
    // Why the core differs here on purpose.
    const char *reason;
    // Rewrites want where the rule applies, noting each field it changes.
    void (*apply)(const test_view &t, outcome &want, excuse &e);
};

// All rules, in the order they are applied.
extern const std::vector<rule> rules;

} // namespace krv::conformance
