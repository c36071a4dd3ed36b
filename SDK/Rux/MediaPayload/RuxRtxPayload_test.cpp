#include "RuxRtxPayload.h"

#include <gtest/gtest.h>

#include "RuxMediaPayloadTesting.h"

using namespace mptest;

namespace
{
TEST(RuxRtxPayload, ParsesTheOriginalSequenceNumberAndSharesTheRest)
{
    const struct
    {
        const char* wire;
        bool ok;
        uint16_t osn;
        const char* data;
    } cases[] = {
        {"", false, 0, ""},
        {"12", false, 0, ""},
        {"12 34", true, 0x1234, ""},
        {"12 34 aa", true, 0x1234, "aa"},
        {"ff fe 01 02 03 04", true, 0xfffe, "01 02 03 04"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.wire);
        Buffer packet(Hex(c.wire));
        RuxRtxPayload rtx;
        ASSERT_EQ(RuxRtxPayloadParse(&rtx, packet.get()) != nullptr, c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(RuxRtxPayloadGetOriginalSequenceNumber(&rtx), c.osn);
        EXPECT_EQ(BytesOf(RuxRtxPayloadGetData(&rtx)), Hex(c.data));
        if (RuxDataBufferGetLength(RuxRtxPayloadGetData(&rtx)))
        {
            EXPECT_EQ(RuxDataBufferGetDataConst(RuxRtxPayloadGetData(&rtx)),
                      RuxDataBufferGetDataConst(packet.get()) + 2);
        }
        Buffer out;
        ASSERT_TRUE(RuxRtxPayloadWrite(&rtx, out.get(), RuxAllocatorGetDefault()));
        EXPECT_EQ(out.bytes(), Hex(c.wire));
        RuxRtxPayloadDestruct(&rtx);
    }
}

TEST(RuxRtxPayload, WritesTheOriginalPayloadBehindItsNumber)
{
    Buffer original(Hex("01 02 03"));
    RuxRtxPayload rtx;
    ASSERT_TRUE(RuxRtxPayloadConstruct(&rtx, 0xBEEF, original.get()));
    Buffer out(Hex("99 99 99 99 99 99 99 99"));
    ASSERT_TRUE(RuxRtxPayloadWrite(&rtx, out.get(), RuxAllocatorGetDefault()));
    EXPECT_EQ(out.bytes(), Hex("be ef 01 02 03"));
    RuxRtxPayloadDestruct(&rtx);
}
}  // namespace
