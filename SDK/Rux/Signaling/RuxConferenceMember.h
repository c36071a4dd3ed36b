#pragma once
// The focus side of a conference membership: a remote endpoint that joined a conference through
// the signaling stack. The conference-control plug-in creates the member, fills the operation
// table and hands the member to the RuxConferenceMemberListener registered with the stack; the
// focus application admits or rejects it, sends it rosters and receives its requests.
//
// Same shape as the peer (RuxSignalingPeer.h), plus a lock that guards the user data; Lock and
// Unlock let a user group several accesses. The slot order of both tables is a contract.
//
// Operation slots 0 to 3 are mandatory; slots 4 to 9 may be empty, and their dispatch functions
// then answer false (null for slot 8) without a call. Every listener slot may be empty: an empty
// slot is skipped and counts as failure (false) where a result is expected. Listener slots run on
// the plug-in's threads with the listener, then the member, first.

#include "RuxGenerationParameters.h"
#include "RuxMesh.h"
#include "RuxMutex.h"
#include "RuxPerson.h"
#include "RuxSharedPtr.h"
#include "RuxShowParameters.h"

struct RuxConferenceMember;
struct RuxConferenceMemberListener;
struct RuxSignalingPeer;

struct RuxConferenceMemberOps
{
    /* 0 */ bool (*accept)(RuxConferenceMember*);
    /* 1 */ bool (*reject)(RuxConferenceMember*);
    /* 2 */ bool (*leave)(RuxConferenceMember*);
    /* 3 */ bool (*stop)(RuxConferenceMember*);
    /* 4 */ bool (*notifyRoster)(RuxConferenceMember*, void* unused,
                                 const RuxVector_RuxPerson* roster);
    /* 5 */ bool (*notifyRosterChange)(RuxConferenceMember*, void* unused,
                                       const RuxVector_RuxPerson* added,
                                       const RuxVector_RuxPerson* changed,
                                       const RuxVector_RuxUri* removed);
    /* 6 */ bool (*notifySelectedParticipants)(RuxConferenceMember*, void* unused,
                                               const RuxVector_RuxUri* participants);
    /* 7 */ bool (*notifyConferenceFoci)(RuxConferenceMember*, void* unused,
                                         const RuxVector_RuxMesh* previous,
                                         const RuxVector_RuxMesh* current,
                                         const RuxVector_RuxString* removedIds);
    /* 8 */ const char* (*getMeshId)(RuxConferenceMember*);
    /* 9 */ bool (*sendGenericData)(RuxConferenceMember*, const char* source,
                                    const char* destination, const char* protocol,
                                    const char* content, uint32_t unused);
};

// Fills ops from the ten functions in slot order.
RuxConferenceMemberOps* RuxConferenceMemberOpsConstruct(
    RuxConferenceMemberOps* ops, decltype(RuxConferenceMemberOps::accept) f0,
    decltype(RuxConferenceMemberOps::reject) f1, decltype(RuxConferenceMemberOps::leave) f2,
    decltype(RuxConferenceMemberOps::stop) f3, decltype(RuxConferenceMemberOps::notifyRoster) f4,
    decltype(RuxConferenceMemberOps::notifyRosterChange) f5,
    decltype(RuxConferenceMemberOps::notifySelectedParticipants) f6,
    decltype(RuxConferenceMemberOps::notifyConferenceFoci) f7,
    decltype(RuxConferenceMemberOps::getMeshId) f8,
    decltype(RuxConferenceMemberOps::sendGenericData) f9);

struct RuxConferenceMember
{
    RuxRefCounter* counter;
    const RuxConferenceMemberOps* ops;
    RuxMutex lock;
    void* userData;  // null after construction; guarded by lock
};

// Stores counter and table, creates the lock, user data null. Null when the lock cannot be made.
RuxConferenceMember* RuxConferenceMemberConstruct(RuxConferenceMember* member,
                                                  RuxRefCounter* counter,
                                                  const RuxConferenceMemberOps* ops);
// Destroys the lock.
void RuxConferenceMemberDestruct(RuxConferenceMember* member);
void RuxConferenceMemberAddReference(RuxConferenceMember* member);
// The last reference runs the counter's deleter.
void RuxConferenceMemberRemoveReference(RuxConferenceMember* member);
void RuxConferenceMemberSetUserData(RuxConferenceMember* member, void* userData);
void* RuxConferenceMemberGetUserData(RuxConferenceMember* member);
void RuxConferenceMemberLock(RuxConferenceMember* member);
void RuxConferenceMemberUnlock(RuxConferenceMember* member);

// Slot 0: admits a member the listener let in (also from inside the join callback).
bool RuxConferenceMemberAccept(RuxConferenceMember* member);
// Slot 1: refuses a joining member and ends it.
bool RuxConferenceMemberReject(RuxConferenceMember* member);
// Slot 2: only for a joined member: sends it a leave and ends the membership from this side.
bool RuxConferenceMemberLeave(RuxConferenceMember* member);
// Slot 3: ends the member locally without signaling; the listener is told with reason 5.
bool RuxConferenceMemberStop(RuxConferenceMember* member);
// Slot 4: the full participant list through the member's participant subscription.
bool RuxConferenceMemberNotifyRoster(RuxConferenceMember* member, void* unused,
                                     const RuxVector_RuxPerson* roster);
// Slot 5: a partial participant list; each list may be null.
bool RuxConferenceMemberNotifyRosterChange(RuxConferenceMember* member, void* unused,
                                           const RuxVector_RuxPerson* added,
                                           const RuxVector_RuxPerson* changed,
                                           const RuxVector_RuxUri* removed);
// Slot 6: the selected participants.
bool RuxConferenceMemberNotifySelectedParticipants(RuxConferenceMember* member, void* unused,
                                                   const RuxVector_RuxUri* participants);
// Slot 7: a mesh change through the member's mesh subscription.
bool RuxConferenceMemberNotifyConferenceFoci(RuxConferenceMember* member, void* unused,
                                             const RuxVector_RuxMesh* previous,
                                             const RuxVector_RuxMesh* current,
                                             const RuxVector_RuxString* removedIds);
// Slot 8: the mesh identifier the member's join carried ("" when none); null when the slot is
// empty.
const char* RuxConferenceMemberGetMeshId(RuxConferenceMember* member);
// Slot 9: a generic command to the member; false unless it is joined.
bool RuxConferenceMemberSendGenericData(RuxConferenceMember* member, const char* source,
                                        const char* destination, const char* protocol,
                                        const char* content, uint32_t unused);

// Reason of listener slot 1 when the focus stopped the member itself.
#define RUX_CONFERENCEMEMBER_END_LOCAL_STOP 5

struct RuxConferenceMemberListenerOps
{
    /* 0 */ bool (*join)(RuxConferenceMemberListener*, RuxConferenceMember*, RuxSignalingPeer* peer,
                         const char* conference, const char* meshId);
    /* 1 */ void (*ended)(RuxConferenceMemberListener*, RuxConferenceMember*, int reason);
    /* 2 */ bool (*sourceOn)(RuxConferenceMemberListener*, RuxConferenceMember*, uint32_t sourceId,
                             const RuxShowParameters* parameters);
    /* 3 */ bool (*selectedGenerations)(RuxConferenceMemberListener*, RuxConferenceMember*,
                                        const RuxVector_RuxGenerationParameters* generations);
    /* 4 */ void (*audioStreamCount)(RuxConferenceMemberListener*, RuxConferenceMember*,
                                     uint32_t count);
    /* 5 */ bool (*sourceAuto)(RuxConferenceMemberListener*, RuxConferenceMember*,
                               uint32_t sourceId);
    /* 6 */ bool (*sourceOff)(RuxConferenceMemberListener*, RuxConferenceMember*,
                              uint32_t sourceId);
    /* 7 */ void (*selfViewPolicy)(RuxConferenceMemberListener*, RuxConferenceMember*,
                                   uint32_t policy);
    /* 8 */ void (*dynamicViewPolicy)(RuxConferenceMemberListener*, RuxConferenceMember*,
                                      bool showEvenIfStatic);
    /* 9 */ bool (*getRoster)(RuxConferenceMemberListener*, RuxConferenceMember*,
                              RuxVector_RuxPerson* roster);
    /* 10 */ bool (*getSelectedParticipants)(RuxConferenceMemberListener*, RuxConferenceMember*,
                                             RuxVector_RuxUri* participants);
    /* 11 */ bool (*getConferenceFoci)(RuxConferenceMemberListener*, RuxConferenceMember*,
                                       RuxVector_RuxMesh* meshes);
    /* 12 */ void (*genericDataReceived)(RuxConferenceMemberListener*, RuxConferenceMember*,
                                         const char* protocol, const char* source,
                                         const char* destination, const char* content);
};

// Fills ops from the thirteen callbacks in slot order.
RuxConferenceMemberListenerOps* RuxConferenceMemberListenerOpsConstruct(
    RuxConferenceMemberListenerOps* ops, decltype(RuxConferenceMemberListenerOps::join) f0,
    decltype(RuxConferenceMemberListenerOps::ended) f1,
    decltype(RuxConferenceMemberListenerOps::sourceOn) f2,
    decltype(RuxConferenceMemberListenerOps::selectedGenerations) f3,
    decltype(RuxConferenceMemberListenerOps::audioStreamCount) f4,
    decltype(RuxConferenceMemberListenerOps::sourceAuto) f5,
    decltype(RuxConferenceMemberListenerOps::sourceOff) f6,
    decltype(RuxConferenceMemberListenerOps::selfViewPolicy) f7,
    decltype(RuxConferenceMemberListenerOps::dynamicViewPolicy) f8,
    decltype(RuxConferenceMemberListenerOps::getRoster) f9,
    decltype(RuxConferenceMemberListenerOps::getSelectedParticipants) f10,
    decltype(RuxConferenceMemberListenerOps::getConferenceFoci) f11,
    decltype(RuxConferenceMemberListenerOps::genericDataReceived) f12);

struct RuxConferenceMemberListener
{
    const RuxConferenceMemberListenerOps* ops;
};

RuxConferenceMemberListener* RuxConferenceMemberListenerConstruct(
    RuxConferenceMemberListener* listener, const RuxConferenceMemberListenerOps* ops);
void RuxConferenceMemberListenerDestruct(RuxConferenceMemberListener* listener);

// Slot 0: a remote joins over peer; true lets it in (it then waits for Accept or Reject).
bool RuxConferenceMemberListenerJoin(RuxConferenceMemberListener* listener,
                                     RuxConferenceMember* member, RuxSignalingPeer* peer,
                                     const char* conference, const char* meshId);
// Slot 1: the member ended.
void RuxConferenceMemberListenerEnded(RuxConferenceMemberListener* listener,
                                      RuxConferenceMember* member, int reason);
// Slots 2, 5, 6: the member asks for a source in state "on", "auto", "off"; false fails the
// request.
bool RuxConferenceMemberListenerSourceOn(RuxConferenceMemberListener* listener,
                                         RuxConferenceMember* member, uint32_t sourceId,
                                         const RuxShowParameters* parameters);
// Slot 3: the member asks for dynamically selected participants' video.
bool RuxConferenceMemberListenerSelectedGenerations(
    RuxConferenceMemberListener* listener, RuxConferenceMember* member,
    const RuxVector_RuxGenerationParameters* generations);
// Slot 4: the number of loudest-speaker audio streams the member wants.
void RuxConferenceMemberListenerAudioStreamCount(RuxConferenceMemberListener* listener,
                                                 RuxConferenceMember* member, uint32_t count);
bool RuxConferenceMemberListenerSourceAuto(RuxConferenceMemberListener* listener,
                                           RuxConferenceMember* member, uint32_t sourceId);
bool RuxConferenceMemberListenerSourceOff(RuxConferenceMemberListener* listener,
                                          RuxConferenceMember* member, uint32_t sourceId);
// Slot 7: 0 "Show Self", 1 "Hide Self", 2 "Show Self If No Other".
void RuxConferenceMemberListenerSelfViewPolicy(RuxConferenceMemberListener* listener,
                                               RuxConferenceMember* member, uint32_t policy);
// Slot 8: false "Show If Not Statically Viewed", true "Show Even If Statically Viewed".
void RuxConferenceMemberListenerDynamicViewPolicy(RuxConferenceMemberListener* listener,
                                                  RuxConferenceMember* member,
                                                  bool showEvenIfStatic);
// Slots 9 to 11: the member subscribed to a package; filling the empty vector and answering true
// sends it at once.
bool RuxConferenceMemberListenerGetRoster(RuxConferenceMemberListener* listener,
                                          RuxConferenceMember* member, RuxVector_RuxPerson* roster);
bool RuxConferenceMemberListenerGetSelectedParticipants(RuxConferenceMemberListener* listener,
                                                        RuxConferenceMember* member,
                                                        RuxVector_RuxUri* participants);
bool RuxConferenceMemberListenerGetConferenceFoci(RuxConferenceMemberListener* listener,
                                                  RuxConferenceMember* member,
                                                  RuxVector_RuxMesh* meshes);
// Slot 12: the member sent a generic command.
void RuxConferenceMemberListenerGenericDataReceived(RuxConferenceMemberListener* listener,
                                                    RuxConferenceMember* member,
                                                    const char* protocol, const char* source,
                                                    const char* destination, const char* content);
