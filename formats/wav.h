// WAV sound: 16-bit stereo PCM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formats {

// The WAV file of interleaved left, right samples at rate frames a second.
std::vector<uint8_t> wav_image(const std::vector<int16_t> &stereo, uint32_t rate);
// Writes that file through plat::write_file, with its rules for the path.
bool write_wav(const std::string &path, const std::vector<int16_t> &stereo, uint32_t rate);

} // namespace formats
