// The board's YM2151 on the chip's clock: the Z80's interrupts at the chip's flag clock,
// timer A stopped through the Z80's ports, states saved at any moment of timer B's count,
// damaged sound states, and the frames' audio at the chip's own rate.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "tests/board/board_fixture.h"
#include "tests/board/state_layout.h"

namespace krv {
namespace {

using namespace test;

// The sound program's counters in the Z80's RAM: timer interrupts taken,
// interrupts taken without timer A's flag, and tune steps played.
constexpr uint16_t v_irqs = 0xD001, v_other = 0xD013, v_steps = 0xD011;
// Its timer A: NA 558, an overflow every 466 samples.
constexpr uint64_t timer_a_clocks = 64 * (1024 - 558);

uint16_t z80_word(uint16_t address) {
    return uint16_t(g_board->z80_ram[address - 0xD000] | g_board->z80_ram[address - 0xD000 + 1] << 8);
}

// A register of the YM2151 written through the Z80's ports, address then data.
void ym_write(uint8_t reg, uint8_t value) {
    g_board->z80_write(0xF000, reg);
    g_board->z80_write(0xF001, value);
}

class board_sound : public board_fixture {
protected:
    // Every rise of the Z80's interrupt line as its slot delivers it, with its time.
    static inline std::vector<board_time> rises;
    static inline int32_t level = 0;

    static void watching_set_line_cb(void *user, int32_t line, int32_t state) {
        if (line == 0 && state && !level) rises.push_back(g_board->sched.now());
        if (line == 0) level = state;
        board::audiocpu_set_line_cb(user, line, state);
    }
    void SetUp() override {
        board_fixture::SetUp();
        if (!IsSkipped()) watch_line();
    }
    // From the line as it stands (after a start or a load).
    static void watch_line() {
        rises.clear();
        level = g_board->audiocpu.irq_line;
        g_board->audiocpu_slot.set_line = &watching_set_line_cb;
    }
    // Slices until the sound program waits in its idle loop with no interrupt due: its
    // interrupts on (the handler runs with them off) and the chip's flags and line down.
    static bool quiet() {
        const board &b = *g_board;
        const line_state &l = b.audiocpu_slot.lines[0];
        return b.audiocpu.iff1 && !b.audiocpu.irq_line && l.current_state == 0 && l.queue_count == 0 &&
               (b.ym.chip.status() & 3) == 0 && !b.ym.chip.irq();
    }
    static void to_quiet_moment() {
        for (int i = 0; i < 1000 && !quiet(); ++i) g_board->sched.timeslice();
        ASSERT_TRUE(quiet()) << "the sound program never waited in its idle loop";
    }
    // The clock in its sample of a write made now, which the chip takes at cycle 1 of the
    // next sample (at clock 0, in this one).
    static uint32_t clock_in_sample_now() {
        g_board->update_ym_stream();
        return uint32_t(g_board->ym.clocks_at(g_board->sched.now()) - 64 * g_board->ym.samples);
    }
};

// Each rise lands on a chip clock 6 clocks into a sample (the flag at clock 4, the line a
// cycle later), the next one timer A's period on.
void expect_rises_at_the_chips_clock(const std::vector<board_time> &at) {
    const ym2151_device &ym = g_board->ym;
    for (size_t i = 0; i < at.size(); ++i) {
        const uint64_t clock = ym.clocks_at(at[i]);
        EXPECT_EQ(at[i], ym.time_of(clock)) << i;
        EXPECT_EQ(clock % 64, 6u) << i;
        if (i > 0) {
            EXPECT_EQ(clock - ym.clocks_at(at[i - 1]), timer_a_clocks) << i;
        }
    }
}

TEST_F(board_sound, interrupts_come_at_the_chips_flag_clock) {
    run(300);
    rises.clear();
    run(60);
    // 60 frames of 16.768 ms hold 120 or 121 periods of 8.332 ms.
    ASSERT_TRUE(rises.size() == 120 || rises.size() == 121) << rises.size();
    expect_rises_at_the_chips_clock(rises);
    EXPECT_EQ(z80_word(v_other), 0);
    EXPECT_TRUE(g_board->ym_timer_b->expire.is_never()) << "the older builds' second timer was armed";
}

// 300 frames in, timer A stopped through the Z80's ports (its load bit cleared, its
// interrupt kept) at a moment the sound program waits in its idle loop.
class timer_a_stopped : public board_sound {
protected:
    void SetUp() override {
        board_sound::SetUp();
        if (IsSkipped()) return;
        run(300);
        ASSERT_GT(z80_word(v_irqs), 550) << "the sound program takes timer A's interrupts";
        to_quiet_moment();
        ym_write(0x14, 0x04);
        rises.clear();
        taken = z80_word(v_irqs);
    }
    uint16_t taken = 0;
};

TEST_F(timer_a_stopped, brings_no_interrupt) {
    run(30);
    EXPECT_TRUE(rises.empty()) << rises.size() << " rises";
    EXPECT_EQ(z80_word(v_irqs), taken);
    EXPECT_EQ(z80_word(v_other), 0);
    EXPECT_EQ(g_board->ym.chip.status() & 3, 0);
    EXPECT_FALSE(g_board->ym_timer_a->enabled) << "a wake-up with no flag to come";
    EXPECT_FALSE(g_board->ym_timer_b->enabled) << "the older builds' second timer";
}

TEST_F(timer_a_stopped, a_state_saved_then_loads_and_brings_none_either) {
    run(3);
    const std::vector<uint8_t> s = save();
    run(10);
    ASSERT_TRUE(g_board->load_state(s.data(), s.size()));
    watch_line();
    run(30);
    EXPECT_TRUE(rises.empty()) << rises.size() << " rises";
    EXPECT_EQ(z80_word(v_irqs), taken);
}

// Loaded again, the timer interrupts from the overflow 466 samples after the sample that
// takes the load, every period, at the chip's flag clock.
TEST_F(timer_a_stopped, loaded_again_it_interrupts_at_the_chips_flag_clock) {
    run(2);
    const uint32_t clock = clock_in_sample_now();
    ASSERT_NE(clock, 0u) << "a write at a sample's first clock is taken in that sample";
    const uint64_t taken_in = g_board->ym.samples + 1;
    ym_write(0x14, 0x15);
    run(30);
    const ym2151_device &ym = g_board->ym;
    size_t due = 0;
    while (ym.time_of(64 * (taken_in + 466 * (due + 1)) + 6) <= g_board->sched.now()) ++due;
    ASSERT_GE(due, 60u);
    ASSERT_EQ(rises.size(), due);
    EXPECT_EQ(rises[0], ym.time_of(64 * (taken_in + 466) + 6));
    expect_rises_at_the_chips_clock(rises);
}

// The frames carry the chip's samples at its own rate: every frame the device has made
// the samples before the one its vblank falls in (3,579,545 clocks a second, 64 a
// sample), and the mix has passed on all of them but those whose ADPCM partner is still
// to come, each paired with the ADPCM sample (j + 2) q - 1 at q = rate / (3,579,545 / 64).
TEST_F(board_sound, frames_carry_the_chips_samples_at_its_rate) {
    const board &b = *g_board;
    const int64_t frame_period = b.frame_period;
    ASSERT_EQ(frame_period, 16'768'000'000'000'000);
    uint64_t out = 0;
    size_t most_held = 0;
    for (uint64_t f = 1; f <= 1800 && !HasFailure(); ++f) {
        bench::run_result r;
        run(1, r);
        out += r.audio.size() / 2;
        // A vblank every 16.768 ms: 60,021.81056 clocks a frame.
        const uint64_t samples = f * 6'002'181'056 / 100'000 / 64;
        ASSERT_EQ(b.ym.samples, samples) << "frame " << f;
        ASSERT_EQ(out + b.streams.ym_samples.size(), samples) << "frame " << f;
        most_held = std::max(most_held, b.streams.ym_samples.size());
        // The mix stops at the first sample whose partner is not made.
        const double q = b.streams.oki_clock.rate / (3579545 / 64.0);
        const double made = double(b.streams.oki_clock.total_samples);
        const uint64_t j = b.streams.resample_pos;
        ASSERT_LT((double(j - 1) + 2) * q - 1, made) << "frame " << f;
        if (!b.streams.ym_samples.empty()) {
            ASSERT_GE((double(j) + 2) * q - 1, made) << "frame " << f;
        }
    }
    EXPECT_LE(most_held, 2u);
    EXPECT_EQ(b.streams.oki_clock.rate, 7575u) << "the sound program's ADPCM rate";
}

// A run slice by slice as run_frame makes it, with the test's own chip handler: timer B's
// flag cleared at the end of each slice it stands up in, once the chip is no longer busy
// (as a driver waits: an access in the cycle after a write would replace its byte), and
// the audio of each frame's mix kept by the YM2151 sample it starts at.
struct slice_run {
    std::map<uint64_t, std::vector<float>> mixes;
    slice_wait wait{"the slices of a run to their frames' ends"};

    static void handle() {
        if ((g_board->ym.chip.status() & 2) && !(g_board->ym.read(1) & 0x80)) ym_write(0x14, 0x2a);
    }
    // Whether the slice ended a frame; false too once the time stands still.
    bool step() {
        board &b = *g_board;
        if (!wait.slice()) return false;
        handle();
        if (!b.frame_done) return false;
        const uint64_t from = b.streams.resample_pos;
        b.audio_out.clear();
        b.mix_audio();
        mixes[from] = b.audio_out;
        b.frame_done = 0;
        b.publish_read_pages();
        return true;
    }
    // The samples mixed from sample `from` on, in order.
    std::vector<float> audio_from(uint64_t from) const {
        std::vector<float> out;
        for (const auto &[at, mix] : mixes)
            for (size_t i = 0; i < mix.size(); ++i)
                if (at + i >= from) out.push_back(mix[i]);
        return out;
    }
};

// With the sound program's interrupts off, timer B counts from NB 0 and is given a
// shorter NB while it counts, its flag cleared as it comes. A board state saved at every
// slice's end from there, through the count's reload and the shorter periods after it,
// loads, and the run on from it ends in the state and audio of the run that went on
// unbroken (the audio from the samples the load's dropped ADPCM samples reach on).
TEST_F(board_sound, saves_of_any_moment_of_timer_b_load_and_play_on_identically) {
    run(300);
    to_quiet_moment();
    g_board->audiocpu.iff1 = g_board->audiocpu.iff2 = 0;
    ym_write(0x14, 0x30); // both timers stopped, their flags cleared
    ym_write(0x12, 0x00);
    ym_write(0x14, 0x0a); // timer B loaded, its interrupt on
    slice_run unbroken;
    for (int i = 0; i < 12; ++i) unbroken.step();
    ym_write(0x12, 0xe0); // 32 counts of 16 samples from the next load on
    rises.clear();
    std::vector<std::vector<uint8_t>> saves;
    std::vector<uint64_t> saved_at;
    for (int i = 0; i < 160; ++i) {
        saves.push_back(save());
        saved_at.push_back(g_board->ym.samples);
        unbroken.step();
    }
    // On to the second frame's end after the last save, so that every run on mixes.
    size_t steps = saves.size();
    for (size_t ends = 0; ends < 2 && !HasFailure(); ++steps) ends += unbroken.step();
    const std::vector<uint8_t> end = save();
    ASSERT_GE(rises.size(), 20u) << "timer B's interrupts";
    for (size_t i = 0; i < saves.size() && !HasFailure(); ++i) {
        ASSERT_TRUE(g_board->load_state(saves[i].data(), saves[i].size())) << "slice " << i;
        g_board->frame_done = 0;
        g_board->publish_read_pages();
        slice_run replay;
        for (size_t k = i; k < steps; ++k) replay.step();
        EXPECT_TRUE(save() == end) << "slice " << i;
        const uint64_t from = saved_at[i] + bench::replay_settle_frames;
        const std::vector<float> heard = replay.audio_from(from), expected = unbroken.audio_from(from);
        EXPECT_GT(heard.size(), 900u) << "slice " << i;
        EXPECT_TRUE(heard == expected) << "slice " << i;
    }
}

// The board's damaged sound states, on a running board: the refused ones leave the board
// as it was; the ones an older build left, or could have, load into a board that plays on
// exactly as the undamaged state does.
class damaged_sound_state : public board_sound {
protected:
    void SetUp() override {
        board_sound::SetUp();
        if (IsSkipped()) return;
        run(100);
        good = save();
        const opm8_offsets o = opm8_at(good);
        ym = part_at(good, "ym2151");
        tail = ym + 4 + get<uint32_t>(good, ym);
        clocks = part_at(good, "stream clocks");
        blob = o;
        // The moment this table is built for: timer A counting, its flag down, and the
        // device's count the chip's own.
        ASSERT_EQ(good[o.status], 0);
        ASSERT_EQ(good[o.irq], 0);
        ASSERT_LT(get<uint16_t>(good, o.a_count), 1023);
        // The sound program's timer A, as the timers took it: NA 558 (its low bits 2), the
        // load bit and the interrupt.
        ASSERT_EQ(good[o.timer_mode], 0x15);
        ASSERT_EQ(good[o.timer_mode + 2], 2);
        ASSERT_EQ(good[o.timer_mode], good[o.regs + 0x14]);
        ASSERT_EQ(get<uint64_t>(good, o.made), get<uint64_t>(good, clocks + 24));
        ASSERT_TRUE(g_board->ym_timer_a->enabled);
    }
    std::vector<uint8_t> good;
    size_t ym = 0, tail = 0, clocks = 0;
    opm8_offsets blob{};
};

using edit = std::function<void(std::vector<uint8_t> &)>;

edit poke_byte(size_t at, uint8_t v) {
    return [at, v](std::vector<uint8_t> &b) { b[at] = v; };
}
template <typename T> edit add_to(size_t at, T delta) {
    return [at, delta](std::vector<uint8_t> &b) { set<T>(b, at, T(get<T>(b, at) + delta)); };
}
edit both(edit a, edit b) {
    return [a, b](std::vector<uint8_t> &p) {
        a(p);
        b(p);
    };
}

constexpr size_t audio_slot = off_slots + slot_size, line0_state = 38 + 8, z80_irq_line = 67;
constexpr size_t wakeup = off_timers + 4 * timer_size, second_timer = off_timers + 5 * timer_size;
constexpr size_t timer_enabled = 0, timer_param = 1, timer_start = 17, timer_expire = 29;

TEST_F(damaged_sound_state, each_is_refused_with_the_board_as_it_was) {
    const size_t z80 = part_at(good, "z80");
    const board_time expire{get<int32_t>(good, wakeup + timer_expire), get<int64_t>(good, wakeup + timer_expire + 4)};
    const board_time too_long =
        board_time::sub(expire, board_time::from_cycles(ym2151_device::longest_wakeup_clocks + 1, board_ym_clock));
    const edit z80_line_up = both(poke_byte(audio_slot + line0_state, 1), poke_byte(z80 + z80_irq_line, 1));
    const struct row {
        const char *what;
        edit change;
    } rows[] = {
        {"the chip's line up with no flag set", poke_byte(blob.irq, 1)},
        {"the chip's and the Z80's line up with no flag set", both(poke_byte(blob.irq, 1), z80_line_up)},
        {"the Z80's line up, the chip's down", z80_line_up},
        {"the device turned off", poke_byte(tail + 12, 0)},
        {"the device's busy time a whole second of attoseconds",
         [this](auto &b) { set<int64_t>(b, tail + 4, attos_per_second); }},
        {"the wake-up stopped while timer A counts",
         [](auto &b) {
             b[wakeup + timer_enabled] = 0;
             unlist_timer(b, 4);
         }},
        {"the wake-up off the sorted list", [](auto &b) { unlist_timer(b, 4); }},
        {"the wake-up an attosecond late", add_to<int64_t>(wakeup + timer_expire + 4, 1)},
        {"the wake-up armed further back than the chip's longest count",
         [too_long](auto &b) {
             set<int32_t>(b, wakeup + timer_start, too_long.seconds);
             set<int64_t>(b, wakeup + timer_start + 4, too_long.attoseconds);
         }},
        {"timer A's count a sample on", add_to<uint16_t>(blob.a_count, 1)},
        {"the device's count a sample on", add_to<uint64_t>(clocks + 24, 1)},
        {"the device's count a sample back", add_to<uint64_t>(clocks + 24, uint64_t(-1))},
        {"the chip's LFO a sample on in its cycle",
         [this](auto &b) { b[blob.lfo_presc] = uint8_t((b[blob.lfo_presc] + 1) % 8); }},
        {"a second in this build's count", poke_byte(clocks + 16, 1)},
        {"the chip's envelope clock a sample on in its phase",
         [this](auto &b) { b[blob.eg_div] = uint8_t((b[blob.eg_div] + 1) % 3); }},
        {"the chip's envelope clock a tick on", add_to<uint32_t>(blob.eg_counter, 1)},
        {"the chip's last address far before its reset",
         [this](auto &b) { set<int64_t>(b, blob.address_clock, INT64_MIN); }},
        // The timer registers as the chip's timers took them, off the register file with no
        // write of them on its way: timer B loaded, A's period longer or shorter, B's.
        {"the timers' mode with timer B loaded", add_to<uint8_t>(blob.timer_mode, 2)},
        {"the timers' NA high bits one less", add_to<uint8_t>(blob.timer_mode + 1, uint8_t(-1))},
        {"the timers' NA low bits one more", add_to<uint8_t>(blob.timer_mode + 2, 1)},
        {"the timers' NB one more", add_to<uint8_t>(blob.timer_mode + 3, 1)},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> bad = good;
        r.change(bad);
        ASSERT_TRUE(bad != good) << r.what;
        expect_rejected(bad, r.what);
    }
}

// The value of the last write of `reg` on its way to the chip's global parts in a payload,
// as its offset there (0: none on its way).
size_t value_on_its_way(const std::vector<uint8_t> &p, uint8_t reg) {
    size_t at = 0;
    for (const opm_mode_write_at &w : opm_mode_writes(p))
        if (get<uint16_t>(p, w.reg) == reg) at = w.value;
    return at;
}

// States saved with a write of a timer register on its way to the chip's timers (the chip
// takes a write as it next runs, so a save right after one holds it), made through the
// Z80's ports or by the board's deferred mode write of an older build's state, and damaged
// in that register's byte of the chip's register file or in the value on its way, a bit at
// a time: each is refused with the board as it was, or loads into a board whose saves load
// again, at once, once the write has landed and 30 frames on (the first damaged one of each
// state the load takes, 3,000 frames on too).
TEST_F(damaged_sound_state, a_timer_write_on_its_way_damaged_is_refused_or_leaves_saves_that_load) {
    // The register's value as it stands, written with the sound program's address kept.
    const auto through_the_ports = [](uint8_t reg) {
        return [reg] {
            const uint8_t address = g_board->ym.chip.address();
            ym_write(reg, g_board->ym.chip.reg(reg));
            g_board->z80_write(0xF000, address);
        };
    };
    const struct row {
        const char *what;
        uint8_t reg;
        std::function<void()> write;
    } rows[] = {
        {"NA's high bits through the ports", 0x10, through_the_ports(0x10)},
        {"NA's low bits through the ports", 0x11, through_the_ports(0x11)},
        {"NB through the ports", 0x12, through_the_ports(0x12)},
        {"the mode through the ports", 0x14, through_the_ports(0x14)},
        {"the mode by the board's deferred write", 0x14,
         [] { ym2151_device::deferred_mode_write(&g_board->ym, g_board->ym.chip.reg(0x14)); }},
    };
    for (const row &r : rows) {
        ASSERT_TRUE(g_board->load_state(good.data(), good.size())) << r.what;
        to_quiet_moment();
        r.write();
        const std::vector<uint8_t> saved = save();
        const size_t value = value_on_its_way(saved, r.reg);
        ASSERT_NE(value, 0u) << r.what << ": no write on its way in the save";
        const size_t file = opm8_at(saved).regs + r.reg;
        ASSERT_EQ(saved[value], saved[file]) << r.what;
        struct damage {
            std::string what;
            size_t at;
            uint8_t flip;
        };
        std::vector<damage> damages = {{"as saved", value, 0}};
        for (int bit = 0; bit < 8; ++bit)
            for (const auto &[field, at] : {std::pair{"the register file's", file}, {"the value on its way's", value}})
                damages.push_back({std::string(field) + " bit " + std::to_string(bit), at, uint8_t(1u << bit)});
        bool ran_long = false;
        for (const damage &d : damages) {
            const std::string where = std::string(r.what) + ", " + d.what;
            std::vector<uint8_t> bad = saved;
            bad[d.at] ^= d.flip;
            ASSERT_TRUE(g_board->load_state(saved.data(), saved.size())) << where;
            if (!g_board->load_state(bad.data(), bad.size())) {
                EXPECT_NE(d.flip, 0) << where << ": refused as saved";
                EXPECT_TRUE(save() == saved) << where << ": a refused load changed the board";
                continue;
            }
            const auto its_save_loads = [&where](const char *when) {
                const std::vector<uint8_t> again = save();
                const bool loads = g_board->load_state(again.data(), again.size());
                EXPECT_TRUE(loads) << where << ": its save " << when << " is refused";
                return loads;
            };
            if (!its_save_loads("at once")) continue;
            slice_wait wait(where + ": the write's landing");
            while (value_on_its_way(save(), r.reg) != 0 && wait.slice()) {}
            if (!its_save_loads("once the write has landed")) continue;
            run(30);
            if (!its_save_loads("30 frames on") || d.flip == 0 || ran_long) continue;
            ran_long = true;
            run(3000 - 30);
            its_save_loads("3,000 frames on");
        }
    }
}

// The run on from a state: its state and audio after 60 frames, timer 15's entry left out
// where an older build armed it.
struct run_on {
    std::vector<uint8_t> end;
    std::vector<int16_t> audio;
};
run_on run_on_from(const std::vector<uint8_t> &s, bool without_second_timer) {
    run_on out;
    EXPECT_TRUE(g_board->load_state(s.data(), s.size()));
    bench::run_result r;
    board_fixture::run(60, r);
    out.audio = r.audio;
    g_board->save_state(out.end);
    if (without_second_timer) std::fill_n(out.end.begin() + second_timer, timer_size, 0);
    return out;
}

TEST_F(damaged_sound_state, an_older_builds_fields_load_and_play_on_as_the_state_does) {
    // An older build's count: 55,930 samples a second, brought up to the board's time.
    stream_clock old;
    old.set_rate(sound_streams::old_ym_rate);
    old.samples_due(g_board->sched.base);
    state_writer old_w;
    old.save_state(old_w);
    // It stands where the chip's clock has it at the sound CPU's time.
    const board_time latest = std::max(g_board->sched.base, g_board->audiocpu_slot.local_time);
    ASSERT_EQ(g_board->ym.samples_by(latest), g_board->ym.samples);
    const size_t clocks_at = clocks;
    const uint8_t mode = g_board->ym.chip.reg(0x14);
    const edit older_count = [old_w, clocks_at](std::vector<uint8_t> &b) {
        std::copy(old_w.data.begin(), old_w.data.end(), b.begin() + ptrdiff_t(clocks_at));
    };
    const board_time base = g_board->sched.base;
    const struct row {
        const char *what;
        edit change;
        bool second_timer; // the older builds' timer 15 armed: its entry differs after it fires
    } rows[] = {
        {"a busy time",
         [this](auto &b) {
             set<int32_t>(b, tail, 3);
             set<int64_t>(b, tail + 4, 12345);
         },
         false},
        {"the count, the wake-up where the chip asks", older_count, false},
        {"the count, the wake-up stopped",
         [older_count](auto &b) {
             older_count(b);
             b[wakeup + timer_enabled] = 0;
             unlist_timer(b, 4);
         },
         false},
        {"the second timer armed",
         [base](auto &b) {
             const board_time at = board_time::add(base, board_time::from_cycles(1000, board_ym_clock));
             b[second_timer + timer_enabled] = 1;
             set<int32_t>(b, second_timer + timer_param, 1);
             set<int32_t>(b, second_timer + timer_start, base.seconds);
             set<int64_t>(b, second_timer + timer_start + 4, base.attoseconds);
             set<int32_t>(b, second_timer + timer_expire, at.seconds);
             set<int64_t>(b, second_timer + timer_expire + 4, at.attoseconds);
             list_in_order(b, {5, 0, 0, 0}, at);
         },
         true},
        {"a pending mode write of the mode as it stands",
         [base, mode](auto &b) { list_in_order(b, sync_entry(timer_id_ym_mode_write, -1, mode, base), base); }, false},
        {"a pending interrupt check",
         [base](auto &b) { list_in_order(b, sync_entry(timer_id_ym_check_irq, -1, 0, base), base); }, false},
    };
    const run_on expected = run_on_from(good, false);
    const run_on expected_without = run_on_from(good, true);
    for (const row &r : rows) {
        std::vector<uint8_t> old_state = good;
        r.change(old_state);
        ASSERT_TRUE(old_state != good) << r.what;
        const run_on got = run_on_from(old_state, r.second_timer);
        const run_on &want = r.second_timer ? expected_without : expected;
        EXPECT_TRUE(got.end == want.end) << r.what;
        EXPECT_TRUE(got.audio == want.audio) << r.what;
    }
}

// ---- States the builds before saved ----
// Real board states of older builds on our own test sets, and what the sound program did
// over the 10 frames after each in the build that saved it (older_states/capture.cpp made
// them): commit 3aa5b12, whose chip blob is OPM6 and whose timer A count in it lags its own
// board timer, commit 4142ff3, whose blob is OPM7 and whose count drifts from that timer by
// the samples its stream counted at 55,930 a second, and the last releases' commits 9dff76b
// and 6595661, whose blobs are OPM8 and OPM9 and whose chips ran on their own clock as this
// one does. Then states saved under the test register (0x01 written through the Z80's port
// 5 frames before the save, with bits 2, 3, 4 and 6 alone and together) by commits 1281466,
// 23bead6 and 0b5dc3a, whose blobs are OPM10, OPM11 and OPM12.
struct older_state {
    struct write {
        uint64_t clock;
        uint8_t reg, value;
    };
    int set = 0, frame = 0;
    std::vector<uint8_t> payload;
    std::vector<uint64_t> rises;  // the Z80's interrupt line, at the YM2151 clocks begun
    std::vector<write> writes;    // data bytes written to the YM2151, with their registers
    uint32_t irqs = 0, steps = 0; // the sound program's counters 10 frames on
    // Where the capture wrote 0x01 through the Z80's port before the save: its value (-1:
    // none) and the frame it was written in; then the status bytes the sound program read
    // (their register field 0), and whether the saving build took the state back.
    int test_value = -1, test_frame = 0;
    std::vector<write> reads;
    int own_load = -1;
};
constexpr int older_frames_noted = 10;

// The chip clock change: the builds before OPM8 ran the chip's timers on the board's clock,
// each flag at whatever clock its timer came to; this build's chip raises a flag at clock 4
// of one of its samples of 64 clocks (the line 2 clocks later). An interrupt, and what the
// sound program writes after it, come up to one sample from where the older build had them.
constexpr uint64_t chip_clock_change = opm::ym2151::clocks_per_sample;

// The LFO's place in its 8-sample cycle in a payload's chip blob: in OPM6 and OPM7 after the
// tag, the registers, the address, flags, line and CSM keys, timer A's stop and count, the
// LFO's rate count and register; OPM8 and OPM9 lay it out as this build's form does.
size_t lfo_place_opm67(const std::vector<uint8_t> &p) { return part_at(p, "ym2151") + 4 + 4 + 256 + 4 + 3 + 4 + 2; }
size_t lfo_place_opm89(const std::vector<uint8_t> &p) { return opm8_at(p).lfo_presc; }

// Where an older build's chip played under the test register by other rules than this one,
// which models the register as the die does: each a difference that its states' sound
// program can meet.
enum older_rule : uint8_t {
    // Under bit 2, timer A counted at its step alone, 1024 - NA samples a period (this chip
    // counts it at every cycle, 1025 - NA cycles a period).
    rule_timer_a_at_step = 1,
    // Under bit 2, timer A counted at every cycle but reloaded in its overflow's cycle,
    // 1024 - NA cycles a period (this chip takes the next cycle for the reload).
    rule_timer_a_reloaded_at_once = 2,
    // Under bit 6, the status port showed a test word of other rules: the sound program,
    // which reads the busy bit and timer A's flag there, reads other bytes.
    rule_test_word = 4,
};
constexpr uint8_t timer_rules = rule_timer_a_at_step | rule_timer_a_reloaded_at_once;
// The sound program's NA, the test bits of 0x01 that the rules stand under.
constexpr uint64_t sound_na = 558;
constexpr int timers_test_bit = 0x04, status_test_bit = 0x40;

const struct older_build {
    const char *stem;
    const char *form;    // the tag of its chip blob
    uint64_t clocks_off; // how far an interrupt or a write may come from the older build's
    size_t (*lfo_place)(const std::vector<uint8_t> &payload);
    bool host_timers; // its board kept the next flag of the chip's timers A and B in timers 14 and 15
    size_t states;    // in its manifest
    uint8_t rules;    // where its chip played by rules of its own (older_rule)
} older_builds[] = {
    {"opm6_3aa5b12", "OPM6", chip_clock_change, lfo_place_opm67, true, 5, 0},
    {"opm7_4142ff3", "OPM7", chip_clock_change, lfo_place_opm67, true, 5, 0},
    {"opm8_9dff76b", "OPM8", 0, lfo_place_opm89, false, 5, 0},
    {"opm9_6595661", "OPM9", 0, lfo_place_opm89, false, 5, 0},
    // OPM10 modelled none of the test bits but the LFO's reset, and this chip takes its
    // form's test register so: it plays on under them as that build did.
    {"opm10_1281466", "OP10", 0, lfo_place_opm89, false, 8, 0},
    {"opm11_23bead6", "OP11", 0, lfo_place_opm89, false, 8, rule_timer_a_at_step | rule_test_word},
    {"opm12_0b5dc3a", "OP12", 0, lfo_place_opm89, false, 8, rule_timer_a_reloaded_at_once | rule_test_word},
};

// The rules of a build that its state stands under: those of the test bits it holds.
uint8_t rules_under(const older_build &build, const older_state &o) {
    if (o.test_value < 0) return 0;
    const uint8_t timers = o.test_value & timers_test_bit ? timer_rules : 0;
    const uint8_t status = o.test_value & status_test_bit ? rule_test_word : 0;
    return build.rules & (timers | status);
}

// The states of one build, from its manifest and its packed payloads; false with the reason
// when the two do not agree.
bool read_older_states(const std::string &stem, std::vector<older_state> &out, std::string &why) {
    const std::string dir = KRV_OLDER_STATES_DIR;
    std::vector<uint8_t> text;
    std::string manifest, payloads;
    // A manifest long with the test register's interrupts is packed as the payloads are.
    const std::string plain = plat::join(dir, stem + ".txt");
    if (plat::read_file(plain, 1u << 20, text, &why) == plat::read_status::ok)
        manifest.assign(text.begin(), text.end());
    else if (!plat::read_gzip(plain + ".gz", manifest, &why))
        return false;
    if (!plat::read_gzip(plat::join(dir, stem + ".krvs.gz"), payloads, &why)) return false;
    std::istringstream in(manifest);
    size_t used = 0;
    for (std::string kind; in >> kind;) {
        if (kind == "state") {
            size_t size = 0;
            out.emplace_back();
            in >> out.back().set >> out.back().frame >> size;
            if (!in || size > payloads.size() - used) {
                why = "a state past the payloads' end";
                return false;
            }
            out.back().payload.assign(payloads.begin() + ptrdiff_t(used), payloads.begin() + ptrdiff_t(used + size));
            used += size;
        } else if (out.empty()) {
            why = "a line before the first state";
            return false;
        } else if (kind == "r") {
            out.back().rises.emplace_back();
            in >> out.back().rises.back();
        } else if (kind == "w") {
            unsigned long long clock = 0;
            unsigned reg = 256, value = 256;
            in >> clock >> reg >> value;
            out.back().writes.push_back({clock, uint8_t(reg), uint8_t(value)});
            if (reg > 255 || value > 255) in.setstate(std::ios::failbit);
        } else if (kind == "s") {
            unsigned long long clock = 0;
            unsigned value = 256;
            in >> clock >> value;
            out.back().reads.push_back({clock, 0, uint8_t(value)});
            if (value > 255) in.setstate(std::ios::failbit);
        } else if (kind == "test") {
            in >> out.back().test_frame >> out.back().test_value;
            if (out.back().test_value < 0 || out.back().test_value > 255) in.setstate(std::ios::failbit);
        } else if (kind == "loads") {
            in >> out.back().own_load;
        } else if (kind == "counters") {
            in >> out.back().irqs >> out.back().steps;
        } else {
            in.setstate(std::ios::failbit);
        }
        if (!in) {
            why = "a malformed line after the state of frame " + std::to_string(out.back().frame);
            return false;
        }
    }
    if (used != payloads.size() || out.empty()) {
        why = "payloads that no state names";
        return false;
    }
    return true;
}

uint64_t apart(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// What the sound program does from a load on, as the capture noted it.
class older_states : public board_sound {
protected:
    static inline std::vector<older_state::write> writes, reads;
    static inline uint8_t address = 0;
    static inline uint64_t loaded_at = 0; // the YM2151 clock of the load
    static uint64_t clock_now() { return g_board->ym.clocks_at(g_board->sched.now()); }
    static void watching_write_cb(void *user, uint16_t at, uint8_t data) {
        if (at == 0xF000) address = data;
        if (at == 0xF001) writes.push_back({clock_now(), address, data});
        board::z80_write_cb(user, at, data);
    }
    static uint8_t watching_read_cb(void *user, uint16_t at) {
        const uint8_t v = board::z80_read_cb(user, at);
        if (at == 0xF000 || at == 0xF001) reads.push_back({clock_now(), 0, v});
        return v;
    }
    // Loads one (`payload`, as kept or changed) into a board of its set and watches from there.
    bool load(const older_state &o, const std::vector<uint8_t> &payload) {
        start(o.set);
        if (IsSkipped() || !g_board->load_state(payload.data(), payload.size())) return false;
        watch_line();
        writes.clear();
        reads.clear();
        address = g_board->ym.chip.address();
        loaded_at = clock_now();
        g_board->audiocpu.mem_write = &watching_write_cb;
        g_board->audiocpu.mem_read = &watching_read_cb;
        return true;
    }
    using older_check = std::function<void(const older_build &, const older_state &, const std::string &)>;
    // A change to a state's payload before its load; false: the state is passed over.
    using older_edit = std::function<bool(const older_build &, std::vector<uint8_t> &)>;
    // Each state of each build loaded, then checked.
    void each_state(const older_check &check, const older_edit &change = {}) {
        for (const older_build &build : older_builds) {
            std::vector<older_state> states;
            std::string why;
            ASSERT_TRUE(read_older_states(build.stem, states, why)) << build.stem << ": " << why;
            ASSERT_EQ(states.size(), build.states) << build.stem;
            for (const older_state &o : states) {
                std::string where =
                    std::string(build.stem) + ", set " + std::to_string(o.set) + ", frame " + std::to_string(o.frame);
                if (o.test_value >= 0) where += ", 0x01 = " + std::to_string(o.test_value);
                // Each is a state its own build took back.
                EXPECT_EQ(o.own_load, o.test_value >= 0 ? 1 : -1) << where;
                const size_t blob = part_at(o.payload, "ym2151") + 4;
                ASSERT_EQ(std::string(o.payload.begin() + ptrdiff_t(blob), o.payload.begin() + ptrdiff_t(blob + 4)),
                          build.form)
                    << where;
                std::vector<uint8_t> payload = o.payload;
                if (change && !change(build, payload)) continue;
                const bool loaded = load(o, payload);
                if (IsSkipped()) return;
                EXPECT_TRUE(loaded) << where << ": refused";
                if (loaded && o.test_value >= 0) {
                    EXPECT_EQ(g_board->ym.chip.reg(0x01), o.test_value) << where;
                    // The wake-up as this chip asks for it, wherever the saving build had it.
                    EXPECT_TRUE(g_board->ym.rearm(false)) << where << ": the wake-up";
                }
                if (loaded) check(build, o, where);
            }
        }
    }
    // Over the next 10 frames from a load the sound program takes each interrupt and writes each
    // byte to the chip as it did in the build that saved the state, within the chip clock change
    // where the build made one (at the same clocks from OPM8 on), reads each status byte as it
    // did there, and stands where it stood there. Where the state stands under a rule of the
    // build's own, it does so up to the first difference, which must be one that rule makes.
    static void expect_the_older_builds_continuation(const older_build &build, const older_state &o,
                                                     const std::string &where) {
        board_fixture::run(older_frames_noted);
        const uint8_t rules = rules_under(build, o);
        if (rules != 0) {
            const difference d = first_difference(o);
            if (d.found) {
                EXPECT_TRUE(named_by(d, rules, o)) << where << ": " << d.what << " differs first, at clock " << d.clock
                                                   << ", which no rule of the saving build's makes";
                return;
            }
        }
        EXPECT_EQ(rises.size(), o.rises.size()) << where << ": the interrupts";
        for (size_t i = 0; i < std::min(rises.size(), o.rises.size()); ++i)
            EXPECT_LE(apart(g_board->ym.clocks_at(rises[i]), o.rises[i]), build.clocks_off)
                << where << ": interrupt " << i << " at clock " << g_board->ym.clocks_at(rises[i])
                << ", the older build's at " << o.rises[i];
        EXPECT_EQ(writes.size(), o.writes.size()) << where << ": the writes";
        for (size_t i = 0; i < std::min(writes.size(), o.writes.size()); ++i) {
            EXPECT_EQ(writes[i].reg, o.writes[i].reg) << where << ": write " << i;
            EXPECT_EQ(writes[i].value, o.writes[i].value) << where << ": write " << i;
            EXPECT_LE(apart(writes[i].clock, o.writes[i].clock), build.clocks_off)
                << where << ": write " << i << " at clock " << writes[i].clock << ", the older build's at "
                << o.writes[i].clock;
        }
        // The capture noted the status reads of the states under the test register.
        if (o.test_value >= 0) {
            EXPECT_TRUE(same_events(reads, o.reads)) << where << ": the status reads";
        }
        EXPECT_EQ(z80_word(v_irqs), o.irqs) << where << ": interrupts taken";
        EXPECT_EQ(z80_word(v_steps), o.steps) << where << ": tune steps played";
        // Under bit 6 the handler can read timer A's flag clear in the test word, as it did
        // before the save too.
        if (o.test_value < 0 || !(o.test_value & status_test_bit)) {
            EXPECT_EQ(z80_word(v_other), 0) << where;
        }
    }
    static bool same_event(const older_state::write &x, const older_state::write &y) {
        return x.clock == y.clock && x.reg == y.reg && x.value == y.value;
    }
    static bool same_events(const std::vector<older_state::write> &a, const std::vector<older_state::write> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_event);
    }
    // The earliest place where this board's continuation and the saving build's part: the
    // first interrupt, write or status read that is not the same, at the earlier of the two
    // clocks (one list ending first: the other's clock).
    struct difference {
        bool found = false;
        uint64_t clock = 0;
        const char *what = "";
        size_t index = 0;
    };
    static difference first_difference(const older_state &o) {
        difference d;
        const auto consider = [&d](const char *what, const std::vector<older_state::write> &now,
                                   const std::vector<older_state::write> &then) {
            size_t i = 0;
            while (i < now.size() && i < then.size() && same_event(now[i], then[i])) ++i;
            if (i == now.size() && i == then.size()) return;
            const uint64_t at = i == now.size()    ? then[i].clock
                                : i == then.size() ? now[i].clock
                                                   : std::min(now[i].clock, then[i].clock);
            if (!d.found || at < d.clock) d = {true, at, what, i};
        };
        std::vector<older_state::write> now_rises, then_rises;
        for (const board_time &t : rises) now_rises.push_back({g_board->ym.clocks_at(t), 0, 0});
        for (uint64_t c : o.rises) then_rises.push_back({c, 0, 0});
        consider("interrupt", now_rises, then_rises);
        consider("write", writes, o.writes);
        consider("status read", reads, o.reads);
        return d;
    }
    // Whether a rule the state stands under makes the difference, exactly as it says.
    static bool named_by(const difference &d, uint8_t rules, const older_state &o) {
        const size_t k = d.index;
        const std::string what = d.what;
        if (what == "status read")
            return (rules & rule_test_word) && k < reads.size() && k < o.reads.size() &&
                   reads[k].clock == o.reads[k].clock && reads[k].value != o.reads[k].value;
        if (what != "interrupt" || k >= rises.size()) return false;
        // Timer A overflows every 1025 - NA cycles here: two clocks a cycle.
        const uint64_t now = g_board->ym.clocks_at(rises[k]), period = 2 * (1025 - sound_na);
        const uint64_t before = k == 0 ? loaded_at : g_board->ym.clocks_at(rises[k - 1]);
        if (rules & rule_timer_a_reloaded_at_once) {
            // The interrupt a cycle later than there, a period after the last one both made.
            if (k > 0 && k < o.rises.size() && now == o.rises[k] + 2 && now - before == period &&
                o.rises[k] - o.rises[k - 1] == period - 2)
                return true;
        }
        if (rules & rule_timer_a_at_step) {
            // The first interrupt after the load: timer A counted on from the blob's count,
            // N = 1024 - count to its overflow, here at every cycle (its line up at clock 2 N
            // from the samples made), there at its steps (clock 6 of the N - 1th sample on).
            const uint64_t made = 64 * get<uint64_t>(o.payload, opm8_at(o.payload).made);
            const uint64_t n = 1024 - get<uint16_t>(o.payload, opm8_at(o.payload).a_count);
            if (k == 0 && now == made + 2 * n && !o.rises.empty() && o.rises[0] == made + 64 * (n - 1) + 6) return true;
        }
        return false;
    }
};

TEST_F(older_states, play_on_in_time_with_the_older_builds_own_continuation) {
    each_state(expect_the_older_builds_continuation);
}

// An older form's state with timer B loaded, its interrupt on, where the older build had no
// flag of it in timer 15 (unarmed, as in every state of those builds) and the form no count:
// timer B counts afresh from NB (4,096 samples), so the sound program's first interrupt (timer
// A's, within 466 samples), whose mode write stops timer B, comes first and the state plays
// on as the older build's own continuation of it did.
TEST_F(older_states, timer_b_loaded_with_no_flag_in_the_older_boards_timer_counts_afresh) {
    constexpr size_t second_timer_enabled = off_timers + 5 * timer_size;
    each_state(expect_the_older_builds_continuation, [](const older_build &build, std::vector<uint8_t> &p) {
        if (!build.host_timers) return false;
        const size_t mode = part_at(p, "ym2151") + 4 + 4 + 0x14;
        EXPECT_EQ(p[mode], 0x15) << build.stem;
        EXPECT_EQ(p[second_timer_enabled], 0) << build.stem;
        p[mode] |= 0x0a;
        return true;
    });
}

// Each state, and each with its chip's LFO at another place of its 8-sample cycle than the
// envelope clock puts it (which no chip leaves), is refused with the board as it was, or
// loads into a board whose saves load again: at once, and 30 frames on.
TEST_F(older_states, each_the_load_takes_leaves_saves_that_load) {
    each_state([](const older_build &build, const older_state &o, const std::string &where) {
        const std::vector<uint8_t> loaded = save();
        const size_t at = build.lfo_place(o.payload);
        ASSERT_LT(o.payload[at], 8) << where;
        for (uint8_t place = 0; place < 8 && !HasFailure(); ++place) {
            std::vector<uint8_t> p = o.payload;
            p[at] = place;
            const std::string what = where + ", the LFO at " + std::to_string(place) + " of its cycle";
            ASSERT_TRUE(g_board->load_state(loaded.data(), loaded.size())) << what;
            std::vector<uint8_t> before = save();
            if (!g_board->load_state(p.data(), p.size())) {
                EXPECT_NE(place, o.payload[at]) << what << ": refused as saved";
                EXPECT_TRUE(save() == before) << what << ": a refused load changed the board";
                continue;
            }
            for (int frames : {0, 30}) {
                run(frames);
                const std::vector<uint8_t> again = save();
                EXPECT_TRUE(g_board->load_state(again.data(), again.size())) << what << ", " << frames << " frames on";
            }
        }
    });
}

} // namespace
} // namespace krv

namespace krv {
namespace {

// The board as a frame leaves it: its picture, work RAM and Z80 RAM.
uint64_t frame_digest() {
    bench::run_result r;
    bench::grab_picture(g_adapters[g_board_version], r);
    const uint64_t picture = bench::hash_bytes(r.picture.data(), r.picture.size() * sizeof r.picture[0]);
    return bench::hash_bytes(g_board->z80_ram, sizeof g_board->z80_ram, picture ^ bench::work_ram_hash());
}

// Under each value of the test register, written by the sound program at frame 2 (bit 6
// shows test data on the status port, from which the chip asks its wake-ups; bit 4 makes
// outputs of -8192), saves 1, 4 and 300 frames on and a rewind ring's snapshots every 4
// frames load and save again unchanged, and the board loaded from the saves 1, 4 and 300
// frames on plays on as the board that made them: each frame's picture, work RAM and Z80
// RAM, its audio past the samples the load's dropped mix settles, and its state at the end.
class test_register : public board_sound, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(test_register, saves_load_and_play_on_as_the_board_that_made_them) {
    constexpr int last = 300, played_on = 12;
    constexpr int checked[] = {1, 4, last};
    const uint8_t value = GetParam();
    const std::string what = "0x01 = " + std::to_string(value);
    run(2);
    to_quiet_moment();
    ym_write(0x01, value);
    bench::run_result unbroken;
    std::vector<std::vector<uint8_t>> saves(last + played_on + 1), ring;
    std::vector<size_t> audio_at(last + played_on + 1);
    std::vector<uint64_t> digests(last + played_on + 1);
    // Whether frame f is one a replay from a checked save comes to, or one it starts or ends at.
    const auto replayed = [&checked](int f) {
        return std::any_of(std::begin(checked), std::end(checked), [f](int c) { return f > c && f <= c + played_on; });
    };
    const auto is_checked = [&checked](int f) { return std::count(std::begin(checked), std::end(checked), f) > 0; };
    for (int f = 0; f <= last + played_on && !HasFailure(); ++f) {
        if (f > 0) run(1, unbroken);
        if (replayed(f)) digests[size_t(f)] = frame_digest();
        audio_at[size_t(f)] = unbroken.audio.size();
        if (f % 4 == 0 && f <= last) ring.push_back(save());
        if (is_checked(f) || is_checked(f - played_on)) saves[size_t(f)] = save();
    }
    ASSERT_EQ(g_board->ym.chip.reg(0x01), value) << what;
    for (size_t i = 0; i < ring.size() && !HasFailure(); ++i) {
        EXPECT_TRUE(g_board->load_state(ring[i].data(), ring[i].size())) << what << ", snapshot " << i;
        EXPECT_TRUE(save() == ring[i]) << what << ", snapshot " << i;
    }
    for (const int f : checked) {
        const std::string at = what + ", " + std::to_string(f) + " frames on";
        const std::vector<uint8_t> &s = saves[size_t(f)];
        ASSERT_TRUE(g_board->load_state(s.data(), s.size())) << at;
        bench::run_result replay;
        for (int k = 1; k <= played_on && !HasFailure(); ++k) {
            run(1, replay);
            EXPECT_EQ(frame_digest(), digests[size_t(f + k)]) << at << ", frame " << k;
        }
        const std::vector<int16_t> original(unbroken.audio.begin(),
                                            unbroken.audio.begin() + ptrdiff_t(audio_at[size_t(f + played_on)]));
        EXPECT_TRUE(bench::replay_audio_matches(original, audio_at[size_t(f)], replay.audio)) << at;
        EXPECT_TRUE(save() == saves[size_t(f + played_on)]) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(values, test_register, ::testing::Values(0x10, 0x40, 0x7d, 0xc4, 0xff, 0x04));

} // namespace
} // namespace krv
