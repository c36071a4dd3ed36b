/*
 * Compares each whole 16x16 luma block of a picture with the previous one and rewrites the blocks
 * that moved. Process drives it: without a reference of the same size it hands the picture to
 * Remember and stops there; otherwise BlockMoved judges each block and RebuildBlock changes it in
 * place. The finished picture is then copied into the other of the two images, and previousIndex
 * flips to it, so the next call compares against rebuilt samples. An index of -1 means there is no
 * reference.
 */
#include "RuxVideoDeinterlacer.h"

#include <cstdlib>
#include <cstring>

#include "RuxYuv420Convert.h"

namespace
{
void CopyThresholds(RuxVideoDeinterlacer* x, const RuxVideoDeinterlacer* other)
{
    // The index is only meaningful together with the images, so callers copy both images first.
    // rowWorkArea is left out because RebuildBlock writes each row of it before reading it.
    x->previousIndex = other->previousIndex;
    x->changedCountLimit = other->changedCountLimit;
    x->blockSumLimit = other->blockSumLimit;
    x->pixelThreshold = other->pixelThreshold;
    x->pixelThresholdBright = other->pixelThresholdBright;
    x->blockSadLimit = other->blockSadLimit;
}

bool BlockMoved(const RuxVideoDeinterlacer* x, const uint8_t* y, size_t yPitch, const uint8_t* p,
                size_t pPitch)
{
    int32_t sumY = 0, sumP = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
        {
            sumY += y[r * yPitch + c];
            sumP += p[r * pPitch + c];
        }
    // A large net change in brightness lowers the bar for a changed sample. With the default
    // limits, 100 samples brighter by 3 shift the sum by 300, above 256, so the threshold is 2 and
    // all 100 count; 80 such samples shift it by 240, the threshold stays 10 and none count.
    const int32_t threshold =
        std::abs(sumY - sumP) > x->blockSumLimit ? x->pixelThresholdBright : x->pixelThreshold;
    uint32_t count = 0, sad = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
        {
            const int32_t d = std::abs(y[r * yPitch + c] - p[r * pPitch + c]);
            if (d > threshold)
                ++count;
            sad += static_cast<uint32_t>(d);
        }
    // The sum of differences catches changes that cancel out in the block sums: 256 samples
    // alternately off by +5 and -5 count as unchanged one by one, yet add up to 1280, above 1024.
    // Both comparisons are strict, so exactly 4 changed samples are still no movement.
    return sad > x->blockSadLimit || count > x->changedCountLimit;
}

// Rebuilds the 16 rows of a moved block in place, top to bottom, so every row after the first
// reads the row just rebuilt above it.
void RebuildBlock(RuxVideoDeinterlacer* x, uint8_t* block, size_t pitch, bool firstBlockRow,
                  bool lastBlockRow)
{
    for (int r = 0; r < 16; ++r)
    {
        uint8_t* row = block + r * pitch;
        // In the last block row there may be no picture row beneath this one, so it stays as
        // captured. In other block rows, row 15 reads the first row of the block below, which has
        // not been processed yet.
        if (r == 15 && lastBlockRow)
            continue;
        uint8_t* out = x->rowWorkArea + r * 16;
        const uint8_t* below = row + pitch;
        if (r == 0 && firstBlockRow)
        {
            // The top row of the picture has nothing above it to average with, so it takes a copy
            // of row 1.
            std::memcpy(out, below, 16);
        }
        else
        {
            // Even rows are replaced by the rounded mean of their neighbours; odd rows keep six
            // eighths of themselves. With 50 above, 100 in the row and 60 below, an even row gives
            // 111 >> 1 = 55 and an odd row 714 >> 3 = 89. The largest odd sum, 2044, still shifts
            // down to 255.
            const uint8_t* above = row - pitch;
            for (int c = 0; c < 16; ++c)
                out[c] = static_cast<uint8_t>(r % 2 ? (above[c] + below[c] + 6 * row[c] + 4) >> 3
                                                    : (above[c] + below[c] + 1) >> 1);
        }
        std::memcpy(row, out, 16);
    }
}

// Remembers picture in both images, as private copies; on failure no previous picture is kept,
// so a later picture is never compared with, or copied into, planes the caller still owns.
void Remember(RuxVideoDeinterlacer* x, const RuxYuv420Image* picture)
{
    x->previousIndex = -1;
    // The first image needs the samples, the second only planes of its own in the same size, as
    // Process fills it before it serves as reference.
    if (!RuxYuv420ImageAssign(&x->images[0], picture) ||
        !RuxYuv420ImageMakeExclusive(&x->images[0]) ||
        !RuxYuv420ImageAssign(&x->images[1], picture) ||
        !RuxYuv420ImageMakeExclusiveWithoutMemCpy(&x->images[1]))
        return;
    x->previousIndex = 0;
}
}  // namespace

RuxVideoDeinterlacer* RuxVideoDeinterlacerConstruct(RuxVideoDeinterlacer* x,
                                                    RuxAllocator* allocator)
{
    x->previousIndex = -1;
    if (!RuxYuv420ImageConstructDefault(&x->images[0], allocator))
        return nullptr;
    if (!RuxYuv420ImageConstructDefault(&x->images[1], allocator))
    {
        // Leaves nothing constructed on failure, so the caller must not destruct x after a null
        // result.
        RuxYuv420ImageDestruct(&x->images[0]);
        return nullptr;
    }
    // Spread over 256 samples, a blockSumLimit of 256 is a mean shift of 1 and a blockSadLimit of
    // 1024 a mean difference of 4.
    x->changedCountLimit = 4;
    x->blockSumLimit = 256;
    x->pixelThreshold = 10;
    x->pixelThresholdBright = 2;
    x->blockSadLimit = 1024;
    return x;
}

void RuxVideoDeinterlacerDestruct(RuxVideoDeinterlacer* x)
{
    RuxYuv420ImageDestruct(&x->images[0]);
    RuxYuv420ImageDestruct(&x->images[1]);
    x->previousIndex = -1;
}

RuxVideoDeinterlacer* RuxVideoDeinterlacerConstructCopy(RuxVideoDeinterlacer* x,
                                                        const RuxVideoDeinterlacer* other)
{
    if (!RuxYuv420ImageConstructCopy(&x->images[0], &other->images[0]))
        return nullptr;
    if (!RuxYuv420ImageConstructCopy(&x->images[1], &other->images[1]))
    {
        RuxYuv420ImageDestruct(&x->images[0]);
        return nullptr;
    }
    CopyThresholds(x, other);
    return x;
}

RuxVideoDeinterlacer* RuxVideoDeinterlacerAssign(RuxVideoDeinterlacer* x,
                                                 const RuxVideoDeinterlacer* other)
{
    if (x == other)
        return x;
    // The index and limits are taken over only after both images succeed; on failure x keeps its
    // own.
    if (!RuxYuv420ImageAssign(&x->images[0], &other->images[0]) ||
        !RuxYuv420ImageAssign(&x->images[1], &other->images[1]))
        return nullptr;
    CopyThresholds(x, other);
    return x;
}

bool RuxVideoDeinterlacerProcess(RuxVideoDeinterlacer* x, RuxYuv420Image* picture)
{
    const uint64_t width = RuxYuv420ImageGetWidth(picture);
    const uint64_t height = RuxYuv420ImageGetHeight(picture);
    // The index test must stay first, since the size tests use it to pick an image.
    if (x->previousIndex < 0 || width != RuxYuv420ImageGetWidth(&x->images[x->previousIndex]) ||
        height != RuxYuv420ImageGetHeight(&x->images[x->previousIndex]))
    {
        Remember(x, picture);
        return true;
    }

    const RuxYuv420Image* previous = &x->images[x->previousIndex];
    const uint8_t* p = RuxYuv420ImageGetStartPixelY(previous);
    const size_t pPitch = RuxYuv420ImageGetPitchY(previous);
    uint8_t* y = RuxYuv420ImageGetStartPixelY(picture);
    const size_t yPitch = RuxYuv420ImageGetPitchY(picture);
    // The division drops incomplete blocks: a 24x20 picture has one block, and its last 8 columns
    // and 4 rows stay as captured.
    const uint64_t blockRows = height / 16, blockColumns = width / 16;
    for (uint64_t i = 0; i < blockRows; ++i)
        for (uint64_t j = 0; j < blockColumns; ++j)
        {
            uint8_t* block = y + 16 * i * yPitch + 16 * j;
            if (BlockMoved(x, block, yPitch, p + 16 * i * pPitch + 16 * j, pPitch))
                RebuildBlock(x, block, yPitch, i == 0, i + 1 == blockRows);
        }

    // Swaps 0 and 1; -1 cannot get here because it returned above. Remember gave both images the
    // same size, so the copy fits.
    x->previousIndex ^= 1;
    RuxYuv420Image* next = &x->images[x->previousIndex];
    RuxYuv420CopyPlanes(y, static_cast<int32_t>(yPitch), RuxYuv420ImageGetStartPixelU(picture),
                        static_cast<int32_t>(RuxYuv420ImageGetPitchU(picture)),
                        RuxYuv420ImageGetStartPixelV(picture),
                        static_cast<int32_t>(RuxYuv420ImageGetPitchV(picture)),
                        RuxYuv420ImageGetStartPixelY(next), RuxYuv420ImageGetPitchY(next),
                        RuxYuv420ImageGetStartPixelU(next), RuxYuv420ImageGetPitchU(next),
                        RuxYuv420ImageGetStartPixelV(next), RuxYuv420ImageGetPitchV(next),
                        static_cast<uint32_t>(width), static_cast<int32_t>(height));
    return true;
}
