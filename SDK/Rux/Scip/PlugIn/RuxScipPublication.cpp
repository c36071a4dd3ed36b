/*
 * Implements both ends of SCIP publishing. On the publisher's side Publish turns a presence status
 * into a command on the embedded dialog, and OnPublishReply takes the remote number, entity tag
 * and expiry from the reply or ends the publication. On the server's side the dialog hands each
 * command to ServerProcessCommand, which leads to a new publication, a modification, a refresh or
 * a removal. The entity tag ties the two together: the server issues a fresh one with each publish
 * it admits, and the publisher must name it in the next. On both sides a lock guards state, tag
 * and expiry, and is released before sending, calling a listener or leaving the stack's registry.
 */
#include "RuxScipPublication.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "RuxRandomBytes.h"
#include "RuxScipSignalingStack.h"

#define LOGCAT RuxScipSignalingStackGetLogCategory()

namespace
{
constexpr int32_t kResultOk = 200;
constexpr int32_t kResultBadRequest = 400;
constexpr int32_t kResultProtocolViolation = 402;
constexpr int32_t kResultForbidden = 403;
constexpr int32_t kResultUnknownDialog = 404;
constexpr int32_t kResultIntervalTooBrief = 408;
constexpr int32_t kResultServerError = 500;
constexpr int32_t kResultNotImplemented = 501;
constexpr uint32_t kDefaultExpire = 1800;
constexpr uint32_t kMinExpire = 900;
constexpr uint32_t kMaxExpire = 7200;

// ---- Publisher ----

RuxScipPublication* FromDialog(RuxScipDialog* dialog)
{
    // The dialog is embedded in the publication, so stepping back by the member's offset gives the
    // owner. This holds just for dialogs that Construct set up; a server publication has its own
    // variant below.
    return reinterpret_cast<RuxScipPublication*>(reinterpret_cast<char*>(dialog) -
                                                 offsetof(RuxScipPublication, dialog));
}

RuxScipPublication* FromInterface(RuxPublication* publication)
{
    return reinterpret_cast<RuxScipPublication*>(reinterpret_cast<char*>(publication) -
                                                 offsetof(RuxScipPublication, interface));
}

// Ends a publication that is publishing, once, telling its listener.
void Terminate(RuxScipPublication* self, uint32_t reason)
{
    {
        // Test and change happen under one lock, so when a failed send and a bad reply race, one
        // of them goes on and the listener hears of a single end. An idle publication is left as
        // it is.
        RuxMutexGuard guard(&self->lock);
        if (self->state != RUX_SCIP_PUBLICATION_PUBLISHING)
            return;
        self->state = RUX_SCIP_PUBLICATION_ENDED;
        self->reason = reason;
    }
    // Out of the registry before the listener hears of the end.
    RuxScipSignalingStackRemoveDialog(self->stack, self->dialog.localNumber);
    // The state lock is free by now, so a listener that calls Publish from here does not block on
    // it: Publish finds the ended state and returns false.
    RuxMutexGuard guard(&self->listenerLock);
    if (self->listener)
        RuxPublicationListenerEnded(self->listener, &self->interface, reason);
}

// The end reason of a reply to a publish; 0 when the publication goes on.
uint32_t ReasonFromPublishReply(const RuxScipReply* reply, bool noResponse)
{
    if (!reply)
        return noResponse ? RUX_PUBLICATION_END_NO_RESPONSE : RUX_PUBLICATION_END_INVALID_REPLY;
    const int32_t result = *RuxScipReplyGetResultAttribute(reply);
    if (result == kResultOk)
    {
        if (!RuxProtocolDialogIdGetRemote(RuxScipReplyGetDialogId(reply)))
            return RUX_PUBLICATION_END_INVALID_REPLY;
        const RuxScipReplyBody* body = RuxScipReplyGetBody(reply);
        if (!body || RuxScipReplyBodyGetKind(body) != RUXSCIPREPLYBODY_publishAck)
            return RUX_PUBLICATION_END_REFUSED_4XX;
        // Zero promises the caller a reply with a remote number and a publishAck body;
        // OnPublishReply reads all three without testing them again.
        return 0;
    }
    // Tested before the range below, which also contains 403. A 404 then gives REFUSED_4XX and a
    // 500 gives REFUSED_OTHER.
    if (result == kResultForbidden)
        return RUX_PUBLICATION_END_REFUSED_403;
    if (result >= 400 && result <= 499)
        return RUX_PUBLICATION_END_REFUSED_4XX;
    return RUX_PUBLICATION_END_REFUSED_OTHER;
}

// Marks the publish that removes the publication.
int g_removal;

void OnPublishReply(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*,
                    bool noResponse, void* userData)
{
    RuxScipPublication* self = FromDialog(dialog);
    // The address of g_removal is the mark; its value is not used. A successful removal has to be
    // caught before ReasonFromPublishReply, because the server answers it 200 without a
    // publishAck, which that function would take for a refusal. A removal that failed falls
    // through and ends the publication with a reason.
    if (userData == &g_removal && reply && *RuxScipReplyGetResultAttribute(reply) == kResultOk &&
        RuxProtocolDialogIdGetRemote(RuxScipReplyGetDialogId(reply)))
    {
        // The removal succeeded: the publication is over, which is no failure to report.
        {
            RuxMutexGuard guard(&self->lock);
            if (self->state != RUX_SCIP_PUBLICATION_PUBLISHING)
                return;
            self->state = RUX_SCIP_PUBLICATION_ENDED;
        }
        RuxScipSignalingStackRemoveDialog(self->stack, self->dialog.localNumber);
        return;
    }
    const uint32_t reason = ReasonFromPublishReply(reply, noResponse);
    if (reason != 0)
    {
        Terminate(self, reason);
        return;
    }
    const RuxScipPublishAck* ack = RuxScipReplyBodyGetPublishAck(RuxScipReplyGetBody(reply));
    // Publish reads the tag under the same lock, possibly on another thread while this reply is
    // being stored.
    RuxMutexGuard guard(&self->lock);
    RuxScipDialogSetRemoteNumber(dialog,
                                 *RuxProtocolDialogIdGetRemote(RuxScipReplyGetDialogId(reply)));
    // A part the server left out keeps what the last acknowledgement said.
    if (const char* tag = RuxScipPublishAckGetEtag(ack))
        RuxStringAssignCStr(&self->entityTag, tag);
    // Admit leaves the expiry out when it acknowledges a refresh, so the value of the last full
    // publish then stays.
    if (const RuxUint* expire = RuxScipPublishAckGetExpire(ack))
        self->expire = *expire;
}

// Sends the status, or a removal when status is null. The first call moves the publication from
// idle to publishing; after the end each call returns false. A publish that cannot be built or
// sent also returns false and ends the publication.
bool Publish(RuxPublication* publication, RuxPresenceStatus* status)
{
    RuxScipPublication* self = FromInterface(publication);
    RuxAllocator* allocator = self->stack->allocator;
    RuxScipPublish publish;
    RuxScipPublishConstruct(&publish, allocator);
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_SCIP_PUBLICATION_IDLE)
            self->state = RUX_SCIP_PUBLICATION_PUBLISHING;
        if (self->state != RUX_SCIP_PUBLICATION_PUBLISHING)
        {
            RuxScipPublishDestruct(&publish);
            return false;
        }
        // The tag is empty until the first acknowledgement, so a publish sent before that goes out
        // as a new publication. Later ones name the tag, which makes the server treat them as
        // changes to the existing one.
        if (RuxStringLength(&self->entityTag) != 0)
            RuxScipPublishSetIfMatch(&publish, RuxStringCStr(&self->entityTag));
    }
    bool built = true;
    if (status)
    {
        RuxPresencePackagePresence presence;
        built = RuxPresencePackagePresenceConstructDefault(&presence, allocator) != nullptr;
        if (built)
        {
            built = RuxPresenceStatusToPackage(status, &presence) &&
                    RuxScipPublishSetPresence(&publish, &presence) != nullptr;
            RuxPresencePackagePresenceDestruct(&presence);
        }
    }
    else
    {
        // An expiry of 0 with no presence is what ProcessPublish recognises as a removal, provided
        // the tag was set above.
        RuxScipPublishSetExpire(&publish, 0);
    }
    bool sent = false;
    RuxScipCommandBody body;
    if (built && RuxScipCommandBodyConstructPublish(&body, &publish, allocator))
    {
        // Sent with the lock released, since the reply callback takes it on a stack thread. The
        // user data tells OnPublishReply whether the reply answers a removal.
        sent = RuxScipDialogSendCommand(&self->dialog, &body, OnPublishReply,
                                        status ? nullptr : &g_removal) != nullptr;
        RuxScipCommandBodyDestruct(&body);
    }
    RuxScipPublishDestruct(&publish);
    // No reply callback follows a command that was not sent, so the end has to be reported from
    // here.
    if (!sent)
        Terminate(self, RUX_PUBLICATION_END_NOT_SENT);
    return sent;
}

const RuxPublicationOps kOps = {Publish};

int32_t DeletePublication(RuxRefCounter* counter)
{
    auto* self = reinterpret_cast<RuxScipPublication*>(reinterpret_cast<char*>(counter) -
                                                       offsetof(RuxScipPublication, counter));
    // The allocator is reached through the stack, so the stack must outlive its publications. The
    // local copy is needed because self is what gets freed.
    RuxAllocator* allocator = self->stack->allocator;
    RuxScipDialogDestruct(&self->dialog);
    RuxStringDestruct(&self->entityTag);
    RuxPublicationDestruct(&self->interface);
    RuxMutexDestruct(&self->listenerLock);
    RuxMutexDestruct(&self->lock);
    RuxAllocatorDeallocate(allocator, self, sizeof *self);
    return 0;
}

RuxScipPublication* Construct(RuxScipPublication* self, uint32_t number, RuxRemoteEntity* remote,
                              RuxPublicationListener* listener, RuxScipSignalingStack* stack)
{
    // Each failure undoes exactly the parts built so far and returns null; a part added here needs
    // its counterpart in the failure paths below it and in DeletePublication.
    if (!RuxMutexConstruct(&self->lock))
        return nullptr;
    if (!RuxMutexConstruct(&self->listenerLock))
    {
        RuxMutexDestruct(&self->lock);
        return nullptr;
    }
    RuxRefCounterConstruct(&self->counter, DeletePublication);
    RuxPublicationConstruct(&self->interface, &self->counter, &kOps);
    RuxStringConstructDefault(&self->entityTag, stack->allocator);
    // Nothing is addressed to a publisher: its dialog answers every command 400.
    if (!RuxScipDialogConstruct(&self->dialog, number, &self->counter, remote, stack, nullptr))
    {
        RuxStringDestruct(&self->entityTag);
        RuxPublicationDestruct(&self->interface);
        RuxMutexDestruct(&self->listenerLock);
        RuxMutexDestruct(&self->lock);
        return nullptr;
    }
    // Stays 0 until an acknowledgement names an expiry.
    self->expire = 0;
    self->state = RUX_SCIP_PUBLICATION_IDLE;
    self->reason = 0;
    self->listener = listener;
    self->stack = stack;
    return self;
}

// ---- Server side ----

RuxScipServerPublication* ServerFromDialog(RuxScipDialog* dialog)
{
    return reinterpret_cast<RuxScipServerPublication*>(reinterpret_cast<char*>(dialog) -
                                                       offsetof(RuxScipServerPublication, dialog));
}

// Outcomes of one publish, each with its reply.
enum Outcome : uint32_t
{
    // The values 0 to 3 double as the answers a listener may give. The last two come from the
    // checks in this code, and all six index the table in ResultOf, so the numbers must not be
    // rearranged on their own.
    kAccepted = 0,
    kForbidden = 1,
    kServerFailure = 2,
    kBadRequest = 3,
    kWrongRequest = 4,
    kTooBrief = 5,
};

int32_t ResultOf(uint32_t outcome)
{
    // In the order of Outcome: kTooBrief is 5 and picks the sixth entry, 408. A new outcome needs
    // an entry at its own position.
    static const int32_t kResults[] = {
        kResultOk,         kResultForbidden,         kResultServerError,
        kResultBadRequest, kResultProtocolViolation, kResultIntervalTooBrief};
    return kResults[outcome];
}

// A listener's answer as an outcome; one outside its range is the listener's failure.
uint32_t OutcomeOfAnswer(uint32_t answer)
{
    // An answer of 3 passes as kBadRequest. An answer of 4 would read as kWrongRequest, which a
    // listener may not claim, so it becomes kServerFailure.
    return answer <= kBadRequest ? answer : static_cast<uint32_t>(kServerFailure);
}

// A fresh tag nobody can guess, so that only the publisher that was told it can name the
// publication.
bool NewTag(RuxString* tag)
{
    uint8_t random[8];
    if (!RuxRandomGetBytes(random, sizeof random))
        return false;
    // Four characters of prefix, 16 hex digits and the terminator make 21. Each snprintf writes
    // two digits and a terminator that the next one overwrites; the last starts at index 18 and
    // ends exactly at index 20.
    char text[4 + 2 * sizeof random + 1] = "rux-";
    for (size_t i = 0; i < sizeof random; ++i)
        std::snprintf(text + 4 + 2 * i, 3, "%02x", static_cast<unsigned>(random[i]));
    return RuxStringAssignCStr(tag, text) != nullptr;
}

// The expiry asked for, cut to the allowed range; false when it is too brief.
bool ApplyExpiry(const RuxUint* asked, uint32_t* expire)
{
    // No expiry gives 1800. An expiry of 600 is refused, 900 is taken as it is and 10000 is cut to
    // 7200. A 0 does not get this far, because ProcessPublish sorts it out before calling Admit.
    if (!asked)
    {
        *expire = kDefaultExpire;
        return true;
    }
    if (*asked < kMinExpire)
        return false;
    *expire = *asked > kMaxExpire ? kMaxExpire : static_cast<uint32_t>(*asked);
    return true;
}

void SetAck(RuxScipReply* reply, const RuxScipPublishAck* ack, RuxAllocator* allocator)
{
    // If the body cannot be built, the reply keeps its result code and goes without an
    // acknowledgement.
    RuxScipReplyBody body;
    if (RuxScipReplyBodyConstructPublishAck(&body, ack, allocator))
    {
        RuxScipReplySetBody(reply, &body);
        RuxScipReplyBodyDestruct(&body);
    }
}

void EndServer(RuxScipServerPublication* self)
{
    {
        // May run twice for one command: Remove ends the publication, then ProcessPublish sees the
        // cleared tag and calls again. The state test makes the second call do nothing.
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_SCIP_SERVERPUBLICATION_ENDED)
            return;
        self->state = RUX_SCIP_SERVERPUBLICATION_ENDED;
    }
    RuxScipSignalingStackRemoveDialog(self->stack, self->dialog.localNumber);
}

// A new publication, a modification or a refresh: the expiry rule, a new tag, the listener for the
// first two. The acknowledgement goes into ack.
uint32_t Admit(RuxScipServerPublication* self, const RuxScipPublish* publish, bool refresh,
               RuxScipPublishAck* ack, bool* noListener)
{
    const RuxPresencePackagePresence* presence = RuxScipPublishGetPresence(publish);
    const char* ifMatch = RuxScipPublishGetIfMatch(publish);
    uint32_t expire = 0;
    {
        // A named tag must equal the current one, and while nothing has been published here no tag
        // can match. A publish without a tag passes and counts as new, even on a dialog that
        // already carries a publication.
        RuxMutexGuard guard(&self->lock);
        if (ifMatch && (RuxStringLength(&self->entityTag) == 0 ||
                        std::strcmp(ifMatch, RuxStringCStr(&self->entityTag)) != 0))
            return kWrongRequest;
    }
    if (!ApplyExpiry(RuxScipPublishGetExpire(publish), &expire))
    {
        // Tells the publisher the shortest expiry it may ask for; the acknowledgement is attached
        // to the 408 reply too.
        RuxScipPublishAckSetMinExpire(ack, kMinExpire);
        return kTooBrief;
    }
    RuxString tag;
    RuxStringConstructDefault(&tag, self->stack->allocator);
    // The tag is made before the listener is asked, so a failure to make one cannot follow a
    // change the listener has already accepted.
    uint32_t outcome = NewTag(&tag) ? kAccepted : kServerFailure;
    if (outcome == kAccepted && !refresh)
    {
        bool found = false;
        // Starts as a failure, so if no listener fills it in, the outcome is not kAccepted and
        // neither tag nor expiry is stored. A refresh skips this block, and the listener does not
        // hear of it.
        uint32_t answer = kServerFailure;
        if (ifMatch)
            RuxScipSignalingStackCallModified(self->stack, presence, &found, &answer);
        else
            RuxScipSignalingStackCallPublished(self->stack, presence, &found, &answer);
        *noListener = !found;
        outcome = OutcomeOfAnswer(answer);
    }
    if (outcome == kAccepted)
    {
        RuxMutexGuard guard(&self->lock);
        // From here the old tag no longer matches, for a refresh as well. The local now holds the
        // old text, which is why the acknowledgement below reads the member instead.
        RuxStringSwap(&self->entityTag, &tag);
        self->expire = expire;
        // Without a tag there is a presence, as ProcessPublish admits nothing that lacks both. The
        // entity is kept because a removal carries no presence, and Remove has to tell the
        // listener whose publication ended.
        if (!ifMatch)
            RuxStringAssign(&self->entity, RuxPresencePackagePresenceGetEntity(presence));
        RuxScipPublishAckSetEtag(ack, RuxStringCStr(&self->entityTag));
        if (!refresh)
            RuxScipPublishAckSetExpire(ack, expire);
    }
    RuxStringDestruct(&tag);
    return outcome;
}

// A removal names the current tag; one that does not changes nothing.
uint32_t Remove(RuxScipServerPublication* self, const char* ifMatch, bool* noListener)
{
    RuxString entity;
    {
        RuxMutexGuard guard(&self->lock);
        if (RuxStringLength(&self->entityTag) == 0 ||
            std::strcmp(ifMatch, RuxStringCStr(&self->entityTag)) != 0)
            return kWrongRequest;
        // Copied while the lock is held, because the listener is called after its release and the
        // member is cleared next. If the copy fails, the publication is still untouched.
        if (!RuxStringConstructCopy(&entity, &self->entity))
            return kServerFailure;
        RuxStringClear(&self->entity);
        // With the tag gone before the listener is called, a second removal naming it is refused.
        // The empty tag also tells ProcessPublish that nothing is published any more.
        RuxStringClear(&self->entityTag);
        self->expire = 0;
    }
    bool found = false;
    // When nobody listens the reply becomes 501, yet the publication ends all the same.
    RuxScipSignalingStackCallRemoved(self->stack, &entity, &found);
    *noListener = !found;
    RuxStringDestruct(&entity);
    EndServer(self);
    return kAccepted;
}

void ProcessPublish(RuxScipServerPublication* self, const char* from, const RuxScipPublish* publish,
                    RuxScipReply* reply)
{
    bool first = false;
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_SCIP_SERVERPUBLICATION_ENDED)
        {
            RuxScipReplySetResultAttribute(reply, kResultUnknownDialog);
            return;
        }
        // Just the first publish on the dialog finds the state NEW, so the sender is checked once.
        // Publishes after the end are answered 404 above.
        first = self->state == RUX_SCIP_SERVERPUBLICATION_NEW;
        self->state = RUX_SCIP_SERVERPUBLICATION_ACTIVE;
    }
    if (first)
    {
        RuxUri publisher;
        // The sender merely has to parse as a URI; the parsed value is thrown away. If it is
        // missing or malformed, the reply is 400 and the dialog ends before any publication
        // exists.
        const bool valid =
            from && RuxUriConstructCStr(&publisher, from, self->stack->allocator) != nullptr;
        if (valid)
            RuxUriDestruct(&publisher);
        else
        {
            RuxScipReplySetResultAttribute(reply, kResultBadRequest);
            EndServer(self);
            return;
        }
    }
    const bool presence = RuxScipPublishGetPresence(publish) != nullptr;
    const char* ifMatch = RuxScipPublishGetIfMatch(publish);
    const RuxUint* expire = RuxScipPublishGetExpire(publish);
    // The parts present decide the request. Presence alone is a new publication, presence with a
    // tag a modification, a tag alone a refresh, and a tag with expiry 0 a removal. Other mixes,
    // such as presence with expiry 0, keep kWrongRequest and are answered 402.
    const bool removal = expire && *expire == 0;
    RuxAllocator* allocator = self->stack->allocator;
    RuxScipPublishAck ack;
    RuxScipPublishAckConstruct(&ack, allocator);
    bool noListener = false;
    bool withAck = false;
    uint32_t outcome = kWrongRequest;
    if (removal && !presence && ifMatch)
    {
        outcome = Remove(self, ifMatch, &noListener);
    }
    else if (!removal && (presence || ifMatch))
    {
        outcome = Admit(self, publish, !presence, &ack, &noListener);
        withAck = true;
    }
    // A missing listener outranks the outcome, which in that case may be kServerFailure or, for a
    // removal, kAccepted.
    RuxScipReplySetResultAttribute(reply, noListener ? kResultNotImplemented : ResultOf(outcome));
    // Attached to refusals as well, since that is how the minimum expiry reaches the publisher.
    // For the other refusals Admit has put nothing into it.
    if (withAck)
        SetAck(reply, &ack, allocator);
    RuxScipPublishAckDestruct(&ack);

    bool established;
    {
        // Read afresh, because Admit or Remove may have set or cleared the tag since the first
        // look at the state.
        RuxMutexGuard guard(&self->lock);
        established = RuxStringLength(&self->entityTag) != 0;
    }
    // A refused new publication ends, and so does a dialog on which nothing was ever published.
    const bool refusedNew = presence && !ifMatch && (noListener || outcome != kAccepted);
    // A new publication asking for 300 seconds gets 408 and its dialog ends. A modification
    // refused for the same reason leaves the earlier publication in place, with its old tag still
    // valid.
    if (refusedNew || !established)
        EndServer(self);
}

void ServerProcessCommand(RuxScipDialog* dialog, const char* from, const RuxScipCommand* command,
                          RuxScipReply* reply)
{
    const RuxScipCommandBody* body = RuxScipCommandGetBody(command);
    // Any other kind of command is answered 402 and leaves the state alone, so a later publish can
    // still be the first.
    if (RuxScipCommandBodyGetKind(body) != RUXSCIPCOMMANDBODY_publish)
    {
        RuxScipReplySetResultAttribute(reply, kResultProtocolViolation);
        return;
    }
    ProcessPublish(ServerFromDialog(dialog), from, RuxScipCommandBodyGetPublish(body), reply);
}

int32_t DeleteServerPublication(RuxRefCounter* counter)
{
    auto* self = reinterpret_cast<RuxScipServerPublication*>(
        reinterpret_cast<char*>(counter) - offsetof(RuxScipServerPublication, counter));
    RuxAllocator* allocator = self->stack->allocator;
    RuxStringDestruct(&self->entityTag);
    RuxStringDestruct(&self->entity);
    RuxScipDialogDestruct(&self->dialog);
    RuxMutexDestruct(&self->lock);
    RuxAllocatorDeallocate(allocator, self, sizeof *self);
    return 0;
}

RuxScipServerPublication* ConstructServer(RuxScipServerPublication* self, uint32_t number,
                                          RuxRemoteEntity* remote, RuxScipSignalingStack* stack)
{
    if (!RuxMutexConstruct(&self->lock))
        return nullptr;
    RuxRefCounterConstruct(&self->counter, DeleteServerPublication);
    // The dialog comes before the strings because it can fail: at this point the mutex is the one
    // part to undo.
    if (!RuxScipDialogConstruct(&self->dialog, number, &self->counter, remote, stack,
                                ServerProcessCommand))
    {
        RuxMutexDestruct(&self->lock);
        return nullptr;
    }
    RuxStringConstructDefault(&self->entity, stack->allocator);
    RuxStringConstructDefault(&self->entityTag, stack->allocator);
    self->expire = 0;
    self->state = RUX_SCIP_SERVERPUBLICATION_NEW;
    self->stack = stack;
    return self;
}

}  // namespace

RuxScipPublication* RuxScipPublicationCreate(RuxScipSignalingStack* stack, RuxRemoteEntity* remote,
                                             RuxPublicationListener* listener)
{
    // The number handed to the lambda becomes the dialog's local number, which Terminate and
    // OnPublishReply later use to take the dialog out of the registry.
    return RuxScipSignalingStackCreateRegistered<RuxScipPublication>(
        stack, [&](RuxScipPublication* self, uint32_t number)
        { return Construct(self, number, remote, listener, stack); });
}

RuxPublication* RuxScipPublicationGetInterface(RuxScipPublication* publication)
{
    // The interface is part of the publication and shares its reference counter; no reference is
    // added for the caller.
    return &publication->interface;
}

RuxScipServerPublication* RuxScipServerPublicationCreate(RuxScipSignalingStack* stack,
                                                         RuxRemoteEntity* remote)
{
    return RuxScipSignalingStackCreateRegistered<RuxScipServerPublication>(
        stack, [&](RuxScipServerPublication* self, uint32_t number)
        { return ConstructServer(self, number, remote, stack); });
}

RuxScipDialog* RuxScipServerPublicationGetDialog(RuxScipServerPublication* publication)
{
    return &publication->dialog;
}
