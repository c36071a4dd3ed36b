#pragma once
// RuxH264FrameInterpolator: doubles the output frame rate of a stream of about 30 pictures per
// second. Every displayed output picture is handed in; when it lies 26 to 39 ms (2340 to 3599
// ticks of the 90 kHz clock) after the previous one, the sample-by-sample average of the two is
// made into a pool picture and waits (numPending 1) until the decoder takes it out, before the
// decoded picture itself.
//
// Ownership: the record and the pool array come from the decoder's aligned allocator; the pool
// pictures' planes from its base allocator. The pool pictures are the interpolator's; a picture
// handed out shares its planes, and a pool slot is written again only while nobody else holds it
// (or after it was given fresh planes). prevFrame only shares the planes of the decoder's picture.
//
// No lock: the decoder calls every operation from its output function under its own mutex.

#include "RuxAllocator.h"
#include "RuxH264DecCfg.h"
#include "RuxYuv420Image.h"

#define RUX_H264_FI_MAX_FRAMES 10
#define RUX_H264_FI_FIRST_FRAMES 4

struct RuxH264FrameSlot
{
    RuxH264DecodedImageInfo info;
    RuxYuv420Image image;
    uint8_t valid;
};

struct RuxH264FrameInterpolator
{
    uint32_t numFrames;
    RuxH264FrameSlot* frames;  // RUX_H264_FI_MAX_FRAMES slots, numFrames of them built
    uint32_t curFrame;
    RuxH264FrameSlot prevFrame;
    uint32_t width;
    uint32_t height;
    uint32_t numPending;
    RuxAlignedAllocator* allocator;
};

// Null when the pool array or the empty previous image cannot be had (nothing left behind).
RuxH264FrameInterpolator* RuxH264FrameInterpolatorConstruct(RuxH264FrameInterpolator* fi,
                                                            RuxAlignedAllocator* allocator);
void RuxH264FrameInterpolatorDestruct(RuxH264FrameInterpolator* fi);
// Hands in the newest output picture; may make one interpolated picture. Always 0: a pool picture
// that cannot be built only means no interpolation this time.
uint32_t RuxH264FrameInterpolatorAddFrame(RuxH264FrameInterpolator* fi, const RuxYuv420Image* image,
                                          const RuxH264DecodedImageInfo* info);
uint32_t RuxH264FrameInterpolatorGetNumPending(const RuxH264FrameInterpolator* fi);
// With a picture pending: image shares the pool picture's planes, info is its information, and
// numPending falls by one. Otherwise nothing changes. Always 0.
uint32_t RuxH264FrameInterpolatorGetFrame(RuxH264FrameInterpolator* fi, RuxYuv420Image* image,
                                          RuxH264DecodedImageInfo* info);
// The next picture is not interpolated against the one before it.
void RuxH264FrameInterpolatorResetPrevFrame(RuxH264FrameInterpolator* fi);

// Pool operations of AddFrame.
// Keeps a non-empty pool of the same size; otherwise rebuilds n pictures of the size (previous
// picture forgotten, curFrame 0). Null, with an empty pool, when a picture cannot be built.
RuxH264FrameInterpolator* RuxH264FrameInterpolatorResize(RuxH264FrameInterpolator* fi, uint32_t n,
                                                         uint32_t width, uint32_t height);
// 1 "General invalid value" with a full pool, 3 when the picture cannot be built, else 0.
uint32_t RuxH264FrameInterpolatorAddPoolFrame(RuxH264FrameInterpolator* fi);
// The slot the next interpolated picture goes to: the first one nobody else holds, else a new one
// while the pool is not full, else the one with the smallest timestamp (lowest index on ties),
// given fresh planes so its holders keep theirs. Null only when that last step fails.
RuxH264FrameSlot* RuxH264FrameInterpolatorGetFreeFrame(RuxH264FrameInterpolator* fi);

// out = (a + b + 1) >> 1 over out's luma and chroma planes, each image through its own pitches.
void RuxH264AverageImages(const RuxYuv420Image* a, const RuxYuv420Image* b, RuxYuv420Image* out);

// The averaging kernel over one plane: width samples in each of rows rows.
typedef void (*RuxH264AveragePlaneFn)(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                      uint32_t bPitch, uint8_t* out, uint32_t outPitch,
                                      uint32_t width, uint32_t rows);
void RuxH264AveragePlane(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                         uint8_t* out, uint32_t outPitch, uint32_t width, uint32_t rows);
// 16-byte rounding averages; identical results.
void RuxH264AveragePlaneSse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                             uint8_t* out, uint32_t outPitch, uint32_t width, uint32_t rows);
RuxH264AveragePlaneFn RuxH264SelectAveragePlane(bool hasSse2);
