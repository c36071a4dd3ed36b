/*
 * Implements audio frames as a few format fields plus a counted RuxDataBuffer, so a copy or an
 * assignment costs a reference and not the samples. The data member stays constructed from
 * Construct to Destruct, even in an empty frame, which lets the other functions destruct or assign
 * it without asking first. The functions that replace samples keep it in step with numSamples.
 */
#include "RuxPcmFrame.h"

#include <cstring>

namespace
{
// Gives up the reference and builds an empty buffer in its place, so data can still be destructed
// or assigned afterwards.
void DropSamples(RuxPcmFrame* frame)
{
    RuxDataBufferDestruct(&frame->data);
    RuxDataBufferConstruct(&frame->data, 0, frame->allocator);
    frame->numSamples = 0;
}

// Leaves data alone; callers pair it with the matching buffer operation.
void CopyFormat(RuxPcmFrame* frame, const RuxPcmFrame* other)
{
    frame->bitsPerSample = other->bitsPerSample;
    frame->numSamples = other->numSamples;
    frame->sampleRate = other->sampleRate;
    frame->numChannels = other->numChannels;
    frame->allocator = other->allocator;
}
}  // namespace

RuxPcmFrame* RuxPcmFrameConstruct(RuxPcmFrame* frame, uint32_t bitsPerSample, uint32_t sampleRate,
                                  uint32_t numChannels, RuxAllocator* allocator)
{
    frame->bitsPerSample = bitsPerSample;
    frame->numSamples = 0;
    frame->sampleRate = sampleRate;
    frame->numChannels = numChannels;
    frame->allocator = allocator;
    RuxDataBufferConstruct(&frame->data, 0, allocator);
    return frame;
}

RuxPcmFrame* RuxPcmFrameConstructDefault(RuxPcmFrame* frame, RuxAllocator* allocator)
{
    return RuxPcmFrameConstruct(frame, 0, 0, 0, allocator);
}

void RuxPcmFrameDestruct(RuxPcmFrame* frame)
{
    RuxDataBufferDestruct(&frame->data);
    frame->numSamples = 0;
}

RuxPcmFrame* RuxPcmFrameConstructCopy(RuxPcmFrame* frame, const RuxPcmFrame* other)
{
    CopyFormat(frame, other);
    // The data of an empty frame has no meaning, so it is not copied; the new frame gets an empty
    // buffer of its own.
    if (other->numSamples != 0)
        RuxDataBufferConstructCopy(&frame->data, &other->data);
    else
        RuxDataBufferConstruct(&frame->data, 0, other->allocator);
    return frame;
}

RuxPcmFrame* RuxPcmFrameAssign(RuxPcmFrame* frame, const RuxPcmFrame* other)
{
    if (frame == other)
        return frame;
    if (other->numSamples != 0)
        RuxDataBufferAssign(&frame->data, &other->data);
    else
        DropSamples(frame);
    // Comes last because DropSamples still needs the frame's own allocator, which this replaces by
    // the other's.
    CopyFormat(frame, other);
    return frame;
}

bool RuxPcmFrameSwap(RuxPcmFrame* a, RuxPcmFrame* b)
{
    // Plain members only: the data view points into its block, never into the frame.
    RuxPcmFrame held = *a;
    *a = *b;
    *b = held;
    return true;
}

bool RuxPcmFrameSetSamples(RuxPcmFrame* frame, uint32_t count, const void* samples)
{
    // Dropping first is what leaves the frame empty if the allocation below fails. It also means
    // samples must not point into a block that only this frame holds.
    DropSamples(frame);
    // 64-bit: a count near 2^32 must not wrap into a small block.
    const uint64_t bytes = static_cast<uint64_t>(count) * frame->bitsPerSample / 8;
    // 160 samples of 16 bits need 320 bytes, while one sample of 4 bits rounds down to 0: no block
    // is taken and samples is not read.
    if (bytes > 0)
    {
        if (!RuxDataBufferConstruct(&frame->data, static_cast<size_t>(bytes), frame->allocator))
            return false;
        std::memcpy(frame->data.data, samples, static_cast<size_t>(bytes));
        // The bytes were written past the buffer's own functions, so its length is set by hand;
        // GetSamples answers null while it is 0.
        frame->data.length = static_cast<size_t>(bytes);
    }
    frame->numSamples = count;
    return true;
}

bool RuxPcmFrameSetDataBuffer(RuxPcmFrame* frame, uint32_t count, const RuxDataBuffer* buffer)
{
    if (count == 0)
    {
        DropSamples(frame);
        return true;
    }
    // The format fields stay as they are and count is not compared with the buffer's length, so
    // the caller must pass a matching one: 32 samples of 16 bits for 64 bytes.
    RuxDataBufferAssign(&frame->data, buffer);
    frame->numSamples = count;
    return true;
}

int16_t* RuxPcmFrameGetSamples(RuxPcmFrame* frame)
{
    // The length is checked too, because a count of very narrow samples can come without any
    // bytes.
    if (frame->numSamples == 0 || frame->data.length == 0)
        return nullptr;
    return reinterpret_cast<int16_t*>(frame->data.data);
}

const int16_t* RuxPcmFrameGetSamplesConst(const RuxPcmFrame* frame)
{
    // The cast is harmless, as GetSamples only reads the frame.
    return RuxPcmFrameGetSamples(const_cast<RuxPcmFrame*>(frame));
}

RuxDataBuffer* RuxPcmFrameGetDataBuffer(RuxPcmFrame* frame)
{
    return frame->numSamples == 0 ? nullptr : &frame->data;
}

uint32_t RuxPcmFrameGetNumSamples(const RuxPcmFrame* frame)
{
    return frame->numSamples;
}
uint32_t RuxPcmFrameGetBitsPerSample(const RuxPcmFrame* frame)
{
    return frame->bitsPerSample;
}
void RuxPcmFrameSetBitsPerSample(RuxPcmFrame* frame, uint32_t bitsPerSample)
{
    frame->bitsPerSample = bitsPerSample;
}
uint32_t RuxPcmFrameGetSampleRate(const RuxPcmFrame* frame)
{
    return frame->sampleRate;
}
void RuxPcmFrameSetSampleRate(RuxPcmFrame* frame, uint32_t sampleRate)
{
    frame->sampleRate = sampleRate;
}
uint32_t RuxPcmFrameGetNumChannels(const RuxPcmFrame* frame)
{
    return frame->numChannels;
}
void RuxPcmFrameSetNumChannels(RuxPcmFrame* frame, uint32_t numChannels)
{
    frame->numChannels = numChannels;
}

bool RuxPcmFrameIsExclusive(const RuxPcmFrame* frame)
{
    return RuxDataBufferIsExclusive(&frame->data);
}

bool RuxPcmFrameMakeExclusive(RuxPcmFrame* frame)
{
    return RuxDataBufferMakeExclusive(&frame->data);
}

bool RuxPcmFrameEqual(const RuxPcmFrame* a, const RuxPcmFrame* b)
{
    return a->bitsPerSample == b->bitsPerSample && a->sampleRate == b->sampleRate &&
           a->numChannels == b->numChannels && a->numSamples == b->numSamples &&
           RuxDataBufferEqual(&a->data, &b->data);
}

bool RuxPcmFrameLess(const RuxPcmFrame* a, const RuxPcmFrame* b)
{
    const uint32_t left[] = {a->bitsPerSample, a->sampleRate, a->numChannels, a->numSamples};
    const uint32_t right[] = {b->bitsPerSample, b->sampleRate, b->numChannels, b->numSamples};
    for (size_t i = 0; i < 4; ++i)
    {
        if (left[i] != right[i])
            return left[i] < right[i];
    }
    // Reached only when all four fields agree, so the bytes break the tie.
    return RuxDataBufferLess(&a->data, &b->data);
}
