// The manager's BindUser, UnbindUser and MediaControl against a started core in test storage:
// the NCAP stand-in hands scripted transactions (posted from a thread of their own, as the NCAP
// thread posts them) and records every answer; the portal stand-in records the queued requests.

#include "AppLogicNcap.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAppClients.h"
#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "AppNcapTransaction.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapDispatch.h"
#include "RuxLogCapture.h"
#include "RuxQueue.h"
#include "RuxTestClock.h"

namespace
{
constexpr const char* kNcapPassword = "pw-alice";

// The challenge response computed straight from the handshake's steps, sharing nothing with the
// core: n from the key, both texts repeated or cut to n, the scramble sequence, XOR, "%02x".
std::string NcapReferenceResponse(const std::string& challenge, const std::string& key, uint8_t m)
{
    if (challenge.empty() || key.empty())
        return "";
    const size_t n = key.size() <= 16 ? key.size() : 64;
    std::string c, k;
    for (size_t i = 0; i < n; ++i)
    {
        c += challenge[i % challenge.size()];
        k += key[i % key.size()];
    }
    int sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<signed char>(c[i]);
    std::vector<unsigned> s(n);
    s[0] = (static_cast<unsigned>(sum) * m) % 256;
    for (size_t i = 1; i < n; ++i)
        s[i] = ((static_cast<unsigned>(static_cast<signed char>(c[i])) + s[i - 1]) * m) % 256;
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned byte = (s[i] ^ static_cast<unsigned char>(k[i])) & 0xFF;
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

class AppLogicNcapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeAppClients::Get().Reset();
        AppFakePortal().Reset();
        ASSERT_TRUE(core_.Start());
        AppFakeAppClients::Get().Reset();
        AppFakePortal().Reset();
        AppConfiguration* c = core_.configuration();
        ASSERT_TRUE(AppConfigurationSetServerAddress(c, "nm.test"));
        ASSERT_TRUE(AppConfigurationSetPortalAddress(c, "https://portal.test/services/"));
        ASSERT_TRUE(AppConfigurationSetUserID(c, "alice"));
        ASSERT_TRUE(AppConfigurationSetPassword(c, kNcapPassword));
        logic()->signInState = SIGN_IN_STATE_IDLE;
        logic()->managerState = MANAGER_STATE_REGISTERED;
    }
    void TearDown() override
    {
        // The response is the session's access key: no line may hold it.
        for (const std::string& secret : secrets_)
            for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
                EXPECT_EQ(log_.CountContaining(level, secret), 0u) << secret;
    }
    AppLogic* logic() { return core_.logic(); }
    uint8_t Multiplier()
    {
        return static_cast<uint8_t>(
            AppConfigurationGetBindUserChallengeMultiplier(core_.configuration()));
    }
    void Settle()
    {
        const size_t before = log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!");
        core_.PostGuiEvent(50);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            { return log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!") > before; }));
    }
    void Post(int32_t event, AppNcapTransaction* transaction)
    {
        const uint64_t value = reinterpret_cast<uintptr_t>(transaction);
        std::thread([&] { AppLogicOnNcapEvent(event, value, logic()); }).join();
        Settle();
    }
    static void BindUser(AppNcapTransaction& t)
    {
        t.username = "alice";
        t.challenge = "Ch4llenge";
    }
    std::vector<AppLogicRecordedEvent> EventsOf(uint32_t number)
    {
        std::vector<AppLogicRecordedEvent> out;
        for (const AppLogicRecordedEvent& e : core_.recorder().Events())
            if (e.number == number)
                out.push_back(e);
        return out;
    }

    AppLogicTestCore core_;
    LogCapture log_;
    std::vector<std::string> secrets_;
};

TEST_F(AppLogicNcapTest, ChallengeResponseMatchesTheHandshake)
{
    const uint8_t m = Multiplier();
    struct Row
    {
        std::string challenge, key;
        size_t hexLength;
    };
    const Row rows[] = {
        {"Ch4llenge", "abc", 6},
        {"Ch4llenge", std::string(16, 'k'), 32},
        {"Ch4llenge", "0123456789abcdefg", 128},
        {"abc", "password", 16},
        {"\xc3\xa9t\xc3\xa9\xff", "p\xe2\x82\xac-key", 16},  // characters above 127
        {std::string(300, 'z'), std::string(300, '\x80'), 128},
    };
    for (const Row& row : rows)
    {
        const std::string response =
            BuildNcapChallengeResponse(logic(), row.challenge.c_str(), row.key.c_str());
        EXPECT_EQ(response.size(), row.hexLength) << row.key.size();
        EXPECT_EQ(response, NcapReferenceResponse(row.challenge, row.key, m)) << row.key.size();
    }
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Challenged with <abcabcab>"), 1u);

    // Either text empty: an empty response and the ERROR.
    EXPECT_EQ(BuildNcapChallengeResponse(logic(), "abc", ""), "");
    EXPECT_EQ(BuildNcapChallengeResponse(logic(), "", "key"), "");
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "fnXorChallengeResponse - one of the string lengths are 0"),
              2u);

    // The multiplier is the configuration store's.
    ASSERT_TRUE(AppConfigurationSetBindUserChallengeMultiplier(core_.configuration(),
                                                               m == 0x3D ? 0x3F : 0x3D));
    EXPECT_EQ(BuildNcapChallengeResponse(logic(), "abc", "password"),
              NcapReferenceResponse("abc", "password", Multiplier()));
    EXPECT_NE(BuildNcapChallengeResponse(logic(), "abc", "password"),
              NcapReferenceResponse("abc", "password", m));
}

TEST_F(AppLogicNcapTest, BindUserAnswersAndStoresTheProfile)
{
    AppNcapTransaction t;
    BindUser(t);
    t.displayName = "Alice A";
    t.language = "zh_CN";
    t.limits = {{APPNCAP_MEDIA_SOURCE_LOCAL, APPNCAP_MEDIA_TYPE_NONE, 512000},
                {APPNCAP_MEDIA_SOURCE_REMOTE, APPNCAP_MEDIA_TYPE_NONE, 1024000},
                {APPNCAP_MEDIA_SOURCE_LOCAL, APPNCAP_MEDIA_TYPE_VIDEO, 7}};
    t.hasDscp = true;
    const uint32_t dscp[5] = {40, 34, 46, 64, static_cast<uint32_t>(-1)};
    memcpy(t.dscp, dscp, sizeof dscp);
    const uint32_t oldData = AppConfigurationGetApplicationIpPrecedence(core_.configuration());
    const uint32_t oldOam = AppConfigurationGetOamIpPrecedence(core_.configuration());
    Post(4, &t);

    const std::string expected = NcapReferenceResponse("Ch4llenge", kNcapPassword, Multiplier());
    secrets_.push_back(expected);
    EXPECT_EQ(t.responds, 1);
    EXPECT_EQ(t.respondCode, APPNCAP_RESPONSE_OK);
    EXPECT_EQ(t.challengeResponse, expected);
    EXPECT_STREQ(logic()->sessionAccessKey, expected.c_str());
    EXPECT_STREQ(logic()->displayName, "Alice A");
    EXPECT_STREQ(logic()->boundUserName, "alice");
    EXPECT_EQ(logic()->userLanguageIndex, 3u);
    EXPECT_EQ(logic()->maxSendBitrate.load(), 512000);
    EXPECT_EQ(logic()->maxReceiveBitrate.load(), 1024000);
    EXPECT_TRUE(logic()->signInThroughClient);
    EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_ACTIVE);

    AppConfiguration* c = core_.configuration();
    EXPECT_EQ(AppConfigurationGetSignalingIpPrecedence(c), 40u);
    EXPECT_EQ(AppConfigurationGetVideoIpPrecedence(c), 34u);
    EXPECT_EQ(AppConfigurationGetAudioIpPrecedence(c), 46u);
    EXPECT_EQ(AppConfigurationGetApplicationIpPrecedence(c), oldData);
    EXPECT_EQ(AppConfigurationGetOamIpPrecedence(c), oldOam);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Invalid DSCP value (64) for data is ignored"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Invalid DSCP value (-1) for OAM is ignored"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "DSCP values are received from portal are Audio = 46 Video = 34, Data = "
                         "64, Signaling = 40 & Oam = -1"),
              1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "User profile (language=zh_CN, max-send-bw=512000, max-recv-bw=1024000)"),
              1u);

    // SUBSCRIBING 2, then SIGNED_IN; no token stored: GenerateAuthToken (53).
    EXPECT_TRUE(core_.recorder().WaitForSequence(
        {NABRO_CLIENT_OUT_EVENT_SUBSCRIBING, NABRO_CLIENT_OUT_EVENT_SIGNED_IN}));
    const auto subscribing = EventsOf(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING);
    ASSERT_FALSE(subscribing.empty());
    uint32_t state = 0;
    memcpy(&state, subscribing.back().payload.data(), sizeof state);
    EXPECT_EQ(state, 2u);
    const auto queued = AppFakePortal().Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].code, 53u);
    EXPECT_EQ(queued[0].portal, "https://portal.test/services/");
    EXPECT_EQ(queued[0].user, "alice");
}

TEST_F(AppLogicNcapTest, BindUserTable)
{
    struct Row
    {
        const char* what;
        std::optional<std::string> displayName, language;
        bool limits;
        uint32_t languageIndex;
        const char* shownName;
    };
    const Row rows[] = {
        {"no display name, no language", std::nullopt, std::nullopt, false, 0, "alice"},
        {"upper and lower case", "Al", "ZH_cn", true, 3, "Al"},
        {"unknown language", "Al", "xx", false, 18, "Al"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        AppNcapTransaction t;
        BindUser(t);
        t.challenge.reset();  // the configured default challenge
        t.displayName = row.displayName;
        t.language = row.language;
        if (row.limits)
            t.limits = {{APPNCAP_MEDIA_SOURCE_LOCAL, APPNCAP_MEDIA_TYPE_NONE, 1}};
        Post(4, &t);
        EXPECT_EQ(t.challengeResponse,
                  NcapReferenceResponse(
                      AppConfigurationGetBindUserDefaultChallenge(core_.configuration()),
                      kNcapPassword, Multiplier()));
        secrets_.push_back(t.challengeResponse);
        EXPECT_EQ(logic()->userLanguageIndex, row.languageIndex);
        EXPECT_STREQ(logic()->displayName, row.shownName);
        EXPECT_EQ(logic()->maxSendBitrate.load(), row.limits ? 1 : -1);
        EXPECT_EQ(logic()->maxReceiveBitrate.load(), -1);
    }
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "No DSCP values are received from portal"), 3u);

    // Room-system mode with a manager identity: the challenge is reversed first.
    logic()->roomSystemMode = true;
    ASSERT_TRUE(AppConfigurationSetNabroManagerId(core_.configuration(), "nm-1"));
    AppNcapTransaction reversed;
    BindUser(reversed);
    Post(4, &reversed);
    EXPECT_EQ(reversed.challengeResponse,
              NcapReferenceResponse("egnell4hC", kNcapPassword, Multiplier()));
    secrets_.push_back(reversed.challengeResponse);
    logic()->roomSystemMode = false;

    // SIGNED_IN only while no login runs; a stored token skips GenerateAuthToken.
    const size_t signedIn = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_IN);
    ASSERT_TRUE(AppConfigurationSetAuthToken(core_.configuration(), "tok-1"));
    logic()->signInState = SIGN_IN_STATE_IDLE + 1;
    AppFakePortal().Reset();
    AppNcapTransaction duringLogin;
    BindUser(duringLogin);
    Post(4, &duringLogin);
    secrets_.push_back(duringLogin.challengeResponse);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_IN), signedIn);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "BindUser request received in user sign-in state"), 1u);
    EXPECT_TRUE(AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN).empty());
}

TEST_F(AppLogicNcapTest, BindUserThatIsNotAnswered)
{
    // A failed answer keeps the profile but reports nothing.
    AppNcapTransaction failing;
    BindUser(failing);
    failing.respondFails = true;
    const size_t events = core_.recorder().Events().size();
    Post(4, &failing);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Failed in sending response to BindUser request"), 1u);
    EXPECT_EQ(failing.closes, 1);
    EXPECT_STREQ(logic()->boundUserName, "alice");
    EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_REGISTERED);
    EXPECT_EQ(core_.recorder().Events().size(), events);
    EXPECT_TRUE(AppFakePortal().Queued().empty());
    secrets_.push_back(NcapReferenceResponse("Ch4llenge", kNcapPassword, Multiplier()));

    // No manager address: signed off, left unanswered.
    ASSERT_TRUE(AppConfigurationSetServerAddress(core_.configuration(), ""));
    AppNcapTransaction signedOff;
    BindUser(signedOff);
    signedOff.username = "bob";
    Post(4, &signedOff);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "BindUser request received in signed off state"), 1u);
    EXPECT_EQ(signedOff.responds, 0);
    EXPECT_EQ(signedOff.closes, 1);
    EXPECT_STREQ(logic()->boundUserName, "alice");

    // An empty password gives an empty response, still sent.
    ASSERT_TRUE(AppConfigurationSetServerAddress(core_.configuration(), "nm.test"));
    ASSERT_TRUE(AppConfigurationSetPassword(core_.configuration(), ""));
    AppNcapTransaction empty;
    BindUser(empty);
    Post(4, &empty);
    EXPECT_EQ(empty.responds, 1);
    EXPECT_EQ(empty.challengeResponse, "");
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "fnXorChallengeResponse - one of the string lengths are 0"),
              1u);
}

TEST_F(AppLogicNcapTest, RequestsTheFullQueueRefusesAreStillEnded)
{
    // The event thread is kept inside an out-event callback and the outside capacity is used up,
    // so every try of the NCAP thread's post is refused.
    core_.recorder().HoldNext(NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED);
    ASSERT_TRUE(
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, logic()));
    ASSERT_TRUE(core_.recorder().WaitHeld());
    for (int i = 0; i < APP_LOGIC_EVENT_QUEUE_CAPACITY; ++i) core_.PostGuiEvent(50);

    // A request is answered (with no result code), anything else of the client's is closed:
    // neither the manager nor the NCAP client is left waiting.
    struct Row
    {
        int32_t event;
        int responds, closes;
    };
    const Row rows[] = {{4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {2, 0, 1}, {12, 0, 1}};
    // Other threads of the running core may be refused too while the queue is full (and log the
    // same line), so each row's own refusal is counted across its post.
    std::vector<std::unique_ptr<AppNcapTransaction>> transactions;
    for (const Row& row : rows)
    {
        transactions.push_back(std::make_unique<AppNcapTransaction>());
        BindUser(*transactions.back());
        const uint64_t value = reinterpret_cast<uintptr_t>(transactions.back().get());
        const size_t refusedBefore = log_.Count(RUX_LOG_ERROR, "OnEvent() returned error!");
        std::thread([&] { AppLogicOnNcapEvent(row.event, value, logic()); }).join();
        EXPECT_GE(log_.Count(RUX_LOG_ERROR, "OnEvent() returned error!"), refusedBefore + 1)
            << row.event;
    }
    core_.recorder().Release();
    Settle();
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        EXPECT_EQ(transactions[i]->responds, rows[i].responds) << rows[i].event;
        EXPECT_EQ(transactions[i]->closes, rows[i].closes) << rows[i].event;
    }
    // Refused, the BindUser bound nobody.
    EXPECT_STREQ(logic()->boundUserName, "");
}

TEST_F(AppLogicNcapTest, UnbindUserByHowTheUserSignedIn)
{
    // A failed answer changes nothing.
    AppNcapTransaction failing;
    failing.respondFails = true;
    logic()->managerState = MANAGER_STATE_ACTIVE;
    Post(5, &failing);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Failed in sending response to UnbindUser request"), 1u);
    EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_ACTIVE);

    // Browser sign-in: the session stays.
    logic()->signInThroughClient = false;
    AppNcapTransaction browser;
    Post(5, &browser);
    EXPECT_EQ(browser.responds, 1);
    EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_INACTIVE);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "User unbound by server as part of sign-in thru browser interface. "
                         "Ignoring the event and waiting for bindUser."),
              1u);
    EXPECT_STREQ(AppConfigurationGetUserID(core_.configuration()), "alice");
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);

    // A login running.
    logic()->signInThroughClient = true;
    logic()->signInState = SIGN_IN_STATE_IDLE + 1;
    AppNcapTransaction login;
    Post(5, &login);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "User unbound by server as part of sign-in thru client interface."),
              1u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);

    // A guest session reverts to the signed-in user (link request 10).
    logic()->signInState = SIGN_IN_STATE_IDLE;
    logic()->currentSignIn.guestLogin = 1;
    AppNcapTransaction guest;
    Post(5, &guest);
    EXPECT_EQ(logic()->currentSignIn.guestLogin, 0);
    const auto queued = AppFakePortal().Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].code, 10u);
    EXPECT_EQ(queued[0].user, "alice");

    // Otherwise: signed out (sign-off reason 4, reported as cause 2).
    AppNcapTransaction plain;
    Post(5, &plain);
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
    const auto signedOut = EventsOf(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT);
    uint32_t cause = 0;
    memcpy(&cause, signedOut.back().payload.data(), sizeof cause);
    EXPECT_EQ(cause, 2u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "User unbound by server. Signing out"), 2u);
}

TEST_F(AppLogicNcapTest, MediaControlCommandsAndChannels)
{
    struct Row
    {
        int32_t command;
        bool answered;
        uint32_t mapped;
    };
    const Row rows[] = {
        {APPNCAP_MEDIA_COMMAND_MUTE, true, 0},     {APPNCAP_MEDIA_COMMAND_UNMUTE, true, 1},
        {APPNCAP_MEDIA_COMMAND_SILENCE, true, 2},  {APPNCAP_MEDIA_COMMAND_PAUSE, false, 0},
        {APPNCAP_MEDIA_COMMAND_UNPAUSE, false, 0}, {APPNCAP_MEDIA_COMMAND_NONE, false, 0},
        {APPNCAP_MEDIA_COMMAND_UNKNOWN, false, 0},
    };
    size_t refused = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.command);
        AppNcapTransaction t;
        t.command = row.command;
        t.channels = {{APPNCAP_MEDIA_TYPE_APPLICATION, APPNCAP_MEDIA_SOURCE_LOCAL},
                      {APPNCAP_MEDIA_TYPE_RECORDING, APPNCAP_MEDIA_SOURCE_REMOTE},
                      {APPNCAP_MEDIA_TYPE_VIDEO, APPNCAP_MEDIA_SOURCE_UNKNOWN}};
        const size_t before = EventsOf(NABRO_CLIENT_OUT_EVENT_MEDIA_CONTROL).size();
        Post(6, &t);
        EXPECT_EQ(t.responds, row.answered ? 1 : 0);
        EXPECT_EQ(t.closes, row.answered ? 0 : 1);
        const auto events = EventsOf(NABRO_CLIENT_OUT_EVENT_MEDIA_CONTROL);
        if (!row.answered)
        {
            ++refused;
            EXPECT_EQ(events.size(), before);
            continue;
        }
        ASSERT_EQ(events.size(), before + 3);
        const uint32_t expected[3][3] = {
            {row.mapped, 1, 0}, {row.mapped, 3, 1}, {row.mapped, 0, 2}};
        for (size_t i = 0; i < 3; ++i)
        {
            ASSERT_EQ(events[before + i].payload.size(), sizeof expected[i]);
            EXPECT_EQ(memcmp(events[before + i].payload.data(), expected[i], sizeof expected[i]), 0)
                << i;
        }
    }
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR,
                         "NCAP MediaControl request contained an invalid/unknown command type"),
              refused);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "User controllable video mute requested by server"), 1u);
}

TEST_F(AppLogicNcapTest, ServerMuteFlagsAndReports)
{
    // The flag columns of the interplay table for the microphone and the camera.
    struct Row
    {
        bool userBefore, serverBefore, mute, serverAfter;
    };
    const Row rows[] = {
        {false, false, true, true},  {true, false, true, true},  {true, true, true, true},
        {false, true, false, false}, {true, true, false, false}, {false, false, false, false},
    };
    for (bool audio : {true, false})
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(audio ? "audio " : "video ") + std::to_string(row.mute));
            (audio ? logic()->micMuted : logic()->videoPrivacy) = row.userBefore;
            (audio ? logic()->micMutedByServer : logic()->videoMutedByServer) = row.serverBefore;
            AppNcapTransaction t;
            t.command = row.mute ? APPNCAP_MEDIA_COMMAND_MUTE : APPNCAP_MEDIA_COMMAND_UNMUTE;
            t.channels = {{audio ? APPNCAP_MEDIA_TYPE_AUDIO : APPNCAP_MEDIA_TYPE_VIDEO,
                           APPNCAP_MEDIA_SOURCE_LOCAL}};
            const uint32_t report = audio ? NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN
                                          : NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO;
            const size_t before = EventsOf(report).size();
            Post(6, &t);
            EXPECT_EQ((audio ? logic()->micMutedByServer : logic()->videoMutedByServer).load(),
                      row.serverAfter);
            EXPECT_EQ((audio ? logic()->micMuted : logic()->videoPrivacy).load(), row.userBefore);
            const auto events = EventsOf(report);
            ASSERT_EQ(events.size(), before + 1);
            AppMuteStateRecord record{};
            ASSERT_EQ(events.back().payload.size(), sizeof record);
            memcpy(&record, events.back().payload.data(), sizeof record);
            EXPECT_EQ(record.muted, row.serverAfter ? 1 : 0);
            EXPECT_EQ(record.result, 0);
        }
}
}  // namespace

namespace
{
// The bind wait on the test clock: the manager registers the endpoint and never binds it.
class AppLogicNcapBindWaitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeAppClients::Get().Reset();
        AppFakePortal().Reset();
        ASSERT_TRUE(core_.Start());
        AppConfiguration* c = core_.configuration();
        ASSERT_TRUE(AppConfigurationSetServerAddress(c, "nm.test"));
        ASSERT_TRUE(AppConfigurationSetPortalAddress(c, "https://portal.test/services/"));
        ASSERT_TRUE(AppConfigurationSetUserID(c, "alice"));
        ASSERT_TRUE(AppConfigurationSetPassword(c, kNcapPassword));
        ASSERT_TRUE(AppConfigurationSetBindUserWaitTimeout(c, 3));
        logic()->signInState = SIGN_IN_STATE_IDLE;
    }
    AppLogic* logic() { return core_.logic(); }
    static size_t Monitors()
    {
        size_t n = 0;
        for (const std::string& name : AppLogicTestThreadNames())
            n += name.rfind("BindUserMonito", 0) == 0;
        return n;
    }
    void Register()
    {
        const size_t before = log_.CountContaining(RUX_LOG_DEBUG, "BindUserMonitoringThread_");
        std::thread([&] { AppLogicOnEmcpEvent(APP_EMCP_EVENT_REGISTERED, nullptr, 0, logic()); })
            .join();
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                return log_.CountContaining(RUX_LOG_DEBUG, "BindUserMonitoringThread_") > before &&
                       logic()->bindUserMonitorState.load() == 1;
            }));
        EXPECT_TRUE(logic()->bindUserWaitPending.load());
        ASSERT_TRUE(core_.clock()->WaitForIdle(1));
    }

    AppLogicTestCore core_{true};
    LogCapture log_;
};

TEST_F(AppLogicNcapBindWaitTest, NeverBoundSignsOutAfterTheTimeout)
{
    Register();
    EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_REGISTERED);
    core_.clock()->AdvanceSeconds(2);
    ASSERT_TRUE(core_.clock()->WaitForIdle(1));
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
    core_.clock()->AdvanceSeconds(1);
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Failed to receive bindUser or unbindUser from server. User will be "
                         "logged out"),
              1u);
    std::vector<uint8_t> payload;
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_SIGNED_OUT)
            payload = e.payload;
    uint32_t cause = 0;
    ASSERT_GE(payload.size(), sizeof cause);
    memcpy(&cause, payload.data(), sizeof cause);
    EXPECT_EQ(cause, 3u);
    EXPECT_TRUE(RuxTestWaitFor([] { return Monitors() == 0; }));
    EXPECT_FALSE(logic()->bindUserWaitPending.load());
}

TEST_F(AppLogicNcapBindWaitTest, BindUserInTimeEndsTheWait)
{
    Register();
    core_.clock()->AdvanceSeconds(2);
    ASSERT_TRUE(core_.clock()->WaitForIdle(1));
    AppNcapTransaction t;
    t.username = "alice";
    t.challenge = "Ch4llenge";
    const uint64_t value = reinterpret_cast<uintptr_t>(&t);
    std::thread([&] { AppLogicOnNcapEvent(4, value, logic()); }).join();
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.responds == 1 && Monitors() == 0; }));
    EXPECT_EQ(logic()->bindUserMonitorState.load(), 0u);
    EXPECT_FALSE(logic()->bindUserWaitPending.load());
    core_.clock()->AdvanceSeconds(2);
    // The event thread took the woken thread's end (joined it) and did nothing more.
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log_.CountContaining(RUX_LOG_DEBUG, "BIND_USER_MONITOR_THREADEND") == 1; }));
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
    EXPECT_EQ(logic()->managerState.load(), MANAGER_STATE_ACTIVE);
}

// The sign-off ends the wait at once: no monitor outlives the session, and the next session's
// wait runs its own full time (a monitor left sleeping would time out during it and sign it off
// early).
TEST_F(AppLogicNcapBindWaitTest, SignOffEndsTheWaitAndTheNextSessionWaitsItsOwnTime)
{
    Register();
    core_.clock()->AdvanceSeconds(2);
    ASSERT_TRUE(core_.clock()->WaitForIdle(1));
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF);
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT));
    // Without moving the clock.
    EXPECT_TRUE(RuxTestWaitFor([] { return Monitors() == 0; }));
    EXPECT_EQ(logic()->bindUserMonitorState.load(), 0u);
    EXPECT_FALSE(logic()->bindUserWaitPending.load());
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log_.CountContaining(RUX_LOG_DEBUG, "BIND_USER_MONITOR_THREADEND") == 1; }));

    // The next session is registered and not bound either: its 3 s count from its registration.
    Register();
    core_.clock()->AdvanceSeconds(1);
    ASSERT_TRUE(core_.clock()->WaitForIdle(1));
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), 1u);
    EXPECT_EQ(Monitors(), 1u);
    core_.clock()->AdvanceSeconds(2);
    ASSERT_TRUE(core_.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT, 2));
    EXPECT_TRUE(RuxTestWaitFor([] { return Monitors() == 0; }));
}

TEST_F(AppLogicNcapBindWaitTest, StopFreesATimedOutMonitorItsQueueStillHolds)
{
    Register();
    // The event thread is held inside an out-event while the monitor times out and posts.
    core_.recorder().HoldNext(NABRO_CLIENT_OUT_EVENT_END_PROCESSING);
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_CANCEL);
    ASSERT_TRUE(core_.recorder().WaitHeld());
    core_.clock()->AdvanceSeconds(3);
    ASSERT_TRUE(RuxTestWaitFor([] { return Monitors() == 0; }));
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxQueueGetSize(&logic()->eventQueue) == 1; }));
    // The stop stops the queue with the monitor's end still in it, and discards it.
    std::atomic<bool> stopped{false};
    std::thread ticker(
        [&]
        {
            while (!stopped.load())
            {
                core_.clock()->AdvanceMilliseconds(20);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    bool stop = false;
    std::thread stopper([&] { stop = core_.Stop(); });
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->acceptingEvents.load(); }));
    core_.recorder().Release();
    stopper.join();
    stopped = true;
    ticker.join();
    ASSERT_TRUE(stop);
    EXPECT_EQ(NcapJoinBindUserMonitors(logic()), 0u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
}

TEST_F(AppLogicNcapBindWaitTest, StopJoinsAWaitingThread)
{
    Register();
    EXPECT_EQ(Monitors(), 1u);
    // The stop's own polls run on the test clock: a helper moves it in small steps.
    std::atomic<bool> stopped{false};
    std::thread ticker(
        [&]
        {
            while (!stopped.load())
            {
                core_.clock()->AdvanceMilliseconds(20);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    const bool stop = core_.Stop();
    stopped = true;
    ticker.join();
    ASSERT_TRUE(stop);
    EXPECT_EQ(Monitors(), 0u);
    // The stop joined and freed it: nothing is left to join.
    EXPECT_EQ(NcapJoinBindUserMonitors(logic()), 0u);
    EXPECT_EQ(logic()->bindUserMonitorState.load(), 0u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT), 0u);
}
}  // namespace
