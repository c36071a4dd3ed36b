/*
 * Records the requests a controller sends instead of acting on them, on a thread of its own. The
 * handlers all end in Keep(), which files each message in a list of held requests and in a second
 * list that TakeRequests() leaves alone. Tests read copies of these lists from their own thread,
 * so one mutex guards them and the window registrations. Messages still held at the end are
 * deleted with the bridge; taken ones belong to the taker.
 */
#include "NDRecordingBridge.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QWidget>

#include "NDRequestResponse.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
#include "NDRequestResponseAudioDebug.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseCancelConference.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseControlMeeting.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseEvaluateResizeSnap.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseGetContactOwner.h"
#include "NDRequestResponseGetEchoAndGainInfo.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseModeratorMode.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponsePluginMessage.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalType.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastPinSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseStartMyConference.h"

NDRecordingBridge::NDRecordingBridge()
{
    setObjectName(QStringLiteral("ND-NC Plug-In"));
    // The object now lives in the thread it runs, so queued calls to it execute there. Left in the
    // creating thread, RunOnBridgeThread() would make that thread wait for itself.
    moveToThread(this);
    start();
}

NDRecordingBridge::~NDRecordingBridge()
{
    quit();
    wait();
    // No lock is needed here, as the thread has ended by now. Requests handed out by
    // TakeRequests() are no longer in the list, so none is deleted twice.
    for (const Received& entry : received) delete entry.request;
}

void NDRecordingBridge::RunOnBridgeThread(const std::function<void()>& function)
{
    // Returns once the function has run, after whatever was queued to the bridge earlier. Calling
    // it from the bridge thread itself would deadlock.
    QMetaObject::invokeMethod(this, function, Qt::BlockingQueuedConnection);
}

void NDRecordingBridge::PostOnBridgeThread(const std::function<void()>& function)
{
    // Returns at once, so anything the function captures must live until the bridge thread gets to
    // it.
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
    // The QPointer turns null when the widget is destroyed, while the raw pointer keeps the
    // address for comparison. The thread name tells which thread made the call.
    registrations.push_back(
        {QPointer<QWidget>(window), window, geometry, QThread::currentThread()->objectName()});
    return true;
}

std::vector<NDRecordingBridge::Received> NDRecordingBridge::Requests() const
{
    QMutexLocker locker(&mutex);
    // The copy shares the message pointers with the bridge, so they dangle once someone takes and
    // deletes the requests.
    return received;
}

std::vector<QPointer<NDRequestResponse>> NDRecordingBridge::EveryRequest() const
{
    QMutexLocker locker(&mutex);
    // Entries outlive TakeRequests(), and each turns null when its message is deleted, which lets
    // a test see whether that happened.
    return everyRequest;
}

bool NDRecordingBridge::WaitForRequests(size_t count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired())
    {
        {
            // The inner block releases the mutex before events are processed; held any longer, it
            // would keep Keep() on the bridge thread from adding the awaited request.
            QMutexLocker locker(&mutex);
            if (received.size() >= count)
                return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One last look, which also gives an answer for a timeout of 0, when the loop body never runs.
    // Only requests still held count: after three were taken, waiting for one needs a new one.
    QMutexLocker locker(&mutex);
    return received.size() >= count;
}

std::vector<NDRequestResponse*> NDRecordingBridge::TakeRequests()
{
    QMutexLocker locker(&mutex);
    std::vector<NDRequestResponse*> taken;
    for (const Received& entry : received) taken.push_back(entry.request);
    // Emptying the list completes the handover, since the destructor deletes whatever is left in
    // it.
    received.clear();
    return taken;
}

int NDRecordingBridge::ConnectionCount(const char* signal) const
{
    // receivers() takes the signal in the form SIGNAL() gives it.
    const QByteArray form = QByteArray("2") + QMetaObject::normalizedSignature(signal);
    // Normalizing drops spaces and const references, so "Done( const QString & )" is looked up as
    // "2Done(QString)".
    return receivers(form.constData());
}

void NDRecordingBridge::OnIncomingRequest(NDRequestResponse* request)
{
    Keep(request);
}

void NDRecordingBridge::Keep(NDRequestResponse* request)
{
    if (request == nullptr)
        return;
    QMutexLocker locker(&mutex);
    // From here the bridge owns the message. The name noted is that of the thread running the
    // handler, not necessarily the one that sent the request.
    received.push_back({request, QThread::currentThread()->objectName()});
    everyRequest.emplace_back(request);
}

#define ND_RECORDING_BRIDGE_DEFINE(handler, message)  \
    void NDRecordingBridge::handler(message* request) \
    {                                                 \
        Keep(request);                                \
    }
// Expands to one handler definition per pair in the list. Passing each message to Keep() converts
// it to the base class, which needs the complete message types included above.
ND_RECORDING_BRIDGE_HANDLERS(ND_RECORDING_BRIDGE_DEFINE)
#undef ND_RECORDING_BRIDGE_DEFINE
