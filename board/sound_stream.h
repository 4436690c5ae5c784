// The board's two sound streams (sample counters and unmixed samples) and the
// end-of-frame mix that holds each ADPCM sample across the YM2151 samples.
#pragma once

#include "base/state_io.h"
#include "board/msm6295.h"
#include "board/scheduler.h"
#include "board/ym2151_device.h"

#include <cstdint>
#include <vector>

namespace krv {

struct stream_clock {
    static constexpr uint32_t state_size = 32;

    uint32_t rate = 0;
    int64_t attoseconds_per_sample = 0;
    int32_t second = 0;
    uint32_t sample_in_second = 0;
    // Number of the next sample; a rate switch renumbers it to the position
    // counted in the new rate.
    uint64_t total_samples = 0;

    void set_rate(uint32_t r);
    uint32_t samples_due(board_time now);
    // Position at `now` counted in the new rate; the total becomes that count.
    void rebase(uint32_t new_rate, board_time now);
    // The position counted in samples from time 0, which the total always equals.
    int64_t position() const { return int64_t(second) * rate + sample_in_second; }
    // The position that an update at `t` leaves, counted the same way.
    int64_t position_at(board_time t) const;
    void save_state(state_writer &w) const;
    // Fails unless the rate is one of `rates`, the total equals the position
    // and the position is one that an update between `earliest` and `latest`
    // leaves.
    void load_state(state_reader &r, const uint32_t *rates, uint32_t rate_count, board_time earliest,
                    board_time latest);
};

struct sound_streams {
    static constexpr uint32_t state_size = 2 * stream_clock::state_size + 4;
    // The rate field of the YM2151's counter in a state: 0 where it counts the chip's
    // own samples, 64 clocks each; the builds before counted whole samples a second.
    static constexpr uint32_t ym_counts_clocks = 0;
    static constexpr uint32_t old_ym_rate = 55930;
    static constexpr float ym_gain = 0.35f;
    static constexpr float oki_gain = 0.3f;

    double ym_rate = 0; // the YM2151's samples a second, at its own clock
    stream_clock oki_clock;
    uint32_t pending_oki_rate = 0;
    std::vector<float> ym_samples;
    std::vector<float> oki_samples;
    uint64_t resample_pos = 0;

    // Both counters at 0 with the given rates, nothing held, nothing pending. The YM2151
    // counts its samples itself (ym2151_device::samples).
    void start(double ym_samples_a_second, uint32_t oki_rate);
    void update_ym(ym2151_device &ym, board_time now);
    void update_oki(oki6295 &oki, board_time now);
    // Appends every YM2151 sample whose ADPCM partner exists, mixed, to `out`.
    void mix(ym2151_device &ym, oki6295 &oki, board_time now, std::vector<float> &out);
    // The 20 ms update; applies a pending ADPCM rate after mixing what the old rate made.
    void periodic_update(ym2151_device &ym, oki6295 &oki, board_time now, std::vector<float> &out);
    // Where in `oki_samples` the ADPCM sample that YM2151 sample `j` holds at the current
    // rate stands (outside it when not held); false before the first ADPCM sample.
    bool held_index(uint64_t j, int64_t &index) const;
    // The MSM6295's pin-7 report.
    void oki_rate_changed(uint32_t rate);
    void save_state(state_writer &w, const ym2151_device &ym) const;
    // Restores the counters and the pending rate, drops the held samples. Both streams
    // were last brought up to date between `earliest` and `latest`; the YM2151's count
    // goes to the device. `older_build`: the count is an older build's, which counted 55,930
    // samples a second.
    void load_state(state_reader &r, ym2151_device &ym, uint32_t oki_clock_hz, board_time earliest, board_time latest,
                    bool &older_build);
};

} // namespace krv
