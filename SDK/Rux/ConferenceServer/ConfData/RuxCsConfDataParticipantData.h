#pragma once
// The replicated participant table: the camera table's replication (RuxCsConfDataCameraData.h:
// result lists, Full and Updates rules, memory and threads) over participants, keyed by AltId
// alone. No two participants share an AltId or an EndpointId, and no two direct participants
// (empty focusId) share a ParticipantUri; relayed ones are found under their focusId.
//
// Participants are not taken from endpoints' publications: this node makes its own direct
// changes (Update, ChangeAllDirect), which may change or remove only direct participants; a
// neighbour's Notify only those with its focusId; the router's Notify any. Only Clearance, Job
// and the three blocks change after an Add.

#include <cstddef>
#include <cstdint>

#include "RuxBasicContainers.h"
#include "RuxCsConfDataMessage.h"
#include "RuxUnorderedStringVoidPtrMap.h"

typedef RuxUnordered_RuxString__RuxVoidPtrIterator RuxCsConfDataIndexPosition;

struct RuxCsConfDataParticipantData;

struct RuxCsConfDataParticipantEntry
{
    RuxString AltId;
    RuxString EndpointId;
    RuxString ParticipantUri;
    RuxString UserId;     // empty when not given
    uint32_t ClientType;  // RuxCsConfDataClientType
    RuxString focusId;    // empty: a direct participant
    RuxString cascadeId;  // empty: none
    RuxAllocator* allocator;
    uint32_t Clearance;  // RuxCsConfDataClearance
    uint32_t Job;        // RuxCsConfDataJob
    RuxBool VideoBlocked;
    RuxBool AudioBlocked;
    RuxBool ShareBlocked;
    RuxCsConfDataParticipantData* owner;
    // by AltId, by endpoint, by participant, by source; null links where not linked
    RuxCsConfDataIndexPosition positions[4];
};

struct RuxCsConfDataParticipantData
{
    RuxUnorderedStringVoidPtrMap byAltId;        // unique, every entry
    RuxUnorderedStringVoidPtrMap byEndpoint;     // unique, every entry
    RuxUnorderedStringVoidPtrMap byParticipant;  // unique, the direct entries
    RuxUnorderedStringVoidPtrMap bySource;       // focusId -> relayed entries, newest first
    RuxAllocator* allocator;
};

RuxCsConfDataParticipantData* RuxCsConfDataParticipantDataConstruct(
    RuxCsConfDataParticipantData* table, RuxAllocator* allocator);
// Destroys the indexes only: Clear the table first.
void RuxCsConfDataParticipantDataDestruct(RuxCsConfDataParticipantData* table);
void RuxCsConfDataParticipantDataClear(RuxCsConfDataParticipantData* table);
size_t RuxCsConfDataParticipantDataGetSize(const RuxCsConfDataParticipantData* table);
RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataGetFirst(
    RuxCsConfDataParticipantData* table);
size_t RuxCsConfDataParticipantDataCollect(RuxCsConfDataParticipantData* table,
                                           RuxVector_RuxVoidPtr* out);
RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataFind(RuxCsConfDataParticipantData* table,
                                                                const RuxString* altId);
RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataFindByEndpoint(
    RuxCsConfDataParticipantData* table, const RuxString* endpointId);
// Find and unlink; the caller owns the entry (RuxCsConfDataParticipantEntryDestroy).
RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataTake(RuxCsConfDataParticipantData* table,
                                                                const RuxString* altId);
RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataTakeByEndpoint(
    RuxCsConfDataParticipantData* table, const RuxString* endpointId);
// Direct participants only.
RuxCsConfDataParticipantEntry* RuxCsConfDataParticipantDataTakeByUri(
    RuxCsConfDataParticipantData* table, const RuxString* participantUri);
void RuxCsConfDataParticipantEntryDestroy(RuxCsConfDataParticipantEntry* entry);
size_t RuxCsConfDataParticipantDataGetList(RuxCsConfDataParticipantData* table,
                                           RuxCsConfDataParticipantList* list);

// AltId, ParticipantUri, EndpointId and the six values are required; UserId, focusId and
// cascadeId may be null. Fails, reporting nothing, when the EndpointId (or, for a direct
// participant, the ParticipantUri) belongs to another participant.
bool RuxCsConfDataParticipantDataAddWithResultList(
    RuxCsConfDataParticipantData* table, const RuxString* altId, const RuxString* participantUri,
    const RuxString* focusId, const RuxString* cascadeId, const RuxString* endpointId,
    const RuxString* userId, const uint32_t* clientType, const uint32_t* clearance,
    const uint32_t* job, const RuxBool* videoBlocked, const RuxBool* audioBlocked,
    const RuxBool* shareBlocked, RuxCsConfDataParticipantList* result);
bool RuxCsConfDataParticipantDataRemoveWithResultList(RuxCsConfDataParticipantData* table,
                                                      const RuxString* altId,
                                                      const RuxString* requesterFocusId,
                                                      bool directOnly,
                                                      RuxCsConfDataParticipantList* result);
// The five values are optional.
bool RuxCsConfDataParticipantDataChangeWithResultList(
    RuxCsConfDataParticipantData* table, const RuxString* altId, const uint32_t* clearance,
    const uint32_t* job, const RuxBool* videoBlocked, const RuxBool* audioBlocked,
    const RuxBool* shareBlocked, const RuxString* requesterUri, const RuxString* requesterFocusId,
    bool directOnly, RuxCsConfDataParticipantList* result);
bool RuxCsConfDataParticipantDataClearWithResultList(RuxCsConfDataParticipantData* table,
                                                     const RuxString* participantUri,
                                                     const RuxString* focusId,
                                                     RuxCsConfDataParticipantList* result);

// One direct change made by this node (itemType: RuxCsConfDataParserItemType).
bool RuxCsConfDataParticipantDataUpdate(RuxCsConfDataParticipantData* table, uint32_t itemType,
                                        const RuxString* altId, const RuxString* endpointId,
                                        const RuxString* participantUri, const RuxString* userId,
                                        const uint32_t* clientType, const uint32_t* clearance,
                                        const uint32_t* job, const RuxBool* videoBlocked,
                                        const RuxBool* audioBlocked, const RuxBool* shareBlocked,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed);
// Sets the given blocks on every direct participant; reports each participant that changed,
// with only the blocks that changed.
bool RuxCsConfDataParticipantDataChangeAllDirect(
    RuxCsConfDataParticipantData* table, const RuxBool* videoBlocked, const RuxBool* audioBlocked,
    const RuxBool* shareBlocked, RuxCsConfDataParserMessage* resultMessage, bool* changed);

bool RuxCsConfDataParticipantDataRecvdNotify(RuxCsConfDataParticipantData* table,
                                             const RuxCsConfDataParserMessage* message,
                                             const RuxString* focusId, const RuxString* cascadeId,
                                             RuxCsConfDataParserMessage* resultMessage,
                                             bool* changed);
// Does nothing: participants are not taken from publications.
bool RuxCsConfDataParticipantDataRecvdPublish(RuxCsConfDataParticipantData* table,
                                              const RuxCsConfDataParserMessage* message);
bool RuxCsConfDataParticipantDataEndpointAdded(RuxCsConfDataParticipantData* table,
                                               RuxCsConfDataParserMessage* resultMessage);
// Removes at most the one direct participant with that URI.
bool RuxCsConfDataParticipantDataEndpointLeft(RuxCsConfDataParticipantData* table,
                                              const RuxString* participantUri,
                                              RuxCsConfDataParserMessage* resultMessage,
                                              bool* changed);
bool RuxCsConfDataParticipantDataCascadeAdded(RuxCsConfDataParticipantData* table,
                                              const RuxString* cascadeId,
                                              RuxCsConfDataParserMessage* resultMessage);
bool RuxCsConfDataParticipantDataCascadeLeft(RuxCsConfDataParticipantData* table,
                                             const RuxString* focusId,
                                             RuxCsConfDataParserMessage* resultMessage,
                                             bool* changed);
