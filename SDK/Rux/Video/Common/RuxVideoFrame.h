#pragma once
// RuxVideoFrame: a picture travelling between capture, codecs, the video buffer and rendering. It
// begins with a RuxFrameBase of kind 0.
//
// Payload: for the format "*420" a RuxYuv420Image record the frame owns, taken from the frame's
// allocator and sharing its planes with the image it was built or copied from (recorded in the
// head as external; the frame's destructor gives it back). Copies of a "*420" frame share pixels:
// a writer makes the image exclusive first. Any other format follows the head's rules (owned bytes
// shared by reference between copies, or the caller's pointer).
//
// Frames carry no lock; one thread uses a frame at a time and frames move between threads by copy.
// Every operation that can fail answers null (false for setters) and gives back what it took.

#include "RuxFrameBase.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxYuv420Image.h"

struct RuxVideoFrame
{
    RuxFrameBase base;
    int32_t width;  // as the source gave it; a negative height marks rows stored bottom-up
    int32_t height;
    uint32_t aspectNumerator;
    uint32_t aspectDenominator;
    RuxTime captureTime;  // monotonic; the video buffer orders and paces frames by it
    RuxTime wallClockTime;
    uint32_t rotation;  // clockwise degrees the picture still needs
    uint8_t mirrored;
    uint8_t interpolated;
    uint32_t quality;  // 1 (worst) to 4 (best), 0 when unset
    RuxString sourceName;
    void* sourceData;  // opaque pointer of the source's owner
};

// The general constructor. For "*420" data is a RuxYuv420Image (size and external are kept in the
// head but not used for the payload); other formats copy (external 0) or keep (1) the bytes.
RuxVideoFrame* RuxVideoFrameConstructFull(RuxVideoFrame* frame, const void* data, uint64_t size,
                                          uint8_t external, const RuxMediaFormat* format,
                                          int32_t width, int32_t height, uint32_t aspectNumerator,
                                          uint32_t aspectDenominator, RuxTime captureTime,
                                          RuxTime wallClockTime, RuxAllocator* allocator);
RuxVideoFrame* RuxVideoFrameConstructFromBuffer(RuxVideoFrame* frame, const void* data,
                                                uint64_t size, const RuxMediaFormat* format,
                                                int32_t width, int32_t height,
                                                uint32_t aspectNumerator,
                                                uint32_t aspectDenominator, RuxTime captureTime,
                                                RuxTime wallClockTime, RuxAllocator* allocator);
RuxVideoFrame* RuxVideoFrameConstructFromExternal(RuxVideoFrame* frame, const void* data,
                                                  uint64_t size, const RuxMediaFormat* format,
                                                  int32_t width, int32_t height,
                                                  uint32_t aspectNumerator,
                                                  uint32_t aspectDenominator, RuxTime captureTime,
                                                  RuxTime wallClockTime, RuxAllocator* allocator);
// A "*420" frame around image: the image's width and height, size 0.
RuxVideoFrame* RuxVideoFrameConstruct(RuxVideoFrame* frame, const RuxYuv420Image* image,
                                      uint32_t aspectNumerator, uint32_t aspectDenominator,
                                      RuxTime captureTime, RuxTime wallClockTime,
                                      RuxAllocator* allocator);
// A "*420" frame around an empty image, aspect 0:0, times 0.
RuxVideoFrame* RuxVideoFrameConstructDefault(RuxVideoFrame* frame, RuxAllocator* allocator);
RuxVideoFrame* RuxVideoFrameConstructCopy(RuxVideoFrame* frame, const RuxVideoFrame* other);
// Two "*420" frames of one allocator: the frame keeps its image record and shares the other's
// planes. Different formats: the frame is rebuilt as a copy of the other. On failure the frame is
// left as it was.
RuxVideoFrame* RuxVideoFrameAssign(RuxVideoFrame* frame, const RuxVideoFrame* other);
void RuxVideoFrameDestruct(RuxVideoFrame* frame);

RuxFrameBase* RuxVideoFrameGetFrameBase(RuxVideoFrame* frame);
const RuxMediaFormat* RuxVideoFrameGetFormat(const RuxVideoFrame* frame);
uint64_t RuxVideoFrameGetSize(const RuxVideoFrame* frame);
int32_t RuxVideoFrameGetWidth(const RuxVideoFrame* frame);
int32_t RuxVideoFrameGetHeight(const RuxVideoFrame* frame);
void RuxVideoFrameGetPixelAspectRatio(const RuxVideoFrame* frame, uint32_t* numerator,
                                      uint32_t* denominator);
RuxTime RuxVideoFrameGetCaptureTime(const RuxVideoFrame* frame);
RuxTime RuxVideoFrameGetWallClockTime(const RuxVideoFrame* frame);
RuxAllocator* RuxVideoFrameGetAllocator(const RuxVideoFrame* frame);
const RuxString* RuxVideoFrameGetSourceName(const RuxVideoFrame* frame);
void* RuxVideoFrameGetSourceData(const RuxVideoFrame* frame);
// The payload: the RuxYuv420Image for "*420", else the head's data.
void* RuxVideoFrameGetData(const RuxVideoFrame* frame);
bool RuxVideoFrameSetInterpolated(RuxVideoFrame* frame, uint8_t interpolated);
uint8_t RuxVideoFrameGetInterpolated(const RuxVideoFrame* frame);
bool RuxVideoFrameSetRotation(RuxVideoFrame* frame, uint32_t rotation);
uint32_t RuxVideoFrameGetRotation(const RuxVideoFrame* frame);
bool RuxVideoFrameSetMirrored(RuxVideoFrame* frame, uint8_t mirrored);
uint8_t RuxVideoFrameGetMirrored(const RuxVideoFrame* frame);
bool RuxVideoFrameSetQuality(RuxVideoFrame* frame, uint32_t quality);
uint32_t RuxVideoFrameGetQuality(const RuxVideoFrame* frame);
// Assigns the name; on failure answers false and leaves the data pointer as it was.
bool RuxVideoFrameSetSource(RuxVideoFrame* frame, const char* name, void* data);
