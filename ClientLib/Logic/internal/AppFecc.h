#pragma once
// The client core's conference-information module: far-end camera control (who offers a
// controllable camera, pan/tilt/zoom and VISCA passthrough both ways), the conference's webcast and
// recording status, and text chat. It sits on the conference client (tables and messages as the
// local participant's generic data) and on the "ConfInfoUpdate" NCAP client.
//
// One module state per process ("LogicPlus" in the log texts), handed as user data to the
// conference client and the NCAP client. Its callbacks come from the SDK's conference-data threads,
// the NCAP thread, the renderer's threads and the event thread: every field is read and written
// under the module's one recursive mutex.
//
// Camera control acts only for a sender the conference client reports (from the connection; null
// is the server), that is a participant of the current conference, and while "Fecc Endpoint"
// offers this endpoint's camera.

#include <stddef.h>
#include <stdint.h>

struct AppLogic;
struct AppNcapTransaction;
struct RuxAppRenderer;
struct RuxCsConfClient;
struct RuxDataBuffer;
struct RuxLocalParticipant;
struct RuxString;
struct RuxTimerManager;

#define APP_FECC_LIST_SIZE 24
#define APP_FECC_URI_SIZE 257
#define APP_FECC_VISCA_BUFFER_SIZE 256
#define APP_FECC_VISCA_PART_SIZE 128

// In-event CONTROL_CAMERA (1400) and out-event CONTROL_CAMERA (2101).
struct NabroClientInEventControlCamera
{
    char uri[APP_FECC_URI_SIZE];
    uint32_t command;  // 0-5 pan/tilt/zoom, 7 VISCA command, 8 VISCA response
    char viscaPart1[APP_FECC_VISCA_PART_SIZE];
    char viscaPart2[APP_FECC_VISCA_PART_SIZE];
};
using NabroClientOutEventControlCamera = NabroClientInEventControlCamera;

// Out-event FECC_STATUS_UPDATE (2104).
struct NabroClientOutEventFeccStatus
{
    uint32_t reason;  // 0 left the camera list, 1 its video source was added or removed
    char uri[APP_FECC_URI_SIZE];
};

// In-event SET_PARTICIPANT_VIDEO_MODE (1401) and out-event 2102.
struct NabroClientInEventSetParticipantVideoMode
{
    uint32_t action;  // 0 set the video mode, 100 pin
    char uri[APP_FECC_URI_SIZE];
    uint32_t mode;
};
struct NabroClientOutEventSetParticipantVideoModeDone
{
    char uri[APP_FECC_URI_SIZE];
    uint32_t mode;
    uint8_t success;
};

// Out-event CONFERENCE_INFO_UPDATE (2103).
struct NabroClientOutEventConferenceInfo
{
    uint32_t kind;  // 0 webcast, 1 recording
    uint8_t state;
};

// Out-events GROUP_CHAT (2600) and PRIVATE_CHAT (2601).
struct NabroClientOutEventChat
{
    char uri[APP_FECC_URI_SIZE];
    char displayName[128];
    char text[1025];
};

// In-event PRIVATE_CHAT (2001).
struct NabroClientInEventPrivateChat
{
    char uri[APP_FECC_URI_SIZE];
    char text[1025];
};

// Request GET_FECC_LIST (101506).
struct NabroClientRequestFeccList
{
    char uris[APP_FECC_LIST_SIZE][APP_FECC_URI_SIZE];
    char names[APP_FECC_LIST_SIZE][128];
    uint8_t privacy[APP_FECC_LIST_SIZE];
    uint32_t count;
    uint32_t controlledIndex;  // 24: none
};
static_assert(sizeof(NabroClientRequestFeccList) == 9272, "the interface's record size");

// Request GET_CONFERENCE_INFO (101507).
struct NabroClientRequestConferenceInfo
{
    uint8_t recording;
    uint8_t webcast;
};

// The local participant's generic-data calls the module makes (a seam for the unit tests; the
// default table calls the SDK).
typedef bool (*AppFeccGenericDataCallback)(const char* id, const void* data, uint32_t size,
                                           void* userData, void* participant);
typedef void (*AppFeccConferenceDataCallback)(RuxLocalParticipant* participant,
                                              const char* senderUri, const char* dataId,
                                              const char* content, void* userData);
struct AppFeccParticipantOps
{
    bool (*registerGenericData)(RuxLocalParticipant* participant, const char* dataId,
                                AppFeccGenericDataCallback callback, void* userData);
    void (*setConferenceData)(RuxLocalParticipant* participant,
                              AppFeccConferenceDataCallback callback);
    uint32_t (*sendGenericData)(RuxLocalParticipant* participant, const char* dataId,
                                const char* content, uint32_t length);
    uint32_t (*sendConferenceData)(RuxLocalParticipant* participant,
                                   const struct RuxRemoteParticipant* remote, const char* dataId,
                                   const char* content);
};
// Null restores the SDK's table.
void AppFeccSetParticipantOps(const AppFeccParticipantOps* ops);

// What the participant-details request reads of the conference's participant table (the request
// supplies the URI and the display name). Packed: it is the tail of the participant-details
// record the application reads field by field, with nothing between the fields.
struct AppFeccParticipantDetails
{
    char idPart1[129];
    char idPart2[129];
    uint32_t kind;
    uint32_t clearance;
    uint8_t videoBlocked;
    uint8_t shareBlocked;
    uint8_t audioBlocked;
} __attribute__((packed));

// ---- Set-up and teardown ----
// Sets the module up for a conference: the "ConfInfoUpdate" NCAP client once, a conference client
// on the local participant, the generic-data callbacks.
void AppFeccConfClientInit(AppLogic* logic, RuxLocalParticipant* localParticipant,
                           RuxAppRenderer* renderer, RuxTimerManager* timerManager);
// The conference client goes with its participant: destructed, `valid` cleared, the local
// participant forgotten; the NCAP client stays.
void AppFeccConfClientDestroy(AppLogic* logic);
// At the core's destruction: the conference client and the NCAP client.
void AppFeccConfClientUninit(AppLogic* logic);
bool AppFeccIsValid(void);

// ---- The conference client's callbacks (SDK threads; user data the module) ----
void AppFeccCameraControlReceived(RuxCsConfClient* client, void* user, const char* sender,
                                  const RuxString* cameraId, const int32_t* pan,
                                  const int32_t* tilt, const int32_t* zoom, const int32_t* focus,
                                  uint32_t timeout);
void CameraViscaControlCommand(RuxCsConfClient* client, void* user, const char* sender,
                               const RuxString* cameraId, const RuxDataBuffer* visca);
void CameraViscaControlResponse(RuxCsConfClient* client, void* user, const char* sender,
                                const RuxString* cameraId, const RuxDataBuffer* visca);
void TextMessageReceived(RuxCsConfClient* client, void* user, const char* sender,
                         const RuxString* text, uint8_t broadcast);

// ---- NCAP ("ConfInfoUpdate" thread) ----
void ncapEvent(int32_t event, AppNcapTransaction* transaction, void* user);
void ProcessConferenceInfoUpdateEventNotification(AppLogic* logic, AppNcapTransaction* transaction);

// Ends a transaction that no handler takes: a request is answered with Error and "None", anything
// else is closed (every transaction handed to the core must end).
void AppLogicNcapEndUnhandled(int32_t event, AppNcapTransaction* transaction);

// ---- In-events and requests ----
bool AppFeccSendCameraControl(AppLogic* logic, const NabroClientInEventControlCamera* record);
void AppFeccSendBroadcastTextMessage(AppLogic* logic, const char* text);
void AppFeccSendPrivateTextMessage(AppLogic* logic, const NabroClientInEventPrivateChat* record);
uint32_t AppFeccOnGuiGetGeneralConferenceInfoRequest(AppLogic* logic, void* record, size_t size);
uint32_t AppFeccOnGuiGetFeccListRequest(AppLogic* logic, void* record, size_t size);
bool AppFeccSetParticipantVideoMode(AppLogic* logic,
                                    const NabroClientInEventSetParticipantVideoMode* record);
// The renderer's source callbacks: the participant's video source went (1) or came (0).
void AppFeccSetParticipantPrivacy(AppLogic* logic, const char* uri, uint8_t privacy);
// At conference-active time: publish our camera ("Fecc Endpoint") and subscribe to camera
// updates ("Fecc Controller").
void AppFeccSubscribeNotifyFeccEvent(AppLogic* logic);
void AppFeccClearFeccTarget(AppLogic* logic);
// The participant table's maps (portal feature 15): rebuilt when the participants change.
void UpdateParticipantMap(AppLogic* logic);
// The details of the participant with this URI; false when nothing was filled. A guest tag set by
// the desktop program renames a guest ("%s %s") through SET_DISPLAY_NAME.
bool AppFeccFillParticipantsDetailsFromUri(AppLogic* logic, const char* uri,
                                           const char* displayName,
                                           AppFeccParticipantDetails* details, bool publicRequest);
// The target whose camera the user controls ("" for none).
void AppFeccSetFeccTarget(AppLogic* logic, const char* uri);
