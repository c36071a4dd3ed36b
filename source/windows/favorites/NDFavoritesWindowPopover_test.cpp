// The favourites window's popover in a process whose application object is the program's own
// (signed in as "me-1" over the recording bridge, so that the user's own rooms are told apart):
// what an activation of a row opens and asks for, the answers that fill the popover (a room's
// participants, a member's rooms), and the room lock toggled from the popover with the state
// reports that follow it, a refused lock among them.

#include <gtest/gtest.h>

#include <QPointer>
#include <memory>

#include "NDAttendee.h"
#include "NDController.h"
#include "NDFavoritePopover.h"
#include "NDFavoritePopoverTestSupport.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDLog.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseRoomLock.h"
#include "NDTestSupport.h"

namespace
{
using namespace NDPopoverTest;

// A member with status 0, whereas those made by Member have status 1. The presentation is updated
// after the status is set, because it is worked out from it.
NDContact OfflineMember(const char* id, const char* name)
{
    NDContact contact = NDPopoverTest::Member(id, name);
    contact.SetMemberStatus(0);
    contact.UpdateStatusPresentation();
    return contact;
}

// "1058 m-1", "1029 source 1 r-me max 100", "1043 op 1 locked 1 r-me", or the type alone.
std::string DescribeWindowRequest(NDRequestResponse* request)
{
    std::string text = std::to_string(request->GetRequestType());
    // Each cast that fits appends the fields of its type, and a request that fits none keeps the
    // bare number. A new request type therefore shows up in a comparison even before it is
    // described here.
    if (auto* rooms = dynamic_cast<NDRequestResponseRoomList*>(request))
        text += " " + rooms->GetContactEntityId().toStdString();
    if (auto* participants = dynamic_cast<NDRequestResponseGetAttendeesList*>(request))
        text += " source " + std::to_string(participants->GetListSource()) + " " +
                participants->GetRoomEntityId().toStdString() + " max " +
                std::to_string(participants->GetMaxResults());
    if (auto* lock = dynamic_cast<NDRequestResponseRoomLock*>(request))
        text += " op " + std::to_string(lock->GetLockOperation()) + " locked " +
                std::to_string(lock->IsLocked() ? 1 : 0) + " " + lock->GetRoomId().toStdString();
    return text;
}

class NDFavoritesWindowPopoverSignedIn : public Fixture
{
protected:
    // One signed-in application serves the whole suite. A popover or a request left behind by one
    // test would still be there for the next, which is why TearDown clears both.
    static void SetUpTestSuite() { SignedInApplication::Start(); }
    static void TearDownTestSuite() { SignedInApplication::Stop(); }
    void TearDown() override
    {
        // Requests taken from the bridge belong to the test. Deliver removes the one it hands on
        // from this list, so only those never answered are deleted here.
        for (NDRequestResponse* request : taken) delete request;
        taken.clear();
        if (NDFavoritesWindow* window = SignedInApplication::Controller()->GetFavoritesWindow())
            if (window->GetPopover())
            {
                window->GetPopover()->close();
                // The window is told of the closing directly, so that it lets go of the popover
                // before the scheduled deletions run below.
                window->OnPopoverClosed();
            }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Fixture::TearDown();
    }

    // What reached the bridge since the last call (waiting for count of them); kept for answers.
    // What the popover's actions sent. The window's own refresh of the favourites (its timers
    // run for real here, and a loaded machine may let one fire between two steps) is left out.
    std::vector<std::string> Sent(size_t count = 0)
    {
        NDRecordingBridge* bridge = SignedInApplication::Bridge();
        std::vector<std::string> out;
        // Handles pending events first, then empties the bridge. It may run many times during one
        // wait, and the descriptions add up over the runs.
        const auto take = [&]
        {
            QCoreApplication::processEvents();
            for (NDRequestResponse* request : bridge->TakeRequests())
            {
                // A refresh is missing from the result but is still kept in the list, so that it
                // gets freed like the others.
                if (request->GetRequestType() != ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS)
                    out.push_back(DescribeWindowRequest(request));
                taken.push_back(request);
            }
        };
        take();
        if (count > 0)
        {
            // Only a positive count waits. Sent() without one takes what has arrived so far and
            // returns, and more requests than asked for are returned too, so that a comparison
            // notices them.
            EXPECT_TRUE(NDTestWaitUntil(
                [&]
                {
                    take();
                    return out.size() >= count;
                },
                20000));
        }
        return out;
    }
    template <typename T>
    T* Last()
    {
        // Null when nothing has been taken, and also when the newest request is of another type
        // than the one asked for.
        return taken.empty() ? nullptr : dynamic_cast<T*>(taken.back());
    }
    // Hands a taken request back as the bridge's answer; the controller routes it to the window.
    void Deliver(NDRequestResponse* message)
    {
        // Taken off the list before it is sent, because the receiver frees the answer; left in, it
        // would be deleted a second time in TearDown.
        std::erase(taken, message);
        NDRecordingBridge* bridge = SignedInApplication::Bridge();
        bridge->RunOnBridgeThread([bridge, message] { emit bridge->SendPlugInResponse(message); });
        QCoreApplication::processEvents();
    }
    // The row's activation, as the list context reports it.
    static void Activate(NDFavoritesWindow* window, const char* id)
    {
        NDFavoritesRowWidget* row = window->GetListContext()->GetRowForEntityID(id);
        // A fatal assertion in a helper leaves the helper only. The test goes on after it, and the
        // id in the message tells which row was missing.
        ASSERT_NE(row, nullptr) << id;
        emit window->GetListContext()->ActivatePopover(row->GetContact(), kLeft, kRight, false);
        QCoreApplication::processEvents();
    }
    static std::vector<std::string> Shown(NDFavoritePopover* popover)
    {
        std::vector<std::string> ids;
        for (const NDContact& contact : *popover->GetContacts())
            ids.push_back(contact.GetEntityID().toStdString());
        return ids;
    }

    // Fixed anchor points at the left and right of the row, 200 pixels apart at the same height.
    // The tests compare them with the anchors the popover keeps and use them to work out its
    // expected position.
    static inline const QPoint kLeft{40, 300};
    static inline const QPoint kRight{240, 300};
    std::vector<NDRequestResponse*> taken;
};

TEST_F(NDFavoritesWindowPopoverSignedIn, WhatAnActivationOpensAndAsksFor)
{
    // The five rows cover what the activation distinguishes: two members who are available and one
    // who is not, a room owned by the signed-in user me-1 and a room owned by someone else.
    NDFavoritesWindow* window = SignedInApplication::FavoritesWindow(
        {NDPopoverTest::Member("m-1", "Alpha"), NDPopoverTest::Member("m-2", "Beta"),
         NDPopoverTest::Room("r-me", "me-1", "My Room"),
         NDPopoverTest::Room("r-9", "m-9", "Other Room"), OfflineMember("m-3", "Gamma")});
    ASSERT_NE(window, nullptr);
    NDFavoritesListViewContext* list = window->GetListContext();
    // The row is looked up at each use, so that no pointer to a row widget is kept from one case
    // to the next.
    const auto row = [&](const char* id) { return list->GetRowForEntityID(id); };
    enum Selection
    {
        KEEP,         // the rows' selection as the earlier case left it
        PLAIN,        // a plain click on the activated row: it alone is selected
        PLAIN_FIRST,  // a plain click on the first of `selected`, the others added to it
    };
    // The cases run in order on one window, and each starts from the popover and the selection
    // that the one before left. The third, for instance, is "only raised" because the second has
    // just opened r-me. Moving or removing a row changes the meaning of those after it.
    const struct
    {
        const char* name;
        Selection selection;
        std::vector<const char*> selected;
        const char* activated;
        bool updateRequired;
        std::vector<std::string> shown;  // the popover's contacts; empty: none open
        bool samePopover;                // the earlier popover was only raised
        std::vector<std::string> sent;
        const char* logged;
    } cases[] = {
        {"a member: its rooms", KEEP, {}, "m-1", false, {"m-1"}, false, {"1058 m-1"}, nullptr},
        {"the own room: its participants",
         KEEP,
         {},
         "r-me",
         false,
         {"r-me"},
         false,
         {"1029 source 1 r-me max 100"},
         nullptr},
        {"the same contact again: only raised",
         KEEP,
         {},
         "r-me",
         false,
         {"r-me"},
         true,
         {},
         "---------------- not re-activating!"},
        {"after an update is required: built anew",
         KEEP,
         {},
         "r-me",
         true,
         {"r-me"},
         false,
         {"1029 source 1 r-me max 100"},
         nullptr},
        {"someone else's room: nothing asked", KEEP, {}, "r-9", false, {"r-9"}, false, {}, nullptr},
        {"one selected row, plainly clicked",
         PLAIN,
         {},
         "m-2",
         false,
         {"m-2"},
         false,
         {"1058 m-2"},
         nullptr},
        // The rows report a Ctrl-click as no selection: Beta stays the one selected row.
        {"a Ctrl-click on another row opens that row's",
         KEEP,
         {},
         "m-1",
         false,
         {"m-1"},
         false,
         {"1058 m-1"},
         nullptr},
        {"several selected, no available member: nothing, the earlier closed",
         PLAIN_FIRST,
         {"r-9", "m-3"},
         "r-9",
         false,
         {},
         false,
         {},
         nullptr},
        {"several selected members: one popover for them, nothing asked",
         PLAIN_FIRST,
         {"m-1", "m-2", "m-3"},
         "m-2",
         false,
         {"m-1", "m-2"},
         false,
         {},
         nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.selection == PLAIN)
            list->OnFavoriteRowSelected(row(c.activated));
        if (c.selection == PLAIN_FIRST)
        {
            // The plain click drops the earlier selection and the others are then added. For m-1,
            // m-2 and m-3 all three rows end up selected, yet the popover lists m-1 and m-2 only,
            // since m-3 is offline. The room r-9 with m-3 leaves no available member, hence no
            // popover.
            list->OnFavoriteRowSelected(row(c.selected.front()));
            for (size_t i = 1; i < c.selected.size(); ++i)
                list->OnFavoriteRowMultiSelected(row(c.selected[i]));
        }
        // A multi-selection asks for a new popover by itself; the flag is set here only where
        // the case says so.
        if (c.updateRequired)
            emit list->PoppopUpdateRequired();
        // Remembered before the activation, so that it can be told afterwards whether the window
        // kept the popover or made another.
        QPointer<NDFavoritePopover> before = window->GetPopover();
        NDTestLogCapture log;
        Activate(window, c.activated);
        QPointer<NDFavoritePopover> now = window->GetPopover();
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG, c.logged));
        }
        if (c.shown.empty())
        {
            EXPECT_TRUE(now.isNull());
        }
        else
        {
            ASSERT_FALSE(now.isNull());
            EXPECT_EQ(c.shown, Shown(now));
            EXPECT_TRUE(now->isVisible());
            EXPECT_EQ(nullptr, now->parentWidget());
            // Beside the row: the anchors kept, the size its own.
            EXPECT_EQ(kLeft, now->GetLeftMost());
            EXPECT_EQ(kRight, now->GetRightMost());
            EXPECT_EQ(now->CalculateSize(), now->size());
        }
        // The null test matters: two null pointers compare equal, and "none before, none now"
        // would otherwise count as the same popover.
        EXPECT_EQ(c.samePopover, !before.isNull() && before == now);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!c.samePopover)
        {
            // The earlier popover is gone, not left open beside the new one.
            EXPECT_TRUE(before.isNull());
        }
        // Cases that expect nothing pass a count of 0 and do not wait; the others wait until their
        // request is in.
        EXPECT_EQ(c.sent, Sent(c.sent.size()));
    }
    // The close that the popover reports ends it.
    list->OnFavoriteRowSelected(row("m-1"));
    // The popover left by the last case begins with m-1 as well. Without asking for a new one,
    // activating m-1 could merely raise that list.
    emit list->PoppopUpdateRequired();
    Activate(window, "m-1");
    // Takes the request for m-1's rooms out of the way; its content was checked in the first case.
    Sent(1);
    QPointer<NDFavoritePopover> open = window->GetPopover();
    ASSERT_FALSE(open.isNull());
    // Emitted by hand in place of a real closing. The window drops its pointer at once, while the
    // object itself goes only when the scheduled deletions run.
    emit open->PopoverClosed();
    EXPECT_TRUE(window->GetPopover().isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
}

TEST_F(NDFavoritesWindowPopoverSignedIn, ParticipantsAndRoomsFillThePopover)
{
    NDFavoritesWindow* window = SignedInApplication::FavoritesWindow(
        {NDPopoverTest::Member("m-1", "Alpha"), NDPopoverTest::Member("m-2", "Beta"),
         NDPopoverTest::Room("r-me", "me-1", "My Room")});
    ASSERT_NE(window, nullptr);
    {
        SCOPED_TRACE("a room's participants: each keyed by its place, not by its uri");
        Activate(window, "r-me");
        ASSERT_EQ(std::vector<std::string>{"1029 source 1 r-me max 100"}, Sent(1));
        auto* answer = Last<NDRequestResponseGetAttendeesList>();
        ASSERT_NE(answer, nullptr);
        // The window frees the answer once it has used it, so this pointer turning null tells the
        // wait below that the popover has been filled.
        QPointer<NDRequestResponse> watched = answer;
        for (const char* name : {"Ann", "Bob", "Cid"})
        {
            NDAttendee participant;
            participant.SetDisplayName(QString::fromLatin1(name));
            // The portal's participants of a room may share one.
            participant.SetUri(QStringLiteral("sip:guest@portal"));
            answer->GetAttendees().append(participant);
        }
        Deliver(answer);
        ASSERT_TRUE(NDTestWaitUntil([&] { return watched.isNull(); }, 20000));
        NDFavoritePopover* popover = window->GetPopover();
        ASSERT_NE(popover, nullptr);
        // The three share one uri. Keyed by it they would collapse into a single entry; keyed by
        // place they stay three.
        EXPECT_EQ(3, popover->GetParticipantCount());
        EXPECT_EQ(QStringLiteral("Participants: 3"), popover->GetParticipantsLine());
        // The heading is followed by an empty line, then comes one line per participant in the
        // order of the answer. The last name is followed by a line break too.
        EXPECT_EQ(QStringLiteral("Participants in Room:\r\n\r\n- Ann\r\n- Bob\r\n- Cid\r\n"),
                  popover->GetParticipantsArea()->toolTip());
    }
    {
        SCOPED_TRACE("the participants of a list popover: their uris are their places");
        NDFavoritesListViewContext* list = window->GetListContext();
        list->OnFavoriteRowSelected(list->GetRowForEntityID("m-1"));
        list->OnFavoriteRowMultiSelected(list->GetRowForEntityID("m-2"));
        Activate(window, "m-1");
        // A popover for several contacts asks for nothing, so there is no request to answer. The
        // answer below is therefore made by hand and given straight to the window.
        EXPECT_TRUE(Sent().empty());
        NDFavoritePopover* popover = window->GetPopover();
        ASSERT_NE(popover, nullptr);
        ASSERT_NE(popover->GetContactsModel(), nullptr);
        auto* answer = new NDRequestResponseGetAttendeesList;
        for (const char* name : {"Ann", "Bob"})
        {
            NDAttendee participant;
            participant.SetDisplayName(QString::fromLatin1(name));
            participant.SetUri(QStringLiteral("sip:guest@portal"));
            answer->GetAttendees().append(participant);
        }
        // Called directly and not through the bridge, so the model can be checked at once without
        // waiting. The answer was allocated with new because the window frees it.
        window->OnResponse(answer);
        NDContactsModel* model = popover->GetContactsModel();
        // After the two members the popover lists.
        ASSERT_EQ(4, model->GetCount());
        // The members m-1 and m-2 hold places 0 and 1, so the participants follow at 2 and 3.
        // Their ids count from the start of the answer and not of the list: Ann at place 2 has id
        // "0" and Bob at place 3 has id "1".
        EXPECT_EQ(QStringLiteral("0"), model->GetContactAt(2)->GetEntityID());
        EXPECT_EQ(QStringLiteral("1"), model->GetContactAt(3)->GetEntityID());
        EXPECT_EQ(QStringLiteral("Bob"), model->GetContactAt(3)->GetDisplayName());
        // Back to a single selected row, so that the next block activates one member and not a
        // list.
        list->OnFavoriteRowSelected(list->GetRowForEntityID("m-1"));
    }
    {
        SCOPED_TRACE("a member's rooms: the popover grows and is placed again");
        // The list popover begins with the same member: built anew only when asked to.
        emit window->GetListContext()->PoppopUpdateRequired();
        Activate(window, "m-1");
        ASSERT_EQ(std::vector<std::string>{"1058 m-1"}, Sent(1));
        NDFavoritePopover* popover = window->GetPopover();
        ASSERT_NE(popover, nullptr);
        // Measured before the rooms arrive, as the growth is checked against it.
        const QSize before = popover->size();
        auto* answer = Last<NDRequestResponseRoomList>();
        answer->AddContact(NDPopoverTest::Room("r-1", "m-1", "Alpha's Room"));
        answer->AddContact(NDPopoverTest::Room("r-2", "m-1", "Alpha's Studio"));
        QPointer<NDRequestResponse> watched = answer;
        NDTestLogCapture log;
        Deliver(answer);
        ASSERT_TRUE(NDTestWaitUntil([&] { return watched.isNull(); }, 20000));
        EXPECT_TRUE(
            NDTestLoggedStart(log, ND_LOG_DEBUG, "********* got response for contact's rooms"));
        ASSERT_EQ(2u, popover->GetOwnedRoomButtons().size());
        // Each owned room adds a button and 51 pixels of height, so two rooms make the popover 102
        // pixels taller.
        EXPECT_EQ(before.height() + 2 * 51, popover->height());
        // The position depends on the size, so it is worked out again from the same anchors after
        // the growth. A popover that only grew in place would fail here.
        EXPECT_EQ(popover->CalculatePosition(kLeft, kRight, popover->size()), popover->pos());
    }
    for (const char* other : {"m-2", ""})
    {
        SCOPED_TRACE(*other ? "another member's rooms: nothing added, not moved"
                            : "no rooms: nothing added, not moved");
        NDFavoritePopover* popover = window->GetPopover();
        ASSERT_NE(popover, nullptr);
        const QRect geometry = popover->geometry();
        auto* answer = new NDRequestResponseRoomList;
        answer->SetContactEntityId(*other ? QString::fromLatin1(other) : QStringLiteral("m-1"));
        if (*other)
            answer->AddContact(NDPopoverTest::Room("r-5", "m-2", "Beta's Room"));
        window->OnResponse(answer);
        EXPECT_EQ(2u, popover->GetOwnedRoomButtons().size());
        // The geometry covers position and size together, so both a needless move and a needless
        // resize are noticed.
        EXPECT_EQ(geometry, popover->geometry());
    }
    {
        SCOPED_TRACE("answers with no popover open are freed all the same");
        window->GetPopover()->close();
        window->OnPopoverClosed();
        auto* rooms = new NDRequestResponseRoomList;
        QPointer<NDRequestResponse> roomsWatched = rooms;
        auto* participants = new NDRequestResponseGetAttendeesList;
        QPointer<NDRequestResponse> participantsWatched = participants;
        window->OnResponse(rooms);
        window->OnResponse(participants);
        // Both are null straight after OnResponse with no events handled in between, so the window
        // deletes such answers itself and does not schedule it.
        EXPECT_TRUE(roomsWatched.isNull());
        EXPECT_TRUE(participantsWatched.isNull());
    }
}

TEST_F(NDFavoritesWindowPopoverSignedIn, ARefreshReachesThePopoverOfTheSelectedRow)
{
    NDFavoritesWindow* window = SignedInApplication::FavoritesWindow(
        {NDPopoverTest::Member("m-1", "Alpha"), NDPopoverTest::Member("m-2", "Beta")});
    ASSERT_NE(window, nullptr);
    NDFavoritesListViewContext* list = window->GetListContext();
    list->OnFavoriteRowSelected(list->GetRowForEntityID("m-1"));
    emit list->PoppopUpdateRequired();
    Activate(window, "m-1");
    Sent(1);
    NDFavoritePopover* popover = window->GetPopover();
    ASSERT_NE(popover, nullptr);
    // The starting point: the status has to be 1 here for the later 0 to prove that the refresh
    // changed it.
    ASSERT_EQ(1, popover->GetContacts()->first().GetMemberStatus());
    auto* refresh = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS);
    NDContact away = OfflineMember("m-1", "Alpha");
    NDContact other = OfflineMember("m-2", "Beta");
    // Beta is put first although the popover shows Alpha. A window that matched contacts by their
    // place in the answer would take the wrong one.
    refresh->AddContact(other);
    refresh->AddContact(away);
    NDTestLogCapture log;
    window->OnResponse(refresh);
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG, "Updating Popover Alpha member status 0"));
    // Beta is in the refresh as well, but it is not in the open popover, so nothing may be written
    // to the popover for it.
    EXPECT_FALSE(NDTestLoggedStart(log, ND_LOG_DEBUG, "Updating Popover Beta"));
    EXPECT_EQ(0, popover->GetContacts()->first().GetMemberStatus());
}

TEST_F(NDFavoritesWindowPopoverSignedIn, RoomLockFromThePopoverAndItsReports)
{
    {
        SCOPED_TRACE("a room shown locked at first starts with an unlock");
        NDContact locked = NDPopoverTest::Room("r-me", "me-1", "My Room");
        locked.SetIsLocked(true);
        // Worked out from the lock flag, so it has to follow the line that sets the flag.
        locked.UpdateStatusPresentation();
        // A window of its own instead of the application's, so that no lock state is known for
        // r-me yet. It has to be connected to the controller by hand for its requests to reach the
        // bridge.
        NDFavoritesWindow window(nullptr, SignedInApplication::Controller());
        QObject::connect(&window, &NDFavoritesWindow::SendRequest,
                         SignedInApplication::Controller(), &NDController::OnRequest);
        locked.SetFavorite(1);
        window.GetContactsModel()->AddContact(&locked);
        // The contact was put straight into the model. Activate looks for a row widget, which
        // exists only after the view has been refreshed from the model.
        window.GetListContext()->RefreshView(false);
        Activate(&window, "r-me");
        // Removes the request for the room's participants, so that the next call returns the lock
        // request alone.
        Sent(1);
        NDTestLogCapture log;
        emit window.GetPopover()->RoomLock(QStringLiteral("r-me"));
        // Nothing is known of this room's lock at first, so the window goes by what is shown. The
        // room is shown locked, its state becomes 2, and the press therefore asks for "locked 0".
        EXPECT_EQ(std::vector<std::string>{"1043 op 1 locked 0 r-me"}, Sent(1));
        EXPECT_TRUE(NDTestLoggedStart(
            log, ND_LOG_DEBUG, "Lock state is NONE but room is locked so set state to locked"));
        // The popover shows the wanted result at once, but the recorded state stays 2 until an
        // answer confirms the unlock.
        EXPECT_FALSE(window.GetPopover()->IsRoomLocked());
        EXPECT_EQ(2, window.GetRoomLockState(QStringLiteral("r-me")));
    }

    NDFavoritesWindow* window =
        SignedInApplication::FavoritesWindow({NDPopoverTest::Room("r-me", "me-1", "My Room")});
    ASSERT_NE(window, nullptr);
    // The state is 0 while nothing is known of a room, 1 for unlocked and 2 for locked. A press
    // asks for a lock in state 1 and for an unlock in state 2.
    ASSERT_EQ(0, window->GetRoomLockState(QStringLiteral("r-me")));
    Activate(window, "r-me");
    Sent(1);
    QPointer<NDFavoritePopover> popover = window->GetPopover();
    ASSERT_FALSE(popover.isNull());
    const auto report = [&](int operation, int status, int error, bool locked)
    {
        // The controller frees a lock answer once every window has seen it.
        NDRequestResponseRoomLock answer;
        answer.SetLockOperation(operation);
        answer.SetStatus(status);
        answer.SetErrorCode(error);
        answer.SetLocked(locked);
        answer.SetRoomId(QStringLiteral("r-me"));
        // The answer lives on the stack, so the window must not delete it. In this a lock answer
        // differs from the lists of rooms and participants, which the window frees.
        window->OnResponse(&answer);
    };
    enum Step
    {
        TOGGLE,
        REPORT,
    };
    // The steps build on each other. A press changes what is shown, while a report changes the
    // state as well. After the first press the state is 1, so a second press repeats "locked 1".
    // The lock reported then makes it 2, and the next press sends "locked 0".
    const struct
    {
        const char* name;
        Step step;
        // Only read for a report; a toggle leaves them at zero. Status 1 reports a change that was
        // done and status 2 one that failed, and with either the locked flag gives the room's real
        // state. Status 0 is ignored, even with the flag set.
        int operation, status, error;
        bool locked;
        const char* sent;  // the toggle's request
        // The window's recorded state, which can differ from what is shown: after the press for an
        // unlock it is still 2 while the popover already shows the room unlocked.
        int stateAfter;
        bool shownLocked;  // by the popover, and by the popover's contact
    } steps[] = {
        {"the first toggle, the room shown unlocked: a lock", TOGGLE, 0, 0, 0, false,
         "1043 op 1 locked 1 r-me", 1, true},
        {"again before a report: the same request", TOGGLE, 0, 0, 0, false,
         "1043 op 1 locked 1 r-me", 1, true},
        {"a done lock reported", REPORT, 0, 1, 0, true, nullptr, 2, true},
        {"the next toggle: an unlock", TOGGLE, 0, 0, 0, false, "1043 op 1 locked 0 r-me", 2, false},
        {"an unlocked state reported", REPORT, 0, 1, 0, false, nullptr, 1, false},
        {"a toggle: a lock, shown at once", TOGGLE, 0, 0, 0, false, "1043 op 1 locked 1 r-me", 1,
         true},
        {"the bridge's failure report: shown unlocked again", REPORT, 1, 2, 12, false, nullptr, 1,
         false},
        {"a lock answer with status 0 changes nothing", REPORT, 1, 0, 0, true, nullptr, 1, false},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.name);
        if (s.step == TOGGLE)
        {
            emit popover->RoomLock(QStringLiteral("r-me"));
            EXPECT_EQ(std::vector<std::string>{s.sent}, Sent(1));
        }
        else
        {
            report(s.operation, s.status, s.error, s.locked);
            // A report only updates the window. If it sent a request in turn, the two sides could
            // go on answering each other.
            EXPECT_TRUE(Sent().empty());
        }
        ASSERT_FALSE(popover.isNull());
        EXPECT_EQ(s.stateAfter, window->GetRoomLockState(QStringLiteral("r-me")));
        EXPECT_EQ(s.shownLocked, popover->IsRoomLocked());
        // The popover's own flag and its copy of the contact are checked separately, because one
        // could be updated without the other.
        EXPECT_EQ(s.shownLocked, popover->GetContacts()->first().GetIsLocked());
    }
}

// Each of the user's rooms has a lock state of its own: a lock done on one room does not make the
// first press on another an unlock.
TEST_F(NDFavoritesWindowPopoverSignedIn, EachRoomsLockButtonActsOnItsOwnRoom)
{
    // Both rooms belong to me-1, so the user can lock either, and activating either asks for its
    // participants.
    NDFavoritesWindow* window =
        SignedInApplication::FavoritesWindow({NDPopoverTest::Room("r-one", "me-1", "Room One"),
                                              NDPopoverTest::Room("r-two", "me-1", "Room Two")});
    ASSERT_NE(window, nullptr);
    // The bridge's answer to a lock or unlock the portal has done: a new message naming the room.
    const auto done = [&](const char* room, bool locked)
    {
        // Allocated anew for each report, because Deliver gives it away and the controller frees
        // it after the windows have seen it.
        auto* answer = new NDRequestResponseRoomLock;
        answer->SetLockOperation(0);
        answer->SetStatus(1);
        answer->SetLocked(locked);
        answer->SetRoomId(QString::fromLatin1(room));
        Deliver(answer);
    };
    // The presses alternate between the rooms on purpose. After the first, r-one is in state 2;
    // with one state shared by both rooms the second press would send "locked 0 r-two" instead of
    // a lock.
    const struct
    {
        const char* room;
        const char* sent;
        bool lockedAfter;  // as the portal reports it
    } presses[] = {
        {"r-one", "1043 op 1 locked 1 r-one", true},  {"r-two", "1043 op 1 locked 1 r-two", true},
        {"r-one", "1043 op 1 locked 0 r-one", false}, {"r-two", "1043 op 1 locked 0 r-two", false},
        {"r-one", "1043 op 1 locked 1 r-one", true},
    };
    for (const auto& press : presses)
    {
        SCOPED_TRACE(press.sent);
        Activate(window, press.room);
        // The new popover has asked for the room's participants; that request is taken away before
        // the press.
        Sent(1);
        ASSERT_NE(window->GetPopover(), nullptr);
        emit window->GetPopover()->RoomLock(QString::fromLatin1(press.room));
        EXPECT_EQ(std::vector<std::string>{press.sent}, Sent(1));
        done(press.room, press.lockedAfter);
        // A lock that is done is recorded as 2 and an unlock that is done as 1, never as 0, which
        // is left for rooms nothing is known of.
        EXPECT_EQ(press.lockedAfter ? 2 : 1,
                  window->GetRoomLockState(QString::fromLatin1(press.room)));
        // Closed after each press, so the following one works on a new popover. The lock state has
        // to survive this in the window: the third press unlocks r-one, although the popover that
        // locked it is gone.
        window->GetPopover()->close();
        window->OnPopoverClosed();
    }
    // The last press on r-one was a lock and the last on r-two an unlock, and neither has changed
    // the other's state. A room the window has never dealt with still reads 0.
    EXPECT_EQ(2, window->GetRoomLockState(QStringLiteral("r-one")));
    EXPECT_EQ(1, window->GetRoomLockState(QStringLiteral("r-two")));
    EXPECT_EQ(0, window->GetRoomLockState(QStringLiteral("r-three")));
}
}  // namespace
