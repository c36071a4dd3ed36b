// The call window's video area: one size for a burst of layout changes and none after the leave
// answer, the framework's size, the floating toolbar on pointer activity, full screen with its
// indicators, the self-view modes and the waiting room's small video window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>

#include "NDCallWindowShareHarness.h"
#include "NDCallWindowWidget.h"
#include "NDFloatingToolbar.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseVideoWidgetMouseEvent.h"
#include "NDWidget.h"

namespace
{
constexpr int kVideoResize = ND_REQUEST_TYPE_RESIZE_VIDEO;
constexpr int kVideoPreview = ND_REQUEST_TYPE_SET_PREVIEW_MODE;
const NDScreenGeometryScreen kVideoFullHd{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
const NDShareTestScreen kVideoListedFullHd{1, QRect(0, 0, 1920, 1080)};

QWidget* VideoContent(NDCallWindow* window)
{
    return window->GetVideoWidget();
}

int TopLevelIndicators()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<NDCallWindowWidget*>(widget) != nullptr && widget->parent() == nullptr)
            ++count;
    return count;
}

// Shows the window active with its floating toolbar hidden and the pointer over the video. A
// hidden toolbar is built anew by the window: the new one, not shown, is the one followed.
void ShowActiveWithToolbarHidden(NDCallWindowShareHarness& h, QPointer<NDFloatingToolbar>* toolbar)
{
    h.ShowActive();
    h.window->activateWindow();
    QApplication::setActiveWindow(h.window);
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor([&] { return h.window->isActiveWindow(); }));
    ASSERT_NE(nullptr, h.window->GetFloatingToolbar());
    if (h.window->GetFloatingToolbar()->IsShown())
        h.window->GetFloatingToolbar()->HideToolbar(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    *toolbar = h.window->GetFloatingToolbar();
    ASSERT_TRUE(*toolbar);
    ASSERT_FALSE((*toolbar)->IsShown());
    QWidget* video = VideoContent(h.window);
    QCursor::setPos(video->mapToGlobal(video->rect().center()));
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor(
        [&]
        {
            QWidget* under = QApplication::widgetAt(QCursor::pos());
            return under != nullptr && h.window->isAncestorOf(under);
        }));
}
}  // namespace

TEST(NDCallWindowVideoArea, BurstOfLayoutChangesSendsOneSizeAndNoneAfterLeaving)
{
    NDCallWindowShareHarness h({kVideoFullHd}, {kVideoListedFullHd});
    h.ShowActive();
    NDCallWindowIntervals slower = h.window->GetIntervals();
    slower.delayedResize = 200;
    h.window->SetIntervalsForTest(slower);
    h.FreeRequests();
    for (int i = 0; i < 10; ++i) h.window->AdjustVideoFeedToCurrentVideoRect();
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor([&] { return !h.Sent(kVideoResize).empty(); }));
    // The delay restarts with every call: one request for the ten, with the area's size.
    QTest::qWait(slower.delayedResize * 3);
    const QRect area = h.window->GetVideoWidgetGeometry();
    EXPECT_EQ((std::vector<NDShareSent>{{kVideoResize, 0, area.width(), area.height()}}),
              h.Sent(kVideoResize));
    h.FreeRequests();

    // The leave answer (the leave request itself, back from the bridge) stops further sizes.
    h.window->EndConference(false);
    int leave = 0;
    while (h.Sent().at(leave).type != ND_REQUEST_TYPE_LEAVE_CONFERENCE) ++leave;
    NDRequestResponse* answer = h.Take(leave);
    h.FreeRequests();
    h.window->OnResponse(answer);
    EXPECT_FALSE(h.window->IsRelayoutEnabled());
    h.window->OnDelayedResize();
    EXPECT_TRUE(h.Sent(kVideoResize).empty());

    // The next resize of the window turns them on again.
    h.window->resize(900, 600);
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor([&] { return !h.Sent(kVideoResize).empty(); }));
    EXPECT_TRUE(h.window->IsRelayoutEnabled());
}

TEST(NDCallWindowVideoArea, FrameworkSizeIsLoggedNotApplied)
{
    NDCallWindowShareHarness h({kVideoFullHd}, {kVideoListedFullHd});
    h.ShowActive();
    const QRect before = h.window->GetVideoWidgetGeometry();
    h.window->OnFrameworkResize(640, 360);
    EXPECT_EQ(before, h.window->GetVideoWidgetGeometry());
}

// A hidden toolbar comes back at the first pointer event over the video; a shown one is looked at
// again at every twentieth.
TEST(NDCallWindowVideoArea, TheFirstPointerEventBringsTheFloatingToolbarBack)
{
    NDCallWindowShareHarness h({kVideoFullHd}, {kVideoListedFullHd});
    QPointer<NDFloatingToolbar> toolbar;
    ASSERT_NO_FATAL_FAILURE(ShowActiveWithToolbarHidden(h, &toolbar));
    QWidget* video = VideoContent(h.window);

    h.window->TrackMouseActivity();
    EXPECT_TRUE(NDCallWindowShareHarness::WaitFor([&] { return toolbar && toolbar->IsShown(); }));

    // The pointer over the toolbar itself, outside the video's rectangle: it stays. The video
    // area is made small at the top left, so the toolbar at the window's bottom is outside it.
    ASSERT_TRUE(toolbar);
    QCursor::setPos(toolbar->mapToGlobal(QPoint(toolbar->width() / 2, toolbar->height() / 2)));
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor(
        [&]
        {
            QWidget* under = QApplication::widgetAt(QCursor::pos());
            return !toolbar ||
                   (under != nullptr && (under == toolbar || toolbar->isAncestorOf(under)));
        }));
    ASSERT_TRUE(toolbar);
    h.window->ResizeVideoWindow(QStringLiteral("test"), QRect(0, 0, 200, 150));
    const QRect smallVideo(video->mapToGlobal(QPoint(0, 0)), QSize(200, 150));
    ASSERT_FALSE(smallVideo.contains(QCursor::pos()));
    for (int i = 0; i < 20; ++i) h.window->TrackMouseActivity();
    ASSERT_TRUE(toolbar);
    EXPECT_TRUE(toolbar->IsShown());
}

// The renderer's pointer moves over the video count as pointer events: the first shows the
// floating toolbar (a user moving the pointer over the video gets the toolbar back).
TEST(NDCallWindowVideoArea, PointerMovesFromTheRendererBringTheFloatingToolbar)
{
    NDCallWindowShareHarness h({kVideoFullHd}, {kVideoListedFullHd});
    QPointer<NDFloatingToolbar> toolbar;
    ASSERT_NO_FATAL_FAILURE(ShowActiveWithToolbarHidden(h, &toolbar));
    auto* event = new NDRequestResponseVideoWidgetMouseEvent;
    event->SetEventKind(2);
    h.window->OnResponse(event);
    EXPECT_TRUE(NDCallWindowShareHarness::WaitFor([&] { return toolbar && toolbar->IsShown(); }));
}

TEST(NDCallWindowVideoArea, FullScreenAndItsIndicators)
{
    NDCallWindowShareHarness h({kVideoFullHd}, {kVideoListedFullHd});
    h.ShowActive();
    const QByteArray before = h.window->saveGeometry();
    h.window->SetSecureIndicator(true);
    h.window->SetPaneStatesForTest(false, true);
    QSignalSpy fullScreenSignal(h.window, &NDCallWindow::ConferenceFullScreenMode);

    h.window->ActivateFullScreen(true);
    EXPECT_TRUE(h.window->windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_EQ(7u, h.Remembered(3));
    EXPECT_EQ(1, TopLevelIndicators());
    // The chat pane is open: 300 px further left than (1920 - 50, 1080 - 40).
    NDCallWindowWidget* secure = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* indicator = qobject_cast<NDCallWindowWidget*>(widget))
            secure = indicator;
    ASSERT_NE(nullptr, secure);
    EXPECT_EQ(QPoint(1920 - 50 - 300, 1080 - 40), secure->pos());
    ASSERT_EQ(1, fullScreenSignal.count());
    EXPECT_TRUE(fullScreenSignal.at(0).at(0).toBool());

    // A second toggle-on replaces the indicator.
    h.window->SetRecordingIndicator(true);
    QPointer<NDCallWindowWidget> firstRecording = h.window->GetFullScreenRecordingIndicator();
    ASSERT_TRUE(firstRecording);
    h.window->ToggleFullScreenRecording(true);
    EXPECT_FALSE(firstRecording);
    EXPECT_EQ(2, TopLevelIndicators());

    h.window->ActivateFullScreen(false);
    EXPECT_FALSE(h.window->windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_EQ(6u, h.Remembered(3));
    EXPECT_EQ(0, TopLevelIndicators());
    EXPECT_EQ(nullptr, h.window->GetFullScreenRecordingIndicator());
}

TEST(NDCallWindowVideoArea, FullScreenNeedsTheButtonsRecord)
{
    NDCallWindowShareHarness h({kVideoFullHd}, {kVideoListedFullHd});
    h.window->show();
    h.window->ActivateFullScreen(true);
    EXPECT_FALSE(h.window->windowState().testFlag(Qt::WindowFullScreen));
}

TEST(NDCallWindowVideoArea, SelfViewModesAndTheWaitingRoom)
{
    NDCallWindowShareHarness h({kVideoFullHd}, {kVideoListedFullHd});
    h.ShowActive();
    struct Case
    {
        uint mode;
        int preview;
    };
    for (const Case c : {Case{12, 2}, Case{13, 1}, Case{14, 0}})
    {
        h.window->SetPreviewMode(c.mode);
        EXPECT_EQ((std::vector<NDShareSent>{{kVideoPreview, c.preview, 0, 0}}),
                  h.Sent(kVideoPreview))
            << c.mode;
        h.FreeRequests();
    }

    h.window->SetLectureConditionsForTest(true, true, false, 0);
    QWidget* video = VideoContent(h.window);
    h.window->SetPreviewMode(14);
    EXPECT_FALSE(video->isVisible());
    h.window->SetPreviewMode(13);
    EXPECT_FALSE(video->isVisible());
    h.window->SetPreviewMode(12);
    EXPECT_TRUE(video->isVisible());
    h.window->SetPreviewMode(13);
    EXPECT_TRUE(video->isVisible());
    h.FreeRequests();

    // With the participants pane and a window 521 px wide the area collapses; wider, it sits
    // left of the pane.
    h.window->SetPaneStatesForTest(true, false);
    h.window->resize(521, 600);
    QCoreApplication::processEvents();
    ASSERT_EQ(521, h.window->width());
    h.window->ShowVideoContentInWaitingRoom();
    EXPECT_EQ(QRect(0, 0, 0, 0), video->geometry());
    h.window->resize(1000, 700);
    QCoreApplication::processEvents();
    h.window->ShowVideoContentInWaitingRoom();
    EXPECT_EQ(QRect(1000 - 521, 700 - 176, 221, 161), video->geometry());
    h.window->SetPaneStatesForTest(false, false);
    h.FreeRequests();

    // The small window at the bottom right over the waiting-room image.
    h.window->SetupVideoContentInWaitingRoomMode(true);
    const QSize size = h.window->size();
    EXPECT_EQ(QRect(size.width() - 221, size.height() - 161, 221, 161), video->geometry());
    EXPECT_EQ(QSize(221, 161), video->minimumSize());
    EXPECT_EQ(QSize(221, 161), video->maximumSize());
    ASSERT_NE(nullptr, h.window->GetWaitingRoomImage());
    EXPECT_TRUE(h.window->GetWaitingRoomImage()->isVisible());
    EXPECT_EQ(QRect(size.width() / 2 - 200, size.height() / 2 - 200, 400, 400),
              h.window->GetWaitingRoomImage()->geometry());
    ASSERT_FALSE(h.Sent(kVideoResize).empty());
    EXPECT_EQ((NDShareSent{kVideoResize, 0, 221, 161}), h.Sent(kVideoResize).back());
    h.FreeRequests();

    h.window->SetPaneStatesForTest(true, false);
    h.window->SetupVideoContentInWaitingRoomMode(false);
    EXPECT_FALSE(h.window->GetWaitingRoomImage()->isVisible());
    EXPECT_EQ(QSize(16777125, 16777125), video->maximumSize());
    ASSERT_FALSE(h.Sent(kVideoResize).empty());
    EXPECT_EQ((NDShareSent{kVideoResize, 0, 1000 - 300, 700}), h.Sent(kVideoResize).back());
}
