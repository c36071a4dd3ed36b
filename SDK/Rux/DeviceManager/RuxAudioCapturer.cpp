/*
 * Turns runs of captured samples into packets of a fixed length and hands them to a callback.
 * Start checks the format, builds a ring of PCM frames and an audio buffer, then starts the
 * platform back end. AddSamples fills the buffer, cuts packets into the ring, applies mute, volume
 * and tones, and calls the callback. Stop halts the back end before it frees ring and buffer,
 * because AddSamples uses both without the lock; the lock covers the state, the callbacks and the
 * mute and volume settings that other threads change.
 */
#include "RuxAudioCapturer.h"

#include <cstring>

#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioMixer.h"
#include "RuxAudioVolumeControl.h"

// -1 means not registered; Initialize and Uninitialize test and restore that value.
RuxLogCategory g_ruxAudioCapturerLogCategory = -1;

namespace
{
// The level AddSamples starts from before it has measured a packet. The packet log adds 96 to the
// level, so this one shows there as 0 dB.
constexpr int32_t kSilenceDb = -96;

const char* Str(const RuxString* s)
{
    return RuxStringCStr(s);
}

// ---- The media frames' one-block pool ----

void* PoolAllocate(RuxAllocator* allocator, size_t size)
{
    // The size test comes first, so a request too large for the block does not mark it busy. The
    // exchange lets one caller win the block; a second request made while it is out goes to the
    // fallback allocator. Acquire pairs with the release in PoolDeallocate, so the new owner sees
    // the former owner's writes as finished.
    auto* pool = static_cast<RuxAudioCapturerFramePool*>(RuxAllocatorGetState(allocator));
    if (size <= sizeof pool->block && !pool->busy.exchange(true, std::memory_order_acquire))
        return pool->block;
    return RuxAllocatorAllocate(pool->fallback, size);
}

void PoolDeallocate(RuxAllocator* allocator, void* block, size_t size)
{
    auto* pool = static_cast<RuxAudioCapturerFramePool*>(RuxAllocatorGetState(allocator));
    // The address tells where a block came from, so no header is needed. Clearing busy is the last
    // step, since the block may be handed out again at once.
    if (block == pool->block)
        pool->busy.store(false, std::memory_order_release);
    else
        RuxAllocatorDeallocate(pool->fallback, block, size);
}

// ---- OS controls: this platform has none ----

bool NoControlSet(RuxAudioCapturer*, bool)
{
    return false;
}

// Leaves the output untouched, so callers must look at the answer before they read the value.
bool NoControlGet(RuxAudioCapturer*, bool*)
{
    return false;
}

// built is the number of frames that were constructed, which is less than ringSize when BuildRing
// gives up halfway. The array itself was allocated for ringSize frames and is given back with that
// size, so ringSize must not change while a ring exists.
void FreeRing(RuxAudioCapturer* capturer, uint32_t built)
{
    for (uint32_t i = 0; i < built; ++i) RuxPcmFrameDestruct(&capturer->ring[i]);
    RuxAllocatorDeallocate(capturer->allocator, capturer->ring,
                           sizeof(RuxPcmFrame) * capturer->ringSize);
    capturer->ring = nullptr;
}

// Step 5 of Start: the four packets, each with its own block.
bool BuildRing(RuxAudioCapturer* capturer)
{
    // This is raw storage: a frame exists only after RuxPcmFrameConstruct succeeds on it. On
    // failure BuildRing cleans up after itself, so Start must not free the ring again.
    capturer->ring = static_cast<RuxPcmFrame*>(
        RuxAllocatorAllocate(capturer->allocator, sizeof(RuxPcmFrame) * capturer->ringSize));
    if (!capturer->ring)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                "Failed to start audio capturer %s (%s): Failed to construct PCM frame.",
                Str(&capturer->name), Str(&capturer->id));
        return false;
    }
    for (uint32_t i = 0; i < capturer->ringSize; ++i)
    {
        RuxPcmFrame* frame = &capturer->ring[i];
        if (!RuxPcmFrameConstruct(frame, capturer->bitsPerSample, capturer->sampleRate,
                                  capturer->channels, capturer->allocator))
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                    "Failed to start audio capturer %s (%s): Failed to construct PCM frame.",
                    Str(&capturer->name), Str(&capturer->id));
            // Frame i was not constructed, so just the i frames before it are destructed. If frame
            // 2 fails, frames 0 and 1 go.
            FreeRing(capturer, i);
            return false;
        }
        RuxDataBuffer block;
        bool made = RuxDataBufferConstruct(&block, capturer->packetBytes, capturer->allocator);
        // The local block is destructed only if its construction succeeded, and then whether or
        // not the frame accepted it.
        if (made)
        {
            made = RuxDataBufferSetLength(&block, capturer->packetBytes) &&
                   RuxPcmFrameSetDataBuffer(frame, capturer->packetSamples, &block);
            RuxDataBufferDestruct(&block);
        }
        if (!made)
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                    "Failed to start audio capturer %s (%s): Failed to construct PCM frame data "
                    "buffer.",
                    Str(&capturer->name), Str(&capturer->id));
            // Here frame i does exist and lacks only its data, so it is counted in with i + 1.
            FreeRing(capturer, i + 1);
            return false;
        }
    }
    return true;
}

// Zero is the one value refused. The check runs before Start takes the lock or changes a field,
// and MeasureTiming later divides by the sample rate and the channel count.
bool CheckParameter(RuxAudioCapturer* capturer, const char* label, uint32_t value)
{
    if (value != 0)
        return true;
    RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
            "Failed to start audio capturer %s (%s): Input parameter for \"%s\" has invalid value "
            "%u.",
            Str(&capturer->name), Str(&capturer->id), label, value);
    return false;
}

// The tone for one packet, in pieces of whole frames that fit the scratch block.
void MixTone(RuxAudioCapturer* capturer, int16_t* packet)
{
    const uint32_t channels = capturer->channels;
    // Rounds the scratch block down to whole frames, so a piece does not end between the channels
    // of one frame.
    const uint32_t pieceFrames = RUX_AUDIO_CAPTURER_TONE_BLOCK / channels;
    uint32_t framesLeft = capturer->packetSamples / channels;
    int16_t* at = packet;
    while (framesLeft > 0)
    {
        const uint32_t frames = framesLeft < pieceFrames ? framesLeft : pieceFrames;
        if (RuxDtmfGeneratorGetSamples(&capturer->dtmf, capturer->toneBlock, frames,
                                       capturer->sampleRate, channels))
        {
            // The packet is both the first input and the output: the tone is added in place.
            const int16_t* inputs[2] = {at, capturer->toneBlock};
            RuxAudioMixSamples(inputs, at, static_cast<int32_t>(frames * channels), 2);
        }
        // Moves on even when the generator gave no samples, which leaves that piece of the packet
        // as it was and keeps the loop going to its end.
        at += frames * channels;
        framesLeft -= frames;
    }
}

void MeasureTiming(RuxAudioCapturer* capturer, uint32_t count, RuxTime now)
{
    // lastDelivery is 0 until the first delivery, which has nothing to be compared with and just
    // opens the rate window.
    if (capturer->lastDelivery != 0)
    {
        // count covers all channels, hence the product below. 1280 mono samples at 32000 Hz should
        // last 1280 * 1000 / 32000 = 40 ms; a gap above 120 ms is logged, and a gap of 150 ms is
        // reported as a delay of 110 ms.
        const uint32_t expectedMs = count * 1000u / (capturer->sampleRate * capturer->channels);
        const RuxTime expected = RuxTimeFromMilliseconds(expectedMs);
        const RuxTime gap = RuxTimeDifference(now, capturer->lastDelivery);
        if (gap > 3 * expected)
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAudioCapturerLogCategory,
                    "Audio capturer %s (%s) delayed for %lld ms.", Str(&capturer->name),
                    Str(&capturer->id), static_cast<long long>((gap - expected) / 1000000));
        const RuxTime window = RuxTimeDifference(now, capturer->rateWindowStart);
        if (window > RuxTimeFromSeconds(10))
        {
            // Samples per second and channel over the window. 251 packets of 1280 mono samples in
            // 10.04 s give 321280 / 10.04 = 32000. The multiplication by one second comes before
            // the division, and in 64 bits, to keep the precision of whole numbers.
            const int64_t rate =
                static_cast<int64_t>(RuxTimeFromSeconds(1)) *
                static_cast<int64_t>(capturer->samplesInWindow) /
                (static_cast<int64_t>(capturer->channels) * static_cast<int64_t>(window));
            // Atomic because GetClockSkew reads it without the lock.
            capturer->measuredRate.store(static_cast<uint32_t>(rate), std::memory_order_relaxed);
            RUX_LOG(RUX_LOG_INFO, g_ruxAudioCapturerLogCategory,
                    "Audio capturer %s (%s) clock skew %u samples/sec", Str(&capturer->name),
                    Str(&capturer->id), static_cast<uint32_t>(rate));
            capturer->rateWindowStart = now;
            capturer->samplesInWindow = 0;
        }
    }
    else
    {
        capturer->rateWindowStart = now;
    }
    // Added after the rate is worked out: the samples of this delivery belong to the interval that
    // begins now. Counting them earlier would put one delivery too many into the window.
    capturer->samplesInWindow += count;
    capturer->lastDelivery = now;
}

// Either all five strings exist afterwards or none does: each failure destructs those built before
// it, in reverse order. The physical name and id start out equal to the name and id.
bool ConstructStrings(RuxAudioCapturer* capturer, const char* name, const char* id,
                      const char* manufacturer)
{
    RuxAllocator* a = capturer->allocator;
    if (!RuxStringConstructCStr(&capturer->name, name, a))
        return false;
    if (RuxStringConstructCStr(&capturer->id, id, a))
    {
        if (RuxStringConstructCStr(&capturer->manufacturer, manufacturer, a))
        {
            if (RuxStringConstructCStr(&capturer->physicalName, name, a))
            {
                if (RuxStringConstructCStr(&capturer->physicalId, id, a))
                    return true;
                RuxStringDestruct(&capturer->physicalName);
            }
            RuxStringDestruct(&capturer->manufacturer);
        }
        RuxStringDestruct(&capturer->id);
    }
    RuxStringDestruct(&capturer->name);
    return false;
}

void DestructStrings(RuxAudioCapturer* capturer)
{
    RuxStringDestruct(&capturer->physicalId);
    RuxStringDestruct(&capturer->physicalName);
    RuxStringDestruct(&capturer->manufacturer);
    RuxStringDestruct(&capturer->id);
    RuxStringDestruct(&capturer->name);
}

// Must run before the other construction steps, since ConstructStrings reads the allocator from
// the capturer. It has no step that can fail, and it leaves the lock, the strings, the tone
// generator and the audio buffer to others.
void FillDefaults(RuxAudioCapturer* capturer, RuxAllocator* allocator, void* platformHandle,
                  bool isVirtual, bool controlsSupported)
{
    capturer->allocator = allocator;
    capturer->running.store(false);
    capturer->rawFrameCallback = nullptr;
    capturer->frameCallback = nullptr;
    capturer->callbackData = nullptr;
    capturer->packetInterval = 40;
    capturer->backEnd = nullptr;
    capturer->platformHandle = platformHandle;
    capturer->volume = 100;
    capturer->muted = false;
    capturer->actualSampleRate.store(32000);
    capturer->actualChannels.store(1);
    capturer->sampleRate = 32000;
    capturer->bitsPerSample = 16;
    capturer->channels = 1;
    capturer->ringSize = RUX_AUDIO_CAPTURER_RING_SIZE;
    capturer->ringIndex = 0;
    RuxLogRateLimitReset(&capturer->notExclusiveLog);
    capturer->ring = nullptr;
    capturer->packetBytes = 0;
    capturer->packetSamples = 0;
    capturer->state = RUX_AUDIO_CAPTURER_STATE_STOPPED;
    capturer->mediaTimestamp = 0;
    capturer->lastDelivery = 0;
    capturer->rateWindowStart = 0;
    capturer->samplesInWindow = 0;
    capturer->measuredRate.store(0);
    capturer->isVirtual = isVirtual;
    // SetControl and GetControl use the control's kind as the index into this array, so an entry
    // must stand at the position its constant names. Start goes through the same entries to apply
    // the stored values.
    capturer->controls[0] = {RUX_AUDIO_CAPTURER_CONTROL_VOICE_PROCESSING, false,
                             RuxAudioCapturerSetVoiceProcessing,
                             RuxAudioCapturerGetVoiceProcessing};
    capturer->controls[1] = {RUX_AUDIO_CAPTURER_CONTROL_AUTO_GAIN, false,
                             RuxAudioCapturerSetAutoGain, RuxAudioCapturerGetAutoGain};
    capturer->controlsSupported = controlsSupported;
    RuxAudioCapturerFramePool* pool = &capturer->framePool;
    // The pool lies inside the capturer and the allocator keeps a pointer to it, so a constructed
    // capturer must not be moved or copied byte by byte.
    RuxAllocatorConstruct(&pool->allocator, PoolAllocate, PoolDeallocate,
                          RuxAllocatorGetMaxSize(allocator), pool);
    pool->fallback = allocator;
    pool->busy.store(false);
}

bool SetControl(RuxAudioCapturer* capturer, int32_t kind, bool on)
{
    RuxMutexGuard guard(&capturer->lock);
    if (!capturer->controlsSupported)
        return false;
    // Stored before the running test: on a stopped capturer this is all that happens, and the
    // value is applied at the next Start. On a running one the value stays stored even when the
    // call below fails.
    capturer->controls[kind].value = on;
    if (!capturer->running.load())
        return true;
    const bool voice = kind == RUX_AUDIO_CAPTURER_CONTROL_VOICE_PROCESSING;
    // NoControlSet answers false, so on a running capturer this ends in the warning and a false
    // answer.
    if (NoControlSet(capturer, on))
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAudioCapturerLogCategory,
                voice ? "Voice Processing for audio capturer %s has been %s"
                      : "Automatic gain control for audio capturer %s has been %s",
                Str(&capturer->name), on ? "enabled" : "disabled");
        return true;
    }
    RUX_LOG(RUX_LOG_WARNING, g_ruxAudioCapturerLogCategory,
            voice ? "Failed to %s Voice Processing for audio capturer %s"
                  : "Failed to %s Auto Gain Control for audio capturer %s",
            on ? "enable" : "disable", Str(&capturer->name));
    return false;
}

bool GetControl(RuxAudioCapturer* capturer, int32_t kind, bool* on)
{
    RuxMutexGuard guard(&capturer->lock);
    *on = false;
    // Without support the control counts as off, and the call still succeeds.
    if (!capturer->controlsSupported)
        return true;
    if (capturer->running.load())
    {
        if (!NoControlGet(capturer, on))
        {
            RUX_LOG(RUX_LOG_WARNING, g_ruxAudioCapturerLogCategory,
                    kind == RUX_AUDIO_CAPTURER_CONTROL_VOICE_PROCESSING
                        ? "Failed to get Voice Processing for audio capturer %s"
                        : "Failed to get Auto Gain Control for audio capturer %s",
                    Str(&capturer->name));
            return false;
        }
        return true;
    }
    *on = capturer->controls[kind].value;
    return true;
}

// Neither side may be running, and the callers hold the source's lock. The strings, the allocator,
// the platform handle and both frame callbacks are not copied; the callback data is.
void CopySettings(RuxAudioCapturer* capturer, const RuxAudioCapturer* other)
{
    capturer->packetInterval = other->packetInterval;
    capturer->volume = other->volume;
    capturer->muted = other->muted;
    capturer->sampleRate = other->sampleRate;
    capturer->bitsPerSample = other->bitsPerSample;
    capturer->channels = other->channels;
    capturer->isVirtual = other->isVirtual;
    capturer->controlsSupported = other->controlsSupported;
    capturer->callbackData = other->callbackData;
    for (int i = 0; i < RUX_AUDIO_CAPTURER_CONTROL_COUNT; ++i)
        capturer->controls[i].value = other->controls[i].value;
}
}  // namespace

// ---- Module ----

bool RuxAudioCapturerInitialize(void)
{
    // A category that is already registered is kept, so a repeated call does not register a second
    // one.
    if (g_ruxAudioCapturerLogCategory == -1)
        g_ruxAudioCapturerLogCategory =
            RuxLogRegisterCategory("RuxAudioCapturer", "Audio Device Capturer Management");
    if (g_ruxAudioCapturerLogCategory == -1)
        return false;
    return RuxAudioCapturerInitialize_();
}

void RuxAudioCapturerUninitialize(void)
{
    // The category is given up after the back end has shut down. With -1 back in place, a later
    // Initialize registers it anew.
    RuxAudioCapturerUninitialize_();
    g_ruxAudioCapturerLogCategory = -1;
}

// ---- Life cycle ----

RuxAudioCapturer* RuxAudioCapturerConstruct(RuxAudioCapturer* capturer, const char* name,
                                            const char* id, const char* manufacturer,
                                            void* platformHandle, bool isVirtual,
                                            bool controlsSupported, RuxAllocator* allocator)
{
    // The steps below undo what came before them when one fails. After a null answer nothing is
    // left to clean up, and Destruct must not be called.
    FillDefaults(capturer, allocator, platformHandle, isVirtual, controlsSupported);
    if (!RuxMutexConstruct(&capturer->lock))
        return nullptr;
    if (!ConstructStrings(capturer, name, id, manufacturer))
    {
        RuxMutexDestruct(&capturer->lock);
        return nullptr;
    }
    if (!RuxDtmfGeneratorConstruct(&capturer->dtmf, allocator))
    {
        DestructStrings(capturer);
        RuxMutexDestruct(&capturer->lock);
        return nullptr;
    }
    // Only the visible strings are replaced. The physical name and id were built from the
    // arguments before this, so a virtual capturer still knows which device it stands for.
    if (isVirtual && (!RuxStringAssignCStr(&capturer->name, "Same as system") ||
                      !RuxStringAssignCStr(&capturer->id, "0") ||
                      !RuxStringAssignCStr(&capturer->manufacturer, "Default OS device")))
    {
        RuxDtmfGeneratorDestruct(&capturer->dtmf);
        DestructStrings(capturer);
        RuxMutexDestruct(&capturer->lock);
        return nullptr;
    }
    if (!RuxAudioCapturerGetBackEnd()->construct(capturer, platformHandle))
    {
        RuxDtmfGeneratorDestruct(&capturer->dtmf);
        DestructStrings(capturer);
        RuxMutexDestruct(&capturer->lock);
        return nullptr;
    }
    return capturer;
}

void RuxAudioCapturerDestruct(RuxAudioCapturer* capturer)
{
    // Ends the delivery of samples and frees the ring and the buffer while the lock, the strings
    // and the generator still exist; Stop itself uses the lock and logs the name and id.
    RuxAudioCapturerStop(capturer);
    RuxAudioCapturerGetBackEnd()->destruct(capturer);
    DestructStrings(capturer);
    RuxDtmfGeneratorDestruct(&capturer->dtmf);
    RuxMutexDestruct(&capturer->lock);
}

RuxAudioCapturer* RuxAudioCapturerConstructCopy(RuxAudioCapturer* capturer, RuxAudioCapturer* other)
{
    RuxMutexGuard guard(&other->lock);
    if (other->running.load())
        return nullptr;
    // isVirtual is passed as false so that the constructor does not replace the copied name, id
    // and manufacturer with the default device texts. CopySettings puts the source's flag in place
    // afterwards.
    if (!RuxAudioCapturerConstruct(capturer, Str(&other->name), Str(&other->id),
                                   Str(&other->manufacturer), other->platformHandle, false,
                                   other->controlsSupported, other->allocator))
        return nullptr;
    if (!RuxStringAssign(&capturer->physicalName, &other->physicalName) ||
        !RuxStringAssign(&capturer->physicalId, &other->physicalId))
    {
        // The capturer is complete by now, so the full Destruct is the right way to undo it.
        RuxAudioCapturerDestruct(capturer);
        return nullptr;
    }
    CopySettings(capturer, other);
    return capturer;
}

RuxAudioCapturer* RuxAudioCapturerAssign(RuxAudioCapturer* capturer, RuxAudioCapturer* other)
{
    // Has to come before the guards, which would otherwise lock one mutex twice.
    if (capturer == other)
        return capturer;
    RuxMutexGuard guardOther(&other->lock);
    RuxMutexGuard guard(&capturer->lock);
    if (other->running.load() || capturer->running.load())
        return nullptr;
    if (!RuxStringAssign(&capturer->name, &other->name) ||
        !RuxStringAssign(&capturer->id, &other->id) ||
        !RuxStringAssign(&capturer->manufacturer, &other->manufacturer) ||
        !RuxStringAssign(&capturer->physicalName, &other->physicalName) ||
        !RuxStringAssign(&capturer->physicalId, &other->physicalId))
        return nullptr;
    CopySettings(capturer, other);
    return capturer;
}

// The physical name and id do not count, so two virtual capturers that stand for different devices
// can be equal. No lock is taken.
bool RuxAudioCapturerEqual(RuxAudioCapturer* a, RuxAudioCapturer* b)
{
    return RuxStringEqual(&a->id, &b->id) && RuxStringEqual(&a->name, &b->name);
}

// ---- Streaming ----

bool RuxAudioCapturerStart(RuxAudioCapturer* capturer, RuxAudioCapturerFrameCallback callback,
                           uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
                           uint32_t packetInterval, void* callbackData)
{
    bool valid = CheckParameter(capturer, "sampling rate", sampleRate);
    // The check stands on the left of && so that it runs even after an earlier failure; the log
    // then names all the bad parameters and not just the first.
    valid = CheckParameter(capturer, "number of channels", channels) && valid;
    valid = CheckParameter(capturer, "bits per sample", bitsPerSample) && valid;
    valid = CheckParameter(capturer, "packet interval", packetInterval) && valid;
    if (!valid)
        return false;
    // Waits for a Stop that is under way in another thread. The inner scope lets go of the lock
    // before the sleep, since Stop needs it to set the state to STOPPED.
    for (;;)
    {
        {
            RuxMutexGuard guard(&capturer->lock);
            if (capturer->state != RUX_AUDIO_CAPTURER_STATE_STOPPING)
                break;
        }
        RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() + RuxTimeFromMilliseconds(500));
    }
    RuxMutexGuard guard(&capturer->lock);
    // A second Start answers true but drops its arguments, the callback among them; the capturer
    // goes on with the format it was started with.
    if (capturer->state == RUX_AUDIO_CAPTURER_STATE_STARTED)
        return true;
    capturer->sampleRate = sampleRate;
    capturer->channels = channels;
    capturer->bitsPerSample = bitsPerSample;
    capturer->packetInterval = packetInterval;
    capturer->frameCallback = callback;
    capturer->callbackData = callbackData;
    // Samples of all channels in one packet. 32000 Hz mono at 40 ms gives 32 * 40 * 1 = 1280
    // samples, which at 16 bits take 1280 * 16 / 8 = 2560 bytes. BuildRing sizes the frames from
    // these two, so they must be set first.
    capturer->packetSamples = (sampleRate / 1000) * packetInterval * channels;
    capturer->packetBytes = capturer->packetSamples * bitsPerSample / 8;
    if (!BuildRing(capturer))
        return false;
    if (!RuxAudioBufferConstruct(&capturer->buffer, sampleRate, bitsPerSample, channels,
                                 capturer->allocator))
    {
        FreeRing(capturer, capturer->ringSize);
        return false;
    }
    RuxAudioBufferSetAdaptive(&capturer->buffer, false);
    RuxAudioBufferSetName(&capturer->buffer, "Audio Capturer");
    // Set before the back end starts, so that it finds a running capturer. A delivery from another
    // thread waits in AddSamples for the lock until Start is done.
    capturer->running.store(true);
    capturer->state = RUX_AUDIO_CAPTURER_STATE_STARTED;
    if (!RuxAudioCapturerGetBackEnd()->start(capturer))
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                "Failed to start audio capturer %s (%s): OS specific failure.",
                Str(&capturer->name), Str(&capturer->id));
        RuxAudioBufferDestruct(&capturer->buffer);
        FreeRing(capturer, capturer->ringSize);
        capturer->running.store(false);
        capturer->state = RUX_AUDIO_CAPTURER_STATE_STOPPED;
        return false;
    }
    // Applies the values stored while the capturer was stopped. The answers are ignored, so a
    // control that cannot be set does not fail the start. The setters take capturer->lock while it
    // is already held here, so the lock has to allow the same thread in again.
    for (RuxAudioCapturerControl& control : capturer->controls)
        control.set(capturer, control.value);
    RUX_LOG(RUX_LOG_INFO, g_ruxAudioCapturerLogCategory,
            "Audio capturer %s (%s) started with sample rate:  %u(requested)/%u(actual), number "
            "of channels: %u(requested)/%u(actual), bitsPerSample: %u, packet interval: %u.",
            Str(&capturer->name), Str(&capturer->id), sampleRate, capturer->actualSampleRate.load(),
            channels, capturer->actualChannels.load(), bitsPerSample, packetInterval);
    return true;
}

void RuxAudioCapturerStop(RuxAudioCapturer* capturer)
{
    bool wasRunning;
    {
        RuxMutexGuard guard(&capturer->lock);
        // Cleared even when the capturer is not started. Start sets frameCallback again but not
        // rawFrameCallback, so the raw callback must be set anew after a Stop.
        capturer->frameCallback = nullptr;
        capturer->rawFrameCallback = nullptr;
        if (capturer->state != RUX_AUDIO_CAPTURER_STATE_STARTED)
            return;
        capturer->state = RUX_AUDIO_CAPTURER_STATE_STOPPING;
        wasRunning = capturer->running.exchange(false);
    }
    if (wasRunning)
    {
        // Called without the lock, because a delivery in progress needs it in AddSamples; a back
        // end that waits for that delivery would otherwise wait for ever. The ring and the buffer
        // are freed only after this returns. The STOPPING state keeps a new Start waiting
        // meanwhile.
        RuxAudioCapturerGetBackEnd()->stop(capturer);
        FreeRing(capturer, capturer->ringSize);
        RuxAudioBufferDestruct(&capturer->buffer);
    }
    RUX_LOG(RUX_LOG_INFO, g_ruxAudioCapturerLogCategory, "Audio Capturer %s (%s) stopped.",
            Str(&capturer->name), Str(&capturer->id));
    RuxMutexGuard guard(&capturer->lock);
    capturer->state = RUX_AUDIO_CAPTURER_STATE_STOPPED;
}

bool RuxAudioCapturerAddSamples(RuxAudioCapturer* capturer, const int16_t* samples, uint32_t count,
                                RuxTime captureTime)
{
    MeasureTiming(capturer, count, RuxTimeGetCurrentMonotonicTime());
    RuxAudioCapturerFrameCallback callback;
    RuxAudioCapturerFrameCallback rawCallback;
    void* callbackData;
    {
        // Copies the callbacks so that they are called without the lock. The copies serve the
        // whole delivery: a Stop or a new callback set in the meantime shows from the next
        // delivery on.
        RuxMutexGuard guard(&capturer->lock);
        callback = capturer->frameCallback;
        rawCallback = capturer->rawFrameCallback;
        callbackData = capturer->callbackData;
    }
    // Takes the samples with the device's actual rate and channel count, while the buffer was
    // constructed with the requested ones.
    if (!RuxAudioBufferAddSamples(&capturer->buffer, samples, count,
                                  capturer->actualSampleRate.load(std::memory_order_relaxed),
                                  capturer->actualChannels.load(std::memory_order_relaxed), 0, 0,
                                  false))
        return false;
    int32_t level = kSilenceDb;
    // One delivery can give no packet or several. With an interval of 40 ms and 100 ms in the
    // buffer, two packets are cut and 20 ms wait for the next call.
    while (RuxAudioBufferGetUsedMilliseconds(&capturer->buffer) >= capturer->packetInterval)
    {
        // The index moves before use, so the first packet of a new capturer goes into ring[1]; the
        // modulo leads from the last frame back to ring[0].
        capturer->ringIndex = (capturer->ringIndex + 1) % capturer->ringSize;
        RuxPcmFrame* pcm = &capturer->ring[capturer->ringIndex];
        if (!RuxPcmFrameIsExclusive(pcm))
        {
            // A consumer that holds packets past the ring's turn usually does so for the rest
            // of the call: once a minute with the count.
            RUX_LOG_LIMITED_EVERY_BY(&capturer->notExclusiveLog, RuxTimeFromSeconds(60),
                                     RUX_LOG_WARNING, g_ruxAudioCapturerLogCategory,
                                     "Audio capturer %s (%s) buffer not exclusive, making a copy.",
                                     Str(&capturer->name), Str(&capturer->id));
            // Writing into a frame that a consumer still holds would change the samples under it.
            // The sample pointer is fetched after this step, as the frame may have a different
            // block by then.
            if (!RuxPcmFrameMakeExclusive(pcm))
                return false;
        }
        int16_t* packet = RuxPcmFrameGetSamples(pcm);
        if (!RuxAudioBufferGetSamples(&capturer->buffer, packet, capturer->packetSamples))
            return false;
        // Counts packets and not clock time: the first packet of a new capturer gets one interval,
        // the next two. Packets cut from one delivery share the same captureTime.
        capturer->mediaTimestamp += RuxTimeFromMilliseconds(capturer->packetInterval);
        RuxMediaFrame frame;
        bool haveFrame = false;
        // Without a frame callback no frame is built, and the raw callback is not called either.
        // The packet is still taken out of the buffer, so the buffer does not fill up.
        if (callback)
        {
            haveFrame = RuxMediaFrameConstruct(&frame, pcm, capturer->mediaTimestamp, captureTime,
                                               &capturer->framePool.allocator) != nullptr;
            if (haveFrame)
            {
                frame.speech = true;
                frame.hasVolume = true;
                // This packet has not been measured yet, so the raw callback sees the level left
                // by the packets before it in this call, or -96 for the first. The samples it gets
                // are untouched by mute, volume and tones.
                frame.volume = level;
                if (rawCallback)
                    rawCallback(capturer, &frame, callbackData);
            }
        }
        // Mute and volume are set from other threads (the call's, the user's) under the lock.
        bool muted = false;
        uint32_t volume = 100;
        {
            RuxMutexGuard guard(&capturer->lock);
            muted = capturer->muted;
            volume = capturer->volume;
        }
        if (muted)
        {
            std::memset(packet, 0, capturer->packetBytes);
        }
        else
        {
            // 100 percent means unchanged, so the scaling is skipped.
            if (volume != 100)
                RuxAudioScaleSamples(packet, packet, capturer->packetSamples,
                                     static_cast<int32_t>(volume));
            // Mixed in after the scaling, so the volume setting does not make the tone quieter,
            // and before the measurement, so the level includes it. A muted packet skips this
            // branch and carries no tone.
            if (RuxDtmfGeneratorIsActive(&capturer->dtmf))
                MixTone(capturer, packet);
            level =
                RuxVolumeAdjustGetVolume(packet, capturer->packetSamples, capturer->channels, true);
        }
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAudioCapturerLogCategory,
                "Audio capturer %s (%s): Energy: \t%d(dBFS) \t %d(dB) \tSpeech: \t%s",
                Str(&capturer->name), Str(&capturer->id), level, level + 96, "true");
        if (haveFrame)
        {
            frame.speech = true;
            frame.hasVolume = true;
            frame.volume = level;
            callback(capturer, &frame, callbackData);
            // Releasing the frame within the same pass gives its block back to the one-block pool
            // before the next packet needs it.
            RuxMediaFrameDestruct(&frame);
        }
    }
    return true;
}

// ---- Accessors ----

const char* RuxAudioCapturerGetName(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return Str(&capturer->name);
}

const char* RuxAudioCapturerGetPhysicalName(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return Str(&capturer->physicalName);
}

const char* RuxAudioCapturerGetManufacturer(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return Str(&capturer->manufacturer);
}

const char* RuxAudioCapturerGetId(const RuxAudioCapturer* capturer)
{
    return Str(&capturer->id);
}

const char* RuxAudioCapturerGetPhysicalId(const RuxAudioCapturer* capturer)
{
    return Str(&capturer->physicalId);
}

bool RuxAudioCapturerCopyPhysicalId(const RuxAudioCapturer* capturer, RuxString* out)
{
    // Copies under the lock, so the caller gets a string of its own that a later Assign does not
    // change. The cast is needed because locking changes the mutex of a const capturer.
    RuxMutexGuard guard(const_cast<RuxMutex*>(&capturer->lock));
    return RuxStringAssign(out, &capturer->physicalId) != nullptr;
}

bool RuxAudioCapturerIsVirtual(const RuxAudioCapturer* capturer)
{
    return capturer->isVirtual;
}

bool RuxAudioCapturerIsRunning(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->running.load();
}

int32_t RuxAudioCapturerGetState(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->state;
}

uint32_t RuxAudioCapturerGetSampleRate(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->sampleRate;
}

uint32_t RuxAudioCapturerGetBitsPerSample(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->bitsPerSample;
}

uint32_t RuxAudioCapturerGetNumberOfChannels(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->channels;
}

uint32_t RuxAudioCapturerGetPacketInterval(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->packetInterval;
}

void RuxAudioCapturerSetCallbackData(RuxAudioCapturer* capturer, void* callbackData)
{
    RuxMutexGuard guard(&capturer->lock);
    capturer->callbackData = callbackData;
}

void* RuxAudioCapturerGetCallbackData(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->callbackData;
}

void RuxAudioCapturerSetRawFrameCallback(RuxAudioCapturer* capturer,
                                         RuxAudioCapturerFrameCallback callback)
{
    RuxMutexGuard guard(&capturer->lock);
    capturer->rawFrameCallback = callback;
}

uint32_t RuxAudioCapturerGetVolume(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->volume;
}

void RuxAudioCapturerSetVolume(RuxAudioCapturer* capturer, uint32_t percent)
{
    RuxMutexGuard guard(&capturer->lock);
    // Larger values are cut without a message, so 150 becomes 100. AddSamples reads the setting
    // once per packet, so a change takes effect with the next one.
    capturer->volume = percent > 100 ? 100 : percent;
}

void RuxAudioCapturerMute(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    capturer->muted = true;
}

void RuxAudioCapturerUnmute(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    capturer->muted = false;
}

bool RuxAudioCapturerIsMuted(RuxAudioCapturer* capturer)
{
    RuxMutexGuard guard(&capturer->lock);
    return capturer->muted;
}

uint32_t RuxAudioCapturerGetClockSkew(RuxAudioCapturer* capturer)
{
    // The measured rate in samples per second and channel, not a difference from the nominal rate.
    // It is 0 until the first window of more than 10 seconds has been completed.
    return capturer->measuredRate.load(std::memory_order_relaxed);
}

bool RuxAudioCapturerPlayDtmfTone(RuxAudioCapturer* capturer, char key, uint32_t durationMs)
{
    uint32_t rate;
    {
        // The rate is copied under the lock, and the generator is called after the lock has been
        // released.
        RuxMutexGuard guard(&capturer->lock);
        rate = capturer->sampleRate;
    }
    return RuxDtmfGeneratorPlayTone(&capturer->dtmf, key, durationMs, rate);
}

bool RuxAudioCapturerStartDtmfTone(RuxAudioCapturer* capturer, char key)
{
    return RuxDtmfGeneratorStartTone(&capturer->dtmf, key);
}

void RuxAudioCapturerStopDtmfTone(RuxAudioCapturer* capturer)
{
    RuxDtmfGeneratorStop(&capturer->dtmf);
}

// ---- Controls and device volume ----

bool RuxAudioCapturerSetVoiceProcessing(RuxAudioCapturer* capturer, bool on)
{
    return SetControl(capturer, RUX_AUDIO_CAPTURER_CONTROL_VOICE_PROCESSING, on);
}

bool RuxAudioCapturerGetVoiceProcessing(RuxAudioCapturer* capturer, bool* on)
{
    return GetControl(capturer, RUX_AUDIO_CAPTURER_CONTROL_VOICE_PROCESSING, on);
}

bool RuxAudioCapturerSetAutoGain(RuxAudioCapturer* capturer, bool on)
{
    return SetControl(capturer, RUX_AUDIO_CAPTURER_CONTROL_AUTO_GAIN, on);
}

bool RuxAudioCapturerGetAutoGain(RuxAudioCapturer* capturer, bool* on)
{
    return GetControl(capturer, RUX_AUDIO_CAPTURER_CONTROL_AUTO_GAIN, on);
}

bool RuxAudioCapturerHasVoiceProcessing(RuxAudioCapturer* capturer, bool* yes)
{
    // Answers false and does not write to yes, as do the other queries here that go through
    // NoControlGet.
    return NoControlGet(capturer, yes);
}

bool RuxAudioCapturerIsVoiceProcessingChangeable(RuxAudioCapturer* capturer, bool* yes)
{
    return NoControlGet(capturer, yes);
}

bool RuxAudioCapturerHasAutoGain(RuxAudioCapturer* capturer, bool* yes)
{
    return NoControlGet(capturer, yes);
}

bool RuxAudioCapturerIsAutoGainChangeable(RuxAudioCapturer* capturer, bool* yes)
{
    return NoControlGet(capturer, yes);
}

bool RuxAudioCapturerHasMasterVolume(RuxAudioCapturer* capturer, bool* yes)
{
    return RuxAudioCapturerGetBackEnd()->hasMasterVolume(capturer, yes);
}

bool RuxAudioCapturerIsMasterVolumeChangeable(RuxAudioCapturer* capturer, bool* yes)
{
    return NoControlGet(capturer, yes);
}

bool RuxAudioCapturerSetMasterVolume(RuxAudioCapturer* capturer, uint32_t percent)
{
    // This level goes to the back end, unlike SetVolume, which scales the samples in AddSamples.
    // Values over 100 are cut as well, but with a warning.
    if (percent > 100)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioCapturerLogCategory,
                "Master volume %u is too high, clipped to 100", percent);
        percent = 100;
    }
    return RuxAudioCapturerGetBackEnd()->setMasterVolume(capturer, percent);
}

bool RuxAudioCapturerGetMasterVolume(RuxAudioCapturer* capturer, uint32_t* percent)
{
    return RuxAudioCapturerGetBackEnd()->getMasterVolume(capturer, percent);
}

bool RuxAudioCapturerSwitchVirtualDevice(RuxAudioCapturer* capturer, RuxAudioCapturer* target)
{
    if (RuxAudioCapturerGetBackEnd()->switchVirtual(capturer, target))
        return true;
    RUX_LOG(RUX_LOG_WARNING, g_ruxAudioCapturerLogCategory,
            "Failed to switch audio capturer from %s ('%s') to %s (%s)", Str(&capturer->name),
            Str(&capturer->physicalId), Str(&target->name), Str(&target->physicalId));
    return false;
}
