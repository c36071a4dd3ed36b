#include "RuxRedRtp.h"

#include <gtest/gtest.h>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestAllocator.h"

using namespace mptest;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

class Red
{
public:
    explicit Red(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxRedRtpPayloadConstruct(&r_, allocator);
    }
    ~Red() { RuxRedRtpPayloadDestruct(&r_); }
    RuxRedRtp* get() { return &r_; }
    bool Add(uint8_t pt, uint16_t offset, const Bytes& data)
    {
        Buffer b(data);
        return RuxRedRtpPayloadAddBlock(&r_, pt, offset, b.get());
    }
    Bytes Encode(size_t maxBlocks)
    {
        const RuxDataBuffer* out = RuxRedRtpEncodeToBuf(&r_, maxBlocks);
        return out ? BytesOf(out) : Bytes{0xde, 0xad};
    }
    bool Decode(const Bytes& wire)
    {
        Buffer b(wire);
        return RuxRedRtpDecodeFromBuf(&r_, b.get());
    }
    Bytes Data(size_t i) { return BytesOf(RuxRedRtpPayloadGetBlockData(&r_, i)); }

private:
    RuxRedRtp r_;
};

const Bytes kA = Pattern(20, 1);
const Bytes kB = Pattern(20, 2);

TEST(RuxRedRtp, TwoBlocksEncodeAsRfc2198SaysAndDecodeBack)
{
    Red red;
    ASSERT_TRUE(red.Add(97, 160, kA));
    ASSERT_TRUE(red.Add(98, 0, kB));
    // F=1 PT=97 -> e1; offset 160 (14 bits) and length 20 (10 bits): 0000 0010 1000 0000 0001 0100
    // -> 02 80 14; F=0 PT=98 -> 62.
    const Bytes wire = red.Encode(2);
    EXPECT_EQ(wire, rtptest::Concat({Hex("e1 02 80 14 62"), kA, kB}));

    Red decoded;
    ASSERT_TRUE(decoded.Decode(wire));
    ASSERT_EQ(RuxRedRtpPayloadGetBlockCount(decoded.get()), 2u);
    EXPECT_EQ(RuxRedRtpPayloadGetBlockPayloadType(decoded.get(), 0), 97);
    EXPECT_EQ(RuxRedRtpPayloadGetBlockTimestampOffset(decoded.get(), 0), 160);
    EXPECT_EQ(decoded.Data(0), kA);
    EXPECT_EQ(RuxRedRtpPayloadGetBlockPayloadType(decoded.get(), 1), 98);
    EXPECT_EQ(RuxRedRtpPayloadGetBlockTimestampOffset(decoded.get(), 1), 0);
    EXPECT_EQ(decoded.Data(1), kB);
    EXPECT_EQ(RuxRedRtpPayloadFindPayloadType(decoded.get(), 160), 97);
    EXPECT_EQ(BytesOf(RuxRedRtpPayloadFindData(decoded.get(), 0)), kB);
    EXPECT_EQ(RuxRedRtpPayloadFindData(decoded.get(), 5), nullptr);
    EXPECT_EQ(RuxRedRtpPayloadFindPayloadType(decoded.get(), 5), 0);
    EXPECT_EQ(RuxRedRtpPayloadGetBlockData(decoded.get(), 2), nullptr);
    EXPECT_EQ(RuxRedRtpPayloadGetBlockPayloadType(decoded.get(), 2), 0);
    EXPECT_FALSE(RuxRedRtpPayloadSetBlockPayloadType(decoded.get(), 2, 5));
}

TEST(RuxRedRtp, MaxBlocksSelectsTheNewestWithTheLastAsPrimary)
{
    Red red;
    ASSERT_TRUE(red.Add(96, 320, Pattern(3, 1)));
    ASSERT_TRUE(red.Add(97, 160, Pattern(4, 2)));
    ASSERT_TRUE(red.Add(98, 0, Pattern(5, 3)));
    EXPECT_EQ(red.Encode(2),
              rtptest::Concat({Hex("e1 02 80 04 62"), Pattern(4, 2), Pattern(5, 3)}));
    EXPECT_EQ(red.Encode(1), rtptest::Concat({Hex("62"), Pattern(5, 3)}));
    // A payload of one primary block decodes into one block with offset 0.
    Red one;
    ASSERT_TRUE(one.Decode(rtptest::Concat({Hex("62"), Pattern(5, 3)})));
    ASSERT_EQ(RuxRedRtpPayloadGetBlockCount(one.get()), 1u);
    EXPECT_EQ(one.Data(0), Pattern(5, 3));
}

TEST(RuxRedRtp, MalformedPayloadsFailWithTheirWarnings)
{
    const struct
    {
        const char* name;
        Bytes wire;
        const char* warning;
    } cases[] = {
        {"a redundant block of 30 bytes with 20 left",
         rtptest::Concat({Hex("e1 02 80 1e 62"), Pattern(20, 1)}),
         "RED Block payload size 30 exceeds remaining packet size 21"},
        {"two bytes, the first bit 1", Hex("e1 02"), nullptr},
        {"one byte", Hex("62"), nullptr},
        {"empty", Bytes(), nullptr},
        {"redundant headers only", Hex("e1 02 80 00 e1 02 80 00"), nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Red red;
        EXPECT_FALSE(red.Decode(c.wire));
        if (c.warning)
        {
            EXPECT_EQ(log.Count(RUX_LOG_WARNING, c.warning), 1u);
        }
    }
}

// A redundant block's length field has 10 bits: 1024 would be written as 0 and the receiver would
// read the following bytes as the wrong blocks.
TEST(RuxRedRtp, ARedundantBlockOf1024BytesIsRefusedThePrimaryMayHoldIt)
{
    LogCapture log;
    Red red;
    ASSERT_TRUE(red.Add(97, 160, Pattern(1024, 1)));
    ASSERT_TRUE(red.Add(98, 0, Pattern(1024, 2)));
    const RuxDataBuffer* none = RuxRedRtpEncodeToBuf(red.get(), 2);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "RED Payload size 1024 exceeds 1024 bytes"), 1u);
    // The primary alone has no length field.
    const Bytes primary = red.Encode(1);
    EXPECT_EQ(primary.size(), 1025u);

    Red fits;
    ASSERT_TRUE(fits.Add(97, 160, Pattern(1023, 1)));
    ASSERT_TRUE(fits.Add(98, 0, Pattern(1024, 2)));
    const Bytes wire = fits.Encode(2);
    ASSERT_EQ(wire.size(), 4u + 1 + 1023 + 1024);
    Red decoded;
    ASSERT_TRUE(decoded.Decode(wire));
    EXPECT_EQ(decoded.Data(0), Pattern(1023, 1));
    EXPECT_EQ(decoded.Data(1), Pattern(1024, 2));

    // Blocks above 1024 bytes never join the list.
    EXPECT_FALSE(red.Add(99, 0, Pattern(1025, 3)));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "RED Data size 1025 exceeds maximum 1024 bytes"), 1u);
}

TEST(RuxRedRtp, CopiesShareTheBlocksAndKeepTheirOwnEncodedBuffer)
{
    Red red;
    ASSERT_TRUE(red.Add(97, 160, kA));
    ASSERT_TRUE(red.Add(98, 0, kB));
    RuxRedRtp duplicate;
    ASSERT_TRUE(RuxRedRtpPayloadDuplicate(&duplicate, red.get()));
    EXPECT_EQ(RuxRedRtpPayloadGetBlockCount(&duplicate), 2u);
    EXPECT_EQ(RuxDataBufferGetDataConst(RuxRedRtpPayloadGetBlockData(&duplicate, 0)),
              RuxDataBufferGetDataConst(RuxRedRtpPayloadGetBlockData(red.get(), 0)));
    Red other;
    const RuxDataBuffer* encoded = RuxRedRtpEncodeToBuf(red.get(), 2);
    ASSERT_TRUE(RuxRedRtpPayloadConstructCopy(other.get(), &duplicate));
    EXPECT_EQ(RuxRedRtpPayloadGetBlockCount(other.get()), 2u);
    EXPECT_EQ(other.Encode(2), BytesOf(encoded));
    RuxRedRtpPayloadClear(&duplicate);
    EXPECT_EQ(RuxRedRtpPayloadGetBlockCount(&duplicate), 0u);
    RuxRedRtpPayloadDestruct(&duplicate);
}

TEST(RuxRedRtp, BlocksSwapMemberByMember)
{
    Buffer a(kA), b(kB);
    RuxRedRtpBlock x, y;
    ASSERT_TRUE(RuxRedRtpBlockConstruct(&x, 97, 160, a.get(), RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxRedRtpBlockConstruct(&y, 98, 0, b.get(), RuxAllocatorGetDefault()));
    EXPECT_TRUE(RuxRedRtpBlockSwap(&x, &y));
    EXPECT_EQ(RuxRedRtpBlockGetPayloadType(&x), 98);
    EXPECT_EQ(RuxRedRtpBlockGetTimestampOffset(&y), 160);
    EXPECT_EQ(RuxDataBufferGetDataConst(RuxRedRtpBlockGetData(&x)),
              RuxDataBufferGetDataConst(b.get()));
    EXPECT_EQ(BytesOf(RuxRedRtpBlockGetData(&y)), kA);
    EXPECT_FALSE(RuxRedRtpBlockEqual(&x, &y));
    RuxRedRtpBlockDestruct(&x);
    RuxRedRtpBlockDestruct(&y);
}

TEST(RuxRedRtp, EveryAllocationFailureLeavesNothingBehind)
{
    const Bytes wire = rtptest::Concat({Hex("e1 02 80 14 62"), kA, kB});
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        bool ok;
        {
            Red red(allocator.get());
            allocator.failOnce(k);
            ok = red.Decode(wire) && red.Encode(2) == wire;
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
        if (allocator.sizes().size() < static_cast<size_t>(k))
        {
            EXPECT_TRUE(ok);
            break;
        }
    }
}
}  // namespace
