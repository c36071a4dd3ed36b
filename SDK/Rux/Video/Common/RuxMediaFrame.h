#pragma once
// RuxMediaFrame: the unit in which audio travels (capturers, decoders and tone players make one per
// block of samples). It begins with a RuxFrameBase of kind 1 and adds two time stamps, the name and
// data of the source that produced it, a volume level and a speech flag.
//
// Payload: for the format "*PCM" a RuxPcmFrame the media frame owns, taken from the frame's
// allocator as a copy of the one it was given (samples shared by reference) and recorded in the
// head as external, whatever external flag the caller passed; the caller's RuxPcmFrame stays the
// caller's. Any other format follows the head's rules: owned bytes shared by reference between
// copies, or the caller's pointer, never freed. The head's size is kept as given (0 is normal for
// "*PCM").
//
// Frames carry no lock; one thread uses a frame at a time. A consumer that writes samples makes
// its RuxPcmFrame exclusive first. Every operation that can fail answers null (false for setters)
// and gives back what it took; nothing is logged here.

#include "RuxFrameBase.h"
#include "RuxPcmFrame.h"
#include "RuxString.h"
#include "RuxTime.h"

struct RuxMediaFrame
{
    RuxFrameBase base;
    RuxTime wallClockTime;  // ns since 1970: when the block was produced or received
    RuxTime captureTime;    // ns of the producer's running media time
    RuxString sourceName;
    void* sourceData;
    bool hasVolume;
    int32_t volume;  // block level as RuxVolumeAdjustGetVolume computes it
    bool speech;
};

// The general constructor. For "*PCM" data is a RuxPcmFrame, copied (null fails); other formats
// copy the size bytes at data (external 0) or keep data (external 1).
RuxMediaFrame* RuxMediaFrameConstructFull(RuxMediaFrame* frame, const void* data, uint64_t size,
                                          uint8_t external, const RuxMediaFormat* format,
                                          RuxTime captureTime, RuxTime wallClockTime,
                                          RuxAllocator* allocator);
// A "*PCM" frame around a copy of pcm, size 0.
RuxMediaFrame* RuxMediaFrameConstruct(RuxMediaFrame* frame, const RuxPcmFrame* pcm,
                                      RuxTime captureTime, RuxTime wallClockTime,
                                      RuxAllocator* allocator);
// External flag 0: a format other than "*PCM" needs size > 0.
RuxMediaFrame* RuxMediaFrameConstructFromBuffer(RuxMediaFrame* frame, const void* data,
                                                uint64_t size, const RuxMediaFormat* format,
                                                RuxTime captureTime, RuxTime wallClockTime,
                                                RuxAllocator* allocator);
// Size 0, external flag 1.
RuxMediaFrame* RuxMediaFrameConstructFromExternal(RuxMediaFrame* frame, const void* data,
                                                  const RuxMediaFormat* format, RuxTime captureTime,
                                                  RuxTime wallClockTime, RuxAllocator* allocator);
RuxMediaFrame* RuxMediaFrameConstructCopy(RuxMediaFrame* frame, const RuxMediaFrame* other);
// Two "*PCM" frames of one allocator: the frame keeps its RuxPcmFrame and shares the other's
// samples. Otherwise, when either is "*PCM", the frame's payload is rebuilt as a copy of the
// other's. On failure the frame is left as it was.
RuxMediaFrame* RuxMediaFrameAssign(RuxMediaFrame* frame, const RuxMediaFrame* other);
void RuxMediaFrameDestruct(RuxMediaFrame* frame);

// The frame as a media frame when its kind is 1, else null.
RuxMediaFrame* RuxFrameBaseGetMediaFrame(RuxFrameBase* frame);
RuxFrameBase* RuxMediaFrameGetFrameBase(RuxMediaFrame* frame);
const RuxMediaFormat* RuxMediaFrameGetFormat(const RuxMediaFrame* frame);
uint64_t RuxMediaFrameGetSize(const RuxMediaFrame* frame);
// The head's payload: the RuxPcmFrame of a "*PCM" frame.
RuxPcmFrame* RuxMediaFrameGetPcmFrame(const RuxMediaFrame* frame);
RuxAllocator* RuxMediaFrameGetAllocator(const RuxMediaFrame* frame);
RuxTime RuxMediaFrameGetCaptureTime(const RuxMediaFrame* frame);
RuxTime RuxMediaFrameGetWallClockTime(const RuxMediaFrame* frame);
const RuxString* RuxMediaFrameGetSourceName(const RuxMediaFrame* frame);
void* RuxMediaFrameGetSourceData(const RuxMediaFrame* frame);
// Assigns the name; on failure answers false and leaves the data pointer as it was.
bool RuxMediaFrameSetSource(RuxMediaFrame* frame, const RuxString* name, void* data);
bool RuxMediaFrameSetVolume(RuxMediaFrame* frame, int32_t volume);
int32_t RuxMediaFrameGetVolume(const RuxMediaFrame* frame);
bool RuxMediaFrameHasVolume(const RuxMediaFrame* frame);
bool RuxMediaFrameSetSpeech(RuxMediaFrame* frame, bool speech);
bool RuxMediaFrameGetSpeech(const RuxMediaFrame* frame);
