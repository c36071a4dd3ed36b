#pragma once
// Subscriptions to an event package of a remote entity, both sides.
//
//  - RuxSubscription: the client side, created through the signaling stack; notifications reach
//    its RuxSubscriptionListener.
//  - RuxServerSubscription: the server side of an accepted subscription, delivered to the
//    RuxServerSubscriptionListener registered with the stack; the server notifies through it. It
//    has a lock that guards its user data; Lock and Unlock let a user group several accesses.
//
// Same shape as the peer (RuxSignalingPeer.h): the interface object lives inside the implementing
// object, counting is atomic, the last RemoveReference runs the counter's deleter. The slot order
// of every table is a contract. Every slot is mandatory; dispatch calls it without a check, with
// the object (or the listener, then the object) first. Listener slots run on the plug-in's
// threads; after RuxSubscriptionRelease returns no subscription listener slot runs any more.

#include "RuxMutex.h"
#include "RuxSharedPtr.h"
#include "RuxStringVector.h"
#include "RuxUri.h"

struct RuxSubscription;
struct RuxSubscriptionListener;
struct RuxServerSubscription;
struct RuxServerSubscriptionListener;

struct RuxSubscriptionOps
{
    /* 0 */ bool (*subscribe)(RuxSubscription*);
    /* 1 */ bool (*unsubscribe)(RuxSubscription*);
    /* 2 */ void (*release)(RuxSubscription*);
};

RuxSubscriptionOps* RuxSubscriptionOpsConstruct(RuxSubscriptionOps* ops,
                                                decltype(RuxSubscriptionOps::subscribe) f0,
                                                decltype(RuxSubscriptionOps::unsubscribe) f1,
                                                decltype(RuxSubscriptionOps::release) f2);

struct RuxSubscription
{
    RuxRefCounter* counter;
    const RuxSubscriptionOps* ops;
};

RuxSubscription* RuxSubscriptionConstruct(RuxSubscription* subscription, RuxRefCounter* counter,
                                          const RuxSubscriptionOps* ops);
void RuxSubscriptionDestruct(RuxSubscription* subscription);
void RuxSubscriptionAddReference(RuxSubscription* subscription);
// The last reference runs the counter's deleter.
void RuxSubscriptionRemoveReference(RuxSubscription* subscription);

// Slot 0: sends the subscription once (package, resources, 3600 seconds); it is not renewed.
bool RuxSubscriptionSubscribe(RuxSubscription* subscription);
// Slot 1: ends a pending or established subscription with the remote.
bool RuxSubscriptionUnsubscribe(RuxSubscription* subscription);
// Slot 2: detaches the listener and ends the subscription locally without signaling.
void RuxSubscriptionRelease(RuxSubscription* subscription);

// Answers of listener slot 0, with the reply each produces.
enum
{
    RUX_SUBSCRIPTION_NOTIFY_OK = 0,  // 200
    RUX_SUBSCRIPTION_NOTIFY_REFUSED_470 = 1,
    RUX_SUBSCRIPTION_NOTIFY_REFUSED_471 = 2,
    RUX_SUBSCRIPTION_NOTIFY_FAILED = 3,  // 500
};

struct RuxSubscriptionListenerOps
{
    /* 0 */ uint32_t (*notifyReceived)(RuxSubscriptionListener*, RuxSubscription*,
                                       const char* resource, const char* event);
    /* 1 */ void (*unsubscribed)(RuxSubscriptionListener*, RuxSubscription*, bool answered);
    /* 2 */ void (*failed)(RuxSubscriptionListener*, RuxSubscription*, uint8_t reason);
};

RuxSubscriptionListenerOps* RuxSubscriptionListenerOpsConstruct(
    RuxSubscriptionListenerOps* ops, decltype(RuxSubscriptionListenerOps::notifyReceived) f0,
    decltype(RuxSubscriptionListenerOps::unsubscribed) f1,
    decltype(RuxSubscriptionListenerOps::failed) f2);

struct RuxSubscriptionListener
{
    const RuxSubscriptionListenerOps* ops;
};

RuxSubscriptionListener* RuxSubscriptionListenerConstruct(RuxSubscriptionListener* listener,
                                                          const RuxSubscriptionListenerOps* ops);
void RuxSubscriptionListenerDestruct(RuxSubscriptionListener* listener);

// Slot 0: a notification arrived; the answer (RUX_SUBSCRIPTION_NOTIFY_OK, ...).
uint32_t RuxSubscriptionListenerNotifyReceived(RuxSubscriptionListener* listener,
                                               RuxSubscription* subscription, const char* resource,
                                               const char* event);
// Slot 1: the subscription ended after RuxSubscriptionUnsubscribe; answered when the remote did.
void RuxSubscriptionListenerUnsubscribed(RuxSubscriptionListener* listener,
                                         RuxSubscription* subscription, bool answered);
// Slot 2: the subscription failed: 1 no response, 2 invalid reply, 3 refused with 403, 4 with
// 470, 5 with 472, 7 with another 4xx code, 8 with a code outside 400 to 499.
void RuxSubscriptionListenerFailed(RuxSubscriptionListener* listener, RuxSubscription* subscription,
                                   uint8_t reason);

struct RuxServerSubscriptionOps
{
    /* 0 */ void (*notify)(RuxServerSubscription*, const char* resource, const char* event);
    /* 1 */ void (*end)(RuxServerSubscription*);
};

RuxServerSubscriptionOps* RuxServerSubscriptionOpsConstruct(
    RuxServerSubscriptionOps* ops, decltype(RuxServerSubscriptionOps::notify) f0,
    decltype(RuxServerSubscriptionOps::end) f1);

struct RuxServerSubscription
{
    RuxRefCounter* counter;
    const RuxServerSubscriptionOps* ops;
    RuxMutex lock;
    void* userData;  // null after construction; guarded by lock
};

// Stores counter and table, creates the lock, user data null. Null when the lock cannot be made.
RuxServerSubscription* RuxServerSubscriptionConstruct(RuxServerSubscription* subscription,
                                                      RuxRefCounter* counter,
                                                      const RuxServerSubscriptionOps* ops);
// Destroys the lock.
void RuxServerSubscriptionDestruct(RuxServerSubscription* subscription);
void RuxServerSubscriptionAddReference(RuxServerSubscription* subscription);
// The last reference runs the counter's deleter.
void RuxServerSubscriptionRemoveReference(RuxServerSubscription* subscription);
void RuxServerSubscriptionSetUserData(RuxServerSubscription* subscription, void* userData);
void* RuxServerSubscriptionGetUserData(RuxServerSubscription* subscription);
void RuxServerSubscriptionLock(RuxServerSubscription* subscription);
void RuxServerSubscriptionUnlock(RuxServerSubscription* subscription);

// Slot 0: sends a notification of the subscription's package.
void RuxServerSubscriptionNotify(RuxServerSubscription* subscription, const char* resource,
                                 const char* event);
// Slot 1: ends the subscription (once) and tells the listener through its slot 1.
void RuxServerSubscriptionEnd(RuxServerSubscription* subscription);

// Answers of server listener slot 0, with the reply each produces.
enum
{
    RUX_SERVERSUBSCRIPTION_ACCEPT = 0,  // 200
    RUX_SERVERSUBSCRIPTION_REFUSE_403 = 1,
    RUX_SERVERSUBSCRIPTION_REFUSE_470 = 2,
    RUX_SERVERSUBSCRIPTION_REFUSE_472 = 3,
    RUX_SERVERSUBSCRIPTION_REFUSE_500 = 4,
    RUX_SERVERSUBSCRIPTION_REFUSE_400 = 5,
};

struct RuxServerSubscriptionListenerOps
{
    /* 0 */ uint32_t (*incoming)(RuxServerSubscriptionListener*, RuxServerSubscription*,
                                 const RuxUri* subscriber, const char* package,
                                 const RuxStringVector* resources);
    /* 1 */ void (*ended)(RuxServerSubscriptionListener*, RuxServerSubscription*,
                          const RuxUri* subscriber, const char* package,
                          const RuxStringVector* resources);
};

RuxServerSubscriptionListenerOps* RuxServerSubscriptionListenerOpsConstruct(
    RuxServerSubscriptionListenerOps* ops, decltype(RuxServerSubscriptionListenerOps::incoming) f0,
    decltype(RuxServerSubscriptionListenerOps::ended) f1);

struct RuxServerSubscriptionListener
{
    const RuxServerSubscriptionListenerOps* ops;
};

RuxServerSubscriptionListener* RuxServerSubscriptionListenerConstruct(
    RuxServerSubscriptionListener* listener, const RuxServerSubscriptionListenerOps* ops);
void RuxServerSubscriptionListenerDestruct(RuxServerSubscriptionListener* listener);

// Slot 0: a remote subscribes; the answer (RUX_SERVERSUBSCRIPTION_ACCEPT, ...).
uint32_t RuxServerSubscriptionListenerIncoming(RuxServerSubscriptionListener* listener,
                                               RuxServerSubscription* subscription,
                                               const RuxUri* subscriber, const char* package,
                                               const RuxStringVector* resources);
// Slot 1: the subscription ended (unsubscribed by the remote or ended locally).
void RuxServerSubscriptionListenerEnded(RuxServerSubscriptionListener* listener,
                                        RuxServerSubscription* subscription,
                                        const RuxUri* subscriber, const char* package,
                                        const RuxStringVector* resources);
