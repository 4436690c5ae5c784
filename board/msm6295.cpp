// The MSM6295 model: command decoding, phrase playback and state.
#include "board/msm6295.h"

#include <cmath>

#include "board/msm6295_adpcm.h"

namespace krv {

namespace {

// Indexed by the low four bits of a start command's second byte; entries 9 to 15 are silent. Each
// value is an exact binary fraction, and load_state compares gains against them with ==.
constexpr float oki_volume_table[16] = {1.0f,    0.6875f, 0.5f, 0.34375f, 0.25f, 0.1875f, 0.125f, 0.09375f,
                                        0.0625f, 0.0f,    0.0f, 0.0f,     0.0f,  0.0f,    0.0f,   0.0f};
// Longest phrase the 18-bit addresses allow.
constexpr uint32_t nibble_count_max = 2 * oki6295::address_mask + 2;

} // namespace

void oki6295::init(uint32_t clock_hz, bool pin7_level) {
    clock = clock_hz;
    for (auto &v : voices) v = oki_voice{};
    pending_phrase = -1;
    pin7 = pin7_level ? 1 : 0;
}

void oki6295::reset() {
    do_flush();
    // Only the playing flag drops. Position, gain and decoder stay as they were, and load_state
    // accepts such a voice stopped partway through its phrase.
    for (auto &v : voices) v.playing = 0;
}

// A start takes two bytes: the first has bit 7 set and carries the phrase number, the second picks
// voices in bits 4 to 7 and the gain in bits 0 to 3. With no phrase pending, a byte without bit 7
// stops voices. do_flush runs before any voice changes, so it still sees the old ones.
void oki6295::write_command(uint8_t data) {
    if (pending_phrase < 0) {
        if (data & 0x80) {
            pending_phrase = data & 0x7f;
            return;
        }
        do_flush();
        // Bits 3 to 6 stand for voices 0 to 3: 0x28 stops voices 0 and 2.
        for (int i = 0; i < 4; ++i)
            if (data & (8 << i)) voices[i].playing = 0;
        return;
    }
    do_flush();
    // Each phrase has an 8-byte table entry: three bytes of start address, then three of stop,
    // high byte first. Phrase 2 is read from byte 16.
    uint32_t entry = uint32_t(pending_phrase) * 8;
    auto addr = [&](uint32_t at) {
        return ((uint32_t(rom_byte(at)) << 16) | (uint32_t(rom_byte(at + 1)) << 8) | rom_byte(at + 2)) & address_mask;
    };
    uint32_t start = addr(entry), stop = addr(entry + 3);
    float gain = oki_volume_table[data & 15];
    for (int i = 0; i < 4; ++i) {
        oki_voice &v = voices[i];
        // A voice still playing keeps its phrase, and an empty or reversed range starts nothing.
        if (!(data & (16 << i)) || v.playing || start >= stop) continue;
        v.adpcm = oki_adpcm{};
        v.phrase_start = start;
        v.nibble = 0;
        // The stop byte is played too: start 0x100 and stop 0x1FF give 2 * 255 + 2 = 512 nibbles,
        // or 256 bytes.
        v.nibble_count = 2 * (stop - start) + 2;
        v.volume = gain;
        v.playing = 1;
    }
    // Cleared even when no voice started, so the next byte is read as a new command.
    pending_phrase = -1;
}

uint8_t oki6295::read_status() {
    do_flush();
    uint8_t s = 0xf0;
    for (int i = 0; i < 4; ++i)
        if (voices[i].playing) s |= uint8_t(1 << i);
    return s;
}

void oki6295::set_pin7(bool level) {
    pin7 = level ? 1 : 0;
    if (rate_changed) rate_changed(user, rate_for(clock, level));
}

void oki6295::generate(float *out, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) out[k] = 0.0f;
    for (auto &v : voices) {
        if (!v.playing) continue;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t address = v.phrase_start + v.nibble / 2;
            // The high nibble plays first. Past the end of the ROM the nibble is 0, and the phrase
            // still runs its full length.
            uint32_t n = address < rom_size ? ((v.nibble & 1) ? rom[address] & 15 : rom[address] >> 4) : 0;
            oki_adpcm &a = v.adpcm;
            adpcm::decode_step(a.signal, a.step, n);
            out[k] = out[k] + (float(a.signal) * v.volume) * (1.0f / 2048.0f);
            if (++v.nibble >= v.nibble_count) {
                v.playing = 0;
                break;
            }
        }
    }
    // Clamped only after all voices are summed, since together they can exceed full scale.
    for (uint32_t k = 0; k < count; ++k) out[k] = out[k] < -1.0f ? -1.0f : out[k] > 1.0f ? 1.0f : out[k];
}

void oki6295::save_state(state_writer &w) const {
    w.i32(pending_phrase);
    w.u8(pin7);
    for (const auto &v : voices) {
        w.u8(v.playing);
        w.u32(v.nibble);
        w.u32(v.nibble_count);
        w.i32(v.adpcm.signal);
        w.i32(v.adpcm.step);
        w.i32(v.adpcm.reserved1);
        w.i32(v.adpcm.reserved2);
        w.u8(v.adpcm.reserved3);
        w.f32(v.volume);
        w.u32(v.phrase_start);
    }
}

void oki6295::load_state(state_reader &r) {
    int32_t phrase = r.i32();
    uint8_t level = r.u8();
    bool ok = phrase >= -1 && phrase <= 127 && level <= 1;
    // Read into locals so that a refused state leaves this chip's fields untouched.
    oki_voice loaded[4];
    for (auto &v : loaded) {
        v.playing = r.u8();
        v.nibble = r.u32();
        v.nibble_count = r.u32();
        v.adpcm.signal = r.i32();
        v.adpcm.step = r.i32();
        v.adpcm.reserved1 = r.i32();
        v.adpcm.reserved2 = r.i32();
        v.adpcm.reserved3 = r.u8();
        v.volume = r.f32();
        v.phrase_start = r.u32();
        // A voice's gain is one of the attenuation table's (0 before its first start).
        bool gain_ok = v.volume == 0.0f;
        for (float g : oki_volume_table) gain_ok = gain_ok || v.volume == g;
        ok = ok && gain_ok;
        ok = ok && v.playing <= 1 && v.adpcm.step >= 0 && v.adpcm.step <= adpcm::step_max && v.adpcm.signal >= -2048 &&
             v.adpcm.signal <= 2047 && std::isfinite(v.volume) && v.volume >= 0.0f && v.volume <= 1.0f &&
             v.nibble_count <= nibble_count_max && v.nibble <= v.nibble_count && v.phrase_start <= address_mask;
        // A started voice holds its phrase's nibble count (two per byte, two
        // bytes at least) with the phrase inside the ROM's addresses and stops
        // at the end of it; a voice never started is all zero. Before the
        // first nibble the decoder is at rest.
        const bool never_started = v.nibble_count == 0 && v.nibble == 0 && !v.playing && v.phrase_start == 0;
        const bool phrase_ok = v.nibble_count >= 4 && v.nibble_count % 2 == 0 &&
                               v.phrase_start + v.nibble_count / 2 - 1 <= address_mask &&
                               (!v.playing || v.nibble < v.nibble_count);
        ok = ok && (never_started ? v.volume == 0.0f : phrase_ok) &&
             (v.nibble != 0 || (v.adpcm.signal == 0 && v.adpcm.step == 0));
    }
    if (!ok) r.fail();
    if (r.error) return;
    pending_phrase = phrase;
    pin7 = level;
    for (int i = 0; i < 4; ++i) voices[i] = loaded[i];
}

} // namespace krv
