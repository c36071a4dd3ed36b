// The call window's full screen as a window manager sees it, on an X server of 1920 x 1080 with
// openbox: the manager's full-screen state over the whole screen, left again afterwards.

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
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
// Differs from the 1920 x 1080 screen in both size and position, so entering and leaving full
// screen both show up as a change.
const QRect kSharingX11Window(100, 100, 1000, 700);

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

// Looks at the window's state atoms as NDXProbe reports them, not at Qt's own record of the window
// state.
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
        // Counted before the controller and the window exist, so that TearDown can compare with a
        // state free of their requests.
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
        // This receiver owns what the window sends; a request left undeleted would still be
        // counted in TearDown.
        QObject::connect(window, &NDCallWindow::SendRequest,
                         [](NDRequestResponse* request) { delete request; });
        window->setGeometry(kSharingX11Window);
        window->show();
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
        // Set a second time because a window manager may choose its own place for a window when it
        // is first mapped.
        window->setGeometry(kSharingX11Window);
        // The move is asynchronous, so the setup waits until the reported position is (100, 100).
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
        // The window goes before the controller it was given, and the controller goes last because
        // the three other windows are fetched through it. data() is null if the window is already
        // gone, which delete accepts.
        delete window.data();
        delete controller->GetConfigurationWindow();
        delete controller->GetPreferencesWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        // Runs deletions still queued by deleteLater, so that objects waiting for them don't upset
        // the count below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }

    NDTestEnglishCatalogue catalogue;
    int liveBefore = 0;
    NDController* controller = nullptr;
    QPointer<NDCallWindow> window;
};
}  // namespace

TEST_F(NDCallWindowSharingFullHdX11, FullScreenIsTheManagersFullScreenState)
{
    window->ActivateFullScreen(true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return SharingX11HasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20000));
    // The state atom and the new size can arrive at different moments, so each has its own wait of
    // up to 20 seconds.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return NDXProbe::Window(window).size == QSize(1920, 1080); }, 20000));
    window->ActivateFullScreen(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !SharingX11HasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20000));
    // The size must return to 1000 x 700; the position is not compared.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return NDXProbe::Window(window).size == kSharingX11Window.size(); }, 20000));
}
