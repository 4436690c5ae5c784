// Emulated time arithmetic, timers, the slice loop, the execute slots and
// the scheduler's part of a state.
#include "board/scheduler.h"

#include <cstring>

#include "base/state_io.h"

namespace krv {

namespace {

// Keeps the execute slots and timers in step: timeslice() lets each runnable slot execute up to a
// shared target time, moves base there, and fires timers once one is due. Linked timers sit in a
// list sorted by expiry or in an inactive one, and arming a new earliest timer cuts the running
// slot short so the loop sees it. Suspensions collect in next_ fields until the next slice, and
// line changes wait in queues for a temporary timer. A state is read into a scheduler_image and
// checked there; restore_state() then copies it over the same slots and timers, in the same order.
constexpr int32_t max_seconds = never_seconds - 1;

// Moves whole seconds out of attos, so 1 s plus 1.25 s worth of attoseconds becomes 2 s plus a
// quarter. A result beyond max_seconds becomes never; attos must not be negative.
board_time normalise_carry(int64_t seconds, int64_t attos) {
    if (attos >= attos_per_second) {
        seconds += attos / attos_per_second;
        attos %= attos_per_second;
    }
    if (seconds > max_seconds) return board_time::never();
    return {static_cast<int32_t>(seconds), attos};
}

// Links t before the first timer that expires strictly later (equal times keep
// their arming order).
void sorted_insert(scheduler &s, board_timer *t) {
    board_timer *prev = nullptr;
    board_timer *cur = s.sorted;
    while (cur && cur->expire <= t->expire) {
        prev = cur;
        cur = cur->next;
    }
    t->prev = prev;
    t->next = cur;
    // The links are set in both directions, because remove_timer() unlinks without walking the
    // list.
    if (cur) cur->prev = t;
    if (prev)
        prev->next = t;
    else
        s.sorted = t;
    t->in_sorted_list = 1;
}

// Pushes at the head, since the order of inactive timers has no meaning for firing.
void inactive_push(scheduler &s, board_timer *t) {
    t->prev = nullptr;
    t->next = s.inactive;
    if (s.inactive) s.inactive->prev = t;
    s.inactive = t;
    t->in_sorted_list = 0;
}

void free_list(board_timer *t) {
    while (t) {
        // The successor is fetched before the delete, which destroys the link.
        board_timer *n = t->next;
        delete t;
        t = n;
    }
}

} // namespace

// ---- time ----

board_time board_time::add(board_time a, board_time b) {
    // Never absorbs any addition, so a one-shot timer with a never period gets a never expiry
    // after it fires.
    if (a.is_never() || b.is_never()) return never();
    return normalise_carry(int64_t(a.seconds) + b.seconds, a.attoseconds + b.attoseconds);
}

board_time board_time::sub(board_time a, board_time b) {
    if (a.is_never()) return never();
    int64_t s = int64_t(a.seconds) - b.seconds;
    int64_t as = a.attoseconds - b.attoseconds;
    // Borrows a second: 2.1 s minus 1.9 s gives 1 s and -0.8 s, which becomes 0 s and 0.2 s. The
    // result can be negative in seconds, but its attoseconds stay in range for normalised inputs.
    if (as < 0) {
        as += attos_per_second;
        s -= 1;
    }
    return {static_cast<int32_t>(s), as};
}

board_time board_time::from_cycles(uint64_t n, uint32_t clock) {
    if (clock == 0) return never();
    // The length of a cycle is rounded down, and whole seconds are split off separately, so that
    // rounding does not build up from one second to the next. At 1000 Hz, 2500 cycles give 2 s
    // plus 500 cycle lengths, half a second.
    const int64_t per = attos_per_second / clock;
    if (n < clock) return {0, static_cast<int64_t>(n) * per};
    const uint64_t secs = n / clock;
    if (secs > uint64_t(max_seconds)) return never();
    return {static_cast<int32_t>(secs), static_cast<int64_t>(n % clock) * per};
}

uint64_t board_time::to_cycles(board_time t, uint32_t clock) {
    // Attoseconds times the clock can exceed 64 bits, hence the 128-bit product. The fraction of a
    // cycle is dropped.
    const unsigned __int128 frac = static_cast<unsigned __int128>(t.attoseconds) * clock / attos_per_second;
    return uint64_t(t.seconds) * clock + static_cast<uint64_t>(frac);
}

// ---- timers ----

void board_timer::adjust(board_time delay, int32_t new_param, board_time new_period) {
    scheduler &s = *owner;
    // Tells fire_timers() that the callback has rearmed its own timer, so it must not advance the
    // expiry by the period and relink it again.
    if (s.firing == this) s.firing_modified = 1;
    param = new_param;
    enabled = 1;
    const board_time now = s.now();
    start = now;
    // A negative delay counts as zero, so the timer expires at the current time rather than in the
    // past.
    if (delay.seconds < 0) delay = {};
    expire = board_time::add(now, delay);
    period = new_period;
    s.remove_timer(this);
    // A timer set to never stays enabled but is kept out of the sorted list, which holds finite
    // times only.
    if (expire.is_never())
        inactive_push(s, this);
    else
        sorted_insert(s, this);
    // The running slot was granted cycles before this timer became the earliest, so it has to stop
    // now for the timer to fire on time.
    if (s.running && s.sorted == this) s.abort_slice();
}

// Changes only which list holds the timer; the expiry stays as it was. Returns the earlier
// setting.
bool board_timer::enable(bool on) {
    const bool previous = enabled != 0;
    if (previous != on) {
        scheduler &s = *owner;
        enabled = on ? 1 : 0;
        s.remove_timer(this);
        if (!on || expire.is_never())
            inactive_push(s, this);
        else
            sorted_insert(s, this);
    }
    return previous;
}

board_time board_timer::remaining() const {
    const board_time now = owner->now();
    // A timer that is already due reports zero rather than a negative time.
    if (expire <= now) return {};
    if (expire.is_never()) return board_time::never();
    return board_time::sub(expire, now);
}

// ---- scheduler ----

scheduler::~scheduler() {
    // Every timer is in exactly one of these three places when the scheduler goes away; the timers
    // vector only points into the two lists, so it must not be freed as well.
    free_list(sorted);
    free_list(inactive);
    for (board_timer *t : free_timers) delete t;
}

// While a slot runs, time is that slot's own progress, which can be past base; between runs it is
// the base.
board_time scheduler::now() const { return running ? running->current_time() : base; }

// The timer starts out inactive and does nothing until adjust() gives it an expiry. The scheduler
// owns it, and callers keep only the pointer.
board_timer *scheduler::alloc_timer(timer_cb callback, void *user, int32_t id) {
    auto *t = new board_timer;
    t->owner = this;
    t->callback = callback;
    t->user = user;
    t->id = id;
    t->start = now();
    inactive_push(*this, t);
    // A state names a timer by its position here, so timers must be allocated in the same order in
    // the board that restores it.
    timers.push_back(t);
    return t;
}

// Runs the callback once at the current time, after the running slot has stopped. A temporary
// timer carries the call; fire_timers() puts it into free_timers afterwards for reuse here.
void scheduler::synchronize(timer_cb callback, void *user, int32_t param, int32_t id) {
    board_timer *t;
    if (!free_timers.empty()) {
        t = free_timers.back();
        free_timers.pop_back();
        *t = board_timer{};
    } else {
        t = new board_timer;
    }
    t->owner = this;
    t->callback = callback;
    t->user = user;
    t->param = param;
    t->id = id;
    t->temporary = 1;
    t->period = board_time::never();
    t->start = t->expire = now();
    t->enabled = 1;
    if (t->expire.is_never())
        inactive_push(*this, t);
    else
        sorted_insert(*this, t);
    // The slot has to stop for base to reach this time and the callback to run. If another timer
    // is ahead in the list, that one already limits the slice.
    if (running && sorted == t) abort_slice();
}

void scheduler::insert_timer(board_timer *t) {
    if (t->enabled && !t->expire.is_never())
        sorted_insert(*this, t);
    else
        inactive_push(*this, t);
}

// Works on either list, and changes nothing for a timer that is in neither. in_sorted_list is left
// for the insert that normally follows.
void scheduler::remove_timer(board_timer *t) {
    if (t->prev)
        t->prev->next = t->next;
    else if (sorted == t)
        sorted = t->next;
    else if (inactive == t)
        inactive = t->next;
    if (t->next) t->next->prev = t->prev;
    t->next = t->prev = nullptr;
}

// Withdraws the cycles not yet used without disturbing the slot's clock. With 100 granted and 40
// left, cycles_running drops to 60 and cycles_left to 0, so current_time() still sees 60 done; the
// stolen 40 let timeslice() work out 100 - 0 - 40 = 60 executed.
void scheduler::abort_slice() {
    if (!running || !running->cycles_left) return;
    const int32_t n = *running->cycles_left;
    running->cycles_running -= n;
    running->cycles_stolen += n;
    *running->cycles_left -= n;
}

void scheduler::rebuild_exec_list() {
    exec_slot **tail = &exec_list;
    // The first pass links the slots that are free to run, the second the suspended ones, each in
    // attach order. Suspended slots therefore eat their time after the others have settled the
    // slice's target.
    for (int pass = 0; pass < 2; pass++)
        for (exec_slot *slot : slots)
            if ((slot->suspend_bits == 0) == (pass == 0)) {
                *tail = slot;
                tail = &slot->next;
            }
    *tail = nullptr;
}

void scheduler::apply_suspends() {
    bool changed = false;
    for (exec_slot *slot = exec_list; slot; slot = slot->next) {
        slot->eat = slot->next_eat;
        if (slot->suspend_bits != slot->next_suspend_bits) changed = true;
        slot->suspend_bits = slot->next_suspend_bits;
        // Bit 0x20 holds for a single application: it is copied into suspend_bits above and then
        // removed from the next set, so the following call releases the slot.
        slot->next_suspend_bits &= ~0x20u;
    }
    if (changed) {
        rebuild_exec_list();
        // Stays pending after a change so that the next slice applies the bits once more, which is
        // what releases bit 0x20. Only a call that finds nothing changed clears the flag.
        suspends_pending = 1;
    } else {
        suspends_pending = 0;
    }
}

// Advances base slice by slice until the earliest timer is due, then fires. With no timer in the
// sorted list it returns without moving time.
void scheduler::timeslice() {
    if (!exec_list) rebuild_exec_list();
    for (;;) {
        board_timer *first = sorted;
        if (!first || first->expire <= base) break;
        board_time target = board_time::add(base, {0, quantum});
        // No slice reaches past the earliest timer, so its callback sees base at the expiry time.
        if (first->expire < target) target = first->expire;
        // Applied only here, between slices, so the execute list is not relinked while the loop
        // below walks it.
        if (suspends_pending) apply_suspends();

        for (exec_slot *slot = exec_list; slot; slot = slot->next) {
            // A suspended slot that does not eat time is skipped and its local time stands still.
            if (slot->suspend_bits != 0 && !slot->eat) continue;
            if (slot->local_time.seconds > target.seconds) continue;
            int64_t d = target.attoseconds - slot->local_time.attoseconds;
            // Borrows across a second boundary: from 1.9 s to 2.1 s the raw difference is -0.8 s,
            // and adding one second gives 0.2 s.
            if (target.seconds > slot->local_time.seconds && d < 0) d += attos_per_second;
            if (slot->attoseconds_per_cycle == 0) {
                slot->local_time = target;
                continue;
            }
            // Less than one whole cycle remains, or the slot is already ahead of the target; the
            // shortfall stays in local_time and counts towards a later slice.
            if (d < slot->attoseconds_per_cycle) continue;
            // Divides by the cycle length in the reduced form that attach() prepared, a shift
            // followed by a 32-bit divisor.
            const auto cycles = static_cast<int32_t>((static_cast<uint64_t>(d) >> slot->shift) / slot->divisor);
            slot->cycles_running = cycles;
            int64_t executed = cycles;
            // A suspended slot that eats time skips the run, but is still charged for all its
            // cycles below.
            if (slot->suspend_bits == 0) {
                slot->cycles_stolen = 0;
                running = slot;
                *slot->cycles_left = cycles;
                slot->run(slot->user);
                running = nullptr;
                // Cycles granted, less those left over and those withdrawn by abort_slice(). A
                // slot that overruns leaves a negative count, which adds the excess to the total.
                executed = int64_t(cycles) - *slot->cycles_left - slot->cycles_stolen;
            }
            slot->total_cycles += static_cast<uint64_t>(executed);
            const uint64_t ex = static_cast<uint64_t>(executed);
            int64_t secs = slot->local_time.seconds;
            int64_t attos = slot->local_time.attoseconds;
            // Whole seconds are taken out first, so the product with the cycle length stays below
            // one second and cannot overflow.
            if (ex >= slot->cycles_per_second) {
                secs += ex / slot->cycles_per_second;
                attos += static_cast<int64_t>(ex % slot->cycles_per_second) * slot->attoseconds_per_cycle;
            } else {
                attos += static_cast<int64_t>(ex) * slot->attoseconds_per_cycle;
            }
            slot->local_time = normalise_carry(secs, attos);
            // A slot that stopped short pulls the target back to its own time, so later slots do
            // not run past the event that stopped it. The target never drops below base, which
            // keeps time from going backwards.
            if (slot->local_time < target) target = base < slot->local_time ? slot->local_time : base;
        }
        running = nullptr;
        base = target;
    }
    fire_timers();
}

// At most as many firings a call as a state can list timers: a callback that arms its
// timer at its own expiry again and again leaves the rest to the next slices, which
// stand still at that time for the frame to see.
void scheduler::fire_timers() {
    for (uint32_t fired = 0; sorted && sorted->expire <= base && fired < sorted_state_max; ++fired) {
        board_timer *t = sorted;
        const bool was_enabled = t->enabled != 0;
        // A never or zero period means one-shot. It is disabled before the callback, so the
        // callback sees it as spent and may arm it again.
        if (t->period.is_never() || (t->period.seconds == 0 && t->period.attoseconds == 0)) t->enabled = 0;
        firing_modified = 0;
        firing = t;
        firing_expire = t->expire;
        // The timer is still linked while its callback runs, so adjust() and enable() can move it
        // in the usual way.
        if (was_enabled && t->callback) {
            t->callback(t->user, t->param);
            // adjust() has already given the timer its new expiry and list position.
            if (firing_modified) continue;
        }
        remove_timer(t);
        if (t->temporary) {
            t->callback = nullptr;
            t->in_sorted_list = 0;
            free_timers.push_back(t);
        } else {
            t->start = t->expire;
            // Advances from the old expiry rather than from base, so a periodic timer does not
            // drift.
            t->expire = board_time::add(t->expire, t->period);
            insert_timer(t);
        }
    }
    firing = nullptr;
}

// ---- execute slots ----

void exec_slot::attach(scheduler *s, const char *slot_name, uint32_t hz) {
    // Registers the slot with a scheduler, which does not own it. Position in the slots vector is
    // how a state identifies it, so the attach order must not vary.
    owner = s;
    name = slot_name;
    clock = cycles_per_second = hz;
    // A clock-0 slot never runs: it only follows the slice target.
    attoseconds_per_cycle = hz ? attos_per_second / hz : 0;
    int64_t v = attoseconds_per_cycle;
    shift = 0;
    // Halves the cycle length until it fits in 31 bits. A cycle of 10^12 attoseconds takes nine
    // halvings, giving shift 9 and divisor 1953125000.
    while (v >= (int64_t(1) << 31)) {
        v >>= 1;
        shift++;
    }
    divisor = static_cast<uint32_t>(v);
    // The same bit as an asserted reset line; the slot does not run until apply_suspends()
    // replaces it from next_suspend_bits.
    suspend_bits = 2;
    for (int i = 0; i < exec_line_count; i++) lines[i].line = i;
    s->slots.push_back(this);
}

// Queues the change instead of applying it, so it reaches the slot at a synchronised time rather
// than in the middle of another slot's run.
void exec_slot::set_input_line(int32_t line, int32_t state) {
    if (line < 0 || line >= exec_line_count) return;
    line_state &l = lines[line];
    // The queue holds 32 changes; a full one is delivered at once to make room.
    if (l.queue_count >= 32) deliver_line_events(line);
    const bool was_empty = l.queue_count == 0;
    // The vector goes above the low eight bits and the state into them: vector 0x12 with state 1
    // is stored as 0x1201.
    l.queue[l.queue_count++] = static_cast<int32_t>((static_cast<uint32_t>(l.stored_vector) << 8) | (state & 0xff));
    // One synchronisation delivers the whole queue, so only the first change asks for it.
    if (was_empty) owner->synchronize(line_sync_cb, this, line, line_sync_id);
}

void exec_slot::deliver_line_events(int32_t line) {
    if (line < 0 || line >= exec_line_count) return;
    line_state &l = lines[line];
    // queue_count is read again on each pass, so a change that a callback queues for this line is
    // delivered in the same loop, as long as there is room.
    for (int32_t i = 0; i < l.queue_count && i < 32; i++) {
        const int32_t change = l.queue[i];
        const int32_t state = change & 0xff;
        l.current_state = static_cast<uint8_t>(state);
        l.current_vector = change >> 8;
        if (line == exec_reset_line) {
            if (state == 1) {
                // Holds the slot in reset. Its time is eaten meanwhile, so it stays level with the
                // others and does not have to catch up on release.
                next_suspend_bits |= 0x02;
                next_eat = 1;
                owner->suspends_pending = 1;
                abort_slice();
            } else if (next_suspend_bits & 0x02) {
                total_cycles = 0;
                post_reset();
                if (reset) reset(user);
                clear_line_vectors();
                // post_reset() leaves this bit alone for a disabled or clock-0 slot, so it is
                // cleared here for every case.
                next_suspend_bits &= ~0x02u;
                owner->suspends_pending = 1;
                abort_slice();
            }
        } else if (set_line) {
            // States 1 and 2 both assert the line; they differ only in acknowledge_line(). Other
            // values are recorded in current_state but not passed on.
            if (state == 0)
                set_line(user, line, 0);
            else if (state == 1 || state == 2)
                set_line(user, line, 1);
        }
    }
    l.queue_count = 0;
}

void exec_slot::line_sync_cb(void *user, int32_t param) { static_cast<exec_slot *>(user)->deliver_line_events(param); }

// Used for line synchronisations rebuilt from a state, where read_sync() selects it; the effect is
// the same.
void exec_slot::restored_line_sync_cb(void *user, int32_t param) {
    static_cast<exec_slot *>(user)->deliver_line_events(param);
}

// Returns the vector of the current line state. State 2 holds the line only until this
// acknowledgement, which drops it; state 1 stays asserted until the line is changed.
int32_t exec_slot::acknowledge_line(int32_t line) {
    if (line < 0 || line >= exec_line_count) return 0;
    line_state &l = lines[line];
    const int32_t result = l.current_vector;
    if (l.current_state == 2) {
        if (set_line) set_line(user, line, 0);
        l.current_state = 0;
    }
    return result;
}

void exec_slot::post_reset() {
    total_cycles = 0;
    // A disabled slot is parked on its own bit, 0x10, and eats time instead of running.
    if (disabled) {
        next_suspend_bits |= 0x10;
        next_eat = 1;
        owner->suspends_pending = 1;
        abort_slice();
    } else if (clock != 0) {
        // Drops every suspension reason, including those set by suspend() before the reset. A
        // clock-0 slot gets here with no change.
        next_suspend_bits = 0;
        owner->suspends_pending = 1;
        abort_slice();
    }
}

void exec_slot::clear_line_vectors() {
    for (line_state &l : lines) l.stored_vector = l.current_vector = 0;
}

bool exec_slot::is_running() const { return owner && owner->running == this; }

board_time exec_slot::current_time() const {
    // Cycles granted minus cycles left is the progress so far. An aborted slice lowers both by the
    // same amount, so the time does not jump.
    int64_t done = int64_t(cycles_running) - (cycles_left ? *cycles_left : 0);
    if (done < 0) done = 0;
    return board_time::add(local_time, board_time::from_cycles(static_cast<uint64_t>(done), clock));
}

board_time exec_slot::time_now() const { return is_running() ? current_time() : local_time; }

void exec_slot::abort_slice() {
    // Changing a slot that is not running needs no interruption; the change waits for the next
    // slice.
    if (is_running()) owner->abort_slice();
}

// The bits are separate reasons and the slot runs only when none is left. eat_time applies to the
// slot as a whole and replaces the setting of earlier reasons.
void exec_slot::suspend(uint32_t bits, uint8_t eat_time) {
    next_suspend_bits |= bits;
    next_eat = eat_time;
    owner->suspends_pending = 1;
    abort_slice();
}

// Removes only the given reasons; another one still set keeps the slot suspended.
void exec_slot::resume(uint32_t bits) {
    next_suspend_bits &= ~bits;
    owner->suspends_pending = 1;
    abort_slice();
}

// ---- state ----

void put_time(state_writer &w, board_time t) {
    w.i32(t.seconds);
    w.i64(t.attoseconds);
}

// Reads in the order put_time() writes and does no range check of its own.
board_time get_time(state_reader &r) {
    board_time t;
    t.seconds = r.i32();
    t.attoseconds = r.i64();
    return t;
}

// Accepts only normalised times below never_seconds; comparisons and the carry arithmetic count on
// that form.
bool finite_time(board_time t) {
    return t.seconds >= 0 && t.seconds < never_seconds && t.attoseconds >= 0 && t.attoseconds < attos_per_second;
}

namespace {

// Finite and normalised, or exactly never.
bool time_ok(board_time t) { return finite_time(t) || t == board_time::never(); }

// The order of these writes is the state format, and read_slot() has to follow it field by field.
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
        // The whole array is written, unused entries included, so every line takes the same space.
        w.bytes(l.queue, sizeof l.queue);
    }
}

void read_slot(state_reader &r, slot_image &s) {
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
        // The count is later used to index the 32-entry queue, so a value outside 0..32 is
        // refused.
        if (l.queue_count < 0 || l.queue_count > 32) r.fail();
    }
    if (s.eat > 1 || s.next_eat > 1 || !time_ok(s.local_time)) r.fail();
}

// A slot's saved fields, either way between a running slot and its image (same names).
template <typename To, typename From> void copy_slot(To &d, const From &s) {
    d.suspend_bits = s.suspend_bits;
    d.next_suspend_bits = s.next_suspend_bits;
    d.eat = s.eat;
    d.next_eat = s.next_eat;
    d.total_cycles = s.total_cycles;
    d.local_time = s.local_time;
    d.cycles_running = s.cycles_running;
    d.cycles_stolen = s.cycles_stolen;
    for (int i = 0; i < exec_line_count; ++i) {
        auto &l = d.lines[i];
        l.stored_vector = s.lines[i].stored_vector;
        l.current_vector = s.lines[i].current_vector;
        l.current_state = s.lines[i].current_state;
        l.queue_count = s.lines[i].queue_count;
        std::memcpy(l.queue, s.lines[i].queue, sizeof l.queue);
    }
}

// The owner, callback and user pointer are not written; they stay with the live timer that the
// state is restored onto.
void save_timer(state_writer &w, const board_timer &t) {
    w.u8(t.enabled);
    w.i32(t.param);
    put_time(w, t.period);
    put_time(w, t.start);
    put_time(w, t.expire);
}

void read_timer(state_reader &r, timer_image &t) {
    t.enabled = r.u8();
    t.param = r.i32();
    t.period = get_time(r);
    t.start = get_time(r);
    t.expire = get_time(r);
    if (t.enabled > 1 || !time_ok(t.start) || !time_ok(t.expire)) r.fail();
}

// A pending synchronisation: a line sync names its slot by attach order
// (-1 for every other id, whose callback comes from the owner).
void save_sync(state_writer &w, const board_timer &t, const std::vector<exec_slot *> &slots) {
    int32_t slot = -1;
    for (size_t i = 0; i < slots.size(); ++i)
        if (t.user == slots[i]) slot = int32_t(i);
    w.i32(t.id);
    w.i32(slot);
    w.i32(t.param);
    put_time(w, t.start);
    put_time(w, t.expire);
    w.u8(t.enabled);
}

void read_sync(state_reader &r, sorted_entry &e, const std::vector<exec_slot *> &slots, sync_resolver resolve) {
    e.id = r.i32();
    e.slot = r.i32();
    e.param = r.i32();
    e.start = get_time(r);
    e.expire = get_time(r);
    e.enabled = r.u8();
    e.callback = nullptr;
    e.user = nullptr;
    // A line synchronisation needs a slot and a line that exist. Otherwise the callback stays null
    // and the check at the end fails the reader.
    if (e.id == line_sync_id) {
        if (e.slot >= 0 && size_t(e.slot) < slots.size() && e.param >= 0 && e.param < exec_line_count) {
            e.callback = &exec_slot::restored_line_sync_cb;
            e.user = slots[size_t(e.slot)];
        }
    } else {
        e.callback = resolve(e.id, &e.user);
    }
    if (!e.callback || e.enabled != 1 || !finite_time(e.start) || !finite_time(e.expire)) r.fail();
}

// The sorted list: each persistent timer at most once, enabled and due at a
// finite time, and every entry due no earlier than the one before it, the
// first no earlier than the base: a slice fires every timer due by its end.
bool read_sorted(state_reader &r, scheduler_image &s, const std::vector<exec_slot *> &slots, sync_resolver resolve) {
    const uint32_t m = r.u32();
    // The count is checked before the resize, so a damaged state cannot ask for a huge allocation.
    if (r.error || m > sorted_state_max) return false;
    s.sorted.resize(m);
    s.listed.assign(s.timers.size(), 0);
    board_time previous = s.base;
    for (sorted_entry &e : s.sorted) {
        e.index = r.i32();
        if (e.index < 0) {
            read_sync(r, e, slots, resolve);
        } else {
            // An index listed twice would link one timer into the list at two places.
            if (size_t(e.index) >= s.timers.size() || s.listed[size_t(e.index)]) return false;
            s.listed[size_t(e.index)] = 1;
            const timer_image &t = s.timers[size_t(e.index)];
            e.expire = t.expire;
            if (t.enabled != 1 || !finite_time(t.expire)) r.fail();
        }
        if (r.error || e.expire < previous) return false;
        previous = e.expire;
    }
    return true;
}

// Queued line changes wait for the synchronisation that delivers them.
bool queues_synced(const scheduler_image &s) {
    static_assert(exec_line_count <= 64);
    std::vector<uint64_t> synced(s.slots.size(), 0);
    for (const sorted_entry &e : s.sorted)
        if (e.index < 0 && e.id == line_sync_id) synced[size_t(e.slot)] |= uint64_t(1) << e.param;
    for (size_t i = 0; i < s.slots.size(); ++i)
        for (int l = 0; l < exec_line_count; ++l)
            if (s.slots[i].lines[l].queue_count != 0 && !((synced[i] >> l) & 1)) return false;
    return true;
}

} // namespace

// Neither running nor firing is written, so a state describes a moment between slices.
void scheduler::save_state(state_writer &w) const {
    put_time(w, base);
    w.u8(suspends_pending);
    w.i64(quantum);
    for (const exec_slot *s : slots) save_slot(w, *s);
    w.u32(uint32_t(timers.size()));
    for (const board_timer *t : timers) save_timer(w, *t);
    uint32_t m = 0;
    for (const board_timer *t = sorted; t; t = t->next) ++m;
    w.u32(m);
    for (const board_timer *t = sorted; t; t = t->next) {
        int32_t index = -1;
        for (size_t i = 0; i < timers.size(); ++i)
            if (timers[i] == t) index = int32_t(i);
        w.i32(index);
        // An index of -1 marks a temporary timer. It has no entry in the table above, so its own
        // fields follow.
        if (index < 0) save_sync(w, *t, slots);
    }
}

// Fills only the image and leaves the scheduler unchanged. The image may go to restore_state()
// only if this returns true.
bool scheduler::read_state(state_reader &r, sync_resolver resolve, scheduler_image &s) const {
    s.base = get_time(r);
    s.suspends_pending = r.u8();
    s.quantum = r.i64();
    if (!finite_time(s.base) || s.suspends_pending > 1) r.fail();
    s.slots.resize(slots.size());
    for (slot_image &si : s.slots) read_slot(r, si);

    const uint32_t n = r.u32();
    // The state must come from a scheduler with the same number of timers, as the table is matched
    // to them by position.
    if (r.error || n != timers.size()) return false;
    s.timers.resize(n);
    for (timer_image &t : s.timers) read_timer(r, t);

    return read_sorted(r, s, slots, resolve) && queues_synced(s);
}

// Builds the same kind of image directly from the live scheduler, without the byte format or its
// checks.
void scheduler::capture_state(scheduler_image &s) const {
    s.base = base;
    s.suspends_pending = suspends_pending;
    s.quantum = quantum;
    s.slots.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) copy_slot(s.slots[i], *slots[i]);
    s.timers.resize(timers.size());
    for (size_t i = 0; i < timers.size(); ++i) {
        const board_timer &t = *timers[i];
        s.timers[i] = {t.enabled, t.param, t.period, t.start, t.expire};
    }
    s.listed.assign(timers.size(), 0);
    s.sorted.clear();
    for (const board_timer *t = sorted; t; t = t->next) {
        int32_t index = -1;
        for (size_t i = 0; i < timers.size(); ++i)
            if (timers[i] == t) index = int32_t(i);
        if (index >= 0) s.listed[size_t(index)] = 1;
        // The callback and user pointers are copied as they are, so the slot index stays -1;
        // restore_state() does not use it.
        s.sorted.push_back({index, t->id, -1, t->param, t->start, t->expire, t->enabled, t->callback, t->user});
    }
}

// Expects an image with exactly as many slots and timers as this scheduler has, and does no checks
// of its own.
void scheduler::restore_state(const scheduler_image &s) {
    base = s.base;
    suspends_pending = s.suspends_pending;
    quantum = s.quantum;
    for (size_t i = 0; i < slots.size(); ++i) copy_slot(*slots[i], s.slots[i]);

    // Free the pending synchronisations over the intact lists, then relink
    // everything in the state's order.
    for (board_timer *head : {sorted, inactive}) {
        for (board_timer *t = head; t;) {
            // The successor is taken first, because a temporary timer is deleted inside the loop.
            board_timer *next = t->next;
            if (t->temporary) {
                remove_timer(t);
                delete t;
            }
            t = next;
        }
    }
    // Persistent timers keep their objects, so pointers held elsewhere stay valid; only their
    // links are dropped and rebuilt.
    sorted = inactive = nullptr;
    for (size_t i = 0; i < timers.size(); ++i) {
        board_timer &t = *timers[i];
        const timer_image &saved = s.timers[i];
        t.next = t.prev = nullptr;
        t.enabled = saved.enabled;
        t.param = saved.param;
        t.period = saved.period;
        t.start = saved.start;
        t.expire = saved.expire;
    }
    for (size_t i = 0; i < timers.size(); ++i)
        if (!s.listed[i]) inactive_push(*this, timers[i]);
    // Entries are appended in the image's order, which keeps the firing order of timers due at the
    // same time.
    board_timer *tail = nullptr;
    for (const sorted_entry &e : s.sorted) {
        board_timer *t;
        if (e.index >= 0) {
            t = timers[size_t(e.index)];
        } else {
            t = new board_timer;
            t->owner = this;
            t->temporary = 1;
            t->id = e.id;
            t->param = e.param;
            t->start = e.start;
            t->expire = e.expire;
            t->enabled = e.enabled;
            t->period = board_time::never();
            t->user = e.user;
            t->callback = e.callback;
        }
        t->prev = tail;
        t->next = nullptr;
        t->in_sorted_list = 1;
        if (tail)
            tail->next = t;
        else
            sorted = t;
        tail = t;
    }

    // The restored suspend bits may sort the slots differently, so the execute list is built anew.
    rebuild_exec_list();
    running = nullptr;
    firing = nullptr;
}

} // namespace krv
