// The vector forms of the table entries without another home, on 128-bit integer vectors. Where
// a form differs from the portable one its header line says how.
#include <emmintrin.h>

#include <array>
#include <cstring>

#include "RuxH264CodecFnTable.h"
#include "RuxH264Sse2Ops.h"

namespace
{
using rux_h264_sse2::Load;
using rux_h264_sse2::Load4;
using rux_h264_sse2::Store;
using rux_h264_sse2::Store4;

// Two wrapping additions stand in for a multiply, so the result is 3v modulo 2^16: a lane of 10923
// comes out as -32767.
__m128i Times3(__m128i v)
{
    return _mm_add_epi16(v, _mm_add_epi16(v, v));
}
}  // namespace

// Fills one row of four map bytes per pass. A block with no coefficient gives 0 and any other
// gives at least 2, so callers may test for non-zero but must not compare with 1.
void RuxH264NonZeroMap16x16Sse2(const int16_t* coefficients, uint32_t stride, uint8_t map[16])
{
    // Multiply-add with ones is used to add neighbouring 16-bit lanes into 32-bit ones.
    const __m128i ones = _mm_set1_epi16(1);
    for (uint32_t blockRow = 0; blockRow < 4; ++blockRow)
    {
        // Each coefficient saturated to a byte, the block's four rows ORed: byte 4b + j holds
        // column j of block b.
        __m128i any = _mm_setzero_si128();
        for (uint32_t y = 0; y < 4; ++y)
        {
            const int16_t* row = coefficients + (blockRow * 4 + y) * stride;
            // Signed saturation keeps a non-zero coefficient non-zero: 256 becomes 127, whereas
            // taking its low byte would give 0 and lose it.
            any = _mm_or_si128(any, _mm_packs_epi16(Load(row), Load(row + 8)));
        }
        // Sum the four bytes of each block, double and saturate to 255.
        const __m128i zero = _mm_setzero_si128();
        // Unpacking against zero reads the bytes as unsigned. With signed bytes a 1 in one column
        // and a -1 in another would cancel and the block would look empty.
        const __m128i pairsLo = _mm_madd_epi16(_mm_unpacklo_epi8(any, zero), ones);
        const __m128i pairsHi = _mm_madd_epi16(_mm_unpackhi_epi8(any, zero), ones);
        // The shift brings the upper pair sum of each 64-bit half down onto the lower one. Lanes 0
        // and 2 then hold whole block sums; lanes 1 and 3 hold leftovers that the shuffle below
        // drops.
        const __m128i sumsLo = _mm_add_epi32(pairsLo, _mm_srli_epi64(pairsLo, 32));
        const __m128i sumsHi = _mm_add_epi32(pairsHi, _mm_srli_epi64(pairsHi, 32));
        // Blocks 0, 1 in lanes 0, 2 of sumsLo; blocks 2, 3 in lanes 0, 2 of sumsHi.
        const __m128i sums = _mm_unpacklo_epi64(_mm_shuffle_epi32(sumsLo, _MM_SHUFFLE(3, 1, 2, 0)),
                                                _mm_shuffle_epi32(sumsHi, _MM_SHUFFLE(3, 1, 2, 0)));
        // A block sum is at most 4 * 255 = 1020, so neither the pack nor the doubling overflows 16
        // bits and saturation happens just in the last pack. A lone 1 gives 2; a lone -1 gives
        // 255, doubled 510, stored as 255.
        const __m128i words = _mm_packs_epi32(sums, sums);
        const __m128i bytes = _mm_packus_epi16(_mm_add_epi16(words, words), zero);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(map + 4 * blockRow, &four, 4);
    }
}

// Takes four vectors of two components and writes four copies of each, doubled, in source order.
// The doubling wraps at 16 bits: 32767 becomes -2 and -32768 becomes 0.
void RuxH264ExpandMvDyadicSse2(int16_t destination[32], const int16_t source[8])
{
    const __m128i v = Load(source);
    const __m128i doubled = _mm_add_epi16(v, v);
    // A vector's two components fill one 32-bit lane, so a 32-bit shuffle repeats them together.
    Store(destination, _mm_shuffle_epi32(doubled, _MM_SHUFFLE(0, 0, 0, 0)));
    Store(destination + 8, _mm_shuffle_epi32(doubled, _MM_SHUFFLE(1, 1, 1, 1)));
    Store(destination + 16, _mm_shuffle_epi32(doubled, _MM_SHUFFLE(2, 2, 2, 2)));
    Store(destination + 24, _mm_shuffle_epi32(doubled, _MM_SHUFFLE(3, 3, 3, 3)));
}

namespace
{
// One line of n values to 2n: output 2v = in[v - 1] + 3 in[v], output 2v + 1 = 3 in[v] + in[v + 1],
// the neighbours clamped to the line (left and right already hold them).
void Interleave(__m128i in, __m128i left, __m128i right, __m128i& even, __m128i& odd)
{
    const __m128i three = Times3(in);
    even = _mm_add_epi16(left, three);
    odd = _mm_add_epi16(three, right);
}

// The rounding 8 is added in 16 bits before the arithmetic shift. A full weight of 16 on 2047
// gives 32752 + 8 and still fits; on 2048 the sum wraps and the result is -2048.
__m128i Round4(__m128i sum)
{
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4);
}
}  // namespace

// Widens the four rows first, then interpolates between them. Each pass has weights 1 and 3, so
// the total weight is 16 and the rounding waits for the end: a flat 5 becomes 20, then 80, then
// (80 + 8) >> 4 = 5.
void RuxH264UpsampleResidual4x4Sse2(const int16_t* source, uint32_t sourceStride,
                                    int16_t* destination, uint32_t destinationStride)
{
    __m128i h[4];
    for (uint32_t r = 0; r < 4; ++r)
    {
        const __m128i in = Load4(source + r * sourceStride);
        // Lanes 0, 0, 1, 2: the line moved up by one with its first value repeated. The next
        // shuffle gives lanes 1, 2, 3, 3 for the other side.
        const __m128i left = _mm_shufflelo_epi16(in, _MM_SHUFFLE(2, 1, 0, 0));
        const __m128i right = _mm_shufflelo_epi16(in, _MM_SHUFFLE(3, 3, 2, 1));
        __m128i even, odd;
        Interleave(in, left, right, even, odd);
        h[r] = _mm_unpacklo_epi16(even, odd);
    }
    // Row u yields output rows 2u and 2u + 1. The row index is clamped at both ends, so the first
    // and last output rows are filtered from one source row alone.
    for (uint32_t u = 0; u < 4; ++u)
    {
        __m128i even, odd;
        Interleave(h[u], h[u > 0 ? u - 1 : 0], h[u < 3 ? u + 1 : 3], even, odd);
        Store(destination + 2 * u * destinationStride, Round4(even));
        Store(destination + (2 * u + 1) * destinationStride, Round4(odd));
    }
}

// The same two passes as the 4x4 form, but a widened line has 16 values and is kept as two
// vectors, which the vertical pass handles independently.
void RuxH264UpsampleResidual8x8Sse2(const int16_t* source, uint32_t sourceStride,
                                    int16_t* destination, uint32_t destinationStride)
{
    __m128i h[8][2];
    for (uint32_t r = 0; r < 8; ++r)
    {
        const __m128i in = Load(source + r * sourceStride);
        // The byte shift clears lane 0, which is refilled with the line's own first value; the
        // line below does the same for lane 7 at the other end.
        const __m128i left = _mm_insert_epi16(_mm_slli_si128(in, 2), _mm_extract_epi16(in, 0), 0);
        const __m128i right = _mm_insert_epi16(_mm_srli_si128(in, 2), _mm_extract_epi16(in, 7), 7);
        __m128i even, odd;
        Interleave(in, left, right, even, odd);
        h[r][0] = _mm_unpacklo_epi16(even, odd);
        h[r][1] = _mm_unpackhi_epi16(even, odd);
    }
    for (uint32_t u = 0; u < 8; ++u)
        for (uint32_t half = 0; half < 2; ++half)
        {
            __m128i even, odd;
            Interleave(h[u][half], h[u > 0 ? u - 1 : 0][half], h[u < 7 ? u + 1 : 7][half], even,
                       odd);
            Store(destination + 2 * u * destinationStride + 8 * half, Round4(even));
            Store(destination + (2 * u + 1) * destinationStride + 8 * half, Round4(odd));
        }
}

// Reads a luma window of 12 rows at a pitch of 16 and chroma windows of 6 rows at a pitch of 8,
// and writes the 16x16 and two 8x8 predictions into the context. The vertical luma sums pass
// through upsampleRows, whose former content is lost.
void RuxH264UpsampleIntraFilterSse2(RuxH264SliceContext* context, const uint8_t* lumaWindow,
                                    const uint8_t* cbWindow, const uint8_t* crWindow)
{
    const __m128i zero = _mm_setzero_si128();
    // Vertical luma pass into the 16-bit rows (twelve columns each): sums of four window rows,
    // at most 36 * 255, exact in 16 bits.
    static constexpr int16_t kLuma[2][4] = {{-1, 8, 28, -3}, {-3, 28, 8, -1}};
    __m128i window[12][2];
    for (int y = 0; y < 12; ++y)
    {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaWindow + y * 16));
        window[y][0] = _mm_unpacklo_epi8(row, zero);
        window[y][1] = _mm_unpackhi_epi8(row, zero);
    }
    int16_t* rows = context->upsampleRows;
    for (int r = 0; r < 16; ++r)
    {
        // Row r filters window rows u + a to u + a + 3: row 0 uses 0 to 3 and row 15 uses 8 to 11,
        // the last one loaded.
        const int u = r / 2, a = r % 2;
        __m128i sum[2] = {zero, zero};
        for (int i = 0; i < 4; ++i)
        {
            const __m128i tap = _mm_set1_epi16(kLuma[a][i]);
            for (int half = 0; half < 2; ++half)
                sum[half] = _mm_add_epi16(sum[half], _mm_mullo_epi16(tap, window[u + a + i][half]));
        }
        // Eight columns and then exactly four, so a row's store ends at its twelfth column.
        Store(rows + r * 12, sum[0]);
        Store4(rows + r * 12 + 8, sum[1]);
    }
    // Horizontal luma pass in 32 bits: pairs of taps through multiply-add.
    const __m128i evenTaps01 = _mm_setr_epi16(-1, 8, -1, 8, -1, 8, -1, 8);
    const __m128i evenTaps23 = _mm_setr_epi16(28, -3, 28, -3, 28, -3, 28, -3);
    const __m128i oddTaps12 = _mm_setr_epi16(-3, 28, -3, 28, -3, 28, -3, 28);
    const __m128i oddTaps34 = _mm_setr_epi16(8, -1, 8, -1, 8, -1, 8, -1);
    // The taps add up to 32 in each direction, 1024 together, hence the shift by 10 and half of
    // 1024 for rounding.
    const __m128i round = _mm_set1_epi32(512);
    for (int r = 0; r < 16; ++r)
    {
        const int16_t* row = rows + r * 12;
        __m128i x[5];
        for (int k = 0; k < 4; ++k) x[k] = Load(row + k);
        // The fifth shift reads columns 4..11, the row's last eight.
        x[4] = Load(row + 4);
        // The tap vectors follow the interleaving of a with b and c with d, so operands and taps
        // must be swapped together. The high flag selects output positions 4 to 7 of the eight.
        auto taps =
            [&](__m128i a, __m128i b, __m128i ta, __m128i c, __m128i d, __m128i tc, bool high)
        {
            const __m128i ab = high ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
            const __m128i cd = high ? _mm_unpackhi_epi16(c, d) : _mm_unpacklo_epi16(c, d);
            const __m128i sum = _mm_add_epi32(_mm_madd_epi16(ab, ta), _mm_madd_epi16(cd, tc));
            return _mm_srai_epi32(_mm_add_epi32(sum, round), 10);
        };
        const __m128i even =
            _mm_packs_epi32(taps(x[0], x[1], evenTaps01, x[2], x[3], evenTaps23, false),
                            taps(x[0], x[1], evenTaps01, x[2], x[3], evenTaps23, true));
        const __m128i odd =
            _mm_packs_epi32(taps(x[1], x[2], oddTaps12, x[3], x[4], oddTaps34, false),
                            taps(x[1], x[2], oddTaps12, x[3], x[4], oddTaps34, true));
        // The negative taps can push a result below 0 or above 255; the unsigned pack clamps it.
        const __m128i out =
            _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
        // An aligned store: predY has to start on a 16-byte boundary or this faults.
        _mm_store_si128(reinterpret_cast<__m128i*>(context->predY + r * 16), out);
    }
    // Chroma: vertical (1, 3) / (3, 1) on 16-bit lanes, then the same horizontally.
    const uint8_t* windows[2] = {cbWindow, crWindow};
    uint8_t* predictions[2] = {context->predU, context->predV};
    for (int k = 0; k < 2; ++k)
    {
        __m128i w[6];
        for (int y = 0; y < 6; ++y)
            w[y] = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(windows[k] + y * 8)), zero);
        for (int r = 0; r < 8; ++r)
        {
            const int u = r / 2, a = r % 2;
            const __m128i v = a ? _mm_add_epi16(Times3(w[u + 1]), w[u + 2])
                                : _mm_add_epi16(w[u], Times3(w[u + 1]));
            // Shifting by one and two lanes lines up columns v + 1 and v + 2 with lane v. Four
            // lanes are used, so columns 0 to 5 matter and the zeros shifted in at the top do not.
            const __m128i v1 = _mm_srli_si128(v, 2), v2 = _mm_srli_si128(v, 4);
            const __m128i even = _mm_add_epi16(v, Times3(v1));
            const __m128i odd = _mm_add_epi16(Times3(v1), v2);
            const __m128i out = Round4(_mm_unpacklo_epi16(even, odd));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(predictions[k] + r * 8),
                             _mm_packus_epi16(out, zero));
        }
    }
}

namespace
{
// The scales of every QP as vectors: 4x4 rows 0 and 2 share lanes 0..3, rows 1 and 3 lanes
// 4..7 (both halves filled so one vector serves two rows); 8x8 one vector per row 0..7. Built
// once from the module's D4 / D8.
struct Scales
{
    // The alignment is required by the aligned load in ScaleVector. A row of eight values is 16
    // bytes, so every row start is aligned. The first index is the QP, which must stay within
    // 0..51 as no kernel here checks it.
    alignas(16) int16_t s4[52][2][8];
    alignas(16) int16_t s8[52][8][8];
    Scales()
    {
        for (uint32_t q = 0; q < 52; ++q)
        {
            for (uint32_t parity = 0; parity < 2; ++parity)
                for (uint32_t j = 0; j < 8; ++j) s4[q][parity][j] = RuxH264D4(q, parity, j % 4);
            for (uint32_t i = 0; i < 8; ++i)
                for (uint32_t j = 0; j < 8; ++j) s8[q][i][j] = RuxH264D8(q, i, j);
        }
    }
};

// A function-local static is built on the first call, and the language makes concurrent first
// callers wait until it is complete.
const Scales& ScaleTable()
{
    static const Scales kScales;
    return kScales;
}

__m128i ScaleVector(const int16_t* lanes)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}
}  // namespace

// Keeps the low 16 bits of each product, so large levels wrap. Each row is loaded before it is
// stored, which lets out be the same block as levels.
void RuxH264Dequant4x4Sse2(const int16_t* levels, uint32_t levelStride, int16_t* out,
                           uint32_t outStride, uint32_t qp)
{
    const Scales& scales = ScaleTable();
    for (uint32_t i = 0; i < 4; ++i)
        Store4(out + i * outStride,
               _mm_mullo_epi16(Load4(levels + i * levelStride), ScaleVector(scales.s4[qp][i % 2])));
}

// Unlike the 4x4 scaling, this one rounds, divides by 4 and saturates to 16 bits, as the Scale8x8
// test spells out.
void RuxH264Scale8x8Sse2(const int16_t* levels, uint32_t levelStride, int16_t* out,
                         uint32_t outStride, uint32_t qp)
{
    const Scales& scales = ScaleTable();
    for (uint32_t i = 0; i < 8; ++i)
    {
        Store(out + i * outStride, rux_h264_sse2::Dequant8(Load(levels + i * levelStride),
                                                           ScaleVector(scales.s8[qp][i])));
    }
}

// All eight rows are loaded before the first store, so the transform also works in place.
void RuxH264Idct8x8Sse2(const int16_t* in, uint32_t inStride, int16_t* out, uint32_t outStride)
{
    __m128i v[8];
    for (uint32_t i = 0; i < 8; ++i) v[i] = Load(in + i * inStride);
    rux_h264_sse2::Inverse8x8(v);
    for (uint32_t i = 0; i < 8; ++i) Store(out + i * outStride, v[i]);
}
