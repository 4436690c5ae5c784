// Declarations of the picture path, drawing, menu and display functions that the
// loop, events and persistence call (their definitions belong to the menu and drawing code).
#pragma once

#include <SDL.h>

#include "frontend/fe_api.h"
#include "frontend/fe_app.h"

// Picture path.
void fe_fetch_picture();
void fe_upload_picture();
void fe_picture_shutdown(); // destroys the effect textures

// Font atlas.
bool fe_font_create(SDL_Renderer *renderer);
void fe_font_destroy();

// Menu framework.
void fe_open_menu(int page);
void fe_close_menu();
void fe_confirm(int type, int value, const char *fmt, ...) FE_PRINTF(3, 4);
void fe_menu_stick_nav(); // left-stick navigation, once per pass while the menu is open
// Shortens a message to fewer than max_bytes bytes; a path in it keeps its
// start and its file name.
void fe_fit_message(char *text, size_t cap, size_t max_bytes);
void fe_menu_event(const SDL_Event *e);    // menu inputs of the pass
bool fe_menu_inputs_set();                 // a menu input of the pass is set
void fe_capture_event(const SDL_Event *e); // key capture while its page is on top
void fe_cancel_capture();                  // a key capture on top ends without a change
// Where the pointer is now on the screen (where the window system tells it)
// is where it was last seen, and where it is in the window is where a click
// before its next motion is.
void fe_look_at_pointer();
// The window appeared, moved, grew or came under the pointer: where the
// pointer is now is where it rests, and no motion until it moves on the
// screen chooses a row.
void fe_settle_pointer();
// The window changed under the pointer: shown, moved, grown, switched or uncovered.
void fe_window_changed();
// The window was made: where the pointer is now is where it was last seen
// until it is seen in the window.
void fe_pointer_at_window_creation();
// The program is about to change its shown window itself (full screen,
// size): where the pointer is now is where it rests.
void fe_window_changing();
// The pointer is in the window: at rest where it was last seen on the screen
// (where the screen position is unknown: soon after a change of the window),
// else moved in, and its motion event chooses the row under it.
void fe_pointer_entered();

// Bindings and hotkeys.
bool fe_binding_pressed(const fe_binding *b, int player, const uint8_t *keys);
bool fe_menu_combo_pressed();
void fe_hotkey_event(const SDL_Event *e); // hotkey dispatch while the menu is closed

// Display frame.
void fe_render();
// Until the first frame: the window's own picture, black over the renderer's
// whole output; presented again by the second call whenever that output's
// size changed since (the window events that tell it taken into SDL first).
void fe_present_blank();
void fe_blank_follows_size();
// Milliseconds until what the display frame shows changes by itself (a fade,
// a countdown, a toast running out); 0 while it animates, 1e9 when never.
double fe_screen_due_ms();
