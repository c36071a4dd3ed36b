// The call window's toolbar drop-downs and its lecture bar on an X server of 1920 x 1080 under
// openbox, driven from outside as a user would: a real click on a button's arrow opens the
// drop-down, a real click on a row acts (the request the window sends), and the panel's arrow
// area shows what lies behind it; the lecture bar shown at the start of lecture mode has its
// built size at its place and draws its text.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDFloatingToolbar.h"
#include "NDInviteesContext.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseVideoWidgetMouseEvent.h"
#include "NDTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDToolBarButton.h"
#include "NDToolBarButtonDropDownItemList.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
const QRect kDropDownsX11Window(100, 100, 1000, 700);

// What a request the window sends stands for, as the table names it.
QString DropDownsX11Request(NDRequestResponse* request)
{
    if (auto* share = dynamic_cast<NDRequestResponseScreenSharingAction*>(request))
        return QStringLiteral("share %1 window %2")
            .arg(share->GetAction())
            .arg(share->GetWindowHandle());
    if (dynamic_cast<NDRequestResponseConferenceLayout*>(request) != nullptr)
        return QStringLiteral("layout");
    if (auto* volume = dynamic_cast<NDRequestResponseSetVolumeOrMute*>(request))
        return QStringLiteral("volume %1").arg(int(volume->GetDeviceType()));
    return QString();
}

// The whole screen as the X server shows it.
QImage DropDownsX11Screen()
{
    QProcess process;
    process.start(QStringLiteral(ND_TEST_IMPORT),
                  {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QImage::fromData(process.readAllStandardOutput(), "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

class NDCallWindowDropDownsFullHdX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        ASSERT_TRUE(catalogue.Loaded());
        // The level panels take their size from their picture.
        NDTestServePicture(cache.manager,
                           QStringLiteral(":images/toolbar/tb_dropdown_slider_config.png"),
                           {58, 181}, QColor(230, 230, 230));
        liveBefore = NDRequestResponseLiveCount();
        // The client library's one screen, as it names it.
        NDSetDefaultShareScreenSource(
            []
            {
                return []
                {
                    return std::vector<NDSharedScreen>{
                        NDSharedScreen(QStringLiteral("screen"), 1920, 1080, 0, 0, 1, 1920, 1080)};
                };
            });
        controller = new NDController(nullptr, [] { return new NDRecordingBridge; });
        window = new NDCallWindow(nullptr, controller);
        NDCallWindowIntervals intervals;
        intervals.showFloatingToolbarAfterStart = 600000;
        intervals.showFloatingToolbarOnActivation = 600000;
        intervals.showParticipantsAfterStart = 600000;
        window->SetIntervalsForTest(intervals);
        QObject::connect(window, &NDCallWindow::SendRequest,
                         [this](NDRequestResponse* request)
                         {
                             const QString kind = DropDownsX11Request(request);
                             if (!kind.isEmpty())
                                 sent << kind;
                             if (dynamic_cast<NDRequestResponseContactSearch*>(request) != nullptr)
                                 lastSearchId = request->GetRequestId();
                             delete request;
                         });
        window->setGeometry(kDropDownsX11Window);
        window->show();
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
        window->setGeometry(kDropDownsX11Window);
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                const NDXWindowInfo info = NDXProbe::Window(window);
                return info.valid && info.position == kDropDownsX11Window.topLeft() &&
                       window->geometry() == kDropDownsX11Window;
            },
            20000));
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(window->geometry().center()));
        window->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
    }

    void TearDown() override
    {
        delete window.data();
        delete controller->GetConfigurationWindow();
        delete controller->GetPreferencesWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NDSetDefaultShareScreenSource(nullptr);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }

    NDTestEnglishCatalogue catalogue;
    NDTestImageCache cache;
    int liveBefore = 0;
    NDController* controller = nullptr;
    QPointer<NDCallWindow> window;
    QStringList sent;
    // The id of the last contact search the window sent.
    int lastSearchId = 0;
};

struct DropDownsX11Case
{
    const char* name;
    // The screen-share toolbar instead of the floating toolbar.
    bool screenShareToolbar;
    uint buttonId;
    // The place of the click in the opened panel.
    std::function<QPoint(NDToolBarButtonDropDown*)> where;
    QString wanted;
};

// The centre of the first row whose text holds the words.
std::function<QPoint(NDToolBarButtonDropDown*)> DropDownsX11Row(const QString& words)
{
    return [words](NDToolBarButtonDropDown* panel)
    {
        auto* list = qobject_cast<NDToolBarButtonDropDownItemList*>(panel);
        if (list == nullptr)
            return QPoint(-1, -1);
        NDToolBarButtonDropDownItemListMenu* view = list->GetListWidget();
        for (int i = 0; i < view->count(); ++i)
            if (view->item(i)->text().contains(words))
                return view->viewport()->mapTo(panel, view->visualItemRect(view->item(i)).center());
        return QPoint(-1, -1);
    };
}

// A point of the slider's groove above its knob, which moves the level up by a page.
QPoint DropDownsX11Slider(NDToolBarButtonDropDown* panel)
{
    auto* slider = panel->findChild<QSlider*>(QStringLiteral("EnergySlider"));
    if (slider == nullptr)
        return {-1, -1};
    return slider->mapTo(panel, QPoint(slider->width() / 2, 8));
}

// The centre of the list's last row.
QPoint DropDownsX11LastRow(NDToolBarButtonDropDown* panel)
{
    auto* list = qobject_cast<NDToolBarButtonDropDownItemList*>(panel);
    if (list == nullptr || list->GetListWidget()->count() == 0)
        return {-1, -1};
    NDToolBarButtonDropDownItemListMenu* view = list->GetListWidget();
    QListWidgetItem* last = view->item(view->count() - 1);
    return view->viewport()->mapTo(panel, view->visualItemRect(last).center());
}

}  // namespace

// Opened with a real click on the button's arrow, a click on a row acts: the window sends the
// row's request, whatever the window manager did with the focus on the way.
TEST_F(NDCallWindowDropDownsFullHdX11, ARealClickOnARowActs)
{
    const QString startScreen =
        QStringLiteral("share %1 window 1").arg(ND_REQUEST_RESPONSE_SSA_START_SHARING);
    const DropDownsX11Case cases[] = {
        {"share list", false, 4, DropDownsX11Row(QStringLiteral("screen (1920x1080)")),
         startScreen},
        {"layout list", false, 2, DropDownsX11Row(QStringLiteral("Automatic")),
         QStringLiteral("layout")},
        {"shares to view", false, 5, DropDownsX11LastRow,
         QStringLiteral("share %1 window 0")
             .arg(ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING)},
        {"microphone level", false, 8, DropDownsX11Slider,
         QStringLiteral("volume %1").arg(ND_VOLUME_OR_MUTE_MICROPHONE_VOLUME)},
        {"speaker level", false, 7, DropDownsX11Slider,
         QStringLiteral("volume %1").arg(ND_VOLUME_OR_MUTE_SPEAKER_VOLUME)},
        {"screen-share toolbar's share list", true, 4,
         DropDownsX11Row(QStringLiteral("screen (1920x1080)")), startScreen},
    };
    for (const DropDownsX11Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        QPointer<NDFloatingToolbar> toolbar;
        if (row.screenShareToolbar)
        {
            window->ShowScreenShareToolbar(false, false, false, true);
            toolbar = window->GetScreenShareToolbar();
            ASSERT_TRUE(toolbar);
            ASSERT_TRUE(NDTestWindowManager::ShowMapped(toolbar));
        }
        else
        {
            window->PlaceAndShowFloatingToolbar(0);
            toolbar = window->GetFloatingToolbar();
            ASSERT_TRUE(toolbar);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, 20000));
        }
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return toolbar && toolbar->GetOpacity() >= 0.9 - 1e-9; }, 20000));
        NDToolBarButton* button = toolbar->GetButton(row.buttonId);
        ASSERT_NE(nullptr, button);
        QPointer<NDToolBarButtonDropDown> panel = button->GetDropDown();
        ASSERT_TRUE(panel);
        // The arrow zone of the button opens its drop-down.
        ASSERT_TRUE(NDXProbe::MouseMove(button, QPoint(28, 14)));
        ASSERT_TRUE(NDXProbe::Click());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 20000));
        const QPoint at = row.where(panel);
        ASSERT_TRUE(panel && panel->rect().contains(at)) << at.x() << "," << at.y();
        sent.clear();
        ASSERT_TRUE(NDXProbe::MouseMove(panel, at));
        ASSERT_TRUE(NDXProbe::Click());
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent.contains(row.wanted); }, 20000))
            << sent.join(QLatin1String("; ")).toStdString();
        // The next case starts from the toolbars as a new call has them.
        if (row.screenShareToolbar)
            window->DestroyScreenShareToolbar();
        if (window->IsInSingleScreenShareMode())
            window->InvokeScreenAppShare(0, false, nullptr);
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(window->geometry().center()));
        if (QPointer<NDFloatingToolbar> floating = window->GetFloatingToolbar())
        {
            floating->HideToolbar(false);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel || !panel->isVisible(); }, 20000));
    }
}

// A screen chosen in the floating toolbar's share list while the toolbar's own wait has run out
// (the pointer rested on the open list longer than the toolbar stays up, its tick not yet come),
// with the participants and chat panes open: the share mode closes both panes, and the toolbar
// must not hide and go away (with the list in it) while the list is still handling the choice.
// The share starts and the list's handling ends in a list that still exists.
TEST_F(NDCallWindowDropDownsFullHdX11, AScreenChosenAsTheToolbarsWaitRunsOutStartsTheShare)
{
    // A shown toolbar stays up this long after the last move over it.
    constexpr int kStaysUpSeconds = 5;
    window->ShowChatPane();
    window->PlaceAndShowFloatingToolbar(kStaysUpSeconds);
    QPointer<NDFloatingToolbar> toolbar = window->GetFloatingToolbar();
    ASSERT_TRUE(toolbar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, 20000));
    NDToolBarButton* button = toolbar->GetButton(4);
    ASSERT_NE(nullptr, button);
    QPointer<NDToolBarButtonDropDown> panel = button->GetDropDown();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(NDXProbe::MouseMove(button, QPoint(28, 14)));
    ASSERT_TRUE(NDXProbe::Click());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 20000));
    const QPoint at = DropDownsX11Row(QStringLiteral("screen (1920x1080)"))(panel);
    ASSERT_TRUE(panel->rect().contains(at)) << at.x() << "," << at.y();
    ASSERT_TRUE(NDXProbe::MouseMove(panel, at));
    auto* list = qobject_cast<NDToolBarButtonDropDownItemList*>(panel.data());
    ASSERT_NE(nullptr, list);
    NDToolBarButtonDropDownItemListMenu* view = list->GetListWidget();
    QListWidgetItem* screen = view->itemAt(view->viewport()->mapFrom(panel, at));
    ASSERT_NE(nullptr, screen);
    ASSERT_TRUE(toolbar->IsShown());
    // The move to the row is taken (it extends the toolbar's wait), then the pointer rests and
    // nothing is handled until that wait has run out.
    QTest::qWait(300);
    ASSERT_TRUE(toolbar->IsShown());
    QTest::qSleep(kStaysUpSeconds * 1000 + 700);
    sent.clear();
    emit view->selectionMade(screen);
    EXPECT_TRUE(window->IsInSingleScreenShareMode());
    EXPECT_TRUE(window->HasScreenShareToolbar());
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            return sent.contains(
                QStringLiteral("share %1 window 1").arg(ND_REQUEST_RESPONSE_SSA_START_SHARING));
        },
        20000))
        << sent.join(QLatin1String("; ")).toStdString();
    window->InvokeScreenAppShare(0, false, nullptr);
    EXPECT_FALSE(window->IsInSingleScreenShareMode());
}

// The panel is a window of its own over the call window; without a compositing manager a
// transparent pixel of it would show black, so what lies beside its arrow must still be what was
// there before it opened.
TEST_F(NDCallWindowDropDownsFullHdX11, ArrowAreaShowsWhatLiesBehind)
{
    window->PlaceAndShowFloatingToolbar(0);
    QPointer<NDFloatingToolbar> toolbar = window->GetFloatingToolbar();
    ASSERT_TRUE(toolbar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, 20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return toolbar && toolbar->GetOpacity() >= 0.9 - 1e-9; }, 20000));
    NDToolBarButton* button = toolbar->GetButton(4);
    ASSERT_NE(nullptr, button);
    ASSERT_TRUE(NDXProbe::MouseMove(button, QPoint(28, 14)));
    const QImage before = DropDownsX11Screen();
    ASSERT_FALSE(before.isNull());
    ASSERT_TRUE(NDXProbe::Click());
    NDToolBarButtonDropDown* panel = button->GetDropDown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 20000));
    const QRect placed = panel->geometry();
    const int tip = placed.width() / 2 + panel->GetArrowOffset();
    long beside = 0;
    long kept = 0;
    QImage after;
    // The panel's own picture may still be on its way: polled until its body is white.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            after = DropDownsX11Screen();
            return !after.isNull() &&
                   QColor(after.pixel(placed.left() + 2, placed.top() + 2)) == QColor(Qt::white);
        },
        20000));
    for (int y = placed.height() - 20; y < placed.height(); ++y)
    {
        for (int x = 0; x < placed.width(); ++x)
        {
            if (std::abs(x - tip) <= 12)
                continue;
            const QPoint p = placed.topLeft() + QPoint(x, y);
            ++beside;
            if (after.pixel(p) == before.pixel(p))
                ++kept;
        }
    }
    ASSERT_GT(beside, 0);
    EXPECT_GE(kept * 100, beside * 95) << kept << " of " << beside;
}

namespace
{
NDRequestResponseLecture* DropDownsX11Lecture(int notification)
{
    return new NDRequestResponseLecture(
        static_cast<NDRequestResponseLectureDefs::Notification>(notification));
}
}  // namespace

// Lecture mode starting in a shown window: the bar has the size it was built with at the place
// the window gives it, and draws its text.
TEST_F(NDCallWindowDropDownsFullHdX11, LectureBarIsSeenWithItsText)
{
    window->OnLectureMode(DropDownsX11Lecture(0));
    window->OnLectureMode(DropDownsX11Lecture(6));
    QPointer<NDFloatingToolbar> bar = window->GetLectureStatusToolbar();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar, 20000));
    const QPoint place = window->GetLectureStatusToolbarRect().topLeft();
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            const NDXWindowInfo info = NDXProbe::Window(bar);
            return info.valid && info.size == bar->size() && info.size.width() >= 544 &&
                   info.size.height() >= 59 && info.position == place;
        },
        20000))
        << NDXProbe::Window(bar).size.width() << "x" << NDXProbe::Window(bar).size.height();
    NDToolBarButton* status = bar->GetButton(13);
    ASSERT_NE(nullptr, status);
    EXPECT_FALSE(status->GetText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar && bar->GetOpacity() >= 0.9 - 1e-9; }, 20000));
    // The text is drawn: the bar's picture has more than one colour inside the status button.
    NDXProbe probe;
    int colours = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            if (!bar || !probe.Capture(bar))
                return false;
            QSet<QRgb> seen;
            const QRect inside = status->geometry().intersected(bar->rect());
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    seen.insert(probe.Captured().pixel(x, y) | 0xff000000u);
            colours = static_cast<int>(seen.size());
            return colours > 1;
        },
        20000))
        << colours;
}

namespace
{
// What the client library reports for one pointer move over its video window.
void DropDownsX11VideoMove(NDCallWindow* window)
{
    auto* move = new NDRequestResponseVideoWidgetMouseEvent;
    move->SetEventKind(2);
    window->OnResponse(move);
}

// The active window with its floating toolbar hidden, as it is after the toolbar's own hiding.
bool DropDownsX11ActiveWithToolbarHidden(NDCallWindow* window)
{
    window->activateWindow();
    if (!QTest::qWaitFor([&] { return window->isActiveWindow(); }, 20000))
        return false;
    if (NDFloatingToolbar* shown = window->GetFloatingToolbar(); shown && shown->IsShown())
        shown->HideToolbar(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window->GetFloatingToolbar() != nullptr && !window->GetFloatingToolbar()->IsShown();
}
}  // namespace

// The call window's handlers that settle its layout do so without a whole turn of the event loop:
// a turn there runs whatever timer is due inside the handler, and the call's end (the window
// made ready for destruction and deleted later, as the controller does) would then delete the
// window under its own handler, the toolbar's click or the list's selection still on the stack.
// With the end already due, each handler returns with its window still there, and the window
// goes once the loop comes round.
TEST_F(NDCallWindowDropDownsFullHdX11, AHandlerDoesNotRunTheCallsEndUnderItself)
{
    const struct
    {
        const char* name;
        bool waitingRoom;
        std::function<void()> arrange;
        std::function<void()> handle;
    } rows[] = {
        {"the self view switched off on the toolbar in the waiting room", true, [] {},
         [&] { window->OnButtonClicked(6, 14); }},
        {"the self view switched on on the toolbar in the waiting room", true, [] {},
         [&] { window->OnButtonClicked(6, 12); }},
        {"the waiting room's video placed after a move", true, [] {},
         [&] { window->ShowVideoContentInWaitingRoom(); }},
        {"an invitee chosen in the invitee list", false, [] {},
         [&] { emit window->GetInviteesContext()->SelectionChanged(); }},
        {"the first answer to an invitee search", false,
         [&] { window->SearchContacts(QStringLiteral("an")); },
         [&]
         {
             auto* answer = new NDRequestResponseContactSearch;
             answer->SetRequestId(lastSearchId);
             answer->SetFirstBatch(true);
             answer->SetLastBatch(false);
             NDContact member;
             member.SetEntityID(QStringLiteral("m1"));
             member.SetDisplayName(QStringLiteral("Anna Berg"));
             member.SetEntityType(1);
             answer->AddContact(member);
             window->OnResponse(answer);
         }},
    };
    const NDCallWindowIntervals intervals = window->GetIntervals();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (!window)
        {
            // The previous row's window went with its call: a new one for this row.
            window = new NDCallWindow(nullptr, controller);
            window->SetIntervalsForTest(intervals);
            QObject::connect(
                window, &NDCallWindow::SendRequest,
                [this](NDRequestResponse* request)
                {
                    if (dynamic_cast<NDRequestResponseContactSearch*>(request) != nullptr)
                        lastSearchId = request->GetRequestId();
                    delete request;
                });
            window->setGeometry(kDropDownsX11Window);
            window->show();
            ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
            window->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
        }
        if (row.waitingRoom)
        {
            // Lecture mode, then a presenter change without a presenter.
            for (const int notification : {0, 3})
                window->OnResponse(DropDownsX11Lecture(notification));
            ASSERT_TRUE(window->IsInWaitingRoom());
        }
        row.arrange();
        // What the window set going so far has been handled.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(window);
        QPointer<NDCallWindow> ending = window;
        bool endRun = false;
        QTimer::singleShot(1, Qt::PreciseTimer, controller,
                           [ending, &endRun]
                           {
                               endRun = true;
                               if (!ending)
                                   return;
                               ending->PrepareForDestruction();
                               ending->deleteLater();
                           });
        // The end is due before the handler runs.
        QTest::qSleep(20);
        row.handle();
        EXPECT_FALSE(endRun);
        EXPECT_FALSE(ending.isNull());
        EXPECT_TRUE(QTest::qWaitFor([&] { return ending.isNull(); }, 20000));
    }
}

// The pointer brought over the video by the X server: the first move the library reports shows
// the floating toolbar, mapped where the window places it.
TEST_F(NDCallWindowDropDownsFullHdX11, TheFirstMoveOverTheVideoShowsTheToolbar)
{
    ASSERT_TRUE(DropDownsX11ActiveWithToolbarHidden(window));
    QPointer<NDFloatingToolbar> toolbar = window->GetFloatingToolbar();
    QWidget* video = window->GetVideoWidget();
    ASSERT_TRUE(NDXProbe::MouseMove(video, QPoint(video->width() / 3, video->height() / 3)));
    DropDownsX11VideoMove(window);
    ASSERT_TRUE(toolbar);
    EXPECT_TRUE(toolbar->IsShown());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, 20000));
    const QPoint place = window->GetFloatingToolbarRect().topLeft();
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            const NDXWindowInfo info = NDXProbe::Window(toolbar);
            return info.valid && info.position == place;
        },
        20000));
}

namespace
{
// Holds back the first layout request for a widget of the window by one turn of the event loop,
// as a busy event loop may leave it for later.
class DropDownsX11LateLayout : public QObject
{
public:
    explicit DropDownsX11LateLayout(QWidget* window) : window(window)
    {
        qApp->installEventFilter(this);
    }
    ~DropDownsX11LateLayout() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* target, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(target);
        if (held || event->type() != QEvent::LayoutRequest || widget == nullptr ||
            widget->window() != window)
            return false;
        held = true;
        QTimer::singleShot(
            0, widget,
            [widget] { QCoreApplication::postEvent(widget, new QEvent(QEvent::LayoutRequest)); });
        return true;
    }

private:
    QWidget* window;
    bool held = false;
};

// With the toolbar shown, the chat pane opened from it leaves its input line free: a real click
// there gives it the keyboard and what is typed lands in it.
void DropDownsX11ChatInputStaysUsable(NDCallWindow* window, bool lateLayout)
{
    window->PlaceAndShowFloatingToolbar(0);
    QPointer<NDFloatingToolbar> toolbar = window->GetFloatingToolbar();
    ASSERT_TRUE(toolbar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, 20000));
    {
        std::unique_ptr<DropDownsX11LateLayout> late;
        if (lateLayout)
            late = std::make_unique<DropDownsX11LateLayout>(window);
        window->ShowChatPane();
    }
    auto* input = window->findChild<QTextEdit*>(QStringLiteral("ChatBox"));
    ASSERT_NE(nullptr, input);
    // The input where the window's layout puts it, inside the window.
    const QRect windowArea(window->mapToGlobal(QPoint(0, 0)), window->size());
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            return input->isVisible() && input->width() > 100 &&
                   windowArea.contains(QRect(input->mapToGlobal(QPoint(0, 0)), input->size()));
        },
        20000));
    const QRect inputOnScreen(input->mapToGlobal(QPoint(0, 0)), input->size());
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            const NDXWindowInfo info = NDXProbe::Window(toolbar);
            return info.valid && info.position == toolbar->geometry().topLeft();
        },
        20000));
    const NDXWindowInfo placed = NDXProbe::Window(toolbar);
    EXPECT_FALSE(QRect(placed.position, placed.size).intersects(inputOnScreen))
        << placed.position.x() << "," << placed.position.y() << " over " << inputOnScreen.x() << ","
        << inputOnScreen.y();
    ASSERT_TRUE(toolbar && toolbar->IsShown());
    ASSERT_TRUE(NDXProbe::MouseMove(input, QPoint(input->width() / 2, input->height() / 2)));
    ASSERT_TRUE(NDXProbe::Click())
        << NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL), {QStringLiteral("getmouselocation")})
               .toStdString()
        << " input at " << inputOnScreen.x() << "," << inputOnScreen.y() << " window at "
        << window->geometry().x() << "," << window->geometry().y();
    ASSERT_TRUE(QTest::qWaitFor([&] { return input->hasFocus(); }, 20000));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("hello")));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return input->toPlainText() == QLatin1String("hello"); }, 20000))
        << input->toPlainText().toStdString();
}
}  // namespace

TEST_F(NDCallWindowDropDownsFullHdX11, TheChatInputStaysUsableUnderAShownToolbar)
{
    DropDownsX11ChatInputStaysUsable(window, false);
}

// The window's layout a turn of the event loop late, as on a busy machine: the toolbar is still
// placed clear of where the input ends up.
TEST_F(NDCallWindowDropDownsFullHdX11, TheChatInputStaysUsableWhenTheLayoutComesLate)
{
    DropDownsX11ChatInputStaysUsable(window, true);
}

namespace
{
struct DropDownsX11SelfViewCase
{
    const char* name;
    QRect window;
};

// Where the client library draws the own picture in picture in its video window, as the X server
// has that window: a fifth of its width and height fitted to 16:9, 4 pixels from its bottom
// right.
QRect DropDownsX11SelfViewPicture(const NDXWindowInfo& video)
{
    int width = video.size.width() / 5;
    int height = video.size.height() / 5;
    if (width * 9 < height * 16)
        height = width * 9 / 16;
    else
        width = height * 16 / 9;
    return QRect(video.position.x() + video.size.width() - 4 - width,
                 video.position.y() + video.size.height() - 4 - height, width, height);
}
}  // namespace

// With the own picture in picture, the shown toolbar as the X server maps it leaves that picture
// free and stays over the window: in a wide window beside it, in a narrow one above it.
TEST_F(NDCallWindowDropDownsFullHdX11, TheShownToolbarLeavesTheOwnPictureFree)
{
    const DropDownsX11SelfViewCase cases[] = {
        {"wide window", kDropDownsX11Window},
        {"narrow window", QRect(100, 100, 760, 560)},
    };
    for (const DropDownsX11SelfViewCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        window->setGeometry(row.window);
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                const NDXWindowInfo info = NDXProbe::Window(window);
                return info.valid && info.position == row.window.topLeft() &&
                       info.size == row.window.size() && window->geometry() == row.window;
            },
            20000));
        ASSERT_TRUE(DropDownsX11ActiveWithToolbarHidden(window));
        window->SetPreviewMode(13);
        NDCallWindow::NDToolBarButtonState selfView;
        ASSERT_TRUE(window->GetButtonState(6, selfView));
        ASSERT_EQ(13u, selfView.state);
        QWidget* video = window->GetVideoWidget();
        NDXWindowInfo videoOnScreen;
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                videoOnScreen = NDXProbe::Window(static_cast<unsigned long>(video->winId()));
                return videoOnScreen.valid && videoOnScreen.size == video->size() &&
                       videoOnScreen.position == video->mapToGlobal(QPoint(0, 0));
            },
            20000));
        window->PlaceAndShowFloatingToolbar(0);
        QPointer<NDFloatingToolbar> toolbar = window->GetFloatingToolbar();
        ASSERT_TRUE(toolbar);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, 20000));
        NDXWindowInfo placed;
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                placed = NDXProbe::Window(toolbar);
                return placed.valid && placed.position == toolbar->geometry().topLeft();
            },
            20000));
        const QRect toolbarOnScreen(placed.position, placed.size);
        const QRect picture = DropDownsX11SelfViewPicture(videoOnScreen);
        EXPECT_FALSE(toolbarOnScreen.intersects(picture))
            << "toolbar " << toolbarOnScreen.x() << "," << toolbarOnScreen.y() << " "
            << toolbarOnScreen.width() << "x" << toolbarOnScreen.height() << ", own picture "
            << picture.x() << "," << picture.y() << " " << picture.width() << "x"
            << picture.height();
        EXPECT_TRUE(row.window.contains(toolbarOnScreen))
            << toolbarOnScreen.x() << "," << toolbarOnScreen.y();
        toolbar->HideToolbar(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
