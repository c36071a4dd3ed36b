#pragma once
// The list model behind every list of contacts: the favourites list and its search results, a
// popover's list, the call window's invitees and invitee search. It owns heap copies of the
// contacts given to it, in insertion order, finds them by entity id (the first contact stored under
// an id keeps the index entry), and keeps the duplicate-name flags up to date: when two contacts
// share a display name both rows show the e-mail address, and in the favourites list only its part
// before the at sign while every duplicated pair shares one e-mail domain.
//
// GUI thread only. GetEntityIds copies the indexed ids under the model's lock, which adding,
// removing and clearing take too; the copy shares nothing and may go to another thread.
// Destroying the model frees the contacts it stores.

#include <QSet>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "NDContact.h"
#include "NDModel.h"

enum ContactsModelMode
{
    ND_CONTACTS_MODEL_FAVORITES = 0,
    ND_CONTACTS_MODEL_SEARCH = 1,
    ND_CONTACTS_MODEL_POPOVER = 2,
    ND_CONTACTS_MODEL_INVITEES = 3,
    ND_CONTACTS_MODEL_INVITEE_SEARCH = 4,
};

class NDContactsModel : public NDModel
{
    Q_OBJECT

public:
    // The parent is not used: models have no parent and belong to whoever made them.
    NDContactsModel(QObject* parent, ContactsModelMode mode);
    ~NDContactsModel() override;

    // Stores a copy (marked if its display name is a duplicate) and returns it; the model owns the
    // copy, the caller keeps its own object. Null stores nothing and answers null.
    NDContact* AddContact(NDContact* contact);
    // Removes and frees the first stored contact with that entity id; an id not stored changes
    // nothing.
    void RemoveContact(const QString& entityId);
    // Overwrites the indexed contact with the given contact's entity id, keeping its duplicate
    // flags and entity type 11; the given presentation is taken as it is.
    void Update(const NDContact& contact);
    bool HasContact(const QString& entityId);
    // Null outside 0 to count - 1; the model keeps the contact.
    NDContact* GetContactAt(int index);
    int GetCount() override;
    // Frees every stored contact; the duplicate counts and the e-mail domain state stay.
    void Clear() override;
    ContactsModelMode GetMode() const { return mode; }
    // Whether some stored member (entity type 1) is available.
    bool AreThereAvailableMembers();
    // GUI thread only.
    const std::map<std::string, NDContact*>& GetEntityIndex() const { return entityIndex; }
    // A copy of the indexed entity ids, taken under the model's lock.
    QSet<QString> GetEntityIds();

    void CheckForDuplicateDisplayNames(NDContact* added);
    void HideDomainNamesForDuplicateDisplayNames(NDContact* stored, NDContact* added);

private:
    static std::string IndexKey(const QString& entityId);
    // After a contact with a duplicated name is removed (it is still in the list).
    void UpdateDuplicateMarksForRemoval(const NDContact* removed);

    std::vector<NDContact*> contactList;
    std::map<std::string, NDContact*> entityIndex;
    ContactsModelMode mode;
    // False while the duplicates seen so far all share sharedEmailDomain; true again, for good,
    // once duplicates with another shared domain were seen.
    bool hidingInactive = true;
    QString sharedEmailDomain;
    // Entries only for duplicated names.
    std::map<QString, int> duplicateDisplayNameCounts;
};
