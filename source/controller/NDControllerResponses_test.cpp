// The controller's answer routing, with the recording bridge sending every answer and event.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDConfigurationWindow.h"
#include "NDContactPinEntryWindow.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDControllerTestSupport.h"
#include "NDKioskDeviceWarningWindow.h"
#include "NDLog.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseBackendConnectivityStatusChange.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseDeviceChanged.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalInfo.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestTypes.h"
#include "NDShellTestSupport.h"
#include "NDStatusWindow.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
// The receivers of the controller's window signals. A receiver owns what it gets, except the
// call window's copy (the real call window frees it) and a room-lock message (the controller
// frees it).
class ResponsesReceivers : public QObject
{
public:
    // Connects the recorder to the controller's outgoing signals, one Take per receiver. The last
    // argument says whether the recorder deletes what arrives: it is false for the call window and
    // for the status messages, which are freed elsewhere, so true there would free them twice.
    explicit ResponsesReceivers(NDController* controller)
    {
        Take(controller, &NDController::SendCallWindowResponse, "call", false);
        Take(controller, &NDController::SendfavoritesWindowResponse, "favourites", true);
        Take(controller, &NDController::SendConfigurationWindowResponse, "configuration", true);
        Take(controller, &NDController::SendStatisticsWindowResponse, "statistics", true);
        Take(controller, &NDController::SendWebProxyMessage, "web proxy", true);
        Take(controller, &NDController::SendRoomDetailsWindowResponse, "room details", true);
        Take(controller, &NDController::SigSendResponseToLoginWindow, "login window", true);
        Take(controller, &NDController::SendStatusMessage, "status", false);
    }

    // Receiver names, in order of delivery.
    std::vector<std::string> Names() const
    {
        // Gives the labels handed to Take, one per delivery, so a message sent to two receivers
        // yields two names and a second delivery to the same receiver would show up as a repeated
        // name.
        std::vector<std::string> names;
        for (const auto& [name, message] : seen) names.push_back(name);
        return names;
    }
    // The pointers may already be freed when a test looks at them, since the recorder or the
    // controller deletes the message during delivery. Tests compare the addresses and must not
    // read through them.
    std::vector<std::pair<std::string, NDRequestResponse*>> seen;

private:
    void Take(NDController* controller, void (NDController::*signal)(NDRequestResponse*),
              const char* name, bool owns)
    {
        // The recorder is the context object of the connection, so the connection ends with it.
        // The signal pointer is captured too, because the ownership question below depends on
        // which signal fired.
        connect(
            controller, signal, this,
            [this, controller, signal, name, owns](NDRequestResponse* message)
            {
                // Recorded before the delete below, so that a delivery is noted whoever frees the
                // message.
                seen.emplace_back(name, message);
                // Once the controller has made the login window, the window frees what it
                // is handed.
                const bool windowOwns = signal == &NDController::SigSendResponseToLoginWindow &&
                                        controller->GetLoginWindow() != nullptr;
                // The type is read while the message still exists. A room-lock message can go to
                // the call and then to the favourites; a delete at the favourites would leave the
                // controller with a freed object to free again.
                if (owns && !windowOwns && message->GetRequestType() != ND_REQUEST_TYPE_ROOM_LOCK)
                    delete message;
            });
    }
};

// Gives a test a real controller on a recording bridge, with recorders in place of the receiving
// windows, and checks at its end that each message made since its start was freed. Send carries an
// answer in from the bridge's thread, and the recorders or the bridge's request list show what
// came of it.
class ResponsesHarness
{
public:
    // The live count is taken before the controller exists, so messages that the controller makes
    // while it starts are part of the balance. The factory keeps a plain pointer to the bridge for
    // the tests; the harness itself does not delete the bridge.
    ResponsesHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; })),
          receivers(controller)
    {
    }
    // Tears down in a fixed order: windows first, then the controller, then the objects waiting
    // for a deferred delete, and only then the count. The recorders are a member and so still
    // exist while the controller goes.
    ~ResponsesHarness()
    {
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        // Objects given to deleteLater are freed only when this event is delivered. Without it,
        // messages they still hold would count as alive in the check that follows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Fails for a message that nobody freed. Each test that uses the harness gets this check,
        // so a test must also delete the requests it takes out of the bridge.
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    // A copy would delete the same controller twice, and the factory's captured pointer would
    // still lead to the first harness.
    ResponsesHarness(const ResponsesHarness&) = delete;
    ResponsesHarness& operator=(const ResponsesHarness&) = delete;

    // Sends the message from the bridge's thread and returns once the GUI thread routed it.
    void Send(NDRequestResponse* message)
    {
        // The signal is emitted on the bridge's thread, so the controller gets it as a queued
        // call, and the processEvents that follows delivers it. A modal box opened by the routing
        // runs inside that call, so Send returns only after the box is closed.
        bridge->RunOnBridgeThread([this, message] { emit bridge->SendPlugInResponse(message); });
        QCoreApplication::processEvents();
    }
    // Puts the controller in the signed-in state without a login answer. The change of state makes
    // the controller ask for the first contacts, so tests that count the bridge's requests must
    // first drain that one.
    void SignIn()
    {
        controller->SetLoggedPortal(QStringLiteral("https://p.example"));
        controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    }
    // Sets the action state alone; no call is set up behind it. That is enough for the routing
    // rules under test, which ask for the state.
    void EnterCall() { controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM); }

    // The members are initialised in this order, whatever the constructor's list says: the count
    // must come before the controller is made.
    int liveBefore;
    // Declared before the controller on purpose: its nullptr is set first, and the factory then
    // stores the real bridge. In the other order, a factory that runs inside the controller's
    // constructor would have its value overwritten with nullptr.
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
    ResponsesReceivers receivers;
};

// Closes the next modal box and keeps its text.
QString* ResponsesCloseNextBox()
{
    // The caller owns the string and keeps it alive until the box has closed, since the callback
    // writes to it. The start value is a text no box shows, so a box that never came fails the
    // comparison instead of passing as empty.
    auto* text = new QString(QStringLiteral("<no box>"));
    NDTestOnNextModal(
        [text](QWidget* modal)
        {
            // The label is found by its object name. A modal window of another kind has no such
            // label, so the text stays at the start value and the test fails on it.
            if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                *text = label->text();
            // Ends the box's own event loop; without it the Send or click that opened the box
            // would not return.
            modal->close();
        });
    return text;
}

// The English catalogue, for the texts the user reads.
class ResponsesEnglish
{
public:
    // Declared first in the tests that compare texts, so the catalogue is in place before any
    // window or box is made and is removed only after the harness is gone.
    ResponsesEnglish()
    {
        EXPECT_TRUE(translator.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&translator);
    }
    // The translator is installed for the whole application, so it is taken out again to keep
    // later tests free of the English texts.
    ~ResponsesEnglish() { QCoreApplication::removeTranslator(&translator); }

private:
    QTranslator translator;
};

// One request type with two destinations: the flag sends the answer to the call window when true
// and to the favourites when false.
NDRequestResponse* ResponsesContactSearch(bool forCall)
{
    auto* search = new NDRequestResponseContactSearch();
    search->SetForCallWindow(forCall);
    return search;
}

// The caller number picks the receiver: 1 and 4 go to the favourites, 2 to the room details, 3 to
// the call. With 0 nobody gets the answer and an error is logged.
NDRequestResponse* ResponsesInviteContent(int caller)
{
    return new NDRequestResponseInviteContent(caller);
}

// List source 1 sends the list to the favourites. A list with the source left at its default goes
// to the call window, as in the test of the local participant.
NDRequestResponse* ResponsesRoomAttendees()
{
    auto* list = new NDRequestResponseGetAttendeesList();
    list->SetListSource(1);
    return list;
}

// Kind 1 is the reset-password page, which is handed to the login window. Kind 0 is the
// change-password page, which the controller opens itself after checking the address against the
// portal.
NDRequestResponse* ResponsesPasswordPage(int kind, const QString& url, const QString& portal)
{
    auto* page = new NDRequestResponseGetChangePasswordHtmlUrl(kind);
    page->SetUrl(url);
    page->SetPortal(portal);
    return page;
}

// One message and what must come of it. The row holds a factory and not a message, because routing
// frees the message and because its id and live count should belong to the moment it is sent.
struct ResponsesRoutedRow
{
    const char* name;
    std::function<NDRequestResponse*()> make;
    // The exact list of deliveries, in order. Empty means that no receiver signal may fire for the
    // message.
    std::vector<std::string> receivers;
    // A log line the row leaves (level, start), when it has one.
    int level = -1;
    // A null pointer skips the check for a log line of the row's own; the check for the
    // unprocessed line is made either way.
    const char* logged = nullptr;
};

// Makes a message that has the type number but not the class that goes with it. Types routed by
// number alone accept it; types that need their class's data must treat it as unprocessed.
NDRequestResponse* ResponsesOfType(int type)
{
    return new NDRequestResponse(type);
}
}  // namespace

// Sends one message of each listed kind through the same controller and checks four things for
// each: who received it, that it was the same object, that it was freed, and what was logged. A
// new request type needs a row here.
TEST(NDControllerResponses, EachTypeReachesItsReceiver)
{
    using V = std::vector<std::string>;
    const V call{"call"};
    const V favourites{"favourites"};
    const V configuration{"configuration"};
    const V roomDetails{"room details"};
    const V loginWindow{"login window"};
    const V none;
    // Filled with the plain rows first and the special ones after them; the order matters in so
    // far as the controller keeps its state from row to row.
    std::vector<ResponsesRoutedRow> rows;
    // These types are routed by number alone, so a base-class message will do. The lambda takes
    // the number by value, because it runs long after the loop variable is gone.
    for (const int type : {1006, 1008, 1010, 1011, 1012, 1018, 1019, 1020, 1023, 1024, 1031, 1032,
                           1033, 1034, 1035, 1037, 1040, 1041, 1064, 1065, 1069, 1070, 1077})
        rows.push_back({"call row", [type] { return ResponsesOfType(type); }, call});
    for (const int type : {1004, 1016, 1058, 1071})
        rows.push_back({"favourites row", [type] { return ResponsesOfType(type); }, favourites});
    for (const int type : {1038, 1050})
        rows.push_back(
            {"configuration row", [type] { return ResponsesOfType(type); }, configuration});
    for (const int type : {1044, 1045, 1046, 1047, 1048, 1049})
        rows.push_back({"room details row", [type] { return ResponsesOfType(type); }, roomDetails});
    // Rows whose result depends on more than the number: on a flag, on the message's class, or on
    // a log line. The pairs marked "of another class" show the class check: type 1000 as a login
    // answer reaches the login window, while type 1000 as a base-class message reaches nobody and
    // is logged as unprocessed.
    const std::vector<ResponsesRoutedRow> special = {
        {"statistics", [] { return ResponsesOfType(1021); }, {"statistics"}},
        {"web proxy", [] { return ResponsesOfType(1028); }, {"web proxy"}},
        {"contact search for the call window", [] { return ResponsesContactSearch(true); }, call},
        {"contact search for the favourites", [] { return ResponsesContactSearch(false); },
         favourites},
        {"conference information", [] { return new NDRequestResponseUpdateConferenceInfo(); },
         call},
        {"room participants", ResponsesRoomAttendees, favourites},
        {"invitation for favourites", [] { return ResponsesInviteContent(1); }, favourites},
        {"invitation for room details", [] { return ResponsesInviteContent(2); }, roomDetails},
        {"invitation for the call", [] { return ResponsesInviteContent(3); }, call},
        {"invitation for contacts", [] { return ResponsesInviteContent(4); }, favourites},
        {"invitation without caller", [] { return ResponsesInviteContent(0); }, none, ND_LOG_ERROR,
         "No Caller indicated for NDRequestResponseInviteContent"},
        {"reset-password page", [] { return ResponsesPasswordPage(1, "https://p.example/r", ""); },
         loginWindow},
        {"login type", [] { return ResponsesOfType(1076); }, loginWindow},
        {"user message", [] { return ResponsesOfType(1025); }, {"status"}},
        {"portal information",
         [] { return new NDRequestResponsePortalInfo(QStringLiteral("room-")); }, none},
        // The login sub-controller's own handling; a signed-out controller shows the answer in
        // the login window.
        {"login answer",
         [] { return new NDRequestResponseLogin("u", "p", "https://p.example", false, false); },
         loginWindow},
        {"login answer of another class", [] { return ResponsesOfType(1000); }, none,
         ND_LOG_WARNING, "Incoming unprocessed response: "},
        {"portal history", [] { return new NDRequestResponsePortalHistory(); }, none},
        {"portal history of another class", [] { return ResponsesOfType(1061); }, none,
         ND_LOG_WARNING, "Incoming unprocessed response: "},
        {"first contacts", [] { return new NDRequestResponseBuddyList(1002); }, none, ND_LOG_INFO,
         "Manual Login Successful"},
        {"first contacts of another class", [] { return ResponsesOfType(1002); }, none,
         ND_LOG_WARNING, "Incoming unprocessed response: "},
        {"software update", [] { return new NDRequestResponseSoftwareUpdate(); }, none,
         ND_LOG_DEBUG, "Response for get version"},
        {"quit", [] { return ResponsesOfType(1063); }, none, ND_LOG_INFO, "type quit"},
        {"licence", [] { return ResponsesOfType(1057); }, none, ND_LOG_WARNING,
         "Deprecated request type : ND_REQUEST_TYPE_LICENSE"},
        {"start of the own conference", [] { return new NDRequestResponseStartMyConference(); },
         none},
        {"start of the own conference of another class", [] { return ResponsesOfType(1005); }, none,
         ND_LOG_WARNING, "Incoming unprocessed response: "},
        {"logout", [] { return ResponsesOfType(1001); }, none, ND_LOG_WARNING,
         "Incoming unprocessed response: "},
        {"framework resize", [] { return ResponsesOfType(1007); }, none, ND_LOG_WARNING,
         "Incoming unprocessed response: "},
        {"incoming call", [] { return ResponsesOfType(1014); }, none, ND_LOG_WARNING,
         "Incoming unprocessed response: "},
        {"past the last type", [] { return ResponsesOfType(1078); }, none, ND_LOG_WARNING,
         "Incoming unprocessed response: "},
    };
    rows.insert(rows.end(), special.begin(), special.end());

    // One harness serves all the rows, so the status window and the portal prefix are still there
    // for the checks after the loop.
    ResponsesHarness harness;
    for (const ResponsesRoutedRow& row : rows)
    {
        // A new capture for each row, so that a line left by an earlier row cannot satisfy this
        // one.
        NDTestLogCapture capture;
        harness.receivers.seen.clear();
        // Type and id are read now, because the message no longer exists once Send returns.
        NDRequestResponse* message = row.make();
        const int type = message->GetRequestType();
        const int id = message->GetRequestId();
        // The guarded pointer turns null when the message is destroyed, which lets the test see
        // the deletion without touching the object.
        QPointer<NDRequestResponse> watch(message);
        harness.Send(message);
        SCOPED_TRACE(std::string(row.name) + " type " + std::to_string(type));
        EXPECT_EQ(row.receivers, harness.receivers.Names());
        // Compares addresses only; the object is already freed here. It proves that the receiver
        // got the message itself and not a copy.
        for (const auto& [name, seen] : harness.receivers.seen) EXPECT_EQ(message, seen);
        // Holds for each row, also for those without a receiver: a message that nobody takes must
        // be freed by the routing.
        EXPECT_TRUE(watch.isNull());
        if (row.logged != nullptr)
        {
            EXPECT_TRUE(NDTestLoggedStart(capture, row.level, row.logged)) << row.logged;
        }
        // The check runs in both directions: an unprocessed line must be there for the rows that
        // expect it and must be absent for the rest, so a type that is delivered and also reported
        // as unprocessed fails.
        const bool unprocessed =
            NDTestLoggedStart(capture, ND_LOG_WARNING, "Incoming unprocessed response: ");
        // An invitation without caller is logged twice: the missing caller, then unprocessed.
        EXPECT_EQ(unprocessed, (type == ND_REQUEST_TYPE_INVITE_CONTENT && row.receivers.empty()) ||
                                   (row.logged != nullptr &&
                                    std::string(row.logged) == "Incoming unprocessed response: "));
        // The line must name the message. For a message with id 40 and type 1078 it starts with
        // "Incoming unprocessed response: 40 type: 1078".
        if (unprocessed)
        {
            EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_WARNING,
                                          "Incoming unprocessed response: " + std::to_string(id) +
                                              " type: " + std::to_string(type)));
        }
    }
    // Stops the test on a missing window, since the next check reads through the pointer.
    ASSERT_NE(nullptr, harness.controller->GetStatusWindow());
    EXPECT_TRUE(harness.controller->GetStatusWindow()->isVisible());
    // The portal information's prefix is kept in the private part.
    EXPECT_EQ("room-", harness.controller->GetPortalPrefix().toStdString());
}

// A type of 999 or less marks a message that may have been freed already, so the controller must
// neither deliver nor delete it. The message lives on the stack here: a delete would be an error
// at once. It is declared after the harness and so is gone before the harness counts the live
// messages.
TEST(NDControllerResponses, StaleTypeIsNotTouched)
{
    ResponsesHarness harness;
    NDTestLogCapture capture;
    // A type of 999 or less: the object may be gone, so it stays as it is.
    NDRequestResponse stale(999);
    harness.Send(&stale);
    EXPECT_TRUE(harness.receivers.seen.empty());
    // The line shows the address in lower-case hexadecimal without a prefix or leading zeros, so
    // an object at 0x7ffc10 is logged as "(7ffc10)".
    EXPECT_TRUE(NDTestLoggedStart(
        capture, ND_LOG_WARNING,
        "Bad request..we may have freed this (" +
            QString::number(reinterpret_cast<quintptr>(&stale), 16).toStdString() + ")"));
    // The stale check ends the routing; the message must not also fall through to the report for
    // unknown types.
    EXPECT_FALSE(NDTestLoggedStart(capture, ND_LOG_WARNING, "Incoming unprocessed response"));
}

namespace
{
// Builds the answer to a call or a join. In the rows below call type 3 is a join and 1 a call; the
// join status counts for joins and the outcome type for calls.
NDRequestResponseCallJoinInvite* ResponsesOutcome(int callType, int status, int joinStatus,
                                                  int outcome)
{
    auto* answer = new NDRequestResponseCallJoinInvite();
    answer->SetCallType(callType);
    answer->SetStatus(status);
    answer->SetJoinStatus(joinStatus);
    answer->SetOutcomeType(outcome);
    return answer;
}
}  // namespace

// Each row starts from a signed-in controller in the middle of a call or join, sends one answer,
// and checks the box, the PIN window, the next action state and whether the favourites were told.
TEST(NDControllerResponses, CallAndJoinOutcomes)
{
    ResponsesEnglish english;
    struct OutcomeRow
    {
        const char* name;
        int callType, status, joinStatus, outcome;
        NDControllerActionState before;
        // Box text ("" none), whether the PIN window shows, the state after, the favourites.
        QString box;
        // The PIN window is the one result that asks the user for something, so rows that expect
        // it also go through its cancel below.
        bool pin;
        NDControllerActionState after;
        // True when the favourites, and no other receiver, got the answer exactly once.
        bool favourites;
    };
    const NDControllerActionState joining = ND_CONTROLLER_ACTION_STATE_JOINING_ROOM;
    const NDControllerActionState calling = ND_CONTROLLER_ACTION_STATE_CALLING;
    const NDControllerActionState idleIn = ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN;
    // The box text as the English catalogue gives it, compared whole.
    const QString locked = QStringLiteral(
        "The meeting you tried joining is locked. Please contact the room owner or an "
        "administrator.");
    // Join status 3 means a locked room whether the status is 2 or 1, so both rows give the box
    // and return to idle. For calls, outcomes 1, 2 and 4 end in the signed-in idle state, while
    // outcome 3 leaves the state at calling. The last row has neither a join status nor an
    // outcome: the join goes on and the favourites are told.
    const OutcomeRow rows[] = {
        {"failed join, room locked", 3, 2, 3, 0, joining, locked, false, idleIn, false},
        {"join needs the PIN", 3, 2, 2, 0, joining, "", true, idleIn, false},
        {"join not marked failed, room locked", 3, 1, 3, 0, joining, locked, false, idleIn, false},
        {"call ended, outcome 1", 1, 1, 0, 1, calling, "", false, idleIn, true},
        {"call declined, outcome 2", 1, 1, 0, 2, calling, "", false, idleIn, true},
        {"call outcome 4", 1, 1, 0, 4, calling, "", false, idleIn, true},
        {"call outcome 3 keeps the state", 1, 1, 0, 3, calling, "", false, calling, true},
        {"join going on", 3, 1, 0, 0, joining, "", false, joining, true},
    };
    for (const OutcomeRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        ResponsesHarness harness;
        // The sign-in comes before the action state, so that the row starts from its own state
        // whatever the sign-in does to it.
        harness.SignIn();
        harness.controller->SetActionState(row.before);
        // Armed before Send, because the box opens and closes inside it. Rows without a box arm
        // nothing, so no callback is left waiting for the modal window of a later row.
        std::unique_ptr<QString> text(row.box.isEmpty() ? nullptr : ResponsesCloseNextBox());
        harness.Send(ResponsesOutcome(row.callType, row.status, row.joinStatus, row.outcome));
        if (text)
        {
            EXPECT_EQ(row.box.toStdString(), text->toStdString());
        }
        // The pointer is null when no PIN window was ever made, which counts as not shown.
        NDContactPinEntryWindow* pin = harness.controller->GetPinEntryWindow();
        EXPECT_EQ(row.pin, pin != nullptr && pin->isVisible());
        EXPECT_EQ(row.after, harness.controller->GetActionState());
        EXPECT_EQ(row.favourites,
                  harness.receivers.Names() == std::vector<std::string>{"favourites"});
        if (row.pin)
        {
            // The window sends the join back as cancelled: it reaches the bridge. The sign-in's
            // own first-contacts request may still be on its way there; it is not this test's.
            harness.bridge->RunOnBridgeThread([] {});
            // TakeRequests hands the requests over, so they are deleted here; left alone they
            // would fail the harness's live count. Emptying the list also makes the wait below see
            // the cancelled join and not the older request.
            for (NDRequestResponse* sent : harness.bridge->TakeRequests()) delete sent;
            pin->OnCancel();
            QCoreApplication::processEvents();
            // The request crosses to the bridge's thread, so the test waits for it before it looks
            // at the list.
            ASSERT_TRUE(harness.bridge->WaitForRequests(1));
            EXPECT_EQ(ND_REQUEST_TYPE_CALL_JOIN_INVITE,
                      harness.bridge->Requests().back().request->GetRequestType());
        }
    }
}

// Uses OnRequest, the way in for the windows' own requests, and not an answer from the bridge. A
// request refused because a join is under way must come back to the favourites and must not go on
// to the bridge.
TEST(NDControllerResponses, RefusedCallDuringAJoinReachesTheFavourites)
{
    // A call, and a second join, while a join is under way: the join goes on, no box.
    for (const int callType : {1, 3})
    {
        ResponsesHarness harness;
        harness.SignIn();
        // The sign-in's own first-contacts request is not this test's.
        harness.bridge->RunOnBridgeThread([] {});
        for (NDRequestResponse* sent : harness.bridge->TakeRequests()) delete sent;
        // Set after the sign-in and after the drain, so that the join is the state in which the
        // request arrives.
        harness.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
        auto* call = new NDRequestResponseCallJoinInvite();
        call->SetCallType(callType);
        // Runs on the test's own thread, so the refusal is delivered before the call returns. The
        // controller takes the message over, and the recorder deletes it as the favourites would.
        harness.controller->OnRequest(call);
        // Stops the test when nothing was delivered, because the next checks index the first
        // entry.
        ASSERT_EQ(1u, harness.receivers.seen.size()) << callType;
        EXPECT_EQ("favourites", harness.receivers.seen[0].first);
        // Only the address is compared; the recorder has already deleted the message.
        EXPECT_EQ(call, harness.receivers.seen[0].second);
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, harness.controller->GetActionState());
        EXPECT_EQ(nullptr, QApplication::activeModalWidget());
        // An empty job on the bridge's thread runs after the work queued before it, so a request
        // that was wrongly forwarded would be in the list by now.
        harness.bridge->RunOnBridgeThread([] {});
        EXPECT_TRUE(harness.bridge->Requests().empty());
    }
}

TEST(NDControllerResponses, TheOwnLeaveEndsSignedInForCallsWhateverThePortalState)
{
    // The answer to the user's own leave returns to the portal's idle state and then to the
    // signed-in idle state: an external or guest sign-in and one that is reconnecting after an
    // outage are idle and signed in for calls, as they are when no call ran.
    struct LeaveRow
    {
        const char* name;
        // False leaves the controller as it was built, to cover a portal state that was never set.
        bool setPortal;
        NDControllerPortalState portal;
        NDControllerActionState inCall;
        // The states announced by the signal, in order. The leave sets two states in turn and a
        // set that changes nothing is not announced, so a signed-in portal gives one entry and the
        // others give two: signed out, then signed in.
        std::vector<NDControllerActionState> changes;
    };
    const LeaveRow rows[] = {
        {"signed in",
         true,
         ND_CONTROLLER_PORTAL_STATE_LOGGED_IN,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN}},
        {"never signed in",
         false,
         ND_CONTROLLER_PORTAL_STATE_NONE,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN}},
        {"external sign-in",
         true,
         ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN}},
        {"reconnecting",
         true,
         ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY,
         ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL,
         {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN}},
    };
    for (const LeaveRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        ResponsesHarness harness;
        if (row.setPortal)
        {
            harness.controller->SetLoggedPortal(QStringLiteral("https://p.example"));
            harness.controller->SetPortalState(row.portal);
        }
        // Makes sure that the row's starting point really holds, also for the row that sets
        // nothing.
        ASSERT_EQ(row.portal, harness.controller->GetPortalState());
        // Set before the connection below, so that entering the call is not recorded as one of the
        // changes.
        harness.controller->SetActionState(row.inCall);
        std::vector<NDControllerActionState> changes;
        QObject::connect(harness.controller, &NDController::ActionStateChanged,
                         [&changes](NDControllerActionState state) { changes.push_back(state); });
        harness.Send(ResponsesOfType(ND_REQUEST_TYPE_LEAVE_CONFERENCE));
        EXPECT_EQ(std::vector<std::string>{"call"}, harness.receivers.Names());
        EXPECT_EQ(row.changes, changes);
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, harness.controller->GetActionState());
        // The leave must not touch the portal state: a sign-in that is reconnecting stays
        // reconnecting although the action state says signed in.
        EXPECT_EQ(row.portal, harness.controller->GetPortalState());
    }
}

// Conference information can tell the controller that the room is the user's own, and can give it
// the id of the last join. The rows show which kinds do what, and that the message goes on to the
// call window in each case.
TEST(NDControllerResponses, ConferenceInformationTellsTheOwnRoom)
{
    struct InfoRow
    {
        int kind;
        bool myRoom;
        NDControllerActionState before;
        NDControllerActionState after;
        // The id kept as the last join afterwards; empty when the kind does not store it.
        const char* lastJoin;
    };
    // Kind 3 stores the text as the last join and changes to the own-room state only when the flag
    // is set. Kind 4 changes the state without the flag and stores nothing: joining a room becomes
    // joining the own room, in a room becomes in the own room, and calling stays as it is. Kind 1
    // does neither, even with the flag set.
    const InfoRow rows[] = {
        {3, true, ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM, "room-7"},
        {3, false, ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         "room-7"},
        {4, false, ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM, ""},
        {4, false, ND_CONTROLLER_ACTION_STATE_IN_ROOM, ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM, ""},
        {4, false, ND_CONTROLLER_ACTION_STATE_CALLING, ND_CONTROLLER_ACTION_STATE_CALLING, ""},
        {1, true, ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         ""},
    };
    for (const InfoRow& row : rows)
    {
        ResponsesHarness harness;
        harness.controller->SetActionState(row.before);
        auto* info = new NDRequestResponseUpdateConferenceInfo();
        info->SetInfoKind(row.kind);
        info->SetIsMyRoom(row.myRoom);
        // The same text goes with each kind, so an empty last join in a row shows that the kind
        // did not store it, and not that there was nothing to store.
        info->SetText(QStringLiteral("room-7"));
        harness.Send(info);
        EXPECT_EQ(row.after, harness.controller->GetActionState()) << row.kind;
        EXPECT_EQ(row.lastJoin, harness.controller->GetLastJoinEntityID().toStdString());
        EXPECT_EQ(std::vector<std::string>{"call"}, harness.receivers.Names());
    }
}

namespace
{
// Where in the capture the first record starting with the text is; -1 when none does.
int ResponsesLogIndex(const NDTestLogCapture& capture, const std::string& start)
{
    const std::vector<NDTestLogRecord> records = capture.Records();
    // rfind with position 0 can match only at the start of the message, which makes it a prefix
    // test.
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].message.rfind(start, 0) == 0)
            return static_cast<int>(i);
    // Callers that compare two indexes must first rule out -1, since it would count as earlier
    // than any record.
    return -1;
}

// The requester decides who gets the answer: the controller itself keeps it, the call window gets
// its own, and a null requester stands for the configuration window.
NDRequestResponseGetOrUpdateConfiguration* ResponsesConfiguration(int kind, QObject* requester)
{
    auto* answer = new NDRequestResponseGetOrUpdateConfiguration();
    answer->SetGoucRequestType(kind);
    answer->SetRequester(requester);
    return answer;
}
}  // namespace

// Covers the configuration answers by kind: network settings and options by their requester,
// device answers by whether a call runs, and device changes reported by the system.
TEST(NDControllerResponses, ConfigurationAnswers)
{
    NDTestLogCapture capture;
    {
        // The network settings the controller asked for stay with it.
        ResponsesHarness harness;
        auto* network =
            ResponsesConfiguration(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK, harness.controller);
        network->SetNetworkUseProxyServer(true);
        network->SetNetworkProxyserverAddress("proxy.example");
        network->SetNetworkProxyServerPort(3128);
        network->SetNetworkWebProxyUsername("pu");
        network->SetNetworkWebProxyPassword("pw");
        // Nobody receives this answer, so the controller must free it after copying the settings;
        // the guarded pointer shows that it did.
        QPointer<NDRequestResponse> watch(network);
        harness.Send(network);
        EXPECT_TRUE(watch.isNull());
        EXPECT_TRUE(harness.receivers.seen.empty());
        // Read after the message is gone, so the values must be the controller's own copies.
        const NDProxySettings proxy = harness.controller->GetPrivatePart()->GetProxySettings();
        EXPECT_TRUE(proxy.useProxyServer);
        EXPECT_EQ("proxy.example", proxy.address.toStdString());
        EXPECT_EQ(3128, proxy.port);
        EXPECT_EQ("pu", proxy.userName.toStdString());
        EXPECT_EQ("pw", proxy.password.toStdString());
        // Asked by a window: it goes there.
        harness.Send(ResponsesConfiguration(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK, nullptr));
        EXPECT_EQ(std::vector<std::string>{"configuration"}, harness.receivers.Names());
    }
    {
        // Options: one owner each time; the auto-answer option follows the answer.
        ResponsesHarness harness;
        auto* mine =
            ResponsesConfiguration(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS, harness.controller);
        // Turned on first, so that the next answer, which leaves the option at its default, can be
        // seen to turn it off again.
        mine->SetOptionsAutoAnswerEnabled(true);
        harness.Send(mine);
        EXPECT_TRUE(harness.controller->IsAutoAnswerEnabled());
        EXPECT_TRUE(harness.receivers.seen.empty());
        harness.Send(ResponsesConfiguration(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS,
                                            harness.controller->GetCallWindow()));
        // The option follows the answer although the answer belongs to the call window: the
        // controller reads it before handing it on.
        EXPECT_FALSE(harness.controller->IsAutoAnswerEnabled());
        EXPECT_EQ(std::vector<std::string>{"call"}, harness.receivers.Names());
        // Cleared between answers so that each comparison covers one delivery.
        harness.receivers.seen.clear();
        harness.Send(ResponsesConfiguration(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS, nullptr));
        EXPECT_EQ(std::vector<std::string>{"configuration"}, harness.receivers.Names());
        harness.receivers.seen.clear();
        // The answer to storing settings also carries the option, and it must take effect at once
        // and not only at the next query.
        auto* stored = ResponsesConfiguration(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET, nullptr);
        stored->SetOptionsAutoAnswerEnabled(true);
        harness.Send(stored);
        EXPECT_TRUE(harness.controller->IsAutoAnswerEnabled());
        EXPECT_EQ(std::vector<std::string>{"configuration"}, harness.receivers.Names());
    }
    // One device answer and its effects. Kind 5 reports updated devices and kind 6 that the user
    // has to select some; both are ignored outside a call.
    struct DeviceRow
    {
        const char* name;
        int kind;
        bool inCall;
        // A microphone of -1 stands for a missing one and 0 for a device that is there.
        int checkKind, microphone, selectionMode;
        bool opensDevices;
        bool refresh;
        const char* logged;
    };
    // Kind 5 in a call refreshes the device list in each row, but opens the window only when the
    // microphone is missing and the selection mode is 0: with mode 2 or microphone 0 there is a
    // refresh and no window. Kind 6 in a call opens the window even with microphone 0. Outside a
    // call neither kind opens or refreshes anything, and a line is logged.
    const DeviceRow rows[] = {
        {"update, microphone missing", 5, true, 1, -1, 0, true, true, nullptr},
        {"update, microphone missing, mode 2", 5, true, 1, -1, 2, false, true, nullptr},
        {"update, all there", 5, true, 1, 0, 0, false, true, nullptr},
        {"update out of a call", 5, false, 1, -1, 0, false, false,
         "Ignored ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES"},
        {"need to select in a call", 6, true, 0, 0, 0, true, true,
         "Need to setup devices. Popping up configuration Window"},
        {"need to select out of a call", 6, false, 0, 0, 0, false, false,
         "Ignored ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES"},
    };
    for (const DeviceRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Made before the harness, so it outlives the controller and takes in all that the row
        // logs.
        NDTestLogCapture rowCapture;
        ResponsesHarness harness;
        if (row.inCall)
            harness.EnterCall();
        QSignalSpy refresh(harness.controller, &NDController::RefreshDeviceList);
        auto* answer = ResponsesConfiguration(row.kind, nullptr);
        answer->SetDeviceCheckKind(row.checkKind);
        answer->SetDevicesSelectedMicrophone(row.microphone);
        answer->SetDeviceSelectionMode(row.selectionMode);
        QPointer<NDRequestResponse> watch(answer);
        // Kept for the search in the log, since the answer is freed by the time the log is read.
        const int id = answer->GetRequestId();
        // Opening the devices page must also hide the tool bars, exactly once.
        QSignalSpy hidden(harness.controller, &NDController::hideToolBars);
        harness.Send(answer);
        EXPECT_TRUE(watch.isNull());
        EXPECT_TRUE(harness.receivers.seen.empty());
        EXPECT_EQ(row.refresh ? 1 : 0, refresh.count());
        NDConfigurationWindow* window = harness.controller->GetConfigurationWindow();
        // The window is made only when needed, so a null pointer here means that the answer did
        // not open it.
        EXPECT_EQ(row.opensDevices, window != nullptr);
        if (window != nullptr)
        {
            EXPECT_EQ(1, hidden.count());
            // On its devices page: another section moves it, the devices section brings it back.
            auto* pages = window->findChild<QStackedWidget*>();
            ASSERT_NE(nullptr, pages);
            // The index is taken from the window and not written into the test: leaving the page
            // and coming back through ShowDevicesSection must give the same index, which proves
            // that the devices page was the one shown.
            const int shown = pages->currentIndex();
            window->ShowAboutSection();
            EXPECT_NE(shown, pages->currentIndex());
            window->ShowDevicesSection();
            EXPECT_EQ(shown, pages->currentIndex());
        }
        // The settings controller sees the answer before the routing acts on it.
        const int seenBySettings = ResponsesLogIndex(
            rowCapture, "-----Response received for------ ID=(" + std::to_string(id) + ")");
        // Rules out -1 before the order is compared below.
        EXPECT_GE(seenBySettings, 0);
        if (row.logged != nullptr)
        {
            // The lines of these rows are logged at two different levels, so either one is
            // accepted.
            EXPECT_TRUE(NDTestLoggedStart(rowCapture, ND_LOG_INFO, row.logged) ||
                        NDTestLoggedStart(rowCapture, ND_LOG_DEBUG, row.logged));
            // The settings controller must have the new device data before the routing opens a
            // window that shows it.
            EXPECT_LT(seenBySettings, ResponsesLogIndex(rowCapture, row.logged));
        }
    }
    {
        // A system device change switches a visible configuration window to its devices.
        ResponsesHarness harness;
        harness.controller->ShowConfigurationWindow();
        NDConfigurationWindow* window = harness.controller->GetConfigurationWindow();
        // Moved away from the devices page first, so that the switch made by the answer can be
        // seen.
        window->ShowAboutSection();
        const QString about =
            window->findChild<QStackedWidget*>() != nullptr
                ? QString::number(window->findChild<QStackedWidget*>()->currentIndex())
                : QString();
        // Made after the window is opened, so that refreshes caused by opening it are not counted.
        QSignalSpy refresh(harness.controller, &NDController::RefreshDeviceList);
        harness.Send(
            ResponsesConfiguration(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OS_DEVICE_CHANGED, nullptr));
        EXPECT_EQ(1, refresh.count());
        auto* pages = window->findChild<QStackedWidget*>();
        ASSERT_NE(nullptr, pages);
        EXPECT_NE(about.toStdString(), QString::number(pages->currentIndex()).toStdString());
        // A changed selection refreshes the list too, and is also told to the user as a status
        // message. The system's device change before it reached no receiver, hence the single
        // name.
        harness.Send(ResponsesConfiguration(
            ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICE_SELECTION_CHANGED, nullptr));
        EXPECT_EQ(std::vector<std::string>{"status"}, harness.receivers.Names());
        // Counts from the start of the spy: one refresh for each of the two answers.
        EXPECT_EQ(2, refresh.count());
    }
}

// A lock answer can go to two receivers, to one or to none, and the controller frees it in each
// case. The rows combine the operation with whether a call runs.
TEST(NDControllerResponses, RoomLock)
{
    struct LockRow
    {
        bool inCall;
        int operation;
        bool locked;
        // The values announced by the signal: 2 for locked and 1 for unlocked during a call, 0
        // outside one. Empty means that nothing is announced.
        std::vector<int> states;
        std::vector<std::string> receivers;
    };
    // Operation 0 is announced and goes to the call; without a call the value is 0 even though the
    // message says locked, and the favourites get the message as well. Operation 1 announces
    // nothing: it reaches the favourites outside a call and nobody during one.
    const LockRow rows[] = {
        {true, 0, true, {2}, {"call"}},
        {true, 0, false, {1}, {"call"}},
        {false, 0, true, {0}, {"call", "favourites"}},
        {false, 1, true, {}, {"favourites"}},
        {true, 1, true, {}, {}},
    };
    for (const LockRow& row : rows)
    {
        ResponsesHarness harness;
        if (row.inCall)
            harness.EnterCall();
        QSignalSpy states(harness.controller, &NDController::RoomLockStateChanged);
        auto* lock = new NDRequestResponseRoomLock();
        lock->SetLockOperation(row.operation);
        lock->SetLocked(row.locked);
        QPointer<NDRequestResponse> watch(lock);
        harness.Send(lock);
        std::vector<int> seen;
        // Each spy entry holds the arguments of one emission; the state is the first.
        for (const QList<QVariant>& s : states) seen.push_back(s.at(0).toInt());
        EXPECT_EQ(row.states, seen);
        EXPECT_EQ(row.receivers, harness.receivers.Names());
        // Also true for the row with two receivers, where neither may delete the message, and for
        // the row with none.
        EXPECT_TRUE(watch.isNull());
    }
}

// Covers the answers about room links: failed and successful guest joins, a failed join as user,
// and the prompt that opens the link window or, during a call, a box.
TEST(NDControllerResponses, RoomLinks)
{
    ResponsesEnglish english;
    {
        // A guest join that failed: the box, then the session before is restored.
        const std::map<int, QString> texts = {
            {4, *NDRoomErrorText(4)}, {7, *NDRoomErrorText(7)}, {3, *NDRoomErrorText(3)}};
        // If two codes gave the same text, the loop below could not tell whether the right one was
        // shown.
        EXPECT_NE(texts.at(4), texts.at(7));
        EXPECT_NE(texts.at(4), texts.at(3));
        for (const auto& [code, expected] : texts)
        {
            ResponsesHarness harness;
            auto* result = new NDRequestResponseJoinLinkAsGuest();
            result->SetResult(code);
            // Armed before Send, since the box runs inside it.
            std::unique_ptr<QString> text(ResponsesCloseNextBox());
            harness.Send(result);
            EXPECT_EQ(expected.toStdString(), text->toStdString());
            ASSERT_TRUE(harness.bridge->WaitForRequests(1));
            // The cast proves the class of the last request, and the null check after it stops the
            // test before the join state is read. State 1 is the request to restore the earlier
            // session.
            auto* restore = dynamic_cast<NDRequestResponseJoinLinkAsGuest*>(
                harness.bridge->Requests().back().request);
            ASSERT_NE(nullptr, restore);
            EXPECT_EQ(1, restore->GetJoinState());
        }
        EXPECT_NE(std::string::npos, texts.at(4).toStdString().find("locked"));
        EXPECT_NE(std::string::npos, texts.at(7).toStdString().find("disabled"));
    }
    {
        // Made before the harness, so the controller's lines are captured from its start.
        NDTestLogCapture capture;
        ResponsesHarness harness;
        // The result is left at its default, which is a successful join: no box opens, so none is
        // waited for.
        auto* joined = new NDRequestResponseJoinLinkAsGuest();
        joined->SetPortal(QStringLiteral("https://q.example"));
        joined->SetGuestName(QStringLiteral("Gina"));
        QPointer<NDRequestResponse> watch(joined);
        harness.Send(joined);
        // The login sub-controller takes the guest's identity.
        EXPECT_TRUE(NDTestLoggedStart(
            capture, ND_LOG_INFO,
            "... Login... : Updated credentials for client guest link (Gina, https://q.example)"));
        EXPECT_TRUE(watch.isNull());
        // Code 4 must give the same text for a signed-in user as for a guest.
        auto* user = new NDRequestResponseJoinLinkAsUser();
        user->SetResult(4);
        std::unique_ptr<QString> text(ResponsesCloseNextBox());
        harness.Send(user);
        EXPECT_EQ(NDRoomErrorText(4)->toStdString(), text->toStdString());
    }
    {
        // A link prompt during a call.
        ResponsesHarness harness;
        harness.EnterCall();
        std::unique_ptr<QString> text(ResponsesCloseNextBox());
        harness.Send(new NDRequestResponsePromptForRoomLink());
        EXPECT_EQ(
            "A call is already ongoing. If you wish to join another call, please "
            "disconnect and try again.",
            text->toStdString());
    }
    struct PortalRow
    {
        const char* signedInPortal;
        bool signedIn;
        const char* linkPortal;
        // 1 when the window must treat the user as signed in to the link's portal, 0 when not.
        int same;
    };
    const PortalRow portals[] = {
        {"https://p.example", true, "p.example", 1},
        {"p.example", true, "https://p.example", 1},
        {"https://p.example", true, "https://q.example", 0},
        {"https://p.example", true, "", 0},
        {"https://p.example", false, "https://p.example", 0},
    };
    for (const PortalRow& row : portals)
    {
        ResponsesHarness harness;
        // Set in each row, also in the one that is not signed in, so that the portal state is the
        // only difference there.
        harness.controller->SetLoggedPortal(QString::fromLatin1(row.signedInPortal));
        if (row.signedIn)
            harness.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        auto* prompt = new NDRequestResponsePromptForRoomLink();
        prompt->SetPortal(QString::fromLatin1(row.linkPortal));
        QPointer<NDRequestResponse> watch(prompt);
        harness.Send(prompt);
        EXPECT_TRUE(watch.isNull());
        NDRoomLinkAsGuest* window = harness.controller->GetRoomLinkAsGuestWindow();
        ASSERT_NE(nullptr, window);
        // The window keeps the portal as the link gave it: "p.example" stays without a scheme
        // although the comparison ignores the scheme.
        EXPECT_EQ(row.linkPortal, window->GetPortal().toStdString());
        EXPECT_EQ(row.same == 1, window->IsAlreadyLoggedIn())
            << row.signedInPortal << " / " << row.linkPortal;
    }
}

// A room link while a call is set up or rings (joining, calling, an incoming call or invitation)
// opens the window like one while idle: only a call in progress answers with the box instead.
// Either way nothing joins and nobody is signed out before a click.
TEST(NDControllerResponses, ARoomLinkPromptInEveryActionState)
{
    ResponsesEnglish english;
    struct Row
    {
        NDControllerActionState state;
        // True for the four states in which a call is in progress; these answer with the box and
        // the rest open the window.
        bool inCall;
    };
    const Row rows[] = {
        {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, false},
        {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, false},
        {ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM, false},
        {ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM, true},
        {ND_CONTROLLER_ACTION_STATE_CALLING, false},
        {ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL, true},
        {ND_CONTROLLER_ACTION_STATE_JOINING_ROOM, false},
        {ND_CONTROLLER_ACTION_STATE_IN_ROOM, true},
        {ND_CONTROLLER_ACTION_STATE_INCOMING_CALL, false},
        {ND_CONTROLLER_ACTION_STATE_INCOMING_INVITE, false},
        {ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE, true},
        {ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY, false},
    };
    for (const Row& row : rows)
    {
        // Prints the state's number, as the rows have no names.
        SCOPED_TRACE(static_cast<int>(row.state));
        ResponsesHarness harness;
        harness.controller->SetActionState(row.state);
        std::unique_ptr<QString> text(row.inCall ? ResponsesCloseNextBox() : nullptr);
        auto* prompt = new NDRequestResponsePromptForRoomLink();
        prompt->SetPortal(QStringLiteral("https://q.example"));
        QPointer<NDRequestResponse> watch(prompt);
        harness.Send(prompt);
        EXPECT_TRUE(watch.isNull());
        NDRoomLinkAsGuest* window = harness.controller->GetRoomLinkAsGuestWindow();
        // The window must be visible in the rows without a call. In the others a null pointer and
        // a hidden window both count as not shown.
        EXPECT_EQ(!row.inCall, window != nullptr && window->isVisible());
        if (text)
        {
            EXPECT_EQ(
                "A call is already ongoing. If you wish to join another call, please "
                "disconnect and try again.",
                text->toStdString());
        }
        // Before the check that something was not sent, both sides are emptied: first the events
        // of this thread, then the work queued for the bridge's thread. Without this a late
        // request would go unnoticed.
        QCoreApplication::processEvents();
        harness.bridge->RunOnBridgeThread([] {});
        for (const auto& entry : harness.bridge->Requests())
        {
            const int type = entry.request->GetRequestType();
            EXPECT_NE(ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST, type);
            EXPECT_NE(ND_REQUEST_TYPE_JOIN_LINK_AS_USER, type);
            EXPECT_NE(ND_REQUEST_TYPE_LOGOUT, type);
        }
        // The prompt alone must not move the action state, so a call that is being set up goes on
        // as before.
        EXPECT_EQ(row.state, harness.controller->GetActionState());
    }
}

// A web page's sign-in comes as a room-link prompt with the request's portal: the window asks,
// titled with the portal whole, and nothing joins and nobody is signed out before its Connect
// click, which joins as the signed-in user. A window opened before a call joins nothing in it.
TEST(NDControllerResponses, ARoomLinkJoinsOnlyOnTheConnectClickAndNeverIntoACall)
{
    ResponsesEnglish english;
    // The address has a path, so the title check fails if only the host were shown.
    const QString portal = QStringLiteral("https://10.63.0.1/portal");
    // Lists the types of the requests at the bridge that would join, sign out or ask for an
    // update. Others, such as the first contacts asked for after the sign-in, are left out so that
    // they do not disturb the comparison. The list is not emptied: each call looks at all the
    // requests so far.
    const auto joinsOrSignOuts = [](const ResponsesHarness& harness)
    {
        QCoreApplication::processEvents();
        harness.bridge->RunOnBridgeThread([] {});
        std::vector<int> types;
        for (const auto& entry : harness.bridge->Requests())
        {
            const int type = entry.request->GetRequestType();
            if (type == ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST ||
                type == ND_REQUEST_TYPE_JOIN_LINK_AS_USER || type == ND_REQUEST_TYPE_LOGOUT ||
                type == ND_REQUEST_TYPE_SOFTWARE_UPDATE)
                types.push_back(type);
        }
        return types;
    };
    // The same window is clicked twice over, once while idle and once after a call began, to show
    // that the call is checked at the click and not only when the window opens.
    for (const bool callBeforeTheClick : {false, true})
    {
        SCOPED_TRACE(callBeforeTheClick ? "a call began before the click" : "no call");
        ResponsesHarness harness;
        harness.controller->SetLoggedPortal(portal);
        harness.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        auto* prompt = new NDRequestResponsePromptForRoomLink();
        prompt->SetPortal(portal);
        harness.Send(prompt);
        NDRoomLinkAsGuest* window = harness.controller->GetRoomLinkAsGuestWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(portal.toStdString(), window->windowTitle().toStdString());
        // The request's portal is the signed-in one, so the click is expected to join as user and
        // not as guest.
        EXPECT_TRUE(window->IsAlreadyLoggedIn());
        // Checked before the click: opening the window must send nothing by itself.
        EXPECT_TRUE(joinsOrSignOuts(harness).empty());
        std::unique_ptr<QString> text;
        if (callBeforeTheClick)
        {
            // The call begins after the window is open. Begun earlier, the prompt itself would
            // give the box and there would be no window to click.
            harness.EnterCall();
            text.reset(ResponsesCloseNextBox());
        }
        window->OnJoinClicked();
        const std::vector<int> sent = joinsOrSignOuts(harness);
        if (callBeforeTheClick)
        {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(
                "A call is already ongoing. If you wish to join another call, please "
                "disconnect and try again.",
                text->toStdString());
        }
        else
        {
            // Exactly one request: no guest join, no sign-out and no second join beside it.
            EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_JOIN_LINK_AS_USER}, sent);
        }
    }
}

// Follows a loss of the backend through three settings: outside a call, repeated losses with the
// warning's timer, and during a call, where the change is held back until the call ends.
TEST(NDControllerResponses, BackendConnectivity)
{
    // An active window, so that a loss may warn.
    QWidget active;
    active.show();
    QApplication::setActiveWindow(&active);
    // A precondition of the first rows: without an active window they could not expect the timer
    // to be armed.
    ASSERT_NE(nullptr, QApplication::activeWindow());
    struct ConnectivityRow
    {
        NDControllerPortalState before;
        // 0 is a loss, 1 a connection being restored, 2 a connection that is back.
        int status;
        NDControllerPortalState after;
        // Whether the timer that leads to the network-loss warning must be running afterwards.
        bool armed;
    };
    constexpr NDControllerPortalState in = ND_CONTROLLER_PORTAL_STATE_LOGGED_IN;
    constexpr NDControllerPortalState secure = ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
    constexpr NDControllerPortalState lost = ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY;
    // A signed-in portal, plain or secure, follows the status, and statuses 0 and 1 arm the timer.
    // Status 2 does not bring a lost portal back by itself: the state stays lost. A portal that
    // was never signed in ignores a loss.
    const ConnectivityRow rows[] = {
        {in, 0, lost, true},
        {secure, 1, ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY, true},
        {in, 2, ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY, false},
        {lost, 2, lost, false},
        {ND_CONTROLLER_PORTAL_STATE_NONE, 0, ND_CONTROLLER_PORTAL_STATE_NONE, false},
    };
    for (const ConnectivityRow& row : rows)
    {
        ResponsesHarness harness;
        harness.controller->SetPortalState(row.before);
        auto* change = new NDRequestResponseBackendConnectivityStatusChange();
        change->SetStatus(row.status);
        QPointer<NDRequestResponse> watch(change);
        harness.Send(change);
        EXPECT_TRUE(watch.isNull());
        EXPECT_EQ(row.after, harness.controller->GetPortalState()) << row.status;
        QTimer* timer = harness.controller->GetNetworkLossTimer();
        EXPECT_EQ(row.armed, timer->isActive()) << row.status;
        // Checked in the rows that do not arm the timer too: its 10 s and its single shot are set
        // up beforehand.
        EXPECT_EQ(10000, timer->interval());
        EXPECT_TRUE(timer->isSingleShot());
    }
    {
        // A second loss arms nothing new; once the warning is shown no loss arms it again.
        ResponsesHarness harness;
        harness.controller->SetPortalState(in);
        QTimer* timer = harness.controller->GetNetworkLossTimer();
        // Makes a new message each time, because routing frees the one before.
        auto loss = []
        {
            auto* change = new NDRequestResponseBackendConnectivityStatusChange();
            change->SetStatus(0);
            return change;
        };
        NDTestLogCapture capture;
        harness.Send(loss());
        // Put back to signed in so that the second loss is a real change again; from the lost
        // state it would prove nothing about the timer.
        harness.controller->SetPortalState(in);
        harness.Send(loss());
        EXPECT_TRUE(timer->isActive());
        int armed = 0;
        // The running timer alone would not show a restart, so the lines that announce the warning
        // are counted.
        for (const NDTestLogRecord& r : capture.Records())
            armed += r.message.rfind("Network-loss warning in 10000 ms", 0) == 0 ? 1 : 0;
        EXPECT_EQ(1, armed);
        // The timer's end is the warning; signed in again, the warning is gone.
        timer->stop();
        // Fires the timer's signal by name, which spares the test the wait of 10 s. The timer is
        // stopped first so that it cannot fire a second time.
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        EXPECT_TRUE(harness.controller->IsNetworkLossWarningShown());
        EXPECT_NE(nullptr, harness.controller->GetNetworkLossWindow());
        // Signing in again must take the warning away and also drop the window.
        harness.controller->SetPortalState(in);
        EXPECT_FALSE(harness.controller->IsNetworkLossWarningShown());
        EXPECT_EQ(nullptr, harness.controller->GetNetworkLossWindow());
    }
    // A loss during a call leaves the portal state (the call goes on); the call's end applies
    // a loss that still holds and warns of it, also with no window of the program active (the
    // call window is gone); connectivity re-established during the call leaves nothing. The
    // call's end is the conference's, or the answer to the user's own leave.
    struct InCallRow
    {
        // The changes sent during the call, in order.
        std::vector<int> statuses;
        NDControllerPortalState after;
        bool armed;
        // Picks which of the two ways ends the call; both must apply the loss in the same way.
        bool ownLeave;
    };
    // The last status counts: 0 then 1 ends as restoring, and 0 then 2 leaves the portal signed in
    // with no timer. A 2 without a loss before it does nothing either.
    const InCallRow inCallRows[] = {
        {{0}, lost, true, false},
        {{1}, ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY, true, false},
        {{0, 1}, ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY, true, false},
        {{0, 2}, in, false, false},
        {{2}, in, false, false},
        {{0}, lost, true, true},
        {{1}, ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY, true, true},
        {{0, 2}, in, false, true},
    };
    for (const InCallRow& row : inCallRows)
    {
        SCOPED_TRACE(::testing::PrintToString(row.statuses) + (row.ownLeave ? " leave" : ""));
        ResponsesHarness harness;
        // Signed in first and then put into the call, so that the call runs on a working portal.
        harness.controller->SetPortalState(in);
        harness.EnterCall();
        for (int status : row.statuses)
        {
            auto* change = new NDRequestResponseBackendConnectivityStatusChange();
            change->SetStatus(status);
            harness.Send(change);
        }
        // Nothing may show in the portal state while the call runs, whatever came in.
        EXPECT_EQ(in, harness.controller->GetPortalState());
        QTimer* timer = harness.controller->GetNetworkLossTimer();
        // The warning's timer, when armed during the call, would only log that a call runs.
        timer->stop();
        // Outside a call the warning depends on an active window. Here there is none, so a running
        // timer afterwards shows that the call's end arms it all the same.
        QApplication::setActiveWindow(nullptr);
        if (row.ownLeave)
            harness.Send(ResponsesOfType(ND_REQUEST_TYPE_LEAVE_CONFERENCE));
        else
            harness.controller->OnConferenceEnded(false);
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN, harness.controller->GetActionState());
        EXPECT_EQ(row.after, harness.controller->GetPortalState());
        EXPECT_EQ(row.armed, timer->isActive());
        if (row.armed)
        {
            // Runs the timer's end at once. The window must appear although no window of the
            // program is active.
            timer->stop();
            QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
            EXPECT_NE(nullptr, harness.controller->GetNetworkLossWindow());
        }
        // The next row starts with an active window again.
        QApplication::setActiveWindow(&active);
    }
}

// Two kinds of answer that leave something in the controller: the attendee list gives the local
// participant's address, and a device change opens or closes the kiosk warning.
TEST(NDControllerResponses, LocalParticipantAndKioskWarning)
{
    ResponsesEnglish english;
    {
        ResponsesHarness harness;
        auto list = [](std::vector<QString> uris)
        {
            auto* l = new NDRequestResponseGetAttendeesList();
            // The search text is the start of the user's own address; what follows the semicolon
            // differs from one attendee to the next.
            l->SetSearchUri(QStringLiteral("scip:me;"));
            for (const QString& uri : uris)
            {
                NDAttendee a;
                a.SetUri(uri);
                l->GetAttendees().append(a);
            }
            return l;
        };
        // Two attendees match and the first one in the list wins, so the result is "scip:me;2" and
        // not "scip:me;3".
        harness.Send(list({"scip:other;1", "scip:me;2", "scip:me;3"}));
        EXPECT_EQ("scip:me;2", harness.controller->GetLocalParticipantUri().toStdString());
        EXPECT_EQ(std::vector<std::string>{"call"}, harness.receivers.Names());
        // None of these match: the second differs in case, and the third contains the search text
        // but does not start with it. The address found before must then be cleared and not kept.
        harness.Send(list({"scip:other;1", "Scip:me;2", "xscip:me;"}));
        EXPECT_TRUE(harness.controller->GetLocalParticipantUri().isEmpty());
    }
    {
        ResponsesHarness harness;
        // State 2 reports the device as lost and 1 as back. The name has angle brackets, so the
        // test sees that they reach the label's text unchanged.
        auto device = [](int state)
        {
            auto* d = new NDRequestResponseDeviceChanged();
            d->SetState(state);
            d->SetDeviceName(QStringLiteral("USB Camera <1>"));
            return d;
        };
        harness.Send(device(2));
        // A guarded pointer, so that the end of the test can see the window being destroyed.
        QPointer<NDKioskDeviceWarningWindow> window = harness.controller->GetKioskWarningWindow();
        ASSERT_FALSE(window.isNull());
        // It shows 6 s later, not at once: one single-shot delay of its own.
        EXPECT_FALSE(window->isVisible());
        // Searches anew at each call, because the delay is made for each loss and deleted once it
        // has run.
        auto delays = [&]
        { return window->findChildren<QTimer*>(QStringLiteral("KioskWarningDelay")); };
        ASSERT_EQ(1, delays().size());
        EXPECT_TRUE(delays()[0]->isActive());
        EXPECT_TRUE(delays()[0]->isSingleShot());
        EXPECT_EQ(6000, delays()[0]->interval());
        auto* text = window->findChild<QLabel*>(QStringLiteral("OutgoingCallText"));
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(
            "Kiosk mode device USB Camera <1> has been lost. Awaiting its recovery, you may "
            "select another device by clicking the button below.",
            text->text().toStdString());
        // The delay's end shows the window (run sooner here) and the delay goes.
        delays()[0]->start(1);
        ASSERT_TRUE(NDTestWaitUntil([&] { return window->isVisible(); }, 5000));
        // The delay deletes itself later, so the pending deletion is carried out before the count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(delays().isEmpty());
        // A second loss must use the window that is there and give it a new delay, not open
        // another one beside it.
        harness.Send(device(2));
        EXPECT_EQ(window.data(), harness.controller->GetKioskWarningWindow());
        EXPECT_EQ(1, delays().size());
        harness.Send(device(1));
        // The controller lets go of the window at once, while the object itself is destroyed only
        // by the deferred delete after this.
        EXPECT_EQ(nullptr, harness.controller->GetKioskWarningWindow());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
    }
}

namespace
{
// Stands in for the browser: the desktop service calls its slot by name, which needs Q_OBJECT and
// the moc file included at the end.
class ResponsesUrlRecorder : public QObject
{
    Q_OBJECT

public:
    std::vector<std::string> opened;

public Q_SLOTS:
    void Open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};
}  // namespace

// An address goes to the desktop only when it is a web address with a host and does not fall back
// to http on an https portal. Anything else must be refused with a warning, and in neither case
// does a receiver get the message.
TEST(NDControllerResponses, ChangePasswordPageOpensOnlyWebAddresses)
{
    // Declared before the handlers are set, and it must live until they are removed, since they
    // point to it.
    ResponsesUrlRecorder recorder;
    // Takes in the schemes of the rows below, so an address that is wrongly opened is recorded and
    // does not start a program on the machine.
    const QStringList schemes = {"http", "https", "file", "ftp", "mailto", "custom"};
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &recorder, "Open");
    struct PageRow
    {
        const char* url;
        const char* portal;
        bool opened;
    };
    const PageRow rows[] = {
        {"https://p.example/change", "https://p.example", true},
        {"http://p.example/change", "http://p.example", true},
        {"http://p.example/change", "https://p.example", false},
        {"file:///etc/passwd", "https://p.example", false},
        {"custom://run", "https://p.example", false},
        {"ftp://p.example/x", "ftp://p.example", false},
        {"https:///nohost", "https://p.example", false},
    };
    for (const PageRow& row : rows)
    {
        NDTestLogCapture capture;
        recorder.opened.clear();
        ResponsesHarness harness;
        harness.Send(ResponsesPasswordPage(0, row.url, row.portal));
        // Expects the address itself, unchanged and once, or nothing at all.
        EXPECT_EQ(row.opened ? std::vector<std::string>{row.url} : std::vector<std::string>{},
                  recorder.opened)
            << row.url;
        // The warning must appear exactly when the page was not opened, so a silent refusal fails
        // as well.
        EXPECT_EQ(!row.opened,
                  NDTestLoggedStart(capture, ND_LOG_WARNING, "Change-password page not opened"))
            << row.url;
        EXPECT_TRUE(harness.receivers.seen.empty());
    }
    // The handlers are global to the application and would otherwise point to a recorder that no
    // longer exists.
    for (const QString& scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
}

#include "NDControllerResponses_test.moc"
