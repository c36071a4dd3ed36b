#pragma once
// RuxScipSignalingStack: the SCIP implementation of the signaling stack. It owns one protocol
// stack that carries "commands" documents as requests and "replies" documents as responses, a
// registry of dialogs by local dialog number, the listeners of incoming sessions (by local URI, or
// the default), subscriptions and publications, and the embedded CMCP stack, whose traffic travels
// as generic commands "CMCP" inside SCIP sessions.
//
// Ownership: constructed into storage its owner provides; the registry holds one reference on
// each dialog it contains. Dialogs live until their last reference goes.
//
// Threads: no thread of its own. Requests and their dialog handlers run on the transports' loop
// threads, refresh timers on the timer manager, slot operations on the caller's thread. The
// registry lock and the (recursive) listener lock are never nested; the listener lock is held
// while RuxSignalingPeerListenerInitiated, RuxServerSubscriptionListenerIncoming and the server
// publication listener's slots run.
//
// A command that names a dialog is accepted only from the remote entity the dialog talks to.

#include <new>
#include <string_view>
#include <unordered_map>

#include "RuxCmcpSignalingStack.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxProtocolStack.h"
#include "RuxScip.h"
#include "RuxScipDialog.h"
#include "RuxServerPublicationListener.h"
#include "RuxSignalingStack.h"
#include "RuxStdAllocator.h"
#include "RuxUri.h"

using RuxScipDialogRegistry =
    std::unordered_map<uint32_t, RuxScipDialog*, std::hash<uint32_t>, std::equal_to<uint32_t>,
                       RuxStdAllocator<std::pair<const uint32_t, RuxScipDialog*>>>;

using RuxScipListenerKey = std::basic_string<char, std::char_traits<char>, RuxStdAllocator<char>>;
struct RuxScipListenerKeyHash
{
    size_t operator()(const RuxScipListenerKey& key) const
    {
        return std::hash<std::string_view>()(std::string_view(key.data(), key.size()));
    }
};
// Peer listeners by the text of the local URI that incoming sessions are addressed to.
using RuxScipPeerListenerMap = std::unordered_map<
    RuxScipListenerKey, RuxSignalingPeerListener*, RuxScipListenerKeyHash,
    std::equal_to<RuxScipListenerKey>,
    RuxStdAllocator<std::pair<const RuxScipListenerKey, RuxSignalingPeerListener*>>>;

struct RuxScipSignalingStack
{
    RuxMutex registryLock;
    RuxMutex listenerLock;
    // Held while a request is handed over and logged: its completion, which may run on a receive
    // thread before the hand-over returns, waits for it so that the transaction is still there
    // to be logged.
    RuxMutex sendLock;
    RuxSignalingStack base;
    RuxProtocolStack protocolStack;
    RuxProtocolStackParameters reliableParameters;
    RuxProtocolStackParameters unreliableParameters;
    int32_t precedence;
    RuxVector_RuxUri localUris;
    RuxRawStorage<RuxScipDialogRegistry> registry;
    uint32_t nextDialogNumber;
    RuxCmcpSignalingStack cmcp;
    RuxRawStorage<RuxScipPeerListenerMap> peerListeners;
    RuxSignalingPeerListener* defaultPeerListener;
    RuxServerSubscriptionListener* subscriptionListener;
    RuxServerPublicationListener* publicationListener;
    RuxTimerManager* timerManager;
    RuxAllocator* allocator;
};

RuxLogCategory RuxScipSignalingStackGetLogCategory(void);
RuxLogCategory RuxScipSessionDialogGetLogCategory(void);

// The stopped stack, or null with nothing left built.
RuxScipSignalingStack* RuxScipSignalingStackConstruct(RuxScipSignalingStack* stack,
                                                      RuxTimerManager* timerManager,
                                                      RuxAllocator* allocator);
void RuxScipSignalingStackDestruct(RuxScipSignalingStack* stack);
void RuxScipSignalingStackSetPrecedence(RuxScipSignalingStack* stack, int32_t precedence);
// Listens for the "scip" URI on the address's transport; only while stopped. On an address with
// port 0 the system picks the port, and a URI without a port takes it (in the local URIs and in
// every packet sent from the listener).
bool RuxScipSignalingStackAddListener(RuxScipSignalingStack* stack, const RuxUri* uri,
                                      const RuxTransportAddress* address);
// The port that the index-th listener added is bound to; 0 without one.
uint16_t RuxScipSignalingStackGetListenerPort(RuxScipSignalingStack* stack, size_t index);
bool RuxScipSignalingStackStart(RuxScipSignalingStack* stack);
void RuxScipSignalingStackStop(RuxScipSignalingStack* stack);
RuxSignalingStack* RuxScipSignalingStackGetSignalingStack(RuxScipSignalingStack* stack);

// ---- For the dialog kinds ----
uint32_t RuxScipSignalingStackNextDialogNumber(RuxScipSignalingStack* stack);
bool RuxScipSignalingStackAddDialog(RuxScipSignalingStack* stack, RuxScipDialog* dialog);
// With a reference on the owner for the caller, or null.
RuxScipDialog* RuxScipSignalingStackFindDialog(RuxScipSignalingStack* stack, uint32_t number);
void RuxScipSignalingStackRemoveDialog(RuxScipSignalingStack* stack, uint32_t number);
// Picks the listener for a new incoming session (by the "to" text, else the default), stores it
// in *listener and asks it; *result stays unchanged without one.
void RuxScipSignalingStackCallInitiated(RuxScipSignalingStack* stack, RuxSignalingPeer* peer,
                                        RuxSignalingPeerListener** listener, const char* to,
                                        bool focus, const RuxStringVector* conferences,
                                        int32_t* result);
// The same for a subscriber that opens a dialog: *listener is the subscription listener (null
// without one), which was asked when there is one.
void RuxScipSignalingStackCallIncomingSubscription(RuxScipSignalingStack* stack,
                                                   RuxServerSubscription* subscription,
                                                   RuxServerSubscriptionListener** listener,
                                                   const RuxUri* subscriber, const char* package,
                                                   const RuxStringVector* resources,
                                                   uint32_t* result);
// The publication listener's slots with the received presence converted to a status; *found tells
// whether a listener was installed. *result stays unchanged without one or when the presence does
// not convert.
void RuxScipSignalingStackCallPublished(RuxScipSignalingStack* stack,
                                        const RuxPresencePackagePresence* presence, bool* found,
                                        uint32_t* result);
void RuxScipSignalingStackCallModified(RuxScipSignalingStack* stack,
                                       const RuxPresencePackagePresence* presence, bool* found,
                                       uint32_t* result);
void RuxScipSignalingStackCallRemoved(RuxScipSignalingStack* stack, const RuxString* entity,
                                      bool* found);
// Allocates a dialog owner T from the stack's allocator, builds it with build(T*, dialog number)
// and registers its dialog; the creator's reference, or null with nothing left.
template <typename T, typename Build>
T* RuxScipSignalingStackCreateRegistered(RuxScipSignalingStack* stack, Build build)
{
    auto* self = static_cast<T*>(RuxAllocatorAllocate(stack->allocator, sizeof(T)));
    if (!self)
        return nullptr;
    new (self) T;
    if (!build(self, RuxScipSignalingStackNextDialogNumber(stack)))
    {
        RuxAllocatorDeallocate(stack->allocator, self, sizeof(T));
        return nullptr;
    }
    if (!RuxScipSignalingStackAddDialog(stack, &self->dialog))
    {
        RuxRefCounterDecrement(&self->counter);
        return nullptr;
    }
    return self;
}
// Sends one command as a new request from the text; null on any failure. The callback must begin
// with RuxScipSignalingStackWaitForSend_.
RuxTransaction* RuxScipSignalingStackSendCommands_(RuxScipSignalingStack* stack, const char* from,
                                                   RuxRemoteEntity* remote,
                                                   const RuxScipCommand* command,
                                                   RuxTransactionCallback callback, void* context);
// Returns once no request is being handed over.
void RuxScipSignalingStackWaitForSend_(RuxScipSignalingStack* stack);
// The command body's kind name without its enumerator prefix ("sessionInitiate").
const char* RuxScipSignalingStackKindName(uint32_t kind);
void RuxScipSignalingStackLogReplies_(const RuxScipReplies* replies, uint32_t transactionId,
                                      uint32_t kind, bool outgoing);
// Logs a document at SENT or RECEIVED with keys, salts and passwords hidden.
void RuxScipSignalingStackLogText_(uint32_t level, const char* text, size_t length);
