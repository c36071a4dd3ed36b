// The microphone object over a test back end: the test delivers the samples itself, as a capture
// thread would, on the test clock.

#include "RuxAudioCapturer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioDevice.h"
#include "RuxAudioVolumeControl.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxUtils.h"

namespace
{
// The back end: starts and stops nothing; the device delivers the requested format.
struct TestBackEnd
{
    static inline int marker = 0;
    static bool Construct(RuxAudioCapturer* c, void*)
    {
        c->backEnd = &marker;
        return true;
    }
    static void Destruct(RuxAudioCapturer* c) { c->backEnd = nullptr; }
    static bool Start(RuxAudioCapturer* c)
    {
        c->actualSampleRate.store(c->sampleRate);
        c->actualChannels.store(c->channels);
        return true;
    }
    static void Stop(RuxAudioCapturer*) {}
    static bool No(RuxAudioCapturer*) { return false; }
    static bool NoSwitch(RuxAudioCapturer*, RuxAudioCapturer*) { return false; }
    static bool NoBool(RuxAudioCapturer*, bool*) { return false; }
    static bool NoGet(RuxAudioCapturer*, uint32_t*) { return false; }
    static bool NoSet(RuxAudioCapturer*, uint32_t) { return false; }
};
const RuxAudioCapturerBackEnd kTestBackEnd = {
    TestBackEnd::Construct, TestBackEnd::Destruct, TestBackEnd::Start,
    TestBackEnd::Stop,      TestBackEnd::No,       TestBackEnd::NoSwitch,
    TestBackEnd::NoBool,    TestBackEnd::NoGet,    TestBackEnd::NoSet,
};

struct Packet
{
    std::vector<int16_t> samples;
    int32_t volume;
    uint32_t channels;
    uint32_t rate;
};

// Records every packet; holds up to `keep` PCM frames alive.
struct Sink
{
    std::vector<Packet> packets;
    std::vector<Packet> raw;
    std::vector<RuxPcmFrame> held;
    size_t keep = 0;

    static Packet Read(const RuxMediaFrame* frame)
    {
        const auto* pcm = static_cast<const RuxPcmFrame*>(RuxFrameBaseGetData(&frame->base));
        const int16_t* s = RuxPcmFrameGetSamplesConst(pcm);
        return {std::vector<int16_t>(s, s + RuxPcmFrameGetNumSamples(pcm)), frame->volume,
                RuxPcmFrameGetNumChannels(pcm), RuxPcmFrameGetSampleRate(pcm)};
    }
    static bool Callback(RuxAudioCapturer*, const RuxMediaFrame* frame, void* data)
    {
        auto* self = static_cast<Sink*>(data);
        self->packets.push_back(Read(frame));
        if (self->held.size() < self->keep)
        {
            self->held.emplace_back();
            RuxPcmFrameConstructCopy(&self->held.back(), static_cast<const RuxPcmFrame*>(
                                                             RuxFrameBaseGetData(&frame->base)));
        }
        return true;
    }
    static bool Raw(RuxAudioCapturer*, const RuxMediaFrame* frame, void* data)
    {
        static_cast<Sink*>(data)->raw.push_back(Read(frame));
        return true;
    }
    ~Sink()
    {
        for (RuxPcmFrame& f : held) RuxPcmFrameDestruct(&f);
    }
};

std::vector<int16_t> Sine(double frequency, uint32_t rate, uint32_t frames, uint32_t channels,
                          double amplitude)
{
    std::vector<int16_t> out(frames * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<int16_t>(
                std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
    return out;
}

// Goertzel power of one frequency over the first channel.
double Power(const std::vector<int16_t>& s, uint32_t channels, uint32_t rate, double frequency)
{
    const double w = 2 * M_PI * frequency / rate;
    double a = 0, b = 0;
    for (size_t i = 0; i < s.size(); i += channels)
    {
        const double x = s[i] + 2 * std::cos(w) * a - b;
        b = a;
        a = x;
    }
    return a * a + b * b - 2 * std::cos(w) * a * b;
}

// The strongest frequency between lo and hi in 0.5 Hz steps.
double Peak(const std::vector<int16_t>& s, uint32_t channels, uint32_t rate, double lo, double hi)
{
    double best = lo, bestPower = -1;
    for (double f = lo; f <= hi; f += 0.5)
    {
        const double p = Power(s, channels, rate, f);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

class MicrophoneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioCapturerInitialize());
        RuxAudioCapturerSetBackEndForTest(&kTestBackEnd);
    }
    void TearDown() override
    {
        RuxAudioCapturerSetBackEndForTest(nullptr);
        RuxAudioCapturerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
    RuxAudioCapturer* Make(RuxAudioCapturer* c, RuxAllocator* allocator = nullptr)
    {
        return RuxAudioCapturerConstruct(c, "Mic", "mic-1", "TestVendor, index:  7", nullptr, false,
                                         false, allocator ? allocator : RuxAllocatorGetDefault());
    }
    // Delivers `packets` packets of the sine in the requested format, one packet per call.
    static void Feed(RuxAudioCapturer* c, uint32_t packets, double amplitude = 8000)
    {
        const uint32_t frames = (c->sampleRate / 1000) * c->packetInterval;
        std::vector<int16_t> s =
            Sine(1000, c->sampleRate, frames * packets, c->channels, amplitude);
        for (uint32_t p = 0; p < packets; ++p)
            ASSERT_TRUE(RuxAudioCapturerAddSamples(c, s.data() + p * frames * c->channels,
                                                   frames * c->channels, 0));
    }
};

TEST_F(MicrophoneTest, DeviceRecordsCopyAssignAndCompareAllThreeStrings)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxAudioDeviceInfo x, y, z;
    ASSERT_TRUE(RuxAudioDeviceInfoConstruct(&x, "Headset", "Vendor, index:  3", "src.3", a));
    ASSERT_TRUE(RuxAudioDeviceInfoConstructCopy(&y, &x));
    EXPECT_TRUE(RuxAudioDeviceInfoEqual(&x, &y));
    EXPECT_STREQ(RuxStringCStr(&y.manufacturer), "Vendor, index:  3");
    ASSERT_TRUE(RuxAudioDeviceInfoConstruct(&z, "Other name", "Vendor, index:  3", "src.3", a));
    EXPECT_FALSE(RuxAudioDeviceInfoEqual(&x, &z));  // same id, different name
    ASSERT_TRUE(RuxAudioDeviceInfoAssign(&z, &x));
    EXPECT_TRUE(RuxAudioDeviceInfoEqual(&x, &z));
    RuxStringAssignCStr(&z.manufacturer, "Vendor, index: 30");
    EXPECT_FALSE(RuxAudioDeviceInfoEqual(&x, &z));
    RuxAudioDeviceInfoDestruct(&x);
    RuxAudioDeviceInfoDestruct(&y);
    RuxAudioDeviceInfoDestruct(&z);
}

TEST_F(MicrophoneTest, DefaultsPacketSizesAndStartArguments)
{
    RuxAudioCapturer c;
    ASSERT_TRUE(Make(&c));
    EXPECT_EQ(RuxAudioCapturerGetSampleRate(&c), 32000u);
    EXPECT_EQ(RuxAudioCapturerGetBitsPerSample(&c), 16u);
    EXPECT_EQ(RuxAudioCapturerGetNumberOfChannels(&c), 1u);
    EXPECT_EQ(RuxAudioCapturerGetPacketInterval(&c), 40u);
    EXPECT_EQ(RuxAudioCapturerGetVolume(&c), 100u);
    EXPECT_EQ(RuxAudioCapturerGetState(&c), RUX_AUDIO_CAPTURER_STATE_STOPPED);

    struct Case
    {
        uint32_t rate, channels, interval, samples, bytes;
    } cases[] = {
        {32000, 1, 40, 1280, 2560}, {44100, 1, 40, 1760, 3520}, {48000, 2, 20, 1920, 3840}};
    for (const Case& k : cases)
    {
        Sink sink;
        ASSERT_TRUE(
            RuxAudioCapturerStart(&c, Sink::Callback, k.rate, k.channels, 16, k.interval, &sink));
        EXPECT_EQ(c.packetSamples, k.samples);
        EXPECT_EQ(c.packetBytes, k.bytes);
        Feed(&c, 2);
        ASSERT_EQ(sink.packets.size(), 2u) << k.rate;
        EXPECT_EQ(sink.packets[0].samples.size(), k.samples);
        EXPECT_EQ(sink.packets[0].rate, k.rate);
        RuxAudioCapturerStop(&c);
    }

    struct Zero
    {
        uint32_t rate, interval;
        size_t errors;
        const char* label;
    } zeros[] = {{32000, 0, 1, "\"packet interval\""}, {0, 0, 2, "\"sampling rate\""}};
    for (const Zero& z : zeros)
    {
        LogCapture log;
        EXPECT_FALSE(RuxAudioCapturerStart(&c, Sink::Callback, z.rate, 1, 16, z.interval, nullptr));
        EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Input parameter for"), z.errors);
        EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, z.label), 1u);
        EXPECT_EQ(RuxAudioCapturerGetState(&c), RUX_AUDIO_CAPTURER_STATE_STOPPED);
    }
    RuxAudioCapturerDestruct(&c);
}

TEST_F(MicrophoneTest, StartTwiceKeepsTheFirstAndStopTwiceLogsOnce)
{
    RuxAudioCapturer c;
    ASSERT_TRUE(Make(&c));
    Sink first, second;
    ASSERT_TRUE(RuxAudioCapturerStart(&c, Sink::Callback, 32000, 1, 16, 40, &first));
    EXPECT_TRUE(RuxAudioCapturerStart(&c, Sink::Callback, 16000, 2, 16, 20, &second));
    EXPECT_EQ(RuxAudioCapturerGetSampleRate(&c), 32000u);
    EXPECT_EQ(RuxAudioCapturerGetNumberOfChannels(&c), 1u);
    Feed(&c, 1);
    EXPECT_EQ(first.packets.size(), 1u);
    EXPECT_TRUE(second.packets.empty());

    RuxAudioCapturer copy;
    EXPECT_EQ(RuxAudioCapturerConstructCopy(&copy, &c), nullptr);  // running

    LogCapture log;
    RuxAudioCapturerStop(&c);
    RuxAudioCapturerStop(&c);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio Capturer Mic (mic-1) stopped."), 1u);

    ASSERT_TRUE(RuxAudioCapturerConstructCopy(&copy, &c));
    EXPECT_TRUE(RuxAudioCapturerEqual(&copy, &c));
    EXPECT_NE(copy.backEnd, nullptr);
    RuxAudioCapturerDestruct(&copy);
    RuxAudioCapturerDestruct(&c);
}

TEST_F(MicrophoneTest, VolumeMuteRawCallbackAndLevel)
{
    RuxAudioCapturer c;
    ASSERT_TRUE(Make(&c));
    Sink sink;
    ASSERT_TRUE(RuxAudioCapturerStart(&c, Sink::Callback, 32000, 1, 16, 40, &sink));
    RuxAudioCapturerSetRawFrameCallback(&c, Sink::Raw);

    RuxAudioCapturerSetVolume(&c, 150);
    EXPECT_EQ(RuxAudioCapturerGetVolume(&c), 100u);

    // A muted first packet reports -96; the raw callback saw the samples before the mute.
    RuxAudioCapturerMute(&c);
    Feed(&c, 1);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].volume, -96);
    for (int16_t s : sink.packets[0].samples) ASSERT_EQ(s, 0);
    ASSERT_EQ(sink.raw.size(), 1u);
    EXPECT_NE(sink.raw[0].samples[8], 0);
    RuxAudioCapturerUnmute(&c);

    struct Case
    {
        uint32_t volume;
        double factor;
    } cases[] = {{100, 1.0}, {50, 0.5}, {0, 0.0}};
    for (const Case& k : cases)
    {
        RuxAudioCapturerSetVolume(&c, k.volume);
        sink.packets.clear();
        sink.raw.clear();
        Feed(&c, 1);
        ASSERT_EQ(sink.packets.size(), 1u);
        const Packet& p = sink.packets[0];
        const Packet& raw = sink.raw[0];
        for (size_t i = 0; i < p.samples.size(); ++i)
            ASSERT_EQ(p.samples[i],
                      static_cast<int16_t>(raw.samples[i] * static_cast<int>(k.volume) / 100));
        EXPECT_EQ(p.volume,
                  RuxVolumeAdjustGetVolume(p.samples.data(),
                                           static_cast<uint32_t>(p.samples.size()), 1, true));
    }
    // Muted later in a call: the previous packet's level within the same delivery.
    RuxAudioCapturerSetVolume(&c, 100);
    sink.packets.clear();
    const uint32_t frames = 1280;
    std::vector<int16_t> two = Sine(1000, 32000, 2 * frames, 1, 8000);
    RuxAudioCapturerMute(&c);
    ASSERT_TRUE(RuxAudioCapturerAddSamples(&c, two.data(), 2 * frames, 0));
    EXPECT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[1].volume, -96);
    RuxAudioCapturerDestruct(&c);
}

TEST_F(MicrophoneTest, HeldPacketsForceACopyAndDeliveryAllocatesNothing)
{
    RuxTestClock clock;
    RuxTestAllocator allocator;
    RuxAudioCapturer c;
    ASSERT_TRUE(Make(&c, allocator.get()));
    Sink sink;
    sink.keep = 4;
    ASSERT_TRUE(RuxAudioCapturerStart(&c, Sink::Callback, 32000, 1, 16, 40, &sink));
    LogCapture log;
    Feed(&c, 4);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "buffer not exclusive"), 0u);
    Feed(&c, 1);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Audio capturer Mic (mic-1) buffer not exclusive, making a copy."),
              1u);
    // A consumer that keeps every packet from now on, as a lagging one does through a whole
    // call: each packet is a copy but the one on the slot whose copy above nobody kept (499 of
    // 500), logged once a minute with the count.
    sink.keep = 1000;
    Feed(&c, 500);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "buffer not exclusive"), 1u);
    clock.AdvanceSeconds(1);
    Feed(&c, 1);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "buffer not exclusive"), 1u);
    clock.AdvanceSeconds(59);
    Feed(&c, 1);
    const std::string copy = "Audio capturer Mic (mic-1) buffer not exclusive, making a copy.";
    EXPECT_EQ(log.Messages(RUX_LOG_WARNING, "buffer not exclusive"),
              (std::vector<std::string>{copy, copy + " (500 more since the last report)"}));
    for (RuxPcmFrame& f : sink.held) RuxPcmFrameDestruct(&f);
    sink.held.clear();
    sink.keep = 0;

    Feed(&c, 8);
    const size_t before = allocator.sizes().size();
    Feed(&c, 50);
    EXPECT_EQ(allocator.sizes().size(), before);
    RuxAudioCapturerDestruct(&c);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST_F(MicrophoneTest, DtmfToneIsMixedIntoPacketsToTheirEnd)
{
    struct Case
    {
        uint32_t rate, channels, interval, samples;
    } cases[] = {{32000, 1, 40, 1280}, {48000, 2, 80, 7680}};
    for (const Case& k : cases)
    {
        RuxAudioCapturer c;
        ASSERT_TRUE(Make(&c));
        Sink sink;
        ASSERT_TRUE(
            RuxAudioCapturerStart(&c, Sink::Callback, k.rate, k.channels, 16, k.interval, &sink));
        ASSERT_TRUE(RuxAudioCapturerStartDtmfTone(&c, '5'));
        Feed(&c, 3, 0.0);  // silence in, tone out
        ASSERT_EQ(sink.packets.size(), 3u);
        std::vector<int16_t> joined;
        for (const Packet& p : sink.packets)
        {
            ASSERT_EQ(p.samples.size(), k.samples);
            joined.insert(joined.end(), p.samples.begin(), p.samples.end());
        }
        EXPECT_NEAR(Peak(joined, k.channels, k.rate, 700, 1000), 770, 7.7) << k.rate;
        EXPECT_NEAR(Peak(joined, k.channels, k.rate, 1200, 1500), 1336, 13.4) << k.rate;
        // The packet's last 100 frames still carry the tone (no zeros after the scratch block).
        const std::vector<int16_t>& last = sink.packets.back().samples;
        int peak = 0;
        for (size_t i = last.size() - 100 * k.channels; i < last.size(); ++i)
            peak = std::max(peak, std::abs(static_cast<int>(last[i])));
        EXPECT_GT(peak, 1000) << k.rate;
        if (k.channels == 2)
        {
            EXPECT_EQ(last[last.size() - 2], last[last.size() - 1]);
        }
        RuxAudioCapturerDestruct(&c);
    }
}

TEST_F(MicrophoneTest, DeliveryTimingOnTheTestClock)
{
    RuxTestClock clock;
    RuxAudioCapturer c;
    ASSERT_TRUE(Make(&c));
    Sink sink;
    ASSERT_TRUE(RuxAudioCapturerStart(&c, Sink::Callback, 32000, 1, 16, 40, &sink));
    LogCapture log;
    // 40 ms packets every 40 ms: no delay line; a clock-skew line after each window over 10 s.
    for (int i = 0; i < 520; ++i)
    {
        Feed(&c, 1);
        clock.AdvanceMilliseconds(40);
    }
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "delayed for"), 0u);
    EXPECT_EQ(log.Messages(RUX_LOG_INFO, "clock skew").size(), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio capturer Mic (mic-1) clock skew 32000 samples/sec"),
              2u);
    EXPECT_EQ(RuxAudioCapturerGetClockSkew(&c), 32000u);

    // A gap of more than three packets is logged with the delay beyond one packet.
    clock.AdvanceMilliseconds(200);
    Feed(&c, 1);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Audio capturer Mic (mic-1) delayed for 200 ms."), 1u);

    // After Stop and Start the first delivery measures from the last one before the stop.
    RuxAudioCapturerStop(&c);
    clock.AdvanceSeconds(2);
    ASSERT_TRUE(RuxAudioCapturerStart(&c, Sink::Callback, 32000, 1, 16, 40, &sink));
    Feed(&c, 1);
    Feed(&c, 1);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "delayed for"), 2u);
    RuxAudioCapturerDestruct(&c);
}

TEST_F(MicrophoneTest, ControlsUnsupportedAndVirtualEntry)
{
    RuxAudioCapturer c;
    ASSERT_TRUE(Make(&c));
    EXPECT_FALSE(RuxAudioCapturerSetVoiceProcessing(&c, true));
    bool on = true;
    EXPECT_TRUE(RuxAudioCapturerGetVoiceProcessing(&c, &on));
    EXPECT_FALSE(on);
    EXPECT_FALSE(RuxAudioCapturerSetAutoGain(&c, true));
    bool yes = true;
    EXPECT_FALSE(RuxAudioCapturerHasVoiceProcessing(&c, &yes));
    EXPECT_TRUE(yes);  // untouched
    RuxAudioCapturerDestruct(&c);

    RuxAudioCapturer v;
    ASSERT_TRUE(RuxAudioCapturerConstruct(&v, "Mic", "mic-1", "x", nullptr, true, false,
                                          RuxAllocatorGetDefault()));
    EXPECT_STREQ(RuxAudioCapturerGetName(&v), "Same as system");
    EXPECT_STREQ(RuxAudioCapturerGetId(&v), "0");
    EXPECT_STREQ(RuxAudioCapturerGetManufacturer(&v), "Default OS device");
    EXPECT_STREQ(RuxAudioCapturerGetPhysicalId(&v), "mic-1");
    EXPECT_TRUE(RuxAudioCapturerIsVirtual(&v));
    RuxAudioCapturerDestruct(&v);
}
}  // namespace
