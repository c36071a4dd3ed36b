#pragma once
// The operations through which the client core handles NCAP transactions without touching NCAP
// messages: generic readers, the answer to an incoming request, readers of each incoming body
// that translate NCAP enumerations into the client core's codes, and the creation of the
// transactions the endpoint sends.
//
// Readers never fail: a missing body or member gives the value stated for each. They read the
// transaction's messages and are called by whoever owns the transaction (the event callback on
// the NCAP thread, or the client core after it took the transaction over); texts and strings they
// answer live as long as the transaction.
//
// Ownership (AppNcapClient.h): Respond, Send and Close operations that answer true hand the
// transaction to the NCAP thread, which sends what there is to send and releases it; one that
// answers false leaves it with the caller. A created transaction belongs to its creator until
// handed to a Send.

#include <cstdint>

#include "AppNcapClient.h"
#include "RuxString.h"
#include "RuxStringVector.h"
#include "RuxTypes.h"

// Response codes of the Respond operations and of AppNcapTransactionGetResult.
enum AppNcapResponseCode : int32_t
{
    APPNCAP_RESPONSE_OK = 1,
    APPNCAP_RESPONSE_NONE = 2,
    APPNCAP_RESPONSE_UNAUTHORIZED = 3,
    APPNCAP_RESPONSE_INVALID_STATE = 4,
};

// The client core's codes for the NCAP enumerations.
enum AppNcapMediaTypeCode : int32_t
{
    APPNCAP_MEDIA_TYPE_NONE = 0,
    APPNCAP_MEDIA_TYPE_VIDEO = 1,
    APPNCAP_MEDIA_TYPE_APPLICATION = 2,
    APPNCAP_MEDIA_TYPE_AUDIO = 3,
    APPNCAP_MEDIA_TYPE_RECORDING = 4,
    APPNCAP_MEDIA_TYPE_UNKNOWN = 5,
};
enum AppNcapMediaSourceCode : int32_t
{
    APPNCAP_MEDIA_SOURCE_NONE = 0,
    APPNCAP_MEDIA_SOURCE_LOCAL = 1,
    APPNCAP_MEDIA_SOURCE_REMOTE = 2,
    APPNCAP_MEDIA_SOURCE_UNKNOWN = 3,
};
enum AppNcapMediaCommandCode : int32_t
{
    APPNCAP_MEDIA_COMMAND_NONE = 0,
    APPNCAP_MEDIA_COMMAND_MUTE = 1,
    APPNCAP_MEDIA_COMMAND_UNMUTE = 2,
    APPNCAP_MEDIA_COMMAND_SILENCE = 3,
    APPNCAP_MEDIA_COMMAND_PAUSE = 4,
    APPNCAP_MEDIA_COMMAND_UNPAUSE = 5,
    APPNCAP_MEDIA_COMMAND_UNKNOWN = 6,
};
enum AppNcapCameraCode : int32_t
{
    APPNCAP_CAMERA_NONE = 0,
    APPNCAP_CAMERA_TILT_DOWN = 1,
    APPNCAP_CAMERA_TILT_UP = 2,
    APPNCAP_CAMERA_PAN_LEFT = 3,
    APPNCAP_CAMERA_PAN_RIGHT = 4,
    APPNCAP_CAMERA_ZOOM_IN = 5,
    APPNCAP_CAMERA_ZOOM_OUT = 6,
    APPNCAP_CAMERA_VISCA_COMMAND = 7,
};

// ---- Any transaction ----
AppNcapTransactionId AppNcapTransactionGetId(const AppNcapTransaction* transaction);
uint32_t AppNcapTransactionGetType(const AppNcapTransaction* transaction);
// 0 without response; 1 for "ResponseCode" OK; else from "ReasonCode": 3 "Unauthorized", 4
// "Invalid state", 2 for any other text or none.
int32_t AppNcapTransactionGetResult(const AppNcapTransaction* transaction);
const RuxString* AppNcapTransactionGetReasonText(const AppNcapTransaction* transaction);
bool AppNcapTransactionClose(AppNcapTransaction* transaction);

// ---- BindUser (kind 2) ----
const RuxString* AppNcapBindUserTransactionGetUsername(const AppNcapTransaction* transaction);
const RuxString* AppNcapBindUserTransactionGetChallenge(const AppNcapTransaction* transaction);
const RuxString* AppNcapBindUserTransactionGetDisplayName(const AppNcapTransaction* transaction);
const RuxString* AppNcapBindUserTransactionGetLanguage(const AppNcapTransaction* transaction);
// The "Bitrate" of the first "BitrateLimit" whose channel has these codes; null when that entry
// has none, when none matches or without limits.
const uint32_t* AppNcapBindUserTransactionGetBitrateLimit(const AppNcapTransaction* transaction,
                                                          int32_t mediaSource, int32_t mediaType);
// Signaling, video, audio, data, OAM; false without "DSCPValues".
bool AppNcapBindUserTransactionGetDscpValues(const AppNcapTransaction* transaction,
                                             uint32_t values[5]);
// The response with the body "BindUser" holding "ChallengeResponse".
bool AppNcapBindUserTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                       const char* reasonText, const char* challengeResponse);
bool AppNcapBindUserTransactionClose(AppNcapTransaction* transaction);

// ---- UnbindUser (kind 3) ----
bool AppNcapUnbindUserTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                         const char* reasonText);
bool AppNcapUnbindUserTransactionClose(AppNcapTransaction* transaction);

// ---- MediaControl (kind 4) ----
uint32_t AppNcapMediaControlTransactionGetNumChannels(const AppNcapTransaction* transaction);
int32_t AppNcapMediaControlTransactionGetCommand(const AppNcapTransaction* transaction);
// The entry at index (below the number of channels); 5 and 3 without it.
int32_t AppNcapMediaControlTransactionGetChannelMediaType(const AppNcapTransaction* transaction,
                                                          uint32_t index);
int32_t AppNcapMediaControlTransactionGetChannelMediaSource(const AppNcapTransaction* transaction,
                                                            uint32_t index);
bool AppNcapMediaControlTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                           const char* reasonText);

// ---- Keypress (kind 5) ----
bool AppNcapKeypressTransactionIsRemote(const AppNcapTransaction* transaction);
uint32_t AppNcapKeypressTransactionGetKeyCode(const AppNcapTransaction* transaction);
bool AppNcapKeypressTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                       const char* reasonText);
bool AppNcapKeypressTransactionClose(AppNcapTransaction* transaction);

// ---- EventNotify (kind 6) ----
bool AppNcapEventNotifyTransactionHasFeccEndpointUpdate(const AppNcapTransaction* transaction);
bool AppNcapEventNotifyTransactionHasConferenceInfoUpdate(const AppNcapTransaction* transaction);
const RuxBool* AppNcapEventNotifyTransactionGetRecording(const AppNcapTransaction* transaction);
const RuxBool* AppNcapEventNotifyTransactionGetWebcasting(const AppNcapTransaction* transaction);
const RuxStringVector* AppNcapEventNotifyTransactionGetFeccEndpointUris(
    const AppNcapTransaction* transaction);
bool AppNcapEventNotifyTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                          const char* reasonText);
bool AppNcapEventNotifyTransactionClose(AppNcapTransaction* transaction);

// ---- LectureMode (kind 0) ----
// LectureStatusUpdate with "Lecture": 0 true, 1 false; 2 otherwise.
int32_t AppNcapLectureModeTransactionGetStage(const AppNcapTransaction* transaction);
// LectureStatusUpdate: its presenter or ""; null otherwise.
const char* AppNcapLectureModeTransactionGetPresenter(const AppNcapTransaction* transaction);
// LectureStatusUpdate with "muteAudio": 0 true, 1 false; 2 otherwise.
int32_t AppNcapLectureModeTransactionGetMuteAudio(const AppNcapTransaction* transaction);
// 0 for a UserStatusUpdate with a HandDismissedNotification; 1 otherwise.
int32_t AppNcapLectureModeTransactionIsHandDismissed(const AppNcapTransaction* transaction);
bool AppNcapLectureModeTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                          const char* reasonText);
bool AppNcapLectureModeTransactionClose(AppNcapTransaction* transaction);

// ---- JoinToLegacy (kind 0): the six texts, null without the body ----
const char* AppNcapJoinToLegacyTransactionGetToken(const AppNcapTransaction* transaction);
const char* AppNcapJoinToLegacyTransactionGetPrefix(const AppNcapTransaction* transaction);
const char* AppNcapJoinToLegacyTransactionGetFromUserName(const AppNcapTransaction* transaction);
const char* AppNcapJoinToLegacyTransactionGetFromExtNumber(const AppNcapTransaction* transaction);
const char* AppNcapJoinToLegacyTransactionGetToExtension(const AppNcapTransaction* transaction);
const char* AppNcapJoinToLegacyTransactionGetEndpointGuid(const AppNcapTransaction* transaction);

// ---- RemoteControl indication (kind 9) ----
const char* AppNcapRemoteControlTransactionGetSourceUri(const AppNcapTransaction* transaction);
int32_t AppNcapRemoteControlTransactionGetCommand(const AppNcapTransaction* transaction);
const char* AppNcapRemoteControlTransactionGetCommandId(const AppNcapTransaction* transaction);
const char* AppNcapRemoteControlTransactionGetCommandData(const AppNcapTransaction* transaction);
bool AppNcapRemoteControlTransactionClose(AppNcapTransaction* transaction);
AppNcapTransaction* AppNcapRemoteControlTransactionCreate(AppNcapClient* client,
                                                          const char* sourceUri,
                                                          const char* destinationUri,
                                                          int32_t cameraCode, const char* commandId,
                                                          const char* commandData);
// Numbered, sent and closed by the NCAP thread.
bool AppNcapRemoteControlTransactionSend(AppNcapTransaction* transaction);

// ---- PublishCapabilities (kind 8): response event 12, none event 2 ----
AppNcapTransaction* AppNcapPublishCapabilitiesTransactionCreate(AppNcapClient* client,
                                                                const char* cameraIdentifier);
bool AppNcapPublishCapabilitiesTransactionSend(AppNcapTransaction* transaction);

// ---- EventSubscribe (kind 7): event code 0 FECC endpoint updates, 1 conference information
// updates; response event 11, none event 2 ----
AppNcapTransaction* AppNcapEventSubscribeTransactionCreate(AppNcapClient* client,
                                                           uint32_t eventCode, bool subscribe);
bool AppNcapEventSubscribeTransactionSend(AppNcapTransaction* transaction);

// ---- Extension message (kind 10 out, 1 in) ----
AppNcapTransaction* AppNcapExtensionMessageTransactionCreate(AppNcapClient* client,
                                                             const char* text);
bool AppNcapExtensionMessageTransactionSend(AppNcapTransaction* transaction);
// Appends every kept text in order; false for a message that is no extension or keeps nothing.
bool AppNcapExtensionMessageTransactionGetUnparsed(const AppNcapTransaction* transaction,
                                                   RuxString* string);
bool AppNcapExtensionMessageTransactionClose(AppNcapTransaction* transaction);
