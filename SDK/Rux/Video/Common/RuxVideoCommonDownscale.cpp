/*
 * Shrinks 8-bit planes to a half, a quarter or three quarters of their size with rounded integer
 * filters, or to a half by dropping samples. Width and height count output samples, so the source
 * region is larger by the inverse of the scale. The Plain functions are scalar loops; their
 * counterparts without the suffix fetch a kernel from slots 58 to 61 and pass their arguments on
 * unchanged. Only the quarter scale needs working memory, which the caller supplies, and nothing
 * is kept between calls.
 */
#include "RuxVideoCommonDownscale.h"

#include <algorithm>

#include "RuxVideoCommonTable.h"

void RuxVideoCommonDownscaleHalfPlain(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                      size_t dstPitch, uint32_t width, uint32_t height,
                                      bool rowAbove, bool rowBelow)
{
    // The sixteen weights add up to 64, which is why the sum starts at 32 for rounding and is
    // shifted right by 6. A flat area keeps its value, and the largest sum, 255 * 64 + 32 = 16352,
    // shifts to 255, so no clamp is needed.
    static constexpr uint32_t kWeights[4][4] = {
        {1, 2, 2, 1}, {2, 11, 11, 2}, {2, 11, 11, 2}, {1, 2, 2, 1}};
    // Signed 64-bit arithmetic is used because the first row and column of the filter window have
    // index -1.
    const int64_t lastRow = 2 * static_cast<int64_t>(height) - 1;
    const int64_t lastColumn = 2 * static_cast<int64_t>(width) - 1;
    for (uint32_t i = 0; i < height; ++i, dst += dstPitch)
    {
        const uint8_t* rows[4];
        for (int k = 0; k < 4; ++k)
        {
            int64_t r = 2 * static_cast<int64_t>(i) - 1 + k;
            // Output row i reads source rows 2i - 1 to 2i + 2. For i = 0 that includes row -1,
            // which is read only if rowAbove says it exists; otherwise row 0 is used twice.
            // Likewise, with height 4 the last window is rows 5 to 8, and without rowBelow row 8
            // is replaced by row 7.
            if (r < 0 && !rowAbove)
                r = 0;
            if (r > lastRow && !rowBelow)
                r = lastRow;
            // The pitch is cast to a signed type so that r = -1 steps back one row.
            rows[k] = src + r * static_cast<ptrdiff_t>(srcPitch);
        }
        for (uint32_t j = 0; j < width; ++j)
        {
            uint32_t sum = 32;
            for (int k = 0; k < 4; ++k)
            {
                for (int m = 0; m < 4; ++m)
                {
                    // Columns have no flags like those for rows and are always clamped: output
                    // column 0 reads source columns 0, 0, 1 and 2.
                    const int64_t c =
                        std::clamp<int64_t>(2 * static_cast<int64_t>(j) - 1 + m, 0, lastColumn);
                    sum += kWeights[k][m] * rows[k][c];
                }
            }
            dst[j] = static_cast<uint8_t>(sum >> 6);
        }
    }
}

void RuxVideoCommonDownscaleHalfBoxPlain(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                         size_t dstPitch, uint32_t width, uint32_t height)
{
    for (uint32_t i = 0; i < height; ++i, src += 2 * srcPitch, dst += dstPitch)
    {
        const uint8_t* below = src + srcPitch;
        // Averages each 2x2 group, with the 2 rounding to nearest and halves up: 1, 2, 2, 2 sum to
        // 7, and (7 + 2) >> 2 is 2.
        for (uint32_t j = 0; j < width; ++j)
            dst[j] = static_cast<uint8_t>(
                (src[2 * j] + src[2 * j + 1] + below[2 * j] + below[2 * j + 1] + 2) >> 2);
    }
}

void RuxVideoCommonDownscaleQuarterPlain(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                         size_t dstPitch, uint8_t* scratch, uint32_t width,
                                         uint32_t height)
{
    // Each output row has its own stretch of 4 * width bytes in scratch, so the buffer must hold 4
    // * width * height bytes.
    const size_t columns = 4 * static_cast<size_t>(width);
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* s = src + 4 * static_cast<size_t>(i) * srcPitch;
        uint8_t* t = scratch + columns * i;
        // The vertical pass comes first, with weights 1, 3, 3, 1 over 8, and is rounded to 8 bits
        // before the horizontal pass reads it. Swapping the passes could change results by that
        // rounding.
        for (size_t c = 0; c < columns; ++c)
            t[c] = static_cast<uint8_t>(
                (s[c] + 3 * s[srcPitch + c] + 3 * s[2 * srcPitch + c] + s[3 * srcPitch + c] + 4) >>
                3);
        uint8_t* out = dst + i * dstPitch;
        for (uint32_t j = 0; j < width; ++j)
            out[j] = static_cast<uint8_t>(
                (t[4 * j] + 3 * t[4 * j + 1] + 3 * t[4 * j + 2] + t[4 * j + 3] + 4) >> 3);
    }
}

void RuxVideoCommonDownscaleThreeQuartersPlain(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                               size_t dstPitch, uint32_t width, uint32_t height)
{
    // Every step turns 4x4 source samples into 3x3 outputs, so width and height must be multiples
    // of 3; a width of 4 would write 6 columns.
    for (uint32_t i = 0; i < height; i += 3)
    {
        // Output row 3 maps to source row 4: the division comes first and is exact because i is a
        // multiple of 3.
        const uint8_t* r0 = src + (static_cast<size_t>(i) / 3 * 4) * srcPitch;
        const uint8_t* r1 = r0 + srcPitch;
        const uint8_t* r2 = r1 + srcPitch;
        const uint8_t* r3 = r2 + srcPitch;
        uint8_t* d0 = dst + static_cast<size_t>(i) * dstPitch;
        uint8_t* d1 = d0 + dstPitch;
        uint8_t* d2 = d1 + dstPitch;
        for (uint32_t j = 0; j < width; j += 3, r0 += 4, r1 += 4, r2 += 4, r3 += 4)
        {
            // The weights 177, 36, 36 and 7 add up to 256, so adding 128 and shifting by 8 rounds
            // to nearest and preserves flat areas.
            auto corner = [](uint32_t near, uint32_t side, uint32_t other, uint32_t diagonal) {
                return static_cast<uint8_t>(
                    (177 * near + 36 * side + 36 * other + 7 * diagonal + 128) >> 8);
            };
            // The weights add up to only 128 because near and far are each the sum of two samples,
            // which brings the total back to 256.
            auto edge = [](uint32_t near, uint32_t far)
            { return static_cast<uint8_t>((107 * near + 21 * far + 128) >> 8); };
            d0[j] = corner(r0[0], r0[1], r1[0], r1[1]);
            d0[j + 1] = edge(r0[1] + r0[2], r1[1] + r1[2]);
            d0[j + 2] = corner(r0[3], r0[2], r1[3], r1[2]);
            d1[j] = edge(r1[0] + r2[0], r1[1] + r2[1]);
            d1[j + 1] = static_cast<uint8_t>((r1[1] + r1[2] + r2[1] + r2[2] + 2) >> 2);
            d1[j + 2] = edge(r1[3] + r2[3], r1[2] + r2[2]);
            // The bottom row mirrors the top one: r3 is now the near row and r2 the far one.
            d2[j] = corner(r3[0], r3[1], r2[0], r2[1]);
            d2[j + 1] = edge(r3[1] + r3[2], r2[1] + r2[2]);
            d2[j + 2] = corner(r3[3], r3[2], r2[3], r2[2]);
        }
    }
}

void RuxVideoCommonDecimateHalf(const uint8_t* src, size_t srcPitch, uint8_t* dst, size_t dstPitch,
                                uint32_t width, uint32_t height)
{
    // Keeps the top-left sample of each 2x2 group without any filtering, and does not go through
    // the table.
    for (uint32_t i = 0; i < height; ++i, src += 2 * srcPitch, dst += dstPitch)
        for (uint32_t j = 0; j < width; ++j) dst[j] = src[2 * j];
}

void RuxVideoCommonDownscaleHalf(const uint8_t* src, size_t srcPitch, uint8_t* dst, size_t dstPitch,
                                 uint32_t width, uint32_t height, bool rowAbove, bool rowBelow)
{
    // This slot has a kernel type of its own because of the two row flags.
    RuxVideoCommonSlot<RuxVideoDownscaleHalfKernel>(58)(src, srcPitch, dst, dstPitch, width, height,
                                                        rowAbove, rowBelow);
}

void RuxVideoCommonDownscaleHalfBox(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint32_t width, uint32_t height)
{
    // Slots 59 and 61 share one kernel type, so the compiler would not notice if their numbers
    // were exchanged.
    RuxVideoCommonSlot<RuxVideoDownscaleKernel>(59)(src, srcPitch, dst, dstPitch, width, height);
}

void RuxVideoCommonDownscaleQuarter(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint8_t* scratch, uint32_t width,
                                    uint32_t height)
{
    RuxVideoCommonSlot<RuxVideoDownscaleQuarterKernel>(60)(src, srcPitch, dst, dstPitch, scratch,
                                                           width, height);
}

void RuxVideoCommonDownscaleThreeQuarters(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                          size_t dstPitch, uint32_t width, uint32_t height)
{
    RuxVideoCommonSlot<RuxVideoDownscaleKernel>(61)(src, srcPitch, dst, dstPitch, width, height);
}
