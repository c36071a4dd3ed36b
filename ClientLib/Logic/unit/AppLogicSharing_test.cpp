// Sharing against the framework stand-in: the local screen and window share, the remote window
// share shown, the sharable-window allow list and the send and receive limits.

#include "AppLogicSharing.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeDevices.h"
#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicFramework.h"
#include "AppLogicInfoRequests.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxLogCapture.h"
#include "RuxRemoteParticipant.h"
#include "RuxSource.h"
#include "RuxTestClock.h"
#include "RuxUri.h"

namespace
{
// A remote participant of the stand-in offering one window share.
struct AppLogicSharingPeer
{
    RuxRemoteParticipant participant;
    RuxVector_RuxRemoteSource sources;

    explicit AppLogicSharingPeer(const std::string& uriText, const std::string& name)
    {
        RuxVector_RuxSource descriptions;
        RuxVector_RuxSourceConstructDefault(&descriptions, RuxAllocatorGetDefault());
        RuxSource source;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_APPLICATION, 3, RuxAllocatorGetDefault());
        RuxSourceSetNameCStr(&source, "Share");
        RuxVector_RuxSourcePushBack(&descriptions, &source);
        RuxSourceDestruct(&source);
        RuxUri uri;
        EXPECT_NE(RuxUriConstructCStr(&uri, uriText.c_str(), RuxAllocatorGetDefault()), nullptr);
        RuxRemoteParticipantConstruct(&participant, name.c_str(), &uri, &descriptions, nullptr,
                                      nullptr, RuxAllocatorGetDefault());
        RuxUriDestruct(&uri);
        RuxVector_RuxSourceDestruct(&descriptions);
        RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        RuxRemoteParticipantTakeRemoteSources(&participant, &sources);
    }
    ~AppLogicSharingPeer()
    {
        RuxVector_RuxRemoteSourceDestruct(&sources);
        RuxRemoteParticipantDestruct(&participant);
    }
    RuxRemoteSource* Share() { return RuxVector_RuxRemoteSourceAt(&sources, 0); }
};

std::string AppLogicSharingUri(int i)
{
    return "scip:s" + std::to_string(i) + "@127.0.0.1";
}

class AppLogicSharingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeFrameworkSetUp();
        logic()->guiWindow = 0;
    }
    void TearDown() override
    {
        DestroyRuxAppObj(logic());
        AppFakeFrameworkTearDown();
    }
    AppLogic* logic() { return core_.logic(); }
    void Joined()
    {
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        logic()->callState = APP_STATE_JOINED;
    }
    void Peers(int n)
    {
        peers_.clear();
        AppFakeSharing().windowShares.clear();
        for (int i = 0; i < n; ++i)
        {
            peers_.push_back(std::make_unique<AppLogicSharingPeer>(AppLogicSharingUri(i),
                                                                   "Name " + std::to_string(i)));
            AppFakeSharing().windowShares.push_back(peers_.back()->Share());
        }
    }
    uint32_t PrivateRequest(uint32_t type, void* data, size_t size, uint64_t index = 0)
    {
        NabroClientPrivateRequestEnvelope envelope{type, data, size, index};
        return AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope,
                                    logic());
    }
    // The share shown (mode 1) by the last request, by URI; "" for none.
    std::string Shown(size_t mark)
    {
        std::string shown;
        const auto& modes = AppFakeSharing().shareModes;
        for (size_t i = mark; i < modes.size(); ++i)
            if (modes[i].second == 1)
                shown = modes[i].first;
        return shown;
    }

    AppLogicTestCore core_;
    LogCapture log_;
    std::vector<std::unique_ptr<AppLogicSharingPeer>> peers_;
};

TEST_F(AppLogicSharingTest, ScreenAndWindowSharesStartStopAndReportFailures)
{
    Joined();
    ASSERT_TRUE(AppConfigurationSetDesktopShareFps(core_.configuration(), 7));
    ASSERT_TRUE(AppConfigurationSetWindowShareFps(core_.configuration(), 11));
    Share(logic(), 2, 1, "screen1");
    EXPECT_TRUE(logic()->sharingActive.load());
    EXPECT_NE(logic()->sharedScreen, nullptr);
    EXPECT_EQ(AppFakeSharing().desktopShareFps, 7u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Local share for screen started"), 1u);
    // A window share stops the screen share first.
    Share(logic(), 1, 0x4200001, "");
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Screen share stopped"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Local share for application window started"), 1u);
    EXPECT_EQ(AppFakeSharing().windowShareFps, 11u);
    EXPECT_EQ(AppFakeSharing().shareCalls,
              (std::vector<std::string>{"screen screen1", "window 69206017 windowName"}));
    EXPECT_EQ(logic()->sharedScreen, nullptr);
    EXPECT_TRUE(logic()->sharingActive.load());

    // UNSHARE through the dispatcher: the window share ends, END_PROCESSING {601, 0}.
    ASSERT_TRUE(core_.StartEvents());
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_UNSHARE);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_END_PROCESSING) == 1; }));
    core_.StopEvents();
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Application window share stopped"), 1u);
    EXPECT_FALSE(logic()->sharingActive.load());
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_END_PROCESSING)
        {
            uint32_t words[2];
            ASSERT_EQ(e.payload.size(), sizeof words);
            memcpy(words, e.payload.data(), sizeof words);
            EXPECT_EQ(words[0], 601u);
            EXPECT_EQ(words[1], 0u);
        }
    // The receive limit is applied again after each start and stop.
    EXPECT_EQ(AppFakeSharing().receiveBandwidths.size(), 4u);

    // Failed starts: the ERROR, user message 33, no share.
    const size_t messages = core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE);
    AppFakeSharing().failWindowShare = true;
    Share(logic(), 1, 5, "");
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "RuxAppCapturerStartWindowShare() returned error!"), 1u);
    Share(logic(), 2, 1, "no-such-screen");
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "RuxAppCapturerStartScreenShare() returned error!"), 1u);
    EXPECT_FALSE(logic()->sharingActive.load());
    EXPECT_EQ(logic()->sharedScreen, nullptr);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE), messages + 2);
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_USER_MESSAGE)
        {
            NabroClientOutEventUserMessage m;
            ASSERT_EQ(e.payload.size(), sizeof m);
            memcpy(&m, e.payload.data(), sizeof m);
            EXPECT_EQ(m.messageType, 33u);
        }

    // Outside a joined call nothing starts.
    logic()->callState = APP_STATE_JOINING;
    AppFakeSharing().failWindowShare = false;
    Share(logic(), 1, 5, "");
    EXPECT_FALSE(logic()->sharingActive.load());
}

// Each share start and stop tells the renderer the encode pixel rate with the share now running,
// so the decode budget follows the share; a failed start leaves the budget alone.
TEST_F(AppLogicSharingTest, ShareStartsAndStopsRecomputeThePixelBudget)
{
    using Call = AppFakeFrameworkObjects::PixelRateCall;
    auto calls = [] { return AppFakeFrameworkGetObjects().pixelRateCalls; };
    auto same = [](const Call& a, const Call& b)
    {
        return a.rate == b.rate && a.limited == b.limited && a.screenShare == b.screenShare &&
               a.appShare == b.appShare;
    };
    Joined();
    RuxAppCapturerEncodeInfo info{};
    info.encodeWidth = 640;
    info.encodeHeight = 360;
    info.encodeRate = 30;
    AppFakeFrameworkSetPixelRateInfo(&info);
    const uint32_t rate = 640 * 360 * 30;
    const size_t before = calls().size();
    Share(logic(), 2, 1, "screen1");
    ASSERT_EQ(calls().size(), before + 1);
    EXPECT_TRUE(same(calls().back(), Call{rate, false, true, false}));
    // The window share stops the screen share first: two recomputations.
    Share(logic(), 1, 0x4200001, "");
    ASSERT_EQ(calls().size(), before + 3);
    EXPECT_TRUE(same(calls()[before + 1], Call{rate, false, false, false}));
    EXPECT_TRUE(same(calls()[before + 2], Call{rate, false, false, true}));
    Unshare(logic());
    ASSERT_EQ(calls().size(), before + 4);
    EXPECT_TRUE(same(calls().back(), Call{rate, false, false, false}));
    // A failed start changes nothing.
    AppFakeSharing().failWindowShare = true;
    Share(logic(), 1, 5, "");
    EXPECT_EQ(calls().size(), before + 4);
    AppFakeFrameworkSetPixelRateInfo(nullptr);
}

TEST_F(AppLogicSharingTest, WindowShareRequestsChooseTheShareShown)
{
    AppWindowSharesRecord record;
    memset(&record, 0, sizeof record);
    auto set = [&](uint32_t type)
    {
        record.requestType = type;
        return AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_WINDOW_SHARES, &record, sizeof record,
                                    logic());
    };
    // Outside a conference: zeros and 1; another size: 2.
    record.numShares = record.currentShare = record.newShare = 5;
    EXPECT_EQ(set(0), 1u);
    EXPECT_EQ(record.numShares + record.currentShare + record.newShare, 0u);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_WINDOW_SHARES, &record,
                                   sizeof record - 1, logic()),
              2u);
    Joined();

    Peers(45);
    EXPECT_EQ(set(0), 0u);
    EXPECT_EQ(record.numShares, 39u);
    EXPECT_STREQ(record.uris[1], AppLogicSharingUri(0).c_str());
    EXPECT_STREQ(record.names[39], "Name 38");
    EXPECT_EQ(record.currentShare, 0u);

    Peers(3);
    struct Row
    {
        const char* what;
        uint32_t type;
        uint32_t current, newShare;
        const char* eventUri;
        uint32_t expectCurrent, expectNew;
        int shown;  // index of the share shown, -1 none
        bool eventCleared;
    } rows[] = {
        {"switch to share 2", 1, 0, 2, "", 2, 0, 1, false},
        {"next after 2", 2, 2, 0, "", 3, 0, 2, false},
        {"next after the last switches off", 2, 3, 0, "", 0, 0, -1, false},
        {"event of another share keeps the current", 3, 2, 0, "scip:x@127.0.0.1", 2, 0, -1, false},
        {"event of the current share shows it", 3, 2, 0, "scip:s1@127.0.0.1", 2, 0, 1, true},
        {"query", 0, 3, 0, "", 3, 0, -1, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        set(0);  // the URIs as listed
        record.currentShare = row.current;
        record.newShare = row.newShare;
        snprintf(record.eventUri, sizeof record.eventUri, "%s", row.eventUri);
        const size_t mark = AppFakeSharing().shareModes.size();
        EXPECT_EQ(set(row.type), 0u);
        EXPECT_EQ(record.currentShare, row.expectCurrent);
        EXPECT_EQ(record.newShare, row.expectNew);
        EXPECT_EQ(Shown(mark), row.shown < 0 ? "" : AppLogicSharingUri(row.shown));
        EXPECT_EQ(record.eventUri[0] == '\0', row.eventCleared || row.eventUri[0] == '\0');
    }
    // A target that is no longer listed clears both numbers.
    set(0);
    record.newShare = 3;
    Peers(2);
    record.currentShare = 1;
    EXPECT_EQ(set(1), 0u);
    EXPECT_EQ(record.currentShare, 0u);
    EXPECT_EQ(record.newShare, 0u);

    // The private request: the type comes with the request; the event of the current share
    // shows the next one and keeps the event URI.
    auto priv = std::make_unique<AppPrivateWindowSharesRecord>();
    memset(priv.get(), 0, sizeof *priv);
    EXPECT_EQ(PrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, priv.get(),
                             sizeof *priv, 0),
              0u);
    EXPECT_EQ(priv->numShares, 2u);
    EXPECT_EQ(priv->currentShare, 0u);  // type 0 with no previous share listed
    priv->currentShare = 1;
    snprintf(priv->eventUri, sizeof priv->eventUri, "%s", AppLogicSharingUri(0).c_str());
    const size_t mark = AppFakeSharing().shareModes.size();
    PrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, priv.get(), sizeof *priv,
                   3);
    EXPECT_EQ(priv->currentShare, 2u);
    EXPECT_EQ(Shown(mark), AppLogicSharingUri(1));
    EXPECT_STREQ(priv->eventUri, AppLogicSharingUri(0).c_str());
    PrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, priv.get(), sizeof *priv,
                   3);
    EXPECT_EQ(priv->currentShare, 2u);  // a different event URI changes nothing
    priv->currentShare = 2;
    PrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, priv.get(), sizeof *priv,
                   0);
    EXPECT_EQ(priv->currentShare, 2u);
    EXPECT_EQ(priv->newShare, 2u);
    logic()->callState = APP_STATE_IDLE;
    PrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, priv.get(), sizeof *priv,
                   0);
    EXPECT_EQ(priv->numShares + priv->currentShare + priv->newShare, 0u);
}

TEST_F(AppLogicSharingTest, TheAllowListKeepsTheFirst64NonEmptyNames)
{
    auto record = std::make_unique<AppSharableWindowWhiteListRecord>();
    memset(record.get(), 0, sizeof *record);
    record->count = 70;
    for (int i = 0; i < APP_LOGIC_WHITE_LIST_COUNT; ++i)
        if (i % 10 != 3)
            snprintf(record->names[i], sizeof record->names[i], "window-%d", i);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST,
                                   record.get(), sizeof *record, logic()),
              0u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Invalid number of windows in SetSharableWindowWhiteList = 70. Taking "
                         "first 64 entries"),
              1u);
    EXPECT_EQ(log_.CountContaining(RUX_LOG_WARNING, "sharable window white list as it is empty"),
              7u);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                         "Failed to add entry (13) to sharable window white list as it is empty"),
              1u);

    auto answer = std::make_unique<AppSharableWindowWhiteListRecord>();
    memset(answer.get(), 0xff, sizeof *answer);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST,
                                   answer.get(), sizeof *answer, logic()),
              0u);
    EXPECT_EQ(answer->count, 57u);
    EXPECT_STREQ(answer->names[0], "window-0");
    EXPECT_STREQ(answer->names[3], "window-4");
    EXPECT_STREQ(answer->names[56], "window-62");
    EXPECT_EQ(answer->names[57][0], '\0');
    for (uint32_t request : {NABRO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST,
                             NABRO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST})
        EXPECT_EQ(AppLogicOnGuiRequest(request, answer.get(), sizeof *answer + 1, logic()), 2u);

    // Without a store to clear the request fails with the window-list requests' code.
    AppConfiguration* store = logic()->configuration;
    logic()->configuration = nullptr;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST,
                                   record.get(), sizeof *record, logic()),
              16u);
    logic()->configuration = store;
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR,
                         "Failed to clear sharable window white list. Aborting the request"),
              1u);
}

TEST_F(AppLogicSharingTest, SendAndReceiveLimitsInKbps)
{
    auto set = [&](uint32_t type, int32_t kbps)
    { return PrivateRequest(type, &kbps, sizeof kbps); };
    auto get = [&](uint32_t type)
    {
        int32_t value = 12345;
        PrivateRequest(type, &value, sizeof value);
        return value;
    };
    Joined();
    auto& s = AppFakeSharing();
    logic()->maxSendBitrate = 800000;
    set(NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, -1);
    EXPECT_EQ(get(NABRO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS), -1);
    EXPECT_EQ(s.sendBitRates.back(), 800000u);
    EXPECT_TRUE(s.bitRateModes.back());
    set(NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, 500);
    EXPECT_EQ(logic()->appFramework->maxSendBandwidth.load(), 500000);
    EXPECT_EQ(get(NABRO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS), 500);
    EXPECT_EQ(s.sendBitRates.back(), 500000u);
    EXPECT_FALSE(s.bitRateModes.back());
    logic()->maxSendBitrate = 300000;
    set(NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, 500);
    EXPECT_EQ(s.sendBitRates.back(), 300000u);
    logic()->maxSendBitrate = -1;  // no limit from the manager
    set(NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, 3000000);
    EXPECT_EQ(logic()->appFramework->maxSendBandwidth.load(), 2147483647);
    EXPECT_EQ(s.sendBitRates.back(), 2147483647u);

    struct Row
    {
        int32_t kbps;
        int32_t manager;
        uint32_t preference;
        uint32_t applied;
        int32_t stored;
    } rows[] = {
        {500, -1, 0, 500000, 500000},      {500, -1, 3, 280000, 280000},
        {-1, 100000000, 0, 100000000, -1}, {-1, -1, 0, 0xffffffffu, -1},
        {100, 50000, 0, 50000, 50000},     {3000000, -1, 0, 2147483647u, 2147483647},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.kbps);
        logic()->maxReceiveBitrate = row.manager;
        ASSERT_TRUE(AppConfigurationSetVideoPreferences(core_.configuration(), row.preference));
        set(NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, row.kbps);
        EXPECT_EQ(s.receiveBandwidths.back(), row.applied);
        EXPECT_EQ(logic()->appFramework->maxReceiveBandwidth.load(), row.stored);
    }
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "GUI - Setting max receive BW to Auto"), 2u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "GUI - Setting max receive BW to 500 bps"), 2u);
    EXPECT_EQ(AppLogicKbpsToBitsPerSecond(-3000000), INT32_MIN);

    // Without the framework object nothing is set and the readers answer nothing.
    DestroyRuxAppObj(logic());
    const size_t applied = s.receiveBandwidths.size();
    set(NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, 10);
    set(NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, 10);
    EXPECT_EQ(s.receiveBandwidths.size(), applied);
    EXPECT_EQ(get(NABRO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS), 12345);
}
// The public requests over the sharing's limits, window shares and screen list: their size
// checks, their answers without a framework object, and what they read and set.
TEST_F(AppLogicSharingTest, PublicRequestsOverTheLimitsTheSharesAndTheScreens)
{
    auto request = [&](uint32_t number, void* record, size_t size)
    { return AppLogicOnGuiRequest(number, record, size, logic()); };
    const uint32_t kbpsRows[] = {
        NABRO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, NABRO_CLIENT_REQUEST_SET_SEND_MAX_KBPS,
        NABRO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, NABRO_CLIENT_REQUEST_SET_RECV_MAX_KBPS};
    for (uint32_t number : kbpsRows)
    {
        SCOPED_TRACE(number);
        int64_t wide = 7;
        EXPECT_EQ(request(number, &wide, sizeof wide), 2u);
        EXPECT_EQ(wide, 7);
        int32_t value = 7;
        EXPECT_EQ(request(number, &value, sizeof value), 1u);  // no framework object
        EXPECT_EQ(value, 7);
    }
    Joined();
    auto& s = AppFakeSharing();
    logic()->maxSendBitrate = -1;
    logic()->maxReceiveBitrate = -1;
    int32_t kbps = 500;
    ASSERT_EQ(request(NABRO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, &kbps, sizeof kbps), 0u);
    EXPECT_EQ(s.sendBitRates.back(), 500000u);
    kbps = 0;
    EXPECT_EQ(request(NABRO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, &kbps, sizeof kbps), 0u);
    EXPECT_EQ(kbps, 500);
    kbps = 3000000;  // clamped to 2147483647 bit/s
    ASSERT_EQ(request(NABRO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, &kbps, sizeof kbps), 0u);
    EXPECT_EQ(s.receiveBandwidths.back(), 2147483647u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "GUI - Setting max receive BW to 3000000 bps"), 1u);
    kbps = -1;
    EXPECT_EQ(request(NABRO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, &kbps, sizeof kbps), 0u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "GUI - Setting max receive BW to Auto"), 1u);
    kbps = 0;
    EXPECT_EQ(request(NABRO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, &kbps, sizeof kbps), 0u);
    EXPECT_EQ(kbps, -1);

    // GET_WINDOW_SHARES: at most 39, and the current share follows its URI.
    auto record = std::make_unique<AppWindowSharesRecord>();
    memset(record.get(), 0, sizeof *record);
    EXPECT_EQ(request(NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES, record.get(), sizeof *record - 1),
              2u);
    Peers(45);
    EXPECT_EQ(request(NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES, record.get(), sizeof *record), 0u);
    EXPECT_EQ(record->numShares, 39u);
    EXPECT_STREQ(record->uris[39], AppLogicSharingUri(38).c_str());
    EXPECT_STREQ(record->names[1], "Name 0");
    EXPECT_EQ(record->currentShare, 0u);
    Peers(3);
    record->currentShare = 2;  // the user's choice: s1
    std::swap(AppFakeSharing().windowShares[0], AppFakeSharing().windowShares[2]);  // s2 s1 s0
    std::swap(AppFakeSharing().windowShares[0], AppFakeSharing().windowShares[1]);  // s1 s2 s0
    EXPECT_EQ(request(NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES, record.get(), sizeof *record), 0u);
    EXPECT_EQ(record->numShares, 3u);
    EXPECT_STREQ(record->uris[1], AppLogicSharingUri(1).c_str());
    EXPECT_EQ(record->currentShare, 1u);
    EXPECT_EQ(record->newShare, 1u);
    logic()->callState = APP_STATE_IDLE;
    EXPECT_EQ(request(NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES, record.get(), sizeof *record), 1u);
    EXPECT_EQ(record->numShares + record->currentShare + record->newShare, 0u);

    // GET_WINDOWS_AND_DESKTOPS: the desktop part after the window part, which stays as given.
    AppFakeDevicesSetScreens(
        {AppFakeScreen{"id0", "Screen 0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96u, 96u, 1},
         AppFakeScreen{
             "id1", "Screen 1", {3840, 0, 1920, 1080}, {1920, 0, 3840, 1040}, 120u, 120u, 0}});
    ASSERT_TRUE(core_.Start());
    std::vector<char> windows(kAppWindowsAndDesktopsRecordSize, 'w');
    EXPECT_EQ(
        request(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, windows.data(), windows.size() - 1),
        2u);
    EXPECT_EQ(windows.back(), 'w');
    ASSERT_EQ(
        request(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, windows.data(), windows.size()), 0u);
    EXPECT_EQ(std::string(windows.data(), kAppWindowsAndDesktopsWindowPart),
              std::string(kAppWindowsAndDesktopsWindowPart, 'w'));
    AppWindowsAndDesktopsDesktops desktops;
    memcpy(&desktops, windows.data() + kAppWindowsAndDesktopsWindowPart,
           kAppWindowsAndDesktopsRecordSize - kAppWindowsAndDesktopsWindowPart);
    ASSERT_EQ(desktops.count, 2u);
    EXPECT_STREQ(desktops.names[1], "Screen 1");
    EXPECT_STREQ(desktops.ids[0], "id0");
    EXPECT_EQ(desktops.rects[1].x, 3840);
    EXPECT_EQ(desktops.rects[1].width, 1920);  // |right - left|
    EXPECT_EQ(desktops.workAreas[1].x, 1920);
    EXPECT_EQ(desktops.workAreas[1].height, 1040);
    EXPECT_EQ(desktops.dpi[1].horizontal, 120);
    EXPECT_EQ(desktops.dpi[0].primary, 1);
    EXPECT_EQ(desktops.dpi[1].primary, 0);
}

TEST_F(AppLogicSharingTest, TheScreenListFollowsTheScreenManager)
{
    auto screen = [](int i, bool primary)
    {
        const int32_t left = i * 1920;
        return AppFakeScreen{"id" + std::to_string(i),
                             "Screen " + std::to_string(i),
                             {left + 1920, 0, left, 1080},  // right to left: widths are |r - l|
                             {left, 0, left + 1920, 1040},
                             96u + static_cast<uint32_t>(i),
                             97u,
                             static_cast<uint8_t>(primary ? 1 : 0)};
    };
    AppFakeDevicesSetScreens({screen(0, true), screen(1, false)});
    auto desktops = std::make_unique<AppWindowsAndDesktopsDesktops>();
    // Before the core's start the list is not read and screen events are ignored.
    RuxScreenManager* manager = &logic()->screenManager;
    ASSERT_NE(manager->screenAdded, nullptr);
    manager->screenAdded(manager, nullptr, logic());
    ASSERT_TRUE(LogicCopyLocalScreens(logic(), desktops.get()));
    EXPECT_EQ(desktops->count, 0u);

    ASSERT_TRUE(core_.Start());
    ASSERT_TRUE(LogicCopyLocalScreens(logic(), desktops.get()));
    ASSERT_EQ(desktops->count, 2u);
    EXPECT_STREQ(desktops->names[1], "Screen 1");
    EXPECT_STREQ(desktops->ids[1], "id1");
    EXPECT_EQ(desktops->rects[1].x, 3840);
    EXPECT_EQ(desktops->rects[1].width, 1920);
    EXPECT_EQ(desktops->rects[1].height, 1080);
    EXPECT_EQ(desktops->workAreas[1].height, 1040);
    EXPECT_EQ(desktops->dpi[1].horizontal, 97);
    EXPECT_EQ(desktops->dpi[1].vertical, 97);
    EXPECT_EQ(desktops->dpi[0].primary, 1);
    EXPECT_EQ(desktops->dpi[1].primary, 0);

    // 18 screens: 16 listed, through the manager's thread and the event thread.
    std::vector<AppFakeScreen> many;
    for (int i = 0; i < 18; ++i) many.push_back(screen(i, i == 0));
    AppFakeDevicesSetScreens(many);
    std::thread([&] { manager->screenChanged(manager, nullptr, 1, logic()); }).join();
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            LogicCopyLocalScreens(logic(), desktops.get());
            return desktops->count == 16;
        }));
    EXPECT_STREQ(desktops->names[15], "Screen 15");

    // The screen being shared goes: the share stops; another screen only refreshes the list.
    Joined();
    Share(logic(), 2, 1, "screen0");
    ASSERT_TRUE(logic()->sharingActive.load());
    AppFakeDevicesSetScreens({screen(0, true)});
    std::thread([&] { manager->screenRemoved(manager, AppFakeDevicesScreen(1), logic()); }).join();
    EXPECT_TRUE(logic()->sharingActive.load());
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            LogicCopyLocalScreens(logic(), desktops.get());
            return desktops->count == 1;
        }));
    std::thread([&] { manager->screenRemoved(manager, AppFakeDevicesScreen(0), logic()); }).join();
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Screen being shared is disconnected - stop sharing"),
              1u);
    EXPECT_FALSE(logic()->sharingActive.load());
    EXPECT_EQ(logic()->sharedScreen, nullptr);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED), 1u);
    logic()->callState = APP_STATE_IDLE;

    // After the stop the events are ignored again.
    ASSERT_TRUE(core_.Stop());
    const size_t reads = AppFakeDevices().recorder.Count("RuxScreenManagerGetScreens");
    manager->screenAdded(manager, nullptr, logic());
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxScreenManagerGetScreens"), reads);
}
}  // namespace
