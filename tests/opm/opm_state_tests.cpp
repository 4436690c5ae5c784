// The YM2151's state blob: a save of any moment restores to a chip that plays on as the
// one that saved it; truncated, mutated and out-of-range blobs are refused and leave the
// chip as it was; the older forms of the builds before (a known state's OPM7 and OPM6
// blobs, and the older forms made from them) load and play on.
#include "tests/opm/known_state_blobs.h"
#include "tests/opm/older_blobs/driver.h"
#include "tests/opm/opm_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

using namespace opm_test;

namespace {

void song(opm::ym2151 &chip) {
    w(chip, 0x18, 0xc8);
    w(chip, 0x19, 0xff);
    w(chip, 0x19, 0x7f);
    for (int c = 0; c < 8; ++c) {
        plain_channel(chip, c, uint8_t(c), uint8_t(0x30 + c * 5));
        w(chip, uint8_t(0x38 + c), 0x73);
        render(chip, 1);
        w(chip, 0x08, uint8_t(0x78 | c));
    }
}

// A chip with its host, which wakes it where it asks.
struct hosted {
    recording_intf intf;
    opm::ym2151 chip{intf};
    hosted() { intf.chip = &chip; }
    // The next sample, the wake-ups in it first; the flags and the line as they stand after.
    opm::frame sample() {
        const opm::frame f = host_sample(chip, intf, 0);
        wake_until(chip, intf, 64 * chip.samples_made());
        return f;
    }
};

// A damaged blob: where the reader takes it, its saves at once, 1 and 64 samples on and
// with further writes on their way (a timer register, the test register) and landed must be
// ones it takes again. Whether the blob was taken.
bool leaves_saves_that_load(const std::vector<uint8_t> &blob, const std::string &what) {
    hosted h;
    if (!h.chip.restore(blob)) return false;
    const auto saves_load = [&](const std::string &when) {
        std::vector<uint8_t> saved;
        h.chip.save(saved);
        hosted again;
        EXPECT_TRUE(again.chip.restore(saved)) << what << ": the save " << when;
    };
    for (const int samples : {0, 1, 64}) {
        for (int k = 0; k < samples; ++k) h.sample();
        saves_load(std::to_string(samples) + " samples on");
    }
    w(h.chip, 0x12, 0x40, 10);
    w(h.chip, 0x01, 0x00, 30);
    h.chip.read(1, 40);
    saves_load("with writes on their way");
    for (int k = 0; k < 8; ++k) h.sample();
    saves_load("after they landed");
    return true;
}

std::vector<uint8_t> from_hex(const char *hex) {
    std::vector<uint8_t> out;
    for (const char *p = hex; p[0] && p[1]; p += 2) out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

// The first byte at which two blobs differ ("" where they are the same).
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (x == a.end() && y == b.end()) return "";
    return "byte " + std::to_string(x - a.begin()) + " of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size());
}

struct blob_restore : ::testing::Test {
    recording_intf intf;
    opm::ym2151 chip{intf};
    std::vector<uint8_t> blob;
    void SetUp() override {
        chip.reset();
        song(chip);
        render(chip, 1500);
        chip.save(blob);
    }
    // Restores `bad` into a fresh chip playing the same song; when refused,
    // its output must match an untouched twin, and when taken, its save 300
    // samples on is one the reader takes again.
    void try_blob(const std::vector<uint8_t> &bad) {
        recording_intf i1, i2;
        opm::ym2151 a(i1), b(i2);
        song(a);
        song(b);
        std::vector<uint8_t> was, now;
        a.save(was);
        bool ok = a.restore(bad);
        if (!ok) {
            a.save(now);
            EXPECT_EQ(first_difference(now, was), "") << "a refused blob changed the chip";
        }
        auto out_a = render(a, 300);
        if (!ok) {
            EXPECT_TRUE(same(out_a, render(b, 300)));
        } else {
            std::vector<uint8_t> saved;
            a.save(saved);
            EXPECT_TRUE(b.restore(saved)) << "the save of a damaged blob taken";
        }
    }
};

TEST_F(blob_restore, every_truncation_is_refused) {
    for (size_t n = 0; n < blob.size(); ++n) {
        std::vector<uint8_t> cut(blob.begin(), blob.begin() + ptrdiff_t(n));
        try_blob(cut);
        recording_intf i;
        opm::ym2151 fresh(i);
        EXPECT_FALSE(fresh.restore(cut)) << n << " bytes";
    }
    recording_intf i;
    opm::ym2151 empty(i);
    EXPECT_FALSE(empty.restore({}));
}

TEST_F(blob_restore, mutated_bytes_are_safe) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        auto bad = blob;
        int flips = 1 + int(rng() % 6);
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = uint8_t(rng());
        try_blob(bad);
    }
}

// Little-endian fields of a blob.
template <typename T> T get(const std::vector<uint8_t> &v, size_t at) {
    T x = 0;
    for (size_t b = 0; b < sizeof(T); ++b) x = T(x | T(uint64_t(v[at + b]) << (8 * b)));
    return x;
}

template <typename T> void set(std::vector<uint8_t> &v, size_t at, T x) {
    for (size_t b = 0; b < sizeof(T); ++b) v[at + b] = uint8_t(uint64_t(x) >> (8 * b));
}

// Where the fields sit in an OPM7 blob, the form the build before this engine saved: the
// tag and registers, the globals (the CSM keys, timer A's stop and count, the LFO, the depths and
// noise, the clocks), then each channel's output words, its key write and waiting envelope
// writes, and four operators.
constexpr size_t globals = 4 + 256, csm_keys = globals + 3, timer_a = globals + 4, lfo = globals + 7;
constexpr size_t depths = lfo + 20, noise_ring = depths + 2, noise_top = depths + 10, clocks = noise_top + 1;
constexpr size_t globals_size = clocks + 8 - globals;
constexpr size_t channel_head = 22, op_size = 10, channel_size = channel_head + 4 * op_size;
constexpr size_t channel_at(size_t c) { return globals + globals_size + c * channel_size; }

// Where the fields sit in today's blob (OPM14, which keeps OPM12's, OPM11's, OPM10's, OPM9's and OPM8's in
// place) when no write is on its way: the tag and registers, the host's side, the counts of
// the writes on their way, the global parts' registers, the timers, the LFO, the noise and
// the envelope clock, the values of the chip's last three samples, then each channel and its
// four operators, the end of the busy time before the last one, the bus access still to be
// taken (whether there is one, its port and byte, its clock), and last the test register as
// the global parts, the envelope clock (with the ticks it added) and timer B (with its last
// counted cycle) took it, each operator's two views of it, the host's last clock and
// what the status port showed there, the rate counter's loads due and the cycle each timer's
// load latch last changed.
namespace layout {
constexpr size_t address = 4 + 256, status = address + 1, irq = address + 2, status_at = address + 3,
                 made = status_at + 8, busy = made + 8, address_clock = busy + 8, last_landing = address_clock + 8,
                 landings = last_landing + 8, modes = landings + 4, regs = modes + 4, timers = regs + 10,
                 a_count = timers + 3, b_count = a_count + 2, timer_next = b_count + 2, lfo = timer_next + 8,
                 lfo_base = lfo + 4, lfo_presc = lfo + 9, lfo_ticks = lfo + 10, lfo_acc = lfo + 11, lfo_am = lfo + 15,
                 noise = lfo + 19, noise_count = noise + 4, noise_top = noise + 8, eg_div = noise + 9,
                 ring = noise + 14, channels = ring + 9;
constexpr size_t op_size = 15 + opm::rp_noise + 1, channel_size = 13 + 4 * op_size;
constexpr size_t channel_at(size_t c) { return channels + c * channel_size; }
constexpr size_t op_at(size_t c, size_t o) { return channel_at(c) + 13 + o * op_size; }
constexpr size_t busy_before = channel_at(8), strobe = busy_before + 8, test = strobe + 11, test_views = test + 15,
                 host_last = test_views + 64, shown = host_last + 8, rate_loads = shown + 2,
                 load_changed = rate_loads + 1, size = load_changed + 16;
// The bus access still to be taken, from the blob's end.
constexpr size_t strobe_from_end = size - strobe;
} // namespace layout

// Today's blob without the test bit in the form before (OPM13): in place of the latches'
// changes, the timers the cycle after the last counted one counts (their load bits), then the
// rate counter's loads due.
std::vector<uint8_t> as_opm13(const std::vector<uint8_t> &blob) {
    EXPECT_EQ(blob[blob.size() - (layout::size - layout::test) + 6], 0) << "no test bit";
    std::vector<uint8_t> out(blob.begin(), blob.end() - (layout::size - layout::rate_loads));
    out.push_back(uint8_t(blob[layout::regs + 6] & 3));
    out.push_back(blob[blob.size() - (layout::size - layout::rate_loads)]);
    out[3] = '3';
    return out;
}

// And in the form before that (OPM12): the rate counter as the counts since its last load
// (none due), without its loads due.
std::vector<uint8_t> as_opm12(const std::vector<uint8_t> &blob) {
    std::vector<uint8_t> out = as_opm13(blob);
    EXPECT_EQ(out.back(), 0) << "no load of the rate counter due";
    out.pop_back();
    const uint8_t lfrq = blob[layout::regs];
    set<uint32_t>(out, layout::lfo, get<uint32_t>(blob, layout::lfo) - opm::ym2151::lfo_rate_start(lfrq));
    out[3] = '2';
    return out;
}

TEST_F(blob_restore, out_of_range_values_are_refused) {
    ASSERT_EQ(blob.size(), layout::size);
    ASSERT_EQ(std::string(blob.begin(), blob.begin() + 4), "OP14");
    const size_t op = layout::op_at(0, 0), view = op + 15;
    struct row {
        size_t at;
        std::vector<uint8_t> bytes;
        const char *what;
    };
    const row rows[] = {
        {0, {'X'}, "tag"},
        {layout::status, {4}, "status 4"},
        {layout::irq, {2}, "interrupt line 2"},
        {layout::irq, {1}, "the interrupt line up with no flag, followed long ago"},
        {layout::landings, {0x01, 0x03, 0, 0}, "769 writes on their way"},
        {layout::modes, {65, 0, 0, 0}, "65 mode writes on their way"},
        {layout::regs + 1, {128}, "AMD 128"},
        {layout::regs + 3, {4}, "LFO waveform 4"},
        {layout::regs + 4, {1}, "the LFO reset 1"},
        {layout::timers, {2}, "timer A's load bit taken 2"},
        {layout::timers + 2, {2}, "timer B's load bit 2"},
        {layout::a_count, {0x00, 0x04}, "timer A's count 1024"},
        {layout::b_count, {0x00, 0x01}, "timer B's count 256"},
        {layout::timer_next, {0, 0, 0, 0, 0, 0, 0, 0}, "timers counted up to the reset"},
        {layout::timer_next, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, "timers counted far ahead"},
        {layout::made, {0x01}, "samples made off the LFO's place in its cycle"},
        {layout::lfo, {0x00, 0x80, 0, 0}, "the rate counter beyond 15 bits"},
        {layout::lfo, {0xf7, 0x7f, 0, 0}, "the rate counter below its load, none due"},
        {layout::lfo_base, {4}, "LFO first pass clocked 4"},
        {layout::lfo_presc, {8}, "LFO sample 8"},
        {layout::lfo_presc, {uint8_t((blob[layout::lfo_presc] + 1) & 7)}, "the LFO's place in its cycle a sample off"},
        {layout::lfo_ticks, {16}, "tick count 16"},
        {layout::lfo_acc, {0xff, 0xff}, "AM product beyond 255 * 127"},
        {layout::lfo_am, {254}, "AM latch 254"},
        {layout::noise, {0, 0, 2, 0}, "noise ring beyond 17 bits"},
        {layout::noise, {0, 0, 0, 0}, "noise ring all zero"},
        {layout::noise_count, {32}, "noise timer 32"},
        {layout::noise_top, {32}, "noise timer top 32"},
        {layout::eg_div, {3}, "envelope sample phase 3"},
        {layout::eg_div, {uint8_t((blob[layout::eg_div] + 1) % 3)}, "the envelope clock's phase a sample off"},
        {layout::eg_div + 1, {uint8_t(blob[layout::eg_div + 1] + 1)}, "the envelope clock a tick ahead"},
        {layout::test + 2, {1}, "the envelope clock a tick ahead by the test bit's count"},
        {layout::ring, {254}, "an AM latch 254 the slots still read"},
        {layout::ring + 2, {2}, "a noise bit 2 the slots still read"},
        {layout::channel_at(0), {0x00, 0x00, 0x00, 0x80}, "M1 output INT32_MIN"},
        {layout::channel_at(0) + 4, {0xff, 0xdf, 0xff, 0xff}, "M1 output -8193 the sample before"},
        {layout::channel_at(0) + 8, {0x00, 0x20, 0, 0}, "C1 output 8192"},
        {layout::channel_at(0) + 12, {2}, "a level to read 1023 of 2"},
        {op + 4, {0xff, 0xff}, "envelope 65535"},
        {op + 6, {9}, "envelope state 9"},
        {op + 7, {4}, "key bits 4"},
        {op + 7, {2}, "a CSM key the views do not hold"},
        {op + 8, {8}, "envelope event 8"},
        {op + 8, {3}, "a hold and a release after the step together"},
        {op + 8, {4}, "a level to show 1023 that is not at 1008 or more"},
        {op + 13, {32}, "key code 32"},
        {view + opm::rp_key, {2}, "a register key 2"},
        {view + opm::rp_gate, {2}, "PMD's gate 2"},
        {view + opm::rp_noise, {2}, "the noise enable 2"},
        {layout::test, {uint8_t(blob[layout::regs + 4] ^ 2)}, "the test register's LFO reset off the LFO's"},
        {layout::test + 1, {2}, "the envelope clock's test bit 2"},
        {layout::test + 6, {2}, "timer B's test bit 2"},
        {layout::test + 6, {1, 0, 0, 0, 0, 0, 0, 0, 0}, "timer B's test counts far behind the chip"},
        {layout::test_views, {1}, "an operator's attenuation test bit 1"},
        {layout::test_views + 1, {0x20}, "an operator's phase and output test bits 0x20"},
        {layout::host_last, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "the host's last clock before the reset"},
        {layout::host_last, {0, 0, 0, 0, 0, 0, 0, 0x01}, "the host's last clock far past the samples made"},
        {layout::shown, {0, 1}, "the status port showing test data 256"},
        {layout::shown, {0xfe, 0xff}, "the status port showing -2"},
        {layout::rate_loads, {4}, "the rate counter's loads due 4"},
        // The clocks the chip holds count from the reset.
        {layout::status_at, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "the flags changed before the reset"},
        {layout::busy, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "busy until before the reset"},
        {layout::address_clock, {0, 0, 0, 0, 0, 0, 0, 0x80}, "an address far before the reset"},
        {layout::address_clock, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "an address just before the reset"},
        {layout::last_landing, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "a landing before the reset"},
        {layout::busy_before,
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         "the busy time before ending before the reset"},
        {layout::busy_before,
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f},
         "the busy time before ending after the last"},
        // The timer registers as the timers took them, with no write of them on its way.
        {layout::regs + 6, {uint8_t(blob[4 + 0x14] ^ 1)}, "the mode taken off the register file's"},
        {layout::regs + 7, {uint8_t(blob[4 + 0x10] ^ 0x20)}, "NA's high bits taken off the register file's"},
        {layout::regs + 8, {uint8_t((blob[4 + 0x11] + 1) & 3)}, "NA's low bits taken off the register file's"},
        {layout::regs + 9, {uint8_t(blob[4 + 0x12] ^ 0x80)}, "NB taken off the register file's"},
    };
    recording_intf i;
    opm::ym2151 fresh(i);
    for (const row &r : rows) {
        auto bad = blob;
        std::copy(r.bytes.begin(), r.bytes.end(), bad.begin() + ptrdiff_t(r.at));
        EXPECT_FALSE(fresh.restore(bad)) << r.what;
    }
    // Each load latch's last change: timer A's at a step before the next one, timer B's by
    // the next step, as its bits before that step held it (both off in the fixture).
    ASSERT_EQ(blob[layout::regs + 6] & 3, 0) << "the fixture's timers stand";
    const int64_t step = 32 * int64_t(get<uint64_t>(blob, layout::timer_next)) + 1;
    const struct change_row {
        uint32_t timer;
        int64_t at;
        bool taken;
        const char *what;
    } changes[] = {
        {0, step - 32, true, "timer A's latch changed at the last step"},
        {0, step - 31, false, "timer A's latch changed off a step"},
        {0, step, false, "timer A's latch changed at the step to come"},
        {0, -31, false, "timer A's latch changed before the reset"},
        {1, step - 2, true, "timer B's latch changed two cycles before its step"},
        {1, step - 1, false, "timer B's latch changed the cycle before its step, its bit there standing before"},
        {1, step, false, "timer B's latch changed at its step, its bit there standing"},
        {1, step + 1, false, "timer B's latch changed after its step"},
        {1, -1, false, "timer B's latch changed before the reset"},
    };
    for (const change_row &r : changes) {
        auto changed = blob;
        set<int64_t>(changed, layout::load_changed + 8 * r.timer, r.at);
        EXPECT_EQ(fresh.restore(changed), r.taken) << r.what;
    }
    // Under the test bit the latches changed by the last cycle counted.
    auto under_test = blob;
    under_test[layout::test + 6] = 1;
    set<int64_t>(under_test, layout::test + 7, step - 3);
    EXPECT_FALSE(fresh.restore(under_test)) << "the timers' test bit standing with the register's clear";
    under_test[4 + 0x01] |= 4;
    under_test[layout::test] |= 4;
    ASSERT_TRUE(fresh.restore(under_test));
    set<int64_t>(under_test, layout::load_changed + 8, step - 3);
    EXPECT_TRUE(fresh.restore(under_test)) << "timer B's latch changed at the last cycle counted";
    set<int64_t>(under_test, layout::load_changed + 8, step - 2);
    EXPECT_FALSE(fresh.restore(under_test)) << "timer B's latch changed after the last cycle counted";
    // 0x01 bit 4 makes -8192 of an output 0.
    auto edge = blob;
    set<int32_t>(edge, layout::channel_at(0) + 4, -8192);
    EXPECT_TRUE(fresh.restore(edge)) << "M1 output -8192 the sample before";
    // OPM11 held no host's side: the host looked last at the start of the samples to come.
    const std::vector<uint8_t> opm12 = as_opm12(blob);
    std::vector<uint8_t> opm11(opm12.begin(), opm12.begin() + ptrdiff_t(layout::host_last)), again;
    opm11[3] = '1';
    ASSERT_TRUE(fresh.restore(opm11));
    fresh.save(again);
    EXPECT_EQ(get<int64_t>(again, layout::host_last), int64_t(64 * fresh.samples_made()));
    EXPECT_EQ(get<int16_t>(again, layout::shown), -1);
    // The busy time before the last ends at the latest as the last one starts.
    auto busy = blob;
    set<int64_t>(busy, layout::busy, get<int64_t>(blob, layout::made) * 64 + 100);
    set<int64_t>(busy, layout::busy_before, get<int64_t>(busy, layout::busy) - 64);
    EXPECT_TRUE(fresh.restore(busy)) << "the busy time before ending as the last starts";
    set<int64_t>(busy, layout::busy_before, get<int64_t>(busy, layout::busy) - 63);
    EXPECT_FALSE(fresh.restore(busy)) << "the busy time before ending after the last starts";
    // The access still to be taken: one, of either port, no older than the cycle before the
    // samples to come and not after the host's clocks.
    const int64_t clock = int64_t(64 * get<uint64_t>(blob, layout::made));
    const struct strobe_row {
        uint8_t pending, port;
        int64_t at;
        bool taken;
        const char *what;
    } strobes[] = {
        {1, 0, clock, true, "an address at the next sample's start"},
        {1, 1, clock - 2, true, "a data byte in the cycle before it"},
        {1, 1, clock + 128, true, "a data byte two samples on"},
        {1, 0, clock - 4, false, "an address two cycles before"},
        {1, 1, clock + 129, false, "a data byte past two samples"},
        {1, 2, clock, false, "port 2"},
        {2, 0, clock, false, "two accesses still to be taken"},
        {0, 7, -1, true, "none, whatever the last one's fields hold"},
    };
    for (const strobe_row &r : strobes) {
        auto with = blob;
        with[layout::strobe] = r.pending;
        with[layout::strobe + 1] = r.port;
        set<int64_t>(with, layout::strobe + 3, r.at);
        EXPECT_EQ(fresh.restore(with), r.taken) << r.what;
    }
    auto before_address = blob;
    before_address[layout::strobe] = 1;
    set<int64_t>(before_address, layout::address_clock, clock);
    set<int64_t>(before_address, layout::strobe + 3, clock - 1);
    EXPECT_FALSE(fresh.restore(before_address)) << "an access still to be taken before the last address";
    // The timers' next step at most 4 samples on.
    auto ahead = blob;
    set<uint64_t>(ahead, layout::timer_next, get<uint64_t>(blob, layout::made) + 5);
    EXPECT_FALSE(fresh.restore(ahead)) << "the timers' next step 5 samples on";
    set<uint64_t>(ahead, layout::timer_next, get<uint64_t>(blob, layout::made) + 4);
    EXPECT_TRUE(fresh.restore(ahead)) << "the timers' next step 4 samples on";
    auto longer = blob;
    longer.push_back(0);
    EXPECT_FALSE(fresh.restore(longer)) << "a byte after the end";
    EXPECT_TRUE(fresh.restore(blob));
    // The lowest values a chip leaves: the reset's.
    auto lowest = blob;
    set<int64_t>(lowest, layout::address_clock, INT64_MIN / 2);
    for (size_t at : {layout::status_at, layout::busy, layout::last_landing, layout::busy_before})
        set<int64_t>(lowest, at, 0);
    ASSERT_TRUE(fresh.restore(lowest));
    w(fresh, 0x28, 0x4a);
    EXPECT_FALSE(render(fresh, 50).empty());
}

// Writes on their way are held in the order of their landing, within 8 samples of the
// chip's time: PMD's gate landing at cycle 3 and a TL written 8 clocks later at 31; an LFO
// rate and NB on their way to the global parts.
TEST_F(blob_restore, writes_on_their_way_out_of_order_or_out_of_reach_are_refused) {
    w(chip, 0x19, 0x85, 0);
    w(chip, 0x7f, 0x20, 8);
    chip.read(1, 15); // the chip takes the data byte a cycle after its strobe
    std::vector<uint8_t> two;
    chip.save(two);
    ASSERT_EQ(get<uint32_t>(two, layout::landings), 2u);
    constexpr size_t first = layout::landings + 8, record = 11;
    const int64_t cycle = int64_t(32 * get<uint64_t>(two, layout::made));
    ASSERT_EQ(get<int64_t>(two, first), cycle + 3);
    ASSERT_EQ(get<int64_t>(two, first + record), cycle + 31);
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(two));
    auto swapped = two;
    std::swap_ranges(swapped.begin() + ptrdiff_t(first), swapped.begin() + ptrdiff_t(first + record),
                     swapped.begin() + ptrdiff_t(first + record));
    EXPECT_FALSE(fresh.restore(swapped)) << "landings out of order";
    for (const int64_t at : {cycle + 32 * 8 + 1, cycle - 32 * 8 - 1}) {
        auto far = two;
        set<int64_t>(far, first + (at > cycle ? record : 0), at);
        EXPECT_FALSE(fresh.restore(far)) << "a landing at cycle " << at - cycle << " from the chip's";
    }
    auto near = two;
    set<int64_t>(near, first + record, cycle + 32 * 8);
    EXPECT_TRUE(fresh.restore(near)) << "a landing 8 samples on";
    // And the mode registers: an LFO write landing at cycle 8 and NB at 13, which the timers
    // would take first once swapped, leaving a copy of NB the register file does not hold.
    hosted modes;
    w(modes.chip, 0x18, 0x35, 10);
    w(modes.chip, 0x12, 0x40, 20);
    modes.chip.read(1, 27);
    std::vector<uint8_t> lfo_timer;
    modes.chip.save(lfo_timer);
    ASSERT_EQ(get<uint32_t>(lfo_timer, layout::landings), 0u);
    ASSERT_EQ(get<uint32_t>(lfo_timer, layout::modes), 2u);
    const size_t mode = layout::modes + 4;
    const int64_t mode_cycle = int64_t(32 * get<uint64_t>(lfo_timer, layout::made));
    ASSERT_EQ(get<int64_t>(lfo_timer, mode), mode_cycle + 8);
    ASSERT_EQ(get<int64_t>(lfo_timer, mode + record), mode_cycle + 13);
    ASSERT_TRUE(fresh.restore(lfo_timer));
    auto behind = lfo_timer;
    set<int64_t>(behind, mode, mode_cycle + 14);
    EXPECT_FALSE(fresh.restore(behind)) << "a mode landing after the one behind it";
    set<int64_t>(behind, mode, mode_cycle + 13);
    EXPECT_TRUE(fresh.restore(behind)) << "two mode landings in one cycle";
}

// A timer register written shortly before a save, its landing still on its way: the timers
// took the value before it, and the save plays on as the chip that made it.
TEST(blob_moments, a_timer_register_on_its_way_loads_and_lands) {
    for (const auto &[reg, value] : {std::pair{0x10, 0x20}, {0x11, 0x02}, {0x12, 0x40}, {0x14, 0x0a}}) {
        hosted a;
        w(a.chip, 0x14, 0x03);
        for (int k = 0; k < 10; ++k) a.sample();
        w(a.chip, uint8_t(reg), uint8_t(value), 20);
        a.chip.read(1, 27); // its data byte taken, a cycle before it lands
        std::vector<uint8_t> mid;
        a.chip.save(mid);
        ASSERT_EQ(mid.size(), layout::size + 11) << "one landing on its way";
        // The timers' copy, past the landing's 11 bytes, still the value before.
        EXPECT_EQ(mid[layout::regs + 11 + (reg == 0x14 ? 6 : 7 + (reg - 0x10))], reg == 0x14 ? 0x03 : 0) << reg;
        hosted b;
        ASSERT_TRUE(b.chip.restore(mid)) << reg;
        for (int k = 0; k < 600; ++k) {
            a.sample();
            b.sample();
        }
        EXPECT_EQ(a.chip.status(), b.chip.status()) << reg;
        std::vector<uint8_t> after[2];
        a.chip.save(after[0]);
        b.chip.save(after[1]);
        EXPECT_EQ(after[0], after[1]) << reg;
    }
}

// The test register's values the tests set: bit 4 alone and with the bits that keep an
// output off 0 or leave it there (the phase held, the attenuation zeroed), each bit, and
// all of them.
constexpr uint8_t test_values[] = {0x01, 0x04, 0x08, 0x10, 0x11, 0x14, 0x18, 0x20, 0x30, 0x3c,
                                   0x40, 0x50, 0x90, 0x3f, 0xff, 0x05, 0x39, 0xc4, 0x7d};

// A chip under a test value: a chord on channel 2 (or every channel silent), the LFO, timer
// B and its flag running.
void test_bits_song(opm::ym2151 &chip, bool chord) {
    if (chord) plain_channel(chip, 2, 4, 0x4a);
    w(chip, 0x18, 0xf0);
    w(chip, 0x19, 0x7f);
    w(chip, 0x19, 0xff);
    w(chip, 0x12, 0x80);
    w(chip, 0x14, 0x0a);
    if (chord) w(chip, 0x08, uint8_t(0x78 | 2));
}

// A state saved while the test bits stand, or with a write of them on its way: the LFO
// clocked in every pass, timer B counting at every cycle, the envelope clock ticking every
// sample, the operators' phases held, outputs inverted (a silent channel's 0 as -8192) and
// levels full, the status port showing test data. It plays on as the chip that made it,
// the port, the line and the wake-ups it asks for too (under 0x01 bit 6 they follow what
// the host saw last), and so does each later save, loaded in its place, while the value
// stands and after 0x01 = 0.
TEST(blob_moments, a_state_under_the_test_bits_plays_on_as_the_chip_that_made_it) {
    for (const uint8_t test : test_values)
        for (const bool chord : {true, false})
            for (const uint32_t at : {0u, 20u, 61u}) {
                const std::string what =
                    std::to_string(test) + (chord ? " on a chord" : " on silence") + " at " + std::to_string(at);
                hosted a;
                test_bits_song(a.chip, chord);
                for (int k = 0; k < 40; ++k) a.sample();
                w(a.chip, 0x01, test, at);
                if (at == 20) a.sample();
                auto b = std::make_unique<hosted>();
                for (int k = 0; k < 240; ++k) {
                    if (k % 40 == 0) {
                        std::vector<uint8_t> saved;
                        a.chip.save(saved);
                        b = std::make_unique<hosted>();
                        ASSERT_TRUE(b->chip.restore(saved)) << what << ", sample " << k;
                        b->intf.irq = b->chip.irq(); // the host takes the line from the loaded chip
                        ASSERT_EQ(a.intf.wakeup, b->intf.wakeup) << what << ", sample " << k << ": the wake-up asked";
                    }
                    if (k == 120)
                        for (hosted *h : {&a, b.get()}) w(h->chip, 0x01, 0, 10);
                    const opm::frame fa = a.sample(), fb = b->sample();
                    ASSERT_EQ(a.intf.wakeup, b->intf.wakeup) << what << ", sample " << k;
                    ASSERT_EQ(fa.left, fb.left) << what << ", sample " << k;
                    ASSERT_EQ(a.chip.read(0, 30), b->chip.read(0, 30)) << what << ", sample " << k;
                    ASSERT_EQ(a.intf.irq, b->intf.irq) << what << ", sample " << k;
                }
                std::vector<uint8_t> after[2];
                a.chip.save(after[0]);
                b->chip.save(after[1]);
                EXPECT_EQ(after[0], after[1]) << what;
                hosted again;
                EXPECT_TRUE(again.chip.restore(after[0])) << what;
            }
}

// A state saved between two accesses a cycle apart holds the first still to be taken: the
// second replaces its byte in the restored chip as in the one that saved it. Address 0x3c
// and, a cycle later, the data byte 0x31 take 0x31 as the address (KF of channel 1) and
// write 0x31 there, where a second a cycle later writes 0x45: PMS and AMS of channel 4
// stay as they were.
TEST(blob_moments, a_save_between_two_accesses_a_cycle_apart_plays_on_as_the_chip_that_made_it) {
    for (const uint32_t first : {10u, 61u, 62u}) {
        hosted a;
        plain_channel(a.chip, 4, 7, 0x4a);
        w(a.chip, 0x08, uint8_t(0x78 | 4));
        a.chip.write(0, 0x3c, first);
        std::vector<uint8_t> mid;
        a.chip.save(mid);
        ASSERT_EQ(mid[mid.size() - layout::strobe_from_end], 1) << first; // the access still to be taken
        hosted b;
        ASSERT_TRUE(b.chip.restore(mid)) << first;
        std::vector<opm::frame> out[2];
        for (hosted *h : {&a, &b}) {
            const uint32_t base = first >= 62 ? 64 : 0;
            if (base) h->sample();
            h->chip.write(1, 0x31, first + 2 - base);
            h->chip.write(1, 0x45, first + 4 - base);
            for (int k = 0; k < 300; ++k) out[h == &b].push_back(h->sample());
            EXPECT_EQ(h->chip.reg(0x31), 0x45) << first;
            EXPECT_EQ(h->chip.reg(0x3c), 0) << first;
        }
        EXPECT_TRUE(same(out[0], out[1])) << first;
        std::vector<uint8_t> after[2];
        a.chip.save(after[0]);
        b.chip.save(after[1]);
        EXPECT_EQ(after[0], after[1]) << first;
    }
}

// A state with a timer register's write on its way (its data byte still to be taken, or
// taken and its landing to come), damaged in the register file's byte, in the write's value
// or anywhere at random: one the reader takes leaves saves it takes again, at once and after
// the write has landed.
TEST(blob_moments, a_damaged_state_with_a_timer_write_on_its_way_leaves_saves_that_load) {
    std::mt19937 rng(73);
    size_t taken = 0, tried = 0;
    for (const auto &[reg, value] : {std::pair{0x10, 0x20}, {0x11, 0x02}, {0x12, 0x40}, {0x14, 0x0a}})
        for (const bool byte_taken : {false, true}) {
            hosted a;
            w(a.chip, 0x14, 0x03);
            for (int k = 0; k < 10; ++k) a.sample();
            w(a.chip, uint8_t(reg), uint8_t(value), 20);
            if (byte_taken) a.chip.read(1, 27);
            std::vector<uint8_t> mid;
            a.chip.save(mid);
            // Where the write's value stands: the access still to be taken, or the last mode
            // landing of the lists after the counts.
            const size_t records = get<uint32_t>(mid, layout::landings) + get<uint32_t>(mid, layout::modes);
            const size_t value_at =
                byte_taken ? layout::modes + 4 + 11 * records - 1 : mid.size() - layout::strobe_from_end + 2;
            ASSERT_EQ(mid[value_at], value) << reg;
            std::vector<std::vector<uint8_t>> bad;
            for (const uint8_t flip : {uint8_t(1), uint8_t(0x80), uint8_t(0xff)}) {
                auto file = mid, on_way = mid;
                file[4 + size_t(reg)] ^= flip;
                on_way[value_at] ^= flip;
                bad.push_back(file);
                bad.push_back(on_way);
            }
            for (int round = 0; round < 100; ++round) {
                auto r = mid;
                for (int f = 0; f < 2; ++f) r[4 + rng() % (r.size() - 4)] = uint8_t(rng());
                bad.push_back(r);
            }
            const std::string what =
                "register " + std::to_string(reg) + (byte_taken ? ", its byte taken" : ", its byte to be taken");
            for (const std::vector<uint8_t> &blob : bad) {
                ++tried;
                taken += leaves_saves_that_load(blob, what);
            }
        }
    EXPECT_GT(taken, tried / 4) << taken << " of " << tried << " taken";
}

// Mode registers on their way, the queue in order of landing: an LFO write and then a timer
// write, their bytes taken or the last still to be taken; two writes of one timer register
// in one cycle; the test register with timer B's bit (which timer B takes as a landing of
// its own) and then the mode. Damaged in pairs of bits of the landings' cycles, registers
// and values, a state the reader takes leaves saves it takes again: the timers take the
// landings in order of landing, and a queue out of that order is refused.
TEST(blob_moments, a_damaged_state_with_mode_writes_on_their_way_leaves_saves_that_load) {
    const auto lfo_then_timer = [](opm::ym2151 &chip, bool byte_taken) {
        w(chip, 0x18, 0x35, 10);
        w(chip, 0x12, 0x40, 20);
        if (byte_taken) chip.read(1, 27);
    };
    const auto one_timer_twice = [](opm::ym2151 &chip, bool) {
        chip.write(0, 0x12, 10);
        chip.write(1, 0x40, 14);
        chip.write(1, 0x80, 14);
        chip.read(1, 17);
    };
    const auto test_then_mode = [](opm::ym2151 &chip, bool) {
        chip.write(0, 0x01, 2);
        for (const auto &[port, byte] : {std::pair{1, 0x04}, {0, 0x14}, {1, 0x3a}}) chip.write(uint32_t(port), byte, 6);
        chip.read(1, 9);
    };
    const struct state {
        void (*writes)(opm::ym2151 &, bool);
        bool byte_taken;
        uint32_t modes;
        const char *what;
    } states[] = {
        {lfo_then_timer, true, 2, "an LFO write and a timer write"},
        {lfo_then_timer, false, 1, "an LFO write and a timer write's byte still to be taken"},
        {one_timer_twice, true, 2, "two writes of NB in one cycle"},
        {test_then_mode, true, 3, "the test register with timer B's bit and then the mode"},
    };
    // The bits of a mode landing's record that can keep it in reach: the cycle's low 16, the
    // register's low 9, the value.
    std::vector<size_t> bits;
    for (size_t b = 0; b < 16; ++b) bits.push_back(b);
    for (size_t b = 64; b < 73; ++b) bits.push_back(b);
    for (size_t b = 80; b < 88; ++b) bits.push_back(b);
    size_t taken = 0, tried = 0;
    for (const state &st : states) {
        hosted a;
        w(a.chip, 0x14, 0x03);
        for (int k = 0; k < 10; ++k) a.sample();
        st.writes(a.chip, st.byte_taken);
        std::vector<uint8_t> mid;
        a.chip.save(mid);
        const uint32_t landings = get<uint32_t>(mid, layout::landings), modes = get<uint32_t>(mid, layout::modes);
        ASSERT_EQ(modes, st.modes) << st.what;
        hosted twin;
        ASSERT_TRUE(twin.chip.restore(mid)) << st.what;
        const size_t first = layout::modes + 4 + 11 * landings;
        std::vector<size_t> flips;
        for (size_t m = 0; m < modes; ++m)
            for (const size_t b : bits) flips.push_back(8 * (first + 11 * m) + b);
        for (size_t i = 0; i < flips.size(); ++i)
            for (size_t j = i + 1; j < flips.size(); ++j) {
                auto bad = mid;
                bad[flips[i] / 8] ^= uint8_t(1u << (flips[i] % 8));
                bad[flips[j] / 8] ^= uint8_t(1u << (flips[j] % 8));
                ++tried;
                taken += leaves_saves_that_load(bad, std::string(st.what) + ", bits " + std::to_string(flips[i]) +
                                                         " and " + std::to_string(flips[j]));
            }
    }
    EXPECT_GT(taken, 0u) << tried << " tried";
}

// An operator's test view that the test register could not have given is refused: each bit
// of each view turned, with the value standing (every view of a kind alike) and while 0x01 = 0 is
// on its way from clock 20 (the reads it has passed hold it, the others the value before,
// several of each kind). From clocks 10 and 62 a single read may still be before the write,
// whose view nothing else pins: a state the reader takes leaves saves it takes again.
TEST(blob_moments, an_operators_test_view_the_register_could_not_have_given_is_refused) {
    size_t refused = 0, taken = 0;
    for (const uint8_t test : test_values)
        for (const uint32_t clock : {20u, 10u, 62u}) {
            hosted a;
            test_bits_song(a.chip, true);
            for (int k = 0; k < 40; ++k) a.sample();
            w(a.chip, 0x01, test, 20);
            for (int k = 0; k < 40; ++k) a.sample();
            for (int moment = -1; moment < 7; ++moment) {
                if (moment == 0) w(a.chip, 0x01, 0, clock);
                if (moment > 0) a.sample();
                std::vector<uint8_t> blob;
                a.chip.save(blob);
                const std::string what = std::to_string(test) + ", 0x01 = 0 at " + std::to_string(clock) +
                                         (moment < 0 ? ", not yet written" : ", sample " + std::to_string(moment));
                for (size_t view = 0; view < 64; ++view)
                    for (const uint8_t bit : {uint8_t(0x08), uint8_t(0x10), uint8_t(0x20)}) {
                        // The attenuation's view holds bit 5, the phase and output's bits 3 and 4.
                        if ((bit == 0x20) != (view % 2 == 0)) continue;
                        auto bad = blob;
                        bad[blob.size() - (layout::size - layout::test_views) + view] ^= bit;
                        if (clock == 20 || moment < 0) {
                            hosted h;
                            EXPECT_FALSE(h.chip.restore(bad)) << what << ", view " << view << " ^ " << int(bit);
                            ++refused;
                        } else {
                            taken += leaves_saves_that_load(bad, what + ", view " + std::to_string(view));
                        }
                    }
            }
        }
    EXPECT_EQ(refused, std::size(test_values) * (8 + 2 * 1) * 96);
    EXPECT_GT(taken, 0u);
}

// A state saved at any moment (every sample over a timer's period, and between a write and
// its landing) restores to a chip that plays on as the one that saved it, the flags, the
// interrupt line and its wake-ups with it. Timer A keys CSM, timer B raises its flag, and
// both have their periods rewritten shorter while they count.
TEST(blob_moments, a_chips_own_save_of_any_moment_loads_and_plays_on) {
    size_t compared = 0;
    for (const uint32_t clock : {0u, 21u, 47u})
        for (uint64_t save_at = 300; save_at < 300 + 64; ++save_at) {
            hosted a;
            plain_channel(a.chip, 2, 7, 0x4a);
            plain_channel(a.chip, 5, 4, 0x3a);
            w(a.chip, 0x08, uint8_t(0x78 | 5));
            w(a.chip, 0x10, 1000 >> 2);
            w(a.chip, 0x11, 1000 & 3);
            w(a.chip, 0x12, 252);
            const auto play = [](hosted &h, uint64_t from, uint64_t to, std::vector<opm::frame> *out) {
                for (uint64_t k = from; k < to; ++k) {
                    if (k == 100) w(h.chip, 0x14, 0x8b);
                    if (k == 250) w(h.chip, 0x10, 1020 >> 2, 30);       // a shorter period while A counts
                    if (k == 280) w(h.chip, 0x12, 254, 10);             // and while B counts
                    if (h.chip.status() & 2) w(h.chip, 0x14, 0xab, 40); // B's flag reset, A and CSM on
                    if (k == 400) w(h.chip, 0x14, 0x80, 50);            // both stopped, CSM kept
                    const opm::frame f = h.sample();
                    if (out) out->push_back(f);
                }
            };
            play(a, 0, save_at, nullptr);
            // A write whose landing is still to come.
            if (clock) w(a.chip, 0x38 + 2, 0x13, clock);
            std::vector<uint8_t> mid;
            a.chip.save(mid);
            hosted b;
            ASSERT_TRUE(b.chip.restore(mid)) << "saved at " << save_at << ", clock " << clock;
            EXPECT_EQ(b.intf.wakeup, a.intf.wakeup) << "saved at " << save_at;
            std::vector<opm::frame> out[2];
            play(a, save_at, 600, &out[0]);
            play(b, save_at, 600, &out[1]);
            EXPECT_TRUE(same(out[0], out[1])) << "saved at " << save_at << ", clock " << clock;
            EXPECT_EQ(a.chip.status(), b.chip.status());
            EXPECT_EQ(a.intf.irq, b.intf.irq);
            std::vector<uint8_t> after[2];
            a.chip.save(after[0]);
            b.chip.save(after[1]);
            EXPECT_EQ(after[0], after[1]) << "saved at " << save_at;
            ++compared;
        }
    EXPECT_EQ(compared, 3u * 64);
}

// Timer fields that no count leaves, and a line that does not follow the flags, are
// refused; the counts within their ranges, whatever the periods, are the chip's own.
TEST_F(blob_restore, timer_fields_out_of_reach_are_refused) {
    w(chip, 0x10, 1000 >> 2);
    w(chip, 0x11, 1000 & 3);
    w(chip, 0x12, 200);
    w(chip, 0x14, 0x0f);
    render(chip, 10);
    std::vector<uint8_t> running;
    chip.save(running);
    ASSERT_EQ(running.size(), layout::size);
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(running));
    // Any count is one a shorter period rewritten while the timer counts leaves.
    for (uint16_t count : {uint16_t(0), uint16_t(500), uint16_t(1023)}) {
        auto ok = running;
        set<uint16_t>(ok, layout::a_count, count);
        set<uint16_t>(ok, layout::b_count, uint16_t(count & 255));
        EXPECT_TRUE(fresh.restore(ok)) << count;
    }
    struct row {
        size_t at;
        std::vector<uint8_t> bytes;
        const char *what;
    };
    const row rows[] = {
        {layout::a_count, {0x00, 0x04}, "timer A's count 1024"},
        {layout::b_count, {0x00, 0x01}, "timer B's count 256"},
        {layout::timers, {3}, "timer A's load bit taken 3"},
        {layout::timers + 1, {2}, "timer B's load bit taken 2"},
        {layout::irq, {0}, "the line down with its flag up"},
    };
    for (const row &r : rows) {
        auto bad = running;
        // The timers have flagged by now: the line is up.
        if (r.at == layout::irq) bad[layout::status] = 1, bad[layout::irq] = 1;
        std::copy(r.bytes.begin(), r.bytes.end(), bad.begin() + ptrdiff_t(r.at));
        EXPECT_FALSE(fresh.restore(bad)) << r.what;
    }
    // A count at its top waits for the reload that the test bit's clear, landing in the cycle
    // before a step that counts the timer, left to that step: timer A's where its latch stands
    // there, timer B's where its bit stood at the two cycles before and the step is one of
    // every 16th (15 modulo 16).
    const auto timers_at = [](uint8_t mode) {
        recording_intf ri;
        opm::ym2151 c(ri);
        w(c, 0x10, 1000 >> 2);
        w(c, 0x11, 1000 & 3);
        w(c, 0x12, 200);
        w(c, 0x14, mode);
        render(c, 13);
        std::vector<uint8_t> v;
        c.save(v);
        return v;
    };
    struct waiting {
        const char *what;
        uint8_t mode;
        size_t count_at;
        uint16_t top;
        uint64_t step_after;  // the step to come, after the samples made
        int64_t clear_before; // the clear's cycle, before the step's
        bool taken;
        bool b_rises; // timer B's load bit landing in the clear's cycle
    };
    const waiting waits[] = {
        {"timer A's latch standing", 0x0f, layout::a_count, 1024, 0, 1, true, false},
        {"timer A's latch standing, cleared two cycles before", 0x0f, layout::a_count, 1024, 0, 2, false, false},
        {"timer A's latch down", 0x0e, layout::a_count, 1024, 0, 1, false, false},
        {"timer B's bit standing, a step that counts it", 0x0f, layout::b_count, 256, 2, 1, true, false},
        {"timer B's bit standing, cleared two cycles before", 0x0f, layout::b_count, 256, 2, 2, false, false},
        {"timer B's bit standing, a step that does not count it", 0x0f, layout::b_count, 256, 1, 1, false, false},
        {"timer B's bit down", 0x0d, layout::b_count, 256, 2, 1, false, false},
        {"timer B's bit rising in the cycle before the step", 0x0d, layout::b_count, 256, 2, 1, false, true},
    };
    for (const waiting &x : waits) {
        auto blob = timers_at(x.mode);
        const uint64_t step = get<uint64_t>(blob, layout::made) + x.step_after;
        ASSERT_EQ(step % 16 == 15, x.step_after == 2) << "timer B's steps";
        set<uint64_t>(blob, layout::timer_next, step);
        // A step comes at cycle 1 of its sample.
        set<int64_t>(blob, layout::test + 7, int64_t(32 * step) + 1 - x.clear_before);
        if (x.b_rises) {
            blob[4 + 0x14] = blob[layout::regs + 6] = 0x0f;
            blob[layout::timers + 1] = 0, blob[layout::timers + 2] = 1;
            set<int64_t>(blob, layout::load_changed + 8, int64_t(32 * step));
        }
        set<uint16_t>(blob, x.count_at, uint16_t(x.top - 1));
        EXPECT_TRUE(fresh.restore(blob)) << x.what << ", a count below the top";
        set<uint16_t>(blob, x.count_at, x.top);
        EXPECT_EQ(fresh.restore(blob), x.taken) << x.what;
    }
}

// The known state of known_state_blobs.h: eight voices with vibrato, tremolo, DT1, DT2
// and key scaling, the noise on, both timers running without flags, 998 samples on (the
// PM product of sample 5 under way), as the builds before this one made it with writes
// closer than the chip takes them. This engine, which keeps the chip's one latch, cannot
// make it again by writes; what the build before it played on from each blob is kept as a
// digest of the frames (FNV-1a over each frame's left and right, little-endian), and of
// the state it left 4000 samples on (its OPM8 fields after the tag, the host's clocks
// zeroed).
uint64_t digest(const std::vector<opm::frame> &v) {
    uint64_t h = 1469598103934665603ull;
    for (const opm::frame &f : v)
        for (const int32_t x : {f.left, f.right})
            for (int b = 0; b < 4; ++b) h = (h ^ ((uint32_t(x) >> (8 * b)) & 0xff)) * 1099511628211ull;
    return h;
}
uint64_t digest(const std::vector<uint8_t> &v, size_t from, size_t to) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = from; i < to; ++i) h = (h ^ v[i]) * 1099511628211ull;
    return h;
}
constexpr uint64_t known_state_played = 0x12d08b1518ee23c7ull, known_state_left = 0xd8727d96d8875706ull;

// The known state's OPM7 and OPM6 blobs, kept as the builds before saved them, load and play
// on as the build before this one played them, and OPM7's, which held the timers' counts,
// leaves the state it left.
TEST(blob_fixture, a_known_states_older_blobs_play_on_as_the_build_before_played_them) {
    for (const char *hex : {known_state_opm7, known_state_opm6}) {
        const std::vector<uint8_t> old = from_hex(hex);
        recording_intf i;
        opm::ym2151 fresh(i);
        i.chip = &fresh;
        ASSERT_TRUE(fresh.restore(old)) << old[3];
        EXPECT_EQ(fresh.samples_made(), 998u + opm::ym2151::output_delay) << old[3];
        std::vector<opm::frame> out;
        for (size_t n = 0; n < 4000; ++n) out.push_back(host_sample(fresh, i, 0));
        EXPECT_EQ(digest(out), known_state_played) << old[3];
        if (old[3] == '7') {
            std::vector<uint8_t> now;
            fresh.save(now);
            ASSERT_EQ(now.size(), layout::size);
            for (size_t at : {layout::status_at, layout::busy, layout::address_clock, layout::last_landing})
                for (size_t b = 0; b < 8; ++b) now[at + b] = 0;
            now = as_opm12(now);
            EXPECT_EQ(digest(now, 4, layout::busy_before), known_state_left)
                << "the OPM7 blob's state, 4000 samples on";
        }
    }
}

// An older form's host ran the timers: given its next flag of a running timer, the chip
// raises its own at the flag clock (clock 4) of the sample nearest to it, timer B at the last
// of its count samples (15 modulo 16) up to that one; with no flag given, as the form holds.
TEST(blob_fixture, an_older_forms_timers_take_their_flags_from_the_host) {
    const std::vector<uint8_t> opm6 = from_hex(known_state_opm6);
    const size_t mode = 4 + 0x14;
    const uint64_t made = 998 + opm::ym2151::output_delay;
    const struct row {
        uint8_t mode;
        int64_t a, b; // the host's flags, from the start of the chip's next sample
        uint64_t flag_sample;
    } rows[] = {
        {0x05, 0, -1, made},
        {0x05, 35, -1, made},
        {0x05, 36, -1, made + 1},
        {0x05, 64 * 300 + 4, -1, made + 300},
        {0x05, 64 * 2000, -1, made + 1019}, // past the longest count: 1024 counts from the form's sample
        {0x05, 64 * 300, 64 * 20, made + 300},
        {0x0a, -1, 64 * 40 + 4, made + 40 - ((made + 40 - 15) & 15)},
        // On a sample of timer B's counts (15 modulo 16): that sample, not the one 16 before.
        {0x0a, -1, 64 * 5 + 4, made + 5},
        {0x0a, -1, 64 * 21 + 4, made + 21},
        {0x0a, 64 * 3, 64 * 200 + 4, made + 200 - ((made + 200 - 15) & 15)},
    };
    for (const row &r : rows) {
        auto b = opm6;
        b[mode] = r.mode;
        recording_intf i;
        opm::ym2151 fresh(i);
        i.chip = &fresh;
        const int64_t flags[2] = {r.a, r.b};
        ASSERT_TRUE(fresh.restore(b, flags)) << int(r.mode) << " " << r.a << " " << r.b;
        ASSERT_EQ(fresh.samples_made(), made);
        EXPECT_EQ(i.wakeup, 64 * r.flag_sample + opm::ym2151::timer_flag_clock)
            << "mode " << int(r.mode) << ", the host's flags at " << r.a << " and " << r.b;
    }
}

// Timer A's count in an older form ending while the chip's global parts run ahead of the
// form: its flag is up at once and the line follows at the host's first clocks, so that the
// chip's save loads again.
TEST(blob_fixture, an_older_forms_flag_due_as_the_chip_runs_ahead_comes_at_once) {
    const std::vector<uint8_t> opm6 = from_hex(known_state_opm6);
    for (uint16_t left : {0, 1, 2}) {
        auto b = opm6;
        b[4 + 0x14] = 0x05;                  // timer A loaded, its interrupt on
        set<uint16_t>(b, timer_a + 1, left); // past the stop, the count to the overflow
        recording_intf i;
        opm::ym2151 fresh(i);
        i.chip = &fresh;
        ASSERT_TRUE(fresh.restore(b)) << left;
        EXPECT_EQ(fresh.status() & 1, 1) << left;
        EXPECT_FALSE(fresh.irq()) << left;
        EXPECT_EQ(i.wakeup, 64 * fresh.samples_made() + opm::ym2151::irq_delay) << left;
        std::vector<uint8_t> saved;
        fresh.save(saved);
        recording_intf i2;
        opm::ym2151 again(i2);
        EXPECT_TRUE(again.restore(saved)) << left;
        wake_until(fresh, i, 64 * fresh.samples_made() + 2);
        EXPECT_TRUE(fresh.irq() && i.irq) << left;
    }
}

// An OPM7 blob in the OPM6 form: without what the writes that reached back read of the
// samples before and the timers counted in the chip's samples.
std::vector<uint8_t> as_opm6(const std::vector<uint8_t> &v) {
    std::vector<uint8_t> out(v.begin(), v.begin() + ptrdiff_t(channel_at(8)));
    out[3] = '6';
    return out;
}

// An OPM7 blob in the OPM5 form: the CSM keys as the keys due and the late slots' key,
// without timer A's count to its overflow and M1's output three samples back, with an
// early readers' product that the reader drops.
constexpr size_t opm5_early = globals + 44, opm5_channel_head = 18;
std::vector<uint8_t> as_opm5(const std::vector<uint8_t> &v) {
    std::vector<uint8_t> out(v.begin(), v.begin() + ptrdiff_t(csm_keys));
    out.push_back(v[csm_keys] & 1);
    out.push_back((v[csm_keys] >> 1) & 1);
    out.insert(out.end(), v.begin() + ptrdiff_t(lfo), v.begin() + ptrdiff_t(globals + globals_size));
    out.insert(out.end(), 5, uint8_t(0));
    for (size_t c = 0; c < 8; ++c) {
        const auto at = v.begin() + ptrdiff_t(channel_at(c));
        out.insert(out.end(), at, at + 12);
        out.insert(out.end(), at + 16, at + ptrdiff_t(channel_size));
    }
    out[3] = '5';
    return out;
}

// An OPM5 blob in the OPM4 form: without the early readers' product and each channel's
// writes waiting for the next sample.
std::vector<uint8_t> as_opm4(const std::vector<uint8_t> &v) {
    constexpr size_t channel5 = opm5_channel_head + 4 * op_size;
    std::vector<uint8_t> out(v.begin(), v.begin() + ptrdiff_t(opm5_early));
    for (size_t c = 0; c < 8; ++c) {
        const auto at = v.begin() + ptrdiff_t(opm5_early + 5 + c * channel5);
        out.insert(out.end(), at, at + 12);
        out.insert(out.end(), at + ptrdiff_t(opm5_channel_head), at + ptrdiff_t(channel5));
    }
    out[3] = '4';
    return out;
}

// An OPM4 blob in the OPM3 form: without the late slots' CSM key and each operator's
// key code for the key-scaled rates, the noise timer's top left out, and the noise
// generator as the 17-bit shift register that stands two of its steps behind the ring.
std::vector<uint8_t> as_opm3(const std::vector<uint8_t> &v) {
    const size_t csm_late = globals + 4, noise = globals + 27, top = globals + 35;
    const size_t channels = globals + 44;
    uint32_t ring = 0;
    for (int b = 0; b < 4; ++b) ring |= uint32_t(v[noise + size_t(b)]) << (8 * b);
    for (int i = 0; i < 2; ++i) ring = ((ring << 1) & 0x1fffe) | (((ring >> 16) ^ (ring >> 2)) & 1);
    std::vector<uint8_t> out(v.begin(), v.begin() + ptrdiff_t(channels));
    for (int b = 0; b < 4; ++b) out[noise + size_t(b)] = uint8_t(ring >> (8 * b));
    out[top] = ring != 0x4; // whether the generator has stepped since reset
    out.erase(out.begin() + ptrdiff_t(csm_late));
    for (size_t at = channels; at < v.size();) {
        out.insert(out.end(), v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + 12)); // output words
        at += 12;
        for (int o = 0; o < 4; ++o, at += 10)
            out.insert(out.end(), v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + 9));
    }
    out[3] = '3';
    return out;
}

// The OPM7 blobs of the known state at each place of the LFO's cycle (the LFO's step made a
// sample ahead, its products under way, its latches read ahead) and with fast key-scaled
// decays load and play on as the build before this one played them, in the order of
// known_state_opm7_phases.
constexpr uint64_t phases_played[] = {
    0x93db0fd9b02f4bf3ull, 0x136ed3ff2a33f71full, 0xc782c2946e8d1c8full, 0xa3adb546a2ab5607ull, 0x0c291e81423f6707ull,
    0x67839a0147aa1137ull, 0xe5ce0591cc0e2bb7ull, 0xa51f9f685bff85dfull, 0x799aade911e392ebull, 0x25a19f7cdc734ce3ull,
    0x01b3915434f31be3ull, 0xe03c9c8d4d8b95d7ull, 0x0995b3a4b8410067ull, 0xd636637cdbd53e23ull, 0x37767e985266a05bull,
    0x06447bce0840d607ull, 0xc40d06a1db1674cbull, 0x2695cf1db00874c7ull, 0x2017467575cbdb9full, 0x71b5f8f1b7253793ull,
    0x60d3be7a87bc716bull, 0xf13e0b047f5ca383ull, 0x09f4600e8e25ee9full, 0x451d215139910e67ull, 0x380dd8ed185c7da3ull,
    0xa5fc069e32677127ull, 0xe908f64c9ccfe647ull, 0x4f2dd2114ca2b7afull, 0xc51405829effe6b7ull, 0xb1747657f6945c9bull,
};
static_assert(std::size(phases_played) == std::size(known_state_opm7_phases));

TEST(blob_fixture, opm7_blobs_at_each_place_of_the_lfos_cycle_play_on_as_the_build_before_played_them) {
    for (size_t k = 0; k < std::size(known_state_opm7_phases); ++k) {
        const phase_blob &p = known_state_opm7_phases[k];
        recording_intf i;
        opm::ym2151 fresh(i);
        i.chip = &fresh;
        ASSERT_TRUE(fresh.restore(from_hex(p.hex))) << p.then;
        std::vector<opm::frame> out;
        for (size_t n = 0; n < 3000; ++n) out.push_back(host_sample(fresh, i, 0));
        EXPECT_EQ(digest(out), phases_played[k])
            << "saved at " << p.then << (p.fast ? " with fast decays" : "") << ", waveform " << p.wave;
    }
}

// The older forms made from the known state's OPM7 blob play on as the chip restored from
// its OPM6 form, where the key-scaled rates stand at the key code, no write waits for the
// next sample and no CSM key is on its way; cut short or run on, they are refused.
TEST(blob_fixture, opm3_to_opm5_blobs_load_and_play_on_sample_for_sample) {
    const std::vector<uint8_t> now = from_hex(known_state_opm7);
    for (const auto &old : {as_opm5(now), as_opm4(as_opm5(now)), as_opm3(as_opm4(as_opm5(now)))}) {
        recording_intf i1, i2;
        opm::ym2151 fresh(i1), twin(i2);
        ASSERT_TRUE(twin.restore(as_opm6(now)));
        ASSERT_TRUE(fresh.restore(old)) << old[3];
        const auto a = render(fresh, 3000), b = render(twin, 3000);
        EXPECT_TRUE(same(a, b)) << old[3];
        EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](const opm::frame &f) { return f.left != 0; })) << old[3];
        EXPECT_FALSE(fresh.restore(std::vector<uint8_t>(old.begin(), old.end() - 1))) << old[3];
        auto longer = old;
        longer.push_back(0);
        EXPECT_FALSE(fresh.restore(longer)) << old[3];
    }
}

// OPM5 held the early readers' product, which goes, and let M1 of channel 4 wait for an
// envelope write, which it now takes at once; its own refusals stand.
TEST(blob_fixture, opm5_blobs_keep_their_refusals) {
    const auto opm5 = as_opm5(from_hex(known_state_opm7));
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(opm5));
    struct row {
        size_t at;
        std::vector<uint8_t> bytes;
        const char *what;
    };
    const size_t channel4 = opm5_early + 5 + 4 * (opm5_channel_head + 4 * op_size);
    const row rows[] = {
        {csm_keys, {2}, "CSM key due 2"},
        {csm_keys + 1, {2}, "late CSM key 2"},
        {opm5_early, {0xff, 0xff}, "early readers' product beyond 255 * 127"},
        {opm5_early + 4, {0x81}, "early readers' sign 0x81"},
        {channel4 + 13, {16}, "waiting envelope writes 16 on channel 4"},
    };
    for (const row &r : rows) {
        auto bad = opm5;
        std::copy(r.bytes.begin(), r.bytes.end(), bad.begin() + ptrdiff_t(r.at));
        EXPECT_FALSE(fresh.restore(bad)) << r.what;
    }
    auto waiting = opm5;
    waiting[channel4 + 13] = 1;
    EXPECT_TRUE(fresh.restore(waiting));
}

// OPM7 counted the flags a stop of timer A still owed: a running timer owes none, a stopped
// one may.
TEST(blob_fixture, opm7_flags_owed_by_a_stop_only_while_timer_a_is_stopped) {
    const std::vector<uint8_t> opm7 = from_hex(known_state_opm7);
    // After the channels: the PM latches read and taken, eight bytes of the LFO's view, timer
    // A's period and its overflows owed, then the flags a stop owes.
    const size_t flags_owed = channel_at(8) + 8 + 8 + 2 + 1, mode = 4 + 0x14;
    ASSERT_EQ(opm7[mode] & 1, 1) << "timer A runs";
    ASSERT_EQ(opm7[flags_owed], 0);
    const struct row {
        uint8_t mode, owed;
        bool taken;
    } rows[] = {{opm7[mode], 1, false},
                {opm7[mode], 2, false},
                {uint8_t(opm7[mode] & ~1), 1, true},
                {uint8_t(opm7[mode] & ~1), 2, true}};
    recording_intf i;
    opm::ym2151 fresh(i);
    for (const row &r : rows) {
        auto b = opm7;
        b[mode] = r.mode;
        b[flags_owed] = r.owed;
        EXPECT_EQ(fresh.restore(b), r.taken) << "mode " << int(r.mode) << ", " << int(r.owed) << " owed";
    }
}

// What no reset or step leaves: an OPM3 noise register beyond its 17 bits, or one that
// turns into an all-zero ring.
TEST(blob_fixture, opm3_noise_registers_out_of_reach_are_refused) {
    const size_t noise = globals + 26; // OPM3 has no late CSM key before it
    const auto opm3 = as_opm3(as_opm4(as_opm5(from_hex(known_state_opm7))));
    recording_intf i;
    opm::ym2151 fresh(i);
    ASSERT_TRUE(fresh.restore(opm3));
    for (uint32_t reg : {0x20000u, 0x7ffffu, 0u}) {
        auto bad = opm3;
        for (int b = 0; b < 4; ++b) bad[noise + size_t(b)] = uint8_t(reg >> (8 * b));
        EXPECT_FALSE(fresh.restore(bad)) << std::hex << reg;
    }
}

// An OPM1 or OPM2 blob made from an OPM7 blob, and the OPM7 blob as that older form leaves
// the state: what the older form holds carries over, and what it does not hold takes the
// value its reader gives it. The older forms count the envelope clock as 3 * counter +
// phase of the samples made; OPM2 counts the samples to the LFO's next base tick, OPM1
// holds the register as a step (the triangle's halved) or the last noise copy.
struct older_form {
    std::vector<uint8_t> blob, twin;
    template <typename T> void put(T x) {
        for (size_t b = 0; b < sizeof(T); ++b) blob.push_back(uint8_t(uint64_t(x) >> (8 * b)));
    }
    older_form(const std::vector<uint8_t> &now, uint64_t made, char version, uint32_t wait_short) : twin(now) {
        const uint8_t wave = now[4 + 0x1b] & 3, lfrq = now[4 + 0x18];
        const uint16_t reg = get<uint16_t>(now, lfo + 4);
        blob = {'O', 'P', 'M', uint8_t(version)};
        blob.insert(blob.end(), now.begin() + 4, now.begin() + ptrdiff_t(csm_keys + 1)); // registers to CSM
        if (version == '2') {
            const uint32_t per_tick = 1u << (15 - (lfrq >> 4));
            put(8 * (per_tick - get<uint32_t>(now, lfo)) - wait_short); // samples to the next base tick
            put(reg);
            put(now[lfo + 6]); // LFO sample
            put(uint8_t(0));   // no base tick waiting for its slot
            put(now[lfo + 7]); // tick count
            put(now[lfo + 14]);
            put(now[lfo + 15]);
            twin[lfo + 18] = now[lfo + 14]; // one latch of each kind
            twin[lfo + 19] = now[lfo + 15];
        } else {
            put(uint32_t(12345) << 8); // the phase accumulator, which carries nothing over
            put(uint8_t(wave == 2 ? reg >> 1 : reg));
            put(uint8_t(reg));
            set<uint32_t>(twin, lfo, 0); // the slot count starts again, as does the tick count
            twin[lfo + 7] = 0;
            const uint16_t held = wave == 3 ? uint8_t(reg) : reg;
            set<uint16_t>(twin, lfo + 4, held);
            // The latches from the register and the depths: the waveform's value times the
            // depth, the PM with the register's sign (bit 8 for the triangle).
            const uint32_t amd = now[depths], pmd = now[depths + 1], low = held & 255;
            const uint32_t am = wave == 1 ? ((held & 128) ? 0 : 255) : wave == 2 && (held & 256) ? low : 255 - low;
            const uint32_t pm = wave == 1 ? 128 : (held & 128) ? 255 - low : low;
            twin[lfo + 14] = twin[lfo + 18] = uint8_t((am * amd) >> 7);
            twin[lfo + 15] = twin[lfo + 19] =
                uint8_t(((held & (wave == 2 ? 0x100 : 0x80)) ? 0x80 : 0) | ((pm * pmd) >> 7));
        }
        // The step, the products and the latches' view of the register are not held.
        for (size_t at : {lfo + 8, lfo + 9, lfo + 10, lfo + 11, lfo + 12, lfo + 13, lfo + 16, lfo + 17}) twin[at] = 0;
        blob.insert(blob.end(), now.begin() + ptrdiff_t(depths), now.begin() + ptrdiff_t(depths + 2));
        uint32_t ring = get<uint32_t>(now, noise_ring);
        for (int i = 0; i < 2; ++i) ring = ((ring << 1) & 0x1fffe) | (((ring >> 16) ^ (ring >> 2)) & 1);
        put(ring);
        put(get<uint32_t>(now, noise_ring + 4));
        put(uint8_t(0)); // the noise output bit
        put(uint8_t(made % 3));
        put(uint32_t(made / 3));
        twin[noise_top] = uint8_t(31 ^ (now[4 + 0x0f] & 31));
        twin[clocks + 5] = wave;
        set<uint16_t>(twin, clocks + 6, (now[4 + 0x01] & 2) ? 0 : get<uint16_t>(twin, lfo + 4));
        for (size_t c = 0; c < 8; ++c) {
            const size_t ch = channel_at(c);
            blob.insert(blob.end(), now.begin() + ptrdiff_t(ch), now.begin() + ptrdiff_t(ch + 8)); // M1's outputs
            std::fill(twin.begin() + ptrdiff_t(ch + 8), twin.begin() + ptrdiff_t(ch + channel_head), uint8_t(0));
            for (size_t o = 0; o < 4; ++o) {
                const size_t op = ch + channel_head + o * op_size;
                blob.insert(blob.end(), now.begin() + ptrdiff_t(op), now.begin() + ptrdiff_t(op + 8));
                twin[op + 8] = 0; // no envelope events
            }
        }
        twin = as_opm6(twin);
    }
};

// OPM1 and OPM2 blobs made from the known state's OPM7 blob, for OPM2 with countdowns from
// each end of a slot, play on sample for sample as the chip restored from the OPM7 blob as
// that older form leaves the state; they save in today's form.
TEST(blob_fixture, opm1_and_opm2_blobs_play_on_as_the_state_they_hold) {
    const std::vector<uint8_t> now = from_hex(known_state_opm7);
    size_t compared = 0;
    const std::pair<char, uint32_t> forms[] = {{'1', 0}, {'2', 0}, {'2', 3}, {'2', 7}};
    for (const auto &[version, wait_short] : forms) {
        const older_form old(now, 998, version, wait_short);
        recording_intf i1, i2;
        opm::ym2151 fresh(i1), twin(i2);
        ASSERT_TRUE(twin.restore(old.twin)) << version;
        ASSERT_TRUE(fresh.restore(old.blob)) << version;
        EXPECT_TRUE(same(render(fresh, 3000), render(twin, 3000))) << "OPM" << version << ", " << wait_short;
        std::vector<uint8_t> saved;
        fresh.save(saved);
        EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "OP14");
        EXPECT_FALSE(fresh.restore(std::vector<uint8_t>(old.blob.begin(), old.blob.end() - 1))) << version;
        ++compared;
    }
    EXPECT_EQ(compared, 4u);
}

// The blobs the last two builds saved of one song (driver.h), as their maker wrote them down:
// each moment's blob, the digest of the frames that build made from it once restored and
// each change of the flags and the interrupt line.
struct older_build_blob {
    uint64_t moment;
    std::vector<uint8_t> blob;
    older_blobs::continued played;
};

std::vector<older_build_blob> read_older_build_blobs(const char *file) {
    std::ifstream in(std::string(KRV_OLDER_BLOBS_DIR) + "/" + file);
    std::vector<older_build_blob> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "moment") {
            out.emplace_back();
            words >> out.back().moment;
        } else if (what == "blob" && !out.empty()) {
            std::string hex;
            words >> hex;
            out.back().blob = from_hex(hex.c_str());
        } else if (what == "frames" && !out.empty()) {
            words >> std::hex >> out.back().played.frames;
        } else if (what == "changes" && !out.empty()) {
            for (uint64_t x; words >> std::hex >> x;) out.back().played.changes.push_back(x);
        }
    }
    return out;
}

// The older blobs these tests know, each in every form made from it, and a blob of each
// older build that walked today's fields, with writes on their way.
std::vector<std::vector<uint8_t>> older_blobs() {
    const std::vector<uint8_t> opm7 = from_hex(known_state_opm7);
    std::vector<std::vector<uint8_t>> out = {opm7, from_hex(known_state_opm6), as_opm5(opm7), as_opm4(as_opm5(opm7)),
                                             as_opm3(as_opm4(as_opm5(opm7)))};
    for (const char version : {'1', '2'}) out.push_back(older_form(opm7, 998, version, 0).blob);
    for (const phase_blob &p : known_state_opm7_phases) out.push_back(from_hex(p.hex));
    for (const char *file :
         {"opm13_43d1284.txt", "opm12_0b5dc3a.txt", "opm10_e02c439.txt", "opm9_6595661.txt", "opm8_9dff76b.txt"})
        for (const older_build_blob &b : read_older_build_blobs(file))
            if (get<uint32_t>(b.blob, layout::landings) + get<uint32_t>(b.blob, layout::modes) > 0) {
                out.push_back(b.blob);
                break;
            }
    return out;
}

// Where a walked form (OPM8 to OPM10) holds the LFO's reset: after the writes on their way.
size_t walked_lfo_reset_at(const std::vector<uint8_t> &blob) {
    constexpr size_t write_size = 8 + 2 + 1;
    return layout::regs + 4 + write_size * (get<uint32_t>(blob, layout::landings) + get<uint32_t>(blob, layout::modes));
}

// Whatever older blob the reader takes, damaged in one byte or in several, is a record this
// engine holds to its own rules: 64 samples on, its save is one the reader takes again. Each
// is taken with any test register value, the LFO's reset among them.
TEST(blob_fixture, every_older_blob_it_takes_saves_a_blob_it_takes_again) {
    std::mt19937 rng(2151);
    size_t taken = 0, tried = 0;
    recording_intf i1, i2;
    opm::ym2151 chip(i1), again(i2);
    for (const std::vector<uint8_t> &blob : older_blobs()) {
        const std::string form(blob.begin(), blob.begin() + 4);
        const auto check = [&](const std::vector<uint8_t> &b, const std::string &what) {
            ++tried;
            std::vector<uint8_t> was, now;
            chip.save(was);
            if (!chip.restore(b)) {
                chip.save(now);
                EXPECT_EQ(first_difference(now, was), "") << form << ": " << what << " refused, the chip changed";
                return;
            }
            ++taken;
            render(chip, 64);
            std::vector<uint8_t> saved;
            chip.save(saved);
            EXPECT_TRUE(again.restore(saved)) << form << ": " << what;
        };
        check(blob, "as kept");
        // The test register's LFO reset held, and with it the bits the builds before ignored
        // (OPM11 and later hold the test bits in fields of their own: OPM12's blob is damaged
        // alone).
        const bool walked = form == "OPM8" || form == "OPM9" || form == "OP10";
        for (const uint8_t test : {uint8_t(0x02), uint8_t(0x3b)}) {
            if (form == "OP12" || form == "OP13") break;
            auto held = blob;
            held[4 + 0x01] = test;
            if (walked) held[walked_lfo_reset_at(blob)] = test & 2;
            EXPECT_TRUE(chip.restore(held)) << form << ": 0x01 = " << int(test);
            check(held, "0x01 = " + std::to_string(test));
        }
        // Each byte past the tag one step on, and with its top bit turned.
        for (size_t at = 4; at < blob.size() && !::testing::Test::HasFailure(); ++at)
            for (const uint8_t change : {uint8_t(1), uint8_t(0x80)}) {
                auto bad = blob;
                bad[at] = change == 1 ? uint8_t(bad[at] + 1) : uint8_t(bad[at] ^ 0x80);
                check(bad, "byte " + std::to_string(at) + (change == 1 ? " + 1" : " ^ 0x80"));
            }
        for (int round = 0; round < 200 && !::testing::Test::HasFailure(); ++round) {
            auto bad = blob;
            for (int f = 0; f < 3; ++f) bad[4 + rng() % (bad.size() - 4)] = uint8_t(rng());
            check(bad, "round " + std::to_string(round));
        }
    }
    EXPECT_GT(taken, tried / 4) << taken << " of " << tried << " taken";
}

// Each blob of the last builds (OPM12, OPM10, OPM9 and OPM8 of the builds before), taken at
// sample boundaries and right after the driver's flag reset or the song's restart of timer B,
// with those writes on their way: it loads and plays on as that build played it on, frame for
// frame, each change of the flags and the line at its sample; its save 3,000 samples on
// loads again. An OPM9 blob cut to the OPM8 form (the busy time before the last dropped)
// plays on as its twin.
TEST(older_build_blobs, play_on_as_the_build_that_saved_them) {
    size_t played = 0;
    for (const auto &[file, tag] : {std::pair{"opm13_43d1284.txt", "OP13"},
                                    {"opm12_0b5dc3a.txt", "OP12"},
                                    {"opm10_e02c439.txt", "OP10"},
                                    {"opm9_6595661.txt", "OPM9"},
                                    {"opm8_9dff76b.txt", "OPM8"}}) {
        const std::vector<older_build_blob> blobs = read_older_build_blobs(file);
        ASSERT_EQ(blobs.size(), std::size(older_blobs::moments)) << file;
        for (const older_build_blob &b : blobs) {
            ASSERT_EQ(std::string(b.blob.begin(), b.blob.begin() + 4), tag) << file;
            std::vector<std::vector<uint8_t>> forms = {b.blob};
            if (std::string(tag) == "OPM9") {
                std::vector<uint8_t> opm8(b.blob.begin(), b.blob.end() - 8);
                opm8[3] = '8';
                forms.push_back(opm8);
            }
            for (const std::vector<uint8_t> &blob : forms) {
                const std::string what = std::string(file) + " at " + std::to_string(b.moment) + " as " +
                                         std::string(blob.begin(), blob.begin() + 4);
                older_blobs::host h;
                ASSERT_TRUE(h.chip.restore(blob)) << what;
                const older_blobs::continued c = older_blobs::play_on(h);
                EXPECT_EQ(c.frames, b.played.frames) << what;
                EXPECT_EQ(c.changes, b.played.changes) << what;
                std::vector<uint8_t> saved;
                h.chip.save(saved);
                older_blobs::host again;
                EXPECT_TRUE(again.chip.restore(saved)) << what;
                ++played;
            }
        }
    }
    EXPECT_EQ(played, 6 * std::size(older_blobs::moments));
}

} // namespace

// A chip put back from its copy is the chip that was copied, whatever came between (a song,
// the test bits, a restore of another state): the same save, and it plays on as a twin that
// never moved, the status port under bit 6 and the wake-ups it asks for too.
TEST(blob_moments, a_chip_put_back_from_its_copy_plays_on_as_if_nothing_came_between) {
    for (const uint8_t test : {uint8_t(0), uint8_t(0x10), uint8_t(0x44), uint8_t(0x7d)}) {
        const std::string what = "0x01 = " + std::to_string(test);
        hosted a, twin;
        for (hosted *h : {&a, &twin}) {
            test_bits_song(h->chip, true);
            for (int k = 0; k < 40; ++k) h->sample();
            w(h->chip, 0x01, test, 20);
            for (int k = 0; k < 7; ++k) h->sample();
        }
        opm::ym2151::image copy;
        a.chip.capture(copy);
        std::vector<uint8_t> other;
        {
            hosted elsewhere;
            for (int k = 0; k < 90; ++k) elsewhere.sample();
            elsewhere.chip.save(other);
        }
        w(a.chip, 0x01, 0x3f, 4);
        for (int k = 0; k < 30; ++k) a.sample();
        ASSERT_TRUE(a.chip.restore(other)) << what;
        a.chip.put_back(copy);
        a.intf.irq = a.chip.irq();
        std::vector<uint8_t> saved[2];
        a.chip.save(saved[0]);
        twin.chip.save(saved[1]);
        EXPECT_EQ(saved[0], saved[1]) << what;
        for (int k = 0; k < 200; ++k) {
            const opm::frame fa = a.sample(), fb = twin.sample();
            ASSERT_EQ(fa.left, fb.left) << what << ", sample " << k;
            ASSERT_EQ(a.chip.read(0, 30), twin.chip.read(0, 30)) << what << ", sample " << k;
            ASSERT_EQ(a.intf.wakeup, twin.intf.wakeup) << what << ", sample " << k;
        }
    }
}
