#pragma once
// RuxCmcpSubscription: the subscriber side of one CMCP event subscription (one package, a list of
// resources, one dialog with the notifier). Its owner drives it through the RuxSubscription
// interface; notifications and the single report of how it ended or failed reach the owner's
// RuxSubscriptionListener. It asks for 3600 seconds once and never refreshes.
//
// Ownership: counted; the construction reference is the creator's, the stack's dialog-map entry
// and each command in flight hold one more. The last reference destroys it and frees its storage.
//
// Threads: Start, Stop and Release run on the owner's thread; answers and notifications on the
// stack's receive thread; time-outs on the protocol stack's timer thread. The state mutex is never
// held while the listener mutex is taken or a command is sent; the listener mutex is held during
// every listener call, so Release waits for a running call and none starts after it. Failed is
// never reported while a notification of the same subscription is being delivered: whichever comes
// last, the failed answer or the end of the last delivery, reports it.

#include "RuxCmcpDialog.h"
#include "RuxMutex.h"
#include "RuxStringVector.h"
#include "RuxSubscription.h"

struct RuxCmcpSignalingStack;

enum RuxCmcpSubscriptionState : uint32_t
{
    RUX_CMCPSUBSCRIPTIONSTATE_IDLE = 0,
    RUX_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING = 1,
    RUX_CMCPSUBSCRIPTIONSTATE_ACTIVE = 2,
    RUX_CMCPSUBSCRIPTIONSTATE_STOPPING = 3,
    RUX_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBING = 4,
    RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED = 5,
};

struct RuxCmcpSubscription
{
    RuxCmcpDialog dialog;  // first: the dialog's handler and completions find the object from it
    RuxMutex stateMutex;   // state, notify count and the deferred failure
    RuxMutex listenerMutex;
    RuxRefCounter counter;
    RuxSubscription interface;
    RuxString package;
    RuxStringVector resources;
    RuxCmcpSubscriptionState state;
    uint32_t notifyCount;  // deliveries to the listener under way
    bool failureDeferred;
    uint8_t deferredReason;
    RuxSubscriptionListener* listener;  // null after Release
    RuxCmcpSignalingStack* stack;
};

// Allocates from the stack's allocator and constructs; null on failure.
RuxCmcpSubscription* RuxCmcpSubscriptionCreate(uint32_t dialogId, RuxRemoteEntity* remote,
                                               const char* package,
                                               const RuxStringVector* resources,
                                               RuxSubscriptionListener* listener,
                                               RuxCmcpSignalingStack* stack);
// Builds the subscription in state IDLE with one reference; null (nothing left built) on failure.
RuxCmcpSubscription* RuxCmcpSubscriptionConstruct(RuxCmcpSubscription* subscription,
                                                  uint32_t dialogId, RuxRemoteEntity* remote,
                                                  const char* package,
                                                  const RuxStringVector* resources,
                                                  RuxSubscriptionListener* listener,
                                                  RuxCmcpSignalingStack* stack);
void RuxCmcpSubscriptionDestruct(RuxCmcpSubscription* subscription);

// Interface slots 0 to 2.
bool RuxCmcpSubscriptionStart(RuxSubscription* subscription);
bool RuxCmcpSubscriptionStop(RuxSubscription* subscription);
void RuxCmcpSubscriptionAbandon(RuxSubscription* subscription);

// The dialog's handler: notify commands; any other kind is answered 402.
void RuxCmcpSubscriptionProcessCommand(RuxCmcpDialog* dialog, const char* from,
                                       const RuxCmcpCommand* command, RuxCmcpReply* reply);
void RuxCmcpSubscriptionOnSubscribeAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                          RuxTransaction* transaction, bool noResponse);
void RuxCmcpSubscriptionOnUnsubscribeAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                            RuxTransaction* transaction, bool noResponse);
