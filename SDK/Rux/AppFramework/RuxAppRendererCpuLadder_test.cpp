/*
 * Drives the renderer's resource check on a test clock and compares the ladder's state, its log
 * lines and the parameters last sent with worked values. The fixture sets window sizes and load
 * directly in the renderer, then either advances the clock past the interval and calls the check
 * as a received frame would, or calls a single part of the ladder itself. Impact reports go
 * through a global recorder, which can also refuse chosen actions. State values are written as
 * numbers: 1 normal, 2 high, 3 low and 4 optimal, while ladder steps run from 1 (nothing cut) to
 * 12 (all done).
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxTestClock.h"

namespace
{
// Every report the ladder makes, answered with the reported action unless told to refuse it.
struct Impacts
{
    std::mutex mutex;
    std::vector<RuxAppRendererCpuUsageImpact> records;
    std::vector<uint32_t> refused;
};
// Set by SetUp to the fixture's own record, so RecordImpact may run only between SetUp and
// TearDown.
Impacts* g_impacts = nullptr;

uint32_t RecordImpact(RuxAppRenderer*, const void* impact, void*)
{
    const auto* record = static_cast<const RuxAppRendererCpuUsageImpact*>(impact);
    std::lock_guard<std::mutex> lock(g_impacts->mutex);
    // Recorded before the refusal is looked up, so Actions() also lists requests that were turned
    // down.
    g_impacts->records.push_back(*record);
    for (uint32_t action : g_impacts->refused)
        if (action == record->action)
            return RUX_APP_RENDERER_CPU_NOT_TAKEN;
    // Returning the same action is how a client accepts; the encode steps depend on it, while the
    // decode steps ignore the answer.
    return record->action;
}

// A renderer without its own render thread on the test clock, with decoded windows the test
// sizes as the scene's slot reports would.
class AppRendererCpuLadderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 160, 90, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault()));
        // A failed assertion leaves SetUp early but TearDown still runs; the flag keeps it from
        // destructing a renderer that was not constructed.
        built_ = true;
        g_impacts = &impacts_;
        // Quad core or better: 90 % / 85 %.
        renderer_.numProcessors = 4;
        renderer_.cpuScore = 20000;
        // The last two numbers are the seconds between full checks and the readings needed to act.
        // The tests below rely on them: 5001 ms per check, two readings before a cut and four
        // before the first undo.
        const RuxAppRendererCpuResourceConfiguration defaults = {85, 90, 10000, 5, 2};
        ASSERT_EQ(RuxAppRendererSetCpuResourceManagerConfiguration(&renderer_, &defaults), 90u);
        renderer_.cpuMaxDecodeRate = 2000000000;
        renderer_.userMaxDecodeRate = 2000000000;
    }
    void TearDown() override
    {
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        // Cleared after the renderer is destructed, so a report made during destruction would
        // still find its record.
        g_impacts = nullptr;
        RuxAppFrameworkUninitialize();
    }
    // Makes windows 0 to n - 1 the decoded ones, all with the same size and rank, so that only
    // their index decides which is cut first.
    void Windows(uint32_t n, uint32_t width, uint32_t height)
    {
        RuxMutexGuard lock(&renderer_.windowsLock);
        renderer_.firstDynamicWindow = 0;
        renderer_.endDynamicWindow = n;
        renderer_.numWindows = n;
        for (uint32_t j = 0; j < n; ++j)
        {
            RuxShowParametersSetWindowSize(&renderer_.windowShowParams[j], width, height);
            renderer_.windowSlotUsed[j] = true;
            renderer_.layoutRanks[j] = 0;
        }
    }
    // Writes the average itself. Going through RuxAppRendererSetCpuUtilization would blend it with
    // earlier values, and several calls would be needed to reach a given load.
    void Utilization(uint32_t u)
    {
        RuxMutexGuard lock(&renderer_.cpuLock);
        renderer_.cpuUtilization = u;
    }
    // One full check, as a received frame sees it once the interval has passed.
    void FullCheck()
    {
        // One millisecond more than the five-second interval, because a check at exactly the
        // interval is not yet due. The one-second bandwidth sample becomes due as well.
        clock_.AdvanceMilliseconds(5001);
        RuxAppRendererCheckResources(&renderer_);
    }
    // Reads what was last sent to the router, not the working parameters, so a cut shows here only
    // after the check has sent it.
    std::vector<uint32_t> SentFps()
    {
        std::vector<uint32_t> fps;
        for (uint32_t j = 0; j < renderer_.endDynamicWindow; ++j)
            fps.push_back(renderer_.sentShowParams[j].fps);
        return fps;
    }
    std::vector<uint32_t> Actions()
    {
        std::lock_guard<std::mutex> lock(impacts_.mutex);
        std::vector<uint32_t> actions;
        for (const RuxAppRendererCpuUsageImpact& record : impacts_.records)
            actions.push_back(record.action);
        return actions;
    }

    // Declared before the monitor and the renderer, so it is constructed before them and destroyed
    // after them.
    RuxTestClock clock_;
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
    Impacts impacts_;
};

TEST_F(AppRendererCpuLadderTest, ThresholdsFollowTheMachineAndTheConfiguration)
{
    struct Case
    {
        uint32_t cores;
        uint32_t score;
        uint32_t dualHigh;
        uint32_t quadHigh;
        uint32_t high;
        uint32_t low;
        const char* line;
    };
    // The low threshold lies 10 below the high one on a machine treated as dual core and 5 below
    // it otherwise. The second row has eight cores, but its score of 9000 is under the configured
    // 10000, so it gets the dual core pair.
    const Case cases[] = {
        {2, 20000, 85, 90, 85, 75,
         "Machine is declared as dual core for CPU usage. High =  85% and Low =  75%"},
        {8, 9000, 85, 90, 85, 75,
         "Machine is declared as dual core for CPU usage due to low cpu score (9000). High =  85% "
         "and Low =  75%"},
        {8, 20000, 85, 90, 90, 85,
         "Machine is declared as quad core or better for CPU usage. High =  90% and Low =  85%"},
        // Thresholds below the gap give a low threshold of 0, not a wrapped one.
        {2, 20000, 8, 4, 8, 0,
         "Machine is declared as dual core for CPU usage. High =  8% and Low =  0%"},
        {8, 20000, 8, 4, 4, 0,
         "Machine is declared as quad core or better for CPU usage. High =  4% and Low =  0%"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so a count of one refers to this configuration alone.
        LogCapture log("info");
        // Cores and score are set before the configuration call because the thresholds are worked
        // out there.
        renderer_.numProcessors = c.cores;
        renderer_.cpuScore = c.score;
        const RuxAppRendererCpuResourceConfiguration configuration = {c.dualHigh, c.quadHigh, 10000,
                                                                      5, 2};
        EXPECT_EQ(RuxAppRendererSetCpuResourceManagerConfiguration(&renderer_, &configuration),
                  c.high)
            << c.line;
        EXPECT_EQ(renderer_.lowPercent, c.low) << c.line;
        EXPECT_EQ(log.Count(RUX_LOG_INFO, c.line), 1u) << c.line;
    }
    // At high 4 / low 0, a reading of 2 is between the thresholds: the optimal state, not the
    // very-low rule a wrapped low threshold would run.
    Windows(2, 640, 360);
    Utilization(2);
    // Starting in the normal state with two windows makes the check meaningful: there a low
    // reading would raise veryLowIncreased to 1 at once.
    renderer_.cpuState = 1;
    EXPECT_FALSE(RuxAppRendererApplyCpuUsage(&renderer_));
    EXPECT_EQ(renderer_.cpuState, 4u);
    EXPECT_EQ(renderer_.veryLowIncreased, 0u);
}

TEST_F(AppRendererCpuLadderTest, UtilizationIsAveragedWithTheFirstValueTaken)
{
    const uint32_t readings[] = {80, 100, 87, 0, 99};
    // The division drops the remainder: (80 x 3 + 100) / 4 = 85, (85 x 3 + 87) / 4 = 85.5 gives
    // 85, 255 / 4 gives 63, and (63 x 3 + 99) / 4 = 72.
    const uint32_t averages[] = {80, 85, 85, 63, 72};
    for (size_t i = 0; i < std::size(readings); ++i)
    {
        RuxAppRendererSetCpuUtilization(&renderer_, readings[i]);
        RuxMutexGuard lock(&renderer_.cpuLock);
        EXPECT_EQ(renderer_.cpuUtilization, averages[i]) << i;
    }
}

TEST_F(AppRendererCpuLadderTest, BandwidthSamplesAndTheAudioRate)
{
    LogCapture log("debug");
    // One time serves for all samples and checks here, since the functions called directly do not
    // test the interval.
    const RuxTime t = clock_.Now();
    // The first sample below "none" becomes the average as it is; exactly 100000000 is none.
    RuxAppRendererSampleReceiveBandwidth_(&renderer_, t, 100000000);
    EXPECT_EQ(renderer_.avgReceiveBandwidth.load(), 100000000u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "AVG RCV BW = 100000000 BPS (Not changed)"), 1u);
    // Makes the next sample count as the first one again.
    renderer_.bandwidthSampled = false;
    RuxAppRendererSampleReceiveBandwidth_(&renderer_, t, 2000000);
    EXPECT_EQ(renderer_.avgReceiveBandwidth.load(), 2000000u);
    EXPECT_EQ(renderer_.showParamsBandwidth, 2000000u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "ABA RCV BW = 2000000 BPS AVG BW = 100000000 BPS (AVG BW "
                        "set to ABA RCV BW first time)"),
              1u);
    // From the second sample on the past weighs three quarters: (2000000 x 3 + 1000000) / 4 =
    // 1750000.
    RuxAppRendererSampleReceiveBandwidth_(&renderer_, t, 1000000);
    EXPECT_EQ(renderer_.avgReceiveBandwidth.load(), 1750000u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "ABA RCV BW = 1000000 BPS AVG BW = 1750000 BPS (Changed)"),
              1u);
    // Without an estimate the average drifts back towards none.
    RuxAppRendererSampleReceiveBandwidth_(&renderer_, t, 100000000);
    EXPECT_EQ(renderer_.avgReceiveBandwidth.load(), (1750000u * 3 + 100000000u) / 4);

    // Past the first sample, an estimate while the average is none counts ten times.
    renderer_.avgReceiveBandwidth = 100000000;
    RuxAppRendererSampleReceiveBandwidth_(&renderer_, t, 300000);
    EXPECT_EQ(renderer_.avgReceiveBandwidth.load(), 3000000u);

    // The audio rate counts as changed above 9 % of the mean, and a change forces the bandwidth
    // limit to be recomputed even when the video average did not move.
    struct Step
    {
        uint32_t audio;
        bool forced;
    };
    // Each rate is compared with the one before it. From 100000 to 109000 the difference is 8.6 %
    // of the mean 104500; from 109000 to 125000 it is 13.7 % of 117000. The last three rows cover
    // a fall to zero, a rise from zero and an unchanged 1.
    const Step steps[] = {{100000, true}, {100000, false}, {109000, false}, {125000, true},
                          {0, true},      {1, true},       {1, false}};
    const std::string forced = "Bandwidth decode limit new = ";
    size_t before = log.CountContaining(RUX_LOG_DEBUG, forced);
    // Lets the bandwidth limit settle on the average set above, so that in the loop only the audio
    // rate can force another computation.
    RuxAppRendererOnReceiveBandwidthChange(&renderer_, false);
    before = log.CountContaining(RUX_LOG_DEBUG, forced);
    for (const Step& step : steps)
    {
        RuxAppRendererFullResourceCheck_(&renderer_, t, step.audio);
        const size_t now = log.CountContaining(RUX_LOG_DEBUG, forced);
        EXPECT_EQ(now - before, step.forced ? 1u : 0u) << step.audio;
        before = now;
        EXPECT_EQ(renderer_.audioReceiveBitRate.load(), step.audio);
    }
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Actual BW for audio = 125000 BPS"), 1u);

    // Switched off, neither part runs.
    RuxAppRendererControlResourceMonitoring(&renderer_, true, true);
    RuxAppRendererFullResourceCheck_(&renderer_, t, 500000);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, forced), before);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "RX BW resource monitoring and control is disabled"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "CPU resource monitoring and control is disabled"), 1u);
}

TEST_F(AppRendererCpuLadderTest, TheCheckRunsAtItsIntervalsOnly)
{
    LogCapture log("debug");
    Windows(2, 640, 360);
    // The first call finds both intervals passed, so it samples and runs a full check at once.
    RuxAppRendererCheckResources(&renderer_);
    const RuxTime sampled = renderer_.lastBandwidthSampleTime;
    const RuxTime checked = renderer_.lastResourceCheckTime;
    EXPECT_EQ(sampled, clock_.Now());
    EXPECT_EQ(checked, clock_.Now());
    // Exactly one second, exactly five: not more than the interval.
    clock_.AdvanceSeconds(1);
    RuxAppRendererCheckResources(&renderer_);
    EXPECT_EQ(renderer_.lastBandwidthSampleTime, sampled);
    // One millisecond past the second is enough for the sample, but not for the full check.
    clock_.AdvanceMilliseconds(1);
    RuxAppRendererCheckResources(&renderer_);
    EXPECT_EQ(renderer_.lastBandwidthSampleTime, clock_.Now());
    // Measured from the full check, not from the later sample. The sample is due again at this
    // moment, the full check is not.
    clock_.Set(checked + RuxTimeFromSeconds(5));
    RuxAppRendererCheckResources(&renderer_);
    EXPECT_EQ(renderer_.lastResourceCheckTime, checked);
    clock_.AdvanceMilliseconds(1);
    RuxAppRendererCheckResources(&renderer_);
    EXPECT_EQ(renderer_.lastResourceCheckTime, clock_.Now());
    // Two full checks in the whole test: the first call and the one just past five seconds.
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Actual BW for audio = "), 2u);
}

// The Done-when scenario on a quad-core machine with ten decoded windows.
TEST_F(AppRendererCpuLadderTest, HighLoadCutsTheLeastPreferredWindowsFirst)
{
    RuxAppRendererSetCpuUsageImpactCallback(&renderer_, RecordImpact);
    LogCapture log("info");
    Windows(10, 640, 360);
    // Fills the sent parameters. Without them the ladder would find no rate above its targets and
    // pass the steps.
    RuxAppRendererRequestVideo(&renderer_);
    ASSERT_EQ(SentFps(), std::vector<uint32_t>(10, 30));
    // Uses up the intervals that are due from the start, so each later FullCheck() is exactly one
    // reading.
    RuxAppRendererCheckResources(&renderer_);

    // Between the thresholds of 85 and 90, so nothing is counted and nothing is cut.
    Utilization(87);
    FullCheck();
    EXPECT_EQ(renderer_.cpuState, 4u);
    EXPECT_EQ(renderer_.ladderStep, 1u);
    EXPECT_TRUE(Actions().empty());
    EXPECT_EQ(SentFps(), std::vector<uint32_t>(10, 30));

    Utilization(95);
    FullCheck();  // counts only
    EXPECT_EQ(renderer_.cpuState, 4u);
    EXPECT_EQ(renderer_.highCount, 1u);
    EXPECT_TRUE(Actions().empty());
    FullCheck();  // step 2 has nothing above 30 fps; step 3 cuts eight
    EXPECT_EQ(renderer_.cpuState, 2u);
    EXPECT_EQ(renderer_.ladderStep, 3u);
    EXPECT_EQ(renderer_.cutFps30, 0u);
    EXPECT_EQ(renderer_.cutFps15, 8u);
    // A single report: the 30 fps step changed nothing and therefore reported nothing before the
    // ladder moved on.
    EXPECT_EQ(Actions(), std::vector<uint32_t>{8});
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "High CPU - Reducing the decode FPS to 15. Total = 10 Cut = 8"),
        1u);
    // Windows 0 and 1 (the most preferred) keep 30 fps.
    EXPECT_EQ(SentFps(), (std::vector<uint32_t>{30, 30, 15, 15, 15, 15, 15, 15, 15, 15}));
    const RuxAppRendererCpuUsageImpact first = impacts_.records[0];
    // State 2, step 3, two zero fields, the ten counters in ladder order with 8 at the 15 fps
    // step, and the action 8 at the end.
    const uint32_t expected[15] = {2, 3, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8};
    // Equal sizes rule out padding, which would make the byte comparison below unreliable.
    static_assert(sizeof(RuxAppRendererCpuUsageImpact) == sizeof expected);
    EXPECT_EQ(0, memcmp(&first, expected, sizeof expected));
    // The second cut of eight is limited to the ten windows, so windows 0 and 1 follow.
    FullCheck();
    EXPECT_EQ(SentFps(), std::vector<uint32_t>(10, 15));
}

// Four windows, everything accepted: every step down in order, then every step back.
TEST_F(AppRendererCpuLadderTest, TheWholeLadderDownAndBack)
{
    RuxAppRendererSetCpuUsageImpactCallback(&renderer_, RecordImpact);
    LogCapture log("info");
    Windows(4, 640, 360);
    RuxAppRendererRequestVideo(&renderer_);
    RuxAppRendererCheckResources(&renderer_);
    Utilization(95);
    // The first high reading only counts, so the loop below starts with the first cut.
    FullCheck();
    std::vector<uint32_t> steps;
    for (int i = 0; i < 12; ++i)
    {
        FullCheck();
        steps.push_back(renderer_.ladderStep);
    }
    // Steps 2 and 7 are missing because they have nothing to do: no window is above 30 fps and
    // there are no more than four streams. Step 9 appears three times, once for each stream cut.
    EXPECT_EQ(steps, (std::vector<uint32_t>{3, 4, 5, 6, 8, 9, 9, 9, 10, 11, 12, 12}));
    // Four decode quality cuts, one for each of steps 3 to 6, then the encode frame rate, three
    // stream cuts and the two encode resolutions. At 95 % load four windows are cut in a single
    // check.
    EXPECT_EQ(Actions(), (std::vector<uint32_t>{8, 8, 8, 8, 1, 7, 7, 7, 2, 3}));
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, "High CPU usage all possible defined actions are completed"),
        1u);
    EXPECT_EQ(renderer_.cutStreamsTo1, 3u);  // at most three
    // At step 12 every window asks for half size at 7 fps.
    for (uint32_t j = 0; j < 4; ++j)
    {
        EXPECT_EQ(renderer_.sentShowParams[j].width, 320u);
        EXPECT_EQ(renderer_.sentShowParams[j].height, 180u);
        EXPECT_EQ(renderer_.sentShowParams[j].fps, 7u);
    }
    {
        // Leaves only the reports of the way back, so they can be compared as one list from its
        // start.
        std::lock_guard<std::mutex> lock(impacts_.mutex);
        impacts_.records.clear();
    }

    // Low: 2 x checksToAct readings enter the low state with the first undo, then one undo per
    // checksToAct readings, in reverse order.
    Utilization(10);
    std::vector<uint32_t> checksPerUndo;
    uint32_t checks = 0;
    size_t undone = 0;
    // The limit on checks ends the loop even if the ladder got stuck; the assertion after it then
    // fails.
    while (renderer_.cpuState != 1 && checks < 200)
    {
        FullCheck();
        ++checks;
        // Each undo makes exactly one report, so a longer list marks a check that acted.
        if (Actions().size() != undone)
        {
            undone = Actions().size();
            checksPerUndo.push_back(checks);
            checks = 0;
        }
    }
    ASSERT_EQ(renderer_.cpuState, 1u);
    EXPECT_EQ(renderer_.ladderStep, 1u);
    // The two encode resolutions, three streams and the encode frame rate come first. The sixteen
    // reports added below are four windows at each of four quality steps, given back one at a time
    // although they were cut four at a time.
    std::vector<uint32_t> back = {6, 5, 7, 7, 7, 4};
    back.insert(back.end(), 16, 8);
    EXPECT_EQ(Actions(), back);
    ASSERT_FALSE(checksPerUndo.empty());
    EXPECT_EQ(checksPerUndo[0], 4u);
    for (size_t i = 1; i < checksPerUndo.size(); ++i) EXPECT_EQ(checksPerUndo[i], 2u) << i;
    EXPECT_EQ(checks, 2u);  // the last pair finds nothing left and returns to normal
    for (uint32_t* counter :
         {&renderer_.cutFps30, &renderer_.cutFps15, &renderer_.cutFps7, &renderer_.cutRes34,
          &renderer_.cutResHalf, &renderer_.cutStreamsTo4, &renderer_.encodeFpsHalved,
          &renderer_.cutStreamsTo1, &renderer_.encodeRes34, &renderer_.encodeResHalf})
        EXPECT_EQ(*counter, 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Low CPU - Increasing the encode resolution to 3/4th"), 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Low CPU - Increasing the decode FPS to 30. Total = 4 Cut = 0"),
        1u);
    EXPECT_EQ(SentFps(), std::vector<uint32_t>(4, 30));
    EXPECT_EQ(renderer_.sentShowParams[0].width, 640u);

    // In the normal state low load raises one window at a time to the maximum rate (the first
    // check, at 0 %, raised one too).
    const size_t raised = log.Count(
        RUX_LOG_INFO, "Very Low CPU - Increasing the decode FPS to max. Total = 4 increased = 1");
    FullCheck();
    EXPECT_EQ(renderer_.veryLowIncreased, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Very Low CPU - Increasing the decode FPS to max. Total = 4 increased = 1"),
              raised + 1);
}

TEST_F(AppRendererCpuLadderTest, EncodeStepsCountOnlyWhenTheCallbackTakesThem)
{
    Windows(4, 640, 360);
    struct Case
    {
        bool callback;
        std::vector<uint32_t> refused;
        std::vector<uint32_t> steps;  // after each acting check, from step 7
    };
    // Without a callback, or with each encode action refused, the ladder passes the encode
    // steps in the same check.
    const Case cases[] = {
        {false, {}, {9, 9, 9, 12}},
        {true, {1, 2, 3}, {9, 9, 9, 12}},
        {true, {2}, {8, 9, 9, 9, 11, 12}},
    };
    for (const Case& c : cases)
    {
        RuxAppRendererSetCpuUsageImpactCallback(&renderer_, c.callback ? RecordImpact : nullptr);
        impacts_.refused = c.refused;
        {
            RuxMutexGuard lock(&renderer_.cpuLock);
            // Starting in the high state makes each call act at once. Step 7 has nothing to cut
            // with four windows, so the first call already reaches the encode and stream steps.
            renderer_.cpuState = 2;
            renderer_.ladderStep = 7;
            renderer_.cpuUtilization = 95;
            // Cleared because the previous case leaves its cuts behind.
            renderer_.cutStreamsTo1 = renderer_.encodeFpsHalved = renderer_.encodeRes34 =
                renderer_.encodeResHalf = 0;
        }
        std::vector<uint32_t> steps;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            RuxAppRendererApplyCpuUsage(&renderer_);
            steps.push_back(renderer_.ladderStep);
        }
        EXPECT_EQ(steps, c.steps) << c.callback << c.refused.size();
        // Only the last case has both a callback and a single refusal, and it accepts the frame
        // rate request.
        EXPECT_EQ(renderer_.encodeFpsHalved, c.callback && c.refused.size() == 1 ? 1u : 0u);
        EXPECT_EQ(renderer_.encodeRes34, 0u);
    }
    // On the way back without a callback the encode steps are passed too.
    RuxAppRendererSetCpuUsageImpactCallback(&renderer_, nullptr);
    {
        RuxMutexGuard lock(&renderer_.cpuLock);
        renderer_.cpuState = 3;
        renderer_.ladderStep = 12;
        renderer_.cpuUtilization = 10;
        renderer_.encodeFpsHalved = renderer_.encodeRes34 = renderer_.encodeResHalf = 0;
        renderer_.cutStreamsTo1 = 1;
        // One reading short of acting: the next low check makes two and starts the way back.
        renderer_.lowCount = 1;
    }
    EXPECT_TRUE(RuxAppRendererApplyCpuUsage(&renderer_));
    // Passed from 12 down to 9 in a single check, because the encode counters are 0 and only the
    // stream counter holds something to undo.
    EXPECT_EQ(renderer_.ladderStep, 9u);
    EXPECT_EQ(renderer_.cutStreamsTo1, 0u);
    // An encode step that is in force cannot be undone without a callback: the step stays.
    {
        RuxMutexGuard lock(&renderer_.cpuLock);
        renderer_.ladderStep = 8;
        // A counter of 1 is what separates this from the case above: with 0 the step would be
        // passed.
        renderer_.encodeFpsHalved = 1;
        renderer_.lowCount = 1;
    }
    EXPECT_FALSE(RuxAppRendererApplyCpuUsage(&renderer_));
    EXPECT_EQ(renderer_.ladderStep, 8u);
}

TEST_F(AppRendererCpuLadderTest, StreamCutsStopAtFourAndAtTheUserMaximum)
{
    LogCapture log("info");
    const auto run = [&](uint32_t windows, uint32_t userMax, uint32_t cutBefore, int calls)
    {
        Windows(windows, 640, 360);
        renderer_.userMaxParticipants = userMax;
        {
            RuxMutexGuard lock(&renderer_.cpuLock);
            renderer_.cpuState = 2;
            renderer_.ladderStep = 7;
            renderer_.cpuUtilization = 95;
            // Kept as given, since the ladder is already at step 7; a counter is zeroed only when
            // its step is entered.
            renderer_.cutStreamsTo4 = cutBefore;
        }
        // Only the ladder runs here and the windows are not laid out again, so the stream count
        // stays the same between calls and the user's maximum has to stop the cuts.
        for (int i = 0; i < calls; ++i) RuxAppRendererApplyCpuUsage(&renderer_);
        return renderer_.cutStreamsTo4;
    };
    // Six windows at user maximum 6: two streams in all, never below four.
    EXPECT_EQ(run(6, 6, 0, 5), 2u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "High CPU - Reducing the decode stream to 4. Current = 6 cut = 2"),
        1u);
    // Ten windows at u >= 90 cut two at a time.
    EXPECT_EQ(run(10, 16, 0, 1), 2u);
    // Two cut at user maximum 8, then the maximum lowered to 5: no cut (not a wrapped one).
    EXPECT_EQ(run(6, 8, 0, 2), 2u);
    // The maximum of 5 is less than the 2 cut plus 4, so there is no room, whereas 5 - 2 - 4 in
    // unsigned numbers would have been huge.
    EXPECT_EQ(run(6, 5, 2, 1), 2u);
    EXPECT_EQ(renderer_.ladderStep, 9u);  // passed on to the next step that can act
}

TEST_F(AppRendererCpuLadderTest, CutsOnTheShowParameters)
{
    struct Window
    {
        uint32_t width;
        uint32_t height;
        uint32_t fps;
    };
    struct Case
    {
        uint32_t step;
        uint32_t counter;  // the step's own counter (veryLowIncreased at step 1)
        bool highEnd;
        std::vector<Window> in;
        std::vector<Window> out;
    };
    // In the step 1 rows the first window is raised first; in the rows with a cut counter the last
    // window is cut first. The counter of 5 with two windows shows that a count larger than the
    // number of windows does no harm.
    const Case cases[] = {
        {1, 1, true, {{640, 360, 30}, {640, 360, 30}}, {{640, 360, 60}, {640, 360, 30}}},
        {1, 5, false, {{640, 360, 15}, {640, 360, 30}}, {{640, 360, 30}, {640, 360, 30}}},
        {2, 1, false, {{640, 360, 60}, {640, 360, 60}}, {{640, 360, 60}, {640, 360, 30}}},
        {3,
         1,
         false,
         {{640, 360, 60}, {640, 360, 60}, {640, 360, 60}},
         {{640, 360, 30}, {640, 360, 30}, {640, 360, 15}}},
        {4,
         1,
         false,
         {{640, 360, 30}, {640, 360, 30}, {640, 360, 30}},
         {{640, 360, 15}, {640, 360, 15}, {640, 360, 7}}},
        {5, 1, false, {{1280, 720, 30}, {1280, 720, 30}}, {{1280, 720, 7}, {960, 540, 7}}},
        {6, 1, false, {{1280, 720, 30}, {1280, 720, 30}}, {{960, 540, 7}, {640, 360, 7}}},
        // Half of 320 x 180 is below the least area: 240 x 135 instead; small windows stay.
        {7,
         0,
         false,
         {{1280, 720, 30}, {320, 180, 30}, {200, 100, 30}},
         {{640, 360, 7}, {240, 135, 7}, {200, 100, 7}}},
        {12, 0, false, {{400, 300, 30}}, {{240, 135, 7}}},
    };
    for (const Case& c : cases)
    {
        Windows(uint32_t(c.in.size()), 640, 360);
        // Held across the call below, which takes cpuLock itself, so the test also depends on the
        // lock allowing the same thread to take it again.
        RuxMutexGuard lock(&renderer_.cpuLock);
        renderer_.ladderStep = c.step;
        renderer_.highEndMachine = c.highEnd;
        // The counters of the other steps are set to 0, so a case cannot pass thanks to a value
        // left by the one before.
        renderer_.veryLowIncreased = c.step == 1 ? c.counter : 0;
        renderer_.cutFps30 = c.step == 2 ? c.counter : 0;
        renderer_.cutFps15 = c.step == 3 ? c.counter : 0;
        renderer_.cutFps7 = c.step == 4 ? c.counter : 0;
        renderer_.cutRes34 = c.step == 5 ? c.counter : 0;
        renderer_.cutResHalf = c.step == 6 ? c.counter : 0;
        for (size_t j = 0; j < c.in.size(); ++j)
        {
            RuxShowParametersSetWindowSize(&renderer_.showParams[j], c.in[j].width, c.in[j].height);
            RuxShowParametersSetFramesPerSec(&renderer_.showParams[j], c.in[j].fps);
        }
        EXPECT_TRUE(RuxAppRendererApplyCpuCutsToShowParameters(&renderer_));
        for (size_t j = 0; j < c.out.size(); ++j)
        {
            EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.showParams[j]), c.out[j].width)
                << c.step << " " << j;
            EXPECT_EQ(RuxShowParametersGetWindowHeight(&renderer_.showParams[j]), c.out[j].height)
                << c.step << " " << j;
            EXPECT_EQ(RuxShowParametersGetFramesPerSec(&renderer_.showParams[j]), c.out[j].fps)
                << c.step << " " << j;
        }
    }
    // Without decoded windows the function leaves before it looks at the step, and false tells the
    // caller there was nothing to work on.
    Windows(0, 640, 360);
    EXPECT_FALSE(RuxAppRendererApplyCpuCutsToShowParameters(&renderer_));
}

TEST_F(AppRendererCpuLadderTest, PixelRatePerStreamFromTheEncodeLoad)
{
    struct Case
    {
        uint32_t encode;
        bool limited;
        bool screen;
        bool app;
        uint32_t rate;
    };
    // Neighbouring rows have different rates, so each case is a real change and applies the limits
    // once. 6911999 lies just under a boundary and stays at the base rate, and the limited row
    // gets 3456000 in spite of the highest load.
    const Case cases[] = {
        {27648000, false, true, true, 9884160},  {62208000, false, false, false, 13824000},
        {62208000, true, false, false, 3456000}, {27648000, false, false, false, 6912000},
        {6912000, false, false, true, 3801600},  {6911999, false, false, false, 2764800},
    };
    for (const Case& c : cases)
    {
        LogCapture log("debug");
        RuxAppRendererRecalculateCpuPixelRatePerStream(&renderer_, c.encode, c.limited, c.screen,
                                                       c.app);
        EXPECT_EQ(renderer_.cpuPixelRatePerStream.load(), c.rate) << c.encode;
        // A change applies the limits again (whether or not they then move).
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "New limits"), 1u) << c.encode;
        // The same input again gives the same rate, which returns early, so the count of limit
        // lines must stay at one.
        RuxAppRendererRecalculateCpuPixelRatePerStream(&renderer_, c.encode, c.limited, c.screen,
                                                       c.app);
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "New limits"), 1u) << c.encode;
    }
}
}  // namespace
