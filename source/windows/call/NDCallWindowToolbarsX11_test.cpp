// The call window's toolbars as real windows on an X server of 1920 x 1080 with a window manager,
// read from outside: where the floating toolbar lands, that the toolbars bypass the manager and
// show above the call window while the screen-share dialog is managed and closable, the
// microphone button's picture after mute notifications, and the mute strip after a burst of
// moves made by xdotool.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDFloatingToolbar.h"
#include "NDMuteStatusToolbar.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDScreenGeometry.h"
#include "NDTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDToolBarButton.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
const QColor kToolbarX11MicOn(220, 40, 40);
const QColor kToolbarX11MicMuted(40, 70, 220);
const QColor kToolbarX11Background(90, 90, 90);
const QRect kToolbarX11Window(100, 100, 1000, 700);

QString ToolbarX11Hex(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}

class NDCallWindowToolbarsFullHdX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        ASSERT_TRUE(catalogue.Loaded());
        for (const char* state : {"reg", "press"})
        {
            NDTestServePicture(
                cache.manager,
                QStringLiteral(":images/toolbar/tb_mic_on_%1.png").arg(QLatin1String(state)),
                {40, 40}, kToolbarX11MicOn);
            NDTestServePicture(
                cache.manager,
                QStringLiteral(":images/toolbar/tb_mic_user_mute_%1.png").arg(QLatin1String(state)),
                {40, 40}, kToolbarX11MicMuted);
        }
        NDTestServePicture(cache.manager, QStringLiteral(":images/toolbar/floating_toolbar_bg.png"),
                           {716, 59}, kToolbarX11Background);
        NDTestServePicture(cache.manager, QStringLiteral(":images/CallWindow/speakerMute.png"),
                           {32, 32}, kToolbarX11MicMuted);
        liveBefore = NDRequestResponseLiveCount();
        controller = new NDController(nullptr, [] { return new NDRecordingBridge; });
        window = new NDCallWindow(nullptr, controller);
        // The delayed showings of the toolbar would give it an auto-hide delay.
        NDCallWindowIntervals intervals;
        intervals.showFloatingToolbarAfterStart = 600000;
        intervals.showFloatingToolbarOnActivation = 600000;
        intervals.showParticipantsAfterStart = 600000;
        window->SetIntervalsForTest(intervals);
        // Every request the window sends is dropped at once.
        QObject::connect(window, &NDCallWindow::SendRequest,
                         [](NDRequestResponse* request) { delete request; });
        window->setGeometry(kToolbarX11Window);
        window->show();
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
        // The manager placed it where it likes; the window asks for its place once it is managed.
        window->setGeometry(kToolbarX11Window);
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                const NDXWindowInfo info = NDXProbe::Window(window);
                return info.valid && info.position == kToolbarX11Window.topLeft() &&
                       window->geometry() == kToolbarX11Window;
            },
            20000));
        // The pointer over the call window keeps the toolbar when the focus moves.
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(window->geometry().center()));
        // A muted speaker gives the mute strip something to show.
        window->SetVolumeButtonMute(true);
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
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }

    // Shown and faded in. Every showing gives it the 5 s delay, so the pointer rests on its clock,
    // which keeps it up and hovers no button.
    NDFloatingToolbar* ShowFloatingToolbar()
    {
        window->PlaceAndShowFloatingToolbar(0);
        QPointer<NDFloatingToolbar> toolbar = window->GetFloatingToolbar();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(toolbar, 20000));
        if (toolbar && toolbar->GetConferenceTimeWidget() != nullptr)
        {
            QWidget* clock = toolbar->GetConferenceTimeWidget();
            EXPECT_TRUE(NDXProbe::MouseMove(clock, clock->rect().center()));
        }
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return toolbar && toolbar->GetOpacity() >= 0.9 - 1e-9; }, 20000));
        EXPECT_FALSE(toolbar.isNull());
        return toolbar;
    }

    // Pixels of the colour inside the button in the X server's picture of its toolbar.
    static int ColourInButton(NDFloatingToolbar* toolbar, NDToolBarButton* button, QColor colour)
    {
        NDXProbe probe;
        if (!probe.Capture(toolbar))
            return -1;
        const QImage opaque = probe.Captured().convertToFormat(QImage::Format_RGB32);
        return NDTestCountColour(opaque, QColor(colour.rgb()), button->geometry());
    }

    NDTestEnglishCatalogue catalogue;
    NDTestImageCache cache;
    int liveBefore = 0;
    NDController* controller = nullptr;
    QPointer<NDCallWindow> window;
};
}  // namespace

TEST_F(NDCallWindowToolbarsFullHdX11, FloatingToolbarLandsOnItsRectangleAboveTheCallWindow)
{
    const NDXWindowInfo callWindow = NDXProbe::Window(window);
    ASSERT_TRUE(callWindow.valid);
    ASSERT_EQ(window->geometry().topLeft(), callWindow.position);
    ASSERT_EQ(kToolbarX11Window.size(), callWindow.size);
    EXPECT_FALSE(callWindow.overrideRedirect);

    NDFloatingToolbar* toolbar = ShowFloatingToolbar();
    const NDXWindowInfo info = NDXProbe::Window(toolbar);
    ASSERT_TRUE(info.valid);
    // Centred under the window, 28 above its bottom edge: the table's rectangle.
    ASSERT_EQ(kToolbarX11Window.topLeft(), callWindow.position);
    EXPECT_EQ(QRect(242, 713, 716, 59), QRect(info.position, info.size));
    EXPECT_TRUE(info.overrideRedirect);

    window->CreateLectureStatusToolbar();
    NDFloatingToolbar* lecture = window->GetLectureStatusToolbar();
    lecture->move(window->GetLectureStatusToolbarRect().topLeft());
    window->ShowLectureStatusToolbar(false, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(lecture, 20000));
    EXPECT_TRUE(NDXProbe::Window(lecture).overrideRedirect);
    NDMuteStatusToolbar* strip = window->GetMuteStatusToolbar();
    ASSERT_NE(nullptr, strip);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(strip, 20000));
    EXPECT_TRUE(NDXProbe::Window(strip).overrideRedirect);

    // Above the call window: the server's picture of the toolbar's place is the toolbar's own.
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(toolbar, 20000)) << probe.GrabDifference(toolbar);
}

TEST_F(NDCallWindowToolbarsFullHdX11, MicrophonePictureFollowsTheMuteNotifications)
{
    NDFloatingToolbar* toolbar = ShowFloatingToolbar();
    NDToolBarButton* microphone = toolbar->GetButton(8);
    ASSERT_NE(nullptr, microphone);
    const int area = microphone->width() * microphone->height();
    ASSERT_GT(area, 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ColourInButton(toolbar, microphone, kToolbarX11MicOn) > 0; }, 20000));
    EXPECT_EQ(0, ColourInButton(toolbar, microphone, kToolbarX11MicMuted));

    struct Row
    {
        int value;
        uint state;
        QColor shown;
        QColor gone;
    };
    const Row rows[] = {
        {1, 18, kToolbarX11MicMuted, kToolbarX11MicOn},
        {0, 17, kToolbarX11MicOn, kToolbarX11MicMuted},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.value);
        auto* notification = new NDRequestResponseSetVolumeOrMute;
        notification->SetDeviceType(ND_VOLUME_OR_MUTE_MICROPHONE_MUTE);
        notification->SetValue(row.value);
        window->OnResponse(notification);
        EXPECT_EQ(row.state, microphone->GetStateId());
        EXPECT_TRUE(QTest::qWaitFor(
            [&]
            {
                return ColourInButton(toolbar, microphone, row.shown) > 0 &&
                       ColourInButton(toolbar, microphone, row.gone) == 0;
            },
            20000));
    }
}

TEST_F(NDCallWindowToolbarsFullHdX11, ScreenShareDialogIsManagedWithACloseButton)
{
    window->ShowScreenShareToolbar(false, false, false, true);
    NDFloatingToolbar* dialog = window->GetScreenShareToolbar();
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(dialog));
    const NDXWindowInfo info = NDXProbe::Window(dialog);
    ASSERT_TRUE(info.valid);
    EXPECT_FALSE(info.overrideRedirect);
    EXPECT_EQ(QSize(350, 59), info.size);
    EXPECT_EQ(QStringLiteral("Please select a screen to share"), info.netWmName);
    bool closable = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            const QString actions =
                NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                              {QStringLiteral("-id"), ToolbarX11Hex(dialog->winId()),
                               QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
            closable = actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"));
            return closable;
        },
        20000));
    EXPECT_TRUE(closable);
    EXPECT_TRUE(
        NDXProbe::Window(dialog).netWmState.contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
}

TEST_F(NDCallWindowToolbarsFullHdX11, MuteStripFollowsABurstOfMoves)
{
    ASSERT_NE(nullptr, window->GetMuteStatusToolbar());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->GetMuteStatusToolbar(), 20000));
    // Ten moves asked of the window manager in a row, as a drag would.
    for (int i = 1; i <= 10; ++i)
        ASSERT_FALSE(NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("windowmove"), QString::number(window->winId()),
                                    QString::number(150 + 20 * i), QString::number(120 + 10 * i)})
                         .isNull());
    // The last move shows in the call window's place; the strip is rebuilt there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            const NDXWindowInfo info = NDXProbe::Window(window);
            return info.valid && info.position == window->geometry().topLeft() &&
                   window->geometry().left() >= 300;
        },
        20000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            NDMuteStatusToolbar* strip = window->GetMuteStatusToolbar();
            if (strip == nullptr || !strip->isVisible())
                return false;
            const QPoint wanted = NDMuteStatusToolbar::GetMuteStatusToolbarRect(
                                      window->geometry().topLeft(), window->size())
                                      .topLeft();
            const NDXWindowInfo info = NDXProbe::Window(strip);
            return info.valid && info.position == wanted && info.overrideRedirect;
        },
        20000));
}

// The screen helper over the X server's one screen, as the placement rules read it.
TEST_F(NDCallWindowToolbarsFullHdX11, ScreenHelperReadsTheServersScreen)
{
    EXPECT_EQ(1, NDScreenGeometry::ScreenCount());
    EXPECT_EQ(QRect(0, 0, 1920, 1080), NDScreenGeometry::Geometry(0));
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(),
              NDScreenGeometry::AvailableGeometry(0));
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(NDScreenGeometry::AvailableGeometry(0)));
    EXPECT_EQ(0, NDScreenGeometry::ScreenNumber(QPoint(1919, 1079)));
}
