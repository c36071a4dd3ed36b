#include "RuxSubscription.h"

RuxSubscriptionOps* RuxSubscriptionOpsConstruct(RuxSubscriptionOps* ops,
                                                decltype(RuxSubscriptionOps::subscribe) f0,
                                                decltype(RuxSubscriptionOps::unsubscribe) f1,
                                                decltype(RuxSubscriptionOps::release) f2)
{
    *ops = RuxSubscriptionOps{f0, f1, f2};
    return ops;
}

RuxSubscription* RuxSubscriptionConstruct(RuxSubscription* subscription, RuxRefCounter* counter,
                                          const RuxSubscriptionOps* ops)
{
    subscription->counter = counter;
    subscription->ops = ops;
    return subscription;
}

void RuxSubscriptionDestruct(RuxSubscription*) {}

void RuxSubscriptionAddReference(RuxSubscription* subscription)
{
    RuxRefCounterIncrement(subscription->counter);
}

void RuxSubscriptionRemoveReference(RuxSubscription* subscription)
{
    RuxRefCounterDecrement(subscription->counter);
}

bool RuxSubscriptionSubscribe(RuxSubscription* subscription)
{
    return subscription->ops->subscribe(subscription);
}
bool RuxSubscriptionUnsubscribe(RuxSubscription* subscription)
{
    return subscription->ops->unsubscribe(subscription);
}
void RuxSubscriptionRelease(RuxSubscription* subscription)
{
    subscription->ops->release(subscription);
}

RuxSubscriptionListenerOps* RuxSubscriptionListenerOpsConstruct(
    RuxSubscriptionListenerOps* ops, decltype(RuxSubscriptionListenerOps::notifyReceived) f0,
    decltype(RuxSubscriptionListenerOps::unsubscribed) f1,
    decltype(RuxSubscriptionListenerOps::failed) f2)
{
    *ops = RuxSubscriptionListenerOps{f0, f1, f2};
    return ops;
}

RuxSubscriptionListener* RuxSubscriptionListenerConstruct(RuxSubscriptionListener* listener,
                                                          const RuxSubscriptionListenerOps* ops)
{
    listener->ops = ops;
    return listener;
}

void RuxSubscriptionListenerDestruct(RuxSubscriptionListener*) {}

uint32_t RuxSubscriptionListenerNotifyReceived(RuxSubscriptionListener* listener,
                                               RuxSubscription* subscription, const char* resource,
                                               const char* event)
{
    return listener->ops->notifyReceived(listener, subscription, resource, event);
}
void RuxSubscriptionListenerUnsubscribed(RuxSubscriptionListener* listener,
                                         RuxSubscription* subscription, bool answered)
{
    listener->ops->unsubscribed(listener, subscription, answered);
}
void RuxSubscriptionListenerFailed(RuxSubscriptionListener* listener, RuxSubscription* subscription,
                                   uint8_t reason)
{
    listener->ops->failed(listener, subscription, reason);
}

RuxServerSubscriptionOps* RuxServerSubscriptionOpsConstruct(
    RuxServerSubscriptionOps* ops, decltype(RuxServerSubscriptionOps::notify) f0,
    decltype(RuxServerSubscriptionOps::end) f1)
{
    *ops = RuxServerSubscriptionOps{f0, f1};
    return ops;
}

RuxServerSubscription* RuxServerSubscriptionConstruct(RuxServerSubscription* subscription,
                                                      RuxRefCounter* counter,
                                                      const RuxServerSubscriptionOps* ops)
{
    if (!RuxMutexConstruct(&subscription->lock))
        return nullptr;
    subscription->counter = counter;
    subscription->ops = ops;
    subscription->userData = nullptr;
    return subscription;
}

void RuxServerSubscriptionDestruct(RuxServerSubscription* subscription)
{
    RuxMutexDestruct(&subscription->lock);
}

void RuxServerSubscriptionAddReference(RuxServerSubscription* subscription)
{
    RuxRefCounterIncrement(subscription->counter);
}

void RuxServerSubscriptionRemoveReference(RuxServerSubscription* subscription)
{
    RuxRefCounterDecrement(subscription->counter);
}

void RuxServerSubscriptionSetUserData(RuxServerSubscription* subscription, void* userData)
{
    RuxMutexGuard guard(&subscription->lock);
    subscription->userData = userData;
}

void* RuxServerSubscriptionGetUserData(RuxServerSubscription* subscription)
{
    RuxMutexGuard guard(&subscription->lock);
    return subscription->userData;
}

void RuxServerSubscriptionLock(RuxServerSubscription* subscription)
{
    RuxMutexLock(&subscription->lock);
}

void RuxServerSubscriptionUnlock(RuxServerSubscription* subscription)
{
    RuxMutexUnlock(&subscription->lock);
}

void RuxServerSubscriptionNotify(RuxServerSubscription* subscription, const char* resource,
                                 const char* event)
{
    subscription->ops->notify(subscription, resource, event);
}
void RuxServerSubscriptionEnd(RuxServerSubscription* subscription)
{
    subscription->ops->end(subscription);
}

RuxServerSubscriptionListenerOps* RuxServerSubscriptionListenerOpsConstruct(
    RuxServerSubscriptionListenerOps* ops, decltype(RuxServerSubscriptionListenerOps::incoming) f0,
    decltype(RuxServerSubscriptionListenerOps::ended) f1)
{
    *ops = RuxServerSubscriptionListenerOps{f0, f1};
    return ops;
}

RuxServerSubscriptionListener* RuxServerSubscriptionListenerConstruct(
    RuxServerSubscriptionListener* listener, const RuxServerSubscriptionListenerOps* ops)
{
    listener->ops = ops;
    return listener;
}

void RuxServerSubscriptionListenerDestruct(RuxServerSubscriptionListener*) {}

uint32_t RuxServerSubscriptionListenerIncoming(RuxServerSubscriptionListener* listener,
                                               RuxServerSubscription* subscription,
                                               const RuxUri* subscriber, const char* package,
                                               const RuxStringVector* resources)
{
    return listener->ops->incoming(listener, subscription, subscriber, package, resources);
}
void RuxServerSubscriptionListenerEnded(RuxServerSubscriptionListener* listener,
                                        RuxServerSubscription* subscription,
                                        const RuxUri* subscriber, const char* package,
                                        const RuxStringVector* resources)
{
    listener->ops->ended(listener, subscription, subscriber, package, resources);
}
