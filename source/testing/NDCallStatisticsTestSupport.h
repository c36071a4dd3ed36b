#pragma once
// Test support of the call statistics window: a recording bridge that answers its statistics
// requests as the client bridge does (operations 0, 1, 4 and 5 with one answer each, from scripted
// values; 2 and 3 never, since they stay the window's), a scripted ping, and a harness of the real
// controller with its statistics window over that bridge.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest/QTest>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "NDCallStatisticsWindow.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "NDShellTestSupport.h"
#include "ui_NDCallStatisticsWindow.h"

class NDStatisticsTestBridge : public NDRecordingBridge
{
public:
    // A statistics request as the bridge's thread read it on arrival.
    struct Seen
    {
        int operation;
        int videoSendMax;
        int videoRecvMax;
        QPointer<NDRequestResponse> request;
    };

    // Fills every later operation-0 answer.
    void SetStatistics(std::function<void(NDRequestResponseGetCallStatistics&)> fill)
    {
        QMutexLocker locker(&scriptMutex);
        statistics = std::move(fill);
    }
    void SetServerAddress(const QString& address)
    {
        QMutexLocker locker(&scriptMutex);
        serverAddress = address;
    }
    // The operation's later requests come back with status 2, as a failed read does.
    void SetFailing(int operation, bool failing)
    {
        QMutexLocker locker(&scriptMutex);
        if (failing)
            failingOperations.insert(operation);
        else
            failingOperations.erase(operation);
    }

    std::vector<Seen> SeenRequests() const
    {
        QMutexLocker locker(&scriptMutex);
        return seen;
    }
    std::vector<int> SeenOperations() const
    {
        std::vector<int> operations;
        for (const Seen& entry : SeenRequests()) operations.push_back(entry.operation);
        return operations;
    }
    size_t SeenCount(int operation) const
    {
        size_t count = 0;
        for (const Seen& entry : SeenRequests()) count += entry.operation == operation ? 1 : 0;
        return count;
    }
    // Every request sent before this call has been read by the bridge.
    void Settle()
    {
        RunOnBridgeThread([] {});
    }

    // The statistics requests are answered here; every other one is kept as the recording
    // bridge keeps it.
    void OnIncomingRequest(NDRequestResponse* request) override
    {
        if (request != nullptr && request->GetRequestType() == ND_REQUEST_TYPE_GET_CALL_STATISTICS)
            HandleGetCallStatistics(static_cast<NDRequestResponseGetCallStatistics*>(request));
        else
            NDRecordingBridge::OnIncomingRequest(request);
    }

    void HandleGetCallStatistics(NDRequestResponseGetCallStatistics* request) override
    {
        std::function<void(NDRequestResponseGetCallStatistics&)> fill;
        QString address;
        bool failing = false;
        {
            QMutexLocker locker(&scriptMutex);
            seen.push_back({request->GetOperation(), request->GetVideoSendMax(),
                            request->GetVideoRecvMax(), QPointer<NDRequestResponse>(request)});
            fill = statistics;
            address = serverAddress;
            failing = failingOperations.count(request->GetOperation()) > 0;
        }
        const int operation = request->GetOperation();
        if (operation == 2 || operation == 3)
            return;
        if (failing)
        {
            request->SetStatus(2);
            SendResponse(request);
            return;
        }
        if (operation == 0 && fill)
            fill(*request);
        if (operation == 1)
            request->SetServerAddress(address);
        // The answers to 4 and 5 carry figures too, which the window must not read.
        if (operation == 4 || operation == 5)
            request->SetBandwidthSendTotalAvailable(777);
        request->SetStatus(1);
        SendResponse(request);
    }

private:
    mutable QMutex scriptMutex;
    std::function<void(NDRequestResponseGetCallStatistics&)> statistics;
    QString serverAddress = QStringLiteral("scip:127.0.0.1:5061;transport=tcp");
    std::set<int> failingOperations;
    std::vector<Seen> seen;
};

// A ping whose results come from a list (the last one repeats), taking the given time for each
// measurement or, when gated, waiting until the test opens the gate (at most 30 s). It records
// the thread of every call.
class NDScriptedStatisticsPing : public NDCallStatisticsPing
{
public:
    explicit NDScriptedStatisticsPing(std::deque<double> results, bool acceptHost = true)
        : results(std::move(results)), acceptHost(acceptHost)
    {
    }

    bool SetHost(const QString& address) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        hosts.push_back(address);
        threads.push_back(QThread::currentThread());
        return acceptHost;
    }
    double Ping() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(QThread::currentThread());
        }
        started.fetch_add(1);
        if (gated)
        {
            for (int i = 0; i < 3000 && !open.load(); ++i) QThread::msleep(10);
        }
        else if (sleepMs > 0)
        {
            QThread::msleep(static_cast<unsigned long>(sleepMs));
        }
        double result = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            result = results.empty() ? -7 : results.front();
            if (results.size() > 1)
                results.pop_front();
        }
        finished.fetch_add(1);
        return result;
    }

    std::vector<QString> Hosts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hosts;
    }
    std::vector<QThread*> Threads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> open{false};
    bool gated = false;
    int sleepMs = 0;

private:
    std::mutex mutex;
    std::deque<double> results;
    bool acceptHost;
    std::vector<QString> hosts;
    std::vector<QThread*> threads;
};

inline constexpr int kNDStatisticsWaitMs = 30000;
// Ticks that never come on their own: the test calls the slots.
inline const NDCallStatisticsWindowIntervals kNDStatisticsManualTicks{3600000, 3600000};

// The real controller over the answering bridge, with the controller's statistics window made,
// shown once and hidden again so that the test can set it up before its first shown run.
class NDStatisticsHarness
{
public:
    explicit NDStatisticsHarness(
        const NDCallStatisticsWindowIntervals& intervals = kNDStatisticsManualTicks)
        : liveBefore(NDRequestResponseLiveCount()),
          controller(
              new NDController(nullptr, [this] { return bridge = new NDStatisticsTestBridge; })),
          answers(controller, &NDController::SendStatisticsWindowResponse)
    {
        controller->OnShowStatisticsWindow();
        window = controller->GetStatisticsWindow();
        window->SetIntervalsForTest(intervals);
        // Hidden only once it is shown. On X a window manager that is slow to take the show's
        // map request maps the window after the hide all the same, and the hide's withdrawal,
        // which it takes later, then unmaps the window again behind the test's next show: that
        // show saw the window mapped and asked for nothing.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, kNDStatisticsWaitMs));
        window->hide();
        Quiesce();
        sent = std::make_unique<QSignalSpy>(window, &NDCallStatisticsWindow::SendRequest);
        seenBefore = bridge->SeenRequests().size();
    }
    ~NDStatisticsHarness()
    {
        Quiesce();
        std::vector<QPointer<NDRequestResponse>> every;
        for (const auto& entry : bridge->SeenRequests()) every.push_back(entry.request);
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Answered or held by the window: each is gone with it.
        for (const auto& request : every) EXPECT_TRUE(request.isNull());
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    NDStatisticsHarness(const NDStatisticsHarness&) = delete;
    NDStatisticsHarness& operator=(const NDStatisticsHarness&) = delete;

    Ui_NDCallStatisticsWindow& Ui() const { return *window->GetForm(); }

    // Everything sent has reached the bridge and every answer the window.
    void Quiesce()
    {
        bridge->Settle();
        EXPECT_TRUE(NDTestWaitUntil(
            [&]
            {
                bridge->Settle();
                return answers.count() >= static_cast<int>(Answerable());
            },
            kNDStatisticsWaitMs));
    }
    size_t Answerable() const
    {
        size_t count = 0;
        for (const int operation : bridge->SeenOperations())
            count += operation != 2 && operation != 3 ? 1 : 0;
        return count;
    }
    // The operations the window sent since the harness was ready, as they were at the emission.
    std::vector<int> SentOperations() const
    {
        // Kept in emission order, not by address: a freed request's address is soon reused.
        EXPECT_EQ(static_cast<size_t>(sent->count()), operationsAtEmission.size());
        return operationsAtEmission;
    }
    std::vector<NDStatisticsTestBridge::Seen> SeenSinceReady() const
    {
        const auto all = bridge->SeenRequests();
        return {all.begin() + static_cast<long>(seenBefore), all.end()};
    }
    std::vector<int> SeenOperationsSinceReady() const
    {
        std::vector<int> operations;
        for (const auto& entry : SeenSinceReady()) operations.push_back(entry.operation);
        return operations;
    }
    // Sends one statistics tick and waits for its answer.
    bool TickAndWait()
    {
        const int before = answers.count();
        window->TimeOut();
        return NDTestWaitUntil([&] { return answers.count() > before; }, kNDStatisticsWaitMs);
    }
    void ShowInCall()
    {
        controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL);
        controller->OnShowStatisticsWindow();
        // The answers to 1 and 4.
        Quiesce();
    }

    const int liveBefore;
    NDStatisticsTestBridge* bridge = nullptr;
    NDController* controller;
    NDCallStatisticsWindow* window = nullptr;
    QSignalSpy answers;
    std::unique_ptr<QSignalSpy> sent;
    std::vector<int> operationsAtEmission;
    size_t seenBefore = 0;
};

// Records every request's operation as the window emits it.
inline void NDStatisticsWatchOperations(NDStatisticsHarness& h)
{
    QObject::connect(
        h.window, &NDCallStatisticsWindow::SendRequest, h.window,
        [&h](NDRequestResponse* request)
        {
            h.operationsAtEmission.push_back(
                static_cast<NDRequestResponseGetCallStatistics*>(request)->GetOperation());
        });
}

inline std::shared_ptr<NDScriptedStatisticsPing> NDStatisticsScriptedPings(
    NDStatisticsHarness& h, std::deque<double> results, bool acceptHost = true)
{
    auto ping = std::make_shared<NDScriptedStatisticsPing>(std::move(results), acceptHost);
    h.window->SetPingFactoryForTest([ping] { return ping; });
    return ping;
}

inline QString NDStatisticsLabel(NDStatisticsHarness& h, const char* name)
{
    auto* label = h.window->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}
