// Speaker enumeration and detection on Linux. Under PulseAudio the PulseAudio manager's own
// detector drives the device-change passes after each of its enumerations, the records are a copy
// of its sink list and the system default is its default sink; the manager's thread only waits
// for the stop. Under ALSA the records are the cards with a playback device ("plughw:<card id>")
// and the PCMs of type dmix in the ALSA configuration ("plug:<name>"), listed again every 5 s on
// the manager's thread; no system default is known there.

#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstring>

#include "RuxAudioManagerPulse.h"
#include "RuxAudioPlaybackBackEnd.h"
#include "RuxAudioPlaybackManagerInternal.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLog.h"

namespace
{
constexpr RuxTime kAlsaPeriod = 5000000000;  // 5 s
constexpr RuxTime kPulseIdle = 1000000000;   // 1 s

#define RUX_SPK_LOG(level, ...) RUX_LOG(level, g_ruxAudioPlaybackManagerLogCategory, __VA_ARGS__)

bool ProcessChange(void* manager)
{
    return static_cast<RuxAudioPlaybackManagerInternal*>(manager)->ProcessDeviceChange();
}

intptr_t Detector(RuxThread*, void* argument)
{
    auto* internal = static_cast<RuxAudioPlaybackManagerInternal*>(argument);
    RuxAudioPlaybackManagerPlatform& platform = internal->PlatformState();
    RUX_SPK_LOG(RUX_LOG_INFO, "Audio framework: %s", platform.pulseAudio ? "PulseAudio" : "Alsa");
    while (platform.detectorRunning.load())
    {
        if (platform.pulseAudio)
        {
            RuxInterruptableSleeperSleep(&platform.pause, kPulseIdle);
            continue;
        }
        RUX_SPK_LOG(RUX_LOG_INFO, "Process Device Changes");
        (void)internal->ProcessDeviceChange();
        // Cut short by the stop: a quit need not wait out the period.
        (void)RuxInterruptableSleeperSleepUntil(&platform.pause,
                                                RuxTimeGetCurrentMonotonicTime() + kAlsaPeriod);
    }
    internal->RemoveAllDevices();
    return 0;
}

bool AppendRecord(RuxVector_RuxAudioDeviceInfo* list, RuxAllocator* allocator, const char* name,
                  const char* id)
{
    RuxAudioDeviceInfo record;
    if (!RuxAudioDeviceInfoConstruct(&record, name, "none", id, allocator))
        return false;
    const bool pushed = RuxVectorPushBack(list, &record);
    RuxAudioDeviceInfoDestruct(&record);
    return pushed;
}

// Step 3 for one card: true when the walk may go on (a record may have been added).
bool WalkCard(const RuxAlsaFunctions* alsa, int card, snd_ctl_card_info_t* cardInfo,
              snd_pcm_info_t* pcmInfo, RuxVector_RuxAudioDeviceInfo* list, RuxAllocator* allocator)
{
    char name[32];
    std::snprintf(name, sizeof name, "hw:%d", card);
    void* control = nullptr;
    int error = alsa->ctlOpen(&control, name, 0);
    if (error < 0)
    {
        RUX_SPK_LOG(RUX_LOG_ERROR, "snd_ctl_open failed to open %s ALSA: %s", name,
                    snd_strerror(error));
        return false;
    }
    error = alsa->ctlCardInfo(control, cardInfo);
    if (error < 0)
    {
        RUX_SPK_LOG(RUX_LOG_ERROR, "snd_ctl_card_info failed ALSA: %s", snd_strerror(error));
        alsa->ctlClose(control);
        return false;
    }
    bool ok = true;
    int device = -1;
    for (;;)
    {
        error = alsa->ctlPcmNextDevice(control, &device);
        if (error < 0)
        {
            RUX_SPK_LOG(RUX_LOG_ERROR, "snd_ctl_pcm_next_device failed ALSA: %s",
                        snd_strerror(error));
            break;
        }
        if (device < 0)
            break;
        snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcmInfo, 0);
        snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
        error = alsa->ctlPcmInfo(control, pcmInfo);
        if (error == 0)
        {
            char id[128];
            std::snprintf(id, sizeof id, "plughw:%s", snd_ctl_card_info_get_id(cardInfo));
            ok = AppendRecord(list, allocator, snd_ctl_card_info_get_name(cardInfo), id);
            break;
        }
        RUX_SPK_LOG(RUX_LOG_DEBUG, "snd_ctl_pcm_info failed ALSA: %s", snd_strerror(error));
    }
    alsa->ctlClose(control);
    return ok;
}

// Step 4: the PCMs of the configuration whose type begins with "dmix".
bool AppendDmixDevices(RuxVector_RuxAudioDeviceInfo* list, RuxAllocator* allocator)
{
    if (snd_config_update() < 0 || !snd_config)
        return true;
    snd_config_t* pcms = nullptr;
    if (snd_config_search(snd_config, "pcm", &pcms) < 0)
        return true;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, pcms)
    {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        snd_config_t* typeNode = nullptr;
        const char* type = nullptr;
        if (snd_config_get_id(entry, &id) < 0 || !id ||
            snd_config_get_type(entry) != SND_CONFIG_TYPE_COMPOUND ||
            snd_config_search(entry, "type", &typeNode) < 0 ||
            snd_config_get_string(typeNode, &type) < 0 || !type ||
            std::strncmp(type, "dmix", 4) != 0)
            continue;
        char deviceId[160];
        std::snprintf(deviceId, sizeof deviceId, "plug:%s", id);
        if (!AppendRecord(list, allocator, id, deviceId))
            return false;
    }
    return true;
}
}  // namespace

bool RuxAudioPlaybackManagerGetDeviceList_Alsa(RuxAllocator* allocator,
                                               RuxVector_RuxAudioDeviceInfo* list,
                                               std::atomic<bool>* noCardReported)
{
    const RuxAlsaFunctions* alsa = RuxAlsaGetFunctions();
    int card = -1;
    if (alsa->cardNext(&card) < 0 || card < 0)
    {
        const bool again = noCardReported && noCardReported->exchange(true);
        RUX_SPK_LOG(again ? RUX_LOG_DEBUG : RUX_LOG_ERROR, "No audio playback found");
        return true;
    }
    if (noCardReported)
        noCardReported->store(false);
    snd_ctl_card_info_t* cardInfo = nullptr;
    int error = snd_ctl_card_info_malloc(&cardInfo);
    if (error < 0)
    {
        RUX_SPK_LOG(RUX_LOG_ERROR, "snd_ctl_card_info_malloc failed ALSA: %s", snd_strerror(error));
        return false;
    }
    snd_pcm_info_t* pcmInfo = nullptr;
    error = snd_pcm_info_malloc(&pcmInfo);
    if (error < 0)
    {
        RUX_SPK_LOG(RUX_LOG_ERROR, "snd_pcm_info_malloc failed ALSA: %s", snd_strerror(error));
        snd_ctl_card_info_free(cardInfo);
        return false;
    }
    bool ok = true;
    while (card >= 0)
    {
        if (!WalkCard(alsa, card, cardInfo, pcmInfo, list, allocator))
        {
            ok = false;
            break;
        }
        if (alsa->cardNext(&card) < 0)
            break;
    }
    if (ok)
        ok = AppendDmixDevices(list, allocator);
    snd_pcm_info_free(pcmInfo);
    snd_ctl_card_info_free(cardInfo);
    return ok;
}

bool RuxAudioPlaybackManagerInitialize_PulseAudio(void)
{
    (void)RuxAudioManagerPulseInitialize();
    return true;
}

void RuxAudioPlaybackManagerUninitialize_PulseAudio(void)
{
    RuxAudioManagerPulseUninitialize();
}

bool RuxAudioPlaybackManagerIsPulseAudio_(void)
{
    return RuxAudioManagerPulseIsInUse();
}

bool RuxAudioPlaybackManagerConstruct_(RuxAudioPlaybackManagerInternal* internal)
{
    RuxAudioPlaybackManagerPlatform& platform = internal->PlatformState();
    platform.detectorRunning.store(false);
    platform.pulseAudio = RuxAudioPlaybackManagerIsPulseAudio_();
    platform.platformHandle =
        platform.pulseAudio ? RuxAudioManagerPulseGetContext(RuxAudioManagerPulseGetInstance(),
                                                             RUX_PULSE_CONTEXT_PLAYBACK)
                            : nullptr;
    return RuxInterruptableSleeperConstruct(&platform.pause) != nullptr;
}

void RuxAudioPlaybackManagerDestruct_(RuxAudioPlaybackManagerInternal* internal)
{
    RuxInterruptableSleeperDestruct(&internal->PlatformState().pause);
}

bool RuxAudioPlaybackManagerGetDeviceList_(RuxAudioPlaybackManagerInternal* internal,
                                           RuxVector_RuxAudioDeviceInfo* list)
{
    if (internal->PlatformState().pulseAudio)
        return RuxAudioManagerPulseGetPlaybackDeviceList(RuxAudioManagerPulseGetInstance(), list);
    return RuxAudioPlaybackManagerGetDeviceList_Alsa(internal->Allocator(), list,
                                                     &internal->PlatformState().noCardReported);
}

bool RuxAudioPlaybackManagerStartDeviceDetector_(RuxAudioPlaybackManagerInternal* internal)
{
    RuxAudioPlaybackManagerPlatform& platform = internal->PlatformState();
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (platform.pulseAudio)
    {
        const RuxAudioManagerPulseListener listener = {ProcessChange, internal};
        if (!RuxAudioManagerPulseStartPlaybackDeviceDetector(RuxAudioManagerPulseGetInstance(),
                                                             &listener))
            return false;
    }
    auto stopPlatform = [&]
    {
        if (platform.pulseAudio)
            RuxAudioManagerPulseStopPlaybackDeviceDetector(RuxAudioManagerPulseGetInstance());
    };
    if (!RuxThreadConstruct(&platform.detector, "RuxAudioPlaybackManager", priority, 0, Detector,
                            internal))
    {
        RUX_SPK_LOG(
            RUX_LOG_ERROR,
            "Failed to construct thread of internal audio playback manager device detector");
        stopPlatform();
        return false;
    }
    platform.detectorConstructed = true;
    (void)RuxInterruptableSleeperSleep(&platform.pause, 0);  // forgets the last stop's wake
    platform.detectorRunning.store(true);
    if (!RuxThreadStart(&platform.detector))
    {
        RUX_SPK_LOG(RUX_LOG_ERROR, "Failed to start the AudioPlaybackManager thread");
        platform.detectorRunning.store(false);
        RuxThreadDestruct(&platform.detector);
        platform.detectorConstructed = false;
        stopPlatform();
        return false;
    }
    if (platform.pulseAudio)
        RUX_SPK_LOG(RUX_LOG_INFO, "Audio framework: PulseAudio, libpulse version %s", "0.9.21");
    else
        RUX_SPK_LOG(RUX_LOG_INFO, "Audio framework: ALSA");
    return true;
}

void RuxAudioPlaybackManagerStopDeviceDetector_(RuxAudioPlaybackManagerInternal* internal)
{
    RuxAudioPlaybackManagerPlatform& platform = internal->PlatformState();
    platform.detectorRunning.store(false);
    if (platform.pulseAudio)
    {
        // After this no pass arrives from the PulseAudio manager.
        RuxAudioManagerPulseStopPlaybackDeviceDetector(RuxAudioManagerPulseGetInstance());
    }
    // Under ALSA a pass still running when the flag was cleared finds the wake at its sleep.
    RuxInterruptableSleeperWake(&platform.pause);
    if (platform.detectorConstructed)
    {
        RuxThreadJoin(&platform.detector);
        RuxThreadDestruct(&platform.detector);
        platform.detectorConstructed = false;
    }
}

RuxAudioPlaybackDevice* RuxAudioPlaybackManagerGetDefaultDevice_(
    RuxAudioPlaybackManagerInternal* internal)
{
    const bool pulse = internal->PlatformState().pulseAudio;
    for (size_t i = 0; i < internal->CountLocked(); ++i)
    {
        RuxAudioPlaybackDevice* speaker = internal->AtLocked(i);
        if (speaker->isVirtual)
            continue;
        const char* id = RuxStringCStr(&speaker->id);
        if (pulse ? RuxAudioManagerPulseIsDefaultSink(RuxAudioManagerPulseGetInstance(), id)
                  : std::strcmp(id, "default") == 0)
            return speaker;
    }
    return nullptr;
}

void RuxAudioPlaybackManagerInternalUpdateVirtualDevice_(RuxAudioPlaybackManagerInternal* internal)
{
    for (size_t i = 0; i < internal->CountLocked(); ++i)
    {
        RuxAudioPlaybackDevice* speaker = internal->AtLocked(i);
        if (speaker->isVirtual || !RuxAudioPlaybackDeviceIsStarted(speaker))
            continue;
        if (!RuxAudioPlaybackDeviceRestart_(speaker))
            RUX_SPK_LOG(RUX_LOG_ERROR, "Failed to restart playback device %s",
                        RuxStringCStr(&speaker->physicalId));
    }
}
