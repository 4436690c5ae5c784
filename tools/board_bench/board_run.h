// Headless driving of the board through its descriptor: frame runs that
// collect the audio, the picture grab, hashes, and the picture as a PNG file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/fe_adapter.h"

namespace krv::bench {

// A load drops the ADPCM samples the mix still held at the save (at most
// three, each paired with up to ten YM2151 samples at the lower rate), so up
// to 30 stereo frames after a reload may differ from an unbroken run; replay
// checks compare the audio from this many frames on.
constexpr size_t replay_settle_frames = 32;

// True when `replay` (run from a reloaded state) matches `original` from its
// sample `from` on, apart from the settle frames.
bool replay_audio_matches(const std::vector<int16_t> &original, size_t from, const std::vector<int16_t> &replay);

constexpr uint64_t hash_seed = 0xcbf29ce484222325ull;
uint64_t hash_bytes(const void *data, size_t size, uint64_t seed = hash_seed);

// The audio of a run as it comes: the hash of every sample (the same value as
// hash_bytes over all of them), their count, and the hash of the samples from
// tail_from on, for replay checks without keeping the samples.
struct audio_digest {
    uint64_t hash = hash_seed;
    uint64_t count = 0; // int16 samples, both channels
    uint64_t tail_from = 0;
    uint64_t tail_hash = hash_seed;
    void add(const int16_t *samples, size_t n);
    // The tail starts after the settle frames that follow the samples so far.
    void start_tail() {
        tail_from = count + 2 * replay_settle_frames;
        tail_hash = hash_seed;
    }
};

// True when `replay` (run from a state saved after `from` samples of
// `original`) matches it apart from the settle frames; both started their
// tails there (original at the save, replay before its first frame).
bool replay_audio_matches(const audio_digest &original, uint64_t from, const audio_digest &replay);

struct run_result {
    bool keep_audio = true;     // false: only the digest, for long runs
    std::vector<int16_t> audio; // stereo frames of every frame run, when kept
    audio_digest digest;
    std::vector<uint32_t> picture; // 384 x 224 of the last frame
    int frames = 0;
    std::string error; // the first frame error, if any
};

// Loads the set and starts a game as the frontend does (DIP defaults, reset).
bool start_game(const fe_adapter &a, const char *path, std::string &error);
// Runs `frames` frames with no input pressed, appending to `out`.
void run_frames(const fe_adapter &a, int frames, run_result &out);
void grab_picture(const fe_adapter &a, run_result &out);
uint64_t work_ram_hash();

// Writes an XRGB picture (the descriptor's video_frame_32) as a PNG file.
bool write_png(const char *path, const uint32_t *xrgb, int width, int height);

} // namespace krv::bench
