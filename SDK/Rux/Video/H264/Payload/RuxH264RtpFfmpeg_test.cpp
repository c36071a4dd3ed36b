// A foreign packetiser: ffmpeg's RTP muxer sends a libx264 stream to a socket of the test, and the
// payloads it made must classify, parse and reassemble into the stream's own NAL units.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "RuxChildProcess.h"
#include "RuxH264PayloadTesting.h"
#include "RuxH264SvcRtp.h"
#include "RuxRtpHeader.h"
#include "RuxTestPath.h"
#include "RuxTestUdpPeer.h"

using namespace payloadtest;

namespace
{
// Has ffmpeg send an H.264 file as RTP over loopback and rebuilds the file's NAL units from the
// datagrams. The receive loop stores each datagram with its sequence number, a sort restores
// sending order, and a single pass then turns single, STAP-A and FU-A payloads into units. The
// variables fragmented and inFragment carry a half-built FU-A unit from one datagram to the next,
// so the pass depends on that order. The result must equal the list AnnexBUnits cuts directly from
// the file.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PayloadEnvironment);

// The NAL units of an Annex B byte stream: split at the 00 00 01 start codes, without the zero
// bytes that precede a 4-byte start code (a NAL unit never ends in a zero byte).
std::vector<Bytes> AnnexBUnits(const Bytes& stream)
{
    // Offsets of the first byte after each start code. For 00 00 00 01 67 00 00 01 68 they are 4
    // and 8, which gives the units 67 and 68.
    std::vector<size_t> starts;
    // Adding 3 to i, not subtracting it from the size, keeps the unsigned arithmetic from wrapping
    // on a stream shorter than 3 bytes.
    for (size_t i = 0; i + 3 <= stream.size(); ++i)
    {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            starts.push_back(i + 3);
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        // A unit ends where the next start code begins, 3 bytes before the next unit. The loop
        // below then drops zero bytes, stopping at the unit's own start.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
    }
    return units;
}

// The test's own answer, independent of the code under test. It knows only IDR slice, SPS and PPS,
// so the stream must not hold an SPS extension, a subset SPS or SVC units.
bool IsIntraOrParameterSetType(uint8_t header)
{
    const uint8_t t = header & 0x1F;
    return t == 5 || t == 7 || t == 8;
}

struct Datagram
{
    uint16_t seq;
    Bytes bytes;
};

TEST(H264RtpFfmpeg, PayloadsOfAForeignPacketiserReassembleIntoTheStream)
{
    ASSERT_TRUE(HaveProgram("ffmpeg")) << "ffmpeg is the outside check of this test";
    const std::string stream = RuxTestPath(RUX_H264_PAYLOAD_STREAM_DIR) + "/rtp.264";
    // The process id keeps concurrent runs out of each other's directory.
    const std::string dir = testing::TempDir() + "rux_h264_rtp_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    std::ifstream file(stream, std::ios::binary);
    const Bytes annexB((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<Bytes> expected = AnnexBUnits(annexB);
    ASSERT_GT(expected.size(), 10u) << stream << " is made by the H264PayloadStream fixture";

    // The socket is bound before ffmpeg starts, so nothing it sends is lost.
    RuxTestUdpPeer peer;
    std::vector<Datagram> datagrams;
    {
        // The size limit makes the muxer fragment larger units, while "-c copy" below passes the
        // encoded units on without encoding them again, so they can be compared with the file.
        const std::string url = "rtp://127.0.0.1:" + std::to_string(peer.port()) + "?pkt_size=300";
        ChildProcess muxer({"ffmpeg", "-v", "error", "-readrate", "4", "-i", stream, "-c", "copy",
                            "-f", "rtp", url},
                           dir + "/mux.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Bytes bytes;
        // The muxer's state is looked at only after a Receive that returned nothing, so datagrams
        // still queued when it exits are read before the loop ends.
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (peer.Receive(&bytes, nullptr, 200))
            {
                // Bytes 2 and 3 of the RTP header hold the sequence number, high byte first: 12 34
                // gives 0x1234.
                datagrams.push_back({static_cast<uint16_t>(bytes[2] << 8 | bytes[3]), bytes});
                continue;
            }
            if (!muxer.Running())
                break;
        }
        muxer.Stop(SIGKILL);  // the kill timer: nothing outlives the test
    }
    ASSERT_FALSE(datagrams.empty()) << ReadFileText(dir + "/mux.log");
    // Sorting by the 16-bit distance from the first arrival survives wraparound: with first 65534,
    // the numbers 65534, 65535, 0, 1 become 0, 1, 2, 3.
    const uint16_t first = datagrams.front().seq;
    std::stable_sort(
        datagrams.begin(), datagrams.end(),
        [first](const Datagram& a, const Datagram& b)
        { return static_cast<uint16_t>(a.seq - first) < static_cast<uint16_t>(b.seq - first); });

    std::vector<Bytes> units;
    Bytes fragmented;
    bool inFragment = false;
    size_t singles = 0, staps = 0, fuStarts = 0, fuMiddles = 0, fuEnds = 0;
    for (const Datagram& d : datagrams)
    {
        SCOPED_TRACE(testing::Message() << "RTP sequence number " << d.seq);
        Packet packet(d.bytes);
        RuxRtpHeader header;
        RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
        Packet payload;
        ASSERT_TRUE(RuxRtpHeaderParse(&header, packet.get(), payload.get()));
        RuxRtpHeaderDestruct(&header);
        const Bytes bytes = payload.bytes();
        ASSERT_FALSE(bytes.empty());
        // The stream has no SVC units, so no payload kind may yield a layer triple.
        EXPECT_FALSE(RuxH264SvcRtpPacketGetLayerInfo(payload.get(), nullptr, nullptr, nullptr));
        const RuxH264RtpPacketType code = RuxH264RtpPacketGetType(payload.get());
        if (code == RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL ||
            code == RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL)
        {
            ++singles;
            EXPECT_EQ(RuxH264RtpPacketContainsIntraOrParameterSet(payload.get()),
                      IsIntraOrParameterSetType(bytes[0]));
            units.push_back(bytes);
        }
        else if (code == RUX_H264_RTP_PACKET_TYPE_STAP_A)
        {
            ++staps;
            RuxVector_RuxDataBuffer nals;
            RuxVector_RuxDataBufferConstructDefault(&nals, RuxAllocatorGetDefault());
            EXPECT_TRUE(RuxH264RtpPacketParseStapA(payload.get(), &nals));
            bool intra = false;
            for (size_t i = 0; i < RuxVector_RuxDataBufferSize(&nals); ++i)
            {
                const RuxDataBuffer* nal = RuxVector_RuxDataBufferAtConst(&nals, i);
                // Comparing with the datagram's block, not the payload's, also proves that the RTP
                // header parser made a view.
                EXPECT_EQ(nal->block, packet.get()->block);  // a view on the datagram
                units.push_back(Packet::ToBytes(nal));
                intra = intra || IsIntraOrParameterSetType(units.back()[0]);
            }
            EXPECT_EQ(RuxH264RtpPacketContainsIntraOrParameterSet(payload.get()), intra);
            RuxVector_RuxDataBufferDestruct(&nals);
        }
        else
        {
            ASSERT_EQ(code, RUX_H264_RTP_PACKET_TYPE_FU_A);
            Packet fragment;
            bool start = false, end = false;
            uint8_t nalHeader = 0;
            ASSERT_TRUE(
                RuxH264RtpPacketParseFuA(payload.get(), fragment.get(), &start, &end, &nalHeader));
            EXPECT_EQ(RuxH264RtpPacketContainsIntraOrParameterSet(payload.get()),
                      IsIntraOrParameterSetType(nalHeader));
            fuStarts += start;
            fuEnds += end;
            fuMiddles += !start && !end;
            // S must be set exactly when no unit is open. A second start inside a unit fails here,
            // and so does a later fragment without a start.
            EXPECT_EQ(inFragment, !start);
            // The fragments do not carry the unit's header byte, so the rebuilt one goes in once,
            // ahead of the first fragment's data.
            if (start)
                fragmented.assign(1, nalHeader);
            const Bytes b = fragment.bytes();
            fragmented.insert(fragmented.end(), b.begin(), b.end());
            inFragment = !end;
            if (end)
                units.push_back(fragmented);
        }
    }
    // pkt_size=300 makes every kind appear.
    EXPECT_GT(singles, 0u);
    EXPECT_GT(staps, 0u);
    EXPECT_GT(fuStarts, 0u);
    EXPECT_GT(fuMiddles, 0u);
    EXPECT_GT(fuEnds, 0u);
    EXPECT_FALSE(inFragment);
    // Compares count, order and every byte, so a lost or repeated datagram fails too.
    EXPECT_EQ(units, expected);
    // Not reached when an ASSERT above returns early, which leaves the muxer's log in place.
    std::filesystem::remove_all(dir);
}
}  // namespace
