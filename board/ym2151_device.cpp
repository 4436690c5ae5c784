// The YM2151 device: the board's clock of each access and wake-up, chunked
// generation and its state block.
#include "board/ym2151_device.h"

#include <algorithm>
#include <vector>

namespace krv {

void ym2151_device::configure(scheduler *s, uint32_t clock_hz, board_timer *wakeup) {
    sched = s;
    clock = clock_hz;
    wakeup_timer = wakeup;
    samples = samples_by(now());
}

// A clock k begins at from_cycles(k): within a second, k's place times the clock's
// period, rounded down, so the clock of a time is its quotient by that period.
uint64_t ym2151_device::clocks_at(board_time t) const {
    if (clock == 0 || t.seconds < 0) return 0;
    const int64_t per = attos_per_second / clock;
    const uint64_t in_second = std::min<uint64_t>(uint64_t(t.attoseconds / per), clock - 1);
    return uint64_t(t.seconds) * clock + in_second;
}

uint32_t ym2151_device::clock_in_sample() const {
    const uint64_t at = clocks_at(now()), base = samples * opm::ym2151::clocks_per_sample;
    return at > base ? uint32_t(std::min<uint64_t>(at - base, 0x7fffffff)) : 0;
}

void ym2151_device::write(uint32_t port, uint8_t data) {
    if (stream_hook) stream_hook(user);
    chip.write(port & 1, data, clock_in_sample());
}

uint8_t ym2151_device::read(uint32_t port) {
    if (stream_hook) stream_hook(user);
    return chip.read(port & 1, clock_in_sample());
}

void ym2151_device::wake() {
    if (stream_hook) stream_hook(user);
    chip.wake(clock_in_sample());
}

void ym2151_device::deferred_mode_write(void *u, int32_t param) {
    auto *d = static_cast<ym2151_device *>(u);
    const uint8_t address = d->chip.address();
    d->chip.write(0, 0x14, d->clock_in_sample());
    d->chip.write(1, uint8_t(param), d->clock_in_sample());
    d->chip.write(0, address, d->clock_in_sample());
}

void ym2151_device::deferred_check_interrupts(void *u, int32_t) { static_cast<ym2151_device *>(u)->wake(); }

void ym2151_device::set_wakeup(int64_t clock_from_next_sample) {
    wakeup_asked = clock_from_next_sample;
    if (!loading) arm_wakeup();
}

board_time ym2151_device::wakeup_expiry() const {
    if (wakeup_asked < 0) return board_time::never();
    const board_time at = time_of(samples * opm::ym2151::clocks_per_sample + uint64_t(wakeup_asked));
    const board_time t = now();
    return t < at ? at : t;
}

// Whether the timer fires at `at` (never: does not fire).
bool ym2151_device::wakeup_at(board_time at) const {
    const bool armed = wakeup_timer->enabled && wakeup_timer->in_sorted_list;
    return at.is_never() ? !armed : armed && wakeup_timer->expire == at;
}

void ym2151_device::arm_wakeup() {
    if (!wakeup_timer) return;
    const board_time at = wakeup_expiry();
    if (at.is_never())
        wakeup_timer->enable(false);
    else
        wakeup_timer->adjust(board_time::sub(at, now()));
}

bool ym2151_device::rearm(bool repair) {
    if (!wakeup_timer || wakeup_at(wakeup_expiry())) return true;
    if (repair) arm_wakeup();
    return repair;
}

void ym2151_device::update_irq(bool asserted) {
    if (irq) irq(user, asserted ? 1 : 0);
}

void ym2151_device::generate(int32_t *left, int32_t *right, uint32_t count) {
    opm::frame buf[opm::ym2151::max_frames];
    while (count > 0) {
        const uint32_t n = std::min(count, opm::ym2151::max_frames);
        // The chip asks for its wake-up from the sample after these.
        samples += n;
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

// The chip's blob, then two fields the builds before kept here: the board's time of the
// busy bit's end (the chip keeps it now: none) and a byte that is always 1.
void ym2151_device::save_state(state_writer &w) const {
    std::vector<uint8_t> blob;
    chip.save(blob);
    w.u32(uint32_t(blob.size()));
    w.bytes(blob.data(), blob.size());
    w.i32(0);
    w.i64(0);
    w.u8(1);
}

void ym2151_device::load_state(state_reader &r, bool &older_form, const int64_t *host_flags) {
    older_form = false;
    const uint32_t length = r.u32();
    if (length > max_blob || length > r.remaining()) {
        r.fail();
        return;
    }
    std::vector<uint8_t> blob(length);
    if (length > 0) // the reader must not be handed a null buffer
        r.bytes(blob.data(), length);
    const board_time busy{r.i32(), r.i64()};
    const uint8_t enabled = r.u8();
    // Nothing is touched unless every part is good; the chip checks its own blob. The
    // board never turns the device off, so a state with it off is none it left.
    if (busy.seconds < 0 || busy.attoseconds < 0 || busy.attoseconds >= attos_per_second || enabled != 1) r.fail();
    if (r.error) return;
    loading = true;
    if (!chip.restore(blob, host_flags)) r.fail();
    loading = false;
    older_form = !r.error && !opm::ym2151::of_this_form(blob);
}

} // namespace krv
