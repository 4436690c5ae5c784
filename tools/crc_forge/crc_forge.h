// Sets four chosen bytes of a buffer so that its CRC-32 (the zip one)
// becomes a chosen value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv {

// Overwrites data[at .. at + 3] so that the CRC-32 of data[0 .. size) is
// target. False (data untouched) when the four bytes do not fit.
bool crc_forge(uint8_t *data, size_t size, size_t at, uint32_t target);

} // namespace krv
