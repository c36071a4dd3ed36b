// The outside check: tshark decodes the RTP and RTCP we write, and its fields match ours.
#include <gtest/gtest.h>

#include "RuxRtcpTesting.h"
#include "RuxRtpHeader.h"
#include "RuxTsharkDissect.h"

using namespace rtptest;

namespace
{
// The initializer runs before main, so the environment is registered before any test starts.
// googletest takes ownership of the object, which is why nothing here deletes it; the variable
// exists to make the call happen.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpEnvironment);

constexpr uint16_t kPort = 40000;

// Builds the header first and appends the payload after it. The header takes 12 fixed octets, 8
// for two CSRCs, and 4 + 8 for the extension, so with 4 payload octets the datagram is 36 octets
// long.
Bytes WrittenRtp()
{
    RuxRtpHeader h;
    RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
    RuxRtpHeaderSetPayloadType(&h, 96);
    RuxRtpHeaderSetMarker(&h, true);
    RuxRtpHeaderSetSequenceNumber(&h, 0xfffe);
    // The top bit is set, so a signed reading would come out negative; the expected text is the
    // unsigned 2309737967.
    RuxRtpHeaderSetTimestamp(&h, 0x89abcdef);
    RuxRtpHeaderSetSsrc(&h, 0x01234567);
    EXPECT_TRUE(RuxRtpHeaderAddCsrc(&h, 0x0a0b0c0d));
    EXPECT_TRUE(RuxRtpHeaderAddCsrc(&h, 0x0e0f1011));
    // Five octets, deliberately not a multiple of 4: the extension length counts 32-bit words, so
    // the body is padded to 8 octets and tshark has to report 2.
    Buffer body(Hex("10 ff 00 00 00"));
    EXPECT_TRUE(RuxRtpHeaderSetExtension(&h, 0xbede, body.get()));
    // The length is taken after the CSRCs and the extension are in place, since both make the
    // header longer; the write below fills exactly this many octets.
    Bytes packet(RuxRtpHeaderGetLength(&h));
    RuxRtpHeaderWrite(&h, packet.data());
    RuxRtpHeaderDestruct(&h);
    const Bytes payload = Hex("de ad be ef");
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// Each block gets an extended highest sequence number derived from its source, so swapped blocks
// would show up: 0x0a0b0c0d + 0x00010010 = 0x0a0c0c1d, which is 168561693.
void AddReportBlock(RuxVector_RuxRtcpReportBlock* blocks, uint32_t ssrc, int32_t lost)
{
    RuxRtcpReportBlock b{ssrc, 0x40, 0, 0x00010010 + ssrc, 0x20, 0x01020304, 0x500};
    // The cumulative loss goes through the setter because it is a signed 24-bit value on the wire,
    // with a range of -8388608 to 8388607.
    RuxRtcpReportBlockSetCumulativeLost(&b, lost);
    EXPECT_TRUE(RuxVector_RuxRtcpReportBlockPushBack(blocks, &b));
}

void AddItem(RuxRtcpSdesChunk* chunk, uint32_t type, const char* value)
{
    RuxRtcpSdesItem item;
    RuxRtcpSdesItemConstruct(&item, RuxAllocatorGetDefault());
    item.type = type;
    EXPECT_TRUE(RuxRtcpSdesItemSetValue(&item, value));
    EXPECT_TRUE(RuxVector_RuxRtcpSdesItemPushBack(&chunk->items, &item));
    // The local item is destructed here, yet the chunk is written later, so the code relies on the
    // vector holding its own copy after the push.
    RuxRtcpSdesItemDestruct(&item);
}

// SR (two blocks) + SDES (CNAME, and a PRIV item) + BYE with a reason.
Bytes WrittenReports()
{
    Packet p;
    // One variable serves for all three subpackets in turn: each kind is constructed in it, filled
    // and appended before the next is constructed.
    RuxRtcpSubpacket s;
    RuxRtcpSrConstruct(&s.sr, RuxAllocatorGetDefault());
    s.sr.ssrc = 0x01234567;
    // The upper 32 bits are the seconds and the lower 32 the fraction, here half a second. The
    // test compares the upper word, 0xe0000000 = 3758096384.
    s.sr.ntpTimestamp = 0xe0000000'80000000ull;
    s.sr.rtpTimestamp = 0x89abcdef;
    s.sr.packetCount = 5;
    s.sr.octetCount = 600;
    // The two losses probe the signed 24-bit field: -1 has to keep its sign, and 9000000 lies
    // above the maximum, so tshark is expected to show 8388607.
    AddReportBlock(&s.sr.reportBlocks, 0x0a0b0c0d, -1);
    AddReportBlock(&s.sr.reportBlocks, 0x0e0f1011, 9000000);
    p.Append(&s);

    RuxRtcpSdesConstruct(&s.sdes, RuxAllocatorGetDefault());
    RuxRtcpSdesChunk chunk;
    RuxRtcpSdesChunkConstruct(&chunk, RuxAllocatorGetDefault());
    chunk.ssrc = 0x01234567;
    AddItem(&chunk, 1, "alice@example.net");
    RuxRtcpSdesItem privItem;
    RuxRtcpSdesItemConstruct(&privItem, RuxAllocatorGetDefault());
    privItem.type = 8;
    RuxRtcpSdesItemPriv priv;
    RuxRtcpSdesItemPrivConstruct(&priv, RuxAllocatorGetDefault());
    // The prefix length is set by hand and has to agree with the three characters of "abc",
    // because it marks where the prefix ends and the value begins.
    priv.prefixLength = 3;
    EXPECT_TRUE(RuxStringAssignCStr(&priv.prefix, "abc"));
    EXPECT_TRUE(RuxStringAssignCStr(&priv.value, "xyz"));
    // The PRIV fields are packed into the generic item before that item is pushed; likewise the
    // chunk is pushed after both of its items are in it.
    EXPECT_TRUE(RuxRtcpSdesItemPrivWriteToItem(&priv, &privItem));
    EXPECT_TRUE(RuxVector_RuxRtcpSdesItemPushBack(&chunk.items, &privItem));
    EXPECT_TRUE(RuxVector_RuxRtcpSdesChunkPushBack(&s.sdes.chunks, &chunk));
    RuxRtcpSdesItemPrivDestruct(&priv);
    RuxRtcpSdesItemDestruct(&privItem);
    RuxRtcpSdesChunkDestruct(&chunk);
    p.Append(&s);

    RuxRtcpByeConstruct(&s.bye, RuxAllocatorGetDefault());
    const RuxRtpSourceId id = 0x01234567;
    EXPECT_TRUE(RuxVector_RuxRtpSourceIdPushBack(&s.bye.sources, &id));
    EXPECT_TRUE(RuxStringAssignCStr(&s.bye.reason, "hanging up"));
    p.Append(&s);

    Bytes out;
    // EXPECT is used because googletest's ASSERT macros need a function returning void. A failed
    // write is therefore recorded, and the function still returns whatever out holds.
    EXPECT_TRUE(p.Write(&out));
    return out;
}

// Puts the feedback behind an empty receiver report, since a regular compound RTCP packet starts
// with a report. The helper reads that report from octets and appends the caller's subpacket to
// it.
Bytes WrittenFeedback(RuxRtcpSubpacket* s)
{
    Packet p;
    EXPECT_TRUE(p.Read(Hex("80 c9 00 01 01 23 45 67")));
    p.Append(s);
    Bytes out;
    EXPECT_TRUE(p.Write(&out));
    return out;
}

Bytes WrittenNack()
{
    RuxRtcpSubpacket s;
    // A generic NACK names one lost packet and a bitmask for the 16 after it, bit 0 being the next
    // number. With 1000 and 0x8001, bits 0 and 15 report 1001 and 1016 as lost too.
    RuxRtcpRtpfbNackConstructFull(&s.rtpfb.nack, 0x01234567, 0x0a0b0c0d, 1000, 0x8001, nullptr);
    return WrittenFeedback(&s);
}

Bytes WrittenFir()
{
    RuxRtcpSubpacket s;
    RuxRtcpPsfbFirConstruct(&s.psfb.fir, RuxAllocatorGetDefault());
    s.psfb.fir.senderSsrc = 0x01234567;
    // Two entries show that the list is written in order and that each source keeps its own
    // command sequence number; 250 also needs all 8 bits of that field.
    for (const RuxRtcpPsfbFirEntry& e :
         {RuxRtcpPsfbFirEntry{0x0a0b0c0d, 3}, RuxRtcpPsfbFirEntry{0x0e0f1011, 250}})
        EXPECT_TRUE(
            RuxVector_RuxRtcpPsfbFirEntryPushBack(RuxRtcpPsfbFirGetEntries(&s.psfb.fir), &e));
    return WrittenFeedback(&s);
}

Bytes WrittenAbafb()
{
    RuxRtcpSubpacket s;
    RuxRtcpPsfbAfbAbafbConstructFull(&s.psfb.afb.abafb, 0x01234567, 1, 2, 3, 4, 5, -6, 7);
    return WrittenFeedback(&s);
}

// Writes five datagrams, has tshark dissect them in one run, and compares the text of each field
// with values worked out by hand from the builders above.
TEST(RtpTshark, DecodesWhatWeWriteWithTheSameFields)
{
    // The flag is true for RTCP and false for RTP. The order matters, because the checks below
    // pick each dissection by its index here.
    const std::vector<TsharkDatagram> datagrams = {
        {WrittenRtp(), false}, {WrittenReports(), true}, {WrittenNack(), true},
        {WrittenFir(), true},  {WrittenAbafb(), true},
    };
    // Each field looked up further down is requested in this list, so a new check needs its name
    // added here as well.
    const std::vector<std::string> fields = {"rtp.version",
                                             "rtp.marker",
                                             "rtp.p_type",
                                             "rtp.seq",
                                             "rtp.timestamp",
                                             "rtp.ssrc",
                                             "rtp.csrc.item",
                                             "rtp.ext.profile",
                                             "rtp.ext.len",
                                             "rtcp.pt",
                                             "rtcp.senderssrc",
                                             "rtcp.timestamp.ntp.msw",
                                             "rtcp.sender.octetcount",
                                             "rtcp.ssrc.identifier",
                                             "rtcp.ssrc.fraction",
                                             "rtcp.ssrc.cum_nr",
                                             "rtcp.ssrc.ext_high",
                                             "rtcp.ssrc.jitter",
                                             "rtcp.ssrc.dlsr",
                                             "rtcp.sdes.type",
                                             "rtcp.sdes.text",
                                             "rtcp.sdes.prefix.string",
                                             "rtcp.rtpfb.fmt",
                                             "rtcp.rtpfb.nack_pid",
                                             "rtcp.rtpfb.nack_blp",
                                             "rtcp.mediassrc",
                                             "rtcp.psfb.fmt",
                                             "rtcp.psfb.fir.fci.ssrc",
                                             "rtcp.psfb.fir.fci.csn",
                                             "rtcp.psfb.ms.afb_type",
                                             "rtcp.psfb.ms.length"};
    std::vector<TsharkDissection> d;
    std::string error;
    // These two checks are ASSERTs because everything after them indexes d; going on without five
    // dissections would read past its end.
    ASSERT_TRUE(RuxTsharkDissect(datagrams, fields, kPort, testing::TempDir(), &d, &error))
        << error;
    ASSERT_EQ(datagrams.size(), d.size());
    // A field can occur several times in a datagram, so its values form a list of strings. Lists
    // with commas need the extra parentheses around V{...}, or the preprocessor would split them
    // into separate macro arguments.
    typedef std::vector<std::string> V;

    // The bound is 4, not d.size(), because the fifth datagram is held to a weaker check at the
    // end.
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_FALSE(d[i].malformed) << "datagram " << i;
        EXPECT_FALSE(d[i].expertError) << "datagram " << i;
    }

    const TsharkDissection& rtp = d[0];
    EXPECT_EQ(V{"2"}, rtp["rtp.version"]);
    EXPECT_EQ(V{"1"}, rtp["rtp.marker"]);
    EXPECT_EQ(V{"96"}, rtp["rtp.p_type"]);
    EXPECT_EQ(V{"65534"}, rtp["rtp.seq"]);
    EXPECT_EQ(V{"2309737967"}, rtp["rtp.timestamp"]);
    EXPECT_EQ(V{"0x01234567"}, rtp["rtp.ssrc"]);
    EXPECT_EQ((V{"0x0a0b0c0d", "0x0e0f1011"}), rtp["rtp.csrc.item"]);
    EXPECT_EQ(V{"0xbede"}, rtp["rtp.ext.profile"]);
    EXPECT_EQ(V{"2"}, rtp["rtp.ext.len"]);

    const TsharkDissection& reports = d[1];
    EXPECT_EQ((V{"200", "202", "203"}), reports["rtcp.pt"]);
    // One value is expected although three subpackets carry this source: tshark lists those of the
    // SDES chunk and the BYE under the identifier field instead.
    EXPECT_EQ(V{"0x01234567"}, reports["rtcp.senderssrc"]);
    EXPECT_EQ(V{"3758096384"}, reports["rtcp.timestamp.ntp.msw"]);
    EXPECT_EQ(V{"600"}, reports["rtcp.sender.octetcount"]);
    // The report blocks, then the SDES chunk and the BYE source.
    EXPECT_EQ((V{"0x0a0b0c0d", "0x0e0f1011", "0x01234567", "0x01234567"}),
              reports["rtcp.ssrc.identifier"]);
    // The remaining block fields are the constants from AddReportBlock in decimal: 0x40 = 64, 0x20
    // = 32 and 0x500 = 1280.
    EXPECT_EQ((V{"64", "64"}), reports["rtcp.ssrc.fraction"]);
    EXPECT_EQ((V{"-1", "8388607"}), reports["rtcp.ssrc.cum_nr"]);
    // 0x00010010 plus each source.
    EXPECT_EQ((V{"168561693", "235933729"}), reports["rtcp.ssrc.ext_high"]);
    EXPECT_EQ((V{"32", "32"}), reports["rtcp.ssrc.jitter"]);
    EXPECT_EQ((V{"1280", "1280"}), reports["rtcp.ssrc.dlsr"]);
    // Compares just the first two types, CNAME (1) and PRIV (8), so further entries for the chunk
    // do not matter. The range needs at least two values to be present.
    EXPECT_EQ((V{"1", "8"}),
              V(reports["rtcp.sdes.type"].begin(), reports["rtcp.sdes.type"].begin() + 2));
    // tshark shows the PRIV value and the BYE reason as SDES text too.
    EXPECT_EQ((V{"alice@example.net", "xyz", "hanging up"}), reports["rtcp.sdes.text"]);
    EXPECT_EQ(V{"abc"}, reports["rtcp.sdes.prefix.string"]);

    const TsharkDissection& nack = d[2];
    EXPECT_EQ(V{"1"}, nack["rtcp.rtpfb.fmt"]);
    // Guards the [0] below. The first value is compared instead of the whole list, so additional
    // packet numbers shown by tshark do not fail the test.
    ASSERT_FALSE(nack["rtcp.rtpfb.nack_pid"].empty());
    EXPECT_EQ("1000", nack["rtcp.rtpfb.nack_pid"][0]);
    EXPECT_EQ(V{"0x8001"}, nack["rtcp.rtpfb.nack_blp"]);
    EXPECT_EQ(V{"0x0a0b0c0d"}, nack["rtcp.mediassrc"]);

    const TsharkDissection& fir = d[3];
    EXPECT_EQ(V{"4"}, fir["rtcp.psfb.fmt"]);
    EXPECT_EQ((V{"0x0a0b0c0d", "0x0e0f1011"}), fir["rtcp.psfb.fir.fci.ssrc"]);
    EXPECT_EQ((V{"3", "250"}), fir["rtcp.psfb.fir.fci.csn"]);

    // tshark reads an application-layer feedback as another vendor's layout (16-bit type, 16-bit
    // length), so our marker "Nb" shows as its type and our AFB type 1 as its length; that reading
    // also makes it doubt the length, so only expert errors are ruled out here.
    const TsharkDissection& afb = d[4];
    EXPECT_EQ(V{"15"}, afb["rtcp.psfb.fmt"]);
    EXPECT_EQ(V{"20066"}, afb["rtcp.psfb.ms.afb_type"]) << "0x4e62, \"Nb\"";
    EXPECT_EQ(V{"1"}, afb["rtcp.psfb.ms.length"]);
    EXPECT_FALSE(afb.expertError);
}
}  // namespace
