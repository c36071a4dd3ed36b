/*
 * Averages two successive output pictures of the same size into a pool picture when their
 * timestamps lie about a thirtieth of a second apart. AddFrame drives the work: it rebuilds the
 * pool on a size change, tests the gap to prevFrame, fills a slot from GetFreeFrame and then makes
 * the new picture prevFrame. curFrame and numPending carry the result over to GetFrame, which
 * shares the slot's planes with the caller. That share keeps the slot from being reused, so the
 * pool grows while pictures are held. A waiting picture has to be taken out before the next
 * AddFrame, which may replace or drop it.
 */
#include "RuxH264FrameInterpolator.h"

#include "RuxH264Status.h"
#include "RuxProcessor.h"

namespace
{
// 26 to 39 ms on the 90 kHz clock: pictures of a stream of about 30 per second.
constexpr uint32_t kMinGapMs = 26;
// Compared with whole milliseconds after truncation, so 39 still takes in 3599 ticks, while 3600
// ticks give 40 and fall outside.
constexpr uint32_t kMaxGapMs = 39;
constexpr uint32_t kTicksPerMs = 90;

// The slot array is allocated and freed through this one allocator; the allocator field must be
// set before the first call.
RuxAllocator* RecordAllocator(RuxH264FrameInterpolator* fi)
{
    return RuxAlignedAllocatorGetAllocator(fi->allocator);
}

void ClearPool(RuxH264FrameInterpolator* fi)
{
    for (uint32_t i = 0; i < fi->numFrames; ++i)
    {
        RuxYuv420ImageDestruct(&fi->frames[i].image);
        fi->frames[i].valid = 0;
    }
    fi->numFrames = 0;
}

// Does not touch numFrames: the caller counts the slot only after success, so ClearPool never
// meets an unbuilt image.
bool BuildSlot(RuxH264FrameInterpolator* fi, RuxH264FrameSlot* slot)
{
    RuxAllocator* base = RuxAlignedAllocatorGetBase(fi->allocator);
    if (!RuxYuv420ImageConstruct(&slot->image, fi->width, fi->height, base, base))
        return false;
    // AddFrame later writes only concealed, interpolated and timestamp, so the other fields of an
    // interpolated picture's information stay as they are set here.
    RuxH264DecodedImageInfoConstruct(&slot->info, 0, 0, 0, 1);
    slot->valid = 0;
    return true;
}

// Needs at least one built slot, since frames[0] is read unchecked. AddFrame ensures this by not
// interpolating when it found the pool empty.
RuxH264FrameSlot* OldestSlot(RuxH264FrameInterpolator* fi)
{
    RuxH264FrameSlot* oldest = &fi->frames[0];
    for (uint32_t i = 1; i < fi->numFrames; ++i)
        if (fi->frames[i].info.timestamp < oldest->info.timestamp)
            oldest = &fi->frames[i];
    return oldest;
}
}  // namespace

RuxH264FrameInterpolator* RuxH264FrameInterpolatorConstruct(RuxH264FrameInterpolator* fi,
                                                            RuxAlignedAllocator* allocator)
{
    *fi = RuxH264FrameInterpolator{};
    // Must come before RecordAllocator, which reads this field.
    fi->allocator = allocator;
    fi->frames = static_cast<RuxH264FrameSlot*>(RuxAllocatorAllocate(
        RecordAllocator(fi), sizeof(RuxH264FrameSlot) * RUX_H264_FI_MAX_FRAMES));
    if (!fi->frames)
        return nullptr;
    RuxH264DecodedImageInfoConstruct(&fi->prevFrame.info, 0, 0, 0, 0);
    if (!RuxYuv420ImageConstructDefault(&fi->prevFrame.image,
                                        RuxAlignedAllocatorGetBase(allocator)))
    {
        RuxAllocatorDeallocate(RecordAllocator(fi), fi->frames,
                               sizeof(RuxH264FrameSlot) * RUX_H264_FI_MAX_FRAMES);
        // A null array marks the record as not built, which turns a later Destruct into a no-op.
        fi->frames = nullptr;
        return nullptr;
    }
    return fi;
}

void RuxH264FrameInterpolatorDestruct(RuxH264FrameInterpolator* fi)
{
    // Covers a failed Construct as well as a second Destruct.
    if (!fi->frames)
        return;
    ClearPool(fi);
    RuxAllocatorDeallocate(RecordAllocator(fi), fi->frames,
                           sizeof(RuxH264FrameSlot) * RUX_H264_FI_MAX_FRAMES);
    fi->frames = nullptr;
    RuxYuv420ImageDestruct(&fi->prevFrame.image);
    fi->prevFrame.valid = 0;
}

RuxH264FrameInterpolator* RuxH264FrameInterpolatorResize(RuxH264FrameInterpolator* fi, uint32_t n,
                                                         uint32_t width, uint32_t height)
{
    // A pool that is kept also keeps its current count, whatever n asks for, along with prevFrame
    // and any waiting picture.
    if (fi->numFrames != 0 && fi->width == width && fi->height == height)
        return fi;
    ClearPool(fi);
    fi->prevFrame.valid = 0;
    fi->width = width;
    fi->height = height;
    fi->curFrame = 0;
    fi->numPending = 0;
    for (uint32_t i = 0; i < n && i < RUX_H264_FI_MAX_FRAMES; ++i)
    {
        if (!BuildSlot(fi, &fi->frames[i]))
        {
            // numFrames counts just the slots finished so far, so exactly those are destructed.
            // The empty pool makes the next AddFrame try again, even at an unchanged size.
            ClearPool(fi);
            return nullptr;
        }
        fi->numFrames = i + 1;
    }
    return fi;
}

uint32_t RuxH264FrameInterpolatorAddPoolFrame(RuxH264FrameInterpolator* fi)
{
    if (fi->numFrames >= RUX_H264_FI_MAX_FRAMES)
        return RUX_H264_STATUS_InvalidValue;
    if (!BuildSlot(fi, &fi->frames[fi->numFrames]))
        return RUX_H264_STATUS_MemoryAllocation;
    // Counted last, so a failed build leaves the pool as it was.
    ++fi->numFrames;
    return 0;
}

RuxH264FrameSlot* RuxH264FrameInterpolatorGetFreeFrame(RuxH264FrameInterpolator* fi)
{
    for (uint32_t i = 0; i < fi->numFrames; ++i)
        if (RuxYuv420ImageIsExclusive(&fi->frames[i].image))
        {
            fi->curFrame = i;
            return &fi->frames[i];
        }
    // A failed allocation falls through just like a full pool, so the oldest slot can be taken
    // with fewer than ten built.
    if (RuxH264FrameInterpolatorAddPoolFrame(fi) == 0)
    {
        fi->curFrame = fi->numFrames - 1;
        return &fi->frames[fi->curFrame];
    }
    RuxH264FrameSlot* slot = OldestSlot(fi);
    // Fresh planes, so whoever still holds the old ones keeps their samples.
    if (!RuxYuv420ImageMakeExclusiveWithoutMemCpy(&slot->image))
        return nullptr;
    fi->curFrame = static_cast<uint32_t>(slot - fi->frames);
    return slot;
}

uint32_t RuxH264FrameInterpolatorAddFrame(RuxH264FrameInterpolator* fi, const RuxYuv420Image* image,
                                          const RuxH264DecodedImageInfo* info)
{
    const uint32_t w = static_cast<uint32_t>(RuxYuv420ImageGetWidth(image));
    const uint32_t h = static_cast<uint32_t>(RuxYuv420ImageGetHeight(image));
    // Read before Resize clears the flag, which is why the branch below has to reset this copy
    // itself.
    bool interpolate = fi->prevFrame.valid != 0;
    if (fi->numFrames == 0 || w != fi->width || h != fi->height)
    {
        // The first picture of a size is never interpolated; a failed pool is retried next time.
        RuxH264FrameInterpolatorResize(fi, RUX_H264_FI_FIRST_FRAMES, w, h);
        interpolate = false;
    }
    const uint32_t previous = fi->prevFrame.info.timestamp;
    // Unsigned subtraction carries across a wrap of the clock: from 0xFFFFFF00 to 2744 is 3000
    // ticks, or 33 ms. A timestamp that steps back a little gives a huge gap and fails the upper
    // bound.
    const uint32_t gapMs = (info->timestamp - previous) / kTicksPerMs;
    if (interpolate && gapMs >= kMinGapMs && gapMs <= kMaxGapMs)
    {
        RuxH264FrameSlot* slot = RuxH264FrameInterpolatorGetFreeFrame(fi);
        if (slot)
        {
            // Has to run before prevFrame is replaced below, as it is one of the two sources.
            RuxH264AverageImages(&fi->prevFrame.image, image, &slot->image);
            slot->info.concealed = 0;
            slot->info.interpolated = 1;
            // Midpoint rounded up, also right across a wrap: 1000 and 4000 give 1000 + (3001 >> 1)
            // = 2500.
            slot->info.timestamp = previous + ((info->timestamp + 1 - previous) >> 1);
            // Set rather than counted up: at most one picture waits, and an untaken one gives way
            // to the new one.
            fi->numPending = 1;
        }
    }
    // Done for every picture, interpolated or not, so the gap is measured between direct
    // neighbours.
    RuxYuv420ImageAssign(&fi->prevFrame.image, image);
    fi->prevFrame.info = *info;
    fi->prevFrame.valid = 1;
    return 0;
}

uint32_t RuxH264FrameInterpolatorGetNumPending(const RuxH264FrameInterpolator* fi)
{
    return fi->numPending;
}

uint32_t RuxH264FrameInterpolatorGetFrame(RuxH264FrameInterpolator* fi, RuxYuv420Image* image,
                                          RuxH264DecodedImageInfo* info)
{
    if (fi->numPending == 0)
        return 0;
    // Still the slot AddFrame filled, because curFrame moves only when another slot is chosen or
    // the pool is rebuilt.
    RuxH264FrameSlot* slot = &fi->frames[fi->curFrame];
    RuxYuv420ImageAssign(image, &slot->image);
    *info = slot->info;
    --fi->numPending;
    return 0;
}

void RuxH264FrameInterpolatorResetPrevFrame(RuxH264FrameInterpolator* fi)
{
    // Drops only the flag; the image keeps its share of the planes until the next AddFrame
    // replaces it. A waiting picture stays available.
    fi->prevFrame.valid = 0;
}

void RuxH264AveragePlane(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                         uint8_t* out, uint32_t outPitch, uint32_t width, uint32_t rows)
{
    // The sum is formed as int, so 255 + 255 + 1 = 511 does not overflow and shifts down to 255.
    // Each sample is read before its own position is written, so out may be the same plane as a or
    // b with the same pitch.
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < width; ++x)
            out[y * outPitch + x] =
                static_cast<uint8_t>((a[y * aPitch + x] + b[y * bPitch + x] + 1) >> 1);
}

RuxH264AveragePlaneFn RuxH264SelectAveragePlane(bool hasSse2)
{
    return hasSse2 ? RuxH264AveragePlaneSse2 : RuxH264AveragePlane;
}

void RuxH264AverageImages(const RuxYuv420Image* a, const RuxYuv420Image* b, RuxYuv420Image* out)
{
    // Chosen once, on the first call, and kept for the life of the process.
    static const RuxH264AveragePlaneFn average = RuxH264SelectAveragePlane(RuxProcessorHasSse2());
    const uint32_t width = static_cast<uint32_t>(RuxYuv420ImageGetWidth(out));
    const uint32_t height = static_cast<uint32_t>(RuxYuv420ImageGetHeight(out));
    average(RuxYuv420ImageGetStartPixelY(a), static_cast<uint32_t>(RuxYuv420ImageGetPitchY(a)),
            RuxYuv420ImageGetStartPixelY(b), static_cast<uint32_t>(RuxYuv420ImageGetPitchY(b)),
            RuxYuv420ImageGetStartPixelY(out), static_cast<uint32_t>(RuxYuv420ImageGetPitchY(out)),
            width, height);
    average(RuxYuv420ImageGetStartPixelU(a), static_cast<uint32_t>(RuxYuv420ImageGetPitchU(a)),
            RuxYuv420ImageGetStartPixelU(b), static_cast<uint32_t>(RuxYuv420ImageGetPitchU(b)),
            RuxYuv420ImageGetStartPixelU(out), static_cast<uint32_t>(RuxYuv420ImageGetPitchU(out)),
            width / 2, height / 2);
    average(RuxYuv420ImageGetStartPixelV(a), static_cast<uint32_t>(RuxYuv420ImageGetPitchV(a)),
            RuxYuv420ImageGetStartPixelV(b), static_cast<uint32_t>(RuxYuv420ImageGetPitchV(b)),
            RuxYuv420ImageGetStartPixelV(out), static_cast<uint32_t>(RuxYuv420ImageGetPitchV(out)),
            width / 2, height / 2);
}
