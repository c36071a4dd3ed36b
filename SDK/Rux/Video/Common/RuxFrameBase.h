#pragma once
// RuxFrameBase: the head every frame begins with (a pointer to a frame is a pointer to its head):
// the frame's kind (0 video, 1 media), its payload format, and whether the frame owns a copy of
// its payload bytes or only points at somebody else's.
//
// Ownership: an owned payload is a RuxDataBuffer record taken from the frame's allocator, holding
// exactly size (> 0) bytes; copies share its block by reference. An external payload belongs to
// the caller, must outlive every copy and is never freed by the frame. Frames carry no lock: one
// thread uses a frame at a time; blocks count their references atomically.

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxMediaFormat.h"
#include "RuxTypes.h"

#define RUX_FRAME_KIND_VIDEO 0u
#define RUX_FRAME_KIND_MEDIA 1u

struct RuxVideoFrame;

struct RuxFrameBase
{
    RuxAllocator* allocator;
    uint32_t kind;
    RuxMediaFormat format;
    void* payload;  // owned: a RuxDataBuffer*; external: the caller's pointer
    uint64_t size;
    uint8_t external;
};

// Owned (external 0) copies the size (> 0) bytes at data; external (1) keeps data. Any other
// combination fails (null) and leaves nothing allocated.
RuxFrameBase* RuxFrameBaseConstruct(RuxFrameBase* frame, const void* data, uint64_t size,
                                    uint8_t external, const RuxMediaFormat* format, uint32_t kind,
                                    RuxAllocator* allocator);
// An owned payload is shared with the other frame by reference.
RuxFrameBase* RuxFrameBaseConstructCopy(RuxFrameBase* frame, const RuxFrameBase* other);
// The frame takes the other's allocator, kind, size, format and payload (owned payloads shared,
// the previous block released). Null, frame unchanged, when a payload record cannot be made.
RuxFrameBase* RuxFrameBaseAssign(RuxFrameBase* frame, const RuxFrameBase* other);
void RuxFrameBaseDestruct(RuxFrameBase* frame);

// Owned: the first payload byte; external: the pointer; otherwise null.
void* RuxFrameBaseGetData(const RuxFrameBase* frame);
uint32_t RuxFrameBaseGetKind(const RuxFrameBase* frame);
const RuxMediaFormat* RuxFrameBaseGetFormat(const RuxFrameBase* frame);
uint64_t RuxFrameBaseGetSize(const RuxFrameBase* frame);
RuxAllocator* RuxFrameBaseGetAllocator(const RuxFrameBase* frame);
// The frame as a video frame when its kind is 0, else null.
RuxVideoFrame* RuxFrameBaseGetVideoFrame(RuxFrameBase* frame);
