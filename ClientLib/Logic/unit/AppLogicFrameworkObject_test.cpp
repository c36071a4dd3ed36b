// The media framework object's life against the framework stand-in: what the renderer, the
// capturer and the resource monitor are built with, every failing layer, media start and stop,
// and the renderer's participant limits.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicDispatch.h"
#include "AppLogicFramework.h"
#include "AppLogicInfoRequests.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxClientTesting.h"
#include "RuxFont.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLogCapture.h"
#include "RuxMedia.h"
#include "RuxRemoteParticipant.h"
#include "RuxSource.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxUri.h"
#include "RuxWindow.h"

namespace
{
class AppLogicFrameworkObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeFrameworkSetUp();
        logic()->guiWindow = 0;  // the test core's host window is not a real one
        // The four numbers are left, top, right and bottom, so the rectangle is 640 wide (650 -
        // 10) and 360 high (380 - 20). Corner and size differ on purpose: the top-level renderer
        // is checked for the size, the child renderer for the four edges.
        logic()->videoRect = {10, 20, 650, 380};
        logic()->viewCount = 9;
        // The baseline is read after the settings above and before any object exists.
        // ExpectNothingLeft compares against it, so whatever the core itself keeps allocated does
        // not count as left behind.
        blocksBefore_ = core_.allocator().liveBlocks();
    }
    void TearDown() override
    {
        DestroyRuxAppObj(logic());
        AppFakeFrameworkTearDown();
    }
    AppLogic* logic() { return core_.logic(); }
    size_t Sent(uint32_t event) { return core_.recorder().Count(event); }
    // The payload of the last event of that number as 32-bit values.
    std::vector<uint32_t> LastWords(uint32_t event)
    {
        // Each matching event overwrites the words of the one before, which leaves the last. With
        // no such event the result is empty, so `.at(0)` on it throws; a caller first makes sure
        // that the event was sent. Bytes beyond a multiple of four are dropped: a payload of 10
        // bytes gives two words. The copy avoids reading the byte buffer through a misaligned
        // pointer.
        std::vector<uint32_t> words;
        for (const AppLogicRecordedEvent& e : core_.recorder().Events())
            if (e.number == event)
            {
                words.assign(e.payload.size() / 4, 0);
                if (!words.empty())
                    memcpy(words.data(), e.payload.data(), words.size() * 4);
            }
        return words;
    }
    // A hundred objects built and destroyed while another thread counts `rounds` of its
    // requests: each object and each gap between two lives at least two whole rounds.
    void BuildAndDestroyBetweenRounds(const std::atomic<uint32_t>& rounds)
    {
        auto someRounds = [&]
        {
            // The other thread adds to the count at the end of a round. The first increase after
            // this snapshot may therefore finish a round that began before it; the second belongs
            // to a round that ran entirely after it. With 5 seen, the wait ends at 7. It also ends
            // on the helper's own time limit, which makes it return false.
            const uint32_t seen = rounds.load();
            return RuxTestWaitFor([&] { return rounds.load() >= seen + 2; });
        };
        bool built = true;
        // A failed build ends the loop after its own pass, since further passes would only repeat
        // the failure. The expectations do not return early, so the caller still reaches the lines
        // that stop and join its thread.
        for (int i = 0; i < 100 && built; ++i)
        {
            built = CreateRuxAppObj(logic());
            EXPECT_TRUE(built) << i;
            EXPECT_TRUE(someRounds()) << i;
            DestroyRuxAppObj(logic());
            EXPECT_TRUE(someRounds()) << i;
        }
    }

    void ExpectNothingLeft()
    {
        const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
        EXPECT_EQ(logic()->appFramework, nullptr);
        EXPECT_FALSE(logic()->appFrameworkReady.load());
        EXPECT_EQ(o.renderersLive, 0);
        EXPECT_EQ(o.capturersLive, 0);
        EXPECT_EQ(o.monitorsLive, 0);
        EXPECT_EQ(o.dialogsLive, 0);
        EXPECT_EQ(core_.allocator().liveBlocks(), blocksBefore_);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the AppLogic outlives
    // every object that a test creates in it.
    AppLogicTestCore core_;
    size_t blocksBefore_ = 0;
};

// Walks one object through creation, replacement and destruction. The log capture covers the whole
// test, so its counts add up from one step to the next and the steps cannot be reordered without
// changing the expected numbers.
TEST_F(AppLogicFrameworkObjectTest, CreationBuildsTheLayersFromTheCoresSettings)
{
    LogCapture log;
    // Only label index 0 is taken; index 1 leaves the label unset. The text for index 0 is longer
    // than the label may be, and the renderer later has to receive just its first 32 characters,
    // which end with the word "far". Both calls come before creation because the label is handed
    // over when the renderer is built.
    LogicSetSelfViewLabelText(logic(), 1, "not this one");
    EXPECT_FALSE(logic()->selfViewLabelSet);
    LogicSetSelfViewLabelText(logic(), 0, "A label of forty characters, far too long");
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    ASSERT_NE(logic()->appFramework, nullptr);
    EXPECT_TRUE(logic()->appFrameworkReady.load());
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    // Without a host window: a top-level window of the rectangle's size, stopped.
    EXPECT_FALSE(o.child);
    // 650 - 10 and 380 - 20: without a parent the renderer gets a size, and the corner of the
    // video rectangle plays no part.
    EXPECT_EQ(o.width, 640u);
    EXPECT_EQ(o.height, 360u);
    EXPECT_FALSE(o.running);
    EXPECT_EQ(o.renderMode, 0u);
    EXPECT_EQ(o.layoutOptions.aspectWidth, 16);
    EXPECT_EQ(o.layoutOptions.aspectHeight, 9);
    EXPECT_EQ(o.layoutOptions.firstPercent, 30);
    EXPECT_EQ(o.layoutOptions.secondPercent, 0);
    EXPECT_TRUE(o.layoutOptions.optionFlag1 && o.layoutOptions.optionFlag2 &&
                o.layoutOptions.optionFlag3);
    // Both numbers come from the viewCount of 9 given in SetUp.
    EXPECT_EQ(o.maxParticipants, 9u);
    EXPECT_EQ(o.numPreferred, 9);
    EXPECT_EQ(o.selfViewLabel, std::string("A label of forty characters, far").substr(0, 32));
    EXPECT_EQ(o.appliedLabel, o.selfViewLabel);
    EXPECT_EQ(o.labelColors, (std::vector<uint8_t>{250, 250, 250, 50, 50, 50}));
    EXPECT_EQ(o.onDecodeLimit, &LogicOnRendererEvent);
    EXPECT_EQ(o.rendererUserData, logic());
    // The capturer and the monitor.
    EXPECT_EQ(o.aspectWidth, 16u);
    EXPECT_EQ(o.aspectHeight, 9u);
    EXPECT_EQ(o.maxPixelRate, 82944000u);
    ASSERT_TRUE(o.paceGiven);
    EXPECT_EQ(o.pace.complexity, 2u);
    EXPECT_EQ(o.pace.rate, 1u);
    EXPECT_EQ(o.pace.scalability, 1u);
    EXPECT_FALSE(o.paceDisabled);
    EXPECT_EQ(o.capturerCallback, &LogicOnCapturerEvent);
    EXPECT_EQ(o.capturerUserData, logic());
    EXPECT_EQ(o.encodeCpuPercent, 55u);
    EXPECT_EQ(o.dialogsLive, 1);
    // A new object starts with -1 for both bandwidths. The desktop thread's test further down
    // depends on it: it takes an answer of -1 as proof that the request found an object.
    EXPECT_EQ(logic()->appFramework->maxSendBandwidth.load(), -1);
    EXPECT_EQ(logic()->appFramework->maxReceiveBandwidth.load(), -1);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "about to call RuxAppRendererConstruct()"), 1u);
    // The setting has to be present in the configuration's XML by now although its value still
    // reads as off, so presence and value are checked apart.
    EXPECT_NE(core_.ReadConfigXml().find("Enable Preferred Layout"), std::string::npos);
    EXPECT_FALSE(AppConfigurationIsPreferredLayoutEnabled(core_.configuration()));

    // A second creation replaces the object.
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    // Nobody called DestroyRuxAppObj here, so this one line comes from the second creation, which
    // destroys the earlier object itself. One live renderer instead of two shows that the first
    // one went with it.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Destroying AppFramework object"), 1u);
    EXPECT_EQ(AppFakeFrameworkGetObjects().renderersLive, 1);

    DestroyRuxAppObj(logic());
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Destroying AppFramework object"), 2u);
    ExpectNothingLeft();
    DestroyRuxAppObj(logic());  // nothing to destroy
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Destroying AppFramework object"), 2u);
}

TEST_F(AppLogicFrameworkObjectTest, AHostWindowTakesTheRendererAsAChildAtTheVideoRectangle)
{
    // A window handle other than 0 is what selects the child renderer. It is given the rectangle's
    // edges 10, 20, 650, 380 unchanged, where the top-level renderer is given the size 640 by 360.
    LogCapture log;
    logic()->guiWindow = 0x2a00007;
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    EXPECT_TRUE(o.child);
    EXPECT_EQ(o.parentWindow, 0x2a00007u);
    EXPECT_EQ(o.layoutRect.left, 10);
    EXPECT_EQ(o.layoutRect.top, 20);
    EXPECT_EQ(o.layoutRect.right, 650);
    EXPECT_EQ(o.layoutRect.bottom, 380);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "layoutRect: l = 10 t = 20 r = 650 b = 380"), 1u);
    // No label was set in this test, so the renderer is given an empty one.
    EXPECT_EQ(o.selfViewLabel, "");
}

TEST_F(AppLogicFrameworkObjectTest, HighEndFollowsTheResourceMonitorsFacts)
{
    struct Row
    {
        uint32_t cores;
        bool hyperThreading;
        bool highEnd;
    };
    // Both facts are needed. Four cores with hyper-threading are high end, three with it are not,
    // and eight without it are not either, so a higher core count does not make up for missing
    // hyper-threading.
    for (const Row& row : {Row{4, true, true}, Row{3, true, false}, Row{8, false, false}})
    {
        SCOPED_TRACE(row.cores);
        LogCapture log;
        // The facts must be in place before creation, because the renderer is told about high end
        // while the object is being built.
        AppFakeFrameworkSetMonitorFacts(row.cores, row.hyperThreading);
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        EXPECT_EQ(AppFakeFrameworkGetObjects().highEnd, row.highEnd);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Found high end system"), row.highEnd ? 1u : 0u);
        DestroyRuxAppObj(logic());
        // Each row starts from an empty record, so a high end flag seen in one row cannot be
        // mistaken for the next row's result.
        AppFakeFrameworkSetUp();  // forgets the records
    }
}

TEST_F(AppLogicFrameworkObjectTest, EveryFailingLayerLeavesNoObject)
{
    struct Row
    {
        AppFakeFrameworkLayer layer;
        long allocation;  // the allocation that fails instead (1 = the object's block)
        const char* error;
        uint32_t message;
    };
    // The allocation numbers follow the order in which creation allocates from the core: 1 is the
    // object, a failing 2 shows up as the capturer's error and a failing 3 as the renderer's. An
    // allocation added to creation before one of these moves the numbers, and the rows have to
    // move with it.
    const Row rows[] = {
        {APP_FAKE_FRAMEWORK_LAYOUT_OPTIONS, 0,
         "RuxAppRenderer2dLayoutOptionsConstruct() returned error!", 33},
        {APP_FAKE_FRAMEWORK_NONE, 1, "could not allocate RuxApp object!", 33},
        {APP_FAKE_FRAMEWORK_RESOURCE_MONITOR, 0, "RuxResourceMonitorConstruct() returned error!",
         33},
        {APP_FAKE_FRAMEWORK_CAPTURER, 0, "RuxAppCapturerConstruct() returned error!", 33},
        {APP_FAKE_FRAMEWORK_NONE, 2, "RuxAppCapturerConstruct() returned error!", 33},
        {APP_FAKE_FRAMEWORK_RENDERER, 0, "RuxAppRendererConstruct() returned error!", 42},
        {APP_FAKE_FRAMEWORK_NONE, 3, "RuxAppRendererConstruct() returned error!", 42},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.error);
        LogCapture log;
        // The recorder keeps the events of earlier rows, so the row compares with the count from
        // before its own attempt.
        const size_t messagesBefore = Sent(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE);
        // Set in every row, APP_FAKE_FRAMEWORK_NONE included, so that a row about an allocation is
        // not decided by the layer an earlier row had chosen.
        AppFakeFrameworkFailLayer(row.layer);
        if (row.allocation)
            core_.allocator().failOnce(row.allocation);
        EXPECT_FALSE(CreateRuxAppObj(logic()));
        // Set back to 0, so that a failure this row did not use up cannot hit an allocation of the
        // next one.
        if (row.allocation)
            core_.allocator().failOnce(0);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.error), 1u);
        // A hard assertion, because the next line reads the first word of the last message and
        // would throw if none had been sent.
        ASSERT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE), messagesBefore + 1);
        EXPECT_EQ(LastWords(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE).at(0), row.message);
        ExpectNothingLeft();
    }
    // The host-window variant names its own constructor.
    LogCapture log;
    // With a window handle set, creation takes the child constructor, so the same failing layer
    // must be reported under the other name.
    logic()->guiWindow = 0x77;
    AppFakeFrameworkFailLayer(APP_FAKE_FRAMEWORK_RENDERER);
    EXPECT_FALSE(CreateRuxAppObj(logic()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxAppRendererConstructChild() returned error!"), 1u);
    ExpectNothingLeft();
}

// The dialog is the one layer that creation can do without: the object is kept with a null
// audioDebugDialog, the user gets no message, and destruction has to cope with the missing dialog.
TEST_F(AppLogicFrameworkObjectTest, AFailedAudioDebugDialogOnlyLogs)
{
    LogCapture log;
    AppFakeFrameworkFailLayer(APP_FAKE_FRAMEWORK_AUDIO_DEBUG_DIALOG);
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "RuxAudioDebugDialogConstruct() failed to construct debug dialog!"),
              1u);
    EXPECT_EQ(logic()->appFramework->audioDebugDialog, nullptr);
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE), 0u);
    DestroyRuxAppObj(logic());
    ExpectNothingLeft();
}

// One log capture covers a start and stop without an object followed by a start and stop with one.
// Without an object both calls log their entry and return before any exit line, which is why the
// full sequence below begins with two entries that have no exit.
TEST_F(AppLogicFrameworkObjectTest, MediaStartsAndStopsTheRendererInItsOrder)
{
    LogCapture log;
    StartMedia(logic());  // no object: only the entry line
    StopMedia(logic());
    EXPECT_EQ(log.Messages(RUX_LOG_DEBUG, "Media Entry"),
              (std::vector<std::string>{"StartMedia Entry", "StopMedia Entry"}));
    EXPECT_EQ(log.Messages(RUX_LOG_INFO, "Media"), std::vector<std::string>{});
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    StartMedia(logic());
    EXPECT_TRUE(AppFakeFrameworkGetObjects().running);
    // Set by hand so that the stop has something to clear; no share or preview is really running.
    logic()->appFramework->externalShareActive = true;
    logic()->previewMode = 1;
    StopMedia(logic());
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    EXPECT_FALSE(o.running);
    EXPECT_FALSE(logic()->appFramework->externalShareActive);
    EXPECT_EQ(logic()->previewMode.load(), 0u);
    // The start found no speaker to select (the stand-in lists none), the stop clears it again.
    EXPECT_EQ(o.speakersCleared, 2);
    // The list runs from creation to here and so holds what the start and the stop did together. A
    // capturer call added to either one, or moved, changes it.
    EXPECT_EQ(o.capturerCalls,
              (std::vector<std::string>{"StopPreview", "UnshareAudio", "StopVideo", "StopAudio",
                                        "StopPreview", "StopScreenShare", "StopWindowShare"}));
    // A call's media start and stop are routine: their entries, exits and steps all at DEBUG,
    // each in its order, and none of them at INFO.
    const std::vector<std::string> frame = {
        "StartMedia Entry", "StopMedia Entry", "StartMedia Entry", "   The renderer is started",
        "StartMedia Exit",  "StopMedia Entry", "StopMedia Exit"};
    // Kept apart from the entry and exit lines, so each list is checked for its own order and
    // nothing is said about how the two interleave.
    const std::vector<std::string> steps = {"Stopping camera", "Stopping microphone",
                                            "Stopping share", "Capturers stopped",
                                            "Speaker stopped"};
    for (const std::vector<std::string>& expected : {frame, steps})
    {
        // Collects only the lines that appear in the expected list, in the order they were logged
        // and with repeats. Other debug lines may come and go freely, while a missing, doubled or
        // misplaced one of these makes the comparison fail.
        std::vector<std::string> seen;
        for (const std::string& line : log.Messages(RUX_LOG_DEBUG, ""))
            if (std::count(expected.begin(), expected.end(), line) > 0)
                seen.push_back(line);
        EXPECT_EQ(seen, expected);
        for (const std::string& line : expected)
            EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 0u) << line;
    }
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN), 0u);  // not a room system
}

TEST(AppLogicFrameworkObjectRoomTest, StopMediaInRoomSystemModeReportsTheServerMuteCleared)
{
    AppLogicTestCore::Options options;
    options.roomSystemMode = true;
    AppLogicTestCore core(options);
    AppFakeFrameworkSetUp();
    core.logic()->guiWindow = 0;
    core.logic()->videoRect = {0, 0, 320, 180};
    ASSERT_TRUE(CreateRuxAppObj(core.logic()));
    // Any pointer that is not null will do. It is no encoder; the test only wants to see the stop
    // reset it to null.
    core.logic()->cameraEncoder = core.logic();
    StopMedia(core.logic());
    EXPECT_EQ(core.logic()->cameraEncoder, nullptr);
    std::vector<AppLogicRecordedEvent> muted;
    for (const AppLogicRecordedEvent& e : core.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN)
            muted.push_back(e);
    ASSERT_EQ(muted.size(), 1u);
    // The payload is eight bytes, all zero.
    EXPECT_EQ(muted[0].payload, std::vector<uint8_t>(8, 0));
    DestroyRuxAppObj(core.logic());
    AppFakeFrameworkTearDown();
}

TEST_F(AppLogicFrameworkObjectTest, RendererStartShowsTheNamesAsConfigured)
{
    LogCapture log;
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    LogicStartRenderer(logic());
    EXPECT_TRUE(AppFakeFrameworkGetObjects().running);
    // The expected state is read from the configuration, so the test holds for either default and
    // only requires that renderer and log line agree with it.
    const bool names = AppConfigurationIsShowConfParticipantNameEnabled(core_.configuration());
    EXPECT_EQ(AppFakeFrameworkGetObjects().showNames, names);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Display name is tuned ") +
                                          (names ? "on" : "off") + " after renderer start"),
              1u);
}

TEST_F(AppLogicFrameworkObjectTest, GoingOfflineDuringACallStopsTheRenderer)
{
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    LogicStartRenderer(logic());
    // The state is written directly; no call has been set up. This is enough for going offline to
    // treat the renderer as one that is in use by a call.
    logic()->callState = APP_STATE_JOINED;
    OnGuiSetOffline(logic(), true);
    EXPECT_FALSE(AppFakeFrameworkGetObjects().running);
    EXPECT_TRUE(logic()->offline.load());
    logic()->callState = APP_STATE_IDLE;
}

// Feeds decode limit records straight into the callback that creation gave to the renderer. After
// each one it checks the two alarms, the private event with one word and the public event with
// three. Alarms and the last reported count live in the core and carry over from row to row, so
// the order of the rows matters.
TEST_F(AppLogicFrameworkObjectTest, ParticipantLimitsFollowTheRenderersReports)
{
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    RuxAppParticipant* participant = reinterpret_cast<RuxAppParticipant*>(logic());
    logic()->appFramework->appParticipant = participant;  // only its list size is asked
    AppFakeFrameworkSetParticipantListSize(10);           // nine others
    logic()->participantLimitSecond = 9;
    struct Row
    {
        uint32_t kind, count, reason;
        bool alarm5, alarm6;
        std::vector<uint32_t> limit;   // 200400, empty: not sent
        std::vector<uint32_t> report;  // 1800
    };
    // With nine others listed, a count of 3 for reason 2 raises alarm 5, and the following 12
    // clears it. Reason 1 does the same with alarm 6: 4 raises it, and 9 is enough for nine
    // others. Reason 0 raises neither, even with 2. The private limit is the count held to 9, so
    // 12 becomes 9. The public event's first word follows reason 2 alone: 3, then 12, and it stays
    // 12 for the later counts 4, 9 and 2.
    const Row rows[] = {
        {1, 3, 2, true, false, {3}, {3, 9, 9}},   {1, 12, 2, false, false, {9}, {12, 9, 9}},
        {1, 4, 1, false, true, {4}, {12, 9, 9}},  {1, 9, 1, false, false, {9}, {12, 9, 9}},
        {1, 2, 0, false, false, {2}, {12, 9, 9}}, {0, 2, 2, false, false, {}, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.kind << "/" << row.count << "/" << row.reason);
        const size_t before = Sent(NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT);
        const RuxAppRendererDecodeLimit record{row.count, row.reason};
        LogicOnRendererEvent(nullptr, row.kind, &record, logic());
        EXPECT_EQ(AppLogicIsAlarmRaised(logic(), 5), row.alarm5);
        EXPECT_EQ(AppLogicIsAlarmRaised(logic(), 6), row.alarm6);
        if (row.limit.empty())
        {
            // A record of kind 0 is ignored altogether, so the event count has not moved.
            // Comparing the last payload here would only find the one from the row before.
            EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT), before);
            continue;
        }
        EXPECT_EQ(LastWords(NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT), row.limit);
        EXPECT_EQ(LastWords(NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT), row.report);
    }
    // Fewer others than the count: no alarm.
    AppFakeFrameworkSetParticipantListSize(3);
    // A list of three means two others, and a limit of 3 covers both of them.
    const RuxAppRendererDecodeLimit record{3, 2};
    LogicOnRendererEvent(nullptr, 1, &record, logic());
    EXPECT_FALSE(AppLogicIsAlarmRaised(logic(), 5));
    // The pointer is the AppLogic under another type, so it is taken out before TearDown destroys
    // the object and could handle it as a participant.
    logic()->appFramework->appParticipant = nullptr;
}

TEST(AppLogicFrameworkObjectFontTest, DestructionReleasesTheSystemFont)
{
    AppLogicTestCore core;
    AppFakeFrameworkSetUp();
    AppLogic* logic = core.logic();
    logic->guiWindow = 0;
    logic->videoRect = {0, 0, 320, 180};
    ASSERT_TRUE(CreateRuxAppObj(logic));
    // Allocated from the logic's own allocator and then stored in it, which hands ownership over:
    // the test never frees the font, and the core's destruction has to.
    RuxFont* font = RuxNew<RuxFont>(logic->allocator);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(RuxFontConstruct(font, nullptr, 0, logic->allocator), nullptr);
    logic->systemFont = font;
    logic->systemFontLoaded = true;
    LogCapture log;
    // Destroys the logic with the object still standing, so this one call must release both the
    // object and the font. The fields can be read afterwards because `core` itself is still in
    // scope.
    core.Destruct();
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Destroying AppFramework object"), 1u);
    EXPECT_FALSE(logic->systemFontLoaded);
    EXPECT_EQ(logic->systemFont, nullptr);
    EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    AppFakeFrameworkTearDown();
}
}  // namespace

namespace
{
// A remote participant of the stand-in with a camera, a microphone and a share.
struct AppLogicFrameworkObjectPeer
{
    RuxRemoteParticipant participant;
    RuxVector_RuxRemoteSource sources;

    // Builds the participant from three source descriptions, which come back as At(0) camera,
    // At(1) microphone and At(2) share. The locals are destructed as soon as they have been handed
    // over. The camera's name has 140 characters so that it exceeds what a source record holds,
    // while the other two names fit.
    explicit AppLogicFrameworkObjectPeer(const std::string& uriText)
    {
        RuxVector_RuxSource descriptions;
        RuxVector_RuxSourceConstructDefault(&descriptions, RuxAllocatorGetDefault());
        const struct
        {
            RuxSourceType type;
            uint32_t id;
            std::string name;
        } list[] = {{RUX_SOURCETYPE_VIDEO, 1, std::string(140, 'c')},
                    {RUX_SOURCETYPE_AUDIO, 2, "Mic"},
                    {RUX_SOURCETYPE_APPLICATION, 3, "Share"}};
        for (const auto& entry : list)
        {
            RuxSource source;
            RuxSourceConstruct(&source, entry.type, entry.id, RuxAllocatorGetDefault());
            RuxSourceSetNameCStr(&source, entry.name.c_str());
            RuxVector_RuxSourcePushBack(&descriptions, &source);
            RuxSourceDestruct(&source);
        }
        RuxUri uri;
        EXPECT_NE(RuxUriConstructCStr(&uri, uriText.c_str(), RuxAllocatorGetDefault()), nullptr);
        RuxRemoteParticipantConstruct(&participant, "Far End", &uri, &descriptions, nullptr,
                                      nullptr, RuxAllocatorGetDefault());
        RuxUriDestruct(&uri);
        RuxVector_RuxSourceDestruct(&descriptions);
        RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        // Taking the sources breaks the cycle between the record and its sources.
        RuxRemoteParticipantTakeRemoteSources(&participant, &sources);
    }
    ~AppLogicFrameworkObjectPeer()
    {
        // The sources taken out in the constructor belong to this struct and not to the
        // participant, so they are released separately, and before it.
        RuxVector_RuxRemoteSourceDestruct(&sources);
        RuxRemoteParticipantDestruct(&participant);
    }
    RuxRemoteSource* At(size_t i) { return RuxVector_RuxRemoteSourceAt(&sources, i); }
};
}  // namespace

// The stand-in renderer calls the installed callbacks from a thread of its own.
TEST_F(AppLogicFrameworkObjectTest, RendererCallbacksReportResizesParticipantsAndSources)
{
    // Takes the callbacks that creation gave to the renderer and calls them as the renderer would.
    // The thread is joined before anything is checked, so the recorder's events are complete by
    // then and in the order of the calls.
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    ASSERT_NE(o.onResized, nullptr);
    ASSERT_NE(o.onParticipantAdded, nullptr);
    ASSERT_NE(o.onParticipantRemoved, nullptr);
    ASSERT_NE(o.onSourceAdded, nullptr);
    ASSERT_NE(o.onSourceRemoved, nullptr);
    ASSERT_NE(o.onCpuUsageImpact, nullptr);
    AppFakeFrameworkSetRemoteParticipantCount(3);
    // A URI holds at most 255 characters, so only the source's name needs cutting.
    const std::string uri = "scip:" + std::string(200, 'u') + "@127.0.0.1";
    AppLogicFrameworkObjectPeer peer(uri);
    ASSERT_EQ(RuxVector_RuxRemoteSourceSize(&peer.sources), 3u);
    std::thread renderer(
        [&]
        {
            o.onResized(nullptr, 640, 360, logic());
            o.onParticipantAdded(nullptr, &peer.participant, logic());
            // Changed between the two callbacks, so the second pair of events can say 2 only if
            // the count is asked from the renderer at each callback rather than kept from the one
            // before.
            AppFakeFrameworkSetRemoteParticipantCount(2);
            o.onParticipantRemoved(nullptr, &peer.participant, logic());
            o.onSourceAdded(nullptr, RUX_SOURCETYPE_VIDEO, peer.At(0), logic());
            o.onSourceAdded(nullptr, RUX_SOURCETYPE_AUDIO, peer.At(1), logic());
            o.onSourceAdded(nullptr, RUX_SOURCETYPE_APPLICATION, peer.At(2), logic());
            o.onSourceRemoved(nullptr, RUX_SOURCETYPE_AUDIO, peer.At(1), logic());
        });
    renderer.join();
    EXPECT_EQ(LastWords(NABRO_CLIENT_OUT_EVENT_RESIZE), (std::vector<uint32_t>{640, 360}));
    // 10 + 640 and 20 + 360: a resize keeps the corner and moves the right and bottom edges.
    EXPECT_EQ(logic()->videoRect.right, 650);
    EXPECT_EQ(logic()->videoRect.bottom, 380);
    std::vector<std::vector<uint32_t>> changed;
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED ||
            e.number == NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED)
        {
            uint32_t count = 0;
            ASSERT_EQ(e.payload.size(), 4u);
            memcpy(&count, e.payload.data(), 4);
            changed.push_back({e.number, count});
        }
    // Each callback sends the private event first and the public one after it, both with the same
    // count.
    EXPECT_EQ(changed, (std::vector<std::vector<uint32_t>>{
                           {NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, 3},
                           {NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, 3},
                           {NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, 2},
                           {NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, 2}}));
    std::vector<AppRemoteSourceRecord> added, removed;
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_ADDED ||
            e.number == NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_REMOVED)
        {
            AppRemoteSourceRecord record;
            ASSERT_EQ(e.payload.size(), sizeof(record));
            memcpy(&record, e.payload.data(), sizeof(record));
            (e.number == NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_ADDED ? added : removed)
                .push_back(record);
        }
    ASSERT_EQ(added.size(), 2u);  // the share's source is no camera or microphone
    ASSERT_EQ(removed.size(), 1u);
    // A camera is reported as kind 0 and a microphone as kind 2, in the order in which the
    // callbacks came.
    EXPECT_EQ(added[0].mediaKind, 0u);
    EXPECT_EQ(added[1].mediaKind, 2u);
    EXPECT_EQ(removed[0].mediaKind, 2u);
    EXPECT_EQ(std::string(added[0].uri), uri);
    EXPECT_EQ(std::string(added[0].displayName), "Far End");
    // The 140 characters are cut to 127, with the text still terminated.
    EXPECT_EQ(std::string(added[0].sourceName), std::string(127, 'c'));
    EXPECT_EQ(std::string(added[1].sourceName), "Mic");

    // A zero rectangle keeps its size; the event still reports the window's.
    logic()->videoRect = {0, 0, 0, 0};
    o.onResized(nullptr, 320, 180, logic());
    EXPECT_EQ(logic()->videoRect.right, 0);
    EXPECT_EQ(LastWords(NABRO_CLIENT_OUT_EVENT_RESIZE), (std::vector<uint32_t>{320, 180}));
}

// The callback's answer tells the renderer whether the core will deal with the load. It returns
// the offered action only if that action could be queued for the event thread, and
// RUX_APP_RENDERER_CPU_NOT_TAKEN otherwise. An impact that already carries that value gets the
// same answer even while the thread runs.
TEST_F(AppLogicFrameworkObjectTest, CpuUsageImpactIsTakenOnlyWhenQueued)
{
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    RuxAppRendererCpuUsageImpact impact{};
    impact.action = RUX_APP_RENDERER_CPU_DECODE_STREAMS;
    // The event thread is not running: the post is refused.
    EXPECT_EQ(o.onCpuUsageImpact(nullptr, &impact, logic()), RUX_APP_RENDERER_CPU_NOT_TAKEN);
    ASSERT_TRUE(core_.StartEvents());
    EXPECT_EQ(o.onCpuUsageImpact(nullptr, &impact, logic()), RUX_APP_RENDERER_CPU_DECODE_STREAMS);
    impact.action = RUX_APP_RENDERER_CPU_NOT_TAKEN;
    EXPECT_EQ(o.onCpuUsageImpact(nullptr, &impact, logic()), RUX_APP_RENDERER_CPU_NOT_TAKEN);
    // Stopped before TearDown destroys the object, because the action queued above is handled on
    // the event thread.
    core_.StopEvents();
}

namespace
{
void AppLogicFrameworkObjectSetGuiWindow(AppLogic* logic, uint64_t handle)
{
    // The envelope carries the address of this function's own parameter, so the handle can be read
    // only until the request returns.
    NabroClientPrivateRequestEnvelope envelope{NABRO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, &handle,
                                               sizeof(handle), 0};
    OnGuiPrivateRequest(logic, &envelope);
}
}  // namespace

// Sends four window requests: without an object, with the same handle, while joined, and while
// idle again. Just the last one replaces a window that is in use. It destroys the object and
// leaves it to the next creation to build one in the new window.
TEST_F(AppLogicFrameworkObjectTest, TheGuiWindowChangesOnlyBeforeACallIsAccepted)
{
    LogCapture log;
    AppLogicFrameworkObjectSetGuiWindow(logic(), 0x100);  // no object: only stored
    EXPECT_EQ(logic()->guiWindow, 0x100u);
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    EXPECT_EQ(AppFakeFrameworkGetObjects().parentWindow, 0x100u);

    AppLogicFrameworkObjectSetGuiWindow(logic(), 0x100);
    // The handle is logged in hexadecimal without a prefix, so 0x100 appears as 100.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Ignoring the request to change GUI Window handle as window handle "
                        "remain unchanged (100)"),
              1u);
    EXPECT_NE(logic()->appFramework, nullptr);

    logic()->callState = APP_STATE_JOINED;
    AppLogicFrameworkObjectSetGuiWindow(logic(), 0x200);
    // The 6 is the numeric value of APP_STATE_JOINED, so the expected text depends on the order of
    // the states.
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "GUI Window handle cannot be changed when in state 6"),
              1u);
    EXPECT_EQ(logic()->guiWindow, 0x100u);
    EXPECT_NE(logic()->appFramework, nullptr);

    logic()->callState = APP_STATE_IDLE;
    AppLogicFrameworkObjectSetGuiWindow(logic(), 0x200);
    // No event thread runs in this test, and the object is already gone when the request returns.
    // With the thread running the destruction happens there instead, which the window change test
    // below covers.
    EXPECT_EQ(logic()->appFramework, nullptr);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Using the updated GUI Window handle 0x200"), 1u);
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    EXPECT_EQ(AppFakeFrameworkGetObjects().parentWindow, 0x200u);
}

namespace
{
// Work on the event thread that reads the object as that thread's handlers do (without a hold)
// and keeps it in hand until the test lets it go on.
struct AppLogicFrameworkObjectReader
{
    // This and the next field are plain values because the test writes them before it posts the
    // event and does not touch them again. The atomics below are shared while the handler runs:
    // `inside` and `done` are set by the handler, `resume` by the test.
    uint32_t stateAfterRead = APP_STATE_IDLE;  // the state the event thread moves to meanwhile
    bool buildingAfterRead = false;            // the framework thread counts as running
    std::atomic<bool> inside{false};
    std::atomic<bool> resume{false};
    std::atomic<bool> done{false};
    std::atomic<bool> sameObject{false};
    std::atomic<uint32_t> dockedWindows{0};
};

void AppLogicFrameworkObjectRead(AppLogic* logic, const void* payload, size_t)
{
    // The event's payload is the address of the reader and not the reader itself, so both threads
    // work on the same one. It lives on the test's stack, and the test has to see `done` before it
    // lets it go.
    AppLogicFrameworkObjectReader* reader;
    memcpy(&reader, payload, sizeof reader);
    // The pointer is read before `inside` is set. The test asks for the new window only after
    // seeing `inside`, so the request always falls into the time in which this handler holds the
    // object.
    RuxAppObj* app = logic->appFramework;
    reader->inside = true;
    (void)RuxTestWaitFor([&] { return reader->resume.load(); });
    reader->sameObject = logic->appFramework == app;
    // Uses the pointer read before the pause. Had the object been freed meanwhile, this would read
    // freed memory, which a sanitizer build reports.
    reader->dockedWindows = app ? RuxAppRendererGetNumDockedWindows(app->appRenderer) : 0;
    // Written on the event thread before this event ends. The window change is queued behind it
    // and so is judged by this state, not by the one that held when the window was asked for.
    logic->callState = reader->stateAfterRead;
    if (reader->buildingAfterRead)
        logic->startFwThreadRunning = true;
    // Set last, so a test that sees it can read the results and may let the reader go.
    reader->done = true;
}
}  // namespace

// The desktop's thread asks for another window while the event thread is inside a handler that
// read the object: the object stays the handler's until its event ends; the change destroys it
// on the event thread afterwards, and the next object is a child of the new window. When the
// call was accepted meanwhile the object stays; while the framework thread builds one, that
// thread's end destroys it.
TEST_F(AppLogicFrameworkObjectTest, AWindowChangeDestroysTheObjectOnlyBetweenTheEventThreadsEvents)
{
    struct Case
    {
        uint32_t state;
        uint32_t stateAfterRead;
        bool buildingAfterRead;
        bool destroyed;
    };
    // The first four cases stay in a state in which a call is not yet accepted, and the change
    // goes through. In the fifth the state moves from calling to joining while the handler is
    // inside, and the object is kept. In the last one the framework thread counts as running, so
    // the change is put off until that thread's end.
    const Case cases[] = {
        {APP_STATE_IDLE, APP_STATE_IDLE, false, true},
        {APP_STATE_ANSWERING, APP_STATE_ANSWERING, false, true},
        {APP_STATE_WAIT_CALLING, APP_STATE_WAIT_CALLING, false, true},
        {APP_STATE_CALLING, APP_STATE_CALLING, false, true},
        {APP_STATE_CALLING, APP_STATE_JOINING, false, false},
        {APP_STATE_IDLE, APP_STATE_IDLE, true, true},
    };
    // Makes the call test event run the reader function on the event thread. It is taken out again
    // at the end, after the event thread has stopped.
    AppLogicSetCallTestHookForTest(AppLogicFrameworkObjectRead);
    ASSERT_TRUE(core_.StartEvents());
    // Counted up before each request, so the cases use 0x301, 0x302 and so on. A handle equal to
    // the current one would be ignored as unchanged.
    uint64_t window = 0x300;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " then " << c.stateAfterRead
                                        << (c.buildingAfterRead ? " building" : ""));
        LogCapture log;
        logic()->callState = APP_STATE_IDLE;
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        // Remembered because the request stores the new handle at once, while an object that is
        // kept still belongs to this one.
        const uint64_t before = logic()->guiWindow.load();
        logic()->callState = c.state;
        AppLogicFrameworkObjectReader reader;
        reader.stateAfterRead = c.stateAfterRead;
        reader.buildingAfterRead = c.buildingAfterRead;
        AppLogicFrameworkObjectReader* payload = &reader;
        ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, APP_LOGIC_CALL_TEST_EVENT, &payload,
                            sizeof payload, logic()));
        // Without this wait the request could be handled before the reader has read the object,
        // and the case would prove nothing.
        ASSERT_TRUE(RuxTestWaitFor([&] { return reader.inside.load(); }));
        ++window;
        AppLogicFrameworkObjectSetGuiWindow(logic(), window);
        // The new handle is stored on the requesting thread straight away; only the destruction
        // waits for the event thread.
        EXPECT_EQ(logic()->guiWindow.load(), window);
        reader.resume = true;
        ASSERT_TRUE(RuxTestWaitFor([&] { return reader.done.load(); }));
        EXPECT_TRUE(reader.sameObject.load());
        EXPECT_EQ(reader.dockedWindows.load(), AppFakeFrameworkGetObjects().dockedWindows);
        if (c.buildingAfterRead)
        {
            // The change waits for the framework thread's end, the next event.
            const std::string received = "Received APP_INTERNALEVENT_GUI_WINDOW_CHANGED";
            // The log line shows that the change event has been handled. That the object is still
            // there afterwards means the change was held back, not that it had yet to arrive.
            ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_DEBUG, received) == 1; }));
            EXPECT_NE(logic()->appFramework, nullptr);
            ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_STARTFWTHREADEND, nullptr,
                                0, logic()));
        }
        if (c.destroyed)
        {
            // The destruction runs on the event thread and gives the test no signal of its own, so
            // the log line is what it waits for. The capture is new in each case, so a count of 1
            // is this case's change.
            ASSERT_TRUE(RuxTestWaitFor(
                [&] {
                    return log.CountContaining(RUX_LOG_INFO,
                                               "Using the updated GUI Window handle") == 1;
                }));
            EXPECT_EQ(logic()->appFramework, nullptr);
        }
        else
        {
            ASSERT_TRUE(RuxTestWaitFor(
                [&]
                {
                    // The 5 is the numeric value of APP_STATE_JOINING, the state that the reader
                    // moved to.
                    return log.Count(RUX_LOG_WARNING,
                                     "GUI Window handle cannot be changed when in state 5") == 1;
                }));
            EXPECT_NE(logic()->appFramework, nullptr);
            EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Using the updated GUI Window handle"), 0u);
            // Built for the earlier window; the next object takes the new one.
            EXPECT_EQ(AppFakeFrameworkGetObjects().parentWindow, before);
            DestroyRuxAppObj(logic());
        }
        // Both outcomes end the same way: the next object is a child of the new window, whether
        // the change destroyed the old one or left it for the call to end.
        logic()->callState = APP_STATE_IDLE;
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        EXPECT_EQ(AppFakeFrameworkGetObjects().parentWindow, window);
        DestroyRuxAppObj(logic());
    }
    core_.StopEvents();
    AppLogicSetCallTestHookForTest(nullptr);
}

// With the call window cleaned up at each call's end, the ended call's window goes with its
// object: a window handed over while that object still stands is the next call's, else the next
// call waits for one of its own.
TEST_F(AppLogicFrameworkObjectTest, ACallsEndReleasesItsWindowAndTheNextCallWaitsForItsOwn)
{
    logic()->callWindowAutoClean = true;
    struct Case
    {
        const char* name;
        uint64_t givenInTheEnd;  // handed over while the ended call's object stands (0: none)
        uint64_t givenAfter;     // handed over once the object is gone (0: none)
        uint64_t next;           // the window the next call is built in
    };
    // "in the end" hands over 0x300 while the object for 0x100 still stands. The handle is kept
    // aside and becomes the window once that object is gone. "after the end" finds no object, so
    // 0x400 is simply stored. With neither, the window ends up as 0, and the next call has to
    // wait.
    for (const Case& c : {Case{"none yet", 0, 0, 0}, Case{"in the end", 0x300, 0, 0x300},
                          Case{"after the end", 0, 0x400, 0x400}})
    {
        SCOPED_TRACE(c.name);
        logic()->callState = APP_STATE_IDLE;
        AppLogicFrameworkObjectSetGuiWindow(logic(), 0x100);
        DestroyRuxAppObj(logic());
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        EXPECT_EQ(AppFakeFrameworkGetObjects().parentWindow, 0x100u);
        logic()->callState = APP_STATE_LEAVING;
        if (c.givenInTheEnd)
        {
            AppLogicFrameworkObjectSetGuiWindow(logic(), c.givenInTheEnd);
            EXPECT_EQ(logic()->guiWindow, 0x100u);  // the call's object keeps its window
        }
        logic()->callState = APP_STATE_CLEANUP;
        // The three steps belong in this order: the ended call's window is released, its object
        // destroyed, and only then is the window that was kept aside put in place. Taking it
        // earlier would make the new window part of the ended call.
        ReleaseEndedCallWindow(logic());
        DestroyRuxAppObj(logic());
        TakeNextCallWindow(logic());
        if (c.givenAfter)
            AppLogicFrameworkObjectSetGuiWindow(logic(), c.givenAfter);
        logic()->callState = APP_STATE_IDLE;
        EXPECT_EQ(logic()->guiWindow, c.next);
    }

    // A join without its window waits for it, and goes on once it comes from the desktop's
    // thread; a stop ends the wait.
    logic()->guiWindow = 0;
    // `looks` counts how often the wait has asked whether to stop. The desktop thread holds its
    // window back until three such looks, which shows that the join was really waiting when the
    // window came. `returned` lets that thread go on if the wait ends early, so the join below
    // cannot hang.
    std::atomic<bool> stop{false}, returned{false};
    std::atomic<int> looks{0};
    std::thread desktop(
        [&]
        {
            while (looks.load() < 3 && !returned.load()) std::this_thread::yield();
            AppLogicFrameworkObjectSetGuiWindow(logic(), 0x500);
        });
    // The comma counts the look and then answers with `stop`, which is still false here, so a true
    // result can only come from the window.
    EXPECT_TRUE(WaitForCallWindow(logic(), [&] { return ++looks, stop.load(); }));
    returned = true;
    desktop.join();
    EXPECT_GE(looks.load(), 3);
    EXPECT_EQ(logic()->guiWindow, 0x500u);
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    EXPECT_EQ(AppFakeFrameworkGetObjects().parentWindow, 0x500u);
    ReleaseEndedCallWindow(logic());
    DestroyRuxAppObj(logic());
    // Released and destroyed without a window kept aside, the call leaves 0 behind. The next wait
    // therefore starts with no window and is ended by `stop` alone.
    EXPECT_EQ(logic()->guiWindow, 0u);
    stop = true;
    EXPECT_FALSE(WaitForCallWindow(logic(), [&] { return stop.load(); }));
    // A host that never gave a window (audio only) is not waited for.
    logic()->guiWindowGiven = false;
    EXPECT_TRUE(WaitForCallWindow(logic(), [&] { return stop.load(); }));
}

TEST_F(AppLogicFrameworkObjectTest, ResizeFreezeAndFontRows)
{
    // Laid out as the resize event's payload: the corner as two signed values, then width and
    // height. The rectangle stores edges instead, so 5, 6, 400, 300 becomes 5, 6, 405, 306.
    struct
    {
        int32_t x, y;
        uint32_t width, height;
    } resize = {5, 6, 400, 300};
    // Without the object nothing changes.
    logic()->callState = APP_STATE_JOINED;
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_RESIZE, &resize, sizeof(resize));
    EXPECT_EQ(AppLogicGetVideoRect(logic()).right, 650);
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_RESIZE, &resize, sizeof(resize));
    RuxRect rect = AppLogicGetVideoRect(logic());
    EXPECT_EQ(rect.left, 5);
    EXPECT_EQ(rect.top, 6);
    EXPECT_EQ(rect.right, 405);
    EXPECT_EQ(rect.bottom, 306);
    // The one accepted resize reached the renderer's window; the request sent before the object
    // existed left no entry.
    ASSERT_EQ(AppFakeFrameworkGetObjects().windowPositions.size(), 1u);
    EXPECT_EQ(AppFakeFrameworkGetObjects().windowPositions[0].right, 405);
    // A zero size keeps the rectangle; outside the call states the row does nothing.
    resize = {1, 1, 0, 300};
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_RESIZE, &resize, sizeof(resize));
    EXPECT_EQ(AppLogicGetVideoRect(logic()).right, 405);
    logic()->callState = APP_STATE_IDLE;
    // Both sizes are above zero this time, so the state is the only thing that can turn the
    // request down.
    resize = {0, 0, 100, 100};
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_RESIZE, &resize, sizeof(resize));
    EXPECT_EQ(AppLogicGetVideoRect(logic()).right, 405);

    // The freeze reaches the capturer only while joined.
    const uint8_t on = 1;
    // Sent while idle and with the object present, so an empty list shows that the state held it
    // back.
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, &on, 1);
    EXPECT_TRUE(AppFakeFrameworkGetObjects().videoHold.empty());
    logic()->callState = APP_STATE_JOINED;
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, &on, 1);
    EXPECT_EQ(AppFakeFrameworkGetObjects().videoHold, std::vector<bool>{true});
    logic()->callState = APP_STATE_IDLE;

    // A file that is no renderer font.
    LogCapture log;
    // A path that the core already uses, so the failure is about the content and not about a
    // missing file. The size passed with it includes the terminating NUL.
    const std::string path = core_.directory() + "/config.xml";
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_FONT_FILE, path.c_str(), path.size() + 1);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Failed to set system font!"), 1u);
    EXPECT_FALSE(logic()->systemFontLoaded);
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_FONT_FILE, "", 1);  // empty: nothing
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Failed to set system font!"), 1u);
}

// The renderer's threads report sizes and limits while the event thread moves the window and
// clears alarms.
TEST_F(AppLogicFrameworkObjectTest, RendererThreadsAndTheEventThreadShareTheRectangleAndAlarms)
{
    // The renderer thread writes sizes and raises or clears alarm 5 while this thread moves the
    // window and clears the same alarm. The loop is meant to run under a thread sanitizer as well;
    // the checks at the end can only judge the final rectangle.
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    logic()->appFramework->appParticipant = reinterpret_cast<RuxAppParticipant*>(logic());
    AppFakeFrameworkSetParticipantListSize(10);
    logic()->callState = APP_STATE_JOINED;
    std::atomic<bool> stop{false};
    std::thread renderer(
        [&]
        {
            for (uint32_t i = 0; !stop.load(); ++i)
            {
                o.onResized(nullptr, 320 + i % 7, 180, logic());
                // With nine others listed, 3 raises alarm 5 and 12 clears it, so every second
                // record changes the alarm that the other thread is clearing.
                const RuxAppRendererDecodeLimit record{i % 2 ? 3u : 12u, 2};
                LogicOnRendererEvent(nullptr, 1, &record, logic());
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        ResizeChildWindow(logic(), i, i, 640, 360);
        ClearAlarm(logic(), 5);
    }
    stop = true;
    renderer.join();
    const RuxRect rect = AppLogicGetVideoRect(logic());
    EXPECT_GT(rect.right, rect.left);
    // The renderer writes a height of 180 and this thread one of 360. A mixture of the two would
    // give something else: a top of 150 from one writer and a bottom of 190 from another make 40.
    const int32_t height = rect.bottom - rect.top;  // one writer's whole rectangle
    EXPECT_TRUE(height == 180 || height == 360) << height;
    // Taken out only after the join, since the renderer thread's callbacks use it, and before
    // TearDown destroys the object, since it is not a real participant.
    logic()->appFramework->appParticipant = nullptr;
    logic()->callState = APP_STATE_IDLE;
}

TEST_F(AppLogicFrameworkObjectTest, EncoderLayersAndTheAudioDebugWindowRows)
{
    auto layers = [&]
    {
        // Filled with 7, so a request that leaves the answer alone can be told from one that
        // answers 0.
        uint32_t answer[2] = {7, 7};
        NabroClientPrivateRequestEnvelope envelope{
            NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, answer, sizeof(answer), 0};
        OnGuiPrivateRequest(logic(), &envelope);
        return std::vector<uint32_t>{answer[0], answer[1]};
    };
    logic()->callState = APP_STATE_JOINED;
    EXPECT_EQ(layers(), (std::vector<uint32_t>{0, 0}));  // no object
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    struct Row
    {
        uint32_t level, count;
        std::vector<uint32_t> answer;
    };
    // Level and count mostly pass through as they are: 2/3 and 0/1 come back unchanged. Level 4 is
    // answered as 3, and 5/4 as two zeros.
    for (const Row& row :
         {Row{4, 2, {3, 2}}, Row{2, 3, {2, 3}}, Row{5, 4, {0, 0}}, Row{0, 1, {0, 1}}})
    {
        AppFakeFrameworkSetEncodeLayers(row.level, row.count);
        EXPECT_EQ(layers(), row.answer) << row.level << "/" << row.count;
    }
    logic()->callState = APP_STATE_IDLE;
    AppFakeFrameworkSetEncodeLayers(2, 2);
    EXPECT_EQ(layers(), (std::vector<uint32_t>{7, 7}));  // only while joined

    NabroClientPrivateRequestEnvelope show{NABRO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW,
                                           nullptr, 0, 0};
    OnGuiPrivateRequest(logic(), &show);
    EXPECT_EQ(AppFakeFrameworkGetObjects().dialogShows, 1);
}

// The desktop program's thread asks about the object while the core builds and destroys it, as
// at every call's start and end: each request finds the whole object or none, never one being
// freed (ASan) and never a pointer written meanwhile (tsan).
TEST_F(AppLogicFrameworkObjectTest, RequestsFromTheDesktopsThreadFindTheWholeObjectOrNone)
{
    // 800 by 450 differs from the 640 by 360 that the request sends in, so a snap answered by the
    // renderer can be told from one that changed nothing.
    AppFakeFrameworkEdit(
        [](AppFakeFrameworkObjects& o, const void*)
        {
            o.snapWidth = 800;
            o.snapHeight = 450;
        },
        nullptr);
    logic()->callState = APP_STATE_JOINED;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> rounds{0};
    // The two counters prove that requests met both situations, since a run that never saw an
    // object would otherwise pass as well. `unexpected` takes every answer that fits neither.
    std::atomic<uint32_t> withObject{0};
    std::atomic<uint32_t> withoutObject{0};
    std::atomic<uint32_t> unexpected{0};
    auto privateRequest = [&](uint32_t number, void* data, uint64_t size)
    {
        NabroClientPrivateRequestEnvelope envelope{number, data, size, 0};
        return AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope,
                                    logic());
    };
    std::thread desktop(
        [&]
        {
            while (!stop.load())
            {
                // Only two pairs are allowed: result 0 with -1 when there is an object, and result
                // 1 with the 7 untouched when there is none. Anything else would mean that the
                // request met an object half built or half gone.
                int32_t kbps = 7;
                const uint32_t send = AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_SEND_MAX_KBPS,
                                                           &kbps, sizeof kbps, logic());
                if (!(send == 0 && kbps == -1) && !(send == 1 && kbps == 7))
                    ++unexpected;
                int32_t recv = 7;
                const uint32_t receive = AppLogicOnGuiRequest(
                    NABRO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, &recv, sizeof recv, logic());
                if (!(receive == 0 && recv == -1) && !(receive == 1 && recv == 7))
                    ++unexpected;
                int32_t snap[9] = {640, 360, 640, 360, 160, 90, 1920, 1080, 0};
                const uint32_t snapped = AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SNAP_RESIZE,
                                                              snap, sizeof snap, logic());
                if (snapped == 0 && snap[0] == 800 && snap[1] == 450)
                    ++withObject;
                else if (snapped == 1 && snap[0] == 640 && snap[1] == 360)
                    ++withoutObject;
                else
                    ++unexpected;
                // The answers of these four requests are not checked. They are sent because each
                // of them looks at the object, and a sanitizer build reports it if one meets
                // memory that is being freed or written.
                uint32_t docked = 0;
                int32_t energy[2] = {0, 0};
                uint32_t layers[2] = {0, 0};
                privateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, &docked,
                               sizeof docked);
                privateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, energy,
                               sizeof energy);
                privateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, layers,
                               sizeof layers);
                privateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, nullptr, 0);
                // The label the next object is built with.
                NabroClientRequestSetLabel label{0, {}};
                // The label changes with every round while the other thread builds objects from
                // it. The last object must carry one of the two words whole, not a mixture of
                // both.
                const char* text = rounds.load() % 2 ? "odd" : "even";
                memcpy(label.text, text, strlen(text) + 1);
                if (AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_LABEL, &label, sizeof label,
                                         logic()) != 0)
                    ++unexpected;
                // Counted at the end of the round, so the building thread moves on only after
                // whole sets of requests.
                ++rounds;
            }
        });
    BuildAndDestroyBetweenRounds(rounds);
    stop = true;
    // The thread is joined before the counters and the state are touched, since its requests use
    // both the logic and these locals.
    desktop.join();
    logic()->callState = APP_STATE_IDLE;
    EXPECT_EQ(unexpected.load(), 0u);
    EXPECT_GT(withObject.load(), 0u);
    EXPECT_GT(withoutObject.load(), 0u);
    const std::string label = AppFakeFrameworkGetObjects().selfViewLabel;
    EXPECT_TRUE(label == "odd" || label == "even") << label;
    ExpectNothingLeft();
}

// The library's stop ends a joined call's media on the stopping thread while the event thread may
// be ending the call and destroying the object: the stop finds the whole object or none.
TEST_F(AppLogicFrameworkObjectTest, AStopFromAnotherThreadFindsTheWholeObjectOrNone)
{
    // Stays joined for the whole run, so the stopping thread finds the state of a running call
    // both with an object and in the gaps without one.
    logic()->callState = APP_STATE_JOINED;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> rounds{0};
    std::thread stopper(
        [&]
        {
            while (!stop.load())
            {
                StopMedia(logic());
                ++rounds;
            }
        });
    BuildAndDestroyBetweenRounds(rounds);
    stop = true;
    stopper.join();
    logic()->callState = APP_STATE_IDLE;
    ExpectNothingLeft();
}

namespace
{
// A real encoder plug-in over a recording sender, configured with `layers` spatial layers.
class AppLogicFrameworkEncoderTest : public ::testing::Test
{
protected:
    // The plug-in is initialised before any encoder is made and uninitialised last in TearDown.
    // The encoder is created with pointers to the source, the codec and the sender, so these are
    // members and the encoder is destroyed before the source and the codec are destructed.
    void SetUp() override
    {
        ASSERT_TRUE(RuxH264PlugInInitialize());
        ASSERT_TRUE(RuxMediaConstruct(&codec_, 96, "H264-SVC", encoderAllocator_.get()));
        codec_.clockRate = 90000;
        ASSERT_TRUE(RuxSourceConstruct(&source_, RUX_SOURCETYPE_VIDEO, 7, encoderAllocator_.get()));
        encoder_ = RuxH264SvcEncoderPlugInGetOps()->create(&source_, &codec_, sender_.Get(),
                                                           nullptr, encoderAllocator_.get());
        ASSERT_NE(encoder_, nullptr);
        plugIn_ = RuxH264SvcEncoderPlugInFromEncoder(encoder_);
    }
    void TearDown() override
    {
        // Null if SetUp stopped at a failed assertion before creating the encoder.
        if (encoder_)
            RuxH264SvcEncoderPlugInGetOps()->destroy(encoder_);
        RuxMediaDestruct(&codec_);
        RuxSourceDestruct(&source_);
        RuxH264PlugInUninitialize();
    }
    // Reads the encoder's present settings, changes them and sets them back, so what is not named
    // here keeps its value. `layers` must be from 1 to 3, the size of `built`.
    void Configure(uint32_t layers, uint32_t threads)
    {
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264SvcEncoderPlugInGetEncCfg(plugIn_, &cfg);
        RuxH264EncCfgSetResolution(&cfg, 176, 144);
        RuxH264EncCfgSetNumThreads(&cfg, threads);
        // Starts at 0, so a mode of 1 read later can only have been set by the callback.
        cfg.ppsMode = 0;
        RuxH264EncSLyrCfg built[3];
        // One entry longer than the maximum and filled with null, so the list ends with a null
        // pointer however many layers are in use.
        RuxH264EncSLyrCfg* list[RUX_H264_MAX_SLYRS + 1] = {};
        for (uint32_t i = 0; i < layers; ++i) RuxH264EncSLyrCfgConstructDefault(&built[i]);
        list[0] = &built[0];
        RuxH264SvcEncoderPlugInGetSLyrCfg(plugIn_, list);
        // Further layers are copies of the first, which was read from the encoder, so they are
        // built only after that read.
        for (uint32_t i = 1; i < layers; ++i)
        {
            RuxH264EncSLyrCfgCopy(&built[i], &built[0]);
            list[i] = &built[i];
        }
        ASSERT_TRUE(RuxH264SvcEncoderPlugInSetParams(plugIn_, &cfg, list));
        for (uint32_t i = 0; i < layers; ++i) RuxH264EncSLyrCfgDestruct(&built[i]);
        RuxH264EncCfgDestruct(&cfg);
        ASSERT_EQ(RuxH264SvcEncoderPlugInGetNumSLyrs(plugIn_), layers);
    }
    uint32_t PpsMode()
    {
        // Asks the encoder afresh each time, so the tests see what it really uses and not what was
        // last passed in. The temporary configuration is destructed here, which is why only the
        // number is returned.
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264SvcEncoderPlugInGetEncCfg(plugIn_, &cfg);
        const uint32_t mode = cfg.ppsMode;
        RuxH264EncCfgDestruct(&cfg);
        return mode;
    }

    // Separate from the core's allocator. The core's block counts and its numbered failures
    // therefore concern only what the callback allocates, not the encoder of the test.
    RuxTestAllocator encoderAllocator_;
    RuxRecordingSender sender_;
    RuxMedia codec_{};
    RuxSource source_{};
    RuxEncoder* encoder_ = nullptr;
    RuxH264SvcEncoderPlugIn* plugIn_ = nullptr;
};

TEST_F(AppLogicFrameworkEncoderTest, CreationInstallsTheCallback)
{
    AppLogicTestCore core;
    AppFakeFrameworkSetUp();
    core.logic()->guiWindow = 0;
    ASSERT_TRUE(CreateRuxAppObj(core.logic()));
    EXPECT_EQ(AppFakeFrameworkGetObjects().encoderCallback, &EncoderCallback);
    DestroyRuxAppObj(core.logic());
    AppFakeFrameworkTearDown();
}

TEST_F(AppLogicFrameworkEncoderTest, OutsideRoomSystemsTwoLayersAreSetBackWithTheNewMode)
{
    AppLogicTestCore core;
    const size_t before = core.allocator().liveBlocks();
    // Starts with three layers, one thread and mode 0. After the callback there are two layers and
    // mode 1, while the thread count is still 1 and the core has not kept the encoder as the
    // camera's.
    Configure(3, 1);
    ASSERT_EQ(PpsMode(), 0u);
    LogCapture log;
    EncoderCallback(nullptr, encoder_, false, core.logic());
    EXPECT_EQ(PpsMode(), 1u);
    EXPECT_EQ(RuxH264SvcEncoderPlugInGetNumSLyrs(plugIn_), 2u);
    EXPECT_EQ(RuxH264SvcEncoderPlugInGetNumThreads(plugIn_), 1u);  // threads stay
    EXPECT_EQ(core.logic()->cameraEncoder, nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Set encodeer succeeded"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "isWindowShare"), 0u);
    EXPECT_EQ(core.allocator().liveBlocks(), before);

    // A layer configuration that cannot be built: nothing is set and nothing is left.
    Configure(2, 1);
    // The second allocation that the callback makes from the core fails, so one had already
    // succeeded and must be given back. The mode is still 0 afterwards, which shows that the
    // encoder was not set with half of its layers. The count of bad frees shows that the clean-up
    // released nothing it had not been given.
    core.allocator().failOnce(2);
    EncoderCallback(nullptr, encoder_, false, core.logic());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxH264EncSLyrCfgConstructDefault() returned error"), 1u);
    EXPECT_EQ(PpsMode(), 0u);
    EXPECT_EQ(core.allocator().liveBlocks(), before);
    EXPECT_EQ(core.allocator().badFrees(), 0u);

    // Not an encoder of the plug-in: ignored.
    EncoderCallback(nullptr, nullptr, false, core.logic());
    // Still the 1 from the first call: neither the failed attempt nor the null encoder added a
    // success.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Set encodeer succeeded"), 1u);
}

TEST_F(AppLogicFrameworkEncoderTest, RoomSystemsSetTheCameraEncodersThreads)
{
    struct Row
    {
        uint32_t cores;
        bool hyperThreading;
        uint32_t threads;
    };
    // Two or four cores without hyper-threading give 2 threads. Four cores with it give 5, and so
    // do six cores without it, so here a higher core count does make up for missing
    // hyper-threading.
    for (const Row& row : {Row{2, false, 2}, Row{4, false, 2}, Row{4, true, 5}, Row{6, false, 5}})
    {
        SCOPED_TRACE(std::to_string(row.cores) + (row.hyperThreading ? " HT" : ""));
        AppLogicTestCore::Options options;
        options.roomSystemMode = true;
        AppLogicTestCore core(options);
        AppFakeFrameworkSetUp();
        core.logic()->guiWindow = 0;
        ASSERT_TRUE(CreateRuxAppObj(core.logic()));
        // Written into the finished object, because the callback reads the monitor's facts when an
        // encoder arrives and not when the object is created.
        core.logic()->appFramework->resourceMonitor.numCores = row.cores;
        core.logic()->appFramework->resourceMonitor.coreIxHyperThreading = row.hyperThreading;
        // The encoder outlives the rows, so it is put back to one thread and three layers each
        // time. The expected text "Encode threads: 1 -> " depends on it.
        Configure(3, 1);
        LogCapture log;
        EncoderCallback(nullptr, encoder_, false, core.logic());
        EXPECT_EQ(core.logic()->cameraEncoder, encoder_);
        EXPECT_EQ(RuxH264SvcEncoderPlugInGetNumThreads(plugIn_), row.threads);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Encode threads: 1 -> " + std::to_string(row.threads)),
                  1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "isWindowShare 0"), 1u);
        EXPECT_EQ(RuxH264SvcEncoderPlugInGetNumSLyrs(plugIn_), 3u);  // every layer kept
        EXPECT_EQ(PpsMode(), 1u);
        // The same count again is not set a second time.
        EncoderCallback(nullptr, encoder_, false, core.logic());
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Encode threads:"), 1u);
        // A share's encoder does not become the camera's.
        core.logic()->cameraEncoder = nullptr;
        EncoderCallback(nullptr, encoder_, true, core.logic());
        EXPECT_EQ(core.logic()->cameraEncoder, nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "isWindowShare 1"), 1u);
        DestroyRuxAppObj(core.logic());
        AppFakeFrameworkTearDown();
    }
}

// The camera encoder's new settings reach the event thread as internal event 28; a share's
// encoder and a failed set do not.
TEST_F(AppLogicFrameworkEncoderTest, TheCameraEncodersSettingsQueueTheEncoderEvent)
{
    AppLogicTestCore::Options options;
    options.roomSystemMode = true;
    AppLogicTestCore core(options);
    AppFakeFrameworkSetUp();
    core.logic()->guiWindow = 0;
    ASSERT_TRUE(CreateRuxAppObj(core.logic()));
    ASSERT_TRUE(core.StartEvents());
    // Three calls follow: a share's encoder, a camera encoder whose settings cannot be built, and
    // a camera encoder that succeeds. Only the last may queue the event. The others come first, so
    // that an event of theirs would be seen by the time the count is checked.
    Configure(2, 1);
    LogCapture log;
    const std::string received = "Received APP_INTERNALEVENT_VIDEO_ENCODER_CREATED";
    EncoderCallback(nullptr, encoder_, true, core.logic());
    core.allocator().failOnce(1);
    EncoderCallback(nullptr, encoder_, false, core.logic());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxH264EncSLyrCfgConstructDefault() returned error"), 1u);
    EncoderCallback(nullptr, encoder_, false, core.logic());
    ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_DEBUG, received) == 1; }));
    core.StopEvents();  // every event queued before has been dispatched or freed
    // Looked at again after the stop, because the wait above ends at the first event and would not
    // notice a second one still in the queue.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, received), 1u);
    DestroyRuxAppObj(core.logic());
    AppFakeFrameworkTearDown();
}
}  // namespace

namespace
{
// The payload of every event of that number, as text up to its first NUL.
std::vector<std::string> AppLogicFrameworkShareTexts(AppLogicTestCore& core, uint32_t event,
                                                     size_t* lastSize = nullptr)
{
    std::vector<std::string> texts;
    for (const AppLogicRecordedEvent& e : core.recorder().Events())
        if (e.number == event)
        {
            // The search for the NUL is bounded by the payload's size, so a payload without one is
            // taken whole. `lastSize` is written only when an event matches and otherwise keeps
            // the caller's value.
            texts.emplace_back(
                reinterpret_cast<const char*>(e.payload.data()),
                strnlen(reinterpret_cast<const char*>(e.payload.data()), e.payload.size()));
            if (lastSize)
                *lastSize = e.payload.size();
        }
    return texts;
}
}  // namespace

TEST_F(AppLogicFrameworkObjectTest, ShareCallbacksReportTheOfferingParticipant)
{
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    ASSERT_EQ(o.onShareAdded, &ShareAddEvent);
    ASSERT_EQ(o.onShareRemoved, &ShareRemEvent);
    // The longest URI text there is (RUX_URI_MAX_TEXT_LENGTH); the length check above 256 cannot
    // be reached through a participant's URI.
    const std::string fits = "scip:" + std::string(240, 'u') + "@127.0.0.1";
    // 5 + 240 + 10 characters make 255. The private event then carries 256 bytes, the text and its
    // NUL, while the public one has a fixed 257 whatever the length of the text.
    ASSERT_EQ(fits.size(), size_t{RUX_URI_MAX_TEXT_LENGTH});
    AppLogicFrameworkObjectPeer fitting(fits);
    LogCapture log;
    std::thread renderer(
        [&]
        {
            EXPECT_EQ(o.onShareAdded(nullptr, fitting.At(2), logic()), 1);
            o.onShareRemoved(nullptr, fitting.At(2), logic());
        });
    renderer.join();
    size_t privateSize = 0, publicSize = 0;
    EXPECT_EQ(AppLogicFrameworkShareTexts(core_, NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_ADDED,
                                          &privateSize),
              std::vector<std::string>{fits});
    EXPECT_EQ(privateSize, fits.size() + 1);
    EXPECT_EQ(AppLogicFrameworkShareTexts(core_, NABRO_CLIENT_OUT_EVENT_ADD_SHARE, &publicSize),
              std::vector<std::string>{fits});
    EXPECT_EQ(publicSize, 257u);
    EXPECT_EQ(AppLogicFrameworkShareTexts(core_, NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_REMOVED),
              std::vector<std::string>{fits});
    EXPECT_EQ(AppLogicFrameworkShareTexts(core_, NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE),
              std::vector<std::string>{fits});
    // A source without a participant gives no URI.
    EXPECT_EQ(o.onShareAdded(nullptr, nullptr, logic()), 1);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxUriAsString() returned error!"), 1u);

    // With share events disabled the next object reports other participants' shares only.
    logic()->shareEventsDisabled = true;
    strcpy(logic()->participantId, "pid-own");
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    o = AppFakeFrameworkGetObjects();
    ASSERT_EQ(o.onShareAdded, &ShareAddEventNoAction);
    ASSERT_EQ(o.onShareRemoved, &ShareRemEventNoAction);
    const uint32_t shareEvents[] = {
        NABRO_CLIENT_OUT_EVENT_ADD_SHARE, NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_ADDED,
        NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE, NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_REMOVED};
    // The recorder still holds the events of the first half. Their number is noted per event and
    // cut off below, so only what the second object sent is compared.
    std::vector<size_t> earlier;
    for (uint32_t event : shareEvents)
        earlier.push_back(AppLogicFrameworkShareTexts(core_, event).size());
    // The user part of this URI equals the participantId set above, which marks the share as the
    // core's own. The four calls therefore leave one text per event, that of the other
    // participant.
    AppLogicFrameworkObjectPeer own("scip:pid-own@127.0.0.1");
    AppLogicFrameworkObjectPeer other("scip:pid-far@127.0.0.1");
    o.onShareAdded(nullptr, own.At(2), logic());
    o.onShareAdded(nullptr, other.At(2), logic());
    o.onShareRemoved(nullptr, own.At(2), logic());
    o.onShareRemoved(nullptr, other.At(2), logic());
    const std::vector<std::string> far{"scip:pid-far@127.0.0.1"};
    for (size_t i = 0; i < 4; ++i)
    {
        std::vector<std::string> texts = AppLogicFrameworkShareTexts(core_, shareEvents[i]);
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(earlier[i]));
        EXPECT_EQ(texts, far) << shareEvents[i];
    }
    // Each callback ran twice, once for the own share and once for the other, and both runs reach
    // the closing line. The one that reports nothing thus takes the same way out.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "in ShareAddEventNoAction"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "leaving ShareAddEventNoAction"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "in ShareRemEventNoAction"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "leaving ShareRemEventNoAction"), 2u);
}

TEST_F(AppLogicFrameworkObjectTest, WindowInputBecomesKeyPointerAndWindowEvents)
{
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    ASSERT_EQ(o.onWindowEvent, &LogicOnVideoWindowEvent);
    AppLogicFrameworkObjectPeer peer("scip:pid-far@127.0.0.1");
    // The four records vary what the window shows: a camera, a share, a share in another kind of
    // window (first field 0), and no source at all. The presses below use the first three, so that
    // the same click can be seen to have different results.
    RuxAppRendererWindowEvent camera{1, 0, 0, 2, peer.At(0)};
    RuxAppRendererWindowEvent share{1, 0, 0, 2, peer.At(2)};
    RuxAppRendererWindowEvent floating{0, 0, 0, 2, peer.At(2)};
    RuxAppRendererWindowEvent none{1, 0, 0, 0, nullptr};
    // The records as the window layer lays them out (its constructors live with the real
    // screens, which the stand-ins replace in this program).
    RuxWindowKeyEvent down{0, 0x61, 1};
    RuxWindowKeyEvent up{1, 0x62, 1};
    RuxWindowMouseEvent press{0, 2, 1, 30, 40, 1, 0, 1, 0, 0, 0, 0};
    RuxWindowMouseEvent release{1, 1, 1, 31, 41, 1, 0, 1, 0, 0, 0, 0};
    RuxWindowMouseEvent move{2, 0, 0, 32, 42, 1, 0, 1, 0, 0, 0, 0};
    RuxWindowAuxEvent aux{7, nullptr, 11, 12, 13};
    RuxWindowResizeEvent resized{1};
    std::thread window(
        [&]
        {
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_KEY_DOWN, &down, &none, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_KEY_UP, &up, &none, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_MOUSE_DOWN, &press, &camera, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_MOUSE_DOWN, &press, &share, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_MOUSE_DOWN, &press, &floating, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_MOUSE_UP, &release, &none, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_MOUSE_MOVE, &move, &none, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_AUX, &aux, &none, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_CLOSE, &resized, &camera, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_CLOSE, &resized, &share, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_RESIZED, &resized, &share, logic());
            // This event number, like the resize before it and the wheel after it, leads to none
            // of the recorded numbers from 2000 to 2007.
            o.onWindowEvent(nullptr, 1, &resized, &share, logic());
            o.onWindowEvent(nullptr, RUX_WINDOW_EVENT_MOUSE_WHEEL, &move, &share, logic());
        });
    window.join();
    std::vector<uint32_t> numbers;
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
        if (e.number >= 2000 && e.number <= 2007)
            numbers.push_back(e.number);
    // Three presses give three times 2002, but just two of them also change a window. For those,
    // 2007 comes before the 2002 of the same press. The two closes add a single 2007 at the end.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{2000, 2001, 2002, 2007, 2002, 2007, 2002, 2003, 2004,
                                              2006, 2007}));
    // The first word is the key and the second tells its direction: 0 here for the release, 1 for
    // the press checked below.
    EXPECT_EQ(LastWords(NABRO_CLIENT_OUT_EVENT_KEYUP), (std::vector<uint32_t>{0x62, 0}));
    EXPECT_EQ(LastWords(NABRO_CLIENT_OUT_EVENT_WINDOW_INPUT),
              (std::vector<uint32_t>{11, 12, 13, 3}));
    // Layout tile to its own window (1), floating window back to the layout (4).
    EXPECT_EQ(AppFakeFrameworkGetObjects().videoModes, (std::vector<uint32_t>{4, 1}));
    std::vector<uint32_t> firstKey;
    std::vector<AppWindowPointerRecord> pointers;
    std::vector<uint64_t> floatingIds;
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
    {
        if (e.number == NABRO_CLIENT_OUT_EVENT_KEYDOWN)
        {
            firstKey.assign(e.payload.size() / 4, 0);
            memcpy(firstKey.data(), e.payload.data(), e.payload.size());
        }
        if (e.number >= NABRO_CLIENT_OUT_EVENT_MOUSE_DOWN &&
            e.number <= NABRO_CLIENT_OUT_EVENT_MOUSE_OTHER)
        {
            AppWindowPointerRecord r;
            ASSERT_EQ(e.payload.size(), sizeof(r));
            memcpy(&r, e.payload.data(), sizeof(r));
            pointers.push_back(r);
        }
        if (e.number == NABRO_CLIENT_OUT_EVENT_FLOATING_WINDOW)
        {
            // Starts at 7, so the zeros expected below must have come from the payload.
            uint64_t id = 7;
            ASSERT_EQ(e.payload.size(), 8u);
            memcpy(&id, e.payload.data(), 8);
            floatingIds.push_back(id);
        }
    }
    EXPECT_EQ(firstKey, (std::vector<uint32_t>{0x61, 1}));
    EXPECT_EQ(floatingIds, (std::vector<uint64_t>{0, 0, 0}));
    // Three presses, one release and one move. Index 3 is therefore the release at 31 and index 4
    // the move at 42.
    ASSERT_EQ(pointers.size(), 5u);
    EXPECT_EQ(pointers[0].button, 2);
    EXPECT_EQ(pointers[0].clicks, 1u);
    EXPECT_EQ(pointers[0].x, 30);
    EXPECT_EQ(pointers[0].y, 40);
    EXPECT_EQ(pointers[0].shift, 1);
    EXPECT_EQ(pointers[0].alt, 1);
    EXPECT_EQ(pointers[3].x, 31);
    EXPECT_EQ(pointers[4].y, 42);
}

TEST_F(AppLogicFrameworkObjectTest, DialTonesReachBothGeneratorsOnlyWithBothDevices)
{
    struct
    {
        int8_t key;
        uint32_t durationMs;
    } tone = {'5', 250};
    const int8_t continuous = '#';
    using Tones = std::vector<std::pair<char, uint32_t>>;
    // Without the object nothing happens.
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, &tone, sizeof(tone));
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    // The two integers only lend their addresses, which are not null and differ from each other.
    // No real device stands behind them, so the pointers may be passed on and compared but not
    // used.
    int speakerStorage = 0, microphoneStorage = 0;
    auto* speakers = reinterpret_cast<RuxAudioPlaybackDevice*>(&speakerStorage);
    auto* microphone = reinterpret_cast<RuxAudioCapturer*>(&microphoneStorage);
    // One device missing: nothing on either generator.
    for (const auto& devices :
         {std::make_pair(speakers, static_cast<RuxAudioCapturer*>(nullptr)),
          std::make_pair(static_cast<RuxAudioPlaybackDevice*>(nullptr), microphone)})
    {
        AppFakeFrameworkSetAudioDevices(devices.first, devices.second);
        OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, &tone, sizeof(tone));
        OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, &continuous,
                  1);
    }
    // Also covers the tone sent before the object existed: nothing from any of the calls so far
    // may have reached a generator.
    EXPECT_TRUE(AppFakeFrameworkGetObjects().speakerTones.empty());
    EXPECT_TRUE(AppFakeFrameworkGetObjects().capturerTones.empty());
    AppFakeFrameworkSetAudioDevices(speakers, microphone);
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, &tone, sizeof(tone));
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, &continuous, 1);
    // The continuous tone's event carries only the key; its 120 is supplied by the core. Both
    // generators must receive the same tones in the same order.
    const Tones expected{{'5', 250}, {'#', 120}};
    EXPECT_EQ(AppFakeFrameworkGetObjects().speakerTones, expected);
    EXPECT_EQ(AppFakeFrameworkGetObjects().capturerTones, expected);
    // The pointers refer to locals of this test, so they are withdrawn before it returns and
    // TearDown destroys the object.
    AppFakeFrameworkSetAudioDevices(nullptr, nullptr);
}
