/*
 * Builds, copies, assigns and tears down the common head of a frame, whose payload takes one of
 * two forms. An external payload is a bare pointer passed along from frame to frame; an owned one
 * is a RuxDataBuffer record that each frame holds for itself, while the bytes behind it are
 * shared. Copying and assigning obtain any new record before they change the target. Release goes
 * through OwnedPayload and FreePayload, which together leave external payloads alone.
 */
#include "RuxFrameBase.h"

namespace
{
// The flag must be exactly 0 or 1: external 1 passes even with size 0, external 0 with size 0
// fails, and external 2 fails at any size.
bool Valid(uint8_t external, uint64_t size)
{
    return external == 1 || (external == 0 && size > 0);
}

// Null stands for an external frame, so a caller's pointer never reaches FreePayload.
RuxDataBuffer* OwnedPayload(const RuxFrameBase* frame)
{
    return frame->external ? nullptr : static_cast<RuxDataBuffer*>(frame->payload);
}

// A data-buffer record from allocator sharing source's block; null when memory runs out.
RuxDataBuffer* SharePayload(const RuxDataBuffer* source, RuxAllocator* allocator)
{
    auto* buffer =
        static_cast<RuxDataBuffer*>(RuxAllocatorAllocate(allocator, sizeof(RuxDataBuffer)));
    if (buffer)
        RuxDataBufferConstructCopy(buffer, source);
    return buffer;
}

void FreePayload(RuxDataBuffer* buffer, RuxAllocator* allocator)
{
    if (!buffer)
        return;
    RuxDataBufferDestruct(buffer);
    RuxAllocatorDeallocate(allocator, buffer, sizeof(RuxDataBuffer));
}

// Leaves payload out, because each caller settles that itself.
void CopyHeadFields(RuxFrameBase* frame, const RuxFrameBase* other)
{
    frame->allocator = other->allocator;
    frame->kind = other->kind;
    frame->size = other->size;
    frame->external = other->external;
    RuxMediaFormatAssign(&frame->format, &other->format);
}
}  // namespace

RuxFrameBase* RuxFrameBaseConstruct(RuxFrameBase* frame, const void* data, uint64_t size,
                                    uint8_t external, const RuxMediaFormat* format, uint32_t kind,
                                    RuxAllocator* allocator)
{
    if (!Valid(external, size))
        return nullptr;
    frame->allocator = allocator;
    frame->kind = kind;
    frame->size = size;
    frame->external = external;
    RuxMediaFormatConstructCopy(&frame->format, format);
    if (external)
    {
        frame->payload = const_cast<void*>(data);
        return frame;
    }
    auto* buffer =
        static_cast<RuxDataBuffer*>(RuxAllocatorAllocate(allocator, sizeof(RuxDataBuffer)));
    if (!buffer)
        return nullptr;
    if (!RuxDataBufferConstruct(buffer, size, allocator))
    {
        RuxAllocatorDeallocate(allocator, buffer, sizeof(RuxDataBuffer));
        return nullptr;
    }
    RuxDataBufferWriteBytes(buffer, data, size);
    frame->payload = buffer;
    return frame;
}

RuxFrameBase* RuxFrameBaseConstructCopy(RuxFrameBase* frame, const RuxFrameBase* other)
{
    if (!Valid(other->external, other->size))
        return nullptr;
    void* payload = other->payload;
    if (!other->external)
    {
        payload = SharePayload(OwnedPayload(other), other->allocator);
        if (!payload)
            return nullptr;
    }
    // CopyHeadFields assigns the format, so the new frame needs a constructed one first.
    RuxMediaFormatConstructCopy(&frame->format, &other->format);
    CopyHeadFields(frame, other);
    frame->payload = payload;
    return frame;
}

RuxFrameBase* RuxFrameBaseAssign(RuxFrameBase* frame, const RuxFrameBase* other)
{
    if (frame == other)
        return frame;
    RuxDataBuffer* mine = OwnedPayload(frame);
    const RuxDataBuffer* theirs = OwnedPayload(other);
    void* payload = other->payload;
    if (theirs && mine && frame->allocator == other->allocator)
    {
        // With one allocator the frame keeps its own record and takes on the other's block.
        // Clearing mine then stops FreePayload below from releasing the record still in use.
        RuxDataBufferAssign(mine, theirs);
        payload = mine;
        mine = nullptr;
    }
    else if (theirs)
    {
        payload = SharePayload(theirs, other->allocator);
        if (!payload)
            return nullptr;
    }
    // Must come before CopyHeadFields, which overwrites frame->allocator: the old record has to go
    // back to the allocator it came from.
    FreePayload(mine, frame->allocator);
    CopyHeadFields(frame, other);
    frame->payload = payload;
    return frame;
}

void RuxFrameBaseDestruct(RuxFrameBase* frame)
{
    RuxMediaFormatDestruct(&frame->format);
    FreePayload(OwnedPayload(frame), frame->allocator);
    frame->payload = nullptr;
}

void* RuxFrameBaseGetData(const RuxFrameBase* frame)
{
    // An external pointer is returned whatever the size, so a frame built with size 0 still gives
    // its data.
    if (frame->external)
        return frame->payload;
    if (frame->size > 0 && frame->payload)
        return RuxDataBufferGetData(static_cast<RuxDataBuffer*>(frame->payload));
    return nullptr;
}

uint32_t RuxFrameBaseGetKind(const RuxFrameBase* frame)
{
    return frame->kind;
}
const RuxMediaFormat* RuxFrameBaseGetFormat(const RuxFrameBase* frame)
{
    return &frame->format;
}
uint64_t RuxFrameBaseGetSize(const RuxFrameBase* frame)
{
    return frame->size;
}
RuxAllocator* RuxFrameBaseGetAllocator(const RuxFrameBase* frame)
{
    return frame->allocator;
}

RuxVideoFrame* RuxFrameBaseGetVideoFrame(RuxFrameBase* frame)
{
    return frame->kind == RUX_FRAME_KIND_VIDEO ? reinterpret_cast<RuxVideoFrame*>(frame) : nullptr;
}
