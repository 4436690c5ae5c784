// The scheduler and execute slots driven by fake CPUs that log each slice
// (start time, grant, counter left) and can act at a chosen cycle.
#include "board/scheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/state_io.h"

using krv::board_time;
using krv::board_timer;
using krv::exec_slot;
using krv::scheduler;

namespace {

// Drives the scheduler, its timers and the execute slots with scripted CPUs, so that expected
// times can be worked out by hand to the attosecond. A test arms timers, usually through fire_log,
// and calls timeslice(); the scheduler then grants cycles through each slot, and run_cb spends
// them and logs the slice. Timer callbacks log their firing times, and the tests compare both logs
// with literal values. The helpers leave raw pointers to themselves behind, so they must stay at
// one address while a scheduler uses them. The last test restores a saved scheduler into a twin
// that was set up identically.
constexpr int64_t ms = 1'000'000'000'000'000; // attoseconds per millisecond
// One sixtieth of a second, rounded down to a whole attosecond.
constexpr int64_t quantum = 16'666'666'666'666'666;

// Fills in the attoseconds with zero seconds, so the argument has to stay below 10^18, one second.
board_time at(int64_t attos) { return {0, attos}; }

struct slice_log {
    board_time start;
    int32_t grant;
    // 0 after a slice spent exactly or cut short, negative when the CPU overshot its grant.
    int32_t counter_after;
    bool operator==(const slice_log &) const = default;
};

struct line_log {
    int32_t line, state;
    bool operator==(const line_log &) const = default;
};

// A CPU that spends exactly its grant (plus an optional overshoot), and can
// run an action once it has spent a chosen number of cycles of a slice.
struct fake_cpu {
    // The slot's cycles_left points here, so the scheduler can lower it while run_cb is still
    // inside a slice.
    int32_t counter = 0;
    exec_slot slot;
    std::vector<slice_log> slices;
    std::vector<line_log> lines;
    int resets = 0;
    int32_t overshoot = 0;
    int32_t action_cycle = -1; // in the next slice only
    std::function<void(fake_cpu &)> action;

    // Spends the grant in up to two steps. With an action due, the counter first drops by
    // action_cycle, so that the slot's current time is right when the action asks for it. The
    // action may end the slice by taking the remaining cycles away. The log keeps the full grant,
    // even for a slice that was cut.
    static void run_cb(void *user) {
        auto &c = *static_cast<fake_cpu *>(user);
        const int32_t grant = c.counter;
        const board_time start = c.slot.local_time;
        // An action cycle at or beyond the grant is left armed for a later, longer slice.
        if (c.action_cycle >= 0 && c.action_cycle < grant) {
            c.counter -= c.action_cycle;
            // Disarmed before the call, so the action runs once and may arm another one itself.
            c.action_cycle = -1;
            c.action(c);
        }
        // A counter the action has already brought to zero is left alone; otherwise the rest is
        // spent at once and the overshoot, if set, takes it below zero.
        if (c.counter > 0) c.counter = -c.overshoot;
        c.slices.push_back({start, grant, c.counter});
    }
    static void line_cb(void *user, int32_t line, int32_t state) {
        static_cast<fake_cpu *>(user)->lines.push_back({line, state});
    }
    static void reset_cb(void *user) { ++static_cast<fake_cpu *>(user)->resets; }

    // Wires the slot to this object by address, so the fake_cpu must not be moved or copied
    // afterwards. The callbacks are in place before post_reset(), and the reset-line test expects
    // resets to be still 0 after this.
    void attach(scheduler &s, const char *name, uint32_t hz) {
        slot.attach(&s, name, hz);
        slot.cycles_left = &counter;
        slot.run = run_cb;
        slot.set_line = line_cb;
        slot.reset = reset_cb;
        slot.user = this;
        slot.post_reset();
        slot.clear_line_vectors();
    }
};

// Timer callbacks append "<name>@<now in attoseconds>".
struct fire_log {
    scheduler *s = nullptr;
    std::vector<std::string> fired;
    struct tag {
        fire_log *log;
        std::string name;
        std::function<void()> then;
    };
    // Held through unique_ptr because timers keep the raw tag pointer, which has to survive the
    // vector growing.
    std::vector<std::unique_ptr<tag>> tags;
    tag *make(const std::string &name, std::function<void()> then = {}) {
        tags.push_back(std::make_unique<tag>(tag{this, name, std::move(then)}));
        return tags.back().get();
    }
    // Logs the firing before running the follow-up, so whatever the follow-up synchronises or
    // re-arms shows up later in the log.
    static void cb(void *user, int32_t) {
        auto *t = static_cast<tag *>(user);
        board_time now = t->log->s->now();
        t->log->fired.push_back(t->name + "@" + std::to_string(now.seconds) + ":" + std::to_string(now.attoseconds));
        if (t->then) t->then();
    }
    // The scheduler pointer s must be set first. The timer is returned unarmed; the test calls
    // adjust() on it.
    board_timer *timer(const std::string &name, std::function<void()> then = {}) {
        return s->alloc_timer(cb, make(name, std::move(then)), 10);
    }
};

std::string fired_at(const std::string &name, int64_t attos, int32_t seconds = 0) {
    return name + "@" + std::to_string(seconds) + ":" + std::to_string(attos);
}

// A board-like set-up: "maincpu" and "audiocpu" attached and reset.
struct two_cpus {
    scheduler s;
    fake_cpu main, audio;
    fire_log log;
    // The order of attaching is the order of running within a slice: main goes first, so an event
    // it raises can still shorten audio's slice, while an event raised by audio finds main already
    // ahead.
    explicit two_cpus(uint32_t main_hz) {
        log.s = &s;
        main.attach(s, "maincpu", main_hz);
        audio.attach(s, "audiocpu", 3'579'545);
        s.quantum = quantum;
    }
};

// Times are normalised so that the attoseconds stay between 0 and 10^18 - 1 and the sign sits in
// the seconds: 1.6 s - 2.5 s = -0.9 s is {-1, 10^17}. A sum that carries up to 1'000'000'000
// seconds becomes never, and never minus a finite time stays never.
TEST(BoardTime, Arithmetic) {
    const board_time never = board_time::never();
    struct {
        board_time a, b, sum, diff;
    } cases[] = {
        {{1, 600'000'000'000'000'000},
         {2, 500'000'000'000'000'000},
         {4, 100'000'000'000'000'000},
         {-1, 100'000'000'000'000'000}},
        {{0, 5}, {0, 7}, {0, 12}, {-1, 999'999'999'999'999'998}},
        {{999'999'999, 999'999'999'999'999'999}, {0, 1}, never, {999'999'999, 999'999'999'999'999'998}},
        {never, {0, 1}, never, never},
        {{3, 0}, never, never, {3 - 1'000'000'000, 0}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(board_time::add(c.a, c.b), c.sum) << c.a.seconds << ":" << c.a.attoseconds;
        EXPECT_EQ(board_time::sub(c.a, c.b), c.diff) << c.a.seconds << ":" << c.a.attoseconds;
    }
    EXPECT_TRUE(board_time({1'000'000'001, 0}).is_never());
    struct {
        uint64_t n;
        uint32_t clock;
        board_time t;
    } cycles[] = {
        {14'080, 10'000'000, at(1'408'000'000'000'000)},
        {25'000'001, 10'000'000, {2, 500'000'100'000'000'000}},
        {5'039, 3'579'545, at(1'407'720'813'678'760)},
        {3'579'545, 3'579'545, {1, 0}},
        {7, 0, never},
    };
    for (auto &c : cycles) EXPECT_EQ(board_time::from_cycles(c.n, c.clock), c.t) << c.n;
    EXPECT_EQ(board_time::to_cycles({2, 500'000'000'000'000'000}, 12'000'000), 30'000'000u);
}

// The cycle length is 10^18 / clock rounded down, and the divisor is that length shifted right
// until it is below 2^31. At 10 MHz, 10^11 >> 5 = 3'125'000'000 is still too large, while 10^11 >>
// 6 = 1'562'500'000 fits, so the shift is 6.
TEST(ExecSlot, AttachDerivesCycleArithmetic) {
    struct {
        uint32_t clock;
        int64_t attos_per_cycle;
        uint8_t shift;
        uint32_t divisor;
    } cases[] = {
        {10'000'000, 100'000'000'000, 6, 1'562'500'000},
        {12'000'000, 83'333'333'333, 6, 1'302'083'333},
        {3'579'545, 279'365'114'840, 8, 1'091'269'979},
        {1'000'000'000, 1'000'000'000, 0, 1'000'000'000},
        {0, 0, 0, 0}, // never divides by the clock
    };
    for (auto &c : cases) {
        scheduler s;
        exec_slot slot;
        slot.attach(&s, "cpu", c.clock);
        EXPECT_EQ(slot.attoseconds_per_cycle, c.attos_per_cycle) << c.clock;
        EXPECT_EQ(slot.shift, c.shift) << c.clock;
        EXPECT_EQ(slot.divisor, c.divisor) << c.clock;
        EXPECT_EQ(slot.cycles_per_second, c.clock);
        // A freshly attached slot starts suspended; fake_cpu::attach goes on to call post_reset().
        EXPECT_EQ(slot.suspend_bits, 2u);
        EXPECT_EQ(slot.lines[34].line, 34);
        ASSERT_EQ(s.slots.size(), 1u);
        EXPECT_EQ(s.slots[0], &slot);
    }
}

// Right after a reset, the first slice aims at the line-0 timer.
TEST(Scheduler, WorkedExampleAfterReset) {
    struct {
        uint32_t main_hz;
        std::vector<slice_log> main, audio;
        board_time main_reached;
    } cases[] = {
        {10'000'000, {{{}, 14'080, 0}}, {{{}, 5'039, 0}}, at(1'408'000'000'000'000)},
        {12'000'000, {{{}, 16'896, 0}}, {{{}, 5'039, 0}}, at(1'408'000'000'000'000 - 5'632)},
    };
    for (auto &c : cases) {
        two_cpus b(c.main_hz);
        board_timer *line0 = b.log.timer("line0");
        line0->adjust(at(1'408'000'000'000'000));
        b.s.timeslice();
        EXPECT_EQ(b.main.slices, c.main) << c.main_hz;
        EXPECT_EQ(b.audio.slices, c.audio) << c.main_hz;
        EXPECT_EQ(b.main.slot.local_time, c.main_reached);
        EXPECT_EQ(b.audio.slot.local_time, at(1'407'720'813'678'760));
        EXPECT_EQ(b.s.base, at(1'408'000'000'000'000));
        EXPECT_EQ(b.log.fired, std::vector<std::string>{fired_at("line0", 1'408'000'000'000'000)});
        EXPECT_EQ(b.main.slot.total_cycles, uint64_t(c.main[0].grant));
    }
}

// One timeslice() call carries on past the quantum until a timer fires, so each CPU logs two
// slices. Main gets 166'666 whole cycles in the first quantum; the second slice starts where those
// ended, not at the quantum, which leaves 33'334 cycles to 20 ms.
TEST(Scheduler, SliceEndsAtTheQuantumWhenNoTimerIsDue) {
    two_cpus b(10'000'000);
    b.log.timer("audio")->adjust(at(20 * ms));
    b.s.timeslice();
    const std::vector<slice_log> main = {{{}, 166'666, 0}, {at(16'666'600'000'000'000), 33'334, 0}};
    const std::vector<slice_log> audio = {{{}, 59'658, 0}, {at(16'666'364'021'124'720), 11'932, 0}};
    EXPECT_EQ(b.main.slices, main);
    EXPECT_EQ(b.audio.slices, audio);
    EXPECT_EQ(b.log.fired, std::vector<std::string>{fired_at("audio", 20 * ms)});
}

// The synchronisation at cycle 1'000 takes the other 13'080 cycles away from main and pulls the
// target in to 10^14 attoseconds. Audio, which runs after main, is therefore granted 357 cycles
// instead of 5'039. The next timeslice() hands main the 13'080 cycles again, and line0 fires on
// time.
TEST(Scheduler, SynchronizeFromInsideASliceCutsItThere) {
    two_cpus b(10'000'000);
    b.log.timer("line0")->adjust(at(1'408'000'000'000'000));
    board_time seen_now{};
    b.main.action_cycle = 1000;
    b.main.action = [&](fake_cpu &) {
        seen_now = b.s.now();
        b.s.synchronize(fire_log::cb, b.log.make("sync"), 0, 22);
    };
    b.s.timeslice();
    EXPECT_EQ(seen_now, at(100'000'000'000'000));
    EXPECT_EQ(b.main.slices, (std::vector<slice_log>{{{}, 14'080, 0}}));
    EXPECT_EQ(b.main.slot.cycles_stolen, 13'080);
    EXPECT_EQ(b.main.slot.local_time, at(100'000'000'000'000));
    EXPECT_EQ(b.audio.slices, (std::vector<slice_log>{{{}, 357, 0}}));
    EXPECT_EQ(b.log.fired, std::vector<std::string>{fired_at("sync", 100'000'000'000'000)});
    // The one-time timer behind the synchronisation goes back to the free list once it has fired.
    EXPECT_EQ(b.s.free_timers.size(), 1u);
    b.s.timeslice();
    EXPECT_EQ(b.main.slices.back(), (slice_log{at(100'000'000'000'000), 13'080, 0}));
    EXPECT_EQ(b.log.fired.back(), fired_at("line0", 1'408'000'000'000'000));
    EXPECT_EQ(b.main.slot.total_cycles, 14'080u);
}

// Cycles run beyond the grant count in both total_cycles and local_time. A grant of 3'579 with an
// overshoot of 3 has to advance the slot by 3'582 cycles.
TEST(Scheduler, OvershootCountsAsExecuted) {
    two_cpus b(10'000'000);
    b.audio.overshoot = 3;
    b.log.timer("t")->adjust(at(ms));
    b.s.timeslice();
    ASSERT_FALSE(b.audio.slices.empty());
    uint64_t executed = 0;
    for (const slice_log &l : b.audio.slices) {
        EXPECT_EQ(l.counter_after, -3);
        executed += uint64_t(l.grant + 3);
    }
    EXPECT_EQ(b.audio.slot.total_cycles, executed);
    EXPECT_EQ(b.audio.slot.local_time, at(int64_t(executed) * 279'365'114'840));
}

// The timers are created in the order c, a, b but armed as a, b, c, which tells arming order from
// creation order. The synchronisation made in b's callback is due at the same 5 ms and was armed
// last, so it fires after c in the same pass. No slots are attached, so the time moves on timers
// alone.
TEST(Timers, EqualTimesFireInArmingOrderAndSyncsJoinThePass) {
    scheduler s;
    fire_log log;
    log.s = &s;
    board_timer *c = log.timer("c"), *a = log.timer("a");
    board_timer *b = log.timer("b", [&] { s.synchronize(fire_log::cb, log.make("sync"), 0, 22); });
    board_timer *later = log.timer("later");
    later->adjust(at(6 * ms));
    a->adjust(at(5 * ms));
    b->adjust(at(5 * ms));
    c->adjust(at(5 * ms));
    s.quantum = quantum;
    s.timeslice();
    EXPECT_EQ(log.fired, (std::vector<std::string>{fired_at("a", 5 * ms), fired_at("b", 5 * ms), fired_at("c", 5 * ms),
                                                   fired_at("sync", 5 * ms)}));
    EXPECT_EQ(s.sorted, later);
}

// A periodic timer is re-armed from its own expiry, a period of zero means one shot, and a
// callback may re-arm its own timer. self fires at 15, 30 and 45 ms, then stops because its third
// call does not adjust it.
TEST(Timers, PeriodicOneShotAndSelfRearming) {
    scheduler s;
    s.quantum = quantum;
    fire_log log;
    log.s = &s;
    board_timer *audio = log.timer("audio");
    audio->adjust(at(20 * ms), 0, at(20 * ms));
    board_timer *self = nullptr;
    int self_count = 0;
    self = log.timer("self", [&] {
        if (++self_count < 3) self->adjust(at(15 * ms));
    });
    self->adjust(at(15 * ms));
    board_timer *once = log.timer("once");
    once->adjust(at(50 * ms), 0, at(0));
    std::vector<board_time> audio_starts;
    while (s.base < at(60 * ms)) {
        s.timeslice();
        // rfind with position 0 is a prefix test. After a firing, start has moved to the time that
        // just fired, and expire is one period later.
        if (log.fired.back().rfind("audio", 0) == 0) audio_starts.push_back(audio->start);
    }
    EXPECT_EQ(log.fired, (std::vector<std::string>{fired_at("self", 15 * ms), fired_at("audio", 20 * ms),
                                                   fired_at("self", 30 * ms), fired_at("audio", 40 * ms),
                                                   fired_at("self", 45 * ms), fired_at("once", 50 * ms),
                                                   fired_at("audio", 60 * ms)}));
    EXPECT_EQ(audio_starts, (std::vector<board_time>{at(20 * ms), at(40 * ms), at(60 * ms)}));
    EXPECT_EQ(audio->expire, at(80 * ms));
    // The one-shot and the spent self-re-arming timer end disabled in the inactive list.
    for (board_timer *t : {once, self}) {
        EXPECT_EQ(t->enabled, 0);
        EXPECT_EQ(t->in_sorted_list, 0);
    }
    bool listed = false;
    for (board_timer *t = s.inactive; t; t = t->next) listed |= t == once;
    EXPECT_TRUE(listed);
}

// A negative delay is clamped to zero, so neg expires at the current base of 7 ms. A timer set to
// never stays enabled but is kept out of the sorted list. Nothing is fired here, so the null user
// pointer does not reach fire_log::cb.
TEST(Timers, DelaysNeverAndNegative) {
    scheduler s;
    s.base = at(7 * ms);
    board_timer *neg = s.alloc_timer(fire_log::cb, nullptr, 10);
    neg->adjust({-1, 0});
    EXPECT_EQ(neg->expire, at(7 * ms));
    EXPECT_EQ(s.sorted, neg);
    board_timer *nev = s.alloc_timer(fire_log::cb, nullptr, 10);
    nev->adjust(board_time::never());
    EXPECT_EQ(nev->enabled, 1);
    EXPECT_EQ(nev->in_sorted_list, 0);
    EXPECT_TRUE(nev->remaining().is_never());
    // enable() returns the previous state and moves the timer out of or back into the sorted list.
    EXPECT_TRUE(neg->enable(false));
    EXPECT_EQ(s.sorted, nullptr);
    EXPECT_FALSE(neg->enable(true));
    EXPECT_EQ(s.sorted, neg);
}

TEST(Lines, AssertThenClearInOneSliceArriveTogetherAtItsEnd) {
    two_cpus b(10'000'000);
    b.log.timer("line0")->adjust(at(1'408'000'000'000'000));
    // Starts at a value that cannot result from the check, so an action that never ran fails the
    // test.
    size_t seen_during = 99;
    b.audio.action_cycle = 100;
    // Both changes are queued on main's line and delivered by a synchronisation at audio's cycle
    // 100, not during the call. That also cuts audio's slice, so the base stops at 100 cycles of
    // audio time although main has already run further.
    b.audio.action = [&](fake_cpu &) {
        b.main.slot.set_input_line(2, 1);
        b.main.slot.set_input_line(2, 0);
        seen_during = b.main.lines.size();
    };
    b.s.timeslice();
    EXPECT_EQ(seen_during, 0u);
    EXPECT_EQ(b.main.lines, (std::vector<line_log>{{2, 1}, {2, 0}}));
    EXPECT_EQ(b.audio.slot.local_time, at(100 * 279'365'114'840));
    EXPECT_EQ(b.s.base, at(100 * 279'365'114'840));
    EXPECT_EQ(b.main.slot.lines[2].queue_count, 0);
    EXPECT_EQ(b.main.slot.lines[2].current_state, 0);
}

// A line's queue holds 32 changes. The next one finds it full, delivers the 32 at once and is then
// queued alone, so no change is lost and the order is kept.
TEST(Lines, ThirtyThirdChangeFlushesTheQueue) {
    two_cpus b(10'000'000);
    exec_slot &slot = b.main.slot;
    for (int i = 0; i < 32; ++i) slot.set_input_line(4, i & 1);
    EXPECT_TRUE(b.main.lines.empty());
    EXPECT_EQ(slot.lines[4].queue_count, 32);
    slot.set_input_line(4, 2);
    ASSERT_EQ(b.main.lines.size(), 32u);
    EXPECT_EQ(b.main.lines[31], (line_log{4, 1}));
    EXPECT_EQ(slot.lines[4].queue_count, 1);
    // The delivery is due at the current base, so firing the timers is enough and no CPU has to
    // run.
    b.s.fire_timers();
    ASSERT_EQ(b.main.lines.size(), 33u);
    EXPECT_EQ(b.main.lines[32], (line_log{4, 1})); // a held line is asserted to the CPU
    // The held line is cleared by its acknowledge; an asserted one is not.
    EXPECT_EQ(slot.acknowledge_line(4), 0);
    EXPECT_EQ(b.main.lines.back(), (line_log{4, 0}));
    EXPECT_EQ(slot.lines[4].current_state, 0);
    slot.set_input_line(5, 1);
    b.s.fire_timers();
    size_t n = b.main.lines.size();
    slot.acknowledge_line(5);
    EXPECT_EQ(b.main.lines.size(), n);
    EXPECT_EQ(slot.lines[5].current_state, 1);
}

TEST(Lines, ResetLineSuspendsWhileAssertedThenResets) {
    two_cpus b(10'000'000);
    board_timer *tick = b.log.timer("tick");
    tick->adjust(at(ms), 0, at(ms));
    b.s.timeslice(); // 0 - 1 ms: both run
    // A non-zero vector, so that the check for 0 below proves the reset cleared it.
    b.audio.slot.lines[0].current_vector = 7;
    b.audio.slot.set_input_line(33, 1);
    b.s.fire_timers();
    const size_t audio_runs = b.audio.slices.size();
    b.s.timeslice(); // 1 - 2 ms: the Z80 is held in reset, its time still passes
    EXPECT_EQ(b.audio.slices.size(), audio_runs);
    // The bound is 1.9 ms rather than 2 ms because the slot stops at its last whole cycle before
    // the target.
    EXPECT_LT(at(ms + 900'000'000'000'000), b.audio.slot.local_time);
    EXPECT_EQ(b.audio.resets, 0);
    b.audio.slot.set_input_line(33, 0);
    b.s.fire_timers();
    EXPECT_EQ(b.audio.resets, 1);
    EXPECT_EQ(b.audio.slot.total_cycles, 0u);
    EXPECT_EQ(b.audio.slot.lines[0].current_vector, 0);
    b.s.timeslice(); // 2 - 3 ms: it runs again
    EXPECT_EQ(b.audio.slices.size(), audio_runs + 1);
    EXPECT_TRUE(b.main.lines.empty() && b.audio.lines.empty()); // line 33 never reaches the CPU
}

// With eat set, a suspended slot's time advances without run being called; without it, local_time
// stands still.
TEST(ExecSlot, SuspensionWithAndWithoutEat) {
    for (uint8_t eat : {0, 1}) {
        two_cpus b(10'000'000);
        board_timer *tick = b.log.timer("tick");
        tick->adjust(at(ms), 0, at(ms));
        b.s.timeslice();
        const board_time before = b.audio.slot.local_time;
        b.audio.slot.suspend(0x01, eat);
        b.s.timeslice();
        EXPECT_EQ(b.audio.slices.size(), 1u) << int(eat);
        if (eat)
            EXPECT_LT(at(ms + 900'000'000'000'000), b.audio.slot.local_time);
        else
            EXPECT_EQ(b.audio.slot.local_time, before);
        b.audio.slot.resume(0x01);
        b.s.timeslice();
        // A slot left behind catches up in one slice.
        ASSERT_EQ(b.audio.slices.size(), 2u) << int(eat);
        // Dividing by 3'579, the whole cycles in 1 ms, gives the milliseconds caught up. Without
        // eat the slot resumes from about 1 ms and gets 7'159 cycles, which gives 2; with eat it
        // gets 3'579, which gives 1.
        EXPECT_EQ(b.audio.slices[1].grant / 3579, eat ? 1 : 2) << b.audio.slices[1].grant;
    }
}

// A slot without a clock cannot turn time into cycles, so its local time is set to the target
// itself.
TEST(ExecSlot, ClockZeroSlotNeverRunsAndFollowsTheTarget) {
    scheduler s;
    s.quantum = quantum;
    fake_cpu idle, main;
    idle.attach(s, "idle", 0);
    main.attach(s, "maincpu", 12'000'000);
    fire_log log;
    log.s = &s;
    log.timer("tick")->adjust(at(ms), 0, at(ms));
    for (int i = 0; i < 3; ++i) s.timeslice();
    EXPECT_TRUE(idle.slices.empty());
    EXPECT_EQ(idle.slot.local_time, at(3 * ms));
    EXPECT_EQ(s.base, at(3 * ms));
    EXPECT_EQ(main.slices.size(), 3u);
    // 12'000 cycles fall 4'000 attoseconds short of 1 ms, so after three slices main is 12'000
    // attoseconds behind the base.
    EXPECT_EQ(main.slot.local_time.attoseconds, 3 * ms - 3 * (ms - 12'000 * 83'333'333'333)); // within a cycle
    EXPECT_EQ(idle.slot.time_now(), at(3 * ms));
}

// The owner's synchronisation in the state tests, resolved to a tag of the
// scheduler being restored.
fire_log::tag *sync_tag = nullptr;
// A saved state cannot hold pointers, so a pending synchronisation is stored by its id and
// resolved to a callback and user pointer here. A null return makes the read fail.
krv::timer_cb resolve_sync(int id, void **user) {
    if (id != 22) return nullptr;
    *user = sync_tag;
    return fire_log::cb;
}
krv::timer_cb resolve_nothing(int, void **) { return nullptr; }

std::vector<uint8_t> saved(const scheduler &s) {
    krv::state_writer w;
    s.save_state(w);
    return w.data;
}

// Succeeds only if the state was accepted and used up to its last byte. The scheduler takes on the
// values later, through restore_state().
bool reads(scheduler &s, const std::vector<uint8_t> &state, krv::sync_resolver resolve, krv::scheduler_image &image) {
    krv::state_reader r(state.data(), state.size());
    return s.read_state(r, resolve, image) && r.position == state.size();
}

// A twin set up the same way (slots, then timers) restores a scheduler's
// state: it saves the same bytes and runs on as the original does, with the
// queued line change and the pending synchronisation delivered. What no
// scheduler keeps is refused by the read alone.
TEST(State, TwinRestoredFromAStateRunsOnTheSame) {
    // Both twins must allocate the same timers in the same order. spare is never armed, so an idle
    // timer is covered too.
    auto set_up = [](two_cpus &b) {
        b.log.timer("tick")->adjust(at(ms), 0, at(ms));
        b.log.timer("spare");
    };
    two_cpus a(10'000'000), b(10'000'000);
    set_up(a);
    set_up(b);
    for (int i = 0; i < 3; ++i) a.s.timeslice();
    // Leaves two deliveries pending in the state: this queued line change and the latch
    // synchronisation.
    a.audio.slot.set_input_line(0, 1);
    a.s.synchronize(fire_log::cb, a.log.make("latch"), 5, 22);
    const std::vector<uint8_t> state = saved(a.s);

    // Must be set before the read, because resolve_sync hands this pointer out; it belongs to b's
    // log, so the restored latch reports there.
    sync_tag = b.log.make("latch");
    krv::scheduler_image image;
    ASSERT_TRUE(reads(b.s, state, resolve_sync, image));
    b.s.restore_state(image);
    EXPECT_EQ(saved(b.s), state);
    // The original logged slices and firings before the save, so the comparison starts after them.
    const size_t slices = a.main.slices.size(), fired = a.log.fired.size();
    for (int i = 0; i < 3; ++i) {
        a.s.timeslice();
        b.s.timeslice();
    }
    EXPECT_EQ(std::vector<slice_log>(a.main.slices.begin() + ptrdiff_t(slices), a.main.slices.end()), b.main.slices);
    EXPECT_EQ(std::vector<std::string>(a.log.fired.begin() + ptrdiff_t(fired), a.log.fired.end()), b.log.fired);
    EXPECT_EQ(b.log.fired.front(), fired_at("latch", 3 * ms));
    EXPECT_EQ(b.audio.lines, (std::vector<line_log>{{0, 1}}));
    EXPECT_EQ(saved(b.s), saved(a.s));

    constexpr size_t slots_at = 21, slot_size = 4973, timer_count_at = slots_at + 2 * slot_size;
    // Returns a damaged copy and leaves the good state intact. The type of v decides how many
    // bytes are overwritten, hence the explicit casts at the calls.
    auto poke = [&state](size_t at, auto v) {
        std::vector<uint8_t> p = state;
        std::memcpy(p.data() + at, &v, sizeof v);
        return p;
    };
    // Each entry breaks one rule and keeps the rest valid, so a refusal points to that rule. The
    // last one moves the base one attosecond past the synchronisations due at 3 ms.
    const struct {
        const char *what;
        std::vector<uint8_t> state;
        krv::sync_resolver resolve;
    } refused[] = {
        {"a synchronisation the owner does not know", state, resolve_nothing},
        {"a timer count that is not the scheduler's", poke(timer_count_at, uint32_t(3)), resolve_sync},
        {"a slot's eat flag at 2", poke(slots_at + 8, uint8_t(2)), resolve_sync},
        {"a queued change without its synchronisation", poke(slots_at + slot_size + 38 + 5 * 141 + 9, int32_t(1)),
         resolve_sync},
        {"a state cut short", std::vector<uint8_t>(state.begin(), state.end() - 1), resolve_sync},
        {"the synchronisation due before the base", poke(4, int64_t(3 * ms + 1)), resolve_sync},
    };
    for (const auto &r : refused) EXPECT_FALSE(reads(b.s, r.state, r.resolve, image)) << r.what;
}

} // namespace
