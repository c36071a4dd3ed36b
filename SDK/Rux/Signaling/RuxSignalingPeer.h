#pragma once
// One signaling session with one remote endpoint, as a protocol plug-in implements it, and the
// listener through which the peer reports to its user.
//
// The peer is an operation table filled by the plug-in. The interface object lives inside the
// implementing object, which finds itself again from the interface pointer; it is never copied.
// Holders keep it alive with AddReference/RemoveReference on the implementation's counter, whose
// deleter frees the implementing object when the last reference goes. Counting is atomic, so
// references may be taken and given back on any thread.
//
// The slot order of both tables is the contract between independently built plug-ins and their
// users: never reorder, insert or remove a slot. Every slot is mandatory; the dispatch functions
// call it without a check, with the peer (or the listener, then the peer) first.
//
// Threads: peer operations may be called from any thread (the plug-in serialises them). Listener
// slots run on the plug-in's threads and must not block; after RuxSignalingPeerStop returns no
// listener slot runs any more. The user data is read and written without a lock.

#include "RuxCapabilities.h"
#include "RuxIdentity.h"
#include "RuxSharedPtr.h"
#include "RuxShowParameters.h"
#include "RuxStringVector.h"
#include "RuxUri.h"

struct RuxSignalingPeer;
struct RuxSignalingPeerListener;

// Why a peer ended (listener slot 2), with the text a plug-in logs for each.
#define RUX_SIGNALINGPEER_END_REASONS(X)                                 \
    X(RUX_SIGNALINGPEER_END_CONNECTION_FAILURE, 0, "connection failure") \
    X(RUX_SIGNALINGPEER_END_NO_RESPONSE, 1, "no response")               \
    X(RUX_SIGNALINGPEER_END_PROTOCOL_VIOLATION, 2, "protocol violation") \
    X(RUX_SIGNALINGPEER_END_UNAUTHORIZED, 3, "unauthorized")             \
    X(RUX_SIGNALINGPEER_END_REMOTE_BUSY, 4, "remote busy")               \
    X(RUX_SIGNALINGPEER_END_REMOTE_REJECTED, 5, "remote rejected")       \
    X(RUX_SIGNALINGPEER_END_REMOTE_TERMINATED, 6, "remote terminated")   \
    X(RUX_SIGNALINGPEER_END_SESSION_EXPIRED, 7, "session expired")       \
    X(RUX_SIGNALINGPEER_END_MISC_LOCAL_ERROR, 8, "misc local error")     \
    X(RUX_SIGNALINGPEER_END_MISC_REMOTE_ERROR, 9, "misc remote error")

typedef uint32_t RuxSignalingPeerEndReason;
#define RUX_SIGNALINGPEER_END_ENUMERATOR_(name, value, text) name = value,
enum
{
    RUX_SIGNALINGPEER_END_REASONS(RUX_SIGNALINGPEER_END_ENUMERATOR_)
};
#undef RUX_SIGNALINGPEER_END_ENUMERATOR_

// The text of a reason; "unknown" for a value outside the list.
const char* RuxSignalingPeerEndReasonGetCStr(RuxSignalingPeerEndReason reason);

// Admission results of RuxSignalingPeerListenerInitiated; the reply a plug-in sends for each is
// given beside it.
enum
{
    RUX_SIGNALINGPEER_ADMIT = 0,         // the peer goes on towards acceptance
    RUX_SIGNALINGPEER_REFUSE = 1,        // 403
    RUX_SIGNALINGPEER_REFUSE_BUSY = 2,   // 520
    RUX_SIGNALINGPEER_REFUSE_GLARE = 5,  // 521
    RUX_SIGNALINGPEER_REFUSE_504 = 6,    // 504; any other value refuses with 500
};

// Called once with the peer, the user data and true when the remote answered with result 200.
typedef void (*RuxSignalingPeerResponseCallback)(RuxSignalingPeer* peer, void* userData, bool ok);

struct RuxSignalingPeerOps
{
    /* 0 */ bool (*setLocalCapabilities)(RuxSignalingPeer*, const RuxCapabilities*);
    /* 1 */ void (*setLocalDisplayText)(RuxSignalingPeer*, const char* text);
    /* 2 */ void (*setLocalUri)(RuxSignalingPeer*, const RuxUri* uri);
    /* 3 */ void (*setLocalIdentities)(RuxSignalingPeer*, const RuxVector_RuxIdentity* identities);
    /* 4 */ void (*setLocalEndpointId)(RuxSignalingPeer*, const char* endpointId);
    /* 5 */ bool (*getRemoteCapabilities)(RuxSignalingPeer*, RuxCapabilities* capabilities);
    /* 6 */ bool (*getRemoteDisplayText)(RuxSignalingPeer*, RuxString* text);
    /* 7 */ bool (*getRemoteUri)(RuxSignalingPeer*, RuxString* uri);
    /* 8 */ bool (*getToUri)(RuxSignalingPeer*, RuxString* uri);
    /* 9 */ bool (*getRemoteIdentities)(RuxSignalingPeer*, RuxVector_RuxIdentity* identities);
    /* 10 */ bool (*getRemoteEndpointId)(RuxSignalingPeer*, RuxString* endpointId);
    /* 11 */ bool (*initiate)(RuxSignalingPeer*, const RuxStringVector* conferences);
    /* 12 */ bool (*accept)(RuxSignalingPeer*);
    /* 13 */ bool (*terminate)(RuxSignalingPeer*);
    /* 14 */ void (*stop)(RuxSignalingPeer*);
    /* 15 */ bool (*acceptUpdate)(RuxSignalingPeer*, bool accept);
    /* 16 */ bool (*showSource)(RuxSignalingPeer*, uint32_t sourceId,
                                const RuxShowParameters* parameters);
    /* 17 */ bool (*hideSource)(RuxSignalingPeer*, uint32_t sourceId);
    /* 18 */ bool (*sendGenericData)(RuxSignalingPeer*, const char* protocol, const char* content,
                                     uint32_t length);
    /* 19 */ bool (*sendGenericDataWithResponse)(RuxSignalingPeer*, const char* protocol,
                                                 const char* content, uint32_t length,
                                                 RuxSignalingPeerResponseCallback callback,
                                                 void* userData);
};

// Fills ops from the twenty functions in slot order.
RuxSignalingPeerOps* RuxSignalingPeerOpsConstruct(
    RuxSignalingPeerOps* ops, decltype(RuxSignalingPeerOps::setLocalCapabilities) f0,
    decltype(RuxSignalingPeerOps::setLocalDisplayText) f1,
    decltype(RuxSignalingPeerOps::setLocalUri) f2,
    decltype(RuxSignalingPeerOps::setLocalIdentities) f3,
    decltype(RuxSignalingPeerOps::setLocalEndpointId) f4,
    decltype(RuxSignalingPeerOps::getRemoteCapabilities) f5,
    decltype(RuxSignalingPeerOps::getRemoteDisplayText) f6,
    decltype(RuxSignalingPeerOps::getRemoteUri) f7, decltype(RuxSignalingPeerOps::getToUri) f8,
    decltype(RuxSignalingPeerOps::getRemoteIdentities) f9,
    decltype(RuxSignalingPeerOps::getRemoteEndpointId) f10,
    decltype(RuxSignalingPeerOps::initiate) f11, decltype(RuxSignalingPeerOps::accept) f12,
    decltype(RuxSignalingPeerOps::terminate) f13, decltype(RuxSignalingPeerOps::stop) f14,
    decltype(RuxSignalingPeerOps::acceptUpdate) f15, decltype(RuxSignalingPeerOps::showSource) f16,
    decltype(RuxSignalingPeerOps::hideSource) f17,
    decltype(RuxSignalingPeerOps::sendGenericData) f18,
    decltype(RuxSignalingPeerOps::sendGenericDataWithResponse) f19);

struct RuxSignalingPeer
{
    RuxRefCounter* counter;
    const RuxSignalingPeerOps* ops;
    void* userData;  // null after construction; not locked
};

// Stores counter and table, user data null.
RuxSignalingPeer* RuxSignalingPeerConstruct(RuxSignalingPeer* peer, RuxRefCounter* counter,
                                            const RuxSignalingPeerOps* ops);
void RuxSignalingPeerDestruct(RuxSignalingPeer* peer);
void RuxSignalingPeerAddReference(RuxSignalingPeer* peer);
// The last reference runs the counter's deleter, which frees the implementing object.
void RuxSignalingPeerRemoveReference(RuxSignalingPeer* peer);
void RuxSignalingPeerSetUserData(RuxSignalingPeer* peer, void* userData);
void* RuxSignalingPeerGetUserData(const RuxSignalingPeer* peer);

// Slot 0: keeps a copy as the local capabilities; sends them as the session state requires. False
// (the copy kept) while the peer is idle or ended.
bool RuxSignalingPeerSetLocalCapabilities(RuxSignalingPeer* peer,
                                          const RuxCapabilities* capabilities);
// Slots 1 to 4: what is sent to the remote about this side.
void RuxSignalingPeerSetLocalDisplayText(RuxSignalingPeer* peer, const char* text);
void RuxSignalingPeerSetLocalUri(RuxSignalingPeer* peer, const RuxUri* uri);
void RuxSignalingPeerSetLocalIdentities(RuxSignalingPeer* peer,
                                        const RuxVector_RuxIdentity* identities);
void RuxSignalingPeerSetLocalEndpointId(RuxSignalingPeer* peer, const char* endpointId);
// Slots 5 to 10: what the remote said; false while the session is idle (capabilities also once it
// is terminated). The endpoint id is the remote URI when the remote sent none.
bool RuxSignalingPeerGetRemoteCapabilities(RuxSignalingPeer* peer, RuxCapabilities* capabilities);
bool RuxSignalingPeerGetRemoteDisplayText(RuxSignalingPeer* peer, RuxString* text);
bool RuxSignalingPeerGetRemoteUri(RuxSignalingPeer* peer, RuxString* uri);
bool RuxSignalingPeerGetToUri(RuxSignalingPeer* peer, RuxString* uri);
bool RuxSignalingPeerGetRemoteIdentities(RuxSignalingPeer* peer, RuxVector_RuxIdentity* identities);
bool RuxSignalingPeerGetRemoteEndpointId(RuxSignalingPeer* peer, RuxString* endpointId);
// Slot 11: sends the initial offer; conferences may be null.
bool RuxSignalingPeerInitiate(RuxSignalingPeer* peer, const RuxStringVector* conferences);
// Slot 12: accepts an incoming peer that the listener let through.
bool RuxSignalingPeerAccept(RuxSignalingPeer* peer);
// Slot 13: ends the session with the remote; listener slot 3 reports completion.
bool RuxSignalingPeerTerminate(RuxSignalingPeer* peer);
// Slot 14: ends the session locally at once, after listener calls on other threads have returned;
// may be called from inside a listener slot. No listener slot runs afterwards.
void RuxSignalingPeerStop(RuxSignalingPeer* peer);
// Slot 15: answers a pending update from the remote.
bool RuxSignalingPeerAcceptUpdate(RuxSignalingPeer* peer, bool accept);
// Slots 16, 17: asks the remote to send, or to stop sending, one of its sources.
bool RuxSignalingPeerShowSource(RuxSignalingPeer* peer, uint32_t sourceId,
                                const RuxShowParameters* parameters);
bool RuxSignalingPeerHideSource(RuxSignalingPeer* peer, uint32_t sourceId);
// Slot 18: content of a named generic-data protocol; false while idle, terminating or terminated.
bool RuxSignalingPeerSendGenericData(RuxSignalingPeer* peer, const char* protocol,
                                     const char* content, uint32_t length);
// Slot 19: as slot 18, and callback is called once with the outcome.
bool RuxSignalingPeerSendGenericDataWithResponse(RuxSignalingPeer* peer, const char* protocol,
                                                 const char* content, uint32_t length,
                                                 RuxSignalingPeerResponseCallback callback,
                                                 void* userData);

struct RuxSignalingPeerListenerOps
{
    /* 0 */ int32_t (*initiated)(RuxSignalingPeerListener*, RuxSignalingPeer*, uint8_t remoteFocus,
                                 const RuxStringVector* conferences);
    /* 1 */ void (*accepted)(RuxSignalingPeerListener*, RuxSignalingPeer*);
    /* 2 */ void (*ended)(RuxSignalingPeerListener*, RuxSignalingPeer*,
                          RuxSignalingPeerEndReason reason);
    /* 3 */ void (*terminateCompleted)(RuxSignalingPeerListener*, RuxSignalingPeer*);
    /* 4 */ void (*remoteUpdated)(RuxSignalingPeerListener*, RuxSignalingPeer*, bool offer);
    /* 5 */ bool (*updateResult)(RuxSignalingPeerListener*, RuxSignalingPeer*, bool accepted);
    /* 6 */ void (*showSource)(RuxSignalingPeerListener*, RuxSignalingPeer*, uint32_t sourceId,
                               const RuxShowParameters* parameters);
    /* 7 */ void (*hideSource)(RuxSignalingPeerListener*, RuxSignalingPeer*, uint32_t sourceId);
    /* 8 */ bool (*genericDataReceived)(RuxSignalingPeerListener*, RuxSignalingPeer*,
                                        const char* protocol, const char* content, uint32_t length);
};

// Fills ops from the nine callbacks in slot order.
RuxSignalingPeerListenerOps* RuxSignalingPeerListenerOpsConstruct(
    RuxSignalingPeerListenerOps* ops, decltype(RuxSignalingPeerListenerOps::initiated) f0,
    decltype(RuxSignalingPeerListenerOps::accepted) f1,
    decltype(RuxSignalingPeerListenerOps::ended) f2,
    decltype(RuxSignalingPeerListenerOps::terminateCompleted) f3,
    decltype(RuxSignalingPeerListenerOps::remoteUpdated) f4,
    decltype(RuxSignalingPeerListenerOps::updateResult) f5,
    decltype(RuxSignalingPeerListenerOps::showSource) f6,
    decltype(RuxSignalingPeerListenerOps::hideSource) f7,
    decltype(RuxSignalingPeerListenerOps::genericDataReceived) f8);

// The user's callback table; the user owns both and keeps them alive while registered.
struct RuxSignalingPeerListener
{
    const RuxSignalingPeerListenerOps* ops;
};

RuxSignalingPeerListener* RuxSignalingPeerListenerConstruct(RuxSignalingPeerListener* listener,
                                                            const RuxSignalingPeerListenerOps* ops);
void RuxSignalingPeerListenerDestruct(RuxSignalingPeerListener* listener);

// Slot 0: a remote initiated a peer addressed to a URI this listener serves; the admission result.
int32_t RuxSignalingPeerListenerInitiated(RuxSignalingPeerListener* listener,
                                          RuxSignalingPeer* peer, uint8_t remoteFocus,
                                          const RuxStringVector* conferences);
// Slot 1: the remote accepted the peer this side initiated.
void RuxSignalingPeerListenerAccepted(RuxSignalingPeerListener* listener, RuxSignalingPeer* peer);
// Slot 2: the peer ended for the reason given.
void RuxSignalingPeerListenerEnded(RuxSignalingPeerListener* listener, RuxSignalingPeer* peer,
                                   RuxSignalingPeerEndReason reason);
// Slot 3: a termination this side asked for has completed.
void RuxSignalingPeerListenerTerminateCompleted(RuxSignalingPeerListener* listener,
                                                RuxSignalingPeer* peer);
// Slot 4: the remote's capabilities changed; offer when its message was a re-initiate.
void RuxSignalingPeerListenerRemoteUpdated(RuxSignalingPeerListener* listener,
                                           RuxSignalingPeer* peer, bool offer);
// Slot 5: the remote accepted or rejected this side's re-initiate.
bool RuxSignalingPeerListenerUpdateResult(RuxSignalingPeerListener* listener,
                                          RuxSignalingPeer* peer, bool accepted);
// Slots 6, 7: the remote asks this side to send, or stop sending, one of its sources.
void RuxSignalingPeerListenerShowSource(RuxSignalingPeerListener* listener, RuxSignalingPeer* peer,
                                        uint32_t sourceId, const RuxShowParameters* parameters);
void RuxSignalingPeerListenerHideSource(RuxSignalingPeerListener* listener, RuxSignalingPeer* peer,
                                        uint32_t sourceId);
// Slot 8: generic data of a protocol other than CMCP arrived.
bool RuxSignalingPeerListenerGenericDataReceived(RuxSignalingPeerListener* listener,
                                                 RuxSignalingPeer* peer, const char* protocol,
                                                 const char* content, uint32_t length);
