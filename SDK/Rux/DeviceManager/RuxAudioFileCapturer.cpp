/*
 * Replays a WAV file on a thread of its own, handing out media frames at fixed times. Start reads
 * the header, works out the frame size and launches ReplayLoop; Replay then builds a frame in
 * CreateAudioFrame, passes it to the frame callback, frees it and sleeps until the next deadline.
 * The mutex guards running, state and handOver, through which Stop, the end of the file and a
 * Start from inside the end callback reach the replay thread. Start and Stop must not overlap on
 * the owner's side, since threadConstructed and the thread are handled partly outside the mutex.
 */
#include "RuxAudioFileCapturer.h"

#include <algorithm>

#include "RuxAudioVolumeControl.h"
#include "RuxCaptureFile.h"
#include "RuxPcmFrame.h"

RuxLogCategory g_ruxAudioFileCapturerLogCategory = -1;

namespace
{
// RuxTime counts nanoseconds, so a 20 ms frame lasts 20 x 1000000 = 20000000 units.
constexpr RuxTime kMillisecond = 1000 * 1000;
// One frame's bytes are bounded like a capture record's.
constexpr uint64_t kMaxFrameBytes = RUX_CAPTURE_RECORD_MAX_SIZE;

bool Running(RuxAudioFileCapturer* c)
{
    RuxMutexGuard guard(&c->mutex);
    return c->running;
}

// Opens the file and derives the frame size from its header. A refusal leaves closing the file to
// Start's fail. Start rules out a duration of zero or less first, because the cast to unsigned
// below would turn a negative one into a huge value.
bool ReadHeader(RuxAudioFileCapturer* c, const char* path)
{
    const RuxLogCategory k = g_ruxAudioFileCapturerLogCategory;
    if (!RuxFileOpen(&c->file, path, RUX_FILE_MODE_Read | RUX_FILE_MODE_Binary))
    {
        RUX_LOG(RUX_LOG_ERROR, k, "Unable to open  file %s", path);
        return false;
    }
    RuxWaveHeader h;
    if (!RuxWaveReadHeader_(&c->file, RuxFileGetSize(&c->file), c->allocator, &h, k))
        return false;
    c->sampleRate = h.sampleRate;
    c->channels = h.channels;
    c->bitsPerSample = h.bitsPerSample;
    // Samples are counted over all channels, with the division last to keep precision: 48000 Hz x
    // 20 ms x 2 channels / 1000 = 1920 samples, and 1920 x 16 / 8 = 3840 bytes. The product is 64
    // bits wide, so 48000 Hz x 100000 ms does not wrap at 32 bits before the size check.
    const uint64_t samples = static_cast<uint64_t>(h.sampleRate) *
                             static_cast<uint64_t>(c->frameDurationMs) * h.channels / 1000;
    const uint64_t bytes = samples * h.bitsPerSample / 8;
    // A frame needs one sample per channel at least. 500 Hz mono at 1 ms gives 0 samples and 0
    // bytes; a read of 0 bytes would match its request and the end of the file would go unnoticed.
    if (samples < h.channels || bytes > kMaxFrameBytes)
    {
        RUX_LOG(RUX_LOG_ERROR, k, "Frame of %lld ms at %u Hz, %u channels cannot be built",
                static_cast<long long>(c->frameDurationMs), static_cast<unsigned>(h.sampleRate),
                static_cast<unsigned>(h.channels));
        return false;
    }
    c->samplesPerFrame = static_cast<uint32_t>(samples);
    c->bytesPerFrame = static_cast<uint32_t>(bytes);
    RUX_LOG(RUX_LOG_INFO, k, "%lld %d %d %d", static_cast<long long>(c->frameDurationMs),
            static_cast<int>(c->sampleRate), static_cast<int>(c->channels),
            static_cast<int>(c->bitsPerSample));
    RUX_LOG(RUX_LOG_INFO, k, "bytesPerFrame %lu", static_cast<unsigned long>(c->bytesPerFrame));
    return true;
}

// The next frame, or null at the end of the file (rewound when looping, else the capturer stops
// and the end callback runs) or on a failure.
RuxMediaFrame* CreateAudioFrame(RuxAudioFileCapturer* c)
{
    const RuxLogCategory k = g_ruxAudioFileCapturerLogCategory;
    auto* frame =
        static_cast<RuxMediaFrame*>(RuxAllocatorAllocate(c->allocator, sizeof(RuxMediaFrame)));
    auto* buffer = static_cast<int16_t*>(RuxAllocatorAllocate(c->allocator, c->bytesPerFrame));
    const auto fail = [&]() -> RuxMediaFrame*
    {
        if (buffer)
            RuxAllocatorDeallocate(c->allocator, buffer, c->bytesPerFrame);
        if (frame)
            RuxAllocatorDeallocate(c->allocator, frame, sizeof(RuxMediaFrame));
        RUX_LOG_TEXT(RUX_LOG_ERROR, k, "Audio Frame Create Failed!");
        return nullptr;
    };
    if (!frame || !buffer)
        return fail();
    // A partial frame is dropped: with 3840-byte frames, 10000 bytes of samples give two frames,
    // and the third read, which gets 2320 bytes, ends the pass.
    if (RuxFileRead(&c->file, buffer, c->bytesPerFrame) != c->bytesPerFrame)
    {
        // A short read, at the end or before it, ends this pass through the file.
        if (c->loop)
        {
            RuxFileSetPosition(&c->file, RUX_WAVE_HEADER_SIZE);
        }
        else
        {
            RuxAudioFileCapturerEndCallback end;
            void* userData;
            {
                // The flags change together with the closing of the file, so a Start from the end
                // callback finds the capturer stopped and can open the next file. The callback is
                // copied here and called after the guard is gone, because that Start takes the
                // same mutex.
                RuxMutexGuard guard(&c->mutex);
                c->running = false;
                c->state = RUX_AUDIO_FILE_CAPTURER_STOPPED;
                RuxFileClose(&c->file);
                end = c->endCallback;
                userData = c->userData;
            }
            if (end)
                end(c, userData);
        }
        return fail();
    }
    RUX_LOG(RUX_LOG_INFO, k, "PCMFrame %d %d %d", static_cast<int>(c->bitsPerSample),
            static_cast<int>(c->sampleRate), static_cast<int>(c->channels));
    // Scaling is done in place before the level is measured below, so the volume set on the frame
    // describes the scaled samples. A negative percentage counts as 0.
    const int32_t volume = c->volume.load(std::memory_order_relaxed);
    if (volume != 100)
        RuxAudioScaleSamples(buffer, buffer, c->samplesPerFrame, std::clamp(volume, 0, 32767));
    RuxPcmFrame pcm;
    if (!RuxPcmFrameConstruct(&pcm, c->bitsPerSample, c->sampleRate, c->channels, c->allocator))
        return fail();
    if (!RuxPcmFrameSetSamples(&pcm, c->samplesPerFrame, buffer) ||
        !RuxMediaFrameConstruct(frame, &pcm, c->startTime, RuxTimeGetCurrentWallTime(),
                                c->allocator))
    {
        RuxPcmFrameDestruct(&pcm);
        return fail();
    }
    RuxMediaFrameSetVolume(frame,
                           RuxVolumeAdjustGetVolume(buffer, c->samplesPerFrame, c->channels, true));
    // The frame alone leaves this function; Replay destructs and deallocates it after the
    // callback.
    RuxPcmFrameDestruct(&pcm);
    RuxAllocatorDeallocate(c->allocator, buffer, c->bytesPerFrame);
    return frame;
}

// A start from the end callback, made on this thread, leaves the next replay to it.
bool TakeHandOver(RuxAudioFileCapturer* c)
{
    // Reading and clearing in one locked step makes a hand-over count once, so ReplayLoop goes
    // round once for one Start.
    RuxMutexGuard guard(&c->mutex);
    const bool handOver = c->handOver;
    c->handOver = false;
    return handOver;
}

// One replay of a file; true when the end callback started the next one on this thread.
bool Replay(RuxAudioFileCapturer* c)
{
    // The start time is taken before the initial delay and is passed into each frame; the delay
    // moves base alone.
    c->startTime = RuxTimeGetCurrentMonotonicTime();
    RuxTime base = c->startTime;
    if (c->initialDelayMs != 0)
    {
        base += static_cast<RuxTime>(c->initialDelayMs) * kMillisecond;
        RuxInterruptableSleeperSleepUntil(&c->sleeper, base);
    }
    const RuxTime duration = c->frameDurationMs * kMillisecond;
    // The first frame goes out at base, and the sleep after it ends at base + 1 x duration. If
    // that first 20 ms cycle takes 30 ms, the second deadline is still base + 40 ms, so the next
    // sleep is shorter and the lateness does not add up.
    for (int64_t k = 1; Running(c); ++k)
    {
        RuxMediaFrame* frame = CreateAudioFrame(c);
        if (frame)
        {
            RuxAudioFileCapturerFrameCallback callback;
            void* userData;
            {
                // Copied under the mutex but called without it, so that the callback can use
                // functions that lock it, such as RuxAudioFileCapturerIsRunning.
                RuxMutexGuard guard(&c->mutex);
                callback = c->frameCallback;
                userData = c->userData;
            }
            if (callback)
            {
                callback(c, frame, userData);
                RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAudioFileCapturerLogCategory,
                             "File capturer (non disk read) callback called");
            }
            RuxMediaFrameDestruct(frame);
            RuxAllocatorDeallocate(c->allocator, frame, sizeof(RuxMediaFrame));
        }
        else if (TakeHandOver(c))
            return true;
        // A cycle that produced no frame sleeps as well, which keeps repeated failures from
        // becoming a busy loop.
        RuxInterruptableSleeperSleepUntil(&c->sleeper, base + k * duration);
    }
    return false;
}

intptr_t ReplayLoop(RuxThread*, void* argument)
{
    auto* c = static_cast<RuxAudioFileCapturer*>(argument);
    // A true result means that Start has already opened the next file and set its frame size, so
    // Replay can begin again with fresh deadlines.
    while (Replay(c))
    {
    }
    return 0;
}
}  // namespace

bool RuxAudioFileCapturerInitialize(void)
{
    if (g_ruxAudioFileCapturerLogCategory == -1)
        g_ruxAudioFileCapturerLogCategory =
            RuxLogRegisterCategory("RuxLogAudioFileCapturer", "Reads audio frames from file.");
    return g_ruxAudioFileCapturerLogCategory != -1;
}

void RuxAudioFileCapturerUninitialize(void)
{
    g_ruxAudioFileCapturerLogCategory = -1;
}

// Sets up storage supplied by the caller. On null, the parts built so far have been taken down
// again and there is nothing left to destruct.
RuxAudioFileCapturer* RuxAudioFileCapturerConstruct(RuxAudioFileCapturer* capturer,
                                                    RuxAllocator* allocator)
{
    capturer->frameCallback = nullptr;
    capturer->userData = nullptr;
    capturer->endCallback = nullptr;
    capturer->allocator = allocator;
    RuxFileConstructDefault(&capturer->file);
    capturer->running = false;
    capturer->threadConstructed = false;
    capturer->handOver = false;
    capturer->state = RUX_AUDIO_FILE_CAPTURER_STOPPED;
    capturer->frameDurationMs = 0;
    capturer->loop = false;
    capturer->sampleRate = capturer->channels = capturer->bitsPerSample = 0;
    capturer->samplesPerFrame = capturer->bytesPerFrame = 0;
    capturer->startTime = 0;
    capturer->volume.store(100, std::memory_order_relaxed);
    capturer->initialDelayMs = 0;
    if (!RuxStringConstructDefault(&capturer->path, allocator))
        return nullptr;
    if (!RuxMutexConstruct(&capturer->mutex))
    {
        RuxStringDestruct(&capturer->path);
        return nullptr;
    }
    if (!RuxInterruptableSleeperConstruct(&capturer->sleeper))
    {
        RuxMutexDestruct(&capturer->mutex);
        RuxStringDestruct(&capturer->path);
        return nullptr;
    }
    return capturer;
}

bool RuxAudioFileCapturerStart(RuxAudioFileCapturer* capturer, const char* path,
                               RuxAudioFileCapturerFrameCallback callback, void* userData,
                               int64_t frameDurationMs, bool loop, uint32_t initialDelayMs,
                               RuxAudioFileCapturerEndCallback endCallback)
{
    if (RuxAudioFileCapturerGetState_(capturer) == RUX_AUDIO_FILE_CAPTURER_RUNNING)
        return true;
    while (RuxAudioFileCapturerGetState_(capturer) == RUX_AUDIO_FILE_CAPTURER_STOPPING)
    {
        RuxThreadSleep(100 * kMillisecond);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAudioFileCapturerLogCategory,
                     "Closing state, polling for close state.");
    }
    // A replay that ended by itself left its thread to be joined, unless this start comes from
    // its end callback: the thread cannot join itself, and it plays the next file once the
    // callback returns, so that one replay thread runs at a time.
    const bool fromReplayThread =
        capturer->threadConstructed && RuxThreadGetCurrent() == &capturer->thread;
    if (capturer->threadConstructed && !fromReplayThread)
    {
        RuxThreadDestruct(&capturer->thread);
        capturer->threadConstructed = false;
    }
    // Held until Start returns, and so across the thread launch: a new replay thread blocks in
    // Running until threadConstructed is set, which a later Start from its end callback needs to
    // recognise its own thread.
    RuxMutexGuard guard(&capturer->mutex);
    // Tested again because the mutex was free after the checks above.
    if (capturer->state != RUX_AUDIO_FILE_CAPTURER_STOPPED)
        return true;
    capturer->running = true;
    capturer->frameCallback = callback;
    capturer->userData = userData;
    capturer->endCallback = endCallback;
    capturer->frameDurationMs = frameDurationMs;
    capturer->loop = loop;
    capturer->initialDelayMs = initialDelayMs;
    capturer->state = RUX_AUDIO_FILE_CAPTURER_RUNNING;
    const auto fail = [&]
    {
        RuxFileClose(&capturer->file);
        capturer->running = false;
        capturer->state = RUX_AUDIO_FILE_CAPTURER_STOPPED;
        return false;
    };
    if (!RuxStringAssignCStr(&capturer->path, path) || frameDurationMs <= 0 ||
        !ReadHeader(capturer, path))
        return fail();
    // No thread is made here. Replay finds handOver once the end callback returns, and ReplayLoop
    // goes round with the file opened above.
    if (fromReplayThread)
    {
        capturer->handOver = true;
        return true;
    }
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&capturer->thread, "File Capturer", priority, 0, ReplayLoop, capturer))
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioFileCapturerLogCategory, "THREAD FAILED %p",
                static_cast<void*>(&capturer->thread));
        return fail();
    }
    if (!RuxThreadStart(&capturer->thread))
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioFileCapturerLogCategory, "THREAD FAILED %p",
                static_cast<void*>(&capturer->thread));
        RuxThreadDestruct(&capturer->thread);
        return fail();
    }
    capturer->threadConstructed = true;
    return true;
}

// Works in two locked steps with the thread's end between them. STOPPING keeps a Start made
// meanwhile polling, and the mutex must be free while the thread ends, because Running needs it to
// see the cleared flag. Without the wake, the owner could wait out a whole frame duration or
// initial delay.
void RuxAudioFileCapturerStop(RuxAudioFileCapturer* capturer)
{
    {
        RuxMutexGuard guard(&capturer->mutex);
        if (capturer->state != RUX_AUDIO_FILE_CAPTURER_RUNNING)
            return;
        capturer->running = false;
        capturer->state = RUX_AUDIO_FILE_CAPTURER_STOPPING;
    }
    RuxInterruptableSleeperWake(&capturer->sleeper);
    if (capturer->threadConstructed)
        RuxThreadDestruct(&capturer->thread);
    capturer->threadConstructed = false;
    RuxMutexGuard guard(&capturer->mutex);
    RuxStringAssignCStr(&capturer->path, "");
    capturer->state = RUX_AUDIO_FILE_CAPTURER_STOPPED;
    RuxFileClose(&capturer->file);
}

void RuxAudioFileCapturerDestruct(RuxAudioFileCapturer* capturer)
{
    RuxAudioFileCapturerStop(capturer);
    // Stop returns early when the replay ended by itself, and that thread is still to be
    // destructed. It has to be gone before the sleeper, mutex and path it shares are.
    if (capturer->threadConstructed)
        RuxThreadDestruct(&capturer->thread);
    capturer->threadConstructed = false;
    RuxFileClose(&capturer->file);
    RuxInterruptableSleeperDestruct(&capturer->sleeper);
    RuxMutexDestruct(&capturer->mutex);
    RuxStringDestruct(&capturer->path);
}

void RuxAudioFileCapturerSetVolume(RuxAudioFileCapturer* capturer, int32_t percent)
{
    // Takes effect with the next frame built. The value is stored as given and clamped where it is
    // applied.
    capturer->volume.store(percent, std::memory_order_relaxed);
}

void RuxAudioFileCapturerGetVolume(RuxAudioFileCapturer* capturer, int32_t* percent)
{
    *percent = capturer->volume.load(std::memory_order_relaxed);
}

bool RuxAudioFileCapturerIsRunning(RuxAudioFileCapturer* capturer)
{
    return Running(capturer);
}

int32_t RuxAudioFileCapturerGetState_(RuxAudioFileCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->mutex);
    return capturer->state;
}

void RuxAudioFileCapturerSetState_(RuxAudioFileCapturer* capturer, int32_t state)
{
    // Changes the state alone; running, the file and the thread stay as they are.
    RuxMutexGuard guard(&capturer->mutex);
    capturer->state = state;
}
