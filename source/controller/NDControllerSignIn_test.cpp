// The controller's sign-in and sign-out over the recording bridge: the login window as the
// customization allows it, the SAML portal's pages in the browser (captured by a URL handler),
// the login window hidden in a call, the relays to the tray, and the quit hand-shake.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "NDCallWindow.h"
#include "NDChatTestSupport.h"
#include "NDConferenceTestSupport.h"
#include "NDContactTestSupport.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDCustomizationManager.h"
#include "NDKioskDeviceWarningWindow.h"
#include "NDLog.h"
#include "NDLoginWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"

namespace
{
const QString kSamlAddress = QStringLiteral("https://idp.example/auth");

// The settings a test writes are gone afterwards, and the feature mask is the default one again.
class SignInSettings
{
public:
    SignInSettings() { NDSettings()->clear(); }
    ~SignInSettings()
    {
        NDSettings()->clear();
        NDCustomizationManager reread(nullptr);
    }
    void Saml() const
    {
        NDSettingsWrite(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"),
                        QStringLiteral("SAML"));
        NDSettingsWrite(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"),
                        kSamlAddress);
    }
    // The manager reads the stored mask when it is made.
    void Features(int mask) const
    {
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Features"), mask);
        NDCustomizationManager reread(nullptr);
    }
};

std::vector<int> Types(NDConferenceHarness& h)
{
    std::vector<int> types;
    for (NDRequestResponse* request : h.Take())
    {
        types.push_back(request->GetRequestType());
        delete request;
    }
    return types;
}
}  // namespace

TEST(NDControllerSignIn, SamlPortalSignsInAndOutInTheBrowser)
{
    SignInSettings settings;
    settings.Saml();
    NDConferenceHarness h;
    NDTestUrlRecorder browser({QStringLiteral("http"), QStringLiteral("https")});
    NDTestLogCapture capture;
    h.controller->OnShowLoginWindow();
    EXPECT_EQ(browser.Opened(), QStringList{kSamlAddress});
    EXPECT_EQ(h.controller->GetLoginWindow(), nullptr);
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_INFO, "Showing external browser for saml login window"));

    // The sign-out page opens before the login sub-controller hears of the sign-out.
    h.SignIn();
    h.Drop();
    std::vector<std::string> order;
    QObject::connect(h.controller->GetLoginController(), &NDControllerLogin::SigPortalStateChanged,
                     [&](NDControllerPortalState state)
                     {
                         if (state == ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT)
                             order.push_back("logging out after " +
                                             std::to_string(browser.Opened().size()) + " pages");
                     });
    h.controller->OnSignOutRequested();
    EXPECT_EQ(browser.Opened(),
              (QStringList{kSamlAddress, kSamlAddress + QStringLiteral("/saml/logout")}));
    EXPECT_EQ(order, std::vector<std::string>{"logging out after 2 pages"});
    EXPECT_EQ(Types(h), std::vector<int>{ND_REQUEST_TYPE_LOGOUT});
    EXPECT_EQ(h.controller->GetLoginWindow(), nullptr);
}

// The browser gets web pages only: an address of another scheme in the settings opens nothing.
TEST(NDControllerSignIn, SamlAddressOtherThanAWebPageOpensNothing)
{
    SignInSettings settings;
    settings.Saml();
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"),
                    QStringLiteral("file:///etc/passwd"));
    NDConferenceHarness h;
    NDTestUrlRecorder browser(
        {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")});
    NDTestLogCapture capture;
    h.controller->OnShowLoginWindow();
    EXPECT_TRUE(browser.Opened().isEmpty());
    EXPECT_EQ(h.controller->GetLoginWindow(), nullptr);
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_WARNING, "The SAML address is not a web address"));
}

TEST(NDControllerSignIn, PlainPortalSignsOutWithoutTheBrowser)
{
    SignInSettings settings;
    NDConferenceHarness h;
    NDTestUrlRecorder browser({QStringLiteral("http"), QStringLiteral("https")});
    h.SignIn();
    h.Drop();
    NDTestLogCapture capture;
    h.controller->OnSignOutRequested();
    EXPECT_TRUE(browser.Opened().isEmpty());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "sign-out requested"));
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT, h.controller->GetPortalState());
    EXPECT_EQ(Types(h), std::vector<int>{ND_REQUEST_TYPE_LOGOUT});
}

// A login window the customization hides stays unmade for the program's own shows; the user's
// show makes it.
TEST(NDControllerSignIn, HiddenLoginWindowOnlyForTheUser)
{
    SignInSettings settings;
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("HideLoginWindow"), 1);
    NDConferenceHarness h;
    {
        NDTestLogCapture capture;
        h.controller->ShowLoginWindow(nullptr, false);
        EXPECT_EQ(h.controller->GetLoginWindow(), nullptr);
        EXPECT_TRUE(NDTestLoggedStart(
            capture, ND_LOG_INFO,
            "Login window is disabled and this is not a user driven login attempt.Need to reset "
            "registry key inorder to show window."));
    }
    h.controller->OnShowLoginWindow();
    ASSERT_NE(h.controller->GetLoginWindow(), nullptr);
    EXPECT_TRUE(h.controller->GetLoginWindow()->isVisible());
}

TEST(NDControllerSignIn, WithoutTheLoginFeatureTheWindowIsMadeOnceAndNeverShown)
{
    SignInSettings settings;
    settings.Features(3);
    ASSERT_FALSE(NDCustomizationManager::IsFeatureEnabled(4));
    NDConferenceHarness h;
    h.controller->OnShowLoginWindow();
    QPointer<NDLoginWindow> window = h.controller->GetLoginWindow();
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    h.controller->ShowLoginWindow(nullptr, false);
    EXPECT_EQ(window.data(), h.controller->GetLoginWindow());
    EXPECT_FALSE(window->isVisible());
}

// A failed sign-in's answer shows its error; a show without one clears the form; a call hides
// the window, which stays for later.
TEST(NDControllerSignIn, LoginWindowShowsErrorsClearsAndHidesInACall)
{
    SignInSettings settings;
    NDConferenceHarness h;
    h.controller->OnShowLoginWindow();
    QPointer<NDLoginWindow> window = h.controller->GetLoginWindow();
    ASSERT_FALSE(window.isNull());
    auto* password = window->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
    ASSERT_NE(password, nullptr);
    password->setText(QStringLiteral("typed"));
    const int welcome = window->GetStatus();

    auto failed =
        std::make_unique<NDRequestResponseLogin>(QStringLiteral("user1"), QStringLiteral("pw"),
                                                 QStringLiteral("https://p.example"), false, false);
    failed->SetErrorCode(1);
    h.controller->ShowLoginWindow(failed.get(), false);
    EXPECT_EQ(2, window->GetStatus());
    EXPECT_NE(welcome, window->GetStatus());
    EXPECT_EQ(QStringLiteral("typed"), password->text());
    failed.reset();

    h.controller->ShowLoginWindow(nullptr, true);
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(window->isVisible());

    NDTestLogCapture capture;
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "Hide login window"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window.data(), h.controller->GetLoginWindow());
    // Other states leave it alone.
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    h.controller->OnShowLoginWindow();
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    EXPECT_TRUE(window->isVisible());
}

// Signed in again, normally or externally: the network-loss warning is gone before the state is
// announced; other states keep it.
TEST(NDControllerSignIn, SignedInStatesRemoveTheNetworkLossWarningFirst)
{
    for (int state = ND_CONTROLLER_PORTAL_STATE_NONE;
         state <= ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP; ++state)
    {
        SCOPED_TRACE(state);
        NDConferenceHarness h;
        h.SignIn();
        h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
        h.controller->OnTriggerNetworkLossWindow();
        ASSERT_NE(nullptr, h.controller->GetNetworkLossWindow());
        std::vector<std::pair<int, bool>> announced;
        QObject::connect(
            h.controller, &NDController::SigPortalStateChanged,
            [&](NDControllerPortalState s)
            { announced.emplace_back(s, h.controller->GetNetworkLossWindow() != nullptr); });
        h.controller->OnPortalStateChanged(NDControllerPortalState(state));
        const bool removes = state >= ND_CONTROLLER_PORTAL_STATE_LOGGED_IN &&
                             state <= ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE;
        EXPECT_EQ(announced, (std::vector<std::pair<int, bool>>{{state, !removes}}));
        EXPECT_EQ(!removes, h.controller->IsNetworkLossWarningShown());
        h.Drop();
    }
}

TEST(NDControllerSignIn, RelaysCarryTheSameValues)
{
    NDConferenceHarness h;
    QSignalSpy started(h.controller, &NDController::SigStartedInternalLogin);
    QSignalSpy menu(h.controller, &NDController::SigMenuStatusChanged);
    QSignalSpy animationOn(h.controller, &NDController::StartTrayIconLoginAnimation);
    QSignalSpy animationOff(h.controller, &NDController::StopTrayIconLoginAnimation);
    h.controller->OnAutoLogInStarted(QStringLiteral("portal.example"), QStringLiteral("user1"));
    const AppMenuState::Options external(AppMenuState::External | AppMenuState::SignedIn);
    h.controller->OnMenuStatusChanged(external);
    NDTestLogCapture capture;
    h.controller->OnStartTrayIconLoginAnimation();
    h.controller->OnStopTrayIconLoginAnimation();
    ASSERT_EQ(1, started.count());
    EXPECT_EQ(QStringLiteral("portal.example"), started[0][0].toString());
    EXPECT_EQ(QStringLiteral("user1"), started[0][1].toString());
    ASSERT_EQ(1, menu.count());
    EXPECT_EQ(external, menu[0][0].value<AppMenuState::Options>());
    EXPECT_EQ(1, animationOn.count());
    EXPECT_EQ(1, animationOff.count());
    EXPECT_EQ(NDTestLogMessages(capture, ND_LOG_INFO),
              (std::vector<std::string>{"tray icon sign in animation started",
                                        "tray icon sign in animation stopped"}));
}

// Quit sends the quit request, in a call with the in-call flag; nothing ends before its answer,
// which (type 1063) leads to Terminate once. Only a quit in a call tells the user anything (the
// next test): the call has ended.
TEST(NDControllerSignIn, QuitIsAHandShakeWithTheBridge)
{
    for (int state = ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
         state <= ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY; ++state)
    {
        SCOPED_TRACE(state);
        NDConferenceHarness h;
        h.controller->SetActionState(NDControllerActionState(state));
        h.Drop();
        QSignalSpy terminate(h.controller, &NDController::Terminate);
        const bool inCall = state == 3 || state == 5 || state == 7 || state == 10;
        QString shown;
        if (inCall)
            NDTestOnNextModal(
                [&shown](QWidget* modal)
                {
                    if (auto* label =
                            modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                        shown = label->text();
                    modal->close();
                });
        h.controller->OnShutdownStart();
        std::vector<NDRequestResponse*> sent = h.Take();
        ASSERT_EQ(1u, sent.size());
        auto* quit = dynamic_cast<NDRequestResponseQuit*>(sent[0]);
        ASSERT_NE(nullptr, quit);
        EXPECT_EQ(ND_REQUEST_TYPE_QUIT, quit->GetRequestType());
        EXPECT_EQ(NDRequestResponseQuitDefs::UserQuit, quit->GetQuitType());
        EXPECT_EQ(inCall, quit->IsInCall());
        EXPECT_EQ(0, terminate.count());
        EXPECT_EQ(inCall ? QStringLiteral("Call Ended") : QString(),
                  h.controller->GetMessageBoxText());
        if (inCall)
        {
            EXPECT_TRUE(NDTestWaitUntil([&] { return !shown.isEmpty(); }, 20000));
        }

        quit->SetQuitType(NDRequestResponseQuitDefs::ShutdownMayProceed);
        QPointer<NDRequestResponse> answer(quit);
        NDTestLogCapture capture;
        h.Answer(quit);
        EXPECT_TRUE(answer.isNull());
        EXPECT_EQ(1, terminate.count());
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "type quit"));
        const auto messages = NDTestLogMessages(capture, ND_LOG_DEBUG);
        EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "OnReadyToQuit"));
    }
}

// A quit in a call leaves it at once, but the program ends only once the leave had its time to
// reach the services. From the click until then the user sees the call over: the call window
// goes and "Call Ended" shows, as after any leave, and the box is still up when the bridge's
// answer ends the program; the contacts window is not brought back for the moment that is left.
TEST(NDControllerSignIn, AQuitInACallShowsTheCallEndedUntilTheProgramEnds)
{
    const struct
    {
        NDControllerActionState before;  // the call's start
        NDControllerActionState inCall;  // once its conference is active
    } rows[] = {
        {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE},
        {ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM, ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM},
        {ND_CONTROLLER_ACTION_STATE_CALLING, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL},
        {ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, ND_CONTROLLER_ACTION_STATE_IN_ROOM},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.inCall);
        NDConferenceHarness h;
        h.SignIn();
        h.controller->ShowFavoritesWindow(nullptr, false);
        h.controller->SetActionState(row.before);
        h.Active(QStringLiteral("Room C"), true);
        h.Drop();
        ASSERT_EQ(row.inCall, h.controller->GetActionState());
        QPointer<NDCallWindow> callWindow = h.controller->GetCallWindow();
        ASSERT_TRUE(callWindow);
        ASSERT_TRUE(callWindow->isVisible());
        ASSERT_FALSE(h.controller->GetFavoritesWindow()->isVisible());
        QSignalSpy terminate(h.controller, &NDController::Terminate);

        // What the box shows and what else shows with it; the quit the bridge has received by
        // then, answered while the box is up; then the box closed (in the program, the end
        // that answer starts takes it).
        struct
        {
            QString text;
            bool callWindowShown = true;
            bool favouritesShown = true;
            int quitsSent = 0;
            bool quitInCall = false;
            int terminatedBeforeAnswer = -1;
            int terminatedAfterAnswer = -1;
            bool upAfterAnswer = false;
        } seen;
        NDTestOnNextModal(
            [&](QWidget* modal)
            {
                if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                    seen.text = label->text();
                seen.callWindowShown = callWindow && callWindow->isVisible();
                seen.favouritesShown = h.controller->GetFavoritesWindow()->isVisible();
                seen.terminatedBeforeAnswer = terminate.count();
                for (NDRequestResponse* sent : h.Take())
                {
                    auto* quit = dynamic_cast<NDRequestResponseQuit*>(sent);
                    if (quit == nullptr)
                    {
                        delete sent;
                        continue;
                    }
                    ++seen.quitsSent;
                    seen.quitInCall = quit->IsInCall();
                    quit->SetQuitType(NDRequestResponseQuitDefs::ShutdownMayProceed);
                    h.Answer(quit);
                }
                seen.terminatedAfterAnswer = terminate.count();
                seen.upAfterAnswer = modal->isVisible();
                modal->close();
            });
        NDTestLogCapture capture;
        h.controller->OnShutdownStart();
        ASSERT_TRUE(NDTestWaitUntil([&] { return !seen.text.isEmpty(); }, 20000));
        EXPECT_EQ(QStringLiteral("Call Ended"), seen.text);
        EXPECT_FALSE(seen.callWindowShown);
        EXPECT_FALSE(seen.favouritesShown);
        EXPECT_EQ(1, seen.quitsSent);
        EXPECT_TRUE(seen.quitInCall);
        EXPECT_EQ(0, seen.terminatedBeforeAnswer);
        EXPECT_EQ(1, seen.terminatedAfterAnswer);
        EXPECT_TRUE(seen.upAfterAnswer);
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "Quit in a call: the call is left"));
        // The box's line, which a reader of the log after the program has ended goes by.
        const auto lines = NDTestLogMessages(capture, ND_LOG_INFO);
        const auto quit = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& line)
                                       { return line.rfind("Quit in a call: ", 0) == 0; });
        EXPECT_NE(lines.end(),
                  std::find(quit, lines.end(),
                            "Showing the message \"Call Ended\", no call window showing"));
        h.Drop();
    }
}
