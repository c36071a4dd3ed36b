#include "RecordingSoapCore.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWebProxy.h"
#include "RuxAllocator.h"
#include "RuxStdCLib.h"
#include "RuxThread.h"

namespace
{
// An SDK thread's own name (the kernel keeps only 15 characters of it), else the OS name.
std::string ThreadName()
{
    if (const RuxThread* self = RuxThreadGetCurrent())
        return RuxThreadGetName(self);
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Slot names of the setters, as the calls record them.
constexpr char kSetAuthToken[] = "SetAuthToken";
constexpr char kSetCacCertificate[] = "SetCacCertificate";
constexpr char kSetCertificateException[] = "SetCertificateException";
constexpr char kSetClientType[] = "SetClientType";
constexpr char kSetConferenceId[] = "SetConferenceId";
constexpr char kSetDownloadCancel[] = "SetDownloadCancel";
constexpr char kSetEndpointStatus[] = "SetEndpointStatus";
constexpr char kSetGuest[] = "SetGuest";
constexpr char kSetGuestId[] = "SetGuestId";
constexpr char kSetGuestUserName[] = "SetGuestUserName";
constexpr char kSetLinkingWait[] = "SetLinkingWait";
constexpr char kSetLoginType[] = "SetLoginType";
constexpr char kSetPak2Used[] = "SetPak2Used";
constexpr char kSetPortalPrefix[] = "SetPortalPrefix";
constexpr char kSetSak[] = "SetSak";
constexpr char kSetSignInState[] = "SetSignInState";
constexpr char kSetUserName[] = "SetUserName";

RecordingSoapCore* R(AppLogic* core)
{
    return RecordingSoapCore::From(core);
}

// A text field read under the lock and copied cut to size - 1, as the real core does.
template <std::string RecordingSoapCoreFields::*Field>
void GetText(AppLogic* core, char* out, size_t size)
{
    RecordingSoapCore* r = R(core);
    std::lock_guard<std::mutex> lock(r->Mutex());
    if (out && size)
        RuxStrLCpy(out, (r->Fields().*Field).c_str(), size);
}

template <std::string RecordingSoapCoreFields::*Field, const char* Name>
void SetText(AppLogic* core, const char* text)
{
    RecordingSoapCore* r = R(core);
    r->Record(Name, 0, nullptr, 0, {text ? text : ""});
    std::lock_guard<std::mutex> lock(r->Mutex());
    r->Fields().*Field = text ? text : "";
}

template <typename T, T RecordingSoapCoreFields::*Field>
T GetNumber(AppLogic* core)
{
    RecordingSoapCore* r = R(core);
    std::lock_guard<std::mutex> lock(r->Mutex());
    return r->Fields().*Field;
}

template <typename T, T RecordingSoapCoreFields::*Field, const char* Name>
void SetNumber(AppLogic* core, T value)
{
    RecordingSoapCore* r = R(core);
    r->Record(Name, static_cast<uint32_t>(value), nullptr, 0);
    std::lock_guard<std::mutex> lock(r->Mutex());
    r->Fields().*Field = value;
}

bool Posts(AppLogic* core)
{
    RecordingSoapCore* r = R(core);
    std::lock_guard<std::mutex> lock(r->Mutex());
    return r->Fields().postsSucceed;
}

NabroClientSoapCoreServices MakeTable()
{
    NabroClientSoapCoreServices t{};
    t.SendOutEvent = [](AppLogic* c, uint32_t e, const void* p, size_t n)
    {
        R(c)->WaitWhileOutEventsHeld();
        R(c)->Record("SendOutEvent", e, p, n);
    };
    t.CallOutEventCallback = [](AppLogic* c, uint32_t e, const void* p, size_t n)
    { R(c)->Record("CallOutEventCallback", e, p, n); };
    t.PostInEvent = [](AppLogic* c, uint32_t e, const void* p, size_t n)
    {
        R(c)->Record("PostInEvent", e, p, n);
        return Posts(c);
    };
    t.SendEventSoapDestructThread = [](AppLogic* c, const void* p, size_t n)
    {
        R(c)->Record("SendEventSoapDestructThread", 0, p, n);
        if (!Posts(c))
            return false;
        R(c)->PostReap(const_cast<void*>(p));
        return true;
    };
    t.SendEventSignedInNabroClientThread =
        [](AppLogic* c, const NabroClientSignedInRecord* p, size_t n)
    {
        R(c)->Record("SendEventSignedInNabroClientThread", 0, p, n);
        return Posts(c);
    };
    t.SendEventSignedOutNabroClientThread = [](AppLogic* c, uint32_t reason)
    {
        R(c)->Record("SendEventSignedOutNabroClientThread", reason, nullptr, 0);
        return Posts(c);
    };
    t.SendEventSelfAccountDataNabroClientThread =
        [](AppLogic* c, const NabroClientPortalEntity* p, size_t n)
    {
        R(c)->Record("SendEventSelfAccountDataNabroClientThread", 0, p, n);
        return Posts(c);
    };
    t.SendEventUpdatePortalHistory = [](AppLogic* c, const void* p, size_t n)
    {
        R(c)->Record("SendEventUpdatePortalHistory", 0, p, n);
        return Posts(c);
    };
    t.SendEventDirectCallFailedReport = [](AppLogic* c)
    {
        R(c)->Record("SendEventDirectCallFailedReport", 0, nullptr, 0);
        return Posts(c);
    };
    t.SendEventPortalDataCacheThreadDestruct = [](AppLogic* c)
    {
        R(c)->Record("SendEventPortalDataCacheThreadDestruct", 0, nullptr, 0);
        return Posts(c);
    };
    t.PortalDataCacheManageCacheRequest = [](AppLogic* c, const void* p, size_t n)
    {
        R(c)->Record("PortalDataCacheManageCacheRequest", 0, p, n);
        return Posts(c);
    };
    t.CollectWebProxyConfiguration = [](AppLogic* c, AppWebProxyConfiguration* configuration,
                                        NabroClientPrivateWebProxyInfo* info, const char* d)
    {
        R(c)->Record("CollectWebProxyConfiguration", 0, nullptr, 0, {d ? d : ""});
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        const RecordingSoapCoreFields& f = R(c)->Fields();
        if (!f.collectWebProxy)
            return false;
        if (configuration)
            AppWpadInitWebProxyQuery(configuration, d, nullptr, APP_WPAD_METHOD_CONFIGURED);
        if (info)
        {
            snprintf(info->address, sizeof info->address, "%s", f.proxyHost.c_str());
            snprintf(info->port, sizeof info->port, "%s", f.proxyPort.c_str());
            snprintf(info->userName, sizeof info->userName, "%s", f.proxyUser.c_str());
            snprintf(info->password, sizeof info->password, "%s", f.proxyPassword.c_str());
        }
        return true;
    };
    t.GetCurrentPasswordForSoap = GetText<&RecordingSoapCoreFields::passwordForSoap>;
    t.RequestPortalPrefix = [](AppLogic* c) { R(c)->Record("RequestPortalPrefix", 0, nullptr, 0); };
    t.SetPortalFeatures = [](AppLogic* c, const NabroClientPortalFeatureList* l)
    {
        R(c)->Record("SetPortalFeatures", l->count, l, sizeof *l);
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        R(c)->Fields().userFeatures = *l;
        R(c)->Fields().userFeaturesStored = true;
    };
    t.SetGuestPortalFeatures = [](AppLogic* c, const NabroClientPortalFeatureList* l)
    {
        R(c)->Record("SetGuestPortalFeatures", l->count, l, sizeof *l);
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        R(c)->Fields().guestFeatures = *l;
        R(c)->Fields().guestFeaturesStored = true;
    };
    t.ClearCertificateExceptionIfOtherAccount = [](AppLogic* c, const char* u, const char* p)
    {
        R(c)->Record("ClearCertificateExceptionIfOtherAccount", 0, nullptr, 0,
                     {u ? u : "", p ? p : ""});
    };
    t.GetSelfAccountData = [](AppLogic* c, NabroClientPortalEntity* out)
    {
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        *out = R(c)->Fields().selfAccount;
    };
    t.IsSoapInterfaceDisabled = GetNumber<bool, &RecordingSoapCoreFields::soapInterfaceDisabled>;
    t.GetCurrentPortalAddress = GetText<&RecordingSoapCoreFields::portalAddress>;
    t.GetCurrentUserId = GetText<&RecordingSoapCoreFields::userId>;
    t.GetCurrentPassword = GetText<&RecordingSoapCoreFields::password>;

    t.GetApplicationState = GetNumber<uint32_t, &RecordingSoapCoreFields::applicationState>;
    t.GetClientType = GetNumber<uint32_t, &RecordingSoapCoreFields::clientType>;
    t.SetClientType = SetNumber<uint32_t, &RecordingSoapCoreFields::clientType, kSetClientType>;
    t.GetEndpointStatus = GetNumber<uint32_t, &RecordingSoapCoreFields::endpointStatus>;
    t.SetEndpointStatus =
        SetNumber<uint32_t, &RecordingSoapCoreFields::endpointStatus, kSetEndpointStatus>;
    t.GetGuest = GetNumber<uint8_t, &RecordingSoapCoreFields::guest>;
    t.SetGuest = SetNumber<uint8_t, &RecordingSoapCoreFields::guest, kSetGuest>;
    t.GetGuestId = GetNumber<uint32_t, &RecordingSoapCoreFields::guestId>;
    t.SetGuestId = SetNumber<uint32_t, &RecordingSoapCoreFields::guestId, kSetGuestId>;
    t.GetLoginType = GetNumber<uint32_t, &RecordingSoapCoreFields::loginType>;
    t.SetLoginType = SetNumber<uint32_t, &RecordingSoapCoreFields::loginType, kSetLoginType>;
    t.GetDownloadCancel = GetNumber<uint8_t, &RecordingSoapCoreFields::downloadCancel>;
    t.SetDownloadCancel =
        SetNumber<uint8_t, &RecordingSoapCoreFields::downloadCancel, kSetDownloadCancel>;
    t.GetSignInState = GetNumber<uint32_t, &RecordingSoapCoreFields::signInState>;
    // As the core: a road's step never replaces a cancel (0), only its end (1) does.
    t.SetSignInState = [](AppLogic* c, uint32_t value)
    {
        RecordingSoapCore* r = R(c);
        r->Record(kSetSignInState, value, nullptr, 0);
        std::lock_guard<std::mutex> lock(r->Mutex());
        if (r->Fields().signInState != 0 || value == 1)
            r->Fields().signInState = value;
    };
    t.GetLinkingWait = GetNumber<uint32_t, &RecordingSoapCoreFields::linkingWait>;
    t.SetLinkingWait = SetNumber<uint32_t, &RecordingSoapCoreFields::linkingWait, kSetLinkingWait>;
    t.GetPak2Used = GetNumber<uint8_t, &RecordingSoapCoreFields::pak2Used>;
    t.SetPak2Used = SetNumber<uint8_t, &RecordingSoapCoreFields::pak2Used, kSetPak2Used>;

    t.GetUserName = GetText<&RecordingSoapCoreFields::userName>;
    t.SetUserName = SetText<&RecordingSoapCoreFields::userName, kSetUserName>;
    t.GetSak = GetText<&RecordingSoapCoreFields::sak>;
    t.SetSak = SetText<&RecordingSoapCoreFields::sak, kSetSak>;
    t.GetGuestUserName = GetText<&RecordingSoapCoreFields::guestUserName>;
    t.SetGuestUserName = SetText<&RecordingSoapCoreFields::guestUserName, kSetGuestUserName>;
    t.GetCacCertificate = GetText<&RecordingSoapCoreFields::cacCertificate>;
    t.SetCacCertificate = SetText<&RecordingSoapCoreFields::cacCertificate, kSetCacCertificate>;
    t.GetPortalPrefix = GetText<&RecordingSoapCoreFields::portalPrefix>;
    t.SetPortalPrefix = SetText<&RecordingSoapCoreFields::portalPrefix, kSetPortalPrefix>;
    t.GetConferenceId = GetText<&RecordingSoapCoreFields::conferenceId>;
    t.SetConferenceId = SetText<&RecordingSoapCoreFields::conferenceId, kSetConferenceId>;
    t.GetEndpointIdentifier = GetText<&RecordingSoapCoreFields::endpointIdentifier>;

    t.GetPortalFeatureList = [](AppLogic* c, NabroClientPortalFeatureList* out)
    {
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        const auto& f = R(c)->Fields();
        *out = f.userFeaturesStored ? f.userFeatures : NabroClientPortalFeatureList{};
        return f.userFeaturesStored;
    };
    t.SetPortalFeaturesStored = [](AppLogic* c, uint8_t stored)
    {
        R(c)->Record("SetPortalFeaturesStored", stored, nullptr, 0);
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        R(c)->Fields().userFeaturesStored = stored != 0;
    };
    t.GetGuestPortalFeatureList = [](AppLogic* c, NabroClientPortalFeatureList* out)
    {
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        const auto& f = R(c)->Fields();
        *out = f.guestFeaturesStored ? f.guestFeatures : NabroClientPortalFeatureList{};
        return f.guestFeaturesStored;
    };
    t.SetGuestPortalFeaturesStored = [](AppLogic* c, uint8_t stored)
    {
        R(c)->Record("SetGuestPortalFeaturesStored", stored, nullptr, 0);
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        R(c)->Fields().guestFeaturesStored = stored != 0;
    };

    // The cache slot's own mutex is the recording core's lock: a test holds it only briefly.
    t.LockPortalDataCache = [](AppLogic* c) { R(c)->Mutex().lock(); };
    t.UnlockPortalDataCache = [](AppLogic* c) { R(c)->Mutex().unlock(); };
    t.GetPortalDataCache = [](AppLogic* c) { return R(c)->Fields().portalDataCache; };
    t.SetPortalDataCache = [](AppLogic* c, PortalDataCacheThread* cache)
    { R(c)->Fields().portalDataCache = cache; };

    t.SleepOnLinkingSleeper = [](AppLogic* c, uint32_t seconds)
    {
        R(c)->Record("SleepOnLinkingSleeper", seconds, nullptr, 0);
        RuxInterruptableSleeperSleep(R(c)->Sleeper(), RuxTimeFromSeconds(seconds));
    };
    t.Pause = [](AppLogic* c, uint32_t milliseconds)
    {
        R(c)->Record("Pause", milliseconds, nullptr, 0);
        RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() +
                            RuxTimeFromMilliseconds(milliseconds));
    };
    t.GetAuthToken = GetText<&RecordingSoapCoreFields::authToken>;
    t.GetTrustedCaFile = GetText<&RecordingSoapCoreFields::caFile>;
    t.GetPortalVersion = GetText<&RecordingSoapCoreFields::portalVersion>;
    t.SetAuthToken = SetText<&RecordingSoapCoreFields::authToken, kSetAuthToken>;
    t.GetCertificateException = GetText<&RecordingSoapCoreFields::certificateException>;
    t.SetCertificateException =
        SetText<&RecordingSoapCoreFields::certificateException, kSetCertificateException>;
    t.GetConfiguration = [](AppLogic* c)
    {
        std::lock_guard<std::mutex> lock(R(c)->Mutex());
        return R(c)->Fields().configuration;
    };
    t.GetAllocator = [](AppLogic* c)
    {
        RecordingSoapCore* r = R(c);
        std::lock_guard<std::mutex> lock(r->Mutex());
        return r->Fields().allocator ? r->Fields().allocator : RuxAllocatorGetDefault();
    };
    return t;
}
}  // namespace

RecordingSoapCore::RecordingSoapCore()
{
    RuxInterruptableSleeperConstruct(&sleeper_);
    reaper_ = std::thread([this] { ReaperLoop(); });
}

RecordingSoapCore::~RecordingSoapCore()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdReaps_ = false;
        stopping_ = true;
    }
    changed_.notify_all();
    reaper_.join();  // after every queued copy is reaped
    if (installed_)
        NabroClientSoapInterfaceSetCoreServices(nullptr);
    RuxInterruptableSleeperDestruct(&sleeper_);
}

const NabroClientSoapCoreServices* RecordingSoapCore::Services()
{
    static const NabroClientSoapCoreServices table = MakeTable();
    return &table;
}

void RecordingSoapCore::Install()
{
    NabroClientSoapInterfaceSetCoreServices(Services());
    installed_ = true;
}

RecordingSoapCoreFields RecordingSoapCore::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fields_;
}

void RecordingSoapCore::Record(const char* slot, uint32_t number, const void* payload, size_t size,
                               std::vector<std::string> texts)
{
    RecordingSoapCoreCall call;
    call.slot = slot;
    call.number = number;
    if (payload && size)
    {
        const auto* bytes = static_cast<const uint8_t*>(payload);
        call.payload.assign(bytes, bytes + size);
    }
    call.texts = std::move(texts);
    call.thread = ThreadName();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    changed_.notify_all();
    if (afterRecord)
        afterRecord(call);
}

std::vector<RecordingSoapCoreCall> RecordingSoapCore::Calls(const std::string& slot) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordingSoapCoreCall> out;
    for (const auto& call : calls_)
        if (slot.empty() || call.slot == slot)
            out.push_back(call);
    return out;
}

size_t RecordingSoapCore::CallCount(const std::string& slot) const
{
    return Calls(slot).size();
}

bool RecordingSoapCore::WaitForCall(const std::string& slot, size_t n,
                                    int32_t realTimeoutMilliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMilliseconds),
                             [&]
                             {
                                 size_t count = 0;
                                 for (const auto& call : calls_) count += call.slot == slot;
                                 return count >= n;
                             });
}

void RecordingSoapCore::PostReap(void* requestCopy)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(requestCopy);
        reapQueue_.push_back(requestCopy);
    }
    changed_.notify_all();
}

void RecordingSoapCore::ReaperLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;)
    {
        changed_.wait(lock, [&] { return stopping_ || (!holdReaps_ && !reapQueue_.empty()); });
        if (!holdReaps_ && !reapQueue_.empty())
        {
            void* copy = reapQueue_.front();
            reapQueue_.pop_front();
            lock.unlock();
            NabroClientSoapInterfaceReapRequestThread(
                static_cast<NabroClientSoapRequestCopy*>(copy));
            lock.lock();
            ++reaped_;
            changed_.notify_all();
            continue;
        }
        if (stopping_)
            return;
    }
}

void RecordingSoapCore::HoldOutEvents(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdOutEvents_ = hold;
    }
    changed_.notify_all();
}

size_t RecordingSoapCore::OutEventsWaiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outEventsWaiting_;
}

void RecordingSoapCore::WaitWhileOutEventsHeld()
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++outEventsWaiting_;
    changed_.wait(lock, [&] { return !holdOutEvents_; });
    --outEventsWaiting_;
}

void RecordingSoapCore::HoldReaps(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdReaps_ = hold;
    }
    changed_.notify_all();
}

std::vector<void*> RecordingSoapCore::PostedRequestCopies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
}

bool RecordingSoapCore::WaitForReaped(size_t n, int32_t realTimeoutMilliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMilliseconds),
                             [&] { return reaped_ >= n; });
}

size_t RecordingSoapCore::ReapedCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reaped_;
}

void RecordingSoapCore::WakeLinkingSleeper()
{
    RuxInterruptableSleeperWake(&sleeper_);
}
