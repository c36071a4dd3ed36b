/*
 * Implements two interfaces in C style, a signaling peer and its listener. Each object points to a
 * table of function pointers, and each operation forwards its arguments through one slot and hands
 * back the slot's answer, if it has one. An implementation fills a table with the matching
 * OpsConstruct function and then constructs the object on it; only after that may the wrappers be
 * called. Requests go through the peer's table and events through the listener's. The forwarding
 * wrappers check nothing, so the object, its table and the slot called must all be valid.
 */
#include "RuxSignalingPeer.h"

const char* RuxSignalingPeerEndReasonGetCStr(RuxSignalingPeerEndReason reason)
{
    switch (reason)
    {
#define RUX_SIGNALINGPEER_END_TEXT_(name, value, text) \
    case name:                                         \
        return text;
        // The list macro applies the helper to each of its entries, so a new entry gains its case
        // without an edit here. Two entries with the same value would not compile, because case
        // labels must differ.
        RUX_SIGNALINGPEER_END_REASONS(RUX_SIGNALINGPEER_END_TEXT_)
#undef RUX_SIGNALINGPEER_END_TEXT_
    }
    // Reached by a value that matches no entry, such as a number cast to the enum, so the caller
    // gets a printable text then too.
    return "unknown";
}

// The braces fill the table by position, so f0 to f19 must follow the order in which
// RuxSignalingPeerOps declares its slots. The compiler rejects a mix-up of slots with different
// signatures, but two of the same type would trade places silently. Null arguments are stored as
// they come.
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
    decltype(RuxSignalingPeerOps::sendGenericDataWithResponse) f19)
{
    *ops = RuxSignalingPeerOps{f0,  f1,  f2,  f3,  f4,  f5,  f6,  f7,  f8,  f9,
                               f10, f11, f12, f13, f14, f15, f16, f17, f18, f19};
    return ops;
}

// Keeps the pointers to counter and table without copying what they point to, so both must outlive
// the peer. The counter is not incremented: constructing a peer takes no reference.
RuxSignalingPeer* RuxSignalingPeerConstruct(RuxSignalingPeer* peer, RuxRefCounter* counter,
                                            const RuxSignalingPeerOps* ops)
{
    peer->counter = counter;
    peer->ops = ops;
    peer->userData = nullptr;
    return peer;
}

// Leaves the counter, the table and the user data alone; whoever supplied them releases them.
void RuxSignalingPeerDestruct(RuxSignalingPeer*) {}

// Counts on the counter given at construction, so peers built on the same counter share one count.
void RuxSignalingPeerAddReference(RuxSignalingPeer* peer)
{
    RuxRefCounterIncrement(peer->counter);
}

// Balances one AddReference. The peer is not touched after the decrement, and the caller must not
// touch it either unless it holds another reference, as the object may go away with the last one.
void RuxSignalingPeerRemoveReference(RuxSignalingPeer* peer)
{
    RuxRefCounterDecrement(peer->counter);
}

// Replaces the pointer without releasing the former one, so ownership stays with the caller. The
// write is a plain one: a caller that sets and reads from different threads has to order the two
// itself.
void RuxSignalingPeerSetUserData(RuxSignalingPeer* peer, void* userData)
{
    peer->userData = userData;
}

// Null until the first RuxSignalingPeerSetUserData.
void* RuxSignalingPeerGetUserData(const RuxSignalingPeer* peer)
{
    return peer->userData;
}

// The peer goes along as the first argument, so one function can serve many peers. The bool is the
// slot's own answer, passed on unchanged.
bool RuxSignalingPeerSetLocalCapabilities(RuxSignalingPeer* peer,
                                          const RuxCapabilities* capabilities)
{
    return peer->ops->setLocalCapabilities(peer, capabilities);
}
// Unlike the capabilities setter, this one and the three setters after it give the caller no sign
// of whether the value was taken.
void RuxSignalingPeerSetLocalDisplayText(RuxSignalingPeer* peer, const char* text)
{
    peer->ops->setLocalDisplayText(peer, text);
}
void RuxSignalingPeerSetLocalUri(RuxSignalingPeer* peer, const RuxUri* uri)
{
    peer->ops->setLocalUri(peer, uri);
}
void RuxSignalingPeerSetLocalIdentities(RuxSignalingPeer* peer,
                                        const RuxVector_RuxIdentity* identities)
{
    peer->ops->setLocalIdentities(peer, identities);
}
void RuxSignalingPeerSetLocalEndpointId(RuxSignalingPeer* peer, const char* endpointId)
{
    peer->ops->setLocalEndpointId(peer, endpointId);
}
// The getters fill an object that the caller supplies and answer a bool beside it, so the answer
// should be looked at before the object is used.
bool RuxSignalingPeerGetRemoteCapabilities(RuxSignalingPeer* peer, RuxCapabilities* capabilities)
{
    return peer->ops->getRemoteCapabilities(peer, capabilities);
}
bool RuxSignalingPeerGetRemoteDisplayText(RuxSignalingPeer* peer, RuxString* text)
{
    return peer->ops->getRemoteDisplayText(peer, text);
}
bool RuxSignalingPeerGetRemoteUri(RuxSignalingPeer* peer, RuxString* uri)
{
    return peer->ops->getRemoteUri(peer, uri);
}
bool RuxSignalingPeerGetToUri(RuxSignalingPeer* peer, RuxString* uri)
{
    return peer->ops->getToUri(peer, uri);
}
bool RuxSignalingPeerGetRemoteIdentities(RuxSignalingPeer* peer, RuxVector_RuxIdentity* identities)
{
    return peer->ops->getRemoteIdentities(peer, identities);
}
bool RuxSignalingPeerGetRemoteEndpointId(RuxSignalingPeer* peer, RuxString* endpointId)
{
    return peer->ops->getRemoteEndpointId(peer, endpointId);
}
bool RuxSignalingPeerInitiate(RuxSignalingPeer* peer, const RuxStringVector* conferences)
{
    return peer->ops->initiate(peer, conferences);
}
bool RuxSignalingPeerAccept(RuxSignalingPeer* peer)
{
    return peer->ops->accept(peer);
}
bool RuxSignalingPeerTerminate(RuxSignalingPeer* peer)
{
    return peer->ops->terminate(peer);
}
void RuxSignalingPeerStop(RuxSignalingPeer* peer)
{
    peer->ops->stop(peer);
}
// A refusal takes the same slot, with accept false.
bool RuxSignalingPeerAcceptUpdate(RuxSignalingPeer* peer, bool accept)
{
    return peer->ops->acceptUpdate(peer, accept);
}
bool RuxSignalingPeerShowSource(RuxSignalingPeer* peer, uint32_t sourceId,
                                const RuxShowParameters* parameters)
{
    return peer->ops->showSource(peer, sourceId, parameters);
}
bool RuxSignalingPeerHideSource(RuxSignalingPeer* peer, uint32_t sourceId)
{
    return peer->ops->hideSource(peer, sourceId);
}
// The length of content travels beside it, so nothing here depends on a terminating zero; protocol
// comes without a length.
bool RuxSignalingPeerSendGenericData(RuxSignalingPeer* peer, const char* protocol,
                                     const char* content, uint32_t length)
{
    return peer->ops->sendGenericData(peer, protocol, content, length);
}
// Callback and userData are only handed on: nothing here calls the one or stores the other. This
// userData is separate from the pointer kept in the peer.
bool RuxSignalingPeerSendGenericDataWithResponse(RuxSignalingPeer* peer, const char* protocol,
                                                 const char* content, uint32_t length,
                                                 RuxSignalingPeerResponseCallback callback,
                                                 void* userData)
{
    return peer->ops->sendGenericDataWithResponse(peer, protocol, content, length, callback,
                                                  userData);
}

// Filled by position like the peer's table, here with nine slots.
RuxSignalingPeerListenerOps* RuxSignalingPeerListenerOpsConstruct(
    RuxSignalingPeerListenerOps* ops, decltype(RuxSignalingPeerListenerOps::initiated) f0,
    decltype(RuxSignalingPeerListenerOps::accepted) f1,
    decltype(RuxSignalingPeerListenerOps::ended) f2,
    decltype(RuxSignalingPeerListenerOps::terminateCompleted) f3,
    decltype(RuxSignalingPeerListenerOps::remoteUpdated) f4,
    decltype(RuxSignalingPeerListenerOps::updateResult) f5,
    decltype(RuxSignalingPeerListenerOps::showSource) f6,
    decltype(RuxSignalingPeerListenerOps::hideSource) f7,
    decltype(RuxSignalingPeerListenerOps::genericDataReceived) f8)
{
    *ops = RuxSignalingPeerListenerOps{f0, f1, f2, f3, f4, f5, f6, f7, f8};
    return ops;
}

// Sets the table and nothing else. No reference counter is involved, so the listener's owner must
// keep it alive for as long as events can arrive.
RuxSignalingPeerListener* RuxSignalingPeerListenerConstruct(RuxSignalingPeerListener* listener,
                                                            const RuxSignalingPeerListenerOps* ops)
{
    listener->ops = ops;
    return listener;
}

void RuxSignalingPeerListenerDestruct(RuxSignalingPeerListener*) {}

// The peer comes along with each event, so one listener can serve several peers and tell them
// apart.
int32_t RuxSignalingPeerListenerInitiated(RuxSignalingPeerListener* listener,
                                          RuxSignalingPeer* peer, uint8_t remoteFocus,
                                          const RuxStringVector* conferences)
{
    return listener->ops->initiated(listener, peer, remoteFocus, conferences);
}
void RuxSignalingPeerListenerAccepted(RuxSignalingPeerListener* listener, RuxSignalingPeer* peer)
{
    listener->ops->accepted(listener, peer);
}
void RuxSignalingPeerListenerEnded(RuxSignalingPeerListener* listener, RuxSignalingPeer* peer,
                                   RuxSignalingPeerEndReason reason)
{
    listener->ops->ended(listener, peer, reason);
}
void RuxSignalingPeerListenerTerminateCompleted(RuxSignalingPeerListener* listener,
                                                RuxSignalingPeer* peer)
{
    listener->ops->terminateCompleted(listener, peer);
}
void RuxSignalingPeerListenerRemoteUpdated(RuxSignalingPeerListener* listener,
                                           RuxSignalingPeer* peer, bool offer)
{
    listener->ops->remoteUpdated(listener, peer, offer);
}
// Besides this event, only initiated and genericDataReceived carry an answer back; the others just
// notify.
bool RuxSignalingPeerListenerUpdateResult(RuxSignalingPeerListener* listener,
                                          RuxSignalingPeer* peer, bool accepted)
{
    return listener->ops->updateResult(listener, peer, accepted);
}
// Takes the same source id and parameters as RuxSignalingPeerShowSource but, being an event,
// reports no success or failure.
void RuxSignalingPeerListenerShowSource(RuxSignalingPeerListener* listener, RuxSignalingPeer* peer,
                                        uint32_t sourceId, const RuxShowParameters* parameters)
{
    listener->ops->showSource(listener, peer, sourceId, parameters);
}
void RuxSignalingPeerListenerHideSource(RuxSignalingPeerListener* listener, RuxSignalingPeer* peer,
                                        uint32_t sourceId)
{
    listener->ops->hideSource(listener, peer, sourceId);
}
// Hands content on by pointer with its length; no copy is made at this level.
bool RuxSignalingPeerListenerGenericDataReceived(RuxSignalingPeerListener* listener,
                                                 RuxSignalingPeer* peer, const char* protocol,
                                                 const char* content, uint32_t length)
{
    return listener->ops->genericDataReceived(listener, peer, protocol, content, length);
}
