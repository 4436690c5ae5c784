// The board state "KRVS": saving every device in a fixed order, and a load
// that checks each stored value before it is used and rolls the board back
// to a snapshot when anything is wrong.
#include <array>
#include <cstring>
#include <type_traits>

#include "board/board.h"

namespace krv {

namespace {

constexpr char state_magic[4] = {'K', 'R', 'V', 'S'};
constexpr size_t header_size = 20;

void put_time(state_writer &w, board_time t) {
    w.i32(t.seconds);
    w.i64(t.attoseconds);
}

board_time get_time(state_reader &r) {
    board_time t;
    t.seconds = r.i32();
    t.attoseconds = r.i64();
    return t;
}

bool finite_time(board_time t) {
    return t.seconds >= 0 && t.seconds < never_seconds && t.attoseconds >= 0 && t.attoseconds < attos_per_second;
}

// Finite and normalised, or exactly never.
bool time_ok(board_time t) { return finite_time(t) || t == board_time::never(); }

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

// The saved part of an execute slot.
struct slot_image {
    uint32_t suspend_bits, next_suspend_bits;
    uint8_t eat, next_eat;
    uint64_t total_cycles;
    board_time local_time;
    int32_t cycles_running, cycles_stolen;
    struct line {
        int32_t stored_vector, current_vector;
        uint8_t current_state;
        int32_t queue_count;
        int32_t queue[32];
    } lines[exec_line_count];
};

void save_slot(state_writer &w, const exec_slot &s) {
    w.u32(s.suspend_bits);
    w.u32(s.next_suspend_bits);
    w.u8(s.eat);
    w.u8(s.next_eat);
    w.u64(s.total_cycles);
    put_time(w, s.local_time);
    w.i32(s.cycles_running);
    w.i32(s.cycles_stolen);
    for (const line_state &l : s.lines) {
        w.i32(l.stored_vector);
        w.i32(l.current_vector);
        w.u8(l.current_state);
        w.i32(l.queue_count);
        w.bytes(l.queue, sizeof l.queue);
    }
}

void load_slot(state_reader &r, slot_image &s) {
    s.suspend_bits = r.u32();
    s.next_suspend_bits = r.u32();
    s.eat = r.u8();
    s.next_eat = r.u8();
    s.total_cycles = r.u64();
    s.local_time = get_time(r);
    s.cycles_running = r.i32();
    s.cycles_stolen = r.i32();
    for (auto &l : s.lines) {
        l.stored_vector = r.i32();
        l.current_vector = r.i32();
        l.current_state = r.u8();
        l.queue_count = r.i32();
        r.bytes(l.queue, sizeof l.queue);
        if (l.queue_count < 0 || l.queue_count > 32) r.fail();
        // The board gives no line a vector, so every change it queues is a
        // bare state: clear, asserted or held.
        bool changes_ok = l.stored_vector == 0 && l.current_vector == 0 && l.current_state <= 2;
        for (int32_t change : l.queue) changes_ok = changes_ok && uint32_t(change) <= 2;
        if (!changes_ok) r.fail();
    }
    // Nothing on this board drives the reset line.
    const auto &reset_line = s.lines[exec_reset_line];
    if (reset_line.current_state != 0 || reset_line.queue_count != 0) r.fail();
    if (s.eat > 1 || s.next_eat > 1 || !time_ok(s.local_time)) r.fail();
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

void commit_slot(exec_slot &d, const slot_image &s) {
    d.suspend_bits = s.suspend_bits;
    d.next_suspend_bits = s.next_suspend_bits;
    d.eat = s.eat;
    d.next_eat = s.next_eat;
    d.total_cycles = s.total_cycles;
    d.local_time = s.local_time;
    d.cycles_running = s.cycles_running;
    d.cycles_stolen = s.cycles_stolen;
    for (int i = 0; i < exec_line_count; ++i) {
        line_state &l = d.lines[i];
        l.stored_vector = s.lines[i].stored_vector;
        l.current_vector = s.lines[i].current_vector;
        l.current_state = s.lines[i].current_state;
        l.queue_count = s.lines[i].queue_count;
        std::memcpy(l.queue, s.lines[i].queue, sizeof l.queue);
    }
}

struct timer_image {
    uint8_t enabled;
    int32_t param;
    board_time period, start, expire;
};

// The board arms the audio timer with its 20 ms period and the others
// without one; the YM2151 timers carry their own index, the rest param 0.
bool armed_by_board(int32_t id, const timer_image &t) {
    const board_time period = id == timer_id_audio ? board_time{0, board_audio_period} : board_time::never();
    const int32_t max_param = id == timer_id_ym_a || id == timer_id_ym_b ? 1 : 0;
    return t.period == period && t.param >= 0 && t.param <= max_param;
}

void put_timer_times(state_writer &w, const board_timer &t) {
    put_time(w, t.period);
    put_time(w, t.start);
    put_time(w, t.expire);
}

// One entry of the sorted list: a persistent timer by index, or a pending
// synchronisation with its own fields.
struct sorted_entry {
    int32_t index;
    int32_t id, slot, param;
    board_time start, expire;
    uint8_t enabled;
};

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

} // namespace

void board::save_state(std::vector<uint8_t> &out) const {
    state_writer w;
    w.data.reserve(out.capacity() > 300000 ? out.capacity() : 300000);
    w.bytes(state_magic, 4);
    w.u32(board_state_format);
    w.u32(board_build_tag);
    w.u32(uint32_t(roms.version));
    w.u32(roms.fingerprint);
    put_time(w, sched.base);
    w.u8(sched.suspends_pending);
    w.i64(sched.quantum);
    save_slot(w, maincpu_slot);
    save_slot(w, audiocpu_slot);

    w.u32(uint32_t(timers.size()));
    for (const board_timer *t : timers) {
        w.u8(t->enabled);
        w.i32(t->param);
        put_timer_times(w, *t);
    }
    uint32_t m = 0;
    for (const board_timer *t = sched.sorted; t; t = t->next) ++m;
    w.u32(m);
    for (const board_timer *t = sched.sorted; t; t = t->next) {
        int32_t index = -1;
        for (size_t i = 0; i < timers.size(); ++i)
            if (timers[i] == t) index = int32_t(i);
        w.i32(index);
        if (index >= 0) continue;
        w.i32(t->id);
        w.i32(t->user == &maincpu_slot ? 0 : t->user == &audiocpu_slot ? 1 : -1);
        w.i32(t->param);
        put_time(w, t->start);
        put_time(w, t->expire);
        w.u8(t->enabled);
    }

    maincpu.save_state(w);
    audiocpu.save_state(w);
    ym.save_state(w);
    oki.save_state(w);
    for (const auto &b : state_blocks(*this)) w.bytes(b.data, b.size);
    streams.save_state(w);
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

bool board::load_state(const uint8_t *data, uint64_t len) {
    if (!state_compatible(data, len)) return false;
    if (restoring) return load_payload(data, len);
    std::vector<uint8_t> snapshot;
    save_state(snapshot);
    if (load_payload(data, len)) return true;
    restoring = 1;
    load_payload(snapshot.data(), snapshot.size());
    restoring = 0;
    return false;
}

bool board::load_payload(const uint8_t *data, uint64_t len) {
    g_current_board = this;
    state_reader r(data, size_t(len));
    r.position = header_size;

    // The scheduler's part is read and checked whole before any of it is used.
    const board_time base = get_time(r);
    const uint8_t suspends_pending = r.u8();
    const int64_t quantum = r.i64();
    if (!finite_time(base) || quantum != board_quantum || suspends_pending > 1) r.fail();
    slot_image slot_images[2];
    load_slot(r, slot_images[0]);
    load_slot(r, slot_images[1]);
    for (const slot_image &si : slot_images)
        if (!r.error && (!base_fits_slot(base, si.local_time, quantum) || !suspension_lifts(si, suspends_pending)))
            r.fail();

    const uint32_t n = r.u32();
    if (r.error || n != timers.size()) return false;
    std::vector<timer_image> persistent(n);
    for (uint32_t i = 0; i < n; ++i) {
        timer_image &t = persistent[i];
        t.enabled = r.u8();
        t.param = r.i32();
        t.period = get_time(r);
        t.start = get_time(r);
        t.expire = get_time(r);
        if (t.enabled > 1 || !time_ok(t.start) || !time_ok(t.expire)) r.fail();
        if (!armed_by_board(timers[i]->id, t)) r.fail();
    }

    const uint32_t m = r.u32();
    if (r.error || m > board_sorted_max) return false;
    std::vector<sorted_entry> entries(m);
    std::vector<uint8_t> named(n, 0);
    board_time previous{};
    for (sorted_entry &e : entries) {
        e.index = r.i32();
        if (e.index < 0) {
            e.id = r.i32();
            e.slot = r.i32();
            e.param = r.i32();
            e.start = get_time(r);
            e.expire = get_time(r);
            e.enabled = r.u8();
            void *user = nullptr;
            const bool known = e.id == timer_id_line_sync
                                   ? (e.slot == 0 || e.slot == 1) && e.param >= 0 && e.param < exec_line_count
                                   : sync_callback_for_id(e.id, &user) != nullptr;
            if (!known || e.enabled != 1 || !finite_time(e.start) || !finite_time(e.expire)) r.fail();
        } else {
            if (uint32_t(e.index) >= n || named[e.index]) r.fail();
            if (r.error) break;
            named[e.index] = 1;
            const timer_image &t = persistent[e.index];
            e.expire = t.expire;
            if (t.enabled != 1 || !finite_time(t.expire)) r.fail();
        }
        if (r.error) break;
        if (e.expire < previous) r.fail();
        previous = e.expire;
    }
    // The audio timer and the vblank keep the board going.
    if (m == 0 || n < 2 || !named[0] || !named[1]) r.fail();
    if (r.error) return false;
    // Queued line changes wait for the synchronisation that delivers them.
    uint64_t synced[2] = {};
    for (const sorted_entry &e : entries)
        if (e.index < 0 && e.id == timer_id_line_sync) synced[e.slot] |= uint64_t(1) << e.param;
    for (int i = 0; i < 2; ++i)
        for (int l = 0; l < exec_line_count; ++l)
            if (slot_images[i].lines[l].queue_count != 0 && !((synced[i] >> l) & 1)) return false;

    // Commit the scheduler: free the pending synchronisations over the intact
    // lists, then relink everything in file order.
    sched.base = base;
    sched.suspends_pending = suspends_pending;
    sched.quantum = quantum;
    commit_slot(maincpu_slot, slot_images[0]);
    commit_slot(audiocpu_slot, slot_images[1]);
    for (board_timer *head : {sched.sorted, sched.inactive}) {
        for (board_timer *t = head; t;) {
            board_timer *next = t->next;
            if (t->temporary) {
                sched.remove_timer(t);
                delete t;
            }
            t = next;
        }
    }
    sched.sorted = sched.inactive = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        board_timer &t = *timers[i];
        t.next = t.prev = nullptr;
        t.enabled = persistent[i].enabled;
        t.param = persistent[i].param;
        t.period = persistent[i].period;
        t.start = persistent[i].start;
        t.expire = persistent[i].expire;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (named[i]) continue;
        board_timer *t = timers[i];
        t->next = sched.inactive;
        if (sched.inactive) sched.inactive->prev = t;
        sched.inactive = t;
        t->in_sorted_list = 0;
    }
    board_timer *tail = nullptr;
    for (const sorted_entry &e : entries) {
        board_timer *t;
        if (e.index >= 0) {
            t = timers[e.index];
        } else {
            t = new board_timer;
            t->owner = &sched;
            t->temporary = 1;
            t->id = e.id;
            t->param = e.param;
            t->start = e.start;
            t->expire = e.expire;
            t->enabled = e.enabled;
            t->period = board_time::never();
            if (e.id == timer_id_line_sync) {
                t->user = e.slot ? &audiocpu_slot : &maincpu_slot;
                t->callback = &exec_slot::restored_line_sync_cb;
            } else {
                t->callback = sync_callback_for_id(e.id, &t->user);
            }
        }
        t->prev = tail;
        t->next = nullptr;
        t->in_sorted_list = 1;
        if (tail) tail->next = t;
        else sched.sorted = t;
        tail = t;
    }

    maincpu.load_state(r);
    audiocpu.load_state(r);
    if (!main_cpu_fits(maincpu, maincpu_slot) || !audio_cpu_fits(audiocpu, audiocpu_slot)) r.fail();
    ym.load_state(r);
    oki.load_state(r);
    for (const auto &b : state_blocks(*this)) r.bytes(b.data, b.size);
    if (z80_bank > 1 || coin_lockout1 > 1 || coin_lockout2 > 1) r.fail();
    streams.load_state(r, ym.sample_rate(), board_oki_clock, base);
    // The ADPCM rate follows pin 7, or is about to at the next audio update.
    const uint32_t pin7_rate = oki6295::rate_for(board_oki_clock, oki.pin7 != 0);
    const bool rate_ok = streams.pending_oki_rate == 0 ? streams.oki_clock.rate == pin7_rate
                                                       : streams.pending_oki_rate == pin7_rate &&
                                                             streams.oki_clock.rate != pin7_rate;
    if (!rate_ok) r.fail();
    vblank_start_time = get_time(r);
    vblank_end_time = get_time(r);
    frame_count = r.u64();
    if (!finite_time(vblank_start_time) || !finite_time(vblank_end_time)) r.fail();
    // The vblank re-arms itself one frame period after its start; an expiry
    // beyond that would leave frames without a vblank.
    if (board_time::add(vblank_start_time, {0, frame_period}) < vblank_timer->expire) r.fail();
    if (!r.error) video.load_state(r);
    streams.ym_samples.clear();
    streams.oki_samples.clear();
    streams.resample_pos = streams.ym_clock.total_samples;

    sched.rebuild_exec_list();
    sched.running = nullptr;
    sched.firing = nullptr;
    return !r.error && r.position == len;
}

} // namespace krv
