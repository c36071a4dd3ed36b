// The controller's conference life driven through the recording bridge's signals: forming,
// active and ended, the join cancel, the idle call state, incoming calls, the video area's size
// and the network-loss warning.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "NDCallWindow.h"
#include "NDConferenceTestSupport.h"
#include "NDContactPinEntryWindow.h"
#include "NDController.h"
#include "NDControllerPrivate.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDIncomingCallWindow.h"
#include "NDKioskDeviceWarningWindow.h"
#include "NDLog.h"
#include "NDMissedCalls.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseBackendConnectivityStatusChange.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "NDWorkingIndicationAndCancelWindow.h"

namespace
{
QString ConferenceProductTitle(const QString& indication)
{
    return *NDCustomizationManager::GetProductNameWithTrademark() + QStringLiteral(" - ") +
           indication;
}

int ConferenceCountTopLevels(const char* className)
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits(className))
            ++count;
    return count;
}

int ConferenceCountType(const std::vector<NDRequestResponse*>& requests, int type)
{
    int count = 0;
    for (NDRequestResponse* request : requests)
        if (request->GetRequestType() == type)
            ++count;
    return count;
}

void ConferenceFree(const std::vector<NDRequestResponse*>& requests)
{
    for (NDRequestResponse* request : requests) delete request;
}

// A join of the user's own room with the join options of a room link.
NDRequestResponseCallJoinInvite* ConferenceJoinWithOptions(bool instantShare)
{
    auto* join = new NDRequestResponseCallJoinInvite();
    join->SetCallType(6);
    join->SetInstantShare(instantShare);
    join->SetMuteCamera(true);
    join->SetMuteMicrophone(false);
    join->SetMuteSpeaker(true);
    return join;
}
}  // namespace

TEST(NDControllerConferenceLife, FormingShowsOneCentredJoiningWindowWhileTheBridgeWaits)
{
    NDConferenceHarness h;
    h.SignIn();
    // The bridge's thread goes on only after the window exists.
    ASSERT_TRUE(h.Forming(3));
    QPointer<NDWorkingIndicationAndCancelWindow> first = h.controller->GetJoiningWindow();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(QStringLiteral("Joining…"), first->GetMessage());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(first->frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(first->frameGeometry().center().y() - screen.center().y()), 1);

    // A second forming while the first window shows keeps that one, and only that one.
    ASSERT_TRUE(h.Forming(3));
    EXPECT_EQ(first.data(), h.controller->GetJoiningWindow());
    EXPECT_EQ(1, ConferenceCountTopLevels("NDWorkingIndicationAndCancelWindow"));

    // Its button cancels the join once, like the time-out.
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    first->findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"))->click();
    const auto sent = h.Take();
    EXPECT_EQ(1, ConferenceCountType(sent, ND_REQUEST_TYPE_CANCEL_CONFERENCE));
    ConferenceFree(sent);
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
    EXPECT_EQ(nullptr, h.controller->GetJoiningWindow());
    NDConferenceHarness::RunDeferredDeletes();
    EXPECT_TRUE(first.isNull());
}

TEST(NDControllerConferenceLife, ActiveShowsTheCallWindowAndMovesTheActionState)
{
    struct Row
    {
        NDControllerActionState before;
        NDControllerActionState after;
    };
    const Row rows[] = {
        {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE},
        {ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM, ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM},
        {ND_CONTROLLER_ACTION_STATE_CALLING, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL},
        {ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, ND_CONTROLLER_ACTION_STATE_IN_ROOM},
        {ND_CONTROLLER_ACTION_STATE_INCOMING_CALL, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL},
        {ND_CONTROLLER_ACTION_STATE_INCOMING_INVITE, ND_CONTROLLER_ACTION_STATE_IN_ROOM},
        {ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL},
        {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT},
        {ND_CONTROLLER_ACTION_STATE_IN_ROOM, ND_CONTROLLER_ACTION_STATE_IN_ROOM},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("from state " + std::to_string(row.before));
        NDConferenceHarness h;
        if (row.before != ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT)
            h.SignIn();
        h.controller->ShowFavoritesWindow(nullptr, false);
        ASSERT_TRUE(h.Forming(1));
        QPointer<NDWorkingIndicationAndCancelWindow> joining = h.controller->GetJoiningWindow();
        auto* pinRequest = new NDRequestResponseCallJoinInvite();
        h.controller->ShowPinEntryWindow(pinRequest);
        ASSERT_TRUE(h.controller->GetPinEntryWindow()->isVisible());
        h.controller->SetActionState(row.before);

        h.Active(QStringLiteral("Room A"), true);
        NDCallWindow* window = h.controller->GetCallWindow();
        EXPECT_EQ(nullptr, h.controller->GetJoiningWindow());
        NDConferenceHarness::RunDeferredDeletes();
        EXPECT_TRUE(joining.isNull());
        EXPECT_FALSE(h.controller->GetPinEntryWindow()->isVisible());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(ConferenceProductTitle(QStringLiteral("Room A")), window->GetWindowTitleText());
        EXPECT_EQ(ND_CONFERENCE_ACTIVE_STATE_TRUE, window->GetActiveConference());
        EXPECT_TRUE(window->IsControlAllowed());
        EXPECT_FALSE(h.controller->GetFavoritesWindow()->isVisible());
        EXPECT_EQ(row.after, h.controller->GetActionState());
        // The prompt still holds its request: closing it hands the request back.
        h.controller->GetPinEntryWindow()->close();
        h.Drop();
    }
}

TEST(NDControllerConferenceLife, InstantShareChoiceReachesTheCallWindow)
{
    for (const bool instantShare : {false, true})
    {
        SCOPED_TRACE(instantShare ? "instant share" : "no instant share");
        NDConferenceHarness h;
        h.SignIn();
        h.controller->OnRequest(ConferenceJoinWithOptions(instantShare));
        h.Drop();
        ASSERT_EQ(instantShare, h.controller->GetPendingInstantShare());
        NDTestLogCapture capture;
        h.Active(QStringLiteral("Room B"), false);
        EXPECT_EQ(ND_CONFERENCE_ACTIVE_STATE_TRUE,
                  h.controller->GetCallWindow()->GetActiveConference());
        EXPECT_FALSE(h.controller->GetCallWindow()->IsControlAllowed());
        EXPECT_EQ(instantShare, NDTestLoggedStart(capture, ND_LOG_INFO,
                                                  "#GUESTSHARE: Instant Screen sharing ACTIVE"));
        EXPECT_EQ(!instantShare, NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                                   "#GUESTSHARE: No Instant Screen sharing"));
        // Camera off, microphone on, speaker off, and the share choice not skipped.
        EXPECT_EQ(instantShare, NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                                  "Screen-share toolbar asked for (camera off 1, "
                                                  "microphone off 0, speaker off 1, skip choice "
                                                  "0)"));
        EXPECT_EQ(instantShare,
                  NDTestLoggedStart(capture, ND_LOG_DEBUG, "Screen-share toolbar asked for"));
        h.Drop();

        // The choice was for that join: once its conference ends, a direct call the services
        // place (no join of ours) starts with the camera and no share. ("Call Ended" is taken.)
        bool ended = false;
        NDTestOnNextModal(
            [&ended](QWidget* modal)
            {
                ended = true;
                modal->close();
            });
        h.Ended(false);
        ASSERT_TRUE(NDTestWaitUntil([&] { return ended; }, 20000));
        h.Drop();
        EXPECT_FALSE(h.controller->GetPendingInstantShare());
        NDTestLogCapture next;
        h.Active(QStringLiteral("Bob"), false);
        EXPECT_TRUE(
            NDTestLoggedStart(next, ND_LOG_DEBUG, "#GUESTSHARE: No Instant Screen sharing"));
        EXPECT_FALSE(NDTestLoggedStart(next, ND_LOG_DEBUG, "Screen-share toolbar asked for"));
        h.Drop();
    }
}

TEST(NDControllerConferenceLife, EndedReturnsToIdleAndReplacesTheCallWindow)
{
    struct Row
    {
        bool deliberate;
        std::vector<int> statuses;  // the backend connectivity reported during the call
        const char* conclusion;
        const char* typed = nullptr;  // a group chat line the user sent before the loss
        bool connectionLost = false;  // the library lost the call's connection to its router
        const char* to = nullptr;     // the typed line went privately to this participant
    };
    // A line the user typed before the loss that nothing followed is named with the end the
    // outage made.
    const char* const kNotSent =
        "Call Ended\n\nThe connection was lost before these messages "
        "were known to reach the others; they may not have been "
        "sent:\n\u201Cheld back\u201D";
    // A private line is named with its chat's title (the participant's URI while the list has
    // no name for him).
    const char* const kNotSentPrivately =
        "Call Ended\n\nThe connection was lost before these messages "
        "were known to reach the others; they may not have been "
        "sent:\n\u201Cheld back\u201D (Chat - q@x)";
    // A call the outage ended while the connectivity is still lost (or with its own link to the
    // router gone) says so in its box: the end may come before the network-loss warning is due,
    // and the warning waits for the box.
    const char* const kLost =
        "Call Ended\n\nNetwork connection lost. NabroDesktop will attempt to reconnect\u2026";
    const std::string lostNotSent = std::string(kLost) + std::string(kNotSent).substr(10);
    const std::string lostNotSentPrivately =
        std::string(kLost) + std::string(kNotSentPrivately).substr(10);
    const Row rows[] = {
        {true, {}, "The other participant in the call has ended the call."},
        {false, {}, "Call Ended"},
        // An outage: the other side's leave may come before our own time-out; nobody hung up.
        {true, {0}, kLost},
        {false, {0}, kLost},
        {true, {1}, kLost},
        // The connectivity came back before the router's end of the call reached us: the call
        // was still ended by the outage.
        {true, {0, 2}, "Call Ended"},
        {true, {1, 2}, "Call Ended"},
        {false, {}, "Call Ended", "held back"},
        {true, {}, "The other participant in the call has ended the call.", "held back"},
        {false, {0}, lostNotSent.c_str(), "held back"},
        {true, {1}, lostNotSent.c_str(), "held back"},
        // Back while the call went on: the call's link carried the line on (lost again later).
        {true, {0, 2}, "Call Ended", "held back"},
        {false, {1, 2, 0}, kLost, "held back"},
        // The call's own connection lost before the backend's loss was reported.
        {false, {}, kLost, nullptr, true},
        {false, {}, lostNotSent.c_str(), "held back", true},
        // The same for a line the user sent to one participant.
        {false, {0}, lostNotSentPrivately.c_str(), "held back", false, "q@x"},
        {true, {0, 2}, "Call Ended", "held back", false, "q@x"},
        {false, {}, lostNotSentPrivately.c_str(), "held back", true, "q@x"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.conclusion) + " " + ::testing::PrintToString(row.statuses));
        NDConferenceHarness h;
        h.SignIn();
        h.controller->ShowFavoritesWindow(nullptr, false);
        h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
        h.Active(QStringLiteral("Room C"), true);
        h.Drop();
        if (row.typed != nullptr && row.to != nullptr)
        {
            h.controller->GetCallWindow()->OnPrivateChatMessageOut(QString::fromUtf8(row.to),
                                                                   QString::fromUtf8(row.typed));
            h.Drop();
        }
        else if (row.typed != nullptr)
        {
            h.controller->GetCallWindow()->OnGroupChatTextTyped(QString::fromUtf8(row.typed) +
                                                                QLatin1Char('\n'));
            h.Drop();
        }
        for (const int status : row.statuses)
        {
            auto* change = new NDRequestResponseBackendConnectivityStatusChange();
            change->SetStatus(status);
            h.Answer(change);
            h.controller->GetNetworkLossTimer()->stop();
        }
        ASSERT_FALSE(h.controller->GetFavoritesWindow()->isVisible());
        QPointer<NDCallWindow> old = h.controller->GetCallWindow();
        QSignalSpy message(old.data(), &NDCallWindow::ShowMessageBox);
        QSignalSpy lock(h.controller, &NDController::RoomLockStateChanged);
        const size_t registeredBefore = h.bridge->Registrations().size();

        // The controller shows that text in its own box a moment later (closed here).
        QString shown;
        NDTestOnNextModal(
            [&shown](QWidget* modal)
            {
                if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                    shown = label->text();
                modal->close();
            });
        if (row.connectionLost)
            h.bridge->RunOnBridgeThread([&h] { emit h.bridge->ConferenceConnectionLost(); });
        h.Ended(row.deliberate);
        ASSERT_EQ(1, lock.count());
        EXPECT_EQ(ND_CONTROLLER_ROOM_LOCK_STATE_NO_CONFERENCE,
                  lock.at(0).at(0).value<NDConrollerRoomLockState>());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
        ASSERT_EQ(1, message.count());
        EXPECT_EQ(QString::fromUtf8(row.conclusion), message.at(0).at(0).toString());
        EXPECT_TRUE(NDTestWaitUntil([&] { return !shown.isEmpty(); }, 20000));
        EXPECT_EQ(QString::fromUtf8(row.conclusion), shown);
        EXPECT_TRUE(h.controller->GetFavoritesWindow()->isVisible());
        NDCallWindow* fresh = h.controller->GetCallWindow();
        ASSERT_NE(nullptr, fresh);
        EXPECT_NE(old.data(), fresh);
        EXPECT_FALSE(fresh->isVisible());
        const auto registrations = h.bridge->Registrations();
        ASSERT_EQ(registeredBefore + 1, registrations.size());
        EXPECT_EQ(fresh->GetVideoWidget(), registrations.back().window.data());
        // The old window is torn down and deleted later (the event loop may have run that).
        if (!old.isNull())
        {
            EXPECT_FALSE(old->isVisible());
        }
        NDConferenceHarness::RunDeferredDeletes();
        EXPECT_TRUE(old.isNull());
        h.Drop();
    }
}

// A user who ends a full-screen call has seen it end: on its way out the window is not shown
// again, and no "Call Ended" box comes up (its modal loop held the next call's window, whose
// clicks it took, and kept the old window from being deleted). The next call has its own window.
TEST(NDControllerConferenceLife, AFullScreenCallTheUserEndsGoesWithoutABox)
{
    NDConferenceHarness h;
    h.SignIn();
    h.controller->ShowFavoritesWindow(nullptr, false);
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    h.Active(QStringLiteral("Room C"), true);
    h.Drop();
    QPointer<NDCallWindow> old = h.controller->GetCallWindow();
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->isVisible());
    old->ActivateFullScreen(true);
    ASSERT_TRUE(old->isFullScreen());
    QSignalSpy boxes(old.data(), &NDCallWindow::ShowMessageBox);
    // A box the controller shows would hold the test in its loop: closed at once.
    QTimer closer;
    int modals = 0;
    QObject::connect(&closer, &QTimer::timeout,
                     [&modals]
                     {
                         if (QWidget* modal = QApplication::activeModalWidget())
                         {
                             ++modals;
                             modal->close();
                         }
                     });
    closer.start(5);

    old->EndConference(true);
    EXPECT_FALSE(old->isVisible());
    NDRequestResponse* leave = nullptr;
    for (NDRequestResponse* request : h.Take())
    {
        if (leave == nullptr && request->GetRequestType() == ND_REQUEST_TYPE_LEAVE_CONFERENCE)
            leave = request;
        else
            delete request;
    }
    ASSERT_NE(nullptr, leave);
    h.Answer(leave);
    EXPECT_EQ(0, boxes.count()) << boxes.value(0).value(0).toString().toStdString();
    // The old window is deleted later (the event loop may have run that).
    if (!old.isNull())
    {
        EXPECT_FALSE(old->isVisible());
    }
    NDCallWindow* fresh = h.controller->GetCallWindow();
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(old.data(), fresh);
    EXPECT_FALSE(fresh->isVisible());
    NDConferenceHarness::RunDeferredDeletes();
    EXPECT_TRUE(old.isNull());
    h.Drop();
    closer.stop();
    EXPECT_EQ(0, modals);
}

TEST(NDControllerConferenceLife, EndAtProgramCloseLeavesTheFavouritesWindowClosed)
{
    NDConferenceHarness h;
    h.SignIn();
    h.controller->ShowFavoritesWindow(nullptr, false);
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    h.Active(QStringLiteral("Room D"), true);
    NDCallWindow* window = h.controller->GetCallWindow();
    NDCallWindowIntervals intervals = window->GetIntervals();
    intervals.quitAfterClose = 20;
    intervals.hideAfterClose = 5;
    window->SetIntervalsForTest(intervals);
    // The program's own close: the window starts the end of the program and sends the leave.
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(window->IsClosingForExit());
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(5000);
    EXPECT_EQ(0, QCoreApplication::exec());
    // The call window's "Call Ended" comes as the controller's box: closed here.
    bool endedBox = false;
    NDTestOnNextModal(
        [&endedBox](QWidget* modal)
        {
            endedBox = modal->inherits("NDMessageBox");
            modal->close();
        });
    h.Ended(false);
    EXPECT_TRUE(NDTestWaitUntil([&] { return endedBox; }, 20000));
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
    // Neither the end nor the leave brings the favourites window back.
    QTest::qWait(900);
    EXPECT_FALSE(h.controller->GetFavoritesWindow()->isVisible());
    h.Drop();
}

TEST(NDControllerConferenceLife, JoinTimeOutSendsOneCancelAndReturnsToIdle)
{
    NDConferenceHarness h;
    h.SignIn();
    h.controller->GetPrivatePart()->joinTransitionTimer->setInterval(20);
    ASSERT_TRUE(h.Forming(1));
    QPointer<NDWorkingIndicationAndCancelWindow> joining = h.controller->GetJoiningWindow();
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM);
    ASSERT_TRUE(h.bridge->WaitForRequests(1, 20000));
    // Give a second expiry the chance to show up.
    QTimer::singleShot(100, [] {});
    h.Settle();
    const auto sent = h.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(ND_REQUEST_TYPE_CANCEL_CONFERENCE, sent[0]->GetRequestType());
    ConferenceFree(sent);
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
    NDConferenceHarness::RunDeferredDeletes();
    EXPECT_TRUE(joining.isNull());
    EXPECT_FALSE(h.controller->GetPrivatePart()->joinTransitionTimer->isActive());
}

TEST(NDControllerConferenceLife, IdleCallStateRecoversOnlyAFailedLegacyDial)
{
    for (const NDControllerActionState before :
         {ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY, ND_CONTROLLER_ACTION_STATE_CALLING,
          ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL})
    {
        SCOPED_TRACE("from state " + std::to_string(before));
        NDConferenceHarness h;
        h.SignIn();
        h.controller->SetActionState(before);
        NDTestLogCapture capture;
        h.IdleCallState();
        const bool legacy = before == ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY;
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "Handling a call state=idle event"));
        EXPECT_EQ(legacy, NDTestLoggedStart(capture, ND_LOG_WARNING,
                                            "Recovered from a failed direct dialing for legacy"));
        EXPECT_EQ(legacy ? ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN : before,
                  h.controller->GetActionState());
    }
}

TEST(NDControllerConferenceLife, LeaveBringsTheFavouritesWindowBackLater)
{
    NDConferenceHarness h;
    h.SignIn();
    h.controller->ShowFavoritesWindow(nullptr, false);
    h.controller->GetFavoritesWindow()->hide();
    QSignalSpy lock(h.controller, &NDController::RoomLockStateChanged);
    h.controller->OnRequest(new NDRequestResponse(ND_REQUEST_TYPE_LEAVE_CONFERENCE));
    const auto sent = h.Take();
    EXPECT_EQ(1, ConferenceCountType(sent, ND_REQUEST_TYPE_LEAVE_CONFERENCE));
    ConferenceFree(sent);
    EXPECT_EQ(1, lock.count());
    EXPECT_FALSE(h.controller->GetFavoritesWindow()->isVisible());
    EXPECT_TRUE(
        NDTestWaitUntil([&] { return h.controller->GetFavoritesWindow()->isVisible(); }, 3000));
}

TEST(NDControllerIncomingCalls, RingingCancelledAnsweredAndDeclined)
{
    NDSettings()->clear();
    {
        NDConferenceHarness h;
        h.SignIn();
        auto* ringing = new NDRequestResponseIncomingCall();
        ringing->SetCallEvent(1);
        ringing->SetDirectCall(true);
        ringing->SetCallerName(QStringLiteral("Carol Caller"));
        h.controller->OnRequest(ringing);
        NDIncomingCallWindow* window = h.controller->GetIncomingCallWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(1, window->GetCallState());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_INCOMING_CALL, h.controller->GetActionState());

        // The caller gives up while it rings: a missed call, and the missed-calls window.
        auto* cancelled = new NDRequestResponseIncomingCall();
        cancelled->SetEndReason(3);
        h.controller->OnRequest(cancelled);
        EXPECT_EQ(3, window->GetCallState());
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
        EXPECT_TRUE(NDSettingsRead(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls"))
                        .toString()
                        .endsWith(QStringLiteral("Carol Caller")));
        EXPECT_EQ(1, ConferenceCountTopLevels("NDMissedCalls"));

        // An invitation that the user declines.
        auto* invitation = new NDRequestResponseIncomingCall();
        invitation->SetCallEvent(1);
        invitation->SetDirectCall(false);
        invitation->SetCallerName(QStringLiteral("Dave"));
        h.controller->OnRequest(invitation);
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_INCOMING_INVITE, h.controller->GetActionState());
        window->OnDecline();
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
        const auto sent = h.Take();
        int declines = 0;
        for (NDRequestResponse* request : sent)
            if (auto* answer = dynamic_cast<NDRequestResponseAcceptOrDeclineCall*>(request))
                declines += answer->GetAction() == 1 ? 1 : 0;
        EXPECT_EQ(1, declines);
        ConferenceFree(sent);
    }
    {
        // With automatic answer the window is filled and answers, and never shows.
        NDConferenceHarness h;
        h.SignIn();
        auto* options = new NDRequestResponseGetOrUpdateConfiguration();
        options->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS);
        options->SetRequester(h.controller);
        options->SetOptionsAutoAnswerEnabled(true);
        h.Answer(options);
        ASSERT_TRUE(h.controller->IsAutoAnswerEnabled());
        auto* ringing = new NDRequestResponseIncomingCall();
        ringing->SetCallEvent(1);
        ringing->SetCallerName(QStringLiteral("Erin"));
        h.controller->OnRequest(ringing);
        NDIncomingCallWindow* window = h.controller->GetIncomingCallWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_NE(1, window->GetCallState());
        const auto sent = h.Take();
        int accepts = 0;
        for (NDRequestResponse* request : sent)
            if (auto* answer = dynamic_cast<NDRequestResponseAcceptOrDeclineCall*>(request))
                accepts += answer->GetAction() == 0 ? 1 : 0;
        EXPECT_EQ(1, accepts);
        ConferenceFree(sent);
    }
    NDSettings()->clear();
}

TEST(NDControllerIncomingCalls, ResizeRequestIsEmittedNotForwarded)
{
    NDConferenceHarness h;
    QSignalSpy resize(h.controller, &NDController::FrameworkResize);
    NDTestLogCapture capture;
    h.controller->OnRequest(new NDRequestResponseFrameworkResize(640, 360));
    ASSERT_EQ(1, resize.count());
    EXPECT_EQ(640u, resize.at(0).at(0).toUInt());
    EXPECT_EQ(360u, resize.at(0).at(1).toUInt());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                  "Controller received new framework size (w=640 h=360)"));
    EXPECT_TRUE(h.Take().empty());
    h.controller->HandleFrameworkResizeRequest(nullptr);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "Received NULL frameworkSizeRequest"));
    EXPECT_EQ(1, resize.count());
    // The renderer reports its size at every layout pass: each is passed on, the same size again
    // is logged at DEBUG.
    h.controller->OnRequest(new NDRequestResponseFrameworkResize(640, 360));
    ASSERT_EQ(2, resize.count());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                  "Controller received new framework size (w=640 h=360)"));
    h.controller->OnRequest(new NDRequestResponseFrameworkResize(800, 450));
    ASSERT_EQ(3, resize.count());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                  "Controller received new framework size (w=800 h=450)"));
}

TEST(NDControllerNetworkLoss, WarningOnceUntilDismissedOnlyWhenLostAndNotInCall)
{
    struct Row
    {
        NDControllerPortalState portal;
        NDControllerActionState action;
        bool shown;
    };
    const Row rows[] = {
        {ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         true},
        {ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, true},
        {ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, false},
        {ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, ND_CONTROLLER_ACTION_STATE_IN_ROOM, false},
        {ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL,
         false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("portal " + std::to_string(row.portal) + " action " +
                     std::to_string(row.action));
        NDConferenceHarness h;
        h.SignIn();
        if (row.portal != ND_CONTROLLER_PORTAL_STATE_LOGGED_IN)
            h.controller->SetPortalState(row.portal);
        h.controller->SetActionState(row.action);
        NDTestLogCapture capture;
        h.controller->OnTriggerNetworkLossWindow();
        EXPECT_EQ(NDIsInCallActionState(row.action),
                  NDTestLoggedStart(capture, ND_LOG_INFO,
                                    "I am in call and therefore I cant lose connectivity"));
        QPointer<NDKioskDeviceWarningWindow> window = h.controller->GetNetworkLossWindow();
        EXPECT_EQ(row.shown, !window.isNull());
        EXPECT_EQ(row.shown, h.controller->IsNetworkLossWarningShown());
        if (!row.shown)
            continue;
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(QStringLiteral("Network connection lost. NabroDesktop will attempt to "
                                 "reconnect…"),
                  window->GetMessage());
        // A normal user's box, titled as the program's other boxes are.
        EXPECT_EQ(*NDCustomizationManager::GetProductNameWithTrademark(), window->windowTitle());
        EXPECT_EQ(QStringLiteral("OK"), window->GetButtonText());
        // A second trigger while it shows changes nothing.
        h.controller->OnTriggerNetworkLossWindow();
        EXPECT_EQ(window.data(), h.controller->GetNetworkLossWindow());
        EXPECT_EQ(1, ConferenceCountTopLevels("NDKioskDeviceWarningWindow"));
        // Dismissed by its button; the next loss warns again.
        QSignalSpy devices(window.data(), &NDKioskDeviceWarningWindow::GoToDevices);
        window->findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"))->click();
        EXPECT_EQ(0, devices.count());
        EXPECT_EQ(nullptr, h.controller->GetNetworkLossWindow());
        EXPECT_FALSE(h.controller->IsNetworkLossWarningShown());
        NDConferenceHarness::RunDeferredDeletes();
        EXPECT_TRUE(window.isNull());
        h.controller->OnTriggerNetworkLossWindow();
        EXPECT_NE(nullptr, h.controller->GetNetworkLossWindow());
        // Signed in again: the warning goes before the windows hear of the state.
        window = h.controller->GetNetworkLossWindow();
        bool goneWhenAnnounced = false;
        QObject::connect(h.controller, &NDController::SigPortalStateChanged,
                         [&]
                         { goneWhenAnnounced = h.controller->GetNetworkLossWindow() == nullptr; });
        h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        EXPECT_TRUE(goneWhenAnnounced);
        EXPECT_FALSE(h.controller->IsNetworkLossWarningShown());
        NDConferenceHarness::RunDeferredDeletes();
        EXPECT_TRUE(window.isNull());
    }
}

// A box of the program's own holds its input while it shows (its loop is modal), as the "Call
// Ended" of a call the lost connection ended does. A network-loss warning that falls due then
// waits for it: shown beside it, the warning's OK would take no click until the box went, and
// the user would face a box that cannot be dismissed. Once the box is taken the warning comes,
// and a click on its OK takes it.
TEST(NDControllerNetworkLoss, WarningDueWhileABoxHoldsInputComesAfterItAndTakesItsOK)
{
    NDConferenceHarness h;
    h.SignIn();
    h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
    QTimer* timer = h.controller->GetNetworkLossTimer();
    auto fallsDue = [timer]
    {
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    };
    // A user's click on the warning's OK, through the window system's input as the pointer's;
    // whether the warning went by it.
    auto clickedAway = [&h]
    {
        NDKioskDeviceWarningWindow* window = h.controller->GetNetworkLossWindow();
        auto* ok = window->findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          ok->mapTo(window, ok->rect().center()));
        return h.controller->GetNetworkLossWindow() == nullptr;
    };
    bool boxShown = false;
    bool warnedBesideBox = false;
    bool takenBesideBox = false;
    bool dueAgain = false;
    NDTestOnNextModal(
        [&](QWidget* modal)
        {
            boxShown = modal->inherits("NDMessageBox");
            fallsDue();
            warnedBesideBox = h.controller->GetNetworkLossWindow() != nullptr;
            if (warnedBesideBox)
                takenBesideBox = clickedAway();
            dueAgain = timer->isActive();
            modal->close();
        });
    h.controller->OnShowMessageBox(QStringLiteral("Call Ended"));
    ASSERT_TRUE(NDTestWaitUntil([&] { return boxShown; }, 20000));
    EXPECT_FALSE(warnedBesideBox) << (takenBesideBox ? "taken by its OK" : "its OK takes no click");
    EXPECT_TRUE(dueAgain);
    EXPECT_TRUE(h.controller->IsNetworkLossWarningShown() || timer->isActive());
    // The box taken, the warning comes while the connection is still lost.
    if (h.controller->GetNetworkLossWindow() == nullptr)
        fallsDue();
    ASSERT_NE(nullptr, h.controller->GetNetworkLossWindow());
    EXPECT_TRUE(h.controller->GetNetworkLossWindow()->isVisible());
    EXPECT_TRUE(clickedAway());
    EXPECT_FALSE(h.controller->IsNetworkLossWarningShown());
    NDConferenceHarness::RunDeferredDeletes();
}
