// A tiny deterministic two-version game behind the descriptor seam, for the frontend tests.
#pragma once

#include <cstdint>

#include "frontend/fe_adapter.h"

extern const fe_suite fake_suite;
extern fe_adapter fake_variants[2];

// What the fake board holds; tests read it to compare runs.
struct fake_board_state {
    uint32_t frame;
    uint32_t acc; // folds every input word in
    uint32_t last_input;
    uint16_t dips[3];
    uint16_t version;
};
extern fake_board_state fake_board;
extern bool fake_loaded;
extern int fake_fail_at_frame; // run_frame reports an error at this frame (0 never)
extern int fake_resets;
// Called as a set loads and as the board resets, when set (tests of what happens meanwhile).
extern void (*fake_on_load)();
extern void (*fake_on_reset)();

// Writes a ROM file the given version accepts.
bool fake_write_rom(const char *path, int version);
