// Declarations shared by the picture path, menu framework, pages and display
// frame: layout units, widgets, page functions and display helpers.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "frontend/fe_app.h"
#include "frontend/fe_picture_math.h"

#if defined(__GNUC__)
#define FE_SCREEN_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define FE_SCREEN_PRINTF(a, b)
#endif

// Page ids of the menu stack.
enum fe_page_id : int {
    fe_pg_main = 0,
    fe_pg_pause,
    fe_pg_display,
    fe_pg_audio,
    fe_pg_controls,
    fe_pg_players,
    fe_pg_hotkeys,
    fe_pg_gameplay,
    fe_pg_gadgets,
    fe_pg_extras,
    fe_pg_about,
    fe_pg_save,
    fe_pg_load,
    fe_pg_browser,
    fe_pg_dialog,
    fe_pg_error,
    fe_pg_capture,
    fe_pg_gadget_edit,
    fe_pg_versions,
    fe_pg_rom_config,
};

// A length of `hundredths` hundredths of the UI unit.
inline int fe_u(int hundredths) { return g_fe.ui_unit * hundredths / 100; }
int fe_ui_unit_for(int output_w, int output_h);
// Text is never drawn smaller than this many pixels, so hints, footers and
// other small print stay legible on small outputs.
constexpr int fe_min_text_px = 12;
// The size of text designed at `hundredths` of the UI unit.
inline int fe_text_u(int hundredths) {
    int s = fe_u(hundredths);
    return s > fe_min_text_px ? s : fe_min_text_px;
}
// A length that goes with such text (a line step, the room below it): it
// grows with the text where the text is held at the least size.
inline int fe_text_len(int hundredths, int text_hundredths) {
    int design = fe_u(text_hundredths);
    return design > 0 ? fe_u(hundredths) * fe_text_u(text_hundredths) / design : fe_u(hundredths);
}

// Picture path.
void fe_draw_fitted(SDL_Texture *texture, int x, int y, int w, int h);
void fe_draw_picture(int avail_w, int avail_h, bool dimmed);
// Sees every picture drawn (the game picture, a preview, a thumbnail) with
// the box it covers on the output; the layout tests use it to find a
// picture drawn over text.
using fe_picture_observer = void (*)(const SDL_Rect &box);
void fe_observe_picture(fe_picture_observer observer);
void fe_crt_textures(const fe_pic_rect &rect, bool dimmed);
// What the effect tables were last built for.
const fe_mask_key &fe_effects_key();
void fe_draw_background();

// Menu stack and widgets.
// Milliseconds since performance-counter time t (very long before start-up).
double fe_ms_since(uint64_t t);
// A page header fades in over this long after its page opens.
constexpr double fe_header_fade_ms = 160.0;
uint32_t fe_accent_colour();
void fe_push_page(int page);
void fe_pop_page();
void fe_show_main_menu();
void fe_restart_page();
int fe_top_page();
int fe_page_header(const char *title, const char *subtitle);
bool fe_menu_item(const char *label, const char *value, int *delta, const char *hint);
bool fe_menu_item_enabled(const char *label, const char *value, bool enabled, int *delta, const char *hint);
// Whether the item declared last is the one this pass's keys act on (the
// selection when the pass began, on a page still on top, nothing acted yet).
bool fe_menu_item_focused();
void fe_menu_footer();
// The scroll track right of the list from top to bottom, its thumb showing
// `shown` of `count` rows from row `first`.
void fe_draw_scroll_track(int top, int bottom, int first, int shown, int count);
// The right edge of what the list of the items declared so far draws, its
// scroll track included: a panel beside the list starts right of it or is
// left out.
int fe_list_right();
// Whether a panel whose frame starts at x stands clear of that list; on a
// narrow output the list reaches further right and the panel is left out.
bool fe_beside_the_list(int x);
// How far the header set the list below its designed place (a subtitle held
// at the least text size); the panels beside a list move down with it.
inline int fe_list_pushed() { return g_fe.list_top - (fe_u(36) + fe_u(110)); }
void fe_clear_menu_inputs();
// The overlays: the display frame shades the output and draws the panel
// (which it may keep with the layer beneath), then the overlay's content.
// Each panel is its designed box, narrowed in a window too narrow for it so
// it stays inside (its text wraps or fits to it).
SDL_Rect fe_panel_in_window(SDL_Rect r);
SDL_Rect fe_dialog_panel();
SDL_Rect fe_error_panel();
SDL_Rect fe_capture_panel();
// The panel of overlay page `page` (dialog, error page, key capture); an
// empty box for any other page.
SDL_Rect fe_overlay_panel(int page);
void fe_draw_dialog_panel();
void fe_draw_error_panel();
void fe_draw_capture_panel();
void fe_draw_dialog();
void fe_draw_error_page();
// The top of the error page's footer line ("Press Enter / A to continue").
int fe_error_footer_y();
// Draws text in lines of at most max_w pixels, breaking at line feeds and
// before a space or slash, while the line top is above `bottom`; returns the
// position after the last line. Lines are aligned on x as fe_draw_text aligns.
int fe_draw_wrapped(const char *text, int x, int y, int size, int max_w, int step, int bottom, uint32_t colour,
                    int align = 0);
// The lines fe_draw_wrapped would draw of text's first len bytes, each given
// to `sink` with its top instead of being drawn: the line as a string and
// where it starts in text.
using fe_line_sink = void (*)(void *ctx, const char *line, const char *start, int y);
int fe_wrap_lines(const char *text, size_t len, int y, int size, int max_w, int step, int bottom, fe_line_sink sink,
                  void *ctx);
// How a text must fit: in at most `lines` lines (1 or 2) of max_w pixels at
// `size` (0: any width), and in fewer than max_bytes bytes.
struct fe_text_fit {
    int size, max_w, lines;
    size_t max_bytes;
};
// Splits text for two lines of max_w pixels at size, after a space (which
// is dropped) or a path separator, else inside a word: the first line is
// text[0, *first), the second starts at *second. Returns the lines needed:
// 1, 2, or 3 when two are not enough.
int fe_split_lines(const char *text, int size, int max_w, size_t *first, size_t *second);
// Shortens text until it fits: a path keeps its start and its file name and
// loses the folders between ("..." in their place), other text loses its end.
void fe_fit_text(char *text, size_t cap, const fe_text_fit &fit);
// Cuts text's end (never inside a character) with "..." in its place until it
// measures at most max_w at size, so that a label keeps its start.
void fe_cut_end(char *text, size_t cap, int size, int max_w);
// Fits text into at most `lines` (1 or 2) lines of max_w pixels at size as
// fe_fit_text shortens it, and writes them to out joined by a line feed;
// returns the lines taken.
int fe_fit_lines(const char *text, int size, int max_w, int lines, char *out, size_t cap);
// Draws lines joined by line feeds from y down, one line height apart, each
// aligned on x as fe_draw_text aligns; returns the y after the last.
int fe_draw_lines(const char *lines, int x, int y, int size, uint32_t colour, int align);
// A page whose selected item's hint may be too long for one footer line
// (a refusal's reason) gives it here, after its header and before its
// items: the footer then takes two lines and the list ends one line higher.
void fe_footer_room_for(const char *hint);
// The top of the footer (its separator) on the page being drawn.
int fe_footer_top();
// On the page being drawn (after its header) every label reads whole: where
// a row is too narrow for both, its value gives way, its arrows first, then
// its end. For pages whose values are the system's own names and notes.
void fe_labels_read_whole();
// The width and text size a page header gives its subtitle line.
int fe_subtitle_width();
int fe_subtitle_size();
// Pops the top page; an emptied stack closes the menu while a game runs, else
// shows the main menu.
void fe_pop_or_leave();

// Bindings.
void fe_binding_name(int code, char *text); // 48 bytes
void fe_binding_row(const fe_binding &b, char *text, size_t cap);
void fe_start_capture(int index, int field, int hotkey);
void fe_draw_capture();
// Key capture gives up after five seconds; the page is popped before a frame draws it.
bool fe_capture_expired();
// Applies one binding-page row's edit keys: accept, right step, action, clear.
void fe_binding_row_input(fe_binding &b, int index, int hotkey, bool activated, int delta);

// Window geometry shared by the display page, the full-screen hotkey and resets.
void fe_apply_window_geometry();
void fe_apply_filter();
void fe_apply_vsync();
// Reopens the audio output, paused while the menu is open.
void fe_apply_audio_output();
// The rewind setting and budget on the ring, as the extras page changes them.
void fe_apply_rewind();
// Every setting, binding and hotkey to its default, each applied at once; saves.
void fe_reset_all_settings();

// Pages.
void fe_page_main();
void fe_page_pause();
void fe_page_slots(bool save);
void fe_page_versions();
void fe_page_rom_config();
void fe_page_file_browser();
// A folder's row in the file browser: its name and "/", a root as it is.
void fe_folder_label(const char *name, char *out, size_t cap);
void fe_switch_version(int index);
void fe_page_display();
void fe_page_audio();
void fe_page_gameplay();
void fe_page_extras();
void fe_page_about();
void fe_page_controls();
void fe_page_players();
void fe_page_hotkeys();
void fe_page_gadgets();
void fe_page_gadget_editor();

// Gadgets and their names.
const char *fe_gadget_label(int index);
extern const char *const fe_position_names[6];
extern const char *const fe_size_names[3];

// What the display frame shows over the game and the menu: the gadgets, the
// pause, rewind and movie labels and the toast, each with its box.
enum fe_screen_kind : int {
    fe_item_gadget,        // a text gadget
    fe_item_input_display, // the input display
    fe_item_paused,
    fe_item_rewind,
    fe_item_movie,
    fe_item_toast,
};
struct fe_screen_item {
    int kind;
    int gadget;     // index of a gadget item
    SDL_Rect box;   // the gadget's or the toast's panel, a label's line
    int size;       // of its text
    char text[320]; // a toast's lines are joined by a line feed; a movie label with its count
};
struct fe_screen_layout {
    int count;
    fe_screen_item items[fe_max_gadgets + 4];
};
// This frame's items, placed: gadgets that share a corner stack in table
// order (down from a top corner, up from a bottom one) and every item moves
// on along its edge until it clears the ones before it.
void fe_layout_screen(fe_screen_layout &out);

// Steps a value by `step` and clamps it, or wraps it without going negative.
inline int fe_step_clamp(int v, int step, int lo, int hi) {
    v += step;
    return v < lo ? lo : v > hi ? hi : v;
}
inline int fe_step_wrap(int v, int step, int n) { return fe_wrap(v + step, n); }
