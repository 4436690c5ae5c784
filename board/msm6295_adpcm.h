// The MSM6295's 4-bit ADPCM rule, shared by the chip and by the encoder that
// writes its sample ROMs: the 49 step sizes, the step change of each nibble
// and one decoding step of the 12-bit signal.
#pragma once

#include <cstdint>

namespace krv::adpcm {

constexpr int32_t step_max = 48;

// int(16 * 1.1^s) for s = 0..48.
constexpr int32_t step_sizes[step_max + 1] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                                              55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                                              190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                                              658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};

constexpr int8_t step_changes[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The signal change of every nibble at every step: an eighth of the step
// size plus the quarter, half and whole that bits 0-2 add; bit 3 negates.
struct delta_table {
    int32_t d[step_max + 1][16] = {};
    constexpr delta_table() {
        for (int s = 0; s <= step_max; ++s) {
            const int32_t v = step_sizes[s];
            for (int n = 0; n < 16; ++n) {
                int32_t e = v / 8;
                if (n & 1) e += v / 4;
                if (n & 2) e += v / 2;
                if (n & 4) e += v;
                d[s][n] = (n & 8) ? -e : e;
            }
        }
    }
};
inline constexpr delta_table deltas{};

// Applies one nibble (0..15) to a signal in -2048..2047 and a step in 0..48.
constexpr void decode_step(int32_t &signal, int32_t &step, uint32_t nibble) {
    signal += deltas.d[step][nibble];
    signal = signal < -2048 ? -2048 : signal > 2047 ? 2047 : signal;
    step += step_changes[nibble & 7];
    step = step < 0 ? 0 : step > step_max ? step_max : step;
}

} // namespace krv::adpcm
