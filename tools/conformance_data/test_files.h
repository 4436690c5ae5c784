// The single-step test files of the CPU conformance runners: the *.json.gz
// files of a folder, and one file read as a JSON array of tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace krv::conformance {

// Appends every *.json.gz item of dir to files, sorted; false when dir
// cannot be listed.
bool list_test_files(const std::string &dir, std::vector<std::string> &files);

// Reads a test file: a gzip stream that ends cleanly, holding a JSON array of
// at least one test. False with the reason in why otherwise.
bool read_tests(const std::string &path, nlohmann::json &tests, std::string &why);

// A number of a test: a whole number from 0 to max. Anything else throws
// std::out_of_range, so that the test fails as malformed rather than being
// compared with a value cut to size.
uint32_t number(const nlohmann::json &v, uint32_t max);

} // namespace krv::conformance
