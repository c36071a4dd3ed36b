#pragma once
// A call window over a controller with the recording bridge, for the sharing and video-area
// tests: screens of the test's choosing for the window's placement (NDScreenGeometry) and for the
// share list the window makes (the same rectangles as the client library would report them), the
// requests the window sends kept and freed by the harness, the window shown at a chosen geometry
// and every message gone at the end.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <vector>

#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDCallWindowState.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDPreferencesWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestTypes.h"
#include "NDScreenAppShareManagerBase.h"
#include "NDScreenGeometry.h"
#include "NDTestSupport.h"

// One screen as the client library lists it: its id (1-based), top left and logical size.
struct NDShareTestScreen
{
    int id;
    QRect logical;
};

// The screens and windows a test lists; nothing read from the system.
class NDShareTestList : public NDScreenAppShareManagerBase
{
public:
    NDShareTestList(std::vector<NDShareTestScreen> screens, std::vector<NDSharedApp> apps = {})
        : screens(std::move(screens)), apps(std::move(apps))
    {
    }
    void PopulateAppScreens() override
    {
        for (const NDShareTestScreen& screen : screens)
            AddScreen(NDSharedScreen(QString(), screen.logical.width(), screen.logical.height(),
                                     screen.logical.x(), screen.logical.y(), screen.id,
                                     screen.logical.width(), screen.logical.height()));
        for (const NDSharedApp& app : apps) AddApp(app);
    }
    void PopulateAppIcon(const NDSharedApplication&, NDSharedApp&) override {}

private:
    std::vector<NDShareTestScreen> screens;
    std::vector<NDSharedApp> apps;
};

// A request the window sent, as the tests compare it: type, action or mode, window handle or
// width, and the share flags or height.
struct NDShareSent
{
    int type;
    int kind;
    int value;
    int extra;
    bool operator==(const NDShareSent& other) const
    {
        return type == other.type && kind == other.kind && value == other.value &&
               extra == other.extra;
    }
};

inline std::ostream& operator<<(std::ostream& out, const NDShareSent& sent)
{
    return out << "{" << sent.type << ", " << sent.kind << ", " << sent.value << ", " << sent.extra
               << "}";
}

inline NDShareSent NDShareDescribe(NDRequestResponse* request)
{
    const int type = request->GetRequestType();
    switch (type)
    {
        case ND_REQUEST_TYPE_SCREEN_SHARING_ACTION:
        {
            auto* action = static_cast<NDRequestResponseScreenSharingAction*>(request);
            // Share screen 1, single-screen mode 2.
            const int flags =
                (action->IsShareScreen() ? 1 : 0) | (action->IsSingleScreenMode() ? 2 : 0);
            return {type, action->GetAction(), int(action->GetWindowHandle()), flags};
        }
        case ND_REQUEST_TYPE_SET_PREVIEW_MODE:
            return {type, static_cast<NDRequestResponsePreviewMode*>(request)->GetPreviewMode(), 0,
                    0};
        case ND_REQUEST_TYPE_RESIZE_VIDEO:
        {
            auto* resize = static_cast<NDRequestResponseResizeVideo*>(request);
            return {type, 0, resize->GetWidth(), resize->GetHeight()};
        }
        default:
            return {type, 0, 0, 0};
    }
}

class NDCallWindowShareHarness
{
public:
    NDCallWindowShareHarness(std::vector<NDScreenGeometryScreen> placement,
                             std::vector<NDShareTestScreen> listed,
                             QRect geometry = QRect(100, 100, 1000, 700))
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [] { return new NDRecordingBridge; })),
          window(new NDCallWindow(nullptr, controller)),
          requests(window, &NDCallWindow::SendRequest),
          screens(std::move(listed))
    {
        NDScreenGeometry::SetScreensForTest(
            QVector<NDScreenGeometryScreen>(placement.begin(), placement.end()));
        NDCallWindowIntervals shortened;
        shortened.showFloatingToolbarAfterStart = 60000;
        shortened.showParticipantsAfterStart = 60000;
        shortened.restoreSelfView = 60000;
        window->SetIntervalsForTest(shortened);
        window->SetShareListFactoryForTest(
            [this]
            { return QSharedPointer<NDScreenAppShareManagerBase>(new NDShareTestList(screens)); });
        window->setGeometry(geometry);
    }
    ~NDCallWindowShareHarness()
    {
        FreeRequests();
        delete window.data();
        delete controller->GetConfigurationWindow();
        delete controller->GetPreferencesWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
        NDScreenGeometry::SetScreensForTest({});
    }
    NDCallWindowShareHarness(const NDCallWindowShareHarness&) = delete;
    NDCallWindowShareHarness& operator=(const NDCallWindowShareHarness&) = delete;

    // The window is shown and its conference active (the floating toolbar and the button records
    // exist); what that sends is dropped.
    void ShowActive()
    {
        window->show();
        window->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
        QCoreApplication::processEvents();
        FreeRequests();
    }
    std::vector<NDShareSent> Sent(int type = -1) const
    {
        std::vector<NDShareSent> sent;
        for (const auto& arguments : requests)
        {
            const NDShareSent one = NDShareDescribe(arguments.at(0).value<NDRequestResponse*>());
            if (type < 0 || one.type == type)
                sent.push_back(one);
        }
        return sent;
    }
    // The sent request at the index, taken from the harness (the caller owns it).
    NDRequestResponse* Take(int index)
    {
        NDRequestResponse* request = requests.at(index).at(0).value<NDRequestResponse*>();
        requests.removeAt(index);
        return request;
    }
    void FreeRequests()
    {
        for (const auto& arguments : requests) delete arguments.at(0).value<NDRequestResponse*>();
        requests.clear();
    }
    uint Remembered(uint id) const
    {
        NDCallWindow::NDToolBarButtonState record;
        return window->GetButtonState(id, record) ? record.state : 9999;
    }
    void Remember(uint id, uint state)
    {
        NDCallWindow::NDToolBarButtonState record;
        ASSERT_TRUE(window->GetButtonState(id, record)) << id;
        record.state = state;
        window->SetButtonState(id, record);
    }
    // A share notification from the bridge, handed to the window as the bridge's answers are.
    void Notify(int action, const QString& uri, const QString& name, bool own = false)
    {
        auto* notification = new NDRequestResponseScreenSharingAction;
        notification->SetAction(action);
        notification->SetParticipantUri(uri);
        notification->SetShareName(name);
        notification->SetOwnShare(own);
        window->OnResponse(notification);
    }
    // Runs the event loop until the condition holds or 20 s passed.
    static bool WaitFor(const std::function<bool()>& condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition())
        {
            if (clock.elapsed() > 20000)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    int liveBefore;
    NDController* controller;
    QPointer<NDCallWindow> window;
    QSignalSpy requests;
    std::vector<NDShareTestScreen> screens;
    NDTestEnglishCatalogue catalogue;
};
