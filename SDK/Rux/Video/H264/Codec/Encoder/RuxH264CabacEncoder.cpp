/*
 * Turns H.264 macroblock syntax elements into CABAC bits. Each RuxPutAe function splits its value
 * into bins and passes them with a context to RuxCabacEncodeDecision, or context-free to the
 * bypass and terminate coders. These three narrow one shared interval, codILow and codIRange, and
 * settled bits leave through RuxCabacPutBit. A slice needs RuxCabacEncoderInit first, and a
 * terminate bin of 1 just before RuxCabacEncodeFlush. Contexts adapt with each decision, so the
 * order of the bins is part of the format.
 */
#include "RuxH264CabacEncoder.h"

#include "RuxH264EncAssert.h"
#include "RuxH264TransQuant.h"

namespace
{

// Doubles the interval until codIRange is at least 256 again, which the table lookup in
// RuxCabacEncodeDecision relies on. Each doubling settles one bit or defers it.
void RenormE(RuxH264CabacEncoder* enc, RuxBitstream* bs)
{
    while (enc->codIRange < 256)
    {
        if (enc->codILow < 256)
            RuxCabacPutBit(enc, bs, 0);
        else if (enc->codILow >= 512)
        {
            enc->codILow = static_cast<uint16_t>(enc->codILow - 512);
            RuxCabacPutBit(enc, bs, 1);
        }
        else
        {
            // The interval straddles the midpoint 512, so the bit is still unknown. It is counted,
            // and RuxCabacPutBit later writes it as the inverse of the next settled bit.
            enc->codILow = static_cast<uint16_t>(enc->codILow - 256);
            ++enc->bitsOutstanding;
        }
        enc->codIRange = static_cast<uint16_t>(enc->codIRange << 1);
        enc->codILow = static_cast<uint16_t>(enc->codILow << 1);
    }
}

}  // namespace

// Codes an equiprobable bin without a context. Doubling codILow stands in for halving codIRange,
// which stays as it is, so no renormalisation loop is needed; the thresholds are twice those of
// RenormE, 1024 and 512.
void RuxCabacEncodeBypass(RuxH264CabacEncoder* enc, RuxBitstream* bs, uint32_t binVal)
{
    uint32_t low = static_cast<uint32_t>(enc->codILow) << 1;
    if (binVal)
        low += enc->codIRange;
    if (low >= 1024)
    {
        RuxCabacPutBit(enc, bs, 1);
        low -= 1024;
    }
    else if (low < 512)
        RuxCabacPutBit(enc, bs, 0);
    else
    {
        low -= 512;
        ++enc->bitsOutstanding;
    }
    enc->codILow = static_cast<uint16_t>(low);
}

namespace
{

// Exp-Golomb suffix of order k in bypass bins.
void EncodeExpGolomb(RuxH264CabacEncoder* enc, RuxBitstream* bs, uint32_t value, uint32_t k)
{
    // Each 1 says that value does not fit in k bits, and moves on to the next, twice as large
    // group. With k = 0, value 5 leaves 4, then 2 with k = 2, giving 1 1 0 and then the bits 1 0.
    while (value >= (1u << k))
    {
        RuxCabacEncodeBypass(enc, bs, 1);
        value -= 1u << k;
        ++k;
    }
    RuxCabacEncodeBypass(enc, bs, 0);
    while (k-- > 0) RuxCabacEncodeBypass(enc, bs, (value >> k) & 1);
}

// The I-slice mb_type bins after bin 0 (which the caller wrote as 1), for mbType 1..24.
void PutIntraSuffix(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* luma,
                    RuxH264CabacContext* chroma0, RuxH264CabacContext* chroma1,
                    RuxH264CabacContext* pred0, RuxH264CabacContext* pred1, uint32_t mbType)
{
    // mbType 18 gives v = 17: luma bin 1, chroma 1 (bins 1 0) and prediction mode 1 (bins 0 1).
    const uint32_t v = mbType - 1;
    const uint32_t chroma = (v / 4) % 3;
    const uint32_t pred = v % 4;
    // This terminate bin of 0 tells the type apart from I_PCM, which has a 1 here.
    RuxCabacEncodeTerminate(enc, bs, 0);
    RuxCabacEncodeDecision(enc, bs, luma, v / 12);
    RuxCabacEncodeDecision(enc, bs, chroma0, chroma != 0);
    if (chroma != 0)
        RuxCabacEncodeDecision(enc, bs, chroma1, chroma == 2);
    RuxCabacEncodeDecision(enc, bs, pred0, pred >> 1);
    RuxCabacEncodeDecision(enc, bs, pred1, pred & 1);
}

}  // namespace

// Sets only the arithmetic coder's state; the context models are separate and must be initialised
// by the caller.
void RuxCabacEncoderInit(RuxH264CabacEncoder* enc)
{
    enc->codIRange = 510;
    enc->codILow = 0;
    enc->bitsOutstanding = 0;
    enc->firstBitSize = 0;
}

void RuxCabacPutBit(RuxH264CabacEncoder* enc, RuxBitstream* bs, uint32_t b)
{
    // firstBitSize is 0 for the first bit after init, so that bit is dropped: it is only the carry
    // position of the 10-bit codILow. Later bits are written with size 1.
    RuxPutBits(bs, b, enc->firstBitSize);
    enc->firstBitSize = 1;
    const uint32_t fill = b ? 0u : 0xFFFFFFFFu;
    while (enc->bitsOutstanding > 0)
    {
        // Deferred bits can exceed one 32-bit write, so they go out in pieces. The full piece is
        // handled apart because shifting a 32-bit value by 32 is undefined.
        const uint32_t piece = enc->bitsOutstanding < 32 ? enc->bitsOutstanding : 32;
        RuxPutBits(bs, piece == 32 ? fill : fill & ((1u << piece) - 1), piece);
        enc->bitsOutstanding -= piece;
    }
}

// Codes one bin, which must be 0 or 1, and adapts its context. The more probable value keeps the
// lower part of the interval, the less probable one takes the upper rangeLps.
void RuxCabacEncodeDecision(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctx,
                            uint32_t binVal)
{
    // With codIRange in 256..510, bits 6 and 7 pick one of four range classes: 256 gives 0, 510
    // gives 3.
    const uint32_t rangeLps = RuxH264RangeTabLps[ctx->pStateIdx][(enc->codIRange >> 6) & 3];
    enc->codIRange = static_cast<uint16_t>(enc->codIRange - rangeLps);
    if (binVal == ctx->valMPS)
        ctx->pStateIdx = RuxH264TransIdxMps[ctx->pStateIdx];
    else
    {
        enc->codILow = static_cast<uint16_t>(enc->codILow + enc->codIRange);
        enc->codIRange = static_cast<uint16_t>(rangeLps);
        // State 0 is the least certain, so a miss there swaps the more probable value. The test
        // must see the state from before the transition below.
        if (ctx->pStateIdx == 0)
            ctx->valMPS = static_cast<uint16_t>(1 - ctx->valMPS);
        ctx->pStateIdx = RuxH264TransIdxLps[ctx->pStateIdx];
    }
    RenormE(enc, bs);
}

// Reserves a fixed width of 2 for binVal 1. In that case the range becomes 2, and RenormE doubles
// it seven times to 256, pushing out the bits that RuxCabacEncodeFlush builds on.
void RuxCabacEncodeTerminate(RuxH264CabacEncoder* enc, RuxBitstream* bs, uint32_t binVal)
{
    enc->codIRange = static_cast<uint16_t>(enc->codIRange - 2);
    if (binVal)
    {
        enc->codILow = static_cast<uint16_t>(enc->codILow + enc->codIRange);
        enc->codIRange = 2;
    }
    RenormE(enc, bs);
}

void RuxCabacEncodeFlush(RuxH264CabacEncoder* enc, RuxBitstream* bs)
{
    RuxCabacPutBit(enc, bs, (enc->codILow >> 9) & 1);
    // The last 1 written here doubles as the RBSP stop bit, so the caller must not add another.
    RuxPutBits(bs, (((enc->codILow >> 8) & 1) << 1) | 1, 2);
    RuxPutAlignBits(bs, 8, false);
}

// Type 0 is the single bin 0; I_PCM (25) is outside the accepted range. ctxs[0..2] serve bin 0,
// chosen by the neighbours.
void RuxPutAeMbTypeI_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                      uint32_t ctxIncMbTypeBin0, uint32_t mbType)
{
    RUX_H264_ENC_ASSERT(ctxIncMbTypeBin0 < 3, "ctxIncMbTypeBin0 < 3");
    RUX_H264_ENC_ASSERT(mbType < 25, "mbType < 25");
    RuxCabacEncodeDecision(enc, bs, &ctxs[ctxIncMbTypeBin0], mbType != 0);
    if (mbType != 0)
        PutIntraSuffix(enc, bs, &ctxs[3], &ctxs[4], &ctxs[5], &ctxs[6], &ctxs[7], mbType);
}

void RuxPutAeMbTypeP_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                      uint32_t mbType)
{
    if (mbType < 5)
    {
        // Bins 1 and 2 of 16x16, 16x8, 8x16, 8x8 and 8x8ref0.
        static const uint8_t kBins[5][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 1}};
        RuxCabacEncodeDecision(enc, bs, &ctxs[0], 0);
        RuxCabacEncodeDecision(enc, bs, &ctxs[1], kBins[mbType][0]);
        // The context of bin 2 depends on the value of bin 1. Types 3 and 4 give the same bins, so
        // the stream does not tell them apart.
        RuxCabacEncodeDecision(enc, bs, &ctxs[kBins[mbType][0] ? 3 : 2], kBins[mbType][1]);
        return;
    }
    RuxCabacEncodeDecision(enc, bs, &ctxs[0], 1);
    mbType -= 5;
    RUX_H264_ENC_ASSERT(mbType < 25, "mbType < 25");
    RuxCabacEncodeDecision(enc, bs, &ctxs[3], mbType != 0);
    if (mbType != 0)
        PutIntraSuffix(enc, bs, &ctxs[4], &ctxs[5], &ctxs[5], &ctxs[6], &ctxs[6], mbType);
}

// The bins are 1 for type 0, 0 0 for 1, 0 1 1 for 2 and 0 1 0 for 3.
void RuxPutAeSubMbTypeP_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                         uint32_t subMbType)
{
    RUX_H264_ENC_ASSERT(subMbType < 4, "subMbType < 4");
    RuxCabacEncodeDecision(enc, bs, &ctxs[0], subMbType == 0);
    if (subMbType == 0)
        return;
    RuxCabacEncodeDecision(enc, bs, &ctxs[1], subMbType != 1);
    if (subMbType != 1)
        RuxCabacEncodeDecision(enc, bs, &ctxs[2], subMbType == 2);
}

// Unary code closed by a 0: refIdx 2 gives 1 1 0, on the neighbour-chosen context, then ctxs[4]
// and ctxs[5].
void RuxPutAeRefIdx_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                     uint32_t ctxIncRefIdxBin0, uint32_t refIdx)
{
    RUX_H264_ENC_ASSERT(ctxIncRefIdxBin0 < 4, "ctxIncRefIdxBin0 < 4");
    RuxCabacEncodeDecision(enc, bs, &ctxs[ctxIncRefIdxBin0], refIdx != 0);
    for (uint32_t bin = 1; bin <= refIdx; ++bin)
        RuxCabacEncodeDecision(enc, bs, &ctxs[bin == 1 ? 4 : 5], bin < refIdx);
}

// Codes the magnitude as a unary prefix capped at 9, an order 3 Exp-Golomb suffix and a bypass
// sign. For -20 that is nine 1s, the suffix for 11 (1 0 0 0 1 1) and the sign 1. A zero has
// neither suffix nor sign.
void RuxPutAeMvd_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                  uint32_t ctxIncMvdBin0, int32_t mvd)
{
    RUX_H264_ENC_ASSERT(ctxIncMvdBin0 < 3, "ctxIncMvdBin0 < 3");
    const uint32_t magnitude = static_cast<uint32_t>(mvd < 0 ? -mvd : mvd);
    const uint32_t prefix = magnitude < 9 ? magnitude : 9;
    RuxCabacEncodeDecision(enc, bs, &ctxs[ctxIncMvdBin0], prefix != 0);
    if (prefix == 0)
        return;
    static const uint8_t kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    for (uint32_t bin = 1; bin < 9 && bin <= prefix; ++bin)
        RuxCabacEncodeDecision(enc, bs, &ctxs[kPrefixCtx[bin]], bin < prefix);
    if (prefix == 9)
        EncodeExpGolomb(enc, bs, magnitude - 9, 3);
    RuxCabacEncodeBypass(enc, bs, mvd < 0);
}

// Truncated unary with maximum 3: mode 2 gives 1 1 0, but mode 3 gives 1 1 1 with no closing 0.
void RuxPutAeChromaPredMode_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                             uint32_t ctxIncChromaPredModeBin0, uint32_t chromaPredMode)
{
    RUX_H264_ENC_ASSERT(ctxIncChromaPredModeBin0 < 3, "ctxIncChromaPredModeBin0 < 3");
    if (chromaPredMode > 2)
        RUX_H264_ENC_ASSERT(chromaPredMode == 3, "chromaPredMode == 3");
    RuxCabacEncodeDecision(enc, bs, &ctxs[ctxIncChromaPredModeBin0], chromaPredMode != 0);
    for (uint32_t bin = 1; bin < 3 && bin <= chromaPredMode; ++bin)
        RuxCabacEncodeDecision(enc, bs, &ctxs[3], bin < chromaPredMode);
}

void RuxPutAeMbQpDelta_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                        uint32_t ctxIncQpDeltaBin0, int32_t mbQpDelta)
{
    RUX_H264_ENC_ASSERT(ctxIncQpDeltaBin0 < 2, "ctxIncQpDeltaBin0 < 2");
    // Interleaves the signs so that small deltas stay short: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4,
    // then coded in unary.
    const uint32_t mapped = mbQpDelta > 0 ? static_cast<uint32_t>(2 * mbQpDelta - 1)
                                          : static_cast<uint32_t>(-2 * mbQpDelta);
    RuxCabacEncodeDecision(enc, bs, &ctxs[ctxIncQpDeltaBin0], mapped != 0);
    for (uint32_t bin = 1; bin <= mapped; ++bin)
        RuxCabacEncodeDecision(enc, bs, &ctxs[bin == 1 ? 2 : 3], bin < mapped);
}

void RuxPutAeRemIntraPredMode_(RuxH264CabacEncoder* enc, RuxBitstream* bs,
                               RuxH264CabacContext* ctxs, uint32_t remMode)
{
    RUX_H264_ENC_ASSERT(remMode < 8, "remMode < 8");
    // The lowest bit goes first: mode 6 gives 0 1 1.
    for (uint32_t bit = 0; bit < 3; ++bit)
        RuxCabacEncodeDecision(enc, bs, &ctxs[0], (remMode >> bit) & 1);
}

// The neighbour flags are 1 where the adjoining 8x8 block counts as uncoded, hence the 1 - b terms
// for blocks inside this macroblock. With cbpLuma 5 and all flags 0, the last bin uses ctxs[2],
// since b2 is 1 and b1 is 0.
void RuxPutAeCbpLuma_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                      uint32_t left0, uint32_t left1, uint32_t top0, uint32_t top1,
                      uint32_t cbpLuma)
{
    RUX_H264_ENC_ASSERT(cbpLuma < 16 && left0 < 2 && left1 < 2 && top0 < 2 && top1 < 2,
                        "cbpLuma < 16 && condTermFlag < 2");
    const uint32_t b0 = cbpLuma & 1, b1 = (cbpLuma >> 1) & 1;
    const uint32_t b2 = (cbpLuma >> 2) & 1, b3 = (cbpLuma >> 3) & 1;
    RuxCabacEncodeDecision(enc, bs, &ctxs[left0 + 2 * top0], b0);
    RuxCabacEncodeDecision(enc, bs, &ctxs[(1 - b0) + 2 * top1], b1);
    RuxCabacEncodeDecision(enc, bs, &ctxs[left1 + 2 * (1 - b0)], b2);
    RuxCabacEncodeDecision(enc, bs, &ctxs[(1 - b2) + 2 * (1 - b1)], b3);
}

void RuxPutAeCbpChroma_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                        uint32_t ctxIncBin0, uint32_t ctxIncBin1, uint32_t cbpChroma)
{
    // The subtraction is unsigned, so a ctxIncBin1 below 4 wraps to a huge value and fails too;
    // only 4..7 pass.
    RUX_H264_ENC_ASSERT(ctxIncBin0 < 4 && ctxIncBin1 - 4 < 4 && cbpChroma < 3,
                        "ctxIncBin0 < 4 && ctxIncBin1 - 4 < 4 && cbpChroma < 3");
    RuxCabacEncodeDecision(enc, bs, &ctxs[ctxIncBin0], cbpChroma != 0);
    if (cbpChroma != 0)
        RuxCabacEncodeDecision(enc, bs, &ctxs[ctxIncBin1], cbpChroma == 2);
}

// The returned pointers point into contexts, so the array must outlive them. codedBlockFlag is
// null for a category without that flag.
RuxH264CabacResidualSets RuxH264CabacResidualSetsOf(RuxH264CabacContext* contexts,
                                                    uint32_t blockCat)
{
    const RuxH264CabacBlockSets* slots = RuxH264CabacBlockSetsOf(blockCat);
    RUX_H264_ENC_ASSERT(slots != nullptr, "blockCat < 6");
    const bool hasFlag = slots->codedBlockFlag < RUX_H264_CABAC_CONTEXT_COUNT;
    return {hasFlag ? &contexts[slots->codedBlockFlag] : nullptr, &contexts[slots->significant],
            &contexts[slots->last], &contexts[slots->absLevel]};
}

// Codes one block in three passes: coded flag, significance map, then levels. idxLast selects the
// scan: 63 for 8x8, below 4 for chroma DC, otherwise 4x4. Returns 1 if any level is nonzero and
// stores how many in count. An all-zero 8x8 block writes no bins, as it has no flag.
uint32_t RuxPutAeResidualBlock_(RuxH264CabacEncoder* enc, RuxBitstream* bs,
                                const RuxH264CabacResidualSets* sets, uint32_t ctxIncCbf,
                                const int16_t* coefficients, uint32_t stride, uint32_t idxFirst,
                                uint32_t idxLast, uint8_t* count)
{
    const bool is8x8 = idxLast == 63;
    RUX_H264_ENC_ASSERT(is8x8 || idxLast < 16, "idxLast < 16 || idxLast == 63");
    RUX_H264_ENC_ASSERT(idxFirst <= idxLast, "idxFirst <= idxLast");
    RUX_H264_ENC_ASSERT(is8x8 || (sets->codedBlockFlag != nullptr && ctxIncCbf < 4),
                        "ctxIncCbf < 4");
    const RuxH264ScanPos* scan =
        is8x8 ? RuxH264Scan8x8.data() : (idxLast < 4 ? RuxH264ScanChromaDc : RuxH264Scan4x4);
    const uint32_t n = idxLast - idxFirst + 1;
    int16_t levels[64];
    int32_t lastNz = -1;
    for (uint32_t p = 0; p < n; ++p)
    {
        // Positions in levels are relative to idxFirst, and so are the map contexts: with idxFirst
        // 1, p = 0 is scan position 1.
        const RuxH264ScanPos pos = scan[idxFirst + p];
        levels[p] = coefficients[pos.row * stride + pos.column];
        if (levels[p] != 0)
            lastNz = static_cast<int32_t>(p);
    }
    *count = 0;
    if (!is8x8)
        RuxCabacEncodeDecision(enc, bs, &sets->codedBlockFlag[ctxIncCbf], lastNz >= 0);
    if (lastNz < 0)
        return 0;

    // The final position gets no bins. If no earlier level was marked last, the decoder infers
    // that it is nonzero.
    for (uint32_t p = 0; p + 1 < n; ++p)
    {
        const uint32_t significant = levels[p] != 0;
        RuxCabacEncodeDecision(enc, bs, &sets->significant[is8x8 ? RuxH264Sig8x8CtxInc[p] : p],
                               significant);
        if (!significant)
            continue;
        const uint32_t isLast = static_cast<int32_t>(p) == lastNz;
        RuxCabacEncodeDecision(enc, bs, &sets->last[is8x8 ? RuxH264Last8x8CtxInc[p] : p], isLast);
        if (isLast)
            break;
    }

    uint32_t numEq1 = 0;
    uint32_t numGt1 = 0;
    // Levels go from the highest frequency back, and the counts of ones and larger levels seen so
    // far choose the contexts. For 3, -1, 1 in scan order, the first bins use absLevel[1], [2] and
    // [3]; the 3 then adds 1 0 on absLevel[5].
    for (int32_t p = lastNz; p >= 0; --p)
    {
        const int32_t level = levels[p];
        if (level == 0)
            continue;
        const uint32_t absMinus1 = static_cast<uint32_t>(level < 0 ? -level : level) - 1;
        const uint32_t prefix = absMinus1 < 14 ? absMinus1 : 14;
        RuxH264CabacContext* first =
            &sets->absLevel[numGt1 != 0 ? 0 : (numEq1 < 3 ? 1 + numEq1 : 4)];
        RuxH264CabacContext* later = &sets->absLevel[5 + (numGt1 < 4 ? numGt1 : 4)];
        RuxCabacEncodeDecision(enc, bs, first, prefix != 0);
        for (uint32_t bin = 1; bin < 14 && bin <= prefix; ++bin)
            RuxCabacEncodeDecision(enc, bs, later, bin < prefix);
        // Fourteen 1s carry no closing 0; the suffix follows directly. Level 20 has absMinus1 19,
        // so the suffix codes 5.
        if (prefix == 14)
            EncodeExpGolomb(enc, bs, absMinus1 - 14, 0);
        RuxCabacEncodeBypass(enc, bs, level < 0);
        if (absMinus1 == 0)
            ++numEq1;
        else
            ++numGt1;
        ++*count;
    }
    return 1;
}
