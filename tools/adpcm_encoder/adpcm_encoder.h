// 4-bit OKI/Dialogic ADPCM encoding for the board's MSM6295, and the sample
// ROM it plays from: a 128-entry phrase table in the first 1,024 bytes,
// then the phrases' nibbles, high nibble first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krv::adpcm {

// Decoder state shared by encoder and decoder: signal -2048..2047, step 0..48.
struct codec_state {
    int32_t signal = 0;
    int32_t step = 0;
};

// Applies one nibble the way the chip does; returns the new signal.
int32_t decode_nibble(codec_state &state, uint8_t nibble);

// The nibble whose decoded signal comes closest to target (12-bit);
// advances the state by it.
uint8_t encode_sample(codec_state &state, int32_t target);

// Packs 12-bit samples into bytes, high nibble first, starting from a
// silent state; an odd count gets one padding nibble that holds the level.
std::vector<uint8_t> encode(const int16_t *samples, size_t count);

constexpr size_t phrase_table_bytes = 1024;
constexpr uint32_t phrase_entries = 128;

// Builds a sample ROM of rom_size bytes: phrases[i] becomes phrase number
// first + i, placed one after another from byte 1,024 on. Entry p holds the
// 24-bit big-endian start and inclusive stop addresses. False with a reason
// when a phrase is empty, a number passes 127 or the data does not fit.
bool build_rom(const std::vector<std::vector<uint8_t>> &phrases, uint32_t first, size_t rom_size,
               std::vector<uint8_t> &rom, std::string &error);

// Start and inclusive stop address of phrase p as a ROM's table gives them
// (18 bits); false when p is beyond the table or the ROM is shorter.
bool phrase_bounds(const std::vector<uint8_t> &rom, uint32_t p, uint32_t &start, uint32_t &stop);

} // namespace krv::adpcm
