// The board's OKI MSM6295: four voices playing 4-bit ADPCM phrases from the
// sample ROM, driven by command bytes; the board pulls its output as floats.
#pragma once

#include "base/state_io.h"

#include <cstdint>

namespace krv {

struct oki_adpcm {
    int32_t signal = 0; // -2048..2047
    int32_t step = 0;   // 0..48
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    uint8_t reserved3 = 0;
};

struct oki_voice {
    oki_adpcm adpcm;
    uint8_t playing = 0;
    uint32_t phrase_start = 0;
    uint32_t nibble = 0;
    uint32_t nibble_count = 0;
    float volume = 0.0f;
};

using oki_flush_cb = void (*)(void *user);
using oki_rate_cb = void (*)(void *user, uint32_t rate);

struct oki6295 {
    static constexpr uint32_t state_size = 141;
    static constexpr uint32_t address_mask = 0x3ffff;

    const uint8_t *rom = nullptr;
    uint32_t rom_size = 0;
    void *user = nullptr;
    oki_flush_cb flush = nullptr;
    oki_rate_cb rate_changed = nullptr;
    uint32_t clock = 0;
    oki_voice voices[4];
    int32_t pending_phrase = -1;
    uint8_t pin7 = 0;

    // Output rate for a clock and pin-7 level: clock / 132 high, clock / 165 low.
    static constexpr uint32_t rate_for(uint32_t clock, bool pin7) { return clock / (pin7 ? 132 : 165); }

    void init(uint32_t clock_hz, bool pin7_level);
    void reset();
    void write_command(uint8_t data);
    uint8_t read_status();
    void set_pin7(bool level);
    void generate(float *out, uint32_t count);
    void save_state(state_writer &w) const;
    // Fails (reader error set, chip untouched) on a value out of its range.
    void load_state(state_reader &r);

private:
    void do_flush() {
        if (flush) flush(user);
    }
    uint8_t rom_byte(uint32_t address) const { return address < rom_size ? rom[address] : 0; }
};

} // namespace krv
