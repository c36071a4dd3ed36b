// Motion compensation of one P macroblock: luma through the partition fetch over the reference's
// full- and half-sample planes, chroma by the eighth-sample bilinear rule.
#include "RuxH264EncMotionComp.h"

#include "RuxAssert.h"
#include "RuxH264EncShapes.h"
#include "RuxH264EncSliceTasks.h"
#include "RuxH264Encoder.h"
#include "RuxH264MotionEstimationInline_.h"

namespace
{
// Luma width and height by kernel number; Predict halves them for chroma, so a 4x4 block becomes
// 2x2.
constexpr uint32_t kBlockSize[kRuxMENumShapes][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8},
                                                     {8, 4},   {4, 8},  {4, 4}};

uint8_t Clip(int32_t value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// One fraction case over the block; `sample` gives the prediction from the four neighbours.
template <typename Sample>
void ChromaBlock(const uint8_t* a, ptrdiff_t pitch, uint8_t* destination, uint32_t destinationPitch,
                 uint32_t width, uint32_t height, Sample sample)
{
    // All four neighbours are read whatever the fraction, so one column to the right of the block
    // and one row below it must be readable even when `sample` ignores them.
    for (uint32_t y = 0; y < height; ++y, a += pitch, destination += destinationPitch)
        for (uint32_t x = 0; x < width; ++x)
            destination[x] = Clip(sample(a[x], a[x + 1], a[x + pitch], a[x + pitch + 1]));
}

// What one call compensates with.
struct Compensation
{
    const sqLyrData* layer;
    const RuxH264EncSlice* slice;
    const RuxH264MbInfo* mb;
    RuxH264Picture* const* refList;
    uint8_t* luma;
    uint32_t lumaPitch;
    uint8_t* chroma[2];
    uint32_t chromaPitch;
    uint32_t refLumaPitch;
    uint32_t refChromaPitch;
    // Limits vectors to the range allowed at this macroblock position.
    bool bound;
};

// The block of shape `kernel` at luma (x, y) inside the macroblock, from refList[refIdx] at mv.
void Predict(const Compensation& c, uint32_t x, uint32_t y, uint32_t kernel, const int16_t mv[2],
             int8_t refIdx)
{
    // A local copy, so that bounding leaves the vector in the macroblock record unchanged. Luma
    // and chroma both use the bounded one.
    int16_t used[2] = {mv[0], mv[1]};
    if (c.bound)
    {
        // The limits are looked up by the position in the slice context, which must therefore
        // already be that of this macroblock.
        used[0] = static_cast<int16_t>(
            RuxMEClampComponent(mv[0], c.layer->mvLimitX[c.slice->context.mbX]));
        used[1] = static_cast<int16_t>(
            RuxMEClampComponent(mv[1], c.layer->mvLimitY[c.slice->context.mbY]));
    }
    const RuxH264Picture* reference = c.refList[refIdx];
    // Uses the reference's pitch, which may differ from that of the destination, so the two
    // offsets are computed separately.
    const uint32_t lumaOffset = c.mb->lumaOffset + x + y * c.refLumaPitch;
    // A picture without half-sample planes serves whole-sample vectors only (a skipped picture's).
    const auto at = [lumaOffset](const uint8_t* plane)
    { return plane ? plane + lumaOffset : nullptr; };
    const uint8_t* const planes[4] = {at(reference->lumaStart), at(reference->halfPelStart[0]),
                                      at(reference->halfPelStart[1]),
                                      at(reference->halfPelStart[2])};
    RuxMEFetchPartition_(planes, c.refLumaPitch, used, c.luma + x + y * c.lumaPitch, c.lumaPitch,
                         kernel);
    // 4:2:0 chroma halves both coordinates: the block at luma (12, 12) starts at chroma (6, 6).
    const uint32_t chromaOffset = c.mb->chromaOffset + x / 2 + y / 2 * c.refChromaPitch;
    // The luma vector needs no scaling: a value of 5 is 5/4 of a luma sample, which is 5/8 of a
    // chroma sample at half the resolution.
    for (uint32_t p = 0; p < 2; ++p)
        RuxMEChromaPredict_(reference->chromaStart[p] + chromaOffset, c.refChromaPitch, used[0],
                            used[1], c.chroma[p] + x / 2 + y / 2 * c.chromaPitch, c.chromaPitch,
                            kBlockSize[kernel][0] / 2, kBlockSize[kernel][1] / 2);
}

// Quadrant q by its sub-type; anything below 8x8 rules out the 8x8 transform.
void PredictQuadrant(const Compensation& c, RuxH264EncSlice* slice, uint32_t q)
{
    const RuxH264MbInfo* mb = c.mb;
    const uint32_t x = 8 * (q & 1);
    const uint32_t y = 8 * (q >> 1);
    const int8_t refIdx = mb->refIdx[q];
    // Vectors are stored four per quadrant, one for each 4x4 block, so quadrant 2 starts at mv[8].
    const int16_t(*mv)[2] = &mb->mv[4 * q];
    switch (mb->sub_mb_type[q])
    {
        case 0:
            Predict(c, x, y, 3, mv[0], refIdx);
            return;
        case 1:
            Predict(c, x, y, 4, mv[0], refIdx);
            // The lower 8x4 starts at block 2 of the quadrant, so its vector is mv[2] and not
            // mv[1].
            Predict(c, x, y + 4, 4, mv[2], refIdx);
            break;
        case 2:
            Predict(c, x, y, 5, mv[0], refIdx);
            Predict(c, x + 4, y, 5, mv[1], refIdx);
            break;
        default:
            for (uint32_t k = 0; k < 4; ++k)
                Predict(c, x + 4 * (k & 1), y + 4 * (k >> 1), 6, mv[k], refIdx);
            break;
    }
    // Reached only by the split sub-types, since 8x8 returns above. The flag is only ever cleared
    // here, so one split quadrant settles it and a later 8x8 quadrant cannot undo that.
    slice->transform8x8Permitted = 0;
}
}  // namespace

// RuxMEChromaPredict_ calls through this pointer. A replacement must round exactly as the plain
// version does, or its predictions will differ from a decoder's.
RuxMEChromaPredictFn g_ruxMEChromaPredict = RuxMEChromaPredictPlain_;

void RuxMEChromaPredict_(const uint8_t* reference, uint32_t referencePitch, int32_t mvX,
                         int32_t mvY, uint8_t* destination, uint32_t destinationPitch,
                         uint32_t width, uint32_t height)
{
    g_ruxMEChromaPredict(reference, referencePitch, mvX, mvY, destination, destinationPitch, width,
                         height);
}

void RuxMEChromaPredictPlain_(const uint8_t* reference, uint32_t referencePitch, int32_t mvX,
                              int32_t mvY, uint8_t* destination, uint32_t destinationPitch,
                              uint32_t width, uint32_t height)
{
    // Signed on purpose: with the unsigned 32-bit pitch, a negative row offset would wrap to a
    // huge positive one.
    const ptrdiff_t pitch = referencePitch;
    // The mask and the shift split a vector so that the fraction is never negative: -3 gives
    // fraction 5 and whole part -1, that is -1 + 5/8 = -3/8.
    const int32_t fx = mvX & 7;
    const int32_t fy = mvY & 7;
    const uint8_t* a = reference + (mvX >> 3) + (mvY >> 3) * pitch;
    // Each case leaves out the terms its zero fractions cancel.
    if (fx == 0 && fy == 0)
        RuxH264CopyRows(a, pitch, destination, destinationPitch, width, height);
    else if (fy == 0)
        ChromaBlock(a, pitch, destination, destinationPitch, width, height,
                    [fx](int32_t A, int32_t B, int32_t, int32_t)
                    { return A + ((fx * (B - A) + 4) >> 3); });
    else if (fx == 0)
        ChromaBlock(a, pitch, destination, destinationPitch, width, height,
                    [fy](int32_t A, int32_t, int32_t C, int32_t)
                    { return ((A << 6) + fy * ((C - A) << 3) + 32) >> 6; });
    else
        ChromaBlock(a, pitch, destination, destinationPitch, width, height,
                    [fx, fy](int32_t A, int32_t B, int32_t C, int32_t D) {
                        // The bilinear weights (8 - fx)(8 - fy), fx(8 - fy), (8 - fx)fy and fx *
                        // fy, regrouped around A. With fx = fy = 4 and samples 10, 20, 30, 40 it
                        // is (640 + 320 + 640 + 0 + 32) >> 6 = 25.
                        return ((A << 6) + 8 * fx * (B - A) + 8 * fy * (C - A) +
                                fx * fy * (A - B - C + D) + 32) >>
                               6;
                    });
}

void RuxMEMotionCompensate_(const sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                            RuxH264Picture* const* refList, uint8_t* lumaDestination,
                            uint32_t lumaPitch, uint8_t* uDestination, uint8_t* vDestination,
                            uint32_t chromaPitch, bool clamp)
{
    // A skipped macroblock whose motion came from the layer below (or was refined from it) is
    // compensated as P_Skip, so that its vector is bounded like one.
    if (clamp && mb->mbType == RUX_H264_MB_P_SKIP && (slice->mvChanged || mb->base_mode_flag))
        mb->partition = kPSkip;
    // Read after the rewrite above so that it sees kPSkip. That rewrite stays in the record after
    // the call.
    const uint8_t type = mb->partition;
    // Accepts 0 to 4 and kPSkip. The check matters because the default case of the switch below
    // would handle an unknown value as four quadrants.
    if (type > kPSkip || (type > 4 && type < kPSkip))
        RUX_ASSERT(0);
    // Sub-types are checked before anything is predicted, because PredictQuadrant takes each value
    // above 2 as 4x4.
    if (type == 3 || type == 4)
    {
        for (uint8_t subType : mb->sub_mb_type)
            if (subType > 3)
                RUX_ASSERT(0);
    }
    // Both reference pitches come from refList[0] but serve every reference index, so the list
    // needs a first picture and its pictures must share the same pitches.
    const Compensation c{layer,
                         slice,
                         mb,
                         refList,
                         lumaDestination,
                         lumaPitch,
                         {uDestination, vDestination},
                         chromaPitch,
                         refList[0]->lumaPitch,
                         refList[0]->chromaPitch,
                         clamp || type == kPSkip};
    switch (type)
    {
        case 0:
        case kPSkip:
            Predict(c, 0, 0, 0, mb->mv[0], mb->refIdx[0]);
            return;
        case 1:
            Predict(c, 0, 0, 1, mb->mv[0], mb->refIdx[0]);
            // The lower half begins at quadrant 2, hence mv[8] and refIdx[2].
            Predict(c, 0, 8, 1, mb->mv[8], mb->refIdx[2]);
            return;
        case 2:
            Predict(c, 0, 0, 2, mb->mv[0], mb->refIdx[0]);
            // The right half begins at quadrant 1, hence mv[4] and refIdx[1].
            Predict(c, 8, 0, 2, mb->mv[4], mb->refIdx[1]);
            return;
        // Partitions 3 and 4 are handled alike. The reference index is read per quadrant for 4 as
        // well, so refIdx must be filled in for it too.
        default:
            for (uint32_t q = 0; q < 4; ++q) PredictQuadrant(c, slice, q);
            return;
    }
}
