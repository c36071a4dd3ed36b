// The portal's answers and the portal data against a started core in test storage: the portal
// stand-in records every queued request with its response callback and calls that callback from
// a thread of its own, as the portal client's request thread does.

#include "AppLogicPortal.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAppClients.h"
#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicInternal.h"
#include "AppLogicNcap.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapDispatch.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
constexpr uint32_t kPortalTestReply = NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP;

template <typename T>
T PortalTestRecordOf(const AppLogicRecordedEvent& event)
{
    T out{};
    memcpy(&out, event.payload.data(), std::min(sizeof out, event.payload.size()));
    return out;
}

std::vector<uint32_t> PortalTestWords(const AppLogicRecordedEvent& event, size_t n)
{
    std::vector<uint32_t> words(n);
    memcpy(words.data(), event.payload.data(), std::min(n * 4, event.payload.size()));
    return words;
}

NabroClientPortalFeatureList PortalTestFeatures(
    std::initializer_list<std::pair<uint32_t, uint8_t>> entries)
{
    NabroClientPortalFeatureList list{};
    for (const auto& [feature, enabled] : entries) list.features[list.count++] = {feature, enabled};
    return list;
}

class AppLogicPortalTest : public ::testing::Test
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
        ASSERT_TRUE(AppConfigurationSetPassword(c, "pw-alice"));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(c, "3.1.0"));
        logic()->signInState = SIGN_IN_STATE_IDLE;
    }
    AppLogic* logic() { return core_.logic(); }
    void Settle()
    {
        const size_t before = log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!");
        core_.PostGuiEvent(50);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            { return log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!") > before; }));
    }
    void Internal(uint32_t number, const void* record, size_t size)
    {
        ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, number, record, size, logic()));
        Settle();
    }
    void Gui(uint32_t number, const void* record, size_t size)
    {
        core_.PostGuiEvent(number, record, size);
        Settle();
    }
    std::vector<AppLogicRecordedEvent> EventsOf(uint32_t number)
    {
        std::vector<AppLogicRecordedEvent> out;
        for (const AppLogicRecordedEvent& e : core_.recorder().Events())
            if (e.number == number)
                out.push_back(e);
        return out;
    }
    // The last queued request of a code; fails the test when there is none.
    AppFakePortalState::QueuedRequest Last(uint32_t code)
    {
        auto queued = AppFakePortal().QueuedOf(code);
        EXPECT_FALSE(queued.empty()) << code;
        return queued.empty() ? AppFakePortalState::QueuedRequest{} : queued.back();
    }
    template <typename T>
    void Answer(const AppFakePortalState::QueuedRequest& request, const T& reply)
    {
        AppFakePortalState::Answer(logic(), request, &reply, sizeof reply);
        Settle();
    }
    void HoldAccount(const char* entity)
    {
        std::lock_guard<std::mutex> guard(logic()->textLock);
        strcpy(logic()->selfAccountData.entityID, entity);
        logic()->hasSelfAccountData = true;
    }

    AppLogicTestCore core_;
    LogCapture log_;
};

TEST_F(AppLogicPortalTest, ResponseRecordsOfAnotherSizeOrEventAreIgnored)
{
    using Callback = void (*)(AppLogic*, uint32_t, const void*, size_t);
    const Callback callbacks[] = {
        AppLogicSetMyAccountData,        AppLogicGenerateAuthenticationTokenResponse,
        AppLogicGetPortalPrefixResponse, AppLogicGetPortalFeaturesResponse,
        AppLogicLinkEndPointResponse,    AppLogicLockRoomResponse,
        AppLogicUnlockRoomResponse,      AppLogicConferenceControlResponse,
        AppLogicPortalServiceResponse,
    };
    std::vector<uint8_t> bytes(sizeof(NabroClientPrivateSoapOutEventSearch) + 8, 0);
    const uint32_t code = NABRO_CLIENT_PRIVATE_SOAP_CONTROL_AUDIO_SERVER_ALL;
    memcpy(bytes.data(), &code, sizeof code);
    for (Callback callback : callbacks)
        for (size_t size : {size_t{0}, size_t{3}, bytes.size()})
        {
            std::thread([&] { callback(logic(), kPortalTestReply, bytes.data(), size); }).join();
            std::thread([&] { callback(logic(), 2300, bytes.data(), size); }).join();
        }
    Settle();
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
        EXPECT_EQ(e.number, NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE) << e.number;
    EXPECT_TRUE(AppFakePortal().Queued().empty());
    EXPECT_FALSE(logic()->hasSelfAccountData.load());
    // The browser-based link answer without a record or of another event says so.
    AppLogicBrowserBasedLinkEndpointResponse(logic(), 2300, bytes.data(), 20);
    AppLogicBrowserBasedLinkEndpointResponse(logic(), kPortalTestReply, nullptr, 0);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Invalid state to handle"), 2u);
}

TEST_F(AppLogicPortalTest, StatusUpWaitsForTheAccountRecord)
{
    const uint8_t up = 1;
    Internal(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &up, 1);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS), 0u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Sending portal communication status (1) with token = 1 is delayed until "
                         "enity id is retrieved"),
              1u);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Retrieving portal features"), 1u);
    EXPECT_EQ(AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES).size(), 1u);
    const auto myAccount = Last(NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT);
    EXPECT_EQ(myAccount.portal, "https://portal.test/services/");
    EXPECT_EQ(myAccount.user, "alice");
    EXPECT_EQ(myAccount.password, "pw-alice");

    // A refused account answer only warns; the account record sends the held status once.
    NabroClientPrivateSoapOutEventEntity reply{};
    reply.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT;
    reply.result = 1001;
    Answer(myAccount, reply);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "SOAP request to self account data is failed"), 1u);
    reply.result = 1000;
    strcpy(reply.entity.entityID, "ent-42");
    Answer(myAccount, reply);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Starting to cache my contacts"), 1u);
    EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheSendRequest"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Saved my account data"), 1u);
    auto sent = EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{1, 1}));
    char entity[129];
    AppLogicGetMyEntityId(logic(), entity, sizeof entity);
    EXPECT_STREQ(entity, "ent-42");
    // A second record is no first record: no new caching.
    Answer(myAccount, reply);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Starting to cache my contacts"), 1u);
}

TEST_F(AppLogicPortalTest, TokenFlagFollowsThePortalVersion)
{
    HoldAccount("ent-1");
    struct Row
    {
        const char* version;
        uint8_t tokens;
    };
    const Row rows[] = {{"2.0.7", 0}, {"2.1.0", 0}, {"2.2.9", 0}, {"2.3", 0},
                        {"2.3.5", 0}, {"3.1.0", 1}, {"", 1}};
    for (const Row& row : rows)
    {
        ASSERT_TRUE(AppConfigurationSetPortalVersion(core_.configuration(), row.version));
        const uint8_t up = 1;
        Internal(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &up, 1);
        auto sent = EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().payload, (std::vector<uint8_t>{1, row.tokens})) << row.version;
    }
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Starting cache for my contacts"), std::size(rows));
    // Down: {0, 0}; in a guest session or without a manager address nothing.
    const uint8_t down = 0;
    Internal(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &down, 1);
    EXPECT_EQ(EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS).back().payload,
              (std::vector<uint8_t>{0, 0}));
    EXPECT_FALSE(logic()->portalCommunicationUp.load());
    const size_t sent = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS);
    ASSERT_TRUE(AppConfigurationSetServerAddress(core_.configuration(), ""));
    Internal(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &down, 1);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS), sent);
}

TEST_F(AppLogicPortalTest, CertificateLoginWithoutTokenHoldsTheStatus)
{
    logic()->loginType = 4;
    logic()->portalCommunicationUp = true;
    NabroClientPortalEntity account{};
    strcpy(account.entityID, "ent-7");
    Internal(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, &account, sizeof account);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Delaying sending portal communication status as we are in Cac mode and "
                         "have not received token"),
              1u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS), 0u);
    ASSERT_TRUE(AppConfigurationSetAuthToken(core_.configuration(), "tok"));
    Internal(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, &account, sizeof account);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS), 1u);
    // While a login runs the account record starts no caching.
    logic()->hasSelfAccountData = false;
    logic()->signInState = SIGN_IN_STATE_LINKING;
    Internal(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, &account, sizeof account);
    EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheSendRequest"), 1u);
}

TEST_F(AppLogicPortalTest, FeatureListsAndLookups)
{
    ASSERT_TRUE(AppConfigurationDisableNabroProxyTls(core_.configuration()));
    const auto list = PortalTestFeatures({{1, 1}, {6, 1}, {12, 1}, {20, 1}, {0, 0}});
    std::thread([&] { AppLogicSetPortalFeatures(logic(), &list); }).join();
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "ListPortalFeature for guest=0"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "...PortalFeature: (6,  TLS_TUNNELING) = 1"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "...PortalFeature: (20,  Unknown) = 1"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, ".........."), 1u);
    EXPECT_TRUE(AppConfigurationIsNabroProxyTlsEnabled(core_.configuration()));
    auto ui = EventsOf(NABRO_CLIENT_OUT_EVENT_UNNAMED_2715);
    ASSERT_EQ(ui.size(), 1u);
    const auto sent = PortalTestRecordOf<NabroClientPortalFeatureList>(ui[0]);
    EXPECT_EQ(sent.count, 5u);
    EXPECT_EQ(sent.features[3].feature, 16u);
    EXPECT_EQ(sent.features[2].feature, 12u);
    // The request gives the same record.
    NabroClientPortalFeatureList asked{};
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_PORTAL_FEATURES, &asked, sizeof asked,
                                   logic()),
              0u);
    EXPECT_EQ(memcmp(&asked, &sent, sizeof asked), 0);
    // TLS tunnelling off clears the key again.
    const auto withoutTls = PortalTestFeatures({{6, 0}, {11, 1}});
    AppLogicSetPortalFeatures(logic(), &withoutTls);
    EXPECT_FALSE(AppConfigurationIsNabroProxyTlsEnabled(core_.configuration()));

    // Lookups: 1 the user's list, 2 the guest's, other the session's.
    EXPECT_EQ(LogicGetCdrVersionState(logic(), 1), 2u);
    EXPECT_EQ(LogicGetCdrVersionState(logic(), 2), 1u);  // not received
    EXPECT_FALSE(LogicIsEndpointDetailsEnabled(logic(), 2));
    const auto guest = PortalTestFeatures({{12, 1}, {11, 0}});
    AppLogicSetGuestPortalFeatures(logic(), &guest);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "ListPortalFeature for guest=1"), 1u);
    EXPECT_TRUE(LogicIsEndpointDetailsEnabled(logic(), 2));
    EXPECT_FALSE(LogicIsEndpointDetailsEnabled(logic(), 1));
    EXPECT_FALSE(LogicIsEndpointDetailsEnabled(logic(), 0));
    logic()->currentSignIn.guestLogin = 1;
    EXPECT_TRUE(LogicIsEndpointDetailsEnabled(logic(), 7));
    EXPECT_EQ(LogicGetCdrVersionState(logic(), 0), 1u);
    logic()->currentSignIn.guestLogin = 0;
    EXPECT_EQ(PortalFeatureToUi(15), 15u);
    EXPECT_EQ(PortalFeatureToUi(16), 16u);
    EXPECT_EQ(PortalFeatureToUi(4000), 16u);
}

TEST_F(AppLogicPortalTest, FeaturesAnswerPrefixAndEndpointDetails)
{
    logic()->loginType = 4;
    NabroClientPrivateSoapOutEventGetPortalFeatures reply{};
    reply.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES;
    reply.result = 1000;
    struct Row
    {
        std::initializer_list<std::pair<uint32_t, uint8_t>> features;
        size_t prefixRequests;
        size_t detailRequests;
    };
    const Row rows[] = {
        {{{1, 0}, {12, 0}}, 0, 0},  // scheduled rooms off: never the prefix
        {{{1, 1}, {12, 1}}, 1, 1},
        {{{12, 0}}, 1, 0},  // absent counts as on
    };
    for (const Row& row : rows)
    {
        AppFakePortal().Reset();
        const auto list = PortalTestFeatures(row.features);
        AppLogicSetPortalFeatures(logic(), &list);
        reply.featureList = list;
        std::thread(
            [&]
            { AppLogicGetPortalFeaturesResponse(logic(), kPortalTestReply, &reply, sizeof reply); })
            .join();
        EXPECT_EQ(AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX).size(),
                  row.prefixRequests);
        EXPECT_EQ(AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS).size(),
                  row.detailRequests);
    }
    EXPECT_EQ(
        log_.Count(RUX_LOG_DEBUG, "Scheduled room is disabled - so not retrieving portal prefix"),
        1u);
    // Outside the certificate login the prefix is never asked for.
    logic()->loginType = 1;
    AppFakePortal().Reset();
    std::thread(
        [&] { AppLogicGetPortalFeaturesResponse(logic(), kPortalTestReply, &reply, sizeof reply); })
        .join();
    EXPECT_TRUE(AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX).empty());

    // The prefix answer: stored and reported, or the failure with an empty prefix.
    logic()->loginType = 4;
    LogicRequestPortalPrefix(logic());
    const auto prefixRequest = Last(NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX);
    NabroClientPrivateSoapOutEventPortalPrefix prefix{};
    prefix.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX;
    prefix.result = 1000;
    strcpy(prefix.portalPrefix, "77");
    Answer(prefixRequest, prefix);
    prefix.result = 1002;
    Answer(prefixRequest, prefix);
    auto sent = EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_PREFIX);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size, 24u);
    EXPECT_EQ(PortalTestWords(sent[0], 1)[0], 1000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].payload.data() + 4), "77");
    EXPECT_EQ(PortalTestWords(sent[1], 1)[0], 1002u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[1].payload.data() + 4), "");
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Portal Prefix 77 is updated"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Failed to retrieve Portal Prefix. Reason = 1002"), 1u);
    // A known prefix is not asked for again.
    AppFakePortal().Reset();
    std::thread(
        [&] { AppLogicGetPortalFeaturesResponse(logic(), kPortalTestReply, &reply, sizeof reply); })
        .join();
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Portal Prefix 77 is valid"), 1u);
    EXPECT_TRUE(AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX).empty());
}

TEST_F(AppLogicPortalTest, TokenAnswerAndTheInvalidationOfOtherTokens)
{
    NabroClientPrivateSoapOutEventAuthToken reply{};
    reply.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN;
    HoldAccount("ent-1");
    struct Row
    {
        const char* version;
        uint32_t result;
        size_t invalidations;
        uint8_t status;
    };
    const Row rows[] = {{"3.0.1", 1000, 0, 1},
                        {"2.1.4", 1000, 0, 1},
                        {"2.3.5", 1000, 0, 1},
                        {"4.0.0", 1000, 1, 1},
                        {"4.0.0", 1019, 1, 0}};
    for (const Row& row : rows)
    {
        AppFakePortal().Reset();
        ASSERT_TRUE(AppConfigurationSetPortalVersion(core_.configuration(), row.version));
        LogicRequestGenerateAuthToken(logic());
        reply.result = row.result;
        Answer(Last(NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN), reply);
        const auto invalidations =
            AppFakePortal().QueuedOf(NABRO_CLIENT_PRIVATE_SOAP_LOGOUT_ALL_OTHER_SESSIONS);
        EXPECT_EQ(invalidations.size(), row.invalidations) << row.version;
        if (!invalidations.empty())
        {
            EXPECT_EQ(invalidations[0].user, "alice");
            EXPECT_EQ(invalidations[0].password, "pw-alice");
            EXPECT_EQ(invalidations[0].sender, nullptr);
        }
        EXPECT_EQ(logic()->portalCommunicationUp.load(), row.status == 1) << row.version;
    }
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Older portal version and therefore not attempting to invalidate other "
                         "tokens"),
              3u);
}

TEST_F(AppLogicPortalTest, LinkStatusRestartsTheManagerConnection)
{
    NabroClientPrivateSoapOutEventEntity reply{};
    reply.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT;
    reply.result = 1000;
    ASSERT_TRUE(LogicReconnectSignedInUser(logic()));
    const auto link = Last(NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT);
    // Without a manager identity the restart fails.
    Answer(link, reply);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201400), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Restart NM connection after End point linked is failed"),
              1u);
    ASSERT_TRUE(AppConfigurationSetNabroManagerId(core_.configuration(), "nm-1"));
    reply.result = 1001;  // the status is not read
    Answer(link, reply);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Restarted NM connection after End point is linked"), 1u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201400), 1u);
    logic()->currentSignIn.guestLogin = 1;
    Answer(link, reply);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "End point is linked after returning from guest - but state changed to "
                         "guest login again!"),
              1u);
    logic()->currentSignIn.guestLogin = 0;
}

TEST_F(AppLogicPortalTest, PortalHistoryKeepsFiveNewestFirst)
{
    auto history = [&]
    {
        AppPortalHistory h{};
        EXPECT_EQ(
            AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_PORTAL_HISTORY, &h, sizeof h, logic()),
            0u);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < h.count; ++i) out.push_back(h.entries[i]);
        return out;
    };
    AppPortalHistory five{};
    for (int i = 0; i < 5; ++i)
        snprintf(five.entries[i], sizeof five.entries[i], "portal=https://p%d.test&un=u%d", i, i);
    five.count = 7;  // more than five: five are taken
    ASSERT_EQ(
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_PORTAL_HISTORY, &five, sizeof five, logic()),
        0u);
    ASSERT_EQ(history().size(), 5u);
    struct
    {
        char portal[257];
        char user[128];
    } pair{};
    auto update = [&](const char* portal, const char* user)
    {
        memset(&pair, 0, sizeof pair);
        strcpy(pair.portal, portal);
        strcpy(pair.user, user);
        ASSERT_TRUE(AppLogicSendEventUpdatePortalHistory(logic(), &pair, sizeof pair));
        Settle();
    };
    update("https://new.test/services/", "nina");
    EXPECT_EQ(history(), (std::vector<std::string>{
                             "portal=https://new.test&un=nina", "portal=https://p0.test&un=u0",
                             "portal=https://p1.test&un=u1", "portal=https://p2.test&un=u2",
                             "portal=https://p3.test&un=u3"}));
    const std::string before = core_.ReadConfigXml();
    update("https://new.test/services/", "nina");  // already first: nothing stored
    EXPECT_EQ(core_.ReadConfigXml(), before);
    update("https://p2.test/services/", "u2");  // further down: to the front
    EXPECT_EQ(history(), (std::vector<std::string>{
                             "portal=https://p2.test&un=u2", "portal=https://new.test&un=nina",
                             "portal=https://p0.test&un=u0", "portal=https://p1.test&un=u1",
                             "portal=https://p3.test&un=u3"}));
    update("portal-without-services", "x");
    EXPECT_EQ(history()[0], "portal=&un=x");
    Internal(APP_UPDATE_PORTAL_HISTORY, nullptr, 0);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "LogicProcessUpdatePortalHistory: Invalid paramaters"),
              1u);
    // Another size: 2 and the size error.
    for (uint32_t request :
         {NABRO_CLIENT_REQUEST_GET_PORTAL_HISTORY, NABRO_CLIENT_REQUEST_SET_PORTAL_HISTORY})
        EXPECT_EQ(AppLogicOnGuiRequest(request, &five, sizeof five - 4, logic()), 2u);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Parameter size is invalid!"), 2u);
}

TEST_F(AppLogicPortalTest, RoomSettingsTable)
{
    struct Record
    {
        uint32_t requestId;
        uint32_t roomKind;
        uint32_t setting;
        char text[17];
    };
    struct Row
    {
        uint32_t roomKind, setting;
        bool entity, joined;
        uint32_t request;  // 0: refused
        const char* warning;
    };
    const Row rows[] = {
        {1, 1, true, false, NABRO_CLIENT_PRIVATE_SOAP_LOCK_ROOM, nullptr},
        {1, 2, true, false, NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_ROOM, nullptr},
        {2, 1, false, true, NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM, nullptr},
        {2, 2, false, true, NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_CURRENT_ROOM, nullptr},
        {1, 3, true, false, 0, "Unsupported room setting identification = 3"},
        {1, 1, false, false, 0,
         "Ignoring the request to change default room setting because the entity ID is unknown"},
        {2, 1, true, false, 0,
         "Ignoring the request to change currect active room setting received in state = 0"},
        {2, 4, true, true, 0, "Unsupported room setting identification = 4"},
        {3, 1, true, true, 0, "Unsupported room type identification = 3"},
    };
    uint32_t id = 100;
    for (const Row& row : rows)
    {
        AppFakePortal().Reset();
        logic()->hasSelfAccountData = false;
        if (row.entity)
            HoldAccount("room-owner");
        logic()->callState = row.joined ? APP_STATE_JOINED : APP_STATE_IDLE;
        Record record{++id, row.roomKind, row.setting, "1234"};
        const size_t results =
            core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS_RESULT);
        Gui(NABRO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, &record, sizeof record);
        if (row.request == 0)
        {
            EXPECT_TRUE(AppFakePortal().Queued().empty()) << id;
            EXPECT_EQ(log_.Count(RUX_LOG_WARNING, row.warning), 1u) << row.warning;
            auto sent = EventsOf(NABRO_CLIENT_OUT_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS_RESULT);
            ASSERT_EQ(sent.size(), results + 1);
            EXPECT_EQ(PortalTestWords(sent.back(), 3),
                      (std::vector<uint32_t>{id, row.setting, 1025}));
            continue;
        }
        const auto request = Last(row.request);
        EXPECT_EQ(request.requestId, id);
        EXPECT_EQ(request.pin, "1234");
        EXPECT_EQ(request.roomId, row.roomKind == 1 ? "room-owner" : "");
        EXPECT_EQ(request.user, "alice");
        EXPECT_EQ(request.password, "pw-alice");
        // The portal's answer maps back to the setting.
        NabroClientPrivateSoapOutEventResult reply{};
        reply.head.requestCode = row.request;
        reply.head.requestId = id;
        reply.result = 1000 + row.setting;
        Answer(request, reply);
        auto sent = EventsOf(NABRO_CLIENT_OUT_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS_RESULT);
        ASSERT_EQ(sent.size(), results + 1);
        EXPECT_EQ(PortalTestWords(sent.back(), 3),
                  (std::vector<uint32_t>{id, row.setting, 1000 + row.setting}));
    }
    logic()->callState = APP_STATE_IDLE;
}

TEST_F(AppLogicPortalTest, ConferenceControlTable)
{
    struct Record
    {
        uint32_t requestId;
        uint32_t command;
        char pin[17];
        char conference[129];
    };
    struct Row
    {
        uint32_t command;
        uint32_t type;
        uint8_t on;
        const char* line;
    };
    const Row rows[] = {
        {1, 76, 0, "Request received from application to drop all participants from conference"},
        {2, 77, 1,
         "Request received from application to server mute all participants of conference"},
        {3, 77, 0,
         "Request received from application to server unmute all participants of conference"},
        {4, 78, 0,
         "Request received from application to client mute (silence) all participants of "
         "conference"},
        {5, 79, 1,
         "Request received from application to trun on server privacy for all participants of "
         "conference"},
        {6, 79, 0,
         "Request received from application to trun off server privacy for all participants of "
         "conference"},
        {7, 80, 0,
         "Request received from application to turn on user controllable privacy for all "
         "participants of conference"},
    };
    uint32_t id = 500;
    for (const Row& row : rows)
    {
        AppFakePortal().Reset();
        Record record{++id, row.command, "9876", "conf-1"};
        Gui(NABRO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, &record, sizeof record);
        EXPECT_EQ(log_.Count(RUX_LOG_INFO, row.line), 1u) << row.command;
        const auto request = Last(row.type);
        ASSERT_EQ(request.record.size(), sizeof(NabroClientPrivateSoapInEventConferenceControl));
        NabroClientPrivateSoapInEventConferenceControl sent;
        memcpy(&sent, request.record.data(), sizeof sent);
        EXPECT_EQ(sent.head.requestId, id);
        EXPECT_EQ(sent.flag, row.on);
        EXPECT_STREQ(sent.moderatorPIN, "9876");
        EXPECT_STREQ(sent.conferenceID, "conf-1");
        EXPECT_EQ(request.user, "alice");
        // The answer: the on byte (77, 79) decides the command; the result follows it.
        const size_t before = core_.recorder().Count(
            NABRO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS_RESULT);
        if (row.type == 77 || row.type == 79)
        {
            NabroClientPrivateSoapOutEventMute reply{};
            reply.head = {row.type, 0, 200, id};
            reply.muteState = row.on;
            reply.result = 1000 + row.command;
            Answer(request, reply);
        }
        else
        {
            NabroClientPrivateSoapOutEventResult reply{};
            reply.head = {row.type, 0, 200, id};
            reply.result = 1000 + row.command;
            Answer(request, reply);
        }
        auto results = EventsOf(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS_RESULT);
        ASSERT_EQ(results.size(), before + 1);
        EXPECT_EQ(PortalTestWords(results.back(), 3),
                  (std::vector<uint32_t>{id, row.command, 1000 + row.command}));
    }
    // An unknown command answers at once; an answer of another type gives 1001.
    AppFakePortal().Reset();
    Record unknown{9, 8, "", ""};
    Gui(NABRO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, &unknown, sizeof unknown);
    EXPECT_TRUE(AppFakePortal().Queued().empty());
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                         "Ignoring unknown control command (8) is in control meeting request."),
              1u);
    EXPECT_EQ(
        PortalTestWords(
            EventsOf(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS_RESULT).back(), 3),
        (std::vector<uint32_t>{9, 8, 1001}));
    NabroClientPrivateSoapOutEventResult other{};
    other.head = {33, 0, 200, 77};
    other.result = 1000;
    std::thread(
        [&] { AppLogicConferenceControlResponse(logic(), kPortalTestReply, &other, sizeof other); })
        .join();
    EXPECT_EQ(
        PortalTestWords(
            EventsOf(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS_RESULT).back(), 3),
        (std::vector<uint32_t>{77, 0, 1001}));
}

TEST_F(AppLogicPortalTest, PortalServiceTable)
{
    NabroClientPrivateSoapInEventDirectCall call{};
    call.head = {0, 31};
    call.kind = 1;
    strcpy(call.entityID, "bob");
    call.options = {1, 0, 1};
    Gui(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, &call, sizeof call);
    const auto direct = Last(NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL);
    NabroClientPrivateSoapInEventDirectCall queued;
    ASSERT_EQ(direct.record.size(), sizeof queued);
    memcpy(&queued, direct.record.data(), sizeof queued);
    EXPECT_EQ(queued.head.requestCode, NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL);
    EXPECT_EQ(queued.head.requestId, 31u);
    EXPECT_STREQ(queued.entityID, "bob");
    EXPECT_EQ(direct.user, "alice");
    EXPECT_EQ(logic()->callState.load(), APP_STATE_WAIT_CALLING);
    Gui(NABRO_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
    EXPECT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }));
    EXPECT_TRUE(logic()->videoPrivacy.load());
    EXPECT_FALSE(logic()->micMuted.load());
    EXPECT_TRUE(logic()->speakerMuted.load());
    EXPECT_EQ(
        log_.Count(RUX_LOG_INFO,
                   "Request to make a direct call with Privacy On local mic unmuted and local "
                   "speaker muted"),
        1u);

    NabroClientPrivateSoapInEventSearch search{};
    search.head = {1, 32};
    strcpy(search.query, "bo");
    Gui(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, &search, sizeof search);
    const auto searched = Last(NABRO_CLIENT_PRIVATE_SOAP_SEARCH);
    ASSERT_EQ(searched.record.size(), sizeof search);
    EXPECT_STREQ(
        reinterpret_cast<const NabroClientPrivateSoapInEventSearch*>(searched.record.data())->query,
        "bo");
    NabroClientPrivateSoapInEvent other{5, 33};
    Gui(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, &other, sizeof other);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Unknown Portal service request of type :  (5)"), 1u);
    EXPECT_EQ(AppFakePortal().QueuedOf(84).size(), 1u);

    // The answers: 3000 with the service and its result in front.
    NabroClientPrivateSoapOutEventResult callReply{};
    callReply.head = {NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL, 0, 200, 31};
    callReply.result = 1000;
    Answer(direct, callReply);
    NabroClientPrivateSoapOutEventSearch searchReply{};
    searchReply.head = {NABRO_CLIENT_PRIVATE_SOAP_SEARCH, 0, 200, 32};
    searchReply.total = 1;
    searchReply.count = 1;
    searchReply.result = 1000;
    strcpy(searchReply.entities[0].entityID, "bob-id");
    Answer(searched, searchReply);
    auto sent = EventsOf(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size, sizeof(NabroClientPrivateSoapOutEventSearch));
    EXPECT_EQ(PortalTestWords(sent[0], 4), (std::vector<uint32_t>{0, 1000, 200, 31}));
    const auto found = PortalTestRecordOf<NabroClientPrivateSoapOutEventSearch>(sent[1]);
    EXPECT_EQ(PortalTestWords(sent[1], 8),
              (std::vector<uint32_t>{1, 1000, 200, 32, 1, 0, 1, 1000}));
    EXPECT_STREQ(found.entities[0].entityID, "bob-id");
    NabroClientPrivateSoapOutEventResult unknownReply{};
    unknownReply.head = {9, 0, 200, 1};
    std::thread(
        [&] {
            AppLogicPortalServiceResponse(logic(), kPortalTestReply, &unknownReply,
                                          sizeof unknownReply);
        })
        .join();
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Unknown Portal service response of type :  (9)"), 1u);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE), 3u);
}

TEST_F(AppLogicPortalTest, JoinRequestsCarryThePrivacyAndMuteChoices)
{
    struct Row
    {
        uint32_t code;
        size_t size;
        size_t optionsAt;
        const char* line;
    };
    const Row rows[] = {
        {5, sizeof(NabroClientPrivateSoapInEventJoin),
         offsetof(NabroClientPrivateSoapInEventJoin, options),
         "Request to join to conference with Privacy On local mic muted and local speaker unmuted"},
        {6, sizeof(NabroClientPrivateSoapInEventJoin),
         offsetof(NabroClientPrivateSoapInEventJoin, options),
         "Request to join to conference by name with Privacy On local mic muted and local speaker "
         "unmuted"},
        {7, sizeof(NabroClientPrivateSoapInEventStartMyConference),
         offsetof(NabroClientPrivateSoapInEventStartMyConference, options),
         "Request to join to users self default room with Privacy On local mic muted and local "
         "speaker unmuted"},
        {18, sizeof(NabroClientPrivateSoapInEventDirectCall),
         offsetof(NabroClientPrivateSoapInEventDirectCall, options),
         "Request to make a direct call with Privacy On local mic muted and local speaker unmuted"},
        {19, sizeof(NabroClientPrivateSoapInEventDirectCall),
         offsetof(NabroClientPrivateSoapInEventDirectCall, options),
         "Request to make a direct call by name with Privacy On local mic muted local speaker "
         "unmuted"},
        {56, sizeof(NabroClientPrivateSoapInEventJoinIpc),
         offsetof(NabroClientPrivateSoapInEventJoinIpc, options),
         "Request to join to IPC conference with Privacy On local mic muted and local speaker "
         "unmuted"},
        {57, sizeof(NabroClientPrivateSoapInEventRoomKey),
         offsetof(NabroClientPrivateSoapInEventRoomKey, options),
         "Request to join to guest link with Privacy On local mic muted and local speaker unmuted"},
        {58, sizeof(NabroClientPrivateSoapInEventRoomKey),
         offsetof(NabroClientPrivateSoapInEventRoomKey, options),
         "Request to join with room key with Privacy On local mic muted and local speaker "
         "unmuted"},
    };
    for (const Row& row : rows)
    {
        logic()->videoPrivacy = false;
        logic()->micMuted = false;
        logic()->speakerMuted = true;
        std::vector<uint8_t> record(row.size, 0);
        memcpy(record.data(), &row.code, 4);
        const uint8_t options[3] = {1, 1, 2};  // only 1 is on
        memcpy(record.data() + row.optionsAt, options, 3);
        LogicHandleSoapRequestForConference(logic(), record.data(), record.size());
        EXPECT_TRUE(logic()->videoPrivacy.load()) << row.code;
        EXPECT_TRUE(logic()->micMuted.load()) << row.code;
        EXPECT_FALSE(logic()->speakerMuted.load()) << row.code;
        EXPECT_EQ(log_.Count(RUX_LOG_INFO, row.line), 1u) << row.line;
        // A record too short for the choices changes nothing.
        logic()->micMuted = false;
        LogicHandleSoapRequestForConference(logic(), record.data(), row.optionsAt + 2);
        EXPECT_FALSE(logic()->micMuted.load()) << row.code;
    }
    // Other types are left alone, also through the private portal in-event.
    logic()->micMuted = false;
    NabroClientPrivateSoapInEventSearch search{};
    search.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SEARCH;
    memset(search.query, 1, sizeof search.query - 1);
    Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &search, sizeof search);
    EXPECT_FALSE(logic()->micMuted.load());
    NabroClientPrivateSoapInEventJoin join{};
    join.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE;
    join.options = {0, 1, 1};
    Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &join, sizeof join);
    EXPECT_TRUE(logic()->micMuted.load());
    EXPECT_TRUE(logic()->speakerMuted.load());
    EXPECT_FALSE(logic()->videoPrivacy.load());
    // START_MY_MEETING goes to the door's own request with the session and applies its choices.
    NabroClientPrivateSoapInEventStartMyConference start{};
    start.head.requestId = 12;
    start.options = {1, 0, 0};
    Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, &start, sizeof start);
    const auto own = Last(NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE);
    EXPECT_EQ(own.requestId, 12u);
    EXPECT_EQ(own.portal, "https://portal.test/services/");
    EXPECT_EQ(own.password, "pw-alice");
    EXPECT_TRUE(logic()->videoPrivacy.load());
    EXPECT_FALSE(logic()->micMuted.load());
}

TEST_F(AppLogicPortalTest, StatusRequests)
{
    // Communication status: manager bytes by connection kind, call bytes only when joined.
    struct Row
    {
        uint32_t manager, kind;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {{MANAGER_STATE_INACTIVE, 4, {0, 0, 0, 0, 0, 0}},
                        {MANAGER_STATE_REGISTERED, 1, {1, 0, 0, 0, 0, 0}},
                        {MANAGER_STATE_ACTIVE, 2, {1, 1, 0, 0, 0, 0}},
                        {MANAGER_STATE_ACTIVE, 3, {1, 0, 1, 0, 0, 0}},
                        {MANAGER_STATE_REGISTERED, 4, {1, 1, 1, 0, 0, 0}}};
    for (const Row& row : rows)
    {
        logic()->managerState = row.manager;
        logic()->emcpConnectionKind = row.kind;
        std::vector<uint8_t> out(6, 9);
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, out.data(),
                                       out.size(), logic()),
                  0u);
        EXPECT_EQ(out, row.bytes) << row.kind;
        uint32_t state = 9;
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_ENDPOINT_STATUS, &state,
                                       sizeof state, logic()),
                  0u);
        EXPECT_EQ(state, row.manager);
    }
    uint8_t seven[7];
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, seven,
                                   sizeof seven, logic()),
              2u);
    // Secure connection: the stored secured flag and the certificate exception.
    ASSERT_TRUE(AppConfigurationSetEmcpSecured(core_.configuration(), 1));
    ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(core_.configuration(),
                                                        "https://portal.test/services/;alice"));
    struct
    {
        uint32_t secured;
        char exception[385];
    } secure{};
    static_assert(sizeof secure == 392);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_SECURE_CONNECTION, &secure,
                                   sizeof secure, logic()),
              0u);
    EXPECT_EQ(secure.secured, 1u);
    EXPECT_STREQ(secure.exception, "https://portal.test/services/;alice");
    // Own account record: the flag, then the record.
    std::vector<uint8_t> account(1 + sizeof(NabroClientPortalEntity), 7);
    NabroClientPrivateRequestEnvelope envelope{};
    envelope.requestType = NABRO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA;
    envelope.data = account.data();
    envelope.dataSize = account.size();
    ASSERT_EQ(
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope, logic()),
        0u);
    EXPECT_EQ(account[0], 0);
    HoldAccount("ent-9");
    ASSERT_EQ(
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope, logic()),
        0u);
    EXPECT_EQ(account[0], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(account.data() + 1), "ent-9");
}
}  // namespace
