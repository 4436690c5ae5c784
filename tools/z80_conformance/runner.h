// The Z80 conformance runner: runs single-step tests of the shared data
// through z80_cpu, lets the by-design rules name the differences this system
// makes on purpose and compares the rest strictly.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace krv::z80_conformance {

// Runs one test of the named file (the name picks the by-design rules):
// 0 passed, 1 failed, 2 passed only by a rule. A test that lacks a field or
// is not an object fails, with why saying so.
int run_test(const nlohmann::json &test, const std::string &file, std::string &why);

// Runs the files of dir (every *.json.gz when files is empty) and prints one
// line per file, what each rule excused and the closing count to out.
// Returns 0 when every test passed, 1 when one failed or a file could not be
// read, and 77 (skip) when there is no test data.
int run_folder(const std::string &dir, std::vector<std::string> files, std::FILE *out);

} // namespace krv::z80_conformance
