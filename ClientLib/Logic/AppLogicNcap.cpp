// The manager's NCAP application requests on the core's event thread: BindUser ties a portal
// user to this endpoint, UnbindUser removes the tie, MediaControl mutes the endpoint's microphone
// or camera from the server side.

#include "AppLogicNcap.h"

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
#include "AppFecc.h"
#include "AppLogic.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicDevices.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "AppNcapTransaction.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapDispatch.h"
#include "RuxAllocator.h"
#include "RuxInterruptableSleeper.h"
#include "RuxLog.h"
#include "RuxString.h"
#include "RuxThread.h"
#include "RuxTime.h"

namespace
{
const char* const kNcapLanguages[] = {"en", "fr", "ja",    "zh_cn", "es", "it", "de", "ko", "pt",
                                      "pl", "fi", "zh_tw", "th",    "ru", "tr", "no", "sv", "nl"};
constexpr uint32_t kNcapLanguageCount = sizeof kNcapLanguages / sizeof kNcapLanguages[0];

const char* NcapText(const RuxString* text)
{
    return text ? RuxStringCStr(text) : nullptr;
}

bool NcapHasText(const char* text)
{
    return text && *text;
}

template <size_t N>
void NcapCopy(char (&field)[N], const char* text)
{
    snprintf(field, N, "%s", text ? text : "");
}

uint32_t NcapLanguageIndex(const char* language)
{
    std::string lower = NcapHasText(language) ? language : "en";
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (uint32_t i = 0; i < kNcapLanguageCount; ++i)
        if (lower == kNcapLanguages[i])
            return i;
    return kNcapLanguageCount;
}

int32_t NcapBitrate(const AppNcapTransaction* transaction, int32_t source)
{
    const uint32_t* limit =
        AppNcapBindUserTransactionGetBitrateLimit(transaction, source, APPNCAP_MEDIA_TYPE_NONE);
    return limit ? static_cast<int32_t>(*limit) : -1;
}

// Brings a text to exactly n characters: cut, or repeated from its first character.
std::string NcapAdjust(const char* text, size_t n)
{
    const size_t length = strlen(text);
    std::string out;
    out.reserve(n);
    while (out.size() < n) out.append(text, std::min(length, n - out.size()));
    return out;
}

void NcapStoreDscp(AppLogic* logic, const uint32_t values[5])
{
    // values: signaling, video, audio, data, OAM; checked audio, data, video, OAM, signaling.
    struct Entry
    {
        uint32_t index;
        const char* name;
        bool (*store)(AppConfiguration*, uint32_t);
    };
    static const Entry kEntries[] = {
        {2, "audio", AppConfigurationSetAudioIpPrecedence},
        {3, "data", AppConfigurationSetApplicationIpPrecedence},
        {1, "video", AppConfigurationSetVideoIpPrecedence},
        {4, "OAM", AppConfigurationSetOamIpPrecedence},
        {0, "signaling", AppConfigurationSetSignalingIpPrecedence},
    };
    for (const Entry& entry : kEntries)
    {
        const uint32_t value = values[entry.index];
        if (value > 63)
        {
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Invalid DSCP value (%d) for %s is ignored", static_cast<int32_t>(value),
                    entry.name);
            continue;
        }
        if (logic->configuration)
            entry.store(logic->configuration, value);
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "DSCP values are received from portal are Audio = %d Video = %d, Data = %d, Signaling "
            "= %d & Oam = %d",
            static_cast<int32_t>(values[2]), static_cast<int32_t>(values[1]),
            static_cast<int32_t>(values[3]), static_cast<int32_t>(values[0]),
            static_cast<int32_t>(values[4]));
}

bool NcapGuestSession(AppLogic* logic)
{
    return logic->currentSignIn.guestLogin != 0;
}

// A transaction the core ends without an answer (or whose answer was refused) is still the
// core's: closing it hands it back to the NCAP thread, which releases it.
void NcapRelease(AppNcapTransaction* transaction)
{
    if (transaction && !AppNcapTransactionClose(transaction))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppNcapTransactionClose() returned error!");
}

void NcapSendMute(AppLogic* logic, uint32_t event, bool muted)
{
    AppMuteStateRecord record{};
    record.muted = muted ? 1 : 0;
    record.result = 0;
    AppLogicSendOutEvent(logic, event, &record, sizeof record);
}
}  // namespace

void NcapEndBindWait(AppLogic* logic)
{
    logic->bindUserWaitPending = false;
    uint32_t waiting = 1;
    if (logic->bindUserMonitorState.compare_exchange_strong(waiting, 2))
        RuxInterruptableSleeperWake(&logic->bindUserMonitorSleeper);
}

// ---- Challenge response ----

std::string fnXorChallengeResponse(const char* challenge, const char* key, uint8_t multiplier)
{
    const char* c = challenge ? challenge : "";
    const char* k = key ? key : "";
    const size_t keyLength = strlen(k);
    const size_t n = keyLength <= 16 ? keyLength : 64;
    if (*c == '\0' || keyLength == 0)
        return std::string();
    const std::string adjustedChallenge = NcapAdjust(c, n);
    const std::string adjustedKey = NcapAdjust(k, n);
    int32_t sum = 0;
    for (char ch : adjustedChallenge) sum += static_cast<int8_t>(ch);
    uint8_t s = static_cast<uint8_t>(static_cast<uint32_t>(sum) * multiplier);
    std::string response;
    response.reserve(2 * n);
    char hex[3];
    for (size_t i = 0; i < n; ++i)
    {
        if (i > 0)
            s = static_cast<uint8_t>(
                (static_cast<uint32_t>(static_cast<int8_t>(adjustedChallenge[i])) + s) *
                multiplier);
        snprintf(hex, sizeof hex, "%02x",
                 static_cast<unsigned>(s ^ static_cast<uint8_t>(adjustedKey[i])));
        response.append(hex, 2);
    }
    return response;
}

std::string BuildNcapChallengeResponse(AppLogic* logic, const char* challenge, const char* key)
{
    const size_t keyLength = key ? strlen(key) : 0;
    if (!NcapHasText(challenge) || keyLength == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "fnXorChallengeResponse - one of the string lengths are 0");
        return std::string();
    }
    const uint32_t multiplier =
        logic && logic->configuration
            ? AppConfigurationGetBindUserChallengeMultiplier(logic->configuration)
            : 0;
    std::string response =
        fnXorChallengeResponse(challenge, key, static_cast<uint8_t>(multiplier & 0xFF));
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Challenged with <%s>",
            NcapAdjust(challenge, keyLength <= 16 ? keyLength : 64).c_str());
    return response;
}

// ---- Portal follow-up ----

void LogicRequestGenerateAuthToken(AppLogic* logic)
{
    char portal[512], user[256], password[300];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    NabroClientPrivateSoapInEventAuthToken request{};
    request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN;
    request.value = 0;
    {
        std::lock_guard<std::mutex> lock(logic->textLock);
        NcapCopy(request.userName, logic->endpointId);  // the record's endpoint field
    }
    NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, portal, user, password,
                                            AppLogicGenerateAuthenticationTokenResponse);
    memset(password, 0, sizeof password);
}

namespace
{
// A request of the core's own with the session's portal, user and password.
void NcapQueueSessionRequest(AppLogic* logic,
                             void (*queue)(AppLogic*, const char*, const char*, const char*,
                                           NabroClientSoapSender),
                             NabroClientSoapSender callback)
{
    char portal[512], user[256], password[300];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    queue(logic, portal, user, password, callback);
    memset(password, 0, sizeof password);
}
}  // namespace

void LogicRequestPortalPrefix(AppLogic* logic)
{
    if (logic->loginType.load() != 4)
        return;
    NcapQueueSessionRequest(logic, NabroClientPrivateSoapGetPortalPrefix,
                            AppLogicGetPortalPrefixResponse);
}

void LogicRequestPortalFeatures(AppLogic* logic)
{
    NcapQueueSessionRequest(logic, NabroClientPrivateSoapGetPortalFeatures,
                            AppLogicGetPortalFeaturesResponse);
}

// ---- Requests ----

void OnNcapEvent(AppLogic* logic, uint32_t event, AppNcapTransaction* transaction)
{
    if (!transaction)
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "NCAP event %u without a transaction", event);
        return;
    }
    switch (event)
    {
        case 4:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "Recieved NCAP event - BindUser message");
            NcapBindUserRequest(logic, transaction);
            break;
        case 5:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "Recieved NCAP event - UnbindUser message");
            NcapUnbindUserRequest(logic, transaction);
            break;
        case 6:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "Recieved NCAP event - MediaControl message");
            NcapMediaControlRequest(logic, transaction);
            break;
        case 9:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "Recieved NCAP event - LectureMode message");
            NcapLectureModeRequest(logic, transaction);
            break;
        default:
            // Every transaction must end: a request is answered with Error, anything else of the
            // NCAP client's is closed, so neither the manager waits for an answer nor the client
            // keeps it. A number that is none of the client's kinds carries no transaction.
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Received unknown NCAP event");
            if (event >= APPNCAP_EVENT_TIMEOUT && event <= APPNCAP_EVENT_INDICATION_REMOTECONTROL)
                AppLogicNcapEndUnhandled(static_cast<int32_t>(event), transaction);
            break;
    }
}

void NcapBindUserRequest(AppLogic* logic, AppNcapTransaction* transaction)
{
    char manager[256];
    AppLogicGetCurrentServerAddress(logic, manager, sizeof manager);
    if (manager[0] == '\0')
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "BindUser request received in signed off state");
        NcapRelease(transaction);
        return;
    }
    NcapEndBindWait(logic);

    const char* userName = NcapText(AppNcapBindUserTransactionGetUsername(transaction));
    if (!userName)
        userName = "";
    std::string challenge;
    const char* given = NcapText(AppNcapBindUserTransactionGetChallenge(transaction));
    if (NcapHasText(given))
        challenge = given;
    else if (logic->configuration)
        challenge = AppConfigurationGetBindUserDefaultChallenge(logic->configuration);
    const char* display = NcapText(AppNcapBindUserTransactionGetDisplayName(transaction));
    if (!NcapHasText(display))
        display = userName;
    {
        std::lock_guard<std::mutex> lock(logic->textLock);
        NcapCopy(logic->displayName, display);
    }
    const char* language = NcapText(AppNcapBindUserTransactionGetLanguage(transaction));
    logic->userLanguageIndex = NcapLanguageIndex(language);

    logic->maxSendBitrate = NcapBitrate(transaction, APPNCAP_MEDIA_SOURCE_LOCAL);
    logic->maxReceiveBitrate = NcapBitrate(transaction, APPNCAP_MEDIA_SOURCE_REMOTE);

    uint32_t dscp[5] = {};
    if (AppNcapBindUserTransactionGetDscpValues(transaction, dscp))
        NcapStoreDscp(logic, dscp);
    else
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "No DSCP values are received from portal");

    if (!NcapGuestSession(logic) && logic->configuration)
        AppConfigurationSetUserID(logic->configuration, userName);
    {
        std::lock_guard<std::mutex> lock(logic->textLock);
        NcapCopy(logic->boundUserName, userName);
    }

    const int32_t send = logic->maxSendBitrate.load();
    const int32_t receive = logic->maxReceiveBitrate.load();
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "User %s (%s) associated with client", userName,
            display);
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "User profile (language=%s, max-send-bw=%d, max-recv-bw=%d)",
            NcapHasText(language) ? language : "en", send < 0 ? 0 : send,
            receive < 0 ? 0 : receive);

    char password[300];
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    char managerId[80];
    AppLogicGetCurrentNabroManagerId(logic, managerId, sizeof managerId);
    if (logic->roomSystemMode && managerId[0] != '\0')
        challenge.assign(challenge.rbegin(), challenge.rend());
    std::string response = BuildNcapChallengeResponse(logic, challenge.c_str(), password);
    memset(password, 0, sizeof password);
    {
        std::lock_guard<std::mutex> lock(logic->textLock);
        NcapCopy(logic->sessionAccessKey, response.c_str());
    }
    logic->signInThroughClient = true;

    const bool answered = AppNcapBindUserTransactionRespond(transaction, APPNCAP_RESPONSE_OK,
                                                            nullptr, response.c_str());
    std::fill(response.begin(), response.end(), '\0');
    if (!answered)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "Failed in sending response to BindUser request");
        NcapRelease(transaction);
        return;
    }
    SubscribeEvent(logic, 2);
    if (logic->signInState.load() == SIGN_IN_STATE_IDLE)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "BindUser request received - sending signed-in out event");
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "BindUser request received in user sign-in state");
    }
    if (!NcapGuestSession(logic))
    {
        const char* token =
            logic->configuration ? AppConfigurationGetAuthToken(logic->configuration) : nullptr;
        if (NcapHasText(token))
        {
            const uint8_t status = 1;
            if (!AppLogicSendEventPortalCommunicationStatus(logic, &status, sizeof status))
                RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                             "Failed to send portal communication status after user bond");
        }
        else
        {
            LogicRequestGenerateAuthToken(logic);
        }
    }
    if (logic->linkWaitState.load() == 1)
        RuxInterruptableSleeperWake(&logic->linkWaitSleeper);
}

void NcapUnbindUserRequest(AppLogic* logic, AppNcapTransaction* transaction)
{
    if (!AppNcapUnbindUserTransactionRespond(transaction, APPNCAP_RESPONSE_OK, nullptr))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "Failed in sending response to UnbindUser request");
        NcapRelease(transaction);
        return;
    }
    NcapEndBindWait(logic);
    Logout(logic);
    SubscribeEvent(logic, 0);
    if (logic->signInState.load() != SIGN_IN_STATE_IDLE)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "User unbound by server as part of sign-in thru client interface.");
        return;
    }
    if (!logic->signInThroughClient)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "User unbound by server as part of sign-in thru browser interface. Ignoring "
                     "the event and waiting for bindUser.");
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "User unbound by server. Signing out");
    if (NcapGuestSession(logic))
    {
        logic->currentSignIn.guestLogin = 0;
        LogicReconnectSignedInUser(logic);
    }
    else
    {
        LogicSignOff(logic, false, 4);
    }
}

void NcapMediaControlRequest(AppLogic* logic, AppNcapTransaction* transaction)
{
    uint32_t command;
    switch (AppNcapMediaControlTransactionGetCommand(transaction))
    {
        case APPNCAP_MEDIA_COMMAND_MUTE:
            command = 0;
            break;
        case APPNCAP_MEDIA_COMMAND_UNMUTE:
            command = 1;
            break;
        case APPNCAP_MEDIA_COMMAND_SILENCE:
            command = 2;
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "NCAP MediaControl request contained an invalid/unknown command type");
            NcapRelease(transaction);
            return;
    }
    const uint32_t channels = AppNcapMediaControlTransactionGetNumChannels(transaction);
    for (uint32_t i = 0; i < channels; ++i)
    {
        NabroClientOutEventMediaControl record{};
        record.command = command;
        switch (AppNcapMediaControlTransactionGetChannelMediaType(transaction, i))
        {
            case APPNCAP_MEDIA_TYPE_VIDEO:
                record.mediaType = 0;
                break;
            case APPNCAP_MEDIA_TYPE_APPLICATION:
                record.mediaType = 1;
                break;
            case APPNCAP_MEDIA_TYPE_AUDIO:
                record.mediaType = 2;
                break;
            default:
                record.mediaType = 3;
                break;
        }
        switch (AppNcapMediaControlTransactionGetChannelMediaSource(transaction, i))
        {
            case APPNCAP_MEDIA_SOURCE_LOCAL:
                record.mediaSource = 0;
                break;
            case APPNCAP_MEDIA_SOURCE_REMOTE:
                record.mediaSource = 1;
                break;
            default:
                record.mediaSource = 2;
                break;
        }
        ProcessMediaCommand(logic, &record);
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_MEDIA_CONTROL, &record, sizeof record);
    }
    if (!AppNcapMediaControlTransactionRespond(transaction, APPNCAP_RESPONSE_OK, nullptr))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "Failed in sending response to MediaControl request");
        NcapRelease(transaction);
    }
}

void ProcessMediaCommand(AppLogic* logic, const NabroClientOutEventMediaControl* record)
{
    const bool audio = record->mediaType == 2;
    const bool video = record->mediaType == 0;
    switch (record->command)
    {
        case 0:
        case 1:
            if (audio)
                SetMicrophoneMuteByServer(logic, record->command == 0);
            else if (video)
                SetVideoMuteByServer(logic, record->command == 0);
            break;
        case 2:
            // The user's own microphone mute, which the user can undo, comes with the
            // audio-settings code.
            if (audio)
            {
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Audio silence requested by server");
                SetMicrophoneMute(logic, true);
            }
            else if (video)
            {
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                             "User controllable video mute requested by server");
                const uint8_t on = 1;
                SetVideoPrivacy(logic, &on);
            }
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "Unrecognized media command from server");
            break;
    }
}

void SetMicrophoneMuteByServer(AppLogic* logic, bool mute)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "server mute/unmute triggered for audio - server mute action is <%s>, with the "
            "current local mute flag being <%s> current server mute flag being <%s>",
            mute ? "MUTE" : "UNMUTE", logic->micMuted.load() ? "MUTED" : "UNMUTED",
            logic->micMutedByServer.load() ? "MUTED" : "UNMUTED");
    // The device is switched only when the user's flag is clear.
    if (mute != logic->micMutedByServer.load())
    {
        if (!logic->micMuted.load() && logic->appFrameworkReady)
        {
            if (mute)
                MicrophoneMute(logic);
            else
                MicrophoneUnmute(logic);
        }
        logic->micMutedByServer = mute;
    }
    NcapSendMute(logic, NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN,
                 logic->micMutedByServer.load());
}

void SetVideoMuteByServer(AppLogic* logic, bool mute)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "server mute/unmute triggered for video - server mute action is <%s>, with the "
            "current local mute flag being <%s> current server mute flag for video is <%s>",
            mute ? "MUTE" : "UNMUTE", logic->videoPrivacy.load() ? "MUTED" : "UNMUTED",
            logic->videoMutedByServer.load() ? "MUTED" : "UNMUTED");
    if (mute != logic->videoMutedByServer.load())
    {
        if (!logic->videoPrivacy.load() && LogicCameraInUse(logic))
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         mute ? "calling PrivacyOn()" : "calling PrivacyOff()");
            if (mute)
                PrivacyOn(logic);
            else
                PrivacyOff(logic);
        }
        logic->videoMutedByServer = mute;
    }
    NcapSendMute(logic, NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO,
                 logic->videoMutedByServer.load());
}

// ---- Bind-user monitoring ----

namespace
{
std::atomic<int> ncapBindUserMonitorCounter{0};

struct NcapBindUserMonitor
{
    AppLogic* logic;
    RuxThread thread;
    bool timedOut;
};

// Every started monitor until it is joined: the core's stop joins those whose end the stopped
// queue refused.
std::mutex ncapMonitorsLock;
std::vector<NcapBindUserMonitor*> ncapMonitors;

void NcapFreeMonitor(AppLogic* logic, NcapBindUserMonitor* monitor)
{
    {
        std::lock_guard<std::mutex> lock(ncapMonitorsLock);
        ncapMonitors.erase(std::remove(ncapMonitors.begin(), ncapMonitors.end(), monitor),
                           ncapMonitors.end());
    }
    RuxThreadDestruct(&monitor->thread);
    monitor->~NcapBindUserMonitor();
    RuxAllocatorDeallocate(logic->allocator, monitor, sizeof *monitor);
}

intptr_t NcapBindUserMonitorRun(RuxThread*, void* argument)
{
    NcapBindUserMonitor* monitor = static_cast<NcapBindUserMonitor*>(argument);
    AppLogic* logic = monitor->logic;
    if (AppLogicLibraryStarted())
    {
        logic->bindUserMonitorState = 1;
        // A wait ended before this thread got here (a sign-off right after the registration) had
        // nobody to wake: the thread leaves at once unless a waker already claimed it, whose wake
        // the sleep below then takes.
        uint32_t waiting = 1;
        bool woken = !logic->bindUserWaitPending.load() &&
                     logic->bindUserMonitorState.compare_exchange_strong(waiting, 0);
        if (!woken)
        {
            const uint32_t seconds =
                logic->configuration ? AppConfigurationGetBindUserWaitTimeout(logic->configuration)
                                     : 0;
            woken = RuxInterruptableSleeperSleep(&logic->bindUserMonitorSleeper,
                                                 RuxTimeFromSeconds(seconds));
        }
        monitor->timedOut = !woken;
        logic->bindUserMonitorState = 0;
    }
    // Woken or timed out, the record goes to the event thread, which joins this thread; the
    // timeout alone is acted on.
    NcapBindUserMonitor* record = monitor;
    AppLogicSendEventBindUserMonitorThreadDestruct(logic, &record, sizeof record);
    return 0;
}
}  // namespace

void MonitorBindUserFromPortal(AppLogic* logic)
{
    void* block = RuxAllocatorAllocate(logic->allocator, sizeof(NcapBindUserMonitor));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        return;
    }
    NcapBindUserMonitor* monitor = new (block) NcapBindUserMonitor{logic, {}, false};
    char name[RUX_THREAD_NAME_SIZE];
    const int counter = ncapBindUserMonitorCounter.load();
    snprintf(name, sizeof name, "%s_%i", "BindUserMonitoringThread", counter);
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!AppLogicConstructThread(&monitor->thread, name, priority, NcapBindUserMonitorRun, monitor))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        monitor->~NcapBindUserMonitor();
        RuxAllocatorDeallocate(logic->allocator, monitor, sizeof *monitor);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(ncapMonitorsLock);
        ncapMonitors.push_back(monitor);
    }
    if (!AppLogicStartThread(&monitor->thread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        NcapFreeMonitor(logic, monitor);
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "%s started", name);
    ++ncapBindUserMonitorCounter;
}

size_t NcapJoinBindUserMonitors(AppLogic* logic)
{
    std::vector<NcapBindUserMonitor*> mine;
    {
        std::lock_guard<std::mutex> lock(ncapMonitorsLock);
        for (NcapBindUserMonitor* monitor : ncapMonitors)
            if (monitor->logic == logic)
                mine.push_back(monitor);
    }
    for (NcapBindUserMonitor* monitor : mine) NcapFreeMonitor(logic, monitor);
    return mine.size();
}

void LogicStartBindUserWait(AppLogic* logic)
{
    bool bound;
    {
        std::lock_guard<std::mutex> lock(logic->textLock);
        bound = logic->sessionAccessKey[0] != '\0';
    }
    if (bound || logic->signInState.load() != SIGN_IN_STATE_IDLE ||
        logic->managerState.load() != MANAGER_STATE_REGISTERED || logic->bindUserWaitPending)
        return;
    logic->bindUserWaitPending = true;
    MonitorBindUserFromPortal(logic);
}

void LogicBindUserTimeout(AppLogic* logic, const void* payload, size_t size)
{
    NcapBindUserMonitor* monitor = nullptr;
    if (!payload || size != sizeof monitor)
        return;
    memcpy(&monitor, payload, sizeof monitor);
    const bool timedOut = monitor->timedOut;
    NcapFreeMonitor(logic, monitor);
    if (!timedOut)
        return;
    if (AppLogicLibraryStarted() && logic->signInState.load() == SIGN_IN_STATE_IDLE &&
        logic->managerState.load() == MANAGER_STATE_REGISTERED && logic->bindUserWaitPending)
    {
        if (NcapGuestSession(logic))
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Failed to receive bindUser or unbindUser from server. Will try to "
                         "revert back GuestUser to normal user");
            logic->currentSignIn.guestLogin = 0;
            LogicReconnectSignedInUser(logic);
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Failed to receive bindUser or unbindUser from server. User will be "
                         "logged out");
            LogicSignOff(logic, false, 5);
        }
    }
    logic->bindUserWaitPending = false;
}
