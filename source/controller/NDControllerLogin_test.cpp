// The login sub-controller inside the real controller, over the recording bridge: portal states
// and menus, start-up and its timer, login answers, room links, banners, first contacts and the
// way out.

#include "NDControllerLogin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NDBannerWidgets.h"
#include "NDContactTestSupport.h"
#include "NDController.h"
#include "NDControllerPrivate.h"
#include "NDControllerTestSupport.h"
#include "NDFavoritesWindow.h"
#include "NDLog.h"
#include "NDLoginInfoCache.h"
#include "NDLoginWindow.h"
#include "NDMessageBox.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseLoginWelcomeBanner.h"
#include "NDRequestResponsePluginMessage.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "NDXProbe.h"

namespace
{
// These aliases cover the states the tables and helpers name again and again. Their numbers show
// up in the log texts: LOGGED_IN is the 5 that the sign-out test looks for in "We have changed
// state to 5".
constexpr NDControllerPortalState kLoginNone = ND_CONTROLLER_PORTAL_STATE_NONE;
constexpr NDControllerPortalState kLoginAuto = ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO;
constexpr NDControllerPortalState kLoginIn = ND_CONTROLLER_PORTAL_STATE_LOGGED_IN;
constexpr NDControllerPortalState kLoginOut = ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT;

// Short intervals: the tests wait for them on the real clock, a few milliseconds each.
NDControllerLoginTimes ShortLoginTimes()
{
    // Starts from the struct's defaults and overrides its four fields, so an interval added to the
    // struct later keeps its full length in these tests until it gets a short value here as well.
    NDControllerLoginTimes times;
    times.loginWindowMs = 20;
    times.reattemptAfterFailureMs = 5;
    // The entity-id test sleeps 20 ms to show that a repeated id asks for nothing. This value has
    // to stay well below that, or the test would end before a wrongly started re-attempt could be
    // seen.
    times.reattemptAfterEntityIdMs = 5;
    // The sign-out tests sleep 60 ms and take it that this 30 ms delay has run out by then. With a
    // longer delay the rows that expect no message box would pass without ever having reached the
    // moment of the decision.
    times.signedOutMessageMs = 30;
    return times;
}

// Holds one real controller over a recording bridge for one scenario. What the controller sends
// stays with the bridge until a test takes or drops it, and the same request objects are filled in
// and handed back as answers. Whoever takes a request has to answer with it or delete it, because
// the destructor compares the number of live requests with the number at the start.
class LoginHarness
{
public:
    // The live count is read in the initializer list, before the controller exists, so that
    // whatever the controller makes and leaves behind shows as a difference in the destructor.
    explicit LoginHarness(const NDControllerLoginTimes& times = ShortLoginTimes())
        : liveBefore(NDRequestResponseLiveCount())
    {
        // The English catalogue, for the texts the boxes and the banner dialog show.
        EXPECT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&english);
        auto privatePart = QSharedPointer<NDControllerPrivate>::create();
        // The login sub-controller takes its intervals at construction and has no setter for them,
        // so they are placed in the private part before the controller is built around it.
        privatePart->loginTimes = times;
        // The controller makes its bridge through this factory. The lambda also stores the pointer
        // in the harness, which is how the tests reach the very bridge the controller talks to.
        controller = new NDController(
            nullptr, [this] { return bridge = new NDRecordingBridge; }, privatePart);
        login = controller->GetLoginController();
        // The test records what the login window is handed; until the controller has made the
        // window, it also stands in for it, freeing what the login sub-controller does not keep.
        QObject::connect(
            controller, &NDController::SigSendResponseToLoginWindow,
            [this](NDRequestResponse* response)
            {
                // The id and the error code are copied instead of the pointer, because the
                // response may be gone as soon as this slot returns. Tests therefore compare ids
                // they read from the answer beforehand.
                handedToLoginWindow.push_back(response->GetRequestId());
                handedErrors.push_back(response->GetErrorCode());
                // The pending login is owned by the login sub-controller, so deleting it here
                // would leave that pointer dangling. Once a real login window exists the lambda
                // frees nothing and only records.
                if (controller->GetLoginWindow() == nullptr && response != login->GetPendingLogin())
                    delete response;
            });
    }
    ~LoginHarness()
    {
        // Drop runs both event queues and uses the bridge, so it has to come while the controller
        // is still alive. The long-lived windows go next, then the controller, and the live count
        // is compared at the very end, when all of them have had their chance to free what they
        // held.
        Drop();
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        // A single-shot timer of the gone controller is deleted later: let that run now, or it
        // stays behind at the program's exit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::removeTranslator(&english);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    // The lambdas of the constructor hold this object's address and the destructor deletes the
    // controller, so a copy would record into the wrong harness and delete the controller a second
    // time.
    LoginHarness(const LoginHarness&) = delete;
    LoginHarness& operator=(const LoginHarness&) = delete;

    // Runs the GUI thread's queue and the bridge's, then returns what the bridge holds.
    std::vector<NDRequestResponse*> Settle()
    {
        // The first pass delivers what the GUI thread has queued, which may send requests to the
        // bridge. The empty call then takes its turn on the bridge's thread behind those requests,
        // so they are recorded when it returns. The last pass delivers what the bridge's thread
        // posted back in the meantime.
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        QCoreApplication::processEvents();
        std::vector<NDRequestResponse*> all;
        // Only pointers are copied. The bridge keeps its list, so calling Settle again returns the
        // same requests plus the newer ones.
        for (const auto& entry : bridge->Requests()) all.push_back(entry.request);
        return all;
    }
    // Types of what the bridge holds, in order.
    std::vector<int> Types()
    {
        // Reading the types removes nothing, so requests add up between calls. In the repeated
        // signed-in rows below, the first call sees one request for the contacts and the call
        // after the second report sees two.
        std::vector<int> types;
        for (NDRequestResponse* request : Settle()) types.push_back(request->GetRequestType());
        return types;
    }
    // Frees what the bridge holds.
    void Drop()
    {
        for (NDRequestResponse* request : Settle()) delete request;
        // Empties the bridge's list after the objects are deleted. Without this the next Settle
        // would hand out pointers to freed requests.
        bridge->TakeRequests();
    }
    // Takes the one request of the type the bridge holds; the others stay.
    template <typename T>
    T* Take(int type)
    {
        // The bridge is emptied first, and what does not match is then fed back through the
        // bridge's own slot, on its thread and in the old order. The result is null when nothing
        // matches; otherwise the caller owns it.
        std::vector<NDRequestResponse*> all = Settle();
        bridge->TakeRequests();
        T* found = nullptr;
        for (NDRequestResponse* request : all)
        {
            // Only the first match is taken. A second request of the same type goes back to the
            // bridge, where a later Types call shows it; the contact retries rely on this to prove
            // that one attempt sends one request. The cast is unchecked, so T and the type number
            // have to belong together.
            if (found == nullptr && request->GetRequestType() == type)
                found = static_cast<T*>(request);
            else
                bridge->RunOnBridgeThread([this, request] { bridge->OnIncomingRequest(request); });
        }
        return found;
    }
    // The bridge hands an answer back from its own thread.
    void Answer(NDRequestResponse* answer)
    {
        // The signal leaves from the bridge's thread, so the controller gets it through the GUI
        // thread's queue, and the processEvents call below is where the answer is handled. A modal
        // box it brings up runs inside that call, so a test has to arrange the box's answer before
        // calling this. Afterwards the answer may be freed: keep its id or a QPointer, not the
        // plain pointer.
        bridge->RunOnBridgeThread([this, answer] { emit bridge->SendPlugInResponse(answer); });
        QCoreApplication::processEvents();
    }
    // Reaches the state through the controller and drops what the way there sent.
    void Reach(NDControllerPortalState state)
    {
        // Sets the state without a login answer, so no identity is filled in and no pending login
        // is kept. A refused transition is not reported here; tests that depend on the start state
        // check it themselves.
        controller->SetPortalState(state);
        Drop();
    }
    // A typed (automatic false) or automatic sign-in through the controller, taken from the
    // bridge as it arrived there.
    NDRequestResponseLogin* SignIn(bool automatic, const QString& portal = "https://p.test")
    {
        // The two flags are opposites: a typed sign-in is not automatic and is the one that later
        // brings a portal-history request, while an automatic one brings none. The first-contacts
        // tests check both.
        controller->OnRequest(new NDRequestResponseLogin(
            QStringLiteral("user1"), QStringLiteral("pw"), portal, !automatic, automatic));
        // Returns the same object the controller sent, or null when none arrived. The tests fill
        // it in and pass it to Answer, so that request and answer are one object, with one id.
        return Take<NDRequestResponseLogin>(ND_REQUEST_TYPE_LOGIN);
    }

    QTranslator english;
    int liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller = nullptr;
    // Borrowed from the controller and not deleted here, so it must not be used once the
    // controller is gone.
    NDControllerLogin* login = nullptr;
    std::vector<int> handedToLoginWindow;
    std::vector<int> handedErrors;  // the error codes of what the login window is handed
};

// In these tests status 1 goes with a success and status 2 with a failure, whose reason is the
// error code. The name and the tenant are filled in for failures too. The user name and the portal
// are not touched, because they come from the request's constructor.
void FillLoginAnswer(NDRequestResponseLogin* answer, int status, int error = 0, bool secure = false)
{
    answer->SetStatus(status);
    answer->SetErrorCode(error);
    answer->SetSecureConnection(secure);
    answer->SetDisplayName(QStringLiteral("User One"));
    answer->SetTenant(QStringLiteral("Tenant"));
}

bool LoginLogged(const NDTestLogCapture& capture, int level, const std::string& text)
{
    // The helper compares the start of a log line, but the closing parenthesis is part of the
    // compared text. A message that merely begins like the expected one therefore does not match,
    // and callers have to give the message in full.
    return NDTestLoggedStart(capture, level, "... Login... : " + text + ")");
}

int LoginCount(const NDTestLogCapture& capture, int level, const std::string& text)
{
    int count = 0;
    // Compares whole lines, unlike LoginLogged, and accepts the message with or without the login
    // prefix. Whole lines matter for counting: a longer message with the same beginning must not
    // add to the number.
    for (const std::string& line : NDTestLogMessages(capture, uint32_t(level)))
        if (line == "... Login... : " + text + ")" || line == text)
            ++count;
    return count;
}

// The text of a message box and the answer the test gives it.
struct LoginBoxSeen
{
    QString text;
    // Stays -1 while no box was answered, is 1 for a box with two buttons to choose from and 0 for
    // any other.
    int mode = -1;
};

// Only arranges the answer and returns; the lambda runs when the next modal window opens. The
// record it writes to has to live until then, so the tests keep it beside the harness.
void AnswerNextBox(LoginBoxSeen* seen, bool yes)
{
    NDTestOnNextModal(
        [seen, yes](QWidget* modal)
        {
            auto* box = qobject_cast<NDMessageBox*>(modal);
            ASSERT_NE(nullptr, box);
            // Labels without text are passed over. Should several carry text, the last one found
            // is the one kept.
            for (QLabel* label : box->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    seen->text = label->text();
            const auto buttons = box->findChildren<QPushButton*>();
            int visible = 0;
            // Asks for an explicit hide rather than for visibility, because a child button of a
            // box that is not on the screen yet counts as not visible although it belongs to the
            // question.
            for (QPushButton* button : buttons)
                if (!button->isHidden())
                    ++visible;
            seen->mode = visible == 2 ? 1 : 0;
            if (yes)
                box->OnClickYes();
            else
                box->OnClickNo();
        });
}
}  // namespace

// Each row gets a fresh controller, is brought to its start state and action state, and then asks
// for one portal state. The outcome is checked in the stored state, the signals, the log and the
// requests at the bridge, since a refused transition must leave the first two alone and may still
// send a request.
TEST(NDControllerLoginStates, TransitionsLogStoreAndSignal)
{
    struct Row
    {
        const char* name;
        NDControllerPortalState from;
        NDControllerActionState action;
        NDControllerPortalState to;
        bool accepted;
        int menuSignals;  // -1 none, else the options' value
        // Refused rows may expect a request as well. In a call the wanted state gives way to the
        // current one, and being told again that the user is signed in asks for the contacts as
        // long as none came. So "in own room" keeps LOGGED_IN and still expects one request, while
        // "failed, again" expects none.
        std::vector<int> requests;
    };
    const Row rows[] = {
        {"lost connectivity while idle",
         kLoginIn,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY,
         true,
         -1,
         {}},
        {"lost connectivity, signed out",
         kLoginIn,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY,
         true,
         -1,
         {}},
        {"in own room",
         kLoginIn,
         ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM,
         ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY,
         false,
         -1,
         {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}},
        {"in direct call",
         kLoginIn,
         ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL,
         ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY,
         false,
         -1,
         {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}},
        {"in room",
         kLoginIn,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY,
         false,
         -1,
         {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}},
        {"in external conference",
         kLoginIn,
         ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE,
         ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP,
         false,
         -1,
         {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}},
        {"none to manual",
         kLoginNone,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL,
         true,
         -1,
         {}},
        {"signed in to manual",
         kLoginIn,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL,
         true,
         0,
         {}},
        {"restored to sleep",
         ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP,
         true,
         -1,
         {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}},
        {"sleep to signed in",
         ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         kLoginIn,
         true,
         9,
         {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}},
        {"to external",
         kLoginNone,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE,
         true,
         10,
         {}},
        {"signed in, again",
         kLoginIn,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         kLoginIn,
         false,
         -1,
         {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}},
        {"secure, again",
         ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE,
         false,
         -1,
         {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}},
        {"failed, again",
         ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED,
         false,
         -1,
         {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LoginHarness h;
        h.Reach(row.from);
        // The action state is set after the start state is reached, because an action state in a
        // call makes the controller refuse some portal states and could block the way there. The
        // drop that follows leaves only the requests of the transition under test.
        h.controller->SetActionState(row.action);
        h.Drop();
        // Created after the preparations, so that the log checks see the lines of the tested
        // transition and not those of the way to the start state.
        NDTestLogCapture capture;
        std::vector<NDControllerPortalState> seenByReceiver;
        // The receiver reads the state from the controller instead of using the signal's argument.
        // The connection is a direct call, so the expected value shows that the new state is
        // stored before the signal goes out.
        QObject::connect(h.login, &NDControllerLogin::SigPortalStateChanged,
                         [&](NDControllerPortalState)
                         { seenByReceiver.push_back(h.login->GetPortalState()); });
        QSignalSpy menus(h.login, &NDControllerLogin::SigMenuStatusChanged);
        h.controller->SetPortalState(row.to);
        const std::string from = std::to_string(int(row.from));
        const std::string to = std::to_string(int(row.to));
        if (row.accepted)
        {
            EXPECT_EQ(row.to, h.login->GetPortalState());
            EXPECT_EQ(std::vector<NDControllerPortalState>{row.to}, seenByReceiver);
            EXPECT_TRUE(LoginLogged(capture, ND_LOG_INFO,
                                    "Portal State changed from: (" + from + ", " +
                                        NDPortalStateName(row.from)->toStdString() + ") to (" + to +
                                        ", " + NDPortalStateName(row.to)->toStdString() + ")"));
        }
        else
        {
            EXPECT_EQ(row.from, h.login->GetPortalState());
            EXPECT_TRUE(seenByReceiver.empty());
            // The number in this line is that of the state asked for, the name that of the state
            // kept. They agree when a state is repeated; for "in own room" the number of
            // LOST_CONNECTIVITY stands beside the name of LOGGED_IN.
            EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG,
                                    "Futile call. No real change in portal state " + to + " ie " +
                                        NDPortalStateName(row.from)->toStdString()));
            // Among the refused rows the call is named as the reason just when another state was
            // wanted. A repeated state is refused without that line.
            EXPECT_EQ(row.from != row.to, LoginLogged(capture, ND_LOG_INFO,
                                                      "I can not be transitioning to : (" + to +
                                                          ") when I am in call"));
        }
        // No menu signal is expected from NONE to a manual sign-in, where the options are 0 on
        // both sides, but one with 0 is expected when a signed-in user goes there. Losing the
        // connection is expected to be silent even from signed in, so the menus are left as they
        // were.
        if (row.menuSignals < 0)
        {
            EXPECT_EQ(0, menus.count());
        }
        else
        {
            ASSERT_EQ(1, menus.count());
            EXPECT_EQ(row.menuSignals,
                      int(menus.at(0).at(0).value<AppMenuState::Options>().toInt()));
        }
        EXPECT_EQ(row.requests, h.Types());
        // The same signed-in report again asks once more while no contacts came.
        if (row.from == row.to && row.requests.size() == 1)
        {
            h.controller->SetPortalState(row.to);
            EXPECT_EQ((std::vector<int>{ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS,
                                        ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}),
                      h.Types());
        }
    }
}

TEST(NDControllerLoginStates, MenuOptionsPerState)
{
    // The states are walked by number, so a state inserted in the middle of the enumeration shifts
    // the others and shows up here. States 5 and 6 give 9, states 7 and 8 give 10, and the rest
    // from 0 to 14 give 0.
    for (int state = 0; state <= 14; ++state)
    {
        const int expected = state == 5 || state == 6 ? 9 : state == 7 || state == 8 ? 10 : 0;
        EXPECT_EQ(expected,
                  NDControllerLogin::MenuOptionsFor(NDControllerPortalState(state)).toInt())
            << state;
    }
}

TEST(NDControllerLoginStates, FrontEndsAndLoggingInWindow)
{
    // The logging-in window: shown on the way to an automatic sign-in, hidden with the login
    // window shown on the way to NONE or LOGGED_OUT, left alone otherwise.
    for (const bool saml : {false, true})
    {
        SCOPED_TRACE(saml ? "SAML" : "plain");
        // The settings are shared by the whole program and outlive a harness. They are cleared
        // before each pass and again after the loop, or the SAML choice would reach the plain pass
        // of another test.
        NDSettings()->clear();
        if (saml)
            NDSettingsWrite(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"),
                            QStringLiteral("SAML"));
        LoginHarness h;
        QSignalSpy loggingIn(h.login, &NDControllerLogin::SigShowLoggingIn);
        h.Reach(kLoginAuto);
        // The automatic sign-in shows the logging-in window in place of the login window, which
        // has to stay closed.
        ASSERT_EQ(1, loggingIn.count());
        EXPECT_TRUE(loggingIn.takeFirst().at(0).toBool());
        EXPECT_FALSE(h.controller->IsLoginWindowShown());
        for (const NDControllerPortalState to : {kLoginNone, kLoginOut})
        {
            // On the first pass the state is automatic already and this changes nothing; on the
            // second it leads back from NONE. That way back emits a signal of its own, which is
            // why the spy is cleared before the step that counts.
            h.Reach(kLoginAuto);
            loggingIn.clear();
            // The login window may be open from the pass before. Hiding it first makes sure that
            // finding it open afterwards is the work of the transition.
            h.controller->HideLoginWindow();
            h.Reach(to);
            ASSERT_EQ(1, loggingIn.count());
            EXPECT_FALSE(loggingIn.takeFirst().at(0).toBool());
            EXPECT_TRUE(h.controller->IsLoginWindowShown());
            // With SAML configured, the window that comes up on the way to NONE or LOGGED_OUT
            // counts as opened by the user, and without it as opened by the program. The answer id
            // 0 says that no login answer came with it.
            EXPECT_EQ(saml, h.controller->IsLoginWindowUserDriven());
            EXPECT_EQ(0, h.controller->GetLoginWindowAnswerId());
        }
        NDTestLogCapture capture;
        loggingIn.clear();
        h.Reach(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED);
        EXPECT_EQ(0, loggingIn.count());
        EXPECT_TRUE(
            LoginLogged(capture, ND_LOG_DEBUG, "We are ignoring this state change for hiding"));
    }
    NDSettings()->clear();

    // The front ends: signed in asks for the contacts; external and signed out drop the contact
    // windows, signed out the kept software-update window first.
    LoginHarness h;
    // A plain object stands in for the software-update window, because only its deletion is
    // watched. The external sign-in has to leave it alive, and the sign-out has to delete it.
    QPointer<QObject> update = new QObject;
    h.controller->SetSoftwareUpdateWindow(update);
    {
        NDTestLogCapture capture;
        // Calls the controller directly instead of Reach, which would drop the very request that
        // is checked next.
        h.controller->SetPortalState(kLoginIn);
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}, h.Types());
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG, "Show loggedIn state"));
        h.Drop();
    }
    // The favourites window the signed-in user had.
    auto favourites = [&]
    {
        // Makes the window anew at each call, since both steps below discard it. The QPointer that
        // is returned turns null when the window is really deleted.
        h.controller->ShowFavoritesWindow(nullptr, false);
        return QPointer<QWidget>(h.controller->GetFavoritesWindow());
    };
    {
        QPointer<QWidget> window = favourites();
        ASSERT_FALSE(window.isNull());
        NDTestLogCapture capture;
        h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN);
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG, "Show external loggedin state"));
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                      "Discarding the favourites and room-details windows"));
        EXPECT_EQ(nullptr, h.controller->GetFavoritesWindow());
        // The controller lets go of the window at once, but the window itself is deleted later. A
        // plain processEvents outside a running event loop leaves such deletions queued, so they
        // are forced here before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        EXPECT_FALSE(update.isNull());
        EXPECT_TRUE(h.Types().empty());
    }
    {
        QPointer<QWidget> window = favourites();
        ASSERT_FALSE(window.isNull());
        NDTestLogCapture capture;
        h.controller->SetPortalState(kLoginOut);
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG, "Show loggedOut state"));
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                      "Discarding the favourites and room-details windows"));
        EXPECT_EQ(nullptr, h.controller->GetFavoritesWindow());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(update.isNull());
        EXPECT_TRUE(window.isNull());
    }
}

TEST(NDControllerLoginStartUp, MessageLoggingInWindowAndTimer)
{
    {
        // The real table, read once.
        LoginHarness h(NDControllerLoginTimes{});
        // These are the production values. The other harnesses shorten them, so this is the place
        // where a change of a default is noticed.
        const NDControllerLoginTimes& times = h.login->GetTimes();
        EXPECT_EQ(90000, times.loginWindowMs);
        EXPECT_EQ(1000, times.reattemptAfterFailureMs);
        EXPECT_EQ(200, times.reattemptAfterEntityIdMs);
        EXPECT_EQ(7000, times.signedOutMessageMs);
        QSignalSpy loggingIn(h.login, &NDControllerLogin::SigShowLoggingIn);
        // From NONE, start-up does three things: it sends one plugin message with the number 0,
        // moves to the automatic sign-in with its logging-in window, and starts the timer that
        // opens the login window if nothing comes of it.
        h.login->Startup();
        auto* message = h.Take<NDRequestResponsePluginMessage>(ND_REQUEST_TYPE_PLUGIN_MESSAGE);
        ASSERT_NE(nullptr, message);
        EXPECT_EQ(0, message->GetMessage());
        delete message;
        EXPECT_TRUE(h.Types().empty());
        EXPECT_EQ(kLoginAuto, h.login->GetPortalState());
        ASSERT_EQ(1, loggingIn.count());
        EXPECT_TRUE(loggingIn.at(0).at(0).toBool());
        EXPECT_TRUE(h.login->IsLoginWindowTimerActive());
        EXPECT_EQ(90000, h.login->GetLoginWindowTimerInterval());
        // Every showing of the login window stops it.
        h.login->ShowLoginWindow(nullptr, true);
        EXPECT_FALSE(h.login->IsLoginWindowTimerActive());
    }
    {
        LoginHarness h;
        // For a user who is signed out, start-up still sends its message and starts the timer, but
        // it leaves the state alone and shows no logging-in window.
        h.Reach(kLoginOut);
        QSignalSpy loggingIn(h.login, &NDControllerLogin::SigShowLoggingIn);
        h.login->Startup();
        // Read before the queue runs: the shortened timer may fire there.
        EXPECT_TRUE(h.login->IsLoginWindowTimerActive());
        EXPECT_EQ(20, h.login->GetLoginWindowTimerInterval());
        EXPECT_EQ(kLoginOut, h.login->GetPortalState());
        EXPECT_EQ(0, loggingIn.count());
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_PLUGIN_MESSAGE}, h.Types());
    }
    {
        // No session when it fires: NONE and the login window, not at the user's request.
        LoginHarness h;
        NDTestLogCapture capture;
        h.login->Startup();
        // Waits for the timer on the real clock. The 5000 ms are only the limit for a slow
        // machine; the timer itself is set to 20 ms.
        ASSERT_TRUE(NDTestWaitUntil([&] { return !h.login->IsLoginWindowTimerActive(); }, 5000));
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG,
                                "No indication from backend that we are logged in. So let us take "
                                "care of it"));
        EXPECT_EQ(kLoginNone, h.login->GetPortalState());
        EXPECT_TRUE(h.controller->IsLoginWindowShown());
        EXPECT_FALSE(h.controller->IsLoginWindowUserDriven());
    }
    {
        LoginHarness h;
        h.Reach(kLoginIn);
        h.controller->HideLoginWindow();
        NDTestLogCapture capture;
        h.login->Startup();
        // With a session in place, start-up sends no message, yet the timer is started all the
        // same. When it fires it finds the session, and the state and the hidden login window stay
        // as they are.
        EXPECT_TRUE(h.Types().empty());
        ASSERT_TRUE(NDTestWaitUntil([&] { return !h.login->IsLoginWindowTimerActive(); }, 5000));
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG, "Relax. We are already logged in"));
        EXPECT_EQ(kLoginIn, h.login->GetPortalState());
        EXPECT_FALSE(h.controller->IsLoginWindowShown());
    }
}

// A first start has nothing stored: the bridge answers the start's automatic sign-in with error
// 15 at once. The login window opens for it then, not when the start's timer runs out, no sign-in
// is sent, the logging-in window goes, and nothing is logged as having gone wrong.
TEST(NDControllerLoginStartUp, NothingStoredOpensTheLoginWindowAtOnce)
{
    // The real times: only the answer can open the window within the test.
    LoginHarness h(NDControllerLoginTimes{});
    // Connected before start-up, so that its first entry is the showing by the start and its last
    // the hiding by the answer.
    QSignalSpy loggingIn(h.login, &NDControllerLogin::SigShowLoggingIn);
    h.login->Startup();
    // The message of the start is taken out and freed, so that the list of types checked further
    // down holds only what the answer caused.
    delete h.Take<NDRequestResponsePluginMessage>(ND_REQUEST_TYPE_PLUGIN_MESSAGE);
    ASSERT_FALSE(h.controller->IsLoginWindowShown());
    NDTestLogCapture capture;
    auto* answer = new NDRequestResponseLogin(QString(), QString(), QString(), true, true);
    // Marks the answer as failed with error 15, which is handled apart from the other failures:
    // nothing is logged as a warning or an error, where a refused sign-in logs "Error in login".
    answer->SetFailed(15);
    // Read before the answer is handed over, because a failed answer is not kept and must not be
    // touched afterwards.
    const int id = answer->GetRequestId();
    h.Answer(answer);
    EXPECT_TRUE(h.controller->IsLoginWindowShown());
    EXPECT_FALSE(h.controller->IsLoginWindowUserDriven());
    EXPECT_EQ(id, h.controller->GetLoginWindowAnswerId());
    // Opening the login window stops the start's timer, so it cannot fire later and put the state
    // back to NONE under the user's hands.
    EXPECT_FALSE(h.login->IsLoginWindowTimerActive());
    ASSERT_NE(nullptr, h.controller->GetLoginWindow());
    // Error 15 leaves the login window with status 1. The failures in the certificate and proxy
    // test give 14, 2 or 13 instead, depending on their error.
    EXPECT_EQ(1, h.controller->GetLoginWindow()->GetStatus());
    // The logging-in window shown by the start is taken down again.
    ASSERT_FALSE(loggingIn.isEmpty());
    EXPECT_TRUE(loggingIn.first().at(0).toBool());
    EXPECT_FALSE(loggingIn.last().at(0).toBool());
    // No sign-in: only the portal history the login window lists.
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_PORTAL_HISTORY}, h.Types());
    EXPECT_EQ(std::vector<std::string>{}, NDTestLogMessages(capture, ND_LOG_ERROR));
    EXPECT_EQ(std::vector<std::string>{}, NDTestLogMessages(capture, ND_LOG_WARNING));
    EXPECT_TRUE(LoginLogged(capture, ND_LOG_INFO,
                            "Nothing stored to sign in with: the login window asks the user"));

    // The user turns to another window; the start's second pass (the bridge awake) answers the
    // same again: the login window shows it where it is and leaves the keyboard where it was.
    QWidget other;
    other.show();
    other.activateWindow();
    // activateWindow only asks the window system, which may act later or not at all. Setting the
    // active window directly gives the check below a definite start.
    QApplication::setActiveWindow(&other);
    ASSERT_EQ(&other, QApplication::activeWindow());
    auto* again = new NDRequestResponseLogin(QString(), QString(), QString(), true, true);
    again->SetFailed(15);
    h.Answer(again);
    EXPECT_TRUE(h.controller->GetLoginWindow()->isVisible());
    EXPECT_EQ(&other, QApplication::activeWindow());
}

TEST(NDControllerLoginPortal, HostPartsDecideWhetherPortalsDiffer)
{
    const struct
    {
        const char* logged;
        const char* other;
        bool different;
    } rows[] = {
        {"https://p.test/services", "p.test/services", false},
        {"p.test/services", "https://p.test/services", false},
        {"https://p.test", "https://P.test", true},
        {"https://p.test", "https://q.test", true},
        {"https://p.test//x", "http://p.test//y", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.other);
        LoginHarness h;
        h.login->SetLoggedPortal(QString::fromLatin1(row.logged));
        EXPECT_EQ(row.different, h.login->IsDifferentPortal(QString::fromLatin1(row.other)));
    }
    EXPECT_EQ("", NDControllerLogin::PortalHostPart(QString()).toStdString());
    EXPECT_EQ("b", NDControllerLogin::PortalHostPart(QStringLiteral("a//b//c")).toStdString());
    EXPECT_EQ("x", NDControllerLogin::PortalHostPart(QStringLiteral("x")).toStdString());
    // Nothing logged yet: any address with a host part differs.
    LoginHarness h;
    EXPECT_TRUE(h.login->IsDifferentPortal(QStringLiteral("https://p.test")));
    // With nothing logged and an empty address both host parts are empty, and equal texts are not
    // a different portal.
    EXPECT_FALSE(h.login->IsDifferentPortal(QString()));
}

// The rows show how a successful answer is sorted. Response kind 2, a guest sign-in or sign-in
// source 2 leads to an external state even when the answer is marked automatic; the others end
// signed in. The secure flag then picks the secure state of the two.
TEST(NDControllerLoginAnswers, SuccessesByKind)
{
    const struct
    {
        const char* name;
        bool automatic;
        bool secure;
        // Kind 0 is an ordinary answer, kind 2 a finished external sign-in. Kind 1, an external
        // sign-in that has only started, has its own test further down.
        int responseKind;
        bool guest;
        int signInSource;
        NDControllerPortalState state;
        // Whether the answer stays as the pending login until the first contacts arrive. An
        // external sign-in does not wait for contacts, so its answer is freed at once.
        bool kept;
    } rows[] = {
        {"automatic", true, false, 0, false, 3, kLoginIn, true},
        {"automatic, secure", true, true, 0, false, 3, ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE,
         true},
        {"typed", false, false, 0, false, 3, kLoginIn, true},
        {"typed, secure", false, true, 0, false, 3, ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE,
         true},
        {"external, marked automatic", true, false, 2, false, 3,
         ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, false},
        {"external, typed, secure", false, true, 2, false, 3,
         ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE, false},
        {"automatic guest sign-in", true, false, 0, true, 3,
         ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, false},
        {"automatic, handed over by a browser", true, false, 0, false, 2,
         ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        LoginHarness h;
        QPointer<QWidget> secondary = new QWidget;
        h.controller->SetSecondaryWindow(secondary);
        // Opened by the program, not by the user. Only then may a successful automatic sign-in
        // close it again; the test after the next shows the other case.
        h.controller->ShowLoginWindow(nullptr, false);
        NDRequestResponseLogin* answer = h.SignIn(row.automatic);
        ASSERT_NE(nullptr, answer);
        EXPECT_EQ(row.automatic ? kLoginAuto : ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL,
                  h.login->GetPortalState());
        FillLoginAnswer(answer, 1, 0, row.secure);
        answer->SetResponseKind(row.responseKind);
        answer->SetGuestLogin(row.guest);
        answer->SetSignInSource(row.signInSource);
        // The external rows free the answer while it is handled, so the id is read now and the
        // object is watched through a QPointer.
        const int id = answer->GetRequestId();
        QPointer<NDRequestResponse> alive(answer);
        // Declared after the harness, so it is destroyed before the harness makes its final count
        // of live requests.
        NDRequestResponsePromptForRoomLink link;
        h.controller->ShowRoomLinkAsGuestWindow(&link, false);
        h.Answer(answer);
        EXPECT_EQ(row.state, h.login->GetPortalState());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, h.controller->GetActionState());
        // A typed sign-in that succeeds takes the room-link window away.
        EXPECT_EQ(row.automatic || row.responseKind != 0,
                  h.controller->GetRoomLinkAsGuestWindow()->isVisible());
        EXPECT_EQ("https://p.test", h.login->GetLoggedPortal().toStdString());
        EXPECT_EQ("User One", h.login->GetDisplayName().toStdString());
        EXPECT_EQ("Tenant", h.login->GetTenant().toStdString());
        EXPECT_EQ(row.kept, !alive.isNull());
        EXPECT_EQ(row.kept ? alive.data() : nullptr, h.login->GetPendingLogin());
        // Only the signed-in states ask for the contacts. The external rows expect the bridge to
        // have nothing at all.
        const bool signedIn =
            row.state == kLoginIn || row.state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
        EXPECT_EQ(
            signedIn ? std::vector<int>{ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS} : std::vector<int>{},
            h.Types());
        if (signedIn)
        {
            EXPECT_EQ("user1", h.login->GetUserName().toStdString());
        }
        if (row.automatic && row.responseKind == 0 && !row.guest && row.signInSource != 2)
        {
            // Shown by the program: hidden again, and the window beside it goes.
            EXPECT_FALSE(h.controller->IsLoginWindowShown());
            EXPECT_TRUE(secondary.isNull());
        }
        // Only an ordinary typed sign-in is passed on to the login window. The other answers are
        // dealt with inside the login sub-controller.
        EXPECT_EQ(
            !row.automatic && row.responseKind == 0 ? std::vector<int>{id} : std::vector<int>{},
            h.handedToLoginWindow);
        // Where the controller has deleted the window already the QPointer is null, and deleting
        // null does nothing. In the other rows the test still owns the window.
        delete secondary.data();
    }
}

// A sign-in that succeeds while a call goes on leaves the program in its call, on both roads it
// comes by: a sign-in answered directly (the program signs in again once the services are back
// after an outage the call outlived, or the user does from the login window), or, after a lost
// manager link, the library's external notice followed by the session's signed-in answer,
// automatic or (the user's own answer object handed back) typed. Otherwise a quit would no longer
// leave the call, the tray would bring the contacts instead of the call window, and the end of an
// external conference would be made of it (putting the session before a guest join back). Outside
// a call the user is signed in and idle.
TEST(NDControllerLoginAnswers, ASignInDuringACallLeavesTheProgramInIt)
{
    enum Road
    {
        kDirect,
        kAfterExternalNotice
    };
    // Every action state in a call has to come out as it went in, on either road. Signed out and
    // idle becomes signed in and idle, and a user who is idle already stays so.
    const struct
    {
        Road road;
        bool automatic;
        NDControllerActionState before;
        NDControllerActionState after;
    } rows[] = {
        {kDirect, true, ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM,
         ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM},
        {kDirect, true, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL,
         ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL},
        {kDirect, true, ND_CONTROLLER_ACTION_STATE_IN_ROOM, ND_CONTROLLER_ACTION_STATE_IN_ROOM},
        {kDirect, true, ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE,
         ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE},
        {kDirect, false, ND_CONTROLLER_ACTION_STATE_IN_ROOM, ND_CONTROLLER_ACTION_STATE_IN_ROOM},
        {kDirect, false, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL,
         ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL},
        {kDirect, true, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
        {kDirect, false, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
        {kAfterExternalNotice, true, ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM,
         ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM},
        {kAfterExternalNotice, true, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL,
         ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL},
        {kAfterExternalNotice, true, ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM},
        {kAfterExternalNotice, true, ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE,
         ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE},
        {kAfterExternalNotice, true, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
        {kAfterExternalNotice, false, ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM,
         ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM},
        {kAfterExternalNotice, false, ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL,
         ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL},
        {kAfterExternalNotice, false, ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM},
        {kAfterExternalNotice, false, ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE,
         ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE},
        {kAfterExternalNotice, false, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message()
                     << (row.road == kDirect ? "direct, " : "after the external notice, ")
                     << (row.automatic ? "automatic, " : "typed, ") << "action state "
                     << row.before);
        LoginHarness h;
        // This road starts from a finished sign-in. Its request for the contacts is dropped, so
        // that the request looked for at the end has to come from the second sign-in.
        if (row.road == kAfterExternalNotice)
        {
            // Signed in before the link was lost.
            NDRequestResponseLogin* first = h.SignIn(false);
            ASSERT_NE(nullptr, first);
            FillLoginAnswer(first, 1);
            h.Answer(first);
            ASSERT_EQ(kLoginIn, h.login->GetPortalState());
            h.Drop();
        }
        // Set after the first sign-in, since a sign-in outside a call makes the action state idle
        // and signed in and would overwrite the value of the row.
        h.controller->SetActionState(row.before);
        ASSERT_EQ(row.before, h.controller->GetActionState());
        NDTestLogCapture capture;
        if (row.road == kDirect)
        {
            NDRequestResponseLogin* answer = h.SignIn(row.automatic);
            ASSERT_NE(nullptr, answer);
            FillLoginAnswer(answer, 1);
            h.Answer(answer);
        }
        else
        {
            // Nothing was asked for here: the notice is made by the test, not taken from the
            // bridge. Kind 2 moves the portal state to external for a moment, and the action state
            // is checked at that halfway point as well as at the end.
            auto* notice = new NDRequestResponseLogin(
                QStringLiteral("user1"), QString(), QStringLiteral("https://p.test"), false, true);
            FillLoginAnswer(notice, 1);
            notice->SetResponseKind(2);
            h.Answer(notice);
            EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, h.login->GetPortalState());
            EXPECT_EQ(row.after, h.controller->GetActionState());
            // A second object, as the notice was freed when it was handled. Its sign-in source is
            // 3 and not 2, because 2 marks a sign-in handed over by a browser and would leave the
            // program in the external state.
            auto* again =
                new NDRequestResponseLogin(QStringLiteral("user1"), QString(),
                                           QStringLiteral("https://p.test"), false, row.automatic);
            FillLoginAnswer(again, 1);
            again->SetSignInSource(3);
            h.Answer(again);
        }
        EXPECT_EQ(kLoginIn, h.login->GetPortalState());
        EXPECT_EQ(row.after, h.controller->GetActionState());
        // The log line is expected just for the rows that start in a call. It shows that the
        // action state was left alone on purpose and not merely set to the same value.
        EXPECT_EQ(NDIsInCallActionState(row.before),
                  LoginLogged(capture, ND_LOG_DEBUG, "Already in call state"));
        // The list is searched rather than compared as a whole: the guest join must be missing and
        // the request for the contacts must be there, even in the middle of a call.
        const std::vector<int> sent = h.Types();
        EXPECT_EQ(sent.end(),
                  std::find(sent.begin(), sent.end(), ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST));
        EXPECT_NE(sent.end(),
                  std::find(sent.begin(), sent.end(), ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS));
    }
}

TEST(NDControllerLoginAnswers, LoginWindowShownByTheUserStays)
{
    LoginHarness h;
    // The true marks the window as opened by the user. A sign-in the user did not make must not
    // close it, although the same answer closes a window the program opened.
    h.controller->ShowLoginWindow(nullptr, true);
    NDRequestResponseLogin* answer = h.SignIn(true);
    ASSERT_NE(nullptr, answer);
    FillLoginAnswer(answer, 1);
    h.Answer(answer);
    EXPECT_EQ(kLoginIn, h.login->GetPortalState());
    EXPECT_TRUE(h.controller->IsLoginWindowShown());
}

TEST(NDControllerLoginAnswers, ExternalRepeatsAndStarts)
{
    LoginHarness h;
    // Makes an answer nobody asked for, marked automatic and of kind 2, for the same portal each
    // time. Only the secure flag varies, so the calls below differ in nothing else.
    auto external = [&](bool secure)
    {
        auto* answer = new NDRequestResponseLogin(QStringLiteral("u"), QStringLiteral("p"),
                                                  QStringLiteral("https://p.test"), false, true);
        FillLoginAnswer(answer, 1, 0, secure);
        answer->SetResponseKind(2);
        h.Answer(answer);
    };
    external(false);
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, h.login->GetPortalState());
    {
        NDTestLogCapture capture;
        QSignalSpy states(h.login, &NDControllerLogin::SigPortalStateChanged);
        // The same portal and the same state make this a repeat, which is ignored without a
        // signal. The secure answer that follows has the same portal but leads to another state,
        // so it counts.
        external(false);
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG,
                                "Ignore since portal and state have not changed (https://p.test)"));
        EXPECT_EQ(0, states.count());
    }
    external(true);
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE, h.login->GetPortalState());

    // In a call the action state stays.
    h.Reach(kLoginNone);
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
    {
        NDTestLogCapture capture;
        // The logged portal is still the same, but the state went back to NONE, so this is no
        // repeat and the answer is handled in full.
        external(false);
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG, "Already in call state"));
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IN_ROOM, h.controller->GetActionState());
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, h.login->GetPortalState());
    }
    // A started external sign-in only moves to 3, whatever its status.
    for (const int status : {1, 2})
    {
        // Back to NONE for each status, or the second pass would find the state set by the first
        // and prove nothing.
        h.Reach(kLoginNone);
        NDTestLogCapture capture;
        auto* started = new NDRequestResponseLogin(QStringLiteral("u"), QStringLiteral("p"),
                                                   QStringLiteral("https://p.test"), false, true);
        started->SetStatus(status);
        started->SetResponseKind(1);
        QPointer<NDRequestResponse> alive(started);
        h.Answer(started);
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG, "HandleLoginStarted for external login"));
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL, h.login->GetPortalState());
        EXPECT_TRUE(alive.isNull());
    }
}

TEST(NDControllerLoginAnswers, FailuresCertificatePromptAndProxy)
{
    // Error 6 is the certificate that is not recognised. With the setting "1" the user is asked:
    // Yes sends the same sign-in again, No turns the error into 17. With the setting "0" or absent
    // nobody is asked and it becomes 17 directly. Error 4 opens the web-proxy dialog. Errors 1 and
    // 3 fail as they are.
    const struct
    {
        const char* name;
        bool automatic;
        int error;
        const char* setting;  // general/ShowValidateCertificate, null for absent
        int box;              // -1 none shown, 0 No, 1 Yes
        const char* outcome;  // "resent", "failed", "proxy"
        int failedWith;       // the error the failed sign-in carries on
    } rows[] = {
        {"certificate, allowed, Yes", true, 6, "1", 1, "resent", 0},
        {"certificate, allowed, No", true, 6, "1", 0, "failed", 17},
        {"certificate, setting absent", true, 6, nullptr, -1, "failed", 17},
        {"certificate, setting 0", true, 6, "0", -1, "failed", 17},
        {"certificate, typed, Yes", false, 6, "1", 1, "resent", 0},
        {"certificate, typed, No", false, 6, "1", 0, "failed", 17},
        {"certificate, typed, setting absent", false, 6, nullptr, -1, "failed", 17},
        {"proxy, automatic", true, 4, nullptr, -1, "proxy", 4},
        {"proxy, typed", false, 4, nullptr, -1, "proxy", 4},
        {"refused, automatic", true, 1, nullptr, -1, "failed", 1},
        {"refused, typed", false, 1, nullptr, -1, "failed", 1},
        {"secure connection wanted, automatic", true, 3, nullptr, -1, "failed", 3},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDSettings()->clear();
        if (row.setting != nullptr)
            NDSettingsWrite(QStringLiteral("general"), QStringLiteral("ShowValidateCertificate"),
                            QString::fromLatin1(row.setting));
        LoginHarness h;
        // A deferred request that is not a join by link: only "failed" discards it.
        QPointer<NDRequestResponse> deferred = new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT);
        // The sub-controller does not own the deferred request, so the test keeps a QPointer to it
        // and deletes whatever is left at the end of the row.
        h.login->SetDeferredRequest(deferred);
        NDRequestResponseLogin* answer = h.SignIn(row.automatic);
        ASSERT_NE(nullptr, answer);
        // Neither sending the sign-in again nor waiting for the proxy dialog may move the portal
        // state, so the state before the answer is kept for comparison.
        const NDControllerPortalState before = h.login->GetPortalState();
        FillLoginAnswer(answer, 2, row.error);
        const int id = answer->GetRequestId();
        QPointer<NDRequestResponse> alive(answer);
        LoginBoxSeen box;
        // Arranged before the answer is handed over, because the question is asked while the
        // answer is being handled and would otherwise wait for a click.
        if (row.box >= 0)
            AnswerNextBox(&box, row.box == 1);
        NDTestLogCapture capture;
        h.Answer(answer);
        if (row.box >= 0)
        {
            EXPECT_EQ(1, box.mode);
            EXPECT_EQ(
                "Server certificate verification failed. Nabro could not validate the "
                "server's identity and cannot securely connect. Would you like to connect "
                "insecurely?",
                box.text.toStdString());
        }
        // When the configuration forbids the question, the log is the only place that tells why
        // the sign-in failed.
        if (row.error == 6 && row.box < 0)
        {
            EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR,
                                          "There is a certificate that we dont recognize. We are "
                                          "configured to fail"));
        }
        const std::string outcome = row.outcome;
        if (outcome == "resent")
        {
            // The resent request is the very object that came back as the answer, now carrying the
            // user's consent. It belongs to the test once taken, hence the delete.
            auto* again = h.Take<NDRequestResponseLogin>(ND_REQUEST_TYPE_LOGIN);
            ASSERT_EQ(alive.data(), again);
            EXPECT_TRUE(again->IsLoginDespiteServerIdentityNotVerified());
            EXPECT_EQ(before, h.login->GetPortalState());
            EXPECT_FALSE(h.controller->IsLoginWindowShown());
            EXPECT_TRUE(h.handedToLoginWindow.empty());
            delete again;
        }
        else if (outcome == "proxy")
        {
            EXPECT_EQ(before, h.login->GetPortalState());
            EXPECT_FALSE(h.controller->IsLoginWindowShown());
            EXPECT_TRUE(h.handedToLoginWindow.empty());
            // The web-proxy dialog waits with the sign-in, to hand it back when it closes.
            ASSERT_NE(nullptr, h.controller->GetWebProxyWindow());
            EXPECT_TRUE(h.controller->GetWebProxyWindow()->isVisible());
            ASSERT_FALSE(alive.isNull());
            EXPECT_EQ(alive.data(), h.controller->GetWebProxyWindow()->GetRequest());
            // The sign-in waits with the dialog and not as the pending login, which is reserved
            // for successful answers.
            EXPECT_NE(alive.data(), h.login->GetPendingLogin());
            EXPECT_FALSE(deferred.isNull());
            // Only the dialog's read of the stored credentials reaches the bridge.
            ASSERT_TRUE(NDTestWaitUntil([&] { return !h.Types().empty(); }, 20000));
            EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_WEB_PROXY}, h.Types());
            // The dialog is still open and has not handed the sign-in back, so the test frees it
            // to keep the harness's count even.
            delete alive.data();
        }
        else
        {
            EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED, h.login->GetPortalState());
            EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR,
                                          "Logging in failed.Setting Portal state to "
                                          "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED"));
            EXPECT_TRUE(h.controller->IsLoginWindowShown());
            EXPECT_EQ(id, h.controller->GetLoginWindowAnswerId());
            // After a typed sign-in the window counts as the user's own, after an automatic one as
            // the program's. The latter can be closed again by a later automatic success.
            EXPECT_EQ(!row.automatic, h.controller->IsLoginWindowUserDriven());
            // A typed failure goes to the login window through the signal. An automatic failure is
            // not sent that way; the window gets the answer when it is shown, as the status check
            // below confirms.
            EXPECT_EQ(row.automatic ? std::vector<int>{} : std::vector<int>{id},
                      h.handedToLoginWindow);
            EXPECT_EQ(row.automatic ? std::vector<int>{} : std::vector<int>{row.failedWith},
                      h.handedErrors);
            // The window shown after an automatic sign-in is told the same error.
            if (row.automatic)
            {
                ASSERT_NE(nullptr, h.controller->GetLoginWindow());
                // Error 17 gives status 14, error 1 gives 2, and error 3, the only other one to
                // get here, gives 13.
                EXPECT_EQ(row.failedWith == 17  ? 14
                          : row.failedWith == 1 ? 2
                                                : 13,
                          h.controller->GetLoginWindow()->GetStatus());
            }
            // Of the failed rows only the automatic ones discard the waiting request. A typed
            // failure leaves it in place.
            EXPECT_EQ(row.automatic, deferred.isNull());
            EXPECT_EQ(row.automatic ? std::vector<int>{ND_REQUEST_TYPE_PORTAL_HISTORY}
                                    : std::vector<int>{},
                      h.Types());
            EXPECT_TRUE(alive.isNull());
        }
        // The error is logged as it ends up, so a refused certificate appears as 17 and not as the
        // 6 that came in. The resent rows are exempt, since their sign-in is still going on.
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR,
                                      "Error in login=" + std::to_string(row.failedWith)) ||
                    outcome == "resent");
        delete deferred.data();
    }
    NDSettings()->clear();
}

TEST(NDControllerLoginRoomLinks, InternalSignInSendsTheLinkOrFallsBack)
{
    auto link = []
    {
        // Not signed in and in need of a sign-in: together these make the controller hold the join
        // back as the deferred request and start a sign-in with the link's own name and password.
        auto* join = new NDRequestResponseJoinLinkAsUser();
        join->SetPortal(QStringLiteral("https://q.test"));
        join->SetRoomKey(QStringLiteral("RoomKey1"));
        join->SetUserName(QStringLiteral("linkuser"));
        join->SetPassword(QStringLiteral("linkpw"));
        join->SetLoggedIn(false);
        join->SetLoginNeeded(true);
        return join;
    };
    // The link's join asks for the sign-in through the controller; "direct" calls the sign-in
    // itself, with no join waiting.
    for (const std::string mode : {"success", "refused", "direct"})
    {
        SCOPED_TRACE(mode);
        const bool succeeds = mode == "success";
        LoginHarness h;
        QSignalSpy loggingIn(h.login, &NDControllerLogin::SigShowLoggingIn);
        QSignalSpy started(h.login, &NDControllerLogin::SigStartedInternalLogin);
        QSignalSpy trayStart(h.controller, &NDController::StartTrayIconLoginAnimation);
        QSignalSpy trayStop(h.controller, &NDController::StopTrayIconLoginAnimation);
        QPointer<NDRequestResponse> deferred;
        if (mode == "direct")
        {
            EXPECT_TRUE(h.login->StartInternalLogin(QStringLiteral("linkuser"),
                                                    QStringLiteral("linkpw"),
                                                    QStringLiteral("https://q.test"), false, true));
        }
        else
        {
            NDRequestResponseJoinLinkAsUser* join = link();
            // Kept before the controller gets the join, as the refused mode deletes it.
            deferred = join;
            h.controller->OnRequest(join);
        }
        auto* login = h.Take<NDRequestResponseLogin>(ND_REQUEST_TYPE_LOGIN);
        ASSERT_NE(nullptr, login);
        EXPECT_TRUE(login->IsInternalLogin());
        EXPECT_TRUE(login->IsAutoLogin());
        EXPECT_FALSE(login->IsPortalHistoryRefresh());
        EXPECT_EQ("linkuser", login->GetUserName().toStdString());
        EXPECT_EQ("https://q.test", login->GetPortal().toStdString());
        EXPECT_EQ(kLoginAuto, h.login->GetPortalState());
        // The state is the same automatic one that start-up uses, but a sign-in for a link does
        // not show the logging-in window. The tray animation and SigStartedInternalLogin announce
        // it instead.
        EXPECT_EQ(0, loggingIn.count());
        EXPECT_EQ(1, trayStart.count());
        ASSERT_EQ(1, started.count());
        EXPECT_EQ("https://q.test", started.at(0).at(0).toString().toStdString());
        EXPECT_EQ("linkuser", started.at(0).at(1).toString().toStdString());
        // Holds in every mode: in the direct one the QPointer is empty and no request is deferred.
        EXPECT_EQ(deferred.data(), h.login->GetDeferredRequest());
        if (mode == "direct")
        {
            delete login;
            continue;
        }
        FillLoginAnswer(login, succeeds ? 1 : 2, succeeds ? 0 : 1);
        h.Answer(login);
        if (succeeds)
        {
            EXPECT_EQ(kLoginIn, h.login->GetPortalState());
            // The link goes on now; the contacts follow.
            const std::vector<NDRequestResponse*> sent = h.Settle();
            ASSERT_EQ(2u, sent.size());
            EXPECT_EQ(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS, sent[0]->GetRequestType());
            EXPECT_EQ(deferred.data(), sent[1]);
            EXPECT_EQ(nullptr, h.login->GetDeferredRequest());
        }
        else
        {
            EXPECT_TRUE(deferred.isNull());
            // A refused sign-in for a link stays in the automatic state, unlike an ordinary
            // automatic failure, which goes to LOGGING_IN_FAILED and opens the login window. Here
            // the guest window takes over instead.
            EXPECT_EQ(kLoginAuto, h.login->GetPortalState());
            EXPECT_EQ(1, trayStop.count());
            EXPECT_FALSE(h.controller->IsLoginWindowShown());
            EXPECT_TRUE(h.Types().empty());
            // The room-link window offers the room as a guest, for the link that waited.
            NDRoomLinkAsGuest* window = h.controller->GetRoomLinkAsGuestWindow();
            ASSERT_NE(nullptr, window);
            EXPECT_TRUE(window->isVisible());
            // The join is deleted by now, so the portal and the room key read here are the
            // window's own copies.
            EXPECT_EQ("https://q.test", window->GetPortal().toStdString());
            EXPECT_EQ("RoomKey1", window->GetRoomKey().toStdString());
            // The show reported the refused credentials.
            EXPECT_TRUE(window->IsErrorStylePending());
            EXPECT_FALSE(window->IsAlreadyLoggedIn());
        }
    }
}

TEST(NDControllerLoginRoomLinks, GuestLinkAnswers)
{
    LoginHarness h;
    h.login->SetLoggedPortal(QStringLiteral("https://p.test"));
    // The result decides first: anything but 0 ends the handling. With 0 the portal is compared by
    // host part with the logged one, and only a different portal changes the state.
    auto guest = [](int result, const char* portal)
    {
        auto* answer = new NDRequestResponseJoinLinkAsGuest();
        answer->SetResult(result);
        answer->SetPortal(QString::fromLatin1(portal));
        answer->SetGuestName(QStringLiteral("Guest Name"));
        return answer;
    };
    {
        NDTestLogCapture capture;
        NDRequestResponseJoinLinkAsGuest* answer = guest(3, "https://q.test");
        h.login->HandleResponseGuestLink(answer);
        // HandleResponseGuestLink leaves the answer to its caller, which is the test here. The two
        // answers that come through the bridge are freed by the controller.
        delete answer;
        EXPECT_TRUE(
            LoginLogged(capture, ND_LOG_DEBUG, "Guest link has error so nothing to do. Reason=3"));
        EXPECT_EQ(kLoginNone, h.login->GetPortalState());
    }
    {
        NDTestLogCapture capture;
        QPointer<NDRequestResponse> alive = guest(0, "p.test");
        h.Answer(alive);
        EXPECT_TRUE(alive.isNull());
        EXPECT_TRUE(
            LoginLogged(capture, ND_LOG_DEBUG, "Ignore since portal has not changed (p.test)"));
        EXPECT_EQ(kLoginNone, h.login->GetPortalState());
        EXPECT_EQ("", h.login->GetUserName().toStdString());
    }
    {
        NDTestLogCapture capture;
        QPointer<NDRequestResponse> alive = guest(0, "https://q.test");
        h.Answer(alive);
        EXPECT_TRUE(alive.isNull());
        EXPECT_TRUE(LoginLogged(capture, ND_LOG_INFO,
                                "Updated credentials for client guest link (Guest Name, "
                                "https://q.test)"));
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, h.login->GetPortalState());
        // A guest has no separate display name, so the one name fills both fields.
        EXPECT_EQ("Guest Name", h.login->GetUserName().toStdString());
        EXPECT_EQ("Guest Name", h.login->GetDisplayName().toStdString());
        EXPECT_EQ("https://q.test", h.login->GetLoggedPortal().toStdString());
    }
}

namespace
{
// Closes every message box that opens while it lives, keeping their texts.
class LoginModalWatch
{
public:
    LoginModalWatch()
    {
        // Polls instead of waiting for one window, because the tests do not know whether a box
        // will come. The timer goes on firing in the nested event loop of a modal box, which is
        // what lets a blocked call return.
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout,
                         [this]
                         {
                             auto* box =
                                 qobject_cast<NDMessageBox*>(QApplication::activeModalWidget());
                             // A box that is not visible yet is left for the next tick, so that
                             // its texts are read and its button is used only once it is up.
                             if (box == nullptr || !box->isVisible())
                                 return;
                             for (QLabel* label : box->findChildren<QLabel*>())
                                 if (!label->text().isEmpty())
                                     texts.push_back(label->text().toStdString());
                             box->OnClickYes();
                         });
        timer.start();
    }
    QTimer timer;
    std::vector<std::string> texts;
};

// A banner record of the client library with the attempts given as (result, address, time).
QSharedPointer<NDRequestResponseLoginWelcomeBanner> LoginBannerRecord(
    const QString& text, const std::vector<std::array<const char*, 3>>& attempts)
{
    using B = NDRequestResponseLoginWelcomeBanner;
    // The bytes start as zeros, so each text copied in below is ended by the zero after it
    // although strlen leaves the terminator out.
    std::vector<std::byte> record(B::kRecordSize);
    const quint32 count = quint32(attempts.size());
    std::memcpy(record.data() + B::kAttemptCountOffset, &count, sizeof count);
    // The texts lie one after the other, three for each attempt. The address of the second attempt
    // (i = 1, field = 1) is slot 1 * 3 + 1 = 4, counted from kAttemptsOffset in steps of
    // kShortTextSize.
    for (size_t i = 0; i < attempts.size(); ++i)
        for (size_t field = 0; field < 3; ++field)
            std::memcpy(record.data() + B::kAttemptsOffset + (i * 3 + field) * B::kShortTextSize,
                        attempts[i][field], std::strlen(attempts[i][field]));
    auto banner = QSharedPointer<B>::create(std::span<const std::byte>(record));
    // The banner text is set on the object and is not part of the record built above, which holds
    // only the attempts.
    banner->SetLoginBannerText(text);
    return banner;
}

std::string LoginPythonTime(const char* arguments)
{
    // Python's strftime serves as an independent reference for the format of the attempt times. If
    // the program cannot be started or takes longer than 10 seconds, the result is "<error>",
    // which equals no expected text, so the test fails rather than passing on nothing.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import datetime;print(datetime.datetime(%1).strftime("
                                 "\"%m/%d/%Y %I:%M:%S %p\"))")
                      .arg(QString::fromLatin1(arguments))});
    if (!python.waitForFinished(10000))
        return "<error>";
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed().toStdString();
}
}  // namespace

// The portal's own sign-out is said once to a signed-in user, never when there was no session.
TEST(NDControllerLoginStates, ServerSignOutIsSaidOnlyToASignedInUser)
{
    const struct
    {
        NDControllerPortalState state;
        bool said;
    } rows[] = {
        {ND_CONTROLLER_PORTAL_STATE_NONE, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, true},
        {ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(int(row.state));
        LoginHarness h;
        h.Reach(row.state);
        h.Drop();
        ASSERT_EQ(row.state, h.login->GetPortalState());
        // Created after the start state is reached and drained, so that only a box caused by the
        // sign-out itself is recorded.
        LoginModalWatch watch;
        h.controller->OnServerSignOut();
        // The whole list is compared, so a message shown twice fails as well as one that is
        // missing.
        EXPECT_EQ(watch.texts, row.said ? std::vector<std::string>{"You were logged out from the "
                                                                   "NabroPortal"}
                                        : std::vector<std::string>{});
    }
}

TEST(NDControllerLoginBanners, AttemptTimesAsPythonWritesThem)
{
    // The clock time is kept as written, whatever the zone offset: 00:30:59 with -05:00 stays half
    // past midnight on the same day. The milliseconds are cut off and not rounded, so 23:59:01.999
    // gives 11:59:01 PM. A text that is no date gives an empty one.
    const struct
    {
        const char* portal;
        const char* python;  // datetime arguments, null for an empty text
    } rows[] = {
        {"2015-03-04T05:06:07.890+01:00", "2015,3,4,5,6,7"},
        {"2015-03-04T05:06:07.890", "2015,3,4,5,6,7"},
        {"2015-03-04T05:06:07.890Z", "2015,3,4,5,6,7"},
        {"2020-12-31T00:30:59.000-05:00", "2020,12,31,0,30,59"},
        {"2021-07-01T12:05:09.123+00:00", "2021,7,1,12,5,9"},
        {"2021-07-01T23:59:01.999+02:00", "2021,7,1,23,59,1"},
        {"not a date at all, not at all", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.portal);
        const std::string expected = row.python != nullptr ? LoginPythonTime(row.python) : "";
        EXPECT_EQ(expected,
                  NDControllerLogin::BannerAttemptTimeText(QString::fromLatin1(row.portal))
                      .toStdString());
    }
    // Checks the reference itself against a literal text, so that the rows above do not rest on
    // Python alone.
    EXPECT_EQ("03/04/2015 05:06:07 AM", LoginPythonTime("2015,3,4,5,6,7"));
}

TEST(NDControllerLoginBanners, DialogHoldsTheAnswerUntilAcknowledged)
{
    LoginHarness h;
    NDRequestResponseLogin* answer = h.SignIn(false);
    ASSERT_NE(nullptr, answer);
    FillLoginAnswer(answer, 1);
    // The flag tells that the portal wants this banner put up, not that it was. The welcome flag
    // stays off here, which is why no table of attempts is expected in the dialog.
    answer->SetLoginBannerShown(true);
    answer->SetLoginWelcomeBanner(
        LoginBannerRecord(QStringLiteral("<b>Authorized use only</b>"), {}));
    const int id = answer->GetRequestId();
    QSignalSpy loggingIn(h.login, &NDControllerLogin::SigShowLoggingIn);
    h.Answer(answer);
    QPointer<QDialog> dialog = h.login->GetBannerDialog();
    ASSERT_FALSE(dialog.isNull());
    // The answer was a success, but the sign-in is held at the banner: the state is still the
    // manual one, the login window has heard nothing, and the answer waits as the pending login.
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL, h.login->GetPortalState());
    EXPECT_EQ(answer, h.login->GetPendingLogin());
    EXPECT_TRUE(h.handedToLoginWindow.empty());
    EXPECT_FALSE(h.controller->IsLoginWindowShown());
    ASSERT_GE(loggingIn.count(), 1);
    EXPECT_FALSE(loggingIn.last().at(0).toBool());
    EXPECT_TRUE(dialog->isVisible());
    // The dialog is not modal, so handling the answer returns and the program keeps running. Going
    // on with the sign-in is left to the button.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ("NabroDesktop\u2122", dialog->windowTitle().toStdString());
    ASSERT_NE(nullptr, dialog->layout());
    EXPECT_EQ(QMargins(15, 15, 15, 15), dialog->layout()->contentsMargins());
    const auto messages = dialog->findChildren<NDDisaBannerMessageWidget*>();
    ASSERT_EQ(1, messages.size());
    EXPECT_EQ("<b>Authorized use only</b>", messages[0]->GetMessage().toStdString());
    EXPECT_TRUE(dialog->findChildren<NDDISALastIPWidget*>().isEmpty());
    const auto buttons = dialog->findChildren<NDDisaButton*>();
    ASSERT_EQ(1, buttons.size());
    EXPECT_EQ("Acknowledge", buttons[0]->text().toStdString());
    // No contacts are asked for before the acknowledgement; the request appears only after the
    // click.
    EXPECT_TRUE(h.Types().empty());

    buttons[0]->click();
    // The dialog is deleted later and not inside its own button's click, so the deletion is forced
    // here before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(nullptr, h.login->GetBannerDialog());
    EXPECT_EQ(kLoginIn, h.login->GetPortalState());
    EXPECT_EQ(std::vector<int>{id}, h.handedToLoginWindow);
    // The acknowledged flag goes on and the banner flag goes off, so the same answer can take the
    // normal road a second time without opening the dialog again. It is still alive here because
    // it remains the pending login until the contacts arrive.
    EXPECT_TRUE(answer->IsBannerAcknowledged());
    EXPECT_FALSE(answer->IsLoginBannerShown());
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}, h.Types());
}

TEST(NDControllerLoginBanners, WhenTheDialogShowsAndWhatItHolds)
{
    {
        // Both banners: the table, one row per attempt.
        LoginHarness h;
        NDRequestResponseLogin* answer = h.SignIn(false);
        FillLoginAnswer(answer, 1);
        answer->SetLoginBannerShown(true);
        answer->SetWelcomeBannerShown(true);
        answer->SetLoginWelcomeBanner(
            LoginBannerRecord(QStringLiteral("Banner"),
                              {{"Success", "192.0.2.1", "2015-03-04T05:06:07.890+01:00"},
                               {"Failure", "198.51.100.7", "2021-07-01T12:05:09.123+00:00"}}));
        h.Answer(answer);
        ASSERT_NE(nullptr, h.login->GetBannerDialog());
        const auto tables = h.login->GetBannerDialog()->findChildren<NDDISALastIPWidget*>();
        ASSERT_EQ(1, tables.size());
        const auto& entries = tables[0]->GetEntries();
        // The rows keep the order of the record, and the times are converted to the form the
        // dialog shows.
        ASSERT_EQ(2u, entries.size());
        EXPECT_EQ("Success", entries[0].result.toStdString());
        EXPECT_EQ("192.0.2.1", entries[0].sourceIPAddress.toStdString());
        EXPECT_EQ("03/04/2015 05:06:07 AM", entries[0].time.toStdString());
        EXPECT_EQ("Failure", entries[1].result.toStdString());
        EXPECT_EQ("07/01/2021 12:05:09 PM", entries[1].time.toStdString());
        EXPECT_EQ(1, h.login->GetBannerDialog()->findChildren<NDDisaBannerMessageWidget*>().size());
    }
    // The dialog needs a successful answer that was not acknowledged yet. A typed sign-in then
    // shows it whatever the setting says; an automatic one does not when the setting is "0". An
    // absent setting counts as yes.
    const struct
    {
        const char* name;
        bool automatic;
        int status;
        bool acknowledged;
        const char* always;  // general/DoWeAlwaysShowBanner, null for absent
        bool shown;
    } rows[] = {
        {"acknowledged", false, 1, true, nullptr, false},
        {"failed", false, 2, false, nullptr, false},
        {"automatic, always 0", true, 1, false, "0", false},
        {"automatic, always absent", true, 1, false, nullptr, true},
        {"automatic, always 1", true, 1, false, "1", true},
        {"typed, always 0", false, 1, false, "0", true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDSettings()->clear();
        if (row.always != nullptr)
            NDSettingsWrite(QStringLiteral("general"), QStringLiteral("DoWeAlwaysShowBanner"),
                            QString::fromLatin1(row.always));
        LoginHarness h;
        NDRequestResponseLogin* answer = h.SignIn(row.automatic);
        FillLoginAnswer(answer, row.status, row.status == 1 ? 0 : 1);
        answer->SetLoginBannerShown(true);
        answer->SetWelcomeBannerShown(true);
        answer->SetBannerAcknowledged(row.acknowledged);
        h.Answer(answer);
        EXPECT_EQ(row.shown, h.login->GetBannerDialog() != nullptr);
        // Without a dialog a successful sign-in must not wait: it goes straight to the signed-in
        // state.
        if (!row.shown && row.status == 1)
        {
            EXPECT_EQ(kLoginIn, h.login->GetPortalState());
        }
    }
    NDSettings()->clear();
    {
        LoginHarness h;
        NDTestLogCapture capture;
        // There is no pending login here, so the call finds nothing to resume and only writes an
        // error to the log.
        h.login->OnBannerAcknowledge();
        EXPECT_TRUE(
            NDTestLoggedStart(capture, ND_LOG_ERROR, "No saved login to resume after acknowledge"));
    }
}

// The banners are acknowledged once per sign-in the user makes: the automatic sign-ins after a
// lost connection do not put them up again; signing out and in again does.
TEST(NDControllerLoginBanners, AcknowledgedOncePerSignInTheUserMade)
{
    NDSettings()->clear();
    LoginHarness h;
    // Runs one complete sign-in, acknowledges the banner if it came up, and tells whether it did.
    // Either way the user ends up signed in, so the calls can follow one another.
    auto signIn = [&](bool automatic)
    {
        NDRequestResponseLogin* answer = h.SignIn(automatic);
        // An EXPECT because the lambda returns a value: a fatal ASSERT may be used only in a
        // function that returns nothing.
        EXPECT_NE(nullptr, answer);
        FillLoginAnswer(answer, 1);
        answer->SetLoginBannerShown(true);
        answer->SetWelcomeBannerShown(true);
        answer->SetLoginWelcomeBanner(LoginBannerRecord(QStringLiteral("Banner"), {}));
        h.Answer(answer);
        const bool shown = h.login->GetBannerDialog() != nullptr;
        if (shown)
            h.login->OnBannerAcknowledge();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(kLoginIn, h.login->GetPortalState());
        h.Drop();
        return shown;
    };
    EXPECT_TRUE(signIn(false));
    // Two outages, two automatic sign-ins: no banner.
    EXPECT_FALSE(signIn(true));
    EXPECT_FALSE(signIn(true));
    h.controller->OnSignOutRequested();
    // Stands for the bridge's report of the sign-out. This pair of calls ends the session the
    // banner was acknowledged for; without it the typed sign-in below would not be the first of a
    // new session.
    h.login->OnSignedOut();
    h.Drop();
    EXPECT_TRUE(signIn(false));
}

TEST(NDControllerLoginBanners, ExternalSignInResumedAfterTheBanner)
{
    // The acknowledged answer takes the external road, which ends it: it is no longer pending.
    LoginHarness h;
    auto* answer = new NDRequestResponseLogin(QStringLiteral("u"), QStringLiteral("p"),
                                              QStringLiteral("https://p.test"), false, false);
    FillLoginAnswer(answer, 1);
    answer->SetResponseKind(2);
    answer->SetLoginBannerShown(true);
    QPointer<NDRequestResponse> alive(answer);
    h.Answer(answer);
    // The banner comes before the sorting by kind: even an external answer, which is otherwise
    // freed at once, waits as the pending login while the dialog is open.
    ASSERT_NE(nullptr, h.login->GetBannerDialog());
    EXPECT_EQ(answer, h.login->GetPendingLogin());
    h.login->OnBannerAcknowledge();
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, h.login->GetPortalState());
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(nullptr, h.login->GetPendingLogin());
}

// An automatic sign-in the portal answered with banners and which then fails (the client library
// finds nothing to sign in with at the manager: a start whose stored secrets are gone) takes its
// banners down: the login window that asks for the password is the only window left, and nothing
// remains that an acknowledgement could resume. The client library tells the failure in a new
// answer or in the one it answered with before.
TEST(NDControllerLoginBanners, FailedSignInTakesItsBannersDown)
{
    // With the same answer, the object that arrives with the failure is also the pending login, so
    // it has to be freed exactly once. With a new answer there are two objects to free.
    const struct
    {
        const char* name;
        bool sameAnswer;
        bool automatic;
    } rows[] = {
        {"automatic, failure in a new answer", false, true},
        {"automatic, failure in the same answer", true, true},
        {"typed, failure in a new answer", false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDSettings()->clear();
        LoginHarness h;
        NDRequestResponseLogin* answer = h.SignIn(row.automatic);
        ASSERT_NE(nullptr, answer);
        FillLoginAnswer(answer, 1);
        answer->SetLoginBannerShown(true);
        answer->SetWelcomeBannerShown(true);
        answer->SetLoginWelcomeBanner(LoginBannerRecord(QStringLiteral("Banner"), {}));
        QPointer<NDRequestResponse> alive(answer);
        h.Answer(answer);
        QPointer<QDialog> dialog = h.login->GetBannerDialog();
        ASSERT_FALSE(dialog.isNull());
        ASSERT_TRUE(dialog->isVisible());
        ASSERT_EQ(answer, h.login->GetPendingLogin());

        // In the new-answer rows the first answer is no longer touched by the test; only the
        // QPointer tells what became of it.
        NDRequestResponseLogin* failure =
            row.sameAnswer ? answer
                           : new NDRequestResponseLogin(QStringLiteral("user1"), QString(),
                                                        QStringLiteral("https://p.test"),
                                                        !row.automatic, row.automatic);
        failure->SetResponseKind(0);
        failure->SetFailed(15);
        h.Answer(failure);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_TRUE(dialog.isNull());
        EXPECT_EQ(nullptr, h.login->GetBannerDialog());
        EXPECT_EQ(nullptr, h.login->GetPendingLogin());
        // The answer the banners were kept for is freed with them (the harness counts the live
        // answers when it ends).
        EXPECT_TRUE(alive.isNull());
        // The failure moves the state on and opens the login window although the user never
        // acknowledged the banner.
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED, h.login->GetPortalState());
        EXPECT_TRUE(h.controller->IsLoginWindowShown());
    }
}

TEST(NDControllerLoginBanners, NewerBannerAnswerReplacesThePendingOne)
{
    LoginHarness h;
    // The secure flag tells the two sign-ins apart later on, and the banner texts tell their
    // dialogs apart.
    auto banner = [&](bool secure)
    {
        NDRequestResponseLogin* answer = h.SignIn(false);
        FillLoginAnswer(answer, 1, 0, secure);
        answer->SetLoginBannerShown(true);
        answer->SetLoginWelcomeBanner(
            LoginBannerRecord(secure ? QStringLiteral("second") : QStringLiteral("first"), {}));
        return answer;
    };
    NDRequestResponseLogin* first = banner(false);
    QPointer<NDRequestResponse> firstAlive(first);
    h.Answer(first);
    QPointer<QDialog> firstDialog = h.login->GetBannerDialog();
    ASSERT_FALSE(firstDialog.isNull());
    NDRequestResponseLogin* second = banner(true);
    h.Answer(second);
    // The first dialog is replaced during the second answer but deleted later, so the deletion is
    // forced before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstAlive.isNull());
    EXPECT_TRUE(firstDialog.isNull());
    EXPECT_EQ(second, h.login->GetPendingLogin());
    ASSERT_NE(nullptr, h.login->GetBannerDialog());
    const auto messages = h.login->GetBannerDialog()->findChildren<NDDisaBannerMessageWidget*>();
    ASSERT_EQ(1, messages.size());
    EXPECT_EQ("second", messages[0]->GetMessage().toStdString());
    h.login->OnBannerAcknowledge();
    // Only the second answer was secure, so this state and the single id below prove that the
    // acknowledgement resumed the newer answer.
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, h.login->GetPortalState());
    EXPECT_EQ(std::vector<int>{second->GetRequestId()}, h.handedToLoginWindow);
}

TEST(NDControllerLoginFirstContacts, RetriesAbandonFlagAndSuccess)
{
    LoginHarness h;
    QSignalSpy trayStop(h.controller, &NDController::StopTrayIconLoginAnimation);
    NDRequestResponseLogin* answer = h.SignIn(true);
    FillLoginAnswer(answer, 1);
    QPointer<NDRequestResponse> pending(answer);
    h.Answer(answer);
    ASSERT_EQ(kLoginIn, h.login->GetPortalState());
    {
        NDTestLogCapture capture;
        // Each failed answer raises the counter and starts a re-attempt 5 ms later. The first
        // eleven requests go out without the abandon flag. The re-attempt after the eleventh
        // failure sets the flag and puts the counter back to 0, which is what the checks on the
        // twelfth request show.
        for (int failure = 1; failure <= 11; ++failure)
        {
            SCOPED_TRACE(failure);
            // The request comes from a timer, so the test waits for it to arrive before taking it.
            ASSERT_TRUE(h.bridge->WaitForRequests(1));
            auto* request =
                h.Take<NDRequestResponseBuddyList>(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
            ASSERT_NE(nullptr, request);
            EXPECT_FALSE(request->IsAbandonEarlier());
            // Empty once the request is taken: a failure must not leave a second re-attempt beside
            // the first.
            EXPECT_TRUE(h.Types().empty());
            request->SetStatus(2);
            QPointer<NDRequestResponse> alive(request);
            h.Answer(request);
            EXPECT_TRUE(alive.isNull());
            EXPECT_EQ(failure, h.login->GetContactAttempts());
        }
        EXPECT_EQ(11, LoginCount(capture, ND_LOG_ERROR, "buddyListResponse error (2)"));
    }
    ASSERT_TRUE(h.bridge->WaitForRequests(1));
    auto* twelfth = h.Take<NDRequestResponseBuddyList>(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    ASSERT_NE(nullptr, twelfth);
    EXPECT_TRUE(twelfth->IsAbandonEarlier());
    EXPECT_EQ(0, h.login->GetContactAttempts());

    // This time the window counts as opened by the user, and the first contacts close it even so.
    // An automatic login answer alone would have left it open.
    h.controller->ShowLoginWindow(nullptr, true);
    QSignalSpy loggingIn(h.login, &NDControllerLogin::SigShowLoggingIn);
    // Cleared so that the two stops counted below are those caused by the contact list and not
    // earlier ones.
    trayStop.clear();
    twelfth->SetStatus(1);
    for (const char* id : {"a", "b", "c"})
    {
        NDContact contact;
        contact.SetEntityID(QString::fromLatin1(id));
        twelfth->GetContacts().push_back(contact);
    }
    QPointer<NDRequestResponse> list(twelfth);
    NDTestLogCapture capture;
    h.Answer(twelfth);
    EXPECT_TRUE(list.isNull());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "Manual Login Successful"));
    EXPECT_TRUE(
        LoginLogged(capture, ND_LOG_INFO, "First time contacts have been received, size =  (3)"));
    EXPECT_FALSE(NDTestLoggedStart(capture, ND_LOG_FATAL,
                                   "FAiled  check for existence of favorites window"));
    ASSERT_NE(nullptr, h.controller->GetFavoritesWindow());
    EXPECT_TRUE(h.controller->GetFavoritesWindow()->isVisible());
    // Titled with the signed-in user's name from the login answer.
    EXPECT_TRUE(
        h.controller->GetFavoritesWindow()->windowTitle().startsWith(QStringLiteral("User One - ")))
        << h.controller->GetFavoritesWindow()->windowTitle().toStdString();
    EXPECT_TRUE(h.login->IsFirstContactsReceived());
    EXPECT_FALSE(h.controller->IsLoginWindowShown());
    // The login sub-controller's stop, and the login window's as its hide resets the form.
    EXPECT_EQ(2, trayStop.count());
    ASSERT_EQ(1, loggingIn.count());
    EXPECT_FALSE(loggingIn.at(0).at(0).toBool());
    // The answer was kept only until the contacts came. Now it is freed, and the pending pointer
    // is emptied with it.
    EXPECT_TRUE(pending.isNull());
    EXPECT_EQ(nullptr, h.login->GetPendingLogin());
    // An automatic sign-in records no portal history.
    EXPECT_TRUE(h.Types().empty());
    // Signed in with the contacts there: the same report again asks for nothing.
    h.controller->SetPortalState(kLoginIn);
    EXPECT_TRUE(h.Types().empty());
}

TEST(NDControllerLoginFirstContacts, HistoryExternalAndSignedOut)
{
    // Makes a contact list that answers no request, for the cases where only the state at its
    // arrival matters.
    auto contacts = [](int status)
    {
        auto* list = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        list->SetStatus(status);
        return list;
    };
    {
        // A typed sign-in: one portal-history request once the contacts came.
        LoginHarness h;
        NDRequestResponseLogin* answer = h.SignIn(false);
        FillLoginAnswer(answer, 1);
        h.Answer(answer);
        auto* request = h.Take<NDRequestResponseBuddyList>(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        ASSERT_NE(nullptr, request);
        request->SetStatus(1);
        h.Answer(request);
        // The history is requested after the contacts and not right after the login answer, and
        // exactly once.
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_PORTAL_HISTORY}, h.Types());
    }
    {
        // An external sign-in keeps the tray animation running.
        LoginHarness h;
        h.Reach(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN);
        QSignalSpy trayStop(h.controller, &NDController::StopTrayIconLoginAnimation);
        h.Answer(contacts(1));
        EXPECT_EQ(0, trayStop.count());
        EXPECT_TRUE(h.login->IsFirstContactsReceived());
    }
    {
        // A failure after the sign-out is counted; its re-attempt stops there.
        LoginHarness h;
        h.Reach(kLoginIn);
        h.Reach(kLoginOut);
        NDTestLogCapture capture;
        h.Answer(contacts(2));
        // The failure is counted even when nobody is signed in any more. The re-attempt still runs
        // after its delay, but it looks at the state first and sends nothing.
        EXPECT_EQ(1, h.login->GetContactAttempts());
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "buddyListResponse error (2)"));
        ASSERT_TRUE(NDTestWaitUntil(
            [&] {
                return LoginLogged(capture, ND_LOG_DEBUG,
                                   "Since we are NOT signed in, nothing to do");
            },
            5000));
        EXPECT_TRUE(h.Types().empty());
    }
}

TEST(NDControllerLoginSignOut, UserBridgeAndInvoluntary)
{
    {
        // Asked for by the user: 9 and one logout, then the bridge's report gives 10, no box.
        LoginModalWatch watch;
        LoginHarness h;
        h.Reach(kLoginIn);
        h.controller->OnSignOutRequested();
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT, h.login->GetPortalState());
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LOGOUT}, h.Types());
        h.Drop();
        h.bridge->RunOnBridgeThread([&] { emit h.bridge->SignedOut(); });
        QCoreApplication::processEvents();
        EXPECT_EQ(kLoginOut, h.login->GetPortalState());
        // Twice the 30 ms after which an unasked sign-out is reported. The events processed next
        // would run that timer if the sign-out had been taken for an involuntary one.
        QThread::msleep(60);
        QCoreApplication::processEvents();
        EXPECT_TRUE(watch.texts.empty());
        EXPECT_TRUE(h.Types().empty());
    }
    // The box belongs to a user who was signed in, who did not ask for the sign-out and who did
    // not sign in again before the delay ended. A missing external answer is treated like the
    // bridge's report; in an external state neither brings a box.
    const struct
    {
        const char* name;
        NDControllerPortalState from;
        bool signInAgain;
        bool box;
        // The session ends by an external answer that is missing instead of the bridge's report.
        bool missingExternalAnswer = false;
    } rows[] = {
        {"signed in", kLoginIn, false, true},
        {"signed in securely, then again", ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, true,
         false},
        {"external", ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, false, false},
        {"signed in, external answer missing", kLoginIn, false, true, true},
        {"external, its answer missing", ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE, false,
         false, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        LoginModalWatch watch;
        LoginHarness h;
        h.Reach(row.from);
        h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        // Fills the identity by hand, since Reach brings no login answer. Otherwise the empty
        // texts expected after the sign-out would prove nothing.
        h.login->SetLoggedPortal(QStringLiteral("https://p.test"));
        h.login->SetDisplayName(QStringLiteral("User One"));
        h.login->SetTenant(QStringLiteral("Tenant"));
        h.login->SetUserName(QStringLiteral("user1"));
        h.controller->HideLoginWindow();
        NDTestLogCapture capture;
        if (row.missingExternalAnswer)
        {
            h.login->HandleExternalLogin(nullptr);
            EXPECT_TRUE(LoginLogged(capture, ND_LOG_DEBUG, "HandleExternalLogin"));
        }
        else
        {
            h.bridge->RunOnBridgeThread([&] { emit h.bridge->SignedOut(); });
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(kLoginOut, h.login->GetPortalState());
        EXPECT_TRUE(h.controller->IsLoginWindowShown());
        EXPECT_EQ("", h.login->GetDisplayName().toStdString());
        EXPECT_EQ("", h.login->GetTenant().toStdString());
        EXPECT_EQ("", h.login->GetUserName().toStdString());
        // The portal is the one part of the identity that survives the sign-out.
        EXPECT_EQ("https://p.test", h.login->GetLoggedPortal().toStdString());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, h.controller->GetActionState());
        // Has to happen within the 30 ms of the message timer. When the timer fires it finds the
        // signed-in state, logs its number 5 and shows no box.
        if (row.signInAgain)
            h.Reach(kLoginIn);
        QThread::msleep(60);
        ASSERT_TRUE(NDTestWaitUntil(
            [&]
            {
                // Only the rows with a box really wait here. For the others the last condition is
                // true at once, and the sleep above together with the events processed below give
                // a wrong box its chance to appear.
                return !watch.texts.empty() ||
                       NDTestLoggedStart(capture, ND_LOG_DEBUG, "We have changed state to") ||
                       !row.box;
            },
            5000));
        QCoreApplication::processEvents();
        if (row.box)
        {
            EXPECT_EQ(std::vector<std::string>{"You were logged out from the NabroPortal"},
                      watch.texts);
        }
        else
            EXPECT_TRUE(watch.texts.empty());
        EXPECT_EQ(row.signInAgain,
                  NDTestLoggedStart(capture, ND_LOG_DEBUG, "We have changed state to 5"));
        h.Drop();
    }
}

TEST(NDControllerLoginIdentity, EntityIdAndPortal)
{
    LoginHarness h;
    h.Reach(kLoginIn);
    {
        NDTestLogCapture capture;
        h.controller->OnRetainLastLoggedEntityID(QStringLiteral("e1"));
        // The contacts are asked for after the delay for a changed id, not during the call, so the
        // test waits for the request.
        ASSERT_TRUE(h.bridge->WaitForRequests(1));
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS}, h.Types());
        h.Drop();
        // The same id is no change and must start no timer. The sleep covers the 5 ms delay
        // several times over, and the count of one below includes the first, rightful attempt.
        h.controller->OnRetainLastLoggedEntityID(QStringLiteral("e1"));
        QThread::msleep(20);
        EXPECT_TRUE(h.Types().empty());
        EXPECT_EQ(1, LoginCount(capture, ND_LOG_INFO, "OnReattemptFirstContacts"));
        EXPECT_EQ("e1", h.login->GetLoggedEntityId().toStdString());
    }
    h.login->SetLoggedPortal(QStringLiteral("https://p.test"));
    // An empty portal is ignored instead of erasing the stored one.
    h.login->SetLoggedPortal(QString());
    EXPECT_EQ("https://p.test", h.login->GetLoggedPortal().toStdString());
}

TEST(NDControllerLoginIdentity, GuardedMembersFromFourThreads)
{
    // Without a controller nothing crosses to a bridge: what runs on other threads here is only
    // the guarded members' readers and writers.
    const int liveBefore = NDRequestResponseLiveCount();
    // The rounds below sign out without being asked, which may bring up the message box. The watch
    // closes it, or it would block the GUI thread while the others keep running.
    LoginModalWatch watch;
    NDControllerLogin login(nullptr, nullptr, ShortLoginTimes());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                const QString mine = QStringLiteral("value-%1").arg(t);
                // At least some rounds each, however soon the GUI thread is done.
                for (int round = 0; round < 500 || !stop.load(); ++round)
                {
                    login.SetTenant(mine);
                    login.SetDisplayName(mine);
                    login.SetUserName(mine);
                    login.SetPortalAddress(mine);
                    login.SetVersionChecked(t % 2 == 0);
                    // Only one thread writes the entity id, and always the same one, so its final
                    // value is known although the other fields end with whoever wrote last.
                    if (t == 0)
                        login.SetLoggedEntityId(QStringLiteral("e1"));
                    const QString seen = login.GetTenant() + login.GetDisplayName() +
                                         login.GetUserName() + login.GetPortalAddress() +
                                         login.GetLoggedEntityId();
                    (void)seen;
                    (void)login.GetPendingLogin();
                    (void)login.GetLoginInfoCache();
                    (void)login.IsFirstContactsReceived();
                    (void)login.IsVersionChecked();
                }
            });
    // The portal state and the sign-out belong to the GUI thread and are used from here only. The
    // other threads keep to the guarded members.
    for (int round = 0; round < 20; ++round)
    {
        login.SetPortalState(kLoginIn);
        login.OnSignedOut();
        QCoreApplication::processEvents();
    }
    stop = true;
    // All threads are joined before the checks, and before the controller they use goes out of
    // scope.
    for (std::thread& thread : threads) thread.join();
    // Longer than the 30 ms of the sign-out message, so that the timers of the last rounds run out
    // here and not in another test.
    QThread::msleep(40);
    QCoreApplication::processEvents();
    EXPECT_EQ(kLoginOut, login.GetPortalState());
    EXPECT_EQ("e1", login.GetLoggedEntityId().toStdString());
    // Whole texts only: the last writer's, or the last sign-out's empty one.
    const QString name = login.GetDisplayName();
    EXPECT_TRUE(name.isEmpty() ||
                QRegularExpression(QStringLiteral("^value-[0-3]$")).match(name).hasMatch())
        << name.toStdString();
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}

TEST(NDControllerLoginBannerX11, DialogOnScreenAndAcknowledgedWithThePointer)
{
    LoginHarness h;
    NDRequestResponseLogin* answer = h.SignIn(false);
    ASSERT_NE(nullptr, answer);
    FillLoginAnswer(answer, 1);
    answer->SetLoginBannerShown(true);
    answer->SetWelcomeBannerShown(true);
    answer->SetLoginWelcomeBanner(
        LoginBannerRecord(QStringLiteral("Authorized use only"),
                          {{"Success", "192.0.2.1", "2015-03-04T05:06:07.890+01:00"}}));
    h.Answer(answer);
    QPointer<QDialog> dialog = h.login->GetBannerDialog();
    ASSERT_FALSE(dialog.isNull());
    // The comparison with the screen needs a window that is really shown, so the test waits for
    // the window system first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data(), 5000));
    // What the server shows is what the dialog painted.
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(dialog.data()));
    EXPECT_TRUE(NDXProbe::Window(dialog.data()).valid);
    const auto buttons = dialog->findChildren<NDDisaButton*>();
    ASSERT_EQ(1, buttons.size());
    // Uses the real pointer, where the earlier banner test calls the button's click method. This
    // also covers that the dialog receives input at the place where it is drawn.
    ASSERT_TRUE(NDXProbe::MouseMove(buttons[0], buttons[0]->rect().center()));
    ASSERT_TRUE(NDXProbe::Click());
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            // The click arrives through the window system at an unknown moment and the dialog is
            // deleted later still, so each poll also runs the deferred deletions.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog.isNull();
        },
        5000));
    EXPECT_EQ(kLoginIn, h.login->GetPortalState());
    EXPECT_EQ(std::vector<int>{answer->GetRequestId()}, h.handedToLoginWindow);
}

TEST(NDControllerLoginRemembered, HistoryAnswersBecomeTheCache)
{
    auto history = [](std::vector<const char*> entries)
    {
        using H = NDRequestResponsePortalHistory;
        // Lays the entries out as the client library does: one text in each slot of kSlotSize
        // bytes and the number of entries at kCountOffset. The zeros of the fresh vector end each
        // text.
        std::vector<std::byte> record(H::kRecordSize);
        for (size_t i = 0; i < entries.size(); ++i)
            std::memcpy(record.data() + i * H::kSlotSize, entries[i], std::strlen(entries[i]));
        const quint32 count = quint32(entries.size());
        std::memcpy(record.data() + H::kCountOffset, &count, sizeof count);
        auto* answer = new H();
        answer->ParseClientHistory(record);
        answer->SetStatus(1);
        return answer;
    };
    LoginHarness h;
    EXPECT_EQ(nullptr, h.login->GetLoginInfoCache());
    // One entry holds the portal and the user name as key and value pairs. It has no password, so
    // the cached login is expected to return an empty one.
    QPointer<NDRequestResponse> first = history({"portal=https://p.test&un=alice"});
    h.Answer(first);
    EXPECT_TRUE(first.isNull());
    QPointer<NDLoginInfoCache> firstCache = h.login->GetLoginInfoCache();
    ASSERT_FALSE(firstCache.isNull());
    EXPECT_EQ(h.login, firstCache->parent());
    ASSERT_EQ(1, firstCache->Count());
    EXPECT_EQ("https://p.test", firstCache->At(0)->GetPortal().toStdString());
    EXPECT_EQ("alice", firstCache->At(0)->GetUserName().toStdString());
    EXPECT_EQ("", firstCache->At(0)->GetPassword().toStdString());
    // The index is one past the last entry and gives null.
    EXPECT_EQ(nullptr, firstCache->At(1));

    QPointer<NDRequestResponse> second =
        history({"portal=https://q.test&un=bob", "portal=https://r.test&un=carol"});
    h.Answer(second);
    EXPECT_TRUE(second.isNull());
    NDLoginInfoCache* secondCache = h.login->GetLoginInfoCache();
    ASSERT_NE(nullptr, secondCache);
    // Each answer makes a new cache object instead of changing the one in use, so a pointer to an
    // older cache still points to its old entries.
    EXPECT_NE(firstCache.data(), secondCache);
    EXPECT_EQ(2, secondCache->Count());
    EXPECT_EQ("carol", secondCache->At(1)->GetUserName().toStdString());
    // The cache before stays with the login controller.
    EXPECT_FALSE(firstCache.isNull());
    EXPECT_EQ(h.login, firstCache->parent());

    // An open login window lists the portals of each new cache at once.
    h.controller->ShowLoginWindow(nullptr, true);
    NDLoginWindow* window = h.controller->GetLoginWindow();
    ASSERT_NE(nullptr, window);
    // The texts are sorted because the test is about which portals are listed and not about their
    // order.
    auto portals = [&]
    {
        std::vector<std::string> texts;
        for (int i = 0; i < window->Form().ServerCombo->count(); ++i)
            texts.push_back(window->Form().ServerCombo->itemText(i).toStdString());
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    EXPECT_EQ((std::vector<std::string>{"https://q.test", "https://r.test"}), portals());
    QPointer<NDRequestResponse> third = history({"portal=https://s.test&un=dave"});
    h.Answer(third);
    EXPECT_TRUE(third.isNull());
    // The new list replaces the one before: the two portals of the second cache are gone, and the
    // window stays open while this happens.
    EXPECT_EQ(std::vector<std::string>{"https://s.test"}, portals());
    EXPECT_TRUE(window->isVisible());
}
