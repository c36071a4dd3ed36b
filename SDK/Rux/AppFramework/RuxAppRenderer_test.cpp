/*
 * Runs the app renderer inside an X server test environment and checks it from three sides: the
 * renderer's own fields, the lines it logs, and what xwininfo and xprop report about its window.
 * The fixture feeds made-up processor facts to a resource monitor, and the renderer built on that
 * monitor derives its CPU decode limit from them. Decode limit callbacks travel through
 * OnDecodeLimit and the global g_calls into the running test's calls_ vector. Monitor must run
 * before Build for new facts to count in construction, and the renderer must be destroyed before
 * the framework is uninitialized or a host window goes away.
 */
#include "RuxAppRenderer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOpenGlTesting.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxTestClock.h"
#include "RuxTestXServerEnvironment.h"
#include "RuxUiTesting.h"

namespace
{
::testing::Environment* const g_xServer =
    ::testing::AddGlobalTestEnvironment(new RuxTestXServerEnvironment);

// Counts the threads of this process by comparing their names in /proc. Linux keeps at most 15
// characters of a thread name, so a longer name given here would never match.
int ThreadsNamed(const char* name)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    // The value -1 differs from each count the tests expect, so an unreadable directory fails a
    // check for 0 threads instead of passing it.
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks))
    {
        // Skips "." and "..", which readdir also returns; the remaining entries are thread ids.
        if (entry->d_name[0] == '.')
            continue;
        std::string comm = ReadFileText(std::string("/proc/self/task/") + entry->d_name + "/comm");
        // The kernel ends the comm text with a newline, so the newline is part of the comparison.
        if (comm == std::string(name) + "\n")
            ++count;
    }
    closedir(tasks);
    return count;
}

// One recorded callback. In the expectations below, kind 1 goes with the number of streams to
// decode and kind 0 with the participant limit; reason 0 is the user's limit, 1 the CPU's and 2
// the bandwidth's. The defaulted comparison lets whole calls and vectors of calls be compared with
// EXPECT_EQ.
struct DecodeLimitCall
{
    uint32_t kind;
    uint32_t limit;
    uint32_t reason;
    bool operator==(const DecodeLimitCall&) const = default;
};

// Points at the calls_ of the running test and is null between tests. The callback reaches the
// vector through this global and makes no use of the pointers it is given.
std::vector<DecodeLimitCall>* g_calls = nullptr;

// Copies the numbers out of the limit during the call, so the recorded entries don't depend on how
// long the limit object lives. Construction already triggers it, which is why tests that look at
// later calls clear calls_ first.
void OnDecodeLimit(RuxAppRenderer*, uint32_t kind, const RuxAppRendererDecodeLimit* limit, void*)
{
    if (g_calls)
        g_calls->push_back({kind, RuxAppRendererDecodeLimitGetLimit(limit),
                            RuxAppRendererDecodeLimitGetReason(limit)});
}

// AdjustLayoutSizeAsksTheLayoutMaker builds its own layout maker from the same seven values.
// Change both together, or the sizes compared there come from different layouts.
const RuxAppRenderer2dLayoutOptions kClientCoreOptions = {16, 9, 30, 0, true, true, true};

// Holds the renderer and what it depends on. GoogleTest makes a new fixture object for each test,
// so recorded calls and fields don't carry over from one test to the next.
class AppRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        // Must be set before a test calls Build, because the first limits are reported while the
        // renderer is being constructed.
        g_calls = &calls_;
        Monitor(2, 2500, 16);  // a Core 2 at 2500 MHz: decode budget 59400000
    }
    void TearDown() override
    {
        // Some tests destroy the renderer themselves, and others may stop before building it;
        // built_ keeps the destructor to one call for each successful construction. It runs before
        // the framework is uninitialized.
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        g_calls = nullptr;
        RuxAppFrameworkUninitialize();
    }
    // Sets up the monitor as an Intel processor with the given cores, clock in MHz and generation.
    // Calling it again before Build replaces the default machine from SetUp.
    void Monitor(unsigned cores, unsigned mhz, unsigned generation)
    {
        // Kept in a member rather than a local because the facts carry its address as the context
        // of the frequency function, which may be called after this method returns.
        frequency_ = mhz;
        RuxResourceMonitorProcessorFacts facts = {};
        facts.generation = generation;
        facts.vendor = RUX_PROCESSOR_VENDOR_INTEL;
        facts.model = 23;
        facts.brand = "Intel";
        facts.vendorId = "GenuineIntel";
        facts.modelName = "Test";
        facts.numCores = cores;
        facts.maxFrequency = RuxTestProcessorFrequency;
        facts.maxFrequencyContext = &frequency_;
        RuxResourceMonitorConstructWithFacts_(&monitor_, &facts);
    }
    // Builds a renderer with a window of its own. The default of 20 participants is above the 16
    // the renderer keeps, and a numPreferred of -1 leaves the number of preferred participants to
    // the renderer.
    bool Build(uint32_t width = 640, uint32_t height = 360, uint32_t renderMode = 0,
               uint32_t maxParticipants = 20, int32_t numPreferred = -1)
    {
        built_ = RuxAppRendererConstruct(&renderer_, width, height, renderMode, &kClientCoreOptions,
                                         maxParticipants, numPreferred, &monitor_, "ignored",
                                         OnDecodeLimit, nullptr, nullptr, 0,
                                         RuxMallocAllocatorGetDefault()) != nullptr;
        return built_;
    }
    // The renderer's window inside host, at rect of the host.
    bool BuildChild(const RuxWindow& host, const RuxRect& rect)
    {
        // The rectangle holds edges, not a size: {10, 20, 330, 200} gives a window of 320 x 180 at
        // (10, 20). The host has to outlive the renderer, so the tests destroy the renderer first.
        built_ = RuxAppRendererConstructChild(&renderer_, &host.windowId, &rect, 0, 2,
                                              &kClientCoreOptions, 4, -1, &monitor_, nullptr,
                                              OnDecodeLimit, nullptr, nullptr, 0,
                                              RuxMallocAllocatorGetDefault()) != nullptr;
        return built_;
    }
    // Clearing built_ stops TearDown from destructing a second time and lets a loop build again
    // into the same storage.
    void Destroy()
    {
        RuxAppRendererDestruct(&renderer_);
        built_ = false;
    }
    // Reads the id from the renderer, so a test that needs it after destruction has to save it
    // beforehand.
    unsigned long WindowId() const
    {
        return static_cast<unsigned long>(renderer_.window.windowId.value);
    }

    unsigned frequency_ = 0;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
    std::vector<DecodeLimitCall> calls_;
};

TEST_F(AppRendererTest, ConstructionMakesTheConferenceWindowAndTheInitialLimits)
{
    // The capture has to exist before Build, since the lines checked below are written during
    // construction.
    LogCapture log("debug");
    ASSERT_TRUE(Build(640, 360));
    auto info = RuxTestXwininfo(WindowId());
    EXPECT_EQ(info["Width"], "640");
    EXPECT_EQ(info["Height"], "360");
    EXPECT_EQ(RuxTestXprop(WindowId(), "WM_NAME"), "\"Conference\"");
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using RuxAppRendererAlt"), 1u);
    char id[64];
    snprintf(id, sizeof id, "mainWindowId = %p",
             reinterpret_cast<void*>(static_cast<uintptr_t>(WindowId())));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, id), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "clientArea: width = 640 height = 360"), 1u);

    // Build asked for 20 participants and the renderer cut that to 16. Passing -1 as the preferred
    // count gives automatic mode with a count of 0.
    EXPECT_EQ(renderer_.userMaxParticipants, 16u);
    EXPECT_TRUE(renderer_.autoPreferred);
    EXPECT_EQ(renderer_.numPreferred, 0u);
    // Half of the monitor's budget: 59400000 / 100 x 50 = 29700000.
    EXPECT_EQ(renderer_.cpuMaxDecodeRate, 29700000u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Initial CPU based maximum video decoding is limited to 4.29 360p@30 = "
                        "1.90 540p@30 = 1.07 720p@30 = 0.47 1080p@30 (29700000 pix/sec)"),
              1u);
    // The stream count is reported before the participant limit that follows from it. Both are 9
    // because 29700000 / 3456000 is about 8.6 and is rounded up, and both name the CPU as the
    // reason.
    const std::vector<DecodeLimitCall> expected = {{1, 9, 1}, {0, 9, 1}};
    EXPECT_EQ(calls_, expected);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Updating number of tiles from 32 to 9."), 1u);
    EXPECT_EQ(renderer_.maxTiles, 9u);
    // A 2-core machine counts as dual core.
    EXPECT_EQ(renderer_.highPercent, 85u);
    EXPECT_EQ(renderer_.lowPercent, 75u);
    // Shows that the name lookup finds the running scene thread, without which the checks for 0
    // threads after destruction would prove little.
    EXPECT_EQ(ThreadsNamed("Scene"), 1);
    // The scene is given the tile count once, after the first limits.
    EXPECT_EQ(renderer_.sceneImpl.maxTiles, 9u);
}

// An explicit preferred count turns automatic mode off, and a maximum of 4 participants, being
// below 16, is taken as it is.
TEST_F(AppRendererTest, NumPreferredGivenIsKept)
{
    ASSERT_TRUE(Build(320, 180, 0, 4, 2));
    EXPECT_FALSE(renderer_.autoPreferred);
    EXPECT_EQ(renderer_.numPreferred, 2u);
    EXPECT_EQ(renderer_.userMaxParticipants, 4u);
}

// The two decimals are cut off, not rounded: 31104000 pixels per second is 1.125 times 720p at 30
// frames (27648000) and is written as 1.12. The last row uses the largest 32-bit rate to cover the
// widest text.
TEST_F(AppRendererTest, PixelRatesAreWrittenInFourUnitsWithoutOverflow)
{
    struct Row
    {
        uint32_t rate;
        const char* text;
    };
    const Row rows[] = {
        {31104000, "4.50 360p@30 = 2.00 540p@30 = 1.12 720p@30 = 0.50 1080p@30"},
        // The remainder 50000000 times 100 needs more than 32 bits.
        {112208000, "16.23 360p@30 = 7.21 540p@30 = 4.05 720p@30 = 1.80 1080p@30"},
        {0, "0.00 360p@30 = 0.00 540p@30 = 0.00 720p@30 = 0.00 1080p@30"},
        {4294967295u, "621.37 360p@30 = 276.16 540p@30 = 155.34 720p@30 = 69.04 1080p@30"},
    };
    for (const Row& row : rows)
    {
        // Larger than the longest expected text, so a mismatch comes from the formatting and not
        // from a lack of room.
        char text[160];
        RuxAppRendererFormatPixelRate(row.rate, text, sizeof text);
        EXPECT_STREQ(text, row.text) << row.rate;
    }
}

// The core count and the score must both be high enough. Eight cores with a score of 9000 still
// count as dual core, and three cores do so too although their score is 27000.
TEST_F(AppRendererTest, MachineClassificationFollowsCoresAndScore)
{
    struct Row
    {
        unsigned cores, mhz;
        uint32_t high, low;
        const char* line;
    };
    // Core 2: the rating is the clock times the cores (8 x 1125 = 9000, 8 x 1500 = 12000).
    const Row rows[] = {
        {8, 1125, 85, 75,
         "Machine is declared as dual core for CPU usage initially due to low CPU score (9000). "
         "High =  85% and Low =  75%"},
        {8, 1500, 90, 85,
         "Machine is declared as quad core or better for CPU usage initially. High =  90% and "
         "Low =  85%"},
        {3, 9000, 85, 75,
         "Machine is declared as dual core for CPU usage initially. High =  85% and Low =  75%"},
    };
    for (const Row& row : rows)
    {
        // Comes before Build because the renderer classifies the machine while it is constructed.
        Monitor(row.cores, row.mhz, 16);
        // Checks the assumption behind the rows first, so that a change in the rating isn't
        // mistaken for a change in the classification.
        ASSERT_EQ(RuxResourceMonitorGetCpuRating(&monitor_), row.cores * row.mhz);
        // A new capture for each row keeps the count of 1 from including lines of earlier rows.
        LogCapture log("debug");
        ASSERT_TRUE(Build(160, 90));
        EXPECT_EQ(renderer_.highPercent, row.high);
        EXPECT_EQ(renderer_.lowPercent, row.low);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, row.line), 1u) << row.line;
        Destroy();
    }
}

// A configuration classifies the machine again with its own thresholds; the client core keeps
// the high threshold it answers.
TEST_F(AppRendererTest, CpuConfigurationClassifiesTheMachineAgain)
{
    struct Row
    {
        unsigned cores, mhz;
        RuxAppRendererCpuResourceConfiguration configuration;
        uint32_t high, low;
        const char* line;
    };
    // The first configuration number is the high threshold for a dual core machine, the second the
    // one for a quad core and the third the score a quad core must reach. The low threshold
    // follows from the chosen high one: 10 less for dual core (80 gives 70), 5 less for quad core
    // (90 gives 85). The second row has a score of 12000, which was enough for the first row's
    // 10000 but falls short of 13000.
    const Row rows[] = {
        {8,
         1500,
         {85, 90, 10000, 5, 2},
         90,
         85,
         "Machine is declared as quad core or better for CPU usage. High =  90% and Low =  85%"},
        {8,
         1500,
         {80, 95, 13000, 7, 3},
         80,
         70,
         "Machine is declared as dual core for CPU usage due to low cpu score (12000). High =  "
         "80% and Low =  70%"},
        {2,
         2500,
         {80, 95, 10000, 5, 2},
         80,
         70,
         "Machine is declared as dual core for CPU usage. High =  80% and Low =  70%"},
    };
    for (const Row& row : rows)
    {
        Monitor(row.cores, row.mhz, 16);
        ASSERT_TRUE(Build(160, 90, 2));
        // Starts after Build so that the classification made during construction isn't captured
        // along with the one under test.
        LogCapture log("debug");
        EXPECT_EQ(RuxAppRendererSetCpuResourceManagerConfiguration(&renderer_, &row.configuration),
                  row.high)
            << row.line;
        EXPECT_EQ(renderer_.highPercent, row.high);
        EXPECT_EQ(renderer_.lowPercent, row.low);
        EXPECT_EQ(renderer_.checkIntervalSeconds, row.configuration.checkIntervalSeconds);
        EXPECT_EQ(renderer_.checksToAct, row.configuration.checksToAct);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, row.line), 1u) << row.line;
        Destroy();
    }
}

// The arguments disable monitoring, so "modified to 1" in the log means switched off. Each switch
// is compared with its own old value: the first call changes the CPU switch alone, the second the
// receive bandwidth switch alone, and the third changes nothing.
TEST_F(AppRendererTest, ResourceMonitoringSwitchesLogOnlyChanges)
{
    ASSERT_TRUE(Build(160, 90, 2));
    LogCapture log("debug");
    const char* cpuOn = "Resource monitoring for CPU is modified to 1";
    const char* rxOn = "Resource monitoring for RX BW is modified to 1";
    RuxAppRendererControlResourceMonitoring(&renderer_, true, false);
    RuxAppRendererControlResourceMonitoring(&renderer_, true, true);
    RuxAppRendererControlResourceMonitoring(&renderer_, true, true);
    EXPECT_TRUE(renderer_.cpuMonitoringDisabled);
    EXPECT_TRUE(renderer_.rxBandwidthMonitoringDisabled);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, cpuOn), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, rxOn), 1u);
    RuxAppRendererControlResourceMonitoring(&renderer_, false, false);
    EXPECT_FALSE(renderer_.cpuMonitoringDisabled);
    EXPECT_FALSE(renderer_.rxBandwidthMonitoringDisabled);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Resource monitoring for CPU is modified to 0"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Resource monitoring for RX BW is modified to 0"), 1u);
}

// The averaged and the user's receive bandwidth become decode limits of 10 pixels per bit, and a
// taken limit is applied at once.
TEST_F(AppRendererTest, ReceiveBandwidthDrivesTheDecodeLimits)
{
    ASSERT_TRUE(Build(160, 90, 2, 16));
    ASSERT_EQ(renderer_.maxDecodeStreams, 9u);  // the CPU's
    LogCapture log("debug");
    calls_.clear();
    // The average is written straight into the renderer, and the change handler is then called by
    // hand. 200000 bit/s gives 2000000 pixels per second, well below the CPU's 29700000, so the
    // bandwidth becomes the deciding limit.
    renderer_.avgReceiveBandwidth = 200000;
    EXPECT_TRUE(RuxAppRendererOnReceiveBandwidthChange(&renderer_, false));
    EXPECT_EQ(renderer_.bandwidthDecodeRate, 2000000u);
    EXPECT_EQ(renderer_.decodeRateLimit, 2000000u);
    // Two streams come from the conservative rate: 2000000 / 1048000 is about 1.9 and is rounded
    // up. The ordinary rate of 3456000 would give only one.
    EXPECT_EQ(renderer_.maxDecodeStreams, 2u);
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_[0], (DecodeLimitCall{1, 2, 2}));
    const char* bandwidthLine =
        "Bandwidth decode limit new = 2000000 PPS & old = 1000000000 PPS. BW for Audio = 0 BPS. "
        "Max participants = 1.";
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, bandwidthLine), 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG,
                  "New limits are applied. Max Participants old = 9, new = 2, Apply Flag = 1"),
        1u);
    // Unchanged: nothing; forced: computed again, but the same limits are not applied.
    EXPECT_FALSE(RuxAppRendererOnReceiveBandwidthChange(&renderer_, false));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, bandwidthLine), 1u);
    // The return value tells whether limits were applied, not whether they were computed, so it is
    // false here although the log shows a new computation with equal old and new rates.
    EXPECT_FALSE(RuxAppRendererOnReceiveBandwidthChange(&renderer_, true));
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG,
                  "Bandwidth decode limit new = 2000000 PPS & old = 2000000 PPS. BW for Audio "
                  "= 0 BPS. Max participants = 1."),
        1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "New limits need not be applied. Max Participants old = 2, new = 2, Apply "
                        "Flag = 1"),
              1u);
    // The high-end switch looks at the bandwidth again, which has not moved.
    RuxAppRendererSetHighEndMachine(&renderer_, true);
    EXPECT_TRUE(renderer_.highEndMachine);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, bandwidthLine), 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG,
                  "Bandwidth decode limit new = 2000000 PPS & old = 2000000 PPS. BW for Audio "
                  "= 0 BPS. Max participants = 1."),
        1u);

    // The user's limit, below the others: raised to one stream's conservative rate.
    RuxAppRendererResetReceiveBandwidth(&renderer_, 100000);
    // The user's own rate is stored as computed, 1000000; only the resulting decode limit is
    // raised to 1048000.
    EXPECT_EQ(renderer_.userMaxReceiveBandwidth, 100000u);
    EXPECT_EQ(renderer_.userMaxDecodeRate, 1000000u);
    EXPECT_EQ(renderer_.decodeRateLimit, 1048000u);
    EXPECT_EQ(renderer_.maxDecodeStreams, 1u);
    const char* userLine =
        "User pixel rate is changed in user bandwidth callback to 1000000 from 1000000000";
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, userLine), 1u);
    // Repeating the same bandwidth isn't a change, so the count of the log line stays at 1.
    RuxAppRendererResetReceiveBandwidth(&renderer_, 100000);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, userLine), 1u);
    // Ten pixels per bit of a bandwidth above 429496729 bit/s do not fit 32 bits: the limit
    // saturates instead of wrapping to a small one.
    RuxAppRendererResetReceiveBandwidth(&renderer_, 500000000);
    EXPECT_EQ(renderer_.userMaxDecodeRate, UINT32_MAX);
    renderer_.avgReceiveBandwidth = 500000000;
    RuxAppRendererOnReceiveBandwidthChange(&renderer_, false);
    EXPECT_EQ(renderer_.bandwidthDecodeRate, UINT32_MAX);
    // With the user's and the bandwidth's rates both saturated, the CPU's is the smallest one
    // left.
    EXPECT_EQ(renderer_.decodeRateLimit, 29700000u);  // the CPU's again
}

// The size the layout fills is the layout maker's for the layout's windows, with the width kept
// (fit mode 0), the height kept (1) or neither.
TEST_F(AppRendererTest, AdjustLayoutSizeAsksTheLayoutMaker)
{
    ASSERT_TRUE(Build(640, 360, 2));
    int32_t width = 1000, height = 300;
    // The size goes in and comes out through the two pointers. Without layout windows neither the
    // size nor the stored client size changes.
    RuxAppRendererAdjustLayoutSize(&renderer_, &width, &height, 640, 360, 125, 0, 10000, 10000, 0);
    EXPECT_EQ(width, 1000);  // no layout windows yet: unchanged
    EXPECT_EQ(height, 300);
    EXPECT_EQ(renderer_.clientWidth, 640u);

    // A separate layout maker gives the expected sizes, so the test checks that the renderer
    // passes its arguments on correctly and doesn't repeat the layout arithmetic.
    RuxLayoutMaker maker;
    ASSERT_TRUE(RuxLayoutMakerConstruct(&maker, 16, 9, 30, 0, true, true, true,
                                        RuxMallocAllocatorGetDefault()));
    struct Row
    {
        uint32_t windows, preferred, fitMode;
    };
    const Row rows[] = {{1, 0, 0}, {3, 0, 1}, {5, 1, 2}, {4, 0, 0}};
    for (const Row& row : rows)
    {
        {
            // The number of layout windows is written under sourcesLock. The inner scope releases
            // the lock before the renderer is called again, so the test never calls into it while
            // holding the lock.
            RuxMutexGuard lock(&renderer_.sourcesLock);
            renderer_.numLayoutWindows = row.windows;
        }
        renderer_.numPreferred = row.preferred;
        int32_t expectedWidth = 1000, expectedHeight = 300;
        // The layout maker takes two flags where the renderer takes one mode: mode 0 becomes
        // (true, false), mode 1 (false, true) and mode 2 (false, false).
        RuxLayoutMakerAdjustSize(&maker, row.windows, row.preferred, &expectedWidth,
                                 &expectedHeight, 900, 500, 125, 0, 10000, 10000, row.fitMode == 0,
                                 row.fitMode == 1);
        width = 1000;
        height = 300;
        RuxAppRendererAdjustLayoutSize(&renderer_, &width, &height, 900, 500, 125, 0, 10000, 10000,
                                       row.fitMode);
        EXPECT_EQ(width, expectedWidth) << row.windows << " " << row.fitMode;
        EXPECT_EQ(height, expectedHeight) << row.windows << " " << row.fitMode;
        // The adjusted size is also kept as the renderer's client size, so it must match what was
        // handed back to the caller.
        EXPECT_EQ(renderer_.clientWidth, uint32_t(expectedWidth));
        EXPECT_EQ(renderer_.clientHeight, uint32_t(expectedHeight));
    }
    // The rows' sizes are real changes, not the input handed back.
    int32_t w = 1000, h = 300;
    RuxLayoutMakerAdjustSize(&maker, 1, 0, &w, &h, 900, 500, 125, 0, 10000, 10000, true, false);
    EXPECT_EQ(w, 1000);
    EXPECT_NE(h, 300);
    RuxLayoutMakerDestruct(&maker);
}

TEST_F(AppRendererTest, DestructionLeavesNothingBehind)
{
    ASSERT_TRUE(Build(320, 180));
    // Saved now, because the id is needed for a lookup after the renderer is gone.
    const unsigned long id = WindowId();
    // Confirms that the window is on screen and the thread is running, so that their absence later
    // is an effect of the destruction.
    ASSERT_EQ(RuxTestXwininfo(id)["Map State"], "IsViewable");
    ASSERT_EQ(ThreadsNamed("Scene"), 1);
    Destroy();
    EXPECT_EQ(ThreadsNamed("Scene"), 0);
    // xwininfo finds no such window any more.
    EXPECT_TRUE(RuxTestXwininfo(id).count("Width") == 0);
}

TEST_F(AppRendererTest, SimpleSettings)
{
    ASSERT_TRUE(Build(160, 90, 2));
    RuxAppRendererSetPlaybackGain(&renderer_, 250);
    // A gain above 200 is cut to 200, so 250 reads back as 200, while 37 is kept.
    EXPECT_EQ(RuxAppRendererGetPlaybackGain(&renderer_), 200u);
    RuxAppRendererSetPlaybackGain(&renderer_, 37);
    EXPECT_EQ(RuxAppRendererGetPlaybackGain(&renderer_), 37u);

    const uint8_t a[3] = {1, 2, 3};
    const uint8_t b[3] = {4, 5, 6};
    // A call with a null label or a null color array changes nothing, not even the arguments that
    // were given: after both calls the label is still the default "Self View" and its first color
    // keeps its red of 250.
    RuxAppRendererSetSelfViewLabel(&renderer_, nullptr, a, b);
    RuxAppRendererSetSelfViewLabel(&renderer_, "Me", nullptr, b);
    EXPECT_STREQ(RuxStringCStr(&renderer_.selfViewLabel), "Self View");
    EXPECT_EQ(renderer_.selfViewLabelColors[0].red, 250);
    RuxAppRendererSetSelfViewLabel(&renderer_, "Me", a, b);
    EXPECT_STREQ(RuxStringCStr(&renderer_.selfViewLabel), "Me");
    // The three bytes are red, green and blue. The first array fills color 0, whose blue is a[2] =
    // 3, and the second fills color 1, whose red is b[0] = 4.
    EXPECT_EQ(renderer_.selfViewLabelColors[0].blue, 3);
    EXPECT_EQ(renderer_.selfViewLabelColors[1].red, 4);

    LogCapture log("debug");
    // The scene is told -1 when the preferred count is 0. Setting a count by hand ends automatic
    // mode even when the number itself stays the same.
    RuxAppRendererSetNumPreferredParticipants(&renderer_, 0);
    EXPECT_EQ(renderer_.sceneImpl.numPreferred, -1);
    EXPECT_FALSE(renderer_.autoPreferred);
    // 0 was already the count: no update.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 0u);
    RuxAppRendererSetNumPreferredParticipants(&renderer_, 3);
    EXPECT_EQ(renderer_.sceneImpl.numPreferred, 3);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 1u);
    // Going from 3 back to 0 is a real change, unlike the first call with 0, so the number of
    // updates rises to 2.
    RuxAppRendererSetNumPreferredParticipants(&renderer_, 0);
    EXPECT_EQ(renderer_.sceneImpl.numPreferred, -1);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 2u);
}

// The conference layout, the scene's only one, is laid out anew at the next frame: a stream that
// kept its tile keeps it, and nothing happens after destruction.
TEST_F(AppRendererTest, SelectingTheConferenceLayoutLaysTheTilesOutAgain)
{
    ASSERT_TRUE(Build(160, 90, 2));
    RuxAppRendererSetMaxParticipants(&renderer_, 1);
    RuxConferenceSceneParticipant* participant =
        RuxConferenceSceneCreateParticipant(renderer_.scene, "A", nullptr);
    ASSERT_NE(participant, nullptr);
    RuxConferenceSceneStream* stream =
        RuxConferenceSceneParticipantCreateStream(participant, "video", 0, true, true, nullptr);
    ASSERT_NE(stream, nullptr);
    // Reads the flag under the scene's lock, and releases the lock before the next call into the
    // renderer or the scene.
    const auto dirty = [&]
    {
        RuxMutexGuard lock(&renderer_.sceneImpl.sceneLock);
        return renderer_.sceneImpl.dirty;
    };
    // The test runs a frame itself. This first one lays out the new stream and clears the dirty
    // flag, so a dirty scene after the selection can only come from the selection.
    RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl);
    ASSERT_FALSE(dirty());
    ASSERT_EQ(RuxAppRendererSceneStreamGetTileIndex(stream), 0);
    RuxAppRendererSelectConferenceLayout(&renderer_);
    EXPECT_TRUE(dirty());
    RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl);
    EXPECT_FALSE(dirty());
    EXPECT_EQ(RuxAppRendererSceneStreamGetTileIndex(stream), 0);
    // The stream goes before its participant, and both go before the renderer that owns the scene
    // they were created in.
    RuxConferenceSceneStreamDestroy(stream);
    RuxConferenceSceneParticipantDestroy(participant);
    Destroy();
    RuxAppRendererSelectConferenceLayout(&renderer_);
}

// The main window's events reach the scene until the window is gone: destruction stops the
// scene's thread and destroys the window before the scene, while an outside client keeps
// resizing the window and clicking into it.
TEST_F(AppRendererTest, DestructionDuringWindowEvents)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Build(320, 180));
        // A copy for the client thread, which must not read the renderer while this thread is
        // destroying it.
        const std::string id = RuxTestWindowIdText(WindowId());
        // Both variables are shared between the two threads without a lock, so they have to be
        // atomic.
        std::atomic<bool> stop{false};
        std::atomic<int> commands{0};
        std::thread client(
            [&]
            {
                // An outside client that the loaded machine may slow down, never stop.
                for (int i = 0; !stop; ++i)
                {
                    // Cycles through widths of 300 to 339 and heights of 170 to 189, so successive
                    // commands ask for different sizes and the window keeps getting resize events.
                    RunProgram({"timeout", "10", "xdotool", "windowsize", id,
                                std::to_string(300 + i % 40), std::to_string(170 + i % 20)},
                               "/dev/null");
                    RunProgram({"timeout", "10", "xdotool", "mousemove", "--window", id, "20", "20",
                                "click", "1"},
                               "/dev/null");
                    // Counted once per resize and click together, after both programs have
                    // returned.
                    commands += 1;
                }
            });
        // The scene follows the window's size, and more events come while it goes.
        const bool resized = RuxTestWaitFor(
            [&]
            {
                RuxMutexGuard lock(&renderer_.sceneImpl.sceneLock);
                // The window starts 320 wide and the client's first command asks for 300, so
                // another width shows that an outside resize has reached the scene.
                return renderer_.sceneImpl.width != 320;
            },
            30000);
        const int before = commands;
        // The first increase may belong to commands already under way when the count was read.
        // Waiting for a second one guarantees that a full resize and click began afterwards.
        const bool more = RuxTestWaitFor([&] { return commands > before + 1; }, 30000);
        // Runs while the client is still sending commands. Setting stop before this line would
        // remove the overlap the test is about.
        Destroy();
        stop = true;
        // The results of the waits are kept in variables and checked only after the join. An
        // ASSERT that returned earlier would destroy a joinable std::thread, which ends the whole
        // program.
        client.join();
        EXPECT_TRUE(resized);
        EXPECT_TRUE(more);
        EXPECT_EQ(ThreadsNamed("Scene"), 0);
    }
}

TEST_F(AppRendererTest, AChildWindowInsideAHostWindow)
{
    RuxWindow host;
    ASSERT_TRUE(RuxWindowConstruct(&host, "Host", 400, 300, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxWindowShow(&host);
    const RuxRect rect = {10, 20, 330, 200};
    ASSERT_TRUE(BuildChild(host, rect));
    EXPECT_FALSE(renderer_.fitWindowToLayout);
    // Width and height are differences of the rectangle's edges: 330 - 10 = 320 and 200 - 20 =
    // 180.
    EXPECT_EQ(renderer_.clientWidth, 320u);
    EXPECT_EQ(renderer_.clientHeight, 180u);
    // Asks the X server for the host's children, which shows that the window really lies inside
    // the host.
    const std::vector<unsigned long> children = RuxTestXwininfoChildren(host.windowId.value);
    EXPECT_NE(std::find(children.begin(), children.end(), WindowId()), children.end());
    Destroy();
    RuxWindowDestruct(&host);
}

// The host moves the main window: the window takes the rectangle, the layout runs again and the
// scene draws at the new size.
TEST_F(AppRendererTest, VideoWindowPositionMovesTheChildWindowAndTheScene)
{
    RuxWindow host;
    ASSERT_TRUE(RuxWindowConstruct(&host, "Host", 500, 400, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxWindowShow(&host);
    const RuxRect rect = {10, 20, 330, 200};
    ASSERT_TRUE(BuildChild(host, rect));
    LogCapture log("debug");
    // Written as corner plus size, since the rectangle holds edges: 400 x 224 at (30, 40).
    const RuxRect moved = {30, 40, 30 + 400, 40 + 224};
    RuxAppRendererSetVideoWindowPosition(&renderer_, &moved);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 1u);
    {
        RuxMutexGuard lock(&renderer_.sceneImpl.sceneLock);
        // The scene has its new size as soon as the call returns, so one look under the lock is
        // enough.
        EXPECT_EQ(renderer_.sceneImpl.width, 400u);
        EXPECT_EQ(renderer_.sceneImpl.height, 224u);
    }
    // xwininfo is a separate client of the X server and may see the window a little later than the
    // scene changes, so this check polls for up to 10 seconds. The position is relative to the
    // parent, here the host.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            auto info = RuxTestXwininfo(WindowId());
            return info["Width"] == "400" && info["Height"] == "224" &&
                   info["Relative upper-left X"] == "30" && info["Relative upper-left Y"] == "40";
        },
        10000));
    Destroy();
    RuxWindowDestruct(&host);
}

// A host that builds the renderer before its video area has a size (a call window not laid out
// yet) and gives the size afterwards: the video is no longer taken for hidden once the window has
// an area, so its windows are decoded and asked for.
TEST_F(AppRendererTest, AWindowBuiltWithoutAnAreaIsShownOnceItGetsOne)
{
    RuxWindow host;
    ASSERT_TRUE(RuxWindowConstruct(&host, "Host", 500, 400, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxWindowShow(&host);
    const RuxRect empty = {0, 0, 0, 0};
    ASSERT_TRUE(BuildChild(host, empty));
    // A rectangle without an area still builds a renderer; the video merely counts as hidden.
    EXPECT_TRUE(RuxAppRendererIsVideoHidden(&renderer_));
    const RuxRect sized = {0, 0, 440, 350};
    RuxAppRendererSetVideoWindowPosition(&renderer_, &sized);
    EXPECT_FALSE(RuxAppRendererIsVideoHidden(&renderer_));
    Destroy();
    RuxWindowDestruct(&host);
}

TEST_F(AppRendererTest, DecodeRateSettersRecomputeTheLimits)
{
    ASSERT_TRUE(Build(160, 90, 2, 16));
    LogCapture log("debug");
    calls_.clear();
    // Twice 720p at 30 frames, 2 x 27648000, which is why the log line says 2.00.
    RuxAppRendererSetDecodeRate_(&renderer_, 55296000);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "CPU pixel rate is changed in callback to 55296000 from "
                        "29700000"),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "CPU based maximum video decoding is limited to 2.00 "
                        "720p@30 (55296000 pix/sec)"),
              1u);
    EXPECT_EQ(renderer_.maxDecodeStreams, 16u);  // 55296000 / 3456000
    // The same rate again logs nothing, so the count of the line stays at 1.
    RuxAppRendererSetDecodeRate_(&renderer_, 55296000);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "CPU pixel rate is changed in callback to 55296000 from "
                        "29700000"),
              1u);
    // Lowers the user's limit below the CPU's. 3000000 / 1048000 is about 2.9 and is rounded up to
    // 3 streams, with the user as the reason.
    RuxAppRendererSetMaxDecodeRate(&renderer_, 3000000);
    EXPECT_EQ(renderer_.decodeRateLimit, 3000000u);
    EXPECT_EQ(renderer_.maxDecodeStreams, 3u);
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.back(), (DecodeLimitCall{0, 3, 0}));
    // The resource monitor's budget: 59400000 / 100 x 50.
    RuxAppRendererSetDecodeRateFromResourceMonitor(&renderer_, &monitor_);
    // The monitor's value replaces the rate set by hand, and the CPU rate is back to what
    // construction gave.
    EXPECT_EQ(renderer_.cpuMaxDecodeRate, 29700000u);
}

// ---- Decode limits ----
TEST_F(AppRendererTest, DecodeLimitsTakeTheSmallestReason)
{
    ASSERT_TRUE(Build(160, 90, 2, 16));
    struct Row
    {
        const char* name;
        uint32_t user, cpu, bandwidth, audio;
        uint32_t decodeLimit;  // taken
        uint32_t streams;
        uint32_t reason;
    };
    // From all ones each row starts with the lowering branch.
    const Row rows[] = {
        // CPU streams 8 (20000000 / 2764800 up), user streams 955: the CPU limit.
        {"cpu", 1000000000, 20000000, 1000000000, 0, 20000000, 6, 1},
        {"user", 3000000, 1000000000, 1000000000, 0, 3000000, 3, 0},
        // The bandwidth wins only below a CPU limit that won.
        {"bandwidth", 1000000000, 20000000, 2000000, 0, 2000000, 2, 2},
        {"bandwidth above cpu", 1000000000, 20000000, 30000000, 0, 20000000, 6, 1},
        // Audio weighs 10 pixels per bit against every limit.
        {"audio", 1000000000, 20000000, 1000000000, 1000000, 10000000, 4, 1},
        // Raised to the conservative stream rate: one stream stays viewable.
        {"below conservative", 500000, 1000000000, 1000000000, 0, 1048000, 1, 0},
    };
    // In the audio row, 1000000 bit/s of audio takes 10000000 pixels per second off each limit,
    // which leaves 10000000 of the CPU's 20000000. That is 3 streams at the ordinary rate and 10
    // at the conservative one, and the conservative count is cut to 4.
    for (const Row& row : rows)
    {
        renderer_.decodeRateLimit = UINT32_MAX;
        renderer_.maxDecodeStreams = UINT32_MAX;
        renderer_.participantLimit = UINT32_MAX;
        renderer_.userMaxDecodeRate = row.user;
        renderer_.cpuMaxDecodeRate = row.cpu;
        renderer_.bandwidthDecodeRate = row.bandwidth;
        renderer_.audioReceiveBitRate = row.audio;
        calls_.clear();
        EXPECT_TRUE(RuxAppRendererRecalcDecodeLimit(&renderer_, false)) << row.name;
        EXPECT_EQ(renderer_.decodeRateLimit, row.decodeLimit) << row.name;
        EXPECT_EQ(renderer_.maxDecodeStreams, row.streams) << row.name;
        ASSERT_FALSE(calls_.empty()) << row.name;
        // The stream count is reported first, so entry 0 has kind 1.
        EXPECT_EQ(calls_[0], (DecodeLimitCall{1, row.streams, row.reason})) << row.name;
    }
    // Unchanged and not forced: nothing.
    LogCapture log("debug");
    calls_.clear();
    // The renderer still holds the values of the last row, whose limit of 500000 was raised to
    // 1048000, so computing again gives the same result.
    EXPECT_FALSE(RuxAppRendererRecalcDecodeLimit(&renderer_, false));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "No change in max video decode limit = 1048000 pix/sec. (User limit)"),
              1u);
    EXPECT_TRUE(calls_.empty());
    // Forced: taken again, the count unchanged.
    EXPECT_TRUE(RuxAppRendererRecalcDecodeLimit(&renderer_, true));
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "No change in max viewable participant limit = 1. (User limit)"),
        1u);
}

// Both counts are rounded up from the limit. When the ordinary count is 3 or less, the
// conservative count is used instead, but cut to 4: 2000000 at 400000 a stream would be 5 and
// becomes 4. An ordinary count of 9 stands as it is.
TEST_F(AppRendererTest, ViewableStreamsFollowTheConservativeCounts)
{
    ASSERT_TRUE(Build(160, 90, 2, 16));
    struct Row
    {
        uint32_t old, limit, rate, conservativeRate, expected;
    };
    const Row rows[] = {
        {4, 2000000, 1000000, 1000000, 2},  // lowering to 2 (conservative 2)
        {2, 3000000, 1000000, 600000, 4},   // raising from 2: actual 3, conservative 5 -> 4
        {2, 3000000, 1000000, 1000000, 3},  // raising to conservative 3
        {8, 2000000, 1000000, 400000, 4},   // lowering with conservative 5 -> 4
        {1, 9000000, 1000000, 1000000, 9},  // actual above 3: no conservative rule
    };
    for (const Row& row : rows)
    {
        // Puts the limit back to its highest value, so that the limit stored by one row doesn't
        // make the next one look unchanged.
        renderer_.decodeRateLimit = UINT32_MAX;
        renderer_.maxDecodeStreams = row.old;
        EXPECT_TRUE(RuxAppRendererUpdateDecodeStreamCount(&renderer_, row.limit, row.rate,
                                                          row.conservativeRate, 1, "CPU", false));
        EXPECT_EQ(renderer_.maxDecodeStreams, row.expected) << row.old << " " << row.limit;
    }
}

// The participant limit takes its number from the stream count and its reason from the smallest
// rate. When the stream count reaches the user's maximum of 16, the reason is the user whatever
// the rates are.
TEST_F(AppRendererTest, ParticipantLimitReasonAndTileCount)
{
    ASSERT_TRUE(Build(160, 90, 2, 16));
    struct Row
    {
        uint32_t streams, user, cpu, bandwidth;
        uint32_t limit, reason;
    };
    const Row rows[] = {
        {5, 1000000000, 20000000, 30000000, 5, 1},
        {5, 1000000000, 30000000, 20000000, 5, 2},
        {5, 1000000000, 20000000, 20000000, 5, 2},  // equal: bandwidth
        {5, 10000000, 20000000, 30000000, 5, 0},
        {16, 10000000, 20000000, 30000000, 16, 0},  // streams not below the user's maximum
    };
    for (const Row& row : rows)
    {
        // Makes the limit differ from each row's result, so each row reports exactly one change.
        renderer_.participantLimit = UINT32_MAX;
        renderer_.maxDecodeStreams = row.streams;
        renderer_.userMaxDecodeRate = row.user;
        renderer_.cpuMaxDecodeRate = row.cpu;
        renderer_.bandwidthDecodeRate = row.bandwidth;
        calls_.clear();
        RuxAppRendererUpdateParticipantLimit(&renderer_);
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0], (DecodeLimitCall{0, row.limit, row.reason}));
    }
    struct TileRow
    {
        uint32_t limit;
        bool preview;
        uint32_t docked;
        uint32_t tiles;
    };
    // The tile count is the larger of the participant limit and one participant plus the preview
    // plus the docked shares, up to 16. For {1, true, 1} that is max(1, 1 + 1 + 1) = 3, and for
    // {4, true, 1} the limit of 4 is larger.
    const TileRow tiles[] = {
        {1, true, 1, 3},  {2, true, 1, 3},  {4, true, 1, 4},  {1, true, 0, 2},
        {1, false, 1, 2}, {2, false, 1, 2}, {1, false, 0, 1}, {20, false, 0, 16},
    };
    for (const TileRow& row : tiles)
    {
        renderer_.participantLimit = row.limit;
        // Written directly, past the cut to 16 made at construction, so the 16 in the last row has
        // to come from the tile calculation.
        renderer_.userMaxParticipants = 20;
        renderer_.previewEnabled = row.preview;
        renderer_.numDockedShares = row.docked;
        // No row expects 99, so a calculation that stored nothing would show up.
        renderer_.maxTiles = 99;
        RuxAppRendererRecalculateMaxTiles(&renderer_);
        EXPECT_EQ(renderer_.maxTiles, row.tiles) << row.limit << row.preview << row.docked;
    }
}
}  // namespace
