#include "RuxH264DecReconstruct.h"

#include <algorithm>
#include <cstring>

#include "RuxH264DecInterLayer.h"
#include "RuxH264DecPictureParts.h"
#include "RuxH264DecResidual.h"
#include "RuxH264IntraPred.h"
#include "RuxH264MotionCompensate.h"
#include "RuxH264MvPred.h"
#include "RuxH264TransQuant.h"
#include "RuxVideoCommonBlockCopy.h"

namespace
{
constexpr uint32_t kAvailA = RUX_H264_AVAIL_LEFT;
constexpr uint32_t kAvailB = RUX_H264_AVAIL_TOP;
constexpr uint32_t kAvailC = RUX_H264_AVAIL_TOP_RIGHT;
constexpr uint32_t kAvailD = RUX_H264_AVAIL_TOP_LEFT;
constexpr uint32_t kDcPred = 2;

// What one macroblock's reconstruction works with.
struct MbJob
{
    RuxH264SQLyrData* layer;
    RuxH264SliceContext* slice;
    RuxH264MbInfo* mb;
    uint32_t mbAddr;
    RuxH264MbResidualBuffers buffers;
    uint8_t* luma;  // the macroblock's samples in reconPic
    uint8_t* cb;
    uint8_t* cr;
    uint32_t lumaPitch;
    uint32_t chromaPitch;
};

// Index of the 4x4 block at column x, row y of the macroblock's 4 x 4 grid, in block scan order.
uint32_t BlockIndex(uint32_t x, uint32_t y)
{
    return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1);
}

// Prediction plus residual, saturated to samples, for the 16 x 16 luma block and an 8 x 8 chroma
// block of a macroblock from the residual areas of RuxH264DecResidual.h.
void AddLuma(uint8_t* dst, uint32_t pitch, const uint8_t* pred, uint32_t predPitch,
             const RuxH264MbPlanes16& r)
{
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t x = 8 * (q & 1), y = 8 * (q >> 1);
        RuxVideoCommonReconstruct8x8(pred + y * predPitch + x, predPitch, r.y[q], r.yStride,
                                     dst + y * pitch + x, pitch);
    }
}

void AddChroma(uint8_t* dst, uint32_t pitch, const uint8_t* pred, int16_t* const blocks[4],
               uint32_t stride)
{
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t x = 4 * (k & 1), y = 4 * (k >> 1);
        RuxVideoCommonReconstruct4x4(pred + 8 * y + x, 8, blocks[k], stride, dst + y * pitch + x,
                                     pitch);
    }
}

// The residual of the 4x4 or 8x8 block whose top-left sample is (x, y) in the macroblock.
const int16_t* LumaResidual(const RuxH264MbPlanes16& r, uint32_t x, uint32_t y)
{
    return r.y[2 * (y >> 3) + (x >> 3)] + (y & 7) * r.yStride + (x & 7);
}

// The record of the macroblock holding the sample at (x, y) in 4x4-block units relative to the
// current macroblock (x in -1..4, y in -1..3), or null inside the current macroblock.
const RuxH264MbInfo* MbAt(const MbJob& job, int32_t x, int32_t y)
{
    const int32_t dx = x < 0 ? -1 : (x > 3 ? 1 : 0);
    const int32_t dy = y < 0 ? -1 : 0;
    if (dx == 0 && dy == 0)
        return nullptr;
    const int32_t address = static_cast<int32_t>(job.mbAddr) + dy * job.layer->mbWidth + dx;
    return &job.layer->mbs[address];
}

// Clears, under constrained intra prediction, the availability bits whose samples lie in another
// macroblock that is not intra (inter-layer intra counts as not intra). The block covers
// `width` 4x4 columns from (x, y); its upper-right samples start at column x + width.
uint32_t Constrain(const MbJob& job, uint32_t flags, int32_t x, int32_t y, int32_t width)
{
    if (!job.layer->pps->constrained_intra_pred_flag)
        return flags;
    struct Neighbour
    {
        uint32_t bit;
        int32_t x, y;
    };
    const Neighbour neighbours[4] = {{kAvailA, x - 1, y},
                                     {kAvailB, x, y - 1},
                                     {kAvailC, x + width, y - 1},
                                     {kAvailD, x - 1, y - 1}};
    for (const Neighbour& n : neighbours)
    {
        if (!(flags & n.bit))
            continue;
        const RuxH264MbInfo* holder = MbAt(job, n.x, n.y);
        if (holder && holder->mbType >= RUX_H264_MB_I_BL)
            flags &= ~n.bit;
    }
    return flags;
}

// The mode a neighbouring 4x4 block (x, y, possibly outside the macroblock) offers an Intra_4x4
// block's mode prediction.
uint32_t NeighbourMode4x4(const MbJob& job, int32_t x, int32_t y)
{
    const RuxH264MbInfo* holder = MbAt(job, x, y);
    const uint32_t index = BlockIndex(static_cast<uint32_t>(x) & 3, static_cast<uint32_t>(y) & 3);
    if (!holder)
        return job.mb->intraPredModes[index] & 0x0F;
    if (holder->mbType == RUX_H264_MB_I_NXN_4X4)
        return holder->intraPredModes[index] & 0x0F;
    if (holder->mbType == RUX_H264_MB_I_NXN_8X8)
        return holder->intraPredModes[index >> 2] & 0x0F;
    return kDcPred;
}

// The same for an Intra_8x8 block: 8x8 neighbour n of another Intra_4x4 macroblock offers its
// 4x4 block 4n + 1 to the right-hand block (A) and 4n + 2 to the block below (B).
uint32_t NeighbourMode8x8(const MbJob& job, int32_t x8, int32_t y8, bool isA)
{
    const RuxH264MbInfo* holder = MbAt(job, 2 * x8, 2 * y8);
    const uint32_t index = 2 * (static_cast<uint32_t>(y8) & 1) + (static_cast<uint32_t>(x8) & 1);
    if (!holder)
        return job.mb->intraPredModes[index] & 0x0F;
    if (holder->mbType == RUX_H264_MB_I_NXN_8X8)
        return holder->intraPredModes[index] & 0x0F;
    if (holder->mbType == RUX_H264_MB_I_NXN_4X4)
        return holder->intraPredModes[4 * index + (isA ? 1 : 2)] & 0x0F;
    return kDcPred;
}

// Resolves the coded mode byte against the predicted mode and writes the result back: bit 7 kept,
// bit 6 for a remainder that was stepped over the predicted mode, the mode in bits 0..3.
uint32_t ResolveMode(uint8_t* byte, uint32_t predicted)
{
    const uint8_t coded = *byte;
    uint32_t mode = predicted;
    uint8_t stepped = 0;
    if (!(coded & 0x80))
    {
        const uint32_t rem = coded & 0x0F;
        mode = rem < predicted ? rem : rem + 1;
        stepped = rem < predicted ? 0 : 0x40;
    }
    *byte = static_cast<uint8_t>((coded & 0x80) | stepped | mode);
    return mode;
}

uint32_t PredictIntra4x4(MbJob& job)
{
    const RuxH264MbResidualBuffers& b = job.buffers;
    for (uint32_t block = 0; block < 16; ++block)
    {
        const int32_t x = static_cast<int32_t>(2 * ((block >> 2) & 1) + (block & 1));
        const int32_t y = static_cast<int32_t>(2 * (block >> 3) + ((block >> 1) & 1));
        const uint32_t flags = Constrain(job, job.slice->blockAvailability[block], x, y, 1);
        uint32_t predicted = kDcPred;
        if ((flags & kAvailA) && (flags & kAvailB))
            predicted = std::min(NeighbourMode4x4(job, x - 1, y), NeighbourMode4x4(job, x, y - 1));
        const uint32_t mode = ResolveMode(&job.mb->intraPredModes[block], predicted);
        uint8_t* dst = job.luma + 4 * static_cast<uint32_t>(y) * job.lumaPitch + 4 * x;
        uint8_t* pred = job.slice->predIntra4x4[block];
        const uint32_t status = RuxH264PredIntra4x4(dst, job.lumaPitch, pred, 4, flags, mode);
        if (status != RUX_H264_STATUS_Success)
            return status;
        const int16_t* residual =
            LumaResidual(b.residual, 4 * static_cast<uint32_t>(x), 4 * static_cast<uint32_t>(y));
        RuxVideoCommonReconstruct4x4(pred, 4, residual, b.residual.yStride, dst, job.lumaPitch);
    }
    return RUX_H264_STATUS_Success;
}

uint32_t PredictIntra8x8(MbJob& job)
{
    const RuxH264MbResidualBuffers& b = job.buffers;
    for (uint32_t block = 0; block < 4; ++block)
    {
        const int32_t x8 = static_cast<int32_t>(block & 1), y8 = static_cast<int32_t>(block >> 1);
        const uint8_t* avail = job.slice->blockAvailability;
        uint32_t flags = (avail[4 * block] & ~kAvailC) | (avail[4 * block + 1] & kAvailC);
        flags = Constrain(job, flags, 2 * x8, 2 * y8, 2);
        uint32_t predicted = kDcPred;
        if ((flags & kAvailA) && (flags & kAvailB))
            predicted = std::min(NeighbourMode8x8(job, x8 - 1, y8, true),
                                 NeighbourMode8x8(job, x8, y8 - 1, false));
        const uint32_t mode = ResolveMode(&job.mb->intraPredModes[block], predicted);
        uint8_t* dst = job.luma + 8 * static_cast<uint32_t>(y8) * job.lumaPitch + 8 * x8;
        uint8_t* pred = job.slice->predIntraY + 8 * 16 * y8 + 8 * x8;
        const uint32_t status = RuxH264PredIntra8x8(dst, job.lumaPitch, pred, 16, flags, mode);
        if (status != RUX_H264_STATUS_Success)
            return status;
        RuxVideoCommonReconstruct8x8(pred, 16, b.residual.y[block], b.residual.yStride, dst,
                                     job.lumaPitch);
    }
    return RUX_H264_STATUS_Success;
}

// The macroblock's own neighbour bits under constrained intra prediction.
uint32_t MbFlags(const MbJob& job)
{
    const uint32_t flags = job.layer->avail[job.mbAddr] & (kAvailA | kAvailB | kAvailC | kAvailD);
    return Constrain(job, flags, 0, 0, 4);
}

uint32_t PredictIntra16x16(MbJob& job, uint32_t flags)
{
    uint8_t* pred = job.slice->predIntraY;
    const uint32_t status =
        RuxH264PredIntra16x16(job.luma, job.lumaPitch, pred, 16, flags, job.mb->intraPredModes[0]);
    AddLuma(job.luma, job.lumaPitch, pred, 16, job.buffers.residual);
    return status;
}

uint32_t PredictChroma(MbJob& job, uint32_t flags)
{
    const RuxH264MbPlanes16& r = job.buffers.residual;
    const uint32_t mode = job.mb->intraChromaPredMode;
    uint32_t status =
        RuxH264PredIntraChroma(job.cb, job.chromaPitch, job.slice->predIntraU, 8, flags, mode);
    if (status != RUX_H264_STATUS_Success)
        return status;
    AddChroma(job.cb, job.chromaPitch, job.slice->predIntraU, r.cb, r.cStride);
    status = RuxH264PredIntraChroma(job.cr, job.chromaPitch, job.slice->predIntraV, 8, flags, mode);
    if (status != RUX_H264_STATUS_Success)
        return status;
    AddChroma(job.cr, job.chromaPitch, job.slice->predIntraV, r.cr, r.cStride);
    return RUX_H264_STATUS_Success;
}

// Prediction buffers plus residual into the picture (inter and inter-layer intra macroblocks).
void AddPredictionBuffers(MbJob& job)
{
    const RuxH264MbPlanes16& r = job.buffers.residual;
    AddLuma(job.luma, job.lumaPitch, job.slice->predY, 16, r);
    AddChroma(job.cb, job.chromaPitch, job.slice->predU, r.cb, r.cStride);
    AddChroma(job.cr, job.chromaPitch, job.slice->predV, r.cr, r.cStride);
}

uint32_t ReconstructIntra(MbJob& job)
{
    uint32_t mode = job.mb->mbType;
    if (mode == RUX_H264_MB_I_BL)
    {
        if (!job.layer->tcoeff_level_prediction_flag)
        {
            const uint32_t status = RuxH264DecIlpIntraPrediction(job.layer, job.slice, job.mbAddr);
            if (status != RUX_H264_STATUS_Success)
                return status;
            AddPredictionBuffers(job);
            return RUX_H264_STATUS_Success;
        }
        mode = job.mb->partition == 0 ? RUX_H264_MB_I_NXN_4X4 : RUX_H264_MB_I_16X16;
    }
    const uint32_t flags = MbFlags(job);
    uint32_t status = RUX_H264_STATUS_Success;
    if (mode == RUX_H264_MB_I_NXN_4X4)
        status = PredictIntra4x4(job);
    else if (mode == RUX_H264_MB_I_NXN_8X8)
        status = PredictIntra8x8(job);
    else
        status = PredictIntra16x16(job, flags);
    if (status != RUX_H264_STATUS_Success)
        return status;
    return PredictChroma(job, flags);
}

// I_PCM: the samples wait in the slice context's macroblock buffers whatever the layer above,
// as rows of 16 (coefY) and 8 (coefU, coefV).
void ReconstructPcm(MbJob& job, const RuxH264Pps& pps)
{
    RuxH264SliceContext* slice = job.slice;
    int16_t* luma = &slice->coefY[0][0];
    int16_t* chroma[2] = {&slice->coefU[0][0], &slice->coefV[0][0]};
    uint8_t* chromaDst[2] = {job.cb, job.cr};
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t j = 0; j < 16; ++j)
            job.luma[i * job.lumaPitch + j] = static_cast<uint8_t>(luma[16 * i + j]);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t j = 0; j < 8; ++j)
                chromaDst[c][i * job.chromaPitch + j] = static_cast<uint8_t>(chroma[c][8 * i + j]);
    std::memset(slice->coefY, 0, sizeof slice->coefY);
    std::memset(slice->coefU, 0, sizeof slice->coefU);
    std::memset(slice->coefV, 0, sizeof slice->coefV);
    job.mb->qpY = 0;
    job.mb->qpC = static_cast<uint8_t>(RuxH264ChromaQpOf(0, pps.chroma_qp_index_offset));
    job.mb->qpCr = static_cast<uint8_t>(RuxH264ChromaQpOf(0, pps.second_chroma_qp_index_offset));
}

bool IsPLike(uint32_t sliceType)
{
    return sliceType == 0 || sliceType == 5 || sliceType == 10;
}

uint32_t ReconstructInter(MbJob& job, bool interLayer, uint8_t singleLoop)
{
    RuxH264SliceContext* slice = job.slice;
    const uint32_t status = RuxMotionCompensateMB(job.layer, slice, job.mb);
    if (status != RUX_H264_STATUS_Success)
        return status;
    const bool skip = job.mb->mbType == RUX_H264_MB_P_SKIP;
    if (job.layer->pps->weighted_pred_flag)
    {
        RuxH264PredWeightTable table;
        RuxH264DecWeightTableOf(&slice->sliceHeader, &table);
        if (skip)
            RuxH264WeightMacroblock(&table, job.mb->refIdx, job.luma, job.lumaPitch, job.cb, job.cr,
                                    job.chromaPitch);
        else
            RuxH264WeightMacroblock(&table, job.mb->refIdx, slice->predY, 16, slice->predU,
                                    slice->predV, 8);
    }
    if (!skip)
    {
        if (interLayer)
        {
            const uint32_t added =
                RuxH264DecIlpUpsampledResidual(job.layer, slice, job.mb, singleLoop, &job.buffers);
            if (added != RUX_H264_STATUS_Success)
                return added;
        }
        AddPredictionBuffers(job);
    }
    if (job.layer->baseLayer)
        RuxH264DecIlpResidualNonZero(slice, job.mb, job.buffers.residual);
    return RUX_H264_STATUS_Success;
}
}  // namespace

uint32_t RuxDecodeMB(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr,
                     uint8_t singleLoop)
{
    RuxH264MbInfo* mb = &layer->mbs[mbAddr];
    const RuxH264Pps& pps = *layer->pps;
    const uint32_t qpY = slice->qp;
    // Cb takes the first chroma offset, Cr the second (ITU-T H.264 8.5.8).
    const uint32_t qpC = RuxH264ChromaQpOf(static_cast<int32_t>(qpY), pps.chroma_qp_index_offset);
    const uint32_t qpCr =
        RuxH264ChromaQpOf(static_cast<int32_t>(qpY), pps.second_chroma_qp_index_offset);
    mb->qpY = static_cast<uint8_t>(qpY);
    mb->qpC = static_cast<uint8_t>(qpC);
    mb->qpCr = static_cast<uint8_t>(qpCr);

    MbJob job;
    job.layer = layer;
    job.slice = slice;
    job.mb = mb;
    job.mbAddr = mbAddr;
    const RuxH264Picture* picture = layer->reconPic;
    job.luma = picture->lumaStart + mb->lumaOffset;
    job.cb = picture->chromaStart[0] + mb->chromaOffset;
    job.cr = picture->chromaStart[1] + mb->chromaOffset;
    job.lumaPitch = picture->lumaPitch;
    job.chromaPitch = picture->chromaPitch;
    if (layer->upperLayer && (!layer->levelPic || !layer->residualPic))
        return RUX_H264_STATUS_InvalidBitstream;
    RuxH264DecResidualBuffers(layer, slice, mb, &job.buffers);
    if (layer->upperLayer)
    {
        // The layer above reads this area whatever this macroblock leaves in it.
        const RuxH264Picture* kept = layer->residualPic;
        for (uint32_t i = 0; i < 16; ++i)
            std::memset(kept->residualLumaStart[0] + mb->lumaOffset + i * kept->lumaPitch, 0, 32);
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t c = 0; c < 2; ++c)
                std::memset(kept->residualChromaStart[c] + mb->chromaOffset + i * kept->chromaPitch,
                            0, 16);
    }

    const uint32_t mode = mb->mbType;
    // The residual resampler of a layer of twice the size upsamples only base macroblocks that
    // carry coefficients (or predicted their residual).
    mb->coded = slice->cbpY != 0 || slice->cbpC != 0;
    if (mode == RUX_H264_MB_I_PCM)
    {
        ReconstructPcm(job, pps);
        return RUX_H264_STATUS_Success;
    }
    const bool inter = mode > RUX_H264_MB_I_BL;
    if (!inter && mode > RUX_H264_MB_I_PCM && mode < RUX_H264_MB_I_BL)
        return RUX_H264_STATUS_UnsupportedMbMode;
    const bool notReconstructed = inter && singleLoop && layer->upperLayer;
    const bool interLayer = layer->baseLayer && !layer->no_inter_layer_pred_flag;
    RuxH264DecIlpMb ilp{};
    if (interLayer)
    {
        const uint32_t status = RuxH264DecIlpPrepare(&ilp, layer, slice, mb, mbAddr, &job.buffers,
                                                     qpY, qpC, singleLoop, !notReconstructed);
        if (status != RUX_H264_STATUS_Success)
            return status;
    }
    if (mode == RUX_H264_MB_P_SKIP && notReconstructed)
        return RUX_H264_STATUS_Success;
    if (notReconstructed)
    {
        // Only the chroma DC: the upper layer completes what it needs from the levels.
        RuxH264DecodeChromaDc(slice, qpC, qpCr, ilp.residual.chromaDc);
        RuxH264DecIlpKeepForUpper(slice, &job.buffers, ilp.residual.chromaDc);
        return RUX_H264_STATUS_Success;
    }
    if (inter && !IsPLike(slice->sliceHeader.slice_type))
        return RUX_H264_STATUS_UnsupportedMbMode;
    if (mode != RUX_H264_MB_P_SKIP)
    {
        RuxH264DecodeResidual(slice, mb, qpY, qpC, qpCr, &job.buffers,
                              RuxH264DecResidualKernelsOfThisProcessor(), &ilp.residual);
        if (inter && ilp.residual.baseCoefs)
            RuxH264DecIlpNonZero(mb, job.buffers.coefs);
    }
    uint32_t status = RUX_H264_STATUS_Success;
    if (inter)
    {
        status = ReconstructInter(job, interLayer, singleLoop);
    }
    else
    {
        status = ReconstructIntra(job);
        if (status == RUX_H264_STATUS_Success)
            std::memset(mb->refIdx, -1, sizeof mb->refIdx);
    }
    if (status == RUX_H264_STATUS_Success && layer->upperLayer && mode != RUX_H264_MB_P_SKIP)
        RuxH264DecIlpKeepForUpper(slice, &job.buffers, ilp.residual.chromaDc);
    return status;
}
