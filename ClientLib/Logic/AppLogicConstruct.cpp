// Construction and destruction of the client core, its device-manager callbacks and its small
// accessors.

#include <string.h>

#include <new>

#include "AppConfiguration.h"
#include "AppFecc.h"
#include "AppLogic.h"
#include "AppLogicDeviceEvents.h"
#include "AppLogicDevices.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicLogin.h"
#include "AppLogicSession.h"
#include "AppLogicSharing.h"
#include "AppLogicStatistics.h"
#include "AppLogicTransports.h"
#include "DeviceSelectionManager.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"
#include "RuxAllocator.h"
#include "RuxCsConfClient.h"
#include "RuxNetworkInterface.h"

namespace
{
// What construction built, one bit per object, so that the undo of a failed step and destruction
// release exactly that.
enum BuiltStep : uint32_t
{
    kJoinQueue = 1u << 0,
    kLeaveQueue = 1u << 1,
    kDeviceChangeMutex = 1u << 2,
    kSpeakerControlMutex = 1u << 3,
    kDeviceSelection = 1u << 4,
    kScreenListMutex = 1u << 5,
    kVideoCapturerManager = 1u << 6,
    kAudioCapturerManager = 1u << 7,
    kAudioPlaybackManager = 1u << 8,
    kScreenManager = 1u << 9,
    kVideoCapturerStarted = 1u << 10,
    kAudioCapturerStarted = 1u << 11,
    kAudioPlaybackStarted = 1u << 12,
    kNetworkInterfaceManager = 1u << 13,
    kParticipantMappingMutex = 1u << 14,
    kParticipantMap = 1u << 15,
    kParticipantUriMap = 1u << 16,
    kParticipantList = 1u << 17,
    kLocalDeviceListMutex = 1u << 18,
    kPortalDataCacheMutex = 1u << 19,
    kSourceWatchDataMutex = 1u << 20,
    kLinkWaitSleeper = 1u << 21,
    kBindUserMonitorSleeper = 1u << 22,
    kSessionMutex = 1u << 23,
    kScreenManagerStarted = 1u << 24,
};

constexpr size_t kParticipantMapBuckets = 5;

std::atomic<AppLogicMutexConstructFunction> g_mutexConstruct{nullptr};
std::atomic<AppLogicMutexDestructFunction> g_mutexDestruct{nullptr};

RuxMutex* ConstructMutex(RuxMutex* mutex)
{
    AppLogicMutexConstructFunction function = g_mutexConstruct.load();
    return function ? function(mutex) : RuxMutexConstruct(mutex);
}

void DestructMutex(RuxMutex* mutex)
{
    AppLogicMutexDestructFunction function = g_mutexDestruct.load();
    if (function)
        function(mutex);
    else
        RuxMutexDestruct(mutex);
}

void CopyText(char* destination, size_t size, const char* source)
{
    strncpy(destination, source ? source : "", size - 1);
    destination[size - 1] = '\0';
}

bool Built(const AppLogic* logic, uint32_t step)
{
    return (logic->builtSteps & step) != 0;
}

// Everything construction built, in the order destruction releases it. Each object goes once.
void ReleaseBuilt(AppLogic* logic)
{
    auto release = [logic](uint32_t step, auto&& action)
    {
        if (!Built(logic, step))
            return;
        action();
        logic->builtSteps &= ~step;
    };
    release(kScreenManagerStarted, [&] { RuxScreenManagerStop(&logic->screenManager); });
    release(kParticipantMap, [&] { RuxUnorderedMapDestruct(&logic->participantMap); });
    release(kParticipantUriMap,
            [&] { RuxUnorderedMapDestruct(&logic->participantUriMappingToIndex); });
    release(kParticipantList,
            [&] { RuxCsConfClientParticipantListDestruct(&logic->confClientParticipantList); });
    release(kSourceWatchDataMutex, [&] { DestructMutex(&logic->sourceWatchDataMutex); });
    release(kSessionMutex, [&] { DestructMutex(&logic->sessionMutex); });
    release(kPortalDataCacheMutex, [&] { DestructMutex(&logic->portalDataCacheMutex); });
    release(kParticipantMappingMutex, [&] { DestructMutex(&logic->participantMappingMutex); });
    release(kNetworkInterfaceManager,
            [&] { RuxNetworkInterfaceManagerDestruct(&logic->networkInterfaceManager); });
    release(kAudioPlaybackStarted,
            [&] { RuxAudioPlaybackManagerStop(&logic->audioPlaybackManager); });
    release(kAudioCapturerStarted,
            [&] { RuxAudioCapturerManagerStop(&logic->audioCapturerManager); });
    release(kVideoCapturerStarted,
            [&] { RuxVideoCapturerManagerStop(&logic->videoCapturerManager); });
    release(kAudioPlaybackManager,
            [&] { RuxAudioPlaybackManagerDestruct(&logic->audioPlaybackManager); });
    release(kAudioCapturerManager,
            [&] { RuxAudioCapturerManagerDestruct(&logic->audioCapturerManager); });
    release(kVideoCapturerManager,
            [&] { RuxVideoCapturerManagerDestruct(&logic->videoCapturerManager); });
    release(kScreenManager, [&] { RuxScreenManagerDestruct(&logic->screenManager); });
    // The device selection manager holds lists from the core's allocator; a construction that
    // fails after its step must release them too, or they outlive the core.
    release(kDeviceSelection, [&] { DeviceSelectionManagerUninitialize(logic->allocator); });
    release(kLeaveQueue,
            [&]
            {
                RuxQueueStop(&logic->leaveQueue);
                RuxQueueDestruct(&logic->leaveQueue);
            });
    release(kJoinQueue,
            [&]
            {
                RuxQueueStop(&logic->joinQueue);
                RuxQueueDestruct(&logic->joinQueue);
            });
    release(kDeviceChangeMutex, [&] { DestructMutex(&logic->deviceChangeMutex); });
    release(kSpeakerControlMutex, [&] { DestructMutex(&logic->speakerControlMutex); });
    release(kLocalDeviceListMutex, [&] { DestructMutex(&logic->localDeviceListMutex); });
    release(kScreenListMutex, [&] { DestructMutex(&logic->screenListMutex); });
    release(kLinkWaitSleeper, [&] { RuxInterruptableSleeperDestruct(&logic->linkWaitSleeper); });
    release(kBindUserMonitorSleeper,
            [&] { RuxInterruptableSleeperDestruct(&logic->bindUserMonitorSleeper); });
}

AppLogic* Fail(AppLogic* logic, const char* text)
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), text);
    ReleaseBuilt(logic);
    return nullptr;
}

// Step 1: every field at its initial value; room-system mode, the store, the feature switches
// and the log settings stay as the library set them.
void SetInitialValues(AppLogic* logic, AppLogicOutEventCallback callback, void* userData,
                      uint64_t guiWindow, const RuxRect* videoRect, RuxAllocator* allocator)
{
    bool roomSystemMode = logic->roomSystemMode;
    AppConfiguration* configuration = logic->configuration;
    NabroClientFeatureSwitches switches = logic->featureSwitches;
    AppLogSettings* logSettings = logic->logSettings;
    new (logic) AppLogic{};
    logic->roomSystemMode = roomSystemMode;
    logic->configuration = configuration;
    logic->featureSwitches = switches;
    logic->logSettings = logSettings;
    logic->allocator = allocator;
    logic->outEventCallback = callback;
    logic->outEventUserData = userData;
    logic->guiWindow = guiWindow;
    if (videoRect)
        logic->videoRect = *videoRect;
    AppLogicClearAlarms(logic);

    logic->callState = APP_STATE_IDLE;
    logic->endReason = APP_LOGIC_NO_END_REASON;
    logic->sessionDisplayType = APP_LOGIC_NO_SESSION_DISPLAY;
    logic->signInState = SIGN_IN_STATE_IDLE;
    logic->signInThroughClient = true;
    logic->managerState = 0;
    logic->emcpHeartbeatTimeout = APP_LOGIC_EMCP_HEARTBEAT_TIMEOUT;
    logic->clientType = APP_LOGIC_CLIENT_TYPE_INITIAL;
    logic->portalIsCac2 = configuration && AppConfigurationGetPortalIsCac2(configuration);
    logic->portalSecondFlag = true;
    logic->maxSendBitrate = -1;
    logic->maxReceiveBitrate = -1;
    uint32_t tiles = configuration ? AppConfigurationGetNumberOfTiles(configuration) : 0;
    logic->viewCount = tiles;
    logic->participantLimitByBandwidth = tiles;
    logic->participantLimitSecond = tiles;
    // The lecture-mode saved values as outside lecture mode.
    logic->lectureView = APP_LOGIC_NO_LECTURE_VIEW;
    logic->pendingLectureView = APP_LOGIC_NO_LECTURE_VIEW;
    logic->savedViewCount = tiles;
    logic->savedPreferred = 0;
    logic->userLanguageIndex = APP_LOGIC_LANGUAGE_UNKNOWN;
    logic->watchFrameFormat = APP_LOGIC_WATCH_FORMAT_ARGB;
    logic->cpuHighThreshold = 90;
}

bool BuildMutex(AppLogic* logic, RuxMutex* mutex, uint32_t step)
{
    if (!ConstructMutex(mutex))
        return false;
    logic->builtSteps |= step;
    return true;
}

bool BuildMap(AppLogic* logic, RuxUnorderedStringVoidPtrMap* map, uint32_t step)
{
    if (!RuxUnordered_RuxString__RuxVoidPtrConstruct(map, RuxStringHash, kParticipantMapBuckets,
                                                     logic->allocator, logic->allocator))
        return false;
    logic->builtSteps |= step;
    return true;
}

// The queue's own storage is released by its destruct, also when it was built empty.
bool BuildQueue(AppLogic* logic, RuxQueue* queue, uint32_t step)
{
    if (!RuxQueueConstruct(queue, 1, logic->allocator))
        return false;
    logic->builtSteps |= step;
    return true;
}

}  // namespace

void AppLogicSetMutexFunctionsForTest(AppLogicMutexConstructFunction construct,
                                      AppLogicMutexDestructFunction destruct)
{
    g_mutexConstruct = construct;
    g_mutexDestruct = destruct;
}

AppLogic* AppLogicConstruct(AppLogic* logic, AppLogicOutEventCallback callback, void* userData,
                            uint64_t guiWindow, const RuxRect* videoRect, RuxAllocator* allocator)
{
    if (!logic)
        return nullptr;
    SetInitialValues(logic, callback, userData, guiWindow, videoRect, allocator);

    if (!BuildQueue(logic, &logic->joinQueue, kJoinQueue))
        return Fail(logic, "Could not construct join queue!");
    if (!BuildQueue(logic, &logic->leaveQueue, kLeaveQueue))
        return Fail(logic, "Could not construct leave queue!");
    if (!BuildMutex(logic, &logic->deviceChangeMutex, kDeviceChangeMutex))
        return Fail(logic, "Could not construct mutex for device add remove monitoring!");
    if (!BuildMutex(logic, &logic->speakerControlMutex, kSpeakerControlMutex))
        return Fail(logic, "Failed to contruct mutex for speaker control!");
    DeviceSelectionManagerInitialize(allocator, true);
    logic->builtSteps |= kDeviceSelection;
    if (!BuildMutex(logic, &logic->screenListMutex, kScreenListMutex))
        return Fail(logic, "Failed to contruct screenList mutex");

    if (!RuxVideoCapturerManagerConstruct(&logic->videoCapturerManager, allocator))
        return Fail(logic, "RuxVideoCapturerManagerConstruct() returned error!");
    logic->builtSteps |= kVideoCapturerManager;
    if (!RuxAudioCapturerManagerConstruct(&logic->audioCapturerManager, allocator))
        return Fail(logic, "RuxAudioCapturerManagerConstruct() returned error!");
    logic->builtSteps |= kAudioCapturerManager;
    if (!RuxAudioPlaybackManagerConstruct(&logic->audioPlaybackManager, allocator))
        return Fail(logic, "RuxAudioPlaybackManagerConstruct() returned error!");
    logic->builtSteps |= kAudioPlaybackManager;
    if (!RuxScreenManagerConstruct(&logic->screenManager, logic, allocator))
        return Fail(logic, "RuxScreenManagerConstruct() returned error!");
    logic->builtSteps |= kScreenManager;

    if (!RuxVideoCapturerManagerStart(&logic->videoCapturerManager, OnVideoCapturerManagerEvent,
                                      logic))
        return Fail(logic, "RuxVideoCapturerManagerStart() returned error!");
    logic->builtSteps |= kVideoCapturerStarted;
    if (!RuxAudioCapturerManagerStart(&logic->audioCapturerManager, OnAudioCapturerManagerEvent,
                                      logic))
        return Fail(logic, "RuxAudioCapturerManagerStart() returned error!");
    logic->builtSteps |= kAudioCapturerStarted;
    if (!RuxAudioPlaybackManagerStart(&logic->audioPlaybackManager, OnAudioPlaybackManagerEvent,
                                      logic))
        return Fail(logic, "RuxAudioPlaybackManagerStart() returned error!");
    logic->builtSteps |= kAudioPlaybackStarted;

    if (!RuxNetworkInterfaceManagerConstruct(&logic->networkInterfaceManager, allocator))
        return Fail(logic, "RuxNetworkInterfaceManagerConstruct() returned error!");
    logic->builtSteps |= kNetworkInterfaceManager;
    if (!BuildMutex(logic, &logic->participantMappingMutex, kParticipantMappingMutex))
        return Fail(logic, "Failed to contruct patricipant mapping mutex");
    if (!BuildMap(logic, &logic->participantMap, kParticipantMap))
        return Fail(logic, "RuxUnorderedMapConstruct() returned error!");
    if (!BuildMap(logic, &logic->participantUriMappingToIndex, kParticipantUriMap))
        return Fail(logic,
                    "RuxUnorderedMapConstruct() for returned participantUriMappingToIndex error!");
    if (!RuxCsConfClientParticipantListConstruct(&logic->confClientParticipantList,
                                                 RuxAllocatorGetDefault()))
        return Fail(logic, "RuxCsConfClientParticipantListConstruct() returned error!");
    logic->builtSteps |= kParticipantList;

    if (!BuildMutex(logic, &logic->localDeviceListMutex, kLocalDeviceListMutex))
        return Fail(logic, "Failed to contruct local device list mutex");
    if (!BuildMutex(logic, &logic->portalDataCacheMutex, kPortalDataCacheMutex))
        return Fail(logic, "Failed to contruct PortalDataCacheThread mutex");
    if (!BuildMutex(logic, &logic->sessionMutex, kSessionMutex))
        return Fail(logic, "Failed to construct session mutex");
    if (!BuildMutex(logic, &logic->sourceWatchDataMutex, kSourceWatchDataMutex))
        return Fail(logic, "Failed to contruct source Watch Data mutex");

    LogicStoreInitialValidAddresses(logic, RuxNetworkInterfaceGetInterfaces);
    logic->constructed = true;
    CopyText(logic->displayName, sizeof(logic->displayName),
             logic->configuration ? AppConfigurationGetUserID(logic->configuration) : "");
    logic->signInState = SIGN_IN_STATE_IDLE;
    logic->linkWaitState = APP_LOGIC_WAIT_NONE;
    logic->bindUserMonitorState = APP_LOGIC_WAIT_NONE;
    if (RuxInterruptableSleeperConstruct(&logic->linkWaitSleeper))
        logic->builtSteps |= kLinkWaitSleeper;
    if (RuxInterruptableSleeperConstruct(&logic->bindUserMonitorSleeper))
        logic->builtSteps |= kBindUserMonitorSleeper;
    RuxScreenManagerSetScreenAddedCallback(&logic->screenManager, LogicOnScreenAddedEvent);
    RuxScreenManagerSetScreenRemovedCallback(&logic->screenManager, LogicOnScreenRemovedEvent);
    RuxScreenManagerSetScreenChangedCallback(&logic->screenManager, LogicOnScreenChangedEvent);
    logic->localScreenCount = 0;
    if (RuxScreenManagerStart(&logic->screenManager))
        logic->builtSteps |= kScreenManagerStarted;
    else
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxScreenManagerStart() returned error!");
    AppLogicRegisterPortalServices(logic);
    UpdateDeviceSelectionManager(logic);
    return logic;
}

void AppLogicDestruct(AppLogic* logic)
{
    if (!logic || !logic->constructed.load())
        return;
    // A core whose event thread was stopped without the core's stop still must not leave a
    // portal request thread on the record; the door then forgets the record's address.
    NabroClientSoapInterfaceCancelRequests(logic);
    NabroClientSoapInterfaceJoinRequests(logic);
    NabroClientSoapInterfaceOpenRequests(logic);
    // Likewise a lost-device report still waiting: it is woken and joined before its record goes.
    AppLogicJoinDeviceReports(logic);
    StopStatistics(logic);
    LogicEndBackgroundThread(logic);
    DestroyRuxAppObj(logic);
    AppFeccConfClientUninit(logic);
    LogicReleaseSystemFont(logic);
    AppLogicUnregisterPortalServices(logic);
    // A cookie sign-in whose portal never answered.
    if (logic->pendingBrowserSignIn)
    {
        memset(logic->pendingBrowserSignIn, 0, sizeof *logic->pendingBrowserSignIn);
        RuxAllocatorDeallocate(logic->allocator, logic->pendingBrowserSignIn,
                               sizeof *logic->pendingBrowserSignIn);
        logic->pendingBrowserSignIn = nullptr;
    }
    if (Built(logic, kParticipantMap))
        RuxUnorderedMapClear(&logic->participantMap);
    if (Built(logic, kParticipantUriMap))
        RuxUnorderedMapClear(&logic->participantUriMappingToIndex);
    if (Built(logic, kParticipantList))
        RuxCsConfClientParticipantListClear(&logic->confClientParticipantList);
    AppLogicClearServerAddressUnlessAutoLogIn(logic);
    logic->constructed = false;
    ReleaseBuilt(logic);
}

// ---- Small accessors ----

void AppLogicClearAlarms(AppLogic* logic)
{
    if (!logic)
        return;
    std::lock_guard<std::mutex> guard(logic->alarmLock);
    for (size_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
    {
        logic->alarmRaised[i] = 0;
        logic->alarmValue[i] = 0;
        logic->alarmEpisodes[i] = {};
    }
}

uint8_t AppLogicIsLectureListening(AppLogic* logic)
{
    return logic ? logic->lectureListening.load() : 0;
}

uint8_t AppLogicIsLecturePresenting(AppLogic* logic)
{
    return logic ? logic->lecturePresenting.load() : 0;
}

void AppLogicGetMyEntityId(AppLogic* logic, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (!logic || !logic->hasSelfAccountData.load())
        return;
    std::lock_guard<std::mutex> guard(logic->textLock);
    CopyText(out, size, logic->selfAccountData.entityID);
}

bool AppLogicIsVideoPreference3(AppLogic* logic)
{
    return logic && logic->configuration &&
           AppConfigurationGetVideoPreferences(logic->configuration) == 3;
}

bool AppLogicInitiateAutoLogin(AppLogic* logic)
{
    if (!logic || !logic->acceptingEvents.load())
        return false;
    // The library calls this once while it starts, before anything can post a manager event.
    if (logic->configuration && AppConfigurationIsAutoLogInEnabled(logic->configuration))
    {
        const bool reset = LogicResetEmcp(logic);
        // Nobody stored to sign in as: the program asks the user at once.
        if (!HasAccountToSignIn(logic))
            ReportNoLoginCredentialAtStart(logic, 0);
        else if (reset)
            ReportAutomaticLogin(logic);
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Auto login is not started because the end point is configured to disable "
                     "auto login");
        ReportNoLoginCredentialAtStart(logic, 2);
    }
    return true;
}

void AppLogicClearServerAddressUnlessAutoLogIn(AppLogic* logic)
{
    if (logic->configuration && !AppConfigurationIsAutoLogInEnabled(logic->configuration))
        AppConfigurationSetServerAddress(logic->configuration, "");
}

bool AppLogicHasPortalDataCacheThread(AppLogic* logic)
{
    RuxMutexGuard guard(&logic->portalDataCacheMutex);
    return logic->portalDataCacheThread != nullptr;
}
