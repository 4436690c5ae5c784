// Frame runs over a descriptor, hashes and the picture as a PNG file.
#include "tools/board_bench/board_run.h"

#include <algorithm>

#include "board/adapter.h"
#include "formats/png.h"

namespace krv::bench {

// Drives a board through its descriptor: start_game loads and resets it, run_frames advances it
// and gathers the sound in a run_result, and grab_picture reads the picture afterwards. Each hash
// can continue from an earlier one through its seed, which lets the digest grow frame by frame and
// still equal one hash over the whole sound. A reloaded run can be checked against the unbroken
// one from kept samples or from digests alone.
uint64_t hash_bytes(const void *data, size_t size, uint64_t seed) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint64_t h = seed;
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

bool replay_audio_matches(const std::vector<int16_t> &original, size_t from, const std::vector<int16_t> &replay) {
    if (from > original.size() || original.size() - from != replay.size()) return false;
    // Settle frames are stereo, so 32 of them skip 64 values; a replay shorter than that matches
    // on its length alone.
    const size_t skip = std::min(replay.size(), 2 * replay_settle_frames);
    return std::equal(replay.begin() + ptrdiff_t(skip), replay.end(), original.begin() + ptrdiff_t(from + skip));
}

void audio_digest::add(const int16_t *samples, size_t n) {
    hash = hash_bytes(samples, n * sizeof *samples, hash);
    if (count + n > tail_from) {
        // A block may straddle the start of the tail: with count 4000, n 1000 and tail_from 4064,
        // 64 samples are skipped and 936 hashed.
        const size_t skip = count >= tail_from ? 0 : size_t(tail_from - count);
        tail_hash = hash_bytes(samples + skip, (n - skip) * sizeof *samples, tail_hash);
    }
    count += n;
}

bool replay_audio_matches(const audio_digest &original, uint64_t from, const audio_digest &replay) {
    return from <= original.count && original.count - from == replay.count && original.tail_hash == replay.tail_hash;
}

bool start_game(const fe_adapter &a, const char *path, std::string &error) {
    char err[512] = {};
    if (!a.load_and_start(path, err, sizeof err)) {
        error = err;
        return false;
    }
    uint16_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    for (uint32_t i = 0; i < a.dip_count; ++i) {
        const fe_dip_def &d = a.dips[i];
        // Only the bits under the mask change: mask 0x0003 with default 0x0001 turns 0xFFFF into
        // 0xFFFD. The bank must be 0 to 2.
        words[d.bank] = uint16_t((words[d.bank] & ~d.mask) | d.default_value);
    }
    a.set_dips(words);
    a.reset();
    return true;
}

void run_frames(const fe_adapter &a, int frames, run_result &out) {
    int16_t buf[2 * 2048];
    for (int f = 0; f < frames; ++f) {
        a.set_inputs(0);
        int n = 0;
        char err[256] = {};
        // A failing frame does not end the run, and later errors do not replace the first.
        if (a.run_frame(buf, &n, err, sizeof err) != 0 && out.error.empty()) out.error = err;
        out.digest.add(buf, size_t(2 * n));
        if (out.keep_audio) out.audio.insert(out.audio.end(), buf, buf + 2 * n);
        ++out.frames;
    }
}

void grab_picture(const fe_adapter &a, run_result &out) {
    out.picture.assign(size_t(a.width) * a.height, 0);
    a.video_frame_32(out.picture.data());
}

uint64_t work_ram_hash() { return g_board ? hash_bytes(g_board->work_ram, sizeof g_board->work_ram) : 0; }

bool write_png(const char *path, const uint32_t *xrgb, int width, int height) {
    // A size that is not positive gives no pixels, so xrgb is not read.
    const size_t pixels = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    std::vector<uint8_t> rgb;
    rgb.reserve(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        rgb.push_back(uint8_t(xrgb[i] >> 16));
        rgb.push_back(uint8_t(xrgb[i] >> 8));
        rgb.push_back(uint8_t(xrgb[i]));
    }
    return formats::write_png(path, rgb.data(), width, height);
}

} // namespace krv::bench
