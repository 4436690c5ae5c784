// Emulated time, timers, the scheduler and the per-CPU execute slots.
// Nothing here knows the board's devices: timers and slots carry callbacks.
#pragma once

#include <cstdint>
#include <vector>

namespace krv {

constexpr int64_t attos_per_second = 1'000'000'000'000'000'000;
constexpr int32_t never_seconds = 1'000'000'000;

struct board_time {
    int32_t seconds = 0;
    int64_t attoseconds = 0;

    static constexpr board_time never() { return {never_seconds, 0}; }
    constexpr bool is_never() const { return seconds > never_seconds - 1; }

    static board_time add(board_time a, board_time b);
    static board_time sub(board_time a, board_time b);
    static board_time from_cycles(uint64_t n, uint32_t clock);
    static uint64_t to_cycles(board_time t, uint32_t clock);

    friend constexpr bool operator==(board_time a, board_time b) {
        return a.seconds == b.seconds && a.attoseconds == b.attoseconds;
    }
    friend constexpr bool operator<(board_time a, board_time b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.attoseconds < b.attoseconds;
    }
    friend constexpr bool operator<=(board_time a, board_time b) { return !(b < a); }
};

struct scheduler;
struct exec_slot;
struct scheduler_image;
struct state_writer;
struct state_reader;

using timer_cb = void (*)(void *user, int32_t param);
// The callback and its user for a synchronisation id a state names; null
// for an id the owner never synchronises with.
using sync_resolver = timer_cb (*)(int id, void **user);

// The id of the synchronisation that delivers a slot's queued line changes.
constexpr int32_t line_sync_id = 1;
// The longest sorted list a state may hold.
constexpr uint32_t sorted_state_max = 4096;

struct board_timer {
    scheduler *owner = nullptr;
    board_timer *next = nullptr;
    board_timer *prev = nullptr;
    timer_cb callback = nullptr;
    void *user = nullptr;
    int32_t param = 0;
    uint8_t enabled = 0;
    uint8_t temporary = 0;
    uint8_t in_sorted_list = 0;
    board_time period = board_time::never();
    board_time start{};
    board_time expire = board_time::never();
    int32_t id = 0;

    void adjust(board_time delay, int32_t param = 0, board_time period = board_time::never());
    bool enable(bool on);
    board_time remaining() const;
};

struct line_state {
    int32_t line = 0;
    int32_t stored_vector = 0;
    int32_t current_vector = 0;
    uint8_t current_state = 0;
    int32_t queue_count = 0;
    int32_t queue[32] = {};
};

constexpr int exec_line_count = 35;
constexpr int exec_reset_line = 33;

struct exec_slot {
    scheduler *owner = nullptr;
    exec_slot *next = nullptr;
    const char *name = "";
    uint32_t clock = 0;
    uint32_t suspend_bits = 0;
    uint32_t next_suspend_bits = 0;
    uint8_t eat = 0;
    uint8_t next_eat = 0;
    int32_t *cycles_left = nullptr;
    int32_t cycles_running = 0;
    int32_t cycles_stolen = 0;
    uint64_t total_cycles = 0;
    board_time local_time{};
    uint32_t divisor = 0;
    uint8_t shift = 0;
    uint32_t cycles_per_second = 0;
    int64_t attoseconds_per_cycle = 0;
    uint8_t disabled = 0;
    line_state lines[exec_line_count];
    void (*run)(void *user) = nullptr;
    void (*set_line)(void *user, int32_t line, int32_t state) = nullptr;
    void (*reset)(void *user) = nullptr;
    void *user = nullptr;

    void attach(scheduler *s, const char *slot_name, uint32_t hz);
    void set_input_line(int32_t line, int32_t state);
    void deliver_line_events(int32_t line);
    static void line_sync_cb(void *user, int32_t param);
    static void restored_line_sync_cb(void *user, int32_t param);
    // Called by a CPU during its interrupt acknowledge; returns the line's vector.
    int32_t acknowledge_line(int32_t line);
    // acknowledge_line as a CPU's interrupt-acknowledge callback (user is the slot).
    static int32_t acknowledge_cb(void *user, int32_t line) {
        return static_cast<exec_slot *>(user)->acknowledge_line(line);
    }
    void post_reset();
    void clear_line_vectors();
    bool is_running() const;
    board_time current_time() const;
    board_time time_now() const;
    void abort_slice();
    void suspend(uint32_t bits, uint8_t eat_time);
    void resume(uint32_t bits);
};

struct scheduler {
    board_time base{};
    board_timer *sorted = nullptr;
    board_timer *inactive = nullptr;
    board_timer *firing = nullptr;
    uint8_t firing_modified = 0;
    board_time firing_expire{};
    uint8_t suspends_pending = 1;
    exec_slot *exec_list = nullptr;
    exec_slot *running = nullptr;
    std::vector<exec_slot *> slots;
    int64_t quantum = 0;
    std::vector<board_timer *> free_timers;
    // Every timer alloc_timer made, in that order: a state lists them so.
    std::vector<board_timer *> timers;

    scheduler() = default;
    scheduler(const scheduler &) = delete;
    scheduler &operator=(const scheduler &) = delete;
    ~scheduler();

    board_time now() const;
    board_timer *alloc_timer(timer_cb callback, void *user, int32_t id);
    void synchronize(timer_cb callback, void *user, int32_t param, int32_t id);
    void insert_timer(board_timer *t);
    void remove_timer(board_timer *t);
    void abort_slice();
    void rebuild_exec_list();
    void apply_suspends();
    void timeslice();
    void fire_timers();

    // State: the base time and quantum, the slots in attach order, the
    // persistent timers and the sorted list with its pending
    // synchronisations. A read checks what any scheduler keeps and changes
    // nothing; the owner checks its own rules on the image, then restores it.
    void save_state(state_writer &w) const;
    bool read_state(state_reader &r, sync_resolver resolve, scheduler_image &image) const;
    void restore_state(const scheduler_image &image);
    // The image of the scheduler as it stands, pending synchronisations with their own
    // callbacks: restore_state puts it back exactly, with nothing read or checked.
    void capture_state(scheduler_image &image) const;
};

// A time in a state: seconds, then attoseconds.
void put_time(state_writer &w, board_time t);
board_time get_time(state_reader &r);
// Normalised and short of never.
bool finite_time(board_time t);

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

struct timer_image {
    uint8_t enabled;
    int32_t param;
    board_time period, start, expire;
};

// One entry of the sorted list: a persistent timer by index, or a pending
// synchronisation with its own fields and the callback its id resolves to.
struct sorted_entry {
    int32_t index;
    int32_t id, slot, param;
    board_time start, expire;
    uint8_t enabled;
    timer_cb callback;
    void *user;
};

struct scheduler_image {
    board_time base;
    uint8_t suspends_pending;
    int64_t quantum;
    std::vector<slot_image> slots;
    std::vector<timer_image> timers;
    std::vector<sorted_entry> sorted;
    // Per persistent timer: whether the sorted list names it.
    std::vector<uint8_t> listed;
};

} // namespace krv
