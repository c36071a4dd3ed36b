// The PCMU plug-in through its operation tables, with recording owners.

#include "RuxG711PlugIn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioPlugInTesting.h"
#include "RuxG711Decoder.h"
#include "RuxG711Encoder.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
// Fixture that runs both plug-ins on a counting allocator, so every test also checks that its
// blocks were returned. Expected samples come from a separate reference decoder's table.
class G711PlugInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxAudioCommonInitialize());
        // Uses the default allocator, which keeps the reference decoder out of the block counts
        // checked in TearDown.
        ASSERT_NE(RuxG711DecoderConstruct(&reference_, RuxAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        RuxG711DecoderDestruct(&reference_);
        // The codec description allocates from allocator_ too, so it has to go before the live
        // blocks are counted.
        codec_.reset();
        RuxAudioCommonUninitialize();
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }

    RuxDecoder* NewDecoder(KeepingReceiver* receiver)
    {
        return RuxDecoderCreate(RuxG711DecoderPlugInGetOps(), nullptr, &codec_->media,
                                receiver->Get(), nullptr, allocator_.get());
    }
    RuxEncoder* NewEncoder(KeepingSender* sender, void* userData = nullptr)
    {
        return RuxEncoderCreate(RuxG711EncoderPlugInGetOps(), nullptr, &codec_->media,
                                sender->Get(), userData, allocator_.get());
    }
    // Builds a packet that lives for this one call, so a decoder that held on to the payload would
    // be left with freed data. With withPacket false the payload has no packet entry at all, which
    // differs from an empty one.
    bool Receive(RuxDecoder* decoder, uint16_t sequence, uint32_t timestamp,
                 const std::vector<uint8_t>& bytes, bool withPacket = true)
    {
        TestPacket packet(sequence, timestamp, bytes, allocator_.get(), withPacket);
        return RuxDecoderReceivePacket(decoder, &packet.header, &packet.payload);
    }
    std::vector<int16_t> Expand(const std::vector<uint8_t>& bytes) const
    {
        std::vector<int16_t> samples;
        for (uint8_t byte : bytes) samples.push_back(reference_.muLawTable[byte]);
        return samples;
    }

    // Declared before codec_, whose initializer calls allocator_.get(); members are initialised in
    // declaration order.
    RuxTestAllocator allocator_;
    std::unique_ptr<TestCodec> codec_ =
        std::make_unique<TestCodec>(0, "PCMU", 8000, 1, allocator_.get());
    RuxG711Decoder reference_;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> bytes(n);
    // The step of 7 shares no factor with 256, so values repeat only after 256 bytes, and a
    // different first byte gives a different payload. From 3 the run is 3, 10, 17 and so on up to
    // 255, then wraps to 6.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
    return bytes;
}

// One run of packets: accepted holds the expected result for each sequence number, and lost is the
// total the receiver should be told over the whole run.
struct SequenceCase
{
    const char* name;
    std::vector<uint16_t> sequences;
    std::vector<bool> accepted;
    uint64_t lost;
};

// Distances are taken modulo 65536. In the far jump, 40100 is more than half the range ahead of
// 100 and so looks old; it lies 25536 behind, beyond the misorder limit of 100, and becomes the
// candidate. 40101 follows it and restarts the stream with no loss counted. The strays 50 and 60
// are 51 and 41 behind 101, within the limit, so they count as late and never become candidates.
const SequenceCase kSequenceCases[] = {
    {"WrapIsConsecutive", {65535, 0}, {true, true}, 0},
    {"OlderIsDropped", {100, 99}, {true, false}, 0},
    {"GapOfFourCountsFour", {100, 105}, {true, true}, 4},
    {"GapOf49CountsNone", {100, 150}, {true, true}, 0},
    {"GapOf19IsCounted", {100, 120}, {true, true}, 19},
    {"FarJumpResynchronisesOnTheSecondPacket",
     {100, 40100, 40101, 40102},
     {true, false, true, true},
     0},
    {"FarJumpBackResynchronises", {40000, 30000, 30001}, {true, false, true}, 0},
    {"StrayOldPacketIsDropped", {100, 101, 50, 102}, {true, true, false, true}, 0},
    {"TwoUnrelatedOldPacketsAreDropped",
     {100, 101, 50, 60, 102},
     {true, true, false, false, true},
     0},
};

class G711SequenceTest : public G711PlugInTest, public ::testing::WithParamInterface<SequenceCase>
{
};

TEST_P(G711SequenceTest, AcceptsDropsAndCountsLoss)
{
    KeepingReceiver receiver;
    RuxDecoder* decoder = NewDecoder(&receiver);
    ASSERT_NE(decoder, nullptr);
    const SequenceCase& c = GetParam();
    size_t delivered = 0;
    for (size_t i = 0; i < c.sequences.size(); ++i)
    {
        // Each packet gets its own fill value and a timestamp 160 further on, as in a stream of
        // 160-sample payloads.
        EXPECT_EQ(Receive(decoder, c.sequences[i], 160 * i, Bytes(160, static_cast<uint8_t>(i))),
                  c.accepted[i])
            << "packet " << i << " (" << c.sequences[i] << ")";
        // An accepted packet adds one, so the frame count below also proves that dropped packets
        // delivered nothing.
        delivered += c.accepted[i];
    }
    EXPECT_EQ(receiver.frames.size(), delivered);
    EXPECT_EQ(receiver.Sum(RuxReceiverService::AddLostPackets), c.lost);
    // The plug-in reports loss but makes up no audio for it.
    EXPECT_EQ(receiver.CallCount(RuxReceiverService::AddConcealedFrames), 0u);
    RuxDecoderRelease(decoder);
}

INSTANTIATE_TEST_SUITE_P(Cases, G711SequenceTest, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(G711PlugInTest, PayloadBecomesAn8kHzMonoFrameNamedForTheCodec)
{
    KeepingReceiver receiver;
    // The answer the fake receiver gives for times; it should reappear below as both the capture
    // and the wall clock time.
    receiver.timeResult = 123456789;
    RuxDecoder* decoder = NewDecoder(&receiver);
    ASSERT_NE(decoder, nullptr);
    const std::vector<uint8_t> bytes = Bytes(160, 3);
    ASSERT_TRUE(Receive(decoder, 7, 4000, bytes));
    ASSERT_EQ(receiver.frames.size(), 1u);
    const KeptFrame& frame = *receiver.frames[0];
    EXPECT_EQ(frame.samplesAtDelivery, Expand(bytes));
    EXPECT_EQ(frame.sampleRate, 8000u);
    EXPECT_EQ(frame.channels, 1u);
    // 160 samples of two bytes each.
    EXPECT_EQ(frame.viewBytes, 320u);
    EXPECT_EQ(frame.sourceName, "PCMU");
    EXPECT_EQ(frame.captureTime, 123456789);
    EXPECT_EQ(frame.wallClockTime, 123456789);
    bool askedElapsed = false;
    for (const auto& call : receiver.record.Calls())
        if (call.service == RuxReceiverService::GetElapsedTime)
            askedElapsed = call.values == std::vector<uint64_t>{4000, 8000};
    EXPECT_TRUE(askedElapsed);
    RuxDecoderRelease(decoder);
}

// Kept frames share their samples with the decoder's block, so a decoder that reused a block still
// held by a receiver would alter audio already delivered.
TEST_F(G711PlugInTest, KeptFramesNeverChangeWhileLaterPacketsDecode)
{
    KeepingReceiver receiver;
    RuxDecoder* decoder = NewDecoder(&receiver);
    ASSERT_NE(decoder, nullptr);
    // A larger packet last makes the decoder grow its block too.
    const std::vector<std::vector<uint8_t>> payloads = {Bytes(160, 1), Bytes(160, 90),
                                                        Bytes(80, 40), Bytes(1200, 5)};
    for (size_t i = 0; i < payloads.size(); ++i)
        ASSERT_TRUE(Receive(decoder, static_cast<uint16_t>(i), 160 * i, payloads[i]));
    ASSERT_EQ(receiver.frames.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i)
    {
        // The first check uses the copy taken at delivery and the second reads the shared block
        // again after all packets. If only the second fails, a later decode overwrote the samples.
        EXPECT_EQ(receiver.frames[i]->samplesAtDelivery, Expand(payloads[i])) << i;
        EXPECT_EQ(receiver.frames[i]->SamplesNow(), Expand(payloads[i])) << i;
    }
    RuxDecoderRelease(decoder);
}

TEST_F(G711PlugInTest, EmptyOrMissingPayloadIsRefused)
{
    KeepingReceiver receiver;
    RuxDecoder* decoder = NewDecoder(&receiver);
    ASSERT_NE(decoder, nullptr);
    // An empty packet entry, refused by the length check.
    EXPECT_FALSE(Receive(decoder, 1, 0, {}));
    // No packet entry at all, refused before decoding.
    EXPECT_FALSE(Receive(decoder, 2, 160, Bytes(160, 0), false));
    // The two refusals must not disturb the sequence state: the next number is still accepted.
    EXPECT_TRUE(Receive(decoder, 3, 320, Bytes(160, 0)));
    EXPECT_EQ(receiver.frames.size(), 1u);
    RuxDecoderRelease(decoder);
}

// Each round makes an allocation one step further on fail, until a round gets through creation and
// both packets with nothing refused. Creation may return null and a packet may be refused, but no
// block may leak.
TEST_F(G711PlugInTest, EveryAllocationFailureOfTheDecoderIsSurvived)
{
    // The codec description already holds blocks from this allocator, so rounds are compared with
    // this baseline and not with zero.
    const size_t codecBlocks = allocator_.liveBlocks();
    for (long k = 1;; ++k)
    {
        bool complete = false;
        {
            // The inner scope destroys the receiver and its kept frames, which hold blocks of
            // their own, before the count is taken.
            KeepingReceiver receiver;
            allocator_.failOnce(k);
            RuxDecoder* decoder = NewDecoder(&receiver);
            if (decoder)
            {
                // The second payload is larger than the first, so the allocations made to grow the
                // decoder's block are put to the test as well.
                complete = Receive(decoder, 1, 0, Bytes(160, 0)) &&
                           Receive(decoder, 2, 160, Bytes(1500, 0)) && receiver.frames.size() == 2;
                RuxDecoderRelease(decoder);
            }
        }
        EXPECT_EQ(allocator_.liveBlocks(), codecBlocks) << "failure " << k;
        if (complete)
            break;
        // Ends the test if no round ever completes, since the loop itself has no bound.
        ASSERT_LT(k, 200);
    }
}

TEST_F(G711PlugInTest, EncoderSendsOneMuLawPayloadPerFrame)
{
    KeepingSender sender;
    // Just its address matters: it is the user data that must come back as the context of each
    // send.
    int context = 0;
    RuxEncoder* encoder = NewEncoder(&sender, &context);
    ASSERT_NE(encoder, nullptr);
    std::vector<int16_t> samples;
    for (int i = 0; i < 240; ++i)
        samples.push_back(static_cast<int16_t>((i * 997) % 65536 - 32768));
    // Two sizes through one encoder show that the payload length and timestamp step follow each
    // frame.
    for (size_t n : {160u, 240u})
    {
        TestPcmFrame frame(std::vector<int16_t>(samples.begin(), samples.begin() + n), 8000, 1,
                           allocator_.get(), 5555);
        EXPECT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
    }
    ASSERT_EQ(sender.sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const size_t n = i == 0 ? 160 : 240;
        std::vector<uint8_t> expected(n);
        // Both frames start at the first sample, so coding the same prefix directly gives the
        // expected bytes.
        RuxG711MuLawEncode(samples.data(), static_cast<int32_t>(n), expected.data(),
                           static_cast<int32_t>(n));
        EXPECT_EQ(sender.sent[i].bytes, expected);
        const RuxEncodedPacketInfo& info = sender.sent[i].info;
        EXPECT_EQ(info.timestampIncrement, n);
        EXPECT_FALSE(info.marker || info.fecProtect || info.fecGroupEnd || info.cache ||
                     info.isIntra || info.intraStart);
        // The wall clock time given to the frame travels through as the send time.
        EXPECT_EQ(info.sendTime, 5555);
        EXPECT_EQ(info.transportClass, 1u);
        EXPECT_EQ(info.priority, 0u);
        EXPECT_EQ(sender.sent[i].context, &context);
    }
    RuxEncoderRelease(encoder);
}

TEST_F(G711PlugInTest, EncoderRefusesWhatThe8kHzMonoWireCannotCarry)
{
    KeepingSender sender;
    RuxEncoder* encoder = NewEncoder(&sender);
    ASSERT_NE(encoder, nullptr);
    LogCapture log;
    TestPcmFrame wideband(std::vector<int16_t>(320, 100), 16000, 1, allocator_.get());
    EXPECT_FALSE(RuxEncoderProcessFrame(encoder, wideband.Base()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Pcm Sample Rate of 16000 was sent to 8000 encoder"), 1u);
    // The rate is right here, so the frame gets past the rate check and reaches the channel check.
    TestPcmFrame stereo(std::vector<int16_t>(320, 100), 8000, 2, allocator_.get());
    EXPECT_FALSE(RuxEncoderProcessFrame(encoder, stereo.Base()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Number of Audio Channels 2 does not match 1 that is configured by Speex"),
              1u);
    // A picture format: the frame carries no PCM, so it is refused before its rate or channels are
    // looked at.
    RuxMediaFormat yuv;
    RuxMediaFormatConstructCStr(&yuv, "*420");
    uint8_t pixels[16] = {};
    RuxMediaFrame picture;
    ASSERT_NE(RuxMediaFrameConstructFromBuffer(&picture, pixels, sizeof pixels, &yuv, 0, 0,
                                               allocator_.get()),
              nullptr);
    EXPECT_FALSE(RuxEncoderProcessFrame(encoder, RuxMediaFrameGetFrameBase(&picture)));
    RuxMediaFrameDestruct(&picture);
    // None of the three refused frames may have reached the sender.
    EXPECT_TRUE(sender.sent.empty());
    RuxEncoderRelease(encoder);
}

TEST_F(G711PlugInTest, EncoderAnswersItsFixedSlots)
{
    KeepingSender sender;
    RuxEncoder* encoder = NewEncoder(&sender);
    ASSERT_NE(encoder, nullptr);
    RuxVector_RuxMediaFormat formats;
    RuxVector_RuxMediaFormatConstructDefault(&formats, allocator_.get());
    // Both calls receive the same vector without a clear in between, so the size of 2 checked
    // below covers their results together.
    EXPECT_TRUE(RuxEncoderGetPreferredFormats(encoder, &formats));
    EXPECT_TRUE(RuxEncoderGetSupportedFormats(encoder, &formats));
    ASSERT_EQ(RuxVectorSize(&formats), 2u);
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    EXPECT_STREQ(RuxMediaFormatGetCStr(RuxVectorAt(&formats, 0), text), "*PCM");
    RuxVector_RuxMediaFormatDestruct(&formats);
    // Starting at 7 proves that the zeros were written by the call.
    uint32_t minimum = 7, maximum = 7;
    RuxEncoderGetBitRateRange(encoder, &minimum, &maximum);
    EXPECT_EQ(minimum, 0u);
    EXPECT_EQ(maximum, 0u);
    EXPECT_EQ(RuxEncoderGetPacketCacheSize(encoder), 0u);
    EXPECT_EQ(RuxEncoderGetCodecVersion(encoder), 1u);
    EXPECT_FALSE(RuxG711EncoderPlugInGetOps()->supportsRtx(&codec_->media));
    RuxEncoderRelease(encoder);
}
}  // namespace
