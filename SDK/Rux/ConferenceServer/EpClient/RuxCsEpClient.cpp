#include "RuxCsEpClient.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "RuxAllocator.h"
#include "RuxCsEpClientInternal.h"
#include "RuxCsUtils.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxRandomBytes.h"
#include "RuxThread.h"
#include "RuxUtils.h"

namespace
{
constexpr RuxTime kHeartbeatPeriod = RuxTime{10} * 1000000000;
constexpr RuxTime kJoinTimeout = RuxTime{30} * 1000000000;
constexpr RuxTime kJoinRestart = RuxTime{120} * 1000000000;
constexpr RuxTime kAuthorizationWait = RuxTime{30} * 1000000000;
constexpr uint32_t kDefaultHeartbeatTimeout = 40;
constexpr uint32_t kMinimumHeartbeatTimeout = 20;
constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultRejected = 1;
constexpr uint32_t kBackoffStepLimit = 11000;

enum : uint32_t
{
    kRejectBadSessionId = 0,
    kRejectWaitAuthorization = 1,
    kRejectContactLost = 2,
    kRejectOk = 3,
    kRejectSystemError = 4,
    kRejectBadVersion = 5,
};

enum : uint32_t
{
    kHeartbeatRejoin = 0,
    kHeartbeatNotAuthorized = 1,
    kHeartbeatOk = 2,
};

int32_t g_initCount = 0;
RuxLogCategory g_category = -1;

bool RegisterCategory(void)
{
    if (g_category == -1)
        g_category = RuxLogRegisterCategory("RuxCsEpClient", "Endpoint Client");
    return g_category != -1;
}

const RuxInitTable kEpClientTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
    {RuxCsEmcpInitialize, RuxCsEmcpUninitialize},
    {RegisterCategory, nullptr},
};

RuxLogCategory Category()
{
    return g_category;
}

RuxCsEpClient* Self(void* client)
{
    return static_cast<RuxCsEpClient*>(client);
}
}  // namespace

// The kind (RUXCSEMCP_REQUEST_ENDPOINT_CHANGED or _APP_EVENT) and context of each request whose
// acknowledgement the application has not been given yet, oldest first. Its own mutex is never
// held while anything else is called, so the acknowledgements need not take the client's.
struct RuxCsEpClientPendingAcks
{
    std::mutex mutex;
    std::vector<std::pair<uint32_t, void*>> items;
};

namespace
{
// Records a request about to be sent; false when no memory is left.
bool PendingAdd(RuxCsEpClient* client, uint32_t kind, void* context)
{
    std::lock_guard lock(client->pendingAcks->mutex);
    try
    {
        client->pendingAcks->items.emplace_back(kind, context);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

// Takes the oldest (or latest) record of that kind and context out; false when there is none (its
// request was already reported as lost).
bool PendingTake(RuxCsEpClient* client, uint32_t kind, void* context, bool latest)
{
    std::lock_guard lock(client->pendingAcks->mutex);
    auto& items = client->pendingAcks->items;
    const std::pair<uint32_t, void*> wanted{kind, context};
    if (latest)
    {
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (*it == wanted)
            {
                items.erase(std::next(it).base());
                return true;
            }
        return false;
    }
    for (auto it = items.begin(); it != items.end(); ++it)
        if (*it == wanted)
        {
            items.erase(it);
            return true;
        }
    return false;
}

// Drops the manager contact, whose outstanding requests the EMCP client then never answers, and
// reports the EndpointChanged and AppEvent requests among them as not received. Without the
// client's mutex: the acknowledgement callbacks run without it.
void DisconnectNm(RuxCsEpClient* client, bool stop)
{
    if (stop)
        RuxCsEmcpClientStop(&client->emcpClient);
    else
        RuxCsEmcpClientDisconnectNm(&client->emcpClient);
    std::vector<std::pair<uint32_t, void*>> lost;
    {
        std::lock_guard lock(client->pendingAcks->mutex);
        lost.swap(client->pendingAcks->items);
    }
    for (const auto& [kind, context] : lost)
    {
        if (kind == RUXCSEMCP_REQUEST_ENDPOINT_CHANGED)
            client->callbacks.endpointChangedAck(client, client->userData, context, false);
        else
            client->callbacks.appEventAck(client, client->userData, context, false, false);
    }
}

const char* Id(const RuxCsEpClient* client)
{
    return RuxStringCStr(&client->emcpClient.epId);
}

const char* Text(const RuxString* s)
{
    return s ? RuxStringCStr(s) : "NULL";
}

const char* YesNo(bool present)
{
    return present ? "yes" : "No";
}

const RuxString* Opt(const RuxCsEpClientOptionalString& s)
{
    return s.present ? &s.value : nullptr;
}

const char* OptText(const RuxCsEpClientOptionalString& s)
{
    return s.present ? RuxStringCStr(&s.value) : "NULL";
}

// Copies `from` when given and non-empty; false only when the copy failed.
bool CopyOptional(RuxCsEpClientOptionalString* to, const RuxString* from)
{
    to->present = false;
    if (!from || RuxStringLength(from) == 0)
        return true;
    if (!RuxStringConstructCopy(&to->value, from))
        return false;
    to->present = true;
    return true;
}

void DestructOptional(RuxCsEpClientOptionalString* s)
{
    if (s->present)
        RuxStringDestruct(&s->value);
    s->present = false;
}

// Known values that came from the manager: constructed empty at construction, present once set.
bool SetKnown(RuxCsEpClientOptionalString* s, const RuxString* value)
{
    if (!value)
    {
        s->present = false;
        return true;
    }
    s->present = RuxStringAssign(&s->value, value) != nullptr;
    return s->present;
}

bool IsRegistered(RuxCsEpClientState state)
{
    return state == RUXCSEPCLIENT_State_WaitStartUpdating || state == RUXCSEPCLIENT_State_Running;
}

RuxTime Now()
{
    return RuxTimeGetCurrentMonotonicTime();
}

bool Mode204()
{
    return RuxCsEmcpGetCompatibilityMode() == 204;
}

// ---- State machine steps (mutex held) ----

void ChangeStatus(RuxCsEpClient* client, RuxCsEpClientStatus status)
{
    if (client->status == status)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s status changed to %s.", Id(client),
            RuxCsEpClientStatusToCStr(status));
    client->status = status;
    client->callbacks.statusChanged(client, client->userData, status, client->state);
}

void GoIdle(RuxCsEpClient* client, RuxCsEpClientStatus status)
{
    client->state = RUXCSEPCLIENT_State_Idle;
    ChangeStatus(client, status);
}

// The Join of compatibility mode 204: no local address, location tag, external address or
// heartbeat timeout.
bool SendPlainJoin(RuxCsEpClient* client)
{
    return RuxCsEmcpClientSendJoin(&client->emcpClient, nullptr, nullptr, Opt(client->sessionId),
                                   Opt(client->endpointName), nullptr, nullptr, 0);
}

void JoinStart(RuxCsEpClient* client, bool resetStatus)
{
    client->state = RUXCSEPCLIENT_State_Joining;
    client->joinStart = Now();
    client->joinTimeoutStatus = RUXCSEPCLIENT_Status_NoComms;
    if (resetStatus)
        ChangeStatus(client, RUXCSEPCLIENT_Status_OK);
    client->joinPending = false;
    if (Mode204())
    {
        client->joinPending = SendPlainJoin(client);
        if (!client->joinPending)
            RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s: Join send failed.", Id(client));
        return;
    }
    client->joinPending = RuxCsEmcpClientSendConnCheck(&client->emcpClient, nullptr);
    if (!client->joinPending)
        RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s: ConnCheck send failed.", Id(client));
}

// Drops the manager connection and joins again (or waits for Connect). Releases the mutex while
// the EMCP client disconnects; the guard holds it again on return.
bool Restart(RuxCsEpClient* client, RuxMutexGuard& guard, bool reset)
{
    if (client->state == RUXCSEPCLIENT_State_NotStarted ||
        client->state == RUXCSEPCLIENT_State_Stopped)
        return true;
    client->state = RUXCSEPCLIENT_State_Disconnected;
    // Requests outstanding on the dropped contact never get a callback, so flags left set would
    // stop the heartbeats and the joins for good.
    client->heartbeatPending = false;
    client->joinPending = false;
    guard.Unlock();
    DisconnectNm(client, false);
    guard.Lock();
    if (client->state != RUXCSEPCLIENT_State_Disconnected)
        return true;
    if (reset)
        client->backoffCount = 0;
    if (client->joinOnStart)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "EpClient %s Sending Join (after disconnect) to NabroManager.", Id(client));
        JoinStart(client, reset);
        return true;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s waiting for NabroManager to connect.",
            Id(client));
    client->state = RUXCSEPCLIENT_State_WaitConnect;
    if (reset)
        ChangeStatus(client, RUXCSEPCLIENT_Status_OK);
    return true;
}

// Step and remainder of the back-off stage that attempt number n falls in (n > 5).
void BackoffStage(uint32_t n, uint32_t* step, uint32_t* remainder)
{
    uint32_t s = 6;
    do
    {
        n -= s;
        s *= 2;
    } while (n >= s && s <= kBackoffStepLimit);
    *step = s;
    *remainder = n;
}

bool BackoffCounts(RuxCsEpClientStatus status)
{
    return status == RUXCSEPCLIENT_Status_ContactLost || status == RUXCSEPCLIENT_Status_NmSysErr ||
           status == RUXCSEPCLIENT_Status_NoComms;
}

bool ChangeAddress(RuxCsEpClient* client, const RuxString* nmId, const RuxString* nmAddress,
                   bool secure, const RuxString* caList, const RuxString* cert,
                   const RuxString* privateKey, const RuxString* keyPassword)
{
    if (!client)
        return false;
    RuxMutexGuard guard(&client->mutex);
    const bool taken =
        secure ? RuxCsEmcpClientChangeNmAddressSecure(&client->emcpClient, nmId, nmAddress, caList,
                                                      cert, privateKey, keyPassword)
               : RuxCsEmcpClientChangeNmAddress(&client->emcpClient, nmId, nmAddress);
    if (!taken)
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_ERROR, Category(),
                secure ? "EpClient %s: NM %s secure address change to %s failed in EMCP Client."
                       : "EpClient %s: NM %s address change to %s failed in EMCP Client.",
                Id(client), Text(nmId), Text(nmAddress));
        return false;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            secure ? "EpClient %s: NM %s secure address change to %s"
                   : "EpClient %s: NM %s address change to %s",
            Id(client), Text(nmId), Text(nmAddress));
    client->joinOnStart = nmAddress != nullptr;
    return Restart(client, guard, true);
}

bool AllSlotsSet(const RuxCsEpClientCallbacks* c)
{
    return c->startUpdates && c->joinConf && c->leaveConf && c->startRing && c->stopRing &&
           c->startAlert && c->stopAlert && c->endpointStatus && c->appMsg &&
           c->endpointChangedAck && c->appEventAck && c->statusChanged;
}

const RuxCsEmcpClientCallbacks kEmcpCallbacks = {
    RuxCsEpClientReceivedStartUpdates, RuxCsEpClientReceivedJoinConf,
    RuxCsEpClientReceivedLeaveConf,    RuxCsEpClientReceivedStartRing,
    RuxCsEpClientReceivedStopRing,     RuxCsEpClientReceivedStartAlert,
    RuxCsEpClientReceivedStopAlert,    RuxCsEpClientReceivedEndpointStatus,
    RuxCsEpClientReceivedAppMsg,       RuxCsEpClientReceivedReset,
    RuxCsEpClientReceivedJoinAck,      RuxCsEpClientReceivedExitAck,
    RuxCsEpClientReceivedHeartbeatAck, RuxCsEpClientReceivedEndpointChangedAck,
    RuxCsEpClientReceivedAppEventAck,  RuxCsEpClientReceivedConnCheckAck,
    RuxCsEpClientReceivedConnect,
};

// Construction steps, each undone by the ones before it on failure.
struct Builder
{
    RuxCsEpClient* client;
    int built = 0;  // how many of the steps below succeeded

    ~Builder()
    {
        if (!client)
            return;
        RuxCsEpClient* c = client;
        delete c->pendingAcks;
        c->pendingAcks = nullptr;
        if (built > 11)
            RuxTimerDestruct(&c->heartbeatTimer);
        if (built > 10)
            RuxTimerLoopDestruct(&c->timerLoop);
        RuxCsEpClientOptionalString* copies[] = {&c->localAddress, &c->externalAddress,
                                                 &c->locationTag, &c->endpointName};
        for (RuxCsEpClientOptionalString* s : copies) DestructOptional(s);
        if (built > 4)
            RuxStringDestruct(&c->expectedEndpointId);
        if (built > 3)
            RuxStringDestruct(&c->serverSysVersion.value);
        if (built > 2)
            RuxStringDestruct(&c->participantId.value);
        if (built > 1)
            RuxStringDestruct(&c->sessionId.value);
        if (built > 0)
            RuxMutexDestruct(&c->mutex);
    }
};
}  // namespace

// ---- Module ----

bool RuxCsEpClientInitialize(void)
{
    return RuxInitTableInitializeEx(kEpClientTable, &g_initCount);
}

void RuxCsEpClientUninitialize(void)
{
    RuxInitTableUninitializeEx(kEpClientTable, &g_initCount);
}

RuxLogCategory RuxCsEpClientGetLogCategory(void)
{
    return g_category;
}

const RuxString* RuxCsEpClientGetEmcpVersion(void)
{
    return RuxCsEmcpGetVersion();
}

#define RUXCSEPCLIENT_NAME_CASE_(name, value) \
    case value:                               \
        return prefix #name;

const char* RuxCsEpClientStateToCStr(uint32_t state)
{
#define prefix "RUXCSEPCLIENT_State_"
    switch (state)
    {
        RUXCSEPCLIENT_STATES(RUXCSEPCLIENT_NAME_CASE_)
        default:
            return prefix "Undefined";
    }
#undef prefix
}

const char* RuxCsEpClientStatusToCStr(uint32_t status)
{
#define prefix "RUXCSEPCLIENT_Status_"
    switch (status)
    {
        RUXCSEPCLIENT_STATUSES(RUXCSEPCLIENT_NAME_CASE_)
        default:
            return prefix "Undefined";
    }
#undef prefix
}

const char* RuxCsEpClientLastRingToCStr(uint32_t lastRing)
{
#define prefix "RUXCSEPCLIENT_LastRing_"
    switch (lastRing)
    {
        RUXCSEPCLIENT_LAST_RINGS(RUXCSEPCLIENT_NAME_CASE_)
        default:
            return prefix "Undefined";
    }
#undef prefix
}

const char* RuxCsEpClientLastAlertToCStr(uint32_t lastAlert)
{
#define prefix "RUXCSEPCLIENT_LastAlert_"
    switch (lastAlert)
    {
        RUXCSEPCLIENT_LAST_ALERTS(RUXCSEPCLIENT_NAME_CASE_)
        default:
            return prefix "Undefined";
    }
#undef prefix
}

// ---- Object ----

RuxCsEpClient* RuxCsEpClientConstruct(RuxCsEpClient* client, const RuxCsEpClientSettings* settings,
                                      const RuxCsEpClientCallbacks* callbacks, void* userData)
{
    if (!client || !settings || !settings->epId || RuxStringLength(settings->epId) == 0 ||
        !callbacks || !AllSlotsSet(callbacks))
        return nullptr;
    const RuxString* sysVersion =
        settings->sysVersion ? settings->sysVersion : RuxCsUtilsGetBuildName();
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    client->endpointName.present = client->locationTag.present = false;
    client->externalAddress.present = client->localAddress.present = false;
    client->pendingAcks = new (std::nothrow) RuxCsEpClientPendingAcks;
    if (!client->pendingAcks)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "EpClientConstruct failed - could not allocate the acknowledgement list.");
        return nullptr;
    }

    Builder builder{client};
    auto fail = [&](const char* text)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), text);
        return nullptr;
    };
    if (!RuxMutexConstruct(&client->mutex))
        return fail("EpClientConstruct failed - MutexConstruct failed.");
    builder.built = 1;
    struct
    {
        RuxString* string;
        const char* failure;
    } known[] = {
        {&client->sessionId.value,
         "EpClientConstruct failed - StringConstructDefault for sessionId failed."},
        {&client->participantId.value,
         "EpClientConstruct failed - StringConstructDefault for participantId failed."},
        {&client->serverSysVersion.value,
         "EpClientConstruct failed - StringConstructDefault for serverSysVersion failed."},
        {&client->expectedEndpointId,
         "EpClientConstruct failed - StringConstructDefault for expectedEndpointId failed."},
    };
    for (const auto& step : known)
    {
        if (!RuxStringConstructDefault(step.string, allocator))
            return fail(step.failure);
        ++builder.built;
    }
    client->sessionId.present = client->participantId.present = false;
    client->serverSysVersion.present = false;
    struct
    {
        RuxCsEpClientOptionalString* copy;
        const RuxString* from;
        const char* failure;
    } copies[] = {
        {&client->endpointName, settings->endpointName,
         "EpClientConstruct failed - StringConstructCopy for endpointName failed."},
        {&client->locationTag, settings->locationTag,
         "EpClientConstruct failed - StringConstructCopy for locationTag failed."},
        {&client->externalAddress, settings->externalAddress,
         "EpClientConstruct failed - StringConstructCopy for externalAddress failed."},
        {&client->localAddress, settings->localAddress,
         "EpClientConstruct failed - StringConstructCopy for localAddress failed."},
    };
    for (const auto& step : copies)
    {
        if (!CopyOptional(step.copy, step.from))
            return fail(step.failure);
        ++builder.built;
    }
    if (!RuxTimerLoopConstruct(&client->timerLoop, "EpClient Timer Manager",
                               RuxThreadGetPriorityMax(), 1, allocator))
        return fail("EpClientConstruct failed - TimerLoopConstruct failed.");
    builder.built = 11;
    RuxTimerManager* timers = RuxTimerLoopGetTimerManager(&client->timerLoop);
    if (!RuxTimerConstruct(&client->heartbeatTimer, RuxCsEpClientHeartbeatTimer, client, timers))
        return fail("EpClientConstruct failed - TimerConstruct for heartbeat timer failed.");
    builder.built = 12;
    const int32_t priority = (RuxThreadGetPriorityMax() + RuxThreadGetPriorityMin()) / 2;
    if (!RuxCsEmcpClientConstruct(&client->emcpClient, sysVersion, settings->epId, timers, 1,
                                  priority, settings->proxyInfo, settings->precedence,
                                  settings->enableTls, &kEmcpCallbacks, client))
        return fail("EpClientConstruct failed - EmcpClientConstruct failed.");
    builder.client = nullptr;

    uint32_t effective =
        settings->heartbeatTimeout == 0 ? kDefaultHeartbeatTimeout : settings->heartbeatTimeout;
    if (effective < kMinimumHeartbeatTimeout)
        effective = kMinimumHeartbeatTimeout;
    client->heartbeatTimeout = settings->heartbeatTimeout;
    client->heartbeatTimeoutNs = RuxTimeFromSeconds(effective);
    client->userData = userData;
    client->callbacks = *callbacks;
    client->state = RUXCSEPCLIENT_State_NotStarted;
    client->status = RUXCSEPCLIENT_Status_OK;
    client->joinOnStart = client->authorized = false;
    client->heartbeatPending = client->joinPending = false;
    client->authWaitStart = client->lastHeartbeatAck = client->joinStart = 0;
    client->joinTimeoutStatus = RUXCSEPCLIENT_Status_NoComms;
    client->backoffCount = 0;
    client->reportAcceptedJoins = false;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "EpClient %s Constructed (Name:%s, LocationTag:%s, ExternalAddress:%s, "
            "HeartbeatTimeout:%u, SysVersion:%s, EMCP Version:%s, OpenSSL version:%s, TLS %s, "
            "Proxy %s)",
            Id(client), OptText(client->endpointName), OptText(client->locationTag),
            OptText(client->externalAddress), client->heartbeatTimeout, Text(sysVersion),
            Text(RuxCsEmcpGetVersion()), RuxCsUtilsGetOpenSslVersion(),
            settings->enableTls ? "ENABLED" : "DISABLED", settings->proxyInfo ? "YES" : "NO");
    return client;
}

void RuxCsEpClientDestruct(RuxCsEpClient* client)
{
    if (!client)
        return;
    RuxCsEpClientStop(client);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s Destructed", Id(client));
    RuxCsEmcpClientDestruct(&client->emcpClient);
    Builder builder{client, 12};
}

bool RuxCsEpClientStart(RuxCsEpClient* client)
{
    if (!client)
        return false;
    RuxMutexGuard guard(&client->mutex);
    if (client->state != RUXCSEPCLIENT_State_NotStarted)
        return true;
    RuxCsEmcpClientStart(&client->emcpClient);
    RuxTimerStart(&client->heartbeatTimer, kHeartbeatPeriod);
    if (client->joinOnStart)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "EpClient %s started, connecting to NabroManager and sending Join.", Id(client));
        JoinStart(client, true);
        return true;
    }
    client->state = RUXCSEPCLIENT_State_WaitConnect;
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s started, waiting for NabroManager to connect.",
            Id(client));
    return true;
}

void RuxCsEpClientStop(RuxCsEpClient* client)
{
    if (!client)
        return;
    RuxCsEpClientState previous;
    {
        RuxMutexGuard guard(&client->mutex);
        previous = client->state;
        client->state = RUXCSEPCLIENT_State_Stopped;
    }
    if (previous == RUXCSEPCLIENT_State_NotStarted || previous == RUXCSEPCLIENT_State_Stopped)
        return;
    RuxTimerStop(&client->heartbeatTimer);
    DisconnectNm(client, true);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s stopped", Id(client));
}

bool RuxCsEpClientChangeNmAddress(RuxCsEpClient* client, const RuxString* nmId,
                                  const RuxString* nmAddress)
{
    return ChangeAddress(client, nmId, nmAddress, false, nullptr, nullptr, nullptr, nullptr);
}

bool RuxCsEpClientChangeNmAddressSecure(RuxCsEpClient* client, const RuxString* nmId,
                                        const RuxString* nmAddress, const RuxString* caList,
                                        const RuxString* cert, const RuxString* privateKey,
                                        const RuxString* keyPassword)
{
    return ChangeAddress(client, nmId, nmAddress, true, caList, cert, privateKey, keyPassword);
}

bool RuxCsEpClientSetNmServerException(RuxCsEpClient* client, const RuxString* fingerprint)
{
    return client && RuxCsEmcpClientSetNmServerException(&client->emcpClient, fingerprint);
}

bool RuxCsEpClientAddListenAddr(RuxCsEpClient* client, const RuxSocketAddress* address)
{
    return client && RuxCsEmcpClientAddListenAddr(&client->emcpClient, address);
}

bool RuxCsEpClientAddSecureListenAddr(RuxCsEpClient* client, const RuxSocketAddress* address,
                                      const RuxString* cert, const RuxString* privateKey,
                                      const RuxString* keyPassword, const RuxString* caList)
{
    return client && RuxCsEmcpClientAddSecureListenAddr(&client->emcpClient, address, caList, cert,
                                                        privateKey, keyPassword);
}

void RuxCsEpClientReportAcceptedJoins(RuxCsEpClient* client, bool on)
{
    if (!client)
        return;
    RuxMutexGuard guard(&client->mutex);
    client->reportAcceptedJoins = on;
}

RuxCsEpClientStatus RuxCsEpClientGetStatus(RuxCsEpClient* client, RuxCsEpClientState* state)
{
    if (!client)
        return RUXCSEPCLIENT_Status_Undefined;
    RuxMutexGuard guard(&client->mutex);
    if (state)
        *state = client->state;
    return client->status;
}

RuxString* RuxCsEpClientGetExpectedEndpointId(RuxCsEpClient* client, RuxString* out)
{
    if (!client || !out)
        return nullptr;
    RuxMutexGuard guard(&client->mutex);
    if (client->status != RUXCSEPCLIENT_Status_BadConnect)
        return nullptr;
    return RuxStringAssign(out, &client->expectedEndpointId);
}

RuxString* RuxCsEpClientGetParticipantId(RuxCsEpClient* client, RuxString* out)
{
    if (!client || !out)
        return nullptr;
    RuxMutexGuard guard(&client->mutex);
    return client->participantId.present ? RuxStringAssign(out, &client->participantId.value)
                                         : nullptr;
}

RuxString* RuxCsEpClientGetServerSysVersion(RuxCsEpClient* client, RuxString* out)
{
    if (!client || !out)
        return nullptr;
    RuxMutexGuard guard(&client->mutex);
    return client->serverSysVersion.present ? RuxStringAssign(out, &client->serverSysVersion.value)
                                            : nullptr;
}

// ---- Join sequence (EMCP callbacks) ----

void RuxCsEpClientReceivedConnCheckAck(RuxCsEmcpClient*, void* data, void*, uint8_t received,
                                       const RuxString* nmId, const RuxString* localAddress)
{
    RuxCsEpClient* client = Self(data);
    RuxMutexGuard guard(&client->mutex);
    if (client->state != RUXCSEPCLIENT_State_Joining)
    {
        client->joinPending = false;
        guard.Unlock();
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s: unexpected ConnCheckAck.", Id(client));
        return;
    }
    if (!received)
    {
        client->joinTimeoutStatus = RUXCSEPCLIENT_Status_NoComms;
        client->joinPending = false;
        guard.Unlock();
        RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s: ConnCheckAck timeout.", Id(client));
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            "EpClient %s: ConnCheckAck received from %s (localAddress:%s).", Id(client), Text(nmId),
            Text(localAddress));
    const RuxString* local =
        client->localAddress.present ? &client->localAddress.value : localAddress;
    if (!RuxCsEmcpClientSendJoin(&client->emcpClient, nullptr, local, Opt(client->sessionId),
                                 Opt(client->endpointName), Opt(client->locationTag),
                                 Opt(client->externalAddress), client->heartbeatTimeout))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s: Could not send Join in ConnCheckAck.",
                Id(client));
        client->joinPending = false;
    }
}

void RuxCsEpClientReceivedJoinAck(RuxCsEmcpClient*, void* data, void*, uint8_t received,
                                  uint32_t rejectCode, const RuxString* sysVersion,
                                  const RuxString* sessionId, const RuxString* participantId)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "EpClient %s JoinAck %s (rejectCode=%d, sysVersion=%s, sessionId=%s, "
            "participantId=%s)",
            Id(client), received ? "received" : "timeout", static_cast<int>(rejectCode),
            received ? Text(sysVersion) : "NONE", received ? Text(sessionId) : "NONE",
            received ? Text(participantId) : "NONE");
    RuxMutexGuard guard(&client->mutex);
    client->joinPending = false;
    if (client->state != RUXCSEPCLIENT_State_Joining)
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s unexpected JoinAck.", Id(client));
        return;
    }
    if (!received)
    {
        client->joinTimeoutStatus = RUXCSEPCLIENT_Status_NoComms;
        return;
    }
    SetKnown(&client->serverSysVersion, sysVersion);
    switch (rejectCode)
    {
        case kRejectOk:
        case kRejectWaitAuthorization:
        {
            const bool authorized = rejectCode == kRejectOk;
            RUX_LOG(RUX_LOG_INFO, Category(),
                    authorized ? "EpClient %s joined to session %s, waiting for StartUpdates "
                                 "command."
                               : "EpClient %s joined to session %s but not yet authorized, "
                                 "waiting for StartUpdates command.",
                    Id(client), Text(sessionId));
            SetKnown(&client->sessionId, sessionId);
            SetKnown(&client->participantId, participantId);
            client->state = RUXCSEPCLIENT_State_WaitStartUpdating;
            client->authorized = authorized;
            client->lastHeartbeatAck = client->authWaitStart = Now();
            if (client->reportAcceptedJoins && client->status == RUXCSEPCLIENT_Status_OK)
                client->callbacks.statusChanged(client, client->userData, client->status,
                                                client->state);
            else
                ChangeStatus(client, RUXCSEPCLIENT_Status_OK);
            return;
        }
        case kRejectBadSessionId:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "EpClient %s join rejected due to bad session ID, app must clear and restart.",
                    Id(client));
            GoIdle(client, RUXCSEPCLIENT_Status_BadSessionId);
            return;
        case kRejectContactLost:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "EpClient %s join rejected due to contact lost condition, retrying.",
                    Id(client));
            client->joinTimeoutStatus = RUXCSEPCLIENT_Status_ContactLost;
            return;
        case kRejectSystemError:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "EpClient %s join rejected due to NabroManager error.", Id(client));
            client->joinTimeoutStatus = RUXCSEPCLIENT_Status_NmSysErr;
            return;
        case kRejectBadVersion:
            RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s join rejected due to bad version.",
                    Id(client));
            GoIdle(client, RUXCSEPCLIENT_Status_BadVersion);
            return;
        default:
            RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s join rejected due to unknown error.",
                    Id(client));
            GoIdle(client, RUXCSEPCLIENT_Status_BadComms);
            return;
    }
}

void RuxCsEpClientReceivedConnect(RuxCsEmcpClient*, void* data, const RuxString* endpointId,
                                  const RuxString* nmId, const RuxString* localAddress,
                                  uint8_t matched)
{
    RuxCsEpClient* client = Self(data);
    RuxMutexGuard guard(&client->mutex);
    if (client->state == RUXCSEPCLIENT_State_WaitConnect && matched)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "EpClient %s: Connect received from %s on %s, sending join.", Id(client),
                Text(nmId), Text(localAddress));
        JoinStart(client, true);
        return;
    }
    if (client->state == RUXCSEPCLIENT_State_WaitConnect)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EpClient %s: Connect received but NM expected a different endpoint "
                "(endpointId:%s, nmId:%s, localAddress:%s).",
                Id(client), Text(endpointId), Text(nmId), Text(localAddress));
        if (endpointId && RuxStringAssign(&client->expectedEndpointId, endpointId))
        {
            GoIdle(client, RUXCSEPCLIENT_Status_BadConnect);
            return;
        }
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EpClient %s: StringAssign of expectedEndpoint failed in Connect received.",
                Id(client));
        GoIdle(client, RUXCSEPCLIENT_Status_InternalError);
        return;
    }
    if (matched)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "EpClient %s: Connect received during disconnect, dropping.", Id(client));
        client->heartbeatPending = false;
        client->joinPending = false;
        guard.Unlock();
        DisconnectNm(client, false);
        return;
    }
    RUX_LOG(RUX_LOG_ERROR, Category(),
            "EpClient %s: Connect received, connection went bad (endpointId:%s, nmId:%s, "
            "localAddress:%s).",
            Id(client), Text(endpointId), Text(nmId), Text(localAddress));
    if (endpointId)
        RuxStringAssign(&client->expectedEndpointId, endpointId);
    GoIdle(client, RUXCSEPCLIENT_Status_BadConnect);
}

// ---- Heartbeat timer and back-off ----

bool RuxCsEpClientHeartbeatAttemptRequestWithRandom(RuxCsEpClient* client, uint32_t random)
{
    if (!BackoffCounts(client->status))
    {
        client->backoffCount = 0;
        RUX_LOG(RUX_LOG_DEBUG, Category(), "BackoffCount reset to 0 because of status %s.",
                RuxCsEpClientStatusToCStr(client->status));
        return true;
    }
    const uint32_t n = client->backoffCount;
    client->backoffCount = n + 1;
    if (n <= 5)
        return true;
    uint32_t step, remainder;
    BackoffStage(n, &step, &remainder);
    if (remainder != 0)
        return remainder % (step / 6) == 0;
    client->backoffCount += random % (step / 6);
    return true;
}

bool RuxCsEpClientHeartbeatAttemptRequest(RuxCsEpClient* client)
{
    uint32_t random = 0;
    const uint32_t n = client->backoffCount;
    uint32_t step, remainder = 1;
    if (BackoffCounts(client->status) && n > 5)
        BackoffStage(n, &step, &remainder);
    // Only a stage's first attempt draws its phase.
    if (remainder == 0 && !RuxRandomGetBytes(&random, sizeof random))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "RuxRandomGetBytes failed, skipping random back-off.");
        random = 0;
    }
    return RuxCsEpClientHeartbeatAttemptRequestWithRandom(client, random);
}

void RuxCsEpClientHeartbeatTimer(RuxTimer*, void* data)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "EpClient %s heartbeat timer executing.", Id(client));
    RuxMutexGuard guard(&client->mutex);
    if (client->state == RUXCSEPCLIENT_State_Stopped)
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s heartbeat timer not rescheduled.",
                Id(client));
        return;
    }
    const RuxTime now = Now();
    if (client->state == RUXCSEPCLIENT_State_Joining)
    {
        const RuxTime elapsed = now - client->joinStart;
        if (elapsed >= kJoinTimeout)
            ChangeStatus(client, client->joinTimeoutStatus);
        if (!client->joinPending && RuxCsEpClientHeartbeatAttemptRequest(client))
        {
            if (client->status == RUXCSEPCLIENT_Status_NoComms && elapsed >= kJoinRestart)
                Restart(client, guard, false);
            else if (Mode204())
            {
                RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s resending join to NabroManager.",
                        Id(client));
                client->joinPending = SendPlainJoin(client);
                if (!client->joinPending)
                    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s join resend failed.",
                            Id(client));
            }
            else
            {
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "EpClient %s resending ConnCheck to NabroManager.", Id(client));
                client->joinPending = RuxCsEmcpClientSendConnCheck(&client->emcpClient, nullptr);
                if (!client->joinPending)
                    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s ConnCheck resend failed.",
                            Id(client));
            }
        }
    }
    if (IsRegistered(client->state))
    {
        if (now - client->lastHeartbeatAck >= client->heartbeatTimeoutNs)
            ChangeStatus(client, RUXCSEPCLIENT_Status_NoComms);
        if (!client->heartbeatPending && RuxCsEpClientHeartbeatAttemptRequest(client))
        {
            if (client->status == RUXCSEPCLIENT_Status_NoComms)
                Restart(client, guard, false);
            else
            {
                RUX_LOG(RUX_LOG_DEBUG, Category(), "EpClient %s sending heartbeat.", Id(client));
                client->heartbeatPending =
                    RuxCsEmcpClientSendHeartbeat(&client->emcpClient, nullptr);
                if (!client->heartbeatPending)
                    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s heartbeat send failed.",
                            Id(client));
            }
        }
    }
    if (client->state != RUXCSEPCLIENT_State_Stopped)
        RuxTimerStart(&client->heartbeatTimer, kHeartbeatPeriod);
}

// ---- Commands of the manager ----

namespace
{
// The answer to a command the client does not take in its state.
typedef bool (*ResultResponse)(RuxCsEmcpClient*, const RuxCsEmcpClientCommandContext*, uint32_t);

void Refuse(RuxCsEpClient* client, const RuxCsEmcpClientCommandContext* context,
            ResultResponse respond, const char* command)
{
    respond(&client->emcpClient, context, kResultRejected);
    RUX_LOG(RUX_LOG_WARNING, Category(), "EpClient %s received unexpected %s command, rejected.",
            Id(client), command);
}

// LeaveConf, StopRing and StopAlert: answered 0 while Running, then passed on.
template <typename Notify>
void AnswerThenNotify(RuxCsEpClient* client, const RuxCsEmcpClientCommandContext* context,
                      ResultResponse respond, const char* command, Notify notify)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s %s received.", Id(client), command);
    RuxMutexGuard guard(&client->mutex);
    if (client->state != RUXCSEPCLIENT_State_Running)
    {
        Refuse(client, context, respond, command);
        return;
    }
    const bool sent = respond(&client->emcpClient, context, kResultOk);
    guard.Unlock();
    if (!sent)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "EpClient %s %s response send failed.", Id(client),
                command);
        return;
    }
    notify();
}

// JoinConf, StartRing, StartAlert and AppMsg: the application answers. False when refused here.
bool MayPassOn(RuxCsEpClient* client, const RuxCsEmcpClientCommandContext* context,
               ResultResponse respond, const char* command, bool alsoWaitStartUpdating)
{
    RuxMutexGuard guard(&client->mutex);
    const bool accepted = client->state == RUXCSEPCLIENT_State_Running ||
                          (alsoWaitStartUpdating && IsRegistered(client->state));
    if (!accepted)
        Refuse(client, context, respond, command);
    return accepted;
}

bool AppMsgRejected(RuxCsEmcpClient* emcp, const RuxCsEmcpClientCommandContext* context,
                    uint32_t resultCode)
{
    return RuxCsEmcpClientAppMsgResponse(emcp, context, resultCode, nullptr);
}

// The application's answers.
bool Respond(RuxCsEpClient* client, const RuxCsEmcpClientCommandContext* context, bool accept,
             const char* command, bool alsoWaitStartUpdating,
             bool (*send)(RuxCsEpClient*, const RuxCsEmcpClientCommandContext*, uint32_t,
                          const RuxDataBuffer*),
             const RuxDataBuffer* resultData)
{
    if (!client || !context)
        return false;
    RuxMutexGuard guard(&client->mutex);
    bool reject = false;
    if (!accept)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EpClient %s rejecting %s command because of application request.", Id(client),
                command);
        reject = true;
    }
    const bool running = client->state == RUXCSEPCLIENT_State_Running ||
                         (alsoWaitStartUpdating && IsRegistered(client->state));
    if (!running)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EpClient %s rejecting %s command because client no longer running.", Id(client),
                command);
        reject = true;
    }
    const bool sent = send(client, context, reject ? kResultRejected : kResultOk, resultData);
    if (!sent)
        RUX_LOG(RUX_LOG_WARNING, Category(), "EpClient %s %sResponse send failed.", Id(client),
                command);
    return sent;
}

bool HasData(const RuxDataBuffer* data)
{
    return data && RuxDataBufferGetLength(data) > 0;
}
}  // namespace

void RuxCsEpClientReceivedStartUpdates(RuxCsEmcpClient*, void* data,
                                       const RuxCsEmcpClientCommandContext* context)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s StartUpdates received.", Id(client));
    RuxMutexGuard guard(&client->mutex);
    if (client->state != RUXCSEPCLIENT_State_WaitStartUpdating)
    {
        const bool running = client->state == RUXCSEPCLIENT_State_Running;
        RuxCsEmcpClientStartUpdatesResponse(&client->emcpClient, context,
                                            running ? kResultOk : kResultRejected);
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EpClient %s received unexpected StartUpdates command, %s.", Id(client),
                running ? "ignoring" : "rejected");
        return;
    }
    if (!RuxCsEmcpClientStartUpdatesResponse(&client->emcpClient, context, kResultOk))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s StartUpdates response send failed.",
                Id(client));
        return;
    }
    client->state = RUXCSEPCLIENT_State_Running;
    guard.Unlock();
    client->callbacks.startUpdates(client, client->userData);
}

void RuxCsEpClientReceivedJoinConf(RuxCsEmcpClient*, void* data,
                                   const RuxCsEmcpClientCommandContext* context,
                                   const RuxString* conferenceId, const RuxString* displayName,
                                   uint8_t resume, const RuxString* routerId,
                                   const RuxString* routerAddress, const RuxString* routerInfo,
                                   const RuxDataBuffer* appInfo)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "EpClient %s JoinConf received (conferenceId:%s, displayName=%s, resume=%s, "
            "routerId=%s, routerAddr=%s, routerInfo=%s, appInfo=%s).",
            Id(client), Text(conferenceId), Text(displayName), resume ? "Yes" : "No",
            Text(routerId), Text(routerAddress), Text(routerInfo), YesNo(appInfo != nullptr));
    if (!MayPassOn(client, context, RuxCsEmcpClientJoinConfResponse, "JoinConf", false))
        return;
    client->callbacks.joinConf(client, client->userData, context, conferenceId, displayName,
                               resume != 0, routerId, routerAddress, routerInfo, appInfo);
}

void RuxCsEpClientReceivedLeaveConf(RuxCsEmcpClient*, void* data,
                                    const RuxCsEmcpClientCommandContext* context)
{
    RuxCsEpClient* client = Self(data);
    AnswerThenNotify(client, context, RuxCsEmcpClientLeaveConfResponse, "LeaveConf",
                     [&] { client->callbacks.leaveConf(client, client->userData); });
}

void RuxCsEpClientReceivedStartRing(RuxCsEmcpClient*, void* data,
                                    const RuxCsEmcpClientCommandContext* context,
                                    const RuxString* source, uint32_t duration,
                                    const RuxDataBuffer* ringInfo)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "EpClient %s StartRing received (source:%s, duration=%u, ringInfo=%s).", Id(client),
            Text(source), duration, YesNo(ringInfo != nullptr));
    if (!MayPassOn(client, context, RuxCsEmcpClientStartRingResponse, "StartRing", false))
        return;
    client->callbacks.startRing(client, client->userData, context, source, duration, ringInfo);
}

void RuxCsEpClientReceivedStopRing(RuxCsEmcpClient*, void* data,
                                   const RuxCsEmcpClientCommandContext* context)
{
    RuxCsEpClient* client = Self(data);
    AnswerThenNotify(client, context, RuxCsEmcpClientStopRingResponse, "StopRing",
                     [&] { client->callbacks.stopRing(client, client->userData); });
}

void RuxCsEpClientReceivedStartAlert(RuxCsEmcpClient*, void* data,
                                     const RuxCsEmcpClientCommandContext* context,
                                     const RuxString* target, const RuxDataBuffer* alertInfo)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s StartAlert received (target:%s, alertInfo=%s).",
            Id(client), Text(target), YesNo(alertInfo != nullptr));
    if (!MayPassOn(client, context, RuxCsEmcpClientStartAlertResponse, "StartAlert", false))
        return;
    client->callbacks.startAlert(client, client->userData, context, target, alertInfo);
}

void RuxCsEpClientReceivedStopAlert(RuxCsEmcpClient*, void* data,
                                    const RuxCsEmcpClientCommandContext* context, uint32_t reason)
{
    RuxCsEpClient* client = Self(data);
    AnswerThenNotify(client, context, RuxCsEmcpClientStopAlertResponse, "StopAlert",
                     [&] { client->callbacks.stopAlert(client, client->userData, reason); });
}

void RuxCsEpClientReceivedEndpointStatus(RuxCsEmcpClient*, void* data,
                                         const RuxCsEmcpClientCommandContext* context)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s EndpointStatus received.", Id(client));
    RuxMutexGuard guard(&client->mutex);
    if (!IsRegistered(client->state))
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EpClient %s received unexpected EndpointStatus command, ignoring.", Id(client));
        return;
    }
    RuxString conferenceId, routerId;
    if (!RuxStringConstructDefault(&conferenceId, RuxAllocatorGetDefault()))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EpClient %s StringConstructDefault error creating EndpointStatus conference "
                "response, ignoring.",
                Id(client));
        return;
    }
    if (!RuxStringConstructDefault(&routerId, RuxAllocatorGetDefault()))
    {
        RuxStringDestruct(&conferenceId);
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EpClient %s StringConstructDefault error creating EndpointStatus routerId "
                "response, ignoring.",
                Id(client));
        return;
    }
    bool ringing = false, alerting = false;
    RuxCsEpClientLastRing lastRing = 0;
    RuxCsEpClientLastAlert lastAlert = 0;
    guard.Unlock();
    client->callbacks.endpointStatus(client, client->userData, &conferenceId, &routerId, &ringing,
                                     &lastRing, &alerting, &lastAlert);
    guard.Lock();
    if (!IsRegistered(client->state))
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EpClient %s stopped during EndpointStatus command, ignoring.", Id(client));
    else if (!RuxCsEmcpClientEndpointStatusResponse(&client->emcpClient, context, &conferenceId,
                                                    &routerId, ringing, lastRing, alerting,
                                                    lastAlert))
        RUX_LOG(RUX_LOG_WARNING, Category(), "EpClient %s EndpointStatus response send failed.",
                Id(client));
    guard.Unlock();
    RuxStringDestruct(&routerId);
    RuxStringDestruct(&conferenceId);
}

void RuxCsEpClientReceivedAppMsg(RuxCsEmcpClient*, void* data,
                                 const RuxCsEmcpClientCommandContext* context,
                                 const RuxDataBuffer* message)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s AppMsg received.", Id(client));
    if (!MayPassOn(client, context, AppMsgRejected, "AppMsg", true))
        return;
    client->callbacks.appMsg(client, client->userData, context, message);
}

void RuxCsEpClientReceivedReset(RuxCsEmcpClient*, void* data,
                                const RuxCsEmcpClientCommandContext* context, uint32_t resetOption)
{
    RuxCsEpClient* client = Self(data);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s Reset received (resetOption:%d).", Id(client),
            static_cast<int>(resetOption));
    RuxMutexGuard guard(&client->mutex);
    if (!IsRegistered(client->state))
    {
        Refuse(client, context, RuxCsEmcpClientResetResponse, "Reset");
        return;
    }
    if (!RuxCsEmcpClientResetResponse(&client->emcpClient, context, kResultOk))
        RUX_LOG(RUX_LOG_WARNING, Category(), "EpClient %s Reset response send failed.", Id(client));
    static const RuxCsEpClientStatus kByOption[] = {
        RUXCSEPCLIENT_Status_ShutdownRequested, RUXCSEPCLIENT_Status_RestartRequested,
        RUXCSEPCLIENT_Status_RebootRequested, RUXCSEPCLIENT_Status_ClearRequested};
    if (resetOption >= std::size(kByOption))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EpClient %s received unknown reset option, dropping communications.", Id(client));
        GoIdle(client, RUXCSEPCLIENT_Status_BadComms);
        return;
    }
    GoIdle(client, kByOption[resetOption]);
}

// ---- The application's answers ----

namespace
{
bool SendJoinConf(RuxCsEpClient* client, const RuxCsEmcpClientCommandContext* context,
                  uint32_t resultCode, const RuxDataBuffer*)
{
    return RuxCsEmcpClientJoinConfResponse(&client->emcpClient, context, resultCode);
}

bool SendStartRing(RuxCsEpClient* client, const RuxCsEmcpClientCommandContext* context,
                   uint32_t resultCode, const RuxDataBuffer*)
{
    return RuxCsEmcpClientStartRingResponse(&client->emcpClient, context, resultCode);
}

bool SendStartAlert(RuxCsEpClient* client, const RuxCsEmcpClientCommandContext* context,
                    uint32_t resultCode, const RuxDataBuffer*)
{
    return RuxCsEmcpClientStartAlertResponse(&client->emcpClient, context, resultCode);
}

bool SendAppMsg(RuxCsEpClient* client, const RuxCsEmcpClientCommandContext* context,
                uint32_t resultCode, const RuxDataBuffer* resultData)
{
    return RuxCsEmcpClientAppMsgResponse(&client->emcpClient, context, resultCode,
                                         HasData(resultData) ? resultData : nullptr);
}
}  // namespace

bool RuxCsEpClientJoinConfResponse(RuxCsEpClient* client,
                                   const RuxCsEpClientCommandContext* context, bool accept)
{
    if (client)
        RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s JoinConfResponse:%d", Id(client),
                accept ? 1 : 0);
    return Respond(client, context, accept, "JoinConf", false, SendJoinConf, nullptr);
}

bool RuxCsEpClientStartRingResponse(RuxCsEpClient* client,
                                    const RuxCsEpClientCommandContext* context, bool accept)
{
    if (client)
        RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s StartRingResponse:%d", Id(client),
                accept ? 1 : 0);
    return Respond(client, context, accept, "StartRing", false, SendStartRing, nullptr);
}

bool RuxCsEpClientStartAlertResponse(RuxCsEpClient* client,
                                     const RuxCsEpClientCommandContext* context, bool accept)
{
    if (client)
        RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s StartAlertResponse:%d", Id(client),
                accept ? 1 : 0);
    return Respond(client, context, accept, "StartAlert", false, SendStartAlert, nullptr);
}

bool RuxCsEpClientAppMsgResponse(RuxCsEpClient* client, const RuxCsEpClientCommandContext* context,
                                 bool accept, const RuxDataBuffer* resultData)
{
    if (client)
        RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s AppMsgResponse:%d, msg:%s", Id(client),
                accept ? 1 : 0, resultData ? "Yes" : "No");
    return Respond(client, context, accept, "AppMsg", true, SendAppMsg, resultData);
}

// ---- Notifications ----

bool RuxCsEpClientExit(RuxCsEpClient* client)
{
    if (!client)
        return false;
    RuxMutexGuard guard(&client->mutex);
    if (!IsRegistered(client->state))
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s NM Exit send not allowed.", Id(client));
        return false;
    }
    if (RuxCsEmcpClientSendExit(&client->emcpClient, nullptr))
    {
        client->state = RUXCSEPCLIENT_State_WaitExitAck;
        RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s Exit sent.", Id(client));
        return true;
    }
    RUX_LOG(RUX_LOG_WARNING, Category(), "EpClient %s Exit could not be sent.", Id(client));
    GoIdle(client, RUXCSEPCLIENT_Status_ExitFailed);
    return true;
}

bool RuxCsEpClientSendEndpointChanged(RuxCsEpClient* client, void* requestContext,
                                      const RuxString* conferenceId, const RuxString* routerId,
                                      bool ringing, RuxCsEpClientLastRing lastRing, bool alerting,
                                      RuxCsEpClientLastAlert lastAlert)
{
    if (!client)
        return false;
    RuxMutexGuard guard(&client->mutex);
    if (client->state != RUXCSEPCLIENT_State_Running)
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s NM EndpointChanged send not allowed.",
                Id(client));
        return false;
    }
    bool sent =
        PendingAdd(client, RUXCSEMCP_REQUEST_ENDPOINT_CHANGED, requestContext) &&
        RuxCsEmcpClientSendEndpointChanged(&client->emcpClient, requestContext, conferenceId,
                                           routerId, ringing, lastRing, alerting, lastAlert);
    if (!sent)
        PendingTake(client, RUXCSEMCP_REQUEST_ENDPOINT_CHANGED, requestContext, true);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s EndpointChanged send %s.", Id(client),
            sent ? "successful" : "FAILED");
    return sent;
}

bool RuxCsEpClientSendAppEvent(RuxCsEpClient* client, void* requestContext,
                               const RuxDataBuffer* payload)
{
    if (!client || !payload)
        return false;
    RuxMutexGuard guard(&client->mutex);
    if (!IsRegistered(client->state))
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s NM AppEvent send not allowed.", Id(client));
        return false;
    }
    bool sent = PendingAdd(client, RUXCSEMCP_REQUEST_APP_EVENT, requestContext) &&
                RuxCsEmcpClientSendAppEvent(&client->emcpClient, requestContext, payload);
    if (!sent)
        PendingTake(client, RUXCSEMCP_REQUEST_APP_EVENT, requestContext, true);
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s AppEvent send %s.", Id(client),
            sent ? "successful" : "FAILED");
    return sent;
}

// ---- Acknowledgements ----

void RuxCsEpClientReceivedExitAck(RuxCsEmcpClient*, void* data, void*, uint8_t received)
{
    RuxCsEpClient* client = Self(data);
    RuxMutexGuard guard(&client->mutex);
    if (client->state != RUXCSEPCLIENT_State_WaitExitAck)
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s unexpected ExitAck, ignoring", Id(client));
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s ExitAck %s, going to idle.", Id(client),
            received ? "received" : "timeout");
    GoIdle(client, received ? RUXCSEPCLIENT_Status_ExitAcked : RUXCSEPCLIENT_Status_ExitFailed);
}

void RuxCsEpClientReceivedHeartbeatAck(RuxCsEmcpClient*, void* data, void*, uint8_t received,
                                       uint32_t heartbeatStatus)
{
    RuxCsEpClient* client = Self(data);
    RuxMutexGuard guard(&client->mutex);
    client->heartbeatPending = false;
    if (!received || !IsRegistered(client->state))
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s %s HeartbeatAck, ignoring", Id(client),
                received ? "unexpected" : "timeout");
        return;
    }
    const RuxTime now = Now();
    client->lastHeartbeatAck = now;
    const bool waiting =
        client->state == RUXCSEPCLIENT_State_WaitStartUpdating && !client->authorized;
    switch (heartbeatStatus)
    {
        case kHeartbeatOk:
            RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s HeartbeatAck received.", Id(client));
            if (waiting)
            {
                client->authorized = true;
                ChangeStatus(client, RUXCSEPCLIENT_Status_OK);
            }
            return;
        case kHeartbeatNotAuthorized:
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "EpClient %s HeartbeatAck received, still not authorized.", Id(client));
            if (waiting)
            {
                if (now - client->authWaitStart >= kAuthorizationWait)
                    ChangeStatus(client, RUXCSEPCLIENT_Status_LongAuthWait);
                return;
            }
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "EpClient %s HeartbeatAck idicates not authorized after we were authorized.",
                    Id(client));
            GoIdle(client, RUXCSEPCLIENT_Status_BadComms);
            return;
        case kHeartbeatRejoin:
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "EpClient %s HeartbeatAck received, rejoin requested.", Id(client));
            JoinStart(client, true);
            return;
        default:
            RUX_LOG(RUX_LOG_ERROR, Category(), "EpClient %s HeartbeatAck received, unknown status.",
                    Id(client));
            GoIdle(client, RUXCSEPCLIENT_Status_BadComms);
            return;
    }
}

void RuxCsEpClientReceivedEndpointChangedAck(RuxCsEmcpClient*, void* data, void* requestContext,
                                             uint8_t received, uint32_t)
{
    RuxCsEpClient* client = Self(data);
    if (!PendingTake(client, RUXCSEMCP_REQUEST_ENDPOINT_CHANGED, requestContext, false))
        return;  // already reported as lost with its connection
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s EndpointChangedAck %s.", Id(client),
            received ? "received" : "timeout");
    client->callbacks.endpointChangedAck(client, client->userData, requestContext, received != 0);
}

void RuxCsEpClientReceivedAppEventAck(RuxCsEmcpClient*, void* data, void* requestContext,
                                      uint8_t received, uint32_t resultCode)
{
    RuxCsEpClient* client = Self(data);
    if (!PendingTake(client, RUXCSEMCP_REQUEST_APP_EVENT, requestContext, false))
        return;  // already reported as lost with its connection
    const bool accepted = received && resultCode == kResultOk;
    RUX_LOG(RUX_LOG_INFO, Category(), "EpClient %s AppEventAck %s.", Id(client),
            accepted ? "received" : (received ? "rejected" : "timeout"));
    client->callbacks.appEventAck(client, client->userData, requestContext, received != 0,
                                  accepted);
}
