// The version table: the three versions of the game and what keys each one.
#pragma once

#include <cstdint>

namespace krv {

struct version_info {
    int32_t index;
    const char *id;
    const char *set_name;
    const char *name;
    const char *full_title;
    const char *zip_name;
    uint32_t maincpu_clock;
};

inline constexpr version_info version_table[3] = {
    {0, "krv_orvane", "krv", "Orvane", "Korvath: Orvane", "krv.zip", 10'000'000},
    {1, "krv_tessaly", "krvts", "Tessaly", "Korvath: Tessaly", "krvts.zip", 12'000'000},
    {2, "krv_quorrin", "krvqr", "Quorrin", "Korvath: Quorrin", "krvqr.zip", 12'000'000},
};

// No range check: callers pass 0, 1 or 2.
inline const version_info *version_by_index(int index) { return &version_table[index]; }
// The row whose id or set name equals `text` exactly; null otherwise.
const version_info *version_by_name(const char *text);

} // namespace krv
