// The outside check: tshark dissects the single NAL unit, STAP-A, PACSI and FU-A payloads we write
// and shows the header fields, sizes and flags we put in them.

#include <gtest/gtest.h>

#include <string>

#include "RuxH264PayloadTesting.h"
#include "RuxH264SvcRtp.h"
#include "RuxRtpHeader.h"
#include "RuxTsharkDissect.h"

using namespace payloadtest;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PayloadEnvironment);

constexpr uint16_t kPort = 40100;
typedef std::vector<std::string> V;

// An RTP packet of payload type 96 around the payload.
Bytes InRtp(const Bytes& payload, uint16_t seq)
{
    RuxRtpHeader h;
    RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
    RuxRtpHeaderSetPayloadType(&h, 96);
    RuxRtpHeaderSetSequenceNumber(&h, seq);
    RuxRtpHeaderSetTimestamp(&h, 90000);
    RuxRtpHeaderSetSsrc(&h, 0x11223344);
    Bytes packet(RuxRtpHeaderGetLength(&h));
    RuxRtpHeaderWrite(&h, packet.data());
    RuxRtpHeaderDestruct(&h);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes Built(bool (*build)(RuxDataBuffer*))
{
    Packet out;
    EXPECT_TRUE(build(out.get()));
    return out.bytes();
}

TEST(H264RtpTshark, DissectsWhatWeWrite)
{
    // A single non-IDR slice with NRI 2.
    const Bytes single = Hex("41 9a 02 03 04");
    // A STAP-A of a slice (NRI 2) and filler data (NRI 0): header NRI 2.
    const Bytes stap = Built(
        [](RuxDataBuffer* out)
        {
            RuxVector_RuxDataBuffer nals;
            RuxVector_RuxDataBufferConstructDefault(&nals, RuxAllocatorGetDefault());
            Packet a(Hex("41 9a 02 03")), b(Hex("0c ff ff"));
            RuxVector_RuxDataBufferPushBack(&nals, a.get());
            RuxVector_RuxDataBufferPushBack(&nals, b.get());
            const bool ok = RuxH264RtpPacketBuildStapA(&nals, out, RuxAllocatorGetDefault());
            RuxVector_RuxDataBufferDestruct(&nals);
            return ok;
        });
    // A PACSI with Y 1: X 1, A 1, S 1, TL0PICIDX 200, IDRPICID 0x1234, one contained unit.
    const Bytes pacsi = Built(
        [](RuxDataBuffer* out)
        {
            RuxH264Pacsi p;
            RuxH264PacsiConstruct(&p, RuxAllocatorGetDefault());
            RuxH264PacsiSetNri(&p, 3);
            RuxH264PacsiSetIdrFlag(&p, 1);
            RuxH264PacsiSetDependencyId(&p, 1);
            RuxH264PacsiSetOutputFlag(&p, 1);
            RuxH264PacsiSetX(&p, 1);
            RuxH264PacsiSetY(&p, 1);
            RuxH264PacsiSetA(&p, 1);
            RuxH264PacsiSetS(&p, 1);
            RuxH264PacsiSetTl0PicIdx(&p, 200);
            RuxH264PacsiSetIdrPicId(&p, 0x1234);
            Packet unit(Hex("0c ff ff ff"));
            RuxH264PacsiInsertNalUnit(&p, unit.get(), -1);
            const bool ok = RuxH264PacsiWrite(&p, out, RuxAllocatorGetDefault());
            RuxH264PacsiDestruct(&p);
            return ok;
        });
    // Three FU-A fragments of an IDR slice.
    const Bytes idr = Hex("65 88 84 00 33 ff 10 20 30 40");
    std::vector<Bytes> fragments;
    for (auto [s, e] : {std::pair<size_t, size_t>{0, 4}, {4, 7}, {7, 10}})
    {
        Packet unit(idr), out;
        EXPECT_TRUE(
            RuxH264RtpPacketBuildFuA(unit.get(), s, e, out.get(), RuxAllocatorGetDefault()));
        fragments.push_back(out.bytes());
    }

    std::vector<TsharkDatagram> datagrams = {
        {InRtp(single, 1), false}, {InRtp(stap, 2), false}, {InRtp(pacsi, 3), false}};
    for (size_t k = 0; k < fragments.size(); ++k)
        datagrams.push_back({InRtp(fragments[k], static_cast<uint16_t>(4 + k)), false});
    // tshark 4.0 shows the first byte of a payload and of each aggregated unit as
    // h264.nal_unit_hdr and h264.nal_nri; h264.nal_unit_type is the FU header's type.
    const std::vector<std::string> fields = {
        "h264.nal_unit_hdr",    "h264.nal_nri",         "h264.forbidden.bit",
        "h264.nal_unit_type",   "h264.nalu_size",       "h264.start.bit",
        "h264.end.bit",         "h264.pacsi.x",         "h264.pacsi.y",
        "h264.pacsi.t",         "h264.pacsi.a",         "h264.pacsi.p",
        "h264.pacsi.c",         "h264.pacsi.s",         "h264.pacsi.e",
        "h264.pacsi.tl0picidx", "h264.pacsi.idrpicid",  "h264.nal_hdr_ext.i",
        "h264.nal_hdr_ext.did", "h264.nal_hdr_ext.qid", "h264.nal_hdr_ext.tid",
        "h264.nal_hdr_ext.o",   "h264.nal_hdr_ext.rr"};
    std::vector<TsharkDissection> d;
    std::string error;
    ASSERT_TRUE(RuxTsharkDissect(datagrams, fields, kPort, testing::TempDir(), &d, &error,
                                 {"rtp.pt==96,h264"}))
        << error;
    ASSERT_EQ(d.size(), datagrams.size());
    for (size_t i = 0; i < d.size(); ++i)
    {
        EXPECT_FALSE(d[i].malformed) << "datagram " << i;
        EXPECT_FALSE(d[i].expertError) << "datagram " << i;
    }
    // The single unit.
    EXPECT_EQ(d[0]["h264.nal_unit_hdr"], V{"1"});
    EXPECT_EQ(d[0]["h264.nal_nri"], V{"2"});
    // The STAP-A header, then its two units with their sizes.
    EXPECT_EQ(d[1]["h264.nal_unit_hdr"], (V{"24", "1", "12"}));
    EXPECT_EQ(d[1]["h264.nal_nri"], (V{"2", "2", "0"}));
    EXPECT_EQ(d[1]["h264.nalu_size"], (V{"4", "3"}));
    // The PACSI: its header, flags, indices and contained unit.
    EXPECT_EQ(d[2]["h264.nal_unit_hdr"], (V{"30", "12"}));
    EXPECT_EQ(d[2]["h264.nal_nri"], (V{"3", "0"}));
    EXPECT_EQ(d[2]["h264.nal_hdr_ext.i"], V{"1"});
    EXPECT_EQ(d[2]["h264.nal_hdr_ext.did"], V{"1"});
    EXPECT_EQ(d[2]["h264.nal_hdr_ext.qid"], V{"0"});
    EXPECT_EQ(d[2]["h264.nal_hdr_ext.tid"], V{"0"});
    EXPECT_EQ(d[2]["h264.nal_hdr_ext.o"], V{"1"});
    EXPECT_EQ(d[2]["h264.nal_hdr_ext.rr"], V{"0x03"});
    const std::pair<const char*, const char*> flags[] = {
        {"h264.pacsi.x", "1"},          {"h264.pacsi.y", "1"}, {"h264.pacsi.t", "0"},
        {"h264.pacsi.a", "1"},          {"h264.pacsi.p", "0"}, {"h264.pacsi.c", "0"},
        {"h264.pacsi.s", "1"},          {"h264.pacsi.e", "0"}, {"h264.pacsi.tl0picidx", "200"},
        {"h264.pacsi.idrpicid", "4660"}};
    for (const auto& [field, value] : flags) EXPECT_EQ(d[2][field], V{value}) << field;
    EXPECT_EQ(d[2]["h264.nalu_size"], V{"4"});
    // The fragments: indicator with the slice's NRI, FU header with S on the first and E on the
    // last, the slice's type in each.
    for (size_t k = 0; k < 3; ++k)
    {
        const TsharkDissection& f = d[3 + k];
        EXPECT_EQ(f["h264.nal_unit_hdr"], V{"28"}) << k;
        EXPECT_EQ(f["h264.nal_nri"], V{"3"}) << k;
        EXPECT_EQ(f["h264.forbidden.bit"], V{"0"}) << k;
        EXPECT_EQ(f["h264.nal_unit_type"], V{"5"}) << k;
        EXPECT_EQ(f["h264.start.bit"], V{k == 0 ? "1" : "0"}) << k;
        EXPECT_EQ(f["h264.end.bit"], V{k == 2 ? "1" : "0"}) << k;
    }
}
}  // namespace
