// Joining a conference: the manager's join command and the join on a router without manager, the
// join thread with its choice between a direct join and one through the media proxy, the building
// and teardown of the conference participant, and the bandwidth limits of a call.

#include <stdio.h>
#include <string.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <mutex>

#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppFecc.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicSession.h"
#include "AppLogicTones.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "RuxAppFramework.h"
#include "RuxSocketTimerLoop.h"
#include "RuxThread.h"
#include "RuxUri.h"

namespace
{
constexpr uint32_t kJoinSteps = 6;
// JOIN_PROGRESS of the retry through the media proxy.
constexpr uint32_t kJoinRetryProgress = 1001;
constexpr uint32_t kMaxJoinDeferrals = 60;
constexpr uint32_t kNoLimit = 100000000;
constexpr uint32_t kLimitedSend = 208000;
constexpr uint32_t kLimitedReceive = 280000;
constexpr uint32_t kRoomSystemLocalMaxSend = 10485760;

std::atomic<uint32_t> g_joinDeferrals{0};

// The progress record of JOINING and of its retry (the CALLING record's layout).
struct JoinProgressRecord
{
    uint32_t steps;
    char name[383];
};

struct EndProcessingRecord
{
    uint32_t event;
    uint32_t result;
};

void SendJoinEvent(AppLogic* logic, uint32_t event)
{
    AppLogicSendOutEvent(logic, event, nullptr, 0);
}

void SendEndProcessing(AppLogic* logic, uint32_t event)
{
    const EndProcessingRecord record{event, 0};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_END_PROCESSING, &record, sizeof record);
}

AppEmcpEndpoint* JoinEndpoint(AppLogic* logic)
{
    return logic->emcpClient ? AppEmcpClientGetEndpoint(logic->emcpClient) : nullptr;
}

void JoinReportLeave(AppLogic* logic)
{
    if (!AppEmcpEndpointReportLeave(JoinEndpoint(logic)))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointReportLeave() returned error");
}

const char* JoinTextOf(const RuxString* text)
{
    return text ? RuxStringCStr(text) : "";
}

// False when the text does not fit size bytes with its terminator.
bool CopyFitting(char* out, size_t size, const char* text)
{
    const size_t length = strnlen(text, size);
    if (length >= size)
        return false;
    memcpy(out, text, length + 1);
    return true;
}

void CopyCut(char* out, size_t size, const char* text, size_t limit)
{
    size_t length = strnlen(text ? text : "", limit);
    if (length > size - 1)
        length = size - 1;
    memcpy(out, text ? text : "", length);
    out[length] = '\0';
}

std::atomic<const AppLogicCallMedia*> g_media{nullptr};

// ---- The join thread ----

class JoinRun
{
public:
    explicit JoinRun(AppLogic* logic) : logic_(logic), media_(AppLogicGetCallMedia()) {}

    void Run()
    {
        {
            std::lock_guard<std::mutex> guard(logic_->textLock);
            CopyCut(routerAddress_, sizeof routerAddress_, logic_->routerAddress, 127);
            CopyCut(conferenceId_, sizeof conferenceId_, logic_->conferenceId, 189);
        }
        retry_ = logic_->joinRetry;
        if (retry_ && GetRouterAddressFamily(logic_->allocator, routerAddress_) == 10)
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "NabroRouter has only IPV6 address. Will not retry using NabroProxy");
            return Fail();
        }
        AppLogicStopTestsForJoin(logic_);
        if (Stopped())
            return Fail();
        JoinProgressRecord progress;
        memset(&progress, 0, sizeof progress);
        progress.steps = kJoinSteps;
        if (!retry_)
            CopyCut(progress.name, sizeof progress.name, conferenceId_, 189);
        AppLogicSendOutEvent(
            logic_, retry_ ? NABRO_CLIENT_OUT_EVENT_JOINING_RETRY : NABRO_CLIENT_OUT_EVENT_JOINING,
            &progress, sizeof progress);
        ChooseProxy();
        if (!Progress("before CreateRuxAppObj()") || Stopped())
            return Fail();
        if (!WaitForCallWindow(logic_, [this] { return Stopped(); }))
            return Fail();
        if (!logic_->appFramework && (!media_->createAppObj || !media_->createAppObj(logic_)))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "CreateRuxAppObj() returned error!");
            return Fail();
        }
        if (Stopped())
            return Fail();
        if (!CreateRuxAppParticipant(logic_, logic_->boundUserName, logic_->displayName, proxyHost_,
                                     proxyPort_))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "CreateRuxAppParticipant() returned error!");
            return Fail();
        }
        participantCreated_ = true;
        SetMaxSendReceiveBandWidth(logic_);
        constexpr uint32_t kUsingProxyAlarm = 13;
        if (logic_->useProxy && !logic_->alwaysUseProxy)
        {
            if (media_->raiseAlarm)
                media_->raiseAlarm(logic_, kUsingProxyAlarm, 1);
        }
        else if (logic_->alarmRaised[kUsingProxyAlarm].load() && media_->clearAlarm)
            media_->clearAlarm(logic_, kUsingProxyAlarm);
        if (!Progress("after CreateRuxAppObj()") || Stopped())
            return Fail();
        if (!media_->startMedia || !media_->startMedia(logic_))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartMedia() returned error!");
            return Fail();
        }
        mediaStarted_ = true;
        if (!Progress("after StartMedia()") || Stopped())
            return Fail();
        logic_->joinAcked = false;
        logic_->joinRefused = false;
        logic_->joinTimedOut = false;
        void* item = nullptr;
        (void)RuxQueueTryPop(&logic_->joinQueue, &item);
        if (timerArmed_)
        {
            uint32_t seconds = logic_->configuration
                                   ? AppConfigurationGetJoinRetryTimer(logic_->configuration)
                                   : 6;
            if (logic_->configuration &&
                AppConfigurationGetVideoPreferences(logic_->configuration) == 3)
                seconds *= 3;
            timer_ = media_->startTimer ? media_->startTimer(logic_, RuxTimeFromSeconds(seconds),
                                                             OnJoinTimerExpiry)
                                        : nullptr;
            if (!timer_)
            {
                AppLogicSendUserMessage(logic_, 42, nullptr);
                return Fail();
            }
        }
        if (Stopped())
            return Fail();
        if (!RuxUriConstructCStr(&uri_, routerAddress_, logic_->allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxUriConstructCStr() returned error!");
            AppLogicSendUserMessage(logic_, 42, nullptr);
            return Fail();
        }
        uriBuilt_ = true;
        RuxUriSetUser(&uri_, conferenceId_);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "joining conference at selected NabroRouter");
        if (!media_->join || !media_->join(logic_, &uri_))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "RuxAppParticipantJoin failed");
            logic_->joinRefused = true;
        }
        else
            joinCalled_ = true;
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "returned from RuxAppParticipantJoin()");
        if (!Progress("after RuxAppParticipantJoin()"))
            SendEndProcessing(logic_, NABRO_CLIENT_IN_EVENT_CANCEL);
        if (Stopped())
            return Fail();
        if (!logic_->joinRefused.load())
        {
            const RuxQueueStatus status = RuxQueuePop(&logic_->joinQueue, &item);
            if (status == RUX_QUEUE_STATUS_STOPPED || status == RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                             "past RuxQueuePop(), queue stopped prematurely!");
                AppLogicSendUserMessage(logic_, 42, nullptr);
                return Fail();
            }
        }
        if (!cancelled_)
        {
            if (logic_->stopJoinRequested.load())
            {
                if (logic_->userCancelCode.load() != 0)
                {
                    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                                 "got user cancel after blocking RuxQueuePop()");
                    cancelled_ = 1;
                }
                else
                    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                                 "Call cancelled after blocking RuxQueuePop()");
                SendEndProcessing(logic_, NABRO_CLIENT_IN_EVENT_CANCEL);
            }
            else
                SendJoinEvent(logic_,
                              retry_ ? kJoinRetryProgress : NABRO_CLIENT_OUT_EVENT_JOIN_PROGRESS);
        }
        // A stop that is not the user's (the manager's leave, the core's stop) ends the join
        // here; it is not a failed join the user must be told about.
        if (!cancelled_ && !logic_->joinAcked.load() && Stopped())
            return Fail();
        if (logic_->joinAcked.load())
            return Succeed(APP_INTERNALEVENT_JOINTHREADEND_GOOD);
        if (cancelled_)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Call request is cancelled by user.");
            return Fail();
        }
        if (logic_->joinRefused.load())
        {
            if (timerArmed_ && !logic_->stopJoinRequested.load())
                return Succeed(APP_INTERNALEVENT_JOINTHREADEND_RETRY);
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "JoinNAck() called!");
            SetConferenceEndReason(logic_, 38);
            return Fail();
        }
        if (logic_->joinTimedOut.load())
            return Succeed(APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT);
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "past RuxQueuePop(), no callbacks!");
        AppLogicSendUserMessage(logic_, 42, nullptr);
        Fail();
    }

private:
    bool Stopped()
    {
        if (!logic_->stopJoinRequested.load())
            return false;
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Call is abnormally terminated");
        return true;
    }

    // One progress step; false (with its log line) when the join is to stop.
    bool Progress(const char* where)
    {
        if (!logic_->stopJoinRequested.load())
        {
            SendJoinEvent(logic_,
                          retry_ ? kJoinRetryProgress : NABRO_CLIENT_OUT_EVENT_JOIN_PROGRESS);
            return true;
        }
        if (logic_->userCancelCode.load() != 0)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "got user cancel %s", where);
            cancelled_ = 1;
        }
        else
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Call is cancelled %s", where);
        return false;
    }

    void ChooseProxy()
    {
        proxyHost_[0] = proxyPort_[0] = '\0';
        if (logic_->directRouterJoin)
        {
            logic_->useProxy = false;
            return;
        }
        GetCurrentNabroRouterProxyAddress(logic_, proxyHost_, proxyPort_);
        const bool available = proxyHost_[0] != '\0';
        logic_->useProxy = available && (retry_ || logic_->alwaysUseProxy);
        timerArmed_ = available && !logic_->useProxy;
        if (!logic_->useProxy)
            proxyHost_[0] = '\0';
    }

    void ReleaseJoinResources()
    {
        if (uriBuilt_)
        {
            RuxUriDestruct(&uri_);
            uriBuilt_ = false;
        }
        if (timer_ && media_->stopTimer)
            media_->stopTimer(logic_, timer_);
        timer_ = nullptr;
    }

    void Post(uint32_t event)
    {
        if (!OnEvent(EVENT_SOURCE_INTERNAL, event, &cancelled_, sizeof cancelled_, logic_) &&
            AppLogicLibraryStarted())
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
            AppLogicSendEventDroppedMessage(logic_);
        }
    }

    void Succeed(uint32_t event)
    {
        ReleaseJoinResources();
        Post(event);
    }

    void Fail()
    {
        if (joinCalled_ && media_->leave)
            media_->leave(logic_);
        ReleaseJoinResources();
        if (mediaStarted_)
        {
            const uint32_t state = logic_->callState.load();
            UpdateState(logic_, APP_STATE_LEAVING);
            if (media_->stopMedia)
                media_->stopMedia(logic_);
            UpdateState(logic_, state);
        }
        if (participantCreated_)
            DestroyRuxAppParticipant(logic_);
        // The end event goes last but one: the event thread may clear the call as soon as it is
        // queued, and the join's own last word belongs to this call.
        SendEndProcessing(logic_, NABRO_CLIENT_IN_EVENT_CANCEL);
        logic_->joinThreadRunning = false;
        Post(APP_INTERNALEVENT_JOINTHREADEND_BAD);
    }

    AppLogic* logic_;
    const AppLogicCallMedia* media_;
    char routerAddress_[128] = "";
    char conferenceId_[190] = "";
    char proxyHost_[128] = "";
    char proxyPort_[8] = "";
    bool retry_ = false;
    bool timerArmed_ = false;
    bool joinCalled_ = false;
    bool mediaStarted_ = false;
    bool participantCreated_ = false;
    bool uriBuilt_ = false;
    uint8_t cancelled_ = 0;
    void* timer_ = nullptr;
    RuxUri uri_{};
};

intptr_t JoinThreadEntry(RuxThread*, void* argument)
{
    JoinRun run(static_cast<AppLogic*>(argument));
    run.Run();
    return 0;
}

bool JoinRefusedState(uint32_t state)
{
    return state == APP_STATE_ANSWERING || state == APP_STATE_JOINING ||
           state == APP_STATE_JOINED || state == APP_STATE_LEAVING_RETRY ||
           state == APP_STATE_CLEANUP_RETRY;
}

void CloseJoin(AppLogic* logic, AppEmcpEndpointJoinRequest* request)
{
    if (request && !AppEmcpEndpointJoinClose(JoinEndpoint(logic), request))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointJoinResponse() returned error");
}

void FailJoinCommand(AppLogic* logic)
{
    ClearConferenceStatus(logic);
    JoinReportLeave(logic);
}
}  // namespace

const AppLogicCallMedia* AppLogicGetCallMedia(void)
{
    const AppLogicCallMedia* media = g_media.load();
    return media ? media : AppLogicDefaultCallMedia();
}

void AppLogicSetCallMediaForTest(const AppLogicCallMedia* media)
{
    g_media = media;
}

void AppLogicResetJoinDeferrals(void)
{
    g_joinDeferrals = 0;
}

// ---- Join commands ----

void EmcpJoin(AppLogic* logic, AppEmcpEndpointJoinRequest* request)
{
    const uint32_t state = logic->callState.load();
    if (state != APP_STATE_IDLE && state != APP_STATE_WAIT_CALLING && state != APP_STATE_CALLING &&
        state != APP_STATE_ACCEPTED)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Unexpected state of %s!",
                AppStateName(state));
        if (state == APP_STATE_LEAVING || state == APP_STATE_CLEANUP)
        {
            if (g_joinDeferrals.load() <= kMaxJoinDeferrals)
            {
                g_joinDeferrals.fetch_add(1);
                RuxThreadSleep(RuxTimeFromMilliseconds(100));
                const void* record = request;
                if (!OnEvent(EVENT_SOURCE_EMCP, APP_EMCP_EVENT_JOIN, &record, sizeof record, logic))
                {
                    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
                    if (AppLogicLibraryStarted())
                        AppLogicSendEventDroppedMessage(logic);
                }
                JoinReportLeave(logic);
                return;
            }
            g_joinDeferrals = 0;
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "We are stopping any further retries to prevent flooding the network!. "
                         "But client needs to restart");
            AppLogicSendUserMessage(logic, 104, nullptr);
        }
        else
        {
            g_joinDeferrals = 0;
            AppLogicSendUserMessage(logic, JoinRefusedState(state) ? 51 : 52, nullptr);
        }
        CloseJoin(logic, request);
        JoinReportLeave(logic);
        return;
    }
    g_joinDeferrals = 0;
    if (!request)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Join called with no parameters");
        return;
    }
    if (state == APP_STATE_WAIT_CALLING && logic->waitCallingThreadRunning.load())
        StopWaitCalling(logic);
    UpdateState(logic, APP_STATE_JOINING);
    char routerAddress[sizeof logic->routerAddress];
    char routerId[sizeof logic->routerId];
    char conferenceId[sizeof logic->conferenceId];
    const char* tooLong = nullptr;
    if (!CopyFitting(routerAddress, sizeof routerAddress,
                     JoinTextOf(AppEmcpEndpointJoinRequestGetRouterAddress(request))))
        tooLong = "Server URL too long";
    else if (!CopyFitting(routerId, sizeof routerId,
                          JoinTextOf(AppEmcpEndpointJoinRequestGetRouterId(request))))
        tooLong = "Router ID too long";
    else if (!CopyFitting(conferenceId, sizeof conferenceId,
                          JoinTextOf(AppEmcpEndpointJoinRequestGetConferenceId(request))))
        tooLong = "Conference ID too long";
    if (tooLong)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), tooLong);
        CloseJoin(logic, request);
        return FailJoinCommand(logic);
    }
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        memcpy(logic->routerAddress, routerAddress, sizeof routerAddress);
        memcpy(logic->routerId, routerId, sizeof routerId);
        memcpy(logic->conferenceId, conferenceId, sizeof conferenceId);
    }
    if (!AppEmcpEndpointJoinClose(JoinEndpoint(logic), request))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointJoinResponse() returned error");
        return FailJoinCommand(logic);
    }
    if (!AppEmcpEndpointReportJoin(JoinEndpoint(logic), conferenceId, routerId))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointReportJoin() returned error");
        return FailJoinCommand(logic);
    }
    if (!logic->isPointToPointCall)
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->sessionDisplayType = 0;
        CopyCut(logic->sessionDisplayName, sizeof logic->sessionDisplayName, conferenceId,
                sizeof conferenceId);
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Request to join conference %s at router %s using address %s", conferenceId, routerId,
            routerAddress);
    logic->alwaysUseProxy =
        logic->configuration && (AppConfigurationGetProxySettings(logic->configuration) & 1) != 0;
    logic->joinRetry = false;
    if (!StartJoin(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartJoin() returned error!");
        AppLogicSendUserMessage(logic, 42, nullptr);
        FailJoinCommand(logic);
    }
}

void JoinSvcs(AppLogic* logic, const NabroClientPrivateInEventJoinSvcs* record)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Entered");
    const uint32_t state = logic->callState.load();
    if (state != APP_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Unexpected state of %s!",
                AppStateName(state));
        const bool refused = state == APP_STATE_ANSWERING || state >= APP_STATE_JOINING;
        AppLogicSendUserMessage(logic, refused ? 51 : 52, nullptr);
        return;
    }
    UpdateState(logic, APP_STATE_JOINING);
    logic->directRouterJoin = true;
    {
        RuxMutexGuard guard(&logic->sessionMutex);
        logic->currentSignIn.guestLogin = 0;
    }
    if (logic->configuration)
        AppConfigurationSetEmcpSecured(logic->configuration, record->secure ? 1 : 0);
    // The record's texts need not be terminated: each is read within its field.
    char host[sizeof record->routerHost];
    char port[sizeof record->routerPort];
    char conference[sizeof record->conferenceId];
    CopyCut(host, sizeof host, record->routerHost, sizeof record->routerHost);
    CopyCut(port, sizeof port, record->routerPort, sizeof record->routerPort);
    CopyCut(conference, sizeof conference, record->conferenceId, sizeof record->conferenceId);
    char address[sizeof host + sizeof port + 32];
    snprintf(address, sizeof address, "scip:%s:%s;transport=%s", host, port,
             record->secure ? "TLS" : "TCP");
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        CopyCut(logic->routerAddress, sizeof logic->routerAddress, address, 127);
        CopyCut(logic->conferenceId, sizeof logic->conferenceId, conference, 189);
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Request to join conference %s on SVCS with address %s", logic->conferenceId,
                logic->routerAddress);
    }
    logic->alwaysUseProxy = false;
    logic->joinRetry = false;
    if (!StartJoin(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartJoin() returned error!");
        AppLogicSendUserMessage(logic, 42, nullptr);
        ClearConferenceStatus(logic);
    }
}

bool StartJoin(AppLogic* logic)
{
    if (logic->joinThreadRunning.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "join thread already started!");
        return true;
    }
    if (logic->joinThreadBuilt)
    {
        RuxThreadJoin(&logic->joinThread);
        RuxThreadDestruct(&logic->joinThread);
        logic->joinThreadBuilt = false;
    }
    logic->joinThreadRunning = true;
    logic->stopJoinRequested = false;
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!AppLogicConstructThread(&logic->joinThread, "AppLogicJoinThread", priority,
                                 JoinThreadEntry, logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        logic->joinThreadRunning = false;
        return false;
    }
    if (!AppLogicStartThread(&logic->joinThread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        RuxThreadDestruct(&logic->joinThread);
        logic->joinThreadRunning = false;
        return false;
    }
    logic->joinThreadBuilt = true;
    return true;
}

void StopJoin(AppLogic* logic)
{
    if (!logic->joinThreadRunning.load())
        return;
    logic->stopJoinRequested = true;
    (void)RuxQueueTryPush(&logic->joinQueue, logic);
}

// ---- Proxy and router address ----

bool IsNewPortalVersion(AppLogic* logic)
{
    char version[256];
    AppLogicGetCurrentPortalVersion(logic, version, sizeof version);
    return version[0] != '\0' && !strstr(version, "2.1.");
}

void GetCurrentNabroRouterProxyAddress(AppLogic* logic, char* proxyHost, char* proxyPort)
{
    proxyHost[0] = proxyPort[0] = '\0';
    if (!IsNewPortalVersion(logic))
    {
        char reverseHost[128], reversePort[8];
        uint32_t type = 0;
        GetConfiguredProxyAddresses(logic, proxyHost, proxyPort, reverseHost, reversePort, &type);
        return;
    }
    char address[128];
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        CopyCut(address, sizeof address, logic->routerAddress, 127);
    }
    RuxUri uri;
    if (!RuxUriConstructCStr(&uri, address, logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxUriConstruct failed");
        return;
    }
    const char* host = RuxUriGetHostCStr(&uri);
    if (!host || !host[0])
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "No hostname found in router address %s",
                address);
    else if (strlen(host) >= 128)
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Router hostname %s too long", address);
    else
    {
        CopyCut(proxyHost, 128, host, 127);
        CopyCut(proxyPort, 8, "443", 7);
    }
    RuxUriDestruct(&uri);
}

uint32_t GetRouterAddressFamily(RuxAllocator* allocator, const char* routerAddress)
{
    if (!routerAddress)
        return 2;
    char text[128];
    CopyCut(text, sizeof text, routerAddress, 127);
    if (char* semicolon = strchr(text, ';'))
        *semicolon = '\0';
    if (strlen(text) <= 5)
        return 2;
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    const uint32_t families =
        media->resolveFamilies ? media->resolveFamilies(allocator, text + 5) : 0;
    if ((families & 3) == 3)
        return 11;
    if (families == 2)
        return 10;
    return 2;
}

// ---- Participant ----

bool CreateRuxAppParticipant(AppLogic* logic, const char* userName, const char* displayName,
                             const char* proxyHost, const char* proxyPort)
{
    RuxAppObj* obj = logic->appFramework;
    if (!obj)
        return false;
    DestroyRuxAppParticipant(logic);
    char endpointId[APP_LOGIC_ENDPOINT_ID_SIZE];
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        CopyCut(endpointId, sizeof endpointId, logic->endpointId, sizeof endpointId);
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Joining using ID %s with userID of %s and display name %s", endpointId,
            userName ? userName : "", displayName ? displayName : "");
    const bool proxied = !logic->directRouterJoin && proxyHost && proxyHost[0];
    AppWpadWebProxyQuery query;
    AppWpadWebProxy webProxy;
    memset(&webProxy, 0, sizeof webProxy);
    if (proxied && AppLogicCollectWebProxyConfiguration(logic, &query, &webProxy, proxyHost))
        AppWpadGetWebProxy(&query, &webProxy);
    AppLogicParticipantArgs args{};
    args.endpointId = endpointId;
    args.displayName = displayName ? displayName : "";
    args.mediaLowPort =
        logic->configuration ? AppConfigurationGetMediaLowPort(logic->configuration) : 0;
    args.mediaHighPort =
        logic->configuration ? AppConfigurationGetMediaHighPort(logic->configuration) : 0;
    args.proxyHost = proxied ? proxyHost : "";
    args.proxyPort = proxied && proxyPort ? proxyPort : "";
    args.webProxyHost = webProxy.address;
    args.webProxyPort = webProxy.port;
    args.webProxyUser = webProxy.userName;
    args.webProxyPassword = webProxy.password;
    const bool secure = obj->secure;
    const uint32_t kind =
        secure ? (proxied ? APP_LOGIC_PARTICIPANT_SECURE_PROXIED : APP_LOGIC_PARTICIPANT_SECURE)
               : (proxied ? APP_LOGIC_PARTICIPANT_PROXIED : APP_LOGIC_PARTICIPANT_DIRECT);
    static const char* const kBuilderErrors[] = {
        "CreateLocalParticipant() returned error!",
        "CreateSecureLocalParticipant() returned error!",
        "CreateLocalParticipantProxied() returned error!",
        "CreateSecureProxiedLocalParticipant() returned error!",
    };
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    const bool built = media->buildParticipant && media->buildParticipant(logic, kind, &args);
    memset(&webProxy, 0, sizeof webProxy);
    if (!built)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), kBuilderErrors[kind]);
        AppLogicSendUserMessage(logic, proxied ? 84 : 33, nullptr);
        return false;
    }
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "viaNabroProxy = %s   viaWebProxy = %s",
            obj->viaNabroProxy ? "RUX_TRUE" : "RUX_FALSE",
            obj->viaWebProxy ? "RUX_TRUE" : "RUX_FALSE");
    if (media->configureParticipant)
        media->configureParticipant(logic);
    if (obj->localParticipant)
        AppFeccConfClientInit(
            logic, obj->localParticipant, obj->appRenderer,
            RuxSocketTimerLoopGetTimerManager(RuxAppFrameworkGetSocketTimerLoop()));
    LogicApplyPendingLectureView(logic);
    return true;
}

// A call's threads (its transport loops, decoders and the join thread) free what they used into
// the allocator's per-thread pools, which keep those pages: over repeated joins the process grew
// by about a megabyte a call while the memory in use stayed level.
void LogicReturnFreedMemory(void)
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void DestroyRuxAppParticipant(AppLogic* logic)
{
    RuxAppObj* obj = logic->appFramework;
    if (!obj)
        return;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Detaching AppParticipant");
    // The conference client goes with its participant; the next conference builds a fresh one.
    AppFeccConfClientDestroy(logic);
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    if (media->unbindParticipant)
        media->unbindParticipant(logic);
    if (obj->localParticipant || obj->appParticipant)
    {
        obj->localParticipant = nullptr;
        if (media->destroyParticipant)
            media->destroyParticipant(logic);
    }
    LogicReturnFreedMemory();
    obj->maxSendBandwidth = -1;
    obj->maxReceiveBandwidth = -1;
    obj->viaNabroProxy = false;
    obj->viaWebProxy = false;
    obj->secure = AppLogicIsCurrentConnectionSecured(logic);
}

// ---- Bandwidth ----

void SetMaxSendReceiveBandWidth(AppLogic* logic)
{
    RuxAppObj* obj = logic->appFramework;
    if (!obj)
        return;
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    auto step = [&](uint32_t which, uint32_t value)
    {
        if (media->bandwidth)
            media->bandwidth(logic, which, value);
    };
    // A negative limit read unsigned is above every cap, so it is capped too.
    const uint32_t send = static_cast<uint32_t>(logic->maxSendBitrate.load());
    const uint32_t receive = static_cast<uint32_t>(logic->maxReceiveBitrate.load());
    if (logic->configuration && AppConfigurationGetVideoPreferences(logic->configuration) == 3)
    {
        const uint32_t limitedReceive = receive < kLimitedReceive ? receive : kLimitedReceive;
        const uint32_t limitedSend = send < kLimitedSend ? send : kLimitedSend;
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Limited bandwidth mode set at client configuration. Setting initial receive "
                "bitrate to %d, initial send bitrate to %d, maximum send bitrate to %d, max recv "
                "bitrate to %d",
                static_cast<int>(limitedReceive), static_cast<int>(limitedSend),
                static_cast<int>(kLimitedSend), static_cast<int>(kLimitedReceive));
        step(APP_LOGIC_BW_RENDERER_RECEIVE, limitedReceive);
        step(APP_LOGIC_BW_SEND_IF_NO_ESTIMATE, limitedSend);
        step(APP_LOGIC_BW_LOCAL_MAX_SEND, kLimitedSend);
        step(APP_LOGIC_BW_LOCAL_MAX_RECEIVE, kLimitedReceive);
        obj->maxReceiveBandwidth = static_cast<int32_t>(limitedReceive);
        obj->maxSendBandwidth = static_cast<int32_t>(limitedSend);
    }
    else
    {
        const uint32_t cappedSend = send < kNoLimit ? send : kNoLimit;
        const uint32_t cappedReceive = receive < kNoLimit ? receive : kNoLimit;
        if (cappedSend == kNoLimit && cappedReceive == kNoLimit)
        {
            RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                    "Portal user group configuration has default send (%d) and recv (%d) "
                    "bandwidth setting.",
                    static_cast<int>(cappedSend), static_cast<int>(cappedReceive));
            obj->maxSendBandwidth = -1;
            obj->maxReceiveBandwidth = -1;
        }
        else
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Portal user group configuration has non-default send (%d) and recv (%d) "
                    "bandwidth setting.",
                    static_cast<int>(cappedSend), static_cast<int>(cappedReceive));
            obj->maxSendBandwidth = static_cast<int32_t>(cappedSend);
            obj->maxReceiveBandwidth = static_cast<int32_t>(cappedReceive);
            if (cappedSend <= kLimitedSend)
                step(APP_LOGIC_BW_SEND_IF_NO_ESTIMATE, cappedSend);
        }
        step(APP_LOGIC_BW_RENDERER_RECEIVE, cappedReceive);
    }
    if (!IsNewPortalVersion(logic))
        step(APP_LOGIC_BW_UNLIMITED_PIXEL_RATE, 1);
}

void SetMaxSendBandwidth(AppLogic* logic, uint32_t bitRate)
{
    if (!logic->roomSystemMode)
        return;
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    if (media->bandwidth)
        media->bandwidth(logic, APP_LOGIC_BW_LOCAL_MAX_SEND, kRoomSystemLocalMaxSend);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "SetMaxSendBandwidth: %u", kRoomSystemLocalMaxSend);
    const uint32_t video = bitRate > 524288 ? bitRate - 73728 : bitRate - 46080;
    if (media->bandwidth)
        media->bandwidth(logic, APP_LOGIC_BW_CAPTURER_MAX_VIDEO, video);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "SetMaxVideoSendBitRate: %u", video);
}

void ChangeBandwidths(AppLogic* logic, int32_t level)
{
    if (!logic->roomSystemMode || !logic->cameraEncoder)
        return;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "val: %d", static_cast<int>(level));
    const int32_t limit = logic->maxReceiveBitrate.load();
    const uint32_t receive = limit >= 0 && static_cast<uint32_t>(limit) < kNoLimit
                                 ? static_cast<uint32_t>(limit)
                                 : kNoLimit;
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    if (media->bandwidth)
        media->bandwidth(logic, APP_LOGIC_BW_LOCAL_MAX_RECEIVE, receive);
    uint32_t rate = 0;
    switch (level)
    {
        case 1:
            rate = 1048576;
            break;
        case 2:
            rate = 2097152;
            break;
        case 3:
            rate = 3145728;
            break;
        case 4:
            rate = 4120576;
            break;
        case 5:
            rate = 524288;
            break;
        case 6:
            rate = 6291456;
            break;
        case 7:
            rate = 786432;
            break;
        case 384:
            rate = 393216;
            break;
        default:
            return;
    }
    SetMaxSendBandwidth(logic, rate);
}
