// The receive-side sequence rules that the PCMU, Speex and RED decoders share, through each one's
// operation table: packets close behind the newest (duplicates, late arrivals) are dropped without
// counting loss, as RFC 3550 appendix A.1 treats them, while a sender whose numbering restarts far
// away is followed after two packets in sequence.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "RuxAudioCommon.h"
#include "RuxAudioPlugInTesting.h"
#include "RuxG711Encoder.h"
#include "RuxG711PlugIn.h"
#include "RuxRedPlugIn.h"
#include "RuxSpeexPlugIn.h"
#include "RuxTestAllocator.h"

namespace
{
enum class Codec
{
    kPcmu,
    kSpeex,
    kRed,
};

const char* CodecName(Codec codec)
{
    return codec == Codec::kPcmu ? "Pcmu" : codec == Codec::kSpeex ? "Speex" : "Red";
}

void PrintTo(Codec codec, std::ostream* os)
{
    *os << CodecName(codec);
}

struct ResyncCase
{
    const char* name;
    std::vector<uint16_t> sequences;
    std::vector<bool> delivered;  // the packet reaches the receiver as a frame of its own
    uint64_t lost;
};

void PrintTo(const ResyncCase& c, std::ostream* os)
{
    *os << c.name;
}

const ResyncCase kResyncCases[] = {
    // A repeated pair from a little while ago is neither a restart nor a loss.
    {"DuplicatedPairCloseBehindIsDropped",
     {108, 109, 110, 105, 106, 111},
     {true, true, true, false, false, true},
     0},
    {"RestartFarBackResynchronises",
     {108, 109, 110, 60646, 60647, 60648},  // 5000 back
     {true, true, true, false, true, true},
     0},
    // Both packets of a restart lie more than 100 behind the newest.
    {"HundredBehindIsLate", {1000, 900, 901, 1001}, {true, false, false, true}, 0},
    {"MoreThanHundredBehindIsFar", {1000, 898, 899, 900}, {true, false, true, true}, 0},
    {"LatePacketLeavesAPendingRestartAlone",
     {110, 60646, 108, 60647},
     {true, false, false, true},
     0},
    {"DuplicatesAcrossTheWrapAreDropped",
     {65534, 65535, 0, 1, 65534, 65535, 2},
     {true, true, true, true, false, false, true},
     0},
    {"RealLossAfterDuplicatesIsCounted",
     {108, 109, 110, 105, 106, 113},
     {true, true, true, false, false, true},
     2},
};

std::vector<int16_t> Tone(size_t n)
{
    std::vector<int16_t> samples(n);
    for (size_t i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>(6000 * std::sin(0.07 * static_cast<double>(i)) +
                                          2000 * std::sin(0.31 * static_cast<double>(i)));
    return samples;
}

class AudioDecoderResyncTest : public ::testing::TestWithParam<std::tuple<Codec, ResyncCase>>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxAudioCommonInitialize());
        ASSERT_TRUE(RuxSpeexPlugInInitialize());
        ASSERT_TRUE(RuxRedPlugInInitialize());
        pcmu_ = std::make_unique<TestCodec>(0, "PCMU", 8000, 1, allocator_.get());
        speex_ = std::make_unique<TestCodec>(98, "SPEEX", 8000, 1, allocator_.get());
        red_ = std::make_unique<TestCodec>(100, "RED", 8000, 1, allocator_.get(),
                                           std::vector<uint32_t>{0, 0});
        receiver_->plugIns = {{0, RuxG711DecoderPlugInGetOps(), &pcmu_->media}};
        sender_.plugIns = {{0, RuxG711EncoderPlugInGetOps(), &pcmu_->media}};
    }
    void TearDown() override
    {
        receiver_.reset();
        pcmu_.reset();
        speex_.reset();
        red_.reset();
        RuxRedPlugInUninitialize();
        RuxSpeexPlugInUninitialize();
        RuxAudioCommonUninitialize();
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }

    // One 20 ms payload of the codec, sent again under every sequence number.
    std::vector<uint8_t> Payload(Codec codec)
    {
        if (codec == Codec::kPcmu)
        {
            const std::vector<int16_t> samples = Tone(160);
            std::vector<uint8_t> bytes(samples.size());
            RuxG711MuLawEncode(samples.data(), 160, bytes.data(), 160);
            return bytes;
        }
        // RED over PCMU sends its first packet with the second frame.
        const RuxEncoderPlugInOps* ops =
            codec == Codec::kSpeex ? RuxSpeexEncoderPlugInGetOps() : RuxRedEncoderPlugInGetOps();
        RuxEncoder* encoder =
            RuxEncoderCreate(ops, nullptr, codec == Codec::kSpeex ? &speex_->media : &red_->media,
                             sender_.Get(), nullptr, allocator_.get());
        EXPECT_NE(encoder, nullptr);
        if (!encoder)
            return {};
        for (int i = 0; i < 2 && sender_.sent.empty(); ++i)
        {
            TestPcmFrame frame(Tone(160), 8000, 1, allocator_.get());
            EXPECT_TRUE(RuxEncoderProcessFrame(encoder, frame.Base()));
        }
        RuxEncoderRelease(encoder);
        return sender_.sent.empty() ? std::vector<uint8_t>{} : sender_.sent[0].bytes;
    }
    RuxDecoder* NewDecoder(Codec codec)
    {
        const RuxDecoderPlugInOps* ops = codec == Codec::kPcmu    ? RuxG711DecoderPlugInGetOps()
                                         : codec == Codec::kSpeex ? RuxSpeexDecoderPlugInGetOps()
                                                                  : RuxRedDecoderPlugInGetOps();
        const RuxMedia* media = codec == Codec::kPcmu    ? &pcmu_->media
                                : codec == Codec::kSpeex ? &speex_->media
                                                         : &red_->media;
        return RuxDecoderCreate(ops, nullptr, media, receiver_->Get(), nullptr, allocator_.get());
    }
    // RTP timestamp of the newest frame handed to the receiver.
    uint64_t LastDeliveredTimestamp() const
    {
        uint64_t timestamp = 0;
        for (const auto& call : receiver_->record.Calls())
            if (call.service == RuxReceiverService::GetElapsedTime)
                timestamp = call.values[0];
        return timestamp;
    }

    RuxTestAllocator allocator_;
    std::unique_ptr<TestCodec> pcmu_, speex_, red_;
    std::unique_ptr<KeepingReceiver> receiver_ = std::make_unique<KeepingReceiver>();
    KeepingSender sender_;
};

TEST_P(AudioDecoderResyncTest, DropsLatePacketsAndFollowsARestart)
{
    const auto& [codec, c] = GetParam();
    const std::vector<uint8_t> payload = Payload(codec);
    ASSERT_FALSE(payload.empty());
    RuxDecoder* decoder = NewDecoder(codec);
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < c.sequences.size(); ++i)
    {
        // 20 ms a packet, counted from the first one the short way round the sequence numbers:
        // a sender's timestamps move with its numbering.
        const auto steps = static_cast<int16_t>(c.sequences[i] - c.sequences[0]);
        const uint32_t timestamp = 1600000u + 160u * static_cast<uint32_t>(steps);
        const size_t framesBefore = receiver_->frames.size();
        TestPacket packet(c.sequences[i], timestamp, payload, allocator_.get(), true,
                          codec == Codec::kRed ? 100 : 0);
        EXPECT_EQ(RuxDecoderReceivePacket(decoder, &packet.header, &packet.payload), c.delivered[i])
            << "packet " << i << " (" << c.sequences[i] << ")";
        if (c.delivered[i])
        {
            EXPECT_GT(receiver_->frames.size(), framesBefore) << "packet " << i;
            EXPECT_EQ(LastDeliveredTimestamp(), timestamp) << "packet " << i;
        }
        else
        {
            EXPECT_EQ(receiver_->frames.size(), framesBefore) << "packet " << i;
        }
    }
    EXPECT_EQ(receiver_->Sum(RuxReceiverService::AddLostPackets), c.lost);
    RuxDecoderRelease(decoder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioDecoderResyncTest,
    ::testing::Combine(::testing::Values(Codec::kPcmu, Codec::kSpeex, Codec::kRed),
                       ::testing::ValuesIn(kResyncCases)),
    [](const auto& info)
    { return std::string(CodecName(std::get<0>(info.param))) + std::get<1>(info.param).name; });
}  // namespace
