/*
 * Exercises the real-signal FFT through its public calls: known spectra, round trips, refused
 * lengths, failed allocations and an independent reference. Tables come from the fixture's test
 * allocator, whose counts of live blocks and bad frees show after destruction whether the memory
 * went back. Refusals are also checked by counting the logged message. The reference test writes
 * random signals to files, has a Python script transform them and reads the numbers back in the
 * same order of lengths.
 */
#include "RuxAudioRFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioTestSignals.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace
{
class RuxAudioRFFTTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RuxAudioCommonInitialize(); }
    static void TearDownTestSuite() { RuxAudioCommonUninitialize(); }

    // googletest builds a new fixture object for each test, so these counts start afresh and one
    // test's leak cannot show up in another.
    RuxTestAllocator allocator;
};

// The same n and seed give the same samples, and AgreesWithNumpy relies on this: it builds each
// signal once for the file and again for the transform.
std::vector<float> RandomSignal(uint32_t n, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::vector<float> x(n);
    for (float& v : x) v = value(engine);
    return x;
}

TEST_F(RuxAudioRFFTTest, TwoPointsAreSumAndDifference)
{
    RuxAudioRFFT fft;
    ASSERT_EQ(RuxAudioRFFTConstruct(&fft, 2, allocator.get()), &fft);
    for (bool scaling : {false, true})
    {
        RuxAudioRFFTSetForwardScaling(&fft, scaling);
        // Forward scaling multiplies by 1/N, here 1/2: the sum 3 + (-7) = -4 becomes -2 and the
        // difference 3 - (-7) = 10 becomes 5.
        const float f = scaling ? 0.5f : 1.0f;
        const float x[2] = {3.0f, -7.0f};
        float out[2];
        ASSERT_TRUE(RuxAudioRFFTForwardTransform(&fft, x, 2, out));
        EXPECT_FLOAT_EQ(out[0], (3.0f - 7.0f) * f);
        EXPECT_FLOAT_EQ(out[1], (3.0f + 7.0f) * f);
        const float packed[2] = {5.0f, 1.0f};
        ASSERT_TRUE(RuxAudioRFFTInverseTransform(&fft, packed, 2, out));
        // The inverse halves only when the forward does not, so 5 + 1 = 6 comes back as 3 or stays
        // 6.
        const float g = scaling ? 1.0f : 0.5f;
        EXPECT_FLOAT_EQ(out[0], 6.0f * g);
        EXPECT_FLOAT_EQ(out[1], 4.0f * g);
    }
    RuxAudioRFFTDestruct(&fft);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST_F(RuxAudioRFFTTest, ConstantAndImpulseGiveTheirBins)
{
    for (uint32_t n : {4u, 16u, 256u, 4096u})
        for (bool scaling : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "N " << n << " scaling " << scaling);
            RuxAudioRFFT fft;
            ASSERT_EQ(RuxAudioRFFTConstruct(&fft, n, allocator.get()), &fft);
            RuxAudioRFFTSetForwardScaling(&fft, scaling);
            const float f = scaling ? 1.0f / static_cast<float>(n) : 1.0f;
            std::vector<float> constant(n, 2.5f), out(n);
            ASSERT_TRUE(RuxAudioRFFTForwardTransform(&fft, constant.data(), n, out.data()));
            // The tolerance follows the size of the bin: for N = 4096 without scaling the bin is
            // 10240 and may be off by about 0.1.
            EXPECT_NEAR(out[0], static_cast<float>(n) * 2.5f * f, 1e-5 * n * 2.5 * f);
            for (uint32_t i = 1; i < n; ++i) ASSERT_NEAR(out[i], 0.0f, 1e-4f) << i;
            std::vector<float> impulse(n, 0.0f);
            impulse[0] = 1.0f;
            ASSERT_TRUE(RuxAudioRFFTForwardTransform(&fft, impulse.data(), n, out.data()));
            // Real parts at 0, the odd positions and N - 1; imaginary parts at the even ones.
            EXPECT_FLOAT_EQ(out[0], f);
            EXPECT_FLOAT_EQ(out[n - 1], f);
            for (uint32_t k = 1; k < n / 2; ++k)
            {
                ASSERT_FLOAT_EQ(out[2 * k - 1], f) << k;
                ASSERT_FLOAT_EQ(out[2 * k], 0.0f) << k;
            }
            RuxAudioRFFTDestruct(&fft);
        }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// Every length, both scalings, separate arrays and one array.
TEST_F(RuxAudioRFFTTest, InverseOfForwardReturnsTheInput)
{
    for (uint32_t n = 2; n <= 4096; n *= 2)
        for (bool scaling : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "N " << n << " scaling " << scaling);
            RuxAudioRFFT fft;
            ASSERT_EQ(RuxAudioRFFTConstruct(&fft, n, allocator.get()), &fft);
            RuxAudioRFFTSetForwardScaling(&fft, scaling);
            const std::vector<float> x = RandomSignal(n, n);
            std::vector<float> spectrum(n), back(n);
            ASSERT_TRUE(RuxAudioRFFTForwardTransform(&fft, x.data(), n, spectrum.data()));
            ASSERT_TRUE(RuxAudioRFFTInverseTransform(&fft, spectrum.data(), n, back.data()));
            std::vector<float> inPlace = x;
            ASSERT_TRUE(RuxAudioRFFTForwardTransform(&fft, inPlace.data(), n, inPlace.data()));
            // Exact equality, not a tolerance: working in place has to give the same arithmetic as
            // separate arrays, so a value overwritten before it was read would show here.
            EXPECT_EQ(inPlace, spectrum);
            ASSERT_TRUE(RuxAudioRFFTInverseTransform(&fft, inPlace.data(), n, inPlace.data()));
            EXPECT_EQ(inPlace, back);
            // Single-precision rounding grows with log2 N stages over values up to 1000.
            const float tolerance = 1000.0f * 1e-6f * static_cast<float>(std::log2(n) + 1);
            // The tolerance is 0.002 for N = 2 and 0.013 for N = 4096.
            for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(back[i], x[i], tolerance) << i;
            RuxAudioRFFTDestruct(&fft);
        }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST_F(RuxAudioRFFTTest, RefusesLengthsItCannotTransform)
{
    // 4100 lies under the 4192 limit and fails only for its shape, while 8192 is a power of two
    // and fails only for its size, so the messages tell the two checks apart.
    const struct
    {
        uint32_t length;
        const char* message;
    } cases[] = {
        {4100, "input length should be a power of 2"},
        {8192, "input length should be less than or equal to 4192"},
        {3, "input length should be a power of 2"},
        {0, "input length should be at least 2"},
        {1, "input length should be at least 2"},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        RuxAudioRFFT fft;
        // Garbage goes in first, so the zero fields checked below must have been written by the
        // failing constructor.
        std::memset(&fft, 0xa5, sizeof(fft));
        EXPECT_EQ(RuxAudioRFFTConstruct(&fft, c.length, allocator.get()), nullptr) << c.length;
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, c.message), 1u) << c.length;
        EXPECT_EQ(fft.length, 0u);
        EXPECT_EQ(fft.bitReverse, nullptr);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST_F(RuxAudioRFFTTest, WrongLengthLeavesTheOutputUntouched)
{
    RuxAudioRFFT fft;
    ASSERT_EQ(RuxAudioRFFTConstruct(&fft, 64, allocator.get()), &fft);
    // Signal and output hold 128 floats, as many as the longest length tried.
    const std::vector<float> x = RandomSignal(128, 1);
    for (uint32_t length : {32u, 63u, 65u, 128u})
    {
        LogCapture log;
        std::vector<float> out(128, 42.0f);
        EXPECT_FALSE(RuxAudioRFFTForwardTransform(&fft, x.data(), length, out.data()));
        EXPECT_FALSE(RuxAudioRFFTInverseTransform(&fft, x.data(), length, out.data()));
        EXPECT_EQ(out, std::vector<float>(128, 42.0f));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "input length and fft length don't match."), 2u);
    }
    RuxAudioRFFTDestruct(&fft);
}

// Every allocation of the constructor in turn fails; nothing may be left over or freed wrongly.
TEST_F(RuxAudioRFFTTest, AllocationFailuresLeaveNothing)
{
    RuxAudioRFFT fft;
    ASSERT_EQ(RuxAudioRFFTConstruct(&fft, 64, allocator.get()), &fft);
    RuxAudioRFFTDestruct(&fft);
    // A successful run is counted first, so that the loop can reach each allocation; 64 = 2^6
    // gives six stages and 17 allocations in all.
    const size_t allocations = allocator.sizes().size();
    // Two index tables, two table arrays, the split tables, and six stage tables per direction.
    EXPECT_EQ(allocations, 5u + 2u * 6u);
    for (size_t k = 1; k <= allocations; ++k)
    {
        allocator.failOnce(static_cast<long>(k));
        EXPECT_EQ(RuxAudioRFFTConstruct(&fft, 64, allocator.get()), nullptr) << k;
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
    }
    EXPECT_EQ(allocator.badFrees(), 0u);
}

// numpy's double-precision FFT, repacked, is the independent reference.
TEST_F(RuxAudioRFFTTest, AgreesWithNumpy)
{
    // Tries the interpreter and numpy in one command; if either is missing the output differs and
    // the test is skipped, not failed.
    if (CommandOutput("/usr/bin/python3 -c 'import numpy; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-numpy is not installed (tools/install-deps.sh installs it)";
    // One interpreter for the three lengths: the files are written first.
    const uint32_t lengths[] = {256, 512, 1024};
    std::string command = "for f in";
    std::vector<std::string> paths;
    for (uint32_t n : lengths)
    {
        const std::vector<float> x = RandomSignal(n, 7 * n);
        paths.push_back(SignalPath("rfft" + std::to_string(n) + ".f32"));
        FILE* file = std::fopen(paths.back().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(x.data(), sizeof(float), n, file), n);
        std::fclose(file);
        command += " " + paths.back();
    }
    std::istringstream answer(CommandOutput(command + "; do /usr/bin/python3 " +
                                            RuxTestPath(RUX_AUDIO_TOOLS_DIR "/rfft_reference.py") +
                                            " $f; done"));
    // Removed before the checks, because a failed ASSERT leaves the test at once and would leave
    // the files behind.
    for (const std::string& path : paths) std::remove(path.c_str());
    for (uint32_t n : lengths)
    {
        SCOPED_TRACE(n);
        std::vector<double> reference(n);
        // The stream holds the three spectra one after another, 256 + 512 + 1024 numbers; if the
        // script printed too few, the extraction fails here.
        for (double& v : reference) ASSERT_TRUE(answer >> v);
        const std::vector<float> x = RandomSignal(n, 7 * n);
        RuxAudioRFFT fft;
        ASSERT_EQ(RuxAudioRFFTConstruct(&fft, n, allocator.get()), &fft);
        std::vector<float> out(n);
        ASSERT_TRUE(RuxAudioRFFTForwardTransform(&fft, x.data(), n, out.data()));
        RuxAudioRFFTDestruct(&fft);
        double largest = 0;
        // The tolerance is taken from the largest bin, since rounding errors from strong bins
        // reach weak ones, which could not meet a bound relative to their own size.
        for (double v : reference) largest = std::max(largest, std::fabs(v));
        for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], reference[i], 1e-5 * largest) << i;
    }
}

}  // namespace
