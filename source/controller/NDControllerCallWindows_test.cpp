// The controller's call and favourites windows: the call window's replacement and registration
// with the bridge, the start of the own conference, the PIN prompt and the favourites window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QThread>
#include <string>
#include <vector>

#include "NDCallWindow.h"
#include "NDConferenceTestSupport.h"
#include "NDContactPinEntryWindow.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDLog.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDRequestTypes.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"

namespace
{
int CallWindowsCountLogged(const NDTestLogCapture& capture, int level, const std::string& start)
{
    int count = 0;
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (static_cast<int>(record.level) == level && record.message.rfind(start, 0) == 0)
            ++count;
    return count;
}
}  // namespace

TEST(NDControllerCallWindows, ReplacingTwiceLeavesOneRegisteredWindow)
{
    NDConferenceHarness h;
    // The first window was registered by the construction, on the GUI thread.
    auto registrations = h.bridge->Registrations();
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ(h.controller->GetCallWindow()->GetVideoWidget(), registrations[0].window.data());
    EXPECT_NE(QStringLiteral("ND-NC Plug-In"), registrations[0].threadName);

    QPointer<NDCallWindow> first = h.controller->GetCallWindow();
    h.controller->OnDestroyCallWindow();
    QPointer<NDCallWindow> second = h.controller->GetCallWindow();
    // The window's own announcement replaces it the same way.
    emit second->DestroyedCallWindow();
    NDCallWindow* live = h.controller->GetCallWindow();
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first.data(), second.data());
    EXPECT_NE(second.data(), live);
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(second->isVisible());

    registrations = h.bridge->Registrations();
    ASSERT_EQ(3u, registrations.size());
    EXPECT_EQ(live->GetVideoWidget(), registrations[2].window.data());
    EXPECT_EQ(live->GetVideoWidgetGeometry(), registrations[2].geometry);
    EXPECT_EQ(QThread::currentThread()->objectName(), registrations[2].threadName);

    // Both old windows go at the next deferred deletion; the live one stays.
    NDConferenceHarness::RunDeferredDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(live, h.controller->GetCallWindow());
    int callWindows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        callWindows += widget->inherits("NDCallWindow") ? 1 : 0;
    EXPECT_EQ(1, callWindows);
}

TEST(NDControllerOwnConference, OneStartAtATimeAndFailedStartsReturnToIdle)
{
    {
        NDConferenceHarness h;
        h.SignIn();
        NDTestLogCapture capture;
        h.controller->OnStartConference();
        h.controller->OnStartConference();
        auto sent = h.Take();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(ND_REQUEST_TYPE_START_MY_CONFERENCE, sent[0]->GetRequestType());
        EXPECT_EQ(sent[0], h.controller->GetLatestStartConferenceRequest());
        EXPECT_EQ(sent[0]->GetRequestId(), h.controller->GetLatestStartConferenceRequestId());
        EXPECT_EQ(2, CallWindowsCountLogged(capture, ND_LOG_INFO, "Request to start conference"));
        EXPECT_EQ(1, CallWindowsCountLogged(
                         capture, ND_LOG_WARNING,
                         "Reauest to start conference submitted while another in progress"));
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM, h.controller->GetActionState());

        // The portal refused it: back to idle, and a new start may go.
        sent[0]->SetStatus(2);
        h.Answer(sent[0]);
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
        EXPECT_EQ(nullptr, h.controller->GetLatestStartConferenceRequest());
        h.controller->OnStartConference();
        sent = h.Take();
        ASSERT_EQ(1u, sent.size());
        // A successful answer leaves the join to go on.
        sent[0]->SetStatus(1);
        h.Answer(sent[0]);
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM, h.controller->GetActionState());
        EXPECT_EQ(nullptr, h.controller->GetLatestStartConferenceRequest());
    }
    for (const NDControllerActionState joining :
         {ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM})
    {
        SCOPED_TRACE("while in state " + std::to_string(joining));
        NDConferenceHarness h;
        h.SignIn();
        h.controller->SetActionState(joining);
        NDTestLogCapture capture;
        h.controller->OnStartConference();
        EXPECT_TRUE(h.Take().empty());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
        EXPECT_EQ(nullptr, h.controller->GetLatestStartConferenceRequest());
        EXPECT_TRUE(NDTestLoggedStart(
            capture, ND_LOG_WARNING, "Can not call as the ND state is " + std::to_string(joining)));
    }
}

TEST(NDControllerOwnConference, EndOfAConferenceForgetsTheStart)
{
    NDConferenceHarness h;
    h.SignIn();
    h.controller->OnStartConference();
    ASSERT_NE(nullptr, h.controller->GetLatestStartConferenceRequest());
    h.controller->OnConferenceEnded(false);
    EXPECT_EQ(nullptr, h.controller->GetLatestStartConferenceRequest());
    h.Drop();
}

TEST(NDControllerPinEntry, ShakesOnlyForARefusedPinAndHandsTheJoinBack)
{
    for (const int joinStatus : {0, 2, 3})
    {
        SCOPED_TRACE("join status " + std::to_string(joinStatus));
        NDConferenceHarness h;
        h.SignIn();
        auto* join = new NDRequestResponseCallJoinInvite();
        join->SetCallType(3);
        join->SetJoinStatus(joinStatus);
        h.controller->ShowPinEntryWindow(join);
        NDContactPinEntryWindow* window = h.controller->GetPinEntryWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(joinStatus != 0, window->findChild<QPropertyAnimation*>() != nullptr);
        NDTestLogCapture capture;
        if (joinStatus == 0)
        {
            // OK: the join comes back with the PIN as type 4 and goes on as a room join.
            window->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
            EXPECT_TRUE(
                NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                  "ND_JCI_ACTION_TYPE_JOIN_WITH_PIN resubmitted to controller"));
            const auto sent = h.Take();
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(join, sent[0]);
            EXPECT_EQ(3, join->GetCallType());
            delete sent[0];
        }
        else
        {
            // Closing: the join comes back as type 5 and goes to the bridge as abandoned.
            window->close();
            const auto sent = h.Take();
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(join, sent[0]);
            EXPECT_EQ(5, join->GetCallType());
            EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
            delete sent[0];
        }
    }
    NDConferenceHarness h;
    NDTestLogCapture capture;
    h.controller->ShowPinEntryWindow(nullptr);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "NULL request"));
    EXPECT_EQ(nullptr, h.controller->GetPinEntryWindow());
}

// Two PIN prompts in a row: the first join reaches the bridge as cancelled before the second takes
// its place, and the bridge's answer to it leaves the second prompt on screen. Every join ends
// owned (the harness counts the live messages).
TEST(NDControllerPinEntry, ASecondPromptCancelsTheFirstAndItsAnswerKeepsTheSecond)
{
    NDConferenceHarness h;
    h.SignIn();
    std::vector<NDRequestResponseCallJoinInvite*> joins;
    for (int i = 0; i < 2; ++i)
    {
        auto* join = new NDRequestResponseCallJoinInvite();
        join->SetCallType(3);
        join->SetJoinStatus(2);
        joins.push_back(join);
    }
    h.controller->ShowPinEntryWindow(joins[0]);
    h.controller->ShowPinEntryWindow(joins[1]);
    NDContactPinEntryWindow* window = h.controller->GetPinEntryWindow();
    ASSERT_NE(nullptr, window);
    auto sent = h.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(joins[0], sent[0]);
    EXPECT_EQ(ND_JCI_ACTION_TYPE_PIN_CANCELLED, joins[0]->GetCallType());
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());

    // The bridge answers a join type it does not place as failed, the call type kept.
    joins[0]->SetStatus(2);
    h.Answer(joins[0]);
    EXPECT_TRUE(window->isVisible());

    // The second prompt still holds its join: a close hands it back cancelled.
    window->close();
    sent = h.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(joins[1], sent[0]);
    EXPECT_EQ(ND_JCI_ACTION_TYPE_PIN_CANCELLED, joins[1]->GetCallType());
    delete sent[0];
}

TEST(NDControllerFavorites, UserCloseIsRespectedOnlyWhenAsked)
{
    NDConferenceHarness h;
    h.SignIn();
    h.controller->ShowFavoritesWindow(nullptr, true);
    NDFavoritesWindow* window = h.controller->GetFavoritesWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_TRUE(window->IsClosedByUser());
    EXPECT_FALSE(window->isVisible());

    NDTestLogCapture capture;
    h.controller->ShowFavoritesWindow(nullptr, true);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "User closed fav show dont show"));
    EXPECT_FALSE(window->isVisible());
    h.controller->ShowFavoritesWindow(nullptr, false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->IsClosedByUser());
    EXPECT_EQ(window, h.controller->GetFavoritesWindow());

    // Forced to the front from minimised, it comes back in its normal state.
    window->showMinimized();
    ASSERT_TRUE(window->windowState() & Qt::WindowMinimized);
    h.controller->OnShowFavoritesWindowAndForceForeground();
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
}

// The automatic sign-in after a lost connection completes while the call goes on: its contacts
// are filled behind the call window, which stays the one in front, and come up when the call ends.
TEST(NDControllerFavorites, ASignInDuringACallLeavesTheContactsBehindIt)
{
    NDConferenceHarness h;
    h.SignIn();
    h.Active(QStringLiteral("Room A"), true);
    NDCallWindow* call = h.controller->GetCallWindow();
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(call->isVisible());
    ASSERT_TRUE(h.controller->IsConferenceUp());

    auto* contacts = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    contacts->SetStatus(1);
    h.Answer(contacts);
    NDFavoritesWindow* window = h.controller->GetFavoritesWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(call->isVisible());

    // The call's end is told in a box (closed here).
    bool told = false;
    NDTestOnNextModal(
        [&told](QWidget* modal)
        {
            told = true;
            modal->close();
        });
    h.Ended(false);
    EXPECT_TRUE(NDTestWaitUntil([&] { return told; }, 20000));
    EXPECT_FALSE(h.controller->IsConferenceUp());
    EXPECT_EQ(window, h.controller->GetFavoritesWindow());
    EXPECT_TRUE(window->isVisible());
    h.Drop();
}

// The same sign-in asking for banners never acknowledged in this session (the portal asks for
// them now): the sign-in waits for the acknowledgement, but the dialog, which stays on top, does
// not go over the call; it comes up when the call ends, and its acknowledgement completes the
// sign-in.
TEST(NDControllerFavorites, BannersOfASignInDuringACallWaitForItsEnd)
{
    NDConferenceHarness h;
    h.SignIn();
    h.Active(QStringLiteral("Room A"), true);
    NDCallWindow* call = h.controller->GetCallWindow();
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(h.controller->IsConferenceUp());
    NDControllerLogin* login = h.controller->GetLoginController();

    auto* answer = new NDRequestResponseLogin(QStringLiteral("user1"), QString(),
                                              QStringLiteral("https://p.test"), false, true);
    answer->SetStatus(1);
    answer->SetLoginBannerShown(true);
    h.Answer(answer);
    QPointer<QDialog> dialog = login->GetBannerDialog();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(answer, login->GetPendingLogin());
    EXPECT_TRUE(call->isVisible());

    bool told = false;
    NDTestOnNextModal(
        [&told](QWidget* modal)
        {
            told = true;
            modal->close();
        });
    h.Ended(false);
    EXPECT_TRUE(NDTestWaitUntil([&] { return told; }, 20000));
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    login->OnBannerAcknowledge();
    NDConferenceHarness::RunDeferredDeletes();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, login->GetPortalState());
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
    h.Drop();
}

TEST(NDControllerFavorites, SignedInUserNamesTheWindowOnce)
{
    NDConferenceHarness h;
    h.controller->SetLoggedPortal(QStringLiteral("https://portal.example:8443/nabro/login"));
    h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    h.Drop();
    const QString product = *NDCustomizationManager::GetProductNameWithTrademark();
    // Shown before the name is known: the first name that arrives titles it.
    h.controller->ShowFavoritesWindow(nullptr, true);
    NDFavoritesWindow* window = h.controller->GetFavoritesWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(h.controller->IsDisplayNameShown());
    EXPECT_EQ(QStringLiteral("portal.example:8443 - ") + product, window->windowTitle());
    h.controller->SetDisplayName(QStringLiteral("User One"));
    EXPECT_EQ(QStringLiteral("User One"), h.controller->GetDisplayName());
    EXPECT_TRUE(h.controller->IsDisplayNameShown());
    EXPECT_EQ(QStringLiteral("User One - portal.example:8443 - ") + product, window->windowTitle());
    // Once: a later name is stored, the title stays until the window is set up again.
    h.controller->SetDisplayName(QStringLiteral("User Two"));
    EXPECT_EQ(QStringLiteral("User Two"), h.controller->GetDisplayName());
    EXPECT_EQ(QStringLiteral("User One - portal.example:8443 - ") + product, window->windowTitle());
    h.controller->ShowFavoritesWindow(nullptr, true);
    EXPECT_EQ(QStringLiteral("User Two - portal.example:8443 - ") + product, window->windowTitle());
}

TEST(NDControllerCallWindows, StateQueriesFollowThePortalState)
{
    struct Row
    {
        NDControllerPortalState portal;
        bool loggedIn;
        bool sessionActive;
        bool externalOrReconnecting;
    };
    const Row rows[] = {
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT, false, false, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, true, true, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, true, true, false},
        {ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, false, true, true},
        {ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, false, true, true},
        {ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP, false, true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("portal state " + std::to_string(row.portal));
        NDConferenceHarness h;
        h.controller->SetPortalState(row.portal);
        h.Drop();
        EXPECT_EQ(row.loggedIn, h.controller->IsLoggedIn());
        EXPECT_EQ(row.sessionActive, h.controller->IsSessionActive());
        EXPECT_EQ(row.externalOrReconnecting, h.controller->IsExternalOrReconnecting());
    }
}
