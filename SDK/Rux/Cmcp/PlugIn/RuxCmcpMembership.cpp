/*
 * Carries one conference membership through its life: it sends the join, waits for the focus to
 * accept, subscribes to the participant, selected participant and optional mesh packages, and ends
 * by a leave, a refusal, a failure or an abandon. Calls from the owner, commands from the focus,
 * answers and subscription content meet in one state field, guarded by the state mutex. What they
 * mean for the listener becomes an event, queued with Enqueue under that mutex and handed over by
 * Deliver after its release, so reports come one at a time. The path that moves the state to
 * terminated also sees to the dialog's removal, so that happens once. The show and policy methods
 * stand apart: they build a command, send it and follow no answer.
 */
#include "RuxCmcpMembership.h"

#include <cstring>
#include <new>
#include <utility>

#include "RuxCmcpSignalingStack.h"
#include "RuxMeshPackage.h"
#include "RuxPackageSourceConversion.h"
#include "RuxParticipantPackage.h"
#include "RuxProtocolShowParameters.h"
#include "RuxSelectedParticipantPackage.h"

// The kind decides which members of the event CallListener reads. kRoster and kFoci come from full
// packages, kRosterChange and kFociChange from partial ones.
enum RuxCmcpMembershipEventKind : uint32_t
{
    kJoinResult = 0,
    kLeft = 1,
    kTerminated = 2,
    kRoster = 3,
    kRosterChange = 4,
    kSelected = 5,
    kFoci = 6,
    kFociChange = 7,
    kGenericData = 8,
};

// One report for the listener. Every payload member is built, whatever the kind: most are empty
// and hold no memory.
struct RuxCmcpMembershipEvent
{
    uint32_t kind;
    uint32_t value;  // join result, clean flag or reason
    // Participants whose entry says join, for a full roster as well as for a change.
    RuxVector_RuxPerson joined;
    RuxVector_RuxPerson updated;
    RuxVector_RuxUri uris;  // left participants, or the selected ones
    // The meshes of a full list for kFoci, the new ones for kFociChange.
    RuxVector_RuxMesh addedMeshes;
    RuxVector_RuxMesh updatedMeshes;
    // A removed mesh travels as its id alone; ConvertMeshes reads nothing else from such an entry.
    RuxVector_RuxString removedMeshIds;
    RuxString source;
    RuxString destination;
    RuxString protocol;
    RuxString content;
};

namespace
{
// The first code is compared with the answer to a join; the other three are written into replies
// when a command from the focus does not fit the state or the protocol.
constexpr int32_t kResultOk = 200;
constexpr int32_t kResultProtocolViolation = 402;
constexpr int32_t kResultDialogTerminating = 405;
constexpr int32_t kResultInvalidState = 407;
// Generation numbers run from 0 to 95. RuxCmcpMembershipSetGenerations sizes its table with this
// and skips higher numbers.
constexpr uint32_t kGenerationCount = 96;

using Event = RuxCmcpMembershipEvent;

// The plain cast holds only while the dialog is the first member of RuxCmcpMembership. If it
// moves, this needs the offset arithmetic of the two functions below.
RuxCmcpMembership* FromDialog(RuxCmcpDialog* dialog)
{
    return reinterpret_cast<RuxCmcpMembership*>(dialog);
}

// Steps back from the embedded interface to the object around it, so the pointer must belong to a
// RuxCmcpMembership; for any other object the address would be wrong.
RuxCmcpMembership* FromInterface(RuxConferenceMembership* membership)
{
    return reinterpret_cast<RuxCmcpMembership*>(reinterpret_cast<char*>(membership) -
                                                offsetof(RuxCmcpMembership, interface));
}

// All subscriptions of a membership share this one embedded listener, which is why OnContent has
// to compare subscription pointers.
RuxCmcpMembership* FromListener(RuxSubscriptionListener* listener)
{
    return reinterpret_cast<RuxCmcpMembership*>(reinterpret_cast<char*>(listener) -
                                                offsetof(RuxCmcpMembership, subscriptionListener));
}

// Handed to the reference counter at construction. It frees with the size that
// RuxCmcpMembershipCreate allocated, so it fits only objects made there.
int32_t DeleteMembership(RuxRefCounter* counter)
{
    auto* self = reinterpret_cast<RuxCmcpMembership*>(reinterpret_cast<char*>(counter) -
                                                      offsetof(RuxCmcpMembership, counter));
    // Read before the destruct call, because the allocator is reached through the object and is
    // still needed to free it.
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpMembershipDestruct(self);
    RuxAllocatorDeallocate(allocator, self, sizeof *self);
    return 0;
}

// Returns null when memory runs out. Callers may pass that on, since Enqueue takes a null event as
// nothing to deliver. The caller owns the result until it goes to Enqueue or PostPackageEvent.
Event* NewEvent(RuxCmcpMembership* self, uint32_t kind, uint32_t value)
{
    RuxAllocator* allocator = self->stack->allocator;
    auto* event = static_cast<Event*>(RuxAllocatorAllocate(allocator, sizeof(Event)));
    if (!event)
        return nullptr;
    event->kind = kind;
    event->value = value;
    RuxVector_RuxPersonConstructDefault(&event->joined, allocator);
    RuxVector_RuxPersonConstructDefault(&event->updated, allocator);
    RuxVector_RuxUriConstructDefault(&event->uris, allocator);
    RuxVector_RuxMeshConstructDefault(&event->addedMeshes, allocator);
    RuxVector_RuxMeshConstructDefault(&event->updatedMeshes, allocator);
    RuxVector_RuxStringConstructDefault(&event->removedMeshIds, allocator);
    RuxStringConstructDefault(&event->source, allocator);
    RuxStringConstructDefault(&event->destination, allocator);
    RuxStringConstructDefault(&event->protocol, allocator);
    RuxStringConstructDefault(&event->content, allocator);
    return event;
}

// Mirrors NewEvent member by member: a payload member added there has to be destroyed here too.
// The kind does not matter, as every member was built.
void FreeEvent(RuxCmcpMembership* self, Event* event)
{
    RuxVector_RuxPersonDestruct(&event->joined);
    RuxVector_RuxPersonDestruct(&event->updated);
    RuxVector_RuxUriDestruct(&event->uris);
    RuxVector_RuxMeshDestruct(&event->addedMeshes);
    RuxVector_RuxMeshDestruct(&event->updatedMeshes);
    RuxVector_RuxStringDestruct(&event->removedMeshIds);
    RuxStringDestruct(&event->source);
    RuxStringDestruct(&event->destination);
    RuxStringDestruct(&event->protocol);
    RuxStringDestruct(&event->content);
    RuxAllocatorDeallocate(self->stack->allocator, event, sizeof *event);
}

// Lets the listener see a missing source or destination as null. ProcessGenericCommand leaves the
// string empty when the command has none, so a field that is present but empty also arrives as
// null.
const char* NullWhenEmpty(const RuxString* text)
{
    return RuxStringLength(text) == 0 ? nullptr : RuxStringCStr(text);
}

void CallListener(RuxCmcpMembership* self, const Event* event)
{
    // The payload pointers passed below point into the event, which Deliver frees once the call
    // returns. A listener can use them only during the call.
    RuxConferenceMembershipListener* l = self->listener;
    RuxConferenceMembership* m = &self->interface;
    switch (event->kind)
    {
        case kJoinResult:
            RuxConferenceMembershipListenerJoinResult(l, m, event->value);
            break;
        case kLeft:
            RuxConferenceMembershipListenerLeft(l, m, static_cast<uint8_t>(event->value));
            break;
        case kTerminated:
            RuxConferenceMembershipListenerEnded(l, m, event->value);
            break;
        case kRoster:
            // A full roster hands over the joined list alone; the updated and left lists belong to
            // kRosterChange.
            RuxConferenceMembershipListenerParticipants(l, m, &event->joined);
            break;
        case kRosterChange:
            RuxConferenceMembershipListenerParticipantsChanged(l, m, &event->joined,
                                                               &event->updated, &event->uris);
            break;
        case kSelected:
            // The selection goes out as a pointer and a count, and a count of 0 is a valid report.
            RuxConferenceMembershipListenerSelectedParticipants(
                l, m, RuxVector_RuxUriBeginConst(&event->uris),
                static_cast<uint32_t>(RuxVector_RuxUriSize(&event->uris)));
            break;
        case kFoci:
            RuxConferenceMembershipListenerMeshes(l, m, &event->addedMeshes);
            break;
        case kFociChange:
            RuxConferenceMembershipListenerMeshesChanged(
                l, m, &event->addedMeshes, &event->updatedMeshes, &event->removedMeshIds);
            break;
        case kGenericData:
            RuxConferenceMembershipListenerGenericData(
                l, m, NullWhenEmpty(&event->source), NullWhenEmpty(&event->destination),
                RuxStringCStr(&event->protocol), RuxStringCStr(&event->content));
            break;
        default:
            break;
    }
}

// Called under the state mutex with a new event: true when the caller must deliver it (after
// releasing the mutex) with Deliver; otherwise the event waits for the thread already delivering.
// An event that cannot be queued is dropped.
bool Enqueue(RuxCmcpMembership* self, Event* event)
{
    if (!event)
        return false;
    // The flag says that a thread is in Deliver or about to enter it. While it is false the queue
    // is empty, so the event of the thread that takes the role can skip the queue without
    // overtaking another.
    if (!self->delivering)
    {
        self->delivering = true;
        return true;
    }
    try
    {
        // From here the queue owns the event. If the push throws, ownership stays here and the
        // event is freed below.
        self->events.Get().push_back(event);
    }
    catch (const std::bad_alloc&)
    {
        FreeEvent(self, event);
    }
    return false;
}

// Hands the event and every event queued meanwhile to the listener, in order.
void Deliver(RuxCmcpMembership* self, Event* event)
{
    // Example: thread A delivers event 1 while thread B queues 2 and 3 and returns at once. A
    // frees 1, takes 2, then 3, then finds the queue empty and clears the flag.
    while (event)
    {
        {
            // The inner block releases this mutex before the state mutex is taken. The listener
            // may call back into methods that take the state mutex, so the listener mutex must not
            // be requested by code that holds the state mutex.
            RuxMutexGuard guard(&self->listenerMutex);
            if (self->listener)
                CallListener(self, event);
        }
        FreeEvent(self, event);
        // Held to the end of the loop body, which makes the empty check and the clearing of the
        // flag one step. An event queued between the two would be stranded until a later one
        // started a new delivery.
        RuxMutexGuard guard(&self->stateMutex);
        RuxCmcpMembershipEventQueue& queue = self->events.Get();
        if (queue.empty())
        {
            self->delivering = false;
            event = nullptr;
        }
        else
        {
            event = queue.front();
            queue.pop_front();
        }
    }
}

// Callers release the state mutex first and make this their last use of the membership.
void RemoveDialog(RuxCmcpMembership* self)
{
    RuxCmcpSignalingStackRemoveDialog(self->stack, self->dialog.localId);
}

// True means that the dialog took the command, not that the focus agreed to it. With a null
// completion the answer is not followed.
bool SendBody(RuxCmcpMembership* self, const RuxCmcpCommandBody* body,
              RuxCmcpDialogCompletion completion)
{
    return RuxCmcpDialogSendCommand(&self->dialog, body, completion) != nullptr;
}

// Only starts the step; RuxCmcpMembershipOnLeaveAnswer counts it as done. On false the caller
// settles the leave: the join answer handler through LeaveStepDone, RuxCmcpMembershipLeave by
// terminating.
bool SendLeave(RuxCmcpMembership* self)
{
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpConferenceLeave leave;
    if (!RuxCmcpConferenceLeaveConstruct(&leave, &self->conference, allocator))
        return false;
    RuxCmcpCommandBody body;
    bool sent = false;
    if (RuxCmcpCommandBodyConstructConferenceLeave(&body, &leave, allocator))
    {
        sent = SendBody(self, &body, RuxCmcpMembershipOnLeaveAnswer);
        RuxCmcpCommandBodyDestruct(&body);
    }
    RuxCmcpConferenceLeaveDestruct(&leave);
    return sent;
}

// Counts down the steps of a leave and reports kLeft after the last. Example with a mesh: pending
// starts at 4, and three ended subscriptions plus the leave answer bring it to 0. If one of them
// failed, clean is false and kLeft carries 0 instead of 1.
void LeaveStepDone(RuxCmcpMembership* self, bool success)
{
    Event* event = nullptr;
    bool deliver = false;
    bool finished = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        if (!success)
            self->clean = false;
        // The first test keeps a subscription that ends outside a leave from taking the counter
        // below zero. The state test keeps a late step from reporting kLeft after a failed leave
        // or an abandon has already terminated the membership.
        if (self->pending > 0 && --self->pending == 0 &&
            self->state == RUX_CMCPMEMBERSHIPSTATE_LEAVING)
        {
            self->state = RUX_CMCPMEMBERSHIPSTATE_TERMINATED;
            finished = true;
            event = NewEvent(self, kLeft, self->clean ? 1 : 0);
            deliver = Enqueue(self, event);
        }
    }
    if (deliver)
        Deliver(self, event);
    if (finished)
        RemoveDialog(self);
}

// ---- Content of the subscriptions ----

bool ParseUri(RuxUri* uri, const char* text, RuxAllocator* allocator)
{
    // Null text counts as unparsable. Only after true does the caller have a URI to destroy.
    return text && RuxUriConstructCStr(uri, text, allocator) != nullptr;
}

// A participant package becomes a Roster (full) or RosterChange (partial) event.
Event* ConvertRoster(RuxCmcpMembership* self, const RuxPartPkgParticipantPackage* package)
{
    RuxAllocator* allocator = self->stack->allocator;
    // A partial package holds only differences, so the listener has to learn which of the two it
    // gets.
    const bool full =
        *RuxPartPkgParticipantPackageGetStatus(package) == RUXPARTPKGPARTICIPANTPACKAGESTATUS_full;
    Event* event = NewEvent(self, full ? kRoster : kRosterChange, 0);
    if (!event)
        return nullptr;
    const RuxVector_RuxPartPkgParticipant* list =
        RuxPartPkgParticipantPackageGetParticipant(package);
    const size_t count = list ? RuxVector_RuxPartPkgParticipantSize(list) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        const RuxPartPkgParticipant* p = RuxVector_RuxPartPkgParticipantAtConst(list, i);
        RuxUri uri;
        // A participant without a usable URI cannot be told apart from others: it is skipped.
        if (!ParseUri(&uri, RuxStringCStr(RuxPartPkgParticipantGetParticipantUri(p)), allocator))
            continue;
        // Example: a partial package with one join, one leave and one entry of another kind gives
        // one person in joined, one URI in uris and one person in updated.
        const RuxPartPkgParticipantEvent kind = *RuxPartPkgParticipantGetEvent(p);
        if (kind == RUXPARTPKGPARTICIPANTEVENT_leave)
        {
            RuxVector_RuxUriPushBack(&event->uris, &uri);
        }
        else
        {
            RuxPerson person;
            // If the person cannot be built, the participant is left out, but the URI is still
            // destroyed at the end of the loop body.
            if (RuxPersonConstruct(&person, &uri,
                                   RuxStringCStr(RuxPartPkgParticipantGetDisplayText(p)),
                                   allocator))
            {
                const RuxVector_RuxPartPkgSource* sources = RuxPartPkgParticipantGetSource(p);
                const size_t n = sources ? RuxVector_RuxPartPkgSourceSize(sources) : 0;
                for (size_t k = 0; k < n; ++k)
                {
                    RuxSource source;
                    // A source that cannot be converted is left out; its participant is still
                    // reported with the others.
                    if (RuxSourceConstructFromPartPkg(
                            &source, RuxVector_RuxPartPkgSourceAtConst(sources, k), allocator))
                    {
                        RuxPersonAddSource(&person, &source);
                        RuxSourceDestruct(&source);
                    }
                }
                // Whatever is neither leave nor join counts as an update.
                RuxVector_RuxPerson* target =
                    kind == RUXPARTPKGPARTICIPANTEVENT_join ? &event->joined : &event->updated;
                RuxVector_RuxPersonPushBack(target, &person);
                RuxPersonDestruct(&person);
            }
        }
        RuxUriDestruct(&uri);
    }
    return event;
}

// Entries whose value is no usable URI are skipped, so the report can be shorter than the package.
// A package without entries still gives an event, which tells the listener that nobody is
// selected.
Event* ConvertSelected(RuxCmcpMembership* self,
                       const RuxSelPartPkgSelectedParticipantPackage* package)
{
    RuxAllocator* allocator = self->stack->allocator;
    Event* event = NewEvent(self, kSelected, 0);
    if (!event)
        return nullptr;
    const RuxVector_RuxSelPartPkgSelectedParticipant* list =
        RuxSelPartPkgSelectedParticipantPackageGetSelectedParticipant(package);
    const size_t count = list ? RuxVector_RuxSelPartPkgSelectedParticipantSize(list) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        const RuxSelPartPkgSelectedParticipant* p =
            RuxVector_RuxSelPartPkgSelectedParticipantAtConst(list, i);
        RuxUri uri;
        if (!ParseUri(&uri, RuxStringCStr(RuxSelPartPkgSelectedParticipantGetValue(p)), allocator))
            continue;
        RuxVector_RuxUriPushBack(&event->uris, &uri);
        RuxUriDestruct(&uri);
    }
    return event;
}

// The foci of one mesh: joined ones as members, departed ones by id. A focus that cannot be built
// ends the collection.
void CollectFoci(const RuxMeshPkgMesh* mesh, RuxVector_RuxMeshMember* members,
                 RuxVector_RuxString* departed, RuxAllocator* allocator)
{
    const RuxVector_RuxMeshPkgFocus* foci = RuxMeshPkgMeshGetFoci(mesh);
    const size_t count = foci ? RuxVector_RuxMeshPkgFocusSize(foci) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        const RuxMeshPkgFocus* focus = RuxVector_RuxMeshPkgFocusAtConst(foci, i);
        if (*RuxMeshPkgFocusGetEvent(focus) == RUXMESHPKGFOCUSEVENT_leave)
        {
            // The id is enough here, because a departed focus needs no contact URI or display
            // text.
            if (!RuxVector_RuxStringPushBack(departed, RuxMeshPkgFocusGetId(focus)))
                return;
            continue;
        }
        RuxMeshMember member;
        if (!RuxMeshMemberConstruct(&member, RuxMeshPkgFocusGetId(focus),
                                    RuxMeshPkgFocusGetContactUri(focus),
                                    RuxMeshPkgFocusGetDisplayText(focus), allocator))
            return;
        // The result is kept so that the local member is destroyed before the early return.
        const bool added = RuxVector_RuxMeshMemberPushBack(members, &member);
        RuxMeshMemberDestruct(&member);
        if (!added)
            return;
    }
}

// Sorts meshes by their event: removed ones by id, added and changed ones with their foci.
// Example: a partial package with a changed mesh that gained two foci and lost one gives one entry
// in updatedMeshes, with two members and one departed id.
Event* ConvertMeshes(RuxCmcpMembership* self, const RuxMeshPkgMeshPackage* package)
{
    RuxAllocator* allocator = self->stack->allocator;
    const bool full = *RuxMeshPkgMeshPackageGetStatus(package) == RUXMESHPKGMESHPACKAGESTATUS_full;
    Event* event = NewEvent(self, full ? kFoci : kFociChange, 0);
    if (!event)
        return nullptr;
    const RuxVector_RuxMeshPkgMesh* list = RuxMeshPkgMeshPackageGetMeshes(package);
    const size_t count = list ? RuxVector_RuxMeshPkgMeshSize(list) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        const RuxMeshPkgMesh* m = RuxVector_RuxMeshPkgMeshAtConst(list, i);
        const RuxMeshPkgMeshEvent kind = *RuxMeshPkgMeshGetEvent(m);
        if (kind == RUXMESHPKGMESHEVENT_remove)
        {
            RuxVector_RuxStringPushBack(&event->removedMeshIds, RuxMeshPkgMeshGetId(m));
            continue;
        }
        RuxVector_RuxMeshMember members;
        RuxVector_RuxString departed;
        RuxVector_RuxMeshMemberConstructDefault(&members, allocator);
        RuxVector_RuxStringConstructDefault(&departed, allocator);
        // If the collection stops early, the mesh goes on with the foci gathered up to that point.
        CollectFoci(m, &members, &departed, allocator);
        RuxMesh mesh;
        if (RuxMeshConstruct(&mesh, RuxMeshPkgMeshGetId(m), allocator))
        {
            // Empty lists are passed as null rather than as empty vectors.
            RuxMeshSetMembers(&mesh, RuxVector_RuxMeshMemberEmpty(&members) ? nullptr : &members,
                              RuxVector_RuxStringEmpty(&departed) ? nullptr : &departed);
            if (const RuxString* gateway = RuxMeshPkgMeshGetGateway(m))
                RuxMeshSetGateway(&mesh, RuxStringCStr(gateway));
            // Every event other than add or remove puts the mesh among the updated ones.
            RuxVector_RuxMeshPushBack(
                kind == RUXMESHPKGMESHEVENT_add ? &event->addedMeshes : &event->updatedMeshes,
                &mesh);
            RuxMeshDestruct(&mesh);
        }
        RuxVector_RuxStringDestruct(&departed);
        RuxVector_RuxMeshMemberDestruct(&members);
    }
    return event;
}

// Queues a package event; only an active membership reports them.
void PostPackageEvent(RuxCmcpMembership* self, Event* event)
{
    if (!event)
        return;
    bool deliver = false;
    {
        // The state check and the queueing share one lock. Content converted while the membership
        // was ending is thus dropped here and cannot be queued behind the final report.
        RuxMutexGuard guard(&self->stateMutex);
        if (self->state != RUX_CMCPMEMBERSHIPSTATE_ACTIVE)
        {
            FreeEvent(self, event);
            return;
        }
        deliver = Enqueue(self, event);
    }
    if (deliver)
        Deliver(self, event);
}

// Parses the content by the subscription it came from and posts the matching event. Unreadable
// content is refused with 471, a subscription this membership does not own with 470. The
// conversion runs without the state mutex; PostPackageEvent takes it.
uint32_t OnContent(RuxSubscriptionListener* listener, RuxSubscription* subscription, const char*,
                   const char* content)
{
    RuxCmcpMembership* self = FromListener(listener);
    RuxAllocator* allocator = self->stack->allocator;
    // Null content is parsed as empty text, so the parser decides whether it is refused.
    const char* text = content ? content : "";
    Event* event = nullptr;
    if (subscription == self->participants)
    {
        RuxPartPkgParticipantPackage* package =
            RuxPartPkgParticipantPackageParseCStr(text, allocator);
        if (!package)
            return RUX_SUBSCRIPTION_NOTIFY_REFUSED_471;
        event = ConvertRoster(self, package);
        RuxPartPkgParticipantPackageDestroy(package);
    }
    else if (subscription == self->selected)
    {
        RuxSelPartPkgSelectedParticipantPackage* package =
            RuxSelPartPkgSelectedParticipantPackageParseCStr(text, allocator);
        if (!package)
            return RUX_SUBSCRIPTION_NOTIFY_REFUSED_471;
        event = ConvertSelected(self, package);
        RuxSelPartPkgSelectedParticipantPackageDestroy(package);
    }
    else if (self->meshes && subscription == self->meshes)
    {
        // Without a mesh the meshes pointer is null; the extra test in the condition keeps a null
        // subscription from matching it.
        RuxMeshPkgMeshPackage* package = RuxMeshPkgMeshPackageParseCStr(text, allocator);
        if (!package)
            return RUX_SUBSCRIPTION_NOTIFY_REFUSED_471;
        event = ConvertMeshes(self, package);
        RuxMeshPkgMeshPackageDestroy(package);
    }
    else
    {
        return RUX_SUBSCRIPTION_NOTIFY_REFUSED_470;
    }
    // The notification is accepted even if the event could not be built or the membership is no
    // longer active. The answer speaks for the content, not for its delivery.
    PostPackageEvent(self, event);
    return RUX_SUBSCRIPTION_NOTIFY_OK;
}

// Each ended subscription is one step of a leave; one that ended without an answer makes the leave
// unclean.
void OnSubscriptionEnded(RuxSubscriptionListener* listener, RuxSubscription*, bool answered)
{
    LeaveStepDone(FromListener(listener), answered);
}

// A subscription that failed only leaves its package unreported.
void OnSubscriptionFailed(RuxSubscriptionListener*, RuxSubscription*, uint8_t) {}

// Filled by position, so the order has to follow the fields of RuxSubscriptionListenerOps.
const RuxSubscriptionListenerOps kSubscriptionListenerOps = {OnContent, OnSubscriptionEnded,
                                                             OnSubscriptionFailed};

// Fills the two slots of the interface that this membership does not support; 0 is returned
// whatever the argument.
uint32_t NotOffered(RuxConferenceMembership*, uint32_t)
{
    return 0;
}

// Filled by position as well. A function moved to another slot would be called for a different
// operation if the signatures happen to agree, as those of join and leave do.
const RuxConferenceMembershipOps kOps = {RuxCmcpMembershipJoin,
                                         RuxCmcpMembershipLeave,
                                         RuxCmcpMembershipAbandon,
                                         NotOffered,
                                         NotOffered,
                                         RuxCmcpMembershipShowOn,
                                         RuxCmcpMembershipShowAuto,
                                         RuxCmcpMembershipShowOff,
                                         RuxCmcpMembershipSetAudioCount,
                                         RuxCmcpMembershipSetGenerations,
                                         RuxCmcpMembershipSetSelfViewPolicy,
                                         RuxCmcpMembershipSetDynamicViewPolicy,
                                         RuxCmcpMembershipSendGenericData};

// Declared ahead because kHandler needs its address before the definition.
void LeaveAnswered(RuxCmcpDialog* dialog);

const RuxCmcpDialogHandler kHandler = {RuxCmcpMembershipProcessCommand, LeaveAnswered};

RuxSubscription* CreateSubscription(RuxCmcpMembership* self, RuxRemoteEntity* remote,
                                    const char* package, const RuxStringVector* resources)
{
    return RuxCmcpSignalingStackCreateSubscription(self->stack, remote, package, resources,
                                                   &self->subscriptionListener);
}

// Null is allowed, so a membership without a mesh and one that was only partly built can use the
// same cleanup. The release comes first, while this reference is still held.
void DropSubscription(RuxSubscription* subscription)
{
    if (!subscription)
        return;
    RuxSubscriptionRelease(subscription);
    RuxSubscriptionRemoveReference(subscription);
}

// Handles the focus's verdict on the join. The reply is changed only when the command does not fit
// the state; otherwise it stays as the caller prepared it.
void ProcessAcceptOrReject(RuxCmcpMembership* self, bool accepted, RuxCmcpReply* reply)
{
    Event* event = nullptr;
    bool deliver = false;
    bool leaveStep = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        switch (self->state)
        {
            // The verdict may overtake the answer to the join command, so it is taken in both
            // states. RuxCmcpMembershipOnJoinAnswer then finds the state already moved on and
            // records just the remote id.
            case RUX_CMCPMEMBERSHIPSTATE_JOINING:
            case RUX_CMCPMEMBERSHIPSTATE_JOINED:
                self->state =
                    accepted ? RUX_CMCPMEMBERSHIPSTATE_ACTIVE : RUX_CMCPMEMBERSHIPSTATE_TERMINATED;
                event = NewEvent(self, kJoinResult,
                                 accepted ? RUX_CONFERENCEMEMBERSHIP_JOINED
                                          : RUX_CONFERENCEMEMBERSHIP_JOIN_REJECTED);
                // State change and join result are made under one lock. Package events need the
                // active state, so they can only be queued behind this result.
                deliver = Enqueue(self, event);
                break;
            // The owner left while the join was open. Accept or reject, the focus is told that the
            // dialog is ending, and this settles the single step that pending counts.
            case RUX_CMCPMEMBERSHIPSTATE_LEAVEPENDING:
                RuxCmcpReplySetResult(reply, kResultDialogTerminating);
                self->state = RUX_CMCPMEMBERSHIPSTATE_LEAVING;
                leaveStep = true;
                break;
            // The leave is already under way or over, so the verdict changes nothing.
            case RUX_CMCPMEMBERSHIPSTATE_LEAVING:
            case RUX_CMCPMEMBERSHIPSTATE_TERMINATED:
                RuxCmcpReplySetResult(reply, kResultDialogTerminating);
                return;
            default:
                RuxCmcpReplySetResult(reply, kResultInvalidState);
                return;
        }
    }
    // LeaveStepDone takes the state mutex itself, so it can run only now that the block above has
    // released it.
    if (leaveStep)
    {
        LeaveStepDone(self, true);
        return;
    }
    if (deliver)
        Deliver(self, event);
    if (accepted)
    {
        // Subscribing starts after the join result was delivered or queued. The mesh package is
        // asked for only when the membership was built with a mesh id.
        RuxSubscriptionSubscribe(self->participants);
        RuxSubscriptionSubscribe(self->selected);
        if (self->meshes)
            RuxSubscriptionSubscribe(self->meshes);
    }
    else
    {
        RemoveDialog(self);
    }
}

void ProcessLeave(RuxCmcpMembership* self, RuxCmcpReply* reply)
{
    {
        // Only an active membership can be ended by the focus. If an own leave is pending, the
        // command completes it; if that leave is already running, the command is answered with 405
        // and the leave goes on.
        RuxMutexGuard guard(&self->stateMutex);
        switch (self->state)
        {
            case RUX_CMCPMEMBERSHIPSTATE_ACTIVE:
                // The listener ends its call on this report, and with it the session that carries
                // the reply: the report waits until the reply went out (LeaveAnswered).
                self->state = RUX_CMCPMEMBERSHIPSTATE_TERMINATED;
                // Tells LeaveAnswered that an end is waiting. The event is kept outside the queue
                // so that no thread in Deliver can pick it up early.
                self->focusLeft = true;
                self->endedByFocus = NewEvent(self, kTerminated, 2);
                return;
            // The focus has ended the conference for this side, so no leave command is needed and
            // the pending step is counted as a clean one.
            case RUX_CMCPMEMBERSHIPSTATE_LEAVEPENDING:
                RuxCmcpReplySetResult(reply, kResultDialogTerminating);
                self->state = RUX_CMCPMEMBERSHIPSTATE_LEAVING;
                break;
            case RUX_CMCPMEMBERSHIPSTATE_LEAVING:
            case RUX_CMCPMEMBERSHIPSTATE_TERMINATED:
                RuxCmcpReplySetResult(reply, kResultDialogTerminating);
                return;
            default:
                RuxCmcpReplySetResult(reply, kResultInvalidState);
                return;
        }
    }
    LeaveStepDone(self, true);
}

// The answer to the focus's leave went out: the end is reported and the dialog goes.
void LeaveAnswered(RuxCmcpDialog* dialog)
{
    RuxCmcpMembership* self = FromDialog(dialog);
    Event* event = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        // Answers to other commands find the flag unset and change nothing. Clearing it makes the
        // report and the removal of the dialog happen once.
        if (!self->focusLeft)
            return;
        self->focusLeft = false;
        // Ownership moves from the member to the queue, so the destructor cannot free the event a
        // second time. It may be null if memory ran out; the dialog is removed all the same.
        event = std::exchange(self->endedByFocus, nullptr);
        deliver = Enqueue(self, event);
    }
    if (deliver)
        Deliver(self, event);
    RemoveDialog(self);
}

// Passes data from the focus on to the listener. It is taken while joining too, so it can be
// reported before the join result. In states other than joining and active it is dropped.
void ProcessGenericCommand(RuxCmcpMembership* self, const RuxCmcpGenericCommand* command)
{
    Event* event = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        if (self->state != RUX_CMCPMEMBERSHIPSTATE_JOINING &&
            self->state != RUX_CMCPMEMBERSHIPSTATE_ACTIVE)
            return;
        event = NewEvent(self, kGenericData, 0);
        if (!event)
            return;
        const RuxString* source = RuxCmcpGenericCommandGetSource(command);
        const RuxString* destination = RuxCmcpGenericCommandGetDestination(command);
        const RuxString* content = RuxCmcpGenericCommandGetContent(command);
        // A missing source, destination or content leaves its string empty, while the protocol is
        // always copied. If one copy fails, the whole event is dropped rather than reported in
        // part.
        if ((source && !RuxStringAssign(&event->source, source)) ||
            (destination && !RuxStringAssign(&event->destination, destination)) ||
            !RuxStringAssign(&event->protocol, RuxCmcpGenericCommandGetProtocol(command)) ||
            (content && !RuxStringAssign(&event->content, content)))
        {
            FreeEvent(self, event);
            return;
        }
        deliver = Enqueue(self, event);
    }
    if (deliver)
        Deliver(self, event);
}

// Builds the show command from the inside out and destroys each part again, whatever fails on the
// way. Null or empty parameters are left off the command.
bool SendShow(RuxConferenceMembership* membership, uint32_t sourceId, RuxCmcpStreamState state,
              const RuxShowParameters* parameters)
{
    RuxCmcpMembership* self = FromInterface(membership);
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpConferenceShow show;
    if (!RuxCmcpConferenceShowConstruct(&show, sourceId, state, allocator))
        return false;
    bool ok = true;
    if (parameters && !RuxShowParametersIsEmpty(parameters))
    {
        RuxProtocolShowParameters converted;
        // The converted parameters exist only if this succeeded, so they are destroyed inside the
        // branch below.
        ok = RuxProtocolShowParametersConstructFromShowParameters(&converted, parameters,
                                                                  allocator) != nullptr;
        if (ok)
        {
            ok = RuxCmcpConferenceShowSetParams(&show, &converted) != nullptr;
            RuxProtocolShowParametersDestruct(&converted);
        }
    }
    RuxCmcpCommandBody body;
    bool sent = false;
    // The test of ok comes first, so no body is built, and none has to be destroyed, when the
    // parameters failed.
    if (ok && RuxCmcpCommandBodyConstructConferenceShow(&body, &show, allocator))
    {
        sent = SendBody(self, &body, nullptr);
        RuxCmcpCommandBodyDestruct(&body);
    }
    RuxCmcpConferenceShowDestruct(&show);
    return sent;
}

// Last stage shared by the audio count and the video settings. The selection stays with the
// caller, who destroys it.
bool SendShowSelected(RuxCmcpMembership* self, const RuxCmcpConferenceShowSelected* selected)
{
    RuxCmcpCommandBody body;
    if (!RuxCmcpCommandBodyConstructConferenceShowSelected(&body, selected, self->stack->allocator))
        return false;
    const bool sent = SendBody(self, &body, nullptr);
    RuxCmcpCommandBodyDestruct(&body);
    return sent;
}

// Wraps a video setting on its own, without audio, so each call sends a command that carries the
// given video part alone.
bool SendVideo(RuxCmcpMembership* self, const RuxCmcpDynamicVideo* video)
{
    RuxCmcpConferenceShowSelected selected;
    if (!RuxCmcpConferenceShowSelectedConstruct(&selected, self->stack->allocator))
        return false;
    bool sent = false;
    if (RuxCmcpConferenceShowSelectedSetVideo(&selected, video))
        sent = SendShowSelected(self, &selected);
    RuxCmcpConferenceShowSelectedDestruct(&selected);
    return sent;
}
}  // namespace

// Returns null both when memory runs out and when construction fails. A failed construction has
// already undone its own parts, so only the raw storage is freed here.
RuxCmcpMembership* RuxCmcpMembershipCreate(uint32_t dialogId, RuxRemoteEntity* remote,
                                           const char* conference,
                                           RuxConferenceMembershipListener* listener,
                                           const char* meshId, RuxCmcpSignalingStack* stack)
{
    void* storage = RuxAllocatorAllocate(stack->allocator, sizeof(RuxCmcpMembership));
    if (!storage)
        return nullptr;
    auto* self = static_cast<RuxCmcpMembership*>(storage);
    if (!RuxCmcpMembershipConstruct(self, dialogId, remote, conference, listener, meshId, stack))
    {
        RuxAllocatorDeallocate(stack->allocator, storage, sizeof(RuxCmcpMembership));
        return nullptr;
    }
    return self;
}

// Builds the parts in order and undoes them in reverse when one fails. The outcome is collected in
// built, so that a late failure passes through each cleanup level on its way out. A null meshId
// means a membership without a mesh.
RuxCmcpMembership* RuxCmcpMembershipConstruct(RuxCmcpMembership* self, uint32_t dialogId,
                                              RuxRemoteEntity* remote, const char* conference,
                                              RuxConferenceMembershipListener* listener,
                                              const char* meshId, RuxCmcpSignalingStack* stack)
{
    RuxAllocator* allocator = stack->allocator;
    if (!RuxMutexConstruct(&self->stateMutex))
        return nullptr;
    if (!RuxMutexConstruct(&self->listenerMutex))
    {
        RuxMutexDestruct(&self->stateMutex);
        return nullptr;
    }
    // The interface and the dialog are both given this one counter, so it has to be built before
    // them.
    RuxRefCounterConstruct(&self->counter, DeleteMembership);
    RuxConferenceMembershipConstruct(&self->interface, &self->counter, &kOps);
    RuxCmcpDialogConstruct(&self->dialog, dialogId, &self->counter, remote, stack, &kHandler);
    RuxSubscriptionListenerConstruct(&self->subscriptionListener, &kSubscriptionListenerOps);
    self->stack = stack;
    // Set to null early because the failure path below drops all three subscriptions, whether or
    // not they were created.
    self->participants = nullptr;
    self->selected = nullptr;
    self->meshes = nullptr;
    self->hasMesh = false;
    bool built = false;
    if (RuxStringConstructCStr(&self->conference, conference, allocator))
    {
        bool queued = false;
        if (RuxStringConstructDefault(&self->meshId, allocator))
        {
            try
            {
                // A deque allocates its block map already when it is built.
                self->events.Create(RuxStdAllocator<RuxCmcpMembershipEvent*>(allocator));
                // Marks that meshId and the event queue both exist. If building the queue throws,
                // the handler destroys meshId and the conference string is destroyed further down.
                queued = true;
            }
            catch (const std::bad_alloc&)
            {
                RuxStringDestruct(&self->meshId);
            }
        }
        if (queued)
        {
            RuxStringVector resources;
            RuxStringVectorConstruct(&resources, allocator);
            // The conference is the single resource named in each subscription.
            built = RuxStringVectorPushBack(&resources, &self->conference);
            if (built)
            {
                self->participants = CreateSubscription(self, remote, "participant", &resources);
                self->selected =
                    CreateSubscription(self, remote, "selectedparticipant", &resources);
                built = self->participants && self->selected;
            }
            if (built && meshId)
            {
                built = RuxStringAssignCStr(&self->meshId, meshId) != nullptr;
                if (built)
                    self->meshes = CreateSubscription(self, remote, "mesh", &resources);
                built = built && self->meshes;
                // On success hasMesh is true exactly when the mesh subscription exists; the leave
                // relies on this for its step count.
                self->hasMesh = built;
            }
            RuxStringVectorDestruct(&resources);
            if (!built)
            {
                DropSubscription(self->meshes);
                DropSubscription(self->selected);
                DropSubscription(self->participants);
                self->events.Destroy();
                RuxStringDestruct(&self->meshId);
            }
        }
        if (!built)
            RuxStringDestruct(&self->conference);
    }
    if (!built)
    {
        RuxSubscriptionListenerDestruct(&self->subscriptionListener);
        RuxCmcpDialogDestruct(&self->dialog);
        RuxConferenceMembershipDestruct(&self->interface);
        RuxRefCounterDestruct(&self->counter);
        RuxMutexDestruct(&self->listenerMutex);
        RuxMutexDestruct(&self->stateMutex);
        return nullptr;
    }
    // Reached only on success. After a failure these fields stay unset, which is why
    // RuxCmcpMembershipCreate does not call the destructor then.
    self->state = RUX_CMCPMEMBERSHIPSTATE_IDLE;
    self->delivering = false;
    self->focusLeft = false;
    self->endedByFocus = nullptr;
    self->pending = 0;
    self->clean = true;
    self->listener = listener;
    return self;
}

// Drops the subscriptions first, because they were given the address of the listener embedded
// here. The other parts follow in the reverse order of construction, with the mutexes last.
void RuxCmcpMembershipDestruct(RuxCmcpMembership* self)
{
    DropSubscription(self->meshes);
    DropSubscription(self->selected);
    DropSubscription(self->participants);
    // These events were queued but never delivered. They are freed without being reported, and
    // before the queue that holds them goes.
    for (Event* event : self->events.Get()) FreeEvent(self, event);
    self->events.Destroy();
    // Still set if the focus left but LeaveAnswered did not run.
    if (self->endedByFocus)
        FreeEvent(self, self->endedByFocus);
    RuxStringDestruct(&self->meshId);
    RuxStringDestruct(&self->conference);
    RuxSubscriptionListenerDestruct(&self->subscriptionListener);
    RuxCmcpDialogDestruct(&self->dialog);
    RuxConferenceMembershipDestruct(&self->interface);
    RuxRefCounterDestruct(&self->counter);
    RuxMutexDestruct(&self->listenerMutex);
    RuxMutexDestruct(&self->stateMutex);
}

// Works once, from the idle state; a later call returns false. True means only that the command
// was sent: the listener hears of success when the focus accepts, and of failure when the join is
// answered or rejected.
bool RuxCmcpMembershipJoin(RuxConferenceMembership* membership)
{
    RuxCmcpMembership* self = FromInterface(membership);
    {
        RuxMutexGuard guard(&self->stateMutex);
        if (self->state != RUX_CMCPMEMBERSHIPSTATE_IDLE)
            return false;
        // Set before sending, so that an answer or verdict arriving before SendBody returns finds
        // the membership joining.
        self->state = RUX_CMCPMEMBERSHIPSTATE_JOINING;
    }
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpConferenceJoin join;
    bool sent = false;
    if (RuxCmcpConferenceJoinConstruct(&join, &self->conference, allocator))
    {
        RuxCmcpCommandBody body;
        // The mesh id is added only for a membership with a mesh; if adding it fails, no join is
        // sent.
        if ((!self->hasMesh || RuxCmcpConferenceJoinSetMeshId(&join, &self->meshId)) &&
            RuxCmcpCommandBodyConstructConferenceJoin(&body, &join, allocator))
        {
            sent = SendBody(self, &body, RuxCmcpMembershipOnJoinAnswer);
            RuxCmcpCommandBodyDestruct(&body);
        }
        RuxCmcpConferenceJoinDestruct(&join);
    }
    if (sent)
        return true;
    bool remove = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        // A failed send is told by the return value, without an event. The state is checked again
        // because the lock was released: an abandon in between has already terminated the
        // membership and removed the dialog.
        if (self->state == RUX_CMCPMEMBERSHIPSTATE_JOINING)
        {
            self->state = RUX_CMCPMEMBERSHIPSTATE_TERMINATED;
            remove = true;
        }
    }
    if (remove)
        RemoveDialog(self);
    return false;
}

// Turns the answer into a join result, decides on the next step under the lock and carries it out
// afterwards. A positive answer is not reported, since the listener hears of the join when the
// focus accepts.
void RuxCmcpMembershipOnJoinAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                   RuxTransaction*, bool noResponse)
{
    RuxCmcpMembership* self = FromDialog(dialog);
    uint32_t result;
    const RuxUint* focusId = nullptr;
    if (!reply)
    {
        // No reply means either that the focus stayed silent or that the command failed in another
        // way.
        result = noResponse ? RUX_CONFERENCEMEMBERSHIP_JOIN_NO_ANSWER
                            : RUX_CONFERENCEMEMBERSHIP_JOIN_NO_DIALOG;
    }
    else
    {
        const int32_t code = *RuxCmcpReplyGetResult(reply);
        focusId = RuxProtocolDialogIdGetRemote(RuxCmcpReplyGetDialogId(reply));
        // The exact codes are tested before the range, otherwise 403 and 460 would fall under the
        // general 4xx refusal. Examples: 404 gives REFUSED_4XX, 500 gives REFUSED_OTHER, and 200
        // without a remote dialog id gives NO_DIALOG.
        if (code == kResultOk)
            result =
                focusId ? RUX_CONFERENCEMEMBERSHIP_JOINED : RUX_CONFERENCEMEMBERSHIP_JOIN_NO_DIALOG;
        else if (code == 403)
            result = RUX_CONFERENCEMEMBERSHIP_JOIN_REJECTED;
        else if (code == 460)
            result = RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_460;
        else if (code == 560)
            result = RUX_CONFERENCEMEMBERSHIP_JOIN_CONFERENCE_FULL;
        else if (code >= 400 && code <= 499)
            result = RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_4XX;
        else
            result = RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_OTHER;
    }

    // The choice is stored and acted on after the lock is released, because LeaveStepDone and
    // Deliver take the state mutex themselves.
    enum
    {
        kNothing,
        kSendLeave,
        kStepDone,
        kFailed,
    } action = kNothing;
    Event* event = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        if (result == RUX_CONFERENCEMEMBERSHIP_JOINED)
        {
            // The result is JOINED only if focusId is not null. The id is stored in whatever state
            // the membership is, as the focus may have accepted already, and before a pending
            // leave is sent over the dialog.
            RuxCmcpDialogSetRemoteId(dialog, *focusId);
            if (self->state == RUX_CMCPMEMBERSHIPSTATE_JOINING)
            {
                self->state = RUX_CMCPMEMBERSHIPSTATE_JOINED;
            }
            else if (self->state == RUX_CMCPMEMBERSHIPSTATE_LEAVEPENDING)
            {
                self->state = RUX_CMCPMEMBERSHIPSTATE_LEAVING;
                action = kSendLeave;
            }
        }
        else if (self->state == RUX_CMCPMEMBERSHIPSTATE_JOINING)
        {
            self->state = RUX_CMCPMEMBERSHIPSTATE_TERMINATED;
            event = NewEvent(self, kJoinResult, result);
            deliver = Enqueue(self, event);
            action = kFailed;
        }
        else if (self->state == RUX_CMCPMEMBERSHIPSTATE_LEAVEPENDING)
        {
            // The join failed while a leave was waiting for it. There is nothing left to leave, so
            // the step counts as done and the listener gets kLeft instead of a failed join.
            self->state = RUX_CMCPMEMBERSHIPSTATE_LEAVING;
            action = kStepDone;
        }
    }
    switch (action)
    {
        case kSendLeave:
            // Without a sent command no answer will settle the step, so it is settled here as
            // failed and kLeft is reported as unclean.
            if (!SendLeave(self))
                LeaveStepDone(self, false);
            break;
        case kStepDone:
            LeaveStepDone(self, true);
            break;
        case kFailed:
            if (deliver)
                Deliver(self, event);
            RemoveDialog(self);
            break;
        default:
            break;
    }
}

// Entry point for commands from the focus. Kinds not listed are answered with 402; generic data
// leaves the reply untouched, even when it is dropped.
void RuxCmcpMembershipProcessCommand(RuxCmcpDialog* dialog, const char*,
                                     const RuxCmcpCommand* command, RuxCmcpReply* reply)
{
    RuxCmcpMembership* self = FromDialog(dialog);
    const RuxCmcpCommandBody* body = RuxCmcpCommandGetBody(command);
    switch (RuxCmcpCommandBodyGetKind(body))
    {
        case RUXCMCPCOMMANDBODY_conferenceAccept:
            ProcessAcceptOrReject(self, true, reply);
            break;
        case RUXCMCPCOMMANDBODY_conferenceReject:
            ProcessAcceptOrReject(self, false, reply);
            break;
        case RUXCMCPCOMMANDBODY_conferenceLeave:
            ProcessLeave(self, reply);
            break;
        case RUXCMCPCOMMANDBODY_genericCommand:
            ProcessGenericCommand(self, RuxCmcpCommandBodyGetGenericCommand(body));
            break;
        default:
            RuxCmcpReplySetResult(reply, kResultProtocolViolation);
            break;
    }
}

// Returns true when the leave has begun or is waiting for the join to be answered; its end then
// comes as kLeft. On false there will be no kLeft from this call, even if it moved the membership
// to terminated.
bool RuxCmcpMembershipLeave(RuxConferenceMembership* membership)
{
    RuxCmcpMembership* self = FromInterface(membership);
    {
        RuxMutexGuard guard(&self->stateMutex);
        switch (self->state)
        {
            case RUX_CMCPMEMBERSHIPSTATE_ACTIVE:
                self->state = RUX_CMCPMEMBERSHIPSTATE_LEAVING;
                // Two subscriptions and the leave answer make 3 steps, the mesh subscription a
                // fourth. The count is set before the requests go out, so that a quick answer is
                // not lost.
                self->pending = self->hasMesh ? 4 : 3;
                break;
            case RUX_CMCPMEMBERSHIPSTATE_JOINED:
                self->state = RUX_CMCPMEMBERSHIPSTATE_LEAVING;
                self->pending = 1;
                break;
            case RUX_CMCPMEMBERSHIPSTATE_JOINING:
                // The leave cannot be sent before the join answer has brought the remote dialog
                // id. RuxCmcpMembershipOnJoinAnswer sends it then, unless the focus settles it
                // earlier.
                self->state = RUX_CMCPMEMBERSHIPSTATE_LEAVEPENDING;
                self->pending = 1;
                return true;
            default:
                return false;
        }
    }
    // Every step is tried, even after one failed.
    bool all = RuxSubscriptionUnsubscribe(self->participants);
    // The call stands left of the && so that it runs even when all is already false.
    all = RuxSubscriptionUnsubscribe(self->selected) && all;
    if (self->hasMesh)
        all = RuxSubscriptionUnsubscribe(self->meshes) && all;
    all = SendLeave(self) && all;
    if (all)
        return true;
    bool remove = false;
    {
        RuxMutexGuard guard(&self->stateMutex);
        // Steps that did start may still finish later; with the state terminated, LeaveStepDone no
        // longer reports them. If another thread ended the membership in the meantime, it removes
        // the dialog itself.
        if (self->state == RUX_CMCPMEMBERSHIPSTATE_LEAVING)
        {
            self->state = RUX_CMCPMEMBERSHIPSTATE_TERMINATED;
            remove = true;
        }
    }
    if (remove)
        RemoveDialog(self);
    return false;
}

// Any reply counts as success, whatever its result code; only a missing reply makes the leave
// unclean.
void RuxCmcpMembershipOnLeaveAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                    RuxTransaction*, bool)
{
    LeaveStepDone(FromDialog(dialog), reply != nullptr);
}

// Ends the membership at once, without telling the focus and without a report to the listener. It
// may be called in every state.
void RuxCmcpMembershipAbandon(RuxConferenceMembership* membership)
{
    RuxCmcpMembership* self = FromInterface(membership);
    RuxCmcpMembershipState old;
    {
        RuxMutexGuard guard(&self->stateMutex);
        old = self->state;
        self->state = RUX_CMCPMEMBERSHIPSTATE_TERMINATED;
    }
    {
        // Deliver reads the listener under this mutex. Once it is taken, a callback on another
        // thread has returned, and events still queued are freed without a call.
        RuxMutexGuard guard(&self->listenerMutex);
        self->listener = nullptr;
    }
    // If the membership was already terminated, the path that ended it takes care of the dialog.
    if (old != RUX_CMCPMEMBERSHIPSTATE_TERMINATED)
        RemoveDialog(self);
}

bool RuxCmcpMembershipShowOn(RuxConferenceMembership* membership, uint32_t sourceId,
                             const RuxShowParameters* parameters)
{
    return SendShow(membership, sourceId, RUXCMCPSTREAMSTATE_on, parameters);
}

// The automatic and the off state take no parameters; only RuxCmcpMembershipShowOn passes them on.
bool RuxCmcpMembershipShowAuto(RuxConferenceMembership* membership, uint32_t sourceId)
{
    return SendShow(membership, sourceId, RUXCMCPSTREAMSTATE_auto, nullptr);
}

bool RuxCmcpMembershipShowOff(RuxConferenceMembership* membership, uint32_t sourceId)
{
    return SendShow(membership, sourceId, RUXCMCPSTREAMSTATE_off, nullptr);
}

// Asks for a number of audio streams, which the focus is to choose by the loudest speaker. The
// call returns whether the command was sent.
bool RuxCmcpMembershipSetAudioCount(RuxConferenceMembership* membership, uint32_t count)
{
    RuxCmcpMembership* self = FromInterface(membership);
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpDynamicAudio audio;
    if (!RuxCmcpDynamicAudioConstruct(
            &audio, count, RUXCMCPDYNAMICAUDIOSTREAMSELECTIONPOLICY_loudestSpeaker, allocator))
        return false;
    RuxCmcpConferenceShowSelected selected;
    bool sent = false;
    if (RuxCmcpConferenceShowSelectedConstruct(&selected, allocator))
    {
        if (RuxCmcpConferenceShowSelectedSetAudio(&selected, &audio))
            sent = SendShowSelected(self, &selected);
        RuxCmcpConferenceShowSelectedDestruct(&selected);
    }
    RuxCmcpDynamicAudioDestruct(&audio);
    return sent;
}

// Sends the on or off state of the video generations as one command. Entry i of numbers, flags and
// parameters belongs together. Null numbers mean that entry i is generation i, null flags that
// defaultOn applies to every entry, null parameters that none are sent.
bool RuxCmcpMembershipSetGenerations(RuxConferenceMembership* membership, const uint32_t* numbers,
                                     const uint8_t* flags, bool defaultOn,
                                     const RuxShowParameters* parameters, uint32_t count,
                                     bool offForMissing)
{
    RuxCmcpMembership* self = FromInterface(membership);
    RuxAllocator* allocator = self->stack->allocator;
    // Marks a generation without an entry. No valid index can equal it, as i stays below count.
    constexpr uint32_t kMissing = UINT32_MAX;
    uint32_t slots[kGenerationCount];
    for (uint32_t& slot : slots) slot = kMissing;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Numbers above 95 are ignored, and of duplicates the last entry wins. Example: numbers 5,
        // 2, 5 with flags 1, 0, 0 store index 2 for generation 5 and index 1 for generation 2, so
        // both are sent as off.
        const uint32_t g = numbers ? numbers[i] : i;
        if (g < kGenerationCount)
            slots[g] = i;
    }

    RuxCmcpDynamicVideo video;
    if (!RuxCmcpDynamicVideoConstruct(&video, allocator))
        return false;
    RuxVector_RuxCmcpGeneration generations;
    RuxVector_RuxCmcpGenerationConstructDefault(&generations, allocator);
    bool ok = true;
    // Walking the table instead of the input gives each generation at most once and in ascending
    // order.
    for (uint32_t g = 0; g < kGenerationCount && ok; ++g)
    {
        const uint32_t i = slots[g];
        // With offForMissing set, generations without an entry are sent as off. A count of 0 then
        // switches off all 96; without it, such generations are not mentioned in the command.
        if (i == kMissing && !offForMissing)
            continue;
        // The check for kMissing has to come first, because it keeps the marker from being used as
        // an index into flags.
        const bool on = i != kMissing && (flags ? flags[i] != 0 : defaultOn);
        RuxCmcpGeneration generation;
        if (!RuxCmcpGenerationConstruct(&generation, g,
                                        on ? RUXCMCPGENERATIONSTATE_on : RUXCMCPGENERATIONSTATE_off,
                                        allocator))
        {
            ok = false;
            break;
        }
        // Parameters are looked up by entry index, not by generation number, and only for a
        // generation that is on, where the index is known to be valid.
        if (on && parameters && !RuxShowParametersIsEmpty(&parameters[i]))
        {
            RuxProtocolShowParameters converted;
            ok = RuxProtocolShowParametersConstructFromShowParameters(&converted, &parameters[i],
                                                                      allocator) != nullptr;
            if (ok)
            {
                ok = RuxCmcpGenerationSetParams(&generation, &converted) != nullptr;
                RuxProtocolShowParametersDestruct(&converted);
            }
        }
        // The generation is destroyed on the next line whether or not it was added; a failure ends
        // the loop through ok.
        ok = ok && RuxVector_RuxCmcpGenerationPushBack(&generations, &generation);
        RuxCmcpGenerationDestruct(&generation);
    }
    bool sent = false;
    // One failed generation cancels the whole command, so the focus never gets a partial list.
    if (ok && RuxCmcpDynamicVideoSetGeneration(&video, &generations))
        sent = SendVideo(self, &video);
    RuxVector_RuxCmcpGenerationDestruct(&generations);
    RuxCmcpDynamicVideoDestruct(&video);
    return sent;
}

// Policy 1 hides the own picture and 2 shows it only if there is no other; 0 and every other value
// show it.
bool RuxCmcpMembershipSetSelfViewPolicy(RuxConferenceMembership* membership, uint32_t policy)
{
    RuxCmcpMembership* self = FromInterface(membership);
    RuxCmcpDynamicVideo video;
    if (!RuxCmcpDynamicVideoConstruct(&video, self->stack->allocator))
        return false;
    RuxCmcpSelfViewPolicy value = RUXCMCPSELFVIEWPOLICY_Show_Self;
    if (policy == 1)
        value = RUXCMCPSELFVIEWPOLICY_Hide_Self;
    else if (policy == 2)
        value = RUXCMCPSELFVIEWPOLICY_Show_Self_If_No_Other;
    bool sent = false;
    if (RuxCmcpDynamicVideoSetPolicy(&video, value))
        sent = SendVideo(self, &video);
    RuxCmcpDynamicVideoDestruct(&video);
    return sent;
}

// Sends a video part that carries this policy alone. True means that the command was sent.
bool RuxCmcpMembershipSetDynamicViewPolicy(RuxConferenceMembership* membership,
                                           bool showEvenIfStatic)
{
    RuxCmcpMembership* self = FromInterface(membership);
    RuxCmcpDynamicVideo video;
    if (!RuxCmcpDynamicVideoConstruct(&video, self->stack->allocator))
        return false;
    bool sent = false;
    if (RuxCmcpDynamicVideoSetDynamicViewPolicy(
            &video, showEvenIfStatic ? RUXCMCPDYNAMICVIEWPOLICY_Show_Even_If_Statically_Viewed
                                     : RUXCMCPDYNAMICVIEWPOLICY_Show_If_Not_Statically_Viewed))
        sent = SendVideo(self, &video);
    RuxCmcpDynamicVideoDestruct(&video);
    return sent;
}

// Sends application data to the focus, in the same two states in which ProcessGenericCommand
// accepts it. Null source and destination are left off the command, a null protocol becomes an
// empty string.
bool RuxCmcpMembershipSendGenericData(RuxConferenceMembership* membership, const char* source,
                                      const char* destination, const char* protocol,
                                      const char* content, uint32_t length)
{
    RuxCmcpMembership* self = FromInterface(membership);
    {
        // The lock covers only the check, so the state may change before the command is sent.
        RuxMutexGuard guard(&self->stateMutex);
        if (self->state != RUX_CMCPMEMBERSHIPSTATE_JOINING &&
            self->state != RUX_CMCPMEMBERSHIPSTATE_ACTIVE)
            return false;
    }
    RuxAllocator* allocator = self->stack->allocator;
    RuxString text;
    // With null content the length is ignored and an empty text is sent.
    if (!RuxStringConstructCStrLen(&text, content ? content : "", content ? length : 0, allocator))
        return false;
    RuxCmcpGenericCommand command;
    bool sent = false;
    if (RuxCmcpGenericCommandConstructCStr(&command, RuxStringCStr(&text), protocol ? protocol : "",
                                           allocator))
    {
        RuxCmcpCommandBody body;
        bool ok = true;
        // One scratch string serves source and destination in turn. It is destroyed before the
        // body is built, and a failed source keeps the destination from being tried.
        RuxString field;
        RuxStringConstructDefault(&field, allocator);
        if (source)
            ok = RuxStringAssignCStr(&field, source) &&
                 RuxCmcpGenericCommandSetSource(&command, &field);
        if (ok && destination)
            ok = RuxStringAssignCStr(&field, destination) &&
                 RuxCmcpGenericCommandSetDestination(&command, &field);
        RuxStringDestruct(&field);
        if (ok && RuxCmcpCommandBodyConstructGenericCommand(&body, &command, allocator))
        {
            sent = SendBody(self, &body, nullptr);
            RuxCmcpCommandBodyDestruct(&body);
        }
        RuxCmcpGenericCommandDestruct(&command);
    }
    RuxStringDestruct(&text);
    return sent;
}
