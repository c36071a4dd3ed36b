// PulseAudio record streams under the microphone object, on the capture connection of the
// PulseAudio manager. The server delivers fragments of about one packet interval on the capture
// context's main loop thread; the read callback stores them in a per-microphone audio buffer and
// wakes the capture thread "RuxAudioCapturer", which cuts packets from it for
// RuxAudioCapturerAddSamples.
//
// Every call on a stream from another thread is made with the capture main loop locked, and the
// callbacks run with it locked. Lock order: the microphone's lock, then the main loop's (a start
// holds the first while it creates the stream). Delivery takes the microphone's lock, so it runs on
// the capture thread, never under the main loop's lock. The audio buffer lives from the back end's
// start to its stop, across restarts of the stream.

#include "RuxAudioCapturerPulse.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioManagerPulse.h"
#include "RuxLog.h"

namespace
{
constexpr uint32_t kScratchSamples = 32000;
constexpr RuxTime kIdle = 20000000;  // 20 ms

RuxLogCategory g_category = -1;
void* g_library = nullptr;
RuxAudioCapturerPulseFunctions g_loaded;
const RuxAudioCapturerPulseFunctions* g_forTest = nullptr;

const RuxAudioCapturerPulseFunctions& F()
{
    return g_forTest ? *g_forTest : g_loaded;
}

struct PulseBlock
{
    pa_stream* stream;
    pa_context* context;
    pa_threaded_mainloop* loop;
    RuxAudioBuffer buffer;
    bool bufferBuilt;
    // The id the stream is meant for, copied when it is created (the state callback compares the
    // server's device with it; the microphone's own string may be switched meanwhile).
    char followed[256];
    // The read callback's wake-up of the capture thread.
    std::mutex wakeLock;
    std::condition_variable wake;
    bool fragmentArrived;
};

PulseBlock* Block(RuxAudioCapturer* capturer)
{
    return static_cast<PulseBlock*>(capturer->backEnd);
}

const char* Str(const RuxString* s)
{
    return RuxStringCStr(s);
}

const char* ContextError(PulseBlock* block)
{
    return F().pa_strerror(F().pa_context_errno(block->context));
}

void StateCallback(pa_stream* stream, void* userData)
{
    auto* capturer = static_cast<RuxAudioCapturer*>(userData);
    PulseBlock* block = Block(capturer);
    if (!block)
    {
        RUX_LOG(RUX_LOG_WARNING, g_category,
                "PulseAudio implementation is NULL for audio capturer %p",
                static_cast<void*>(capturer));
        return;
    }
    if (!stream)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_category, "PulseAudio stream is NULL");
        return;
    }
    switch (F().pa_stream_get_state(stream))
    {
        case PA_STREAM_READY:
        {
            if (!F().pa_stream_get_buffer_attr(stream))
                RUX_LOG(RUX_LOG_ERROR, g_category, "pa_stream_get_buffer_attr() failed: %s",
                        ContextError(block));
            const pa_sample_spec* sampleSpec = F().pa_stream_get_sample_spec(stream);
            const char* device = F().pa_stream_get_device_name(stream);
            if (!device)
                device = "";
            capturer->actualSampleRate.store(sampleSpec->rate);
            capturer->actualChannels.store(sampleSpec->channels);
            if (sampleSpec->rate != capturer->sampleRate)
            {
                RUX_LOG(RUX_LOG_WARNING, g_category,
                        "Sampling rate %u is not accepted by device '%s', changed to %u",
                        capturer->sampleRate, device, sampleSpec->rate);
                if (sampleSpec->rate == 44100)
                    RUX_LOG_TEXT(
                        RUX_LOG_ERROR, g_category,
                        "Sampling rate 44100 is not supported in the current version of Audio "
                        "Capturer");
            }
            if (sampleSpec->channels != capturer->channels)
                RUX_LOG(RUX_LOG_WARNING, g_category,
                        "Number of channles changed to %u by device %s",
                        static_cast<unsigned>(sampleSpec->channels), device);
            char specText[32];
            char mapText[336];
            F().pa_sample_spec_snprint(specText, sizeof specText, sampleSpec);
            F().pa_channel_map_snprint(mapText, sizeof mapText,
                                       F().pa_stream_get_channel_map(stream));
            RUX_LOG(RUX_LOG_DEBUG, g_category,
                    "Stream %p connected to device %s (%u%s) using sample format '%s', channel map "
                    "'%s'",
                    static_cast<void*>(stream), device, F().pa_stream_get_device_index(stream),
                    F().pa_stream_is_suspended(stream) > 0 ? ", suspended" : "", specText, mapText);
            if (!RuxStringEqualCStr(&capturer->physicalId, device))
                RUX_LOG(RUX_LOG_WARNING, g_category,
                        "Source id mismatch: connected to %s instead of %s", device,
                        Str(&capturer->physicalId));
            break;
        }
        case PA_STREAM_CREATING:
        case PA_STREAM_TERMINATED:
            // A terminated stream is released by the device stop.
            break;
        default:
            RUX_LOG(RUX_LOG_WARNING, g_category, "Capture stream failed for device %s",
                    Str(&capturer->id));
            break;
    }
}

void ReadCallback(pa_stream* stream, size_t, void* userData)
{
    auto* capturer = static_cast<RuxAudioCapturer*>(userData);
    if (!capturer)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_category, "Audio capturer pointer is NULL");
        return;
    }
    if (!capturer->running.load(std::memory_order_relaxed))
        return;
    PulseBlock* block = Block(capturer);
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_category, "Audio Capturer implementation is NULL");
        return;
    }
    if (!stream)
    {
        RUX_LOG(RUX_LOG_WARNING, g_category, "NULL recording stream in read callback for %s",
                Str(&capturer->id));
        return;
    }
    if (stream != block->stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Recording stream mismatch: %p received instead of %p",
                static_cast<void*>(stream), static_cast<void*>(block->stream));
        return;
    }
    const void* data = nullptr;
    size_t bytes = 0;
    if (F().pa_stream_peek(stream, &data, &bytes) < 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "pa_stream_peek() failed: %s", ContextError(block));
        return;
    }
    if (bytes == 0)
        return;
    if (!data)
    {
        F().pa_stream_drop(stream);  // a hole
        return;
    }
    const uint32_t sampleBytes = capturer->bitsPerSample / 8;
    if (!RuxAudioBufferAddSamples(&block->buffer, static_cast<const int16_t*>(data),
                                  static_cast<uint32_t>(bytes / sampleBytes), capturer->sampleRate,
                                  capturer->channels, 0, 0, false))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Failed to add samples");
        F().pa_stream_drop(stream);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(block->wakeLock);
        block->fragmentArrived = true;
    }
    block->wake.notify_one();
    F().pa_stream_drop(stream);
}

bool Construct(RuxAudioCapturer* capturer, void* platformHandle)
{
    void* storage = RuxAllocatorAllocate(capturer->allocator, sizeof(PulseBlock));
    if (!storage)
        return false;
    auto* block = new (storage) PulseBlock;
    block->fragmentArrived = false;
    block->followed[0] = '\0';
    block->stream = nullptr;
    block->context = static_cast<pa_context*>(platformHandle);
    block->loop = nullptr;
    block->bufferBuilt = false;
    RuxAudioManagerPulse* manager = RuxAudioManagerPulseGetInstance();
    if (manager && block->context)
        block->loop = RuxAudioManagerPulseGetMainloopByContext(manager, block->context);
    capturer->backEnd = block;
    return true;
}

void Destruct(RuxAudioCapturer* capturer)
{
    if (capturer->backEnd)
    {
        Block(capturer)->~PulseBlock();
        RuxAllocatorDeallocate(capturer->allocator, capturer->backEnd, sizeof(PulseBlock));
    }
    capturer->backEnd = nullptr;
}

void Lock(PulseBlock* block)
{
    RuxAudioManagerPulseLockMainloop(block->loop);
}

void Unlock(PulseBlock* block)
{
    RuxAudioManagerPulseUnlockMainloop(block->loop);
}

void StopDevice(RuxAudioCapturer* capturer)
{
    PulseBlock* block = Block(capturer);
    if (block->stream)
    {
        Lock(block);
        F().pa_stream_set_read_callback(block->stream, nullptr, nullptr);
        F().pa_stream_set_state_callback(block->stream, nullptr, nullptr);
        F().pa_stream_disconnect(block->stream);
        F().pa_stream_unref(block->stream);
        block->stream = nullptr;
        Unlock(block);
    }
}

void DestructBuffer(PulseBlock* block)
{
    if (block->bufferBuilt)
        RuxAudioBufferDestruct(&block->buffer);
    block->bufferBuilt = false;
}

bool ConstructBuffer(RuxAudioCapturer* capturer)
{
    PulseBlock* block = Block(capturer);
    if (!RuxAudioBufferConstruct(&block->buffer, capturer->sampleRate, capturer->bitsPerSample,
                                 capturer->channels, capturer->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Failed to contruct audio buffer");
        return false;
    }
    block->bufferBuilt = true;
    RuxAudioBufferSetAdaptive(&block->buffer, false);
    return true;
}

bool StartDevice(RuxAudioCapturer* capturer)
{
    PulseBlock* block = Block(capturer);
    if (!block->context || !block->loop)
        return false;
    const pa_usec_t latency = static_cast<pa_usec_t>(capturer->packetInterval) * 1000;
    pa_sample_spec sampleSpec;
    sampleSpec.format = PA_SAMPLE_S16LE;
    sampleSpec.rate = capturer->sampleRate;
    sampleSpec.channels = static_cast<uint8_t>(capturer->channels);
    const size_t fragment = F().pa_usec_to_bytes(latency, &sampleSpec);

    RuxMutexGuard guard(&capturer->lock);
    const char* device = capturer->isVirtual ? nullptr : Str(&capturer->physicalId);
    Lock(block);
    std::snprintf(block->followed, sizeof block->followed, "%s", Str(&capturer->physicalId));
    pa_stream* stream =
        F().pa_stream_new(block->context, "Nabro audio capturer", &sampleSpec, nullptr);
    if (!stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "pa_stream_new() failed: %s", ContextError(block));
        Unlock(block);
        return false;
    }
    block->stream = stream;
    F().pa_stream_set_state_callback(stream, StateCallback, capturer);
    F().pa_stream_set_read_callback(stream, ReadCallback, capturer);
    pa_buffer_attr attributes;
    pa_buffer_attr* wanted = nullptr;
    pa_stream_flags_t flags = PA_STREAM_NOFLAGS;
    if (fragment != 0)
    {
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(fragment);
        wanted = &attributes;
        flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING);
    }
    if (F().pa_stream_connect_record(stream, device, wanted, flags) < 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "pa_stream_connect_record() failed: %s",
                ContextError(block));
        F().pa_stream_set_read_callback(stream, nullptr, nullptr);
        F().pa_stream_set_state_callback(stream, nullptr, nullptr);
        F().pa_stream_unref(stream);
        block->stream = nullptr;
        Unlock(block);
        return false;
    }
    Unlock(block);
    char specText[32];
    F().pa_sample_spec_snprint(specText, sizeof specText, &sampleSpec);
    RUX_LOG(RUX_LOG_DEBUG, g_category,
            "Record stream %p is connecting to %s (%s), requested sample format '%s'",
            static_cast<void*>(stream), Str(&capturer->physicalId), Str(&capturer->name), specText);
    RUX_LOG(RUX_LOG_INFO, g_ruxAudioCapturerLogCategory,
            "Capturer device %s started using Pulse Audio", Str(&capturer->name));
    return true;
}

// Cuts packets from the fragments the read callback stored, with no PulseAudio lock held.
intptr_t CaptureLoop(RuxThread*, void* argument)
{
    auto* capturer = static_cast<RuxAudioCapturer*>(argument);
    PulseBlock* block = Block(capturer);
    int16_t scratch[kScratchSamples];
    const uint32_t samples = capturer->packetSamples;
    while (capturer->running.load(std::memory_order_relaxed))
    {
        {
            std::unique_lock<std::mutex> guard(block->wakeLock);
            block->wake.wait_for(guard, std::chrono::nanoseconds(kIdle),
                                 [&] { return block->fragmentArrived; });
            block->fragmentArrived = false;
        }
        while (RuxAudioBufferGetUsedMilliseconds(&block->buffer) >= capturer->packetInterval &&
               capturer->running.load(std::memory_order_relaxed))
        {
            if (!RuxAudioBufferGetSamples(&block->buffer, scratch, samples))
                break;
            RuxAudioCapturerAddSamples(capturer, scratch, samples, RuxTimeGetCurrentWallTime());
        }
    }
    return 0;
}

bool Start(RuxAudioCapturer* capturer)
{
    const int32_t priority = RuxThreadGetPriorityMax();
    if (capturer->packetSamples > kScratchSamples)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Packet of %u samples exceeds the capture block of %u",
                capturer->packetSamples, kScratchSamples);
        return false;
    }
    if (!ConstructBuffer(capturer))
        return false;
    if (!StartDevice(capturer))
    {
        DestructBuffer(Block(capturer));
        return false;
    }
    if (!RuxThreadConstruct(&capturer->captureThread, "RuxAudioCapturer", priority, 0, CaptureLoop,
                            capturer))
    {
        StopDevice(capturer);
        DestructBuffer(Block(capturer));
        return false;
    }
    if (!RuxThreadStart(&capturer->captureThread))
    {
        RuxThreadDestruct(&capturer->captureThread);
        StopDevice(capturer);
        DestructBuffer(Block(capturer));
        return false;
    }
    return true;
}

void Stop(RuxAudioCapturer* capturer)
{
    Block(capturer)->wake.notify_one();
    RuxThreadJoin(&capturer->captureThread);
    RuxThreadDestruct(&capturer->captureThread);
    StopDevice(capturer);
    DestructBuffer(Block(capturer));
}

bool Restart(RuxAudioCapturer* capturer)
{
    StopDevice(capturer);
    if (StartDevice(capturer))
        return true;
    RUX_LOG(RUX_LOG_ERROR, g_category, "Failed to restart audio capturer %s",
            Str(&capturer->physicalId));
    return false;
}

bool SwitchVirtual(RuxAudioCapturer* capturer, RuxAudioCapturer* target)
{
    {
        RuxMutexGuard guard(&capturer->lock);
        if (!RuxStringAssign(&capturer->physicalId, &target->physicalId) ||
            !RuxStringAssign(&capturer->physicalName, &target->physicalName))
            return false;
    }
    if (capturer->running.load() && !Restart(capturer))
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Failed to restart capturer device %s",
                Str(&capturer->physicalId));
        return false;
    }
    RUX_LOG(RUX_LOG_DEBUG, g_category, "Virtual capturer device switched to \"%s\", \"%s\"",
            Str(&target->name), Str(&target->physicalId));
    return true;
}

bool HasMasterVolume(RuxAudioCapturer*, bool* yes)
{
    *yes = true;
    return true;
}

bool GetMasterVolume(RuxAudioCapturer* capturer, uint32_t* percent)
{
    RuxAudioManagerPulse* manager = RuxAudioManagerPulseGetInstance();
    return manager && RuxAudioManagerPulseGetSourceVolume(manager, Str(&capturer->id), percent);
}

bool SetMasterVolume(RuxAudioCapturer* capturer, uint32_t percent)
{
    RuxAudioManagerPulse* manager = RuxAudioManagerPulseGetInstance();
    return manager && RuxAudioManagerPulseSetSourceVolume(manager, Str(&capturer->id),
                                                          capturer->channels, percent);
}
}  // namespace

const RuxAudioCapturerBackEnd g_ruxAudioCapturerPulseBackEnd = {
    Construct,       Destruct,        Start,           Stop, Restart, SwitchVirtual,
    HasMasterVolume, GetMasterVolume, SetMasterVolume,
};

int RuxAudioCapturerPulseLoad(void)
{
    g_library = dlopen("libpulse.so.0", RTLD_LAZY);
    if (!g_library)
        return RUX_PULSE_CAPTURE_NO_LIBRARY;
    bool complete = true;
#define X(name)                                                                   \
    g_loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(g_library, #name)); \
    complete = complete && g_loaded.name != nullptr;
    RUX_PULSE_CAPTURE_FUNCTIONS(X)
#undef X
    if (!complete)
    {
        std::fputs("Faled to initialize Audio Capturer with PulseAudio\n", stderr);
        dlclose(g_library);
        g_library = nullptr;
        return RUX_PULSE_CAPTURE_INCOMPLETE;
    }
    if (g_category == -1)
        g_category =
            RuxLogRegisterCategory("RuxAudioCapturerPulse", "Pulse Audio Capturer logging");
    return RUX_PULSE_CAPTURE_LOADED;
}

void RuxAudioCapturerPulseUnload(void)
{
    if (g_library)
        dlclose(g_library);
    g_library = nullptr;
    g_loaded = {};
}

const RuxAudioCapturerPulseFunctions* RuxAudioCapturerPulseGetFunctions(void)
{
    return &F();
}

void RuxAudioCapturerPulseSetFunctionsForTest(const RuxAudioCapturerPulseFunctions* functions)
{
    g_forTest = functions;
}
