// Call statistics against the framework stand-in and the scripted statistics reads: the pass with
// chosen CPU loads (the "High CPU usage" alarm, the encode-downscale alarm, the received load, the
// round-trip watch, the table and the receive rates), the CPU ladder, the pixel budget, the
// resource-monitoring switches, the statistics requests and the thread's life.

#include "AppLogicStatistics.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AppFakeFramework.h"
#include "AppFakeStatistics.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestHeap.h"
#include "NabroClientCodes.h"
#include "RuxAppRenderer.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
// Builds one scripted remote participant. The width alone decides whether there are video
// statistics: a zero width makes an audio-only participant, whatever the height. Frame rates, byte
// counts, FIRs and NACKs keep their defaults, so a test that needs them sets them on the returned
// copy.
AppLogicRemoteFigures StatisticsTestParticipant(const char* uri, uint32_t width, uint32_t height)
{
    AppLogicRemoteFigures p;
    p.uri = uri;
    p.name = std::string("Name of ") + uri;
    p.hasVideoStatistics = width != 0;
    p.displayedWidth = width;
    p.displayedHeight = height;
    return p;
}

// Shared ground of the tests. The statistics code keeps state outside AppLogic (the CPU history
// and the last round-trip sample among it), so a fresh fixture object is not enough and SetUp also
// resets that state by hand. Derived fixtures pass true to run on the test clock, which moves when
// a test advances it.
class AppLogicStatisticsTest : public ::testing::Test
{
protected:
    explicit AppLogicStatisticsTest(bool withTestClock = false) : core_(withTestClock) {}
    void SetUp() override
    {
        // The fake framework has to stand before CreateRuxAppObj builds the framework object on it
        // at the end of SetUp. Tests then reach that object through logic()->appFramework.
        AppFakeFrameworkSetUp();
        AppFakeStatisticsReset();
        AppLogicResetStatisticsStateForTest();
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 640, 360};
        logic()->viewCount = 4;
        ASSERT_TRUE(CreateRuxAppObj(logic()));
    }
    void TearDown() override
    {
        // Stops the statistics first: a pass reads the framework object, so the thread must be
        // joined before DestroyRuxAppObj takes that object away. A test that never started the
        // thread gets through here too, since stopping when nothing runs does nothing.
        StopStatistics(logic());
        DestroyRuxAppObj(logic());
        AppFakeStatisticsReset();
        AppFakeFrameworkTearDown();
    }
    AppLogic* logic() { return core_.logic(); }
    bool Raised(uint32_t alarm) { return AppLogicIsAlarmRaised(logic(), alarm); }
    // Reads the stored level without looking at whether the alarm is raised, so the tests pair it
    // with Raised.
    uint32_t Level(uint32_t alarm) { return logic()->alarmValue[alarm].load(); }
    size_t Sent(uint32_t event) { return core_.recorder().Count(event); }
    // Gives the payload of the newest recorded event with this number as 32-bit words, because a
    // later match overwrites an earlier one. The result is empty if no such event was sent, and
    // bytes after the last whole word are dropped. The copy goes through memcpy since the payload
    // is held as raw bytes.
    std::vector<uint32_t> LastWords(uint32_t event)
    {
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
    // A private request through the public envelope request, as the desktop program sends it.
    void Private(uint32_t code, void* record, uint64_t size, uint64_t index = 0)
    {
        // The envelope request itself is expected to answer 0 for whatever code it carries, even
        // when the inner request has nothing to give. A test therefore learns the outcome from the
        // record: filled, cleared or left as it was. The index matters to the per-participant
        // codes alone and is 0 otherwise.
        NabroClientPrivateRequestEnvelope envelope{code, record, size, index};
        EXPECT_EQ(
            AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope, logic()),
            0u);
    }
    // Sends a public request and hands back its result, so the caller can check refusals: 2 for a
    // wrong record size, 1 for not joined or no such participant.
    uint32_t Request(uint32_t code, void* record, size_t size)
    {
        return AppLogicOnGuiRequest(code, record, size, logic());
    }
    // Replaces the whole script by a copy of the given one. Changing a script object afterwards
    // has no effect on the reads until it is set again, which is why the tests call this after
    // each edit.
    void Script(const AppFakeStatisticsScript& script) { AppFakeStatisticsSet(script); }

    AppLogicTestCore core_;
};

// ---- The pass ----

// The pass of each second gives the allocator's free pages back once a minute, not at every pass.
TEST_F(AppLogicStatisticsTest, EveryMinuteOfPassesGivesTheFreedMemoryBack)
{
    // The second round shows that the count starts again after a release. The passes run back to
    // back, so the minute is counted in passes: 59 must not release, the 60th must.
    for (int minute = 0; minute < 2; ++minute)
    {
        SCOPED_TRACE("minute " + std::to_string(minute + 1));
        AppLogicTestThreadHeapUse use;
        // Leaves freed pages resident in the allocator, so that there is something to give back.
        // The returned byte count scales the two checks below.
        const size_t freed = use.UseAndFree();
        const size_t during = AppLogicTestResidentBytes();
        for (int pass = 1; pass < 60; ++pass) AppLogicStatisticsPass(logic(), 10);
        // Half of the freed amount is the margin against other changes in the resident size. With
        // 64 MiB freed, for example, fewer than 32 MiB may be gone before the 60th pass and more
        // than 32 MiB must be gone after it.
        EXPECT_GT(AppLogicTestResidentBytes() + freed / 2, during) << "before the minute's end";
        AppLogicStatisticsPass(logic(), 10);
        const size_t after = AppLogicTestResidentBytes();
        EXPECT_LT(after + freed / 2, during)
            << "resident " << during / 1024 << " KiB, " << after / 1024 << " KiB after the minute";
    }
}

TEST_F(AppLogicStatisticsTest, HighCpuAlarmFollowsTheThirtyAndFiveSecondAverages)
{
    // The alarm needs an average above this value, not equal to it. While it is clear, the average
    // is the sum of up to thirty samples divided by 30 even when fewer exist, so a constant 95
    // needs 29 passes to get over 90.
    logic()->cpuHighThreshold = 90;
    for (int pass = 1; pass <= 28; ++pass)
    {
        AppLogicStatisticsPass(logic(), 95);
        ASSERT_FALSE(Raised(0)) << "pass " << pass;
    }
    // The division drops the fraction: 2660 / 30 gives 88, still below the threshold.
    EXPECT_EQ(logic()->cpuUsageAverage.load(), 95u * 28 / 30);
    AppLogicStatisticsPass(logic(), 95);  // 29 x 95 / 30 = 91
    EXPECT_TRUE(Raised(0));
    EXPECT_EQ(Level(0), 2u);
    EXPECT_EQ(logic()->cpuUsageAverage.load(), 91u);
    EXPECT_EQ(logic()->cpuUsage.load(), 95u);

    // Raised, the average is the newest five: 95 x 4 + 80 = 475 - 15 gives 92, still high.
    AppLogicStatisticsPass(logic(), 80);
    EXPECT_TRUE(Raised(0));
    EXPECT_EQ(logic()->cpuUsageAverage.load(), 92u);
    EXPECT_EQ(logic()->cpuUsage.load(), 80u);
    // 95 x 3 + 80 x 2 = 445: 89, the first at or below the threshold clears and forgets.
    AppLogicStatisticsPass(logic(), 80);
    EXPECT_FALSE(Raised(0));
    EXPECT_EQ(logic()->cpuUsageAverage.load(), 89u);
    // Starts both sums at 1, so that the zeros expected below must have been written by the
    // getter.
    uint32_t sum5 = 1, sum30 = 1;
    AppLogicGetCpuHistorySumsForTest(&sum5, &sum30);
    EXPECT_EQ(sum5, 0u);
    EXPECT_EQ(sum30, 0u);
    // The history starts again from zero: 28 more passes at 95 stay below.
    for (int pass = 1; pass <= 28; ++pass) AppLogicStatisticsPass(logic(), 95);
    EXPECT_FALSE(Raised(0));
    // The 29th pass after the clear is again the one that raises. Had the old samples survived the
    // clear, the alarm would have come back earlier, within the 28 passes before this one.
    AppLogicStatisticsPass(logic(), 95);
    EXPECT_TRUE(Raised(0));
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED), 2u);

    // Every pass handed its load to the renderer's CPU budget.
    const std::vector<uint32_t> loads = AppFakeFrameworkGetObjects().cpuUtilizations;
    // One entry for each pass of the test: 29 up to the first raise, 2 at 80, then 28 + 1 for the
    // second raise. Index 28 is thus the last load before the first raise and index 29 the first
    // lower one.
    ASSERT_EQ(loads.size(), 29u + 2 + 29);
    EXPECT_EQ(loads[28], 95u);
    EXPECT_EQ(loads[29], 80u);
}

TEST_F(AppLogicStatisticsTest, EncodeDownscaleAlarmIsRaisedOnceWhileTheCapturerReportsIt)
{
    // Writes the capturer's fields directly in place of a real bandwidth cut. The flag decides
    // whether the alarm is raised; the fraction 1/2 decides its level, here 2.
    RuxAppCapturer* capturer = logic()->appFramework->appCapturer;
    capturer->bwDsNum = 1;
    capturer->bwDsDen = 2;
    capturer->flags = RUX_APP_CAPTURER_FLAG_BANDWIDTH_DOWNSAMPLING;
    // Three passes see the same flag, yet one event goes out: an alarm that is already raised is
    // not announced again. The clear below likewise follows from the first pass that finds the
    // flag gone.
    for (int pass = 0; pass < 3; ++pass) AppLogicStatisticsPass(logic(), 10);
    EXPECT_TRUE(Raised(1));
    EXPECT_EQ(Level(1), 2u);  // down to half
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED), 1u);
    capturer->flags = 0;
    AppLogicStatisticsPass(logic(), 10);
    EXPECT_FALSE(Raised(1));
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED), 1u);
}

TEST_F(AppLogicStatisticsTest, ReceivedLoadCountsDisplayedPixelsAgainstOneHdPicture)
{
    // One HD picture is 1280 x 720 = 921600 pixels. The first two participants show 921600 +
    // 230400 = 1152000, and 1152000 / 921600 = 1.25. The audio-only one has no video statistics
    // and adds nothing.
    AppFakeStatisticsScript script;
    script.participants = {StatisticsTestParticipant("scip:p@127.0.0.1", 1280, 720),
                           StatisticsTestParticipant("scip:q@127.0.0.1", 640, 360),
                           StatisticsTestParticipant("scip:audio-only@127.0.0.1", 0, 0)};
    Script(script);
    AppLogicStatisticsPass(logic(), 10);
    float load = 0;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, &load, sizeof load);
    EXPECT_FLOAT_EQ(load, 1.25f);
}

// A spike is a sample at least 50 ms above the one before; the first is logged, the spikes of the
// next minute only counted into the first one after it.
class AppLogicStatisticsClockTest : public AppLogicStatisticsTest
{
protected:
    AppLogicStatisticsClockTest() : AppLogicStatisticsTest(true) {}
};

// The rows form one sequence, since each sample is compared with the one before it, logged or not.
// From 10049 to 10099 is exactly 50 and a spike; 10099 to 10148 is 49 and none. The two spikes to
// 250 and 90 fall within a minute of the first report, so the next one logged, 300, carries "2
// more". The spike to 400 is held back in the same way and turns up as "1 more" at 80.
TEST_F(AppLogicStatisticsClockTest, RoundTripSpikesAreLoggedFromFiftyMillisecondsAboveThePrevious)
{
    const struct
    {
        // Seconds the clock moves before this sample, counted from the previous row and not from
        // the start of the test.
        uint32_t secondsLater;
        uint32_t rttMs;
        const char* warning;  // null: none
    } rows[] = {
        {1, 10049, nullptr},  // the first sample is compared with 10000
        {1, 10099, "RTT measurements spike from 10049 ms to 10099 ms"},
        {1, 10148, nullptr},
        {1, 200, nullptr},
        {1, 250, nullptr},  // a spike within the minute: counted
        {1, 20, nullptr},
        {1, 90, nullptr},  // and another
        {60, 300, "RTT measurements spike from 90 ms to 300 ms (2 more since the last report)"},
        {1, 400, nullptr},
        {61, 30, nullptr},
        {1, 80, "RTT measurements spike from 30 ms to 80 ms (1 more since the last report)"},
    };
    AppFakeStatisticsScript script;
    script.senderGiven = true;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.rttMs);
        core_.clock()->AdvanceSeconds(row.secondsLater);
        // A new capture for each row, so the counts below cover this row's pass alone.
        LogCapture log("warning");
        // Adds just under one millisecond to prove that the nanoseconds are cut and not rounded.
        // Rounded up, the first row would read 10050 and already be a spike against the starting
        // value of 10000.
        script.sender.rttNanoseconds = uint64_t(row.rttMs) * 1000000 + 999999;
        Script(script);
        AppLogicStatisticsPass(logic(), 10);
        const size_t expected = row.warning ? 1 : 0;
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "RTT measurements spike"), expected);
        if (row.warning)
        {
            EXPECT_EQ(log.Count(RUX_LOG_WARNING, row.warning), 1u);
        }
    }
    // The reset forgets the last sample, the time of the last report and the count of held-back
    // spikes. The clock has not moved since the report at 80 ms, yet the next spike is logged at
    // once, measured from 10000 and without a "more since" part.
    AppLogicResetStatisticsStateForTest();
    LogCapture log("warning");
    script.sender.rttNanoseconds = uint64_t(10050) * 1000000;
    Script(script);
    AppLogicStatisticsPass(logic(), 10);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "RTT measurements spike from 10000 ms to 10050 ms"), 1u);
}

// The table and the rates need the thread's map; the test clock keeps the thread asleep, so the
// test's own passes are the only ones.
class AppLogicStatisticsTableTest : public AppLogicStatisticsTest
{
protected:
    AppLogicStatisticsTableTest() : AppLogicStatisticsTest(true) {}
};

// Starts the thread for its map, then runs passes by hand through four stages: switched off, first
// table, second table, switched off again. It ends by stopping the thread. The script is edited
// and set again between the passes to make the byte counts grow.
TEST_F(AppLogicStatisticsTableTest, TableHeadersOnceAtInfoThenAtDebugAndRatesFromByteCounts)
{
    AppFakeStatisticsScript script;
    script.availableSend = 1500000;
    script.availableReceive = 2500000;
    // Bits per second, shown in the table in kbit: video, audio and application at indexes 0 to 2
    // and the total at index 5. So 900000, 64000, 1000 and 965000 become 900, 64, 1 and 965. The
    // two zeros between them have no column.
    const uint32_t send[6] = {900000, 64000, 1000, 0, 0, 965000};
    const uint32_t receive[6] = {1800000, 128000, 0, 0, 0, 1928000};
    memcpy(script.send, send, sizeof send);
    memcpy(script.receive, receive, sizeof receive);
    script.videoGiven = true;
    script.video = {0, 30, 29, 28, 3};
    script.senderGiven = true;
    script.sender = {4, 17, 42000000};
    // Every figure is different, so a swapped column shows. The first half prints as 1, 2, 0, 3,
    // 4, 5: a zero stands in third place, and the last figure, 6, has no column. The second half
    // follows suit, without its 12.
    const uint32_t shaper[2][2][3] = {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}};
    memcpy(script.shaper, shaper, sizeof shaper);
    AppLogicRemoteFigures p = StatisticsTestParticipant("scip:p@127.0.0.1", 1280, 720);
    p.videoBytes = 100000;
    p.audioBytes = 5000;
    script.participants = {p};
    Script(script);
    // The table's width and height come from the encoder's cropped size, not from the participant,
    // who happens to show the same 1280 x 720.
    logic()->appFramework->encodeConfiguration.croppedWidth = 1280;
    logic()->appFramework->encodeConfiguration.croppedHeight = 720;
    logic()->callState = APP_STATE_JOINED;
    ASSERT_TRUE(StartStatistics(logic()));

    // Disabled: no table, no rates.
    {
        LogCapture stats("debug@AppStats");
        AppLogicStatisticsPass(logic(), 37);
        EXPECT_EQ(stats.CountLevel(RUX_LOG_INFO) + stats.CountLevel(RUX_LOG_DEBUG), 0u);
        StatisticsEntry rates{};
        // While the switch is off a pass does not enter the participant into the map, so there is
        // no entry to give.
        EXPECT_FALSE(AppLogicGetParticipantRates(logic(), p.uri.c_str(), &rates));
    }
    // Has to come after StartStatistics, which turns the switch off. The request carries no
    // record, hence the null pointer and size 0.
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_STATISTICS_ENABLE, nullptr, 0), 0u);
    const char* videoHeader = "Video CPU% Widt Heig Cap Enc Trx IFram FIRs  Nacks meRTT";
    const char* bandwidthHeader =
        "Bandwidth ViTxAv AuTxAv ApTxAv ToTxAv  ViTxAc AuTxAc ApTxAc ToTxAc  ViRxAv AuRxAv ApRxAv "
        "ToRxAv  ViRxAc AuRxAc ApRxAc ToRxAc";
    const char* shaperHeader =
        "Rateshaper VDeN VNpN VNfN VNdN VDeR VNpR  ADeN ANpN ANfN ANdN ADeR ANpR";
    {
        LogCapture stats("debug@AppStats");
        AppLogicStatisticsPass(logic(), 37);
        for (const char* header : {videoHeader, bandwidthHeader, shaperHeader})
            EXPECT_EQ(stats.Count(RUX_LOG_INFO, header), 1u) << header;
        // Load 37, encode size, the three frame rates, then I-frames 3, FIRs 4, NACKs 17 and the
        // round trip, 42000000 ns given as 42 ms. The leading 0 of script.video is not printed.
        EXPECT_EQ(
            stats.Count(RUX_LOG_INFO, "Video   37 1280  720  30  29  28     3     4    17    42"),
            1u);
        EXPECT_EQ(stats.Count(RUX_LOG_INFO,
                              "Bandwidth   1500   1500   1500   1500     900     64      1    965"
                              "    2500   2500   2500   2500    1800    128      0   1928"),
                  1u);
        // Unlike the two lines above, the shaper's figures come at debug level even the first
        // time; its header alone is at info.
        EXPECT_EQ(
            stats.Count(RUX_LOG_DEBUG,
                        "Rateshape    1    2    0    3    4    5     7    8    0    9   10   11"),
            1u);
    }
    // Starts from ones, so the zero rates below are known to be written. The first sighting stores
    // the byte totals but has no earlier total to subtract.
    StatisticsEntry rates{1, 1, 1, 1};
    ASSERT_TRUE(AppLogicGetParticipantRates(logic(), p.uri.c_str(), &rates));
    EXPECT_EQ(rates, (StatisticsEntry{100000, 5000, 0, 0}));  // first seen: 0 until the next

    // 250000 bytes more are 250000 x 8 / 1000 = 2000 kbit, and 8000 bytes more are 64 kbit. The
    // test clock does not move between the two passes: a pass is taken as one second, and the
    // growth between passes is the rate.
    p.videoBytes = 100000 + 250000;  // 2000 kbit in the second
    p.audioBytes = 5000 + 8000;
    script.participants = {p};
    Script(script);
    {
        LogCapture stats("debug@AppStats");
        AppLogicStatisticsPass(logic(), 37);
        for (const char* header : {videoHeader, bandwidthHeader, shaperHeader})
        {
            EXPECT_EQ(stats.Count(RUX_LOG_INFO, header), 0u) << header;
            EXPECT_EQ(stats.Count(RUX_LOG_DEBUG, header), 1u) << header;
        }
    }
    ASSERT_TRUE(AppLogicGetParticipantRates(logic(), p.uri.c_str(), &rates));
    EXPECT_EQ(rates, (StatisticsEntry{350000, 13000, 2000, 64}));
    uint32_t kbps = 0;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT, &kbps,
            sizeof kbps, 0);
    EXPECT_EQ(kbps, 2000u);
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT, &kbps,
            sizeof kbps, 0);
    EXPECT_EQ(kbps, 64u);

    // Disabled again (the switch needs no record): the rates stay as they were.
    Private(NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE, nullptr, 0);
    EXPECT_FALSE(logic()->statisticsEnabled.load());
    // If the pass still counted, these bytes would turn the rate into 8000 kbit/s. The unchanged
    // 2000 below shows that a switched-off pass leaves the entry alone.
    p.videoBytes += 1000000;
    script.participants = {p};
    Script(script);
    AppLogicStatisticsPass(logic(), 37);
    ASSERT_TRUE(AppLogicGetParticipantRates(logic(), p.uri.c_str(), &rates));
    EXPECT_EQ(rates.videoKbps, 2000u);

    // The thread's end releases the map; the rates then read 0.
    StopStatistics(logic());
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT, &kbps,
            sizeof kbps, 0);
    // The variable held 64 from the audio request above, so the 0 is an answer that was written
    // and not a record left untouched.
    EXPECT_EQ(kbps, 0u);
}

TEST_F(AppLogicStatisticsTableTest, ThreadIsBuiltOnceClearsTheSwitchAndEndsWithStop)
{
    // Counts the process's threads by name. This tells a second thread apart from a second call
    // that did nothing, which the running flag alone could not.
    const auto statThreads = []
    {
        // The kernel keeps 15 characters of "AppLogicStatThread".
        const std::vector<std::string> names = AppLogicTestThreadNames();
        return std::count(names.begin(), names.end(), std::string("AppLogicStatThread", 15));
    };
    // Set beforehand so that the check below can see StartStatistics turn it off: a new start does
    // not inherit the table from the one before.
    logic()->statisticsEnabled = true;
    ASSERT_TRUE(StartStatistics(logic()));
    EXPECT_TRUE(logic()->statisticsRunning.load());
    EXPECT_FALSE(logic()->statisticsEnabled.load());
    EXPECT_TRUE(logic()->alarmLogTicking);  // the alarms' clears wait for the thread's ticks
    ASSERT_TRUE(StartStatistics(logic()));  // running: nothing new
    EXPECT_EQ(statThreads(), 1);
    StopStatistics(logic());
    EXPECT_FALSE(logic()->statisticsRunning.load());
    EXPECT_FALSE(logic()->alarmLogTicking);
    EXPECT_EQ(statThreads(), 0);
    StopStatistics(logic());  // not running: nothing
    // Whatever road ends the call, clearing it ends the thread before its objects go.
    ASSERT_TRUE(StartStatistics(logic()));
    // No StopStatistics here: ending the thread is left to ClearConferenceStatus. The name count
    // two lines down shows that the thread has really gone when the call returns, not merely that
    // the flag is down.
    ClearConferenceStatus(logic());
    EXPECT_FALSE(logic()->statisticsRunning.load());
    EXPECT_EQ(statThreads(), 0);
    EXPECT_EQ(core_.allocator().badFrees(), 0u);
}

// A loaded machine's CPU alarm comes and goes every few seconds to a minute: while the statistics
// thread runs, that is one WARNING when it starts and one when it has stayed clear for a minute,
// with how often it was raised; each raise and clear still reaches the desktop program.
TEST_F(AppLogicStatisticsClockTest, FlappingCpuAlarmIsOneRaiseAndOneClearLine)
{
    logic()->cpuHighThreshold = 90;
    // What StartStatistics does beside starting the thread (whose own passes would race the
    // test's), and StopStatistics after joining it.
    AppLogicSetAlarmLogTicking(logic(), true);
    // Opened at debug level because the raises and clears inside an episode are still written
    // there; the WARNING counts alone would not show them.
    LogCapture log("debug@App");
    // Moves the clock before the pass, so the n-th call runs at second n. The durations in the
    // expected lines rely on this.
    const auto pass = [&](uint32_t load)
    {
        core_.clock()->AdvanceSeconds(1);
        AppLogicStatisticsPass(logic(), load);
    };
    const auto lines = [&](const char* text) { return log.Count(RUX_LOG_WARNING, text); };
    // Three rounds: 29 s high raises it, two lower seconds clear it and forget the history.
    for (int round = 0; round < 3; ++round)
    {
        for (int second = 0; second < 29; ++second) pass(95);
        ASSERT_TRUE(Raised(0)) << "round " << round;
        // The first of the two already clears the alarm: (4 x 95 + 40) / 5 = 84. The second starts
        // the new history with a 40. In the next round 28 passes then give (40 + 28 x 95) / 30 =
        // 90, not above the threshold, and the 29th raises it as in the first round.
        pass(40);
        pass(40);
        ASSERT_FALSE(Raised(0)) << "round " << round;
    }
    // The desktop program gets all three raises and clears. The log has one WARNING for the first
    // raise and keeps the other two raises and the three clears at debug level.
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED), 3u);
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED), 3u);
    EXPECT_EQ(lines("High CPU usage alarm raised"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "High CPU usage alarm cleared"), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "High CPU usage alarm raised"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "High CPU usage alarm cleared"), 3u);

    // Clear for 59 s: still the episode; the 60th second writes its clear.
    for (int second = 0; second < 58; ++second) pass(40);
    // The last clear was at second 92 and the rounds ended at 93, so 58 more passes reach second
    // 151, which is 59 s clear. The next pass makes it 60.
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "High CPU usage alarm cleared"), 0u);
    pass(40);
    // From the first raise (second 29) to the last clear (second 92).
    EXPECT_EQ(
        lines("High CPU usage alarm cleared (raised 3 times in 63 s; clear for the last 60 s)"),
        1u);
    // Two more quiet minutes add no line: a settled clear is written once.
    for (int second = 0; second < 120; ++second) pass(40);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "High CPU usage alarm"), 2u);

    // A raise after the settled clear starts a new episode; the end of the statistics (the call's
    // end) writes the clear of an alarm that is clear without waiting out the minute.
    for (int second = 0; second < 40 && !Raised(0); ++second) pass(95);
    // The history is now full of 40s. 27 passes at 95 give (27 x 95 + 3 x 40) / 30 = 89, and the
    // 28th gives 2740 / 30 = 91, so the loop's limit of 40 leaves room.
    ASSERT_TRUE(Raised(0));
    EXPECT_EQ(lines("High CPU usage alarm raised"), 2u);
    // One lower second is enough, as the average of the newest five falls to 84. The alarm was up
    // for 1 s, and the pass at 429 makes the clear 1 s old when the ticking ends.
    pass(40);
    ASSERT_FALSE(Raised(0));
    pass(40);
    AppLogicSetAlarmLogTicking(logic(), false);
    EXPECT_EQ(lines("High CPU usage alarm cleared (raised for 1 s; clear for the last 1 s)"), 1u);
    // Without the thread every raise and clear is its own line, as before.
    RaiseAlarm(logic(), 0, 2);
    ClearAlarm(logic(), 0);
    RaiseAlarm(logic(), 0, 2);
    ClearAlarm(logic(), 0);
    // One raise from each of the two episodes and two from the direct calls. The short clear text
    // without brackets belongs to the direct calls alone; the episodes wrote the longer one.
    EXPECT_EQ(lines("High CPU usage alarm raised"), 4u);
    EXPECT_EQ(lines("High CPU usage alarm cleared"), 2u);
}

// The call's end clears the whole table without a line: each alarm's episode ends with it, and one
// whose clear was still waiting out its minute is written then.
TEST_F(AppLogicStatisticsClockTest, TheCallsEndEndsTheAlarmEpisodes)
{
    AppLogicSetAlarmLogTicking(logic(), true);
    LogCapture log("debug@App");
    // Two alarms in different states at the call's end: 7 is still raised, while 1 has been clear
    // for 5 s of its minute. The end writes a line for alarm 1 and none for alarm 7.
    RaiseAlarm(logic(), 7, 1);
    RaiseAlarm(logic(), 1, 1);
    core_.clock()->AdvanceSeconds(5);
    ClearAlarm(logic(), 1);
    core_.clock()->AdvanceSeconds(5);
    ClearConferenceStatus(logic());
    EXPECT_FALSE(Raised(7));
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING,
                  "Encode resolution downsampling due to insuffient TX bandwidth alarm cleared "
                  "(raised for 5 s; clear for the last 5 s)"),
        1u);
    // Later ticks and the end of the ticking find nothing more to write.
    core_.clock()->AdvanceSeconds(120);
    AppLogicStatisticsPass(logic(), 10);
    AppLogicSetAlarmLogTicking(logic(), false);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "alarm cleared"), 1u);
    // The next raise opens a new episode with its own line.
    AppLogicSetAlarmLogTicking(logic(), true);
    // Alarm 7 was also raised at the start of the test. Had its episode outlived the call, this
    // raise would go to the debug level and the WARNING count would stay at 1.
    RaiseAlarm(logic(), 7, 1);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Decode FPS reduced due to high CPU usage alarm raised"),
              2u);
    AppLogicClearAlarms(logic());
}

// ---- The CPU ladder ----

RuxAppRendererCpuUsageImpact StatisticsTestImpact(uint32_t action)
{
    RuxAppRendererCpuUsageImpact r{};
    r.cpuState = 2;
    r.action = action;
    return r;
}

TEST_F(AppLogicStatisticsTest, LadderActionsReachTheCapturerTheRendererAndTheAlarms)
{
    // Action 9 clears the ladder's alarms that are raised, with their lines, and sends nothing.
    for (uint32_t alarm : {7u, 8u, 9u, 4u}) RaiseAlarm(logic(), alarm, 1);
    {
        LogCapture log("info");
        RuxAppRendererCpuUsageImpact clear = StatisticsTestImpact(9);
        LogicProcessCpuUsageImpact(logic(), &clear, sizeof clear);
        for (const char* line : {"Clearing RX FPS reduction due to CPU usage alarm",
                                 "Clearing RX resolution reduction due to CPU usage alarm",
                                 "Clearing RX sources reduction due to CPU usage alarm",
                                 "Clearing TX FPS reduction due to CPU usage alarm"})
            EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 1u) << line;
        // The alarms went down with the first report, so this one finds nothing to clear. The
        // count of 4 covers both reports.
        LogicProcessCpuUsageImpact(logic(), &clear, sizeof clear);  // nothing raised: no lines
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Clearing"), 4u);
    }
    for (uint32_t alarm : {7u, 8u, 9u, 4u}) EXPECT_FALSE(Raised(alarm));
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT), 0u);

    // Actions 1-6 are encode recommendations; a refusal is only logged.
    for (uint32_t action = 1; action <= 6; ++action)
    {
        RuxAppRendererCpuUsageImpact r = StatisticsTestImpact(action);
        LogicProcessCpuUsageImpact(logic(), &r, sizeof r);
    }
    EXPECT_EQ(AppFakeFrameworkGetObjects().cpuRecommendations,
              (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    {
        LogCapture log("debug");
        // The refused recommendation still reaches the fake framework, which records it, and the
        // event to the desktop program still goes out. The totals below count on both.
        AppFakeFrameworkRefuseCpuRecommendation(true);
        RuxAppRendererCpuUsageImpact r = StatisticsTestImpact(3);
        LogicProcessCpuUsageImpact(logic(), &r, sizeof r);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Failed to apply CPU usage action 3"), 1u);
    }
    // Action 7 resizes the renderer's selected-participant list, not the encoder.
    RuxAppRendererCpuUsageImpact streams = StatisticsTestImpact(7);
    LogicProcessCpuUsageImpact(logic(), &streams, sizeof streams);
    EXPECT_EQ(AppFakeFrameworkGetObjects().participantLimitUpdates, 1);
    // Six accepted recommendations and the refused one; action 7 adds none.
    EXPECT_EQ(AppFakeFrameworkGetObjects().cpuRecommendations.size(), 7u);
    // Actions 1 to 6, the refused 3 and action 7 make eight events. Action 9 at the start of the
    // test sent none.
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT), 8u);
    for (uint32_t alarm : {7u, 8u, 9u, 4u}) EXPECT_FALSE(Raised(alarm));  // no counters yet
    // A short record is not read.
    LogicProcessCpuUsageImpact(logic(), &streams, sizeof streams - 1);
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT), 8u);
}

// Each row sends one report and checks the event's payload and the four alarms. The payload opens
// with the state, where 4 is reported as 1, and then carries the counters in order, except that
// the two stream counters share a word: 2 and 1 become 3. The alarm levels tell the milder cut
// from the stronger, as with alarm 8: 1 for 3/4 alone, 2 once 1/2 is counted too.
TEST_F(AppLogicStatisticsTest, LadderCountersGiveThePayloadAndTheAlarmLevels)
{
    const struct
    {
        uint32_t cpuState;
        uint32_t counters[10];  // fps 30/15/7, res 3/4 and 1/2, streams to 4, fps halved, to 1,
                                // encode res 3/4 and 1/2
        uint32_t viewCount;
        std::vector<uint32_t> payload;
        int level7, level8, level9, level4;  // 0: not raised
    } rows[] = {
        {2, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, 0, 0},
        {1, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 4, {1, 0, 1, 1, 0, 0, 0, 0, 0, 0}, 2, 0, 0, 0},
        {2, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 4, {2, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0, 1, 0, 0},
        {2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, 4, {2, 0, 0, 0, 1, 1, 0, 0, 0, 0}, 0, 2, 0, 0},
        {2, {0, 0, 0, 0, 0, 2, 0, 1, 0, 0}, 4, {2, 0, 0, 0, 0, 0, 3, 0, 0, 0}, 0, 0, 2, 0},
        {2, {0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, 4, {2, 0, 0, 0, 0, 0, 2, 0, 0, 0}, 0, 0, 1, 0},
        {2, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, {2, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 0, 0, 1, 0},
        {4, {0, 0, 0, 0, 0, 0, 1, 0, 1, 1}, 4, {1, 0, 0, 0, 0, 0, 0, 1, 1, 1}, 0, 0, 0, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(&row - rows);
        logic()->viewCount = row.viewCount;
        RuxAppRendererCpuUsageImpact r = StatisticsTestImpact(8);
        r.cpuState = row.cpuState;
        // Writes all ten counters in one copy starting at cutFps30. This relies on the record
        // keeping them next to each other in the order of the table above, so a field added
        // between them would shift the rows.
        memcpy(&r.cutFps30, row.counters, sizeof row.counters);
        LogicProcessCpuUsageImpact(logic(), &r, sizeof r);
        EXPECT_EQ(LastWords(NABRO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT), row.payload);
        const int levels[4] = {row.level7, row.level8, row.level9, row.level4};
        const uint32_t alarms[4] = {7, 8, 9, 4};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(Raised(alarms[i]), levels[i] != 0) << alarms[i];
            if (levels[i])
            {
                EXPECT_EQ(Level(alarms[i]), uint32_t(levels[i])) << alarms[i];
            }
        }
        // Takes the row's alarms down again, so that the next row is judged by its own counters.
        // The second row leaves alarm 7 raised, for instance, while the third expects it clear.
        RuxAppRendererCpuUsageImpact clear = StatisticsTestImpact(9);
        LogicProcessCpuUsageImpact(logic(), &clear, sizeof clear);
    }
}

TEST_F(AppLogicStatisticsTest, PixelBudgetFromTheCapturersFiguresAndTheShares)
{
    LogCapture log("info");
    LogicUpdateCpuPixelRatePerStream(logic());  // no figures: nothing
    RuxAppCapturerEncodeInfo info{};
    info.encodeWidth = 640;
    info.encodeHeight = 360;
    info.encodeRate = 0;
    AppFakeFrameworkSetPixelRateInfo(&info);
    LogicUpdateCpuPixelRatePerStream(logic());  // a zero rate: nothing
    // Both calls above must leave the framework alone: one had no figures, the other a rate of 0,
    // which would make a budget of no pixels.
    EXPECT_TRUE(AppFakeFrameworkGetObjects().pixelRateCalls.empty());

    info.encodeRate = 30;
    AppFakeFrameworkSetPixelRateInfo(&info);
    // Preference 3 makes the call limited; it is set back to 0 before the second call, so that the
    // sharing flag is the one difference tested there.
    logic()->videoPreference = 3;
    LogicUpdateCpuPixelRatePerStream(logic());
    logic()->videoPreference = 0;
    logic()->sharingActive = true;  // a window share (no shared screen)
    LogicUpdateCpuPixelRatePerStream(logic());
    const std::vector<AppFakeFrameworkObjects::PixelRateCall> calls =
        AppFakeFrameworkGetObjects().pixelRateCalls;
    ASSERT_EQ(calls.size(), 2u);
    // 640 x 360 x 30 = 6912000 pixels per second.
    EXPECT_EQ(calls[0].rate, 6912000u);
    EXPECT_TRUE(calls[0].limited);
    EXPECT_FALSE(calls[0].screenShare || calls[0].appShare);
    EXPECT_FALSE(calls[1].limited);
    EXPECT_FALSE(calls[1].screenShare);
    EXPECT_TRUE(calls[1].appShare);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Recalculating number of decode streams based on encode "
                        "pixel rate: (6912000) and limited BW = 1"),
              1u);

    // Internal event 28 reaches it through the event thread.
    ASSERT_TRUE(core_.StartEvents());
    ASSERT_TRUE(AppLogicSendEventVideoEncoderCreated(logic()));
    // The event is handled on another thread, so the third call has to be waited for. The event
    // thread is stopped before the fixture takes the framework down.
    EXPECT_TRUE(
        RuxTestWaitFor([] { return AppFakeFrameworkGetObjects().pixelRateCalls.size() == 3; }));
    core_.StopEvents();
}

TEST_F(AppLogicStatisticsTest, ResourceMonitoringSwitchesOnlyWhenAValueChanges)
{
    // Creating the framework object may already apply the switches, so the test counts from here
    // and not from zero.
    const int callsAtCreation = AppFakeFrameworkGetObjects().resourceMonitoringCalls;
    LogCapture log("debug");
    // The first byte is the CPU switch, the second the receive bandwidth; 1 turns the monitoring
    // off, as the disable flags below show. Sending the values already in force makes no call and
    // no log line.
    uint8_t switches[2] = {0, 0};
    Private(NABRO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING, switches, sizeof switches);
    EXPECT_EQ(AppFakeFrameworkGetObjects().resourceMonitoringCalls, callsAtCreation);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Resource monitoring for"), 0u);

    switches[1] = 1;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING, switches, sizeof switches);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Resource monitoring for RX BW is modified to 1"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Resource monitoring for CPU"), 0u);
    AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    // One call carries both switches, so a change of either makes a single call with the other's
    // present value.
    EXPECT_EQ(o.resourceMonitoringCalls, callsAtCreation + 1);
    EXPECT_FALSE(o.disableCpu);
    EXPECT_TRUE(o.disableRxBandwidth);
    switches[0] = 1;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING, switches, sizeof switches);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Resource monitoring for CPU is modified to 1"), 1u);
    o = AppFakeFrameworkGetObjects();
    EXPECT_TRUE(o.disableCpu && o.disableRxBandwidth);
    // The switches are applied again to the next framework object.
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    o = AppFakeFrameworkGetObjects();
    EXPECT_TRUE(o.disableCpu && o.disableRxBandwidth);
}

// ---- The statistics requests ----

TEST_F(AppLogicStatisticsTest, RequestsAnswerTheScriptedFigures)
{
    // The scripted figures all differ where it matters, so that each slot of an answer can be
    // traced to its source. The test goes from not joined, through the table of requests, to the
    // cases where parts of the statistics are missing.
    AppFakeStatisticsScript script;
    script.availableSend = 1000000;
    script.availableReceive = 3000000;
    const uint32_t send[6] = {500000, 40000, 7000, 0, 0, 547000};
    const uint32_t receive[6] = {2000000, 80000, 9000, 0, 0, 2089000};
    memcpy(script.send, send, sizeof send);
    memcpy(script.receive, receive, sizeof receive);
    const uint32_t shaper[2][2][3] = {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}};
    memcpy(script.shaper, shaper, sizeof shaper);
    script.videoGiven = true;
    script.video = {0, 30, 25, 24, 6};
    script.senderGiven = true;
    script.sender = {3, 9, 120500000};
    Script(script);
    logic()->cpuUsage = 44;
    RuxAppObj* app = logic()->appFramework;
    app->encodeConfiguration.croppedWidth = 960;
    app->encodeConfiguration.croppedHeight = 540;
    app->encodeConfiguration.frameRate = 25;
    app->captureInfo = {1280, 720, 30, 0};

    // Outside a joined call: the joined-only rows answer 1, the record untouched.
    uint32_t words[16];
    // A byte pattern no answer here contains. Words that still hold it afterwards were not
    // written.
    memset(words, 0xee, sizeof words);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_BANDWIDTH_INFO, words, 64), 1u);
    EXPECT_EQ(words[0], 0xeeeeeeeeu);
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, words, 64);
    EXPECT_EQ(words[0], 0xeeeeeeeeu);
    uint32_t cpu = 0;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL, &cpu, 4), 0u);
    EXPECT_EQ(cpu, 44u);
    // The record size must match exactly: 8 bytes for a 4-byte figure is refused with 2, as a
    // short record would be.
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL, &cpu, 8), 2u);
    cpu = 0;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, &cpu, 4);
    EXPECT_EQ(cpu, 44u);

    logic()->callState = APP_STATE_JOINED;
    const struct
    {
        bool isPrivate;
        uint32_t code;
        size_t size;
        // The public and private records hold the same figures in different orders. Public
        // bandwidth lists four available, four used for sending, then the same for receiving; the
        // private one goes by medium, for video 1000, 3000, 500, 2000. The shaper differs
        // likewise: 1, 2, 0, 3 in public, 1, 4, 7, 10 in private. An empty list means that the
        // record must stay untouched.
        std::vector<uint32_t> expected;
        // Compared for public requests alone; for private rows the helper already expects 0 from
        // the envelope.
        uint32_t result;
    } rows[] = {
        {false,
         NABRO_CLIENT_REQUEST_GET_BANDWIDTH_INFO,
         64,
         {1000, 1000, 1000, 1000, 500, 40, 7, 547, 3000, 3000, 3000, 3000, 2000, 80, 9, 2089},
         0},
        {true,
         NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO,
         64,
         {1000, 3000, 500, 2000, 1000, 3000, 40, 80, 1000, 3000, 7, 9, 1000, 3000, 547, 2089},
         0},
        {false,
         NABRO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO,
         64,
         {1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0, 12},
         0},
        {true,
         NABRO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO,
         64,
         {1, 4, 7, 10, 2, 5, 8, 11, 0, 0, 0, 0, 3, 6, 9, 12},
         0},
        {false, NABRO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, 16, {0, 0, 960, 540}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, 16, {0, 0, 960, 540}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION, 16, {0, 0, 1280, 720}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE, 4, {25}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE, 4, {30}, 0},
        {false, NABRO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO, 12, {30, 25, 24}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, 12, {30, 25, 24}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, 4, {6}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, 4, {3}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, 4, {9}, 0},
        {true, NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, 4, {120}, 0},
        {false, NABRO_CLIENT_REQUEST_GET_MEDIA_INFO, 16, {6, 3, 9, 120}, 0},
        {false, NABRO_CLIENT_REQUEST_GET_BANDWIDTH_INFO, 60, {}, 2},
        {false, NABRO_CLIENT_REQUEST_GET_MEDIA_INFO, 12, {}, 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.code);
        uint32_t out[16];
        memset(out, 0xee, sizeof out);
        if (row.isPrivate)
            Private(row.code, out, row.size);
        else
            EXPECT_EQ(Request(row.code, out, row.size), row.result);
        const std::vector<uint32_t> untouched = {0xeeeeeeeeu};
        const std::vector<uint32_t>& expected = row.expected.empty() ? untouched : row.expected;
        EXPECT_EQ(std::vector<uint32_t>(out, out + expected.size()), expected);
    }

    // GET_MEDIA_INFO adds 8 without the camera's statistics and 16 without sender statistics.
    uint32_t media[4];
    script.videoGiven = false;
    Script(script);
    // The two missing parts are reported as separate bits, so both together give 8 + 16 = 24. The
    // record is still filled, with zeros for what is missing.
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_MEDIA_INFO, media, sizeof media), 8u);
    script.senderGiven = false;
    Script(script);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_MEDIA_INFO, media, sizeof media), 24u);
    EXPECT_EQ(std::vector<uint32_t>(media, media + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    // Without the local participant: 1.
    script.hasLocalParticipant = false;
    Script(script);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_MEDIA_INFO, media, sizeof media), 1u);
}

// Uses 130 participants to pass both limits: 128 entries in the statistics list and 24 in the
// participant info. Widths, FIRs, NACKs and byte counts are derived from the index, so a value
// read back tells which participant it came from.
TEST_F(AppLogicStatisticsTest, ParticipantRequestsCopyTheParticipantList)
{
    AppFakeStatisticsScript script;
    for (int i = 0; i < 130; ++i)
    {
        const std::string uri = "scip:u" + std::to_string(i) + "@127.0.0.1";
        AppLogicRemoteFigures p = StatisticsTestParticipant(uri.c_str(), 640 + i, 360);
        p.receivedFps = 30;
        p.decodedFps = 29;
        p.displayedFps = 28;
        p.firs = i;
        p.nacks = 2 * i;
        p.videoBytes = 1000u * i;
        p.audioBytes = 10u * i;
        script.participants.push_back(p);
    }
    Script(script);

    // Not joined: GET_PARTICIPANT_STATISTICS_AT answers 1 and the dispatcher clears the byte.
    auto at = std::make_unique<NabroClientParticipantStatisticsAt>();
    at->index = 1;
    // Neither 0 nor 1, so both a cleared and a set byte can be told from one that was not written.
    at->success = 7;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, at.get(), sizeof *at),
              1u);
    EXPECT_EQ(at->success, 0u);
    uint64_t count = 99;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count);
    // Outside a call this getter writes 0 over the 99, unlike the bandwidth getters, which leave
    // the record alone.
    EXPECT_EQ(count, 0u);

    logic()->callState = APP_STATE_JOINED;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count);
    EXPECT_EQ(count, 130u);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, at.get(), sizeof *at),
              0u);
    EXPECT_EQ(at->success, 1u);
    EXPECT_STREQ(at->statistics.uri, "scip:u1@127.0.0.1");
    EXPECT_STREQ(at->statistics.name, "Name of scip:u1@127.0.0.1");
    EXPECT_EQ(at->statistics.videoResolution[2], 641);
    EXPECT_EQ(at->statistics.videoResolution[3], 360);
    EXPECT_EQ(at->statistics.nacks, 2u);
    EXPECT_EQ(at->statistics.receivedFrameRate, 30u);
    EXPECT_EQ(at->statistics.videoKbps, 0u);  // no statistics thread
    // One past the last participant, whose index is 129. The answer is the same as outside a call:
    // 1, with the success byte cleared.
    at->index = 130;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, at.get(), sizeof *at),
              1u);
    EXPECT_EQ(at->success, 0u);

    // The list from 0 stops at 128; from 127 it holds 3; past the end 0; a wrong size clears the
    // count and answers 2.
    auto list = std::make_unique<AppLogicParticipantStatisticsList>();
    // The count is the smaller of 128 and what remains from the start: 130 - 127 = 3. A start at
    // the end is no error and gives an empty list, while a record one byte short is refused but
    // still gets its count cleared.
    const struct
    {
        uint32_t start;
        size_t size;
        uint32_t result, count;
    } lists[] = {{0, sizeof *list, 0, 128},
                 {127, sizeof *list, 0, 3},
                 {130, sizeof *list, 0, 0},
                 {0, sizeof *list - 1, 2, 0}};
    for (const auto& row : lists)
    {
        SCOPED_TRACE(row.start);
        list->start = row.start;
        list->count = 77;
        EXPECT_EQ(
            Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST, list.get(), row.size),
            row.result);
        EXPECT_EQ(list->count, row.count);
    }
    list->start = 127;
    ASSERT_EQ(
        Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST, list.get(), sizeof *list),
        0u);
    // Entries are numbered from the start index: 127 + 2 = 129, the last participant.
    EXPECT_STREQ(list->entries[2].uri, "scip:u129@127.0.0.1");
    EXPECT_EQ(list->entries[2].firs, 129u);

    // GET_PARTICIPANT_INFO: at most 24, the filled arrays only.
    std::vector<uint8_t> info(NabroClientRecordSize(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_INFO),
                              0xee);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, info.data(), info.size() - 1), 2u);
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, info.data(), info.size()), 0u);
    AppLogicParticipantInfo record;
    memcpy(&record, info.data(), sizeof record);
    EXPECT_EQ(record.count, 24u);
    EXPECT_STREQ(record.names[23], "Name of scip:u23@127.0.0.1");
    EXPECT_STREQ(record.uris[5], "scip:u5@127.0.0.1");
    // Participant 5 across the 14 arrays: frame rates 30, 29 and 28, width 640 + 5, height 360,
    // and byte counts 1000 x 5 and 10 x 5. Its FIRs (5) and NACKs (10) do not appear, since their
    // arrays are not filled and read 0.
    const uint64_t expected[14] = {0, 0, 0, 0, 30, 29, 28, 0, 0, 0, 645, 360, 5000, 50};
    for (int array = 0; array < 14; ++array)
        EXPECT_EQ(record.values[array][5], expected[array]) << array;
    // Without a built participant list the request answers 8 and sets the count to 0, so the 24
    // from the call before does not linger.
    script.participantsBuilt = false;
    Script(script);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, info.data(), info.size()), 8u);
    memcpy(&record, info.data(), sizeof record);
    EXPECT_EQ(record.count, 0u);
    script.participantsBuilt = true;
    Script(script);

    // The per-participant private getters take the index from the envelope.
    uint32_t value = 0;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT, &value, sizeof value, 7);
    EXPECT_EQ(value, 14u);
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT, &value,
            sizeof value, 7);
    EXPECT_EQ(value, 29u);
    // Room for 11 characters and the end mark. The full address is longer and is cut to fit, still
    // terminated.
    char uri[12];
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT, uri, sizeof uri, 12);
    EXPECT_STREQ(uri, "scip:u12@12");
    int32_t rect[4] = {9, 9, 9, 9};
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT, rect, sizeof rect, 3);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{0, 0, 643, 360}));
    value = 5;
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT, &value, sizeof value, 200);
    EXPECT_EQ(value, 5u);  // no such participant: untouched

    // GET_PARTICIPANT_DETAILS_AT: the texts of the participant at the index; always 0.
    AppLogicParticipantDetailsAt details{};
    details.index = 2;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details, sizeof details),
              0u);
    EXPECT_STREQ(details.uri, "scip:u2@127.0.0.1");
    EXPECT_STREQ(details.name, "Name of scip:u2@127.0.0.1");
    details = {};
    // No such participant: the request answers 0 all the same, so the empty text is what tells the
    // caller.
    details.index = 999;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details, sizeof details),
              0u);
    EXPECT_STREQ(details.uri, "");
}

// The values are divided by 1000000 and cut, so 40000000 gives 40 and 999999 gives 0. That zero
// still takes a place, because the test is on the sign of the raw value: -1 is passed over. The
// fourth valid source finds no room in the three records.
TEST_F(AppLogicStatisticsTest, ActiveAudioUsersAreTheFirstThreeNonNegativeSources)
{
    AppFakeStatisticsScript script;
    script.speakerGiven = true;
    script.audioSources = {{"first", 40000000},
                           {"muted", -1},
                           {"second", 999999},
                           {"third", 7000000},
                           {"fourth", 123000000}};
    Script(script);
    AppLogicActiveAudioUser users[3];
    memset(users, 0xee, sizeof users);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, users, sizeof users), 0u);
    // The request answers 0 outside a call as well, so the result does not show whether the
    // records were filled.
    EXPECT_EQ(users[0].name[0], char(0xee));  // not joined: nothing filled
    logic()->callState = APP_STATE_JOINED;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, users, sizeof users), 0u);
    EXPECT_STREQ(users[0].name, "first");
    EXPECT_EQ(users[0].value, 40u);
    EXPECT_STREQ(users[1].name, "second");
    EXPECT_EQ(users[1].value, 0u);
    EXPECT_STREQ(users[2].name, "third");
    EXPECT_EQ(users[2].value, 7u);
}

// ---- Threads ----

TEST_F(AppLogicStatisticsTableTest, RequestsReadCopiesWhileThePassInsertsAndStatisticsRestart)
{
    // One thread sends requests without pause while the test's thread runs passes and restarts the
    // statistics. Passes add entries to the map and a stop releases it, so the requests must work
    // on copies and never hold on to an entry. Most values read are not compared; the test lives
    // on finishing without a crash and without bad frees.
    AppFakeStatisticsScript script;
    for (int i = 0; i < 40; ++i)
    {
        const std::string uri = "scip:t" + std::to_string(i) + "@127.0.0.1";
        script.participants.push_back(StatisticsTestParticipant(uri.c_str(), 320, 180));
    }
    Script(script);
    logic()->callState = APP_STATE_JOINED;
    ASSERT_TRUE(StartStatistics(logic()));
    std::atomic<bool> done{false};
    // Plays the desktop program's side. It asks for rates, the total load and whole participant
    // records, which together read both the map and the participant list that the passes use.
    std::thread bridge(
        [&]
        {
            while (!done.load())
                for (uint64_t i = 0; i < 40; ++i)
                {
                    uint32_t kbps = 0;
                    Private(
                        NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT,
                        &kbps, sizeof kbps, i);
                    float load = 0;
                    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, &load,
                            sizeof load);
                    NabroClientParticipantStatistics statistics;
                    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT, &statistics,
                            sizeof statistics, i);
                }
        });
    for (int round = 0; round < 20; ++round)
    {
        // Needed in each round, because StartStatistics at the end of the round before turned the
        // switch off. Without it the passes would leave the map empty and there would be nothing
        // to compete for.
        logic()->statisticsEnabled = true;
        for (int pass = 0; pass < 3; ++pass)
        {
            for (auto& p : script.participants) p.videoBytes += 1000;
            Script(script);
            AppLogicStatisticsPass(logic(), 20);
        }
        // Releases the map while the other thread may be asking for a rate; until the restart
        // below, such a request finds no map and reads 0.
        StopStatistics(logic());
        ASSERT_TRUE(StartStatistics(logic()));
    }
    // Must come before the join, since the other thread looks at this flag to leave its loop. It
    // finishes its current round of 40 participants first.
    done = true;
    bridge.join();
    StopStatistics(logic());
    EXPECT_EQ(core_.allocator().badFrees(), 0u);
}
}  // namespace
