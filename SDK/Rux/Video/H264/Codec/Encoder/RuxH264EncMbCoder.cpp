#include "RuxH264EncMbCoder.h"

#include <cstdlib>
#include <cstring>

#include "RuxH264EncAssert.h"
#include "RuxH264IntraDecision.h"
#include "RuxH264IntraPred.h"
#include "RuxH264TransQuant.h"

namespace
{
// A sample difference below this counts as flat in the edge pre-analysis (the same for every QP).
constexpr int32_t kEdgeThreshold = 10;

// Added to the intra 4x4 cost when the blocks were predicted from the source: the coded blocks
// are predicted from the reconstruction, which the source only approximates, more so at high QPs.
constexpr uint16_t kSourcePredictionPenalty[52] = {
    0,   0,   0,    3,    6,    8,    10,   11,   18,   20,   25,   26,   27,
    28,  30,  33,   46,   49,   59,   74,   80,   86,   110,  121,  146,  153,
    179, 210, 224,  256,  296,  315,  375,  415,  473,  512,  578,  620,  740,
    778, 892, 1032, 1076, 1126, 1252, 1356, 1487, 1719, 1832, 2350, 3000, 5000};

// Intra4x4PredMode and Intra16x16PredMode sets, bit m for mode m.
constexpr uint16_t kMask4x4All = 0x1FF;
constexpr uint16_t kMask4x4Dc = 1u << 2;
constexpr uint16_t kMask4x4Vertical = 1u << 0;
constexpr uint16_t kMask4x4Horizontal = 1u << 1;
constexpr uint16_t kMask4x4DownRight = (1u << 4) | (1u << 5) | (1u << 6);
constexpr uint16_t kMask4x4DownLeft = (1u << 3) | (1u << 7) | (1u << 8);
constexpr uint8_t kMask16x16All = 15;
constexpr uint8_t kMask16x16Vertical = 1;
constexpr uint8_t kMask16x16Horizontal = 2;
constexpr uint8_t kMask16x16Dc = 4;

// More flat blocks than this (of 16) make the macroblock an intra 16x16 one without a 4x4 trial.
constexpr uint32_t kFlatBlockLimit = 11;

// Column and row (in 4x4 blocks) of block k in block-index order, and back.
uint32_t BlockX(uint32_t k)
{
    return ((k >> 1) & 2) | (k & 1);
}
uint32_t BlockY(uint32_t k)
{
    return ((k >> 2) & 2) | ((k >> 1) & 1);
}
uint32_t BlockIndex(uint32_t x, uint32_t y)
{
    return 4 * ((y >> 1) * 2 + (x >> 1)) + 2 * (y & 1) + (x & 1);
}

bool IsInterMb(const RuxH264MbInfo& mb)
{
    return mb.mbType > RUX_H264_MB_LAST_INTRA;
}

// The mode a neighbouring block contributes to the predicted mode.
uint8_t NeighbourMode(const RuxH264MbInfo& mb, uint32_t block)
{
    if (mb.mbType == RUX_H264_MB_I_NXN_4X4 || mb.mbType == RUX_H264_MB_I_NXN_8X8)
        return mb.intraPredModes[block] & 15;
    return 2;
}

// The edge pre-analysis of one 4x4 source block: its mode mask and whether it is flat.
struct BlockEdges
{
    uint16_t mask;
    bool columnFlat;
    bool rowFlat;
};

BlockEdges AnalyseBlock(const uint8_t* p, uint32_t stride)
{
    auto at = [&](uint32_t r, uint32_t c) { return static_cast<int32_t>(p[r * stride + c]); };
    auto flat = [](int32_t v) { return std::abs(v) < kEdgeThreshold; };
    BlockEdges e{};
    e.columnFlat = flat(3 * at(0, 0) - at(1, 0) - at(2, 0) - at(3, 0)) &&
                   flat(3 * at(0, 2) - at(1, 2) - at(2, 2) - at(3, 2));
    e.rowFlat = flat(3 * at(0, 0) - at(0, 1) - at(0, 2) - at(0, 3)) &&
                flat(3 * at(2, 0) - at(2, 1) - at(2, 2) - at(2, 3));
    if (e.columnFlat && e.rowFlat)
        e.mask = kMask4x4Dc;
    else if (e.columnFlat)
        e.mask = kMask4x4Vertical | kMask4x4Dc;
    else if (e.rowFlat)
        e.mask = kMask4x4Horizontal | kMask4x4Dc;
    else
    {
        const bool downRight = flat(3 * at(0, 0) - at(1, 1) - at(2, 2) - at(3, 3));
        const bool downLeft = flat(3 * at(0, 3) - at(1, 2) - at(2, 1) - at(3, 0));
        e.mask = kMask4x4Dc;
        if (downRight)
            e.mask |= kMask4x4DownRight;
        if (downLeft)
            e.mask |= kMask4x4DownLeft;
        if (!downRight && !downLeft)
            e.mask = kMask4x4All;
    }
    return e;
}

// What the pre-analysis leaves for the decision.
struct LumaPlan
{
    bool try4x4;
    uint16_t masks4x4[16];
    uint8_t mask16x16;
    uint32_t weightAlone;  // w without left and upper neighbours
    uint32_t weightOther;  // w otherwise
};

LumaPlan PlanLuma(uint32_t codingMode, const uint8_t* source, uint32_t stride)
{
    LumaPlan plan{};
    plan.mask16x16 = kMask16x16All;
    plan.weightAlone = 1;
    plan.weightOther = 0;
    if (codingMode >= 2)
        return plan;
    plan.try4x4 = true;
    for (uint16_t& m : plan.masks4x4) m = kMask4x4All;
    if (codingMode == 0)
        return plan;
    uint32_t columnFlat = 0, rowFlat = 0, bothFlat = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const BlockEdges e = AnalyseBlock(source + 4 * BlockY(k) * stride + 4 * BlockX(k), stride);
        plan.masks4x4[k] = e.mask;
        columnFlat += e.columnFlat;
        rowFlat += e.rowFlat;
        bothFlat += e.columnFlat && e.rowFlat;
    }
    if (columnFlat > kFlatBlockLimit)
        plan.mask16x16 =
            bothFlat > kFlatBlockLimit ? kMask16x16Dc : (kMask16x16Vertical | kMask16x16Dc);
    else if (bothFlat > kFlatBlockLimit)
        plan.mask16x16 = kMask16x16Dc;
    else if (rowFlat > kFlatBlockLimit)
        plan.mask16x16 = kMask16x16Horizontal | kMask16x16Dc;
    else
        return plan;
    plan.try4x4 = false;
    plan.weightAlone = 2;
    plan.weightOther = 1;
    return plan;
}

// The intra 4x4 decision over the 16 blocks; answers C4 and counts the blocks per mode.
uint32_t Decide4x4(sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb, uint32_t mbIndex,
                   const LumaPlan& plan, const uint8_t* source, uint32_t sourceStride,
                   uint8_t* recon, uint32_t reconStride, uint32_t lambda, uint32_t modeCount[9])
{
    RuxH264SliceContext* ctx = &slice->context;
    const bool inLoop = slice->intraCodingMode == 0;
    mb->mbType = RUX_H264_MB_I_NXN_4X4;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint8_t flags =
            RuxH264EncConstrainIntra4x4Availability(layer, mbIndex, k, ctx->blockAvailability[k]);
        const uint8_t predicted = RuxH264EncPredictedIntra4x4Mode(layer, mbIndex, k, flags);
        const uint32_t x = 4 * BlockX(k), y = 4 * BlockY(k);
        const uint8_t* sourceBlock = source + y * sourceStride + x;
        uint8_t* reconBlock = recon + y * reconStride + x;
        uint32_t cost = 0;
        uint8_t mode = 2;
        if (inLoop)
        {
            RuxIntra4x4PredictionSse2(sourceBlock, sourceStride, reconBlock, reconStride, flags,
                                      lambda, &cost, &mode, ctx->predIntra4x4[k], predicted,
                                      plan.masks4x4[k]);
            RuxTransQuantReconIntra4x4Sse2_(sourceBlock, sourceStride,
                                            slice->resIntra4x4 + 16 * y + x, 16, reconBlock,
                                            reconStride, ctx, mb->qpY, k);
        }
        else
        {
            RuxIntra4x4PredictionSse2(sourceBlock, sourceStride, sourceBlock, sourceStride, flags,
                                      lambda, &cost, &mode, ctx->predIntra4x4[k], predicted,
                                      plan.masks4x4[k]);
            slice->intraFlags4x4[k] = flags;
        }
        mb->intraPredModes[k] = static_cast<uint8_t>(mode | (mode == predicted ? 0x80 : 0) |
                                                     (mode > predicted ? 0x40 : 0));
        sum += cost;
        ++modeCount[mode];
    }
    sum += 24 * lambda;
    if (!inLoop)
        sum += kSourcePredictionPenalty[mb->qpY < 51 ? mb->qpY : 51];
    return sum;
}

void CopyBlock(uint8_t* destination, uint32_t destinationStride, const uint8_t* source,
               uint32_t sourceStride, uint32_t size)
{
    for (uint32_t y = 0; y < size; ++y)
        std::memcpy(destination + y * destinationStride, source + y * sourceStride, size);
}
}  // namespace

uint8_t RuxH264EncConstrainIntraAvailability(const sqLyrData* layer, uint32_t mbIndex,
                                             uint8_t availability)
{
    if (!layer->pps->constrained_intra_pred_flag)
        return availability;
    const RuxH264MbInfo* mbs = layer->mbs;
    const uint32_t w = layer->mbWidth;
    struct Neighbour
    {
        uint8_t bit;
        uint32_t index;
    };
    const Neighbour neighbours[4] = {
        {RUX_H264_AVAIL_LEFT, mbIndex - 1},
        {RUX_H264_AVAIL_TOP, mbIndex - w},
        {RUX_H264_AVAIL_TOP_RIGHT, mbIndex - w + 1},
        {RUX_H264_AVAIL_TOP_LEFT, mbIndex - w - 1},
    };
    for (const Neighbour& n : neighbours)
        if ((availability & n.bit) && IsInterMb(mbs[n.index]))
            availability = static_cast<uint8_t>(availability & ~n.bit);
    return availability;
}

uint8_t RuxH264EncConstrainIntra4x4Availability(const sqLyrData* layer, uint32_t mbIndex,
                                                uint32_t k, uint8_t flags)
{
    if (!layer->pps->constrained_intra_pred_flag)
        return flags;
    const RuxH264MbInfo* mbs = layer->mbs;
    const uint32_t w = layer->mbWidth;
    const uint32_t x = BlockX(k), y = BlockY(k);
    auto clearIfInter = [&](uint8_t bit, uint32_t neighbour)
    {
        if ((flags & bit) && IsInterMb(mbs[neighbour]))
            flags = static_cast<uint8_t>(flags & ~bit);
    };
    if (x == 0)
        clearIfInter(RUX_H264_AVAIL_LEFT, mbIndex - 1);
    if (y == 0)
    {
        clearIfInter(RUX_H264_AVAIL_TOP, mbIndex - w);
        clearIfInter(RUX_H264_AVAIL_TOP_RIGHT, x == 3 ? mbIndex - w + 1 : mbIndex - w);
        clearIfInter(RUX_H264_AVAIL_TOP_LEFT, x == 0 ? mbIndex - w - 1 : mbIndex - w);
    }
    else if (x == 0)
        clearIfInter(RUX_H264_AVAIL_TOP_LEFT, mbIndex - 1);
    return flags;
}

uint8_t RuxH264EncPredictedIntra4x4Mode(const sqLyrData* layer, uint32_t mbIndex, uint32_t k,
                                        uint8_t flags)
{
    if (!(flags & RUX_H264_AVAIL_LEFT) || !(flags & RUX_H264_AVAIL_TOP))
        return 2;
    const RuxH264MbInfo* mbs = layer->mbs;
    const uint32_t x = BlockX(k), y = BlockY(k);
    const uint8_t left = x > 0 ? NeighbourMode(mbs[mbIndex], BlockIndex(x - 1, y))
                               : NeighbourMode(mbs[mbIndex - 1], BlockIndex(3, y));
    const uint8_t above = y > 0 ? NeighbourMode(mbs[mbIndex], BlockIndex(x, y - 1))
                                : NeighbourMode(mbs[mbIndex - layer->mbWidth], BlockIndex(x, 3));
    return left < above ? left : above;
}

void RuxIntraLumaModeDecision_(sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                               uint8_t availability, const uint8_t* source, uint32_t sourceStride,
                               uint8_t* recon, uint32_t reconStride, uint32_t* cost, uint8_t* kind)
{
    RuxH264SliceContext* ctx = &slice->context;
    const uint32_t mbIndex = static_cast<uint32_t>(mb - layer->mbs);
    const uint32_t lambda = RuxH264IntraLambda(mb->qpY);
    ctx->cbpIntraY = 0;
    const LumaPlan plan = PlanLuma(slice->intraCodingMode, source, sourceStride);

    uint32_t cost4x4 = 0xFFFFFFFFu;
    uint32_t modeCount[9] = {};
    if (plan.try4x4)
        cost4x4 = Decide4x4(layer, slice, mb, mbIndex, plan, source, sourceStride, recon,
                            reconStride, lambda, modeCount);

    const uint8_t flags = RuxH264EncConstrainIntraAvailability(layer, mbIndex, availability);
    uint32_t cost16x16 = 0;
    uint8_t mode16x16 = 2;
    RuxIntra16x16PredictionSse2(source, sourceStride, recon, reconStride, flags, lambda, &cost16x16,
                                &mode16x16, ctx->predIntraY, plan.mask16x16);

    // A mode all 16 blocks agree on is cheaper to send as one 16x16 prediction than the 4x4
    // estimate suggests.
    const bool uniform = modeCount[0] == 16 || modeCount[1] == 16 || modeCount[2] == 16;
    if (cost4x4 < cost16x16 && !uniform)
    {
        *cost = cost4x4;
        *kind = RUX_H264_MB_I_NXN_4X4;
        return;
    }
    mb->intraPredModes[0] = mode16x16;
    *kind = RUX_H264_MB_I_16X16;
    // The lowered cost (for a macroblock without left and upper neighbours, and for one the
    // pre-analysis found flat) favours intra for it in the comparison with inter.
    const bool alone = (flags & (RUX_H264_AVAIL_LEFT | RUX_H264_AVAIL_TOP)) == 0;
    const uint32_t w = alone ? plan.weightAlone : plan.weightOther;
    *cost = cost16x16 - w * (cost16x16 >> 2);
}

void RuxTransQuantReconIntra(RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                             const RuxH264EncIntraMb& intra)
{
    RuxH264SliceContext* ctx = &slice->context;
    mb->mbType = intra.lumaKind;
    mb->intraChromaPredMode = intra.chromaMode;
    const uint32_t base = intra.pSlice ? 5 : 0;

    RuxTransQuantReconIntraChromaSse2_(intra.source.u, intra.source.v, intra.source.chromaStride,
                                       ctx->recResU, ctx->recResV, 8, intra.recon.u, intra.recon.v,
                                       intra.recon.chromaStride, ctx, intra.qpc);

    if (intra.lumaKind == RUX_H264_MB_I_NXN_4X4)
    {
        mb->partition = static_cast<uint8_t>(base);
        if (slice->intraCodingMode == 0)
            return;
        // The decision predicted from the source; the decoder predicts from the reconstruction.
        ctx->cbpIntraY = 0;
        for (uint32_t k = 0; k < 16; ++k)
        {
            const uint32_t x = 4 * BlockX(k), y = 4 * BlockY(k);
            uint8_t* reconBlock = intra.recon.y + y * intra.recon.lumaStride + x;
            RuxH264PredIntra4x4(reconBlock, intra.recon.lumaStride, ctx->predIntra4x4[k], 4,
                                slice->intraFlags4x4[k], mb->intraPredModes[k] & 15u);
            RuxTransQuantReconIntra4x4Sse2_(
                intra.source.y + y * intra.source.lumaStride + x, intra.source.lumaStride,
                intra.lumaResidual + y * intra.lumaResidualStride + x, intra.lumaResidualStride,
                reconBlock, intra.recon.lumaStride, ctx, intra.qp, k);
        }
        return;
    }
    RUX_H264_ENC_ASSERT(intra.lumaKind == RUX_H264_MB_I_16X16,
                        "mb->mode == RUX_CODEC_MB_INTRA16x16");
    RuxTransQuantReconIntra16x16Sse2_(intra.source.y, intra.source.lumaStride, intra.lumaResidual,
                                      intra.lumaResidualStride, intra.recon.y,
                                      intra.recon.lumaStride, ctx, intra.qp);
    RUX_H264_ENC_ASSERT(
        (ctx->cbpIntraY == 0 || ctx->cbpIntraY == 15) && ctx->cbpIntraC < 3,
        "(slice->cbpIntraY == 0 || slice->cbpIntraY == 15) && slice->cbpIntraC < 3");
    mb->partition = static_cast<uint8_t>(base + 1 + mb->intraPredModes[0] + 4 * ctx->cbpIntraC +
                                         (ctx->cbpIntraY == 15 ? 12 : 0));
}

void RuxTransQuantReconBaseLyr(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                               bool refresh)
{
    // Every macroblock is coded intra until the inter decision exists, so the refresh mark changes
    // nothing yet.
    (void)refresh;
    RuxH264SliceContext* ctx = &slice->context;
    RuxH264MbInfo* mb = &layer->mbs[mbIndex];
    const uint8_t availability = layer->mbAvailable[mbIndex];
    const RuxH264Picture* src = layer->srcPicture;
    RuxH264Picture* rec = layer->recPicture;
    const RuxH264EncMbPlanes<const uint8_t> source = {
        src->lumaStart + mb->srcOffsetY, src->chromaStart[0] + mb->srcOffsetC,
        src->chromaStart[1] + mb->srcOffsetC, src->lumaPitch, src->chromaPitch};
    const RuxH264EncMbPlanes<uint8_t> recon = {
        rec->lumaStart + mb->lumaOffset, rec->chromaStart[0] + mb->chromaOffset,
        rec->chromaStart[1] + mb->chromaOffset, rec->lumaPitch, rec->chromaPitch};
    // The layer above predicts its residual from this one's, so it goes into the picture it reads.
    int16_t* lumaResidual = slice->recResY;
    uint32_t lumaResidualStride = 16;
    if (layer->upperLayer)
    {
        lumaResidual = layer->resPicture->residualLumaStart[0] + mb->lumaOffset;
        lumaResidualStride = layer->resPicture->lumaPitch;
    }
    mb->transform8x8 = 0;

    const uint32_t qp = RuxRCMbQp_(layer->rc, layer, mbIndex, mb, &layer->mbAnalysis[mbIndex]);
    mb->qpY = static_cast<uint8_t>(qp);
    mb->qpC = static_cast<uint8_t>(
        RuxH264ChromaQpOf(static_cast<int32_t>(qp), layer->pps->chroma_qp_index_offset));
    slice->qpSum += qp;
    const uint32_t lambda = RuxH264IntraLambda(qp);

    const bool pSlice = ctx->sliceHeader.slice_type != RUX_CODEC_SLICE_I;
    slice->intraCodingMode = pSlice ? layer->intraCodingMode : 0;

    uint32_t lumaCost = RUX_H264_ENC_COST_UNAVAILABLE;
    uint8_t lumaKind = RUX_H264_MB_I_16X16;
    RuxIntraLumaModeDecision_(layer, slice, mb, availability, source.y, source.lumaStride, recon.y,
                              recon.lumaStride, &lumaCost, &lumaKind);
    const uint8_t flags = RuxH264EncConstrainIntraAvailability(layer, mbIndex, availability);
    uint32_t chromaCost = RUX_H264_ENC_COST_UNAVAILABLE;
    uint8_t chromaMode = 0;
    RuxIntraChromaPredictionSse2(source.u, source.v, source.chromaStride, recon.u, recon.v,
                                 recon.chromaStride, flags, lambda, &chromaCost, &chromaMode,
                                 ctx->predIntraU, ctx->predIntraV);
    const RuxH264EncIntraMb intra = {
        lumaKind, chromaMode, pSlice, qp, mb->qpC, source, recon, lumaResidual, lumaResidualStride};
    RuxTransQuantReconIntra(slice, mb, intra);

    // Closing steps.
    if (mb->mbType < RUX_H264_MB_FIRST_INTER)
    {
        if (layer->upperLayer)
        {
            RuxH264Picture* ip = layer->intraPicture;
            CopyBlock(ip->lumaStart + mb->lumaOffset, ip->lumaPitch, recon.y, recon.lumaStride, 16);
            CopyBlock(ip->chromaStart[0] + mb->chromaOffset, ip->chromaPitch, recon.u,
                      recon.chromaStride, 8);
            CopyBlock(ip->chromaStart[1] + mb->chromaOffset, ip->chromaPitch, recon.v,
                      recon.chromaStride, 8);
        }
        ctx->cbpY = ctx->cbpIntraY;
        ctx->cbpC = ctx->cbpIntraC;
    }
    mb->cbp = static_cast<uint8_t>((ctx->cbpC << 4) + (ctx->cbpY & 15));
    if (mb->mbType < RUX_H264_MB_FIRST_INTER && layer->temporal_id == 0)
        layer->mbAnalysis[mbIndex].refreshCounter = 0;
}
