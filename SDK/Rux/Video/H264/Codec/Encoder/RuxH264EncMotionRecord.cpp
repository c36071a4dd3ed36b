// The motion record of a decided P macroblock and the temporal id of a picture.
#include <cstring>

#include "RuxAssert.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncShapes.h"
#include "RuxH264EncSliceTasks.h"
#include "RuxH264Encoder.h"
#include "RuxH264MotionEstimationInline_.h"

namespace
{
// Every partition other than the whole macroblock and the two directional ones is predicted by
// the median rule, under the 4x4 shape.
constexpr uint32_t kShapeMedian = kShape4x4;

// One partition as the record update works through it: position and size in luma samples inside
// the macroblock, the context slots that hold its vector (one per 4x4 block or quadrant it
// covers), the context's predicted vector for it and the prediction shape.
struct Partition
{
    // Position and size are multiples of 4. Bound scales x and y to quarter samples, while Store
    // divides them by 4 to get block columns and rows.
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
    // The first numSlots entries are set. They point into the motion context, so writing through
    // them changes what later readers of the context see; the vector itself is read from slots[0]
    // alone.
    int16_t* slots[4];
    uint32_t numSlots;
    int16_t* pmv;
    uint32_t shape;
};

// What stays the same for all partitions of one macroblock, handed by reference to each helper.
// The pointers are borrowed from the caller for the length of the call.
struct Update
{
    const int16_t* boundsX;
    const int16_t* boundsY;
    RuxH264EncSlice* slice;
    RuxH264MbInfo* mb;
    bool bounding;
};

// Column and row run from 0 to 3 in raster terms, the result from 0 to 15 quadrant by quadrant.
// Column 3, row 1 gives 0 + 4 + 2 + 1 = 7, the last block of quadrant 1.
uint32_t BlockIndex(uint32_t bx, uint32_t by)
{
    return 8 * (by >> 1) + 4 * (bx >> 1) + 2 * (by & 1) + (bx & 1);
}

// The vector clamped to the macroblock's bounds lowered by the partition's offset, so that the
// partition's own block stays as far inside the padded planes as the macroblock's would.
void Bound(const Update& u, const Partition& p, int16_t mv[2])
{
    // Offsets are in luma samples and bounds in quarter samples, hence the factor 4. For the right
    // 8x16 half (x = 8) bounds of -300 and 200 become -332 and 168.
    const int16_t x[2] = {static_cast<int16_t>(u.boundsX[0] - 4 * static_cast<int32_t>(p.x)),
                          static_cast<int16_t>(u.boundsX[1] - 4 * static_cast<int32_t>(p.x))};
    const int16_t y[2] = {static_cast<int16_t>(u.boundsY[0] - 4 * static_cast<int32_t>(p.y)),
                          static_cast<int16_t>(u.boundsY[1] - 4 * static_cast<int32_t>(p.y))};
    mv[0] = static_cast<int16_t>(RuxMEClampComponent(mv[0], x));
    mv[1] = static_cast<int16_t>(RuxMEClampComponent(mv[1], y));
}

// The vector and difference to every 4x4 block the partition covers, in the record and in the
// slice's caches; the reference index to the quadrants it covers.
void Store(const Update& u, const Partition& p, const int16_t mv[2], const int16_t mvd[2],
           int8_t refIdx)
{
    RuxH264EncSlice* s = u.slice;
    // The lower 16x8 half (y = 8, height 8) covers block rows 2 and 3 and all four columns, so
    // eight blocks get the same vector and difference.
    for (uint32_t by = p.y / 4; by < (p.y + p.height) / 4; ++by)
        for (uint32_t bx = p.x / 4; bx < (p.x + p.width) / 4; ++bx)
        {
            const uint32_t block = BlockIndex(bx, by);
            std::memcpy(u.mb->mv[block], mv, sizeof u.mb->mv[block]);
            std::memcpy(u.mb->mvd[block], mvd, sizeof u.mb->mvd[block]);
            // Row 0 and column 0 of the caches belong to the neighbouring macroblocks, so the
            // macroblock's own blocks start at index 1.
            std::memcpy(s->me.mvCache[by + 1][bx + 1], mv, sizeof s->me.mvCache[0][0]);
            std::memcpy(s->mvdCache[by + 1][bx + 1], mvd, sizeof s->mvdCache[0][0]);
            s->me.refIdxCache[1 + by / 2][1 + bx / 2] = refIdx;
        }
}

// The order matters: the vector is bounded first, so the difference describes the vector actually
// stored, and the caches are written last, so the partition is predicted from its neighbours and
// the next one sees its result.
void UpdatePartition(const Update& u, const Partition& p)
{
    RuxH264EncSlice* s = u.slice;
    // The quadrant holding the partition's top-left sample: 2 for the lower 16x8 half, 1 for the
    // right 8x16 half. Only this quadrant's reference index and prediction flag are consulted.
    const uint32_t quadrant = 2 * (p.y / 8) + p.x / 8;
    const int8_t refIdx = u.mb->refIdx[quadrant];
    int16_t mv[2] = {p.slots[0][0], p.slots[0][1]};
    if (u.bounding)
    {
        Bound(u, p, mv);
        for (uint32_t i = 0; i < p.numSlots; ++i) std::memcpy(p.slots[i], mv, sizeof mv);
    }
    // A copy, so that predicting again leaves the context's own value unchanged. Without a new
    // prediction this value is used as it stands.
    int16_t pmv[2] = {p.pmv[0], p.pmv[1]};
    // The base layer's 16x16 search predicted its vector already, against the same neighbours.
    const bool recompute =
        u.mb->motionPredictionFlags[quadrant] == 0 && (p.shape != kShape16x16 || !u.bounding);
    // With neighbour vectors (4, 4), (8, -8) and (12, 0) of the same reference the median is (8,
    // 0), taken per component. The partition form also needs the 4x4 position inside the quadrant
    // and whether the block is at least 8 wide: a lower 8x4 passes 2 and 1, a right 4x8 passes 1
    // and 0.
    if (recompute && p.shape == kShape16x16)
        RuxH264PredictMvMedian(s->me.mvCache, s->me.refIdxCache, refIdx, pmv);
    else if (recompute)
        RuxH264PredictMvPartition(s->me.mvCache, s->me.refIdxCache, p.shape, refIdx, quadrant,
                                  2 * ((p.y % 8) / 4) + (p.x % 8) / 4, p.width >= 8 ? 1 : 0, pmv);
    // A vector of 90 bounded to 60 with a prediction of 10 gives 50, not 80.
    const int16_t mvd[2] = {static_cast<int16_t>(mv[0] - pmv[0]),
                            static_cast<int16_t>(mv[1] - pmv[1])};
    Store(u, p, mv, mvd, refIdx);
}

// Bypasses UpdatePartition, so neither bounds nor prediction flags play a part. The zero
// differences overwrite any left in the record by an earlier try.
void UpdateSkip(const Update& u)
{
    static constexpr int16_t kZero[2] = {0, 0};
    // Store reads only the position and size, so the slots and the predicted vector can stay
    // empty.
    const Partition whole{0, 0, 16, 16, {}, 0, nullptr, kShape16x16};
    Store(u, whole, u.slice->me.mvPSkip[0], kZero, u.mb->refIdx[0]);
}

void UpdateQuadrant(const Update& u, uint32_t q)
{
    RuxMEContext& me = u.slice->me;
    const uint32_t x = 8 * (q & 1);
    const uint32_t y = 8 * (q >> 1);
    // The reference index must be in the cache before the first sub-partition is predicted; Store
    // then repeats the same value.
    u.slice->me.refIdxCache[1 + q / 2][1 + q % 2] = u.mb->refIdx[q];
    switch (u.mb->sub_mb_type[q])
    {
        case 0:
            UpdatePartition(u, {x,
                                y,
                                8,
                                8,
                                {me.mv8x8[q][0], me.mv8x8[q][1], me.mv8x8[q][2], me.mv8x8[q][3]},
                                4,
                                me.pmv8x8[q],
                                kShapeMedian});
            return;
        // k is the 4x4 index of each half's first block, 0 or 2, so y + 2 * k lands 0 or 4 rows
        // down. The predicted vector shares the 4x4 table: the lower half of quadrant 1 uses entry
        // 6.
        case 1:
            for (uint32_t k : {0u, 2u})
                UpdatePartition(u, {x,
                                    y + 2 * k,
                                    8,
                                    4,
                                    {me.mv8x4[q][k], me.mv8x4[q][k + 1]},
                                    2,
                                    me.pmv4x4[4 * q + k],
                                    kShapeMedian});
            return;
        // The halves lie side by side, so each one's two slots are k and k + 2, one above the
        // other.
        case 2:
            for (uint32_t k : {0u, 1u})
                UpdatePartition(u, {x + 4 * k,
                                    y,
                                    4,
                                    8,
                                    {me.mv4x8[q][k], me.mv4x8[q][k + 2]},
                                    2,
                                    me.pmv4x4[4 * q + k],
                                    kShapeMedian});
            return;
        // The 4x4 vectors lie in one flat table of 16, unlike the per-quadrant tables of the other
        // sub-types.
        case 3:
            for (uint32_t k = 0; k < 4; ++k)
                UpdatePartition(u, {x + 4 * (k & 1),
                                    y + 4 * (k >> 1),
                                    4,
                                    4,
                                    {me.mv4x4[4 * q + k]},
                                    1,
                                    me.pmv4x4[4 * q + k],
                                    kShapeMedian});
            return;
        default:
            RUX_ASSERT(0);
    }
}
}  // namespace

void RuxMEUpdateMBStruct_(const int16_t boundsX[2], const int16_t boundsY[2],
                          RuxH264EncSlice* slice, RuxH264MbInfo* mb, uint32_t noBounding)
{
    // Any nonzero noBounding turns the clamp off.
    const Update u{boundsX, boundsY, slice, mb, noBounding == 0};
    RuxMEContext& me = slice->me;
    switch (mb->partition)
    {
        case 9:
            UpdateSkip(u);
            return;
        case 0:
            UpdatePartition(u, {0,
                                0,
                                16,
                                16,
                                {me.mv16x16[0], me.mv16x16[1], me.mv16x16[2], me.mv16x16[3]},
                                4,
                                me.pmv16x16,
                                kShape16x16});
            return;
        // The upper half is stored before the lower one is predicted, since the lower one has it
        // as its neighbour above.
        case 1:
            for (uint32_t p = 0; p < 2; ++p)
                UpdatePartition(u, {0,
                                    8 * p,
                                    16,
                                    8,
                                    {me.mv16x8[2 * p], me.mv16x8[2 * p + 1]},
                                    2,
                                    me.pmv16x8[p],
                                    kShape16x8});
            return;
        // Slots are numbered by quadrant, so the left column owns 0 and 2 and the right one 1 and
        // 3.
        case 2:
            for (uint32_t p = 0; p < 2; ++p)
                UpdatePartition(u, {8 * p,
                                    0,
                                    8,
                                    16,
                                    {me.mv8x16[p], me.mv8x16[p + 2]},
                                    2,
                                    me.pmv8x16[p],
                                    kShape8x16});
            return;
        // Both types read the reference indices from the record, so these must be filled in for
        // type 4 too.
        case 3:
        case 4:
            for (uint32_t q = 0; q < 4; ++q) UpdateQuadrant(u, q);
            return;
        default:
            RUX_ASSERT(0);
    }
}

uint8_t RuxMETemporalIdOf_(uint32_t n, uint32_t m)
{
    // Tested before the table, whose entry 0 therefore serves only later multiples of four:
    // pictures 0 to 4 get 0, 3, 2, 3, 1 in mode 3.
    if (n == 0)
        return 0;
    if (m <= 2)
        return 2;
    static constexpr uint8_t kByIndex[4] = {1, 3, 2, 3};
    return kByIndex[n % 4];
}

void RuxMESetTemporalId_(sqLyrData* layer)
{
    // recPicture must already point at the new picture, as its list index is read here.
    layer->temporal_id = RuxMETemporalIdOf_(layer->recPicture->temporalPosition, layer->tMode);
}
