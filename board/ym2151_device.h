// The board's YM2151: our engine on the board's clock (the clock of each access
// inside the chip's sample, the wake-up at the chip's next flag) and tied to the
// Z80's interrupt line.
#pragma once

#include "base/state_io.h"
#include "board/scheduler.h"
#include "opm/opm.h"

#include <cstdint>

namespace krv {

using ym_stream_hook = void (*)(void *user);
using ym_irq_cb = void (*)(void *user, int32_t level);

struct ym2151_device final : opm::opm_interface {
    static constexpr uint32_t max_blob = 0x100000;
    // The furthest the chip's next flag lies from the wake-up's arming: timer B's
    // longest count and a write's landing.
    static constexpr uint32_t longest_wakeup_clocks = 1024 * 256 + 256;

    void *user = nullptr;
    ym_stream_hook stream_hook = nullptr;
    ym_irq_cb irq = nullptr;
    opm::ym2151 chip{*this};
    scheduler *sched = nullptr;
    uint32_t clock = 0;
    board_timer *wakeup_timer = nullptr;
    // The chip's samples made for the board's stream since the board started: sample k
    // starts at the board's clock 64 k.
    uint64_t samples = 0;

    ym2151_device() = default;
    ym2151_device(const ym2151_device &) = delete;
    ym2151_device &operator=(const ym2151_device &) = delete;

    void configure(scheduler *s, uint32_t clock_hz, board_timer *wakeup);
    // The chip's own rate: 64 input clocks a sample.
    double sample_rate() const { return clock / double(opm::ym2151::clocks_per_sample); }
    // The input clocks that have begun by time t, and the time a clock begins.
    uint64_t clocks_at(board_time t) const;
    board_time time_of(uint64_t clocks) const { return board_time::from_cycles(clocks, clock); }
    // The samples the chip has made by time t: those before the one t falls in.
    uint64_t samples_by(board_time t) const { return clocks_at(t) / opm::ym2151::clocks_per_sample; }

    // The Z80's view: the stream is brought up to now before each access.
    void write(uint32_t port, uint8_t data);
    uint8_t read(uint32_t port);
    void reset() { chip.reset(); }
    // The wake-up's expiry: the flags and the line take what is due by now.
    void wake();
    // After a state's load, once `samples` is known: whether the wake-up stands where the
    // chip asked for it (its next flag), the chip itself untouched. One that does not is
    // armed there if `repair`, else left as it was.
    bool rearm(bool repair);

    // A mode write or interrupt check that a state of the builds before left waiting.
    static void deferred_mode_write(void *user, int32_t param);
    static void deferred_check_interrupts(void *user, int32_t param);
    void generate(int32_t *left, int32_t *right, uint32_t count);
    void save_state(state_writer &w) const;
    // `host_flags`: where the builds before had timer A's and B's next flag (as the chip's
    // restore takes them), for a blob of theirs. A refusal fails the reader; `older_form`:
    // the chip took a blob of an older form than its own saves.
    void load_state(state_reader &r, bool &older_form, const int64_t *host_flags = nullptr);

    // The engine's calls.
    void set_wakeup(int64_t clock_from_next_sample) override;
    void update_irq(bool asserted) override;

private:
    board_time now() const { return sched ? sched->now() : board_time{}; }
    // The clock of now from the start of the next sample the chip makes.
    uint32_t clock_in_sample() const;
    // The timer's expiry for the chip's last request (never: none), and the timer put there.
    board_time wakeup_expiry() const;
    bool wakeup_at(board_time at) const;
    void arm_wakeup();

    // The chip's last request: clocks from the start of its next sample (negative: none).
    // A blob's restore asks before the stream's count is known, so a load only notes it.
    int64_t wakeup_asked = -1;
    bool loading = false;
};

} // namespace krv
