#pragma once
// A contact listing (the favourites of the signed-in user, 1002, or their refresh, 1004) with the
// paging state the bridge keeps while it fills it. The bridge's thread appends under the contacts
// mutex while the object is the bridge's; the timeout timer of a 1002 listing has its own lock
// because the bridge's timer callback reads it. The base of the contact search and room listing.

#include <QMutex>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QTimer>
#include <vector>

#include "NDContact.h"
#include "NDRequestResponse.h"

class NDRequestResponseBuddyList : public NDRequestResponse
{
public:
    explicit NDRequestResponseBuddyList(int requestType);

    void AddContact(const NDContact& contact) { contacts.push_back(contact); }
    int GetContactCount() const { return static_cast<int>(contacts.size()); }
    // Null outside 0 to count - 1; the element stays the message's.
    NDContact* GetContact(int index);
    std::vector<NDContact>& GetContacts() { return contacts; }
    int GetContactsAdded() const { return contactsAdded; }
    void SetContactsAdded(int value) { contactsAdded = value; }
    int GetRoomsAdded() const { return roomsAdded; }
    void SetRoomsAdded(int value) { roomsAdded = value; }
    // -1 until the portal reported the total.
    int GetContactsOnPortal() const { return contactsOnPortal; }
    void SetContactsOnPortal(int value) { contactsOnPortal = value; }
    int GetRoomsOnPortal() const { return roomsOnPortal; }
    void SetRoomsOnPortal(int value) { roomsOnPortal = value; }
    int GetContactsCursor() const { return contactsCursor; }
    void SetContactsCursor(int value) { contactsCursor = value; }
    int GetRoomsCursor() const { return roomsCursor; }
    void SetRoomsCursor(int value) { roomsCursor = value; }
    int GetCacheMaximum() const { return cacheMaximum; }
    void SetCacheMaximum(int value) { cacheMaximum = value; }
    bool IsAbandonEarlier() const { return abandonEarlier; }
    void SetAbandonEarlier(bool value) { abandonEarlier = value; }
    // A copy taken under the timer lock (a reference would outlive the lock).
    QSharedPointer<QTimer> GetTimeoutTimer() const;
    void SetTimeoutTimer(QSharedPointer<QTimer> timer);
    QMutex* GetContactsMutex() { return &contactsMutex; }

    bool IsFavoritesRequest() const
    {
        return GetRequestType() == ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS;
    }
    int GetAddedTotal() const { return contactsAdded + roomsAdded; }
    // Both totals known and reached, or the cache's maximum (once the bridge set it) reached.
    bool IsComplete() const;

private:
    std::vector<NDContact> contacts;
    int contactsAdded = 0;
    int roomsAdded = 0;
    int contactsOnPortal = -1;
    int roomsOnPortal = -1;
    int contactsCursor = 0;
    int roomsCursor = 0;
    int cacheMaximum = 0;
    bool abandonEarlier = false;
    QSharedPointer<QTimer> timeoutTimer;
    mutable QReadWriteLock timerLock;
    QMutex contactsMutex;
};
