// The RED plug-in over real sub-codecs (PCMU, Speex) found through the owners' plug-in registry.

#include "RuxRedPlugIn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "RuxAudioPlugInTesting.h"
#include "RuxG711Decoder.h"
#include "RuxG711Encoder.h"
#include "RuxG711PlugIn.h"
#include "RuxLogCapture.h"
#include "RuxRedRtp.h"
#include "RuxSpeexPlugIn.h"
#include "RuxTestAllocator.h"

namespace
{
std::vector<int16_t> Frame(int index, size_t n = 160)
{
    std::vector<int16_t> samples(n);
    for (size_t i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>((index + 1) * 1000 + static_cast<int>(i) * 37 - 3000);
    return samples;
}

std::vector<uint8_t> MuLaw(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size());
    RuxG711MuLawEncode(samples.data(), static_cast<int32_t>(samples.size()), bytes.data(),
                       static_cast<int32_t>(bytes.size()));
    return bytes;
}

class RedPlugInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxRedPlugInInitialize());
        ASSERT_TRUE(RuxSpeexPlugInInitialize());
        ASSERT_NE(RuxG711DecoderConstruct(&reference_, RuxAllocatorGetDefault()), nullptr);
        pcmu_ = std::make_unique<TestCodec>(0, "PCMU", 8000, 1, allocator_.get());
        speexWide_ = std::make_unique<TestCodec>(97, "SPEEX", 16000, 1, allocator_.get());
        speexNarrow_ = std::make_unique<TestCodec>(98, "SPEEX", 8000, 1, allocator_.get());
        receiver_->plugIns = {{0, RuxG711DecoderPlugInGetOps(), &pcmu_->media},
                              {97, RuxSpeexDecoderPlugInGetOps(), &speexWide_->media},
                              {98, RuxSpeexDecoderPlugInGetOps(), &speexNarrow_->media}};
        sender_.plugIns = {{0, RuxG711EncoderPlugInGetOps(), &pcmu_->media},
                           {97, RuxSpeexEncoderPlugInGetOps(), &speexWide_->media},
                           {98, RuxSpeexEncoderPlugInGetOps(), &speexNarrow_->media}};
    }
    void TearDown() override
    {
        red_.reset();
        pcmu_.reset();
        speexWide_.reset();
        speexNarrow_.reset();
        receiver_.reset();
        RuxG711DecoderDestruct(&reference_);
        RuxSpeexPlugInUninitialize();
        RuxRedPlugInUninitialize();
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    void MakeRed(const std::vector<uint32_t>& bindings)
    {
        red_ = std::make_unique<TestCodec>(100, "RED", 8000, 1, allocator_.get(), bindings);
    }
    RuxEncoder* NewEncoder()
    {
        return RuxEncoderCreate(RuxRedEncoderPlugInGetOps(), nullptr, &red_->media, sender_.Get(),
                                nullptr, allocator_.get());
    }
    RuxDecoder* NewDecoder()
    {
        return RuxDecoderCreate(RuxRedDecoderPlugInGetOps(), nullptr, &red_->media,
                                receiver_->Get(), nullptr, allocator_.get());
    }
    // RED packets for frames 0..count-1 over bindings [0, 0].
    std::vector<std::vector<uint8_t>> EncodeFrames(int count)
    {
        MakeRed({0, 0});
        RuxEncoder* encoder = NewEncoder();
        EXPECT_NE(encoder, nullptr);
        for (int i = 0; encoder && i < count; ++i)
        {
            TestPcmFrame frame(Frame(i), 8000, 1, allocator_.get());
            EXPECT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
        }
        if (encoder)
            RuxEncoderRelease(encoder);
        std::vector<std::vector<uint8_t>> packets;
        for (const auto& sent : sender_.sent) packets.push_back(sent.bytes);
        return packets;
    }
    bool Receive(RuxDecoder* decoder, uint16_t sequence, uint32_t timestamp,
                 const std::vector<uint8_t>& bytes)
    {
        TestPacket packet(sequence, timestamp, bytes, allocator_.get(), true, 100);
        return RuxDecoderReceivePacket(decoder, &packet.header, &packet.payload);
    }
    std::vector<int16_t> Expand(const std::vector<uint8_t>& bytes) const
    {
        std::vector<int16_t> samples;
        for (uint8_t byte : bytes) samples.push_back(reference_.muLawTable[byte]);
        return samples;
    }
    std::vector<uint64_t> DeliveredTimestamps() const
    {
        std::vector<uint64_t> timestamps;
        for (const auto& call : receiver_->record.Calls())
            if (call.service == RuxReceiverService::GetElapsedTime)
                timestamps.push_back(call.values[0]);
        return timestamps;
    }

    RuxTestAllocator allocator_;
    RuxG711Decoder reference_;
    std::unique_ptr<TestCodec> pcmu_, speexWide_, speexNarrow_, red_;
    std::unique_ptr<KeepingReceiver> receiver_ = std::make_unique<KeepingReceiver>();
    KeepingSender sender_;
};

TEST_F(RedPlugInTest, EachPacketCarriesThePreviousFrameReusedAndTheCurrentOne)
{
    const auto packets = EncodeFrames(5);
    ASSERT_EQ(packets.size(), 4u) << "the first frame fills the history only";
    for (size_t k = 0; k < packets.size(); ++k)
    {
        RuxRedRtp red;
        RuxRedRtpPayloadConstruct(&red, allocator_.get());
        RuxDataBuffer buffer;
        RuxDataBufferConstruct(&buffer, packets[k].size(), allocator_.get());
        RuxDataBufferWriteBytes(&buffer, packets[k].data(), packets[k].size());
        RuxDataBufferSetLength(&buffer, packets[k].size());
        ASSERT_TRUE(RuxRedRtpDecodeFromBuf(&red, &buffer));
        ASSERT_EQ(RuxRedRtpPayloadGetBlockCount(&red), 2u);
        for (size_t b = 0; b < 2; ++b)
        {
            const int frame = static_cast<int>(k) + static_cast<int>(b);
            EXPECT_EQ(RuxRedRtpPayloadGetBlockPayloadType(&red, b), 0);
            EXPECT_EQ(RuxRedRtpPayloadGetBlockTimestampOffset(&red, b), b == 0 ? 160 : 0);
            const RuxDataBuffer* data = RuxRedRtpPayloadGetBlockData(&red, b);
            const uint8_t* bytes = RuxDataBufferGetDataConst(data);
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + RuxDataBufferGetLength(data)),
                      MuLaw(Frame(frame)))
                << "packet " << k << " block " << b;
        }
        RuxDataBufferDestruct(&buffer);
        RuxRedRtpPayloadDestruct(&red);
        EXPECT_EQ(sender_.sent[k].info.timestampIncrement, 160u);
        EXPECT_TRUE(sender_.sent[k].info.marker);
    }
}

// Speex keeps state between frames, so a frame coded again by the older block's own encoder would
// come out different: equal bytes show the block was reused from the last packet.
TEST_F(RedPlugInTest, OlderBlockIsTheLastPacketsPrimaryReused)
{
    MakeRed({98, 98});
    RuxEncoder* encoder = NewEncoder();
    ASSERT_NE(encoder, nullptr);
    for (int i = 0; i < 5; ++i)
    {
        std::vector<int16_t> samples(160);
        for (int n = 0; n < 160; ++n)
            samples[n] = static_cast<int16_t>(6000 * std::sin(0.07 * (i * 160 + n)) +
                                              2000 * std::sin(0.31 * (i * 160 + n)));
        TestPcmFrame frame(samples, 8000, 1, allocator_.get());
        ASSERT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
    }
    RuxEncoderRelease(encoder);
    ASSERT_EQ(sender_.sent.size(), 4u);
    std::vector<std::vector<std::vector<uint8_t>>> blocks;
    for (const auto& sent : sender_.sent)
    {
        RuxRedRtp red;
        RuxRedRtpPayloadConstruct(&red, allocator_.get());
        RuxDataBuffer buffer;
        RuxDataBufferConstruct(&buffer, sent.bytes.size(), allocator_.get());
        RuxDataBufferWriteBytes(&buffer, sent.bytes.data(), sent.bytes.size());
        RuxDataBufferSetLength(&buffer, sent.bytes.size());
        EXPECT_TRUE(RuxRedRtpDecodeFromBuf(&red, &buffer));
        blocks.emplace_back();
        for (size_t b = 0; b < RuxRedRtpPayloadGetBlockCount(&red); ++b)
        {
            const RuxDataBuffer* data = RuxRedRtpPayloadGetBlockData(&red, b);
            const uint8_t* bytes = RuxDataBufferGetDataConst(data);
            blocks.back().emplace_back(bytes, bytes + RuxDataBufferGetLength(data));
        }
        RuxDataBufferDestruct(&buffer);
        RuxRedRtpPayloadDestruct(&red);
    }
    for (size_t k = 1; k < blocks.size(); ++k)
    {
        ASSERT_EQ(blocks[k].size(), 2u);
        EXPECT_EQ(blocks[k][0], blocks[k - 1][1]) << "packet " << k;
    }
}

TEST_F(RedPlugInTest, LostPacketIsRebuiltFromTheNextOnesRedundantBlock)
{
    const auto packets = EncodeFrames(3);  // carry frames (0,1) and (1,2)
    ASSERT_EQ(packets.size(), 2u);
    RuxDecoder* decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    LogCapture log;
    // Packet 10 carries frames 0 and 1 (1 primary), packet 12 frames 1 and 2 as if 11 (frame 1
    // again) was lost: its older block, newer than packet 10, stands in for 11.
    ASSERT_TRUE(Receive(decoder, 10, 1600, packets[0]));
    ASSERT_TRUE(Receive(decoder, 12, 1920, packets[1]));
    EXPECT_EQ(DeliveredTimestamps(), (std::vector<uint64_t>{1600, 1760, 1920}));
    ASSERT_EQ(receiver_->frames.size(), 3u);
    EXPECT_EQ(receiver_->frames[0]->samplesAtDelivery, Expand(MuLaw(Frame(1))));
    EXPECT_EQ(receiver_->frames[1]->samplesAtDelivery, Expand(MuLaw(Frame(1))));
    EXPECT_EQ(receiver_->frames[2]->samplesAtDelivery, Expand(MuLaw(Frame(2))));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "RED Redundant Frame found with timestamp:1760"), 1u);
    EXPECT_EQ(receiver_->Sum(RuxReceiverService::AddLostPackets), 1u);
    RuxDecoderRelease(decoder);
}

struct StreamCase
{
    const char* name;
    std::vector<uint16_t> sequences;
    std::vector<uint32_t> timestamps;
    std::vector<bool> accepted;
    std::vector<uint64_t> delivered;  // RTP timestamps of the frames the receiver gets
};

const StreamCase kStreamCases[] = {
    {"FirstTimestampZero",
     {1, 2, 3, 4},
     {0, 160, 320, 480},
     {true, true, true, true},
     {0, 160, 320, 480}},
    {"TimestampsCrossTwoToThe32",
     {1, 2, 3, 4},
     {0xFFFFFF00u, 0xFFFFFFA0u, 0x40u, 0xE0u},
     {true, true, true, true},
     {0xFFFFFF00u, 0xFFFFFFA0u, 0x40u, 0xE0u}},
    {"SequenceWraps",
     {65534, 65535, 0, 1},
     {5000, 5160, 5320, 5480},
     {true, true, true, true},
     {5000, 5160, 5320, 5480}},
    // The restarting packet hands its older block to the sub-decoder too, so that both resume
    // on the same packet.
    {"FarJumpResynchronises",
     {1, 40001, 40002, 40003},
     {5000, 5160, 5320, 5480},
     {true, false, true, true},
     {5000, 5320, 5480}},
    {"StrayOldPacketIsDropped",
     {10, 11, 3, 12},
     {5000, 5160, 1000, 5320},
     {true, true, false, true},
     {5000, 5160, 5320}},
};

class RedStreamTest : public RedPlugInTest, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P(RedStreamTest, WithoutLossOnlyPrimaryBlocksAreDecoded)
{
    const StreamCase& c = GetParam();
    const auto packets = EncodeFrames(static_cast<int>(c.sequences.size()) + 1);
    RuxDecoder* decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < c.sequences.size(); ++i)
        EXPECT_EQ(Receive(decoder, c.sequences[i], c.timestamps[i], packets[i]), c.accepted[i])
            << i;
    EXPECT_EQ(DeliveredTimestamps(), c.delivered);
    EXPECT_EQ(receiver_->Sum(RuxReceiverService::AddLostPackets), 0u);
    for (const auto& frame : receiver_->frames)
        EXPECT_EQ(frame->SamplesNow(), frame->samplesAtDelivery);
    RuxDecoderRelease(decoder);
}

INSTANTIATE_TEST_SUITE_P(Cases, RedStreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RedPlugInTest, ConstructionFailsOnAForeignRateOrAnUnregisteredBinding)
{
    LogCapture log;
    MakeRed({0, 97});
    EXPECT_EQ(NewEncoder(), nullptr);
    EXPECT_EQ(NewDecoder(), nullptr);
    EXPECT_EQ(
        log.Count(RUX_LOG_ERROR, "RED Sample Rate of 8000 does not match 16000 SPEEX encoder"), 2u);
    MakeRed({5, 0});
    EXPECT_EQ(NewEncoder(), nullptr);
    EXPECT_EQ(NewDecoder(), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No encoder plug-in registered for binding 5"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No decoder plug-in registered for binding 5"), 1u);
    MakeRed({});
    EXPECT_EQ(NewEncoder(), nullptr);
    EXPECT_EQ(NewDecoder(), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No bindings for RED"), 1u);
}

TEST_F(RedPlugInTest, BlockWithoutASubDecoderIsSkipped)
{
    MakeRed({0, 0});
    RuxDecoder* decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    RuxRedRtp red;
    RuxRedRtpPayloadConstruct(&red, allocator_.get());
    const std::vector<uint8_t> unknown(40, 0x55), primary = MuLaw(Frame(3));
    RuxDataBuffer a, b;
    RuxDataBufferConstruct(&a, unknown.size(), allocator_.get());
    RuxDataBufferWriteBytes(&a, unknown.data(), unknown.size());
    RuxDataBufferSetLength(&a, unknown.size());
    RuxDataBufferConstruct(&b, primary.size(), allocator_.get());
    RuxDataBufferWriteBytes(&b, primary.data(), primary.size());
    RuxDataBufferSetLength(&b, primary.size());
    RuxRedRtpPayloadAddBlock(&red, 9, 0, &a);
    RuxRedRtpPayloadAddBlock(&red, 0, 0, &b);
    RuxDataBuffer* encoded = RuxRedRtpEncodeToBuf(&red, 2);
    ASSERT_NE(encoded, nullptr);
    const uint8_t* bytes = RuxDataBufferGetDataConst(encoded);
    const std::vector<uint8_t> packet(bytes, bytes + RuxDataBufferGetLength(encoded));
    LogCapture log;
    EXPECT_TRUE(Receive(decoder, 20, 3200, packet));
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "RED Failed to decode a frame with timestamp:3200 sequence: 19"),
        1u);
    ASSERT_EQ(receiver_->frames.size(), 1u);
    EXPECT_EQ(receiver_->frames[0]->samplesAtDelivery, Expand(primary));
    RuxDataBufferDestruct(&a);
    RuxDataBufferDestruct(&b);
    RuxRedRtpPayloadDestruct(&red);
    RuxDecoderRelease(decoder);
}

TEST_F(RedPlugInTest, BitRatesAreTheSumsOverTheSubEncoders)
{
    MakeRed({98, 0});
    RuxEncoder* encoder = NewEncoder();
    ASSERT_NE(encoder, nullptr);
    // A new Speex encoder estimates 15000; PCMU answers 0.
    EXPECT_EQ(RuxEncoderGetMinBitRate(encoder), 15000u);
    EXPECT_EQ(RuxEncoderGetMaxBitRate(encoder), 15000u);
    uint32_t minimum = 0, maximum = 0;
    RuxEncoderGetBitRateRange(encoder, &minimum, &maximum);
    EXPECT_EQ(minimum, 15000u);
    EXPECT_EQ(maximum, 15000u);
    RuxEncoderRelease(encoder);
}

TEST_F(RedPlugInTest, EveryAllocationFailureIsSurvived)
{
    MakeRed({0, 0});
    const size_t fixedBlocks = allocator_.liveBlocks();
    for (long k = 1;; ++k)
    {
        bool complete = false;
        {
            KeepingSender sender;
            sender.plugIns = sender_.plugIns;
            allocator_.failOnce(k);
            RuxEncoder* encoder =
                RuxEncoderCreate(RuxRedEncoderPlugInGetOps(), nullptr, &red_->media, sender.Get(),
                                 nullptr, allocator_.get());
            if (encoder)
            {
                complete = true;
                for (int i = 0; i < 3; ++i)
                {
                    TestPcmFrame frame(Frame(i), 8000, 1, allocator_.get());
                    complete = RuxEncoderProcessFrame(encoder, frame.Base()) && complete;
                }
                RuxEncoderRelease(encoder);
            }
            complete = complete && sender.sent.size() == 2;
        }
        EXPECT_EQ(allocator_.liveBlocks(), fixedBlocks) << "failure " << k;
        if (complete)
            break;
        ASSERT_LT(k, 300);
    }
}
}  // namespace
