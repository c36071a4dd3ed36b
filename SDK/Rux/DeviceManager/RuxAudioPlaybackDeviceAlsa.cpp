// The playback back end: the choice between PulseAudio playback streams and ALSA PCMs, made once
// when the module initialises, and the ALSA variant. An ALSA speaker is a non-blocking playback
// PCM opened by the speaker's id (the virtual entry opens "default", which follows the system's
// choice) with a 60 ms buffer of 10 ms periods; the thread "RuxAudioPlayback" keeps 20 to 40 ms
// queued, writing one 20 ms block whenever no more than one block is left. The loop takes no lock
// of its own (the mixing step locks the speaker); the PCM is closed only after the thread ended.

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>

#include "RuxAudioManagerPulse.h"
#include "RuxAudioPlaybackBackEnd.h"
#include "RuxDeviceManagerTesting.h"

namespace
{
// Room for 100000 samples of 16 bits. A 20 ms block at 48000 Hz stereo takes 960 * 2 * 2 = 3840
// bytes; the loop refuses to run when its block would not fit.
constexpr size_t kLoopBufferBytes = 200000;

// Points at the ALSA table from the start, so a lookup before initialisation or after
// uninitialisation still gets a usable table.
const RuxAudioPlaybackBackEnd* g_chosen = &g_ruxAudioPlaybackAlsaBackEnd;
const RuxAudioPlaybackBackEnd* g_forTest = nullptr;

#define RUX_ALSA_LOG(level, ...) RUX_LOG(level, g_ruxAudioPlaybackDeviceLogCategory, __VA_ARGS__)

// The handle is null while no device is open. StartDevice stores it only after the whole
// configuration succeeded.
struct AlsaBlock
{
    snd_pcm_t* pcm;
};

AlsaBlock* Block(RuxAudioPlaybackDevice* speaker)
{
    return static_cast<AlsaBlock*>(speaker->backEnd);
}

// ALSA reports errors as negative errno values. The text is used as the format string, so it must
// hold one %s, which takes the error's description.
bool Failed(int result, const char* text)
{
    if (result >= 0)
        return false;
    RUX_ALSA_LOG(RUX_LOG_ERROR, text, snd_strerror(result));
    return true;
}

bool Construct(RuxAudioPlaybackDevice* speaker)
{
    auto* block =
        static_cast<AlsaBlock*>(RuxAllocatorAllocate(speaker->allocator, sizeof(AlsaBlock)));
    if (!block)
        return false;
    block->pcm = nullptr;
    speaker->backEnd = block;
    return true;
}

// Frees the block but closes no PCM, so Stop has to come first.
void Destruct(RuxAudioPlaybackDevice* speaker)
{
    if (speaker->backEnd)
        RuxAllocatorDeallocate(speaker->allocator, speaker->backEnd, sizeof(AlsaBlock));
    speaker->backEnd = nullptr;
}

const char* PcmName(RuxAudioPlaybackDevice* speaker)
{
    return speaker->isVirtual ? "default" : RuxStringCStr(&speaker->id);
}

// Narrows the device's configuration space step by step; the chain ends at the first refusal, and
// the last call installs the result. Times are in microseconds. The _near calls write the value
// they settled on back through their pointer, so these values are variables, not constants.
bool ConfigureHardware(RuxAudioPlaybackDevice* speaker, snd_pcm_t* pcm, snd_pcm_hw_params_t* hw)
{
    unsigned int rate = speaker->sampleRate.load();
    unsigned int bufferTime = 60000;
    unsigned int periodTime = 10000;
    return !Failed(snd_pcm_hw_params_any(pcm, hw), "snd_pcm_hw_params_any failed ALSA: %s") &&
           !Failed(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED),
                   "snd_pcm_hw_params_set_access failed ALSA: %s") &&
           !Failed(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE),
                   "snd_pcm_hw_params_set_format failed ALSA: %s") &&
           !Failed(snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr),
                   "snd_pcm_hw_params_set_rate_near failed ALSA: %s") &&
           !Failed(snd_pcm_hw_params_set_channels(pcm, hw, speaker->numChannels.load()),
                   "snd_pcm_hw_params_set_channels failed ALSA: %s") &&
           !Failed(snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, nullptr),
                   "snd_pcm_hw_params_set_buffer_time_near failed ALSA: %s") &&
           !Failed(snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, nullptr),
                   "snd_pcm_hw_params_set_period_time_near failed ALSA: %s") &&
           !Failed(snd_pcm_hw_params(pcm, hw), "snd_pcm_hw_params failed ALSA: %s");
}

// With a start threshold of 1 the PCM begins to play at the first queued frame. No explicit start
// call is needed, neither after opening nor after the prepare that follows an underrun.
bool ConfigureSoftware(snd_pcm_t* pcm)
{
    snd_pcm_sw_params_t* sw = nullptr;
    if (Failed(snd_pcm_sw_params_malloc(&sw), "snd_pcm_sw_params_malloc failed ALSA: %s"))
        return false;
    const bool ok =
        !Failed(snd_pcm_sw_params_current(pcm, sw), "snd_pcm_sw_params_current failed ALSA: %s") &&
        !Failed(snd_pcm_sw_params_set_start_threshold(pcm, sw, 1),
                "snd_pcm_sw_params_set_start_threshold failed ALSA: %s") &&
        !Failed(snd_pcm_sw_params(pcm, sw), "snd_pcm_sw_params failed ALSA: %s");
    snd_pcm_sw_params_free(sw);
    return ok;
}

bool StartDevice(RuxAudioPlaybackDevice* speaker)
{
    snd_pcm_t* pcm = nullptr;
    // The non-blocking mode makes a busy device fail at once instead of holding up the start until
    // it is released.
    const int opened =
        snd_pcm_open(&pcm, PcmName(speaker), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0)
    {
        RUX_ALSA_LOG(RUX_LOG_ERROR, "snd_pcm_open %s failed ALSA: %s", RuxStringCStr(&speaker->id),
                     snd_strerror(opened));
        return false;
    }
    bool ok = !Failed(snd_pcm_nonblock(pcm, 1), "snd_pcm_nonblock failed ALSA: %s");
    snd_pcm_hw_params_t* hw = nullptr;
    if (ok)
        ok = !Failed(snd_pcm_hw_params_malloc(&hw), "snd_pcm_hw_params_malloc failed ALSA: %s");
    if (ok)
        ok = ConfigureHardware(speaker, pcm, hw) && ConfigureSoftware(pcm);
    // Still null when an earlier step failed.
    if (hw)
        snd_pcm_hw_params_free(hw);
    if (!ok)
    {
        // The handle is not in the block yet, so StopDevice would not find it; it has to be closed
        // here.
        snd_pcm_close(pcm);
        return false;
    }
    Block(speaker)->pcm = pcm;
    RUX_ALSA_LOG(RUX_LOG_INFO, "Playback device %s started using ALSA",
                 RuxStringCStr(&speaker->name));
    return true;
}

void StopDevice(RuxAudioPlaybackDevice* speaker)
{
    AlsaBlock* block = Block(speaker);
    if (!block->pcm)
        return;
    // Drop discards the queued frames, so stopping does not wait for them to play out.
    snd_pcm_drop(block->pcm);
    snd_pcm_close(block->pcm);
    block->pcm = nullptr;
}

intptr_t Thread(RuxThread*, void* argument)
{
    auto* speaker = static_cast<RuxAudioPlaybackDevice*>(argument);
    return RuxAudioPlaybackLoop_Alsa(speaker, Block(speaker)->pcm);
}

// Opens the PCM before the thread exists, because the thread reads the handle once at its
// beginning. Each failure undoes the steps before it. The started flag must be set before the
// thread reaches its loop, which otherwise ends at once.
bool Start(RuxAudioPlaybackDevice* speaker)
{
    if (!StartDevice(speaker))
        return false;
    if (!RuxThreadConstruct(&speaker->playbackThread, "RuxAudioPlayback", RuxThreadGetPriorityMax(),
                            0, Thread, speaker))
    {
        StopDevice(speaker);
        return false;
    }
    if (!RuxThreadStart(&speaker->playbackThread))
    {
        RuxThreadDestruct(&speaker->playbackThread);
        StopDevice(speaker);
        return false;
    }
    return true;
}

// The join returns only when the loop sees the started flag cleared, so the caller clears it
// first. Closing comes last because the loop uses the handle without a lock.
void Stop(RuxAudioPlaybackDevice* speaker)
{
    RuxThreadJoin(&speaker->playbackThread);
    RuxThreadDestruct(&speaker->playbackThread);
    StopDevice(speaker);
}

// Never asked for: restarts follow only a switch of the virtual entry, which ALSA refuses.
bool Restart(RuxAudioPlaybackDevice* speaker)
{
    StopDevice(speaker);
    return StartDevice(speaker);
}

bool SwitchVirtual(RuxAudioPlaybackDevice*, RuxAudioPlaybackDevice*)
{
    return false;
}
}  // namespace

const RuxAudioPlaybackBackEnd g_ruxAudioPlaybackAlsaBackEnd = {
    Construct, Destruct, Start, Stop, Restart, SwitchVirtual,
};

// Writes one block and answers true in every case: after an error the rest of the block is given
// up, and the loop goes on with a fresh one.
bool RuxAudioPlaybackDevicePlaySample_Alsa(RuxAudioPlaybackDevice* speaker, void* pcm,
                                           uint32_t frames, const int16_t* buffer)
{
    const RuxAlsaFunctions* alsa = RuxAlsaGetFunctions();
    // Bytes of one sample for each channel, for example 2 * 16 / 8 = 4, used to step through the
    // buffer after a partial write.
    const size_t frameBytes =
        static_cast<size_t>(speaker->numChannels.load()) * speaker->bitsPerSample.load() / 8;
    const auto* at = reinterpret_cast<const uint8_t*>(buffer);
    unsigned long left = frames;
    while (left > 0)
    {
        const long n = alsa->pcmWritei(pcm, at, left);
        if (n >= 0)
        {
            // Limited to what was left, because the unsigned remainder would wrap round if more
            // were subtracted.
            const unsigned long done =
                static_cast<unsigned long>(n) < left ? static_cast<unsigned long>(n) : left;
            at += done * frameBytes;
            left -= done;
            continue;
        }
        // The device's buffer is full. The short sleep keeps the thread from spinning.
        if (n == -EAGAIN)
        {
            RuxThreadSleep(RuxTimeFromMilliseconds(1));
            break;
        }
        // An underrun: the PCM accepts no more frames until it is prepared again. The next block's
        // write then restarts play-out.
        if (n == -EPIPE)
        {
            const int prepared = alsa->pcmPrepare(pcm);
            if (prepared < 0)
                RUX_ALSA_LOG(RUX_LOG_ERROR,
                             "Failed to recover from broken pipe, snd_pcm_prepare failed: %s\n",
                             snd_strerror(prepared));
            break;
        }
        RUX_ALSA_LOG(RUX_LOG_WARNING, "snd_pcm_writei failed ALSA: %i %s", static_cast<int>(n),
                     snd_strerror(static_cast<int>(n)));
        break;
    }
    return true;
}

intptr_t RuxAudioPlaybackLoop_Alsa(RuxAudioPlaybackDevice* speaker, void* pcm)
{
    const RuxAlsaFunctions* alsa = RuxAlsaGetFunctions();
    const uint32_t channels = speaker->numChannels.load();
    // The division comes first, so 48000 Hz gives 48 * 20 = 960 frames and 44100 Hz gives 44 * 20
    // = 880. The values are read once and hold for the thread's whole run.
    const uint32_t framesPerBlock = (speaker->sampleRate.load() / 1000) * 20;
    const uint32_t samplesPerBlock = framesPerBlock * channels;
    if (static_cast<size_t>(samplesPerBlock) * sizeof(int16_t) > kLoopBufferBytes)
    {
        RUX_ALSA_LOG(RUX_LOG_ERROR, "Playback block of %u samples exceeds the loop's buffer",
                     samplesPerBlock);
        return 0;
    }
    auto* buffer =
        static_cast<int16_t*>(RuxAllocatorAllocate(speaker->allocator, kLoopBufferBytes));
    if (!buffer)
        return 0;
    std::memset(buffer, 0, kLoopBufferBytes);
    snd_pcm_status_t* status = nullptr;
    if (snd_pcm_status_malloc(&status) < 0)
    {
        RuxAllocatorDeallocate(speaker->allocator, buffer, kLoopBufferBytes);
        return 0;
    }
    // Relaxed order is enough, as the flag only ends the loop and hands over no other data.
    while (speaker->started.load(std::memory_order_relaxed))
    {
        // Begins at 0, so a query that sets nothing leads to a write rather than a wait. At 48000
        // Hz more than 960 queued frames mean a 1 ms sleep; at 960 or fewer another 960 are added,
        // at most 1920 or 40 ms.
        long delay = 0;
        (void)alsa->pcmStatusDelay(pcm, status, &delay);
        if (delay > static_cast<long>(framesPerBlock))
        {
            RuxThreadSleep(RuxTimeFromMilliseconds(1));
            continue;
        }
        // Without the clearing, the previous block would be played again when the mixing step
        // refuses.
        if (!RuxAudioPlaybackDeviceGetSamples(speaker, buffer, samplesPerBlock))
            std::memset(buffer, 0, samplesPerBlock * sizeof(int16_t));
        RuxAudioPlaybackDevicePlaySample_Alsa(speaker, pcm, framesPerBlock, buffer);
    }
    snd_pcm_status_free(status);
    RuxAllocatorDeallocate(speaker->allocator, buffer, kLoopBufferBytes);
    return 0;
}

// ---- The choice ----

const RuxAudioPlaybackBackEnd* RuxAudioPlaybackDeviceGetBackEnd(void)
{
    // A table set for tests wins over the chosen one. Each back end casts the speaker's block to
    // its own type, so the answer must not change while a speaker exists.
    return g_forTest ? g_forTest : g_chosen;
}

bool RuxAudioPlaybackDeviceInitialize_(void)
{
    g_chosen = &g_ruxAudioPlaybackAlsaBackEnd;
    if (!RuxAudioManagerPulseIsInUse())
        return true;
    switch (RuxAudioPlaybackPulseLoad())
    {
        case RUX_PULSE_PLAYBACK_LOADED:
            g_chosen = &g_ruxAudioPlaybackPulseBackEnd;
            return true;
        // A machine without the PulseAudio library is no failure, and ALSA stays chosen. An
        // incomplete library makes the initialisation fail.
        case RUX_PULSE_PLAYBACK_NO_LIBRARY:
            return true;
        default:
            return false;
    }
}

void RuxAudioPlaybackDeviceUninitialize_(void)
{
    if (g_chosen == &g_ruxAudioPlaybackPulseBackEnd)
        RuxAudioPlaybackPulseUnload();
    g_chosen = &g_ruxAudioPlaybackAlsaBackEnd;
}

bool RuxAudioPlaybackDeviceRestart_(RuxAudioPlaybackDevice* speaker)
{
    return RuxAudioPlaybackDeviceGetBackEnd()->restart(speaker);
}

bool RuxAudioPlaybackDeviceSetMode_(RuxAudioPlaybackDevice*, int32_t)
{
    return false;
}

// Keeps the pointer, not a copy, so the table must outlive its use. Null returns to the chosen
// back end.
void RuxAudioPlaybackDeviceSetBackEndForTest(const RuxAudioPlaybackBackEnd* backEnd)
{
    g_forTest = backEnd;
}

bool RuxAudioPlaybackDeviceIsPulseAudioBackEndForTest(void)
{
    return RuxAudioPlaybackDeviceGetBackEnd() == &g_ruxAudioPlaybackPulseBackEnd;
}
