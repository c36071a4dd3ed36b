#include "NDRecordingBridge.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMutexLocker>
#include <QWidget>

#include "NDRequestResponse.h"

NDRecordingBridge::NDRecordingBridge()
{
    setObjectName(QStringLiteral("ND-NC Plug-In"));
    moveToThread(this);
    start();
}

NDRecordingBridge::~NDRecordingBridge()
{
    quit();
    wait();
    for (const Received& entry : received) delete entry.request;
}

void NDRecordingBridge::RunOnBridgeThread(const std::function<void()>& function)
{
    QMetaObject::invokeMethod(this, function, Qt::BlockingQueuedConnection);
}

void NDRecordingBridge::PostOnBridgeThread(const std::function<void()>& function)
{
    QMetaObject::invokeMethod(this, function, Qt::QueuedConnection);
}

std::vector<NDRecordingBridge::Registration> NDRecordingBridge::Registrations() const
{
    QMutexLocker locker(&mutex);
    return registrations;
}

bool NDRecordingBridge::RegisterCallWindow(QWidget* window, QRect geometry)
{
    QMutexLocker locker(&mutex);
    registrations.push_back(
        {QPointer<QWidget>(window), window, geometry, QThread::currentThread()->objectName()});
    return true;
}

std::vector<NDRecordingBridge::Received> NDRecordingBridge::Requests() const
{
    QMutexLocker locker(&mutex);
    return received;
}

bool NDRecordingBridge::WaitForRequests(size_t count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired())
    {
        {
            QMutexLocker locker(&mutex);
            if (received.size() >= count)
                return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QMutexLocker locker(&mutex);
    return received.size() >= count;
}

std::vector<NDRequestResponse*> NDRecordingBridge::TakeRequests()
{
    QMutexLocker locker(&mutex);
    std::vector<NDRequestResponse*> taken;
    for (const Received& entry : received) taken.push_back(entry.request);
    received.clear();
    return taken;
}

bool NDRecordingBridge::IsConnected(const char* signal) const
{
    const int index = metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signal));
    return index >= 0 && isSignalConnected(metaObject()->method(index));
}

void NDRecordingBridge::OnIncomingRequest(NDRequestResponse* request)
{
    QMutexLocker locker(&mutex);
    received.push_back({request, QThread::currentThread()->objectName()});
}
