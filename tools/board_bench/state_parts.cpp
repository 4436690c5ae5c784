// The parts of a board state, in payload order.
#include "tools/board_bench/state_parts.h"

#include <cstring>

#include "board/adapter.h"

namespace krv::bench {

namespace {

// Walks the payload from its start, placing each part where the one before it ended. The order of
// the add calls is therefore the layout, and one wrong size shifts all the parts after it. Sizes
// come from constants, from the board's own fields, from counts read out of the payload, or from
// saving a device and measuring the result.
constexpr size_t slot_block = 4973, timer_entry = 41, sync_entry = 41;

template <typename D> size_t block_size(const D &device) {
    state_writer w;
    device.save_state(w);
    return w.size();
}

} // namespace

std::vector<state_part> state_parts(const std::vector<uint8_t> &p) {
    std::vector<state_part> parts;
    size_t at = 0;
    auto add = [&](const char *name, size_t size, bool plain = false) {
        parts.push_back({name, at, size, plain});
        at += size;
    };
    // Copies the bytes because the offset need not be aligned; a read past the end gives 0.
    auto u32_at = [&p](size_t where) {
        uint32_t v = 0;
        if (where + 4 <= p.size()) std::memcpy(&v, p.data() + where, 4);
        return v;
    };
    add("header", 20);
    add("scheduler", 21);
    add("maincpu slot", slot_block);
    add("audiocpu slot", slot_block);
    // A count of 3 gives 4 + 3 * 41 = 127 bytes.
    add("persistent timers", 4 + timer_entry * u32_at(at));
    const uint32_t m = u32_at(at);
    size_t sorted = 4;
    // The sign of an entry's first word decides its length: entries starting 2 and -1 make 4 + 4 +
    // 41 = 49 bytes.
    for (uint32_t i = 0; i < m; ++i) sorted += int32_t(u32_at(at + sorted)) < 0 ? sync_entry : 4;
    add("sorted list", sorted);
    add("68000", m68000_state_bytes);
    add("z80", z80_state_size);
    add("ym2151", block_size(g_board->ym));
    add("msm6295", block_size(g_board->oki));
    add("work ram", sizeof g_board->work_ram, true);
    add("gfx ram", sizeof g_board->gfx_ram, true);
    add("mzt-a registers", sizeof g_board->regs_a, true);
    add("mzt-b registers", sizeof g_board->regs_b, true);
    add("z80 ram", sizeof g_board->z80_ram, true);
    add("board bytes", 8);
    add("stream clocks", 68);
    add("vblank times", 24);
    add("frame count", 8);
    const size_t video = block_size(g_board->video);
    add("video", 16);
    add("sprite copy", 0x800, true);
    add("palette", video - 16 - 0x800 - 12, true);
    add("video flip", 12);
    return parts;
}

} // namespace krv::bench
