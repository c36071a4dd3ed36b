// Contact, call and conference-start messages: defaults, bounds of the contact accessors, listing
// completion, the batch answer of a search and its requester snapshot, the early-mute store, call
// attempts, the join-result mapping and the pending room locks.

#include <gtest/gtest.h>

#include <memory>

#include "NDContactsModel.h"
#include "NDMessageTestSupport.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseGetContactOwner.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDTestSupport.h"

namespace
{
// The entity id is what the tests compare; the name is filler unless a test passes one.
NDContact Contact(const QString& id, const QString& name = QStringLiteral("Someone"))
{
    NDContact contact;
    contact.SetEntityID(id);
    contact.SetDisplayName(name);
    return contact;
}

// Adds nothing to the shared message fixture; it gives these tests a suite name of their own.
class NDCallMessagesTest : public NDMessageTest
{
};

TEST_F(NDCallMessagesTest, DefaultsOfTheClasses)
{
    NDRequestResponseBuddyList listing(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    EXPECT_TRUE(listing.IsFavoritesRequest());
    EXPECT_EQ(-1, listing.GetContactsOnPortal());
    EXPECT_EQ(-1, listing.GetRoomsOnPortal());
    EXPECT_EQ(0, listing.GetAddedTotal());
    EXPECT_FALSE(listing.IsAbandonEarlier());
    EXPECT_TRUE(listing.GetTimeoutTimer().isNull());
    // The refresh listing is the same class, so the request type alone decides whether it counts
    // as a favourites request.
    EXPECT_FALSE(
        NDRequestResponseBuddyList(ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS).IsFavoritesRequest());

    NDRequestResponseContactSearch search;
    // A fresh search is first and last batch at once, so an answer that fits in one batch needs
    // neither flag changed.
    EXPECT_TRUE(search.IsFirstBatch());
    EXPECT_TRUE(search.IsLastBatch());
    EXPECT_FALSE(search.IsForCallWindow());
    EXPECT_EQ(nullptr, search.GetRequester());
    EXPECT_FALSE(search.IsFavoritesRequest());

    NDRequestResponseCallJoinInvite call;
    EXPECT_EQ(ND_JCI_ACTION_TYPE_NONE, call.GetCallType());
    EXPECT_EQ(0, call.GetOutcomeType());
    EXPECT_EQ(0, call.GetJoinStatus());
    EXPECT_FALSE(call.IsEndCallingProcessed());
    // The setter takes no value: the flag goes from false to true and has no way back, so a new
    // operation needs a new message.
    call.SetEndCallingProcessed();
    EXPECT_TRUE(call.IsEndCallingProcessed());

    NDRequestResponseIncomingCall incoming;
    EXPECT_TRUE(incoming.IsDirectCall());
    EXPECT_EQ(0, incoming.GetCallEvent());
    EXPECT_EQ(0, NDRequestResponseAcceptOrDeclineCall().GetAction());
    EXPECT_EQ(0, NDRequestResponseAddRemoveFromFavorites().GetOperation());
    NDRequestResponseUpdateConferenceInfo info;
    EXPECT_EQ(0, info.GetInfoKind());
    EXPECT_FALSE(info.GetFlag());
    EXPECT_FALSE(info.IsMyRoom());
    EXPECT_TRUE(NDRequestResponseRoomList().GetContactEntityId().isEmpty());

    // The contact given to the constructor and the owner are separate: the owner's entity id stays
    // empty until SetOwner.
    NDRequestResponseGetContactOwner owner(Contact("room-1", "Room"));
    EXPECT_EQ(QStringLiteral("room-1"), owner.GetContact().GetEntityID());
    EXPECT_TRUE(owner.GetOwner().GetEntityID().isEmpty());
    owner.SetOwner(Contact("user-9"));
    EXPECT_EQ(QStringLiteral("user-9"), owner.GetOwner().GetEntityID());
}

TEST_F(NDCallMessagesTest, ContactAccessorsAreNullOutsideTheList)
{
    NDRequestResponseBuddyList listing(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    NDRequestResponseCallJoinInvite call;
    for (int i = 0; i < 2; ++i)
    {
        listing.AddContact(Contact(QStringLiteral("e%1").arg(i)));
        call.AddContact(Contact(QStringLiteral("c%1").arg(i)));
    }
    // With two elements, -1 lies below the range, 2 is the first index past the end and 100 is far
    // beyond it.
    for (int index : {-1, 2, 100})
    {
        EXPECT_EQ(nullptr, listing.GetContact(index)) << index;
        EXPECT_EQ(nullptr, call.GetContact(index)) << index;
    }
    // ASSERT instead of EXPECT, because the next line dereferences the pointer and must not run on
    // null.
    ASSERT_NE(nullptr, listing.GetContact(1));
    EXPECT_EQ(QStringLiteral("e1"), listing.GetContact(1)->GetEntityID());
    EXPECT_EQ(QStringLiteral("c0"), call.GetContact(0)->GetEntityID());
}

TEST_F(NDCallMessagesTest, ListingCompletion)
{
    // In the second row 5 + 4 = 9 stays below the maximum of 10, in the third 6 + 4 = 10 reaches
    // it although both totals are unknown. The first row has 0 added and a maximum of 0, which
    // must not count as reached.
    struct Case
    {
        int contactsOnPortal, roomsOnPortal, contactsAdded, roomsAdded, cacheMaximum;
        bool complete;
    } cases[] = {
        {-1, -1, 0, 0, 0, false},   // nothing known yet
        {-1, -1, 5, 4, 10, false},  // totals unknown, below the cache's maximum
        {-1, -1, 6, 4, 10, true},   // totals unknown, the maximum reached
        {3, 2, 3, 2, 100, true},    // both totals reached
        {3, -1, 3, 0, 100, false},  // one total unknown
        {3, 2, 3, 1, 100, false},   // rooms missing
        {0, 0, 0, 0, 100, true},    // an empty listing the portal reported as empty
    };
    for (const Case& c : cases)
    {
        // No contact is ever added to the listing; the counters alone must settle the result.
        NDRequestResponseBuddyList listing(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        listing.SetContactsOnPortal(c.contactsOnPortal);
        listing.SetRoomsOnPortal(c.roomsOnPortal);
        listing.SetContactsAdded(c.contactsAdded);
        listing.SetRoomsAdded(c.roomsAdded);
        listing.SetCacheMaximum(c.cacheMaximum);
        // All rows share this one assertion, so the row's numbers are printed to show which of
        // them failed.
        EXPECT_EQ(c.complete, listing.IsComplete())
            << c.contactsOnPortal << " " << c.roomsOnPortal << " " << c.contactsAdded << " "
            << c.roomsAdded << " " << c.cacheMaximum;
    }
}

TEST_F(NDCallMessagesTest, BatchAnswerCopiesTheSearchAndStartsEmpty)
{
    NDContactsModel favourites(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    NDContact a = Contact("fav-a", "A"), b = Contact("fav-b", "B");
    favourites.AddContact(&a);
    favourites.AddContact(&b);

    // The values set here differ from the defaults, for example false for the two batch flags that
    // start true. A field the copy forgets therefore shows up as its default.
    NDRequestResponseContactSearch pending;
    pending.SetSearchText(QStringLiteral("smith"));
    pending.SetRequester(&favourites);
    pending.SetFirstBatch(false);
    pending.SetLastBatch(false);
    pending.SetForCallWindow(true);
    pending.SetFetchCount(40);
    pending.SetTotalOnPortal(55);
    pending.SetAddedCount(20);
    pending.SetRetrieveCursor(20);
    pending.SetCacheMaximum(500);
    pending.AddContact(Contact("result-1"));

    NDRequestResponseContactSearch batch(&pending);
    // The batch keeps the id of the pending search instead of taking a new one, which ties the
    // answer to its request.
    EXPECT_EQ(pending.GetRequestId(), batch.GetRequestId());
    EXPECT_EQ(ND_REQUEST_TYPE_SEARCH_CONTACT, batch.GetRequestType());
    EXPECT_EQ(QStringLiteral("smith"), batch.GetSearchText());
    EXPECT_EQ(static_cast<void*>(&favourites), batch.GetRequester());
    EXPECT_FALSE(batch.IsFirstBatch());
    EXPECT_FALSE(batch.IsLastBatch());
    EXPECT_TRUE(batch.IsForCallWindow());
    EXPECT_EQ(40, batch.GetFetchCount());
    EXPECT_EQ(55, batch.GetTotalOnPortal());
    EXPECT_EQ(20, batch.GetAddedCount());
    // The paging state and the results stay behind: the pending search has cursor 20, maximum 500
    // and one contact, and the batch must read 0 for each.
    EXPECT_EQ(0, batch.GetRetrieveCursor());
    EXPECT_EQ(0, batch.GetCacheMaximum());
    EXPECT_EQ(0, batch.GetContactCount());
    EXPECT_EQ(0, batch.GetStatus());

    // The favourites the bridge will mark come from the snapshot, which later changes to the
    // model (or its end) do not reach.
    const QSet<QString> expected{QStringLiteral("fav-a"), QStringLiteral("fav-b")};
    EXPECT_EQ(expected, batch.GetRequesterEntityIds());
    // After these changes the model holds fav-b and fav-c, yet both messages must still report
    // fav-a and fav-b.
    favourites.RemoveContact(QStringLiteral("fav-a"));
    NDContact c = Contact("fav-c", "C");
    favourites.AddContact(&c);
    EXPECT_EQ(expected, pending.GetRequesterEntityIds());
    EXPECT_EQ(expected, batch.GetRequesterEntityIds());
}

TEST_F(NDCallMessagesTest, RequesterSnapshotOutlivesTheModel)
{
    NDRequestResponseContactSearch search;
    {
        // The inner scope destroys the model before the search is copied. The search still holds
        // the model's old address, so neither the copy nor the id lookup may follow it.
        auto model = std::make_unique<NDContactsModel>(nullptr, ND_CONTACTS_MODEL_FAVORITES);
        NDContact a = Contact("fav-a", "A");
        model->AddContact(&a);
        search.SetRequester(model.get());
    }
    // Read after the model is gone: clean under AddressSanitizer.
    NDRequestResponseContactSearch batch(&search);
    EXPECT_TRUE(batch.GetRequesterEntityIds().contains(QStringLiteral("fav-a")));
    // A null requester must clear the snapshot along with the pointer, or ids of the former model
    // would remain.
    search.SetRequester(nullptr);
    EXPECT_EQ(nullptr, search.GetRequester());
    EXPECT_TRUE(search.GetRequesterEntityIds().isEmpty());
}

TEST_F(NDCallMessagesTest, EarlyMuteStoreKeepsDeviceTypesThreeToSeven)
{
    // 2 and 8 are the neighbours of the accepted range and -1 is a negative type. Each accepted
    // type must set its own flag and leave the other four false.
    struct Case
    {
        int deviceType;
        bool kind3, kind4, kind5, kind6, kind7;
    } cases[] = {
        {2, false, false, false, false, false},  {8, false, false, false, false, false},
        {-1, false, false, false, false, false}, {3, true, false, false, false, false},
        {4, false, true, false, false, false},   {5, false, false, true, false, false},
        {6, false, false, false, true, false},   {7, false, false, false, false, true},
    };
    for (const Case& c : cases)
    {
        // A new store for each row, so that a flag left over from an earlier type cannot blur the
        // result.
        NDRequestResponseConferenceStartStatus store;
        store.SetMuted(c.deviceType, true);
        EXPECT_EQ(c.kind3, store.IsMutedKind3()) << c.deviceType;
        EXPECT_EQ(c.kind4, store.IsMutedKind4()) << c.deviceType;
        EXPECT_EQ(c.kind5, store.IsMutedKind5()) << c.deviceType;
        EXPECT_EQ(c.kind6, store.IsMutedKind6()) << c.deviceType;
        EXPECT_EQ(c.kind7, store.IsMutedKind7()) << c.deviceType;
    }
    // Muting must be reversible: the same device type with false clears the flag that true had
    // set.
    NDRequestResponseConferenceStartStatus store;
    store.SetMuted(4, true);
    store.SetMuted(4, false);
    EXPECT_FALSE(store.IsMutedKind4());
}

TEST_F(NDCallMessagesTest, CallAttemptsAndJoinResults)
{
    // Indexed by call type, so the entries must stay in the order of the
    // NDJoinCallInviteActionType values, 0 to 6.
    const bool attempt[] = {false, true, true, true, true, true, false};
    for (int type = 0; type <= 6; ++type)
    {
        NDRequestResponseCallJoinInvite call;
        call.SetCallType(type);
        EXPECT_EQ(attempt[type], call.IsCallOrJoin()) << type;
    }

    // Capturing starts before the first mapping, so the later check for no records covers all four
    // known codes.
    NDTestLogCapture capture;
    // Starts from status 4, because from a current status of 0 a result of 0 would not show
    // whether 1000 was matched or ignored.
    EXPECT_EQ(0, NDRequestResponseCallJoinInvite::JoinStatusFromResult(1000, 4));
    EXPECT_EQ(2, NDRequestResponseCallJoinInvite::JoinStatusFromResult(1004, 0));
    EXPECT_EQ(3, NDRequestResponseCallJoinInvite::JoinStatusFromResult(1005, 0));
    EXPECT_EQ(4, NDRequestResponseCallJoinInvite::JoinStatusFromResult(1021, 0));
    EXPECT_TRUE(capture.Records("AppGui").empty());
    // The current statuses 1 and 5 must come back unchanged, and each call must log one line.
    EXPECT_EQ(1, NDRequestResponseCallJoinInvite::JoinStatusFromResult(1999, 1));
    EXPECT_EQ(5, NDRequestResponseCallJoinInvite::JoinStatusFromResult(0, 5));
    std::vector<std::string> lines;
    // Only the text before the first tab is compared. Without a tab, find returns npos and substr
    // keeps the whole message.
    for (const auto& record : capture.Records("AppGui"))
        lines.push_back(record.message.substr(0, record.message.find('\t')));
    EXPECT_EQ((std::vector<std::string>{"unmatched value= 1999", "unmatched value= 0"}), lines);
}

TEST_F(NDCallMessagesTest, CallJoinInviteLogsItsLife)
{
    NDTestLogCapture capture;
    // Declared outside the inner scope so that the address is still at hand once the object is
    // destroyed.
    QString address;
    {
        NDRequestResponseCallJoinInvite call;
        // Must format the address as the message's own logging does, a plain decimal number, or
        // the expected lines will not match.
        address = QString::number(reinterpret_cast<quintptr>(&call));
    }
    std::vector<std::string> lines;
    for (const auto& record : capture.Records("AppGui"))
        if (record.level == RUX_LOG_DEBUG)
            lines.push_back(record.message.substr(0, record.message.find('\t')));
    // Compares the complete list, so a further debug record under AppGui during the object's life
    // would fail the test.
    EXPECT_EQ((std::vector<std::string>{
                  "NDRequestResponseCallJoinInvite constructor for " + address.toStdString(),
                  "NDRequestResponseCallJoinInvite destructor for " + address.toStdString()}),
              lines);
}

TEST_F(NDCallMessagesTest, PendingRoomLocksStartWithThreeUsesAndResetOnANewChange)
{
    // Holds raw pointers to records that NDPendingRoomLocksNote adds; the test deletes them at the
    // end.
    std::vector<NDPendingRoomLocks*> pending;
    NDPendingRoomLocksNote(&pending, QStringLiteral("room-R"), true);
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(3, pending[0]->remainingApplications);
    EXPECT_TRUE(pending[0]->locked);

    NDContact room = Contact("room-R", "Room");
    // Each call applies the noted change to the room and uses up one application, so two calls
    // take the count from 3 to 1.
    room.SetPendingRoomLocks(&pending);
    room.SetPendingRoomLocks(&pending);
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(1, pending[0]->remainingApplications);
    EXPECT_TRUE(room.GetIsLocked());

    // A second note for the same room must not add a record: the size stays 1, the count goes from
    // 1 back to 3 and the flag turns false.
    NDPendingRoomLocksNote(&pending, QStringLiteral("room-R"), false);
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(3, pending[0]->remainingApplications);
    EXPECT_FALSE(pending[0]->locked);
    // Another room id gets a record of its own, which makes two.
    NDPendingRoomLocksNote(&pending, QStringLiteral("room-S"), true);
    EXPECT_EQ(2u, pending.size());
    // The vector does not free what its pointers refer to, so the records are deleted here, after
    // the last check that reads them.
    for (NDPendingRoomLocks* record : pending) delete record;
}
}  // namespace
