#pragma once
// The router data operations: how each conference event and each received router table changes
// the router table (RuxCsConfDataRouterTable.h), and the result items reported for it. Every
// change made is reported as one item of a result list (Add, Remove, Change); refused requests
// report nothing. Operations that take a result message put the router table into it themselves
// and set *changed (never clear it).
//
// Who may change what: a request's focusId must equal the entry's; a request without focusId
// changes or removes only the local router (empty focusId). Add never tests ownership: an Add for
// a taken routerId replaces the holder and reports one Add item.
//
// Indications are RuxCsConfDataParserOnJoinType values; ages are nanoseconds before arrival.
// Requests arrive at the monotonic time of the call. Missing required arguments give false
// without a log line; every other failure is logged in the "RuxCsConfData" category. No lock.

#include "RuxCsConfDataRouterTable.h"

// The whole table as a Full router table (for a newly joined endpoint).
bool RuxCsConfDataRouterDataEndpointAdded(RuxCsConfDataRouterTable* table,
                                          RuxCsConfDataParserMessage* resultMessage);
// Routers belong to no endpoint: true, nothing changes.
bool RuxCsConfDataRouterDataEndpointLeft(RuxCsConfDataRouterTable* table,
                                         const RuxString* participantUri);
// The local router and the relayed ones not from cascadeId, as a Full router table.
bool RuxCsConfDataRouterDataCascadeAdded(RuxCsConfDataRouterTable* table,
                                         const RuxString* cascadeId,
                                         RuxCsConfDataParserMessage* resultMessage);
bool RuxCsConfDataRouterDataCascadeLeft(RuxCsConfDataRouterTable* table, const RuxString* focusId,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed);
// True without a router table in the message. A Full table without focusId empties the table
// and is reported Full; with a focusId it replaces that source's routers, reported as Remove
// items before the message's own.
bool RuxCsConfDataRouterDataRecvdNotify(RuxCsConfDataRouterTable* table,
                                        const RuxCsConfDataParserMessage* message,
                                        const RuxString* focusId, const RuxString* cascadeId,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed);
// Routers are never published by endpoints: true, nothing changes.
bool RuxCsConfDataRouterDataRecvdPublish(RuxCsConfDataRouterTable* table,
                                         const RuxCsConfDataParserMessage* message);
// A change by the table's owner itself: no focusId, every age 0.
bool RuxCsConfDataRouterDataUpdate(RuxCsConfDataRouterTable* table, uint32_t itemType,
                                   const RuxString* routerId, const uint32_t* videoBlockOnJoin,
                                   const uint32_t* audioBlockOnJoin,
                                   const uint32_t* shareBlockOnJoin, const uint32_t* videoOffOnJoin,
                                   const uint32_t* audioOffOnJoin,
                                   RuxCsConfDataParserMessage* resultMessage, bool* changed);

// All ten request pointers are required.
bool RuxCsConfDataRouterDataAddWithResultList(
    RuxCsConfDataRouterTable* table, const RuxString* routerId, const RuxString* focusId,
    const RuxString* cascadeId, const uint32_t* videoBlockIndication, const int64_t* videoBlockAge,
    const uint32_t* audioBlockIndication, const int64_t* audioBlockAge,
    const uint32_t* shareBlockIndication, const int64_t* shareBlockAge,
    const uint32_t* videoOffIndication, const int64_t* videoOffAge,
    const uint32_t* audioOffIndication, const int64_t* audioOffAge,
    RuxCsConfDataRouterList* result);
// Removing an absent router succeeds and reports nothing.
bool RuxCsConfDataRouterDataRemoveWithResultList(RuxCsConfDataRouterTable* table,
                                                 const RuxString* routerId,
                                                 const RuxString* focusId,
                                                 RuxCsConfDataRouterList* result);
// A null indication leaves that request; a null age counts as 0. False for an absent router.
bool RuxCsConfDataRouterDataChangeWithResultList(
    RuxCsConfDataRouterTable* table, const RuxString* routerId,
    const uint32_t* videoBlockIndication, const int64_t* videoBlockAge,
    const uint32_t* audioBlockIndication, const int64_t* audioBlockAge,
    const uint32_t* shareBlockIndication, const int64_t* shareBlockAge,
    const uint32_t* videoOffIndication, const int64_t* videoOffAge,
    const uint32_t* audioOffIndication, const int64_t* audioOffAge, const RuxString* focusId,
    RuxCsConfDataRouterList* result);
// Removes every router of focusId, each reported as a Remove item.
bool RuxCsConfDataRouterDataClearWithResultList(RuxCsConfDataRouterTable* table,
                                                const RuxString* focusId,
                                                RuxCsConfDataRouterList* result);
