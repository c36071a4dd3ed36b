/*
 * Checks the processor rating, pixel-rate budgets and load measurement of RuxResourceMonitor
 * against hand-computed values. Two tests feed it invented processor facts whose clock speed is
 * read through a pointer to a fixture field, so a test changes the speed by assigning that field.
 * The load test instead redirects the processor code to a temporary directory holding its own
 * proc/stat and rewrites the counters between queries. That redirection outlives a single monitor,
 * so it is undone before the last checks, which build a monitor on the real machine and test only
 * bounds.
 */
#include "RuxResourceMonitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "RuxAppFramework.h"
#include "RuxLogCapture.h"
#include "RuxResourceMonitorTesting.h"

namespace
{
class ResourceMonitorTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no monitor is built without the
    // framework.
    void SetUp() override { ASSERT_TRUE(RuxAppFrameworkInitialize()); }
    void TearDown() override { RuxAppFrameworkUninitialize(); }

    RuxResourceMonitorProcessorFacts Facts(unsigned generation, unsigned vendor, unsigned cores,
                                           bool hyperThreading)
    {
        RuxResourceMonitorProcessorFacts facts = {};
        facts.generation = generation;
        facts.vendor = vendor;
        facts.model = 23;
        facts.brand = "Test CPU";
        facts.vendorId = "TestVendor";
        facts.modelName = "Test Model";
        facts.numCores = cores;
        facts.hyperThreading = hyperThreading;
        facts.maxFrequency = RuxTestProcessorFrequency;
        facts.maxFrequencyContext = &frequency_;
        return facts;
    }

    // Clock in MHz, shared with the monitor by address. It must outlive the monitors built from
    // Facts, which a fixture member does for locals of a test body.
    unsigned frequency_ = 0;
};

TEST_F(ResourceMonitorTest, RatingsScoresAndBudgetsFollowTheProcessor)
{
    struct Row
    {
        const char* name;
        unsigned generation, vendor, model;
        const char* brand;
        unsigned cores, mhz;
        bool hyperThreading;
        // rating is cores × mhz times the processor factor: 4 × 3000 at 81 % gives 9720. adjusted
        // weights it in slices: the first 7000 count once, the next 3000 twice, then slices of
        // 3000 count three, four and five times and the rest six times. So 9720 gives 7000 + 2 ×
        // 2720 = 12440, and 72000 gives 49000 + 6 × 53000 = 367000. encode and decode are pixel
        // rates at the default 50 % share.
        uint32_t rating, adjusted, encode, decode;
        const char* factorLine;  // logged with the factor; null: none expected
        bool ratingLine;
    };
    // With two cores the encode budget is expected from the plain rating and the decode budget
    // from the adjusted score, which the row rated 10000 tells apart; the rows with four cores use
    // the adjusted score for both. The 4 / 5 reduction does not push a score below its rating:
    // 2400 stays 2400, not 1920.
    const Row rows[] = {
        {"AMD, 4 cores", 0, RUX_PROCESSOR_VENDOR_AMD, 23, "AMD", 4, 3000, false, 9720, 12440,
         12440 * 2970, 12440 * 11880, "Not Core2, but AMD. CPU rating reduced by 19%.", true},
        {"Core 2, 2 cores", 16, RUX_PROCESSOR_VENDOR_INTEL, 23, "Intel", 2, 2000, false, 4000, 4000,
         11880000, 4000 * 11880, "Core2 detected.", false},
        // Model 15 counts as Core 2 only with the brand saying so.
        {"Core 2 model 15", 16, RUX_PROCESSOR_VENDOR_INTEL, 15, "Intel(R) Core(TM)2 CPU", 2, 2000,
         false, 4000, 4000, 11880000, 4000 * 11880, "Core2 detected.", false},
        {"model 15 of another name", 16, RUX_PROCESSOR_VENDOR_INTEL, 15, "Intel(R) Xeon(TM)", 2,
         2000, false, 2400, 2400, 2400 * 2970, 2400 * 11880,
         "Not Core2, not AMD. CPU rating reduced by 40%.", true},
        // 13000 × 4 / 5 with at most 3 cores.
        {"Core 2, 2 cores rated 10000", 16, RUX_PROCESSOR_VENDOR_INTEL, 23, "Intel", 2, 5000, false,
         10000, 10400, 10000 * 2970, 10400 * 11880, "Core2 detected.", false},
        {"Core i with hyper-threading", 19, RUX_PROCESSOR_VENDOR_INTEL, 23, "Intel", 4, 2500, true,
         18000, 7000 + 6000 + 9000 + 12000 + 10000, 44000u * 2970, 44000u * 11880,
         "Core Ix with hyper threading detected. CPU rating increased by 80%.", true},
        // The decode product (367000 × 11880) needs more than 32 bits: both budgets end at their
        // caps for a 50 % share.
        {"10 cores of Core i", 19, RUX_PROCESSOR_VENDOR_INTEL, 23, "Intel", 10, 4000, true, 72000,
         367000, 1028505600, 1887436800,
         "Core Ix with hyper threading detected. CPU rating increased by 80%.", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        frequency_ = row.mhz;
        RuxResourceMonitorProcessorFacts facts =
            Facts(row.generation, row.vendor, row.cores, row.hyperThreading);
        facts.model = row.model;
        facts.brand = row.brand;
        // Capturing starts before construction, so lines logged there are counted, and a new
        // capture per row keeps the counts apart. Counts of exactly one also show that the getters
        // called in between do not log these lines again.
        LogCapture log("info");
        RuxResourceMonitor monitor;
        ASSERT_EQ(&monitor, RuxResourceMonitorConstructWithFacts_(&monitor, &facts));
        EXPECT_EQ(row.rating, RuxResourceMonitorGetCpuRating(&monitor));
        EXPECT_EQ(row.adjusted, RuxResourceMonitorGetAdjustedCpuScore(&monitor));
        EXPECT_EQ(row.encode, RuxResourceMonitorGetMaxEncodePixelRate(&monitor));
        EXPECT_EQ(row.decode, RuxResourceMonitorGetMaxDecodePixelRate(&monitor));
        EXPECT_EQ(row.cores, RuxResourceMonitorGetNumCores(&monitor));
        EXPECT_EQ(50u, RuxResourceMonitorGetEncodeCpuPercent(&monitor));
        EXPECT_EQ(50u, RuxResourceMonitorGetDecodeCpuPercent(&monitor));
        const bool coreIx = row.generation == 19 && row.hyperThreading;
        EXPECT_EQ(coreIx, RuxResourceMonitorIsCoreIxHyperThreading(&monitor));
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "CPU = Test Model (TestVendor)"));
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                                "Base CPU rating = " + std::to_string(row.cores * row.mhz) +
                                    " MHz. (processors = " + std::to_string(row.cores) +
                                    ", processor speed = " + std::to_string(row.mhz) + " MHz)"));
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, row.factorLine));
        // The Core 2 rows keep a factor of one, so their rating equals the base rating and no
        // separate rating line is expected.
        EXPECT_EQ(row.ratingLine ? 1u : 0u,
                  log.Count(RUX_LOG_INFO, "CPU rating = " + std::to_string(row.rating) + " MHz."));
        // The base line also contains the words "CPU rating = ", so only messages starting with
        // them are counted. This catches a rating line with any number, which the exact check
        // above would miss.
        size_t ratingLines = 0;
        for (const std::string& line : log.Messages(RUX_LOG_INFO, "CPU rating = "))
            ratingLines += RuxTextHasPrefix(line.c_str(), "CPU rating = ") ? 1 : 0;
        EXPECT_EQ(row.ratingLine ? 1u : 0u, ratingLines);
        EXPECT_EQ(
            coreIx ? 1u : 0u,
            log.Count(RUX_LOG_INFO, "Intel Core iX CPU with Hyper-threading support Detected."));
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                                "CPU Score = " + std::to_string(row.rating) +
                                    " & Adjusted CPU Score = " + std::to_string(row.adjusted)));
        RuxResourceMonitorDestruct(&monitor);
    }
}

TEST_F(ResourceMonitorTest, RatingFollowsTheClockAndSharesStayInRange)
{
    frequency_ = 3000;
    const RuxResourceMonitorProcessorFacts facts = Facts(16, RUX_PROCESSOR_VENDOR_INTEL, 4, false);
    RuxResourceMonitor monitor;
    RuxResourceMonitorConstructWithFacts_(&monitor, &facts);
    EXPECT_EQ(12000u, RuxResourceMonitorGetCpuRating(&monitor));
    // The worked example: 7000 + 2 × 3000 + 3 × 2000.
    EXPECT_EQ(19000u, RuxResourceMonitorGetAdjustedCpuScore(&monitor));
    frequency_ = 1000;  // a slowed-down processor is rated at its new clock
    EXPECT_EQ(4000u, RuxResourceMonitorGetCpuRating(&monitor));

    // A share of 0 would divide by zero; above 100 means nothing.
    for (uint32_t bad : {0u, 101u, 1000u})
    {
        // Values out of range are ignored rather than clamped: 101 leaves the default 50 in place,
        // not 100.
        RuxResourceMonitorSetEncodeCpuPercent(&monitor, bad);
        RuxResourceMonitorSetDecodeCpuPercent(&monitor, bad);
    }
    EXPECT_EQ(50u, RuxResourceMonitorGetEncodeCpuPercent(&monitor));
    EXPECT_EQ(50u, RuxResourceMonitorGetDecodeCpuPercent(&monitor));
    RuxResourceMonitorSetEncodeCpuPercent(&monitor, 55);
    RuxResourceMonitorSetDecodeCpuPercent(&monitor, 1);
    EXPECT_EQ(55u, RuxResourceMonitorGetEncodeCpuPercent(&monitor));
    EXPECT_EQ(1u, RuxResourceMonitorGetDecodeCpuPercent(&monitor));
    // At 1 % the cap is 100 times the base: 4000 × 11880 lies far below it.
    EXPECT_EQ(4000u * 11880, RuxResourceMonitorGetMaxDecodePixelRate(&monitor));
    // The cap grows as the share shrinks, so at 100 % it equals the plain constant and the results
    // can be compared with it directly.
    RuxResourceMonitorSetEncodeCpuPercent(&monitor, 100);
    RuxResourceMonitorSetDecodeCpuPercent(&monitor, 100);
    frequency_ = 100000;  // rating 400000: both products above the caps
    EXPECT_EQ(RUX_RESOURCE_MONITOR_ENCODE_CAP, RuxResourceMonitorGetMaxEncodePixelRate(&monitor));
    EXPECT_EQ(RUX_RESOURCE_MONITOR_DECODE_CAP, RuxResourceMonitorGetMaxDecodePixelRate(&monitor));
    RuxResourceMonitorDestruct(&monitor);

    // A prefix counts only at the start of the text, an empty one matches, and one longer than the
    // text does not.
    EXPECT_TRUE(RuxTextHasPrefix("Core(TM)2 Duo", "Core(TM)2"));
    EXPECT_TRUE(RuxTextHasPrefix("abc", ""));
    EXPECT_FALSE(RuxTextHasPrefix("Core", "Core(TM)2"));
    EXPECT_FALSE(RuxTextHasPrefix("Xeon Core(TM)2", "Core(TM)2"));
}

// The load is measured between the previous call and this one, from the "cpu " line of a
// /proc/stat that the test writes.
TEST_F(ResourceMonitorTest, LoadIsMeasuredSinceThePreviousSample)
{
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a string literal.
    char root[] = "/tmp/rux-monitor-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(root));
    const std::string proc = std::string(root) + "/proc";
    ASSERT_EQ(0, mkdir(proc.c_str(), 0700));
    const std::string stat = proc + "/stat";
    // user nice system idle iowait irq softirq
    auto write = [&](uint64_t busy, uint64_t idle)
    { std::ofstream(stat) << "cpu  " << busy << " 0 0 " << idle << " 0 0 0\ncpu0 1 2 3 4\n"; };
    write(100, 100);
    ASSERT_TRUE(RuxProcessorSetRootPath_(root));
    frequency_ = 2000;
    const RuxResourceMonitorProcessorFacts facts = Facts(16, RUX_PROCESSOR_VENDOR_INTEL, 2, false);
    RuxResourceMonitor monitor;
    RuxResourceMonitorConstructWithFacts_(&monitor, &facts);

    write(150, 150);  // 50 busy of 100
    EXPECT_EQ(50u, RuxResourceMonitorGetCpuLoad(&monitor));
    // The counters are cumulative, so only differences count: busy rises by 100 and idle by 0,
    // giving 100 %. Taken over the totals, 250 of 400 would give 62 %.
    write(250, 150);  // 100 busy of 100 since the previous call
    EXPECT_EQ(100u, RuxResourceMonitorGetCpuLoad(&monitor));
    write(250, 250);  // all idle since then
    EXPECT_EQ(0u, RuxResourceMonitorGetCpuLoad(&monitor));
    // Busy rises from 250 to 280 and idle from 250 to 320, so 30 of 100.
    write(280, 320);  // 30 of 100
    EXPECT_EQ(30u, RuxResourceMonitorGetCpuLoad(&monitor));
    RuxResourceMonitorDestruct(&monitor);
    // The root path applies to the whole process; left in place, it would point the real monitor
    // below and later tests at the deleted directory.
    EXPECT_TRUE(RuxProcessorSetRootPath_(""));
    // rmdir removes only empty directories, so the order runs from the file outwards.
    unlink(stat.c_str());
    rmdir(proc.c_str());
    rmdir(root);

    // The running machine: a real monitor answers a share.
    RuxResourceMonitor real;
    RuxResourceMonitorConstruct(&real);
    EXPECT_GE(RuxResourceMonitorGetNumCores(&real), 1u);
    EXPECT_GT(RuxResourceMonitorGetCpuRating(&real), 0u);
    EXPECT_LE(RuxResourceMonitorGetCpuLoad(&real), 100u);
    RuxResourceMonitorDestruct(&real);
}
}  // namespace
