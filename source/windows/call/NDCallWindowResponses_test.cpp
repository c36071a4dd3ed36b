// The call window's answers and texts: which messages it frees, resize snap, the leave answer
// (only its own), the mute-state table, levels, self view and the layout around minimising, call
// settings, active speakers, the alarm indicator and its pop-up, the tool tips' retranslation,
// stored bounds and the end of the room-lock animation.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NDAttendee.h"
#include "NDAttendeesModel.h"
#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDCallWindowAlarmsListWidget.h"
#include "NDCallWindowState.h"
#include "NDCallWindowWidget.h"
#include "NDChatTextWidget.h"
#include "NDConfigurationWindow.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDController.h"
#include "NDControlsListViewAttendeesContext.h"
#include "NDFloatingToolbar.h"
#include "NDInviteesContext.h"
#include "NDPopoverButton.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAlarmReporting.h"
#include "NDRequestResponseAttendeeData.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseEvaluateResizeSnap.h"
#include "NDRequestResponseFecc.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetEchoAndGainInfo.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseShareFloatingEvent.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestResponseVideoWidgetMouseEvent.h"
#include "NDRequestResponseVisibleStreams.h"
#include "NDRequestTypes.h"
#include "NDScreenAppShareManagerBase.h"
#include "NDSearchBarControl.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "NDToolBarButton.h"
#include "NDToolBarButtonDropDownSliderAndConfig.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
// A controller over the recording bridge and a call window built with it; the window's answer
// slot is driven directly and what it sends stays with the test.
class CallWindowResponsesHarness
{
public:
    // Members are initialised in declaration order, so the live count is taken before the
    // controller and window can create a message. The spy comes last because it needs the window.
    // Requests emitted during the window's construction are therefore not recorded.
    CallWindowResponsesHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [] { return new NDRecordingBridge; })),
          window(new NDCallWindow(nullptr, controller)),
          requests(window, &NDCallWindow::SendRequest)
    {
    }
    // The teardown runs from dependants to owners: recorded messages first, then the window built
    // on the controller, then the windows reached through the controller, and the controller last.
    ~CallWindowResponsesHarness()
    {
        FreeRequests();
        // The pointer is guarded, so if a test has already destroyed the window this deletes null,
        // which does nothing.
        delete window.data();
        // These three windows are fetched through the controller, so they have to go while it
        // still exists.
        delete controller->GetConfigurationWindow();
        delete controller->GetPreferencesWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        // Objects released with deleteLater are destroyed when their deferred-delete event is
        // delivered. No event loop runs here, so the events are delivered by hand before the
        // messages are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // This is the leak check for every test that uses the harness. Each message made since
        // construction must have been freed by the window, by FreeRequests or by the test itself,
        // otherwise the two counts differ.
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    CallWindowResponsesHarness(const CallWindowResponsesHarness&) = delete;
    CallWindowResponsesHarness& operator=(const CallWindowResponsesHarness&) = delete;

    // The spy holds bare pointers, so the messages belong to the test until they are freed here. A
    // message handed back to the window's answer slot must first be taken out of the list, or it
    // would be deleted twice.
    void FreeRequests()
    {
        for (const auto& arguments : requests) delete arguments.at(0).value<NDRequestResponse*>();
        // Emptying the list makes a second call harmless. That matters because the destructor
        // calls this again after tests that already did.
        requests.clear();
    }
    // Returns a borrowed pointer that stays in the list. The index must be below requests.count(),
    // so callers assert the count first.
    NDRequestResponse* Request(int index) const
    {
        return requests.at(index).at(0).value<NDRequestResponse*>();
    }
    // A floating toolbar whose buttons went through the window's remembered states.
    NDFloatingToolbar* ToolbarWithButtons(const std::vector<std::pair<uint, uint>>& buttons)
    {
        // Each pair is a button id and the state it should start in, for example {8, 17}. The
        // toolbar is created first because the loop below looks up both its buttons and the
        // window's records.
        window->CreateFloatingToolbar();
        NDFloatingToolbar* toolbar = window->GetFloatingToolbar();
        // Every state of the button's family, as the toolbar set-up adds them.
        const std::map<uint, std::vector<uint>> families = {{2, {4, 5}},
                                                            {6, {12, 13, 14}},
                                                            {7, {15, 16}},
                                                            {8, {17, 18, 19, 20}},
                                                            {9, {21, 22, 23, 24}}};
        const QString image = QStringLiteral(":images/none.png");
        for (const auto& [id, state] : buttons)
        {
            // The toolbar set-up built and remembered the button already: it takes the state.
            NDCallWindow::NDToolBarButtonState record;
            if (toolbar->GetButton(id) != nullptr && window->GetButtonState(id, record))
            {
                // The record was filled by the lookup, so changing one field and writing it back
                // keeps the button's other remembered values.
                record.state = state;
                window->SetButtonState(id, record);
                continue;
            }
            // This path builds a button that the toolbar lacks or the window has no record for.
            NDToolBarButton* button =
                toolbar->AddButton(id, state, QStringLiteral("tip"), image, image);
            // A later answer can switch the button to another state of its family, so those states
            // are added too. The starting state is skipped because AddButton already received it:
            // {8, 17} adds 18, 19 and 20.
            if (const auto family = families.find(id); family != families.end())
                for (uint other : family->second)
                    if (other != state)
                        button->AddState(other, image, image);
            window->ProcessToolbarButtonProxy(button);
        }
        return toolbar;
    }
    // Returns 0 when the window has no record for the id. No button family above contains state 0,
    // so a missing record fails a comparison with an expected state.
    uint RememberedState(uint id) const
    {
        NDCallWindow::NDToolBarButtonState record;
        return window->GetButtonState(id, record) ? record.state : 0;
    }

    // The order of these four members matters, because the constructor's initialisers run in it:
    // count, controller, window, spy.
    int liveBefore;
    NDController* controller;
    // Becomes null by itself when the window is destroyed, which lets the destructor delete it
    // without knowing what the test did.
    QPointer<NDCallWindow> window;
    QSignalSpy requests;
};

// The log lines of the window with exactly this text (a line ends in a tab and the thread name).
int CallWindowResponsesLogCount(const NDTestLogCapture& log, const std::string& text)
{
    // The search is anchored at position 0 and includes the closing tab, so the whole text must
    // match. "Error" counts a line "Error\tmain" but not "Error inviting\tmain".
    int count = 0;
    for (const auto& record : log.Records("AppGui"))
        count += record.message.rfind(text + "\t", 0) == 0 ? 1 : 0;
    return count;
}

bool CallWindowResponsesLogged(const NDTestLogCapture& log, const std::string& text)
{
    return CallWindowResponsesLogCount(log, text) > 0;
}
}  // namespace

namespace
{
// PATH and the recorder's output file for one test; both restored at the end.
class CallWindowEmailRecorder
{
public:
    // Puts a script named xdg-email at the front of PATH, so a program started by that name runs
    // the script instead of a real mail client. The old PATH is saved in the initialiser, before
    // the body changes it.
    CallWindowEmailRecorder() : oldPath(qgetenv("PATH"))
    {
        const QString bin = folder.path() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile script(bin + QStringLiteral("/xdg-email"));
        // The script ends each argument with a NUL byte, so arguments containing spaces or line
        // breaks stay separate. It writes to a ".part" file and renames it at the end, so a file
        // under the final name is already complete.
        if (script.open(QIODevice::WriteOnly))
            script.write(
                "#!/bin/sh\n"
                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$CW_EMAIL_OUT.part\"\n"
                "mv \"$CW_EMAIL_OUT.part\" \"$CW_EMAIL_OUT\"\n");
        // Closing flushes the text and releases the write handle. Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        // Without the execute bit the PATH lookup would pass over the script.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script finds its output file through the environment, which a started process
        // inherits from the test.
        qputenv("CW_EMAIL_OUT", Output().toLocal8Bit());
        // The system folders stay on the path behind the recorder's own folder because the script
        // calls mv.
        UsePath(bin.toLocal8Bit() + ":/usr/bin:/bin");
    }
    // The environment belongs to the whole process, so a changed PATH would otherwise reach the
    // tests that follow.
    ~CallWindowEmailRecorder()
    {
        qputenv("PATH", oldPath);
        qunsetenv("CW_EMAIL_OUT");
    }
    CallWindowEmailRecorder(const CallWindowEmailRecorder&) = delete;
    CallWindowEmailRecorder& operator=(const CallWindowEmailRecorder&) = delete;
    // Tests call this as well, to take the recorder off the path again and make the start of the
    // mail program fail.
    void UsePath(const QByteArray& path) { qputenv("PATH", path); }
    QString Output() const { return folder.path() + QStringLiteral("/args"); }
    // The arguments the recorder received, once it finished.
    QStringList Arguments() const
    {
        // The mail program runs as a separate process, so its file may appear after the window's
        // call has returned. The wait keeps events running for up to five seconds, and a timeout
        // or an unreadable file gives an empty list.
        QFile file(Output());
        if (!QTest::qWaitFor([&] { return file.exists(); }, 5000) ||
            !file.open(QIODevice::ReadOnly))
            return {};
        // Every argument ends in a NUL, so splitting leaves one empty piece at the end: "a\0b\0"
        // becomes "a", "b", "". Dropping the last piece restores the list, and an empty file gives
        // an empty list.
        QStringList arguments = QString::fromUtf8(file.readAll()).split(QChar(0));
        arguments.removeLast();
        return arguments;
    }

    // The folder and everything in it, script and output included, are removed when this member is
    // destroyed.
    QTemporaryDir folder;
    QByteArray oldPath;
};
}  // namespace

// Every row of the answer table: the window frees what it was handed, except a room-lock message
// (the controller's) and a configuration answer someone else asked for.
TEST(NDCallWindowResponses, DispatchFreesEveryMessageButTheTwoOwnedElsewhere)
{
    CallWindowResponsesHarness harness;
    // The invitation row starts the mail program: the recorder stands in for it.
    CallWindowEmailRecorder mail;
    // The message is built by a function rather than stored, so a row's message does not exist
    // before its turn and the watch in the loop covers its whole handling.
    struct Row
    {
        const char* name;
        std::function<NDRequestResponse*()> make;
        bool freed;
    };
    // Any object other than the window will do as a requester. It has to outlive the loop because
    // one row gives its address to a message.
    auto* foreignRequester = new QObject;
    // The two 1017 rows build the same kind of message and differ in the requester alone, which
    // decides whether the window frees it.
    const std::vector<Row> rows = {
        {"1003", [] { return new NDRequestResponseContactSearch; }, true},
        {"1006", [] { return new NDRequestResponseEvaluateResizeSnap; }, true},
        {"1008", [] { return new NDRequestResponseResizeVideo(640, 360); }, true},
        {"1009", [] { return new NDRequestResponseLeaveConference; }, true},
        {"1011", [] { return new NDRequestResponseSetVolumeOrMute; }, true},
        {"1012", [] { return new NDRequestResponseQueryMicVolumeGain; }, true},
        {"1017 own",
         [&harness]
         {
             auto* c = new NDRequestResponseGetOrUpdateConfiguration;
             c->SetRequester(harness.window);
             return c;
         },
         true},
        {"1017 other",
         [foreignRequester]
         {
             auto* c = new NDRequestResponseGetOrUpdateConfiguration;
             c->SetRequester(foreignRequester);
             return c;
         },
         false},
        {"1018", [] { return new NDRequestResponseConferenceLayout; }, true},
        {"1019", [] { return new NDRequestResponseScreenSharingAction; }, true},
        {"1020", [] { return new NDRequestResponseVideoWidgetMouseEvent; }, true},
        {"1022", [] { return new NDRequestResponseUpdateConferenceInfo; }, true},
        {"1023", [] { return new NDRequestResponseAlarmReporting; }, true},
        {"1029", [] { return new NDRequestResponseGetAttendeesList; }, true},
        {"1031", [] { return new NDRequestResponseAttendeeFecc; }, true},
        {"1034", [] { return new NDRequestResponseAttendeeHide; }, true},
        {"1032", [] { return new NDRequestResponseFecc; }, true},
        {"1033", [] { return new NDRequestResponsePin; }, true},
        {"1036", [] { return new NDRequestResponseAttendeeFeccControl; }, true},
        {"1040", [] { return new NDRequestResponseGroupChatMessage; }, true},
        {"1041", [] { return new NDRequestResponsePrivateChatMessage; }, true},
        {"1043", [] { return new NDRequestResponseRoomLock; }, false},
        {"1055", [] { return new NDRequestResponseInviteContent(0); }, true},
        {"1064", [] { return new NDRequestResponseGetEchoAndGainInfo; }, true},
        {"1065", [] { return new NDRequestResponseShareFloatingEvent; }, true},
        {"1069", [] { return new NDRequestResponseLecture(0); }, true},
        {"1070", [] { return new NDRequestResponseVisibleStreams(2); }, true},
        {"1077", [] { return new NDRequestResponseActiveUserAudio; }, true},
        {"other", [] { return new NDRequestResponse(ND_REQUEST_TYPE_QUIT); }, true},
    };
    // Holds the messages the window left alone, so they are freed before the harness compares its
    // live counts.
    std::vector<std::unique_ptr<NDRequestResponse>> keptByOwner;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDRequestResponse* message = row.make();
        // The watch is set before the call because the raw pointer may dangle afterwards. It is
        // read straight after the call with no events in between, so a deletion put off to the
        // event loop would count as not freed.
        QPointer<NDRequestResponse> watch(message);
        harness.window->OnResponse(message);
        EXPECT_EQ(row.freed, watch.isNull());
        if (watch)
            keptByOwner.emplace_back(watch.data());
    }
    // Two rows have freed set to false, the foreign configuration answer and the room-lock
    // message.
    EXPECT_EQ(2u, keptByOwner.size());
    // The invitation reached its handler: the mail program was started with its four arguments.
    EXPECT_EQ(4, mail.Arguments().size());
    // The kept configuration message was given the foreign requester's address, so the messages go
    // before that object does.
    keptByOwner.clear();
    delete foreignRequester;
    // Handling the rows may have made the window send requests of its own, which belong to the
    // test.
    harness.FreeRequests();
}

// A far-end camera report reaches the participants model: the participant it names can no
// longer be steered, one it does not know leaves the model as it was; a participant list gives
// the rows the local participant the controller found in it. Each message is freed.
TEST(NDCallWindowResponses, ParticipantReportsReachTheParticipantsPane)
{
    CallWindowResponsesHarness harness;
    NDAttendeesModel* model = harness.window->GetParticipantsModel();
    for (const char* uri : {"scip:ann;", "scip:bob;"})
    {
        NDAttendee attendee;
        attendee.SetDisplayName(QString::fromLatin1(uri));
        attendee.SetUri(QString::fromLatin1(uri));
        attendee.SetCanDoFecc(true);
        model->AddAttendee(&attendee);
    }
    // The lookup result is used without a null check, so this may be called with one of the two
    // uris added above and with nothing else.
    auto canSteer = [&](const char* uri)
    { return model->FindAttendeeByUri(QString::fromLatin1(uri))->CanDoFecc(); };
    // Both rows act on the same model, so their order matters. The first expects ann to be
    // steerable still, and the second takes that away for good.
    struct Row
    {
        const char* name;
        std::function<NDRequestResponseAttendeeData*()> make;
        const char* uri;
        bool annSteerable;
        bool warned;
    };
    // "scip:cy;" was not added to the model, so the first row must log the warning and change
    // nobody. The second names ann, who is found, so no warning may appear.
    const Row rows[] = {
        {"camera report of someone else", [] { return new NDRequestResponseAttendeeFecc; },
         "scip:cy;", true, true},
        {"hide", [] { return new NDRequestResponseAttendeeHide; }, "scip:ann;", false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A capture per row keeps the warning of the first row from being found in the second.
        NDTestLogCapture log;
        NDRequestResponseAttendeeData* message = row.make();
        message->SetAttendeeUri(QString::fromLatin1(row.uri));
        QPointer<NDRequestResponse> watch(message);
        harness.window->OnResponse(message);
        EXPECT_TRUE(watch.isNull());
        EXPECT_EQ(row.annSteerable, canSteer("scip:ann;"));
        // Bob is named by neither row, so a change here would mean that a report hit the wrong
        // participant.
        EXPECT_TRUE(canSteer("scip:bob;"));
        EXPECT_EQ(row.warned, CallWindowResponsesLogged(log, "can't find attendee by uri"));
    }

    auto* list = new NDRequestResponseGetAttendeesList;
    // The search text is the bare "scip:bob;" while the list carries "scip:bob;x=1". The local uri
    // expected at the end is the list's full entry, so the match has to tolerate the extra
    // parameter.
    list->SetSearchUri(QStringLiteral("scip:bob;"));
    for (const char* uri : {"scip:ann;", "scip:bob;x=1"})
    {
        NDAttendee attendee;
        attendee.SetUri(QString::fromLatin1(uri));
        list->GetAttendees().append(attendee);
    }
    // As the controller's routing does before it hands the list on.
    harness.controller->UpdateLocalParticipantUri(list);
    QPointer<NDRequestResponse> watch(list);
    harness.window->OnResponse(list);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(QStringLiteral("scip:bob;x=1"),
              harness.window->GetParticipantsContext()->GetLocalUri());
}

namespace
{
// Counts the paints a widget receives.
class CallWindowPaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Returning false passes every event on to the widget, so counting does not alter how it
    // paints.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
}  // namespace

// A video resize answered OK repaints the window; a failed one leaves it alone.
TEST(NDCallWindowResponses, ResizeVideoAnswerRepaintsOnlyWhenAnswered)
{
    CallWindowResponsesHarness harness;
    NDCallWindow* w = harness.window;
    w->show();
    // A window that is not exposed gets no paint events, so the zero expected after the failed
    // answer would prove nothing. That is why this is an assertion.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 10000));
    CallWindowPaintCounter counter;
    w->installEventFilter(&counter);
    auto settle = [&]
    {
        // Whatever the showing still has on its way is painted before the count starts.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        counter.paints = 0;
    };
    // Status 1 stands for an answered resize here and 2 for a failed one. The window frees the
    // message, so each call makes a new one.
    auto answer = [&](int status)
    {
        auto* resize = new NDRequestResponseResizeVideo(640, 360);
        resize->SetStatus(status);
        w->OnResponse(resize);
    };
    settle();
    // The failed answer goes first, while the count is known to be zero. The successful one can
    // then use the same counter without settling again.
    answer(2);
    // An update request is painted when events are processed, so a wrongly requested repaint gets
    // its chance to show up before the count is read.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(0, counter.paints);
    answer(1);
    // The repaint arrives through the event loop at no fixed time, so the test waits for it for up
    // to ten seconds instead of running a fixed number of passes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 10000));
    w->removeEventFilter(&counter);
    w->hide();
}

// A press in the video area closes the toolbar's open drop-down, a release leaves it open; the
// echo report is logged with both flags as numbers.
TEST(NDCallWindowResponses, VideoPressesAndEchoReportsReachTheirHandlers)
{
    CallWindowResponsesHarness harness;
    NDFloatingToolbar* toolbar = harness.ToolbarWithButtons({{7, 15}});
    // The drop-down needs a toolbar button to hang on, here the speaker button with id 7 in state
    // 15.
    auto* panel = new NDToolBarButtonDropDownVolume(toolbar);
    NDToolBarButton* speaker = toolbar->GetButton(7);
    speaker->AddDropDown(panel, true);
    auto mouse = [&](int kind)
    {
        auto* event = new NDRequestResponseVideoWidgetMouseEvent;
        event->SetEventKind(kind);
        harness.window->OnResponse(event);
    };
    speaker->ShowDropDown();
    ASSERT_TRUE(speaker->IsDropDownShown());
    // Kinds 1 and 2 must leave the drop-down open and kind 0 closes it. Kind 0 comes last because
    // the other two checks need the drop-down still open.
    mouse(1);
    EXPECT_TRUE(speaker->IsDropDownShown());
    mouse(2);
    EXPECT_TRUE(speaker->IsDropDownShown());
    mouse(0);
    EXPECT_FALSE(speaker->IsDropDownShown());

    NDTestLogCapture log;
    auto* echo = new NDRequestResponseGetEchoAndGainInfo;
    // The two flags get different values, so exchanging them in the log text would be noticed.
    echo->SetOsAecActive(true);
    echo->SetAecActive(false);
    harness.window->OnResponse(echo);
    EXPECT_TRUE(CallWindowResponsesLogged(log, "OS AEC: 1, Nabro AEC: 0"));
}

TEST(NDCallWindowResponses, RoomLockReportsSetTheLockState)
{
    CallWindowResponsesHarness harness;
    // The report can live on the stack and be sent repeatedly because the window does not free
    // room-lock messages. With any message the window frees, this would delete a stack object.
    NDRequestResponseRoomLock report;
    // Operation 0 marks a report of the state. A report with locked set gives state 2, and one
    // without it gives state 1.
    report.SetLockOperation(0);
    report.SetLocked(true);
    harness.window->OnResponse(&report);
    EXPECT_EQ(2, harness.window->GetRoomLockState());
    report.SetLocked(false);
    harness.window->OnResponse(&report);
    EXPECT_EQ(1, harness.window->GetRoomLockState());
    // A lock command's answer is no report of the state.
    report.SetLockOperation(1);
    report.SetLocked(true);
    harness.window->OnResponse(&report);
    // The state is 1 from the report before. Had the command's answer been taken as a report, its
    // locked flag would have moved the state to 2.
    EXPECT_EQ(1, harness.window->GetRoomLockState());
}

TEST(NDCallWindowResponses, ResizeSnapStartsTheTimerOnlyForANewSize)
{
    CallWindowResponsesHarness harness;
    NDTestLogCapture log;
    // The video rectangle stays 640 by 360 in each call, so the snapped size passed in decides
    // whether there is anything to resize.
    auto snap = [&](int status, int width, int height)
    {
        auto* message = new NDRequestResponseEvaluateResizeSnap;
        message->SetStatus(status);
        message->SetVideoRect(QRect(0, 0, 640, 360));
        message->SetSnappedWidth(width);
        message->SetSnappedHeight(height);
        harness.window->OnResponse(message);
    };
    // The snapped size equals the current one, so no resize is due and the timer stays off.
    snap(1, 640, 360);
    EXPECT_FALSE(harness.window->GetResizeVideoTimer()->isActive());
    // The size differs from the rectangle here, so the failed status alone must be what keeps the
    // timer off.
    snap(2, 600, 338);
    EXPECT_FALSE(harness.window->GetResizeVideoTimer()->isActive());
    EXPECT_TRUE(CallWindowResponsesLogged(
        log, "Error received. Stopping resize snap from being processed."));
    // A difference in one dimension is enough: the width is unchanged and the height goes from 360
    // to 350. The new size is kept as pending while the 200 millisecond timer runs.
    snap(1, 640, 350);
    EXPECT_TRUE(harness.window->GetResizeVideoTimer()->isActive());
    EXPECT_EQ(200, harness.window->GetResizeVideoTimer()->interval());
    EXPECT_EQ(QSize(640, 350), harness.window->GetPendingVideoSize());
}

// A late leave answer for a window that is gone must not tear down its successor.
TEST(NDCallWindowResponses, LeaveAnswerEndsOnlyTheWindowThatAsked)
{
    // The message box text is compared in English further down, so the catalogue must be loaded
    // before the window produces it.
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    CallWindowResponsesHarness harness;
    QSignalSpy destroyed(harness.window, &NDCallWindow::DestroyedCallWindow);
    QSignalSpy boxes(harness.window, &NDCallWindow::ShowMessageBox);

    // The test made this answer itself and the window never sent such a request. The window must
    // free it and otherwise ignore it.
    auto* foreign = new NDRequestResponseLeaveConference;
    QPointer<NDRequestResponse> foreignWatch(foreign);
    harness.window->OnResponse(foreign);
    EXPECT_TRUE(foreignWatch.isNull());
    EXPECT_EQ(0, destroyed.count());
    // Ending the conference turns relayouting off, so a value of true shows that the foreign
    // answer started no teardown.
    EXPECT_TRUE(harness.window->IsRelayoutEnabled());

    harness.window->show();
    // This makes the window send its own leave request. The same object is then returned as the
    // answer, which is how the window can tell it from a foreign one.
    harness.window->EndConference(false);
    ASSERT_EQ(1, harness.requests.count());
    auto* sent = harness.Request(0);
    ASSERT_EQ(ND_REQUEST_TYPE_LEAVE_CONFERENCE, sent->GetRequestType());
    // Takes the request out of the list without deleting it, because the window frees it when it
    // comes back. Left in the list, it would be deleted a second time by the harness.
    harness.requests.clear();
    QPointer<NDRequestResponse> ownWatch(sent);
    harness.window->OnResponse(sent);
    EXPECT_TRUE(ownWatch.isNull());
    // The spy has been listening since before the foreign answer, so a count of one also confirms
    // that the foreign one raised no signal.
    EXPECT_EQ(1, destroyed.count());
    ASSERT_EQ(1, boxes.count());
    EXPECT_EQ(QStringLiteral("Call Ended"), boxes.at(0).at(0).toString());
    EXPECT_FALSE(harness.window->IsRelayoutEnabled());
    harness.window->hide();
}

TEST(NDCallWindowResponses, MuteNotificationsMoveTheStatesAndTheStrip)
{
    struct Row
    {
        int deviceType;
        uint before;
        int value;
        uint after;
        // -1: the strip's flag for the device is left as it was.
        int stripMuted;
    };
    // The microphone states 17 to 20 combine two independent mutes: device type 4 adds 1 and type
    // 6 adds 2, so 17 becomes 18 or 19 and both together give 20. The camera states 21 to 24 work
    // the same way with types 5 and 7. Clearing one mute keeps the other, as in 20 to 18 for type
    // 6, and the strip then still shows muted.
    const std::vector<Row> rows = {
        {3, 15, 1, 16, 1},  {3, 16, 0, 15, 0}, {4, 17, 1, 18, 1}, {4, 19, 1, 20, -1},
        {4, 18, 0, 17, 0},  {6, 17, 1, 19, 1}, {6, 20, 0, 18, 1}, {5, 21, 1, 22, 1},
        {5, 23, 1, 24, -1}, {7, 21, 1, 23, 1}, {7, 22, 1, 24, 1}, {7, 23, 0, 21, 0},
        {7, 24, 0, 22, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.deviceType << " " << row.before << " " << row.value);
        // Each row gets a fresh window, because the remembered state and the strip flags would
        // otherwise carry over from the row before.
        CallWindowResponsesHarness harness;
        // Maps the device type to its toolbar button: 3 to the speaker button 7, 4 and 6 to the
        // microphone button 8, and the remaining types 5 and 7 to the camera button 9.
        const uint id = row.deviceType == 3                          ? 7
                        : row.deviceType == 4 || row.deviceType == 6 ? 8
                                                                     : 9;
        NDFloatingToolbar* toolbar = harness.ToolbarWithButtons({{id, row.before}});
        auto strip = [&]
        {
            return id == 7   ? harness.window->IsSpeakerMutedOnStrip()
                   : id == 8 ? harness.window->IsMicrophoneMutedOnStrip()
                             : harness.window->IsCameraMutedOnStrip();
        };
        // The baseline for rows marked -1. It is read after the toolbar is set up, so what is
        // compared is the effect of the message alone.
        const bool stripBefore = strip();
        auto* message = new NDRequestResponseSetVolumeOrMute;
        message->SetDeviceType(static_cast<NDRequestResponseSetVolumeOrMuteType>(row.deviceType));
        message->SetValue(row.value);
        harness.window->OnResponse(message);
        // The remembered record and the button on the toolbar are separate copies of the state. A
        // rebuilt toolbar takes its states from the record, so both must have moved.
        EXPECT_EQ(row.after, harness.RememberedState(id));
        EXPECT_EQ(row.after, toolbar->GetButton(id)->GetStateId());
        if (row.stripMuted < 0)
            EXPECT_EQ(stripBefore, strip());
        else
            EXPECT_EQ(row.stripMuted == 1, strip());
    }
}

TEST(NDCallWindowResponses, MuteNotificationWithoutARememberedStateChangesNoButton)
{
    // Every button the toolbar set-up builds is remembered, so only a window that has built no
    // toolbar yet lacks the record.
    CallWindowResponsesHarness harness;
    NDTestLogCapture log;
    auto* message = new NDRequestResponseSetVolumeOrMute;
    message->SetDeviceType(ND_VOLUME_OR_MUTE_MICROPHONE_MUTE);
    message->SetValue(1);
    harness.window->OnResponse(message);
    // Told at INFO: the bridge sends the mutes again once the conference is active.
    EXPECT_TRUE(NDTestLoggedStart(log, RUX_LOG_INFO,
                                  "Can't locate button proxy: ND_TB_CALL_WINDOW_BTN_MIC_GAIN"));
    // The same text must be absent at error level, so raising the severity of this expected case
    // fails the test.
    EXPECT_FALSE(NDTestLoggedStart(log, RUX_LOG_ERROR, "Can't locate button proxy"));
    NDCallWindow::NDToolBarButtonState record;
    // A notification that finds no record must not create one. The strip flag, checked next, stays
    // off as well, although the message asked for a mute.
    EXPECT_FALSE(harness.window->GetButtonState(8, record));
    EXPECT_FALSE(harness.window->IsMicrophoneMutedOnStrip());
}

TEST(NDCallWindowResponses, LevelAnswersSetTheDropDowns)
{
    CallWindowResponsesHarness harness;
    NDTestLogCapture log;
    // Both buttons are needed because each kind of answer goes to the drop-down of its own button,
    // 8 for the microphone and 7 for the speaker.
    NDFloatingToolbar* toolbar = harness.ToolbarWithButtons({{8, 17}, {7, 15}});
    auto* mic = new NDToolBarButtonDropDownMic(toolbar);
    toolbar->GetButton(8)->AddDropDown(mic, true);
    auto* speaker = new NDToolBarButtonDropDownVolume(toolbar);
    toolbar->GetButton(7)->AddDropDown(speaker, true);
    // Type 3 sets the microphone's energy, 4 the speaker's energy and 1 the microphone's level.
    auto answer = [&](int type, int value)
    {
        auto* message = new NDRequestResponseQueryMicVolumeGain;
        message->SetQueryType(type);
        message->SetValue(value);
        harness.window->OnResponse(message);
    };
    // In an order where each reading changes the shown energy.
    const std::vector<std::pair<int, int>> energies = {{5, 0}, {-96, 100}, {-48, 50}, {-100, 100}};
    // The expected percentages fit the negated reading divided by 96 and held between 0 and 100.
    // So -48 gives 48 / 96 = 50, while 5 is held at 0 and -100, which would give 104, is held at
    // 100.
    for (const auto& [value, percent] : energies)
    {
        SCOPED_TRACE(value);
        answer(3, value);
        EXPECT_EQ(percent, mic->GetEnergy());
    }
    // The speaker moves to 50 while the microphone keeps the 100 left by the last reading of the
    // loop, so an answer does not reach the wrong drop-down.
    answer(4, -48);
    EXPECT_EQ(50, speaker->GetEnergy());
    EXPECT_EQ(100, mic->GetEnergy());
    // Unlike the energies, the level reaches the drop-down unscaled.
    answer(1, 16000);
    EXPECT_EQ(16000, mic->GetLevel());
    EXPECT_TRUE(CallWindowResponsesLogged(log, "{MIC-BTN}: GAIN Setting Received: 16000"));
    answer(0, 5);
    EXPECT_TRUE(CallWindowResponsesLogged(log, "can't retrieve mic or volume toolbar button!"));
    harness.FreeRequests();
}

TEST(NDCallWindowResponses, SelfViewAnswersSetTheButtonAndTheSetting)
{
    CallWindowResponsesHarness harness;
    NDFloatingToolbar* toolbar = harness.ToolbarWithButtons({{6, 12}});
    // The button starts in state 12, so mode 1 with state 13 goes first. Starting with mode 2
    // would expect the state the button already has and prove nothing.
    for (const auto& [mode, state] : std::vector<std::pair<int, uint>>{{1, 13}, {2, 12}, {3, 14}})
    {
        SCOPED_TRACE(mode);
        // The handler is called directly and not through the answer slot, and the message stays
        // owned by the test, so it can live on the stack.
        NDRequestResponsePreviewMode message;
        message.SetPreviewMode(mode);
        harness.window->HandleGetSelfView(&message);
        EXPECT_EQ(state, harness.RememberedState(6));
        EXPECT_EQ(state, toolbar->GetButton(6)->GetStateId());
        // The setting stores the button's state, not the mode: mode 3 is saved as 14.
        EXPECT_EQ(int(state), NDSettingsRead(QString(), QStringLiteral("selfView")).toInt());
    }
}

TEST(NDCallWindowResponses, LayoutAnswersReduceTheVideoWhileMinimisedOnce)
{
    CallWindowResponsesHarness harness;
    NDFloatingToolbar* toolbar = harness.ToolbarWithButtons({{2, 5}});
    // Each call delivers a layout answer with operation 4. The participant limit and the display
    // preference are the parts that vary.
    auto layoutAnswer = [&](int limit, bool preferred)
    {
        auto* message = new NDRequestResponseConferenceLayout;
        message->SetLayoutOperation(4);
        message->SetParticipantLimit(limit);
        message->SetDisplayPreferred(preferred);
        harness.window->OnResponse(message);
    };
    // Checks a request the window sent: its type, the layout operation and the participant limit.
    // The cast relies on the window having sent nothing but layout requests at this point.
    auto sent = [&](int index, int operation, int limit)
    {
        auto* request = static_cast<NDRequestResponseConferenceLayout*>(harness.Request(index));
        EXPECT_EQ(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, request->GetRequestType());
        EXPECT_EQ(operation, request->GetLayoutOperation());
        EXPECT_EQ(limit, request->GetParticipantLimit());
    };

    // The button starts in state 5, and an answer with the display preferred moves it to 4. An
    // answer without the preference moves it back to 5 further down.
    layoutAnswer(4, true);
    EXPECT_EQ(4u, harness.RememberedState(2));
    EXPECT_EQ(4u, toolbar->GetButton(2)->GetStateId());
    EXPECT_EQ(harness.window->GetWindowState()->layoutTable.GetRowForLimit(4),
              harness.window->GetWindowState()->GetLayoutRow());
    // The window is not minimised, so the answer updates the button and the layout row without
    // sending anything.
    EXPECT_EQ(0, harness.requests.count());

    harness.window->showMinimized();
    ASSERT_TRUE(harness.window->isMinimized());
    // The first answer that arrives while minimised makes the window ask for operation 2 with a
    // limit of 0. It also stores the limit 6 and the preference from the answer, together with a
    // flag that it suspended the video.
    layoutAnswer(6, false);
    EXPECT_EQ(5u, harness.RememberedState(2));
    ASSERT_EQ(1, harness.requests.count());
    sent(0, 2, 0);
    EXPECT_TRUE(NDSettingsRead(QString(), QStringLiteral("didWeSuspendVideo")).toBool());
    EXPECT_EQ(6, NDSettingsRead(QString(), QStringLiteral("lastParticipantLimit")).toInt());
    EXPECT_FALSE(NDSettingsRead(QString(), QStringLiteral("lastDisplayPreferred")).toBool());
    // The flag is already set, so a repeated answer sends nothing more. Without it, each answer to
    // the window's own request could cause another request.
    layoutAnswer(6, false);
    EXPECT_EQ(1, harness.requests.count());

    harness.window->showNormal();
    // Restoring the window alone is not what sends the request here. The next layout answer finds
    // the window shown and the flag set, sends operation 3 with limit -1 and clears the flag.
    layoutAnswer(6, false);
    ASSERT_EQ(2, harness.requests.count());
    sent(1, 3, -1);
    EXPECT_FALSE(NDSettingsRead(QString(), QStringLiteral("didWeSuspendVideo")).toBool());
    // With the flag cleared there is nothing left to undo, so the count stays at two.
    layoutAnswer(6, false);
    EXPECT_EQ(2, harness.requests.count());
    harness.window->hide();
}

// A share selection held by the controller keeps the video while minimised: the window counts
// as shown, so it sends no reduction, and restores one it made before the selection came.
TEST(NDCallWindowResponses, LayoutAnswersWithAShareSelectionCountAsShown)
{
    CallWindowResponsesHarness harness;
    // Written explicitly because the decision depends on this stored flag, and the first check
    // below needs it to start as false.
    NDSettingsWrite(QString(), QStringLiteral("didWeSuspendVideo"), false);
    auto layoutAnswer = [&]
    {
        auto* message = new NDRequestResponseConferenceLayout;
        message->SetLayoutOperation(4);
        message->SetParticipantLimit(6);
        harness.window->OnResponse(message);
    };
    // Lists the layout operations in the order they were sent, so one comparison covers both how
    // many requests went out and which they were.
    auto operations = [&]
    {
        std::vector<int> sent;
        for (int i = 0; i < harness.requests.count(); ++i)
            sent.push_back(static_cast<NDRequestResponseConferenceLayout*>(harness.Request(i))
                               ->GetLayoutOperation());
        return sent;
    };
    harness.window->showMinimized();
    // The window has to be minimised for real, since a shown window would send no reduction either
    // and the next check would pass for the wrong reason.
    ASSERT_TRUE(harness.window->isMinimized());

    harness.controller->SetSharesList(
        QSharedPointer<NDScreenAppShareManagerBase>(new NDScreenAppShareManager));
    // Minimised, but with a selection held: no request goes out and the flag is not set.
    layoutAnswer();
    EXPECT_TRUE(operations().empty());
    EXPECT_FALSE(NDSettingsRead(QString(), QStringLiteral("didWeSuspendVideo")).toBool());

    // Without the selection the same answer reduces the video ...
    harness.controller->SetSharesList({});
    layoutAnswer();
    EXPECT_EQ(std::vector<int>{2}, operations());
    // ... and with it again, still minimised, the reduction is undone once.
    harness.controller->SetSharesList(
        QSharedPointer<NDScreenAppShareManagerBase>(new NDScreenAppShareManager));
    layoutAnswer();
    // The second identical answer checks that the restore happens once. The list must end as 2, 3
    // and not 2, 3, 3.
    layoutAnswer();
    EXPECT_EQ((std::vector<int>{2, 3}), operations());
    EXPECT_FALSE(NDSettingsRead(QString(), QStringLiteral("didWeSuspendVideo")).toBool());
    // Empties the controller's shared pointer so that the selection does not last into the
    // teardown.
    harness.controller->SetSharesList({});
    harness.window->hide();
}

TEST(NDCallWindowResponses, CallSettingsAreAskedForAndApplied)
{
    CallWindowResponsesHarness harness;
    NDTestLogCapture log;
    const std::string warning =
        "Already active NDRequestResponseGetOrUpdateConfiguration request out, abandoning new one";
    // The first call finds no request outstanding, so it logs no warning. The next two find one
    // and log it once each, while all three calls send a request.
    harness.window->GetCallSettings();
    EXPECT_EQ(0, CallWindowResponsesLogCount(log, warning));
    harness.window->GetCallSettings();
    harness.window->GetCallSettings();
    EXPECT_EQ(2, CallWindowResponsesLogCount(log, warning));
    ASSERT_EQ(3, harness.requests.count());
    for (int i = 0; i < 3; ++i)
    {
        auto* request = static_cast<NDRequestResponseGetOrUpdateConfiguration*>(harness.Request(i));
        EXPECT_EQ(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, request->GetRequestType());
        // The requester is what later marks the answer as the window's own. An answer naming
        // another object is left alone, as the 1017 rows of the answer table show.
        EXPECT_EQ(4, request->GetGoucRequestType());
        EXPECT_EQ(harness.window.data(), request->GetRequester());
    }

    QSignalSpy autoLevel(harness.window, &NDCallWindow::UpdateAutoAdjustMicrophoneLevel);
    // The last request doubles as its own answer. It is taken off the list because the window
    // frees it, and the other two stay for the harness to free.
    auto* answer = static_cast<NDRequestResponseGetOrUpdateConfiguration*>(harness.Request(2));
    harness.requests.removeLast();
    answer->SetOptionsPlayToneForParticipants(false);
    answer->SetOptionsStartConferenceFullScreen(true);
    answer->SetDevicesAutoAdjustMicrophoneLevel(true);
    QPointer<NDRequestResponse> watch(answer);
    harness.window->OnResponse(answer);
    EXPECT_TRUE(watch.isNull());
    EXPECT_FALSE(harness.window->GetPlayToneForParticipants());
    EXPECT_TRUE(harness.window->GetStartConferenceFullScreen());
    EXPECT_TRUE(harness.window->GetAutoAdjustMicrophoneLevel());
    // The signal is raised once for the one answer applied, since the spy was attached after the
    // requests went out.
    EXPECT_EQ(1, autoLevel.count());
}

TEST(NDCallWindowResponses, ActiveSpeakersShowOneLinePerEntry)
{
    CallWindowResponsesHarness harness;
    // A child widget counts as visible only when its window is shown, so the icon checks below
    // need this.
    harness.window->show();
    std::vector<QWidget*> icons = {
        harness.window->findChild<QWidget*>(QStringLiteral("ActiveSpeakerButton")),
        harness.window->findChild<QWidget*>(QStringLiteral("ActiveSpeakerButton_2")),
        harness.window->findChild<QWidget*>(QStringLiteral("ActiveSpeakerButton_3"))};
    QLabel* first = harness.window->findChild<QLabel*>(QStringLiteral("ActiveSpeakerLabel1"));
    QLabel* second = harness.window->findChild<QLabel*>(QStringLiteral("ActiveSpeakerLabel2"));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);

    // Three entries fill every line, which gives the shorter list that follows something to clear.
    auto* three = new NDRequestResponseActiveUserAudio;
    three->AddActiveUser(QStringLiteral("Ann"), 10);
    three->AddActiveUser(QStringLiteral("Bob"), 20);
    three->AddActiveUser(QStringLiteral("Cy"), 30);
    harness.window->OnResponse(three);
    EXPECT_EQ(QStringLiteral("Bob"), second->text());
    for (QWidget* icon : icons) EXPECT_TRUE(icon->isVisible());

    // One entry after three: the first line is overwritten, and the second text and the two spare
    // icons have to be reset. Otherwise speakers who have fallen silent would stay on display.
    auto* one = new NDRequestResponseActiveUserAudio;
    one->AddActiveUser(QStringLiteral("Dee"), 5);
    harness.window->OnResponse(one);
    EXPECT_EQ(QStringLiteral("Dee"), first->text());
    EXPECT_TRUE(second->text().isEmpty());
    EXPECT_TRUE(icons[0]->isVisible());
    EXPECT_FALSE(icons[1]->isVisible());
    EXPECT_FALSE(icons[2]->isVisible());
    harness.window->hide();
}

TEST(NDCallWindowResponses, AlarmUpdatesSetTheIndicatorAndClearingForgetsThem)
{
    CallWindowResponsesHarness harness;
    harness.window->show();
    NDCallWindowWidget* indicator = harness.window->GetAlarmIndicator();
    // Each call reports the same alarm, with 1 as the entry's first value, at another level. Level
    // 1 turns the orange flag on, level 2 the red one, and level 0 means that the alarm is over.
    auto alarm = [&](int level)
    {
        auto* message = new NDRequestResponseAlarmReporting;
        NDAlarmEntry entry(1, level);
        entry.SetIndicator(QStringLiteral("Low bandwidth"));
        message->AddAlarm(entry);
        harness.window->OnResponse(message);
    };
    // Level 0 with nothing active must not add a row, even though the message does carry an entry.
    alarm(0);
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_EQ(0, harness.window->GetAlarmsList()->GetAlarmCount());

    alarm(1);
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_TRUE(indicator->IsBlinking());
    EXPECT_TRUE(harness.window->IsOrangeAlarmOn());
    EXPECT_FALSE(harness.window->IsRedAlarmOn());
    EXPECT_EQ(1, harness.window->GetAlarmsList()->GetAlarmCount());

    alarm(2);
    EXPECT_TRUE(harness.window->IsRedAlarmOn());

    // The alarm's end switches off both flags, including the orange one raised by the earlier
    // level.
    alarm(0);
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_FALSE(harness.window->IsOrangeAlarmOn());
    EXPECT_FALSE(harness.window->IsRedAlarmOn());

    // Raises the alarm again so that the clearing below has something to forget.
    alarm(1);
    harness.window->ClearStatusIndicators();
    EXPECT_FALSE(harness.window->IsOrangeAlarmOn());
    EXPECT_EQ(nullptr, harness.window->GetLargeAlarmIndicator());

    NDTestLogCapture log;
    // A null update is allowed: the handler logs it and returns without touching the indicator.
    harness.window->ProcessIncomingAlarmUpdate(nullptr);
    EXPECT_TRUE(CallWindowResponsesLogged(log, "Null alarmUpdate object"));
    harness.window->hide();
}

// Full screen: each update replaces the large indicator, so the one on the screen is the one
// that clearing removes.
TEST(NDCallWindowResponses, FullScreenAlarmReplacesTheLargeIndicator)
{
    CallWindowResponsesHarness harness;
    harness.window->showFullScreen();
    // The state arrives with the window's next events.
    QCoreApplication::processEvents();
    // The large indicator depends on full screen, so the rest makes no sense if the switch did not
    // take place.
    ASSERT_TRUE(harness.window->IsFullScreen());
    auto alarm = [&](int level)
    {
        auto* message = new NDRequestResponseAlarmReporting;
        message->AddAlarm(NDAlarmEntry(1, level));
        harness.window->OnResponse(message);
    };
    alarm(1);
    // Guarded pointers show below whether the old indicator was really destroyed, not just
    // replaced in the window.
    QPointer<NDCallWindowWidget> first = harness.window->GetLargeAlarmIndicator();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    // The indicator has no parent, so it is a window of its own and its position is in screen
    // coordinates. That is why the expected point goes through mapToGlobal.
    EXPECT_EQ(nullptr, first->parentWidget());
    // The indicator sits 170 pixels left of the window's right edge and 40 above its bottom. For a
    // 1280 by 800 window at the origin that is the point (1110, 760).
    EXPECT_EQ(harness.window->mapToGlobal(
                  QPoint(harness.window->width() - 170, harness.window->height() - 40)),
              first->pos());
    EXPECT_FALSE(harness.window->GetAlarmIndicator()->isVisible());
    alarm(2);
    QPointer<NDCallWindowWidget> second = harness.window->GetLargeAlarmIndicator();
    // Checked without processing events, so the old indicator must be deleted at once. A delayed
    // deletion would leave two of them on the screen for a while.
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    // The alarm's end removes the large indicator and puts no new one in its place.
    alarm(0);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(nullptr, harness.window->GetLargeAlarmIndicator());
    harness.window->hide();
}

namespace
{
// The pop-up against the one screen of the suite: it fits with the arrow in the middle, it is
// pushed back by exactly its overshoot with the arrow following, it is cut to the screen's width
// and top.
void CallWindowAlarmsPopUpStaysOnTheScreen(const QSize& screenSize)
{
    CallWindowResponsesHarness harness;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(nullptr, screen);
    const QRect available = screen->availableGeometry();
    // All positions below are derived from this rectangle. The screen must have exactly the given
    // size, start at the origin and have no area reserved by a panel.
    ASSERT_EQ(QRect(QPoint(0, 0), screenSize), available);
    QCursor::setPos(available.center());
    harness.window->resize(400, 300);
    // The pop-up opens above its anchor, so the window starts 200 pixels down to leave it room.
    harness.window->move(available.topLeft() + QPoint(100, 200));
    harness.window->show();
    NDCallWindowAlarmsListWidget* list = harness.window->GetAlarmsList();
    auto setAlarms = [&](int rows, const QString& text)
    {
        QList<NDAlarmEntry> entries;
        for (int i = 0; i < rows; ++i)
        {
            NDAlarmEntry entry(1, 1);
            entry.SetIndicator(text);
            entries.append(entry);
        }
        list->SetAlarms(entries);
    };
    QWidget* alert = harness.window->findChild<QWidget*>(QStringLiteral("alert"));
    ASSERT_NE(nullptr, alert);
    // The anchor is the middle of the alert widget's top edge in screen coordinates. It is
    // computed on each call because the window is moved between the steps.
    auto anchor = [&] { return alert->mapToGlobal(QPoint(alert->width() / 2, 0)); };

    setAlarms(1, QStringLiteral("Low bandwidth"));
    harness.window->OnAlarmWidgetClick();
    const QSize size = list->size();
    // The pop-up is centred on the anchor, shifted one pixel left, and ends just above it. With an
    // anchor at (500, 450) and a size of 200 by 80, the left edge is 399, the top is 370 and the
    // last row is 449.
    QRect wanted(QPoint(anchor().x() - size.width() / 2 - 1, anchor().y() - size.height()), size);
    // The first case needs a pop-up that fits without correction. If the fonts made it too large,
    // the positions below would not be the plain ones.
    ASSERT_TRUE(available.contains(wanted));
    EXPECT_EQ(wanted.topLeft(), list->pos());
    EXPECT_EQ(0, list->GetArrowOffset());
    EXPECT_TRUE(list->isVisible());
    list->hide();

    // Move the window so the pop-up would overshoot the right edge by 37 pixels.
    const int shift = available.right() + 37 - wanted.right();
    // After the move the unadjusted right edge would be wanted.right() + shift, which is
    // available.right() + 37. QRect::right() is the last pixel inside the rectangle, so ending at
    // available.right() means flush with the screen.
    harness.window->move(harness.window->pos() + QPoint(shift, 0));
    harness.window->OnAlarmWidgetClick();
    EXPECT_EQ(wanted.left() + shift - 37, list->geometry().left());
    EXPECT_EQ(available.right(), list->geometry().right());
    // The arrow moves by the same 37 pixels as the pop-up was pushed back, so it still points at
    // the alert widget.
    EXPECT_EQ(37, list->GetArrowOffset());
    list->hide();

    // Wider than the screen and taller than the room above the anchor.
    harness.window->move(available.topLeft() + QPoint(100, 60));
    // Forty rows of 400 wide letters exceed both test screens in width and the room above the
    // anchor in height.
    setAlarms(40, QString(400, QLatin1Char('W')));
    harness.window->OnAlarmWidgetClick();
    EXPECT_EQ(available.left(), list->geometry().left());
    EXPECT_EQ(available.right(), list->geometry().right());
    EXPECT_EQ(available.top(), list->geometry().top());
    // The lower edge stays on the anchor while the top is held at the screen's edge, so it is the
    // height that gets cut. The bottom row is inclusive, hence the 1.
    EXPECT_EQ(anchor().y() - 1, list->geometry().bottom());
    list->hide();
    harness.window->hide();
}
}  // namespace

// Passes only where the primary screen offers exactly 1280 by 800. The size is part of the suite
// name, so a test filter can pick the suite that suits the screen.
TEST(NDCallWindowAlarmsPopUpScreen1280x800, StaysOnTheScreen)
{
    CallWindowAlarmsPopUpStaysOnTheScreen(QSize(1280, 800));
}

// The same checks on a smaller screen, under a suite name of its own because one screen cannot
// satisfy both sizes.
TEST(NDCallWindowAlarmsPopUpScreen800x600, StaysOnTheScreen)
{
    CallWindowAlarmsPopUpStaysOnTheScreen(QSize(800, 600));
}

TEST(NDCallWindowResponses, SavedBoundsPreferTheRectangleBeforeAShare)
{
    {
        CallWindowResponsesHarness harness;
        NDTestLogCapture log;
        // The object name serves as the settings group under which the bounds are stored, as the
        // reads below show.
        harness.window->setObjectName(QStringLiteral("NDCallWindow"));
        harness.window->setGeometry(40, 50, 900, 600);
        harness.window->SaveWindowBounds();
        EXPECT_EQ(
            QRect(40, 50, 900, 600),
            NDSettingsRead(QStringLiteral("NDCallWindow"), QStringLiteral("bounds")).toRect());
        EXPECT_TRUE(
            CallWindowResponsesLogged(log, "Window NDCallWindow - X:40 - Y:50 - W:900 - H:600"));
        // With an earlier rectangle remembered, saving stores that one, although the window itself
        // is still at (40, 50) with 900 by 600.
        harness.window->GetWindowState()->SavePreviousGeometry(QRect(10, 20, 1000, 700));
        harness.window->SaveWindowBounds();
        EXPECT_EQ(
            QRect(10, 20, 1000, 700),
            NDSettingsRead(QStringLiteral("NDCallWindow"), QStringLiteral("bounds")).toRect());
    }
    // Runs after the first harness is gone and before the second exists, so the empty check below
    // sees nothing from the first half, its teardown included.
    NDSettings()->clear();
    {
        CallWindowResponsesHarness harness;
        harness.window->setObjectName(QStringLiteral("NDCallWindow"));
        // Two cases that must not write: saving switched off with a valid name, then saving
        // switched on with an empty name. Each is set up so that only its own condition can stop
        // the write.
        harness.window->SetSaveWindowBounds(false);
        harness.window->SaveWindowBounds();
        harness.window->SetSaveWindowBounds(true);
        harness.window->setObjectName(QString());
        harness.window->SaveWindowBounds();
        EXPECT_TRUE(NDSettings()->allKeys().isEmpty());
    }
}

TEST(NDCallWindowResponses, LocalizeSetsTheToolTipsAndTheParticipantsLabel)
{
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    CallWindowResponsesHarness harness;
    {
        // Before any toolbar was built nothing is remembered, and no toolbar is made.
        NDTestLogCapture log;
        harness.window->LocalizeUI();
        // One line for each of the 13 buttons with a tool tip key, none of which has a record yet.
        // The count has to follow when such a button is added or removed.
        EXPECT_EQ(13, CallWindowResponsesLogCount(log, "@@@@@@ FAIL"));
        EXPECT_EQ(nullptr, harness.window->GetFloatingToolbar());
    }
    harness.window->CreateFloatingToolbar();
    // Guarded, to prove below that translating destroys the old toolbar and does not just relabel
    // it.
    QPointer<NDFloatingToolbar> before = harness.window->GetFloatingToolbar();
    for (const char* name : {"Ann", "Bob", "Cy"})
    {
        NDAttendee attendee;
        attendee.SetDisplayName(QString::fromLatin1(name));
        attendee.SetUri(QString::fromLatin1(name));
        harness.window->GetParticipantsModel()->AddAttendee(&attendee);
    }
    NDTestLogCapture log;
    harness.window->LocalizeUI();
    // The toolbar set-up remembered every button with a tool tip key; the toolbar is rebuilt.
    EXPECT_EQ(13, CallWindowResponsesLogCount(log, "@@@@@@@ SUCCESS"));
    EXPECT_EQ(0, CallWindowResponsesLogCount(log, "@@@@@@ FAIL"));
    // The old toolbar is released through the event loop, so its deletion has to be delivered
    // before the pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull());
    ASSERT_NE(nullptr, harness.window->GetFloatingToolbar());
    NDCallWindow::NDToolBarButtonState record;
    ASSERT_TRUE(harness.window->GetButtonState(8, record));
    EXPECT_EQ(QStringLiteral("Microphone Volume"), record.toolTip);
    ASSERT_TRUE(harness.window->GetButtonState(20000, record));
    EXPECT_EQ(QStringLiteral("Toggle conference duration and clock"), record.toolTip);
    ASSERT_TRUE(harness.window->GetButtonState(1, record));
    EXPECT_EQ(QStringLiteral("Show Group Chat"), record.toolTip);
    // The new toolbar's button must show the remembered text, so the record has to be translated
    // before the toolbar is rebuilt from it.
    EXPECT_EQ(QStringLiteral("Show Group Chat"),
              harness.window->GetFloatingToolbar()->GetButton(1)->toolTip());
    QLabel* participants = harness.window->findChild<QLabel*>(QStringLiteral("AttendeesLabel"));
    ASSERT_NE(nullptr, participants);
    // The number of participants follows the colon directly, with no space, and comes from the
    // three added above.
    EXPECT_EQ(QStringLiteral("Participants:3"), participants->text());
    QLabel* chat = harness.window->findChild<QLabel*>(QStringLiteral("groupChatLabel"));
    ASSERT_NE(nullptr, chat);
    EXPECT_EQ(QStringLiteral("Group Chat"), chat->text());
    // The texts of the panes, each the catalogue's.
    const std::vector<std::pair<const char*, const char*>> toolTips = {
        {"DTMFButton", "APP_STRINGS_UND_CALL_DTMF"},
        {"emailButton", "APP_STRINGS_UND_EMAIL_INVITE_TO_THIS_CONF"},
        {"InviteButton", "APP_STRINGS_UND_INVITE_OTHERS_TO_THIS_CONF"},
        {"attendeeSearchBar", "APP_STRINGS_UND_SEARCH_FOR_PARTICIPANTS"},
        {"inviteeSearchBar", "APP_STRINGS_UND_SEARCH_FOR_CONTACTS"}};
    for (const auto& [name, key] : toolTips)
    {
        SCOPED_TRACE(name);
        QWidget* widget = harness.window->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(nullptr, widget);
        const QString translated = QCoreApplication::translate("QTND", key);
        // A key without a translation comes back unchanged. Without this check, a widget showing
        // the raw key would pass the comparison that follows.
        EXPECT_NE(QString::fromLatin1(key), translated);
        EXPECT_EQ(translated, widget->toolTip());
    }
    auto* contacts =
        harness.window->findChild<NDSearchBarControl*>(QStringLiteral("inviteeSearchBar"));
    EXPECT_EQ(QCoreApplication::translate("QTND", "APP_STRINGS_UND_SEARCH_FOR_CONTACTS"),
              contacts->placeholderText());
}

namespace
{
// A catalogue that answers every key of the program's context with the key in guillemets, so
// that each text shows which key it was read from.
class CallWindowMarkingCatalogue : public QTranslator
{
public:
    // Installing from the constructor body works because this class's overrides are already in
    // effect there. The destructor takes the catalogue out before the object's own part is gone.
    CallWindowMarkingCatalogue() { QCoreApplication::installTranslator(this); }
    ~CallWindowMarkingCatalogue() override { QCoreApplication::removeTranslator(this); }
    // A translator with no file loaded reports itself as empty, and Qt announces no language
    // change for an empty one.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // The context is compared by content, since comparing the two char pointers would compare
        // addresses. A null string tells Qt that this catalogue has no answer, so it tries the
        // next one or falls back to the source text.
        if (QByteArray(context) != "QTND")
            return QString();
        return Mark(sourceText);
    }
    // Static, so that the tests build the expected text in the same way as the catalogue does.
    static QString Mark(const char* key)
    {
        return QStringLiteral("\u00ab") + QString::fromLatin1(key) + QStringLiteral("\u00bb");
    }
};
}  // namespace

// With another language every text the window sets again is the one of its own key; the title
// is the controller's text and stays as it was.
TEST(NDCallWindowResponses, LocalizeReadsEveryTextFromItsKey)
{
    CallWindowResponsesHarness harness;
    NDCallWindow* w = harness.window;
    w->SetWindowTitleText(QStringLiteral("Nabro - Board"));
    // Installed after the window was built, so its first texts did not come from here and
    // LocalizeUI has to replace them. Being declared after the harness, it is also removed before
    // the window is destroyed.
    CallWindowMarkingCatalogue catalogue;
    w->LocalizeUI();
    using Mark = CallWindowMarkingCatalogue;
    auto child = [&](const char* name)
    { return w->findChild<QWidget*>(QString::fromLatin1(name)); };
    EXPECT_EQ(QStringLiteral("Nabro - Board"), w->windowTitle());

    const std::vector<std::pair<const char*, const char*>> toolTips = {
        {"DTMFButton", "APP_STRINGS_UND_CALL_DTMF"},
        {"emailButton", "APP_STRINGS_UND_EMAIL_INVITE_TO_THIS_CONF"},
        {"InviteButton", "APP_STRINGS_UND_INVITE_OTHERS_TO_THIS_CONF"},
        {"attendeeSearchBar", "APP_STRINGS_UND_SEARCH_FOR_PARTICIPANTS"},
        {"inviteeSearchBar", "APP_STRINGS_UND_SEARCH_FOR_CONTACTS"}};
    for (const auto& [name, key] : toolTips)
    {
        SCOPED_TRACE(name);
        ASSERT_NE(nullptr, child(name));
        EXPECT_EQ(Mark::Mark(key), child(name)->toolTip());
    }
    // The cast is made without a null check because the loop above has already asserted that both
    // search bars exist.
    EXPECT_EQ(Mark::Mark("APP_STRINGS_UND_SEARCH_FOR_PARTICIPANTS"),
              static_cast<NDSearchBarControl*>(child("attendeeSearchBar"))->placeholderText());
    EXPECT_EQ(Mark::Mark("APP_STRINGS_UND_SEARCH_FOR_CONTACTS"),
              static_cast<NDSearchBarControl*>(child("inviteeSearchBar"))->placeholderText());
    auto* chatBox = w->findChild<NDChatTextWidget*>(QStringLiteral("ChatBox"));
    ASSERT_NE(nullptr, chatBox);
    // The chat box returns its prompt as plain text only while the prompt is showing, so this
    // condition is checked before the text is compared.
    ASSERT_TRUE(chatBox->IsShowingPrompt());
    EXPECT_EQ(Mark::Mark("APP_STRINGS_UND_CALL_CHAT_SAY_SOMETHING"), chatBox->toPlainText());
    EXPECT_EQ(Mark::Mark("APP_STRINGS_UND_INVITE_BTN_TEXT"), w->GetInviteButton()->GetText());
    EXPECT_EQ(Mark::Mark("APP_STRINGS_UND_GROUP_CHAT"),
              static_cast<QLabel*>(child("groupChatLabel"))->text());
    // No participant was added, so the count after the translated label is 0.
    EXPECT_EQ(Mark::Mark("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") + QStringLiteral("0"),
              static_cast<QLabel*>(child("AttendeesLabel"))->text());

    const std::vector<std::pair<NDCallWindowWidget*, const char*>> indicators = {
        {w->GetAlarmIndicator(), "APP_STRINGS_UND_CALL_CLICK_FOR_ACTIVE_ALARMS"},
        {w->GetRecordingIndicator(), "APP_STRINGS_MWBT_CONFERENCE_RECORDING"},
        {w->GetSecureIndicator(), "APP_STRINGS_CASWST_USING_SECURE_CONNECTION"},
        {w->GetWebcastingIndicator(), "APP_STRINGS_MWBT_CONFERENCE_WEBCASTING"}};
    for (const auto& [indicator, key] : indicators)
        EXPECT_EQ(Mark::Mark(key), indicator->GetToolTipText()) << key;
}

TEST(NDCallWindowResponses, RotationTimeoutStopsBothTimers)
{
    CallWindowResponsesHarness harness;
    QSignalSpy back(harness.window, &NDCallWindow::RotateIconBack);
    // Both timers get a long interval and the handler is called directly, so neither can run out
    // by itself before the checks.
    harness.window->GetRotationTimer()->start(1000);
    harness.window->GetRotationBusyTimer()->start(1000);
    QWidget* lock = harness.window->findChild<QWidget*>(QStringLiteral("LockRoomButton"));
    ASSERT_NE(nullptr, lock);
    // The button is disabled first, so that finding it enabled afterwards is the handler's doing.
    lock->setEnabled(false);
    harness.window->OnRotationTimeout();
    EXPECT_FALSE(harness.window->GetRotationTimer()->isActive());
    EXPECT_FALSE(harness.window->GetRotationBusyTimer()->isActive());
    EXPECT_EQ(1, back.count());
    EXPECT_TRUE(lock->isEnabled());
}

namespace
{
// The display name is derived from the id, "Name m1" for "m1", so contacts with different ids also
// differ in name.
NDContact CallWindowResponsesContact(const char* id, int entityType)
{
    NDContact contact;
    contact.SetEntityID(QString::fromLatin1(id));
    contact.SetDisplayName(QStringLiteral("Name ") + QString::fromLatin1(id));
    contact.SetEntityType(entityType);
    return contact;
}
}  // namespace

TEST(NDCallWindowResponses, InviteeSearchFillsTheModelFromTheLatestSearchOnly)
{
    CallWindowResponsesHarness harness;
    NDTestLogCapture log;
    auto* bar = harness.window->findChild<NDSearchBarControl*>(QStringLiteral("inviteeSearchBar"));
    ASSERT_NE(nullptr, bar);
    // The text goes into the bar as well as into the search call. The fallback for an empty result
    // takes what is typed in the bar, as the last two answers show.
    bar->setText(QStringLiteral("an"));
    harness.window->SearchContacts(QStringLiteral("an"));
    ASSERT_EQ(1, harness.requests.count());
    // The id is copied because the answers below are new messages, which the window matches by
    // this number.
    const int searchId = harness.Request(0)->GetRequestId();
    auto answer = [&](int id, bool first, bool last, std::vector<NDContact> contacts)
    {
        auto* message = new NDRequestResponseContactSearch;
        message->SetRequestId(id);
        message->SetFirstBatch(first);
        message->SetLastBatch(last);
        for (const NDContact& contact : contacts) message->AddContact(contact);
        QPointer<NDRequestResponse> watch(message);
        harness.window->OnResponse(message);
        EXPECT_TRUE(watch.isNull());
    };

    // An id that does not belong to the last search is logged and dropped, so no model is created
    // for it.
    answer(searchId + 1000, true, true, {CallWindowResponsesContact("m1", 1)});
    EXPECT_TRUE(CallWindowResponsesLogged(
        log, "Mismatching SearchResult ID's between what was last sent and what is received now."));
    EXPECT_EQ(nullptr, harness.window->GetInviteeSearchModel());

    // Members and the three room kinds, each once; a plain room and an excluded member are not
    // offered.
    NDContact excluded = CallWindowResponsesContact("x1", 1);
    excluded.SetIsExcludedEntry(true);
    // Five contacts arrive and two remain: r2 is a plain room, the second m1 is a duplicate and x1
    // is excluded, which leaves m1 and l3.
    answer(searchId, true, false,
           {CallWindowResponsesContact("m1", 1), CallWindowResponsesContact("r2", 2),
            CallWindowResponsesContact("l3", 3), CallWindowResponsesContact("m1", 1), excluded});
    NDContactsModel* model = harness.window->GetInviteeSearchModel();
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(2, model->GetCount());
    // A batch not marked as first adds to the same model. l3 is already there from the previous
    // batch, so e4 and o5 bring the count from two to four.
    answer(searchId, false, true,
           {CallWindowResponsesContact("e4", 4), CallWindowResponsesContact("o5", 5),
            CallWindowResponsesContact("l3", 3)});
    EXPECT_EQ(model, harness.window->GetInviteeSearchModel());
    ASSERT_EQ(4, model->GetCount());
    std::vector<QString> ids;
    for (int i = 0; i < model->GetCount(); ++i)
        ids.push_back(model->GetContactAt(i)->GetEntityID());
    // The rows keep the order of arrival across both batches and are not sorted.
    EXPECT_EQ((std::vector<QString>{QStringLiteral("m1"), QStringLiteral("l3"),
                                    QStringLiteral("e4"), QStringLiteral("o5")}),
              ids);
    EXPECT_EQ(model, harness.window->GetInviteesContext()->GetModel());

    // Nothing found: the typed text itself is offered once it has two characters.
    answer(searchId, true, true, {});
    // This answer is marked as a first batch, so the four earlier contacts are gone. The model is
    // fetched again because the old pointer may no longer be the current one.
    ASSERT_EQ(1, harness.window->GetInviteeSearchModel()->GetCount());
    NDContact* typed = harness.window->GetInviteeSearchModel()->GetContactAt(0);
    EXPECT_EQ(QStringLiteral("an"), typed->GetDisplayName());
    EXPECT_EQ(3, typed->GetEntityType());
    // Only the bar's text changes, to one character, and the same search id is used. An empty
    // result then offers nothing at all.
    bar->setText(QStringLiteral("a"));
    answer(searchId, true, true, {});
    EXPECT_EQ(0, harness.window->GetInviteeSearchModel()->GetCount());
    harness.FreeRequests();
}

TEST(NDCallWindowResponses, EmailInvitationStartsTheMailProgramOrTellsWhy)
{
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    CallWindowResponsesHarness harness;
    CallWindowEmailRecorder recorder;
    auto invitation = [&](int error, bool unsupported = false)
    {
        auto* message = new NDRequestResponseInviteContent(0);
        // Quotes, a dollar sign, a line break and an ampersand would be altered if the text went
        // through a shell. They must arrive unchanged as single arguments.
        message->SetSubject(QStringLiteral("Join \"Team\" $HOME"));
        message->SetBody(QStringLiteral("Line one\nhttps://p.example/join?key=a&x=1"));
        message->SetErrorCode(error);
        message->SetUnsupported(unsupported);
        QPointer<NDRequestResponse> watch(message);
        harness.window->OnResponse(message);
        EXPECT_TRUE(watch.isNull());
    };
    invitation(0);
    // Reading the arguments also waits for the started program to finish writing, so the next step
    // does not overlap with it.
    EXPECT_EQ((QStringList{QStringLiteral("--subject"), QStringLiteral("Join \"Team\" $HOME"),
                           QStringLiteral("--body"),
                           QStringLiteral("Line one\nhttps://p.example/join?key=a&x=1")}),
              recorder.Arguments());

    {
        NDTestLogCapture log;
        // The path now names a folder that does not exist, so the mail program cannot be found.
        // The output file of the first run is still there, which is why the log is checked and not
        // the arguments.
        recorder.UsePath(recorder.folder.path().toLocal8Bit() + "/none");
        invitation(0);
        EXPECT_TRUE(CallWindowResponsesLogged(log, "Error inviting"));
    }

    // A portal without the operation lacks it; one that failed to make the invitation (a fault,
    // no answer) is told as the portal's failure, never as a missing operation.
    for (const bool unsupported : {true, false})
    {
        SCOPED_TRACE(unsupported ? "unsupported" : "failed");
        QString shown;
        // The box blocks inside the answer slot until it is closed, so the handler that reads and
        // closes it has to be registered before the invitation is delivered.
        NDTestOnNextModal(
            [&](QWidget* box)
            {
                // Labels without text, such as one holding just an icon, are skipped, and the last
                // label with text is kept.
                for (QLabel* label : box->findChildren<QLabel*>())
                    if (!label->text().isEmpty())
                        shown = label->text();
                box->close();
            });
        // The error code is 7 in both rounds, so the unsupported flag alone decides which of the
        // two texts appears.
        invitation(7, unsupported);
        EXPECT_EQ(unsupported ? QStringLiteral("This NabroPortal doesn't support this operation")
                              : QStringLiteral("Error contacting NabroPortal"),
                  shown);
    }
}

// Recording and webcasting reports set the status-bar icons, and in full screen their copies;
// clearing removes the copies and the flags but leaves the status bar.
TEST(NDCallWindowResponses, ConferenceInfoSetsTheIndicators)
{
    CallWindowResponsesHarness harness;
    harness.window->show();
    // Kind 0 reports recording and kind 1 webcasting, with the flag saying whether it is on.
    auto info = [&](int kind, bool flag)
    {
        auto* message = new NDRequestResponseUpdateConferenceInfo;
        message->SetInfoKind(kind);
        message->SetFlag(flag);
        QPointer<NDRequestResponse> watch(message);
        harness.window->OnResponse(message);
        EXPECT_TRUE(watch.isNull());
    };
    info(0, true);
    EXPECT_TRUE(harness.window->GetRecordingIndicator()->isVisible());
    EXPECT_TRUE(harness.window->IsRecordingOn());
    info(1, true);
    EXPECT_TRUE(harness.window->GetWebcastingIndicator()->isVisible());
    info(1, false);
    EXPECT_FALSE(harness.window->GetWebcastingIndicator()->isVisible());
    EXPECT_FALSE(harness.window->IsWebcastingOn());
    info(5, true);
    // Recording is on at this point, but the window is not in full screen, so no copy of the icon
    // may exist.
    EXPECT_EQ(nullptr, harness.window->GetFullScreenRecordingIndicator());

    harness.window->showFullScreen();
    QCoreApplication::processEvents();
    ASSERT_TRUE(harness.window->IsFullScreen());
    // Recording was already on before the switch. It is the report arriving in full screen that
    // creates the copy.
    info(0, true);
    QPointer<NDCallWindowWidget> copy = harness.window->GetFullScreenRecordingIndicator();
    ASSERT_FALSE(copy.isNull());
    EXPECT_EQ(nullptr, copy->parentWidget());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The copy has no parent, so its position is in screen coordinates: 90 pixels from the right
    // edge and 40 from the bottom, or (1190, 760) on a 1280 by 800 screen.
    EXPECT_EQ(QPoint(screen.width() - 90, screen.height() - 40), copy->pos());
    harness.window->ClearStatusIndicators();
    // No events are processed in between, so clearing has to delete the copy immediately.
    EXPECT_TRUE(copy.isNull());
    EXPECT_FALSE(harness.window->IsRecordingOn());
    EXPECT_TRUE(harness.window->GetRecordingIndicator()->isVisible());
    harness.window->hide();
}
