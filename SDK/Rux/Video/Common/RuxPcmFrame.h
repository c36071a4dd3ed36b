#pragma once
// RuxPcmFrame: a block of uncompressed audio, interleaved by sample instant (sample j of instant i
// is element i × numChannels + j), with its format: bits per sample (16 throughout the audio
// stack, signed, host order), sample rate per channel, channel count and the number of samples
// over all channels (0: the frame is empty).
//
// Ownership: the samples live in a shared, reference-counted RuxDataBuffer block taken from the
// frame's allocator (not owned by the frame). Copies and assignments share the block and never
// copy samples; a holder that writes samples calls RuxPcmFrameMakeExclusive first. A frame holds
// a block exactly while numSamples is not 0.
//
// Threads: a frame is not locked and one thread uses it at a time; frames sharing a block may live
// on different threads (the block's count is atomic and shared bytes are read-only).

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxList.h"
#include "RuxTypes.h"
#include "RuxValueOps.h"

struct RuxPcmFrame
{
    uint32_t bitsPerSample;
    uint32_t numSamples;
    uint32_t sampleRate;
    uint32_t numChannels;
    RuxDataBuffer data;  // meaningful only while numSamples is not 0
    RuxAllocator* allocator;
};

// An empty frame of that format.
RuxPcmFrame* RuxPcmFrameConstruct(RuxPcmFrame* frame, uint32_t bitsPerSample, uint32_t sampleRate,
                                  uint32_t numChannels, RuxAllocator* allocator);
// An empty frame with every format field 0.
RuxPcmFrame* RuxPcmFrameConstructDefault(RuxPcmFrame* frame, RuxAllocator* allocator);
void RuxPcmFrameDestruct(RuxPcmFrame* frame);
// Format, count and allocator of other; a non-empty other's block is shared with the same view.
RuxPcmFrame* RuxPcmFrameConstructCopy(RuxPcmFrame* frame, const RuxPcmFrame* other);
// As the copy, after the frame's own block reference is dropped (none changes when both frames
// already share the block).
RuxPcmFrame* RuxPcmFrameAssign(RuxPcmFrame* frame, const RuxPcmFrame* other);
// Exchanges two frames member by member; cannot fail (always true).
bool RuxPcmFrameSwap(RuxPcmFrame* a, RuxPcmFrame* b);

// Replaces the samples by a new block of count × bitsPerSample / 8 bytes copied from samples
// (no block when that is 0; numSamples is count either way). False only when the block cannot be
// allocated; the frame is then empty.
bool RuxPcmFrameSetSamples(RuxPcmFrame* frame, uint32_t count, const void* samples);
// Adopts buffer's block and view by reference as count samples; always true. A count of 0 leaves
// the frame empty, holding no block.
bool RuxPcmFrameSetDataBuffer(RuxPcmFrame* frame, uint32_t count, const RuxDataBuffer* buffer);
// The first sample; null when the frame is empty or holds no bytes.
int16_t* RuxPcmFrameGetSamples(RuxPcmFrame* frame);
const int16_t* RuxPcmFrameGetSamplesConst(const RuxPcmFrame* frame);
// The sample view; null when the frame is empty.
RuxDataBuffer* RuxPcmFrameGetDataBuffer(RuxPcmFrame* frame);
uint32_t RuxPcmFrameGetNumSamples(const RuxPcmFrame* frame);

// Plain field access: the setters change the description, never the samples.
uint32_t RuxPcmFrameGetBitsPerSample(const RuxPcmFrame* frame);
void RuxPcmFrameSetBitsPerSample(RuxPcmFrame* frame, uint32_t bitsPerSample);
uint32_t RuxPcmFrameGetSampleRate(const RuxPcmFrame* frame);
void RuxPcmFrameSetSampleRate(RuxPcmFrame* frame, uint32_t sampleRate);
uint32_t RuxPcmFrameGetNumChannels(const RuxPcmFrame* frame);
void RuxPcmFrameSetNumChannels(RuxPcmFrame* frame, uint32_t numChannels);

// True when the block is not shared (or there is none).
bool RuxPcmFrameIsExclusive(const RuxPcmFrame* frame);
// Gives the frame its own copy of a shared block; false when that copy cannot be allocated (the
// frame then still shares).
bool RuxPcmFrameMakeExclusive(RuxPcmFrame* frame);

// Equal format fields, equal counts and equal sample bytes.
bool RuxPcmFrameEqual(const RuxPcmFrame* a, const RuxPcmFrame* b);
// Strict order for sorted containers: bitsPerSample, sampleRate, numChannels, numSamples, then the
// sample bytes.
bool RuxPcmFrameLess(const RuxPcmFrame* a, const RuxPcmFrame* b);

// The operations containers use on their elements, and the frame list (RuxList_RuxPcmFrame).
RUX_VALUE_OPS(RuxPcmFrame);
RUX_LIST_INSTANCE(RuxPcmFrame);
