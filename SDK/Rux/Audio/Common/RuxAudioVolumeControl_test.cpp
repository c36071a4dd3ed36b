/*
 * Checks the level and scaling functions against hand-worked cases, the logarithm, sox's own
 * statistics and each other. The vector scaler is compared with the one-sample version, which
 * serves as its reference. The sox test is skipped where sox is not installed; the others need no
 * outside program.
 */
#include "RuxAudioVolumeControl.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "RuxAudioTestSignals.h"

namespace
{
TEST(RuxAudioVolumeControl, LinearToDb)
{
    // Rounding makes neighbouring table entries equal at the low end, and the highest index wins:
    // 2 is the entry for both 2 and 3, so a power of 2 reads -93, not -94.
    const struct
    {
        int32_t power;
        int32_t db;
    } cases[] = {{0, -96},        {-5, -96},        {1, -95},         {2, -93},        {1000, -66},
                 {999999999, -7}, {1000000000, -6}, {2147483647, -5}, {1073741824, -6}};
    for (const auto& c : cases) EXPECT_EQ(RuxAudioLinearToDb(c.power), c.db) << c.power;
    // Against the logarithm: -96 + floor(10 log10 p), where the table's rounding to whole numbers
    // cannot move a threshold across p.
    for (int64_t wide = 1001; wide <= 2147483647; wide = wide * 3 + 1)
    {
        const auto p = static_cast<int32_t>(wide);
        const double db = 10 * std::log10(static_cast<double>(p));
        // Powers within 0.05 dB of a whole step are left out, as the floor could fall on either
        // side there.
        if (std::fabs(db - std::round(db)) > 0.05)
        {
            EXPECT_EQ(RuxAudioLinearToDb(p), -96 + static_cast<int32_t>(std::floor(db))) << p;
        }
    }
}

TEST(RuxAudioVolumeControl, LoudestChannelWins)
{
    // The first channel is silent and the second has a mean square of 1000000. A mean over both
    // channels would give 500000, so the test tells the loudest channel from an average.
    std::vector<int16_t> block(2 * 160);
    for (size_t f = 0; f < 160; ++f) block[2 * f + 1] = 1000;
    EXPECT_EQ(RuxVolumeAdjustGetVolume(block.data(), 320, 2, false), 1000000);
    EXPECT_EQ(RuxVolumeAdjustGetVolume(block.data(), 320, 2, true), -36);
    // A leftover sample beyond the last whole frame is ignored.
    block.push_back(32767);
    EXPECT_EQ(RuxVolumeAdjustGetVolume(block.data(), 321, 2, false), 1000000);
    const int16_t fullScale[] = {-32768, -32768};
    EXPECT_EQ(RuxVolumeAdjustGetVolume(fullScale, 2, 1, false), 1073741824);
}

TEST(RuxAudioVolumeControlDeathTest, NoWholeFrameIsFatal)
{
    // One sample over two channels makes no whole frame, so the count is 0 and the assertion must
    // end the process.
    const int16_t one = 5;
    EXPECT_DEATH(RuxVolumeAdjustGetVolume(&one, 1, 2, true), "sampleNum");
}

// Makes the signal with sox, runs sox's stats over it and answers the RMS level it prints, or NAN
// when a run fails or the line is absent. Dither is switched off (-D) so that no noise is added to
// the quiet signals.
double SoxRmsDb(const std::vector<std::string>& synth, uint32_t rate)
{
    const std::string path = SignalPath("level.raw");
    std::vector<std::string> make = {"sox", "-D", "-n",   "-r", std::to_string(rate), "-c",
                                     "1",   "-b", "16",   "-e", "signed-integer",     "-t",
                                     "raw", path, "synth"};
    make.insert(make.end(), synth.begin(), synth.end());
    const std::string log = SignalPath("stats.log");
    const bool made = RunProgram(make, log) == 0 &&
                      RunProgram({"sox", "-t", "raw", "-r", std::to_string(rate), "-c", "1", "-b",
                                  "16", "-e", "signed-integer", path, "-n", "stats"},
                                 log) == 0;
    const std::string text = ReadFileText(log);
    // Both files are removed before the result is looked at, so a failed run leaves none behind.
    std::remove(log.c_str());
    std::remove(path.c_str());
    if (!made)
        return NAN;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("RMS lev dB", 0) == 0)
            return std::stod(line.substr(10));
    }
    return NAN;
}

// Our level of a sox-made signal is sox's own RMS level (0 dB = full-scale square) less 6 dB.
TEST(RuxAudioVolumeControl, LevelAgreesWithSoxStats)
{
    if (!HaveSox())
        GTEST_SKIP() << "sox is not installed (tools/install-deps.sh installs it)";
    const std::vector<std::vector<std::string>> signals = {
        {"1", "sine", "1000"},
        {"1", "sine", "440", "vol", "0.5"},
        {"1", "sine", "1000", "vol", "0.01"},
        {"1", "square", "1000"},
        {"1", "square", "300", "vol", "0.05"},
        {"1", "sine", "3000", "vol", "0.001"},
    };
    for (const auto& synth : signals)
    {
        SCOPED_TRACE(synth[1] + " " + synth[2] + (synth.size() > 4 ? " vol " + synth[4] : ""));
        const double soxDb = SoxRmsDb(synth, 16000);
        ASSERT_FALSE(std::isnan(soxDb));
        const std::vector<int16_t> samples = SoxSynth(16000, synth);
        ASSERT_EQ(samples.size(), 16000u);
        const int32_t ours = RuxVolumeAdjustGetVolume(
            samples.data(), static_cast<uint32_t>(samples.size()), 1, true);
        // A full-scale square has a power of 2^30, about 90.3 dB, so the exact offset from sox is
        // about -5.7. Ours is rounded down to a whole dB, which puts it between 0.7 below and 0.3
        // above the expected value, within the tolerance of 1.
        EXPECT_NEAR(ours, soxDb - 6, 1.0);
    }
}

TEST(RuxAudioVolumeControl, ScaleSamples)
{
    // Negative results show truncation toward zero: -99 x 99 / 100 is -98.01 and gives -98. 100 x
    // 32767 / 100 is exactly 32767, the largest value that needs no saturation.
    const struct
    {
        int16_t sample;
        int32_t percent;
        int16_t scaled;
    } cases[] = {{20000, 200, 32767}, {-20000, 200, -32768}, {-3, 50, -1},  {3, 50, 1},
                 {12345, 100, 12345}, {-32768, 100, -32768}, {777, 0, 0},   {1, 32767, 327},
                 {-1, 32767, -327},   {100, 32767, 32767},   {-99, 99, -98}};
    for (const auto& c : cases)
    {
        // One lane of a vector block and one of the tail.
        std::vector<int16_t> block(9, c.sample);
        // Source and destination are the same array here, which the function allows.
        RuxAudioScaleSamples(block.data(), block.data(), 9, c.percent);
        EXPECT_EQ(block[0], c.scaled) << c.sample << " x " << c.percent;
        EXPECT_EQ(block[8], c.scaled) << c.sample << " x " << c.percent;
        int16_t one = c.sample;
        RuxAudioScaleSamplesEach(&one, &one, 1, c.percent);
        EXPECT_EQ(one, c.scaled) << c.sample << " x " << c.percent;
    }
}

TEST(RuxAudioVolumeControl, VectorAndEachAgree)
{
    std::mt19937 random(37);
    std::vector<int16_t> source(40), vector(40), each(40);
    for (int32_t percent = 0; percent <= 32767; ++percent)
    {
        // The cast keeps the low 16 bits, so samples cover the whole range.
        for (auto& s : source) s = static_cast<int16_t>(random());
        // Lengths 0 to 40 cover none to five vector blocks with every possible tail of 0 to 7
        // samples.
        for (uint32_t length = 0; length <= 40; ++length)
        {
            RuxAudioScaleSamples(source.data(), vector.data(), length, percent);
            RuxAudioScaleSamplesEach(source.data(), each.data(), length, percent);
            ASSERT_TRUE(std::equal(vector.begin(), vector.begin() + length, each.begin()))
                << "percent " << percent << " length " << length;
        }
    }
    // Every length with extreme samples at the percents where rounding could differ.
    for (uint32_t length = 0; length <= 40; ++length)
    {
        for (int32_t percent : {1, 99, 100, 101, 199, 32767})
        {
            // Samples alternate close to both limits: 32767, -32767, 32765, -32765 and so on. At
            // 100 percent they must come back unchanged, while at 101 the first would be 33094 and
            // has to saturate.
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = static_cast<int16_t>(i % 2 ? -32768 + static_cast<int>(i)
                                                       : 32767 - static_cast<int>(i));
            RuxAudioScaleSamples(source.data(), vector.data(), length, percent);
            RuxAudioScaleSamplesEach(source.data(), each.data(), length, percent);
            ASSERT_TRUE(std::equal(vector.begin(), vector.begin() + length, each.begin()))
                << "percent " << percent << " length " << length;
        }
    }
}
}  // namespace
