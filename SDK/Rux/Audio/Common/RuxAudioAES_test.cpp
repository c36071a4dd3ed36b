#include "RuxAudioAES.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioEchoSignals.h"
#include "RuxAudioVad.h"
#include "RuxTestAllocator.h"

namespace
{
class RuxAudioAesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RuxAudioCommonInitialize(); }
    static void TearDownTestSuite() { RuxAudioCommonUninitialize(); }

    // A suppressor for 40 ms frames with 50 ms maximum delay, switched on; destructed with the
    // test.
    RuxAudioAES* Make(uint32_t rate, uint32_t frame = 0, uint32_t maxDelay = 0, bool on = true)
    {
        auto a = std::make_unique<RuxAudioAES>();
        if (!RuxAudioAESConstruct(a.get(), frame ? frame : rate * 40 / 1000, rate,
                                  maxDelay ? maxDelay : rate * 50 / 1000, allocator.get()))
            return nullptr;
        if (on)
            RuxAudioAesSetAesOn(a.get());
        made.push_back(std::move(a));
        return made.back().get();
    }
    void TearDown() override
    {
        for (auto& a : made) RuxAudioAESDestruct(a.get());
        made.clear();
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }

    RuxTestAllocator allocator;
    std::vector<std::unique_ptr<RuxAudioAES>> made;
};

// Delivers one 10 ms reference block with flag `flag`.
void Reference(RuxAudioAES* a, const int16_t* samples, int32_t flag, uint32_t rate = 0,
               uint32_t count = 0)
{
    int32_t speech = flag, voiced = flag, activity = flag;
    RuxAudioAESUpdateReferenceInformation(a, samples, count ? count : a->blockLength, &speech,
                                          &voiced, &activity, 1, rate ? rate : a->rate, 1);
}

// Runs a scene frame by frame: before each microphone frame the reference of the same 40 ms goes
// in as 10 ms blocks. Answers the output; onFrame sees the suppressor after each frame.
template <typename OnFrame>
std::vector<int16_t> RunScene(RuxAudioAES* a, const std::vector<int16_t>& far,
                              const std::vector<int32_t>& farFlags, const std::vector<int16_t>& mic,
                              const std::vector<int32_t>& micFlags, size_t frames, OnFrame onFrame)
{
    const size_t f = a->frameLength, l = a->blockLength, s = a->blocks;
    const size_t length = far.size() / f * f;
    std::vector<int16_t> out(frames * f);
    for (size_t i = 0; i < frames; ++i)
    {
        const size_t at = i * f % length, block = at / l;
        for (size_t j = 0; j < s; ++j)
            Reference(a, &far[at + j * l], farFlags[(block + j) % farFlags.size()]);
        int32_t speech[RUX_AUDIO_AES_MAX_BLOCKS], voiced[RUX_AUDIO_AES_MAX_BLOCKS],
            activity[RUX_AUDIO_AES_MAX_BLOCKS];
        for (size_t j = 0; j < s; ++j)
            speech[j] = voiced[j] = activity[j] = micFlags[(block + j) % micFlags.size()];
        RuxAudioAESRunEchoSuppressor(a, &mic[at], speech, voiced, activity, &out[i * f]);
        onFrame(i);
    }
    return out;
}

// Microphone flags as a voice activity detector would give them: any block above -45 dBFS.
std::vector<int32_t> LevelFlags(const std::vector<int16_t>& s, uint32_t rate)
{
    const size_t l = rate / 100;
    std::vector<int32_t> flags;
    for (size_t at = 0; at + l <= s.size(); at += l)
        flags.push_back(LevelDbfs(s, at, l) > -45 ? 1 : 0);
    return flags;
}

std::vector<int16_t> Noise(size_t count, double amplitude, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> value(0, amplitude);
    std::vector<int16_t> out(count);
    for (int16_t& v : out) v = static_cast<int16_t>(std::clamp(value(engine), -32768.0, 32767.0));
    return out;
}

std::vector<float> Floats(const std::vector<int16_t>& s)
{
    return std::vector<float>(s.begin(), s.end());
}

// Runs a scene as the play-out thread would deliver it under load: before frame i it has handed
// over the reference up to the frame's end plus leads[i] blocks (negative: still short of it), in
// one call per delivery carrying at most the play-out detector's decisions. Answers the output.
std::vector<int16_t> RunSceneDelivered(RuxAudioAES* a, const RuxEchoScene& s,
                                       const std::vector<int16_t>& mic, size_t frames,
                                       const std::vector<int32_t>& leads)
{
    const size_t f = a->frameLength, l = a->blockLength, blocks = a->blocks;
    const size_t sceneBlocks = s.far.size() / f * f / l;
    const std::vector<int32_t> micFlags = LevelFlags(mic, a->rate);
    std::vector<int16_t> out(frames * f), delivery;
    size_t delivered = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        const int64_t due = static_cast<int64_t>((i + 1) * blocks) + leads[i % leads.size()];
        int32_t speech[RUX_AUDIO_VAD_FLAG_CAPACITY], voiced[RUX_AUDIO_VAD_FLAG_CAPACITY],
            activity[RUX_AUDIO_VAD_FLAG_CAPACITY];
        uint32_t flags = 0;
        delivery.clear();
        for (; static_cast<int64_t>(delivered) < due; ++delivered)
        {
            const size_t b = delivered % sceneBlocks;
            delivery.insert(delivery.end(), s.far.begin() + static_cast<long>(b * l),
                            s.far.begin() + static_cast<long>((b + 1) * l));
            if (flags < RUX_AUDIO_VAD_FLAG_CAPACITY)
                speech[flags] = voiced[flags] = activity[flags] = s.farFlags[b], ++flags;
        }
        if (!delivery.empty())
            RuxAudioAESUpdateReferenceInformation(a, delivery.data(),
                                                  static_cast<uint32_t>(delivery.size()), speech,
                                                  voiced, activity, flags, a->rate, 1);
        const size_t at = i * f % (sceneBlocks * l), block = at / l;
        for (size_t j = 0; j < blocks; ++j)
            speech[j] = voiced[j] = activity[j] = micFlags[block + j];
        RuxAudioAESRunEchoSuppressor(a, &mic[at], speech, voiced, activity, &out[i * f]);
    }
    return out;
}

// The share of the near end's voice that survives while the loudspeaker plays speech. Over the
// 20 ms blocks where both the clean voice and the far end lie above -40 dBFS, the output (one
// 10 ms block later) is compared with the voice itself; a block is kept within 6 dB of it.
struct NearEndShare
{
    size_t blocks = 0;
    double kept = 0;      // share of the blocks kept
    double energyDb = 0;  // output energy over voice energy, all those blocks together
};

NearEndShare NearEndDuringFarSpeech(const RuxEchoScene& s, const std::vector<int16_t>& out,
                                    uint32_t rate)
{
    const size_t l = rate / 100, span = 2 * l;
    NearEndShare share;
    size_t kept = 0;
    double voice = 0, heard = 0;
    for (size_t at = 0; at + span + l <= out.size() && at + span <= s.near.size(); at += span)
    {
        if (LevelDbfs(s.near, at, span) < -40 || LevelDbfs(s.far, at, span) < -40)
            continue;
        double v = 0, h = 0;
        for (size_t i = 0; i < span; ++i)
        {
            v += static_cast<double>(s.near[at + i]) * s.near[at + i];
            h += static_cast<double>(out[at + l + i]) * out[at + l + i];
        }
        ++share.blocks;
        kept += 10 * std::log10((h + 1) / (v + 1)) > -6 ? 1 : 0;
        voice += v;
        heard += h;
    }
    share.kept = share.blocks ? static_cast<double>(kept) / static_cast<double>(share.blocks) : 0;
    share.energyDb = 10 * std::log10((heard + 1) / (voice + 1));
    return share;
}

TEST_F(RuxAudioAesTest, ConstructionDerivesSizesAndRefusesWhatItCannotHold)
{
    struct Case
    {
        uint32_t frame, rate, maxDelay;
        bool made;
        uint32_t block, blocks, fft, bands;
    };
    const Case cases[] = {
        {640, 16000, 800, true, 160, 4, 512, 48},
        {1280, 32000, 1600, true, 320, 4, 1024, 64},
        {1280, 12000, 1600, false, 0, 0, 0, 0},  // not a supported rate
        {8 * 160, 16000, 800, true, 160, 8, 512, 48},
        {9 * 160, 16000, 800, false, 0, 0, 0, 0},   // the work areas hold eight blocks
        {100, 16000, 800, false, 0, 0, 0, 0},       // less than a block
        {882, 22050, 1102, true, 220, 4, 512, 48},  // 40 ms: four whole blocks and a tail
        {1764, 44100, 2205, true, 441, 4, 1024, 64},
    };
    for (const Case& c : cases)
    {
        RuxAudioAES* a = Make(c.rate, c.frame, c.maxDelay, false);
        ASSERT_EQ(a != nullptr, c.made) << c.rate << " " << c.frame;
        if (!a)
            continue;
        EXPECT_EQ(a->blockLength, c.block);
        EXPECT_EQ(a->blocks, c.blocks);
        EXPECT_EQ(a->fftLength, c.fft);
        EXPECT_EQ(a->halfLength, c.fft / 2);
        EXPECT_EQ(a->bandCount, c.bands);
        EXPECT_EQ(a->ringLength, c.maxDelay + 25 * c.frame);
        EXPECT_EQ(a->nr.bandHigh[c.bands - 1], c.fft / 2);
        EXPECT_FALSE(RuxAudioAesIsAesOn(a));
    }
    // Every allocation failure leaves nothing behind.
    for (long k = 1;; ++k)
    {
        RuxTestAllocator sweep;
        RuxAudioAES a;
        sweep.failOnce(k);
        if (RuxAudioAESConstruct(&a, 640, 16000, 800, sweep.get()))
        {
            RuxAudioAESDestruct(&a);
            EXPECT_EQ(sweep.liveBlocks(), 0u);
            break;
        }
        ASSERT_EQ(sweep.liveBlocks(), 0u) << "failure " << k;
        ASSERT_EQ(sweep.badFrees(), 0u);
    }
}

TEST_F(RuxAudioAesTest, ReferenceRingStartsWithSilenceAheadOfTheReference)
{
    RuxAudioAES* a = Make(16000, 640, 800);
    ASSERT_NE(a, nullptr);
    auto check = [&]
    {
        EXPECT_EQ(a->referenceWritePos, 800u + 160u);
        EXPECT_EQ(a->referenceReadPos, 0u);
        for (uint32_t i = 0; i < a->ringLength; ++i) ASSERT_EQ(a->referenceRing[i], 0.0f) << i;
    };
    check();
    const std::vector<int16_t> loud = Noise(160, 3000, 1);
    for (int i = 0; i < 10; ++i) Reference(a, loud.data(), 1);
    EXPECT_EQ(a->referenceWritePos, 960u + 1600u);
    EXPECT_EQ(a->referenceRing[960], static_cast<float>(loud[0]));
    RuxAudioAESReset(a, 2);
    check();
}

TEST_F(RuxAudioAesTest, ReferenceIsConvertedToTheSuppressorRateAndStereoGivesItsFirstChannel)
{
    RuxAudioAES* a = Make(32000);
    ASSERT_NE(a, nullptr);
    struct Step
    {
        uint32_t rate, count;
        bool rebuilt;
    };
    // 48 kHz rebuilds the converter, 44.1 kHz again, 32 kHz passes unconverted.
    const Step steps[] = {{48000, 480, true},
                          {48000, 480, false},
                          {44100, 441, true},
                          {32000, 320, false},
                          {44100, 441, false}};
    for (const Step& step : steps)
    {
        const std::vector<int16_t> block = Noise(step.count, 2000, step.count);
        const uint32_t before = a->referenceWritePos;
        const size_t allocations = allocator.sizes().size();
        Reference(a, block.data(), 0, step.rate, step.count);
        EXPECT_EQ(allocator.sizes().size() > allocations, step.rebuilt) << step.rate;
        const uint32_t appended = a->referenceWritePos - before;
        EXPECT_NEAR(appended, 320.0, 2.0) << step.rate;
        if (step.rate == 32000)
        {
            EXPECT_EQ(a->referenceInputRate, 44100u);
            for (uint32_t i = 0; i < 320; ++i)
                ASSERT_EQ(a->referenceRing[before + i], static_cast<float>(block[i]));
        }
        else
            EXPECT_EQ(a->referenceInputRate, step.rate);
    }

    RuxAudioAES* b = Make(16000);
    ASSERT_NE(b, nullptr);
    std::vector<int16_t> stereo(320);
    for (int i = 0; i < 160; ++i)
        stereo[2 * i] = static_cast<int16_t>(i * 10), stereo[2 * i + 1] = -7;
    int32_t speech = 0, voiced = 0, activity = 0;
    const uint32_t before = b->referenceWritePos;
    RuxAudioAESUpdateReferenceInformation(b, stereo.data(), 320, &speech, &voiced, &activity, 1,
                                          16000, 2);
    ASSERT_EQ(b->referenceWritePos, before + 160);
    for (uint32_t i = 0; i < 160; ++i) EXPECT_EQ(b->referenceRing[before + i], i * 10.0f);

    // Once the estimation runs, a reference block may carry more blocks than flags (the others
    // count as silent) and may be as long as 20 frames: the decimated store takes it in steps.
    int16_t frame[640] = {};
    int32_t f4[4] = {}, v4[4] = {}, a4[4] = {};
    RuxAudioAESRunEchoSuppressor(b, frame, f4, v4, a4, frame);
    const std::vector<int16_t> two = Noise(320, 2000, 9);
    RuxAudioAESUpdateReferenceInformation(b, two.data(), 320, &speech, &voiced, &activity, 1, 16000,
                                          1);
    const std::vector<int16_t> longest = Noise(20 * 640 - 1, 2000, 10);
    const int32_t blocksBefore = b->spkInfo->spkFrameIdx;
    RuxAudioAESUpdateReferenceInformation(b, longest.data(), static_cast<uint32_t>(longest.size()),
                                          &speech, &voiced, &activity, 1, 16000, 1);
    EXPECT_EQ(b->spkInfo->spkFrameIdx - blocksBefore, 79);
    EXPECT_LT(b->spkInfo->store.dsIdx, 2800);
    int32_t history[16];
    RuxAudioAesGetLatestSpeakerVadInfo(b, history, 16);
    RuxAudioAesGetLatestSpeakerVadInfo(b, history, 600);  // does not fit: logged, nothing copied
    const uint32_t before2 = b->referenceWritePos;

    // A block longer than 20 frames after conversion is refused whole.
    const std::vector<int16_t> huge(20 * 640 + 1, 100);
    const uint32_t flagsBefore = b->flagWriteIdx;
    RuxAudioAESUpdateReferenceInformation(b, huge.data(), static_cast<uint32_t>(huge.size()),
                                          &speech, &voiced, &activity, 1, 16000, 1);
    EXPECT_EQ(b->referenceWritePos, before2);
    EXPECT_EQ(b->flagWriteIdx, flagsBefore);
}

TEST_F(RuxAudioAesTest, SwitchStreamCountAndEchoLevel)
{
    RuxAudioAES* a = Make(16000, 0, 0, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RuxAudioAesGetEchoLevel(a), -99);
    RuxAudioAesRemoveStream(a);
    EXPECT_EQ(RuxAudioAesGetStreamNum(a), 0u);
    RuxAudioAesAddStream(a);
    RuxAudioAesAddStream(a);
    RuxAudioAesRemoveStream(a);
    EXPECT_EQ(RuxAudioAesGetStreamNum(a), 1u);
    RuxAudioAesSetStreamNum(a, 5);
    EXPECT_EQ(RuxAudioAesGetStreamNum(a), 5u);

    RuxAudioAesSetAesOn(a);
    EXPECT_TRUE(RuxAudioAesIsAesOn(a));
    a->micInfo->couplingFactor = 0.5f;
    a->micInfo->couplingUpdates = 6;
    EXPECT_EQ(RuxAudioAesGetEchoLevel(a), -80);
    a->micInfo->couplingUpdates = 7;
    EXPECT_EQ(RuxAudioAesGetEchoLevel(a), -3);  // 10 log10(0.5) = -3.01
    RuxAudioAesSetAesOff(a);
    EXPECT_FALSE(RuxAudioAesIsAesOn(a));
    EXPECT_EQ(RuxAudioAesGetEchoLevel(a), -99);

    EXPECT_EQ(RuxAudioAesGetEchoLevel(nullptr), -99);
    EXPECT_FALSE(RuxAudioAesIsAesOn(nullptr));
    EXPECT_EQ(RuxAudioAesGetStreamNum(nullptr), 0u);
    int32_t flags[4] = {};
    int16_t frame[640] = {};
    EXPECT_EQ(RuxAudioAESRunEchoSuppressor(a, nullptr, flags, flags, flags, frame), 0u);
}

TEST_F(RuxAudioAesTest, NearEndOnlyNeedsMicrophoneSpeechAfterThreeHundredMsOfSpeakerSilence)
{
    RuxAudioAES* a = Make(16000);
    ASSERT_NE(a, nullptr);
    const std::vector<int16_t> quiet(640, 0);
    std::vector<int16_t> out(640);
    auto frame = [&](int32_t speech)
    {
        int32_t s[4] = {0, speech, 0, 0}, v[4] = {}, act[4] = {};
        RuxAudioAESRunEchoSuppressor(a, quiet.data(), s, v, act, out.data());
        return a->nearEndOnly;
    };
    const std::vector<int16_t> silent(160, 0);
    Reference(a, silent.data(), 1);  // speaker active
    for (int i = 0; i < 29; ++i) Reference(a, silent.data(), 0);
    EXPECT_FALSE(frame(1)) << "speaker active 300 ms ago";
    Reference(a, silent.data(), 0);
    EXPECT_FALSE(frame(0)) << "no microphone speech";
    EXPECT_TRUE(frame(1));
}

// A micInfo and spkInfo pair at 16 kHz, driven frame by frame.
class RuxAudioAesDelayTest : public RuxAudioAesTest
{
protected:
    void SetUp() override
    {
        ASSERT_NE(RuxAppCapturerAudioInfoConstruct(&mic, 16000, 160, allocator.get()), nullptr);
        ASSERT_NE(RuxAppRendererAudioInfoConstruct(&spk, 16000, allocator.get()), nullptr);
    }
    void TearDown() override
    {
        RuxAppCapturerAudioInfoDestruct(&mic);
        RuxAppRendererAudioInfoDestruct(&spk);
        RuxAudioAesTest::TearDown();
    }
    void Frame()
    {
        const std::vector<int16_t> samples = Noise(640, 300, seed++);
        int32_t speech[4] = {}, voiced[4] = {}, activity[4] = {}, adaptation[4] = {};
        float gains[4] = {1, 1, 1, 1};
        RuxAudioAesFrameAnalysis f = {};
        f.speech = speech;
        f.voiced = voiced;
        f.activity = activity;
        f.blocks = 4;
        f.noisePower = 1e9f;
        f.frame = samples.data();
        f.frameLength = 640;
        f.echoLikely = true;
        f.floorGains = gains;
        f.adaptation = adaptation;
        RuxAppCapturerAudioInfoDelayEstimationUpdate(&mic, &spk, &f);
    }
    void ReferenceBlocks(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const std::vector<int16_t> samples = Noise(160, 300, seed++);
            int32_t speech = 0, voiced = 0, activity = 0;
            RuxAppRendererAudioInfoUpdate(&spk, &speech, &voiced, &activity, 1, samples.data(), 160,
                                          160);
        }
    }
    // Starts the estimation, then runs the frames up to micFrameIdx 104 with `delivered`
    // reference blocks after the anchor frame.
    void RunToFirstDriftCheck(int delivered)
    {
        Frame();  // starts the estimation
        for (int frame = 0; frame < 26; ++frame)
        {
            Frame();
            const int n = std::min(4, delivered);
            ReferenceBlocks(n);
            delivered -= n;
        }
        ReferenceBlocks(delivered);
        ASSERT_EQ(mic.micFrameIdx, 104);
    }

    RuxAppCapturerAudioInfo mic;
    RuxAppRendererAudioInfo spk;
    uint32_t seed = 1;
};

TEST_F(RuxAudioAesDelayTest, ReferenceThatStopsGetsBlocksFilledAtOnce)
{
    RunToFirstDriftCheck(97);
    const int32_t before = spk.spkFrameIdx - mic.firstSpkFrameIdx;
    ASSERT_EQ(before, 97);
    Frame();  // drift (104 + 4 - 4) - 97 = 7: 7 - 4 blocks filled
    EXPECT_EQ(spk.spkFrameIdx - mic.firstSpkFrameIdx, 100);
    EXPECT_EQ(spk.skipCount, 0);
}

TEST_F(RuxAudioAesDelayTest, ReferenceAheadSetsTheSkipCountAndDropsBlocks)
{
    RunToFirstDriftCheck(110);
    Frame();  // drift 104 - 110 = -6
    EXPECT_EQ(spk.skipCount, 2);
    const int32_t at = spk.spkFrameIdx;
    ReferenceBlocks(1);
    ReferenceBlocks(1);
    EXPECT_EQ(spk.spkFrameIdx, at);
    EXPECT_EQ(spk.skipCount, 0);
    ReferenceBlocks(1);
    EXPECT_EQ(spk.spkFrameIdx, at + 1);
}

// The play-out thread hands over whatever the sound server has room for, often several blocks at
// once: such a delivery pays the blocks owed and keeps the rest. The count stops at zero; below it,
// the next drift check would fill in more blocks than the drift.
TEST_F(RuxAudioAesDelayTest, DeliveryOfSeveralBlocksDropsOnlyTheBlocksOwed)
{
    RunToFirstDriftCheck(110);
    Frame();  // drift -6: two blocks owed
    ASSERT_EQ(spk.skipCount, 2);
    const int32_t at = spk.spkFrameIdx;
    const std::vector<int16_t> samples = Noise(640, 300, seed++);
    int32_t speech[4] = {1, 0, 1, 1}, voiced[4] = {}, activity[4] = {};
    RuxAppRendererAudioInfoUpdate(&spk, speech, voiced, activity, 4, samples.data(), 640, 160);
    EXPECT_EQ(spk.skipCount, 0);
    ASSERT_EQ(spk.spkFrameIdx, at + 2);
    const int32_t h = spk.spkVadCntIdx;
    EXPECT_EQ(spk.history.speech[h - 2], 1) << "the delivery's third block";
    EXPECT_EQ(spk.history.speech[h - 1], 1) << "its fourth";
}

TEST_F(RuxAudioAesDelayTest, DecimatedStoreMovesDownAndKeepsTheNewestSamples)
{
    bool moved = false;
    for (int update = 0; update < 40; ++update)
    {
        const int32_t before = mic.store.dsIdx;
        const std::vector<int16_t> snapshot(mic.store.ds + before - 1200, mic.store.ds + before);
        const std::vector<int16_t> samples = Noise(640, 3000, seed++);
        RuxAppCapturerAudioInfoXCorrUpdate_(&mic, samples.data(), 640);  // 80 decimated samples
        ASSERT_LT(mic.store.dsIdx, 2800);
        if (before + 80 < 2800)
        {
            ASSERT_EQ(mic.store.dsIdx, before + 80);
            continue;
        }
        moved = true;
        ASSERT_EQ(mic.store.dsIdx, before + 80 - 1600);
        // The newest 1200 are the 80 just appended and the 1120 before them, moved down by 1600.
        ASSERT_GE(mic.store.dsIdx, 1200);
        for (int32_t i = 0; i < 1120; ++i)
            ASSERT_EQ(mic.store.ds[before - 1600 - 1120 + i], snapshot[80 + i]) << i;
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(mic.store.dsCount, 40 * 80);
}

TEST_F(RuxAudioAesDelayTest, DelayHistogramCountsOnlyConfidentResultsInRange)
{
    // Not confident: the estimate (50 ms) is where the fine search starts, nothing is counted.
    EXPECT_EQ(RuxAppCapturerAudioInfoCoarseResult(&mic, 0.59f, 240), 100);
    EXPECT_EQ(mic.coarseDelays.count, 0);
    EXPECT_EQ(mic.coarseDelays.estimateMs, 50);
    EXPECT_EQ(RuxAppCapturerAudioInfoCoarseResult(&mic, 0.6f, 240), 240);
    EXPECT_EQ(mic.coarseDelays.count, 1);
    EXPECT_EQ(mic.coarseDelays.estimateMs, 120);
    const struct
    {
        int32_t ms;
        bool counted;
    } delays[] = {{49, false}, {50, true}, {249, true}, {250, false}, {-3, false}};
    for (const auto& d : delays)
    {
        const int32_t count = mic.coarseDelays.count;
        RuxAppCapturerAudioInfoMicDelayEstUpdate2(&mic, d.ms);
        EXPECT_EQ(mic.coarseDelays.count, count + (d.counted ? 1 : 0)) << d.ms;
    }
}

TEST_F(RuxAudioAesDelayTest, CouplingFollowsItsUpdateRules)
{
    const RuxAudioAesCorrelations confident = {0.7f, 0.7f, 0.5f}, doubtful = {0.5f, 0.7f, 0.5f};
    struct Case
    {
        int32_t n;
        float k, x;
        bool sure;
        float expected;
        int32_t nAfter;
    };
    const Case cases[] = {
        {0, 0.1f, 0.0f, false, 0.0f, 1},  // the first candidate replaces it, even 0
        {0, 0.1f, 3.7f, false, 3.7f, 1},
        {2, 1.0f, 3.0f, false, 2.0f, 3},    // averaged with weight 0.5
        {5, 1.0f, 3.0f, true, 3.0f, 6},     // the fifth confident one replaces it
        {5, 1.0f, 3.0f, false, 1.0f, 6},    // not confident: kept, still counted below 9
        {12, 2.0f, 30.0f, true, 2.1f, 13},  // 30 / 3 >= 5: up by 5 %
        {12, 2.0f, 30.0f, false, 2.0f, 12},
        {9, 1.0f, 5.0f, true, 1.4f, 10},  // rising: weight 0.1
        {9, 3.0f, 1.0f, true, 2.0f, 10},  // falling: weight 0.5
    };
    for (const Case& c : cases)
    {
        mic.couplingFactor = c.k;
        mic.couplingUpdates = c.n;
        mic.updateWeighting = 1.0f;
        RuxAppCapturerAudioInfoEchoCouplingUpdate(&mic, c.x, c.sure ? &confident : &doubtful);
        EXPECT_FLOAT_EQ(mic.couplingFactor, c.expected) << c.n << " " << c.x;
        EXPECT_EQ(mic.couplingUpdates, c.nAfter) << c.n << " " << c.x;
    }
}

TEST_F(RuxAudioAesDelayTest, OnsetsUpdateTheCouplingOnlyAtPlausibleDelays)
{
    const RuxAudioAesCorrelations none = {};
    const struct
    {
        int32_t delay;
        bool updates;
    } cases[] = {{4, false}, {5, true}, {24, true}, {25, false}};
    for (const auto& c : cases)
    {
        RuxAppCapturerAudioInfoReset(&mic);
        RuxAudioAesMicOnset onset = {true, 1000, c.delay};
        RuxAudioAesOnset reference = {false, 99, 50, 7, 3, 12};
        float candidate = 0;
        RuxAppCapturerAudioInfoEndOnset(&mic, &onset, &reference, &candidate, 0.0f, &none, "SNR");
        EXPECT_FLOAT_EQ(candidate, 10.0f);  // 1000 / (99 + 1)
        EXPECT_FLOAT_EQ(mic.couplingFactor, c.updates ? 10.0f : 0.1f) << c.delay;
        EXPECT_EQ(mic.onsetDelays.count, c.updates ? 1 : 0) << c.delay;
        EXPECT_FALSE(onset.active);
        EXPECT_EQ(reference.holdOff, 0);
        EXPECT_EQ(reference.energy, 0u);
    }
}

TEST_F(RuxAudioAesDelayTest, LoneRaisedBlockOfAFrameIsTakenForEcho)
{
    const float lo = 0.0001f, mid = 0.01f;
    struct Case
    {
        std::vector<float> judged;
        float lastFrameLast;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {{lo, 1, lo, lo}, 1.0f, {lo, lo, lo, lo}}, {{lo, lo, mid, lo}, 1.0f, {lo, lo, lo, lo}},
        {{lo, 1, 1, lo}, 1.0f, {lo, 1, 1, lo}},    // two raised blocks
        {{lo, 1, lo, 1}, 1.0f, {lo, 1, lo, 1}},    // the last one raised
        {{1, lo, lo, lo}, 1.0f, {1, lo, lo, lo}},  // first raised, previous frame ended raised
        {{1, lo, lo, lo}, lo, {1, lo, lo, lo}},
    };
    for (const Case& c : cases)
    {
        mic.lastFrameLastGain = c.lastFrameLast;
        std::vector<float> gains = c.judged;
        RuxAppCapturerAudioInfoSettleFrameGains(&mic, c.judged.data(), gains.data(), 4);
        EXPECT_EQ(gains, c.expected);
        EXPECT_EQ(mic.lastFrameLastGain, c.expected[3]);
    }
}

TEST_F(RuxAudioAesDelayTest, NoiseFloorStartsHighAndFallsByHalves)
{
    EXPECT_EQ(mic.noiseFloor, 1000000.0f);
    RuxAppCapturerAudioInfoNoiseFloorUpdate(&mic, 1000.0f, false);
    EXPECT_FLOAT_EQ(mic.noiseFloor, 500500.0f);
    RuxAppCapturerAudioInfoNoiseFloorUpdate(&mic, 1000.0f, true);
    EXPECT_FLOAT_EQ(mic.noiseFloor, 250750.0f);
    RuxAppCapturerAudioInfoNoiseFloorUpdate(&mic, 0.0f, false);  // digital silence: no change
    EXPECT_FLOAT_EQ(mic.noiseFloor, 250750.0f);
}

// The spectral stage, block by block, on a 16 kHz suppressor.
class RuxAudioAesSpectralTest : public RuxAudioAesTest
{
protected:
    void SetUp() override
    {
        a = Make(16000);
        ASSERT_NE(a, nullptr);
    }
    void LoudReference()
    {
        const std::vector<int16_t> loud = Noise(a->ringLength, 8000, 11);
        std::copy(loud.begin(), loud.end(), a->referenceRing);
    }
    void Block(const std::vector<float>& block, int32_t adaptation, float floorGain)
    {
        int16_t out[160];
        RuxAudioAESSuppressBlock(a, block.data(), out, 0, adaptation, floorGain);
    }
    bool SpectrumIsFillNoise() const
    {
        for (uint32_t i = 1; i + 1 < a->fftLength; ++i)
            if (a->micSpectrum[i] != a->fillNoise[i])
                return false;
        return true;
    }
    RuxAudioAES* a = nullptr;
};

TEST_F(RuxAudioAesSpectralTest, DigitalSilenceChangesNoEstimateAndGivesTheFillNoise)
{
    const std::vector<float> silence(160, 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(RuxAudioAESEchoStage(a, silence.data(), 1, 0.0001f), 0.0f);
        EXPECT_TRUE(SpectrumIsFillNoise());
    }
    EXPECT_EQ(a->referenceNoiseCount, 0u);
    EXPECT_EQ(a->micNoiseCount, 0u);
    EXPECT_EQ(a->micMeanPower, 1.0f);
    for (uint32_t k = 0; k <= a->halfLength; ++k)
    {
        ASSERT_EQ(a->referenceNoise[k], 0.001f);
        ASSERT_EQ(a->micNoise[k], 0.001f);
        ASSERT_EQ(a->nr.binNoise[k], 0.0f);
    }
    EXPECT_TRUE(a->nr.firstBlock) << "the noise-reduction stage was skipped";
}

TEST_F(RuxAudioAesSpectralTest, OnlyAdaptationFlagOneMovesTheEchoPath)
{
    LoudReference();
    const std::vector<float> block = Floats(Noise(160, 2000, 3));
    for (int32_t flag : {0, -1})
    {
        Block(block, flag, 1.0f);
        for (uint32_t k = 0; k <= a->halfLength; ++k) ASSERT_EQ(a->echoPath[k], 1.0f) << flag;
    }
    Block(block, 1, 1.0f);
    int changed = 0;
    for (uint32_t k = 0; k <= a->halfLength; ++k) changed += a->echoPath[k] != 1.0f;
    EXPECT_GT(changed, 0);
}

TEST_F(RuxAudioAesSpectralTest, NearEndOnlyAndFloorOneLetEveryBinThrough)
{
    LoudReference();
    const std::vector<float> block = Floats(Noise(160, 500, 4));
    for (int i = 0; i < 3; ++i) Block(block, 0, 0.0001f);
    int suppressed = 0;
    for (uint32_t k = 2; k < a->halfLength; ++k) suppressed += a->binGains[k] < 1.0f;
    ASSERT_GT(suppressed, 0) << "a loud reference suppresses bins";

    a->nearEndOnly = true;
    RuxAudioAESEchoStage(a, block.data(), 0, 0.0001f);
    for (uint32_t k = 2; k < a->halfLength; ++k) ASSERT_EQ(a->binGains[k], 1.0f) << k;

    a->nearEndOnly = false;
    RuxAudioAESEchoStage(a, block.data(), 0, 1.0f);
    EXPECT_NEAR(a->lastResidualRatio, 1.0f, 1e-4f) << "floor 1: every applied gain is 1";
}

TEST_F(RuxAudioAesSpectralTest, SecondSuppressedBlockBecomesFillNoise)
{
    LoudReference();
    const std::vector<float> block = Floats(Noise(160, 300, 5));
    Block(block, 0, 0.0001f);
    a->lastResidualRatio = 0.5f;  // the previous block was not suppressed
    RuxAudioAESEchoStage(a, block.data(), 0, 0.0001f);
    ASSERT_GT(a->lastResidualRatio, 0.0f);
    ASSERT_LT(a->lastResidualRatio, 0.1f);
    EXPECT_FALSE(SpectrumIsFillNoise());
    Block(block, 0, 0.0001f);  // finishes that block
    RuxAudioAESEchoStage(a, block.data(), 0, 0.0001f);
    ASSERT_LT(a->lastResidualRatio, 0.1f);
    EXPECT_TRUE(SpectrumIsFillNoise());
    // A floor of 0.1 or above keeps the gain-limited block.
    RuxAudioAESEchoStage(a, block.data(), 0, 0.1f);
    EXPECT_FALSE(SpectrumIsFillNoise());
}

class RuxAudioAesSceneTest : public RuxAudioAesTest
{
protected:
    // Made on first use, once per rate and process: each test makes only the rates it runs.
    const RuxEchoScene& Scene(uint32_t rate)
    {
        const RuxEchoScene& s = SharedEchoScene(rate);
        EXPECT_TRUE(s.ok()) << "espeak-ng and sox make the echo scenes";
        return s;
    }
};

TEST_F(RuxAudioAesSceneTest, DelayConvergesOnTheEchoPathAndIgnoresOneOutlier)
{
    const RuxEchoScene& s = Scene(32000);
    ASSERT_TRUE(s.ok());
    RuxAudioAES* a = Make(32000);
    ASSERT_NE(a, nullptr);
    const std::vector<int32_t> micFlags = LevelFlags(s.mic, 32000);
    const size_t frames = s.far.size() / a->frameLength;
    int32_t estimateAtEleven = -1;
    RunScene(a, s.far, s.farFlags, s.mic, micFlags, frames,
             [&](size_t)
             {
                 if (estimateAtEleven < 0 && a->micInfo->coarseDelays.count >= 11)
                     estimateAtEleven = a->micInfo->coarseDelays.estimateMs;
             });
    ASSERT_GE(a->micInfo->coarseDelays.count, 11) << "confident coarse results";
    EXPECT_NEAR(estimateAtEleven, 120, 10);
    const int32_t settled = a->micInfo->coarseDelays.estimateMs;
    EXPECT_NEAR(settled, 120, 10);
    RuxAppCapturerAudioInfoMicDelayEstUpdate2(a->micInfo, 230);
    EXPECT_EQ(a->micInfo->coarseDelays.estimateMs, settled);
}

// Sanity bounds of the whole suppressor: ERLE after 10 s of far-end single talk, and a near end
// alone left at its level. Its double-talk figure is recorded only; the double-talk test below
// bounds the share of the near end kept.
TEST_F(RuxAudioAesSceneTest, SuppressesEchoAndLeavesTheNearEndAlone)
{
    const RuxEchoScene& s = Scene(32000);
    ASSERT_TRUE(s.ok());
    const uint32_t rate = 32000;
    RuxAudioAES* a = Make(rate);
    ASSERT_NE(a, nullptr);
    const size_t frames = s.far.size() / a->frameLength;
    // Ten seconds of far-end single talk, then the scene again: ERLE over the second pass.
    const size_t tenSeconds = frames * a->frameLength;
    const std::vector<int16_t> out =
        RunScene(a, s.far, s.farFlags, s.mic, LevelFlags(s.mic, rate), 2 * frames, [](size_t) {});
    const std::vector<int16_t> second(out.begin() + static_cast<long>(tenSeconds), out.end());
    const double erle =
        MeanErleDb(s.echo, s.mic, second, std::vector<int32_t>(s.farFlags.size(), 0), rate, 0);
    EXPECT_GE(erle, 20.0);
    RecordProperty("far_end_erle_db", std::to_string(erle));

    // Near-end single talk: the reference is silent, the output keeps the level of the input.
    RuxAudioAES* b = Make(rate);
    ASSERT_NE(b, nullptr);
    const std::vector<int16_t> silence(s.far.size(), 0);
    const std::vector<int32_t> noFlags(s.farFlags.size(), 0);
    const std::vector<int16_t> nearOut = RunScene(
        b, silence, noFlags, s.micNear, LevelFlags(s.micNear, rate), frames, [](size_t) {});
    const size_t l = rate / 100;
    double inPower = 0, outPower = 0;
    for (size_t blk = 0; blk + 1 < s.nearFlags.size() && (blk + 2) * l <= nearOut.size(); ++blk)
        if (s.nearFlags[blk])
            for (size_t i = 0; i < l; ++i)
            {
                inPower += static_cast<double>(s.micNear[blk * l + i]) * s.micNear[blk * l + i];
                outPower +=
                    static_cast<double>(nearOut[(blk + 1) * l + i]) * nearOut[(blk + 1) * l + i];
            }
    const double nearChange = 10 * std::log10(outPower / inPower);
    EXPECT_NEAR(nearChange, 0.0, 3.0);

    // Double talk: how much of the near-end voice survives while the far end speaks.
    RuxAudioAES* c = Make(rate);
    ASSERT_NE(c, nullptr);
    const std::vector<int16_t> dtOut = RunScene(
        c, s.far, s.farFlags, s.micDouble, LevelFlags(s.micDouble, rate), frames, [](size_t) {});
    double nearPower = 0, dtPower = 0;
    for (size_t blk = 0; blk + 1 < s.nearFlags.size() && (blk + 2) * l <= dtOut.size(); ++blk)
        if (s.nearFlags[blk] && s.farFlags[blk])
            for (size_t i = 0; i < l; ++i)
            {
                nearPower += static_cast<double>(s.near[blk * l + i]) * s.near[blk * l + i];
                dtPower += static_cast<double>(dtOut[(blk + 1) * l + i]) * dtOut[(blk + 1) * l + i];
            }
    const double attenuation = 10 * std::log10(nearPower / (dtPower + 1));
    RecordProperty("double_talk_attenuation_db", std::to_string(attenuation));
    std::printf(
        "far-end ERLE %.1f dB, near-end level change %.2f dB, double-talk attenuation of "
        "the near end %.1f dB\n",
        erle, nearChange, attenuation);
}

// What the far end hears of the near end while both talk, the near end's voice being known (the
// scene's clean second voice). The suppressor removes what the delayed reference can explain and
// keeps a block whole only where the microphone lies well above the expected echo (a floor gain of
// 1 wants 30 to 100 times the echo's energy), so with the scene's echo 10.5 dB below a far end as
// loud as the near end most double-talk blocks go: about an eighth is kept once the echo path is
// learnt. Without an echo path (two programs on one machine, each microphone hearing only its own
// voice) the coupling falls to nothing and the near end passes whole. A busy machine changes when
// the play-out thread delivers the reference, not what: the reference is placed by sample count, so
// one that comes in bursts, runs ahead while the capture thread stalls, or arrives after its frame
// costs the near end nothing and the echo stays suppressed. (Bursts make the drift correction drop
// and fill reference blocks; the blurred echo estimate then lets somewhat more through.) Measured
// over the second pass of the scene.
TEST_F(RuxAudioAesSceneTest, DoubleTalkKeepsItsShareOfTheNearEndWhateverTheReferenceTiming)
{
    const RuxEchoScene& s = Scene(32000);
    ASSERT_TRUE(s.ok());
    const uint32_t rate = 32000;
    std::mt19937 engine(7);
    std::vector<int32_t> bursts(200), stalls(200, 0);
    for (int32_t& lead : bursts) lead = static_cast<int32_t>(engine() % 13);  // 0 to 120 ms ahead
    for (size_t i = 0; i < stalls.size(); ++i)
        if (i % 50 >= 40 && i % 50 < 43)
            stalls[i] = static_cast<int32_t>(4 * (i % 50 - 39));  // capture stalls, catches up
    const struct
    {
        const char* timing;
        std::vector<int32_t> leads;
    } timings[] = {{"steady", {0}}, {"bursts", bursts}, {"stalls", stalls}, {"late", {-2}}};
    double steadyKept = -1;
    for (const auto& t : timings)
        for (bool echo : {true, false})
        {
            SCOPED_TRACE(std::string(t.timing) + (echo ? " with echo" : " without echo"));
            RuxAudioAES* a = Make(rate);
            ASSERT_NE(a, nullptr);
            const size_t frames = s.far.size() / a->frameLength, pass = frames * a->frameLength;
            const std::vector<int16_t>& mic = echo ? s.micDouble : s.micNear;
            const std::vector<int16_t> out = RunSceneDelivered(a, s, mic, 2 * frames, t.leads);
            const std::vector<int16_t> second(out.begin() + static_cast<long>(pass), out.end());
            const NearEndShare share = NearEndDuringFarSpeech(s, second, rate);
            ASSERT_GT(share.blocks, 100u);
            std::printf("%-6s %-13s near end kept in %.2f of %zu double-talk blocks (%.1f dB)",
                        t.timing, echo ? "with echo" : "without echo", share.kept, share.blocks,
                        share.energyDb);
            if (!echo)
            {
                std::printf("\n");
                EXPECT_GE(share.kept, 0.8);
                continue;
            }
            const double erle = MeanErleDb(s.echo, s.micDouble, second, s.nearFlags, rate, 0);
            std::printf(", ERLE %.1f dB\n", erle);
            EXPECT_GE(erle, 20.0);
            EXPECT_GE(share.kept, 0.05);
            if (steadyKept < 0)
            {
                steadyKept = share.kept;
                RecordProperty("double_talk_near_end_kept", std::to_string(share.kept));
            }
            EXPECT_GE(share.kept, steadyKept - 0.07);
        }
}

// Two programs on one machine, both microphones speaking from the start and neither hearing the
// other's loudspeaker. The suppressor starts out expecting an echo 10 dB down (coupling 0.1) and
// takes the near end's first onsets after the far end's for echo, so until two seconds of the far
// end's talk pass without the delay search finding it in the microphone, which shows there is no
// echo, most double-talk blocks go (measured: 0.83 kept over the first 14 s); from then on the
// near end passes whole.
TEST_F(RuxAudioAesSceneTest, NearEndWithoutEchoPathIsLearntWhileBothTalk)
{
    const RuxEchoScene& scene = Scene(32000);
    ASSERT_TRUE(scene.ok());
    const uint32_t rate = 32000;
    RuxEchoScene s = scene;
    // The second voice from the start: 3 s earlier, over the same noise.
    const size_t early = 3 * size_t{rate};
    for (size_t i = 0; i < s.near.size(); ++i)
    {
        const int32_t noise = scene.micNear[i] - scene.near[i];
        s.near[i] = i + early < scene.near.size() ? scene.near[i + early] : 0;
        s.micNear[i] = static_cast<int16_t>(std::clamp(s.near[i] + noise, -32768, 32767));
    }
    RuxAudioAES* a = Make(rate);
    ASSERT_NE(a, nullptr);
    const size_t frames = s.far.size() / a->frameLength, pass = frames * a->frameLength;
    const std::vector<int16_t> out = RunSceneDelivered(a, s, s.micNear, 2 * frames, {0});
    const NearEndShare first = NearEndDuringFarSpeech(
        s, std::vector<int16_t>(out.begin(), out.begin() + static_cast<long>(pass)), rate);
    const NearEndShare second = NearEndDuringFarSpeech(
        s, std::vector<int16_t>(out.begin() + static_cast<long>(pass), out.end()), rate);
    ASSERT_GT(first.blocks, 100u);
    std::printf("near end kept while learning %.2f (%.1f dB), afterwards %.2f (%.1f dB)\n",
                first.kept, first.energyDb, second.kept, second.energyDb);
    RecordProperty("learning_near_end_kept", std::to_string(first.kept));
    EXPECT_GE(first.kept, 0.1);
    EXPECT_GE(second.kept, 0.8);
}

// Two programs on one machine whose users both talk all the time, each microphone hearing only
// its own user (no echo path at all): the far end's sentences with their short pauses against the
// second voice said again and again. The near end's onsets then keep following the far end's by
// chance and the microphone is never silent while the far end talks, yet nothing the microphone
// hears correlates with the loudspeaker: the near end passes at its level, both as loud as the far
// end and 6 dB below it. Against it, the same suppressor with a real echo path (the scene's
// 120 ms, -10.5 dB) first through the same double talk, then with the far end alone: the echo is
// removed from the moment the near end stops (the first two seconds), so what the double talk
// taught it left the echo suppressed. The near end is measured over the second pass.
TEST_F(RuxAudioAesSceneTest, BothTalkingAllTheTimeWithoutEchoPathKeepTheNearEndAndEchoStaysRemoved)
{
    const RuxEchoScene& scene = Scene(32000);
    ASSERT_TRUE(scene.ok());
    const uint32_t rate = 32000;
    // The second voice alone, then said again and again with 200 ms between, over the noise.
    const size_t start = 3 * size_t{rate};
    size_t end = scene.near.size();
    while (end > start && scene.near[end - 1] == 0) --end;
    ASSERT_GT(end, start + rate);
    const std::vector<int16_t> voice(scene.near.begin() + static_cast<long>(start),
                                     scene.near.begin() + static_cast<long>(end));
    const auto talking = [&](double gainDb)
    {
        RuxEchoScene s = scene;
        const double gain = std::pow(10.0, gainDb / 20);
        const size_t period = voice.size() + rate / 5;
        for (size_t i = 0; i < s.near.size(); ++i)
        {
            const size_t at = i % period;
            s.near[i] = at < voice.size() ? static_cast<int16_t>(voice[at] * gain) : 0;
            const int32_t noise = scene.micNear[i] - scene.near[i];
            s.micNear[i] = static_cast<int16_t>(std::clamp(s.near[i] + noise, -32768, 32767));
            s.micDouble[i] = static_cast<int16_t>(
                std::clamp(int32_t{s.micNear[i]} + scene.echo[i], -32768, 32767));
        }
        s.nearFlags = SpeechBlocks(s.near, rate);
        return s;
    };
    const struct
    {
        double nearDb;
    } levels[] = {{0}, {-6}};
    for (const auto& level : levels)
    {
        SCOPED_TRACE("near end at " + std::to_string(level.nearDb) + " dB");
        const RuxEchoScene s = talking(level.nearDb);
        RuxAudioAES* a = Make(rate);
        ASSERT_NE(a, nullptr);
        const size_t frames = s.far.size() / a->frameLength, pass = frames * a->frameLength;
        const std::vector<int16_t> out = RunSceneDelivered(a, s, s.micNear, 2 * frames, {0});
        const NearEndShare second = NearEndDuringFarSpeech(
            s, std::vector<int16_t>(out.begin() + static_cast<long>(pass), out.end()), rate);
        ASSERT_GT(second.blocks, 200u);
        std::printf(
            "both talk without echo, near end at %+.0f dB: kept %.2f of %zu blocks "
            "(%.1f dB), coupling %.4f\n",
            level.nearDb, second.kept, second.blocks, second.energyDb, a->micInfo->couplingFactor);
        EXPECT_GE(second.kept, 0.9);
        EXPECT_NEAR(second.energyDb, 0.0, 3.0);
    }

    // The real echo path: double talk over the first pass, the far end alone over the second.
    const RuxEchoScene s = talking(0);
    RuxAudioAES* b = Make(rate);
    ASSERT_NE(b, nullptr);
    const size_t frames = s.far.size() / b->frameLength, pass = frames * b->frameLength;
    std::vector<int16_t> mic(s.micDouble.begin(), s.micDouble.begin() + static_cast<long>(pass));
    mic.insert(mic.end(), scene.mic.begin(), scene.mic.begin() + static_cast<long>(pass));
    RuxEchoScene twoPasses = s;
    twoPasses.far.insert(twoPasses.far.end(), s.far.begin(),
                         s.far.begin() + static_cast<long>(pass));
    twoPasses.farFlags.insert(twoPasses.farFlags.end(), s.farFlags.begin(), s.farFlags.end());
    twoPasses.far.resize(2 * pass);
    const std::vector<int16_t> out = RunSceneDelivered(b, twoPasses, mic, 2 * frames, {0});
    const NearEndShare during = NearEndDuringFarSpeech(
        s, std::vector<int16_t>(out.begin(), out.begin() + static_cast<long>(pass)), rate);
    // The first two seconds after the near end stopped.
    const std::vector<int16_t> second(out.begin() + static_cast<long>(pass),
                                      out.begin() + static_cast<long>(pass + 2 * rate));
    const double erle = MeanErleDb(scene.echo, scene.mic, second,
                                   std::vector<int32_t>(scene.farFlags.size(), 0), rate, 0);
    std::printf(
        "with the echo path: near end kept %.2f while both talk, then ERLE %.1f dB with "
        "the far end alone\n",
        during.kept, erle);
    EXPECT_GE(erle, 20.0);
}

// Two users' test microphones saying their sentences again and again without a pause, each program
// hearing only its own user (no echo path): the same sentence with another name at another pitch,
// so now and then a stretch of the far end's looks enough like the near end's a moment before to
// pass the delay search by chance, at whatever lag the two loops happen to have then. Over a minute
// at several lags between the loops the near end passes at its level once the first sentences
// are over: such chance finds, at a new lag each time, are no echo path.
TEST_F(RuxAudioAesSceneTest, TwoLoopingVoicesWithoutEchoPathKeepTheNearEndThroughChanceFinds)
{
    ASSERT_TRUE(HaveSox() && HaveEspeak()) << "espeak-ng and sox make the voices";
    const uint32_t rate = 32000;
    const auto sentence = [&](const std::string& user, int pitch)
    {
        std::vector<int16_t> out = Spoken(
            rate, {"-p", std::to_string(pitch), "-s", "160"},
            "This is " + user + " on the test microphone. One, two, three, four, five.", "loop");
        ScaleSpeechTo(out, rate, -25);
        return out;
    };
    const std::vector<int16_t> alice = sentence("alice", 70), bob = sentence("bob", 30);
    ASSERT_FALSE(alice.empty());
    ASSERT_FALSE(bob.empty());
    const size_t length = 64 * size_t{rate};
    const std::vector<int16_t> noise = PinkNoise(rate, length, -60);
    ASSERT_EQ(noise.size(), length);
    const auto looped = [&](const std::vector<int16_t>& voice, size_t lag)
    {
        std::vector<int16_t> out(length);
        for (size_t i = 0; i < length; ++i) out[i] = voice[(i + lag) % voice.size()];
        return out;
    };
    // The play-out side's detector may miss the far end's voice altogether (a high voice through
    // the narrow-band codec): its sound on the loudspeaker still shows there is no echo path.
    const struct
    {
        size_t lag;
        bool farDetected;
    } cases[] = {{0, true},
                 {rate / 10, true},
                 {rate / 2, true},
                 {3 * size_t{rate} / 2, true},
                 {2 * size_t{rate}, true},
                 {rate / 2, false}};
    for (const auto& [lag, farDetected] : cases)
    {
        SCOPED_TRACE("the far end's loop " + std::to_string(lag * 1000 / rate) + " ms ahead" +
                     (farDetected ? "" : ", its speech undetected"));
        RuxEchoScene s;
        s.rate = rate;
        s.far = looped(bob, lag);
        s.near = looped(alice, 0);
        s.micNear = MixSamples(s.near, noise);
        s.farFlags = SpeechBlocks(s.far, rate);
        if (!farDetected)
            std::fill(s.farFlags.begin(), s.farFlags.end(), 0);
        s.nearFlags = SpeechBlocks(s.near, rate);
        RuxAudioAES* a = Make(rate);
        ASSERT_NE(a, nullptr);
        const size_t frames = length / a->frameLength;
        const std::vector<int16_t> out = RunSceneDelivered(a, s, s.micNear, frames, {0});
        // From the fifth second on.
        const size_t from = 5 * size_t{rate};
        RuxEchoScene later = s;
        later.near.assign(s.near.begin() + static_cast<long>(from), s.near.end());
        later.far.assign(s.far.begin() + static_cast<long>(from), s.far.end());
        const NearEndShare share = NearEndDuringFarSpeech(
            later, std::vector<int16_t>(out.begin() + static_cast<long>(from), out.end()), rate);
        ASSERT_GT(share.blocks, 1000u);
        std::printf(
            "two looping voices, far end %zu ms ahead%s: kept %.3f of %zu blocks (%.1f dB)\n",
            lag * 1000 / rate, farDetected ? "" : " undetected", share.kept, share.blocks,
            share.energyDb);
        EXPECT_GE(share.kept, 0.95);
        EXPECT_NEAR(share.energyDb, 0.0, 2.0);
    }
}

// A call that starts with a real echo path (the scene's 120 ms, -10.5 dB) and the far end talking
// alone from its first block. The echo is removed from the first second on, and in every second
// after (ERLE of 20 dB, and hardly a block of echo with less than 15 dB taken off): the delay
// search finds the loudspeaker in the microphone long before two seconds of the far end's talk
// would show there is no echo path, so the suppressor never lets the far end's own voice back. At
// 8000 Hz (the call's rate on the road) and 32000 Hz, over the scene twice.
TEST_F(RuxAudioAesSceneTest, FarEndAloneFromTheCallsStartHasItsEchoRemovedFromTheFirstSecond)
{
    for (const uint32_t rate : {8000u, 32000u})
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const RuxEchoScene& s = Scene(rate);
        ASSERT_TRUE(s.ok());
        RuxAudioAES* a = Make(rate);
        ASSERT_NE(a, nullptr);
        const size_t frames = s.far.size() / a->frameLength, pass = frames * a->frameLength;
        const std::vector<int16_t> out = RunSceneDelivered(a, s, s.mic, 2 * frames, {0});
        const std::vector<int32_t> noNearEnd(s.farFlags.size(), 0);
        const auto twice = [&](const std::vector<int16_t>& v)
        {
            std::vector<int16_t> both(v.begin(), v.begin() + static_cast<long>(pass));
            both.insert(both.end(), v.begin(), v.begin() + static_cast<long>(pass));
            return both;
        };
        const std::vector<int16_t> echo = twice(s.echo), mic = twice(s.mic);
        const auto erle = [&](size_t from, size_t to)
        {
            const auto part = [&](const std::vector<int16_t>& v)
            {
                return std::vector<int16_t>(v.begin() + static_cast<long>(from),
                                            v.begin() + static_cast<long>(to));
            };
            return MeanErleDb(part(echo), part(mic), part(out), noNearEnd, rate, 0);
        };
        std::printf("%u Hz, far end alone from the start: ERLE/blocks of echo left by second",
                    rate);
        for (size_t second = 0; (second + 1) * rate <= out.size(); ++second)
        {
            const double e = erle(second * rate, (second + 1) * rate);
            // Blocks of echo (above -50 dBFS) with less than 15 dB taken off: the echo heard.
            size_t leaked = 0;
            const size_t l = rate / 100;
            for (size_t b = second * 100; b < (second + 1) * 100 && (b + 2) * l <= out.size(); ++b)
                if (LevelDbfs(echo, b * l, l) >= -50 &&
                    LevelDbfs(mic, b * l, l) - LevelDbfs(out, (b + 1) * l, l) < 15)
                    ++leaked;
            std::printf(" %.0f/%zu", e, leaked);
            EXPECT_GE(e, 20.0) << "second " << second;
            EXPECT_LE(leaked, 2u) << "second " << second;
        }
        std::printf(" dB\n");
    }
}

// tools/try's road from the call's first block: two programs on one machine, each test microphone
// saying its sentence again and again with a second's pause, so both users talk nearly all the
// time, and neither hears the other's loudspeaker. The near end talks from the start; the far
// end's voice reaches the loudspeaker a second later, as the call's audio comes up. The suppressor
// starts out expecting an echo and takes most double-talk blocks for it until two seconds of the
// far end's talk (its pauses between words too) pass without the delay search finding it in the
// microphone; from then on the near end passes whole. Over the far end's first five seconds at
// least half of the near end is kept, from its fourth second on all of it, at its level. At the
// call's rate on the road (8000 Hz) and at 32000 Hz.
TEST_F(RuxAudioAesSceneTest, BothTalkingFromTheCallsStartWithoutEchoPathKeepTheNearEndFromTheStart)
{
    ASSERT_TRUE(HaveSox() && HaveEspeak()) << "espeak-ng and sox make the voices";
    for (const uint32_t rate : {8000u, 32000u})
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const auto sentence = [&](const std::string& user, int pitch)
        {
            std::vector<int16_t> out =
                Spoken(rate, {"-p", std::to_string(pitch), "-s", "160"},
                       "This is " + user + " on the test microphone. One, two, three, four, five.",
                       "start" + std::to_string(rate));
            ScaleSpeechTo(out, rate, -25);
            out.resize(out.size() + rate);  // a second's pause
            return out;
        };
        const std::vector<int16_t> alice = sentence("alice", 70), bob = sentence("bob", 30);
        ASSERT_GT(alice.size(), rate);
        ASSERT_GT(bob.size(), rate);
        const size_t length = 16 * size_t{rate}, lateBy = rate;
        const std::vector<int16_t> noise = PinkNoise(rate, length, -60);
        ASSERT_EQ(noise.size(), length);
        RuxEchoScene s;
        s.rate = rate;
        s.far.assign(length, 0);
        s.near.resize(length);
        for (size_t i = 0; i < length; ++i)
        {
            if (i >= lateBy)
                s.far[i] = bob[(i - lateBy) % bob.size()];
            s.near[i] = alice[i % alice.size()];
        }
        s.micNear = MixSamples(s.near, noise);
        s.farFlags = SpeechBlocks(s.far, rate);
        s.nearFlags = SpeechBlocks(s.near, rate);
        RuxAudioAES* a = Make(rate);
        ASSERT_NE(a, nullptr);
        const std::vector<int16_t> out =
            RunSceneDelivered(a, s, s.micNear, length / a->frameLength, {0});
        // The far end's first five seconds, then what follows.
        const auto over = [&](size_t from, size_t to)
        {
            RuxEchoScene part = s;
            part.near.assign(s.near.begin() + static_cast<long>(from),
                             s.near.begin() + static_cast<long>(to));
            part.far.assign(s.far.begin() + static_cast<long>(from),
                            s.far.begin() + static_cast<long>(to));
            return NearEndDuringFarSpeech(
                part,
                std::vector<int16_t>(out.begin() + static_cast<long>(from),
                                     out.begin() + static_cast<long>(std::min(to, out.size()))),
                rate);
        };
        const size_t second = rate;
        const NearEndShare first = over(lateBy, lateBy + 5 * second);
        const NearEndShare fourthAndFifth = over(lateBy + 3 * second, lateBy + 5 * second);
        const NearEndShare later = over(lateBy + 5 * second, out.size());
        ASSERT_GT(first.blocks, 50u);
        ASSERT_GT(fourthAndFifth.blocks, 10u);
        ASSERT_GT(later.blocks, 50u);
        std::printf(
            "%u Hz, both talking from the start: near end kept %.2f of %zu blocks (%.1f dB) over "
            "the far end's first 5 s, %.2f (%.1f dB) in its fourth and fifth, %.2f (%.1f dB) "
            "afterwards\n",
            rate, first.kept, first.blocks, first.energyDb, fourthAndFifth.kept,
            fourthAndFifth.energyDb, later.kept, later.energyDb);
        EXPECT_GE(first.kept, 0.5);
        EXPECT_NEAR(first.energyDb, 0.0, 3.0);
        EXPECT_GE(fourthAndFifth.kept, 0.9);
        EXPECT_NEAR(fourthAndFifth.energyDb, 0.0, 1.0);
        EXPECT_GE(later.kept, 0.95);
        EXPECT_NEAR(later.energyDb, 0.0, 2.0);
    }
}

// At 11025, 22050 and 44100 Hz the decimation to 2000 Hz is not whole: the store counts what the
// converter delivers. A minute at 44.1 kHz still finds the 120 ms echo path.
TEST_F(RuxAudioAesSceneTest, RatesWithoutWholeDecimationRunAndFindTheDelay)
{
    const struct
    {
        uint32_t rate;
        double seconds;
    } runs[] = {{44100, 60}, {22050, 8}, {11025, 8}};
    for (const auto& run : runs)
    {
        const RuxEchoScene& s = Scene(run.rate);
        ASSERT_TRUE(s.ok());
        RuxAudioAES* a = Make(run.rate);
        ASSERT_NE(a, nullptr);
        const size_t frames = static_cast<size_t>(run.seconds * 25);
        uint32_t estimate = 0;
        RunScene(a, s.far, s.farFlags, s.mic, LevelFlags(s.mic, run.rate), frames,
                 [&](size_t)
                 { estimate = static_cast<uint32_t>(a->micInfo->coarseDelays.estimateMs); });
        // 2000 decimated samples a second, give or take the converter's fraction.
        EXPECT_NEAR(a->micInfo->store.dsCount, (frames - 1) * 80.0, 2.0) << run.rate;
        if (run.rate == 44100)
        {
            EXPECT_GE(a->micInfo->coarseDelays.count, 11);
            EXPECT_NEAR(estimate, 120u, 10u);
        }
    }
}

// The on flag is switched off and read without the suppressor's lock.
TEST_F(RuxAudioAesTest, OnFlagIsSafeToSwitchAndReadFromOtherThreads)
{
    RuxAudioAES* a = Make(16000);
    ASSERT_NE(a, nullptr);
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            while (!done.load()) RuxAudioAesGetEchoLevel(a), RuxAudioAesIsAesOn(a);
        });
    for (int i = 0; i < 200; ++i)
    {
        RuxAudioAesSetAesOff(a);
        EXPECT_FALSE(RuxAudioAesIsAesOn(a));
        RuxAudioAesSetAesOn(a);
    }
    done.store(true);
    reader.join();
    EXPECT_TRUE(RuxAudioAesIsAesOn(a));
}

// The play-out thread delivers the reference in 10 ms blocks while the capture thread runs 40 ms
// frames, for a minute of signal; each waits for the other only through the two block counts. The
// capture thread's queries see what the two threads built together: a speaker flag for each block
// of the frame, and an echo level that starts unmeasured (-80 dB) and settles on the scene's echo
// path (sox "vol 0.3": a coupling of 0.3^2, 10 log10 0.09 = -10.5 dB, answered as -10).
TEST_F(RuxAudioAesSceneTest, TwoThreadsShareTheSuppressorWithoutAllocating)
{
    const RuxEchoScene& s = Scene(32000);
    ASSERT_TRUE(s.ok());
    RuxAudioAES* a = Make(32000);
    ASSERT_NE(a, nullptr);
    const size_t allocations = allocator.sizes().size();
    const size_t frames = 60 * 25, l = a->blockLength, f = a->frameLength;
    const size_t length = s.far.size() / f * f;
    const std::vector<int32_t> micFlags = LevelFlags(s.mic, 32000);
    std::atomic<size_t> delivered{0}, processed{0};
    std::thread playout(
        [&]
        {
            for (size_t block = 0; block < frames * 4; ++block)
            {
                // The reference of a frame's 40 ms arrives before the frame and no earlier: the
                // echo
                // path is measured against a steady play-out lead.
                while (block >= (processed.load() + 1) * 4) std::this_thread::yield();
                const size_t at = block * l % length;
                Reference(a, &s.far[at], s.farFlags[at / l]);
                delivered.store(block + 1);
            }
        });
    std::vector<int16_t> out(f);
    std::vector<int32_t> levels(frames);
    std::vector<float> couplings(frames);
    uint32_t delay = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        while (delivered.load() < (i + 1) * 4) std::this_thread::yield();
        const size_t at = i * f % length, block = at / l;
        int32_t speech[4], voiced[4], activity[4];
        for (size_t j = 0; j < 4; ++j) speech[j] = voiced[j] = activity[j] = micFlags[block + j];
        delay = RuxAudioAESRunEchoSuppressor(a, &s.mic[at], speech, voiced, activity, out.data());
        int32_t aligned[4];
        uint32_t count = 0;
        RuxAudioAesGetSpeakerActivityFlags(a, aligned, &count);
        EXPECT_EQ(count, 4u);
        levels[i] = RuxAudioAesGetEchoLevel(a);
        couplings[i] = a->micInfo->couplingFactor;
        processed.store(i + 1);
    }
    playout.join();
    EXPECT_NEAR(delay, 120u, 10u);
    EXPECT_EQ(levels[0], -80) << "no coupling measured after the first frame";
    // Speech onsets now and then move the coupling for a moment; over the second half of the
    // minute the level the capture thread reads is the path's most of the time. The coupling
    // itself is checked too: its start value 0.1 would also answer -10.
    const auto median = [&](auto values)
    {
        values.erase(values.begin(), values.begin() + static_cast<long>(frames / 2));
        std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    EXPECT_EQ(median(levels), -10);
    EXPECT_NEAR(median(couplings), 0.09f, 0.005f);
    EXPECT_EQ(allocator.sizes().size(), allocations) << "nothing allocates after construction";
}

// A rate change on the capture thread while the play-out thread keeps delivering the reference:
// the suppressor is rebuilt under its own lock, keeps its lock, on flag and stream count, works at
// the new rate at once, and a refused size keeps the old state. Nothing leaks (the fixture counts).
TEST_F(RuxAudioAesTest, RateChangesRebuildTheSuppressorWhileThePlayoutThreadRuns)
{
    RuxAudioAES* a = Make(32000);
    ASSERT_NE(a, nullptr);
    RuxAudioAesSetStreamNum(a, 2);
    std::atomic<bool> playing{true};
    std::atomic<size_t> blocks{0};
    std::thread playout(
        [&]
        {
            // 10 ms of a 48 kHz tone per block, converted to whatever rate the suppressor has.
            std::vector<int16_t> tone(480);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] =
                    static_cast<int16_t>(6000 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
            while (playing.load())
            {
                Reference(a, tone.data(), 1, 48000, 480);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    const std::vector<int16_t> mic = Noise(32000, 2000, 5);
    const auto runFrames = [&](uint32_t rate)
    {
        const uint32_t f = rate * 40 / 1000;
        std::vector<int16_t> out(f);
        int32_t speech[4] = {1, 1, 1, 1}, voiced[4] = {1, 1, 1, 1}, activity[4] = {1, 1, 1, 1};
        for (int i = 0; i < 3; ++i)
        {
            const uint32_t delay =
                RuxAudioAESRunEchoSuppressor(a, mic.data(), speech, voiced, activity, out.data());
            EXPECT_GE(delay, 10u);
            EXPECT_LE(delay, 300u);
        }
    };
    for (uint32_t rate : {16000u, 32000u, 8000u, 48000u, 16000u, 32000u})
    {
        SCOPED_TRACE(rate);
        const size_t before = blocks.load();
        ASSERT_TRUE(RuxAudioAESReconfigure(a, rate * 40 / 1000, rate, rate * 50 / 1000));
        EXPECT_EQ(RuxAudioAesGetRate(a), rate);
        EXPECT_EQ(a->frameLength, rate * 40 / 1000);
        EXPECT_EQ(a->blocks, 4u);
        EXPECT_TRUE(RuxAudioAesIsAesOn(a));
        EXPECT_EQ(RuxAudioAesGetStreamNum(a), 2u);
        runFrames(rate);
        // The play-out thread went on through the rebuild.
        while (blocks.load() < before + 4) std::this_thread::yield();
    }
    // Sizes the constructor refuses leave the working state alone.
    EXPECT_FALSE(RuxAudioAESReconfigure(a, 1000, 12345, 600));
    EXPECT_FALSE(RuxAudioAESReconfigure(a, 32000 * 40 / 1000 * 3, 32000, 1600));
    EXPECT_FALSE(RuxAudioAESReconfigure(nullptr, 1280, 32000, 1600));
    EXPECT_EQ(RuxAudioAesGetRate(a), 32000u);
    runFrames(32000);
    playing = false;
    playout.join();
    EXPECT_EQ(RuxAudioAesGetRate(nullptr), 0u);
}

}  // namespace
