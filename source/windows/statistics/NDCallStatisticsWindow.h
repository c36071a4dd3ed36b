#pragma once
// The call statistics window: while a call is in progress it asks the client bridge once a
// second for the endpoint statistics (bandwidth, video, rate shaper, echo coupling, CPU and one
// table row per participant) and pings the media server every two seconds; it lets the user cap
// the video send and receive rates. It closes itself at the first tick that finds no call.
//
// Every question travels as an NDRequestResponseGetCallStatistics through SendRequest to the
// controller and the bridge; answers come back through OnResponse, which owns them. Operations
// 0, 1, 4 and 5 are new objects whose ownership passes with the signal. The bridge neither
// answers nor frees the limit changes (2 and 3): each change is a new object that the window
// writes before sending and never again, keeps, and frees when it is destroyed.
//
// GUI thread only, except the ping: its blocking SetHost and Ping run on a worker thread that the
// window owns, started on show and stopped (and waited for) on hide and in the destructor; each
// result comes back as a queued call and is dropped when a hide or a new show came in between.

#include <QSharedPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class NDRequestResponseGetCallStatistics;
class NDCallStatisticsWindowPrivate;
class QHideEvent;
class QShowEvent;
class QTimer;
class Ui_NDCallStatisticsWindow;

// The window's ticks, in milliseconds.
struct NDCallStatisticsWindowIntervals
{
    int statistics = 1000;
    int ping = 2000;
};

// The media-server ping of one show. The window makes one per show through its factory and
// calls it only from its worker thread, one call at a time; both calls may block.
class NDCallStatisticsPing
{
public:
    virtual ~NDCallStatisticsPing() = default;
    // The server address as the client reports it; true when a measurement can be made.
    virtual bool SetHost(const QString& address) = 0;
    // Milliseconds (0 or more), or a negative failure code.
    virtual double Ping() = 0;
};
using NDCallStatisticsPingFactory = std::function<std::shared_ptr<NDCallStatisticsPing>()>;

// One selectable video rate: kbps (-1 "Auto", the client chooses; 0 "Min") and its text.
struct NDVideoRateEntry
{
    int32_t value;
    QString text;
};

class NDCallStatisticsWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDCallStatisticsWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDCallStatisticsWindow() override;

    // Sends operation 4 (true) or 5.
    void EnableStatistics(bool enable);
    // Null: asks for the media server's address (operation 1). An answer: hands its address to
    // the ping and frees it.
    void RefreshServerName(NDRequestResponseGetCallStatistics* response);
    // Null: asks for the statistics (operation 0). An answer: shows it and frees it.
    void RefreshEndpointStatisitcs(NDRequestResponseGetCallStatistics* response);

    // Internal, for tests: the form, the two timers, the intervals and their replacement (running
    // timers take them at once), another ping factory (used from the next show on), the current
    // ping object and its state, and the limit requests the window holds.
    Ui_NDCallStatisticsWindow* GetForm() const { return ui; }
    QTimer* GetStatisticsTimer() const;
    QTimer* GetPingTimer() const;
    const NDCallStatisticsWindowIntervals& GetIntervals() const;
    void SetIntervalsForTest(const NDCallStatisticsWindowIntervals& values);
    void SetPingFactoryForTest(NDCallStatisticsPingFactory factory);
    std::shared_ptr<NDCallStatisticsPing> GetPing() const;
    bool HasPingHost() const;
    bool IsPingRunning() const;
    int GetLimitRequestCount() const;
    static const std::vector<NDVideoRateEntry>& SendRates();
    static const std::vector<NDVideoRateEntry>& ReceiveRates();

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    void TimeOut();
    void TimeOutPing();
    // Takes the answer over.
    void OnResponse(NDRequestResponse* response);
    void SetVideoSendMax(int index);
    void SetVideoRecvMax(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Centres the window in its screen's available area when its frame is not wholly inside.
    void KeepInsideAvailableArea();
    void StopAndClose();
    void ShowLimits(const NDRequestResponseGetCallStatistics& response);
    void ShowParticipants(const NDRequestResponseGetCallStatistics& response);
    void SendLimit(int operation, int index);
    void StartPingWorker();
    void StopPingWorker();
    void OnHostSet(quint64 generation, bool accepted);
    void OnPinged(quint64 generation, double result);

    Ui_NDCallStatisticsWindow* ui = nullptr;
    QSharedPointer<NDCallStatisticsWindowPrivate> d;
};
