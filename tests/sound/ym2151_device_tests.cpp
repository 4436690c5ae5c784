// The YM2151 device on the real scheduler: the board's clock of each access, the
// wake-up at the chip's flag clock and the interrupt line, at any board time; the
// busy bit, the older builds' pending callbacks, generation and the state block.
#include "board/sound_stream.h"
#include "board/ym2151_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using krv::board_time;

namespace {

constexpr uint32_t ym_hz = 3579545;
constexpr uint32_t clocks_per_sample = opm::ym2151::clocks_per_sample;
constexpr int64_t quantum = krv::attos_per_second / 60;
// NA 558, the test program's: an overflow every 466 samples.
constexpr uint32_t na_558 = 558, period_558 = 1024 - na_558;
// Board times the tests start at: the reset, a second, a minute, ten minutes (past 2^31
// clocks) and an hour.
constexpr int32_t start_seconds[] = {0, 1, 60, 600, 3600};

struct device : ::testing::Test {
    krv::scheduler sched;
    krv::ym2151_device ym;
    krv::sound_streams streams;
    krv::board_timer *wakeup = nullptr, *marker = nullptr, *handler = nullptr;
    // The interrupt line's changes: the clock of each, and its level.
    std::vector<std::pair<uint64_t, int>> irq_log;
    std::vector<board_time> irq_rise_times;
    // The sample the stream's first sample is, from the board's start.
    uint64_t first_sample = 0;
    // While set, each rise of the line is answered as the sound program does, 100 clocks
    // on: the mode written again with flag A's reset.
    bool answer_interrupts = false;
    uint8_t answer_mode = 0x15;

    static device *self;

    void SetUp() override {
        self = this;
        sched.quantum = quantum;
        wakeup = sched.alloc_timer([](void *, int32_t) { self->ym.wake(); }, nullptr, 14);
        marker = sched.alloc_timer([](void *, int32_t) {}, nullptr, 99);
        handler = sched.alloc_timer([](void *, int32_t) { self->reg(0x14, self->answer_mode); }, nullptr, 98);
        ym.user = this;
        ym.irq = [](void *u, int32_t level) {
            auto *d = static_cast<device *>(u);
            d->irq_log.push_back({d->ym.clocks_at(d->sched.now()), level});
            if (level) d->irq_rise_times.push_back(d->sched.now());
            if (level && d->answer_interrupts) d->handler->adjust(d->cycles(100));
        };
        ym.stream_hook = [](void *u) {
            auto *d = static_cast<device *>(u);
            d->streams.update_ym(d->ym, d->sched.now());
        };
        place(0);
    }
    // The board started `seconds` ago: the device counts its samples from the start, the
    // chip from its reset now.
    void place(int32_t seconds) {
        sched.base = {seconds, 0};
        ym.configure(&sched, ym_hz, wakeup);
        ym.reset();
        streams.start(ym.sample_rate(), krv::oki6295::rate_for(1000000, true));
        streams.resample_pos = first_sample = ym.samples;
        answer_interrupts = false;
        answer_mode = 0x15;
        handler->enable(false);
        irq_log.clear();
        irq_rise_times.clear();
    }
    board_time cycles(uint64_t n) const { return board_time::from_cycles(n, ym_hz); }
    // Runs the scheduler until `t` (a marker timer keeps the slices bounded). Each slice
    // must move the time on, but where timers due together stop it a few times: a run whose
    // time stands still fails the test, saying what it awaited, and the runs after it return.
    void run_until(board_time t) {
        constexpr int most_slices_at_one_time = 100;
        marker->adjust(board_time::sub(t, sched.now()));
        int at_one_time = 0;
        while (!stood_still && sched.base < t) {
            const board_time before = sched.base;
            sched.timeslice();
            at_one_time = sched.base == before ? at_one_time + 1 : 0;
            stood_still = at_one_time > most_slices_at_one_time;
        }
        if (stood_still && at_one_time > 0)
            ADD_FAILURE() << "the run to the board's time " << t.seconds << " s " << t.attoseconds
                          << " as: it stood at " << sched.base.seconds << " s " << sched.base.attoseconds << " as";
    }
    bool stood_still = false;
    // Runs until the board's clock k of the chip's sample m (counted from the start).
    void run_to_clock(uint64_t m, uint32_t k) { run_until(ym.time_of(clocks_per_sample * m + k)); }
    void reg(uint8_t r, uint8_t v) {
        ym.write(0, r);
        ym.write(1, v);
    }
    // A voice register written as a host that waits out the busy time writes it: the
    // scheduler runs on 68 clocks.
    void voice_reg(uint8_t r, uint8_t v) {
        reg(r, v);
        run_until(ym.time_of(ym.clocks_at(sched.now()) + 68));
    }
    // Timer A loaded with NA 558 and `mode` (load bit, its interrupt, CSM).
    void load_timer_a(uint8_t mode) {
        reg(0x10, uint8_t(na_558 >> 2));
        reg(0x11, uint8_t(na_558 & 3));
        reg(0x14, mode);
    }
    // The sample of timer A's k-th overflow (from 0) after a load written in sample m.
    static uint64_t overflow_sample(uint64_t m, uint64_t k) { return m + 1 + period_558 * (k + 1); }
    // The board's clock of the flag of that overflow, and of the line's rise.
    static uint64_t flag_clock(uint64_t sample) { return clocks_per_sample * sample + opm::ym2151::timer_flag_clock; }
    static uint64_t rise_clock(uint64_t sample) { return flag_clock(sample) + opm::ym2151::irq_delay; }
};
device *device::self = nullptr;

// The clock of a board time is the one begun by it, across second boundaries and far
// from the start; samples begin every 64 clocks.
TEST_F(device, clock_of_a_board_time) {
    for (int32_t s : start_seconds)
        for (int64_t from_second : {int64_t(-1), int64_t(0), int64_t(1), int64_t(ym_hz) - 1}) {
            if (s == 0 && from_second < 0) continue;
            const uint64_t k = uint64_t(int64_t(s) * ym_hz + from_second);
            const board_time t = ym.time_of(k);
            EXPECT_EQ(ym.clocks_at(t), k) << s << " " << k;
            EXPECT_EQ(ym.clocks_at(board_time::add(t, {0, 1})), k) << s << " " << k;
            if (k > 0) {
                EXPECT_EQ(ym.clocks_at(board_time::sub(t, {0, 1})), k - 1) << s << " " << k;
            }
            EXPECT_EQ(ym.samples_by(t), k / clocks_per_sample) << s << " " << k;
        }
    // The last attoseconds of a second, past the last clock's start, still belong to it.
    EXPECT_EQ(ym.clocks_at({0, krv::attos_per_second - 1}), ym_hz - 1);
    EXPECT_EQ(ym.sample_rate(), ym_hz / 64.0);
}

// A load of NA 558 written anywhere from clock 4 to 52 of a sample is taken at cycle 1 of
// the next: the wake-up comes at the chip's flag clock of the overflow 466 samples on, the
// line rises 2 clocks later, every period, at any board time.
TEST_F(device, timer_a_flags_at_the_chips_clock_wherever_the_load_lands) {
    for (int32_t s : start_seconds)
        for (uint32_t k = 4; k <= 52; k += s == 0 ? 1 : 16) {
            place(s);
            answer_interrupts = true;
            const uint64_t m = ym.samples + 10;
            run_to_clock(m, k);
            load_timer_a(0x15);
            run_to_clock(m + 1, 8); // the load taken
            const uint64_t first = overflow_sample(m, 0);
            ASSERT_TRUE(wakeup->enabled) << s << " " << k;
            EXPECT_EQ(wakeup->expire, ym.time_of(flag_clock(first))) << s << " " << k;
            run_to_clock(overflow_sample(m, 3), 64);
            ASSERT_EQ(irq_rise_times.size(), 4u) << s << " " << k;
            for (uint64_t n = 0; n < 4; ++n)
                EXPECT_EQ(irq_rise_times[n], ym.time_of(rise_clock(overflow_sample(m, n))))
                    << s << " " << k << " " << n;
            // The status shows the flag from its clock on.
            run_to_clock(overflow_sample(m, 4), 3);
            EXPECT_EQ(ym.read(0) & 3, 0) << s << " " << k;
            run_to_clock(overflow_sample(m, 4), 4);
            EXPECT_EQ(ym.read(0) & 3, 1) << s << " " << k;
        }
}

// CSM keys every slot at each overflow: a voice with no key of its own sounds a fixed
// number of samples after each overflow's sample, the same whatever the board's time, and
// the line rises at that sample's flag clock.
TEST_F(device, csm_key_ons_and_interrupts_stay_in_step) {
    std::vector<int64_t> reference;
    for (int32_t s : start_seconds) {
        place(s);
        answer_interrupts = true;
        answer_mode = 0x95;
        // Channel 0, C2 alone at full level with the fastest attack and release.
        for (auto [r, v] : {std::pair{0x20, 0xc7}, {0x28, 0x4a}, {0x78, 0x00}, {0x98, 0x1f}, {0xf8, 0x0f}})
            voice_reg(uint8_t(r), uint8_t(v));
        const uint64_t m = ym.samples + 3;
        run_to_clock(m, 20);
        load_timer_a(0x95);
        constexpr uint64_t overflows = 5;
        run_to_clock(overflow_sample(m, overflows - 1) + 40, 0);
        streams.update_ym(ym, sched.now());
        ASSERT_EQ(irq_rise_times.size(), overflows) << s;
        // Where each burst starts, counted from its overflow's sample.
        std::vector<int64_t> starts;
        size_t silent = 0;
        for (size_t i = 0; i < streams.ym_samples.size(); ++i) {
            const bool sounds = streams.ym_samples[i] != 0.0f;
            if (sounds && silent >= 64) starts.push_back(int64_t(first_sample + i));
            silent = sounds ? 0 : silent + 1;
        }
        ASSERT_EQ(starts.size(), overflows) << s;
        for (uint64_t n = 0; n < overflows; ++n) {
            const uint64_t at = overflow_sample(m, n);
            EXPECT_EQ(irq_rise_times[n], ym.time_of(rise_clock(at))) << s << " " << n;
            starts[n] -= int64_t(at);
        }
        if (s == 0) reference = starts;
        EXPECT_EQ(starts, reference) << s;
        EXPECT_EQ(starts, std::vector<int64_t>(overflows, starts[0])) << s;
    }
}

// Timer A stopped (the load bit cleared, its interrupt kept) after it has run brings no
// interrupt again and leaves no wake-up, at any board time.
TEST_F(device, timer_a_stopped_brings_no_interrupt) {
    for (int32_t s : start_seconds) {
        place(s);
        answer_interrupts = true;
        load_timer_a(0x15);
        const uint64_t m = ym.samples;
        run_to_clock(overflow_sample(m, 2) + 10, 0);
        ASSERT_EQ(irq_rise_times.size(), 3u) << s;
        reg(0x14, 0x04);
        run_until(board_time::add(sched.now(), {1, 0}));
        EXPECT_EQ(irq_rise_times.size(), 3u) << s;
        EXPECT_FALSE(wakeup->enabled) << s;
        EXPECT_EQ(ym.chip.status(), 0) << s;
    }
}

// The busy bit is the chip's: from a data byte's clock for 64 clocks.
TEST_F(device, busy_for_64_clocks_after_a_data_byte) {
    for (int32_t s : start_seconds) {
        place(s);
        const uint64_t m = ym.samples + 5;
        run_to_clock(m, 30);
        ym.write(0, 0x20);
        EXPECT_EQ(ym.read(0) & 0x80, 0) << s << ": an address makes no busy time";
        ym.write(1, 0xc0);
        // The status shows it from 4 clocks after the data byte, for 64 clocks.
        for (const auto &[k, busy] : {std::pair{30u, false}, {33u, false}, {34u, true}, {97u, true}, {98u, false}}) {
            run_to_clock(m, k);
            EXPECT_EQ(ym.read(0) & 0x80, busy ? 0x80 : 0) << s << " " << k;
        }
    }
}

// A mode write or interrupt check that a state of the builds before left pending still
// acts: the mode register takes the value with the address latch kept.
TEST_F(device, older_builds_pending_callbacks_act) {
    run_to_clock(0, 10);
    reg(0x10, uint8_t(na_558 >> 2));
    reg(0x11, uint8_t(na_558 & 3));
    ym.write(0, 0x28);
    krv::ym2151_device::deferred_mode_write(&ym, 0x15);
    EXPECT_EQ(ym.chip.reg(0x14), 0x15);
    EXPECT_EQ(ym.chip.address(), 0x28);
    run_to_clock(overflow_sample(0, 0) + 1, 0);
    ASSERT_EQ(irq_log.size(), 1u);
    EXPECT_EQ(irq_log[0], (std::pair<uint64_t, int>{rise_clock(overflow_sample(0, 0)), 1}));
    // The flags' reset, past its clock with no wake-up: the check brings the line down.
    reg(0x14, 0x35);
    wakeup->enable(false);
    run_until(board_time::add(sched.now(), cycles(64)));
    ASSERT_EQ(irq_log.size(), 1u);
    krv::ym2151_device::deferred_check_interrupts(&ym, 0);
    ASSERT_EQ(irq_log.size(), 2u);
    EXPECT_EQ(irq_log[1].second, 0);
}

TEST_F(device, generate_fills_left_and_right_past_the_chunk_size) {
    std::vector<int32_t> l(700, 7), r(700, 7);
    // Each write at the start of the chip's next sample, two samples apart: the chip has
    // taken each before the next comes.
    for (auto [reg_, v] : {std::pair{0x20, 0x47}, {0x28, 0x4a}, {0x60, 0x00}, {0x80, 0x1f}}) { // left only
        reg(uint8_t(reg_), uint8_t(v));
        ym.generate(l.data(), r.data(), 2);
    }
    reg(0x08, 0x08);
    ym.generate(l.data(), r.data(), 700);
    EXPECT_EQ(ym.samples, 708u);
    EXPECT_EQ(ym.chip.samples_made(), 708u);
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

// The block after the chip's blob: the time and byte the builds before kept there.
constexpr size_t tail_size = 4 + 8 + 1;

size_t blob_size(const std::vector<uint8_t> &s) {
    uint32_t blob;
    std::memcpy(&blob, s.data(), 4);
    return blob;
}

// A device saved while timer A counts loads into another one on a scheduler at the same
// time, its wake-up untouched until its count is known: the re-arming then finds it away
// from the flag clock and puts it there, or leaves it. The block saves again unchanged,
// its old fields as the builds since write them.
TEST_F(device, state_round_trip_and_rearm) {
    place(600);
    load_timer_a(0x15);
    run_to_clock(ym.samples + 100, 17);
    const std::vector<uint8_t> s = saved(ym);
    ASSERT_EQ(s.size(), 4 + blob_size(s) + tail_size);
    const uint8_t tail[tail_size] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(s.data() + s.size() - tail_size, tail, tail_size), 0);

    krv::scheduler other_sched;
    other_sched.base = sched.base;
    krv::board_timer *other_wakeup = other_sched.alloc_timer([](void *, int32_t) {}, nullptr, 14);
    krv::ym2151_device other;
    other.configure(&other_sched, ym_hz, other_wakeup);
    krv::state_reader r(s.data(), s.size());
    bool older = true;
    other.load_state(r, older);
    ASSERT_FALSE(r.error);
    EXPECT_FALSE(older) << "a blob of the chip's own form";
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(saved(other), s);
    EXPECT_FALSE(other_wakeup->enabled);
    other.samples = ym.samples;
    EXPECT_FALSE(other.rearm(false));
    EXPECT_FALSE(other_wakeup->enabled);
    EXPECT_TRUE(other.rearm(true));
    ASSERT_TRUE(other_wakeup->enabled);
    EXPECT_EQ(other_wakeup->expire, wakeup->expire);
    EXPECT_EQ(other_wakeup->expire, ym.time_of(flag_clock(overflow_sample(first_sample, 0))));
    EXPECT_TRUE(other.rearm(false));
    EXPECT_TRUE(ym.rearm(false));
    // A count a sample on puts the flag a sample earlier on the board.
    other.samples += 1;
    EXPECT_FALSE(other.rearm(false));
    EXPECT_EQ(saved(other), s);
}

// The old fields: any busy time an older build saved loads (the chip keeps its own now),
// an unnormalised one does not, and the byte that was `enabled` must be 1.
TEST_F(device, old_fields_of_the_block) {
    const std::vector<uint8_t> s = saved(ym);
    const size_t tail = s.size() - tail_size;
    const struct row {
        const char *what;
        int32_t seconds;
        int64_t attoseconds;
        uint8_t enabled;
        bool loads;
    } rows[] = {
        {"none", 0, 0, 1, true},
        {"an older build's busy end", 3, 12345, 1, true},
        {"negative seconds", -1, 0, 1, false},
        {"negative attoseconds", 0, -1, 1, false},
        {"a whole second of attoseconds", 0, krv::attos_per_second, 1, false},
        {"turned off", 0, 0, 0, false},
        {"enabled 2", 0, 0, 2, false},
    };
    for (const row &w : rows) {
        std::vector<uint8_t> b = s;
        std::memcpy(b.data() + tail, &w.seconds, 4);
        std::memcpy(b.data() + tail + 4, &w.attoseconds, 8);
        b[tail + 12] = w.enabled;
        krv::ym2151_device other;
        other.chip.write(0, 0x30);
        other.chip.write(1, 0x44);
        const std::vector<uint8_t> before = saved(other);
        krv::state_reader r(b.data(), b.size());
        bool older = false;
        other.load_state(r, older);
        EXPECT_EQ(!r.error, w.loads) << w.what;
        EXPECT_EQ(saved(other), w.loads ? s : before) << w.what;
    }
}

// A state with the blob padded to `length` bytes.
std::vector<uint8_t> padded_state(const std::vector<uint8_t> &s, uint32_t length) {
    const size_t blob = blob_size(s);
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &length, 4);
    out.insert(out.end(), s.begin() + 4, s.begin() + 4 + ptrdiff_t(blob));
    out.resize(4 + length, 0);
    out.insert(out.end(), s.begin() + 4 + ptrdiff_t(blob), s.end());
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
        bool older = false;
        other.load_state(r, older);
        EXPECT_TRUE(r.error) << length;
        const size_t unread = length > 0x100000u ? p.size() - 4 : p.size() - 4 - length - tail_size;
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
        bool older = false;
        other.load_state(r, older);
        EXPECT_TRUE(r.error) << n;
        EXPECT_EQ(saved(other), before) << n;
    }
    auto bad = s;
    bad[4] ^= 0xff; // the blob's tag
    krv::state_reader r(bad.data(), bad.size());
    bool older = false;
    other.load_state(r, older);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(saved(other), before);
}

} // namespace
