// The interrupt-acknowledge callback of a CPU: when the CPU takes an
// interrupt it calls it with the line, and the line's owner answers with the
// vector it holds (and may drop a line that was held for one acknowledge).
#pragma once

#include <cstdint>

namespace krv {

struct interrupt_ack {
    int32_t (*callback)(void *user, int32_t line) = nullptr;
    void *user = nullptr;

    // The answer for line, or `idle` when nothing is wired.
    int32_t call(int32_t line, int32_t idle) const { return callback ? callback(user, line) : idle; }
};

} // namespace krv
