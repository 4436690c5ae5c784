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

// Where (flags & mask) == value: dest pen = src pen and, with TouchPrio,
// prio = (prio & prio_mask) | priority.
template <bool TouchPrio> inline void select_copy(uint16_t *d, uint8_t *p, const uint16_t *s, const uint8_t *f,
                                                  int32_t n, uint8_t mask, uint8_t value, uint8_t prio_mask,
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
        if constexpr (TouchPrio) {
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
        if constexpr (TouchPrio) {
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
            if (TouchPrio) p[i] = uint8_t((p[i] & prio_mask) | priority);
        }
}

// prio = (prio & prio_mask) | priority over n bytes.
inline void merge_prio(uint8_t *p, int32_t n, uint8_t prio_mask, uint8_t priority) {
    int32_t i = 0;
#ifdef MV_ROWS_SSE2
    const __m128i vpm = _mm_set1_epi8(char(prio_mask)), vpri = _mm_set1_epi8(char(priority));
    for (; i + 16 <= n; i += 16) {
        __m128i *pp = reinterpret_cast<__m128i *>(p + i);
        _mm_storeu_si128(pp, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(pp), vpm), vpri));
    }
#endif
    for (; i < n; i++) p[i] = uint8_t((p[i] & prio_mask) | priority);
}

// Bit i set where (a[i] & mask) == value, for n <= 64 bytes. The vector code reads
// whole groups of 16, so up to 15 bytes past a[n - 1] must be readable.
inline uint64_t match_bits(const uint8_t *a, int32_t n, uint8_t mask, uint8_t value) {
    uint64_t bits = 0;
    int32_t i = 0;
#ifdef MV_ROWS_SSE2
    const __m128i vmask = _mm_set1_epi8(char(mask)), vvalue = _mm_set1_epi8(char(value));
    for (; i < n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const uint32_t m = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, vmask), vvalue)));
        bits |= uint64_t(m) << i;
    }
#else
    for (; i < n; i++) bits |= uint64_t((a[i] & mask) == value) << i;
#endif
    return n >= 64 ? bits : bits & ((uint64_t(1) << n) - 1);
}

// The smallest and largest pen seen by pens_row.
struct pen_range {
    uint8_t lo = 0xFF, hi = 0;
};

// out[j] = base + (s[j] & pen_mask) for a row of n pens, written right to left when
// reversed (out[n - 1 - j]); widens the range by the pens seen.
inline void pens_row(uint16_t *out, const uint8_t *s, int32_t n, uint8_t pen_mask, uint16_t base, bool reversed,
                     pen_range &range) {
    int32_t i = 0;
#ifdef MV_ROWS_SSE2
    if (n >= 8) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i vpm = _mm_set1_epi8(char(pen_mask));
        const __m128i vbase = _mm_set1_epi16(short(base));
        __m128i vlo = _mm_set1_epi8(char(range.lo)), vhi = _mm_set1_epi8(char(range.hi));
        for (; i + 8 <= n; i += 8) {
            __m128i v = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + i)), vpm);
            v = _mm_unpacklo_epi64(v, v); // both halves real pens for the range
            vlo = _mm_min_epu8(vlo, v);
            vhi = _mm_max_epu8(vhi, v);
            __m128i w = _mm_add_epi16(_mm_unpacklo_epi8(v, zero), vbase);
            if (reversed) {
                w = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(w, 0x1B), 0x1B), 0x4E);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 8 - i), w);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), w);
            }
        }
        // Both halves hold the same lanes: fold the low eight into lane 0.
        vlo = _mm_min_epu8(vlo, _mm_srli_si128(vlo, 4));
        vhi = _mm_max_epu8(vhi, _mm_srli_si128(vhi, 4));
        vlo = _mm_min_epu8(vlo, _mm_srli_si128(vlo, 2));
        vhi = _mm_max_epu8(vhi, _mm_srli_si128(vhi, 2));
        vlo = _mm_min_epu8(vlo, _mm_srli_si128(vlo, 1));
        vhi = _mm_max_epu8(vhi, _mm_srli_si128(vhi, 1));
        range.lo = uint8_t(_mm_cvtsi128_si32(vlo));
        range.hi = uint8_t(_mm_cvtsi128_si32(vhi));
    }
#endif
    for (; i < n; i++) {
        const uint8_t pen = uint8_t(s[i] & pen_mask);
        out[reversed ? n - 1 - i : i] = uint16_t(base + pen);
        range.lo = pen < range.lo ? pen : range.lo;
        range.hi = pen > range.hi ? pen : range.hi;
    }
}

// The prio values whose bit is set in a blocked mask, up to four of them (the vector
// code compares against each); more than four leave only the plain code.
struct blocked_values {
    int count = 0;
    uint8_t values[4] = {};
    explicit blocked_values(uint32_t blocked) {
        count = std::popcount(blocked);
        for (int k = 0; k < count && k < 4; k++, blocked &= blocked - 1) values[k] = uint8_t(std::countr_zero(blocked));
    }
};

// Writes rows of a masked tile: a pen other than `transparent` (all pens when it is
// above 255) is written as base + pen where bit (prio & 31) of the blocked mask is
// clear; every such pixel's prio becomes 31. Count is the number of blocked values
// the vector code tests (0: plain code only).
template <int Count> class masked_writer {
public:
    masked_writer(uint32_t base, uint32_t blocked, uint32_t transparent, const blocked_values &bv)
        : base_(base), blocked_(blocked), transparent_(transparent) {
#ifdef MV_ROWS_SSE2
        for (int k = 0; k < Count; k++) values_[k] = _mm_set1_epi8(char(bv.values[k]));
        vbase_ = _mm_set1_epi16(short(base));
        vtrans_ = _mm_set1_epi8(char(transparent));
#else
        (void)bv;
#endif
    }

    // TestPen: the row may hold the transparent pen.
    template <bool TestPen> void row(uint16_t *d, uint8_t *p, const uint8_t *pens, int32_t n) const {
        int32_t i = 0;
#ifdef MV_ROWS_SSE2
        if constexpr (Count > 0) {
            if (n == 16) { // a whole 16-pixel row, the common case
                vector16<TestPen>(d, p, pens);
                return;
            }
            for (; i + 16 <= n; i += 16) vector16<TestPen>(d + i, p + i, pens + i);
        }
#endif
        for (; i < n; i++) {
            const uint8_t pen = pens[i];
            if (TestPen && pen == transparent_) continue;
            if (!((blocked_ >> (p[i] & 31)) & 1)) d[i] = uint16_t(base_ + pen);
            p[i] = 31;
        }
    }

private:
    uint32_t base_, blocked_, transparent_;
#ifdef MV_ROWS_SSE2
    __m128i values_[Count > 0 ? Count : 1];
    __m128i vbase_, vtrans_;

    template <bool TestPen> void vector16(uint16_t *d, uint8_t *p, const uint8_t *pens) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v31 = _mm_set1_epi8(31);
        const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pens));
        const __m128i pr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i low = _mm_and_si128(pr, v31);
        __m128i blk = _mm_cmpeq_epi8(low, values_[0]);
        for (int k = 1; k < Count; k++) blk = _mm_or_si128(blk, _mm_cmpeq_epi8(low, values_[k]));
        __m128i wr, np;
        if (TestPen) {
            const __m128i hidden = _mm_cmpeq_epi8(pv, vtrans_);
            wr = _mm_andnot_si128(_mm_or_si128(blk, hidden), _mm_set1_epi8(char(0xFF)));
            np = _mm_or_si128(_mm_andnot_si128(hidden, v31), _mm_and_si128(hidden, pr));
        } else {
            wr = _mm_andnot_si128(blk, _mm_set1_epi8(char(0xFF)));
            np = v31;
        }
        const __m128i wlo = _mm_unpacklo_epi8(wr, wr), whi = _mm_unpackhi_epi8(wr, wr);
        const __m128i plo = _mm_add_epi16(_mm_unpacklo_epi8(pv, zero), vbase_);
        const __m128i phi = _mm_add_epi16(_mm_unpackhi_epi8(pv, zero), vbase_);
        __m128i *dl = reinterpret_cast<__m128i *>(d), *dh = reinterpret_cast<__m128i *>(d + 8);
        const __m128i dlo = _mm_loadu_si128(dl), dhi = _mm_loadu_si128(dh);
        _mm_storeu_si128(dl, _mm_or_si128(_mm_and_si128(wlo, plo), _mm_andnot_si128(wlo, dlo)));
        _mm_storeu_si128(dh, _mm_or_si128(_mm_and_si128(whi, phi), _mm_andnot_si128(whi, dhi)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), np);
    }
#endif
};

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
