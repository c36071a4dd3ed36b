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
