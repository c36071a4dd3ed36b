// The call window's frame over a controller with the recording bridge: what construction builds
// and connects, the desktop-name flag, Initialize, the conference states, the join-failure box,
// the two ways a conference ends, close handling, the application event filter, the remembered
// button states and teardown.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NDAttendeesModel.h"
#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDCallWindowAlarmsListWidget.h"
#include "NDCallWindowWidget.h"
#include "NDChatHistoryWidget.h"
#include "NDChatTextWidget.h"
#include "NDConfigurationWindow.h"
#include "NDContactsModel.h"
#include "NDController.h"
#include "NDControlsListViewAttendeesContext.h"
#include "NDFloatingToolbar.h"
#include "NDImageButton.h"
#include "NDInviteesContext.h"
#include "NDPopoverButton.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseAlarmReporting.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestTypes.h"
#include "NDSearchBarControl.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "NDToolBarButton.h"
#include "NDToolbarTestSupport.h"
#include "NDWidget.h"

namespace
{
// A controller over a recording bridge and a call window built with it (not connected to it),
// so every request the window sends stays with the test; all messages are gone at the end.
class CallWindowFrameHarness
{
public:
    // Members are initialised in declaration order, so the message count is taken before the
    // controller and window exist, and the spy is attached to a window that is already built.
    // Requests sent while the window is being constructed are therefore not recorded.
    CallWindowFrameHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [] { return new NDRecordingBridge; })),
          window(new NDCallWindow(nullptr, controller)),
          requests(window, &NDCallWindow::SendRequest)
    {
        // Waits in milliseconds, short enough for a test to sit through. Their order matters: a
        // closed window hides after 10 and quits after 40, so the hide has happened by the time
        // the event loop ends. Intervals not set here keep their defaults.
        NDCallWindowIntervals shortened;
        shortened.joinFailure = 30;
        shortened.showFloatingToolbarAfterStart = 30;
        shortened.showParticipantsAfterStart = 20;
        shortened.quitAfterClose = 40;
        shortened.hideAfterClose = 10;
        shortened.showFloatingToolbarOnActivation = 10;
        window->SetIntervalsForTest(shortened);
    }
    ~CallWindowFrameHarness()
    {
        // The spy stores bare pointers, so the recorded messages have to be deleted by hand, or
        // the count at the end of this destructor would be too high.
        FreeRequests();
        // The QPointer reads null if a test has already destroyed the window, and deleting null
        // does nothing. The window goes before the controller it was built with.
        delete window.data();
        // These three windows are reached through the controller, so they have to be fetched and
        // deleted while it still exists.
        delete controller->GetConfigurationWindow();
        delete controller->GetPreferencesWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        // No event loop runs here, so objects queued with deleteLater would stay alive. This
        // destroys them now, and the messages they may hold are gone before the count is compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Every test using the harness gets this leak check: a message the window or controller
        // created and did not free leaves the count above its starting value.
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    CallWindowFrameHarness(const CallWindowFrameHarness&) = delete;
    CallWindowFrameHarness& operator=(const CallWindowFrameHarness&) = delete;

    // The types of what the window sent so far.
    std::vector<int> Types() const
    {
        // The types are read from the live messages on each call, so a list taken earlier does not
        // grow when more requests are sent.
        std::vector<int> types;
        for (const auto& arguments : requests)
            types.push_back(arguments.at(0).value<NDRequestResponse*>()->GetRequestType());
        return types;
    }
    int Count(int type) const
    {
        // The copy is kept in a local because Types returns a new vector each time; begin and end
        // have to come from the same one.
        const auto types = Types();
        return int(std::count(types.begin(), types.end(), type));
    }
    // The index counts from the last FreeRequests, not from the start of the test, and must be
    // below the number of recorded requests. The pointer stays usable only until the next
    // FreeRequests.
    NDRequestResponse* Request(int index) const
    {
        return requests.at(index).at(0).value<NDRequestResponse*>();
    }
    // Deletes the messages and then forgets them. Without the clear, Types would read deleted
    // messages and the next call, at the latest the one in the destructor, would delete them a
    // second time. Tests also use it to start counting afresh after a set-up step.
    void FreeRequests()
    {
        for (const auto& arguments : requests) delete arguments.at(0).value<NDRequestResponse*>();
        requests.clear();
    }
    // Searches the whole tree of children by object name. The result is null when the name is
    // missing or the object is not a T, so callers that go on to use the pointer depend on both
    // being right.
    template <typename T>
    T* Child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // This has to stay the first member: moved below the controller or window, it would already
    // include messages created by them and hide a leak.
    int liveBefore;
    NDController* controller;
    // Declared ahead of the spy, which takes the window in its own initialiser.
    QPointer<NDCallWindow> window;
    QSignalSpy requests;
};

// Whether the sender's signal is connected to exactly that slot of the receiver (the connection
// is taken away to find out).
template <typename Sender, typename Signal, typename Receiver, typename Slot>
bool CallWindowConnected(Sender* sender, Signal signal, Receiver* receiver, Slot slot)
{
    // disconnect answers true only if it removed a matching connection, so a second call for the
    // same four arguments answers false. A signal connected to another slot or to a lambda is not
    // matched. A null sender or receiver from a misspelt child name does not pass either.
    return QObject::disconnect(sender, signal, receiver, slot);
}

// Kept at namespace scope because a Qt message handler is a plain function and cannot capture a
// local list.
std::vector<QString> callWindowFrameQtWarnings;

void CallWindowFrameQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Debug and info messages are dropped; warnings and anything more severe are kept. Nothing is
    // printed while this handler is installed, so the test has to report what was collected.
    if (type != QtDebugMsg && type != QtInfoMsg)
        callWindowFrameQtWarnings.push_back(text);
}

// Counts the events of each type that reach it.
class CallWindowEventProbe : public QWidget
{
public:
    // Reading a type that has not arrived yet through the index operator yields 0, so tests can
    // compare counts without looking the key up first.
    std::map<QEvent::Type, int> seen;

protected:
    // Counts before the base class handles the event, so it does not matter whether the widget
    // accepts it. An application event filter that consumes an event stops it before this
    // function, which shows as a missing count.
    bool event(QEvent* event) override
    {
        ++seen[event->type()];
        return QWidget::event(event);
    }
};
}  // namespace

TEST(NDCallWindowFrame, ConstructionBuildsTheFrame)
{
    // Created before the harness, so the catalogue is loaded when the window sets its texts and is
    // destroyed only after the window has gone.
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;

    EXPECT_EQ(QStringLiteral("NDCallWindow"), w->objectName());
    QWidget* video = w->GetVideoWidget();
    ASSERT_NE(nullptr, video);
    EXPECT_EQ(QStringLiteral("VideoContent"), video->objectName());
    // The attribute is checked before winId is called, because winId gives a widget a native
    // handle on demand and would make the check pass for a widget that was not native.
    EXPECT_TRUE(video->testAttribute(Qt::WA_NativeWindow));
    EXPECT_NE(0u, quint64(video->winId()));
    EXPECT_EQ(18, int(video->windowFlags()));

    struct IndicatorRow
    {
        NDCallWindowWidget* indicator;
        const char* container;
        const char* toolTip;
    };
    // Each indicator is paired with the name of the container it has to sit in and the tooltip it
    // was given, for example the alarm indicator inside "alert".
    const IndicatorRow indicators[] = {
        {w->GetSecureIndicator(), "secure", "Using secure connection"},
        {w->GetRecordingIndicator(), "recording", "Conference is being recorded"},
        {w->GetWebcastingIndicator(), "webcast", "Conference is being webcasted"},
        {w->GetAlarmIndicator(), "alert", "Click to see active alarms"},
    };
    for (const auto& row : indicators)
    {
        SCOPED_TRACE(row.container);
        ASSERT_NE(nullptr, row.indicator);
        EXPECT_EQ(h.Child<QWidget>(row.container), row.indicator->parentWidget());
        EXPECT_EQ(QString::fromUtf8(row.toolTip), row.indicator->GetToolTipText());
        // isHidden asks about the widget's own state. The call window has not been shown yet, so
        // isVisible would be false for each child and prove nothing.
        EXPECT_TRUE(row.indicator->isHidden());
    }
    // The alarm indicator blinks at 400 ms: one blink takes at least that long.
    w->show();
    // The indicator starts hidden, so it and its window are both shown before the blink is timed.
    w->GetAlarmIndicator()->show();
    QElapsedTimer blink;
    blink.start();
    w->GetAlarmIndicator()->Blink(1);
    ASSERT_TRUE(w->GetAlarmIndicator()->IsBlinking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->GetAlarmIndicator()->IsBlinking(); }, 30000));
    // The limit is 390 rather than 400 to leave 10 ms for timer inaccuracy. There is no tight
    // upper limit, so a slow machine makes the test longer but does not fail it.
    EXPECT_GE(blink.elapsed(), 390);
    w->hide();

    ASSERT_NE(nullptr, w->GetAlarmsList());
    EXPECT_TRUE(w->GetAlarmsList()->isHidden());

    auto* lock = h.Child<NDImageButton>("LockRoomButton");
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(QStringLiteral("Lock Room"), lock->toolTip());
    auto* send = h.Child<NDImageButton>("SendChatButton");
    ASSERT_NE(nullptr, send);
    EXPECT_FALSE(send->isEnabled());
    // Send starts disabled and at half opacity. The picture test further down has to undo both
    // before it can count exact colours.
    EXPECT_DOUBLE_EQ(0.5, send->GetOpacity());

    NDPopoverButton* invite = w->GetInviteButton();
    ASSERT_NE(nullptr, invite);
    EXPECT_EQ(h.Child<QWidget>("invitee_status"), invite->parentWidget());
    EXPECT_EQ(QRect(10, 10, 270, 50), invite->geometry());
    EXPECT_FALSE(invite->IsClickable());
    EXPECT_EQ(QStringLiteral("Invite"), invite->GetText());

    EXPECT_EQ(QStringLiteral("Search Participants"),
              h.Child<NDSearchBarControl>("attendeeSearchBar")->placeholderText());
    EXPECT_EQ(QStringLiteral("Search Contacts"),
              h.Child<NDSearchBarControl>("inviteeSearchBar")->placeholderText());
    EXPECT_EQ(10, h.Child<NDSearchBarControl>("attendeeSearchBar")->GetSearchDelay());
    for (const char* name :
         {"ActiveSpeakerButton", "ActiveSpeakerButton_2", "ActiveSpeakerButton_3"})
        EXPECT_TRUE(h.Child<QWidget>(name)->isHidden()) << name;
    ASSERT_NE(nullptr, w->GetWaitingRoomImage());
    EXPECT_TRUE(w->GetWaitingRoomImage()->isHidden());
    EXPECT_FALSE(w->GetWaitingRoomImage()->isEnabled());
    EXPECT_EQ(ND_CONTACTS_MODEL_INVITEES, w->GetInviteeModel()->GetMode());
    EXPECT_EQ(w, w->GetParticipantsContext()->GetCallWindow());

    // The real waits, and no timer of the window running.
    const NDCallWindowIntervals real;
    // A default-constructed set holds the waits used outside tests; the harness window cannot show
    // them because its intervals were replaced.
    EXPECT_EQ(30000, real.joinFailure);
    EXPECT_EQ(3000, real.showFloatingToolbarAfterStart);
    EXPECT_EQ(500, real.showParticipantsAfterStart);
    EXPECT_EQ(4000, real.quitAfterClose);
    EXPECT_EQ(100, real.hideAfterClose);
    EXPECT_EQ(10, real.restoreSelfView);
    EXPECT_EQ(250, real.showFloatingToolbarOnActivation);
    EXPECT_EQ(59000, real.displayRequired);
    EXPECT_EQ(30000, real.checkAecAndGain);
    EXPECT_EQ(5, real.delayedResize);
    EXPECT_EQ(500, real.activeSpeakersPoll);
    EXPECT_EQ(5000, real.topWindowMonitor);
    // A second window whose intervals are never replaced, so its timers show the defaults. It also
    // shows that construction works with no controller at all.
    NDCallWindow fresh(nullptr, nullptr);
    struct TimerRow
    {
        const char* name;
        int interval;
        bool singleShot;
    };
    // The intervals match the defaults checked above. The repeating timers are the two audio
    // checks, the top-window monitor and the display one; the rest fire once per start.
    const TimerRow timers[] = {
        {"resizeVideoTimer", 0, true},
        {"joinFailureTimer", 30000, true},
        {"delayedResizeTimer", 5, true},
        {"activeSpeakersTimer", 500, false},
        {"topWindowMonitorTimer", 5000, false},
        {"moveWindowTimer", 0, true},
        {"checkAecAndGainTimer", 30000, false},
        {"displayRequiredTimer", 59000, false},
        {"showFloatingToolbarTimer", 3000, true},
        {"showParticipantsTimer", 500, true},
        {"activationToolbarTimer", 250, true},
    };
    for (const TimerRow& row : timers)
    {
        SCOPED_TRACE(row.name);
        auto* timer = fresh.findChild<QTimer*>(QString::fromLatin1(row.name));
        // Asserted rather than expected, because the next lines use the pointer: a renamed timer
        // ends the test here with its name in the trace instead of crashing.
        ASSERT_NE(nullptr, timer);
        EXPECT_EQ(row.interval, timer->interval());
        EXPECT_EQ(row.singleShot, timer->isSingleShot());
    }
    // Goes over all QTimer children, nested ones included, so a timer added later and started by
    // the constructor fails here even if it is not in the table.
    for (QTimer* timer : fresh.findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
}

// Asks for each connection by trying to remove it. The harness window ends up without these
// connections, so no behaviour can be tested on it afterwards; a new connection made in the
// constructor needs a new row here.
TEST(NDCallWindowFrame, ConstructionConnectsChildrenToTheirSlots)
{
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;
    auto* context = w->GetParticipantsContext();
    auto* attendeeSearch = h.Child<NDSearchBarControl>("attendeeSearchBar");
    auto* inviteeSearch = h.Child<NDSearchBarControl>("inviteeSearchBar");
    auto* chatBox = h.Child<NDChatTextWidget>("ChatBox");
    // Looks the button up by its common base class, so the rows need only the object name and not
    // whether it is an image button or another kind.
    auto button = [&](const char* name) { return h.Child<QAbstractButton>(name); };
    using C = NDControlsListViewAttendeesContext;
    using W = NDCallWindow;
    // Covers timers whose slot takes no arguments. Two timers lead to the same slot,
    // OnShowFloatingToolbar: the one started with the conference and the one started when the
    // application is activated.
    auto timerConnected = [&](const char* name, void (W::*slot)())
    { return CallWindowConnected(h.Child<QTimer>(name), &QTimer::timeout, w, slot); };
    // Each row holds a function instead of a result, so the question is asked when the loop
    // reaches it and can be asked again afterwards. The functions refer to the locals above and
    // must not outlive this test.
    const std::vector<std::pair<const char*, std::function<bool()>>> connections = {
        {"Pinned",
         [&] { return CallWindowConnected(context, &C::Pinned, w, &W::OnAttendeePinned); }},
        {"UnPinned",
         [&] { return CallWindowConnected(context, &C::UnPinned, w, &W::OnAttendeeUnPinned); }},
        {"FECCButtonPressed",
         [&] {
             return CallWindowConnected(context, &C::FECCButtonPressed, w, &W::OnFECCButtonPressed);
         }},
        {"PrivateChatMessageOut",
         [&]
         {
             return CallWindowConnected(context, &C::PrivateChatMessageOut, w,
                                        &W::OnPrivateChatMessageOut);
         }},
        {"PrivateChatMessagePending",
         [&]
         {
             return CallWindowConnected(context, &C::PrivateChatMessagePending, w,
                                        &W::OnPrivateChatPending);
         }},
        {"CameraControlState",
         [&] {
             return CallWindowConnected(context, &C::CameraControlState, w,
                                        &W::OnCameraControlState);
         }},
        {"AttendeePinnedConformation",
         [&]
         {
             // This row and the next run the other way, from the window back to the participants
             // context; the rows above run from the context to the window.
             return CallWindowConnected(w, &W::AttendeePinnedConformation, context,
                                        &C::OnPinnedConfirmation);
         }},
        {"AttendeeUnPinnedConformation",
         [&]
         {
             return CallWindowConnected(w, &W::AttendeeUnPinnedConformation, context,
                                        &C::OnUnPinnedConfirmation);
         }},
        {"UpdateAutoAdjustMicrophoneLevel",
         [&]
         {
             // Sender and receiver are the same window: the signal is handled by a slot of its
             // own.
             return CallWindowConnected(w, &W::UpdateAutoAdjustMicrophoneLevel, w,
                                        &W::OnUpdateAutoAdjustMicrophoneLevel);
         }},
        {"attendee SearchCleared",
         [&]
         {
             return CallWindowConnected(attendeeSearch, &NDSearchBarControl::SearchCleared, w,
                                        &W::OnSearchBarTextClear);
         }},
        {"attendee TextChanged",
         [&]
         {
             return CallWindowConnected(attendeeSearch, &NDSearchBarControl::TextChanged, w,
                                        &W::OnSearchBarTextChanged);
         }},
        {"invitee SearchCleared",
         [&]
         {
             return CallWindowConnected(inviteeSearch, &NDSearchBarControl::SearchCleared, w,
                                        &W::OnInviteeSearchBarTextClear);
         }},
        {"invitee TextChanged",
         [&]
         {
             return CallWindowConnected(inviteeSearch, &NDSearchBarControl::TextChanged, w,
                                        &W::OnInviteesSearchBarTextChangedInstantly);
         }},
        {"invitee returnPressed",
         [&]
         {
             // The same search box has separate slots for typing and for Enter. TextChanged goes
             // to the slot with Instantly in its name, returnPressed to the one without; swapping
             // them makes both rows fail.
             return CallWindowConnected(inviteeSearch, &QLineEdit::returnPressed, w,
                                        &W::OnInviteesSearchBarTextChanged);
         }},
        {"DTMFButton",
         [&]
         {
             return CallWindowConnected(button("DTMFButton"), &QAbstractButton::clicked, w,
                                        &W::OnDTMFClicked);
         }},
        {"ManageButton",
         [&]
         {
             return CallWindowConnected(button("ManageButton"), &QAbstractButton::clicked, w,
                                        &W::OnControlMeetingClicked);
         }},
        {"LockRoomButton",
         [&]
         {
             return CallWindowConnected(button("LockRoomButton"), &QAbstractButton::clicked, w,
                                        &W::OnLockRoomClicked);
         }},
        {"ChatBox TextTyped",
         [&]
         {
             return CallWindowConnected(chatBox, &NDChatTextWidget::TextTyped, w,
                                        &W::OnGroupChatTextTyped);
         }},
        {"InviteButton",
         [&]
         {
             return CallWindowConnected(button("InviteButton"), &QAbstractButton::clicked, w,
                                        &W::OnInviteClicked);
         }},
        {"emailButton",
         [&]
         {
             return CallWindowConnected(button("emailButton"), &QAbstractButton::clicked, w,
                                        &W::OnEmailClicked);
         }},
        {"GoBackButton",
         [&]
         {
             return CallWindowConnected(button("GoBackButton"), &QAbstractButton::clicked, w,
                                        &W::OnGoBackToParticipantsClicked);
         }},
        {"groupChatCloseBtn",
         [&]
         {
             // HideChatPane is overloaded, so its plain address would be ambiguous; qOverload with
             // an empty list picks the version without arguments.
             return CallWindowConnected(button("groupChatCloseBtn"), &QAbstractButton::clicked, w,
                                        qOverload<>(&W::HideChatPane));
         }},
        {"SendChatButton",
         [&]
         {
             return CallWindowConnected(button("SendChatButton"), &QAbstractButton::clicked, w,
                                        &W::OnSendChatClicked);
         }},
        {"ChatBox textChanged",
         [&] {
             return CallWindowConnected(chatBox, &QTextEdit::textChanged, w,
                                        &W::OnGroupChatTextChanged);
         }},
        {"invite popover",
         [&]
         {
             return CallWindowConnected(w->GetInviteButton(), &NDPopoverButton::clicked, w,
                                        &W::OnInviteButtonClicked);
         }},
        {"SelectionChanged",
         [&]
         {
             return CallWindowConnected(w->GetInviteesContext(),
                                        &NDInviteesContext::SelectionChanged, w,
                                        &W::OnInviteeSelectionChanged);
         }},
        {"alarm Clicked",
         [&]
         {
             return CallWindowConnected(w->GetAlarmIndicator(), &NDCallWindowWidget::Clicked, w,
                                        &W::OnAlarmWidgetClick);
         }},
        {"join-failure timer",
         [&]
         {
             return CallWindowConnected(w->GetJoinFailureTimer(), &QTimer::timeout, w,
                                        &W::OnActiveConferenceFails);
         }},
        {"resizeVideoTimer",
         [&] { return timerConnected("resizeVideoTimer", &W::OnResizeVideoTimerTimeout); }},
        {"moveWindowTimer",
         [&] { return timerConnected("moveWindowTimer", &W::OnMoveWindowTimerTimeout); }},
        {"delayedResizeTimer",
         [&] { return timerConnected("delayedResizeTimer", &W::OnDelayedResize); }},
        {"activeSpeakersTimer", [&]
         { return timerConnected("activeSpeakersTimer", &W::OnRequestActiveUsersAudioTimeout); }},
        {"topWindowMonitorTimer",
         [&] { return timerConnected("topWindowMonitorTimer", &W::OnMonitorTopWindow); }},
        {"checkAecAndGainTimer",
         [&] { return timerConnected("checkAecAndGainTimer", &W::OnCheckAECAndGain); }},
        {"displayRequiredTimer",
         [&] { return timerConnected("displayRequiredTimer", &W::OndisplayRequiredTimeout); }},
        {"showFloatingToolbarTimer",
         [&] { return timerConnected("showFloatingToolbarTimer", &W::OnShowFloatingToolbar); }},
        {"showParticipantsTimer",
         [&] { return timerConnected("showParticipantsTimer", &W::OnShowParticipants); }},
        {"activationToolbarTimer",
         [&] { return timerConnected("activationToolbarTimer", &W::OnShowFloatingToolbar); }},
    };
    // The checks do not stop at the first failure, so one run names each connection that is
    // missing.
    for (const auto& [name, connected] : connections) EXPECT_TRUE(connected()) << name;
    // Taken away, the same question answers no: the check does not pass by itself.
    EXPECT_FALSE(connections.front().second());
}

// The flag is kept for the life of a process, so each row needs a process of its own. The child
// reports what it saw through its exit code: 3 for set and 4 for not set.
TEST(NDCallWindowFrame, DesktopNameFlagIsReadOncePerProcess)
{
    // In this style the child runs the test program again from the start instead of continuing
    // from a fork. A fork would inherit a flag already read by an earlier test's window and ignore
    // the row's value.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row
    {
        const char* value;
        bool flag;
    };
    // The whole value is compared without regard to case: "UNITY" matches, while "Unity7" and the
    // list "ubuntu:Unity" do not. The last row removes the variable.
    for (const Row& row : {Row{"unity", true}, Row{"UNITY", true}, Row{"Unity7", false},
                           Row{"ubuntu:Unity", false}, Row{nullptr, false}})
    {
        SCOPED_TRACE(row.value != nullptr ? row.value : "(unset)");
        // The second value is chosen to give the opposite answer if it were read. For "unity" the
        // variable becomes GNOME and the exit code must still be 3; for "Unity7" it becomes Unity
        // and the code must still be 4. _Exit leaves at once, without running the test program's
        // exit handlers in the child.
        EXPECT_EXIT(
            {
                if (row.value != nullptr)
                    setenv("XDG_CURRENT_DESKTOP", row.value, 1);
                else
                    unsetenv("XDG_CURRENT_DESKTOP");
                delete new NDCallWindow(nullptr, nullptr);
                // A later change of the variable changes nothing.
                setenv("XDG_CURRENT_DESKTOP", row.flag ? "GNOME" : "Unity", 1);
                delete new NDCallWindow(nullptr, nullptr);
                std::_Exit(NDCallWindow::IsUnityDesktop() ? 3 : 4);
            },
            ::testing::ExitedWithCode(row.flag ? 3 : 4), "");
    }
}

TEST(NDCallWindowFrame, InitializePreparesTheWindow)
{
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;
    w->resize(900, 700);
    // This indicator and the manage button are shown first, so that finding them hidden later is
    // the work of Initialize and not their starting state.
    w->GetSecureIndicator()->show();
    h.Child<QWidget>("ManageButton")->show();
    auto* history = h.Child<NDChatHistoryWidget>("ChatBrowser");
    ASSERT_NE(nullptr, history);
    // The history gets a line of text and link opening is switched on, both of which Initialize
    // has to undo.
    history->AddChatHistoryItem(QStringLiteral("Ann"), QStringLiteral("from the last call"));
    history->setOpenLinks(true);
    QSignalSpy fullScreen(w, &NDCallWindow::ConferenceFullScreenMode);
    NDTestLogCapture log;
    w->Initialize();
    // A fresh history for the new conference.
    EXPECT_TRUE(history->toPlainText().isEmpty());
    EXPECT_FALSE(history->openLinks());

    // The size is read after Initialize and then compared with two separate results: the logged
    // line and the resize request.
    const QSize video = w->GetVideoWidget()->size();
    EXPECT_TRUE(NDTestLoggedStart(log, 3,
                                  QStringLiteral("Initial size of call rect: w=%1 h=%2")
                                      .arg(video.width())
                                      .arg(video.height())
                                      .toStdString()));
    // The video size first, then the call settings, asked for by the window itself.
    ASSERT_EQ((std::vector<int>{ND_REQUEST_TYPE_RESIZE_VIDEO,
                                ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION}),
              h.Types());
    // The casts here and below rely on the assertion above, which fixed the type at each index: 0
    // is the resize and 1 the settings request.
    auto* settings = static_cast<NDRequestResponseGetOrUpdateConfiguration*>(h.Request(1));
    EXPECT_EQ(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS, settings->GetGoucRequestType());
    EXPECT_EQ(w, settings->GetRequester());
    auto* resize = static_cast<NDRequestResponseResizeVideo*>(h.Request(0));
    EXPECT_EQ(video.width(), resize->GetWidth());
    EXPECT_EQ(video.height(), resize->GetHeight());
    for (NDCallWindowWidget* indicator : {w->GetSecureIndicator(), w->GetRecordingIndicator(),
                                          w->GetWebcastingIndicator(), w->GetAlarmIndicator()})
        EXPECT_TRUE(indicator->isHidden());
    EXPECT_TRUE(h.Child<QWidget>("ManageButton")->isHidden());
    // The signal is sent exactly once and with false, so listeners start the conference out of
    // full-screen mode.
    ASSERT_EQ(1, fullScreen.count());
    EXPECT_FALSE(fullScreen.at(0).at(0).toBool());
    EXPECT_TRUE(NDTestLoggedStart(log, 4, "Activating Splash"));
}

// What the conference already knows shows again after Initialize hid the indicators: the secure
// connection in the two secure portal states only, recording and webcasting when reported.
TEST(NDCallWindowFrame, InitializeShowsTheKnownIndicators)
{
    struct Row
    {
        NDControllerPortalState portal;
        bool recording;
        bool webcasting;
        bool secureShown;
    };
    // The portal state decides the secure column alone. A plain login with recording on shows
    // recording but not secure; the secure external login with both reports on shows all three.
    const Row rows[] = {
        {ND_CONTROLLER_PORTAL_STATE_NONE, false, false, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, true, false, false},
        {ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, false, false, true},
        {ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, false, true, false},
        {ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE, true, true, true},
        {ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT, false, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << int(row.portal) << " " << row.recording << " " << row.webcasting);
        // A new harness for each row, because the window remembers portal state and reports and
        // one row would leak into the next.
        CallWindowFrameHarness h;
        NDCallWindow* w = h.window;
        w->OnPortalStateChanged(row.portal);
        // The conference reports arrive before the window is prepared, as the road has them.
        auto report = [&](int kind, bool on)
        {
            // The test does not delete this message after handing it to OnResponse. If it stayed
            // alive, the live count in the harness destructor would fail.
            auto* info = new NDRequestResponseUpdateConferenceInfo;
            info->SetInfoKind(kind);
            info->SetFlag(on);
            w->OnResponse(info);
        };
        // Kind 0 carries the recording flag and kind 1 the webcasting flag, as the two indicator
        // checks below confirm. A false report is sent as well, so both values go through the same
        // path.
        report(0, row.recording);
        report(1, row.webcasting);
        w->Initialize();
        EXPECT_EQ(row.secureShown, !w->GetSecureIndicator()->isHidden());
        // The flag is checked next to the icon, because the two can differ: an ended conference
        // clears the flag and leaves the icon as it was.
        EXPECT_EQ(row.secureShown, w->IsSecureOn());
        EXPECT_EQ(row.recording, !w->GetRecordingIndicator()->isHidden());
        EXPECT_EQ(row.webcasting, !w->GetWebcastingIndicator()->isHidden());
        EXPECT_TRUE(w->GetAlarmIndicator()->isHidden());
    }
}

// Drives one window through the states in sequence, so each block depends on what the one before
// left behind: which timers run, which toolbar exists and whether the requests were freed.
TEST(NDCallWindowFrame, ConferenceStates)
{
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;
    {
        NDTestLogCapture log;
        w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_FORMING, false);
        // The join-failure wait is only 30 ms here, but it cannot fire before the state changes
        // below because no event loop runs in between.
        EXPECT_TRUE(w->GetJoinFailureTimer()->isActive());
        EXPECT_TRUE(
            NDTestLoggedStart(log, 3, "Conference state: ND_CONFERENCE_ACTIVE_STATE_FORMING"));
        EXPECT_TRUE(h.Types().empty());
    }
    {
        // Taken before the state change, so the start time can be checked from both sides without
        // knowing it exactly.
        const QDateTime before = QDateTime::currentDateTime();
        w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
        EXPECT_EQ(ND_CONFERENCE_ACTIVE_STATE_TRUE, w->GetActiveConference());
        EXPECT_TRUE(w->WasConferenceActive());
        EXPECT_FALSE(w->GetJoinFailureTimer()->isActive());
        EXPECT_GE(w->GetConferenceStartTime(), before);
        EXPECT_LE(w->GetConferenceStartTime(), QDateTime::currentDateTime());
        NDFloatingToolbar* toolbar = w->GetFloatingToolbar();
        ASSERT_NE(nullptr, toolbar);
        // The toolbar has no parent and so is a top-level window. Qt does not delete it along with
        // the call window, which is why the ending and teardown tests check separately that it
        // goes.
        EXPECT_EQ(nullptr, toolbar->parentWidget());
        EXPECT_EQ(QSize(716, 59), toolbar->sizeHint());
        EXPECT_EQ(w->GetConferenceStartTime(), toolbar->GetConferenceStartTime());
        EXPECT_EQ(QSize(716, 59), w->GetFirstFloatingToolbarSize());
        ASSERT_EQ((std::vector<int>{ND_REQUEST_TYPE_CONFERENCE_START_STATUS,
                                    ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT}),
                  h.Types());
        EXPECT_EQ(
            4, static_cast<NDRequestResponseConferenceLayout*>(h.Request(1))->GetLayoutOperation());
        // With an instant share the participants pane is not shown by itself.
        EXPECT_TRUE(h.Child<QTimer>("showFloatingToolbarTimer")->isActive());
        EXPECT_FALSE(h.Child<QTimer>("showParticipantsTimer")->isActive());
        h.FreeRequests();
        // Stopped so that finding it active after the next state change proves that the second
        // activation started it.
        h.Child<QTimer>("showFloatingToolbarTimer")->stop();
        // Active again: a new toolbar, and the first one goes.
        QPointer<NDFloatingToolbar> first = w->GetFloatingToolbar();
        w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
        EXPECT_NE(nullptr, w->GetFloatingToolbar());
        EXPECT_NE(first.data(), w->GetFloatingToolbar());
        // The old toolbar is replaced at once but deleted through a posted event, so the pointer
        // becomes null only after these events are delivered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());
        EXPECT_TRUE(h.Child<QTimer>("showFloatingToolbarTimer")->isActive());
        EXPECT_TRUE(h.Child<QTimer>("showParticipantsTimer")->isActive());
        EXPECT_EQ(30, h.Child<QTimer>("showFloatingToolbarTimer")->interval());
        EXPECT_EQ(20, h.Child<QTimer>("showParticipantsTimer")->interval());
        // Both fire once and are done.
        EXPECT_TRUE(QTest::qWaitFor(
            [&]
            {
                return !h.Child<QTimer>("showFloatingToolbarTimer")->isActive() &&
                       !h.Child<QTimer>("showParticipantsTimer")->isActive();
            },
            30000));
        // The wait above ran the event loop, so other timers may have sent requests. Freeing them
        // lets the empty check at the end of this test speak only for the states that follow.
        h.FreeRequests();
    }
    {
        // FORMING starts the join-failure timer again, so the next step shows that FALSE stops it
        // too and not only TRUE.
        w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_FORMING, false);
        NDTestLogCapture log;
        w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_FALSE, false);
        EXPECT_FALSE(w->GetJoinFailureTimer()->isActive());
        EXPECT_EQ(ND_CONFERENCE_ACTIVE_STATE_FALSE, w->GetActiveConference());
        EXPECT_TRUE(
            NDTestLoggedStart(log, 3, "Conference state: ND_CONFERENCE_ACTIVE_STATE_FALSE"));
    }
    {
        NDTestLogCapture log;
        // A number outside the enumeration is still stored as the current state. It is logged at
        // level 2 instead of 3 and sends nothing.
        w->SetActiveConference(NDActiveConferenceState(7), false);
        EXPECT_EQ(7, int(w->GetActiveConference()));
        EXPECT_TRUE(NDTestLoggedStart(log, 2, "Conference state (unsupported): 7"));
        EXPECT_TRUE(h.Types().empty());
    }
}

// Lets the real timer run out. After 30 ms in FORMING the window must leave the conference once,
// hide, show one modal box and announce its end once.
TEST(NDCallWindowFrame, JoinFailureEndsTheConferenceAndTellsTheUser)
{
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;
    QSignalSpy destroyed(w, &NDCallWindow::DestroyedCallWindow);
    QString shown;
    bool modal = false;
    // Arranged before the failure can happen: a modal box runs its own event loop, so the test
    // could not get at it afterwards. Closing the box inside the callback lets the window carry
    // on.
    NDTestOnNextModal(
        [&](QWidget* box)
        {
            modal = box->isModal();
            // The box may hold several labels, such as one for an icon. Empty ones are skipped,
            // and if more than one has text the last one is kept.
            for (QLabel* label : box->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    shown = label->text();
            box->close();
        });
    w->show();
    w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_FORMING, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed.count() > 0 && !shown.isEmpty(); }, 30000));
    // Another 50 ms is longer than the 30 ms join wait, so a timer started again by mistake would
    // show up as a second announcement or a second leave request.
    QTest::qWait(50);
    EXPECT_EQ(1, destroyed.count());
    EXPECT_EQ(1, h.Count(ND_REQUEST_TYPE_LEAVE_CONFERENCE));
    EXPECT_TRUE(modal);
    EXPECT_EQ(QStringLiteral("Unable to start a conference. Please check your NabroProxy "
                             "configuration or contact Customer Support."),
              shown);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(ND_CONFERENCE_ACTIVE_STATE_NONE, w->GetActiveConference());
}

TEST(NDCallWindowFrame, EndingFromThisSideAndInvoluntarily)
{
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    // The user hangs up.
    {
        CallWindowFrameHarness h;
        NDCallWindow* w = h.window;
        w->show();
        w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
        // Drops the requests sent on becoming active, so the comparison below can demand the leave
        // request and nothing else.
        h.FreeRequests();
        QPointer<NDFloatingToolbar> toolbar = w->GetFloatingToolbar();
        QSignalSpy messages(w, &NDCallWindow::ShowMessageBox);
        NDTestLogCapture log;
        w->EndConference(true);
        EXPECT_TRUE(NDTestLoggedStart(log, 3, "Conference is ending"));
        EXPECT_TRUE(NDTestLoggedStart(log, 3, "Conference termination: conclusionType = 0"));
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LEAVE_CONFERENCE}, h.Types());
        EXPECT_TRUE(w->IsConferenceEnded());
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(0, messages.count());
        // The window lets go of its toolbar immediately, while the object itself survives until
        // the deferred delete two lines down. Both halves are checked.
        EXPECT_EQ(nullptr, w->GetFloatingToolbar());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(toolbar.isNull());
    }
    // The controller reports the end.
    struct Row
    {
        bool wasActive;
        NDCallWindowConclusionType type;
        const char* message;  // null: none
        bool hidden;
    };
    // After an active conference, a far-end finish gives a message and hides the window, while the
    // USER conclusion gives no message and leaves it visible. If the conference was still forming,
    // the window hides without a message whatever the conclusion.
    const Row rows[] = {
        {true, ND_CALL_WINDOW_CONCLUSION_USER, nullptr, false},
        {true, ND_CALL_WINDOW_CONCLUSION_CALL_ENDED, "Call Ended", true},
        {true, ND_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP,
         "The other participant in the call has ended the call.", true},
        {false, ND_CALL_WINDOW_CONCLUSION_USER, nullptr, true},
        {false, ND_CALL_WINDOW_CONCLUSION_CALL_ENDED, nullptr, true},
        {false, ND_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP, nullptr, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.wasActive << " " << row.type);
        CallWindowFrameHarness h;
        NDCallWindow* w = h.window;
        w->show();
        w->SetActiveConference(
            row.wasActive ? ND_CONFERENCE_ACTIVE_STATE_TRUE : ND_CONFERENCE_ACTIVE_STATE_FORMING,
            true);
        QPointer<NDFloatingToolbar> toolbar = w->GetFloatingToolbar();
        QSignalSpy messages(w, &NDCallWindow::ShowMessageBox);
        w->OnConferenceEndedInvoluntarily(row.type);
        EXPECT_EQ(ND_CONFERENCE_ACTIVE_STATE_NONE, w->GetActiveConference());
        EXPECT_EQ(row.hidden, !w->isVisible());
        if (row.message == nullptr)
            EXPECT_EQ(0, messages.count());
        else
        {
            ASSERT_EQ(1, messages.count());
            EXPECT_EQ(QString::fromUtf8(row.message), messages.at(0).at(0).toString());
        }
        EXPECT_EQ(nullptr, w->GetFloatingToolbar());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(toolbar.isNull());
        // The end was reported to the window, so it must not send a leave of its own. Requests
        // from the set-up are still in the list, so only this type is counted.
        EXPECT_EQ(0, h.Count(ND_REQUEST_TYPE_LEAVE_CONFERENCE));
    }
}

// Both ways a conference ends forget the indicators' flags and take their full-screen copies off
// the screen; the status bar's own icons stay as they are.
TEST(NDCallWindowFrame, EndingClearsTheIndicatorFlags)
{
    // Three endings are put through the same checks: EndConference with true, the same call with
    // false, and an end reported from outside.
    const std::vector<std::pair<const char*, std::function<void(NDCallWindow*)>>> endings = {
        {"the user", [](NDCallWindow* w) { w->EndConference(true); }},
        {"a close", [](NDCallWindow* w) { w->EndConference(false); }},
        {"the far end", [](NDCallWindow* w)
         { w->OnConferenceEndedInvoluntarily(ND_CALL_WINDOW_CONCLUSION_CALL_ENDED); }},
    };
    for (const auto& [who, end] : endings)
    {
        SCOPED_TRACE(who);
        CallWindowFrameHarness h;
        NDCallWindow* w = h.window;
        // Full screen comes first, since the copies checked below belong to that mode. Becoming
        // full screen can take a while, hence the wait before going on.
        w->showFullScreen();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->IsFullScreen(); }, 30000));
        w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
        w->SetSecureIndicator(true);
        w->SetRecordingIndicator(true);
        w->SetWebcastingIndicator(true);
        auto* alarm = new NDRequestResponseAlarmReporting;
        // An alarm entry made from 1 and 2 is enough to set the red flag, as the assertion below
        // confirms.
        alarm->AddAlarm(NDAlarmEntry(1, 2));
        w->OnResponse(alarm);
        ASSERT_TRUE(w->IsSecureOn() && w->IsRecordingOn() && w->IsWebcastingOn() &&
                    w->IsRedAlarmOn());
        QPointer<NDCallWindowWidget> recordingCopy = w->GetFullScreenRecordingIndicator();
        QPointer<NDCallWindowWidget> largeAlarm = w->GetLargeAlarmIndicator();
        // Both copies must exist before the end, or the null checks afterwards would pass without
        // anything having been removed.
        ASSERT_FALSE(recordingCopy.isNull());
        ASSERT_FALSE(largeAlarm.isNull());

        end(w);
        EXPECT_FALSE(w->IsSecureOn());
        EXPECT_FALSE(w->IsRecordingOn());
        EXPECT_FALSE(w->IsWebcastingOn());
        EXPECT_FALSE(w->IsRedAlarmOn());
        EXPECT_FALSE(w->IsOrangeAlarmOn());
        // No deferred deletes are delivered between the ending and this check, so the copies have
        // to be gone when the call returns. The toolbar, by contrast, may wait for the event loop.
        EXPECT_TRUE(recordingCopy.isNull());
        EXPECT_TRUE(largeAlarm.isNull());
        EXPECT_FALSE(w->GetSecureIndicator()->isHidden());
        EXPECT_FALSE(w->GetRecordingIndicator()->isHidden());
    }
}

TEST(NDCallWindowFrame, SmallOperationsAndOverrides)
{
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;
    w->RequestAttendeesList();
    w->SendLectureRequest(true);
    w->SendLectureRequest(false);
    ASSERT_EQ((std::vector<int>{ND_REQUEST_TYPE_GET_ATTENDEE_LIST, ND_REQUEST_TYPE_LECTURE,
                                ND_REQUEST_TYPE_LECTURE}),
              h.Types());
    // The operation is the reverse of what the argument suggests: true sends 0 and false sends 1.
    EXPECT_EQ(0, static_cast<NDRequestResponseLecture*>(h.Request(1))->GetOperation());
    EXPECT_EQ(1, static_cast<NDRequestResponseLecture*>(h.Request(2))->GetOperation());
    h.FreeRequests();

    NDTestLogCapture log;
    w->SetWindowTitleText(QStringLiteral("Nabro - Design review"));
    w->show();
    EXPECT_EQ(QStringLiteral("Nabro - Design review"), w->windowTitle());
    EXPECT_TRUE(NDTestLoggedStart(log, 3, "Showing call window"));
    w->OnConclusionScreenComplete();
    EXPECT_TRUE(NDTestLoggedStart(log, 4, "Reached"));
    // A release with no press before it, near the corner of the window: the log line depends on
    // the release alone and the window must not change to full screen.
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_TRUE(NDTestLoggedStart(log, 4, "Mouse Button Released!"));
    EXPECT_FALSE(w->IsFullScreen());

    // Command-W ends the call as the user.
    w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
    h.FreeRequests();
    QSignalSpy messages(w, &NDCallWindow::ShowMessageBox);
    w->OnCommandWClicked();
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LEAVE_CONFERENCE}, h.Types());
    EXPECT_FALSE(w->isVisible());
    // Ending the call this way hides the window without telling the user anything, the same result
    // as hanging up through EndConference with true.
    EXPECT_EQ(0, messages.count());
}

TEST(NDCallWindowFrame, ProgramCloseEndsOnceSchedulesQuitAndHides)
{
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;
    w->show();
    w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
    h.FreeRequests();
    NDTestLogCapture log;
    // close answers false because the window refuses the close event. It ends the conference
    // straight away and leaves hiding and quitting to timers.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->IsClosingForExit());
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LEAVE_CONFERENCE}, h.Types());
    // Still false although the leave request has gone out. Hanging up through EndConference with
    // true sets it, so the flag tells the two ways of ending apart.
    EXPECT_FALSE(w->IsConferenceEnded());
    EXPECT_EQ(nullptr, w->GetFloatingToolbar());
    // The hide comes later, then the application's quit ends the event loop it runs.
    EXPECT_TRUE(w->isVisible());
    // Should the scheduled quit not come, the guard ends the loop with 7 after a minute. The
    // expected result is 0, so a missing quit fails the test instead of hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(60000);
    EXPECT_EQ(0, QCoreApplication::exec());
    EXPECT_FALSE(w->isVisible());
    // A second close after the user ended the call sends no second leave.
    w->show();
    w->EndConference(false);
    // Whatever the ending above sent is dropped, so an empty list after the next close means that
    // the close itself added nothing.
    h.FreeRequests();
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(h.Types().empty());
    EXPECT_FALSE(w->IsConferenceEnded());
    // 60 ms outlasts the 40 ms quit wait. The second quit fires here, while the window still
    // exists, and cannot end an event loop started by a later test.
    QTest::qWait(60);
    // The quit it scheduled again has no loop to end once it fires.
}

// The window watches events of the whole application, so swallowing one would break unrelated
// widgets. The first part sends events to an outside widget and checks that they arrive; the rest
// checks what the filter does on the side.
TEST(NDCallWindowFrame, EventFilterNeverConsumes)
{
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;
    w->show();
    w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
    NDFloatingToolbar* toolbar = w->GetFloatingToolbar();
    ASSERT_NE(nullptr, toolbar);

    // A widget with no relation to the call window, so the events sent to it meet the window only
    // through the application filter.
    CallWindowEventProbe probe;
    auto mouse = [](QEvent::Type type)
    {
        return std::make_unique<QMouseEvent>(type, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                                             Qt::LeftButton, Qt::NoModifier);
    };
    std::vector<std::unique_ptr<QEvent>> events;
    events.push_back(mouse(QEvent::MouseMove));
    events.push_back(mouse(QEvent::NonClientAreaMouseMove));
    events.push_back(mouse(QEvent::NonClientAreaMouseButtonPress));
    events.push_back(std::make_unique<QFocusEvent>(QEvent::FocusOut));
    events.push_back(std::make_unique<QEvent>(QEvent::ApplicationActivate));
    events.push_back(std::make_unique<QWindowStateChangeEvent>(Qt::WindowNoState));
    events.push_back(std::make_unique<QEvent>(QEvent::User));
    for (const auto& event : events)
    {
        QCoreApplication::sendEvent(&probe, event.get());
        // No type occurs twice in the list, so a count of 1 means that this very event got
        // through.
        EXPECT_EQ(1, probe.seen[event->type()]) << int(event->type());
    }

    // Coming back to the front schedules the toolbar's showing.
    QTimer* activation = h.Child<QTimer>("activationToolbarTimer");
    // An ApplicationActivate was already among the events above and may have started this timer.
    // Stopping it ties the next check to the event sent to the application object.
    activation->stop();
    {
        QEvent activate(QEvent::ApplicationActivate);
        QCoreApplication::sendEvent(qApp, &activate);
    }
    EXPECT_TRUE(activation->isActive());
    EXPECT_EQ(10, activation->interval());

    // A press outside the client area hides the shown toolbar. A hidden toolbar is replaced by a
    // fresh one, so each round takes the current one.
    toolbar = w->GetFloatingToolbar();
    // The assertion after this has to hold at once, with no event loop in between; otherwise the
    // hide checked below could pass on a toolbar that was never shown.
    toolbar->ShowToolbar(false, 0);
    ASSERT_TRUE(toolbar->IsShown());
    {
        QMouseEvent press(QEvent::NonClientAreaMouseButtonPress, QPointF(1, 1), QPointF(1, 1),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&probe, &press);
    }
    EXPECT_FALSE(toolbar->IsShown());
    // One press came from the list above and one from here: hiding the toolbar does not keep the
    // press from its receiver.
    EXPECT_EQ(2, probe.seen[QEvent::NonClientAreaMouseButtonPress]);

    // Focus leaving for a window under the pointer that is neither the call window nor its
    // toolbar hides the toolbar; the pointer over the call window's own widgets keeps it.
    QWidget elsewhere;
    elsewhere.setGeometry(1000, 700, 120, 80);
    elsewhere.show();
    // Moved before the rows are built, because the video row turns a point of the widget into
    // screen coordinates and would be out of date after a later move.
    w->move(0, 0);
    struct FocusRow
    {
        const char* where;
        QPoint pointer;
        bool hidden;
    };
    // The first pointer is the middle of the other window: with 1000, 700 and a size of 120 by 80
    // that is (1059, 739). The second lies 5 pixels inside the video area.
    const FocusRow rows[] = {
        {"another window", elsewhere.geometry().center(), true},
        {"the video area", w->GetVideoWidget()->mapToGlobal(QPoint(5, 5)), false},
    };
    for (const FocusRow& row : rows)
    {
        SCOPED_TRACE(row.where);
        toolbar = w->GetFloatingToolbar();
        toolbar->ShowToolbar(false, 0);
        ASSERT_TRUE(toolbar->IsShown());
        QCursor::setPos(row.pointer);
        // Some platforms ignore a request to move the pointer. The row would then test the wrong
        // place, so it stops here instead.
        ASSERT_EQ(row.pointer, QCursor::pos());
        QFocusEvent focusOut(QEvent::FocusOut);
        QCoreApplication::sendEvent(&probe, &focusOut);
        EXPECT_EQ(row.hidden, !toolbar->IsShown());
        // At least 2, one from the list and one from this row. An exact number would fail if
        // showing windows caused a real focus change as well.
        EXPECT_GE(probe.seen[QEvent::FocusOut], 2);
        // The row where the toolbar stays up leaves it shown, so it is hidden here to end each
        // round in the same state.
        if (toolbar->IsShown())
            toolbar->HideToolbar(false);
    }
    // Longer than the 10 ms activation wait, so a showing that is still pending happens while the
    // window exists.
    QTest::qWait(20);
}

// The toolbar button and the window's record of it are separate. SetButtonState changes the button
// in any case but replaces a record only if one exists, and its result tells whether it did.
TEST(NDCallWindowFrame, RememberedButtonStates)
{
    CallWindowFrameHarness h;
    NDCallWindow* w = h.window;
    NDCallWindow::NDToolBarButtonState record;
    // A value the lookup would not produce by itself: finding 99 again shows that a failed lookup
    // leaves the caller's record untouched.
    record.state = 99;
    EXPECT_FALSE(w->GetButtonState(0, record));
    EXPECT_EQ(99u, record.state);

    const NDCallWindow::NDToolBarButtonState fresh;
    EXPECT_TRUE(fresh.toolTip.isEmpty());
    EXPECT_TRUE(fresh.clicksEnabled);

    w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
    // An id of no button the toolbar set-up builds, so nothing is remembered for it yet.
    NDToolBarButton* button = w->GetFloatingToolbar()->AddButton(
        99, 15, QStringLiteral("Speaker"), QStringLiteral(":images/toolbar/tb_volume_on_reg.png"),
        QStringLiteral(":images/toolbar/tb_volume_on_press.png"));
    // The button needs a second state to switch to: 15 comes from AddButton and 16 is added here.
    button->AddState(16, QStringLiteral(":images/toolbar/tb_volume_mute_reg.png"),
                     QStringLiteral(":images/toolbar/tb_volume_mute_press.png"));
    NDCallWindow::NDToolBarButtonState muted;
    muted.state = 16;
    muted.toolTip = QStringLiteral("Unmute speaker");
    muted.notificationCount = 3;
    muted.clicksEnabled = false;
    // The answer is false because there was no record to replace, yet the lines below find the new
    // state, count, tooltip and disabled clicks on the button.
    EXPECT_FALSE(w->SetButtonState(99, muted));
    EXPECT_EQ(16u, button->GetStateId());
    EXPECT_EQ(3, button->GetNotificationCount());
    EXPECT_EQ(QStringLiteral("Unmute speaker"), button->toolTip());
    EXPECT_FALSE(button->IsControlEnabled());
    // Still nothing remembered: the toolbar set-up adds the records.
    EXPECT_FALSE(w->GetButtonState(99, record));

    // Once the toolbar set-up remembered the button, a new record replaces the old one.
    w->ProcessToolbarButtonProxy(button);
    ASSERT_TRUE(w->GetButtonState(99, record));
    // The record was made from the button as it stood, so it holds 16, set by the earlier call,
    // and not the 15 the button was created with.
    EXPECT_EQ(16u, record.state);
    NDCallWindow::NDToolBarButtonState unmuted;
    unmuted.state = 15;
    unmuted.toolTip = QStringLiteral("Mute speaker");
    unmuted.notificationCount = 0;
    unmuted.clicksEnabled = true;
    // Now that a record exists the answer is true, and both the record and the button have to
    // carry each of the four new values.
    EXPECT_TRUE(w->SetButtonState(99, unmuted));
    ASSERT_TRUE(w->GetButtonState(99, record));
    EXPECT_EQ(15u, record.state);
    EXPECT_EQ(QStringLiteral("Mute speaker"), record.toolTip);
    EXPECT_EQ(0, record.notificationCount);
    EXPECT_TRUE(record.clicksEnabled);
    EXPECT_EQ(15u, button->GetStateId());
    EXPECT_EQ(0, button->GetNotificationCount());
    EXPECT_EQ(QStringLiteral("Mute speaker"), button->toolTip());
    EXPECT_TRUE(button->IsControlEnabled());
    // Another id still has no record.
    EXPECT_FALSE(w->SetButtonState(98, unmuted));
    EXPECT_FALSE(w->GetButtonState(98, record));
}

// The picture buttons paint the pictures construction gave them: the normal one at rest, the
// pressed one while held down. Each path is served in a colour of its own.
TEST(NDCallWindowFrame, ImageButtonsPaintTheirPictures)
{
    // Comes before the harness, so the pictures are already served when the window's constructor
    // gives the buttons their paths.
    NDTestImageCache cache;
    struct Row
    {
        const char* button;
        const char* normal;
        const char* pressed;
    };
    const Row rows[] = {
        {"InviteButton", ":/images/CallWindow/btn_add.png", ":/images/CallWindow/btn_add_tap.png"},
        {"emailButton", ":/images/CallWindow/btn_email.png",
         ":/images/CallWindow/btn_email_tap.png"},
        {"GoBackButton", ":/images/CallWindow/btn_back.png",
         ":/images/CallWindow/btn_back_tap.png"},
        {"DTMFButton", ":/images/attendee_dtmf.png", ":/images/attendee_dtmf_press.png"},
        {"ManageButton", ":/images/control_meeting.png", ":/images/control_meeting_press.png"},
        {"groupChatCloseBtn", ":/images/FavoritesWindow/x.png",
         ":/images/FavoritesWindow/x_pressed.png"},
        {"SendChatButton", ":/images/CallWindow/chat_send_reg.png",
         ":/images/CallWindow/chat_send_press.png"},
        {"ActiveSpeakerButton", ":/images/active_speaker.png", ":/images/active_speaker.png"},
        {"ActiveSpeakerButton_2", ":/images/active_speaker.png", ":/images/active_speaker.png"},
        {"ActiveSpeakerButton_3", ":/images/active_speaker.png", ":/images/active_speaker.png"},
        // The room shows as unlocked: one picture for every look.
        {"LockRoomButton", ":/images/btn_lock_off.png", ":/images/btn_lock_off.png"},
    };
    std::map<QString, QColor> colours;
    // Several buttons share a picture, so a path gets a colour only the first time it is seen. The
    // table has 16 different paths, giving hues from 0 to 300 in steps of 20. From 19 paths on the
    // hues would wrap past 360, which QColor does not accept, and a smaller step would be needed.
    for (const Row& row : rows)
        for (const char* path : {row.normal, row.pressed})
            if (colours.find(QString::fromLatin1(path)) == colours.end())
            {
                // Distinct, opaque, and far from the grey and white of the form.
                const QColor colour = QColor::fromHsv(int(colours.size()) * 20, 220, 210);
                colours[QString::fromLatin1(path)] = colour;
                NDTestServePicture(cache.manager, QString::fromLatin1(path), {8, 8}, colour);
            }
    // The locked picture is served too, so that a wrong choice would show.
    NDTestServePicture(cache.manager, QStringLiteral(":/images/btn_lock_on.png"), {8, 8},
                       QColor(250, 250, 0));
    CallWindowFrameHarness h;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.button);
        auto* button = h.Child<NDImageButton>(row.button);
        ASSERT_NE(nullptr, button);
        // Laid out or not, the button is at least as big as its picture for the grab.
        button->setEnabled(true);
        // A disabled or half-transparent button would blend its picture with the background, and
        // no pixel would have the exact colour being counted.
        button->SetOpacity(1.0);
        if (button->width() < 8 || button->height() < 8)
            button->resize(16, 16);
        const QColor normal = colours[QString::fromLatin1(row.normal)];
        const QColor pressed = colours[QString::fromLatin1(row.pressed)];
        QImage rest = NDTestGrab(*button);
        // The picture is 8 by 8, so exactly 64 pixels must have its colour. More would mean it was
        // stretched or repeated, fewer that it was cut off or blended.
        EXPECT_EQ(64, NDTestCountColour(rest, normal));
        // setDown changes only the look. It does not emit clicked, so grabbing the pressed picture
        // does not run the slot behind the button.
        button->setDown(true);
        QImage down = NDTestGrab(*button);
        button->setDown(false);
        EXPECT_EQ(64, NDTestCountColour(down, pressed));
        // The active-speaker and lock buttons use one picture for both looks, so expecting 0
        // pixels of the other colour would contradict the 64 just counted.
        if (normal != pressed)
        {
            EXPECT_EQ(0, NDTestCountColour(rest, pressed));
            EXPECT_EQ(0, NDTestCountColour(down, normal));
        }
        EXPECT_EQ(0, NDTestCountColour(rest, QColor(250, 250, 0)));
    }
}

TEST(NDCallWindowFrame, TeardownLeavesNothingBehind)
{
    const int liveBefore = NDRequestResponseLiveCount();
    // These pointers live outside the harness and turn null when their object is destroyed, which
    // lets the test ask about the objects after the window has gone.
    QPointer<NDFloatingToolbar> toolbar;
    QPointer<NDContactsModel> inviteeModel;
    QPointer<NDAttendeesModel> participantsModel;
    // Held by pointer so that the test can destroy the whole harness halfway through and then go
    // on sending events.
    auto h = std::make_unique<CallWindowFrameHarness>();
    NDCallWindow* w = h->window;
    w->show();
    EXPECT_TRUE(w->GetVideoWidget()->isVisible());
    w->Initialize();
    // Passing through FORMING and TRUE leaves the window busy, with a toolbar and timers still
    // waiting, so the teardown is tried at its hardest rather than on an idle window.
    w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_FORMING, false);
    w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
    toolbar = w->GetFloatingToolbar();
    inviteeModel = w->GetInviteeModel();
    participantsModel = w->GetParticipantsModel();
    callWindowFrameQtWarnings.clear();
    // Installed only around the destruction, so earlier warnings do not count. The previous
    // handler is put back before anything is reported.
    const QtMessageHandler previous = qInstallMessageHandler(CallWindowFrameQtMessage);
    h.reset();
    qInstallMessageHandler(previous);
    // front is evaluated only if the check fails, and then the list has at least one entry, so the
    // empty case does not reach it.
    EXPECT_TRUE(callWindowFrameQtWarnings.empty())
        << callWindowFrameQtWarnings.front().toStdString();
    // The toolbar has no parent to delete it, so this holds only if the window's own teardown, or
    // the deferred deletes delivered by the harness, removed it.
    EXPECT_TRUE(toolbar.isNull());
    EXPECT_TRUE(inviteeModel.isNull());
    EXPECT_TRUE(participantsModel.isNull());
    // Application events after the window has gone reach no filter of it (AddressSanitizer
    // reports a use of the deleted window otherwise), and the timers it scheduled are gone too.
    QEvent activate(QEvent::ApplicationActivate);
    QCoreApplication::sendEvent(qApp, &activate);
    QMouseEvent press(QEvent::NonClientAreaMouseButtonPress, QPointF(1, 1), QPointF(1, 1),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(qApp, &press);
    // Longer than the longest wait set by the harness, 40 ms, so any of those timers that outlived
    // the window would fire here and not in a later test.
    QTest::qWait(60);
    // The harness made the same comparison when it was destroyed; this repeats it for messages
    // created by the events and the wait that came after.
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}
