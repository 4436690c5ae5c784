// Our YM2151 (OPM) FM synthesis engine: register file, operators, envelopes,
// LFO, noise, timers, status and save/restore. It sees the outside world only
// through its interface object.
#pragma once

#include <cstdint>
#include <vector>

namespace opm {

// What the chip's host calls back into: the three engine operations.
struct engine_callbacks {
    virtual void engine_timer_expired(uint32_t index) = 0;
    virtual void engine_check_interrupts() = 0;
    virtual void engine_mode_write(uint8_t data) = 0;

protected:
    ~engine_callbacks() = default;
};

// What the chip calls on its host; slot order is part of the contract.
struct opm_interface {
    engine_callbacks *engine = nullptr;

    virtual void sync_mode_write(uint8_t data) { engine->engine_mode_write(data); }
    virtual void sync_check_interrupts() { engine->engine_check_interrupts(); }
    // A negative duration stops the timer.
    virtual void set_timer(uint32_t index, int32_t duration_in_clocks) { (void)index, (void)duration_in_clocks; }
    virtual void set_busy_end(uint32_t clocks) { (void)clocks; }
    virtual bool is_busy() { return false; }
    virtual void update_irq(bool asserted) { (void)asserted; }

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
    uint8_t pm;   // PM latch: bit 7 sign, bits 0-6 magnitude
};

// Marks opm_channel::key_write while a key write waits for the next sample.
constexpr uint8_t key_write_pending = 0x10;
// Slots 0 to 3 (M1 of channels 0 to 3) come before the cycle where a register write lands
// and take it in the next sample; slots 0 to 4 come before the point where timer A's
// overflow keys the slots and take the CSM key in the next sample.
constexpr uint32_t late_write_slots = 4;
constexpr uint32_t late_csm_slots = 5;
// Slots 0 to 11 make their phase step with a new key code, fraction or PMS one sample
// before the write's boundary, the others two samples before.
constexpr uint32_t early_pitch_slots = 12;
// A slot makes its phase step 7 cycles ahead of its pass, which comes at its own cycle:
// a chip-wide register landing at cycle 4 (PMD's gate on the vibrato) reaches the steps
// of slots 11 to 31 two samples before the write's boundary, of the others one.
constexpr uint32_t early_gate_slots = 11;

enum eg_state : uint8_t { eg_attack, eg_decay1, eg_decay2, eg_release, eg_state_count };

// Envelope events that wait for the next sample or tick, set by key edges and steps.
enum eg_flag : uint8_t {
    eg_hold = 1,          // the next tick makes no step: it falls in the sample of a key edge
    eg_release_after = 2, // the next tick steps in the current state, then the release starts
    eg_to_max = 4,        // a decaying level at 1008 or more shows 1023 from the next sample
};

struct opm_operator {
    // Dynamic state.
    uint32_t phase = 0;
    uint16_t env = 1023; // attenuation, 0.09375 dB per step
    uint8_t state = eg_release;
    uint8_t key = 0; // bit 0 register key, bit 1 CSM key
    uint8_t eg_flags = 0;
    // The envelope as it stood before its last step, and that step's tick: a pitch write
    // can move the rate of a tick already made.
    struct step_record {
        uint32_t counter = ~0u;
        uint16_t env = 1023;
        uint8_t state = eg_release;
        uint8_t flags = 0;
    } before_step;
    uint32_t decide_at = ~0u; // the sample whose pass decides the end of the first decay
    uint32_t keyed_at = ~0u;  // the sample of the last key-on, which restarts the phase
    // Decoded from the registers.
    uint32_t inc = 0; // phase increment with the current vibrato
    uint16_t tl = 0;  // TL in envelope units
    uint16_t d1l = 0;
    uint8_t rate[eg_state_count] = {};      // effective 6-bit rates, key scaling applied
    uint8_t base_rate[eg_state_count] = {}; // 2 * AR, 2 * D1R, 2 * D2R, 4 * RR + 2
    uint8_t ks = 0;                         // key scaling: the key code shifted right by 3 - KS
    uint8_t kc5 = 0;                        // key code after the vibrato and DT2, for DT1
    uint8_t ks_kc5 = 0;                     // and as the sample before left it, for key scaling
    uint8_t am_on = 0;
    uint8_t mul = 0; // MUL 0 halves the step
    uint8_t dt1 = 0;
    uint8_t dt2 = 0;
};

struct opm_channel {
    opm_operator op[4];  // register order: M1, M2, C1, C2
    int32_t fb[3] = {};  // last three outputs of M1 (the third for a write that reaches back)
    int32_t c1_last = 0; // output of C1 in the sample before
    uint8_t algorithm = 0;
    uint8_t feedback = 0;
    uint8_t pms = 0;
    uint8_t ams = 0;
    uint8_t left = 0;
    uint8_t right = 0;
    uint8_t kc = 0; // key code register: octave and note code
    uint8_t kf = 0; // key fraction, 64 steps to the semitone
    // The operators that read the PM latch a sample ahead of the others: the slots from
    // 23 on (C1 of the last channel and every C2), bit per operator.
    uint8_t pm_early = 0;
    uint8_t pm_applied[2] = {}; // PM latches the increments were made with: the others, the early ones
    uint16_t pm_moves[2] = {};  // and the vibrato's moves on the key scale they gave
    uint8_t ks_stale = 0;       // an operator's key code moved since its rates were made
    uint8_t to_max = 0;         // an operator's level is to read 1023 from the next sample
    uint8_t key_write = 0;      // a key write for the next sample: key_write_pending, and the
                                // register keys in register order in bits 0-3
    // M1's envelope registers (0x80, 0xa0, 0xc0, 0xe0) as they stood before a write that
    // reaches it a sample late (channels 0 to 3), and which of them wait.
    uint8_t env_before[4] = {};
    uint8_t env_waiting = 0;
};

class ym2151 final : public engine_callbacks {
public:
    static constexpr uint32_t max_frames = 256;
    static constexpr uint32_t busy_clocks = 64;
    // A timer's flag rises at cycle 2 of the chip's sample of its overflow, 4 clocks in;
    // timer A's overflow keys CSM in the grid's sample before that.
    static constexpr int32_t timer_flag_cycle = 4;
    static constexpr int32_t timer_flag_delay = 64 + timer_flag_cycle;

    explicit ym2151(opm_interface &intf);
    ym2151(const ym2151 &) = delete;
    ym2151 &operator=(const ym2151 &) = delete;

    static constexpr uint32_t sample_rate(uint32_t clock) { return clock / 64; }

    void reset();
    void write(uint32_t port, uint8_t data);
    uint8_t read(uint32_t port);
    // count frames of signed stereo output; count is at most max_frames.
    void generate(frame *out, uint32_t count);

    void save(std::vector<uint8_t> &out) const;
    // Fails, leaving the chip as it was, when a restored value is out of range.
    bool restore(const std::vector<uint8_t> &in);
    // Whether the sample clocks (envelope divider and tick counter, LFO
    // prescaler) stand where `made` samples since the reset leave them.
    bool clocks_at(uint64_t made) const;

    void engine_timer_expired(uint32_t index) override;
    // Whether the chip has its host's timer running: a host restoring a state checks
    // that its own timers agree.
    bool host_timer_runs(uint32_t index) const;
    void engine_check_interrupts() override;
    void engine_mode_write(uint8_t data) override;

    uint8_t reg(uint32_t index) const { return s.regs[index & 0xff]; }
    const opm_channel &channel(uint32_t index) const { return s.channels[index & 7]; }
    uint8_t status() const { return s.status; }
    // Off renders silent channels through the full operator path, for tests; the
    // output is the same either way.
    void set_silence_skip(bool on) { skip_silent = on; }
    // The LFO's register and its two output latches as M1 and M2 read them (PM:
    // bit 7 sign, bits 0-6 magnitude).
    uint16_t lfo_register() const { return s.lfo_reg; }
    uint8_t lfo_am_latch() const { return s.lfo_am[0]; }
    uint8_t lfo_pm_latch() const { return s.lfo_pm[0]; }
    // While on, the channels read these AM and PM latch values instead of the
    // LFO's, for tests of the pitch and level paths; the LFO itself runs on.
    void hold_lfo_latches(bool on, uint8_t am = 0, uint8_t pm = 0) {
        held_latches = on;
        held_am = am;
        held_pm = pm;
    }
    // Slot = operator * 8 + channel, operators in register order M1, M2, C1, C2.
    slot_view slot_values(uint32_t slot) const;
    // Attenuation of an operator with the tremolo of the current AM latch, in
    // 10-bit envelope units.
    uint32_t attenuation(uint32_t channel, uint32_t op) const;

private:
    struct core {
        uint8_t regs[256];
        opm_channel channels[8];
        uint8_t address;
        uint8_t status; // timer flags in bits 0 and 1
        uint8_t irq_state;
        // Timer A's CSM overflows, shifted once a sample: bit 0 keys every slot but the
        // late ones in the next sample, bit 1 the late slots, and bit 2 lets their key drop.
        uint8_t csm_keys;
        uint8_t timer_a_stop;           // the load bit cleared with an overflow due: it counts once more
        uint8_t lfo_written;            // an LFO register or the noise frequency was written
        uint16_t timer_a_left = 0xffff; // samples to timer A's next overflow; 0xffff stopped
        uint16_t timer_a_period;        // the count loaded at the last load or overflow
        uint8_t timer_a_owed;           // overflows whose flags the host's timer still brings
        uint8_t timer_a_flags;          // with the load bit cleared, the flags still to come
        uint8_t timer_b_stop;           // timer B's load bit cleared at its flag's sample
        uint16_t timer_b_left = 0xffff; // samples to timer B's next flag sample; 0xffff stopped
        uint8_t timer_rearm;            // bit per timer: the host's timer has an older form's time
        uint32_t lfo_slots;             // LFO slots since the last LFRQ write, towards the next base tick
        uint16_t lfo_reg;               // the LFO's 16-bit register
        uint8_t lfo_presc;              // samples since reset, modulo 8: the place in the LFO's cycle
        uint8_t lfo_ticks;              // base ticks since reset, modulo 16
        uint8_t lfo_stepped;            // after a step slot's base tick: 1, plus 2 with its extra step
        uint8_t lfo_step_wave;          // the waveform that step was taken with
        uint16_t lfo_step_from;         // the register before it
        uint16_t lfo_acc[2];            // AM and PM products of the depth's upper four bits so far
        uint8_t lfo_am[2];              // AM latches, AMD applied, 0..253: M1 and M2, C1 and C2
        uint8_t lfo_pm[2];              // PM latches, sign and magnitude, PMD applied: the others, the early slots
        uint8_t lfo_pm_open;            // sample 7 made a PM product whose last bit sample 0 takes
        uint8_t lfo_pm_x0;              // the value the PM product's last depth bit multiplies
        uint8_t lfo_pm_sign;            // and the sign sample 7 took, for the product's end
        uint8_t lfo_wave;               // the waveform of the sample before
        uint8_t lfo_held;               // and whether the LFO reset bit held the register
        uint8_t lfo_amd_seen;           // and the depths the multiplier read
        uint8_t lfo_pmd_seen;
        uint16_t lfo_seen; // the register as the multiplier read it in the sample before
        uint8_t amd;
        uint8_t pmd;
        uint32_t noise_ring;  // the ring's 16 cells and its temporary bit
        uint32_t noise_count; // the timer: half samples counted towards the next update
        uint8_t noise_top;    // the timer's top the generator runs with: 31 - NFRQ
        uint8_t eg_div;       // the next sample's index modulo 3: the envelopes tick on 1;
                              // with eg_counter also the phase of timer B's divider
        uint32_t eg_counter;  // the next tick's counter value
        // The PM latches as the channels read them (0 while PMD is 0) in the last sample
        // made and the one before: the others, the early slots.
        uint8_t pm_read[2][2];
        uint8_t pm_latch[2][2]; // and the latches as they stood, without PMD's gate
        uint8_t pm_gate;        // whether PMD was set: bit 0 in the last sample, bit 1 the one before
    };

    // The state blob: the field groups its forms share (written and read by one walk), a
    // reader for each form, and the check of the record they fill.
    struct blob_out;
    struct blob_in;
    template <typename IO, typename Core> static void head_fields(IO &io, Core &n);
    template <typename IO, typename Core> static void lfo_fields(IO &io, Core &n);
    template <typename IO, typename Core> static void depth_noise_fields(IO &io, Core &n);
    template <typename IO, typename Core> static void clock_fields(IO &io, Core &n);
    template <typename IO, typename Ch> static void output_fields(IO &io, Ch &ch);
    template <typename IO, typename Op> static void op_fields(IO &io, Op &op);
    template <typename IO, typename Ch> static void channel_rest_fields(IO &io, Ch &ch);
    template <typename IO, typename Core> static void opm6_fields(IO &io, Core &n);
    template <typename IO, typename Core> static void opm7_fields(IO &io, Core &n);
    static bool read_opm7(blob_in &in, core &n);
    static bool read_opm6(blob_in &in, core &n);
    static void pm_read_from_latches(core &n);
    static void older_form_defaults(core &n);
    static bool valid_timers(const core &n);
    static bool read_opm45_globals(blob_in &in, core &n);
    static bool read_opm5(blob_in &in, core &n);
    static bool read_opm4(blob_in &in, core &n);
    static bool read_opm3(blob_in &in, core &n);
    static bool read_opm2(blob_in &in, core &n);
    static bool read_opm1(blob_in &in, core &n);
    static bool read_opm12_rest(blob_in &in, core &n);
    static bool noise_from_register(core &n);
    static void rates_at_key_code(core &n);
    static bool valid_record(const core &n);

    struct sample_globals;
    void write_reg(uint8_t index, uint8_t data);
    // Decoding reads the registers and the PM latches of the last sample made.
    static void decode_all(core &n);
    static void decode_channel(core &n, uint32_t c);
    static void decode_operator(core &n, uint32_t c, uint32_t o);
    // Key edges at the start of a sample; eg_phase is its index modulo 3.
    // stamp: the sample's index since reset (modulo 2^32).
    static void key_on(opm_operator &op, uint32_t eg_phase, uint32_t stamp);
    static void key_off(opm_operator &op, uint32_t eg_phase);
    // Phase steps, key codes and key-scaled rates for PM latches (the others, the early slots).
    static void update_phase_incs(opm_channel &ch, uint8_t pm_latch, uint8_t pm_latch_early);
    static uint16_t vibrato_move(uint8_t pm_latch, uint32_t pms);
    // An operator's phase step and the key code it gives, for a channel's key code and
    // fraction and a vibrato move.
    struct pitch {
        uint32_t inc;
        uint8_t kc5;
    };
    static pitch pitch_of(uint32_t kc, uint32_t kf, const opm_operator &op, uint16_t move);
    static void op_phase_inc(opm_channel &ch, opm_operator &op, uint16_t move);
    void clock_lfo();
    bool lfo_ticks_next() const;
    bool lfo_extra_due() const;
    bool lfo_preview_step(uint32_t &sign) const;
    bool lfo_step(uint32_t &sign);
    void lfo_settle_step();
    uint32_t noise_top_reg() const;
    void step_noise();
    uint32_t noise_read() const;
    uint8_t noise_bit() const;
    void start_timer(uint32_t index);
    static uint16_t timer_a_period_of(const core &n);
    static uint32_t timer_b_period_of(const core &n);
    void timer_a_overflow();
    void timer_b_samples(uint32_t n);
    void generate_chunk(frame *out, uint32_t count);
    static void key_channel(opm_channel &ch, uint32_t c, uint32_t csm_keys, const sample_globals &g, uint32_t stamp);
    static void set_key(opm_operator &op, uint8_t key, uint32_t eg_phase, uint32_t stamp);
    void take_waiting_writes();
    // After the sample `made` (null: between samples, from a write that comes first).
    void take_envelope_writes(opm_channel &ch, uint32_t c, const sample_globals *made, uint32_t stamp);
    static void envelope_write_lands(opm_operator &op, uint32_t at, uint32_t phase);
    void redo_last_sample(opm_channel &ch);
    void redo_last_sample(opm_channel &ch, uint32_t lfo_am_m, uint32_t lfo_am_c);
    void lfo_write_reaches_back(const sample_globals &gw, const uint8_t latch_now[2], uint32_t at,
                                const uint8_t am_before[2], uint32_t boundary, uint32_t eg_div, uint32_t eg_counter);
    bool pitch_reaches_back(opm_channel &ch, uint32_t c, uint32_t kc, uint32_t kf, uint32_t pms);
    static uint32_t steps_back(const opm_operator &op, uint32_t back, uint32_t boundary);
    bool rates_at_written_pitch(opm_channel &ch, uint32_t c, uint32_t kc, uint32_t kf, uint32_t pms);
    static bool rates_from_steps(opm_channel &ch, opm_operator &op, uint8_t kc5, int32_t back_was, int32_t back_now,
                                 bool ticked, uint32_t counter);

    // What every channel reads at one sample, made before the channels run. The
    // events say whether the envelopes tick and whether the LFO outputs differ
    // from the sample before. C1 and C2 read the AM latch, and the slots from 23 on
    // (C1 of the last channel and every C2) the PM latch, one sample before the others.
    struct sample_globals {
        enum : uint8_t { eg_tick = 1, lfo_moved = 2 };
        uint32_t eg_counter;
        uint8_t eg_phase; // the sample's index modulo 3
        uint8_t events;
        uint8_t lfo_am[2]; // M1 and M2, C1 and C2
        uint8_t lfo_pm[2]; // the others, the early slots: sign and magnitude, 0 while PMD is 0
        uint8_t noise;
    };
    void run_channel(uint32_t c, const sample_globals *g, uint32_t count, frame *out);
    // True when the vibrato moved the phase steps.
    static bool follow_vibrato(opm_channel &ch, const sample_globals &g) {
        return (g.lfo_pm[0] != ch.pm_applied[0] || g.lfo_pm[1] != ch.pm_applied[1]) && apply_vibrato(ch, g);
    }
    static bool apply_vibrato(opm_channel &ch, const sample_globals &g);
    static void advance_silent(opm_channel &ch, const sample_globals *g, uint32_t count);
    template <uint32_t Alg>
    static void render_channel(opm_channel &ch, bool noise, const sample_globals *g, uint32_t count, frame *out);

    opm_interface &intf;
    core s{};
    // The noise ring before this sample and after its first half: what the LFO reads of
    // it in this sample and, for an extra step, up to this sample's cycle 12.
    uint32_t noise_before = 0;
    uint32_t noise_mid = 0;
    bool skip_silent = true;
    bool held_latches = false;
    uint8_t held_am = 0;
    uint8_t held_pm = 0;
};

} // namespace opm
