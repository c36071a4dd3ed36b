/*
 * Rearranges 8-bit planes: copying, splitting interleaved pairs, mirroring, rotating, flipping and
 * unpacking M420, with row-pair averaging as the one operation that computes new sample values.
 * The functions ending in Plain are the portable loops, and they reach their rows through a shared
 * helper that accepts negative pitches. Most of the functions without that ending fetch a kernel
 * from a numbered table slot and forward their arguments unchanged. Mirroring a whole I420 picture
 * has no slot and runs the portable row loop directly. No state is kept here between calls.
 */
#include "RuxVideoCommonRearrange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "RuxVideoCommonTable.h"

namespace
{
// Row i of a plane whose pitch may be negative.
template <typename T, typename P>
T* RowOf(T* plane, P pitch, int64_t i)
{
    // Index and pitch are both signed and widened before the multiplication, so a negative pitch
    // steps backwards instead of wrapping: row 2 at pitch -16 is plane - 32.
    return plane + i * static_cast<ptrdiff_t>(pitch);
}

// Where a sample at (column x, row y) of a width x height source lands after a clockwise
// rotation; 0, 90 and 180 are themselves, anything else is 270.
struct Rotated
{
    uint32_t column, row;
};
// Needs x < width and y < height, or the unsigned subtractions wrap. For quarter turns the
// destination is height wide and width high. In a 4 x 2 source at 90, sample (0, 1) goes to column
// 0, row 0, and the top row becomes column 1.
Rotated Rotate(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t rotation)
{
    switch (rotation)
    {
        case 0:
            return {x, y};
        case 90:
            return {height - 1 - y, x};
        case 180:
            return {width - 1 - x, height - 1 - y};
        default:
            return {y, width - 1 - x};
    }
}

void SwapRows(uint8_t* a, uint8_t* b, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x) std::swap(a[x], b[x]);
}

// Works in place by swapping each row with its counterpart, and stops at the middle because going
// on would undo the swaps. Five rows swap 0 with 4 and 1 with 3 while row 2 stays; zero or one row
// is left alone.
void FlipRows(uint8_t* plane, size_t pitch, uint32_t width, uint32_t rows)
{
    for (uint32_t i = 0; i < rows / 2; ++i)
        SwapRows(RowOf(plane, pitch, i), RowOf(plane, pitch, rows - 1 - i), width);
}

// Source and destination must not overlap, since the first write of a row lands on its last column
// before that column has been read. The source pitch is 64-bit so that a caller can negate any
// 32-bit pitch.
void MirrorRows(const uint8_t* src, int64_t srcPitch, uint8_t* dst, size_t dstPitch, uint32_t width,
                uint32_t rows)
{
    for (uint32_t i = 0; i < rows; ++i)
    {
        const uint8_t* s = RowOf(src, srcPitch, i);
        uint8_t* d = RowOf(dst, dstPitch, i);
        for (uint32_t x = 0; x < width; ++x) d[width - 1 - x] = s[x];
    }
}
}  // namespace

void RuxVideoCommonCopyPlanePlain(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                  size_t dstPitch, uint32_t width, uint32_t height)
{
    // memmove tolerates a row overlapping its own destination. Rows go in ascending order, though,
    // so a destination row must not cover a source row that is still to be copied.
    for (uint32_t i = 0; i < height; ++i)
        std::memmove(RowOf(dst, dstPitch, i), RowOf(src, srcPitch, i), width);
}

// The height counts destination rows, so the source must supply twice as many.
void RuxVideoCommonAverageRowPairsPlain(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                        size_t dstPitch, uint32_t width, uint32_t height)
{
    for (uint32_t i = 0; i < height; ++i)
    {
        // The index is widened before doubling, so 2 * i cannot wrap in 32 bits.
        const uint8_t* top = RowOf(src, srcPitch, 2 * int64_t{i});
        const uint8_t* bottom = RowOf(src, srcPitch, 2 * int64_t{i} + 1);
        uint8_t* d = RowOf(dst, dstPitch, i);
        // The sum is formed in int and halves round up: 40 and 41 give 41, and 255 with 255 gives
        // 511 >> 1 = 255, which still fits a byte.
        for (uint32_t x = 0; x < width; ++x)
            d[x] = static_cast<uint8_t>((top[x] + bottom[x] + 1) >> 1);
    }
}

// The width counts pairs, so a source row spans 2 * widthInPairs bytes while each destination row
// receives half of that. Even bytes go to the first plane, odd bytes to the second.
void RuxVideoCommonSplitPlanePlain(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                   size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                   uint32_t widthInPairs, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = RowOf(src, srcPitch, y);
        uint8_t* a = RowOf(dstA, dstAPitch, y);
        uint8_t* b = RowOf(dstB, dstBPitch, y);
        for (uint32_t x = 0; x < widthInPairs; ++x)
        {
            a[x] = s[2 * x];
            b[x] = s[2 * x + 1];
        }
    }
}

void RuxVideoCommonMirrorPlanePlain(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint32_t width, uint32_t height)
{
    MirrorRows(src, srcPitch, dst, dstPitch, width, height);
}

// Splits and mirrors in one pass. The order of the pairs is reversed but not the bytes inside a
// pair, so U0 V0 U1 V1 becomes U1 U0 in one plane and V1 V0 in the other.
void RuxVideoCommonSplitPlaneMirroredPlain(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                           size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                           uint32_t widthInPairs, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = RowOf(src, srcPitch, y);
        uint8_t* a = RowOf(dstA, dstAPitch, y);
        uint8_t* b = RowOf(dstB, dstBPitch, y);
        for (uint32_t x = 0; x < widthInPairs; ++x)
        {
            a[widthInPairs - 1 - x] = s[2 * x];
            b[widthInPairs - 1 - x] = s[2 * x + 1];
        }
    }
}

void RuxVideoCommonRotatePlanePlain(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint32_t width, uint32_t height,
                                    uint32_t rotation)
{
    // An unlisted angle leaves the destination untouched; without this check the helper's default
    // case would rotate it as 270.
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return;
    if (rotation == 0)
    {
        // At angle 0 a plane given as its own destination is already in place. The other angles
        // scatter samples over the plane, so there the two must not overlap.
        if (src != dst)
            RuxVideoCommonCopyPlanePlain(src, srcPitch, dst, dstPitch, width, height);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = RowOf(src, srcPitch, y);
        for (uint32_t x = 0; x < width; ++x)
        {
            const Rotated to = Rotate(x, y, width, height, rotation);
            RowOf(dst, dstPitch, to.row)[to.column] = s[x];
        }
    }
}

// Coordinates are in pairs, and both planes get the same target position. There is no angle check
// as in the single-plane rotation: whatever is not 0, 90 or 180 turns by 270.
void RuxVideoCommonSplitPlaneRotatedPlain(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                          size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                          uint32_t widthInPairs, uint32_t height, uint32_t rotation)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = RowOf(src, srcPitch, y);
        for (uint32_t x = 0; x < widthInPairs; ++x)
        {
            const Rotated to = Rotate(x, y, widthInPairs, height, rotation);
            RowOf(dstA, dstAPitch, to.row)[to.column] = s[2 * x];
            RowOf(dstB, dstBPitch, to.row)[to.column] = s[2 * x + 1];
        }
    }
}

// Each group is two luma rows followed by one row of interleaved chroma, all width bytes apart;
// groupPitch leads from one group to the next, not from row to row.
void RuxVideoCommonM420ToI420Plain(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                   uint8_t* dstV, size_t dstVPitch, const uint8_t* src,
                                   int32_t groupPitch, uint32_t width, int32_t height)
{
    const bool bottomUp = height < 0;
    // The magnitude is taken in 64 bits because the most negative 32-bit height has no positive
    // counterpart. Halving drops an odd last row: 5 rows make 2 groups.
    const uint32_t groups = static_cast<uint32_t>(std::abs(int64_t{height}) / 2);
    for (uint32_t g = 0; g < groups; ++g)
    {
        const uint8_t* group = RowOf(src, groupPitch, bottomUp ? groups - 1 - g : g);
        // Reversing the groups alone would leave each luma pair in the wrong order. For height -4
        // the output rows come from group 1 second, group 1 first, group 0 second, group 0 first.
        const uint8_t* first = bottomUp ? group + width : group;
        const uint8_t* second = bottomUp ? group : group + width;
        std::memcpy(RowOf(dstY, dstYPitch, 2 * int64_t{g}), first, width);
        std::memcpy(RowOf(dstY, dstYPitch, 2 * int64_t{g} + 1), second, width);
        // Only one row is split, so its row index is always 0 and the zero pitches have no effect.
        RuxVideoCommonSplitPlanePlain(group + 2 * size_t{width}, 0, RowOf(dstU, dstUPitch, g), 0,
                                      RowOf(dstV, dstVPitch, g), 0, width / 2, 1);
    }
}

void RuxVideoCommonFlipI420Plain(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                 size_t vPitch, uint32_t width, uint32_t height)
{
    FlipRows(y, yPitch, width, height);
    // Below four luma rows there is at most one chroma row, so there is nothing to exchange.
    if (height < 4)
        return;
    FlipRows(u, uPitch, width / 2, height / 2);
    FlipRows(v, vPitch, width / 2, height / 2);
}

void RuxVideoCommonMirrorI420(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU,
                              int32_t srcUPitch, const uint8_t* srcV, int32_t srcVPitch,
                              uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                              uint8_t* dstV, size_t dstVPitch, uint32_t width, int32_t height)
{
    const bool bottomUp = height < 0;
    const uint32_t rows = static_cast<uint32_t>(std::abs(int64_t{height}));
    // This count also fixes the row at which a bottom-up walk begins: height -5 reads three chroma
    // rows starting at row 2, while height 5 reads two starting at row 0.
    const uint32_t chromaRows = bottomUp ? (rows + 1) / 2 : rows / 2;
    // A bottom-up plane starts at its last row and walks upwards.
    auto mirror = [&](const uint8_t* src, int32_t pitch, uint8_t* dst, size_t dstPitch, uint32_t w,
                      uint32_t n)
    {
        // With no rows, n - 1 would wrap to 4294967295 and the start address below would lie far
        // outside the plane.
        if (n == 0)
            return;
        // Start and step are chosen together: four rows at pitch 16 read bottom-up start at src +
        // 48 and step by -16. The output is always written top-down.
        const int64_t step = bottomUp ? -int64_t{pitch} : int64_t{pitch};
        const uint8_t* first = bottomUp ? RowOf(src, pitch, n - 1) : src;
        MirrorRows(first, step, dst, dstPitch, w, n);
    };
    mirror(srcY, srcYPitch, dstY, dstYPitch, width, rows);
    mirror(srcU, srcUPitch, dstU, dstUPitch, width / 2, chromaRows);
    mirror(srcV, srcVPitch, dstV, dstVPitch, width / 2, chromaRows);
}

void RuxVideoCommonCopyPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, size_t dstPitch,
                             uint32_t width, uint32_t height)
{
    RuxVideoCommonSlot<RuxVideoPlaneKernel>(0)(src, srcPitch, dst, dstPitch, width, height);
}

void RuxVideoCommonAverageRowPairs(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                   size_t dstPitch, uint32_t width, uint32_t height)
{
    // Slots 0, 1 and 3 are called through the same kernel type, so a mistaken index among them
    // would still compile and merely run a different operation.
    RuxVideoCommonSlot<RuxVideoPlaneKernel>(1)(src, srcPitch, dst, dstPitch, width, height);
}

void RuxVideoCommonSplitPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dstA, size_t dstAPitch,
                              uint8_t* dstB, size_t dstBPitch, uint32_t widthInPairs,
                              uint32_t height)
{
    RuxVideoCommonSlot<RuxVideoSplitPlaneKernel>(2)(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch,
                                                    widthInPairs, height);
}

void RuxVideoCommonMirrorPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, size_t dstPitch,
                               uint32_t width, uint32_t height)
{
    RuxVideoCommonSlot<RuxVideoPlaneKernel>(3)(src, srcPitch, dst, dstPitch, width, height);
}

void RuxVideoCommonSplitPlaneMirrored(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                      size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                      uint32_t widthInPairs, uint32_t height)
{
    // Shares its kernel type with slot 2, the unmirrored split, so only the number tells the two
    // apart.
    RuxVideoCommonSlot<RuxVideoSplitPlaneKernel>(4)(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch,
                                                    widthInPairs, height);
}

void RuxVideoCommonRotatePlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, size_t dstPitch,
                               uint32_t width, uint32_t height, uint32_t rotation)
{
    // The angle is passed on unchecked; dealing with an unlisted one is left to the kernel, and
    // the portable form then writes nothing.
    RuxVideoCommonSlot<RuxVideoRotatePlaneKernel>(5)(src, srcPitch, dst, dstPitch, width, height,
                                                     rotation);
}

void RuxVideoCommonSplitPlaneRotated(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                     size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                     uint32_t widthInPairs, uint32_t height, uint32_t rotation)
{
    RuxVideoCommonSlot<RuxVideoSplitPlaneRotatedKernel>(6)(
        src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, widthInPairs, height, rotation);
}

void RuxVideoCommonM420ToI420(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                              uint8_t* dstV, size_t dstVPitch, const uint8_t* src,
                              int32_t groupPitch, uint32_t width, int32_t height)
{
    // The signed height goes through as it is, because the kernel derives the bottom-up order from
    // its sign.
    RuxVideoCommonSlot<RuxVideoM420Kernel>(24)(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch,
                                               src, groupPitch, width, height);
}

void RuxVideoCommonFlipI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                            size_t vPitch, uint32_t width, uint32_t height)
{
    RuxVideoCommonSlot<RuxVideoFlipI420Kernel>(25)(y, yPitch, u, uPitch, v, vPitch, width, height);
}
