/*
 * Gives bounds-checked access to a listing's contacts, guards its timer with a lock and decides
 * from the counters, not from the vector's size, when the listing is complete.
 */
#include "NDRequestResponseBuddyList.h"

#include "NDLockGuard.h"

NDRequestResponseBuddyList::NDRequestResponseBuddyList(int requestType)
    : NDRequestResponse(requestType)
{
}

NDContact* NDRequestResponseBuddyList::GetContact(int index)
{
    if (index < 0 || index >= GetContactCount())
        return nullptr;
    // Points into the vector, so a later AddContact may reallocate and leave the pointer dangling.
    return &contacts[static_cast<size_t>(index)];
}

QSharedPointer<QTimer> NDRequestResponseBuddyList::GetTimeoutTimer() const
{
    LockButAutoUnlock guard;
    guard.Lock(&timerLock, false);
    return timeoutTimer;
}

void NDRequestResponseBuddyList::SetTimeoutTimer(QSharedPointer<QTimer> timer)
{
    LockButAutoUnlock guard;
    guard.Lock(&timerLock, true);
    timeoutTimer = std::move(timer);
}

bool NDRequestResponseBuddyList::IsComplete() const
{
    // With totals 3 and 2, added counts 3 and 2 complete the listing; 3 and 1 do not.
    if (contactsOnPortal >= 0 && roomsOnPortal >= 0 && contactsAdded == contactsOnPortal &&
        roomsAdded == roomsOnPortal)
        return true;
    // A maximum of 0 is one the bridge has not set yet, not a cache that holds nothing.
    return cacheMaximum > 0 && GetAddedTotal() >= cacheMaximum;
}
