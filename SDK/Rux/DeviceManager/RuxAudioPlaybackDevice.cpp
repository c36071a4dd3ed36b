/*
 * Runs one audio playback device: it keeps the streams that feed it, mixes them into blocks on
 * request and drives a platform back end that starts and stops the hardware side. Streams are
 * created in the full list and become audible once activation puts them in a second list, which
 * each request for samples walks to fill the mix blocks. A tone may take one more block, the mixer
 * joins them all, and a callback may alter the result. The speaker mutex guards state, strings and
 * the full list; the inner lock guards the active list and, where both are needed, is taken
 * second. Module initialization comes before logging, and construction before every other call on
 * a speaker.
 */
#include "RuxAudioPlaybackDevice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "RuxAudioPlaybackBackEnd.h"

// The value -1 means that no category is registered; the module's initialize and uninitialize
// functions test and restore it.
RuxLogCategory g_ruxAudioPlaybackDeviceLogCategory = -1;

namespace
{
// Room for the largest block in 16-bit samples, counted over all channels together.
// RuxAudioPlaybackDeviceGetSamples refuses larger requests, which keeps every write within a mix
// block.
constexpr size_t kMixBlockBytes = RUX_AUDIO_PLAYBACK_MAX_BLOCK * sizeof(int16_t);

#define RUX_SPEAKER_LOG(level, ...) RUX_LOG(level, g_ruxAudioPlaybackDeviceLogCategory, __VA_ARGS__)

const char* Str(const RuxString* s)
{
    return RuxStringCStr(s);
}

// The list exists only between Create in the constructor and Destroy in the destructor, so this
// must not be called outside that span. Callers hold the speaker's mutex while they use the
// result.
RuxAudioPlaybackStreamList& Streams(RuxAudioPlaybackDevice* speaker)
{
    return speaker->streams.Get();
}

// Same lifetime as the full list, but guarded by activeLock, which the caller must hold.
RuxAudioPlaybackStreamList& Active(RuxAudioPlaybackDevice* speaker)
{
    return speaker->activeStreams.Get();
}

// Takes the caller's raw strings rather than the speaker's own, because it is used when those may
// not have been constructed yet.
void ConstructFailed(const char* what, const char* name, const char* id)
{
    RUX_SPEAKER_LOG(RUX_LOG_ERROR, "Failed to construct audio playback device %s (%s): %s", name,
                    id, what);
}

// The count says how many entries of the table hold a block: the loop index after a failed
// allocation, or the full number later. The sizes passed must match those used for allocation, and
// the table goes last because the loop reads the block pointers from it.
void FreeMixBlocks(RuxAudioPlaybackDevice* speaker, size_t built)
{
    for (size_t i = 0; i < built; ++i)
        RuxAllocatorDeallocate(speaker->allocator, speaker->mixBlocks[i], kMixBlockBytes);
    RuxAllocatorDeallocate(speaker->allocator, speaker->mixBlocks,
                           sizeof(int16_t*) * RUX_AUDIO_PLAYBACK_MIX_BLOCKS);
    speaker->mixBlocks = nullptr;
}

// All or nothing: a failed block frees those before it.
bool AllocateMixBlocks(RuxAudioPlaybackDevice* speaker)
{
    speaker->mixBlocks = static_cast<int16_t**>(
        RuxAllocatorAllocate(speaker->allocator, sizeof(int16_t*) * RUX_AUDIO_PLAYBACK_MIX_BLOCKS));
    if (!speaker->mixBlocks)
        return false;
    for (size_t i = 0; i < RUX_AUDIO_PLAYBACK_MIX_BLOCKS; ++i)
    {
        speaker->mixBlocks[i] =
            static_cast<int16_t*>(RuxAllocatorAllocate(speaker->allocator, kMixBlockBytes));
        if (!speaker->mixBlocks[i])
        {
            // Entry i is the null one, so i is also the number of good blocks: a failure at index
            // 3 frees blocks 0, 1 and 2, then the table.
            FreeMixBlocks(speaker, i);
            return false;
        }
    }
    return true;
}

bool ConstructMixer(RuxAudioPlaybackDevice* speaker)
{
    void* storage = RuxAllocatorAllocate(speaker->allocator, sizeof(RuxAudioMixer));
    if (!storage)
        return false;
    // Construction happens before any start, so the mixer is set up with the defaults of 32000 and
    // one channel. The rate and channel count in force are handed over again with each mix.
    speaker->mixer =
        RuxAudioMixerConstruct(static_cast<RuxAudioMixer*>(storage), speaker->sampleRate.load(),
                               static_cast<int32_t>(speaker->numChannels.load()));
    if (!speaker->mixer)
    {
        // The failed construct has left speaker->mixer null, so the memory must be released
        // through the storage pointer.
        RuxAllocatorDeallocate(speaker->allocator, storage, sizeof(RuxAudioMixer));
        return false;
    }
    return true;
}

// Must run before the other construction steps: they allocate through speaker->allocator, and the
// mixer reads the sample rate and channel count set here.
void FillDefaults(RuxAudioPlaybackDevice* speaker, void* context, bool isVirtual,
                  RuxAllocator* allocator)
{
    speaker->allocator = allocator;
    speaker->context = context;
    speaker->isVirtual = isVirtual;
    speaker->started.store(false);
    speaker->muted.store(false);
    speaker->volume.store(100);
    speaker->bitsPerSample.store(16);
    speaker->numChannels.store(1);
    speaker->sampleRate.store(32000);
    speaker->mixedDataCallback = nullptr;
    speaker->state = RUX_AUDIO_PLAYBACK_STATE_STOPPED;
    // Zero marks that no block has been read yet, which MeasureTiming uses to open its first
    // window.
    speaker->previousReadTime = 0;
    speaker->rateWindowStart = 0;
    speaker->samplesInWindow = 0;
    speaker->measuredRate.store(0);
    speaker->backEnd = nullptr;
    speaker->mixBlocks = nullptr;
    speaker->mixer = nullptr;
    speaker->inputsLeftOut = false;
}

// Returns the verdict rather than stopping the start itself, so that the caller can check all
// parameters and log each bad one.
bool CheckParameter(RuxAudioPlaybackDevice* speaker, const char* label, uint32_t value)
{
    if (value != 0)
        return true;
    RUX_SPEAKER_LOG(RUX_LOG_ERROR,
                    "Failed to start audio playback device %s (%s): Input parameter for \"%s\" has "
                    "invalid value %u.",
                    Str(&speaker->name), Str(&speaker->id), label, value);
    return false;
}

// Compares the time between reads with the playing time of a block, and about every ten seconds
// derives the real rate from the samples handed out. It runs at the head of each request for
// samples and keeps its state in plain fields, so requests for one speaker must not overlap.
void MeasureTiming(RuxAudioPlaybackDevice* speaker, uint32_t numSamples, RuxTime now)
{
    const uint32_t rate = speaker->sampleRate.load(std::memory_order_relaxed);
    const uint32_t channels = speaker->numChannels.load(std::memory_order_relaxed);
    if (speaker->previousReadTime != 0)
    {
        // Samples are counted over all channels, so the rate is multiplied by them. For 960
        // samples at 48000 with two channels, 960 * 1000 / 96000 gives 10 ms. A product of zero
        // would divide by zero, hence the fallback to 0.
        const uint32_t perSecond = rate * channels;
        const uint32_t expectedMs = perSecond ? numSamples * 1000u / perSecond : 0;
        const RuxTime expected = RuxTimeFromMilliseconds(expectedMs);
        RuxTime elapsed = now - speaker->previousReadTime;
        if (elapsed < 0)
            elapsed = 0;
        // Only a gap of more than three block lengths is reported: with 10 ms blocks, 25 ms passes
        // silently, while 45 ms is logged as a delay of 35 ms. The division by 1000000 turns
        // nanoseconds into milliseconds.
        if (elapsed > 3 * expected)
            RUX_SPEAKER_LOG(RUX_LOG_DEBUG, "Audio playback device %s (%s) delayed for %lld ms.",
                            Str(&speaker->name), Str(&speaker->id),
                            static_cast<long long>((elapsed - expected) / 1000000));
        const RuxTime window = now - speaker->rateWindowStart;
        if (window > RuxTimeFromSeconds(10) && channels != 0)
        {
            // Multiplying before dividing keeps the precision, and 64 bits hold the product. With
            // 1152000 samples over 12 seconds in stereo, the result is 1152000 / (2 * 12) = 48000
            // per channel.
            const int64_t measured =
                static_cast<int64_t>(RuxTimeFromSeconds(1)) *
                static_cast<int64_t>(speaker->samplesInWindow) /
                (static_cast<int64_t>(channels) * static_cast<int64_t>(window));
            speaker->measuredRate.store(static_cast<uint32_t>(measured), std::memory_order_relaxed);
            RUX_SPEAKER_LOG(RUX_LOG_INFO, "Audio playback device %s (%s) clock skew %u samples/sec",
                            Str(&speaker->name), Str(&speaker->id),
                            static_cast<uint32_t>(measured));
            speaker->rateWindowStart = now;
            speaker->samplesInWindow = 0;
        }
    }
    else
    {
        speaker->rateWindowStart = now;
    }
    // Added after the window was evaluated, on purpose: this block covers the time that follows
    // now, so it belongs to the next interval. Counting it earlier would make every measured rate
    // one block too high.
    speaker->samplesInWindow += numSamples;
    speaker->previousReadTime = now;
}

// Step 5 of the mixing: one block per active stream into the mix blocks, up to the blocks left
// for streams; a stream that cannot supply one leaves the list and its block goes to the next.
uint32_t ReadStreams(RuxAudioPlaybackDevice* speaker, uint32_t numSamples, uint32_t blocks)
{
    RuxPlainMutexGuard guard(&speaker->activeLock);
    RuxAudioPlaybackStreamList& active = Active(speaker);
    uint32_t k = 0;
    bool leftOut = false;
    for (auto it = active.begin(); it != active.end();)
    {
        // Tested before the stream is asked, so a stream without a block loses no samples and
        // stays active. With two blocks and streams A, B and C, a failing A is erased, B fills
        // block 0 and C block 1, and nothing is left out.
        if (k == blocks)
        {
            leftOut = true;
            break;
        }
        RuxAudioPlaybackStream* stream = *it;
        if (RuxAudioPlaybackStreamGetSamples(stream, speaker->mixBlocks[k], numSamples))
        {
            ++k;
            ++it;
            continue;
        }
        // The flag and the list change together under activeLock.
        // RuxAudioPlaybackDeviceActivateStream trusts the flag, so a stream erased with its flag
        // still set could not be put back.
        RuxAudioPlaybackStreamSetActiveStatus(stream, false);
        it = active.erase(it);
    }
    // The remembered flag limits the warning to the moment the overflow begins; otherwise it would
    // be logged for every block. Once all streams fit again, a new overflow is reported anew.
    if (leftOut && !speaker->inputsLeftOut)
        RUX_SPEAKER_LOG(RUX_LOG_WARNING,
                        "Audio playback device %s (%s): %zu active streams exceed the %u mix "
                        "blocks; the extra streams are left out",
                        Str(&speaker->name), Str(&speaker->id), active.size(), blocks);
    speaker->inputsLeftOut = leftOut;
    return k;
}

// Step 9: the mixed-data callback sees the block and may change it.
void ShowMixedData(RuxAudioPlaybackDevice* speaker, int16_t* destination, uint32_t numSamples)
{
    RuxPcmFrame frame;
    if (!RuxPcmFrameConstruct(&frame, 16, speaker->sampleRate.load(), speaker->numChannels.load(),
                              speaker->allocator))
        return;
    if (RuxPcmFrameSetSamples(&frame, numSamples, destination))
    {
        speaker->mixedDataCallback(speaker, &frame, speaker->context);
        // Never more than the block, whatever the callback made of the frame.
        const size_t bytes = static_cast<size_t>(RuxPcmFrameGetBitsPerSample(&frame)) *
                             RuxPcmFrameGetNumSamples(&frame) / 8;
        const int16_t* samples = RuxPcmFrameGetSamplesConst(&frame);
        // A shorter frame replaces only the start of the block: if 160 of 320 16-bit samples
        // remain, 320 bytes are copied and the last 160 samples keep the original mix.
        if (samples)
            std::memcpy(destination, samples, std::min(bytes, numSamples * sizeof(int16_t)));
    }
    RuxPcmFrameDestruct(&frame);
}

// Serves the log text only; an unlisted mode gets a name here but is not rejected by this
// function.
const char* ModeName(int32_t mode)
{
    switch (mode)
    {
        case RUX_AUDIO_PLAYBACK_MODE_EXCLUSIVE:
            return "exclusive";
        case RUX_AUDIO_PLAYBACK_MODE_MIXED:
            return "mixed";
        case RUX_AUDIO_PLAYBACK_MODE_DUCKED:
            return "ducked";
        default:
            return "unknown";
    }
}
}  // namespace

// ---- Debug records as vector elements ----

bool RuxAudioBufferDebugInfoLess(const RuxAudioBufferDebugInfo* a, const RuxAudioBufferDebugInfo* b)
{
    return std::strcmp(RuxStringCStr(&a->name), RuxStringCStr(&b->name)) < 0;
}

// Swaps field by field because the name is a RuxString with a swap function of its own. A field
// added to the record must be added here too, or it would stay behind when records change places.
bool RuxAudioBufferDebugInfoSwap(RuxAudioBufferDebugInfo* a, RuxAudioBufferDebugInfo* b)
{
    RuxStringSwap(&a->name, &b->name);
    std::swap(a->buffered, b->buffered);
    std::swap(a->lowest, b->lowest);
    std::swap(a->low, b->low);
    std::swap(a->high, b->high);
    std::swap(a->highest, b->highest);
    std::swap(a->max, b->max);
    std::swap(a->played, b->played);
    std::swap(a->under, b->under);
    std::swap(a->over, b->over);
    return true;
}

// ---- Module ----

bool RuxAudioPlaybackDeviceInitialize(void)
{
    // A second call keeps the category already registered, but still runs the platform
    // initialization again.
    if (g_ruxAudioPlaybackDeviceLogCategory == -1)
        g_ruxAudioPlaybackDeviceLogCategory =
            RuxLogRegisterCategory("RuxAudioPlaybackDevice", "Audio Playback Device logging");
    if (g_ruxAudioPlaybackDeviceLogCategory == -1)
        return false;
    return RuxAudioPlaybackDeviceInitialize_();
}

void RuxAudioPlaybackDeviceUninitialize(void)
{
    RuxAudioPlaybackDeviceUninitialize_();
    // Putting both categories back to -1 lets a later initialization register the device category
    // again. This comes after the platform part, which may still log.
    g_ruxAudioPlaybackDeviceLogCategory = -1;
    g_ruxAudioPlaybackStreamLogCategory = -1;
}

// ---- Life cycle ----

RuxAudioPlaybackDevice* RuxAudioPlaybackDeviceConstruct(RuxAudioPlaybackDevice* speaker,
                                                        const char* name, const char* id,
                                                        const char* manufacturer, void* context,
                                                        bool isVirtual, RuxAllocator* allocator)
{
    FillDefaults(speaker, context, isVirtual, allocator);
    if (!RuxStringConstructCStr(&speaker->id, id, allocator))
    {
        ConstructFailed("ID construction failed.", name, id);
        return nullptr;
    }
    if (!RuxStringConstructCStr(&speaker->name, name, allocator))
    {
        ConstructFailed("Name construction failed.", name, id);
        RuxStringDestruct(&speaker->id);
        return nullptr;
    }
    if (!RuxStringConstructCStr(&speaker->manufacturer, manufacturer, allocator))
    {
        ConstructFailed("Manufacturer construction failed.", name, id);
        RuxStringDestruct(&speaker->name);
        RuxStringDestruct(&speaker->id);
        return nullptr;
    }
    if (!RuxMutexConstruct(&speaker->mutex))
    {
        ConstructFailed("Mutex construction failed.", name, id);
        RuxStringDestruct(&speaker->manufacturer);
        RuxStringDestruct(&speaker->name);
        RuxStringDestruct(&speaker->id);
        return nullptr;
    }
    // From here a failure undoes everything silently.
    int built = 0;
    // Tears down in reverse order, using the count of finished steps. If physicalId fails, built
    // is 5, so physicalName, the tone generator, the lock and the lists go, while the back end is
    // not touched. A new step needs its own number here and an assignment right after it succeeds.
    auto undo = [&]
    {
        if (built >= 7)
            RuxAudioPlaybackDeviceGetBackEnd()->destruct(speaker);
        if (built >= 6)
            RuxStringDestruct(&speaker->physicalId);
        if (built >= 5)
            RuxStringDestruct(&speaker->physicalName);
        if (built >= 4)
            RuxDtmfGeneratorDestruct(&speaker->dtmf);
        if (built >= 3)
            RuxPlainMutexDestruct(&speaker->activeLock);
        if (built >= 2)
        {
            speaker->activeStreams.Destroy();
            speaker->streams.Destroy();
        }
        RuxMutexDestruct(&speaker->mutex);
        RuxStringDestruct(&speaker->manufacturer);
        RuxStringDestruct(&speaker->name);
        RuxStringDestruct(&speaker->id);
        return nullptr;
    };
    // The lists are created together and count as step 2, so built never holds 1.
    speaker->streams.Create(RuxStdAllocator<RuxAudioPlaybackStream*>(allocator));
    speaker->activeStreams.Create(RuxStdAllocator<RuxAudioPlaybackStream*>(allocator));
    built = 2;
    if (!RuxPlainMutexConstruct(&speaker->activeLock))
        return undo();
    built = 3;
    if (!RuxDtmfGeneratorConstruct(&speaker->dtmf, allocator))
        return undo();
    built = 4;
    // The physical name and ID begin as copies of the logical ones;
    // RuxAudioPlaybackDeviceSwitchVirtualDevice may later point them at another device while name
    // and id stay.
    if (!RuxStringConstructCStr(&speaker->physicalName, name, allocator))
        return undo();
    built = 5;
    if (!RuxStringConstructCStr(&speaker->physicalId, id, allocator))
        return undo();
    built = 6;
    if (!RuxAudioPlaybackDeviceGetBackEnd()->construct(speaker))
        return undo();
    built = 7;
    if (!AllocateMixBlocks(speaker))
        return undo();
    if (!ConstructMixer(speaker))
    {
        // The mix blocks have no number in the undo function, so they must be freed here before it
        // runs.
        FreeMixBlocks(speaker, RUX_AUDIO_PLAYBACK_MIX_BLOCKS);
        return undo();
    }
    return speaker;
}

// The speaker's own memory is left to the caller. The lists hold bare pointers, so destroying them
// deletes no stream: streams must be removed beforehand.
void RuxAudioPlaybackDeviceDestruct(RuxAudioPlaybackDevice* speaker)
{
    // Stopping comes first, while streams, strings and locks still exist; it returns at once if
    // the speaker is not started.
    RuxAudioPlaybackDeviceStop(speaker);
    // The back end goes first: its stop may still log the speaker's names.
    RuxAudioPlaybackDeviceGetBackEnd()->destruct(speaker);
    RuxStringDestruct(&speaker->physicalId);
    RuxStringDestruct(&speaker->physicalName);
    RuxStringDestruct(&speaker->manufacturer);
    RuxStringDestruct(&speaker->name);
    RuxStringDestruct(&speaker->id);
    RuxDtmfGeneratorDestruct(&speaker->dtmf);
    speaker->activeStreams.Destroy();
    speaker->streams.Destroy();
    RuxPlainMutexDestruct(&speaker->activeLock);
    RuxMutexDestruct(&speaker->mutex);
    FreeMixBlocks(speaker, RUX_AUDIO_PLAYBACK_MIX_BLOCKS);
    RuxAudioMixerDestruct(speaker->mixer);
    RuxAllocatorDeallocate(speaker->allocator, speaker->mixer, sizeof(RuxAudioMixer));
    speaker->mixer = nullptr;
}

// Physical name and ID are left out, so a virtual device still equals its former self after a
// switch.
bool RuxAudioPlaybackDeviceEqual(RuxAudioPlaybackDevice* a, RuxAudioPlaybackDevice* b)
{
    return RuxStringEqual(&a->id, &b->id) && RuxStringEqual(&a->name, &b->name);
}

const char* RuxAudioPlaybackDeviceGetName(RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard guard(&speaker->mutex);
    return Str(&speaker->name);
}

const char* RuxAudioPlaybackDeviceGetPhysicalName(RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard guard(&speaker->mutex);
    return Str(&speaker->physicalName);
}

const char* RuxAudioPlaybackDeviceGetManufacturer(RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard guard(&speaker->mutex);
    return Str(&speaker->manufacturer);
}

const char* RuxAudioPlaybackDeviceGetId(const RuxAudioPlaybackDevice* speaker)
{
    return Str(&speaker->id);
}

const char* RuxAudioPlaybackDeviceGetPhysicalId(const RuxAudioPlaybackDevice* speaker)
{
    return Str(&speaker->physicalId);
}

bool RuxAudioPlaybackDeviceCopyPhysicalId(const RuxAudioPlaybackDevice* speaker, RuxString* out)
{
    // The switch to another device rewrites physicalId under this mutex, so the assignment has to
    // hold it as well. The cast is needed because locking changes the mutex even though the
    // speaker is const here.
    RuxMutexGuard guard(const_cast<RuxMutex*>(&speaker->mutex));
    return RuxStringAssign(out, &speaker->physicalId) != nullptr;
}

bool RuxAudioPlaybackDeviceIsVirtual(const RuxAudioPlaybackDevice* speaker)
{
    return speaker->isVirtual;
}

// A stopped speaker just takes over the target's context and physical identity, to be used at the
// next start. A running one is handed to the back end, with the mutex released before that call.
bool RuxAudioPlaybackDeviceSwitchVirtualDevice(RuxAudioPlaybackDevice* speaker,
                                               RuxAudioPlaybackDevice* target)
{
    {
        RuxMutexGuard guard(&speaker->mutex);
        if (!speaker->started.load())
        {
            speaker->context = target->context;
            return RuxStringAssign(&speaker->physicalId, &target->physicalId) &&
                   RuxStringAssign(&speaker->physicalName, &target->physicalName);
        }
    }
    if (RuxAudioPlaybackDeviceGetBackEnd()->switchVirtual(speaker, target))
        return true;
    RUX_SPEAKER_LOG(RUX_LOG_WARNING,
                    "Failed to switch audio playback device from %s (%s) to %s (%s)",
                    Str(&speaker->name), Str(&speaker->physicalId), Str(&target->name),
                    Str(&target->physicalId));
    return false;
}

// ---- Running ----

bool RuxAudioPlaybackDeviceStart(RuxAudioPlaybackDevice* speaker, uint32_t sampleRate,
                                 uint32_t numChannels, uint32_t bitsPerSample, void* userData)
{
    // The call stands to the left of && so that it is made even when valid is already false. A
    // rate and channel count of 0 thus produce two log lines, not one.
    bool valid = CheckParameter(speaker, "sampling rate", sampleRate);
    valid = CheckParameter(speaker, "number of channels", numChannels) && valid;
    valid = CheckParameter(speaker, "bits per sample", bitsPerSample) && valid;
    if (!valid)
        return false;
    // Waits for a stop in progress, looking every 500 ms. The mutex is free during the sleep,
    // because RuxAudioPlaybackDeviceStop needs it to set the final state.
    for (;;)
    {
        {
            RuxMutexGuard guard(&speaker->mutex);
            if (speaker->state != RUX_AUDIO_PLAYBACK_STATE_STOPPING)
                break;
        }
        RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() + RuxTimeFromMilliseconds(500));
    }
    RuxMutexGuard guard(&speaker->mutex);
    // Starting a running speaker succeeds without effect: the new rate, channels, bits and
    // userData are ignored.
    if (speaker->state == RUX_AUDIO_PLAYBACK_STATE_STARTED)
        return true;
    // The format and state are set before the back end starts, so its start function can read them
    // from the speaker. If it fails, only started and state are put back; the format values stay.
    speaker->sampleRate.store(sampleRate);
    speaker->numChannels.store(numChannels);
    speaker->bitsPerSample.store(bitsPerSample);
    speaker->state = RUX_AUDIO_PLAYBACK_STATE_STARTED;
    speaker->started.store(true);
    speaker->context = userData;
    if (!RuxAudioPlaybackDeviceGetBackEnd()->start(speaker))
    {
        RUX_SPEAKER_LOG(RUX_LOG_ERROR,
                        "Failed to start audio playback device %s (%s): OS specific failure.",
                        Str(&speaker->name), Str(&speaker->id));
        speaker->started.store(false);
        speaker->state = RUX_AUDIO_PLAYBACK_STATE_STOPPED;
        return false;
    }
    // Streams follow once the back end runs. The mutex is still held, so none can be added or
    // removed during the loop.
    for (RuxAudioPlaybackStream* stream : Streams(speaker)) RuxAudioPlaybackStreamStart(stream);
    RUX_SPEAKER_LOG(RUX_LOG_INFO,
                    "Audio playback device %s (%s) started with sample rate:  %u, number of "
                    "channels: %u.",
                    Str(&speaker->name), Str(&speaker->id), sampleRate, numChannels);
    return true;
}

void RuxAudioPlaybackDeviceStop(RuxAudioPlaybackDevice* speaker)
{
    bool wasStarted;
    {
        RuxMutexGuard guard(&speaker->mutex);
        if (speaker->state != RUX_AUDIO_PLAYBACK_STATE_STARTED)
            return;
        // The intermediate state makes a concurrent start wait and a second stop return at once,
        // possibly before the device has really stopped.
        speaker->state = RUX_AUDIO_PLAYBACK_STATE_STOPPING;
        wasStarted = speaker->started.exchange(false);
    }
    // The list is read under the lock; stopping a stream takes its mutex, which the lock order
    // allows and frame intake never holds while waiting for the speaker.
    {
        RuxMutexGuard guard(&speaker->mutex);
        for (RuxAudioPlaybackStream* stream : Streams(speaker)) RuxAudioPlaybackStreamStop(stream);
    }
    // Called without the mutex: RuxAudioPlaybackDeviceGetSamples locks it, so a back end that
    // waits for its audio thread to finish would otherwise wait forever.
    if (wasStarted)
        RuxAudioPlaybackDeviceGetBackEnd()->stop(speaker);
    RUX_SPEAKER_LOG(RUX_LOG_INFO, "Audio playback device %s (%s) stopped.", Str(&speaker->name),
                    Str(&speaker->id));
    RuxMutexGuard guard(&speaker->mutex);
    // Set last, because this is what releases a start waiting in its loop; the back end has to be
    // finished by then.
    speaker->state = RUX_AUDIO_PLAYBACK_STATE_STOPPED;
}

int32_t RuxAudioPlaybackDeviceGetState(RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard guard(&speaker->mutex);
    return speaker->state;
}

bool RuxAudioPlaybackDeviceIsStarted(RuxAudioPlaybackDevice* speaker)
{
    return speaker->started.load();
}

uint32_t RuxAudioPlaybackDeviceGetSampleRate(RuxAudioPlaybackDevice* speaker)
{
    return speaker->sampleRate.load();
}

uint32_t RuxAudioPlaybackDeviceGetNumberOfChannels(RuxAudioPlaybackDevice* speaker)
{
    return speaker->numChannels.load();
}

uint32_t RuxAudioPlaybackDeviceGetBitsPerSample(RuxAudioPlaybackDevice* speaker)
{
    return speaker->bitsPerSample.load();
}

// Fills destination with numSamples samples over all channels. It returns false only for a block
// above the maximum, leaving destination untouched; having nothing to play gives silence and true.
// The mix blocks are used outside the mutex, so only one call at a time may run for a speaker.
bool RuxAudioPlaybackDeviceGetSamples(RuxAudioPlaybackDevice* speaker, int16_t* destination,
                                      uint32_t numSamples)
{
    MeasureTiming(speaker, numSamples, RuxTimeGetCurrentMonotonicTime());
    if (numSamples > RUX_AUDIO_PLAYBACK_MAX_BLOCK)
        return false;
    const uint32_t rate = speaker->sampleRate.load(std::memory_order_relaxed);
    const uint32_t channels = speaker->numChannels.load(std::memory_order_relaxed);
    // Read once, so that the block held back for the tone and the later decision to generate it
    // agree. Without that reserve, a full set of streams would make k point past the table.
    const bool tone = RuxDtmfGeneratorIsActive(&speaker->dtmf);
    uint32_t k;
    {
        // The mutex is needed only while streams are read. Their samples are then in the mix
        // blocks, so a stream may be removed while the mixing goes on.
        RuxMutexGuard guard(&speaker->mutex);
        k = ReadStreams(speaker, numSamples,
                        tone ? RUX_AUDIO_PLAYBACK_MIX_BLOCKS - 1 : RUX_AUDIO_PLAYBACK_MIX_BLOCKS);
    }
    if (tone && channels != 0)
    {
        int16_t* block = speaker->mixBlocks[k];
        // The generator counts frames, not samples. For 641 samples in stereo it writes 320
        // frames, which is 640 samples, and the one left over is cleared below.
        const uint32_t frames = numSamples / channels;
        if (RuxDtmfGeneratorGetSamples(&speaker->dtmf, block, frames, rate, channels))
        {
            // A block that ends inside a frame: the tone's part of it is silence.
            std::memset(block + frames * channels, 0,
                        (numSamples - frames * channels) * sizeof(int16_t));
            // Counted only on success; otherwise the block is not passed to the mixer and its old
            // content is never heard.
            ++k;
        }
    }
    RuxAudioMixerMix(speaker->mixer, speaker->mixBlocks, destination,
                     static_cast<int32_t>(numSamples), static_cast<int32_t>(k), rate,
                     static_cast<int32_t>(channels));
    // With neither stream nor tone, the silence is written here and does not depend on what the
    // mixer does with zero inputs.
    if (k == 0)
        std::memset(destination, 0, speaker->bitsPerSample.load() / 8 * numSamples);
    // Held during the callback, so replacing it from another thread waits until a running call has
    // ended.
    RuxMutexGuard guard(&speaker->mutex);
    if (speaker->mixedDataCallback)
        ShowMixedData(speaker, destination, numSamples);
    return true;
}

void RuxAudioPlaybackDeviceSetMixedDataCallback(RuxAudioPlaybackDevice* speaker,
                                                RuxAudioPlaybackDeviceMixedDataCallback callback)
{
    RuxMutexGuard guard(&speaker->mutex);
    speaker->mixedDataCallback = callback;
}

// ---- Streams ----

RuxAudioPlaybackStream* RuxAudioPlaybackDeviceAddStream(RuxAudioPlaybackDevice* speaker,
                                                        void* userData)
{
    RuxMutexGuard guard(&speaker->mutex);
    void* storage = RuxAllocatorAllocate(speaker->allocator, sizeof(RuxAudioPlaybackStream));
    if (!storage)
        return nullptr;
    // The allocator gives raw memory, so the C++ constructor runs first and the stream's own
    // construct function second. Cleanup goes the opposite way: destruct function, destructor,
    // memory.
    auto* stream = new (storage) RuxAudioPlaybackStream;
    if (!RuxAudioPlaybackStreamConstruct(stream, userData, speaker, speaker->allocator))
    {
        stream->~RuxAudioPlaybackStream();
        RuxAllocatorDeallocate(speaker->allocator, storage, sizeof(RuxAudioPlaybackStream));
        return nullptr;
    }
    try
    {
        Streams(speaker).push_back(stream);
    }
    catch (const std::bad_alloc&)
    {
        RuxAudioPlaybackStreamDestruct(stream);
        stream->~RuxAudioPlaybackStream();
        RuxAllocatorDeallocate(speaker->allocator, storage, sizeof(RuxAudioPlaybackStream));
        return nullptr;
    }
    return stream;
}

namespace
{
// Requires the speaker's mutex from its caller. A stream that is not in the active list is fine;
// its flag is simply cleared.
void Deactivate(RuxAudioPlaybackDevice* speaker, RuxAudioPlaybackStream* stream)
{
    RuxPlainMutexGuard guard(&speaker->activeLock);
    RuxAudioPlaybackStreamList& active = Active(speaker);
    auto it = std::find(active.begin(), active.end(), stream);
    if (it != active.end())
        active.erase(it);
    stream->active.store(false);
}

// The stream must already be out of the active list, since a later read would otherwise use freed
// memory.
void DeleteStream(RuxAudioPlaybackDevice* speaker, RuxAudioPlaybackStream* stream)
{
    RuxAudioPlaybackStreamDestruct(stream);
    stream->~RuxAudioPlaybackStream();
    RuxAllocatorDeallocate(speaker->allocator, stream, sizeof(RuxAudioPlaybackStream));
}
}  // namespace

bool RuxAudioPlaybackDeviceRemoveStream(RuxAudioPlaybackDevice* speaker,
                                        RuxAudioPlaybackStream* stream)
{
    {
        RuxMutexGuard guard(&speaker->mutex);
        RuxAudioPlaybackStreamList& streams = Streams(speaker);
        // Only pointer values are compared, so a stream unknown to this speaker is turned down
        // without being touched.
        if (std::find(streams.begin(), streams.end(), stream) == streams.end())
            return false;
    }
    // The stream is stopped with the speaker's mutex released. The list may change meanwhile,
    // which is why the stream is searched for again instead of keeping an iterator.
    RuxAudioPlaybackStreamStop(stream);
    RuxMutexGuard guard(&speaker->mutex);
    RuxAudioPlaybackStreamList& streams = Streams(speaker);
    auto it = std::find(streams.begin(), streams.end(), stream);
    if (it == streams.end())
        return false;
    // Both lists must let go of the stream before it is deleted; the mutex held here also keeps
    // the mixing from reading streams meanwhile.
    Deactivate(speaker, stream);
    streams.erase(it);
    DeleteStream(speaker, stream);
    return true;
}

void RuxAudioPlaybackDeviceRemoveAllStreams(RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard guard(&speaker->mutex);
    {
        // Emptied first, so no active entry ever points at a deleted stream. The flags need no
        // reset because the streams themselves go next.
        RuxPlainMutexGuard active(&speaker->activeLock);
        Active(speaker).clear();
    }
    for (RuxAudioPlaybackStream* stream : Streams(speaker)) DeleteStream(speaker, stream);
    Streams(speaker).clear();
}

uint32_t RuxAudioPlaybackDeviceGetNumStreams(RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard guard(&speaker->mutex);
    return static_cast<uint32_t>(Streams(speaker).size());
}

RuxAudioPlaybackStream* RuxAudioPlaybackDeviceGetStreamAt(RuxAudioPlaybackDevice* speaker,
                                                          uint32_t position)
{
    RuxMutexGuard guard(&speaker->mutex);
    // Positions count from 0: with three streams, 2 is the last valid one and 3 gives null. The
    // speaker keeps ownership of the stream returned.
    if (position >= Streams(speaker).size())
    {
        RUX_SPEAKER_LOG(RUX_LOG_ERROR,
                        "Position %u exceeds the number of present audio playback devices",
                        position);
        return nullptr;
    }
    return Streams(speaker)[position];
}

bool RuxAudioPlaybackDeviceActivateStream(RuxAudioPlaybackDevice* speaker,
                                          RuxAudioPlaybackStream* stream)
{
    RuxPlainMutexGuard guard(&speaker->activeLock);
    // Flag and list are checked and changed under one lock, so a stream that is already active is
    // not listed twice, which would mix it twice per block.
    if (stream->active.load())
        return true;
    try
    {
        Active(speaker).push_back(stream);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // Set only after the insertion succeeded; a stream marked active but not listed would be
    // refused a place on every later try.
    RuxAudioPlaybackStreamSetActiveStatus(stream, true);
    return true;
}

// ---- Volume, mute, tones, diagnostics ----

uint32_t RuxAudioPlaybackDeviceGetVolume(RuxAudioPlaybackDevice* speaker)
{
    return speaker->volume.load();
}

void RuxAudioPlaybackDeviceSetVolume(RuxAudioPlaybackDevice* speaker, uint32_t percent)
{
    // The default of 100 can be raised to five times that: 500 is kept, 600 becomes 500. There is
    // no error for a larger value.
    speaker->volume.store(percent > 500 ? 500 : percent);
}

void RuxAudioPlaybackDeviceMute(RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard guard(&speaker->mutex);
    speaker->muted.store(true);
    RuxPlainMutexGuard active(&speaker->activeLock);
    // Empties what the active streams have queued, so sound from before the muting does not come
    // out later. Both locks are taken in the usual order, mutex first.
    for (RuxAudioPlaybackStream* stream : Active(speaker)) RuxAudioBufferReset(&stream->buffer);
}

void RuxAudioPlaybackDeviceUnmute(RuxAudioPlaybackDevice* speaker)
{
    speaker->muted.store(false);
}

bool RuxAudioPlaybackDeviceIsMuted(RuxAudioPlaybackDevice* speaker)
{
    return speaker->muted.load();
}

bool RuxAudioPlaybackDevicePlayDtmfTone(RuxAudioPlaybackDevice* speaker, char key,
                                        uint32_t durationMs)
{
    return RuxDtmfGeneratorPlayTone(&speaker->dtmf, key, durationMs, speaker->sampleRate.load());
}

bool RuxAudioPlaybackDeviceStartDtmfTone(RuxAudioPlaybackDevice* speaker, char key)
{
    return RuxDtmfGeneratorStartTone(&speaker->dtmf, key);
}

void RuxAudioPlaybackDeviceStopDtmfTone(RuxAudioPlaybackDevice* speaker)
{
    RuxDtmfGeneratorStop(&speaker->dtmf);
}

// Appends to the vector without clearing it. On a failed append it returns false, and the records
// added so far remain.
bool RuxAudioPlaybackDeviceGetDebugInfo(RuxAudioPlaybackDevice* speaker,
                                        RuxVector_RuxAudioBufferDebugInfo* records)
{
    RuxMutexGuard guard(&speaker->mutex);
    RuxPlainMutexGuard active(&speaker->activeLock);
    for (RuxAudioPlaybackStream* stream : Active(speaker))
    {
        // The buffer's record is copied under the buffer's own lock: frame intake and the
        // mixing step write it under that lock.
        RuxMutexGuard record(&stream->buffer.mutex);
        if (!RuxVectorPushBack(records, RuxAudioPlaybackStreamGetDebugInfo(stream)))
            return false;
    }
    return true;
}

// Gives the measured samples per second for one channel, not a difference from the nominal rate.
// It is 0 until the first window of more than ten seconds has closed.
uint32_t RuxAudioPlaybackDeviceGetClockSkew(RuxAudioPlaybackDevice* speaker)
{
    return speaker->measuredRate.load(std::memory_order_relaxed);
}

bool RuxAudioPlaybackDeviceSetMode(RuxAudioPlaybackDevice* speaker, int32_t mode)
{
    if (RuxAudioPlaybackDeviceSetMode_(speaker, mode))
    {
        RUX_SPEAKER_LOG(RUX_LOG_INFO, "Audio playback device %s (%s): Playback mode set to %s",
                        Str(&speaker->name), Str(&speaker->id), ModeName(mode));
        return true;
    }
    RUX_SPEAKER_LOG(RUX_LOG_ERROR,
                    "Audio playback device %s (%s) failed to set audio playback mode to %s",
                    Str(&speaker->name), Str(&speaker->id), ModeName(mode));
    return false;
}
