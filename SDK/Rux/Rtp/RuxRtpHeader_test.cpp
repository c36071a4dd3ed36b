#include "RuxRtpHeader.h"

#include <gtest/gtest.h>

#include <set>

#include "RuxLog.h"
#include "RuxRtpTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTransport.h"
#include "RuxTransportManager.h"

using namespace rtptest;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpEnvironment);

const Bytes kFixed = Hex("80 60 12 34  00 01 02 03  de ad be ef");

Bytes WithFirstByte(uint8_t first, const Bytes& rest)
{
    Bytes out = Concat({kFixed, rest});
    out[0] = first;
    return out;
}

Bytes Counting(size_t n, uint8_t from = 1)
{
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(from + i));
    return out;
}

struct ParseCase
{
    const char* what;
    Bytes packet;
    bool ok;
    size_t payloadOffset;  // where the payload starts in the packet
    size_t payloadLength;
    size_t csrcCount;
    size_t extensionLength;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.what;
}

class RtpParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(RtpParse, RefusesOrGivesHeaderAndPayloadViews)
{
    const ParseCase& c = GetParam();
    Buffer packet(c.packet);
    Buffer payload;
    RuxRtpHeader h;
    RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
    ASSERT_EQ(c.ok, RuxRtpHeaderParse(&h, packet.get(), payload.get()));
    if (c.ok)
    {
        // Views on the received block: same block, nothing copied.
        EXPECT_EQ(packet.get()->block, payload.get()->block);
        EXPECT_EQ(RuxDataBufferGetData(packet.get()) + c.payloadOffset,
                  RuxDataBufferGetData(payload.get()));
        EXPECT_EQ(c.payloadLength, RuxDataBufferGetLength(payload.get()));
        EXPECT_EQ(c.csrcCount, RuxRtpHeaderGetCsrcCount(&h));
        for (size_t i = 0; i < c.csrcCount; ++i)
            EXPECT_EQ(RuxReadUint32BigEndian(c.packet.data() + 12 + 4 * i),
                      RuxRtpHeaderGetCsrc(&h, i));
        EXPECT_EQ(0x60, RuxRtpHeaderGetPayloadType(&h));
        EXPECT_EQ(0x1234, RuxRtpHeaderGetSequenceNumber(&h));
        EXPECT_EQ(0x00010203u, RuxRtpHeaderGetTimestamp(&h));
        EXPECT_EQ(0xdeadbeefu, RuxRtpHeaderGetSsrc(&h));
        if (RuxRtpHeaderGetExtensionFlag(&h))
        {
            EXPECT_EQ(packet.get()->block, h.extensionData.block);
            EXPECT_EQ(c.extensionLength, RuxDataBufferGetLength(&h.extensionData));
        }
    }
    else
    {
        EXPECT_EQ(nullptr, payload.get()->block) << "a refused parse leaves the payload alone";
    }
    RuxRtpHeaderDestruct(&h);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RtpParse,
    ::testing::Values(
        ParseCase{"11 bytes", Bytes(kFixed.begin(), kFixed.end() - 1), false, 0, 0, 0, 0},
        ParseCase{"version 0", WithFirstByte(0x00, {}), false, 0, 0, 0, 0},
        ParseCase{"version 1", WithFirstByte(0x40, {}), false, 0, 0, 0, 0},
        ParseCase{"version 3", WithFirstByte(0xC0, {}), false, 0, 0, 0, 0},
        ParseCase{"12 bytes of version 2", kFixed, true, 12, 0, 0, 0},
        ParseCase{"CC 3 with 8 bytes left", WithFirstByte(0x83, Zeros(8)), false, 0, 0, 0, 0},
        ParseCase{"CC 15 with 60 bytes", WithFirstByte(0x8F, Counting(60)), true, 72, 0, 15, 0},
        ParseCase{"X with 3 bytes left", WithFirstByte(0x90, Zeros(3)), false, 0, 0, 0, 0},
        ParseCase{"X with length word 2 and 8 body bytes",
                  WithFirstByte(0x90, Concat({Hex("be de 00 02"), Counting(8), Hex("aa bb")})),
                  true, 24, 2, 0, 8},
        ParseCase{"X with length word 2 and 7 body bytes",
                  WithFirstByte(0x90, Concat({Hex("be de 00 02"), Counting(7)})), false, 0, 0, 0,
                  0},
        ParseCase{"P, last byte 4 of a 10-byte payload",
                  WithFirstByte(0xA0, Concat({Counting(9), Hex("04")})), true, 12, 6, 0, 0},
        ParseCase{"P, last byte 10 keeps the whole payload",
                  WithFirstByte(0xA0, Concat({Counting(9), Hex("0a")})), true, 12, 10, 0, 0},
        ParseCase{"P, last byte 200 keeps the whole payload",
                  WithFirstByte(0xA0, Concat({Counting(9), Hex("c8")})), true, 12, 10, 0, 0},
        ParseCase{"P, last byte 0 removes nothing",
                  WithFirstByte(0xA0, Concat({Counting(9), Hex("00")})), true, 12, 10, 0, 0},
        ParseCase{"P with no payload at all", WithFirstByte(0xA0, {}), true, 12, 0, 0, 0}),
    [](const auto& info)
    {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

// Our receivers keep a payload whole when the padding count reaches the payload length; RFC 3550
// section 5.1 counts padding over the whole packet, so a count equal to the payload length would
// there leave an empty payload. Peers depend on ours.
TEST(RtpParse, PaddingCountEqualToThePayloadKeepsItUnlikeTheRfcReading)
{
    const Bytes packet = WithFirstByte(0xA0, Concat({Counting(3), Hex("04")}));
    Buffer b(packet);
    Buffer payload;
    RuxRtpHeader h;
    RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxRtpHeaderParse(&h, b.get(), payload.get()));
    const size_t rfcPayload = packet.size() - 12 - packet.back();
    EXPECT_EQ(0u, rfcPayload);
    EXPECT_EQ(4u, RuxDataBufferGetLength(payload.get()));
    RuxRtpHeaderDestruct(&h);
}

struct Header
{
    RuxRtpHeader h;
    explicit Header(RuxAllocator* a = RuxAllocatorGetDefault()) { RuxRtpHeaderConstruct(&h, a); }
    ~Header() { RuxRtpHeaderDestruct(&h); }
    Bytes Write() const
    {
        Bytes out(RuxRtpHeaderGetLength(&h) + 8, 0xEE);
        uint8_t* end = RuxRtpHeaderWrite(&h, out.data());
        EXPECT_EQ(out.data() + RuxRtpHeaderGetLength(&h), end);
        out.resize(static_cast<size_t>(end - out.data()));
        return out;
    }
};

TEST(RtpWrite, ExtensionsPaddingAndCsrcs)
{
    Header x;
    RuxRtpHeaderSetPayloadType(&x.h, 96);
    RuxRtpHeaderSetSequenceNumber(&x.h, 0x1234);
    RuxRtpHeaderSetTimestamp(&x.h, 0x01020304);
    RuxRtpHeaderSetSsrc(&x.h, 0xdeadbeef);
    RuxRtpHeaderSetMarker(&x.h, true);
    RuxRtpHeaderSetPadding(&x.h, true);

    // 5 bytes stored as 8 with three zeros; the caller's bytes are not touched.
    Buffer five(Hex("01 02 03 04 05 77 77 77"));
    RuxDataBufferSetLength(five.get(), 5);
    ASSERT_TRUE(RuxRtpHeaderSetExtension(&x.h, 0xBEDE, five.get()));
    EXPECT_EQ(24u, RuxRtpHeaderGetLength(&x.h));
    EXPECT_EQ(Hex("b0 e0 12 34 01 02 03 04 de ad be ef be de 00 02 01 02 03 04 05 00 00 00"),
              x.Write());
    EXPECT_EQ(Hex("01 02 03 04 05 77 77 77"), Bytes(five.get()->data, five.get()->data + 8));

    // A multiple of 4 is shared as it is.
    Buffer eight(Counting(8));
    ASSERT_TRUE(RuxRtpHeaderSetExtension(&x.h, 0x1000, eight.get()));
    EXPECT_EQ(eight.get()->block, x.h.extensionData.block);
    EXPECT_EQ(eight.get()->data, x.h.extensionData.data);
    Buffer out;
    uint16_t profile = 0;
    ASSERT_TRUE(RuxRtpHeaderGetExtension(&x.h, &profile, out.get()));
    EXPECT_EQ(0x1000, profile);
    EXPECT_EQ(Counting(8), out.bytes());

    // A 16th CSRC is refused and 15 stay.
    RuxRtpHeaderClearExtension(&x.h);
    for (uint32_t i = 0; i < 15; ++i) ASSERT_TRUE(RuxRtpHeaderAddCsrc(&x.h, 100 + i));
    EXPECT_FALSE(RuxRtpHeaderAddCsrc(&x.h, 999));
    EXPECT_EQ(15u, RuxRtpHeaderGetCsrcCount(&x.h));
    const Bytes written = x.Write();
    ASSERT_EQ(12u + 60u, written.size());
    EXPECT_EQ(0xAF, written[0]) << "P set, X clear, CC 15, no padding bytes";
    EXPECT_EQ(114u, RuxReadUint32BigEndian(written.data() + 12 + 4 * 14));

    // What we write parses back to the same header.
    Buffer again(written);
    Buffer payload;
    Header parsed;
    ASSERT_TRUE(RuxRtpHeaderParse(&parsed.h, again.get(), payload.get()));
    EXPECT_EQ(15u, RuxRtpHeaderGetCsrcCount(&parsed.h));
    EXPECT_EQ(written, parsed.Write());
}

TEST(RtpWrite, CopyAndAssignKeepCsrcsAndShareTheExtension)
{
    RuxTestAllocator allocator;
    {
        Header a(allocator.get());
        ASSERT_TRUE(RuxRtpHeaderAddCsrc(&a.h, 7));
        Buffer body(Counting(4), allocator.get());
        ASSERT_TRUE(RuxRtpHeaderSetExtension(&a.h, 1, body.get()));
        RuxRtpHeader copy;
        ASSERT_TRUE(RuxRtpHeaderConstructCopy(&copy, &a.h));
        EXPECT_EQ(a.h.extensionData.block, copy.extensionData.block);
        EXPECT_NE(a.h.csrcs, copy.csrcs);
        EXPECT_EQ(7u, RuxRtpHeaderGetCsrc(&copy, 0));
        Header b(allocator.get());
        ASSERT_TRUE(RuxRtpHeaderAddCsrc(&b.h, 1));
        Header none(allocator.get());
        ASSERT_TRUE(RuxRtpHeaderAssign(&b.h, &none.h));
        EXPECT_EQ(nullptr, b.h.csrcs) << "assigning a header without CSRCs frees the block";
        RuxRtpHeaderDestruct(&copy);

        // Copy fails cleanly when the CSRC block cannot be had.
        allocator.failOnce(1);
        EXPECT_EQ(nullptr, RuxRtpHeaderConstructCopy(&copy, &a.h));
    }
    EXPECT_EQ(0u, allocator.liveBlocks());
    EXPECT_EQ(0u, allocator.badFrees());
}

TEST(RtpSender, AdvanceWrapsAndRandomHeadersAreRandom)
{
    Header x;
    RuxRtpHeaderSetSequenceNumber(&x.h, 65535);
    RuxRtpHeaderSetTimestamp(&x.h, 0xFFFFFF00u);
    RuxRtpHeaderAdvance(&x.h, 0xE1, 0x200, true);
    EXPECT_EQ(0, RuxRtpHeaderGetSequenceNumber(&x.h));
    EXPECT_EQ(0x100u, RuxRtpHeaderGetTimestamp(&x.h));
    EXPECT_EQ(0x61, RuxRtpHeaderGetPayloadType(&x.h));
    EXPECT_TRUE(RuxRtpHeaderGetMarker(&x.h));
    RuxRtpHeaderDecrementSequenceNumber(&x.h);
    EXPECT_EQ(65535, RuxRtpHeaderGetSequenceNumber(&x.h));

    ASSERT_TRUE(RuxRtpHeaderSetSsrcMasked(&x.h, 0x12345678, 0xFFFFFFFF));
    EXPECT_EQ(0x12345678u, RuxRtpHeaderGetSsrc(&x.h));
    std::set<uint32_t> lows;
    for (int i = 0; i < 16; ++i)
    {
        ASSERT_TRUE(RuxRtpHeaderSetSsrcMasked(&x.h, 0xABCD5555, 0xFFFF0000));
        EXPECT_EQ(0xABCDu, RuxRtpHeaderGetSsrc(&x.h) >> 16);
        lows.insert(RuxRtpHeaderGetSsrc(&x.h) & 0xFFFF);
    }
    EXPECT_GT(lows.size(), 1u) << "the lower 16 bits are drawn";

    std::set<uint32_t> sequences, timestamps, ssrcs;
    for (int i = 0; i < 64; ++i)
    {
        RuxRtpSenderHeader s;
        ASSERT_TRUE(RuxRtpHeaderConstructRandom(&s, RuxAllocatorGetDefault()));
        EXPECT_LT(s.initialSequenceNumber, 32768);
        EXPECT_EQ(s.initialSequenceNumber, RuxRtpHeaderGetSequenceNumber(&s.header));
        EXPECT_EQ(s.initialTimestamp, RuxRtpHeaderGetTimestamp(&s.header));
        sequences.insert(s.initialSequenceNumber);
        timestamps.insert(s.initialTimestamp);
        ssrcs.insert(RuxRtpHeaderGetSsrc(&s.header));
        RuxRtpHeaderDestruct(&s.header);
    }
    EXPECT_GT(sequences.size(), 1u);
    EXPECT_GT(timestamps.size(), 1u);
    EXPECT_GT(ssrcs.size(), 1u);
}

TEST(RtpModule, StaticPayloadTypesAndCategories)
{
    struct Row
    {
        const char* name;
        uint32_t rate, channels;
        int32_t expected;
    };
    for (const Row& r :
         {Row{"pcmu", 8000, 0, 0}, Row{"L16", 44100, 2, 10}, Row{"L16", 44100, 1, 11},
          Row{"H264", 90000, 1, -1}, Row{"dvi4", 22050, 1, 17}, Row{"PCMA", 16000, 1, -1},
          Row{"h263", 90000, 0, 34}})
        EXPECT_EQ(r.expected, RuxRtpGetStaticPayloadType(r.name, r.rate, r.channels)) << r.name;

    // Registered in table order, each under its own name.
    const char* names[] = {"RuxRtp", "RuxRtcp", "RuxRtcpFeedback", "RuxRtpNack"};
    const RuxLogCategory ids[] = {RuxRtpGetLogCategory(), RuxRtcpGetLogCategory(),
                                  RuxRtcpFeedbackGetLogCategory(), RuxRtpNackGetLogCategory()};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(ids[i], RuxLogGetCategoryByName(names[i]));
        if (i > 0)
        {
            EXPECT_LT(ids[i - 1], ids[i]);
        }
    }

    // Reference counted: a further pair leaves the module (and what it initialised) running.
    ASSERT_TRUE(RuxRtpInitialize());
    RuxRtpUninitialize();
    EXPECT_NE(nullptr, RuxTransportManagerGetDefault());
}
}  // namespace
