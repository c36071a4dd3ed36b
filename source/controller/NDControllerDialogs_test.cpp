// The controller's smaller windows over the recording bridge: made once or anew, connected, filled
// and shown; the call window's message boxes, the messages with a do-not-show-again box, the
// tray's portal pages and the presentation programs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "NDCallWindow.h"
#include "NDCheckBoxMessage.h"
#include "NDConfigurationWindow.h"
#include "NDContact.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerTestSupport.h"
#include "NDCustomizationManager.h"
#include "NDKioskDeviceWarningWindow.h"
#include "NDLog.h"
#include "NDLoginWindow.h"
#include "NDMessageBox.h"
#include "NDMissedCalls.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseDeviceChanged.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestTypes.h"
#include "NDSelectCertificate.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"

namespace
{
// Generous: the states come at once on an idle machine.
constexpr int kWaitMs = 20000;

// Each test makes one of these first. Locals declared after it, such as prompts on the stack and
// modal watches, are therefore destroyed before it, and the leak check in the destructor runs
// last.
class DialogsHarness
{
public:
    // The count of live requests is taken before the controller exists, so whatever the controller
    // creates for itself is measured too. The factory lambda returns the bridge to the controller
    // and keeps its address in the harness, which is how a test can look into a bridge it did not
    // create.
    DialogsHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; }))
    {
    }
    ~DialogsHarness()
    {
        // The windows go while the controller they are looked up from still exists, so this has to
        // stay ahead of the delete.
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        // deleteLater only posts an event. Sending the deferred deletes by type makes them happen
        // now, so a window waiting to go does not still hold a request when the count is compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Requests count as leaked if they outlive the controller and its windows. A test may
        // leave its last requests with the bridge without calling Drop, but a request that nobody
        // took over fails here, in whichever test made it.
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    // A copy would delete the same controller a second time.
    DialogsHarness(const DialogsHarness&) = delete;
    DialogsHarness& operator=(const DialogsHarness&) = delete;

    // What the bridge holds, once everything sent before has arrived; it keeps owning it.
    std::vector<NDRequestResponse*> Settle()
    {
        // Two steps, in this order: first the events queued on this thread run, since they may
        // send further requests. Then the empty job serves as a marker on the bridge's thread,
        // behind the requests already on their way there.
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        std::vector<NDRequestResponse*> all;
        for (const auto& received : bridge->Requests()) all.push_back(received.request);
        return all;
    }
    // Waits as Settle does, so a test can compare at once. An empty result means that nothing had
    // been sent by now, not that nothing will be sent later by a timer.
    std::vector<int> Types()
    {
        std::vector<int> types;
        for (NDRequestResponse* request : Settle()) types.push_back(request->GetRequestType());
        return types;
    }
    // The bridge's requests are freed; the next Settle starts empty.
    void Drop()
    {
        // The requests are deleted first and the bridge's list is emptied right after. Between the
        // two steps the list holds dead pointers, so nothing may read it there. Pointers got from
        // an earlier Settle are dead after this as well.
        for (NDRequestResponse* request : Settle()) delete request;
        bridge->TakeRequests();
    }

    // The order of these members matters. They are initialised as declared, so bridge is set to
    // null before the controller's constructor can run the factory. Declared after controller, its
    // null initialiser would wipe out an address stored during that constructor.
    int liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
};

// Watches for modal windows while it lives: each one seen is handed to the action (which closes
// it) and counted.
class ModalWatch
{
public:
    // A modal box opened with its own event loop blocks the test's next statement, so the box has
    // to be dealt with from inside that loop. The timer keeps firing there, which lets the action
    // read the box and close it, and the blocked call then returns.
    explicit ModalWatch(std::function<void(QWidget*)> act) : act(std::move(act))
    {
        timer.setInterval(5);
        // The connection belongs to the timer, which is a member, so the captured this cannot
        // outlive the watch.
        QObject::connect(&timer, &QTimer::timeout,
                         [this]
                         {
                             QWidget* modal = QApplication::activeModalWidget();
                             // The action closes it: a box still open is not seen twice.
                             if (modal == nullptr || !modal->isVisible())
                                 return;
                             // Counted before the action runs, so the action already sees the new
                             // number and a box counts even if the action returns early.
                             ++seen;
                             // The constructor's parameter has the same name and was moved from,
                             // so the member has to be reached through this.
                             this->act(modal);
                         });
        timer.start();
    }
    int seen = 0;

private:
    // Declared before the timer and so destroyed after it: no tick can reach a function that is
    // already gone.
    std::function<void(QWidget*)> act;
    QTimer timer;
};

// Makes a certificate sign-in that is confirmed or still waiting for the user's choice. The caller
// gets a bare pointer and hands it to the controller, which decides from the confirmed flag
// whether to hold it back behind the certificate dialog.
NDRequestResponseLogin* CertificateLogin(bool confirmed)
{
    auto* login = new NDRequestResponseLogin(QStringLiteral("u"), QStringLiteral("p"),
                                             QStringLiteral("https://p.example"), false, false);
    login->SetCacLogin(true);
    login->SetCacLoginConfirmed(confirmed);
    return login;
}
}  // namespace

// For each window: open it, open it again and expect the same object, then emit its signals by
// hand to see that they are wired to the controller. Emitting stands in for the user's clicks.
TEST(NDControllerDialogs, WindowsMadeOnceAndConnected)
{
    DialogsHarness h;
    // The log filter, from its hidden key: its requests reach the bridge, its answers it.
    h.controller->OnLoggingEvent(ND_LOGGING_OPERATION_LOG_FILTER);
    NDConfigureLogStringWindow* filter = h.controller->GetConfigureLogStringWindow();
    ASSERT_NE(nullptr, filter);
    h.controller->ShowConfigureLogStringWindow();
    EXPECT_EQ(filter, h.controller->GetConfigureLogStringWindow());
    EXPECT_TRUE(filter->isVisible());
    EXPECT_EQ(nullptr, filter->parentWidget());
    EXPECT_EQ(h.controller, filter->GetController());
    emit filter->SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOG_CONTROL));
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LOG_CONTROL}, h.Types());
    // Empties the bridge so that the next comparison of types sees just what is sent from here on.
    h.Drop();

    h.controller->OnLoggingEvent(ND_LOGGING_OPERATION_DEV_SETTINGS);
    NDDevSettings* developer = h.controller->GetDevSettingsWindow();
    ASSERT_NE(nullptr, developer);
    h.controller->ShowDevSettingsWindow();
    EXPECT_EQ(developer, h.controller->GetDevSettingsWindow());
    EXPECT_TRUE(developer->isVisible());
    EXPECT_EQ(h.controller, developer->GetController());

    // The room details, loaded with each contact given.
    NDContact first;
    first.SetEntityID(QStringLiteral("room-1"));
    NDContact second;
    second.SetEntityID(QStringLiteral("room-2"));
    h.controller->OnShowContactDetail(&first);
    NDRoomDetailsWindow* details = h.controller->GetRoomDetailsWindow();
    ASSERT_NE(nullptr, details);
    EXPECT_EQ("room-1", details->GetLoadedEntityId().toStdString());
    ASSERT_FALSE(details->GetRoom().isNull());
    // The window must keep a contact of its own and not the caller's, which here is a local
    // variable that the window could outlive.
    EXPECT_NE(&first, details->GetRoom().data());
    // Shown again with another contact, the same window must load that contact. The id changes
    // from room-1 to room-2 while the pointer stays the same.
    h.controller->ShowRoomDetailsWindow(&second);
    EXPECT_EQ(details, h.controller->GetRoomDetailsWindow());
    EXPECT_EQ("room-2", details->GetLoadedEntityId().toStdString());
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(nullptr, details->parentWidget());
    // Its own reads on showing went to the bridge already.
    h.Drop();
    emit details->SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_ROOM_PIN));
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_ROOM_PIN}, h.Types());
    h.Drop();
    // Its answers reach it (it frees them), and so do the contact-selection changes.
    QPointer<NDRequestResponse> answer = new NDRequestResponse(ND_REQUEST_TYPE_ROOM_PIN);
    // The signal is delivered before emit returns, and a QPointer turns null when its object is
    // destroyed. The null on the next line therefore proves that the answer reached a receiver
    // that freed it.
    emit h.controller->SendRoomDetailsWindowResponse(answer);
    EXPECT_TRUE(answer.isNull());
    // disconnect returns true only if there was such a connection, so this checks the wiring
    // without having to trigger a refresh. It also removes the connection, which does no harm
    // because this window is discarded next.
    EXPECT_TRUE(QObject::disconnect(h.controller, &NDController::RefreshContact, details,
                                    &NDRoomDetailsWindow::OnRefreshContact));

    // Signing out takes the room details; the next use makes them again.
    QPointer<NDRoomDetailsWindow> gone(details);
    // The controller forgets the window at once, while the object itself lives until the deferred
    // deletes are sent. That is why the getter is checked before that call and the QPointer after
    // it.
    h.controller->DiscardContactWindows();
    EXPECT_EQ(nullptr, h.controller->GetRoomDetailsWindow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    // From here the window is read through the getter, because details points to a deleted object.
    h.controller->ShowRoomDetailsWindow(&first);
    ASSERT_NE(nullptr, h.controller->GetRoomDetailsWindow());
    EXPECT_EQ("room-1", h.controller->GetRoomDetailsWindow()->GetLoadedEntityId().toStdString());
}

// Follows the request held by the dialog through two showings: the first one is given up and
// freed, the second one is sent to the bridge again. The QPointers tell who still keeps a request
// alive.
TEST(NDControllerDialogs, WebProxyDialogTakesEachShowingsRequest)
{
    DialogsHarness h;
    QPointer<NDRequestResponse> first = new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT);
    QPointer<NDRequestResponse> second = new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT);
    h.controller->ShowWebProxyWindow(first);
    NDWebProxyWindow* dialog = h.controller->GetWebProxyWindow();
    ASSERT_NE(nullptr, dialog);
    // The dialog's own read of the stored credentials, 10 ms after it is made, goes first.
    ASSERT_TRUE(NDTestWaitUntil([&] { return !h.Types().empty(); }, kWaitMs));
    // Clears away the dialog's read of the credentials, so that the checks below find only the
    // requests this test causes.
    h.Drop();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(nullptr, dialog->parentWidget());
    // The same pointer, not a copy: the dialog works on the very request it was shown for.
    EXPECT_EQ(first.data(), dialog->GetRequest());
    // The dialog's own requests reach the bridge, the bridge's web-proxy answers the dialog.
    emit dialog->SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_WEB_PROXY));
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_WEB_PROXY}, h.Types());
    h.Drop();
    QPointer<NDRequestResponse> result = new NDRequestResponse(ND_REQUEST_TYPE_WEB_PROXY);
    // An answer of the web-proxy type is passed on to the dialog and is gone when the call
    // returns.
    h.controller->OnPlugInResponse(result);
    EXPECT_TRUE(result.isNull());

    // The first showing's request handed back, given up: answered as failed, so it ends here
    // (nobody routes a failed 1001).
    dialog->hide();
    // The error code is what separates the two outcomes of the same signal. With 5 set, the
    // request is treated as answered and freed. Without an error, as for the second request below,
    // it goes back to the bridge.
    first->SetErrorCode(5);
    emit dialog->WebProxyWindowDone(first);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(h.Types().empty());

    // A second showing with another request: the same dialog, with that request, nothing freed.
    h.controller->ShowWebProxyWindow(second);
    EXPECT_EQ(dialog, h.controller->GetWebProxyWindow());
    EXPECT_TRUE(dialog->isVisible());
    // If this showing had freed the new request, the comparison below would be reading a dead
    // pointer, so the test stops here first.
    ASSERT_FALSE(second.isNull());
    ASSERT_EQ(second.data(), dialog->GetRequest());
    // Handed back after new credentials were stored: sent again.
    emit dialog->WebProxyWindowDone(dialog->GetRequest());
    const std::vector<NDRequestResponse*> sent = h.Settle();
    ASSERT_EQ(1u, sent.size());
    // The identical object arrives, so handing a request back neither copies nor frees it.
    EXPECT_EQ(second.data(), sent[0]);
}

// Unlike the windows that are made once, this one is replaced each time it is asked for. The old
// window must be gone before the new one is looked at.
TEST(NDControllerDialogs, MissedCallsWindowReplacedOnEveryCall)
{
    DialogsHarness h;
    h.controller->OnLoggingEvent(ND_LOGGING_OPERATION_MISSED_CALLS);
    // The test keeps its own QPointer, because the controller's pointer will soon refer to the
    // next window and could not tell whether the old one was destroyed.
    QPointer<NDMissedCalls> first = h.controller->GetMissedCallsWindow().data();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(h.controller, first->GetController());
    h.controller->ShowMissedCallsWindow();
    QPointer<NDMissedCalls> second = h.controller->GetMissedCallsWindow().data();
    // Null without any deferred deletes being sent: the old window is destroyed during the call
    // itself.
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    // The incoming-call window's way goes through the controller's window.
    NDMissedCalls* third = NDShowMissedCallsWindow(h.controller);
    EXPECT_EQ(third, h.controller->GetMissedCallsWindow().data());
    EXPECT_TRUE(second.isNull());
}

TEST(NDControllerDialogs, KioskAlertButtonOpensTheDevices)
{
    DialogsHarness h;
    auto* lost = new NDRequestResponseDeviceChanged();
    // State 2 together with a device name is what brings up the alert in this test. The request
    // itself passes to the controller, so the test does not free it.
    lost->SetState(2);
    lost->SetDeviceName(QStringLiteral("USB Camera"));
    h.controller->OnPlugInResponse(lost);
    QPointer<NDKioskDeviceWarningWindow> alert = h.controller->GetKioskWarningWindow();
    ASSERT_FALSE(alert.isNull());
    // The alert is the sender of this signal and is still on the call stack while the controller
    // reacts. It is therefore forgotten at once but deleted later, which the next three lines
    // check in that order.
    emit alert->GoToDevices();
    EXPECT_EQ(nullptr, h.controller->GetKioskWarningWindow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull());
    NDConfigurationWindow* configuration = h.controller->GetConfigurationWindow();
    ASSERT_NE(nullptr, configuration);
    EXPECT_TRUE(configuration->isVisible());
    // The selected row and the visible page are compared separately, so a selection that did not
    // turn the page would be noticed.
    EXPECT_EQ(2, configuration->GetSectionRow());
    EXPECT_EQ(2, configuration->GetSectionPage());
}

TEST(NDControllerDialogs, CallWindowMessageBoxes)
{
    DialogsHarness h;
    // Both lists are declared ahead of the watch, whose action writes to them by reference, so
    // they outlive it.
    std::vector<std::string> texts;
    std::vector<int> modes;
    ModalWatch watch(
        [&](QWidget* modal)
        {
            // Widgets are found by object name. If a name changes, the marker text makes the
            // comparison at the end fail instead of a null pointer being followed.
            auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel"));
            texts.push_back(label != nullptr ? label->text().toStdString() : "<no label>");
            // Mode 0: OK alone.
            auto* ok = modal->findChild<QPushButton*>(QStringLiteral("okButton"));
            auto* yes = modal->findChild<QPushButton*>(QStringLiteral("acceptButton"));
            // isHidden tells whether the button itself was hidden, whatever the state of its
            // parent. An OK button that shows beside a hidden accept button gives 0, and anything
            // else, including a missing button or another kind of window, gives -1.
            modes.push_back(qobject_cast<NDMessageBox*>(modal) != nullptr && ok != nullptr &&
                                    yes != nullptr && !ok->isHidden() && yes->isHidden()
                                ? 0
                                : -1);
            // Has to come last, after everything was read. A box left open would be counted again
            // at each tick.
            modal->close();
        });
    // Asked for directly, and by the call window's signal.
    h.controller->OnShowMessageBox(QStringLiteral("text"));
    EXPECT_EQ("text", h.controller->GetMessageBoxText().toStdString());
    // The count is waited for, not read at once, so the test holds whether the box opens within
    // the call or a little later from the event loop.
    EXPECT_TRUE(NDTestWaitUntil([&] { return watch.seen == 1; }, kWaitMs));
    emit h.controller->GetCallWindow()->ShowMessageBox(QStringLiteral("from the call"));
    EXPECT_TRUE(NDTestWaitUntil([&] { return watch.seen == 2; }, kWaitMs));
    EXPECT_EQ((std::vector<std::string>{"text", "from the call"}), texts);
    EXPECT_EQ("from the call", h.controller->GetMessageBoxText().toStdString());
    EXPECT_EQ((std::vector<int>{0, 0}), modes);
}

TEST(NDControllerDialogs, SignOutClosesAVisibleRoomLinkWindow)
{
    DialogsHarness h;
    NDRequestResponsePromptForRoomLink prompt;
    prompt.SetPortal(QStringLiteral("https://p.example"));
    prompt.SetRoomKey(QStringLiteral("KeyA"));
    // The prompt is a local variable, so the controller may read it during the call but does not
    // become its owner.
    h.controller->ShowRoomLinkAsGuestWindow(&prompt, true);
    NDRoomLinkAsGuest* window = h.controller->GetRoomLinkAsGuestWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(window->isVisible());
    h.Drop();
    h.controller->OnSignOutRequested();
    EXPECT_FALSE(window->isVisible());
    // Signing out only hides this window and the controller keeps it, whereas the room details
    // window is discarded.
    EXPECT_EQ(window, h.controller->GetRoomLinkAsGuestWindow());
    h.Drop();
}

// Covers how the window is filled, which windows give way to it, and how it works with the PIN
// prompt. The login window must be on screen first, or its hiding would prove nothing.
TEST(NDControllerDialogs, RoomLinkGuestWindow)
{
    DialogsHarness h;
    h.controller->SetUserDisplayName(QStringLiteral("Una User"));
    h.controller->SetUserName(QStringLiteral("una"));
    // A login window on screen gives way to the room link.
    h.controller->ShowLoginWindow(nullptr, true);
    ASSERT_NE(nullptr, h.controller->GetLoginWindow());
    ASSERT_TRUE(h.controller->GetLoginWindow()->isVisible());
    h.Drop();
    // The second round refills the window with opposite values. Round one uses KeyA and expects
    // already logged in, not failed. Round two uses KeyB and expects failed, not logged in. A flag
    // left over from round one, or two flags swapped, would fail.
    for (const bool samePortal : {true, false})
    {
        SCOPED_TRACE(samePortal);
        NDRequestResponsePromptForRoomLink prompt;
        prompt.SetPortal(QStringLiteral("https://p.example"));
        prompt.SetRoomKey(samePortal ? QStringLiteral("KeyA") : QStringLiteral("KeyB"));
        prompt.SetSignInFailed(!samePortal);
        h.controller->ShowRoomLinkAsGuestWindow(&prompt, samePortal);
        NDRoomLinkAsGuest* window = h.controller->GetRoomLinkAsGuestWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(nullptr, window->parentWidget());
        EXPECT_EQ("https://p.example", window->GetPortal().toStdString());
        EXPECT_EQ(prompt.GetRoomKey(), window->GetRoomKey());
        EXPECT_EQ("Una User", window->GetDisplayName().toStdString());
        EXPECT_EQ("una", window->GetUserName().toStdString());
        EXPECT_EQ(!samePortal, window->IsAuthFailed());
        EXPECT_EQ(samePortal, window->IsAlreadyLoggedIn());
        EXPECT_FALSE(h.controller->GetLoginWindow()->isVisible());
    }
    NDRoomLinkAsGuest* window = h.controller->GetRoomLinkAsGuestWindow();
    emit window->SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LOGOUT}, h.Types());
    h.Drop();

    // An open PIN prompt is active again for the next link.
    NDRequestResponsePromptForRoomLink prompt;
    h.controller->ShowRoomLinkPinWindow(&prompt, QStringLiteral("Ann"));
    NDRoomLinkPin* pin = h.controller->GetRoomLinkPinWindow();
    ASSERT_NE(nullptr, pin);
    // With a room-link window in existence, the PIN prompt takes its bounds from it. Where there
    // is none, as in the test of the PIN window's name, the source is null.
    EXPECT_EQ(window, pin->GetBoundsSource());
    // Cleared by hand, so that the true value below can come only from showing the room-link
    // window again.
    pin->SetFirstPrompt(false);
    h.controller->ShowRoomLinkAsGuestWindow(&prompt, false);
    EXPECT_TRUE(pin->IsFirstPrompt());

    // A typed sign-in that succeeds closes the room-link window.
    h.controller->HideRoomLinkAsGuestWindow();
    EXPECT_FALSE(window->isVisible());
}

TEST(NDControllerDialogs, RoomLinkPinWindowName)
{
    // The login name is a fallback for user prompts alone. With an empty name and pending false,
    // the window shows una. With the same empty name and pending true, it stays empty, because a
    // guest must not appear under the user's login name.
    const struct
    {
        const char* name;
        bool pending;
        const char* given;
        const char* shown;
    } rows[] = {
        {"user prompt, no name: the login name", false, "", "una"},
        {"user prompt, a name", false, "Ann", "Ann"},
        {"guest prompt, no name: as given", true, "", ""},
        {"guest prompt, a name", true, "Gus", "Gus"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A new harness for each row, so the window is made anew and no name carries over from the
        // row before.
        DialogsHarness h;
        h.controller->SetUserName(QStringLiteral("una"));
        NDRequestResponsePromptForRoomLink prompt;
        prompt.SetPortal(QStringLiteral("https://p.example"));
        prompt.SetRoomKey(QStringLiteral("Key1"));
        prompt.SetPromptPending(row.pending);
        h.controller->ShowRoomLinkPinWindow(&prompt, QString::fromLatin1(row.given));
        NDRoomLinkPin* pin = h.controller->GetRoomLinkPinWindow();
        ASSERT_NE(nullptr, pin);
        EXPECT_TRUE(pin->isVisible());
        EXPECT_EQ(nullptr, pin->parentWidget());
        EXPECT_EQ(row.shown, pin->GetName().toStdString());
        // The window's guest flag comes straight from the prompt's pending flag.
        EXPECT_EQ(row.pending, pin->IsGuest());
        EXPECT_EQ("https://p.example", pin->GetPortal().toStdString());
        EXPECT_EQ("Key1", pin->GetRoomKey().toStdString());
        EXPECT_EQ(nullptr, pin->GetBoundsSource());
        // Made once; its joins reach the bridge.
        h.controller->ShowRoomLinkPinWindow(&prompt, QString::fromLatin1(row.given));
        EXPECT_EQ(pin, h.controller->GetRoomLinkPinWindow());
        auto* join = new NDRequestResponseJoinLinkAsGuest();
        // Marked as already checked, so that the join itself is what is expected at the bridge.
        join->SetVersionChecked(true);
        emit pin->SendRequest(join);
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST}, h.Types());
    }
}

// Sends join answers in as if from the bridge and follows what each one opens: result 6 leads to
// the PIN prompt, result 8 to the web-proxy dialog. In each case the answer is freed, so what the
// windows need has to be taken out of it first.
TEST(NDControllerDialogs, RoomLinkJoinResults)
{
    DialogsHarness h;
    h.controller->SetUserName(QStringLiteral("una"));
    // Builds a guest join answer whose fields all have distinct values, so a field that landed in
    // the wrong place would be seen. Ownership goes to the controller with OnPlugInResponse.
    auto guest = [](int result)
    {
        auto* join = new NDRequestResponseJoinLinkAsGuest();
        join->SetResult(result);
        join->SetPortal(QStringLiteral("https://g.example"));
        join->SetRoomKey(QStringLiteral("GuestKey"));
        join->SetGuestName(QStringLiteral("Gina"));
        // The join that reached the bridge had passed the version check.
        join->SetVersionChecked(true);
        return join;
    };
    // A guest join that needs the PIN: the prompt for the guest, pending.
    QPointer<NDRequestResponse> pinNeeded = guest(6);
    h.controller->OnPlugInResponse(pinNeeded);
    EXPECT_TRUE(pinNeeded.isNull());
    NDRoomLinkPin* pin = h.controller->GetRoomLinkPinWindow();
    ASSERT_NE(nullptr, pin);
    EXPECT_TRUE(pin->isVisible());
    EXPECT_EQ("Gina", pin->GetName().toStdString());
    EXPECT_TRUE(pin->IsGuest());
    EXPECT_EQ("https://g.example", pin->GetPortal().toStdString());
    EXPECT_EQ("GuestKey", pin->GetRoomKey().toStdString());
    // A join as user that needs the PIN: the user's login name, not pending.
    auto* user = new NDRequestResponseJoinLinkAsUser();
    user->SetResult(6);
    user->SetPortal(QStringLiteral("https://u.example"));
    user->SetRoomKey(QStringLiteral("UserKey"));
    QPointer<NDRequestResponse> userWatch(user);
    h.controller->OnPlugInResponse(user);
    EXPECT_TRUE(userWatch.isNull());
    // The prompt opened for the guest is still there and is filled again. Name, guest flag and key
    // must all change, from Gina to una and from guest to user, with nothing left of the earlier
    // join.
    EXPECT_EQ("una", pin->GetName().toStdString());
    EXPECT_FALSE(pin->IsGuest());
    EXPECT_EQ("UserKey", pin->GetRoomKey().toStdString());
    // Opening the PIN prompt sends nothing by itself. A join follows only when the prompt sends
    // one.
    EXPECT_TRUE(h.Types().empty());

    // A guest join the web proxy refused: the dialog gets a copy, sent again when it closes.
    QPointer<NDRequestResponse> proxy = guest(8);
    h.controller->OnPlugInResponse(proxy);
    EXPECT_TRUE(proxy.isNull());
    NDWebProxyWindow* dialog = h.controller->GetWebProxyWindow();
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(NDTestWaitUntil([&] { return !h.Types().empty(); }, kWaitMs));
    h.Drop();
    EXPECT_TRUE(dialog->isVisible());
    // The original was freed above, so this has to be another object. The cast and the three
    // fields show that the copy kept its full type and contents, without which it could not be
    // sent again.
    auto* copy = dynamic_cast<NDRequestResponseJoinLinkAsGuest*>(dialog->GetRequest());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ("https://g.example", copy->GetPortal().toStdString());
    EXPECT_EQ("GuestKey", copy->GetRoomKey().toStdString());
    EXPECT_EQ("Gina", copy->GetGuestName().toStdString());
    // Closing hands the copy back (the dialog no longer holds it, and so does not free it).
    dialog->hide();
    EXPECT_EQ(nullptr, dialog->GetRequest());
    const std::vector<NDRequestResponse*> sent = h.Settle();
    ASSERT_EQ(1u, sent.size());
    // The dialog's copy itself goes out; no further copy is made.
    EXPECT_EQ(copy, sent[0]);
}

TEST(NDControllerDialogs, LoggingInWindow)
{
    {
        // The capture is made before the harness, so it is already listening when the controller
        // starts and still there when it ends.
        NDTestLogCapture capture;
        DialogsHarness h;
        h.controller->OnShowLoggingIn(true);
        NDLoggingInWindow* window = h.controller->GetLoggingInWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(nullptr, window->parentWidget());
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "Showing logging in"));
        h.controller->OnShowLoggingIn(false);
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "Hiding logging in"));
        // The login sub-controller's signal, and a call, which hides it.
        emit h.controller->GetLoginController()->SigShowLoggingIn(true);
        EXPECT_EQ(window, h.controller->GetLoggingInWindow());
        EXPECT_TRUE(window->isVisible());
        // Joining a room leaves the window up. It goes when the state reaches being in the room,
        // so the two states are checked one after the other.
        h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
        EXPECT_TRUE(window->isVisible());
        h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
        EXPECT_FALSE(window->isVisible());
        // Its Cancel's two signals: the logout reaches the bridge, the login window comes.
        emit window->SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LOGOUT}, h.Types());
        h.Drop();
        // Checked first, so that the login window found below is known to come from the signal.
        EXPECT_FALSE(h.controller->IsLoginWindowShown());
        emit window->SigShowLoginWindow();
        EXPECT_TRUE(h.controller->IsLoginWindowShown());
        EXPECT_TRUE(h.controller->IsLoginWindowUserDriven());
        h.Drop();
    }
    {
        // The customization hides the login window: no logging-in window either.
        NDSettingsWrite(QStringLiteral("external"), QStringLiteral("HideLoginWindow"), 1);
        // Confirms that the setting took effect. Without it, the null checks below would be
        // testing the wrong case.
        ASSERT_TRUE(NDCustomizationManager::IsLoginWindowHidden());
        NDTestLogCapture capture;
        DialogsHarness h;
        h.controller->OnShowLoggingIn(true);
        EXPECT_EQ(nullptr, h.controller->GetLoggingInWindow());
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                      "Logging in window is disabled.Need to reset registry key "
                                      "inorder to show window."));
        // Hiding must also work when no window was ever made, and must not create one.
        h.controller->OnShowLoggingIn(false);
        EXPECT_EQ(nullptr, h.controller->GetLoggingInWindow());
        // The settings are shared by the tests in this process, so the entry is removed before
        // another test asks for a login window.
        NDSettings()->clear();
    }
}

// An unconfirmed certificate login belongs to its dialog and dies with it. Once confirmed it
// belongs to the bridge and must survive the dialog. The QPointers follow both cases.
TEST(NDControllerDialogs, CertificateSelection)
{
    DialogsHarness h;
    QPointer<NDRequestResponseLogin> first = CertificateLogin(false);
    h.controller->OnRequest(first);
    QPointer<NDSelectCertificate> firstDialog = h.controller->GetSelectCertificateWindow().data();
    ASSERT_FALSE(firstDialog.isNull());
    EXPECT_TRUE(firstDialog->isVisible());
    EXPECT_EQ(nullptr, firstDialog->parentWidget());
    // The dialog holds the request itself, so confirming it later changes the very object that is
    // then sent on.
    EXPECT_EQ(first.data(), firstDialog->GetLoginRequest());
    // Held back: neither forwarded nor a sign-in started.
    EXPECT_TRUE(h.Types().empty());
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_NONE, h.controller->GetPortalState());

    // The next one replaces the dialog; the sign-in nobody confirmed goes with it.
    QPointer<NDRequestResponseLogin> second = CertificateLogin(false);
    h.controller->OnRequest(second);
    NDSelectCertificate* secondDialog = h.controller->GetSelectCertificateWindow().data();
    EXPECT_TRUE(firstDialog.isNull());
    // Freed together with the replaced dialog; otherwise a sign-in nobody confirmed would leak
    // with each new one.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(nullptr, secondDialog);
    EXPECT_EQ(second.data(), secondDialog->GetLoginRequest());

    // Confirmed in the dialog: it goes on to the bridge, and stays alive with the dialog gone.
    second->SetCacLoginConfirmed(true);
    emit secondDialog->SendRequest(second);
    const std::vector<NDRequestResponse*> sent = h.Settle();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(second.data(), sent[0]);
    // A third login replaces the second dialog. If the dialog still freed its request, the one now
    // held by the bridge would be destroyed under it, which the next line rules out.
    h.controller->OnRequest(CertificateLogin(false));
    EXPECT_FALSE(second.isNull());
}

TEST(NDControllerDialogs, DoNotShowAgainMessages)
{
    using NDCheckBoxMessageDefs::MultipleShares;
    using NDCheckBoxMessageDefs::ScheduledRoomWarning;
    // A message is shown when its key is absent or 1, and held back for the stored 0 and 2 tried
    // here. The request does not depend on that: in the first row the box stays away and the
    // request still goes out. Any operation other than the scheduled room warning reads the key of
    // the several shares.
    const struct
    {
        const char* name;
        NDCheckBoxMessageDefs::Operation operation;
        const char* key;
        const char* stored;  // null: absent
        bool shown;
        // Whether the row passes a request at all; one that is passed is expected to arrive in
        // both cases, shown or not.
        bool sent;
    } rows[] = {
        {"scheduled room, stored 0", ScheduledRoomWarning, "DoNotPromptScheduledRoomWarning", "0",
         false, true},
        {"scheduled room, absent", ScheduledRoomWarning, "DoNotPromptScheduledRoomWarning", nullptr,
         true, true},
        {"scheduled room, stored 1", ScheduledRoomWarning, "DoNotPromptScheduledRoomWarning", "1",
         true, true},
        {"several shares, absent", MultipleShares, "DoNotPromptMultipleShares", nullptr, true,
         false},
        {"several shares, stored 2", MultipleShares, "DoNotPromptMultipleShares", "2", false,
         false},
        {"several shares, stored 1", MultipleShares, "DoNotPromptMultipleShares", "1", true, false},
        {"another operation reads the several shares' key", NDCheckBoxMessageDefs::NoOperation,
         "DoNotPromptMultipleShares", "0", false, false},
        {"the other operation's key does not count", MultipleShares,
         "DoNotPromptScheduledRoomWarning", "0", true, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDSettings()->clear();
        if (row.stored != nullptr)
            NDSettingsWrite(QStringLiteral("general"), QString::fromLatin1(row.key),
                            QString::fromLatin1(row.stored));
        // Made after the settings are written, so the controller never sees the values of the row
        // before.
        DialogsHarness h;
        std::vector<std::string> texts;
        std::vector<int> sentWhileShown;
        ModalWatch watch(
            [&](QWidget* modal)
            {
                auto* label = modal->findChild<QLabel*>(QStringLiteral("labelText"));
                auto* box = modal->findChild<QCheckBox*>(QStringLiteral("checkDoNotPrompt"));
                texts.push_back(label != nullptr ? label->text().toStdString() : "<no label>");
                texts.push_back(box != nullptr ? box->text().toStdString() : "<no box>");
                // Asked while the box is still open. The 0 expected later shows that the request
                // waits for the user instead of leaving when the box appears.
                sentWhileShown.push_back(int(h.Types().size()));
                modal->close();
            });
        QPointer<NDRequestResponse> request =
            row.sent ? new NDRequestResponse(ND_REQUEST_TYPE_INVITE_CONTENT) : nullptr;
        h.controller->OnShowCheckedMessage(row.operation, QStringLiteral("the message"),
                                           QStringLiteral("not again"), request);
        // No waiting is needed: the call returns only after the message was closed, so the count
        // is final here.
        EXPECT_EQ(row.shown ? 1 : 0, watch.seen);
        if (row.shown)
        {
            EXPECT_EQ((std::vector<std::string>{"the message", "not again"}), texts);
            // The request goes once the message is closed.
            EXPECT_EQ(std::vector<int>{0}, sentWhileShown);
            // Looked at only for rows where a message was shown, since the others need not have
            // made one.
            EXPECT_EQ(row.operation, h.controller->GetCheckedMessage()->GetOperation());
        }
        EXPECT_EQ(row.sent ? std::vector<int>{ND_REQUEST_TYPE_INVITE_CONTENT} : std::vector<int>{},
                  h.Types());
    }
    NDSettings()->clear();
}

// The choice is stored only if the box is ticked and OK is pressed. Leaving out either one must
// leave the key absent, so that the next message still appears.
TEST(NDControllerDialogs, CheckBoxChoiceIsStored)
{
    const struct
    {
        const char* name;
        NDCheckBoxMessageDefs::Operation operation;
        const char* key;
        bool tick;
        bool ok;  // OK, else the window's close
        const char* stored;
    } rows[] = {
        {"scheduled room, ticked, OK", NDCheckBoxMessageDefs::ScheduledRoomWarning,
         "DoNotPromptScheduledRoomWarning", true, true, "0"},
        {"several shares, ticked, OK", NDCheckBoxMessageDefs::MultipleShares,
         "DoNotPromptMultipleShares", true, true, "0"},
        {"unticked, OK", NDCheckBoxMessageDefs::MultipleShares, "DoNotPromptMultipleShares", false,
         true, "<missing>"},
        {"ticked, closed", NDCheckBoxMessageDefs::MultipleShares, "DoNotPromptMultipleShares", true,
         false, "<missing>"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDSettings()->clear();
        // Writes the emptied store to its file. The result is read from that file, where an entry
        // from the row before could otherwise still be found.
        NDSettings()->sync();
        DialogsHarness h;
        ModalWatch watch(
            [&](QWidget* modal)
            {
                auto* box = modal->findChild<QCheckBox*>(QStringLiteral("checkDoNotPrompt"));
                auto* ok = modal->findChild<QPushButton*>(QStringLiteral("okButton"));
                ASSERT_NE(nullptr, box);
                ASSERT_NE(nullptr, ok);
                // The tick is set before the message ends either way, so the last row differs from
                // the second only in how the message was closed.
                box->setChecked(row.tick);
                if (row.ok)
                    ok->click();
                else
                    modal->close();
            });
        h.controller->OnShowCheckedMessage(row.operation, QStringLiteral("m"), QStringLiteral("c"),
                                           nullptr);
        ASSERT_EQ(1, watch.seen);
        // Brings the file up to date before it is read past the settings object.
        NDSettings()->sync();
        // The store's file names the group "general" as the section "%General".
        EXPECT_EQ(row.stored, NDTestConfigParserRead("%General", row.key));
        // Stored 0: the next message of the operation stays away.
        h.controller->OnShowCheckedMessage(row.operation, QStringLiteral("m"), QStringLiteral("c"),
                                           nullptr);
        // The second call shows whether the stored value has its effect. With 0 stored the count
        // stays at 1; with the key missing the message opens again and the count becomes 2. The
        // std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(std::string(row.stored) == "0" ? 1 : 2, watch.seen);
    }
    NDSettings()->clear();
}

// The same menu action leads to different requests depending on a customization flag, so the
// account action is called once with the flag off and once with it on.
TEST(NDControllerDialogs, TrayPortalPages)
{
    DialogsHarness h;
    h.controller->SetPortalAddress(QStringLiteral("https://portal.example"));
    h.controller->OnControlMeeting();
    h.controller->OnManageAccount();
    NDCustomizationManager::SetChangePasswordHtmlEnabledForPortal(true);
    h.controller->OnManageAccount();
    // The flag is static and would reach later tests. It is reset before the first assertion that
    // could end this test early.
    NDCustomizationManager::SetChangePasswordHtmlEnabledForPortal(false);
    const std::vector<NDRequestResponse*> sent = h.Settle();
    ASSERT_EQ(3u, sent.size());
    // The index doubles as the expected page: the meeting action sent page 0 and the first account
    // action page 1. The third request is of another type and is checked separately.
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        auto* page = dynamic_cast<NDRequestResponsePortalURLNav*>(sent[i]);
        ASSERT_NE(nullptr, page);
        EXPECT_EQ(i, page->GetPage());
        EXPECT_EQ("https://portal.example", page->GetPortal().toStdString());
    }
    auto* password = dynamic_cast<NDRequestResponseGetChangePasswordHtmlUrl*>(sent[2]);
    ASSERT_NE(nullptr, password);
    EXPECT_EQ(0, password->GetUrlKind());
}

TEST(NDControllerDialogs, PresentationApplications)
{
    // Names are compared exactly, with case and spaces. The slide show name counts only with its
    // trailing space and only when second is true. The other two names count with either value,
    // but not in lower case or with a space added.
    const struct
    {
        const char* name;
        bool second;
        bool is;
    } rows[] = {
        {"Microsoft PowerPoint", false, true},
        {"Keynote", false, true},
        {"PowerPoint Slide Show ", false, false},
        {"Microsoft PowerPoint", true, true},
        {"PowerPoint Slide Show ", true, true},
        {"Keynote", true, true},
        {"PowerPoint Slide Show", true, false},
        {"keynote", true, false},
        {"keynote", false, false},
        {"microsoft powerpoint", false, false},
        {"Microsoft PowerPoint ", false, false},
        {"", true, false},
    };
    // No harness and no recording bridge here, because only the returned value is looked at. One
    // controller serves all rows, as the answer depends on the arguments.
    NDController controller(nullptr);
    for (const auto& row : rows)
        EXPECT_EQ(row.is,
                  controller.IsPresentationApplication(QString::fromLatin1(row.name), row.second))
            << '"' << row.name << "\" second " << row.second;
}
