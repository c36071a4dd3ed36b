/*
 * Builds a macroblock's inter prediction by splitting it into rectangles and fetching each one
 * from a list-0 picture. RuxMotionCompensateMB collects pointers, pitches and interpolation
 * kernels in a Setting, then hands over to PredictPartitions when the shape comes from a fixed
 * table, or to PredictQuadrants when each 8x8 quadrant has its own sub type. Both check a
 * reference index before passing the rectangle to PredictPartition, which clamps the vector and
 * writes luma and both chroma blocks. The first failing check ends the macroblock with its status.
 */
#include "RuxH264MotionCompensate.h"

#include <algorithm>
#include <cstddef>

#include "RuxH264CodecFnTable.h"
#include "RuxH264CopyRows.h"
#include "RuxH264RefPictures.h"

static_assert(RUX_H264_SLICE_MAX_REF_ENTRIES == RUX_FRAME_LIST_MAX_ENTRIES,
              "a slice copies the whole of its frame list's list 0");

namespace
{
enum : uint8_t
{
    kP16x16 = 0,
    kP16x8 = 1,
    kP8x16 = 2,
    kP8x8 = 3,
    kP8x8Ref0 = 4,
    kPSkip = 9,
};

// Where the prediction goes: the slice's buffers, or the current picture for P_Skip.
struct Destination
{
    uint8_t* luma;
    uint8_t* chroma[2];
    uint32_t lumaStride;
    uint32_t chromaStride;
};

// A partition inside the macroblock, in luma samples, and the vector slot it reads.
struct Partition
{
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
    // Index into mb->mv, which has four consecutive 4x4 blocks per quadrant, so quadrant q begins
    // at slot 4 * q.
    uint8_t slot;
};

// Everything a partition's prediction reads besides the partition itself.
struct Setting
{
    const RuxH264SQLyrData* layer;
    const RuxH264SliceContext* slice;
    const RuxH264MbInfo* mb;
    Destination destination;
    uint32_t lumaPitch;
    uint32_t chromaPitch;
    RuxH264CodecInterpLumaFn interpLuma;
    RuxH264CodecInterpChromaFn interpChroma;
};

constexpr Partition kWhole[1] = {{0, 0, 16, 16, 0}};
// The lower half starts in quadrant 2, hence slot 8; the right half below starts in quadrant 1,
// hence slot 4.
constexpr Partition kHalvesAcross[2] = {{0, 0, 16, 8, 0}, {0, 8, 16, 8, 8}};
constexpr Partition kHalvesDown[2] = {{0, 0, 8, 16, 0}, {8, 0, 8, 16, 4}};

// Sub-partitions of a quadrant by sub_mb_type, relative to its origin and first slot.
constexpr Partition kSubPartitions[4][4] = {
    {{0, 0, 8, 8, 0}},
    {{0, 0, 8, 4, 0}, {0, 4, 8, 4, 2}},
    {{0, 0, 4, 8, 0}, {4, 0, 4, 8, 1}},
    {{0, 0, 4, 4, 0}, {4, 0, 4, 4, 1}, {0, 4, 4, 4, 2}, {4, 4, 4, 4, 3}},
};
// Shorter rows of kSubPartitions are padded with zero-sized entries, so loops must stop at this
// count.
constexpr uint32_t kSubPartitionCount[4] = {1, 2, 2, 4};

// The reference index is checked by the caller.
void PredictPartition(const Setting& s, const Partition& part, uint8_t refIdx)
{
    const RuxH264Picture* reference = s.slice->refPicList0[refIdx];
    const int32_t px = part.x, py = part.y;
    // The tables limit a block at the macroblock's origin, in quarter samples. A partition at px =
    // 8 has both limits lowered by 32, so its own left edge stops at the same picture position.
    const uint32_t column = s.slice->mbX, row = s.slice->mbY;
    // The limits are whole samples, so a clamped component keeps no fraction; the block then lies
    // in the margin, whose constant lines interpolate to the edge sample the standard clips to.
    const int32_t mvx =
        std::clamp<int32_t>(s.mb->mv[part.slot][0], s.layer->mvLimitMinX[column] - 4 * px,
                            s.layer->mvLimitMaxX[column] - 4 * px);
    const int32_t mvy =
        std::clamp<int32_t>(s.mb->mv[part.slot][1], s.layer->mvLimitMinY[row] - 4 * py,
                            s.layer->mvLimitMaxY[row] - 4 * py);

    // Signed and pointer-sized because the row offset below can be negative; an unsigned 32-bit
    // product would wrap to a huge forward offset.
    const ptrdiff_t lumaPitch = s.lumaPitch;
    const uint8_t* luma =
        reference->lumaStart + s.mb->lumaOffset + (py + (mvy >> 2)) * lumaPitch + px + (mvx >> 2);
    uint8_t* lumaOut = s.destination.luma + py * s.destination.lumaStride + px;
    // The shift above rounds down and the mask gives the matching non-negative remainder: -5
    // becomes -2 whole samples plus fraction 3, as -8 + 3 = -5.
    const uint32_t xFrac = static_cast<uint32_t>(mvx) & 3, yFrac = static_cast<uint32_t>(mvy) & 3;
    if (xFrac == 0 && yFrac == 0)
        RuxH264CopyRows(luma, lumaPitch, lumaOut, s.destination.lumaStride, part.width,
                        part.height);
    else
        s.interpLuma(luma, s.lumaPitch, lumaOut, s.destination.lumaStride, xFrac, yFrac, part.width,
                     part.height);

    // In 4:2:0 frames the luma vector is the chroma vector in eighth samples.
    const ptrdiff_t chromaPitch = s.chromaPitch;
    const ptrdiff_t chromaSource =
        s.mb->chromaOffset + (py / 2 + (mvy >> 3)) * chromaPitch + px / 2 + (mvx >> 3);
    const uint32_t chromaOut = py / 2 * s.destination.chromaStride + px / 2;
    // A vector of 4 is one whole luma sample but half a chroma sample (fraction 4), so chroma goes
    // through its kernel even when luma was simply copied.
    const uint32_t xFracC = static_cast<uint32_t>(mvx) & 7, yFracC = static_cast<uint32_t>(mvy) & 7;
    for (uint32_t k = 0; k < 2; ++k)
        s.interpChroma(reference->chromaStart[k] + chromaSource, s.chromaPitch,
                       s.destination.chroma[k] + chromaOut, s.destination.chromaStride, xFracC,
                       yFracC, part.width / 2u, part.height / 2u);
}

// The partitions in order, partition i with reference index refIdx[i]: 33 at the first index
// out of range.
uint32_t PredictPartitions(const Setting& s, const Partition* parts, uint32_t count,
                           const uint8_t* refIdx)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // Must come before PredictPartition, which indexes refPicList0 unchecked. A count of zero
        // refuses every index.
        if (refIdx[i] >= s.slice->numRefPicList0)
            return RUX_H264_STATUS_InvalidBitstream;
        PredictPartition(s, parts[i], refIdx[i]);
    }
    return RUX_H264_STATUS_Success;
}

uint32_t PredictQuadrants(const Setting& s)
{
    for (uint32_t q = 0; q < 4; ++q)
    {
        // All sub-partitions of a quadrant share this index; only their vectors differ.
        const uint8_t refIdx = static_cast<uint8_t>(s.mb->refIdx[q]);
        if (refIdx >= s.slice->numRefPicList0)
            return RUX_H264_STATUS_InvalidBitstream;
        const uint8_t subType = s.mb->sub_mb_type[q];
        // Guards the two four-row tables indexed by subType below.
        if (subType > 3)
            return RUX_H264_STATUS_MotionCompensationError;
        const uint8_t ox = static_cast<uint8_t>(8 * (q & 1)),
                      oy = static_cast<uint8_t>(8 * (q >> 1));
        for (uint32_t i = 0; i < kSubPartitionCount[subType]; ++i)
        {
            // Works on a copy, since the table entry is relative to the quadrant. For q = 3, sub
            // type 3 and i = 1, (4, 0) slot 1 becomes (12, 8) slot 13.
            Partition part = kSubPartitions[subType][i];
            part.x = static_cast<uint8_t>(part.x + ox);
            part.y = static_cast<uint8_t>(part.y + oy);
            part.slot = static_cast<uint8_t>(part.slot + 4 * q);
            PredictPartition(s, part, refIdx);
        }
    }
    return RUX_H264_STATUS_Success;
}
}  // namespace

uint32_t RuxMotionCompensateMB(const RuxH264SQLyrData* sLyrData, RuxH264SliceContext* slice,
                               RuxH264MbInfo* mb)
{
    const uint8_t mbType = mb->partition;
    if (mbType > kP8x8Ref0 && mbType != kPSkip)
        return RUX_H264_STATUS_MotionCompensationError;

    const RuxH264Picture* current = sLyrData->reconPic;
    Setting s{sLyrData,
              slice,
              mb,
              {slice->predY, {slice->predU, slice->predV}, 16, 8},
              current->lumaPitch,
              current->chromaPitch,
              g_ruxH264CodecFnTable.interpLuma,
              g_ruxH264CodecFnTable.interpChroma};
    // Conversion to unsigned turns -1 into 255, so one upper-bound comparison also covers negative
    // entries.
    const uint8_t refIdx[4] = {
        static_cast<uint8_t>(mb->refIdx[0]), static_cast<uint8_t>(mb->refIdx[1]),
        static_cast<uint8_t>(mb->refIdx[2]), static_cast<uint8_t>(mb->refIdx[3])};
    switch (mbType)
    {
        case kPSkip:
            // Set before the reference index is checked, so the new class remains even when 33 is
            // returned.
            mb->mbType = RUX_H264_MB_P_SKIP;
            // Pointers and strides change together: rows are now a picture pitch apart instead of
            // 16 and 8.
            s.destination = {current->lumaStart + mb->lumaOffset,
                             {current->chromaStart[0] + mb->chromaOffset,
                              current->chromaStart[1] + mb->chromaOffset},
                             current->lumaPitch,
                             current->chromaPitch};
            return PredictPartitions(s, kWhole, 1, refIdx);
        case kP16x16:
            return PredictPartitions(s, kWhole, 1, refIdx);
        case kP16x8:
        {
            // The halves cover quadrants 0-1 and 2-3, so the second index is entry 2. For 8x16 the
            // halves start at quadrants 0 and 1, and refIdx already fits in order.
            const uint8_t halves[2] = {refIdx[0], refIdx[2]};
            return PredictPartitions(s, kHalvesAcross, 2, halves);
        }
        case kP8x16:
            return PredictPartitions(s, kHalvesDown, 2, refIdx);
        // Only types 3 and 4 get here, as the check at the top rejects the other unlisted values.
        default:
            return PredictQuadrants(s);
    }
}
