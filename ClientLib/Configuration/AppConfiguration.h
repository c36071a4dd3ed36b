#pragma once
// The configuration store: every persistent setting of the client library as a typed member,
// loaded from config.xml at construction and written through by the saving writers (the whole
// file is rewritten on each save). Memory-only writers assign the member alone. A saving text
// writer refuses (false, an ERROR, nothing changed) a text config.xml cannot hold so that it reads
// back (AppConfigurationXmlRefusal). A config.xml that does not read is moved to config.xml.bad
// and the store starts from its defaults.
//
// Readers may be called from any thread. A text reader answers a copy of the member made under
// the store's lock, kept in storage of the calling thread: it stays valid until the same thread
// calls a reader of the same key again. The protected-block readers wipe their previous copy
// before making the next one, and when the thread ends.

#include <stddef.h>
#include <stdint.h>

#include "AppConfigurationKeys.h"
#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxStringVector.h"

struct AppConfiguration
{
    RuxAllocator* allocator;
    RuxMutex lock;  // recursive: a loader calls writers while holding it
    RuxStringVector lists[APP_CONFIGURATION_LIST_COUNT];
    RuxString strings[APP_CONFIGURATION_STRING_COUNT];
    RuxString spareStrings[2];  // no key uses them
    uint32_t currentNabroProxy;
    uint32_t uints[APP_CONFIGURATION_UINT_COUNT];
    uint8_t bools[APP_CONFIGURATION_BOOL_COUNT];
    uint8_t protectedBlock[APP_CONFIGURATION_PROTECTED_BLOCK_SIZE];
    // Not persisted through the key tables.
    // Settings the load did not find and stored with their defaults (every one on a first start).
    uint32_t defaultsStored;
    uint32_t bindUserChallengeMultiplier;
    RuxString bindUserDefaultChallenge;
    char endpointIdentifier[33];  // empty when the installation's identity is not available
    uint32_t listsBuilt;
    uint32_t stringsBuilt;
};

// directory ends in a path separator. NULL when any step fails; nothing stays constructed.
AppConfiguration* AppConfigurationConstruct(AppConfiguration* configuration, const char* directory,
                                            RuxAllocator* allocator);
void AppConfigurationDestruct(AppConfiguration* configuration);

// The installation's endpoint identity: 32 lower-case hexadecimal digits kept in "endpoint.id"
// beside config.xml; the empty text when it is not available.
const char* AppConfigurationGetEndpointIdentifier(AppConfiguration* configuration);

// ---- Per-key readers and writers ----
bool AppConfigurationClearMicrophones(AppConfiguration* configuration);
bool AppConfigurationAddMicrophone(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumMicrophones(AppConfiguration* configuration);
const char* AppConfigurationGetMicrophoneAt(AppConfiguration* configuration, uint32_t index);
bool AppConfigurationClearSpeakers(AppConfiguration* configuration);
bool AppConfigurationAddSpeaker(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumSpeakers(AppConfiguration* configuration);
const char* AppConfigurationGetSpeakerAt(AppConfiguration* configuration, uint32_t index);
bool AppConfigurationClearCameras(AppConfiguration* configuration);
bool AppConfigurationAddCamera(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumCameras(AppConfiguration* configuration);
const char* AppConfigurationGetCameraAt(AppConfiguration* configuration, uint32_t index);
bool AppConfigurationClearNabroProxies(AppConfiguration* configuration);
bool AppConfigurationAddNabroProxy(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumNabroProxies(AppConfiguration* configuration);
const char* AppConfigurationGetNabroProxyAt(AppConfiguration* configuration, uint32_t index);
bool AppConfigurationClearPortalHistory(AppConfiguration* configuration);
bool AppConfigurationAddPortalHistory(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumPortalHistory(AppConfiguration* configuration);
const char* AppConfigurationGetPortalHistoryAt(AppConfiguration* configuration, uint32_t index);
bool AppConfigurationClearAudioDeviceSelectionDb(AppConfiguration* configuration);
bool AppConfigurationAddToAudioDeviceSelectionDb(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumAudioDeviceSelectionDb(AppConfiguration* configuration);
const char* AppConfigurationGetAudioDeviceSelectionDbAt(AppConfiguration* configuration,
                                                        uint32_t index);
bool AppConfigurationClearVideoDeviceSelectionDb(AppConfiguration* configuration);
bool AppConfigurationAddToVideoDeviceSelectionDb(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumVideoDeviceSelectionDb(AppConfiguration* configuration);
const char* AppConfigurationGetVideoDeviceSelectionDbAt(AppConfiguration* configuration,
                                                        uint32_t index);
bool AppConfigurationClearSharableWindowWhiteList(AppConfiguration* configuration);
bool AppConfigurationAddSharableWindowWhiteList(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumSharableWindowWhiteList(AppConfiguration* configuration);
const char* AppConfigurationGetSharableWindowWhiteListAt(AppConfiguration* configuration,
                                                         uint32_t index);
bool AppConfigurationClearReverseProxies(AppConfiguration* configuration);
bool AppConfigurationAddReverseProxy(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetNumReverseProxies(AppConfiguration* configuration);
const char* AppConfigurationGetReverseProxyAt(AppConfiguration* configuration, uint32_t index);
const char* AppConfigurationGetUserID(AppConfiguration* configuration);
bool AppConfigurationSetUserID(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetServerAddress(AppConfiguration* configuration);
bool AppConfigurationSetServerAddress(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetServerPort(AppConfiguration* configuration);
bool AppConfigurationSetServerPort(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetWebProxyAddress(AppConfiguration* configuration);
bool AppConfigurationSetWebProxyAddress(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetWebProxyPort(AppConfiguration* configuration);
bool AppConfigurationSetWebProxyPort(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetWebProxyUsername(AppConfiguration* configuration);
bool AppConfigurationSetWebProxyUsername(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetWebProxyScriptUrl(AppConfiguration* configuration);
bool AppConfigurationSetWebProxyScriptUrl(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetverifyCertPortalAcct(AppConfiguration* configuration);
bool AppConfigurationSetverifyCertPortalAcct(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetPortalAddress(AppConfiguration* configuration);
bool AppConfigurationSetPortalAddress(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetPortalVersion(AppConfiguration* configuration);
bool AppConfigurationSetPortalVersion(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetRingtoneDeviceName(AppConfiguration* configuration);
bool AppConfigurationSetRingtoneDeviceName(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetNabroManagerId(AppConfiguration* configuration);
bool AppConfigurationSetNabroManagerId(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetEndPointLocationTag(AppConfiguration* configuration);
bool AppConfigurationSetEndPointLocationTag(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetClientExternalIPAddress(AppConfiguration* configuration);
bool AppConfigurationSetClientExternalIPAddress(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetSelectedCameraKioskMode(AppConfiguration* configuration);
bool AppConfigurationSetSelectedCameraKioskMode(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetSelectedMicKioskMode(AppConfiguration* configuration);
bool AppConfigurationSetSelectedMicKioskMode(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetSelectedSpkKioskMode(AppConfiguration* configuration);
bool AppConfigurationSetSelectedSpkKioskMode(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetSelectedMicOsDefaultMode(AppConfiguration* configuration);
bool AppConfigurationSetSelectedMicOsDefaultMode(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetSelectedSpkOsDefaultMode(AppConfiguration* configuration);
bool AppConfigurationSetSelectedSpkOsDefaultMode(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetSelectedCamera(AppConfiguration* configuration);
bool AppConfigurationSetSelectedCamera(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetSelectedMicrophone(AppConfiguration* configuration);
bool AppConfigurationSetSelectedMicrophone(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetSelectedSpeaker(AppConfiguration* configuration);
bool AppConfigurationSetSelectedSpeaker(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetLogLevelsAndCategories(AppConfiguration* configuration);
bool AppConfigurationSetLogLevelsAndCategories(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetCert1(AppConfiguration* configuration);
bool AppConfigurationSetCert1(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetCert2(AppConfiguration* configuration);
bool AppConfigurationSetCert2(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetCertpw(AppConfiguration* configuration);
bool AppConfigurationSetCertpw(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetCafile(AppConfiguration* configuration);
bool AppConfigurationSetCafile(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetCadir(AppConfiguration* configuration);
bool AppConfigurationSetCadir(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetNabroClientPlugins(AppConfiguration* configuration);
bool AppConfigurationSetNabroClientPlugins(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetMediaLowPort(AppConfiguration* configuration);
bool AppConfigurationSetMediaLowPort(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMediaHighPort(AppConfiguration* configuration);
bool AppConfigurationSetMediaHighPort(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetCurrentLanguage(AppConfiguration* configuration);
bool AppConfigurationSetCurrentLanguage(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetSpeakerVolume(AppConfiguration* configuration);
bool AppConfigurationSetSpeakerVolume(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMicrophoneStreamVolumeGain(AppConfiguration* configuration);
bool AppConfigurationSetMicrophoneStreamVolumeGain(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMicrophoneMasterVolume(AppConfiguration* configuration);
bool AppConfigurationSetMicrophoneMasterVolume(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetJoinRetryTimer(AppConfiguration* configuration);
uint32_t AppConfigurationGetProxySettings(AppConfiguration* configuration);
bool AppConfigurationSetProxySettings(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetVideoPreferences(AppConfiguration* configuration);
bool AppConfigurationSetVideoPreferences(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetSpeakerVolumeBoost(AppConfiguration* configuration);
bool AppConfigurationSetSpeakerVolumeBoost(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetFeccController(AppConfiguration* configuration);
bool AppConfigurationSetFeccController(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetFeccEndpoint(AppConfiguration* configuration);
bool AppConfigurationSetFeccEndpoint(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetEmcpSecured(AppConfiguration* configuration);
bool AppConfigurationSetEmcpSecured(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetSelfViewPIPStatus(AppConfiguration* configuration);
bool AppConfigurationSetSelfViewPIPStatus(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetSelfViewLoopbackPolicy(AppConfiguration* configuration);
bool AppConfigurationSetSelfViewLoopbackPolicy(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetSuppressUpdateCheck(AppConfiguration* configuration);
bool AppConfigurationSetSuppressUpdateCheck(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetAudioIpPrecedence(AppConfiguration* configuration);
bool AppConfigurationSetAudioIpPrecedence(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetVideoIpPrecedence(AppConfiguration* configuration);
bool AppConfigurationSetVideoIpPrecedence(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetApplicationIpPrecedence(AppConfiguration* configuration);
bool AppConfigurationSetApplicationIpPrecedence(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMessageIpPrecedence(AppConfiguration* configuration);
bool AppConfigurationSetMessageIpPrecedence(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetTextIpPrecedence(AppConfiguration* configuration);
bool AppConfigurationSetTextIpPrecedence(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetOamIpPrecedence(AppConfiguration* configuration);
bool AppConfigurationSetOamIpPrecedence(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetSignalingIpPrecedence(AppConfiguration* configuration);
bool AppConfigurationSetSignalingIpPrecedence(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetCameraStartStopTimer(AppConfiguration* configuration);
uint32_t AppConfigurationGetDeviceSelectionMethodV02(AppConfiguration* configuration);
bool AppConfigurationSetDeviceSelectionMethod(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetLostDeviceReportTimer(AppConfiguration* configuration);
uint32_t AppConfigurationGetAecAgcMethod(AppConfiguration* configuration);
bool AppConfigurationSetAecAgcMethod(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetBaseBaseLayerEncodeBWLimit(AppConfiguration* configuration);
bool AppConfigurationSetBaseBaseLayerEncodeBwLimit(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMinimumShowBW(AppConfiguration* configuration);
bool AppConfigurationSetMinimumShowBw(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetDesktopShareFPS(AppConfiguration* configuration);
bool AppConfigurationSetDesktopShareFps(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetWindowShareFPS(AppConfiguration* configuration);
bool AppConfigurationSetWindowShareFps(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetBindUserWaitTimeout(AppConfiguration* configuration);
bool AppConfigurationSetBindUserWaitTimeout(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetDualCoreHighCPUThreshold(AppConfiguration* configuration);
bool AppConfigurationSetDualCoreHighCpuThreshold(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetQuadCoreHighCPUThreshold(AppConfiguration* configuration);
bool AppConfigurationSetQuadCoreHighCpuThreshold(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMinQuadCoreCPUScore(AppConfiguration* configuration);
bool AppConfigurationSetMinQuadCoreCpuScore(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetResourceMonitoringWindowSize(AppConfiguration* configuration);
bool AppConfigurationSetResourceMonWindowSize(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetResourceMonitoringProvingWindowSize(AppConfiguration* configuration);
bool AppConfigurationSetResourceMonProvingWindowSize(AppConfiguration* configuration,
                                                     uint32_t value);
uint32_t AppConfigurationGetNumberOfTiles(AppConfiguration* configuration);
bool AppConfigurationSetNumberOfTiles(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMaxCaptureWidth(AppConfiguration* configuration);
bool AppConfigurationSetMaxCaptureWidth(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMaxCaptureHeight(AppConfiguration* configuration);
bool AppConfigurationSetMaxCaptureHeight(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetMiniDumpType(AppConfiguration* configuration);
bool AppConfigurationSetMiniDumpType(AppConfiguration* configuration, uint32_t value);
bool AppConfigurationIsLoggingEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableLogging(AppConfiguration* configuration);
bool AppConfigurationDisableLogging(AppConfiguration* configuration);
bool AppConfigurationSetLogging(AppConfiguration* configuration, bool value);
bool AppConfigurationIsAutoAnswerEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableAutoAnswer(AppConfiguration* configuration);
bool AppConfigurationDisableAutoAnswer(AppConfiguration* configuration);
bool AppConfigurationSetAutoAnswer(AppConfiguration* configuration, bool value);
bool AppConfigurationIsEntryToneEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableEntryTone(AppConfiguration* configuration);
bool AppConfigurationDisableEntryTone(AppConfiguration* configuration);
bool AppConfigurationSetEntryTone(AppConfiguration* configuration, bool value);
bool AppConfigurationIsShowDialpadEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableShowDialpad(AppConfiguration* configuration);
bool AppConfigurationDisableShowDialpad(AppConfiguration* configuration);
bool AppConfigurationSetShowDialpad(AppConfiguration* configuration, bool value);
bool AppConfigurationIsShowStartmeetingEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableShowStartmeeting(AppConfiguration* configuration);
bool AppConfigurationDisableShowStartmeeting(AppConfiguration* configuration);
bool AppConfigurationSetShowStartmeeting(AppConfiguration* configuration, bool value);
bool AppConfigurationIsEchoDetectionEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableEchoDetection(AppConfiguration* configuration);
bool AppConfigurationDisableEchoDetection(AppConfiguration* configuration);
bool AppConfigurationSetEchoDetection(AppConfiguration* configuration, bool value);
bool AppConfigurationIsEchoCancellationEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableEchoCancellation(AppConfiguration* configuration);
bool AppConfigurationDisableEchoCancellation(AppConfiguration* configuration);
bool AppConfigurationSetEchoCancellation(AppConfiguration* configuration, bool value);
bool AppConfigurationIsFullScreenVideoEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableFullScreenVideo(AppConfiguration* configuration);
bool AppConfigurationDisableFullScreenVideo(AppConfiguration* configuration);
bool AppConfigurationSetFullScreenVideo(AppConfiguration* configuration, bool value);
bool AppConfigurationIsShowToolbarInFullScreenVideoEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableShowToolbarInFullScreenVideo(AppConfiguration* configuration);
bool AppConfigurationDisableShowToolbarInFullScreenVideo(AppConfiguration* configuration);
bool AppConfigurationSetShowToolbarInFullScreenVideo(AppConfiguration* configuration, bool value);
bool AppConfigurationIsAudioAGCEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableAudioAGC(AppConfiguration* configuration);
bool AppConfigurationDisableAudioAGC(AppConfiguration* configuration);
bool AppConfigurationSetAudioAGC(AppConfiguration* configuration, bool value);
bool AppConfigurationIsAutoStartEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableAutoStart(AppConfiguration* configuration);
bool AppConfigurationDisableAutoStart(AppConfiguration* configuration);
bool AppConfigurationSetAutoStart(AppConfiguration* configuration, bool value);
bool AppConfigurationIsAutoLogInEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableAutoLogIn(AppConfiguration* configuration);
bool AppConfigurationDisableAutoLogIn(AppConfiguration* configuration);
bool AppConfigurationSetAutoLogIn(AppConfiguration* configuration, bool value);
bool AppConfigurationIsShowConfParticipantNameEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableShowConfParticipantName(AppConfiguration* configuration);
bool AppConfigurationDisableShowConfParticipantName(AppConfiguration* configuration);
bool AppConfigurationSetShowConfParticipantName(AppConfiguration* configuration, bool value);
bool AppConfigurationIsMuteMicrophoneOnJoinEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableMuteMicrophoneOnJoin(AppConfiguration* configuration);
bool AppConfigurationDisableMuteMicrophoneOnJoin(AppConfiguration* configuration);
bool AppConfigurationSetMuteMicrophoneOnJoin(AppConfiguration* configuration, bool value);
bool AppConfigurationIsHideCameraOnJoinEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableHideCameraOnJoin(AppConfiguration* configuration);
bool AppConfigurationDisableHideCameraOnJoin(AppConfiguration* configuration);
bool AppConfigurationSetHideCameraOnJoin(AppConfiguration* configuration, bool value);
bool AppConfigurationIsMuteSpeakerOnJoinEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableMuteSpeakerOnJoin(AppConfiguration* configuration);
bool AppConfigurationDisableMuteSpeakerOnJoin(AppConfiguration* configuration);
bool AppConfigurationSetMuteSpeakerOnJoin(AppConfiguration* configuration, bool value);
bool AppConfigurationIsEulaAgreedEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableEulaAgreed(AppConfiguration* configuration);
bool AppConfigurationDisableEulaAgreed(AppConfiguration* configuration);
bool AppConfigurationSetEulaAgreed(AppConfiguration* configuration, bool value);
bool AppConfigurationIsRenderingEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableRendering(AppConfiguration* configuration);
bool AppConfigurationDisableRendering(AppConfiguration* configuration);
bool AppConfigurationSetRendering(AppConfiguration* configuration, bool value);
bool AppConfigurationIsHighReceiveFrameRateEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableHighReceiveFrameRate(AppConfiguration* configuration);
bool AppConfigurationDisableHighReceiveFrameRate(AppConfiguration* configuration);
bool AppConfigurationIsBackgroundingEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableBackgrounding(AppConfiguration* configuration);
bool AppConfigurationDisableBackgrounding(AppConfiguration* configuration);
bool AppConfigurationSetBackgrounding(AppConfiguration* configuration, bool value);
bool AppConfigurationIsPersonalRoomForSchedulingMeetingEnabled(AppConfiguration* configuration);
bool AppConfigurationEnablePersonalRoomForSchedulingMeeting(AppConfiguration* configuration);
bool AppConfigurationDisablePersonalRoomForSchedulingMeeting(AppConfiguration* configuration);
bool AppConfigurationSetPersonalRoomForSchedulingMeeting(AppConfiguration* configuration,
                                                         bool value);
bool AppConfigurationIsFullDisplaySharingEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableFullDisplaySharing(AppConfiguration* configuration);
bool AppConfigurationDisableFullDisplaySharing(AppConfiguration* configuration);
bool AppConfigurationSetUpgradeToXmlCompleted(AppConfiguration* configuration, bool value);
bool AppConfigurationIsUpgradeToXmlCompleted(AppConfiguration* configuration);
bool AppConfigurationIsPreferredLayoutEnabled(AppConfiguration* configuration);
bool AppConfigurationEnablePreferredLayout(AppConfiguration* configuration);
bool AppConfigurationDisablePreferredLayout(AppConfiguration* configuration);
bool AppConfigurationGetDoNotChangeMicMasterVolumeV01(AppConfiguration* configuration);
bool AppConfigurationIsNabroProxyTlsEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableNabroProxyTls(AppConfiguration* configuration);
bool AppConfigurationDisableNabroProxyTls(AppConfiguration* configuration);
bool AppConfigurationIsLowBackgroundTimeoutEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableLowBackgroundTimeout(AppConfiguration* configuration);
bool AppConfigurationDisableLowBackgroundTimeout(AppConfiguration* configuration);
bool AppConfigurationAllowLetterBoxScaling(AppConfiguration* configuration);
bool AppConfigurationDisallowLetterBoxScaling(AppConfiguration* configuration);
bool AppConfigurationIsLetterBoxScalingAllowed(AppConfiguration* configuration);
bool AppConfigurationIsLogWindowEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableLogWindow(AppConfiguration* configuration);
bool AppConfigurationDisableLogWindow(AppConfiguration* configuration);
bool AppConfigurationSetLogWindow(AppConfiguration* configuration, bool value);
bool AppConfigurationGetForceAudioCaptureEnergy(AppConfiguration* configuration);
bool AppConfigurationIsRemoteControlInterfaceEnabled(AppConfiguration* configuration);
bool AppConfigurationIsAudioOnlyEnabled(AppConfiguration* configuration);
bool AppConfigurationEnableAudioOnly(AppConfiguration* configuration);
bool AppConfigurationDisableAudioOnly(AppConfiguration* configuration);
bool AppConfigurationSetAudioOnly(AppConfiguration* configuration, bool value);
bool AppConfigurationSetPortalIsCac2(AppConfiguration* configuration, bool value);
bool AppConfigurationGetPortalIsCac2(AppConfiguration* configuration);
uint32_t AppConfigurationGetProxySettingsLowBit(AppConfiguration* configuration);
bool AppConfigurationSetCurrentNabroProxy(AppConfiguration* configuration, uint32_t value);
uint32_t AppConfigurationGetCurrentNabroProxy(AppConfiguration* configuration);

// Settings of the client core's bind-user answer (saving; not created when missing, so a file
// without them reads the built-in defaults).
const char* AppConfigurationGetBindUserDefaultChallenge(AppConfiguration* configuration);
bool AppConfigurationSetBindUserDefaultChallenge(AppConfiguration* configuration, const char* text);
uint32_t AppConfigurationGetBindUserChallengeMultiplier(AppConfiguration* configuration);
bool AppConfigurationSetBindUserChallengeMultiplier(AppConfiguration* configuration,
                                                    uint32_t value);

// ---- Protected block: passwords and tokens, stored encrypted ----
bool AppConfigurationSetPassword(AppConfiguration* configuration, const char* text);
bool AppConfigurationSetWebProxyPassword(AppConfiguration* configuration, const char* text);
bool AppConfigurationSetAuthToken(AppConfiguration* configuration, const char* text);
bool AppConfigurationSetPassphrase(AppConfiguration* configuration, const char* text);
bool AppConfigurationSetExternalAccessToken(AppConfiguration* configuration, const char* text);
const char* AppConfigurationGetPassword(AppConfiguration* configuration);
const char* AppConfigurationGetWebProxyPassword(AppConfiguration* configuration);
const char* AppConfigurationGetAuthToken(AppConfiguration* configuration);
const char* AppConfigurationGetPassphrase(AppConfiguration* configuration);
const char* AppConfigurationGetExternalAccessToken(AppConfiguration* configuration);

// ---- Platform answers ----
// The system's name (its PRETTY_NAME); true when found. At most size - 1 characters.
bool AppConfigurationGetOsName(char* buffer, size_t size);
// The same over two given commands: the first is searched for a PRETTY_NAME line, the second for
// a "Description:" line.
bool AppConfigurationGetOsNameFrom_(const char* releaseCommand, const char* lsbCommand,
                                    char* buffer, size_t size);
// There is no per-user settings store of the system here: always false, out unchanged.
bool AppConfigurationQueryOsValue(void* root, const char* keyPath, const char* valueName,
                                  uint32_t type, void* out, RuxAllocator* allocator);
// No system proxy setting here: the empty text.
const char* AppConfigurationGetOsWebProxyScriptUrl(AppConfiguration* configuration);
const char* AppConfigurationGetOsWebProxyAddress(AppConfiguration* configuration);
const char* AppConfigurationGetOsWebProxyPort(AppConfiguration* configuration);
bool AppConfigurationGetJoinFlag(AppConfiguration* configuration);
