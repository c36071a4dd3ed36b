// The call window on a real X server under openbox: a close asked for by the window manager ends
// the conference once, hides the window and schedules no quit; the shown window's title and the
// native child of its video area as the server has them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <vector>

#include "NDCallWindow.h"
#include "NDRequestResponse.h"
#include "NDRequestTypes.h"
#include "NDXProbe.h"

namespace
{
QString CallWindowFrameHex(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}

// Shows the window until the manager has mapped it (a window mapped while the manager starts
// stays unmapped).
bool CallWindowFrameShowManaged(QWidget* window)
{
    for (int i = 0; i < 5; ++i)
    {
        window->show();
        if (QTest::qWaitForWindowExposed(window, 1000))
            return true;
        window->hide();
    }
    return false;
}
}  // namespace

TEST(NDCallWindowFrameX11, WindowManagerCloseAndNativeVideoArea)
{
    QProcess manager;
    manager.setStandardOutputFile(QProcess::nullDevice());
    manager.setStandardErrorFile(QProcess::nullDevice());
    manager.start(QStringLiteral(ND_TEST_OPENBOX), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(manager.waitForStarted(5000));
    auto stop = qScopeGuard(
        [&]
        {
            manager.terminate();
            if (!manager.waitForFinished(5000))
                manager.kill();
            manager.waitForFinished(2000);
        });
    const QString wmctrl = QStringLiteral(ND_TEST_WMCTRL);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !NDXProbe::Run(wmctrl, {QStringLiteral("-m")}).isNull(); }, 5000));

    qRegisterMetaType<NDRequestResponse*>();
    const int liveBefore = NDRequestResponseLiveCount();
    {
        NDCallWindow window(nullptr, nullptr);
        NDCallWindowIntervals shortened;
        shortened.quitAfterClose = 40;
        shortened.hideAfterClose = 10;
        shortened.showFloatingToolbarAfterStart = 20;
        shortened.showParticipantsAfterStart = 20;
        window.SetIntervalsForTest(shortened);
        QSignalSpy requests(&window, &NDCallWindow::SendRequest);
        auto freeRequests = [&]
        {
            for (const auto& arguments : requests)
                delete arguments.at(0).value<NDRequestResponse*>();
            requests.clear();
        };
        auto freeAtEnd = qScopeGuard(freeRequests);

        window.SetWindowTitleText(QStringLiteral("Nabro - Weekly review"));
        window.resize(800, 600);
        ASSERT_TRUE(CallWindowFrameShowManaged(&window));
        window.SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
        freeRequests();

        // The manager may still be settling the frame: read until the server agrees.
        NDXWindowInfo info;
        EXPECT_TRUE(QTest::qWaitFor(
            [&]
            {
                info = NDXProbe::Window(&window);
                return info.valid && info.netWmName == QStringLiteral("Nabro - Weekly review");
            },
            5000))
            << info.netWmName.toStdString();

        // The video area is a window of its own inside the call window, where the widget is.
        QWidget* video = window.GetVideoWidget();
        const QString tree = NDXProbe::Run(
            QStringLiteral(ND_TEST_XWININFO),
            {QStringLiteral("-tree"), QStringLiteral("-id"), CallWindowFrameHex(window.winId())});
        EXPECT_TRUE(tree.contains(CallWindowFrameHex(video->winId()))) << tree.toStdString();
        NDXWindowInfo videoInfo;
        EXPECT_TRUE(QTest::qWaitFor(
            [&]
            {
                videoInfo = NDXProbe::Window(video->winId());
                return videoInfo.valid && videoInfo.size == video->size();
            },
            5000))
            << videoInfo.size.width() << "x" << videoInfo.size.height() << " against "
            << video->width() << "x" << video->height();
        EXPECT_FALSE(video->size().isEmpty());

        // The manager's close: the conference ends once, no quit follows, the window hides.
        ASSERT_EQ(0, QProcess::execute(wmctrl, {QStringLiteral("-i"), QStringLiteral("-c"),
                                                CallWindowFrameHex(window.winId())}));
        // The video area's size, still settling from the show, and the active speakers' poll,
        // whose period a loaded machine can reach before the close, may go out meanwhile: only
        // the other requests are counted.
        const auto sentTypes = [&]
        {
            std::vector<int> types;
            for (const auto& arguments : requests)
            {
                const int type = arguments.at(0).value<NDRequestResponse*>()->GetRequestType();
                if (type != ND_REQUEST_TYPE_RESIZE_VIDEO &&
                    type != ND_REQUEST_TYPE_ACTIVE_USER_AUDIO)
                    types.push_back(type);
            }
            return types;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sentTypes().empty(); }, 20000));
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(300);
        EXPECT_EQ(7, QCoreApplication::exec());
        EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LEAVE_CONFERENCE}, sentTypes());
        EXPECT_FALSE(window.IsClosingForExit());
        EXPECT_FALSE(window.isVisible());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}
