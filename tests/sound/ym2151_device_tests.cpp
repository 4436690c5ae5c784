// The YM2151 device on the real scheduler: timers, busy window, deferred mode
// writes and interrupt checks, the interrupt line, generation and its state.
#include "board/ym2151_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using krv::board_time;

namespace {

constexpr uint32_t ym_hz = 3579545;
constexpr int64_t quantum = krv::attos_per_second / 60;

struct device : ::testing::Test {
    krv::scheduler sched;
    krv::ym2151_device ym;
    krv::board_timer *timer_a = nullptr, *timer_b = nullptr, *marker = nullptr;
    std::vector<std::pair<board_time, int>> irq_log;
    int stream_calls = 0;

    static device *self;
    static void timer_cb(void *, int32_t param) { self->ym.engine->engine_timer_expired(uint32_t(param)); }
    static void marker_cb(void *, int32_t) {}

    void SetUp() override {
        self = this;
        sched.quantum = quantum;
        timer_a = sched.alloc_timer(&timer_cb, nullptr, 14);
        timer_b = sched.alloc_timer(&timer_cb, nullptr, 15);
        marker = sched.alloc_timer(&marker_cb, nullptr, 99);
        ym.configure(&sched, ym_hz, timer_a, timer_b, 20, 21);
        ym.user = this;
        ym.irq = [](void *u, int32_t level) {
            auto *d = static_cast<device *>(u);
            d->irq_log.push_back({d->sched.now(), level});
        };
        ym.stream_hook = [](void *u) { ++static_cast<device *>(u)->stream_calls; };
        ym.reset();
    }
    // Runs the scheduler until `t` (a marker timer keeps the slices bounded).
    void run_until(board_time t) {
        marker->adjust(board_time::sub(t, sched.now()));
        while (sched.base < t) sched.timeslice();
    }
    void reg(uint8_t r, uint8_t v) {
        ym.write(0, r);
        ym.write(1, v);
    }
};
device *device::self = nullptr;

board_time cycles(uint64_t n) { return board_time::from_cycles(n, ym_hz); }

TEST_F(device, output_rate_is_clock_over_64) { EXPECT_EQ(ym.sample_rate(), 55930u); }

TEST_F(device, negative_duration_disables_a_timer) {
    ym.set_timer(0, 1000);
    EXPECT_TRUE(timer_a->enabled);
    ym.set_timer(0, -1);
    EXPECT_FALSE(timer_a->enabled);
    run_until(cycles(5000));
    EXPECT_TRUE(irq_log.empty());
    EXPECT_EQ(ym.chip.status(), 0);
}

TEST_F(device, a_timer_fires_once_after_its_duration) {
    ym.set_timer(1, 4096);
    EXPECT_EQ(timer_b->expire, cycles(4096));
    EXPECT_EQ(timer_b->param, 1);
    EXPECT_TRUE(timer_b->period.is_never());
    run_until(cycles(4095));
    EXPECT_TRUE(timer_b->enabled);
    run_until(cycles(100000));
    EXPECT_FALSE(timer_b->enabled); // one shot: the engine did not re-arm it (not loaded)
}

TEST_F(device, timer_a_raises_the_interrupt_through_mode_writes) {
    reg(0x10, 0xff); // NA = 1020: an overflow 256 clocks on, its flag a sample and 4 clocks later
    reg(0x11, 0x00);
    reg(0x14, 0x05); // deferred: takes effect when the scheduler fires it
    EXPECT_FALSE(timer_a->enabled);
    run_until(cycles(1));
    EXPECT_TRUE(timer_a->enabled);
    run_until(cycles(2000));
    ASSERT_FALSE(irq_log.empty());
    EXPECT_EQ(irq_log[0].second, 1);
    EXPECT_EQ(irq_log[0].first, cycles(256 + 68));
    EXPECT_EQ(ym.read(0) & 3, 1);
    reg(0x14, 0x15); // reset flag A
    run_until(cycles(2001));
    EXPECT_EQ(irq_log.back().second, 0);
    EXPECT_GT(stream_calls, 0);
}

TEST_F(device, busy_until_the_clocks_have_passed) {
    run_until(cycles(100));
    ym.set_busy_end(64);
    EXPECT_TRUE(ym.is_busy());
    run_until(cycles(163));
    EXPECT_TRUE(ym.is_busy());
    EXPECT_EQ(ym.read(0) & 0x80, 0x80);
    run_until(cycles(164));
    EXPECT_FALSE(ym.is_busy());
    EXPECT_EQ(ym.read(0) & 0x80, 0);
    reg(0x20, 0xc0); // a data write starts the busy window
    EXPECT_TRUE(ym.is_busy());
}

TEST_F(device, writes_reach_the_chip_only_while_enabled) {
    ym.enabled = 0;
    reg(0x20, 0xc7);
    EXPECT_EQ(ym.chip.reg(0x20), 0);
    ym.enabled = 1;
    reg(0x20, 0xc7);
    EXPECT_EQ(ym.chip.reg(0x20), 0xc7);
}

// An execute slot whose CPU runs a test action at its first cycle.
struct cpu_fixture {
    krv::exec_slot slot;
    int32_t cycles_left = 0;
    void (*action)(void *) = nullptr;
    void *arg = nullptr;
    void attach(krv::scheduler &s) {
        slot.attach(&s, "audiocpu", ym_hz);
        slot.suspend_bits = slot.next_suspend_bits = 0;
        slot.cycles_left = &cycles_left;
        slot.user = this;
        slot.run = [](void *u) {
            auto *c = static_cast<cpu_fixture *>(u);
            if (c->action) {
                auto a = c->action;
                c->action = nullptr;
                a(c->arg);
            }
            c->cycles_left = 0;
        };
    }
};

TEST_F(device, interrupt_check_inside_a_slice_is_deferred_outside_it_is_at_once) {
    // Outside a slice: straight to the engine.
    ym.chip.engine_mode_write(0x05);
    ym.chip.engine_timer_expired(0); // sets flag A and asks for a check
    ASSERT_EQ(irq_log.size(), 1u);
    EXPECT_EQ(irq_log[0].second, 1);
    // Inside a slice: a synchronisation with id 21 that fires after the slice.
    cpu_fixture cpu;
    cpu.attach(sched);
    cpu.arg = this;
    cpu.action = [](void *u) {
        auto *d = static_cast<device *>(u);
        d->ym.chip.engine_mode_write(0x15); // resets flag A, checks from inside the slice
        EXPECT_EQ(d->irq_log.size(), 1u);
        ASSERT_NE(d->sched.sorted, nullptr);
        EXPECT_EQ(d->sched.sorted->id, 21);
    };
    run_until(cycles(1000));
    ASSERT_EQ(irq_log.size(), 2u);
    EXPECT_EQ(irq_log[1].second, 0);
}

TEST_F(device, mode_write_from_a_slice_becomes_a_synchronisation) {
    cpu_fixture cpu;
    cpu.attach(sched);
    cpu.arg = this;
    cpu.action = [](void *u) {
        auto *d = static_cast<device *>(u);
        d->reg(0x12, 0xfe);
        d->reg(0x14, 0x02);
        ASSERT_NE(d->sched.sorted, nullptr);
        EXPECT_EQ(d->sched.sorted->id, 20);
        EXPECT_FALSE(d->timer_b->enabled);
    };
    run_until(cycles(10));
    EXPECT_TRUE(timer_b->enabled);
    EXPECT_EQ(ym.chip.reg(0x14), 0x02);
}

TEST_F(device, generate_fills_left_and_right_past_the_chunk_size) {
    reg(0x20, 0x47); // left only
    reg(0x28, 0x4a);
    reg(0x60, 0x00);
    reg(0x80, 0x1f);
    reg(0x08, 0x08);
    std::vector<int32_t> l(700, 7), r(700, 7);
    ym.generate(l.data(), r.data(), 700);
    int nonzero = 0;
    for (size_t i = 0; i < 700; ++i) {
        nonzero += l[i] != 0;
        EXPECT_EQ(r[i], 0);
    }
    EXPECT_GT(nonzero, 600);
}

std::vector<uint8_t> saved(const krv::ym2151_device &d) {
    krv::state_writer w;
    d.save_state(w);
    return w.data;
}

TEST_F(device, state_round_trip) {
    reg(0x28, 0x3c);
    reg(0x08, 0x78);
    ym.busy_end = {3, 12345};
    auto s = saved(ym);
    krv::ym2151_device other;
    krv::state_reader r(s.data(), s.size());
    other.load_state(r);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(other.busy_end, (board_time{3, 12345}));
    EXPECT_EQ(saved(other), s);
}

// A state with the blob padded to `length` bytes.
std::vector<uint8_t> padded_state(const std::vector<uint8_t> &s, uint32_t length) {
    uint32_t blob;
    std::memcpy(&blob, s.data(), 4);
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &length, 4);
    out.insert(out.end(), s.begin() + 4, s.begin() + 4 + blob);
    out.resize(4 + length, 0);
    out.insert(out.end(), s.begin() + 4 + blob, s.end());
    return out;
}

// A blob of up to 1 MiB is read whole and handed to the chip, which refuses one that runs
// on past its own end; a longer one is refused before it is read.
TEST_F(device, blob_length_limit_is_one_mebibyte) {
    auto s = saved(ym);
    for (uint32_t length : {0x100000u, 0x100001u}) {
        auto p = padded_state(s, length);
        krv::ym2151_device other;
        krv::state_reader r(p.data(), p.size());
        other.load_state(r);
        EXPECT_TRUE(r.error) << length;
        const size_t unread = length > 0x100000u ? p.size() - 4 : p.size() - 4 - length - 13;
        EXPECT_EQ(r.remaining(), unread) << length;
    }
}

TEST_F(device, truncated_or_bad_states_fail_without_touching_the_chip) {
    reg(0x28, 0x3c);
    auto s = saved(ym);
    krv::ym2151_device other;
    other.chip.write(0, 0x30);
    other.chip.write(1, 0x44);
    auto before = saved(other);
    for (size_t n = 0; n < s.size(); ++n) {
        krv::state_reader r(s.data(), n);
        other.load_state(r);
        EXPECT_TRUE(r.error) << n;
        EXPECT_EQ(saved(other), before) << n;
    }
    auto bad = s;
    bad[4] ^= 0xff; // the blob's tag
    krv::state_reader r(bad.data(), bad.size());
    other.load_state(r);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(saved(other), before);
    bad = s;
    bad.back() = 2; // enabled must be 0 or 1
    krv::state_reader r2(bad.data(), bad.size());
    other.load_state(r2);
    EXPECT_TRUE(r2.error);
}

} // namespace
