// Watches the largest single allocation made through operator new, so that
// bad-input tests can show that a declared size was never allocated.
#pragma once

#include <cstddef>

namespace romtest {
void reset_largest_allocation();
size_t largest_allocation();
} // namespace romtest
