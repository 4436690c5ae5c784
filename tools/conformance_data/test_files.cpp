// Listing and reading the single-step test files.
#include "tools/conformance_data/test_files.h"

#include <algorithm>
#include <stdexcept>

#include "platform/files.h"

namespace krv::conformance {

// Finds the test files of a folder, reads one into a JSON array and checks the single numbers
// taken from it. The list holds item names without dir, so a caller has to join the two before
// read_tests. Listing and reading report failure by returning false, whereas a bad number throws.
bool list_test_files(const std::string &dir, std::vector<std::string> &files) {
    std::vector<plat::folder_item> items;
    if (!plat::list_folder(dir, items)) return false;
    const size_t first = files.size();
    // The length test drops a file named just .json.gz, which is 8 characters long.
    for (const plat::folder_item &it : items)
        if (it.name.size() > 8 && it.name.ends_with(".json.gz")) files.push_back(it.name);
    // Entries already in the list keep their places.
    std::sort(files.begin() + std::ptrdiff_t(first), files.end());
    return true;
}

bool read_tests(const std::string &path, nlohmann::json &tests, std::string &why) {
    std::string text;
    tests = nlohmann::json();
    if (!plat::read_gzip(path, text, &why)) return false;
    // With exceptions off, a syntax error gives a discarded value.
    tests = nlohmann::json::parse(text, nullptr, false);
    if (tests.is_discarded())
        why = "not JSON";
    else if (!tests.is_array())
        why = "not an array of tests";
    else if (tests.empty())
        why = "no tests";
    else
        return true;
    tests = nlohmann::json();
    return false;
}

uint32_t number(const nlohmann::json &v, uint32_t max) {
    // Whole numbers the parser reads without a sign are unsigned; a test
    // built in code may hold them signed.
    const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    // Checked before the conversion, which would cut 1.5 to 1.
    if (!whole || v.get<uint64_t>() > max) throw std::out_of_range("a value out of range: " + v.dump());
    return uint32_t(v.get<uint64_t>());
}

} // namespace krv::conformance
