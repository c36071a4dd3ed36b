/*
 * Runs both ends of an event subscription as state machines driven from two directions: calls
 * through an operations table, and commands or replies arriving on the embedded dialog. On the
 * subscriber side, Subscribe and Unsubscribe send commands whose replies move the state on, while
 * incoming notifies go to the listener and its answer becomes the reply. On the notifier side, the
 * first subscribe is put to the stack's listener for admission, after which notifies go out until
 * one side ends it. Each step changes the state under the state lock, drops the lock, and only
 * then sends, calls a listener or leaves the registry. The call that moves an object into its
 * final state is the one that removes it from the registry.
 */
#include "RuxScipSubscription.h"

#include <new>

#include "RuxAssert.h"
#include "RuxScipSignalingStack.h"

#define LOGCAT RuxScipSignalingStackGetLogCategory()

namespace
{
constexpr uint32_t kDuration = 3600;
// Result attribute values, used both to read replies and to write them. Here 402 answers a command
// of a kind this side does not take, and 501 answers a subscribe for which the stack supplied no
// listener.
constexpr int32_t kResultOk = 200;
constexpr int32_t kResultBadRequest = 400;
constexpr int32_t kResultProtocolViolation = 402;
constexpr int32_t kResultForbidden = 403;
constexpr int32_t kResultUnknownPackage = 470;
constexpr int32_t kResultPackageSyntaxError = 471;
constexpr int32_t kResultUnknownResource = 472;
constexpr int32_t kResultServerError = 500;
constexpr int32_t kResultNotImplemented = 501;
// Every notify carries the same entity tag; subscribers only keep it.
constexpr const char kNotifyTag[] = "wtcxqTvdt";

// ---- Subscriber ----

RuxScipSubscription* FromDialog(RuxScipDialog* dialog)
{
    // The dialog is a member of the subscription, so stepping back by its offset gives the owner.
    // This holds only for a dialog that was built by Construct; the dialog callbacks receive
    // nothing else that leads to the subscription.
    return reinterpret_cast<RuxScipSubscription*>(reinterpret_cast<char*>(dialog) -
                                                  offsetof(RuxScipSubscription, dialog));
}

RuxScipSubscription* FromInterface(RuxSubscription* subscription)
{
    return reinterpret_cast<RuxScipSubscription*>(reinterpret_cast<char*>(subscription) -
                                                  offsetof(RuxScipSubscription, interface));
}

// Gives up the registry's reference, so a caller that touches self afterwards relies on another
// one, such as the creator's or that of the command being answered. It is called only by the path
// that moved the state to terminated, which keeps the removal to one per subscription.
void LeaveRegistry(RuxScipSubscription* self)
{
    RuxScipSignalingStackRemoveDialog(self->stack, self->dialog.localNumber);
}

// The failure reason of a reply to the subscribe, 0 for success.
uint8_t ReasonFromSubscribeReply(const RuxScipReply* reply, bool noResponse)
{
    // No reply at all gives 1 when the wait ran out without a response and 2 otherwise. A 200 that
    // names no remote dialog number also counts as 2, because a later unsubscribe would have no
    // dialog to address.
    if (!reply)
        return noResponse ? 1 : 2;
    const int32_t result = *RuxScipReplyGetResultAttribute(reply);
    if (result == kResultOk)
        return RuxProtocolDialogIdGetRemote(RuxScipReplyGetDialogId(reply)) ? 0 : 2;
    switch (result)
    {
        case kResultForbidden:
            return 3;
        case kResultUnknownPackage:
            return 4;
        case kResultUnknownResource:
            return 5;
        default:
            // Remaining results are sorted by range: 400 or 471 gives 7, while 500, 501 or
            // anything outside 400 to 499 gives 8.
            return result >= 400 && result <= 499 ? 7 : 8;
    }
}

void ReportFailed(RuxScipSubscription* self, uint8_t reason)
{
    // Release clears the listener under this same lock, so the null test and the call cannot be
    // separated by a release. The state lock must not be held on entry.
    RuxMutexGuard guard(&self->listenerLock);
    if (self->listener)
        RuxSubscriptionListenerFailed(self->listener, &self->interface, reason);
}

void ReportUnsubscribed(RuxScipSubscription* self, bool answered)
{
    RuxMutexGuard guard(&self->listenerLock);
    if (self->listener)
        RuxSubscriptionListenerUnsubscribed(self->listener, &self->interface, answered);
}

// Moves to terminated; true when this call ended it (the caller then takes it out of the
// registry).
bool Terminate(RuxScipSubscription* self)
{
    // Test and change happen under one lock hold, so when a release races with a failed send,
    // exactly one of them gets true and does the removal.
    RuxMutexGuard guard(&self->lock);
    const bool ended = self->state != RUX_SCIP_SUBSCRIPTION_TERMINATED;
    self->state = RUX_SCIP_SUBSCRIPTION_TERMINATED;
    return ended;
}

// Any outcome ends the subscription: the result inside the reply is not looked at, and a missing
// reply only makes the listener hear answered as false.
void OnUnsubscribeReply(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*, bool,
                        void*)
{
    RuxScipSubscription* self = FromDialog(dialog);
    uint32_t previous;
    {
        RuxMutexGuard guard(&self->lock);
        // The old state is kept because it decides two things after the lock is dropped: whether
        // this call must do the registry removal, and whether the listener is still waiting for
        // the end.
        previous = self->state;
        self->state = RUX_SCIP_SUBSCRIPTION_TERMINATED;
    }
    // Out of the registry before the listener hears of the end.
    if (previous != RUX_SCIP_SUBSCRIPTION_TERMINATED)
        LeaveRegistry(self);
    // After a release the previous state is already terminated, so neither the removal nor the
    // report is repeated.
    if (previous == RUX_SCIP_SUBSCRIPTION_UNSUBSCRIBING)
        ReportUnsubscribed(self, reply != nullptr);
}

// False, with the subscription ended, when it could not be sent.
bool SendUnsubscribe(RuxScipSubscription* self)
{
    // Callers set the state to unsubscribing before coming here, so a reply that arrives before
    // the send returns already finds the state it expects.
    RuxAllocator* allocator = self->stack->allocator;
    RuxScipUnsubscribe unsubscribe;
    bool sent = false;
    if (RuxScipUnsubscribeConstructWithString_(
            &unsubscribe, RuxVector_RuxStringBeginConst(&self->resources),
            RuxStringVectorSize(&self->resources), &self->package, allocator))
    {
        RuxScipCommandBody body;
        if (RuxScipCommandBodyConstructUnsubscribe(&body, &unsubscribe, allocator))
        {
            // A null transaction counts as not sent. The body and the unsubscribe are destroyed
            // straight after the send whatever its outcome, each only if its own construction
            // succeeded.
            sent = RuxScipDialogSendCommand(&self->dialog, &body, OnUnsubscribeReply, nullptr) !=
                   nullptr;
            RuxScipCommandBodyDestruct(&body);
        }
        RuxScipUnsubscribeDestruct(&unsubscribe);
    }
    // Terminate returns false if a release got in first; that release then does the removal.
    if (!sent && Terminate(self))
        LeaveRegistry(self);
    return sent;
}

void OnSubscribeReply(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*,
                      bool noResponse, void*)
{
    RuxScipSubscription* self = FromDialog(dialog);
    const uint8_t reason = ReasonFromSubscribeReply(reply, noResponse);
    // The decision is made under the state lock and carried out after it is dropped, because the
    // actions call the listener or send a command. If the state is already terminated, neither
    // branch below applies and the reply changes nothing but the remote number.
    enum
    {
        kNothing,
        kFailed,
        kUnsubscribe,
        kUnsubscribedUnanswered,
    } action = kNothing;
    bool leave = false;
    {
        RuxMutexGuard guard(&self->lock);
        // Stored whatever the result, and before the state moves on. A thread that sees the
        // subscribed state and unsubscribes therefore finds the number already set.
        if (const RuxUint* remote =
                reply ? RuxProtocolDialogIdGetRemote(RuxScipReplyGetDialogId(reply)) : nullptr)
            RuxScipDialogSetRemoteNumber(dialog, *remote);
        if (self->state == RUX_SCIP_SUBSCRIPTION_SUBSCRIBING)
        {
            if (reason == 0)
            {
                self->state = RUX_SCIP_SUBSCRIPTION_SUBSCRIBED;
            }
            else
            {
                self->state = RUX_SCIP_SUBSCRIPTION_TERMINATED;
                leave = true;
                // A notify being delivered reports the failure once its listener call returns.
                if (self->notifyCount > 0)
                {
                    // The reason is parked for ProcessNotify. For example, with two notifies in
                    // delivery and a 403 reply, pendingReason becomes 3; the first to finish
                    // lowers the count to 1 and stays silent, the second reaches 0 and reports 3.
                    self->terminationPending = true;
                    self->pendingReason = reason;
                }
                else
                {
                    action = kFailed;
                }
            }
        }
        else if (self->state == RUX_SCIP_SUBSCRIPTION_STOPPING)
        {
            // The application asked to stop while the subscribe was still open. A success means
            // the notifier now holds a subscription that has to be undone; a failure means there
            // is nothing to undo, so the listener just hears of the end, unanswered.
            if (reason == 0)
            {
                self->state = RUX_SCIP_SUBSCRIPTION_UNSUBSCRIBING;
                action = kUnsubscribe;
            }
            else
            {
                self->state = RUX_SCIP_SUBSCRIPTION_TERMINATED;
                action = kUnsubscribedUnanswered;
                leave = true;
            }
        }
    }
    // The removal comes before the listener call, so a listener told of the end finds the dialog
    // already unregistered.
    if (leave)
        LeaveRegistry(self);
    // Unsubscribe returned true when it moved the state to stopping, so a send that fails now has
    // to reach the application through the listener instead of a return value.
    if (action == kFailed)
        ReportFailed(self, reason);
    else if (action == kUnsubscribedUnanswered)
        ReportUnsubscribed(self, false);
    else if (action == kUnsubscribe && !SendUnsubscribe(self))
        ReportUnsubscribed(self, false);
}

void ProcessNotify(RuxScipSubscription* self, const RuxScipNotify* notify, RuxScipReply* reply)
{
    {
        // Subscribing is accepted as well as subscribed, since a notify can be processed before
        // the reply to the subscribe. In other states the notify is dropped, the listener is not
        // called and the reply keeps the result it came with.
        RuxMutexGuard guard(&self->lock);
        if (self->state != RUX_SCIP_SUBSCRIPTION_SUBSCRIBING &&
            self->state != RUX_SCIP_SUBSCRIPTION_SUBSCRIBED)
            return;
        RuxStringAssignCStr(&self->eTag, RuxScipNotifyGetETag(notify));
        // Raised under the same lock hold as the state check. OnSubscribeReply therefore either
        // sees this delivery in the count and postpones its report, or has already terminated the
        // subscription and the notify is dropped above.
        ++self->notifyCount;
    }
    uint32_t answer = RUX_SUBSCRIPTION_NOTIFY_OK;
    {
        RuxMutexGuard guard(&self->listenerLock);
        if (self->listener)
            answer = RuxSubscriptionListenerNotifyReceived(self->listener, &self->interface,
                                                           RuxScipNotifyGetResource(notify),
                                                           RuxScipNotifyGetEvent(notify));
    }
    // An answer not named here leaves the reply's result as it was; only refusals and failures
    // overwrite it.
    if (answer == RUX_SUBSCRIPTION_NOTIFY_REFUSED_470)
        RuxScipReplySetResultAttribute(reply, kResultUnknownPackage);
    else if (answer == RUX_SUBSCRIPTION_NOTIFY_REFUSED_471)
        RuxScipReplySetResultAttribute(reply, kResultPackageSyntaxError);
    else if (answer == RUX_SUBSCRIPTION_NOTIFY_FAILED)
        RuxScipReplySetResultAttribute(reply, kResultServerError);

    bool report = false;
    uint8_t reason = 0;
    {
        RuxMutexGuard guard(&self->lock);
        RUX_ASSERT(self->notifyCount > 0);
        // Only the last delivery to finish reports. Once the state is terminated no new notify can
        // raise the count, so it can only fall to zero.
        if (--self->notifyCount == 0 && self->terminationPending)
        {
            self->terminationPending = false;
            report = true;
            reason = self->pendingReason;
        }
    }
    // Runs after both guards above are gone, since ReportFailed takes the listener lock itself.
    if (report)
        ReportFailed(self, reason);
}

// The subscriber side takes only notify; a subscribe or unsubscribe arriving on this dialog is
// answered 402 and leaves the state alone.
void ProcessCommand(RuxScipDialog* dialog, const char*, const RuxScipCommand* command,
                    RuxScipReply* reply)
{
    const RuxScipCommandBody* body = RuxScipCommandGetBody(command);
    if (RuxScipCommandBodyGetKind(body) != RUXSCIPCOMMANDBODY_notify)
    {
        RuxScipReplySetResultAttribute(reply, kResultProtocolViolation);
        return;
    }
    ProcessNotify(FromDialog(dialog), RuxScipCommandBodyGetNotify(body), reply);
}

bool Subscribe(RuxSubscription* subscription)
{
    RuxScipSubscription* self = FromInterface(subscription);
    {
        RuxMutexGuard guard(&self->lock);
        // No path leads back to idle, so each object can subscribe once. A second call returns
        // false, even after a failed first one.
        if (self->state != RUX_SCIP_SUBSCRIPTION_IDLE)
            return false;
        // Set before sending: OnSubscribeReply ignores a success unless the state is subscribing
        // or stopping, so a fast reply would otherwise be lost.
        self->state = RUX_SCIP_SUBSCRIPTION_SUBSCRIBING;
    }
    RuxAllocator* allocator = self->stack->allocator;
    RuxScipSubscribe subscribe;
    bool sent = false;
    if (RuxScipSubscribeConstructWithString_(
            &subscribe, RuxVector_RuxStringBeginConst(&self->resources),
            RuxStringVectorSize(&self->resources), &self->package, kDuration, allocator))
    {
        RuxScipCommandBody body;
        if (RuxScipCommandBodyConstructSubscribe(&body, &subscribe, allocator))
        {
            sent = RuxScipDialogSendCommand(&self->dialog, &body, OnSubscribeReply, nullptr) !=
                   nullptr;
            RuxScipCommandBodyDestruct(&body);
        }
        RuxScipSubscribeDestruct(&subscribe);
    }
    // A failed send is told to the caller by the return value alone; the listener is not called,
    // and the object is finished.
    if (!sent && Terminate(self))
        LeaveRegistry(self);
    return sent;
}

// True means the end will be reported through the listener; false means nothing was started or the
// send failed, and no unsubscribed call follows from it. An idle subscription stays idle.
bool Unsubscribe(RuxSubscription* subscription)
{
    RuxScipSubscription* self = FromInterface(subscription);
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_SCIP_SUBSCRIPTION_SUBSCRIBING)
        {
            // The unsubscribe needs the notifier's dialog number, which its reply brings.
            self->state = RUX_SCIP_SUBSCRIPTION_STOPPING;
            return true;
        }
        if (self->state != RUX_SCIP_SUBSCRIPTION_SUBSCRIBED)
            return false;
        self->state = RUX_SCIP_SUBSCRIPTION_UNSUBSCRIBING;
    }
    return SendUnsubscribe(self);
}

// Drops the subscription locally without sending an unsubscribe. The state goes first, so that
// later replies and notifies find it terminated; then the listener is cleared, which waits for a
// listener call in progress.
void Release(RuxSubscription* subscription)
{
    RuxScipSubscription* self = FromInterface(subscription);
    const bool ended = Terminate(self);
    {
        RuxMutexGuard guard(&self->listenerLock);
        self->listener = nullptr;
    }
    if (ended)
        LeaveRegistry(self);
}

// Filled by position, so the order must match the fields of RuxSubscriptionOps.
const RuxSubscriptionOps kOps = {Subscribe, Unsubscribe, Release};

// Runs when the last reference goes. Members are destroyed in the reverse order of Construct, and
// the allocator is fetched from the stack first because self is gone after the deallocation.
int32_t DeleteSubscription(RuxRefCounter* counter)
{
    auto* self = reinterpret_cast<RuxScipSubscription*>(reinterpret_cast<char*>(counter) -
                                                        offsetof(RuxScipSubscription, counter));
    RuxAllocator* allocator = self->stack->allocator;
    RuxStringDestruct(&self->eTag);
    RuxStringVectorDestruct(&self->resources);
    RuxStringDestruct(&self->package);
    RuxScipDialogDestruct(&self->dialog);
    RuxSubscriptionDestruct(&self->interface);
    RuxMutexDestruct(&self->listenerLock);
    RuxMutexDestruct(&self->lock);
    RuxAllocatorDeallocate(allocator, self, sizeof *self);
    return 0;
}

// Returns self fully built or null with the earlier members undone in reverse order. A new member
// that can fail needs its own undo step at the matching depth, and a matching line in
// DeleteSubscription.
RuxScipSubscription* Construct(RuxScipSubscription* self, uint32_t number, RuxRemoteEntity* remote,
                               const char* package, const RuxStringVector* resources,
                               RuxSubscriptionListener* listener, RuxScipSignalingStack* stack)
{
    RuxAllocator* allocator = stack->allocator;
    if (!RuxMutexConstruct(&self->lock))
        return nullptr;
    if (!RuxMutexConstruct(&self->listenerLock))
    {
        RuxMutexDestruct(&self->lock);
        return nullptr;
    }
    RuxRefCounterConstruct(&self->counter, DeleteSubscription);
    RuxSubscriptionConstruct(&self->interface, &self->counter, &kOps);
    if (RuxScipDialogConstruct(&self->dialog, number, &self->counter, remote, stack,
                               ProcessCommand))
    {
        // A null package is stored as an empty string. Package and resources are copies, because
        // both the subscribe and a much later unsubscribe are built from them.
        if (RuxStringConstructCStr(&self->package, package ? package : "", allocator))
        {
            if (RuxVector_RuxStringConstructCopy(&self->resources, resources))
            {
                RuxStringConstructDefault(&self->eTag, allocator);
                self->state = RUX_SCIP_SUBSCRIPTION_IDLE;
                self->notifyCount = 0;
                self->terminationPending = false;
                self->pendingReason = 0;
                self->listener = listener;
                self->stack = stack;
                return self;
            }
            RuxStringDestruct(&self->package);
        }
        RuxScipDialogDestruct(&self->dialog);
    }
    RuxSubscriptionDestruct(&self->interface);
    RuxMutexDestruct(&self->listenerLock);
    RuxMutexDestruct(&self->lock);
    return nullptr;
}

// ---- Notifier ----

RuxScipServerSubscription* ServerFromDialog(RuxScipDialog* dialog)
{
    return reinterpret_cast<RuxScipServerSubscription*>(
        reinterpret_cast<char*>(dialog) - offsetof(RuxScipServerSubscription, dialog));
}

// Counterpart of ServerFromDialog for calls that come in through kServerOps; valid only for an
// interface embedded in a RuxScipServerSubscription.
RuxScipServerSubscription* ServerFromInterface(RuxServerSubscription* subscription)
{
    return reinterpret_cast<RuxScipServerSubscription*>(
        reinterpret_cast<char*>(subscription) - offsetof(RuxScipServerSubscription, interface));
}

// The reply to an admission answer. An answer outside the listener's range is a failure of the
// listener, not an admission.
int32_t ResultFromAdmission(uint32_t answer)
{
    switch (answer)
    {
        case RUX_SERVERSUBSCRIPTION_ACCEPT:
            return kResultOk;
        case RUX_SERVERSUBSCRIPTION_REFUSE_403:
            return kResultForbidden;
        case RUX_SERVERSUBSCRIPTION_REFUSE_470:
            return kResultUnknownPackage;
        case RUX_SERVERSUBSCRIPTION_REFUSE_472:
            return kResultUnknownResource;
        case RUX_SERVERSUBSCRIPTION_REFUSE_400:
            return kResultBadRequest;
        default:
            return kResultServerError;
    }
}

// Moves to ended; true when this call ended it.
bool EndServer(RuxScipServerSubscription* self)
{
    // As with Terminate, the result tells the caller whether the registry removal falls to it.
    RuxMutexGuard guard(&self->lock);
    const bool ended = self->state != RUX_SCIP_SERVERSUBSCRIPTION_ENDED;
    self->state = RUX_SCIP_SERVERSUBSCRIPTION_ENDED;
    return ended;
}

void ServerLeaveRegistry(RuxScipServerSubscription* self)
{
    RuxScipSignalingStackRemoveDialog(self->stack, self->dialog.localNumber);
}

void ProcessSubscribe(RuxScipServerSubscription* self, const char* from,
                      const RuxScipSubscribe* subscribe, RuxScipReply* reply)
{
    {
        RuxMutexGuard guard(&self->lock);
        // A repeated subscribe is answered 200 without asking again.
        if (self->state != RUX_SCIP_SERVERSUBSCRIPTION_NEW)
            return;
        // A missing sender, or one that does not construct as a URI, is refused with 400 before
        // the listener is asked. hasSubscriber then stays false, so the destructor leaves the URI
        // alone.
        if (!from || !RuxUriConstructCStr(&self->subscriber, from, self->stack->allocator))
        {
            RuxScipReplySetResultAttribute(reply, kResultBadRequest);
            self->state = RUX_SCIP_SERVERSUBSCRIPTION_ENDED;
        }
        else
        {
            self->hasSubscriber = true;
            RuxStringAssignCStr(&self->package, RuxScipSubscribeGetPackage(subscribe));
            RuxVector_RuxStringAssign(&self->resources, RuxScipSubscribeGetResource(subscribe));
            self->state = RUX_SCIP_SERVERSUBSCRIPTION_ACTIVE;
        }
    }
    // Refused before it began: nothing else would take it out of the registry.
    if (*RuxScipReplyGetResultAttribute(reply) != kResultOk)
    {
        // The state was already set to ended under the lock above, so EndServer would return false
        // here; the removal is therefore called directly.
        ServerLeaveRegistry(self);
        return;
    }
    RuxServerSubscriptionListener* listener = nullptr;
    uint32_t answer = RUX_SERVERSUBSCRIPTION_ACCEPT;
    // Called without the state lock, so the listener can use the interface from inside the call.
    // Subscriber, package and resources are written only on the way out of the new state, which
    // happens once, so they no longer change while they are passed here.
    RuxScipSignalingStackCallIncomingSubscription(self->stack, &self->interface, &listener,
                                                  &self->subscriber, RuxStringCStr(&self->package),
                                                  &self->resources, &answer);
    {
        RuxMutexGuard guard(&self->lock);
        self->listener = listener;
    }
    // Without a listener the result is 501 whatever the answer says, which matters because answer
    // starts out as accept.
    const int32_t result = listener ? ResultFromAdmission(answer) : kResultNotImplemented;
    RuxScipReplySetResultAttribute(reply, result);
    // The subscription may have been ended during the admission call. EndServer then returns false
    // and the removal is not done a second time.
    if (result != kResultOk && EndServer(self))
        ServerLeaveRegistry(self);
}

// Shared by the application's end operation and the remote unsubscribe. Whichever comes first
// reports and removes; the other finds the ended state and returns.
void ServerEnd(RuxServerSubscription* subscription)
{
    RuxScipServerSubscription* self = ServerFromInterface(subscription);
    RuxServerSubscriptionListener* listener;
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_SCIP_SERVERSUBSCRIPTION_ENDED)
            return;
        self->state = RUX_SCIP_SERVERSUBSCRIPTION_ENDED;
        listener = self->listener;
    }
    if (listener && self->hasSubscriber)
        RuxServerSubscriptionListenerEnded(listener, &self->interface, &self->subscriber,
                                           RuxStringCStr(&self->package), &self->resources);
    // Comes last because it may drop the final reference; nothing may touch self after it.
    ServerLeaveRegistry(self);
}

void ServerNotify(RuxServerSubscription* subscription, const char* resource, const char* event)
{
    RuxScipServerSubscription* self = ServerFromInterface(subscription);
    RuxAllocator* allocator = self->stack->allocator;
    RuxString package;
    {
        RuxMutexGuard guard(&self->lock);
        // The package is copied so that the state lock is free again while the notify is built and
        // sent. If the copy fails, no notify goes out.
        if (!RuxStringConstructCopy(&package, &self->package))
            return;
    }
    RuxScipNotify notify;
    if (RuxScipNotifyConstruct(&notify, resource ? resource : "", RuxStringCStr(&package),
                               event ? event : "", kNotifyTag, allocator))
    {
        RuxScipCommandBody body;
        if (RuxScipCommandBodyConstructNotify(&body, &notify, allocator))
        {
            // Sent with no reply callback, so a refusal by the subscriber is not seen here, and a
            // failed send is not reported to the caller either.
            RuxScipDialogSendCommand(&self->dialog, &body, nullptr, nullptr);
            RuxScipCommandBodyDestruct(&body);
        }
        RuxScipNotifyDestruct(&notify);
    }
    RuxStringDestruct(&package);
}

// Only subscribe uses the sender's address. An unsubscribe leaves the reply's result untouched,
// even when the subscription had already ended, and any other kind gets 402.
void ServerProcessCommand(RuxScipDialog* dialog, const char* from, const RuxScipCommand* command,
                          RuxScipReply* reply)
{
    RuxScipServerSubscription* self = ServerFromDialog(dialog);
    const RuxScipCommandBody* body = RuxScipCommandGetBody(command);
    switch (RuxScipCommandBodyGetKind(body))
    {
        case RUXSCIPCOMMANDBODY_subscribe:
            ProcessSubscribe(self, from, RuxScipCommandBodyGetSubscribe(body), reply);
            break;
        case RUXSCIPCOMMANDBODY_unsubscribe:
            ServerEnd(&self->interface);
            break;
        default:
            RuxScipReplySetResultAttribute(reply, kResultProtocolViolation);
            break;
    }
}

const RuxServerSubscriptionOps kServerOps = {ServerNotify, ServerEnd};

int32_t DeleteServerSubscription(RuxRefCounter* counter)
{
    auto* self = reinterpret_cast<RuxScipServerSubscription*>(
        reinterpret_cast<char*>(counter) - offsetof(RuxScipServerSubscription, counter));
    RuxAllocator* allocator = self->stack->allocator;
    RuxStringVectorDestruct(&self->resources);
    RuxStringDestruct(&self->package);
    // The URI is raw storage until a subscribe has been accepted for processing, so it is
    // destroyed only if the flag says it was constructed.
    if (self->hasSubscriber)
        RuxUriDestruct(&self->subscriber);
    RuxScipDialogDestruct(&self->dialog);
    RuxServerSubscriptionDestruct(&self->interface);
    RuxMutexDestruct(&self->lock);
    RuxAllocatorDeallocate(allocator, self, sizeof *self);
    return 0;
}

RuxScipServerSubscription* ConstructServer(RuxScipServerSubscription* self, uint32_t number,
                                           RuxRemoteEntity* remote, RuxScipSignalingStack* stack)
{
    if (!RuxMutexConstruct(&self->lock))
        return nullptr;
    RuxRefCounterConstruct(&self->counter, DeleteServerSubscription);
    if (RuxServerSubscriptionConstruct(&self->interface, &self->counter, &kServerOps))
    {
        if (RuxScipDialogConstruct(&self->dialog, number, &self->counter, remote, stack,
                                   ServerProcessCommand))
        {
            // Package and resources start empty and the listener null; ProcessSubscribe fills them
            // from the first subscribe. The state must be new for that, since any other state
            // makes it return early.
            RuxStringConstructDefault(&self->package, stack->allocator);
            RuxStringVectorConstruct(&self->resources, stack->allocator);
            self->hasSubscriber = false;
            self->state = RUX_SCIP_SERVERSUBSCRIPTION_NEW;
            self->listener = nullptr;
            self->stack = stack;
            return self;
        }
        RuxServerSubscriptionDestruct(&self->interface);
    }
    RuxMutexDestruct(&self->lock);
    return nullptr;
}

}  // namespace

RuxScipSubscription* RuxScipSubscriptionCreate(RuxScipSignalingStack* stack,
                                               RuxRemoteEntity* remote, const char* package,
                                               const RuxStringVector* resources,
                                               RuxSubscriptionListener* listener)
{
    // The number handed to the lambda becomes the dialog's local number, the key LeaveRegistry
    // later uses for the removal.
    return RuxScipSignalingStackCreateRegistered<RuxScipSubscription>(
        stack, [&](RuxScipSubscription* self, uint32_t number)
        { return Construct(self, number, remote, package, resources, listener, stack); });
}

RuxSubscription* RuxScipSubscriptionGetInterface(RuxScipSubscription* subscription)
{
    // Points into the subscription and adds no reference, so it is usable only while the caller's
    // own reference lasts.
    return &subscription->interface;
}

RuxScipServerSubscription* RuxScipServerSubscriptionCreate(RuxScipSignalingStack* stack,
                                                           RuxRemoteEntity* remote)
{
    return RuxScipSignalingStackCreateRegistered<RuxScipServerSubscription>(
        stack, [&](RuxScipServerSubscription* self, uint32_t number)
        { return ConstructServer(self, number, remote, stack); });
}

RuxScipDialog* RuxScipServerSubscriptionGetDialog(RuxScipServerSubscription* subscription)
{
    // Likewise a pointer to an embedded member with no reference added.
    return &subscription->dialog;
}
