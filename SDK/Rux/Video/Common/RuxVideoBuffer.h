#pragma once
// RuxVideoBuffer: sits between a video decoder and the renderer of one received source. The
// producer appends decoded frames; the renderer asks once per pass whether a frame is due. Frames
// are released at the pace of their capture times: the buffer holds minDelay of video before it
// starts, drops frames beyond maxDelay or beyond 16 queued, skips frames the renderer is too late
// for, clears itself when capture time runs backwards and treats a stream without appends for
// 3 x minDelay as stopped. All times are RuxTime nanoseconds of the monotonic clock.
//
// Threads: one recursive lock guards everything; the producer appends and sets delays, the renderer
// releases, either may clear. Queued frames are copies (sharing "*420" pixels with the producer's
// images) and frames handed out are assigned, so the producer may keep writing new images.
// RuxVideoBufferGetFrameBlocking sleeps (against the monotonic clock) after leaving the lock.
//
// Memory: the queue takes room for 32 entries from the allocator at the first append and never
// needs more in normal use (at most 17 entries). Logs go to the category "RuxVideoBuffer".

#include "RuxMinMaxTracker.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxVideoFrame.h"

#define RUX_VIDEO_BUFFER_MAX_FRAMES 16

struct RuxVideoBufferStats
{
    RuxString name;
    RuxTime currentDelay;  // written by RuxVideoBufferGetStatistics
    int64_t frameRate;     // frames per second, written at every release
    uint32_t underruns;    // release attempts refused for lack of minDelay
    uint32_t overruns;     // frames dropped or skipped
};

RuxVideoBufferStats* RuxVideoBufferStatsConstruct(RuxVideoBufferStats* stats,
                                                  RuxAllocator* allocator);
RuxVideoBufferStats* RuxVideoBufferStatsConstructCopy(RuxVideoBufferStats* stats,
                                                      const RuxVideoBufferStats* other);
RuxVideoBufferStats* RuxVideoBufferStatsAssign(RuxVideoBufferStats* stats,
                                               const RuxVideoBufferStats* other);
void RuxVideoBufferStatsDestruct(RuxVideoBufferStats* stats);
bool RuxVideoBufferStatsEqual(const RuxVideoBufferStats* a, const RuxVideoBufferStats* b);

struct RuxVideoBufferEntry
{
    RuxVideoFrame frame;
    uint32_t number;  // 1 for the first frame appended
};

struct RuxVideoBuffer
{
    RuxMutex lock;
    RuxAllocator* allocator;
    RuxTime totalDuration;  // newest minus oldest queued capture time
    RuxTime minDelay;
    RuxTime maxDelay;
    uint8_t buffering;
    RuxTime lastCaptureTime;  // of the last frame released
    RuxTime lastAddTime;
    RuxTime lastGetTime;
    RuxString name;
    uint32_t framesIn;
    uint32_t framesOut;
    RuxVideoBufferStats statistics;
    // Ring of queued frames: `count` entries from `head`, in storage of `capacity` slots.
    RuxVideoBufferEntry* entries;
    uint32_t capacity;
    uint32_t head;
    uint32_t count;
    RuxMinMaxTracker arrivalWindow;  // capture-time gaps of released frames
    RuxMinMaxTracker renderWindow;   // intervals between release attempts
};

RuxVideoBuffer* RuxVideoBufferConstruct(RuxVideoBuffer* buffer, RuxAllocator* allocator);
void RuxVideoBufferDestruct(RuxVideoBuffer* buffer);
// Settings, times, counters, name, statistics and windows; the queue starts empty.
RuxVideoBuffer* RuxVideoBufferConstructCopy(RuxVideoBuffer* buffer, const RuxVideoBuffer* other);
bool RuxVideoBufferSetDelays(RuxVideoBuffer* buffer, RuxTime minDelay, RuxTime maxDelay);
bool RuxVideoBufferSetName(RuxVideoBuffer* buffer, const char* name);
// Empties the queue; the total duration keeps its value until the next append or release.
void RuxVideoBufferClear(RuxVideoBuffer* buffer);
RuxTime RuxVideoBufferGetTotalDuration(RuxVideoBuffer* buffer);
int32_t RuxVideoBufferGetTotalDurationMs(RuxVideoBuffer* buffer);
// Sets the current delay and answers the statistics (valid while the buffer lives).
const RuxVideoBufferStats* RuxVideoBufferGetStatistics(RuxVideoBuffer* buffer);
// Appends a copy; true even when the copy could not be made (nothing is appended then).
bool RuxVideoBufferAddFrame(RuxVideoBuffer* buffer, const RuxVideoFrame* frame);
// Assigns the due frame to frame and answers true; false (frame untouched) when none is due.
// Never waits.
bool RuxVideoBufferGetFrame(RuxVideoBuffer* buffer, RuxVideoFrame* frame);
// Releases the front frame whenever minDelay allows, then sleeps to pace the caller.
bool RuxVideoBufferGetFrameBlocking(RuxVideoBuffer* buffer, RuxVideoFrame* frame);
// Trimming step of both releases (caller holds the lock); answers the frames dropped or skipped.
uint32_t RuxVideoBufferResize(RuxVideoBuffer* buffer, RuxTime rendererDelay);
// Frames queued now.
uint32_t RuxVideoBufferGetQueueSize(RuxVideoBuffer* buffer);
