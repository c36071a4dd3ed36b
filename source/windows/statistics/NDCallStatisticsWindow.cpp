#include "NDCallStatisticsWindow.h"

#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include "NDCallStatisticsWindowCPUGuage.h"
#include "NDLog.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "linux/NDPing.h"
#include "ui_NDCallStatisticsWindow.h"

namespace
{
// The program's ping: the shell's ICMP echo.
class NDCallStatisticsEchoPing : public NDCallStatisticsPing
{
public:
    bool SetHost(const QString& address) override { return ping.SetHost(address); }
    double Ping() override { return ping.Ping(); }

private:
    NDPing ping;
};

const QStringList& NDStatisticsColumnTitles()
{
    static const QStringList titles = {QStringLiteral("Display Name"), QStringLiteral("WxH"),
                                       QStringLiteral("V Rx Kbps"),    QStringLiteral("A Rx Kbps"),
                                       QStringLiteral("FIRs"),         QStringLiteral("NACKs"),
                                       QStringLiteral("FPS Rx/Dc/Rn"), QStringLiteral("URI")};
    return titles;
}

constexpr int kNDStatisticsColumnWidths[] = {130, 70, 80, 90, 60, 55, 100, 150};

// The fields hold 32-bit words; all but three are unsigned.
QString NDUnsignedText(int value)
{
    return QString::number(static_cast<quint32>(value));
}

QString NDPingText(double result)
{
    const int milliseconds = static_cast<int>(result);
    if (milliseconds > 0)
        return QString::number(milliseconds);
    if (milliseconds == 0)
        return QStringLiteral("< 1");
    return QStringLiteral("--");
}

// The index of the first entry with the value, 0 ("Auto") when there is none.
int NDRateIndexOf(const std::vector<NDVideoRateEntry>& rates, int value)
{
    for (size_t i = 0; i < rates.size(); ++i)
        if (rates[i].value == value)
            return static_cast<int>(i);
    return 0;
}
}  // namespace

class NDCallStatisticsWindowPrivate
{
public:
    NDCallStatisticsWindowPrivate() = default;
    ~NDCallStatisticsWindowPrivate()
    {
        for (NDRequestResponseGetCallStatistics* request : limitRequests) delete request;
    }
    NDCallStatisticsWindowPrivate(const NDCallStatisticsWindowPrivate&) = delete;
    NDCallStatisticsWindowPrivate& operator=(const NDCallStatisticsWindowPrivate&) = delete;

    QTableWidget* table = nullptr;
    QGroupBox* tableGroupBox = nullptr;
    QStringList columnTitles;
    std::vector<NDVideoRateEntry> sendRates;
    std::vector<NDVideoRateEntry> receiveRates;
    QSharedPointer<QTimer> statisticsTimer;
    QSharedPointer<QTimer> pingTimer;
    std::shared_ptr<NDCallStatisticsPing> ping;
    bool pingHost = false;
    // Every limit change sent, oldest first: the bridge may still be reading any of them.
    std::vector<NDRequestResponseGetCallStatistics*> limitRequests;
    bool limitChange = false;

    NDCallStatisticsWindowIntervals intervals;
    NDCallStatisticsPingFactory pingFactory = []
    { return std::make_shared<NDCallStatisticsEchoPing>(); };
    QThread pingThread;
    // Lives in pingThread while it runs, deleted as that thread ends.
    QObject* pingWorker = nullptr;
    // Changes on every show and hide; a result of an older one is dropped.
    quint64 pingGeneration = 0;
    bool pingRunning = false;
};

NDCallStatisticsWindow::NDCallStatisticsWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui_NDCallStatisticsWindow)
{
    ui->setupUi(this);
    d = QSharedPointer<NDCallStatisticsWindowPrivate>::create();
    d->pingThread.setObjectName(QStringLiteral("ND-Statistics Ping"));

    d->table = ui->tableParticipants;
    d->tableGroupBox = ui->groupBox_Participants;
    d->columnTitles = NDStatisticsColumnTitles();
    d->table->setRowCount(1);
    d->table->setColumnCount(d->columnTitles.size());
    d->table->setHorizontalHeaderLabels(d->columnTitles);
    for (int column = 0; column < d->columnTitles.size(); ++column)
        d->table->setColumnWidth(column, kNDStatisticsColumnWidths[column]);
    d->table->verticalHeader()->setVisible(false);
    d->table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->table->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->table->setSelectionMode(QAbstractItemView::SingleSelection);
    d->table->setShowGrid(false);

    // Filled before the selectors are connected, so that no limit request goes out.
    d->sendRates = SendRates();
    d->receiveRates = ReceiveRates();
    for (const NDVideoRateEntry& entry : d->sendRates) ui->comboVideoSend->addItem(entry.text);
    for (const NDVideoRateEntry& entry : d->receiveRates) ui->comboVideoRecv->addItem(entry.text);

    d->statisticsTimer = QSharedPointer<QTimer>::create(this);
    connect(d->statisticsTimer.data(), &QTimer::timeout, this, &NDCallStatisticsWindow::TimeOut);
    d->pingTimer = QSharedPointer<QTimer>::create(this);
    connect(d->pingTimer.data(), &QTimer::timeout, this, &NDCallStatisticsWindow::TimeOutPing);

    connect(ui->comboVideoSend, &QComboBox::currentIndexChanged, this,
            &NDCallStatisticsWindow::SetVideoSendMax);
    connect(ui->comboVideoRecv, &QComboBox::currentIndexChanged, this,
            &NDCallStatisticsWindow::SetVideoRecvMax);
}

NDCallStatisticsWindow::~NDCallStatisticsWindow()
{
    d->statisticsTimer->stop();
    d->pingTimer->stop();
    StopPingWorker();
    delete ui;
}

const std::vector<NDVideoRateEntry>& NDCallStatisticsWindow::SendRates()
{
    static const std::vector<NDVideoRateEntry> rates = {
        {-1, QStringLiteral("Auto")},      {2000, QStringLiteral("2 Mbps")},
        {1000, QStringLiteral("1 Mbps")},  {600, QStringLiteral("600 Kbps")},
        {400, QStringLiteral("400 Kbps")}, {200, QStringLiteral("200 Kbps")},
        {100, QStringLiteral("100 Kbps")}, {0, QStringLiteral("Min")}};
    return rates;
}

const std::vector<NDVideoRateEntry>& NDCallStatisticsWindow::ReceiveRates()
{
    static const std::vector<NDVideoRateEntry> rates = {
        {-1, QStringLiteral("Auto")},      {2000, QStringLiteral("2 Mbps")},
        {1000, QStringLiteral("1 Mbps")},  {600, QStringLiteral("600 Kbps")},
        {300, QStringLiteral("300 Kbps")}, {0, QStringLiteral("Min")}};
    return rates;
}

QTimer* NDCallStatisticsWindow::GetStatisticsTimer() const
{
    return d->statisticsTimer.data();
}

QTimer* NDCallStatisticsWindow::GetPingTimer() const
{
    return d->pingTimer.data();
}

const NDCallStatisticsWindowIntervals& NDCallStatisticsWindow::GetIntervals() const
{
    return d->intervals;
}

void NDCallStatisticsWindow::SetIntervalsForTest(const NDCallStatisticsWindowIntervals& values)
{
    d->intervals = values;
    d->statisticsTimer->setInterval(values.statistics);
    d->pingTimer->setInterval(values.ping);
}

void NDCallStatisticsWindow::SetPingFactoryForTest(NDCallStatisticsPingFactory factory)
{
    d->pingFactory = std::move(factory);
}

std::shared_ptr<NDCallStatisticsPing> NDCallStatisticsWindow::GetPing() const
{
    return d->ping;
}

bool NDCallStatisticsWindow::HasPingHost() const
{
    return d->pingHost;
}

bool NDCallStatisticsWindow::IsPingRunning() const
{
    return d->pingRunning;
}

int NDCallStatisticsWindow::GetLimitRequestCount() const
{
    return static_cast<int>(d->limitRequests.size());
}

void NDCallStatisticsWindow::showEvent(QShowEvent* event)
{
    if (event != nullptr && !event->spontaneous())
        KeepInsideAvailableArea();
    ui->CPUWidget->Reset();
    d->statisticsTimer->start(d->intervals.statistics);
    d->pingTimer->start(d->intervals.ping);
    StartPingWorker();
    d->ping = d->pingFactory();
    d->pingHost = false;
    RefreshServerName(nullptr);
    EnableStatistics(true);
}

void NDCallStatisticsWindow::KeepInsideAvailableArea()
{
    // The window keeps its place between shows; panels and trays may have come since, or the
    // user left it partly off the screen. The frame is known once the window manager framed it.
    const QRect frame = frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    if (area.contains(frame))
        return;
    move(area.x() + qMax(0, (area.width() - frame.width()) / 2),
         area.y() + qMax(0, (area.height() - frame.height()) / 2));
}

void NDCallStatisticsWindow::hideEvent(QHideEvent*)
{
    d->statisticsTimer->stop();
    d->pingTimer->stop();
    StopPingWorker();
    EnableStatistics(false);
}

void NDCallStatisticsWindow::StopAndClose()
{
    d->statisticsTimer->stop();
    d->pingTimer->stop();
    close();
}

void NDCallStatisticsWindow::TimeOut()
{
    if (!NDIsInCallActionState(actionState))
    {
        StopAndClose();
        return;
    }
    RefreshEndpointStatisitcs(nullptr);
}

void NDCallStatisticsWindow::TimeOutPing()
{
    if (!NDIsInCallActionState(actionState))
    {
        StopAndClose();
        return;
    }
    if (!d->pingHost || !d->ping)
    {
        ui->labelVideoPing->setText(QStringLiteral("--"));
        return;
    }
    // One measurement at a time: a server that does not answer takes a second.
    if (d->pingRunning || d->pingWorker == nullptr)
        return;
    d->pingRunning = true;
    const quint64 generation = d->pingGeneration;
    QMetaObject::invokeMethod(
        d->pingWorker,
        [this, ping = d->ping, generation]
        {
            const double result = ping->Ping();
            QMetaObject::invokeMethod(
                this, [this, generation, result] { OnPinged(generation, result); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void NDCallStatisticsWindow::OnPinged(quint64 generation, double result)
{
    if (generation != d->pingGeneration)
        return;
    d->pingRunning = false;
    ui->labelVideoPing->setText(NDPingText(result));
}

void NDCallStatisticsWindow::OnHostSet(quint64 generation, bool accepted)
{
    if (generation != d->pingGeneration)
        return;
    d->pingHost = accepted;
}

void NDCallStatisticsWindow::StartPingWorker()
{
    StopPingWorker();
    d->pingWorker = new QObject;
    d->pingWorker->moveToThread(&d->pingThread);
    connect(&d->pingThread, &QThread::finished, d->pingWorker, &QObject::deleteLater);
    d->pingThread.start();
}

void NDCallStatisticsWindow::StopPingWorker()
{
    ++d->pingGeneration;
    d->pingRunning = false;
    if (d->pingWorker == nullptr)
        return;
    // Waits for a measurement under way (at most the ping's one-second reply time-out); what
    // was queued behind it goes with the worker.
    d->pingThread.quit();
    d->pingThread.wait();
    d->pingWorker = nullptr;
}

void NDCallStatisticsWindow::EnableStatistics(bool enable)
{
    const int operation = enable ? 4 : 5;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting enabledDisabled=%1").arg(operation));
    emit SendRequest(new NDRequestResponseGetCallStatistics(operation));
}

void NDCallStatisticsWindow::RefreshServerName(NDRequestResponseGetCallStatistics* response)
{
    if (response == nullptr)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting host name"));
        emit SendRequest(new NDRequestResponseGetCallStatistics(1));
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received host for ping"));
    if (d->ping && d->pingWorker != nullptr)
    {
        // Name resolution may block: it runs on the worker too.
        const quint64 generation = d->pingGeneration;
        QMetaObject::invokeMethod(
            d->pingWorker,
            [this, ping = d->ping, address = response->GetServerAddress(), generation]
            {
                const bool accepted = ping->SetHost(address);
                QMetaObject::invokeMethod(
                    this, [this, generation, accepted] { OnHostSet(generation, accepted); },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
    delete response;
}

void NDCallStatisticsWindow::RefreshEndpointStatisitcs(NDRequestResponseGetCallStatistics* response)
{
    if (response == nullptr)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting number of particpants"));
        emit SendRequest(new NDRequestResponseGetCallStatistics(0));
        return;
    }
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("Received data with which to update number of particpants"));
    const NDRequestResponseGetCallStatistics& r = *response;
    ui->labelBandwidthSendTotalAvailable->setText(
        NDUnsignedText(r.GetBandwidthSendTotalAvailable()));
    ui->labelBandwidthSendTotalActual->setText(NDUnsignedText(r.GetBandwidthSendTotalActual()));
    ui->labelBandwidthSendVideoActual->setText(NDUnsignedText(r.GetBandwidthSendVideoActual()));
    ui->labelBandwidthSendAudioActual->setText(NDUnsignedText(r.GetBandwidthSendAudioActual()));
    ui->labelBandwidthSendAppActual->setText(NDUnsignedText(r.GetBandwidthSendAppActual()));
    ui->labelBandwidthReceiveTotalAvailable->setText(
        NDUnsignedText(r.GetBandwidthReceiveTotalAvailable()));
    ui->labelBandwidthReceiveTotalActual->setText(
        NDUnsignedText(r.GetBandwidthReceiveTotalActual()));
    ui->labelBandwidthReceiveVideoActual->setText(
        NDUnsignedText(r.GetBandwidthReceiveVideoActual()));
    ui->labelBandwidthReceiveAudioActual->setText(
        NDUnsignedText(r.GetBandwidthReceiveAudioActual()));
    ui->labelBandwidthReceiveAppActual->setText(NDUnsignedText(r.GetBandwidthReceiveAppActual()));

    ShowLimits(r);

    ui->labelVideoResolution->setText(NDUnsignedText(r.GetVideoEncodeWidth()) +
                                      QStringLiteral(" x ") +
                                      NDUnsignedText(r.GetVideoEncodeHeight()));
    ui->labelVideoFps->setText(NDUnsignedText(r.GetVideoFrameRate1()) + QLatin1Char('/') +
                               NDUnsignedText(r.GetVideoFrameRate2()) + QLatin1Char('/') +
                               NDUnsignedText(r.GetVideoFrameRate3()));
    ui->labelVideoIFrame->setText(NDUnsignedText(r.GetVideoIFrames()));
    ui->labelVideoFIRs->setText(NDUnsignedText(r.GetVideoFirs()));
    ui->labelVideoNacks->setText(NDUnsignedText(r.GetVideoNacks()));
    ui->labelVideoRtt->setText(NDUnsignedText(r.GetVideoRtt()));
    ui->labelVideoLayers->setText(NDUnsignedText(r.GetVideoEncoderLayers2()) + QLatin1Char('/') +
                                  NDUnsignedText(r.GetVideoEncoderLayers1()));

    ui->labelRateShaperVideoNormalDelay->setText(NDUnsignedText(r.GetRateShaperVideoNormalDelay()));
    ui->labelRateShaperVideoNormalPacket->setText(
        NDUnsignedText(r.GetRateShaperVideoNormalPacket()));
    ui->labelRateShaperVideoNormalFrms->setText(NDUnsignedText(r.GetRateShaperVideoNormalFrms()));
    ui->labelRateShaperVideoNormalDrop->setText(NDUnsignedText(r.GetRateShaperVideoNormalDrop()));
    ui->labelRateShaperAppNormalDelay->setText(NDUnsignedText(r.GetRateShaperAppNormalDelay()));
    ui->labelRateShaperAppNormalPacket->setText(NDUnsignedText(r.GetRateShaperAppNormalPacket()));
    ui->labelRateShaperAppNormalFrms->setText(NDUnsignedText(r.GetRateShaperAppNormalFrms()));
    ui->labelRateShaperAppNormalDrop->setText(NDUnsignedText(r.GetRateShaperAppNormalDrop()));
    ui->labelRateShaperVideoRetransmitDelay->setText(
        NDUnsignedText(r.GetRateShaperVideoRetransmitDelay()));
    ui->labelRateShaperVideoRetransmitPacket->setText(
        NDUnsignedText(r.GetRateShaperVideoRetransmitPacket()));
    ui->labelRateShaperAppRetransmitDelay->setText(
        NDUnsignedText(r.GetRateShaperAppRetransmitDelay()));
    ui->labelRateShaperAppRetransmitPacket->setText(
        NDUnsignedText(r.GetRateShaperAppRetransmitPacket()));

    ui->labelAudioEchoCoupling->setText(QString::number(r.GetAudioEchoCoupling()));
    ui->CPUWidget->SetValue(r.GetCpuUtilization());
    ShowParticipants(r);
    delete response;
}

void NDCallStatisticsWindow::ShowLimits(const NDRequestResponseGetCallStatistics& response)
{
    if (d->limitChange)
        return;
    auto follow = [](QComboBox* box, const std::vector<NDVideoRateEntry>& rates, int reported)
    {
        const int index = qMax(box->currentIndex(), 0);
        const int selected = rates[static_cast<size_t>(index)].value;
        if (selected == reported)
            return;
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(NDRateIndexOf(rates, reported));
    };
    follow(ui->comboVideoSend, d->sendRates, response.GetVideoSendMax());
    follow(ui->comboVideoRecv, d->receiveRates, response.GetVideoRecvMax());
}

void NDCallStatisticsWindow::ShowParticipants(const NDRequestResponseGetCallStatistics& response)
{
    const int count = response.GetParticipantCount();
    d->tableGroupBox->setTitle(QStringLiteral("Number of participants:") + QString::number(count));
    d->table->setRowCount(count);
    for (int row = 0; row < count; ++row)
    {
        const QSharedPointer<NDParticipantStatistics> record =
            response.GetParticipantStatistics(row);
        if (!record)
            continue;
        // The record's numbers: width, height, video and audio kbps, FIRs, NACKs, frame rates
        // received, decoded and displayed.
        auto number = [&record](int i) { return NDUnsignedText(record->GetValue(i)); };
        const QString cells[] = {
            record->GetName(),
            number(0) + QLatin1Char('x') + number(1),
            number(2),
            number(3),
            number(4),
            number(5),
            number(6) + QLatin1Char('/') + number(7) + QLatin1Char('/') + number(8),
            record->GetAddress()};
        for (int column = 0; column < 8; ++column)
            d->table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

void NDCallStatisticsWindow::OnResponse(NDRequestResponse* response)
{
    if (response == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL response received"));
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Response received"));
    auto* statistics = dynamic_cast<NDRequestResponseGetCallStatistics*>(response);
    // A failed read comes back with status 2: nothing in it to show.
    if (statistics == nullptr || statistics->GetStatus() == 2)
    {
        delete response;
        return;
    }
    switch (statistics->GetOperation())
    {
        case 0:
            RefreshEndpointStatisitcs(statistics);
            return;
        case 1:
            RefreshServerName(statistics);
            return;
        default:
            delete response;
            return;
    }
}

void NDCallStatisticsWindow::SetVideoSendMax(int index)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting video send max"));
    SendLimit(3, index);
}

void NDCallStatisticsWindow::SetVideoRecvMax(int index)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting video recv max"));
    SendLimit(2, index);
}

void NDCallStatisticsWindow::SendLimit(int operation, int index)
{
    const std::vector<NDVideoRateEntry>& rates = operation == 3 ? d->sendRates : d->receiveRates;
    if (index < 0 || index >= static_cast<int>(rates.size()))
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Invalid index"));
        return;
    }
    d->limitChange = true;
    // A request of its own per change: the bridge reads it later on its thread, and a shared one
    // rewritten meanwhile would lose this change.
    auto* request = new NDRequestResponseGetCallStatistics(operation);
    if (operation == 3)
        request->SetVideoSendMax(rates[index].value);
    else
        request->SetVideoRecvMax(rates[index].value);
    d->limitRequests.push_back(request);
    emit SendRequest(request);
    d->limitChange = false;
}
