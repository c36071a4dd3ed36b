// Audio settings of the client core. Requests run on the caller's thread and in-events on the
// event thread; both may touch the same settings, and every object touched here (configuration
// store, selection manager, microphone, gain control, suppressors, renderer) keeps its own lock,
// so nothing here takes one.

#include "AppLogicAudio.h"

#include <string.h>

#include <memory>

#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicDevices.h"
#include "AppLogicInternal.h"
#include "AppLogicMuteState.h"
#include "DeviceDetail.h"
#include "DeviceSelectionManager.h"
#include "NabroClientCodes.h"
#include "RuxAppCapturer.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioDebugDialog.h"
#include "RuxAudioNS.h"
#include "RuxAudioOldAgc.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxLog.h"
#include "RuxString.h"

namespace
{
constexpr uint32_t kAudioOk = NABRO_CLIENT_REQUEST_RESULT_OK;
// Also returned by SetSpeakerVolume when there is neither a call nor a speaker test, although the
// value has been handed to the configuration by then. A refusal there means "not applied to the
// device", not "discarded".
constexpr uint32_t kAudioNotNow = NABRO_CLIENT_REQUEST_RESULT_REFUSED;
constexpr uint32_t kAudioWrongSize = NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
// Converts between the stored microphone gain (0 to 65535) and the capturer's volume by integer
// division: 65535 / 655 is 100, 32768 / 655 is 50, and anything below 655 becomes 0. The way back
// multiplies, so 100 reads as 65500, not 65535.
constexpr uint32_t kAudioMicGainDivisor = 655;
// "Microphone Volume" of the system's store, which this platform never has.
constexpr uint32_t kAudioRoomMicMasterVolume = 16384;
// Handed to AppLogicSendUserMessage when StartAudioCapt has a call and a selected microphone but
// capture does not start.
constexpr uint32_t kAudioCaptureFailedMessage = 35;

// Who does gain control and echo cancellation: the client's own code, the system, or the system
// with the own code as fallback. There is no name for 2. The Apply functions send it, like other
// unnamed values, to their default branch, which runs both.
enum AudioMethod : uint32_t
{
    // Also the method in force without a configuration store, because AudioMethodSetting then
    // answers 0.
    AUDIO_METHOD_OWN = 0,
    AUDIO_METHOD_OS = 1,
    AUDIO_METHOD_OS_OR_OWN = 3,
};

// Null when the framework, its capturer or the microphone is missing. A non-null answer therefore
// proves that appFramework is set, and several callers dereference the framework on the strength
// of that alone.
RuxAudioCapturer* AudioMicrophone(AppLogic* logic)
{
    RuxAppObj* framework = logic->appFramework;
    return framework && framework->appCapturer ? RuxAppCapturerGetMicrophone(framework->appCapturer)
                                               : nullptr;
}

RuxAudioPlaybackDevice* AudioSpeaker(AppLogic* logic)
{
    RuxAppObj* framework = logic->appFramework;
    return framework && framework->appRenderer ? RuxAppRendererGetSpeakers(framework->appRenderer)
                                               : nullptr;
}

// May return null, unlike AudioMicName. The result goes to the volume conversions, which test for
// null and then use the general scale.
const char* AudioSpeakerName(RuxAudioPlaybackDevice* speaker)
{
    return speaker ? RuxAudioPlaybackDeviceGetName(speaker) : nullptr;
}

// Turns a missing microphone or name into an empty string, because the result is used as a %s
// argument and as the source of strncpy, neither of which accepts null.
const char* AudioMicName(RuxAudioCapturer* microphone)
{
    const char* name = microphone ? RuxAudioCapturerGetName(microphone) : nullptr;
    return name ? name : "";
}

// True when the configuration leaves the system's microphone level alone. The raise and the saving
// of the level are then skipped, and CheckMicrophoneMasterVolume reports a low level instead.
// Without a configuration the answer is false, so raising is permitted.
bool AudioDoNotChangeMaster(AppLogic* logic)
{
    return logic->configuration &&
           AppConfigurationGetDoNotChangeMicMasterVolumeV01(logic->configuration);
}

uint32_t AudioMethodSetting(AppLogic* logic)
{
    return logic->configuration ? AppConfigurationGetAecAgcMethod(logic->configuration) : 0;
}

// The size must match exactly, and on failure *value is left untouched. The copy goes through
// memcpy because the caller's buffer is a plain void pointer with no promise of alignment.
bool AudioReadVolumeRecord(void* record, size_t size, uint32_t* value)
{
    if (!record || size != sizeof(uint32_t))
        return false;
    memcpy(value, record, sizeof *value);
    return true;
}

// Does no checks of its own: the caller must already have verified that the record is non-null and
// four bytes long.
void AudioWriteVolumeRecord(void* record, uint32_t value)
{
    memcpy(record, &value, sizeof value);
}

uint32_t AudioWrongSizeLogged()
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
    return kAudioWrongSize;
}

void AudioSendMuteState(AppLogic* logic, uint32_t event, bool muted, uint32_t result)
{
    AppMuteStateRecord record;
    // The record leaves as raw bytes, so it is cleared whole first. Padding and fields not set
    // here then go out as zero rather than as stack contents.
    memset(&record, 0, sizeof record);
    record.muted = muted ? 1 : 0;
    record.result = result;
    AppLogicSendOutEvent(logic, event, &record, sizeof record);
}

// The selection manager's name of the selected microphone; empty when there is none.
struct AudioSelectedName
{
    // Must stay declared before built. Members are initialised in declaration order, and the
    // initialiser of built constructs the string in place, which a later zeroing of text would
    // wipe out.
    RuxString text{};
    bool built = false;
    bool found = false;
    AudioSelectedName(AppLogic* logic, uint32_t type)
        : built(RuxStringConstructDefault(&text, logic->allocator) != nullptr)
    {
        // The test of built comes first so that a string that was never constructed is not filled
        // or read. A successful lookup with an empty name counts as not found.
        found = built && DeviceSelectionManagerGetSelectedDeviceName(type, &text) &&
                RuxStringCStr(&text)[0] != '\0';
    }
    ~AudioSelectedName()
    {
        // Destructs the string only if its construction succeeded.
        if (built)
            RuxStringDestruct(&text);
    }
    // The pointer refers to the string held by this object, so it must not be kept beyond the
    // object's lifetime.
    const char* CStr() const { return built ? RuxStringCStr(&text) : ""; }
};

// Rates a system feature of a microphone: 0 is absent, 1 is present but fixed, 2 is present and
// switchable. A failed query counts as the weaker answer, so an error from has gives 0 and an
// error from changeable gives 1.
uint32_t AudioCapability(RuxAudioCapturer* microphone, bool (*has)(RuxAudioCapturer*, bool*),
                         bool (*changeable)(RuxAudioCapturer*, bool*))
{
    bool present = false;
    if (!microphone || !has(microphone, &present) || !present)
        return 0;
    bool switchable = false;
    return changeable(microphone, &switchable) && switchable ? 2 : 1;
}

// ---- The system's own processing of a microphone (capability 1 or 2) ----
enum class AudioOsState
{
    Off,
    On,
    Unknown,
};

// Lets AudioApplyOsFeature serve gain control and echo cancellation with the same code. The label
// goes into its log lines, and get and set report failure by returning false.
struct AudioOsFeature
{
    const char* label;
    bool (*get)(RuxAudioCapturer*, bool*);
    bool (*set)(RuxAudioCapturer*, bool);
};

const AudioOsFeature kAudioOsAgc{"OS AGC", RuxAudioCapturerGetAutoGain,
                                 RuxAudioCapturerSetAutoGain};
const AudioOsFeature kAudioOsAec{"OS Echo cancellation", RuxAudioCapturerGetVoiceProcessing,
                                 RuxAudioCapturerSetVoiceProcessing};

const char* AudioOnOff(bool on)
{
    return on ? "on" : "off";
}

// Reads the feature and, when it is switchable, switches it to the wanted state. The answer is
// the state it is in afterwards.
AudioOsState AudioApplyOsFeature(const AudioOsFeature& feature, RuxAudioCapturer* microphone,
                                 uint32_t capability, bool want)
{
    const char* name = AudioMicName(microphone);
    bool on = false;
    if (!feature.get(microphone, &on))
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Failed to read %s state of %s", feature.label,
                name);
        // Unknown is neither On nor Off. For the "system or own" method it does not count as On,
        // so the own processing takes over when the system's state cannot be read.
        return AudioOsState::Unknown;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "%s of %s is %s", feature.label, name,
            AudioOnOff(on));
    const AudioOsState now = on ? AudioOsState::On : AudioOsState::Off;
    // With capability 1 the current state is the final one, whatever was wanted. A fixed feature
    // that is on still answers On, which is enough for the "system or own" method to leave the own
    // processing off.
    if (capability != 2)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "%s of %s cannot be changed and remains %s",
                feature.label, name, AudioOnOff(on));
        return now;
    }
    if (on == want)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "%s of %s remains %s", feature.label, name,
                AudioOnOff(on));
        return now;
    }
    // A stopped microphone is not switched, so callers start capture before they apply these
    // settings. The answer is the old state: wanting On from Off gives Off here.
    if (!RuxAudioCapturerIsRunning(microphone))
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                "%s of %s is not switched %s because the microphone is not started", feature.label,
                name, AudioOnOff(want));
        return now;
    }
    // After a failed switch the state read at the beginning is reported as still valid. It is not
    // read again.
    if (!feature.set(microphone, want))
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Failed to switch %s of %s %s", feature.label,
                name, AudioOnOff(want));
        return now;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "%s of %s is switched %s", feature.label, name,
            AudioOnOff(want));
    return want ? AudioOsState::On : AudioOsState::Off;
}

// ---- The client's own gain control and echo suppressor ----
RuxAudioOldAgc* AudioAgc(AppLogic* logic)
{
    // Dereferences the framework without a check. Callers must have established that it exists,
    // either directly or through LogicIsMicrophoneActive or LogicIsMicrophoneInCall. The result
    // may be null and is tested at each use.
    return RuxAppCapturerGetAgc(logic->appFramework->appCapturer);
}

bool AudioOwnAgcOn(AppLogic* logic)
{
    RuxAudioOldAgc* agc = AudioAgc(logic);
    return agc && RuxAudioOldAgcIsEnabled(agc);
}

void AudioOwnAgcSwitch(AppLogic* logic, bool on)
{
    if (RuxAudioOldAgc* agc = AudioAgc(logic))
    {
        if (on)
            RuxAudioOldAgcEnable(agc);
        else
            RuxAudioOldAgcDisable(agc);
    }
}

RuxAppParticipant** AudioParticipant(AppLogic* logic)
{
    // Gives the address of the framework's pointer field, not the participant itself, so the
    // framework must exist. The echo suppressor functions take it in this form.
    return &logic->appFramework->appParticipant;
}

bool AudioOwnAecOn(AppLogic* logic)
{
    return RuxAppParticipantIsEchoSuppressorOn(AudioParticipant(logic));
}

// Switching the suppressor on resets its state; switching it off leaves the noise suppressor
// with an estimate made on suppressed frames, so that one starts again as well.
void AudioOwnAecSwitch(AppLogic* logic, bool on)
{
    if (on)
    {
        RuxAppParticipantEnableEchoSuppressor(AudioParticipant(logic));
        return;
    }
    RuxAppParticipantDisableEchoSuppressor(AudioParticipant(logic));
    RuxAudioNoiseSuppressor* noise =
        RuxAppCapturerGetNoiseSuppressor(logic->appFramework->appCapturer);
    // A noise suppressor that is off is left alone; one that is on begins a new estimate from
    // unsuppressed sound.
    if (noise && RuxAudioNoiseSuppressorIsEnabled(noise))
        RuxAudioNoiseSuppressorReset(noise);
}

// Switches the own gain control on only if it is off, so one that is already running is not
// enabled a second time. The two texts are for these two outcomes and differ between the methods
// that call this.
void AudioOwnAgcOnWithLines(AppLogic* logic, const char* switched, const char* remained)
{
    if (!AudioOwnAgcOn(logic))
    {
        AudioOwnAgcSwitch(logic, true);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), switched);
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), remained);
    }
}

void AudioOwnAecOnWithLines(AppLogic* logic)
{
    // The test matters beyond logging: enabling resets the suppressor's state, so one that is
    // already running has to be left as it is to keep what it has adapted to.
    if (!AudioOwnAecOn(logic))
    {
        AudioOwnAecSwitch(logic, true);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Nabro Internal Echo cancellation is activated");
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Nabro Internal Echo cancellation remain activated");
    }
}

// A microphone whose system has echo cancellation must not run with it switched off: the stored
// flag is forced on. True when it was.
bool AuditEchoCancellationState(AppLogic* logic, RuxAudioCapturer* microphone)
{
    // Looks at the manager's stored flag, not at what the caller is about to apply. Nothing
    // happens if the system offers no echo cancellation (capability 0) or the flag is already on.
    if (GetOsAecCapability(microphone) == 0 || DeviceSelectionManagerEchoCancellationEnabled())
        return false;
    if (logic->configuration)
        AppConfigurationSetEchoCancellation(logic->configuration, true);
    // The manager takes both flags in one call, so the current gain control flag is passed back
    // unchanged. The last argument tells it whether the call state is other than idle.
    if (!DeviceSelectionManagerSetAudioSetting(true, DeviceSelectionManagerAgcEnabled(),
                                               logic->callState.load() != APP_STATE_IDLE))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to disable echo cancellation on device manager DB");
    if (LogicIsMicrophoneActive(logic))
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Disabled status of AEC for %s is not valid. Enabling AEC for this device.",
                AudioMicName(microphone));
    // True even if storing the flag failed: ApplyEchoCancellation must still switch echo
    // cancellation on for this microphone.
    return true;
}
}  // namespace

// ---- Conversions and conditions ----

uint32_t SpeakerVolumeToPercent(uint32_t value, const char* speakerName)
{
    // The scale is the percentage at full volume before compression: 150 for speakers matched by
    // name, 200 for others and for a null name. SpeakerPercentToVolume has to use the same rule,
    // or the two functions stop being inverses.
    const uint32_t boost = speakerName && strstr(speakerName, "Chat 50") ? 150 : 200;
    // Volumes are 16-bit, so higher bits are dropped. This also keeps the product below within 32
    // bits: 200 * 65535 is 13107000.
    const uint32_t v = value & 0xFFFFu;
    uint32_t p = boost * v / 65535u;
    // Rounds to the nearest percent by looking at the remainder. On the 200 scale 49151 gives 149
    // with remainder 65485, so it becomes 150. This makes up for the truncation in
    // SpeakerPercentToVolume, which turns 150 into 49151.
    if (boost * v - 65535u * p > 32766u)
        ++p;
    // The part above 100 is compressed to the scale's own headroom. On the 200 scale the factor is
    // 1 and nothing changes; on the 150 scale it is one half, so 65535 gives 150 and then 100 + 50
    // * 50 / 100 = 125.
    if (p > 100)
        p = 100 + (p - 100) * (boost - 100) / 100;
    return p;
}

// Inverse of SpeakerVolumeToPercent. Its input range is 0 to 200 on the general scale and 0 to 125
// on the 150 scale, both mapping to 0 to 65535.
uint32_t SpeakerPercentToVolume(uint32_t percent, const char* speakerName)
{
    const uint32_t boost = speakerName && strstr(speakerName, "Chat 50") ? 150 : 200;
    uint32_t value;
    if (percent > 100)
    {
        // Undoes the compression above 100 before scaling. For 125 on the 150 scale q is 2500 / 50
        // + 100 = 150, which gives 65535; on the 200 scale q equals percent.
        const uint32_t q = (100u * percent - 10000u) / (boost - 100) + 100;
        value = q * 65535u / boost;
    }
    else
    {
        // Up to 100 the scale is linear and truncated: 100 gives 32767 on the 200 scale and 43690
        // on the 150 scale.
        value = percent * 65535u / boost;
    }
    return value & 0xFFFFu;
}

// Active means a microphone exists and is used by a call or by the microphone test. Volume and
// mute work on this condition, whereas gain control and echo cancellation need the stricter
// LogicIsMicrophoneInCall.
bool LogicIsMicrophoneActive(AppLogic* logic)
{
    return AudioMicrophone(logic) &&
           (logic->appFramework->localParticipant || logic->microphoneTestRunning.load());
}

// Leaves the microphone test out, so settings guarded by this do not reach the device during a
// test made outside a call.
bool LogicIsMicrophoneInCall(AppLogic* logic)
{
    return AudioMicrophone(logic) && logic->appFramework->localParticipant;
}

// The framework test has to come first, since the helper behind it dereferences the framework.
bool LogicIsOwnEchoSuppressorOn(AppLogic* logic)
{
    return logic->appFramework && AudioOwnAecOn(logic);
}

bool LogicIsOwnAgcOn(AppLogic* logic)
{
    return logic->appFramework && AudioOwnAgcOn(logic);
}

uint32_t GetOsAgcCapability(RuxAudioCapturer* microphone)
{
    return AudioCapability(microphone, RuxAudioCapturerHasAutoGain,
                           RuxAudioCapturerIsAutoGainChangeable);
}

uint32_t GetOsAecCapability(RuxAudioCapturer* microphone)
{
    return AudioCapability(microphone, RuxAudioCapturerHasVoiceProcessing,
                           RuxAudioCapturerIsVoiceProcessingChangeable);
}

// ---- Speaker volume ----

void ApplySpeakerVolumeToDevice(AppLogic* logic)
{
    RuxAppObj* framework = logic->appFramework;
    if (!framework || !logic->configuration)
        return;
    const uint32_t value = AppConfigurationGetSpeakerVolume(logic->configuration);
    // Without a speaker the name is null and the general 200 scale applies.
    const uint32_t percent = SpeakerVolumeToPercent(value, AudioSpeakerName(AudioSpeaker(logic)));
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
            "Volume scale value %u normalized to %u%% to apply to audio device", value, percent);
    // The gain is pushed only while sound is being played for a call or a speaker test. At other
    // times the value just stays in the configuration.
    if (framework->localParticipant || logic->speakerTestRunning.load())
        RuxAppRendererSetPlaybackGain(framework->appRenderer, percent);
}

uint32_t SetSpeakerVolume(AppLogic* logic, void* record, size_t size)
{
    uint32_t value = 0;
    if (!AudioReadVolumeRecord(record, size, &value))
        return kAudioWrongSize;
    uint32_t result = kAudioOk;
    RuxAppObj* framework = logic->appFramework;
    if (framework && framework->localParticipant)
    {
        // In a call the value is moved onto a whole percent and written back to the caller's
        // record, so that caller, configuration and device agree. On the 200 scale 40000 becomes
        // 122%, which is 39976.
        const char* name = AudioSpeakerName(AudioSpeaker(logic));
        const uint32_t percent = SpeakerVolumeToPercent(value, name);
        value = SpeakerPercentToVolume(percent, name);
        AudioWriteVolumeRecord(record, value);
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                "Normalized volume %u%% converted to %u scale value", percent, value);
    }
    else if (!logic->speakerTestRunning.load())
    {
        // Refused, but the value is still stored below, so a later call of
        // ApplySpeakerVolumeToDevice can use it.
        result = kAudioNotNow;
    }
    // A failure to store is only logged and does not change the result. It must be attempted
    // before the apply step, which reads the volume back from the configuration rather than taking
    // it as a parameter.
    if (!logic->configuration || !AppConfigurationSetSpeakerVolume(logic->configuration, value))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "AppConfigurationSetSpeakerVolume() returned error!");
    if (result == kAudioOk)
        ApplySpeakerVolumeToDevice(logic);
    return result;
}

uint32_t GetSpeakerVolume(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return kAudioWrongSize;
    RuxAppObj* framework = logic->appFramework;
    if (!framework)
        return kAudioNotNow;
    uint32_t value = 0;
    // With a speaker present the answer comes from the renderer's actual gain, converted on that
    // speaker's scale. Otherwise the stored value is used, or 0 without a configuration.
    if (RuxAudioPlaybackDevice* speaker = AudioSpeaker(logic))
        value = SpeakerPercentToVolume(RuxAppRendererGetPlaybackGain(framework->appRenderer),
                                       AudioSpeakerName(speaker));
    else if (logic->configuration)
        value = AppConfigurationGetSpeakerVolume(logic->configuration);
    AudioWriteVolumeRecord(record, value);
    return kAudioOk;
}

uint32_t GetSpeakerMute(AppLogic* logic, void* record, size_t size)
{
    // The mute record is a single byte, unlike the four-byte volume records.
    if (!record || size != 1)
        return kAudioWrongSize;
    *static_cast<uint8_t*>(record) = logic->speakerMuted.load() ? 1 : 0;
    return kAudioOk;
}

// ---- Microphone volume ----

void ApplyMicrophoneStreamVolume(AppLogic* logic)
{
    if (!LogicIsMicrophoneInCall(logic) || !logic->configuration)
        return;
    // Scales the stored gain down to the capturer's range, so 65535 sets 100. The configuration
    // keeps the unscaled value.
    RuxAudioCapturerSetVolume(
        AudioMicrophone(logic),
        AppConfigurationGetMicrophoneStreamVolumeGain(logic->configuration) / kAudioMicGainDivisor);
}

// Sets the stream volume from the configuration, then raises the system's level if it is below the
// floor. The remember flag decides whether the level before that raise is kept for
// LogicRestoreMicMasterVolume.
void ApplyMicrophoneVolume(AppLogic* logic, bool remember)
{
    ApplyMicrophoneStreamVolume(logic);
    LogicUpdateMicrophoneMasterVolume(logic, remember);
}

uint32_t SetMicrophoneVolume(AppLogic* logic, void* record, size_t size)
{
    uint32_t requested = 0;
    if (!AudioReadVolumeRecord(record, size, &requested))
        return kAudioWrongSize;
    // Clamped before the gain control test below, so a request of 70000 counts as 65535 and passes
    // as one of the two permitted end values. The caller's record is not rewritten.
    const uint32_t value = requested > 65535u ? 65535u : requested;
    const bool active = LogicIsMicrophoneActive(logic);
    // While gain control drives an active microphone, only the two ends, 0 and 65535, may be set
    // by hand. The refusal comes before anything is stored, so the earlier volume stays in the
    // configuration.
    if (active && DeviceSelectionManagerAgcEnabled() && value != 0 && value != 65535u)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Mic volume change is not allowed when AGC is ON");
        return APP_LOGIC_MIC_VOLUME_AGC_REFUSED;
    }
    if (!logic->configuration ||
        !AppConfigurationSetMicrophoneMasterVolume(logic->configuration, value))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "AppConfigurationSetMicrophoneMasterVolume() returned error!");
    if (!logic->configuration ||
        !AppConfigurationSetMicrophoneStreamVolumeGain(logic->configuration, value))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "AppConfigurationSetMicrophoneStreamVolumeGain() returned error!");
    // An inactive microphone gets the stored value later, when StartAudioCapt applies the volume.
    if (active)
        ApplyMicrophoneVolume(logic, true);
    return kAudioOk;
}

uint32_t GetMicrophoneVolume(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return kAudioWrongSize;
    const uint32_t stored =
        logic->configuration ? AppConfigurationGetMicrophoneStreamVolumeGain(logic->configuration)
                             : 0;
    uint32_t value = stored;
    // An active microphone is asked directly, since its volume may differ from the stored one. The
    // answer moves in steps of 655, so a device at 100 reads as 65500 even if 65535 was stored.
    // With a level that must not be changed, the stored value is returned.
    if (!AudioDoNotChangeMaster(logic) && LogicIsMicrophoneActive(logic))
        value = RuxAudioCapturerGetVolume(AudioMicrophone(logic)) * kAudioMicGainDivisor;
    AudioWriteVolumeRecord(record, value);
    return kAudioOk;
}

// ---- Master volume ----

void SaveMicMasterVolume(AppLogic* logic)
{
    if (AudioDoNotChangeMaster(logic))
        return;
    RuxAudioCapturer* microphone = AudioMicrophone(logic);
    uint32_t volume = 0;
    // The device is queried before the lock is taken, and a failed read leaves the previously
    // saved level in place.
    if (microphone && RuxAppGetMicrophoneMasterVolume(microphone, &volume))
    {
        std::lock_guard<std::mutex> lock(logic->micMasterVolumeLock);
        logic->savedMicMasterVolume = volume;
    }
}

// Raises the system's microphone level to the floor if it is below it, and never lowers it. With
// remember set, the first successful raise records the old level, which
// LogicRestoreMicMasterVolume puts back later.
void LogicUpdateMicrophoneMasterVolume(AppLogic* logic, bool remember)
{
    if (AudioDoNotChangeMaster(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Configured for not changing microphone master volume");
        return;
    }
    // In a call, or under the pre-call microphone test (which restores the level at its end).
    if (!LogicIsMicrophoneActive(logic))
        return;
    // More than a name for the log: if the manager has no selected microphone, or its name is
    // empty, the level is not touched.
    AudioSelectedName name(logic, DEVICE_TYPE_MICROPHONE);
    if (!name.found)
        return;
    RuxAudioCapturer* microphone = AudioMicrophone(logic);
    // From here on this decides only whether the log lines are written. The raise itself does not
    // depend on it.
    const bool active = LogicIsMicrophoneActive(logic);
    uint32_t volume = 0;
    if (!RuxAppGetMicrophoneMasterVolume(microphone, &volume))
    {
        if (active)
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Failed to read microphone master volume of %s", name.CStr());
        return;
    }
    // A level exactly at the floor is sufficient and is kept.
    if (volume >= APP_LOGIC_MIC_MASTER_VOLUME_FLOOR)
    {
        if (active)
            RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                    "Microphone master volume of %s is kept at %d", name.CStr(),
                    static_cast<int>(volume));
        return;
    }
    if (active)
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Setting microphone master volume of %s from %d to minimum required value (%d)",
                name.CStr(), static_cast<int>(volume),
                static_cast<int>(APP_LOGIC_MIC_MASTER_VOLUME_FLOOR));
    // The old level is recorded only after the device accepted the new one. If the raise fails,
    // micMasterVolumeRaised is not set here and there is nothing to undo.
    if (RuxAppSetMicrophoneMasterVolume(microphone, APP_LOGIC_MIC_MASTER_VOLUME_FLOOR))
    {
        if (remember)
        {
            // The level to go back to is the one this raise starts from. The one read when the
            // microphone was selected is gone once a restore has used it (a second microphone test
            // on the same microphone would go back to 0), and is unread when that read failed.
            std::lock_guard<std::mutex> lock(logic->micMasterVolumeLock);
            // The exchange returns the previous flag, so only the first raise since the last
            // restore saves its level. A later raise would otherwise overwrite the original level
            // with one read in between.
            if (!logic->micMasterVolumeRaised.exchange(true))
                logic->savedMicMasterVolume = volume;
        }
        if (active)
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Changed microphone master volume of %s from %d to minimum required value (%d)",
                    name.CStr(), static_cast<int>(volume),
                    static_cast<int>(APP_LOGIC_MIC_MASTER_VOLUME_FLOOR));
    }
    else if (active)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Failed to change microphone master volume of %s from %d to minimum required value "
                "(%d)",
                name.CStr(), static_cast<int>(volume),
                static_cast<int>(APP_LOGIC_MIC_MASTER_VOLUME_FLOOR));
    }
}

void LogicRestoreMicMasterVolume(AppLogic* logic)
{
    // Taken together, so that of two threads ending the test only one restores, and with the
    // volume saved before the raise (never the 0 the other one left).
    bool raised = false;
    uint32_t savedVolume = 0;
    {
        std::lock_guard<std::mutex> lock(logic->micMasterVolumeLock);
        raised = logic->micMasterVolumeRaised.exchange(false);
        savedVolume = logic->savedMicMasterVolume;
        logic->savedMicMasterVolume = 0;
    }
    RuxAudioCapturer* microphone = AudioMicrophone(logic);
    // If nothing was raised, the device's level is left alone. If the microphone has gone, the
    // flag and level have already been consumed above, so a later call will not apply them to
    // another device.
    if (raised && microphone)
    {
        const char* name = AudioMicName(microphone);
        const int saved = static_cast<int>(savedVolume);
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Restoring microphone master volume of %s to (%d)", name, saved);
        // Runs after the lock is released, so the device call does not hold up threads that save a
        // level.
        if (RuxAppSetMicrophoneMasterVolume(microphone, savedVolume))
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Restored microphone master volume of %s to %d", name, saved);
        else
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Failed to restore microphone master volume of %s to %d", name, saved);
    }
}

void CheckMicrophoneMasterVolume(AppLogic* logic)
{
    RuxAudioCapturer* microphone = AudioMicrophone(logic);
    // The counterpart of LogicUpdateMicrophoneMasterVolume: that one acts when the level may be
    // changed, this one only when it may not, by telling the client that the level is low.
    if (!AudioDoNotChangeMaster(logic) || !microphone)
        return;
    const char* name = AudioMicName(microphone);
    uint32_t volume = 0;
    if (!RuxAppGetMicrophoneMasterVolume(microphone, &volume))
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Failed to read master volume of %s", name);
        return;
    }
    // A level equal to the limit counts as low and is reported.
    if (volume > APP_LOGIC_MIC_MASTER_VOLUME_LOW)
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Master volume of %s is %d", name,
                static_cast<int>(volume));
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Sending low master volume (%d) event for %s",
            static_cast<int>(volume), name);
    AppLowMasterVolumeRecord report;
    memset(&report, 0, sizeof report);
    report.type = DEVICE_TYPE_MICROPHONE;
    report.volume = volume;
    // Copies at most one byte less than the field holds. The cleared record supplies the
    // terminator, so a longer name arrives cut off but still terminated.
    strncpy(report.name, name, sizeof report.name - 1);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202110, &report,
                         sizeof report);
}

// ---- Capture start ----

bool StartAudioCapt(AppLogic* logic)
{
    RuxAppObj* framework = logic->appFramework;
    // The conditions here and below end the start quietly, with no message to the user: no
    // framework, no selected microphone, framework not ready, or no call. Only a real attempt that
    // fails is reported.
    if (!framework || !logic->micSelected.load())
        return false;
    if (!logic->appFrameworkReady || !framework->localParticipant)
        return false;
    RuxAudioCapturer* microphone = AudioMicrophone(logic);
    bool started = false;
    if (microphone)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Starting audio capture using mic %s",
                AudioMicName(microphone));
        started = RuxAppCapturerStartAudio(framework->appCapturer);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "returned from RuxAppCapturerStartAudio()");
    }
    // Also reached when there is no microphone object although one is marked as selected.
    if (!started)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxAppCapturerStartAudio() returned error!");
        AppLogicSendUserMessage(logic, kAudioCaptureFailedMessage, nullptr);
        return false;
    }
    // Has to follow the start of capture, because AudioApplyOsFeature does not switch the system's
    // processing on a microphone that is not running.
    ApplyAecAndAgc(logic);
    ApplyMicrophoneVolume(logic, true);
    // Takes effect only in the configuration where the step before it leaves the level alone, so a
    // low level is either raised or reported, not both.
    CheckMicrophoneMasterVolume(logic);
    if (logic->roomSystemMode && logic->configuration)
        AppConfigurationSetMicrophoneMasterVolume(logic->configuration, kAudioRoomMicMasterVolume);
    // Checked again after the steps above, since the call may have ended on another thread in the
    // meantime.
    if (LogicIsMicrophoneActive(logic))
    {
        RuxAudioCapturerUnmute(microphone);
        if (RuxAudioOldAgc* agc = AudioAgc(logic))
            RuxAudioOldAgcClearHold(agc);
    }
    return true;
}

// ---- Mute ----

void MicrophoneMute(AppLogic* logic)
{
    if (LogicIsMicrophoneActive(logic))
    {
        // The hold is set before the sound stops; MicrophoneUnmute clears it before the sound
        // returns. This function neither changes micMuted nor sends an event, both of which belong
        // to SetMicrophoneMute.
        if (RuxAudioOldAgc* agc = AudioAgc(logic))
            RuxAudioOldAgcSetHold(agc);
        RuxAppCapturerMuteMicrophone(logic->appFramework->appCapturer);
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Microphone is muted");
}

void MicrophoneUnmute(AppLogic* logic)
{
    if (LogicIsMicrophoneActive(logic))
    {
        if (RuxAudioOldAgc* agc = AudioAgc(logic))
            RuxAudioOldAgcClearHold(agc);
        RuxAppCapturerUnmuteMicrophone(logic->appFramework->appCapturer);
        // In a call, capture is started again after unmuting, and the result is not checked. The
        // microphone test does not take this step.
        if (LogicIsMicrophoneInCall(logic))
            RuxAppCapturerStartAudio(logic->appFramework->appCapturer);
    }
    // Comes after capture has been started, because the system's features can only be switched on
    // a running microphone. Outside a call it changes nothing on the device.
    ApplyAecAndAgc(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Microphone is unmuted");
}

void SetMicrophoneMute(AppLogic* logic, bool mute)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Microphone will be %s", mute ? "muted" : "unmuted");
    // While the server holds the microphone muted only the user's flag changes.
    if (!logic->micMutedByServer.load())
    {
        if (mute)
            MicrophoneMute(logic);
        else
            MicrophoneUnmute(logic);
    }
    // The user's wish is recorded even while the server's mute is in force, and the event reports
    // that wish rather than the state of the device.
    logic->micMuted = mute;
    AudioSendMuteState(logic, NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, logic->micMuted.load(), 0);
}

void SetSpeakerMute(AppLogic* logic, bool mute)
{
    if (!logic->appFramework)
    {
        // Without a framework nothing can be muted. The client still gets an answer, with result 1
        // and "not muted", and the stored flag keeps its value.
        AudioSendMuteState(logic, NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, false, 1);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "mute flag is %s", mute ? "RUX_TRUE" : "RUX_FALSE");
    if (mute)
        MuteSpeaker(logic);
    else
        UnmuteSpeaker(logic);
    logic->speakerMuted = mute;
    AudioSendMuteState(logic, NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, logic->speakerMuted.load(),
                       0);
}

// ---- Gain control and echo cancellation ----

void ApplyAgcSettingToDevice(AppLogic* logic, bool enable)
{
    if (!logic->appFramework)
        return;
    // Settings reach only a microphone that is in a call. StartAudioCapt applies them when capture
    // begins, so nothing is lost by returning here.
    if (!LogicIsMicrophoneInCall(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "No mic selected to apply the AGC setting");
        return;
    }
    RuxAudioCapturer* microphone = AudioMicrophone(logic);
    const uint32_t capability = GetOsAgcCapability(microphone);
    const uint32_t method = AudioMethodSetting(logic);
    // Disabling ignores the method: both the own gain control and a switchable system one are
    // turned off. A fixed system one (capability 1) keeps its state.
    if (!enable)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Configured for disabling AGC.");
        if (AudioOwnAgcOn(logic))
        {
            AudioOwnAgcSwitch(logic, false);
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Nabro internal AGC is disabled for this microphone");
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Nabro internal AGC remain disabled for this microphone");
        }
        if (capability == 0)
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "OS AGC is not supported for this microphone");
        else
            AudioApplyOsFeature(kAudioOsAgc, microphone, capability, false);
        return;
    }
    switch (method)
    {
        case AUDIO_METHOD_OS:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Enabling AGC and Configured for OS AGC.");
            // The own gain control goes off first, so the two do not work on the same signal. If
            // the system has none, the microphone then runs without gain control, as this method
            // has no fallback.
            if (AudioOwnAgcOn(logic))
            {
                AudioOwnAgcSwitch(logic, false);
                RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Disabled nabro internal AGC");
            }
            if (capability == 0)
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                             "OS AGC is not available for this microphone");
            else
                AudioApplyOsFeature(kAudioOsAgc, microphone, capability, true);
            break;
        case AUDIO_METHOD_OS_OR_OWN:
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Enabling AGC and Configured for OS or Nabro AGC.");
            // Switched off before the system's state is known, and on again below if the system
            // does not take over.
            if (AudioOwnAgcOn(logic))
            {
                AudioOwnAgcSwitch(logic, false);
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Disabled nabro internal AGC");
            }
            const bool osOn =
                capability != 0 &&
                AudioApplyOsFeature(kAudioOsAgc, microphone, capability, true) == AudioOsState::On;
            // Covers a system feature that is absent, fixed in the off state, unreadable, not
            // switchable because the microphone is stopped, or failing to switch. In each case the
            // own gain control is used.
            if (!osOn)
            {
                AudioOwnAgcSwitch(logic, true);
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                             "OS AGC is not available. So nabro internal AGC is enabled for this "
                             "microphone");
            }
            break;
        }
        case AUDIO_METHOD_OWN:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Enabling AGC and Configured for Nabro AGC.");
            // The system's gain control is asked to go off before the own one comes on. If it is
            // fixed in the on state it stays on, and both run.
            if (capability == 0)
                RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                             "Configured to use Nabro internal AGC. OS AGC is not supported");
            else
                AudioApplyOsFeature(kAudioOsAgc, microphone, capability, false);
            AudioOwnAgcOnWithLines(logic, "Nabro internal AGC is enabled for this microphone",
                                   "Nabro internal AGC remain enabled for this microphone");
            break;
        // Takes 2 and any value without a name: the system's gain control is switched on where
        // possible, and the own one runs in addition.
        default:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Enabling AGC and Configured for OS and Nabro AGC.");
            if (capability == 0)
                RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                             "Enable both AGC. But OS AGC is not supported");
            else
                AudioApplyOsFeature(kAudioOsAgc, microphone, capability, true);
            AudioOwnAgcOnWithLines(
                logic, "Enable both AGC. Nabro internal AGC is enabled for this microphone",
                "Enable both AGC. Nabro internal AGC remain enabled for this microphone");
            break;
    }
}

// Brings the call's microphone to the wanted state, choosing between system and own suppressor by
// the configured method. The branches mirror ApplyAgcSettingToDevice, but here the request can be
// overruled: see AuditEchoCancellationState.
void ApplyEchoCancellation(AppLogic* logic, bool enable)
{
    if (!LogicIsMicrophoneInCall(logic))
        return;
    RuxAudioCapturer* microphone = AudioMicrophone(logic);
    // A request to disable becomes one to enable if the audit had to correct the stored flag. It
    // must run before enable is first used below.
    if (AuditEchoCancellationState(logic, microphone))
        enable = true;
    const uint32_t capability = GetOsAecCapability(microphone);
    const uint32_t method = AudioMethodSetting(logic);
    // As with gain control, both kinds are switched off whatever the method is, and a fixed system
    // feature keeps its state.
    if (!enable)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "configuration is to disable AEC.");
        if (capability == 0)
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "OS Echo cancellation is not supported");
        else
            AudioApplyOsFeature(kAudioOsAec, microphone, capability, false);
        if (AudioOwnAecOn(logic))
        {
            AudioOwnAecSwitch(logic, false);
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Nabro Internal Echo cancellation is de-activated");
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Nabro Internal Echo cancellation remain de-activated");
        }
        return;
    }
    switch (method)
    {
        case AUDIO_METHOD_OS:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Enabling AEC and Configured for OS AEC.");
            if (AudioOwnAecOn(logic))
            {
                AudioOwnAecSwitch(logic, false);
                RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Nabro AEC is turned off.");
            }
            if (capability == 0)
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                             "OS Echo cancellation is not supported for this microphone");
            else
                AudioApplyOsFeature(kAudioOsAec, microphone, capability, true);
            break;
        case AUDIO_METHOD_OS_OR_OWN:
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Enabling AEC and configured for OS or Nabro AEC.");
            // Switching off and perhaps on again below means that a fallback to the own suppressor
            // starts it afresh on each pass, for instance after each unmute in a call.
            if (AudioOwnAecOn(logic))
            {
                AudioOwnAecSwitch(logic, false);
                RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Nabro AEC is turned off.");
            }
            const bool osOn =
                capability != 0 &&
                AudioApplyOsFeature(kAudioOsAec, microphone, capability, true) == AudioOsState::On;
            // The same fallback as for gain control: anything other than a confirmed On from the
            // system activates the own suppressor.
            if (!osOn)
            {
                AudioOwnAecSwitch(logic, true);
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                             "OS Echo cancellation is not supported, Nabro Internal Echo "
                             "cancellation is activated");
            }
            break;
        }
        case AUDIO_METHOD_OWN:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Enabling AEC and configured for Nabro AEC.");
            if (capability == 0)
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                             "OS Echo cancellation is not supported");
            else
                AudioApplyOsFeature(kAudioOsAec, microphone, capability, false);
            // Runs even if a fixed system feature could not be switched off just before.
            AudioOwnAecOnWithLines(logic);
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Enabling AEC and configured for both OS and Nabro AEC.");
            if (capability == 0)
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                             "OS Echo cancellation is not supported for this device");
            else
                AudioApplyOsFeature(kAudioOsAec, microphone, capability, true);
            AudioOwnAecOnWithLines(logic);
            break;
    }
}

// Brings the device in line with the flags held by the selection manager. Called after capture
// starts, after unmuting and after a change of method; outside a call neither step alters the
// microphone.
void ApplyAecAndAgc(AppLogic* logic)
{
    ApplyEchoCancellation(logic, DeviceSelectionManagerEchoCancellationEnabled());
    ApplyAgcSettingToDevice(logic, DeviceSelectionManagerAgcEnabled());
}

// The method is shared by echo cancellation and gain control, so both are applied again after a
// change. Only 0 and 3 can be stored from here, although the Apply functions also handle 1 and 2.
void OnGuiChangeAecAgcMethod(AppLogic* logic, uint32_t method)
{
    switch (method)
    {
        case AUDIO_METHOD_OWN:
        case AUDIO_METHOD_OS_OR_OWN:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "UI - AEC method is changed to %d",
                    static_cast<int>(method));
            if (logic->configuration)
                AppConfigurationSetAecAgcMethod(logic->configuration, method);
            ApplyAecAndAgc(logic);
            break;
        // The value is not stored, but the settings are applied again with the method already
        // configured. Values above 3 do not even cause that.
        case AUDIO_METHOD_OS:
        case 2:
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "GUI - Attempt to set AEC method to invalid value %d ignored",
                    static_cast<int>(method));
            ApplyAecAndAgc(logic);
            break;
        default:
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "GUI - Attempt to set AEC method to invalid value %d ignored",
                    static_cast<int>(method));
            break;
    }
}

// Compares the request with the manager's flags and acts on differences only. The device comes
// first, then the configuration, and the manager last; the old flags are read at the start because
// the final step also needs them.
void OnGuiSetAudioSetting(AppLogic* logic, bool echoCancellation, bool gainControl)
{
    const bool aec0 = DeviceSelectionManagerEchoCancellationEnabled();
    const bool agc0 = DeviceSelectionManagerAgcEnabled();
    RuxAppObj* framework = logic->appFramework;
    // A non-null microphone implies a framework, so the order of the two tests protects the
    // dereference.
    const bool withMicrophone = AudioMicrophone(logic) && framework->localParticipant;
    const bool aecChanged = echoCancellation != aec0;
    const bool agcChanged = gainControl != agc0;
    if (aecChanged)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     echoCancellation ? "Echo cancellation enabled" : "Echo cancellation disabled");
        // Must come before the manager is updated at the end. With the new "off" already stored,
        // the audit in ApplyEchoCancellation would find the flag off on a microphone with system
        // echo cancellation and turn the request into "on".
        if (withMicrophone)
            ApplyEchoCancellation(logic, echoCancellation);
        if (logic->configuration)
            AppConfigurationSetEchoCancellation(logic->configuration, echoCancellation);
    }
    if (agcChanged)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     gainControl ? "AudioAGC enabled" : "AudioAGC disabled");
        if (logic->configuration)
            AppConfigurationSetAudioAGC(logic->configuration, gainControl);
        // Gets the requested value as an argument, since the manager still holds the old flag at
        // this point.
        ApplyAgcSettingToDevice(logic, gainControl);
    }
    else if (aecChanged)
    {
        // The own suppressors share the microphone's chain: gain control goes on as it was.
        ApplyAgcSettingToDevice(logic, DeviceSelectionManagerAgcEnabled());
    }
    // Stored once for both flags, after the device steps, so the requested pair also replaces any
    // flag the audit wrote on the way.
    if (aecChanged || agcChanged)
    {
        if (!DeviceSelectionManagerSetAudioSetting(echoCancellation, gainControl,
                                                   logic->callState.load() != APP_STATE_IDLE))
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Failed to update audio setting to device manager");
    }
    // Applies when both features were off and at least one comes on: off/off to on/off sets the
    // stream volume again, on/off to on/on does not.
    if (!aec0 && !agc0 && (echoCancellation || gainControl) && LogicIsMicrophoneInCall(logic))
        ApplyMicrophoneStreamVolume(logic);
}

// ---- Recommendations ----

uint32_t GetEchoRecommendation(AppLogic*, void* record, size_t size)
{
    if (!record || size != sizeof(AppEchoRecommendationRecord))
        return AudioWrongSizeLogged();
    // The record is both question and answer. It is copied to a local, the result field is filled
    // in, and the whole is copied back, so the caller's indices return unchanged.
    AppEchoRecommendationRecord request;
    memcpy(&request, record, sizeof request);
    request.notRecommended = DeviceSelectionManagerIsEchoCancellationNotRecommended(
                                 request.microphoneIndex, request.speakerIndex)
                                 ? 1
                                 : 0;
    memcpy(record, &request, sizeof request);
    return kAudioOk;
}

uint32_t CheckDeviceRecommendation(AppLogic*, void* record, size_t size)
{
    if (!record || size != sizeof(AppDeviceRecommendationRecord))
        return AudioWrongSizeLogged();
    AppDeviceRecommendationRecord request;
    memcpy(&request, record, sizeof request);
    // The name is copied with the list under the manager's lock: the event thread may replace
    // the list (a device event) while this request runs on the caller's thread.
    auto list = std::make_unique<DeviceListRecord>();
    const char* name = "";
    // Other types are not looked up at all. They, a failed lookup and an index out of range leave
    // the name empty, and the request still succeeds, with the answer "not recommended".
    if ((request.type == DEVICE_TYPE_SPEAKER || request.type == DEVICE_TYPE_MICROPHONE ||
         request.type == DEVICE_TYPE_CAMERA) &&
        DeviceSelectionManagerGetAllDeviceDetails(request.type, list.get()) &&
        request.index < list->count && request.index < DEVICE_LIST_MAX_ENTRIES)
    {
        DeviceListEntry& entry = list->entries[request.index];
        // Guarantees termination before the name is used as a C string, even if it fills the field
        // completely.
        entry.name[sizeof entry.name - 1] = '\0';
        name = entry.name;
    }
    request.recommended =
        name[0] != '\0' && DeviceSelectionManagerIsPreferredDevice(request.type, name) ? 1 : 0;
    memcpy(record, &request, sizeof request);
    return kAudioOk;
}

// ---- Re-selection and the speaker manager ----

void ReselectAudioDevicesAfterDeviceEvent(AppLogic* logic, uint32_t type)
{
    RuxAppObj* framework = logic->appFramework;
    if (!framework)
        return;
    if (type == DEVICE_TYPE_SPEAKER)
    {
        // A device event can affect both directions, so the microphone is selected again too,
        // unless no speaker was found. ReselectAudioDeviceAfterDefaultChange differs in touching
        // only the type that changed.
        if (SelectSpeaker(logic, 0) != APP_LOGIC_NO_DEVICE)
            SelectMic(logic, 0);
        // The debug dialog keeps its own reference to a device, so it is given the new one after
        // selection, or null when none is selected.
        if (framework->audioDebugDialog)
            RuxAudioDebugDialogSetPlaybackDevice(
                framework->audioDebugDialog,
                logic->speakerSelected.load() ? AudioSpeaker(logic) : nullptr);
    }
    else if (type == DEVICE_TYPE_MICROPHONE)
    {
        // Mirror image of the speaker case: the microphone comes first, and the speaker follows
        // unless there is no microphone.
        if (SelectMic(logic, 0) != APP_LOGIC_NO_DEVICE)
            SelectSpeaker(logic, 0);
        if (framework->audioDebugDialog)
            RuxAudioDebugDialogSetCapturer(framework->audioDebugDialog, logic->micSelected.load()
                                                                            ? AudioMicrophone(logic)
                                                                            : nullptr);
    }
}

// A changed system default concerns one direction only, so the other device stays as selected.
// Types other than speaker and microphone are ignored.
void ReselectAudioDeviceAfterDefaultChange(AppLogic* logic, uint32_t type)
{
    RuxAppObj* framework = logic->appFramework;
    if (!framework)
        return;
    if (type == DEVICE_TYPE_SPEAKER)
    {
        SelectSpeaker(logic, 0);
        if (framework->audioDebugDialog)
            RuxAudioDebugDialogSetPlaybackDevice(
                framework->audioDebugDialog,
                logic->speakerSelected.load() ? AudioSpeaker(logic) : nullptr);
    }
    else if (type == DEVICE_TYPE_MICROPHONE)
    {
        SelectMic(logic, 0);
        if (framework->audioDebugDialog)
            RuxAudioDebugDialogSetCapturer(framework->audioDebugDialog, logic->micSelected.load()
                                                                            ? AudioMicrophone(logic)
                                                                            : nullptr);
    }
}

void OnGuiRestartDeviceManagerSpeaker(AppLogic* logic)
{
    // Stopped before it is started again on the same object. The start registers the callback anew
    // with logic as its context, so logic must outlive the running manager. A failed start is only
    // logged and not retried.
    RuxAudioPlaybackManagerStop(&logic->audioPlaybackManager);
    if (RuxAudioPlaybackManagerStart(&logic->audioPlaybackManager, OnAudioPlaybackManagerEvent,
                                     logic))
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "RuxAudioPlaybackManagerStart() successful!");
    else
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxAudioPlaybackManagerStart() returned error!");
}

// Takes the event and logs a warning; the selected speaker is not changed.
void OnEventSelectSpeaker(AppLogic*, const void*, size_t)
{
    RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                 "OnEventSelectSpeaker not available for this platform");
}
