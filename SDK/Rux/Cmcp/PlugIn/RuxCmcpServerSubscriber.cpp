/*
 * Runs one incoming subscription from its subscribe command to its end. The stack hands commands
 * to the dialog handler; the first subscribe fixes the subscriber's address from the session, then
 * routes the package either to a server member or to the application's listener, and a refusal
 * ends the dialog again. Content flows the other way, from whoever holds the subscription
 * interface out as notify commands. The state only moves forward, from NEW through ACTIVE to
 * TERMINATED, and the step to TERMINATED happens once, under the lock, whichever side ends the
 * subscription.
 */
#include "RuxCmcpServerSubscriber.h"

#include <strings.h>

#include "RuxCmcpServerMember.h"
#include "RuxCmcpSignalingStack.h"

#define LOGCAT RuxCmcpServerSubscriberGetLogCategory_()

namespace
{
constexpr int32_t kResultInvalidCommand = 402;
constexpr int32_t kResultNotImplemented = 501;
// Every notify carries this same value; it does not change with the content.
constexpr const char* kETag = "wtcxqTvdt";

RuxCmcpServerSubscriber* FromInterface(RuxServerSubscription* subscription)
{
    // The interface is embedded behind other members, so its offset has to be subtracted to reach
    // the start of the object.
    return reinterpret_cast<RuxCmcpServerSubscriber*>(reinterpret_cast<char*>(subscription) -
                                                      offsetof(RuxCmcpServerSubscriber, interface));
}

RuxCmcpServerSubscriber* FromDialog(RuxCmcpDialog* dialog)
{
    return reinterpret_cast<RuxCmcpServerSubscriber*>(dialog);
}

// Turns a listener's or the plug-in's verdict into the reply's result. A value outside the listed
// ones becomes 500, so a listener cannot put a number of its own into the reply.
int32_t ReplyOf(uint32_t result)
{
    switch (result)
    {
        case RUX_SERVERSUBSCRIPTION_ACCEPT:
            return 200;
        case RUX_SERVERSUBSCRIPTION_REFUSE_403:
            return 403;
        case RUX_SERVERSUBSCRIPTION_REFUSE_470:
            return 470;
        case RUX_SERVERSUBSCRIPTION_REFUSE_472:
            return 472;
        case RUX_SERVERSUBSCRIPTION_REFUSE_400:
            return 400;
        default:
            return 500;
    }
}

// The plug-in's own packages; RUX_SERVERSUBSCRIPTION_REFUSE_470 for any other.
uint32_t AddCmcpSubscription(RuxCmcpServerSubscriber* self, const char* package,
                             const RuxStringVector* resources)
{
    // The package is checked before the resources because ProcessSubscribe takes 470 as "ask the
    // application". A "mesh" subscribe with two resources therefore gets 400 and never reaches the
    // listener. Case is ignored, so "Mesh" selects the same kind as "mesh".
    RuxCmcpServerMemberPackage kind;
    if (strcasecmp(package, "participant") == 0)
        kind = RUX_CMCPSERVERMEMBERPACKAGE_PARTICIPANT;
    else if (strcasecmp(package, "selectedParticipant") == 0)
        kind = RUX_CMCPSERVERMEMBERPACKAGE_SELECTED;
    else if (strcasecmp(package, "mesh") == 0)
        kind = RUX_CMCPSERVERMEMBERPACKAGE_MESH;
    else
        return RUX_SERVERSUBSCRIPTION_REFUSE_470;
    // The subscriber serves exactly one resource: the conference the session joined.
    if (RuxStringVectorSize(resources) != 1)
        return RUX_SERVERSUBSCRIPTION_REFUSE_400;
    RuxCmcpServerMember* member = RuxCmcpSignalingStackFindMember(
        self->stack, self->dialog.remote, RuxVector_RuxStringAtConst(resources, 0));
    if (!member)
        return RUX_SERVERSUBSCRIPTION_REFUSE_472;
    RuxCmcpServerMemberAttach(member, kind, &self->interface);
    // Gives back the reference RuxCmcpSignalingStackFindMember took; it has to last until the
    // attach is done, or the member could be deleted in between.
    RuxRefCounterDecrement(&member->counter);
    return RUX_SERVERSUBSCRIPTION_ACCEPT;
}

// Ends the subscription once; the dialog leaves the map.
bool Terminate(RuxCmcpServerSubscriber* self)
{
    {
        // The lock is released before the dialog leaves the map: that drops a reference, and if it
        // is the last one DeleteSubscriber destroys this lock.
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_CMCPSERVERSUBSCRIBERSTATE_TERMINATED)
            return false;
        self->state = RUX_CMCPSERVERSUBSCRIBERSTATE_TERMINATED;
    }
    RuxCmcpSignalingStackRemoveDialog(self->stack, self->dialog.localId);
    return true;
}

void ProcessSubscribe(RuxCmcpServerSubscriber* self, const RuxCmcpSubscribe* subscribe,
                      RuxCmcpReply* reply)
{
    {
        RuxMutexGuard guard(&self->lock);
        // Only the first subscribe counts. A later one changes nothing and leaves the reply at the
        // 200 the stack built it with.
        if (self->state != RUX_CMCPSERVERSUBSCRIBERSTATE_NEW)
            return;
        // The subscriber is whoever the session reaches, whatever the document claims to be from.
        RuxSignalingPeer* peer = RuxCmcpSignalingStackGetPeer(self->stack, self->dialog.remote);
        RuxString uri;
        RuxStringConstructDefault(&uri, self->stack->allocator);
        // The flag is true only when the last step, constructing the URI, succeeded;
        // DeleteSubscriber relies on it to decide whether there is a URI to destruct.
        self->hasFrom =
            peer && RuxSignalingPeerGetRemoteUri(peer, &uri) &&
            RuxUriConstructCStr(&self->from, RuxStringCStr(&uri), self->stack->allocator);
        RuxStringDestruct(&uri);
        if (!self->hasFrom)
        {
            RuxCmcpReplySetResult(reply, 400);
            // Terminate takes the lock itself and must run its map removal without it, so the
            // guard is opened first. The same holds for the failure below.
            guard.Unlock();
            Terminate(self);
            return;
        }
        self->state = RUX_CMCPSERVERSUBSCRIBERSTATE_ACTIVE;
        if (!RuxStringAssign(&self->package, RuxCmcpSubscribeGetPackage(subscribe)) ||
            !RuxVector_RuxStringAssign(&self->resources, RuxCmcpSubscribeGetResource(subscribe)))
        {
            RuxCmcpReplySetResult(reply, 500);
            guard.Unlock();
            Terminate(self);
            return;
        }
    }
    // From here on the lock is free, since both routes call into other objects.
    uint32_t result = AddCmcpSubscription(self, RuxStringCStr(&self->package), &self->resources);
    int32_t code;
    if (result == RUX_SERVERSUBSCRIPTION_REFUSE_470)
    {
        RuxServerSubscriptionListener* handler = nullptr;
        RuxCmcpSignalingStackCallSubscriptionHandler(self->stack, &self->interface, &handler,
                                                     &self->from, RuxStringCStr(&self->package),
                                                     &self->resources, &result);
        {
            // The listener is stored only after its callback returned, so an End made inside that
            // callback still finds null and reports nothing.
            RuxMutexGuard guard(&self->lock);
            self->handler = handler;
        }
        // The stack checked for a listener before it opened the dialog, but the application can
        // clear it before this call; then the answer is 501.
        code = handler ? ReplyOf(result) : kResultNotImplemented;
    }
    else
    {
        code = ReplyOf(result);
    }
    // Acceptance needs no write, because the reply already says 200.
    if (code == 200)
        return;
    RuxCmcpReplySetResult(reply, code);
    // A refused subscription was never the listener's, so it is not told of the end.
    {
        RuxMutexGuard guard(&self->lock);
        self->handler = nullptr;
    }
    Terminate(self);
}

// Serves both the unsubscribe command and the holder of the interface. When both come at once,
// Terminate returns true to one of them, so the listener hears of the end at most once.
void End(RuxServerSubscription* subscription)
{
    RuxCmcpServerSubscriber* self = FromInterface(subscription);
    RuxServerSubscriptionListener* handler;
    {
        RuxMutexGuard guard(&self->lock);
        // Taken under the lock and used after it, so the listener is called with the lock free.
        handler = self->handler;
    }
    if (!Terminate(self))
        return;
    if (handler)
        RuxServerSubscriptionListenerEnded(handler, &self->interface, &self->from,
                                           RuxStringCStr(&self->package), &self->resources);
}

void ProcessCommand(RuxCmcpDialog* dialog, const char*, const RuxCmcpCommand* command,
                    RuxCmcpReply* reply)
{
    RuxCmcpServerSubscriber* self = FromDialog(dialog);
    const RuxCmcpCommandBody* body = RuxCmcpCommandGetBody(command);
    switch (RuxCmcpCommandBodyGetKind(body))
    {
        case RUXCMCPCOMMANDBODY_subscribe:
            ProcessSubscribe(self, RuxCmcpCommandBodyGetSubscribe(body), reply);
            break;
        case RUXCMCPCOMMANDBODY_unsubscribe:
            End(&self->interface);
            break;
        default:
            RuxCmcpReplySetResult(reply, kResultInvalidCommand);
            break;
    }
}

void Notify(RuxServerSubscription* subscription, const char* resource, const char* content)
{
    RuxCmcpServerSubscriber* self = FromInterface(subscription);
    RuxAllocator* allocator = self->stack->allocator;
    RuxString from;
    RuxStringConstructDefault(&from, allocator);
    bool repeated;
    {
        // Compare and store form one step under the lock; otherwise two threads with the same
        // content could both send it. The contents A, A, B, A go out as A, B, A, because only the
        // latest one is remembered.
        RuxMutexGuard guard(&self->lock);
        if (self->hasFrom)
            RuxUriAsString(&self->from, &from);
        repeated = RuxStringEqualCStr(&self->lastContent, content);
        // A content that cannot be kept is sent all the same; only a repeat is held back.
        if (!repeated)
            RuxStringAssignCStr(&self->lastContent, content);
    }
    if (repeated)
    {
        RUX_LOG(RUX_LOG_WARNING, LOGCAT, "%s/%s: repeated notify: <%s>", RuxStringCStr(&from),
                RuxStringCStr(&self->package), content);
        RuxStringDestruct(&from);
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "%s/%s: sending notify: <%s>", RuxStringCStr(&from),
            RuxStringCStr(&self->package), content);
    RuxStringDestruct(&from);
    RuxCmcpNotify notify;
    if (!RuxCmcpNotifyConstructCStr(&notify, resource, RuxStringCStr(&self->package), content,
                                    kETag, allocator))
        return;
    RuxCmcpCommandBody body;
    if (RuxCmcpCommandBodyConstructNotify(&body, &notify, allocator))
    {
        RuxCmcpDialogSendCommand(&self->dialog, &body, nullptr);
        RuxCmcpCommandBodyDestruct(&body);
    }
    RuxCmcpNotifyDestruct(&notify);
}

int32_t DeleteSubscriber(RuxRefCounter* counter)
{
    // Reached when the count drops to zero. The allocator comes from the stack, so the stack has
    // to outlive its subscribers.
    auto* self = reinterpret_cast<RuxCmcpServerSubscriber*>(
        reinterpret_cast<char*>(counter) - offsetof(RuxCmcpServerSubscriber, counter));
    RuxAllocator* allocator = self->stack->allocator;
    RuxStringDestruct(&self->lastContent);
    RuxStringVectorDestruct(&self->resources);
    RuxStringDestruct(&self->package);
    if (self->hasFrom)
        RuxUriDestruct(&self->from);
    RuxCmcpDialogDestruct(&self->dialog);
    RuxServerSubscriptionDestruct(&self->interface);
    RuxMutexDestruct(&self->lock);
    RuxAllocatorDeallocate(allocator, self, sizeof(RuxCmcpServerSubscriber));
    return 0;
}

const RuxCmcpDialogHandler kHandler = {ProcessCommand, nullptr};
const RuxServerSubscriptionOps kOps = {Notify, End};
}  // namespace

RuxCmcpServerSubscriber* RuxCmcpServerSubscriberCreate(uint32_t dialogId, RuxRemoteEntity* remote,
                                                       RuxCmcpSignalingStack* stack)
{
    RuxAllocator* allocator = stack->allocator;
    auto* self = static_cast<RuxCmcpServerSubscriber*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxCmcpServerSubscriber)));
    if (!self)
        return nullptr;
    if (!RuxMutexConstruct(&self->lock))
    {
        RuxAllocatorDeallocate(allocator, self, sizeof(RuxCmcpServerSubscriber));
        return nullptr;
    }
    // The counter comes before the interface and the dialog, which are both given its address.
    RuxRefCounterConstruct(&self->counter, DeleteSubscriber);
    if (!RuxServerSubscriptionConstruct(&self->interface, &self->counter, &kOps))
    {
        RuxMutexDestruct(&self->lock);
        RuxAllocatorDeallocate(allocator, self, sizeof(RuxCmcpServerSubscriber));
        return nullptr;
    }
    RuxCmcpDialogConstruct(&self->dialog, dialogId, &self->counter, remote, stack, &kHandler);
    self->stack = stack;
    self->state = RUX_CMCPSERVERSUBSCRIBERSTATE_NEW;
    self->hasFrom = false;
    self->handler = nullptr;
    // All members DeleteSubscriber destructs must be constructed before the object is returned,
    // because from then on a dropped reference can run it.
    RuxStringConstructDefault(&self->package, allocator);
    RuxStringVectorConstruct(&self->resources, allocator);
    RuxStringConstructDefault(&self->lastContent, allocator);
    return self;
}

uint32_t RuxCmcpServerSubscriberGetState(RuxCmcpServerSubscriber* subscriber)
{
    // The value is a snapshot; another thread may end the subscription as soon as the guard is
    // gone.
    RuxMutexGuard guard(&subscriber->lock);
    return subscriber->state;
}
