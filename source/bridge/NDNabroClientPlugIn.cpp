#include "NDNabroClientPlugIn.h"

#include <sys/utsname.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "NDCustomizationManager.h"
#include "NDDirectClientRequests.h"
#include "NDGUIException.h"
#include "NDLog.h"
#include "NDProgramInfo.h"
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
#include "NDTmpRequestHandler.h"
#include "NDUserDirectories.h"

Q_DECLARE_METATYPE(NabroClientOutEvent)
Q_DECLARE_METATYPE(NabroClientPrivateOutEvent)

namespace
{
std::atomic<NDNabroClientPlugIn*> gNDBridgeInstance{nullptr};
// Callbacks between reading the instance and emitting: the destructor waits for them after it has
// cleared the instance, so none reaches a bridge being destroyed.
std::atomic<int> gNDBridgeCallbacksInFlight{0};
std::atomic<bool> gNDBridgeCallWindowAutoCleanSent{false};

const char kNDBridgeUserData[] = "Dummy data";

// Published out-events, private out-events; every other number is dropped.
constexpr uint32_t kNDBridgeOutEventFirst = 99;
constexpr uint32_t kNDBridgeOutEventLast = 99999;
constexpr uint32_t kNDBridgePrivateOutEventFirst = 200100;
constexpr uint32_t kNDBridgePrivateOutEventLast = 299999;

// The one-byte, 64-bit and four-word records of the call window's private requests.
static_assert(sizeof(NabroClientVideoRect) == 16);
static_assert(sizeof(NabroClientPrivateRequestEnvelope) == 32);

bool NDBridgeFileHasLine(const QString& path, const std::function<int(const QString&)>& match,
                         int* found)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd())
    {
        const QString line = QString::fromLocal8Bit(file.readLine());
        const int result = match(line);
        if (result != 0)
        {
            *found = result;
            return true;
        }
    }
    return false;
}

bool NDBridgeContainsAny(const QString& line, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (line.contains(QLatin1String(word)))
            return true;
    return false;
}
}  // namespace

void NDGetUserDataPath(QString* path)
{
    if (path != nullptr)
        *path = *NDUserDirectories::GetUserDataDirectory();
}

void NabroClientOutCallback(NabroClientOutEvent event, const void* param, NabroUint size,
                            void* data)
{
    const bool published = event >= kNDBridgeOutEventFirst && event <= kNDBridgeOutEventLast;
    const bool isPrivate =
        event >= kNDBridgePrivateOutEventFirst && event <= kNDBridgePrivateOutEventLast;
    if (!published && !isPrivate)
        return;
    gNDBridgeCallbacksInFlight.fetch_add(1);
    NDNabroClientPlugIn* bridge = gNDBridgeInstance.load();
    if (bridge == nullptr)
    {
        gNDBridgeCallbacksInFlight.fetch_sub(1);
        return;
    }
    // An event without payload still gets a block of its own for the slot to free.
    const size_t blockSize = size == 0 ? 1 : size;
    void* copy =
        bridge->options.allocate ? bridge->options.allocate(blockSize) : std::malloc(blockSize);
    if (copy == nullptr)
    {
        gNDBridgeCallbacksInFlight.fetch_sub(1);
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("Cannot allocate buffer for private or published OUT event"));
        return;
    }
    if (size != 0 && param != nullptr)
        std::memcpy(copy, param, size);
    else
        std::memset(copy, 0, blockSize);
    if (published)
        emit bridge->OutEvent(event, copy, size, data);
    else
        emit bridge->PrivateOutEvent(static_cast<NabroClientPrivateOutEvent>(event), copy, size,
                                     data);
    gNDBridgeCallbacksInFlight.fetch_sub(1);
}

NDNabroClientPlugIn::NDNabroClientPlugIn() : NDNabroClientPlugIn(NDRealClientApi(), {}) {}

NDNabroClientPlugIn::NDNabroClientPlugIn(const NDClientApi& givenApi, NDBridgeOptions givenOptions)
    : api(givenApi), options(std::move(givenOptions))
{
    Construct();
}

void NDNabroClientPlugIn::Construct()
{
    // 1. The members have their initial values; the share lists ask the library from now on.
    NDInstallClientLibraryScreenSource();
    SetPendingInitialBuddyRequest(nullptr);
    SetAutoLoginOutcome(1);
    StartSignIn();

    // 2. The thread, with the slots running on it.
    setObjectName(QStringLiteral("ND-NC Plug-In"));
    connect(this, &QThread::started, this, &NDNabroClientPlugIn::OnStarted, Qt::DirectConnection);
    moveToThread(this);
    start(QThread::InheritPriority);
    gNDBridgeInstance.store(this);

    // 3. The library's arguments.
    videoRect = NabroClientVideoRect{0, 0, 800, 400};
    std::memset(&windowShares, 0, sizeof windowShares);
    SetConferenceStartStatus({});
    SetPendingInvitation({});
    SetPendingChangePasswordUrl({});

    // 4. The log parameters.
    QString dataPath;
    NDGetUserDataPath(&dataPath);
    userDataPath = dataPath.toUtf8();
    logFilter = QByteArrayLiteral(
        "FATAL ERROR WARNING INFO@AppGui INFO@AppEmcpClient INFO@RuxApp "
        "INFO@App INFO@AppGuiUser INFO@AppWebProxy");
    logParams.levelsAndCategories = logFilter.constData();
    logParams.logFileSizeLimit = 50000000;
    logParams.dataDirectory = userDataPath.constData();
    logParams.logFilePrefix = "NabroDesktop_";
    logParams.secondDirectory = userDataPath.constData();

    // 5.
    lastPinnedAttendee.clear();
    ResetCallAttemptFlags();

    // 6. "TAG_ND_" and the version numbers joined by "_".
    buildTag = QByteArrayLiteral("TAG_ND_") + QByteArray::number(3) + '_' + QByteArray::number(6) +
               '_' + QByteArray::number(3) + '_' + QByteArrayLiteral("017");

    // 7. The start parameters, with the program's argument vector.
    for (const QString& argument : QCoreApplication::arguments())
        argumentTexts.push_back(argument.toLocal8Bit());
    for (const QByteArray& text : argumentTexts) argumentVector.push_back(text.constData());
    argumentVector.push_back(nullptr);
    startInfo.applicationFolder = "\\Nabro\\Nabro Desktop\\";
    startInfo.settingsKey = "SOFTWARE\\Nabro\\Nabro Desktop\\";
    startInfo.applicationName = "NabroDesktop";
    startInfo.buildTag = buildTag.constData();
    startInfo.productFolder = "\\Nabro Desktop\\";
    startInfo.vendorFolder = "\\Nabro";
    startInfo.firstCertificatePath = nullptr;
    startInfo.secondCertificatePath = nullptr;
    startInfo.helperPort = options.helperPort;
    startInfo.arguments = argumentVector.data();

    // The library may report from inside its start, and the bridge thread handles each report at
    // once: everything a report reaches (the work list and its actions, the registry, the
    // timers) is made before the start, and nothing reset after it could undo what a report did.
    // 10.
    fakePortalEventHandler = QSharedPointer<NDTmpRequestHandler>::create(
        &NabroClientOutCallback, this, options.timings.fakeEventMs);
    const std::function<int64_t()> clock = options.clockMs ? options.clockMs : NDMonotonicMs;
    registry =
        QSharedPointer<NDPendingRequestRegistry>::create(clock, options.timings.registryMaxAgeMs);
    pendingWork = QSharedPointer<NDPendingRequests>::create();
    FillActionTable();

    // 11.
    feccMachine.reset();
    lectureMachine.reset();
    pendingJoinAsUser.reset();
    pendingJoinAsGuest.reset();
    pendingCallJoinInvite = nullptr;
    guestPortalFeatures = false;
    guestPortalAddress.clear();
    layoutState = 0;
    html5ModeratorFlag = false;

    // 12. The timers belong to the bridge thread: they start, stop and fire there.
    shutdownTimer = new QTimer;
    shutdownTimer->setSingleShot(true);
    shutdownTimer->setInterval(options.timings.shutdownMs);
    connect(shutdownTimer, &QTimer::timeout, this, &NDNabroClientPlugIn::OnShutdownProceed);
    fileDownloadTimer = new QTimer;
    fileDownloadTimer->setInterval(options.timings.fileDownloadMs);
    connect(fileDownloadTimer, &QTimer::timeout, this,
            &NDNabroClientPlugIn::OnFileDownloadTimerTimeout);
    callAttemptTimer = new QTimer;
    callAttemptTimer->setInterval(options.timings.callAttemptMs);
    connect(callAttemptTimer, &QTimer::timeout, this, &NDNabroClientPlugIn::OnCallAttemptCompleted);
    for (QTimer* timer : {shutdownTimer, fileDownloadTimer, callAttemptTimer})
        timer->moveToThread(this);

    // 13.
    ownCallAttempt = false;
    StopCallAttemptTimer(false);

    // 8. and 9.
    StartLibrary();
}

void NDNabroClientPlugIn::StartLibrary()
{
    api.setMaxLogFiles(10);
    api.initialize(nullptr, nullptr, &logParams, nullptr);
    api.setDeviceListChangePolicy(0, 1);

    // The library may call back before its start returns: the queued connections of OnStarted
    // must be in place first.
    {
        std::unique_lock<std::mutex> lock(startedMutex);
        startedCondition.wait(lock, [this] { return threadStarted; });
    }
    const bool started = api.start(NabroClientOutCallback, const_cast<char*>(kNDBridgeUserData),
                                   &logParams, nullptr, &videoRect, nullptr, &startInfo, false);
    if (started)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Successfully initialized NabroClient"));
        return;
    }
    ND_LOG(ND_LOG_WARNING, QStringLiteral("FAILED to initialize NabroClient"));
    gNDBridgeInstance.store(nullptr);
    while (gNDBridgeCallbacksInFlight.load() != 0) std::this_thread::yield();
    // The thread's end releases the timers and the fake portal-event handler made before the
    // start; the rest of what the construction made goes with the unwinding.
    EndThread();
    // Events the library sent during its failed start are still queued: their copies are ours.
    QCoreApplication::removePostedEvents(this);
    throw NDGUIException(ND_GUI_EXCEPTION_CANNOT_START, 3,
                         QStringLiteral("Unable to start NabroDesktop, most likely because it's "
                                        "already running."),
                         QStringLiteral("If this is not the case, please contact your software "
                                        "vendor."));
}

NDNabroClientPlugIn::~NDNabroClientPlugIn()
{
    // The library keeps its callback when its stop fails: no event may find this object again.
    if (gNDBridgeInstance.load() == this)
        gNDBridgeInstance.store(nullptr);
    while (gNDBridgeCallbacksInFlight.load() != 0) std::this_thread::yield();
    EndThread();
    lectureMachine.reset();
    if (api.stop())
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Successfully shutdown NabroClient"));
        api.uninitialize();
    }
    else
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("FAILED to shutdown NabroClient"));
    }
    delete pendingContactSearch;
    delete pendingInitialBuddyRequest;
    for (auto& [id, request] : pendingOwnerRequests) delete request;
    // A login request nobody was answered on is still the bridge's.
    if (!loginFacts.answered)
        delete currentLoginRequest.data();
    // Call attempts and a leave still waiting for their outcome are the bridge's.
    delete pendingCallJoinInvite;
    delete pendingStartMyConference;
    delete pendingLeaveRequest;
    delete pendingPortalPage;
}

void NDNabroClientPlugIn::run()
{
    exec();
    // Out-events still queued here carry copies that only their slots free.
    NDNabroClientPlugIn* self = this;
    gNDBridgeInstance.compare_exchange_strong(self, nullptr);
    while (gNDBridgeCallbacksInFlight.load() != 0) std::this_thread::yield();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    for (QTimer** timer : {&shutdownTimer, &fileDownloadTimer, &callAttemptTimer})
    {
        if (*timer == nullptr)
            continue;
        (*timer)->stop();
        delete *timer;
        *timer = nullptr;
    }
    // The favourites timers were made here and are released here, as are the fake portal-event
    // handler with the runs it still has due and the add-share delays still waiting. So are the
    // camera-control and lecture machines of a call still on at the end: their states, transitions
    // and timers belong to this thread, and released by the owner once the thread is gone they
    // could crash.
    strandedFavoritesTimer.reset();
    fakePortalEventHandler.reset();
    delayedResponses.reset();
    feccMachine.reset();
    lectureMachine.reset();
    if (pendingInitialBuddyRequest != nullptr)
        pendingInitialBuddyRequest->SetTimeoutTimer({});
    // Nothing of the bridge is touched on this thread after this.
    std::lock_guard<std::mutex> lock(startedMutex);
    threadEnded = true;
    startedCondition.notify_all();
}

void NDNabroClientPlugIn::EndThread()
{
    // A call window's pause under way, or still queued, ends at once.
    callWindowPause.Wake();
    if (isRunning())
    {
        quit();
        wait();
    }
    // QThread::wait orders the thread's last work before its return only through the toolkit's
    // own lock when it finds the thread already gone (an owner held up between its quit and its
    // wait), a lock ThreadSanitizer cannot see: what run() released last then showed as racing
    // with the members' release here. run()'s own flag, set last under this lock, gives that
    // order in a form every checker sees, and a thread that never ran has nothing to wait for.
    std::unique_lock<std::mutex> lock(startedMutex);
    startedCondition.wait(lock, [this] { return threadEnded || !threadStarted; });
}

NDNabroClientPlugIn* NDNabroClientPlugIn::GetInstance()
{
    return gNDBridgeInstance.load();
}

void NDNabroClientPlugIn::ResetCallWindowAutoCleanForTest()
{
    gNDBridgeCallWindowAutoCleanSent.store(false);
}

void NDNabroClientPlugIn::OnStarted()
{
    qRegisterMetaType<NabroClientOutEvent>("NabroClientOutEvent");
    qRegisterMetaType<NabroClientPrivateOutEvent>("NabroClientPrivateOutEvent");
    qRegisterMetaType<NabroVoidPtr>("NabroVoidPtr");
    qRegisterMetaType<NabroUint>("NabroUint");
    connect(this, &NDNabroClientPlugIn::OutEvent, this, &NDNabroClientPlugIn::OnOutEvent,
            Qt::QueuedConnection);
    connect(this, &NDNabroClientPlugIn::PrivateOutEvent, this,
            &NDNabroClientPlugIn::OnPrivateOutEvent, Qt::QueuedConnection);
    {
        std::lock_guard<std::mutex> lock(startedMutex);
        threadStarted = true;
    }
    startedCondition.notify_all();
}

void NDNabroClientPlugIn::PrepareToClose()
{
    closing.store(true);
    // Nobody will show a call window any more: its pause, under way or queued, ends at once.
    callWindowPause.Wake();
    // What the bridge posted to this (GUI) thread before the flag was set is delivered now, while
    // the controller is still whole: its loop no longer runs once the teardown goes on, and a
    // message left posted would go unowned. An emission that began before the flag was set waits
    // for its slot in the same way.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    while (blockingEmissions.load() > 0)
    {
        QCoreApplication::sendPostedEvents();
        QThread::yieldCurrentThread();
    }
}

int NDNabroClientPlugIn::SendPrivateRequest(int32_t privateRequest, void* data, uint64_t size,
                                            uint64_t index)
{
    NabroClientPrivateRequestEnvelope envelope =
        NDZeroedRecord<NabroClientPrivateRequestEnvelope>();
    envelope.requestType = static_cast<uint32_t>(privateRequest);
    envelope.data = data;
    envelope.dataSize = size;
    envelope.index = index;
    return static_cast<int>(
        api.sendRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope));
}

void NDNabroClientPlugIn::SendResponseFromHelper(NDRequestResponse* response)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" SendResponseFromHelper! (%1)")
                             .arg(reinterpret_cast<quintptr>(response), 0, 16));
    SendResponse(response);
}

bool NDNabroClientPlugIn::RegisterCallWindow(QWidget* window, QRect rect)
{
    // Its end ("... Done") at INFO says it.
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Registering call Window..."));
    if (!gNDBridgeCallWindowAutoCleanSent.exchange(true))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("We want auto cleanup of call window"));
        uint8_t autoClean = 1;
        if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, &autoClean,
                               sizeof autoClean) != 0)
            ND_LOG(ND_LOG_ERROR, QStringLiteral("Failed to set CallWindowAutoClean"));
    }
    if (NDAudioOnlyMode)
        return false;
    if (window == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL window passed"));
        ND_LOG(ND_LOG_INFO, QStringLiteral("Registering call Window... Done"));
        return false;
    }
    // The native window is the GUI thread's to make and read. The pause before the library gets
    // it is the bridge thread's: this thread runs every call's end, and goes on with its events.
    // Queued behind what the controller sent before and ahead of what it sends next, the id
    // reaches the library before any later request.
    const uint64_t windowId = static_cast<uint64_t>(window->winId());
    const NabroClientVideoRect area{0, 0, static_cast<uint32_t>(rect.width()),
                                    static_cast<uint32_t>(rect.height())};
    QMetaObject::invokeMethod(
        this, [this, windowId, area] { HandOverCallWindow(windowId, area); }, Qt::QueuedConnection);
    // True before the library has answered, also when it will refuse the window: its answer
    // follows the pause, and waiting for it here would freeze this thread for the pause at every
    // call window (at every call's end). A refusal is logged at ERROR on the bridge thread; the
    // controller acts on nothing but the log line of a false result.
    return true;
}

void NDNabroClientPlugIn::HandOverCallWindow(uint64_t windowId, NabroClientVideoRect area)
{
    if (!callWindowPause.Sleep(options.timings.registerWindowWaitMs))
        return;
    ND_LOG(ND_LOG_INFO,
           QStringLiteral(" Registering call Window winId =(%1)").arg(windowId, 0, 16));
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, &windowId,
                           sizeof windowId) != 0 ||
        SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, &area, sizeof area) != 0)
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Failed to set GUI Window"));
    ND_LOG(ND_LOG_INFO, QStringLiteral("Registering call Window... Done"));
}

bool NDWaitSleeper::Sleep(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    return !condition.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return woken; });
}

void NDWaitSleeper::Wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    condition.notify_all();
}

void NDNabroClientPlugIn::SynchronousQuit(NDRequestResponseQuit* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Starting synchronous quit"));
    HandleQuitMessage(request);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Completed synchronous quit"));
}

int NDNabroClientPlugIn::GetClientType() const
{
    struct utsname machine;
    int bits = 32;
    if (uname(&machine) == 0 && (std::strstr(machine.machine, "x86_64") != nullptr ||
                                 std::strstr(machine.machine, "amd64") != nullptr))
        bits = 64;
    const int debian = bits == 64 ? 8 : 6;
    const int rpm = bits == 64 ? 7 : 5;
    const QString root = options.rootFolder.endsWith(QLatin1Char('/'))
                             ? options.rootFolder
                             : options.rootFolder + QLatin1Char('/');
    int found = 0;
    if (NDBridgeFileHasLine(
            root + QStringLiteral("etc/lsb-release"),
            [&](const QString& line) { return NDBridgeContainsAny(line, {"Ubuntu"}) ? debian : 0; },
            &found))
        return found;
    if (NDBridgeFileHasLine(
            root + QStringLiteral("etc/redhat-release"),
            [&](const QString& line) {
                return NDBridgeContainsAny(line, {"Scientific", "Fedora"}) ? rpm : 0;
            },
            &found))
        return found;
    if (NDBridgeFileHasLine(
            root + QStringLiteral("etc/issue"),
            [&](const QString& line)
            {
                if (NDBridgeContainsAny(line, {"Ubuntu", "Debian"}))
                    return debian;
                if (NDBridgeContainsAny(line, {"Scientific", "openSUSE", "Fedora", "Red Hat"}))
                    return rpm;
                return 0;
            },
            &found))
        return found;
    if (QFileInfo::exists(root + QStringLiteral("var/lib/rpm/Name")))
        return rpm;
    if (QFileInfo::exists(root + QStringLiteral("var/lib/dpkg/status")))
        return debian;
    return 4;
}

void NDNabroClientPlugIn::SetConferenceEntity(const QString& entityId, const QString& displayName)
{
    conferenceEntityId = entityId;
    conferenceDisplayName = displayName;
}

QSharedPointer<NDRequestResponseConferenceStartStatus>
NDNabroClientPlugIn::GetConferenceStartStatus() const
{
    return conferenceStartStatus.Get();
}

void NDNabroClientPlugIn::SetConferenceStartStatus(
    QSharedPointer<NDRequestResponseConferenceStartStatus> value)
{
    conferenceStartStatus.Set(std::move(value));
}

QSharedPointer<NDRequestResponseInviteContent> NDNabroClientPlugIn::GetPendingInvitation() const
{
    return pendingInvitation.Get();
}

void NDNabroClientPlugIn::SetPendingInvitation(QSharedPointer<NDRequestResponseInviteContent> value)
{
    pendingInvitation.Set(std::move(value));
}

QSharedPointer<NDRequestResponseGetChangePasswordHtmlUrl>
NDNabroClientPlugIn::GetPendingChangePasswordUrl() const
{
    return pendingChangePasswordUrl.Get();
}

void NDNabroClientPlugIn::SetPendingChangePasswordUrl(
    QSharedPointer<NDRequestResponseGetChangePasswordHtmlUrl> value)
{
    pendingChangePasswordUrl.Set(std::move(value));
}

void NDNabroClientPlugIn::ResetCallAttemptFlags()
{
    lectureFlag = false;
    signedInJoinFlag = false;
    conferenceIdWanted = false;
    ownershipCheckPending = false;
}

void NDNabroClientPlugIn::StopCallAttemptTimer(bool notify)
{
    ownCallAttempt = notify;
    if (callAttemptTimer == nullptr || !callAttemptTimer->isActive())
        return;
    if (QThread::currentThread() == this)
        callAttemptTimer->stop();
    else
        QMetaObject::invokeMethod(callAttemptTimer, &QTimer::stop, Qt::QueuedConnection);
}

void NDNabroClientPlugIn::StartCallAttemptTimer()
{
    if (callAttemptTimer == nullptr)
        return;
    if (QThread::currentThread() == this)
        callAttemptTimer->start();
    else
        QMetaObject::invokeMethod(callAttemptTimer, qOverload<>(&QTimer::start),
                                  Qt::QueuedConnection);
}

void NDNabroClientPlugIn::RunLater(int delayMs, void (NDNabroClientPlugIn::*slot)())
{
    // The timer is made on the calling thread; the bridge's slots run on the bridge thread.
    QTimer::singleShot(delayMs, this, slot);
}

void NDNabroClientPlugIn::FillActionTable()
{
    using namespace NDPendingRequestsDefs;
    auto later = [](int NDBridgeTimings::*delay, void (NDNabroClientPlugIn::*slot)())
    {
        return [delay, slot](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse&)
        { bridge.RunLater(bridge.options.timings.*delay, slot); };
    };
    actions[DoGetLayout] = later(&NDBridgeTimings::getLayoutMs, &NDNabroClientPlugIn::OnGetLayout);
    actions[DoGetSelfView] =
        later(&NDBridgeTimings::getSelfViewMs, &NDNabroClientPlugIn::OnGetSelfView);
    actions[DoRemoveShare] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse& item)
    { bridge.OnNotifyRemoveShare(item, 0); };
    actions[DoAddShare] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse& item)
    {
        // Deletes itself once it has handed the item back; the thread's end deletes one still
        // waiting then.
        bridge.AwaitAddedShare(item);
        if (!bridge.delayedResponses)
            bridge.delayedResponses = std::make_unique<QObject>();
        new NDDelayedResponseAddShare(&bridge, item, bridge.options.timings.addShareMs,
                                      bridge.delayedResponses.get());
    };
    actions[DoConferenceCleared] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse&)
    { bridge.CallEndedCleanUp(); };
    actions[DoGridLayout] =
        later(&NDBridgeTimings::gridLayoutMs, &NDNabroClientPlugIn::OnSetGridLayoutIfRequired);
    actions[DoPreferredLayout] = later(&NDBridgeTimings::preferredLayoutMs,
                                       &NDNabroClientPlugIn::OnSetPreferredLayoutIfRequired);
    actions[DoConferenceActive] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse&)
    { bridge.OnNotifyConferenceActive(); };
    actions[DoStartCallAttemptTimer] =
        [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse&)
    { bridge.StartCallAttemptTimer(); };
    actions[DoDelayedJoinAsUser] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse&)
    {
        const bool waitsForSignIn = NDCustomizationManager::IsSamlAuthentication() &&
                                    bridge.pendingJoinAsUser &&
                                    bridge.pendingJoinAsUser->IsLoggedIn();
        bridge.RunLater(waitsForSignIn ? bridge.options.timings.delayedJoinAsUserSamlMs
                                       : bridge.options.timings.delayedJoinAsUserMs,
                        &NDNabroClientPlugIn::OnDelayedReqJoinAsUser);
    };
    actions[DoGetVisibleAttendees] =
        later(&NDBridgeTimings::visibleAttendeesMs, &NDNabroClientPlugIn::OnGetVisibleAtendees);
    actions[DoGetLayoutLater] =
        later(&NDBridgeTimings::getLayoutLaterMs, &NDNabroClientPlugIn::OnGetLayout);
    actions[DoGetAttendeesFromPortal] =
        later(&NDBridgeTimings::attendeesFromPortalMs,
              &NDNabroClientPlugIn::OnGetAttendeesListFromPortalDelayed);
    actions[DoGetConferenceId] =
        later(&NDBridgeTimings::conferenceIdMs, &NDNabroClientPlugIn::OnGetConferenceId);
    actions[DoRetryPortalFeatures] =
        later(&NDBridgeTimings::retryPortalFeaturesMs, &NDNabroClientPlugIn::OnRetryPortalFeatures);
    actions[DoDeviceChanged] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse& item)
    { bridge.OnDeviceChanged(item); };
    actions[DoAlarmUpdate] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse&)
    { bridge.OnAlarmUpdateNeeded(); };
    FillSignInActions();
    // The login, share, conference-active, device and alarm routines join with their own code;
    // until then their items are taken and do nothing.
    for (auto& [type, action] : options.actions)
        if (type >= 0 && type < RequestTypeCount)
            actions[static_cast<size_t>(type)] = action;
}

void NDNabroClientPlugIn::SwitchToUi(int type, const void* payload, int size)
{
    if (pendingWork.isNull())
        return;
    pendingWork->Add(type, 0, payload, size);
    OnSwitchToUi();
}

void NDNabroClientPlugIn::OnSwitchToUi()
{
    if (pendingWork.isNull())
        return;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("Switched to UI (pending tasks=%1)").arg(pendingWork->Count()));
    while (SmartNDPendingResponse item = pendingWork->TakeFirst())
    {
        const int type = item->GetType();
        // Every call step, alarm and sign-in step passes here; what the item does is logged by its
        // own routine, so its number is for a developer.
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Switched to UI (nextUiAction=%1)").arg(type));
        if (type < 0 || type >= NDPendingRequestsDefs::RequestTypeCount)
            continue;
        const NDBridgeAction& action = actions[static_cast<size_t>(type)];
        if (action)
            action(*this, item);
    }
}

void NDNabroClientPlugIn::CallEndedCleanUp()
{
    emit FrontendRequestedClearFecc();
    feccMachine.reset();
    lectureMachine.reset();
    ResetCallAttemptFlags();
    pendingJoinAsUser.reset();
    pendingJoinAsGuest.reset();
    ownCallAttempt = false;
    StopCallAttemptTimer(false);
    layoutState = 0;
    // The call's shares went with it: none is looked for any more.
    awaitedShares.clear();
    skippedShare.clear();
    // Sent at every call's end whether or not a share runs.
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral(">> ND_REQUEST_RESPONSE_SSA_STOP_SHARING in case we are sharing"));
    api.sendEvent(NABRO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
}
