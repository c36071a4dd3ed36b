// Start and stop of the client core: the event queue and thread, the EMCP and NCAP clients and the
// network interface manager.

#include <string.h>

#include <mutex>

#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicCall.h"
#include "AppLogicDeviceEvents.h"
#include "AppLogicInternal.h"
#include "AppLogicLogin.h"
#include "AppLogicNcap.h"
#include "AppLogicPortal.h"
#include "AppLogicSharing.h"
#include "AppLogicTones.h"
#include "AppNcapClient.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientValues.h"
#include "RuxAppFramework.h"
#include "RuxTime.h"

namespace
{
constexpr uint64_t kStopPollMilliseconds = 25;
constexpr uint64_t kStopWaitMilliseconds = 2000;

void OnNcapClientEvent(int32_t event, AppNcapTransaction* transaction, void* logic)
{
    AppLogicOnNcapEvent(event, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(transaction)),
                        static_cast<AppLogic*>(logic));
}

// Polls every 25 ms of the monotonic clock until done holds, at most 2 s in all.
template <typename Done>
void PollUntil(Done done)
{
    RuxTime deadline =
        RuxTimeGetCurrentMonotonicTime() + RuxTimeFromMilliseconds(kStopWaitMilliseconds);
    while (!done() && RuxTimeGetCurrentMonotonicTime() < deadline)
        RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() +
                            RuxTimeFromMilliseconds(kStopPollMilliseconds));
}

// Wakes the bind-user monitor and a portal login waiting for the link, and gives them 2 s to
// leave their waits (each sets its state back to 0).
void WakeWaiters(AppLogic* logic)
{
    bool woken = false;
    uint32_t waiting = APP_LOGIC_WAIT_WAITING;
    if (logic->bindUserMonitorState.compare_exchange_strong(waiting, APP_LOGIC_WAIT_STOP_REQUESTED))
    {
        RuxInterruptableSleeperWake(&logic->bindUserMonitorSleeper);
        woken = true;
    }
    waiting = APP_LOGIC_WAIT_WAITING;
    if (logic->linkWaitState.compare_exchange_strong(waiting, APP_LOGIC_WAIT_STOP_REQUESTED))
    {
        logic->signInState = SIGN_IN_STATE_CANCELLED;
        RuxInterruptableSleeperWake(&logic->linkWaitSleeper);
        woken = true;
    }
    if (woken)
        PollUntil(
            [logic]
            {
                return logic->bindUserMonitorState.load() == APP_LOGIC_WAIT_NONE &&
                       logic->linkWaitState.load() == APP_LOGIC_WAIT_NONE;
            });
}

void DestroyClients(AppLogic* logic)
{
    if (logic->ncapClient)
        AppNcapClientDestroy(logic->ncapClient);
    logic->ncapClient = nullptr;
    if (logic->emcpClient)
        AppEmcpClientDestroy(logic->emcpClient);
    logic->emcpClient = nullptr;
}
}  // namespace

bool AppLogicStart(AppLogic* logic, const char* endpointId)
{
    if (logic->acceptingEvents.load())
        return true;
    NabroClientSoapInterfaceOpenRequests(logic);
    if (!AppLogicEventsStart(logic))
        return false;
    RuxSocketTimerLoop* loop = RuxAppFrameworkGetSocketTimerLoop();
    logic->emcpClient =
        AppEmcpClientCreate(endpointId, AppLogicOnEmcpEvent, AppLogicForwardNcapFromEmcp, logic,
                            loop, logic->allocator);
    if (!logic->emcpClient)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "AppEmcpClientCreate() returned error!");
        AppLogicEventsStop(logic);
        return false;
    }
    logic->ncapClient =
        AppNcapClientCreate("EMCP", OnNcapClientEvent, AppLogicSendNcapOverEmcp, logic,
                            RuxSocketTimerLoopGetTimerManager(loop), logic->allocator);
    if (!logic->ncapClient)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "AppNcapClientCreate() returned error!");
        DestroyClients(logic);
        AppLogicEventsStop(logic);
        return false;
    }
    if (!AppNcapClientStart(logic->ncapClient))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "AppNcapClientStart() returned error!");
        DestroyClients(logic);
        AppLogicEventsStop(logic);
        return false;
    }
    if (!RuxNetworkInterfaceManagerStart(&logic->networkInterfaceManager,
                                         OnNetworkInterfaceChangedCb, logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxNetworkInterfaceManagerStart() returned error!");
        AppNcapClientStop(logic->ncapClient);
        DestroyClients(logic);
        AppLogicEventsStop(logic);
        return false;
    }
    AppEndpointFeatureSetEnabled(0, true);  // "LectureMode"
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        strncpy(logic->endpointId, endpointId ? endpointId : "", APP_LOGIC_ENDPOINT_ID_SIZE - 1);
        logic->endpointId[APP_LOGIC_ENDPOINT_ID_SIZE - 1] = '\0';
    }
    // Screen events and screen requests count from now on.
    logic->screenListActive = true;
    UpdateLocalScreenList(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Using legacy renderer for rendering");
    return true;
}

bool AppLogicStop(AppLogic* logic)
{
    if (!logic->acceptingEvents.load())
        return true;
    AppLogicStopTestsForStop(logic);
    logic->screenListActive = false;
    bool wait = false;
    if (logic->callState.load() != APP_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                "application not in idle state, state = %u! Terminating the call",
                logic->callState.load());
        ForceTerminatecall(logic);
        wait = true;
    }
    if (AppLogicHasPortalDataCacheThread(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Portal data cache is not idle at vc stop");
        for (uint32_t cache = 0; cache < APP_LOGIC_PORTAL_DATA_CACHE_COUNT; ++cache)
            PortalDataCacheSendRequest(logic, APP_LOGIC_PORTAL_DATA_CACHE_STOP, cache);
        wait = true;
    }
    if (!AppEmcpClientIsIdle(logic->emcpClient))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Emcp client is not idle at vc stop");
        wait = true;
    }
    // A portal request thread works on this record until it is joined: a sign-off's LogOut may
    // still be on its way when the program quits. It gets the same grace as the rest.
    if (NabroClientSoapInterfaceLiveRequests(logic) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Portal requests are not done at vc stop");
        wait = true;
    }
    AppLogicClearServerAddressUnlessAutoLogIn(logic);
    RuxNetworkInterfaceManagerStop(&logic->networkInterfaceManager);
    AppEmcpClientStop(logic->emcpClient);
    AppNcapClientStop(logic->ncapClient);
    if (wait)
        PollUntil(
            [logic]
            {
                return !AppLogicHasPortalDataCacheThread(logic) &&
                       AppEmcpClientIsIdle(logic->emcpClient) &&
                       logic->callState.load() == APP_STATE_IDLE &&
                       NabroClientSoapInterfaceLiveRequests(logic) == 0;
            });
    // A call still not idle is ended by force once the event thread is gone (below).
    const bool forceEnd = logic->callState.load() != APP_STATE_IDLE;
    if (forceEnd)
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                "application not in idle state even after wait, state = %u!",
                logic->callState.load());
    if (AppLogicHasPortalDataCacheThread(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "Portal data cache is not idle at vc stop even after wait");
        PortalDataCacheDestroyAll(logic);
    }
    // What is still out is cancelled (its exchange ends within about a second, and it still
    // answers its requester), and no further request starts on this record.
    const size_t cancelled = NabroClientSoapInterfaceCancelRequests(logic);
    if (cancelled != 0)
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "%u portal requests not done at vc stop even after wait are cancelled",
                static_cast<uint32_t>(cancelled));
    AppLogicEventsStopQueue(logic);
    WakeWaiters(logic);
    AppLogicEventsStop(logic);
    // Only now: the event thread reaps a call worker when the worker's end event comes, and it
    // must not do so while the workers are joined here.
    if (forceEnd && logic->callState.load() != APP_STATE_IDLE)
        AppLogicForceEndCall(logic);
    // The event thread reaped every end it took; the ends the stopped queue refused are
    // joined here, before anybody may free the record their threads use.
    const size_t joined = NabroClientSoapInterfaceJoinRequests(logic);
    if (joined != 0)
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "%u portal request threads joined at vc stop",
                static_cast<uint32_t>(joined));
    AppLogicJoinCallWorkers(logic);
    AppLogicReleaseSoundThread(logic);
    NcapJoinBindUserMonitors(logic);
    LoginJoinCredentialReports(logic);
    AppLogicJoinDeviceReports(logic);
    DestroyClients(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Finished AppLogic stop");
    return true;
}

bool AppLogicForwardNcapFromEmcp(const char* bytes, size_t length, void* logic)
{
    AppLogic* core = static_cast<AppLogic*>(logic);
    if (!AppLogicLibraryStarted() || !core->ncapClient)
        return false;
    return AppNcapClientReceiveMessage(core->ncapClient, bytes, length);
}

bool AppLogicSendNcapOverEmcp(const char* text, size_t length, void* logic, AppNcapTransaction*)
{
    AppLogic* core = static_cast<AppLogic*>(logic);
    if (!AppLogicLibraryStarted() || !core->emcpClient)
        return false;
    return AppEmcpEndpointSendMessage(AppEmcpClientGetEndpoint(core->emcpClient), text, length);
}

void OnNetworkInterfaceChangedCb(RuxNetworkInterfaceManager*, const RuxVector_RuxNetworkInterface*,
                                 void* logic)
{
    if (!logic)
        return;
    OnEvent(EVENT_SOURCE_CALLBACK, APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER, nullptr, 0,
            static_cast<AppLogic*>(logic));
}
