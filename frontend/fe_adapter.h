// The game/frontend seam: the per-version descriptor, its table rows and the suite of versions.
#pragma once

#include <cstddef>
#include <cstdint>

// One game input: its bit in the 32-bit input word and its default sources.
struct fe_input_def {
    const char *key;
    const char *label;
    int32_t player; // 0 any, 1, 2
    uint32_t mask;
    int32_t default_key;     // SDL scancode, -1 none
    int32_t default_alt_key; // SDL scancode, -1 none
    int32_t default_button;  // controller button 0..99, axis 100 + 2*axis + positive, -1 none
    int32_t pulse_frames;    // above 0: a fresh press holds the bit this many frames
};

struct fe_dip_option {
    const char *label;
    uint16_t value;
};

struct fe_dip_def {
    const char *key;
    const char *label;
    int32_t bank;
    uint16_t mask;
    uint16_t default_value;
    int32_t option_count;
    fe_dip_option options[20];
};

struct fe_gadget_def {
    const char *key;
    const char *label;
    bool (*read)(char *out, size_t cap);
};

// A null operation means the feature is absent.
struct fe_adapter {
    const char *id;
    const char *title;
    const char *subtitle;
    const char *full_title;
    const char *rom_hint;
    uint32_t width;
    uint32_t height;
    double aspect;
    int32_t rotation;
    double frame_rate;
    double sample_rate;
    uint32_t audio_frames_max;
    uint32_t dip_banks;
    uint32_t players;
    const fe_input_def *inputs;
    uint32_t input_count;
    const fe_dip_def *dips;
    uint32_t dip_count;
    const fe_gadget_def *gadgets;
    uint32_t gadget_count;
    bool (*verify_rom_set)(const char *path, char *err, size_t errlen);
    bool (*load_and_start)(const char *path, char *err, size_t errlen);
    void (*unload)();
    void (*reset)();
    void (*set_dips)(const uint16_t *words);
    void (*set_inputs)(uint32_t bits);
    int (*run_frame)(int16_t *stereo_out, int *frames_out, char *err, size_t errlen);
    void (*video_frame_16)(uint16_t *rgb555);
    void (*video_frame_32)(uint32_t *xrgb);
    void *(*save_state)(size_t *len_out);
    bool (*state_compatible)(const void *data, size_t len, char *err, size_t errlen);
    bool (*load_state)(const void *data, size_t len, char *err, size_t errlen);
    uint32_t (*rom_fingerprint)();
    const char *build;
    size_t (*nvram_save)(void *buf, size_t cap);
    bool (*nvram_load)(const void *data, size_t len);
    bool (*nvram_needs_save)();
    const char *profile_id;
};

struct fe_suite {
    const char *id;
    const char *title;
    const char *about;
    const fe_adapter *variants;
    int count; // 1..8
};

// Runs the frontend over the suite; returns the process exit code.
int fe_run_suite(const fe_suite *suite, int argc, char **argv);
