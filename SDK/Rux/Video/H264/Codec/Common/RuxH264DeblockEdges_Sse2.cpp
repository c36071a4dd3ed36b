// The macroblock edge filters on 16-bit lanes, eight lines at once. The filter kind is chosen per
// edge, not per group: the strong filter only where the whole macroblock edge has strength 4,
// which is what the standard's strength derivation gives, so a mixed edge (impossible from that
// derivation) is filtered with the normal filter throughout.
#include <emmintrin.h>

#include <cstring>

#include "RuxH264CodecFnTable.h"

namespace
{
struct Lines
{
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

__m128i Abs16(__m128i a, __m128i b)
{
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

__m128i Clamp16(__m128i v, __m128i low, __m128i high)
{
    return _mm_min_epi16(_mm_max_epi16(v, low), high);
}

__m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

__m128i Lt(__m128i v, int32_t bound)
{
    return _mm_cmplt_epi16(v, _mm_set1_epi16(static_cast<int16_t>(bound)));
}

// The lines that pass the edge test: strength not 0 and the three sample differences below the
// thresholds.
__m128i EdgeMask(const Lines& l, __m128i bS, int32_t alpha, int32_t beta)
{
    const __m128i filtered =
        _mm_xor_si128(_mm_cmpeq_epi16(bS, _mm_setzero_si128()), _mm_set1_epi16(-1));
    return _mm_and_si128(_mm_and_si128(filtered, Lt(Abs16(l.p0, l.q0), alpha)),
                         _mm_and_si128(Lt(Abs16(l.p1, l.p0), beta), Lt(Abs16(l.q1, l.q0), beta)));
}

// clamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tc, tc)
__m128i Delta(const Lines& l, __m128i tc)
{
    const __m128i d = _mm_srai_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(l.q0, l.p0), 2), _mm_sub_epi16(l.p1, l.q1)),
            _mm_set1_epi16(4)),
        3);
    return Clamp16(d, _mm_sub_epi16(_mm_setzero_si128(), tc), tc);
}

__m128i ClipSample(__m128i v)
{
    return Clamp16(v, _mm_setzero_si128(), _mm_set1_epi16(255));
}

__m128i Round(__m128i sum, int bits)
{
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(static_cast<int16_t>(1 << (bits - 1)))),
                          bits);
}

// The strong filter's outputs for one side of the edge, x3..x0 that side's samples from the far end
// and y0, y1 the other side's nearest: x0 = (x2 + 2x1 + 2x0 + 2y0 + y1 + 4) >> 3,
// x1 = (x2 + x1 + x0 + y0 + 2) >> 2, x2 = (2x3 + 3x2 + x1 + x0 + y0 + 4) >> 3, and the weak
// x0 = (2x1 + x0 + y1 + 2) >> 2 where the side's second sample is not close.
struct StrongSide
{
    __m128i x0, x1, x2, weak0;
};

StrongSide Strong(__m128i x3, __m128i x2, __m128i x1, __m128i x0, __m128i y0, __m128i y1)
{
    const __m128i x1x0y0 = _mm_add_epi16(x1, _mm_add_epi16(x0, y0));
    return {Round(_mm_add_epi16(_mm_add_epi16(x2, _mm_slli_epi16(x1x0y0, 1)), y1), 3),
            Round(_mm_add_epi16(x2, x1x0y0), 2),
            Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x3, 1),
                                              _mm_add_epi16(x2, _mm_slli_epi16(x2, 1))),
                                x1x0y0),
                  3),
            Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x1, 1), x0), y1), 2)};
}

void FilterLuma(Lines& l, __m128i bS, __m128i tc0, int32_t alpha, int32_t beta, bool strong)
{
    const __m128i mask = EdgeMask(l, bS, alpha, beta);
    const __m128i ap = Lt(Abs16(l.p2, l.p0), beta);
    const __m128i aq = Lt(Abs16(l.q2, l.q0), beta);
    Lines r = l;
    if (strong)
    {
        const __m128i near = Lt(Abs16(l.p0, l.q0), (alpha >> 2) + 2);
        const __m128i pStrong = _mm_and_si128(ap, near), qStrong = _mm_and_si128(aq, near);
        const StrongSide p = Strong(l.p3, l.p2, l.p1, l.p0, l.q0, l.q1);
        const StrongSide q = Strong(l.q3, l.q2, l.q1, l.q0, l.p0, l.p1);
        r.p0 = Select(pStrong, p.x0, p.weak0);
        r.p1 = Select(pStrong, p.x1, l.p1);
        r.p2 = Select(pStrong, p.x2, l.p2);
        r.q0 = Select(qStrong, q.x0, q.weak0);
        r.q1 = Select(qStrong, q.x1, l.q1);
        r.q2 = Select(qStrong, q.x2, l.q2);
    }
    else
    {
        // tc = tc0 + 1 for each side whose second sample is close (the masks are -1).
        const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
        const __m128i delta = Delta(l, tc);
        r.p0 = ClipSample(_mm_add_epi16(l.p0, delta));
        r.q0 = ClipSample(_mm_sub_epi16(l.q0, delta));
        const __m128i minusTc0 = _mm_sub_epi16(_mm_setzero_si128(), tc0);
        const __m128i avg = Round(_mm_add_epi16(l.p0, l.q0), 1);  // (p0 + q0 + 1) >> 1
        const __m128i dp = Clamp16(
            _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(l.p2, avg), _mm_slli_epi16(l.p1, 1)), 1),
            minusTc0, tc0);
        const __m128i dq = Clamp16(
            _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(l.q2, avg), _mm_slli_epi16(l.q1, 1)), 1),
            minusTc0, tc0);
        r.p1 = Select(ap, _mm_add_epi16(l.p1, dp), l.p1);
        r.q1 = Select(aq, _mm_add_epi16(l.q1, dq), l.q1);
    }
    l.p2 = Select(mask, r.p2, l.p2);
    l.p1 = Select(mask, r.p1, l.p1);
    l.p0 = Select(mask, r.p0, l.p0);
    l.q0 = Select(mask, r.q0, l.q0);
    l.q1 = Select(mask, r.q1, l.q1);
    l.q2 = Select(mask, r.q2, l.q2);
}

void FilterChroma(Lines& l, __m128i bS, __m128i tc0, int32_t alpha, int32_t beta, bool strong)
{
    const __m128i mask = EdgeMask(l, bS, alpha, beta);
    __m128i p0, q0;
    if (strong)
    {
        p0 = Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l.p1, 1), l.p0), l.q1), 2);
        q0 = Round(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l.q1, 1), l.q0), l.p1), 2);
    }
    else
    {
        const __m128i delta = Delta(l, _mm_add_epi16(tc0, _mm_set1_epi16(1)));
        p0 = ClipSample(_mm_add_epi16(l.p0, delta));
        q0 = ClipSample(_mm_sub_epi16(l.q0, delta));
    }
    l.p0 = Select(mask, p0, l.p0);
    l.q0 = Select(mask, q0, l.q0);
}

// Per-line strengths and tC0 of one edge as 16-bit lanes: line i of the lanes belongs to group
// (first + i) / perGroup.
void GroupLanes(const uint8_t* bS, const uint8_t* tc0, int first, int perGroup, __m128i& bSLanes,
                __m128i& tc0Lanes)
{
    alignas(16) int16_t b[8], t[8];
    for (int i = 0; i < 8; ++i)
    {
        b[i] = bS[(first + i) / perGroup];
        t[i] = tc0[(first + i) / perGroup];
    }
    bSLanes = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    tc0Lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

bool AllStrong(const uint8_t* bS)
{
    return bS[0] == 4 && bS[1] == 4 && bS[2] == 4 && bS[3] == 4;
}

// Luma lines held as bytes, sixteen per vector: p3..q3.
void FilterLumaBytes(__m128i v[8], const uint8_t alpha[2], const uint8_t beta[2],
                     const uint8_t* tc0, const uint8_t bS[16], int e)
{
    const int k = e == 0 ? 0 : 1;
    const bool strong = e == 0 && AllStrong(bS);
    const __m128i zero = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half)
    {
        auto widen = [&](__m128i x)
        { return half ? _mm_unpackhi_epi8(x, zero) : _mm_unpacklo_epi8(x, zero); };
        Lines l{widen(v[0]), widen(v[1]), widen(v[2]), widen(v[3]),
                widen(v[4]), widen(v[5]), widen(v[6]), widen(v[7])};
        __m128i bSLanes, tc0Lanes;
        GroupLanes(bS + 4 * e, tc0 + 4 * e, 8 * half, 4, bSLanes, tc0Lanes);
        FilterLuma(l, bSLanes, tc0Lanes, alpha[k], beta[k], strong);
        const __m128i out[6] = {l.p2, l.p1, l.p0, l.q0, l.q1, l.q2};
        for (int s = 0; s < 6; ++s)
        {
            // Merge the filtered half back into the byte vector.
            const __m128i other =
                half ? _mm_unpacklo_epi8(v[1 + s], zero) : _mm_unpackhi_epi8(v[1 + s], zero);
            v[1 + s] = half ? _mm_packus_epi16(other, out[s]) : _mm_packus_epi16(out[s], other);
        }
    }
}
}  // namespace

void RuxH264DeblockLumaEdgesHSse2(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                  const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    for (int e = 0; e < 4; ++e)
    {
        uint8_t* q0 = block + 4 * e * static_cast<ptrdiff_t>(pitch);
        __m128i v[8];
        for (int s = 0; s < 8; ++s)
            v[s] =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + (s - 4) * ptrdiff_t{pitch}));
        FilterLumaBytes(v, alpha, beta, tc0, bS, e);
        for (int s = 1; s < 7; ++s)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + (s - 4) * ptrdiff_t{pitch}), v[s]);
    }
}

void RuxH264DeblockLumaEdgesVSse2(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                  const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    for (int e = 0; e < 4; ++e)
    {
        uint8_t* first = block + 4 * e - 4;
        // Sixteen rows of eight samples (p3..q3) turned into eight vectors of sixteen lines.
        __m128i r[16];
        for (int y = 0; y < 16; ++y)
            r[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + y * ptrdiff_t{pitch}));
        __m128i a[8], b[8], c[8], v[8];
        for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        for (int j = 0; j < 4; ++j)
        {
            b[2 * j] = _mm_unpacklo_epi16(a[2 * j], a[2 * j + 1]);      // rows 4j'.., columns 0..3
            b[2 * j + 1] = _mm_unpackhi_epi16(a[2 * j], a[2 * j + 1]);  // columns 4..7
        }
        // c: for rows 0..7 (from b[0], b[2]) and rows 8..15 (b[4], b[6]), column pairs.
        for (int h = 0; h < 2; ++h)
        {
            c[4 * h + 0] = _mm_unpacklo_epi32(b[4 * h], b[4 * h + 2]);      // columns 0, 1
            c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h], b[4 * h + 2]);      // columns 2, 3
            c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);  // columns 4, 5
            c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);  // columns 6, 7
        }
        for (int p = 0; p < 4; ++p)
        {
            v[2 * p] = _mm_unpacklo_epi64(c[p], c[4 + p]);
            v[2 * p + 1] = _mm_unpackhi_epi64(c[p], c[4 + p]);
        }
        FilterLumaBytes(v, alpha, beta, tc0, bS, e);
        // Back to rows; only p2..q2 can have changed.
        __m128i lo[4], hi[4];
        for (int p = 0; p < 4; ++p)
        {
            lo[p] = _mm_unpacklo_epi8(v[2 * p], v[2 * p + 1]);  // rows 0..7, columns 2p, 2p + 1
            hi[p] = _mm_unpackhi_epi8(v[2 * p], v[2 * p + 1]);  // rows 8..15
        }
        for (int h = 0; h < 2; ++h)
        {
            const __m128i* x = h ? hi : lo;
            const __m128i w0 = _mm_unpacklo_epi16(x[0], x[1]);  // rows 0..3, columns 0..3
            const __m128i w1 = _mm_unpackhi_epi16(x[0], x[1]);  // rows 4..7
            const __m128i w2 = _mm_unpacklo_epi16(x[2], x[3]);  // rows 0..3, columns 4..7
            const __m128i w3 = _mm_unpackhi_epi16(x[2], x[3]);
            const __m128i rows[4] = {_mm_unpacklo_epi32(w0, w2), _mm_unpackhi_epi32(w0, w2),
                                     _mm_unpacklo_epi32(w1, w3), _mm_unpackhi_epi32(w1, w3)};
            for (int k = 0; k < 4; ++k)
            {
                alignas(16) uint8_t bytes[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(bytes), rows[k]);
                const int y = 8 * h + 2 * k;
                std::memcpy(first + y * ptrdiff_t{pitch} + 1, bytes + 1, 6);
                std::memcpy(first + (y + 1) * ptrdiff_t{pitch} + 1, bytes + 9, 6);
            }
        }
    }
}

void RuxH264DeblockChromaEdgesHSse2(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                    const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    const __m128i zero = _mm_setzero_si128();
    for (int e = 0; e < 2; ++e)
    {
        uint8_t* q0 = block + 4 * e * static_cast<ptrdiff_t>(pitch);
        auto load = [&](int s)
        {
            return _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + s * ptrdiff_t{pitch})), zero);
        };
        Lines l{zero, zero, load(-2), load(-1), load(0), load(1), zero, zero};
        __m128i bSLanes, tc0Lanes;
        GroupLanes(bS + 8 * e, tc0 + 4 * e, 0, 2, bSLanes, tc0Lanes);
        FilterChroma(l, bSLanes, tc0Lanes, alpha[e], beta[e], e == 0 && AllStrong(bS));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 - ptrdiff_t{pitch}),
                         _mm_packus_epi16(l.p0, zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q0), _mm_packus_epi16(l.q0, zero));
    }
}

void RuxH264DeblockChromaEdgesVSse2(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                    const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16])
{
    for (int e = 0; e < 2; ++e)
    {
        uint8_t* q0 = block + 4 * e;
        // Eight rows of four samples (p1..q1): gathered into lanes, one row per lane.
        alignas(16) int16_t s[4][8];
        for (int y = 0; y < 8; ++y)
            for (int k = 0; k < 4; ++k) s[k][y] = q0[y * ptrdiff_t{pitch} + k - 2];
        auto lanes = [&](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s[k])); };
        const __m128i zero = _mm_setzero_si128();
        Lines l{zero, zero, lanes(0), lanes(1), lanes(2), lanes(3), zero, zero};
        __m128i bSLanes, tc0Lanes;
        GroupLanes(bS + 8 * e, tc0 + 4 * e, 0, 2, bSLanes, tc0Lanes);
        FilterChroma(l, bSLanes, tc0Lanes, alpha[e], beta[e], e == 0 && AllStrong(bS));
        _mm_store_si128(reinterpret_cast<__m128i*>(s[1]), l.p0);
        _mm_store_si128(reinterpret_cast<__m128i*>(s[2]), l.q0);
        for (int y = 0; y < 8; ++y)
        {
            q0[y * ptrdiff_t{pitch} - 1] = static_cast<uint8_t>(s[1][y]);
            q0[y * ptrdiff_t{pitch}] = static_cast<uint8_t>(s[2][y]);
        }
    }
}
