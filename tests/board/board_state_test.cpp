// Board state tests: round trips, replay after a reload, synchronisation
// entries, every range check of the load, and a fuzz loop of byte flips and
// truncations where each load either succeeds or leaves the board untouched.
#include <cstring>
#include <functional>

#include "tests/board/board_fixture.h"
#include "tests/board/state_layout.h"

namespace krv {
namespace {

using namespace test;
using board_state = board_fixture;

TEST_F(board_state, layout_and_round_trips) {
    std::vector<uint8_t> a = save();
    EXPECT_EQ(std::memcmp(a.data(), "KRVS", 4), 0);
    EXPECT_EQ(get<uint32_t>(a, 8), 0x5946DDB4u);
    EXPECT_EQ(get<uint32_t>(a, off_timer_count), 6u);
    EXPECT_EQ(get<int64_t>(a, off_quantum), 16'666'666'666'666'666);
    ASSERT_TRUE(g_board->load_state(a.data(), a.size()));
    EXPECT_TRUE(save() == a);
    run(30);
    a = save();
    ASSERT_TRUE(g_board->load_state(a.data(), a.size()));
    EXPECT_TRUE(save() == a);
    // The video's state closes the payload.
    state_writer w;
    g_board->video.save_state(w);
    EXPECT_EQ(a.size(), off_z80_bank(a) + 8 + 68 + 12 + 12 + 8 + w.size());
}

TEST_F(board_state, cut_or_extended_by_one_byte_fails) {
    run(5);
    std::vector<uint8_t> p = save();
    std::vector<uint8_t> cut(p.begin(), p.end() - 1);
    run(3);
    expect_rejected(cut, "cut");
    std::vector<uint8_t> longer = p;
    longer.push_back(0);
    expect_rejected(longer, "extended");
}

TEST_F(board_state, header_must_match_this_board) {
    const std::vector<uint8_t> p = save();
    for (size_t at : {0, 4, 8, 12, 16}) {
        std::vector<uint8_t> bad = p;
        bad[at] ^= 1;
        EXPECT_FALSE(g_board->state_compatible(bad.data(), bad.size())) << at;
        expect_rejected(bad, "header");
    }
    EXPECT_FALSE(g_board->state_compatible(p.data(), 19));
    EXPECT_TRUE(g_board->state_compatible(p.data(), 20));
}

TEST_F(board_state, replay_after_reload_is_identical) {
    run(40);
    const std::vector<uint8_t> at_k = save();
    bench::run_result first;
    run(60, first);
    bench::grab_picture(g_adapters[0], first);
    const uint64_t ram = bench::work_ram_hash();
    const std::vector<uint8_t> z80_ram(g_board->z80_ram, g_board->z80_ram + sizeof g_board->z80_ram);
    const std::vector<uint8_t> end_state = save();

    ASSERT_TRUE(g_board->load_state(at_k.data(), at_k.size()));
    bench::run_result again;
    run(60, again);
    bench::grab_picture(g_adapters[0], again);
    EXPECT_TRUE(again.picture == first.picture);
    EXPECT_EQ(bench::work_ram_hash(), ram);
    EXPECT_TRUE(std::equal(z80_ram.begin(), z80_ram.end(), g_board->z80_ram));
    EXPECT_TRUE(bench::replay_audio_matches(first.audio, 0, again.audio));
    EXPECT_TRUE(save() == end_state);
}

TEST_F(board_state, pending_synchronisations_and_line_queues_round_trip) {
    g_board->write16(0x800180, 0x0012, 0x00FF);
    g_board->write16(0x80018A, 0x0034, 0x00FF);
    // The Z80's line 6: its interrupt line follows the YM2151's.
    g_board->audiocpu_slot.set_input_line(6, 1);
    for (int i = 0; i < 3; ++i) g_board->maincpu_slot.set_input_line(5, i & 1);
    const std::vector<uint8_t> p = save();
    EXPECT_EQ(get<int32_t>(p, off_slots + 38 + 5 * 141 + 9), 3);
    ASSERT_TRUE(g_board->load_state(p.data(), p.size()));
    EXPECT_TRUE(save() == p);
    std::vector<std::pair<int32_t, int32_t>> syncs;
    for (const board_timer *t = g_board->sched.sorted; t; t = t->next)
        if (t->temporary) syncs.emplace_back(t->id, t->param);
    const std::vector<std::pair<int32_t, int32_t>> expect = {{22, 0x12}, {23, 0x34}, {1, 6}, {1, 5}};
    EXPECT_EQ(syncs, expect);
    g_board->sched.fire_timers();
    EXPECT_EQ(g_board->sound_latch1, 0x12);
    EXPECT_EQ(g_board->sound_latch2, 0x34);
    EXPECT_EQ(g_board->audiocpu_slot.lines[6].current_state, 1);
    EXPECT_EQ(g_board->audiocpu.line6, 1u);
    EXPECT_EQ(g_board->maincpu_slot.lines[5].queue_count, 0);
}

// The Z80's interrupt line is the YM2151's: a state whose line has two changes queued, the
// first against the chip's line and the last with it, loads and saves again unchanged, with
// the chip's line up and with it down.
TEST_F(board_state, the_z80s_interrupt_line_stands_as_its_last_queued_change) {
    run(100);
    for (const bool up : {false, true}) {
        slice_wait wait(std::string("the chip's interrupt line ") + (up ? "up" : "down"));
        while (g_board->ym.chip.irq() != up && wait.slice()) {}
        ASSERT_EQ(g_board->ym.chip.irq(), up);
        g_board->audiocpu_slot.set_input_line(0, up ? 0 : 1);
        g_board->audiocpu_slot.set_input_line(0, up ? 1 : 0);
        const line_state &line = g_board->audiocpu_slot.lines[0];
        ASSERT_GE(line.queue_count, 2);
        ASSERT_NE(line.queue[0] & 0xff, line.queue[line.queue_count - 1] & 0xff);
        const std::vector<uint8_t> p = save();
        EXPECT_TRUE(g_board->load_state(p.data(), p.size())) << "the chip's line " << (up ? "up" : "down");
        EXPECT_TRUE(save() == p) << "the chip's line " << (up ? "up" : "down");
        g_board->sched.fire_timers();
        EXPECT_EQ(g_board->audiocpu.irq_line != 0, up);
    }
}

TEST_F(board_state, built_synchronisation_entry_gets_its_callback) {
    std::vector<uint8_t> p = save();
    append_sync(p, 22, -1, 0x5A, {0, 20'000'000'000'000'000});
    ASSERT_TRUE(g_board->load_state(p.data(), p.size()));
    EXPECT_TRUE(save() == p);
    run(2); // it fires with the audio timer at 20 ms
    EXPECT_EQ(g_board->sound_latch1, 0x5A);
}

TEST_F(board_state, every_checked_value_is_refused) {
    run(3);
    const std::vector<uint8_t> p = save();
    const size_t bank = off_z80_bank(p);
    const size_t clocks = bank + 8;
    using edit = std::function<void(std::vector<uint8_t> &)>;
    // clang-format off
    const struct row {
        const char *what;
        edit change;
    } rows[] = {
        {"base attoseconds", [](auto &b) { set<int64_t>(b, off_base_attos, attos_per_second); }},
        {"quantum", [](auto &b) { set<int64_t>(b, off_quantum, 1); }},
        {"queue count 33", [](auto &b) { set<int32_t>(b, off_slots + 38 + 2 * 141 + 9, 33); }},
        {"queue count -1", [](auto &b) { set<int32_t>(b, off_slots + slot_size + 38 + 9, -1); }},
        {"slot time", [](auto &b) { set<int64_t>(b, off_slots + 26, -5); }},
        {"timer count", [](auto &b) { set<uint32_t>(b, off_timer_count, 5); }},
        {"timer expire", [](auto &b) { set<int64_t>(b, off_timers + 33, attos_per_second + 1); }},
        {"ym timer param", [](auto &b) { set<int32_t>(b, off_timers + 4 * timer_size + 1, 2); }},
        {"sorted count", [](auto &b) { set<uint32_t>(b, off_sorted_count, 4097); }},
        {"index past the timers", [](auto &b) { set<int32_t>(b, off_sorted, 6); }},
        {"index twice", [](auto &b) { set<int32_t>(b, off_sorted + 4, get<int32_t>(b, off_sorted)); }},
        {"sync id 19", [](auto &b) { append_sync(b, 19, -1, 0, {0, 900'000'000'000'000'000}); }},
        {"line param 35", [](auto &b) { append_sync(b, 1, 0, 35, {0, 900'000'000'000'000'000}); }},
        {"line slot 2", [](auto &b) { append_sync(b, 1, 2, 0, {0, 900'000'000'000'000'000}); }},
        {"descending list", [](auto &b) { append_sync(b, 22, -1, 0, {0, 0}); }},
        {"no audio timer", [](auto &b) { unlist_timer(b, 0); }},
        {"z80 bank 2", [bank](auto &b) { b[bank] = 2; }},
        {"coin lockout 1 at 2", [bank](auto &b) { b[bank + 3] = 2; }},
        {"coin lockout 2 at 0x80", [bank](auto &b) { b[bank + 4] = 0x80; }},
        {"ym rate", [clocks](auto &b) { set<uint32_t>(b, clocks, 44100); }},
        {"ym attoseconds per sample", [clocks](auto &b) { set<int64_t>(b, clocks + 8, 17'879'492'222'420); }},
        {"oki sample in second", [clocks](auto &b) { set<uint32_t>(b, clocks + 32 + 20, 7575); }},
        {"oki rate against pin 7", [clocks](auto &b) { set<uint32_t>(b, clocks + 32, 6060); set<int64_t>(b, clocks + 40, 165'016'501'650'166); }},
        {"pending rate", [clocks](auto &b) { set<uint32_t>(b, clocks + 64, 8000); }},
        {"vblank time", [clocks](auto &b) { set<int64_t>(b, clocks + 68 + 4, -1); }},
    };
    // clang-format on
    for (const row &r : rows) {
        std::vector<uint8_t> bad = p;
        r.change(bad);
        expect_rejected(bad, r.what);
    }
}

// Each row damages one field (or one field with what it must agree with) of
// a running board's state to a value the board itself never leaves there:
// every one is refused with the board unchanged, and the undamaged state
// then loads and its picture moves on from frame to frame.
TEST_F(board_state, damaged_fields_are_refused_and_the_undamaged_state_runs_on) {
    run(100);
    const std::vector<uint8_t> good = save();
    const size_t main = off_slots, audio = off_slots + slot_size, lines = 38, line_size = 141;
    const size_t m68k = part_at(good, "68000"), z80 = part_at(good, "z80");
    const size_t oki = part_at(good, "msm6295");
    const size_t clocks = part_at(good, "stream clocks"), oki_clock = clocks + 32;
    const size_t vblank = part_at(good, "vblank times"), frames = part_at(good, "frame count");
    auto line = [](size_t slot, size_t l, size_t field) { return slot + lines + l * line_size + field; };
    auto timer = [](size_t index, size_t field) { return off_timers + index * timer_size + field; };
    constexpr size_t timer_start = 17, slot_total = 10, slot_attos = 22;
    constexpr size_t clock_second = 16, clock_total = 24, voice = 5, voice_size = 34;
    auto time_at = [&good](size_t at) { return board_time{get<int32_t>(good, at), get<int64_t>(good, at + 4)}; };
    using edit = std::function<void(std::vector<uint8_t> &)>;
    auto poke = [](size_t at, auto v) -> edit { return [at, v](std::vector<uint8_t> &b) { set(b, at, v); }; };
    auto poke_time = [](size_t at, board_time t) -> edit {
        return [at, t](std::vector<uint8_t> &b) {
            set(b, at, t.seconds);
            set(b, at + 4, t.attoseconds);
        };
    };
    // A stream moved by whole seconds with its total, so the two still agree.
    auto stream_moved = [](size_t at, int32_t seconds, uint32_t rate) -> edit {
        return [at, seconds, rate](std::vector<uint8_t> &b) {
            set(b, at + clock_second, get<int32_t>(b, at + clock_second) + seconds);
            set(b, at + clock_total, get<uint64_t>(b, at + clock_total) + uint64_t(int64_t(seconds) * rate));
        };
    };
    const board_time one_attosecond{0, 1};
    // Suspension bits with a slice due to apply the next bits.
    auto suspended = [](size_t slot, size_t field, uint32_t bits) -> edit {
        return [slot, field, bits](std::vector<uint8_t> &b) {
            b[32] = 1;
            set(b, slot + field, bits);
        };
    };
    const struct row {
        const char *what;
        edit change;
    } rows[] = {
        {"suspends pending 2", poke(32, uint8_t(2))},
        {"maincpu suspended without a slice due", poke(main, uint32_t(2))},
        {"maincpu suspended for 0x01", suspended(main, 0, 0x01)},
        {"maincpu suspended for 0x10", suspended(main, 0, 0x10)},
        {"maincpu suspended for 0x40", suspended(main, 0, 0x40)},
        {"maincpu suspend bit 8", suspended(main, 0, 0x100)},
        {"maincpu next bits 0x02", suspended(main, 4, 0x02)},
        {"audiocpu suspend bit 31", suspended(audio, 0, 0x80000000u)},
        {"audiocpu next bits 0x20 without a slice due", poke(audio + 4, uint32_t(0x20))},
        {"maincpu eat 2", poke(main + 8, uint8_t(2))},
        {"audiocpu next eat 2", poke(audio + 9, uint8_t(2))},
        {"maincpu line 2 stored vector", poke(line(main, 2, 0), int32_t(1))},
        {"audiocpu line 0 current vector", poke(line(audio, 0, 4), int32_t(0x100))},
        {"maincpu line 5 state 3", poke(line(main, 5, 8), uint8_t(3))},
        {"maincpu line 2 queued vector", poke(line(main, 2, 13), int32_t(0x101))},
        {"audiocpu line 0 queued state 3", poke(line(audio, 0, 13 + 4 * 31), int32_t(3))},
        {"maincpu line 2 queue without its synchronisation", poke(line(main, 2, 9), int32_t(1))},
        {"maincpu reset line asserted", poke(line(main, 33, 8), uint8_t(1))},
        {"audio timer period", poke(off_timers + 9, int64_t(board_audio_period / 2))},
        {"vblank timer period", poke(off_timers + timer_size + 5, int32_t(0))},
        {"line 0 timer param", poke(off_timers + 3 * timer_size + 1, int32_t(1))},
        {"68000 odd instruction address", poke(m68k + 68, get<uint32_t>(good, m68k + 68) | 1)},
        {"68000 odd supervisor stack", poke(m68k + 64, get<uint32_t>(good, m68k + 64) | 1)},
        {"68000 owed cycles bit 28", poke(m68k + 108, uint32_t(1) << 28)},
        {"68000 loop flag bit 28", poke(m68k + 112, uint32_t(1) << 28)},
        {"68000 SR bit 5", poke(m68k + 122, uint16_t(get<uint16_t>(good, m68k + 122) | 0x20))},
        {"68000 ALU flags bit 6", poke(m68k + 120, uint16_t(0x40))},
        {"68000 new SR bit 12", poke(m68k + 124, uint16_t(0x1000))},
        {"68000 access kind bit 6", poke(m68k + 150, uint16_t(0x40))},
        {"68000 fault status bit 7", poke(m68k + 152, uint16_t(0x80))},
        {"68000 input line 3 the slot never delivered", poke(m68k + 155, get<uint32_t>(good, m68k + 155) | 8)},
        {"68000 NMI pending", poke(m68k + 159, uint32_t(1))},
        {"68000 interrupt level 3", poke(m68k + 163, uint32_t(3))},
        {"68000 request not due", poke(m68k + 167, uint32_t(0x05000004))},
        {"68000 level-7 line flag", poke(m68k + 171, uint8_t(1))},
        {"68000 cycles left", poke(m68k + 100, int32_t(8))},
        {"68000 step not a label",
         [m68k](auto &b) {
             set(b, m68k + 148, uint16_t(0x4E90)); // JSR (A0): labels 2 to 8
             set(b, m68k + 180, uint16_t(decode_entries[0x4E90]));
             set(b, m68k + 182, uint16_t(10));
         }},
        {"68000 state not its opcode's",
         [m68k](auto &b) {
             set(b, m68k + 148, uint16_t(0x4E71));
             set(b, m68k + 180, uint16_t(decode_entries[0x4E90]));
             set(b, m68k + 182, uint16_t(2));
         }},
        {"68000 halted", [m68k](auto &b) { set(b, m68k + 180, uint32_t(3)); }},
        {"Z80 R bit 7 latch 1", poke(z80 + 57, uint8_t(1))},
        {"Z80 previous flag mask 0x08", poke(z80 + 58, uint8_t(0x08))},
        {"Z80 flag mask 0x20", poke(z80 + 59, uint8_t(0x20))},
        {"Z80 IFF1 2", poke(z80 + 60, uint8_t(2))},
        {"Z80 IFF2 2", poke(z80 + 61, uint8_t(2))},
        {"Z80 halted 2", poke(z80 + 62, uint8_t(2))},
        {"Z80 IM 3", poke(z80 + 63, uint8_t(3))},
        {"Z80 NMI line", poke(z80 + 65, uint8_t(1))},
        {"Z80 NMI pending", poke(z80 + 66, uint8_t(1))},
        {"Z80 interrupt line the slot never delivered", poke(z80 + 67, uint8_t(good[z80 + 67] ^ 1))},
        {"Z80 held", poke(z80 + 68, uint32_t(1))},
        {"Z80 line 6", poke(z80 + 72, uint32_t(1))},
        {"Z80 EI byte 3", poke(z80 + 76, uint8_t(3))},
        {"Z80 LD A,I flag 2", poke(z80 + 77, uint8_t(2))},
        {"Z80 cycles left", poke(z80 + 82, int32_t(5))},
        {"Z80 overshoot", poke(z80 + 82, int32_t(-1000))},
        {"maincpu total cycles off its time", poke(main + slot_total, get<uint64_t>(good, main + slot_total) + 1)},
        {"audiocpu time off its cycles", poke(audio + slot_attos, get<int64_t>(good, audio + slot_attos) + 1)},
        {"audio timer off its period",
         poke_time(timer(0, timer_start), board_time::add(time_at(timer(0, timer_start)), one_attosecond))},
        {"vblank timer armed off the vblank",
         poke_time(timer(1, timer_start), board_time::sub(time_at(timer(1, timer_start)), one_attosecond))},
        {"vblank end timer armed off the vblank",
         poke_time(timer(2, timer_start), board_time::add(time_at(timer(2, timer_start)), one_attosecond))},
        {"line 0 timer armed off its period",
         poke_time(timer(3, timer_start), board_time::add(time_at(timer(3, timer_start)), one_attosecond))},
        {"ADPCM voice 0 odd nibble count", poke(oki + voice + 5, get<uint32_t>(good, oki + voice + 5) | 1)},
        {"ADPCM voice 1 phrase past the ROM", poke(oki + voice + voice_size + 30, uint32_t(oki6295::address_mask))},
        {"ADPCM voice 2 playing at its end",
         [oki](auto &b) {
             b[oki + voice + 2 * voice_size] = 1;
             set(b, oki + voice + 2 * voice_size + 1, get<uint32_t>(b, oki + voice + 2 * voice_size + 5));
         }},
        {"ADPCM voice 3 decoded before its first nibble",
         [oki](auto &b) {
             set(b, oki + voice + 3 * voice_size + 1, uint32_t(0));
             set(b, oki + voice + 3 * voice_size + 9, int32_t(16));
         }},
        {"ADPCM total samples one more", poke(oki_clock + clock_total, get<uint64_t>(good, oki_clock + clock_total) + 1)},
        {"ADPCM stream a second behind", stream_moved(oki_clock, -1, 7575)},
        {"vblank end later than its length", poke(vblank + 16, get<int64_t>(good, vblank + 16) + 1)},
        {"frame count one more", poke(frames, get<uint64_t>(good, frames) + 1)},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> bad = good;
        r.change(bad);
        ASSERT_TRUE(bad != good) << r.what;
        expect_rejected(bad, r.what);
    }
    ASSERT_TRUE(g_board->load_state(good.data(), good.size()));
    bench::run_result frame;
    uint64_t last = 0;
    for (int f = 0; f < 16; ++f) {
        run(1);
        bench::grab_picture(g_adapters[0], frame);
        const uint64_t h = bench::hash_bytes(frame.picture.data(), frame.picture.size() * 4);
        EXPECT_NE(h, last) << "the picture stood still at frame " << f;
        last = h;
    }
}

// The ADPCM stream keeps its total equal to its position counted from time 0
// (second x rate + sample in second); the YM2151's holds only its count, its
// second and sample in the second at 0, and the count dates the chip's
// wake-up. A state where a flipped bit of the second, the sample in the
// second or the total breaks that, in either stream, is refused with the
// board unchanged.
TEST_F(board_state, stream_total_off_its_position_is_refused) {
    run(100);
    const std::vector<uint8_t> good = save();
    const size_t clocks = part_at(good, "stream clocks");
    struct field {
        size_t at;
        int bits;
    };
    int tried = 0;
    for (size_t stream : {clocks, clocks + 32})
        for (field f : {field{stream + 16, 32}, field{stream + 20, 32}, field{stream + 24, 64}})
            for (int bit = 0; bit < f.bits && !HasFailure(); ++bit) {
                std::vector<uint8_t> bad = good;
                bad[f.at + size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
                expect_rejected(bad, ("byte " + std::to_string(f.at) + " bit " + std::to_string(bit)).c_str());
                ++tried;
            }
    EXPECT_EQ(tried, 256);
}

// A refused load leaves the board as it was, the samples the mix still
// holds included: the frames after it sound and run exactly as on a twin
// board that saw no load at all.
TEST_F(board_state, refused_load_keeps_the_samples_not_yet_mixed) {
    constexpr int before = 40, after = 3;
    run(before);
    const std::vector<float> &held = g_board->streams.oki_samples;
    ASSERT_TRUE(!held.empty() && held.back() != 0.0f) << "the mix holds a sounding ADPCM sample to repeat";
    bench::run_result twin;
    run(after, twin);
    const uint64_t twin_ram = bench::work_ram_hash();
    const std::vector<uint8_t> twin_z80_ram(g_board->z80_ram, g_board->z80_ram + sizeof g_board->z80_ram);
    const std::vector<uint8_t> twin_state = save();

    using edit = std::function<void(std::vector<uint8_t> &)>;
    const struct row {
        const char *what;
        edit change;
    } rows[] = {
        {"quantum (refused with the scheduler)", [](auto &b) { set<int64_t>(b, off_quantum, 1); }},
        {"stream total (refused with the streams)",
         [](auto &b) {
             const size_t total = part_at(b, "stream clocks") + 24;
             set(b, total, get<uint64_t>(b, total) + 1);
         }},
        {"one byte more (refused at the end)", [](auto &b) { b.push_back(0); }},
    };
    for (const row &r : rows) {
        start();
        run(before);
        std::vector<uint8_t> bad = save();
        r.change(bad);
        ASSERT_FALSE(g_board->load_state(bad.data(), bad.size())) << r.what;
        bench::run_result next;
        run(after, next);
        EXPECT_TRUE(next.audio == twin.audio) << r.what;
        EXPECT_EQ(bench::work_ram_hash(), twin_ram) << r.what;
        EXPECT_TRUE(std::equal(twin_z80_ram.begin(), twin_z80_ram.end(), g_board->z80_ram)) << r.what;
        EXPECT_TRUE(save() == twin_state) << r.what;
    }
}

// Over a board whose own state the load refuses at its first check (the vblank end's
// timer holding a param, which its callback ignores and the next vblank clears), a damaged
// state file, a rewind step to a snapshot the load refuses late and the check of a state
// that loads, each of another moment, leave the board byte for byte as it was: its save is
// the same, and it plays on as a twin that saw none of them, picture, audio and RAM.
TEST_F(board_state, a_refused_load_over_a_board_the_load_refuses_changes_nothing) {
    constexpr int before = 40, apart = 4, after = 3;
    const fe_adapter &a = g_adapters[0];
    char err[160];
    std::vector<uint8_t> earlier; // a state of the board's run, from before it was refused
    const auto refused_board = [&] {
        start();
        run(before);
        earlier = save();
        run(apart);
        g_board->vblank_end_timer->param = 1;
    };
    refused_board();
    const std::vector<uint8_t> own = save();
    bench::run_result twin;
    run(after, twin);
    bench::grab_picture(a, twin);
    const uint64_t twin_ram = bench::work_ram_hash();
    const std::vector<uint8_t> twin_z80_ram(g_board->z80_ram, g_board->z80_ram + sizeof g_board->z80_ram);
    const std::vector<uint8_t> twin_state = save();
    refused_board();
    ASSERT_FALSE(g_board->state_loads(own.data(), own.size())) << "the board's own state";

    using edit = std::function<void(std::vector<uint8_t> &)>;
    // The adapter's load, as a state file and a rewind step reach it, of the earlier state.
    const auto load = [&err](edit damage) {
        return [&err, damage](std::vector<uint8_t> p) {
            damage(p);
            return g_adapters[0].load_state(p.data(), p.size(), err, sizeof err);
        };
    };
    const struct row {
        const char *what;
        std::function<bool(std::vector<uint8_t>)> load;
        bool loads;
    } rows[] = {
        {"a state file cut by a byte (refused at its end)", load([](auto &p) { p.pop_back(); }), false},
        {"a state file with another quantum (refused first)", load([](auto &p) { set<int64_t>(p, off_quantum, 1); }),
         false},
        {"a rewind step to a snapshot whose frame count is one on (refused before the video)", load([](auto &p) {
             const size_t count = part_at(p, "frame count");
             set(p, count, get<uint64_t>(p, count) + 1);
         }),
         false},
        {"the check of a state that loads",
         [&err](std::vector<uint8_t> p) { return g_adapters[0].state_compatible(p.data(), p.size(), err, sizeof err); },
         true},
    };
    for (const row &r : rows) {
        refused_board();
        ASSERT_TRUE(save() == own) << r.what;
        EXPECT_EQ(r.load(earlier), r.loads) << r.what;
        EXPECT_TRUE(save() == own) << r.what << ": the board's save";
        bench::run_result next;
        run(after, next);
        bench::grab_picture(a, next);
        EXPECT_TRUE(next.picture == twin.picture) << r.what;
        EXPECT_TRUE(next.audio == twin.audio) << r.what;
        EXPECT_EQ(bench::work_ram_hash(), twin_ram) << r.what;
        EXPECT_TRUE(std::equal(twin_z80_ram.begin(), twin_z80_ram.end(), g_board->z80_ram)) << r.what;
        EXPECT_TRUE(save() == twin_state) << r.what;
    }
}

// Quick saves at every frame of each test set, from the reset on, and saves
// at every slice end of its first frames (where the ADPCM rate is switched
// down by pin 7 and back up), load and save again unchanged: a running
// board never leaves a state the load refuses.
TEST_F(board_state, every_frame_of_each_set_loads) {
    auto reloads = [](int version, int frame) {
        const std::vector<uint8_t> p = save();
        ASSERT_TRUE(g_board->load_state(p.data(), p.size())) << "set " << version << " frame " << frame;
        EXPECT_TRUE(save() == p) << "set " << version << " frame " << frame;
    };
    for (int version = 0; version < 3; ++version) {
        if (version > 0) start(version);
        for (int f = 0; f <= 400 && !HasFailure(); ++f) {
            reloads(version, f);
            if (f >= 60) {
                run(1);
                continue;
            }
            // The frame run, a slice at a time.
            board &b = *g_board;
            if (f == 20 || f == 40) b.z80_write(0xF006, f == 40);
            b.publish_read_pages();
            b.audio_out.clear();
            b.frame_done = 0;
            slice_wait wait("set " + std::to_string(version) + " frame " + std::to_string(f) + ": its vertical blank");
            while (!b.frame_done && !HasFailure() && wait.slice()) reloads(version, f);
            b.mix_audio();
        }
    }
}

// Every bit of the times that keep the frames coming: the scheduler's base,
// the slots' local times, the vblank timer's expiry and the vblank start.
// A flip either fails to load, leaving the board as it was, or the next
// frame still reaches its vblank; a base away from the slots or a vblank due
// more than a frame period after the last one must not load.
TEST_F(board_state, time_flips_are_refused_or_the_frames_go_on) {
    run(100); // base at 1.68 s: some flips move it a whole second
    const std::vector<uint8_t> good = save();
    const size_t vblank_start = off_z80_bank(good) + 8 + 68;
    const size_t vblank_expire = off_timers + timer_size + 29;
    const size_t slot_time = 18;
    const struct field {
        const char *what;
        size_t at;
    } fields[] = {{"base", 20},
                  {"maincpu time", off_slots + slot_time},
                  {"audiocpu time", off_slots + slot_size + slot_time},
                  {"vblank expiry", vblank_expire},
                  {"vblank start", vblank_start}};
    auto time_at = [](const std::vector<uint8_t> &p, size_t at) {
        return board_time{get<int32_t>(p, at), get<int64_t>(p, at + 4)};
    };
    // Times out of range are refused by the range checks; these compare valid ones.
    auto valid = [](board_time t) {
        return t.seconds >= 0 && t.seconds < never_seconds && t.attoseconds >= 0 && t.attoseconds < attos_per_second;
    };
    auto apart = [](board_time a, board_time b, int64_t limit) {
        const board_time d = board_time::sub(a < b ? b : a, a < b ? a : b);
        return d.seconds > 0 || d.attoseconds > limit;
    };
    const int64_t frame_period = g_board->frame_period, margin = board_quantum + attos_per_second / 1000;
    int refused = 0, must_refuse = 0;
    for (const field &f : fields) {
        for (int bit = 0; bit < 96 && !HasFailure(); ++bit) {
            std::vector<uint8_t> bad = good;
            bad[f.at + bit / 8] ^= uint8_t(1u << (bit % 8));
            const board_time base = time_at(bad, 20), start = time_at(bad, vblank_start),
                             expire = time_at(bad, vblank_expire), main = time_at(bad, off_slots + slot_time),
                             audio = time_at(bad, off_slots + slot_size + slot_time);
            const bool far = valid(base) && valid(start) && valid(expire) && valid(main) && valid(audio) &&
                             (apart(base, main, margin) || apart(base, audio, margin) ||
                              board_time::add(start, {0, frame_period}) < expire);
            must_refuse += far;
            const bool loaded = check_damaged_load(good, bad, std::string(f.what) + " bit " + std::to_string(bit));
            EXPECT_FALSE(loaded && far) << f.what << " bit " << bit;
            refused += !loaded;
        }
    }
    EXPECT_GE(must_refuse, 34);
    EXPECT_GE(refused, must_refuse);
}

// A small deterministic generator for the fuzz loop.
struct lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
};

TEST_F(board_state, fuzzed_payloads_load_cleanly_or_change_nothing) {
    run(20);
    g_board->write16(0x800180, 0x0042, 0x00FF); // a pending synchronisation in the list
    const std::vector<uint8_t> good = save();
    const size_t head = off_z80_bank(good) + 8 + 68 + 28; // everything before the video and RAM-sized blocks
    lcg rng{12345};
    int accepted = 0;
    for (int i = 0; i < 1500; ++i) {
        std::vector<uint8_t> bad = good;
        if (i % 4 == 3) {
            bad.resize(rng.next() % good.size());
        } else {
            const int flips = 1 + int(rng.next() % 4);
            for (int f = 0; f < flips; ++f) {
                // Mostly the structured fields, sometimes anywhere (the video state at the end).
                const size_t at = (rng.next() & 3) ? rng.next() % head : head + rng.next() % (good.size() - head);
                bad[at] ^= uint8_t(1u << (rng.next() % 8));
            }
        }
        std::vector<uint8_t> before = save();
        if (g_board->load_state(bad.data(), bad.size())) {
            ++accepted;
            (void)g_board->run_frame(); // must return, with or without a vblank
            // A state the load takes leaves saves it takes again.
            const std::vector<uint8_t> after = save();
            EXPECT_TRUE(g_board->load_state(after.data(), after.size())) << "iteration " << i << ": its save";
            ASSERT_TRUE(g_board->load_state(good.data(), good.size()));
        } else {
            ASSERT_TRUE(save() == before) << "iteration " << i;
        }
    }
    EXPECT_GT(accepted, 0);
}

} // namespace
} // namespace krv
