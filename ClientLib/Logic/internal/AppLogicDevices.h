#pragma once
// The client core's side of the device selection: lists filled from the SDK device managers for
// the device selection manager, the rule that maps its choice back to an SDK device, the local
// copies of the device names, the echo-cancellation decision for the selected audio pair
// (AppLogicDevices.cpp); the selected devices handed to the media framework object and the user's
// own choices (AppLogicSelectedDevices.cpp); camera capabilities, capture, pacing, self-view and
// privacy (AppLogicCamera.cpp).
//
// Threads: the event thread, a synchronous request's thread or a device-test thread. The local
// lists are written under `localDeviceListMutex` and read under it from any thread.

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"
#include "AppLogicMuteState.h"
#include "DeviceSelectionManager.h"
#include "RuxVideoCapturerCapability.h"

#define APP_LOGIC_NO_DEVICE 30u

// ---- Lists and selection ----
const char* AppLogicDeviceTypeName(uint32_t type);
// Fills a list of its type from the SDK manager; 2 when size is not that of DeviceListRecord.
uint32_t GetDevicesFromManager(AppLogic* logic, DeviceListRecord* list, size_t size);
bool LogicAuditDeviceList(AppLogic* logic, uint32_t type, DeviceListRecord* list);
bool LogicIsCurrentSelectedDeviceInDeviceList(AppLogic* logic, uint32_t type,
                                              DeviceListRecord* list);
// At the end of construction, after the selection manager's full initialisation.
void UpdateDeviceSelectionManager(AppLogic* logic);
void LogicUpdateEchoCancellationSetting(AppLogic* logic, bool force);
void LogicRefreshLocalDeviceList(AppLogic* logic, uint32_t type);
uint32_t LogicSelectDevice(AppLogic* logic, uint32_t type);
uint32_t LogicSelectDeviceInSDKDeviceManager(AppLogic* logic, uint32_t type);
uint32_t GetSDKDeviceIndexByDeviceNameAndId(AppLogic* logic, uint32_t type, const char* name,
                                            const char* id);
// Null for none; valid while the SDK device exists.
const char* GetSDKDeviceNameAtIndex(AppLogic* logic, uint32_t type, uint32_t index);
uint32_t LogicGetSelectedDevice(AppLogic* logic, uint32_t type);
// The suspended flag of the named camera in `localCameraList` (ignoring case); false when absent.
bool LogicIsLocalCameraSuspended(AppLogic* logic, const char* name);
void LogicControlKioskDeviceSelectionMethod(AppLogic* logic, bool on);
void LogicControlOSDefaultDeviceSelectionMethod(AppLogic* logic, bool on);
void LogicControlOverrideOSDefaultDeviceSelectionMethod(AppLogic* logic, bool on);
void LogicControlHistoryDeviceSelectionMethod(AppLogic* logic, bool on);

// ---- Selected devices in the media framework object ----
uint32_t SelectCamera(AppLogic* logic, int32_t unused);
uint32_t SelectMic(AppLogic* logic, int32_t unused);
uint32_t SelectSpeaker(AppLogic* logic, int32_t unused);
void StopAllSpeakers(AppLogic* logic);
void MuteSpeaker(AppLogic* logic);
void UnmuteSpeaker(AppLogic* logic);
uint32_t SetVideoCaptureDevice(AppLogic* logic, int32_t index);
uint32_t SetAudioCaptureDevice(AppLogic* logic, int32_t index, bool notInConference);
uint32_t SetAudioPlaybackDevice(AppLogic* logic, int32_t index);
uint32_t SetCaptureAndPlaybackDevices(AppLogic* logic, int32_t camera, int32_t microphone,
                                      bool microphoneNotInConference, int32_t speaker);

// The record of the two private camera requests.
struct DevicesWithStateEntry
{
    char name[128];
    uint8_t enabled;  // 1 usable, 0 suspended
};
struct DevicesWithState
{
    uint32_t deviceType;  // must be 3
    uint32_t count;
    int32_t selectedIndex;  // -1: none
    DevicesWithStateEntry entries[30];
};
#define APP_LOGIC_DEVICES_WRONG_TYPE 0x400000u
uint32_t OnGuiGetDevicesWithState(AppLogic* logic, DevicesWithState* record);
uint32_t OnGuiSetDevicesWithState(AppLogic* logic, DevicesWithState* record);

// What the media framework object's creation and the start of media call.
// Creation, once `appFramework` is set: selects the camera; the index, 30 for none.
uint32_t AppLogicSelectCameraForNewFramework(AppLogic* logic);
// Creation's last step: out-event 600 (no payload) when the camera selection gave 30.
void AppLogicReportCameraNotSelected(AppLogic* logic, uint32_t cameraIndex);
// Start of media: microphone, camera (again only when the preference changed or no camera is
// selected), speaker, out-event 600 when any gave 30, the audio debug window's devices, and video
// capture unless privacy or the server's mute holds it.
void AppLogicSelectDevicesForMediaStart(AppLogic* logic);
// Start of media, after the renderer started: the selection recorded as used in a conference.
void AppLogicStoreDeviceSelectionInConference(AppLogic* logic);

// ---- Camera capabilities ----
const char* VideoPreferenceName(uint32_t value);
bool IsValidVideoPreference(uint32_t value);
uint32_t SelectAndConfigureCameraWithOptimumCapabilities(AppLogic* logic, bool preview);
void BuildCameraCapabilities(AppLogic* logic, RuxVideoCapturer* camera,
                             RuxVector_RuxVideoCapturerCapability* out);
// The cleaning step alone: known formats, sorted, one mode per size and interval.
bool AppLogicCleanCameraCapabilities(const RuxVector_RuxVideoCapturerCapability* modes,
                                     RuxVector_RuxVideoCapturerCapability* out);
void BuildCameraCapabilitiesDesktop(AppLogic* logic, RuxVideoCapturer* camera,
                                    RuxVector_RuxVideoCapturerCapability* out, const char* name,
                                    const RuxVector_RuxVideoCapturerCapability* cleaned);
void BuildCameraCapabilitiesRoom(AppLogic* logic, RuxVideoCapturer* camera,
                                 RuxVector_RuxVideoCapturerCapability* out, const char* name,
                                 const RuxVector_RuxVideoCapturerCapability* cleaned);

// ---- Camera control ----
void SetVideoPrivacy(AppLogic* logic, const void* record);
void PrivacyOn(AppLogic* logic);
void PrivacyOff(AppLogic* logic);
bool StartVideoCapt(AppLogic* logic);
void LogicReconfigureAndRestartCamera(AppLogic* logic);
void Preview(AppLogic* logic, const void* record);
bool LogicCameraInUse(AppLogic* logic);
