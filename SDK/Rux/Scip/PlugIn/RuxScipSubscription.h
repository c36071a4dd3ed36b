#pragma once
// SCIP event subscriptions, both sides, each on a dialog of its own.
//
//  - RuxScipSubscription: the subscriber. It sends "subscribe" once (3600 seconds, never renewed),
//    delivers each "notify" to its RuxSubscriptionListener and ends with "unsubscribe".
//  - RuxScipServerSubscription: the notifier, made by the stack for a "subscribe" that opens a
//    dialog. It asks the stack's RuxServerSubscriptionListener to admit the subscriber and lets
//    the application notify until either side ends it.
//
// Ownership: allocated from the stack's allocator and counted; the creator's reference, the
// registry's while the dialog is registered and one per command waiting for its reply. The last
// reference destroys the object. A dialog that ends or is refused leaves the registry.
//
// Threads: interface operations on application threads; commands and replies on protocol-stack
// threads. The state lock is never held while a command is sent or a listener runs. The
// subscriber's listener lock is held during each of its listener calls, so that after
// RuxSubscriptionRelease returns none runs; a failure is never reported while a notify of the
// same subscription is being delivered.

#include "RuxScipDialog.h"
#include "RuxStringVector.h"
#include "RuxSubscription.h"

struct RuxScipSignalingStack;

enum RuxScipSubscriptionState : uint32_t
{
    RUX_SCIP_SUBSCRIPTION_IDLE = 0,
    RUX_SCIP_SUBSCRIPTION_SUBSCRIBING = 1,
    RUX_SCIP_SUBSCRIPTION_SUBSCRIBED = 2,
    RUX_SCIP_SUBSCRIPTION_STOPPING = 3,  // unsubscribe asked before the subscribe's reply
    RUX_SCIP_SUBSCRIPTION_UNSUBSCRIBING = 4,
    RUX_SCIP_SUBSCRIPTION_TERMINATED = 5,
};

struct RuxScipSubscription
{
    RuxMutex lock;
    RuxMutex listenerLock;
    RuxRefCounter counter;
    RuxSubscription interface;
    RuxScipDialog dialog;
    RuxString package;
    RuxStringVector resources;
    RuxString eTag;  // of the last notify
    uint32_t state;
    uint32_t notifyCount;  // notifies being delivered
    bool terminationPending;
    uint8_t pendingReason;
    RuxSubscriptionListener* listener;  // null after release
    RuxScipSignalingStack* stack;
};

enum RuxScipServerSubscriptionState : uint32_t
{
    RUX_SCIP_SERVERSUBSCRIPTION_NEW = 0,
    RUX_SCIP_SERVERSUBSCRIPTION_ACTIVE = 1,
    RUX_SCIP_SERVERSUBSCRIPTION_ENDED = 2,
};

struct RuxScipServerSubscription
{
    RuxMutex lock;
    RuxRefCounter counter;
    RuxServerSubscription interface;
    RuxScipDialog dialog;
    RuxUri subscriber;  // valid once hasSubscriber
    bool hasSubscriber;
    RuxString package;
    RuxStringVector resources;
    uint32_t state;
    RuxServerSubscriptionListener* listener;  // as copied when the subscribe was processed
    RuxScipSignalingStack* stack;
};

// A registered subscriber in state idle with the creator's reference, or null.
RuxScipSubscription* RuxScipSubscriptionCreate(RuxScipSignalingStack* stack,
                                               RuxRemoteEntity* remote, const char* package,
                                               const RuxStringVector* resources,
                                               RuxSubscriptionListener* listener);
RuxSubscription* RuxScipSubscriptionGetInterface(RuxScipSubscription* subscription);

// A registered notifier awaiting its first "subscribe", with the creator's reference, or null.
RuxScipServerSubscription* RuxScipServerSubscriptionCreate(RuxScipSignalingStack* stack,
                                                           RuxRemoteEntity* remote);
RuxScipDialog* RuxScipServerSubscriptionGetDialog(RuxScipServerSubscription* subscription);
