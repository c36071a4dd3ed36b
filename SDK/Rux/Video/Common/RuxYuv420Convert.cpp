/*
 * Converts planar, semi-planar, packed 4:2:2, M420 and Bayer pictures to planar 4:2:0, and
 * sharpens and scales 4:2:0 pictures. Plane-based sources pass through Upright, which turns a
 * bottom-up picture into a start pointer and a negative pitch; destinations become a Target,
 * whether the planes belong to a new image or to the caller, so both kinds of entry point share
 * the same helpers. The chroma kernels take whole pairs only, so these conversions end in Fill,
 * which extends the written rectangles over the odd columns and rows left out. Scaling takes even
 * sizes only and picks its kernels by ratio. Nothing is kept between calls.
 */
#include "RuxYuv420Convert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "RuxAssert.h"
#include "RuxVideoCommonDownscale.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRearrange.h"
#include "RuxVideoCommonRgbToI420.h"
#include "RuxVideoCommonScale.h"
#include "RuxVideoCommonSmooth.h"
#include "RuxYuv420Resample.h"

namespace
{
// Both format functions read this one table, so the list and the test cannot disagree. Each code
// has four characters; "raw " needs its trailing space.
const char* const kSupported[] = {
    "*420", "I420", "YU12", "M420", "YUYV", "YUY2", "2vuy", "yuvs", "UYVY", "HDYC", "yuv2", "yuvu",
    "420f", "420v", "NV12", "NV21", "BYR1", "BYR2", "24BG", "raw ", "BGRA", "RGBA", "ARGB",
};
constexpr size_t kSupportedCount = sizeof kSupported / sizeof kSupported[0];

// Used for a plane in which nothing was written: luma 16 with chroma 128 is black in video range.
constexpr uint8_t kEmptyLuma = 16;
constexpr uint8_t kEmptyChroma = 128;

// Size without the sign that marks a bottom-up picture. Widening to 64 bits first keeps the most
// negative value defined: -2147483648 gives 2147483648, which no int32_t can hold.
uint32_t Magnitude(int32_t value)
{
    return static_cast<uint32_t>(std::abs(int64_t{value}));
}

// Only these four exact values count; 360, or a negative angle converted to unsigned, is refused.
// Constructors then return null and the plane converters write nothing.
bool IsRotation(uint32_t rotation)
{
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

// For these rotations the target has the source's width and height exchanged.
bool Sideways(uint32_t rotation)
{
    return rotation == 90 || rotation == 270;
}

// A source plane of `rows` rows: bottom-up sources start at their last row and walk upwards.
struct Source
{
    const uint8_t* start;
    // Signed, because a negative pitch is how the kernels are told to walk upwards.
    int32_t pitch;
};
// With 480 rows of pitch 640, a bottom-up plane starts at byte 479 x 640 = 306560 and has pitch
// -640. Each plane is turned with its own row count, so chroma callers pass the number of chroma
// rows.
Source Upright(const uint8_t* start, int32_t pitch, uint32_t rows, bool bottomUp)
{
    // Zero rows must stop here: rows - 1 is unsigned and would wrap to a huge offset.
    if (!bottomUp || rows == 0)
        return {start, pitch};
    // The cast makes the product pointer-sized and signed, so a large plane does not overflow 32
    // bits and a negative pitch keeps its sign.
    return {start + static_cast<ptrdiff_t>(rows - 1) * pitch, -pitch};
}

// The three planes of a picture the converters write, with the image's sizes.
struct Target
{
    // Order Y, U, V. The semi-planar helpers choose between 1 and 2 to swap the chroma planes.
    uint8_t* plane[3];
    size_t pitch[3];
    uint32_t width, height;  // luma; chroma is rounded up
};
// The caller passes the sizes after rotation, so a sideways picture arrives here with height and
// width exchanged.
Target TargetOf(RuxYuv420Image* image, uint32_t width, uint32_t height)
{
    return {{RuxYuv420ImageGetStartPixelY(image), RuxYuv420ImageGetStartPixelU(image),
             RuxYuv420ImageGetStartPixelV(image)},
            {RuxYuv420ImageGetPitchY(image), RuxYuv420ImageGetPitchU(image),
             RuxYuv420ImageGetPitchV(image)},
            width,
            height};
}
Target TargetOf(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v, size_t vPitch,
                uint32_t width, uint32_t height)
{
    return {{y, u, v}, {yPitch, uPitch, vPitch}, width, height};
}

// What a kernel wrote: the luma rectangle and the rectangle of both chroma planes.
void Fill(const Target& t, RuxYuv420Written luma, RuxYuv420Written chroma)
{
    RuxYuv420FillUnwritten(t.plane[0], t.pitch[0], t.width, t.height, luma, kEmptyLuma);
    // The target's chroma is rounded up while most callers write width / 2 by height / 2. A 5 x 5
    // picture has 3 x 3 chroma with 2 x 2 written, and the third column and row are filled from
    // their neighbours. A picture one sample wide has no pair at all, so its chroma becomes 128.
    const uint32_t cw = (t.width + 1) / 2, ch = (t.height + 1) / 2;
    RuxYuv420FillUnwritten(t.plane[1], t.pitch[1], cw, ch, chroma, kEmptyChroma);
    RuxYuv420FillUnwritten(t.plane[2], t.pitch[2], cw, ch, chroma, kEmptyChroma);
}

// A written rectangle that starts at the plane's origin; right and bottom are exclusive.
RuxYuv420Written Rect(uint32_t width, uint32_t height)
{
    return {0, 0, width, height};
}

// An image of width x height, or of height x width for a sideways rotation.
RuxYuv420Image* Construct(RuxYuv420Image* image, uint32_t width, uint32_t height, uint32_t rotation,
                          RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    // The size must match the Target that the caller builds next, which repeats the same Sideways
    // choice.
    return Sideways(rotation)
               ? RuxYuv420ImageConstruct(image, height, width, bufferAllocator, allocator)
               : RuxYuv420ImageConstruct(image, width, height, bufferAllocator, allocator);
}

// Planar 4:2:0, each plane rotated; sizes are the source's.
void RotatePlanes(const Target& t, Source y, Source u, Source v, uint32_t width, uint32_t height,
                  uint32_t rotation)
{
    // The public converter reaches this without a check of its own, so a bad angle ends here with
    // the planes untouched.
    if (!IsRotation(rotation))
        return;
    RuxVideoCommonRotatePlaneSse2(y.start, y.pitch, t.plane[0], t.pitch[0], width, height,
                                  rotation);
    // The kernel gets the source's size, halved and rounded down, while t holds the target's.
    RuxVideoCommonRotatePlaneSse2(u.start, u.pitch, t.plane[1], t.pitch[1], width / 2, height / 2,
                                  rotation);
    RuxVideoCommonRotatePlaneSse2(v.start, v.pitch, t.plane[2], t.pitch[2], width / 2, height / 2,
                                  rotation);
    // The written chroma rectangle turns with the picture. A 5 x 4 source rotated by 90 gives a 4
    // x 5 target with 2 x 3 chroma, of which 2 x 2 is written; the third row becomes a copy of the
    // second.
    Fill(t, Rect(t.width, t.height),
         Sideways(rotation) ? Rect(height / 2, width / 2) : Rect(width / 2, height / 2));
}

// The unrotated counterpart of RotatePlanes; bottom-up sources have already been turned by
// Upright, so the kernel sees plain rows.
void CopyPlanes(const Target& t, Source y, Source u, Source v, uint32_t width, uint32_t height)
{
    RuxVideoCommonCopyPlaneSse2(y.start, y.pitch, t.plane[0], t.pitch[0], width, height);
    RuxVideoCommonCopyPlaneSse2(u.start, u.pitch, t.plane[1], t.pitch[1], width / 2, height / 2);
    RuxVideoCommonCopyPlaneSse2(v.start, v.pitch, t.plane[2], t.pitch[2], width / 2, height / 2);
    Fill(t, Rect(width, height), Rect(width / 2, height / 2));
}

// NV12 (first byte of each pair to U) or NV21 (to V), rotated.
void SemiPlanarRotated(const Target& t, const uint8_t* y, const uint8_t* pairs, int32_t pitch,
                       uint32_t width, int32_t height, uint32_t rotation, bool vFirst)
{
    if (!IsRotation(rotation))
        return;
    // The sign of height only says that the source is bottom-up; from here on the row count is
    // used.
    const uint32_t rows = Magnitude(height);
    const Source luma = Upright(y, pitch, rows, height < 0);
    // Interleaved chroma has the same pitch in bytes as luma, since half as many pairs take two
    // bytes each, but half the rows, so it has its own last row to start from.
    const Source chroma = Upright(pairs, pitch, rows / 2, height < 0);
    RuxVideoCommonRotatePlaneSse2(luma.start, luma.pitch, t.plane[0], t.pitch[0], width, rows,
                                  rotation);
    // The split kernel sends the first byte of each pair to plane a and the second to plane b.
    // With V first, a is plane 2 and b is plane 1, so no separate kernel is needed for the swapped
    // order.
    const int a = vFirst ? 2 : 1, b = vFirst ? 1 : 2;
    RuxVideoCommonSplitPlaneRotatedSse2(chroma.start, chroma.pitch, t.plane[a], t.pitch[a],
                                        t.plane[b], t.pitch[b], width / 2, rows / 2, rotation);
    Fill(t, Rect(t.width, t.height),
         Sideways(rotation) ? Rect(rows / 2, width / 2) : Rect(width / 2, rows / 2));
}

// Same source handling as SemiPlanarRotated, with a straight copy and split. The target has the
// source's width and row count.
void SemiPlanar(const Target& t, const uint8_t* y, const uint8_t* pairs, int32_t pitch,
                uint32_t width, int32_t height, bool vFirst)
{
    const uint32_t rows = Magnitude(height);
    const Source luma = Upright(y, pitch, rows, height < 0);
    const Source chroma = Upright(pairs, pitch, rows / 2, height < 0);
    RuxVideoCommonCopyPlaneSse2(luma.start, luma.pitch, t.plane[0], t.pitch[0], width, rows);
    const int a = vFirst ? 2 : 1, b = vFirst ? 1 : 2;
    RuxVideoCommonSplitPlane(chroma.start, chroma.pitch, t.plane[a], t.pitch[a], t.plane[b],
                             t.pitch[b], width / 2, rows / 2);
    Fill(t, Rect(width, rows), Rect(width / 2, rows / 2));
}

void SemiPlanarMirrored(const Target& t, const uint8_t* y, const uint8_t* pairs, int32_t pitch,
                        uint32_t width, int32_t height, bool vFirst)
{
    const uint32_t rows = Magnitude(height);
    const Source luma = Upright(y, pitch, rows, height < 0);
    const Source chroma = Upright(pairs, pitch, rows / 2, height < 0);
    // Luma mirrors over the full width, odd or not; only chroma needs the shift below.
    RuxVideoCommonMirrorPlane(luma.start, luma.pitch, t.plane[0], t.pitch[0], width, rows);
    const int a = vFirst ? 2 : 1, b = vFirst ? 1 : 2;
    // A mirrored odd width leaves the first chroma column, not the last, without a pair; the
    // pairs land one column to the right so that they stay under their own luma.
    const uint32_t shift = width & 1;
    RuxVideoCommonSplitPlaneMirrored(chroma.start, chroma.pitch, t.plane[a] + shift, t.pitch[a],
                                     t.plane[b] + shift, t.pitch[b], width / 2, rows / 2);
    // Width 5 has two pairs in three chroma columns: they land in columns 1 and 2, and the fill
    // copies column 1 into column 0. With an even width the shift is 0 and the whole row is
    // written.
    Fill(t, Rect(width, rows), {shift, 0, shift + width / 2, rows / 2});
}

// 2:1 in both directions for the scaler: smoothed (border kept), then 2x2 means.
void Half(const uint8_t* src, size_t srcPitch, uint32_t w, uint32_t h, uint8_t* dst,
          size_t dstPitch, uint8_t* scratch)
{
    // Here w and h are the destination's size, so the source read is 2w x 2h. The scratch must
    // hold that many bytes, packed without row padding.
    RuxVideoCommonSmoothPlane(src, srcPitch, 2 * w, 2 * h, scratch, 2 * w, false, false);
    RuxVideoCommonDownscaleHalfBox(scratch, 2 * w, dst, dstPitch, w, h);
}
}  // namespace

// ---- Formats ----

bool RuxMediaFormatListSupported(RuxVector_RuxMediaFormat* vector)
{
    RuxMediaFormat codes[kSupportedCount];
    for (size_t i = 0; i < kSupportedCount; ++i)
        RuxMediaFormatConstructCStr(&codes[i], kSupported[i]);
    // Inserts before whatever the vector already holds, in the table's order. The result is that
    // of the insertion.
    return RuxVector_RuxMediaFormatInsertRange(vector, RuxVector_RuxMediaFormatBegin(vector), codes,
                                               codes + kSupportedCount);
}

// Compares through constructed formats rather than strings, so equality means whatever
// RuxMediaFormatEqual decides, as it would for entries of the list above.
bool RuxMediaFormatIsSupported(const RuxMediaFormat* format)
{
    for (const char* code : kSupported)
    {
        RuxMediaFormat f;
        RuxMediaFormatConstructCStr(&f, code);
        if (RuxMediaFormatEqual(&f, format))
            return true;
    }
    return false;
}

// ---- Odd sizes ----

void RuxYuv420FillUnwritten(uint8_t* plane, size_t pitch, uint32_t width, uint32_t height,
                            RuxYuv420Written written, uint8_t empty)
{
    // Clamping lets callers pass a rectangle larger than the plane without the fills below running
    // past the row.
    const uint32_t left = std::min(written.left, width), right = std::min(written.right, width);
    const uint32_t top = std::min(written.top, height), bottom = std::min(written.bottom, height);
    if (left >= right || top >= bottom)
    {
        // No sample exists to copy from, so the whole plane gets the neutral value.
        for (uint32_t r = 0; r < height; ++r) std::memset(plane + r * pitch, empty, width);
        return;
    }
    // Columns come before rows: the row copies below take whole rows, so the corners are right
    // only once the edge rows are complete.
    for (uint32_t r = top; r < bottom; ++r)
    {
        uint8_t* row = plane + r * pitch;
        // Repeats the first written sample to the left edge. With left 0 this writes nothing.
        std::memset(row, row[left], left);
        // Repeats the last written sample to the right edge. Width 5 with columns 0 to 3 written
        // copies column 3 into column 4.
        std::memset(row + right, row[right - 1], width - right);
    }
    // Rows above the rectangle copy its first row.
    for (uint32_t r = 0; r < top; ++r) std::memcpy(plane + r * pitch, plane + top * pitch, width);
    // Rows below the rectangle copy its last row; height 5 with four rows written copies row 3
    // into row 4.
    for (uint32_t r = bottom; r < height; ++r)
        std::memcpy(plane + r * pitch, plane + (bottom - 1) * pitch, width);
}

// ---- Image constructors ----

RuxYuv420Image* RuxYuv420ImageConstructFromPlanesRotated(
    RuxYuv420Image* image, const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
    const uint8_t* v, int32_t vPitch, int32_t width, int32_t height, uint32_t rotation,
    RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    // Only the sign of height has a meaning, bottom-up; a negative width is taken as its magnitude
    // and does not mirror.
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    // The angle is checked first, so a refused rotation returns before any image is built.
    if (!IsRotation(rotation) || !Construct(image, w, h, rotation, bufferAllocator, allocator))
        return nullptr;
    const bool bottomUp = height < 0;
    const Target t = Sideways(rotation) ? TargetOf(image, h, w) : TargetOf(image, w, h);
    // The sizes passed are the source's, while t already carries the exchanged ones. Chroma planes
    // are turned with h / 2 rows, the count the rotation reads.
    RotatePlanes(t, Upright(y, yPitch, h, bottomUp), Upright(u, uPitch, h / 2, bottomUp),
                 Upright(v, vPitch, h / 2, bottomUp), w, h, rotation);
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructFromPlaneData(RuxYuv420Image* image, const uint8_t* y,
                                                     int32_t yPitch, const uint8_t* u,
                                                     int32_t uPitch, const uint8_t* v,
                                                     int32_t vPitch, int32_t width, int32_t height,
                                                     RuxAllocator* bufferAllocator,
                                                     RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    if (!RuxYuv420ImageConstruct(image, w, h, bufferAllocator, allocator))
        return nullptr;
    // Height 0 also counts as bottom-up here, which changes nothing because Upright leaves a plane
    // without rows alone.
    const bool bottomUp = height <= 0;
    CopyPlanes(TargetOf(image, w, h), Upright(y, yPitch, h, bottomUp),
               Upright(u, uPitch, h / 2, bottomUp), Upright(v, vPitch, h / 2, bottomUp), w, h);
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructFromI420Buffer(RuxYuv420Image* image, const uint8_t* data,
                                                      int32_t width, int32_t height,
                                                      RuxAllocator* bufferAllocator,
                                                      RuxAllocator* allocator)
{
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    // The product is formed in size_t, so large pictures do not overflow 32 bits.
    const size_t area = size_t{w} * h;
    const auto pitch = static_cast<int32_t>(w);
    // The buffer is three packed planes without row padding. For 640 x 480 the luma takes 307200
    // bytes, U starts at 307200 and V at 307200 + 76800 = 384000, both with pitch 320. The signed
    // height goes on unchanged, so a bottom-up buffer has each plane turned separately.
    return RuxYuv420ImageConstructFromPlaneData(image, data, pitch, data + area, pitch / 2,
                                                data + area + area / 4, pitch / 2, width, height,
                                                bufferAllocator, allocator);
}

RuxYuv420Image* RuxYuv420ImageConstructFromPlanarBuffers(
    RuxYuv420Image* image, int32_t width, int32_t height, const uint8_t* y, int32_t yPitch,
    const uint8_t* u, int32_t uPitch, const uint8_t* v, int32_t vPitch, int32_t srcWidth,
    int32_t srcHeight, RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    if (!RuxYuv420ImageConstruct(image, w, h, bufferAllocator, allocator))
        return nullptr;
    const Target t = TargetOf(image, w, h);
    // A negative source height is passed as 0 rows, not as a bottom-up picture. The allocator is
    // handed on for the resampler's own needs.
    if (!RuxYuv420ResamplePlanes(y, static_cast<size_t>(yPitch), u, static_cast<size_t>(uPitch), v,
                                 static_cast<size_t>(vPitch), srcWidth,
                                 srcHeight < 0 ? 0u : static_cast<uint32_t>(srcHeight), t.plane[0],
                                 t.pitch[0], t.plane[1], t.pitch[1], t.plane[2], t.pitch[2],
                                 static_cast<int32_t>(w), static_cast<int32_t>(h), allocator))
    {
        // The image is already built, and the caller gets null and has nothing to destruct, so its
        // buffers must be released here.
        RuxYuv420ImageDestruct(image);
        return nullptr;
    }
    // Asks for the path with the same sizes the resampler was given, to learn whether it wrote
    // anything. With path NONE the empty rectangles make Fill paint the image black instead of
    // leaving the new buffers as they were.
    const bool resampled =
        RuxYuv420ResampleChoosePath(srcWidth, srcHeight < 0 ? 0u : static_cast<uint32_t>(srcHeight),
                                    static_cast<int32_t>(w),
                                    static_cast<int32_t>(h)) != RUX_YUV420_RESAMPLE_NONE;
    // A source less than two samples wide or high has no whole chroma pair, so chroma becomes 128
    // while luma can still be resampled.
    const bool chroma = srcWidth >= 2 && srcHeight >= 2;
    Fill(t, resampled ? Rect(w, h) : Rect(0, 0),
         resampled && chroma ? Rect(w / 2, h / 2) : Rect(0, 0));
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructFromNv12Rotated(
    RuxYuv420Image* image, const uint8_t* y, const uint8_t* uv, int32_t pitch, int32_t width,
    int32_t height, uint32_t rotation, RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    if (!IsRotation(rotation) || !Construct(image, w, h, rotation, bufferAllocator, allocator))
        return nullptr;
    // The signed height goes on to the helper, which derives the row count and the direction from
    // it; the target is sized from the magnitudes.
    SemiPlanarRotated(Sideways(rotation) ? TargetOf(image, h, w) : TargetOf(image, w, h), y, uv,
                      pitch, w, height, rotation, false);
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructFromNv21Rotated(
    RuxYuv420Image* image, const uint8_t* y, const uint8_t* vu, int32_t pitch, int32_t width,
    int32_t height, uint32_t rotation, RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    if (!IsRotation(rotation) || !Construct(image, w, h, rotation, bufferAllocator, allocator))
        return nullptr;
    // Differs from the NV12 constructor only in the last argument, which sends the first byte of
    // each pair to V.
    SemiPlanarRotated(Sideways(rotation) ? TargetOf(image, h, w) : TargetOf(image, w, h), y, vu,
                      pitch, w, height, rotation, true);
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructFromUyvyRotated(RuxYuv420Image* image, const uint8_t* data,
                                                       int32_t pitch, int32_t width, int32_t height,
                                                       uint32_t rotation,
                                                       RuxAllocator* bufferAllocator,
                                                       RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    if (!IsRotation(rotation) || !Construct(image, w, h, rotation, bufferAllocator, allocator))
        return nullptr;
    const Target t = Sideways(rotation) ? TargetOf(image, h, w) : TargetOf(image, w, h);
    // The packed kernel takes the signed height itself, so no Upright is applied to the data.
    RuxVideoCommonUyvyToI420RotatedSse2(t.plane[0], t.pitch[0], t.plane[1], t.pitch[1], t.plane[2],
                                        t.pitch[2], data, pitch, w, height,
                                        static_cast<int32_t>(rotation));
    // The kernel converts pixel pairs: an odd last column stays unwritten, which after a
    // rotation by 180 (270) is the first column (row). Chroma rows come rounded up.
    const uint32_t pairs = w / 2, odd = w & 1, chromaRows = (h + 1) / 2;
    // The examples below take a 5 x 4 source: two pairs, one odd column, two chroma rows.
    RuxYuv420Written luma, chroma;
    switch (rotation)
    {
        case 0:
            // Columns 0 to 3 of 5 are written; column 4 is filled from column 3.
            luma = {0, 0, 2 * pairs, h};
            chroma = Rect(pairs, chromaRows);
            break;
        case 180:
            // Turned half round, the missing column is the first: columns 1 to 4 are written and
            // column 0 copies column 1.
            luma = {odd, 0, w, h};
            chroma = Rect(pairs, chromaRows);
            break;
        case 90:
            // The target is 4 x 5 and the source's columns have become rows: rows 0 to 3 are
            // written and row 4 is filled.
            luma = {0, 0, h, 2 * pairs};
            chroma = Rect(chromaRows, pairs);
            break;
        default:
            // Rotation 270, the only other value that passed the check above. Row 0 of the 4 x 5
            // target is the missing one and is filled from row 1.
            luma = {0, odd, h, w};
            // Chroma starts at the plane's origin for all four angles; for the sideways ones its
            // width comes from the rounded-up chroma rows and its height from the pairs.
            chroma = Rect(chromaRows, pairs);
            break;
    }
    Fill(t, luma, chroma);
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructFrom2vuyRotated(RuxYuv420Image* image, const uint8_t* data,
                                                       int32_t pitch, int32_t width, int32_t height,
                                                       uint32_t rotation,
                                                       RuxAllocator* bufferAllocator,
                                                       RuxAllocator* allocator)
{
    // Both names stand for the same byte order, so one conversion serves both.
    return RuxYuv420ImageConstructFromUyvyRotated(image, data, pitch, width, height, rotation,
                                                  bufferAllocator, allocator);
}

RuxYuv420Image* RuxYuv420ImageConstructFromM420(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    if (!RuxYuv420ImageConstruct(image, w, h, bufferAllocator, allocator))
        return nullptr;
    const Target t = TargetOf(image, w, h);
    // The pitch is tripled because M420 stores groups of two luma rows followed by one interleaved
    // chroma row, and the kernel steps from group to group. The signed height goes to the kernel
    // as it is.
    RuxVideoCommonM420ToI420(t.plane[0], t.pitch[0], t.plane[1], t.pitch[1], t.plane[2], t.pitch[2],
                             data, 3 * pitch, w, height);
    // Whole groups only: an odd last luma row and its chroma row are not in the source.
    Fill(t, Rect(w, h & ~1u), Rect(w / 2, h / 2));
    return image;
}

// ---- Converters into the caller's planes ----

void RuxYuv420CopyPlanes(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                         int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch, uint8_t* dstY,
                         size_t dstYPitch, uint8_t* dstU, size_t dstUPitch, uint8_t* dstV,
                         size_t dstVPitch, uint32_t width, int32_t height)
{
    const uint32_t h = Magnitude(height);
    const bool bottomUp = height <= 0;
    // The planes belong to the caller and must have room for chroma rounded up, since CopyPlanes
    // also fills the odd last column and row.
    CopyPlanes(TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, h),
               Upright(srcY, srcYPitch, h, bottomUp), Upright(srcU, srcUPitch, h / 2, bottomUp),
               Upright(srcV, srcVPitch, h / 2, bottomUp), width, h);
}

void RuxYuv420ConvertI422(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                          int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch, uint8_t* dstY,
                          size_t dstYPitch, uint8_t* dstU, size_t dstUPitch, uint8_t* dstV,
                          size_t dstVPitch, uint32_t width, int32_t height)
{
    const uint32_t h = Magnitude(height);
    const bool bottomUp = height < 1;
    const Target t = TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, h);
    const Source y = Upright(srcY, srcYPitch, h, bottomUp);
    // 4:2:2 chroma has as many rows as luma, so it is turned with h rows and not h / 2.
    const Source chroma[2] = {Upright(srcU, srcUPitch, h, bottomUp),
                              Upright(srcV, srcVPitch, h, bottomUp)};
    RuxVideoCommonCopyPlaneSse2(y.start, y.pitch, t.plane[0], t.pitch[0], width, h);
    for (int i = 0; i < 2; ++i)
    {
        // Every two chroma rows are averaged into one. With h = 5, rows 0 to 3 give two rows, and
        // row 4 has no partner and is copied as the third.
        RuxVideoCommonAverageRowPairsSse2(chroma[i].start, chroma[i].pitch, t.plane[i + 1],
                                          t.pitch[i + 1], width / 2, h / 2);
        // An odd height: the last source chroma row becomes the extra last chroma row.
        if (h & 1)
            std::memcpy(t.plane[i + 1] + (h / 2) * t.pitch[i + 1],
                        chroma[i].start + static_cast<ptrdiff_t>(h - 1) * chroma[i].pitch,
                        width / 2);
    }
    // The copy above makes the chroma rows complete, so the height is rounded up here; only an odd
    // last column is left to fill.
    Fill(t, Rect(width, h), Rect(width / 2, (h + 1) / 2));
}

void RuxYuv420ConvertNv12(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                          uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                          const uint8_t* srcUV, int32_t srcPitch, uint32_t width, int32_t height)
{
    // The target takes the magnitude of height, while SemiPlanar gets the signed value because it
    // needs the direction.
    SemiPlanar(
        TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, Magnitude(height)), srcY,
        srcUV, srcPitch, width, height, false);
}

void RuxYuv420ConvertNv21(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                          uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                          const uint8_t* srcVU, int32_t srcPitch, uint32_t width, int32_t height)
{
    SemiPlanar(
        TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, Magnitude(height)), srcY,
        srcVU, srcPitch, width, height, true);
}

void RuxYuv420ConvertNv12Rotated(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                 uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                                 const uint8_t* srcUV, int32_t srcPitch, uint32_t width,
                                 int32_t height, uint32_t rotation)
{
    const uint32_t h = Magnitude(height);
    // For 90 and 270 the caller's planes must hold height x width samples, with pitches to match.
    // Another angle than the four supported leaves them untouched.
    const Target t = Sideways(rotation)
                         ? TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, h, width)
                         : TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, h);
    SemiPlanarRotated(t, srcY, srcUV, srcPitch, width, height, rotation, false);
}

void RuxYuv420ConvertNv21Rotated(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                 uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                                 const uint8_t* srcVU, int32_t srcPitch, uint32_t width,
                                 int32_t height, uint32_t rotation)
{
    const uint32_t h = Magnitude(height);
    const Target t = Sideways(rotation)
                         ? TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, h, width)
                         : TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, h);
    SemiPlanarRotated(t, srcY, srcVU, srcPitch, width, height, rotation, true);
}

void RuxYuv420ConvertNv12Mirrored(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                  uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                                  const uint8_t* srcUV, int32_t srcPitch, uint32_t width,
                                  int32_t height)
{
    // Mirroring is left to right only; a bottom-up source is additionally turned upright.
    SemiPlanarMirrored(
        TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, Magnitude(height)), srcY,
        srcUV, srcPitch, width, height, false);
}

void RuxYuv420ConvertNv21Mirrored(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                  uint8_t* dstV, size_t dstVPitch, const uint8_t* srcY,
                                  const uint8_t* srcVU, int32_t srcPitch, uint32_t width,
                                  int32_t height)
{
    SemiPlanarMirrored(
        TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, Magnitude(height)), srcY,
        srcVU, srcPitch, width, height, true);
}

void RuxYuv420ConvertI420Mirrored(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                                  int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch,
                                  uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                  uint8_t* dstV, size_t dstVPitch, uint32_t width, int32_t height)
{
    const uint32_t rows = Magnitude(height);
    const Target t = TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, rows);
    const Source y = Upright(srcY, srcYPitch, rows, height < 0);
    // U and V are separate planes here, each with half the rows, and both are treated alike in the
    // loop below.
    const Source chroma[2] = {Upright(srcU, srcUPitch, rows / 2, height < 0),
                              Upright(srcV, srcVPitch, rows / 2, height < 0)};
    RuxVideoCommonMirrorPlane(y.start, y.pitch, t.plane[0], t.pitch[0], width, rows);
    // As for the semi-planar sources: an odd width leaves the first chroma column without a pair.
    const uint32_t shift = width & 1;
    for (int i = 0; i < 2; ++i)
        RuxVideoCommonMirrorPlane(chroma[i].start, chroma[i].pitch, t.plane[i + 1] + shift,
                                  t.pitch[i + 1], width / 2, rows / 2);
    // The same rectangle as in SemiPlanarMirrored: from column shift up to the end of the
    // rounded-up width.
    Fill(t, Rect(width, rows), {shift, 0, shift + width / 2, rows / 2});
}

void RuxYuv420RotatePlanes(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                           int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch, uint8_t* dstY,
                           size_t dstYPitch, uint8_t* dstU, size_t dstUPitch, uint8_t* dstV,
                           size_t dstVPitch, uint32_t width, uint32_t height, uint32_t rotation)
{
    const Target t =
        Sideways(rotation)
            ? TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, height, width)
            : TargetOf(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, width, height);
    // The height is unsigned, so the sources are taken as top-down and their pitches go on
    // unchanged.
    RotatePlanes(t, {srcY, srcYPitch}, {srcU, srcUPitch}, {srcV, srcVPitch}, width, height,
                 rotation);
}

void RuxYuv420DemosaicBggr(const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t rows,
                           uint8_t* bgra, size_t bgraPitch)
{
    // Reads a sample with its position clamped to the picture, so that the border needs no special
    // case: row -1 reads row 0. Signed 64-bit coordinates let i - 1 become -1 instead of wrapping.
    // The clamp needs at least one row and column, which holds because the loops run only then.
    auto s = [&](int64_t r, int64_t c)
    {
        r = std::clamp<int64_t>(r, 0, int64_t{rows} - 1);
        c = std::clamp<int64_t>(c, 0, int64_t{width} - 1);
        return uint32_t{src[r * srcPitch + c]};
    };
    for (int64_t i = 0; i < rows; ++i)
    {
        uint8_t* out = bgra + i * bgraPitch;
        for (int64_t j = 0; j < width; ++j, out += 4)
        {
            // In the pattern, even rows hold B G B G and odd rows G R G R. Each pixel keeps its
            // own sample for one colour and takes the other two from means of its neighbours,
            // rounded down.
            const uint32_t centre = s(i, j);
            const uint32_t cross = (s(i - 1, j) + s(i + 1, j) + s(i, j - 1) + s(i, j + 1)) >> 2;
            const uint32_t diagonals =
                (s(i - 1, j - 1) + s(i - 1, j + 1) + s(i + 1, j - 1) + s(i + 1, j + 1)) >> 2;
            const uint32_t vertical = (s(i - 1, j) + s(i + 1, j)) >> 1;
            const uint32_t horizontal = (s(i, j - 1) + s(i, j + 1)) >> 1;
            uint32_t b, g, r;
            // A blue site: the four direct neighbours are green and the four diagonal ones red.
            // With greens 10, 12, 14 and 17 the mean is 53 >> 2 = 13. A red site, the last case,
            // is the mirror image; on green sites the row decides whether blue lies beside the
            // sample or above and below it.
            if (i % 2 == 0 && j % 2 == 0)
                b = centre, g = cross, r = diagonals;
            else if (i % 2 == 0)
                b = horizontal, g = centre, r = vertical;
            else if (j % 2 == 0)
                b = vertical, g = centre, r = horizontal;
            else
                b = diagonals, g = cross, r = centre;
            out[0] = static_cast<uint8_t>(b);
            out[1] = static_cast<uint8_t>(g);
            out[2] = static_cast<uint8_t>(r);
            // The fourth byte is alpha, always opaque.
            out[3] = 255;
        }
    }
}

void RuxYuv420ConvertBayerBggr(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                               uint8_t* dstV, size_t dstVPitch, const uint8_t* src,
                               int32_t srcPitch, uint32_t width, int32_t height)
{
    const uint32_t rows = Magnitude(height);
    if (width == 0 || rows == 0)
        return;
    const size_t pitch = 4 * size_t{width};
    // A temporary BGRA picture of four bytes per pixel, so 640 x 480 takes 1228800 bytes. When it
    // cannot be had, the function returns without writing the planes.
    auto* picture = static_cast<uint8_t*>(std::malloc(pitch * rows));
    if (!picture)
        return;
    // The mosaic is decoded in stored order, whatever the sign of height, because the pattern
    // expects a blue sample at the first stored row and column. The direction is passed on with
    // the signed height in the next call.
    RuxYuv420DemosaicBggr(src, srcPitch, width, rows, picture, pitch);
    RuxVideoCommonBgraToI420Sse2(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, picture,
                                 static_cast<int32_t>(pitch), width, height);
    std::free(picture);
}

// ---- Image operations ----

int32_t RuxYuv420ImageSharpen(const RuxYuv420Image* source, RuxYuv420Image* scratch,
                              RuxYuv420Image* destination, uint32_t level, RuxAllocator* allocator)
{
    RUX_ASSERT(source != NULL);
    RUX_ASSERT(destination != NULL);
    // The result codes are 0 for done, 1 for level 0 (nothing to do), 2 for a level above 6, 3 for
    // a destination smaller than the source and 4 for no memory.
    if (level == 0)
        return 1;
    if (level > 6)
        return 2;
    const uint64_t width = RuxYuv420ImageGetWidth(source);
    const uint64_t height = RuxYuv420ImageGetHeight(source);
    if (RuxYuv420ImageGetWidth(destination) < width ||
        RuxYuv420ImageGetHeight(destination) < height)
        return 3;
    // A scratch image smaller than the source cannot hold the smoothed plane.
    const bool useScratch = scratch && RuxYuv420ImageGetWidth(scratch) >= width &&
                            RuxYuv420ImageGetHeight(scratch) >= height &&
                            RuxPlaneMakeExclusive(RuxYuv420ImageGetY(scratch));
    // Zero for an empty source; no buffer is then allocated and the luma step is skipped.
    const size_t size = static_cast<size_t>(width * height);
    uint8_t* smoothed = nullptr;
    size_t smoothedPitch = static_cast<size_t>(width);
    if (useScratch)
    {
        // The scratch's own luma plane is used with its own pitch. It was made exclusive above, so
        // smoothing cannot write into a plane shared with another image; when that fails, a
        // temporary block is used instead.
        smoothed = RuxYuv420ImageGetStartPixelY(scratch);
        smoothedPitch = RuxYuv420ImageGetPitchY(scratch);
    }
    else if (size)
    {
        smoothed = static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, size));
        if (!smoothed)
            return 4;
    }
    // The destination may be the source (sharpening in place); a luma plane shared with another
    // image gets a private copy first, so only the destination changes.
    const bool lumaOwned = RuxPlaneMakeExclusive(RuxYuv420ImageGetY(destination));
    // The start pointers are fetched only now, after the exclusive copy. When sharpening in place,
    // source and destination are the same image, and an earlier pointer could refer to the plane
    // it shared before. Level 1 hands the kernel 5, level 6 hands it 0.
    if (lumaOwned && size)
        RuxVideoCommonSharpenPlane(RuxYuv420ImageGetStartPixelY(source),
                                   RuxYuv420ImageGetPitchY(source), static_cast<uint32_t>(width),
                                   static_cast<uint32_t>(height), smoothed, smoothedPitch,
                                   RuxYuv420ImageGetStartPixelY(destination),
                                   RuxYuv420ImageGetPitchY(destination), 6 - level);
    // Released before the check for failure, so the early return does not leak the temporary
    // block.
    if (!useScratch && size)
        RuxAllocatorDeallocate(allocator, smoothed, size);
    if (!lumaOwned)
        return 4;
    // Sharpening changes luma alone, so chroma is taken over from the source; in place it is
    // already there.
    if (destination != source)
    {
        RuxPlaneAssign(RuxYuv420ImageGetU(destination), RuxYuv420ImageGetUConst(source));
        RuxPlaneAssign(RuxYuv420ImageGetV(destination), RuxYuv420ImageGetVConst(source));
    }
    RuxPlaneMakeExclusive(RuxYuv420ImageGetU(destination));
    RuxPlaneMakeExclusive(RuxYuv420ImageGetV(destination));
    return 0;
}

bool RuxYuv420ScalePlanes(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                          uint8_t* dstV, size_t dstVPitch, uint32_t dstWidth, uint32_t dstHeight,
                          const uint8_t* srcY, size_t srcYPitch, const uint8_t* srcU,
                          size_t srcUPitch, const uint8_t* srcV, size_t srcVPitch,
                          uint32_t srcWidth, uint32_t srcHeight, RuxAllocator* allocator)
{
    // Widened to 64 bits so that products such as W * H and 3 * W cannot overflow. Capitals are
    // the source, small letters the destination.
    const uint64_t W = srcWidth, H = srcHeight, w = dstWidth, h = dstHeight;
    // Or-ing the four sizes checks them all for oddness at once. Even sizes make chroma exactly
    // half of luma, so no odd edges need filling here.
    if (!W || !H || !w || !h || (W | H | w | h) & 1)
        return false;
    const uint8_t* src[3] = {srcY, srcU, srcV};
    const size_t srcPitch[3] = {srcYPitch, srcUPitch, srcVPitch};
    uint8_t* dst[3] = {dstY, dstU, dstV};
    const size_t dstPitch[3] = {dstYPitch, dstUPitch, dstVPitch};
    auto widthOf = [](uint64_t luma, int i) { return static_cast<uint32_t>(i ? luma / 2 : luma); };

    // The exact ratios have dedicated kernels and must match in both directions; 640 x 480 to 320
    // x 200 falls through to the general path.
    if (W == 2 * w && H == 2 * h)
    {
        const size_t size = static_cast<size_t>(W * H);
        auto* scratch = static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, size));
        if (!scratch)
            return false;
        // One scratch, sized for the luma source, serves all three planes in turn, as chroma needs
        // only a quarter of it.
        for (int i = 0; i < 3; ++i)
            Half(src[i], srcPitch[i], widthOf(w, i), widthOf(h, i), dst[i], dstPitch[i], scratch);
        RuxAllocatorDeallocate(allocator, scratch, size);
        return true;
    }
    // The scratch holds rows of source width but only the destination's row count: 640 x 480 to
    // 160 x 120 needs 640 x 120 = 76800 bytes.
    if (W == 4 * w && H == 4 * h)
    {
        const size_t size = static_cast<size_t>(W * h);
        auto* scratch = static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, size));
        if (!scratch)
            return false;
        for (int i = 0; i < 3; ++i)
            RuxVideoCommonDownscaleQuarter(src[i], srcPitch[i], dst[i], dstPitch[i], scratch,
                                           widthOf(w, i), widthOf(h, i));
        RuxAllocatorDeallocate(allocator, scratch, size);
        return true;
    }
    // Ratio 4:3, such as 640 x 480 to 480 x 360. Cross-multiplying avoids a rounded division.
    // Since the destination is even, the source is a multiple of 8, so the chroma planes have the
    // exact ratio too. No scratch is needed.
    if (3 * W == 4 * w && 3 * H == 4 * h)
    {
        for (int i = 0; i < 3; ++i)
            RuxVideoCommonDownscaleThreeQuarters(src[i], srcPitch[i], dst[i], dstPitch[i],
                                                 widthOf(w, i), widthOf(h, i));
        return true;
    }

    // Scratch: the horizontal kernels' position area, the luma intermediate of 16-bit sums (with
    // two spare elements before and three after each row when the vertical pass comes first) and
    // the chroma intermediate of the vertical pass.
    const bool widthChanges = W != w, heightChanges = H != h;
    // Shrinking the height first leaves fewer rows for the horizontal pass; when the height grows,
    // the horizontal pass goes first and works on the source's rows. The intermediate thus never
    // has more rows than the smaller of the two pictures.
    const bool verticalFirst = h < H;
    const uint64_t midPitch = verticalFirst ? W + 5 : w;
    const uint64_t midRows = verticalFirst ? h : H;
    // Rounded to a multiple of eight bytes by its factors, which also keeps the 16-bit area behind
    // it aligned.
    const size_t positions = static_cast<size_t>(2 * std::max(w, W) * sizeof(uint32_t));
    const size_t lumaMid = widthChanges && heightChanges
                               ? static_cast<size_t>(midPitch * midRows * sizeof(int16_t))
                               : 0;
    const size_t chromaMid = widthChanges && heightChanges ? static_cast<size_t>(W / 2 * h / 2) : 0;
    // For 640 x 480 to 320 x 200: positions 2 x 640 x 4 = 5120, luma 645 x 200 x 2 = 258000,
    // chroma 320 x 200 / 2 = 32000, in all 295120 bytes. When only one direction changes, or none,
    // just the position area remains.
    const size_t size = positions + lumaMid + chromaMid;
    auto* block = static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, size));
    if (!block)
        return false;
    auto* scratch = reinterpret_cast<uint32_t*>(block);
    auto* mid = reinterpret_cast<int16_t*>(block + positions);
    uint8_t* chromaScratch = block + positions + lumaMid;

    if (!widthChanges && !heightChanges)
        RuxVideoCommonCopyPlaneSse2(srcY, static_cast<int32_t>(srcYPitch), dstY, dstYPitch,
                                    srcWidth, srcHeight);
    else if (!heightChanges)
        RuxVideoCommonScaleHorizontal4Tap(srcY, srcYPitch, W, H, dstY, dstYPitch, w, scratch);
    else if (!widthChanges)
        RuxVideoCommonScaleVertical4Tap(srcY, static_cast<int32_t>(srcYPitch), W, H, dstY,
                                        dstYPitch, h);
    else if (verticalFirst)
    {
        // The offset of 2 skips the spare elements before the first row; with pitch W + 5 every
        // row then has two before it and three after it. Both calls must use the same offset and
        // pitch.
        RuxVideoCommonScaleVertical4TapTo16(srcY, static_cast<int32_t>(srcYPitch), W, H, mid + 2,
                                            static_cast<size_t>(midPitch), h);
        RuxVideoCommonScaleHorizontal4TapFrom16(mid + 2, static_cast<size_t>(midPitch), W, h, dstY,
                                                dstYPitch, w, scratch);
    }
    else
    {
        // Here the intermediate is packed, w elements to a row, without spare elements.
        RuxVideoCommonScaleHorizontal4TapTo16(srcY, srcYPitch, W, H, mid, w, w, scratch);
        RuxVideoCommonScaleVertical4TapFrom16(mid, static_cast<int32_t>(w), w, H, dstY, dstYPitch,
                                              h);
    }

    // Exact halves, since odd sizes were refused at the start.
    const uint64_t cW = W / 2, cH = H / 2, cw = w / 2, ch = h / 2;
    for (int i = 1; i < 3; ++i)
    {
        if (!widthChanges && !heightChanges)
            RuxVideoCommonCopyPlaneSse2(src[i], static_cast<int32_t>(srcPitch[i]), dst[i],
                                        dstPitch[i], static_cast<uint32_t>(cW),
                                        static_cast<uint32_t>(cH));
        else if (!heightChanges)
            RuxVideoCommonScaleHorizontalBilinear(src[i], srcPitch[i], cW, cH, dst[i], dstPitch[i],
                                                  cw, scratch);
        else if (!widthChanges)
            RuxVideoCommonScaleVerticalBilinear(src[i], static_cast<int32_t>(srcPitch[i]), cW, cH,
                                                dst[i], dstPitch[i], ch);
        else
        {
            // Chroma runs the vertical pass first whatever order luma took, so its intermediate is
            // always cW x ch bytes, the size reserved above. U and V use it one after the other.
            RuxVideoCommonScaleVerticalBilinear(src[i], static_cast<int32_t>(srcPitch[i]), cW, cH,
                                                chromaScratch, cW, ch);
            RuxVideoCommonScaleHorizontalBilinear(chromaScratch, cW, cW, ch, dst[i], dstPitch[i],
                                                  cw, scratch);
        }
    }
    RuxAllocatorDeallocate(allocator, block, size);
    return true;
}

bool RuxYuv420ImageScaleRect(const RuxYuv420Image* source, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t height, RuxYuv420Image* destination, uint32_t dstX,
                             uint32_t dstY, uint32_t dstWidth, uint32_t dstHeight,
                             RuxAllocator* allocator)
{
    RUX_ASSERT(source != NULL);
    RUX_ASSERT(destination != NULL);
    // The sums are 64-bit, so a left edge near the 32-bit limit cannot wrap round and pass as
    // inside.
    auto inside = [](const RuxYuv420Image* image, uint64_t left, uint64_t top, uint64_t w,
                     uint64_t h) {
        return left + w <= RuxYuv420ImageGetWidth(image) &&
               top + h <= RuxYuv420ImageGetHeight(image);
    };
    if (!inside(source, x, y, width, height) ||
        !inside(destination, dstX, dstY, dstWidth, dstHeight))
        return false;
    // Comes after the bounds check, so a refused rectangle leaves the destination's planes shared,
    // and before the pointers are taken, since separating a plane can move its samples.
    if (!RuxYuv420ImageMakeExclusive(destination))
        return false;
    auto at = [](uint8_t* start, uint64_t pitch, uint32_t left, uint32_t top)
    { return start + top * pitch + left; };
    const uint64_t sy = RuxYuv420ImageGetPitchY(source), su = RuxYuv420ImageGetPitchU(source),
                   sv = RuxYuv420ImageGetPitchV(source);
    const uint64_t dy = RuxYuv420ImageGetPitchY(destination),
                   du = RuxYuv420ImageGetPitchU(destination),
                   dv = RuxYuv420ImageGetPitchV(destination);
    // Chroma offsets are half the luma ones: a rectangle at (10, 6) starts at chroma (5, 3). Odd
    // or zero rectangle sizes are refused by the callee, which then returns false.
    return RuxYuv420ScalePlanes(
        at(RuxYuv420ImageGetStartPixelY(destination), dy, dstX, dstY), dy,
        at(RuxYuv420ImageGetStartPixelU(destination), du, dstX / 2, dstY / 2), du,
        at(RuxYuv420ImageGetStartPixelV(destination), dv, dstX / 2, dstY / 2), dv, dstWidth,
        dstHeight, at(RuxYuv420ImageGetStartPixelY(source), sy, x, y), sy,
        at(RuxYuv420ImageGetStartPixelU(source), su, x / 2, y / 2), su,
        at(RuxYuv420ImageGetStartPixelV(source), sv, x / 2, y / 2), sv, width, height, allocator);
}

bool RuxYuv420ImageScale(const RuxYuv420Image* source, RuxYuv420Image* destination,
                         RuxAllocator* allocator)
{
    RUX_ASSERT(source != NULL);
    RUX_ASSERT(destination != NULL);
    // The whole of both pictures, so the ratio follows from their sizes.
    return RuxYuv420ImageScaleRect(
        source, 0, 0, static_cast<uint32_t>(RuxYuv420ImageGetWidth(source)),
        static_cast<uint32_t>(RuxYuv420ImageGetHeight(source)), destination, 0, 0,
        static_cast<uint32_t>(RuxYuv420ImageGetWidth(destination)),
        static_cast<uint32_t>(RuxYuv420ImageGetHeight(destination)), allocator);
}
