#pragma once
// The replicated camera table. An entry belongs either to the endpoint that published it (its
// focusId is empty; it is found under its ParticipantUri) or to the source that relayed it (found
// under that focusId, with the cascadeId of the link it came by). Every change an operation makes
// is reported as one item of a result list (Add, Remove, Change), which the caller puts into a
// message; operations that take a result message add the camera table to it themselves and set
// *changed (never clear it).
//
// Who may change what: an endpoint's Publish adds, changes and removes only entries with its own
// ParticipantUri; a neighbour's Notify (with its focusId) changes and removes only entries with
// that focusId; the router's Notify (no focusId) changes anything. Add never tests ownership: an
// Add for a taken key replaces the holder and reports one Add item.
//
// Memory: the table allocates entries, keys and temporary lists with its allocator; result lists
// are built with the module's allocator. Entries handed out by Find and GetFirst stay owned by the
// table; Take hands one over (destroy it with RuxCsConfDataCameraEntryDestroy).
//
// Threads: none of its own and no lock; the owner serialises every call, reads included.
// Missing required arguments give false (or null, 0) without a log line; every other failure is
// logged in the "RuxCsConfData" category.

#include <cstddef>
#include <cstdint>

#include "RuxBasicContainers.h"
#include "RuxCsConfDataMessage.h"
#include "RuxUnorderedStringVoidPtrMap.h"

typedef RuxUnordered_RuxString__RuxVoidPtrIterator RuxCsConfDataIndexPosition;

struct RuxCsConfDataCameraData;

struct RuxCsConfDataCameraEntry
{
    RuxString AltId;
    RuxString ParticipantUri;
    RuxString focusId;    // empty: published directly
    RuxString cascadeId;  // empty: none
    RuxString CameraId;
    RuxAllocator* allocator;
    RuxString CameraName;
    RuxString CameraType;
    RuxString CameraControl;  // a word list (RuxCsConfDataWordList.h)
    RuxString CameraSource;
    RuxString CameraStatus;
    RuxCsConfDataCameraData* owner;
    RuxCsConfDataIndexPosition positions[3];  // by key, by participant, by source; null links
};

struct RuxCsConfDataCameraData
{
    RuxUnorderedStringVoidPtrMap byKey;          // AltId and CameraId -> entry, unique
    RuxUnorderedStringVoidPtrMap byParticipant;  // ParticipantUri -> direct entries, newest first
    RuxUnorderedStringVoidPtrMap bySource;       // focusId -> relayed entries, newest first
    RuxAllocator* allocator;
};

// Camera status values; the table keeps the text.
enum RuxCsConfDataCameraStatus : uint32_t
{
    RUX_CS_CONFDATA_CAMERA_STATUS_NONE = 0,
    RUX_CS_CONFDATA_CAMERA_STATUS_READY = 1,
    RUX_CS_CONFDATA_CAMERA_STATUS_PRIVACY = 2,
    RUX_CS_CONFDATA_CAMERA_STATUS_LOCKED = 3,
    RUX_CS_CONFDATA_CAMERA_STATUS_ERROR = 4,
    RUX_CS_CONFDATA_CAMERA_STATUS_UNKNOWN = 5,
};

// Null (nothing left built) on failure.
RuxCsConfDataCameraData* RuxCsConfDataCameraDataConstruct(RuxCsConfDataCameraData* table,
                                                          RuxAllocator* allocator);
// Destroys the indexes only: Clear the table first.
void RuxCsConfDataCameraDataDestruct(RuxCsConfDataCameraData* table);
// Destroys every entry; reports nothing.
void RuxCsConfDataCameraDataClear(RuxCsConfDataCameraData* table);
size_t RuxCsConfDataCameraDataGetSize(const RuxCsConfDataCameraData* table);
RuxCsConfDataCameraEntry* RuxCsConfDataCameraDataGetFirst(RuxCsConfDataCameraData* table);
// Appends every entry; answers the number appended.
size_t RuxCsConfDataCameraDataCollect(RuxCsConfDataCameraData* table, RuxVector_RuxVoidPtr* out);
RuxCsConfDataCameraEntry* RuxCsConfDataCameraDataFind(RuxCsConfDataCameraData* table,
                                                      const RuxString* altId,
                                                      const RuxString* cameraId);
RuxCsConfDataCameraEntry* RuxCsConfDataCameraDataTake(RuxCsConfDataCameraData* table,
                                                      const RuxString* altId,
                                                      const RuxString* cameraId);
void RuxCsConfDataCameraEntryDestroy(RuxCsConfDataCameraEntry* entry);
// Every entry as an Add item; answers the number appended.
size_t RuxCsConfDataCameraDataGetList(RuxCsConfDataCameraData* table,
                                      RuxCsConfDataCameraList* list);

// focusId and cascadeId may be null; the other texts are required (the five descriptive ones may
// be empty).
bool RuxCsConfDataCameraDataAddWithResultList(
    RuxCsConfDataCameraData* table, const RuxString* altId, const RuxString* participantUri,
    const RuxString* focusId, const RuxString* cascadeId, const RuxString* cameraId,
    const RuxString* cameraName, const RuxString* cameraType, const RuxString* cameraControl,
    const RuxString* cameraSource, const RuxString* cameraStatus, RuxCsConfDataCameraList* result);
// Removing an absent camera succeeds and reports nothing. A requester that does not own the
// entry gets false.
bool RuxCsConfDataCameraDataRemoveWithResultList(RuxCsConfDataCameraData* table,
                                                 const RuxString* altId, const RuxString* cameraId,
                                                 const RuxString* requesterUri,
                                                 const RuxString* requesterFocusId,
                                                 RuxCsConfDataCameraList* result);
// Changes the given (non-null) descriptive members; false for an absent camera.
bool RuxCsConfDataCameraDataChangeWithResultList(
    RuxCsConfDataCameraData* table, const RuxString* altId, const RuxString* cameraId,
    const RuxString* cameraName, const RuxString* cameraType, const RuxString* cameraControl,
    const RuxString* cameraSource, const RuxString* cameraStatus, const RuxString* requesterUri,
    const RuxString* requesterFocusId, RuxCsConfDataCameraList* result);
// Removes the direct cameras of participantUri and the relayed ones of focusId (either may be
// null), visiting only those.
bool RuxCsConfDataCameraDataClearWithResultList(RuxCsConfDataCameraData* table,
                                                const RuxString* participantUri,
                                                const RuxString* focusId,
                                                RuxCsConfDataCameraList* result);

// True without a camera table in the message. A full table without focusId replaces the whole
// table and is reported Full; with a focusId it replaces that source's entries, reported as
// Remove items before the message's own.
bool RuxCsConfDataCameraDataRecvdNotify(RuxCsConfDataCameraData* table,
                                        const RuxCsConfDataParserMessage* message,
                                        const RuxString* focusId, const RuxString* cascadeId,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed);
// Never reports a Full table: a full Publish reports its removals as Remove items.
bool RuxCsConfDataCameraDataRecvdPublish(RuxCsConfDataCameraData* table,
                                         const RuxCsConfDataParserMessage* message,
                                         const RuxString* publisherUri,
                                         RuxCsConfDataParserMessage* resultMessage, bool* changed);
bool RuxCsConfDataCameraDataEndpointAdded(RuxCsConfDataCameraData* table,
                                          RuxCsConfDataParserMessage* resultMessage);
bool RuxCsConfDataCameraDataEndpointLeft(RuxCsConfDataCameraData* table,
                                         const RuxString* participantUri,
                                         RuxCsConfDataParserMessage* resultMessage, bool* changed);
bool RuxCsConfDataCameraDataCascadeAdded(RuxCsConfDataCameraData* table, const RuxString* cascadeId,
                                         RuxCsConfDataParserMessage* resultMessage);
bool RuxCsConfDataCameraDataCascadeLeft(RuxCsConfDataCameraData* table, const RuxString* focusId,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed);

// "Ready", "Privacy", "Locked", "Error" (exactly) give 1 to 4, any other text 5, empty or null 0.
uint32_t RuxCsConfDataCameraStatusFromString(const RuxString* text);
// 0 the empty text, 1 to 5 as above, anything else "Unknown"; null on failure.
RuxString* RuxCsConfDataCameraStatusConstructString(RuxString* text, uint32_t status,
                                                    RuxAllocator* allocator);
