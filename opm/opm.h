// Our YM2151 (OPM) FM synthesis engine: register file, operators, envelopes,
// LFO, noise, timers, status and save/restore, on the chip's own timeline. It
// sees the outside world only through its interface object.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace opm {

// What the chip calls on its host.
struct opm_interface {
    // The next clock at which the timer flags or the interrupt line can change, in input
    // clocks from the start of the next sample the chip makes; negative when none is due.
    // The host calls ym2151::wake at that clock.
    virtual void set_wakeup(int64_t clock) { (void)clock; }
    virtual void update_irq(bool asserted) { (void)asserted; }
    // For a host that traces its accesses: what the chip took of each, in their order (as an
    // address or a data byte, and the byte), and each slot, channel or key register write on
    // its way that the access being taken lost (its register and value).
    virtual void bus_taken(bool address, uint8_t byte) { (void)address, (void)byte; }
    virtual void write_lost(uint8_t reg, uint8_t value) { (void)reg, (void)value; }

protected:
    ~opm_interface() = default;
};

struct frame {
    int32_t left = 0;
    int32_t right = 0;
};

// What one slot used for the last sample made.
struct slot_view {
    uint16_t env; // envelope attenuation before TL and AM
    uint32_t inc; // phase step in the chip's 20-bit units
    uint8_t am;   // AM latch, before the AMS shift
    uint8_t pm;   // PM latch as the slot's step read it: bit 7 sign, bits 0-6 magnitude
};

enum eg_state : uint8_t { eg_attack, eg_decay1, eg_decay2, eg_release, eg_state_count };

// Envelope events that wait for the next sample or tick, set by key edges and steps.
enum eg_flag : uint8_t {
    eg_hold = 1,          // the next tick makes no step: it falls in the sample of a key edge
    eg_release_after = 2, // the next tick steps in the current state, then the release starts
    eg_to_max = 4,        // a decaying level at 1008 or more shows 1023 from the next sample
};

// The places where a slot reads its registers, each at its own cycle (read_cycle in
// opm.cpp): the phase step, the operator pass, the envelope, the key, the mixer.
enum read_point : uint8_t {
    rp_kc,       // 0x28: key code, for the phase step
    rp_kf,       // 0x30: key fraction
    rp_pms,      // 0x38: PMS
    rp_dt1_mul,  // 0x40
    rp_dt2,      // 0xc0: DT2
    rp_gate,     // PMD set (1) or 0 (0), which gates the vibrato
    rp_tl,       // 0x60: for the operator pass
    rp_am_on,    // 0xa0: the AM enable bit
    rp_ams,      // 0x38: AMS
    rp_conn,     // 0x20: FB and the connection
    rp_ks_ar,    // 0x80: for the envelope
    rp_d1r,      // 0xa0: D1R
    rp_d2r,      // 0xc0: D2R
    rp_d1l_rr,   // 0xe0
    rp_key,      // the register key of the slot (bit 0)
    rp_csm,      // the CSM key: 1 for the sample of an overflow, 0 after it
    rp_pan,      // 0x20: for the mixer
    rp_noise,    // 0x0f: the noise enable, read by C2 of the last channel
    rp_test_att, // 0x01 bit 5, which zeroes the attenuation
    rp_test,     // 0x01 bits 3 and 4: the phase held at 0, the output's sign bit inverted
    rp_count
};

struct opm_operator {
    // Dynamic state.
    uint32_t phase = 0;
    uint16_t env = 1023; // attenuation, 0.09375 dB per step
    uint8_t state = eg_release;
    uint8_t key = 0; // bit 0 register key, bit 1 CSM key
    uint8_t eg_flags = 0;
    uint32_t decide_at = ~0u; // the sample whose pass decides the end of the first decay
    // The register bytes as the slot last read them, by read point.
    uint8_t view[rp_count] = {};
    // Decoded from them.
    uint32_t inc = 0; // phase increment with the current vibrato
    uint16_t tl = 0;  // TL in envelope units
    uint16_t d1l = 0;
    uint8_t rate[eg_state_count] = {};      // effective 6-bit rates, key scaling applied
    uint8_t base_rate[eg_state_count] = {}; // 2 * AR, 2 * D1R, 2 * D2R, 4 * RR + 2
    uint8_t ks = 0;                         // key scaling: the key code shifted right by 3 - KS
    uint8_t kc5 = 0;                        // key code of the last phase step, for DT1
    uint8_t ks_kc5 = 0;                     // and of the step before, for key scaling
    uint8_t am_on = 0;
    uint8_t ams = 0;
    uint8_t pms = 0;
    uint8_t algorithm = 0;
    uint8_t feedback = 0;
    uint8_t left = 0; // the pan bits the mixer reads
    uint8_t right = 0;
    uint8_t pm_applied = 0; // the PM latch the increment was made with, gate applied
    uint16_t pm_move = 0;   // and the vibrato's move on the key scale it gave
};

struct opm_channel {
    opm_operator op[4];   // register order: M1, M2, C1, C2
    int32_t fb[2] = {};   // last two outputs of M1
    int32_t c1_last = 0;  // output of C1 in the sample before
    uint8_t ks_stale = 0; // an operator's key code moved since its rates were made
    uint8_t to_max = 0;   // an operator's level is to read 1023 from the next sample
};

// The LFO registers as the chip's global parts have taken them.
struct lfo_regs {
    uint8_t wave, reset, amd, pmd, lfrq;
};

// The LFO registers as each cycle of a sample's passes sees them, from cycle -1 (the last of
// the sample before) to 30, where registers land in the sample.
struct lfo_cycles {
    lfo_regs by_cycle[32];
    uint8_t test_by_cycle[32]; // 0x01: bit 2 clocks the register in every pass, bit 3 counts the rate
    uint8_t test_before = 0;   // and bit 2 as cycle -2 saw it
    uint32_t lfrq_lands = 0;   // bit c + 2: an LFRQ landing at cycle c (-2 to 29)
    const lfo_regs &at(int32_t cycle) const { return by_cycle[cycle < -1 ? 0 : cycle > 30 ? 31 : cycle + 1]; }
    uint8_t test_of(int32_t cycle) const { return test_by_cycle[cycle < -1 ? 0 : cycle > 30 ? 31 : cycle + 1]; }
    bool test_at(int32_t cycle) const { return cycle < -1 ? test_before != 0 : (test_of(cycle) & 4) != 0; }
    bool counts_at(int32_t cycle) const { return (test_of(cycle) & 8) != 0; }
    // The registers as the cycles from index i - 1 on see them.
    void fill_from(uint32_t i, const lfo_regs &regs, uint8_t test) {
        std::fill(by_cycle + i, by_cycle + 32, regs);
        std::fill(test_by_cycle + i, test_by_cycle + 32, test);
    }
};

// What one pass of the LFO's register sees of them (opm.cpp).
struct lfo_pass;

class ym2151 {
public:
    static constexpr uint32_t max_frames = 256;
    // The chip is busy for 64 clocks from a data byte; its status shows it 4 clocks later.
    static constexpr uint32_t busy_clocks = 64;
    static constexpr int64_t busy_delay = 4;
    // The chip hands a sample to its output this many samples after the boundary that
    // sample's grid place starts at: every write that can change it has landed by then.
    static constexpr uint32_t output_delay = 4;
    // Host clocks from the start of a sample to a timer flag raised in it (cycle 2).
    static constexpr uint32_t timer_flag_clock = 4;
    // And from a change of the flags to the interrupt line's (a cycle).
    static constexpr int64_t irq_delay = 2;

    explicit ym2151(opm_interface &intf);
    ~ym2151();
    ym2151(const ym2151 &) = delete;
    ym2151 &operator=(const ym2151 &) = delete;

    // The chip's samples come every 64 input clocks; a WAV file holds the whole rate.
    static constexpr uint32_t clocks_per_sample = 64;
    static constexpr uint32_t sample_rate(uint32_t clock) { return clock / clocks_per_sample; }
    // The LFO's slots (one every 8 samples) per base tick for an LFRQ value.
    static constexpr uint32_t lfo_slots_per_tick(uint8_t lfrq) { return 1u << (15 - (lfrq >> 4)); }
    // What the rate counter is loaded with: it overflows after that many counts.
    static constexpr uint16_t lfo_rate_start(uint8_t lfrq) { return uint16_t(0x8000 - lfo_slots_per_tick(lfrq)); }

    void reset();
    // clock: input clocks from the start of the next sample generate makes (not before
    // the clock of an earlier call). The bus is sampled on even clocks, an odd one acting as
    // the next, and its byte taken a cycle later: an access in that cycle replaces the byte
    // first, the kind of the first strobe standing. The chip holds one address and one data
    // byte: a slot or channel write lands at its register's own cycle, and one written
    // before it lands takes its place.
    void write(uint32_t port, uint8_t data, uint32_t clock = 0);
    // The status at clock: the busy bit and the flags as the chip's cycles before it left
    // them.
    uint8_t read(uint32_t port, uint32_t clock = 0);
    // The host's wake-up at the clock the chip last asked for: the flags and the
    // interrupt line take what is due by then.
    void wake(uint32_t clock);
    // count frames of signed stereo output; count is at most max_frames. The frames are
    // those of the samples output_delay behind the ones this call's time covers.
    void generate(frame *out, uint32_t count);

    // What the older forms of the state blob held.
    struct legacy_record;

    void save(std::vector<uint8_t> &out) const;
    // Fails, leaving the chip as it was, when a restored value is out of range. An older form's
    // host ran the timers: `host_flags`, where given, holds the clock of timer A's and B's next
    // flag as it had them (from the start of the next sample generate makes; negative: none).
    bool restore(const std::vector<uint8_t> &in, const int64_t *host_flags = nullptr);
    // Whether a blob is of the form save writes (an older one's host kept other rules).
    static bool of_this_form(const std::vector<uint8_t> &blob);
    // The chip as it stands, put back exactly: for a host that undoes a load, whatever the
    // chip holds (nothing is checked, and the host is told nothing).
    struct image;
    void capture(image &out) const;
    void put_back(const image &in);
    // Samples made since the reset.
    uint64_t samples_made() const { return s.made; }

    uint8_t reg(uint32_t index) const { return s.regs[index & 0xff]; }
    // The address as the chip takes it, a strobe still to be taken included.
    uint8_t address() const { return s.strobe_pending && s.strobe_port == 0 ? s.strobe_byte : s.address; }
    const opm_channel &channel(uint32_t index) const { return s.channels[index & 7]; }
    // The flags as the status port shows them at the host's last clock: while 0x01 bit 6
    // stands, the port shows a byte of the chip's test word instead.
    uint8_t status() const { return shown_test < 0 ? s.status : uint8_t(shown_test); }
    bool irq() const { return s.irq_state != 0; }
    // Off renders silent channels through the full operator path, for tests; the
    // output is the same either way.
    void set_silence_skip(bool on) { skip_silent = on; }
    // The LFO's register and its two output latches as they stand after the last
    // sample made (PM: bit 7 sign, bits 0-6 magnitude).
    uint16_t lfo_register() const { return s.lfo_reg; }
    uint8_t lfo_am_latch() const { return s.lfo_am; }
    uint8_t lfo_pm_latch() const { return s.lfo_pm; }
    // While on, the channels read these AM and PM latch values instead of the
    // LFO's, for tests of the pitch and level paths; the LFO itself runs on.
    void hold_lfo_latches(bool on, uint8_t am = 0, uint8_t pm = 0) {
        ahead_valid = false;
        held_latches = on;
        held_am = am;
        held_pm = pm;
    }
    // Slot = operator * 8 + channel, operators in register order M1, M2, C1, C2.
    slot_view slot_values(uint32_t slot) const;
    // Attenuation of an operator with the tremolo it read last, in 10-bit envelope units.
    uint32_t attenuation(uint32_t channel, uint32_t op) const;

private:
    // A register write on its way to the slots that read it, or a CSM key: at the cycle it
    // lands (counted from the reset, 32 a sample).
    struct landing {
        int64_t at;
        uint16_t reg; // 0x100: a CSM key
        uint8_t value;
    };
    static constexpr uint16_t csm_landing = 0x100;
    // 0x01 as timer B takes it, where its test bit (bit 2) was or is set.
    static constexpr uint16_t timer_test_landing = 0x101;
    // The registers the chip's global parts take: the LFO, the noise and the timers.
    static constexpr bool global_register(uint32_t reg) {
        return reg == 0x01 || reg == 0x0f || (reg >= 0x10 && reg <= 0x12) || reg == 0x14 || reg == 0x18 ||
               reg == 0x19 || reg == 0x1b;
    }
    // The clock of the last address as the reset leaves it: none within any busy time.
    static constexpr int64_t no_address = INT64_MIN / 2;
    // The host of the copies the chip runs apart (the status test's run ahead, an older
    // record's conversion): it hears nothing.
    static opm_interface &no_host();
    // The chip samples the bus on even clocks: an access at host clock T counts at this cycle.
    static constexpr int64_t cycle_of_access(int64_t clock) { return (clock + 1) >> 1; }
    // A change made in cycle c shows to the host from this clock on.
    static constexpr int64_t clock_shown(int64_t cycle) { return 2 * (cycle + 1); }
    // The cycle of the timers' step in sample m.
    static constexpr int64_t step_cycle_of(uint64_t m) { return int64_t(32 * m) + 1; }
    // And the last cycle whose change the host sees at a clock.
    static constexpr int64_t last_cycle_shown(int64_t clock) { return (clock >> 1) - 1; }
    // A chunk of samples can hold a CSM key every sample besides the writes.
    static constexpr uint32_t max_landings = 3 * max_frames, max_modes = 64;

    // What each grid sample of a chunk reads of the chip-wide values. C1 and C2 read the AM
    // latch, and the slots from 23 on (C1 of the last channel and every C2) the PM latch,
    // one sample later than the others.
    struct sample_globals {
        enum : uint8_t { eg_tick = 1, lfo_moved = 2, eg_some = 4 };
        uint32_t eg_counter;
        uint32_t stamp;    // the grid sample, modulo 2^32
        uint32_t eg_slots; // with eg_some: the slots that tick, where the test bit lands in their reads
        uint8_t events;
        uint8_t lfo_am[2]; // M1 and M2, C1 and C2
        uint8_t lfo_pm[2]; // the others, the early slots
        uint8_t noise;
        uint16_t pm_run; // samples from this one to the chunk's next with other PM latches
        // Whether the envelope of a slot ticks in this sample.
        bool ticks(uint32_t slot) const {
            return (events & eg_tick) && (!(events & eg_some) || (eg_slots >> slot & 1));
        }
    };

    // The chip-wide values of a sample as the slots read them: the latches after their
    // taking at cycle 15, the noise bit of the sample's second half.
    struct chip_sample {
        uint8_t am;
        uint8_t pm;
        uint8_t noise;
    };
    static constexpr uint32_t ring_size = 512;

    // What the status test shows of a grid sample: every slot's output, and what goes out
    // serially of it: the attenuation of the last slot (C2 of the last channel) and the low
    // bits of the phase of C2 of channel 5 as the sample found it.
    struct grid_capture {
        std::array<int16_t, 32> out;
        uint16_t att31;
        uint16_t phase29;
    };

    struct core {
        uint8_t regs[256];
        opm_channel channels[8];
        uint8_t address;
        uint8_t status; // timer flags in bits 0 and 1
        uint8_t irq_state;
        int64_t status_at;        // the clock of the flags' last change
        uint64_t made;            // chip samples made since reset
        int64_t busy_until;       // input clock the busy bit clears at
        int64_t busy_shown_until; // and the end of the busy time before, which shows for up to 4 clocks more
        int64_t address_clock;    // input clock of the last address write
        // The last bus access: the chip takes its byte a cycle after the strobe, and an access
        // in that cycle replaces the byte first.
        int64_t strobe_clock;
        uint8_t strobe_port, strobe_byte, strobe_pending;
        // Writes on their way to the slots, in order of their landing; the registers the
        // global parts take, in the order written.
        uint32_t landing_count;
        landing landings[max_landings];
        uint32_t mode_count;
        landing modes[max_modes];
        // The mode registers as the chip's global parts have taken them.
        uint8_t lfrq, amd, pmd, wave, lfo_reset, nfrq, mode, na_hi, na_lo, nb;
        uint8_t test; // 0x01 as the global parts took it
        // Timers: timer A's load latch, which takes 0x14's bit 0 at cycle 1 of each sample;
        // timer B's load bit as the cycle before its next step and that step's cycle see it;
        // the counts (at their top an overflow's reload is still to come); the next sample
        // whose cycle 1 is to come.
        uint8_t a_taken, b_bit_before_step, b_bit_at_step;
        uint16_t a_count;
        uint16_t b_count;
        uint64_t timer_next;
        // Under 0x01 bit 2 both timers count at every cycle: the bit as they see it, and the
        // last cycle counted.
        uint8_t timers_test;
        int64_t test_cycle;
        // The cycle in which each timer's load latch last changed (timer A's at a step, timer
        // B's as a landing of 0x14 brought it; no_change: none the counter still follows):
        // the counter follows the latch as the two cycles before each of its cycles held it.
        int64_t load_changed[2];
        // The LFO.
        uint16_t lfo_rate;     // the rate counter, 15 bits
        uint8_t lfo_rate_load; // its loads due at cycles -1 (bit 0) and 0 (bit 1) of the next sample
        uint16_t lfo_reg;
        uint8_t lfo_presc;      // samples since reset, modulo 8: the place in the LFO's cycle
        uint8_t lfo_ticks;      // base ticks since reset, modulo 16
        uint8_t lfo_base;       // the next sample's first pass clocked: by a base tick (bit 0), an extra clock (1)
        uint16_t lfo_noise;     // the noise that pass copies
        uint16_t lfo_acc[2];    // the AM and PM products so far
        uint8_t lfo_am, lfo_pm; // the latches
        uint16_t lfo_seen;      // the register as the last pass left it, for the fold bits
        // The noise generator.
        uint32_t noise_ring;
        uint32_t noise_count;
        uint8_t noise_top;
        // The envelope clock of the next grid sample, and 0x01 bit 0 as it last read it
        // (which makes it tick every sample).
        uint8_t eg_div;
        uint32_t eg_counter;
        uint8_t eg_test;
        uint32_t eg_test_ticks; // what its ticks added to the counter beyond the clock's own
        chip_sample ring[ring_size];
    };

    void reset_core();
    template <typename IO, typename Core> static void state_fields(IO &io, Core &n, bool &counts_ok, uint32_t form);
    static bool valid_record(const core &n);
    static bool valid_test_views(const core &n, uint64_t grid);
    static bool from_walked(core &n, uint32_t form, uint8_t next_on);
    // Restores a form that walks this one's fields (its number), or an older one (its tag).
    bool restore_walked(const std::vector<uint8_t> &v, uint32_t form);
    bool restore_legacy(const std::vector<uint8_t> &v, uint32_t tag, const int64_t *host_flags);
    static void from_legacy(const legacy_record &o, core &n);
    // The host's clock (from the reset, in input clocks) of a call's clock.
    int64_t host_clock(uint32_t clock) const;
    // The strobe still to be taken, once the host's clock has passed the cycle in which an
    // access could replace its byte; take_strobe takes it.
    void take_strobe_by(int64_t clock);
    void take_strobe();
    void write_data(uint8_t reg, uint8_t data, int64_t data_cycle);
    void add_landing(int64_t at, uint16_t reg, uint8_t value);
    void add_mode(int64_t at, uint16_t reg, uint8_t value);
    enum landing_class : uint8_t { slot_class, key_class };
    void cancel_landings(int64_t cycle, landing_class which);
    void land_now(const landing &l);
    // The chip's global parts in `count` samples from `first`.
    void chip_samples(uint64_t first, uint32_t count);
    [[gnu::noinline]] void take_sample_landings(uint64_t m);
    lfo_regs lfo_now() const;
    // The noise frequencies that land in a sample, each from its cycle on.
    struct noise_cuts {
        uint32_t count = 0;
        uint8_t at[32];
        uint8_t top[32];
    };
    bool take_mode_landings(uint64_t m, noise_cuts &noise, lfo_cycles *cycles);
    // The timers by number (0 timer A, 1 timer B): the count at which an overflow's reload
    // is still to come (one past it, a reload replaces the count of the cycle it comes in),
    // the count a load gives, the load latch as it stands and as it stood at a cycle.
    static constexpr uint16_t timer_top[2] = {1024, 256};
    static constexpr int64_t no_change = INT64_MIN / 2;
    uint16_t timer_a_start() const;
    uint16_t timer_start(uint32_t timer) const { return timer ? s.nb : timer_a_start(); }
    uint16_t &timer_count(uint32_t timer) { return timer ? s.b_count : s.a_count; }
    static bool load_latch(const core &n, uint32_t timer) { return timer ? (n.mode >> 1) & 1 : n.a_taken; }
    static bool latch_at(const core &n, uint32_t timer, int64_t cycle) {
        return cycle >= n.load_changed[timer] ? load_latch(n, timer) : !load_latch(n, timer);
    }
    uint8_t timer_step(uint64_t m, uint8_t resets);
    uint8_t step_counts(uint64_t m, int64_t step_at);
    uint8_t take_timer_landing(const landing &l, uint8_t overflows = 0);
    void advance_timers(int64_t clock);
    void advance_timer_events(int64_t clock);
    // The timers under the test bit (0x01 bit 2).
    void timer_test_counts(int64_t through);
    void test_count_one(uint32_t timer, int64_t cycle);
    void test_count_run(uint32_t timer, int64_t from, int64_t through);
    void timer_overflow(uint32_t timer, int64_t cycle);
    void take_timers_test(const landing &l, uint8_t overflows);
    static bool step_takes_reload(const core &n, uint32_t timer);
    int64_t test_next_overflow(uint32_t timer) const;
    int64_t test_timer_wakeup() const;
    void sync_irq(int64_t clock);
    uint64_t next_flag_sample() const;
    void update_wakeup();
    // The status test (0x01 bit 6): the register as the status port sees it at a cycle, the
    // byte of the test word the port shows at a host clock (or -1: the flags), what grid
    // sample n shows of its slots, from a run of a copy of the chip ahead.
    uint8_t test_reg_at(int64_t cycle) const;
    bool status_test_near() const;
    int32_t test_byte_at(int64_t clock);
    const grid_capture &slot_outputs(uint64_t n);
    void show_flags(int64_t clock);
    void set_status(uint8_t status, int64_t clock);
    // The grid's side.
    void grid_chunk(frame *out, uint64_t first, uint32_t count);
    void make_globals(sample_globals *g, uint64_t first, uint32_t count);
    [[gnu::noinline]] void test_eg_ticks(sample_globals *g, uint64_t first, uint32_t count, uint8_t eg_div,
                                         uint32_t eg_counter);
    struct grid_event {
        int64_t n;
        uint8_t op;
        uint8_t point;
        uint8_t value;
    };
    static uint32_t events_of(const landing &l, uint32_t c, uint64_t first, uint64_t end, grid_event *out);
    uint32_t channel_events(uint32_t c, uint64_t first, uint64_t end, grid_event *out) const;
    void apply_event(opm_channel &ch, uint32_t c, const grid_event &e, const sample_globals *g);
    void take_keys(opm_channel &ch, uint32_t c, uint64_t n, const sample_globals *g);
    void prune_landings();
    // Unclocked: a sample of the products' (1 to 6) whose passes nothing clocks.
    template <bool Unclocked = false, typename Cycles>
    [[gnu::always_inline]] inline void clock_lfo(const Cycles &cycles);
    template <bool PM, typename Cycles> uint32_t lfo_product(const Cycles &cycles, const lfo_pass &first,
                                                             const lfo_pass &second, uint32_t k, uint32_t between,
                                                             uint32_t zero_first, uint32_t zero_second) const;
    template <typename Cycles> uint32_t lfo_rate_step(const Cycles &cycles, uint32_t place);
    template <typename Cycles> uint32_t lfo_pass_clocks(const Cycles &cycles, uint32_t place);
    void step_noise(const noise_cuts &cuts);
    void update_noise(const noise_cuts &cuts);
    uint32_t noise_read() const;

    static void decode_step(opm_operator &op);
    static void decode_pass(opm_operator &op);
    static void decode_env(opm_operator &op);
    static void decode_all(core &n);
    static void key_on(opm_operator &op, uint32_t eg_phase, uint32_t stamp, bool ticks);
    static void key_off(opm_operator &op, bool ticks);
    static void envelope_write_lands(opm_operator &op, uint32_t at, uint32_t phase, bool ticks);
    static uint16_t vibrato_move(uint8_t pm_latch, uint32_t pms);
    struct pitch {
        uint32_t inc;
        uint8_t kc5;
    };
    static pitch pitch_of(const opm_operator &op, uint16_t move);
    static void op_phase_inc(opm_channel &ch, opm_operator &op);
    static bool follow_vibrato(opm_channel &ch, uint32_t c, const sample_globals &g);
    static void advance_silent(opm_channel &ch, uint32_t c, const sample_globals *g, uint32_t count);
    void run_channel(uint32_t c, const sample_globals *g, uint32_t count, frame *out, grid_capture *capture);
    template <bool Test> struct channel_run;
    template <uint32_t Alg, bool Test = false> static void render_channel(opm_channel &ch, uint32_t c, bool noise,
                                                                          const sample_globals *g, uint32_t count,
                                                                          frame *out, grid_capture *capture);

    opm_interface &intf;
    core s{};
    // The noise ring before this sample and after its first half: what the LFO reads of
    // it in this sample and, for an extra step, up to this sample's cycle 12. Each sample's
    // noise step sets both before the LFO reads them, so no state or copy holds them.
    uint32_t noise_before = 0;
    uint32_t noise_mid = 0;
    bool skip_silent = true;
    std::vector<grid_event> event_buffer; // the events of a channel's chunk
    bool held_latches = false;
    uint8_t last_am[2] = {}; // the AM latches the last grid sample read
    uint8_t held_am = 0;
    uint8_t held_pm = 0;
    // The status test's view: the host's last clock and the byte the port showed there (-1:
    // the flags); the copy run ahead, the grid sample its outputs start at, whether they stand.
    int64_t host_last = 0;
    int16_t shown_test = -1;
    std::unique_ptr<ym2151> ahead;
    uint64_t ahead_first = 0;
    bool ahead_valid = false;
    // In the copy: every slot's output of each grid sample it makes, from capture_first on.
    bool capturing = false;
    uint64_t capture_first = 0;
    std::vector<grid_capture> captured;
};

struct ym2151::image {
    core s;
    uint8_t last_am[2];
    int64_t host_last;
    int16_t shown_test;
};

} // namespace opm
