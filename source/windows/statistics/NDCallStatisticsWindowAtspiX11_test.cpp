// The call statistics window as a user meets it on the test's X server with a window manager:
// its size read by xwininfo, its texts read over AT-SPI, the CPU needle in a capture by import,
// and a send limit chosen with xdotool.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QResource>
#include <QScreen>
#include <QtMath>
#include <QtTest/QTest>
#include <cmath>

#include "NDAtspiReader.h"
#include "NDCallStatisticsTestSupport.h"
#include "NDCallStatisticsWindowCPUGuage.h"
#include "NDParticipantStatistics.h"
#include "NDTestPath.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
class NDCallStatisticsWindowAtspiX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
        NDTestWindowManager::Start();
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        // The harness shows its window and hides it before the test shows it again.
        ASSERT_TRUE(NDTestWindowManager::WaitTakesWindows());
    }
    static void TearDownTestSuite()
    {
        NDTestWindowManager::Stop();
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
    }
};

// The mean direction of the capture's near-black pixels in the gauge's square (beyond the hub),
// in degrees clockwise from the dial's 0 mark.
double NeedleAngleInCapture(const QImage& capture, QPoint origin)
{
    double sumX = 0;
    double sumY = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 150; ++x)
        {
            const double dx = x + 0.5 - 75.0;
            const double dy = y + 0.5 - 75.0;
            if (dx * dx + dy * dy < 12.0 * 12.0 || dx * dx + dy * dy > 70.0 * 70.0)
                continue;
            const QColor colour = capture.pixelColor(origin + QPoint(x, y));
            if (colour.red() >= 40 || colour.green() >= 40 || colour.blue() >= 40)
                continue;
            const double length = std::sqrt(dx * dx + dy * dy);
            sumX += dx / length;
            sumY += dy / length;
        }
    if (sumX == 0 && sumY == 0)
        return -1000;
    return qRadiansToDegrees(std::atan2(sumX, -sumY)) + 108.5;
}
}  // namespace

TEST_F(NDCallStatisticsWindowAtspiX11, ShownDuringACallAsAUserSeesIt)
{
    NDStatisticsHarness h({100, 3600000});
    NDStatisticsScriptedPings(h, {3});
    h.Ui().CPUWidget->SetStepIntervalForTest(5);
    h.bridge->SetStatistics(
        [](NDRequestResponseGetCallStatistics& r)
        {
            r.SetVideoEncodeWidth(1280);
            r.SetVideoEncodeHeight(720);
            r.SetVideoSendMax(-1);
            r.SetVideoRecvMax(-1);
            r.SetCpuUtilization(50);
            r.AddParticipantStatistics(new NDParticipantStatistics(
                0, QStringLiteral("scip:alice@example.org"), QStringLiteral("Alice"),
                {640, 360, 512, 64, 0, 0, 30, 29, 28}));
            r.AddParticipantStatistics(new NDParticipantStatistics(
                1, QStringLiteral("scip:bob@example.org"), QStringLiteral("Bob"),
                {320, 180, 128, 32, 0, 0, 15, 15, 15}));
        });
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL);
    h.controller->OnShowStatisticsWindow();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(h.window));
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            return h.Ui().CPUWidget->GetShownValue() == 50 && !h.Ui().CPUWidget->IsAnimating() &&
                   h.Ui().groupBox_Participants->title() ==
                       QLatin1String("Number of participants:2");
        },
        kNDStatisticsWaitMs));
    // No more answers while the test reads and drives the window.
    h.window->SetIntervalsForTest(kNDStatisticsManualTicks);
    h.Quiesce();

    const NDXWindowInfo info = NDXProbe::Window(h.window);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(QSize(1092, 570), info.size);

    const QStringList seen = NDAtspiReadOwnTree();
    const QString all = seen.join(QLatin1String(" // "));
    EXPECT_TRUE(all.contains(QLatin1String("|Conference Status|"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QLatin1String("1280 x 720"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QLatin1String("Number of participants:2"))) << all.toStdString();

    // The needle at 50 points straight up, 108.5 degrees from the 0 mark.
    const QPoint origin = h.Ui().CPUWidget->mapTo(h.window, QPoint(0, 0));
    NDXProbe probe;
    double angle = -1000;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            if (!probe.Capture(h.window))
                return false;
            angle = NeedleAngleInCapture(probe.Captured(), origin);
            return std::fabs(angle - 108.5) <= 5.0;
        },
        kNDStatisticsWaitMs))
        << angle;

    // "1 Mbps" chosen from the open list: one operation 3 with 1000.
    QComboBox* send = h.Ui().comboVideoSend;
    ASSERT_TRUE(NDXProbe::MouseMove(send, send->rect().center()));
    ASSERT_TRUE(NDXProbe::Click());
    ASSERT_TRUE(NDTestWaitUntil([&] { return send->view()->isVisible(); }, kNDStatisticsWaitMs));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Down")));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Down")));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Return")));
    ASSERT_TRUE(NDTestWaitUntil([&] { return h.bridge->SeenCount(3) >= 1; }, kNDStatisticsWaitMs));
    h.bridge->Settle();
    QCoreApplication::processEvents();
    std::vector<int> sendLimits;
    for (const auto& entry : h.bridge->SeenRequests())
        if (entry.operation == 3)
            sendLimits.push_back(entry.videoSendMax);
    EXPECT_EQ(std::vector<int>{1000}, sendLimits);
    EXPECT_EQ("1 Mbps", send->currentText().toStdString());
    h.window->hide();
}

namespace
{
// The frame the window manager drew around the window, as the manager reports it: the client's
// place on the server grown by _NET_FRAME_EXTENTS (left, right, top, bottom; all 0 while the
// manager draws no frame). Invalid while the manager has not taken the window.
QRect FrameOnServer(QWidget* window, QPoint* client = nullptr)
{
    const NDXWindowInfo info = NDXProbe::Window(window);
    if (client != nullptr)
        *client = info.position;
    const QString extents = NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                                          {QStringLiteral("-id"), QString::number(window->winId()),
                                           QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList fields =
        extents.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!info.valid || fields.size() != 4)
        return QRect();
    const int left = fields[0].trimmed().toInt();
    const int right = fields[1].trimmed().toInt();
    const int top = fields[2].trimmed().toInt();
    const int bottom = fields[3].trimmed().toInt();
    return QRect(info.position, info.size).adjusted(-left, -top, right, bottom);
}
}  // namespace

// A panel along the bottom edge takes 40 lines from the screen's available area. The window,
// shown again after it was left where its frame reached under the panel or past the screen's
// right edge, opens wholly inside that area; left wholly inside, it opens where it was.
TEST_F(NDCallStatisticsWindowAtspiX11, ShownAgainItOpensInsideTheAreaPanelsLeave)
{
    QWidget panel;
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    panel.setGeometry(0, 984, 1280, 40);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&panel));
    const QString id = QString::number(panel.winId());
    ASSERT_FALSE(NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                               {QStringLiteral("-id"), id, QStringLiteral("-f"),
                                QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"),
                                QStringLiteral("-set"), QStringLiteral("_NET_WM_STRUT_PARTIAL"),
                                QStringLiteral("0,0,0,40,0,0,0,0,0,0,0,1279")})
                     .isNull());
    const QRect available(0, 0, 1280, 984);
    ASSERT_TRUE(NDTestWaitUntil(
        [&] { return QGuiApplication::primaryScreen()->availableGeometry() == available; },
        kNDStatisticsWaitMs))
        << "the manager's work area never left out the panel";

    NDStatisticsHarness h;
    NDStatisticsScriptedPings(h, {3});
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL);
    struct Case
    {
        const char* name;
        QPoint leftAt;
        bool staysPut;
    };
    const Case cases[] = {
        {"bottom under the panel", QPoint(90, 489), false},
        {"past the right edge", QPoint(600, 100), false},
        {"wholly inside", QPoint(40, 60), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h.window->move(c.leftAt);
        h.controller->OnShowStatisticsWindow();
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(h.window));
        // The server may still show the place the window was left at until the manager has
        // mapped it where it opens.
        // Left in place, the point moved to is the frame's corner or, while the toolkit did not
        // know the frame yet, the client's.
        QRect frame;
        QPoint client;
        EXPECT_TRUE(NDTestWaitUntil(
            [&]
            {
                frame = FrameOnServer(h.window, &client);
                return frame.isValid() &&
                       (c.staysPut ? frame.topLeft() == c.leftAt || client == c.leftAt
                                   : available.contains(frame));
            },
            kNDStatisticsWaitMs))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
            << " (Qt: " << h.window->frameGeometry().x() << "," << h.window->frameGeometry().y()
            << ")";
        EXPECT_TRUE(available.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        h.Quiesce();
        h.window->hide();
        h.Quiesce();
    }
}
