// WAV sound: the RIFF header of 16-bit stereo PCM and the samples, little-endian.
#include "formats/wav.h"

#include "platform/files.h"

namespace formats {

std::vector<uint8_t> wav_image(const std::vector<int16_t> &stereo, uint32_t rate) {
    const uint32_t data = uint32_t(stereo.size() * 2);
    // The header's 44 bytes are 12 for RIFF, 24 for fmt and 8 for data; the writes below fill them
    // in file order.
    std::vector<uint8_t> out(44 + size_t(data));
    size_t at = 0;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at++] = uint8_t(v >> (8 * i));
    };
    auto tag = [&](const char *t) {
        for (int i = 0; i < 4; ++i) out[at++] = uint8_t(t[i]);
    };
    tag("RIFF");
    // Counts what follows this field: 44 - 8 = 36 header bytes plus the samples.
    put(36 + data, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // PCM
    put(2, 2); // stereo
    put(rate, 4);
    // Bytes a second at 4 a frame: 48000 gives 192000.
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    tag("data");
    put(data, 4);
    // The cast keeps the two's complement bits, so -2 goes out as FE FF.
    for (int16_t v : stereo) put(uint16_t(v), 2);
    return out;
}

bool write_wav(const std::string &path, const std::vector<int16_t> &stereo, uint32_t rate) {
    const std::vector<uint8_t> file = wav_image(stereo, rate);
    return plat::write_file(path, file.data(), file.size());
}

} // namespace formats
