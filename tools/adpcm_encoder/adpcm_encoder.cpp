// ADPCM nibble coding with the chip's own decoding rule, and the
// phrase-table layout.
#include "tools/adpcm_encoder/adpcm_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "board/msm6295_adpcm.h"

namespace krv::adpcm {

namespace {

// Codes 16-bit samples as 4-bit ADPCM by running the decoder on each candidate nibble, and lays
// finished phrases out in a ROM image behind a table of their bounds. The codec state carries
// signal and step from one nibble to the next, so samples must be coded in playing order.
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

int32_t decode_nibble(codec_state &state, uint8_t nibble) {
    decode_step(state.signal, state.step, nibble & 0x0Fu);
    return state.signal;
}

uint8_t encode_sample(codec_state &state, int32_t target) {
    uint8_t best = 0;
    int32_t best_error = INT32_MAX;
    for (uint8_t n = 0; n < 16; ++n) {
        // Each candidate decodes on a copy, so a rejected one leaves no trace; on equal errors the
        // lowest nibble wins.
        codec_state trial = state;
        const int32_t error = std::abs(decode_nibble(trial, n) - target);
        if (error < best_error) {
            best_error = error;
            best = n;
        }
    }
    // Advances the real state exactly as a decoder playing this nibble would.
    decode_nibble(state, best);
    return best;
}

std::vector<uint8_t> encode(const int16_t *samples, size_t count) {
    std::vector<uint8_t> bytes((count + 1) / 2, 0);
    codec_state state;
    for (size_t i = 0; i < bytes.size() * 2; ++i) {
        // An odd count leaves a spare low nibble, which aims at the current signal to hold the
        // level: 3 samples give 2 bytes.
        const int32_t target = i < count ? clamp(samples[i], -2048, 2047) : state.signal;
        const uint8_t n = encode_sample(state, target);
        bytes[i / 2] |= uint8_t(i % 2 == 0 ? n << 4 : n);
    }
    return bytes;
}

bool build_rom(const std::vector<std::vector<uint8_t>> &phrases, uint32_t first, size_t rom_size,
               std::vector<uint8_t> &rom, std::string &error) {
    if (rom_size < phrase_table_bytes || rom_size > 0x40000) {
        error = "sample ROM size must be 1 KB to 256 KB";
        return false;
    }
    if (first + phrases.size() > phrase_entries) {
        error = "phrase numbers pass 127";
        return false;
    }
    std::vector<uint8_t> out(rom_size, 0);
    size_t at = phrase_table_bytes;
    for (size_t i = 0; i < phrases.size(); ++i) {
        const std::vector<uint8_t> &p = phrases[i];
        if (p.empty()) {
            error = "phrase " + std::to_string(first + i) + " is empty";
            return false;
        }
        // Cannot wrap, since at never passes rom_size.
        if (p.size() > rom_size - at) {
            error = "phrase " + std::to_string(first + i) + " does not fit in the sample ROM";
            return false;
        }
        // The stop address is inclusive: 16 bytes at 0x400 are stored as 00 04 00, 00 04 0F.
        const uint32_t start = uint32_t(at), stop = uint32_t(at + p.size() - 1);
        uint8_t *entry = &out[(first + i) * 8];
        const uint32_t fields[2] = {start, stop};
        for (int f = 0; f < 2; ++f)
            for (int b = 0; b < 3; ++b) entry[f * 3 + b] = uint8_t(fields[f] >> (16 - 8 * b));
        std::copy(p.begin(), p.end(), out.begin() + ptrdiff_t(at));
        at += p.size();
    }
    // Swapped in only on success, so a failed build leaves the caller's rom untouched.
    rom.swap(out);
    return true;
}

// An unused, all-zero entry still returns true, with both bounds 0.
bool phrase_bounds(const std::vector<uint8_t> &rom, uint32_t p, uint32_t &start, uint32_t &stop) {
    if (p >= phrase_entries || rom.size() < phrase_table_bytes) return false;
    const uint8_t *e = &rom[p * 8];
    start = ((uint32_t(e[0]) << 16) | (uint32_t(e[1]) << 8) | e[2]) & 0x3FFFF;
    stop = ((uint32_t(e[3]) << 16) | (uint32_t(e[4]) << 8) | e[5]) & 0x3FFFF;
    return true;
}

} // namespace krv::adpcm
