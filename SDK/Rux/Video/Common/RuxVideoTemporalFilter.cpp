/*
 * Reduces noise by blending each picture with the previous filtered one, macroblock by macroblock.
 * Apply keeps the first picture, or one of a new size, as the reference and returns it unchanged;
 * later pictures are filtered into the output image. That output then becomes both the caller's
 * picture and the next reference, so filtering builds up over time. Reset drops the reference.
 */
#include "RuxVideoTemporalFilter.h"

#include <cstring>

namespace
{
// Derives the kernel's parameters from the filter's thresholds. With the constructor's values the
// luma sum limit is 256 and the chroma one 256 / 4 = 64. The parameters are a snapshot: a
// threshold changed afterwards has no effect until this runs again.
void FillParams(RuxVideoTemporalFilter* f)
{
    RuxVideoCommonNoiseFilterParams& p = f->params;
    memset(&p, 0, sizeof p);
    // Clamps where a plain cast would wrap: 300 becomes 255, not 44.
    const auto byte = [](uint32_t v) { return uint8_t(v > 255 ? 255 : v); };
    const auto word = [](uint32_t v) { return uint16_t(v > 65535 ? 65535 : v); };
    p.lumaChangedLimit = p.uChangedLimit = p.vChangedLimit = 255;
    p.lumaSumDiffThreshold = word(f->sumDiffThreshold);
    p.chromaSumDiffThreshold = word(f->sumDiffThreshold / 4);
    p.lumaBlendLow = p.chromaBlendLow = byte(f->blendThreshold);
    p.lumaBlendHigh = p.chromaBlendHigh = byte(f->shiftedBlendThreshold);
    p.lumaSadLimit = f->sadLimit;
    p.activityThreshold = f->sadLimit;
    p.changeThresholdLow = p.changeThresholdHigh = byte(f->changeThreshold);
}

bool SameSize(const RuxYuv420Image* a, const RuxYuv420Image* b)
{
    return RuxYuv420ImageGetWidth(a) == RuxYuv420ImageGetWidth(b) &&
           RuxYuv420ImageGetHeight(a) == RuxYuv420ImageGetHeight(b);
}

// Goes row by row because the two pitches may differ; padding beyond width is neither read nor
// written.
void CopyPlane(const uint8_t* src, size_t srcPitch, uint8_t* dst, size_t dstPitch, uint64_t width,
               uint64_t height)
{
    for (uint64_t y = 0; y < height; ++y) memcpy(dst + y * dstPitch, src + y * srcPitch, width);
}

// The picture as the filter's own previous one (its own buffers: the caller may write its image).
bool Keep(RuxVideoTemporalFilter* f, const RuxYuv420Image* image)
{
    RuxYuv420Image copy;
    if (!RuxYuv420ImageConstructCopy(&copy, image))
        return false;
    // The copy still shares the caller's planes until this gives it its own. On failure the old
    // previous picture stays in place.
    if (!RuxYuv420ImageMakeExclusive(&copy))
    {
        RuxYuv420ImageDestruct(&copy);
        return false;
    }
    RuxYuv420ImageAssign(&f->previous, &copy);
    RuxYuv420ImageDestruct(&copy);
    return true;
}
}  // namespace

RuxVideoTemporalFilter* RuxVideoTemporalFilterConstruct(RuxVideoTemporalFilter* f,
                                                        RuxAllocator* allocator)
{
    if (!RuxYuv420ImageConstructDefault(&f->previous, allocator))
        return nullptr;
    if (!RuxYuv420ImageConstructDefault(&f->output, allocator))
    {
        RuxYuv420ImageDestruct(&f->previous);
        return nullptr;
    }
    f->blendThreshold = 4;
    f->sumDiffThreshold = 256;
    f->changeThreshold = 10;
    f->shiftedBlendThreshold = 2;
    f->sadLimit = 1024;
    f->allocator = allocator;
    // Must follow the threshold assignments, which it reads.
    FillParams(f);
    return f;
}

void RuxVideoTemporalFilterDestruct(RuxVideoTemporalFilter* f)
{
    RuxYuv420ImageDestruct(&f->output);
    RuxYuv420ImageDestruct(&f->previous);
}

// An empty previous picture has width 0, which makes the next Apply take its picture as a new
// start without filtering.
void RuxVideoTemporalFilterReset(RuxVideoTemporalFilter* f)
{
    RuxYuv420Image empty;
    if (RuxYuv420ImageConstructDefault(&empty, f->allocator))
    {
        RuxYuv420ImageAssign(&f->previous, &empty);
        RuxYuv420ImageDestruct(&empty);
    }
}

bool RuxVideoTemporalFilterApply(RuxVideoTemporalFilter* f, RuxYuv420Image* image)
{
    const uint64_t width = RuxYuv420ImageGetWidth(image);
    const uint64_t height = RuxYuv420ImageGetHeight(image);
    if (width == 0 || height == 0)
        return true;
    // The kernel reads U and V with one pitch; pictures whose chroma planes differ pass as they
    // are.
    const bool uniformChroma = RuxYuv420ImageGetPitchU(image) == RuxYuv420ImageGetPitchV(image);
    if (RuxYuv420ImageGetWidth(&f->previous) == 0 || !SameSize(&f->previous, image) ||
        !uniformChroma)
        return Keep(f, image);

    // After a filtered picture the output shares its planes with the previous one. Writing there
    // would overwrite the reference while the kernel reads it, so new buffers are taken.
    if (!SameSize(&f->output, image) || !RuxYuv420ImageIsExclusive(&f->output))
    {
        RuxYuv420Image fresh;
        if (!RuxYuv420ImageConstruct(&fresh, width, height, f->allocator, f->allocator))
            return false;
        RuxYuv420ImageAssign(&f->output, &fresh);
        RuxYuv420ImageDestruct(&fresh);
    }
    RuxYuv420Image* out = &f->output;
    const uint8_t* cy = RuxYuv420ImageGetStartPixelY(image);
    const uint8_t* cu = RuxYuv420ImageGetStartPixelU(image);
    const uint8_t* cv = RuxYuv420ImageGetStartPixelV(image);
    const size_t cyp = RuxYuv420ImageGetPitchY(image), cuvp = RuxYuv420ImageGetPitchU(image);
    const uint8_t* py = RuxYuv420ImageGetStartPixelY(&f->previous);
    const uint8_t* pu = RuxYuv420ImageGetStartPixelU(&f->previous);
    const uint8_t* pv = RuxYuv420ImageGetStartPixelV(&f->previous);
    const size_t pyp = RuxYuv420ImageGetPitchY(&f->previous);
    const size_t puvp = RuxYuv420ImageGetPitchU(&f->previous);
    uint8_t* oy = RuxYuv420ImageGetStartPixelY(out);
    uint8_t* ou = RuxYuv420ImageGetStartPixelU(out);
    uint8_t* ov = RuxYuv420ImageGetStartPixelV(out);
    const size_t oyp = RuxYuv420ImageGetPitchY(out), ouvp = RuxYuv420ImageGetPitchU(out);
    // The kernel takes one chroma pitch for the previous picture and one for the output, so both
    // need equal U and V pitches as well.
    if (puvp != RuxYuv420ImageGetPitchV(&f->previous) || ouvp != RuxYuv420ImageGetPitchV(out))
        return Keep(f, image);

    // Edges first: everything as it is, then the whole macroblocks filtered over it.
    const uint64_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    CopyPlane(cy, cyp, oy, oyp, width, height);
    CopyPlane(cu, cuvp, ou, ouvp, cw, ch);
    CopyPlane(cv, cuvp, ov, ouvp, cw, ch);
    uint8_t scratch[256];
    // Only whole 16 by 16 blocks are filtered. In a 40 by 18 picture these start at x = 0 and 16
    // with y = 0; columns 32 to 39 and rows 16 and 17 keep the copied pixels.
    for (uint64_t y = 0; y + 16 <= height; y += 16)
        for (uint64_t x = 0; x + 16 <= width; x += 16)
        {
            uint32_t sumDifference = 0;
            // Chroma offsets are half the luma ones: the block at luma row 16 starts at chroma row
            // 8.
            const uint64_t c = y / 2, cx = x / 2;
            RuxVideoCommonDenoiseMacroblock(
                &f->params, cy + y * cyp + x, cu + c * cuvp + cx, cv + c * cuvp + cx, cyp, cuvp,
                py + y * pyp + x, pu + c * puvp + cx, pv + c * puvp + cx, pyp, puvp,
                oy + y * oyp + x, ou + c * ouvp + cx, ov + c * ouvp + cx, oyp, ouvp, &sumDifference,
                0, 255, 0, 0, scratch);
        }
    // The output becomes both the caller's picture and the next previous one; the next call
    // writes into fresh buffers since these are then shared.
    RuxYuv420ImageAssign(&f->previous, out);
    RuxYuv420ImageAssign(image, out);
    return true;
}
