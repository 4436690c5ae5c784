// Every menu page, overlay and status element as a scene: a setup that
// builds the frontend state the page is drawn from, for any suite.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontend/fe_adapter.h"
#include "tests/frontend_ui/ui_harness.h"

struct ui_scene {
    const char *name;
    std::function<void(ui_harness &)> setup;
};

// Draws every scene for `suite` at w x h (two frames each, the first settles
// listings and the highlight), saving prefix_scene_WxH.png, and checks that
// each drew something, that nothing in it is drawn over anything else, that
// no text runs out of the window and that an overlay's panel and texts stay
// inside the window and the panel.
void ui_draw_every_scene(const fe_suite *suite, const char *prefix, int w, int h);

// The texts and pictures drawn while a recorder lives, with the boxes their
// ink covers; a picture knows how many texts were drawn before it.
struct ui_drawn_text {
    std::string text;
    SDL_Rect ink;
};
struct ui_drawn_picture {
    SDL_Rect box;
    size_t texts_before;
};
struct ui_text_recorder {
    ui_text_recorder();
    ~ui_text_recorder();
    std::vector<ui_drawn_text> texts;
    std::vector<ui_drawn_picture> pictures;
};

// Whether box `in` lies wholly inside box `out`.
bool ui_inside(const SDL_Rect &in, const SDL_Rect &out);

// No two of the texts and no two of the screen items (gadgets, labels,
// toast) overlap, and a text that meets an item is that item's own.
void ui_expect_apart(const std::vector<ui_drawn_text> &texts);
// No picture is drawn over a text drawn before it in the same frame.
void ui_expect_uncovered(const ui_text_recorder &rec);
