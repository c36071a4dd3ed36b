#pragma once
// One entry of a contact list: a portal member, a portal room, an endpoint the portal knows, an
// address the user typed, or a row a window builds for itself (the no-contacts placeholder, a
// banner). Besides the portal's attributes a contact carries its own presentation (a status text
// translated in the context "QTND" and two icon resource paths, recomputed only by
// UpdateStatusPresentation) and builds its list sort key on demand.
//
// A plain value: copies take every member as it stands, presentation included, and share nothing
// with their source, so a copy may travel to another thread. A contact is not locked; one object
// belongs to one thread at a time. The destructor is virtual so owners may delete it through a
// pointer.
//
// The identity questions (is this the signed-in user, does the user own this room) compare with
// the signed-in user's entity id, read through the reader the application object installs (its
// controller's, under the login sub-controller's locks; any thread). Without an application
// object with a controller, or while the id is empty, there is no signed-in identity: IsOwnedByMe,
// IsMyself and the owner test of CanEnterRoom answer false, and SetDefaultRoomIfItIs only saves the
// prior display name.

#include <QMetaType>
#include <QString>
#include <QVector>
#include <vector>

// Who is signed in, for the identity questions: the entity id and display name, or false while
// nobody can tell them. The application object installs the reader of its controller; the
// contacts sit below the controller and ask through it. Callable from any thread.
using NDSignedInIdentityReader = bool (*)(QString* entityId, QString* displayName);
void NDSetSignedInIdentityReader(NDSignedInIdentityReader reader);

// Values of the entity type. 7 and 9 are not used.
enum NDEntityType
{
    ND_ENTITY_TYPE_NONE = 0,
    ND_ENTITY_TYPE_MEMBER = 1,
    ND_ENTITY_TYPE_ROOM = 2,
    // An H.323/SIP endpoint of the portal, or a typed address called through the gateway.
    ND_ENTITY_TYPE_LEGACY = 3,
    ND_ENTITY_TYPE_EXTENSION_ROOM = 4,
    ND_ENTITY_TYPE_OTHER_PORTAL_ROOM = 5,
    ND_ENTITY_TYPE_OTHER = 6,
    ND_ENTITY_TYPE_PLACEHOLDER = 8,
    ND_ENTITY_TYPE_BANNER = 10,
    // A member copied into a popover: available like a member, kept by the model's Update.
    ND_ENTITY_TYPE_POPOVER_MEMBER = 11,
    ND_ENTITY_TYPE_POPOVER_ENTRY = 12,
    // A member of the invitees list: a member entry, but without the member sort prefixes.
    ND_ENTITY_TYPE_INVITEE_MEMBER = 13,
};

// How a typed entry is called or joined; entries from the portal's directory are 0.
enum NDSpecialAttributes
{
    ND_SPECIAL_NONE = 0,
    ND_SPECIAL_GATEWAY = 1,
    ND_SPECIAL_INTER_PORTAL = 2,
    ND_SPECIAL_EXTENSION = 3,
};

// One lock or unlock the user asked for that the portal's lists may not show yet. The client
// bridge keeps these records in one process-wide vector that only its own thread touches.
struct NDPendingRoomLocks
{
    QString roomEntityId;
    bool locked = false;
    int remainingApplications = 3;
};

// Records a lock change for a room: a room that already has a record gets the new state and its
// three uses again, otherwise a new record is appended. The vector owns its records.
void NDPendingRoomLocksNote(std::vector<NDPendingRoomLocks*>* pendingLocks,
                            const QString& roomEntityId, bool locked);

class NDContact
{
public:
    // The external presentation, can-call-direct and can-join-meeting true, everything else
    // empty, false or 0.
    NDContact();
    NDContact(const NDContact& other);
    NDContact& operator=(const NDContact& other);
    virtual ~NDContact();

    // Equal entity ids (case-sensitive); no other member counts.
    bool operator==(const NDContact& other) const;
    // GetSortKey(true) of this contact below that of the other, by UTF-16 code units.
    bool operator<(const NDContact& other) const;

    int GetSpecialAttributes() const { return specialAttributes; }
    void SetSpecialAttributes(int value) { specialAttributes = value; }
    bool GetIsMyRoom() const { return isMyRoom; }
    void SetIsMyRoom(bool value) { isMyRoom = value; }
    bool GetIsExcludedEntry() const { return isExcludedEntry; }
    void SetIsExcludedEntry(bool value) { isExcludedEntry = value; }
    QString GetEntityID() const { return entityID; }
    void SetEntityID(const QString& value) { entityID = value; }
    QString GetParticipantID() const { return participantID; }
    void SetParticipantID(const QString& value) { participantID = value; }
    int GetEntityType() const { return entityType; }
    void SetEntityType(int value) { entityType = value; }
    QString GetOwnerID() const { return ownerID; }
    void SetOwnerID(const QString& value) { ownerID = value; }
    QString GetDisplayName() const { return displayName; }
    void SetDisplayName(const QString& value) { displayName = value; }
    QString GetPriorDisplayName() const { return priorDisplayName; }
    void SetPriorDisplayName(const QString& value) { priorDisplayName = value; }
    QString GetExtension() const { return extension; }
    void SetExtension(const QString& value) { extension = value; }
    QString GetEmailAddress() const { return emailAddress; }
    void SetEmailAddress(const QString& value) { emailAddress = value; }
    QString GetTenant() const { return tenant; }
    void SetTenant(const QString& value) { tenant = value; }
    QString GetLanguage() const { return language; }
    void SetLanguage(const QString& value) { language = value; }
    // 1 online, 2 offline, 3 busy, 4 busy in own room, 5-10 ringing and alerting states.
    int GetMemberStatus() const { return memberStatus; }
    void SetMemberStatus(int value) { memberStatus = value; }
    // 1 available, 2 away, 3 do not disturb.
    int GetMemberMode() const { return memberMode; }
    void SetMemberMode(int value) { memberMode = value; }
    bool GetCanCallDirect() const { return canCallDirect; }
    void SetCanCallDirect(bool value) { canCallDirect = value; }
    bool GetCanJoinMeeting() const { return canJoinMeeting; }
    void SetCanJoinMeeting(bool value) { canJoinMeeting = value; }
    // 1 empty, 2 full, 3 occupied.
    int GetRoomStatus() const { return roomStatus; }
    void SetRoomStatus(int value) { roomStatus = value; }
    QString GetRoomURL() const { return roomURL; }
    void SetRoomURL(const QString& value) { roomURL = value; }
    QString GetRoomPIN() const { return roomPIN; }
    void SetRoomPIN(const QString& value) { roomPIN = value; }
    QString GetModeratorPIN() const { return moderatorPIN; }
    void SetModeratorPIN(const QString& value) { moderatorPIN = value; }
    bool GetIsLocked() const { return isLocked; }
    void SetIsLocked(bool value) { isLocked = value; }
    bool GetHasPIN() const { return hasPIN; }
    void SetHasPIN(bool value) { hasPIN = value; }
    bool GetHasModeratorPIN() const { return hasModeratorPIN; }
    void SetHasModeratorPIN(bool value) { hasModeratorPIN = value; }
    bool GetCanControl() const { return canControl; }
    void SetCanControl(bool value) { canControl = value; }
    bool GetIsInMyContacts() const { return isInMyContacts; }
    void SetIsInMyContacts(bool value) { isInMyContacts = value; }
    bool GetAudio() const { return audio; }
    void SetAudio(bool value) { audio = value; }
    bool GetVideo() const { return video; }
    void SetVideo(bool value) { video = value; }
    bool GetAppShare() const { return appShare; }
    void SetAppShare(bool value) { appShare = value; }
    // 1 when the favourites window loaded or added the contact as a favourite.
    int GetFavorite() const { return favorite; }
    void SetFavorite(int value) { favorite = value; }
    QString GetStatusText() const { return statusText; }
    void SetStatusText(const QString& value) { statusText = value; }
    QString GetListIcon() const { return listIcon; }
    void SetListIcon(const QString& value) { listIcon = value; }
    QString GetDetailIcon() const { return detailIcon; }
    void SetDetailIcon(const QString& value) { detailIcon = value; }
    // Another contact of the same model has this display name: rows show the e-mail address.
    bool GetHasDuplicateDisplayName() const { return hasDuplicateDisplayName; }
    void SetHasDuplicateDisplayName(bool value) { hasDuplicateDisplayName = value; }
    // With the duplicate flag: rows show the address only up to its first at sign.
    bool GetHideEmailDomain() const { return hideEmailDomain; }
    void SetHideEmailDomain(bool value) { hideEmailDomain = value; }

    // Type 1 or 13, not excluded.
    bool IsMemberEntry() const;
    // Type 2, 4 or 5, not excluded.
    bool IsRoomEntry() const;
    // Type 3, 4 or 5.
    bool IsExternalEntry() const;
    bool IsOtherPortalRoom() const;
    bool IsExtensionRoom() const;
    // An external entry without entity id.
    bool IsTypedAddress() const;
    // Types 1, 11, 13: online, mode available and not owned by the user; types 2, 3: empty or
    // occupied and enterable; other types never.
    bool IsAvailable() const;
    bool IsBusy() const;
    bool IsAway() const;
    bool IsOffline() const;
    bool IsRoomFull() const;
    bool IsRoomLocked() const;
    bool IsRoomOccupied() const;
    bool IsMyRoom() const;
    bool IsOwnedBy(const QString& entityId) const;
    bool IsOwnedByMe() const;
    // The display name of who is signed in; empty while nobody can tell it.
    static QString SignedInDisplayName();
    bool IsMyself() const;
    // Not locked, or owned by the user.
    bool CanEnterRoom() const;

    // Saves the display name as the prior one; when this is the signed-in user's entity, marks it
    // as the user's own room named after the user and recomputes the presentation.
    void SetDefaultRoomIfItIs();
    // Recomputes the status text and both icons from type, presence and room state; a contact
    // that no rule covers keeps what it had.
    void UpdateStatusPresentation();
    // A prefix that groups the rows, the lower-cased display name and, for a duplicated name, the
    // e-mail address. separateNonFavorites puts members outside "my contacts" after the others.
    QString GetSortKey(bool separateNonFavorites) const;
    // Applies the records of this contact's room: sets the locked flag to each record's asked
    // state and counts it down; a record that reaches 0 is deleted and erased, and the walk ends
    // there. Does not recompute the presentation. Only the vector's owning thread may call it.
    void SetPendingRoomLocks(std::vector<NDPendingRoomLocks*>* pendingLocks);
    void CopyStatusPresentation(const NDContact& other);

private:
    // In the order of the portal's attribute table.
    int specialAttributes = 0;
    bool isMyRoom = false;
    bool isExcludedEntry = false;
    QString entityID;
    QString participantID;
    int entityType = 0;
    QString ownerID;
    QString displayName;
    QString priorDisplayName;
    QString extension;
    QString emailAddress;
    QString tenant;
    QString language;
    int memberStatus = 0;
    int memberMode = 0;
    bool canCallDirect = true;
    bool canJoinMeeting = true;
    int roomStatus = 0;
    QString roomURL;
    QString roomPIN;
    QString moderatorPIN;
    bool isLocked = false;
    bool hasPIN = false;
    bool hasModeratorPIN = false;
    bool canControl = false;
    bool isInMyContacts = false;
    bool audio = false;
    bool video = false;
    bool appShare = false;
    int favorite = 0;
    QString statusText;
    QString listIcon;
    QString detailIcon;
    bool hasDuplicateDisplayName = false;
    bool hideEmailDomain = false;
};

using NDContacts = QVector<NDContact>;

Q_DECLARE_METATYPE(NDContact)
