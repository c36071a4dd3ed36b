/*
 * Scales the three planes of a 4:2:0 picture to another size. RuxYuv420ResampleChoosePath picks a
 * special routine for exact ratios of 1/2, 1/4 and 3/4 and bilinear interpolation for other sizes,
 * and RuxYuv420ResamplePlanes runs the choice on Y, U and V in turn. For the bilinear path,
 * Positions first builds the tables of source positions that Bilinear then reads for all planes.
 * Working memory comes from the caller's allocator and is returned before the call ends.
 */
#include "RuxYuv420Resample.h"

#include <algorithm>

#include "RuxVideoCommonDownscale.h"

namespace
{
struct Plane
{
    const uint8_t* src;
    size_t srcPitch;
    uint8_t* dst;
    size_t dstPitch;
    int64_t srcWidth, srcHeight, dstWidth, dstHeight;
};

// Source position of each output column or row, in 1/256 samples: integer part and fraction.
struct Position
{
    int32_t index;
    int32_t fraction;
};

void Bilinear(const Plane& p, const Position* columns, const Position* rows)
{
    // A luma size of 1 halves to a chroma size of 0. There is no sample to read then, and the
    // output plane is left as it is.
    if (p.srcWidth <= 0 || p.srcHeight <= 0)
        return;
    const int32_t lastColumn = static_cast<int32_t>(p.srcWidth - 1);
    const int32_t lastRow = static_cast<int32_t>(p.srcHeight - 1);
    for (int64_t j = 0; j < p.dstHeight; ++j)
    {
        // Chroma of an upscaled picture with an odd luma size can land on the row (column) just
        // past its plane; it reads the last one instead.
        const int32_t iy = std::min(rows[j].index, lastRow);
        const int32_t fy = rows[j].fraction;
        const uint8_t* top = p.src + iy * p.srcPitch;
        // On the last row the lower neighbour is the row itself, so nothing is read below the
        // plane.
        const uint8_t* bottom = p.src + std::min(iy + 1, lastRow) * p.srcPitch;
        uint8_t* out = p.dst + j * p.dstPitch;
        for (int64_t k = 0; k < p.dstWidth; ++k)
        {
            // Scaling 3 luma columns to 8 gives a step of 96, so chroma column 3 lands on index 1
            // although the plane has only sample 0. The clamp brings it back.
            const int32_t ix = std::min(columns[k].index, lastColumn);
            const int32_t ix1 = std::min(ix + 1, lastColumn);
            const int32_t fx = columns[k].fraction;
            // The two weights add up to 256 and 128 rounds the result, so it stays within a byte.
            // With fx = 64 and samples 100 and 200: (192 * 100 + 64 * 200 + 128) >> 8 = 125.
            const int32_t upper = ((256 - fx) * top[ix] + fx * top[ix1] + 128) >> 8;
            const int32_t lower = ((256 - fx) * bottom[ix] + fx * bottom[ix1] + 128) >> 8;
            out[k] = static_cast<uint8_t>((upper * (256 - fy) + lower * fy + 128) >> 8);
        }
    }
}

// Needs dstLength above zero and 256 * srcLength within 32 bits. The step is rounded down, so
// positions never run past the source: 640 to 480 gives step 341, and output 3 sits at 1023, index
// 3 with fraction 255.
void Positions(int32_t srcLength, int32_t dstLength, Position* out)
{
    const int32_t step = 256 * srcLength / dstLength;
    for (int32_t k = 0; k < dstLength; ++k) out[k] = {(k * step) >> 8, (k * step) & 255};
}
}  // namespace

RuxYuv420ResamplePath RuxYuv420ResampleChoosePath(int32_t srcWidth, uint32_t srcHeight,
                                                  int32_t dstWidth, int32_t dstHeight)
{
    // Widened to 64 bits so that the products in the ratio tests can't overflow.
    const int64_t W = srcWidth, H = srcHeight, w = dstWidth, h = dstHeight;
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0)
        return RUX_YUV420_RESAMPLE_NONE;
    // An exact half that is odd or below 4 in either output size is not taken here and ends up on
    // the bilinear path.
    if (W == 2 * w && H == 2 * h && w >= 4 && h >= 4 && w % 2 == 0 && h % 2 == 0)
        return RUX_YUV420_RESAMPLE_HALF;
    if (W == 4 * w && H == 4 * h)
        return RUX_YUV420_RESAMPLE_QUARTER;
    // Multiplied out to avoid a division: 640 x 360 to 480 x 270 gives 1920 on both sides and 1080
    // on both sides, and both source sizes are multiples of 8.
    if (3 * W == 4 * w && 3 * H == 4 * h && W % 8 == 0 && H % 8 == 0)
        return RUX_YUV420_RESAMPLE_THREE_QUARTERS;
    return RUX_YUV420_RESAMPLE_BILINEAR;
}

bool RuxYuv420ResamplePlanes(const uint8_t* srcY, size_t srcYPitch, const uint8_t* srcU,
                             size_t srcUPitch, const uint8_t* srcV, size_t srcVPitch,
                             int32_t srcWidth, uint32_t srcHeight, uint8_t* dstY, size_t dstYPitch,
                             uint8_t* dstU, size_t dstUPitch, uint8_t* dstV, size_t dstVPitch,
                             int32_t dstWidth, int32_t dstHeight, RuxAllocator* allocator)
{
    const RuxYuv420ResamplePath path =
        RuxYuv420ResampleChoosePath(srcWidth, srcHeight, dstWidth, dstHeight);
    // An empty source or target counts as success with nothing written.
    if (path == RUX_YUV420_RESAMPLE_NONE)
        return true;
    const int64_t W = srcWidth, H = srcHeight, w = dstWidth, h = dstHeight;
    // Chroma sizes are halved rounding down, so a luma width of 5 has 2 chroma columns here.
    const Plane planes[3] = {
        {srcY, srcYPitch, dstY, dstYPitch, W, H, w, h},
        {srcU, srcUPitch, dstU, dstUPitch, W / 2, H / 2, w / 2, h / 2},
        {srcV, srcVPitch, dstV, dstVPitch, W / 2, H / 2, w / 2, h / 2},
    };
    switch (path)
    {
        case RUX_YUV420_RESAMPLE_HALF:
            for (const Plane& p : planes)
                RuxVideoCommonDownscaleHalf(p.src, p.srcPitch, p.dst, p.dstPitch,
                                            static_cast<uint32_t>(p.dstWidth),
                                            static_cast<uint32_t>(p.dstHeight), false, false);
            return true;
        case RUX_YUV420_RESAMPLE_QUARTER:
        {
            // Shared by the planes one after the other; luma needs the most.
            const size_t size = static_cast<size_t>(W) * static_cast<size_t>(h);
            auto* scratch = static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, size));
            // Tested before the first plane is touched, so a false return means the output is
            // unchanged; the bilinear path keeps to the same rule.
            if (!scratch)
                return false;
            for (const Plane& p : planes)
                RuxVideoCommonDownscaleQuarter(p.src, p.srcPitch, p.dst, p.dstPitch, scratch,
                                               static_cast<uint32_t>(p.dstWidth),
                                               static_cast<uint32_t>(p.dstHeight));
            RuxAllocatorDeallocate(allocator, scratch, size);
            return true;
        }
        case RUX_YUV420_RESAMPLE_THREE_QUARTERS:
            for (const Plane& p : planes)
                RuxVideoCommonDownscaleThreeQuarters(p.src, p.srcPitch, p.dst, p.dstPitch,
                                                     static_cast<uint32_t>(p.dstWidth),
                                                     static_cast<uint32_t>(p.dstHeight));
            return true;
        default:
            break;
    }
    // One table per output column and per output row, made once; chroma uses their first
    // halves, reading chroma samples at the same positions.
    const size_t size = sizeof(Position) * static_cast<size_t>(w + h);
    auto* columns = static_cast<Position*>(RuxAllocatorAllocate(allocator, size));
    if (!columns)
        return false;
    // Both tables live in one block, w column entries followed by h row entries, so a single
    // release with the same size frees them.
    Position* rows = columns + w;
    Positions(srcWidth, dstWidth, columns);
    Positions(static_cast<int32_t>(srcHeight), dstHeight, rows);
    for (const Plane& p : planes) Bilinear(p, columns, rows);
    RuxAllocatorDeallocate(allocator, columns, size);
    return true;
}
