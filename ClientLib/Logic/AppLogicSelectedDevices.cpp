// The selected devices handed to the media framework object: the camera and microphone to its
// capturer, the speaker to its renderer, each also to the audio debug window; the speaker's mute;
// the user's own choices; the camera lists with their state for the configuration window.

#include <string.h>

#include <algorithm>
#include <memory>

#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicDevices.h"
#include "AppLogicInternal.h"
#include "RuxAppCapturer.h"
#include "RuxAppRenderer.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioDebugDialog.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxLocalParticipant.h"
#include "RuxVideoCapturer.h"

namespace
{
// Reads the atomic state once, so both comparisons judge the same value even if another thread
// changes it in between.
bool SelectedJoiningOrJoined(AppLogic* logic)
{
    uint32_t state = logic->callState.load();
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

// The callers below use this as the null check for both the framework and its participant before
// they dereference either one.
bool SelectedWithParticipant(AppLogic* logic)
{
    return logic->appFramework && logic->appFramework->localParticipant;
}

// Turns an index into the manager's device. The no-device value becomes null here, so callers test
// a single pointer for both "nothing chosen" and "not found".
RuxAudioCapturer* SelectedMicAt(AppLogic* logic, uint32_t index)
{
    return index == APP_LOGIC_NO_DEVICE
               ? nullptr
               : RuxAudioCapturerManagerGetDevice(&logic->audioCapturerManager, index);
}

RuxAudioPlaybackDevice* SelectedSpeakerAt(AppLogic* logic, uint32_t index)
{
    return index == APP_LOGIC_NO_DEVICE
               ? nullptr
               : RuxAudioPlaybackManagerGetDevice(&logic->audioPlaybackManager, index);
}

// Gives log lines a text in every case: a null pointer passed for %s would be undefined behaviour.
const char* SelectedSpeakerName(RuxAudioPlaybackDevice* speaker)
{
    return speaker ? RuxAudioPlaybackDeviceGetName(speaker) : "";
}

// The user's choice stored with the selection manager; a failed store is logged and the
// selection goes on.
void SelectedStoreChoice(AppLogic* logic, uint32_t type, int32_t index, bool notInConference,
                         const char* failure)
{
    // A negative index is how the GUI side says "none": -1 is stored as the no-device value, while
    // 2 is stored as 2.
    uint32_t chosen = index < 0 ? APP_LOGIC_NO_DEVICE : static_cast<uint32_t>(index);
    // Every state other than idle counts as being in a conference, unless the caller says that
    // this choice was made outside one.
    bool inConference = logic->callState.load() != APP_STATE_IDLE && !notInConference;
    if (!DeviceSelectionManagerSetSelectedDevice(type, chosen, inConference))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), failure);
}
}  // namespace

// Takes its index from LogicSelectDevice; the second parameter is unnamed and ignored. Without a
// framework the index is returned and nothing is configured. With one, the capturer either loses
// its camera or gets the one set up by SelectAndConfigureCameraWithOptimumCapabilities, whose
// result is then returned in place of the index.
uint32_t SelectCamera(AppLogic* logic, int32_t)
{
    uint32_t index = LogicSelectDevice(logic, DEVICE_TYPE_CAMERA);
    if (!logic->appFramework)
        return index;
    if (index == APP_LOGIC_NO_DEVICE)
    {
        RuxAppCapturerSetCamera(logic->appFramework->appCapturer, nullptr, nullptr, false);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "No camera selected.");
        logic->cameraSelected = false;
        return APP_LOGIC_NO_DEVICE;
    }
    return SelectAndConfigureCameraWithOptimumCapabilities(logic, false);
}

// Moves the capturer to the microphone that LogicSelectDevice names, then starts capture if the
// call and the mute flags allow it. Before the framework is ready the capturer is left alone, but
// the selected flag and the returned index are still set.
uint32_t SelectMic(AppLogic* logic, int32_t)
{
    uint32_t index = LogicSelectDevice(logic, DEVICE_TYPE_MICROPHONE);
    RuxAppObj* framework = logic->appFramework;
    if (!framework)
        return index;
    RuxAudioCapturer* microphone = SelectedMicAt(logic, index);
    if (!microphone)
    {
        // The capturer is told only once the framework is ready; the selected flag below is
        // cleared in either case.
        if (logic->appFrameworkReady)
        {
            RuxAppCapturerSetMicrophone(framework->appCapturer, nullptr, false);
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "No microphone device selected");
        }
        logic->micSelected = false;
        return APP_LOGIC_NO_DEVICE;
    }
    if (logic->appFrameworkReady)
    {
        // Done before the comparison with the current device, so the debug window follows the
        // selection even when the microphone stays the same.
        if (framework->audioDebugDialog)
            RuxAudioDebugDialogSetCapturer(framework->audioDebugDialog, microphone);
        RuxAudioCapturer* current = RuxAppCapturerGetMicrophone(framework->appCapturer);
        // An unchanged microphone is not set again, and its master volume is neither restored nor
        // saved. A joined call still gets its echo and gain settings applied afresh.
        if (current == microphone)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Selected microphone remain: %s",
                    RuxAudioCapturerGetName(microphone));
            if (logic->callState.load() == APP_STATE_JOINED)
                ApplyAecAndAgc(logic);
            return index;
        }
        // True when the capturer still holds a device that the SDK list no longer knows by name
        // and id, as after it was unplugged. The stop and the switch below both receive this flag.
        bool missing =
            current && GetSDKDeviceIndexByDeviceNameAndId(
                           logic, DEVICE_TYPE_MICROPHONE, RuxAudioCapturerGetName(current),
                           RuxAudioCapturerGetId(current)) == APP_LOGIC_NO_DEVICE;
        // Either mute, the user's or the server's, is enough to stop the old device before the
        // switch, provided there is a participant in the call.
        if ((logic->micMuted || logic->micMutedByServer) && current && framework->localParticipant)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Stopping microphone as it is muted: %s",
                    RuxAudioCapturerGetName(current));
            RuxAppCapturerStopAudio(framework->appCapturer, missing);
        }
        // Must run before the switch, while the capturer still holds the old microphone. It is
        // skipped for a device that has disappeared, as there is nothing left to restore.
        if (!missing)
            LogicRestoreMicMasterVolume(logic);
        if (current)
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Changed microphone from: %s to: %s",
                    RuxAudioCapturerGetName(current), RuxAudioCapturerGetName(microphone));
        else
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Selected microphone is: %s",
                    RuxAudioCapturerGetName(microphone));
        RuxAppCapturerSetMicrophone(framework->appCapturer, microphone, missing);
        // Has to follow the switch, so that the volume saved belongs to the new microphone; saved
        // earlier, it would be that of the old one.
        SaveMicMasterVolume(logic);
    }
    logic->micSelected = true;
    // Capture starts only in a joined call with neither mute set. In an earlier state the
    // selection is just remembered, and AppLogicSelectDevicesForMediaStart starts the capture
    // later.
    if (!logic->micMuted && !logic->micMutedByServer && logic->callState.load() == APP_STATE_JOINED)
        StartAudioCapt(logic);
    return index;
}

// Goes through every playback device of the manager, not just the selected one, and stops those
// whose state is 0. SelectSpeaker uses it to free the devices between its two attempts.
void StopAllSpeakers(AppLogic* logic)
{
    size_t count = RuxAudioPlaybackManagerGetNumDevices(&logic->audioPlaybackManager);
    for (size_t i = 0; i < count; ++i)
    {
        RuxAudioPlaybackDevice* speaker =
            RuxAudioPlaybackManagerGetDevice(&logic->audioPlaybackManager, i);
        if (!speaker || RuxAudioPlaybackDeviceGetState(speaker) != 0)
            continue;
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Forcefully stopping speaker %s",
                RuxAudioPlaybackDeviceGetName(speaker));
        RuxAudioPlaybackDeviceStop(speaker);
    }
}

// Chooses the speaker by LogicSelectDevice and hands it to the renderer only while a call is being
// joined or is joined. In other states the steps after that block still run and the speaker counts
// as selected.
uint32_t SelectSpeaker(AppLogic* logic, int32_t)
{
    uint32_t index = LogicSelectDevice(logic, DEVICE_TYPE_SPEAKER);
    RuxAppObj* framework = logic->appFramework;
    if (!framework)
        return index;
    RuxAudioPlaybackDevice* speaker = SelectedSpeakerAt(logic, index);
    if (!speaker)
    {
        if (logic->appFrameworkReady)
        {
            RuxAppRendererSetSpeakers(framework->appRenderer, nullptr, false, 0);
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "No speaker device selected");
        }
        logic->speakerSelected = false;
        return APP_LOGIC_NO_DEVICE;
    }
    if (framework->audioDebugDialog)
        RuxAudioDebugDialogSetPlaybackDevice(framework->audioDebugDialog, speaker);
    // Stays false when the framework is not ready or the renderer has no speaker yet, so the
    // renderer hears of a missing device only when one was really looked up.
    bool missing = false;
    if (logic->appFrameworkReady)
    {
        RuxAudioPlaybackDevice* current = RuxAppRendererGetSpeakers(framework->appRenderer);
        // The same speaker is not set again, so playback is not interrupted. Mute and volume are
        // left as they are on this path.
        if (current == speaker)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Selected speaker is retained: %s",
                    RuxAudioPlaybackDeviceGetName(speaker));
            if (logic->callState.load() == APP_STATE_JOINED)
                ApplyAecAndAgc(logic);
            return index;
        }
        if (current && GetSDKDeviceIndexByDeviceNameAndId(
                           logic, DEVICE_TYPE_SPEAKER, RuxAudioPlaybackDeviceGetName(current),
                           RuxAudioPlaybackDeviceGetId(current)) == APP_LOGIC_NO_DEVICE)
        {
            missing = true;
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Speaker %s is missing in SDK list",
                    RuxAudioPlaybackDeviceGetName(current));
        }
    }
    if (SelectedWithParticipant(logic) && SelectedJoiningOrJoined(logic))
    {
        // Held over both attempts and the forced stop between them. The guard ends with this
        // block, so the mute and volume calls further down run without the lock.
        RuxMutexGuard guard(&logic->speakerControlMutex);
        logic->speakerInUseForAudio = true;
        const char* name = SelectedSpeakerName(speaker);
        // The first attempt tells the renderer whether the old speaker has vanished. If it fails,
        // all devices in state 0 are stopped and one more attempt is made with that flag false. A
        // second failure is only logged, and the selection goes on.
        if (RuxAppRendererSetSpeakers(framework->appRenderer, speaker, missing, 0))
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Selected speaker and is started: %s", name);
        }
        else
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Failed to start selected speaker: %s", name);
            StopAllSpeakers(logic);
            if (RuxAppRendererSetSpeakers(framework->appRenderer, speaker, false, 0))
                RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                        "Selected speaker and is started on 2nd attempt: %s", name);
            else
                RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                        "Failed to start selected speaker again: %s", name);
        }
    }
    // Both functions fetch the speaker from the renderer, so this must come after the switch
    // above; earlier it would act on the old device. It carries the user's mute over to the new
    // one.
    if (logic->speakerMuted)
        MuteSpeaker(logic);
    else
        UnmuteSpeaker(logic);
    ApplySpeakerVolumeToDevice(logic);
    logic->speakerSelected = true;
    if (logic->callState.load() == APP_STATE_JOINED)
        ApplyAecAndAgc(logic);
    return index;
}

// Does nothing outside a call being joined or joined, and leaves the speakerMuted flag to its
// callers. Incoming audio is turned off first, then the device is muted, then the renderer is
// asked to stop it.
void MuteSpeaker(AppLogic* logic)
{
    if (!SelectedWithParticipant(logic) || !SelectedJoiningOrJoined(logic))
        return;
    RuxAppObj* framework = logic->appFramework;
    RuxLocalParticipantSetReceiveAudio(framework->localParticipant, 0);
    RuxAudioPlaybackDevice* speaker = RuxAppRendererGetSpeakers(framework->appRenderer);
    // What the streams hold already would otherwise play out after the mute, and again before
    // the audio of the unmute.
    if (speaker)
        RuxAudioPlaybackDeviceMute(speaker);
    // The speaker can be null here when the renderer has none. The call is made all the same, and
    // the log line then shows an empty name.
    if (!RuxAppRendererSetSpeakers(framework->appRenderer, speaker, false, 2))
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Failed to stop speaker %s after mute",
                SelectedSpeakerName(speaker));
}

// Mirrors MuteSpeaker step by step: incoming audio is turned on again, the device is unmuted, and
// the renderer is asked to start it.
void UnmuteSpeaker(AppLogic* logic)
{
    if (!SelectedWithParticipant(logic) || !SelectedJoiningOrJoined(logic))
        return;
    RuxAppObj* framework = logic->appFramework;
    RuxLocalParticipantSetReceiveAudio(framework->localParticipant, 3);
    RuxAudioPlaybackDevice* speaker = RuxAppRendererGetSpeakers(framework->appRenderer);
    if (speaker)
        RuxAudioPlaybackDeviceUnmute(speaker);
    if (!RuxAppRendererSetSpeakers(framework->appRenderer, speaker, false, 1))
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Failed to start speaker %s after unmute",
                SelectedSpeakerName(speaker));
}

// The index leaves this function only through the stored choice, since SelectCamera ignores its
// argument. The store therefore has to come before the selection.
uint32_t SetVideoCaptureDevice(AppLogic* logic, int32_t index)
{
    SelectedStoreChoice(logic, DEVICE_TYPE_CAMERA, index, false,
                        "Failed to update current device selection for camera.");
    uint32_t result = SelectCamera(logic, 0);
    // A running preview is started again, so that it shows the camera just chosen; with no camera
    // selected nothing is started.
    if (logic->cameraSelected && logic->previewMode.load() != 0 && logic->appFramework)
        RuxAppCapturerStartPreview(logic->appFramework->appCapturer,
                                   logic->appFramework->appRenderer);
    return result;
}

uint32_t SetAudioCaptureDevice(AppLogic* logic, int32_t index, bool notInConference)
{
    SelectedStoreChoice(logic, DEVICE_TYPE_MICROPHONE, index, notInConference,
                        "Failed to update current device selection for microphone.");
    uint32_t result = SelectMic(logic, 0);
    RuxAudioCapturer* microphone = SelectedMicAt(logic, result);
    // SelectMic informs the debug window only when the framework is ready. This covers a window
    // that is already open before that.
    if (microphone && logic->appFramework && logic->appFramework->audioDebugDialog)
        RuxAudioDebugDialogSetCapturer(logic->appFramework->audioDebugDialog, microphone);
    return result;
}

uint32_t SetAudioPlaybackDevice(AppLogic* logic, int32_t index)
{
    SelectedStoreChoice(logic, DEVICE_TYPE_SPEAKER, index, false,
                        "Failed to update current device selection for speaker.");
    uint32_t result = SelectSpeaker(logic, 0);
    RuxAudioPlaybackDevice* speaker = SelectedSpeakerAt(logic, result);
    if (speaker && logic->appFramework && logic->appFramework->audioDebugDialog)
        RuxAudioDebugDialogSetPlaybackDevice(logic->appFramework->audioDebugDialog, speaker);
    return result;
}

// Applies the three choices in the order camera, microphone, speaker. Just the speaker's result is
// returned; the results of the other two are dropped.
uint32_t SetCaptureAndPlaybackDevices(AppLogic* logic, int32_t camera, int32_t microphone,
                                      bool microphoneNotInConference, int32_t speaker)
{
    SetVideoCaptureDevice(logic, camera);
    SetAudioCaptureDevice(logic, microphone, microphoneNotInConference);
    return SetAudioPlaybackDevice(logic, speaker);
}

// Builds the list in two passes: first the cameras of the selection manager, marked enabled, then
// the disabled ones of the capturer manager. Only the camera type is accepted.
uint32_t OnGuiGetDevicesWithState(AppLogic* logic, DevicesWithState* record)
{
    if (record->deviceType != DEVICE_TYPE_CAMERA)
        return APP_LOGIC_DEVICES_WRONG_TYPE;
    // Zeroed before the query, so a failed query leaves an empty list, which is still reported as
    // 0.
    record->count = 0;
    auto list = std::make_unique<DeviceListRecord>();
    if (!DeviceSelectionManagerGetAllDeviceDetails(DEVICE_TYPE_CAMERA, list.get()))
        return 0;
    uint32_t taken = list->count;
    if (taken > APP_LOGIC_DEVICE_LIST_SIZE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Found %d cameras. Will return only %d",
                static_cast<int>(taken), APP_LOGIC_DEVICE_LIST_SIZE);
        taken = APP_LOGIC_DEVICE_LIST_SIZE;
    }
    for (uint32_t i = 0; i < taken; ++i)
    {
        DevicesWithStateEntry& entry = record->entries[i];
        memset(&entry, 0, sizeof(entry));
        // strncpy writes no terminator when the source fills the space. The entry was zeroed and
        // its last byte is never written, so a long name is cut but stays terminated.
        strncpy(entry.name, list->entries[i].name, sizeof(entry.name) - 1);
        entry.enabled = 1;
    }
    record->count = taken;
    // Indexes 0 to 29 are passed on unchanged; 30 or more becomes -1, the value for no selection.
    record->selectedIndex =
        list->selectedIndex > 29 ? -1 : static_cast<int32_t>(list->selectedIndex);
    size_t cameras =
        std::min<size_t>(RuxVideoCapturerManagerGetNumDevices(&logic->videoCapturerManager),
                         APP_LOGIC_DEVICE_LIST_SIZE);
    // Disabled cameras go behind the enabled ones, so the selected index above stays valid. With
    // three enabled and two disabled cameras, entries 0 to 2 are enabled, 3 and 4 are not, and the
    // count is 5.
    for (size_t i = 0; i < cameras && record->count < APP_LOGIC_DEVICE_LIST_SIZE; ++i)
    {
        RuxVideoCapturer* camera =
            RuxVideoCapturerManagerGetDevice(&logic->videoCapturerManager, i);
        if (!camera || !RuxVideoCapturerIsDisabled(camera))
            continue;
        DevicesWithStateEntry& entry = record->entries[record->count++];
        memset(&entry, 0, sizeof(entry));
        strncpy(entry.name, RuxStringCStr(RuxVideoCapturerGetName(camera)), sizeof(entry.name) - 1);
        entry.enabled = 0;
    }
    return 0;
}

// Applies a selection made in the GUI. Returns 0 when the camera was changed or was already the
// selected one, 4 when the request equals the current selection, 128 for an index outside the
// list, and 256 for a disabled camera or a failed change.
uint32_t OnGuiSetDevicesWithState(AppLogic* logic, DevicesWithState* record)
{
    if (record->deviceType != DEVICE_TYPE_CAMERA)
        return APP_LOGIC_DEVICES_WRONG_TYPE;
    auto current = std::make_unique<DevicesWithState>();
    // Must be set before the query, which rejects any other type and would leave the list
    // unfilled.
    current->deviceType = DEVICE_TYPE_CAMERA;
    OnGuiGetDevicesWithState(logic, current.get());
    int32_t requested = record->selectedIndex;
    uint32_t result = 0;
    if (requested == current->selectedIndex)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Camera selection change request via GUI is invalid");
        return result | 4;
    }
    // The count comes from the caller, so the index is also checked against the size of the array.
    // The sign test comes first, because -1 cast to unsigned would be a huge number.
    if (requested >= 0 && static_cast<uint32_t>(requested) < record->count &&
        static_cast<uint32_t>(requested) < APP_LOGIC_DEVICE_LIST_SIZE)
    {
        // Works on a copy with a forced terminator, because a name that fills its whole field
        // carries none.
        char name[sizeof(record->entries[0].name)];
        memcpy(name, record->entries[requested].name, sizeof(name));
        name[sizeof(name) - 1] = '\0';
        if (LogicIsLocalCameraSuspended(logic, name))
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Selected a disabled camera via GUI");
            return result | 256;
        }
        // The position in the GUI list is not used as a device index; the camera is looked up
        // again by name, so a list that has changed its order meanwhile still leads to the right
        // one.
        uint32_t index = DeviceSelectionManagerGetDeviceIndexByName(DEVICE_TYPE_CAMERA, name);
        if (static_cast<int32_t>(index) ==
            DeviceSelectionManagerGetSelectedDeviceIndex(DEVICE_TYPE_CAMERA))
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Camera %s remain selected after change from GUI", name);
            return result;
        }
        if (static_cast<int32_t>(SetVideoCaptureDevice(logic, static_cast<int32_t>(index))) < 0)
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Camera selection change via GUI failed");
            return result | 256;
        }
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Camera selection changed via GUI to %s", name);
        return result;
    }
    // Only -1 means "remove the camera". Values such as -2, or 5 in a list of five, end here.
    if (requested != -1)
        return result | 128;
    if (static_cast<int32_t>(SetVideoCaptureDevice(logic, -1)) < 0)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Camera selection is removed via GUI failed");
        return result | 256;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Camera selection is removed via GUI");
    return result;
}

uint32_t AppLogicSelectCameraForNewFramework(AppLogic* logic)
{
    return SelectCamera(logic, 0);
}

// Tells the GUI that a device must be chosen, but only for the no-device value; real indexes pass
// without an event.
void AppLogicReportCameraNotSelected(AppLogic* logic, uint32_t cameraIndex)
{
    if (cameraIndex == APP_LOGIC_NO_DEVICE)
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
}

// Selects all three devices before any capture starts, reports missing ones with a single event,
// and then starts video and audio as far as the mutes allow.
void AppLogicSelectDevicesForMediaStart(AppLogic* logic)
{
    RuxAppObj* framework = logic->appFramework;
    if (!framework)
        return;
    uint32_t microphone = SelectMic(logic, 0);
    uint32_t camera;
    if (logic->videoPreference == AppConfigurationGetVideoPreferences(logic->configuration))
    {
        // With an unchanged video preference the camera is not configured again. The 0 is no real
        // index: the value is only compared with the no-device value below.
        camera = logic->cameraSelected ? 0 : APP_LOGIC_NO_DEVICE;
    }
    else
    {
        // After a change of preference the old camera is taken from the capturer first, so
        // SelectCamera sets it up anew.
        RuxAppCapturerSetCamera(framework->appCapturer, nullptr, nullptr, false);
        camera = SelectCamera(logic, 0);
    }
    uint32_t speaker = SelectSpeaker(logic, 0);
    if (microphone == APP_LOGIC_NO_DEVICE || camera == APP_LOGIC_NO_DEVICE ||
        speaker == APP_LOGIC_NO_DEVICE)
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    // Shows the devices the renderer and the capturer really hold, which can differ from the
    // indexes just returned.
    if (framework->audioDebugDialog)
    {
        RuxAudioDebugDialogSetPlaybackDevice(framework->audioDebugDialog,
                                             RuxAppRendererGetSpeakers(framework->appRenderer));
        RuxAudioDebugDialogSetCapturer(framework->audioDebugDialog,
                                       RuxAppCapturerGetMicrophone(framework->appCapturer));
    }
    // Video is held back by the user's privacy setting or the server's mute, audio by the user's
    // or the server's mute.
    if (!logic->videoPrivacy && !logic->videoMutedByServer)
        StartVideoCapt(logic);
    if (!logic->micMuted && !logic->micMutedByServer)
        StartAudioCapt(logic);
}

void AppLogicStoreDeviceSelectionInConference(AppLogic*)
{
    if (!DeviceSelectionManagerInConference())
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Failed to update device selection to device DB");
}
