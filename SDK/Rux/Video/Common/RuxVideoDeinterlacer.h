#pragma once
// RuxVideoDeinterlacer: removes the comb edges of interlaced camera pictures from the luma. Each
// 16x16 luma block is compared with the same block of the previous picture; where it moved, the
// even rows are rebuilt from the odd ones and the odd rows lightly smoothed; still blocks keep
// their full vertical detail. Chroma is never changed.
//
// Not thread-safe: one deinterlacer belongs to one capture path and its delivering thread.

#include "RuxYuv420Image.h"

struct RuxVideoDeinterlacer
{
    int32_t previousIndex;  // which image holds the previous picture; -1 when none
    RuxYuv420Image images[2];
    uint8_t changedCountLimit;     // a block moved if more samples than this changed
    uint16_t blockSumLimit;        // above this block-sum change the bright threshold applies
    uint8_t pixelThreshold;        // a sample changed if it differs by more than this
    uint8_t pixelThresholdBright;  // the same after a brightness change of the block
    uint32_t blockSadLimit;        // a block moved if its sum of differences exceeds this
    uint8_t rowWorkArea[16 * 16];
};

// Null when an image cannot be constructed.
RuxVideoDeinterlacer* RuxVideoDeinterlacerConstruct(RuxVideoDeinterlacer* x,
                                                    RuxAllocator* allocator);
void RuxVideoDeinterlacerDestruct(RuxVideoDeinterlacer* x);
// The images share the other's planes.
RuxVideoDeinterlacer* RuxVideoDeinterlacerConstructCopy(RuxVideoDeinterlacer* x,
                                                        const RuxVideoDeinterlacer* other);
// Null when an image assignment fails; x then still holds valid images.
RuxVideoDeinterlacer* RuxVideoDeinterlacerAssign(RuxVideoDeinterlacer* x,
                                                 const RuxVideoDeinterlacer* other);

// Deinterlaces the luma of picture in place. The first picture, and the first after a change of
// size, is only remembered. Always true.
bool RuxVideoDeinterlacerProcess(RuxVideoDeinterlacer* x, RuxYuv420Image* picture);
