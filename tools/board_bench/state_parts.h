// Where the parts of a board state lie, worked out from a payload and the
// running board: for the tools and tests that edit or sweep payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace krv::bench {

struct state_part {
    const char *name;
    size_t at, size;
    // Memory the load takes as it stands (RAM, register files, the picture's
    // sprite copy and palette): any value there is one the game could write.
    bool plain;
};

// The payload's parts in order, covering it whole. Needs g_board (the
// YM2151 block's length is the board's own).
std::vector<state_part> state_parts(const std::vector<uint8_t> &payload);

} // namespace krv::bench
