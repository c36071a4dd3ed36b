/*
 * Takes PCM frames from a producer, applies the volume and mute of both stream and device, and
 * queues the result for the device's mixer. PlayAudioFrame is the way in: it scales the samples,
 * activates the stream on its device and adds the frame to the buffer, from which GetSamples later
 * reads. The stream mutex guards the playing and muted flags and the volume, while the active flag
 * is atomic. A stream has to be started before frames are queued, and its device must outlive it,
 * since only a pointer is kept.
 */
#include "RuxAudioPlaybackStream.h"

#include <cmath>

#include "RuxAudioPlaybackDevice.h"
#include "RuxAudioVolumeControl.h"

// -1 means not registered. Initialize registers only in that state, so repeated calls are
// harmless, and Uninitialize restores it so that a later Initialize registers again.
RuxLogCategory g_ruxAudioPlaybackStreamLogCategory = -1;

namespace
{
// Lowest level written to a frame; sums below it are raised to it.
constexpr int32_t kFloorDb = -96;
constexpr RuxMediaFormat kPcm = {'*' | 'P' << 8 | 'C' << 16 | 'M' << 24};

// Entry k holds round(20 log10((k + 1) / 10)): the ten percentages up to (k + 1) x 10.
constexpr int8_t kTensTable[40] = {-20, -14, -10, -8, -6, -4, -3, -2, -1, 0,  1,  2, 2, 3,
                                   4,   4,   5,   5,  6,  6,  6,  7,  7,  8,  8,  8, 9, 9,
                                   9,   10,  10,  10, 10, 11, 11, 11, 11, 12, 12, 12};
// Entry k is for k + 1 percent: 5 % reads entry 4, -26 dB, as 20 log10(0.05) is -26.02.
constexpr int8_t kOnesTable[9] = {-40, -34, -30, -28, -26, -24, -23, -22, -21};

#define RUX_STREAM_LOG(level, ...) RUX_LOG(level, g_ruxAudioPlaybackStreamLogCategory, __VA_ARGS__)
}  // namespace

int32_t RuxAudioPlaybackStreamVolumeToDb(uint32_t percent)
{
    // Zero has no logarithm, so it gets a fixed value below the -40 dB of 1 %.
    if (percent == 0)
        return -60;
    if (percent < 10)
        return kOnesTable[percent - 1];
    // Percentages between two tens take the value of the upper one: 55 gives index 54 / 10 = 5,
    // the entry for 60 %, -4 dB. Subtracting 1 keeps 10 at index 0 and 400 at index 39, the last.
    if (percent <= 400)
        return kTensTable[(percent - 1) / 10];
    // Past the table the same rule, round(20 log10(v / 100)); no percentage lies on a half.
    return static_cast<int32_t>(std::lround(20.0 * std::log10(percent / 100.0)));
}

bool RuxAudioPlaybackStreamInitialize(void)
{
    if (g_ruxAudioPlaybackStreamLogCategory == -1)
        g_ruxAudioPlaybackStreamLogCategory =
            RuxLogRegisterCategory("RuxAudioPlaybackStream", "Audio Playback Stream logging");
    return g_ruxAudioPlaybackStreamLogCategory != -1;
}

void RuxAudioPlaybackStreamUninitialize(void)
{
    g_ruxAudioPlaybackStreamLogCategory = -1;
}

// Returns null on failure, after undoing in reverse order what was already built, so the caller
// must not destruct a stream that failed. The buffer takes the device's sample format as it is at
// this moment.
RuxAudioPlaybackStream* RuxAudioPlaybackStreamConstruct(RuxAudioPlaybackStream* stream,
                                                        void* userData,
                                                        RuxAudioPlaybackDevice* speaker,
                                                        RuxAllocator* allocator)
{
    stream->userData = userData;
    stream->speaker = speaker;
    stream->allocator = allocator;
    stream->playing = false;
    stream->muted = false;
    stream->active.store(false);
    stream->volume = 100;
    if (!RuxStringConstructDefault(&stream->name, allocator))
        return nullptr;
    if (!RuxMutexConstruct(&stream->mutex))
    {
        RUX_STREAM_LOG(RUX_LOG_ERROR, "Mutex construction failed for audio playback stream");
        RuxStringDestruct(&stream->name);
        return nullptr;
    }
    if (!RuxAudioBufferConstruct(&stream->buffer, speaker->sampleRate.load(),
                                 speaker->bitsPerSample.load(), speaker->numChannels.load(),
                                 allocator))
    {
        RuxMutexDestruct(&stream->mutex);
        RuxStringDestruct(&stream->name);
        return nullptr;
    }
    RUX_STREAM_LOG(RUX_LOG_DEBUG, "Constructing audio stream for device for device %s.",
                   RuxStringCStr(&speaker->name));
    return stream;
}

// Takes no lock, so no other thread may still be using the stream, the device's mixer included.
void RuxAudioPlaybackStreamDestruct(RuxAudioPlaybackStream* stream)
{
    RUX_STREAM_LOG(RUX_LOG_DEBUG, "Destructing audio Stream %s.", RuxStringCStr(&stream->name));
    RuxAudioBufferDestruct(&stream->buffer);
    RuxMutexDestruct(&stream->mutex);
    RuxStringDestruct(&stream->name);
}

void RuxAudioPlaybackStreamSetName(RuxAudioPlaybackStream* stream, const char* name)
{
    RuxMutexGuard guard(&stream->mutex);
    (void)RuxStringAssignCStr(&stream->name, name);
    RUX_STREAM_LOG(RUX_LOG_DEBUG, "Setting audio Stream name to %s.", RuxStringCStr(&stream->name));
    (void)RuxAudioBufferSetName(&stream->buffer, name);
}

const char* RuxAudioPlaybackStreamGetName(RuxAudioPlaybackStream* stream)
{
    return RuxStringCStr(&stream->name);
}

// False means a missing or non-PCM frame, no memory for a private copy, or a full buffer. A frame
// dropped because the stream is stopped or something is muted counts as success.
bool RuxAudioPlaybackStreamPlayAudioFrame(RuxAudioPlaybackStream* stream, RuxMediaFrame* frame)
{
    if (!frame || !RuxMediaFormatEqual(RuxMediaFrameGetFormat(frame), &kPcm))
        return false;
    RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(frame);
    RuxMutexGuard guard(&stream->mutex);
    if (!stream->playing)
        return true;
    RuxAudioPlaybackDevice* speaker = stream->speaker;
    // Both volumes are percentages: 50 and 50 give 25. The division truncates, so 1 and 50 give 0,
    // which is silence.
    const uint32_t volume = stream->volume * speaker->volume.load(std::memory_order_relaxed) / 100;
    if (stream->muted || speaker->muted.load(std::memory_order_relaxed))
        return true;
    if (volume != 100 && pcm)
    {
        const uint32_t count = RuxPcmFrameGetNumSamples(pcm);
        if (count > 0)
        {
            // Samples shared with another holder are copied first; without memory for the copy
            // the frame is lost rather than played at the wrong volume.
            if (!RuxPcmFrameMakeExclusive(pcm))
                return false;
            int16_t* samples = RuxPcmFrameGetSamples(pcm);
            if (samples)
                RuxAudioScaleSamples(samples, samples, count,
                                     static_cast<int32_t>(volume > 32767 ? 32767 : volume));
        }
        // The frame's level follows the scaling: -80 dB at 2 % would be -80 - 34 = -114 and is
        // stored as -96. This changes the caller's frame.
        int32_t level = frame->volume + RuxAudioPlaybackStreamVolumeToDb(volume);
        frame->volume = level < kFloorDb ? kFloorDb : level;
    }
    (void)RuxAudioPlaybackDeviceActivateStream(speaker, stream);
    // The stream is activated first, and a refusal there does not keep the frame from being
    // queued.
    const bool added = RuxAudioBufferAddFrame(&stream->buffer, frame);
    if (!added)
        RUX_STREAM_LOG(
            RUX_LOG_WARNING, "Audio Stream %s overflow. Steam status is %s. Device %s is %s.",
            RuxStringCStr(&stream->name), stream->active.load() ? "active" : "inactive",
            RuxStringCStr(&speaker->name), speaker->started.load() ? "started" : "stopped");
    return added;
}

void RuxAudioPlaybackStreamStart(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    stream->playing = true;
}

void RuxAudioPlaybackStreamStop(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    // Only refuses new frames; what is already in the buffer stays there.
    stream->playing = false;
}

// Leaves the stream mutex alone, so a reader does not wait for a producer that is busy scaling a
// frame.
bool RuxAudioPlaybackStreamGetSamples(RuxAudioPlaybackStream* stream, int16_t* destination,
                                      uint32_t numSamples)
{
    return RuxAudioBufferGetSamples(&stream->buffer, destination, numSamples);
}

void RuxAudioPlaybackStreamSetActiveStatus(RuxAudioPlaybackStream* stream, bool active)
{
    RUX_STREAM_LOG(RUX_LOG_DEBUG, "Setting stream %s to %s", RuxStringCStr(&stream->name),
                   active ? "active" : "inactive");
    // Atomic, so that it can be set without the mutex, which PlayAudioFrame holds while it calls
    // into the device.
    stream->active.store(active);
}

const RuxAudioBufferDebugInfo* RuxAudioPlaybackStreamGetDebugInfo(RuxAudioPlaybackStream* stream)
{
    return RuxAudioBufferGetDebugInfo(&stream->buffer);
}

RuxAudioPlaybackDevice* RuxAudioPlaybackStreamGetDevice(RuxAudioPlaybackStream* stream)
{
    return stream->speaker;
}

void* RuxAudioPlaybackStreamGetUserData(RuxAudioPlaybackStream* stream)
{
    return stream->userData;
}

void RuxAudioPlaybackStreamMute(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    // Affects frames that arrive from now on; samples already queued are not silenced here.
    stream->muted = true;
}

void RuxAudioPlaybackStreamUnmute(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    stream->muted = false;
}

bool RuxAudioPlaybackStreamIsMuted(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    return stream->muted;
}

uint32_t RuxAudioPlaybackStreamGetVolume(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    return stream->volume;
}

void RuxAudioPlaybackStreamSetVolume(RuxAudioPlaybackStream* stream, uint32_t percent)
{
    RuxMutexGuard guard(&stream->mutex);
    // Not limited to 100: larger values amplify. Scaling happens when a frame is queued, so
    // buffered samples keep the old volume.
    stream->volume = percent;
}

bool RuxAudioPlaybackStreamIsPlaying(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    return stream->playing;
}

bool RuxAudioPlaybackStreamIsActive(RuxAudioPlaybackStream* stream)
{
    return stream->active.load();
}

RuxTime RuxAudioPlaybackStreamGetBufferedTime(RuxAudioPlaybackStream* stream)
{
    // Milliseconds to nanoseconds, 20 becoming 20000000; the cast comes first so that the product
    // is computed as RuxTime.
    return static_cast<RuxTime>(RuxAudioBufferGetUsedMilliseconds(&stream->buffer)) * 1000000;
}

RuxTime RuxAudioPlaybackStreamGetTargetDelay(RuxAudioPlaybackStream* stream)
{
    return static_cast<RuxTime>(RuxAudioBufferGetTargetSizeInMilliseconds(&stream->buffer)) *
           1000000;
}
