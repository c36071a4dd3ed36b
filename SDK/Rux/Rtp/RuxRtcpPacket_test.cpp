/*
 * Feeds hand-written RTCP datagrams through the packet reader and compares the records, the octets
 * written back and the refusals with expected values. The octet constants at the top are joined
 * into compound datagrams, so changing one of them shifts sizes and offsets that several tests
 * count on. Tests that count blocks of a RuxTestAllocator close the scope of the objects first,
 * because the checks mean something only after the destructors have run. The two Make helpers
 * build single SR and SDES records of a known length for the tests about cutting a packet to a
 * maximum size.
 */
#include "RuxRtcpPacket.h"

#include <gtest/gtest.h>

#include "RuxLogCapture.h"
#include "RuxRtcpTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTransport.h"

using namespace rtptest;

namespace
{
// The call runs during static initialisation, before any test. The variable exists to force that
// call, and gtest owns the environment from then on, so nothing deletes it here.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpEnvironment);

// SR from 0x11111111 with two report blocks and a 4-octet extension (80 octets).
const Bytes kSr =
    Hex("82 c8 00 13  11 11 11 11  22 22 22 22  33 33 33 33  44 44 44 44  00 00 00 05  00 00 06 00"
        "0a 0b 0c 0d  40 ff ff ff  00 01 00 10  00 00 00 20  01 02 03 04  00 00 05 00"
        "0e 0f 10 11  00 00 00 07  00 02 00 20  00 00 00 30  05 06 07 08  00 00 06 00"
        "ee ee ee ee");
// SDES: CNAME "alice" for 0x11111111, then a PRIV item (prefix "ab", value "xyzw") for 0x55555555.
const Bytes kSdes =
    Hex("82 ca 00 07  11 11 11 11  01 05 61 6c 69 63 65 00"
        "55 55 55 55  08 07 02 61 62 78 79 7a 77 00 00 00");
// BYE of 0x11111111 with the reason "bye".
const Bytes kBye = Hex("81 cb 00 02  11 11 11 11  03 62 79 65");
// APP "TEST" with 4 octets of data.
const Bytes kApp = Hex("80 cc 00 03  11 11 11 11  54 45 53 54  de ad be ef");
// Packet type 207, count 5, one word of body.
const Bytes k207 = Hex("85 cf 00 01  01 02 03 04");

// The five constants give 80 + 32 + 12 + 16 + 8 = 148 octets, one subpacket of each kind.
TEST(RtcpCompound, EveryReportKindReadsAndWritesBackOctetForOctet)
{
    const Bytes datagram = Concat({kSr, kSdes, kBye, kApp, k207});
    Packet p;
    ASSERT_TRUE(p.Read(datagram));
    ASSERT_EQ(5u, p.Size());

    RuxRtcpSr* sr = RuxRtcpSubpacketGetSr(p.At(0));
    // The two timestamp words join into one 64-bit value with the first word on the high side.
    EXPECT_EQ(0x2222222233333333ull, sr->ntpTimestamp);
    ASSERT_EQ(2u, RuxVector_RuxRtcpReportBlockSize(&sr->reportBlocks));
    const RuxRtcpReportBlock* b = RuxVector_RuxRtcpReportBlockAt(&sr->reportBlocks, 0);
    // The word 40 ff ff ff holds two fields: the top octet is the fraction lost, and the low 24
    // bits are a signed count in which ff ff ff is -1.
    EXPECT_EQ(0x40, b->fractionLost);
    EXPECT_EQ(-1, RuxRtcpReportBlockGetCumulativeLost(b));
    // The header announces 0x13 + 1 = 20 words, or 80 octets. The fixed part and two blocks take
    // 28 + 2 * 24 = 76, so the remaining 4 octets are the extension.
    EXPECT_EQ(Hex("ee ee ee ee"), Str::BytesOf(&sr->extension));

    RuxRtcpSdes* sdes = RuxRtcpSubpacketGetSdes(p.At(1));
    ASSERT_EQ(2u, RuxVector_RuxRtcpSdesChunkSize(&sdes->chunks));
    RuxRtcpSdesChunk* second = RuxVector_RuxRtcpSdesChunkAt(&sdes->chunks, 1);
    ASSERT_EQ(1u, RuxVector_RuxRtcpSdesItemSize(&second->items));
    // The PRIV value is seven octets, 02 61 62 78 79 7a 77: a prefix length of 2, then "ab", and
    // the rest is the value "xyzw".
    RuxRtcpSdesItem* priv = RuxVector_RuxRtcpSdesItemAt(&second->items, 0);
    RuxRtcpSdesItemPriv view;
    ASSERT_TRUE(RuxRtcpSdesItemPrivConstructFromItem(&view, priv));
    EXPECT_EQ(2, view.prefixLength);
    EXPECT_EQ("ab", std::string(RuxStringCStr(&view.prefix)));
    EXPECT_EQ("xyzw", std::string(RuxStringCStr(&view.value)));
    // Writing the unchanged view back into its own item must reproduce the item, since the whole
    // packet is compared with the datagram further down.
    ASSERT_TRUE(RuxRtcpSdesItemPrivWriteToItem(&view, priv));
    RuxRtcpSdesItemPrivDestruct(&view);

    RuxRtcpBye* bye = RuxRtcpSubpacketGetBye(p.At(2));
    EXPECT_EQ("bye", std::string(RuxStringCStr(&bye->reason)));
    RuxRtcpApp* app = RuxRtcpSubpacketGetApp(p.At(3));
    EXPECT_EQ("TEST", std::string(RuxStringCStr(&app->name)));

    RuxRtcpUnknown* unknown = RuxRtcpSubpacketGetUnknown(p.At(4));
    // 0xcf is 207. The first octet 0x85 is version 2, no padding bit and a count of 5, and for an
    // unknown type that count is kept as the subtype so that it can be written back.
    EXPECT_EQ(207u, unknown->type);
    EXPECT_EQ(5, unknown->subtype);
    EXPECT_EQ(Hex("01 02 03 04"), Str::BytesOf(&unknown->data));

    Bytes written;
    ASSERT_TRUE(p.Write(&written));
    EXPECT_EQ(datagram, written);
    EXPECT_EQ(datagram.size(), RuxRtcpPacketGetPacketLength(p.get()));

    // A copy under another allocator writes the same octets.
    RuxTestAllocator other;
    {
        RuxRtcpPacket copy;
        ASSERT_TRUE(RuxRtcpPacketConstructCopyAllocator(&copy, p.get(), other.get()));
        Str out;
        ASSERT_TRUE(RuxRtcpPacketWrite(&copy, out.get()));
        EXPECT_EQ(datagram, out.bytes());
        RuxRtcpPacketDestruct(&copy);
    }
    // Checked after the copy is destructed, so a block still live here would be one that the copy
    // failed to return.
    EXPECT_EQ(0u, other.liveBlocks());
}

// One Packet object is read over again and again, so each read has to cope with records left by
// the one before: another type at the same index, more records, fewer records.
TEST(RtcpCompound, ReadingReusesAndReplacesRecords)
{
    Packet p;
    ASSERT_TRUE(p.Read(kSr));
    ASSERT_TRUE(p.Read(Rr()));
    ASSERT_EQ(1u, p.Size());
    // Index 0 held an SR after the first read. The record must change its type rather than gain a
    // neighbour.
    EXPECT_EQ(RUX_RTCP_RR, RuxRtcpSubpacketGetType(p.At(0)));
    EXPECT_EQ(1u, RuxRtcpSubpacketGetRr(p.At(0))->ssrc);

    ASSERT_TRUE(p.Read(Concat({kSr, kSdes, kBye, kApp, k207})));
    ASSERT_EQ(5u, p.Size());
    ASSERT_TRUE(p.Read(Concat({Rr(), kBye})));
    ASSERT_EQ(2u, p.Size());
    // Appending a packet to itself would copy from storage that the growth frees: refused.
    EXPECT_FALSE(RuxRtcpPacketAppendPacket(p.get(), p.get()));
    EXPECT_EQ(2u, p.Size());
    Packet other;
    // Reading does not insist on a leading report: a lone APP parses. Writing is stricter, as the
    // test with a leading SDES shows.
    ASSERT_TRUE(other.Read(kApp));
    ASSERT_TRUE(RuxRtcpPacketAppendPacket(p.get(), other.get()));
    ASSERT_EQ(3u, p.Size());
    EXPECT_EQ(RUX_RTCP_APP, RuxRtcpSubpacketGetType(p.At(2)));
    // Keeps the first two records, the RR and the BYE, and drops the APP that was just appended.
    ASSERT_TRUE(RuxRtcpPacketTruncate(p.get(), 2));
    EXPECT_EQ(RUX_RTCP_BYE, RuxRtcpSubpacketGetType(p.At(1)));

    // An SDES with count 0 and no body has no chunks, also over a record that held some.
    ASSERT_TRUE(p.Read(Concat({Rr(), kSdes})));
    ASSERT_TRUE(p.Read(Concat({Rr(), Hex("80 ca 00 00")})));
    EXPECT_EQ(0u, RuxVector_RuxRtcpSdesChunkSize(&RuxRtcpSubpacketGetSdes(p.At(1))->chunks));
}

// The first read may allocate as much as it needs. The eight that follow have the same shape and
// the same text lengths, so the storage already there must be enough.
TEST(RtcpCompound, SimilarDatagramsAreReadWithoutAllocating)
{
    RuxTestAllocator allocator;
    {
        Packet p(allocator.get());
        ASSERT_TRUE(p.Read(Concat({kSr, kSdes, kBye, kApp, k207})));
        // Forgets the allocations of the warm-up read, so that the list checked at the end covers
        // the loop alone.
        allocator.clearRecord();
        for (uint8_t i = 0; i < 8; ++i)
        {
            Bytes next = Concat({kSr, kSdes, kBye, kApp, k207});
            // Offsets count from the start of the datagram. The SR sender follows the 4-octet
            // header, and the first block follows the 28 fixed octets. The SDES begins at 80, and
            // its header, SSRC, item type and item length take 4 + 4 + 1 + 1, which puts the CNAME
            // text at 90.
            next[4] = i;                               // SR sender
            next[28] = i;                              // first block's source
            next[90] = static_cast<uint8_t>('a' + i);  // first CNAME octet
            ASSERT_TRUE(p.Read(next));
            // Only the top octet of the sender was changed: for i = 3 the SSRC is 0x03111111.
            EXPECT_EQ((static_cast<uint32_t>(i) << 24) | 0x111111u,
                      RuxRtcpSubpacketGetSr(p.At(0))->ssrc);
        }
        EXPECT_TRUE(allocator.sizes().empty()) << allocator.sizes().size() << " allocations";
    }
    EXPECT_EQ(0u, allocator.liveBlocks());
    EXPECT_EQ(0u, allocator.badFrees());
}

// Makes the k-th allocation of a read fail, for k = 1, 2, 3 and so on, and ends at the first k
// with which the read succeeds.
TEST(RtcpCompound, AllocationFailuresLeaveNothingBehind)
{
    const Bytes datagram = Concat({kSr, kSdes, kBye, kApp, k207});
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        bool ok = false;
        {
            Packet p(allocator.get());
            // Armed after the packet is constructed, so k counts allocations made by the read.
            allocator.failOnce(k);
            ok = p.Read(datagram);
        }
        // The packet has gone out of scope here, so this covers both the failed read and the
        // destruction of a half-read packet.
        EXPECT_EQ(0u, allocator.liveBlocks()) << "failure " << k;
        EXPECT_EQ(0u, allocator.badFrees()) << "failure " << k;
        if (ok)
            break;
        // Stops the test if reads go on failing, which would otherwise keep the loop running
        // without end.
        ASSERT_LT(k, 200);
    }
}

struct FailingRead
{
    // Also the source of the test's name once everything but letters and digits is stripped, so
    // two rows must differ in more than spaces or punctuation.
    const char* what;
    Bytes datagram;
};

// gtest finds this overload by its name and argument type, and prints the description instead of
// the raw bytes of the struct.
void PrintTo(const FailingRead& c, std::ostream* os)
{
    *os << c.what;
}

class RtcpRead : public ::testing::TestWithParam<FailingRead>
{
};

TEST_P(RtcpRead, Fails)
{
    Packet p;
    EXPECT_FALSE(p.Read(GetParam().datagram));
}

// The rows on SDES, BYE, APP and padding put a valid Rr() in front, so the refusal has to come
// from the subpacket behind it. Versions sit in the top two bits: 0x40 is version 1, 0xc0 is
// version 3. The short SR states 0x0c + 1 = 13 words, 52 octets, which is 28 plus one block of 24
// although its count says 2. The BYE one word short states a reason of 8 octets and has 7 left in
// its body.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcpRead,
    ::testing::Values(
        FailingRead{"empty datagram", {}}, FailingRead{"version 1", Hex("40 c9 00 01 00 00 00 01")},
        FailingRead{"version 3", Hex("c0 c9 00 01 00 00 00 01")},
        FailingRead{"version 3 in the second subpacket",
                    Concat({Rr(), Hex("c1 cb 00 01 11 11 11 11")})},
        FailingRead{"version 1 in the second subpacket",
                    Concat({Rr(), Hex("41 cb 00 01 11 11 11 11")})},
        FailingRead{"three octets of header", Hex("80 c9 00")},
        FailingRead{"a length past the datagram", Hex("80 c9 00 02 00 00 00 01")},
        FailingRead{"an SR announcing two blocks with room for one",
                    Concat({Hex("82 c8 00 0c"), Bytes(kSr.begin() + 4, kSr.begin() + 52)})},
        FailingRead{"an SDES chunk without items",
                    Concat({Rr(), Hex("81 ca 00 02 11 11 11 11 00 00 00 00")})},
        FailingRead{"an SDES item of type 9",
                    Concat({Rr(), Hex("81 ca 00 02 11 11 11 11 09 01 61 00")})},
        FailingRead{"an SDES value reaching the body end",
                    Concat({Rr(), Hex("81 ca 00 02 11 11 11 11 01 02 61 62")})},
        FailingRead{"an SDES with count 0 and a body",
                    Concat({Rr(), Hex("80 ca 00 01 11 11 11 11")})},
        FailingRead{"a BYE with count 0", Concat({Rr(), Hex("80 cb 00 01 11 11 11 11")})},
        FailingRead{"a BYE whose reason padding is one word short",
                    Concat({Rr(), Hex("81 cb 00 03 11 11 11 11 08 61 62 63 64 65 66 67")})},
        FailingRead{"a BYE whose reason is followed by an extra word",
                    Concat({Rr(), Hex("81 cb 00 03 11 11 11 11 03 62 79 65 00 00 00 00")})},
        FailingRead{"an APP without a name", Concat({Rr(), Hex("80 cc 00 01 11 11 11 11")})},
        FailingRead{"padding count 0", Concat({Rr(), Hex("a1 cb 00 01 11 11 11 11 00 00 00 00")})},
        FailingRead{"padding count short of the end",
                    Concat({Rr(), Hex("a1 cb 00 01 11 11 11 11 00 00 00 03")})},
        FailingRead{"padding count negative",
                    Concat({Rr(), Hex("a1 cb 00 01 11 11 11 11 00 00 00 fc")})},
        FailingRead{"a padded subpacket that reaches the end",
                    Concat({Rr(), Hex("a1 cb 00 01 11 11 11 11")})}),
    [](const auto& info)
    {
        // gtest accepts letters, digits and underscores in a parameter name and needs the names in
        // a suite to be unique. "version 1" becomes "version1".
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

// Our peers put RTCP padding after the padded subpacket's stated length; RFC 3550 section 6.4.1
// counts it inside the length. Both forms of the same octets: ours reads, the RFC's does not.
TEST(RtcpRead, PaddingLiesOutsideTheLastSubpacketUnlikeTheRfcForm)
{
    // Octet 0xa1 is version 2 with the padding bit and a count of 1. Length 1 covers 8 octets, and
    // the four padding octets, the last of which gives their number, lie behind them.
    const Bytes ours = Concat({Rr(), Hex("a1 cb 00 01 11 11 11 11 00 00 00 04")});
    // Length 2 takes the same four octets into the subpacket. Nothing is left behind it where the
    // reader looks for the padding, so it refuses.
    const Bytes rfc = Concat({Rr(), Hex("a1 cb 00 02 11 11 11 11 00 00 00 04")});
    Packet p;
    ASSERT_TRUE(p.Read(ours));
    ASSERT_EQ(2u, p.Size());
    // One source shows that the padding was taken neither for a second SSRC nor for part of the
    // body.
    EXPECT_EQ(1u, RuxVector_RuxRtpSourceIdSize(&RuxRtcpSubpacketGetBye(p.At(1))->sources));
    Packet q;
    EXPECT_FALSE(q.Read(rfc));
}

TEST(RtcpRead, ByeWithoutReasonAndAppOfFiveOctets)
{
    Packet p;
    ASSERT_TRUE(p.Read(Concat({Rr(), Hex("81 cb 00 01 11 11 11 11")})));
    // A body that ends after the sources is valid and gives an empty reason.
    EXPECT_TRUE(RuxStringEmpty(&RuxRtcpSubpacketGetBye(p.At(1))->reason));

    // Written with count 0 whatever subtype it was read with, data padded with zeros.
    ASSERT_TRUE(p.Read(Concat({Rr(), Hex("9f cc 00 02 11 11 11 11 54 45 53 54")})));
    RuxRtcpApp* app = RuxRtcpSubpacketGetApp(p.At(1));
    // The header, SSRC and name take 12 octets, and 5 of data make 17, which rounds up to 20. The
    // length field on the wire is then 20 / 4 - 1 = 4.
    ASSERT_TRUE(RuxStringAssignCStrLen(&app->data, "\x01\x02\x03\x04\x05", 5));
    EXPECT_EQ(20u, RuxRtcpSubpacketGetPacketLength(p.At(1)));
    Bytes written;
    ASSERT_TRUE(p.Write(&written));
    // The APP was read with first octet 0x9f, a count of 31, and comes back as 0x80.
    EXPECT_EQ(Concat({Rr(), Hex("80 cc 00 04 11 11 11 11 54 45 53 54 01 02 03 04 05 00 00 00")}),
              written);
}

// A signed 24-bit field holds -8388608 to 8388607. Each row gives the value set, the value read
// back and the 24 bits expected on the wire.
TEST(RtcpReportBlock, CumulativeLostIsClampedToTwentyFourBits)
{
    struct Row
    {
        int32_t set;
        int32_t get;
        uint32_t wire;
    };
    for (const Row& r :
         {Row{-9000000, -8388608, 0x800000}, Row{9000000, 8388607, 0x7FFFFF}, Row{-1, -1, 0xFFFFFF},
          Row{-8388608, -8388608, 0x800000}, Row{12345, 12345, 0x003039}, Row{0, 0, 0}})
    {
        RuxRtcpSubpacket s;
        // Constructing the rr member turns the raw subpacket into an RR, and the generic write and
        // destruct calls below then work on it through the subpacket.
        RuxRtcpRrConstruct(&s.rr, RuxAllocatorGetDefault());
        RuxRtcpReportBlock block{};
        RuxRtcpReportBlockSetCumulativeLost(&block, r.set);
        EXPECT_EQ(r.get, RuxRtcpReportBlockGetCumulativeLost(&block)) << r.set;
        ASSERT_TRUE(RuxVector_RuxRtcpReportBlockPushBack(&s.rr.reportBlocks, &block));
        Str out;
        ASSERT_TRUE(RuxRtcpSubpacketWritePacket(&s, out.get()));
        const Bytes wire = out.bytes();
        // The word at offset 12 follows the RR header, the sender's SSRC and the block's SSRC, 4
        // octets each. The mask removes its top octet, the fraction lost.
        EXPECT_EQ(r.wire, RuxReadUint32BigEndian(wire.data() + 12) & 0xFFFFFF) << r.set;
        RuxRtcpSubpacketDestruct(&s);
    }
}

// An SR with n report blocks (28 + 24n octets).
void MakeSr(RuxRtcpSubpacket* s, size_t blocks)
{
    // Constructs in place without destructing anything, so s must not hold a live record. The
    // helper returns void because ASSERT_TRUE leaves the function it stands in; a failure ends the
    // helper, not the calling test.
    RuxRtcpSrConstruct(&s->sr, RuxAllocatorGetDefault());
    s->sr.ssrc = 0x11111111;
    for (size_t i = 0; i < blocks; ++i)
    {
        RuxRtcpReportBlock b{};
        b.ssrc = static_cast<uint32_t>(i + 1);
        ASSERT_TRUE(RuxVector_RuxRtcpReportBlockPushBack(&s->sr.reportBlocks, &b));
    }
}

// An SDES of one chunk with one CNAME of n octets.
void MakeSdes(RuxRtcpSubpacket* s, size_t n)
{
    // The length is the 4-octet header plus a chunk of SSRC, item type, item length, text and at
    // least one zero octet, rounded up to a word. With n = 29 the chunk is 4 + 2 + 29 + 1 = 36 and
    // the subpacket 40.
    RuxRtcpSdesConstruct(&s->sdes, RuxAllocatorGetDefault());
    RuxRtcpSdesChunk chunk;
    RuxRtcpSdesChunkConstruct(&chunk, RuxAllocatorGetDefault());
    chunk.ssrc = 0x11111111;
    RuxRtcpSdesItem item;
    RuxRtcpSdesItemConstruct(&item, RuxAllocatorGetDefault());
    item.type = 1;
    ASSERT_TRUE(RuxRtcpSdesItemSetValue(&item, std::string(n, 'c').c_str()));
    ASSERT_TRUE(RuxVector_RuxRtcpSdesItemPushBack(&chunk.items, &item));
    ASSERT_TRUE(RuxVector_RuxRtcpSdesChunkPushBack(&s->sdes.chunks, &chunk));
    // The vectors took copies, so the local item and chunk still own their storage and are
    // destructed here.
    RuxRtcpSdesItemDestruct(&item);
    RuxRtcpSdesChunkDestruct(&chunk);
}

// The SR of 28 + 2 * 24 = 76 octets and the SDES of 40 do not fit together in 100, so the cut must
// fall between them.
TEST(RtcpCutting, NetworkPacketsStayWithinMaxSizeAndBeginWithAReport)
{
    Packet p;
    RuxRtcpSubpacket s;
    MakeSr(&s, 2);
    ASSERT_EQ(76u, RuxRtcpSubpacketGetPacketLength(&s));
    p.Append(&s);
    MakeSdes(&s, 29);
    ASSERT_EQ(40u, RuxRtcpSubpacketGetPacketLength(&s));
    p.Append(&s);

    Str out;
    // A value that no call here returns, so the checks on it show that the index was really set.
    size_t next = 99;
    ASSERT_TRUE(RuxRtcpPacketGetPartialNetworkPacket(p.get(), out.get(), 0, 100, nullptr, &next));
    EXPECT_EQ(1u, next);
    EXPECT_EQ(76u, RuxStringLength(out.get()));
    // The SDES alone cannot open a network packet; behind a report prefix it can.
    EXPECT_FALSE(RuxRtcpPacketGetPartialNetworkPacket(p.get(), out.get(), 1, 100, nullptr, &next));
    Packet prefix;
    ASSERT_TRUE(prefix.Read(Rr()));
    ASSERT_TRUE(
        RuxRtcpPacketGetPartialNetworkPacket(p.get(), out.get(), 1, 100, prefix.get(), &next));
    // The prefix is not counted: next is an index into p, and 2 means that nothing of p is left.
    EXPECT_EQ(2u, next);
    Packet again;
    ASSERT_TRUE(again.Read(out.bytes()));
    EXPECT_EQ(RUX_RTCP_RR, RuxRtcpSubpacketGetType(again.At(0)));
    EXPECT_EQ(RUX_RTCP_SDES, RuxRtcpSubpacketGetType(again.At(1)));
    EXPECT_FALSE(
        RuxRtcpPacketGetPartialNetworkPacket(p.get(), out.get(), 2, 100, prefix.get(), &next));

    // A report that cannot fit alone is written anyway, with the warning.
    Packet big;
    // Seven blocks give 28 + 7 * 24 = 196 octets, nearly twice the maximum.
    MakeSr(&s, 7);
    ASSERT_EQ(196u, RuxRtcpSubpacketGetPacketLength(&s));
    big.Append(&s);
    LogCapture log;
    ASSERT_TRUE(RuxRtcpPacketGetPartialNetworkPacket(big.get(), out.get(), 0, 100, nullptr, &next));
    EXPECT_EQ(1u, next);
    EXPECT_EQ(196u, RuxStringLength(out.get()));
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                            "Partial network packet must violate maxSize 100: first subpacket 0 "
                            "(type 200) is 196 bytes (after 0 byte prefix)"));
}

TEST(RtcpCutting, APacketBeginningWithSdesIsNotWritten)
{
    Packet p;
    RuxRtcpSubpacket s;
    MakeSdes(&s, 4);
    p.Append(&s);
    // Starts with known octets, so the check below can tell that a refused write leaves the target
    // as it was.
    Str out(Hex("aa bb"));
    EXPECT_FALSE(RuxRtcpPacketWrite(p.get(), out.get()));
    EXPECT_EQ(Hex("aa bb"), out.bytes());
    EXPECT_EQ(0u, RuxRtcpPacketGetPacketLength(p.get()));
}

// The two sides of each swap use different allocators. The strings must change places together
// with their allocators, or the later destructs would free blocks through the wrong one.
TEST(RtcpElements, SwapsAreMemberWiseAndAllocateNothing)
{
    RuxTestAllocator a;
    RuxTestAllocator b;
    {
        RuxRtcpSubpacket x;
        RuxRtcpSubpacket y;
        MakeSdes(&x, 3);
        RuxRtcpByeConstruct(&y.bye, b.get());
        ASSERT_TRUE(RuxStringAssignCStr(&y.bye.reason, "gone"));
        // Constructing the texts may allocate. Clearing the records here makes the final checks
        // cover the swaps.
        a.clearRecord();
        b.clearRecord();
        EXPECT_TRUE(RuxRtcpSubpacketSwap(&x, &y));
        EXPECT_EQ(RUX_RTCP_BYE, RuxRtcpSubpacketGetType(&x));
        EXPECT_EQ(RUX_RTCP_SDES, RuxRtcpSubpacketGetType(&y));
        // x now holds the BYE built with b, so it must also report b as its allocator.
        EXPECT_EQ(b.get(), RuxRtcpSubpacketGetAllocator(&x));

        RuxRtcpSdesItem i1;
        RuxRtcpSdesItem i2;
        RuxRtcpSdesItemConstruct(&i1, a.get());
        RuxRtcpSdesItemConstruct(&i2, b.get());
        ASSERT_TRUE(RuxRtcpSdesItemSetValue(&i1, "one"));
        i1.type = 1;
        i2.type = 2;
        a.clearRecord();
        EXPECT_TRUE(RuxRtcpSdesItemSwap(&i1, &i2));
        EXPECT_EQ(2u, i1.type);
        EXPECT_EQ("one", std::string(RuxStringCStr(&i2.value)));
        EXPECT_TRUE(a.sizes().empty());
        EXPECT_TRUE(b.sizes().empty());
        RuxRtcpSdesItemDestruct(&i1);
        RuxRtcpSdesItemDestruct(&i2);
        RuxRtcpSubpacketDestruct(&x);
        RuxRtcpSubpacketDestruct(&y);
    }
    EXPECT_EQ(0u, a.liveBlocks());
    EXPECT_EQ(0u, b.liveBlocks());
    EXPECT_EQ(0u, a.badFrees() + b.badFrees());
}

// Each refused construction returns null and no destruct follows it. The three unknown subpackets
// break one rule apiece: a type that is already known, data that is not whole words, and a subtype
// beyond five bits.
TEST(RtcpElements, ConstructorsRefuseWhatCannotBeWritten)
{
    LogCapture log;
    Str data(Hex("01 02 03"));
    Str four(Hex("01 02 03 04"));
    RuxRtcpUnknown u;
    // 203 is 0xcb, the type octet of the BYE constant above.
    EXPECT_EQ(nullptr, RuxRtcpUnknownConstructFull(&u, 203, 0, four.get(), nullptr));
    EXPECT_EQ(nullptr, RuxRtcpUnknownConstructFull(&u, 207, 0, data.get(), nullptr));
    EXPECT_EQ(nullptr, RuxRtcpUnknownConstructFull(&u, 207, 32, four.get(), nullptr));
    EXPECT_EQ(
        1u, log.Count(RUX_LOG_ERROR, "Type field for unknown subpacket is actually a known type"));
    EXPECT_EQ(1u,
              log.Count(RUX_LOG_ERROR, "Length of unknown subpacket data is not a multiple of 4"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Unknown subpacket subtype is not in the range 0 - 31"));

    RuxRtcpSubpacket s;
    RuxRtcpByeConstruct(&s.bye, RuxAllocatorGetDefault());
    Str out;
    EXPECT_EQ(0u, RuxRtcpSubpacketGetPacketLength(&s));
    EXPECT_FALSE(RuxRtcpSubpacketWritePacket(&s, out.get()));
    // Asking for the length and writing each log the error once, hence two.
    EXPECT_EQ(2u, log.Count(RUX_LOG_ERROR,
                            "Number of sources for bye subpacket is not in the range 1 -- 31."));
    // The length of a BYE reason is a single octet, so 255 is the longest that can be stated.
    Str longReason(Bytes(256, 'r'));
    EXPECT_FALSE(RuxRtcpByeSetReason(&s.bye, longReason.get()));
    RuxRtcpSubpacketDestruct(&s);

    RuxRtcpApp app;
    // The name given here has 3 octets, and the field on the wire has exactly 4.
    EXPECT_EQ(nullptr, RuxRtcpAppConstructFull(&app, 1, data.get(), four.get(), nullptr));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Length of application name is not equal to 4"));
}
}  // namespace
