// The board's YM2151: our engine tied to the scheduler (timers, busy period,
// deferred mode writes and interrupt checks) and to the Z80's interrupt line.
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
    // The longest count of each timer in clocks: timer A counts up to 1,024
    // steps of 64 clocks, timer B up to 256 steps of 1,024.
    static constexpr uint32_t timer_max_clocks[2] = {64 * 1024, 1024 * 256};

    void *user = nullptr;
    ym_stream_hook stream_hook = nullptr;
    ym_irq_cb irq = nullptr;
    opm::ym2151 chip{*this};
    scheduler *sched = nullptr;
    uint32_t clock = 0;
    board_timer *timers[2] = {};
    board_time busy_end{};
    uint8_t enabled = 1;
    int32_t mode_write_sync_id = 0;
    int32_t check_irq_sync_id = 0;

    ym2151_device() = default;
    ym2151_device(const ym2151_device &) = delete;
    ym2151_device &operator=(const ym2151_device &) = delete;

    void configure(scheduler *s, uint32_t clock_hz, board_timer *timer_a, board_timer *timer_b, int32_t mode_write_id,
                   int32_t check_irq_id);
    uint32_t sample_rate() const { return opm::ym2151::sample_rate(clock); }
    // How long the chip stays busy after a data write.
    board_time busy_period() const { return board_time::from_cycles(opm::ym2151::busy_clocks, clock); }

    // The Z80's view: the stream is brought up to now before each access.
    void write(uint32_t port, uint8_t data);
    uint8_t read(uint32_t port);
    void reset() { chip.reset(); }

    static void deferred_mode_write(void *user, int32_t param);
    static void deferred_check_interrupts(void *user, int32_t param);
    void generate(int32_t *left, int32_t *right, uint32_t count);
    void save_state(state_writer &w) const;
    void load_state(state_reader &r);

    // The engine's calls, in slot order.
    void sync_mode_write(uint8_t data) override;
    void sync_check_interrupts() override;
    void set_timer(uint32_t index, int32_t duration_in_clocks) override;
    void set_busy_end(uint32_t clocks) override;
    bool is_busy() override;
    void update_irq(bool asserted) override;

private:
    board_time now() const { return sched ? sched->now() : board_time{}; }
};

} // namespace krv
