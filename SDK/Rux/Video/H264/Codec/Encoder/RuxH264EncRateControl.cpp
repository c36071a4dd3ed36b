/*
 * Chooses the QP of a picture and of its macroblocks so that the coded bits follow the layer's bit
 * rate. RuxRCFrameQp_ runs before a picture: it refreshes the bit targets, measures complexity,
 * moves the last QP of the same temporal id by a logarithmic model and limits the result.
 * RuxRCMbQp_ then refines that QP per macroblock, and RuxRCUpdateFrame_ feeds the real size back
 * once the picture is coded. The RuxRC object carries the state between these calls, so they must
 * keep this order. Shares and ratios are in Q20, where 1048576 is 1.0.
 */
#include "RuxH264EncRateControl.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "RuxH264EncAssert.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264Status.h"
#include "RuxLog.h"

// Entry qp is 2^((qp - 12) / 6) with 16 fraction bits, so the value doubles every six entries:
// entry 12 is 65536, or 1.0, and entry 18 is 131072. ModelQp shifts it left by 4 to reach Q20.
const uint32_t g_ruxRCQstep[52] = {
    16384,   18390,   20643,   23170,   26008,   29193,   32768,   36781,   41285,
    46341,   52016,   58386,   65536,   73562,   82570,   92682,   104032,  116772,
    131072,  147123,  165140,  185364,  208064,  233544,  262144,  294247,  330281,
    370728,  416128,  467088,  524288,  588493,  660561,  741455,  832255,  934175,
    1048576, 1176987, 1321123, 1482910, 1664511, 1868350, 2097152, 2353974, 2642246,
    2965821, 3329021, 3736700, 4194304, 4707947, 5284492, 5931642};

// Entry i is log2(1 + 2^-(i + 1)) with 32 fraction bits; the first is log2 1.5, about 0.585.
// SixLog2Q20 drops 12 bits to get Q20 and relies on this order, which matches its shrinking steps.
const uint64_t g_ruxRCLog[19] = {2512394810, 1382670639, 729822324, 375650043, 190671291,
                                 96069025,   48220695,   24157255,  12090400,  6048149,
                                 3024812,    1512591,    756342,    378182,    189094,
                                 94548,      47274,      23637,     11819};

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;
constexpr uint32_t kIdr = 3;
constexpr int64_t kHalf = 524288;
constexpr uint32_t kDefaultR0 = 629145;  // 0.6
constexpr uint32_t kDefaultR1 = 209715;  // 0.2
constexpr uint32_t kDefaultR2 = 104857;  // 0.1

// Largest rise and fall of the QP, per temporal id, from the last QP of that id. LimitQp takes
// kStepLow up to a last QP of 27 and kStepHigh above it, where a deeper fall is allowed;
// kStepShared serves method 3.
constexpr int32_t kStepLow[4][2] = {{10, -2}, {10, -2}, {10, -2}, {6, -2}};
constexpr int32_t kStepHigh[4][2] = {{10, -5}, {10, -5}, {10, -5}, {6, -3}};
constexpr int32_t kStepShared[4][2] = {{3, -3}, {3, -3}, {3, -3}, {2, -2}};
constexpr int32_t kSharedThreshold[4] = {27, 27, 29, 30};

// Brings a product of a count and a Q20 share back to a whole number, rounded to nearest: 80000 *
// 629145 gives 48000, where a bare shift would give 47999.
int64_t Round20(int64_t x)
{
    return (x + kHalf) >> 20;
}

int32_t Clip(int64_t v, int64_t lo, int64_t hi)
{
    return static_cast<int32_t>(std::clamp(v, lo, hi));
}

// A bitrate of 0 becomes 100 rather than 0, so the targets and the buffer band derived from it
// still have something to work with.
uint32_t BitRateOf(const sqLyrData* layer)
{
    return layer->bitrate == 0 ? 100 : layer->bitrate * 1000;
}

// The layer's minimum rate is not below its bitrate: the first and IDR pictures start coarser.
bool BelowMinimum(const RuxRC* rc, const sqLyrData* layer)
{
    return uint64_t{layer->minNominalRate} * 1000 >= rc->bitRate;
}

// The band is the buffer level regarded as normal: an eighth of a second's bits for method 3, a
// twentieth otherwise. At 300000 bits per second that is 37500 or 15000. It must be redone
// whenever bitRate changes, since the floor is its negative.
void SetBand(RuxRC* rc)
{
    const int64_t share = rc->rcMethod == 3 ? 131072 : 52428;
    rc->bufferBand = static_cast<int32_t>(Round20(int64_t{rc->bitRate} * share));
    rc->bufferFloor = -rc->bufferBand;
}

void SetDefaultRatio(RuxRC* rc)
{
    std::copy(std::begin(rc->defaultRatio), std::end(rc->defaultRatio), rc->ratio);
}

// With no slices to look at, the picture kind decides instead.
bool IsFirstSliceIntra(const sqLyrData* layer)
{
    if (!layer->sliceList || layer->sliceListCount == 0)
        return layer->pictureKind == kIdr;
    const uint32_t type = layer->sliceList[0].context.sliceHeader.slice_type;
    return type == 2 || type == 12;
}

// The mask keeps the id in 0..3, the index range of the per-temporal-id arrays in RuxRC.
uint32_t TemporalIdOf(const sqLyrData* layer)
{
    return layer->temporal_id & 3u;
}

// Step 5 of the shared-buffer variant: the buffer of the lowest temporal id takes the pictures
// since the last one, hands half of the concealed pictures' share to the layer above, and splits
// any excess over the temporal ids. Gives h.
int32_t SharedBuffer(RuxRC* rc, sqLyrData* layer, uint32_t t, int32_t band, int32_t band158)
{
    // Pictures with a temporal id above 0 reuse the level settled at the last id-0 picture; their
    // own bits wait in pendingB until the next one.
    int32_t h = rc->bufferB;
    if (t == 0)
    {
        if (rc->pendingFrames != 0)
        {
            // The bits that the channel drained during the pending pictures. Four pictures at
            // 300000 bits per second and 15 per second drain 80000, so a buffer of 20000 with
            // 75000 pending ends at 15000. The level does not go below 0.
            const int64_t due =
                int64_t{rc->pendingFrames} * rc->bitRate / std::max(rc->frameRateIn, 1u);
            rc->bufferB =
                Clip(std::max<int64_t>(0, int64_t{rc->bufferB} + rc->pendingB - due), 0, INT32_MAX);
            rc->pendingFrames = 0;
            rc->pendingB = 0;
        }
        h = rc->bufferB;
        RuxRC* above = layer->upperLayer ? layer->upperLayer->rc : nullptr;
        if (above && above->concealedFrames != 0 && h > band158)
        {
            // Half of the channel share of the upper layer's concealed pictures. At most the whole
            // buffer moves, so bufferB cannot turn negative, and the moved bits reach the other
            // layer's buffer through its pendingB. Clearing concealedFrames keeps the same
            // pictures from being counted twice.
            const int64_t x = (int64_t{above->concealedFrames} * above->bitRate /
                               std::max(above->frameRateIn, 1u)) /
                              2;
            above->concealedFrames = 0;
            if (rc->bufferB < x)
            {
                above->pendingB += rc->bufferB;
                rc->bufferB = h = 0;
            }
            else
            {
                above->pendingB += static_cast<int32_t>(x);
                rc->bufferB = h = static_cast<int32_t>(rc->bufferB - x);
            }
        }
    }
    if (h > band)
    {
        // An excess of 1000 becomes 600 for ids 0 and 1, 200 for id 2 and 100 for id 3. One id-0
        // or id-1 picture, one id-2 and two id-3 pictures thus pay off the whole excess. When h is
        // within the band the old shares stay, and RuxRCFrameQp_ does not read them then.
        const int32_t e = h - band;
        const int32_t x = static_cast<int32_t>((int64_t{6} * e) / 10);
        rc->excessShare[0] = rc->excessShare[1] = x;
        rc->excessShare[2] = e / 5;
        rc->excessShare[3] = (e - x - e / 5) >> 1;
    }
    return h;
}

// Sets the picture's summed cost and its mean per macroblock. The mean is at least 10 when there
// are macroblocks, which keeps the later complexity ratio away from zero; without analysis data it
// is exactly 10.
void MeasureComplexity(RuxRC* rc, const sqLyrData* layer, uint32_t s)
{
    // Summed in 64 bits: a picture of 65535 macroblocks may sum more than 32 bits of SAD.
    uint64_t sum = 0;
    const bool best = s == 0 && layer->meMethod == 2;
    for (uint32_t i = 0; layer->mbAnalysis && i < layer->numMbs; ++i)
        sum += best ? layer->mbAnalysis[i].bestCost : layer->mbAnalysis[i].cost;
    rc->sumMbCost = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    rc->mbCost =
        layer->numMbs == 0 ? 0 : static_cast<uint32_t>(std::max<uint64_t>(10, sum / layer->numMbs));
}

// Starting QP of an IDR picture under method 3. A layer with a reference layer goes 2 above that
// layer's current QP, so the reference layer must have had its QP chosen first.
int32_t SharedIdrBase(const sqLyrData* layer, int32_t band, int32_t h)
{
    if (layer->refLayer)
        return layer->refLayer->rc->qp + 2;
    struct Bands
    {
        int64_t limit[7];
    };
    static constexpr Bands kBands[3] = {
        {{9999, 24999, 49999, 74999, 99999, 149999, 199999}},
        {{9999, 49999, 99999, 149999, 199999, 299999, 399999}},
        {{19999, 99999, 199999, 299999, 399999, 599999, 799999}},
    };
    static constexpr int32_t kQp[8] = {36, 32, 30, 28, 26, 24, 22, 20};
    const Bands& b = kBands[layer->numMbs <= 400 ? 0 : layer->numMbs <= 1200 ? 1 : 2];
    // The room left below twice the band picks the QP: more room gives a finer picture. With 396
    // macroblocks, a band of 37500 and h of 15000, v is 60000; it passes three limits of the first
    // row, so the result is kQp[3] = 28.
    const int64_t v = 2 * int64_t{band} - h;
    uint32_t i = 0;
    while (i < 7 && v > b.limit[i]) ++i;
    return kQp[i];
}

// The moves of adaptive temporal bit allocation on a temporal-id-0 picture. The ratios are moved
// in signed arithmetic and kept at 0 or above, so a small configured share cannot wrap around.
void MoveRatios(RuxRC* rc, int64_t d, int64_t c)
{
    const int64_t moved[4] = {rc->ratio[0] + d, rc->ratio[1] + d, rc->ratio[2] + c,
                              rc->ratio[3] + c};
    for (uint32_t i = 0; i < 4; ++i)
        rc->ratio[i] = static_cast<uint32_t>(std::max<int64_t>(0, moved[i]));
}

void AllocateTemporalBits(RuxRC* rc, const RuxGd* gd, uint32_t s, uint32_t t)
{
    // With the allocation off, ratios left over from an earlier adaptive phase are put back once,
    // and the targets are redone only in that case.
    if (!rc->atbaOn)
    {
        if (!std::equal(std::begin(rc->ratio), std::end(rc->ratio), rc->defaultRatio))
        {
            SetDefaultRatio(rc);
            RuxRCCalculateTargetFrameBits_(rc, gd, s);
        }
        return;
    }
    // State 1 means hold. The ratios move only on an id-0 picture, so the pictures up to the next
    // one share a single split.
    if (t != 0 || rc->atbaState == 1)
        return;
    const int64_t r0 = rc->ratio[0];
    switch (rc->atbaState)
    {
        case 0:
            SetDefaultRatio(rc);
            break;
        case 2:
        {
            // State 2 gives id 0 another 0.05 and takes a third of that from each of ratio[2] and
            // ratio[3]. As ratio[3] stands for two pictures of the group, the group total stays
            // the same.
            int64_t d = 52428;
            int64_t c = -17476;
            if (r0 + 52428 > rc->atbaMaxR0)
            {
                // Near the cap only the remaining distance is moved. From 600000 with a cap of
                // 629145, d is 29145 and c is -9715, and three times 9715 is again 29145.
                d = int64_t{rc->atbaMaxR0} - r0;
                c = -((d + 1) / 3);
            }
            MoveRatios(rc, d, c);
            break;
        }
        case 3:
        {
            // State 3 is the opposite move, away from id 0. From a ratio within 52428..262142 it
            // lands exactly on 209715, or 0.2, instead of taking a full step.
            int64_t d = 52428;
            int64_t c = 17476;
            if (r0 >= 52428 && r0 <= 262142)
            {
                d = r0 - 209715;
                c = (d + 1) / 3;
            }
            MoveRatios(rc, -d, c);
            break;
        }
        default:
            // State 4, set by RuxRCFrameQp_ when the guard level is not 0, gives all four ids an
            // equal quarter.
            std::fill(std::begin(rc->ratio), std::end(rc->ratio), 262144u);
            break;
    }
    if (rc->thinTopLayer && s != rc->numLayers - 1 && rc->ratio[3] > rc->thinR2Cap)
    {
        // The cut of ratio[3] counts for two pictures of the group, and what it frees goes once to
        // id 0 or 1 and once to id 2, so the group total is kept.
        const uint32_t e = rc->ratio[3] - rc->thinR2Cap;
        rc->ratio[0] += e;
        rc->ratio[1] += e;
        rc->ratio[2] += e;
        rc->ratio[3] = rc->thinR2Cap;
    }
    // The targets computed earlier for this picture still use the old ratios, so they are redone
    // before RuxRCFrameQp_ reads them. State 1 then stops the same move from being applied again
    // at the next id-0 picture.
    RuxRCCalculateTargetFrameBits_(rc, gd, s);
    rc->atbaState = 1;
}

// Square root of a Q20 value in Q20 by Newton's steps, identical on every machine.
int32_t SqrtQ20(int64_t r)
{
    // Starting from r / 2, each step averages x with e / x. The zero test guards the division for
    // r below 2; ModelQp passes nothing under 209715.
    int32_t x = static_cast<int32_t>(r / 2);
    const int64_t e = r << 20;
    for (int i = 0; i < 32 && x != 0; ++i) x = static_cast<int32_t>(x + e / x) >> 1;
    return x;
}

// 6 log2 f in Q20, by the table-driven base-2 logarithm.
int64_t SixLog2Q20(int64_t f)
{
    if (f <= 0)
        return 6;
    int64_t k = 0;
    // Scales f into 1048576..2097151, that is 1.0 up to 2.0, and counts the halvings and doublings
    // in k, the whole part of the logarithm.
    while (f > 2097151)
    {
        f >>= 1;
        ++k;
    }
    while (f <= 1048575)
    {
        f <<= 1;
        --k;
    }
    int64_t j = 0;
    for (uint32_t i = 0; i < 19; ++i)
    {
        // Divides f by 1.5, 1.25, 1.125 and so on wherever the factor fits, and adds up the
        // logarithms of the factors taken. The sum j is the fraction of the logarithm.
        const int64_t step = 1048576 + (524288 >> i);
        if (step < f)
        {
            f = static_cast<uint32_t>((f << 20) / step);
            j += static_cast<int64_t>(g_ruxRCLog[i] >> 12);
        }
    }
    // The 20 counts the fraction bits of the input, which is treated as a plain integer: 1048576
    // gives 120 in Q20, not 0.
    return 6 * (((k + 20) << 20) + j);
}

// The model QP: the last QP of the temporal id moved by 6 log2 of u sqrt(lastB / target),
// rounded up with the excess carried to the next picture of the temporal id.
int64_t ModelQp(RuxRC* rc, const RuxGd* gd, uint32_t t, int32_t lastQp, int64_t u)
{
    // (x << 20) / y rather than (x << 40) / y >> 20: the same value, without overflowing 64 bits
    // for a picture above 2^23 bits.
    const int64_t ratio = (int64_t{rc->lastB[t]} << 20) / rc->currentTargetB;
    const bool fullRate = !gd || gd->tLevel == 0;
    // The size ratio is held to 0.3..3 at full rate and 0.2..5 otherwise, so one odd picture
    // cannot throw the model far off.
    const int64_t hi = fullRate ? 3145728 : 5242880;
    const int64_t lo = fullRate ? 314572 : 209715;
    const int64_t bounded = ratio > hi ? hi : std::max(ratio, lo);
    const int64_t root = SqrtQ20(bounded);
    const int32_t scaled = static_cast<int32_t>(Round20(root * u));
    // Six times log2 of this step is lastQp - 12, which is why the scaled step leads straight back
    // to a QP. A last picture of twice the target adds a factor of sqrt 2 and so about 3 to the
    // QP.
    const int64_t step = int64_t{g_ruxRCQstep[std::clamp(lastQp, 0, 51)]} << 4;
    const int64_t g = SixLog2Q20(Round20(int64_t{scaled} * step));
    // Rounding up alone would push the QP higher over time, so the excess is kept and taken off
    // next time. A value of 24.25 gives 25 and leaves 0.75; the same value next time counts as
    // 23.5 and gives 24.
    const uint64_t x = static_cast<uint64_t>(g) - rc->qpResidual[t];
    const uint64_t n = (x + 1048575) >> 20;
    rc->qpResidual[t] = (n << 20) - x;
    // 120 from the integer logarithm less 12 from the step table leaves 108. With lastQp 24, no
    // residual and both factors 1.0, the scaled step is 4194304, n is 132 and the result is 24.
    return static_cast<int64_t>(n) - 108;
}

// The step limits are the same for every spatial layer.
int64_t LimitQp(const RuxRC* rc, uint32_t t, int64_t q, int32_t lastQp, int32_t h)
{
    const int64_t band = rc->bufferBand;
    const int64_t band158 = band * 15 / 8;
    const int64_t l = lastQp;
    if (rc->rcMethod == 3)
    {
        // The limits are applied in order: first the plain step range, then tighter rules by
        // buffer level, last the additions. Those additions come after the clamps on purpose of
        // the order, so the final QP may leave the step range; the caller applies the QP range
        // later.
        q = std::min(q, l + kStepShared[t][0]);
        q = std::max(q, l + kStepShared[t][1]);
        const int64_t threshold = kSharedThreshold[t];
        // For a costly picture a buffer below 15/8 of the band forbids a rise and allows a fall of
        // 3. A cheaper picture gets the same rule only once its last QP has reached the threshold;
        // under it, a buffer above a quarter of the band forbids a fall instead.
        if (rc->mbCost > 799)
        {
            if (h < band158)
                q = std::max(std::min(q, l), l - 3);
        }
        else if (h < band158 && l >= threshold)
            q = std::max(std::min(q, l), l - 3);
        else if (l < threshold && h > band / 4)
            q = std::max(std::min(q, l + 3), l);
        // Keeps pictures above temporal id 0 coarser than the last id-0 picture, on which the rest
        // of the group depends for quality.
        if (t != 0 && q <= rc->lastQp[0] + 1)
            q += 2;
        if (h >= 2 * band)
            q += 3;
        return q;
    }
    // In sharing mode the upper step limit is dropped, so the QP may rise as far as the model
    // asks. The lower limit stays.
    const int32_t(*steps)[2] = l > 27 ? kStepHigh : kStepLow;
    if (!rc->sharingMode)
        q = std::min(q, l + steps[t][0]);
    q = std::max(q, l + steps[t][1]);
    // The buffer can reach twice the band and about a hundredth below the floor, so both
    // corrections can occur.
    if (rc->bufferB > band)
        q += 3;
    if (rc->bufferB < rc->bufferFloor)
        q -= 1;
    return q;
}

void DecideAllocation(RuxRC* rc, uint32_t p, int32_t q)
{
    // Decides on the fourth picture of a group, and not before five pictures are coded. The chosen
    // state takes effect at the next id-0 picture, in AllocateTemporalBits.
    if (rc->framesCoded <= 4 || (p & 3) != 3)
        return;
    // A wide QP gap means id 0 takes too many bits and state 3 moves some away; a gap of 1 or less
    // moves bits towards it. With id 0 at 28 and this picture at 36 the gap is 8 and the state
    // becomes 3. With a thin top layer the id-2 QP stands in for this picture's.
    const int32_t d = rc->thinTopLayer ? rc->lastQp[2] - rc->lastQp[0] : q - rc->lastQp[0];
    if (d > (rc->thinTopLayer ? 3 : 6))
        rc->atbaState = 3;
    else
        rc->atbaState = d <= 1 ? 2 : 1;
}

// Neighbours as (availability bit, facing pairs (own block, neighbour's block) x 2).
struct Side
{
    // Block numbers follow the H.264 order of 4x4 blocks: 0 and 8 lie in the left column, 5 and 13
    // in the right, 0 and 4 in the top row, 10 and 14 in the bottom row. Two of the four block
    // pairs along an edge are compared.
    uint8_t bit;
    uint8_t own[2];
    uint8_t other[2];
};
// The position in this table is the side number that Neighbour turns into an index, so the order
// left, right, top, below must stay.
constexpr Side kSides[4] = {
    {RUX_H264_AVAIL_LEFT, {0, 8}, {5, 13}},
    {RUX_H264_AVAIL_RIGHT, {5, 13}, {0, 8}},
    {RUX_H264_AVAIL_TOP, {0, 4}, {10, 14}},
    {RUX_H264_AVAIL_BELOW, {10, 14}, {0, 4}},
};

// Neighbours outside `range` count as absent: while the slice tasks run, another task may be
// writing them, and what this macroblock then read would hang on the tasks' timing.
const RuxH264MbInfo* Neighbour(const sqLyrData* layer, uint32_t m, uint32_t side,
                               const RuxRCMbRange& range)
{
    if (!(layer->mbAvailable[m] & kSides[side].bit))
        return nullptr;
    const uint32_t w = layer->mbWidth;
    // Unsigned arithmetic turns a step before the first macroblock into a huge index, which the
    // numMbs test rejects. lastMb is included in the range.
    const uint32_t index = side == 0 ? m - 1 : side == 1 ? m + 1 : side == 2 ? m - w : m + w;
    if (index >= layer->numMbs || index < range.firstMb || index > range.lastMb)
        return nullptr;
    const RuxH264MbInfo* n = &layer->mbs[index];
    // An intra neighbour has no motion to compare, so it counts as absent too.
    return n->mbType >= RUX_H264_MB_FIRST_INTER ? n : nullptr;
}

uint8_t DefaultBoundary(const sqLyrData* layer, uint32_t m, const RuxH264MbInfo& c,
                        const RuxRCMbRange& range)
{
    // The flag needs two things: a pair of vectors that differ by at least the threshold, and a
    // neighbouring block with a zero vector. They may come from different pairs. With a threshold
    // of 8, a vector (5, -4) beside (0, 0) differs by 9 and gives 1.
    const int32_t tb = static_cast<int32_t>(layer->subjective.threshold);
    bool allAgree = true;
    bool stillEdge = false;
    for (uint32_t side = 0; side < 4; ++side)
    {
        const RuxH264MbInfo* n = Neighbour(layer, m, side, range);
        if (!n)
            continue;
        for (uint32_t i = 0; i < 2; ++i)
        {
            const int16_t* a = c.mv[kSides[side].own[i]];
            const int16_t* b = n->mv[kSides[side].other[i]];
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) >= tb)
                allAgree = false;
            if (b[0] == 0 && b[1] == 0)
                stillEdge = true;
        }
    }
    return !allAgree && stillEdge ? 1 : 0;
}

uint8_t DirectionalBoundary(const sqLyrData* layer, uint32_t m, const RuxH264MbInfo& c,
                            const RuxRCMbRange& range)
{
    const int32_t tb = static_cast<int16_t>(layer->subjective.threshold);
    auto x = [](const RuxH264MbInfo* b, uint32_t k) { return int32_t{b->mv[k][0]}; };
    auto y = [](const RuxH264MbInfo* b, uint32_t k) { return int32_t{b->mv[k][1]}; };
    const RuxH264MbInfo* self = &c;
    // Looks for motion that converges inside the macroblock, across its vertical centre line and
    // then its horizontal one. The differences are signed, so blocks moving apart do not count.
    if (x(self, 1) - x(self, 4) > tb || x(self, 9) - x(self, 12) > tb ||
        y(self, 2) - y(self, 8) > tb || y(self, 6) - y(self, 12) > tb)
        return 1;
    const RuxH264MbInfo* l = Neighbour(layer, m, 0, range);
    const RuxH264MbInfo* r = Neighbour(layer, m, 1, range);
    const RuxH264MbInfo* t = Neighbour(layer, m, 2, range);
    const RuxH264MbInfo* b = Neighbour(layer, m, 3, range);
    // Across an outer edge, converging motion is not enough: the neighbour on the opposite side
    // must also exist and move inwards by more than the threshold.
    if (l && (x(l, 5) - x(self, 0) > tb || x(l, 13) - x(self, 8) > tb) && r &&
        (x(r, 0) < -tb || x(r, 8) < -tb))
        return 1;
    if (r && (x(self, 5) - x(r, 0) > tb || x(self, 13) - x(r, 8) > tb) && l &&
        (x(l, 5) > tb || x(l, 13) > tb))
        return 1;
    if (t && (y(t, 10) - y(self, 0) > tb || y(t, 14) - y(self, 4) > tb) && b &&
        (y(b, 0) < -tb || y(b, 4) < -tb))
        return 1;
    if (b && (y(self, 10) - y(b, 0) > tb || y(self, 14) - y(b, 4) > tb) && t &&
        (y(t, 10) > tb || y(t, 14) < -tb))
        return 1;
    return 0;
}

// refreshPhase steps once per call at a group start, shared by the slice tasks: the step is one
// atomic exchange and wraps to 0 after refreshPeriod, so no order of the tasks leaves it outside
// 0..refreshPeriod. Gives the new phase.
int32_t AdvanceRefreshPhase(RuxRC* rc)
{
    const int32_t period = rc->refreshPeriod;
    int32_t phase = rc->refreshPhase.load(std::memory_order_relaxed);
    int32_t next = 0;
    // A failed exchange reloads phase with the current value, so next is worked out afresh on each
    // try. With a period of 37 the phase takes the values 0 to 37.
    do next = phase >= period || phase < 0 ? 0 : phase + 1;
    while (!rc->refreshPhase.compare_exchange_weak(phase, next, std::memory_order_relaxed));
    return next;
}

// Background refresh: a QP for a static macroblock that decays towards the refresh minimum, or
// -1.
int32_t RefreshQp(RuxRC* rc, const sqLyrData* layer, RuxH264MbAnalysis* analysis, int32_t qp)
{
    const RuxH264BgRefreshCfg& cfg = layer->backgroundRefresh;
    const int32_t step = static_cast<int32_t>(cfg.qpStep);
    if (step == 0)
    {
        // A step of 0 switches the refresh off, and the counter is cleared so that no old level
        // returns later.
        analysis->refreshCounter = 0;
        return -1;
    }
    // frameIdx was set by RuxRCFrameQp_ for this picture. Only 0, a group start, moves the phase
    // and the counter; other pictures return the picture QP, which still lets the boundary rule
    // win in RuxRCMbQp_.
    const uint32_t p = rc->frameIdx;
    int32_t phase = 0;
    if (p == 0)
        phase = AdvanceRefreshPhase(rc);
    if (!cfg.enable)
        analysis->staticMark &= static_cast<uint8_t>(~0x10u);
    if (p != 0)
        return qp;
    const int32_t w = analysis->refreshCounter;
    if (w == 0)
        return qp;
    // The sign of the counter is kept and only its size is worked on. 220 is the last index of
    // g_ruxRCRefreshSteps.
    const int32_t sign = w < 0 ? -1 : 1;
    int32_t n = std::min(std::abs(w), 220);
    const int32_t minQp = static_cast<int32_t>(cfg.minQp);
    if (rc->maxQp - g_ruxRCRefreshSteps[n] * step < minQp)
        return qp;
    const int64_t threshold = (-3 * int64_t{rc->currentTargetB}) / 100;
    // The level falls by one only while the buffer is not far below empty or the QP is close to
    // its maximum, and it pauses at the last phase. n is at least 1 here, so it stays a valid
    // index.
    if ((qp >= rc->maxQp - 1 || rc->bufferB > threshold) && phase != rc->refreshPeriod)
    {
        n -= 1;
        analysis->refreshCounter = sign * n;
    }
    // With maxQp 37, a step of 1 and a counter of 30, n becomes 29, the step count is 12 and the
    // level is 25. At 28 the step count is 11 and the level rises to 26.
    const int32_t level = std::min(rc->maxQp - g_ruxRCRefreshSteps[n] * step, 51);
    const int32_t a = std::min(std::max(level, std::min(qp, minQp)), qp);
    // The QP used is turned back into a level. If the picture QP of 22 was finer than the level of
    // 25, that is 15 steps and level 41, so the counter moves up to match what was really coded.
    const int32_t back = std::clamp((rc->maxQp - a) / step, 0, 51);
    analysis->refreshCounter = sign * std::max<int32_t>(g_ruxRCRefreshLevel[back], n);
    return a;
}

// The subjective-improvement boundary rule: a finer QP for a macroblock on a motion edge, or -1.
int32_t BoundaryQp(const RuxRC* rc, sqLyrData* layer, uint32_t m, const RuxH264MbInfo* mb,
                   int32_t qp, const RuxRCMbRange& range)
{
    const RuxH264SubjectiveCfg& cfg = layer->subjective;
    if (!cfg.enable)
        return -1;
    const uint32_t t = TemporalIdOf(layer);
    // A layer with a reference layer judges the macroblock now, from its own motion and the
    // neighbours in range, and stores the flag. A base layer reads the map that UpdateBoundaryMap
    // made after an earlier picture.
    if (layer->refLayer)
    {
        if ((rc->frameIdx & 3) != 0 || mb->mbType < RUX_H264_MB_FIRST_INTER)
        {
            layer->boundaryMap[m] = 0;
            return -1;
        }
        layer->boundaryMap[m] = RuxRCBoundaryFlag_(layer, m, range);
        if (layer->boundaryMap[m] == 0)
            return -1;
    }
    else if (t != 0 || layer->pictureCount == 0 || layer->boundaryMap[m] == 0)
        return -1;
    // A deltaQp of 100 is no offset but selects the table, which for example turns QP 30 into 26.
    if (cfg.deltaQp == 100)
        return g_ruxRCBoundaryQp[std::clamp(qp, 0, 51)];
    return Clip(int64_t{qp} - cfg.deltaQp, 0, 51);
}

void LongTermQp(RuxRC* rc)
{
    // A running average in units of 1/1024 where a new picture weighs 1/256: from 27648, or 27, a
    // raw QP of 37 leads to 27688. It uses rawQp, taken before the maxQp limit, so pictures that
    // wanted a coarser QP still show.
    rc->longTermQp = (rc->longTermQp * 255 + int64_t{rc->rawQp} * 1024 + 128) >> 8;
    if (rc->spatialFilterMode != 1)
        return;
    const int64_t y = rc->longTermQp >> 10;
    const RuxLogCategory category = g_ruxH264EncoderStsLogCategory;
    if (y > 32 && rc->spatialFilterLevel <= 1)
    {
        // Restarting at 31 puts the average between the two limits, 32 and 26, so the next change
        // needs a new lasting trend.
        rc->longTermQp = 31744;
        RUX_LOG(RUX_LOG_INFO, category,
                "Long-term average QP = %d, increasing spatial filtering filtering level %d", 31,
                static_cast<int>(++rc->spatialFilterLevel));
    }
    else if (y <= 26 && rc->spatialFilterLevel > 0)
    {
        rc->longTermQp = 31744;
        RUX_LOG(RUX_LOG_INFO, category,
                "Long-term average QP = %d, decreasing spatial filtering filtering level %d", 31,
                static_cast<int>(--rc->spatialFilterLevel));
    }
}

// The boundary map that the next group's temporal-id-0 macroblocks of the base layer read.
void UpdateBoundaryMap(sqLyrData* layer, uint32_t p)
{
    if (layer->refLayer || (p & 3) != 0 || !layer->boundaryMap)
        return;
    // Without an earlier picture, or with an offset of 0, the map is cleared rather than left with
    // old flags.
    const bool clear = layer->pictureCount == 0 || layer->subjective.deltaQp == 0;
    for (uint32_t m = 0; m < layer->numMbs; ++m)
        layer->boundaryMap[m] = clear ? 0 : RuxRCBoundaryFlag_(layer, m);
}
}  // namespace

namespace
{
// Refresh level n to QP steps: step value v repeats kRepeats[v] times, from level 0 on.
constexpr std::array<uint8_t, 221> MakeRefreshSteps()
{
    // The counts must add up to 221, the size of the table: fewer would leave zeros at the end,
    // more would write past it.
    constexpr uint8_t kRepeats[52] = {1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4,
                                      4, 4, 5, 5, 5, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                      5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    std::array<uint8_t, 221> steps{};
    uint32_t n = 0;
    for (uint8_t v = 0; v < 52; ++v)
        for (uint32_t i = 0; i < kRepeats[v]; ++i) steps[n++] = v;
    return steps;
}
}  // namespace

const std::array<uint8_t, 221> g_ruxRCRefreshSteps = MakeRefreshSteps();

// The inverse of g_ruxRCRefreshSteps: the first level that has the given step count. A change to
// kRepeats must be matched here.
const uint8_t g_ruxRCRefreshLevel[52] = {
    0,   1,   3,   5,   7,   9,   11,  14,  17,  20,  23,  26,  29,  33,  37,  41,  45,  49,
    53,  57,  61,  66,  71,  76,  82,  87,  92,  97,  102, 107, 112, 117, 122, 127, 132, 137,
    142, 147, 151, 156, 161, 166, 171, 176, 181, 186, 191, 196, 201, 206, 211, 216};

const uint8_t g_ruxRCBoundaryQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                       13, 14, 15, 15, 16, 17, 18, 18, 19, 20, 20, 21, 22,
                                       23, 24, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
                                       35, 35, 35, 36, 37, 38, 39, 40, 41, 42, 43, 43, 44};

// Fills in a RuxRC that the caller supplies and returns it. The targets assume 15 pictures per
// second until RuxRCCalculateTargetFrameBits_ redoes them with the set frame rate.
RuxRC* RuxRCConstruct(RuxRC* rc, const sqLyrData* layer, uint32_t numSpatialLayers,
                      uint32_t numLayers)
{
    RUX_H264_ENC_ASSERT(layer->tMode <= 4, "0");
    rc->frameRate = 15;
    rc->frameRateIn = 15;
    rc->bitRate = BitRateOf(layer);
    rc->rcMethod = layer->rcMethod;
    rc->tMode = layer->tMode <= 1 ? 0 : layer->tMode;
    rc->initQp = layer->initQp;
    rc->qp = rc->rawQp = layer->pQp;
    rc->maxQp = 37;
    rc->minQp = 15;
    rc->framesCoded = 0;
    rc->currentTargetB = 0;
    // ratio[0] and ratio[1] are alternatives for the same place in the group, so the sum to keep
    // is 0.6 + 0.2 + 2 * 0.1 = 1.0.
    const uint32_t defaults[4] = {kDefaultR0, kDefaultR0, kDefaultR1, kDefaultR2};
    std::copy(std::begin(defaults), std::end(defaults), rc->ratio);
    std::copy(std::begin(defaults), std::end(defaults), rc->defaultRatio);
    rc->atbaMaxR0 = kDefaultR0;
    rc->thinR2Cap = kDefaultR2;
    std::fill(std::begin(rc->targetB), std::end(rc->targetB), 0);
    switch (rc->tMode)
    {
        case 0:
            rc->gopTargetB = static_cast<int32_t>(rc->bitRate / 15);
            rc->targetB[0] = rc->gopTargetB;
            break;
        case 2:
            rc->gopTargetB = static_cast<int32_t>(uint64_t{2} * rc->bitRate / 15);
            break;
        default:
        {
            rc->gopTargetB = static_cast<int32_t>(uint64_t{4} * rc->bitRate / 15);
            const int64_t gop = rc->gopTargetB;
            rc->targetB[0] = rc->targetB[1] = static_cast<int32_t>(Round20(gop * kDefaultR0));
            rc->targetB[2] = static_cast<int32_t>(Round20(gop * kDefaultR1));
            rc->targetB[3] = static_cast<int32_t>(Round20(gop * kDefaultR2));
            break;
        }
    }
    for (uint32_t t = 0; t < 4; ++t)
    {
        rc->lastB[t] = rc->targetB[t];
        rc->lastQp[t] = rc->initQp;
        rc->prevMbCost[t] = 250;
        rc->qpResidual[t] = 0;
        rc->excessShare[t] = 0;
        rc->qpStatSum[t] = 0;
        rc->qpStatCount[t] = 0;
    }
    rc->mbCost = 750;
    rc->sumMbCost = 0;
    rc->bufferB = 0;
    // SetBand reads bitRate and rcMethod, so it must come after both are set.
    SetBand(rc);
    rc->atbaState = 0;
    rc->atbaOn = 0;
    rc->halveTl0 = 0;
    rc->pendingFrames = rc->concealedFrames = rc->pendingB = 0;
    rc->refreshPhase.store(0, std::memory_order_relaxed);
    rc->refreshPeriod = 37;
    rc->spatialFilterMode = 0;
    rc->longTermQp = 27648;
    rc->spatialFilterLevel = 0;
    rc->thinTopLayer = 0;
    rc->sharingMode = 0;
    rc->numSpatialLayers = numSpatialLayers;
    rc->numLayers = numLayers;
    rc->qpStatFrames = 0;
    rc->qpSum = 0;
    rc->frameIdx = 0;
    rc->tl2DeltaQp = rc->tl3DeltaQp = 0;
    return rc;
}

uint32_t RuxRCCalculateTargetFrameBits_(RuxRC* rc, const RuxGd* gd, uint32_t s)
{
    // The guard's effective mode overrides the configured one when a guard is given.
    const uint32_t m = gd ? gd->effTMode : rc->tMode;
    const uint64_t rate = rc->bitRate;
    const uint64_t fps = std::max(rc->frameRate, 1u);
    const int64_t r0 = rc->ratio[0];
    const int64_t r1 = rc->ratio[2];
    const int64_t r2 = rc->ratio[3];
    auto share = [](int64_t gop, int64_t r) { return static_cast<int32_t>(Round20(gop * r)); };
    // Mode 1 is stored as 0 elsewhere: both are one temporal layer.
    if (m <= 1)
    {
        rc->gopTargetB = static_cast<int32_t>(rate / fps);
        rc->targetB[0] = rc->gopTargetB;
    }
    else if (m == 2)
    {
        // Two pictures share the group here, and the four ratios fold into two shares of 0.7 and
        // 0.3: at 300000 bits per second and 15 pictures per second, 40000 splits into 28000 and
        // 12000.
        rc->gopTargetB = static_cast<int32_t>(2 * rate / fps);
        rc->targetB[0] = rc->targetB[1] = share(rc->gopTargetB, r0 + r2);
        rc->targetB[2] = share(rc->gopTargetB, r2 + r1);
        rc->targetB[3] = 0;
    }
    else if (m == 3)
    {
        // Four pictures share the group: 80000 bits at the same rates. The default ratios give
        // 48000, 16000 and twice 8000.
        rc->gopTargetB = static_cast<int32_t>(4 * rate / fps);
        rc->targetB[0] = share(rc->gopTargetB, r0);
        rc->targetB[1] = share(rc->gopTargetB, r1);
        rc->targetB[2] = rc->targetB[3] = share(rc->gopTargetB, r2);
    }
    else if (m == 4 && rc->thinTopLayer && s == rc->numLayers - 1)
    {
        // The top layer's temporal-id-3 pictures are skipped pictures of a fixed size.
        const int64_t g = static_cast<int64_t>(4 * rate / fps);
        rc->gopTargetB = static_cast<int32_t>(g - 288);
        rc->targetB[3] = 144;
        rc->targetB[0] = rc->targetB[1] = share(g - 288, r0);
        rc->targetB[2] = share(g - 288, r1);
        const int64_t rest = g - 432 - rc->targetB[2] - rc->targetB[0];
        if (rest > 0)
        {
            // The second part is found by subtraction, so rounding loses nothing of the rest.
            const int64_t a = (rest * r0 + kHalf) >> 20;
            rc->targetB[0] += static_cast<int32_t>(a);
            rc->targetB[2] += static_cast<int32_t>(rest - a);
        }
    }
    else
    {
        RUX_H264_ENC_ASSERT(m == 4, "0");
        rc->gopTargetB = static_cast<int32_t>(4 * rate / fps);
        rc->targetB[0] = rc->targetB[1] = share(rc->gopTargetB, r0);
        rc->targetB[2] = share(rc->gopTargetB, r1);
        rc->targetB[3] = share(rc->gopTargetB, r2);
    }
    // Before the first coded picture there is no real size, so the history follows the target and
    // the model's first size ratio is about 1.
    if (rc->framesCoded == 0)
        std::copy(std::begin(rc->targetB), std::end(rc->targetB), rc->lastB);
    SetBand(rc);
    return kOk;
}

uint32_t RuxRCFrameQp_(RuxRC* rc, sqLyrData* layer, const RuxGd* gd, uint32_t s, uint32_t p)
{
    const uint32_t t = TemporalIdOf(layer);
    rc->frameIdx = p;
    if (rc->tMode > 4)
        return RUX_H264_STATUS_InvalidTemporalMode;
    rc->bitRate = BitRateOf(layer);
    // Fixed QP: the picture only gets its configured value plus the offset of temporal id 2 or 3,
    // and no target or buffer is touched.
    if (rc->rcMethod == 0)
    {
        int64_t q = rc->initQp;
        if (!IsFirstSliceIntra(layer))
            q = int64_t{layer->pQp} + (t == 2 ? rc->tl2DeltaQp : 0) + (t == 3 ? rc->tl3DeltaQp : 0);
        rc->qp = Clip(q, 0, 51);
        return RuxRCGetFrameQP(rc, s, t);
    }
    // The new bit rate must reach the targets and the band before anything below reads them.
    RuxRCCalculateTargetFrameBits_(rc, gd, s);
    if (rc->rcMethod > 3)
        return RuxRCGetFrameQP(rc, s, t);
    const int32_t band = rc->bufferBand;
    const int32_t band158 = static_cast<int32_t>(int64_t{band} * 15 / 8);
    const int32_t lastQp = rc->lastQp[t];
    int32_t h = 0;
    // Done before the first-picture and IDR branches, because the level h also feeds
    // SharedIdrBase.
    if (rc->rcMethod == 3)
        h = SharedBuffer(rc, layer, t, band, band158);
    MeasureComplexity(rc, layer, s);

    if (rc->framesCoded == 0)
    {
        // Outside the QP range on purpose, but never outside what a slice header can carry.
        rc->qp = std::min(rc->initQp + (BelowMinimum(rc, layer) ? 4 : 0), 51);
        return RuxRCGetFrameQP(rc, s, t);
    }
    if (layer->pictureKind == kIdr)
    {
        // An IDR picture is coarser than the last id-matched picture by at least 2, or 4 when the
        // rate is below the minimum: a last QP of 30 gives 32. It returns before the model, so
        // currentTargetB and rawQp keep their earlier values.
        const int32_t base = rc->rcMethod == 3 ? SharedIdrBase(layer, band, h) : 26;
        rc->qp = std::min(51, std::max(base, lastQp + (BelowMinimum(rc, layer) ? 4 : 2)));
        return RuxRCGetFrameQP(rc, s, t);
    }

    int64_t u = RUX_RC_Q20_ONE;
    // The complexity ratio to the last picture of the same temporal id. It stays 1.0 until five
    // pictures are coded.
    if (rc->framesCoded > 4)
        u = (int64_t{rc->mbCost} << 20) / std::max(rc->prevMbCost[t], 1);
    if (gd && gd->tLevel != 0)
        rc->atbaState = 4;
    AllocateTemporalBits(rc, gd, s, t);

    // Read only after AllocateTemporalBits, which may have redone the targets.
    int64_t target = rc->targetB[t];
    if (t == 0 && rc->halveTl0)
        target = static_cast<int64_t>(static_cast<uint32_t>(target) >> 1);
    // Holds the complexity ratio to 0.7..3.3; sharing mode lifts the upper bound.
    u = std::max<int64_t>(u, 734003);
    if (!rc->sharingMode)
        u = std::min<int64_t>(u, 3460300);
    // The buffer may move the target by at most 0.6 of its size. With a target of 20000, a buffer
    // of 15000 takes off 12000 and leaves 8000, while a buffer of -5000 raises it to 25000.
    const int64_t c = (target * 629145 + kHalf) >> 20;
    if (rc->rcMethod != 3)
        target -= rc->bufferB > 0 ? std::min<int64_t>(rc->bufferB, c)
                                  : std::max<int64_t>(rc->bufferB, -c);
    else if (h > band)
        target -= std::min<int64_t>(c, std::min(rc->excessShare[t], 10000));
    if (target <= 0)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxH264EncoderStsLogCategory, "rc->currentTargetB == 0");
        target = 1;
    }
    rc->currentTargetB = Clip(target, 1, INT32_MAX);

    int64_t q = ModelQp(rc, gd, t, lastQp, u);
    q = LimitQp(rc, t, q, lastQp, h);
    rc->rawQp = Clip(q, 0, 51);
    q = std::min<int64_t>(q, rc->maxQp);
    q = std::max<int64_t>(q, rc->minQp);
    // Comes after the maxQp limit, so a picture above id 0 may pass maxQp when the last id-0
    // picture did.
    if (t != 0)
        q = std::max<int64_t>(q, rc->lastQp[0]);
    rc->qp = Clip(q, 0, 51);
    DecideAllocation(rc, p, rc->qp);
    return RuxRCGetFrameQP(rc, s, t);
}

uint32_t RuxRCGetFrameQP(RuxRC* rc, uint32_t s, uint32_t t)
{
    // Collects the picture QPs per temporal id and, after 60 pictures, logs the rounded averages
    // and starts over. An id with no pictures shows 0, which avoids a division by zero.
    rc->qpStatSum[t & 3] += rc->qp;
    rc->qpStatCount[t & 3] += 1;
    if (++rc->qpStatFrames < 60)
        return kOk;
    int32_t average[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
    {
        const int32_t count = rc->qpStatCount[i];
        if (count != 0)
            average[i] = (rc->qpStatSum[i] + count / 2) / count;
    }
    const RuxLogCategory category = g_ruxH264EncoderStsLogCategory;
    const int sl = static_cast<int>(s);
    switch (rc->tMode)
    {
        case 0:
            RUX_LOG(RUX_LOG_INFO, category, "SL[%d] Average QP for interval of %d frames = %d", sl,
                    60, average[0]);
            break;
        case 2:
            RUX_LOG(RUX_LOG_INFO, category,
                    "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d", sl, 60,
                    average[0], average[1]);
            break;
        case 3:
            RUX_LOG(
                RUX_LOG_INFO, category,
                "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d, TL[2] = %d",
                sl, 60, average[0], average[1], average[2]);
            break;
        default:
            RUX_LOG(RUX_LOG_INFO, category,
                    "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d, TL[2] = "
                    "%d, TL[3] = %d",
                    sl, 60, average[0], average[1], average[2], average[3]);
            break;
    }
    std::fill(std::begin(rc->qpStatSum), std::end(rc->qpStatSum), 0);
    std::fill(std::begin(rc->qpStatCount), std::end(rc->qpStatCount), 0);
    rc->qpStatFrames = 0;
    return kOk;
}

uint32_t RuxRCMbQp_(RuxRC* rc, sqLyrData* layer, uint32_t m, const RuxH264MbInfo* mb,
                    RuxH264MbAnalysis* analysis, RuxRCMbRange range)
{
    const int32_t qp = rc->qp;
    if (rc->rcMethod == 0)
        return static_cast<uint32_t>(qp);
    // Runs before the IDR test, since it must also step the shared refresh phase on such pictures;
    // the counter is cleared only afterwards.
    const int32_t a = RefreshQp(rc, layer, analysis, qp);
    int32_t v = -1;
    if (layer->pictureKind == kIdr)
        analysis->refreshCounter = 0;
    else
        v = BoundaryQp(rc, layer, m, mb, qp, range);
    int32_t result = qp;
    // When both rules give a QP the finer one wins. When just one does, the maximum picks it over
    // the -1 of the other.
    if (a >= 0 && v >= 0)
        result = std::min(a, v);
    else if (a >= 0 || v >= 0)
        result = std::max(a, v);
    return static_cast<uint32_t>(std::clamp(result, 0, 51));
}

uint8_t RuxRCBoundaryFlag_(const sqLyrData* layer, uint32_t m, RuxRCMbRange range)
{
    const RuxH264MbInfo& c = layer->mbs[m];
    if (c.mbType < RUX_H264_MB_FIRST_INTER)
        return 0;
    return layer->intraRefreshOn ? DirectionalBoundary(layer, m, c, range)
                                 : DefaultBoundary(layer, m, c, range);
}

// Called once per coded picture, after its macroblocks have added their QPs to qpSum. bits and
// overheadBits together are what the buffer is charged.
uint32_t RuxRCUpdateFrame_(RuxRC* rc, sqLyrData* layer, const RuxGd* gd, uint32_t s, uint32_t p,
                           uint32_t bits, uint32_t mbBits, uint32_t overheadBits)
{
    (void)gd;
    (void)s;
    if (rc->rcMethod > 3)
        return RUX_H264_STATUS_UnsupportedRateControl;
    rc->frameIdx = p;
    if (rc->rcMethod == 0)
    {
        UpdateBoundaryMap(layer, p);
        return kOk;
    }
    const uint32_t t = TemporalIdOf(layer);
    const bool idr = layer->pictureKind == kIdr;
    const int64_t b = int64_t{bits} + overheadBits;
    int64_t charged = b;
    bool shared = rc->rcMethod == 3;
    // The size and cost of an id-0 IDR picture are kept out of the history, as they would mislead
    // the model for the inter pictures that follow.
    if (idr && t == 0)
    {
        if (shared)
            rc->lastQp[0] = rc->qp;
    }
    else
    {
        int64_t kept = 10;
        // An almost empty picture is charged 10 bits and remembered as 10, so the size ratio in
        // ModelQp does not fall to zero.
        if (mbBits == 0 && b <= 5)
            charged = 10;
        else
            kept = std::max<int64_t>(b, 10);
        const uint32_t n = std::max(layer->numMbs, 1u);
        rc->lastQp[t] = static_cast<int32_t>((int64_t{rc->qpSum} + n / 2) / n);
        if (!rc->thinTopLayer && (p & 3) == 3 && rc->atbaState != 1)
        {
            // Compares id 0's real share of the group with its ratio. lastB[3] must still hold the
            // earlier id-3 picture, so this stands before the update below. Sizes 12000, 4000,
            // 2000 and 2000 give 0.6. A miss of more than 0.15 cancels the planned move.
            const int64_t all = int64_t{rc->lastB[0]} + rc->lastB[2] + rc->lastB[3] + charged;
            // (x << 20) / y: the same share as (x << 40) / y >> 20 without the overflow.
            const int64_t share = all > 0 ? (int64_t{rc->lastB[0]} << 20) / all : 0;
            if (std::abs(share - int64_t{rc->ratio[0]}) > 157286)
                rc->atbaState = 1;
        }
        rc->lastB[t] = Clip(kept, 10, INT32_MAX);
        rc->prevMbCost[t] = static_cast<int32_t>(std::min<uint32_t>(rc->mbCost, INT32_MAX));
    }
    if (shared)
    {
        // Under method 3 the bits only wait here; SharedBuffer settles them against the drained
        // bits at the next id-0 picture.
        rc->pendingB = Clip(int64_t{rc->pendingB} + charged, INT32_MIN, INT32_MAX);
        rc->pendingFrames += 1;
    }
    else
    {
        int64_t buffer = int64_t{rc->bufferB} + charged - rc->targetB[t];
        // Partner of the halved target in RuxRCFrameQp_: a picture that meets half of 40000 is
        // charged 20000 twice, so the buffer does not change.
        if (t == 0 && rc->halveTl0 == 1)
            buffer += charged;
        // At the finest allowed QP unused bits are not saved up for later pictures.
        if (rc->lastQp[t] == rc->minQp && !idr)
            buffer = std::max<int64_t>(buffer, 0);
        buffer = std::min<int64_t>(buffer, 2 * int64_t{rc->bufferBand});
        // The limit lies a hundredth below the floor because LimitQp tests for a level strictly
        // under the floor. With a band of 15000 the buffer stays within -15150..30000.
        buffer = std::max<int64_t>(buffer, rc->bufferFloor + rc->bufferFloor / 100);
        rc->bufferB = static_cast<int32_t>(buffer);
    }
    if (!layer->upperLayer && t == 0)
        LongTermQp(rc);
    // Counting stops at 8, as the tests on it ask for nothing beyond 4.
    if (rc->framesCoded < 8)
        ++rc->framesCoded;
    UpdateBoundaryMap(layer, p);
    return kOk;
}

void RuxRCSetThinTopLayer_(RuxRC* rc, uint8_t on)
{
    rc->thinTopLayer = on;
}

uint32_t RuxRCSetAtbaMaxR0_(RuxRC* rc, uint32_t percent)
{
    // A refused value leaves the old cap in place. 60 percent gives 629145, the default.
    if (percent > 80)
        return RUX_H264_STATUS_InvalidValue;
    rc->atbaMaxR0 = static_cast<uint32_t>((uint64_t{percent} << 20) / 100);
    return kOk;
}
