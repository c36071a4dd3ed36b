// The configuration requests of the client core: see AppLogicConfiguration.h.

#include "AppLogicConfiguration.h"

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicDevices.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppWpad.h"
#include "DeviceSelectionDB.h"
#include "DeviceSelectionManager.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapWebProxy.h"
#include "RuxAppRenderer.h"
#include "RuxLocalParticipant.h"

namespace
{
using Configuration = NabroClientRequestConfiguration;

constexpr uint32_t kOk = NABRO_CLIENT_REQUEST_RESULT_OK;
constexpr uint32_t kWrongSize = NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
constexpr uint32_t kDevices = NABRO_CLIENT_CONFIGURATION_DEVICES;
// Characters without the terminator; the copy of a proxy entry passes this plus one as the buffer
// width.
constexpr size_t kProxyEntryLength = 63;

// "Proxy Settings" bits as the set handler treats them.
enum : uint32_t
{
    // FillConfiguration reports this bit on its own as alwaysUseNabroProxy. A change of it or of
    // the next one affects signaling but not the web proxy.
    kProxyForceMediaProxy = 0x1,
    kProxyForceMediaProxyToo = 0x1000,
    kProxyFollowOs = 0x10,
    kProxyManual = 0x20,
    // This bit and the next two matter for a reconnect just while kProxyManual is set in the same
    // request.
    kProxyManualDetect = 0x200,
    kProxyManualScript = 0x400,
    kProxyManualServer = 0x800,
    // Never stored through a set: 0x2, 0x4 and the operating-system mode bits.
    kProxyClearedBySet = 0x2 | 0x4 | 0x40 | 0x80 | 0x100,
};

// Truncates to width - 1 characters and terminates the result; a null text becomes an empty one.
// The width must be at least 1, because 0 would wrap around in the subtraction.
void CopyText(char* out, size_t width, const char* text)
{
    if (!text)
        text = "";
    const size_t length = strnlen(text, width - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

// A text field of the caller's record as a terminated text, whatever the caller left in it.
template <size_t N>
std::string Field(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

// Compares the texts up to their terminators, so leftover bytes behind a terminator do not count
// as a change.
template <size_t N>
bool Differs(const char (&a)[N], const char (&b)[N])
{
    return Field(a) != Field(b);
}

const char* KindWord(uint32_t type)
{
    return type == DEVICE_TYPE_MICROPHONE ? "Mic" : type == DEVICE_TYPE_SPEAKER ? "Spk" : "Cam";
}

// One kind's names, physical names and OS-echo flags, count and selection.
void FillDevices(AppLogic* logic, uint32_t type,
                 char (*names)[NABRO_CLIENT_CONFIGURATION_DEVICE_NAME],
                 char (*physicalNames)[NABRO_CLIENT_CONFIGURATION_DEVICE_NAME], uint8_t* osEcho,
                 uint32_t* count, int32_t* selected)
{
    // Kept on the heap because the record holds a whole device list.
    auto list = std::make_unique<DeviceListRecord>();
    // A failed query is treated as an empty list without a selection, so the rest of the function
    // needs no separate error path.
    if (!DeviceSelectionManagerGetAllDeviceDetails(type, list.get()))
    {
        list->count = 0;
        list->selectedIndex = APP_LOGIC_NO_DEVICE;
    }
    uint32_t taken = list->count;
    // The manager's own total matters just for the warning below. If the record holds 3 entries
    // and the manager counts 5, the value rises to 5 for that check and drops back to 3 before the
    // loop, so the copy stays within the filled entries.
    const uint32_t listed = DeviceSelectionManagerGetNumDevices(type);
    if (listed > taken)
        taken = listed;
    if (taken > kDevices)
    {
        const char* format =
            type == DEVICE_TYPE_MICROPHONE ? "Found %d microphones. Will return only %d"
            : type == DEVICE_TYPE_SPEAKER  ? "Found %d speakers. Will return only %d"
                                           : "Found %d cameras. Will return only %d";
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), format, static_cast<int>(taken),
                static_cast<int>(kDevices));
        taken = kDevices;
    }
    if (taken > list->count)
        taken = list->count;
    for (uint32_t i = 0; i < taken; ++i)
    {
        CopyText(names[i], NABRO_CLIENT_CONFIGURATION_DEVICE_NAME, list->entries[i].name);
        if (physicalNames)
        {
            // Taken anew for each device and held during the search through the local list. The
            // outputs belong to the caller and are not what this lock protects.
            RuxMutexGuard guard(&logic->localDeviceListMutex);
            if (type == DEVICE_TYPE_MICROPHONE)
            {
                // The first local entry with a matching name supplies the physical name and the
                // echo flag. Without a match both keep the zeros written by FillConfiguration.
                const AppLocalMicList& local = logic->localMicList;
                for (uint32_t j = 0; j < local.count && j < kDevices; ++j)
                    if (DeviceSelectionDBIsSameDeviceName(type, names[i], local.entries[j].name))
                    {
                        CopyText(physicalNames[i], NABRO_CLIENT_CONFIGURATION_DEVICE_NAME,
                                 local.entries[j].physicalName);
                        osEcho[i] = local.entries[j].osEchoCancellation;
                        break;
                    }
            }
            else
            {
                // Speakers take the physical name alone; the echo array is left untouched.
                const AppLocalSpeakerList& local = logic->localSpeakerList;
                for (uint32_t j = 0; j < local.count && j < kDevices; ++j)
                    if (DeviceSelectionDBIsSameDeviceName(type, names[i], local.entries[j].name))
                    {
                        CopyText(physicalNames[i], NABRO_CLIENT_CONFIGURATION_DEVICE_NAME,
                                 local.entries[j].physicalName);
                        break;
                    }
            }
        }
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Get Config - %s %s at index %d", KindWord(type),
                names[i], static_cast<int>(i));
    }
    *count = taken;
    const char* kind = type == DEVICE_TYPE_MICROPHONE ? "mic"
                       : type == DEVICE_TYPE_SPEAKER  ? "spk"
                                                      : "Cam";
    // An index outside the record's capacity is reported as -1, the value that the set handler
    // compares with to recognise a missing selection.
    if (list->selectedIndex < kDevices)
    {
        *selected = static_cast<int32_t>(list->selectedIndex);
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                "Get Config - Total = %d and Selected %s index = %d", static_cast<int>(taken),
                KindWord(type), *selected);
    }
    else
    {
        *selected = -1;
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Get Config - Total = %d and %s not selected",
                static_cast<int>(taken), kind);
    }
}

// Builds the complete picture of the current settings. It answers the get request and also serves
// as the snapshot against which the set request finds its changes, so a field left out here would
// be compared with zero.
void FillConfiguration(AppLogic* logic, Configuration* c)
{
    // Texts and flags without a source below stay empty or zero because of this, including
    // physical names without a match.
    memset(c, 0, sizeof *c);
    c->echoCancellation = DeviceSelectionManagerEchoCancellationEnabled() ? 1 : 0;
    c->autoGainControl = DeviceSelectionManagerAgcEnabled() ? 1 : 0;
    FillDevices(logic, DEVICE_TYPE_MICROPHONE, c->microphones, c->microphonePhysicalNames,
                c->microphoneOsEchoCancellation, &c->numMicrophones, &c->currentMicrophone);
    uint8_t noEcho[kDevices] = {};
    FillDevices(logic, DEVICE_TYPE_SPEAKER, c->speakers, c->speakerPhysicalNames, noEcho,
                &c->numSpeakers, &c->currentSpeaker);
    FillDevices(logic, DEVICE_TYPE_CAMERA, c->cameras, nullptr, nullptr, &c->numCameras,
                &c->currentCamera);
    // Without a configuration store the device part is still valid and is returned alone.
    AppConfiguration* store = logic->configuration;
    if (!store)
        return;
    // With no microphone or no speaker selected, the stored settings replace the values the device
    // manager gave above.
    if (c->currentMicrophone == -1 || c->currentSpeaker == -1)
    {
        c->echoCancellation = AppConfigurationIsEchoCancellationEnabled(store) ? 1 : 0;
        c->autoGainControl = AppConfigurationIsAudioAGCEnabled(store) ? 1 : 0;
    }
    c->feccEndpoint = AppConfigurationGetFeccEndpoint(store);
    c->feccController = AppConfigurationGetFeccController(store);
    const uint32_t proxies = AppConfigurationGetNumNabroProxies(store);
    // The count grows with the copied entries, so a store with more proxies than the record can
    // hold reports just those that fit.
    for (uint32_t i = 0; i < proxies && i < NABRO_CLIENT_CONFIGURATION_PROXIES; ++i)
    {
        CopyText(c->nabroProxies[i], kProxyEntryLength + 1,
                 AppConfigurationGetNabroProxyAt(store, i));
        ++c->numNabroProxies;
    }
    c->currentNabroProxy = AppConfigurationGetCurrentNabroProxy(store);
    AppLogicGetCurrentUserId(logic, c->userId, sizeof c->userId);
    AppLogicGetCurrentPassword(logic, c->password, sizeof c->password);
    AppLogicGetCurrentServerAddress(logic, c->serverAddress, sizeof c->serverAddress);
    AppLogicGetCurrentServerPort(logic, c->serverPort, sizeof c->serverPort);
    CopyText(c->webProxyAddress, sizeof c->webProxyAddress,
             AppConfigurationGetWebProxyAddress(store));
    CopyText(c->webProxyPort, sizeof c->webProxyPort, AppConfigurationGetWebProxyPort(store));
    CopyText(c->webProxyUsername, sizeof c->webProxyUsername,
             AppConfigurationGetWebProxyUsername(store));
    CopyText(c->webProxyPassword, sizeof c->webProxyPassword,
             AppConfigurationGetWebProxyPassword(store));
    AppLogicGetCurrentPortalAddress(logic, c->portalAddress, sizeof c->portalAddress);
    CopyText(c->ringtoneDevice, sizeof c->ringtoneDevice,
             AppConfigurationGetRingtoneDeviceName(store));
    CopyText(c->accountWithoutCertificate, sizeof c->accountWithoutCertificate,
             AppConfigurationGetverifyCertPortalAcct(store));
    CopyText(c->webProxyScriptUrl, sizeof c->webProxyScriptUrl,
             AppConfigurationGetWebProxyScriptUrl(store));
    c->mediaLowPort = AppConfigurationGetMediaLowPort(store);
    c->mediaHighPort = AppConfigurationGetMediaHighPort(store);
    c->proxySettings = AppConfigurationGetProxySettings(store);
    c->videoPreferences = AppConfigurationGetVideoPreferences(store);
    c->logging = AppConfigurationIsLoggingEnabled(store);
    c->autoAnswer = AppConfigurationIsAutoAnswerEnabled(store);
    // Derived from the proxy bits and not from a key of its own: settings of 0x21 give 1, settings
    // of 0x20 give 0.
    c->alwaysUseNabroProxy = c->proxySettings & kProxyForceMediaProxy;
    c->logWindow = AppConfigurationIsLogWindowEnabled(store);
    c->entryTone = AppConfigurationIsEntryToneEnabled(store);
    c->fullScreenVideo = AppConfigurationIsFullScreenVideoEnabled(store);
    c->toolbarInFullScreen = AppConfigurationIsShowToolbarInFullScreenVideoEnabled(store);
    c->autoStart = AppConfigurationIsAutoStartEnabled(store);
    c->autoLogIn = AppConfigurationIsAutoLogInEnabled(store);
    c->showParticipantName = AppConfigurationIsShowConfParticipantNameEnabled(store);
    c->muteMicrophoneOnJoin = AppConfigurationIsMuteMicrophoneOnJoinEnabled(store);
    c->hideCameraOnJoin = AppConfigurationIsHideCameraOnJoinEnabled(store);
    c->muteSpeakerOnJoin = AppConfigurationIsMuteSpeakerOnJoinEnabled(store);
    c->eulaAgreed = AppConfigurationIsEulaAgreedEnabled(store);
    c->rendering = AppConfigurationIsRenderingEnabled(store);
    c->backgrounding = AppConfigurationIsBackgroundingEnabled(store);
    c->personalRoomForScheduling = AppConfigurationIsPersonalRoomForSchedulingMeetingEnabled(store);
    c->fullDisplaySharing = AppConfigurationIsFullDisplaySharingEnabled(store);
    c->selfViewLoopbackPolicy = AppConfigurationGetSelfViewLoopbackPolicy(store);
    c->lowBackgroundTimeout = AppConfigurationIsLowBackgroundTimeoutEnabled(store);
    c->letterBoxScaling = AppConfigurationIsLetterBoxScalingAllowed(store);
}

// ---- The set handler ----
struct SetRun
{
    AppLogic* logic;
    AppConfiguration* store;
    Configuration* request;
    const Configuration* snapshot;
    uint32_t mask = 0;
    bool userIdChanged = false, passwordChanged = false;
    bool serverAddressChanged = false, serverPortChanged = false;
    bool micWasUnselected = false, speakerWasUnselected = false;
    bool applyAudio = false;
    bool echoValue = false, gainValue = false;
    bool signalingChanged = false, webProxyChanged = false;
};

// The result counts as success while its sign bit is clear: 0 and 5 pass, while 0xFFFFFFFF reads
// as -1 and fails.
bool Selected(uint32_t result)
{
    return static_cast<int32_t>(result) >= 0;
}

void SetMicrophone(SetRun& run)
{
    const Configuration& r = *run.request;
    const Configuration& s = *run.snapshot;
    if (r.currentMicrophone == s.currentMicrophone)
        return;
    // The cast turns -1 into a huge number, so a request to deselect the microphone ends as out of
    // range. The camera, by contrast, accepts -1.
    const uint32_t index = static_cast<uint32_t>(r.currentMicrophone);
    if (index >= s.numMicrophones)
    {
        run.mask |= APP_CONFIG_MIC_OUT_OF_RANGE;
        return;
    }
    // Tells the capture call that a usable speaker change follows in the same request, since
    // SetSpeaker runs after this.
    const bool speakerToo = r.currentSpeaker != s.currentSpeaker &&
                            static_cast<uint32_t>(r.currentSpeaker) < s.numSpeakers;
    if (!Selected(SetAudioCaptureDevice(run.logic, r.currentMicrophone, speakerToo)))
    {
        run.mask |= APP_CONFIG_MIC_FAILED;
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Mic selection changed via GUI to %s",
            s.microphones[index]);
    // Lets SetEchoAndGain look at the echo setting again even if the request leaves it unchanged.
    if (s.currentMicrophone == -1)
        run.micWasUnselected = true;
}

// Same rules as for the microphone: an unchanged index does nothing, and -1 is out of range. The
// new speaker also counts as a reason to apply the echo setting if none was selected before.
void SetSpeaker(SetRun& run)
{
    const Configuration& r = *run.request;
    const Configuration& s = *run.snapshot;
    if (r.currentSpeaker == s.currentSpeaker)
        return;
    const uint32_t index = static_cast<uint32_t>(r.currentSpeaker);
    if (index >= s.numSpeakers)
    {
        run.mask |= APP_CONFIG_SPEAKER_OUT_OF_RANGE;
        return;
    }
    if (!Selected(SetAudioPlaybackDevice(run.logic, r.currentSpeaker)))
    {
        run.mask |= APP_CONFIG_SPEAKER_FAILED;
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Speaker selection changed via GUI to %s",
            s.speakers[index]);
    if (s.currentSpeaker == -1)
        run.speakerWasUnselected = true;
}

// More than one of the record's camera names contains the chosen one or is contained in it.
bool IsAmbiguousCameraName(const Configuration& r, const std::string& chosen)
{
    // An empty text is contained in every name, so both an empty choice and empty entries are kept
    // out of the count.
    if (chosen.empty())
        return false;
    // The count comes from the caller's record and is limited to the size of the array before it
    // is used.
    const uint32_t count = r.numCameras < kDevices ? r.numCameras : kDevices;
    int matches = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const std::string name = Field(r.cameras[i]);
        if (name.empty())
            continue;
        // With "HD Cam" and "HD Cam 2" in the list, either choice matches both names and counts 2.
        // The chosen camera's own entry accounts for one match, hence the test for more than one.
        if (name.find(chosen) != std::string::npos || chosen.find(name) != std::string::npos)
            ++matches;
    }
    return matches > 1;
}

// Handles three outcomes in turn: deselection by -1, refusal of an index that is out of range or a
// suspended camera, and selection by name where the name is distinctive enough. Refusals and
// failures set a bit in the mask and let the remaining steps go on.
void SetCamera(SetRun& run)
{
    const Configuration& r = *run.request;
    const Configuration& s = *run.snapshot;
    if (r.currentCamera == s.currentCamera)
        return;
    if (r.currentCamera == -1)
    {
        if (Selected(SetVideoCaptureDevice(run.logic, -1)))
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Camera selection changed via GUI to no selection");
        else
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Failed to change camera from GUI to no selection");
            run.mask |= APP_CONFIG_CAMERA_FAILED;
        }
        return;
    }
    // The snapshot's count never exceeds the array size, so an index that passes can be used on
    // the request's names below. Negative values other than -1 become huge and are refused.
    if (static_cast<uint32_t>(r.currentCamera) >= s.numCameras)
    {
        run.mask |= APP_CONFIG_CAMERA_OUT_OF_RANGE;
        return;
    }
    const std::string name = Field(r.cameras[r.currentCamera]);
    if (LogicIsLocalCameraSuspended(run.logic, name.c_str()))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Rejected request to select disabled camera from GUI");
        run.mask |= APP_CONFIG_CAMERA_FAILED;
        return;
    }
    int32_t index = r.currentCamera;
    // A distinctive name is looked up in the device manager, so the choice follows the name and
    // not its position in the caller's list. With ambiguous names the lookup could hit the wrong
    // twin, and the caller's index is used as it is.
    if (!IsAmbiguousCameraName(r, name))
    {
        index = static_cast<int32_t>(
            DeviceSelectionManagerGetDeviceIndexByName(DEVICE_TYPE_CAMERA, name.c_str()));
        // The looked-up device may already be the selected one although the two indexes differed;
        // the capture device is then left alone.
        if (index == DeviceSelectionManagerGetSelectedDeviceIndex(DEVICE_TYPE_CAMERA))
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Camera %s remain selected after change from GUI", name.c_str());
            return;
        }
    }
    if (Selected(SetVideoCaptureDevice(run.logic, index)))
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Camera selection changed via GUI to %s",
                name.c_str());
    else
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Failed to change camera from GUI");
        run.mask |= APP_CONFIG_CAMERA_FAILED;
    }
}

// A failure to store either value is logged by the called functions and does not reach the result
// mask.
void SetFecc(SetRun& run)
{
    const Configuration& r = *run.request;
    const Configuration& s = *run.snapshot;
    if (r.feccEndpoint != s.feccEndpoint)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     r.feccEndpoint ? "FECC Endpoint enabled" : "FECC Endpoint disabled");
        OnGuiSetFeccEndpoint(run.logic, r.feccEndpoint ? 1 : 0);
    }
    if (r.feccController != s.feccController)
        OnGuiSetFeccController(run.logic, r.feccController ? 1 : 0);
}

// Whether the selected microphone of a fresh snapshot does its own echo cancellation.
bool SelectedMicrophoneHasOsEcho(AppLogic* logic)
{
    // The snapshot of the run predates SetMicrophone, so the devices are read again to judge the
    // microphone that is selected now.
    auto fresh = std::make_unique<Configuration>();
    FillConfiguration(logic, fresh.get());
    const uint32_t index = static_cast<uint32_t>(fresh->currentMicrophone);
    // An unselected microphone has index -1, which the cast above makes larger than any count, so
    // the answer is false.
    return index < fresh->numMicrophones && fresh->microphoneOsEchoCancellation[index] != 0;
}

// Must run after the microphone and speaker steps, because it depends on the microphone now
// selected and on their two flags. Both audio values start from the snapshot and change just when
// the request's value is accepted.
void SetEchoAndGain(SetRun& run)
{
    const Configuration& r = *run.request;
    const Configuration& s = *run.snapshot;
    const bool osEcho = SelectedMicrophoneHasOsEcho(run.logic);
    run.echoValue = s.echoCancellation != 0;
    if (r.echoCancellation != s.echoCancellation || run.micWasUnselected ||
        run.speakerWasUnselected)
    {
        // A microphone with its own echo cancellation does not accept a request to switch it off.
        // The snapshot's value then stays in echoValue.
        if (osEcho && r.echoCancellation == 0)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Invalid AEC value for the selected microphone (%d)",
                    static_cast<int>(r.echoCancellation));
            run.mask |= APP_CONFIG_AEC_REFUSED;
        }
        else
        {
            run.applyAudio = true;
            run.echoValue = r.echoCancellation != 0;
        }
    }
    if (r.fullScreenVideo != s.fullScreenVideo)
        AppConfigurationSetFullScreenVideo(run.store, r.fullScreenVideo != 0);
    if (r.toolbarInFullScreen != s.toolbarInFullScreen)
        AppConfigurationSetShowToolbarInFullScreenVideo(run.store, r.toolbarInFullScreen != 0);
    run.gainValue = s.autoGainControl != 0;
    // Unlike echo cancellation, gain control is looked at just when the request changes it; a
    // newly selected device is no reason here.
    if (r.autoGainControl != s.autoGainControl)
    {
        if (osEcho && r.autoGainControl == 0)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Invalid AGC value for the selected microphone (%d)",
                    static_cast<int>(r.autoGainControl));
            run.mask |= APP_CONFIG_AGC_REFUSED;
        }
        else
        {
            run.applyAudio = true;
            run.gainValue = r.autoGainControl != 0;
        }
    }
    // The accepted values reach the microphone through the audio settings' own request, which
    // stores the two keys and the selected microphone's flags.
    if (run.applyAudio)
        AppLogicConfigurationApplyAudioSetting(run.logic, run.echoValue, run.gainValue);
}

RuxAppRenderer* Renderer(AppLogic* logic)
{
    return logic->appFramework ? logic->appFramework->appRenderer : nullptr;
}

RuxLocalParticipant* LocalParticipant(AppLogic* logic)
{
    return logic->appFramework ? logic->appFramework->localParticipant : nullptr;
}

// Stores each flag that differs from the snapshot and passes on to the live renderer or
// participant those that affect a running session. Results of the setters are not checked here;
// the one bit this step can add to the mask is for the loopback policy.
void SetFlags(SetRun& run)
{
    const Configuration& r = *run.request;
    const Configuration& s = *run.snapshot;
    AppConfiguration* store = run.store;
    AppLogic* logic = run.logic;
    if (r.autoStart != s.autoStart)
        AppConfigurationSetAutoStart(store, r.autoStart != 0);
    if (r.autoLogIn != s.autoLogIn)
        AppConfigurationSetAutoLogIn(store, r.autoLogIn != 0);
    if (r.showParticipantName != s.showParticipantName)
    {
        const bool on = r.showParticipantName != 0;
        if (RuxAppRenderer* renderer = Renderer(logic))
        {
            char label[APP_LOGIC_SELF_VIEW_LABEL_SIZE];
            // The self-view label is put in place before names are shown, and just when switching
            // on. The setting is stored below even if there is no renderer yet.
            if (on && LogicCopySelfViewLabel(logic, label))
                LogicApplySelfViewLabel(logic, label);
            RuxAppRendererShowParticipantNames(renderer, on);
        }
        AppConfigurationSetShowConfParticipantName(store, on);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     on ? "Conf Turning ON the participant display name"
                        : "Conf Turning OFF the participant display name");
    }
    if (r.selfViewLoopbackPolicy != s.selfViewLoopbackPolicy)
    {
        // Valid policies are 0, 1 and 2; a larger value changes neither the store nor the
        // participant.
        if (r.selfViewLoopbackPolicy > 2)
            run.mask |= APP_CONFIG_LOOPBACK_POLICY_INVALID;
        else
        {
            AppConfigurationSetSelfViewLoopbackPolicy(store, r.selfViewLoopbackPolicy);
            // The participant receives the value read back from the store and not the requested
            // one, so both agree even if storing failed.
            if (RuxLocalParticipant* local = LocalParticipant(logic))
                RuxLocalParticipantSetSelfViewLoopbackPolicy(
                    local, static_cast<int32_t>(AppConfigurationGetSelfViewLoopbackPolicy(store)));
        }
    }
    if (r.muteMicrophoneOnJoin != s.muteMicrophoneOnJoin)
        AppConfigurationSetMuteMicrophoneOnJoin(store, r.muteMicrophoneOnJoin != 0);
    if (r.hideCameraOnJoin != s.hideCameraOnJoin)
        AppConfigurationSetHideCameraOnJoin(store, r.hideCameraOnJoin != 0);
    if (r.muteSpeakerOnJoin != s.muteSpeakerOnJoin)
        AppConfigurationSetMuteSpeakerOnJoin(store, r.muteSpeakerOnJoin != 0);
    if (r.eulaAgreed != s.eulaAgreed)
        AppConfigurationSetEulaAgreed(store, r.eulaAgreed != 0);
    if (r.rendering != s.rendering)
        AppConfigurationSetRendering(store, r.rendering != 0);
    if (r.lowBackgroundTimeout != s.lowBackgroundTimeout)
        (void)(r.lowBackgroundTimeout ? AppConfigurationEnableLowBackgroundTimeout(store)
                                      : AppConfigurationDisableLowBackgroundTimeout(store));
    if (r.backgrounding != s.backgrounding)
        AppConfigurationSetBackgrounding(store, r.backgrounding != 0);
    if (r.personalRoomForScheduling != s.personalRoomForScheduling)
        AppConfigurationSetPersonalRoomForSchedulingMeeting(store,
                                                            r.personalRoomForScheduling != 0);
    if (r.fullDisplaySharing != s.fullDisplaySharing)
        (void)(r.fullDisplaySharing ? AppConfigurationEnableFullDisplaySharing(store)
                                    : AppConfigurationDisableFullDisplaySharing(store));
    if (r.letterBoxScaling != s.letterBoxScaling)
    {
        (void)(r.letterBoxScaling ? AppConfigurationAllowLetterBoxScaling(store)
                                  : AppConfigurationDisallowLetterBoxScaling(store));
        // The renderer is updated just when a local participant exists too; otherwise the change
        // stays in the store. Here as well the value is read back.
        if (Renderer(logic) && LocalParticipant(logic))
            RuxAppRendererAllowLetterBoxScaling_(Renderer(logic),
                                                 AppConfigurationIsLetterBoxScalingAllowed(store));
    }
}

// A field counts as changed once it differs and was stored. The change flags feed
// ApplyNetworkChanges, so a value that could not be stored gives a bit in the mask but no reset of
// the connection.
void SetAccountFields(SetRun& run)
{
    const Configuration& r = *run.request;
    const Configuration& s = *run.snapshot;
    AppConfiguration* store = run.store;
    if (Differs(r.userId, s.userId))
    {
        if (AppConfigurationSetUserID(store, Field(r.userId).c_str()))
            run.userIdChanged = true;
        else
            run.mask |= APP_CONFIG_USER_ID_NOT_STORED;
    }
    if (Differs(r.password, s.password))
    {
        if (AppConfigurationSetPassword(store, Field(r.password).c_str()))
            run.passwordChanged = true;
        else
            run.mask |= APP_CONFIG_PASSWORD_NOT_STORED;
    }
    if (Differs(r.serverAddress, s.serverAddress))
    {
        if (AppConfigurationSetServerAddress(store, Field(r.serverAddress).c_str()))
            run.serverAddressChanged = true;
        else
            run.mask |= APP_CONFIG_SERVER_ADDRESS_NOT_STORED;
    }
    if (Differs(r.serverPort, s.serverPort))
    {
        if (AppConfigurationSetServerPort(store, Field(r.serverPort).c_str()))
            run.serverPortChanged = true;
        else
            run.mask |= APP_CONFIG_SERVER_PORT_NOT_STORED;
    }
    // The setter is called just when the value differs, thanks to the short-circuit, so an
    // unchanged port cannot set the bit.
    if (r.mediaLowPort != s.mediaLowPort && !AppConfigurationSetMediaLowPort(store, r.mediaLowPort))
        run.mask |= APP_CONFIG_MEDIA_LOW_PORT_NOT_STORED;
    if (r.mediaHighPort != s.mediaHighPort &&
        !AppConfigurationSetMediaHighPort(store, r.mediaHighPort))
        run.mask |= APP_CONFIG_MEDIA_HIGH_PORT_NOT_STORED;
    // These four compare with the key itself rather than the snapshot.
    if ((r.logging != 0) != AppConfigurationIsLoggingEnabled(store) &&
        !AppConfigurationSetLogging(store, r.logging != 0))
        run.mask |= APP_CONFIG_LOGGING_NOT_STORED;
    if ((r.autoAnswer != 0) != AppConfigurationIsAutoAnswerEnabled(store) &&
        !AppConfigurationSetAutoAnswer(store, r.autoAnswer != 0))
        run.mask |= APP_CONFIG_AUTO_ANSWER_NOT_STORED;
    if ((r.logWindow != 0) != AppConfigurationIsLogWindowEnabled(store) &&
        !(r.logWindow ? AppConfigurationEnableLogWindow(store)
                      : AppConfigurationDisableLogWindow(store)))
        run.mask |= APP_CONFIG_LOG_WINDOW_NOT_STORED;
    if ((r.entryTone != 0) != AppConfigurationIsEntryToneEnabled(store) &&
        !AppConfigurationSetEntryTone(store, r.entryTone != 0))
        run.mask |= APP_CONFIG_ENTRY_TONE_NOT_STORED;
    if (r.videoPreferences != s.videoPreferences)
    {
        // The check uses the camera's own table of preferences. The new value is stored here;
        // camera selection reads it from the configuration when it next runs.
        if (IsValidVideoPreference(r.videoPreferences))
            AppConfigurationSetVideoPreferences(store, r.videoPreferences);
        else
        {
            run.mask |= APP_CONFIG_VIDEO_PREFERENCE_INVALID;
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Attempt to set invalid (%d) video preference mode is ignored",
                    static_cast<int>(r.videoPreferences));
        }
    }
}

// Decides for each change whether it touches the web proxy, the signaling connection or both, and
// stores it. Failures to store are not reported in the mask. The request itself is altered, which
// is why the run holds it as non-const.
void SetProxyFields(SetRun& run)
{
    Configuration& r = *run.request;
    const Configuration& s = *run.snapshot;
    AppConfiguration* store = run.store;
    // The exclusive or leaves the bits that differ. From 0x20 to 0x820 it is 0x800, and since
    // manual mode is set, both flags are raised. From 0x10 to 0x810 it is 0x800 too, but without
    // manual mode the value is just stored.
    const uint32_t d = r.proxySettings ^ s.proxySettings;
    if ((d & (kProxyFollowOs | kProxyManual)) ||
        ((r.proxySettings & kProxyManual) &&
         (d & (kProxyManualDetect | kProxyManualScript | kProxyManualServer))))
        run.webProxyChanged = run.signalingChanged = true;
    if (d)
    {
        if (d & (kProxyForceMediaProxy | kProxyForceMediaProxyToo))
            run.signalingChanged = true;
        // Removed after the comparison above: a request of 0x62 is stored as 0x20. If it differs
        // from the snapshot in nothing but such bits, the store is written again without them.
        r.proxySettings &= ~kProxyClearedBySet;
        AppConfigurationSetProxySettings(store, r.proxySettings);
        RUX_LOG(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "proxy setting changed to %x",
                r.proxySettings);
    }
    // The mask above does not contain the manual bit, so this gives the requested mode whether or
    // not the settings changed. Address, port and script are stored in either case but cause a
    // reconnect just in manual mode.
    const bool manual = (r.proxySettings & kProxyManual) != 0;
    if (Differs(r.webProxyAddress, s.webProxyAddress))
    {
        AppConfigurationSetWebProxyAddress(store, Field(r.webProxyAddress).c_str());
        RUX_LOG(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "Web proxy address changed to %s",
                Field(r.webProxyAddress).c_str());
        if (manual)
            run.signalingChanged = run.webProxyChanged = true;
    }
    if (Differs(r.webProxyPort, s.webProxyPort))
    {
        AppConfigurationSetWebProxyPort(store, Field(r.webProxyPort).c_str());
        RUX_LOG(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "Web proxy port changed to %s",
                Field(r.webProxyPort).c_str());
        if (manual)
            run.signalingChanged = run.webProxyChanged = true;
    }
    if (Differs(r.webProxyScriptUrl, s.webProxyScriptUrl))
    {
        AppConfigurationSetWebProxyScriptUrl(store, Field(r.webProxyScriptUrl).c_str());
        RUX_LOG(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "Web proxy script url changed to %s",
                Field(r.webProxyScriptUrl).c_str());
        if (manual)
            run.signalingChanged = run.webProxyChanged = true;
    }
    if (Differs(r.webProxyUsername, s.webProxyUsername))
    {
        AppConfigurationSetWebProxyUsername(store, Field(r.webProxyUsername).c_str());
        // New credentials take effect whatever the proxy mode is, so there is no test for manual
        // mode here or for the password below.
        run.signalingChanged = run.webProxyChanged = true;
        RUX_LOG(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "Web Proxy UN set to %s",
                Field(r.webProxyUsername).c_str());
    }
    if (Differs(r.webProxyPassword, s.webProxyPassword))
    {
        AppConfigurationSetWebProxyPassword(store, Field(r.webProxyPassword).c_str());
        run.signalingChanged = run.webProxyChanged = true;
        // The password's text is kept out of the log.
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "Web Proxy PWD set");
    }
    if (Differs(r.portalAddress, s.portalAddress))
    {
        AppConfigurationSetPortalAddress(store, Field(r.portalAddress).c_str());
        // The portal address and the account below concern signaling alone; the web proxy state is
        // left as it is.
        run.signalingChanged = true;
    }
    if (Differs(r.accountWithoutCertificate, s.accountWithoutCertificate))
    {
        AppConfigurationSetverifyCertPortalAcct(store, Field(r.accountWithoutCertificate).c_str());
        run.signalingChanged = true;
    }
    // Written on each request without a comparison, and no flag depends on it.
    AppConfigurationSetRingtoneDeviceName(store, Field(r.ringtoneDevice).c_str());
}

// Runs last, when the new values are already in the store, so that whatever is set up again finds
// them.
void ApplyNetworkChanges(SetRun& run)
{
    AppLogic* logic = run.logic;
    // Results obtained through the old proxy settings are discarded before signaling is reset
    // below.
    if (run.webProxyChanged)
    {
        AppWpadCacheClear();
        NabroClientSoapInterfaceClearUsingWebProxy();
    }
    if (!(run.signalingChanged || run.userIdChanged || run.passwordChanged ||
          run.serverAddressChanged || run.serverPortChanged))
        return;
    // The full reset is reserved for the idle state. During a call just the remembered path choice
    // is dropped, and LogicResetEmcp is not called.
    if (logic->callState.load() == APP_STATE_IDLE)
        LogicResetEmcp(logic);
    else
    {
        logic->emcpPathChosen = false;
        logic->emcpPathState = 0;
    }
}
}  // namespace

void AppLogicConfigurationApplyAudioSetting(AppLogic* logic, bool echoCancellation,
                                            bool gainControl)
{
    OnGuiSetAudioSetting(logic, echoCancellation, gainControl);
}

uint32_t OnGuiGetConfigurationRequest(AppLogic* logic, void* record, size_t size)
{
    // The size must match exactly, since the filling starts by clearing a whole record of this
    // type.
    if (!record || size != sizeof(Configuration))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
        return kWrongSize;
    }
    FillConfiguration(logic, static_cast<Configuration*>(record));
    return kOk;
}

// Compares the request with a snapshot and runs the steps in a fixed order. A refused part does
// not stop the others: the result is a mask of what failed, and the accepted parts stay in effect.
// The caller's record may come back with changed proxy bits.
uint32_t OnGuiSetConfigurationRequest(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(Configuration))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
        return kWrongSize;
    }
    // Without a store the steps cannot save anything, and they use the pointer without testing it
    // themselves.
    if (!logic->configuration)
        return NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    auto snapshot = std::make_unique<Configuration>();
    // Taken before the first step, so that the comparisons show the caller's changes and not the
    // effects of earlier steps.
    FillConfiguration(logic, snapshot.get());
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Received GUI request to change configuration");
    SetRun run{logic, logic->configuration, static_cast<Configuration*>(record), snapshot.get()};
    // Microphone and speaker come first because the echo and gain step needs the final devices.
    // The account and proxy steps precede ApplyNetworkChanges, which acts on the flags they raise.
    SetMicrophone(run);
    SetSpeaker(run);
    SetCamera(run);
    SetFecc(run);
    SetEchoAndGain(run);
    SetFlags(run);
    SetAccountFields(run);
    SetProxyFields(run);
    ApplyNetworkChanges(run);
    return run.mask;
}

void OnGuiSetFeccEndpoint(AppLogic* logic, uint32_t value)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Setting FECC Endpoint to %d",
            static_cast<int>(value));
    if (!logic->configuration || !AppConfigurationSetFeccEndpoint(logic->configuration, value))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "OnGuiSetFeccEndpoint:AppConfigurationSetFeccEndpoint() returned error!");
}

void OnGuiSetFeccController(AppLogic* logic, uint32_t value)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Setting FECC Controller to %d",
            static_cast<int>(value));
    if (!logic->configuration || !AppConfigurationSetFeccController(logic->configuration, value))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "OnGuiSetFeccController:AppConfigurationSetFeccController() returned error!");
}

// The answer is a single byte, 1 if a web proxy is configured and 0 if not, so the size must be
// exactly 1.
uint32_t GetWebProxySettings(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != 1)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "GetWebProxySettings:Parameter size is invalid!");
        return kWrongSize;
    }
    *static_cast<uint8_t*>(record) = AppLogicIsWebProxyConfigured(logic) ? 1 : 0;
    return kOk;
}

// The credentials go to the configuration if they are to be remembered, otherwise to AppWpad
// alone. A null or short record is ignored and still answered with kOk.
uint32_t OnGuiSetWebProxyUsernamePassword(AppLogic* logic, void* record, size_t size)
{
    if (!record || size < sizeof(AppLogicWebProxyCredentials))
        return kOk;
    AppLogicWebProxyCredentials credentials;
    // Copied into a local record, so the caller's buffer needs no particular alignment and may be
    // longer than the structure.
    memcpy(&credentials, record, sizeof credentials);
    const std::string user = Field(credentials.userName);
    const std::string password = Field(credentials.password);
    // Just the value 1 asks for remembering. Without a store the pair takes the other branch, even
    // if remembering was asked for.
    if (credentials.remember == 1 && logic->configuration)
    {
        AppConfigurationSetWebProxyUsername(logic->configuration, user.c_str());
        RUX_LOG(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "Web Proxy UN set to %s", user.c_str());
        AppConfigurationSetWebProxyPassword(logic->configuration, password.c_str());
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "Web Proxy PWD set");
        AppWpadSetWebProxyUsernamePassword("", "");
    }
    else
    {
        AppWpadSetWebProxyUsernamePassword(user.c_str(), password.c_str());
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicWebProxyCategory(), "Web Proxy PWD set");
    }
    // The copy on the stack held a secret.
    memset(&credentials, 0, sizeof credentials);
    return kOk;
}

void AppLogicOnPrivateGetConfiguration(AppLogic* logic, const void* payload, size_t size)
{
    if (!AppLogicLibraryStarted() || !payload || size != sizeof(NabroClientPrivateConfiguration))
        return;
    auto answer = std::make_unique<NabroClientPrivateConfiguration>();
    // The head of the request is copied into the answer, so the event goes back with the head it
    // came with. The configuration part of the payload is not read.
    memcpy(&answer->head, payload, sizeof answer->head);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicEventsCategory(),
                 "Received NABRO_CLIENT_REQUEST_GET_CONFIGURATION");
    if (OnGuiGetConfigurationRequest(logic, &answer->configuration, sizeof answer->configuration) !=
        kOk)
        return;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION, answer.get(),
                         sizeof *answer);
    // The answer holds the account and web proxy passwords, so it is overwritten before the memory
    // is released.
    memset(answer.get(), 0, sizeof *answer);
}

// The counterpart of the get handler. The result mask of the set request is dropped, so a refused
// part shows up in the log at most and is not reported from here.
void AppLogicOnPrivateSetConfiguration(AppLogic* logic, const void* payload, size_t size)
{
    if (!AppLogicLibraryStarted() || !payload || size != sizeof(NabroClientPrivateConfiguration))
        return;
    auto copy = std::make_unique<NabroClientPrivateConfiguration>();
    // The payload is const while the set handler writes to its request when it strips proxy bits,
    // so it has to work on a copy.
    memcpy(copy.get(), payload, sizeof *copy);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicEventsCategory(),
                 "Received NABRO_CLIENT_REQUEST_SET_CONFIGURATION");
    (void)OnGuiSetConfigurationRequest(logic, &copy->configuration, sizeof copy->configuration);
    // The copy holds the passwords of the request and is overwritten before it is freed.
    memset(copy.get(), 0, sizeof *copy);
}
