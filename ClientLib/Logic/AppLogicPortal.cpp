// The core's side of the portal client's seam: the slots whose functions are the core's own
// (posting, out-events, waits, the fields the portal client reads and writes). The slots of the
// sign-in and portal-data work stay empty until that work fills them; no portal request runs
// before sign-in exists.

#include "AppLogicPortal.h"

#include <string.h>

#include <mutex>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWebProxy.h"
#include "RuxTime.h"

namespace
{
void CopyOut(AppLogic* logic, const char* field, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    std::lock_guard<std::mutex> guard(logic->textLock);
    strncpy(out, field, size - 1);
    out[size - 1] = '\0';
}

// A stored text of the configuration store, empty without one.
void CopyStored(AppLogic* logic, const char* (*getter)(AppConfiguration*), char* out, size_t size)
{
    if (!out || size == 0)
        return;
    const char* text = logic->configuration ? getter(logic->configuration) : nullptr;
    strncpy(out, text ? text : "", size - 1);
    out[size - 1] = '\0';
}

template <size_t N>
void CopyIn(AppLogic* logic, char (&field)[N], const char* text)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    strncpy(field, text ? text : "", N - 1);
    field[N - 1] = '\0';
}

bool CopyFeatureList(AppLogic* logic, const NabroClientPortalFeatureList& list, bool stored,
                     NabroClientPortalFeatureList* out)
{
    if (!out)
        return false;
    memset(out, 0, sizeof(*out));
    if (!stored)
        return false;
    std::lock_guard<std::mutex> guard(logic->textLock);
    *out = list;
    return true;
}

NabroClientSoapCoreServices MakeServices()
{
    NabroClientSoapCoreServices s{};
    s.SendOutEvent = AppLogicSendOutEvent;
    s.CallOutEventCallback = AppLogicSendOutEvent;
    s.PostInEvent = [](AppLogic* core, uint32_t event, const void* record, size_t size)
    {
        if (!AppLogicLibraryStarted())
            return false;
        return OnEvent(EVENT_SOURCE_GUI, event, record, size, core);
    };
    s.SendEventSoapDestructThread = AppLogicSendEventSoapDestructThread;
    s.SendEventSignedInNabroClientThread =
        [](AppLogic* core, const NabroClientSignedInRecord* record, size_t size)
    { return AppLogicSendEventSignedInNabroClientThread(core, record, size); };
    s.SendEventSignedOutNabroClientThread = [](AppLogic* core, uint32_t reason)
    { return AppLogicSendEventSignedOutNabroClientThread(core, &reason, sizeof(reason)); };
    s.SendEventSelfAccountDataNabroClientThread =
        [](AppLogic* core, const NabroClientPortalEntity* entity, size_t size)
    { return AppLogicSendEventSelfAccountDataNabroClientThread(core, entity, size); };
    s.SendEventUpdatePortalHistory = AppLogicSendEventUpdatePortalHistory;
    s.SendEventDirectCallFailedReport = AppLogicSendEventDirectCallFailedReport;
    s.SendEventPortalDataCacheThreadDestruct = AppLogicSendEventPortalDataCacheThreadDestruct;
    // The record comes from another library: read only what its size holds, and end the id.
    s.PortalDataCacheManageCacheRequest = [](AppLogic* core, const void* request, size_t size)
    {
        if (!request || size < sizeof(NabroClientSoapManageCacheRequest))
            return false;
        NabroClientSoapManageCacheRequest copy;
        memcpy(&copy, request, sizeof copy);
        copy.entityID[sizeof copy.entityID - 1] = '\0';
        PortalDataCacheManageCacheRequest(core, copy.operation, copy.cacheId, copy.entityID);
        return true;
    };

    s.GetSelfAccountData = [](AppLogic* core, NabroClientPortalEntity* out)
    {
        if (!out)
            return;
        memset(out, 0, sizeof(*out));
        if (!core->hasSelfAccountData.load())
            return;
        std::lock_guard<std::mutex> guard(core->textLock);
        *out = core->selfAccountData;
    };
    s.IsSoapInterfaceDisabled = [](AppLogic* core)
    { return core->featureSwitches.disablePortal != 0; };

    s.GetApplicationState = [](AppLogic* core) { return core->callState.load(); };
    s.GetClientType = [](AppLogic* core) { return core->clientType.load(); };
    s.SetClientType = [](AppLogic* core, uint32_t v) { core->clientType = v; };
    s.GetEndpointStatus = [](AppLogic* core) { return core->endpointStatus.load(); };
    s.SetEndpointStatus = [](AppLogic* core, uint32_t v) { core->endpointStatus = v; };
    s.GetGuest = [](AppLogic* core) { return core->guest.load(); };
    s.SetGuest = [](AppLogic* core, uint8_t v) { core->guest = v; };
    s.GetGuestId = [](AppLogic* core) { return core->guestId.load(); };
    s.SetGuestId = [](AppLogic* core, uint32_t v) { core->guestId = v; };
    s.GetLoginType = [](AppLogic* core) { return core->loginType.load(); };
    s.SetLoginType = [](AppLogic* core, uint32_t v) { core->loginType = v; };
    s.GetDownloadCancel = [](AppLogic* core) { return core->downloadCancel.load(); };
    s.SetDownloadCancel = [](AppLogic* core, uint8_t v) { core->downloadCancel = v; };
    s.GetSignInState = [](AppLogic* core) { return core->signInState.load(); };
    s.SetSignInState = [](AppLogic* core, uint32_t v) { core->signInState = v; };
    s.GetLinkingWait = [](AppLogic* core) { return core->linkWaitState.load(); };
    s.SetLinkingWait = [](AppLogic* core, uint32_t v) { core->linkWaitState = v; };
    s.GetPak2Used = [](AppLogic* core) { return core->pak2Used.load(); };
    s.SetPak2Used = [](AppLogic* core, uint8_t v) { core->pak2Used = v; };

    s.GetUserName = [](AppLogic* core, char* out, size_t size)
    { CopyOut(core, core->userName, out, size); };
    s.SetUserName = [](AppLogic* core, const char* text) { CopyIn(core, core->userName, text); };
    s.GetSak = [](AppLogic* core, char* out, size_t size)
    { CopyOut(core, core->sessionAccessKey, out, size); };
    s.SetSak = [](AppLogic* core, const char* text) { CopyIn(core, core->sessionAccessKey, text); };
    s.GetGuestUserName = [](AppLogic* core, char* out, size_t size)
    { CopyOut(core, core->guestUserName, out, size); };
    s.SetGuestUserName = [](AppLogic* core, const char* text)
    { CopyIn(core, core->guestUserName, text); };
    s.GetCacCertificate = [](AppLogic* core, char* out, size_t size)
    { CopyOut(core, core->cacCertificate, out, size); };
    s.SetCacCertificate = [](AppLogic* core, const char* text)
    { CopyIn(core, core->cacCertificate, text); };
    s.GetPortalPrefix = [](AppLogic* core, char* out, size_t size)
    { CopyOut(core, core->portalPrefix, out, size); };
    s.SetPortalPrefix = [](AppLogic* core, const char* text)
    { CopyIn(core, core->portalPrefix, text); };
    s.GetConferenceId = [](AppLogic* core, char* out, size_t size)
    { CopyOut(core, core->conferenceId, out, size); };
    s.SetConferenceId = [](AppLogic* core, const char* text)
    { CopyIn(core, core->conferenceId, text); };
    s.GetEndpointIdentifier = [](AppLogic* core, char* out, size_t size)
    { CopyOut(core, core->endpointId, out, size); };

    s.GetPortalFeatureList = [](AppLogic* core, NabroClientPortalFeatureList* out)
    {
        return CopyFeatureList(core, core->userPortalFeatures, core->userPortalFeaturesValid.load(),
                               out);
    };
    s.SetPortalFeaturesStored = [](AppLogic* core, uint8_t stored)
    { core->userPortalFeaturesValid = stored != 0; };
    s.GetGuestPortalFeatureList = [](AppLogic* core, NabroClientPortalFeatureList* out)
    {
        return CopyFeatureList(core, core->guestPortalFeatures,
                               core->guestPortalFeaturesValid.load(), out);
    };
    s.SetGuestPortalFeaturesStored = [](AppLogic* core, uint8_t stored)
    { core->guestPortalFeaturesValid = stored != 0; };

    s.LockPortalDataCache = [](AppLogic* core) { RuxMutexLock(&core->portalDataCacheMutex); };
    s.UnlockPortalDataCache = [](AppLogic* core) { RuxMutexUnlock(&core->portalDataCacheMutex); };
    s.GetPortalDataCache = [](AppLogic* core) { return core->portalDataCacheThread; };
    s.SetPortalDataCache = [](AppLogic* core, PortalDataCacheThread* cache)
    {
        RuxMutexGuard guard(&core->portalDataCacheMutex);
        core->portalDataCacheThread = cache;
    };

    // The linking wait is cut short by stop's wake; the pause is on the monotonic clock, so that
    // a test clock drives both.
    s.SleepOnLinkingSleeper = [](AppLogic* core, uint32_t seconds)
    {
        RuxInterruptableSleeperSleep(&core->linkWaitSleeper,
                                     RuxTimeFromMilliseconds(uint64_t{seconds} * 1000));
    };
    // A retry's pause ends early once stop has cancelled the request.
    s.Pause = [](AppLogic*, uint32_t milliseconds)
    {
        const RuxTime end =
            RuxTimeGetCurrentMonotonicTime() + RuxTimeFromMilliseconds(milliseconds);
        while (!NabroClientSoapInterfaceCurrentRequestCancelled())
        {
            const RuxTime now = RuxTimeGetCurrentMonotonicTime();
            if (now >= end)
                break;
            const RuxTime slice = now + RuxTimeFromMilliseconds(25);
            RuxThreadSleepUntil(slice < end ? slice : end);
        }
    };
    s.GetAllocator = [](AppLogic* core) { return core->allocator; };

    // ---- The account session ----
    s.CollectWebProxyConfiguration = [](AppLogic* core, AppWebProxyConfiguration* configuration,
                                        NabroClientPrivateWebProxyInfo* info,
                                        const char* destination)
    { return AppLogicCollectWebProxyConfiguration(core, configuration, info, destination); };
    s.GetCurrentPasswordForSoap = [](AppLogic* core, char* out, size_t size)
    { AppLogicGetCurrentPassword(core, out, size); };
    s.GetCurrentPassword = [](AppLogic* core, char* out, size_t size)
    { AppLogicGetCurrentPassword(core, out, size); };
    s.GetCurrentPortalAddress = [](AppLogic* core, char* out, size_t size)
    { AppLogicGetCurrentPortalAddress(core, out, size); };
    s.GetCurrentUserId = [](AppLogic* core, char* out, size_t size)
    { AppLogicGetCurrentUserId(core, out, size); };
    s.ClearCertificateExceptionIfOtherAccount =
        [](AppLogic* core, const char* userName, const char* portalAddress)
    { AppLogicClearCertificateExceptionIfOtherAccount(core, userName, portalAddress); };
    s.GetPortalVersion = [](AppLogic* core, char* out, size_t size)
    { AppLogicGetCurrentPortalVersion(core, out, size); };

    // ---- The configuration and certificate stores ----
    s.GetAuthToken = [](AppLogic* core, char* out, size_t size)
    { CopyStored(core, AppConfigurationGetAuthToken, out, size); };
    s.SetAuthToken = [](AppLogic* core, const char* token)
    {
        if (core->configuration)
            AppConfigurationSetAuthToken(core->configuration, token ? token : "");
    };
    s.GetCertificateException = [](AppLogic* core, char* out, size_t size)
    { CopyStored(core, AppConfigurationGetverifyCertPortalAcct, out, size); };
    s.SetCertificateException = [](AppLogic* core, const char* text)
    {
        if (core->configuration)
            AppConfigurationSetverifyCertPortalAcct(core->configuration, text ? text : "");
    };
    s.GetTrustedCaFile = [](AppLogic*, char* out, size_t size)
    {
        if (out && size)
            AppCertificateStoreGetPath(out, size);
    };
    s.GetConfiguration = [](AppLogic* core) { return core->configuration; };
    return s;
}

const NabroClientSoapCoreServices kServices = MakeServices();
}  // namespace

void AppLogicRegisterPortalServices(AppLogic*)
{
    NabroClientSoapInterfaceSetCoreServices(&kServices);
}

void AppLogicUnregisterPortalServices(AppLogic*)
{
    if (NabroClientSoapInterfaceCoreServices() == &kServices)
        NabroClientSoapInterfaceSetCoreServices(nullptr);
}
