// Every single-bit flip of a board state taken from a running test set,
// apart from the RAM blocks (plain data the load takes as it is): each
// either fails to load, leaving the board as it was, or loads and the next
// frame still reaches its vblank. The bits are dealt to shards that ctest
// runs side by side.
#include <string>

#include "tests/board/board_fixture.h"
#include "tests/board/state_layout.h"

namespace krv {
namespace {

constexpr int shard_count = 8;

class state_flip : public test::board_fixture, public ::testing::WithParamInterface<int> {};

TEST_P(state_flip, every_bit_is_refused_or_the_frames_go_on) {
    run(100);
    const std::vector<uint8_t> good = save();
    const size_t ram = test::off_work_ram(good), ram_end = ram + test::ram_blocks_size;
    size_t tried = 0, loaded = 0;
    std::vector<uint8_t> bad = good;
    for (size_t at = size_t(GetParam()); at < good.size() && !HasFailure(); at += shard_count) {
        if (at >= ram && at < ram_end) continue;
        for (int bit = 0; bit < 8; ++bit) {
            bad[at] = uint8_t(good[at] ^ (1u << bit));
            loaded += test::check_damaged_load(good, bad, "byte " + std::to_string(at) + " bit " + std::to_string(bit));
            ++tried;
        }
        bad[at] = good[at];
    }
    EXPECT_GT(tried, 20000u);
    EXPECT_GT(loaded, 0u);
    EXPECT_LT(loaded, tried);
}

INSTANTIATE_TEST_SUITE_P(shards, state_flip, ::testing::Range(0, shard_count));

} // namespace
} // namespace krv
