#pragma once
// The conference client: what an application in a conference exchanges with the conference
// server and the other participants, carried as generic data of one local participant.
//
//  - "ConfMsg": control messages between participants (far-end camera control, VISCA bytes, text
//    chat, media blocking and media-off notices), accepted from anyone.
//  - "ConfData": the replicated tables (cameras, recorders, routers, participants). This client
//    publishes its own cameras and recorders; only Notify messages without a sender (the
//    conference server's) change its tables.
//  - Any other identifier goes to the application unchanged (slot 0).
//
// What arrives is reported through 12 callbacks given at construction; any may be null. Every
// message sent carries a number: "ConfMsg" and "ConfData" count separately from 0, and a number
// taken is used up even when building or sending fails.
//
// Threads: received data arrives on the participant's signaling thread; the senders and readers
// may be called from any thread. The client's recursive lock guards the tables and both
// counters; building, encoding, sending and every callback run without it, so a callback may call
// the readers. Log category "RuxCsConfClient".

#include <cstddef>
#include <cstdint>

#include "RuxCsConfData.h"
#include "RuxCsConfDataMessage.h"
#include "RuxCsConfMsg.h"
#include "RuxDataBuffer.h"
#include "RuxLocalParticipant.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxString.h"

struct RuxCsConfClient;

// Slot 0: the local participant's own arguments; sender null when the server sent the data.
typedef void (*RuxCsConfClientGenericDataReceivedCallback)(RuxLocalParticipant* localParticipant,
                                                           const char* sender,
                                                           const char* identifier, const char* body,
                                                           uint32_t length);
// Slots 1, 7, 9, 10: the update list belongs to a message destroyed when the callback returns.
typedef void (*RuxCsConfClientCameraListChangedCallback)(RuxCsConfClient* client, void* userData,
                                                         uint8_t full,
                                                         const RuxCsConfDataCameraList* updates);
typedef void (*RuxCsConfClientRecorderListChangedCallback)(
    RuxCsConfClient* client, void* userData, uint8_t full,
    const RuxCsConfDataRecorderList* updates);
typedef void (*RuxCsConfClientParticipantListChangedCallback)(
    RuxCsConfClient* client, void* userData, uint8_t full,
    const RuxCsConfDataParticipantList* updates);
typedef void (*RuxCsConfClientRouterListChangedCallback)(RuxCsConfClient* client, void* userData,
                                                         uint8_t full,
                                                         const RuxCsConfDataRouterList* updates);
// Slots 2 to 6, 8, 11: sender is the URI text of the participant that sent the message (null for
// the server); strings, buffers and pointers are valid during the call only.
typedef void (*RuxCsConfClientCameraControlStartCallback)(RuxCsConfClient* client, void* userData,
                                                          const char* sender,
                                                          const RuxString* cameraId,
                                                          const int32_t* pan, const int32_t* tilt,
                                                          const int32_t* zoom, const int32_t* focus,
                                                          uint32_t timeout);
typedef void (*RuxCsConfClientCameraControlCallback)(RuxCsConfClient* client, void* userData,
                                                     const char* sender, const RuxString* cameraId);
typedef void (*RuxCsConfClientCameraViscaCallback)(RuxCsConfClient* client, void* userData,
                                                   const char* sender, const RuxString* cameraId,
                                                   const RuxDataBuffer* visca);
typedef void (*RuxCsConfClientTextMessageReceivedCallback)(RuxCsConfClient* client, void* userData,
                                                           const char* sender,
                                                           const RuxString* text,
                                                           uint8_t broadcast);
// streamType: 0 Video, 1 Share, 2 Audio.
typedef void (*RuxCsConfClientMediaOffReceivedCallback)(RuxCsConfClient* client, void* userData,
                                                        const char* sender, int32_t streamType,
                                                        uint8_t off);

struct RuxCsConfClientCallbacks
{
    RuxCsConfClientGenericDataReceivedCallback genericDataReceived;        // 0
    RuxCsConfClientCameraListChangedCallback cameraListChanged;            // 1
    RuxCsConfClientCameraControlStartCallback cameraControlStart;          // 2
    RuxCsConfClientCameraControlCallback cameraControlContinue;            // 3
    RuxCsConfClientCameraControlCallback cameraControlStop;                // 4
    RuxCsConfClientCameraViscaCallback cameraViscaControlCommand;          // 5
    RuxCsConfClientCameraViscaCallback cameraViscaControlResponse;         // 6
    RuxCsConfClientRecorderListChangedCallback recorderListChanged;        // 7
    RuxCsConfClientTextMessageReceivedCallback textMessageReceived;        // 8
    RuxCsConfClientParticipantListChangedCallback participantListChanged;  // 9
    RuxCsConfClientRouterListChangedCallback routerListChanged;            // 10
    RuxCsConfClientMediaOffReceivedCallback mediaOffReceived;              // 11
};

// Camera control flags, written into a camera's CameraControl text as words.
enum : int32_t
{
    RUX_CS_CONFCLIENT_CAMERA_CONTROL_CAMERA = 1,  // "Camera": pan, tilt and zoom by ConfMsg
    RUX_CS_CONFCLIENT_CAMERA_CONTROL_VISCA = 2,   // "Visca": VISCA pass-through
};

// Storage provided by the caller.
struct RuxCsConfClient
{
    RuxMutex lock;  // recursive
    RuxLocalParticipant* localParticipant;
    RuxString participantUri;  // the participant's URI text
    RuxString routerAltId;     // AltId of every entry published, and of the own participant
    RuxCsConfData confData;
    uint32_t confDataMessageNumber;
    uint32_t confMsgMessageNumber;
    RuxCsConfClientCallbacks callbacks;
    void* userData;  // the second argument of callbacks 1 to 11
};

// ---- Module ----
// Initialises the SDK utilities, the operating-system layer, the media client, the
// conference-server utilities, the conference messages and the conference data, in that order
// (counted).
bool RuxCsConfClientInitialize(void);
void RuxCsConfClientUninitialize(void);
RuxLogCategory RuxCsConfClientGetLogCategory(void);

// ---- Life cycle ----
// Null for a null argument or a participant without URI, or when something cannot be built.
RuxCsConfClient* RuxCsConfClientConstruct(RuxCsConfClient* client,
                                          RuxLocalParticipant* localParticipant,
                                          const RuxCsConfClientCallbacks* callbacks,
                                          void* userData);
void RuxCsConfClientDestruct(RuxCsConfClient* client);
// Empties the four tables.
void RuxCsConfClientClear(RuxCsConfClient* client);

// ---- Receiving ----
// The entry for every generic-data message of the participant; length is not used for the two
// identifiers handled here (their bodies are NUL-terminated texts).
void RuxCsConfClientGenericDataReceived(RuxCsConfClient* client,
                                        RuxLocalParticipant* localParticipant, const char* sender,
                                        const char* identifier, const char* body, uint32_t length);

// ---- Sending "ConfMsg" ----
// destination: a remote participant's URI text; where optional, null sends to the conference
// (as a broadcast message).
bool RuxCsConfClientCameraDefaultControlStart(RuxCsConfClient* client, const char* destination,
                                              const RuxString* cameraId, const int32_t* pan,
                                              const int32_t* tilt, const int32_t* zoom,
                                              const int32_t* focus, uint32_t timeout);
bool RuxCsConfClientCameraDefaultControlContinue(RuxCsConfClient* client, const char* destination,
                                                 const RuxString* cameraId);
bool RuxCsConfClientCameraDefaultControlStop(RuxCsConfClient* client, const char* destination,
                                             const RuxString* cameraId);
bool RuxCsConfClientCameraViscaControlCommand(RuxCsConfClient* client, const char* destination,
                                              const RuxString* cameraId,
                                              const RuxDataBuffer* visca);
bool RuxCsConfClientCameraViscaControlResponse(RuxCsConfClient* client, const char* destination,
                                               const RuxString* cameraId,
                                               const RuxDataBuffer* visca);
bool RuxCsConfClientTextMessageSend(RuxCsConfClient* client, const char* destination,
                                    const RuxString* text);
bool RuxCsConfClientParticipantBlockMedia(RuxCsConfClient* client, const char* destination,
                                          int32_t streamType, bool block);
bool RuxCsConfClientParticipantMediaOff(RuxCsConfClient* client, const char* destination,
                                        int32_t streamType, bool off);
// The common step: encodes the message and hands it to the participant.
bool RuxCsConfClientConfMsgSend(RuxCsConfClient* client, const char* destination,
                                const RuxCsConfMsgParserMessage* message);

// ---- Publishing own "ConfData" entries (to the conference) ----
// status: the camera status value (RuxCsConfDataCameraStatus), respectively the recorder status
// flags (RuxCsConfDataRecorderStatus). Update sends only the fields given (non-null).
bool RuxCsConfClientCameraPublish(RuxCsConfClient* client, int32_t full, const RuxString* cameraId,
                                  const RuxString* cameraName, const RuxString* cameraType,
                                  int32_t controlFlags, const RuxString* cameraSource,
                                  int32_t status);
bool RuxCsConfClientCameraUpdate(RuxCsConfClient* client, const RuxString* cameraId,
                                 const RuxString* cameraName, const RuxString* cameraType,
                                 const int32_t* controlFlags, const RuxString* cameraSource,
                                 const int32_t* status);
bool RuxCsConfClientCameraRemove(RuxCsConfClient* client, const RuxString* cameraId);
bool RuxCsConfClientCameraRemoveAll(RuxCsConfClient* client);
bool RuxCsConfClientRecorderPublish(RuxCsConfClient* client, int32_t full,
                                    const RuxString* recorderId, const RuxString* recorderName,
                                    const RuxString* recorderType, int32_t controlFlags,
                                    const RuxString* recorderSource, int32_t status);
bool RuxCsConfClientRecorderUpdate(RuxCsConfClient* client, const RuxString* recorderId,
                                   const RuxString* recorderName, const RuxString* recorderType,
                                   const int32_t* controlFlags, const RuxString* recorderSource,
                                   const int32_t* status);
bool RuxCsConfClientRecorderRemove(RuxCsConfClient* client, const RuxString* recorderId);
bool RuxCsConfClientRecorderRemoveAll(RuxCsConfClient* client);

// ---- Control texts ----
// "" for 0; "Camera" for bit 1, "Visca" for bit 2, space-separated; "Unknown" when neither.
RuxString* RuxCsConfClientCameraControlConstructString(RuxString* out, int32_t flags,
                                                       RuxAllocator* allocator);
// Each space-separated token ORs 1 when it begins "Camera", else 2 when it begins "Visca", else
// -4 (every bit but the two lowest); 0 for a null or empty text.
int32_t RuxCsConfClientCameraControlFromString(const RuxString* text);
// "" for 0, "Unknown" otherwise; back: -1 for a non-empty text, 0 otherwise.
RuxString* RuxCsConfClientRecorderControlConstructString(RuxString* out, int32_t flags,
                                                         RuxAllocator* allocator);
int32_t RuxCsConfClientRecorderControlFromString(const RuxString* text);

// The alternate identifier of a URI: its user part, or without one its host (an IPv6 literal
// whole, brackets included). Null, out unconstructed, for a URI without authority.
RuxString* RuxCsRouterConstructAltIdFromUri(RuxString* out, const RuxUri* uri);

// ---- Reading the tables ----
// The GetList operations append every entry as an Add item to the caller's list and answer the
// number appended; the ListGetInfo operations read such a list (or an update list). String
// outputs point into the list (null where the entry lacks the field).
size_t RuxCsConfClientCameraGetList(RuxCsConfClient* client, RuxCsConfDataCameraList* list);
// controlPresent, controlFlags, statusPresent and status must not be null.
bool RuxCsConfClientCameraListGetInfo(const RuxCsConfDataCameraList* list, size_t index,
                                      uint32_t* itemType, const RuxString** altId,
                                      const RuxString** cameraId, const RuxString** cameraName,
                                      const RuxString** cameraType, uint8_t* controlPresent,
                                      int32_t* controlFlags, const RuxString** cameraSource,
                                      uint8_t* statusPresent, uint32_t* status,
                                      const RuxString** participantUri);
size_t RuxCsConfClientRecorderGetList(RuxCsConfClient* client, RuxCsConfDataRecorderList* list);
bool RuxCsConfClientRecorderListGetInfo(const RuxCsConfDataRecorderList* list, size_t index,
                                        uint32_t* itemType, const RuxString** altId,
                                        const RuxString** recorderId,
                                        const RuxString** recorderName,
                                        const RuxString** recorderType, uint8_t* controlPresent,
                                        int32_t* controlFlags, const RuxString** recorderSource,
                                        uint8_t* statusPresent, uint32_t* status,
                                        const RuxString** participantUri);
// 1 where at least one recorder records (respectively webcasts).
void RuxCsConfClientRecorderGetStatus(RuxCsConfClient* client, uint8_t* recording,
                                      uint8_t* webcast);
// A participant list for RuxCsConfClientParticipantGetList, on the given allocator; null on
// failure. Clear empties it, Destruct releases it.
RuxCsConfDataParticipantList* RuxCsConfClientParticipantListConstruct(
    RuxCsConfDataParticipantList* list, RuxAllocator* allocator);
void RuxCsConfClientParticipantListClear(RuxCsConfDataParticipantList* list);
void RuxCsConfClientParticipantListDestruct(RuxCsConfDataParticipantList* list);
size_t RuxCsConfClientParticipantGetList(RuxCsConfClient* client,
                                         RuxCsConfDataParticipantList* list);
// Note the order of the blocked flags: video, share, audio. clientType, clearance and job must
// not be null.
bool RuxCsConfClientParticipantListGetInfo(const RuxCsConfDataParticipantList* list, size_t index,
                                           uint32_t* itemType, const RuxString** altId,
                                           const RuxString** endpointId, const RuxString** userId,
                                           const uint32_t** clientType, const uint32_t** clearance,
                                           const uint32_t** job, const RuxBool** videoBlocked,
                                           const RuxBool** shareBlocked,
                                           const RuxBool** audioBlocked,
                                           const RuxString** participantUri);
// The own participant entry (AltId routerAltId); zeros without one.
void RuxCsConfClientParticipantGetLocalInfo(RuxCsConfClient* client, uint32_t* clearance,
                                            uint32_t* job, uint8_t* videoBlocked,
                                            uint8_t* audioBlocked, uint8_t* shareBlocked);
size_t RuxCsConfClientRouterGetList(RuxCsConfClient* client, RuxCsConfDataRouterList* list);
bool RuxCsConfClientRouterListGetInfo(const RuxCsConfDataRouterList* list, size_t index,
                                      uint32_t* itemType, const RuxString** routerId,
                                      const RuxCsConfDataParserOnJoinType** videoBlockOnJoin,
                                      const RuxCsConfDataParserOnJoinType** audioBlockOnJoin,
                                      const RuxCsConfDataParserOnJoinType** shareBlockOnJoin,
                                      const RuxCsConfDataParserOnJoinType** videoOffOnJoin,
                                      const RuxCsConfDataParserOnJoinType** audioOffOnJoin);
// 1 where the newest request of that kind in the conference is Active.
void RuxCsConfClientRouterGetOnJoinState(RuxCsConfClient* client, uint8_t* videoBlockOnJoin,
                                         uint8_t* audioBlockOnJoin, uint8_t* shareBlockOnJoin,
                                         uint8_t* videoOffOnJoin, uint8_t* audioOffOnJoin);
