// The CRC-32 of a buffer is an affine function of any 32 of its bits, and
// for four consecutive bytes that function is invertible: solve for the
// bytes by elimination over GF(2).
#include "tools/crc_forge/crc_forge.h"

#include <utility>
#include <zlib.h>

namespace krv {

namespace {

uint32_t crc_span(uint32_t crc, const uint8_t *p, size_t n) {
    while (n > 0) {
        uInt chunk = n > 0x40000000u ? 0x40000000u : uInt(n);
        crc = uint32_t(::crc32(crc, p, chunk));
        p += chunk;
        n -= chunk;
    }
    return crc;
}

} // namespace

bool crc_forge(uint8_t *data, size_t size, size_t at, uint32_t target) {
    if (size < 4 || at > size - 4) return false;
    const size_t tail = size - at - 4;
    const uint32_t head_crc = crc_span(0, data, at);
    const uint32_t tail_crc = crc_span(0, data + at + 4, tail);
    auto total = [&](uint32_t x) {
        uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
        uint32_t mid = crc_span(head_crc, b, 4);
        return uint32_t(::crc32_combine(mid, tail_crc, z_off_t(tail)));
    };
    // Column j: how bit j of the four bytes changes the final CRC.
    const uint32_t base = total(0);
    uint32_t rows[32], rhs[32], column[32];
    for (int j = 0; j < 32; ++j) column[j] = total(1u << j) ^ base;
    // Row i of the system: bit i of the CRC as a mask over the 32 unknowns.
    uint32_t want = target ^ base;
    for (int i = 0; i < 32; ++i) {
        rows[i] = 0;
        for (int j = 0; j < 32; ++j) rows[i] |= ((column[j] >> i) & 1u) << j;
        rhs[i] = (want >> i) & 1u;
    }
    for (int j = 0; j < 32; ++j) {
        int p = j;
        while (p < 32 && !((rows[p] >> j) & 1u)) ++p;
        if (p == 32) return false;
        std::swap(rows[p], rows[j]);
        std::swap(rhs[p], rhs[j]);
        for (int q = 0; q < 32; ++q)
            if (q != j && ((rows[q] >> j) & 1u)) {
                rows[q] ^= rows[j];
                rhs[q] ^= rhs[j];
            }
    }
    uint32_t x = 0;
    for (int j = 0; j < 32; ++j) x |= rhs[j] << j;
    for (int k = 0; k < 4; ++k) data[at + k] = uint8_t(x >> (8 * k));
    return true;
}

} // namespace krv
