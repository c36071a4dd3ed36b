// The contact entity: defaults and copies member by member, the predicates over every entity
// type, the status presentation through the English catalogue, sort keys against Python's
// UTF-16 ordering, pending room locks with their log lines, and copies crossing threads.

#include "NDContact.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QProcess>
#include <QThread>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "NDContactTestSupport.h"
#include "NDLog.h"
#include "NDTestSupport.h"

namespace
{
const QString kImages = QStringLiteral(":/images/FavoritesWindow-4-2014/");

// Every member as text, in the attribute table's order.
std::vector<QString> AllMembers(const NDContact& c)
{
    // Numbers and flags become text too, so one vector can hold all members and a failed
    // comparison prints readable values.
    auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    auto n = [](int v) { return QString::number(v); };
    // The position in this list is the contract: the defaults test compares it index by index with
    // its own literal list. A new member needs an entry here, a default there, a different value
    // in FilledContact and a higher expected count.
    return {n(c.GetSpecialAttributes()),
            b(c.GetIsMyRoom()),
            b(c.GetIsExcludedEntry()),
            c.GetEntityID(),
            c.GetParticipantID(),
            n(c.GetEntityType()),
            c.GetOwnerID(),
            c.GetDisplayName(),
            c.GetPriorDisplayName(),
            c.GetExtension(),
            c.GetEmailAddress(),
            c.GetTenant(),
            c.GetLanguage(),
            n(c.GetMemberStatus()),
            n(c.GetMemberMode()),
            b(c.GetCanCallDirect()),
            b(c.GetCanJoinMeeting()),
            n(c.GetRoomStatus()),
            c.GetRoomURL(),
            c.GetRoomPIN(),
            c.GetModeratorPIN(),
            b(c.GetIsLocked()),
            b(c.GetHasPIN()),
            b(c.GetHasModeratorPIN()),
            b(c.GetCanControl()),
            b(c.GetIsInMyContacts()),
            b(c.GetAudio()),
            b(c.GetVideo()),
            b(c.GetAppShare()),
            n(c.GetFavorite()),
            c.GetStatusText(),
            c.GetListIcon(),
            c.GetDetailIcon(),
            b(c.GetHasDuplicateDisplayName()),
            b(c.GetHideEmailDomain())};
}

// Every member away from its default; the presentation set by hand.
NDContact FilledContact(const QString& tag)
{
    // Only the strings carry the tag; the numbers and flags are the same for each tag. Contacts
    // made with "a" and "b" therefore differ in their texts and agree in the rest.
    NDContact c;
    c.SetSpecialAttributes(2);
    c.SetIsMyRoom(true);
    c.SetIsExcludedEntry(true);
    c.SetEntityID(tag + "-eid");
    c.SetParticipantID(tag + "-pid");
    c.SetEntityType(5);
    c.SetOwnerID(tag + "-owner");
    c.SetDisplayName(tag + " Name");
    c.SetPriorDisplayName(tag + " Prior");
    c.SetExtension(tag + "-ext");
    c.SetEmailAddress(tag + "@mail.test");
    c.SetTenant(tag + "-tenant");
    c.SetLanguage("de");
    c.SetMemberStatus(3);
    c.SetMemberMode(2);
    // This flag and the next one default to true, so false is the value that differs from a fresh
    // contact.
    c.SetCanCallDirect(false);
    c.SetCanJoinMeeting(false);
    c.SetRoomStatus(2);
    c.SetRoomURL("https://portal.test/" + tag);
    c.SetRoomPIN(tag + "-pin");
    c.SetModeratorPIN(tag + "-mpin");
    c.SetIsLocked(true);
    c.SetHasPIN(true);
    c.SetHasModeratorPIN(true);
    c.SetCanControl(true);
    c.SetIsInMyContacts(true);
    c.SetAudio(true);
    c.SetVideo(true);
    c.SetAppShare(true);
    c.SetFavorite(1);
    // The presentation is set last and directly, without UpdateStatusPresentation. A copy that
    // recomputed its text instead of taking the member would lose "a status by hand" and show up.
    c.SetStatusText(tag + " status by hand");
    c.SetListIcon(tag + "-list.png");
    c.SetDetailIcon(tag + "-detail.png");
    c.SetHasDuplicateDisplayName(true);
    c.SetHideEmailDomain(true);
    return c;
}

// Compares whole contacts through AllMembers, first the defaults, then copy construction,
// assignment, self-assignment and independence of copies, and last the two operators.
TEST(NDContact, DefaultsCopiesAndComparison)
{
    // The catalogue has to be loaded before the first contact is made: the constructor looks the
    // status text up at once, and without a catalogue the key would be stored instead of
    // "External".
    NDTestContactCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    const NDContact fresh;
    // The list runs in the order AllMembers returns. The two "true" entries are can-call-direct
    // and can-join-meeting, and the three entries from "External" on are the presentation the
    // constructor sets.
    const std::vector<QString> expected = {"0",
                                           "false",
                                           "false",
                                           "",
                                           "",
                                           "0",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "0",
                                           "0",
                                           "true",
                                           "true",
                                           "0",
                                           "",
                                           "",
                                           "",
                                           "false",
                                           "false",
                                           "false",
                                           "false",
                                           "false",
                                           "false",
                                           "false",
                                           "false",
                                           "0",
                                           "External",
                                           kImages + "list_contact_external.png",
                                           kImages + "detail_contact_external.png",
                                           "false",
                                           "false"};
    EXPECT_EQ(expected, AllMembers(fresh));

    const NDContact filled = FilledContact("a");
    const std::vector<QString> filledMembers = AllMembers(filled);
    // The count must equal the length of the expected list, because the loop below indexes both
    // with one counter. A fatal assertion ends the test before an index could run past the shorter
    // list.
    ASSERT_EQ(35u, filledMembers.size());
    // Each member differs from its default, so a member the copy forgot would show.
    for (size_t i = 0; i < filledMembers.size(); ++i) EXPECT_NE(expected[i], filledMembers[i]) << i;

    const NDContact copied(filled);
    EXPECT_EQ(filledMembers, AllMembers(copied));
    EXPECT_EQ("a status by hand", copied.GetStatusText());

    // The target starts with other strings than the source, so a string that the assignment
    // skipped would still read "b".
    NDContact assigned = FilledContact("b");
    assigned = filled;
    EXPECT_EQ(filledMembers, AllMembers(assigned));

    NDContact self = FilledContact("c");
    const std::vector<QString> before = AllMembers(self);
    // The reference makes this a self-assignment without writing "self = self", which compilers
    // may warn about. An operator that cleared its members before copying would lose them here.
    NDContact& alias = self;
    self = alias;
    EXPECT_EQ(before, AllMembers(self));

    // Copies share nothing: changing one leaves the other.
    NDContact changed(filled);
    // QString shares its buffer between copies until one is written to, so the write here has to
    // detach and leave the text in "filled" alone.
    changed.SetDisplayName("changed");
    changed.SetStatusText("changed");
    EXPECT_EQ(filledMembers, AllMembers(filled));

    NDContact sameId = FilledContact("d");
    // Built with the tag "d", this contact differs from "filled" in its other strings. Equality
    // after this one change shows that the entity id alone decides.
    sameId.SetEntityID("a-eid");
    EXPECT_TRUE(sameId == filled);
    sameId.SetEntityID("A-eid");
    EXPECT_FALSE(sameId == filled);

    NDContact low;
    low.SetDisplayName("zed");  // "0zed"
    NDContact high;
    high.SetDisplayName("Adam");
    high.SetEntityType(ND_ENTITY_TYPE_BANNER);  // "1adam"
    // By name alone "adam" would come before "zed". The prefixes "0" and "1" are compared first
    // and reverse that.
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    // A contact must not be below itself: std::sort requires a strict ordering, and a "less or
    // equal" here would break it.
    EXPECT_FALSE(low < low);
}

// The text is looked up when the contact is made and then stored. Loading the catalogue afterwards
// changes new contacts, while "bare" keeps the key it got at construction.
TEST(NDContact, StatusTextsAreLookedUpInTheQtndContext)
{
    // Without a catalogue the key itself shows, so the text is a lookup, not a literal.
    const NDContact bare;
    EXPECT_EQ("APP_STRINGS_UND_CONTACT_EXTERNAL_STATUS", bare.GetStatusText());
    NDTestContactCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    EXPECT_EQ("External", NDContact().GetStatusText());
    EXPECT_EQ("APP_STRINGS_UND_CONTACT_EXTERNAL_STATUS", bare.GetStatusText());
}

// Covers three groups: predicates that depend on type, exclusion and entity id; those that depend
// on presence and room state; and the identity questions while nobody is signed in.
TEST(NDContact, PredicatesOverEveryEntityType)
{
    // Per type: member entry, room entry, external entry, other-portal room, extension room.
    struct Row
    {
        int type;
        bool member, room, external, otherPortal, extension;
    };
    // Types 4 and 5 are room entries and external entries at once, 2 is only a room and 3 only
    // external. The unused values 7 and 9 are included and must answer false throughout, and 11 is
    // no member entry although IsAvailable treats it like a member.
    const Row rows[] = {
        {0, false, false, false, false, false},  {1, true, false, false, false, false},
        {2, false, true, false, false, false},   {3, false, false, true, false, false},
        {4, false, true, true, false, true},     {5, false, true, true, true, false},
        {6, false, false, false, false, false},  {7, false, false, false, false, false},
        {8, false, false, false, false, false},  {9, false, false, false, false, false},
        {10, false, false, false, false, false}, {11, false, false, false, false, false},
        {12, false, false, false, false, false}, {13, true, false, false, false, false},
    };
    for (const Row& row : rows)
    {
        // Exclusion switches off only the member and room answers. An excluded entry of type 5 is
        // still external and still another portal's room.
        for (bool excluded : {false, true})
        {
            // Of the predicates checked in this loop only IsTypedAddress looks at the entity id.
            // Type 4 with "" is a typed address, with "eid-1" it is not.
            for (const char* id : {"", "eid-1"})
            {
                NDContact c;
                c.SetEntityType(row.type);
                c.SetIsExcludedEntry(excluded);
                c.SetEntityID(id);
                SCOPED_TRACE(testing::Message() << "type " << row.type << " excluded " << excluded
                                                << " id '" << id << "'");
                EXPECT_EQ(row.member && !excluded, c.IsMemberEntry());
                EXPECT_EQ(row.room && !excluded, c.IsRoomEntry());
                EXPECT_EQ(row.external, c.IsExternalEntry());
                // The first character of an empty C string is its terminator, so "*id == 0" means
                // an empty entity id.
                EXPECT_EQ(row.external && *id == 0, c.IsTypedAddress());
                EXPECT_EQ(row.otherPortal, c.IsOtherPortalRoom());
                EXPECT_EQ(row.extension, c.IsExtensionRoom());
            }
        }
    }

    // Presence and room state: status, mode, room status, locked, then the expected
    // busy, away, offline, full, occupied, locked, and availability of a member and of a room.
    struct State
    {
        int status, mode, roomStatus;
        bool locked;
        bool busy, away, offline, full, occupied, isLocked, memberAvailable, roomAvailable;
    };
    // In the third row, mode 3 makes an online member busy, while the same contact seen as a room
    // is occupied and unlocked and so available. In the fifth, the room is empty but locked, which
    // is enough to make it unavailable. The last row uses 0 and the out-of-range room status 4,
    // which match no state.
    const State states[] = {
        {1, 1, 1, false, false, false, false, false, false, false, true, true},
        {1, 2, 0, false, false, true, false, false, false, false, false, false},
        {1, 3, 3, false, true, false, false, false, true, false, false, true},
        {2, 1, 2, false, false, false, true, true, false, false, false, false},
        {3, 1, 1, true, true, false, false, false, false, true, false, false},
        {4, 0, 3, true, true, false, false, false, true, true, false, false},
        {5, 1, 0, false, false, false, false, false, false, false, false, false},
        {0, 0, 4, false, false, false, false, false, false, false, false, false},
    };
    for (const State& s : states)
    {
        NDContact c;
        // One contact carries member and room state together. The presence and room predicates
        // read just their own fields, so they are checked before a type is set; only IsAvailable
        // needs the type.
        c.SetMemberStatus(s.status);
        c.SetMemberMode(s.mode);
        c.SetRoomStatus(s.roomStatus);
        c.SetIsLocked(s.locked);
        SCOPED_TRACE(testing::Message() << "status " << s.status << " mode " << s.mode << " room "
                                        << s.roomStatus << " locked " << s.locked);
        EXPECT_EQ(s.busy, c.IsBusy());
        EXPECT_EQ(s.away, c.IsAway());
        EXPECT_EQ(s.offline, c.IsOffline());
        EXPECT_EQ(s.full, c.IsRoomFull());
        EXPECT_EQ(s.occupied, c.IsRoomOccupied());
        EXPECT_EQ(s.isLocked, c.IsRoomLocked());
        // Entering normally also depends on ownership, but with nobody signed in the owner test is
        // false and only the lock remains.
        EXPECT_EQ(!s.locked, c.CanEnterRoom());
        // The same object is given one type after another, which works because IsAvailable is
        // computed on each call and keeps no earlier answer.
        for (int type = 0; type <= 13; ++type)
        {
            c.SetEntityType(type);
            const bool memberLike = type == 1 || type == 11 || type == 13;
            // Type 3 follows the room rule here although IsRoomEntry denies it. Types 4 and 5 are
            // room entries and yet never available, even when empty and unlocked.
            const bool roomLike = type == 2 || type == 3;
            EXPECT_EQ(memberLike ? s.memberAvailable
                      : roomLike ? s.roomAvailable
                                 : false,
                      c.IsAvailable())
                << "type " << type;
        }
    }

    // Nobody is signed in here: no contact is the user or the user's.
    NDContact empty;
    // The entity id is empty and so is the signed-in identity. Two empty ids must not count as a
    // match, or each entry without an id would become the user.
    EXPECT_FALSE(empty.IsMyself());
    EXPECT_FALSE(empty.IsOwnedByMe());
    // IsOwnedBy is a plain, case-sensitive comparison, so here empty does equal empty. IsOwnedByMe
    // therefore cannot rely on it alone while there is no signed-in id.
    EXPECT_TRUE(empty.IsOwnedBy(""));
    empty.SetOwnerID("Owner-1");
    EXPECT_TRUE(empty.IsOwnedBy("Owner-1"));
    EXPECT_FALSE(empty.IsOwnedBy("owner-1"));
    empty.SetIsMyRoom(true);
    // The answer comes from the flag alone; this contact still has type 0 and is no room entry.
    EXPECT_TRUE(empty.IsMyRoom());
    empty.SetDisplayName("Ann");
    empty.SetEntityID("eid-ann");
    // Without a signed-in identity the call saves the prior name and stops: name and type stay as
    // they were, so type 0 does not turn into a room.
    empty.SetDefaultRoomIfItIs();
    EXPECT_EQ("Ann", empty.GetPriorDisplayName());
    EXPECT_EQ("Ann", empty.GetDisplayName());
    EXPECT_EQ(0, empty.GetEntityType());
}

// Each row is applied to two contacts, one with the constructor's presentation and one with
// hand-set values. Together they tell "set to External" apart from "left alone", which look the
// same on a fresh contact.
TEST(NDContact, StatusPresentationFollowsTypePresenceAndRoomState)
{
    NDTestContactCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    struct Row
    {
        const char* name;
        // std::function lets rows hold both the closures returned by the two factories below and
        // lambdas written in place.
        std::function<void(NDContact&)> set;
        // Null text: the presentation stays as it was.
        const char* text;
        const char* icon;
    };
    // The returned closure outlives this call, so it captures the status and mode by value.
    auto member = [](int status, int mode)
    {
        return [=](NDContact& c)
        {
            c.SetEntityType(1);
            c.SetEntityID("eid-m");
            c.SetMemberStatus(status);
            c.SetMemberMode(mode);
        };
    };
    // Works like the member factory. The type is a parameter because types 2, 4 and 5 share some
    // room rules and differ in others.
    auto room = [](int type, int status, bool locked, bool pin)
    {
        return [=](NDContact& c)
        {
            c.SetEntityType(type);
            c.SetEntityID("eid-r");
            c.SetRoomStatus(status);
            c.SetIsLocked(locked);
            c.SetHasPIN(pin);
        };
    };
    // The rows fix the precedence. For rooms, full beats locked, locked beats PIN and PIN beats
    // occupied: status 3 with a PIN reads "PIN Protected", and adding a lock turns it into
    // "Locked". For members, do not disturb beats offline, so status 2 with mode 3 is "Busy". An
    // unlocked, empty room without a PIN is "Available" for type 2 only; types 4 and 5 keep what
    // they had.
    const Row rows[] = {
        {"member online available", member(1, 1), "Available", "contact_available"},
        {"member online away", member(1, 2), nullptr, nullptr},
        {"member ringing", member(5, 1), nullptr, nullptr},
        {"member ring accepted", member(6, 1), nullptr, nullptr},
        {"member alert cancelled", member(10, 1), nullptr, nullptr},
        {"member busy", member(3, 1), "Busy", "contact_busy"},
        {"member busy in own room", member(4, 1), "Busy", "contact_busy"},
        {"member do not disturb", member(1, 3), "Busy", "contact_busy"},
        {"member offline do not disturb", member(2, 3), "Busy", "contact_busy"},
        {"member offline", member(2, 1), "Offline", "contact_offline"},
        {"invitee member available",
         [&](NDContact& c)
         {
             // The base setup has to run first, since it sets type 1 itself and would overwrite
             // the type chosen on the next line.
             member(1, 1)(c);
             c.SetEntityType(13);
         },
         "Available", "contact_available"},
        {"excluded member",
         [&](NDContact& c)
         {
             member(1, 1)(c);
             c.SetIsExcludedEntry(true);
         },
         "External", "contact_external"},
        {"popover member",
         [&](NDContact& c)
         {
             member(1, 1)(c);
             c.SetEntityType(11);
         },
         "External", "contact_external"},
        {"room empty", room(2, 1, false, false), "Available", "room_empty"},
        {"room occupied enterable", room(2, 3, false, false), "Occupied", "room_occupied"},
        {"room full and locked", room(2, 2, true, false), "Full", "room_full"},
        {"room full", room(2, 2, false, false), "Full", "room_full"},
        {"room locked", room(2, 1, true, false), "Locked", "room_lock"},
        {"room locked with PIN", room(2, 3, true, true), "Locked", "room_lock"},
        {"room with PIN", room(2, 1, false, true), "PIN Protected", "room_pin"},
        {"room occupied with PIN", room(2, 3, false, true), "PIN Protected", "room_pin"},
        {"extension room empty", room(4, 1, false, false), nullptr, nullptr},
        {"other portal room empty", room(5, 1, false, false), nullptr, nullptr},
        {"other portal room locked", room(5, 1, true, false), "Locked", "room_lock"},
        {"extension room occupied", room(4, 3, false, false), "Occupied", "room_occupied"},
        {"room status 0", room(2, 0, false, false), nullptr, nullptr},
        {"excluded room",
         [&](NDContact& c)
         {
             // Starts from a room that would read "Available", so the expected "External" can only
             // come from the exclusion.
             room(2, 1, false, false)(c);
             c.SetIsExcludedEntry(true);
         },
         "External", "contact_external"},
        {"typed gateway address", [](NDContact& c) { c.SetEntityType(3); }, nullptr, nullptr},
        {"portal legacy endpoint",
         [](NDContact& c)
         {
             c.SetEntityType(3);
             // The entity id is what separates this row from the typed gateway address of the same
             // type, which no rule covers.
             c.SetEntityID("eid-legacy");
         },
         "H.323/SIP Endpoint", "contact_external"},
        {"typed other portal room excluded",
         [](NDContact& c)
         {
             c.SetEntityType(5);
             c.SetIsExcludedEntry(true);
         },
         nullptr, nullptr},
        {"placeholder", [](NDContact& c) { c.SetEntityType(8); }, "External", "contact_external"},
        {"banner", [](NDContact& c) { c.SetEntityType(10); }, "External", "contact_external"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // One made fresh, one whose presentation a window set by hand.
        NDContact fresh;
        NDContact byHand;
        byHand.SetStatusText("by hand");
        byHand.SetListIcon("list-by-hand");
        byHand.SetDetailIcon("detail-by-hand");
        // The row's setter touches no presentation member, so the texts set by hand are still in
        // place when the update runs.
        row.set(fresh);
        row.set(byHand);
        fresh.UpdateStatusPresentation();
        byHand.UpdateStatusPresentation();
        // With no rule matching, the fresh contact still shows the constructor's "External" and
        // the other one its own three values. The update must not fall back to a default here.
        if (!row.text)
        {
            EXPECT_EQ("External", fresh.GetStatusText());
            EXPECT_EQ(kImages + "list_contact_external.png", fresh.GetListIcon());
            EXPECT_EQ("by hand", byHand.GetStatusText());
            EXPECT_EQ("list-by-hand", byHand.GetListIcon());
            EXPECT_EQ("detail-by-hand", byHand.GetDetailIcon());
            continue;
        }
        for (const NDContact* c : {&fresh, &byHand})
        {
            EXPECT_EQ(row.text, c->GetStatusText());
            EXPECT_EQ(kImages + "list_" + row.icon + ".png", c->GetListIcon());
            EXPECT_EQ(kImages + "detail_" + row.icon + ".png", c->GetDetailIcon());
        }
    }
}

// An aggregate filled by position, so reordering the fields silently changes the meaning of the
// tables below. The strings are UTF-8 bytes.
struct SortCase
{
    int favorite, type, status;
    bool inMyContacts, myRoom;
    const char* id;
    const char* name;
    bool duplicate;
    const char* email;
};

NDContact SortContact(const SortCase& s)
{
    // Fields that the table does not name, such as mode, room status and exclusion, stay at their
    // defaults.
    NDContact c;
    c.SetFavorite(s.favorite);
    c.SetEntityType(s.type);
    c.SetMemberStatus(s.status);
    c.SetIsInMyContacts(s.inMyContacts);
    c.SetIsMyRoom(s.myRoom);
    c.SetEntityID(QString::fromUtf8(s.id));
    c.SetDisplayName(QString::fromUtf8(s.name));
    c.SetHasDuplicateDisplayName(s.duplicate);
    c.SetEmailAddress(QString::fromUtf8(s.email));
    return c;
}

// Pins the exact keys, because the prefix digits alone decide how rows are grouped before names
// are compared.
TEST(NDContact, SortKeysByFavouriteTypeAndPresence)
{
    struct Row
    {
        SortCase c;
        const char* separated;  // GetSortKey(true)
        const char* together;   // GetSortKey(false)
    };
    // A favourite member's key is "1", a presence digit, a contacts digit and the name: busy and
    // outside the contacts gives "122cy". With separation off the last digit is 1 for both groups,
    // hence "121cy". Offline uses "20" instead, which puts those members behind the others. An
    // invitee of type 13 gets no prefix at all. Among non-favourites the prefix is "0", "1" for a
    // banner, and "2" for a typed address or another portal's room. The name is lower-cased, the
    // appended e-mail address is not.
    const Row rows[] = {
        {{1, 2, 0, false, false, "r1", "Room Z", false, ""}, "03room z", "03room z"},
        {{1, 2, 0, true, true, "r2", "Mine", false, ""}, "00mine", "00mine"},
        {{1, 2, 0, true, false, "r3", "Lobby", false, ""}, "02lobby", "02lobby"},
        {{1, 1, 1, true, false, "m1", "Ann", false, ""}, "111ann", "111ann"},
        {{1, 1, 1, false, false, "m2", "Ann", false, ""}, "112ann", "111ann"},
        {{1, 1, 2, true, false, "m3", "Bob", false, ""}, "201bob", "201bob"},
        {{1, 1, 2, false, false, "m4", "Bob", false, ""}, "202bob", "201bob"},
        {{1, 1, 3, true, false, "m5", "Cy", false, ""}, "121cy", "121cy"},
        {{1, 1, 4, false, false, "m6", "Cy", false, ""}, "122cy", "121cy"},
        {{1, 1, 7, true, false, "m7", "Di", false, ""}, "131di", "131di"},
        {{1, 1, 0, false, false, "m8", "Di", false, ""}, "132di", "131di"},
        {{1, 13, 1, true, false, "m9", "Eve", false, ""}, "eve", "eve"},
        {{1, 3, 0, false, false, "", "Gate", false, ""}, "11gate", "11gate"},
        {{1, 4, 0, false, false, "", "Ext", false, ""}, "11ext", "11ext"},
        {{1, 5, 0, false, false, "p", "Far", false, ""}, "11far", "11far"},
        {{1, 10, 0, false, false, "ND-BANNER-EXTERNAL", "Banner", false, ""},
         "20banner",
         "20banner"},
        {{1, 8, 0, false, false, "ND-NO-CONTACTS", "None", false, ""}, "none", "none"},
        {{0, 1, 1, true, false, "s1", "Zed", false, ""}, "0zed", "0zed"},
        {{0, 3, 0, false, false, "s2", "Legacy", false, ""}, "0legacy", "0legacy"},
        {{0, 10, 0, false, false, "ND-BANNER-EXTERNAL", "Call", false, ""}, "1call", "1call"},
        {{0, 3, 0, false, false, "", "10.0.0.1", false, ""}, "210.0.0.1", "210.0.0.1"},
        {{0, 5, 0, false, false, "p2", "Other", false, ""}, "2other", "2other"},
        {{1, 1, 1, true, false, "m10", "Ann", true, "Ann.B@Mail.test"},
         "111annAnn.B@Mail.test",
         "111annAnn.B@Mail.test"},
        {{1, 1, 1, true, false, "m11", "\xC3\x89MILE", false, ""},
         "111\xC3\xA9mile",
         "111\xC3\xA9mile"},
    };
    for (const Row& row : rows)
    {
        const NDContact c = SortContact(row.c);
        SCOPED_TRACE(row.c.id);
        EXPECT_EQ(QString::fromUtf8(row.separated), c.GetSortKey(true));
        EXPECT_EQ(QString::fromUtf8(row.together), c.GetSortKey(false));
    }
}

// Python's order of the lines, sorted by their UTF-16 code units.
QStringList PythonUtf16Order(const QStringList& keys)
{
    QProcess python;
    // The big-endian encoding puts the high byte of each code unit first, so comparing bytes gives
    // the same order as comparing code units. The buffer streams keep the bytes free of newline
    // and encoding conversion.
    python.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                 {"-c",
                  "import sys\n"
                  "keys = sys.stdin.buffer.read().decode('utf-8').split('\\n')\n"
                  "keys.sort(key=lambda s: s.encode('utf-16-be'))\n"
                  "sys.stdout.buffer.write('\\n'.join(keys).encode('utf-8'))\n"});
    if (!python.waitForStarted(30000))
        return {"<no python>"};
    // The keys travel one per line, so no key may contain a newline.
    python.write(keys.join(u'\n').toUtf8());
    // The script reads its input to the end. Without closing the channel it would keep waiting,
    // and the wait below would run into its timeout.
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {"<python failed>"};
    // The script writes no newline after the last key, so the split returns as many entries as
    // were sent.
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n');
}

TEST(NDContact, OrderOfContactsEqualsPythonsUtf16Order)
{
    const SortCase cases[] = {
        {1, 1, 1, true, false, "a", "\xC3\x89mile", false, ""},  // "111émile"
        // U+1F600 sorts before U+FB00 by UTF-16 code units, after it by code points.
        {1, 3, 0, false, false, "b", "\xF0\x9F\x98\x80 smile", false, ""},
        {1, 1, 1, true, false, "c", "Zoe", false, ""},
        {1, 1, 1, true, false, "d", "Ann", true, "ann@b.test"},
        {1, 1, 1, true, false, "e", "Ann", true, "Ann@a.test"},
        {1, 1, 2, false, false, "f", "Bob", false, ""},
        {1, 1, 3, true, false, "g", "Carl", false, ""},
        {1, 2, 0, false, false, "h", "Room", false, ""},
        {1, 2, 0, true, true, "i", "Mine", false, ""},
        {1, 10, 0, false, false, "j", "Banner", false, ""},
        {0, 3, 0, false, false, "", "10.1.1.1", false, ""},
        {1, 3, 0, false, false, "k", "\xEF\xAC\x80 ligature", false, ""},  // U+FB00
    };
    std::vector<NDContact> contacts;
    QStringList keys;
    for (const SortCase& s : cases)
    {
        contacts.push_back(SortContact(s));
        // The key is taken with separation on because operator< uses the same form; the other form
        // would compare two different orders.
        keys << contacts.back().GetSortKey(true);
    }
    std::sort(contacts.begin(), contacts.end());
    QStringList ours;
    for (const NDContact& c : contacts) ours << c.GetSortKey(true);
    const QStringList python = PythonUtf16Order(keys);
    EXPECT_EQ(python, ours);
    // The keys are not in order to begin with.
    EXPECT_NE(keys, ours);
}

// Follows records through their whole life: applied, counted down, deleted at 0, with records of
// other rooms untouched.
TEST(NDContact, PendingRoomLocksApplyThreeTimesThenDisappear)
{
    // The capture has to exist before the first lock is applied, since the expected list covers
    // each debug line from there on.
    NDTestLogCapture capture;
    std::vector<NDPendingRoomLocks*> pending;
    // The vector owns its records through plain pointers, so they must come from new:
    // SetPendingRoomLocks deletes a record whose count runs out.
    pending.push_back(new NDPendingRoomLocks{"room-other", false, 3});
    pending.push_back(new NDPendingRoomLocks{"room-R", true, 3});
    // Kept to show later that this very record survived, not an equal one, and that its count was
    // never touched.
    NDPendingRoomLocks* other = pending[0];

    NDContact room;
    room.SetEntityType(2);
    room.SetEntityID("room-R");
    room.SetRoomStatus(1);
    room.UpdateStatusPresentation();
    const QString statusBefore = room.GetStatusText();
    for (int i = 0; i < 3; ++i)
    {
        // Each round starts from a fresh, unlocked copy, so a locked result can only come from the
        // record. Its count goes from 3 to 2, 1 and 0, and the third use still locks the room
        // before the record is deleted.
        NDContact next(room);
        next.SetIsLocked(false);
        next.SetPendingRoomLocks(&pending);
        EXPECT_TRUE(next.GetIsLocked()) << i;
        // The caller recomputes the presentation afterwards.
        EXPECT_EQ(statusBefore, next.GetStatusText());
    }
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(other, pending[0]);
    EXPECT_EQ(3, other->remainingApplications);
    NDContact fourth(room);
    // With its record gone, the room keeps its own unlocked state, and the call adds no log line.
    fourth.SetPendingRoomLocks(&pending);
    EXPECT_FALSE(fourth.GetIsLocked());

    // The texts are compared character for character, spelling included; the state is logged as 1
    // for locked. Three uses give three lines, and the removal adds one more.
    const std::string applied = " Room Id in the pendinglocks vecor: room-R. roomlockStatus is 1";
    const std::vector<std::string> expected = {
        applied, applied, applied, " REMOVING Room Id in the pendinglocks vecor: room-R"};
    EXPECT_EQ(expected, NDTestLogMessages(capture, ND_LOG_DEBUG));

    // Two records of one room: both apply while the first still counts, the later state winning;
    // once the first reaches 0 the walk ends there.
    pending.push_back(new NDPendingRoomLocks{"room-S", true, 2});
    pending.push_back(new NDPendingRoomLocks{"room-S", false, 3});
    NDContact s;
    s.SetEntityID("room-S");
    // The first record sets locked and drops from 2 to 1, then the second sets unlocked and drops
    // from 3 to 2. The last one applied wins.
    s.SetPendingRoomLocks(&pending);
    EXPECT_FALSE(s.GetIsLocked());
    ASSERT_EQ(3u, pending.size());
    EXPECT_EQ(1, pending[1]->remainingApplications);
    EXPECT_EQ(2, pending[2]->remainingApplications);
    // The first record now locks the room, reaches 0 and is erased, which ends the walk. The
    // second record is not reached: it stays at 2 and its unlock does not apply, so the room ends
    // up locked.
    s.SetPendingRoomLocks(&pending);
    EXPECT_TRUE(s.GetIsLocked());
    ASSERT_EQ(2u, pending.size());
    // After the erase the second record has moved to index 1; its unlocked state shows that the
    // right one was removed.
    EXPECT_FALSE(pending[1]->locked);
    EXPECT_EQ(2, pending[1]->remainingApplications);
    EXPECT_EQ(3, other->remainingApplications);
    // Frees the two records still in the vector. The ones that ran out were deleted when they were
    // erased, so none is freed twice.
    for (NDPendingRoomLocks* record : pending) delete record;
}
}  // namespace
