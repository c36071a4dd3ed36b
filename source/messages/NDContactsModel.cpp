/*
 * Keeps heap copies of contacts in a vector for row order and in a map for lookup by id; the map
 * points to contacts owned through the vector. Adding checks the new name against the stored
 * contacts, marks and counts duplicates and, in one mode, goes on to decide whether their e-mail
 * domain is hidden. Removing lowers the count and may clear the last mark, but leaves domain
 * hiding alone. Updating overwrites a contact in place, so pointers handed out stay valid until
 * removal, clearing or destruction.
 */
#include "NDContactsModel.h"

#include <QMutexLocker>
#include <algorithm>

#include "NDLog.h"

NDContactsModel::NDContactsModel(QObject*, ContactsModelMode mode) : mode(mode) {}

// The favourites window drops its search model each time the favourites come back: the model
// frees what it stores so no search leaks its results.
NDContactsModel::~NDContactsModel()
{
    for (NDContact* contact : contactList) delete contact;
}

std::string NDContactsModel::IndexKey(const QString& entityId)
{
    // Keys are the exact UTF-8 bytes, so lookup is case-sensitive: "eid-ann" and "EID-ANN" are two
    // keys.
    return entityId.toUtf8().toStdString();
}

NDContact* NDContactsModel::AddContact(NDContact* contact)
{
    if (!contact)
        return nullptr;
    NDContact* copy = new NDContact(*contact);
    // Must run before the copy joins the list; otherwise the name search could find the copy
    // itself and mark it as its own duplicate.
    CheckForDuplicateDisplayNames(copy);
    QMutexLocker locker(&mutex);
    contactList.push_back(copy);
    // emplace does nothing when the key is taken, so a second contact under an id is listed but
    // not indexed.
    entityIndex.emplace(IndexKey(copy->GetEntityID()), copy);
    return copy;
}

void NDContactsModel::CheckForDuplicateDisplayNames(NDContact* added)
{
    const QString name = added->GetDisplayName();
    NDContact* stored = nullptr;
    for (NDContact* contact : contactList)
    {
        if (contact && contact->GetDisplayName() == name)
        {
            // One match is enough: with three contacts named Ann, the third marks the first again
            // and itself, while the second got its mark when it was added.
            stored = contact;
            break;
        }
    }
    if (!stored)
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Duplicate display name %1 so we will display the email address.")
              .arg(name));
    stored->SetHasDuplicateDisplayName(true);
    added->SetHasDuplicateDisplayName(true);
    // A new entry starts at zero, which tells the first duplicate from later ones: the count goes
    // from 0 to 2, then to 3.
    int& count = duplicateDisplayNameCounts[name];
    // The first duplicate counts both contacts.
    count += count != 0 ? 1 : 2;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Number of contacts with this Duplicate display name is %1 .").arg(count));
    HideDomainNamesForDuplicateDisplayNames(stored, added);
}

// Two fields form three states: inactive with no domain means no sharing pair was seen yet, active
// with a domain means hiding is on, and inactive with a domain means hiding has ended.
void NDContactsModel::HideDomainNamesForDuplicateDisplayNames(NDContact* stored, NDContact* added)
{
    if (mode != ND_CONTACTS_MODEL_FAVORITES)
        return;
    // An address without an at sign, even an empty one, gives a single part and is turned away by
    // the size check below.
    const QStringList storedParts = stored->GetEmailAddress().split(u'@', Qt::KeepEmptyParts);
    const QStringList addedParts = added->GetEmailAddress().split(u'@', Qt::KeepEmptyParts);
    if (storedParts.size() < 2 || addedParts.size() < 2)
        return;
    const QString domain = storedParts[1];
    // Domains are compared with case. A pair whose own two domains differ changes neither flags
    // nor state.
    if (domain != addedParts[1])
        return;
    const QString sameDomain = QStringLiteral(
        "Duplicate display name with same email domain name. enhancement not to show domain name.");
    if (hidingInactive && sharedEmailDomain.isEmpty())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, sameDomain);
        hidingInactive = false;
        sharedEmailDomain = domain;
        stored->SetHideEmailDomain(true);
        added->SetHideEmailDomain(true);
        return;
    }
    // After the branch above, inactive can only mean that hiding has ended, so later pairs keep
    // their domains shown.
    if (hidingInactive || sharedEmailDomain.isEmpty())
        return;
    if (domain == sharedEmailDomain)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, sameDomain);
        stored->SetHideEmailDomain(true);
        added->SetHideEmailDomain(true);
        return;
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Duplicate display name with Diff email domain name. show domain names as "
                         "they are diff."));
    // The shared domain stays set, which keeps the starting branch above from being taken again.
    hidingInactive = true;
    for (NDContact* contact : contactList)
    {
        if (!contact)
            continue;
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("enhancement is being reset for contact with display name %1.")
                  .arg(contact->GetDisplayName()));
        contact->SetHideEmailDomain(false);
    }
}

void NDContactsModel::RemoveContact(const QString& entityId)
{
    // Searches the list, not the index, because the first contact with this id need not be the
    // indexed one.
    auto it = std::find_if(contactList.begin(), contactList.end(),
                           [&](const NDContact* contact)
                           { return contact && contact->GetEntityID() == entityId; });
    if (it == contactList.end())
        return;
    NDContact* removed = *it;
    if (removed->GetHasDuplicateDisplayName())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("contact being removed has a duplicate display name %1.")
                  .arg(removed->GetDisplayName()));
        UpdateDuplicateMarksForRemoval(removed);
    }
    QMutexLocker locker(&mutex);
    contactList.erase(it);
    // Another contact stored later under the same id keeps its own entry.
    const auto indexed = entityIndex.find(IndexKey(entityId));
    if (indexed != entityIndex.end() && indexed->second == removed)
        entityIndex.erase(indexed);
    // Freed last, when neither the list nor the index holds the pointer.
    delete removed;
}

// The count is stored back, and the last contact left with the name shows no e-mail address any
// more; clearing the flag of the first contact with the name instead would hit the removed one
// itself whenever it came first.
void NDContactsModel::UpdateDuplicateMarksForRemoval(const NDContact* removed)
{
    const QString name = removed->GetDisplayName();
    const auto counted = duplicateDisplayNameCounts.find(name);
    // A marked contact can have a name without a count, since Update keeps the mark but takes the
    // given name.
    if (counted == duplicateDisplayNameCounts.end())
        return;
    // With three contacts of the name, 2 is stored and the others keep their marks; with two, 1 is
    // left, so the entry goes and the survivor is unmarked.
    const int remaining = counted->second - 1;
    if (remaining > 1)
    {
        counted->second = remaining;
        return;
    }
    duplicateDisplayNameCounts.erase(counted);
    if (remaining < 1)
        return;
    for (NDContact* contact : contactList)
    {
        if (!contact || contact == removed || contact->GetDisplayName() != name)
            continue;
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("show email addr for contact with display name %1.").arg(name));
        contact->SetHasDuplicateDisplayName(false);
    }
}

void NDContactsModel::Update(const NDContact& contact)
{
    const auto indexed = entityIndex.find(IndexKey(contact.GetEntityID()));
    if (indexed == entityIndex.end())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
              QStringLiteral("Model: NULL contact passed"));
        return;
    }
    NDContact* stored = indexed->second;
    // The marks are carried over on a local copy, so the caller's contact stays unchanged.
    NDContact given(contact);
    given.SetHasDuplicateDisplayName(stored->GetHasDuplicateDisplayName());
    given.SetHideEmailDomain(stored->GetHideEmailDomain());
    // Read before the assignment below overwrites the stored type.
    const bool popoverMember = stored->GetEntityType() == ND_ENTITY_TYPE_POPOVER_MEMBER;
    *stored = given;
    if (popoverMember)
        stored->SetEntityType(ND_ENTITY_TYPE_POPOVER_MEMBER);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Successfully updated: %1").arg(given.GetDisplayName()));
}

bool NDContactsModel::HasContact(const QString& entityId)
{
    return entityIndex.count(IndexKey(entityId)) != 0;
}

NDContact* NDContactsModel::GetContactAt(int index)
{
    // Checked before the cast, which would turn -1 into a huge index.
    if (index < 0 || index >= GetCount())
        return nullptr;
    return contactList[static_cast<size_t>(index)];
}

int NDContactsModel::GetCount()
{
    return static_cast<int>(contactList.size());
}

void NDContactsModel::Clear()
{
    QMutexLocker locker(&mutex);
    // Pointers obtained earlier from AddContact or GetContactAt dangle from here on.
    for (NDContact* contact : contactList) delete contact;
    contactList.clear();
    entityIndex.clear();
}

bool NDContactsModel::AreThereAvailableMembers()
{
    for (const NDContact* contact : contactList)
    {
        if (!contact || contact->GetEntityType() != ND_ENTITY_TYPE_MEMBER ||
            !contact->IsAvailable())
            continue;
        // The search ends at the first match, so one line is logged however many members are
        // available.
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("#INVITE: Evaluating Conference Button: %1 is ready.")
                  .arg(contact->GetDisplayName()));
        return true;
    }
    return false;
}

QSet<QString> NDContactsModel::GetEntityIds()
{
    QMutexLocker locker(&mutex);
    QSet<QString> ids;
    ids.reserve(static_cast<qsizetype>(entityIndex.size()));
    // Reads the contacts themselves, which is why removing and clearing free them while holding
    // the same lock.
    for (const auto& entry : entityIndex) ids.insert(entry.second->GetEntityID());
    return ids;
}
