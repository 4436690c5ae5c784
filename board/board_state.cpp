// The board state "KRVS": saving every device in a fixed order, and a load
// that checks each stored value before it is used and puts the board back as
// it stood, unchecked, when anything is wrong.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "board/board.h"

namespace krv {

namespace {

constexpr char state_magic[4] = {'K', 'R', 'V', 'S'};
constexpr size_t header_size = 20;

// A slot ends a slice at most one cycle short of the base (no slot of this
// board stays suspended past the first slice), or ahead of it by what it ran
// before a later slot cut the slice (one quantum at most) and by the overrun
// of its last instruction, which this margin covers many times.
constexpr int64_t slot_overrun_margin = attos_per_second / 1000;

// Whether the base lies with a slot's local time: no slice loop puts them
// further apart, and a base far from the CPUs runs frames without them.
bool base_fits_slot(board_time base, board_time local, int64_t quantum) {
    const board_time d = board_time::sub(local, base);
    if (d.seconds == 0) return d.attoseconds <= quantum + slot_overrun_margin;
    return d.seconds == -1 && d.attoseconds >= attos_per_second - quantum;
}

// `count` steps of `each` attoseconds from time 0; never past the last second.
board_time steps_from_zero(uint64_t count, int64_t each) {
    const unsigned __int128 attos = static_cast<unsigned __int128>(count) * uint64_t(each);
    const unsigned __int128 seconds = attos / uint64_t(attos_per_second);
    if (seconds >= unsigned(never_seconds)) return board_time::never();
    return {int32_t(seconds), int64_t(attos % uint64_t(attos_per_second))};
}

board_time later(board_time a, board_time b) { return a < b ? b : a; }

// The latest time the sound CPU, the only one that reaches the sound chips,
// can have touched them: its slice may end past the base by its last
// instruction.
board_time sound_time(const board &b) { return later(b.sched.base, b.audiocpu_slot.local_time); }

// A slot's time is its executed cycles, each advancing it by the slot's
// exact cycle length: nothing else moves it on this board.
bool time_is_cycles(const slot_image &s, const exec_slot &slot) {
    return s.local_time == steps_from_zero(s.total_cycles, slot.attoseconds_per_cycle);
}

// The board gives no line a vector, so every change it queues is a bare
// state: clear, asserted or held. Nothing on this board drives the reset line.
bool lines_fit_board(const slot_image &s) {
    for (const auto &l : s.lines) {
        bool changes_ok = l.stored_vector == 0 && l.current_vector == 0 && l.current_state <= 2;
        for (int32_t change : l.queue) changes_ok = changes_ok && uint32_t(change) <= 2;
        if (!changes_ok) return false;
    }
    const auto &reset_line = s.lines[exec_reset_line];
    return reset_line.current_state == 0 && reset_line.queue_count == 0;
}

// Suspension reasons this program sets: 0x02 from attaching a slot, lifted
// by the first slice after the reset (whose next bits lack it; the reset
// line, the other way to lift it, is never driven here), and 0x20, which
// lasts one slice. Nothing lifts the others, so a slot may hold only these,
// and only while the next slice is due to apply its next bits.
constexpr uint32_t attach_suspend = 0x02, one_slice_suspend = 0x20;

bool suspension_lifts(const slot_image &s, uint8_t suspends_pending) {
    if (s.suspend_bits & ~(attach_suspend | one_slice_suspend)) return false;
    if (s.next_suspend_bits & ~one_slice_suspend) return false;
    return (s.suspend_bits | s.next_suspend_bits) == 0 || suspends_pending == 1;
}

// Whether a line's state is untouched: no change delivered, none queued.
bool quiet(const exec_slot &s, int line) { return s.lines[line].current_state == 0 && s.lines[line].queue_count == 0; }

// The 68000 between two slices as this board leaves it: its input lines as
// its slot last delivered them (the board has no level-7 source, so no NMI
// is pending), the level they make and a request that is none (just taken)
// or the one that level and the mask call for; nothing left of its budget.
// Its supervisor stack is even: with an odd one the next exception (the
// vblank brings one every frame) faults at its first push, and so does every
// address error after it, so the CPU never runs another instruction.
bool main_cpu_fits(m68000_device &c, const exec_slot &s) {
    if (c.cycles_left != 0 || (c.regs[16] & 1)) return false;
    if (!quiet(s, 7) || !quiet(s, 10) || c.nmi_pending || c.level7_via_nmi_line) return false;
    uint32_t lines = 0, level = 0;
    for (uint32_t l = 0; l <= 6; ++l)
        if (s.lines[l].current_state) lines |= 1u << l;
    for (uint32_t l = 1; l <= 6; ++l)
        if (lines & (1u << l)) level = l;
    if (c.input_lines != lines || c.irq_level != level) return false;
    const uint32_t loaded = c.irq_request;
    c.update_irq();
    const uint32_t due = c.irq_request;
    c.irq_request = loaded;
    return loaded == 0 || loaded == due;
}

// The Z80 leaves a slice with at most one instruction and an interrupt
// entry overspent.
constexpr int32_t z80_max_overshoot = 64;

// The Z80 as this board leaves it: its interrupt line and line 6 as its slot
// delivered them, never held and never sent an NMI (nothing drives lines 4
// and 10), in one of the three interrupt modes its instructions set.
bool audio_cpu_fits(const z80_cpu &c, const exec_slot &s) {
    if (c.cycles_left > 0 || c.cycles_left < -z80_max_overshoot || c.im > 2) return false;
    if (!quiet(s, 4) || !quiet(s, 10) || c.hold_line || c.nmi_line || c.nmi_pending) return false;
    return c.irq_line == (s.lines[0].current_state != 0) && c.line6 == (s.lines[6].current_state != 0);
}

// The board arms the audio timer with its 20 ms period and the others
// without one; the YM2151 timers carry their own index, the rest param 0.
// The audio timer is always one period from its last firing; a YM2151
// timer, while it has an expiry, no further from its arming than the
// chip's longest count.
bool armed_by_board(int32_t id, const timer_image &t) {
    const bool ym = id == timer_id_ym_a || id == timer_id_ym_b;
    const board_time period = id == timer_id_audio ? board_time{0, board_audio_period} : board_time::never();
    if (t.period != period || t.param < 0 || t.param > (ym ? 1 : 0)) return false;
    if (id == timer_id_audio) return t.enabled && t.expire == board_time::add(t.start, period);
    if (!ym || t.expire.is_never()) return true;
    const uint32_t longest = ym2151_device::longest_wakeup_clocks;
    return t.start <= t.expire &&
           t.expire <= board_time::add(t.start, board_time::from_cycles(longest, board_ym_clock));
}

// The scheduler as this board leaves it between slices; the scheduler's own
// read has checked what any scheduler keeps.
bool scheduler_fits_board(const scheduler_image &s, const scheduler &sched) {
    if (s.quantum != board_quantum) return false;
    for (size_t i = 0; i < s.slots.size(); ++i) {
        const slot_image &si = s.slots[i];
        if (!lines_fit_board(si) || !base_fits_slot(s.base, si.local_time, s.quantum) ||
            !suspension_lifts(si, s.suspends_pending) || !time_is_cycles(si, *sched.slots[i]))
            return false;
    }
    for (size_t i = 0; i < s.timers.size(); ++i)
        if (!armed_by_board(sched.timers[i]->id, s.timers[i])) return false;
    // The audio timer and the vblank keep the board going.
    return !s.sorted.empty() && s.listed.size() >= 2 && s.listed[0] && s.listed[1];
}

// The RAMs, register files and byte fields in payload order.
template <typename B> auto state_blocks(B &b) {
    using ptr = std::conditional_t<std::is_const_v<B>, const void *, void *>;
    struct block {
        ptr data;
        size_t size;
    };
    return std::array<block, 13>{{{b.work_ram, sizeof b.work_ram},
                                  {b.gfx_ram, sizeof b.gfx_ram},
                                  {b.regs_a, sizeof b.regs_a},
                                  {b.regs_b, sizeof b.regs_b},
                                  {b.z80_ram, sizeof b.z80_ram},
                                  {&b.z80_bank, 1},
                                  {&b.sound_latch1, 1},
                                  {&b.sound_latch2, 1},
                                  {&b.coin_lockout1, 1},
                                  {&b.coin_lockout2, 1},
                                  {&b.dip_a, 1},
                                  {&b.dip_b, 1},
                                  {&b.dip_c, 1}}};
}

// The CPUs as their slots left them.
void load_cpus(board &b, state_reader &r) {
    b.maincpu.load_state(r);
    b.audiocpu.load_state(r);
    if (!main_cpu_fits(b.maincpu, b.maincpu_slot) || !audio_cpu_fits(b.audiocpu, b.audiocpu_slot)) r.fail();
}

// The RAMs and register files, and the byte fields in their ranges.
void load_memory(board &b, state_reader &r) {
    for (const auto &block : state_blocks(b)) r.bytes(block.data, block.size);
    if (b.z80_bank > 1 || b.coin_lockout1 > 1 || b.coin_lockout2 > 1) r.fail();
}

// The state a line is left in once its queued changes are delivered.
int32_t line_after_queue(const line_state &l) {
    return l.queue_count > 0 ? l.queue[std::min(l.queue_count, int32_t(32)) - 1] & 0xff : l.current_state;
}

// Where the builds before had each YM2151 timer's next flag: their timers 14 and 15 ran
// at the chip's timers A and B, its flag at their expiry. In clocks from the start of the
// chip's next sample, which for their states is the one the sound CPU's time falls in
// (load_streams); negative where the timer was not armed.
void older_timer_flags(const board &b, int64_t flags[2]) {
    const uint64_t first = b.ym.samples_by(sound_time(b)) * opm::ym2151::clocks_per_sample;
    const board_timer *timers[2] = {b.ym_timer_a, b.ym_timer_b};
    for (int i = 0; i < 2; ++i) {
        const board_timer &t = *timers[i];
        const bool armed = t.enabled && t.in_sorted_list && !t.expire.is_never();
        const uint64_t at = armed ? b.ym.clocks_at(t.expire) : 0;
        flags[i] = !armed ? -1 : at > first ? int64_t(at - first) : 0;
    }
}

// The YM2151 device. Its interrupt line is the Z80's: the chip's line as it last set it
// is where the Z80's input line stands once its queued changes arrive. True where its blob
// was of an older form.
bool load_ym(board &b, state_reader &r) {
    int64_t flags[2];
    older_timer_flags(b, flags);
    bool older_form = false;
    b.ym.load_state(r, older_form, flags);
    if (!r.error && (line_after_queue(b.audiocpu_slot.lines[0]) != 0) != b.ym.chip.irq()) r.fail();
    return older_form;
}

// The stream counters, last brought up to date no earlier than the audio
// timer's last firing (which updates both) and no later than the sound CPU
// has reached; the ADPCM rate follows pin 7, or is about to at the next
// audio update. With the YM2151's count known, its wake-up stands where the
// chip asks for it. An older build armed it by its own chip's rules (those that
// kept a timer per YM2151 timer, by their own timers): where the YM2151's blob
// is of an older form (`older_chip`), the wake-up is armed where this chip asks.
void load_streams(board &b, state_reader &r, bool older_chip) {
    sound_streams &s = b.streams;
    bool older_build = false;
    s.load_state(r, b.ym, board_oki_clock, b.audio_timer->start, sound_time(b), older_build);
    if (!r.error && !b.ym.rearm(older_build || older_chip)) r.fail();
    const uint32_t pin7_rate = oki6295::rate_for(board_oki_clock, b.oki.pin7 != 0);
    const bool rate_ok = s.pending_oki_rate == 0 ? s.oki_clock.rate == pin7_rate
                                                 : s.pending_oki_rate == pin7_rate && s.oki_clock.rate != pin7_rate;
    if (!rate_ok) r.fail();
}

// The last vblank and the frame count. Every vblank comes one frame period
// after the one before, the first one frame period after the reset, so the
// count dates the last one; the vblank re-arms itself for the next, and its
// end and line 0 for their times in this frame or, once passed, the next.
void load_frame_timing(board &b, state_reader &r) {
    b.vblank_start_time = get_time(r);
    b.vblank_end_time = get_time(r);
    b.frame_count = r.u64();
    const board_time start = b.vblank_start_time, end = b.vblank_end_time;
    const board_time frame{0, b.frame_period};
    bool ok = finite_time(start) && finite_time(end) && start == steps_from_zero(b.frame_count, b.frame_period) &&
              end == board_time::add(start, {0, b.vblank_length});
    const board_timer &vblank = *b.vblank_timer, &vblank_end = *b.vblank_end_timer, &line0 = *b.line0_timer;
    ok = ok && vblank.in_sorted_list && vblank.start == start && vblank.expire == board_time::add(start, frame);
    const bool end_due = vblank_end.in_sorted_list && vblank_end.start == start && vblank_end.expire == end;
    const bool end_passed =
        !vblank_end.enabled && vblank_end.expire.is_never() && vblank_end.start == (b.frame_count ? end : board_time{});
    ok = ok && (end_due || end_passed);
    const board_time line0_due = board_time::add(start, {0, board_line0_delay});
    const bool first_line0 = line0.start == board_time{} && line0.expire == board_time{0, board_line0_delay};
    ok = ok && line0.in_sorted_list &&
         (line0.expire == line0_due || line0.expire == board_time::add(line0_due, frame)) &&
         (first_line0 || line0.start == board_time::sub(line0.expire, frame));
    if (!ok) r.fail();
}

// What a load changes, as the board stands before it: the scheduler and the YM2151 as they
// are, the other devices that keep no copy as their own saves, the rest as copies. Put
// back, nothing of it is checked, so that a board whose own state the load would refuse is
// left as it was.
struct board_snapshot {
    scheduler_image sched;
    std::vector<uint8_t> devices; // the 68000, the Z80 and the video
    opm::ym2151::image ym;
    uint64_t ym_samples = 0;
    oki6295 oki;
    std::vector<uint8_t> memory;
    sound_streams streams;
    board_time vblank_start_time, vblank_end_time;
    uint64_t frame_count = 0;
};

void take_snapshot(const board &b, board_snapshot &s) {
    b.sched.capture_state(s.sched);
    state_writer w;
    b.maincpu.save_state(w);
    b.audiocpu.save_state(w);
    b.video.save_state(w);
    s.devices.swap(w.data);
    b.ym.chip.capture(s.ym);
    s.ym_samples = b.ym.samples;
    s.oki = b.oki;
    for (const auto &block : state_blocks(b)) {
        const uint8_t *at = static_cast<const uint8_t *>(block.data);
        s.memory.insert(s.memory.end(), at, at + block.size);
    }
    s.streams = b.streams;
    s.vblank_start_time = b.vblank_start_time;
    s.vblank_end_time = b.vblank_end_time;
    s.frame_count = b.frame_count;
}

// Each device reads back its own save, the YM2151 its copy; none of the board's checks are made.
void put_back(board &b, const board_snapshot &s) {
    b.sched.restore_state(s.sched);
    state_reader r(s.devices.data(), s.devices.size());
    b.maincpu.load_state(r);
    b.audiocpu.load_state(r);
    b.video.load_state(r);
    b.ym.chip.put_back(s.ym);
    b.ym.samples = s.ym_samples;
    b.oki = s.oki;
    size_t at = 0;
    for (const auto &block : state_blocks(b)) {
        std::memcpy(block.data, s.memory.data() + at, block.size);
        at += block.size;
    }
    b.streams = s.streams;
    b.vblank_start_time = s.vblank_start_time;
    b.vblank_end_time = s.vblank_end_time;
    b.frame_count = s.frame_count;
}

// The unmixed samples were the saving board's; mixing starts afresh.
void drop_unmixed_samples(sound_streams &s, uint64_t ym_samples) {
    s.ym_samples.clear();
    s.oki_samples.clear();
    s.resample_pos = ym_samples;
}

} // namespace

void board::save_state(std::vector<uint8_t> &out) const {
    state_writer w;
    w.data.reserve(out.capacity() > 300000 ? out.capacity() : 300000);
    w.bytes(state_magic, 4);
    w.u32(board_state_format);
    w.u32(board_build_tag);
    w.u32(uint32_t(roms.version));
    w.u32(roms.fingerprint);
    sched.save_state(w);
    maincpu.save_state(w);
    audiocpu.save_state(w);
    ym.save_state(w);
    oki.save_state(w);
    for (const auto &b : state_blocks(*this)) w.bytes(b.data, b.size);
    streams.save_state(w, ym);
    put_time(w, vblank_start_time);
    put_time(w, vblank_end_time);
    w.u64(frame_count);
    video.save_state(w);
    out.swap(w.data);
}

bool board::state_compatible(const uint8_t *data, uint64_t len) const {
    if (!data || len < header_size || std::memcmp(data, state_magic, 4) != 0) return false;
    uint32_t h[4];
    std::memcpy(h, data + 4, sizeof h);
    return h[0] == board_state_format && h[1] == board_build_tag && h[2] == uint32_t(roms.version) &&
           h[3] == roms.fingerprint;
}

// The samples not yet mixed are no part of the payload: the snapshot's streams keep them.
bool board::load_state(const uint8_t *data, uint64_t len) {
    if (!state_compatible(data, len)) return false;
    board_snapshot before;
    take_snapshot(*this, before);
    if (load_payload(data, len)) return true;
    put_back(*this, before);
    return false;
}

bool board::state_loads(const uint8_t *data, uint64_t len) {
    if (!state_compatible(data, len)) return false;
    board_snapshot before;
    take_snapshot(*this, before);
    const bool loads = load_payload(data, len);
    put_back(*this, before);
    return loads;
}

bool board::load_payload(const uint8_t *data, uint64_t len) {
    g_current_board = this;
    state_reader r(data, size_t(len));
    r.position = header_size;

    // The scheduler's part is read and checked whole before any of it is used.
    scheduler_image image;
    if (!sched.read_state(r, &sync_callback_for_id, image) || !scheduler_fits_board(image, sched)) return false;
    sched.restore_state(image);

    load_cpus(*this, r);
    const bool older_chip = load_ym(*this, r);
    oki.load_state(r);
    load_memory(*this, r);
    load_streams(*this, r, older_chip);
    load_frame_timing(*this, r);
    if (!r.error) video.load_state(r);
    drop_unmixed_samples(streams, ym.samples);
    return !r.error && r.position == len;
}

} // namespace krv
