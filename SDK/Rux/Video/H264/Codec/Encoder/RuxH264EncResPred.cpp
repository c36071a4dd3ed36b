// The portable residual-prediction reconstructions, step by step; the SSE2 forms must give the
// same bytes.
#include "RuxH264EncResPred.h"

#include "RuxH264EncResPredShared.h"

namespace
{
// Keeps the low 16 bits, so 32767 + 1 becomes -32768. This is the arithmetic of a non-saturating
// 16-bit SIMD add; a clamp here would make the portable results differ from the SSE2 ones.
int16_t Wrap(int32_t v)
{
    return static_cast<int16_t>(v);
}

// coef += reference coefficients over a size x size block, wrapped.
void Accumulate(int16_t* coef, uint32_t coefStride, const int16_t* bl, uint32_t blStride,
                uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        for (uint32_t j = 0; j < size; ++j)
        {
            int16_t& c = coef[i * coefStride + j];
            // The operands are promoted to int, so the sum itself cannot overflow; only the cast
            // back folds it into 16 bits.
            c = Wrap(c + bl[i * blStride + j]);
        }
}

// Derives a block's flag by ORing the coefficients of each column as bytes, adding the four column
// values and handing the sum to RuxH264ResPredFlag. The sum is zero exactly when all sixteen
// coefficients are zero, because an OR never loses a set bit.
uint8_t BlockFlag(const int16_t* coef, uint32_t stride)
{
    uint32_t sum = 0;
    for (uint32_t j = 0; j < 4; ++j)
    {
        uint8_t column = 0;
        for (uint32_t i = 0; i < 4; ++i)
        {
            // The clamp to -128..127 must come before the narrowing: a coefficient of 256 has a
            // zero low byte and would vanish, whereas clamped to 127 it still marks the block as
            // nonzero.
            const int16_t v = coef[i * stride + j];
            column = static_cast<uint8_t>(column | static_cast<uint8_t>(v < -128  ? -128
                                                                        : v > 127 ? 127
                                                                                  : v));
        }
        // Four column bytes can add up to 1020, so the sum is kept wider than a byte. A column
        // holding 3 and -1 contributes 3 | 255 = 255.
        sum += column;
    }
    return RuxH264ResPredFlag(sum);
}

// Scaling, accumulation, flags and inverse transforms of the luma.
void Luma(const RuxH264EncMbPlanes<const int16_t>& bl, const RuxH264EncMbPlanes<int16_t>& coef,
          const RuxH264EncMbPlanes<int16_t>& residual, RuxH264SliceContext* slice, uint32_t qp,
          bool transform8x8, uint32_t activeCodecVersion, uint8_t nonZero[16])
{
    const uint32_t cs = coef.lumaStride, rs = residual.lumaStride, bs = bl.lumaStride;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint32_t x = RuxH264Block4x4X(k), y = RuxH264Block4x4Y(k);
        int16_t* c = coef.y + y * cs + x;
        if (transform8x8)
        {
            // With the 8x8 transform only k = 0, 4, 8 and 12 do work; each is the top-left 4x4
            // block of quadrant k >> 2, and the one call covers the whole quadrant.
            if ((k & 3) == 0)
            {
                RuxH264Dequant8x8(slice->coefY[k >> 2], 8, c, cs, qp);
                Accumulate(c, cs, bl.y + y * bs + x, bs, 8);
            }
        }
        else
        {
            // k >> 2 selects the quadrant and k & 3 the 4x4 block inside it, so k = 6 reads block
            // 2 of quadrant 1. The levels keep the quadrant's row stride of 8 even for 4x4 blocks.
            RuxH264Dequant4x4(slice->coefY[k >> 2] + RuxH264QuadrantOffset(k & 3), 8, c, cs, qp);
            Accumulate(c, cs, bl.y + y * bs + x, bs, 4);
        }
    }
    // The flags see the sums before any inverse transform overwrites a shared plane.
    for (uint32_t k = 0; k < 16; ++k)
        nonZero[k] = BlockFlag(coef.y + RuxH264Block4x4Y(k) * cs + RuxH264Block4x4X(k), cs);
    if (transform8x8 && activeCodecVersion > 2)
        RuxH264ResPredMergeFlags8x8(nonZero);
    // The transforms need their own pass: when coef and residual are the same planes, each one
    // replaces coefficients that BlockFlag has to read first.
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint32_t x = RuxH264Block4x4X(k), y = RuxH264Block4x4Y(k);
        if (!transform8x8)
            slice->invTransform4x4(coef.y + y * cs + x, static_cast<int32_t>(cs),
                                   residual.y + y * rs + x, static_cast<int32_t>(rs));
        else if ((k & 3) == 0)
            RuxH264Inverse8x8(coef.y + y * cs + x, cs, residual.y + y * rs + x, rs);
    }
}

// One chroma component: DC and AC scaling with accumulation, the 2x2 DC transform into dcRec, the
// inverse 4x4 transforms; d receives the accumulated DC values before the 2x2 transform.
void Chroma(const int16_t* bl, uint32_t bs, int16_t* coef, uint32_t cs, int16_t* residual,
            uint32_t rs, const int16_t (*levels)[16], const int16_t dcLevels[4], int16_t dcRec[4],
            int16_t d[4], RuxH264SliceContext* slice, uint32_t qpc)
{
    // Must run before the block loop, which takes each block's DC from dcRec. The reference
    // layer's DC values are already included there, so they must not be added again.
    RuxH264ResPredChromaDc(dcLevels, bl, bs, qpc, d, dcRec);
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t x = 4 * (k % 2), y = 4 * (k / 2);
        int16_t* c = coef + y * cs + x;
        RuxH264Dequant4x4(levels[k], 4, c, cs, qpc);
        Accumulate(c, cs, bl + y * bs + x, bs, 4);
        // Scaling and accumulation also wrote position (0, 0), but from a level entry that carries
        // no DC, so that value is discarded. The transformed DC has to be in place before the
        // inverse transform reads the block.
        c[0] = dcRec[k];
        slice->invTransform4x4(c, static_cast<int32_t>(cs), residual + y * rs + x,
                               static_cast<int32_t>(rs));
    }
}

// The sum wraps to 16 bits before it is clipped. A prediction of 255 with a residual of 32767
// gives 33022, which wraps to -32514 and yields sample 0, not 255; the order of the two steps is
// part of the result.
void Reconstruct(const uint8_t* pred, uint32_t predStride, const int16_t* residual,
                 uint32_t residualStride, uint8_t* recon, uint32_t reconStride, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        for (uint32_t j = 0; j < size; ++j)
            recon[i * reconStride + j] = RuxH264ClipSample(
                Wrap(pred[i * predStride + j] + residual[i * residualStride + j]));
}

// Common body of both portable entry points. Luma and chroma leave their residual in the residual
// planes, the optional base residual is added there, and only then are samples formed.
void ReconResPredMb(const RuxH264EncMbPlanes<const int16_t>& bl,
                    const RuxH264EncMbPlanes<int16_t>& coef,
                    const RuxH264EncMbPlanes<int16_t>& residual,
                    const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                    uint32_t qp, uint32_t qpc, bool transform8x8, uint32_t activeCodecVersion,
                    uint8_t nonZero[16], bool addUpsampledResidual)
{
    Luma(bl, coef, residual, slice, qp, transform8x8, activeCodecVersion, nonZero);
    // Holds the accumulated chroma DC of both components until the end, because c[0] in the
    // coefficient planes is taken over by the transformed DC in the meantime.
    int16_t d[2][4];
    Chroma(bl.u, bl.chromaStride, coef.u, coef.chromaStride, residual.u, residual.chromaStride,
           slice->coefU, slice->dcU, slice->dcRecU, d[0], slice, qpc);
    Chroma(bl.v, bl.chromaStride, coef.v, coef.chromaStride, residual.v, residual.chromaStride,
           slice->coefV, slice->dcV, slice->dcRecV, d[1], slice, qpc);
    // This addition works on samples, not coefficients, so it has to follow the inverse
    // transforms. It changes the residual planes themselves, and the caller therefore receives the
    // residual with the upsampled part included.
    if (addUpsampledResidual)
        RuxH264AddBaseResidual(residual, slice);
    // The predictions are packed without padding: 16 samples per luma row, 8 per chroma row.
    Reconstruct(slice->predY, 16, residual.y, residual.lumaStride, recon.y, recon.lumaStride, 16);
    Reconstruct(slice->predU, 8, residual.u, residual.chromaStride, recon.u, recon.chromaStride, 8);
    Reconstruct(slice->predV, 8, residual.v, residual.chromaStride, recon.v, recon.chromaStride, 8);
    // Only after reconstruction: a plane shared with the residual still held the residual there.
    RuxH264StoreChromaDc(coef, d);
}
}  // namespace

// Any nonzero transform8x8 selects the 8x8 path. The upsampled residual in the slice context is
// not used by this form.
void RuxReconResPredMb_(const RuxH264EncMbPlanes<const int16_t>& blCoef,
                        const RuxH264EncMbPlanes<int16_t>& coef,
                        const RuxH264EncMbPlanes<int16_t>& residual,
                        const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                        uint32_t qp, uint32_t qpc, uint8_t transform8x8,
                        uint32_t activeCodecVersion, uint8_t nonZero[16])
{
    ReconResPredMb(blCoef, coef, residual, recon, slice, qp, qpc, transform8x8 != 0,
                   activeCodecVersion, nonZero, false);
}

// Differs from the form above only in the last argument, so blResY, blResU and blResV must be
// filled before the call.
void RuxReconResPredMb1To2_(const RuxH264EncMbPlanes<const int16_t>& blCoef,
                            const RuxH264EncMbPlanes<int16_t>& coef,
                            const RuxH264EncMbPlanes<int16_t>& residual,
                            const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                            uint32_t qp, uint32_t qpc, uint8_t transform8x8,
                            uint32_t activeCodecVersion, uint8_t nonZero[16])
{
    ReconResPredMb(blCoef, coef, residual, recon, slice, qp, qpc, transform8x8 != 0,
                   activeCodecVersion, nonZero, true);
}
