/*
 * Builds, copies, assigns and destroys video frames, where the format decides who owns the
 * payload. A "*420" frame holds a RuxYuv420Image record of its own that shares planes with its
 * source, while other formats leave the payload to the head. The public constructors funnel into
 * RuxVideoFrameConstructFull, except the copy constructor, which goes through CopyHead as
 * assignment does when the formats differ. Each path takes the payload and the name first and
 * writes the plain picture fields once nothing can fail any more. The record must come from the
 * allocator stored in the head, because that is where the destructor returns it.
 */
#include "RuxVideoFrame.h"

namespace
{
// The first character sits in the lowest byte: '*' is 0x2A, '4' is 0x34, '2' is 0x32 and '0' is
// 0x30, which gives 0x3032342A.
const RuxMediaFormat kI420 = {'*' | '4' << 8 | '2' << 16 | '0' << 24};

bool IsI420(const RuxVideoFrame* frame)
{
    return RuxMediaFormatEqual(&frame->base.format, &kI420);
}

// Valid only after IsI420 has answered true; for any other format the payload is plain bytes and
// the cast would misread them.
RuxYuv420Image* ImageOf(const RuxVideoFrame* frame)
{
    return static_cast<RuxYuv420Image*>(frame->base.payload);
}

// An image record from allocator sharing source's planes; null when memory runs out.
RuxYuv420Image* ShareImage(const RuxYuv420Image* source, RuxAllocator* allocator)
{
    auto* image =
        static_cast<RuxYuv420Image*>(RuxAllocatorAllocate(allocator, sizeof(RuxYuv420Image)));
    if (image)
        RuxYuv420ImageConstructCopy(image, source);
    return image;
}

// The planes are let go before the record's memory, since the destructor still reads the record.
// The allocator must be the one ShareImage took the record from.
void FreeImage(RuxYuv420Image* image, RuxAllocator* allocator)
{
    RuxYuv420ImageDestruct(image);
    RuxAllocatorDeallocate(allocator, image, sizeof(RuxYuv420Image));
}

// Plain assignments that cannot fail, so callers run them last. The head and the name are left out
// because copying them can fail; sourceData is copied as a bare pointer, so both frames then refer
// to the same object.
void CopyPictureFields(RuxVideoFrame* frame, const RuxVideoFrame* other)
{
    frame->width = other->width;
    frame->height = other->height;
    frame->aspectNumerator = other->aspectNumerator;
    frame->aspectDenominator = other->aspectDenominator;
    frame->captureTime = other->captureTime;
    frame->wallClockTime = other->wallClockTime;
    frame->interpolated = other->interpolated;
    frame->rotation = other->rotation;
    frame->mirrored = other->mirrored;
    frame->quality = other->quality;
    frame->sourceData = other->sourceData;
}

// The head of a copy of other: "*420" frames get their own image record sharing the planes.
bool CopyHead(RuxVideoFrame* frame, const RuxVideoFrame* other)
{
    if (!IsI420(other))
        return RuxFrameBaseConstructCopy(&frame->base, &other->base) != nullptr;
    // The record is taken before the head is built, so running out of memory here leaves nothing
    // to undo.
    RuxYuv420Image* image = ShareImage(ImageOf(other), other->base.allocator);
    if (!image)
        return false;
    if (!RuxFrameBaseConstructCopy(&frame->base, &other->base))
    {
        FreeImage(image, other->base.allocator);
        return false;
    }
    // The copied head may still carry other's payload pointer. Without this replacement both
    // frames would free the same image record.
    frame->base.payload = image;
    return true;
}

// Undoes the head and payload but not the name, so constructors can call it when the name was
// never built. The image goes first because its pointer, format and allocator are all read from
// the head.
void DestructPayload(RuxVideoFrame* frame)
{
    if (IsI420(frame))
        FreeImage(ImageOf(frame), frame->base.allocator);
    RuxFrameBaseDestruct(&frame->base);
}
}  // namespace

RuxVideoFrame* RuxVideoFrameConstructFull(RuxVideoFrame* frame, const void* data, uint64_t size,
                                          uint8_t external, const RuxMediaFormat* format,
                                          int32_t width, int32_t height, uint32_t aspectNumerator,
                                          uint32_t aspectDenominator, RuxTime captureTime,
                                          RuxTime wallClockTime, RuxAllocator* allocator)
{
    if (RuxMediaFormatEqual(format, &kI420))
    {
        RuxYuv420Image* image = ShareImage(static_cast<const RuxYuv420Image*>(data), allocator);
        if (!image)
            return nullptr;
        // The head is given 1 instead of the caller's flag, so it keeps the record by pointer and
        // does not copy size bytes from it. Freeing the record stays with DestructPayload.
        if (!RuxFrameBaseConstruct(&frame->base, image, size, 1, format, RUX_FRAME_KIND_VIDEO,
                                   allocator))
        {
            FreeImage(image, allocator);
            return nullptr;
        }
    }
    else if (!RuxFrameBaseConstruct(&frame->base, data, size, external, format,
                                    RUX_FRAME_KIND_VIDEO, allocator))
    {
        return nullptr;
    }
    frame->width = width;
    frame->height = height;
    frame->aspectNumerator = aspectNumerator;
    frame->aspectDenominator = aspectDenominator;
    frame->captureTime = captureTime;
    frame->wallClockTime = wallClockTime;
    frame->rotation = 0;
    frame->mirrored = 0;
    frame->interpolated = 0;
    frame->quality = 0;
    frame->sourceData = nullptr;
    // The last step that can fail. By now the head is complete, so DestructPayload can give back
    // the payload for either kind of format.
    if (!RuxStringConstructDefault(&frame->sourceName, allocator))
    {
        DestructPayload(frame);
        return nullptr;
    }
    return frame;
}

RuxVideoFrame* RuxVideoFrameConstructFromBuffer(RuxVideoFrame* frame, const void* data,
                                                uint64_t size, const RuxMediaFormat* format,
                                                int32_t width, int32_t height,
                                                uint32_t aspectNumerator,
                                                uint32_t aspectDenominator, RuxTime captureTime,
                                                RuxTime wallClockTime, RuxAllocator* allocator)
{
    return RuxVideoFrameConstructFull(frame, data, size, 0, format, width, height, aspectNumerator,
                                      aspectDenominator, captureTime, wallClockTime, allocator);
}

RuxVideoFrame* RuxVideoFrameConstructFromExternal(RuxVideoFrame* frame, const void* data,
                                                  uint64_t size, const RuxMediaFormat* format,
                                                  int32_t width, int32_t height,
                                                  uint32_t aspectNumerator,
                                                  uint32_t aspectDenominator, RuxTime captureTime,
                                                  RuxTime wallClockTime, RuxAllocator* allocator)
{
    return RuxVideoFrameConstructFull(frame, data, size, 1, format, width, height, aspectNumerator,
                                      aspectDenominator, captureTime, wallClockTime, allocator);
}

// Size is 0 because the pixels are reached through the image record; width and height are read
// from the image, so the frame starts out agreeing with it.
RuxVideoFrame* RuxVideoFrameConstruct(RuxVideoFrame* frame, const RuxYuv420Image* image,
                                      uint32_t aspectNumerator, uint32_t aspectDenominator,
                                      RuxTime captureTime, RuxTime wallClockTime,
                                      RuxAllocator* allocator)
{
    return RuxVideoFrameConstructFull(
        frame, image, 0, 1, &kI420, static_cast<int32_t>(RuxYuv420ImageGetWidth(image)),
        static_cast<int32_t>(RuxYuv420ImageGetHeight(image)), aspectNumerator, aspectDenominator,
        captureTime, wallClockTime, allocator);
}

RuxVideoFrame* RuxVideoFrameConstructDefault(RuxVideoFrame* frame, RuxAllocator* allocator)
{
    RuxYuv420Image empty;
    if (!RuxYuv420ImageConstructDefault(&empty, allocator))
        return nullptr;
    RuxVideoFrame* built = RuxVideoFrameConstruct(frame, &empty, 0, 0, 0, 0, allocator);
    // The local image can go whether or not the frame was built: a built frame has its own record,
    // which holds its share of the planes.
    RuxYuv420ImageDestruct(&empty);
    return built;
}

RuxVideoFrame* RuxVideoFrameConstructCopy(RuxVideoFrame* frame, const RuxVideoFrame* other)
{
    if (!CopyHead(frame, other))
        return nullptr;
    if (!RuxStringConstructCopy(&frame->sourceName, &other->sourceName))
    {
        DestructPayload(frame);
        return nullptr;
    }
    CopyPictureFields(frame, other);
    return frame;
}

// Chooses among four cases by format and allocator. Every step that can fail comes before the
// frame's old payload is given up, and assigning a frame to itself returns at once, before any
// work.
RuxVideoFrame* RuxVideoFrameAssign(RuxVideoFrame* frame, const RuxVideoFrame* other)
{
    if (frame == other)
        return frame;
    // The name first: it is the one step that can fail after the payload changed.
    RuxString name;
    if (!RuxStringConstructCopy(&name, &other->sourceName))
        return nullptr;
    const bool bothI420 = IsI420(frame) && IsI420(other);
    if (bothI420 && frame->base.allocator == other->base.allocator)
    {
        // The frame's own record is kept, so pointers to it obtained earlier stay valid. The head
        // assignment can bring in other's payload pointer, hence the record is put back
        // afterwards.
        RuxYuv420Image* image = ImageOf(frame);
        RuxYuv420ImageAssign(image, ImageOf(other));
        RuxFrameBaseAssign(&frame->base, &other->base);
        frame->base.payload = image;
    }
    else if (bothI420)
    {
        // The head takes over other's allocator below, so the new record has to come from there
        // too; the later destructor would otherwise return it to the wrong allocator.
        RuxYuv420Image* image = ShareImage(ImageOf(other), other->base.allocator);
        if (!image)
        {
            RuxStringDestruct(&name);
            return nullptr;
        }
        // Must precede the head assignment, while the head still names the allocator the old
        // record came from.
        FreeImage(ImageOf(frame), frame->base.allocator);
        RuxFrameBaseAssign(&frame->base, &other->base);
        frame->base.payload = image;
    }
    else if (!RuxMediaFormatEqual(&frame->base.format, &other->base.format))
    {
        RuxVideoFrame rebuilt;
        if (!CopyHead(&rebuilt, other))
        {
            RuxStringDestruct(&name);
            return nullptr;
        }
        DestructPayload(frame);
        // Moves the rebuilt head by plain copy, and ownership goes with it. The local is therefore
        // not destructed, and its name was never constructed.
        frame->base = rebuilt.base;
    }
    else if (!RuxFrameBaseAssign(&frame->base, &other->base))
    {
        RuxStringDestruct(&name);
        return nullptr;
    }
    // The swap cannot fail and leaves the old name in the local, which the next line releases.
    RuxStringSwap(&frame->sourceName, &name);
    RuxStringDestruct(&name);
    CopyPictureFields(frame, other);
    return frame;
}

void RuxVideoFrameDestruct(RuxVideoFrame* frame)
{
    DestructPayload(frame);
    RuxStringDestruct(&frame->sourceName);
}

RuxFrameBase* RuxVideoFrameGetFrameBase(RuxVideoFrame* frame)
{
    return &frame->base;
}
// Points into the frame, so a later assignment from a frame of another format changes what the
// caller sees through it.
const RuxMediaFormat* RuxVideoFrameGetFormat(const RuxVideoFrame* frame)
{
    return &frame->base.format;
}
// The size given at construction, not a computed one: a 32 by 18 frame made by
// RuxVideoFrameConstruct answers 0.
uint64_t RuxVideoFrameGetSize(const RuxVideoFrame* frame)
{
    return frame->base.size;
}
int32_t RuxVideoFrameGetWidth(const RuxVideoFrame* frame)
{
    return frame->width;
}
int32_t RuxVideoFrameGetHeight(const RuxVideoFrame* frame)
{
    return frame->height;
}
// Both pointers are written without a check, so the caller must pass two valid ones. A default
// frame gives 0:0, so divide only after testing the denominator.
void RuxVideoFrameGetPixelAspectRatio(const RuxVideoFrame* frame, uint32_t* numerator,
                                      uint32_t* denominator)
{
    *numerator = frame->aspectNumerator;
    *denominator = frame->aspectDenominator;
}
RuxTime RuxVideoFrameGetCaptureTime(const RuxVideoFrame* frame)
{
    return frame->captureTime;
}
RuxTime RuxVideoFrameGetWallClockTime(const RuxVideoFrame* frame)
{
    return frame->wallClockTime;
}
RuxAllocator* RuxVideoFrameGetAllocator(const RuxVideoFrame* frame)
{
    return frame->base.allocator;
}
const RuxString* RuxVideoFrameGetSourceName(const RuxVideoFrame* frame)
{
    return &frame->sourceName;
}
void* RuxVideoFrameGetSourceData(const RuxVideoFrame* frame)
{
    return frame->sourceData;
}
void* RuxVideoFrameGetData(const RuxVideoFrame* frame)
{
    return RuxFrameBaseGetData(&frame->base);
}
// This setter and the ones for rotation, mirroring and quality store the value as given, with no
// range check, and answer true in every case.
bool RuxVideoFrameSetInterpolated(RuxVideoFrame* frame, uint8_t interpolated)
{
    frame->interpolated = interpolated;
    return true;
}
uint8_t RuxVideoFrameGetInterpolated(const RuxVideoFrame* frame)
{
    return frame->interpolated;
}
bool RuxVideoFrameSetRotation(RuxVideoFrame* frame, uint32_t rotation)
{
    frame->rotation = rotation;
    return true;
}
uint32_t RuxVideoFrameGetRotation(const RuxVideoFrame* frame)
{
    return frame->rotation;
}
bool RuxVideoFrameSetMirrored(RuxVideoFrame* frame, uint8_t mirrored)
{
    frame->mirrored = mirrored;
    return true;
}
uint8_t RuxVideoFrameGetMirrored(const RuxVideoFrame* frame)
{
    return frame->mirrored;
}
bool RuxVideoFrameSetQuality(RuxVideoFrame* frame, uint32_t quality)
{
    frame->quality = quality;
    return true;
}
uint32_t RuxVideoFrameGetQuality(const RuxVideoFrame* frame)
{
    return frame->quality;
}

// The name goes first because it can fail; the pointer is stored only after that, so name and data
// change together. The frame does not own data and its destructor leaves it alone.
bool RuxVideoFrameSetSource(RuxVideoFrame* frame, const char* name, void* data)
{
    if (!RuxStringAssignCStr(&frame->sourceName, name))
        return false;
    frame->sourceData = data;
    return true;
}
