// Microphone enumeration and detection on Linux. Under PulseAudio the PulseAudio manager's own
// detector drives the device-change passes after each of its enumerations, the records are a copy
// of its source list and the system default is its default source; the manager's thread only
// waits for the stop. Under ALSA the records are the cards with a capture device, listed again
// every 5 s on the manager's thread; no system default is known there.

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioCapturerManagerInternal.h"
#include "RuxAudioManagerPulse.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLog.h"

namespace
{
constexpr RuxTime kAlsaPeriod = 5000000000;  // 5 s
constexpr RuxTime kPulseIdle = 1000000000;   // 1 s

#define RUX_MIC_LOG(level, ...) RUX_LOG(level, g_ruxAudioCapturerManagerLogCategory, __VA_ARGS__)

bool ProcessChange(void* manager)
{
    return static_cast<RuxAudioCapturerManagerInternal*>(manager)->ProcessDeviceChange();
}

intptr_t PulseDetector(RuxThread*, void* argument)
{
    auto* internal = static_cast<RuxAudioCapturerManagerInternal*>(argument);
    RuxAudioCapturerManagerPlatform& platform = internal->PlatformState();
    while (platform.detectorRunning.load())
        RuxInterruptableSleeperSleep(&platform.pause, kPulseIdle);
    internal->RemoveAllDevices();
    return 0;
}

intptr_t AlsaDetector(RuxThread*, void* argument)
{
    auto* internal = static_cast<RuxAudioCapturerManagerInternal*>(argument);
    RuxAudioCapturerManagerPlatform& platform = internal->PlatformState();
    while (platform.detectorRunning.load())
    {
        RUX_MIC_LOG(RUX_LOG_INFO, "Process Device Changes");
        (void)internal->ProcessDeviceChange();
        // Cut short by the stop: a quit need not wait out the period.
        (void)RuxInterruptableSleeperSleepUntil(&platform.pause,
                                                RuxTimeGetCurrentMonotonicTime() + kAlsaPeriod);
    }
    internal->RemoveAllDevices();
    return 0;
}

bool AppendAlsaRecord(RuxVector_RuxAudioDeviceInfo* list, RuxAllocator* allocator,
                      const snd_ctl_card_info_t* info)
{
    char id[128];
    std::snprintf(id, sizeof id, "plughw:%s", snd_ctl_card_info_get_id(info));
    RuxAudioDeviceInfo record;
    if (!RuxAudioDeviceInfoConstruct(&record, snd_ctl_card_info_get_name(info), "none", id,
                                     allocator))
        return false;
    const bool pushed = RuxVectorPushBack(list, &record);
    RuxAudioDeviceInfoDestruct(&record);
    return pushed;
}
}  // namespace

bool RuxAudioCapturerManagerGetDeviceList_Alsa(RuxAllocator* allocator,
                                               RuxVector_RuxAudioDeviceInfo* list,
                                               std::atomic<bool>* noCardReported)
{
    const RuxAlsaFunctions* alsa = RuxAlsaGetFunctions();
    int card = -1;
    if (alsa->cardNext(&card) < 0 || card < 0)
    {
        const bool again = noCardReported && noCardReported->exchange(true);
        RUX_MIC_LOG(again ? RUX_LOG_DEBUG : RUX_LOG_ERROR, "No audio capturer found");
        return true;
    }
    if (noCardReported)
        noCardReported->store(false);
    snd_ctl_card_info_t* cardInfo = nullptr;
    int error = snd_ctl_card_info_malloc(&cardInfo);
    if (error < 0)
    {
        RUX_MIC_LOG(RUX_LOG_ERROR, "snd_ctl_card_info_malloc failed ALSA: %s", snd_strerror(error));
        return false;
    }
    snd_pcm_info_t* pcmInfo = nullptr;
    error = snd_pcm_info_malloc(&pcmInfo);
    if (error < 0)
    {
        RUX_MIC_LOG(RUX_LOG_ERROR, "snd_pcm_info_malloc failed ALSA: %s", snd_strerror(error));
        snd_ctl_card_info_free(cardInfo);
        return false;
    }
    bool ok = true;
    while (card >= 0)
    {
        char name[32];
        std::snprintf(name, sizeof name, "hw:%d", card);
        void* control = nullptr;
        error = alsa->ctlOpen(&control, name, 0);
        if (error < 0)
        {
            RUX_MIC_LOG(RUX_LOG_ERROR, "snd_ctl_open failed to open %s ALSA: %s", name,
                        snd_strerror(error));
            ok = false;
            break;
        }
        error = alsa->ctlCardInfo(control, cardInfo);
        if (error < 0)
        {
            RUX_MIC_LOG(RUX_LOG_ERROR, "snd_ctl_card_info failed ALSA: %s", snd_strerror(error));
            alsa->ctlClose(control);
            ok = false;
            break;
        }
        int device = -1;
        for (;;)
        {
            error = alsa->ctlPcmNextDevice(control, &device);
            if (error < 0)
            {
                RUX_MIC_LOG(RUX_LOG_ERROR, "snd_ctl_pcm_next_device failed ALSA: %s",
                            snd_strerror(error));
                break;
            }
            if (device < 0)
                break;
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
            error = alsa->ctlPcmInfo(control, pcmInfo);
            if (error == 0)
            {
                ok = AppendAlsaRecord(list, allocator, cardInfo);
                break;
            }
            if (error != -ENOENT)
                RUX_MIC_LOG(RUX_LOG_DEBUG, "snd_ctl_pcm_info failed ALSA: %s", snd_strerror(error));
        }
        alsa->ctlClose(control);
        if (!ok || alsa->cardNext(&card) < 0)
            break;
    }
    snd_pcm_info_free(pcmInfo);
    snd_ctl_card_info_free(cardInfo);
    return ok;
}

bool RuxAudioCapturerManagerInitialize_PulseAudio(void)
{
    return RuxAudioManagerPulseInitialize();
}

void RuxAudioCapturerManagerUninitialize_PulseAudio(void)
{
    RuxAudioManagerPulseUninitialize();
}

bool RuxAudioCapturerManagerConstruct_(RuxAudioCapturerManagerInternal* internal)
{
    RuxAudioCapturerManagerPlatform& platform = internal->PlatformState();
    platform.detectorRunning.store(false);
    platform.pulseAudio = RuxAudioManagerPulseIsInUse();
    platform.platformHandle =
        platform.pulseAudio ? RuxAudioManagerPulseGetContext(RuxAudioManagerPulseGetInstance(),
                                                             RUX_PULSE_CONTEXT_CAPTURER)
                            : nullptr;
    return RuxInterruptableSleeperConstruct(&platform.pause) != nullptr;
}

void RuxAudioCapturerManagerDestruct_(RuxAudioCapturerManagerInternal* internal)
{
    RuxInterruptableSleeperDestruct(&internal->PlatformState().pause);
}

bool RuxAudioCapturerManagerGetDeviceList_(RuxAudioCapturerManagerInternal* internal,
                                           RuxVector_RuxAudioDeviceInfo* list)
{
    if (internal->PlatformState().pulseAudio)
        return RuxAudioManagerPulseGetCapturerDeviceList(RuxAudioManagerPulseGetInstance(), list);
    return RuxAudioCapturerManagerGetDeviceList_Alsa(internal->Allocator(), list,
                                                     &internal->PlatformState().noCardReported);
}

bool RuxAudioCapturerManagerStartDeviceDetector_(RuxAudioCapturerManagerInternal* internal)
{
    RuxAudioCapturerManagerPlatform& platform = internal->PlatformState();
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (platform.pulseAudio)
    {
        const RuxAudioManagerPulseListener listener = {ProcessChange, internal};
        if (!RuxAudioManagerPulseStartCapturerDeviceDetector(RuxAudioManagerPulseGetInstance(),
                                                             &listener))
            return false;
    }
    auto stopPlatform = [&]
    {
        if (platform.pulseAudio)
            RuxAudioManagerPulseStopCapturerDeviceDetector(RuxAudioManagerPulseGetInstance());
    };
    if (!RuxThreadConstruct(&platform.detector, "RuxAudioCapturerManager", priority, 0,
                            platform.pulseAudio ? PulseDetector : AlsaDetector, internal))
    {
        RUX_MIC_LOG(
            RUX_LOG_ERROR,
            "Failed to construct thread of internal audio capturer manager device detector");
        stopPlatform();
        return false;
    }
    platform.detectorConstructed = true;
    (void)RuxInterruptableSleeperSleep(&platform.pause, 0);  // forgets the last stop's wake
    platform.detectorRunning.store(true);
    if (!RuxThreadStart(&platform.detector))
    {
        RUX_MIC_LOG(RUX_LOG_ERROR, "Failed to start the Audio Capturer Manager thread");
        platform.detectorRunning.store(false);
        RuxThreadDestruct(&platform.detector);
        platform.detectorConstructed = false;
        stopPlatform();
        return false;
    }
    if (platform.pulseAudio)
        RUX_MIC_LOG(RUX_LOG_INFO, "Audio framework: PulseAudio, libpulse version %s", "0.9.21");
    else
        RUX_MIC_LOG(RUX_LOG_INFO, "Audio framework: ALSA");
    return true;
}

bool RuxAudioCapturerManagerStopDeviceDetector_(RuxAudioCapturerManagerInternal* internal)
{
    RuxAudioCapturerManagerPlatform& platform = internal->PlatformState();
    platform.detectorRunning.store(false);
    if (platform.pulseAudio)
    {
        // After this no pass arrives from the PulseAudio manager.
        RuxAudioManagerPulseStopCapturerDeviceDetector(RuxAudioManagerPulseGetInstance());
    }
    // Under ALSA a pass still running when the flag was cleared finds the wake at its sleep.
    RuxInterruptableSleeperWake(&platform.pause);
    if (platform.detectorConstructed)
    {
        RuxThreadJoin(&platform.detector);
        RuxThreadDestruct(&platform.detector);
        platform.detectorConstructed = false;
    }
    return true;
}

RuxAudioCapturer* RuxAudioCapturerManagerGetDefaultDevice_(
    RuxAudioCapturerManagerInternal* internal)
{
    const bool pulse = internal->PlatformState().pulseAudio;
    for (size_t i = 0; i < internal->CountLocked(); ++i)
    {
        RuxAudioCapturer* microphone = internal->AtLocked(i);
        if (microphone->isVirtual)
            continue;
        const char* id = RuxStringCStr(&microphone->id);
        if (pulse ? RuxAudioManagerPulseIsDefaultSource(RuxAudioManagerPulseGetInstance(), id)
                  : std::strcmp(id, "default") == 0)
            return microphone;
    }
    return nullptr;
}

bool RuxAudioCapturerManagerHasDeviceControls_(RuxAudioCapturerManagerInternal*)
{
    return false;
}

void RuxAudioCapturerManagerInternalUpdateVirtualDevice_(RuxAudioCapturerManagerInternal* internal)
{
    for (size_t i = 0; i < internal->CountLocked(); ++i)
    {
        RuxAudioCapturer* microphone = internal->AtLocked(i);
        if (microphone->isVirtual || !RuxAudioCapturerIsRunning(microphone))
            continue;
        if (!RuxAudioCapturerRestart_(microphone))
            RUX_MIC_LOG(RUX_LOG_ERROR, "Failed to restart capturer %s",
                        RuxStringCStr(&microphone->physicalId));
    }
}
