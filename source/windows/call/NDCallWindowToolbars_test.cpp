// The call window's toolbars and their commands over a controller with the recording bridge:
// what the floating toolbar holds in each mode, where the toolbars go on screens of chosen sizes,
// how they are built anew after hiding and moving, the screen-share toolbar's first choice, the
// picture-in-picture and share rules, and what every click and drop-down message sends.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "NDApplication.h"
#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDCallWindowState.h"
#include "NDCallWindowToolbarLayoutDropDown.h"
#include "NDCallWindowToolbarShareDropDown.h"
#include "NDCallWindowToolbarToggleShareDropDown.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDFloatingToolbar.h"
#include "NDMuteStatusToolbar.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestTypes.h"
#include "NDScreenAppShareManagerBase.h"
#include "NDScreenGeometry.h"
#include "NDSettings.h"
#include "NDTestSupport.h"
#include "NDToolBarButton.h"
#include "NDToolBarButtonDropDownSliderAndConfig.h"
#include "NDToolbarTestSupport.h"

namespace
{
// The tests drive a real NDCallWindow that no server answers: the window emits SendRequest, a
// signal spy keeps the request pointers, and ToolbarDescribe reduces each one to three numbers
// that a table row can be compared with. The window tests build a harness, set the lecture
// conditions, call Activate() to have the toolbars built, and then click a button or emit a
// toolbar signal. Results are read from the sent requests, the live buttons and the states the
// window remembers. Screens, audio-only mode and settings are global to the process, so harnesses
// must not overlap.
const NDScreenGeometryScreen kToolbarFullHd{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
// It adjoins the first screen without a gap: x = 1919 is the last column of the first screen and x
// = 1920 the first column of this one. Both work areas leave out the bottom 40 rows.
const NDScreenGeometryScreen kToolbarRightScreen{QRect(1920, 0, 1920, 1080),
                                                 QRect(1920, 0, 1920, 1040)};

// A share list that lists as many screens as the test chose and no window.
class ToolbarTestShareList : public NDScreenAppShareManagerBase
{
public:
    explicit ToolbarTestShareList(int screenCount) : screens(screenCount) {}
    void PopulateAppScreens() override
    {
        // Screens are laid side by side: for two screens the left edges are 0 and 1920. Each also
        // gets i + 1, so the first one carries 1, the value that the one-screen row of
        // ScreenShareToolbarFirstChoice expects as the window handle.
        for (int i = 0; i < screens; ++i)
            AddScreen(NDSharedScreen(QString(), 1920, 1080, 1920 * i, 0, i + 1, 1920, 1080));
    }
    // Nothing is listed but screens, so there is no application whose icon would have to be filled
    // in.
    void PopulateAppIcon(const NDSharedApplication&, NDSharedApp&) override {}

private:
    int screens;
};

// One request the window sent, as the test compares it.
struct ToolbarSent
{
    // The type decides what the other two numbers mean, so kind 1 of a volume request has nothing
    // to do with kind 1 of a layout request.
    int type;
    // Device type, query type, layout operation, lecture operation, preview mode or action.
    int kind;
    // Value, participant limit, window handle; 0 where the request has none.
    int value;
    // Comparing two vectors of these also compares their order and length, so an expected row
    // fails on a missing, an extra or a swapped request.
    bool operator==(const ToolbarSent& other) const
    {
        return type == other.type && kind == other.kind && value == other.value;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToolbarSent. Without it a failed comparison would print the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ToolbarSent& sent)
{
    return out << "{" << sent.type << ", " << sent.kind << ", " << sent.value << "}";
}

// Only reads the request; ownership stays with the caller. A request type whose details a test
// wants to compare needs its own case here, otherwise two different requests of that type look
// equal.
ToolbarSent ToolbarDescribe(NDRequestResponse* request)
{
    const int type = request->GetRequestType();
    // The casts below are static, so nothing checks them at run time: each case must name the
    // class that really carries that request type.
    switch (type)
    {
        case ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE:
        {
            auto* mute = static_cast<NDRequestResponseSetVolumeOrMute*>(request);
            return {type, int(mute->GetDeviceType()), mute->GetValue()};
        }
        case ND_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
            return {type,
                    static_cast<NDRequestResponseQueryMicVolumeGain*>(request)->GetQueryType(), 0};
        case ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT:
        {
            auto* layout = static_cast<NDRequestResponseConferenceLayout*>(request);
            // The limit is -1 in the rows for operations that set none, and 0 is a real limit: the
            // layout list's row for no video sends it.
            return {type, layout->GetLayoutOperation(), layout->GetParticipantLimit()};
        }
        case ND_REQUEST_TYPE_LECTURE:
            return {type, static_cast<NDRequestResponseLecture*>(request)->GetOperation(), 0};
        case ND_REQUEST_TYPE_SET_PREVIEW_MODE:
            return {type, static_cast<NDRequestResponsePreviewMode*>(request)->GetPreviewMode(), 0};
        case ND_REQUEST_TYPE_SCREEN_SHARING_ACTION:
        {
            auto* action = static_cast<NDRequestResponseScreenSharingAction*>(request);
            // The handle is narrowed to int, which is enough for the small numbers the test share
            // list hands out.
            return {type, action->GetAction(), int(action->GetWindowHandle())};
        }
        // Types without compared details, such as leaving the conference, are told apart by their
        // type alone.
        default:
            return {type, 0, 0};
    }
}

// A controller over a recording bridge and a call window built with it (not connected to it), on
// one 1920 x 1080 screen with a 1920 x 1040 work area; every request stays with the test and all
// messages are gone at the end.
class CallWindowToolbarHarness
{
public:
    // The window is built but neither shown nor given an active conference, so a test can still
    // set conditions that the toolbars read when they are built. The spy is attached right after
    // the window's construction and so sees whatever the window sends from then on.
    explicit CallWindowToolbarHarness(QRect geometry = QRect(100, 100, 1000, 700))
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [] { return new NDRecordingBridge; })),
          window(new NDCallWindow(nullptr, controller)),
          requests(window, &NDCallWindow::SendRequest)
    {
        // Set before the window gets its geometry, so that placement is computed from this screen
        // and not from the display the tests run on. A test that wants other screens replaces them
        // after building the harness.
        NDScreenGeometry::SetScreensForTest({kToolbarFullHd});
        NDCallWindowIntervals shortened;
        shortened.joinFailure = 30000;
        // A minute is far longer than the tests are meant to take, so the timed showings do not
        // bring up a toolbar or pane in the middle of a check.
        shortened.showFloatingToolbarAfterStart = 60000;
        shortened.showParticipantsAfterStart = 60000;
        // Short enough to wait for, yet long enough to let several moves fall into one period.
        // HiddenToolbarsAreBuiltAnewAndMovesRebuildThem expects exactly this value as the timer's
        // interval, so the two change together.
        shortened.moveWindow = 200;
        shortened.waitingRoomVideoAfterMove = 10;
        window->SetIntervalsForTest(shortened);
        window->setGeometry(geometry);
    }
    // The order matters. The window goes before the controller it was built with, and the
    // controller's three windows are fetched while the controller still exists. Deferred deletions
    // are then flushed, because a request that is still waiting for its deletion would count as
    // alive in the comparison that follows.
    ~CallWindowToolbarHarness()
    {
        FreeRequests();
        delete window.data();
        delete controller->GetConfigurationWindow();
        delete controller->GetPreferencesWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
        // An empty list returns the helper to the toolkit's own screens. This and the next two
        // resets keep one row's globals from leaking into the next harness, for instance a share
        // setting into a row that expects none.
        NDScreenGeometry::SetScreensForTest({});
        NDAudioOnlyMode = false;
        NDSettings()->remove(QStringLiteral("external/EnableStartShare"));
    }
    // A copy would delete the same window, controller and requests a second time.
    CallWindowToolbarHarness(const CallWindowToolbarHarness&) = delete;
    CallWindowToolbarHarness& operator=(const CallWindowToolbarHarness&) = delete;

    // The conference becomes active; what that sends is dropped.
    void Activate()
    {
        // This is where the floating toolbar and the mute strip come into being. Lecture mode,
        // audio-only mode and the share setting must be in place before it, as the row of buttons
        // is chosen while the toolbar is built.
        window->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
        FreeRequests();
    }
    // The requests stay owned by the spy's list, so this can be called repeatedly and gives the
    // same rows until FreeRequests() empties the list.
    std::vector<ToolbarSent> Sent() const
    {
        std::vector<ToolbarSent> sent;
        for (const auto& arguments : requests)
            sent.push_back(ToolbarDescribe(arguments.at(0).value<NDRequestResponse*>()));
        return sent;
    }
    // The index must lie within the recorded requests, so tests check the list first. The pointer
    // dies with the next FreeRequests().
    NDRequestResponse* Request(int index) const
    {
        return requests.at(index).at(0).value<NDRequestResponse*>();
    }
    void FreeRequests()
    {
        // Deleting and clearing belong together: a list that kept the pointers would have Sent()
        // read freed requests and the destructor delete them again.
        for (const auto& arguments : requests) delete arguments.at(0).value<NDRequestResponse*>();
        requests.clear();
    }
    NDFloatingToolbar* Toolbar() const { return window->GetFloatingToolbar(); }
    NDToolBarButton* Button(uint id) const
    {
        // Looked up anew on each call because hiding a floating toolbar replaces it; a button
        // pointer kept across a hide would dangle. Null when there is no toolbar or it has no such
        // button.
        return Toolbar() != nullptr ? Toolbar()->GetButton(id) : nullptr;
    }
    uint Remembered(uint id) const
    {
        NDCallWindow::NDToolBarButtonState record;
        // 9999 stands for a button without a record. No test expects it as a state, so a missing
        // record fails the comparison instead of passing as state 0.
        return window->GetButtonState(id, record) ? record.state : 9999;
    }
    void Remember(uint id, uint state)
    {
        NDCallWindow::NDToolBarButtonState record;
        // A failed assertion leaves only this method, not the test that called it. The record is
        // read first and only its state is replaced, so the tool tip and notification count
        // survive. Storing it also changes the live button: after Remember(8, 18) button 8 reports
        // 18 at once.
        ASSERT_TRUE(window->GetButtonState(id, record)) << id;
        record.state = state;
        window->SetButtonState(id, record);
    }
    // Lets the deferred deletions of hidden toolbars happen.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Members are initialised in the order of their declaration. The live count must come first,
    // so that requests made while the controller or window is built count as new, and the spy must
    // follow the window it listens to.
    int liveBefore;
    NDController* controller;
    QPointer<NDCallWindow> window;
    QSignalSpy requests;
    NDTestEnglishCatalogue catalogue;
};

// The ids of a toolbar's row, left to right.
std::vector<uint> ToolbarRowIds(NDFloatingToolbar* toolbar)
{
    std::vector<uint> ids;
    QLayout* row = toolbar->layout();
    // A layout item without a widget yields null, which the cast passes on, so spacers are
    // skipped. Entries such as 1500 and 20000 do show up in the result, which means they are
    // buttons of this class too and take part in the compared order.
    for (int i = 0; i < row->count(); ++i)
        if (auto* button = qobject_cast<NDToolBarButton*>(row->itemAt(i)->widget()))
            ids.push_back(button->GetId());
    return ids;
}

// A click of the user: the pointer comes over the button (a button reports only clicks made
// under the pointer), then a press and release away from a drop-down's arrow.
void ToolbarClick(NDToolBarButton* button)
{
    const QPointF at(5, 5);
    QEnterEvent enter(at, at, button->mapToGlobal(at));
    // sendEvent() delivers at once, so the button has handled the entering before the press
    // arrives.
    QCoreApplication::sendEvent(button, &enter);
    QTest::mouseClick(button, Qt::LeftButton, {}, at.toPoint());
}

NDToolBarButtonDropDownSliderAndConfig* ToolbarSlider(NDToolBarButton* button)
{
    // Null both for a missing button and for a drop-down of another class, so callers assert the
    // result before they use it.
    return button != nullptr
               ? qobject_cast<NDToolBarButtonDropDownSliderAndConfig*>(button->GetDropDown())
               : nullptr;
}
}  // namespace

// For each mode the toolbar is built and its order, first states, tool tips and drop-down classes
// are checked while it is still hidden. Only then is it shown, to check its width and which
// buttons stay hidden.
TEST(NDCallWindowToolbars, FloatingToolbarContentInEachMode)
{
    struct Row
    {
        const char* mode;
        bool lecture;
        bool presenter;
        bool audioOnly;
        bool shareEnabled;
        std::vector<uint> order;
        // Disabled and kept hidden.
        std::vector<uint> hidden;
        // The width follows lecture mode and not the number of buttons: the presenter row lacks 1,
        // 4 and 5 and still has 716, while the lecture rows have 544.
        int width;
    };
    // In lecture mode button 12 stands where 1 stood, and 2, 4 and 5 are gone. Audio-only mode
    // leaves the order as it is and hides buttons instead: 2, 3, 4, 5, 6 and 9, of which a lecture
    // row holds just 3, 6 and 9.
    const std::vector<Row> rows = {
        {"normal",
         false,
         false,
         false,
         true,
         {0, 1, 1500, 2, 3, 4, 5, 6, 1501, 9, 8, 7, 1502, 10, 20000, 11},
         {},
         716},
        {"lecture",
         true,
         false,
         false,
         true,
         {0, 12, 1500, 3, 6, 1501, 9, 8, 7, 1502, 10, 20000, 11},
         {},
         544},
        {"presenter, sharing not enabled",
         false,
         true,
         false,
         false,
         {0, 1500, 2, 3, 6, 1501, 9, 8, 7, 1502, 10, 20000, 11},
         {},
         716},
        {"audio only",
         false,
         false,
         true,
         true,
         {0, 1, 1500, 2, 3, 4, 5, 6, 1501, 9, 8, 7, 1502, 10, 20000, 11},
         {2, 3, 4, 5, 6, 9},
         716},
        {"audio only, lecture",
         true,
         false,
         true,
         true,
         {0, 12, 1500, 3, 6, 1501, 9, 8, 7, 1502, 10, 20000, 11},
         {3, 6, 9},
         544},
    };
    // First state and English tool tip of each button.
    const std::map<uint, std::pair<uint, const char*>> buttons = {
        {0, {1, "Show Participants"}},
        {12, {28, "Request permission to speak"}},
        {1, {3, "Show Group Chat"}},
        {2, {5, "Change Layout"}},
        {3, {6, "Full Screen"}},
        {4, {8, "Start Sharing"}},
        {5, {11, "Toggle Conference Shares"}},
        {6, {14, "Change Self-view Options"}},
        {9, {21, "Camera Privacy"}},
        {8, {17, "Microphone Volume"}},
        {7, {15, "Speaker Volume"}},
        {10, {25, "Settings"}},
        {11, {26, "End Call"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mode);
        CallWindowToolbarHarness h;
        // Both globals are written after the harness is built and before Activate(), which reads
        // them while it builds the toolbar. The harness's destructor undoes them before the next
        // row.
        NDAudioOnlyMode = row.audioOnly;
        NDSettings()->setValue(QStringLiteral("external/EnableStartShare"), row.shareEnabled);
        // The tests pass lecture mode, waiting room, presenter and the number of visible shares,
        // in that order.
        h.window->SetLectureConditionsForTest(row.lecture, false, row.presenter, 0);
        h.Activate();
        NDFloatingToolbar* toolbar = h.Toolbar();
        ASSERT_NE(nullptr, toolbar);
        EXPECT_EQ(row.order, ToolbarRowIds(toolbar));
        for (uint id : row.order)
        {
            NDToolBarButton* button = toolbar->GetButton(id);
            ASSERT_NE(nullptr, button) << id;
            // The ids 1500, 1501, 1502 and 20000 have no entry in the table, so for them only
            // presence and a remembered record are checked.
            if (const auto found = buttons.find(id); found != buttons.end())
            {
                EXPECT_EQ(found->second.first, button->GetStateId()) << id;
                EXPECT_EQ(QString::fromUtf8(found->second.second), button->toolTip()) << id;
            }
            // Every button of the row is remembered.
            EXPECT_NE(9999u, h.Remembered(id)) << id;
        }
        // The drop-downs of the buttons that have one.
        if (NDToolBarButton* layout = toolbar->GetButton(2))
        {
            EXPECT_NE(nullptr,
                      qobject_cast<NDCallWindowToolbarLayoutDropDown*>(layout->GetDropDown()));
        }
        if (NDToolBarButton* share = toolbar->GetButton(4))
        {
            EXPECT_NE(nullptr,
                      qobject_cast<NDCallWindowToolbarShareDropDown*>(share->GetDropDown()));
        }
        if (NDToolBarButton* toggle = toolbar->GetButton(5))
        {
            EXPECT_NE(nullptr,
                      qobject_cast<NDCallWindowToolbarToggleShareDropDown*>(toggle->GetDropDown()));
        }
        EXPECT_NE(nullptr,
                  qobject_cast<NDToolBarButtonDropDownMic*>(toolbar->GetButton(8)->GetDropDown()));
        EXPECT_NE(nullptr, qobject_cast<NDToolBarButtonDropDownVolume*>(
                               toolbar->GetButton(7)->GetDropDown()));

        // Shown where the window puts it: the hidden buttons stay hidden and disabled.
        h.window->show();
        h.window->PlaceAndShowFloatingToolbar(5);
        EXPECT_EQ(row.width, h.window->GetFloatingToolbarRect().width());
        EXPECT_EQ(row.width, toolbar->width());
        for (uint id : row.order)
        {
            NDToolBarButton* button = toolbar->GetButton(id);
            const bool hidden =
                std::find(row.hidden.begin(), row.hidden.end(), id) != row.hidden.end();
            // A child widget counts as visible only while its toolbar is shown, so this check has
            // to come after the showing above; before it, every button would look hidden.
            EXPECT_EQ(!hidden, button->isVisible()) << id;
            if (hidden)
            {
                EXPECT_FALSE(button->isEnabled()) << id;
            }
        }
        h.window->hide();
    }
}

// A small window's pane buttons are disabled and drawn with their disabled pictures; the choice
// is made once per build.
TEST(NDCallWindowToolbars, SmallWindowDisablesThePaneButtonsUntilTheRebuild)
{
    // The pictures are served before any harness exists, so the buttons find them when they are
    // built and drawn.
    NDTestImageCache cache;
    const QColor disabled(10, 200, 30), normal(200, 10, 30);
    NDTestServePicture(cache.manager,
                       QStringLiteral(":images/toolbar/tb_participants_off_reg_disabled.png"),
                       {52, 59}, disabled);
    NDTestServePicture(cache.manager, QStringLiteral(":images/toolbar/tb_participants_off_reg.png"),
                       {52, 59}, normal);
    NDTestServePicture(cache.manager,
                       QStringLiteral(":images/toolbar/tb_chat_off_reg_disabled.png"), {52, 59},
                       disabled);
    NDTestServePicture(cache.manager, QStringLiteral(":images/toolbar/tb_chat_off_reg.png"),
                       {52, 59}, normal);
    // The button is given the size of the served pictures and grabbed into an image. A single
    // pixel of the colour proves which picture was drawn, since the two served colours differ.
    auto paints = [](NDToolBarButton* button, QColor colour)
    {
        button->resize(52, 59);
        return NDTestCountColour(NDTestGrab(*button), colour) > 0;
    };
    struct Row
    {
        QRect geometry;
        bool lecture;
        bool enabled;
    };
    // Outside lecture mode the limits are exact: 814 wide or 299 high is too small, 815 x 300 is
    // just enough. For lecture mode the rows only show that 800 x 600 is too small and 1000 x 700
    // is enough.
    const Row rows[] = {
        {QRect(100, 100, 814, 700), false, false}, {QRect(100, 100, 1000, 299), false, false},
        {QRect(100, 100, 815, 300), false, true},  {QRect(100, 100, 800, 600), true, false},
        {QRect(100, 100, 1000, 700), true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.geometry.width() << "x" << row.geometry.height()
                                        << (row.lecture ? " lecture" : ""));
        CallWindowToolbarHarness h(row.geometry);
        h.window->SetLectureConditionsForTest(row.lecture, false, false, 0);
        h.Activate();
        // The lecture row has no button 1; button 12 takes its place and follows the same enabling
        // rule.
        const uint paneButton = row.lecture ? 12 : 1;
        for (uint id : {0u, paneButton}) EXPECT_EQ(row.enabled, h.Button(id)->isEnabled()) << id;
        // Others never.
        EXPECT_TRUE(h.Button(8)->isEnabled());
        EXPECT_TRUE(paints(h.Button(0), row.enabled ? normal : disabled));
        // Pictures are served for buttons 0 and 1 only, so the lecture row's button 12 is checked
        // by its enabled state and not by its pixels.
        if (!row.lecture)
        {
            EXPECT_TRUE(paints(h.Button(1), row.enabled ? normal : disabled));
        }

        // A resize alone changes nothing; the toolbar built after its hiding decides anew.
        const bool enabledAfterResize = !row.enabled;
        // The window is taken across the limit in the other direction: a row that began disabled
        // grows to 1000 x 700, one that began enabled shrinks to 700 x 200, which is too small in
        // both modes. The old state must still stand right after it.
        h.window->resize(enabledAfterResize ? QSize(1000, 700) : QSize(700, 200));
        EXPECT_EQ(row.enabled, h.Button(0)->isEnabled());
        h.Toolbar()->HideToolbar(false);
        // The hidden toolbar is deleted later through the event queue. Flushing that queue lets
        // the replacement take over, and h.Button() below then reads the new toolbar.
        h.Settle();
        EXPECT_EQ(enabledAfterResize, h.Button(0)->isEnabled());
        EXPECT_EQ(enabledAfterResize, h.Button(paneButton)->isEnabled());
    }
}

TEST(NDCallWindowToolbars, RememberedStatesAndToolTipsSurviveAutoHideAndRebuild)
{
    CallWindowToolbarHarness h;
    h.Activate();
    h.window->show();
    h.Remember(8, 18);
    NDCallWindow::NDToolBarButtonState speaker;
    // The existing record is fetched before two of its fields are changed, so the state stored for
    // the speaker button is kept.
    ASSERT_TRUE(h.window->GetButtonState(7, speaker));
    speaker.toolTip = QStringLiteral("Unmute the speaker");
    speaker.notificationCount = 2;
    h.window->SetButtonState(7, speaker);
    EXPECT_EQ(18u, h.Button(8)->GetStateId());

    // Shown with a one-second delay and left alone, it hides itself and a new one takes its
    // place, hidden, with the remembered states.
    QPointer<NDFloatingToolbar> first = h.Toolbar();
    // The argument is the auto-hide delay in seconds. The wait below looks for the pointer to turn
    // null and not for a hidden widget, because the toolbar has to be deleted and not merely
    // hidden; its 30 seconds are an upper limit.
    h.window->PlaceAndShowFloatingToolbar(1);
    ASSERT_TRUE(first->IsShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 30000));
    NDFloatingToolbar* second = h.Toolbar();
    ASSERT_NE(nullptr, second);
    // The replacement must wait hidden, otherwise auto-hide would have no visible effect. The
    // state, tool tip and count checked next can only come from the window's records, as the
    // button they were set on is gone.
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(18u, second->GetButton(8)->GetStateId());
    EXPECT_EQ(QStringLiteral("Unmute the speaker"), second->GetButton(7)->toolTip());
    EXPECT_EQ(2, second->GetButton(7)->GetNotificationCount());
    // Its next show is the new toolbar's, at the window's place for it.
    h.window->ShowFloatingToolbar();
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(h.window->GetFloatingToolbarRect(), second->geometry());
    h.window->hide();
}

TEST(NDCallWindowToolbars, GeometryOnTheScreens)
{
    struct Row
    {
        const char* what;
        QVector<NDScreenGeometryScreen> screens;
        QRect window;
        bool lecture;
        // Left edge: window left + (window width - toolbar width) / 2, for example 100 + (1000 -
        // 716) / 2 = 242. Top: window top + height - 28 - 59, for example 100 + 700 - 87 = 713.
        // With a width of 1001 the half of 285 becomes 142, which gives 101 + 142 = 243.
        QRect floating;
        // The expected values fit left + (width - 528) / 2, for example 100 + 236 = 336, and the
        // window's own top. The rectangle has no size, so the right-hand limit applies to its left
        // edge alone: 1636 stays as it is, while 2086 is brought back to 1920 - 10 = 1910.
        QPoint lectureStatus;
    };
    // Horizontally the toolbar keeps 10 pixels from the work area's edges: -258 becomes 10, and
    // 1542 becomes 1920 - 716 - 10 = 1194. Vertically nothing is limited. In the row for the left
    // one of two screens the window starts at 1700 and its middle is already on the right screen,
    // yet the left screen's work area decides.
    const std::vector<Row> rows = {
        {"centred under the window",
         {kToolbarFullHd},
         QRect(100, 100, 1000, 700),
         false,
         QRect(242, 713, 716, 59),
         QPoint(336, 100)},
        {"odd sizes halve toward zero",
         {kToolbarFullHd},
         QRect(101, 50, 1001, 601),
         false,
         QRect(243, 564, 716, 59),
         QPoint(337, 50)},
        {"sticking out on the left",
         {kToolbarFullHd},
         QRect(-300, 100, 800, 600),
         false,
         QRect(10, 613, 716, 59),
         QPoint(10, 100)},
        {"sticking out on the right",
         {kToolbarFullHd},
         QRect(1500, 100, 800, 600),
         false,
         QRect(1194, 613, 716, 59),
         QPoint(1636, 100)},
        {"below the work area: never moved up",
         {kToolbarFullHd},
         QRect(100, 700, 1000, 700),
         false,
         QRect(242, 1313, 716, 59),
         QPoint(336, 700)},
        {"lecture mode",
         {kToolbarFullHd},
         QRect(100, 100, 1000, 700),
         true,
         QRect(328, 713, 544, 59),
         QPoint(336, 100)},
        {"the right one of two screens",
         {kToolbarFullHd, kToolbarRightScreen},
         QRect(3500, 100, 800, 600),
         false,
         QRect(3114, 613, 716, 59),
         QPoint(3636, 100)},
        {"the left one of two, into the right one",
         {kToolbarFullHd, kToolbarRightScreen},
         QRect(1700, 100, 800, 600),
         false,
         QRect(1194, 613, 716, 59),
         QPoint(1836, 100)},
        {"off every screen: the nearest screen's work area",
         {kToolbarFullHd},
         QRect(1950, 100, 800, 600),
         false,
         QRect(1194, 613, 716, 59),
         QPoint(1910, 100)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CallWindowToolbarHarness h(row.window);
        // Has to follow the harness, whose constructor sets its own single screen.
        NDScreenGeometry::SetScreensForTest(row.screens);
        h.window->SetLectureConditionsForTest(row.lecture, false, false, 0);
        // The expected rectangles are computed from this geometry, so a window that did not take
        // it would make the checks below meaningless.
        ASSERT_EQ(row.window, h.window->geometry());
        EXPECT_EQ(row.floating, h.window->GetFloatingToolbarRect());
        const QRect status = h.window->GetLectureStatusToolbarRect();
        EXPECT_EQ(row.lectureStatus, status.topLeft());
        EXPECT_EQ(QSize(0, 0), status.size());
        // The strip goes where its own rule puts it for the window's corner and size.
        h.Activate();
        // The strip exists only after Activate(), and it is compared with the same static rule the
        // window is expected to use, not with fixed numbers.
        ASSERT_NE(nullptr, h.window->GetMuteStatusToolbar());
        EXPECT_EQ(
            NDMuteStatusToolbar::GetMuteStatusToolbarRect(row.window.topLeft(), row.window.size())
                .topLeft(),
            h.window->GetMuteStatusToolbar()->pos());
    }
}

TEST(NDCallWindowToolbars, HiddenToolbarsAreBuiltAnewAndMovesRebuildThem)
{
    CallWindowToolbarHarness h;
    h.window->SetLectureConditionsForTest(true, false, false, 0);
    h.window->show();
    h.Activate();
    h.window->CreateLectureStatusToolbar();
    ASSERT_NE(nullptr, h.window->GetLectureStatusToolbar());
    EXPECT_EQ(13u, ToolbarRowIds(h.window->GetLectureStatusToolbar()).front());
    h.window->ShowLectureStatusToolbar(false, 0);
    ASSERT_TRUE(h.window->GetMuteStatusToolbar()->isVisible());

    // A hidden floating toolbar goes and a hidden new one is there.
    QPointer<NDFloatingToolbar> floating = h.Toolbar();
    floating->HideToolbar(false);
    h.Settle();
    EXPECT_TRUE(floating.isNull());
    ASSERT_NE(nullptr, h.Toolbar());
    EXPECT_FALSE(h.Toolbar()->isVisible());

    // A burst of ten moves: the move timer starts at the first and is not started again (a start
    // gives it a new timer id), the mute strip is rebuilt at every new place, the lecture status
    // toolbar hides at the first move and comes back once the timer ran out.
    auto* moveTimer = h.window->findChild<QTimer*>(QStringLiteral("moveWindowTimer"));
    // The timer is found by its object name, so renaming it in the window makes this assertion
    // fail.
    ASSERT_NE(nullptr, moveTimer);
    QSignalSpy timeouts(moveTimer, &QTimer::timeout);
    QPointer<NDFloatingToolbar> lecture = h.window->GetLectureStatusToolbar();
    int timerId = -1;
    for (int i = 1; i <= 10; ++i)
    {
        SCOPED_TRACE(i);
        QPointer<NDMuteStatusToolbar> strip = h.window->GetMuteStatusToolbar();
        // Targets run from (107, 103) to (170, 130). Each differs from the place before it, so
        // every step is a real move that has to rebuild the strip.
        const QPoint target(100 + 7 * i, 100 + 3 * i);
        h.window->move(target);
        // The platform may carry out a move later, so both the new place and the deletion of the
        // old strip are waited for before the new strip is looked at.
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->pos() == target; }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return strip.isNull(); }, 30000));
        NDMuteStatusToolbar* rebuilt = h.window->GetMuteStatusToolbar();
        ASSERT_NE(nullptr, rebuilt);
        EXPECT_TRUE(rebuilt->isVisible());
        EXPECT_EQ(NDMuteStatusToolbar::GetMuteStatusToolbarRect(h.window->geometry().topLeft(),
                                                                h.window->size())
                      .topLeft(),
                  rebuilt->pos());
        // On a slow machine the 200 ms can run out during the burst. A further move would then
        // start a second period, so the burst ends here and the single timeout expected below
        // still holds.
        if (timeouts.count() > 0)
            break;
        ASSERT_TRUE(moveTimer->isActive());
        // The id is taken after the first move and compared from then on: a restarted timer would
        // have another id even though it were still active.
        if (timerId < 0)
            timerId = moveTimer->timerId();
        EXPECT_EQ(timerId, moveTimer->timerId());
        EXPECT_EQ(200, moveTimer->interval());
    }
    EXPECT_TRUE(lecture.isNull());
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            return h.window->GetLectureStatusToolbar() != nullptr &&
                   h.window->GetLectureStatusToolbar()->isVisible();
        },
        30000));
    // One timeout for the whole burst shows that the moves were gathered into one period, and the
    // inactive timer shows that it does not repeat.
    EXPECT_EQ(1, timeouts.count());
    EXPECT_FALSE(moveTimer->isActive());
    EXPECT_EQ(h.window->GetLectureStatusToolbarRect().topLeft(),
              h.window->GetLectureStatusToolbar()->pos());

    // Tear-down deletes every toolbar.
    QPointer<NDFloatingToolbar> lastFloating = h.Toolbar();
    QPointer<NDFloatingToolbar> lastLecture = h.window->GetLectureStatusToolbar();
    QPointer<NDMuteStatusToolbar> lastStrip = h.window->GetMuteStatusToolbar();
    // The window forgets its toolbars at once, but the widgets live until the deferred deletions
    // run. That is why the getters are checked before Settle() and the guarded pointers after it.
    h.window->PrepareForDestruction();
    EXPECT_EQ(nullptr, h.Toolbar());
    EXPECT_EQ(nullptr, h.window->GetLectureStatusToolbar());
    EXPECT_EQ(nullptr, h.window->GetMuteStatusToolbar());
    h.Settle();
    EXPECT_TRUE(lastFloating.isNull());
    EXPECT_TRUE(lastLecture.isNull());
    EXPECT_TRUE(lastStrip.isNull());
    EXPECT_FALSE(h.window->isVisible());
}

// The lecture status toolbar: its click, the configuration window over the call, the showing of
// the floating toolbar that brings it back, and the language change that rebuilds it.
TEST(NDCallWindowToolbars, LectureStatusToolbarRules)
{
    CallWindowToolbarHarness h;
    h.window->SetLectureConditionsForTest(true, false, false, 0);
    h.window->show();
    h.Activate();
    h.window->CreateLectureStatusToolbar();
    // Fetched anew each time, since the toolbar is replaced whenever it is hidden for good or
    // rebuilt.
    auto lecture = [&] { return h.window->GetLectureStatusToolbar(); };
    ASSERT_NE(nullptr, lecture());
    EXPECT_EQ(QSize(544, 59), lecture()->sizeHint());
    EXPECT_EQ(29u, lecture()->GetButton(13)->GetStateId());
    EXPECT_EQ(29u, h.Remembered(13));
    // This flag says whether the toolbar is still wanted. A click outside a waiting room clears
    // it, and the showing of the floating toolbar consults it further down.
    h.window->GetWindowState()->SetShowLectureStatus(true);

    // Its click hides it for good, except in a waiting room.
    for (const bool inWaitingRoom : {true, false})
    {
        SCOPED_TRACE(inWaitingRoom);
        h.window->SetLectureConditionsForTest(true, inWaitingRoom, false, 0);
        h.window->ShowLectureStatusToolbar(false, 0);
        QPointer<NDFloatingToolbar> shown = lecture();
        ASSERT_TRUE(shown->isVisible());
        emit shown->ButtonClicked(13, 29);
        h.Settle();
        // In the waiting room the click leaves the same widget in place and visible. Outside it
        // the widget is deleted, the flag is cleared and a new hidden toolbar stands ready. The
        // waiting-room pass must come first, as the other one clears the flag that it checks.
        EXPECT_EQ(inWaitingRoom, !shown.isNull());
        EXPECT_EQ(inWaitingRoom, h.window->GetWindowState()->GetShowLectureStatus());
        ASSERT_NE(nullptr, lecture());
        EXPECT_EQ(inWaitingRoom, lecture()->isVisible());
    }

    // The configuration window over the call hides it; once wanted again the floating toolbar's
    // showing brings it back at its place.
    QSignalSpy inCall(h.window, &NDCallWindow::ConfigurationWindowRequestedInCall);
    h.window->ShowLectureStatusToolbar(false, 0);
    h.window->OnHideToolbarsWhenConfigurationShown();
    EXPECT_EQ(1, inCall.count());
    h.Settle();
    ASSERT_NE(nullptr, lecture());
    EXPECT_FALSE(lecture()->isVisible());
    // The flag is still cleared from the click above, so showing the floating toolbar must leave
    // the lecture toolbar hidden. CheckForLectureStatusReDraw() then sets the flag again, and only
    // the second call brings the toolbar back.
    h.window->OnShowFloatingToolbar();
    EXPECT_FALSE(lecture()->isVisible());
    h.window->CheckForLectureStatusReDraw();
    EXPECT_TRUE(h.window->GetWindowState()->GetShowLectureStatus());
    h.window->OnShowFloatingToolbar();
    EXPECT_TRUE(h.Toolbar()->IsShown());
    EXPECT_TRUE(lecture()->isVisible());
    EXPECT_EQ(h.window->GetLectureStatusToolbarRect().topLeft(), lecture()->pos());

    // A language change builds both toolbars anew.
    QPointer<NDFloatingToolbar> oldLecture = lecture();
    QPointer<NDFloatingToolbar> oldFloating = h.Toolbar();
    // The old toolbars are held by guarded pointers, so the checks after it tell a real rebuild
    // from a mere change of texts.
    h.window->LocalizeUI();
    h.Settle();
    EXPECT_TRUE(oldLecture.isNull());
    EXPECT_TRUE(oldFloating.isNull());
    EXPECT_NE(nullptr, lecture());
    EXPECT_NE(nullptr, h.Toolbar());
    h.window->hide();
}

TEST(NDCallWindowToolbars, ScreenGeometryHelper)
{
    // Over the toolkit's screens while no test screens are given.
    NDScreenGeometry::SetScreensForTest({});
    // With the test list empty, index 0 must mean the toolkit's primary screen, both for the
    // numbers and for the geometry.
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(nullptr, primary);
    EXPECT_EQ(int(QGuiApplication::screens().size()), NDScreenGeometry::ScreenCount());
    EXPECT_EQ(0, NDScreenGeometry::PrimaryScreen());
    EXPECT_EQ(primary->geometry(), NDScreenGeometry::Geometry(0));
    EXPECT_EQ(primary->availableGeometry(), NDScreenGeometry::AvailableGeometry(0));
    EXPECT_EQ(0, NDScreenGeometry::ScreenNumber(primary->geometry().center()));

    // Two screens side by side.
    NDScreenGeometry::SetScreensForTest({kToolbarFullHd, kToolbarRightScreen});
    struct Row
    {
        QPoint point;
        int screen;
        QRect available;
    };
    // The points at 1919 and 1920 pin the border between the screens. For a point outside both,
    // the nearest screen counts: (4000, 500) and (2500, 1500) belong to the right one, (-5, -5) to
    // the left one.
    const Row rows[] = {
        {QPoint(0, 0), 0, QRect(0, 0, 1920, 1040)},
        {QPoint(1919, 1079), 0, QRect(0, 0, 1920, 1040)},
        {QPoint(1920, 0), 1, QRect(1920, 0, 1920, 1040)},
        {QPoint(3839, 500), 1, QRect(1920, 0, 1920, 1040)},
        // Off every screen: the nearest one.
        {QPoint(4000, 500), 1, QRect(1920, 0, 1920, 1040)},
        {QPoint(-5, -5), 0, QRect(0, 0, 1920, 1040)},
        {QPoint(2500, 1500), 1, QRect(1920, 0, 1920, 1040)},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.screen, NDScreenGeometry::ScreenNumber(row.point)) << row.point.x();
        EXPECT_EQ(row.available, NDScreenGeometry::AvailableGeometryAt(row.point)) << row.point.x();
    }
    EXPECT_EQ(2, NDScreenGeometry::ScreenCount());
    EXPECT_EQ(QRect(1920, 0, 1920, 1080), NDScreenGeometry::Geometry(1));
    // With two screens the valid indices are 0 and 1. Both an index past the end and a negative
    // one give an empty rectangle.
    EXPECT_EQ(QRect(), NDScreenGeometry::Geometry(2));
    EXPECT_EQ(QRect(), NDScreenGeometry::AvailableGeometry(-1));
    // No harness lives in this test, so it has to return the helper to the toolkit's screens
    // itself.
    NDScreenGeometry::SetScreensForTest({});
}

// The real waits of the toolbar rules.
TEST(NDCallWindowToolbars, MoveWaitsAreTheRealOnes)
{
    // A default-constructed set holds the production values in milliseconds. The harness shortens
    // both to 200 and 10, so the other tests would not notice a change to them.
    const NDCallWindowIntervals real;
    EXPECT_EQ(2000, real.moveWindow);
    EXPECT_EQ(500, real.waitingRoomVideoAfterMove);
}

TEST(NDCallWindowToolbars, ScreenShareToolbarFirstChoice)
{
    struct Row
    {
        const char* what;
        int screens;
        bool mutes;
        bool skip;
        std::vector<ToolbarSent> sent;
        bool listOpen;
        uint shareState;
    };
    // The kind in these rows is the device: 5 is the camera, 4 the microphone's mute, 3 the
    // speaker's mute. Elsewhere 2 is the microphone's volume and 1 the speaker's volume.
    const int mute = ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE;
    const int share = ND_REQUEST_TYPE_SCREEN_SHARING_ACTION;
    // Exactly one screen leaves nothing to choose, so it is shared at once and button 4 moves from
    // state 8 to 9. Two screens open the list instead, and none does neither. Mutes go out before
    // the share, camera first, then microphone, then speaker. Skipping the choice drops the mutes
    // as well.
    const std::vector<Row> rows = {
        {"one screen",
         1,
         false,
         false,
         {{share, ND_REQUEST_RESPONSE_SSA_START_SHARING, 1}},
         false,
         9},
        {"two screens", 2, false, false, {}, true, 8},
        {"no screen", 0, false, false, {}, false, 8},
        {"mutes first, then the share",
         1,
         true,
         false,
         {{mute, 5, 1},
          {mute, 4, 1},
          {mute, 3, 1},
          {share, ND_REQUEST_RESPONSE_SSA_START_SHARING, 1}},
         false,
         9},
        {"skipping the choice: neither share nor mutes", 1, true, true, {}, false, 8},
        {"skipping with two screens", 2, false, true, {}, false, 8},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CallWindowToolbarHarness h;
        h.Activate();
        // The factory must be in place before the toolbar is shown, because the first choice
        // depends on how many screens the list reports. It refers to the loop's row, which
        // outlives the harness of the same pass.
        h.window->SetShareListFactoryForTest(
            [&] {
                return QSharedPointer<NDScreenAppShareManagerBase>(
                    new ToolbarTestShareList(row.screens));
            });
        h.window->ShowScreenShareToolbar(row.mutes, row.mutes, row.mutes, row.skip);
        NDFloatingToolbar* toolbar = h.window->GetScreenShareToolbar();
        ASSERT_NE(nullptr, toolbar);
        EXPECT_TRUE(h.window->HasScreenShareToolbar());
        // Activate() dropped its own requests, so the list holds just what showing this toolbar
        // sent.
        EXPECT_EQ(row.sent, h.Sent());
        EXPECT_EQ(row.listOpen, toolbar->GetButton(4)->IsDropDownShown());
        EXPECT_EQ(row.shareState, toolbar->GetButton(4)->GetStateId());
        EXPECT_EQ((std::vector<uint>{4, 1501, 9, 8, 7, 1502, 10, 20000, 11}),
                  ToolbarRowIds(toolbar));
        // At the left edge of the whole desktop, 69 above the work area's bottom.
        EXPECT_EQ(QRect(10, 971, 350, 59), toolbar->geometry());
        // Equal minimum and maximum sizes keep the user or a window manager from resizing the
        // dialog.
        EXPECT_EQ(toolbar->size(), toolbar->minimumSize());
        EXPECT_EQ(toolbar->size(), toolbar->maximumSize());
        EXPECT_TRUE(toolbar->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(toolbar->isVisible());
        if (row.shareState == 9)
        {
            EXPECT_EQ(QStringLiteral("You are now sharing your screen"), toolbar->windowTitle());
        }
        toolbar->GetButton(4)->HideDropDown();
    }
}

TEST(NDCallWindowToolbars, ScreenShareToolbarInLectureModeAndItsClose)
{
    {
        CallWindowToolbarHarness h;
        h.window->SetLectureConditionsForTest(true, false, false, 0);
        // In lecture mode no share toolbar is made; the call shows the call window instead.
        // Checking that it is hidden beforehand is what gives the visibility check after the call
        // its meaning.
        ASSERT_FALSE(h.window->isVisible());
        h.window->ShowScreenShareToolbar(false, false, false, false);
        EXPECT_TRUE(h.window->isVisible());
        EXPECT_FALSE(h.window->HasScreenShareToolbar());
        EXPECT_TRUE(h.Sent().empty());
        h.window->hide();
    }
    {
        // The dialog's close button ends the conference: one leave request.
        CallWindowToolbarHarness h;
        h.Activate();
        h.window->show();
        h.window->ShowScreenShareToolbar(false, false, false, true);
        QPointer<NDFloatingToolbar> toolbar = h.window->GetScreenShareToolbar();
        ASSERT_FALSE(toolbar.isNull());
        toolbar->close();
        h.Settle();
        EXPECT_TRUE(toolbar.isNull());
        EXPECT_FALSE(h.window->HasScreenShareToolbar());
        const auto sent = h.Sent();
        // Only leave requests are counted, so other requests sent while closing would not disturb
        // the check, but a second leave would.
        EXPECT_EQ(1, std::count_if(sent.begin(), sent.end(),
                                   [](const ToolbarSent& s)
                                   { return s.type == ND_REQUEST_TYPE_LEAVE_CONFERENCE; }));
        EXPECT_TRUE(h.window->IsConferenceEnded());
        EXPECT_FALSE(h.window->isVisible());
    }
}

TEST(NDCallWindowToolbars, PictureInPictureAndShareRules)
{
    struct PipRow
    {
        int visible;
        QString viewed;
        bool waitingRoom;
        bool pip;
    };
    // Picture in picture is allowed outside a waiting room with no visible share, whatever name is
    // viewed, or with one visible share that is not being viewed. Two or more visible shares rule
    // it out even when none is viewed.
    const std::vector<PipRow> rows = {
        {0, QString(), false, true},
        {1, QString(), false, true},
        {1, QStringLiteral("NO-VIEWED-SHARE"), false, true},
        {1, QStringLiteral("Ann's share"), false, false},
        {0, QStringLiteral("Ann's share"), false, true},
        {2, QString(), false, false},
        {5, QStringLiteral("NO-VIEWED-SHARE"), false, false},
        {0, QString(), true, false},
    };
    for (const PipRow& row : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << row.visible << " '" << row.viewed.toStdString() << "' " << row.waitingRoom);
        CallWindowToolbarHarness h;
        h.window->SetLectureConditionsForTest(row.waitingRoom, row.waitingRoom, false, row.visible);
        // A null name means that no share was ever chosen and the call is left out. The marker
        // NO-VIEWED-SHARE means that viewing was turned off: the window is given an empty name and
        // must then report the marker itself.
        if (!row.viewed.isNull())
            h.window->ViewRemoteShare(row.viewed == QStringLiteral("NO-VIEWED-SHARE") ? QString()
                                                                                      : row.viewed);
        EXPECT_EQ(row.viewed.isNull() ? QString() : row.viewed, h.window->GetViewedShareName());
        EXPECT_EQ(row.pip, h.window->IsPipEnabled());
        // The self-view button offers picture in picture only where it may be chosen.
        h.Activate();
        h.window->show();
        h.window->PlaceAndShowFloatingToolbar(0);
        // From 14 (off) a click moves to 13, picture in picture. Where that is not allowed the
        // click skips it and lands on 12, docked.
        h.Button(6)->SetState(14);
        ToolbarClick(h.Button(6));
        EXPECT_EQ(row.pip ? 13u : 12u, h.Button(6)->GetStateId());
        h.window->hide();
    }

    struct ShareRow
    {
        bool lecture;
        QVariant setting;
        bool allowed;
    };
    // Without a stored setting sharing is allowed; a stored false forbids it. Lecture mode forbids
    // it even when the setting says true.
    const ShareRow shares[] = {
        {false, QVariant(), true}, {false, true, true}, {false, false, false},
        {true, QVariant(), false}, {true, true, false},
    };
    for (const ShareRow& row : shares)
    {
        SCOPED_TRACE(testing::Message()
                     << row.lecture << " " << row.setting.toString().toStdString());
        CallWindowToolbarHarness h;
        // An invalid variant stands for no setting, so nothing is written. This relies on the
        // previous harness having removed the key.
        if (row.setting.isValid())
            NDSettings()->setValue(QStringLiteral("external/EnableStartShare"), row.setting);
        h.window->SetLectureConditionsForTest(row.lecture, false, false, 0);
        EXPECT_EQ(row.allowed, h.window->IsShareAllowed());
    }
}

// Clicks on the buttons of the shown floating toolbar, each in the state it shows.
TEST(NDCallWindowCommands, ClicksSendTheirRequests)
{
    const int mute = ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE;
    struct Row
    {
        const char* what;
        uint button;
        // The state the button shows before the click; a cycling button moves on first.
        uint shown;
        // Microphone slider level before the click; -1 leaves it.
        int sliderLevel;
        std::vector<ToolbarSent> sent;
        // The strip flag of the device after the click: -1 unchanged.
        int flag;
    };
    // For microphone and camera the user's own mute decides the request. With the microphone, 17
    // (on) and 19 (muted by the server) send a mute, 18 and 20 an unmute. The strip flag follows
    // the click only from 17 and 18, or from 21 and 22 for the camera; where the server has muted
    // too, it stays. An unmute with the slider at 0 first sends volume 32000, as the microphone
    // would otherwise stay silent.
    const std::vector<Row> rows = {
        {"microphone on: mute", 8, 17, 5000, {{mute, 4, 1}}, 1},
        {"microphone muted by the server: mute", 8, 19, 5000, {{mute, 4, 1}}, -1},
        {"microphone muted by the user: unmute", 8, 18, 5000, {{mute, 4, 0}}, 0},
        {"microphone muted by both: unmute", 8, 20, 5000, {{mute, 4, 0}}, -1},
        {"unmute with the slider at 0", 8, 18, 0, {{mute, 2, 32000}, {mute, 4, 0}}, 0},
        {"camera on: mute", 9, 21, -1, {{mute, 5, 1}}, 1},
        {"camera off by the user: unmute", 9, 22, -1, {{mute, 5, 0}}, 0},
        {"camera off by the server: mute", 9, 23, -1, {{mute, 5, 1}}, -1},
        {"camera off by both: unmute", 9, 24, -1, {{mute, 5, 0}}, -1},
        {"speaker on: mute", 7, 15, -1, {{mute, 3, 1}}, 1},
        {"speaker muted: unmute", 7, 16, -1, {{mute, 3, 0}}, 0},
        {"layout grid to preferred speaker",
         2,
         5,
         -1,
         {{ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, 0, -1}},
         -1},
        {"layout preferred speaker to grid",
         2,
         4,
         -1,
         {{ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, 1, -1}},
         -1},
        {"self view off to picture in picture",
         6,
         14,
         -1,
         {{ND_REQUEST_TYPE_SET_PREVIEW_MODE, 1, 0}},
         -1},
        {"self view docked to off", 6, 12, -1, {{ND_REQUEST_TYPE_SET_PREVIEW_MODE, 0, 0}}, -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CallWindowToolbarHarness h;
        h.Activate();
        h.window->show();
        h.window->PlaceAndShowFloatingToolbar(0);
        // The strip flags start the other way round, so a change shows.
        if (row.flag >= 0)
        {
            // A row that expects the flag to be set starts with it cleared, and the other way
            // round. Without this a click that does nothing could pass.
            const bool opposite = row.flag == 0;
            if (row.button == 8)
                h.window->SetMicButtonMute(opposite);
            if (row.button == 9)
                h.window->SetCameraButtonMute(opposite);
            if (row.button == 7)
                h.window->SetVolumeButtonMute(opposite);
        }
        auto flag = [&]
        {
            // The layout and self-view buttons have no flag of their own and fall through to the
            // speaker's, which merely has to stay unchanged for them.
            return row.button == 8   ? h.window->IsMicrophoneMutedOnStrip()
                   : row.button == 9 ? h.window->IsCameraMutedOnStrip()
                                     : h.window->IsSpeakerMutedOnStrip();
        };
        const bool flagBefore = flag();
        // Sets the live button along with the record, so the click starts from the state named in
        // the row.
        h.Remember(row.button, row.shown);
        NDToolBarButtonDropDownSliderAndConfig* slider = ToolbarSlider(h.Button(8));
        ASSERT_NE(nullptr, slider);
        if (row.sliderLevel >= 0)
            slider->SetLevel(row.sliderLevel);
        // Setting the flags, the state and the slider may send requests too, so the list is
        // emptied just before the click.
        h.FreeRequests();
        ToolbarClick(h.Button(row.button));
        EXPECT_EQ(row.sent, h.Sent());
        if (row.flag < 0)
            EXPECT_EQ(flagBefore, flag());
        else
            EXPECT_EQ(row.flag == 1, flag());
        if (row.sliderLevel == 0)
        {
            EXPECT_EQ(32000, slider->GetSlider()->value());
        }
        // The self view's new state is remembered (and stored) from its own request.
        if (row.button == 6)
        {
            EXPECT_EQ(h.Button(6)->GetStateId(), h.Remembered(6));
        }
        // Mute states come back with the answers, not from the click.
        if (row.button == 8 || row.button == 9 || row.button == 7)
        {
            // The remembered state still is the one from before the click, although the request
            // has been sent. A click that updated it early would show a mute the server has not
            // confirmed.
            EXPECT_EQ(row.shown, h.Remembered(row.button));
        }
        h.window->hide();
    }
}

TEST(NDCallWindowCommands, ClicksOfTheOtherButtons)
{
    CallWindowToolbarHarness h;
    h.Activate();
    h.window->show();
    h.window->PlaceAndShowFloatingToolbar(0);
    // Returns false for a missing button so that the test body can assert on it; a fatal assertion
    // cannot be used in a lambda that returns a value.
    auto click = [&](uint id)
    {
        NDToolBarButton* button = h.Button(id);
        if (button == nullptr)
            return false;
        ToolbarClick(button);
        return true;
    };

    // Full screen and back, through the video area's operation.
    ASSERT_TRUE(click(3));
    // Some platforms switch to full screen at once and others after a few events, so the wait runs
    // only if the state is not there yet.
    EXPECT_TRUE(h.window->IsFullScreen() ||
                QTest::qWaitFor([&] { return h.window->IsFullScreen(); }, 30000));
    EXPECT_EQ(7u, h.Remembered(3));
    ASSERT_TRUE(click(3));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !h.window->IsFullScreen(); }, 30000));
    EXPECT_EQ(6u, h.Remembered(3));

    // The participants pane shows and hides.
    ASSERT_TRUE(click(0));
    EXPECT_EQ(0u, h.Remembered(0));
    ASSERT_TRUE(click(0));
    EXPECT_EQ(1u, h.Remembered(0));
    // Closing the pane takes the focus from its widgets, which puts the toolbar away.
    h.window->PlaceAndShowFloatingToolbar(0);

    // Settings asks for the configuration window and puts the shown toolbar away.
    QSignalSpy configuration(h.window, &NDCallWindow::ConfigurationWindowRequested);
    // Guarded, because the click on Settings must lead to this toolbar's deletion. The replacement
    // checked below is a different object and has to stay hidden.
    QPointer<NDFloatingToolbar> shown = h.Toolbar();
    ASSERT_TRUE(shown->IsShown());
    ASSERT_TRUE(click(10));
    EXPECT_EQ(1, configuration.count());
    h.Settle();
    EXPECT_TRUE(shown.isNull());
    ASSERT_NE(nullptr, h.Toolbar());
    EXPECT_FALSE(h.Toolbar()->IsShown());
    h.FreeRequests();

    // The share buttons open their lists.
    h.window->PlaceAndShowFloatingToolbar(0);
    ASSERT_TRUE(click(5));
    EXPECT_TRUE(h.Button(5)->IsDropDownShown());
    h.Button(5)->HideDropDown();
    EXPECT_TRUE(h.Sent().empty());

    // End call ends the conference.
    ASSERT_TRUE(click(11));
    const auto sent = h.Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(ND_REQUEST_TYPE_LEAVE_CONFERENCE, sent[0].type);
    EXPECT_TRUE(h.window->IsConferenceEnded());
    // Ending the call tears the floating toolbar down without building a new one, unlike an
    // ordinary hide.
    EXPECT_EQ(nullptr, h.Toolbar());
}

TEST(NDCallWindowCommands, RaiseHandSendsTheLectureRequestAndTheTipFollows)
{
    CallWindowToolbarHarness h;
    h.window->SetLectureConditionsForTest(true, false, false, 0);
    h.Activate();
    h.window->show();
    h.window->PlaceAndShowFloatingToolbar(0);
    struct Row
    {
        uint after;
        int operation;
        const char* tip;
    };
    // The button starts at 28. Raising the hand moves it to 27 and sends operation 0, lowering it
    // returns to 28 with operation 1. The third row repeats the first to show that the cycle goes
    // on.
    const Row rows[] = {
        {27, 0, "Dismiss request"},
        {28, 1, "Request permission to speak"},
        {27, 0, "Dismiss request"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.after);
        h.FreeRequests();
        ToolbarClick(h.Button(12));
        EXPECT_EQ((std::vector<ToolbarSent>{{ND_REQUEST_TYPE_LECTURE, row.operation, 0}}),
                  h.Sent());
        EXPECT_EQ(row.after, h.Remembered(12));
        EXPECT_EQ(row.after, h.Button(12)->GetStateId());
        EXPECT_EQ(QString::fromUtf8(row.tip), h.Button(12)->toolTip());
    }
    h.window->hide();
}

TEST(NDCallWindowCommands, DropDownMessages)
{
    const int mute = ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE;
    const int query = ND_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN;
    const int layout = ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT;
    struct Row
    {
        const char* what;
        int button;
        int kind;
        int value;
        std::vector<ToolbarSent> sent;
        int configurationRequests;
        int levelUpdates;
    };
    // Kinds 5, 6, 7 and 8 turn into query types 1, 3, 2 and 4, and only the first also signals the
    // automatic microphone level. Moving the microphone slider sends the volume and then a mute at
    // 0 or an unmute above it. List rows map to limits through a table: row 1 gives 0, row 11
    // gives 12, row 12 gives 16, and row 13 has none, so nothing is sent. A list message from a
    // button without a list is ignored.
    const std::vector<Row> rows = {
        {"cog of a slider", 7, 0, 0, {}, 1, 0},
        {"speaker slider", 7, 1, 4000, {{mute, 1, 4000}}, 0, 0},
        {"kind 2", 7, 2, 1, {}, 0, 0},
        {"microphone slider to 0", 8, 3, 0, {{mute, 2, 0}, {mute, 4, 1}}, 0, 0},
        {"microphone slider to 5000", 8, 3, 5000, {{mute, 2, 5000}, {mute, 4, 0}}, 0, 0},
        {"kind 4", 8, 4, 1, {}, 0, 0},
        {"microphone volume query", 8, 5, 0, {{query, 1, 0}}, 0, 1},
        {"microphone energy query", 8, 6, 0, {{query, 3, 0}}, 0, 0},
        {"speaker volume query", 7, 7, 0, {{query, 2, 0}}, 0, 0},
        {"speaker energy query", 7, 8, 0, {{query, 4, 0}}, 0, 0},
        {"layout row 0: automatic", 2, 9, 0, {{layout, 3, -1}}, 0, 0},
        {"layout row 1: no video", 2, 9, 1, {{layout, 2, 0}}, 0, 0},
        {"layout row 11", 2, 9, 11, {{layout, 2, 12}}, 0, 0},
        {"layout row 12", 2, 9, 12, {{layout, 2, 16}}, 0, 0},
        {"layout row without a limit", 2, 9, 13, {}, 0, 0},
        {"list of another button", 7, 9, 0, {}, 0, 0},
        {"unknown kind", 8, 10, 0, {}, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CallWindowToolbarHarness h;
        h.Activate();
        QSignalSpy configuration(h.window, &NDCallWindow::ConfigurationWindowRequested);
        QSignalSpy levels(h.window, &NDCallWindow::UpdateAutoAdjustMicrophoneLevel);
        NDToolBarButtonMessage message;
        message.buttonId = row.button;
        message.type = row.kind;
        message.value = row.value;
        // Emitting the toolbar's own signal stands in for the drop-down, so none has to be opened
        // and kinds that no drop-down sends can be tried as well.
        emit h.Toolbar()->SendDropDownMessage(message);
        EXPECT_EQ(row.sent, h.Sent());
        EXPECT_EQ(row.configurationRequests, configuration.count());
        EXPECT_EQ(row.levelUpdates, levels.count());
    }
}

TEST(NDCallWindowCommands, ToggleShareListChoosesTheViewedShare)
{
    CallWindowToolbarHarness h;
    h.Activate();
    h.window->AddAvailableShare(QStringLiteral("sip:ann@example.org"), QStringLiteral("Ann"));
    h.window->AddAvailableShare(QStringLiteral("sip:bob@example.org"), QStringLiteral("Bob"));
    NDToolBarButton* toggle = h.Button(5);
    ASSERT_NE(nullptr, toggle);
    auto* list = qobject_cast<NDCallWindowToolbarToggleShareDropDown*>(toggle->GetDropDown());
    ASSERT_NE(nullptr, list);
    list->Setup();
    // Two shares make three rows: Ann at 0, Bob at 1 and a last row that turns viewing off. The
    // selections below count on this order.
    ASSERT_EQ(3, list->GetListWidget()->count());
    const int share = ND_REQUEST_TYPE_SCREEN_SHARING_ACTION;
    struct Row
    {
        int row;
        int action;
        QString name;
        uint toggleState;
    };
    const Row rows[] = {
        {1, ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE, QStringLiteral("Bob"), 10},
        {2, ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING, QString(), 11},
        {0, ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE, QStringLiteral("Ann"), 10},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.row);
        h.FreeRequests();
        NDToolBarButtonMessage message;
        message.buttonId = 5;
        message.type = ND_TB_MSG_LIST_SELECTION;
        message.value = row.row;
        emit h.Toolbar()->SendDropDownMessage(message);
        // Fatal on purpose: the next check reads request 0, which must exist and be a
        // screen-sharing request for the cast to hold.
        ASSERT_EQ((std::vector<ToolbarSent>{{share, row.action, 0}}), h.Sent());
        EXPECT_EQ(row.name,
                  static_cast<NDRequestResponseScreenSharingAction*>(h.Request(0))->GetShareName());
        EXPECT_EQ(row.name.isEmpty() ? QStringLiteral("NO-VIEWED-SHARE") : row.name,
                  h.window->GetViewedShareName());
        EXPECT_EQ(row.toggleState, h.Remembered(5));
    }
    // The share list without a chosen row changes the checked set only: nothing is started.
    h.FreeRequests();
    NDToolBarButtonMessage checked;
    checked.buttonId = 4;
    checked.type = ND_TB_MSG_LIST_SELECTION;
    emit h.Toolbar()->SendDropDownMessage(checked);
    EXPECT_TRUE(h.Sent().empty());
    EXPECT_EQ(8u, h.Remembered(4));
}

TEST(NDCallWindowCommands, ScreenShareToolbarClicks)
{
    CallWindowToolbarHarness h;
    h.Activate();
    h.window->show();
    h.window->ShowScreenShareToolbar(false, false, false, true);
    NDFloatingToolbar* toolbar = h.window->GetScreenShareToolbar();
    ASSERT_NE(nullptr, toolbar);
    const int mute = ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE;
    QSignalSpy configuration(h.window, &NDCallWindow::ConfigurationWindowRequested);
    struct Row
    {
        uint button;
        uint state;
        std::vector<ToolbarSent> sent;
    };
    // The signal is emitted with a chosen state, so the request follows from the state in the row
    // and not from what the button shows. Settings sends no request and only raises the
    // configuration signal. Button 6 is not part of this toolbar, and its click is ignored.
    const std::vector<Row> rows = {
        {9, 21, {{mute, 5, 1}}},
        {9, 24, {{mute, 5, 0}}},
        {8, 19, {{mute, 4, 1}}},
        // The floating toolbar's microphone slider is still at 0: the unmute restores a volume.
        {8, 18, {{mute, 2, 32000}, {mute, 4, 0}}},
        {7, 15, {{mute, 3, 1}}},
        {7, 16, {{mute, 3, 0}}},
        {10, 25, {}},
        {6, 14, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.button << " " << row.state);
        h.FreeRequests();
        emit toolbar->ButtonClicked(row.button, row.state);
        EXPECT_EQ(row.sent, h.Sent());
    }
    EXPECT_EQ(1, configuration.count());
    // Unlike the floating toolbar, this one stays in place after its Settings button was used.
    EXPECT_EQ(toolbar, h.window->GetScreenShareToolbar());
    emit toolbar->ButtonClicked(4, 8);
    EXPECT_TRUE(toolbar->GetButton(4)->IsDropDownShown());
    toolbar->GetButton(4)->HideDropDown();
    h.FreeRequests();
    emit toolbar->ButtonClicked(11, 26);
    ASSERT_EQ(1u, h.Sent().size());
    EXPECT_EQ(ND_REQUEST_TYPE_LEAVE_CONFERENCE, h.Sent()[0].type);
}

TEST(NDCallWindowCommands, LevelQueriesAndTheMicrophoneKnob)
{
    CallWindowToolbarHarness h;
    {
        NDTestLogCapture log;
        NDRequestResponseQueryMicVolumeGain query;
        query.SetQueryType(1);
        // Queried before Activate(), when there is no floating toolbar: the result is null and a
        // log entry is written instead of a crash.
        EXPECT_EQ(nullptr, h.window->GetToolbarButtonFromQueryType(&query));
        EXPECT_TRUE(NDTestLoggedStart(log, 2, "NULL Floating Toolbar"));
    }
    h.Activate();
    // Types 1 and 3 belong to the microphone's button, 2 and 4 to the speaker's. The id 0 marks
    // types outside 1 to 4, for which null is expected; it does not mean button 0.
    const std::pair<int, uint> rows[] = {{1, 8}, {3, 8}, {2, 7}, {4, 7}, {0, 0}, {5, 0}};
    for (const auto& [type, id] : rows)
    {
        NDRequestResponseQueryMicVolumeGain query;
        query.SetQueryType(type);
        EXPECT_EQ(id == 0 ? nullptr : h.Button(id), h.window->GetToolbarButtonFromQueryType(&query))
            << type;
    }

    // The knob follows the automatic-level flag of each configuration answer.
    NDToolBarButtonDropDownSliderAndConfig* slider = ToolbarSlider(h.Button(8));
    ASSERT_NE(nullptr, slider);
    for (bool automatic : {true, false, true})
    {
        SCOPED_TRACE(automatic);
        // Allocated and handed over to the window; the test does not delete it. The live count in
        // the harness's destructor fails if it is still there at the end.
        auto* answer = new NDRequestResponseGetOrUpdateConfiguration;
        answer->SetDevicesAutoAdjustMicrophoneLevel(automatic);
        answer->SetRequester(h.window);
        h.window->OnResponse(answer);
        EXPECT_EQ(automatic, h.window->GetAutoAdjustMicrophoneLevel());
        // isHidden() tells whether the slider itself was hidden. isVisible() would be false in
        // both cases here, because the drop-down around it is not open.
        EXPECT_EQ(automatic, slider->GetSlider()->isHidden());
    }
    h.FreeRequests();
}

// A shown toolbar keeps clear of the own picture in picture and follows the video area as the
// panes open, at once: it never jumps seconds later from under a pointer that rests on one of its
// buttons (the timed show after the start is far off here).
TEST(NDCallWindowToolbars, AShownToolbarMovesAtOnceWithTheOwnPictureAndTheVideoArea)
{
    CallWindowToolbarHarness h;
    // Written before the window is shown, so that the participants pane starts closed and opening
    // it later really narrows the video area.
    NDSettingsWrite(QString(), QStringLiteral("HideParticipantPane"), true);
    h.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window));
    h.Activate();
    NDRequestResponsePreviewMode off;
    off.SetPreviewMode(0);
    h.window->HandleGetSelfView(&off);
    // The 60-second delay keeps the toolbar from hiding itself while the test watches it move.
    h.window->PlaceAndShowFloatingToolbar(60);
    NDFloatingToolbar* toolbar = h.Toolbar();
    ASSERT_NE(nullptr, toolbar);
    const QRect before = toolbar->geometry();
    ASSERT_EQ(h.window->GetFloatingToolbarRect(), before);

    // The own picture comes into the video area's corner, in the toolbar's band.
    NDRequestResponsePreviewMode pip;
    pip.SetPreviewMode(1);
    h.window->HandleGetSelfView(&pip);
    const QRect clear = h.window->GetFloatingToolbarRect();
    // If the picture did not force another place, the toolbar would match without having moved and
    // the next check would prove nothing.
    ASSERT_NE(before, clear) << "the picture in picture is not in the toolbar's band";
    // Compared without any waiting: the toolbar has to be moved within the call that brings up the
    // picture.
    EXPECT_EQ(clear, toolbar->geometry());

    // The participants pane opens beside the video area, which gets narrower: the picture moves
    // with the area's corner, and the toolbar with it.
    // (The pointer rests over the window, as a user's does: a focus change with the pointer
    // elsewhere hides the toolbar.)
    QCursor::setPos(h.window->geometry().center());
    h.window->ShowParticipants();
    // The same object must go on; a rebuilt toolbar at the right place would also pass the
    // geometry check, but it would vanish from under the pointer.
    ASSERT_EQ(toolbar, h.Toolbar());
    // The change of the wanted rectangle is awaited first. Otherwise the next wait could succeed
    // on the old layout, before the pane has taken its space.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return h.window->GetFloatingToolbarRect() != clear; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return toolbar->geometry() == h.window->GetFloatingToolbarRect(); }, 30000))
        << toolbar->geometry().x() << " " << h.window->GetFloatingToolbarRect().x();
    EXPECT_TRUE(toolbar->IsShown());
    // The harness does not reset this key, so the test removes it to keep later windows at their
    // default pane.
    NDSettings()->remove(QStringLiteral("HideParticipantPane"));
    h.window->hide();
}
