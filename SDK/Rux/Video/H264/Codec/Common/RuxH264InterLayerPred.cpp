/*
 * Derives what a layer takes from the layer below it, of the same size or half its width and
 * height: macroblock kind and motion, intra samples, and residual. The motion functions write
 * enhancement records straight from base records. The intra and residual functions work on one
 * macroblock, found through the slice context's mbX and mbY, and use that context's buffers for
 * windows and upsampled residual. Residual may first have to be turned from coefficients into
 * samples, in place in the residual picture, and merged with that of a layer further down.
 * Macroblocks that share chroma blocks there coordinate through marks under a lock, and the marks
 * must be cleared before the blocks are filled with new coefficients.
 */
#include "RuxH264InterLayerPred.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "RuxAssert.h"
#include "RuxH264CodecFnTable.h"
#include "RuxH264CoefPred.h"
#include "RuxH264Status.h"

// ---- Motion and kind inference ----

namespace
{
// Rests on the numbering of the kinds: whatever is below RUX_H264_MB_FIRST_INTER counts as intra,
// so a new kind has to be numbered on the right side of it.
bool IsIntra(const RuxH264MbInfo* mb)
{
    return mb->mbType < RUX_H264_MB_FIRST_INTER;
}

// Residual may be the macroblock's own or inherited: one without coefficients still has some when
// it predicts its residual from the layer below it.
bool HasResidual(const RuxH264MbInfo* mb)
{
    return mb->coded || mb->residualPrediction;
}

// What a base macroblock leaves the layer above to predict its residual from: intra macroblocks
// leave none (their residual belongs to their intra prediction), P_Skip and macroblocks without
// coefficients or residual prediction of their own have none.
bool OffersResidual(const RuxH264MbInfo* mb)
{
    return !IsIntra(mb) && mb->mbType != RUX_H264_MB_P_SKIP && HasResidual(mb);
}

// The record at column x, row y of a layer widthMbs x heightMbs; null outside it.
const RuxH264MbInfo* RecordAt(const RuxH264MbInfo* records, uint32_t widthMbs, uint32_t heightMbs,
                              uint32_t x, uint32_t y)
{
    // The coordinates are unsigned, so one upper test per axis is enough.
    if (x >= widthMbs || y >= heightMbs)
        return nullptr;
    return &records[y * widthMbs + x];
}

// Scales a vector component to a picture twice the size. The product is formed in int and then
// narrowed, so it is exact for components within -16384..16383.
int16_t Double(int16_t v)
{
    return static_cast<int16_t>(v * 2);
}

void InferOneToOne(RuxH264MbInfo* el, const RuxH264MbInfo* bl)
{
    el->mbType =
        static_cast<uint8_t>(IsIntra(bl) ? int{RUX_H264_MB_I_BL} : int{RUX_H264_MB_INFERRED_INTER});
    // Partition, vectors and reference indices are copied for intra bases too; only sub_mb_type
    // depends on the kind.
    el->partition = bl->partition;
    el->residualPrediction = HasResidual(bl);
    std::memcpy(el->mv, bl->mv, sizeof el->mv);
    std::memcpy(el->refIdx, bl->refIdx, sizeof el->refIdx);
    if (IsIntra(bl))
        return;
    // The inferred kind no longer says that the base was skipped, so the partition is set to the
    // undivided one instead of keeping the base's value.
    if (bl->mbType == RUX_H264_MB_P_SKIP)
        el->partition = 0;
    else
        std::memcpy(el->sub_mb_type, bl->sub_mb_type, sizeof el->sub_mb_type);
}

// Enhancement macroblock over quadrant q of bl. strictSubType: a sub_mb_type beyond 0..3 is a
// fault of the caller (the decoder's form); otherwise it counts as 4x4.
void InferOneToTwo(RuxH264MbInfo* el, const RuxH264MbInfo* bl, int q, bool strictSubType)
{
    // Starts as the intra result with an undivided macroblock; the inter path below replaces the
    // kind and, where needed, the partition.
    el->mbType = RUX_H264_MB_I_BL;
    el->partition = 0;
    el->residualPrediction = HasResidual(bl);
    if (IsIntra(bl))
    {
        // For an intra base only the first vector is written, from the first block of quadrant q;
        // the other vectors and the reference indices keep their values.
        el->mv[0][0] = Double(bl->mv[4 * q][0]);
        el->mv[0][1] = Double(bl->mv[4 * q][1]);
        return;
    }
    el->mbType = RUX_H264_MB_INFERRED_INTER;
    // The whole enhancement macroblock lies over one 8x8 area of the base, which has a single
    // reference index, so all four entries get it.
    std::fill(el->refIdx, el->refIdx + 4, bl->refIdx[q]);
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b)
        {
            // Each base 4x4 block covers 8x8 samples here, so its doubled vector fills four
            // consecutive blocks. With q = 2 and k = 1, base block 9 goes to blocks 4 to 7, and
            // (3, -5) becomes (6, -10).
            el->mv[4 * k + b][0] = Double(bl->mv[4 * q + k][0]);
            el->mv[4 * k + b][1] = Double(bl->mv[4 * q + k][1]);
        }
    // Other partitionings do not divide an 8x8 area, so the enhancement macroblock stays undivided
    // with partition 0.
    if (bl->partition != 3 && bl->partition != 4)
        return;
    // A base 8x8 area is the whole enhancement macroblock: its sub-partitioning becomes the
    // macroblock's partitioning.
    const uint8_t subType = bl->sub_mb_type[q];
    // Sub-types 0 to 2 and partitions 0 to 2 number the same shapes at half and full size: an 8x4
    // sub-partition, 1, becomes 16x8, also 1.
    if (subType <= 2)
    {
        el->partition = subType;
        return;
    }
    if (strictSubType && subType != RUX_SMB_P_L0_4x4)
        RuxAssertFail("mbBl->sub_mb_type[partIdxBl] == RUX_SMB_P_L0_4x4", __func__, RUX_SOURCE_PATH,
                      __LINE__);
    // Base blocks of 4x4 become 8x8, so the macroblock is split into four 8x8 areas, each left
    // undivided by sub-type 0.
    el->partition = 3;
    std::fill(el->sub_mb_type, el->sub_mb_type + 4, uint8_t{0});
}
}  // namespace

uint32_t RuxMbPredictFromBl1To2_(int32_t sMode, RuxH264MbInfo* enhancement, const void* unused1,
                                 const RuxH264MbInfo* base, const void* unused2, uint32_t first,
                                 uint32_t end, int32_t leftOffset, int32_t topOffset,
                                 uint32_t width, uint32_t height, uint32_t baseWidth,
                                 uint32_t baseHeight)
{
    (void)unused1;
    (void)unused2;
    // Other ratios are refused before any record is written.
    if (sMode != RUX_H264_SMODE_OneToOne && sMode != RUX_H264_SMODE_OneToTwo)
        return RUX_H264_STATUS_UnsupportedSpatialScalability;
    // Besides ending early on an empty range, this keeps a zero width from reaching the division
    // and remainder below.
    if (width == 0 || end <= first)
        return RUX_H264_STATUS_Success;
    // The subtraction is done in signed 64 bits, so an offset larger than the width gives a
    // negative limit and every column is passed over; width 10 with offset 12 gives -2. In
    // unsigned 32 bits it would wrap to a huge limit.
    const int64_t lastColumn = leftOffset < 0 ? width : int64_t{width} - leftOffset;
    const int64_t lastRow = topOffset < 0 ? height : int64_t{height} - topOffset;
    const int shift = sMode == RUX_H264_SMODE_OneToTwo ? 1 : 0;
    for (uint32_t address = first; address < end; ++address)
    {
        const uint32_t x = address % width;
        const uint32_t y = address / width;
        if (x > lastColumn || y > lastRow)
            continue;
        // The offsets let the enhancement picture reach past its base; such macroblocks have no
        // base macroblock to take anything from.
        const uint32_t bx = x >> shift;
        const uint32_t by = y >> shift;
        // A macroblock passed over here keeps its record unchanged, and the call still reports
        // success.
        if (bx >= baseWidth || by >= baseHeight)
            continue;
        const RuxH264MbInfo* bl = &base[by * baseWidth + bx];
        // Quadrants are numbered left to right, then down. Enhancement column 5, row 2 at twice
        // the size maps to base column 2, row 1, and to quadrant 2 * 0 + 1 = 1.
        if (shift == 0)
            InferOneToOne(&enhancement[address], bl);
        else
            InferOneToTwo(&enhancement[address], bl, static_cast<int>(2 * (y % 2) + x % 2), true);
    }
    return RUX_H264_STATUS_Success;
}

uint32_t RuxMbPredictElFromBlSlice_(int32_t sMode, const RuxH264MbInfo* base, const void* unused1,
                                    RuxH264MbInfo* enhancement, const void* unused2,
                                    uint32_t baseWidth, uint32_t first, uint32_t end)
{
    (void)unused1;
    (void)unused2;
    if (sMode != RUX_H264_SMODE_OneToOne && sMode != RUX_H264_SMODE_OneToTwo)
        return RUX_H264_STATUS_UnsupportedSpatialScalability;
    // Here first and end count base macroblocks, not enhancement ones. At twice the size each base
    // macroblock writes four records, so the enhancement array must hold four times as many.
    for (uint32_t address = first; address < end; ++address)
    {
        const RuxH264MbInfo* bl = &base[address];
        if (sMode == RUX_H264_SMODE_OneToOne)
        {
            InferOneToOne(&enhancement[address], bl);
            continue;
        }
        const uint32_t x = 2 * (address % baseWidth);
        const uint32_t y = 2 * (address / baseWidth);
        for (int q = 0; q < 4; ++q)
        {
            // The enhancement layer is taken to be exactly twice baseWidth wide. With baseWidth 5,
            // base address 7 is column 2, row 1, so x = 4 and y = 2, and quadrant 3 lands at 3 *
            // 10 + 4 + 1 = 35.
            const uint32_t el = (y + q / 2) * 2 * baseWidth + x + q % 2;
            InferOneToTwo(&enhancement[el], bl, q, false);
        }
    }
    return RUX_H264_STATUS_Success;
}

// ---- Intra upsampling ----

namespace
{
// One plane of the base macroblock M and its eight neighbours. Coordinates are M's: (0, 0) its
// top-left sample, n its size; available[ry + 1][rx + 1] for the neighbour in direction (ry, rx).
struct BasePlane
{
    const uint8_t* origin;
    // Signed, because S is called with negative rows to reach the neighbours above.
    ptrdiff_t pitch;
    int n;
    bool available[3][3];
    // Reads straight from the picture without a check, so a caller must know that the position
    // lies in M or in an available neighbour.
    int S(int y, int x) const { return origin[y * pitch + x]; }
};

// Tells on which side of M a coordinate falls: with n = 16, -1 gives -1, 15 gives 0 and 16 gives
// 1.
int Region(int v, int n)
{
    return v < 0 ? -1 : (v >= n ? 1 : 0);
}

// The construction rules are written for the left neighbour next to an available above-left one
// and for the above-left corner; every other case is one of them seen through a mirror and, for
// the above and below neighbours, a swap of rows and columns.
struct View
{
    const BasePlane& plane;
    // The swap is applied before the mirrors, so mirrorY and mirrorX refer to M's own axes.
    // Available must follow the same order as Map, or the rules would test one neighbour and read
    // another.
    bool swap, mirrorY, mirrorX;
    // Canonical position to M's.
    void Map(int cy, int cx, int& y, int& x) const
    {
        // With n = 16, swap and mirrorY set, canonical (3, -1) first becomes row -1, column 3,
        // then row 15 + 1 = 16: the top row of the neighbour below.
        y = swap ? cx : cy;
        x = swap ? cy : cx;
        if (mirrorY)
            y = plane.n - 1 - y;
        if (mirrorX)
            x = plane.n - 1 - x;
    }
    int S(int cy, int cx) const
    {
        int y, x;
        Map(cy, cx, y, x);
        return plane.S(y, x);
    }
    bool Available(int ry, int rx) const
    {
        // Directions are centred on 0, so a mirror is a plain change of sign here, where Map has
        // to subtract from n - 1.
        int y = swap ? rx : ry;
        int x = swap ? ry : rx;
        if (mirrorY)
            y = -y;
        if (mirrorX)
            x = -x;
        return plane.available[y + 1][x + 1];
    }
    // A sample of the left neighbour's upper half.
    int Edge(int y, int x) const
    {
        // With nothing at the corner to blend towards, M's border sample is repeated outwards
        // along the row.
        if (!Available(-1, -1))
            return S(y, 0);
        // Numbers the samples on a path that runs along the bottom row of the above-left
        // neighbour, turns at s = -1 and goes down M's left column. The turn takes the above
        // neighbour's first sample, or the rounded mean of the two samples beside it when that
        // neighbour is missing.
        auto p = [&](int s)
        {
            if (s <= -2)
                return S(-1, s + 1);
            if (s == -1)
                return Available(-1, 0) ? S(-1, 0) : (S(-1, -1) + S(0, 0) + 1) >> 1;
            return S(s, 0);
        };
        // Samples on one diagonal share s, so each diagonal gets one value, smoothed with weights
        // 1, 2, 1. At (0, -1), s is -1, and path values 80, 90 and 100 give (80 + 180 + 100 + 2)
        // >> 2 = 90.
        const int s = x + y;
        return (p(s - 1) + 2 * p(s) + p(s + 1) + 2) >> 2;
    }
    // A sample of the above-left neighbour.
    int Corner(int y, int x) const
    {
        const bool above = Available(-1, 0);
        const bool left = Available(0, -1);
        if (above && left)
        {
            // The path runs along the top row of the left neighbour for negative t, through M's
            // corner at 0, and up the left column of the above neighbour for positive t. At y =
            // -1, x = -2, t is -1 and the three samples are S(0, -2), S(0, -1) and S(0, 0).
            auto q = [&](int t) { return t < 0 ? S(0, t) : (t == 0 ? S(0, 0) : S(-t, 0)); };
            const int t = x - y;
            return (q(t - 1) + 2 * q(t) + q(t + 1) + 2) >> 2;
        }
        // With one neighbour, its border next to the corner is extended: the above one's left
        // column sideways, or the left one's top row upwards. With neither, M's corner sample
        // fills the area.
        if (above)
            return S(y, 0);
        if (left)
            return S(0, x);
        return S(0, 0);
    }
};

int WindowSample(const BasePlane& plane, int y, int x)
{
    const int ry = Region(y, plane.n);
    const int rx = Region(x, plane.n);
    // Covers M itself too, so only positions in unavailable neighbours go on to be constructed.
    if (plane.available[ry + 1][rx + 1])
        return plane.S(y, x);
    const int half = plane.n / 2;
    if (ry != 0 && rx != 0)
    {
        // Mirroring turns each corner into the above-left one: with n = 16, row 16 becomes 15 - 16
        // = -1.
        const View view{plane, false, ry > 0, rx > 0};
        return view.Corner(ry > 0 ? plane.n - 1 - y : y, rx > 0 ? plane.n - 1 - x : x);
    }
    // An edge neighbour: the half along M nearer to each corner follows that corner.
    const bool swap = ry != 0;
    const int along = swap ? x : y;
    const int across = swap ? y : x;
    // For a missing left neighbour with n = 16, row 12 is in the lower half, so it is seen as row
    // 3 and the below-left neighbour plays the part of the above-left one.
    const bool mirrorAlong = along >= half;
    const bool mirrorAcross = (swap ? ry : rx) > 0;
    // View expects its mirrors by M's axes, whereas the two flags are by direction along or across
    // the edge, so they trade places when rows and columns are swapped.
    const View view{plane, swap, swap ? mirrorAcross : mirrorAlong,
                    swap ? mirrorAlong : mirrorAcross};
    const int cy = mirrorAlong ? plane.n - 1 - along : along;
    const int cx = mirrorAcross ? plane.n - 1 - across : across;
    return view.Edge(cy, cx);
}

// Fills the (half + 2m) square window of quadrant (qx, qy), rows `pitch` apart.
void BuildWindow(const BasePlane& plane, int qx, int qy, int margin, uint8_t* window,
                 uint32_t pitch)
{
    const int half = plane.n / 2;
    // Luma gives 8 + 4 = 12 samples a side and chroma 4 + 2 = 6. For luma quadrant (1, 0) the
    // window spans rows -2 to 9 and columns 6 to 17, reaching the neighbours above and to the
    // right.
    const int size = half + 2 * margin;
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j)
            window[i * pitch + j] = static_cast<uint8_t>(
                WindowSample(plane, qy * half - margin + i, qx * half - margin + j));
}
}  // namespace

void RuxIntraPredictFromBl1To2_(const void* layer, const RuxH264Picture* basePicture,
                                const RuxH264MbInfo* baseRecords, uint32_t baseWidth,
                                uint32_t baseHeight, RuxH264SliceContext* context, bool constrained)
{
    (void)layer;
    // Outside the base there is nothing to predict from: the context's windows stay as they were
    // and the filter is not run.
    if (context->mbX / 2 >= baseWidth || context->mbY / 2 >= baseHeight)
        return;
    const int bx = static_cast<int>(context->mbX / 2);
    const int by = static_cast<int>(context->mbY / 2);
    const int qx = static_cast<int>(context->mbX % 2);
    const int qy = static_cast<int>(context->mbY % 2);
    const RuxH264MbInfo* m = &baseRecords[by * baseWidth + bx];
    bool available[3][3];
    for (int ry = -1; ry <= 1; ++ry)
        for (int rx = -1; rx <= 1; ++rx)
        {
            const int nx = bx + rx, ny = by + ry;
            bool usable = nx >= 0 && ny >= 0 && nx < static_cast<int>(baseWidth) &&
                          ny < static_cast<int>(baseHeight);
            if (usable && (ry != 0 || rx != 0))
            {
                const RuxH264MbInfo* neighbour = &baseRecords[ny * baseWidth + nx];
                // A neighbour's samples count only when it is intra and, under constrained, in the
                // same slice as M. M itself skips this test, so the centre entry is true.
                usable = IsIntra(neighbour) && (!constrained || neighbour->sliceId == m->sliceId);
            }
            available[ry + 1][rx + 1] = usable;
        }
    BasePlane luma{basePicture->lumaStart + m->lumaOffset, basePicture->lumaPitch, 16, {}};
    std::memcpy(luma.available, available, sizeof available);
    BuildWindow(luma, qx, qy, 2, context->upsampleWindowY, 16);
    uint8_t* windows[2] = {context->upsampleWindowU, context->upsampleWindowV};
    for (int c = 0; c < 2; ++c)
    {
        // Chroma uses the same availability table, since it is kept per macroblock, but with n = 8
        // and a margin of one sample.
        BasePlane chroma{
            basePicture->chromaStart[c] + m->chromaOffset, basePicture->chromaPitch, 8, {}};
        std::memcpy(chroma.available, available, sizeof available);
        BuildWindow(chroma, qx, qy, 1, windows[c], 8);
    }
    RuxH264UpsampleIntraFilter(context, context->upsampleWindowY, windows[0], windows[1]);
}

// ---- Residual upsampling ----

namespace
{
// The base quadrant (qx, qy) of a residual picture's macroblock into blResY/U/V.
void UpsampleQuadrant(const RuxH264Picture* residual, const RuxH264MbInfo* t, int qx, int qy,
                      RuxH264SliceContext* context)
{
    const ptrdiff_t lumaPitch = residual->lumaPitch;
    const int16_t* luma =
        residual->residualLumaStart[0] + t->lumaOffset + qy * 8 * lumaPitch + qx * 8;
    // Each 4x4 block is upsampled by itself to 8x8. Block 3 is read 4 rows down and 4 columns in,
    // and written at 8 * 16 + 8 = 136 in blResY.
    for (int k = 0; k < 4; ++k)
        RuxH264UpsampleResidual4x4(luma + (k / 2) * 4 * lumaPitch + (k % 2) * 4,
                                   residual->lumaPitch,
                                   context->blResY + (k / 2) * 8 * 16 + (k % 2) * 8, 16);
    int16_t* chroma[2] = {context->blResU, context->blResV};
    // A chroma quadrant is a single 4x4 block, so one call fills the whole 8x8 buffer of its
    // plane.
    for (int c = 0; c < 2; ++c)
        RuxH264UpsampleResidual4x4(residual->residualChromaStart[c] + t->chromaOffset +
                                       qy * 4 * ptrdiff_t{residual->chromaPitch} + qx * 4,
                                   residual->chromaPitch, chroma[c], 8);
}
}  // namespace

bool RuxResampleResidues1To2_(const void* layer, const RuxH264Picture* resReconImgBl,
                              const RuxH264MbInfo* baseRecords, uint32_t baseWidth,
                              RuxH264SliceContext* context)
{
    (void)layer;
    RUX_ASSERT(resReconImgBl->isResPic);
    // There is no bounds test, so the base must cover the context's macroblock. The picture must
    // already hold residual samples, as nothing is transformed here.
    const RuxH264MbInfo* t = &baseRecords[(context->mbY / 2) * baseWidth + context->mbX / 2];
    // On false the context's residual buffers are left as they were, so a caller must not read
    // them as this macroblock's residual.
    if (!OffersResidual(t))
        return false;
    UpsampleQuadrant(resReconImgBl, t, static_cast<int>(context->mbX % 2),
                     static_cast<int>(context->mbY % 2), context);
    return true;
}

void RuxH264ResReconDataClearMarks(RuxH264ResReconData* data, uint32_t numMbs)
{
    if (!data->chromaMarks)
        return;
    RuxLockGuard<RuxPlainMutex> guard(data->markLock);
    // Four marks per macroblock, one for each quadrant, so 20 macroblocks take 80 bytes. The lock
    // is the one LowerContribution holds while it reads and sets them.
    std::memset(data->chromaMarks, 0, 4 * size_t{numMbs});
}

namespace
{
// One 4x4 block of a residual picture made spatial: accumulated coefficients by the inverse
// transform alone, otherwise dequantised from the coefficient picture first (position 0 copied
// as it stands when it holds a chroma DC value).
void MakeSpatial(const RuxH264Picture* coefs, RuxH264Picture* residual, bool chroma, int plane,
                 uint32_t offset, int qp, bool fromAccumulated, RuxH264SliceContext* context)
{
    const uint32_t pitch = chroma ? residual->chromaPitch : residual->lumaPitch;
    int16_t* block =
        (chroma ? residual->residualChromaStart[plane] : residual->residualLumaStart[0]) + offset;
    if (!fromAccumulated)
    {
        // The same offset and pitch index both pictures, so the coefficient picture must be laid
        // out like the residual one.
        const int16_t* levels =
            (chroma ? coefs->residualChromaStart[plane] : coefs->residualLumaStart[0]) + offset;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
            {
                // The scale doubles with every 6 steps of QP: for 28 it is the table row for 28 %
                // 6 = 4, shifted left by 28 / 6 = 4. Rows 0 and 2 share their factors, as do rows
                // 1 and 3.
                const int factor = kRuxH264NormAdjust4x4[qp % 6][(r & 1) * 4 + c] << (qp / 6);
                block[r * pitch + c] = static_cast<int16_t>(levels[r * pitch + c] * factor);
            }
        if (chroma)
            block[0] = levels[0];
    }
    // Works in place, so accumulated coefficients are gone afterwards. Running this twice on such
    // a block would transform samples as if they were coefficients.
    context->invTransform4x4(block, static_cast<int32_t>(pitch), block,
                             static_cast<int32_t>(pitch));
}

// The quadrant's four luma blocks and its Cb and Cr blocks.
void MakeQuadrantSpatial(const RuxH264ResReconData* e, const RuxH264MbInfo* t, int qx, int qy,
                         bool fromAccumulated, RuxH264SliceContext* context)
{
    const uint32_t lumaPitch = e->resReconImg->lumaPitch;
    const uint32_t chromaPitch = e->resReconImg->chromaPitch;
    for (int k = 0; k < 4; ++k)
        MakeSpatial(e->coefImg, e->resReconImg, false, 0,
                    t->lumaOffset + (qy * 8 + (k / 2) * 4) * lumaPitch + qx * 8 + (k % 2) * 4,
                    t->qpY, fromAccumulated, context);
    for (int c = 0; c < 2; ++c)
        MakeSpatial(e->coefImg, e->resReconImg, true, c,
                    t->chromaOffset + qy * 4 * chromaPitch + qx * 4, t->qpC, fromAccumulated,
                    context);
}

// The contribution of the layer below the base: its 4x4 luma block under the context's
// macroblock upsampled into blResY's top-left 8x8, its chroma blocks under the base macroblock
// into blResU/V. False when that layer offers none.
bool LowerContribution(RuxH264ResReconData* e1, const RuxH264MbInfo* t, int qx, int qy,
                       bool accumulated, RuxH264SliceContext* context)
{
    if (!e1 || !t->residualPrediction)
        return false;
    // Two halvings separate this layer from the context's, hence the division by 4. It may be
    // smaller than needed, in which case RecordAt returns null.
    const RuxH264MbInfo* t1 =
        RecordAt(e1->mbInfo, e1->widthMbs, e1->heightMbs, context->mbX / 4, context->mbY / 4);
    if (!t1 || !OffersResidual(t1))
        return false;
    const uint32_t index = static_cast<uint32_t>(t1 - e1->mbInfo);
    const int bx = static_cast<int>((context->mbX / 2) % 2);
    const int by = static_cast<int>((context->mbY / 2) % 2);
    const bool fromAccumulated = accumulated && t1->residualPrediction;
    RuxH264Picture* residual = e1->resReconImg;
    // The base macroblock picks an 8x8 quadrant by bx, by, and the context's macroblock a 4x4
    // block in it by qx, qy. For mbX = 7 that is column 1 of this layer, with bx = 1 and qx = 1,
    // so luma column 8 + 4 = 12.
    const uint32_t lumaOffset =
        t1->lumaOffset + (8 * by + 4 * qy) * residual->lumaPitch + 8 * bx + 4 * qx;
    // Each enhancement macroblock has a luma block of its own here, so this needs neither mark nor
    // lock.
    MakeSpatial(e1->coefImg, residual, false, 0, lumaOffset, t1->qpY, fromAccumulated, context);
    const uint32_t chromaOffset = t1->chromaOffset + 4 * by * residual->chromaPitch + 4 * bx;
    RUX_ASSERT(e1->chromaMarks && e1->markLock);
    {
        // Four enhancement macroblocks share these blocks; the first one makes them spatial.
        RuxLockGuard<RuxPlainMutex> guard(e1->markLock);
        // The lock is held through the transform, so another macroblock that finds the mark set
        // also finds the samples finished and may read them after releasing it.
        uint8_t& mark = e1->chromaMarks[4 * index + 2 * by + bx];
        if (!mark)
        {
            for (int c = 0; c < 2; ++c)
                MakeSpatial(e1->coefImg, residual, true, c, chromaOffset, t1->qpC, fromAccumulated,
                            context);
            mark = 1;
        }
    }
    RuxH264UpsampleResidual4x4(residual->residualLumaStart[0] + lumaOffset, residual->lumaPitch,
                               context->blResY, 16);
    RuxH264UpsampleResidual4x4(residual->residualChromaStart[0] + chromaOffset,
                               residual->chromaPitch, context->blResU, 8);
    RuxH264UpsampleResidual4x4(residual->residualChromaStart[1] + chromaOffset,
                               residual->chromaPitch, context->blResV, 8);
    return true;
}

// Adds (or copies) the lower contribution to the base quadrant.
void MergeContribution(RuxH264Picture* residual, const RuxH264MbInfo* t, int qx, int qy, bool add,
                       const RuxH264SliceContext* context)
{
    const ptrdiff_t lumaPitch = residual->lumaPitch;
    int16_t* luma = residual->residualLumaStart[0] + t->lumaOffset + qy * 8 * lumaPitch + qx * 8;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
        {
            int16_t& s = luma[r * lumaPitch + c];
            // Luma is read from the top-left 8x8 of blResY, while the chroma buffers cover the
            // whole base macroblock, so only chroma adds the quadrant's position when reading.
            // Without add, the old values in the picture are ignored.
            s = static_cast<int16_t>((add ? s : 0) + context->blResY[r * 16 + c]);
        }
    const int16_t* scratch[2] = {context->blResU, context->blResV};
    const ptrdiff_t chromaPitch = residual->chromaPitch;
    for (int p = 0; p < 2; ++p)
    {
        int16_t* chroma =
            residual->residualChromaStart[p] + t->chromaOffset + qy * 4 * chromaPitch + qx * 4;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
            {
                int16_t& s = chroma[r * chromaPitch + c];
                s = static_cast<int16_t>((add ? s : 0) + scratch[p][(4 * qy + r) * 8 + 4 * qx + c]);
            }
    }
}
}  // namespace

bool RuxResampleResidues1To2WithIdct_(const void* layer, RuxH264ResReconData* const rrDataList[2],
                                      RuxH264SliceContext* context, bool accumulated, bool build,
                                      bool ready)
{
    (void)layer;
    RuxH264ResReconData* e0 = rrDataList[0];
    RUX_ASSERT(rrDataList[0]->resReconImg->isResPic);
    const RuxH264MbInfo* t =
        RecordAt(e0->mbInfo, e0->widthMbs, e0->heightMbs, context->mbX / 2, context->mbY / 2);
    if (!t || !OffersResidual(t))
        return false;
    const int qx = static_cast<int>(context->mbX % 2);
    const int qy = static_cast<int>(context->mbY % 2);
    // Otherwise the residual picture is taken to hold this quadrant's samples already, and only
    // the upsampling is done.
    if (build && !ready)
    {
        // Leaves its result in blResY, blResU and blResV, which have to stay untouched until
        // MergeContribution has read them; UpsampleQuadrant then overwrites them.
        const bool lower = LowerContribution(rrDataList[1], t, qx, qy, accumulated, context);
        // The base's own coefficients must become samples before the merge, which adds samples. A
        // base without any has nothing to add to, so the lower contribution is copied instead, and
        // with neither there is no residual.
        if (t->coded)
            MakeQuadrantSpatial(e0, t, qx, qy, accumulated && t->residualPrediction, context);
        else if (!lower)
            return false;
        if (lower)
            MergeContribution(e0->resReconImg, t, qx, qy, t->coded, context);
    }
    UpsampleQuadrant(e0->resReconImg, t, qx, qy, context);
    return true;
}

void RuxGetBlReconCoefs_(const void* layer, const RuxH264Picture* reconResImgBl, uint32_t baseWidth,
                         const RuxH264MbInfo* baseRecords, RuxH264SliceContext* context)
{
    (void)layer;
    RUX_ASSERT(reconResImgBl->isResPic);
    // Both layers have the same size here, so mbX and mbY are used undivided: row 2, column 3 with
    // baseWidth 5 is record 13. That position must exist in the base.
    const RuxH264MbInfo* t = &baseRecords[context->mbY * baseWidth + context->mbX];
    const int16_t* luma = reconResImgBl->residualLumaStart[0] + t->lumaOffset;
    // Copied row by row because the buffer keeps 16 values per row and the picture its own pitch.
    // No check is made that the macroblock has a residual; what the picture holds is copied as it
    // stands.
    for (int r = 0; r < 16; ++r)
        std::memcpy(context->blResY + r * 16, luma + r * ptrdiff_t{reconResImgBl->lumaPitch},
                    16 * sizeof(int16_t));
    int16_t* chroma[2] = {context->blResU, context->blResV};
    for (int c = 0; c < 2; ++c)
    {
        const int16_t* source = reconResImgBl->residualChromaStart[c] + t->chromaOffset;
        for (int r = 0; r < 8; ++r)
            std::memcpy(chroma[c] + r * 8, source + r * ptrdiff_t{reconResImgBl->chromaPitch},
                        8 * sizeof(int16_t));
    }
}
