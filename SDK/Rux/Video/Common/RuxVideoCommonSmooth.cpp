/*
 * Smooths 8-bit planes with rounded integer weights that keep a flat area unchanged, and sharpens
 * them by adding back detail found in a smoothed copy. The functions ending in Plain do the work
 * row by row; the others fetch a kernel from slots 70 to 73 of a shared table and pass their
 * arguments on. The smoothers read neighbouring source rows while they write, so they need a
 * separate destination, whereas the sharpener finishes its smoothed plane first. The edge flags
 * say whether samples beyond an edge may be read.
 */
#include "RuxVideoCommonSmooth.h"

#include <algorithm>
#include <cstring>

#include "RuxVideoCommonTable.h"

namespace
{
// The 3x3 kernel at column c of row s, with the rows above (n) and below (b).
uint8_t Smooth3x3(const uint8_t* n, const uint8_t* s, const uint8_t* b, size_t c)
{
    // The weights are 8 and eight times 1, so the sum is at most 16 * 255 and the result needs no
    // clamp. A lone 100 among zeros becomes 808 >> 4 = 50. Column c needs a neighbour on both
    // sides.
    const uint32_t sum =
        8 * s[c] + n[c - 1] + n[c] + n[c + 1] + s[c - 1] + s[c + 1] + b[c - 1] + b[c] + b[c + 1];
    return static_cast<uint8_t>((sum + 8) >> 4);
}

// A row with its first and last sample copied and the 3x3 kernel between.
void SmoothRow(const uint8_t* n, const uint8_t* s, const uint8_t* b, uint32_t width, uint8_t* d)
{
    // Width must be at least 1; at 1 or 2 these copies are the whole row and the loop does not
    // run.
    d[0] = s[0];
    d[width - 1] = s[width - 1];
    for (size_t c = 1; c + 1 < width; ++c) d[c] = Smooth3x3(n, s, b, c);
}

void CopyRows(const uint8_t* src, size_t srcPitch, uint32_t width, uint32_t height, uint8_t* dst,
              size_t dstPitch)
{
    for (uint32_t r = 0; r < height; ++r)
        std::memmove(dst + r * dstPitch, src + r * srcPitch, width);
}
}  // namespace

void RuxVideoCommonSmoothPlaneWithEdgesPlain(const uint8_t* src, size_t srcPitch, uint32_t width,
                                             uint32_t height, uint8_t* dst, size_t dstPitch,
                                             bool rowAbove, bool rowBelow)
{
    // A single row may have no neighbour at all, and the border formula below needs one. From two
    // rows on, a row lacks at most one of them.
    if (height < 2)
    {
        CopyRows(src, srcPitch, width, height, dst, dstPitch);
        return;
    }
    // Width has to be at least 2, because the end samples also read s[1] and s[last - 1].
    const size_t last = width - 1;
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        // Computed for every row, but read only if hasAbove says the row exists; the same goes for
        // b and hasBelow.
        const uint8_t* n = s - srcPitch;
        const uint8_t* b = s + srcPitch;
        uint8_t* d = dst + r * dstPitch;
        const bool hasAbove = r > 0 || rowAbove;
        const bool hasBelow = r + 1 < height || rowBelow;
        if (hasAbove && hasBelow)
        {
            // The missing column is left out and the centre weighs 3, so the weights still add up
            // to 8: 3 + 5 * 1.
            d[0] = static_cast<uint8_t>((3 * s[0] + n[0] + b[0] + s[1] + n[1] + b[1] + 4) >> 3);
            d[last] = static_cast<uint8_t>(
                (3 * s[last] + n[last] + b[last] + s[last - 1] + n[last - 1] + b[last - 1] + 4) >>
                3);
            for (size_t c = 1; c < last; ++c) d[c] = Smooth3x3(n, s, b, c);
            continue;
        }
        // A border row: its one neighbouring row counts twice.
        const uint8_t* o = hasAbove ? n : b;
        // Corner weights are 2, 1 and 1: samples 100, 50 beside it and 20 in the other row give
        // 272 >> 2 = 68.
        d[0] = static_cast<uint8_t>((2 * s[0] + s[1] + o[0] + 2) >> 2);
        d[last] = static_cast<uint8_t>((2 * s[last] + s[last - 1] + o[last] + 2) >> 2);
        for (size_t c = 1; c < last; ++c)
            d[c] = static_cast<uint8_t>((4 * s[c] + 2 * o[c] + s[c - 1] + s[c + 1] + 4) >> 3);
    }
}

void RuxVideoCommonSmoothPlanePlain(const uint8_t* src, size_t srcPitch, uint32_t width,
                                    uint32_t height, uint8_t* dst, size_t dstPitch, bool rowAbove,
                                    bool rowBelow)
{
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        uint8_t* d = dst + r * dstPitch;
        // A border row without a readable neighbour is copied unchanged here, not smoothed from
        // one side as in the variant with edges.
        if ((r == 0 && !rowAbove) || (r + 1 == height && !rowBelow))
            std::memmove(d, s, width);
        else
            SmoothRow(s - srcPitch, s, s + srcPitch, width, d);
    }
}

void RuxVideoCommonSmoothPlane5x5Plain(const uint8_t* src, size_t srcPitch, uint32_t width,
                                       uint32_t height, uint8_t* dst, size_t dstPitch, uint32_t,
                                       bool left, bool right, bool top, bool bottom,
                                       uint32_t strength)
{
    if (height < 2)
    {
        CopyRows(src, srcPitch, width, height, dst, dstPitch);
        return;
    }
    // The 24 other samples weigh strength each, so the total stays 256. A strength of up to 10
    // keeps the centre weight from going below zero; 10 leaves 16.
    const uint32_t centre = 256 - 24 * strength;
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        uint8_t* d = dst + r * dstPitch;
        // The window reaches two rows each way, so without a flag the two outermost rows are
        // copied. Adding 2 to r avoids the unsigned wrap that height - 2 would have for small
        // planes.
        const bool rowCopied = (!top && r < 2) || (!bottom && r + 2 >= height);
        for (uint32_t c = 0; c < width; ++c)
        {
            if (rowCopied || (!left && c < 2) || (!right && c + 2 >= width))
            {
                d[c] = s[c];
                continue;
            }
            uint32_t window = 0;
            // Signed offsets and a signed pitch are needed, since a negative dy times a size_t
            // would wrap.
            for (ptrdiff_t dy = -2; dy <= 2; ++dy)
            {
                const uint8_t* w = s + dy * static_cast<ptrdiff_t>(srcPitch) + c;
                window += w[-2] + w[-1] + w[0] + w[1] + w[2];
            }
            // At strength 4, a 200 among 24 samples of 100 gives (200 * 160 + 4 * 2400 + 128) >> 8
            // = 163.
            const uint32_t others = window - s[c];
            d[c] = static_cast<uint8_t>((s[c] * centre + strength * others + 128) >> 8);
        }
    }
}

// The caller provides smoothed as a full plane apart from src. Width and height must be at least
// 1, as the first and last row are copied without a check.
void RuxVideoCommonSharpenPlanePlain(const uint8_t* src, size_t srcPitch, uint32_t width,
                                     uint32_t height, uint8_t* smoothed, size_t smoothedPitch,
                                     uint8_t* dst, size_t dstPitch, uint32_t shift)
{
    // The smoothed plane is finished before any output is written, so dst may be src.
    std::memcpy(smoothed, src, width);
    for (uint32_t r = 1; r + 1 < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        SmoothRow(s - srcPitch, s, s + srcPitch, width, smoothed + r * smoothedPitch);
    }
    std::memcpy(smoothed + (height - 1) * smoothedPitch, src + (height - 1) * srcPitch, width);

    // In place, the border rows already hold their samples, and memcpy must not be given
    // overlapping ranges.
    if (dst != src)
    {
        std::memcpy(dst, src, width);
        std::memcpy(dst + (height - 1) * dstPitch, src + (height - 1) * srcPitch, width);
    }
    for (uint32_t r = 1; r + 1 < height; ++r)
    {
        const uint8_t* s = src + r * srcPitch;
        const uint8_t* m = smoothed + r * smoothedPitch;
        const uint8_t* mn = m - smoothedPitch;
        const uint8_t* mb = m + smoothedPitch;
        uint8_t* d = dst + r * dstPitch;
        d[0] = s[0];
        d[width - 1] = s[width - 1];
        for (size_t c = 1; c + 1 < width; ++c)
        {
            // Zero where the smoothed plane is flat. With m[c] at 110 and its neighbours at 100 it
            // is 880 - 800 = 80, and a shift of 3 adds 10 to the source sample.
            const int32_t detail = 8 * m[c] - (mn[c - 1] + mn[c] + mn[c + 1] + m[c - 1] + m[c + 1] +
                                               mb[c - 1] + mb[c] + mb[c + 1]);
            d[c] = static_cast<uint8_t>(std::clamp(s[c] + (detail >> shift), 0, 255));
        }
    }
}

void RuxVideoCommonSmoothPlaneWithEdges(const uint8_t* src, size_t srcPitch, uint32_t width,
                                        uint32_t height, uint8_t* dst, size_t dstPitch,
                                        bool rowAbove, bool rowBelow)
{
    // Slots 70 and 71 share one kernel type, so the compiler would not notice swapped numbers.
    RuxVideoCommonSlot<RuxVideoSmoothKernel>(70)(src, srcPitch, width, height, dst, dstPitch,
                                                 rowAbove, rowBelow);
}

void RuxVideoCommonSmoothPlane(const uint8_t* src, size_t srcPitch, uint32_t width, uint32_t height,
                               uint8_t* dst, size_t dstPitch, bool rowAbove, bool rowBelow)
{
    RuxVideoCommonSlot<RuxVideoSmoothKernel>(71)(src, srcPitch, width, height, dst, dstPitch,
                                                 rowAbove, rowBelow);
}

void RuxVideoCommonSmoothPlane5x5(const uint8_t* src, size_t srcPitch, uint32_t width,
                                  uint32_t height, uint8_t* dst, size_t dstPitch, uint32_t unused,
                                  bool left, bool right, bool top, bool bottom, uint32_t strength)
{
    RuxVideoCommonSlot<RuxVideoSmooth5x5Kernel>(72)(src, srcPitch, width, height, dst, dstPitch,
                                                    unused, left, right, top, bottom, strength);
}

void RuxVideoCommonSharpenPlane(const uint8_t* src, size_t srcPitch, uint32_t width,
                                uint32_t height, uint8_t* smoothed, size_t smoothedPitch,
                                uint8_t* dst, size_t dstPitch, uint32_t shift)
{
    RuxVideoCommonSlot<RuxVideoSharpenKernel>(73)(src, srcPitch, width, height, smoothed,
                                                  smoothedPitch, dst, dstPitch, shift);
}
