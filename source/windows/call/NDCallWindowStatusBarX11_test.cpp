// The call window's status bar and its alarms pop-up on a real X server, read back with import:
// the indicators' pictures at their containers' places once the conference knows it is secure,
// recorded and webcast, and the pop-up's arrow tip above the alarm indicator, also when the pop-up
// had to move sideways to stay on the screen. Each picture path is served in a colour of its own
// and written to a file, which ImageMagick's compare holds against the capture.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDCallWindowAlarmsListWidget.h"
#include "NDCallWindowWidget.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseAlarmReporting.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
const QSize kIndicatorPicture(14, 14);

struct ServedPicture
{
    const char* resource;
    const char* file;
    QColor colour;
};
const ServedPicture kPictures[] = {
    {":images/call_icon_secure_small.png", "cw-secure.png", QColor(20, 150, 60)},
    {":images/call_icon_recording_small.png", "cw-recording.png", QColor(200, 30, 40)},
    {":images/call_icon_webcasting_small.png", "cw-webcasting.png", QColor(40, 70, 210)},
    {":images/call_icon_alarm_orange.png", "cw-alarm-orange.png", QColor(240, 150, 10)},
    {":images/call_icon_alarm_red.png", "cw-alarm-red.png", QColor(150, 0, 150)},
};

// A controller over the recording bridge and its call window on the screen; every request the
// window sends is freed at the end, and the message count is back where it was.
class CallWindowStatusBarHarness
{
public:
    CallWindowStatusBarHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [] { return new NDRecordingBridge; })),
          window(new NDCallWindow(nullptr, controller)),
          requests(window, &NDCallWindow::SendRequest)
    {
    }
    ~CallWindowStatusBarHarness()
    {
        for (const auto& arguments : requests) delete arguments.at(0).value<NDRequestResponse*>();
        delete window.data();
        delete controller->GetConfigurationWindow();
        delete controller->GetPreferencesWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    CallWindowStatusBarHarness(const CallWindowStatusBarHarness&) = delete;
    CallWindowStatusBarHarness& operator=(const CallWindowStatusBarHarness&) = delete;

    QWidget* Container(const char* name) const
    {
        return window->findChild<QWidget*>(QString::fromLatin1(name));
    }
    // The picture's place in the window: the top-left corner of its status-bar container.
    QRect PictureRect(const char* container) const
    {
        return QRect(Container(container)->mapTo(window.data(), QPoint(0, 0)), kIndicatorPicture);
    }

    int liveBefore;
    NDController* controller;
    QPointer<NDCallWindow> window;
    QSignalSpy requests;
};

class NDCallWindowStatusBarX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<NDRequestResponse*>();
        for (const ServedPicture& picture : kPictures)
        {
            NDTestServePicture(cache.manager, QString::fromLatin1(picture.resource),
                               kIndicatorPicture, picture.colour);
            references[picture.resource] = NDTestFlatPicture(QString::fromLatin1(picture.file),
                                                             kIndicatorPicture, picture.colour);
        }
    }

    QString Reference(const char* resource) const { return references.at(resource); }

    // Captures the window until the check holds or 20 s pass (a paint or a blink phase may still
    // be on its way to the server).
    static bool CaptureUntil(NDXProbe& probe, QWidget* window,
                             const std::function<bool(const QImage&)>& holds)
    {
        return QTest::qWaitFor([&] { return probe.Capture(window) && holds(probe.Captured()); },
                               20000);
    }

    static bool ShowExposed(QWidget* window)
    {
        window->show();
        return QTest::qWaitForWindowExposed(window, 10000);
    }

    NDTestImageCache cache;
    std::map<std::string, QString> references;
};
}  // namespace

TEST_F(NDCallWindowStatusBarX11, SecureAndRecordingPicturesSitInTheirContainers)
{
    CallWindowStatusBarHarness h;
    NDCallWindow* w = h.window;
    w->OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    w->setGeometry(60, 60, 800, 600);
    ASSERT_TRUE(ShowExposed(w));
    w->Initialize();
    auto* recording = new NDRequestResponseUpdateConferenceInfo;
    recording->SetInfoKind(0);
    recording->SetFlag(true);
    w->OnResponse(recording);

    const QRect secure = h.PictureRect("secure");
    const QRect recorded = h.PictureRect("recording");
    const QRect webcast = h.PictureRect("webcast");
    ASSERT_FALSE(secure.intersects(recorded));
    NDXProbe probe;
    long secureDifference = -1;
    long recordingDifference = -1;
    EXPECT_TRUE(CaptureUntil(
        probe, w,
        [&](const QImage& captured)
        {
            secureDifference = NDTestPixelDifference(
                captured.copy(secure), Reference(":images/call_icon_secure_small.png"));
            recordingDifference = NDTestPixelDifference(
                captured.copy(recorded), Reference(":images/call_icon_recording_small.png"));
            return secureDifference == 0 && recordingDifference == 0;
        }))
        << "secure " << secureDifference << ", recording " << recordingDifference;
    // Webcasting was never reported: its container shows none of its picture.
    EXPECT_EQ(0, NDTestCountColour(probe.Captured(), QColor(40, 70, 210), webcast));
    // Nor does the secure picture show anywhere but in its own container.
    EXPECT_EQ(kIndicatorPicture.width() * kIndicatorPicture.height(),
              NDTestCountColour(probe.Captured(), QColor(20, 150, 60)));

    // Webcasting reported later shows its own picture in its own container.
    auto* webcasting = new NDRequestResponseUpdateConferenceInfo;
    webcasting->SetInfoKind(1);
    webcasting->SetFlag(true);
    w->OnResponse(webcasting);
    EXPECT_TRUE(CaptureUntil(
        probe, w,
        [&](const QImage& captured)
        {
            return NDTestPixelDifference(captured.copy(webcast),
                                         Reference(":images/call_icon_webcasting_small.png")) == 0;
        }));
    w->hide();
}

TEST_F(NDCallWindowStatusBarX11, AlarmsPopUpPointsAtTheAlarmIndicator)
{
    CallWindowStatusBarHarness h;
    NDCallWindow* w = h.window;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(nullptr, screen);
    const QRect available = screen->availableGeometry();
    QCursor::setPos(available.center());
    w->setGeometry(100, 100, 500, 400);
    ASSERT_TRUE(ShowExposed(w));
    auto* alarm = new NDRequestResponseAlarmReporting;
    NDAlarmEntry entry(1, 1);
    entry.SetIndicator(QStringLiteral("Low bandwidth"));
    alarm->AddAlarm(entry);
    w->OnResponse(alarm);

    // The orange alarm picture in its container (after the blink, or in a shown phase of it).
    NDXProbe probe;
    const QRect alertPicture = h.PictureRect("alert");
    EXPECT_TRUE(CaptureUntil(probe, w,
                             [&](const QImage& captured)
                             {
                                 return NDTestPixelDifference(
                                            captured.copy(alertPicture),
                                            Reference(":images/call_icon_alarm_orange.png")) == 0;
                             }));

    QWidget* alert = h.Container("alert");
    NDCallWindowAlarmsListWidget* list = w->GetAlarmsList();
    // Where the arrow's tip is on the screen: the middle of the white run across the arrow area,
    // halfway down it (the rest of that row is the pop-up's transparent surround).
    auto tipOnScreen = [&](const QImage& captured, int& tipX)
    {
        const int row = captured.height() - 10;
        int first = -1;
        int last = -1;
        for (int x = 0; x < captured.width(); ++x)
            if (captured.pixel(x, row) == qRgb(255, 255, 255))
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0 || last - first < 6 || last - first > 14)
            return false;
        tipX = list->x() + (first + last + 1) / 2;
        return true;
    };
    struct Row
    {
        const char* where;
        int overshoot;
    };
    for (const Row& row : {Row{"on the screen", 0}, Row{"past the right edge", 37}})
    {
        SCOPED_TRACE(row.where);
        if (row.overshoot > 0)
        {
            // Move the window so that the centred pop-up would end 37 pixels past the edge.
            const QPoint now = alert->mapToGlobal(QPoint(alert->width() / 2, 0));
            const int wantedRight = now.x() - list->width() / 2 - 1 + list->width() - 1;
            w->move(w->pos() + QPoint(available.right() + row.overshoot - wantedRight, 0));
        }
        const QPoint target = alert->mapToGlobal(QPoint(alert->width() / 2, 0));
        w->OnAlarmWidgetClick();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list, 10000));
        EXPECT_EQ(row.overshoot, list->GetArrowOffset());
        EXPECT_EQ(target.y(), list->geometry().bottom() + 1);
        int tipX = -1;
        EXPECT_TRUE(CaptureUntil(probe, list,
                                 [&](const QImage& captured)
                                 {
                                     // The tip is drawn at the pop-up's whole-pixel middle.
                                     return tipOnScreen(captured, tipX) &&
                                            std::abs(tipX - target.x()) <= 2;
                                 }))
            << "tip at " << tipX << ", indicator centre at " << target.x();
        if (row.overshoot > 0)
        {
            EXPECT_EQ(available.right(), list->geometry().right());
        }
        list->hide();
    }
    w->hide();
}
