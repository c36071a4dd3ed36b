/*
 * Builds, copies and assigns media frames, treating "*PCM" payloads apart from all others. A
 * "*PCM" frame owns a RuxPcmFrame record, yet its head is marked external, so the head code only
 * passes the pointer along and this code must copy and free the record itself. Other formats are
 * left to the RuxFrameBase functions. The source name is a second resource that can fail to copy,
 * so the constructors undo the payload when it does, and assignment prepares the name before
 * touching the payload.
 */
#include "RuxMediaFrame.h"

namespace
{
// The characters are packed lowest byte first: 0x2A, 0x50, 0x43 and 0x4D give 0x4D43502A.
const RuxMediaFormat kPcm = {'*' | 'P' << 8 | 'C' << 16 | 'M' << 24};

// The format alone decides who frees the payload; the head's external flag cannot, since it is 1
// both for "*PCM" records and for pointers that belong to a caller.
bool IsPcm(const RuxMediaFrame* frame)
{
    return RuxMediaFormatEqual(&frame->base.format, &kPcm);
}

// Valid only after IsPcm has answered true; for other formats the payload is a data buffer record
// or a caller's pointer.
RuxPcmFrame* PcmOf(const RuxMediaFrame* frame)
{
    return static_cast<RuxPcmFrame*>(frame->base.payload);
}

// A RuxPcmFrame record from allocator sharing source's samples; null when memory runs out.
RuxPcmFrame* SharePcm(const RuxPcmFrame* source, RuxAllocator* allocator)
{
    auto* pcm = static_cast<RuxPcmFrame*>(RuxAllocatorAllocate(allocator, sizeof(RuxPcmFrame)));
    if (pcm)
        RuxPcmFrameConstructCopy(pcm, source);
    return pcm;
}

void FreePcm(RuxPcmFrame* pcm, RuxAllocator* allocator)
{
    RuxPcmFrameDestruct(pcm);
    RuxAllocatorDeallocate(allocator, pcm, sizeof(RuxPcmFrame));
}

// sourceName is left out because copying it can fail, while these plain values cannot. sourceData
// is copied as a bare pointer, so both frames then refer to the same object.
void CopyMediaFields(RuxMediaFrame* frame, const RuxMediaFrame* other)
{
    frame->wallClockTime = other->wallClockTime;
    frame->captureTime = other->captureTime;
    frame->sourceData = other->sourceData;
    frame->hasVolume = other->hasVolume;
    frame->volume = other->volume;
    frame->speech = other->speech;
}

// The head of a copy of other: "*PCM" frames get their own RuxPcmFrame sharing the samples.
bool CopyHead(RuxMediaFrame* frame, const RuxMediaFrame* other)
{
    if (!IsPcm(other))
        return RuxFrameBaseConstructCopy(&frame->base, &other->base) != nullptr;
    RuxPcmFrame* pcm = SharePcm(PcmOf(other), other->base.allocator);
    if (!pcm)
        return false;
    if (!RuxFrameBaseConstructCopy(&frame->base, &other->base))
    {
        FreePcm(pcm, other->base.allocator);
        return false;
    }
    // The head copy took over the other frame's pointer, since the head counts as external. It is
    // replaced by the new record; otherwise both frames would free the same one.
    frame->base.payload = pcm;
    return true;
}

void DestructPayload(RuxMediaFrame* frame)
{
    // The record has to be freed first: IsPcm reads the format, which RuxFrameBaseDestruct
    // destructs, and that function does not free a payload marked external.
    if (IsPcm(frame))
        FreePcm(PcmOf(frame), frame->base.allocator);
    RuxFrameBaseDestruct(&frame->base);
}

// The frame's head and payload become those of other. A "*PCM" payload is only ever reused for a
// "*PCM" source of the same allocator; any other pairing rebuilds the payload, since a RuxPcmFrame
// record and an owned data buffer cannot stand in for each other.
bool AssignHead(RuxMediaFrame* frame, const RuxMediaFrame* other)
{
    const bool framePcm = IsPcm(frame);
    const bool otherPcm = IsPcm(other);
    if (framePcm && otherPcm && frame->base.allocator == other->base.allocator)
    {
        // Kept aside because RuxFrameBaseAssign overwrites the payload with the other frame's
        // pointer; it is put back afterwards. The result of that call needs no check, as two
        // external heads need no new record and so cannot fail.
        RuxPcmFrame* pcm = PcmOf(frame);
        RuxPcmFrameAssign(pcm, PcmOf(other));
        RuxFrameBaseAssign(&frame->base, &other->base);
        frame->base.payload = pcm;
        return true;
    }
    if (framePcm || otherPcm)
    {
        // Only the head of this temporary is ever filled in. Building it before the old payload is
        // destructed leaves the frame intact when memory runs out.
        RuxMediaFrame rebuilt;
        if (!CopyHead(&rebuilt, other))
            return false;
        DestructPayload(frame);
        // The plain copy hands the payload and format over to the frame, so rebuilt must not be
        // destructed as well.
        frame->base = rebuilt.base;
        return true;
    }
    return RuxFrameBaseAssign(&frame->base, &other->base) != nullptr;
}
}  // namespace

RuxMediaFrame* RuxMediaFrameConstructFull(RuxMediaFrame* frame, const void* data, uint64_t size,
                                          uint8_t external, const RuxMediaFormat* format,
                                          RuxTime captureTime, RuxTime wallClockTime,
                                          RuxAllocator* allocator)
{
    if (RuxMediaFormatEqual(format, &kPcm))
    {
        if (!data)
            return nullptr;
        // The new record comes from the allocator passed in, which the head stores too, so
        // DestructPayload later returns it to the right place.
        RuxPcmFrame* pcm = SharePcm(static_cast<const RuxPcmFrame*>(data), allocator);
        if (!pcm)
            return nullptr;
        // The flag is fixed at 1 so that the head keeps the pointer instead of copying bytes, and
        // so that size 0 is accepted.
        if (!RuxFrameBaseConstruct(&frame->base, pcm, size, 1, format, RUX_FRAME_KIND_MEDIA,
                                   allocator))
        {
            FreePcm(pcm, allocator);
            return nullptr;
        }
    }
    else if (!RuxFrameBaseConstruct(&frame->base, data, size, external, format,
                                    RUX_FRAME_KIND_MEDIA, allocator))
    {
        return nullptr;
    }
    frame->captureTime = captureTime;
    frame->wallClockTime = wallClockTime;
    // hasVolume tells a level that was never set from one that was set to 0.
    frame->hasVolume = false;
    frame->volume = 0;
    frame->speech = false;
    frame->sourceData = nullptr;
    // The last step that can fail; by now the payload is in place and has to be taken down again,
    // whichever branch made it.
    if (!RuxStringConstructDefault(&frame->sourceName, allocator))
    {
        DestructPayload(frame);
        return nullptr;
    }
    return frame;
}

RuxMediaFrame* RuxMediaFrameConstruct(RuxMediaFrame* frame, const RuxPcmFrame* pcm,
                                      RuxTime captureTime, RuxTime wallClockTime,
                                      RuxAllocator* allocator)
{
    // Size 0 with external 0 would be refused for another format, but the "*PCM" branch ignores
    // the external argument and passes 1 to the head.
    return RuxMediaFrameConstructFull(frame, pcm, 0, 0, &kPcm, captureTime, wallClockTime,
                                      allocator);
}

RuxMediaFrame* RuxMediaFrameConstructFromBuffer(RuxMediaFrame* frame, const void* data,
                                                uint64_t size, const RuxMediaFormat* format,
                                                RuxTime captureTime, RuxTime wallClockTime,
                                                RuxAllocator* allocator)
{
    return RuxMediaFrameConstructFull(frame, data, size, 0, format, captureTime, wallClockTime,
                                      allocator);
}

RuxMediaFrame* RuxMediaFrameConstructFromExternal(RuxMediaFrame* frame, const void* data,
                                                  const RuxMediaFormat* format, RuxTime captureTime,
                                                  RuxTime wallClockTime, RuxAllocator* allocator)
{
    // The length of the data is not recorded: RuxMediaFrameGetSize answers 0 for such a frame, so
    // the consumer has to know it by other means.
    return RuxMediaFrameConstructFull(frame, data, 0, 1, format, captureTime, wallClockTime,
                                      allocator);
}

RuxMediaFrame* RuxMediaFrameConstructCopy(RuxMediaFrame* frame, const RuxMediaFrame* other)
{
    if (!CopyHead(frame, other))
        return nullptr;
    if (!RuxStringConstructCopy(&frame->sourceName, &other->sourceName))
    {
        // The name was not constructed, so only the payload is undone; RuxMediaFrameDestruct would
        // also destruct the name.
        DestructPayload(frame);
        return nullptr;
    }
    CopyMediaFields(frame, other);
    return frame;
}

RuxMediaFrame* RuxMediaFrameAssign(RuxMediaFrame* frame, const RuxMediaFrame* other)
{
    if (frame == other)
        return frame;
    // The name first: it is the one step that could fail after the payload changed.
    RuxString name;
    if (!RuxStringConstructCopy(&name, &other->sourceName))
        return nullptr;
    if (!AssignHead(frame, other))
    {
        RuxStringDestruct(&name);
        return nullptr;
    }
    // After the swap the local holds the frame's old name, which the next line releases.
    RuxStringSwap(&frame->sourceName, &name);
    RuxStringDestruct(&name);
    CopyMediaFields(frame, other);
    return frame;
}

void RuxMediaFrameDestruct(RuxMediaFrame* frame)
{
    DestructPayload(frame);
    RuxStringDestruct(&frame->sourceName);
}

RuxMediaFrame* RuxFrameBaseGetMediaFrame(RuxFrameBase* frame)
{
    return frame->kind == RUX_FRAME_KIND_MEDIA ? reinterpret_cast<RuxMediaFrame*>(frame) : nullptr;
}
RuxFrameBase* RuxMediaFrameGetFrameBase(RuxMediaFrame* frame)
{
    return &frame->base;
}
const RuxMediaFormat* RuxMediaFrameGetFormat(const RuxMediaFrame* frame)
{
    return &frame->base.format;
}
uint64_t RuxMediaFrameGetSize(const RuxMediaFrame* frame)
{
    return frame->base.size;
}
RuxPcmFrame* RuxMediaFrameGetPcmFrame(const RuxMediaFrame* frame)
{
    // Works with the usual size 0 because the head of a "*PCM" frame is external, and
    // RuxFrameBaseGetData then skips the size test. The cast checks nothing, so make sure of the
    // format before using the result as a RuxPcmFrame.
    return static_cast<RuxPcmFrame*>(RuxFrameBaseGetData(&frame->base));
}
RuxAllocator* RuxMediaFrameGetAllocator(const RuxMediaFrame* frame)
{
    return frame->base.allocator;
}
RuxTime RuxMediaFrameGetCaptureTime(const RuxMediaFrame* frame)
{
    return frame->captureTime;
}
RuxTime RuxMediaFrameGetWallClockTime(const RuxMediaFrame* frame)
{
    return frame->wallClockTime;
}
const RuxString* RuxMediaFrameGetSourceName(const RuxMediaFrame* frame)
{
    return &frame->sourceName;
}
void* RuxMediaFrameGetSourceData(const RuxMediaFrame* frame)
{
    return frame->sourceData;
}

// The name goes first because only it can fail, so a new data pointer is never paired with an old
// name. The pointer is stored as it is, and destructing the frame does not free it.
bool RuxMediaFrameSetSource(RuxMediaFrame* frame, const RuxString* name, void* data)
{
    if (!RuxStringAssign(&frame->sourceName, name))
        return false;
    frame->sourceData = data;
    return true;
}

bool RuxMediaFrameSetVolume(RuxMediaFrame* frame, int32_t volume)
{
    frame->volume = volume;
    frame->hasVolume = true;
    return true;
}
// Answers 0 both for a level of 0 and for one never set; ask RuxMediaFrameHasVolume to tell them
// apart.
int32_t RuxMediaFrameGetVolume(const RuxMediaFrame* frame)
{
    return frame->volume;
}
bool RuxMediaFrameHasVolume(const RuxMediaFrame* frame)
{
    return frame->hasVolume;
}
bool RuxMediaFrameSetSpeech(RuxMediaFrame* frame, bool speech)
{
    frame->speech = speech;
    return true;
}
bool RuxMediaFrameGetSpeech(const RuxMediaFrame* frame)
{
    return frame->speech;
}
