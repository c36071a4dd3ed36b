/*
 * Keeps a client's view of a conference: its roster, the participants the focus selected, and the
 * shorter list shown to the user. Membership events arrive through the listener functions, change
 * this model under c->mutex and describe each change in a change list. Claim makes one thread the
 * deliverer and queues other lists behind it, and Dispatch then runs the callbacks without
 * c->mutex. The local participant and the application therefore hear changes one list at a time,
 * in the order they were claimed. The public calls move the state through join, leave and end, or
 * pass requests to the membership through a counted reference.
 */
#include "RuxClientConference.h"

#include <new>

#include "RuxAssert.h"
#include "RuxClient.h"
#include "RuxLocalParticipant.h"
#include "RuxLog.h"

namespace
{
RuxLogCategory Category()
{
    return RuxClientGetLogCategory();
}
}  // namespace

// ---- Change elements ----

RuxParticipantChange* RuxParticipantChangeConstruct(RuxParticipantChange* change,
                                                    const RuxRemoteParticipant* participant,
                                                    uint32_t kind, RuxAllocator* allocator)
{
    // The three source vectors start empty; AddParticipant, RemoveParticipant and
    // UpdateParticipant fill the ones their kind of change needs once the change is stored in its
    // list.
    RuxRemoteParticipantConstructCopy(&change->participant, participant);
    change->kind = kind;
    RuxVectorConstructDefault(&change->addedSources, allocator);
    RuxVectorConstructDefault(&change->removedSources, allocator);
    RuxVectorConstructDefault(&change->updatedSources, allocator);
    return change;
}

// The vectors are copied first because those steps can fail, and each failure destroys the vectors
// already built. The participant comes last, so no failure path has to release it. On null, change
// holds nothing and must not be destructed.
RuxParticipantChange* RuxParticipantChangeConstructCopy(RuxParticipantChange* change,
                                                        const RuxParticipantChange* other)
{
    if (!RuxVectorConstructCopy(&change->addedSources, &other->addedSources))
        return nullptr;
    if (!RuxVectorConstructCopy(&change->removedSources, &other->removedSources))
    {
        RuxVectorDestruct(&change->addedSources);
        return nullptr;
    }
    if (!RuxVectorConstructCopy(&change->updatedSources, &other->updatedSources))
    {
        RuxVectorDestruct(&change->removedSources);
        RuxVectorDestruct(&change->addedSources);
        return nullptr;
    }
    RuxRemoteParticipantConstructCopy(&change->participant, &other->participant);
    change->kind = other->kind;
    return change;
}

// Copies first and swaps afterwards, so a failed copy returns null and leaves change with its old
// contents. After the swap the temporary holds the old contents and destroys them.
RuxParticipantChange* RuxParticipantChangeAssign(RuxParticipantChange* change,
                                                 const RuxParticipantChange* other)
{
    if (change == other)
        return change;
    RuxParticipantChange copy;
    if (!RuxParticipantChangeConstructCopy(&copy, other))
        return nullptr;
    RuxParticipantChangeSwap(change, &copy);
    RuxParticipantChangeDestruct(&copy);
    return change;
}

void RuxParticipantChangeDestruct(RuxParticipantChange* change)
{
    RuxVectorDestruct(&change->updatedSources);
    RuxVectorDestruct(&change->removedSources);
    RuxVectorDestruct(&change->addedSources);
    RuxRemoteParticipantDestruct(&change->participant);
}

// Compares identity, not contents: two changes with the same participant, kind and sources still
// count as different unless they are the same object.
bool RuxParticipantChangeEqual(const RuxParticipantChange* a, const RuxParticipantChange* b)
{
    return a == b;
}

// Defines no order. With false for each pair, neither of two changes comes before the other, so
// sorting by this function carries no meaning.
bool RuxParticipantChangeLess(const RuxParticipantChange*, const RuxParticipantChange*)
{
    return false;
}

bool RuxParticipantChangeSwap(RuxParticipantChange* a, RuxParticipantChange* b)
{
    // Member-wise: handles and same-allocator vectors swap without allocating.
    RuxRemoteParticipantSwap(&a->participant, &b->participant);
    const uint32_t kind = a->kind;
    a->kind = b->kind;
    b->kind = kind;
    std::swap(a->addedSources, b->addedSources);
    std::swap(a->removedSources, b->removedSources);
    std::swap(a->updatedSources, b->updatedSources);
    return true;
}

RuxParticipantSelection* RuxParticipantSelectionConstruct(RuxParticipantSelection* selection,
                                                          const RuxRemoteParticipant* participant,
                                                          int32_t oldGeneration,
                                                          int32_t newGeneration)
{
    RuxRemoteParticipantConstructCopy(&selection->participant, participant);
    selection->oldGeneration = oldGeneration;
    selection->newGeneration = newGeneration;
    return selection;
}

RuxParticipantSelection* RuxParticipantSelectionConstructCopy(RuxParticipantSelection* selection,
                                                              const RuxParticipantSelection* other)
{
    return RuxParticipantSelectionConstruct(selection, &other->participant, other->oldGeneration,
                                            other->newGeneration);
}

// Unlike a change, a selection holds no vectors, so the members are assigned in place and there is
// no failure to report.
RuxParticipantSelection* RuxParticipantSelectionAssign(RuxParticipantSelection* selection,
                                                       const RuxParticipantSelection* other)
{
    RuxRemoteParticipantAssign(&selection->participant, &other->participant);
    selection->oldGeneration = other->oldGeneration;
    selection->newGeneration = other->newGeneration;
    return selection;
}

void RuxParticipantSelectionDestruct(RuxParticipantSelection* selection)
{
    RuxRemoteParticipantDestruct(&selection->participant);
}

bool RuxParticipantSelectionEqual(const RuxParticipantSelection* a,
                                  const RuxParticipantSelection* b)
{
    // Compares by value: the same participant with a different old or new generation is a
    // different selection.
    return RuxRemoteParticipantEqual(&a->participant, &b->participant) &&
           a->oldGeneration == b->oldGeneration && a->newGeneration == b->newGeneration;
}

bool RuxParticipantSelectionLess(const RuxParticipantSelection*, const RuxParticipantSelection*)
{
    return false;
}

bool RuxParticipantSelectionSwap(RuxParticipantSelection* a, RuxParticipantSelection* b)
{
    RuxRemoteParticipantSwap(&a->participant, &b->participant);
    std::swap(a->oldGeneration, b->oldGeneration);
    std::swap(a->newGeneration, b->newGeneration);
    return true;
}

// ---- Change lists ----

RuxParticipantChangeList* RuxParticipantChangeListConstruct(RuxParticipantChangeList* list,
                                                            RuxAllocator* allocator)
{
    // A new list is empty and carries no event. Delivered as it stands it calls no callback, so a
    // caller may claim a list without checking whether anything was recorded in it.
    RuxVectorConstructDefault(&list->changes, allocator);
    RuxDequeConstruct(&list->selections, allocator);
    list->selectedCount = 0;
    list->event = RUX_PARTICIPANTCHANGELIST_NO_EVENT;
    list->eventValue = 0;
    return list;
}

void RuxParticipantChangeListDestruct(RuxParticipantChangeList* list)
{
    RuxDequeDestruct(&list->selections);
    RuxVectorDestruct(&list->changes);
}

// Stores a change without sources and returns the stored element, so that the caller can fill its
// source vectors in place. Use the pointer before adding another change, since a growing vector
// may move its elements. Null means nothing was stored.
RuxParticipantChange* RuxParticipantChangeListAddChange(RuxParticipantChangeList* list,
                                                        const RuxRemoteParticipant* participant,
                                                        uint32_t kind, RuxAllocator* allocator)
{
    RuxParticipantChange change;
    RuxParticipantChangeConstruct(&change, participant, kind, allocator);
    const bool stored = RuxVectorPushBack(&list->changes, &change);
    // The local change is destroyed whether or not the push worked; what the list keeps is its own
    // element.
    RuxParticipantChangeDestruct(&change);
    return stored ? RuxVectorBack(&list->changes) : nullptr;
}

// The side of the deque sets the order in which the application sees the entries.
// UpdateUserSelectedList puts participants that leave or move at the front and newly selected ones
// at the back.
bool RuxParticipantChangeListAddSelection(RuxParticipantChangeList* list,
                                          const RuxRemoteParticipant* participant,
                                          int32_t oldGeneration, int32_t newGeneration,
                                          bool atFront)
{
    RuxParticipantSelection selection;
    RuxParticipantSelectionConstruct(&selection, participant, oldGeneration, newGeneration);
    const bool stored = atFront ? RuxDequePushFront(&list->selections, &selection)
                                : RuxDequePushBack(&list->selections, &selection);
    RuxParticipantSelectionDestruct(&selection);
    return stored;
}

namespace
{
// The membership hands back the base listener it was given. The cast is valid only while base sits
// at the very start of RuxClientConferenceListener, whose owner is set in
// RuxClientConferenceConstruct.
RuxClientConference* Of(RuxConferenceMembershipListener* listener)
{
    return reinterpret_cast<RuxClientConferenceListener*>(listener)->owner;
}

// Returns null after logging when memory runs out. Each caller decides what that means: the roster
// and selection reports leave the model alone, while ending or leaving goes on without a report.
RuxParticipantChangeList* NewChangeList(RuxClientConference* c)
{
    void* storage = RuxAllocatorAllocate(c->allocator, sizeof(RuxParticipantChangeList));
    if (!storage)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "No memory for a conference change list");
        return nullptr;
    }
    return RuxParticipantChangeListConstruct(new (storage) RuxParticipantChangeList, c->allocator);
}

// Undoes NewChangeList in reverse: the contents first, then the C++ object, then the storage, with
// the same size that was allocated.
void FreeChangeList(RuxClientConference* c, RuxParticipantChangeList* list)
{
    RuxParticipantChangeListDestruct(list);
    list->~RuxParticipantChangeList();
    RuxAllocatorDeallocate(c->allocator, list, sizeof(RuxParticipantChangeList));
}

// Mutex held. True when the caller is to deliver the list; otherwise it is queued (or, when it
// cannot be queued, freed: a delivery is running and nothing can hold the list for it).
bool Claim(RuxClientConference* c, RuxParticipantChangeList* list)
{
    if (!list)
        return false;
    // The flag is tested and set under c->mutex, so one thread at a time becomes the deliverer. A
    // callback that causes a new change finds the flag set, so its list is queued and delivered
    // after the current one instead of nested inside it.
    if (!c->delivering)
    {
        c->delivering = true;
        return true;
    }
    void* pointer = list;
    if (!RuxDequePushBack(&c->pendingChanges, &pointer))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "No memory to queue a conference change list");
        FreeChangeList(c, list);
    }
    return false;
}

// Runs with deliveryMutex held but c->mutex free, so a callback can call functions here that take
// c->mutex. The order is fixed: selections, then each change with its sources, then the event. A
// participant that leaves is thus reported as unselected before it is reported as removed.
void Deliver(RuxClientConference* c, RuxParticipantChangeList* list)
{
    const size_t selections = RuxDequeSize(&list->selections);
    if (selections != 0 && c->selectionChangedCallback)
    {
        // Two lists of at most 24 give at most 48 entries.
        RuxClientConferenceSelectionEntry entries[2 * RUX_CLIENTCONFERENCE_MAX_SELECTED];
        // Generations reach the callback as unsigned numbers. RUX_CLIENTCONFERENCE_NOT_SELECTED is
        // converted the same way, so a receiver has to compare with the converted value.
        uint32_t oldGenerations[2 * RUX_CLIENTCONFERENCE_MAX_SELECTED];
        uint32_t newGenerations[2 * RUX_CLIENTCONFERENCE_MAX_SELECTED];
        const size_t n = std::min<size_t>(selections, 2 * RUX_CLIENTCONFERENCE_MAX_SELECTED);
        for (size_t i = 0; i < n; ++i)
        {
            RuxParticipantSelection* s = RuxDequeAt(&list->selections, i);
            // Entries point into the list, which Dispatch frees after this delivery. A callback
            // that needs a participant for longer must make its own copy, and the same goes for
            // the changes and sources passed below.
            entries[i].participant = &s->participant;
            oldGenerations[i] = static_cast<uint32_t>(s->oldGeneration);
            newGenerations[i] = static_cast<uint32_t>(s->newGeneration);
        }
        // n counts the entries that changed, while selectedCount is the length of the resulting
        // user list. One participant leaving a list of three with the others keeping their places
        // would give n = 1 and selectedCount = 2.
        c->selectionChangedCallback(c, entries, oldGenerations, newGenerations,
                                    static_cast<uint32_t>(n), list->selectedCount, c->userData);
    }
    // The local participant is told of each step before the application's callback for it, so the
    // callback finds the local side already up to date. It may be null, as may any callback.
    RuxLocalParticipant* lp = c->localParticipant;
    for (size_t i = 0; i < RuxVectorSize(&list->changes); ++i)
    {
        RuxParticipantChange* change = RuxVectorAt(&list->changes, i);
        // An addition is announced before its sources and a removal after them, so a source is
        // reported only while its participant is known to the receiver.
        if (change->kind == RUX_PARTICIPANTCHANGE_ADDED)
        {
            if (lp)
                RuxLocalParticipantOnParticipantAdded(lp, &change->participant);
            if (c->participantAddedCallback)
                c->participantAddedCallback(c, change, c->userData);
        }
        for (size_t k = 0; k < RuxVectorSize(&change->addedSources); ++k)
        {
            RuxRemoteSource* source = RuxVectorAt(&change->addedSources, k);
            if (lp)
                RuxLocalParticipantAddRemoteSource(lp, source);
            if (c->sourceAddedCallback)
                c->sourceAddedCallback(c, change, source, c->userData);
        }
        for (size_t k = 0; k < RuxVectorSize(&change->removedSources); ++k)
        {
            RuxRemoteSource* source = RuxVectorAt(&change->removedSources, k);
            if (lp)
                RuxLocalParticipantRemoveRemoteSource(lp, source);
            if (c->sourceRemovedCallback)
                c->sourceRemovedCallback(c, change, source, c->userData);
        }
        for (size_t k = 0; k < RuxVectorSize(&change->updatedSources); ++k)
        {
            RuxRemoteSource* source = RuxVectorAt(&change->updatedSources, k);
            if (lp)
                RuxLocalParticipantUpdateRemoteSource(lp, source);
            if (c->sourceUpdatedCallback)
                c->sourceUpdatedCallback(c, change, source, c->userData);
        }
        // The participant's own removal or update closes the change: by now its source callbacks
        // have run, so the receiver sees the finished set of sources.
        if (change->kind == RUX_PARTICIPANTCHANGE_REMOVED)
        {
            if (lp)
                RuxLocalParticipantOnParticipantRemoved(lp, &change->participant);
            if (c->participantRemovedCallback)
                c->participantRemovedCallback(c, change, c->userData);
        }
        else if (change->kind == RUX_PARTICIPANTCHANGE_UPDATED)
        {
            if (lp)
                RuxLocalParticipantOnParticipantUpdated(lp, &change->participant);
            if (c->participantUpdatedCallback)
                c->participantUpdatedCallback(c, change, c->userData);
        }
    }
    // The event comes last. When a conference ends, the removals recorded in the same list have
    // been reported before endedCallback runs.
    switch (list->event)
    {
        case RUX_PARTICIPANTCHANGELIST_JOIN_RESULT:
            if (c->joinResultCallback)
                c->joinResultCallback(c, list->eventValue, c->userData);
            break;
        case RUX_PARTICIPANTCHANGELIST_LEAVE_RESULT:
            // OnLeft stores a one-byte answer, so the low byte holds the whole value: 0 gives
            // false, anything else true.
            if (c->leaveResultCallback)
                c->leaveResultCallback(c, (list->eventValue & 0xff) != 0, c->userData);
            break;
        case RUX_PARTICIPANTCHANGELIST_ENDED:
            if (c->endedCallback)
                c->endedCallback(c, list->eventValue, c->userData);
            break;
        default:
            break;
    }
}

// Mutex not held: the delivery loop of a claimed list.
void Dispatch(RuxClientConference* c, RuxParticipantChangeList* list)
{
    // Delivers the claimed list and then whatever was queued meanwhile, until the queue is empty.
    // The caller must have got true from Claim; two threads in this loop could deliver lists out
    // of order.
    while (list)
    {
        // closed is read under deliveryMutex, the same lock RuxClientConferenceEndNow sets it
        // under. Once it is set, lists are still taken from the queue and freed, but none reaches
        // a callback.
        RuxMutexLock(&c->deliveryMutex);
        if (!c->closed)
            Deliver(c, list);
        RuxMutexUnlock(&c->deliveryMutex);
        FreeChangeList(c, list);
        list = nullptr;
        // Finding the queue empty and clearing delivering happen under one lock. If the lock were
        // released in between, Claim could queue a list behind a deliverer that is about to stop,
        // and the list would wait for some later change. The guard ends with the loop body, so the
        // next delivery runs without c->mutex.
        RuxMutexGuard guard(&c->mutex);
        if (RuxDequeEmpty(&c->pendingChanges))
            c->delivering = false;
        else
        {
            list = static_cast<RuxParticipantChangeList*>(*RuxDequeFront(&c->pendingChanges));
            RuxDequePopFront(&c->pendingChanges);
        }
    }
}

// Mutex held: rebuilds the user-selected list from the server-selected one into list.
void UpdateUserSelectedList(RuxClientConference* c, RuxParticipantChangeList* list)
{
    // These pointers refer to elements of c->selectedParticipants, which must not change before
    // the loops below are done.
    RuxRemoteParticipant* server[RUX_CLIENTCONFERENCE_MAX_SELECTED];
    const size_t serverCount = std::min<size_t>(RuxVectorSize(&c->selectedParticipants),
                                                RUX_CLIENTCONFERENCE_MAX_SELECTED);
    size_t chosen = 0;
    for (size_t i = 0; i < serverCount && chosen < c->selectedListSize; ++i)
    {
        RuxRemoteParticipant* p = RuxVectorAt(&c->selectedParticipants, i);
        // Filters out the user's own entry and stops at the size the user asked for. Policy 0
        // keeps self, policy 2 keeps it only when it is the whole selection, and other values drop
        // it. With policy 2, size 2 and a selection of self, A, B, C, the result is A, B with
        // generations 0 and 1; a selection of self alone stays.
        if (!RuxRemoteParticipantIsSelf(p) || c->selfViewLoopbackPolicy == 0 ||
            (c->selfViewLoopbackPolicy == 2 && serverCount == 1))
            server[chosen++] = p;
    }
    RuxVector_RuxRemoteParticipant fresh;
    RuxVectorConstructDefault(&fresh, c->allocator);
    // Room is reserved before any generation changes, so that the pushes in the loop below need no
    // more memory and the rebuild cannot stop halfway.
    if (!RuxVectorReserve(&fresh, chosen))
    {
        // Without room for the new list the old one stays as it is, generations included.
        RuxVectorDestruct(&fresh);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "No memory to rebuild the selected list");
        return;
    }
    list->selectedCount = 0;
    // Indexed by old generation, which is also the position in the old user list. An old member
    // whose flag stays false is no longer chosen and is unselected in the second loop.
    bool kept[RUX_CLIENTCONFERENCE_MAX_SELECTED] = {};
    for (size_t i = 0; i < chosen; ++i)
    {
        RuxRemoteParticipant* p = server[i];
        const int32_t g = RuxRemoteParticipantGetGeneration(p);
        const int32_t ni = static_cast<int32_t>(i);
        // Example: the old list is A, B, C and the new one C, A, D. C is recorded as 2 to 0 and A
        // as 0 to 1, both at the front, and D as newly selected with 2 at the back. The second
        // loop then puts B, 1 to not selected, at the front. The entries read B, A, C, D and
        // selectedCount is 3.
        if (g == RUX_CLIENTCONFERENCE_NOT_SELECTED)
            RuxParticipantChangeListAddSelection(list, p, g, ni, false);
        else
        {
            // A participant that keeps its place gets no entry, but it must still be marked as
            // kept or the second loop would unselect it.
            if (g != ni)
                RuxParticipantChangeListAddSelection(list, p, g, ni, true);
            if (g >= 0 && g < RUX_CLIENTCONFERENCE_MAX_SELECTED)
                kept[g] = true;
        }
        // The old generation has been read and recorded by now, so it can be overwritten. The code
        // relies on a generation set through one copy of a participant being visible through the
        // copies in the map and in the user list.
        RuxRemoteParticipantSetGeneration(p, ni);
        RUX_LOG(RUX_LOG_INFO, Category(), "%s is selected. Generation = %d",
                RuxRemoteParticipantGetName(p), ni);
        ++list->selectedCount;
        RuxVectorPushBack(&fresh, p);  // room reserved
    }
    // Walks the old list, where position j is the generation each member held. Those not marked as
    // kept lose their generation here, which also covers participants that have already left the
    // roster, since the old list still holds them.
    for (size_t j = 0; j < RuxVectorSize(&c->userSelectedParticipants); ++j)
    {
        if (j < RUX_CLIENTCONFERENCE_MAX_SELECTED && kept[j])
            continue;
        RuxRemoteParticipant* p = RuxVectorAt(&c->userSelectedParticipants, j);
        RuxParticipantChangeListAddSelection(list, p, static_cast<int32_t>(j),
                                             RUX_CLIENTCONFERENCE_NOT_SELECTED, true);
        RuxRemoteParticipantSetGeneration(p, RUX_CLIENTCONFERENCE_NOT_SELECTED);
        RUX_LOG(RUX_LOG_INFO, Category(), "%s is no longer selected.",
                RuxRemoteParticipantGetName(p));
    }
    // The new list goes in place as a whole, and fresh then destroys the old one. From here on,
    // position and generation agree again for each member.
    RuxVectorSwap(&c->userSelectedParticipants, &fresh);
    RuxVectorDestruct(&fresh);
}

// Drops a participant that is no longer recorded anywhere, breaking its source references.
void Discard(RuxRemoteParticipant* p, RuxAllocator* allocator)
{
    // The sources are moved into a temporary vector that dies at once, so the participant no
    // longer holds them.
    RuxVector_RuxRemoteSource sources;
    RuxVectorConstructDefault(&sources, allocator);
    RuxRemoteParticipantTakeRemoteSources(p, &sources);
    RuxVectorDestruct(&sources);
}

// Mutex held: the server-selected list from the focus's last selection, in its order, of the
// participants the roster holds. A URI the selection names twice (a program killed and started
// again is two members of the focus until the old one's session ends) keeps its first place only:
// the roster holds one participant per URI, and a second place would hand that participant two
// generations, the later naming's leaving unselecting the one that stays.
void ResolveSelected(RuxClientConference* c)
{
    RuxVectorClear(&c->selectedParticipants);
    for (size_t i = 0; i < RuxVectorSize(&c->selectedUris); ++i)
    {
        const RuxUri* uri = RuxVectorAt(&c->selectedUris, i);
        bool named = false;
        // Compares with the earlier names, not with the result, so the first naming decides the
        // place. With a, b, a and both in the roster, the result is a, b.
        for (size_t k = 0; k < i && !named; ++k)
            named = RuxUriEqual(RuxVectorAt(&c->selectedUris, k), uri);
        if (named)
            continue;
        // A name the roster lacks is passed over here but stays in c->selectedUris, so a later
        // call can give it its proper place once the participant has joined.
        auto it = RuxUnorderedMapFind(&c->participants, uri);
        if (it.link != RuxUnorderedMapEnd(&c->participants).link)
            RuxVectorPushBack(&c->selectedParticipants, &RuxListIteratorValue(it)->second);
    }
}

// Mutex held: whether the focus's last selection names the URI.
bool SelectedByFocus(RuxClientConference* c, const RuxUri* uri)
{
    for (size_t i = 0; i < RuxVectorSize(&c->selectedUris); ++i)
        if (RuxUriEqual(RuxVectorAt(&c->selectedUris, i), uri))
            return true;
    return false;
}

// Mutex held, once the roster's additions are in the map: the selection of the participants the
// focus selected before the roster had them, in a list of its own to claim after the additions'
// list (a selection is delivered before the changes of its own list, and whoever hears it must
// know the participant already). Null when nothing changes.
RuxParticipantChangeList* LateSelection(RuxClientConference* c)
{
    // Resolving the whole selection again, instead of appending the newcomer, puts it at the place
    // the focus named. If the focus named X, A and only A was known, A held generation 0; once X
    // joins, X gets 0 and A moves to 1.
    ResolveSelected(c);
    RuxParticipantChangeList* later = NewChangeList(c);
    if (!later)
        return nullptr;
    UpdateUserSelectedList(c, later);
    // No entries means that nobody was added, moved or unselected, for instance when the newcomer
    // falls beyond the list size the user asked for.
    if (RuxDequeEmpty(&later->selections))
    {
        FreeChangeList(c, later);
        return nullptr;
    }
    return later;
}

// Mutex held.
void AddParticipant(RuxClientConference* c, const RuxPerson* person, RuxParticipantChangeList* list)
{
    const RuxUri* uri = RuxPersonGetUri(person);
    if (RuxUnorderedMapFind(&c->participants, uri).link !=
        RuxUnorderedMapEnd(&c->participants).link)
        return;  // a URI already held (or listed twice) keeps its participant
    RuxRemoteParticipant p;
    if (!RuxRemoteParticipantConstruct(&p, RuxPersonGetNameCStr(person), uri,
                                       RuxPersonGetSources(person), c, c->localParticipant,
                                       c->allocator))
        return;
    // The change is recorded before the participant enters the map. If a later step fails the
    // change can simply be taken back, whereas a participant in the map without a change would
    // never be announced.
    RuxParticipantChange* change =
        RuxParticipantChangeListAddChange(list, &p, RUX_PARTICIPANTCHANGE_ADDED, c->allocator);
    // ok carries the first failure through the remaining steps, so the sources, the pair and the
    // insertion each run only if the step before them worked.
    bool ok = change && RuxRemoteParticipantGetRemoteSources(&p, &change->addedSources);
    if (ok)
    {
        RuxPair_RuxUri__RuxRemoteParticipant pair;
        ok = RuxPairConstruct(&pair, uri, &p) != nullptr;
        if (ok)
        {
            ok = RuxUnorderedMapInsert(&c->participants, &pair).position.link != nullptr;
            RuxPairDestruct(&pair);
        }
    }
    if (!ok)
    {
        // What is not in the map is not reported either.
        if (change)
            RuxVectorPopBack(&list->changes);
        Discard(&p, c->allocator);
    }
    // Ends the local handle in both cases; on success the map and the change keep the participant.
    RuxRemoteParticipantDestruct(&p);
}

// Mutex held. Records the removal; the caller then erases the participant from the map. False
// when the removal cannot be recorded: the participant then stays, as reported, until a later
// report removes it.
bool RemoveParticipant(RuxClientConference* c, RuxRemoteParticipant* p,
                       RuxParticipantChangeList* list, bool* rebuild)
{
    // Recording comes first because it can fail. Until it has succeeded, neither the sources nor
    // the selection are touched, so a false result leaves the participant intact.
    RuxParticipantChange* change =
        RuxParticipantChangeListAddChange(list, p, RUX_PARTICIPANTCHANGE_REMOVED, c->allocator);
    if (!change)
        return false;
    // The sources move into the change, which both detaches them from the participant and gives
    // Deliver what it needs to report each one as removed.
    RuxRemoteParticipantTakeRemoteSources(p, &change->removedSources);
    for (size_t i = 0; i < RuxVectorSize(&c->selectedParticipants); ++i)
        if (RuxRemoteParticipantEqual(RuxVectorAt(&c->selectedParticipants, i), p))
        {
            // ResolveSelected lists a participant at most once, so one erasure is enough. The loop
            // must end here, as the erasure shifts the elements behind it.
            RuxVectorErase(&c->selectedParticipants, RuxVectorAt(&c->selectedParticipants, i));
            // A rebuild is needed only if the participant held a place in the user's list. With a
            // list size of 4, the sixth selected participant has no generation, and its leaving
            // moves nobody. The user list itself is left for UpdateUserSelectedList, which also
            // reports the unselection.
            if (RuxRemoteParticipantGetGeneration(p) != RUX_CLIENTCONFERENCE_NOT_SELECTED)
                *rebuild = true;
            break;
        }
    return true;
}

// Mutex held.
void UpdateParticipant(RuxClientConference* c, RuxRemoteParticipant* p, const RuxPerson* person,
                       RuxParticipantChangeList* list)
{
    RuxParticipantChange* change =
        RuxParticipantChangeListAddChange(list, p, RUX_PARTICIPANTCHANGE_UPDATED, c->allocator);
    if (change)
    {
        // Updates the participant's sources and sorts the differences into the change's three
        // vectors, from which Deliver reports them.
        RuxRemoteParticipantUpdateRemoteSources(p, RuxPersonGetSources(person),
                                                &change->addedSources, &change->removedSources,
                                                &change->updatedSources);
        return;
    }
    // Unrecorded, the sources cannot change either: the far end's next report brings them.
}

// Mutex held.
void RemoveAllParticipants(RuxClientConference* c, RuxParticipantChangeList* list)
{
    // Empties the model when the conference is left or ended. list may be null: everything is
    // still cleared, but nothing is reported. The caller sets the new state first, under the same
    // lock, so later roster reports are ignored and cannot fill the model again.
    auto end = RuxUnorderedMapEnd(&c->participants);
    for (auto it = RuxUnorderedMapBegin(&c->participants); it.link != end.link;
         it = RuxListIteratorNext(it))
    {
        RuxRemoteParticipant* p = &RuxListIteratorValue(it)->second;
        RuxParticipantChange* change =
            list ? RuxParticipantChangeListAddChange(list, p, RUX_PARTICIPANTCHANGE_REMOVED,
                                                     c->allocator)
                 : nullptr;
        // Decided for each participant: if its change could not be stored, its sources are dropped
        // so that they do not keep references to it.
        if (change)
            RuxRemoteParticipantTakeRemoteSources(p, &change->removedSources);
        else
            Discard(p, c->allocator);
    }
    RuxUnorderedMapClear(&c->participants);
    RuxVectorClear(&c->selectedParticipants);
    RuxVectorClear(&c->selectedUris);
    // The focus's selection is empty by now, so the rebuild chooses nobody and records each member
    // of the user list as unselected. Deliver reports those entries before the removals.
    if (list)
        UpdateUserSelectedList(c, list);
    else
    {
        // Without a list the generations are reset by hand, so that anyone still holding one of
        // these participants does not see it as selected.
        for (size_t j = 0; j < RuxVectorSize(&c->userSelectedParticipants); ++j)
            RuxRemoteParticipantSetGeneration(RuxVectorAt(&c->userSelectedParticipants, j),
                                              RUX_CLIENTCONFERENCE_NOT_SELECTED);
        RuxVectorClear(&c->userSelectedParticipants);
    }
    if (c->localParticipant)
        RuxClientMediaSessionStopAllLocalSources(
            RuxLocalParticipantGetMediaSession(c->localParticipant));
}

// Passes null through, so callers can wrap NewChangeList directly; Claim accepts null as well.
RuxParticipantChangeList* WithEvent(RuxParticipantChangeList* list, uint32_t event, int32_t value)
{
    if (list)
    {
        list->event = event;
        list->eventValue = value;
    }
    return list;
}

void OnJoinResult(RuxConferenceMembershipListener* listener, RuxConferenceMembership*,
                  uint32_t result)
{
    RuxClientConference* c = Of(listener);
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&c->mutex);
        // An answer counts only while one is awaited. If the conference was left or ended in the
        // meantime, the late result changes nothing and calls no callback.
        if (c->state != RUX_CLIENTCONFERENCE_JOIN_SENT)
            return;
        // Any result other than joined is final: the state becomes ENDED, and
        // RuxClientConferenceJoin accepts only IDLE.
        c->state = result == RUX_CONFERENCEMEMBERSHIP_JOINED ? RUX_CLIENTCONFERENCE_JOINED
                                                             : RUX_CLIENTCONFERENCE_ENDED;
        list = WithEvent(NewChangeList(c), RUX_PARTICIPANTCHANGELIST_JOIN_RESULT,
                         static_cast<int32_t>(result));
        deliver = Claim(c, list);
    }
    if (deliver)
        Dispatch(c, list);
}

void OnLeft(RuxConferenceMembershipListener* listener, RuxConferenceMembership*, uint8_t answered)
{
    RuxClientConference* c = Of(listener);
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&c->mutex);
        // Accepts the answer only between a successful leave request and the end. The participants
        // were already removed and reported by RuxClientConferenceLeave, so this list carries
        // nothing but the event.
        if (c->state != RUX_CLIENTCONFERENCE_LEAVING)
            return;
        c->state = RUX_CLIENTCONFERENCE_ENDED;
        list = WithEvent(NewChangeList(c), RUX_PARTICIPANTCHANGELIST_LEAVE_RESULT, answered);
        deliver = Claim(c, list);
    }
    if (deliver)
        Dispatch(c, list);
}

void OnEnded(RuxConferenceMembershipListener* listener, RuxConferenceMembership*, uint32_t reason)
{
    RuxClientConference* c = Of(listener);
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&c->mutex);
        // Applies to a joined conference only; a leave in progress is completed by OnLeft instead.
        if (c->state != RUX_CLIENTCONFERENCE_JOINED)
            return;
        c->state = RUX_CLIENTCONFERENCE_ENDED;
        list = NewChangeList(c);
        // The removals and the ended event share one list, so no other list can come between them.
        RemoveAllParticipants(c, list);
        deliver = Claim(
            c, WithEvent(list, RUX_PARTICIPANTCHANGELIST_ENDED, static_cast<int32_t>(reason)));
    }
    if (deliver)
        Dispatch(c, list);
}

// Takes a full roster and turns it into differences. The current map becomes previous; each person
// listed is either moved back from it or added as new, and whoever is still in previous at the end
// has left. With A, B held and B, C reported, B is updated, C added and A removed.
void OnRoster(RuxConferenceMembershipListener* listener, RuxConferenceMembership*,
              const RuxVector_RuxPerson* persons)
{
    RuxClientConference* c = Of(listener);
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    RuxParticipantChangeList* late = nullptr;
    bool deliverLate = false;
    {
        RuxMutexGuard guard(&c->mutex);
        if (c->state != RUX_CLIENTCONFERENCE_JOINED)
            return;
        list = NewChangeList(c);
        if (!list)
            return;  // the model stays as the last report left it
        RuxUnordered_RuxUri__RuxRemoteParticipant previous;
        // Both allocations that can stop the report come before the swap, so an early return
        // leaves the roster untouched.
        if (!RuxUnorderedMapConstruct(&previous, RuxUriHash, 0, c->allocator, c->allocator))
        {
            FreeChangeList(c, list);
            return;
        }
        RuxUnorderedMapSwap(&previous, &c->participants);
        bool addedSelected = false;
        for (size_t i = 0; i < RuxVectorSize(persons); ++i)
        {
            const RuxPerson* person = RuxVectorAtConst(persons, i);
            auto it = RuxUnorderedMapFind(&previous, RuxPersonGetUri(person));
            // A person listed twice also lands here the second time, as the first pass erased the
            // entry from previous. AddParticipant then finds the URI in c->participants and
            // returns.
            if (it.link == RuxUnorderedMapEnd(&previous).link)
            {
                AddParticipant(c, person, list);
                addedSelected = addedSelected || SelectedByFocus(c, RuxPersonGetUri(person));
                continue;
            }
            auto* pair = RuxListIteratorValue(it);
            if (RuxUnorderedMapInsert(&c->participants, pair).position.link == nullptr)
                continue;  // left in previous: removed below
            // The entry is erased from previous only after it has been inserted and updated. pair
            // points into previous, so it must not be used after the erasure.
            UpdateParticipant(c, &pair->second, person, list);
            RuxUnorderedMapErase(&previous, it);
        }
        bool rebuild = false;
        auto end = RuxUnorderedMapEnd(&previous);
        for (auto it = RuxUnorderedMapBegin(&previous); it.link != end.link;
             it = RuxListIteratorNext(it))
        {
            auto* pair = RuxListIteratorValue(it);
            // If the removal could not be recorded, the participant goes back into the roster, so
            // the application's view and the model still agree; a later report can remove it.
            if (!RemoveParticipant(c, &pair->second, list, &rebuild) &&
                RuxUnorderedMapInsert(&c->participants, pair).position.link == nullptr)
                Discard(&pair->second, c->allocator);  // neither reported nor kept: dropped
        }
        // The unselection of a leaver has to be in the same list as its removal. Left to
        // LateSelection, it would be delivered after the participant had already been reported as
        // removed.
        if (rebuild)
            UpdateUserSelectedList(c, list);
        // Runs after the rebuild so that its entries start from the generations the first list
        // leaves behind.
        late = addedSelected ? LateSelection(c) : nullptr;
        // The order of claims is the order of delivery. If list is claimed here, delivering is set
        // and late is queued right behind it, to be delivered by the same Dispatch; if another
        // thread is delivering, both are queued in this order.
        deliver = Claim(c, list);
        deliverLate = late && Claim(c, late);
        // Drops the entries of those who left. The changes hold their own participants, so the
        // list can still be delivered afterwards.
        RuxUnorderedMapDestruct(&previous);
    }
    if (deliver)
        Dispatch(c, list);
    if (deliverLate)
        Dispatch(c, late);
}

// Applies a partial report in a fixed order: joined, updated, left. Someone named as both joined
// and left therefore ends up removed. Each of the three vectors may be null, which counts as
// empty.
void OnRosterChange(RuxConferenceMembershipListener* listener, RuxConferenceMembership*,
                    const RuxVector_RuxPerson* joined, const RuxVector_RuxPerson* updated,
                    const RuxVector_RuxUri* left)
{
    RuxClientConference* c = Of(listener);
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    RuxParticipantChangeList* late = nullptr;
    bool deliverLate = false;
    {
        RuxMutexGuard guard(&c->mutex);
        if (c->state != RUX_CLIENTCONFERENCE_JOINED)
            return;
        list = NewChangeList(c);
        if (!list)
            return;
        bool addedSelected = false;
        for (size_t i = 0; joined && i < RuxVectorSize(joined); ++i)
        {
            const RuxPerson* person = RuxVectorAtConst(joined, i);
            AddParticipant(c, person, list);
            addedSelected = addedSelected || SelectedByFocus(c, RuxPersonGetUri(person));
        }
        for (size_t i = 0; updated && i < RuxVectorSize(updated); ++i)
        {
            const RuxPerson* person = RuxVectorAtConst(updated, i);
            auto it = RuxUnorderedMapFind(&c->participants, RuxPersonGetUri(person));
            // An update for a URI the roster does not hold is ignored; it does not add the
            // participant.
            if (it.link != RuxUnorderedMapEnd(&c->participants).link)
                UpdateParticipant(c, &RuxListIteratorValue(it)->second, person, list);
        }
        bool rebuild = false;
        for (size_t i = 0; left && i < RuxVectorSize(left); ++i)
        {
            auto it = RuxUnorderedMapFind(&c->participants, RuxVectorAtConst(left, i));
            if (it.link == RuxUnorderedMapEnd(&c->participants).link)
                continue;
            // The entry is erased only after its removal was recorded, because the change is built
            // from the participant inside the map. Otherwise it stays until a later report.
            if (RemoveParticipant(c, &RuxListIteratorValue(it)->second, list, &rebuild))
                RuxUnorderedMapErase(&c->participants, it);
        }
        // As in OnRoster, leavers are unselected in the list that removes them, and newcomers are
        // selected in a later list of their own.
        if (rebuild)
            UpdateUserSelectedList(c, list);
        late = addedSelected ? LateSelection(c) : nullptr;
        deliver = Claim(c, list);
        deliverLate = late && Claim(c, late);
    }
    if (deliver)
        Dispatch(c, list);
    if (deliverLate)
        Dispatch(c, late);
}

void OnSelectedParticipants(RuxConferenceMembershipListener* listener, RuxConferenceMembership*,
                            const RuxUri* uris, uint32_t count)
{
    RuxClientConference* c = Of(listener);
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&c->mutex);
        if (c->state != RUX_CLIENTCONFERENCE_JOINED)
            return;
        list = NewChangeList(c);
        // Checked before the stored selection is cleared, so without memory the previous selection
        // stays in force.
        if (!list)
            return;
        // Kept as named: one the roster does not have yet is selected once it has it.
        RuxVectorClear(&c->selectedUris);
        // Names beyond the maximum are dropped, which keeps generations within the arrays of
        // UpdateUserSelectedList and Deliver. A null uris or a count of 0 clears the selection and
        // unselects everyone.
        const uint32_t n = std::min<uint32_t>(count, RUX_CLIENTCONFERENCE_MAX_SELECTED);
        for (uint32_t i = 0; uris && i < n; ++i)
            RuxVector_RuxUriPushBack(&c->selectedUris, &uris[i]);
        ResolveSelected(c);
        UpdateUserSelectedList(c, list);
        deliver = Claim(c, list);
    }
    if (deliver)
        Dispatch(c, list);
}

// Mesh reports are accepted and ignored, since the model here keeps nothing about meshes. The
// function exists to fill its slot in the listener's operations.
void OnMeshes(RuxConferenceMembershipListener*, RuxConferenceMembership*, const RuxVector_RuxMesh*)
{
}

void OnMeshesChanged(RuxConferenceMembershipListener*, RuxConferenceMembership*,
                     const RuxVector_RuxMesh*, const RuxVector_RuxMesh*, const RuxVector_RuxString*)
{
}

// Bypasses the change lists: the data goes straight to the callback on the calling thread, without
// being ordered against lists still waiting. The strings are passed through as received.
void OnGenericData(RuxConferenceMembershipListener* listener, RuxConferenceMembership*,
                   const char* source, const char* destination, const char* protocol,
                   const char* content)
{
    RuxClientConference* c = Of(listener);
    uint32_t state;
    {
        // The lock covers only the reading of the state and is released before the callback, which
        // may call back into the conference.
        RuxMutexGuard guard(&c->mutex);
        state = c->state;
    }
    if (state != RUX_CLIENTCONFERENCE_JOIN_SENT && state != RUX_CLIENTCONFERENCE_JOINED)
        return;
    if (c->genericDataCallback)
        c->genericDataCallback(c, source, destination, protocol, content, c->userData);
}
}  // namespace

// ---- The conference ----

RuxClientConference* RuxClientConferenceConstruct(RuxClientConference* c, const char* uri,
                                                  void* userData,
                                                  RuxLocalParticipant* localParticipant,
                                                  RuxAllocator* allocator)
{
    // Each step that can fail undoes the earlier ones in reverse order, so on null nothing is left
    // to destruct. A null uri is stored as an empty string.
    if (!RuxMutexConstruct(&c->mutex))
        return nullptr;
    if (!RuxStringConstructCStr(&c->uri, uri ? uri : "", allocator))
    {
        RuxMutexDestruct(&c->mutex);
        return nullptr;
    }
    RuxConferenceMembershipListenerOpsConstruct(&c->listenerOps, OnJoinResult, OnLeft, OnEnded,
                                                OnRoster, OnRosterChange, OnSelectedParticipants,
                                                OnMeshes, OnMeshesChanged, OnGenericData);
    RuxConferenceMembershipListenerConstruct(&c->listener.base, &c->listenerOps);
    // Of depends on this pointer, so it is set before the listener is handed out in
    // RuxClientConferenceJoin.
    c->listener.owner = c;
    if (!RuxUnorderedMapConstruct(&c->participants, RuxUriHash, 0, allocator, allocator))
    {
        RuxConferenceMembershipListenerDestruct(&c->listener.base);
        RuxStringDestruct(&c->uri);
        RuxMutexDestruct(&c->mutex);
        return nullptr;
    }
    RuxVectorConstructDefault(&c->selectedParticipants, allocator);
    RuxVectorConstructDefault(&c->selectedUris, allocator);
    RuxVectorConstructDefault(&c->userSelectedParticipants, allocator);
    RuxDequeConstruct(&c->pendingChanges, allocator);
    if (!RuxMutexConstruct(&c->deliveryMutex))
    {
        RuxDequeDestruct(&c->pendingChanges);
        RuxVectorDestruct(&c->userSelectedParticipants);
        RuxVectorDestruct(&c->selectedUris);
        RuxVectorDestruct(&c->selectedParticipants);
        RuxUnorderedMapDestruct(&c->participants);
        RuxConferenceMembershipListenerDestruct(&c->listener.base);
        RuxStringDestruct(&c->uri);
        RuxMutexDestruct(&c->mutex);
        return nullptr;
    }
    c->state = RUX_CLIENTCONFERENCE_IDLE;
    c->delivering = false;
    c->closed = false;
    // By default the user's own entry shows up only when it is alone in the selection. The list
    // size of 0 set next means that no participant is selected for the user until
    // RuxClientConferenceSetSelectedParticipantListSize is called.
    c->selfViewLoopbackPolicy = 2;
    c->selectedListSize = 0;
    c->joinResultCallback = nullptr;
    c->leaveResultCallback = nullptr;
    c->endedCallback = nullptr;
    c->participantAddedCallback = nullptr;
    c->participantRemovedCallback = nullptr;
    c->participantUpdatedCallback = nullptr;
    c->sourceAddedCallback = nullptr;
    c->sourceRemovedCallback = nullptr;
    c->sourceUpdatedCallback = nullptr;
    c->selectionChangedCallback = nullptr;
    c->genericDataCallback = nullptr;
    c->userData = userData;
    c->localParticipant = localParticipant;
    c->allocator = allocator;
    // The membership is created by RuxClientConferenceJoin; until then, requests that go through
    // Send return false.
    c->membership = nullptr;
    return c;
}

void RuxClientConferenceDestruct(RuxClientConference* c)
{
    // Ending first stops the membership and waits for a running delivery, so the members destroyed
    // below are no longer in use by either. On a conference that had not ended, this can still
    // call the removal and unselection callbacks, so userData must be valid here.
    RuxClientConferenceEndNow(c);
    RUX_ASSERT(c->membership == NULL);
    // Lists a delivery left queued when the conference closed under it.
    while (!RuxDequeEmpty(&c->pendingChanges))
    {
        auto* list = static_cast<RuxParticipantChangeList*>(*RuxDequeFront(&c->pendingChanges));
        RuxDequePopFront(&c->pendingChanges);
        FreeChangeList(c, list);
    }
    RuxMutexDestruct(&c->deliveryMutex);
    RuxDequeDestruct(&c->pendingChanges);
    RuxVectorDestruct(&c->userSelectedParticipants);
    RuxVectorDestruct(&c->selectedUris);
    RuxVectorDestruct(&c->selectedParticipants);
    RuxUnorderedMapDestruct(&c->participants);
    RuxConferenceMembershipListenerDestruct(&c->listener.base);
    RuxStringDestruct(&c->uri);
    RuxMutexDestruct(&c->mutex);
}

// Generates one setter per callback. The store takes no lock and Deliver reads the fields without
// c->mutex, so set the callbacks before joining. Null turns a callback off.
#define RUX_CONFERENCE_SETTER(Name, field, Type)                                \
    void RuxClientConferenceSet##Name##Callback(RuxClientConference* c, Type f) \
    {                                                                           \
        c->field = f;                                                           \
    }
RUX_CONFERENCE_SETTER(JoinResult, joinResultCallback, RuxClientConferenceResultCallback)
RUX_CONFERENCE_SETTER(LeaveResult, leaveResultCallback, RuxClientConferenceLeaveResultCallback)
RUX_CONFERENCE_SETTER(Ended, endedCallback, RuxClientConferenceResultCallback)
RUX_CONFERENCE_SETTER(ParticipantAdded, participantAddedCallback, RuxClientConferenceChangeCallback)
RUX_CONFERENCE_SETTER(ParticipantRemoved, participantRemovedCallback,
                      RuxClientConferenceChangeCallback)
RUX_CONFERENCE_SETTER(ParticipantUpdated, participantUpdatedCallback,
                      RuxClientConferenceChangeCallback)
RUX_CONFERENCE_SETTER(SourceAdded, sourceAddedCallback, RuxClientConferenceSourceCallback)
RUX_CONFERENCE_SETTER(SourceRemoved, sourceRemovedCallback, RuxClientConferenceSourceCallback)
RUX_CONFERENCE_SETTER(SourceUpdated, sourceUpdatedCallback, RuxClientConferenceSourceCallback)
RUX_CONFERENCE_SETTER(SelectionChanged, selectionChangedCallback,
                      RuxClientConferenceSelectionCallback)
RUX_CONFERENCE_SETTER(GenericData, genericDataCallback, RuxClientConferenceGenericDataCallback)
#undef RUX_CONFERENCE_SETTER

bool RuxClientConferenceJoin(RuxClientConference* c)
{
    {
        RuxMutexGuard guard(&c->mutex);
        // Only an idle conference can be joined, so each object serves for one join at most.
        // JOINING holds off a second caller while the membership is created without the lock.
        if (c->state != RUX_CLIENTCONFERENCE_IDLE)
            return false;
        c->state = RUX_CLIENTCONFERENCE_JOINING;
    }
    // Created outside c->mutex, because this calls into the local participant. Without a local
    // participant there can be no membership, and the join fails.
    RuxConferenceMembership* membership =
        c->localParticipant ? RuxLocalParticipantCreateMembership(
                                  c->localParticipant, c, RuxStringCStr(&c->uri), &c->listener.base)
                            : nullptr;
    if (membership)
    {
        {
            RuxMutexGuard guard(&c->mutex);
            // RuxClientConferenceEndNow may have run while the lock was free. It found no
            // membership to stop, so the new one is released here, in the same way EndNow would
            // have done it.
            if (c->state != RUX_CLIENTCONFERENCE_JOINING)
            {
                guard.Unlock();
                RuxConferenceMembershipRemoveReference(membership);
                RuxLocalParticipantMembershipReleased(c->localParticipant, c);
                return true;
            }
            c->membership = membership;
            // Set before the request is sent: OnJoinResult ignores answers in any other state, and
            // an answer may arrive before RuxConferenceMembershipJoin returns.
            c->state = RUX_CLIENTCONFERENCE_JOIN_SENT;
        }
        if (RuxConferenceMembershipJoin(membership))
            return true;
    }
    // A failed join is final, and the state does not go back to IDLE. If a membership was already
    // stored, it stays until RuxClientConferenceEndNow or the destructor releases it.
    RuxMutexGuard guard(&c->mutex);
    c->state = RUX_CLIENTCONFERENCE_ENDED;
    return false;
}

// Clears the roster and reports the removals at once, without waiting for the far end. True means
// that the request was sent and OnLeft will bring the outcome; on false no leave result follows.
bool RuxClientConferenceLeave(RuxClientConference* c)
{
    RuxConferenceMembership* membership = nullptr;
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&c->mutex);
        if (c->state != RUX_CLIENTCONFERENCE_JOIN_SENT && c->state != RUX_CLIENTCONFERENCE_JOINED)
            return false;
        // Set before the roster is cleared, so that roster and selection reports arriving from now
        // on are ignored.
        c->state = RUX_CLIENTCONFERENCE_LEAVING;
        membership = c->membership;
        // An own reference keeps the membership alive after the lock is released, even if
        // RuxClientConferenceEndNow lets go of the conference's one meanwhile.
        if (membership)
            RuxConferenceMembershipAddReference(membership);
        list = NewChangeList(c);
        RemoveAllParticipants(c, list);
        deliver = Claim(c, list);
    }
    if (deliver)
        Dispatch(c, list);
    const bool leaving = membership && RuxConferenceMembershipLeave(membership);
    // With no request on its way there is no answer to wait for, so the conference ends here.
    if (!leaving)
    {
        RuxMutexGuard guard(&c->mutex);
        c->state = RUX_CLIENTCONFERENCE_ENDED;
    }
    if (membership)
        RuxConferenceMembershipRemoveReference(membership);
    return leaving;
}

// Ends the conference without asking the far end, and may be called in any state and more than
// once. The removals are recorded only on the first change to ENDED, but a membership left over
// from a failed join or an ended conference is still released.
void RuxClientConferenceEndNow(RuxClientConference* c)
{
    RuxConferenceMembership* membership = nullptr;
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&c->mutex);
        if (c->state != RUX_CLIENTCONFERENCE_ENDED)
        {
            c->state = RUX_CLIENTCONFERENCE_ENDED;
            list = NewChangeList(c);
            RemoveAllParticipants(c, list);
            deliver = Claim(c, list);
        }
        // Taken and cleared under the lock, so of several callers only one gets the pointer and
        // releases it.
        membership = c->membership;
        c->membership = nullptr;
    }
    if (deliver)
        Dispatch(c, list);
    if (membership)
    {
        // Stopped before the reference is given up, while the pointer is certain to be valid; only
        // then is the local participant told that the membership is gone.
        RuxConferenceMembershipStop(membership);
        RuxConferenceMembershipRemoveReference(membership);
        if (c->localParticipant)
            RuxLocalParticipantMembershipReleased(c->localParticipant, c);
    }
    // Taking deliveryMutex waits for a delivery running on another thread. Once closed is set,
    // Dispatch frees the remaining lists without calling back, so no more change callbacks start
    // after this.
    RuxMutexGuard guard(&c->deliveryMutex);
    c->closed = true;
}

uint32_t RuxClientConferenceGetState(RuxClientConference* c)
{
    RuxMutexGuard guard(&c->mutex);
    return c->state;
}

void RuxClientConferenceSetSelectedParticipantListSize(RuxClientConference* c, uint64_t size)
{
    RuxParticipantChangeList* list = nullptr;
    bool deliver = false;
    {
        RuxMutexGuard guard(&c->mutex);
        // The size is stored even when the current list already has that length and needs no
        // rebuild, as later rebuilds read it. Going from 4 to 2 unselects generations 2 and 3;
        // going up again brings them back from the focus's selection.
        c->selectedListSize = size;
        if (size == RuxVectorSize(&c->userSelectedParticipants))
            return;
        list = NewChangeList(c);
        if (!list)
            return;
        UpdateUserSelectedList(c, list);
        deliver = Claim(c, list);
    }
    if (deliver)
        Dispatch(c, list);
}

uint64_t RuxClientConferenceGetSelectedParticipantListSize(RuxClientConference* c)
{
    RuxMutexGuard guard(&c->mutex);
    return c->selectedListSize;
}

// Returns a reference the caller has to remove, or null before joining and after the end. It is
// added under the lock, so RuxClientConferenceEndNow cannot release the membership between the
// read and the addition.
RuxConferenceMembership* RuxClientConferenceGetMembership(RuxClientConference* c)
{
    RuxMutexGuard guard(&c->mutex);
    if (c->membership)
        RuxConferenceMembershipAddReference(c->membership);
    return c->membership;
}

namespace
{
// Runs op on the membership through a counted reference; false without one.
template <typename Op>
bool Send(RuxClientConference* c, Op op)
{
    RuxConferenceMembership* membership = RuxClientConferenceGetMembership(c);
    if (!membership)
        return false;
    // Runs without c->mutex, so the membership may call back into the listener during op without
    // meeting a lock held here.
    const bool ok = op(membership);
    RuxConferenceMembershipRemoveReference(membership);
    return ok;
}
}  // namespace

void RuxClientConferenceSetSelfViewLoopbackPolicy(RuxClientConference* c, int32_t policy)
{
    // Without memory for a list the policy is still stored and sent, and the next rebuild applies
    // it. If the policy changes nobody's place, the list stays empty and its delivery calls no
    // callback.
    RuxParticipantChangeList* list = NewChangeList(c);
    bool deliver = false;
    {
        RuxMutexGuard guard(&c->mutex);
        c->selfViewLoopbackPolicy = policy;
        if (list)
            UpdateUserSelectedList(c, list);
        deliver = Claim(c, list);
    }
    if (deliver)
        Dispatch(c, list);
    // The policy acts twice: above on the list kept here, and now on the membership. Without a
    // membership the second part does nothing, and the result is ignored.
    Send(c, [policy](RuxConferenceMembership* m)
         { return RuxConferenceMembershipSetSelfViewPolicy(m, static_cast<uint32_t>(policy)); });
}

int32_t RuxClientConferenceGetSelfViewLoopbackPolicy(RuxClientConference* c)
{
    RuxMutexGuard guard(&c->mutex);
    return c->selfViewLoopbackPolicy;
}

void RuxClientConferenceSetDynamicViewPolicy(RuxClientConference* c, int32_t policy)
{
    Send(c, [policy](RuxConferenceMembership* m)
         { return RuxConferenceMembershipSetDynamicViewPolicy(m, policy != 0); });
}

bool RuxClientConferenceSetReceiveAudio(RuxClientConference* c, uint32_t count)
{
    return Send(c, [count](RuxConferenceMembership* m)
                { return RuxConferenceMembershipSetDynamicAudio(m, count); });
}

// The common path of the show and hide calls for generations. Null generations stand for 0 to
// count - 1, and null flags give each entry defaultShow. With generations null, flags null,
// defaultShow true and count 3, the request shows 0, 1 and 2.
bool RuxClientConferenceShowSelected(RuxClientConference* c, const int32_t* generations,
                                     const bool* flags, bool defaultShow,
                                     const RuxShowParameters* parameters, uint32_t count,
                                     bool hideUnlisted)
{
    // The membership takes unsigned generations and byte flags; a request lists each generation
    // at most once, so 96 entries hold any request the focus can take.
    constexpr uint32_t kMax = 96;
    // A request that is too long is refused, not cut, so the caller never gets half of it carried
    // out.
    if (count > kMax)
        return false;
    uint32_t numbers[kMax];
    uint8_t on[kMax];
    for (uint32_t i = 0; i < count; ++i)
    {
        // One negative generation refuses the whole request before anything is sent. Cast to
        // unsigned, it would become a very large number.
        if (generations && generations[i] < 0)
            return false;
        numbers[i] = generations ? static_cast<uint32_t>(generations[i]) : i;
        on[i] = flags ? flags[i] : defaultShow;
    }
    // The lambda captures the local arrays by reference. That works because Send runs it before
    // returning.
    return Send(c,
                [&](RuxConferenceMembership* m)
                {
                    return RuxConferenceMembershipShowGenerations(m, numbers, on, defaultShow,
                                                                  parameters, count, hideUnlisted);
                });
}

bool RuxClientConferenceShowSelectedFlags(RuxClientConference* c, const int32_t* generations,
                                          const bool* flags, const RuxShowParameters* parameters,
                                          uint32_t count, bool hideUnlisted)
{
    return RuxClientConferenceShowSelected(c, generations, flags, true, parameters, count,
                                           hideUnlisted);
}

bool RuxClientConferenceShowGenerations(RuxClientConference* c, const int32_t* generations,
                                        const RuxShowParameters* parameters, uint32_t count,
                                        bool hideUnlisted)
{
    return RuxClientConferenceShowSelected(c, generations, nullptr, true, parameters, count,
                                           hideUnlisted);
}

bool RuxClientConferenceShowGeneration(RuxClientConference* c, int32_t generation,
                                       const RuxShowParameters* parameters)
{
    // The address of the parameter serves as an array of one element.
    return RuxClientConferenceShowSelected(c, &generation, nullptr, true, parameters, 1, false);
}

bool RuxClientConferenceHideGenerations(RuxClientConference* c, const int32_t* generations,
                                        uint32_t count)
{
    // Null flags with defaultShow false turn each listed generation off; no show parameters are
    // needed for that.
    return RuxClientConferenceShowSelected(c, generations, nullptr, false, nullptr, count, false);
}

bool RuxClientConferenceHideGeneration(RuxClientConference* c, int32_t generation)
{
    return RuxClientConferenceHideGenerations(c, &generation, 1);
}

bool RuxClientConferenceHideAllGenerations(RuxClientConference* c)
{
    // With null generations and a count of 24 this names 0 to 23, which covers every generation
    // UpdateUserSelectedList can assign, used or not.
    return RuxClientConferenceShowSelected(c, nullptr, nullptr, false, nullptr,
                                           RUX_CLIENTCONFERENCE_MAX_SELECTED, false);
}

bool RuxClientConferenceShowSource(RuxClientConference* c, RuxRemoteSource* source,
                                   const RuxShowParameters* parameters)
{
    // The request carries only the id, so the source is not needed once its id has been read.
    const uint32_t id = RuxRemoteSourceGetSourceId(source);
    return Send(c, [&](RuxConferenceMembership* m)
                { return RuxConferenceMembershipShowSource(m, id, parameters); });
}

bool RuxClientConferenceShowSourceAuto(RuxClientConference* c, RuxRemoteSource* source)
{
    const uint32_t id = RuxRemoteSourceGetSourceId(source);
    return Send(
        c, [id](RuxConferenceMembership* m) { return RuxConferenceMembershipAutoSource(m, id); });
}

bool RuxClientConferenceHideSource(RuxClientConference* c, RuxRemoteSource* source)
{
    const uint32_t id = RuxRemoteSourceGetSourceId(source);
    return Send(
        c, [id](RuxConferenceMembership* m) { return RuxConferenceMembershipHideSource(m, id); });
}

size_t RuxClientConferenceGetParticipantCount(RuxClientConference* c)
{
    RuxMutexGuard guard(&c->mutex);
    return RuxUnorderedMapSize(&c->participants);
}

void RuxClientConferenceGetRemoteParticipants(RuxClientConference* c,
                                              RuxVector_RuxRemoteParticipant* out)
{
    RuxMutexGuard guard(&c->mutex);
    // Appends to what out already holds and does not clear it. The order follows the map, not the
    // roster report or the selection.
    RuxVectorReserve(out, RuxVectorSize(out) + RuxUnorderedMapSize(&c->participants));
    auto end = RuxUnorderedMapEnd(&c->participants);
    for (auto it = RuxUnorderedMapBegin(&c->participants); it.link != end.link;
         it = RuxListIteratorNext(it))
        RuxVectorPushBack(out, &RuxListIteratorValue(it)->second);
}

// Constructs out only when the URI is found. On null, out is left unconstructed and must not be
// destructed; on success the caller has to destruct it.
RuxRemoteParticipant* RuxClientConferenceFindRemoteParticipant(RuxClientConference* c,
                                                               RuxRemoteParticipant* out,
                                                               const RuxUri* uri)
{
    RuxMutexGuard guard(&c->mutex);
    auto it = RuxUnorderedMapFind(&c->participants, uri);
    if (it.link == RuxUnorderedMapEnd(&c->participants).link)
        return nullptr;
    return RuxRemoteParticipantConstructCopy(out, &RuxListIteratorValue(it)->second);
}

const char* RuxClientConferenceGetUri(RuxClientConference* c)
{
    // Needs no lock, as the URI is set at construction and not changed afterwards. The pointer is
    // valid until the conference is destructed.
    return RuxStringCStr(&c->uri);
}
