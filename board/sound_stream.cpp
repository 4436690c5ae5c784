// Stream counters, stream updates, the zero-order-hold mix and the ADPCM
// rate switch.
#include "board/sound_stream.h"

#include <algorithm>
#include <cmath>

namespace krv {

namespace {

constexpr uint32_t ym_chunk = 256;
constexpr size_t ym_reserve = 8192;
constexpr size_t oki_reserve = 2048;

// Position in the ADPCM stream (possibly negative or not yet made) whose
// sample is held at YM2151 sample j.
double pairing(uint64_t j, uint32_t oki_rate, double ym_rate) {
    const double ro = double(oki_rate);
    return (double(j) * ro) / ym_rate - 1.0 + (ro + ro) / ym_rate;
}

uint32_t first_sample_at(int64_t attoseconds, int64_t per_sample) {
    return uint32_t((attoseconds + per_sample - 1) / per_sample);
}

} // namespace

void stream_clock::set_rate(uint32_t r) {
    rate = r;
    attoseconds_per_sample = r == 0 ? attos_per_second : (attos_per_second + r - 1) / r;
}

uint32_t stream_clock::samples_due(board_time now) {
    uint32_t d = first_sample_at(now.attoseconds, attoseconds_per_sample);
    if (now.seconds < second || (now.seconds == second && d <= sample_in_second)) return 0;
    int64_t old = position();
    second = now.seconds;
    sample_in_second = d;
    if (d >= rate) {
        second = now.seconds + 1;
        sample_in_second = d - rate;
    }
    int64_t n = position() - old;
    if (n <= 0) return 0;
    total_samples += uint64_t(n);
    return uint32_t(std::min<int64_t>(n, UINT32_MAX));
}

void stream_clock::rebase(uint32_t new_rate, board_time now) {
    set_rate(new_rate);
    second = now.seconds;
    sample_in_second = first_sample_at(now.attoseconds, attoseconds_per_sample);
    if (sample_in_second >= rate) {
        second += 1;
        sample_in_second -= rate;
    }
    total_samples = uint64_t(position());
}

int64_t stream_clock::position_at(board_time t) const {
    return int64_t(t.seconds) * rate + first_sample_at(t.attoseconds, attoseconds_per_sample);
}

void stream_clock::save_state(state_writer &w) const {
    w.u32(rate);
    w.u32(0);
    w.i64(attoseconds_per_sample);
    w.i32(second);
    w.u32(sample_in_second);
    w.u64(total_samples);
}

void stream_clock::load_state(state_reader &r, const uint32_t *rates, uint32_t rate_count, board_time earliest,
                              board_time latest) {
    stream_clock c;
    c.rate = r.u32();
    r.u32();
    c.attoseconds_per_sample = r.i64();
    c.second = r.i32();
    c.sample_in_second = r.u32();
    c.total_samples = r.u64();
    stream_clock expect;
    expect.set_rate(c.rate);
    bool ok = std::find(rates, rates + rate_count, c.rate) != rates + rate_count && c.rate != 0 &&
              c.attoseconds_per_sample == expect.attoseconds_per_sample && c.sample_in_second < c.rate;
    // The position only ever moves to the one an update leaves, and the
    // total follows it sample for sample.
    ok = ok && c.position() >= c.position_at(earliest) && c.position() <= c.position_at(latest) &&
         uint64_t(c.position()) == c.total_samples;
    if (!ok) r.fail();
    if (!r.error) *this = c;
}

void sound_streams::start(double ym_samples_a_second, uint32_t oki_rate) {
    ym_rate = ym_samples_a_second;
    oki_clock = {};
    oki_clock.set_rate(oki_rate);
    pending_oki_rate = 0;
    ym_samples.clear();
    oki_samples.clear();
    ym_samples.reserve(ym_reserve);
    oki_samples.reserve(oki_reserve);
    resample_pos = 0;
}

// The chip's samples that begin before now: its samples keep its own clock.
void sound_streams::update_ym(ym2151_device &ym, board_time now) {
    const uint64_t due = ym.samples_by(now);
    uint64_t n = due > ym.samples ? due - ym.samples : 0;
    while (n > 0) {
        const auto chunk = uint32_t(std::min<uint64_t>(n, ym_chunk));
        int32_t left[ym_chunk] = {}, right[ym_chunk] = {};
        ym.generate(left, right, chunk);
        for (uint32_t i = 0; i < chunk; ++i)
            ym_samples.push_back(float(left[i]) * (1.0f / 32768.0f) * ym_gain +
                                 float(right[i]) * (1.0f / 32768.0f) * ym_gain);
        n -= chunk;
    }
}

void sound_streams::update_oki(oki6295 &oki, board_time now) {
    uint32_t n = oki_clock.samples_due(now);
    if (n == 0) return;
    size_t old = oki_samples.size();
    oki_samples.resize(old + n);
    float *p = oki_samples.data() + old;
    oki.generate(p, n);
    for (uint32_t i = 0; i < n; ++i) p[i] = p[i] * oki_gain;
}

void sound_streams::mix(ym2151_device &ym, oki6295 &oki, board_time now, std::vector<float> &out) {
    update_ym(ym, now);
    update_oki(oki, now);
    const int64_t a = int64_t(oki_clock.total_samples);
    const int64_t first = a - int64_t(oki_samples.size());
    const uint64_t c = resample_pos;
    size_t i = 0;
    for (; i < ym_samples.size(); ++i) {
        double h = pairing(c + i, oki_clock.rate, ym_rate);
        if (h >= double(a)) break;
        float v = 0.0f;
        if (h >= 0.0) {
            int64_t k = int64_t(std::floor(h));
            if (k >= first && k < a) v = oki_samples[size_t(k - first)];
        }
        out.push_back(v + ym_samples[i]);
    }
    ym_samples.erase(ym_samples.begin(), ym_samples.begin() + ptrdiff_t(i));
    resample_pos += i;
    double g = (double(resample_pos) * double(oki_clock.rate)) / ym_rate - 1.0;
    if (g > 0.0) {
        int64_t fg = int64_t(std::floor(g));
        if (fg > first) {
            int64_t drop = std::min<int64_t>(int64_t(oki_samples.size()), fg - first);
            oki_samples.erase(oki_samples.begin(), oki_samples.begin() + ptrdiff_t(drop));
        }
    }
}

bool sound_streams::held_index(uint64_t j, int64_t &index) const {
    const double h = pairing(j, oki_clock.rate, ym_rate);
    if (h < 0.0) return false;
    index = int64_t(std::floor(h)) - (int64_t(oki_clock.total_samples) - int64_t(oki_samples.size()));
    return true;
}

void sound_streams::periodic_update(ym2151_device &ym, oki6295 &oki, board_time now, std::vector<float> &out) {
    update_ym(ym, now);
    update_oki(oki, now);
    if (pending_oki_rate == 0) return;
    mix(ym, oki, now, out);
    int64_t heard = 0, next = 0;
    const bool was_heard = resample_pos > 0 && held_index(resample_pos - 1, heard);
    // Count the stream in the new rate as if it had always run at it, so the
    // pairing keeps its place in time; the held samples keep the numbers just below.
    oki_clock.rebase(pending_oki_rate, now);
    pending_oki_rate = 0;
    // The new count can pair the next YM2151 sample with a held sample before the one
    // the hold has reached: that one is held on until the pairing passes it.
    if (was_heard && held_index(resample_pos, next) && next < heard && heard >= 0 &&
        heard < int64_t(oki_samples.size())) {
        const auto at = oki_samples.begin() + ptrdiff_t(heard);
        oki_samples.insert(at + 1, size_t(heard - next), *at);
    }
    const uint64_t a = oki_clock.total_samples;
    if (oki_samples.size() > a) oki_samples.erase(oki_samples.begin(), oki_samples.end() - ptrdiff_t(a));
}

void sound_streams::oki_rate_changed(uint32_t rate) { pending_oki_rate = rate == oki_clock.rate ? 0 : rate; }

// The YM2151's counter in the form of a stream clock's: a rate of 0 and its samples as the
// total.
void sound_streams::save_state(state_writer &w, const ym2151_device &ym) const {
    w.u32(ym_counts_clocks);
    w.u32(0);
    w.i64(0);
    w.i32(0);
    w.u32(0);
    w.u64(ym.samples);
    oki_clock.save_state(w);
    w.u32(pending_oki_rate);
}

void sound_streams::load_state(state_reader &r, ym2151_device &ym, uint32_t oki_clock_hz, board_time earliest,
                               board_time latest, bool &older_build) {
    const uint32_t oki_rates[2] = {oki6295::rate_for(oki_clock_hz, true), oki6295::rate_for(oki_clock_hz, false)};
    // The YM2151's samples: as this build counts them, the samples begun by a time from
    // `earliest` to `latest`. The builds before counted 55,930 a second: the stream then
    // stands where the chip's own clock has it at `latest`, its unmixed samples dropped.
    const uint32_t rate = r.u32();
    r.u32();
    const int64_t per_sample = r.i64();
    const int32_t second = r.i32();
    const uint32_t in_second = r.u32();
    const uint64_t total = r.u64();
    uint64_t made = 0;
    older_build = rate != ym_counts_clocks;
    if (rate == ym_counts_clocks) {
        made = total;
        if (per_sample != 0 || second != 0 || in_second != 0 || total < ym.samples_by(earliest) ||
            total > ym.samples_by(latest))
            r.fail();
    } else {
        stream_clock expect;
        expect.set_rate(old_ym_rate);
        if (rate != old_ym_rate || per_sample != expect.attoseconds_per_sample || in_second >= rate ||
            uint64_t(int64_t(second) * rate + in_second) != total)
            r.fail();
        made = ym.samples_by(latest);
    }
    stream_clock oki;
    oki.load_state(r, oki_rates, 2, earliest, latest);
    uint32_t pending = r.u32();
    if (pending != 0 && pending != oki_rates[0] && pending != oki_rates[1]) r.fail();
    if (r.error) return;
    ym.samples = made;
    oki_clock = oki;
    pending_oki_rate = pending;
    ym_samples.clear();
    oki_samples.clear();
    resample_pos = made;
}

} // namespace krv
