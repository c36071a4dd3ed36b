/*
 * Turns the raw state of a contact or room, such as its entity type, status numbers, lock and PIN,
 * into what a list shows: a status text, two icons and a sort key. UpdateStatusPresentation asks
 * the predicates and stores the outcome, so it has to run again after the state changes. Ownership
 * is decided against the signed-in user, whom a process-wide reader callback reports; until it
 * does, nothing counts as the user's own. Lock changes travel separately: NDPendingRoomLocksNote
 * records them per room, and SetPendingRoomLocks lays them over matching entries for a limited
 * number of calls.
 */
#include "NDContact.h"

#include <QCoreApplication>
#include <atomic>

#include "NDLog.h"

namespace
{
// One possible look of an entry. The key stays untranslated until Apply, which lets these tables
// be constexpr and still follow the language in use at that moment.
struct Presentation
{
    const char* key;
    const char* listIcon;
    const char* detailIcon;
};

#define ND_IMAGES ":/images/FavoritesWindow-4-2014/"
constexpr Presentation kMemberAvailable = {
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_STATUS_AVAILABLE"),
    ND_IMAGES "list_contact_available.png", ND_IMAGES "detail_contact_available.png"};
constexpr Presentation kMemberBusy = {QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_STATUS_BUSY"),
                                      ND_IMAGES "list_contact_busy.png",
                                      ND_IMAGES "detail_contact_busy.png"};
constexpr Presentation kMemberOffline = {
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_STATUS_OFFLINE"),
    ND_IMAGES "list_contact_offline.png", ND_IMAGES "detail_contact_offline.png"};
constexpr Presentation kRoomAvailable = {
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_ROOMSTATUS_AVAILABLE"), ND_IMAGES "list_room_empty.png",
    ND_IMAGES "detail_room_empty.png"};
constexpr Presentation kRoomFull = {QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_ROOMSTATUS_FULL"),
                                    ND_IMAGES "list_room_full.png",
                                    ND_IMAGES "detail_room_full.png"};
constexpr Presentation kRoomLocked = {QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_ROOMSTATUS_LOCKED"),
                                      ND_IMAGES "list_room_lock.png",
                                      ND_IMAGES "detail_room_lock.png"};
constexpr Presentation kRoomPin = {QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_ROOMSTATUS_PINPROTECTED"),
                                   ND_IMAGES "list_room_pin.png", ND_IMAGES "detail_room_pin.png"};
constexpr Presentation kRoomOccupied = {
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_ROOMSTATUS_OCCUPIED"),
    ND_IMAGES "list_room_occupied.png", ND_IMAGES "detail_room_occupied.png"};
constexpr Presentation kLegacy = {
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_CONTACT_LEGACY_STATUS"),
    ND_IMAGES "list_contact_external.png", ND_IMAGES "detail_contact_external.png"};
constexpr Presentation kExternal = {
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_CONTACT_EXTERNAL_STATUS"),
    ND_IMAGES "list_contact_external.png", ND_IMAGES "detail_contact_external.png"};
#undef ND_IMAGES

// The reader the application object installed; none until it exists.
std::atomic<NDSignedInIdentityReader> g_identityReader{nullptr};

// The signed-in user's entity id and display name, or false while nobody can tell them: no
// reader installed, or the reader has none (no controller, or no id reported yet). An empty id
// identifies nobody, so a contact without an owner is never counted as the user's before the id
// is known.
bool SignedInIdentity(QString* entityId, QString* displayName)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // installs a different reader in between.
    const NDSignedInIdentityReader reader = g_identityReader.load();
    return reader != nullptr && reader(entityId, displayName);
}

// The reader gets a null display name here, so an installed reader must accept one; it also has to
// answer false while it has no id, as the comparison alone does not exclude empty ids.
bool IsSignedInEntity(const QString& entityId)
{
    QString signedIn;
    return SignedInIdentity(&signedIn, nullptr) && entityId == signedIn;
}
}  // namespace

void NDSetSignedInIdentityReader(NDSignedInIdentityReader reader)
{
    g_identityReader.store(reader);
}

NDContact::NDContact()
{
    UpdateStatusPresentation();
    SetHasDuplicateDisplayName(false);
    SetHideEmailDomain(false);
}

NDContact::NDContact(const NDContact& other)
{
    *this = other;
}

NDContact& NDContact::operator=(const NDContact& other)
{
    if (this == &other)
        return *this;
    specialAttributes = other.specialAttributes;
    isMyRoom = other.isMyRoom;
    isExcludedEntry = other.isExcludedEntry;
    entityID = other.entityID;
    participantID = other.participantID;
    entityType = other.entityType;
    ownerID = other.ownerID;
    displayName = other.displayName;
    priorDisplayName = other.priorDisplayName;
    extension = other.extension;
    emailAddress = other.emailAddress;
    tenant = other.tenant;
    language = other.language;
    memberStatus = other.memberStatus;
    memberMode = other.memberMode;
    canCallDirect = other.canCallDirect;
    canJoinMeeting = other.canJoinMeeting;
    roomStatus = other.roomStatus;
    roomURL = other.roomURL;
    roomPIN = other.roomPIN;
    moderatorPIN = other.moderatorPIN;
    isLocked = other.isLocked;
    hasPIN = other.hasPIN;
    hasModeratorPIN = other.hasModeratorPIN;
    canControl = other.canControl;
    isInMyContacts = other.isInMyContacts;
    audio = other.audio;
    video = other.video;
    appShare = other.appShare;
    favorite = other.favorite;
    // Text and icons are taken over, not derived again, so a typed address keeps the ones its
    // window chose.
    CopyStatusPresentation(other);
    hasDuplicateDisplayName = other.hasDuplicateDisplayName;
    hideEmailDomain = other.hideEmailDomain;
    return *this;
}

NDContact::~NDContact() = default;

// Identity is the entity id alone, so two entries with empty ids are equal whatever their names.
// operator< compares sort keys instead, so neither being less does not mean equal.
bool NDContact::operator==(const NDContact& other) const
{
    return entityID == other.entityID;
}

bool NDContact::operator<(const NDContact& other) const
{
    return GetSortKey(true) < other.GetSortKey(true);
}

bool NDContact::IsMemberEntry() const
{
    return (entityType == ND_ENTITY_TYPE_MEMBER || entityType == ND_ENTITY_TYPE_INVITEE_MEMBER) &&
           !isExcludedEntry;
}

// Extension rooms and other-portal rooms are room entries and external entries at once, so code
// that tells the groups apart has to ask for the room first, as UpdateStatusPresentation does.
bool NDContact::IsRoomEntry() const
{
    return (entityType == ND_ENTITY_TYPE_ROOM || entityType == ND_ENTITY_TYPE_EXTENSION_ROOM ||
            entityType == ND_ENTITY_TYPE_OTHER_PORTAL_ROOM) &&
           !isExcludedEntry;
}

bool NDContact::IsExternalEntry() const
{
    return entityType == ND_ENTITY_TYPE_LEGACY || entityType == ND_ENTITY_TYPE_EXTENSION_ROOM ||
           entityType == ND_ENTITY_TYPE_OTHER_PORTAL_ROOM;
}

bool NDContact::IsOtherPortalRoom() const
{
    return entityType == ND_ENTITY_TYPE_OTHER_PORTAL_ROOM;
}

bool NDContact::IsExtensionRoom() const
{
    return entityType == ND_ENTITY_TYPE_EXTENSION_ROOM;
}

bool NDContact::IsTypedAddress() const
{
    return IsExternalEntry() && entityID.isEmpty();
}

// Members need status 1 and mode 1, and one owned by the signed-in user is never available. A room
// or legacy entry needs status 1 or 3, so an occupied room still counts, provided it can be
// entered. Extension and other-portal rooms fall to the default.
bool NDContact::IsAvailable() const
{
    switch (entityType)
    {
        case ND_ENTITY_TYPE_MEMBER:
        case ND_ENTITY_TYPE_POPOVER_MEMBER:
        case ND_ENTITY_TYPE_INVITEE_MEMBER:
            return memberStatus == 1 && memberMode == 1 && !IsOwnedByMe();
        case ND_ENTITY_TYPE_ROOM:
        case ND_ENTITY_TYPE_LEGACY:
            return (roomStatus == 1 || roomStatus == 3) && CanEnterRoom();
        default:
            return false;
    }
}

bool NDContact::IsBusy() const
{
    return memberStatus == 3 || memberStatus == 4 || memberMode == 3;
}

bool NDContact::IsAway() const
{
    return memberMode == 2;
}

bool NDContact::IsOffline() const
{
    return memberStatus == 2;
}

bool NDContact::IsRoomFull() const
{
    return roomStatus == 2;
}

bool NDContact::IsRoomLocked() const
{
    return isLocked;
}

bool NDContact::IsRoomOccupied() const
{
    return roomStatus == 3;
}

bool NDContact::IsMyRoom() const
{
    return isMyRoom;
}

bool NDContact::IsOwnedBy(const QString& entityId) const
{
    return ownerID == entityId;
}

bool NDContact::IsOwnedByMe() const
{
    return IsSignedInEntity(ownerID);
}

QString NDContact::SignedInDisplayName()
{
    QString entityId;
    QString displayName;
    return SignedInIdentity(&entityId, &displayName) && !entityId.isEmpty() ? displayName
                                                                            : QString();
}

bool NDContact::IsMyself() const
{
    return IsSignedInEntity(entityID);
}

// The owner may enter a locked room. While the signed-in user is unknown nobody passes as the
// owner, so the lock then holds for everyone.
bool NDContact::CanEnterRoom() const
{
    return !isLocked || IsOwnedByMe();
}

// Turns the entry whose entity id is the signed-in user's own into that user's room, under the
// user's display name. Other entries only get their current name stored as the prior one.
void NDContact::SetDefaultRoomIfItIs()
{
    SetPriorDisplayName(displayName);
    QString signedInId;
    QString signedInName;
    if (!SignedInIdentity(&signedInId, &signedInName) || entityID != signedInId)
        return;
    NDLog(
        __FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
        QStringLiteral("My Room set for eid=%1. Prior displayname: %2").arg(entityID, displayName));
    SetIsMyRoom(true);
    SetDisplayName(signedInName);
    SetEntityType(ND_ENTITY_TYPE_ROOM);
    // Comes last because the text and icons depend on the entity type set just above.
    UpdateStatusPresentation();
}

namespace
{
// The text is translated once, when applied; a later change of language shows only after the next
// UpdateStatusPresentation.
void Apply(const Presentation& presentation, QString* text, QString* listIcon, QString* detailIcon)
{
    *text = QCoreApplication::translate("QTND", presentation.key);
    *listIcon = QString::fromLatin1(presentation.listIcon);
    *detailIcon = QString::fromLatin1(presentation.detailIcon);
}
}  // namespace

void NDContact::UpdateStatusPresentation()
{
    // Stays null when no case fits, and then the previous text and icons remain. A member with
    // status 1 and mode 2 is such a case: neither available, busy nor offline.
    const Presentation* chosen = nullptr;
    if (IsMemberEntry())
    {
        if (IsAvailable())
            chosen = &kMemberAvailable;
        // Busy goes before offline, so status 2 with mode 3 shows as busy.
        if (IsBusy())
            chosen = &kMemberBusy;
        else if (IsOffline())
            chosen = &kMemberOffline;
    }
    else if (IsRoomEntry())
    {
        if (IsAvailable())
            chosen = &kRoomAvailable;
        // Replaces the available look where something more specific holds, in this order: full,
        // locked, PIN, occupied. A room with status 3 and a PIN shows the PIN icon, and the
        // owner's locked room shows the lock even when it is available.
        if (IsRoomFull())
            chosen = &kRoomFull;
        else if (IsRoomLocked())
            chosen = &kRoomLocked;
        else if (hasPIN)
            chosen = &kRoomPin;
        else if (IsRoomOccupied())
            chosen = &kRoomOccupied;
    }
    else if (IsExternalEntry())
    {
        // A typed address keeps what the window that made it chose.
        if (!IsTypedAddress())
            chosen = &kLegacy;
    }
    else
    {
        // Reached by types outside the three groups and by members or plain rooms marked as
        // excluded.
        chosen = &kExternal;
    }
    if (chosen)
        Apply(*chosen, &statusText, &listIcon, &detailIcon);
}

// Builds a string whose plain comparison gives the list order: a digit prefix for the group, then
// the lower-case name. Entries with favorite equal to 1 are grouped more finely, rooms under 0,
// members under 1 or, when offline, 2.
QString NDContact::GetSortKey(bool separateNonFavorites) const
{
    QString prefix;
    if (favorite == 1)
    {
        switch (entityType)
        {
            case ND_ENTITY_TYPE_MEMBER:
                if (memberStatus == 1)
                    prefix = QStringLiteral("11");
                else if (memberStatus == 2)
                    prefix = QStringLiteral("20");
                else if (memberStatus == 3 || memberStatus == 4)
                    prefix = QStringLiteral("12");
                else
                    prefix = QStringLiteral("13");
                // Third digit: an available favourite Ann becomes 111ann if she is in the user's
                // contacts and 112ann if not; without separateNonFavorites both are 111ann.
                prefix += (isInMyContacts || !separateNonFavorites) ? u'1' : u'2';
                break;
            case ND_ENTITY_TYPE_ROOM:
                if (!isInMyContacts)
                    prefix = QStringLiteral("03");
                else if (isMyRoom)
                    prefix = QStringLiteral("00");
                else if (IsOwnedByMe())
                    prefix = QStringLiteral("01");
                else
                    prefix = QStringLiteral("02");
                break;
            case ND_ENTITY_TYPE_LEGACY:
            case ND_ENTITY_TYPE_EXTENSION_ROOM:
            case ND_ENTITY_TYPE_OTHER_PORTAL_ROOM:
                // No third digit follows here, so a name that begins with a letter sorts after the
                // available members (111, 112) and before the busy ones (12).
                prefix = QStringLiteral("11");
                break;
            case ND_ENTITY_TYPE_BANNER:
                prefix = QStringLiteral("20");
                break;
            default:
                break;
        }
    }
    else if (!IsTypedAddress() && entityType != ND_ENTITY_TYPE_OTHER_PORTAL_ROOM &&
             entityType != ND_ENTITY_TYPE_BANNER)
    {
        // Ordinary entries come first, a banner follows with 1, and typed addresses and
        // other-portal rooms come after it with 2.
        prefix = QStringLiteral("0");
    }
    else if (entityType == ND_ENTITY_TYPE_BANNER)
    {
        prefix = QStringLiteral("1");
    }
    else
    {
        prefix = QStringLiteral("2");
    }
    QString key = prefix + displayName.toLower();
    if (hasDuplicateDisplayName)
        key += emailAddress;
    return key;
}

// Keeps one record per room: a second change before the first is used up overwrites the value and
// starts the count at 3 again. The vector pointer must not be null.
void NDPendingRoomLocksNote(std::vector<NDPendingRoomLocks*>* pendingLocks,
                            const QString& roomEntityId, bool locked)
{
    for (NDPendingRoomLocks* record : *pendingLocks)
    {
        if (record && record->roomEntityId == roomEntityId)
        {
            record->locked = locked;
            record->remainingApplications = 3;
            return;
        }
    }
    // The vector holds plain pointers; SetPendingRoomLocks deletes a record when it is used up.
    pendingLocks->push_back(new NDPendingRoomLocks{roomEntityId, locked, 3});
}

void NDContact::SetPendingRoomLocks(std::vector<NDPendingRoomLocks*>* pendingLocks)
{
    if (!pendingLocks)
        return;
    for (auto it = pendingLocks->begin(); it != pendingLocks->end(); ++it)
    {
        NDPendingRoomLocks* record = *it;
        if (!record || record->roomEntityId != entityID)
            continue;
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral(" Room Id in the pendinglocks vecor: %1. roomlockStatus is %2")
                  .arg(entityID, QString::number(record->locked ? 1 : 0)));
        SetIsLocked(record->locked);
        // The count runs 3, 2, 1, 0: the value is applied on three calls, and the third also
        // removes the record. All entries with this id draw on the same count.
        if (--record->remainingApplications > 0)
            continue;
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral(" REMOVING Room Id in the pendinglocks vecor: %1").arg(entityID));
        delete record;
        // Erasing invalidates the iterator, so the loop must not go on; with one record per room
        // there is nothing more to find.
        pendingLocks->erase(it);
        return;
    }
}

// Copies the stored results only and derives nothing, so the outcome does not depend on this
// entry's own type or status.
void NDContact::CopyStatusPresentation(const NDContact& other)
{
    statusText = other.statusText;
    listIcon = other.listIcon;
    detailIcon = other.detailIcon;
}
