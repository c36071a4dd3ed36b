#pragma once
// RuxClientConference: the client's model of one conference call. The local participant creates
// it when its call reaches a conference focus, joins it through a membership the signaling stack
// makes for it, and destroys it after the call (at its next reset, because the conference's own
// callbacks may still be on the resetting thread's stack).
//
// The model: every remote participant keyed by URI (built from the roster reports), the
// server-selected list (what the focus selects, at most 24, in its order) and the user-selected
// list derived from it (what the application shows; each participant's generation is its index
// there). Every consequence of one report or request is collected into one change list; change
// lists are delivered one at a time, in the order they were claimed, on whichever thread found no
// delivery running.
//
// Threads: the membership's reports arrive on the signaling threads; requests come from the
// application's threads through the local participant. The conference mutex (recursive) guards
// the model and is held only for decisions; no callback and no membership operation runs under
// it. The delivery mutex is held across the delivery of one change list and guards closed; the
// conference mutex is never held when the delivery mutex is taken.
//
// Log category "RuxClient".

#include "RuxBasicContainers.h"
#include "RuxConferenceMembership.h"
#include "RuxMutex.h"
#include "RuxRemoteParticipant.h"
#include "RuxString.h"
#include "RuxUnorderedMap.h"

struct RuxClientConference;
struct RuxLocalParticipant;

RUX_UNORDERED_MAP_INSTANCE(RuxUri, RuxRemoteParticipant);

// The longest server-selected list, and so the most generations.
#define RUX_CLIENTCONFERENCE_MAX_SELECTED 24

// Conference states.
enum
{
    RUX_CLIENTCONFERENCE_IDLE = 0,
    RUX_CLIENTCONFERENCE_JOINING = 1,
    RUX_CLIENTCONFERENCE_JOIN_SENT = 2,
    RUX_CLIENTCONFERENCE_JOINED = 3,
    RUX_CLIENTCONFERENCE_LEAVING = 4,
    RUX_CLIENTCONFERENCE_ENDED = 5,
};

// Change kinds.
enum
{
    RUX_PARTICIPANTCHANGE_ADDED = 0,
    RUX_PARTICIPANTCHANGE_REMOVED = 1,
    RUX_PARTICIPANTCHANGE_UPDATED = 2,
};

// Change-list events.
enum
{
    RUX_PARTICIPANTCHANGELIST_NO_EVENT = 0,
    RUX_PARTICIPANTCHANGELIST_JOIN_RESULT = 1,
    RUX_PARTICIPANTCHANGELIST_LEAVE_RESULT = 2,
    RUX_PARTICIPANTCHANGELIST_ENDED = 3,
};

struct RuxParticipantChange
{
    RuxRemoteParticipant participant;
    uint32_t kind;
    RuxVector_RuxRemoteSource addedSources;
    RuxVector_RuxRemoteSource removedSources;
    RuxVector_RuxRemoteSource updatedSources;
};

// Null (nothing built) when a part cannot be built.
RuxParticipantChange* RuxParticipantChangeConstruct(RuxParticipantChange* change,
                                                    const RuxRemoteParticipant* participant,
                                                    uint32_t kind, RuxAllocator* allocator);
RuxParticipantChange* RuxParticipantChangeConstructCopy(RuxParticipantChange* change,
                                                        const RuxParticipantChange* other);
RuxParticipantChange* RuxParticipantChangeAssign(RuxParticipantChange* change,
                                                 const RuxParticipantChange* other);
void RuxParticipantChangeDestruct(RuxParticipantChange* change);
// True only for the very same change.
bool RuxParticipantChangeEqual(const RuxParticipantChange* a, const RuxParticipantChange* b);
bool RuxParticipantChangeLess(const RuxParticipantChange* a, const RuxParticipantChange* b);
bool RuxParticipantChangeSwap(RuxParticipantChange* a, RuxParticipantChange* b);
RUX_VALUE_OPS(RuxParticipantChange);
RUX_VECTOR_INSTANCE(RuxParticipantChange);

struct RuxParticipantSelection
{
    RuxRemoteParticipant participant;
    int32_t oldGeneration;  // RUX_CLIENTCONFERENCE_NOT_SELECTED when newly selected
    int32_t newGeneration;  // RUX_CLIENTCONFERENCE_NOT_SELECTED when no longer selected
};

RuxParticipantSelection* RuxParticipantSelectionConstruct(RuxParticipantSelection* selection,
                                                          const RuxRemoteParticipant* participant,
                                                          int32_t oldGeneration,
                                                          int32_t newGeneration);
RuxParticipantSelection* RuxParticipantSelectionConstructCopy(RuxParticipantSelection* selection,
                                                              const RuxParticipantSelection* other);
RuxParticipantSelection* RuxParticipantSelectionAssign(RuxParticipantSelection* selection,
                                                       const RuxParticipantSelection* other);
void RuxParticipantSelectionDestruct(RuxParticipantSelection* selection);
bool RuxParticipantSelectionEqual(const RuxParticipantSelection* a,
                                  const RuxParticipantSelection* b);
bool RuxParticipantSelectionLess(const RuxParticipantSelection* a,
                                 const RuxParticipantSelection* b);
bool RuxParticipantSelectionSwap(RuxParticipantSelection* a, RuxParticipantSelection* b);
RUX_VALUE_OPS(RuxParticipantSelection);
RUX_DEQUE_INSTANCE(RuxParticipantSelection);

// One batch of consequences, delivered as a whole.
struct RuxParticipantChangeList
{
    RuxVector_RuxParticipantChange changes;
    RuxDeque_RuxParticipantSelection selections;
    uint64_t selectedCount;
    uint32_t event;
    int32_t eventValue;
};

RuxParticipantChangeList* RuxParticipantChangeListConstruct(RuxParticipantChangeList* list,
                                                            RuxAllocator* allocator);
void RuxParticipantChangeListDestruct(RuxParticipantChangeList* list);
// The stored change, into whose source lists the caller writes; null when it cannot be stored.
RuxParticipantChange* RuxParticipantChangeListAddChange(RuxParticipantChangeList* list,
                                                        const RuxRemoteParticipant* participant,
                                                        uint32_t kind, RuxAllocator* allocator);
bool RuxParticipantChangeListAddSelection(RuxParticipantChangeList* list,
                                          const RuxRemoteParticipant* participant,
                                          int32_t oldGeneration, int32_t newGeneration,
                                          bool atFront);

// The selection callback gets an array of these: each points at the participant's handle.
struct RuxClientConferenceSelectionEntry
{
    RuxRemoteParticipant* participant;
};

typedef void (*RuxClientConferenceResultCallback)(RuxClientConference*, int32_t value,
                                                  void* userData);
typedef void (*RuxClientConferenceLeaveResultCallback)(RuxClientConference*, bool answered,
                                                       void* userData);
typedef void (*RuxClientConferenceChangeCallback)(RuxClientConference*,
                                                  const RuxParticipantChange* change,
                                                  void* userData);
typedef void (*RuxClientConferenceSourceCallback)(RuxClientConference*,
                                                  const RuxParticipantChange* change,
                                                  RuxRemoteSource* source, void* userData);
typedef void (*RuxClientConferenceSelectionCallback)(
    RuxClientConference*, const RuxClientConferenceSelectionEntry* entries,
    const uint32_t* oldGenerations, const uint32_t* newGenerations, uint32_t count,
    uint64_t selectedCount, void* userData);
typedef void (*RuxClientConferenceGenericDataCallback)(RuxClientConference*, const char* source,
                                                       const char* destination,
                                                       const char* protocol, const char* content,
                                                       void* userData);

// The listener the membership calls; the conference is found from it.
struct RuxClientConferenceListener
{
    RuxConferenceMembershipListener base;  // first: the membership is handed &base
    RuxClientConference* owner;
};

struct RuxClientConference
{
    RuxMutex mutex;
    RuxString uri;
    RuxConferenceMembershipListenerOps listenerOps;
    RuxClientConferenceListener listener;
    RuxUnordered_RuxUri__RuxRemoteParticipant participants;
    RuxVector_RuxRemoteParticipant selectedParticipants;
    // The focus's last selection as it named it: a participant it names before the roster has
    // it joins selectedParticipants once the roster brings it.
    RuxVector_RuxUri selectedUris;
    RuxVector_RuxRemoteParticipant userSelectedParticipants;
    RuxDeque_RuxVoidPtr pendingChanges;
    RuxMutex deliveryMutex;
    uint32_t state;
    bool delivering;
    bool closed;
    int32_t selfViewLoopbackPolicy;
    uint64_t selectedListSize;
    RuxClientConferenceResultCallback joinResultCallback;
    RuxClientConferenceLeaveResultCallback leaveResultCallback;
    RuxClientConferenceResultCallback endedCallback;
    RuxClientConferenceChangeCallback participantAddedCallback;
    RuxClientConferenceChangeCallback participantRemovedCallback;
    RuxClientConferenceChangeCallback participantUpdatedCallback;
    RuxClientConferenceSourceCallback sourceAddedCallback;
    RuxClientConferenceSourceCallback sourceRemovedCallback;
    RuxClientConferenceSourceCallback sourceUpdatedCallback;
    RuxClientConferenceSelectionCallback selectionChangedCallback;
    RuxClientConferenceGenericDataCallback genericDataCallback;
    void* userData;
    RuxLocalParticipant* localParticipant;
    RuxAllocator* allocator;
    RuxConferenceMembership* membership;  // under mutex; one reference, or null
};

// Null (nothing left built) when a part cannot be built.
RuxClientConference* RuxClientConferenceConstruct(RuxClientConference* conference, const char* uri,
                                                  void* userData,
                                                  RuxLocalParticipant* localParticipant,
                                                  RuxAllocator* allocator);
// Ends the conference at once first.
void RuxClientConferenceDestruct(RuxClientConference* conference);

// Setters only store the pointer: set them before the join.
void RuxClientConferenceSetJoinResultCallback(RuxClientConference*,
                                              RuxClientConferenceResultCallback);
void RuxClientConferenceSetLeaveResultCallback(RuxClientConference*,
                                               RuxClientConferenceLeaveResultCallback);
void RuxClientConferenceSetEndedCallback(RuxClientConference*, RuxClientConferenceResultCallback);
void RuxClientConferenceSetParticipantAddedCallback(RuxClientConference*,
                                                    RuxClientConferenceChangeCallback);
void RuxClientConferenceSetParticipantRemovedCallback(RuxClientConference*,
                                                      RuxClientConferenceChangeCallback);
void RuxClientConferenceSetParticipantUpdatedCallback(RuxClientConference*,
                                                      RuxClientConferenceChangeCallback);
void RuxClientConferenceSetSourceAddedCallback(RuxClientConference*,
                                               RuxClientConferenceSourceCallback);
void RuxClientConferenceSetSourceRemovedCallback(RuxClientConference*,
                                                 RuxClientConferenceSourceCallback);
void RuxClientConferenceSetSourceUpdatedCallback(RuxClientConference*,
                                                 RuxClientConferenceSourceCallback);
void RuxClientConferenceSetSelectionChangedCallback(RuxClientConference*,
                                                    RuxClientConferenceSelectionCallback);
void RuxClientConferenceSetGenericDataCallback(RuxClientConference*,
                                               RuxClientConferenceGenericDataCallback);

// From state 0 only: creates the membership through the local participant and sends the join.
bool RuxClientConferenceJoin(RuxClientConference* conference);
// In states 2 and 3: reports every participant removed, then sends the leave.
bool RuxClientConferenceLeave(RuxClientConference* conference);
// Ends at once: the membership is abandoned and no callback runs after this returns.
void RuxClientConferenceEndNow(RuxClientConference* conference);
uint32_t RuxClientConferenceGetState(RuxClientConference* conference);

void RuxClientConferenceSetSelectedParticipantListSize(RuxClientConference* conference,
                                                       uint64_t size);
uint64_t RuxClientConferenceGetSelectedParticipantListSize(RuxClientConference* conference);
void RuxClientConferenceSetSelfViewLoopbackPolicy(RuxClientConference* conference, int32_t policy);
int32_t RuxClientConferenceGetSelfViewLoopbackPolicy(RuxClientConference* conference);
void RuxClientConferenceSetDynamicViewPolicy(RuxClientConference* conference, int32_t policy);
bool RuxClientConferenceSetReceiveAudio(RuxClientConference* conference, uint32_t count);
// generations null means 0 .. count-1; flags null means defaultShow for each.
bool RuxClientConferenceShowSelected(RuxClientConference* conference, const int32_t* generations,
                                     const bool* flags, bool defaultShow,
                                     const RuxShowParameters* parameters, uint32_t count,
                                     bool hideUnlisted);
bool RuxClientConferenceShowSelectedFlags(RuxClientConference* conference,
                                          const int32_t* generations, const bool* flags,
                                          const RuxShowParameters* parameters, uint32_t count,
                                          bool hideUnlisted);
bool RuxClientConferenceShowGenerations(RuxClientConference* conference, const int32_t* generations,
                                        const RuxShowParameters* parameters, uint32_t count,
                                        bool hideUnlisted);
bool RuxClientConferenceShowGeneration(RuxClientConference* conference, int32_t generation,
                                       const RuxShowParameters* parameters);
bool RuxClientConferenceHideGenerations(RuxClientConference* conference, const int32_t* generations,
                                        uint32_t count);
bool RuxClientConferenceHideGeneration(RuxClientConference* conference, int32_t generation);
bool RuxClientConferenceHideAllGenerations(RuxClientConference* conference);
bool RuxClientConferenceShowSource(RuxClientConference* conference, RuxRemoteSource* source,
                                   const RuxShowParameters* parameters);
bool RuxClientConferenceShowSourceAuto(RuxClientConference* conference, RuxRemoteSource* source);
bool RuxClientConferenceHideSource(RuxClientConference* conference, RuxRemoteSource* source);

// The roster's entries, the client's own included.
size_t RuxClientConferenceGetParticipantCount(RuxClientConference* conference);
// Appends a copy of every participant, in map order.
void RuxClientConferenceGetRemoteParticipants(RuxClientConference* conference,
                                              RuxVector_RuxRemoteParticipant* out);
RuxRemoteParticipant* RuxClientConferenceFindRemoteParticipant(RuxClientConference* conference,
                                                               RuxRemoteParticipant* out,
                                                               const RuxUri* uri);
const char* RuxClientConferenceGetUri(RuxClientConference* conference);
// The membership with one reference for the caller, or null.
RuxConferenceMembership* RuxClientConferenceGetMembership(RuxClientConference* conference);
