/*
 * Carries one event subscription from subscribe to its end, as a state machine whose state changes
 * all happen under the state mutex. Start sends the subscribe, the answer makes the subscription
 * active or ends it, and Stop sends the unsubscribe at once or leaves it to the subscribe answer.
 * Each step picks its follow-up work under the lock and does it after unlocking. Whichever path
 * moves the state to TERMINATED first also removes the dialog from the stack, so that removal
 * happens once.
 */
#include "RuxCmcpSubscription.h"

#include <new>

#include "RuxCmcpSignalingStack.h"

namespace
{
constexpr uint32_t kDuration = 3600;
constexpr int32_t kResultOk = 200;
constexpr int32_t kResultProtocolViolation = 402;
constexpr int32_t kResultUnknownPackage = 470;
constexpr int32_t kResultPackageSyntaxError = 471;
constexpr int32_t kResultServerError = 500;

// The cast works only while dialog is the first member of RuxCmcpSubscription.
RuxCmcpSubscription* FromDialog(RuxCmcpDialog* dialog)
{
    return reinterpret_cast<RuxCmcpSubscription*>(dialog);
}

// Steps back from the embedded interface member to the object that holds it, so the pointer must
// be one that Construct set up inside a RuxCmcpSubscription.
RuxCmcpSubscription* FromInterface(RuxSubscription* subscription)
{
    return reinterpret_cast<RuxCmcpSubscription*>(reinterpret_cast<char*>(subscription) -
                                                  offsetof(RuxCmcpSubscription, interface));
}

int32_t DeleteSubscription(RuxRefCounter* counter)
{
    auto* self = reinterpret_cast<RuxCmcpSubscription*>(reinterpret_cast<char*>(counter) -
                                                        offsetof(RuxCmcpSubscription, counter));
    // Read before the destruct, because the storage is still to be freed once the object is gone.
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpSubscriptionDestruct(self);
    RuxAllocatorDeallocate(allocator, self, sizeof *self);
    return 0;
}

const RuxCmcpDialogHandler kHandler = {RuxCmcpSubscriptionProcessCommand, nullptr};

const RuxSubscriptionOps kOps = {RuxCmcpSubscriptionStart, RuxCmcpSubscriptionStop,
                                 RuxCmcpSubscriptionAbandon};

// The failure reason of an answer to the subscribe, 0 for success.
uint8_t ClassifySubscribeAnswer(const RuxCmcpReply* reply, bool noResponse)
{
    // Without a reply, noResponse separates reason 1 from reason 2.
    if (!reply)
        return noResponse ? 1 : 2;
    const int32_t result = *RuxCmcpReplyGetResult(reply);
    if (result == kResultOk)
    {
        // A 200 counts as success only if it carries the notifier's dialog id, since the
        // unsubscribe is sent on that dialog later. Callers may therefore dereference the remote
        // id whenever the reason is 0.
        const RuxUint* remote = RuxProtocolDialogIdGetRemote(RuxCmcpReplyGetDialogId(reply));
        return remote ? 0 : 2;
    }
    switch (result)
    {
        case 403:
            return 3;
        case kResultUnknownPackage:
            return 4;
        case 472:
            return 5;
        default:
            // The remaining 4xx results share one reason: 404 and 471 give 7, while 500 or 302
            // gives 8.
            return result >= 400 && result <= 499 ? 7 : 8;
    }
}

void ReportFailed(RuxCmcpSubscription* self, uint8_t reason)
{
    // The listener is tested and called under the same lock, so Abandon cannot clear the pointer
    // between the two.
    RuxMutexGuard guard(&self->listenerMutex);
    if (self->listener)
        RuxSubscriptionListenerFailed(self->listener, &self->interface, reason);
}

void ReportEnded(RuxCmcpSubscription* self, bool answered)
{
    RuxMutexGuard guard(&self->listenerMutex);
    if (self->listener)
        RuxSubscriptionListenerUnsubscribed(self->listener, &self->interface, answered);
}

void RemoveDialog(RuxCmcpSubscription* self)
{
    RuxCmcpSignalingStackRemoveDialog(self->stack, self->dialog.localId);
}

// Sends the unsubscribe; on failure the subscription ends without a report.
bool SendUnsubscribe(RuxCmcpSubscription* self)
{
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpUnsubscribe unsubscribe;
    RuxCmcpCommandBody body;
    bool sent = false;
    if (RuxCmcpUnsubscribeConstruct(&unsubscribe, RuxVector_RuxStringBeginConst(&self->resources),
                                    RuxStringVectorSize(&self->resources), &self->package,
                                    allocator))
    {
        if (RuxCmcpCommandBodyConstructUnsubscribe(&body, &unsubscribe, allocator))
        {
            sent = RuxCmcpDialogSendCommand(&self->dialog, &body,
                                            RuxCmcpSubscriptionOnUnsubscribeAnswer) != nullptr;
            RuxCmcpCommandBodyDestruct(&body);
        }
        RuxCmcpUnsubscribeDestruct(&unsubscribe);
    }
    if (sent)
        return true;
    bool remove = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        // The old state is tested before it is overwritten; if another path has already ended the
        // subscription, the dialog is not removed a second time.
        remove = self->state != RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED;
        self->state = RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED;
    }
    if (remove)
        RemoveDialog(self);
    return false;
}

void ProcessNotify(RuxCmcpSubscription* self, const RuxCmcpNotify* notify, RuxCmcpReply* reply)
{
    {
        RuxMutexGuard guard(&self->stateMutex);
        // Notifications are taken while SUBSCRIBING too, because one can arrive before the
        // subscribe's answer is handled. In the other states the listener is not called and the
        // reply is left as it came.
        if (self->state != RUX_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING &&
            self->state != RUX_CMCPSUBSCRIPTIONSTATE_ACTIVE)
            return;
        // Counted before the state mutex is released, so a failed answer handled from here on sees
        // the delivery and defers its report.
        ++self->notifyCount;
    }
    uint32_t status = RUX_SUBSCRIPTION_NOTIFY_OK;
    {
        RuxMutexGuard guard(&self->listenerMutex);
        if (self->listener)
            status = RuxSubscriptionListenerNotifyReceived(
                self->listener, &self->interface, RuxStringCStr(RuxCmcpNotifyGetResource(notify)),
                RuxStringCStr(RuxCmcpNotifyGetEvent(notify)));
    }
    static const int32_t kResults[] = {kResultOk, kResultUnknownPackage, kResultPackageSyntaxError,
                                       kResultServerError};
    // The listener's status is an index into the table: 1 gives 470, 2 gives 471, 3 gives 500, and
    // anything from 4 up also gives 500. With no listener the status stays at its OK value.
    RuxCmcpReplySetResult(reply, status < 4 ? kResults[status] : kResultServerError);

    bool report = false;
    uint8_t reason = 0;
    {
        RuxMutexGuard guard(&self->stateMutex);
        // The decrement comes first in the condition so that it happens whether or not a failure
        // is waiting. Example: with two deliveries under way a 403 answer stores reason 3; the
        // first to finish takes the count from 2 to 1 and reports nothing, the second takes it to
        // 0 and reports 3. Clearing the flag keeps the report single.
        if (--self->notifyCount == 0 && self->failureDeferred)
        {
            self->failureDeferred = false;
            report = true;
            reason = self->deferredReason;
        }
    }
    if (report)
        ReportFailed(self, reason);
}
}  // namespace

RuxCmcpSubscription* RuxCmcpSubscriptionCreate(uint32_t dialogId, RuxRemoteEntity* remote,
                                               const char* package,
                                               const RuxStringVector* resources,
                                               RuxSubscriptionListener* listener,
                                               RuxCmcpSignalingStack* stack)
{
    void* storage = RuxAllocatorAllocate(stack->allocator, sizeof(RuxCmcpSubscription));
    if (!storage)
        return nullptr;
    auto* self = static_cast<RuxCmcpSubscription*>(storage);
    // A failed construct has undone its own work, so only the raw storage is left to free.
    if (!RuxCmcpSubscriptionConstruct(self, dialogId, remote, package, resources, listener, stack))
    {
        RuxAllocatorDeallocate(stack->allocator, storage, sizeof(RuxCmcpSubscription));
        return nullptr;
    }
    return self;
}

RuxCmcpSubscription* RuxCmcpSubscriptionConstruct(RuxCmcpSubscription* self, uint32_t dialogId,
                                                  RuxRemoteEntity* remote, const char* package,
                                                  const RuxStringVector* resources,
                                                  RuxSubscriptionListener* listener,
                                                  RuxCmcpSignalingStack* stack)
{
    if (!RuxMutexConstruct(&self->stateMutex))
        return nullptr;
    if (!RuxMutexConstruct(&self->listenerMutex))
    {
        RuxMutexDestruct(&self->stateMutex);
        return nullptr;
    }
    // The counter is built before the interface and the dialog, which are both given its address
    // and so share one count for the whole object.
    RuxRefCounterConstruct(&self->counter, DeleteSubscription);
    RuxSubscriptionConstruct(&self->interface, &self->counter, &kOps);
    RuxCmcpDialogConstruct(&self->dialog, dialogId, &self->counter, remote, stack, &kHandler);
    if (RuxStringConstructCStr(&self->package, package, stack->allocator))
    {
        if (RuxVector_RuxStringConstructCopy(&self->resources, resources))
        {
            self->state = RUX_CMCPSUBSCRIPTIONSTATE_IDLE;
            self->notifyCount = 0;
            self->failureDeferred = false;
            self->deferredReason = 0;
            self->listener = listener;
            self->stack = stack;
            return self;
        }
        // Reached when copying the resources failed. The package exists only on this path, so it
        // is undone here and the members common to both failures below, in reverse order of
        // construction.
        RuxStringDestruct(&self->package);
    }
    RuxCmcpDialogDestruct(&self->dialog);
    RuxSubscriptionDestruct(&self->interface);
    RuxRefCounterDestruct(&self->counter);
    RuxMutexDestruct(&self->listenerMutex);
    RuxMutexDestruct(&self->stateMutex);
    return nullptr;
}

// Releases the members in reverse order of construction. The listener and the stack are plain
// pointers and are left alone.
void RuxCmcpSubscriptionDestruct(RuxCmcpSubscription* self)
{
    RuxStringVectorDestruct(&self->resources);
    RuxStringDestruct(&self->package);
    RuxCmcpDialogDestruct(&self->dialog);
    RuxSubscriptionDestruct(&self->interface);
    RuxRefCounterDestruct(&self->counter);
    RuxMutexDestruct(&self->listenerMutex);
    RuxMutexDestruct(&self->stateMutex);
}

bool RuxCmcpSubscriptionStart(RuxSubscription* subscription)
{
    RuxCmcpSubscription* self = FromInterface(subscription);
    {
        RuxMutexGuard guard(&self->stateMutex);
        // Only an IDLE subscription can start, so a second Start, or one after an end, returns
        // false and sends nothing.
        if (self->state != RUX_CMCPSUBSCRIPTIONSTATE_IDLE)
            return false;
        // Set before sending, so that the answer's handler finds SUBSCRIBING however early it
        // runs.
        self->state = RUX_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING;
    }
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpSubscribe subscribe;
    RuxCmcpCommandBody body;
    bool sent = false;
    if (RuxCmcpSubscribeConstruct(&subscribe, RuxVector_RuxStringBeginConst(&self->resources),
                                  RuxStringVectorSize(&self->resources), &self->package, kDuration,
                                  allocator))
    {
        if (RuxCmcpCommandBodyConstructSubscribe(&body, &subscribe, allocator))
        {
            sent = RuxCmcpDialogSendCommand(&self->dialog, &body,
                                            RuxCmcpSubscriptionOnSubscribeAnswer) != nullptr;
            RuxCmcpCommandBodyDestruct(&body);
        }
        RuxCmcpSubscribeDestruct(&subscribe);
    }
    if (sent)
        return true;
    // The command could not be built or sent. The subscription is finished and cannot be started
    // again; the owner learns this from the return value, not through the listener.
    bool remove = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        remove = self->state != RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED;
        self->state = RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED;
    }
    if (remove)
        RemoveDialog(self);
    return false;
}

bool RuxCmcpSubscriptionStop(RuxSubscription* subscription)
{
    RuxCmcpSubscription* self = FromInterface(subscription);
    {
        RuxMutexGuard guard(&self->stateMutex);
        if (self->state == RUX_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING)
        {
            // The unsubscribe must follow the answer, which tells the notifier's dialog id.
            self->state = RUX_CMCPSUBSCRIPTIONSTATE_STOPPING;
            return true;
        }
        // A second Stop finds STOPPING or UNSUBSCRIBING and returns false, as does a Stop before
        // Start or after the end.
        if (self->state != RUX_CMCPSUBSCRIPTIONSTATE_ACTIVE)
            return false;
        self->state = RUX_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBING;
    }
    return SendUnsubscribe(self);
}

void RuxCmcpSubscriptionAbandon(RuxSubscription* subscription)
{
    RuxCmcpSubscription* self = FromInterface(subscription);
    RuxCmcpSubscriptionState old;
    {
        RuxMutexGuard guard(&self->stateMutex);
        old = self->state;
        // Ends the subscription without sending an unsubscribe. Answers that come later find
        // TERMINATED and neither report nor remove anything, and later notifications are not
        // delivered.
        self->state = RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED;
    }
    {
        // Taking this mutex waits for a listener call in progress on another thread. It is taken
        // only after the state mutex is released, so the two are never held together.
        RuxMutexGuard guard(&self->listenerMutex);
        self->listener = nullptr;
    }
    if (old != RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED)
        RemoveDialog(self);
}

void RuxCmcpSubscriptionProcessCommand(RuxCmcpDialog* dialog, const char*,
                                       const RuxCmcpCommand* command, RuxCmcpReply* reply)
{
    const RuxCmcpCommandBody* body = RuxCmcpCommandGetBody(command);
    if (RuxCmcpCommandBodyGetKind(body) != RUXCMCPCOMMANDBODY_notify)
    {
        RuxCmcpReplySetResult(reply, kResultProtocolViolation);
        return;
    }
    ProcessNotify(FromDialog(dialog), RuxCmcpCommandBodyGetNotify(body), reply);
}

void RuxCmcpSubscriptionOnSubscribeAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                          RuxTransaction*, bool noResponse)
{
    RuxCmcpSubscription* self = FromDialog(dialog);
    const uint8_t reason = ClassifySubscribeAnswer(reply, noResponse);
    enum
    {
        kNothing,
        kFailed,
        kUnsubscribe,
        kEndedUnanswered,
    } action = kNothing;
    bool remove = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        // The id is stored before the state is looked at, so it is in place for an unsubscribe
        // sent from here or by a later Stop.
        if (reason == 0)
            RuxCmcpDialogSetRemoteId(dialog,
                                     *RuxProtocolDialogIdGetRemote(RuxCmcpReplyGetDialogId(reply)));
        if (self->state == RUX_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING)
        {
            if (reason == 0)
            {
                self->state = RUX_CMCPSUBSCRIPTIONSTATE_ACTIVE;
            }
            else
            {
                self->state = RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED;
                remove = true;
                // A delivery is still running, so the reason is parked and the last ProcessNotify
                // to finish reports it. The dialog is removed without waiting for that.
                if (self->notifyCount > 0)
                {
                    self->failureDeferred = true;
                    self->deferredReason = reason;
                }
                else
                {
                    action = kFailed;
                }
            }
        }
        else if (self->state == RUX_CMCPSUBSCRIPTIONSTATE_STOPPING)
        {
            if (reason == 0)
            {
                self->state = RUX_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBING;
                action = kUnsubscribe;
            }
            else
            {
                self->state = RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED;
                // The owner had already asked to stop, so a refused subscribe is reported as an
                // unanswered end rather than as a failure.
                action = kEndedUnanswered;
                remove = true;
            }
        }
    }
    // The listener calls and the send wait until the state mutex is released. If SendUnsubscribe
    // fails it has removed the dialog itself, and remove is still false here, so only the report
    // is left to make.
    if (action == kFailed)
        ReportFailed(self, reason);
    else if (action == kEndedUnanswered)
        ReportEnded(self, false);
    else if (action == kUnsubscribe && !SendUnsubscribe(self))
        ReportEnded(self, false);
    // Comes last, because the stack's reference goes with the dialog entry and self is not used
    // afterwards.
    if (remove)
        RemoveDialog(self);
}

void RuxCmcpSubscriptionOnUnsubscribeAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                            RuxTransaction*, bool)
{
    RuxCmcpSubscription* self = FromDialog(dialog);
    RuxCmcpSubscriptionState old;
    {
        RuxMutexGuard guard(&self->stateMutex);
        old = self->state;
        self->state = RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED;
    }
    // Any reply counts as answered, even one with an error result; only a missing reply reports
    // false. After Abandon the old state is TERMINATED and both steps are skipped.
    if (old == RUX_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBING)
        ReportEnded(self, reply != nullptr);
    if (old != RUX_CMCPSUBSCRIPTIONSTATE_TERMINATED)
        RemoveDialog(self);
}
