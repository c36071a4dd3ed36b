/*
 * Tests how the renderer turns window sizes, ranks and budgets into show parameters, when it sends
 * them, and how sources are laid out over windows and screens. Most tests share one path: fill the
 * slots, run one or more computation steps on the fixture's renderer, then read its fields, the
 * captured log lines or the recorded show requests. The steps build on one another: sizes and
 * ranks lead to pixel rates, pixel rates to bandwidths, and the change test compares the result
 * with what it stored last. Tests write renderer fields directly, so each sets the budgets and
 * flags its numbers depend on. Tests that add sources or participants also take them out again
 * before the fixture destroys the renderer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxAppRendererRemotes.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"

// The link wrap (CMakeLists.txt) routes the renderer's show requests through the test program:
// while a test records them, each request is noted with copies of its parameters, then goes on to
// the participant.
struct ShowRequest
{
    // Kept as a bare pointer for comparing identity; the record does not own the participant.
    RuxLocalParticipant* participant;
    bool generationsGiven;
    bool flagsGiven;
    bool defaultShow;
    bool hideUnlisted;
    std::vector<RuxAppRendererSentShowParams> windows;
};
// Guards both the pointer below and the vector it points to, since a show request may come from a
// thread other than the one that reads the records.
std::mutex g_showMutex;
// Null means that nobody is recording, and the wrapper then just forwards. The vector belongs to
// the test that sets the pointer, so that test must set it back to null before the vector goes out
// of scope.
std::vector<ShowRequest>* g_showRequests = nullptr;
extern "C" bool
__real__Z31RuxLocalParticipantShowSelectedP19RuxLocalParticipantPKiPKbbPK17RuxShowParametersjb(
    RuxLocalParticipant* participant, const int32_t* generations, const bool* flags,
    bool defaultShow, const RuxShowParameters* parameters, uint32_t count, bool hideUnlisted);
extern "C" bool
__wrap__Z31RuxLocalParticipantShowSelectedP19RuxLocalParticipantPKiPKbbPK17RuxShowParametersjb(
    RuxLocalParticipant* participant, const int32_t* generations, const bool* flags,
    bool defaultShow, const RuxShowParameters* parameters, uint32_t count, bool hideUnlisted)
{
    {
        // The lock covers the recording alone. The inner block ends before the real function is
        // called, so the participant's own work does not run under this mutex.
        std::lock_guard<std::mutex> lock(g_showMutex);
        if (g_showRequests)
        {
            // Of the two optional arrays just their presence is noted, because the tests ask
            // whether they were passed and not what they held.
            ShowRequest request = {participant, generations != nullptr, flags != nullptr,
                                   defaultShow, hideUnlisted,           {}};
            // The values are read out one by one while the caller's array is still valid; the
            // record can then be examined after the request has returned.
            for (uint32_t i = 0; i < count; ++i)
                request.windows.push_back({RuxShowParametersGetWindowWidth(&parameters[i]),
                                           RuxShowParametersGetWindowHeight(&parameters[i]),
                                           RuxShowParametersGetFramesPerSec(&parameters[i]),
                                           RuxShowParametersGetPixelRate(&parameters[i]),
                                           RuxShowParametersGetBandwidth(&parameters[i])});
            g_showRequests->push_back(request);
        }
    }
    return __real__Z31RuxLocalParticipantShowSelectedP19RuxLocalParticipantPKiPKbbPK17RuxShowParametersjb(
        participant, generations, flags, defaultShow, parameters, count, hideUnlisted);
}

namespace
{
// One window as the layout would report it. Equal ranks mean equal importance, and a lower number
// comes first: {640, 360, 0} beside {320, 180, 1} is one preferred window and one ordinary window.
struct Slot
{
    uint32_t width;
    uint32_t height;
    uint32_t rank;
};

// A renderer whose window slots the test fills as the scene's callback would; the resource check's
// fields (budgets, bandwidths) are set directly.
class AppRendererRequestTest : public ::testing::Test
{
protected:
    // The order matters: the framework comes up before the monitor and the renderer, and the
    // renderer is given the address of a monitor that is already built. A failed ASSERT leaves
    // SetUp early, so built_ then stays false.
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        // The layout test with its own RuxLayoutMaker repeats these seven values and expects equal
        // sizes from both. Change them in both places or that comparison no longer holds.
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 160, 90, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault()));
        built_ = true;
    }
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the renderer is destroyed
    // only if it was really built. The framework goes last, in the reverse order of SetUp.
    void TearDown() override
    {
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        RuxAppFrameworkUninitialize();
    }
    // Two index spaces meet here: sizes and used marks are indexed by slot, ranks by layout
    // window. With firstDynamic = 3 and two slots, the sizes go to entries 0 and 1, the ranks to
    // layoutRanks[3] and [4], and endDynamicWindow becomes 5. Entries beyond the new count keep
    // their old contents; numWindows is what bounds the readers.
    void Slots(const std::vector<Slot>& slots, uint32_t firstDynamic = 0)
    {
        RuxMutexGuard lock(&renderer_.windowsLock);
        renderer_.firstDynamicWindow = firstDynamic;
        renderer_.endDynamicWindow = firstDynamic + uint32_t(slots.size());
        renderer_.numWindows = uint32_t(slots.size());
        for (uint32_t j = 0; j < slots.size(); ++j)
        {
            RuxShowParametersSetWindowSize(&renderer_.windowShowParams[j], slots[j].width,
                                           slots[j].height);
            renderer_.windowSlotUsed[j] = true;
            renderer_.layoutRanks[firstDynamic + j] = slots[j].rank;
        }
    }
    // Reads showParams, the computed values, and not windowShowParams, which holds the sizes the
    // slots reported.
    std::vector<uint32_t> PixelRates()
    {
        std::vector<uint32_t> rates;
        for (uint32_t j = 0; j < renderer_.numWindows; ++j)
            rates.push_back(RuxShowParametersGetPixelRate(&renderer_.showParams[j]));
        return rates;
    }
    std::vector<uint32_t> Bandwidths()
    {
        std::vector<uint32_t> rates;
        for (uint32_t j = 0; j < renderer_.numWindows; ++j)
            rates.push_back(RuxShowParametersGetBandwidth(&renderer_.showParams[j]));
        return rates;
    }
    // The whole computation ahead of the change test.
    void Compute()
    {
        // Each step reads what the one before it wrote: the allocation settles the sizes and the
        // preferred mode, the pixel rates follow from these, and the bandwidth is split in
        // proportion to the pixel rates. Swapping two calls would make the later one work on
        // values of an earlier run.
        RuxAppRendererAllocateResourceToVideoWindows(&renderer_, renderer_.numWindows);
        RuxAppRendererCalcPixelRate(&renderer_);
        RuxAppRendererCalcBandwidthForEachWindow(&renderer_);
        RuxAppRendererApplyScalingPreference(&renderer_);
    }
    // Writes the computed values directly and so bypasses the computation; the change test then
    // sees exactly these five numbers.
    void SetWindow(uint32_t j, const RuxAppRendererSentShowParams& v)
    {
        RuxShowParameters* p = &renderer_.showParams[j];
        RuxShowParametersSetWindowSize(p, v.width, v.height);
        RuxShowParametersSetFramesPerSec(p, v.fps);
        RuxShowParametersSetPixelRate(p, v.pixelRate);
        RuxShowParametersSetBandwidth(p, v.bandwidth);
    }

    // A member rather than a local of SetUp, because the monitor is given its address. Being
    // declared before monitor_, it is also destroyed after it.
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    // True while the renderer needs destroying. A test that destroys the renderer itself must
    // clear it, or TearDown would destroy the renderer a second time.
    bool built_ = false;
};

TEST_F(AppRendererRequestTest, PixelRateSplitsTheBudgetByRankAndArea)
{
    struct Case
    {
        const char* name;
        std::vector<Slot> slots;
        uint32_t budget;
        bool highEnd;
        std::vector<uint32_t> rates;
        uint8_t preferredMode;
    };
    // In preferred mode the first window weighs as much as its area relative to the others, at
    // most 4, and each other window weighs 1. 640 x 360 is 4 times 320 x 180, so 6000000 is split
    // by 4 + 1 + 1 into 4000000, 1000000 and 1000000. 960 x 540 is 9 times as large and still
    // counts as 4. The 1080p30 cap is 1920 x 1080 x 30 = 62208000. In the large case 4000000000 x
    // 4 = 16000000000 does not fit 32 bits, while the result 16000000000 / 6 = 2666666666 does.
    const std::vector<Case> cases = {
        {"first 4 times the others",
         {{640, 360, 0}, {320, 180, 1}, {320, 180, 1}},
         6000000,
         false,
         {4000000, 1000000, 1000000},
         1},
        {"first 9 times: ratio stays 4",
         {{960, 540, 0}, {320, 180, 1}, {320, 180, 1}},
         6000000,
         false,
         {4000000, 1000000, 1000000},
         1},
        {"equal windows capped at 1080p30",
         {{640, 360, 0}, {640, 360, 0}},
         200000000,
         false,
         {62208000, 62208000},
         0},
        {"high-end machine not capped",
         {{640, 360, 0}, {640, 360, 0}},
         200000000,
         true,
         {100000000, 100000000},
         0},
        // P x 4 leaves 32 bits.
        {"large budget with ratio 4",
         {{640, 360, 0}, {320, 180, 1}, {320, 180, 1}},
         4000000000u,
         true,
         {2666666666u, 666666666u, 666666666u},
         1},
        {"one window", {{320, 180, 0}}, 5000000, false, {5000000}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Slots(c.slots);
        renderer_.cpuMaxDecodeRate = c.budget;
        renderer_.highEndMachine = c.highEnd;
        RuxAppRendererAllocateResourceToVideoWindows(&renderer_, uint32_t(c.slots.size()));
        // Checked between the two calls because the allocation decides the mode: 1 when the first
        // window outranks the others, 0 when all ranks are equal or there is a single window.
        EXPECT_EQ(renderer_.preferredPixelMode, c.preferredMode);
        RuxAppRendererCalcPixelRate(&renderer_);
        EXPECT_EQ(PixelRates(), c.rates);
        for (uint32_t j = 0; j < c.slots.size(); ++j)
        {
            EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.showParams[j]), c.slots[j].width);
            EXPECT_EQ(RuxShowParametersGetFramesPerSec(&renderer_.showParams[j]), 30u);
        }
    }
    // Holds the window count of the last case in the table, which has one window. A case added
    // after it with another count changes this number.
    EXPECT_EQ(renderer_.numRequested, 1u);

    // The unlimited flag overrides both the budget of 5000000 and the cap that the last case left
    // in force: each window gets the largest 32-bit value instead of a share.
    renderer_.unlimitedPixelRate = true;
    Slots({{640, 360, 0}, {320, 180, 1}});
    RuxAppRendererCalcPixelRate(&renderer_);
    EXPECT_EQ(PixelRates(), (std::vector<uint32_t>{4294967295u, 4294967295u}));
}

TEST_F(AppRendererRequestTest, WindowSizesFromTheSlots)
{
    LogCapture log;
    // One zero dimension is enough to make a size invalid, and then both dimensions are replaced:
    // 0 x 720 becomes 240 x 135 and does not keep its height.
    Slots({{0, 720, 0}, {640, 360, 1}, {640, 360, 1}});
    RuxAppRendererAllocateResourceToVideoWindows(&renderer_, 3);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Invalid window size at index = 0, 0 X 720 - setting to default"),
        1u);
    EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.showParams[0]), 240u);
    EXPECT_EQ(RuxShowParametersGetWindowHeight(&renderer_.showParams[0]), 135u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Layout is in preferred mode. numGroups to 2, GroupBegin0 = 0, GroupBegin1 "
                        "= 1, GroupSize0 = 1 and GroupSize1 = 2."),
              1u);

    // Safe mode halves every size; ranks are read after the first dynamic window.
    renderer_.safeMode = true;
    // The ranks 5 and 5 go to layoutRanks[3] and [4], while entries 0 and 1 still hold 0 and 1
    // from the slots above. Reading from entry 0 would find two different ranks and choose mode 1,
    // so the mode 0 checked below shows that the offset is applied.
    Slots({{640, 360, 5}, {640, 360, 5}}, 3);
    RuxAppRendererAllocateResourceToVideoWindows(&renderer_, 2);
    EXPECT_EQ(renderer_.preferredPixelMode, 0);
    EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.showParams[1]), 320u);
    EXPECT_EQ(RuxShowParametersGetWindowHeight(&renderer_.showParams[1]), 180u);
}

TEST_F(AppRendererRequestTest, BandwidthFollowsThePixelRates)
{
    struct Case
    {
        const char* name;
        uint32_t average;
        uint32_t audio;
        std::vector<uint32_t> pixelRates;
        std::vector<uint32_t> bandwidths;
    };
    // The audio rate comes off the budget first: 1000000 - 64000 = 936000, split 3 : 1 into 702000
    // and 234000. With audio at or above the budget nothing is left, and each window gets the
    // least bandwidth of 50000; a plain unsigned subtraction would wrap to a huge budget for audio
    // of 2000000. With pixel rates that sum to zero there is no ratio to split by, so the
    // bandwidths already present, 7 each, stay.
    const std::vector<Case> cases = {
        {"3 : 1", 1000000, 64000, {3000000, 1000000}, {702000, 234000}},
        {"audio equals the budget", 1000000, 1000000, {3000000, 1000000}, {50000, 50000}},
        {"audio above the budget", 1000000, 2000000, {3000000, 1000000}, {50000, 50000}},
        // Unlimited rates sum beyond 32 bits: the split stays even.
        {"unlimited rates", 1000000, 0, {4294967295u, 4294967295u}, {500000, 500000}},
        {"no pixel rate leaves the bandwidths", 1000000, 0, {0, 0}, {7, 7}},
    };
    // Set so high that it does not bound any case in the table; the average bandwidth and the
    // audio rate alone decide the results.
    renderer_.userMaxDecodeRate = 4000000000u;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Slot> slots(c.pixelRates.size(), Slot{320, 180, 0});
        Slots(slots);
        for (uint32_t j = 0; j < slots.size(); ++j)
        {
            RuxShowParametersSetPixelRate(&renderer_.showParams[j], c.pixelRates[j]);
            // The marker 7 matches no computed result, so it shows whether the function wrote a
            // bandwidth or left it alone.
            RuxShowParametersSetBandwidth(&renderer_.showParams[j], 7);
        }
        renderer_.avgReceiveBandwidth = c.average;
        renderer_.audioReceiveBitRate = c.audio;
        RuxAppRendererCalcBandwidthForEachWindow(&renderer_);
        EXPECT_EQ(Bandwidths(), c.bandwidths);
    }
    // The user's receive bandwidth bounds the budget as well.
    Slots({{320, 180, 0}, {320, 180, 0}});
    RuxShowParametersSetPixelRate(&renderer_.showParams[0], 1000000);
    RuxShowParametersSetPixelRate(&renderer_.showParams[1], 1000000);
    renderer_.audioReceiveBitRate = 0;
    renderer_.avgReceiveBandwidth = 100000000;
    // The decode rate limit now bounds the budget: 6000000 allows 600000 in total, a tenth of it,
    // far below the average of 100000000. Two equal pixel rates then give 300000 each.
    renderer_.userMaxDecodeRate = 6000000;
    RuxAppRendererCalcBandwidthForEachWindow(&renderer_);
    EXPECT_EQ(Bandwidths(), (std::vector<uint32_t>{300000, 300000}));
}

TEST_F(AppRendererRequestTest, RelativeDifference)
{
    struct Case
    {
        uint64_t a;
        uint64_t b;
        uint64_t percent;
    };
    // The difference is taken in percent of the mean of both values and rounded down, so the order
    // of the arguments does not matter. For 1100000 and 1000000 it is 100000 x 100 / 1050000 = 9;
    // for 100 and 50 it is 5000 / 75 = 66. The mean is rounded down too: 1 and 0 have mean 0 and
    // yield UINT64_MAX instead of a division by zero. The last two rows would overflow 64 bits if
    // the values were simply added or the difference multiplied by 100.
    const Case cases[] = {
        {1100000, 1000000, 9},
        {1110000, 1000000, 10},
        {1000000, 1100000, 9},
        {5, 5, 0},
        {0, 0, 0},
        {1, 0, UINT64_MAX},
        {0, 1, UINT64_MAX},
        {2, 0, 200},
        {100, 50, 66},
        {UINT64_MAX, 0, 200},
        {UINT64_MAX, UINT64_MAX - 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuxAppRendererRelativeDifference(c.a, c.b), c.percent) << c.a << " " << c.b;
    // The arguments are unsigned, so the smaller must be taken from the larger: 3 - 10 would
    // otherwise wrap round instead of giving 7.
    EXPECT_EQ(RuxAppRendererAbsoluteDifference(3, 10), 7u);
    EXPECT_EQ(RuxAppRendererAbsoluteDifference(UINT32_MAX, 0), UINT32_MAX);
}

TEST_F(AppRendererRequestTest, ChangeTestSendsOnlyWhatMatters)
{
    LogCapture log;
    // A pending preference change counts as a change on its own, as a later step shows. It is
    // cleared here so that the first steps see the comparison of values alone.
    renderer_.scalingPreferenceChanged = false;
    renderer_.avgReceiveBandwidth = 1000000;
    const RuxAppRendererSentShowParams first = {640, 360, 30, 1000000, 500000};
    const RuxAppRendererSentShowParams second = {320, 180, 30, 1000000, 500000};
    SetWindow(0, first);
    SetWindow(1, second);

    // Nothing sent yet: stored, and sent only when forced.
    EXPECT_FALSE(RuxAppRendererIsShowParamModified(&renderer_, 2, false));
    // The flag says that a set has been stored to compare with. It turns true although the call
    // just above answered that nothing is to be sent.
    EXPECT_TRUE(renderer_.showParamsSent);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Participant 0 show paramaters set to:  640 x  360, 30 fps, "
                        "1000000 pixel rate, 500000 bps"),
              1u);
    // Forced: sent, and the average it was sent with is kept.
    EXPECT_TRUE(RuxAppRendererIsShowParamModified(&renderer_, 2, true));
    // Later bandwidth moves are measured from this value, so it is the starting point of the steps
    // below.
    EXPECT_EQ(renderer_.showParamsBandwidth, 1000000u);

    struct Step
    {
        const char* name;
        uint32_t pixelRate0;
        uint32_t average;
        bool sent;
        uint32_t keptPixelRate0;  // in the show parameters afterwards
    };
    // The steps depend on their order, since each is compared with what the ones before it stored.
    // 1100000 against 1000000 is a difference of 9 and does not count; 1110000 gives 10 and does.
    // The average counts from a move of 50000: 1049999 - 1000000 = 49999 is ignored, 1050000 -
    // 1000000 = 50000 is sent, and 1050000 - 1000001 = 49999 is ignored again.
    const Step steps[] = {
        {"difference 9 is set back", 1100000, 1000000, false, 1000000},
        {"difference 10 is sent", 1110000, 1000000, true, 1110000},
        {"same values", 1110000, 1049999, false, 1110000},
        // 1049999 was not sent: the last sent average is still 1000000.
        {"bandwidth moved by exactly 50000", 1110000, 1050000, true, 1110000},
        {"bandwidth back by 49999", 1110000, 1000001, false, 1110000},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        RuxShowParametersSetPixelRate(&renderer_.showParams[0], s.pixelRate0);
        renderer_.avgReceiveBandwidth = s.average;
        EXPECT_EQ(RuxAppRendererIsShowParamModified(&renderer_, 2, false), s.sent);
        // A change too small to send is undone in the show parameters as well. They then agree
        // with the stored set, and small changes cannot add up unnoticed over several calls.
        EXPECT_EQ(RuxShowParametersGetPixelRate(&renderer_.showParams[0]), s.keptPixelRate0);
        EXPECT_EQ(renderer_.sentShowParams[0].pixelRate, s.keptPixelRate0);
    }
    // The last step, at 1000001, was not sent, so the average of the step before it remains.
    EXPECT_EQ(renderer_.showParamsBandwidth, 1050000u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Show param will be sent to router due to change in average "
                        "recv bw. Previous = 1000000 and new = 1050000"),
              1u);

    // A changed preference is sent even without another change.
    renderer_.scalingPreferenceChanged = true;
    EXPECT_TRUE(RuxAppRendererIsShowParamModified(&renderer_, 2, false));
    // The call uses the flag up; left set, it would make every later set count as changed.
    EXPECT_FALSE(renderer_.scalingPreferenceChanged);

    // A zero member holds the whole set back and keeps what was stored.
    const char* const invalid = "Invalid show param found. Show will not be sent to router.";
    // Window 1 becomes invalid while window 0 gets a valid change from 1110000 to 2000000. One
    // invalid window is enough to stop both, and forcing does not get round the check.
    RuxShowParametersSetBandwidth(&renderer_.showParams[1], 0);
    RuxShowParametersSetPixelRate(&renderer_.showParams[0], 2000000);
    EXPECT_FALSE(RuxAppRendererIsShowParamModified(&renderer_, 2, false));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, invalid), 1u);
    EXPECT_EQ(renderer_.sentShowParams[1].bandwidth, 500000u);
    EXPECT_FALSE(RuxAppRendererIsShowParamModified(&renderer_, 2, true));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, invalid), 2u);
    EXPECT_EQ(renderer_.sentShowParams[1].bandwidth, 500000u);

    // Forced with valid values: sent, and what did not change is said so.
    RuxShowParametersSetBandwidth(&renderer_.showParams[1], 500000);
    EXPECT_TRUE(RuxAppRendererIsShowParamModified(&renderer_, 2, true));
    // The 2000000 set before the invalid calls is stored only now, with the first set that is
    // valid as a whole.
    EXPECT_EQ(renderer_.sentShowParams[0].pixelRate, 2000000u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Participant 1 show paramaters remain unchanged:  320 x  "
                        "180, 30 fps, 1000000 pixel rate, 500000 bps"),
              2u);

    // Indices past the sixteen windows are never written.
    EXPECT_FALSE(RuxAppRendererIsShowParamModified(&renderer_, 17, true));
    // A count of 17 reaches index 16, one past the last valid index of 15. The call answers false
    // even though it is forced.
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Participant index is too big 16"), 1u);
}

TEST_F(AppRendererRequestTest, AZeroValueBecomingOneIsAChange)
{
    renderer_.scalingPreferenceChanged = false;
    // Ones are the smallest values that pass the check for zero members, so this set is sent and
    // stored as the base for the comparison.
    SetWindow(0, {1, 1, 1, 1, 1});
    EXPECT_TRUE(RuxAppRendererIsShowParamModified(&renderer_, 1, true));
    // 1 against 0 has a zero mean; counted as changed, so the invalid value is reported.
    RuxShowParametersSetPixelRate(&renderer_.showParams[0], 0);
    // Capturing starts after the first call, so the line counted below can come only from the
    // second.
    LogCapture log;
    EXPECT_FALSE(RuxAppRendererIsShowParamModified(&renderer_, 1, false));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "retained as new"), 1u);
}

// At a call's start the far participant's window is not laid out yet: its values are all zero,
// the set waits, and nothing went wrong. A value missing beside others is warned about.
TEST_F(AppRendererRequestTest, AWindowNotLaidOutYetHoldsTheFirstSetBackQuietly)
{
    const char* const held = "Invalid show param found. Show will not be sent to router.";
    struct Case
    {
        const char* name;
        RuxAppRendererSentShowParams second;
        // Both expected lines, the one for the set and the one for participant 1, must come at
        // this one level.
        uint32_t level;  // of both lines
    };
    const Case cases[] = {
        {"not laid out yet", {0, 0, 0, 0, 0}, RUX_LOG_DEBUG},
        {"no bandwidth for it", {320, 180, 30, 1000000, 0}, RUX_LOG_WARNING},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts as if no set had been sent yet; otherwise the second case would depend
        // on what the first one left.
        renderer_.showParamsSent = false;
        SetWindow(0, {640, 360, 30, 1000000, 500000});
        SetWindow(1, c.second);
        LogCapture log;
        EXPECT_FALSE(RuxAppRendererIsShowParamModified(&renderer_, 2, true));
        EXPECT_EQ(log.Count(c.level, held), 1u);
        EXPECT_EQ(log.CountContaining(c.level, "Participant 1 has invalid show paramaters"), 1u);
        // The two messages spell the word with a different first letter, so both spellings are
        // counted and added: 2 when the lines are warnings, 0 when they went out as debug lines.
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "invalid") +
                      log.CountContaining(RUX_LOG_WARNING, "Invalid"),
                  c.level == RUX_LOG_WARNING ? 2u : 0u);
    }
}

TEST_F(AppRendererRequestTest, FullComputationWithPreference)
{
    // Chosen so that neither the cap nor the least bandwidth acts. The weights 4 : 1 : 1 split
    // 6000000 into 4000000, 1000000 and 1000000. Then 1000000 - 64000 = 936000 is split the same
    // way into 624000, 156000 and 156000, all above the minimum of 50000.
    renderer_.cpuMaxDecodeRate = 6000000;
    renderer_.userMaxDecodeRate = 100000000;
    renderer_.avgReceiveBandwidth = 1000000;
    renderer_.audioReceiveBitRate = 64000;
    renderer_.minSourceBandwidth = 50000;
    renderer_.temporalPreferred = 1;
    Slots({{640, 360, 0}, {320, 180, 1}, {320, 180, 1}});
    Compute();
    EXPECT_EQ(PixelRates(), (std::vector<uint32_t>{4000000, 1000000, 1000000}));
    EXPECT_EQ(Bandwidths(), (std::vector<uint32_t>{624000, 156000, 156000}));
    for (uint32_t j = 0; j < 3; ++j)
    {
        // Presence and value are checked apart because the value wanted here is 0, which alone
        // could not be told from a trade-off that was not set.
        EXPECT_TRUE(RuxShowParametersHasTemporalSpatialTradeoff(&renderer_.showParams[j]));
        EXPECT_EQ(RuxShowParametersGetTemporalSpatialTradeoff(&renderer_.showParams[j]), 0u);
    }
    EXPECT_TRUE(RuxAppRendererIsShowParamModified(&renderer_, 3, true));
    // Switching the preference off must remove the trade-off that the earlier call set, not just
    // stop setting it.
    renderer_.temporalPreferred = 0;
    RuxAppRendererApplyScalingPreference(&renderer_);
    EXPECT_FALSE(RuxShowParametersHasTemporalSpatialTradeoff(&renderer_.showParams[2]));
}

TEST_F(AppRendererRequestTest, SceneSlotReportsSizeTheWindows)
{
    LogCapture log;
    // Builds one slot report. An inactive slot carries no size, so null is passed for it and the w
    // and h arguments have no effect.
    const auto slot = [](int32_t index, bool active, int32_t w, int32_t h)
    {
        RuxConferenceSceneStreamParameters size;
        RuxConferenceSceneStreamParametersConstruct(&size, w, h, 30);
        RuxConferenceSceneSlotChange change;
        RuxConferenceSceneSlotChangeConstruct(&change, index, active, active ? &size : nullptr);
        return change;
    };
    const std::vector<RuxConferenceSceneSlotChange> first = {
        slot(0, true, 640, 360), slot(2, true, 320, 180),
        // Outside the sixteen slots: ignored.
        slot(16, true, 100, 100), slot(-1, true, 100, 100)};
    RuxConferenceSceneNotifyChanges(renderer_.scene, nullptr, 0, first.data(), first.size());
    // The count is the highest used slot plus one, not the number of used slots: slots 0 and 2 are
    // in use, which makes 3 windows with an unreported slot 1 between them.
    EXPECT_EQ(renderer_.numWindows, 3u);
    EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.windowShowParams[2]), 320u);
    EXPECT_EQ(RuxShowParametersGetFramesPerSec(&renderer_.windowShowParams[2]), 30u);
    // One notification leads to one update, however many slot changes it carries; here it carries
    // four.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 1u);
    // The update's video request sized the windows; the unreported slot got the default.
    EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.showParams[0]), 640u);
    EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.showParams[1]), 240u);
    EXPECT_EQ(RuxShowParametersGetWindowHeight(&renderer_.showParams[1]), 135u);
    EXPECT_EQ(RuxShowParametersGetWindowHeight(&renderer_.showParams[2]), 180u);

    struct Step
    {
        RuxConferenceSceneSlotChange change;
        uint32_t numWindows;
    };
    // Each step works on the slots the previous one left. After slot 0 goes, slot 2 still holds
    // the count at 3. Once slot 2 goes too, no used slot remains and the count falls to 0. Slot 5
    // raises it to 6, slot 1 changes nothing below that, and without slot 5 the count is 1 + 1 =
    // 2.
    const Step steps[] = {
        {slot(0, false, 0, 0), 3},  // not the last slot
        {slot(2, false, 0, 0), 0},  // the last: every unused slot below it goes too
        {slot(5, true, 0, 0), 6},   // used without a size
        {slot(1, true, 64, 36), 6}, {slot(5, false, 0, 0), 2},
    };
    for (const Step& s : steps)
    {
        RuxConferenceSceneNotifyChanges(renderer_.scene, nullptr, 0, &s.change, 1);
        EXPECT_EQ(renderer_.numWindows, s.numWindows) << s.change.index;
    }
    // The first notification and the five steps, one update each.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 6u);
}

TEST_F(AppRendererRequestTest, AnUpdateDuringACycleRunsOnceInThatCycle)
{
    LogCapture log;
    const char* const pass = "Allocate resources to 0 windows & pixel scale = 1";
    // The video request waits for cpuLock, which the test holds: the cycle stays running.
    RuxMutexLock(&renderer_.cpuLock);
    std::thread cycle([this] { RuxAppRendererUpdate(&renderer_, 16); });
    // Waits until the other thread has really begun its cycle. If the calls below came first, one
    // of them would run the cycle itself instead of being deferred behind it.
    for (;;)
    {
        RuxMutexGuard lock(&renderer_.updateLock);
        if (renderer_.updating)
            break;
        // The lock is released before yielding so that the other thread can take it to mark its
        // cycle as running.
        lock.Unlock();
        std::this_thread::yield();
    }
    // Both calls return although the cycle is blocked on a lock this thread holds: they leave
    // their bits for the running cycle and do no work themselves.
    RuxAppRendererUpdate(&renderer_, 16);
    RuxAppRendererUpdate(&renderer_, 16);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Deferring update"), 2u);
    // The line is still absent because the pass comes after the lock that is being held.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, pass), 0u);
    RuxMutexUnlock(&renderer_.cpuLock);
    // Joining before the checks makes the plain reads of updating and updateMask below valid
    // without updateLock, since the other thread has finished.
    cycle.join();
    // Three requests make two passes: the one that was under way, and a single further pass that
    // serves both deferred requests.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, pass), 2u);
    EXPECT_FALSE(renderer_.updating);
    EXPECT_EQ(renderer_.updateMask, 0u);
    // Idle again: the next request runs at once on its caller's thread.
    RuxAppRendererUpdate(&renderer_, 16);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, pass), 3u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Deferring update"), 2u);
}

TEST_F(AppRendererRequestTest, HiddenVideoRequestsNoStreams)
{
    EXPECT_EQ(renderer_.mainWindowWidth, 160u);
    EXPECT_EQ(renderer_.mainWindowHeight, 90u);
    Slots({{320, 180, 0}, {320, 180, 0}});
    RuxAppRendererRequestVideo(&renderer_);
    EXPECT_EQ(renderer_.numRequested, 2u);
    EXPECT_TRUE(renderer_.showParamsSent);
    // One zero dimension is enough to count as hidden. The slots still hold two windows, yet the
    // request asks for none.
    renderer_.mainWindowHeight = 0;
    EXPECT_TRUE(RuxAppRendererIsVideoHidden(&renderer_));
    RuxAppRendererRequestVideo(&renderer_);
    EXPECT_EQ(renderer_.numRequested, 0u);
    // Drawn into another group (full screen), the main window's size does not matter.
    RuxAppWindowGroup other = {};
    renderer_.layoutWindowGroup = &other;
    EXPECT_FALSE(RuxAppRendererIsVideoHidden(&renderer_));
    // The group put in above is a local of this test, so the renderer must point to its own group
    // again before it is torn down.
    renderer_.layoutWindowGroup = renderer_.defaultWindowGroup;
}

TEST_F(AppRendererRequestTest, WindowsSplitOverScreens)
{
    struct Case
    {
        uint32_t windows;
        uint32_t preferred;
        uint32_t screens;
        bool optionFlag1;
        std::vector<uint32_t> perScreen;
        std::vector<uint32_t> preferredPerScreen;
    };
    // With the flag and no preferred participants the windows are spread evenly and the first
    // screens take the remainder: 5 over 2 gives 3 and 2, 7 over 3 gives 3, 2 and 2. Without the
    // flag, or with preferred participants, the first screen gets a single window in the cases
    // with 5 windows. With fewer windows than screens, the last screens stay empty. In each row
    // the windows per screen add up to the total.
    const Case cases[] = {
        {5, 0, 2, true, {3, 2}, {0, 0}},
        {5, 0, 2, false, {1, 4}, {0, 0}},
        {5, 2, 2, true, {1, 4}, {0, 1}},
        {5, 2, 2, false, {1, 4}, {0, 1}},
        {2, 0, 3, false, {1, 1, 0}, {0, 0, 0}},
        {2, 2, 2, false, {1, 1}, {0, 0}},
        // One preferred participant for three screens: none left for the last.
        {5, 1, 3, false, {1, 1, 3}, {0, 0, 0}},
        {20, 0, 3, false, {4, 9, 7}, {0, 0, 0}},
        {7, 0, 3, true, {3, 2, 2}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // Filled with 99, which no case expects, so an entry the function does not write shows up.
        // Screens without windows must get an explicit 0.
        std::vector<uint32_t> windows(c.screens, 99);
        std::vector<uint32_t> preferred(c.screens, 99);
        RuxAppRendererSplitWindowsOverScreens(c.windows, c.preferred, c.screens, c.optionFlag1,
                                              windows.data(), preferred.data());
        EXPECT_EQ(windows, c.perScreen) << c.windows << " over " << c.screens;
        EXPECT_EQ(preferred, c.preferredPerScreen) << c.windows << " over " << c.screens;
    }
}

TEST_F(AppRendererRequestTest, OneWindowOnA4To3ScreenIsCutAtTheSides)
{
    renderer_.mainWindowWidth = 1024;
    renderer_.mainWindowHeight = 768;
    renderer_.numLayoutWindows = 1;
    RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_RECALC_LAYOUT);
    // The window is 1280 x 720, a 16 : 9 picture centred on 1024 x 768: (1024 - 1280) / 2 = -128
    // and (768 - 720) / 2 = 24. It loses 128 pixels on each side and leaves 24 above and below.
    const RuxRect expected = {-128, 24, 1152, 744};
    EXPECT_EQ(
        std::vector<int32_t>({renderer_.layoutRects[0].left, renderer_.layoutRects[0].top,
                              renderer_.layoutRects[0].right, renderer_.layoutRects[0].bottom}),
        std::vector<int32_t>({expected.left, expected.top, expected.right, expected.bottom}));
    // Any other screen size goes to the layout maker.
    renderer_.mainWindowWidth = 1280;
    renderer_.mainWindowHeight = 720;
    RuxAppRendererRecalcLayout(&renderer_);
    EXPECT_EQ(renderer_.layoutRects[0].right - renderer_.layoutRects[0].left, 1280);
    EXPECT_EQ(renderer_.layoutRects[0].bottom - renderer_.layoutRects[0].top, 720);
}

TEST_F(AppRendererRequestTest, LayoutOverTwoScreens)
{
    // The group and its windows come from the same allocator the renderer was built with, not from
    // the stack, because the renderer disposes of the group when its last reference goes.
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    auto* group =
        static_cast<RuxAppWindowGroup*>(RuxAllocatorAllocate(allocator, sizeof(RuxAppWindowGroup)));
    auto* windows = static_cast<RuxWindow*>(RuxAllocatorAllocate(allocator, 2 * sizeof(RuxWindow)));
    for (uint32_t k = 0; k < 2; ++k)
        ASSERT_TRUE(
            RuxWindowConstruct(&windows[k], "Screen", 640, 360, nullptr, nullptr, allocator));
    *group = {1, &renderer_, 2, windows};
    // The group replaces the default one as the group to draw into.
    {
        // Swapping the pointer by hand means doing the counting by hand too: the default group
        // loses the reference this pointer held, and the new group starts with a count of 1 for
        // it.
        RuxMutexGuard lock(&renderer_.windowGroupLock);
        renderer_.windowGroup->refs -= 1;
        renderer_.windowGroup = group;
    }

    struct Case
    {
        uint32_t windows;
        uint32_t preferred;
        bool optionFlag1;
        size_t onScreen0;
    };
    // The case with two windows must stay last, since the checks after the loop read the layout it
    // leaves behind.
    const Case cases[] = {{5, 0, true, 3}, {5, 0, false, 1}, {5, 2, true, 1}, {2, 0, true, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.windows);
        LogCapture log;
        renderer_.numLayoutWindows = c.windows;
        renderer_.numPreferred = c.preferred;
        renderer_.layoutOptions.optionFlag1 = c.optionFlag1;
        RuxAppRendererRecalcLayout(&renderer_);
        EXPECT_EQ(renderer_.layoutWindowGroup, group);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                            "Assigning " + std::to_string(c.windows) + " windows to 2 screens:"),
                  1u);
        // One line is logged for each window placed, so the number of lines is the number of
        // windows on that screen.
        const auto screen0 = log.Messages(RUX_LOG_ERROR, "-> Screen 0.");
        EXPECT_EQ(screen0.size(), c.onScreen0);
        EXPECT_EQ(log.Messages(RUX_LOG_ERROR, "-> Screen 1.").size(), c.windows - c.onScreen0);
        // Ranks rise across the screens.
        for (uint32_t w = 1; w < c.windows; ++w)
            EXPECT_GE(renderer_.layoutRanks[w], renderer_.layoutRanks[w - 1]) << w;
    }
    // Two windows of one size, one per screen, are still two rank groups.
    EXPECT_EQ(renderer_.layoutRects[0].right - renderer_.layoutRects[0].left,
              renderer_.layoutRects[1].right - renderer_.layoutRects[1].left);
    // Sizes alone would put both windows into one rank. The rank rises with the screen as well, so
    // the window on screen 0 stays ahead of the one on screen 1.
    EXPECT_EQ(renderer_.layoutRanks[1], renderer_.layoutRanks[0] + 1);
    // One reference for the group to draw into and one for the group the current layout was made
    // for.
    EXPECT_EQ(group->refs, 2u);

    // Back to the main window: the group goes with its last reference.
    {
        RuxMutexGuard lock(&renderer_.windowGroupLock);
        renderer_.windowGroup = renderer_.defaultWindowGroup;
        renderer_.defaultWindowGroup->refs += 1;
    }
    RuxAppWindowGroupRelease(group);
    // The layout still holds the group, so it can be read here. The next recalculation moves the
    // layout to the default group and drops this last reference; group must not be used after
    // that.
    EXPECT_EQ(group->refs, 1u);
    renderer_.numLayoutWindows = 0;
    RuxAppRendererRecalcLayout(&renderer_);
    EXPECT_EQ(renderer_.layoutWindowGroup, renderer_.defaultWindowGroup);
    EXPECT_EQ(renderer_.defaultWindowGroup->refs, 3u);
}

// Reached through a global because the callback is a plain function and cannot capture the test's
// vector.
std::vector<std::pair<uint32_t, uint32_t>>* g_resized = nullptr;

void OnResized(RuxAppRenderer*, uint32_t width, uint32_t height, void*)
{
    g_resized->push_back({width, height});
}

TEST_F(AppRendererRequestTest, TheApplicationIsToldTheSizeThatFitsTheLayout)
{
    std::vector<std::pair<uint32_t, uint32_t>> resized;
    g_resized = &resized;
    renderer_.fitWindowToLayout = false;
    // An update with no callback set must simply do nothing. The next one has a callback but zero
    // layout windows, so there is no size to report either.
    RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_FIT_WINDOW);
    EXPECT_TRUE(resized.empty());  // no callback
    RuxAppRendererSetWindowResizedCallback(&renderer_, OnResized);
    RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_FIT_WINDOW);
    EXPECT_TRUE(resized.empty());  // no layout windows yet
    // The same adjustment by a maker of the same options, independently of the renderer's.
    RuxLayoutMaker maker;
    ASSERT_TRUE(RuxLayoutMakerConstruct(&maker, 16, 9, 30, 0, true, true, false,
                                        RuxMallocAllocatorGetDefault()));
    for (uint32_t n : {1u, 2u, 4u, 7u})
    {
        renderer_.numLayoutWindows = n;
        RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_FIT_WINDOW | 16);
        // The maker starts from the size of the main window, 160 x 90, and changes both numbers in
        // place; the callback must have reported the same pair.
        int32_t width = 160;
        int32_t height = 90;
        RuxLayoutMakerAdjustSize(&maker, n, renderer_.numPreferred, &width, &height, 160, 90, 125,
                                 0, 10000, 10000, false, false);
        // ASSERT and not EXPECT, because back() on an empty vector is undefined.
        ASSERT_FALSE(resized.empty());
        EXPECT_EQ(resized.back(), std::make_pair(uint32_t(width), uint32_t(height))) << n;
    }
    // One report for each of the four window counts, and none from the two updates before the
    // loop.
    EXPECT_EQ(resized.size(), 4u);
    RuxLayoutMakerDestruct(&maker);
    g_resized = nullptr;
}

TEST_F(AppRendererRequestTest, TheEndOfAConferenceResetsItsState)
{
    // Every field first gets a value that differs from the one expected after the reset, so a
    // field the reset misses is noticed. Entry 15 is the last of the sixteen stored sets; finding
    // it empty shows that the clearing reaches the end of the array.
    renderer_.avgReceiveBandwidth = 7;
    renderer_.userMaxReceiveBandwidth = 7;
    renderer_.bandwidthDecodeRate = 7;
    renderer_.userMaxDecodeRate = 7;
    renderer_.audioReceiveBitRate = 7;
    renderer_.bandwidthSampled = true;
    renderer_.showParamsSent = true;
    renderer_.showParamsBandwidth = 7;
    renderer_.sentShowParams[15] = {1, 2, 3, 4, 5};
    renderer_.decodeRateLimit = 7;
    renderer_.maxDecodeStreams = 7;
    renderer_.participantLimit = 7;
    renderer_.scalingPreferenceChanged = false;
    renderer_.temporalPreferred = 1;
    renderer_.preferredPixelMode = 1;
    renderer_.unlimitedPixelRate = true;
    renderer_.cpuState = 3;
    renderer_.ladderStep = 9;
    renderer_.cpuUtilization = 90;
    renderer_.numLayoutWindows = 5;
    renderer_.floatingShareOpen = true;
    renderer_.letterBoxAllowed = false;
    RuxAppRendererOnConferenceEnded(&renderer_);
    EXPECT_EQ(renderer_.avgReceiveBandwidth, 100000000u);
    EXPECT_EQ(renderer_.userMaxReceiveBandwidth, 100000000u);
    EXPECT_EQ(renderer_.bandwidthDecodeRate, 1000000000u);
    EXPECT_EQ(renderer_.userMaxDecodeRate, 1000000000u);
    EXPECT_EQ(renderer_.audioReceiveBitRate, 0u);
    EXPECT_FALSE(renderer_.bandwidthSampled);
    EXPECT_FALSE(renderer_.showParamsSent);
    EXPECT_EQ(renderer_.showParamsBandwidth, 100000000u);
    EXPECT_EQ(renderer_.sentShowParams[15].bandwidth, 0u);
    EXPECT_EQ(renderer_.sentShowParams[15].width, 0u);
    EXPECT_EQ(renderer_.decodeRateLimit, UINT32_MAX);
    EXPECT_EQ(renderer_.maxDecodeStreams, UINT32_MAX);
    // The limit returns to the user's own maximum and not to "no limit", unlike the two decode
    // limits above.
    EXPECT_EQ(renderer_.participantLimit, renderer_.userMaxParticipants);
    EXPECT_TRUE(renderer_.scalingPreferenceChanged);
    EXPECT_EQ(renderer_.temporalPreferred, 0u);
    EXPECT_EQ(renderer_.preferredPixelMode, 0);
    EXPECT_FALSE(renderer_.unlimitedPixelRate);
    EXPECT_EQ(renderer_.cpuState, 1u);
    EXPECT_EQ(renderer_.ladderStep, 1u);
    EXPECT_EQ(renderer_.cpuUtilization, 0u);
    EXPECT_EQ(renderer_.numLayoutWindows, 0u);
    EXPECT_FALSE(renderer_.floatingShareOpen);
    EXPECT_TRUE(renderer_.letterBoxAllowed);
    // The next conference's first request is a first send again.
    renderer_.scalingPreferenceChanged = false;
    // The reset leaves a preference change pending, which would count as a change by itself; with
    // that cleared, the unforced call stores the set and answers false, as for a new renderer.
    SetWindow(0, {320, 180, 30, 1000000, 100000});
    EXPECT_FALSE(RuxAppRendererIsShowParamModified(&renderer_, 1, false));
    EXPECT_TRUE(renderer_.showParamsSent);
}

TEST_F(AppRendererRequestTest, SelectedCountLeavesWindowsForSelfViewAndShare)
{
    struct Case
    {
        const char* name;
        uint32_t userMax;
        uint32_t limit;
        bool selfView;
        uint32_t dockedShares;
        uint32_t ladderStep;  // 1: normal state
        const char* line;
    };
    // The self view and each docked share take one window from the limit: 4 - 1 - 1 = 2. The cut
    // for CPU load does not bring a limit above zero down to nothing, so N = 1 remains with a cut
    // of 3. Zero participants stay at 0, and a limit of 5 above a maximum of 3 is ignored rather
    // than lowered to 3.
    const Case cases[] = {
        {"plain", 16, 4, false, 0, 1,
         "Requesting selected N = 4 to NabroRouter. CPU based cut = 0"},
        {"self view and share", 16, 4, true, 1, 1,
         "Requesting selected N = 2 to NabroRouter. CPU based cut = 0"},
        {"cut to 1 with the self view", 2, 2, true, 0, 7,
         "Requesting selected N = 1 to NabroRouter. CPU based cut = 1"},
        {"all cut", 3, 1, false, 0, 9,
         "Requesting selected N = 1 to NabroRouter. CPU based cut = 3"},
        {"no participants", 0, 0, false, 0, 1,
         "Requesting selected N = 0 to NabroRouter. CPU based cut = 0"},
        {"above the user's maximum", 3, 5, false, 0, 1,
         "Ignoring invalid request for selected N = 5 to NabroRouter. CPU based cut = 0"},
    };
    // These two numbers feed the cuts in the table: 1 at ladder step 7, and 1 + 2 = 3 at step 9.
    renderer_.cutStreamsTo4 = 1;
    renderer_.cutStreamsTo1 = 2;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        renderer_.userMaxParticipants = c.userMax;
        renderer_.participantLimit = c.limit;
        renderer_.previewEnabled = c.selfView;
        renderer_.previewMode = 2;
        renderer_.numDockedShares = c.dockedShares;
        renderer_.cpuState = c.ladderStep == 1 ? 1 : 3;
        renderer_.ladderStep = c.ladderStep;
        RuxAppRendererSetSelectedParticipantListSize(&renderer_);
        // Both levels are searched and added, so a case that logged a request and also a refusal
        // would fail here.
        EXPECT_EQ(log.Messages(RUX_LOG_INFO, "NabroRouter").size() +
                      log.Messages(RUX_LOG_DEBUG, "NabroRouter").size(),
                  1u);
        // rfind with position 0 tests for a prefix: the refused request is expected as a debug
        // line, the others as info lines.
        EXPECT_EQ(
            log.Count(std::string(c.line).rfind("Ignoring", 0) == 0 ? RUX_LOG_DEBUG : RUX_LOG_INFO,
                      c.line),
            1u);
    }
    renderer_.numDockedShares = 0;
    renderer_.previewEnabled = false;
}
// The video request hands the accepted parameters of the dynamic windows to the bound participant
// as one show request for the selected participants' slots; an invalid set is not sent.
TEST_F(AppRendererRequestTest, TheVideoRequestSendsTheShowParameters)
{
    RuxAppParticipant* participant = nullptr;
    ASSERT_NE(nullptr,
              RuxAppParticipantConstruct(&participant, "Bob", "127.0.0.1", RuxTestFreePort(),
                                         "127.0.0.1", nullptr, nullptr));
    ASSERT_TRUE(RuxAppRendererSetParticipant(&renderer_, &participant));
    std::vector<ShowRequest> requests;
    {
        std::lock_guard<std::mutex> lock(g_showMutex);
        g_showRequests = &requests;
    }
    // Returns a copy made under the lock, so the checks do not read the vector while a request
    // might be adding to it.
    const auto taken = [&]
    {
        std::lock_guard<std::mutex> lock(g_showMutex);
        return requests;
    };
    LogCapture log("debug");
    const char* const sent = "Request Video: Show paramaters send to router";

    // 200000000 / 2 is 100000000 for each window, which the cap lowers to 62208000. The sizes
    // differ but the ranks do not, so the split is even, and the bandwidth is (1000000 - 64000) /
    // 2 = 468000 each.
    renderer_.cpuMaxDecodeRate = 200000000;
    renderer_.userMaxDecodeRate = 100000000;
    renderer_.avgReceiveBandwidth = 1000000;
    renderer_.audioReceiveBitRate = 64000;
    Slots({{640, 360, 0}, {320, 180, 0}});
    RuxAppRendererRequestVideo(&renderer_);
    std::vector<ShowRequest> got = taken();
    // ASSERT, since the next lines index the first request.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].participant, RuxAppParticipantGetLocalParticipant(&participant));
    EXPECT_FALSE(got[0].generationsGiven);
    EXPECT_FALSE(got[0].flagsGiven);
    EXPECT_TRUE(got[0].defaultShow);
    EXPECT_TRUE(got[0].hideUnlisted);
    // 200000000 over two windows of one rank, at most 62208000 each; the bandwidth less the
    // audio split by the pixel rates.
    ASSERT_EQ(got[0].windows.size(), 2u);
    const RuxAppRendererSentShowParams first = {640, 360, 30, 62208000, 468000};
    const RuxAppRendererSentShowParams second = {320, 180, 30, 62208000, 468000};
    for (uint32_t j = 0; j < 2; ++j)
    {
        const RuxAppRendererSentShowParams& want = j == 0 ? first : second;
        EXPECT_EQ(got[0].windows[j].width, want.width) << j;
        EXPECT_EQ(got[0].windows[j].height, want.height) << j;
        EXPECT_EQ(got[0].windows[j].fps, want.fps) << j;
        EXPECT_EQ(got[0].windows[j].pixelRate, want.pixelRate) << j;
        EXPECT_EQ(got[0].windows[j].bandwidth, want.bandwidth) << j;
        // What was sent is what the change test keeps as sent.
        EXPECT_EQ(renderer_.sentShowParams[j].bandwidth, want.bandwidth) << j;
    }
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, sent), 1u);

    // Audio taking the whole bandwidth, no least bandwidth: a window with bandwidth 0 makes the set
    // invalid, and nothing goes to the router.
    renderer_.minSourceBandwidth = 0;
    renderer_.audioReceiveBitRate = 1000000;
    RuxAppRendererRequestVideo(&renderer_);
    EXPECT_EQ(taken().size(), 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, "Invalid show param found. Show will not be sent to router."),
        1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, sent), 1u);

    // Valid again, through the update cycle as the scene's slot reports run it.
    renderer_.minSourceBandwidth = 50000;
    // Audio still takes the whole average, so the restored minimum alone decides: 50000 for each
    // window. That is far enough from the stored 468000 to be sent as a change.
    RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_REQUEST_VIDEO);
    got = taken();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[1].windows.size(), 2u);
    EXPECT_EQ(got[1].windows[0].bandwidth, 50000u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, sent), 2u);

    // Without a bound participant nothing is sent.
    ASSERT_TRUE(RuxAppRendererClearParticipant(&renderer_));
    RuxAppRendererRequestVideo(&renderer_);
    EXPECT_EQ(taken().size(), 2u);
    {
        // Recording stops before the local vector ends; the wrapper would otherwise write into a
        // destroyed object.
        std::lock_guard<std::mutex> lock(g_showMutex);
        g_showRequests = nullptr;
    }
    // The renderer, which had been bound to the participant, goes first. Clearing built_ then
    // keeps TearDown from destroying it again.
    RuxAppRendererDestruct(&renderer_);
    built_ = false;
    RuxAppParticipantDestruct(&participant);
}
// Pinned sources, docked shares, the router's selection in position order, the fixed sources,
// then the selected sources that found no window.
TEST_F(AppRendererRequestTest, LayoutListOrdersTheSourcesAndBoundsTheWindows)
{
    struct Row
    {
        const char* name;
        uint32_t pinned, shares, selected, fixed;
        bool selfView;
        uint32_t layoutSources, layoutWindows, firstDynamic, endDynamic, endFixed;
    };
    // There are 32 windows, and the fixed sources get theirs before the selection does: 32 - 20
    // leaves 12 dynamic windows for 20 selected sources. A docked self view takes one more, so 31
    // sources fit and 11 of them are dynamic. In the third row, 1 pinned source and 2 shares put
    // the first dynamic window at 3, three selected sources end at 6 and one fixed source at 7.
    const Row rows[] = {
        {"20 selected, 20 fixed", 0, 0, 20, 20, false, 32, 32, 0, 12, 32},
        {"self view docked", 0, 0, 20, 20, true, 31, 32, 0, 11, 31},
        {"pinned and shares", 1, 2, 3, 1, false, 7, 7, 3, 6, 7},
        {"few", 0, 0, 2, 0, true, 2, 3, 0, 2, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Remotes remotes(&renderer_);
        // Selected ones are added last position first: the rebuild sorts them.
        std::vector<RuxRemoteSource*> pinned, selected, fixed;
        for (uint32_t i = 0; i < row.pinned; ++i)
        {
            // Position 24 stands for a participant outside the router's selection; the selected
            // ones get the positions from 0 up.
            pinned.push_back(remotes.Add(RUX_SOURCETYPE_VIDEO, 24));
            RuxAppRendererAddSourceToList(&renderer_, pinned.back(), &renderer_.pinnedList);
        }
        for (uint32_t i = row.selected; i-- > 0;)
        {
            selected.push_back(remotes.Add(RUX_SOURCETYPE_VIDEO, i));
            RuxAppRendererAddSourceToList(&renderer_, selected.back(), &renderer_.dynamicList);
        }
        for (uint32_t i = 0; i < row.shares; ++i)
            RuxAppRendererAddSourceToList(&renderer_, remotes.Add(RUX_SOURCETYPE_APPLICATION, 24),
                                          &renderer_.dynamicList);
        for (uint32_t i = 0; i < row.fixed; ++i)
        {
            fixed.push_back(remotes.Add(RUX_SOURCETYPE_VIDEO, 24));
            RuxAppRendererAddSourceToList(&renderer_, fixed.back(), &renderer_.fixedList);
        }
        // Shares go into the same list as the selected videos; adding a source of the application
        // type there is what raises this count.
        EXPECT_EQ(renderer_.numDockedShares, row.shares);
        renderer_.previewEnabled = row.selfView;
        RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_LAYOUT_LIST);
        EXPECT_EQ(renderer_.numLayoutSources, row.layoutSources);
        EXPECT_EQ(renderer_.numLayoutWindows, row.layoutWindows);
        EXPECT_EQ(renderer_.firstDynamicWindow, row.firstDynamic);
        EXPECT_EQ(renderer_.endDynamicWindow, row.endDynamic);
        EXPECT_EQ(renderer_.endFixedWindows, row.endFixed);
        const uint32_t total = row.pinned + row.shares + row.selected + row.fixed;
        // The list keeps the sources without a window too, so its size is the full total. The
        // lookups below depend on it.
        ASSERT_EQ(RuxVector_RuxRemoteSourceSize(&renderer_.layoutList), total);
        const auto at = [&](uint32_t i)
        { return RuxVector_RuxRemoteSourceAt(&renderer_.layoutList, i); };
        // Equal keys keep no order (the sort is not stable): pinned and fixed are checked as sets.
        const auto in = [](const std::vector<RuxRemoteSource*>& set, const RuxRemoteSource* s)
        {
            return std::any_of(set.begin(), set.end(),
                               [&](RuxRemoteSource* e) { return RuxRemoteSourceEqual(e, s); });
        };
        // One running index goes through all groups in turn. In the first row, places 0 to 11 hold
        // positions 0 to 11, places 12 to 31 the fixed sources, and places 32 to 39 positions 12
        // to 19.
        uint32_t i = 0;
        for (size_t k = 0; k < pinned.size(); ++k) EXPECT_TRUE(in(pinned, at(i++)));
        for (uint32_t k = 0; k < row.shares; ++k)
            EXPECT_EQ(RuxRemoteSourceGetType(at(i++)), uint32_t(RUX_SOURCETYPE_APPLICATION));
        // The selected sources that fit, in position order, then the fixed ones, then the rest
        // of the selection, still in position order.
        const uint32_t fit = row.endDynamic - row.firstDynamic;
        for (uint32_t k = 0; k < fit; ++k) EXPECT_EQ(remotes.PositionOf(at(i++)), k);
        for (size_t k = 0; k < fixed.size(); ++k) EXPECT_TRUE(in(fixed, at(i++)));
        for (uint32_t k = fit; k < row.selected; ++k) EXPECT_EQ(remotes.PositionOf(at(i++)), k);
        for (uint32_t k = 0; k < total; ++k)
        {
            // Direct windows are the two ranges around the dynamic one: pinned sources and shares
            // before it, fixed sources after it. Sources past endFixed have no window and are not
            // direct either.
            const bool direct = k < row.firstDynamic || (row.endDynamic <= k && k < row.endFixed);
            EXPECT_EQ(RuxAppRendererIsDirectWindow(&renderer_, k), direct) << k;
        }
        // The whole cycle and the scene's frame: every video source with a window has a stream
        // for it, the pinned and fixed ones their own (tiled, sized on their own), the selected
        // ones the dynamic kind; the sources past the windows have none; and only the selected
        // ones that got tiles are slots of the router's selection.
        std::vector<RuxRemoteSource*> videos = pinned;
        videos.insert(videos.end(), selected.begin(), selected.end());
        videos.insert(videos.end(), fixed.begin(), fixed.end());
        for (RuxRemoteSource* v : videos)
            ASSERT_NE(RuxAppVideoSourceDataAttach_(&renderer_, v), nullptr);
        RuxAppRendererUpdate(&renderer_, 0xFF);
        // The frame is what hands out the tiles, so the tile indices below are read after it.
        RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl);
        uint32_t dynamicTiles = 0, directTiles = 0;
        for (uint32_t k = 0; k < total; ++k)
        {
            if (RuxRemoteSourceGetType(at(k)) != RUX_SOURCETYPE_VIDEO)
                continue;
            auto* d = static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(at(k)));
            ASSERT_NE(d, nullptr);
            const bool direct = RuxAppRendererIsDirectWindow(&renderer_, k);
            // A video source has two places for a stream, and its kind of window decides which one
            // is used. The other must stay empty, or the source would be shown twice.
            RuxConferenceSceneStream* mine = direct ? d->layoutStream : d->dynamicStream;
            if (k >= row.layoutSources)
            {
                EXPECT_EQ(mine, nullptr) << k;
                continue;
            }
            ASSERT_NE(mine, nullptr) << k;
            EXPECT_EQ(direct ? d->dynamicStream : d->layoutStream, nullptr) << k;
            EXPECT_TRUE(RuxConferenceSceneStreamIsShown(mine)) << k;
            EXPECT_EQ(RuxConferenceSceneStreamKeepsParameters(mine), !direct) << k;
            if (RuxAppRendererSceneStreamGetTileIndex(mine) >= 0)
                ++(direct ? directTiles : dynamicTiles);
        }
        // Shares are skipped by the loop, so only pinned and fixed videos count here. The dynamic
        // ones may get fewer tiles than windows, which is why their number is only required to be
        // above zero.
        EXPECT_EQ(directTiles, row.pinned + (row.endFixed - row.endDynamic)) << "all kept";
        EXPECT_GT(dynamicTiles, 0u);
        {
            RuxMutexGuard lock(&renderer_.windowsLock);
            EXPECT_EQ(renderer_.numWindows, dynamicTiles);
        }
        for (RuxRemoteSource* v : videos) RuxAppVideoSourceDataDetach_(&renderer_, v);
        // Removing a docked share counts it off; a source not in the list changes nothing.
        if (row.shares)
        {
            // A copy of its own, so the source used for the removals does not depend on an entry
            // in a list.
            RuxRemoteSource share;
            RuxRemoteSourceConstructCopy(&share, at(row.pinned));
            RuxAppRendererRemoveSourceFromList(&renderer_, &share, &renderer_.dynamicList);
            EXPECT_EQ(renderer_.numDockedShares, row.shares - 1);
            // The second removal finds nothing in the list and must not lower the count again.
            RuxAppRendererRemoveSourceFromList(&renderer_, &share, &renderer_.dynamicList);
            RuxAppRendererRemoveSourceFromList(&renderer_, &share, &renderer_.fixedList);
            EXPECT_EQ(renderer_.numDockedShares, row.shares - 1);
            RuxRemoteSourceDestruct(&share);
        }
        {
            // The next row uses the same renderer, so all lists are emptied. Clearing a list does
            // not count its shares off, hence the explicit zero.
            RuxMutexGuard lock(&renderer_.sourcesLock);
            for (RuxVector_RuxRemoteSource* list : {&renderer_.pinnedList, &renderer_.dynamicList,
                                                    &renderer_.fixedList, &renderer_.layoutList})
                RuxVector_RuxRemoteSourceClear(list);
            renderer_.numDockedShares = 0;
        }
        remotes.Clear();
    }
}

// Automatic preferred count: the windows before the dynamic ones, the loudest participant and one
// that stopped being the loudest less than 15 s ago (test clock).
TEST_F(AppRendererRequestTest, AutomaticPreferredCountHoldsTheLastLoudest)
{
    // Declared before anything in the test reads the time, so the 15 s limit is driven by
    // AdvanceSeconds and not by real waiting.
    RuxTestClock clock;
    Remotes remotes(&renderer_);
    RuxRemoteSource* loudest = remotes.Add(RUX_SOURCETYPE_VIDEO, 0);
    RuxRemoteSource* second = remotes.Add(RUX_SOURCETYPE_VIDEO, 1);
    RuxRemoteSource* third = remotes.Add(RUX_SOURCETYPE_VIDEO, 2);
    for (RuxRemoteSource* s : {third, second, loudest})
        RuxAppRendererAddSourceToList(&renderer_, s, &renderer_.dynamicList);
    RuxAppRendererUpdateLayoutList(&renderer_);
    ASSERT_TRUE(renderer_.autoPreferred);
    LogCapture log("debug");
    EXPECT_TRUE(RuxAppRendererCalcNumPreferred(&renderer_));
    EXPECT_EQ(renderer_.numPreferred, 1u);
    EXPECT_EQ(renderer_.sceneImpl.numPreferred, 1);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Auto num preferred = 1"), 1u);
    // The function returns whether the count changed; a second call with nothing new finds 1 again
    // and returns false.
    EXPECT_FALSE(RuxAppRendererCalcNumPreferred(&renderer_));

    // The second left position 0 just now.
    {
        RuxMutexGuard lock(&renderer_.participantDataLock);
        remotes.DataOf(second)->lastLoudestTime = RuxTimeGetCurrentMonotonicTime();
    }
    // The limit is exclusive: 14 s after leaving the first place the second participant still
    // counts, which makes 2, and at exactly 15 s it no longer does.
    clock.AdvanceSeconds(14);
    EXPECT_TRUE(RuxAppRendererCalcNumPreferred(&renderer_));
    EXPECT_EQ(renderer_.numPreferred, 2u);
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(RuxAppRendererCalcNumPreferred(&renderer_));
    EXPECT_EQ(renderer_.numPreferred, 1u);

    // A manual count is kept; going back to automatic counts again and updates the layout.
    RuxAppRendererSetNumPreferredParticipants(&renderer_, 3);
    EXPECT_FALSE(RuxAppRendererCalcNumPreferred(&renderer_));
    EXPECT_EQ(renderer_.numPreferred, 3u);
    // Taken before the call and compared afterwards, so updates logged earlier do not matter. The
    // argument -1 below switches back to automatic counting.
    const size_t updates = log.Count(RUX_LOG_DEBUG, "Calling Renderer update");
    RuxAppRendererSetNumPreferredParticipants(&renderer_, -1);
    EXPECT_EQ(renderer_.numPreferred, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), updates + 1);
    remotes.DropData();
    {
        RuxMutexGuard lock(&renderer_.sourcesLock);
        RuxVector_RuxRemoteSourceClear(&renderer_.dynamicList);
        RuxVector_RuxRemoteSourceClear(&renderer_.layoutList);
    }
}
// Window assignment: a source keeps its window while that window's rank stays, moves otherwise
// (unless any window may be swapped), gets a scene stream with its first dynamic window, and
// loses window and stream when it falls out of the layout.
TEST_F(AppRendererRequestTest, WindowAssignmentKeepsWindowsOfTheSameRank)
{
    Remotes remotes(&renderer_);
    std::vector<RuxRemoteSource*> s;
    for (uint32_t i = 0; i < 3; ++i)
    {
        s.push_back(remotes.Add(RUX_SOURCETYPE_VIDEO, i));
        ASSERT_NE(RuxAppVideoSourceDataAttach_(&renderer_, s.back()), nullptr);
        RuxAppRendererAddSourceToList(&renderer_, s.back(), &renderer_.dynamicList);
    }
    const auto data = [&](uint32_t k)
    { return static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(s[k])); };
    // The two lists have different indices: positions[k] is the place of source pk in the
    // selection, ranks[k] the rank of window k. The update leaves the layout calculation out,
    // because that would overwrite the ranks written here.
    const auto assign =
        [&](std::vector<uint32_t> positions, std::vector<uint32_t> ranks, uint32_t preferred)
    {
        for (uint32_t k = 0; k < 3; ++k)
        {
            remotes.Position(s[k], positions[k]);
            renderer_.layoutRanks[k] = ranks[k];
        }
        renderer_.numPreferred = preferred;
        RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_LAYOUT_LIST |
                                             RUX_APP_RENDERER_UPDATE_ASSIGN_WINDOWS);
    };
    // Indexed by source: {2, 1, 0} means p0 in window 2, p1 in window 1 and p2 in window 0.
    const auto windows = [&]
    {
        std::vector<uint32_t> w;
        for (uint32_t k = 0; k < 3; ++k) w.push_back(data(k)->dynamicWindow);
        return w;
    };
    LogCapture log("debug");
    assign({0, 1, 2}, {0, 0, 0}, 1);
    EXPECT_EQ(windows(), (std::vector<uint32_t>{0, 1, 2}));
    for (uint32_t k = 0; k < 3; ++k)
    {
        // The number after # is the place in the layout list; the name and window come after it.
        // At the first assignment all three agree.
        const std::string line = "#" + std::to_string(k) + ": p" + std::to_string(k) +
                                 " assigned to window " + std::to_string(k);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 1u) << line;
        EXPECT_NE(data(k)->dynamicStream, nullptr);
        EXPECT_TRUE(data(k)->hasSource);
        // The scene orders the participants by window.
        auto* scene = reinterpret_cast<RuxAppRendererSceneParticipant*>(
            RuxAppRendererGetSceneParticipant_(&renderer_, RuxRemoteSourceGetParticipant(s[k])));
        EXPECT_EQ(scene->orderIndex, k);
    }

    // p1 becomes the loudest: every window has the same rank, so nobody moves.
    assign({1, 0, 2}, {0, 0, 0}, 1);
    EXPECT_EQ(windows(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "#0: p1 kept in window 1"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "#1: p0 kept in window 0"), 1u);

    // One large window and two small ones: p2 as the loudest moves into the large one, p0 leaves
    // it; p1's window keeps its rank.
    assign({1, 2, 0}, {0, 1, 1}, 1);
    // p2 comes first and must leave window 2 of rank 1 for window 0 of rank 0. p0 comes second and
    // needs rank 1; window 1 is kept by p1, so window 2, which p2 has just left, is the one for
    // it.
    EXPECT_EQ(windows(), (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "#0: p2 moved from window 2 to window 0"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "#1: p0 moved from window 0 to window 2"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "#2: p1 kept in window 1"), 1u);

    // No preferred participants with the first layout flag: any window may be swapped back.
    assign({2, 0, 1}, {0, 1, 1}, 0);
    EXPECT_EQ(windows(), (std::vector<uint32_t>{2, 1, 0}));
    // Two, because the same line was already logged once when p1 first became the loudest. Here p1
    // stays in a small window although it is first, since no participant is preferred.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "#0: p1 kept in window 1"), 2u);

    // The self view takes a window of a layout with room for two sources only: the last one
    // falls out with its stream.
    for (uint32_t k = 3; k < 32; ++k)
    {
        RuxRemoteSource* more = remotes.Add(RUX_SOURCETYPE_VIDEO, 24);
        RuxAppRendererAddSourceToList(&renderer_, more, &renderer_.fixedList);
    }
    renderer_.previewEnabled = true;
    assign({0, 1, 2}, {0, 0, 0}, 1);
    EXPECT_EQ(renderer_.numLayoutSources, 31u);
    EXPECT_EQ(renderer_.endDynamicWindow, 2u);  // p2 is listed after the fixed sources
    EXPECT_EQ(data(2)->dynamicWindow, RUX_APP_RENDERER_NO_WINDOW);
    EXPECT_EQ(data(2)->dynamicStream, nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "#p2 not displayed. No more windows."), 1u);
    EXPECT_NE(data(0)->dynamicStream, nullptr);

    // Sources go before their participants, whose scene participants own the streams.
    for (RuxRemoteSource* source : s) RuxAppVideoSourceDataDetach_(&renderer_, source);
    remotes.DropData();
    {
        RuxMutexGuard lock(&renderer_.sourcesLock);
        for (RuxVector_RuxRemoteSource* list :
             {&renderer_.dynamicList, &renderer_.fixedList, &renderer_.layoutList})
            RuxVector_RuxRemoteSourceClear(list);
        renderer_.numDockedShares = 0;
    }
}
// The router's selection: newly selected video sources join the dynamic list, one that leaves
// loses its window and stream at once, the previous loudest is timed, the renderer keeps the
// selection in order, and the update recalculates the layout only when the window count can change.
TEST_F(AppRendererRequestTest, SelectionChangesDriveTheDynamicListAndTheUpdate)
{
    RuxTestClock clock;
    Remotes remotes(&renderer_);
    std::vector<RuxRemoteSource*> s;
    std::vector<RuxRemoteParticipant*> people;
    for (uint32_t k = 0; k < 4; ++k)
    {
        s.push_back(remotes.Add(RUX_SOURCETYPE_VIDEO, 24));
        RuxAppVideoSourceData* v = RuxAppVideoSourceDataAttach_(&renderer_, s.back());
        ASSERT_NE(v, nullptr);
        v->mode = 1;
        people.push_back(RuxRemoteSourceGetParticipant(s.back()));
        // The guard is declared in the loop body and so is released at the end of each round,
        // before the next source is attached.
        RuxMutexGuard lock(&renderer_.participantDataLock);
        RuxAppParticipantData* d = remotes.DataOf(s.back());
        // The copy made here belongs to the participant's data and is marked by hasVideoSource;
        // the end of the test must destroy it and clear the mark together.
        RuxRemoteSourceConstructCopy(&d->videoSource, s.back());
        d->hasVideoSource = true;
    }
    const auto data = [&](uint32_t k)
    { return static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(s[k])); };
    // The lists run in parallel: participant who[i] goes from position from[i] to to[i], with 24
    // meaning outside the selection. The last argument is how many participants the router has
    // selected in all, which may be more than the entries show.
    const auto change = [&](std::vector<uint32_t> who, std::vector<uint32_t> from,
                            std::vector<uint32_t> to, uint32_t selected)
    {
        std::vector<RuxClientConferenceSelectionEntry> entries;
        for (uint32_t k : who) entries.push_back({people[k]});
        RuxAppRendererSelectionChanged_(&renderer_, entries.data(), from.data(), to.data(),
                                        uint32_t(who.size()), selected);
    };
    const auto selection = [&]
    {
        RuxVector_RuxRemoteParticipant out;
        RuxVector_RuxRemoteParticipantConstructDefault(&out, RuxAllocatorGetDefault());
        RuxAppRendererGetSelectedParticipants(&renderer_, &out);
        std::vector<std::string> names;
        // The names are copied into strings before the vector that holds the participants is
        // destroyed.
        for (size_t i = 0; i < RuxVector_RuxRemoteParticipantSize(&out); ++i)
            names.push_back(RuxRemoteParticipantGetName(RuxVector_RuxRemoteParticipantAt(&out, i)));
        RuxVector_RuxRemoteParticipantDestruct(&out);
        return names;
    };
    renderer_.participantLimit = 4;
    LogCapture log("debug");

    // Three participants join at once and cause one full update, not three.
    change({0, 1, 2}, {24, 24, 24}, {0, 1, 2}, 3);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update with 255"), 1u);
    EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&renderer_.dynamicList), 3u);
    EXPECT_EQ(renderer_.numLayoutSources, 3u);
    EXPECT_EQ(selection(), (std::vector<std::string>{"p0", "p1", "p2"}));
    for (uint32_t k = 0; k < 3; ++k)
    {
        EXPECT_TRUE(data(k)->selected);
        EXPECT_NE(data(k)->dynamicWindow, RUX_APP_RENDERER_NO_WINDOW);
        EXPECT_NE(data(k)->dynamicStream, nullptr);
    }
    change({3}, {24}, {3}, 4);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update with 255"), 2u);

    // Limit 4, four windows in use, the router selecting 6: no new layout.
    change({}, {}, {}, 6);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Total remote participants changed to = 6 from = 4. Max allowed = 4. "
                        "Docked App = 0"),
              1u);
    // Of the 6 selected at most 4 are allowed, and 4 windows are already in use, so the window
    // count stays. The update therefore carries fewer bits than the full 255.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update with 27"), 1u);
    // Returns to 4, so the next change starts from an unchanged total and logs "remain at".
    change({}, {}, {}, 4);

    // p1 becomes the loudest: p0 is timed as the previous loudest.
    clock.AdvanceSeconds(3);
    // Both moves arrive in one call. The clock was advanced first, so the time stored for p0 can
    // be told from the time at which the test began.
    change({0, 1}, {0, 1}, {1, 0}, 4);
    {
        RuxMutexGuard lock(&renderer_.participantDataLock);
        EXPECT_EQ(remotes.DataOf(s[0])->lastLoudestTime, clock.Now());
        EXPECT_EQ(remotes.DataOf(s[0])->selectionPosition, 1u);
    }
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Total remote participants remain at = 4 previous = 4. Max allowed = 4. "
                        "Docked App = 0. Loudest Speaker is p0"),
              1u);
    EXPECT_EQ(selection(), (std::vector<std::string>{"p1", "p0", "p2", "p3"}));

    // p2 leaves the selection: window and stream go at once.
    change({2}, {2}, {24}, 3);
    EXPECT_EQ(data(2)->dynamicWindow, RUX_APP_RENDERER_NO_WINDOW);
    EXPECT_EQ(data(2)->dynamicStream, nullptr);
    EXPECT_FALSE(data(2)->selected);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "p2 removed from window"), 1u);
    // The list had four sources after p3 joined, so p2 has left it and did not just lose its
    // window.
    EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&renderer_.dynamicList), 3u);
    EXPECT_EQ(renderer_.numLayoutSources, 3u);
    EXPECT_EQ(selection().size(), 3u);

    for (RuxRemoteSource* source : s) RuxAppVideoSourceDataDetach_(&renderer_, source);
    for (RuxRemoteSource* source : s)
    {
        // Releases the source copies made at the start, after the sources are detached and while
        // the participant data still exists.
        RuxMutexGuard lock(&renderer_.participantDataLock);
        RuxAppParticipantData* d = remotes.DataOf(source);
        RuxRemoteSourceDestruct(&d->videoSource);
        d->hasVideoSource = false;
    }
    {
        RuxMutexGuard lock(&renderer_.selectionLock);
        // A slot holds a participant exactly when impl is set. It is set to null after the
        // release, so the slot reads as empty and is not released again when the renderer is
        // destroyed.
        for (RuxRemoteParticipant& p : renderer_.selectedParticipants)
            if (p.impl)
            {
                RuxRemoteParticipantDestruct(&p);
                p.impl = nullptr;
            }
        renderer_.numSelected = 0;
    }
    {
        RuxMutexGuard lock(&renderer_.sourcesLock);
        RuxVector_RuxRemoteSourceClear(&renderer_.dynamicList);
        RuxVector_RuxRemoteSourceClear(&renderer_.layoutList);
    }
    // Comes last, once neither the selection nor the lists refer to the participants any more.
    remotes.DropData();
}
}  // namespace
