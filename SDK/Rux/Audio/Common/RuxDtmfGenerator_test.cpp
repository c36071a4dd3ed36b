/*
 * Checks the generator sample by sample against the same phase arithmetic, then independently by
 * measuring its spectrum and by running an external decoder. Most cases queue keys through the
 * fixture, pull blocks while the generator is active and compare tone, trailing silence and the
 * active flag. Others cover queue growth during playback, failed allocation and two threads
 * sharing one generator. The fixture's teardown also checks that the queue's memory was given
 * back.
 */
#include "RuxDtmfGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioTestSignals.h"
#include "RuxChildProcess.h"
#include "RuxTestAllocator.h"

namespace
{
// The keypad read row by row: key k has the low frequency of row k / 4 and the high one of column
// k % 4. The order differs from the generator's own tables, so entries cannot be compared by
// index.
const char kKeys[] = "123A456B789C*0#D";
const double kLowHz[] = {697, 697, 697, 697, 770, 770, 770, 770,
                         852, 852, 852, 852, 941, 941, 941, 941};
const double kHighHz[] = {1209, 1336, 1477, 1633, 1209, 1336, 1477, 1633,
                          1209, 1336, 1477, 1633, 1209, 1336, 1477, 1633};

class Generator : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(RuxDtmfGeneratorConstruct(&gen_, alloc_.get()), &gen_); }
    void TearDown() override
    {
        // The queue's storage is released here, so the allocator's counts are only meaningful
        // afterwards.
        RuxDtmfGeneratorDestruct(&gen_);
        EXPECT_EQ(alloc_.liveBlocks(), 0u);
        EXPECT_EQ(alloc_.badFrees(), 0u);
    }
    // Blocks of `block` instants until the generator has nothing more, at most `limit` blocks.
    std::vector<int16_t> Render(uint32_t block, uint32_t rate, size_t limit)
    {
        std::vector<int16_t> all;
        std::vector<int16_t> samples(block);
        // The limit keeps an endless tone from looping forever. Whole blocks are appended, so the
        // result includes the silence after a tone's end.
        for (size_t i = 0; i < limit && RuxDtmfGeneratorIsActive(&gen_); ++i)
        {
            EXPECT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, samples.data(), block, rate, 1));
            all.insert(all.end(), samples.begin(), samples.end());
        }
        return all;
    }
    RuxTestAllocator alloc_;
    RuxDtmfGenerator gen_;
};

// The tone as the key's two phases would make it, phases from 0 at `start`.
int16_t Expected(uint32_t lowHz, uint32_t highHz, uint32_t rate, uint32_t n)
{
    const auto lowInc = static_cast<uint32_t>((uint64_t{lowHz} << 32) / rate);
    const auto highInc = static_cast<uint32_t>((uint64_t{highHz} << 32) / rate);
    // The product wraps modulo 2^32 just as n separate additions of the step do, so it gives the
    // generator's phase at instant n without replaying the earlier ones.
    const int32_t high = RuxDtmfGeneratorSine(highInc * n);
    const int32_t low = RuxDtmfGeneratorSine(lowInc * n);
    return static_cast<int16_t>(((high * 8099) >> 15) + ((low * 6434) >> 15));
}

TEST(RuxDtmfGeneratorSine, WithinThreeOfTheSine)
{
    // The counter has 64 bits because a 32-bit one could never reach the bound. Each step moves
    // the upper 16 bits by 3, and 21845 steps land exactly on 2^32 - 1, the last phase.
    for (uint64_t p = 0; p < (uint64_t{1} << 32); p += 65537 * 3)
    {
        // The sine reads the upper 16 bits of the phase.
        const double ideal = 32767 * std::sin(2 * M_PI * static_cast<double>(p >> 16) / 65536.0);
        ASSERT_NEAR(RuxDtmfGeneratorSine(static_cast<uint32_t>(p)), ideal, 3.0) << p;
    }
    EXPECT_EQ(RuxDtmfGeneratorSine(0), 0);
    EXPECT_EQ(RuxDtmfGeneratorSine(0x80000000u), 0);
}

TEST_F(Generator, FiveBlocksOfTheKeyThenInactive)
{
    EXPECT_FALSE(RuxDtmfGeneratorIsActive(&gen_));
    // 100 ms at 8 instants per ms are 800, exactly five blocks of 160. The flag must therefore
    // drop with the fifth block, with no silent block after it.
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '5', 100, 8000));
    EXPECT_TRUE(RuxDtmfGeneratorIsActive(&gen_));
    std::vector<int16_t> block(160);
    for (uint32_t b = 0; b < 5; ++b)
    {
        ASSERT_TRUE(RuxDtmfGeneratorIsActive(&gen_)) << b;
        ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 160, 8000, 1));
        for (uint32_t i = 0; i < 160; ++i)
            ASSERT_EQ(block[i], Expected(770, 1336, 8000, b * 160 + i)) << b << " " << i;
    }
    EXPECT_FALSE(RuxDtmfGeneratorIsActive(&gen_));
    // A value the generator would not leave by chance, to show that a refused call writes nothing.
    block.assign(160, 77);
    EXPECT_FALSE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 160, 8000, 1));
    EXPECT_EQ(block, std::vector<int16_t>(160, 77));  // untouched
}

TEST_F(Generator, ToneEndsInsideTheBlockAndTheNextKeyWaits)
{
    // 30 ms are 240 instants, which leaves 80 of the 320 to be zeroed. The buffer starts at 5 so
    // that skipped samples would show.
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '#', 30, 8000));
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, 'b', 20, 8000));
    std::vector<int16_t> block(320, 5);
    ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 320, 8000, 1));
    for (uint32_t i = 0; i < 240; ++i) ASSERT_EQ(block[i], Expected(941, 1477, 8000, i)) << i;
    for (uint32_t i = 240; i < 320; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_TRUE(RuxDtmfGeneratorIsActive(&gen_));
    // The second key (lower case b = B) starts at the next block with phases from 0.
    ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 320, 8000, 1));
    for (uint32_t i = 0; i < 160; ++i) ASSERT_EQ(block[i], Expected(770, 1633, 8000, i)) << i;
    for (uint32_t i = 160; i < 320; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_FALSE(RuxDtmfGeneratorIsActive(&gen_));
}

TEST_F(Generator, UnknownKeysPlaySilenceAndStereoRepeatsTheValue)
{
    // 'x' lies above the key table and lasts 320 instants, two blocks; the quote lies below it and
    // lasts one. That makes three silent blocks before '0' is heard.
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, 'x', 20, 16000));
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '"', 10, 16000));  // below the table's range
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '0', 10, 16000));
    std::vector<int16_t> stereo(2 * 160, 9);
    for (int b = 0; b < 3; ++b)
    {
        ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, stereo.data(), 160, 16000, 2));
        EXPECT_EQ(stereo, std::vector<int16_t>(320, 0)) << b;
    }
    ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, stereo.data(), 160, 16000, 2));
    for (uint32_t i = 0; i < 160; ++i)
    {
        ASSERT_EQ(stereo[2 * i], Expected(941, 1336, 16000, i)) << i;
        ASSERT_EQ(stereo[2 * i + 1], stereo[2 * i]) << i;
    }
    EXPECT_FALSE(RuxDtmfGeneratorIsActive(&gen_));
}

TEST_F(Generator, DurationCountsWholeMillisecondsOfSamples)
{
    // 44100 Hz: 44 instants per ms, so 10 ms are 440 instants.
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '1', 10, 44100));
    // 440 instants need five blocks of 100, and the last is filled up with 60 zeros.
    EXPECT_EQ(Render(100, 44100, 100).size(), 500u);
    std::vector<int16_t> block(441);
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '1', 10, 44100));
    // The block is one instant longer than the tone: 439 is its last sample and 440 the first of
    // silence.
    ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 441, 44100, 1));
    EXPECT_NE(block[439], 0);
    EXPECT_EQ(block[440], 0);
}

TEST_F(Generator, EndlessToneUntilStop)
{
    ASSERT_TRUE(RuxDtmfGeneratorStartTone(&gen_, '9'));
    std::vector<int16_t> block(160);
    for (uint32_t b = 0; b < 200; ++b)
    {
        ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 160, 8000, 1));
        // One sample per block is enough to catch a lost or repeated instant, since its expected
        // phase depends on all 160 x b instants before it.
        ASSERT_EQ(block[17], Expected(852, 1477, 8000, b * 160 + 17)) << b;
    }
    EXPECT_TRUE(RuxDtmfGeneratorIsActive(&gen_));
    // Keys queued behind it wait for the stop, which drops them too.
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '1', 10, 8000));
    // The endless tone would keep '1' waiting forever; after the stop neither of them is left to
    // play.
    RuxDtmfGeneratorStop(&gen_);
    EXPECT_FALSE(RuxDtmfGeneratorIsActive(&gen_));
    EXPECT_FALSE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 160, 8000, 1));
}

TEST_F(Generator, QueueGrowingWhileATonePlays)
{
    // The playing tone is the queue's front; growing the queue past its first storage moves it.
    ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '1', 20, 8000));
    std::vector<int16_t> block(80);
    // Plays half of the tone's 160 instants, so it is still current while the pushes below move
    // the queue.
    ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 80, 8000, 1));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, '2', 10, 8000));
    ASSERT_TRUE(RuxDtmfGeneratorGetSamples(&gen_, block.data(), 80, 8000, 1));
    // Instants 80 to 159 of '1' must follow, which proves that the playing tone was found again
    // with its count and phases intact.
    for (uint32_t i = 0; i < 80; ++i) ASSERT_EQ(block[i], Expected(697, 1209, 8000, 80 + i)) << i;
    // Each '2' lasts 80 instants and fills one block, so 100 keys give 100 blocks.
    EXPECT_EQ(Render(80, 8000, 1000).size(), 100u * 80);
}

TEST_F(Generator, QueueThatCannotGrowReportsFalse)
{
    // The empty queue needs storage for its first tone, so both kinds of tone fail and the flag
    // must stay down.
    alloc_.failAfter(0);
    EXPECT_FALSE(RuxDtmfGeneratorPlayTone(&gen_, '1', 10, 8000));
    EXPECT_FALSE(RuxDtmfGeneratorStartTone(&gen_, '1'));
    EXPECT_FALSE(RuxDtmfGeneratorIsActive(&gen_));
    alloc_.failAfter(-1);
}

TEST_F(Generator, KeysFromOneThreadWhileAnotherGenerates)
{
    std::thread keys(
        [this]
        {
            for (int i = 0; i < 200; ++i)
            {
                RuxDtmfGeneratorPlayTone(&gen_, kKeys[i % 16], 10, 8000);
                // Stops after keys 50, 100, 150 and 200. The last action of the thread is thus a
                // stop, which makes the final state the same however the threads interleave.
                if (i % 50 == 49)
                    RuxDtmfGeneratorStop(&gen_);
            }
        });
    std::vector<int16_t> block(80);
    // The result is ignored because a stop may empty the queue between reading the flag and asking
    // for the block.
    for (int i = 0; i < 2000; ++i)
        if (RuxDtmfGeneratorIsActive(&gen_))
            RuxDtmfGeneratorGetSamples(&gen_, block.data(), 80, 8000, 1);
    // Joined before the fixture destroys the generator, which the thread still uses.
    keys.join();
    Render(80, 8000, 1000);
    EXPECT_FALSE(RuxDtmfGeneratorIsActive(&gen_));
}

// Goertzel amplitude of a whole-numbered frequency over n samples from start.
double Goertzel(const std::vector<int16_t>& s, size_t start, size_t n, double hz, double rate)
{
    // The recursion resonates at hz and keeps just its last two states. A sine of amplitude A on a
    // bin ends with magnitude A x n / 2, which the factor 2 / n in the return turns back into A.
    const double c = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0;
    double s2 = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double v = s[start + i] + c * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    return 2 * std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(n);
}

TEST_F(Generator, GoertzelFindsEachKeysPair)
{
    // One second per key: 1 Hz bins, so every Q.23 frequency sits on a bin.
    for (int k = 0; k < 16; ++k)
    {
        ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, kKeys[k], 1000, 8000));
        const std::vector<int16_t> s = Render(160, 8000, 100);
        ASSERT_EQ(s.size(), 8000u);
        double bestLow = 0, lowHz = 0, bestHigh = 0, highHz = 0;
        // The sweep is split at 1100 Hz, between the highest low tone, 941, and the lowest high
        // one, 1209, so each half finds one peak.
        for (double hz = 600; hz <= 1800; hz += 1)
        {
            const double a = Goertzel(s, 0, 8000, hz, 8000);
            if (hz < 1100 && a > bestLow)
                bestLow = a, lowHz = hz;
            if (hz >= 1100 && a > bestHigh)
                bestHigh = a, highHz = hz;
        }
        EXPECT_NEAR(lowHz, kLowHz[k], kLowHz[k] * 0.01) << kKeys[k];
        EXPECT_NEAR(highHz, kHighHz[k], kHighHz[k] * 0.01) << kKeys[k];
        // The levels follow from the mixing weights: 6434 / 32768 is about -14.1 dB and 8099 /
        // 32768 about -12.1 dB.
        EXPECT_NEAR(20 * std::log10(bestLow / 32768), -14.1, 0.2) << kKeys[k];
        EXPECT_NEAR(20 * std::log10(bestHigh / 32768), -12.1, 0.2) << kKeys[k];
    }
}

TEST_F(Generator, MultimonDecodesTheKeypad)
{
    if (!HaveSox() || !HaveProgram("multimon-ng"))
        GTEST_SKIP() << "sox or multimon-ng missing";
    for (int k = 0; k < 16; ++k)
    {
        ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, kKeys[k], 100, 8000));
        // A space is not a key, so it plays 100 ms of silence that separates one digit from the
        // next. Each pair makes 800 + 800 = 1600 samples.
        ASSERT_TRUE(RuxDtmfGeneratorPlayTone(&gen_, ' ', 100, 8000));
    }
    const std::vector<int16_t> s = Render(160, 8000, 1000);
    ASSERT_EQ(s.size(), 16u * 1600);
    const std::string raw = SignalPath("dtmf8k.raw");
    const std::string resampled = SignalPath("dtmf22k.raw");
    const std::string log = SignalPath("dtmf.log");
    {
        FILE* f = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(s.data(), 2, s.size(), f), s.size());
        std::fclose(f);
    }
    // multimon-ng reads raw input as 16-bit mono at 22050 Hz, so the 8000 Hz signal is resampled
    // first.
    ASSERT_EQ(
        RunProgram(
            {"sox", "-D",     "-t", "raw", "-r", "8000",  "-e", "signed-integer", "-b", "16", "-c",
             "1",   raw,      "-t", "raw", "-r", "22050", "-e", "signed-integer", "-b", "16", "-c",
             "1",   resampled},
            log),
        0)
        << ReadFileText(log);
    ASSERT_EQ(RunProgram({"multimon-ng", "-q", "-a", "DTMF", "-t", "raw", resampled}, log), 0)
        << ReadFileText(log);
    std::string decoded;
    const std::string text = ReadFileText(log);
    // The decoder prints the key after the six characters of "DTMF: ", so at + 6 picks it. Joined
    // in order, the keys must spell the whole keypad, with none missed or reported twice.
    for (size_t at = text.find("DTMF: "); at != std::string::npos; at = text.find("DTMF: ", at + 1))
        decoded += text[at + 6];
    EXPECT_EQ(decoded, kKeys) << text;
    std::remove(raw.c_str());
    std::remove(resampled.c_str());
    std::remove(log.c_str());
}
}  // namespace
