// Headless driving of the board through its descriptor: frame runs that
// collect the audio, the picture grab, hashes, and PNG and WAV writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/fe_adapter.h"

namespace krv::bench {

// A load drops the ADPCM samples the mix still held at the save (at most
// two, each paired with up to ten YM2151 samples at the lower rate), so up
// to 20 stereo frames after a reload may differ from an unbroken run (13 is
// the most seen); replay checks compare the audio from this many frames on.
constexpr size_t replay_settle_frames = 32;

// True when `replay` (run from a reloaded state) matches `original` from its
// sample `from` on, apart from the settle frames.
bool replay_audio_matches(const std::vector<int16_t> &original, size_t from, const std::vector<int16_t> &replay);

uint64_t hash_bytes(const void *data, size_t size, uint64_t seed = 0xcbf29ce484222325ull);

struct run_result {
    std::vector<int16_t> audio;    // stereo frames of every frame run
    std::vector<uint32_t> picture; // 384 x 224 of the last frame
    int frames = 0;
    std::string error;             // the first frame error, if any
};

// Loads the set and starts a game as the frontend does (DIP defaults, reset).
bool start_game(const fe_adapter &a, const char *path, std::string &error);
// Runs `frames` frames with no input pressed, appending to `out`.
void run_frames(const fe_adapter &a, int frames, run_result &out);
void grab_picture(const fe_adapter &a, run_result &out);
uint64_t work_ram_hash();

bool write_png(const char *path, const uint32_t *xrgb, int width, int height);
bool write_wav(const char *path, const std::vector<int16_t> &stereo, uint32_t rate);

} // namespace krv::bench
