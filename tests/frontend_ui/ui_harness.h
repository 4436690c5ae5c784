// Headless frontend for the UI tests: a fake three-version suite, a software
// renderer over a memory surface, and helpers to drive passes and save PNGs.
#pragma once

#include <SDL.h>

#include <string>

#include "frontend/fe_adapter.h"

// A stand-in shaped like the board's own descriptors: three versions, the
// 26-row input table, DIP rows in three banks and score/timer gadgets.
extern const fe_suite ui_board_suite;
extern int ui_fake_frames_run;
// The fake board's own frame counter, which its save states carry.
uint32_t ui_fake_board_frame();

struct ui_harness {
    SDL_Surface *surface = nullptr;
    const fe_suite *suite = nullptr;
    std::string dir; // temporary data folder

    // Clears the frontend state and builds it around the fake suite at w x h.
    void start(int w, int h, const fe_suite *which = &ui_board_suite);
    void stop();
    void resize(int w, int h);
    // One display frame with the current menu inputs.
    void frame();
    // Resets the menu inputs as the main loop does at the start of a pass.
    void clear_inputs();
    // Pushes an SDL event and runs one full main-loop pass.
    void pass_with(const SDL_Event &e);
    void key(SDL_Scancode sc);
    void button(SDL_GameControllerButton b);
    bool save_png(const std::string &name) const;
    uint32_t pixel(int x, int y) const;
    // Writes a ROM file that version `version` of the suite accepts.
    std::string make_rom(const char *name, int version = 0) const;
};

std::string ui_shot_dir();

// Where make_rom copies a real ROM set for version v from, when the suite
// under test is not a fake one (empty: a placeholder file is written).
extern std::string (*ui_rom_source)(int version);
