// Frontend functions shared across the frontend: entry, loop, persistence, audio, ROMs, files and log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "frontend/fe_app.h"

#if defined(__GNUC__)
#define FE_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define FE_PRINTF(a, b)
#endif

// Entry and start-up. fe_main is fe_startup, the main loop and fe_shutdown.
int fe_main(int argc, char **argv);
// Clears fe_app, takes the suite and reads the command line (--version picks the
// variant); -1 to go on, else the exit code.
int fe_suite_prepare(const fe_suite *suite, int argc, char **argv);
// Everything before the main loop, on the command line fe_suite_prepare read
// (argv[0] names the program); -1 to go on, else the exit code.
int fe_startup(int argc, char **argv);
void fe_shutdown();
// The executable's folder (ends with '/'), empty when unknown.
const char *fe_exe_dir();
// Content size of the window from the scale, the picture height, aspect and rotation.
void fe_window_content_size(int scale, int *w, int *h);
// The largest scale up to `scale` whose window the desktop of the window's
// display (display 0 before there is a window) holds with room for a frame
// and panels around it; 1 at least. A larger Window Size keeps the player's
// choice for a larger screen.
int fe_window_fit_scale(int scale);
// The display's usable area (its whole bounds when that is unknown); 0 when neither is known.
int fe_display_room(int display, SDL_Rect *room);
// The frame a window manager draws around the window (0 each when there is none).
struct fe_window_frame {
    int top, left, bottom, right;
};
// Where a window with frame `frame` and inside size w x h at inside position
// (x, y) goes so that it lies in `room`, frame and all: the size cut to the
// room less the frame, the position moved as little as it must. The least
// size the window may take is 320 x 240, less where the room holds no more.
struct fe_window_box {
    int x, y, w, h;
    int min_w, min_h;
};
fe_window_box fe_fit_window(const SDL_Rect &room, const fe_window_frame &frame, int x, int y, int w, int h);
// Gives the window the size w x h and keeps it inside its display's room.
void fe_place_window(int w, int h);
// Keeps the window where it is, or moves and cuts it to lie inside its display's room.
void fe_keep_window_inside();
// Full screen through the window manager where one does it; elsewhere (a bare
// X screen) the window covers its display itself, without a frame.
void fe_enter_fullscreen();
// Back to a window at the place it had (the caller gives it its size).
void fe_leave_fullscreen();
// Once the manager has had its time: a window it did not make full screen
// covers its display itself, so that the picture is laid out for the size
// the window has.
void fe_check_fullscreen();
// Whether the window system makes a window full screen when asked (on X, a
// window manager that says it does), and the size the window has there
// (0 where only SDL's own idea of it is known).
int fe_window_system_fullscreens(SDL_Window *window);
int fe_window_real_size(SDL_Window *window, int *w, int *h);
// A window not yet shown asks to be full screen from its first sight (on X,
// in the state the window manager reads as it takes the window on).
void fe_window_system_fullscreen_when_shown(SDL_Window *window);
// A window not yet shown is black from its first sight, before the program
// presents a picture in it (on X, its background).
void fe_window_system_black_when_shown(SDL_Window *window);
// Where the pointer is on the screen and, where asked (in_x, in_y), in the
// window, where the window system tells it (X, Windows, macOS); 0 where only
// SDL's idea of its place in the window is known.
int fe_pointer_on_screen(SDL_Window *window, int *x, int *y, int *in_x = nullptr, int *in_y = nullptr);
// Window title "%s - %s" of the suite and version titles.
void fe_window_title(char *out, size_t cap);
// Cleaned per-user folder name of a title (':' as " -", <>"/\|?* as '_').
void fe_pref_folder_name(const char *title, char *out, size_t cap);

// Steps shared by many pages.
void fe_release_inputs();
void fe_audio_flush();
void fe_movie_stop();
uint64_t fe_now(); // performance counter

// Messages (the display frame shows them). A toast's two seconds run from
// its first frame on screen.
void fe_toast(const char *fmt, ...) FE_PRINTF(1, 2);
// Whether a toast waits for its first frame or is on screen.
bool fe_toast_showing();
// The frame just presented showed the toast: its seconds run from now, if they do not yet.
void fe_toast_on_screen();
// Shows the next waiting toast once the one shown has run out; 1 when it did.
int fe_toast_next();
void fe_report_error(const char *title, const char *fmt, ...) FE_PRINTF(2, 3);

// Main loop and frame step.
void fe_main_loop();
void fe_main_pass();
// Milliseconds the main loop waits for an event after a pass that ran no game
// frame: until the screen next changes by itself, at most a second; 0 after
// a pass that played.
int fe_still_wait_ms();
void fe_step_frame();
void fe_start_game();
// Ends the running game, autosaving first when asked. When that autosave
// fails the game goes on, the error page says why and 0 is returned.
int fe_end_game(int autosave);
// Whether the error page shows a failed autosave that kept a game from ending.
bool fe_autosave_failure_shown();
// How the player asked to quit: the window's close (a quit event) or Exit in the menu.
enum fe_quit_way { fe_quit_by_close, fe_quit_by_exit };
// At the player's quit: whether the settings are written. When they cannot
// be, the error page says why over the menu, in the words of the way the
// player came, and the program stays; asked again while they still cannot be
// written, the player leaves without them.
bool fe_settings_kept_at_quit(fe_quit_way way);
// SIGTERM, SIGINT or SIGHUP: the game ends (its autosave tried once) and the
// program leaves after the pass; the exit writes then are each tried once,
// and any that fails is said with its cause and gives exit code 1.
void fe_quit_on_signal(int signal);
// Writes the NVRAM file when it is due; 0 when that failed (said in the log).
int fe_nvram_save();
// Pacing: with display sync one frame runs; otherwise elapsed time is added to the
// accumulator (capped at four periods) and up to four frames run while a period is due.
// step runs one frame and returns whether the game still runs (null: count only).
// Returns the frames run.
int fe_pace_frames(double *acc_ms, double elapsed_ms, double period_ms, int display_sync, int (*step)(void *user),
                   void *user);
// Whole milliseconds to sleep after a pass.
int fe_pace_sleep_ms(int vsync, int idle, double period_ms, double acc_ms);

// Settings.
void fe_settings_defaults();
int fe_default_window_scale();
// Reads settings.ini into the store, once: later calls give the first result
// (1 read, 2 missing, 3 there but unreadable, which is then never written).
int fe_settings_read();
int fe_settings_load();
// Writes settings.ini from the settings. A failed write is toasted, or, when
// why is given, its reason handed to the caller. 0 also when the file was
// unreadable at start (kept as it is).
int fe_settings_save(char *why = nullptr, size_t why_size = 0);
void fe_dips_load();
void fe_dips_defaults(uint16_t *words);
void fe_bindings_defaults(); // input rows from the table, hotkeys from theirs
void fe_settings_clamp(fe_settings *s);
int fe_gadget_total(); // 3 own gadgets plus the descriptor's (at most 11)
const char *fe_gadget_key(int index);
int fe_path_is_storable(const char *path); // no line breaks

struct fe_hotkey_def {
    const char *key;
    const char *label;
    int default_key;
    int default_alt_key;
};
extern const fe_hotkey_def fe_hotkey_defs[fe_hotkey_count];

// Profiles and features.
void fe_profile_apply(const char *profile_path);
int fe_profile_load_file(fe_profile *p, const char *path);
int fe_profile_parse(fe_profile *p, const char *text, size_t length);
void fe_compute_features();

// Save states.
uint8_t *fe_state_build(size_t *size_out);
const uint8_t *fe_state_parse(const uint8_t *data, size_t size, fe_slot_info *info, size_t *payload_size_out,
                              char *error, size_t error_size);
// Loads a save-state container held in memory into the game; 0 with the reason when it is refused.
int fe_state_load(const uint8_t *data, size_t size, char *why, size_t why_size);
enum fe_state_load_result { fe_state_unreadable, fe_state_refused, fe_state_loaded };
// Reads a save-state file and loads it; why gets the reader's reason or the refusal's.
fe_state_load_result fe_state_load_file(const char *path, char *why, size_t why_size);
// The slot's path, its folder made; 0 when the path does not fit. Why the
// folder cannot be made goes to folder_why ("" when it is there).
int fe_state_path(int slot, char *path_out, char *folder_why = nullptr, size_t folder_why_size = 0);
void fe_scan_slots();
// Saves to a slot (0 the autosave). A failure is toasted, or, when why is
// given, left to the caller with its reason in why.
int fe_save_slot(int slot, char *why = nullptr, size_t why_size = 0);
int fe_load_slot(int slot);
// The error page of a state that could not be loaded: who ("Slot 3"), why,
// and what became of the game.
void fe_report_state_refused(const char *who, const char *why, const char *after);

// Rewind and movies.
void fe_rewind_make();
void fe_rewind_free();
void fe_rewind_capture();
void fe_rewind_step();
// Stores one packed snapshot block (header + zlib data) of `bytes` bytes in
// the ring, which takes ownership; the oldest go while the ring holds more
// than its budget (the new one too, when it alone does not fit).
void fe_rewind_store(fe_rewind_ring *r, uint8_t *block, uint64_t bytes);
// A new memory limit, held at once.
void fe_rewind_set_budget(uint64_t bytes);
int fe_movie_record();
// Appends one frame's input word to the recording.
void fe_movie_append(uint32_t word);
int fe_movie_play_latest();

// Audio.
void fe_open_audio();
void fe_close_audio();
void fe_push_audio(const int16_t *samples, int frames);
int fe_audio_buffer_frames(int latency_ms);
int fe_audio_gain(int volume, int mute);
int16_t fe_audio_scale(int16_t sample, int gain);
// Whether a chunk must be dropped given the queued bytes, byte rate and latency.
int fe_audio_should_drop(uint32_t queued, int byte_rate, int latency_ms);
// The pass's pacing as the audio needs it, given the display refresh when display
// sync runs one frame per refresh (0 otherwise): returns the scale for the pass's
// elapsed time (1 under display sync).
double fe_audio_pacing(int display_sync_hz);
// Where converted audio goes: the open device's queue, or a stand-in consumer.
struct fe_audio_sink {
    uint32_t (*queued)(void *user);
    void (*queue)(void *user, const void *data, uint32_t bytes);
    void (*clear)(void *user);
    void *user;
};
void fe_audio_set_sink(const fe_audio_sink *sink); // null: the device

// ROM sets.
void fe_rom_search(const char *rom_hint, char *path);
void fe_rom_status();
int fe_load_rom(const char *path);
void fe_rom_chosen(const char *path);
// The absolute, normalised form of a path (from the working folder when relative),
// as ROM paths are stored; 0 when it cannot be made or does not fit.
int fe_path_absolute(const char *path, char *out, size_t cap);

// Events and controllers.
int fe_handle_events(); // returns the events handled that can change the screen
void fe_handle_event(const SDL_Event *e);
int fe_open_controllers();
void fe_close_controllers();
void fe_toggle_fullscreen();

// Files and paths (UTF-8, '/' separated).
// The largest file of each kind the program reads: anything larger is refused
// before it is read. A whole-file read takes at most 2 GiB - 1 bytes.
constexpr uint64_t fe_read_whole_max = 0x7fffffff;
// settings.ini: what the program writes is below 25 KiB, but the file may be
// edited or generated. Each entry costs a fixed record of about 2 KiB in the
// store, so the entries are bounded too; a read keeps room for the program's
// own keys so that what it read can always be written back.
constexpr uint64_t fe_settings_max_bytes = 8u << 20;
constexpr int fe_settings_max_entries = 100000;
constexpr int fe_settings_own_entries = 2000;
constexpr uint64_t fe_profile_max_bytes = 1u << 20;
// A board state is some hundreds of KiB; the container adds its header and a
// thumbnail of at most 1024 x 1024 pixels.
constexpr uint64_t fe_state_payload_max = 16u << 20;
constexpr uint64_t fe_state_max_bytes = 104 + 1024 * 1024 * 2 + fe_state_payload_max;
// A movie's start state and 64 MiB of input words (78 hours at 60 frames a second).
constexpr uint64_t fe_movie_max_bytes = 12 + fe_state_max_bytes + (64u << 20);

FILE *fe_fopen_utf8(const char *path, const char *mode);
// A new file that shows under its name only with its whole start (written
// beside it first), open without a buffer to append after it. Null on
// failure, nothing left behind, why given the reason; *taken is 1 when
// something already has the name.
FILE *fe_create_with_start(const char *path, const void *start, size_t size, char *why, size_t why_size, int *taken);
// Cuts a file written through an unbuffered stream back to start plus whole
// unit-byte records (a failed write may leave part of one); records gets how
// many it keeps. 0 when the file cannot be asked or cut.
int fe_keep_whole_records(FILE *f, uint64_t start, uint64_t unit, uint64_t *records);
// The whole regular file plus a NUL byte after it. A file above max_size is
// refused before anything is allocated; why (when given) gets the reason of a failure.
uint8_t *fe_read_file(const char *path, size_t *size_out, uint64_t max_size = fe_read_whole_max, char *why = nullptr,
                      size_t why_size = 0);
// 1 when path is a regular file of at most max_size bytes that can be opened; else why gets the reason.
int fe_file_check(const char *path, uint64_t max_size, char *why, size_t why_size);
// Writes through a temporary file and a rename, only where nothing is or over a
// regular file that may be written (symbolic links followed to their target);
// otherwise nothing is written and why gets the reason.
int fe_write_file_atomic(const char *path, const void *data, size_t size, char *why = nullptr, size_t why_size = 0);
// Removes what interrupted writes of the program's own files left in its folders.
void fe_remove_stale_temps();
// Removes the temporary files that writes of path by processes now gone left
// beside it ("<path>.tmp-<process>-<serial>"), symbolic links left alone.
void fe_remove_stale_temps_of(const char *path);
int fe_is_file(const char *path);
int fe_is_dir(const char *path);
int fe_is_missing(const char *path); // nothing there (not merely unreadable)
// Makes the folder and its missing parents; 1 when it is a folder then. Else
// why gets the first step that failed ("cannot create folder X: reason").
int fe_mkdirs(const char *path, char *why = nullptr, size_t why_size = 0);
int fe_path_join(char *out, size_t size, const char *folder, const char *name);
const char *fe_path_basename(const char *path);
void fe_path_parent(const char *path, char *out, size_t size);
int fe_user_profile_dir(char *out, size_t size);
// The working folder with a '/' at its end; 0 when it is unknown or does not fit.
int fe_working_folder(char *out, size_t size);
int fe_list_folder(const char *folder, fe_list_entry **list_out);
int fe_list_drives(fe_list_entry **list_out);
int fe_trim(char *text);
// Bounded formatting: an overlong text is cut; returns the length it wanted.
int fe_format(char *out, size_t cap, const char *fmt, ...) FE_PRINTF(3, 4);
// Copies src cut to cap - 1 bytes; returns the length stored.
size_t fe_copy(char *dst, size_t cap, const char *src);
int fe_delete_file(const char *path);

// Log.
// Opens the log truncated, under the rule of the other writers (nothing there
// or a writable regular file of one name; a link, a file with other hard links,
// a FIFO, device or folder is left alone); 1 when it is open, else why gets the
// reason and lines go to stderr only.
int fe_log_open(const char *path, char *why = nullptr, size_t why_size = 0);
void fe_log_close();
void fe_log(const char *fmt, ...) FE_PRINTF(1, 2);

// PNG and screenshots.
int fe_write_png(const char *path, const uint8_t *rgb, int width, int height, char *why = nullptr, size_t why_size = 0);
// The last picture, turned by rotation as on screen, as a PNG at path; why gets the reason of a failure.
int fe_write_picture_png(const char *path, int rotation, char *why, size_t why_size);
// A PNG of the last picture in the screenshots folder; the toast says where, or why it failed.
void fe_screenshot();
// Rotates an XRGB picture into RGB bytes; out must hold w*h*3 bytes.
void fe_picture_to_rgb(const uint32_t *picture, int w, int h, int rotation, uint8_t *out);
