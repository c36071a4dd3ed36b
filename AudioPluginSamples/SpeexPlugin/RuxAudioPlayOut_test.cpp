// Decoders to play-out: packets of a 1 kHz sine from sox, coded by our encoders and decoded into a
// 48 kHz stereo play-out buffer, must play back as 1 kHz.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RuxAudioBuffer.h"
#include "RuxAudioCommon.h"
#include "RuxAudioPlugInTesting.h"
#include "RuxAudioTestSignals.h"
#include "RuxG711PlugIn.h"
#include "RuxLogCapture.h"
#include "RuxSpeexPlugIn.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
constexpr uint32_t kPlayOutRate = 48000;

// One run of SinePlaysBackAt1kHz. The clock rate sets both the length of the sine and the frame
// size, and the two getters must return an encoder and a decoder of the same codec.
struct PlayOutCase
{
    const char* name;
    const char* codecName;
    uint32_t clockRate;
    const RuxEncoderPlugInOps* (*encoderOps)(void);
    const RuxDecoderPlugInOps* (*decoderOps)(void);
};

// Holds the stereo play-out buffer that the decoded frames end up in. SetUp must not call
// GetParam, because the TEST_F below shares it and runs without a parameter.
class AudioPlayOutTest : public ::testing::TestWithParam<PlayOutCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxSpeexPlugInInitialize());
        ASSERT_TRUE(HaveSox()) << "sox makes the test signal";
        ASSERT_EQ(RuxAudioBufferConstruct(&buffer_, kPlayOutRate, 16, 2, allocator_.get()),
                  &buffer_);
        RuxAudioBufferSetAdaptive(&buffer_, false);
    }
    void TearDown() override
    {
        // The buffer was built with memory from allocator_, so it is destroyed here, while that
        // member still exists.
        RuxAudioBufferDestruct(&buffer_);
        RuxSpeexPlugInUninitialize();
    }

    // Gives each decoded frame to the play-out buffer as the receiver would, 20 ms apart.
    void PlayOut(const KeepingReceiver& receiver)
    {
        for (const auto& kept : receiver.frames)
        {
            // The clock moves before the frame is added, so no two frames arrive at the same
            // instant.
            clock_.AdvanceMilliseconds(20);
            EXPECT_TRUE(RuxAudioBufferAddFrame(&buffer_, &kept->frame));
        }
    }

    RuxTestClock clock_;
    RuxTestAllocator allocator_;
    RuxAudioBuffer buffer_;
};

// Turns an RTP timestamp into nanoseconds. The cast comes first so that the product is computed as
// RuxTime and not in 32 bits, and dividing last keeps the fraction: 160 at 8000 Hz gives 160 *
// 1000000000 / 8000 = 20000000, which is 20 ms.
RuxTime ElapsedAtClockRate(RuxClientReceiver*, uint32_t rtpTimestamp, uint32_t clockRate)
{
    return static_cast<RuxTime>(rtpTimestamp) * 1000000000 / clockRate;
}

TEST_P(AudioPlayOutTest, SinePlaysBackAt1kHz)
{
    const PlayOutCase& c = GetParam();
    const std::vector<int16_t> sine = SoxSynth(c.clockRate, {"1", "sine", "1000", "vol", "0.5"});
    // One second of mono, so the sample count equals the clock rate.
    ASSERT_EQ(sine.size(), c.clockRate);
    TestCodec codec(0, c.codecName, c.clockRate, 1, allocator_.get());
    KeepingSender sender;
    RuxEncoder* encoder = RuxEncoderCreate(c.encoderOps(), nullptr, &codec.media, sender.Get(),
                                           nullptr, allocator_.get());
    ASSERT_NE(encoder, nullptr);
    // A fiftieth of a second: 160 samples for PCMU at 8000 Hz, 320 for Speex at 16000 Hz, which is
    // exactly one wideband Speex frame.
    const uint32_t frame = c.clockRate / 50;
    for (uint32_t at = 0; at + frame <= sine.size(); at += frame)
    {
        TestPcmFrame pcm(std::vector<int16_t>(sine.begin() + at, sine.begin() + at + frame),
                         c.clockRate, 1, allocator_.get());
        ASSERT_TRUE(RuxEncoderProcessFrame(encoder, pcm.Base()));
    }
    RuxEncoderRelease(encoder);

    KeepingReceiver receiver;
    receiver.table.getElapsedTime = ElapsedAtClockRate;
    RuxDecoder* decoder = RuxDecoderCreate(c.decoderOps(), nullptr, &codec.media, receiver.Get(),
                                           nullptr, allocator_.get());
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < sender.sent.size(); ++i)
    {
        // Sequence numbers rise by one and timestamps by one frame, so the decoder sees no gap and
        // conceals nothing.
        TestPacket packet(static_cast<uint16_t>(i), static_cast<uint32_t>(i * frame),
                          sender.sent[i].bytes, allocator_.get());
        ASSERT_TRUE(RuxDecoderReceivePacket(decoder, &packet.header, &packet.payload));
    }
    RuxDecoderRelease(decoder);
    // One second in 20 ms packets, each decoding to a single frame.
    ASSERT_EQ(receiver.frames.size(), 50u);
    PlayOut(receiver);

    // Half a second from the middle of what was stored, left channel.
    const auto stored = static_cast<uint32_t>(RuxAudioBufferGetTotalBytes(&buffer_) / 2);
    // At least 0.8 s must have been stored: 48000 * 2 * 8 / 10 = 76800 samples over both channels.
    // It also keeps the window below in range: 38400 left samples start it at 9600 and end it at
    // 33600.
    ASSERT_GE(stored, kPlayOutRate * 2 * 8 / 10);
    std::vector<int16_t> played(stored);
    ASSERT_TRUE(RuxAudioBufferGetSamples(&buffer_, played.data(), stored));
    std::vector<int16_t> left;
    for (size_t i = 0; i < played.size(); i += 2) left.push_back(played[i]);
    const size_t start = left.size() / 4;
    const size_t count = kPlayOutRate / 2;
    const double at1k = SineAmplitude(left, kPlayOutRate, 1000, start, count);
    // The sine was made at half of full scale, so 0.5 * 32767 * 0.7 asks for an amplitude of about
    // 11468, 70 percent of what went in.
    EXPECT_GT(at1k, 0.5 * 32767 * 0.7) << "the tone lost too much level";
    // Neighbouring tones must stay below a twentieth of the 1 kHz level. A wrong rate conversion
    // would move the tone, for example to 500 or 2000 Hz when off by a factor of two.
    for (double other : {500.0, 2000.0, 3000.0})
        EXPECT_LT(SineAmplitude(left, kPlayOutRate, other, start, count), at1k / 20) << other;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioPlayOutTest,
    ::testing::Values(PlayOutCase{"Pcmu", "PCMU", 8000, RuxG711EncoderPlugInGetOps,
                                  RuxG711DecoderPlugInGetOps},
                      PlayOutCase{"SpeexWideband", "SPEEX", 16000, RuxSpeexEncoderPlugInGetOps,
                                  RuxSpeexDecoderPlugInGetOps}),
    [](const auto& info) { return std::string(info.param.name); });

// The decoder accepts a very long payload, and the limit is enforced later by the play-out buffer,
// which logs one warning and stores nothing.
TEST_F(AudioPlayOutTest, OversizedPcmuPayloadIsDroppedByThePlayOutBuffer)
{
    TestCodec codec(0, "PCMU", 8000, 1, allocator_.get());
    KeepingReceiver receiver;
    RuxDecoder* decoder = RuxDecoderCreate(RuxG711DecoderPlugInGetOps(), nullptr, &codec.media,
                                           receiver.Get(), nullptr, allocator_.get());
    ASSERT_NE(decoder, nullptr);
    // G.711 has one byte per sample, so 9000 bytes become one frame of 9000 samples, more than a
    // second at 8000 Hz.
    TestPacket packet(1, 0, std::vector<uint8_t>(9000, 0x80), allocator_.get());
    ASSERT_TRUE(RuxDecoderReceivePacket(decoder, &packet.header, &packet.payload));
    RuxDecoderRelease(decoder);
    ASSERT_EQ(receiver.frames.size(), 1u);
    EXPECT_EQ(receiver.frames[0]->samplesAtDelivery.size(), 9000u);
    LogCapture log;
    PlayOut(receiver);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "does not fit the conversion block"), 1u);
    EXPECT_EQ(RuxAudioBufferGetTotalBytes(&buffer_), 0u);
}
}  // namespace
