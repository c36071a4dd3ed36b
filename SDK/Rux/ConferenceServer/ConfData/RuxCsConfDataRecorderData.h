#pragma once
// The replicated recorder table: the camera table's replication (RuxCsConfDataCameraData.h: the
// indexes, ownership, result lists, Full and Updates rules, memory and threads) over recorders,
// plus two counts that say whether any recorder of the conference is recording or webcasting.
// The counts follow every Add, Remove, Change, ClearWithResultList and Clear; Take hands an entry
// over without touching them. A recorder's Add item goes into the result list before the entry is
// linked.

#include <cstddef>
#include <cstdint>

#include "RuxBasicContainers.h"
#include "RuxCsConfDataMessage.h"
#include "RuxUnorderedStringVoidPtrMap.h"

typedef RuxUnordered_RuxString__RuxVoidPtrIterator RuxCsConfDataIndexPosition;

struct RuxCsConfDataRecorderData;

struct RuxCsConfDataRecorderEntry
{
    RuxString AltId;
    RuxString ParticipantUri;
    RuxString focusId;    // empty: published directly
    RuxString cascadeId;  // empty: none
    RuxString RecorderId;
    RuxAllocator* allocator;
    RuxString RecorderName;
    RuxString RecorderType;
    RuxString RecorderControl;
    RuxString RecorderSource;
    RuxString RecorderStatus;  // a word list (RuxCsConfDataWordList.h)
    uint32_t statusFlags;      // RuxCsConfDataRecorderStatus bits of RecorderStatus
    RuxCsConfDataRecorderData* owner;
    RuxCsConfDataIndexPosition positions[3];  // by key, by participant, by source; null links
};

struct RuxCsConfDataRecorderData
{
    RuxUnorderedStringVoidPtrMap byKey;          // AltId and RecorderId -> entry, unique
    RuxUnorderedStringVoidPtrMap byParticipant;  // ParticipantUri -> direct entries, newest first
    RuxUnorderedStringVoidPtrMap bySource;       // focusId -> relayed entries, newest first
    RuxAllocator* allocator;
    uint64_t recordingCount;   // linked entries whose flags hold RECORDING
    uint64_t webcastingCount;  // linked entries whose flags hold WEBCASTING
};

// Null (nothing left built) on failure.
RuxCsConfDataRecorderData* RuxCsConfDataRecorderDataConstruct(RuxCsConfDataRecorderData* table,
                                                              RuxAllocator* allocator);
// Destroys the indexes only: Clear the table first.
void RuxCsConfDataRecorderDataDestruct(RuxCsConfDataRecorderData* table);
// Destroys every entry; reports nothing.
void RuxCsConfDataRecorderDataClear(RuxCsConfDataRecorderData* table);
size_t RuxCsConfDataRecorderDataGetSize(const RuxCsConfDataRecorderData* table);
RuxCsConfDataRecorderEntry* RuxCsConfDataRecorderDataGetFirst(RuxCsConfDataRecorderData* table);
// Appends every entry; answers the number appended.
size_t RuxCsConfDataRecorderDataCollect(RuxCsConfDataRecorderData* table,
                                        RuxVector_RuxVoidPtr* out);
RuxCsConfDataRecorderEntry* RuxCsConfDataRecorderDataFind(RuxCsConfDataRecorderData* table,
                                                          const RuxString* altId,
                                                          const RuxString* recorderId);
RuxCsConfDataRecorderEntry* RuxCsConfDataRecorderDataTake(RuxCsConfDataRecorderData* table,
                                                          const RuxString* altId,
                                                          const RuxString* recorderId);
void RuxCsConfDataRecorderEntryDestroy(RuxCsConfDataRecorderEntry* entry);
// Every entry as an Add item; answers the number appended.
size_t RuxCsConfDataRecorderDataGetList(RuxCsConfDataRecorderData* table,
                                        RuxCsConfDataRecorderList* list);

// focusId and cascadeId may be null; the other texts are required (the five descriptive ones may
// be empty).
bool RuxCsConfDataRecorderDataAddWithResultList(
    RuxCsConfDataRecorderData* table, const RuxString* altId, const RuxString* participantUri,
    const RuxString* focusId, const RuxString* cascadeId, const RuxString* recorderId,
    const RuxString* recorderName, const RuxString* recorderType, const RuxString* recorderControl,
    const RuxString* recorderSource, const RuxString* recorderStatus,
    RuxCsConfDataRecorderList* result);
// Removing an absent recorder succeeds and reports nothing. A requester that does not own the
// entry gets false.
bool RuxCsConfDataRecorderDataRemoveWithResultList(RuxCsConfDataRecorderData* table,
                                                   const RuxString* altId,
                                                   const RuxString* recorderId,
                                                   const RuxString* requesterUri,
                                                   const RuxString* requesterFocusId,
                                                   RuxCsConfDataRecorderList* result);
// Changes the given (non-null) descriptive members; false for an absent recorder.
bool RuxCsConfDataRecorderDataChangeWithResultList(
    RuxCsConfDataRecorderData* table, const RuxString* altId, const RuxString* recorderId,
    const RuxString* recorderName, const RuxString* recorderType, const RuxString* recorderControl,
    const RuxString* recorderSource, const RuxString* recorderStatus, const RuxString* requesterUri,
    const RuxString* requesterFocusId, RuxCsConfDataRecorderList* result);
// Removes the direct recorders of participantUri and the relayed ones of focusId (either may be
// null), visiting only those.
bool RuxCsConfDataRecorderDataClearWithResultList(RuxCsConfDataRecorderData* table,
                                                  const RuxString* participantUri,
                                                  const RuxString* focusId,
                                                  RuxCsConfDataRecorderList* result);

// True without a recorder table in the message. A full table without focusId replaces the whole
// table and is reported Full; with a focusId it replaces that source's entries, reported as
// Remove items before the message's own.
bool RuxCsConfDataRecorderDataRecvdNotify(RuxCsConfDataRecorderData* table,
                                          const RuxCsConfDataParserMessage* message,
                                          const RuxString* focusId, const RuxString* cascadeId,
                                          RuxCsConfDataParserMessage* resultMessage, bool* changed);
// Never reports a Full table: a full Publish reports its removals as Remove items.
bool RuxCsConfDataRecorderDataRecvdPublish(RuxCsConfDataRecorderData* table,
                                           const RuxCsConfDataParserMessage* message,
                                           const RuxString* publisherUri,
                                           RuxCsConfDataParserMessage* resultMessage,
                                           bool* changed);
bool RuxCsConfDataRecorderDataEndpointAdded(RuxCsConfDataRecorderData* table,
                                            RuxCsConfDataParserMessage* resultMessage);
bool RuxCsConfDataRecorderDataEndpointLeft(RuxCsConfDataRecorderData* table,
                                           const RuxString* participantUri,
                                           RuxCsConfDataParserMessage* resultMessage,
                                           bool* changed);
bool RuxCsConfDataRecorderDataCascadeAdded(RuxCsConfDataRecorderData* table,
                                           const RuxString* cascadeId,
                                           RuxCsConfDataParserMessage* resultMessage);
bool RuxCsConfDataRecorderDataCascadeLeft(RuxCsConfDataRecorderData* table,
                                          const RuxString* focusId,
                                          RuxCsConfDataParserMessage* resultMessage, bool* changed);

// Recorder status flags; RecorderStatus holds their words.
enum RuxCsConfDataRecorderStatus : uint32_t
{
    RUX_CS_CONFDATA_RECORDER_STATUS_ERROR = 1,
    RUX_CS_CONFDATA_RECORDER_STATUS_RECORDING = 2,
    RUX_CS_CONFDATA_RECORDER_STATUS_WEBCASTING = 4,
    RUX_CS_CONFDATA_RECORDER_STATUS_PAUSED = 8,
    // What a word that names none of the four adds.
    RUX_CS_CONFDATA_RECORDER_STATUS_OTHER = 0xFFFFFFF0u,
};

// 0 for a null or empty text. Each word adds the bit of the first of "Error", "Recording",
// "WebCasting", "Paused" it is a leading part of ("Rec" is recording), or OTHER.
uint32_t RuxCsConfDataRecorderStatusFromString(const RuxString* text);
// The words of the bits 1, 2, 4, 8 that are set, joined by spaces; "Unknown" when none of them
// is; the empty text for 0. Null on failure.
RuxString* RuxCsConfDataRecorderStatusConstructString(RuxString* text, uint32_t flags,
                                                      RuxAllocator* allocator);
// The name of one value: "" (0), "Error", "Recording", "Webcasting", "Paused", else "Unknown".
const char* RuxCsConfDataRecorderStatusName(uint32_t value);
