#pragma once
// RuxAudioBuffer: stores 16-bit interleaved PCM between a producer and a consumer on different
// clocks. On the play-out side each received stream's decoded media frames go in through
// RuxAudioBufferAddFrame and the device's play-out thread takes fixed blocks out with
// RuxAudioBufferGetSamples; on the capture side the capturer uses a non-adaptive buffer to bring
// device audio into the capture format and cut it into blocks.
//
// On the way in every block is converted to the buffer's channel count and rate, may be shortened
// or lengthened by 10 or 20 % (skew) to steer the fill level, and is faded or cross-faded where
// the stream has a gap. On the way out an adaptive buffer refuses reads ("Charging") until 70 ms
// are stored after it ran dry. RuxAudioBufferAddFrame (the delay and skew control) follows the
// arrival jitter of the frames with a min/max tracker, derives the play-out delay and five fill
// thresholds from it, and decides per frame the skew, the fade and whether the frame is dropped
// because the buffer is overfull (discharging).
//
// Memory: everything is allocated at construction from the given allocator (a two-second ring and
// two one-second scratch blocks); adding and reading allocate nothing. A block whose conversion
// would not fit a scratch block is dropped with a WARNING. Fades and skew work on the scratch
// blocks, never on the caller's samples.
//
// Threads: one recursive mutex per buffer, held by every public operation for its whole run, so
// a receiver thread may add while the play-out thread reads. Messages go to "RuxAudioBuffer".

#include "RuxAllocator.h"
#include "RuxAudioResampler.h"
#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxMediaFrame.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTypes.h"

// Follows the largest and smallest value of a series over a time window, keeping the previous
// window's extremes, with a running average (1/16) and suppression of isolated outliers. Plain
// data: its owner serialises access.
struct RuxAudioMinMaxTracker
{
    RuxAllocator* allocator;  // kept, never used
    int64_t window;           // ns
    int64_t windowStart;      // INT64_MAX: no sample yet
    int64_t max;
    int64_t previousMax;
    int64_t min;
    int64_t previousMin;
    int64_t average;
    int64_t outlierCount;
    int64_t outlierAverage;  // INT64_MAX: none yet
};

RuxAudioMinMaxTracker* RuxAudioMinMaxTrackerConstruct(RuxAudioMinMaxTracker* tracker,
                                                      int64_t window, RuxAllocator* allocator);
void RuxAudioMinMaxTrackerDestruct(RuxAudioMinMaxTracker* tracker);
RuxAudioMinMaxTracker* RuxAudioMinMaxTrackerConstructCopy(RuxAudioMinMaxTracker* tracker,
                                                          const RuxAudioMinMaxTracker* other);
RuxAudioMinMaxTracker* RuxAudioMinMaxTrackerAssign(RuxAudioMinMaxTracker* tracker,
                                                   const RuxAudioMinMaxTracker* other);
// Adds value at monotonic time now (ns); always true. A value above three times the average is an
// outlier: the first three of a window leave max alone, from the fourth on the outliers' average
// counts. A window ends when more than its length passed (its extremes become the previous ones);
// after more than twice its length only the window start moves.
bool RuxAudioMinMaxTrackerAddSample(RuxAudioMinMaxTracker* tracker, int64_t now, int64_t value);
// The smaller of the current and the previous window's minimum.
int64_t RuxAudioMinMaxTrackerGetMin(const RuxAudioMinMaxTracker* tracker);
// The larger of the current and the previous window's maximum.
int64_t RuxAudioMinMaxTrackerGetMax(const RuxAudioMinMaxTracker* tracker);
int64_t RuxAudioMinMaxTrackerGetAverage(const RuxAudioMinMaxTracker* tracker);

// Statistics of a buffer; durations in ns.
struct RuxAudioBufferDebugInfo
{
    RuxString name;
    int64_t buffered;  // stored duration, refreshed by each added frame and each read
    int64_t lowest;    // the thresholds, set whenever the delay changes; 0 before
    int64_t low;
    int64_t high;
    int64_t highest;
    int64_t max;
    int64_t played;  // samples read since the last reset
    int64_t under;   // refused (charging) reads
    int64_t over;    // frames dropped while discharging
};

RuxAudioBufferDebugInfo* RuxAudioBufferDebugInfoConstruct(RuxAudioBufferDebugInfo* info,
                                                          RuxAllocator* allocator);
RuxAudioBufferDebugInfo* RuxAudioBufferDebugInfoConstructCopy(RuxAudioBufferDebugInfo* info,
                                                              const RuxAudioBufferDebugInfo* other);
RuxAudioBufferDebugInfo* RuxAudioBufferDebugInfoAssign(RuxAudioBufferDebugInfo* info,
                                                       const RuxAudioBufferDebugInfo* other);
void RuxAudioBufferDebugInfoDestruct(RuxAudioBufferDebugInfo* info);
// Equal names, buffered, max, played, under and over.
bool RuxAudioBufferDebugInfoEqual(const RuxAudioBufferDebugInfo* a,
                                  const RuxAudioBufferDebugInfo* b);

struct RuxAudioBuffer
{
    RuxMutex mutex;
    RuxAllocator* allocator;
    uint64_t totalBytes;  // always the ring's used bytes
    uint64_t lowestThreshold;
    uint64_t lowThreshold;
    uint64_t highThreshold;
    uint64_t highestThreshold;
    uint64_t maxThreshold;
    bool discharging;
    bool adaptive;
    uint32_t lastSampleNumber;
    int64_t lastCaptureTime;  // ns
    int64_t lastArrivalTime;  // monotonic ns; 0 until the first frame
    int64_t lastReadTime;     // monotonic ns; 0 until the first read
    RuxString name;
    int64_t currentDelay;  // ns
    int64_t minDelay;
    int64_t maxDelay;
    int64_t unusualDelay;
    // A device with an unsteady clock can give an unusual delay on frame after frame: logged once
    // a second with the count.
    RuxLogRateLimit unusualDelayLog;
    int64_t delayWindow;
    int64_t noiseLevel;    // dBFS
    int64_t speechMargin;  // dB
    int64_t noiseWindow;
    uint64_t speechFrames;
    uint64_t samplesRead;
    RuxDataBuffer ring;
    uint32_t ringCapacity;
    // Offsets into the ring: next byte to read, end of the valid data before a wrap (ringCapacity
    // when none is pending), next byte to write.
    uint32_t readPointer;
    uint32_t endPointer;
    uint32_t writePointer;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t numChannels;
    uint32_t samplesPerMs;
    uint32_t bytesPerMs;
    RuxAudioResampler resampler;
    RuxDataBuffer channelBuffer;   // one second of the buffer's format
    RuxDataBuffer resampleBuffer;  // one second of the buffer's format
    RuxAudioBufferDebugInfo debugInfo;
    RuxAudioMinMaxTracker noiseTracker;
    RuxAudioMinMaxTracker delayTracker;
    uint64_t userValue;
    bool refilling;
};

// Null (nothing left allocated) when an allocation, the name or the resampler fails, and for a
// sample size other than 16 bits (0 builds a buffer that refuses every add and read).
RuxAudioBuffer* RuxAudioBufferConstruct(RuxAudioBuffer* buffer, uint32_t sampleRate,
                                        uint32_t bitsPerSample, uint32_t numChannels,
                                        RuxAllocator* allocator);
void RuxAudioBufferDestruct(RuxAudioBuffer* buffer);
// Empties the ring and restores the play-out state: adaptive, delay limits 20 and 400 ms,
// thresholds 40, 50, 80, 90 and 100 ms, refilling. Name, trackers and statistics stay. True.
bool RuxAudioBufferReset(RuxAudioBuffer* buffer);
// Sets the name and the statistics' name; false when either copy fails.
bool RuxAudioBufferSetName(RuxAudioBuffer* buffer, const char* name);
const char* RuxAudioBufferGetName(RuxAudioBuffer* buffer);
void RuxAudioBufferSetAdaptive(RuxAudioBuffer* buffer, bool adaptive);
// Bounds of the delay until the next reset (ns); true.
bool RuxAudioBufferSetDelayLimits(RuxAudioBuffer* buffer, int64_t minDelay, int64_t maxDelay);
// Adds a "*PCM" media frame with the delay and skew control. False for a frame without PCM
// samples or with fewer samples than channels (WARNING), and for an invalid format; a dropped
// frame (out of order, discharging, unconvertible, no room) still gives true.
bool RuxAudioBufferAddFrame(RuxAudioBuffer* buffer, const RuxMediaFrame* frame);
// Adds numSamples samples (all channels) under the lock; the capturer passes sample number 0,
// skew 0 and no fade. Skew is a percentage (-20, -10, 0, 10 or 20).
bool RuxAudioBufferAddSamples(RuxAudioBuffer* buffer, const int16_t* samples, uint32_t numSamples,
                              uint32_t sampleRate, uint32_t numChannels, uint32_t sampleNumber,
                              int32_t skew, bool fade);
// The write path; the caller holds the lock.
bool RuxAudioBufferAddSamples_(RuxAudioBuffer* buffer, const int16_t* samples, uint32_t numSamples,
                               uint32_t sampleRate, uint32_t numChannels, uint32_t sampleNumber,
                               int32_t skew, bool fade);
// Reads numSamples samples. False and the destination untouched while charging; false after
// silencing it when nothing is stored; a short read is completed with silence and is true.
bool RuxAudioBufferGetSamples(RuxAudioBuffer* buffer, int16_t* destination, uint32_t numSamples);
uint32_t RuxAudioBufferGetUsedMilliseconds(RuxAudioBuffer* buffer);
uint64_t RuxAudioBufferGetTotalBytes(RuxAudioBuffer* buffer);
// Bytes between the read and the write position, from the ring pointers.
uint64_t RuxAudioBufferGetUsedBytes(RuxAudioBuffer* buffer);
// Midpoint of the low and high thresholds in ms (65 for a new buffer).
uint32_t RuxAudioBufferGetTargetSizeInMilliseconds(RuxAudioBuffer* buffer);
// The statistics, with buffered aged by the nanoseconds since the last read or frame. The caller
// copies the record.
const RuxAudioBufferDebugInfo* RuxAudioBufferGetDebugInfo(RuxAudioBuffer* buffer);
uint64_t RuxAudioBufferGetUserValue(RuxAudioBuffer* buffer);
void RuxAudioBufferSetUserValue(RuxAudioBuffer* buffer, uint64_t value);

// Sets the thresholds of the delay control to the default 40, 50, 80, 90 and 100 ms; the caller
// holds the lock.
void RuxAudioBufferSetDefaultThresholds_(RuxAudioBuffer* buffer);
