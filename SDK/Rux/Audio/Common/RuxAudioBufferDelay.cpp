// The delay and skew control of RuxAudioBuffer, and its min/max tracker.
#include <climits>

#include "RuxAudioBuffer.h"
#include "RuxAudioCommon.h"
#include "RuxAudioVolumeControl.h"
#include "RuxLog.h"

namespace
{
// Times and durations here are signed 64-bit nanoseconds, and milliseconds appear only in log text
// and in the bytes-per-millisecond conversions.
constexpr int64_t kNsPerMs = 1000000;
// Compared with a strict "greater than", so the 251st speech frame in a row is the first that may
// be dropped. With 20 ms frames that is after 5 seconds of unbroken speech.
constexpr uint64_t kDischargeAfterSpeechFrames = 250;

#define BUFFER_LOG(level, ...) RUX_LOG(level, g_ruxAudioBufferLogCategory, __VA_ARGS__)

const char* Name(const RuxAudioBuffer* b)
{
    return RuxStringCStr(&b->name);
}

long long Ms(int64_t ns)
{
    return static_cast<long long>(ns / kNsPerMs);
}

int64_t Abs(int64_t v)
{
    return v < 0 ? -v : v;
}

// Updates the noise floor, the speech run and the delay thresholds for one frame. The caller holds
// the buffer's mutex and must not yet have stored this frame's arrival and capture times, because
// the deviation is measured against those of the previous frame.
void CalculateDelays(RuxAudioBuffer* b, int64_t now, int64_t level, int64_t captureTime)
{
    RuxAudioMinMaxTrackerAddSample(&b->noiseTracker, now, level);
    b->noiseLevel = RuxAudioMinMaxTrackerGetMin(&b->noiseTracker);
    // The floor is the lowest recent level, so a steady tone becomes its own floor and counts as
    // background. One frame at or below the margin ends the speech run.
    if (level > b->noiseLevel + b->speechMargin)
        ++b->speechFrames;
    else
        b->speechFrames = 0;
    // Zero marks that no frame has arrived yet. There is no spacing to compare, so the tracker is
    // seeded with 0 and the thresholds stay as they are.
    if (b->lastArrivalTime == 0)
    {
        RuxAudioMinMaxTrackerAddSample(&b->delayTracker, now, 0);
        return;
    }
    // Compares the capture spacing with the arrival spacing; early and late count alike. Frames
    // captured 20 ms apart that arrive 1520 ms apart deviate by 1500 ms.
    const int64_t deviation = Abs((captureTime - b->lastCaptureTime) - (now - b->lastArrivalTime));
    if (deviation < b->unusualDelay)
        RuxAudioMinMaxTrackerAddSample(&b->delayTracker, now, deviation);
    else
        // A road that delivers in bursts does so again and again through a call: once a minute
        // with the count.
        RUX_LOG_LIMITED_EVERY_BY(&b->unusualDelayLog, RuxTimeFromSeconds(60), RUX_LOG_WARNING,
                                 g_ruxAudioBufferLogCategory,
                                 "Unusual delay detected on input: %lld ms, ignoring",
                                 Ms(deviation));
    const int64_t peak = RuxAudioMinMaxTrackerGetMax(&b->delayTracker);
    // Clamps the peak to the delay limits: with limits of 20 and 400 ms, a peak of 0 gives 20 ms
    // and one of 500 ms gives 400 ms.
    const int64_t newDelay =
        peak > b->maxDelay ? b->maxDelay : (peak > b->minDelay ? peak : b->minDelay);
    const int64_t average = RuxAudioMinMaxTrackerGetAverage(&b->delayTracker);
    const int64_t jitter = average > b->maxDelay / 4
                               ? b->maxDelay / 4
                               : (average > b->minDelay ? average : b->minDelay);
    // The thresholds are rebuilt only when the clamped delay changes; a change in jitter alone
    // does not move them.
    if (newDelay == b->currentDelay)
        return;
    RuxAudioBufferDebugInfo* info = &b->debugInfo;
    BUFFER_LOG(RUX_LOG_INFO,
               "Readjust %s delay: old %lld ms new %lld ms jitter: %lld ms noise: %llddBFS sd: %ld",
               Name(b), Ms(b->currentDelay), Ms(newDelay), Ms(jitter),
               static_cast<long long>(b->noiseLevel), static_cast<long>(b->speechFrames));
    BUFFER_LOG(RUX_LOG_INFO, "Stats %s: buf: %llu ms over: %llu ms under: %llu ms total: %llu ms",
               Name(b), static_cast<unsigned long long>(Ms(info->buffered)),
               static_cast<unsigned long long>(Ms(info->over)),
               static_cast<unsigned long long>(Ms(info->under)),
               static_cast<unsigned long long>(Ms(info->played)));
    b->currentDelay = newDelay;
    // Each limit builds on the one before, which keeps them in ascending order as SkewForFill
    // needs. A delay and jitter of 20 ms each give 20, 30, 90, 100 and 140 ms.
    info->lowest = newDelay;
    info->low = info->lowest + jitter / 2;
    info->high = info->low + 3 * jitter;
    info->highest = info->high + jitter / 2;
    info->max = info->highest + 2 * jitter;
    // Multiplying before dividing keeps fractions of a millisecond. At 32 bytes per ms, 30 ms
    // becomes 960 bytes.
    const auto bytes = [b](int64_t duration)
    { return static_cast<uint64_t>(duration * static_cast<int64_t>(b->bytesPerMs) / kNsPerMs); };
    b->lowestThreshold = bytes(info->lowest);
    b->lowThreshold = bytes(info->low);
    b->highThreshold = bytes(info->high);
    b->highestThreshold = bytes(info->highest);
    b->maxThreshold = bytes(info->max);
    BUFFER_LOG(RUX_LOG_INFO,
               "New thresholds %s: buf: %llu ms lowest: %llu ms low: %llu ms high: %llu ms "
               "highest: %llu ms max: %llu ms",
               Name(b), static_cast<unsigned long long>(Ms(info->buffered)),
               static_cast<unsigned long long>(Ms(info->lowest)),
               static_cast<unsigned long long>(Ms(info->low)),
               static_cast<unsigned long long>(Ms(info->high)),
               static_cast<unsigned long long>(Ms(info->highest)),
               static_cast<unsigned long long>(Ms(info->max)));
}

// Returns a percentage: negative shortens the frame, positive lengthens it. At -10 a frame of 320
// samples is stored as 288. The highest limit is tested before the high one, since a fill above it
// passes both tests.
int32_t SkewForFill(const RuxAudioBuffer* b, uint64_t fill)
{
    if (fill >= b->highestThreshold)
        return -20;
    if (fill >= b->highThreshold)
        return -10;
    if (fill <= b->lowestThreshold)
        return 10;
    if (fill <= b->lowThreshold)
        return 20;
    return 0;
}
}  // namespace

RuxAudioMinMaxTracker* RuxAudioMinMaxTrackerConstruct(RuxAudioMinMaxTracker* tracker,
                                                      int64_t window, RuxAllocator* allocator)
{
    tracker->allocator = allocator;
    tracker->window = window;
    // INT64_MAX marks a tracker without samples; AddSample tests for it to recognise the first
    // one.
    tracker->windowStart = INT64_MAX;
    // The previous pair takes part in the getters from the start. Its zeros do not hide the
    // maximum of values at or above 0, such as deviations, or the minimum of values at or below 0,
    // such as dBFS levels.
    tracker->max = tracker->previousMax = 0;
    tracker->min = tracker->previousMin = 0;
    tracker->average = 0;
    tracker->outlierCount = 0;
    tracker->outlierAverage = INT64_MAX;
    return tracker;
}

void RuxAudioMinMaxTrackerDestruct(RuxAudioMinMaxTracker*) {}

RuxAudioMinMaxTracker* RuxAudioMinMaxTrackerConstructCopy(RuxAudioMinMaxTracker* tracker,
                                                          const RuxAudioMinMaxTracker* other)
{
    *tracker = *other;
    return tracker;
}

RuxAudioMinMaxTracker* RuxAudioMinMaxTrackerAssign(RuxAudioMinMaxTracker* tracker,
                                                   const RuxAudioMinMaxTracker* other)
{
    *tracker = *other;
    return tracker;
}

bool RuxAudioMinMaxTrackerAddSample(RuxAudioMinMaxTracker* t, int64_t now, int64_t value)
{
    int64_t elapsed = 0;
    if (t->windowStart == INT64_MAX)
    {
        // The first sample sets both extremes but leaves the average at 0, from where later
        // samples pull it up or down.
        t->max = t->min = value;
        t->windowStart = now;
    }
    else
    {
        // Integer division truncates toward zero, so a sample less than 16 away from the average
        // does not move it.
        t->average += (value - t->average) / 16;
        int64_t accepted = value;
        if (value > 3 * t->average)
        {
            t->outlierAverage = t->outlierAverage == INT64_MAX
                                    ? value
                                    : t->outlierAverage + (value - t->outlierAverage) / 16;
            ++t->outlierCount;
            // The first three outliers in a window leave the maximum alone; from the fourth on,
            // their running average counts instead of the raw value. After a roll, outliers of
            // 1000, 2000, 3000 and 4000 raise the maximum to 1359, not 4000.
            accepted = t->outlierCount <= 3 ? t->max : t->outlierAverage;
        }
        t->max = accepted > t->max ? accepted : t->max;
        t->min = accepted < t->min ? accepted : t->min;
        elapsed = now - t->windowStart;
    }
    if (elapsed > 2 * t->window)
    {
        // After a gap of more than two windows only the start moves; the current and previous
        // extremes both stay.
        t->windowStart = now;
    }
    else if (elapsed > t->window)
    {
        // The sample that triggers the roll has already been counted in the window being closed.
        // The average carries over into the next one.
        t->previousMax = t->max;
        t->previousMin = t->min;
        t->max = 0;
        t->min = INT64_MAX;
        t->outlierCount = 0;
        t->outlierAverage = INT64_MAX;
        t->windowStart = now;
    }
    return true;
}

int64_t RuxAudioMinMaxTrackerGetMin(const RuxAudioMinMaxTracker* t)
{
    return t->min < t->previousMin ? t->min : t->previousMin;
}

// Looking at two windows keeps a peak in force after a roll, when the current maximum has just
// gone back to 0.
int64_t RuxAudioMinMaxTrackerGetMax(const RuxAudioMinMaxTracker* t)
{
    return t->max > t->previousMax ? t->max : t->previousMax;
}

int64_t RuxAudioMinMaxTrackerGetAverage(const RuxAudioMinMaxTracker* t)
{
    return t->average;
}

bool RuxAudioBufferAddFrame(RuxAudioBuffer* buffer, const RuxMediaFrame* frame)
{
    const RuxMediaFormat pcmFormat = {'*' | 'P' << 8 | 'C' << 16 | 'M' << 24};
    RuxPcmFrame* pcm = frame && RuxMediaFormatEqual(RuxMediaFrameGetFormat(frame), &pcmFormat)
                           ? RuxMediaFrameGetPcmFrame(frame)
                           : nullptr;
    if (!pcm)
    {
        BUFFER_LOG(RUX_LOG_WARNING, "Frame without PCM samples for %s", Name(buffer));
        return false;
    }
    const int64_t captureTime = RuxMediaFrameGetCaptureTime(frame);
    const uint32_t sampleRate = RuxPcmFrameGetSampleRate(pcm);
    const uint32_t numSamples = RuxPcmFrameGetNumSamples(pcm);
    const uint32_t numChannels = RuxPcmFrameGetNumChannels(pcm);
    const int16_t* samples = RuxPcmFrameGetSamplesConst(pcm);
    // Held until the return, so that the thresholds, the fill and the samples added all belong to
    // one state of the buffer.
    RuxMutexGuard guard(&buffer->mutex);
    RuxAudioBuffer* b = buffer;
    // This value is the divisor for the buffered time below, so zero has to be refused first.
    if (b->bytesPerMs == 0)
    {
        BUFFER_LOG(RUX_LOG_WARNING, "Bytes per ms is 0");
        return false;
    }
    // The level needs at least one sample per channel.
    if (numChannels == 0 || numSamples < numChannels || !samples)
    {
        BUFFER_LOG(RUX_LOG_WARNING, "Frame of %u samples in %u channels cannot be measured for %s",
                   numSamples, numChannels, Name(b));
        return false;
    }
    const int64_t now = RuxTimeGetCurrentMonotonicTime();
    const int64_t level = RuxVolumeAdjustGetVolume(samples, numSamples, numChannels, true);
    CalculateDelays(b, now, level, captureTime);
    // The fill before this frame is added; the choice to drop, skew or fade rests on it.
    const uint64_t fill = b->totalBytes;
    b->debugInfo.buffered = static_cast<int64_t>(fill * kNsPerMs / b->bytesPerMs);
    // Stored even when the deviation was ignored as unusual, so the next frame is measured from
    // this one and a single stall is not counted again.
    b->lastArrivalTime = now;
    b->lastCaptureTime = captureTime;

    int32_t skew = 0;
    bool fade = false;
    if (!b->adaptive)
    {
        b->discharging = false;
    }
    else
    {
        // Remembered before the flag is cleared, because the fade below depends on whether the
        // previous frame was being discharged.
        const bool wasDischarging = b->discharging;
        b->discharging = false;
        const bool full = fill >= b->maxThreshold;
        if (b->speechFrames != 0)
        {
            // Speech is never skewed, which keeps its pitch, and is given up only when a long run
            // meets a full buffer. Background is discharged as soon as the buffer is full.
            if (b->speechFrames > kDischargeAfterSpeechFrames && full)
                b->discharging = true;
        }
        else if (full)
        {
            b->discharging = true;
        }
        else
        {
            skew = SkewForFill(b, fill);
        }
        // The first frame kept after a discharge, or one that meets an empty buffer, does not
        // continue the stored sound, so its start is blended in.
        fade = !b->discharging && (wasDischarging || fill == 0);
    }
    // The capture time comes from the sender's RTP timestamp: whole seconds and the rest apart,
    // so that no time it can give overflows, and the sample number counts on in 32 bits.
    constexpr int64_t kNsPerSecond = 1000000000;
    const int64_t rate = sampleRate;
    // The remainder is below one second, so its product with any 32-bit rate fits in 64 bits. A
    // capture time of 82.5 ms at 16000 Hz gives sample 1320; larger counts wrap at 32 bits.
    const auto sampleNumber = static_cast<uint32_t>(
        static_cast<uint64_t>(captureTime / kNsPerSecond) * static_cast<uint64_t>(rate) +
        static_cast<uint64_t>(captureTime % kNsPerSecond * rate / kNsPerSecond));
    return RuxAudioBufferAddSamples_(b, samples, numSamples, sampleRate, numChannels, sampleNumber,
                                     skew, fade);
}
