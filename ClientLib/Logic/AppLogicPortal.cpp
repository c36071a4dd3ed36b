// The core's side of the portal client's seam: the slots whose functions are the core's own
// (posting, out-events, waits, the fields the portal client reads and writes). The slots of the
// sign-in and portal-data work stay empty until that work fills them; no portal request runs
// before sign-in exists.

#include "AppLogicPortal.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <string>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicDevices.h"
#include "AppLogicInternal.h"
#include "AppLogicNcap.h"
#include "AppLogicSession.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWebProxy.h"
#include "RuxAllocator.h"
#include "RuxTime.h"

namespace
{
// The lock keeps a reader from seeing a text half rewritten by CopyIn. textLock is a plain
// std::mutex, so a caller that already holds it would deadlock here.
void CopyOut(AppLogic* logic, const char* field, char* out, size_t size)
{
    // With no room for even the terminator there is nothing to write, and size - 1 would wrap
    // around for a size of 0.
    if (!out || size == 0)
        return;
    std::lock_guard<std::mutex> guard(logic->textLock);
    // A text longer than the buffer is cut: with a size of 8, at most 7 characters are taken and
    // the next line ends them. strncpy also fills the rest with zeros, so no bytes of an older
    // text stay behind a shorter one.
    strncpy(out, field, size - 1);
    out[size - 1] = '\0';
}

// A stored text of the configuration store, empty without one.
void CopyStored(AppLogic* logic, const char* (*getter)(AppConfiguration*), char* out, size_t size)
{
    if (!out || size == 0)
        return;
    // A missing configuration store and a getter that returns null give the same result, an empty
    // text, so callers need not tell the two apart.
    const char* text = logic->configuration ? getter(logic->configuration) : nullptr;
    strncpy(out, text ? text : "", size - 1);
    out[size - 1] = '\0';
}

// The field's length N comes from the array type itself, so the cut fits the field it writes and
// no caller can pass a wrong size. A null text clears the field.
template <size_t N>
void CopyIn(AppLogic* logic, char (&field)[N], const char* text)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    strncpy(field, text ? text : "", N - 1);
    field[N - 1] = '\0';
}

// Gives out a feature list under textLock. The record is zeroed before the stored flag is looked
// at, so a caller that ignores a false result reads a count of 0 and not leftover stack bytes.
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

// Builds the table of functions through which the portal client reaches the core. The lambdas
// capture nothing, which is what lets them turn into plain function pointers; the instance they
// work on arrives as the first argument of the call. One table can therefore serve any AppLogic.
NabroClientSoapCoreServices MakeServices()
{
    NabroClientSoapCoreServices s{};
    s.SendOutEvent = AppLogicSendOutEvent;
    s.CallOutEventCallback = AppLogicSendOutEvent;
    s.PostInEvent = [](AppLogic* core, uint32_t event, const void* record, size_t size)
    {
        // Events are turned away with false until the library has started, so nothing reaches
        // OnEvent before then. Past this check the record takes the same way as an event from the
        // user interface, since it is posted with the GUI source.
        if (!AppLogicLibraryStarted())
            return false;
        return OnEvent(EVENT_SOURCE_GUI, event, record, size, core);
    };
    s.SendEventSoapDestructThread = AppLogicSendEventSoapDestructThread;
    s.SendEventSignedInNabroClientThread =
        [](AppLogic* core, const NabroClientSignedInRecord* record, size_t size)
    { return AppLogicSendEventSignedInNabroClientThread(core, record, size); };
    // The slot takes the reason by value, while the event function wants bytes and a size. The
    // address passed is that of the lambda's own parameter, which is gone once the call returns.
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
        // A larger record is accepted and its tail ignored; a smaller one is refused, because the
        // copy below would read past its end.
        if (!request || size < sizeof(NabroClientSoapManageCacheRequest))
            return false;
        // Working on a local copy leaves the caller's const bytes untouched when the id is
        // terminated, and it does not matter how those bytes are aligned.
        NabroClientSoapManageCacheRequest copy;
        memcpy(&copy, request, sizeof copy);
        copy.entityID[sizeof copy.entityID - 1] = '\0';
        PortalDataCacheManageCacheRequest(core, copy.operation, copy.cacheId, copy.entityID);
        // True means the request was well formed and handed on. It says nothing about how the
        // cache operation itself went.
        return true;
    };

    s.GetSelfAccountData = [](AppLogic* core, NabroClientPortalEntity* out)
    {
        if (!out)
            return;
        // Zeroed first, so without account data the caller gets an entity with an empty id.
        // LogicProcessSelfAccountData raises the flag tested below after it has written the data,
        // so a raised flag means there is an entity to copy.
        memset(out, 0, sizeof(*out));
        if (!core->hasSelfAccountData.load())
            return;
        std::lock_guard<std::mutex> guard(core->textLock);
        *out = core->selfAccountData;
    };
    s.IsSoapInterfaceDisabled = [](AppLogic* core)
    { return core->featureSwitches.disablePortal != 0; };

    // These single values are atomics, so their slots work without textLock. The texts further
    // down are arrays that take many writes to change, which is why they go through CopyOut and
    // CopyIn.
    s.GetApplicationState = [](AppLogic* core) { return core->callState.load(); };
    s.GetClientType = [](AppLogic* core) { return core->clientType.load(); };
    s.SetClientType = [](AppLogic* core, uint32_t v) { core->clientType = v; };
    // The endpoint status the sign-in roads wait on is the manager status (0 inactive, 1
    // registered, 2 bound), which the manager's events and BindUser move.
    s.GetEndpointStatus = [](AppLogic* core) { return core->managerState.load(); };
    s.SetEndpointStatus = [](AppLogic* core, uint32_t v) { core->managerState = v; };
    s.GetGuest = [](AppLogic* core) { return core->guest.load(); };
    s.SetGuest = [](AppLogic* core, uint8_t v) { core->guest = v; };
    s.GetGuestId = [](AppLogic* core) { return core->guestId.load(); };
    s.SetGuestId = [](AppLogic* core, uint32_t v) { core->guestId = v; };
    s.GetLoginType = [](AppLogic* core) { return core->loginType.load(); };
    s.SetLoginType = [](AppLogic* core, uint32_t v) { core->loginType = v; };
    s.GetDownloadCancel = [](AppLogic* core) { return core->downloadCancel.load(); };
    s.SetDownloadCancel = [](AppLogic* core, uint8_t v) { core->downloadCancel = v; };
    s.GetSignInState = [](AppLogic* core) { return core->signInState.load(); };
    // The user's cancel may land between a road's look at the state and its next step's write:
    // the step never replaces the cancel, only the road's end (idle) does.
    s.SetSignInState = [](AppLogic* core, uint32_t v)
    {
        // The value read here is the expected one for the exchange below. When the exchange fails
        // it puts the present state into current, so the cancel test runs again on fresh data.
        // Example: a road wants to write its next step, the cancel lands after this load, the
        // exchange fails, current becomes cancelled, and the step returns without writing.
        uint32_t current = core->signInState.load();
        do
        {
            // A cancelled state gives way to idle alone. Dropping this test would let a road that
            // is still running write over the cancel and carry on as if the user had not asked.
            if (current == SIGN_IN_STATE_CANCELLED && v != SIGN_IN_STATE_IDLE)
                return;
        } while (!core->signInState.compare_exchange_weak(current, v));
    };
    s.GetLinkingWait = [](AppLogic* core) { return core->linkWaitState.load(); };
    s.SetLinkingWait = [](AppLogic* core, uint32_t v) { core->linkWaitState = v; };
    s.GetPak2Used = [](AppLogic* core) { return core->pak2Used.load(); };
    s.SetPak2Used = [](AppLogic* core, uint8_t v) { core->pak2Used = v; };

    // The signed-in user whose token the portal requests carry: the name the portal client
    // stored, else the session's user (the guest's in a guest session, else "User ID").
    s.GetUserName = [](AppLogic* core, char* out, size_t size)
    {
        CopyOut(core, core->userName, out, size);
        // CopyOut has ended the text by now, so the first character can be tested, and it has
        // released textLock before the fallback is called. The fallback writes into the same
        // buffer.
        if (out && size && !out[0])
            AppLogicGetCurrentUserId(core, out, size);
    };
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
    // Changes the flag and leaves the list alone. Clearing it makes GetPortalFeatureList answer
    // false with a zeroed record although the old entries are still held in the core; setting it
    // puts those same entries back in use.
    s.SetPortalFeaturesStored = [](AppLogic* core, uint8_t stored)
    { core->userPortalFeaturesValid = stored != 0; };
    s.GetGuestPortalFeatureList = [](AppLogic* core, NabroClientPortalFeatureList* out)
    {
        return CopyFeatureList(core, core->guestPortalFeatures,
                               core->guestPortalFeaturesValid.load(), out);
    };
    s.SetGuestPortalFeaturesStored = [](AppLogic* core, uint8_t stored)
    { core->guestPortalFeaturesValid = stored != 0; };

    // Lock and unlock are separate slots so that the portal client can hold the mutex across
    // several steps, for instance reading the cache pointer and then using it. Each lock needs its
    // unlock on every way out, since no guard object does it here.
    s.LockPortalDataCache = [](AppLogic* core) { RuxMutexLock(&core->portalDataCacheMutex); };
    s.UnlockPortalDataCache = [](AppLogic* core) { RuxMutexUnlock(&core->portalDataCacheMutex); };
    // Reads the pointer without taking the mutex, so the caller is expected to hold it through
    // LockPortalDataCache. The setter below differs: it takes the mutex itself.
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
        // The seconds are widened to 64 bits before the multiplication. In 32 bits the product
        // would wrap from 4,294,968 seconds on, as 4,294,968,000 no longer fits, and a very long
        // wait would turn into a short one.
        RuxInterruptableSleeperSleep(&core->linkWaitSleeper,
                                     RuxTimeFromMilliseconds(uint64_t{seconds} * 1000));
    };
    // A retry's pause ends early once stop has cancelled the request.
    s.Pause = [](AppLogic*, uint32_t milliseconds)
    {
        // The end is fixed once as a point in time, so oversleeping in one slice does not add up
        // over the slices. A pause of 0 ends at the first look at the clock.
        const RuxTime end =
            RuxTimeGetCurrentMonotonicTime() + RuxTimeFromMilliseconds(milliseconds);
        while (!NabroClientSoapInterfaceCurrentRequestCancelled())
        {
            const RuxTime now = RuxTimeGetCurrentMonotonicTime();
            if (now >= end)
                break;
            // Sleeping at most 25 ms at a time bounds how long a cancelled request lingers. A
            // pause of 60 ms sleeps until 25, then 50, then 60, since the last slice is cut at the
            // end, and looks for the cancel before each one.
            const RuxTime slice = now + RuxTimeFromMilliseconds(25);
            RuxThreadSleepUntil(slice < end ? slice : end);
        }
    };
    s.GetAllocator = [](AppLogic* core) { return core->allocator; };
    s.RequestPortalPrefix = LogicRequestPortalPrefix;
    s.SetPortalFeatures = AppLogicSetPortalFeatures;
    s.SetGuestPortalFeatures = AppLogicSetGuestPortalFeatures;

    // ---- The account session ----
    s.CollectWebProxyConfiguration = [](AppLogic* core, AppWebProxyConfiguration* configuration,
                                        NabroClientPrivateWebProxyInfo* info,
                                        const char* destination)
    { return AppLogicCollectWebProxyConfiguration(core, configuration, info, destination); };
    // Both password slots read from the same source, AppLogicGetCurrentPassword, so a change there
    // reaches the requests and the sign-in alike.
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
        // Without a configuration store the token is dropped silently. A null token is stored as
        // an empty text, which PortalHasStoredToken counts as having none.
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

// Lives as long as the program, because the portal client is given its address and not a copy.
// That address also serves as the mark by which unregistering recognises its own table.
const NabroClientSoapCoreServices kServices = MakeServices();
}  // namespace

// The instance is not needed here, since the table holds no state of its own and receives the core
// with every call. Registering again just sets the same address.
void AppLogicRegisterPortalServices(AppLogic*)
{
    NabroClientSoapInterfaceSetCoreServices(&kServices);
}

void AppLogicUnregisterPortalServices(AppLogic*)
{
    // The table is taken away only while it is still this one, so a different table registered in
    // the meantime stays in place. A second call finds another pointer or null and does nothing.
    if (NabroClientSoapInterfaceCoreServices() == &kServices)
        NabroClientSoapInterfaceSetCoreServices(nullptr);
}

// ---- Portal responses and portal data ----

namespace
{
// The result that the response callbacks compare with; any other number counts as failure, and
// where a result is reported onward the number goes along unchanged.
constexpr uint32_t kPortalSuccess = 1000;
constexpr uint32_t kPortalReplyEvent = NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP;

// A response record of exactly the expected type, copied out of the caller's bytes.
template <typename T>
bool PortalReplyOf(uint32_t event, const void* record, size_t size, T* out)
{
    // The size must match exactly, because a callback knows its record type only from the function
    // it was registered as. The request code is not checked here; handlers that serve several
    // requests read the head themselves.
    if (event != kPortalReplyEvent || !record || size != sizeof(T))
        return false;
    // Copying the bytes, instead of casting the pointer, gives an aligned object of the right type
    // that stays valid whatever the caller does with its buffer.
    memcpy(out, record, sizeof(T));
    return true;
}

// The portal address, user and password a request is sent with, gathered in one go when the object
// is made. The texts sit inside the object, so pointers to them are good only while it is in
// scope. Copying is disabled, which keeps the credentials in a single place.
struct PortalSession
{
    char portal[512];
    char user[256];
    char password[300];
    explicit PortalSession(AppLogic* logic)
    {
        AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
        AppLogicGetCurrentUserId(logic, user, sizeof user);
        AppLogicGetCurrentPassword(logic, password, sizeof password);
    }
    ~PortalSession() { memset(password, 0, sizeof password); }
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;
};

// Sends a request with the credentials of the current session, read at this moment and not when
// the request is worked on. A null callback, as OnGenerateAllLogout passes, means that nobody here
// follows the outcome.
void PortalQueue(AppLogic* logic, const void* request, size_t size, NabroClientSoapSender callback)
{
    PortalSession session(logic);
    NabroClientSoapInterfaceMakeSoapRequest(logic, request, size, session.portal, session.user,
                                            session.password, callback);
}

// Copies a text out of a fixed-width field that may lack its terminator. Here width is the size of
// the source and N that of the target; the smaller bound wins, with one place kept for the end.
// From a field of 257 into an array of 257, at most 256 characters are taken.
template <size_t N>
void PortalCopyText(char (&out)[N], const char* text, size_t width)
{
    const size_t length = strnlen(text, std::min(width, N - 1));
    // Bytes after the terminator are left as they were, unlike in CopyIn. Targets that are sent or
    // stored as whole records must be zeroed beforehand, as the callers with such records do.
    memcpy(out, text, length);
    out[length] = '\0';
}

const char* PortalVersionOf(AppLogic* logic, char* out, size_t size)
{
    return AppLogicGetCurrentPortalVersion(logic, out, size);
}

// A part matches wherever it stands in the version text. The closing dot in a part matters: "2.1."
// matches "2.1.5" but not "2.10".
bool PortalVersionHoldsAny(const char* version, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (strstr(version, part))
            return true;
    return false;
}

// Portals before 2.4 hand out no authentication tokens.
uint8_t PortalHandsOutTokens(AppLogic* logic)
{
    char version[300];
    PortalVersionOf(logic, version, sizeof version);
    // The older versions are listed and everything else counts as handing out tokens, a text that
    // matches no part or is empty included. New portal versions thus need no change here.
    return PortalVersionHoldsAny(version, {"2.0.", "2.1.", "2.2.", "2.3"}) ? 0 : 1;
}

bool PortalHasStoredToken(AppLogic* logic)
{
    const char* token =
        logic->configuration ? AppConfigurationGetAuthToken(logic->configuration) : nullptr;
    return token && token[0];
}

// The desktop program's record of private out-event 201900.
struct PortalCommunicationStatus
{
    uint8_t good;
    uint8_t tokens;
};

void PortalSendCommunicationStatus(AppLogic* logic, PortalCommunicationStatus status)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Sending portal communication status (%d) with token = %d", status.good, status.tokens);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, &status,
                         sizeof status);
}

// Indexed by the portal's feature number, so position is meaning: a name put in the middle would
// shift the later ones and part them from the constants below. Index 1 is the scheduled room, 11
// the CDR version and 12 the endpoint details. LogPortalFeatures looks up numbers up to 15 and
// prints anything higher as unknown.
const char* const kPortalFeatureNames[] = {
    "none",
    "SCHEDULED_ROOM",
    "GUEST",
    "IPC_OUTBOUND",
    "IPC_INBOUND",
    "MODERATOR_URL",
    "TLS_TUNNELING",
    "LOGIN_BANNER",
    "WELCOME_BANNER",
    "PRIVATE_CHAT",
    "GROUP_CHAT",
    "CDR_VERSION_2_1",
    "ENDPOINT_DETAILS",
    "16_TILES",
    "HTML_CHANGE_PASSWORD",
    "ROUTER_PARTICIPANT_INFORMATION",
};
constexpr uint32_t kFeatureScheduledRoom = 1;
constexpr uint32_t kFeatureCdrVersion21 = 11;
constexpr uint32_t kFeatureEndpointDetails = 12;

// A feature's entry in a list: -1 absent, else its enabled byte.
int PortalFeatureIn(const NabroClientPortalFeatureList& list, uint32_t feature)
{
    // The walk stops after 16 entries whatever the count claims. If a feature number were listed
    // twice, the first entry would decide.
    const uint32_t count = std::min<uint32_t>(list.count, 16);
    for (uint32_t i = 0; i < count; ++i)
        if (list.features[i].feature == feature)
            return list.features[i].enabled;
    // Absent is kept apart from disabled because callers treat them differently:
    // LogicGetScheduledRoomState holds back only on an explicit 0, whereas PortalFeatureEnabled
    // wants a value above 0 and so takes absent as off.
    return -1;
}

// A copy of the chosen list (1 the user's, 2 the guest's, other the session's own); false while
// that list was not received.
bool PortalFeatureList(AppLogic* logic, uint32_t which, NabroClientPortalFeatureList* out)
{
    // Any other number, such as the 0 passed by AppLogicGetPortalFeaturesResponse, is settled by
    // the kind of session at this moment. The explicit 1 and 2 stay fixed even if the session
    // changes.
    if (which != 1 && which != 2)
        which = AppLogicIsGuestSession(logic) ? 2 : 1;
    // The functions that store a list write it first and raise its flag afterwards, so a flag seen
    // raised means that a whole list has been stored. The copy below still needs the lock, as a
    // new list may arrive meanwhile.
    const bool valid =
        which == 2 ? logic->guestPortalFeaturesValid.load() : logic->userPortalFeaturesValid.load();
    if (!valid)
        return false;
    std::lock_guard<std::mutex> guard(logic->textLock);
    *out = which == 2 ? logic->guestPortalFeatures : logic->userPortalFeatures;
    return true;
}

bool PortalFeatureEnabled(AppLogic* logic, uint32_t which, uint32_t feature)
{
    NabroClientPortalFeatureList list;
    // Three cases end in false: the list was not received, the feature is not in it, or it is
    // listed with 0. The order matters too, because the local list is filled only when the first
    // call succeeds.
    return PortalFeatureList(logic, which, &list) && PortalFeatureIn(list, feature) > 0;
}

// Sends the endpoint's details with the session's credentials. The response handler is empty, so
// neither success nor failure changes anything in the core.
void PortalRequestEndpointDetails(AppLogic* logic)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Initiating request to set endpoint details");
    PortalSession session(logic);
    NabroClientPrivateSoapSetEndpointDetails(logic, session.portal, session.user, session.password,
                                             AppLogicSetEndpointDetailsResponse);
}

void LogicGetScheduledRoomState(AppLogic* logic)
{
    NabroClientPortalFeatureList list;
    // Only a received user list that names the feature with 0 stops the fetch. With no list yet,
    // or a list without the feature, the prefix is still asked for. The user's list is chosen
    // outright; both callers have ruled out a guest session before they come here.
    if (PortalFeatureList(logic, 1, &list) && PortalFeatureIn(list, kFeatureScheduledRoom) == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Scheduled room is disabled - so not retrieving portal prefix");
        return;
    }
    char prefix[sizeof logic->portalPrefix];
    // The local copy has the size of the field, so nothing is cut, and the lock is already
    // released while the text is tested and logged.
    CopyOut(logic, logic->portalPrefix, prefix, sizeof prefix);
    if (prefix[0])
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Portal Prefix %s is valid", prefix);
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Portal Prefix is invalid - retrieve it");
    // Asked for while the prefix is empty. Once AppLogicGetPortalPrefixResponse has stored one,
    // later calls end at the test above without another request.
    LogicRequestPortalPrefix(logic);
}

// Invalidating the user's other tokens exists from portal 3.1 on.
void OnGenerateAllLogout(AppLogic* logic)
{
    char version[300];
    PortalVersionOf(logic, version, sizeof version);
    // The parts are those of PortalHandsOutTokens plus "3.0.", so a 3.0 portal does hand out
    // tokens but is not asked to invalidate the others.
    if (PortalVersionHoldsAny(version, {"3.0.", "2.1.", "2.0.", "2.2.", "2.3"}))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Older portal version and therefore not attempting to invalidate other "
                     "tokens");
        return;
    }
    NabroClientPrivateSoapInEvent request{NABRO_CLIENT_PRIVATE_SOAP_LOGOUT_ALL_OTHER_SESSIONS, 0};
    PortalQueue(logic, &request, sizeof request, nullptr);
}

// Reports the outcome of a room setting as three 32-bit words in this order: request id, setting,
// result. The id is the one the application sent, which lets it match the answer to its request.
void PortalSendRoomResult(AppLogic* logic, uint32_t requestId, uint32_t setting, uint32_t result)
{
    const uint32_t out[3] = {requestId, setting, result};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS_RESULT, out,
                         sizeof out);
}

// Same shape as the room result, with the command number from 1 to 7 in the middle. An unknown
// command is sent back as it came, together with a failing result.
void PortalSendControlResult(AppLogic* logic, uint32_t requestId, uint32_t command, uint32_t result)
{
    const uint32_t out[3] = {requestId, command, result};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS_RESULT,
                         out, sizeof out);
}

// The room settings in-event's record.
struct PortalRoomSettingsRecord
{
    // Carried through the portal request and its reply unchanged, and returned in the result
    // event.
    uint32_t requestId;
    uint32_t roomKind;  // 1 the user's own room, 2 the current conference's
    uint32_t setting;   // 1 lock, 2 unlock
    // Handed on with the lock or unlock request. At most 16 characters count, since the last byte
    // is overwritten with the terminator on arrival.
    char text[17];
};

// The control-all in-event's record.
struct PortalControlAllRecord
{
    uint32_t requestId;
    // 1 drops everyone, 2 and 3 switch the server mute on and off, 4 mutes at the clients, 5 and 6
    // switch the server privacy on and off, and 7 turns on privacy at the clients. The numbers
    // pick a row of kCommands.
    uint32_t command;
    char pin[17];
    char conference[129];
};

// Out-event 3000: the portal client's search response with the service and its result in front
// (for a direct call only the head words are filled).
struct PortalServiceRecord
{
    uint32_t service;  // 0 direct call, 1 search
    uint32_t result;
    // For a direct call these hold the HTTP status and the request id. For a search they keep what
    // the response had in its third and fourth word.
    uint32_t values[2];
    uint8_t search[sizeof(NabroClientPrivateSoapOutEventSearch) - 4 * sizeof(uint32_t)];
};
// AppLogicPortalServiceResponse copies a whole search response over this record in one go, so the
// two must have the same size. A change to the portal client's type that broke this would stop the
// build here.
static_assert(sizeof(PortalServiceRecord) == sizeof(NabroClientPrivateSoapOutEventSearch));

const char* PrivacyText(bool on)
{
    return on ? "Privacy On" : "Privacy Off";
}
const char* MutedText(bool on)
{
    return on ? "muted" : "unmuted";
}

// The history entry of a portal and user: the portal before its "/services" part (empty without
// one).
std::string PortalHistoryEntry(const char* portal, const char* user)
{
    // With the portal "host/services/v1" and the user "ann" the entry becomes
    // "portal=host&un=ann". Without that part in the portal text it becomes "portal=&un=ann".
    const char* services = strstr(portal, "/services");
    const std::string base = services ? std::string(portal, services - portal) : std::string();
    char entry[APP_PORTAL_HISTORY_ENTRY_SIZE];
    // An entry too long for its slot is cut here, before anyone compares it. What is compared with
    // the stored entries therefore has the same form as what gets stored.
    snprintf(entry, sizeof entry, "portal=%s&un=%s", base.c_str(), user);
    return entry;
}
}  // namespace

// ---- Response callbacks (request threads) ----

void AppLogicSetMyAccountData(AppLogic* logic, uint32_t event, const void* record, size_t size)
{
    // Runs on a request thread, so it does not touch the stored account data itself. It passes the
    // entity on as an internal event, and LogicProcessSelfAccountData saves it on the event
    // thread. After a failed request nothing is sent, so a status that was waiting for the entity
    // id keeps waiting.
    NabroClientPrivateSoapOutEventEntity reply;
    if (!PortalReplyOf(event, record, size, &reply))
        return;
    if (reply.result != kPortalSuccess)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "SOAP request to self account data is failed");
        return;
    }
    if (!AppLogicSendEventSelfAccountDataNabroClientThread(logic, &reply.entity,
                                                           sizeof reply.entity))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Failed to send self account data!");
}

void AppLogicGenerateAuthenticationTokenResponse(AppLogic* logic, uint32_t event,
                                                 const void* record, size_t size)
{
    NabroClientPrivateSoapOutEventAuthToken reply;
    if (!PortalReplyOf(event, record, size, &reply))
        return;
    // The portal's result is reduced to one byte, 1 for good and 0 for anything else, which is the
    // form LogicProcessPortalCommunicationStatus reads. The token is not part of that event.
    const uint8_t status = reply.result == kPortalSuccess ? 1 : 0;
    memset(reply.authToken, 0, sizeof reply.authToken);
    if (!AppLogicSendEventPortalCommunicationStatus(logic, &status, sizeof status))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to send generate auth token response!");
    OnGenerateAllLogout(logic);
}

void AppLogicGetPortalPrefixResponse(AppLogic* logic, uint32_t event, const void* record,
                                     size_t size)
{
    NabroClientPrivateSoapOutEventPortalPrefix reply;
    if (!PortalReplyOf(event, record, size, &reply))
        return;
    struct
    {
        uint32_t result;
        char prefix[17];
    } out{};
    // The result goes out in both cases, so the application also hears of a failure, then with an
    // empty prefix.
    out.result = reply.result;
    if (reply.result == kPortalSuccess)
    {
        PortalCopyText(out.prefix, reply.portalPrefix, sizeof reply.portalPrefix);
        // Stored on success only. A failed request leaves a prefix from earlier as it was, and
        // LogicGetScheduledRoomState continues to accept it.
        CopyIn(logic, logic->portalPrefix, out.prefix);
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Portal Prefix %s is updated", out.prefix);
    }
    else
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Failed to retrieve Portal Prefix. Reason = %d",
                static_cast<int>(reply.result));
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_PORTAL_PREFIX, &out, sizeof out);
}

// Nothing in the core depends on the outcome; the function is there because the request is made
// with a callback.
void AppLogicSetEndpointDetailsResponse(AppLogic*, uint32_t, const void*, size_t) {}

void AppLogicGetPortalFeaturesResponse(AppLogic* logic, uint32_t event, const void* record,
                                       size_t size)
{
    NabroClientPrivateSoapOutEventGetPortalFeatures reply;
    // The reply serves as a signal that the request succeeded. The steps below read the lists held
    // in the core, which AppLogicSetPortalFeatures and its guest twin fill, so they see what had
    // been stored by the time this runs.
    if (!PortalReplyOf(event, record, size, &reply) || reply.result != kPortalSuccess)
        return;
    if (!AppLogicIsGuestSession(logic))
        LogicGetScheduledRoomState(logic);
    // The 0 picks the list of the session in force, the guest's during a guest session and the
    // user's otherwise.
    if (LogicIsEndpointDetailsEnabled(logic, 0))
        PortalRequestEndpointDetails(logic);
}

void AppLogicLinkEndPointResponse(AppLogic* logic, uint32_t event, const void* record, size_t size)
{
    NabroClientPrivateSoapOutEventEntity reply;
    if (!PortalReplyOf(event, record, size, &reply))
        return;
    const uint8_t status = reply.result == kPortalSuccess ? 1 : 0;
    if (!AppLogicSendEventLinkEndPointStatus(logic, &status, sizeof status))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to send link end point response!");
}

void AppLogicLockRoomResponse(AppLogic* logic, uint32_t event, const void* record, size_t size)
{
    NabroClientPrivateSoapOutEventResult reply;
    // The setting is known from the handler and not from the reply:
    // OnGuiControlConferenceRoomSettings registers this one for a lock, reported as 1, and its
    // sibling for an unlock, reported as 2.
    if (PortalReplyOf(event, record, size, &reply))
        PortalSendRoomResult(logic, reply.head.requestId, 1, reply.result);
}

void AppLogicUnlockRoomResponse(AppLogic* logic, uint32_t event, const void* record, size_t size)
{
    NabroClientPrivateSoapOutEventResult reply;
    if (PortalReplyOf(event, record, size, &reply))
        PortalSendRoomResult(logic, reply.head.requestId, 2, reply.result);
}

void AppLogicConferenceControlResponse(AppLogic* logic, uint32_t event, const void* record,
                                       size_t size)
{
    // Several requests share this handler and their replies differ in type, so the common head is
    // read first and its request code decides how the rest is read.
    NabroClientPrivateSoapOutEvent head;
    if (event != kPortalReplyEvent || !record || size < sizeof head)
        return;
    memcpy(&head, record, sizeof head);
    // The values reported if nothing better turns up: no known command, and a result that is not
    // the success number.
    uint32_t command = 0, result = 1001;
    const bool withState = head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_CONTROL_AUDIO_SERVER_ALL ||
                           head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_CONTROL_PRIVACY_SERVER_ALL;
    if (withState)
    {
        NabroClientPrivateSoapOutEventMute reply;
        // These replies are dropped on a size mismatch, because without the state in the full
        // record the on and off commands cannot be told apart.
        if (size != sizeof reply)
            return;
        memcpy(&reply, record, sizeof reply);
        const bool audio = head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_CONTROL_AUDIO_SERVER_ALL;
        // The reverse of kCommands, where an on and an off command share one request code and
        // differ in the flag. An audio reply with the state set is command 2 and without it 3; a
        // privacy reply gives 5 or 6. Both places must change together.
        command = audio ? (reply.muteState ? 2 : 3) : (reply.muteState ? 5 : 6);
        result = reply.result;
    }
    else
    {
        // A reply of another size still leads to a result event: the command is known from the
        // head, and the result stays at the 1001 set above.
        NabroClientPrivateSoapOutEventResult reply{};
        if (size == sizeof reply)
            memcpy(&reply, record, sizeof reply);
        switch (head.requestCode)
        {
            case NABRO_CLIENT_PRIVATE_SOAP_DROP_ALL:
                command = 1;
                break;
            case NABRO_CLIENT_PRIVATE_SOAP_MUTE_AUDIO_CLIENT_ALL:
                command = 4;
                break;
            case NABRO_CLIENT_PRIVATE_SOAP_PRIVACY_ON_CLIENT_ALL:
                command = 7;
                break;
            default:
                break;
        }
        if (command != 0 && size == sizeof reply)
            result = reply.result;
    }
    PortalSendControlResult(logic, head.requestId, command, result);
}

void AppLogicPortalServiceResponse(AppLogic* logic, uint32_t event, const void* record, size_t size)
{
    NabroClientPrivateSoapOutEvent head;
    if (event != kPortalReplyEvent || !record || size < sizeof head)
        return;
    // The head tells which service answered. The size is checked together with the code in each
    // branch, so a record is read as a search or direct call reply only when both agree.
    memcpy(&head, record, sizeof head);
    PortalServiceRecord out{};
    if (head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_SEARCH &&
        size == sizeof(NabroClientPrivateSoapOutEventSearch))
    {
        NabroClientPrivateSoapOutEventSearch reply;
        memcpy(&reply, record, sizeof reply);
        // The copy has to come first. It fills the whole record, and the two lines after it then
        // put the service and result over the first two words of the response's head. Done the
        // other way round, the copy would wipe them out.
        memcpy(&out, &reply, sizeof out);
        out.service = 1;
        out.result = reply.result;
    }
    else if (head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL &&
             size == sizeof(NabroClientPrivateSoapOutEventResult))
    {
        NabroClientPrivateSoapOutEventResult reply;
        memcpy(&reply, record, sizeof reply);
        out.service = 0;
        out.result = reply.result;
        // The spare head words carry what the application needs to place a direct call's answer,
        // since the search part stays zero.
        out.values[0] = reply.head.httpStatus;
        out.values[1] = reply.head.requestId;
    }
    else
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                "Unknown Portal service response of type :  (%d)",
                static_cast<int>(head.requestCode));
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE, &out, sizeof out);
}

void AppLogicBrowserBasedLinkEndpointResponse(AppLogic* logic, uint32_t event, const void* record,
                                              size_t size)
{
    NabroClientPrivateSoapOutEventResult reply;
    if (!PortalReplyOf(event, record, size, &reply))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Invalid state to handle");
        return;
    }
    NabroClientSignedInRecord* saved = nullptr;
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        // Taking the pointer and clearing the field under one lock makes the saved sign-in good
        // for one reply. A second reply finds null and ends at the check below, so the record
        // cannot be used or freed twice.
        saved = logic->pendingBrowserSignIn;
        logic->pendingBrowserSignIn = nullptr;
    }
    if (!saved)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "No saved state for BrowserBasedLinkEndpointResponse");
        return;
    }
    // From here on the record belongs to this function. It works on a stack copy and returns the
    // block to the core's allocator at once, with the size it was allocated for, so the ways out
    // below have nothing left to free.
    NabroClientSignedInRecord copy = *saved;
    memset(saved, 0, sizeof *saved);
    RuxAllocatorDeallocate(logic->allocator, saved, sizeof *saved);
    // A sign-in a web page handed in replaces manager, portal and credentials: only a portal that
    // linked this endpoint vouches for it.
    if (reply.result != kPortalSuccess)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Browser sign-in dropped: the portal refused the browser-based link with result %d",
                static_cast<int>(reply.result));
        memset(&copy, 0, sizeof copy);
        return;
    }
    AppLogicSignedInCookie(&copy)[0] = '\0';
    AppLogicSendEventSignedInNabroClientThread(logic, &copy, sizeof copy);
    memset(&copy, 0, sizeof copy);
}

// ---- The portal client's entries ----

uint32_t PortalFeatureToUi(uint32_t feature)
{
    // The application knows the numbers up to 15. Anything above becomes 16, so 12 stays 12 and 20
    // turns into 16, and a portal with newer features does not confuse it.
    return feature > 15 ? 16 : feature;
}

void LogPortalFeatures(const NabroClientPortalFeatureList* list, int guest)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "ListPortalFeature for guest=%d", guest);
    const uint32_t count = std::min<uint32_t>(list->count, 16);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The number comes from the portal and may lie beyond the name table, hence the test
        // against 15 before it is used as an index.
        const uint32_t feature = list->features[i].feature;
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "...PortalFeature: (%d,  %s) = %d",
                static_cast<int>(feature), feature <= 15 ? kPortalFeatureNames[feature] : "Unknown",
                list->features[i].enabled);
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "..........");
}

void AppLogicSetPortalFeatures(AppLogic* logic, const NabroClientPortalFeatureList* list)
{
    if (!logic || !list)
        return;
    {
        // The block ends the lock before the rest runs. LogicBuildUiPortalFeatures further down
        // takes textLock again, and holding it until then would deadlock on the plain mutex.
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->userPortalFeatures = *list;
        logic->userPortalFeatures.count = std::min<uint32_t>(list->count, 16);
    }
    // Raised after the list is in place, so a reader that sees the flag finds the new entries.
    // Readers on the event thread decide by it whether the features still have to be requested.
    logic->userPortalFeaturesValid = true;
    if (logic->configuration)
    {
        // The stored proxy TLS setting follows the newly received list in both directions, so a
        // feature that has gone away also switches it off again.
        if (IsNabroProxyTlsEnabled(logic))
            AppConfigurationEnableNabroProxyTls(logic->configuration);
        else
            AppConfigurationDisableNabroProxyTls(logic->configuration);
    }
    LogPortalFeatures(list, 0);
    NabroClientPortalFeatureList ui{};
    // Built by the same function that answers the application's own query, so the event and the
    // query deliver the same record with the same numbers.
    LogicBuildUiPortalFeatures(logic, &ui, sizeof ui);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_UNNAMED_2715, &ui, sizeof ui);
}

void AppLogicSetGuestPortalFeatures(AppLogic* logic, const NabroClientPortalFeatureList* list)
{
    if (!logic || !list)
        return;
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->guestPortalFeatures = *list;
        logic->guestPortalFeatures.count = std::min<uint32_t>(list->count, 16);
    }
    LogPortalFeatures(list, 1);
    // As with the user's list, the flag comes after the data. A guest list changes neither the
    // configuration store nor what the application is shown.
    logic->guestPortalFeaturesValid = true;
}

uint32_t LogicGetCdrVersionState(AppLogic* logic, uint32_t list)
{
    // Answers 2 if the portal lists CDR version 2.1 as enabled and 1 in any other case, including
    // a list not yet received. The list argument means the same as in PortalFeatureList.
    return PortalFeatureEnabled(logic, list, kFeatureCdrVersion21) ? 2 : 1;
}

bool LogicIsEndpointDetailsEnabled(AppLogic* logic, uint32_t list)
{
    return PortalFeatureEnabled(logic, list, kFeatureEndpointDetails);
}

// ---- Internal events (event thread) ----

void LogicProcessSelfAccountData(AppLogic* logic, const void* record, size_t size)
{
    if (!record || size < sizeof(NabroClientPortalEntity))
        return;
    // Has to be read before the flag is raised below, otherwise no entity would count as the first
    // one.
    const bool first = !logic->hasSelfAccountData.load();
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        memcpy(&logic->selfAccountData, record, sizeof logic->selfAccountData);
        // The id is used as a C string later on, so it is ended here once, whatever the incoming
        // bytes held.
        logic->selfAccountData.entityID[sizeof logic->selfAccountData.entityID - 1] = '\0';
    }
    // Contacts are cached on the first entity alone and not while a sign-in is in progress. Later
    // entities just refresh the stored data.
    if (logic->signInState.load() == SIGN_IN_STATE_IDLE && first)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Starting to cache my contacts");
        PortalDataCacheSendRequest(logic, 1, 3);
    }
    logic->hasSelfAccountData = true;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Saved my account data");
    // Together with LogicProcessPortalCommunicationStatus this holds the good status back until
    // both the portal answers and the entity is known. If the entity comes first, the function
    // ends here and the status goes out when communication comes up; if it comes second, the
    // status is sent below.
    if (!logic->portalCommunicationUp.load())
        return;
    if (logic->loginType.load() == 4 && !PortalHasStoredToken(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Delaying sending portal communication status as we are in Cac mode and have "
                     "not received token");
        return;
    }
    PortalSendCommunicationStatus(logic, {1, PortalHandsOutTokens(logic)});
}

void LogicProcessPortalCommunicationStatus(AppLogic* logic, const void* record, size_t size)
{
    // A guest session has no use for the user's portal status, so the event is dropped before it
    // can change portalCommunicationUp. Without a server address it is dropped the same way.
    if (!record || size < 1 || AppLogicIsGuestSession(logic))
        return;
    const char* server =
        logic->configuration ? AppConfigurationGetServerAddress(logic->configuration) : nullptr;
    if (!server || !server[0])
        return;
    PortalCommunicationStatus status{0, 0};
    bool delayed = false;
    // Exactly 1 means good. Every other value takes the branch that marks communication as down
    // and reports two zero bytes.
    if (*static_cast<const uint8_t*>(record) == 1)
    {
        logic->portalCommunicationUp = true;
        status = {1, PortalHandsOutTokens(logic)};
        // With the features at hand the two follow-up steps are taken at once. Otherwise the
        // features are requested first, and AppLogicGetPortalFeaturesResponse takes the same steps
        // when they have arrived.
        if (logic->userPortalFeaturesValid.load())
        {
            if (LogicIsEndpointDetailsEnabled(logic, 1))
                PortalRequestEndpointDetails(logic);
            LogicGetScheduledRoomState(logic);
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Retrieving portal features");
            LogicRequestPortalFeatures(logic);
        }
        if (logic->hasSelfAccountData.load())
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Starting cache for my contacts");
            PortalDataCacheSendRequest(logic, 1, 3);
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Initiating request for my account");
            PortalSession session(logic);
            NabroClientPrivateSoapMyAccount(logic, session.portal, session.user, session.password,
                                            AppLogicSetMyAccountData);
            // The status is not lost: LogicProcessSelfAccountData sends it once the entity asked
            // for here has been saved, as portalCommunicationUp was set above.
            delayed = true;
        }
    }
    else
        logic->portalCommunicationUp = false;
    if (delayed)
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Sending portal communication status (%d) with token = %d is delayed until enity "
                "id is retrieved",
                status.good, status.tokens);
    else
        PortalSendCommunicationStatus(logic, status);
}

void LogicProcessLinkEndPointStatus(AppLogic* logic, const void*, size_t)
{
    // The session may have turned into a guest's while the link request was under way. Restarting
    // the manager connection for the user would then be wrong, so the event ends here.
    if (AppLogicIsGuestSession(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "End point is linked after returning from guest - but state changed to guest "
                     "login again!");
        return;
    }
    if (LogicRestartEmcp(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Restarted NM connection after End point is linked");
        return;
    }
    // The application is told only when the restart could not be started; after a successful one
    // the function has already returned.
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201400, nullptr, 0);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 "Restart NM connection after End point linked is failed");
}

void LogicProcessUpdatePortalHistory(AppLogic* logic, const void* record, size_t size)
{
    // The record is two fixed fields without a structure type: 257 bytes of portal followed by 128
    // bytes of user, 385 in total. The user is read at offset 257 even if the portal text is
    // shorter.
    constexpr size_t kPortalWidth = 257, kUserWidth = 128;
    if (!logic || !record || size < kPortalWidth + kUserWidth)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "LogicProcessUpdatePortalHistory: Invalid paramaters");
        return;
    }
    char portal[kPortalWidth], user[kUserWidth];
    PortalCopyText(portal, static_cast<const char*>(record), kPortalWidth);
    PortalCopyText(user, static_cast<const char*>(record) + kPortalWidth, kUserWidth);
    const std::string entry = PortalHistoryEntry(portal, user);
    AppPortalHistory history{};
    if (GetPortalHistory(logic, &history, sizeof history) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Failed to retrieve PortalHistory");
        return;
    }
    // The entry is already the newest one, so the store is not rewritten on a repeated sign-in to
    // the same portal.
    if (history.count > 0 && entry == history.entries[0])
        return;
    // The new list is built beside the old one, newest first. With A, B, C stored and B used again
    // it becomes B, A, C: the old place of B is skipped, so no entry appears twice. If the list is
    // full, the oldest entry falls off the end.
    AppPortalHistory moved{};
    PortalCopyText(moved.entries[0], entry.c_str(), APP_PORTAL_HISTORY_ENTRY_SIZE);
    moved.count = 1;
    for (uint32_t i = 0; i < history.count && moved.count < APP_PORTAL_HISTORY_ENTRIES; ++i)
        if (entry != history.entries[i])
            memcpy(moved.entries[moved.count++], history.entries[i], APP_PORTAL_HISTORY_ENTRY_SIZE);
    if (SetPortalHistory(logic, &moved, sizeof moved) != 0)
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Failed to update PortalHistory");
}

// ---- In-events (event thread) ----

void OnGuiControlConferenceRoomSettings(AppLogic* logic, const void* record, size_t size)
{
    // A record shorter than the structure leaves the missing fields at zero, which matches no room
    // kind and no setting and so ends in a refusal.
    PortalRoomSettingsRecord r{};
    memcpy(&r, record, std::min(size, sizeof r));
    r.text[sizeof r.text - 1] = '\0';
    const bool lock = r.setting == 1, unlock = r.setting == 2;
    // Starts as refused, and only the two places that really send a request clear it. Any new
    // branch that forgets to do so reports a refusal instead of leaving the application without an
    // answer.
    bool refused = true;
    PortalSession session(logic);
    if (r.roomKind == 1)
    {
        char entity[sizeof logic->selfAccountData.entityID];
        // The user's own room is addressed by the entity id, which is empty until the account data
        // has arrived. The lock and unlock functions take the same arguments, so one call serves
        // both, with the matching response handler.
        AppLogicGetMyEntityId(logic, entity, sizeof entity);
        if (!entity[0])
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Ignoring the request to change default room setting because the entity "
                         "ID is unknown");
        else if (lock || unlock)
        {
            (lock ? NabroClientPrivateSoapLockRoom : NabroClientPrivateSoapUnlockRoom)(
                logic, r.requestId, entity, r.text, session.portal, session.user, session.password,
                lock ? AppLogicLockRoomResponse : AppLogicUnlockRoomResponse);
            refused = false;
        }
        else
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Unsupported room setting identification = %d", static_cast<int>(r.setting));
    }
    else if (r.roomKind == 2)
    {
        // The current conference's room needs no entity id but does need a conference, so the
        // joined state takes the place of the id check.
        const uint32_t state = logic->callState.load();
        if (state != APP_STATE_JOINED)
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Ignoring the request to change currect active room setting received in state "
                    "= %d",
                    static_cast<int>(state));
        else if (lock || unlock)
        {
            (lock ? NabroClientPrivateSoapLockCurrentRoom
                  : NabroClientPrivateSoapUnlockCurrentRoom)(
                logic, r.requestId, r.text, session.portal, session.user, session.password,
                lock ? AppLogicLockRoomResponse : AppLogicUnlockRoomResponse);
            refused = false;
        }
        else
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Unsupported room setting identification = %d", static_cast<int>(r.setting));
    }
    else
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Unsupported room type identification = %d",
                static_cast<int>(r.roomKind));
    // Answered right away with the core's own number, since no request is on its way whose reply
    // could answer. The setting goes back as received, even an unsupported one.
    if (refused)
        PortalSendRoomResult(logic, r.requestId, r.setting, 1025);
}

void OnGuiConferenceControlAllParticipants(AppLogic* logic, const void* record, size_t size)
{
    PortalControlAllRecord r{};
    memcpy(&r, record, std::min(size, sizeof r));
    r.pin[sizeof r.pin - 1] = '\0';
    r.conference[sizeof r.conference - 1] = '\0';
    struct Command
    {
        // The text for the log. The type is the request code, and the flag tells on from off where
        // two commands share a code.
        const char* line;
        uint32_t type;
        uint8_t on;
    };
    // The order follows the application's command numbers, command 1 in row 0. Command 6 takes row
    // 5, server privacy with flag 0; its reply comes back with the state unset, and
    // AppLogicConferenceControlResponse turns that into 6 again.
    static const Command kCommands[] = {
        {"Request received from application to drop all participants from conference",
         NABRO_CLIENT_PRIVATE_SOAP_DROP_ALL, 0},
        {"Request received from application to server mute all participants of conference",
         NABRO_CLIENT_PRIVATE_SOAP_CONTROL_AUDIO_SERVER_ALL, 1},
        {"Request received from application to server unmute all participants of conference",
         NABRO_CLIENT_PRIVATE_SOAP_CONTROL_AUDIO_SERVER_ALL, 0},
        {"Request received from application to client mute (silence) all participants of "
         "conference",
         NABRO_CLIENT_PRIVATE_SOAP_MUTE_AUDIO_CLIENT_ALL, 0},
        {"Request received from application to trun on server privacy for all participants of "
         "conference",
         NABRO_CLIENT_PRIVATE_SOAP_CONTROL_PRIVACY_SERVER_ALL, 1},
        {"Request received from application to trun off server privacy for all participants of "
         "conference",
         NABRO_CLIENT_PRIVATE_SOAP_CONTROL_PRIVACY_SERVER_ALL, 0},
        {"Request received from application to turn on user controllable privacy for all "
         "participants of conference",
         NABRO_CLIENT_PRIVATE_SOAP_PRIVACY_ON_CLIENT_ALL, 0},
    };
    // Must stay ahead of the table lookup: command 0 would wrap to a huge index, and 8 would read
    // past the last row.
    if (r.command < 1 || r.command > 7)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Ignoring unknown control command (%d) is in control meeting request.",
                static_cast<int>(r.command));
        PortalSendControlResult(logic, r.requestId, r.command, 1001);
        return;
    }
    const Command& command = kCommands[r.command - 1];
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), command.line);
    NabroClientPrivateSoapInEventConferenceControl request{};
    request.head.requestCode = command.type;
    request.head.requestId = r.requestId;
    request.flag = command.on;
    PortalCopyText(request.moderatorPIN, r.pin, sizeof r.pin);
    PortalCopyText(request.conferenceID, r.conference, sizeof r.conference);
    // The result event follows from the response handler, which finds the request id in the
    // reply's head.
    PortalQueue(logic, &request, sizeof request, AppLogicConferenceControlResponse);
}

void OnGuiPortalService(AppLogic* logic, const void* record, size_t size)
{
    // The record is the portal request whose code word names the service.
    union
    {
        NabroClientPrivateSoapInEventDirectCall call;
        NabroClientPrivateSoapInEventSearch search;
    } request{};
    NabroClientPrivateSoapInEvent head{};
    // The service word is read through a separate head first, since it decides how many bytes of
    // the record belong to the request.
    memcpy(&head, record, std::min(size, sizeof head));
    uint32_t type = 84;  // unknown to the portal client
    size_t requestSize = std::min(size, sizeof request);
    if (head.requestCode == 0)
    {
        type = NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL;
        requestSize = std::min(size, sizeof request.call);
    }
    else if (head.requestCode == 1)
    {
        type = NABRO_CLIENT_PRIVATE_SOAP_SEARCH;
        requestSize = std::min(size, sizeof request.search);
    }
    else
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Unknown Portal service request of type :  (%d)",
                static_cast<int>(head.requestCode));
    // The body is copied with the application's service word still in front, then the head with
    // the portal client's request code is laid over it. Swapping the two copies would bring the
    // untranslated word back.
    memcpy(&request, record, requestSize);
    head.requestCode = type;
    memcpy(&request, &head, sizeof head);
    // A record shorter than the head still goes out with a whole head; the bytes that were missing
    // are zero.
    PortalQueue(logic, &request, std::max(requestSize, sizeof head), AppLogicPortalServiceResponse);
    if (type == NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL)
        StartWaitCallingIfIdle(logic);
    // Gets the translated request, because the switch there works on the portal client's codes. A
    // direct call sets the privacy and mute flags this way, while a search matches no case and
    // changes nothing.
    LogicHandleSoapRequestForConference(logic, &request, std::max(requestSize, sizeof head));
}

void LogicHandleSoapRequestForConference(AppLogic* logic, const void* record, size_t size)
{
    NabroClientPrivateSoapInEvent head{};
    if (!record || size < sizeof head)
        return;
    memcpy(&head, record, sizeof head);
    const char* line = nullptr;
    // Where the options lie differs from one request type to the next, so each case notes their
    // offset and the code after the switch reads them in one way. A new joining request needs a
    // case with its own type, or the wrong bytes would be taken as mute choices.
    size_t optionsAt = 0;
    switch (head.requestCode)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE:
            line = "Request to join to conference with %s local mic %s and local speaker %s";
            optionsAt = offsetof(NabroClientPrivateSoapInEventJoin, options);
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE_BY_NAME:
            line =
                "Request to join to conference by name with %s local mic %s and local speaker %s";
            optionsAt = offsetof(NabroClientPrivateSoapInEventJoin, options);
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE:
            line =
                "Request to join to users self default room with %s local mic %s and local "
                "speaker %s";
            optionsAt = offsetof(NabroClientPrivateSoapInEventStartMyConference, options);
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL:
            line = "Request to make a direct call with %s local mic %s and local speaker %s";
            optionsAt = offsetof(NabroClientPrivateSoapInEventDirectCall, options);
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL_BY_NAME:
            line = "Request to make a direct call by name with %s local mic %s local speaker %s";
            optionsAt = offsetof(NabroClientPrivateSoapInEventDirectCall, options);
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_JOIN_IPC_CONFERENCE:
            line = "Request to join to IPC conference with %s local mic %s and local speaker %s";
            optionsAt = offsetof(NabroClientPrivateSoapInEventJoinIpc, options);
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK:
            line = "Request to join to guest link with %s local mic %s and local speaker %s";
            optionsAt = offsetof(NabroClientPrivateSoapInEventRoomKey, options);
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY:
            line = "Request to join with room key with %s local mic %s and local speaker %s";
            optionsAt = offsetof(NabroClientPrivateSoapInEventRoomKey, options);
            break;
        default:
            return;
    }
    // A record too short to hold the choices leaves the flags as they are.
    NabroClientPrivateSoapConferenceOptions options;
    if (size < optionsAt + sizeof options)
        return;
    memcpy(&options, static_cast<const uint8_t*>(record) + optionsAt, sizeof options);
    // Just the value 1 switches a flag on; any other byte switches it off. All three are written,
    // so choices from an earlier call do not carry over.
    logic->videoPrivacy = options.privacy == 1;
    logic->micMuted = options.micMuted == 1;
    logic->speakerMuted = options.speakerMuted == 1;
    // The chosen text is the format string here, so each one needs exactly three %s, in the order
    // privacy, microphone, speaker.
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), line, PrivacyText(options.privacy == 1),
            MutedText(options.micMuted == 1), MutedText(options.speakerMuted == 1));
}

// ---- Synchronous requests (caller's thread) ----

namespace
{
// Shared by the synchronous requests that return a result code: it logs the mismatch and gives the
// value to return. The caller's record is left untouched in that case.
uint32_t PortalWrongSize()
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
    return NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
}
}  // namespace

uint32_t GetPortalHistory(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(AppPortalHistory))
        return PortalWrongSize();
    AppPortalHistory history{};
    if (logic->configuration)
    {
        const uint32_t stored = AppConfigurationGetNumPortalHistory(logic->configuration);
        // Stops at the end of the stored entries or at the capacity of the record, whichever comes
        // first. A null entry takes its place as an empty text, so the count still agrees with the
        // slots filled.
        for (uint32_t i = 0; i < stored && history.count < APP_PORTAL_HISTORY_ENTRIES; ++i)
        {
            const char* entry = AppConfigurationGetPortalHistoryAt(logic->configuration, i);
            PortalCopyText(history.entries[history.count++], entry ? entry : "",
                           APP_PORTAL_HISTORY_ENTRY_SIZE);
        }
    }
    memcpy(record, &history, sizeof history);
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

uint32_t SetPortalHistory(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(AppPortalHistory))
        return PortalWrongSize();
    AppPortalHistory history;
    // The entries are terminated before they are stored, and doing that on a copy leaves the
    // caller's record as it was.
    memcpy(&history, record, sizeof history);
    if (logic->configuration)
    {
        // The store offers adding and not replacing, so it is emptied first. Entries are added in
        // the order of the record, which keeps the newest in front for GetPortalHistory.
        AppConfigurationClearPortalHistory(logic->configuration);
        // The count comes from the caller and is cut to the number of slots, or the loop would
        // read beyond the array.
        const uint32_t count = std::min(history.count, APP_PORTAL_HISTORY_ENTRIES);
        for (uint32_t i = 0; i < count; ++i)
        {
            history.entries[i][APP_PORTAL_HISTORY_ENTRY_SIZE - 1] = '\0';
            AppConfigurationAddPortalHistory(logic->configuration, history.entries[i]);
        }
    }
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

uint32_t GetSecureConnection(AppLogic* logic, void* record, size_t size)
{
    struct
    {
        uint32_t secured;
        char exception[385];
    } out{};
    // The size compared is that of the whole structure with its tail padding: 4 and 385 bytes make
    // 389, rounded up to 392 under 4-byte alignment. A caller that adds up the fields alone is
    // refused.
    if (!record || size != sizeof out)
        return PortalWrongSize();
    const RuxAppObj* framework = logic->appFramework;
    // While an application-object participant exists, its own connection decides. Without one the
    // answer comes from the core's current connection.
    out.secured = framework && framework->appParticipant
                      ? (framework->secure ? 1 : 0)
                      : (AppLogicIsCurrentConnectionSecured(logic) ? 1 : 0);
    CopyStored(logic, AppConfigurationGetverifyCertPortalAcct, out.exception, sizeof out.exception);
    memcpy(record, &out, sizeof out);
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

uint32_t OnGuiGetEndPointStatus(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return PortalWrongSize();
    // The same value that the portal client sees as the endpoint status, read once so that a
    // change in between cannot split it.
    const uint32_t state = logic->managerState.load();
    memcpy(record, &state, sizeof state);
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

uint32_t LogicBuildUiPortalFeatures(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(NabroClientPortalFeatureList))
        return PortalWrongSize();
    NabroClientPortalFeatureList list{};
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        // The numbers are translated on a copy taken under the lock. Writing them into the stored
        // list would lose the real feature numbers, which PortalFeatureIn compares.
        list = logic->userPortalFeatures;
    }
    list.count = std::min<uint32_t>(list.count, 16);
    for (uint32_t i = 0; i < list.count; ++i)
        list.features[i].feature = PortalFeatureToUi(list.features[i].feature);
    memcpy(record, &list, sizeof list);
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

uint32_t OnGuiGetServerCommunicationStatus(AppLogic* logic, void* record, size_t size)
{
    // The record is six flag bytes: the first three describe the manager connection, the last
    // three the application-object connection. Each group stays zero while its connection is not
    // there.
    if (!record || size != 6)
        return PortalWrongSize();
    uint8_t out[6] = {};
    const uint32_t manager = logic->managerState.load();
    if (manager == MANAGER_STATE_REGISTERED || manager == MANAGER_STATE_ACTIVE)
    {
        // Kind 2 sets the second byte, kind 3 the third, and kind 4 both. Any other kind leaves
        // the two at 0 although the first byte says connected.
        const uint32_t kind = logic->emcpConnectionKind;
        out[0] = 1;
        out[1] = kind == 2 || kind == 4 ? 1 : 0;
        out[2] = kind == 3 || kind == 4 ? 1 : 0;
    }
    const RuxAppObj* framework = logic->appFramework;
    // The object framework, its participant and a joined conference are all required; the null
    // test has to stand first, as the members are read through the pointer.
    if (framework && framework->appParticipant && logic->callState.load() == APP_STATE_JOINED)
    {
        out[3] = 1;
        out[4] = framework->viaNabroProxy ? 1 : 0;
        out[5] = framework->viaWebProxy ? 1 : 0;
    }
    memcpy(record, out, sizeof out);
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

void GetSelfAccountData(AppLogic* logic, void* record, size_t size)
{
    if (!record || size < 1)
        return;
    const bool held = logic->hasSelfAccountData.load();
    // The first byte says whether account data is held, and the entity follows directly after it.
    // A caller with a single byte of room can thus ask just for the flag, and one with too little
    // room for the entity gets the flag alone.
    static_cast<uint8_t*>(record)[0] = held ? 1 : 0;
    if (!held || size < 1 + sizeof(NabroClientPortalEntity))
        return;
    std::lock_guard<std::mutex> guard(logic->textLock);
    // The entity starts at offset 1, where it is usually not aligned, so it is copied as bytes and
    // has to be read the same way by the caller.
    memcpy(static_cast<uint8_t*>(record) + 1, &logic->selfAccountData,
           sizeof logic->selfAccountData);
}
