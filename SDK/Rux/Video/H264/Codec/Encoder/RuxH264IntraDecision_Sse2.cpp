// The intra decisions with SSE2 sums of absolute differences: one PSADBW per 16 bytes of a block
// (a 4x4 block's four rows gathered into one vector, two 8-byte chroma rows per vector).
#include <emmintrin.h>

#include <cstring>

#include "RuxH264IntraDecision.h"
#include "RuxH264IntraDecisionImpl.h"

namespace
{
// Computes the same exact block SADs as the portable code, but with vector instructions, and hands
// them to the same decision templates through Sse2Sad. The block functions arrange source rows to
// match the packed prediction, then apply PSADBW, which leaves one partial sum in the low bits of
// each 64-bit half. Total adds those two halves into the final SAD. Because the sums are exact and
// the templates shared, costs and tie-breaking agree with the portable forms.
inline uint32_t Total(__m128i sums)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) +
                                 _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// Reads exactly four bytes, with memcpy so that p needs no alignment, and leaves the upper twelve
// bytes of the vector zero.
inline __m128i Load32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

struct Sse2Sad
{
    static uint32_t Block4(const uint8_t* s, uint32_t stride, const uint8_t* p)
    {
        // Interleaving the low 32-bit lanes puts row 0 in bytes 0..3 and row 1 in bytes 4..7.
        const __m128i rows01 = _mm_unpacklo_epi32(Load32(s), Load32(s + stride));
        const __m128i rows23 = _mm_unpacklo_epi32(Load32(s + 2 * stride), Load32(s + 3 * stride));
        // Joining the two low halves gives rows 0 to 3 in order, the same layout as the 16 packed
        // prediction bytes, so one PSADBW covers the block.
        const __m128i source = _mm_unpacklo_epi64(rows01, rows23);
        return Total(_mm_sad_epu8(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    static uint32_t Block8(const uint8_t* s, uint32_t stride, const uint8_t* p)
    {
        __m128i sums = _mm_setzero_si128();
        // Two rows fill one vector, hence the step of 2. At y = 2 the prediction is read from byte
        // 16, which holds its packed rows 2 and 3.
        for (uint32_t y = 0; y < 8; y += 2)
        {
            // The 8-byte loads stop at the block's edge, so no source samples to its right are
            // read.
            const __m128i source = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + y * stride)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (y + 1) * stride)));
            // A 16-bit add is enough: each half gathers at most 4 * 8 * 255 = 8160, so nothing is
            // lost to a carry.
            sums = _mm_add_epi16(
                sums,
                _mm_sad_epu8(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * y))));
        }
        return Total(sums);
    }
    static uint32_t Block16(const uint8_t* s, uint32_t stride, const uint8_t* p)
    {
        __m128i sums = _mm_setzero_si128();
        // Each half gathers eight samples from each of 16 rows, at most 16 * 8 * 255 = 32640,
        // which still fits the 16-bit lanes. A taller block could overflow them and would need
        // wider adds.
        for (uint32_t y = 0; y < 16; ++y)
            sums = _mm_add_epi16(
                sums,
                _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + y * stride)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * y))));
        // The halves are added as 32-bit values, so the largest SAD, 65280, comes out whole.
        return Total(sums);
    }
};
}  // namespace

uint32_t RuxIntra4x4PredictionSse2(const uint8_t* source, uint32_t sourceStride,
                                   const uint8_t* neighbours, uint32_t neighbourStride,
                                   uint8_t availability, uint32_t lambda, uint32_t* cost,
                                   uint8_t* mode, uint8_t* prediction, uint8_t mostProbableMode,
                                   uint16_t modeMask)
{
    return rux_h264_intra::Intra4x4<Sse2Sad>(source, sourceStride, neighbours, neighbourStride,
                                             availability, lambda, cost, mode, prediction,
                                             mostProbableMode, modeMask);
}

uint32_t RuxIntra16x16PredictionSse2(const uint8_t* source, uint32_t sourceStride,
                                     const uint8_t* neighbours, uint32_t neighbourStride,
                                     uint8_t availability, uint32_t lambda, uint32_t* cost,
                                     uint8_t* mode, uint8_t* prediction, uint8_t modeMask)
{
    return rux_h264_intra::Intra16x16<Sse2Sad>(source, sourceStride, neighbours, neighbourStride,
                                               availability, lambda, cost, mode, prediction,
                                               modeMask);
}

uint32_t RuxIntraChromaPredictionSse2(const uint8_t* sourceCb, const uint8_t* sourceCr,
                                      uint32_t sourceStride, const uint8_t* neighbourCb,
                                      const uint8_t* neighbourCr, uint32_t neighbourStride,
                                      uint8_t availability, uint32_t lambda, uint32_t* cost,
                                      uint8_t* mode, uint8_t* predictionCb, uint8_t* predictionCr)
{
    return rux_h264_intra::IntraChroma<Sse2Sad>(sourceCb, sourceCr, sourceStride, neighbourCb,
                                                neighbourCr, neighbourStride, availability, lambda,
                                                cost, mode, predictionCb, predictionCr);
}
