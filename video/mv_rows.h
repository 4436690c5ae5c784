// Row kernels of the tile drawers: layer-filtered copy of a pixmap row and the
// masked sprite row, in SSE2 where the host has it and in plain code otherwise.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MV_ROWS_SSE2 1
#endif

namespace mv::rows {

// Where (flags & mask) == value: dest pen = src pen and, when touch_prio,
// prio = (prio & prio_mask) | priority.
inline void select_copy(uint16_t *d, uint8_t *p, const uint16_t *s, const uint8_t *f, int32_t n,
                        uint8_t mask, uint8_t value, bool touch_prio, uint8_t prio_mask,
                        uint8_t priority) {
    int32_t i = 0;
#ifdef MV_ROWS_SSE2
    const __m128i vmask = _mm_set1_epi8(char(mask)), vvalue = _mm_set1_epi8(char(value));
    const __m128i vpm = _mm_set1_epi8(char(prio_mask)), vpri = _mm_set1_epi8(char(priority));
    for (; i + 16 <= n; i += 16) {
        const __m128i fl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f + i));
        const __m128i on8 = _mm_cmpeq_epi8(_mm_and_si128(fl, vmask), vvalue);
        const __m128i lo = _mm_unpacklo_epi8(on8, on8), hi = _mm_unpackhi_epi8(on8, on8);
        __m128i *dl = reinterpret_cast<__m128i *>(d + i), *dh = reinterpret_cast<__m128i *>(d + i + 8);
        const __m128i sl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i sh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8));
        _mm_storeu_si128(dl, _mm_or_si128(_mm_and_si128(lo, sl), _mm_andnot_si128(lo, _mm_loadu_si128(dl))));
        _mm_storeu_si128(dh, _mm_or_si128(_mm_and_si128(hi, sh), _mm_andnot_si128(hi, _mm_loadu_si128(dh))));
        if (touch_prio) {
            __m128i *pp = reinterpret_cast<__m128i *>(p + i);
            const __m128i pv = _mm_loadu_si128(pp);
            const __m128i np = _mm_or_si128(_mm_and_si128(pv, vpm), vpri);
            _mm_storeu_si128(pp, _mm_or_si128(_mm_and_si128(on8, np), _mm_andnot_si128(on8, pv)));
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m128i fl = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(f + i));
        const __m128i on8 = _mm_cmpeq_epi8(_mm_and_si128(fl, vmask), vvalue);
        const __m128i on16 = _mm_unpacklo_epi8(on8, on8);
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                         _mm_or_si128(_mm_and_si128(on16, sv), _mm_andnot_si128(on16, dv)));
        if (touch_prio) {
            const __m128i pv = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i));
            const __m128i np = _mm_or_si128(_mm_and_si128(pv, vpm), vpri);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p + i),
                             _mm_or_si128(_mm_and_si128(on8, np), _mm_andnot_si128(on8, pv)));
        }
    }
#endif
    for (; i < n; i++)
        if ((f[i] & mask) == value) {
            d[i] = s[i];
            if (touch_prio) p[i] = uint8_t((p[i] & prio_mask) | priority);
        }
}

// The prio values that keep a masked tile's pixel from being written: the set bits
// of `blocked`, listed once per tile for the vector path (which takes up to four).
struct blocked_set {
    uint32_t blocked;
    int count = 0;
    uint8_t values[4] = {};
    explicit blocked_set(uint32_t b) : blocked(b) {
        count = std::popcount(b);
        for (int k = 0; k < count && k < 4; k++, b &= b - 1) values[k] = uint8_t(std::countr_zero(b));
    }
};

// One row of a masked tile: a pen other than `transparent` (all pens when it is
// above 255) is written as base + pen where bit (prio & 31) of the blocked mask is
// clear; every such pixel's prio becomes 31.
inline void masked_row(uint16_t *d, uint8_t *p, const uint8_t *pens, int32_t n, uint32_t base,
                       const blocked_set &set, uint32_t transparent) {
    const uint32_t blocked = set.blocked;
    int32_t i = 0;
#ifdef MV_ROWS_SSE2
    const int nbits = set.count;
    if (nbits <= 4) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i vbase = _mm_set1_epi16(short(base));
        const __m128i v31 = _mm_set1_epi8(31);
        const __m128i vtrans = _mm_set1_epi8(char(transparent));
        const __m128i all = _mm_set1_epi8(char(0xFF));
        for (; i + 16 <= n; i += 16) {
            const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pens + i));
            const __m128i vis = transparent > 255 ? all : _mm_andnot_si128(_mm_cmpeq_epi8(pv, vtrans), all);
            const __m128i pr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const __m128i low = _mm_and_si128(pr, v31);
            __m128i blk = zero;
            for (int k = 0; k < nbits; k++)
                blk = _mm_or_si128(blk, _mm_cmpeq_epi8(low, _mm_set1_epi8(char(set.values[k]))));
            const __m128i wr = _mm_andnot_si128(blk, vis);
            const __m128i wlo = _mm_unpacklo_epi8(wr, wr), whi = _mm_unpackhi_epi8(wr, wr);
            const __m128i plo = _mm_add_epi16(_mm_unpacklo_epi8(pv, zero), vbase);
            const __m128i phi = _mm_add_epi16(_mm_unpackhi_epi8(pv, zero), vbase);
            __m128i *dl = reinterpret_cast<__m128i *>(d + i), *dh = reinterpret_cast<__m128i *>(d + i + 8);
            const __m128i dlo = _mm_loadu_si128(dl), dhi = _mm_loadu_si128(dh);
            _mm_storeu_si128(dl, _mm_or_si128(_mm_and_si128(wlo, plo), _mm_andnot_si128(wlo, dlo)));
            _mm_storeu_si128(dh, _mm_or_si128(_mm_and_si128(whi, phi), _mm_andnot_si128(whi, dhi)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i),
                             _mm_or_si128(_mm_and_si128(vis, v31), _mm_andnot_si128(vis, pr)));
        }
    }
#endif
    for (; i < n; i++) {
        const uint8_t pen = pens[i];
        if (transparent <= 255 && pen == transparent) continue;
        if (!((blocked >> (p[i] & 31)) & 1)) d[i] = uint16_t(base + pen);
        p[i] = 31;
    }
}

// out[j] = src[w - 1 - j] for a row of w (at most 32) pens.
inline void reverse(const uint8_t *src, int32_t w, uint8_t *out) {
#ifdef MV_ROWS_SSE2
    if (w == 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        v = _mm_shuffle_epi32(v, 0x1B);
        v = _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, 0xB1), 0xB1);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        return;
    }
#endif
    for (int32_t j = 0; j < w; j++) out[j] = src[w - 1 - j];
}

} // namespace mv::rows
