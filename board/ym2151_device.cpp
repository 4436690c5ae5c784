// The YM2151 device: scheduler glue, chunked generation and its state block.
#include "board/ym2151_device.h"

#include <algorithm>
#include <vector>

namespace krv {

void ym2151_device::configure(scheduler *s, uint32_t clock_hz, board_timer *timer_a, board_timer *timer_b,
                              int32_t mode_write_id, int32_t check_irq_id) {
    sched = s;
    clock = clock_hz;
    timers[0] = timer_a;
    timers[1] = timer_b;
    mode_write_sync_id = mode_write_id;
    check_irq_sync_id = check_irq_id;
    busy_end = {};
    enabled = 1;
}

void ym2151_device::write(uint32_t port, uint8_t data) {
    if (stream_hook) stream_hook(user);
    if (enabled) chip.write(port & 1, data);
}

uint8_t ym2151_device::read(uint32_t port) {
    if (stream_hook) stream_hook(user);
    return chip.read(port & 1);
}

void ym2151_device::deferred_mode_write(void *u, int32_t param) {
    static_cast<ym2151_device *>(u)->engine->engine_mode_write(uint8_t(param));
}

void ym2151_device::deferred_check_interrupts(void *u, int32_t) {
    static_cast<ym2151_device *>(u)->engine->engine_check_interrupts();
}

void ym2151_device::sync_mode_write(uint8_t data) {
    if (sched)
        sched->synchronize(&deferred_mode_write, this, data, mode_write_sync_id);
    else
        engine->engine_mode_write(data);
}

void ym2151_device::sync_check_interrupts() {
    if (sched && sched->running)
        sched->synchronize(&deferred_check_interrupts, this, 0, check_irq_sync_id);
    else
        engine->engine_check_interrupts();
}

void ym2151_device::set_timer(uint32_t index, int32_t duration) {
    if (index > 1 || !timers[index]) return;
    if (duration < 0)
        timers[index]->enable(false);
    else
        timers[index]->adjust(board_time::from_cycles(uint64_t(duration), clock), int32_t(index));
}

void ym2151_device::set_busy_end(uint32_t clocks) {
    busy_end = board_time::add(now(), board_time::from_cycles(clocks, clock));
}

bool ym2151_device::is_busy() { return now() < busy_end; }

void ym2151_device::update_irq(bool asserted) {
    if (irq) irq(user, asserted ? 1 : 0);
}

void ym2151_device::generate(int32_t *left, int32_t *right, uint32_t count) {
    opm::frame buf[opm::ym2151::max_frames];
    while (count > 0) {
        uint32_t n = std::min(count, opm::ym2151::max_frames);
        chip.generate(buf, n);
        for (uint32_t i = 0; i < n; ++i) {
            left[i] = buf[i].left;
            right[i] = buf[i].right;
        }
        left += n;
        right += n;
        count -= n;
    }
}

void ym2151_device::save_state(state_writer &w) const {
    std::vector<uint8_t> blob;
    chip.save(blob);
    w.u32(uint32_t(blob.size()));
    w.bytes(blob.data(), blob.size());
    w.i32(busy_end.seconds);
    w.i64(busy_end.attoseconds);
    w.u8(enabled);
}

void ym2151_device::load_state(state_reader &r) {
    uint32_t length = r.u32();
    if (length > max_blob || length > r.remaining()) {
        r.fail();
        return;
    }
    std::vector<uint8_t> blob(length);
    if (length > 0) // the reader must not be handed a null buffer
        r.bytes(blob.data(), length);
    board_time busy{r.i32(), r.i64()};
    uint8_t en = r.u8();
    if (busy.attoseconds < 0 || busy.attoseconds >= attos_per_second || en > 1) r.fail();
    // Nothing is touched unless every part is good; the chip checks its own blob.
    if (r.error) return;
    if (!chip.restore(blob)) {
        r.fail();
        return;
    }
    busy_end = busy;
    enabled = en;
}

} // namespace krv
