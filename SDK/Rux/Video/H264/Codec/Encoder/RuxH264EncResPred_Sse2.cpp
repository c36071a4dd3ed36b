// The residual-prediction reconstructions with SSE2: a register holds a row of an 8x8 block or the
// same row of two side-by-side 4x4 blocks, and each block's flag comes from its rows while they are
// still in registers. The chroma DC path stays scalar, shared with the portable forms.
#include "../Common/internal/RuxH264Sse2Ops.h"
#include "RuxH264EncResPred.h"
#include "RuxH264EncResPredShared.h"

using namespace rux_h264_sse2;

namespace
{
// Flags of the two 4x4 blocks whose rows are r[0..3] (left block in the low four lanes).
void PairFlags(const __m128i r[4], uint8_t* left, uint8_t* right)
{
    // Bytes 0..7 of u: the OR down each of the eight columns of the rows saturated to bytes.
    __m128i u = _mm_or_si128(_mm_packs_epi16(r[0], r[1]), _mm_packs_epi16(r[2], r[3]));
    // Before this step bytes 0..7 hold rows 0 and 2 and bytes 8..15 rows 1 and 3; folding the
    // upper half down completes the OR over four rows. The upper half keeps leftover data, which
    // is harmless because only the low 64 bits are read below.
    u = _mm_or_si128(u, _mm_srli_si128(u, 8));
    const __m128i zero = _mm_setzero_si128();
    // The shift drops the right block's four column bytes, and the sum of absolute differences
    // against zero adds up the remaining ones. Column bytes 3, 0, 255 and 1 give 259.
    const uint32_t leftSum =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(_mm_slli_epi64(u, 32), zero)));
    // The opposite shift keeps bytes 4..7, the columns of the right block.
    const uint32_t rightSum =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(_mm_srli_epi64(u, 32), zero)));
    *left = RuxH264ResPredFlag(leftSum);
    *right = RuxH264ResPredFlag(rightSum);
}

// Handles one 8x8 quadrant at a time entirely in r: scale and accumulate, store the coefficients,
// take the flags, transform in place, store the residual. Since nothing is reloaded from coef, the
// residual may overwrite the same plane.
void Luma8x8(const RuxH264EncMbPlanes<const int16_t>& bl, const RuxH264EncMbPlanes<int16_t>& coef,
             const RuxH264EncMbPlanes<int16_t>& residual, const RuxH264SliceContext* slice,
             uint32_t qp, uint8_t nonZero[16])
{
    const uint32_t cs = coef.lumaStride, rs = residual.lumaStride, bs = bl.lumaStride;
    __m128i d8[8];
    // The scaling rows depend only on qp and the row index, so they are prepared once and reused
    // for all four quadrants.
    for (uint32_t i = 0; i < 8; ++i) d8[i] = D8Row(qp, i);
    for (uint32_t b = 0; b < 4; ++b)
    {
        const uint32_t x = 8 * (b % 2), y = 8 * (b / 2);
        __m128i r[8];
        for (uint32_t i = 0; i < 8; ++i)
        {
            // The addition must be the wrapping one, not the saturating _mm_adds_epi16, to agree
            // with Accumulate in the portable form.
            r[i] = _mm_add_epi16(Dequant8(Load(slice->coefY[b] + 8 * i), d8[i]),
                                 Load(bl.y + (y + i) * bs + x));
            // The accumulated rows have to be stored now, as Inverse8x8 replaces the contents of
            // r.
            Store(coef.y + (y + i) * cs + x, r[i]);
        }
        // The top four rows cover blocks 4b and 4b + 1, the bottom four blocks 4b + 2 and 4b + 3;
        // quadrant 2 thus fills flags 8 to 11. Both calls must precede the transform, which would
        // leave residual values in r.
        PairFlags(r, &nonZero[4 * b], &nonZero[4 * b + 1]);
        PairFlags(r + 4, &nonZero[4 * b + 2], &nonZero[4 * b + 3]);
        Inverse8x8(r);
        for (uint32_t i = 0; i < 8; ++i) Store(residual.y + (y + i) * rs + x, r[i]);
    }
}

// Works on pairs of 4x4 blocks, eight coefficients per row. Unlike the 8x8 path, the inverse
// transform is the slice context's function and reads its input from memory, so the rows must be
// in coef before it is called.
void Luma4x4(const RuxH264EncMbPlanes<const int16_t>& bl, const RuxH264EncMbPlanes<int16_t>& coef,
             const RuxH264EncMbPlanes<int16_t>& residual, const RuxH264SliceContext* slice,
             uint32_t qp, uint8_t nonZero[16])
{
    const uint32_t cs = coef.lumaStride, rs = residual.lumaStride, bs = bl.lumaStride;
    // The 4x4 scaling factors repeat every second row, so two registers serve all four rows
    // through i & 1.
    const __m128i d4[2] = {D4PairRow(qp, 0), D4PairRow(qp, 1)};
    // Blocks 2j and 2j + 1 of the coding order lie side by side: one pass scales both.
    for (uint32_t k = 0; k < 16; k += 2)
    {
        const uint32_t x = RuxH264Block4x4X(k), y = RuxH264Block4x4Y(k);
        // k is even, so blocks k and k + 1 never straddle two quadrants, and with the quadrant's
        // row stride of 8 one load takes a level row of both. For k = 6 that is the lower half of
        // quadrant 1, blocks 6 and 7.
        const int16_t* levels = slice->coefY[k >> 2] + RuxH264QuadrantOffset(k & 3);
        __m128i r[4];
        for (uint32_t i = 0; i < 4; ++i)
        {
            // The multiply keeps the low 16 bits of each product and the add wraps, so no step
            // here saturates.
            r[i] = _mm_add_epi16(_mm_mullo_epi16(Load(levels + 8 * i), d4[i & 1]),
                                 Load(bl.y + (y + i) * bs + x));
            Store(coef.y + (y + i) * cs + x, r[i]);
        }
        // Taken from the registers, so the flags do not depend on what the transforms below write
        // into a plane shared with coef.
        PairFlags(r, &nonZero[k], &nonZero[k + 1]);
        for (uint32_t b = 0; b < 2; ++b)
            slice->invTransform4x4(coef.y + y * cs + x + 4 * b, static_cast<int32_t>(cs),
                                   residual.y + y * rs + x + 4 * b, static_cast<int32_t>(rs));
    }
}

// Processes the two chroma components together, which works because both use the same qpc and the
// same strides. d returns the accumulated DC values, component U in d[0] and V in d[1].
void Chroma(const RuxH264EncMbPlanes<const int16_t>& bl, const RuxH264EncMbPlanes<int16_t>& coef,
            const RuxH264EncMbPlanes<int16_t>& residual, RuxH264SliceContext* slice, uint32_t qpc,
            int16_t d[2][4])
{
    const uint32_t cs = coef.chromaStride, rs = residual.chromaStride, bs = bl.chromaStride;
    // Both DC calls come first, since the block loop reads dcRecU and dcRecV.
    RuxH264ResPredChromaDc(slice->dcU, bl.u, bs, qpc, d[0], slice->dcRecU);
    RuxH264ResPredChromaDc(slice->dcV, bl.v, bs, qpc, d[1], slice->dcRecV);
    const __m128i d4[2] = {D4PairRow(qpc, 0), D4PairRow(qpc, 1)};
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t x = 4 * (k % 2), y = 4 * (k / 2);
        // Cb and Cr block k share a pass.
        int16_t* cu = coef.u + y * cs + x;
        int16_t* cv = coef.v + y * cs + x;
        const int16_t* bu = bl.u + y * bs + x;
        const int16_t* bv = bl.v + y * bs + x;
        for (uint32_t i = 0; i < 4; ++i)
        {
            // One register carries a row of the U block and the same row of the V block. Chroma
            // levels are stored per block with a row stride of 4, unlike the luma quadrants.
            const __m128i scaled = _mm_mullo_epi16(
                LoadPair(slice->coefU[k] + 4 * i, slice->coefV[k] + 4 * i), d4[i & 1]);
            StorePair(cu + i * cs, cv + i * cs,
                      _mm_add_epi16(scaled, LoadPair(bu + i * bs, bv + i * bs)));
        }
        // Row 0 was stored with a value at (0, 0) that did not come from the DC levels. It is
        // replaced after the row loop, which would otherwise overwrite it, and before the
        // transform, which needs it.
        cu[0] = slice->dcRecU[k];
        slice->invTransform4x4(cu, static_cast<int32_t>(cs), residual.u + y * rs + x,
                               static_cast<int32_t>(rs));
        cv[0] = slice->dcRecV[k];
        slice->invTransform4x4(cv, static_cast<int32_t>(cs), residual.v + y * rs + x,
                               static_cast<int32_t>(rs));
    }
}

// Adds the base residual to the residual planes in place, with wrapping sums. The base buffers are
// packed, 16 values per luma row and 8 per chroma row, while the residual planes keep their own
// strides.
void AddUpsampledResidual(const RuxH264EncMbPlanes<int16_t>& residual,
                          const RuxH264SliceContext* slice)
{
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t j = 0; j < 16; j += 8)
        {
            int16_t* r = residual.y + i * residual.lumaStride + j;
            Store(r, _mm_add_epi16(Load(r), Load(slice->blResY + i * 16 + j)));
        }
    for (uint32_t i = 0; i < 8; ++i)
    {
        int16_t* u = residual.u + i * residual.chromaStride;
        int16_t* v = residual.v + i * residual.chromaStride;
        Store(u, _mm_add_epi16(Load(u), Load(slice->blResU + i * 8)));
        Store(v, _mm_add_epi16(Load(v), Load(slice->blResV + i * 8)));
    }
}

// Advances eight samples per step, so size must be a multiple of 8; the calls below use 16 for
// luma and 8 for chroma.
void ReconstructPlane(const uint8_t* pred, uint32_t predStride, const int16_t* residual,
                      uint32_t residualStride, uint8_t* recon, uint32_t reconStride, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        for (uint32_t j = 0; j < size; j += 8)
            Reconstruct8(pred + i * predStride + j, Load(residual + i * residualStride + j),
                         recon + i * reconStride + j);
}

// Common body of both SSE2 entry points, with the same order of stages as the portable one. The
// luma functions leave sixteen separate flags.
void ReconResPredMb(const RuxH264EncMbPlanes<const int16_t>& bl,
                    const RuxH264EncMbPlanes<int16_t>& coef,
                    const RuxH264EncMbPlanes<int16_t>& residual,
                    const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                    uint32_t qp, uint32_t qpc, bool transform8x8, uint32_t activeCodecVersion,
                    uint8_t nonZero[16], bool addUpsampledResidual)
{
    if (transform8x8)
    {
        Luma8x8(bl, coef, residual, slice, qp, nonZero);
        // Merging waits until all four quadrants are finished and applies only to the 8x8
        // transform; for version 2 and below each 4x4 block keeps its own flag.
        if (activeCodecVersion > 2)
            RuxH264ResPredMergeFlags8x8(nonZero);
    }
    else
        Luma4x4(bl, coef, residual, slice, qp, nonZero);
    int16_t d[2][4];
    Chroma(bl, coef, residual, slice, qpc, d);
    // Must stand between the inverse transforms, which write the residual, and the reconstruction,
    // which reads it.
    if (addUpsampledResidual)
        AddUpsampledResidual(residual, slice);
    ReconstructPlane(slice->predY, 16, residual.y, residual.lumaStride, recon.y, recon.lumaStride,
                     16);
    ReconstructPlane(slice->predU, 8, residual.u, residual.chromaStride, recon.u,
                     recon.chromaStride, 8);
    ReconstructPlane(slice->predV, 8, residual.v, residual.chromaStride, recon.v,
                     recon.chromaStride, 8);
    // Has to stay last: if coef and residual share planes, each chroma block's (0, 0) still holds
    // a residual value that ReconstructPlane needs, and storing the DC earlier would corrupt that
    // sample.
    RuxH264StoreChromaDc(coef, d);
}
}  // namespace

// Takes the same arguments as the portable form, so a caller can switch between the two without
// other changes.
void RuxReconResPredMbSse2_(const RuxH264EncMbPlanes<const int16_t>& blCoef,
                            const RuxH264EncMbPlanes<int16_t>& coef,
                            const RuxH264EncMbPlanes<int16_t>& residual,
                            const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                            uint32_t qp, uint32_t qpc, uint8_t transform8x8,
                            uint32_t activeCodecVersion, uint8_t nonZero[16])
{
    ReconResPredMb(blCoef, coef, residual, recon, slice, qp, qpc, transform8x8 != 0,
                   activeCodecVersion, nonZero, false);
}

// Passes true for the last argument, which adds the upsampled residual; everything else matches
// the form above.
void RuxReconResPredMb1To2Sse2_(const RuxH264EncMbPlanes<const int16_t>& blCoef,
                                const RuxH264EncMbPlanes<int16_t>& coef,
                                const RuxH264EncMbPlanes<int16_t>& residual,
                                const RuxH264EncMbPlanes<uint8_t>& recon,
                                RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc,
                                uint8_t transform8x8, uint32_t activeCodecVersion,
                                uint8_t nonZero[16])
{
    ReconResPredMb(blCoef, coef, residual, recon, slice, qp, qpc, transform8x8 != 0,
                   activeCodecVersion, nonZero, true);
}
