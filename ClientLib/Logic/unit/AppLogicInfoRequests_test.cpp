// The small information and setting requests through the request dispatcher, and the private
// setters through request 199999, against a core in test storage.

#include "AppLogicInfoRequests.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeCallMedia.h"
#include "AppFakeStatistics.h"
#include "AppLogicAppObj.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
// Two distinct addresses that stand for a capturer and a renderer. The alignment suits the pointer
// casts; the bytes are not real objects and must not be used as such.
alignas(8) uint8_t g_infoTokens[2][8];

// Requests are called directly on the test's thread and the results read from the record or from
// the core's fields. A framework object is attached only in tests that call WithFramework, so the
// others cover the core without one.
class AppLogicInfoRequestsTest : public ::testing::Test
{
protected:
    AppLogic* logic() { return core_.logic(); }
    uint32_t Request(uint32_t request, void* record, size_t size)
    {
        return AppLogicOnGuiRequest(request, record, size, logic());
    }
    // Wraps the record in an envelope and sends it through the public dispatcher. The answer 0
    // checked here belongs to the envelope alone: a record of the wrong size inside it also gives
    // 0, so a test has to look at the core's state to see whether the setting was taken.
    void Private(uint32_t request, void* record, uint64_t size)
    {
        NabroClientPrivateRequestEnvelope envelope{request, record, size, 0};
        EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope), 0u);
    }
    // The fixture owns the object and the core gets a bare pointer to it. The object starts zeroed
    // apart from the two tokens.
    void WithFramework()
    {
        app_ = std::make_unique<RuxAppObj>();
        app_->appCapturer = reinterpret_cast<RuxAppCapturer*>(g_infoTokens[0]);
        app_->appRenderer = reinterpret_cast<RuxAppRenderer*>(g_infoTokens[1]);
        logic()->appFramework = app_.get();
    }
    void SetUp() override
    {
        AppFakeCallMedia::Get().Reset();
        AppFakeCallMedia::Get().Install();
    }
    // Members are destroyed in reverse order, the framework object before the core. Without this
    // reset the core would hold a dangling pointer while it is being destroyed.
    void TearDown() override
    {
        logic()->appFramework = nullptr;
        AppFakeCallMedia::Get().Uninstall();
    }

    AppLogicTestCore core_;
    std::unique_ptr<RuxAppObj> app_;
};

// Every handler refuses a record of another size with 2 and leaves it as it was.
TEST_F(AppLogicInfoRequestsTest, ARecordOfAnotherSizeIsRefusedUntouched)
{
    // The size is the one the handler accepts; the loop tries one byte less and one byte more.
    struct Row
    {
        uint32_t request;
        size_t size;
    } rows[] = {
        {NABRO_CLIENT_REQUEST_GET_PID, 129},
        {NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, sizeof(AppConnectivityInfoRecord)},
        {NABRO_CLIENT_REQUEST_SET_LABEL, sizeof(NabroClientRequestSetLabel)},
        {NABRO_CLIENT_REQUEST_GET_PREVIEW_MODE, 8},
        {NABRO_CLIENT_REQUEST_GET_LANGUAGE, 4},
        {NABRO_CLIENT_REQUEST_GET_CURRENT_USER, sizeof(AppCurrentUserRecord)},
        {NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO,
         sizeof(AppSessionDisplayInfoRecord)},
        {NABRO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, sizeof(AppParticipantLimitRecord)},
        {NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_NABRO_ROUTER, 128},
        {NABRO_CLIENT_REQUEST_GET_CALL_STATE, 4},
        {NABRO_CLIENT_REQUEST_SET_RENDERING_MODE, 4},
        {NABRO_CLIENT_REQUEST_GET_PARTICIPANTS, sizeof(AppParticipantListRecord)},
        {NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, sizeof(AppParticipantListRecord)},
        {NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, 4},
    };
    // Some of these requests answer 1 outside a joined call. Being joined makes sure that the 2
    // expected here comes from the size check.
    logic()->callState = APP_STATE_JOINED;
    for (const Row& row : rows)
        for (size_t size : {row.size - 1, row.size + 1})
        {
            SCOPED_TRACE(std::to_string(row.request) + " size " + std::to_string(size));
            // The buffer is exactly as long as the size passed and filled with a pattern, so a
            // write of even one byte shows in the comparison.
            std::vector<uint8_t> record(size, 0xAB);
            EXPECT_EQ(Request(row.request, record.data(), size), 2u);
            EXPECT_EQ(record, std::vector<uint8_t>(size, 0xAB));
        }
    // The two with a lower bound only.
    std::vector<uint8_t> record(64, 0xAB);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_INVITING_USER, record.data(), 63), 2u);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_DOCK_COUNTS, record.data(), 15), 2u);
    // From 16 bytes on the size is accepted: the answer changes from 2 to 1, and the record is
    // still not written.
    for (size_t size : {16, 17, 64})
        EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_DOCK_COUNTS, record.data(), size), 1u);
    EXPECT_EQ(record, std::vector<uint8_t>(64, 0xAB));
    // The two that clear their found or count field (the second 32-bit value) and nothing else.
    for (const auto& [request, right] :
         {std::pair<uint32_t, size_t>{NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT,
                                      sizeof(AppParticipantNameAtRecord)},
          {NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, sizeof(AppParticipantNameListRecord)}})
        for (size_t size : {right - 1, right + 1, size_t{6}})
        {
            SCOPED_TRACE(std::to_string(request) + " size " + std::to_string(size));
            std::vector<uint8_t> other(size, 0xAB);
            EXPECT_EQ(Request(request, other.data(), size), 2u);
            std::vector<uint8_t> expected(size, 0xAB);
            // The cleared field takes bytes 4 to 7. A record of 6 bytes cannot hold it, so there
            // nothing may be written at all.
            if (size >= 8)
                memset(expected.data() + 4, 0, 4);
            EXPECT_EQ(other, expected);
        }
}

// The conference's participant lists, from what the statistics read of the call: the remote
// participants (names cut to 63 characters in the list of 24, to 127 in the others) and the
// renderer's shown ones, with the renderer's two share bytes.
TEST_F(AppLogicInfoRequestsTest, TheConferencesParticipantLists)
{
    AppFakeStatisticsScript script;
    // 30 participants are more than the 24 places of the list, so the cut at 24 can be told from
    // the true count.
    for (int i = 0; i < 30; ++i)
    {
        AppLogicRemoteFigures p;
        p.uri = "scip:p" + std::to_string(i) + "@127.0.0.1";
        // A name of 200 characters is longer than both limits, 63 and 127, so one participant
        // serves to test both cuts.
        p.name = i == 0 ? std::string(200, 'n') : "name " + std::to_string(i);
        script.participants.push_back(p);
    }
    // Out of index order on purpose of the check below: the shown list must keep the order 3, 1
    // that it was given.
    script.shown = {script.participants[3], script.participants[1]};
    // Only one of the two share bytes is set, so swapping them in the record would be noticed.
    script.dockedShare = true;
    AppFakeStatisticsSet(script);

    // Outside a joined call: GET_PARTICIPANTS clears its count and answers 1, 101509 answers 1
    // and leaves its record, and the others find nobody.
    auto list = std::make_unique<AppParticipantListRecord>();
    memset(list.get(), 0xAB, sizeof *list);
    WithFramework();
    logic()->callState = APP_STATE_JOINING;
    // The call is still joining here. The pattern left in the first name shows that only the count
    // was cleared.
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS, list.get(), sizeof *list), 1u);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->names[0][0], '\xAB');
    // Any number but 0 will do; it must come back unchanged, which tells this request from the one
    // above that clears its count.
    list->count = 7;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, list.get(), sizeof *list), 1u);
    EXPECT_EQ(list->count, 7u);
    // Here having nobody is a success with the value 0, not an error, so the preset 9 has to be
    // overwritten.
    uint32_t count = 9;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, 4), 0u);
    EXPECT_EQ(count, 0u);
    AppParticipantNameAtRecord at{};
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT, &at, sizeof at), 0u);
    EXPECT_EQ(at.found, 0u);

    logic()->callState = APP_STATE_JOINED;
    // Started after the requests above, so the log counts further down cover just the ones made
    // while joined.
    LogCapture log("debug");
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS, list.get(), sizeof *list), 0u);
    EXPECT_EQ(list->count, 24u);
    // The 200 characters are cut to 63, leaving room for the terminator.
    EXPECT_EQ(std::string(list->names[0]), std::string(63, 'n'));
    EXPECT_STREQ(list->names[23], "name 23");
    EXPECT_STREQ(list->uris[23], "scip:p23@127.0.0.1");
    EXPECT_EQ(list->dockedShare, 1u);
    EXPECT_EQ(list->floatingShare, 0u);
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, list.get(), sizeof *list), 0u);
    EXPECT_EQ(list->count, 2u);
    EXPECT_STREQ(list->names[0], "name 3");
    EXPECT_STREQ(list->uris[1], "scip:p1@127.0.0.1");
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, 4), 0u);
    // The true number of participants, not limited to the 24 that fit in the list.
    EXPECT_EQ(count, 30u);
    // 101509 is the one of them the dispatcher does not log.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Received NABRO_CLIENT_REQUEST_GET_PARTICIPANTS"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "GET_VISIBLE_PARTICIPANTS"), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Received NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS"), 1u);

    const struct
    {
        uint32_t index;
        uint32_t found;
        std::string name;
    } names[] = {{0, 1, std::string(127, 'n')}, {29, 1, "name 29"}, {30, 0, "left"}};
    // Indexes 0 and 29 are the first and the last of the 30; index 30 is one past the end.
    for (const auto& row : names)
    {
        SCOPED_TRACE(row.index);
        at.index = row.index;
        // Written before each request, so the last row can show that a name which is not found
        // leaves the text alone while found becomes 0.
        snprintf(at.name, sizeof at.name, "left");
        EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT, &at, sizeof at), 0u);
        EXPECT_EQ(at.found, row.found);
        EXPECT_EQ(std::string(at.name), row.name);
    }

    auto names128 = std::make_unique<AppParticipantNameListRecord>();
    const struct
    {
        uint32_t start;
        uint32_t count;
    } starts[] = {{0, 30}, {28, 2}, {30, 0}, {31, 0}};
    // The count is what remains from the start on: 30 - 28 gives 2. For a start of 31 a plain
    // unsigned subtraction would wrap round to a huge number, so the expected 0 matters there.
    for (const auto& row : starts)
    {
        SCOPED_TRACE(row.start);
        names128->start = row.start;
        names128->count = 99;
        EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, names128.get(),
                          sizeof *names128),
                  0u);
        EXPECT_EQ(names128->count, row.count);
        // The last entry is participant 29 for either start, at place 29 or place 1. With a count
        // of 0 there is no last entry, and count - 1 would wrap.
        if (row.count)
        {
            EXPECT_EQ(std::string(names128->names[row.count - 1]), "name 29");
        }
    }

    // A list that cannot be built: GET_PARTICIPANTS 8 with count 0, 101509 count 0.
    script.participantsBuilt = false;
    // The call stays joined with the framework attached, so the failure to build the lists is the
    // one thing that differs from the successful requests above.
    script.shownBuilt = false;
    AppFakeStatisticsSet(script);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS, list.get(), sizeof *list), 8u);
    EXPECT_EQ(list->count, 0u);
    // Reset to a number other than 0, because the previous request has just cleared the count in
    // the same record.
    list->count = 5;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, list.get(), sizeof *list), 0u);
    EXPECT_EQ(list->count, 0u);
    // Without the framework object 101509 leaves the record untouched.
    logic()->appFramework = nullptr;
    list->count = 5;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, list.get(), sizeof *list), 0u);
    EXPECT_EQ(list->count, 5u);
    // The script is shared state outside the fixture and would otherwise reach the tests that
    // follow.
    AppFakeStatisticsReset();
}

TEST_F(AppLogicInfoRequestsTest, IdentityAndSessionAnswers)
{
    // The participant id: set through the private request (only with its record's size),
    // at most 127 characters kept.
    std::vector<char> set(129, 'q');
    // The terminator sits in the last byte, which leaves 128 letters: one more than is kept.
    set[128] = '\0';
    // One byte short of the record, so nothing is stored. The envelope still answers 0; only the
    // empty id read back shows the refusal.
    Private(NABRO_CLIENT_PRIVATE_REQUEST_SET_PID, set.data(), 128);
    char got[129];
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PID, got, sizeof got), 0u);
    EXPECT_STREQ(got, "");
    Private(NABRO_CLIENT_PRIVATE_REQUEST_SET_PID, set.data(), 129);
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PID, got, sizeof got), 0u);
    EXPECT_EQ(std::string(got), std::string(127, 'q'));

    logic()->userLanguageIndex = 5;
    uint32_t language = 0;
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_LANGUAGE, &language, 4), 0u);
    EXPECT_EQ(language, 5u);

    AppConfigurationSetSelfViewPIPStatus(core_.configuration(), 3);
    // The record has two values and the handler fills the first. The 77 shows that the second is
    // left as the caller sent it.
    uint32_t preview[2] = {0, 77};
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PREVIEW_MODE, preview, 8), 0u);
    EXPECT_EQ(preview[0], 3u);
    EXPECT_EQ(preview[1], 77u);

    // The call state as the client sees it.
    const std::pair<uint32_t, uint32_t> states[] = {
        {APP_STATE_IDLE, 0},    {APP_STATE_ANSWERING, 1},    {APP_STATE_CALLING, 2},
        {APP_STATE_JOINING, 3}, {APP_STATE_JOINED, 4},       {APP_STATE_LEAVING, 5},
        {APP_STATE_CLEANUP, 5}, {APP_STATE_CLEANUP_RETRY, 3}};
    // Several inner states share one client value: leaving and clean-up are both 5, and a clean-up
    // before a retry is 3, the same as joining. A new state needs its own row here.
    for (const auto& [state, client] : states)
    {
        logic()->callState = state;
        uint32_t value = 99;
        ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_CALL_STATE, &value, 4), 0u);
        EXPECT_EQ(value, client) << state;
    }

    // The caller's name only while ringing.
    snprintf(logic()->remoteCallerName, sizeof logic()->remoteCallerName, "Caller One");
    char caller[80];
    // Filled without a terminator, so the x in front proves that the refused request wrote
    // nothing.
    memset(caller, 'x', sizeof caller);
    logic()->callState = APP_STATE_IDLE;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_INVITING_USER, caller, sizeof caller), 1u);
    EXPECT_EQ(caller[0], 'x');
    logic()->callState = APP_STATE_ANSWERING;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_INVITING_USER, caller, sizeof caller), 0u);
    EXPECT_STREQ(caller, "Caller One");

    // The router's host and the session's text only while joined.
    snprintf(logic()->routerAddress, sizeof logic()->routerAddress,
             "scip:router.example:17992;transport=TCP");
    snprintf(logic()->sessionDisplayName, sizeof logic()->sessionDisplayName, "Room 7");
    logic()->sessionDisplayType = 0;
    char router[128];
    AppSessionDisplayInfoRecord display;
    // Unlike the caller's name, these texts are emptied when the answer is 1, and the fill makes
    // that visible.
    memset(&display, 'x', sizeof display);
    // Joining is the state just before joined and must still be refused.
    logic()->callState = APP_STATE_JOINING;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_NABRO_ROUTER, router, 128), 1u);
    EXPECT_STREQ(router, "");
    EXPECT_EQ(
        Request(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &display, sizeof display),
        1u);
    EXPECT_STREQ(display.name, "");
    logic()->callState = APP_STATE_JOINED;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_NABRO_ROUTER, router, 128), 0u);
    // The scheme, the port and the parameter behind the semicolon are all stripped from the stored
    // address; just the host is handed out.
    EXPECT_STREQ(router, "router.example");
    EXPECT_EQ(
        Request(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &display, sizeof display),
        0u);
    EXPECT_EQ(display.kind, 0u);
    EXPECT_STREQ(display.name, "Room 7");

    logic()->participantLimitByBandwidth = 6;
    logic()->participantLimitSecond = 4;
    // The reported count is compared with LogicGetViewCount and not with 9, because that function
    // applies the portal's cap to the stored number.
    logic()->viewCount = 9;
    AppParticipantLimitRecord limits{};
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, &limits, sizeof limits), 0u);
    EXPECT_EQ(limits.byBandwidth, 6u);
    EXPECT_EQ(limits.second, 4u);
    EXPECT_EQ(limits.viewCount, LogicGetViewCount(logic()));
}

TEST_F(AppLogicInfoRequestsTest, CurrentUserAndConnectivity)
{
    {
        // The sign-in record is guarded by sessionMutex. The block releases it before the first
        // request is sent.
        RuxMutexGuard guard(&logic()->sessionMutex);
        NabroClientSignedInRecord& s = logic()->currentSignIn;
        snprintf(s.nmHost, sizeof s.nmHost, "manager.guest");
        snprintf(s.nmPort, sizeof s.nmPort, "443");
        snprintf(s.userName, sizeof s.userName, "guest-user");
        snprintf(s.portalAddress, sizeof s.portalAddress, "https://portal.guest");
        s.guestLogin = 1;
    }
    AppConnectivityInfoRecord info;
    // With the record full of x, the empty proxy address and the proxy kind 0 below must have been
    // written by the handler and cannot be leftovers.
    memset(&info, 'x', sizeof info);
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &info, sizeof info), 0u);
    EXPECT_STREQ(info.managerAddress, "manager.guest");
    EXPECT_STREQ(info.managerPort, "443");
    EXPECT_STREQ(info.userId, "guest-user");
    EXPECT_STREQ(info.portalAddress, "https://portal.guest");
    EXPECT_EQ(info.guestSignIn, 1u);
    EXPECT_EQ(info.proxyKind, 0u);
    EXPECT_STREQ(info.mediaProxyAddress, "");

    AppCurrentUserRecord user;
    memset(&user, 'x', sizeof user);
    snprintf(logic()->displayName, sizeof logic()->displayName, "Guest Name");
    // Registered is not yet active: the user id is known already, but the display name is held
    // back although the core has it.
    logic()->managerState = MANAGER_STATE_REGISTERED;
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user), 0u);
    EXPECT_STREQ(user.userId, "guest-user");
    EXPECT_STREQ(user.displayName, "");
    EXPECT_STREQ(user.entityId, "");
    EXPECT_EQ(user.hasPin, 0u);
    EXPECT_STREQ(user.moderatorPin, "");
    // Two things change before the second request: the manager is active, which releases the
    // display name, and the account data is marked present, which brings the entity id and the
    // PIN.
    logic()->managerState = MANAGER_STATE_ACTIVE;
    snprintf(logic()->selfAccountData.entityID, 129, "entity-1");
    snprintf(logic()->selfAccountData.roomPIN, 17, "1234");
    logic()->selfAccountData.hasPIN = 1;
    // Set after the fields it vouches for have been filled.
    logic()->hasSelfAccountData = true;
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user), 0u);
    EXPECT_STREQ(user.displayName, "Guest Name");
    EXPECT_STREQ(user.entityId, "entity-1");
    EXPECT_EQ(user.hasPin, 1u);
    EXPECT_STREQ(user.roomPin, "1234");
}

TEST_F(AppLogicInfoRequestsTest, LabelAndRenderingMode)
{
    LogCapture log("debug");
    NabroClientRequestSetLabel label{};
    // An id the handler does not know. The request still answers 0, so the log line and the unset
    // flag are the evidence that nothing was stored.
    label.labelId = 3;
    snprintf(label.text, sizeof label.text, "Other");
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_LABEL, &label, sizeof label), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "NabroClientRequestSetLabel - Unknown labelID 3"), 1u);
    EXPECT_FALSE(logic()->selfViewLabelSet);
    label.labelId = 0;
    memset(label.text, 'L', sizeof label.text);  // 36 characters without a terminator
    // Being joined with names shown is what makes the new label reach the media at once; the calls
    // expected below depend on both.
    logic()->callState = APP_STATE_JOINED;
    AppConfigurationSetShowConfParticipantName(core_.configuration(), true);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_LABEL, &label, sizeof label), 0u);
    EXPECT_TRUE(logic()->selfViewLabelSet);
    // 32 of the 36 characters are kept. As the source has no terminator, the copy has to be
    // bounded by length.
    EXPECT_EQ(std::string(logic()->selfViewLabel), std::string(32, 'L'));
    // The order counts: names go off first and then on, so they end up shown as before.
    EXPECT_EQ(AppFakeCallMedia::Get().Calls(),
              (std::vector<std::string>{"showParticipantNames off", "showParticipantNames on"}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Participant Display name is tuned on"), 1u);

    uint32_t mode = 2;
    // The first round has no framework object and the second has one. The request succeeds in
    // both, with the same error and info lines, while the warning appears in just one of the two.
    for (bool framework : {false, true})
    {
        if (framework)
            WithFramework();
        EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_RENDERING_MODE, &mode, 4), 0u);
    }
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "PWC got change 3"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "will set rendering mode in logic object"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Rendering mode 2!"), 1u);
}

// The desktop program's thread asks and sets while the event thread (here the test's own) changes
// the same fields of the core: every answer is one of the values written, and no access races.
TEST_F(AppLogicInfoRequestsTest, RequestsAndTheEventThreadShareTheCallFields)
{
    WithFramework();
    // The values the loop below alternates with, from the start.
    logic()->userLanguageIndex = 18;
    logic()->sessionDisplayType = 0;
    logic()->lectureView = APP_LECTURE_VIEW_OTHER_PRESENTS;
    // Everything the two threads of the test share is atomic, so a race detector can point at
    // nothing but the core's own fields.
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> rounds{0};
    std::atomic<uint32_t> wrong{0};
    std::atomic<uint8_t> lastAutoClean{0};
    std::thread desktop(
        [&]
        {
            // The counter wraps from 255 to 0, which keeps the alternation of i % 2 intact because
            // 256 is even.
            for (uint8_t i = 0; !stop.load(); ++i)
            {
                // Preset to a value outside the allowed set, so an answer that was never written
                // counts as wrong as well. The other presets of 9 and 99 below work the same way.
                uint32_t language = 99;
                if (Request(NABRO_CLIENT_REQUEST_GET_LANGUAGE, &language, 4) != 0 ||
                    (language != 3 && language != 18))
                    ++wrong;
                uint8_t onCall = 9;
                Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, &onCall, 1);
                if (onCall > 1)
                    ++wrong;
                AppSessionDisplayInfoRecord info{};
                info.kind = 99;
                // The answer itself is not checked, just the kind: the loop below writes 0, 1 and
                // 2, so anything above 2 is wrong.
                Request(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &info, sizeof info);
                if (info.kind > 2)
                    ++wrong;
                // The second value is the view count. The two lecture views the loop alternates
                // between stand for 0 and 1 participants.
                uint32_t layout[2] = {99, 99};
                Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, layout, sizeof layout);
                if (layout[1] > 1)
                    ++wrong;
                uint8_t autoClean = i % 2;
                Private(NABRO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, &autoClean, 1);
                // Noted once the request has returned, so after the join it holds the last value
                // the core was given.
                lastAutoClean = autoClean;
                ++rounds;
            }
        });
    // Runs for at least 2000 rounds and until the other thread has completed 100, so the two
    // really overlap even if that thread starts late.
    for (uint32_t i = 0; i < 2000 || rounds.load() < 100; ++i)
    {
        logic()->userLanguageIndex = i % 2 ? 3 : 18;
        logic()->isPointToPointCall = i % 2 == 1;
        logic()->sessionDisplayType = i % 3;
        logic()->lectureView =
            i % 2 ? APP_LECTURE_VIEW_NO_PRESENTER : APP_LECTURE_VIEW_OTHER_PRESENTS;
        // The call's clean-up reads the flag the desktop sets.
        const bool clean = logic()->callWindowAutoClean;
        // The condition cannot hold; it is there so that the flag the other thread writes is
        // really read and used on this one.
        if (logic()->isPointToPointCall && clean && logic()->userLanguageIndex == 0)
            ++wrong;  // 0 is never written
        // Past 2000 rounds the loop is merely waiting for the other thread, so it gives up its
        // turn.
        if (i >= 2000)
            std::this_thread::yield();
    }
    // Must come before the join, which would otherwise wait for ever.
    stop = true;
    desktop.join();
    EXPECT_EQ(wrong.load(), 0u);
    // No thread writes any more, so the core must hold exactly what the last request set.
    EXPECT_EQ(logic()->callWindowAutoClean, lastAutoClean.load() == 1);
}

TEST_F(AppLogicInfoRequestsTest, PrivateSetters)
{
    // The call window's clean-up: the end of the next call's clean-up destroys the whole object.
    ASSERT_TRUE(core_.StartEvents());
    for (uint8_t autoClean : {0, 1})
    {
        SCOPED_TRACE(autoClean);
        Private(NABRO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, &autoClean, 1);
        EXPECT_EQ(logic()->callWindowAutoClean, autoClean == 1);
        // A new capture in each round, so its count covers this round alone. The fake's call count
        // goes on from round to round, hence the number taken before the event.
        LogCapture log("debug");
        // The state is put at clean-up by hand, as no real call runs here; the event then moves it
        // to idle.
        logic()->callState = APP_STATE_CLEANUP;
        const size_t destroyed = AppFakeCallMedia::Get().Count("destroyAppObj");
        ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_CLEANUPTHREADEND, nullptr, 0,
                            logic()));
        // OnEvent returns before the work is done. Idle is the sign that the event was handled,
        // and the checks below must not come earlier.
        ASSERT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }));
        // The flag doubles as the expected count: 0 leaves the object alone, 1 destroys it once.
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Executing DestroyRuxAppObj()"), autoClean);
        EXPECT_EQ(AppFakeCallMedia::Get().Count("destroyAppObj"), destroyed + autoClean);
    }
    core_.StopEvents();
    uint32_t loginType = 4;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, &loginType, 4);
    EXPECT_EQ(logic()->loginType.load(), 4u);
    // A name of 511 characters and the number: 511 characters of "%s;%d" are kept.
    struct
    {
        char name[512];
        int32_t number;
    } certificate{};
    // The zeroed last byte ends the name. The joined text would be 511 + 1 + 2 = 514 characters,
    // so the cut at 511 loses the whole \";42\".
    memset(certificate.name, 'c', 511);
    certificate.number = 42;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, &certificate,
            sizeof certificate);
    EXPECT_EQ(std::string(logic()->authenticationCertificate), std::string(511, 'c'));
    memset(certificate.name, 0, sizeof certificate.name);
    snprintf(certificate.name, sizeof certificate.name, "client cert");
    Private(NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, &certificate,
            sizeof certificate);
    // This text fits, so both parts are kept. It also has to survive the next request, whose 100
    // bytes end inside the name, before the number at offset 512.
    EXPECT_STREQ(logic()->authenticationCertificate, "client cert;42");
    // A record too short for the number is not read.
    Private(NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, &certificate, 100);
    EXPECT_STREQ(logic()->authenticationCertificate, "client cert;42");
}
}  // namespace
