// The favourites window's side of a direct call, over the real controller and the recording
// bridge: the call request and the outgoing-call window it opens, the abort that Cancel or the
// count-down's end sends, the answers that close the window or show the decline, and the one
// call at a time.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "NDCallPromptTestSupport.h"
#include "NDClientRecordWriter.h"
#include "NDContact.h"
#include "NDController.h"
#include "NDFavoritePopover.h"
#include "NDFavoritesTestSupport.h"
#include "NDFavoritesWindowHarness.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDScriptedClientLibrary.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
// The id is derived from the length of the name, so "Ann" becomes id-3 and "Bobby" id-5. Two names
// of equal length give contacts with the same id; where a test has to tell two contacts apart,
// their names need different lengths.
NDContact Member(const QString& name)
{
    NDContact contact;
    contact.SetEntityID(QStringLiteral("id-") + QString::number(name.size()));
    contact.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    contact.SetDisplayName(name);
    return contact;
}

// Reads the text now on screen from the label found by its object name. The lookup result is used
// unchecked, so the window must still exist and hold a label of that name.
QString Text(NDOutgoingCallWindow* call)
{
    return call->findChild<QLabel*>(QStringLiteral("OutgoingCallText"))->text();
}

// One button serves for both Cancel and OK: it aborts a ringing call and later confirms an
// outcome. The tests tell the two apart by its text and by what a click does.
QPushButton* Button(NDOutgoingCallWindow* call)
{
    return call->findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"));
}

bool Logged(const NDTestLogCapture& log, int level, const std::string& text)
{
    return NDTestLoggedStart(log, level, text);
}

class NDFavoritesWindowCallsTest : public ::testing::Test
{
protected:
    // A fatal failure here makes googletest skip the test body. The expected texts, such as
    // "Calling Ann", are compared literally and would fail in a confusing way without the English
    // catalogue.
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(pictures.Registered());
    }
    // Members rather than statics: googletest builds a fixture object per test, so the catalogue
    // and the pictures are set up afresh and go away with it.
    NDTestEnglishCatalogue catalogue;
    NDTestFavoritesPictures pictures;
};
}  // namespace

TEST_F(NDFavoritesWindowCallsTest, CallSendsTheRequestAndOpensTheCallingWindow)
{
    // A flag that is true adds its word to the description, in the order cam, mic, spk, share.
    // Camera and speaker thus give "cam spk", and microphone with sharing gives "mic share".
    const struct
    {
        const char* name;
        const char* shown;
        bool camera, mic, speaker, share;
        const char* sent;
    } cases[] = {
        // 30 characters: the first 23 and "...".
        {"Abcdefghij Klmnopqrst Uvwxyzab", "Calling Abcdefghij Klmnopqrst U...", false, false,
         false, false, "1013 type 1 Abcdefghij Klmnopqrst Uvwxyzab"},
        // 26 characters: whole.
        {"Abcdefghij Klmnopqrst Uvwx", "Calling Abcdefghij Klmnopqrst Uvwx", true, false, true,
         false, "1013 type 1 Abcdefghij Klmnopqrst Uvwx cam spk"},
        {"Ann", "Calling Ann", false, true, false, true, "1013 type 1 Ann mic share"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        NDContact contact = Member(QString::fromLatin1(c.name));
        auto* popover = new NDFavoritePopover(&contact, h.controller, false, false);
        // A QPointer turns null when its object is destroyed, which lets the test tell a deleted
        // popover from one that the window has merely let go of.
        QPointer<QWidget> watched = popover;
        window.SetPopoverForTest(popover);
        window.OnCallDirect(&contact, c.camera, c.mic, c.speaker, c.share);
        // The popover is closed first.
        EXPECT_TRUE(window.GetPopover().isNull());
        // An object released with deleteLater lives until its DeferredDelete event is handled.
        // Sending those events here completes the deletion without running a whole event loop, and
        // the next line can then check it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull());

        // The whole list is compared and not just its first entry, so a second request among those
        // returned fails the test as well.
        EXPECT_EQ(std::vector<std::string>{c.sent}, h.Sent(1));
        auto* sent = h.Last<NDRequestResponseCallJoinInvite>();
        ASSERT_NE(nullptr, sent);
        // The contact's id is its name's length again: id-30 for the longest name, id-26 for the
        // next and id-3 for "Ann".
        EXPECT_EQ(QStringLiteral("id-%1").arg(qstrlen(c.name)), sent->GetContact(0)->GetEntityID());
        // The window records the very object it sent, by pointer and by id. While that record
        // stands it refuses a further call, as the next test shows.
        EXPECT_EQ(sent, window.GetActiveCallJoinInvite());
        EXPECT_EQ(sent->GetRequestId(), window.GetActiveCallJoinInviteId());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_CALLING, h.controller->GetActionState());

        QPointer<NDOutgoingCallWindow> call = window.GetOutgoingCallWindow();
        ASSERT_FALSE(call.isNull());
        EXPECT_TRUE(call->isVisible());
        EXPECT_EQ(QString::fromLatin1(c.shown), Text(call));
        // Only the label is shortened. The window keeps the callee's full name, all 30 characters
        // of it in the first case.
        EXPECT_EQ(QString::fromLatin1(c.name), call->GetCalleeName());
        // Without a parent it is a top-level window of its own, and Qt's parent ownership does not
        // delete it along with the favourites window.
        EXPECT_EQ(nullptr, call->parentWidget());
        h.SettleRing();
    }
}

TEST_F(NDFavoritesWindowCallsTest, NullContactOrACallInFlightSendNothing)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    {
        // The capture lives only as long as this block, so the message is looked for among those
        // of the null call and not among those of the later ones.
        NDTestLogCapture log;
        window.OnCallDirect(nullptr, false, false, false, false);
        EXPECT_TRUE(Logged(log, ND_LOG_ERROR, "NULL contact passed"));
        EXPECT_TRUE(window.GetOutgoingCallWindow().isNull());
        EXPECT_TRUE(h.Sent().empty());
    }
    // The names have 3 and 5 letters, so these are two contacts with different ids, id-3 and id-5.
    NDContact ann = Member(QStringLiteral("Ann"));
    NDContact bob = Member(QStringLiteral("Bobby"));
    window.OnCallDirect(&ann, false, false, false, false);
    EXPECT_EQ(std::vector<std::string>{"1013 type 1 Ann"}, h.Sent(1));
    auto* first = h.Last<NDRequestResponseCallJoinInvite>();
    QPointer<NDOutgoingCallWindow> call = window.GetOutgoingCallWindow();
    {
        NDTestLogCapture log;
        // The refused call is given a popover of its own, so that there is something for it to
        // close.
        window.SetPopoverForTest(new NDFavoritePopover(&bob, h.controller, false, false));
        window.OnCallDirect(&bob, false, false, false, false);
        EXPECT_TRUE(Logged(log, ND_LOG_WARNING,
                           "Already active NDRequestResponseCallJoinInvite request out, "
                           "abandoning new one"));
        // Abandoned, but the popover is closed all the same.
        EXPECT_TRUE(window.GetPopover().isNull());
        EXPECT_EQ(call.data(), window.GetOutgoingCallWindow().data());
        EXPECT_EQ(QStringLiteral("Calling Ann"), Text(call));
        EXPECT_EQ(first, window.GetActiveCallJoinInvite());
    }
    // A request sent by mistake needs time to cross to the bridge. Checked at once, the list could
    // be empty simply because nothing had arrived yet.
    QTest::qWait(100);
    EXPECT_TRUE(h.Sent().empty());

    // The first call's answer ends it: the same action then sends.
    h.SettleRing();
    // Outcome 3 is an accepted call. The answer is the request object itself with its outcome
    // filled in, not a separate message.
    first->SetOutcomeType(3);
    h.Deliver(first);
    // Either end counts here: the calling window may already be destroyed or it may only be
    // hidden. The null test comes first, because a destroyed window cannot be asked whether it is
    // visible.
    EXPECT_TRUE(call.isNull() || !call->isVisible());
    EXPECT_EQ(nullptr, window.GetActiveCallJoinInvite());
    // With no request in flight the recorded id is -1 and the pointer is null; the two are cleared
    // together.
    EXPECT_EQ(-1, window.GetActiveCallJoinInviteId());
    window.OnCallDirect(&bob, false, false, false, false);
    EXPECT_EQ(std::vector<std::string>{"1013 type 1 Bobby"}, h.Sent(1));
    // The second call gets a window object of its own and does not reuse the first one. The
    // comparison also holds if the first has been deleted, since its pointer is then null and the
    // new one is not.
    EXPECT_NE(call.data(), window.GetOutgoingCallWindow().data());
    EXPECT_EQ(QStringLiteral("Calling Bobby"), Text(window.GetOutgoingCallWindow()));
    h.SettleRing();
}

// Each course of a call: what the bridge receives after the call request, and how the calling
// window ends.
TEST_F(NDFavoritesWindowCallsTest, CoursesOfACall)
{
    struct Course
    {
        const char* name;
        // What happens to the ringing call (h, the call request, the window).
        std::function<void(NDFavoritesWindowHarness&, NDRequestResponseCallJoinInvite*,
                           NDOutgoingCallWindow*)>
            act;
        // Only what is sent after the call request itself. An empty list means that nothing more
        // may reach the bridge.
        std::vector<std::string> thenSent;
        bool windowVisible;
        const char* text;  // null: not checked
    };
    const auto answer = [](int outcome)
    {
        // The outcome is captured by value because the inner function runs long after the call to
        // the outer one has returned. answer(3), for instance, gives an act that sets outcome 3 on
        // the request and delivers it.
        return [outcome](NDFavoritesWindowHarness& h, NDRequestResponseCallJoinInvite* request,
                         NDOutgoingCallWindow*)
        {
            request->SetOutcomeType(outcome);
            h.Deliver(request);
        };
    };
    const auto timeOut =
        [](NDFavoritesWindowHarness&, NDRequestResponseCallJoinInvite*, NDOutgoingCallWindow* call)
    {
        // The count-down is cut short so that its real end is exercised instead of a direct call
        // to OnTimeout. The result of the wait is not looked at here: if the text never comes, the
        // comparison with "No Response - Ann" after the act reports it.
        call->SetCountDownForTest(50);
        NDTestWaitUntil([&] { return Text(call).startsWith(QStringLiteral("No Response")); },
                        20000);
    };
    // Two courses make the window send "1013 type 2", the cancel: the end of the count-down and
    // the Cancel button. An answer sends nothing. Outcomes 0 and 3 hide the window, while a
    // decline, a refusal and an unknown outcome leave it open.
    const Course courses[] = {
        {"the count-down ends: the call is cancelled",
         timeOut,
         {"1013 type 2"},
         true,
         "No Response - Ann"},
        {"Cancel",
         [](NDFavoritesWindowHarness&, NDRequestResponseCallJoinInvite*, NDOutgoingCallWindow* call)
         {
             // The button is not shown at once but after a delay. The delay is shortened and the
             // button awaited, because the click is meant for a visible button.
             call->SetCancelDelayForTest(10);
             NDTestWaitUntil([&] { return Button(call)->isVisible(); }, 20000);
             QTest::mouseClick(Button(call), Qt::LeftButton);
         },
         {"1013 type 2"},
         false,
         nullptr},
        {"the client core ends the call (outcome 0), then a late end of the count-down",
         [&](NDFavoritesWindowHarness& h, NDRequestResponseCallJoinInvite* request,
             NDOutgoingCallWindow* call)
         {
             answer(0)(h, request, call);
             EXPECT_EQ(QAbstractAnimation::Stopped, call->GetCountDown()->state());
             // The end of the count-down is reported by hand although the animation has stopped,
             // as if it had still been on its way. The empty list of this course demands that no
             // cancel follows for a call that is already over.
             call->OnTimeout();
         },
         {},
         false,
         nullptr},
        {"accepted (outcome 3)", answer(3), {}, false, nullptr},
        {"declined (outcome 1): the count-down stops",
         [&](NDFavoritesWindowHarness& h, NDRequestResponseCallJoinInvite* request,
             NDOutgoingCallWindow* call)
         {
             answer(1)(h, request, call);
             // The window stays open with the decline. A count-down still running behind it could
             // end later, put "No Response" in its place and send a cancel, as in the first
             // course.
             EXPECT_EQ(QAbstractAnimation::Stopped, call->GetCountDown()->state());
         },
         {},
         true,
         "Ann has declined the call"},
        {"refused by the portal (outcome 2, failed): no cancel, the count-down stops",
         [](NDFavoritesWindowHarness& h, NDRequestResponseCallJoinInvite* request,
            NDOutgoingCallWindow* call)
         {
             // The outcome is 2, as in the last course, but here status 2 and an error code come
             // with it. That makes it a refusal with its own text; outcome 2 without them is
             // logged as unknown and the window goes on saying "Calling Ann".
             request->SetOutcomeType(2);
             request->SetStatus(2);
             request->SetErrorCode(14);
             h.Deliver(request);
             EXPECT_EQ(QAbstractAnimation::Stopped, call->GetCountDown()->state());
             EXPECT_EQ("OK", Button(call)->text().toStdString());
         },
         {},
         true,
         "Call refused - Ann"},
        {"an outcome the window does not know (2)", answer(2), {}, true, "Calling Ann"},
    };
    for (const Course& course : courses)
    {
        SCOPED_TRACE(course.name);
        // A new harness for each course, so that none starts with the request or the window of the
        // one before.
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        NDTestLogCapture log;
        NDContact ann = Member(QStringLiteral("Ann"));
        window.OnCallDirect(&ann, false, false, false, false);
        EXPECT_EQ(std::vector<std::string>{"1013 type 1 Ann"}, h.Sent(1));
        auto* request = h.Last<NDRequestResponseCallJoinInvite>();
        QPointer<NDOutgoingCallWindow> call = window.GetOutgoingCallWindow();
        ASSERT_FALSE(call.isNull());
        h.SettleRing();
        course.act(h, request, call);
        // The two branches wait for different reasons. With nothing expected, the pause gives a
        // wrong request time to show up; otherwise the expected ones are awaited first and the
        // pause then catches a repeated cancel.
        if (course.thenSent.empty())
        {
            QTest::qWait(100);
            EXPECT_TRUE(h.Sent().empty());
        }
        else
        {
            EXPECT_EQ(course.thenSent, h.Sent(course.thenSent.size()));
            QTest::qWait(100);
            EXPECT_TRUE(h.Sent().empty()) << "sent once only";
        }
        // Closing only hides the window: even in the courses that end with it invisible, the
        // object must have survived the waits, and the visibility check below needs it.
        ASSERT_FALSE(call.isNull());
        EXPECT_EQ(course.windowVisible, call->isVisible());
        if (course.text != nullptr)
        {
            EXPECT_EQ(QString::fromLatin1(course.text), Text(call));
        }
        // The warning is expected exactly when the course's name contains "(2)", which holds for
        // the last one only; "(outcome 2, failed)" does not match. Renaming a course can therefore
        // change what is checked here.
        EXPECT_EQ(std::string(course.name).find("(2)") != std::string::npos,
                  Logged(log, ND_LOG_WARNING, "Unknown OutcomeType: 2"));
    }
}

TEST_F(NDFavoritesWindowCallsTest, AbortAnswerEndsTheActiveRequestAndIsFreed)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    NDContact ann = Member(QStringLiteral("Ann"));
    window.OnCallDirect(&ann, false, false, false, false);
    h.Sent(1);
    auto* call = h.Last<NDRequestResponseCallJoinInvite>();
    h.SettleRing();
    window.OnAbortedDirectCall();
    EXPECT_EQ(std::vector<std::string>{"1013 type 2"}, h.Sent(1));
    auto* abort = h.Last<NDRequestResponseCallJoinInvite>();
    // The abort names no contact, which is why its description ends after the type. It ends
    // whatever call is out.
    EXPECT_EQ(0, abort->GetContactCount());
    EXPECT_FALSE(window.GetOutgoingCallWindow()->isVisible());
    // The call is still recorded until an answer arrives.
    EXPECT_EQ(call, window.GetActiveCallJoinInvite());
    QPointer<NDRequestResponse> watched = abort;
    h.Deliver(abort);
    EXPECT_TRUE(watched.isNull());
    // The abort is a different object from the recorded call, and still its answer clears the
    // record.
    EXPECT_EQ(nullptr, window.GetActiveCallJoinInvite());
    // The call's own late answer is taken and freed too.
    watched = call;
    // The call can still be written to here, since the abort's answer freed the abort alone. Its
    // own answer now finds no active request and must be freed without one.
    call->SetOutcomeType(4);
    h.Deliver(call);
    EXPECT_TRUE(watched.isNull());
}

namespace
{
// Changes the type only. The id still follows from the length of the name, so the room "Lab" has
// id-3, just like the member "Ann".
NDContact OfEntityType(int type, const QString& name)
{
    NDContact contact = Member(name);
    contact.SetEntityType(type);
    return contact;
}
}  // namespace

// Joins and invitations from the popover: the request each sends, whether the user's own meeting
// starts first, and the popover closed in every case.
TEST_F(NDFavoritesWindowCallsTest, JoinsAndInvitations)
{
    enum Action
    {
        JOIN,
        JOIN_NULL,
        JOIN_INSTANT_SHARE,
        INVITE,
    };
    // The invitation rows differ in state and in the first contact. Idle, the window emits
    // StartConference before the request; in a room it sends the request alone. With a legacy
    // contact at the front, that contact gets a type 1 call, no meeting starts, and the second
    // contact, Ann, is left out.
    const struct
    {
        const char* name;
        Action action;
        std::vector<NDContact> contacts;
        bool camera, mic, speaker, share;
        // Given to the window before the action, which decides by it whether a meeting has to be
        // started first.
        NDControllerActionState state;
        // In order: "start" for StartConference(), the request's description when sent.
        std::vector<std::string> events;
        bool nullLogged;
    } cases[] = {
        {"a join: type 3 with the flags",
         JOIN,
         {OfEntityType(ND_ENTITY_TYPE_ROOM, "Lab")},
         true,
         false,
         true,
         false,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {"1013 type 3 Lab cam spk"},
         false},
        {"a join sharing the screen",
         JOIN,
         {OfEntityType(ND_ENTITY_TYPE_ROOM, "Lab")},
         false,
         true,
         false,
         true,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {"1013 type 3 Lab mic share"},
         false},
        {"the instant-share join: share set",
         JOIN_INSTANT_SHARE,
         {OfEntityType(ND_ENTITY_TYPE_ROOM, "Lab")},
         false,
         false,
         true,
         false,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {"1013 type 3 Lab spk share"},
         false},
        {"a join without contact",
         JOIN_NULL,
         {},
         false,
         false,
         false,
         false,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {},
         true},
        {"two members invited while idle: the meeting starts first",
         INVITE,
         {Member(QStringLiteral("Ann")), Member(QStringLiteral("Bobby"))},
         true,
         true,
         false,
         false,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {"start", "1013 type 6 Ann Bobby cam mic"},
         false},
        {"two members invited during a call",
         INVITE,
         {Member(QStringLiteral("Ann")), Member(QStringLiteral("Bobby"))},
         false,
         false,
         false,
         true,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         {"1013 type 6 Ann Bobby share"},
         false},
        {"a single legacy invitee is called",
         INVITE,
         {OfEntityType(ND_ENTITY_TYPE_LEGACY, "sip:desk@example.org"),
          Member(QStringLiteral("Ann"))},
         false,
         false,
         false,
         false,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {"1013 type 1 sip:desk@example.org"},
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        window.OnActionStateChanged(c.state);
        NDContact shown = Member(QStringLiteral("Popover"));
        window.SetPopoverForTest(new NDFavoritePopover(&shown, h.controller, false, false));
        std::vector<std::string> events;
        // Both signals write into one list, so their order is checked as well as their number. The
        // functions run directly at each emission, and the request is described there and then,
        // without the list having to keep a pointer to it.
        QObject::connect(&window, &NDFavoritesWindow::StartConference,
                         [&] { events.push_back("start"); });
        QObject::connect(&window, &NDFavoritesWindow::SendRequest,
                         [&](NDRequestResponse* sent)
                         { events.push_back(NDTestDescribeFavoritesRequest(sent)); });
        NDTestLogCapture log;
        // The window's methods take pointers into an NDContacts, so the row's constant vector is
        // copied into one that lives until the checks are done.
        NDContacts contacts(c.contacts.begin(), c.contacts.end());
        // The row without contacts has no first element to point to.
        NDContact* first = contacts.isEmpty() ? nullptr : &contacts.first();
        switch (c.action)
        {
            case JOIN:
                window.OnJoinRoom(first, c.camera, c.mic, c.speaker, c.share);
                break;
            case JOIN_NULL:
                window.OnJoinRoom(nullptr, c.camera, c.mic, c.speaker, c.share);
                break;
            case JOIN_INSTANT_SHARE:
                // This method has no share argument. The row says false for share, and yet the
                // request must read "spk share", because the method sets the flag itself.
                window.OnJoinRoomInstantShare(first, c.camera, c.mic, c.speaker);
                break;
            case INVITE:
                window.OnInviteToRoom(&contacts, c.camera, c.mic, c.speaker, c.share);
                break;
        }
        EXPECT_EQ(c.events, events);
        EXPECT_TRUE(window.GetPopover().isNull());
        EXPECT_EQ(c.nullLogged, Logged(log, ND_LOG_ERROR, "NULL contact passed"));
        std::vector<std::string> sent;
        // "start" is a signal of the window and never a request at the bridge, so it is left out
        // of what the bridge should have received. The invitation while idle has two events but
        // one request.
        for (const std::string& event : c.events)
            if (event != "start")
                sent.push_back(event);
        EXPECT_EQ(sent, h.Sent(sent.size()));
        if (!sent.empty())
        {
            auto* request = h.Last<NDRequestResponseCallJoinInvite>();
            ASSERT_NE(nullptr, request);
            EXPECT_EQ(request, window.GetActiveCallJoinInvite());
            EXPECT_EQ(request->GetRequestId(), window.GetActiveCallJoinInviteId());
        }
        else
        {
            EXPECT_EQ(nullptr, window.GetActiveCallJoinInvite());
        }
        // No outgoing-call window but for a direct call from the popover.
        EXPECT_TRUE(window.GetOutgoingCallWindow().isNull());
    }
}

// While a call, join or invitation awaits its answer the next one is refused, until the answer
// comes or the user is signed out (no answer may come then).
TEST_F(NDFavoritesWindowCallsTest, ARequestInFlightRefusesTheNextUntilAnswerOrSignOut)
{
    for (NDControllerPortalState ending :
         {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT,
          ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT})
    {
        SCOPED_TRACE(static_cast<int>(ending));
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        window.OnActionStateChanged(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        NDContact room = OfEntityType(ND_ENTITY_TYPE_ROOM, "Lab");
        NDContacts two{Member(QStringLiteral("Ann")), Member(QStringLiteral("Bobby"))};
        window.OnJoinRoom(&room, false, false, false, false);
        ASSERT_EQ(std::vector<std::string>{"1013 type 3 Lab"}, h.Sent(1));
        auto* first = h.Last<NDRequestResponseCallJoinInvite>();
        // Counted from after the first join, so only the refused actions and the final invitation
        // can raise it.
        int starts = 0;
        QObject::connect(&window, &NDFavoritesWindow::StartConference, [&] { ++starts; });
        for (int action = 0; action < 3; ++action)
        {
            // A capture for each action, so that the warning of one cannot stand in for a missing
            // warning of the next.
            NDTestLogCapture log;
            NDContact shown = Member(QStringLiteral("Popover"));
            window.SetPopoverForTest(new NDFavoritePopover(&shown, h.controller, false, false));
            if (action == 0)
                window.OnJoinRoom(&room, false, false, false, false);
            else if (action == 1)
                window.OnJoinRoomInstantShare(&room, false, false, false);
            else
                window.OnInviteToRoom(&two, false, false, false, false);
            EXPECT_TRUE(Logged(log, ND_LOG_WARNING,
                               "Already active NDRequestResponseCallJoinInvite request out, "
                               "abandoning new one"));
            EXPECT_TRUE(window.GetPopover().isNull());
        }
        // An invitation sent while idle starts the user's meeting first. A refused one has to be
        // stopped before that step, or a meeting would start with nobody invited.
        EXPECT_EQ(0, starts);
        QTest::qWait(50);
        EXPECT_TRUE(h.Sent().empty());
        EXPECT_EQ(first, window.GetActiveCallJoinInvite());

        if (ending == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN)
        {
            // Signed in still: only the answer ends it.
            window.OnPortalStateChanged(ending);
            EXPECT_EQ(first, window.GetActiveCallJoinInvite());
            first->SetOutcomeType(0);
            h.Deliver(first);
        }
        else
        {
            window.OnPortalStateChanged(ending);
        }
        EXPECT_EQ(nullptr, window.GetActiveCallJoinInvite());
        EXPECT_EQ(-1, window.GetActiveCallJoinInviteId());
        // The same action now leaves the window; taken here, where the controller would take it
        // its own way.
        QObject::disconnect(&window, &NDFavoritesWindow::SendRequest, h.controller,
                            &NDController::OnRequest);
        // With the controller disconnected nobody else takes the request over, so the test owns it
        // and frees it through these pointers.
        std::vector<std::unique_ptr<NDRequestResponse>> leaving;
        QObject::connect(&window, &NDFavoritesWindow::SendRequest,
                         [&](NDRequestResponse* sent) { leaving.emplace_back(sent); });
        // Idle is set again so that the invitation should start a meeting: the counter goes from 0
        // to 1, which shows that the refusal is really over.
        window.OnActionStateChanged(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        window.OnInviteToRoom(&two, false, false, false, false);
        EXPECT_EQ(1, starts);
        ASSERT_EQ(1u, leaving.size());
        EXPECT_EQ("1013 type 6 Ann Bobby", NDTestDescribeFavoritesRequest(leaving[0].get()));
        EXPECT_EQ(leaving[0].get(), window.GetActiveCallJoinInvite());
    }
}

// Over the program's bridge and the scripted client library: the portal refuses a direct call,
// and the calling window stops calling and says so; nothing cancels the refused call.
TEST_F(NDFavoritesWindowCallsTest, ACallThePortalRefusesStopsCallingOverTheBridge)
{
    // The number of requests alive before anything is created. The last line compares against it,
    // so a request left undeleted on either side of the bridge shows up.
    const int liveBefore = NDRequestResponseLiveCount();
    NDTestLogCapture log;
    QTemporaryDir sounds;
    ASSERT_TRUE(sounds.isValid());
    ASSERT_TRUE(QFile::copy(NDTestPath(ND_TEST_SOUNDS "/tone.wav"),
                            sounds.path() + QStringLiteral("/directCall.wav")));
    NDSetResourcesPathForTest(sounds.path());
    NDNabroClientPlugIn::ResetCallWindowAutoCleanForTest();
    // The controller's factory refers to the library and the options by reference. Both are
    // declared before the controller is created and outlive it, as it is deleted inside this
    // function.
    NDScriptedClientLibrary library;
    NDBridgeOptions options;
    auto* controller =
        new NDController(nullptr, [&] { return new NDNabroClientPlugIn(library.Api(), options); });
    const auto eventsOf = [&](uint32_t number)
    {
        // One copy of the list is taken and counted; begin and end of two separate calls could
        // belong to different vectors.
        const std::vector<uint32_t> events = library.EventNumbers();
        return std::count(events.begin(), events.end(), number);
    };
    controller->ShowFavoritesWindow(nullptr, false);
    QPointer<NDFavoritesWindow> window = controller->GetFavoritesWindow();
    ASSERT_FALSE(window.isNull());
    NDContact bob = Member(QStringLiteral("Bob"));
    window->OnCallDirect(&bob, false, false, false, false);
    QPointer<NDOutgoingCallWindow> call = window->GetOutgoingCallWindow();
    ASSERT_FALSE(call.isNull());
    // The refusal may only be emitted once the call has reached the library, since it is meant as
    // the answer to that call.
    ASSERT_TRUE(NDTestWaitUntil([&] { return eventsOf(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE) == 1; },
                                20000));
    EXPECT_EQ("Calling Bob", Text(call).toStdString());
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_CALLING, controller->GetActionState());

    // The portal's answer to the direct call (service 0): result 1001, a refusal.
    library.Emit(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE,
                 NDClientRecordWriter().U32(0).U32(1001).Bytes());
    // The pointer is tested on each turn because events are handled while waiting, and the window
    // could be destroyed meanwhile.
    ASSERT_TRUE(NDTestWaitUntil([&] { return call && call->IsShowingOutcome(); }, 20000));
    EXPECT_EQ("Call refused - Bob", Text(call).toStdString());
    EXPECT_EQ("OK", Button(call)->text().toStdString());
    // isHidden asks about the bar itself, so it has to have been hidden on its own account while
    // its window is still visible.
    EXPECT_TRUE(call->findChild<QProgressBar*>(QStringLiteral("ProgressBar"))->isHidden());
    EXPECT_EQ(QAbstractAnimation::Stopped, call->GetCountDown()->state());
    EXPECT_TRUE(call->isVisible());
    EXPECT_EQ(controller->IdleActionState(), controller->GetActionState());
    EXPECT_EQ(nullptr, window->GetActiveCallJoinInvite());

    // OK closes the window; the refused call is not cancelled.
    call->SetCancelDelayForTest(1);
    ASSERT_TRUE(NDTestWaitUntil([&] { return Button(call)->isVisible(); }, 20000));
    QTest::mouseClick(Button(call), Qt::LeftButton);
    EXPECT_FALSE(call->isVisible());
    // Anything sent before this point has reached the library once the bridge handles this one.
    emit controller->SendRequest(new NDRequestResponse(5000));
    // Type 5000 is one the bridge has no handler for; it just logs it. That line serves as a
    // marker: once it appears, a cancel sent earlier would have been counted, so the zero below
    // means that none was sent.
    ASSERT_TRUE(NDTestWaitUntil(
        [&] { return Logged(log, ND_LOG_INFO, "controller -> NCP (unhandled 5000)"); }, 20000));
    EXPECT_EQ(0, eventsOf(NABRO_CLIENT_IN_EVENT_CANCEL));

    // QSoundEffect loads its file in the background. The controller is deleted only after loading
    // has ended or the calling window is gone.
    NDTestWaitUntil([&] { return !call || call->GetRing()->status() != QSoundEffect::Loading; },
                    20000);
    delete controller;
    // Runs the deletions that were only scheduled while the controller was torn down. Objects
    // still waiting for them would otherwise be alive when the requests are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NDSetResourcesPathForTest(QString());
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}
