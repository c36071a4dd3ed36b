/*
 * Turns the bits of a CABAC slice into bins, and the bins into macroblock-layer values and
 * residual levels. The bin decoders share the range and offset of the engine record, and the
 * element functions are sequences of calls to them, so the order of those calls is the bitstream's
 * syntax and must not change. Context-coded bins also update their context, so a wrong slot spoils
 * later bins too. The init function must run first, since it loads the offset.
 */
#include "RuxH264CabacDecoder.h"

#include "RuxH264TransQuant.h"

namespace
{

// Exp-Golomb suffixes stop growing here: the values they feed are 16-bit.
constexpr uint32_t kMaxSuffixOrder = 16;

// The test is strict: a position equal to the length does not yet count as past the end.
bool PastEnd(const RuxBitstream* bs)
{
    return bs->byteIndex > bs->length;
}

// Doubles the range until it is at least 256, taking one stream bit into the offset per step; a
// range of 6 needs six steps and ends at 384. The range must not be 0, or the loop would never
// end.
void RenormD(RuxH264CabacDecoder* dec, RuxBitstream* bs)
{
    while (dec->range < 256)
    {
        dec->range = static_cast<uint16_t>(dec->range << 1);
        dec->offset = static_cast<uint16_t>((dec->offset << 1) | RuxGetOneBit(bs));
    }
}

// Exp-Golomb of order k in bypass bins; the unary part ends at the stream's end, the suffix bits
// are read only while the stream lasts when boundSuffix is set.
uint32_t DecodeExpGolomb(RuxH264CabacDecoder* dec, RuxBitstream* bs, uint32_t k, bool boundSuffix)
{
    // Each 1 bin adds the size of the current group and raises the order. With k = 3, the bins 1,
    // 0 and the suffix 0101 give 8 + 5 = 13.
    uint32_t value = 0;
    while (RuxH264CabacDecodeBypass(dec, bs) == 1)
    {
        if (PastEnd(bs))
            break;
        // At order 16 further 1 bins add nothing, so value stays below 65536 and no shift reaches
        // 32 bits.
        if (k < kMaxSuffixOrder)
        {
            value += 1u << k;
            ++k;
        }
    }
    uint32_t suffix = 0;
    while (k-- > 0)
    {
        if (boundSuffix && PastEnd(bs))
            break;
        suffix |= RuxH264CabacDecodeBypass(dec, bs) << k;
    }
    return value + suffix;
}

// The terminate bin comes first and selects 25. Otherwise luma 1, chroma 2 and prediction 3 give 1
// + 3 + 8 + 12 = 24, the highest of the other types. Chroma's second bin is present only when its
// first is 1.
uint32_t DecodeIntraSuffix(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* luma,
                           RuxH264CabacContext* chroma0, RuxH264CabacContext* chroma1,
                           RuxH264CabacContext* pred0, RuxH264CabacContext* pred1)
{
    if (RuxH264CabacDecodeTerminate(dec, bs) == 1)
        return 25;
    const uint32_t lumaBit = RuxH264CabacDecodeDecision(dec, bs, luma);
    uint32_t chroma = RuxH264CabacDecodeDecision(dec, bs, chroma0);
    if (chroma != 0)
        chroma += RuxH264CabacDecodeDecision(dec, bs, chroma1);
    uint32_t pred = RuxH264CabacDecodeDecision(dec, bs, pred0) << 1;
    pred |= RuxH264CabacDecodeDecision(dec, bs, pred1);
    return 1 + pred + 4 * chroma + 12 * lumaBit;
}

// The negative side reaches one further than the positive: a magnitude of 40000 becomes -32768 or
// 32767. Limiting before the cast keeps large magnitudes from wrapping.
int16_t Saturate(uint32_t magnitude, bool negative)
{
    if (negative)
        return static_cast<int16_t>(-static_cast<int32_t>(magnitude < 32768 ? magnitude : 32768));
    return static_cast<int16_t>(magnitude < 32767 ? magnitude : 32767);
}

}  // namespace

void RuxH264CabacDecoderInit(RuxH264CabacDecoder* dec, RuxBitstream* bs)
{
    dec->range = 510;
    dec->offset = static_cast<uint16_t>(RuxGetBits(bs, 9));
}

// Splits the range between the two symbols. With range 300 and a table entry of 50, offsets below
// 250 give valMPS; offset 260 gives the other bin and continues with offset 10 and range 50.
uint32_t RuxH264CabacDecodeDecision(RuxH264CabacDecoder* dec, RuxBitstream* bs,
                                    RuxH264CabacContext* ctx)
{
    // Ranges 256 to 510 shifted by 6 are 4 to 7, and the mask maps them to the four table columns.
    const uint32_t rangeLps = RuxH264RangeTabLps[ctx->pStateIdx][(dec->range >> 6) & 3];
    dec->range = static_cast<uint16_t>(dec->range - rangeLps);
    uint32_t bin;
    if (dec->offset < dec->range)
    {
        bin = ctx->valMPS;
        ctx->pStateIdx = RuxH264TransIdxMps[ctx->pStateIdx];
        if (dec->range >= 256)
            return bin;
    }
    else
    {
        bin = 1u - ctx->valMPS;
        dec->offset = static_cast<uint16_t>(dec->offset - dec->range);
        dec->range = static_cast<uint16_t>(rangeLps);
        // The flip depends on the state before the transition, so it has to come ahead of the
        // table lookup.
        if (ctx->pStateIdx == 0)
            ctx->valMPS = static_cast<uint16_t>(1 - ctx->valMPS);
        ctx->pStateIdx = RuxH264TransIdxLps[ctx->pStateIdx];
    }
    RenormD(dec, bs);
    return bin;
}

// Doubles the offset instead of halving the range, so no context or renormalisation is needed.
// With range 300 and offset 200, a next bit of 1 makes 401, which gives bin 1 and offset 101.
uint32_t RuxH264CabacDecodeBypass(RuxH264CabacDecoder* dec, RuxBitstream* bs)
{
    uint32_t offset = (static_cast<uint32_t>(dec->offset) << 1) | RuxGetOneBit(bs);
    uint32_t bin = 0;
    if (offset >= dec->range)
    {
        bin = 1;
        offset -= dec->range;
    }
    dec->offset = static_cast<uint16_t>(offset);
    return bin;
}

// Sets aside the top 2 values of the range for the terminating bin. A result of 1 returns without
// renormalising, so no further bit is consumed.
uint32_t RuxH264CabacDecodeTerminate(RuxH264CabacDecoder* dec, RuxBitstream* bs)
{
    dec->range = static_cast<uint16_t>(dec->range - 2);
    if (dec->offset >= dec->range)
        return 1;
    RenormD(dec, bs);
    return 0;
}

void RuxH264CabacDecoderFinish(RuxH264CabacDecoder*, RuxBitstream*) {}

uint32_t RuxGetAeMbTypeI_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                          uint32_t ctxIncBin0)
{
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[ctxIncBin0]) == 0)
        return 0;
    return DecodeIntraSuffix(dec, bs, &ctxs[3], &ctxs[4], &ctxs[5], &ctxs[6], &ctxs[7]);
}

uint32_t RuxGetAeMbTypeP_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs)
{
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[0]) == 0)
    {
        const uint32_t bin1 = RuxH264CabacDecodeDecision(dec, bs, &ctxs[1]);
        const uint32_t bin2 = RuxH264CabacDecodeDecision(dec, bs, &ctxs[bin1 ? 3 : 2]);
        // After the leading 0, the bins 00, 01, 10 and 11 mean types 0, 3, 2 and 1.
        static const uint8_t kTypes[2][2] = {{0, 3}, {2, 1}};
        return kTypes[bin1][bin2];
    }
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[3]) == 0)
        return 5;
    return 5 + DecodeIntraSuffix(dec, bs, &ctxs[4], &ctxs[5], &ctxs[5], &ctxs[6], &ctxs[6]);
}

uint32_t RuxGetAeSubMbTypeP_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs)
{
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[0]) == 1)
        return 0;
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[1]) == 0)
        return 1;
    return RuxH264CabacDecodeDecision(dec, bs, &ctxs[2]) == 1 ? 2 : 3;
}

uint32_t RuxGetAeRefIdx_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                         uint32_t ctxIncBin0)
{
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[ctxIncBin0]) == 0)
        return 0;
    uint32_t value = 1;
    RuxH264CabacContext* ctx = &ctxs[4];
    while (RuxH264CabacDecodeDecision(dec, bs, ctx) == 1)
    {
        if (PastEnd(bs))
            break;
        ++value;
        ctx = &ctxs[5];
    }
    return value;
}

// The prefix is unary up to 9, and only a full prefix has a suffix, so 9 itself is nine 1 bins and
// suffix 0. The sign follows the magnitude and is not coded for zero.
int16_t RuxGetAeMvd_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                     uint32_t ctxIncBin0)
{
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[ctxIncBin0]) == 0)
        return 0;
    static const uint8_t kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    uint32_t magnitude = 1;
    while (magnitude < 9 && RuxH264CabacDecodeDecision(dec, bs, &ctxs[kPrefixCtx[magnitude]]) == 1)
        ++magnitude;
    if (magnitude == 9)
        magnitude += DecodeExpGolomb(dec, bs, 3, false);
    return Saturate(magnitude, RuxH264CabacDecodeBypass(dec, bs) == 1);
}

uint32_t RuxGetAeChromaPredMode_(RuxH264CabacDecoder* dec, RuxBitstream* bs,
                                 RuxH264CabacContext* ctxs, uint32_t ctxIncBin0)
{
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[ctxIncBin0]) == 0)
        return 0;
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[3]) == 0)
        return 1;
    return RuxH264CabacDecodeDecision(dec, bs, &ctxs[3]) == 0 ? 2 : 3;
}

// The bins arrive lowest bit first, so 0, 0, 1 gives 4.
uint32_t RuxGetAeRemIntraPredMode_(RuxH264CabacDecoder* dec, RuxBitstream* bs,
                                   RuxH264CabacContext* ctxs)
{
    uint32_t value = RuxH264CabacDecodeDecision(dec, bs, &ctxs[0]);
    value |= RuxH264CabacDecodeDecision(dec, bs, &ctxs[0]) << 1;
    value |= RuxH264CabacDecodeDecision(dec, bs, &ctxs[0]) << 2;
    return value;
}

int32_t RuxGetAeMbQpDelta_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                           uint32_t ctxIncBin0)
{
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[ctxIncBin0]) == 0)
        return 0;
    uint32_t k = 1;
    RuxH264CabacContext* ctx = &ctxs[2];
    while (RuxH264CabacDecodeDecision(dec, bs, ctx) == 1)
    {
        if (PastEnd(bs) || k == 0x7FFFFFFF)
            break;
        ++k;
        ctx = &ctxs[3];
    }
    // The unary count alternates in sign: 1, 2, 3, 4 become 1, -1, 2, -2.
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

// Later blocks take neighbours from bins just decoded; 1 - b turns a coded bit into the flag for
// an uncoded neighbour. Bins 1, 0, 1, 1 give 13.
uint32_t RuxGetAeCbpLuma_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                          uint32_t left0, uint32_t left1, uint32_t top0, uint32_t top1)
{
    const uint32_t b0 = RuxH264CabacDecodeDecision(dec, bs, &ctxs[(left0 & 1) + 2 * (top0 & 1)]);
    const uint32_t b1 = RuxH264CabacDecodeDecision(dec, bs, &ctxs[(1 - b0) + 2 * (top1 & 1)]);
    const uint32_t b2 = RuxH264CabacDecodeDecision(dec, bs, &ctxs[(left1 & 1) + 2 * (1 - b0)]);
    const uint32_t b3 = RuxH264CabacDecodeDecision(dec, bs, &ctxs[(1 - b2) + 2 * (1 - b1)]);
    return b0 | b1 << 1 | b2 << 2 | b3 << 3;
}

uint32_t RuxGetAeCbpChroma_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                            uint32_t ctxIncBin0, uint32_t ctxIncBin1)
{
    if (RuxH264CabacDecodeDecision(dec, bs, &ctxs[ctxIncBin0 & 3]) == 0)
        return 0;
    return 1 + RuxH264CabacDecodeDecision(dec, bs, &ctxs[4 + (ctxIncBin1 & 3)]);
}

uint32_t RuxGetResidualBlockCabac(RuxH264CabacDecoder* dec, RuxBitstream* bs,
                                  RuxH264CabacContext* codedBlockFlagSet, uint32_t ctxIncCbf,
                                  RuxH264CabacContext* significantSet, RuxH264CabacContext* lastSet,
                                  RuxH264CabacContext* levelSet, int16_t* coefficients,
                                  uint32_t stride, uint32_t idxFirst, uint32_t idxLast,
                                  uint8_t* count)
{
    const bool is8x8 = idxLast == 63;
    const RuxH264ScanPos* scan = RuxH264Scan4x4;
    uint32_t mask = 15;
    if (is8x8)
        scan = RuxH264Scan8x8.data(), mask = 63;
    else if (idxLast < 4)
        scan = RuxH264ScanChromaDc, mask = 3;
    const uint32_t n = idxLast - idxFirst + 1;
    *count = 0;
    if (!is8x8 && RuxH264CabacDecodeDecision(dec, bs, &codedBlockFlagSet[ctxIncCbf]) == 0)
        return 0;

    uint8_t significant[64];
    // Stays at the final position when no last flag is seen; that coefficient is then significant
    // without a flag of its own, as the loop stops one short.
    uint32_t lastPos = n - 1;
    for (uint32_t p = 0; p + 1 < n; ++p)
    {
        significant[p] = static_cast<uint8_t>(RuxH264CabacDecodeDecision(
            dec, bs, &significantSet[is8x8 ? RuxH264Sig8x8CtxInc[p] : p]));
        if (significant[p] &&
            RuxH264CabacDecodeDecision(dec, bs, &lastSet[is8x8 ? RuxH264Last8x8CtxInc[p] : p]))
        {
            lastPos = p;
            break;
        }
    }
    significant[lastPos] = 1;

    uint32_t numEq1 = 0;
    uint32_t numGt1 = 0;
    // Levels come highest frequency first. Entries above lastPos may be unset, so the loop must
    // not start beyond it.
    for (uint32_t p = lastPos + 1; p-- > 0;)
    {
        if (!significant[p])
            continue;
        // The first bin uses slots 1 to 4 by the number of levels of magnitude 1 so far, and slot
        // 0 once a larger level was seen.
        RuxH264CabacContext* first = &levelSet[numGt1 != 0 ? 0 : (numEq1 < 3 ? 1 + numEq1 : 4)];
        RuxH264CabacContext* later = &levelSet[5 + (numGt1 < 4 ? numGt1 : 4)];
        uint32_t absMinus1 = RuxH264CabacDecodeDecision(dec, bs, first);
        if (absMinus1 != 0)
        {
            while (absMinus1 < 14 && RuxH264CabacDecodeDecision(dec, bs, later) == 1) ++absMinus1;
            // Only a full prefix of 14 has a suffix, so magnitudes up to 14 need no bypass bin
            // except the sign.
            if (absMinus1 == 14)
                absMinus1 += DecodeExpGolomb(dec, bs, 0, true);
        }
        const int16_t level = Saturate(absMinus1 + 1, RuxH264CabacDecodeBypass(dec, bs) == 1);
        const RuxH264ScanPos pos = scan[(idxFirst + p) & mask];
        coefficients[pos.row * stride + pos.column] = level;
        ++*count;
        if (absMinus1 == 0)
            ++numEq1;
        else
            ++numGt1;
    }
    return 1;
}
