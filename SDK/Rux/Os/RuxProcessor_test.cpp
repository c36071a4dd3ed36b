/*
 * Checks the processor module in two ways: the file-reading half runs on a temporary directory
 * tree in place of /proc and /sys, and the CPUID half runs mostly on hand-made register values.
 * Tests with the fixture write small files, initialise the module and compare what the accessors
 * return. The plain tests call decoding functions that take their whole input as arguments, so one
 * machine can check signatures of many processors. Only the last test executes CPUID on the host,
 * and it takes its expected values from the compiler's builtins. Most tests are tables of rows,
 * each traced or named so that a failure points to its row.
 */
#include "RuxProcessor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "RuxLog.h"
#include "RuxMemory.h"
#include "RuxProcessorInternal.h"

namespace
{
// A fixture tree standing in for /proc and /sys.
class RuxProcessorTest : public ::testing::Test
{
protected:
    // Logging and memory come up before the root path is set, and each step is asserted, so a test
    // body does not run on a half-made fixture.
    void SetUp() override
    {
        ASSERT_TRUE(RuxLogInitialize());
        ASSERT_TRUE(RuxMemoryInitialize());
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array rather than a string literal.
        char pattern[] = "/tmp/RuxProcessorTestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_TRUE(RuxProcessorSetRootPath_(root.c_str()));
    }
    // Goes in the reverse order of SetUp: the processor texts are freed while the memory module is
    // still running, and the root path is reset so that later tests read the real paths again.
    void TearDown() override
    {
        RuxProcessorUninitialize();
        RuxProcessorSetRootPath_("");
        RuxMemoryUninitialize();
        RuxLogUninitialize();
        std::filesystem::remove_all(root);
    }

    // Creates the parent directories first, since ofstream does not. An existing file is
    // truncated, so a second call replaces the content. The stream is a temporary that closes at
    // the end of its statement, so the text is on disk before the module reads it.
    void Write(const std::string& path, const std::string& content) const
    {
        const std::string full = root + path;
        std::filesystem::create_directories(full.substr(0, full.rfind('/')));
        std::ofstream(full) << content;
    }

    // The result is ignored because the file may not exist, as before the first row of a table.
    void Remove(const std::string& path) const { std::remove((root + path).c_str()); }

    void WriteCoreId(unsigned cpu, const std::string& id) const
    {
        Write("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/core_id", id);
    }

    // Has no trailing slash; paths given to Write and Remove must begin with one because they are
    // simply appended.
    std::string root;
};

// One machine description and the counts expected from it. A processor missing from coreIds gets
// no core_id file, which is how a row leaves a core unknown.
struct Topology
{
    const char* name;
    const char* present;  // null: no file
    std::map<unsigned, std::string> coreIds;
    const char* cpuinfo;
    unsigned processors;
    unsigned cores;
};

TEST_F(RuxProcessorTest, CountsProcessorsAndCores)
{
    // The third processor line has no number and is not counted, so this text stands for two
    // processors. Both name core 0, hence one core.
    const char* twoProcessorsOneCore =
        "processor\t: 0\ncore id\t\t: 0\nprocessor\t: 1\ncore id\t\t: 0\nprocessor\t: x\n";
    // With half the ids known, 4 distinct cores among 4 of 8 processors give 4 * 8 / 4 = 8. In the
    // row with id 1024, two processors remain known and share core 5, so 1 * 3 / 2 rounds down to
    // 1. An unusable list falls back to cpuinfo even though it starts with a valid range.
    const Topology rows[] = {
        {"hyper-threads share cores", "0-3\n", {{0, "0"}, {1, "1"}, {2, "0"}, {3, "1"}}, "", 4, 2},
        {"core ids known for half: scaled",
         "0-7\n",
         {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}},
         "",
         8,
         8},
        {"list with a single number and a range",
         "0,2-3\n",
         {{0, "0"}, {2, "1"}, {3, "1"}},
         "",
         3,
         2},
        {"no core ids: one core per processor", "0-1", {}, "", 2, 2},
        {"core id above 1023 is unknown", "0-2\n", {{0, "1024"}, {1, "5"}, {2, "5"}}, "", 3, 1},
        {"stray letter: counts from cpuinfo", "0-3x\n", {}, twoProcessorsOneCore, 2, 1},
        {"empty list: counts from cpuinfo", "\n", {}, twoProcessorsOneCore, 2, 1},
        {"no topology: counts from cpuinfo", nullptr, {}, twoProcessorsOneCore, 2, 1},
        {"nothing known: one processor", nullptr, {}, "flags\t: sse\n", 1, 1},
    };
    for (const Topology& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The whole tree goes, not just the list, because core_id files left from an earlier row
        // would change the core count of this one.
        std::filesystem::remove_all(root + "/sys");
        if (row.present)
            Write("/sys/devices/system/cpu/present", row.present);
        for (const auto& [cpu, id] : row.coreIds) WriteCoreId(cpu, id);
        // Written for every row, even with empty text, because initialisation fails when the file
        // is missing.
        Write("/proc/cpuinfo", row.cpuinfo);
        ASSERT_TRUE(RuxProcessorInitialize());
        EXPECT_EQ(RuxProcessorGetNumProcessors(), row.processors);
        EXPECT_EQ(RuxProcessorGetNumCores(), row.cores);
        RuxProcessorUninitialize();
    }
}

// SetUp leaves the tree empty, so there is no cpuinfo to open. TearDown still calls
// RuxProcessorUninitialize, which therefore has to cope with a failed initialisation.
TEST_F(RuxProcessorTest, FailsWithoutCpuinfo)
{
    EXPECT_FALSE(RuxProcessorInitialize());
}

TEST_F(RuxProcessorTest, ReadsTextsAndClockFromCpuinfo)
{
    // The second processor has another vendor and clock to show that the first occurrence of a key
    // wins. The clock 2394.456 is cut to 2394, not rounded up.
    Write("/proc/cpuinfo",
          "processor\t: 0\n"
          "vendor_id\t: GenuineIntel\n"
          "model name\t: Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz\n"
          "cpu MHz\t\t: 2394.456\n"
          "processor\t: 1\n"
          "vendor_id\t: SecondVendor\n"
          "cpu MHz\t\t: 1200.000\n");
    ASSERT_TRUE(RuxProcessorInitialize());
    EXPECT_STREQ(RuxProcessorGetVendorId(), "GenuineIntel");
    EXPECT_STREQ(RuxProcessorGetModelName(), "Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz");
    EXPECT_EQ(RuxProcessorGetMaxFrequency(), 2394u);  // no cpufreq files
    RuxProcessorUninitialize();

    // A key must be followed by tabs and ": " to count.
    Write("/proc/cpuinfo", "vendor_idx\t: Wrong\nmodel name:Wrong\nvendor_id : Wrong\n");
    ASSERT_TRUE(RuxProcessorInitialize());
    EXPECT_STREQ(RuxProcessorGetVendorId(), "Unknown");
    EXPECT_STREQ(RuxProcessorGetModelName(), "Unknown");
    // 4096 is the fallback clock when cpuinfo has no "cpu MHz" line.
    EXPECT_EQ(RuxProcessorGetMaxFrequency(), 4096u);
}

// One initialisation serves every row because the cpufreq files are read at each call; only the
// 1800 MHz fallback is remembered from cpuinfo.
TEST_F(RuxProcessorTest, MaxFrequencyPrefersCpufreq)
{
    Write("/proc/cpuinfo", "cpu MHz\t\t: 1800.0\n");
    ASSERT_TRUE(RuxProcessorInitialize());
    const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/";
    struct Row
    {
        const char* scaling;  // null: no file
        const char* limit;
        unsigned mhz;
    };
    // The files hold kHz: 2394000 / 1000 = 2394, and 999 / 1000 = 0, which is returned as it is
    // and does not trigger a fallback. An empty scaling file ends the search, so the result is
    // 1800 and not the 3000 of the other file.
    const Row rows[] = {
        {"2394000\n", "3000000\n", 2394}, {"999\n", nullptr, 0}, {nullptr, "3000000\n", 3000},
        {"", "3000000\n", 1800},  // the opened file yields no line
        {nullptr, nullptr, 1800},
    };
    for (const Row& row : rows)
    {
        Remove(cpufreq + "scaling_max_freq");
        Remove(cpufreq + "cpuinfo_max_freq");
        if (row.scaling)
            Write(cpufreq + "scaling_max_freq", row.scaling);
        if (row.limit)
            Write(cpufreq + "cpuinfo_max_freq", row.limit);
        EXPECT_EQ(RuxProcessorGetMaxFrequency(), row.mhz)
            << (row.scaling ? row.scaling : "-") << " / " << (row.limit ? row.limit : "-");
    }
}

TEST_F(RuxProcessorTest, LoadSampleRead)
{
    RuxProcessorLoadSample sample;
    RuxProcessorLoadSampleConstruct(&sample);
    RuxProcessorLoadSampleRead(&sample);  // no /proc/stat
    EXPECT_EQ(sample.total, 1u);
    EXPECT_EQ(sample.idle, 1u);

    // Only the first line starting with "cpu" and a blank counts: 10 + 20 + 30 + 400 + 50 + 6 + 7
    // = 523, with 400 in fourth place as idle. The intr line, the second cpu line and cpu0 must
    // add nothing.
    Write("/proc/stat", "intr 5 6\ncpu  10 20 30 400 50 6 7\ncpu  1 1 1 1\ncpu0 1 2 3 4\n");
    RuxProcessorLoadSampleRead(&sample);
    EXPECT_EQ(sample.total, 523u);
    EXPECT_EQ(sample.idle, 400u);

    // A file that opens but has no matching line gives zeros, unlike the ones given for a missing
    // file.
    Write("/proc/stat", "cpu0 1 2 3 4\n");
    RuxProcessorLoadSampleRead(&sample);
    EXPECT_EQ(sample.total, 0u);
    EXPECT_EQ(sample.idle, 0u);
}

// Load is 100 minus the rounded idle share of the interval. In the first row idle grows by 150 and
// total by 200, so (15000 + 100) / 200 = 75 and the load is 25. Equal totals would divide by zero,
// so the later sample is then used alone: 300 of 1000 idle gives 70.
TEST(RuxProcessorLoad, BetweenSamples)
{
    struct Row
    {
        RuxProcessorLoadSample earlier;
        RuxProcessorLoadSample later;
        unsigned percent;
    };
    // Fields: idle, total.
    const Row rows[] = {
        {{800, 1000}, {950, 1200}, 25},  // 100 - (15000 + 100) / 200
        {{0, 0}, {0, 0}, 0},
        {{300, 1000}, {300, 1000}, 70},  // equal totals: the share since boot
        {{0, 0}, {1, 3}, 67},            // rounded: 100 - (100 + 1) / 3
        {{800, 1000}, {800, 1200}, 100},
        {{800, 1000}, {1000, 1100}, 0},  // idle ran ahead of total: clamped, not wrapped
    };
    for (const Row& row : rows)
    {
        RuxProcessorLoadSample copy;
        RuxProcessorLoadSampleConstructCopy(&copy, &row.later);
        EXPECT_EQ(RuxProcessorLoadSampleGetLoad(&row.earlier, &copy), row.percent)
            << row.earlier.idle << "/" << row.earlier.total << " -> " << row.later.idle << "/"
            << row.later.total;
    }
}

// The signature holds the model in bits 4-7, the family in 8-11, the extended model in 16-19 and
// the extended family in 20-27. For 0x000906EA that is 9 * 16 + 14 = 0x9E; for 0x00800F11 the
// family is 15 + 8 = 23. One signature appears under three vendors because the vendor changes both
// the model rule and the generation.
TEST(RuxProcessorCpuid, SignatureDecoding)
{
    using namespace rux::processor;
    struct Row
    {
        uint32_t signature;
        unsigned vendor;
        unsigned family;
        unsigned model;
        unsigned generation;
    };
    const Row rows[] = {
        {0x000206A7, RUX_PROCESSOR_VENDOR_INTEL, 6, 0x2A, 19},  // extended model 2, model 0xA
        {0x000006F6, RUX_PROCESSOR_VENDOR_INTEL, 6, 0x0F, 16},
        {0x000906EA, RUX_PROCESSOR_VENDOR_INTEL, 6, 0x9E, 19},
        {0x00000F29, RUX_PROCESSOR_VENDOR_INTEL, 15, 0x02, 17},
        {0x00000480, RUX_PROCESSOR_VENDOR_INTEL, 4, 0x08, 6},
        {0x000106C2, RUX_PROCESSOR_VENDOR_INTEL, 6, 0x1C, 18},
        {0x000206D7, RUX_PROCESSOR_VENDOR_INTEL, 6, 0x2D, 19},
        {0x00050654, RUX_PROCESSOR_VENDOR_INTEL, 6, 0x55, 0},   // not in the table
        {0x00100F00, RUX_PROCESSOR_VENDOR_INTEL, 16, 0x00, 0},  // extended family set
        {0x00800F11, RUX_PROCESSOR_VENDOR_AMD, 23, 0x01, 0},    // family 15 + 8
        {0x000206A7, RUX_PROCESSOR_VENDOR_AMD, 6, 0x0A, 0},     // AMD below 15 ignores extensions
        {0x000206A7, RUX_PROCESSOR_VENDOR_OTHER, 6, 0x2A, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << std::hex << row.signature << " vendor " << row.vendor);
        EXPECT_EQ(FamilyFromSignature(row.signature, row.vendor), row.family);
        EXPECT_EQ(ModelFromSignature(row.signature, row.vendor), row.model);
        EXPECT_EQ(MicroarchitectureFromSignature(row.signature, row.vendor), row.generation);
    }
}

TEST(RuxProcessorCpuid, VendorAndNames)
{
    using rux::processor::VendorFromRegisters;
    // Packs four characters in memory order, which is how CPUID lays the vendor text out in its
    // registers on a little-endian processor.
    auto word = [](const char* four)
    {
        uint32_t value;
        std::memcpy(&value, four, 4);
        return value;
    };
    EXPECT_EQ(VendorFromRegisters(word("Genu"), word("ineI"), word("ntel")),
              unsigned{RUX_PROCESSOR_VENDOR_INTEL});
    EXPECT_EQ(VendorFromRegisters(word("Auth"), word("enti"), word("cAMD")),
              unsigned{RUX_PROCESSOR_VENDOR_AMD});
    EXPECT_EQ(VendorFromRegisters(word("Hygo"), word("nGen"), word("uine")),
              unsigned{RUX_PROCESSOR_VENDOR_OTHER});
    // Codes 0 and 37 lie just outside the name table, and 36 is its last entry.
    EXPECT_STREQ(RuxProcessorMicroarchitectureGetString(0), "Unknown");
    EXPECT_STREQ(RuxProcessorMicroarchitectureGetString(19), "Intel Core i3/i5/i7");
    EXPECT_STREQ(RuxProcessorMicroarchitectureGetString(20), "Intel Xeon MP");
    EXPECT_STREQ(RuxProcessorMicroarchitectureGetString(36), "Apple A8");
    EXPECT_STREQ(RuxProcessorMicroarchitectureGetString(37), "Unknown");
}

TEST(RuxProcessorCpuid, BrandStringLosesLeadingBlanks)
{
    char raw[48];
    std::memset(raw, 0, sizeof raw);
    std::memcpy(raw, "       Intel(R) Core(TM) i7-3770 CPU @ 3.40GHz", 47);
    std::memset(raw, ' ', 7);
    // Blanks and letters now fill all 48 bytes, so raw has no terminator and the function must add
    // its own.
    std::memset(raw + 7, 'x', 41);  // 41 significant characters after seven blanks
    char out[RUX_PROCESSOR_BRAND_STRING_SIZE];
    rux::processor::BrandFromRaw(raw, out);
    EXPECT_EQ(std::strlen(out), 41u);
    EXPECT_EQ(out[0], 'x');

    // Copies 16 characters and the terminator; the old x bytes behind it must not show up in the
    // result.
    std::memcpy(raw, "Intel(R) Xeon(R)", 17);  // no blanks, NUL inside
    rux::processor::BrandFromRaw(raw, out);
    EXPECT_STREQ(out, "Intel(R) Xeon(R)");
}

// AVX2 counts only where the processor has it and the operating system saves the YMM halves.
TEST(RuxProcessorCpuid, Avx2NeedsLeaf7AndTheYmmState)
{
    // Bits 1 and 2 of XCR0 stand for the SSE and YMM state, and both are needed: 0x7 and 0xE7 have
    // them, 0x3 lacks bit 2 and 0x5 lacks bit 1. The inverted masks set every other bit, so a test
    // of the wrong bit would be noticed.
    const uint32_t osxsave = 1u << 27, avx2 = 1u << 5;
    const struct
    {
        const char* name;
        unsigned maxLeaf;
        uint32_t ecx, ebx;
        uint64_t xcr0;
        bool usable;
    } cases[] = {
        {"all present", 7, osxsave, avx2, 0x7, true},
        {"more leaves, other bits set", 0x16, osxsave | 1, avx2 | 0x8, 0xE7, true},
        {"no leaf 7", 6, osxsave, avx2, 0x7, false},
        {"leaf 7 without AVX2", 7, osxsave, ~avx2, 0x7, false},
        {"no OSXSAVE", 7, ~osxsave, avx2, 0x7, false},
        {"YMM state not saved", 7, osxsave, avx2, 0x3, false},
        {"SSE state not saved", 7, osxsave, avx2, 0x5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rux::processor::Avx2Usable(c.maxLeaf, c.ecx, c.ebx, c.xcr0), c.usable) << c.name;
}

// The real processor, checked against the compiler's own feature probe.
TEST(RuxProcessorCpuid, RealProcessorFeatures)
{
    __builtin_cpu_init();
    EXPECT_TRUE(RuxProcessorHasSse());
    EXPECT_TRUE(RuxProcessorHasSse2());  // every x86-64 processor
    EXPECT_EQ(RuxProcessorHasSse3(), __builtin_cpu_supports("sse3") != 0);
    EXPECT_EQ(RuxProcessorHasSsse3(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(RuxProcessorHasSse41(), __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(RuxProcessorHasSse42(), __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ(RuxProcessorHasAes(), __builtin_cpu_supports("aes") != 0);
    // libgcc's probe also asks XGETBV whether the YMM state is saved.
    EXPECT_EQ(RuxProcessorHasAvx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(RuxProcessorGetArchitecture(), 2u);
    const bool intel = __builtin_cpu_is("intel");
    const bool amd = __builtin_cpu_is("amd");
    EXPECT_EQ(RuxProcessorGetVendor(), intel ? RUX_PROCESSOR_VENDOR_INTEL
                                       : amd ? RUX_PROCESSOR_VENDOR_AMD
                                             : RUX_PROCESSOR_VENDOR_OTHER);
    // An Intel processor may have any code, or 0 when its signature is not in the table, so only
    // the other vendors have a value to expect.
    if (!intel)
    {
        EXPECT_EQ(RuxProcessorGetMicroarchitecture(), 0u);
    }
    char brand[RUX_PROCESSOR_BRAND_STRING_SIZE];
    if (RuxProcessorGetBrandString(brand))
    {
        EXPECT_LE(std::strlen(brand), 48u);
        EXPECT_NE(brand[0], ' ');
    }
}
}  // namespace
