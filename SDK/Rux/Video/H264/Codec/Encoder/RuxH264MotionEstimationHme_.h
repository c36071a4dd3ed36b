#pragma once
// The level records of the hierarchical motion search: one record per level of a layer, the finest
// embedded in the layer record and the coarser ones taken from the layer's allocator. A record
// holds one vector per 4x4 block of its level, the static marks, the sparse grid (only the
// coarsest level has steps other than 1), and the per-block vector bounds. Records are built with
// the layer, re-derived before every picture from the picture's temporal settings, and released
// with the layer. No lock: the encoder calls these under its own lock.

#include "RuxAllocator.h"
#include "RuxH264CodecCommonFns_.h"
#include "RuxTypes.h"

struct RuxRC;
struct sqLyrData;

struct RuxMEHmeLyr
{
    uint32_t width;  // in 4x4 blocks
    uint32_t height;
    uint32_t stepX;
    uint32_t stepY;
    int32_t rangeX;
    int32_t rangeY;
    int16_t (*mv)[2];
    uint8_t* staticMarks;
    uint8_t* gridMask;
    uint32_t numBlocks;
    RuxAllocator* allocator;
    uint32_t qp;
    uint32_t temporalClass;
    int32_t lambda;
    uint32_t levelIndex;
    uint32_t scale;
    int32_t* minX;
    int32_t* maxX;
    int32_t* minY;
    int32_t* maxY;
    RuxMEHmeLyr* finer;
    RuxMEHmeLyr* coarser;
};

// Builds n levels from the finest record at width x height blocks, each further level halving
// both; the coarsest takes the steps and the range. 0 levels: nothing, 0. 3 when an allocation
// fails (everything this call took is given back first); 1 for a step of 0, which would leave
// the grid walk without progress.
uint32_t RuxMEHmeLyrsConstruct_(RuxMEHmeLyr* finest, uint32_t width, uint32_t height,
                                uint32_t stepX, uint32_t stepY, int32_t rangeX, int32_t rangeY,
                                uint32_t numLevels, RuxAllocator* allocator);
// Derives the coarser levels again from the finest for n levels, taking records and arrays only
// where they are missing and giving back the records beyond the new coarsest level; the coarsest
// gets the steps and the range and every level its grid again. 0 levels: nothing, 0. 3 when an
// allocation fails: the record being filled is left without arrays (RuxMEHmeLyrsComplete then
// answers false) and stays linked. 1 for a step of 0.
uint32_t RuxMEHmeLyrsReconfigure_(RuxMEHmeLyr* finest, uint32_t stepX, uint32_t stepY,
                                  int32_t rangeX, int32_t rangeY, uint32_t numLevels);
// Every linked level has its arrays.
bool RuxMEHmeLyrsComplete(const RuxMEHmeLyr* finest);
// Gives back every level's arrays and every taken record; the finest stays, emptied.
void RuxMEHmeLyrsDestruct_(RuxMEHmeLyr* finest);
// The lambda of the picture in every level: t = temporalClass & 3 (a class of 1 counts as 3), the
// QP of rate control's last picture of that temporal id, and the motion lambda of that QP.
void RuxMEHmeSetLambda_(RuxMEHmeLyr* finest, const RuxRC* rc, uint32_t temporalClass);

// The source pyramid: n unbordered pictures without half-sample planes, the first width x height,
// each further one half the one before (width by integer division, height by a shift), linked to
// the next smaller and back. The first picture, or NULL (everything built given back) when an
// allocation fails; n of 0 builds nothing and answers NULL too.
RuxH264Picture* RuxMEHmePyramidConstruct_(uint32_t n, uint32_t width, uint32_t height,
                                          RuxAllocator* allocator);
// Gives back the whole chain the picture belongs to, smallest first; NULL ignored.
void RuxMEHmePyramidDestruct_(RuxH264Picture* picture);

// ---- The search ----
// It runs on the pre-processing tasks, one stripe of macroblocks (first..last, raster order) per
// task, in two passes separated by a barrier: the sparse pass searches the grid blocks of the
// coarsest level, the finishing pass gives every other block one of the surrounding grid vectors
// and leaves the result in the macroblock records (P_8x8 with the four quadrant vectors in quarter
// samples at mv[0], mv[4], mv[8], mv[12]; a static macroblock P_L0_16x16 with zero vectors), where
// the 16x16 search of a layer with me method 2 takes them as start candidates. A task writes only
// its own stripe's blocks and records; the sparse pass predicts only from its own stripe, the
// finishing pass reads the grid vectors of neighbouring stripes, and both read the pyramids, so
// every task must have built its pyramid rows before any sparse pass starts and ended its sparse
// pass before any finishing pass starts. Nothing allocates, nothing locks.
//
// Pictures: one level searches the first pyramid picture of the source and of reference picture 0
// (half size), two levels the second ones (quarter size). The reference copies must be padded by
// 32 samples, since a displaced block reaches 16 samples plus its width past the picture.

// The luma planes of the level being searched: the source block (c, r) at 4c, 4r of `source`.
struct RuxMEHmePlanes
{
    const uint8_t* source;
    uint32_t sourcePitch;
    const uint8_t* reference;
    uint32_t referencePitch;
};

// The coarsest level of the chain (the finest itself with one level).
RuxMEHmeLyr* RuxMEHmeCoarsest(RuxMEHmeLyr* finest);
// The sparse full search of block (c, r) of `level` within its range and the block's bounds, by
// SAD scaled to full-size samples plus lambda times the bits of the vector difference in full-size
// quarter samples. The start is the zero vector or the vector predicted from the grid neighbours
// left, top and top-left (those inside the level whose macroblock is at or after firstMb, the
// stripe's first, so only vectors of this run count), the latter only when it is cheaper and its
// cost stays below twice the skip threshold of the level's QP. Neighbour vectors are bounded to
// this block's range first. The best vector (samples of the level) goes to the block.
void RuxMEHmeSearchBlock_(RuxMEHmeLyr* level, const RuxMEHmePlanes& planes, uint32_t c, uint32_t r,
                          uint32_t firstMb);
// The sparse pass of one stripe on the coarsest level. With two levels a macroblock is one block:
// searched when it lies on the grid and is not marked static, else (0, 0). With one level a
// macroblock is its four quadrant blocks, all searched or all (0, 0) by its first block. Nothing
// happens when the level's range is (0, 0) or its arrays are missing. More than two levels, or a
// missing pyramid picture, is a programming error (assertion).
void RuxMEHmeSparseSearchLowestLyr_(RuxMEHmeLyr* coarsest, sqLyrData* layer, uint32_t firstMb,
                                    uint32_t lastMb);
// The finishing pass of the same stripe, after every stripe's sparse pass: the blocks the sparse
// pass set to (0, 0) for lying off the grid (not the static ones) take, by SAD alone, the lowest of
// the surrounding grid vectors, or zero when lower still. A grid vector inside a macroblock that is
// itself being finished counts as the (0, 0) the sparse pass left, so the result never depends on
// which task finishes first. Two levels then pass every vector down doubled, and the macroblock
// records receive the result. Nothing happens when the sparse pass would not run.
void RuxMEHmeFinishSearch_(RuxMEHmeLyr* coarsest, sqLyrData* layer, uint32_t firstMb,
                           uint32_t lastMb);
