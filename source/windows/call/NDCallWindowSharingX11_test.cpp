// The call window's sharing and full screen as a window manager sees them, on an X server of
// 1920 x 1080 with openbox: the reduced window of single-screen share mode kept above the others
// (_NET_WM_STATE_ABOVE) at its small rectangle, and back at its own rectangle without it once an
// application is shared; full screen as the manager's full-screen state, left again afterwards.

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDFloatingToolbar.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDScreenAppShareManagerBase.h"
#include "NDScreenGeometry.h"
#include "NDTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
const QRect kSharingX11Window(100, 100, 1000, 700);
constexpr uint kSharingX11Application = 0x3a00007;

// The one screen of the X server as the client library would list it.
class SharingX11ScreenList : public NDScreenAppShareManagerBase
{
public:
    void PopulateAppScreens() override
    {
        AddScreen(NDSharedScreen(QString(), 1920, 1080, 0, 0, 1, 1920, 1080));
    }
    void PopulateAppIcon(const NDSharedApplication&, NDSharedApp&) override {}
};

bool SharingX11HasState(QWidget* window, const char* atom)
{
    return NDXProbe::Window(window).netWmState.contains(QLatin1String(atom));
}

class NDCallWindowSharingFullHdX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        liveBefore = NDRequestResponseLiveCount();
        controller = new NDController(nullptr, [] { return new NDRecordingBridge; });
        window = new NDCallWindow(nullptr, controller);
        NDCallWindowIntervals intervals;
        intervals.showFloatingToolbarAfterStart = 600000;
        intervals.showFloatingToolbarOnActivation = 600000;
        intervals.showParticipantsAfterStart = 600000;
        intervals.restoreSelfView = 600000;
        window->SetIntervalsForTest(intervals);
        window->SetShareListFactoryForTest(
            [] { return QSharedPointer<NDScreenAppShareManagerBase>(new SharingX11ScreenList); });
        QObject::connect(window, &NDCallWindow::SendRequest,
                         [](NDRequestResponse* request) { delete request; });
        window->setGeometry(kSharingX11Window);
        window->show();
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
        window->setGeometry(kSharingX11Window);
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                const NDXWindowInfo info = NDXProbe::Window(window);
                return info.valid && info.position == kSharingX11Window.topLeft();
            },
            20000));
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

    NDTestEnglishCatalogue catalogue;
    int liveBefore = 0;
    NDController* controller = nullptr;
    QPointer<NDCallWindow> window;
};

// The same in a process of its own whose desktop is the one whose shell keeps its panels over a
// full-screen window: the first call window of the process reads the variable.
class NDCallWindowUnityFullHdX11 : public NDCallWindowSharingFullHdX11
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("XDG_CURRENT_DESKTOP", "unity");
        NDCallWindowSharingFullHdX11::SetUpTestSuite();
    }
};
}  // namespace

TEST_F(NDCallWindowSharingFullHdX11, FullScreenIsTheManagersFullScreenState)
{
    window->ActivateFullScreen(true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return SharingX11HasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return NDXProbe::Window(window).size == QSize(1920, 1080); }, 20000));
    window->ActivateFullScreen(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !SharingX11HasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return NDXProbe::Window(window).size == kSharingX11Window.size(); }, 20000));
}

TEST_F(NDCallWindowSharingFullHdX11, SingleScreenModeIsKeptAboveAndLeftAgain)
{
    // The window's native window as its window handle names it.
    const auto current = [&] { return NDXProbe::Window(window->windowHandle()->winId()); };
    const QRect area = NDScreenGeometry::AvailableGeometry(0);
    window->InvokeScreenAppShare(1, false, nullptr);
    ASSERT_TRUE(window->IsInSingleScreenShareMode());
    const int top = area.top() + area.height() - 278;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            const NDXWindowInfo info = current();
            return info.valid && info.netWmState.contains(QLatin1String("_NET_WM_STATE_ABOVE")) &&
                   info.size == QSize(430, 160);
        },
        20000))
        << current().netWmState.join(QLatin1Char(' ')).toStdString();
    // The frame's top left is where the window was moved.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->pos() == QPoint(10, top); }, 20000))
        << window->pos().x() << "," << window->pos().y();

    window->InvokeScreenAppShare(kSharingX11Application, false, nullptr);
    EXPECT_FALSE(window->IsInSingleScreenShareMode());
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            const NDXWindowInfo info = current();
            return info.valid && !info.netWmState.contains(QLatin1String("_NET_WM_STATE_ABOVE")) &&
                   info.size == kSharingX11Window.size();
        },
        20000))
        << current().netWmState.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->geometry() == kSharingX11Window; }, 20000))
        << window->geometry().x() << "," << window->geometry().y();
}

// The client library draws into the video area's native window by the id it was given: a screen
// shared from the toolbar and its share stopped leave that window standing, the one the library
// has, still inside the call window.
TEST_F(NDCallWindowSharingFullHdX11, SingleScreenModeKeepsTheVideoWindowTheLibraryDrawsInto)
{
    QWidget* video = window->GetVideoWidget();
    ASSERT_NE(nullptr, video);
    const WId drawnInto = video->winId();
    const WId frame = window->windowHandle()->winId();
    ASSERT_TRUE(NDXProbe::Window(drawnInto).valid);

    window->InvokeScreenAppShare(1, false, nullptr);
    ASSERT_TRUE(window->IsInSingleScreenShareMode());
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            return NDXProbe::Window(window->windowHandle()->winId())
                .netWmState.contains(QLatin1String("_NET_WM_STATE_ABOVE"));
        },
        20000));
    EXPECT_EQ(frame, window->windowHandle()->winId());
    EXPECT_EQ(drawnInto, video->internalWinId());
    EXPECT_TRUE(NDXProbe::Window(drawnInto).valid);

    window->InvokeScreenAppShare(0, false, nullptr);
    EXPECT_FALSE(window->IsInSingleScreenShareMode());
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            const NDXWindowInfo info = NDXProbe::Window(window->windowHandle()->winId());
            return info.valid && !info.netWmState.contains(QLatin1String("_NET_WM_STATE_ABOVE")) &&
                   info.size == kSharingX11Window.size();
        },
        20000));
    EXPECT_EQ(frame, window->windowHandle()->winId());
    EXPECT_EQ(drawnInto, video->internalWinId());
    EXPECT_TRUE(NDXProbe::Window(drawnInto).valid);
    EXPECT_EQ(window.data(), video->window());
}

TEST_F(NDCallWindowUnityFullHdX11, FullScreenIsAMaximizedWindowThere)
{
    ASSERT_TRUE(NDCallWindow::IsUnityDesktop());
    const auto has = [&](const char* atom)
    {
        return NDXProbe::Window(window->windowHandle()->winId())
            .netWmState.contains(QLatin1String(atom));
    };
    window->ActivateFullScreen(true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ"); },
        20000));
    EXPECT_FALSE(has("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(7u,
              [&]
              {
                  NDCallWindow::NDToolBarButtonState record;
                  return window->GetButtonState(3, record) ? record.state : 9999u;
              }());
    // It was a normal window before: it is one again.
    window->ActivateFullScreen(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        { return !has("_NET_WM_STATE_MAXIMIZED_VERT") && !has("_NET_WM_STATE_MAXIMIZED_HORZ"); },
        20000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return NDXProbe::Window(window->windowHandle()->winId()).size ==
                   kSharingX11Window.size();
        },
        20000));
}

// The floating toolbar comes when the application becomes active again, as before any share once
// a screen shared from the toolbar has been stopped: the share leaves nothing behind that keeps it
// away.
TEST_F(NDCallWindowSharingFullHdX11, FloatingToolbarComesOnActivationAfterAShareIsStopped)
{
    NDCallWindowIntervals intervals;
    intervals.showFloatingToolbarAfterStart = 600000;
    intervals.showFloatingToolbarOnActivation = 1;
    intervals.showParticipantsAfterStart = 600000;
    intervals.restoreSelfView = 600000;
    window->SetIntervalsForTest(intervals);
    const auto shown = [&]
    {
        NDFloatingToolbar* toolbar = window->GetFloatingToolbar();
        return toolbar != nullptr && toolbar->IsShown() && toolbar->isVisible();
    };
    const auto hideAndActivate = [&]
    {
        window->HideFloatingToolbar(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (shown())
            return false;
        QEvent deactivate(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(qApp, &deactivate);
        QEvent activate(QEvent::ApplicationActivate);
        QCoreApplication::sendEvent(qApp, &activate);
        return QTest::qWaitFor(shown, 20000);
    };
    struct Row
    {
        const char* name;
        bool share;
    };
    for (const Row& row : {Row{"never shared", false}, Row{"after a stopped share", true}})
    {
        SCOPED_TRACE(row.name);
        if (row.share)
        {
            window->InvokeScreenAppShare(1, false, nullptr);
            ASSERT_TRUE(window->IsInSingleScreenShareMode());
            ASSERT_TRUE(window->HasScreenShareToolbar());
            window->InvokeScreenAppShare(0, false, nullptr);
            EXPECT_FALSE(window->IsInSingleScreenShareMode());
            EXPECT_FALSE(window->HasScreenShareToolbar());
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return NDXProbe::Window(window).size == kSharingX11Window.size(); }, 20000));
        }
        EXPECT_TRUE(hideAndActivate());
    }
}
