#pragma once
// The conference data message layer: builds, reads, encodes and parses "ConfData" documents
// over the generated binding (RuxCsConfDataParser.h). It fixes the version, which members an
// entry needs, how optional members are given, and how tables go into and out of a message.
//
// Messages and lists build with the module's allocator (the default one). Every operation fails
// without a log line on a missing argument; out-of-memory failures are logged in the
// "RuxCsConfData" category. Entry lists are the binding's vectors, constructed empty and
// destroyed by the caller. Pointers that readers hand out point into the message or list and
// stay valid while it is unchanged. No locks: one thread per message or list at a time.

#include <cstddef>
#include <cstdint>

#include "RuxCsConfDataParser.h"
#include "RuxString.h"

// The participant texts ClientType, Clearance and Job, exchanged here as values. A text that
// names none reads 0; a value without a name is written "Unknown".
enum RuxCsConfDataClientType : uint32_t
{
    RUX_CS_CONFDATA_CLIENT_NONE = 0,
    RUX_CS_CONFDATA_CLIENT_GUEST = 1,
    RUX_CS_CONFDATA_CLIENT_RECORDER = 2,
    RUX_CS_CONFDATA_CLIENT_LEGACY = 3,
    RUX_CS_CONFDATA_CLIENT_CONTROL = 4,
};
enum RuxCsConfDataClearance : uint32_t
{
    RUX_CS_CONFDATA_CLEARANCE_NONE = 0,
    RUX_CS_CONFDATA_CLEARANCE_OWNER = 1,
    RUX_CS_CONFDATA_CLEARANCE_ADMIN = 2,
    RUX_CS_CONFDATA_CLEARANCE_MODERATOR = 3,
};
enum RuxCsConfDataJob : uint32_t
{
    RUX_CS_CONFDATA_JOB_NONE = 0,
    RUX_CS_CONFDATA_JOB_LECTURER = 1,
};

// The texts of these values, as messages carry them ("Unknown" for a value without a name).
const char* RuxCsConfDataClientTypeName(uint32_t value);
const char* RuxCsConfDataClearanceName(uint32_t value);
const char* RuxCsConfDataJobName(uint32_t value);

typedef RuxVector_RuxCsConfDataParserCameraType RuxCsConfDataCameraList;
typedef RuxVector_RuxCsConfDataParserRecorderType RuxCsConfDataRecorderList;
typedef RuxVector_RuxCsConfDataParserParticipantType RuxCsConfDataParticipantList;
typedef RuxVector_RuxCsConfDataParserRouterType RuxCsConfDataRouterList;

// ---- Messages ----

// Version "1.0.1.0", the id and type (RuxCsConfDataParserMessageTypes: Notify 0, Pub 1, Sub 2,
// Other 3), nothing else. Released with RuxCsConfDataParserMessageDestruct.
RuxCsConfDataParserMessage* RuxCsConfDataMessageConstruct(RuxCsConfDataParserMessage* message,
                                                          uint32_t messageId, uint32_t type);
// A new message from exactly length bytes, or null; released with
// RuxCsConfDataParserMessageDelete.
RuxCsConfDataParserMessage* RuxCsConfDataMessageCreateFromXml(const char* text, size_t length);
// Constructs out with the document text (root with prefix and namespace declaration); null on
// failure, out then unconstructed.
RuxString* RuxCsConfDataMessageEncodeToXml(RuxString* out,
                                           const RuxCsConfDataParserMessage* message);

const RuxString* RuxCsConfDataMessageGetVersion(const RuxCsConfDataParserMessage* message);
uint32_t RuxCsConfDataMessageGetMessageId(const RuxCsConfDataParserMessage* message);
// 0 (Notify) for a null message too: check the message first.
uint32_t RuxCsConfDataMessageGetType(const RuxCsConfDataParserMessage* message);

// False when the message already has subscription information.
bool RuxCsConfDataMessageSubAddActivate(RuxCsConfDataParserMessage* message, bool activate);
// False without subscription information; activate may be null.
bool RuxCsConfDataMessageSubGetActivate(const RuxCsConfDataParserMessage* message, bool* activate);

// ---- Entry lists and tables ----
// Per table: GetSize (0 for null), GetInfo (true when the entry exists and has its required
// members; optional outputs may be null and receive null when absent), Add (true when an entry
// was appended; optional fields may be null, an empty ParticipantUri or EndpointId counts as
// absent), Remove (false past the end), GetTableFull (false without that table), GetTable (the
// table's entry list inside the message; false, logged, without that table), AddTable (false
// when the message already has that table; the message gets a copy of the list).

size_t RuxCsConfDataMessageCameraListGetSize(const RuxCsConfDataCameraList* list);
bool RuxCsConfDataMessageCameraListGetInfo(
    const RuxCsConfDataCameraList* list, size_t index, uint32_t* itemType, const RuxString** altId,
    const RuxString** cameraId, const RuxString** cameraName, const RuxString** cameraType,
    const RuxString** cameraControl, const RuxString** cameraSource, const RuxString** cameraStatus,
    const RuxString** participantUri);
bool RuxCsConfDataMessageCameraListAdd(RuxCsConfDataCameraList* list, uint32_t itemType,
                                       const RuxString* altId, const RuxString* cameraId,
                                       const RuxString* cameraName, const RuxString* cameraType,
                                       const RuxString* cameraControl,
                                       const RuxString* cameraSource, const RuxString* cameraStatus,
                                       const RuxString* participantUri);
bool RuxCsConfDataMessageCameraListRemove(RuxCsConfDataCameraList* list, size_t index);
bool RuxCsConfDataMessageGetCameraTableFull(const RuxCsConfDataParserMessage* message, bool* full);
bool RuxCsConfDataMessageGetCameraTable(const RuxCsConfDataParserMessage* message,
                                        const RuxCsConfDataCameraList** list);
bool RuxCsConfDataMessageAddCameraTable(RuxCsConfDataParserMessage* message, bool full,
                                        const RuxCsConfDataCameraList* list);

size_t RuxCsConfDataMessageRecorderListGetSize(const RuxCsConfDataRecorderList* list);
bool RuxCsConfDataMessageRecorderListGetInfo(
    const RuxCsConfDataRecorderList* list, size_t index, uint32_t* itemType,
    const RuxString** altId, const RuxString** recorderId, const RuxString** recorderName,
    const RuxString** recorderType, const RuxString** recorderControl,
    const RuxString** recorderSource, const RuxString** recorderStatus,
    const RuxString** participantUri);
bool RuxCsConfDataMessageRecorderListAdd(
    RuxCsConfDataRecorderList* list, uint32_t itemType, const RuxString* altId,
    const RuxString* recorderId, const RuxString* recorderName, const RuxString* recorderType,
    const RuxString* recorderControl, const RuxString* recorderSource,
    const RuxString* recorderStatus, const RuxString* participantUri);
bool RuxCsConfDataMessageRecorderListRemove(RuxCsConfDataRecorderList* list, size_t index);
bool RuxCsConfDataMessageGetRecorderTableFull(const RuxCsConfDataParserMessage* message,
                                              bool* full);
bool RuxCsConfDataMessageGetRecorderTable(const RuxCsConfDataParserMessage* message,
                                          const RuxCsConfDataRecorderList** list);
bool RuxCsConfDataMessageAddRecorderTable(RuxCsConfDataParserMessage* message, bool full,
                                          const RuxCsConfDataRecorderList* list);

size_t RuxCsConfDataMessageParticipantListGetSize(const RuxCsConfDataParticipantList* list);
// clientType, clearance and job must not be null: each receives a pointer to the value its text
// names (a constant; 0 for a text that names none), or null when the entry has no such text.
bool RuxCsConfDataMessageParticipantListGetInfo(
    const RuxCsConfDataParticipantList* list, size_t index, uint32_t* itemType,
    const RuxString** altId, const RuxString** endpointId, const RuxString** userId,
    const uint32_t** clientType, const uint32_t** clearance, const uint32_t** job,
    const RuxBool** videoBlocked, const RuxBool** audioBlocked, const RuxBool** shareBlocked,
    const RuxString** participantUri);
bool RuxCsConfDataMessageParticipantListAdd(
    RuxCsConfDataParticipantList* list, uint32_t itemType, const RuxString* altId,
    const RuxString* endpointId, const RuxString* userId, const uint32_t* clientType,
    const uint32_t* clearance, const uint32_t* job, const RuxBool* videoBlocked,
    const RuxBool* audioBlocked, const RuxBool* shareBlocked, const RuxString* participantUri);
bool RuxCsConfDataMessageParticipantListRemove(RuxCsConfDataParticipantList* list, size_t index);
bool RuxCsConfDataMessageGetParticipantTableFull(const RuxCsConfDataParserMessage* message,
                                                 bool* full);
bool RuxCsConfDataMessageGetParticipantTable(const RuxCsConfDataParserMessage* message,
                                             const RuxCsConfDataParticipantList** list);
bool RuxCsConfDataMessageAddParticipantTable(RuxCsConfDataParserMessage* message, bool full,
                                             const RuxCsConfDataParticipantList* list);

size_t RuxCsConfDataMessageRouterListGetSize(const RuxCsConfDataRouterList* list);
// Per on-join request (video block, audio block, share block, video off, audio off): the
// indication and age outputs may be null, and both receive null when the request is absent.
bool RuxCsConfDataMessageRouterListGetInfo(
    const RuxCsConfDataRouterList* list, size_t index, uint32_t* itemType,
    const RuxString** routerId, const RuxCsConfDataParserOnJoinType** videoBlockIndication,
    const int64_t** videoBlockAge, const RuxCsConfDataParserOnJoinType** audioBlockIndication,
    const int64_t** audioBlockAge, const RuxCsConfDataParserOnJoinType** shareBlockIndication,
    const int64_t** shareBlockAge, const RuxCsConfDataParserOnJoinType** videoOffIndication,
    const int64_t** videoOffAge, const RuxCsConfDataParserOnJoinType** audioOffIndication,
    const int64_t** audioOffAge);
// A request is built for each indication given (RuxCsConfDataParserOnJoinType: DC 0, Active 1,
// Cleared 2), with its age or 0; an age without an indication builds nothing.
bool RuxCsConfDataMessageRouterListAdd(
    RuxCsConfDataRouterList* list, uint32_t itemType, const RuxString* routerId,
    const uint32_t* videoBlockIndication, const int64_t* videoBlockAge,
    const uint32_t* audioBlockIndication, const int64_t* audioBlockAge,
    const uint32_t* shareBlockIndication, const int64_t* shareBlockAge,
    const uint32_t* videoOffIndication, const int64_t* videoOffAge,
    const uint32_t* audioOffIndication, const int64_t* audioOffAge);
bool RuxCsConfDataMessageRouterListRemove(RuxCsConfDataRouterList* list, size_t index);
bool RuxCsConfDataMessageGetRouterTableFull(const RuxCsConfDataParserMessage* message, bool* full);
bool RuxCsConfDataMessageGetRouterTable(const RuxCsConfDataParserMessage* message,
                                        const RuxCsConfDataRouterList** list);
bool RuxCsConfDataMessageAddRouterTable(RuxCsConfDataParserMessage* message, bool full,
                                        const RuxCsConfDataRouterList* list);
