#include "AppNcapTransaction.h"

#include <cstring>

#include "AppNcapInternal.h"
#include "AppNcapLog.h"
#include "NCAPEncoder.h"

namespace
{
// Logs an ERROR under the name of the public operation that failed.
void LogErrorAs(const char* operation, const char* text)
{
    if (RuxLogIsEnabled(RUX_LOG_ERROR, AppNcapGetLogCategory()))
        RuxLogDo_(RUX_LOG_ERROR, AppNcapGetLogCategory(), RUX_SOURCE_PATH, __LINE__, operation,
                  text);
}

const NCAP20RequestSelection* RequestBody(const AppNcapTransaction* transaction)
{
    if (!transaction)
        return nullptr;
    return NCAP20RequestMessageGetRequestSelection(NCAP20MessageGetRequest(transaction->request));
}

const NCAP20ResponseMessage* Response(const AppNcapTransaction* transaction)
{
    return transaction ? NCAP20MessageGetResponse(transaction->response) : nullptr;
}

const NCAP20BindUserRequest* BindUser(const AppNcapTransaction* transaction)
{
    return NCAP20RequestSelectionGetBindUser(RequestBody(transaction));
}

const NCAP20UserProfileType* Profile(const AppNcapTransaction* transaction)
{
    return NCAP20BindUserRequestGetUserProfile(BindUser(transaction));
}

const NCAP20MediaControlRequest* MediaControl(const AppNcapTransaction* transaction)
{
    return NCAP20RequestSelectionGetMediaControl(RequestBody(transaction));
}

const NCAP20KeypressRequest* Keypress(const AppNcapTransaction* transaction)
{
    return NCAP20RequestSelectionGetKeypress(RequestBody(transaction));
}

const NCAP20EventNotifyRequestSelection* EventNotify(const AppNcapTransaction* transaction)
{
    return NCAP20EventNotifyRequestGetEventNotifyRequestSelection(
        NCAP20RequestSelectionGetEventNotify(RequestBody(transaction)));
}

const NCAP20LectureModeRequestSelection* LectureMode(const AppNcapTransaction* transaction)
{
    return NCAP20LectureModeRequestGetLectureModeRequestSelection(
        NCAP20RequestSelectionGetLectureMode(RequestBody(transaction)));
}

const NCAP20LectureStatusUpdateType* LectureStatus(const AppNcapTransaction* transaction)
{
    return NCAP20LectureModeRequestSelectionGetLectureStatusUpdate(LectureMode(transaction));
}

const NCAP20JoinToLegacyRequestMembers* JoinToLegacy(const AppNcapTransaction* transaction)
{
    return NCAP20JoinToLegacyRequestGetJoinToLegacyRequestMembers(
        NCAP20RequestSelectionGetJoinToLegacy(RequestBody(transaction)));
}

const NCAP20IndicationMessage* Indication(const AppNcapTransaction* transaction)
{
    return transaction ? NCAP20MessageGetIndication(transaction->request) : nullptr;
}

const NCAP20CameraCommandType* CameraCommand(const AppNcapTransaction* transaction)
{
    return NCAP20RemoteControlIndicationGetCameraCommand(NCAP20IndicationSelectionGetRemoteControl(
        NCAP20IndicationMessageGetIndicationSelection(Indication(transaction))));
}

int32_t MediaTypeCode(const NCAP20MediaType* type)
{
    if (!type)
        return APPNCAP_MEDIA_TYPE_UNKNOWN;
    switch (*type)
    {
        case NCAP20MEDIATYPE_None:
            return APPNCAP_MEDIA_TYPE_NONE;
        case NCAP20MEDIATYPE_Video:
            return APPNCAP_MEDIA_TYPE_VIDEO;
        case NCAP20MEDIATYPE_Application:
            return APPNCAP_MEDIA_TYPE_APPLICATION;
        case NCAP20MEDIATYPE_Audio:
            return APPNCAP_MEDIA_TYPE_AUDIO;
        case NCAP20MEDIATYPE_Recording:
            return APPNCAP_MEDIA_TYPE_RECORDING;
        default:
            return APPNCAP_MEDIA_TYPE_UNKNOWN;
    }
}

int32_t MediaSourceCode(const NCAP20MediaSourceType* source)
{
    if (!source)
        return APPNCAP_MEDIA_SOURCE_UNKNOWN;
    switch (*source)
    {
        case NCAP20MEDIASOURCETYPE_None:
            return APPNCAP_MEDIA_SOURCE_NONE;
        case NCAP20MEDIASOURCETYPE_Local:
            return APPNCAP_MEDIA_SOURCE_LOCAL;
        case NCAP20MEDIASOURCETYPE_Remote:
            return APPNCAP_MEDIA_SOURCE_REMOTE;
        default:
            return APPNCAP_MEDIA_SOURCE_UNKNOWN;
    }
}

int32_t MediaCommandCode(const NCAP20MediaControlCommandType* command)
{
    if (!command)
        return APPNCAP_MEDIA_COMMAND_UNKNOWN;
    switch (*command)
    {
        case NCAP20MEDIACONTROLCOMMANDTYPE_None:
            return APPNCAP_MEDIA_COMMAND_NONE;
        case NCAP20MEDIACONTROLCOMMANDTYPE_Mute:
            return APPNCAP_MEDIA_COMMAND_MUTE;
        case NCAP20MEDIACONTROLCOMMANDTYPE_Unmute:
            return APPNCAP_MEDIA_COMMAND_UNMUTE;
        case NCAP20MEDIACONTROLCOMMANDTYPE_Silence:
            return APPNCAP_MEDIA_COMMAND_SILENCE;
        case NCAP20MEDIACONTROLCOMMANDTYPE_Pause:
            return APPNCAP_MEDIA_COMMAND_PAUSE;
        case NCAP20MEDIACONTROLCOMMANDTYPE_Unpause:
            return APPNCAP_MEDIA_COMMAND_UNPAUSE;
        default:
            return APPNCAP_MEDIA_COMMAND_UNKNOWN;
    }
}

struct CameraPair
{
    int32_t code;
    NCAP20CameraControlType control;
};
constexpr CameraPair kCameraPairs[] = {
    {APPNCAP_CAMERA_TILT_DOWN, NCAP20CAMERACONTROLTYPE_TiltDown},
    {APPNCAP_CAMERA_TILT_UP, NCAP20CAMERACONTROLTYPE_TiltUp},
    {APPNCAP_CAMERA_PAN_LEFT, NCAP20CAMERACONTROLTYPE_PanLeft},
    {APPNCAP_CAMERA_PAN_RIGHT, NCAP20CAMERACONTROLTYPE_PanRight},
    {APPNCAP_CAMERA_ZOOM_IN, NCAP20CAMERACONTROLTYPE_ZoomIn},
    {APPNCAP_CAMERA_ZOOM_OUT, NCAP20CAMERACONTROLTYPE_ZoomOut},
    {APPNCAP_CAMERA_VISCA_COMMAND, NCAP20CAMERACONTROLTYPE_ViscaCommand},
};

NCAP20CameraControlType CameraControlOf(int32_t code)
{
    for (const CameraPair& pair : kCameraPairs)
        if (pair.code == code)
            return pair.control;
    return NCAP20CAMERACONTROLTYPE_None;
}

int32_t CameraCodeOf(const NCAP20CameraControlType* control)
{
    for (const CameraPair& pair : kCameraPairs)
        if (control && pair.control == *control)
            return pair.code;
    return APPNCAP_CAMERA_NONE;
}

// Steps 1, 2 and 4 of every Respond; BindUser puts its body in between (`body`).
template <typename Body>
bool Respond(AppNcapTransaction* transaction, int32_t code, const char* reasonText,
             const char* operation, Body body)
{
    if (!transaction)
        return false;
    RuxAllocator* allocator = AppNcapClientGetAllocator(transaction->client);
    NCAP20Message* storage = AppNcapMessageAllocate(allocator);
    if (!storage ||
        !NCAPEncoderResponseConstruct(storage, transaction->id, code, reasonText, allocator))
    {
        LogErrorAs(operation, "Response build failed");
        AppNcapMessageFree(storage, allocator);
        return false;
    }
    if (!body(storage, allocator))
    {
        NCAP20MessageDelete(storage);
        return false;
    }
    NCAP20MessageDelete(transaction->response);
    transaction->response = storage;
    return AppNcapClientSendResponse(transaction);
}

bool Respond(AppNcapTransaction* transaction, int32_t code, const char* reasonText,
             const char* operation)
{
    return Respond(transaction, code, reasonText, operation,
                   [](NCAP20Message*, RuxAllocator*) { return true; });
}

struct CreateTexts
{
    const char* operation;
    const char* buildFailed;
    const char* allocationFailed;
};

template <typename Build>
AppNcapTransaction* Create(AppNcapClient* client, uint32_t kind, const CreateTexts& texts,
                           Build build)
{
    RuxAllocator* allocator = AppNcapClientGetAllocator(client);
    if (!allocator)
        return nullptr;
    NCAP20Message* storage = AppNcapMessageAllocate(allocator);
    if (!storage)
    {
        LogErrorAs(texts.operation, "Allocation failed for request message");
        return nullptr;
    }
    if (!build(storage, allocator))
    {
        LogErrorAs(texts.operation, texts.buildFailed);
        AppNcapMessageFree(storage, allocator);
        return nullptr;
    }
    AppNcapTransaction* transaction = AppNcapTransactionAllocate(client, 0, storage, kind);
    if (!transaction)
    {
        LogErrorAs(texts.operation, texts.allocationFailed);
        NCAP20MessageDelete(storage);
        return nullptr;
    }
    return transaction;
}
}  // namespace

// ---- Module-internal record operations ----

AppNcapTransaction* AppNcapTransactionAllocate(AppNcapClient* client, AppNcapTransactionId id,
                                               NCAP20Message* request, uint32_t kind)
{
    auto* transaction = static_cast<AppNcapTransaction*>(
        RuxAllocatorAllocate(client->allocator, sizeof(AppNcapTransaction)));
    if (transaction)
        *transaction = AppNcapTransaction{client, id, request, kind, nullptr, nullptr};
    return transaction;
}

void AppNcapTransactionRelease(AppNcapTransaction* transaction)
{
    RuxAllocator* allocator = transaction->client->allocator;
    if (transaction->timer)
    {
        RuxTimerDestruct(transaction->timer);
        RuxAllocatorDeallocate(allocator, transaction->timer, sizeof(RuxTimer));
    }
    NCAP20MessageDelete(transaction->request);
    NCAP20MessageDelete(transaction->response);
    RuxAllocatorDeallocate(allocator, transaction, sizeof *transaction);
}

NCAP20Message* AppNcapMessageAllocate(RuxAllocator* allocator)
{
    return allocator
               ? static_cast<NCAP20Message*>(RuxAllocatorAllocate(allocator, sizeof(NCAP20Message)))
               : nullptr;
}

void AppNcapMessageFree(NCAP20Message* storage, RuxAllocator* allocator)
{
    if (storage)
        RuxAllocatorDeallocate(allocator, storage, sizeof *storage);
}

const char* AppNcapTransactionKindName(uint32_t kind)
{
    switch (kind)
    {
        case APPNCAP_TRANSACTION_BINDUSER:
            return "BindUser";
        case APPNCAP_TRANSACTION_UNBINDUSER:
            return "UnbindUser";
        case APPNCAP_TRANSACTION_MEDIACONTROL:
            return "MediaCntrol";
        case APPNCAP_TRANSACTION_KEYPRESS:
            return "Keypress";
        case APPNCAP_TRANSACTION_EVENTNOTIFY:
            return "EventNotify";
        case APPNCAP_TRANSACTION_EVENTSUBSCRIBE:
            return "EventSubscribe";
        case APPNCAP_TRANSACTION_PUBLISHCAPABILITIES:
            return "PublishCapabilities";
        case APPNCAP_TRANSACTION_REMOTECONTROL:
            return "RemoteControl";
        default:
            return "";
    }
}

// ---- Any transaction ----

AppNcapTransactionId AppNcapTransactionGetId(const AppNcapTransaction* transaction)
{
    return transaction ? transaction->id : 0;
}

uint32_t AppNcapTransactionGetType(const AppNcapTransaction* transaction)
{
    return transaction ? transaction->kind : APPNCAP_TRANSACTION_NONE;
}

int32_t AppNcapTransactionGetResult(const AppNcapTransaction* transaction)
{
    const NCAP20ResponseMessage* response = Response(transaction);
    if (!response)
        return 0;
    const NCAP20ResponseCodeType* code = NCAP20ResponseMessageGetResponseCode(response);
    if (code && *code == NCAP20RESPONSECODETYPE_OK)
        return APPNCAP_RESPONSE_OK;
    const char* reason = NCAP20ResponseMessageGetReasonCode(response);
    if (reason && std::strcmp(reason, "Unauthorized") == 0)
        return APPNCAP_RESPONSE_UNAUTHORIZED;
    if (reason && std::strcmp(reason, "Invalid state") == 0)
        return APPNCAP_RESPONSE_INVALID_STATE;
    return APPNCAP_RESPONSE_NONE;
}

const RuxString* AppNcapTransactionGetReasonText(const AppNcapTransaction* transaction)
{
    return NCAP20ResponseMessageGetReasonTextString(Response(transaction));
}

bool AppNcapTransactionClose(AppNcapTransaction* transaction)
{
    return AppNcapClientTransactionClose(transaction);
}

// ---- BindUser ----

const RuxString* AppNcapBindUserTransactionGetUsername(const AppNcapTransaction* transaction)
{
    return NCAP20BindUserRequestGetUsernameString(BindUser(transaction));
}

const RuxString* AppNcapBindUserTransactionGetChallenge(const AppNcapTransaction* transaction)
{
    return NCAP20BindUserRequestGetChallengeString(BindUser(transaction));
}

const RuxString* AppNcapBindUserTransactionGetDisplayName(const AppNcapTransaction* transaction)
{
    return NCAP20UserProfileTypeGetDisplayNameString(Profile(transaction));
}

const RuxString* AppNcapBindUserTransactionGetLanguage(const AppNcapTransaction* transaction)
{
    return NCAP20UserProfileTypeGetLanguageString(Profile(transaction));
}

const uint32_t* AppNcapBindUserTransactionGetBitrateLimit(const AppNcapTransaction* transaction,
                                                          int32_t mediaSource, int32_t mediaType)
{
    const RuxVector_NCAP20BitrateLimitType* limits = NCAP20BirrateLimitSetGetBitrateLimit(
        NCAP20UserProfileTypeGetBitrateLimits(Profile(transaction)));
    if (!limits)
        return nullptr;
    for (const NCAP20BitrateLimitType* limit = limits->begin; limit != limits->end; ++limit)
    {
        const NCAP20MediaChannelType* channel = NCAP20BitrateLimitTypeGetMediaChannel(limit);
        if (MediaSourceCode(NCAP20MediaChannelTypeGetMediaSource(channel)) == mediaSource &&
            MediaTypeCode(NCAP20MediaChannelTypeGetMediaType(channel)) == mediaType)
            return NCAP20BitrateLimitTypeGetBitrate(limit);
    }
    return nullptr;
}

bool AppNcapBindUserTransactionGetDscpValues(const AppNcapTransaction* transaction,
                                             uint32_t values[5])
{
    const NCAP20DSCPValueSet* dscp = NCAP20UserProfileTypeGetDSCPValues(Profile(transaction));
    if (!dscp || !values)
        return false;
    values[0] = *NCAP20DSCPValueSetGetSignaling(dscp);
    values[1] = *NCAP20DSCPValueSetGetMediaVideo(dscp);
    values[2] = *NCAP20DSCPValueSetGetMediaAudio(dscp);
    values[3] = *NCAP20DSCPValueSetGetMediaData(dscp);
    values[4] = *NCAP20DSCPValueSetGetOAM(dscp);
    return true;
}

bool AppNcapBindUserTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                       const char* reasonText, const char* challengeResponse)
{
    return Respond(
        transaction, code, reasonText, __func__,
        [&](NCAP20Message* response, RuxAllocator* allocator)
        {
            if (NCAPEncoderSetBindUserChallengeResponse(response, challengeResponse, allocator))
                return true;
            LogErrorAs("AppNcapBindUserTransactionRespond", "Failed setting challenge response");
            return false;
        });
}

bool AppNcapBindUserTransactionClose(AppNcapTransaction* transaction)
{
    return AppNcapClientTransactionClose(transaction);
}

// ---- UnbindUser ----

bool AppNcapUnbindUserTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                         const char* reasonText)
{
    return Respond(transaction, code, reasonText, __func__);
}

bool AppNcapUnbindUserTransactionClose(AppNcapTransaction* transaction)
{
    return AppNcapClientTransactionClose(transaction);
}

// ---- MediaControl ----

uint32_t AppNcapMediaControlTransactionGetNumChannels(const AppNcapTransaction* transaction)
{
    const RuxVector_NCAP20MediaChannelType* channels =
        NCAP20MediaControlRequestGetMediaChannel(MediaControl(transaction));
    return channels ? static_cast<uint32_t>(channels->end - channels->begin) : 0;
}

int32_t AppNcapMediaControlTransactionGetCommand(const AppNcapTransaction* transaction)
{
    return MediaCommandCode(NCAP20MediaControlRequestGetCommand(MediaControl(transaction)));
}

namespace
{
const NCAP20MediaChannelType* ChannelAt(const AppNcapTransaction* transaction, uint32_t index)
{
    const RuxVector_NCAP20MediaChannelType* channels =
        NCAP20MediaControlRequestGetMediaChannel(MediaControl(transaction));
    if (!channels || index >= static_cast<size_t>(channels->end - channels->begin))
        return nullptr;
    return channels->begin + index;
}
}  // namespace

int32_t AppNcapMediaControlTransactionGetChannelMediaType(const AppNcapTransaction* transaction,
                                                          uint32_t index)
{
    return MediaTypeCode(NCAP20MediaChannelTypeGetMediaType(ChannelAt(transaction, index)));
}

int32_t AppNcapMediaControlTransactionGetChannelMediaSource(const AppNcapTransaction* transaction,
                                                            uint32_t index)
{
    return MediaSourceCode(NCAP20MediaChannelTypeGetMediaSource(ChannelAt(transaction, index)));
}

bool AppNcapMediaControlTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                           const char* reasonText)
{
    return Respond(transaction, code, reasonText, __func__);
}

// ---- Keypress ----

bool AppNcapKeypressTransactionIsRemote(const AppNcapTransaction* transaction)
{
    const NCAP20KeypressExtension* extension =
        NCAP20KeypressRequestGetKeyExtension(Keypress(transaction));
    return extension && *extension == NCAP20KEYPRESSEXTENSION_Remote;
}

uint32_t AppNcapKeypressTransactionGetKeyCode(const AppNcapTransaction* transaction)
{
    const RuxUint* code = NCAP20KeypressRequestGetKeyCode(Keypress(transaction));
    return code ? *code : 0;
}

bool AppNcapKeypressTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                       const char* reasonText)
{
    return Respond(transaction, code, reasonText, __func__);
}

bool AppNcapKeypressTransactionClose(AppNcapTransaction* transaction)
{
    return AppNcapClientTransactionClose(transaction);
}

// ---- EventNotify ----

bool AppNcapEventNotifyTransactionHasFeccEndpointUpdate(const AppNcapTransaction* transaction)
{
    return NCAP20EventNotifyRequestSelectionGetFeccEndpointUpdate(EventNotify(transaction)) !=
           nullptr;
}

bool AppNcapEventNotifyTransactionHasConferenceInfoUpdate(const AppNcapTransaction* transaction)
{
    return NCAP20EventNotifyRequestSelectionGetConferenceInfoUpdate(EventNotify(transaction)) !=
           nullptr;
}

const RuxBool* AppNcapEventNotifyTransactionGetRecording(const AppNcapTransaction* transaction)
{
    return NCAP20ConferenceInfoUpdateTypeGetRecording(
        NCAP20EventNotifyRequestSelectionGetConferenceInfoUpdate(EventNotify(transaction)));
}

const RuxBool* AppNcapEventNotifyTransactionGetWebcasting(const AppNcapTransaction* transaction)
{
    return NCAP20ConferenceInfoUpdateTypeGetWebcasting(
        NCAP20EventNotifyRequestSelectionGetConferenceInfoUpdate(EventNotify(transaction)));
}

const RuxStringVector* AppNcapEventNotifyTransactionGetFeccEndpointUris(
    const AppNcapTransaction* transaction)
{
    return NCAP20FeccEndpointListTypeGetFeccEndpointUri(
        NCAP20EventNotifyRequestSelectionGetFeccEndpointUpdate(EventNotify(transaction)));
}

bool AppNcapEventNotifyTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                          const char* reasonText)
{
    return Respond(transaction, code, reasonText, __func__);
}

bool AppNcapEventNotifyTransactionClose(AppNcapTransaction* transaction)
{
    return AppNcapClientTransactionClose(transaction);
}

// ---- LectureMode ----

int32_t AppNcapLectureModeTransactionGetStage(const AppNcapTransaction* transaction)
{
    const RuxBool* lecture = NCAP20LectureStatusUpdateTypeGetLecture(LectureStatus(transaction));
    if (!lecture)
        return 2;
    return *lecture ? 0 : 1;
}

const char* AppNcapLectureModeTransactionGetPresenter(const AppNcapTransaction* transaction)
{
    const NCAP20LectureStatusUpdateType* status = LectureStatus(transaction);
    if (!status)
        return nullptr;
    const char* presenter = NCAP20LectureStatusUpdateTypeGetPresenterParticipantId(status);
    return presenter ? presenter : "";
}

int32_t AppNcapLectureModeTransactionGetMuteAudio(const AppNcapTransaction* transaction)
{
    const RuxBool* mute =
        NCAP20LectureStatusUpdateTypeGetMuteAudioAttribute(LectureStatus(transaction));
    if (!mute)
        return 2;
    return *mute ? 0 : 1;
}

int32_t AppNcapLectureModeTransactionIsHandDismissed(const AppNcapTransaction* transaction)
{
    const NCAP20UserStatusUpdateType* user =
        NCAP20LectureModeRequestSelectionGetUserStatusUpdate(LectureMode(transaction));
    return NCAP20UserStatusUpdateTypeGetHandDismissedNotification(user) ? 0 : 1;
}

bool AppNcapLectureModeTransactionRespond(AppNcapTransaction* transaction, int32_t code,
                                          const char* reasonText)
{
    return Respond(transaction, code, reasonText, __func__);
}

bool AppNcapLectureModeTransactionClose(AppNcapTransaction* transaction)
{
    return AppNcapClientTransactionClose(transaction);
}

// ---- JoinToLegacy ----

const char* AppNcapJoinToLegacyTransactionGetToken(const AppNcapTransaction* transaction)
{
    return NCAP20JoinToLegacyRequestMembersGetToken(JoinToLegacy(transaction));
}

const char* AppNcapJoinToLegacyTransactionGetPrefix(const AppNcapTransaction* transaction)
{
    return NCAP20JoinToLegacyRequestMembersGetPrefix(JoinToLegacy(transaction));
}

const char* AppNcapJoinToLegacyTransactionGetFromUserName(const AppNcapTransaction* transaction)
{
    return NCAP20JoinToLegacyRequestMembersGetFromUserName(JoinToLegacy(transaction));
}

const char* AppNcapJoinToLegacyTransactionGetFromExtNumber(const AppNcapTransaction* transaction)
{
    return NCAP20JoinToLegacyRequestMembersGetFromExtNumber(JoinToLegacy(transaction));
}

const char* AppNcapJoinToLegacyTransactionGetToExtension(const AppNcapTransaction* transaction)
{
    return NCAP20JoinToLegacyRequestMembersGetToExtension(JoinToLegacy(transaction));
}

const char* AppNcapJoinToLegacyTransactionGetEndpointGuid(const AppNcapTransaction* transaction)
{
    return NCAP20JoinToLegacyRequestMembersGetEndpointGuid(JoinToLegacy(transaction));
}

// ---- RemoteControl ----

const char* AppNcapRemoteControlTransactionGetSourceUri(const AppNcapTransaction* transaction)
{
    return NCAP20IndicationMessageGetSourceUri(Indication(transaction));
}

int32_t AppNcapRemoteControlTransactionGetCommand(const AppNcapTransaction* transaction)
{
    return CameraCodeOf(NCAP20CameraCommandTypeGetCameraContol(CameraCommand(transaction)));
}

const char* AppNcapRemoteControlTransactionGetCommandId(const AppNcapTransaction* transaction)
{
    return NCAP20CameraCommandTypeGetCameraCommandId(CameraCommand(transaction));
}

const char* AppNcapRemoteControlTransactionGetCommandData(const AppNcapTransaction* transaction)
{
    return NCAP20CameraCommandTypeGetCameraCommandData(CameraCommand(transaction));
}

bool AppNcapRemoteControlTransactionClose(AppNcapTransaction* transaction)
{
    return AppNcapClientTransactionClose(transaction);
}

AppNcapTransaction* AppNcapRemoteControlTransactionCreate(AppNcapClient* client,
                                                          const char* sourceUri,
                                                          const char* destinationUri,
                                                          int32_t cameraCode, const char* commandId,
                                                          const char* commandData)
{
    return Create(client, APPNCAP_TRANSACTION_REMOTECONTROL,
                  {__func__, "Error building remote control request",
                   "Allocation failed for remote control transaction"},
                  [&](NCAP20Message* storage, RuxAllocator* allocator)
                  {
                      return NCAPEncoderRemoteControlIndicationConstruct(
                                 storage, sourceUri, destinationUri, CameraControlOf(cameraCode),
                                 commandId, commandData, allocator) != nullptr;
                  });
}

bool AppNcapRemoteControlTransactionSend(AppNcapTransaction* transaction)
{
    return AppNcapClientSendIndication(transaction);
}

// ---- PublishCapabilities ----

AppNcapTransaction* AppNcapPublishCapabilitiesTransactionCreate(AppNcapClient* client,
                                                                const char* cameraIdentifier)
{
    return Create(client, APPNCAP_TRANSACTION_PUBLISHCAPABILITIES,
                  {__func__, "Error building publish capabilties request",
                   "Allocation failed for publish capabilties transaction"},
                  [&](NCAP20Message* storage, RuxAllocator* allocator)
                  {
                      return NCAPEncoderPublishCapabilitiesRequestConstruct(
                                 storage, cameraIdentifier, allocator) != nullptr;
                  });
}

bool AppNcapPublishCapabilitiesTransactionSend(AppNcapTransaction* transaction)
{
    return AppNcapClientSendRequest(transaction);
}

// ---- EventSubscribe ----

AppNcapTransaction* AppNcapEventSubscribeTransactionCreate(AppNcapClient* client,
                                                           uint32_t eventCode, bool subscribe)
{
    return Create(client, APPNCAP_TRANSACTION_EVENTSUBSCRIBE,
                  {__func__, "Error building event subscribe request",
                   "Allocation failed for event subscribe transaction"},
                  [&](NCAP20Message* storage, RuxAllocator* allocator)
                  {
                      return NCAPEncoderEventSubscribeRequestConstruct(
                                 storage, eventCode, subscribe, allocator) != nullptr;
                  });
}

bool AppNcapEventSubscribeTransactionSend(AppNcapTransaction* transaction)
{
    return AppNcapClientSendRequest(transaction);
}

// ---- Extension message ----

AppNcapTransaction* AppNcapExtensionMessageTransactionCreate(AppNcapClient* client,
                                                             const char* text)
{
    return Create(
        client, APPNCAP_TRANSACTION_EXTENSION_MESSAGE,
        {__func__, "Error building extension message",
         "Allocation failed for extension message transaction"},
        [&](NCAP20Message* storage, RuxAllocator* allocator)
        { return NCAPEncoderExtensionMessageConstruct(storage, text, allocator) != nullptr; });
}

bool AppNcapExtensionMessageTransactionSend(AppNcapTransaction* transaction)
{
    return AppNcapClientSendExtension(transaction);
}

bool AppNcapExtensionMessageTransactionGetUnparsed(const AppNcapTransaction* transaction,
                                                   RuxString* string)
{
    const RuxStringVector* kept = NCAP20ExtensionMessageGetUnparsed(
        transaction ? NCAP20MessageGetExtension(transaction->request) : nullptr);
    if (!kept || !string)
        return false;
    for (const RuxString* text = kept->begin; text != kept->end; ++text)
        if (!RuxStringAppend(string, text))
            return false;
    return true;
}

bool AppNcapExtensionMessageTransactionClose(AppNcapTransaction* transaction)
{
    return AppNcapClientTransactionClose(transaction);
}
