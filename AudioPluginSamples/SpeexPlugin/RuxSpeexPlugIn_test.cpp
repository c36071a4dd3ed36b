// The Speex plug-in through its operation tables, with recording owners and libspeex itself as
// the reference for what the encoder must produce.

#include "RuxSpeexPlugIn.h"

#include <gtest/gtest.h>
#include <speex/speex.h>
#include <speex/speex_stereo.h>

#include <cmath>
#include <string>
#include <vector>

#include "RuxAudioPlugInTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
// Builds a two-tone signal, interleaved by channel, with the second channel at half level so that
// the two differ. offset counts sample instants: calls with offsets 0, 320 and 640 at 16000 Hz
// join without a phase jump. The peak stays below 8000 + 3000 = 11000, well inside int16_t.
std::vector<int16_t> Tone(uint32_t rate, uint32_t channels, uint32_t instants, uint32_t offset = 0)
{
    std::vector<int16_t> samples;
    for (uint32_t i = 0; i < instants; ++i)
    {
        const double t = static_cast<double>(i + offset) / rate;
        const double value =
            8000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1250 * t);
        for (uint32_t c = 0; c < channels; ++c)
            samples.push_back(static_cast<int16_t>(c == 0 ? value : value / 2));
    }
    return samples;
}

// What libspeex alone makes of the same samples with the given mode and quality.
struct ReferenceEncoding
{
    std::vector<uint8_t> bytes;
    int32_t bitRate = 0;
};

// samples is taken by value because the stereo step below overwrites it. Its length must be a
// whole number of Speex frames, since each round reads frameSize * channels values starting at
// index at.
ReferenceEncoding EncodeWithLibspeex(const SpeexMode* mode, int quality, uint32_t channels,
                                     std::vector<int16_t> samples)
{
    void* state = speex_encoder_init(mode);
    spx_int32_t value = quality;
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &value);
    // PLC tuning is the packet loss in percent that the encoder should expect. The payloads can
    // match byte for byte only while the plug-in uses the same 20.
    value = 20;
    speex_encoder_ctl(state, SPEEX_SET_PLC_TUNING, &value);
    spx_int32_t frameSize = 0;
    speex_encoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
    SpeexBits bits;
    speex_bits_init(&bits);
    for (size_t at = 0; at < samples.size(); at += frameSize * channels)
    {
        // The in-band stereo data goes into the bit stream ahead of its frame. The call also mixes
        // the two channels down to mono in place, and speex_encode_int then reads that mix from
        // the same address.
        if (channels == 2)
            speex_encode_stereo_int(&samples[at], frameSize, &bits);
        speex_encode_int(state, &samples[at], &bits);
    }
    ReferenceEncoding reference;
    reference.bytes.resize(1280);
    // speex_bits_write returns the number of bytes used, so the 1280-byte buffer shrinks to the
    // real payload.
    reference.bytes.resize(
        speex_bits_write(&bits, reinterpret_cast<char*>(reference.bytes.data()), 1280));
    speex_encoder_ctl(state, SPEEX_GET_BITRATE, &reference.bitRate);
    speex_bits_destroy(&bits);
    speex_encoder_destroy(state);
    return reference;
}

class SpeexPlugInTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxSpeexPlugInInitialize()); }
    // By now a test must have released its encoders and decoders. The plug-in is shut down before
    // the count, so a block that it still held itself would fail the test too.
    void TearDown() override
    {
        RuxSpeexPlugInUninitialize();
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    // Gives null when construction fails. The caller owns the encoder and must release it before
    // TearDown counts the live blocks.
    RuxEncoder* NewEncoder(const TestCodec& codec, KeepingSender* sender)
    {
        return RuxEncoderCreate(RuxSpeexEncoderPlugInGetOps(), nullptr, &codec.media, sender->Get(),
                                nullptr, allocator_.get());
    }
    RuxDecoder* NewDecoder(const TestCodec& codec, KeepingReceiver* receiver)
    {
        return RuxDecoderCreate(RuxSpeexDecoderPlugInGetOps(), nullptr, &codec.media,
                                receiver->Get(), nullptr, allocator_.get());
    }
    // The packet ends with this call, so whatever the decoder needs later it must have taken by
    // then.
    bool Receive(RuxDecoder* decoder, uint16_t sequence, uint32_t timestamp,
                 const std::vector<uint8_t>& bytes)
    {
        TestPacket packet(sequence, timestamp, bytes, allocator_.get());
        return RuxDecoderReceivePacket(decoder, &packet.header, &packet.payload);
    }
    // Payloads of consecutive 20 ms frames of the tone.
    std::vector<std::vector<uint8_t>> EncodeTone(uint32_t rate, uint32_t channels, int frames)
    {
        TestCodec codec(97, "SPEEX", rate, channels, allocator_.get());
        KeepingSender sender;
        RuxEncoder* encoder = NewEncoder(codec, &sender);
        EXPECT_NE(encoder, nullptr);
        std::vector<std::vector<uint8_t>> payloads;
        if (!encoder)
            return payloads;
        for (int i = 0; i < frames; ++i)
        {
            // rate / 50 instants are 20 ms. At 16000 Hz frame i starts at instant i * 320, so the
            // frames form one unbroken tone.
            TestPcmFrame frame(Tone(rate, channels, rate / 50, i * rate / 50), rate, channels,
                               allocator_.get());
            EXPECT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
        }
        for (const auto& sent : sender.sent) payloads.push_back(sent.bytes);
        RuxEncoderRelease(encoder);
        return payloads;
    }
    // Picks the first argument of each GetElapsedTime call made to the receiver. The loss tests
    // read these as the RTP timestamps of the delivered frames, concealed ones included.
    static std::vector<uint64_t> ElapsedTimestamps(const KeepingReceiver& receiver)
    {
        std::vector<uint64_t> timestamps;
        for (const auto& call : receiver.record.Calls())
            if (call.service == RuxReceiverService::GetElapsedTime)
                timestamps.push_back(call.values[0]);
        return timestamps;
    }

    RuxTestAllocator allocator_;
};

// One row gives the libspeex mode, the quality and the instants in 20 ms that a clock rate must
// lead to, for example 16000 / 50 = 320.
struct ModeCase
{
    uint32_t clockRate;
    const SpeexMode* mode;
    int quality;
    uint32_t frameSize;
};

class SpeexModeTest : public SpeexPlugInTest, public ::testing::WithParamInterface<ModeCase>
{
};

// The payload equals libspeex's own coding with the mode and quality of the clock rate, so mode,
// quality and frame size are all as the table says; one 20 ms frame is one Speex frame.
TEST_P(SpeexModeTest, ClockRateSelectsModeQualityAndFrameSize)
{
    const ModeCase& c = GetParam();
    for (uint32_t channels : {1u, 2u})
    {
        TestCodec codec(97, "SPEEX", c.clockRate, channels, allocator_.get());
        KeepingSender sender;
        RuxEncoder* encoder = NewEncoder(codec, &sender);
        ASSERT_NE(encoder, nullptr);
        const std::vector<int16_t> samples = Tone(c.clockRate, channels, c.frameSize);
        // The 77 given here must come back as sendTime below, which shows that the encoder carries
        // the frame's time through.
        TestPcmFrame frame(samples, c.clockRate, channels, allocator_.get(), 77);
        EXPECT_EQ(RuxEncoderGetMaxBitRate(encoder), 15000u);
        ASSERT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
        ASSERT_EQ(sender.sent.size(), 1u);
        const ReferenceEncoding reference =
            EncodeWithLibspeex(c.mode, c.quality, channels, samples);
        EXPECT_EQ(sender.sent[0].bytes, reference.bytes) << channels << " channels";
        EXPECT_EQ(sender.sent[0].info.timestampIncrement, c.frameSize);
        EXPECT_TRUE(sender.sent[0].info.marker);
        EXPECT_EQ(sender.sent[0].info.sendTime, 77);
        // At all three rates clockRate / frameSize is 50 packets a second, so 50 * 488 = 24400 is
        // added to the codec's own bit rate. After one frame the reported range has shrunk to this
        // single value.
        const uint32_t estimate = c.clockRate / c.frameSize * 488 + reference.bitRate;
        EXPECT_EQ(RuxEncoderGetMinBitRate(encoder), estimate);
        uint32_t minimum = 0, maximum = 0;
        RuxEncoderGetBitRateRange(encoder, &minimum, &maximum);
        EXPECT_EQ(minimum, estimate);
        EXPECT_EQ(maximum, estimate);
        RuxEncoderRelease(encoder);

        KeepingReceiver receiver;
        RuxDecoder* decoder = NewDecoder(codec, &receiver);
        ASSERT_NE(decoder, nullptr);
        ASSERT_TRUE(Receive(decoder, 1, 0, sender.sent[0].bytes));
        ASSERT_EQ(receiver.frames.size(), 1u);
        // The count covers both channels: a stereo frame at 16000 Hz holds 640 values for its 320
        // instants.
        EXPECT_EQ(receiver.frames[0]->samplesAtDelivery.size(), c.frameSize * channels);
        EXPECT_EQ(receiver.frames[0]->sampleRate, c.clockRate);
        EXPECT_EQ(receiver.frames[0]->channels, channels);
        EXPECT_EQ(receiver.frames[0]->sourceName, "SPEEX");
        RuxDecoderRelease(decoder);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SpeexModeTest,
                         ::testing::Values(ModeCase{8000, &speex_nb_mode, 6, 160},
                                           ModeCase{16000, &speex_wb_mode, 5, 320},
                                           ModeCase{32000, &speex_uwb_mode, 8, 640}),
                         [](const auto& info) { return std::to_string(info.param.clockRate); });

TEST_F(SpeexPlugInTest, UnknownClockRateFailsConstruction)
{
    LogCapture log;
    // RuxSpeexModeForClockRate has no mode for clock rate 0 and returns a null one, so neither
    // side can be built.
    TestCodec codec(97, "SPEEX", 0, 1, allocator_.get());
    KeepingReceiver receiver;
    KeepingSender sender;
    EXPECT_EQ(NewDecoder(codec, &receiver), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Unable to find sample Rate from SPEEX"), 1u);
    EXPECT_EQ(NewEncoder(codec, &sender), nullptr);
}

// Each frame breaks one rule: 8000 Hz into a 16000 Hz encoder, 100 samples where a Speex frame
// needs 320, two channels into a mono encoder. The expected texts are the plug-in's own messages,
// so rewording those means changing them here as well.
TEST_F(SpeexPlugInTest, EncoderRefusesFramesOfAnotherFormat)
{
    TestCodec codec(97, "SPEEX", 16000, 1, allocator_.get());
    KeepingSender sender;
    RuxEncoder* encoder = NewEncoder(codec, &sender);
    ASSERT_NE(encoder, nullptr);
    LogCapture log;
    TestPcmFrame narrow(Tone(8000, 1, 160), 8000, 1, allocator_.get());
    EXPECT_FALSE(RuxEncoderProcessFrame(encoder, narrow.Base()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Pcm Sample Rate of 8000 was sent to 16000 encoder"), 1u);
    TestPcmFrame shortFrame(Tone(16000, 1, 100), 16000, 1, allocator_.get());
    EXPECT_FALSE(RuxEncoderProcessFrame(encoder, shortFrame.Base()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Pcm Frame size  100 is smaller then 320 that is allowed by Speex"),
              1u);
    TestPcmFrame stereo(Tone(16000, 2, 320), 16000, 2, allocator_.get());
    EXPECT_FALSE(RuxEncoderProcessFrame(encoder, stereo.Base()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Number of Audio Channels 2 does not match 1 that is configured by Speex"),
              1u);
    EXPECT_TRUE(sender.sent.empty());
    RuxEncoderRelease(encoder);
}

struct LossCase
{
    const char* name;
    uint32_t channels;
    // sequences and timestamps run side by side, one entry for each packet handed to the decoder.
    std::vector<uint16_t> sequences;
    std::vector<uint32_t> timestamps;
    std::vector<uint64_t> deliveredAt;  // RTP timestamps of the delivered frames, in order
    // Sums over the whole case: packets reported as lost, then frames made up by concealment.
    uint64_t lost;
    uint64_t concealed;
};

// A frame is 320 instants, so {10, 12} with {0, 640} leaves out packet 11 and its frame at 320. In
// the jump case 40010 is 40000 ahead of 10, more than half the 16-bit range, so it looks old and
// is dropped. 40011 is the second such packet in a row, so delivery resumes at its timestamp 1280
// with no loss counted.
const LossCase kLossCases[] = {
    {"OneMissingIsConcealed", 1, {10, 12}, {0, 640}, {0, 320, 640}, 1, 1},
    {"StereoMissingIsConcealedAtItsInstant", 2, {10, 12}, {0, 640}, {0, 320, 640}, 1, 1},
    {"ThreeMissingAreConcealed", 1, {10, 14}, {0, 1280}, {0, 320, 640, 960, 1280}, 3, 3},
    {"FiveMissingAreOnlyCounted", 1, {10, 16}, {0, 1920}, {0, 1920}, 5, 0},
    {"OldPacketIsDropped", 1, {10, 11, 9, 12}, {0, 320, 0, 640}, {0, 320, 640}, 0, 0},
    {"FarJumpResynchronises",
     1,
     {10, 40010, 40011, 40012},
     {0, 960, 1280, 1600},
     {0, 1280, 1600},
     0,
     0},
};

class SpeexLossTest : public SpeexPlugInTest, public ::testing::WithParamInterface<LossCase>
{
};

TEST_P(SpeexLossTest, GapsAreCountedAndShortOnesConcealed)
{
    const LossCase& c = GetParam();
    const auto payloads = EncodeTone(16000, c.channels, static_cast<int>(c.sequences.size()));
    ASSERT_EQ(payloads.size(), c.sequences.size());
    TestCodec codec(97, "SPEEX", 16000, c.channels, allocator_.get());
    KeepingReceiver receiver;
    RuxDecoder* decoder = NewDecoder(codec, &receiver);
    ASSERT_NE(decoder, nullptr);
    // The result is not checked, since some cases contain packets that the decoder is meant to
    // drop.
    for (size_t i = 0; i < c.sequences.size(); ++i)
        Receive(decoder, c.sequences[i], c.timestamps[i], payloads[i]);
    EXPECT_EQ(ElapsedTimestamps(receiver), c.deliveredAt);
    for (const auto& frame : receiver.frames)
        EXPECT_EQ(frame->samplesAtDelivery.size(), 320u * c.channels);
    EXPECT_EQ(receiver.Sum(RuxReceiverService::AddLostPackets), c.lost);
    EXPECT_EQ(receiver.Sum(RuxReceiverService::AddConcealedFrames), c.concealed);
    RuxDecoderRelease(decoder);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeexLossTest, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The receiver keeps every frame. Comparing the samples now with those noted at delivery shows
// that decoding later packets did not reuse the buffer of an earlier frame.
TEST_F(SpeexPlugInTest, KeptFramesNeverChange)
{
    const auto payloads = EncodeTone(16000, 2, 4);
    TestCodec codec(97, "SPEEX", 16000, 2, allocator_.get());
    KeepingReceiver receiver;
    RuxDecoder* decoder = NewDecoder(codec, &receiver);
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < payloads.size(); ++i)
        ASSERT_TRUE(Receive(decoder, static_cast<uint16_t>(i), 320 * i, payloads[i]));
    ASSERT_EQ(receiver.frames.size(), payloads.size());
    for (const auto& frame : receiver.frames)
        EXPECT_EQ(frame->SamplesNow(), frame->samplesAtDelivery);
    RuxDecoderRelease(decoder);
}

// Uses stereo because libspeex writes its mono mix into the buffer it is given. The copy taken
// before the encode must still hold the original samples afterwards.
TEST_F(SpeexPlugInTest, EncodingLeavesTheCallersSharedSamplesAlone)
{
    TestCodec codec(97, "SPEEX", 16000, 2, allocator_.get());
    KeepingSender sender;
    RuxEncoder* encoder = NewEncoder(codec, &sender);
    ASSERT_NE(encoder, nullptr);
    const std::vector<int16_t> samples = Tone(16000, 2, 320);
    TestPcmFrame frame(samples, 16000, 2, allocator_.get());
    RuxPcmFrame copy;
    RuxPcmFrameConstructCopy(&copy, RuxMediaFrameGetPcmFrame(&frame.frame));
    ASSERT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
    const int16_t* kept = RuxPcmFrameGetSamplesConst(&copy);
    EXPECT_EQ(std::vector<int16_t>(kept, kept + samples.size()), samples);
    RuxPcmFrameDestruct(&copy);
    RuxEncoderRelease(encoder);
}

// 400 samples fill one Speex frame of 320 and 80 samples of a second. The timestamp must step by
// the 400 real instants, while the payload equals the coding of 640 samples whose last 240 are
// zero.
TEST_F(SpeexPlugInTest, PartialLastSpeexFrameIsPaddedWithSilence)
{
    TestCodec codec(97, "SPEEX", 16000, 1, allocator_.get());
    KeepingSender sender;
    RuxEncoder* encoder = NewEncoder(codec, &sender);
    ASSERT_NE(encoder, nullptr);
    std::vector<int16_t> samples = Tone(16000, 1, 400);
    TestPcmFrame frame(samples, 16000, 1, allocator_.get());
    ASSERT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].info.timestampIncrement, 400u);
    samples.resize(640, 0);
    EXPECT_EQ(sender.sent[0].bytes, EncodeWithLibspeex(&speex_wb_mode, 5, 1, samples).bytes);
    RuxEncoderRelease(encoder);
}

// Lets the k-th allocation fail for k = 1, 2 and so on, until a round completes without meeting
// the failure. By then each allocation on the path has failed once.
TEST_F(SpeexPlugInTest, EveryAllocationFailureIsSurvived)
{
    const auto payloads = EncodeTone(16000, 2, 2);
    TestCodec codec(97, "SPEEX", 16000, 2, allocator_.get());
    // The codec lives outside the loop, so its blocks are the level to which every round must
    // return.
    const size_t codecBlocks = allocator_.liveBlocks();
    for (long k = 1;; ++k)
    {
        // The inner scope destroys the receiver and sender, along with the frames they keep,
        // before the blocks are counted.
        bool complete = false;
        {
            KeepingReceiver receiver;
            KeepingSender sender;
            allocator_.failOnce(k);
            RuxDecoder* decoder = NewDecoder(codec, &receiver);
            RuxEncoder* encoder = NewEncoder(codec, &sender);
            complete = decoder && encoder;
            if (decoder)
            {
                // Packet 3 straight after packet 1 makes the decoder conceal packet 2, which gives
                // the three frames expected below. The 330 samples sent to the encoder likewise
                // take it through its padding path.
                complete = Receive(decoder, 1, 0, payloads[0]) &&
                           Receive(decoder, 3, 640, payloads[1]) && complete;
                RuxDecoderRelease(decoder);
            }
            if (encoder)
            {
                TestPcmFrame frame(Tone(16000, 2, 330), 16000, 2, allocator_.get());
                complete = RuxEncoderProcessFrame(encoder, frame.Base()) && complete;
                RuxEncoderRelease(encoder);
            }
            complete = complete && receiver.frames.size() == 3 && sender.sent.size() == 1;
        }
        EXPECT_EQ(allocator_.liveBlocks(), codecBlocks) << "failure " << k;
        if (complete)
            break;
        // Ends the test if no round ever completes, which would otherwise loop forever.
        ASSERT_LT(k, 300);
    }
}
}  // namespace
