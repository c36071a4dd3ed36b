// Logins that the desktop asks for, room links and the local helper's events.

#include "AppLogicLogin.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicNcap.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapDispatch.h"
#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxThread.h"
#include "RuxTime.h"

namespace
{
template <size_t N>
void LoginCopy(char (&out)[N], const char* text, size_t width)
{
    const size_t length = strnlen(text ? text : "", std::min(width, N - 1));
    if (length)
        memcpy(out, text, length);
    out[length] = '\0';
}

const char* LoginStored(const char* (*getter)(AppConfiguration*), AppLogic* logic)
{
    const char* text = logic->configuration ? getter(logic->configuration) : nullptr;
    return text ? text : "";
}

const char* LoginStartKindName(uint32_t kind)
{
    switch (kind)
    {
        case APP_LOGIN_START_EXTERNAL:
            return "External";
        case APP_LOGIN_START_AUTOMATIC:
            return "Automatic";
        default:
            return "Unknown";
    }
}

bool LoginOldPortal(const char* version)
{
    return strstr(version, "2.0.") || strstr(version, "2.1.") || strstr(version, "2.2.");
}

const char* LoginPrivacyText(bool on)
{
    return on ? "Privacy On" : "Privacy Off";
}
const char* LoginMutedText(bool on)
{
    return on ? "muted" : "unmuted";
}

void LoginSendRoomLinkResult(AppLogic* logic, uint32_t result)
{
    NabroClientOutEventRoomLink out{};
    out.result = result;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_ROOM_LINK, &out, sizeof out);
}

// The refused empty login: LOGIN and LINKED with 401, then SIGNED_OUT.
void LogicRejectEmptyLogin(AppLogic* logic, const NabroClientInEventLogIn& record)
{
    NabroClientOutEventLogIn login{};
    login.result = 401;
    LoginCopy(login.portalAddress, record.portalAddress, sizeof record.portalAddress);
    LoginCopy(login.userName, record.userName, sizeof record.userName);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_LOGIN, &login, sizeof login);
    logic->signInState = SIGN_IN_STATE_IDLE;
    const NabroClientOutEventLinked linked{401};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_LINKED, &linked, sizeof linked);
    const NabroClientOutEventSignedOut signedOut{0, 401, 0};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT, &signedOut, sizeof signedOut);
}

// The host part of the stored portal address, lower-cased: what follows the first "//" up to the
// next "/".
std::string LoginStoredPortalHost(AppLogic* logic)
{
    const char* portal = LoginStored(AppConfigurationGetPortalAddress, logic);
    const char* slashes = strstr(portal, "//");
    const char* begin = slashes ? slashes + 2 : portal;
    const char* end = strchr(begin, '/');
    std::string host = end ? std::string(begin, end - begin) : std::string(begin).substr(0, 256);
    for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return host;
}
}  // namespace

// ---- Logins and room links ----

void OnGuiLogIn(AppLogic* logic, const NabroClientInEventLogIn* in)
{
    const uint32_t state = logic->signInState.load();
    if (state != SIGN_IN_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Tried to log-in when loginState = %i",
                static_cast<int>(state));
        return;
    }
    NabroClientInEventLogIn record = *in;
    record.portalAddress[sizeof record.portalAddress - 1] = '\0';
    record.userName[sizeof record.userName - 1] = '\0';
    record.password[sizeof record.password - 1] = '\0';
    LogicSignOff(logic, true, SIGN_OFF_REASON_NEW_LOGIN);
    if (logic->loginType.load() != 4 && (!record.userName[0] || !record.password[0]))
    {
        LogicRejectEmptyLogin(logic, record);
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Attempted Login with zero length username or password");
        memset(&record, 0, sizeof record);
        return;
    }
    logic->signInState = SIGN_IN_STATE_PORTAL_VERSION;
    NabroClientPrivateSoapInEventLogIn request{};
    request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_LOGIN;
    LoginCopy(request.portal, record.portalAddress, sizeof record.portalAddress);
    LoginCopy(request.userName, record.userName, sizeof record.userName);
    LoginCopy(request.password, record.password, sizeof record.password);
    request.clientType = record.clientType;
    NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, nullptr, nullptr,
                                            nullptr, nullptr);
    memset(&request, 0, sizeof request);
    memset(&record, 0, sizeof record);
}

void OnGuiRoomLinkEx(AppLogic* logic, const NabroClientInEventRoomLink* in)
{
    const uint32_t state = logic->signInState.load();
    if (state != SIGN_IN_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Attempted to join Conf via Room Link when loginState = %i",
                static_cast<int>(state));
        LoginSendRoomLinkResult(logic, 2007);
        return;
    }
    NabroClientInEventRoomLink link = *in;
    link.portalUri[sizeof link.portalUri - 1] = '\0';
    link.roomKey[sizeof link.roomKey - 1] = '\0';
    link.displayName[sizeof link.displayName - 1] = '\0';
    link.roomPin[sizeof link.roomPin - 1] = '\0';
    link.reference[sizeof link.reference - 1] = '\0';
    link.locationTag[sizeof link.locationTag - 1] = '\0';
    if (!link.portalUri[0] || !link.roomKey[0])
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Attempted to join Conf via Room Link with zero length portalUri or roomKey");
        LoginSendRoomLinkResult(logic, 2006);
        return;
    }
    std::string uri = link.portalUri;
    for (char& c : uri) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string host = LoginStoredPortalHost(logic);
    const bool signedInUser = logic->managerState.load() == MANAGER_STATE_ACTIVE && !host.empty() &&
                              uri.find(host) != std::string::npos;
    NabroClientPrivateSoapInEventRoomKey request{};
    request.clientType = link.value;
    LoginCopy(request.portal, link.portalUri, sizeof link.portalUri);
    LoginCopy(request.roomKey, link.roomKey, sizeof link.roomKey);
    LoginCopy(request.PIN, link.roomPin, sizeof link.roomPin);
    LoginCopy(request.referenceNumber, link.reference, sizeof link.reference);
    request.options = {link.privacy, link.micMuted, link.speakerMuted};
    if (signedInUser)
    {
        request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY;
        char portal[512], user[256], password[300];
        AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
        AppLogicGetCurrentUserId(logic, user, sizeof user);
        AppLogicGetCurrentPassword(logic, password, sizeof password);
        NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, portal, user,
                                                password, AppLogicSendOutEvent);
        memset(password, 0, sizeof password);
    }
    else
    {
        if (!link.displayName[0])
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Attempted to join Conf via Room Link with zero length displaytName");
            LoginSendRoomLinkResult(logic, 1008);
            return;
        }
        request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK;
        LoginCopy(request.guestName, link.displayName, sizeof link.displayName);
        LoginCopy(request.requestLocationTag, link.locationTag, sizeof link.locationTag);
        NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, link.portalUri,
                                                nullptr, nullptr, AppLogicSendOutEvent);
    }
    logic->videoPrivacy = link.privacy == 1;
    logic->micMuted = link.micMuted == 1;
    logic->speakerMuted = link.speakerMuted == 1;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Request to join to conference using room link with %s local mic %s and local speaker "
            "%s. Joining as %s",
            LoginPrivacyText(link.privacy == 1), LoginMutedText(link.micMuted == 1),
            LoginMutedText(link.speakerMuted == 1), signedInUser ? "signed-in user" : "guest user");
}

void OnGuiStartMyMeeting(AppLogic* logic, const void* record, size_t size)
{
    NabroClientPrivateSoapInEventStartMyConference request{};
    if (record)
        memcpy(&request, record, std::min(size, sizeof request));
    request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE;
    request.referenceNumber[sizeof request.referenceNumber - 1] = '\0';
    char portal[512], user[256], password[300];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    NabroClientPrivateSoapStartMyConference(logic, &request, portal, user, password,
                                            AppLogicSendOutEvent);
    memset(password, 0, sizeof password);
    LogicHandleSoapRequestForConference(logic, &request, std::min(size, sizeof request));
}

// ---- The local helper endpoint ----

void LogicApplyBrowserSignIn(AppLogic* logic, const NabroClientSignedInRecord* record)
{
    const uint32_t state = logic->signInState.load();
    if (state != SIGN_IN_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Received browser signin is ignored while user signin (state = %d) is in progress",
                static_cast<int>(state));
        return;
    }
    logic->signInState = SIGN_IN_STATE_BROWSER_SIGN_IN;
    LogicSignIn(logic, record, SIGN_IN_KIND_PORTAL);
    logic->signInState = SIGN_IN_STATE_IDLE;
}

void OnHelperEvent(AppLogic* logic, uint32_t event, const void* record, size_t size)
{
    switch (event)
    {
        case APP_HELPEREVENT_SIGNIN:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Received browser signin - APP_HELPEREVENT_SIGNIN");
            // Any page the user opens can send one: the desktop asks the user first.
            if (record && size == sizeof(NabroClientSignedInRecord))
                AppLogicSendOutEvent(logic,
                                     NABRO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT,
                                     record, size);
            break;
        case APP_HELPEREVENT_CLIENT_LINK:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Received APP_HELPEREVENT_CLIENT_LINK");
            AppLogicSendOutEvent(logic,
                                 NABRO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT,
                                 record, record ? size : 0);
            break;
        case APP_HELPEREVENT_QUIT:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Received APP_HELPEREVENT_QUIT");
            AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_APP_EXIT, nullptr, 0);
            break;
        case APP_HELPEREVENT_PING:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Received APP_HELPEREVENT_PING");
            break;
        case APP_HELPEREVENT_ECHO:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Received APP_HELPEREVENT_ECHO");
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Got an unhandled AppHelperEvent!");
            break;
    }
}

// ---- Start-up reports ----

void SendLoginStartEvent(AppLogic* logic, uint32_t kind, const char* portal, const char* user,
                         uint8_t guest)
{
    NabroClientPrivateOutEventLoginStarted out{};
    out.kind = kind;
    LoginCopy(out.portalAddress, portal, sizeof out.portalAddress);
    LoginCopy(out.userName, user, sizeof out.userName);
    out.guest = guest;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Sending %s login started event for user %s & portal %s guest = %d",
            LoginStartKindName(kind), out.userName, out.portalAddress, guest);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, &out, sizeof out);
}

void ReportNoLoginCredentialAtStart(AppLogic* logic, uint32_t cause)
{
    logic->noLoginCredentialSent = true;
    SendNoLoginCredentialEvent(logic, cause);
}

bool HasAccountToSignIn(AppLogic* logic)
{
    return LoginStored(AppConfigurationGetPortalAddress, logic)[0] &&
           LoginStored(AppConfigurationGetUserID, logic)[0];
}

void ReportAutomaticLogin(AppLogic* logic)
{
    char password[300], version[300], portal[512], user[256];
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    AppLogicGetCurrentPortalVersion(logic, version, sizeof version);
    const bool passwordSet = password[0] != '\0';
    memset(password, 0, sizeof password);
    if (!LoginStored(AppConfigurationGetPortalAddress, logic)[0] ||
        !LoginStored(AppConfigurationGetUserID, logic)[0] || !passwordSet || !version[0] ||
        LoginOldPortal(version))
        return;
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    const uint8_t guest = AppLogicIsGuestSession(logic) ? 1 : 0;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Sending automatic login started event for user %s & portal %s guest = %d", user,
            portal, guest);
    SendLoginStartEvent(logic, APP_LOGIN_START_AUTOMATIC, portal, user, guest);
}

void SendNoLoginCredentialEvent(AppLogic* logic, uint32_t cause)
{
    if (AppLogicLibraryStarted())
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Sending no login credential event with cause %d",
                static_cast<int>(cause));
        AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, &cause,
                             sizeof cause);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Deleting credentials - cause %d",
            static_cast<int>(cause));
    if (logic->configuration)
        AppConfigurationSetPassword(logic->configuration, "");
}

// ---- The user-credential report thread ----

namespace
{
constexpr uint64_t kLoginReportDelayMs = 6000;
constexpr uint64_t kLoginReportStepMs = 25;

struct LoginCredentialReport
{
    AppLogicThreadEndRecord end;  // first: the event thread's record of the thread
    AppLogic* logic;
    RuxThread thread;
};

std::atomic<int> loginReportCounter{0};
// Every started report until it is joined; stop joins those that ended without posting.
std::mutex loginReportsLock;
std::vector<LoginCredentialReport*> loginReports;

void LoginFreeReport(AppLogic* logic, LoginCredentialReport* report, bool destructThread)
{
    {
        std::lock_guard<std::mutex> lock(loginReportsLock);
        loginReports.erase(std::remove(loginReports.begin(), loginReports.end(), report),
                           loginReports.end());
    }
    if (destructThread)
        RuxThreadDestruct(&report->thread);
    report->~LoginCredentialReport();
    RuxAllocatorDeallocate(logic->allocator, report, sizeof *report);
}

// The cause to report now, or -1 for none.
int LoginCredentialCause(AppLogic* logic)
{
    if (AppLogicIsGuestSession(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Guest is logged in - not sending user credential report");
        return -1;
    }
    if (!AppLogicLibraryStarted() || logic->signInState.load() != SIGN_IN_STATE_IDLE)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Another signin is in progress - not sending user credential report");
        return -1;
    }
    const char* password = LoginStored(AppConfigurationGetPassword, logic);
    if (!LoginStored(AppConfigurationGetPortalAddress, logic)[0] ||
        !LoginStored(AppConfigurationGetUserID, logic)[0] || !password[0])
        return 0;
    char version[300];
    AppLogicGetCurrentPortalVersion(logic, version, sizeof version);
    if (!version[0] || LoginOldPortal(version))
        return 1;
    return -1;
}

intptr_t UserCredentialReportThreadEntry(RuxThread*, void* argument)
{
    auto* report = static_cast<LoginCredentialReport*>(argument);
    AppLogic* logic = report->logic;
    const RuxTime end =
        RuxTimeGetCurrentMonotonicTime() + RuxTimeFromMilliseconds(kLoginReportDelayMs);
    for (;;)
    {
        if (!AppLogicLibraryStarted())
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "User credential report thread is existing as NabroClient is stopped");
            return 0;
        }
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        if (now >= end)
            break;
        const RuxTime step = now + RuxTimeFromMilliseconds(kLoginReportStepMs);
        RuxThreadSleepUntil(step < end ? step : end);
    }
    const int cause = LoginCredentialCause(logic);
    if (cause >= 0 && logic->noLoginCredentialSent.load())
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                "No login credential reported at start - cause %d not sent again", cause);
    else if (cause >= 0)
        SendNoLoginCredentialEvent(logic, static_cast<uint32_t>(cause));
    if (AppLogicLibraryStarted())
        AppLogicSendEventUserCredentialReportThreadDestruct(logic, &report->end,
                                                            sizeof report->end);
    return 0;
}
}  // namespace

void AppLogicReportUserCredential(AppLogic* logic)
{
    if (!logic)
        return;
    void* block = RuxAllocatorAllocate(logic->allocator, sizeof(LoginCredentialReport));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxStringConstructFormatted() returned error!");
        return;
    }
    auto* report = new (block) LoginCredentialReport{};
    report->logic = logic;
    report->end.thread = &report->thread;
    char name[RUX_THREAD_NAME_SIZE];
    snprintf(name, sizeof name, "%s_%i", "UserCredentialReportThread", loginReportCounter.load());
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!AppLogicConstructThread(&report->thread, name, priority, UserCredentialReportThreadEntry,
                                 report))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        report->~LoginCredentialReport();
        RuxAllocatorDeallocate(logic->allocator, report, sizeof *report);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(loginReportsLock);
        loginReports.push_back(report);
    }
    if (!AppLogicStartThread(&report->thread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        LoginFreeReport(logic, report, true);
        return;
    }
    ++loginReportCounter;
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "%s started", name);
}

void LogicUserCredentialReportThreadEnd(AppLogic* logic, const void* record, size_t size)
{
    AppLogicThreadEndRecord end{};
    if (!record || size != sizeof end)
        return;
    memcpy(&end, record, sizeof end);
    LoginCredentialReport* report = nullptr;
    {
        std::lock_guard<std::mutex> lock(loginReportsLock);
        for (LoginCredentialReport* candidate : loginReports)
            if (&candidate->thread == end.thread)
                report = candidate;
    }
    if (report)
        LoginFreeReport(logic, report, true);
}

size_t LoginJoinCredentialReports(AppLogic* logic)
{
    std::vector<LoginCredentialReport*> mine;
    {
        std::lock_guard<std::mutex> lock(loginReportsLock);
        for (LoginCredentialReport* report : loginReports)
            if (report->logic == logic)
                mine.push_back(report);
    }
    // A record the stopped queue discarded had its thread joined and destructed already.
    for (LoginCredentialReport* report : mine)
        LoginFreeReport(logic, report, report->thread.state != RUX_THREAD_STATE_JOINED);
    return mine.size();
}

// ---- After a guest session ----

bool LogicReconnectSignedInUser(AppLogic* logic)
{
    char portal[512], user[256], password[300];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    const char* storedPortal = LoginStored(AppConfigurationGetPortalAddress, logic);
    const char* storedUser = LoginStored(AppConfigurationGetUserID, logic);
    if (!*storedPortal || !*storedUser || password[0] == '\0')
    {
        memset(password, 0, sizeof password);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "No user signedin information after guest disconnected - will remain in "
                     "logedout state");
        return false;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 "Initiating request for link end point after Guest user is disconnected");
    NabroClientPrivateSoapInEventLinkEndpoint request{};
    request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT;
    {
        std::lock_guard<std::mutex> lock(logic->textLock);
        strncpy(request.EID, logic->endpointId, sizeof request.EID - 1);
    }
    NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, portal, user, password,
                                            AppLogicLinkEndPointResponse);
    memset(password, 0, sizeof password);
    return true;
}
