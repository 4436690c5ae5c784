// Audio output: device and rate-converting stream, volume, rate control of the
// queue, queue limits and counters.
#include <cmath>
#include <cstring>

#include "frontend/fe_api.h"

static int16_t g_scaled[4096 * 2];
// The resampler's input (three frames of history, then the frame's samples) and output.
static int16_t g_work[(4096 + 3) * 2];
static int16_t g_stretched[4608 * 2];
static uint8_t g_chunk[16384];

namespace {
// How far the resampling ratio may move, and the whole rate change when the
// pacing can follow too. The pacing takes the lasting part (the integral)
// beyond pace_from and whatever the ratio cannot reach, so a device off by
// less than pace_from leaves the game at its exact rate once settled.
constexpr double ratio_reach = 0.005;
constexpr double pace_reach = 0.015;
constexpr double pace_from = 0.004;
// Proportional and integral gains (per ms of queue error, and per ms second):
// a critically damped loop of about 3.3 s, which absorbs a 1 % rate step
// within some 12 ms of queue.
constexpr double gain_p = 6e-4;
constexpr double gain_i = 9e-5;
constexpr double level_smoothing_s = 0.5;

uint32_t device_queued_cb(void *) { return SDL_GetQueuedAudioSize(g_fe.audio_device); }
void device_queue_cb(void *, const void *data, uint32_t bytes) { SDL_QueueAudio(g_fe.audio_device, data, bytes); }
void device_clear_cb(void *) { SDL_ClearQueuedAudio(g_fe.audio_device); }
const fe_audio_sink g_device_sink = {device_queued_cb, device_queue_cb, device_clear_cb, nullptr};
const fe_audio_sink *g_sink = &g_device_sink;

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

void control_reset() {
    fe_audio_control &c = g_fe.audio_control;
    std::memset(&c, 0, sizeof c);
    c.ratio = 1;
    c.pace = 1;
    c.base = 1;
    c.pace_follows = 1;
    c.position = 1;
}

// One step of the loop from the queue level seen at a push of dt seconds of sound.
void control_update(double level_ms, double dt) {
    fe_audio_control &c = g_fe.audio_control;
    c.level_ms += (level_ms - c.level_ms) * clampd(dt / level_smoothing_s, 0, 1);
    double error = c.level_ms - g_fe.settings.latency_ms;
    double reach = c.pace_follows ? pace_reach : ratio_reach;
    c.integral = clampd(c.integral - gain_i * error * dt, -reach, reach);
    double demand = clampd(c.integral - gain_p * error, -reach, reach);
    double paced = c.pace_follows ? c.integral - clampd(c.integral, -pace_from, pace_from) : 0;
    double r = clampd(demand - paced, -ratio_reach, ratio_reach);
    c.ratio = 1 + r;
    c.pace = c.pace_follows ? 1 + (demand - r) : 1;
}

// Resamples stereo frames by r output frames per input frame with a four-point
// cubic through the last frames of the previous call; at r = 1 it passes the
// samples through unchanged, one frame late.
int stretch(const int16_t *in, int frames, double r) {
    fe_audio_control &c = g_fe.audio_control;
    std::memcpy(g_work, c.history, sizeof c.history);
    std::memcpy(g_work + 6, in, size_t(frames) * 4);
    const int cap = int(sizeof g_stretched / 4);
    const double step = 1.0 / r;
    double t = c.position;
    int n = 0;
    for (; t < frames + 1 && n < cap; t += step, n++) {
        int i = int(t);
        double f = t - i;
        for (int ch = 0; ch < 2; ch++) {
            double p0 = g_work[(i - 1) * 2 + ch], p1 = g_work[i * 2 + ch];
            double p2 = g_work[(i + 1) * 2 + ch], p3 = g_work[(i + 2) * 2 + ch];
            double v = p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
            g_stretched[n * 2 + ch] = int16_t(std::lrint(clampd(v, -32768, 32767)));
        }
    }
    c.position = t - frames < 1 ? 1 : t - frames;
    std::memcpy(c.history, g_work + size_t(frames) * 2, sizeof c.history);
    return n;
}

// Fills the queue up to the target latency with silence.
void prime(uint32_t queued, int byte_rate, int frame_bytes) {
    uint32_t want = uint32_t(int64_t(byte_rate) * g_fe.settings.latency_ms / 1000);
    want -= want % uint32_t(frame_bytes);
    std::memset(g_chunk, g_fe.audio_spec.silence, sizeof g_chunk);
    for (uint32_t have = queued; have < want;) {
        uint32_t n = want - have < sizeof g_chunk ? want - have : uint32_t(sizeof g_chunk);
        g_sink->queue(g_sink->user, g_chunk, n);
        have += n;
    }
    g_fe.audio_control.level_ms = g_fe.settings.latency_ms;
    g_fe.audio_control.primed = 1;
}
} // namespace

void fe_audio_set_sink(const fe_audio_sink *sink) { g_sink = sink ? sink : &g_device_sink; }

double fe_audio_pacing(int display_sync_hz) {
    fe_audio_control &c = g_fe.audio_control;
    if (!g_fe.audio_device || !g_fe.audio_stream || c.ratio == 0)
        control_reset(); // nothing to follow, or a record never set up
    c.pace_follows = display_sync_hz <= 0;
    c.base = 1;
    if (!c.pace_follows) {
        // One frame per refresh: the game's sound comes at refresh / frame rate of its speed.
        c.base = g_fe.adapter->frame_rate / display_sync_hz;
        c.pace = 1;
        c.integral = clampd(c.integral, -ratio_reach, ratio_reach);
    }
    return c.pace;
}

int fe_audio_buffer_frames(int latency_ms) {
    if (latency_ms < 24) return 256;
    for (int d = 256; d <= 2048; d *= 2)
        if (d * 2000 / 48000 >= latency_ms / 4) return 2 * d;
    return 4096;
}

int fe_audio_gain(int volume, int mute) { return mute ? 0 : volume * 256 / 100; }

int16_t fe_audio_scale(int16_t sample, int gain) { return int16_t((gain * int32_t(sample)) >> 8); }

int fe_audio_should_drop(uint32_t queued, int byte_rate, int latency_ms) {
    if (byte_rate < 1000) return 0;
    return int64_t(queued) > int64_t(byte_rate / 1000) * (latency_ms + 20) * 2;
}

void fe_close_audio() {
    if (g_fe.audio_device) SDL_CloseAudioDevice(g_fe.audio_device);
    g_fe.audio_device = 0;
    if (g_fe.audio_stream) SDL_FreeAudioStream(g_fe.audio_stream);
    g_fe.audio_stream = nullptr;
}

void fe_open_audio() {
    fe_close_audio();
    control_reset();
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = Uint16(fe_audio_buffer_frames(g_fe.settings.latency_ms));
    const int allow = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
    SDL_AudioSpec got{};
    SDL_AudioDeviceID dev = 0;
    if (g_fe.settings.device[0]) {
        dev = SDL_OpenAudioDevice(g_fe.settings.device, 0, &want, &got, allow);
        if (!dev) fe_log("audio device '%s' unavailable (%s); using default", g_fe.settings.device, SDL_GetError());
    }
    if (!dev) dev = SDL_OpenAudioDevice(nullptr, 0, &want, &got, allow);
    if (!dev) {
        fe_log("audio disabled: %s", SDL_GetError());
        return;
    }
    g_fe.audio_device = dev;
    g_fe.audio_spec = got;
    g_fe.audio_stream =
        SDL_NewAudioStream(AUDIO_S16SYS, 2, int(g_fe.adapter->sample_rate + 0.5), got.format, got.channels, got.freq);
    fe_log("audio: %d Hz, %d ch, buffer %d samples, target latency %d ms", got.freq, int(got.channels),
           int(got.samples), g_fe.settings.latency_ms);
    SDL_PauseAudioDevice(dev, 0);
}

void fe_push_audio(const int16_t *samples, int frames) {
    if (!g_fe.audio_device || !g_fe.audio_stream || frames <= 0) return;
    int g = fe_audio_gain(g_fe.settings.volume, g_fe.settings.mute);
    if (frames > 4096) frames = 4096;
    for (int i = 0; i < frames * 2; i++) g_scaled[i] = fe_audio_scale(samples[i], g);
    const SDL_AudioSpec &s = g_fe.audio_spec;
    int frame_bytes = s.channels * int(SDL_AUDIO_BITSIZE(s.format) / 8);
    int rate = frame_bytes * s.freq;
    fe_audio_control &c = g_fe.audio_control;
    uint32_t queued = g_sink->queued(g_sink->user);
    if (queued == 0 && c.primed && g_fe.frame_count > 120)
        g_fe.audio_underruns++; // the device ran dry; a flush on purpose is no underrun
    double seconds = frames / g_fe.adapter->sample_rate;
    if (rate >= 1000 && (queued == 0 || !c.primed))
        prime(queued, rate, frame_bytes);
    else if (rate >= 1000)
        // The level is the queue half way through this frame; when frames run by
        // time it takes the time already due for the next frame in place of
        // that half, so the steps of whole frames do not show.
        control_update(queued * 1000.0 / rate + (c.pace_follows ? g_fe.pace_acc_ms : seconds * 500.0), seconds);
    int out = stretch(g_scaled, frames, c.ratio * c.base);
    SDL_AudioStreamPut(g_fe.audio_stream, g_stretched, out * 4);
    for (;;) {
        int got = SDL_AudioStreamGet(g_fe.audio_stream, g_chunk, sizeof g_chunk);
        if (got <= 0) break;
        if (fe_audio_should_drop(g_sink->queued(g_sink->user), rate, g_fe.settings.latency_ms)) {
            g_fe.audio_drops++;
            continue;
        }
        g_sink->queue(g_sink->user, g_chunk, Uint32(got));
    }
}

void fe_audio_flush() {
    if (g_fe.audio_device) g_sink->clear(g_sink->user);
    if (g_fe.audio_stream) SDL_AudioStreamClear(g_fe.audio_stream);
    fe_audio_control &c = g_fe.audio_control;
    c.primed = 0;
    c.position = 1;
    std::memset(c.history, 0, sizeof c.history);
}
