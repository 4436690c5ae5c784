// The runner's audio digest: the hash of the samples as they come equals the
// hash of them all, and its replay check agrees with the check on kept samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/board_bench/board_run.h"

namespace krv {
namespace {

std::vector<int16_t> samples(size_t n, uint32_t seed) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t((i + seed) * 2654435761u >> 13);
    return v;
}

// Feeds v in chunks of the given sizes (cycling), starting the tail after `mark` samples.
bench::audio_digest digest_of(const std::vector<int16_t> &v, const std::vector<size_t> &chunks, size_t mark) {
    bench::audio_digest d;
    size_t at = 0, c = 0;
    if (mark == 0) d.start_tail();
    while (at < v.size()) {
        size_t n = std::min(chunks[c++ % chunks.size()], v.size() - at);
        if (at < mark && at + n > mark) n = mark - at;
        d.add(v.data() + at, n);
        at += n;
        if (at == mark) d.start_tail();
    }
    return d;
}

TEST(audio_digest, hashes_the_samples_as_one_block) {
    const std::vector<int16_t> v = samples(5000, 1);
    const uint64_t whole = bench::hash_bytes(v.data(), v.size() * 2);
    for (const std::vector<size_t> &chunks : {std::vector<size_t>{1}, {7, 300}, {2048}, {5000}}) {
        const bench::audio_digest d = digest_of(v, chunks, 1200);
        EXPECT_EQ(d.hash, whole);
        EXPECT_EQ(d.count, v.size());
        const size_t from = 1200 + 2 * bench::replay_settle_frames;
        EXPECT_EQ(d.tail_hash, bench::hash_bytes(v.data() + from, (v.size() - from) * 2));
    }
}

TEST(audio_digest, replay_check_agrees_with_the_kept_samples) {
    const std::vector<int16_t> original = samples(4000, 2);
    const size_t from = 1500;
    const size_t settle = 2 * bench::replay_settle_frames;
    struct change {
        const char *what;
        size_t at;   // index into the replay that differs, or SIZE_MAX
        long resize; // samples added to (or taken from) the replay
        bool same;
    } cases[] = {
        {"unchanged", SIZE_MAX, 0, true},
        {"inside the settle frames", settle - 1, 0, true},
        {"first sample after them", settle, 0, false},
        {"last sample", original.size() - from - 1, 0, false},
        {"one sample short", SIZE_MAX, -1, false},
        {"one sample more", SIZE_MAX, 1, false},
    };
    for (const change &c : cases) {
        std::vector<int16_t> replay(original.begin() + long(from), original.end());
        if (c.at != SIZE_MAX) replay[c.at] = int16_t(replay[c.at] ^ 0x100);
        if (c.resize < 0) replay.pop_back();
        if (c.resize > 0) replay.push_back(7);
        EXPECT_EQ(bench::replay_audio_matches(original, from, replay), c.same) << c.what;
        const bench::audio_digest o = digest_of(original, {333}, from);
        const bench::audio_digest r = digest_of(replay, {100, 41}, 0);
        EXPECT_EQ(bench::replay_audio_matches(o, from, r), c.same) << c.what;
    }
}

} // namespace
} // namespace krv
