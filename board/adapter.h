// The game side of the frontend seam: the three version descriptors with
// their input, DIP and gadget tables, the adapter operations over the one
// board, and the adapter's globals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board.h"
#include "frontend/fe_adapter.h"

namespace krv {

extern board *g_board;
extern bool g_board_ready;
extern int g_board_version;
extern uint8_t g_dip_memory[3];
extern fe_adapter g_adapters[3];

extern const fe_input_def adapter_inputs[26];
extern const fe_dip_def adapter_dips[10];
extern const fe_gadget_def adapter_gadgets[4];
extern const char adapter_about[];

// Fills g_adapters once from the version table; later calls do nothing.
void adapter_build_descriptors();
// The suite record that main hands to the frontend.
fe_suite adapter_suite();
// Destroys any board the adapter still holds.
void adapter_destroy_board();

bool adapter_verify_rom_set_orvane(const char *path, char *err, size_t errlen);
bool adapter_verify_rom_set_tessaly(const char *path, char *err, size_t errlen);
bool adapter_verify_rom_set_quorrin(const char *path, char *err, size_t errlen);
bool adapter_load_and_start_orvane(const char *path, char *err, size_t errlen);
bool adapter_load_and_start_tessaly(const char *path, char *err, size_t errlen);
bool adapter_load_and_start_quorrin(const char *path, char *err, size_t errlen);
bool adapter_load_and_start(int version, const char *path, char *err, size_t errlen);
void adapter_unload();
void adapter_reset();
void adapter_set_dips(const uint16_t *words);
void adapter_set_inputs(uint32_t bits);
int adapter_run_frame(int16_t *stereo_out, int *frames_out, char *err, size_t errlen);
void adapter_video_frame_32(uint32_t *out);
void *adapter_save_state(size_t *len_out);
bool adapter_state_compatible(const void *data, size_t len, char *err, size_t errlen);
bool adapter_load_state(const void *data, size_t len, char *err, size_t errlen);
uint32_t adapter_rom_fingerprint();

// The frame's float samples to 16-bit stereo with equal channels; returns the frames written.
int adapter_convert_audio(const float *samples, size_t count, int16_t *stereo_out);
int16_t adapter_sample_to_i16(float s);

bool gadget_version(char *out, size_t cap);
bool gadget_timer(char *out, size_t cap);
bool gadget_score_p1(char *out, size_t cap);
bool gadget_score_p2(char *out, size_t cap);
bool gadget_bcd_score(uint32_t address, char *out, size_t cap, const char *prefix);

} // namespace krv
