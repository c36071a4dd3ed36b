#include "NDControllerSettings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QVariant>
#include <QVector>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "NDLog.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"

namespace
{
using Configuration = NDRequestResponseGetOrUpdateConfiguration;

// How a field is compared and written into a change line.
enum class FieldKind
{
    Number,   // int, decimal
    Flag,     // bool, 0 or 1
    Real,     // float, QString::arg(double); NaN never equals
    Text,     // exact text
    Address,  // text that may be a URL: its user information is written as "***"
    Secret,   // never written: "from XXXX to YYYY"
};

struct Field
{
    const char* name;
    FieldKind kind;
    QVariant (*get)(const Configuration&);
    void (*set)(Configuration&, const QVariant&);
};

#define ND_FIELD(field, kind)                                                                     \
    Field                                                                                         \
    {                                                                                             \
#field, FieldKind::kind,                                                                  \
            [](const Configuration& c)                                                            \
        { return QVariant::fromValue(c.Get##field()); }, [](Configuration & c, const QVariant& v) \
        { c.Set##field(v.value<std::decay_t<decltype(c.Get##field())>>()); }                      \
    }

// The status section in the order of comparison.
const Field kStatusFields[] = {
    ND_FIELD(StatusCurrentUserInfo, Text),
    ND_FIELD(StatusCurrentConferenceTitle, Text),
    ND_FIELD(StatusCurrentConferenceType, Number),
    ND_FIELD(StatusCurrentConferenceNabroRouter, Text),
    ND_FIELD(StatusCurrentConferenceHDResolution, Real),
    ND_FIELD(StatusCurrentUsingWebProxy, Flag),
    ND_FIELD(StatusCurrentUsingNabroProxy, Flag),
    ND_FIELD(StatusCurrentSecureConnectionState, Number),
};

const Field kNetworkFields[] = {
    ND_FIELD(NetworkHomeServerAndPort, Address),
    ND_FIELD(NetworkMediaPortRangeFrom, Number),
    ND_FIELD(NetworkMediaPortRangeTo, Number),
    ND_FIELD(NetworkValidateServerCertificate, Flag),
    ND_FIELD(NetworkAlwaysUseNabroProxy, Flag),
    ND_FIELD(NetworkUseSettingsFromOS, Flag),
    ND_FIELD(NetworkWebProxyUsername, Text),
    ND_FIELD(NetworkWebProxyPassword, Secret),
    ND_FIELD(NetworkProxyserverAddress, Address),
    ND_FIELD(NetworkProxyServerPort, Number),
    ND_FIELD(NetworkAutomaticConfigurationScript, Address),
    ND_FIELD(NetworkAutomaticallyDetectSettings, Flag),
    ND_FIELD(NetworkUseAutomaticConfigurationScript, Flag),
    ND_FIELD(NetworkUseProxyServer, Flag),
    ND_FIELD(NetworkHomeServerPassword, Secret),
};

// The devices answer: the selection mode before the lists, the rest after them.
const Field kDevicesFieldsBeforeLists[] = {
    ND_FIELD(DeviceSelectionMode, Number),
};
const Field kDevicesFieldsAfterLists[] = {
    ND_FIELD(DevicesSelectedMicrophone, Number),      ND_FIELD(DevicesSelectedSpeaker, Number),
    ND_FIELD(DevicesSelectedCamera, Number),          ND_FIELD(DevicesEchoCancellation, Flag),
    ND_FIELD(DevicesAutoAdjustMicrophoneLevel, Flag),
};

const Field kVideoFields[] = {
    ND_FIELD(VideoBestQuality, Flag),    ND_FIELD(VideoBestFrameRate, Flag),
    ND_FIELD(VideoBestResolution, Flag), ND_FIELD(VideoLimitedBandwidth, Flag),
    ND_FIELD(Video360p30, Flag),         ND_FIELD(Video450p30, Flag),
    ND_FIELD(Video720p15, Flag),         ND_FIELD(Video720p30, Flag),
    ND_FIELD(Video1080p30, Flag),
};

const Field kOptionsFields[] = {
    ND_FIELD(OptionsAutoAnswerEnabled, Flag),
    ND_FIELD(OptionsPlayToneForParticipants, Flag),
    ND_FIELD(OptionsShowParticipantName, Flag),
    ND_FIELD(OptionsStartConferenceFullScreen, Flag),
    ND_FIELD(OptionsAlwaysDisplayToolbar, Flag),
    ND_FIELD(OptionsRingingDeviceName, Text),
    ND_FIELD(DevicesAutoAdjustMicrophoneLevel, Flag),
};

// What a save is compared on before it leaves; the web-proxy user name is masked here too.
const Field kSaveFields[] = {
    ND_FIELD(DeviceSelectionMode, Number),
    ND_FIELD(NetworkMediaPortRangeFrom, Number),
    ND_FIELD(NetworkMediaPortRangeTo, Number),
    ND_FIELD(NetworkValidateServerCertificate, Flag),
    ND_FIELD(NetworkAlwaysUseNabroProxy, Flag),
    ND_FIELD(NetworkUseSettingsFromOS, Flag),
    ND_FIELD(NetworkWebProxyUsername, Secret),
    ND_FIELD(NetworkWebProxyPassword, Secret),
    ND_FIELD(NetworkProxyserverAddress, Address),
    ND_FIELD(NetworkProxyServerPort, Number),
    ND_FIELD(NetworkAutomaticConfigurationScript, Address),
    ND_FIELD(NetworkAutomaticallyDetectSettings, Flag),
    ND_FIELD(NetworkUseAutomaticConfigurationScript, Flag),
    ND_FIELD(NetworkUseProxyServer, Flag),
    ND_FIELD(DevicesSelectedMicrophone, Number),
    ND_FIELD(DevicesSelectedSpeaker, Number),
    ND_FIELD(DevicesSelectedCamera, Number),
    ND_FIELD(DevicesEchoCancellation, Flag),
    ND_FIELD(OSEchoCancellation, Flag),
    ND_FIELD(DevicesAutoAdjustMicrophoneLevel, Flag),
    ND_FIELD(Video360p30, Flag),
    ND_FIELD(Video450p30, Flag),
    ND_FIELD(Video720p15, Flag),
    ND_FIELD(Video720p30, Flag),
    ND_FIELD(Video1080p30, Flag),
    ND_FIELD(VideoBestFrameRate, Flag),
    ND_FIELD(VideoBestQuality, Flag),
    ND_FIELD(VideoBestResolution, Flag),
    ND_FIELD(VideoLimitedBandwidth, Flag),
    ND_FIELD(OptionsAutoAnswerEnabled, Flag),
    ND_FIELD(OptionsPlayToneForParticipants, Flag),
    ND_FIELD(OptionsShowParticipantName, Flag),
    ND_FIELD(OptionsStartConferenceFullScreen, Flag),
    ND_FIELD(OptionsAlwaysDisplayToolbar, Flag),
    ND_FIELD(OptionsRingingDeviceName, Text),
};
#undef ND_FIELD

bool Equal(FieldKind kind, const QVariant& a, const QVariant& b)
{
    switch (kind)
    {
        case FieldKind::Number:
            return a.toInt() == b.toInt();
        case FieldKind::Flag:
            return a.toBool() == b.toBool();
        case FieldKind::Real:
            return a.toFloat() == b.toFloat();  // NaN on either side: unequal
        case FieldKind::Text:
        case FieldKind::Address:
        case FieldKind::Secret:
            return a.toString() == b.toString();
    }
    return false;
}

QString ValueText(FieldKind kind, const QVariant& value)
{
    switch (kind)
    {
        case FieldKind::Number:
            return QString::number(value.toInt());
        case FieldKind::Flag:
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case FieldKind::Real:
            return QString("%1").arg(double(value.toFloat()));
        case FieldKind::Address:
            return NDAddressWithoutUserInformation(value.toString());
        case FieldKind::Text:
        case FieldKind::Secret:
            return value.toString();
    }
    return QString();
}

QString JoinedNames(const QList<NDDeviceListEntry>& list)
{
    QString joined;
    for (const NDDeviceListEntry& entry : list) joined += entry.GetName() + QLatin1Char(';');
    return joined;
}

constexpr int kAnswerIntervalMs = 30000;
constexpr int kIdleWaitMs = 30000;
constexpr int kNoRequest = -1;
}  // namespace

class NDControllerSettingsPrivate
{
public:
    NDControllerSettingsPrivate(NDController* controller, NDControllerSettings* owner)
        : owner(owner), controller(controller)
    {
    }

    void AddQueue(NDRequestResponseGetOrUpdateConfiguration* request);
    void UpdateResponse(NDRequestResponseGetOrUpdateConfiguration* answer);
    void UpdateDataForStatus(NDRequestResponseGetOrUpdateConfiguration* answer);
    void UpdateDataForNetwork(NDRequestResponseGetOrUpdateConfiguration* answer);
    void UpdateDataForDevices(NDRequestResponseGetOrUpdateConfiguration* answer);
    void UpdateDataDataForVideo(NDRequestResponseGetOrUpdateConfiguration* answer);
    void UpdateDataDataForOptions(NDRequestResponseGetOrUpdateConfiguration* answer);
    bool UpdateDeviceList(const QList<NDDeviceListEntry>& current,
                          const QList<NDDeviceListEntry>& incoming,
                          QList<NDDeviceListEntry>& result, const QString& name);
    void LogPossibleChanges(NDRequestResponseGetOrUpdateConfiguration* request);

    // The field merge of every answer section.
    template <std::size_t N>
    void MergeFields(const Field (&fields)[N], const Configuration& answer);

    QPointer<NDControllerSettings> owner;
    // Kept, not read here; a plain pointer until the controller's class is declared whole.
    NDController* controller;
    QVector<NDRequestResponseGetOrUpdateConfiguration*> queue;
    NDRequestResponseGetOrUpdateConfiguration CachedConfiguration;
    std::condition_variable workAvailable;
    // Guards the queue, the wait and the request in flight. The standard primitives, so that the
    // thread sanitizer sees the order they give.
    std::mutex mutex;
    // The gate with one holder: taken on the settings thread, given back on the GUI thread.
    QSemaphore processing{1};

    // The request in flight (under mutex): its id and type, kNoRequest when none.
    int inFlightId = kNoRequest;
    int inFlightType = 0;
    // Settings thread only: when the answer to the request in flight is given up.
    QDeadlineTimer inFlightDeadline;
    int inFlightIntervalMs = kAnswerIntervalMs;
    std::atomic<int> answerIntervalMs{kAnswerIntervalMs};
    std::atomic<bool> stopping{false};
    bool stopped = false;
    // The copy is merged on the GUI thread and compared with a save on the settings thread; a
    // given-up answer that comes late could meet a save, so the copy has a lock of its own.
    mutable std::mutex cacheMutex;
};

void NDControllerSettingsPrivate::AddQueue(NDRequestResponseGetOrUpdateConfiguration* request)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QString("-----AddQueue ------ ID=(%1) (Type=(%2)")
              .arg(request->GetRequestId())
              .arg(request->GetRequestType()));
    std::lock_guard<std::mutex> locker(mutex);
    queue.append(request);
    workAvailable.notify_all();
}

void NDControllerSettingsPrivate::UpdateResponse(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    if (answer == nullptr)
        return;
    std::lock_guard<std::mutex> locker(cacheMutex);
    switch (answer->GetGoucRequestType())
    {
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS:
            UpdateDataForStatus(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK:
            UpdateDataForNetwork(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES:
            UpdateDataForDevices(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO:
            UpdateDataDataForVideo(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS:
            UpdateDataDataForOptions(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET:
            break;
        default:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
                  QString("Unknown configuration type = %1").arg(answer->GetGoucRequestType()));
            break;
    }
}

template <std::size_t N>
void NDControllerSettingsPrivate::MergeFields(const Field (&fields)[N], const Configuration& answer)
{
    for (const Field& field : fields)
    {
        const QVariant cached = field.get(CachedConfiguration);
        const QVariant incoming = field.get(answer);
        if (Equal(field.kind, cached, incoming))
            continue;
        const QString name = QString::fromLatin1(field.name);
        const QString inner =
            field.kind == FieldKind::Secret
                ? QString("(%1) changed from XXXX to YYYY").arg(name)
                : QString("(%1) changed from(%2) to (%3)")
                      .arg(name, ValueText(field.kind, cached), ValueText(field.kind, incoming));
        NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                        QString("... Settings... : %1)").arg(inner));
        field.set(CachedConfiguration, incoming);
    }
}

void NDControllerSettingsPrivate::UpdateDataForStatus(
    NDRequestResponseGetOrUpdateConfiguration* answer)
{
    MergeFields(kStatusFields, *answer);
}

void NDControllerSettingsPrivate::UpdateDataForNetwork(
    NDRequestResponseGetOrUpdateConfiguration* answer)
{
    MergeFields(kNetworkFields, *answer);
}

bool NDControllerSettingsPrivate::UpdateDeviceList(const QList<NDDeviceListEntry>& current,
                                                   const QList<NDDeviceListEntry>& incoming,
                                                   QList<NDDeviceListEntry>& result,
                                                   const QString& name)
{
    const QString before = JoinedNames(current);
    const QString after = JoinedNames(incoming);
    if (before == after)
        return false;
    NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                    QString("(%1) changed from(%2) to (%3)").arg(name, before, after));
    result = incoming;
    return true;
}

void NDControllerSettingsPrivate::UpdateDataForDevices(
    NDRequestResponseGetOrUpdateConfiguration* answer)
{
    MergeFields(kDevicesFieldsBeforeLists, *answer);
    QList<NDDeviceListEntry> microphones;
    if (UpdateDeviceList(CachedConfiguration.GetDevicesMicrophones(),
                         answer->GetDevicesMicrophones(), microphones,
                         QStringLiteral("DevicesMicrophones")))
        CachedConfiguration.SetDevicesMicrophones(microphones);
    QList<NDDeviceListEntry> speakers;
    if (UpdateDeviceList(CachedConfiguration.GetDevicesSpeakers(), answer->GetDevicesSpeakers(),
                         speakers, QStringLiteral("DevicesSpeakers")))
        CachedConfiguration.SetDevicesSpeakers(speakers);
    QList<NDDeviceListEntry> cameras;
    if (UpdateDeviceList(CachedConfiguration.GetDevicesCameras(), answer->GetDevicesCameras(),
                         cameras, QStringLiteral("DevicesCameras")))
        CachedConfiguration.SetDevicesCameras(cameras);
    MergeFields(kDevicesFieldsAfterLists, *answer);
}

void NDControllerSettingsPrivate::UpdateDataDataForVideo(
    NDRequestResponseGetOrUpdateConfiguration* answer)
{
    MergeFields(kVideoFields, *answer);
}

void NDControllerSettingsPrivate::UpdateDataDataForOptions(
    NDRequestResponseGetOrUpdateConfiguration* answer)
{
    MergeFields(kOptionsFields, *answer);
    QList<NDDeviceListEntry> ringDevices;
    if (UpdateDeviceList(CachedConfiguration.GetRingDevices(), answer->GetRingDevices(),
                         ringDevices, QStringLiteral("RingDevices")))
        CachedConfiguration.SetRingDevices(ringDevices);
}

void NDControllerSettingsPrivate::LogPossibleChanges(
    NDRequestResponseGetOrUpdateConfiguration* request)
{
    if (request == nullptr)
        return;
    std::lock_guard<std::mutex> locker(cacheMutex);
    for (const Field& field : kSaveFields)
    {
        const QVariant cached = field.get(CachedConfiguration);
        const QVariant wanted = field.get(*request);
        if (Equal(field.kind, cached, wanted))
            continue;
        const QString name = QString::fromLatin1(field.name);
        const QString inner =
            field.kind == FieldKind::Secret
                ? QString("(%1) changing from XXXX to YYYY").arg(name)
                : QString("(%1) changing from(%2) to (%3)")
                      .arg(name, ValueText(field.kind, cached), ValueText(field.kind, wanted));
        NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                        QString("... Settings... : %1)").arg(inner));
        field.set(CachedConfiguration, wanted);
    }
}

NDControllerSettings::NDControllerSettings(NDController* controller, QObject* parent)
    : QObject(parent), d(QSharedPointer<NDControllerSettingsPrivate>::create(controller, this))
{
    // The request crosses to the GUI thread by a queued connection.
    qRegisterMetaType<NDRequestResponse*>();
    QThread* thread = new QThread();
    thread->setObjectName(QStringLiteral("NDControllerSettings"));
    moveToThread(thread);
    connect(thread, &QThread::started, this, &NDControllerSettings::Start);
    connect(this, &NDControllerSettings::finished, thread, &QThread::quit);
    connect(this, &NDControllerSettings::finished, thread, &QThread::deleteLater);
    thread->start(QThread::InheritPriority);
}

NDControllerSettings::~NDControllerSettings()
{
    Stop();
    // The queue took these over and never sent them: nobody else will free them.
    std::lock_guard<std::mutex> locker(d->mutex);
    for (NDRequestResponseGetOrUpdateConfiguration* request : d->queue) delete request;
    d->queue.clear();
}

void NDControllerSettings::AddQueue(NDRequestResponseGetOrUpdateConfiguration* request)
{
    if (request != nullptr)
        d->AddQueue(request);
}

void NDControllerSettings::HandleGetSetResponse(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    if (answer == nullptr)
        return;
    NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
                    QString("-----Response received for------ ID=(%1) (Type=(%2)")
                        .arg(answer->GetRequestId())
                        .arg(answer->GetRequestType()));
    d->UpdateResponse(answer);
    if (!answer->IsDequeued())
        return;
    // Only the answer to the request in flight opens the gate: one given up on has been replaced.
    std::unique_lock<std::mutex> locker(d->mutex);
    if (d->inFlightId != kNoRequest && d->inFlightId == answer->GetRequestId())
    {
        d->inFlightId = kNoRequest;
        d->processing.release();
    }
}

void NDControllerSettings::Start()
{
    while (!d->stopping)
    {
        {
            std::unique_lock<std::mutex> locker(d->mutex);
            while (d->queue.isEmpty() && !d->stopping)
                d->workAvailable.wait_for(locker, std::chrono::milliseconds(kIdleWaitMs));
        }
        for (;;)
        {
            {
                std::unique_lock<std::mutex> locker(d->mutex);
                if (d->queue.isEmpty() || d->stopping)
                    break;
            }
            MessageHandler();
        }
    }
    // This thread's last look at the shared part. The GUI thread frees it once the thread has
    // ended (Stop waits for that, then the destructor takes this lock). For a thread that has
    // already ended the toolkit's wait returns through its own lock, which the thread sanitizer
    // does not see: this lock orders the look before the free for it as well.
    {
        std::lock_guard<std::mutex> locker(d->mutex);
    }
    // Hand the object back so that it is destroyed where it was made.
    moveToThread(QCoreApplication::instance()->thread());
}

bool NDControllerSettings::MessageHandler()
{
    // The gate: wait for the answer to the request in flight, at most until its deadline.
    bool acquired = false;
    while (!acquired && !d->stopping)
    {
        bool waitingForAnswer = false;
        {
            std::unique_lock<std::mutex> locker(d->mutex);
            waitingForAnswer = d->inFlightId != kNoRequest;
        }
        if (!waitingForAnswer)
        {
            acquired = d->processing.tryAcquire(1, 0);
            if (!acquired)
                QThread::yieldCurrentThread();  // the answer is opening the gate right now
            continue;
        }
        const qint64 remaining = d->inFlightDeadline.remainingTime();
        if (remaining != 0 &&
            d->processing.tryAcquire(1, remaining < 0 ? -1 : static_cast<int>(remaining)))
        {
            acquired = true;
            continue;
        }
        std::unique_lock<std::mutex> locker(d->mutex);
        if (d->inFlightId == kNoRequest)
            continue;  // answered as the wait ended: the gate is open now
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
              QString("Configuration answer not received for ID=(%1) (Type=(%2)) within %3 ms")
                  .arg(d->inFlightId)
                  .arg(d->inFlightType)
                  .arg(d->inFlightIntervalMs));
        // The gate stays closed and now belongs to the next request.
        d->inFlightId = kNoRequest;
        acquired = true;
    }
    if (d->stopping)
        return true;

    NDRequestResponseGetOrUpdateConfiguration* request = nullptr;
    {
        std::unique_lock<std::mutex> locker(d->mutex);
        if (d->queue.isEmpty())
        {
            d->processing.release();
            return true;
        }
        request = d->queue.first();
        request->SetDequeued(true);
        d->queue.removeFirst();
        d->inFlightId = request->GetRequestId();
        d->inFlightType = request->GetRequestType();
        d->inFlightIntervalMs = d->answerIntervalMs.load();
        d->inFlightDeadline = QDeadlineTimer(d->inFlightIntervalMs);
    }
    NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
                    QString("-----Getting processed------ ID=(%1) (Type=(%2)")
                        .arg(request->GetRequestId())
                        .arg(request->GetRequestType()));
    if (request->GetGoucRequestType() == ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET)
        d->LogPossibleChanges(request);
    emit SendRequest(request);
    return true;
}

void NDControllerSettings::Stop()
{
    if (d->stopped)
        return;
    d->stopped = true;
    QThread* thread = this->thread();
    {
        std::unique_lock<std::mutex> locker(d->mutex);
        d->stopping = true;
        d->workAvailable.notify_all();
    }
    d->processing.release();
    if (thread == QThread::currentThread())
        return;  // only reached when the object is already back on this thread
    thread->quit();
    thread->wait();
    delete thread;
}

int NDControllerSettings::AnswerIntervalMs() const
{
    return d->answerIntervalMs;
}

void NDControllerSettings::SetAnswerIntervalMs(int milliseconds)
{
    d->answerIntervalMs = milliseconds;
}

void NDControllerSettings::CopyCachedConfiguration(
    NDRequestResponseGetOrUpdateConfiguration* target) const
{
    std::lock_guard<std::mutex> locker(d->cacheMutex);
    const Configuration& cache = d->CachedConfiguration;
#define ND_COPY_FIELD(name, type, initial) target->Set##name(cache.Get##name());
    ND_GOUC_FIELDS(ND_COPY_FIELD)
#undef ND_COPY_FIELD
#define ND_COPY_LIST(name) target->Set##name(cache.Get##name());
    ND_GOUC_DEVICE_LISTS(ND_COPY_LIST)
#undef ND_COPY_LIST
}
