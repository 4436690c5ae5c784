// Audio output: device and rate-converting stream, volume, queue limits and counters.
#include <cstring>

#include "frontend/fe_api.h"

static int16_t g_scaled[4096 * 2];
static uint8_t g_chunk[16384];

int fe_audio_buffer_frames(int latency_ms)
{
    if (latency_ms < 24)
        return 256;
    for (int d = 256; d <= 2048; d *= 2)
        if (d * 2000 / 48000 >= latency_ms / 4)
            return 2 * d;
    return 4096;
}

int fe_audio_gain(int volume, int mute)
{
    return mute ? 0 : volume * 256 / 100;
}

int16_t fe_audio_scale(int16_t sample, int gain)
{
    return int16_t((gain * int32_t(sample)) >> 8);
}

int fe_audio_should_drop(uint32_t queued, int byte_rate, int latency_ms)
{
    if (byte_rate < 1000)
        return 0;
    return int64_t(queued) > int64_t(byte_rate / 1000) * (latency_ms + 20) * 2;
}

void fe_close_audio()
{
    if (g_fe.audio_device)
        SDL_CloseAudioDevice(g_fe.audio_device);
    g_fe.audio_device = 0;
    if (g_fe.audio_stream)
        SDL_FreeAudioStream(g_fe.audio_stream);
    g_fe.audio_stream = nullptr;
}

void fe_open_audio()
{
    fe_close_audio();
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
        if (!dev)
            fe_log("audio device '%s' unavailable (%s); using default", g_fe.settings.device, SDL_GetError());
    }
    if (!dev)
        dev = SDL_OpenAudioDevice(nullptr, 0, &want, &got, allow);
    if (!dev) {
        fe_log("audio disabled: %s", SDL_GetError());
        return;
    }
    g_fe.audio_device = dev;
    g_fe.audio_spec = got;
    g_fe.audio_stream = SDL_NewAudioStream(AUDIO_S16SYS, 2, int(g_fe.adapter->sample_rate + 0.5), got.format,
                                           got.channels, got.freq);
    fe_log("audio: %d Hz, %d ch, buffer %d samples, target latency %d ms", got.freq, int(got.channels),
           int(got.samples), g_fe.settings.latency_ms);
    SDL_PauseAudioDevice(dev, 0);
}

void fe_push_audio(const int16_t *samples, int frames)
{
    if (!g_fe.audio_device || !g_fe.audio_stream || frames <= 0)
        return;
    int g = fe_audio_gain(g_fe.settings.volume, g_fe.settings.mute);
    if (frames > 4096)
        frames = 4096;
    for (int i = 0; i < frames * 2; i++)
        g_scaled[i] = fe_audio_scale(samples[i], g);
    SDL_AudioStreamPut(g_fe.audio_stream, g_scaled, frames * 4);
    const SDL_AudioSpec &s = g_fe.audio_spec;
    int rate = s.channels * s.freq * int(SDL_AUDIO_BITSIZE(s.format) / 8);
    for (;;) {
        int got = SDL_AudioStreamGet(g_fe.audio_stream, g_chunk, sizeof g_chunk);
        if (got <= 0)
            break;
        uint32_t queued = SDL_GetQueuedAudioSize(g_fe.audio_device);
        if (queued == 0 && g_fe.frame_count > 120)
            g_fe.audio_underruns++;
        if (fe_audio_should_drop(queued, rate, g_fe.settings.latency_ms)) {
            g_fe.audio_drops++;
            continue;
        }
        SDL_QueueAudio(g_fe.audio_device, g_chunk, Uint32(got));
    }
}

void fe_audio_flush()
{
    if (g_fe.audio_device)
        SDL_ClearQueuedAudio(g_fe.audio_device);
    if (g_fe.audio_stream)
        SDL_AudioStreamClear(g_fe.audio_stream);
}
