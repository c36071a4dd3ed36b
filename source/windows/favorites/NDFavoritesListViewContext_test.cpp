// The favourites list context: populations (order judged by Python's sort of the keys' UTF-16
// code units, owners' rooms, incremental additions, item heights), selection, updates, removal
// (clean under AddressSanitizer), fetched rooms and the relayed signals; the invitees context;
// and a screenshot of a favourites list on the test's X server.

#include "NDFavoritesListViewContext.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "NDContact.h"
#include "NDContactTestSupport.h"
#include "NDContactsModel.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesTestSupport.h"
#include "NDInviteesContext.h"
#include "NDLog.h"
#include "NDRequestResponseRoomList.h"

namespace
{
// The owner id falls back to the contact's own id, so Make(type, "m3", "bob") is owned by "m3". A
// test that needs a contact without an owner has to clear the id afterwards. Member status 1 makes
// a member count as available in the selection test, where 2 does not.
NDContact Make(int type, const QString& id, const QString& name, const QString& owner = QString())
{
    NDContact contact;
    contact.SetEntityType(type);
    contact.SetEntityID(id);
    contact.SetOwnerID(owner.isEmpty() ? id : owner);
    contact.SetDisplayName(name);
    contact.SetFavorite(1);
    contact.SetIsInMyContacts(true);
    contact.SetMemberStatus(1);
    contact.SetMemberMode(1);
    contact.SetRoomStatus(1);
    contact.UpdateStatusPresentation();
    return contact;
}

// Reads the texts from the top item down. The context keeps each contact's sort key as the item's
// text, so the result can be compared with a list of keys and shows the visible order.
QStringList ItemTexts(const QListWidget& view)
{
    QStringList texts;
    for (int i = 0; i < view.count(); ++i) texts << view.item(i)->text();
    return texts;
}

// Warnings are not included; a test that must rule them out asks NDTestLogMessages for that level
// itself.
std::vector<std::string> Errors(const NDTestLogCapture& capture)
{
    return NDTestLogMessages(capture, ND_LOG_ERROR);
}

// Python's sort by UTF-16 code units, the order the list must show.
QStringList PythonCodeUnitOrder(const QStringList& keys)
{
    // Sorting by the big-endian bytes gives the order of the code units, as the high byte of each
    // unit is compared first. U+1F600 starts with the unit D83D and so comes before U+FF5E, while
    // a sort by code points would put it after. A separate process keeps the expected order
    // independent of the string comparison under test.
    QProcess python;
    python.start(
        QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import sys,json\n"
             "keys=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
             "keys.sort(key=lambda s: s.encode('utf-16-be'))\n"
             "sys.stdout.buffer.write(json.dumps(keys, ensure_ascii=False).encode('utf-8'))\n")});
    // The keys are put between quotes without escaping, so none may contain a double quote, a
    // backslash or a control character. An apostrophe, as in "Bob's room", is fine.
    QStringList quoted;
    for (const QString& key : keys) quoted << QStringLiteral("\"%1\"").arg(key);
    python.write(QStringLiteral("[%1]").arg(quoted.join(QLatin1Char(','))).toUtf8());
    // The script reads its input up to the end, so it would wait until the timeout if the channel
    // stayed open.
    python.closeWriteChannel();
    // A failed run returns an empty list, which cannot equal the texts of a filled view, so the
    // caller's comparison fails instead of passing unnoticed.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    QString out = QString::fromUtf8(python.readAllStandardOutput());
    // Cuts the leading [" and the trailing "] so that the split on the separators leaves bare
    // keys. From ["a", "b"], ten characters, the six in the middle remain: a", "b. The script
    // writes non-ASCII characters as they are, so nothing has to be unescaped here.
    out = out.mid(2, out.size() - 4);
    return out.split(QStringLiteral("\", \""));
}

// Members are destroyed in reverse order, so the view goes first with the rows it owns, while the
// picture and text helpers still exist. Models and contexts are locals of the test bodies and are
// gone before that, so the view outlives them.
class NDFavoritesListViewContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its pictures.
        ASSERT_TRUE(pictures.Registered());
        // High enough to show the four rows of 40 pixels that the invitees test clicks.
        view.resize(300, 400);
    }

    NDTestFavoritesPictures pictures;
    NDTestEnglishTexts texts;
    NDControlsListView view{nullptr};
};

// Checks a full population in favourites mode, then puts two models of other modes into the same
// context to show that joining rooms to their owners' rows belongs to favourites alone among the
// three.
TEST_F(NDFavoritesListViewContextTest, FullPopulationOrdersAndAttachesRooms)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    // The names mix case, accents and characters beyond ASCII. The last two before Alice tell a
    // sort by code units from one by code points.
    const QStringList names = {QStringLiteral("zoë"),         QStringLiteral("Zed"),
                               QStringLiteral("ándre"),       QStringLiteral("bob"),
                               QStringLiteral("\U0001F600x"), QStringLiteral("\uFF5Eend"),
                               QStringLiteral("Alice")};
    for (int i = 0; i < names.size(); ++i)
    {
        NDContact contact = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("m%1").arg(i), names[i]);
        model.AddContact(&contact);
    }
    // The ids follow the positions in the list above, so m3 is "bob".
    NDContact room = Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("r1"), QStringLiteral("Bob's room"),
                          QStringLiteral("m3"));
    model.AddContact(&room);
    NDContact orphan = Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("r2"), QStringLiteral("Lost"),
                            QStringLiteral("nobody"));
    model.AddContact(&orphan);
    NDContact popover =
        Make(ND_ENTITY_TYPE_POPOVER_ENTRY, QStringLiteral("p1"), QStringLiteral("P"));
    model.AddContact(&popover);

    // Has to exist before SetModel, which fills the view and writes the messages checked below.
    NDTestLogCapture capture;
    NDFavoritesListViewContext context(&view, false);
    context.SetModel(&model);
    // Ten contacts give ten rows: seven members, two rooms and the popover entry. No contact is
    // left out for its type or for a missing owner.
    ASSERT_EQ(model.GetCount(), view.count());
    // The expected keys come from the model, not from the view, so a wrong item text fails as well
    // as a wrong position.
    QStringList keys;
    for (int i = 0; i < model.GetCount(); ++i) keys << model.GetContactAt(i)->GetSortKey(true);
    EXPECT_EQ(PythonCodeUnitOrder(keys), ItemTexts(view));
    // The lost room keeps its own row; that its owner has none is no fault.
    EXPECT_TRUE(Errors(capture).empty()) << ::testing::PrintToString(Errors(capture));
    const std::vector<std::string> debug = NDTestLogMessages(capture, ND_LOG_DEBUG);
    // One lookup fails, that of r2's owner "nobody". The owner of r1 is found, and the message
    // stays at debug level because a missing owner is ordinary.
    EXPECT_EQ(1, std::count(debug.begin(), debug.end(), "Contact entity ID not found in rows"));
    EXPECT_NE(nullptr, context.GetRowForEntityID(QStringLiteral("r2")));

    // Bob's row carries his room; the room has its own row too.
    NDFavoritesRowWidget* bob = context.GetRowForEntityID(QStringLiteral("m3"));
    ASSERT_NE(nullptr, bob);
    ASSERT_EQ(1u, bob->GetSubContacts().size());
    EXPECT_EQ(QStringLiteral("r1"), bob->GetSubContacts()[0]->GetEntityID());
    EXPECT_NE(nullptr, context.GetRowForEntityID(QStringLiteral("r1")));

    for (int i = 0; i < view.count(); ++i)
    {
        // The cast is unchecked; it relies on the context setting no other kind of widget on its
        // items. Item and row must refer to each other, since the row is also used to reach its
        // item, as in the update test.
        auto* row = static_cast<NDFavoritesRowWidget*>(view.itemWidget(view.item(i)));
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(row->GetListItem(), view.item(i));
        const int type = row->GetContact()->GetEntityType();
        // A list widget lays out its rows by the items' size hints and not by the widgets set on
        // them, so the height has to be on the item.
        EXPECT_EQ(type == ND_ENTITY_TYPE_POPOVER_ENTRY ? 20 : 31,
                  view.item(i)->sizeHint().height());
    }

    // A search or popover model: no second pass, no owner error.
    for (ContactsModelMode mode : {ND_CONTACTS_MODEL_SEARCH, ND_CONTACTS_MODEL_POPOVER})
    {
        NDTestLogCapture quiet;
        // Holds r1 together with its owner m3, the pair that was joined above, so an empty room
        // list below comes from the mode and not from a missing owner. The room is added before
        // the owner this time.
        NDContactsModel other(nullptr, mode);
        other.AddContact(&orphan);
        other.AddContact(&room);
        NDContact owner = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("m3"), QStringLiteral("bob"));
        other.AddContact(&owner);
        context.SetModel(&other);
        // Three and not thirteen: a new model replaces the rows of the former one.
        EXPECT_EQ(3, view.count());
        EXPECT_TRUE(Errors(quiet).empty());
        EXPECT_TRUE(context.GetRowForEntityID(QStringLiteral("m3"))->GetSubContacts().empty());
        // Takes the context off this round's model before that model is destroyed at the end of
        // the block; the rows would otherwise point at its contacts.
        context.SetModel(&model);
    }
}

// Favourites as the portal sends them: a member's entity carries no owner id (only a room
// names its owner), nor does the no-contacts row. A row is made for every contact and a room
// joins its owner's row when the owner is a favourite too; a room whose owner is not one keeps
// its own row. None of this is a fault: nothing is logged as a warning or an error.
TEST_F(NDFavoritesListViewContextTest, ContactsWithoutOwnersOrOwnerRowsAreOrdinary)
{
    // Make would fill in the contact's own id as owner, so the id is cleared after the call.
    const auto ownerless = [](int type, const QString& id, const QString& name)
    {
        NDContact contact = Make(type, id, name);
        contact.SetOwnerID(QString());
        return contact;
    };
    // The two pointers are set together or are both null; the room is read only when the owner is
    // set.
    struct Row
    {
        const char* what;
        std::vector<NDContact> contacts;
        int rows;               // rows the list shows
        const char* owner;      // a row that must carry the room below, or null
        const char* ownedRoom;  // that room's entity id
    };
    // The last case has two contacts and two rows: room-3 keeps its own row and also appears in
    // the row of dave-entity. In the other cases nothing is joined, so they check the row count,
    // the ids and the silent log.
    const std::vector<Row> table = {
        {"no saved contacts",
         {ownerless(ND_ENTITY_TYPE_PLACEHOLDER, QStringLiteral("ND-NO-CONTACTS"),
                    QStringLiteral("There are no saved contacts"))},
         1,
         nullptr,
         nullptr},
        {"a member from the portal",
         {ownerless(ND_ENTITY_TYPE_MEMBER, QStringLiteral("bob-entity"), QStringLiteral("Bob"))},
         1,
         nullptr,
         nullptr},
        {"the user's room without owner id",
         {ownerless(ND_ENTITY_TYPE_ROOM, QStringLiteral("room-1"), QStringLiteral("Alice's room"))},
         1,
         nullptr,
         nullptr},
        {"a room whose owner is no favourite",
         {Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("room-2"), QStringLiteral("Carol's room"),
               QStringLiteral("carol-entity"))},
         1,
         nullptr,
         nullptr},
        {"a member without owner id and her room",
         {ownerless(ND_ENTITY_TYPE_MEMBER, QStringLiteral("dave-entity"), QStringLiteral("Dave")),
          Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("room-3"), QStringLiteral("Dave's room"),
               QStringLiteral("dave-entity"))},
         2,
         "dave-entity",
         "room-3"},
    };
    for (const Row& row : table)
    {
        SCOPED_TRACE(row.what);
        NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
        // Each contact is copied out of the constant table, which the checks below read again.
        for (NDContact contact : row.contacts) model.AddContact(&contact);
        // Starts after the model is filled, so what is judged is the log of the population.
        NDTestLogCapture capture;
        NDFavoritesListViewContext context(&view, false);
        context.SetModel(&model);
        EXPECT_EQ(row.rows, view.count());
        // The count alone would not notice a row kept under a wrong id, so each contact is looked
        // up too.
        for (const NDContact& contact : row.contacts)
            EXPECT_NE(nullptr, context.GetRowForEntityID(contact.GetEntityID()))
                << contact.GetEntityID().toStdString();
        if (row.owner)
        {
            NDFavoritesRowWidget* owner = context.GetRowForEntityID(QString::fromLatin1(row.owner));
            ASSERT_NE(nullptr, owner);
            ASSERT_EQ(1u, owner->GetSubContacts().size());
            EXPECT_EQ(QString::fromLatin1(row.ownedRoom),
                      owner->GetSubContacts()[0]->GetEntityID());
        }
        EXPECT_TRUE(Errors(capture).empty()) << ::testing::PrintToString(Errors(capture));
        EXPECT_TRUE(NDTestLogMessages(capture, ND_LOG_WARNING).empty());
        view.clear();  // the rows point into this round's model
    }
}

// An incremental refresh compares by entity id: contacts whose id has a row are left alone, even
// when they have changed in the meantime.
TEST_F(NDFavoritesListViewContextTest, IncrementalPopulationAddsOnlyNewIds)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_SEARCH);
    for (const char* name : {"carl", "bea"})
    {
        NDContact contact =
            Make(ND_ENTITY_TYPE_MEMBER, QString::fromLatin1(name), QString::fromLatin1(name));
        model.AddContact(&contact);
    }
    NDFavoritesListViewContext context(&view, false);
    context.SetModel(&model);
    const QStringList before = ItemTexts(view);
    // The guarded pointer turns null if the row is deleted, so a row built anew for "carl" would
    // fail the comparison below even at the same address.
    QPointer<NDFavoritesRowWidget> carl = context.GetRowForEntityID(QStringLiteral("carl"));
    // Changes the model's contact behind the context's back. The item text must stay the old one,
    // since renewing it is the work of UpdateContact.
    model.GetContactAt(0)->SetDisplayName(QStringLiteral("renamed"));
    NDContact added = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("abe"), QStringLiteral("abe"));
    model.AddContact(&added);
    context.RefreshView(true);
    ASSERT_EQ(3, view.count());
    // The shown rows keep their rows and texts; the new one is sorted in.
    EXPECT_EQ(carl.data(), context.GetRowForEntityID(QStringLiteral("carl")));
    // Before the refresh the order is bea, carl. The new "abe" sorts to the top, so the former
    // texts must follow unchanged from position 1 on.
    EXPECT_EQ(before, ItemTexts(view).mid(1));
    EXPECT_EQ(added.GetSortKey(true), view.item(0)->text());
}

// Follows one selection through the whole test, so each count builds on the steps before it.
TEST_F(NDFavoritesListViewContextTest, SelectionAndItsQueries)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    for (const char* id : {"c", "a", "b"})
    {
        NDContact contact =
            Make(ND_ENTITY_TYPE_MEMBER, QString::fromLatin1(id), QString::fromLatin1(id));
        model.AddContact(&contact);
    }
    NDContact room = Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("d"), QStringLiteral("d"));
    model.AddContact(&room);
    model.GetContactAt(2)->SetMemberStatus(2);  // "b" offline
    NDFavoritesListViewContext context(&view, false);
    context.SetModel(&model);
    QSignalSpy update(&context, &NDFavoritesListViewContext::PoppopUpdateRequired);
    const auto row = [&](const char* id)
    { return context.GetRowForEntityID(QString::fromLatin1(id)); };

    // Selected from d to a, yet reported below from a to d: the selection is a map keyed by entity
    // id, so its order does not depend on the order of the clicks.
    for (const char* id : {"d", "c", "b", "a"}) context.OnFavoriteRowMultiSelected(row(id));
    EXPECT_EQ(4, update.count());
    EXPECT_EQ(4, context.GetMultiSelectedCount());
    QStringList ids;
    for (NDContact* contact : context.GetMultiSelectedContacts()) ids << contact->GetEntityID();
    EXPECT_EQ((QStringList{"a", "b", "c", "d"}), ids);
    // Of the four selected, a and c count. Member b has status 2, and d is a room.
    EXPECT_EQ(2, context.GetMultiSelectedAvailableMemberCount());

    // A plain selection leaves exactly one.
    context.OnFavoriteRowSelected(row("b"));
    EXPECT_EQ(1, context.GetMultiSelectedCount());
    EXPECT_TRUE(row("b")->GetIsSelected());
    for (const char* id : {"a", "c", "d"}) EXPECT_FALSE(row(id)->GetIsSelected()) << id;
    EXPECT_TRUE(context.IsContactSelected(row("b")->GetContact()));
    EXPECT_FALSE(context.IsContactSelected(row("a")->GetContact()));
    EXPECT_FALSE(context.IsContactSelected(nullptr));
    // Still the four updates of the multi-selection: a plain selection does not emit this signal.
    EXPECT_EQ(4, update.count());

    // The same row twice: unselected, two updates.
    context.OnFavoriteRowMultiSelected(row("a"));
    context.OnFavoriteRowMultiSelected(row("a"));
    EXPECT_FALSE(row("a")->GetIsSelected());
    EXPECT_EQ(6, update.count());
    EXPECT_EQ(1, context.GetMultiSelectedCount());

    NDTestLogCapture capture;
    // A null row is reported as an error and leaves the selection of b as it was.
    context.OnFavoriteRowSelected(nullptr);
    context.OnFavoriteRowMultiSelected(nullptr);
    EXPECT_EQ((std::vector<std::string>{"Null (row) passed", "Null (row) passed"}),
              Errors(capture));
    EXPECT_EQ(1, context.GetMultiSelectedCount());
}

// Removal depends on the model's mode and on the id. The test covers a favourite, the banner in a
// search list and an ordinary search result, which behave in three different ways.
TEST_F(NDFavoritesListViewContextTest, UpdatesAndRemovals)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    for (const char* id : {"ann", "ben", "cat"})
    {
        NDContact contact =
            Make(ND_ENTITY_TYPE_MEMBER, QString::fromLatin1(id), QString::fromLatin1(id));
        model.AddContact(&contact);
    }
    NDContact bensRoom = Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("room"), QStringLiteral("room"),
                              QStringLiteral("ben"));
    model.AddContact(&bensRoom);
    NDFavoritesListViewContext context(&view, false);
    context.SetModel(&model);
    // The view has to be on screen for the later repaint to draw the remaining rows.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // An update renews the item's text only.
    NDContact renamed = *model.GetContactAt(0);
    renamed.SetDisplayName(QStringLiteral("zara"));
    context.UpdateContact(&renamed);
    EXPECT_EQ(QStringLiteral("zara"), model.GetContactAt(0)->GetDisplayName());
    NDFavoritesRowWidget* ann = context.GetRowForEntityID(QStringLiteral("ann"));
    EXPECT_EQ(renamed.GetSortKey(true), ann->GetListItem()->text());
    // Not sorted: still behind the room.
    EXPECT_EQ(ann, view.itemWidget(view.item(1)));
    NDTestLogCapture capture;
    context.UpdateContact(nullptr);
    EXPECT_EQ(std::vector<std::string>{"Null contact passed"}, Errors(capture));

    // Removal: one item fewer, the row gone at once, the owner's room list without it, and a
    // repaint reads nothing freed.
    context.OnFavoriteRowSelected(context.GetRowForEntityID(QStringLiteral("room")));
    QPointer<NDFavoritesRowWidget> roomRow = context.GetRowForEntityID(QStringLiteral("room"));
    context.RemoveContact(QStringLiteral("room"));
    // No event loop has run since the call, so the row must be deleted directly; a deferred
    // deletion would still leave the pointer set here.
    EXPECT_TRUE(roomRow.isNull());
    EXPECT_EQ(3, view.count());
    // In favourites mode the contact leaves the model too: four contacts and four rows become
    // three of each.
    EXPECT_EQ(3, model.GetCount());
    EXPECT_EQ(0, context.GetMultiSelectedCount());
    // Ben's row held a pointer to the room's contact, which has just left the model, so the entry
    // must go with it.
    EXPECT_TRUE(context.GetRowForEntityID(QStringLiteral("ben"))->GetSubContacts().empty());
    for (int i = 0; i < view.count(); ++i) EXPECT_NE(nullptr, view.itemWidget(view.item(i)));
    view.repaint();
    // Lets queued events and deferred deletions run while the view is still up, so that a late
    // access to the removed row would show.
    QTest::qWait(20);

    // The banner leaves in every mode.
    NDContactsModel search(nullptr, ND_CONTACTS_MODEL_SEARCH);
    NDContact banner =
        Make(ND_ENTITY_TYPE_BANNER, QStringLiteral("ND-BANNER-EXTERNAL"), QStringLiteral("none"));
    search.AddContact(&banner);
    NDContact found = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("dan"), QStringLiteral("dan"));
    search.AddContact(&found);
    context.SetModel(&search);
    QSignalSpy removed(&context, &NDFavoritesListViewContext::RemoveContactFromFavoritesModel);
    // Row and contact both go, although this is a search list, and the owner is not signalled.
    context.RemoveContact(QStringLiteral("ND-BANNER-EXTERNAL"));
    EXPECT_EQ(1, view.count());
    EXPECT_EQ(1, search.GetCount());
    EXPECT_EQ(0, removed.count());

    // Another id in a search list keeps its row, loses its mark and is only signalled.
    NDFavoritesRowWidget* dan = context.GetRowForEntityID(QStringLiteral("dan"));
    context.RemoveContact(QStringLiteral("dan"));
    EXPECT_EQ(dan, context.GetRowForEntityID(QStringLiteral("dan")));
    EXPECT_FALSE(dan->GetContact()->GetIsInMyContacts());
    // The item's text must match the key as it is after the mark was cleared, so the row's text is
    // renewed even though the row stays.
    EXPECT_EQ(dan->GetContact()->GetSortKey(true), view.item(0)->text());
    ASSERT_EQ(1, removed.count());
    EXPECT_EQ(QStringLiteral("dan"), removed[0][0].toString());
    EXPECT_EQ(1, search.GetCount());
}

// Fetched rooms are added as rows to a search list without entering the search model. The context
// holds copies of them, and the count of those copies is followed through repeat, refresh and
// refill.
TEST_F(NDFavoritesListViewContextTest, FetchedRoomsJoinTheSearchList)
{
    NDContactsModel favourites(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    // The favourites model serves here to tell which fetched rooms are already among the user's
    // contacts.
    NDContact known = Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("r-known"), QStringLiteral("known"));
    favourites.AddContact(&known);
    NDContactsModel search(nullptr, ND_CONTACTS_MODEL_SEARCH);
    NDContact member = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("eve"), QStringLiteral("eve"));
    search.AddContact(&member);
    NDFavoritesListViewContext context(&view, false);

    // Three contacts, of which two become rows. The answer also lists eve herself, who has a row
    // already and must not get a second one.
    NDRequestResponseRoomList answer;
    answer.SetContactEntityId(QStringLiteral("eve"));
    answer.AddContact(
        Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("r-known"), QStringLiteral("known")));
    answer.AddContact(Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("eve"), QStringLiteral("eve")));
    answer.AddContact(Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("r-new"), QStringLiteral("new")));

    {
        NDTestLogCapture capture;
        context.SetModel(&favourites);
        // An answer can arrive after the list has moved on to another model. It is then dropped
        // with a warning, even though the model shown here is the favourites model passed in.
        context.OnContactRoomsFetched(&answer, &favourites);
        EXPECT_EQ(std::vector<std::string>{"Search model no longer focus of context. Room fetching "
                                           "results will be ignored"},
                  NDTestLogMessages(capture, ND_LOG_WARNING));
    }
    context.SetModel(&search);
    {
        NDTestLogCapture capture;
        // Either null argument is refused, and both cases log the same text, so the message does
        // not tell which one was missing.
        context.OnContactRoomsFetched(nullptr, &favourites);
        context.OnContactRoomsFetched(&answer, nullptr);
        EXPECT_EQ((std::vector<std::string>{"NULL roomList", "NULL roomList"}), Errors(capture));
        // Its contact has no row in the list, so there is nothing to attach the rooms to; the
        // answer is dropped with a warning and not an error.
        NDRequestResponseRoomList gone;
        gone.SetContactEntityId(QStringLiteral("nobody"));
        context.OnContactRoomsFetched(&gone, &favourites);
        EXPECT_EQ(std::vector<std::string>{"Parent Row no longer exists"},
                  NDTestLogMessages(capture, ND_LOG_WARNING));
        EXPECT_EQ(1, view.count());
    }
    // An answer with a single room adds no row, although r-one is neither shown nor a favourite.
    NDRequestResponseRoomList single;
    single.SetContactEntityId(QStringLiteral("eve"));
    single.AddContact(Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("r-one"), QStringLiteral("one")));
    context.OnContactRoomsFetched(&single, &favourites);
    EXPECT_EQ(1, view.count());

    context.OnContactRoomsFetched(&answer, &favourites);
    // Eve's row plus the two rooms; the copies counted next are the rooms alone.
    ASSERT_EQ(3, view.count());
    EXPECT_EQ(2, context.GetOwnedRoomCount());
    NDFavoritesRowWidget* knownRow = context.GetRowForEntityID(QStringLiteral("r-known"));
    NDFavoritesRowWidget* newRow = context.GetRowForEntityID(QStringLiteral("r-new"));
    ASSERT_NE(nullptr, knownRow);
    ASSERT_NE(nullptr, newRow);
    // Make marks both rooms as the user's contacts, so the cleared mark of r-new must come from
    // the context, which found no such id among the favourites.
    EXPECT_TRUE(knownRow->GetContact()->GetIsInMyContacts());
    EXPECT_FALSE(newRow->GetContact()->GetIsInMyContacts());
    // Copies, not the answer's contacts.
    EXPECT_NE(&answer.GetContacts()[0], knownRow->GetContact());
    // Compares the list with its own sorted form, so the fetched rooms must have been sorted in
    // and not just appended.
    EXPECT_EQ(ItemTexts(view), PythonCodeUnitOrder(ItemTexts(view)));
    // The same answer again replaces the rows and copies.
    context.OnContactRoomsFetched(&answer, &favourites);
    EXPECT_EQ(3, view.count());
    EXPECT_EQ(2, context.GetOwnedRoomCount());
    // A full population frees them with their rows (LeakSanitizer sees the rest at the end).
    context.RefreshView(false);
    // The full population rebuilds from the search model, which still holds eve alone.
    EXPECT_EQ(1, view.count());
    EXPECT_EQ(0, context.GetOwnedRoomCount());
    // Fills the list once more so that the context is destroyed while it still holds copies for
    // rows in the view.
    context.OnContactRoomsFetched(&answer, &favourites);
    EXPECT_EQ(2, context.GetOwnedRoomCount());
}

// The signals are emitted on the row directly, without mouse events, so the test covers the
// context's connections and not the row's handling of clicks.
TEST_F(NDFavoritesListViewContextTest, RowSignalsAreRelayedUnchanged)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_SEARCH);
    NDContact member = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("m"), QStringLiteral("m"));
    // Make marks the contact as the user's own; clearing that mark is what lets the row offer the
    // add button checked below.
    member.SetIsInMyContacts(false);
    model.AddContact(&member);
    NDFavoritesListViewContext context(&view, true);
    context.SetModel(&model);
    NDFavoritesRowWidget* row = context.GetRowForEntityID(QStringLiteral("m"));
    ASSERT_NE(nullptr, row);
    QSignalSpy add(&context, &NDFavoritesListViewContext::AddToFavorites);
    QSignalSpy composite(&context, &NDFavoritesListViewContext::CompositeAddToFavorites);
    QSignalSpy popover(&context, &NDFavoritesListViewContext::ActivatePopover);
    QSignalSpy room(&context, &NDFavoritesListViewContext::PopoverRoomClicked);
    emit row->AddToFavorites(row->GetContact());
    emit row->CompositeAddToFavorites(row->GetContact(), QStringLiteral("parent"));
    emit row->ActivatePopover(row->GetContact(), QPoint(1, 2), QPoint(3, 4), true);
    emit row->PopoverRoomClicked(row->GetContact());
    // The context declares no signal of its own for these two. They are sent so that the counts
    // below also show that neither leads to a relay of the others.
    emit row->ExpandRow(row);
    emit row->CollapseRow(row);
    ASSERT_EQ(1, add.count());
    // The same pointer must arrive, not a copy, since the receiver works on the contact of the
    // row.
    EXPECT_EQ(row->GetContact(), add[0][0].value<NDContact*>());
    ASSERT_EQ(1, composite.count());
    EXPECT_EQ(QStringLiteral("parent"), composite[0][1].toString());
    ASSERT_EQ(1, popover.count());
    EXPECT_EQ(QPoint(1, 2), popover[0][1].toPoint());
    EXPECT_EQ(QPoint(3, 4), popover[0][2].toPoint());
    EXPECT_TRUE(popover[0][3].toBool());
    EXPECT_EQ(1, room.count());
    // The row has the add button of a search result, and the context's connectivity flag.
    EXPECT_NE(nullptr, row->GetAddToFavoritesButton());
    // Renders the row at once, without showing the view. Make gave the member status 1; with
    // connectivity lost it must stand at 2, the status that the selection test uses for offline.
    row->grab();
    EXPECT_EQ(2, row->GetContact()->GetMemberStatus());
}

// ---- Invitees ----

using NDInviteesContextTest = NDFavoritesListViewContextTest;

// Runs on the same fixture under its own suite name. Unlike the favourites list, this one keeps
// the model's order, uses the other form of the sort key and lets the state of a contact decide
// whether a click selects it.
TEST_F(NDInviteesContextTest, InviteesBecomeInviteesAndSelect)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_INVITEES);
    NDContact on = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("on"), QStringLiteral("On"));
    on.SetEmailAddress(QStringLiteral("on@a.test"));
    model.AddContact(&on);
    NDContact off = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("off"), QStringLiteral("Off"));
    off.SetMemberStatus(2);
    model.AddContact(&off);
    NDContact legacy = Make(ND_ENTITY_TYPE_LEGACY, QStringLiteral("leg"), QStringLiteral("Leg"));
    legacy.SetRoomStatus(0);
    model.AddContact(&legacy);
    NDContact room = Make(ND_ENTITY_TYPE_ROOM, QStringLiteral("room"), QStringLiteral("Room"));
    model.AddContact(&room);

    NDTestLogCapture capture;
    NDInviteesContext context(&view);
    context.SetModel(&model);
    // Only the rows say anything.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        EXPECT_EQ(0u, record.message.rfind("Adding row for entityID=", 0)) << record.message;
    ASSERT_EQ(4, view.count());
    QStringList inOrder;
    // The key is taken with false here, while the favourites list uses true, so the two contexts'
    // item texts are not interchangeable.
    for (int i = 0; i < model.GetCount(); ++i) inOrder << model.GetContactAt(i)->GetSortKey(false);
    EXPECT_EQ(inOrder, ItemTexts(view));  // not sorted
    // In model order: on, off and the room must end as 13, the legacy entry as 3. The types are
    // read from the model's contacts, so the change is made there and not just in the rows.
    const int types[] = {13, 13, 3, 13};
    for (int i = 0; i < model.GetCount(); ++i)
    {
        EXPECT_EQ(types[i], model.GetContactAt(i)->GetEntityType()) << i;
        EXPECT_EQ(40, view.item(i)->sizeHint().height());
    }
    EXPECT_EQ(QStringLiteral("On [on@a.test]"),
              context.GetRowForEntityID(QStringLiteral("on"))->toolTip());
    EXPECT_TRUE(context.GetSelectedContacts().isEmpty());

    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy changed(&context, &NDInviteesContext::SelectionChanged);
    const auto click = [&](const char* id, Qt::KeyboardModifiers modifiers = {})
    {
        // The event goes to the row widget itself, at a point inside its 40 pixels of height. The
        // row is looked up for each click, so the id must have one.
        QTest::mouseClick(context.GetRowForEntityID(QString::fromLatin1(id)), Qt::LeftButton,
                          modifiers, QPoint(100, 10));
    };
    click("on");
    EXPECT_EQ(1, changed.count());
    // A second click on the selected row signals again but does not unselect it.
    click("on");
    EXPECT_EQ(2, changed.count());
    EXPECT_EQ(1, context.GetSelectedCount());
    // Neither click changes anything: "off" has member status 2, and "leg" is clicked with Ctrl
    // held. The signal count stays at two and "on" stays selected.
    click("off");
    click("leg", Qt::ControlModifier);
    EXPECT_EQ(2, changed.count());
    ASSERT_EQ(1, context.GetSelectedContacts().size());
    EXPECT_EQ(QStringLiteral("on"), context.GetSelectedContacts()[0]->GetEntityID());
    // Without the modifier the same row is accepted and replaces "on", so the selection still
    // holds one contact.
    click("leg");
    EXPECT_EQ(3, changed.count());
    ASSERT_EQ(1, context.GetSelectedContacts().size());
    EXPECT_EQ(QStringLiteral("leg"), context.GetSelectedContacts()[0]->GetEntityID());
    EXPECT_FALSE(context.GetRowForEntityID(QStringLiteral("on"))->GetIsSelected());

    // Calling the slot directly adds to the selection where the Ctrl click did not. The contacts
    // come back in the order of their ids, leg before room.
    context.OnFavoriteRowMultiSelected(context.GetRowForEntityID(QStringLiteral("room")));
    EXPECT_EQ(4, changed.count());
    QStringList ids;
    for (NDContact* contact : context.GetSelectedContacts()) ids << contact->GetEntityID();
    EXPECT_EQ((QStringList{"leg", "room"}), ids);
    EXPECT_EQ(2, context.GetSelectedCount());
    context.ClearSelection();
    EXPECT_EQ(0, context.GetSelectedCount());

    // Incremental: only the new id; the sort is the owner's.
    NDContact late = Make(ND_ENTITY_TYPE_MEMBER, QStringLiteral("a-late"), QStringLiteral("Aaron"));
    model.AddContact(&late);
    // Guarded for the same reason as in the incremental test above: a row that was rebuilt could
    // not pass as the old one.
    QPointer<NDFavoritesRowWidget> onRow = context.GetRowForEntityID(QStringLiteral("on"));
    context.RefreshView(true);
    EXPECT_EQ(5, view.count());
    EXPECT_EQ(onRow.data(), context.GetRowForEntityID(QStringLiteral("on")));
    // Neither the full nor the incremental population sorts this list, so the order is checked
    // after an explicit call.
    context.SortView();
    QStringList sorted = ItemTexts(view);
    EXPECT_EQ(PythonCodeUnitOrder(sorted), sorted);
}
}  // namespace
