// Every menu page, overlay and status element as a scene: a setup that
// builds the frontend state the page is drawn from, for any suite.
#pragma once

#include <functional>
#include <string>

#include "frontend/fe_adapter.h"
#include "tests/frontend_ui/ui_harness.h"

struct ui_scene {
    const char* name;
    std::function<void(ui_harness&)> setup;
};

// Draws every scene for `suite` at w x h (two frames each, the first settles
// listings and the highlight), saving prefix_scene_WxH.png, and checks that
// each drew something.
void ui_draw_every_scene(const fe_suite* suite, const char* prefix, int w, int h);
