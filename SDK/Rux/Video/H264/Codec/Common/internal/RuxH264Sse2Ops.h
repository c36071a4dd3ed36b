#pragma once
// The vector steps of the residual kernels (the encoder's and the codec kernel table's), for the
// files compiled with SSE2 only. Eight 16-bit lanes hold one row of an 8x8 block or the same row of
// two side-by-side 4x4 blocks; every step gives exactly the values of the portable arithmetic in
// RuxH264TransQuant.h.

#include <emmintrin.h>

#include "RuxH264CoefPred.h"
#include "RuxH264TransQuant.h"

namespace rux_h264_sse2
{
inline __m128i Load(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Load4(const int16_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store4(int16_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
// Two rows of four from two places into one register, and back.
inline __m128i LoadPair(const int16_t* a, const int16_t* b)
{
    return _mm_unpacklo_epi64(Load4(a), Load4(b));
}
inline void StorePair(int16_t* a, int16_t* b, __m128i v)
{
    Store4(a, v);
    Store4(b, _mm_srli_si128(v, 8));
}
// Eight samples widened to 16 bits.
inline __m128i Widen8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}
inline __m128i Widen4(const uint8_t* p)
{
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
// Clip(prediction + residual) of eight (or the low four) lanes.
inline void Reconstruct8(const uint8_t* pred, __m128i residual, uint8_t* out)
{
    const __m128i sum = _mm_add_epi16(Widen8(pred), residual);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sum, sum));
}
inline void Reconstruct4(const uint8_t* pred, __m128i residual, uint8_t* out)
{
    const __m128i sum = _mm_add_epi16(Widen4(pred), residual);
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    __builtin_memcpy(out, &v, 4);
}

// Two 4x4 blocks side by side in four registers: each block transposed in place.
inline void TransposePair(__m128i r[4])
{
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i t2 = _mm_unpackhi_epi16(r[0], r[1]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi32(t2, t3), u3 = _mm_unpackhi_epi32(t2, t3);
    r[0] = _mm_unpacklo_epi64(u0, u2);
    r[1] = _mm_unpackhi_epi64(u0, u2);
    r[2] = _mm_unpacklo_epi64(u1, u3);
    r[3] = _mm_unpackhi_epi64(u1, u3);
}

inline void Transpose8(__m128i r[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The forward 4x4 butterflies along the registers (each lane one line).
inline void Forward4Lines(__m128i x[4])
{
    const __m128i s03 = _mm_add_epi16(x[0], x[3]), d03 = _mm_sub_epi16(x[0], x[3]);
    const __m128i s12 = _mm_add_epi16(x[1], x[2]), d12 = _mm_sub_epi16(x[1], x[2]);
    x[0] = _mm_add_epi16(s03, s12);
    x[1] = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
    x[2] = _mm_sub_epi16(s03, s12);
    x[3] = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

// Forward 4x4 transform of two blocks side by side: columns, then rows.
inline void ForwardPair(__m128i r[4])
{
    Forward4Lines(r);
    TransposePair(r);
    Forward4Lines(r);
    TransposePair(r);
}

inline void Forward8Lines(__m128i x[8])
{
    const __m128i a0 = _mm_add_epi16(x[0], x[7]), a1 = _mm_add_epi16(x[1], x[6]);
    const __m128i a2 = _mm_add_epi16(x[2], x[5]), a3 = _mm_add_epi16(x[3], x[4]);
    const __m128i b0 = _mm_add_epi16(a0, a3), b1 = _mm_add_epi16(a1, a2);
    const __m128i b2 = _mm_sub_epi16(a0, a3), b3 = _mm_sub_epi16(a1, a2);
    const __m128i a4 = _mm_sub_epi16(x[0], x[7]), a5 = _mm_sub_epi16(x[1], x[6]);
    const __m128i a6 = _mm_sub_epi16(x[2], x[5]), a7 = _mm_sub_epi16(x[3], x[4]);
    const __m128i b4 =
        _mm_add_epi16(_mm_add_epi16(a5, a6), _mm_add_epi16(_mm_srai_epi16(a4, 1), a4));
    const __m128i b5 =
        _mm_sub_epi16(_mm_sub_epi16(a4, a7), _mm_add_epi16(_mm_srai_epi16(a6, 1), a6));
    const __m128i b6 =
        _mm_sub_epi16(_mm_add_epi16(a4, a7), _mm_add_epi16(_mm_srai_epi16(a5, 1), a5));
    const __m128i b7 =
        _mm_add_epi16(_mm_sub_epi16(a5, a6), _mm_add_epi16(_mm_srai_epi16(a7, 1), a7));
    x[0] = _mm_add_epi16(b0, b1);
    x[4] = _mm_sub_epi16(b0, b1);
    x[2] = _mm_add_epi16(b2, _mm_srai_epi16(b3, 1));
    x[6] = _mm_sub_epi16(_mm_srai_epi16(b2, 1), b3);
    x[1] = _mm_add_epi16(b4, _mm_srai_epi16(b7, 2));
    x[7] = _mm_sub_epi16(_mm_srai_epi16(b4, 2), b7);
    x[3] = _mm_add_epi16(b5, _mm_srai_epi16(b6, 2));
    x[5] = _mm_sub_epi16(b6, _mm_srai_epi16(b5, 2));
}

// Forward 8x8 transform: rows, then columns.
inline void Forward8x8(__m128i r[8])
{
    Transpose8(r);
    Forward8Lines(r);
    Transpose8(r);
    Forward8Lines(r);
}

// One quantiser setting: per-lane multipliers as 32-bit pairs (multiplier, 0) for the low and the
// high four lanes, the rounding offset and the shift.
struct Quantiser
{
    __m128i f;
    __m128i shift;
};

inline Quantiser QuantiserOf(uint32_t kind, uint32_t qp, uint32_t intra)
{
    const auto& p = kRuxH264QuantParams[kind];
    return {_mm_set1_epi32(p[RUX_H264_QUANT_ROW_INTER + intra][qp]),
            _mm_cvtsi32_si128(p[RUX_H264_QUANT_ROW_QBITS][qp])};
}

// Multipliers of eight lanes as two registers of four 32-bit values.
struct Multipliers
{
    __m128i lo;
    __m128i hi;
};

inline Multipliers MultipliersOf(const int32_t* mf)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(mf)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(mf + 4))};
}
// One row of four multipliers for both blocks of a pair.
inline Multipliers MultipliersOfPair(const int32_t* mf)
{
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mf));
    return {row, row};
}
inline Multipliers MultipliersOf8x8(const int16_t* mf)
{
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mf));
    return {_mm_unpacklo_epi16(row, _mm_setzero_si128()),
            _mm_unpackhi_epi16(row, _mm_setzero_si128())};
}

// (|x| * mf + f) >> qbits with x's sign, saturated at 32767; multipliers stay below 2^15, so the
// widened |x| and (mf, 0) pairs give the products by one multiply-add.
inline __m128i Quantise(__m128i x, Multipliers mf, const Quantiser& q)
{
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), mf.lo);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), mf.hi);
    const __m128i qlo = _mm_sra_epi32(_mm_add_epi32(lo, q.f), q.shift);
    const __m128i qhi = _mm_sra_epi32(_mm_add_epi32(hi, q.f), q.shift);
    const __m128i level = _mm_packs_epi32(qlo, qhi);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

// Quantises two 4x4 blocks side by side (4x4 rule); answers the OR of their levels with the
// (0, 0) lanes of both blocks cleared in acOnly (the "level off (0, 0)" test) and kept in all.
struct PairLevels
{
    __m128i all;
    __m128i acOnly;
};

inline PairLevels QuantisePair(__m128i r[4], uint32_t qp, const Quantiser& q)
{
    const auto& mf = kRuxH264Mf4[qp % 6];
    __m128i all = _mm_setzero_si128(), rest = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i)
    {
        r[i] = Quantise(r[i], MultipliersOfPair(mf.data() + 4 * i), q);
        all = _mm_or_si128(all, r[i]);
        if (i)
            rest = _mm_or_si128(rest, r[i]);
    }
    const __m128i firstRowAc = _mm_and_si128(r[0], _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0));
    return {all, _mm_or_si128(rest, firstRowAc)};
}

inline bool AnyNonZero(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) != 0xFFFF;
}
// The same per block of a pair: bit 0 the left block, bit 1 the right one.
inline uint32_t NonZeroHalves(__m128i v)
{
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128()));
    return ((mask & 0xFF) != 0xFF ? 1u : 0u) | ((mask & 0xFF00) != 0xFF00 ? 2u : 0u);
}

// Forward transform and 4x4 quantisation, in place, of an 8x8 area held as four 4x4 blocks in
// rows of eight (two side-by-side pairs); answers whether any level of the four is non-zero.
inline bool ForwardQuantise4x4Quad(int16_t* rows, uint32_t qp, const Quantiser& q)
{
    __m128i any = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half)
    {
        int16_t* pair = rows + 32 * half;
        __m128i r[4];
        for (int i = 0; i < 4; ++i) r[i] = Load(pair + 8 * i);
        ForwardPair(r);
        any = _mm_or_si128(any, QuantisePair(r, qp, q).all);
        for (int i = 0; i < 4; ++i) Store(pair + 8 * i, r[i]);
    }
    return AnyNonZero(any);
}

// Dequantisation rows: D4 rows of one block row for both blocks of a pair, and D8 rows.
inline __m128i D4PairRow(uint32_t qp, uint32_t i)
{
    const uint8_t* n = kRuxH264NormAdjust4x4[qp % 6].data() + 4 * i;
    const __m128i row = _mm_set_epi16(n[3], n[2], n[1], n[0], n[3], n[2], n[1], n[0]);
    return _mm_sll_epi16(row, _mm_cvtsi32_si128(static_cast<int>(qp / 6)));
}
inline __m128i D8Row(uint32_t qp, uint32_t i)
{
    const uint8_t* n = kRuxH264NormAdjust8x8[qp % 6].data() + 8 * i;
    const __m128i row = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(n)),
                                          _mm_setzero_si128());
    return _mm_sll_epi16(row, _mm_cvtsi32_si128(static_cast<int>(qp / 6)));
}
// (level * D8 + 2) >> 2 in 32 bits, saturated to 16.
inline __m128i Dequant8(__m128i level, __m128i d8)
{
    const __m128i lo = _mm_mullo_epi16(level, d8), hi = _mm_mulhi_epi16(level, d8);
    const __m128i two = _mm_set1_epi32(2);
    const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), two), 2);
    const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), two), 2);
    return _mm_packs_epi32(p0, p1);
}

// The inverse 8x8 butterflies along the registers up to the last stage: even parts e and odd
// parts o, output k = e[k] + o[k], output 7 - k = e[k] - o[k].
inline void Inverse8Parts(const __m128i d[8], __m128i e[4], __m128i o[4])
{
    const __m128i a0 = _mm_add_epi16(d[0], d[4]), a4 = _mm_sub_epi16(d[0], d[4]);
    const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]);
    const __m128i a6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
    e[0] = _mm_add_epi16(a0, a6);
    e[1] = _mm_add_epi16(a4, a2);
    e[2] = _mm_sub_epi16(a4, a2);
    e[3] = _mm_sub_epi16(a0, a6);
    const __m128i a1 =
        _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d[5], d[3]), d[7]), _mm_srai_epi16(d[7], 1));
    const __m128i a3 =
        _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d[1], d[7]), d[3]), _mm_srai_epi16(d[3], 1));
    const __m128i a5 =
        _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d[7], d[1]), d[5]), _mm_srai_epi16(d[5], 1));
    const __m128i a7 =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d[3], d[5]), d[1]), _mm_srai_epi16(d[1], 1));
    o[0] = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
    o[1] = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);
    o[2] = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2));
    o[3] = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2));
}

inline __m128i Widen32Lo(__m128i v)
{
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}
inline __m128i Widen32Hi(__m128i v)
{
    return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

// Inverse 8x8 transform of eight rows in place: rows, then columns; the last stage in 32 bits.
inline void Inverse8x8(__m128i r[8])
{
    __m128i e[4], o[4];
    Transpose8(r);
    Inverse8Parts(r, e, o);
    for (int k = 0; k < 4; ++k)
    {
        r[k] = _mm_add_epi16(e[k], o[k]);
        r[7 - k] = _mm_sub_epi16(e[k], o[k]);
    }
    Transpose8(r);
    Inverse8Parts(r, e, o);
    const __m128i round = _mm_set1_epi16(32);
    for (int k = 0; k < 4; ++k)
    {
        const __m128i even = _mm_add_epi16(e[k], round);
        const __m128i el = Widen32Lo(even), eh = Widen32Hi(even);
        const __m128i ol = Widen32Lo(o[k]), oh = Widen32Hi(o[k]);
        r[k] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(el, ol), 6),
                               _mm_srai_epi32(_mm_add_epi32(eh, oh), 6));
        r[7 - k] = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(el, ol), 6),
                                   _mm_srai_epi32(_mm_sub_epi32(eh, oh), 6));
    }
}
}  // namespace rux_h264_sse2
