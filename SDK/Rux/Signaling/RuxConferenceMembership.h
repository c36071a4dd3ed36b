#pragma once
// This endpoint's participation in a conference held by a conference focus, riding on an
// established signaling peer, and the listener through which the user learns about the
// conference. The conference-control plug-in creates memberships through the signaling stack and
// fills the operation table; the media client depends only on this interface.
//
// Same shape as the peer (RuxSignalingPeer.h): the interface object lives inside the implementing
// object, reference counting is atomic, the last RemoveReference runs the counter's deleter. The
// creator receives one reference. The slot order of both tables is a contract: never reorder.
//
// Operation slots 0 to 11 are mandatory; slot 12 may be empty, and its dispatch function then
// answers false without a call. Slots 3 and 4 carry no operation in use: the plug-in fills them
// (answering 0) and nothing calls them.
//
// Listener slots 5 and 8 may be empty and are then skipped. Slots 6 and 7 are called only for a
// membership created with a mesh identifier, so a user that never gives one may leave them empty.
// Listener slots run on the plug-in's threads, one report at a time per membership; what they are
// handed belongs to the caller and lives only during the call. After RuxConferenceMembershipStop
// returns no slot runs any more.

#include "RuxMesh.h"
#include "RuxPerson.h"
#include "RuxSharedPtr.h"
#include "RuxShowParameters.h"

struct RuxConferenceMembership;
struct RuxConferenceMembershipListener;

struct RuxConferenceMembershipOps
{
    /* 0 */ bool (*join)(RuxConferenceMembership*);
    /* 1 */ bool (*leave)(RuxConferenceMembership*);
    /* 2 */ void (*stop)(RuxConferenceMembership*);
    /* 3 */ uint32_t (*unused3)(RuxConferenceMembership*, uint32_t value);
    /* 4 */ uint32_t (*unused4)(RuxConferenceMembership*, uint32_t value);
    /* 5 */ bool (*showSource)(RuxConferenceMembership*, uint32_t sourceId,
                               const RuxShowParameters* parameters);
    /* 6 */ bool (*autoSource)(RuxConferenceMembership*, uint32_t sourceId);
    /* 7 */ bool (*hideSource)(RuxConferenceMembership*, uint32_t sourceId);
    /* 8 */ bool (*setDynamicAudio)(RuxConferenceMembership*, uint32_t count);
    /* 9 */ bool (*showGenerations)(RuxConferenceMembership*, const uint32_t* generations,
                                    const uint8_t* onFlags, bool defaultOn,
                                    const RuxShowParameters* parameters, uint32_t count,
                                    bool listUnlisted);
    /* 10 */ bool (*setSelfViewPolicy)(RuxConferenceMembership*, uint32_t policy);
    /* 11 */ bool (*setDynamicViewPolicy)(RuxConferenceMembership*, bool showEvenIfStatic);
    /* 12 */ bool (*sendGenericData)(RuxConferenceMembership*, const char* source,
                                     const char* destination, const char* protocol,
                                     const char* content, uint32_t length);
};

// Fills ops from the thirteen functions in slot order.
RuxConferenceMembershipOps* RuxConferenceMembershipOpsConstruct(
    RuxConferenceMembershipOps* ops, decltype(RuxConferenceMembershipOps::join) f0,
    decltype(RuxConferenceMembershipOps::leave) f1, decltype(RuxConferenceMembershipOps::stop) f2,
    decltype(RuxConferenceMembershipOps::unused3) f3,
    decltype(RuxConferenceMembershipOps::unused4) f4,
    decltype(RuxConferenceMembershipOps::showSource) f5,
    decltype(RuxConferenceMembershipOps::autoSource) f6,
    decltype(RuxConferenceMembershipOps::hideSource) f7,
    decltype(RuxConferenceMembershipOps::setDynamicAudio) f8,
    decltype(RuxConferenceMembershipOps::showGenerations) f9,
    decltype(RuxConferenceMembershipOps::setSelfViewPolicy) f10,
    decltype(RuxConferenceMembershipOps::setDynamicViewPolicy) f11,
    decltype(RuxConferenceMembershipOps::sendGenericData) f12);

struct RuxConferenceMembership
{
    RuxRefCounter* counter;
    const RuxConferenceMembershipOps* ops;
};

RuxConferenceMembership* RuxConferenceMembershipConstruct(RuxConferenceMembership* membership,
                                                          RuxRefCounter* counter,
                                                          const RuxConferenceMembershipOps* ops);
void RuxConferenceMembershipDestruct(RuxConferenceMembership* membership);
void RuxConferenceMembershipAddReference(RuxConferenceMembership* membership);
// The last reference runs the counter's deleter.
void RuxConferenceMembershipRemoveReference(RuxConferenceMembership* membership);

// Slot 0: sends the join request (once, from the initial state); listener slot 0 follows.
bool RuxConferenceMembershipJoin(RuxConferenceMembership* membership);
// Slot 1: ends the package subscriptions and sends the leave; listener slot 1 follows.
bool RuxConferenceMembershipLeave(RuxConferenceMembership* membership);
// Slot 2: ends the membership locally at once; no listener slot runs afterwards.
void RuxConferenceMembershipStop(RuxConferenceMembership* membership);
// Slots 5 to 7: asks the focus for a source in state "on" (parameters may be null), "auto", "off".
bool RuxConferenceMembershipShowSource(RuxConferenceMembership* membership, uint32_t sourceId,
                                       const RuxShowParameters* parameters);
bool RuxConferenceMembershipAutoSource(RuxConferenceMembership* membership, uint32_t sourceId);
bool RuxConferenceMembershipHideSource(RuxConferenceMembership* membership, uint32_t sourceId);
// Slot 8: that many loudest-speaker audio streams.
bool RuxConferenceMembershipSetDynamicAudio(RuxConferenceMembership* membership, uint32_t count);
// Slot 9: one video selection request over generations 0 to 95. generations null means 0 to
// count-1; onFlags null means defaultOn for each; parameters may be null; listUnlisted lists every
// generation not given as "off".
bool RuxConferenceMembershipShowGenerations(RuxConferenceMembership* membership,
                                            const uint32_t* generations, const uint8_t* onFlags,
                                            bool defaultOn, const RuxShowParameters* parameters,
                                            uint32_t count, bool listUnlisted);
// Slot 10: 1 "Hide Self", 2 "Show Self If No Other", any other value "Show Self".
bool RuxConferenceMembershipSetSelfViewPolicy(RuxConferenceMembership* membership, uint32_t policy);
// Slot 11: true "Show Even If Statically Viewed", false "Show If Not Statically Viewed".
bool RuxConferenceMembershipSetDynamicViewPolicy(RuxConferenceMembership* membership,
                                                 bool showEvenIfStatic);
// Slot 12 (optional): a generic command of the named protocol; source and destination may be
// null. False without a call when the slot is empty.
bool RuxConferenceMembershipSendGenericData(RuxConferenceMembership* membership, const char* source,
                                            const char* destination, const char* protocol,
                                            const char* content, uint32_t length);

// Join results (listener slot 0).
enum
{
    RUX_CONFERENCEMEMBERSHIP_JOINED = 0,
    RUX_CONFERENCEMEMBERSHIP_JOIN_NO_ANSWER = 1,
    RUX_CONFERENCEMEMBERSHIP_JOIN_NO_DIALOG = 2,
    RUX_CONFERENCEMEMBERSHIP_JOIN_REJECTED = 3,  // by the focus, or 403
    RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_460 = 4,
    RUX_CONFERENCEMEMBERSHIP_JOIN_CONFERENCE_FULL = 5,  // 560
    RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_4XX = 6,
    RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_OTHER = 7,
};

struct RuxConferenceMembershipListenerOps
{
    /* 0 */ void (*joinResult)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                               uint32_t result);
    /* 1 */ void (*left)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                         uint8_t allAnswered);
    /* 2 */ void (*ended)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                          uint32_t reason);
    /* 3 */ void (*participants)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                                 const RuxVector_RuxPerson* participants);
    /* 4 */ void (*participantsChanged)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                                        const RuxVector_RuxPerson* joined,
                                        const RuxVector_RuxPerson* updated,
                                        const RuxVector_RuxUri* left);
    /* 5 */ void (*selectedParticipants)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                                         const RuxUri* participants, uint32_t count);
    /* 6 */ void (*meshes)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                           const RuxVector_RuxMesh* meshes);
    /* 7 */ void (*meshesChanged)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                                  const RuxVector_RuxMesh* added, const RuxVector_RuxMesh* updated,
                                  const RuxVector_RuxString* removedIds);
    /* 8 */ void (*genericData)(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                                const char* source, const char* destination, const char* protocol,
                                const char* content);
};

// Fills ops from the nine callbacks in slot order.
RuxConferenceMembershipListenerOps* RuxConferenceMembershipListenerOpsConstruct(
    RuxConferenceMembershipListenerOps* ops,
    decltype(RuxConferenceMembershipListenerOps::joinResult) f0,
    decltype(RuxConferenceMembershipListenerOps::left) f1,
    decltype(RuxConferenceMembershipListenerOps::ended) f2,
    decltype(RuxConferenceMembershipListenerOps::participants) f3,
    decltype(RuxConferenceMembershipListenerOps::participantsChanged) f4,
    decltype(RuxConferenceMembershipListenerOps::selectedParticipants) f5,
    decltype(RuxConferenceMembershipListenerOps::meshes) f6,
    decltype(RuxConferenceMembershipListenerOps::meshesChanged) f7,
    decltype(RuxConferenceMembershipListenerOps::genericData) f8);

struct RuxConferenceMembershipListener
{
    const RuxConferenceMembershipListenerOps* ops;
};

RuxConferenceMembershipListener* RuxConferenceMembershipListenerConstruct(
    RuxConferenceMembershipListener* listener, const RuxConferenceMembershipListenerOps* ops);
void RuxConferenceMembershipListenerDestruct(RuxConferenceMembershipListener* listener);

// Slot 0: the outcome of the join (RUX_CONFERENCEMEMBERSHIP_JOINED, ...).
void RuxConferenceMembershipListenerJoinResult(RuxConferenceMembershipListener* listener,
                                               RuxConferenceMembership* membership,
                                               uint32_t result);
// Slot 1: the leave this side started has completed; allAnswered when every step was answered.
void RuxConferenceMembershipListenerLeft(RuxConferenceMembershipListener* listener,
                                         RuxConferenceMembership* membership, uint8_t allAnswered);
// Slot 2: the focus ended a joined membership.
void RuxConferenceMembershipListenerEnded(RuxConferenceMembershipListener* listener,
                                          RuxConferenceMembership* membership, uint32_t reason);
// Slots 3, 4: a full participant report, and a partial one.
void RuxConferenceMembershipListenerParticipants(RuxConferenceMembershipListener* listener,
                                                 RuxConferenceMembership* membership,
                                                 const RuxVector_RuxPerson* participants);
void RuxConferenceMembershipListenerParticipantsChanged(RuxConferenceMembershipListener* listener,
                                                        RuxConferenceMembership* membership,
                                                        const RuxVector_RuxPerson* joined,
                                                        const RuxVector_RuxPerson* updated,
                                                        const RuxVector_RuxUri* left);
// Slot 5 (optional, skipped when empty): the participants the focus selects, in its order.
void RuxConferenceMembershipListenerSelectedParticipants(RuxConferenceMembershipListener* listener,
                                                         RuxConferenceMembership* membership,
                                                         const RuxUri* participants,
                                                         uint32_t count);
// Slots 6, 7: a full mesh report, and a partial one.
void RuxConferenceMembershipListenerMeshes(RuxConferenceMembershipListener* listener,
                                           RuxConferenceMembership* membership,
                                           const RuxVector_RuxMesh* meshes);
void RuxConferenceMembershipListenerMeshesChanged(RuxConferenceMembershipListener* listener,
                                                  RuxConferenceMembership* membership,
                                                  const RuxVector_RuxMesh* added,
                                                  const RuxVector_RuxMesh* updated,
                                                  const RuxVector_RuxString* removedIds);
// Slot 8 (optional, skipped when empty): a generic command arrived for this membership.
void RuxConferenceMembershipListenerGenericData(RuxConferenceMembershipListener* listener,
                                                RuxConferenceMembership* membership,
                                                const char* source, const char* destination,
                                                const char* protocol, const char* content);
