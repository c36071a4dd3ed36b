// ALSA PCM capture under the microphone object: a non-blocking capture PCM opened on the
// microphone's id, read one packet of frames at a time by the thread "RuxAudioCapturer" through a
// five-packet byte ring that always keeps one packet back; the capture volume of the "Master"
// element of the "default" mixer.

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>

#include "RuxAudioCapturerBackEnd.h"
#include "RuxDeviceManagerTesting.h"

namespace
{
// Size of the stack array that CaptureLoop reads into. StartDevice refuses any microphone whose
// packetBytes is larger, because the loop asks for a whole packet in one read.
constexpr size_t kScratchBytes = 100000;

// Back-end state hung on the capturer's backEnd pointer. A null pcm means no open device;
// StopDevice relies on that to do nothing when called without one.
struct AlsaBlock
{
    snd_pcm_t* pcm;
};

// ---- The functions a test may script ----

int CardNext(int* card)
{
    return snd_card_next(card);
}
// The function table carries ALSA handles as void pointers, so these wrappers only cast back to
// the library's types and pass the result through unchanged.
int CtlOpen(void** control, const char* name, int mode)
{
    return snd_ctl_open(reinterpret_cast<snd_ctl_t**>(control), name, mode);
}
int CtlCardInfo(void* control, void* info)
{
    return snd_ctl_card_info(static_cast<snd_ctl_t*>(control),
                             static_cast<snd_ctl_card_info_t*>(info));
}
int CtlPcmNextDevice(void* control, int* device)
{
    return snd_ctl_pcm_next_device(static_cast<snd_ctl_t*>(control), device);
}
int CtlPcmInfo(void* control, void* info)
{
    return snd_ctl_pcm_info(static_cast<snd_ctl_t*>(control), static_cast<snd_pcm_info_t*>(info));
}
int CtlClose(void* control)
{
    return snd_ctl_close(static_cast<snd_ctl_t*>(control));
}
long PcmReadi(void* pcm, void* buffer, unsigned long frames)
{
    return snd_pcm_readi(static_cast<snd_pcm_t*>(pcm), buffer, frames);
}
int PcmPrepare(void* pcm)
{
    return snd_pcm_prepare(static_cast<snd_pcm_t*>(pcm));
}

long PcmWritei(void* pcm, const void* buffer, unsigned long frames)
{
    return snd_pcm_writei(static_cast<snd_pcm_t*>(pcm), buffer, frames);
}
// Fills the caller's status object and takes the delay, counted in frames, out of it. On failure
// the delay is set to 0, so the caller never reads a stale number, and the negative ALSA code is
// returned.
int PcmStatusDelay(void* pcm, void* status, long* frames)
{
    auto* s = static_cast<snd_pcm_status_t*>(status);
    const int result = snd_pcm_status(static_cast<snd_pcm_t*>(pcm), s);
    *frames = result < 0 ? 0 : static_cast<long>(snd_pcm_status_get_delay(s));
    return result;
}

// Initialised by position, so the order here must follow the members of RuxAlsaFunctions; two
// entries of the same signature could be exchanged without the compiler noticing.
const RuxAlsaFunctions kLibasound = {CardNext,   CtlOpen,       CtlCardInfo, CtlPcmNextDevice,
                                     CtlPcmInfo, CtlClose,      PcmReadi,    PcmPrepare,
                                     PcmWritei,  PcmStatusDelay};
// Never null: RuxAlsaSetFunctionsForTest puts kLibasound back when given null. The capture thread
// reads it on each round without a lock, so it is to be exchanged only while no capture runs.
const RuxAlsaFunctions* g_functions = &kLibasound;

AlsaBlock* Block(RuxAudioCapturer* capturer)
{
    return static_cast<AlsaBlock*>(capturer->backEnd);
}

// Sets backEnd only once the block exists, with no PCM in it; opening the device is left to Start.
bool Construct(RuxAudioCapturer* capturer, void*)
{
    auto* block =
        static_cast<AlsaBlock*>(RuxAllocatorAllocate(capturer->allocator, sizeof(AlsaBlock)));
    if (!block)
        return false;
    block->pcm = nullptr;
    capturer->backEnd = block;
    return true;
}

// Gives back the block alone and closes no PCM, so a started microphone must go through Stop
// first. Clearing backEnd makes a second call harmless.
void Destruct(RuxAudioCapturer* capturer)
{
    if (capturer->backEnd)
        RuxAllocatorDeallocate(capturer->allocator, capturer->backEnd, sizeof(AlsaBlock));
    capturer->backEnd = nullptr;
}

// Turns ALSA's convention (negative is an error, zero or more is success) into a truth value that
// lets the callers chain steps with ||. The text is a format and must hold exactly one %s, for the
// error string.
bool Failed(int result, const char* text)
{
    if (result >= 0)
        return false;
    RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory, text, snd_strerror(result));
    return true;
}

// The ALSA name of the microphone: its id; the virtual entry, whose id "0" names no PCM, opens
// the "default" PCM, which follows the system's choice.
const char* PcmName(RuxAudioCapturer* capturer)
{
    return capturer->isVirtual ? "default" : RuxStringCStr(&capturer->id);
}

// Negotiates the hardware parameters. The first call fills params with everything the PCM can do,
// each later one narrows that, and snd_pcm_hw_params installs the result; the || chain stops at
// the first step that fails. Format and channel count must be met exactly, whereas rate, buffer
// time and period time settle for the nearest value the PCM offers.
bool Configure(RuxAudioCapturer* capturer, snd_pcm_t* pcm, snd_pcm_hw_params_t* params)
{
    // Goes in as the requested rate and comes back from the "near" call as the rate granted.
    unsigned int rate = capturer->sampleRate;
    // Both times are in microseconds: a 50 ms buffer made of 10 ms periods, which at 8000 Hz is
    // 400 frames in periods of 80.
    unsigned int bufferTime = 50000;
    unsigned int periodTime = 10000;
    unsigned int channels = 0;
    if (Failed(snd_pcm_hw_params_any(pcm, params), "snd_pcm_hw_params_any failed ALSA: %s") ||
        Failed(snd_pcm_hw_params_set_rate_resample(pcm, params, 1),
               "snd_pcm_hw_params_set_rate_resample failed ALSA: %s") ||
        Failed(snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED),
               "snd_pcm_hw_params_set_access failed ALSA: %s") ||
        Failed(snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_S16_LE),
               "snd_pcm_hw_params_set_format failed ALSA: %s") ||
        Failed(snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr),
               "snd_pcm_hw_params_set_rate_near failed ALSA: %s") ||
        Failed(snd_pcm_hw_params_set_channels(pcm, params, capturer->channels),
               "snd_pcm_hw_params_set_channels failed ALSA: %s") ||
        Failed(snd_pcm_hw_params_set_buffer_time_near(pcm, params, &bufferTime, nullptr),
               "snd_pcm_hw_params_set_buffer_time_near failed ALSA: %s") ||
        Failed(snd_pcm_hw_params_set_period_time_near(pcm, params, &periodTime, nullptr),
               "snd_pcm_hw_params_set_period_time_near failed ALSA: %s") ||
        Failed(snd_pcm_hw_params(pcm, params), "snd_pcm_hw_params failed ALSA: %s") ||
        Failed(snd_pcm_prepare(pcm), "snd_pcm_prepare failed ALSA: %s"))
        return false;
    // Read back from the installed configuration, so actualSampleRate and actualChannels tell what
    // the device runs at, which for the rate may differ from the request.
    if (Failed(snd_pcm_hw_params_get_rate(params, &rate, nullptr),
               "snd_pcm_get_rate failed ALSA: %s") ||
        Failed(snd_pcm_hw_params_get_channels(params, &channels),
               "snd_pcm_get_channels filed ALSA: %s"))
        return false;
    capturer->actualSampleRate.store(rate);
    capturer->actualChannels.store(channels);
    return true;
}

// Opens and configures the PCM while holding it in a local variable. The block receives it only
// after the last step succeeded, so after a failure block->pcm is still null and StopDevice has
// nothing to close.
bool StartDevice(RuxAudioCapturer* capturer)
{
    AlsaBlock* block = Block(capturer);
    if (capturer->packetBytes > kScratchBytes)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                "Packet of %u bytes exceeds the capture block of %u bytes", capturer->packetBytes,
                static_cast<unsigned>(kScratchBytes));
        return false;
    }
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode makes a read with no data return -EAGAIN at once. CaptureLoop depends on
    // that to keep looking at the running flag; a blocking read could hold up the join in Stop.
    const int opened =
        snd_pcm_open(&pcm, PcmName(capturer), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (opened < 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory, "snd_pcm_open %s failed ALSA: %s",
                RuxStringCStr(&capturer->id), snd_strerror(opened));
        return false;
    }
    bool ok = !Failed(snd_pcm_nonblock(pcm, 1), "snd_pcm_nonblock failed ALSA: %s");
    // Stays null when an earlier step failed, which is how the code below knows whether there is
    // anything to free.
    snd_pcm_hw_params_t* params = nullptr;
    if (ok)
        ok = !Failed(snd_pcm_hw_params_malloc(&params), "snd_pcm_hw_params_malloc failed ALSA: %s");
    if (ok)
        ok = Configure(capturer, pcm, params);
    if (params)
        snd_pcm_hw_params_free(params);
    if (!ok)
    {
        snd_pcm_close(pcm);
        return false;
    }
    block->pcm = pcm;
    return true;
}

// Must run after the capture thread has ended, because CaptureLoop uses block->pcm without a
// check. Dropping stops the PCM at once and discards frames not yet read.
void StopDevice(RuxAudioCapturer* capturer)
{
    AlsaBlock* block = Block(capturer);
    if (!block->pcm)
        return;
    snd_pcm_drop(block->pcm);
    snd_pcm_close(block->pcm);
    block->pcm = nullptr;
}

// Body of the capture thread. It reads up to one packet of frames into scratch, appends the bytes
// to the ring, and hands whole packets to RuxAudioCapturerAddSamples while more than one packet is
// waiting. Reads may come back short; the ring regroups them into packets of equal size.
intptr_t CaptureLoop(RuxThread*, void* argument)
{
    auto* capturer = static_cast<RuxAudioCapturer*>(argument);
    AlsaBlock* block = Block(capturer);
    // For example 8000 Hz, one channel, 16 bits and a 40 ms interval give 8 * 40 = 320 frames and
    // samples, 640 bytes a packet and a ring of 3200 bytes.
    const uint32_t bytesPerSample = capturer->bitsPerSample / 8;
    const uint32_t framesPerPacket = (capturer->sampleRate / 1000) * capturer->packetInterval;
    const uint32_t samplesPerPacket = framesPerPacket * capturer->channels;
    const uint32_t bytesPerFrame = bytesPerSample * capturer->channels;
    const uint32_t packetBytes = samplesPerPacket * bytesPerSample;
    const uint32_t ringBytes = 5 * packetBytes;
    auto* ring = static_cast<uint8_t*>(RuxAllocatorAllocate(capturer->allocator, ringBytes));
    if (!ring)
        return 0;
    alignas(int16_t) uint8_t scratch[kScratchBytes];
    // Byte offsets into the ring, both kept below ringBytes by the modulo. Equal offsets mean an
    // empty ring; it can never fill up, since at most one packet is left over from the last round
    // and a read adds at most one more.
    uint32_t writeAt = 0;
    uint32_t readAt = 0;
    // Every branch of the body returns to this test, so after running is cleared the thread ends
    // once the current read, sleep or delivery is finished.
    while (capturer->running.load(std::memory_order_relaxed))
    {
        const long n = g_functions->pcmReadi(block->pcm, scratch, framesPerPacket);
        // Nothing captured yet: the 1 ms sleep keeps the non-blocking read from spinning.
        if (n == -EAGAIN)
        {
            RuxThreadSleep(RuxTimeFromMilliseconds(1));
            continue;
        }
        // An overrun: the device filled its buffer before it was read. The PCM must be prepared
        // again before it can deliver; bytes already in the ring stay, so the next frames are
        // joined directly to those from before the gap.
        if (n == -EPIPE)
        {
            const int prepared = g_functions->pcmPrepare(block->pcm);
            if (prepared < 0)
                RUX_LOG(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                        "Failed to recover from broken pipe, snd_pcm_prepare failed: %s",
                        snd_strerror(prepared));
            continue;
        }
        // Other errors do not end the capture; they are logged and the read is tried again.
        if (n < 0)
        {
            RUX_LOG(RUX_LOG_WARNING, g_ruxAudioCapturerLogCategory,
                    "snd_pcm_readi failed ALSA: %i %s", static_cast<int>(n),
                    snd_strerror(static_cast<int>(n)));
            continue;
        }
        uint32_t bytes = static_cast<uint32_t>(n) * bytesPerFrame;
        const uint8_t* from = scratch;
        // Takes at most two pieces, one up to the end of the ring and the rest from its start.
        // With a 3200-byte ring and writeAt at 2880, 640 bytes are split into 320 and 320.
        while (bytes > 0)
        {
            const uint32_t room = ringBytes - writeAt;
            const uint32_t piece = bytes < room ? bytes : room;
            std::memcpy(ring + writeAt, from, piece);
            writeAt = (writeAt + piece) % ringBytes;
            from += piece;
            bytes -= piece;
        }
        // Adding ringBytes first keeps the unsigned difference from going below zero when the
        // writer has wrapped: writeAt 0 and readAt 2560 give 640 waiting bytes. The strict
        // comparison is what holds one packet back: the first full read delivers nothing, the
        // second delivers the first packet.
        while ((writeAt + ringBytes - readAt) % ringBytes > packetBytes)
        {
            // readAt moves in whole packets and the ring is five packets long, so a packet never
            // straddles the end and can be passed as one array. The time given is that of the
            // delivery.
            RuxAudioCapturerAddSamples(capturer, reinterpret_cast<const int16_t*>(ring + readAt),
                                       samplesPerPacket, RuxTimeGetCurrentWallTime());
            readAt = (readAt + packetBytes) % ringBytes;
        }
    }
    // Whatever still waits in the ring, up to one packet, is dropped when the capture stops.
    RuxAllocatorDeallocate(capturer->allocator, ring, ringBytes);
    return 0;
}

// Opens the device before the thread exists, because the loop reads from it straight away, and
// undoes the finished steps in reverse when a later one fails. It does not set running: unless the
// caller has done so, the loop ends at its first test.
bool Start(RuxAudioCapturer* capturer)
{
    const int32_t priority = RuxThreadGetPriorityMax();
    if (!StartDevice(capturer))
        return false;
    if (!RuxThreadConstruct(&capturer->captureThread, "RuxAudioCapturer", priority, 0, CaptureLoop,
                            capturer))
    {
        StopDevice(capturer);
        return false;
    }
    if (!RuxThreadStart(&capturer->captureThread))
    {
        RuxThreadDestruct(&capturer->captureThread);
        StopDevice(capturer);
        return false;
    }
    return true;
}

// The caller must have cleared running, or the join does not return. The PCM is closed only after
// the join, when nobody reads from it any more.
void Stop(RuxAudioCapturer* capturer)
{
    RuxThreadJoin(&capturer->captureThread);
    RuxThreadDestruct(&capturer->captureThread);
    StopDevice(capturer);
}

// Answers false and leaves the microphone untouched.
bool Restart(RuxAudioCapturer*)
{
    return false;
}

// Refuses without touching either microphone.
bool SwitchVirtual(RuxAudioCapturer*, RuxAudioCapturer*)
{
    return false;
}

// The "Master" element of the "default" mixer, with the mixer that holds it (closed by the
// caller); null after the ERROR line when any step fails.
snd_mixer_elem_t* MasterElement(snd_mixer_t** mixer)
{
    *mixer = nullptr;
    if (snd_mixer_open(mixer, 0) < 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory, "snd_mixer_open failed");
        *mixer = nullptr;
        return nullptr;
    }
    // From here on a failure returns null but leaves *mixer open, which is why the caller must
    // close it on failure as well.
    if (snd_mixer_attach(*mixer, "default") < 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory, "snd_mixer_open failed");
        return nullptr;
    }
    if (snd_mixer_selem_register(*mixer, nullptr, nullptr) < 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                     "snd_mixer_selem_register failed");
        return nullptr;
    }
    if (snd_mixer_load(*mixer) < 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory, "snd_mixer_load failed");
        return nullptr;
    }
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, "Master");
    // The element belongs to the mixer, so callers must keep the mixer open for as long as they
    // use it. The id is on this function's stack and serves only for the search.
    snd_mixer_elem_t* element = snd_mixer_find_selem(*mixer, id);
    if (!element)
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory, "Failed to get mixer elem ALSA");
    return element;
}

// Closes the mixer on every way out of the volume functions. The pointer is still null when
// snd_mixer_open failed, and then nothing is closed.
struct MixerCloser
{
    snd_mixer_t* mixer = nullptr;
    ~MixerCloser()
    {
        if (mixer)
            snd_mixer_close(mixer);
    }
};

// Gives two answers: the return value tells whether the element was reached, *yes whether it has a
// capture volume. An element without one yields true with *yes false; a mixer that cannot be
// opened yields false for both.
bool HasMasterVolume(RuxAudioCapturer*, bool* yes)
{
    MixerCloser closer;
    snd_mixer_elem_t* element = MasterElement(&closer.mixer);
    *yes = element && snd_mixer_selem_has_capture_volume(element);
    return element != nullptr;
}

// Fails both when the element cannot be reached and when it has no capture volume; *percent is
// written only on success.
bool GetMasterVolume(RuxAudioCapturer*, uint32_t* percent)
{
    MixerCloser closer;
    snd_mixer_elem_t* element = MasterElement(&closer.mixer);
    if (!element)
        return false;
    if (!snd_mixer_selem_has_capture_volume(element))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAudioCapturerLogCategory,
                     "Capture volume control unavailable");
        return false;
    }
    long min = 0;
    long max = 0;
    long value = 0;
    snd_mixer_selem_get_capture_volume_range(element, &min, &max);
    // The front left channel stands for the whole element; SetMasterVolume writes the same value
    // to all channels.
    if (snd_mixer_selem_get_capture_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                     "snd_mixer_selem_get_capture_volume failed");
        return false;
    }
    *percent = RuxAlsaVolumeToPercent(value, min, max);
    return true;
}

// Converts the percentage to the element's own range, which differs between devices and so is
// asked for on each call.
bool SetMasterVolume(RuxAudioCapturer*, uint32_t percent)
{
    MixerCloser closer;
    snd_mixer_elem_t* element = MasterElement(&closer.mixer);
    if (!element)
        return false;
    if (!snd_mixer_selem_has_capture_volume(element))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAudioCapturerLogCategory,
                     "Capture volume control unavailable");
        return false;
    }
    long min = 0;
    long max = 0;
    snd_mixer_selem_get_capture_volume_range(element, &min, &max);
    if (snd_mixer_selem_set_capture_volume_all(element, RuxAlsaPercentToVolume(percent, min, max)) <
        0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAudioCapturerLogCategory,
                     "snd_mixer_selem_set_capture_volume_all failed");
        return false;
    }
    return true;
}
}  // namespace

// Filled by position, so the order must match the members of RuxAudioCapturerBackEnd.
const RuxAudioCapturerBackEnd g_ruxAudioCapturerAlsaBackEnd = {
    Construct,       Destruct,        Start,           Stop, Restart, SwitchVirtual,
    HasMasterVolume, GetMasterVolume, SetMasterVolume,
};

// Rounds down: 15 in a range of 0 to 31 is 1500 / 31 = 48. The value must not lie below min, as
// the result is unsigned. The product is formed in 64 bits because long may have only 32.
uint32_t RuxAlsaVolumeToPercent(long value, long min, long max)
{
    if (max <= min)
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(value - min) * 100 /
                                 static_cast<int64_t>(max - min));
}

// Also rounds down: 50 percent of 0 to 31 is 1550 / 100 = 15, which reads back as 48, so a volume
// need not survive a round trip. percent is expected to be 0 to 100 and is not limited here.
long RuxAlsaPercentToVolume(uint32_t percent, long min, long max)
{
    if (max <= min)
        return min;
    return min + static_cast<long>(static_cast<int64_t>(max - min) * percent / 100);
}

// Keeps the pointer, not a copy, so the table must live until another one, or null, is set.
void RuxAlsaSetFunctionsForTest(const RuxAlsaFunctions* functions)
{
    g_functions = functions ? functions : &kLibasound;
}

const RuxAlsaFunctions* RuxAlsaGetFunctions(void)
{
    return g_functions;
}
