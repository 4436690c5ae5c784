// The frontend's one state record and the plain records it is built from.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "frontend/fe_adapter.h"

constexpr int fe_path_max = 2048;
constexpr int fe_max_variants = 8;
constexpr int fe_max_inputs = 40;
constexpr int fe_hotkey_count = 11;
constexpr int fe_max_gadgets = 11;
constexpr int fe_slot_count = 11; // 0 autosave, 1..10 slots
constexpr int fe_feature_count = 8;
constexpr int fe_page_stack_max = 16;
constexpr int fe_page_ids = 20;

// Feature flag indices, in the profile's order.
enum fe_feature : int {
    fe_feat_save_states = 0,
    fe_feat_rewind = 1,
    fe_feat_nvram = 2,
    fe_feat_input_movies = 3,
    fe_feat_gadgets = 4,
    fe_feat_input_display = 5,
    fe_feat_screenshots = 6,
    fe_feat_widescreen = 7,
};

// Hotkey indices, in settings order.
enum fe_hotkey : int {
    fe_hk_menu = 0,
    fe_hk_quick_save,
    fe_hk_quick_load,
    fe_hk_slot_prev,
    fe_hk_slot_next,
    fe_hk_screenshot,
    fe_hk_fullscreen,
    fe_hk_rewind,
    fe_hk_pause,
    fe_hk_toggle_fps,
    fe_hk_reset,
};

struct fe_ini_entry {
    char section[48];
    char key[64];
    char value[2048];
};

// settings.ini as a flat list; keeps unknown keys and the file's order. A hash
// index (slots hold entry number + 1, 0 empty) finds an entry in constant time.
struct fe_ini {
    fe_ini_entry *entries;
    int count;
    int capacity;
    int *index;
    int index_size; // a power of two, at least twice count

    int load(const char *path, char *why = nullptr, size_t why_size = 0);
    const char *find(const char *section, const char *key) const;
    int set(const char *section, const char *key, const char *value);
    int get_int(const char *section, const char *key, int def) const;
    void set_int(const char *section, const char *key, int value);
    int save(const char *path, char *why = nullptr, size_t why_size = 0) const;
    // 1 when the file at path gives every entry that is not in `owned` with
    // this store's value; the file's lines for the keys of `owned` go to
    // given_owned, for a comparison of what they load to.
    int file_keeps(const char *path, const fe_ini &owned, fe_ini *given_owned) const;
    // 1 when other holds exactly these entries with these values, in any order.
    int same_entries(const fe_ini &other) const;
    void clear();
};

struct fe_binding {
    int32_t key;     // SDL scancode 0..511 or -1
    int32_t alt_key; // same
    int32_t button;  // 0..99 button, 100 + 2*axis + positive, or -1
};

struct fe_gadget {
    int enabled;
    int position; // 0..5
    int size;     // 0..2
    int offset_x;
    int offset_y;
};

struct fe_settings {
    int fullscreen;
    int window_scale;
    int scale_mode;
    int aspect_mode;
    int filter;
    int vsync;
    int pacing;
    int scanlines;
    int mask;
    int mask_strength;
    int brightness;
    int gamma;
    int border;
    int rotation;
    int volume;
    int mute;
    int latency_ms;
    char device[256];
    int accent;
    int autosave_exit;
    int autosave_menu;
    int pause_on_focus_loss;
    int rewind;
    int rewind_mb;
    int deadzone;
    int menu_combo;
    int p1_controller;
    int p2_controller;
    int p3_controller;
    int p4_controller;
    uint16_t dips[4];
    fe_gadget gadgets[fe_max_gadgets];
};

struct fe_profile {
    int loaded;
    char path[512];
    char id[32];
    char title[96];
    char subtitle[128];
    char manufacturer[96];
    char year[16];
    char rom_hint[64];
    double aspect;     // 0 = not given
    int rotation;      // degrees; -1 = not given
    int players;       // 0 = not given
    int integer_scale; // 1, 0, -1 not given
    char accent[16];
    int features[fe_feature_count]; // 1, 0, -1 not given
    char error[256];
};

struct fe_slot_info {
    int exists;
    int valid;
    char error[160];
    int64_t time;
    uint32_t frames;
    uint32_t thumb_width;
    uint32_t thumb_height;
    SDL_Texture *thumbnail;
};

// Packed snapshots, oldest at head. Every byte the ring holds is counted as
// the allocator holds it (the tables, the packing buffer and each entry), so
// that the memory limit is the memory the ring takes.
struct fe_rewind_ring {
    uint8_t **entries;
    uint64_t *sizes; // what the allocator holds for each entry
    int capacity;
    int head;
    int count;
    uint8_t *scratch; // a capture packs here, then into a block of its packed size
    size_t scratch_size;
    uint64_t total_bytes;
    uint64_t budget_bytes;
};

// One row of a folder listing.
struct fe_list_entry {
    char name[512];
    int is_dir;
};

// Rate control of the audio output: the queue on the device is held near the
// target latency by resampling slightly (ratio) and, where the pacing can
// follow, by running the game clock slightly off (pace).
struct fe_audio_control {
    double ratio;       // output frames per input frame against the plain conversion, 1 +- 0.5 %
    double pace;        // scale of the pacing's elapsed time; 1 unless the ratio alone cannot keep up
    double base;        // ratio that display sync imposes (frame rate / refresh), else 1
    int pace_follows;   // the pacing runs by time (not one frame per refresh) and can follow
    int primed;         // 0 after a flush: the next push first fills the queue to the target with silence
    double level_ms;    // queue level, smoothed
    double integral;    // integral part of the demanded rate change
    double position;    // resampler's read position, from 1 (the history's middle frame)
    int16_t history[6]; // the last three input frames
};

struct fe_app {
    const fe_adapter *adapter; // always &adapter_copy
    const fe_suite *suite;
    int variant;
    char rom_paths[fe_max_variants][fe_path_max];
    int rom_config_target;
    int rom_status[fe_max_variants]; // 0 unchecked, 1 ready, 2 not configured, 3 not usable
    char rom_messages[fe_max_variants][300];

    SDL_Window *window;
    // Until then the window is kept inside its display whenever it moves or
    // changes size: the frame a window manager adds to a window the program
    // sized or placed is known only some time after.
    uint64_t window_fit_until;
    // Full screen where no window manager does it: the window covers its
    // display itself, and goes back to windowed_x, windowed_y after.
    int filled_by_hand;
    int windowed_x, windowed_y;
    uint64_t fullscreen_check_at; // when to see whether the manager made the window full screen (0 never)
    // Set by tests: the window system makes no window full screen, as a bare X screen.
    int no_window_manager;
    // Set by tests: the size the window system says the window has, where the
    // dummy driver says none (0 x 0: none said).
    int real_size_w, real_size_h;
    // Set by tests: where the window system says the pointer is on the
    // screen, where the dummy driver says nothing (pointer_told 0: nothing said).
    int pointer_told, pointer_told_x, pointer_told_y;
    SDL_Renderer *renderer;
    // The size of the black picture presented before the start-up's end, so
    // that the window shows its own picture from its first sight (0 x 0: none yet).
    int blank_w, blank_h;
    SDL_Texture *game_texture;
    SDL_Texture *effects_texture; // the placed picture with scanlines and mask baked in
    SDL_Texture *glow_texture;
    // Layers kept while they are unchanged: 0 what an open menu is drawn
    // over, 1 what an overlay (dialog, error page, key capture) is drawn over.
    SDL_Texture *layer_texture[2];
    int layer_valid[2];       // 0 after a lost render target
    uint32_t picture_uploads; // counts uploads, so cached copies of the picture see a new one

    char data_dir[fe_path_max];
    char settings_path[fe_path_max];
    char states_dir[fe_path_max];
    char nvram_dir[fe_path_max];
    char screenshots_dir[fe_path_max];
    char movies_dir[fe_path_max];
    char log_path[fe_path_max];

    fe_ini ini;
    int settings_read; // 0 not yet, 1 read, 2 missing, 3 there but unreadable (never written)
    // The player was told at a quit that the settings cannot be written; the
    // next quit leaves without them unless they can be written then.
    int settings_loss_told;
    fe_settings settings;
    fe_binding bindings[fe_max_inputs];
    fe_binding hotkeys[fe_hotkey_count];

    fe_adapter adapter_copy;
    fe_profile profile;
    // Why a profile that was asked for or found is not used, for the start-up's
    // notices ("" when there is nothing to say).
    char profile_problem[fe_path_max + 300];
    int features[fe_feature_count];
    char feature_summary[400];

    char rom_path[fe_path_max];
    int rom_loaded;
    char rom_banner[512];

    int running;
    int paused;
    int menu_open;
    int quit_requested;
    // The signal (SIGTERM, SIGINT, SIGHUP) that asked the program to end, 0
    // none: the exit writes are each tried once and a failure gives exit code 1.
    int quit_signal;

    uint32_t *picture;
    uint16_t *picture16;
    uint32_t *display_picture;
    uint8_t picture_lut[256];
    int lut_dirty;

    int16_t *audio_buffer;

    uint64_t perf_freq;
    // While clock_manual is set, fe_now reads clock_ticks instead of the
    // performance counter, so a test decides how much time a pass sees.
    int clock_manual;
    uint64_t clock_ticks;
    uint64_t last_pass_time;
    double pace_acc_ms;
    // The last present came back well before a refresh period: vsync does not
    // wait here (software or dummy renderer, hidden window), so passes sleep by time.
    int present_returns_early;
    // While no game frame runs (menu open, paused, no game) a pass draws only
    // when the screen changes, and the main loop waits for events in between.
    int still;              // the last pass ran no game frame
    uint64_t still_draw_at; // when a still screen is next drawn (0: at once)

    double frame_ms_avg;
    double fps;
    double present_rate;
    uint64_t rate_window_start;
    int rate_frames;
    int rate_presents;

    uint64_t frame_count;

    int exit_after_frames;
    char exit_screenshot[fe_path_max];
    int exit_code; // what fe_main returns after a run
    // Set by in-process callers (tests) that choose a video driver without a
    // display on purpose; a start there otherwise refuses to open the menu.
    int hidden_window_ok;

    SDL_GameController *controllers[8];
    int controller_count;

    uint32_t input_word;
    int pulse_left[fe_max_inputs];
    int was_pressed[fe_max_inputs];
    int combo_was_held;
    int hold_inputs;

    SDL_AudioDeviceID audio_device;
    SDL_AudioStream *audio_stream;
    SDL_AudioSpec audio_spec;
    uint32_t audio_drops;
    uint32_t audio_underruns;
    fe_audio_control audio_control;

    int slot;
    fe_slot_info slot_info[fe_slot_count];
    int slots_dirty;

    fe_rewind_ring rewind;
    int rewinding;

    FILE *movie_file;
    uint8_t *movie_data;
    uint64_t movie_size;
    uint64_t movie_pos;
    char movie_label[272];      // "PLAY " and a file name of up to 255 bytes
    uint64_t movie_first_frame; // frame_count when the recording began: every frame since adds a word

    // Menu: page stack and per-page selection.
    int pages[fe_page_stack_max];
    int page_depth;
    int page_selection[fe_page_ids];
    int page_scroll[fe_page_ids];
    float highlight_y;
    uint64_t page_opened_at;
    int item_counter;
    int item_count;
    int list_top, list_row_height, list_x, list_width, list_bottom, list_rows;
    char footer_hint[256];
    int footer_lines; // the lines the page's footer hint may take: 1, or 2 where the page asked
    int ui_unit;
    int output_w, output_h;

    // Menu inputs of the current pass.
    int nav_up, nav_down, nav_left, nav_right;
    int nav_accept, nav_back, nav_page_up, nav_page_down;
    int nav_action; // 0, 1 alternate action, 2 clear
    int mouse_x, mouse_y;
    int mouse_moved, mouse_click, mouse_wheel;
    int mouse_last_x, mouse_last_y;
    // Where the pointer was last seen on the screen: at the last motion event,
    // or where it was looked at as the window was made, changed or
    // uncovered; and whether the next motion event only tells where a
    // pointer rests that the window appeared, grew or went full screen under.
    int pointer_screen_x, pointer_screen_y;
    int pointer_seen; // that place is one the window system told
    // From the window's creation until the pointer is first seen in it or the
    // program changes the window again: the window events of its first
    // showing leave the place where the window was made as the one the
    // pointer was last seen at. They may be taken long after they came (a
    // slow start), when the pointer has already moved in.
    int pointer_first_sight;
    int pointer_settling;
    // Where the window system said the pointer was in the window when it last
    // settled, and whether no motion has come since: SDL then still tells a
    // click at the place its last motion left the pointer, which is out of
    // date after the window moved or grew under a still pointer.
    int pointer_window_x, pointer_window_y;
    int pointer_place_newer;
    // When the window last changed under the pointer (shown, moved, grown,
    // switched, uncovered), 0 never: where the window system does not tell
    // the pointer's place on the screen, the enter that it sends for such a
    // change finds a pointer at rest; any other enter is a pointer that
    // moved in, and its motion event chooses the row under it.
    uint64_t window_changed_at;
    int pointer_came_in;
    int stick_direction;      // left-stick navigation: last direction, 0 none
    uint64_t stick_repeat_at; // next repeat of that direction

    // Key capture target.
    int capture_index;
    int capture_field;  // 0 key, 1 alternate key, 2 controller
    int capture_hotkey; // 0 input row, 1 hotkey
    uint64_t capture_started;
    // A modifier key (Alt, Ctrl, Shift, GUI) pressed while nothing else was:
    // it becomes the binding on its key-up unless another key goes down first.
    int capture_modifier; // its scancode, 0 none
    // A key the window system let go and pressed again at once, as it does to
    // bring its key state up to date while the key is held: that press is no
    // new one. Its scancode, 0 none.
    int capture_repressed;

    // Toast, dialog and error page.
    char toast_text[160];
    uint64_t toast_until; // 0 until a frame shows it
    // While the start-up runs, a toast waits for the one shown before it
    // instead of replacing it, so that each of its problems is seen.
    int toasts_wait;
    char (*toast_queue)[160]; // the waiting toasts, oldest first (heap, grows)
    int toast_queued;
    int toast_queue_capacity;
    int dialog_type;
    int dialog_value;
    char dialog_text[256];
    char dialog_path[fe_path_max]; // the ROM path kept for a switch confirmation
    char error_title[64];
    char error_message[700];

    // File browser.
    char browse_folder[fe_path_max];
    fe_list_entry *browse_entries;
    int browse_count;
    int browse_locations;
    int browse_show_all;

    int gadget_editing;
};

// The one frontend state record, cleared by fe_run_suite.
extern fe_app g_fe;
