#include "RuxCsNabroProxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The message set against literals typed from the proxy's message table: command, parameter,
// eight zero bytes, payload.
namespace
{
using Bytes = std::vector<uint8_t>;

Bytes Header(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t p0 = 0, uint8_t p1 = 0,
             uint8_t p2 = 0, uint8_t p3 = 0)
{
    return {c0, c1, c2, c3, p0, p1, p2, p3, 0, 0, 0, 0, 0, 0, 0, 0};
}

Bytes Cat(Bytes a, const std::string& text)
{
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

Bytes Of(RuxDataBuffer* b)
{
    if (!b)
        return {};
    const uint8_t* d = RuxDataBufferGetData(b);
    Bytes out(d, d + RuxDataBufferGetLength(b));
    EXPECT_EQ(RuxDataBufferGetCapacity(b), out.size()) << "capacity is exactly the message";
    RuxDataBufferDestruct(b);
    return out;
}

struct BuilderRow
{
    const char* name;
    std::function<RuxDataBuffer*(RuxDataBuffer*)> build;
    Bytes expected;  // empty: the builder must refuse
};

class RuxCsNabroProxyCodecTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxCsNabroProxyInitialize()); }
    void TearDown() override { RuxCsNabroProxyUninitialize(); }
};

TEST_F(RuxCsNabroProxyCodecTest, BuildersWriteTheTableLiterals)
{
    const char datagram[] = "\x01\x02\x03";
    const std::vector<BuilderRow> rows = {
        // 2001 = 0x7D1
        {"open tcp", [](RuxDataBuffer* b) { return RuxCsNabroProxyOpenTcpConstruct(b, "h:1"); },
         Cat(Header(0, 0, 0x07, 0xD1), "h:1")},
        {"open tcp, empty",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyOpenTcpConstruct(b, ""); },
         {}},
        {"open tcp, none",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyOpenTcpConstruct(b, nullptr); },
         {}},
        // 20010 = 0x4E2A, 20011 = 0x4E2B
        {"open tcp ok",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyOpenTcpResultConstruct(b, true); },
         Cat(Header(0, 0, 0x4E, 0x2A), "0.0.0.0:0")},
        {"open tcp failed",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyOpenTcpResultConstruct(b, false); },
         Header(0, 0, 0x4E, 0x2B)},
        // 20032 = 0x4E40
        {"tcp closed", [](RuxDataBuffer* b) { return RuxCsNabroProxyTcpClosedConstruct(b); },
         Header(0, 0, 0x4E, 0x40)},
        // 2002 = 0x7D2, 20020 = 0x4E34
        {"tcp data to proxy",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyTcpDataConstruct(b, "ab", 2, true); },
         Cat(Header(0, 0, 0x07, 0xD2), "ab")},
        {"tcp data from proxy",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyTcpDataConstruct(b, "ab", 2, false); },
         Cat(Header(0, 0, 0x4E, 0x34), "ab")},
        {"tcp data, length 0",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyTcpDataConstruct(b, "ab", 0, true); },
         {}},
        {"tcp data, none",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyTcpDataConstruct(b, nullptr, 2, true); },
         {}},
        // 2004 = 0x7D4
        {"create udp 0", [](RuxDataBuffer* b) { return RuxCsNabroProxyCreateUdpConstruct(b, 0); },
         Cat(Header(0, 0, 0x07, 0xD4), "0")},
        {"create udp 65535",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyCreateUdpConstruct(b, 65535); },
         Cat(Header(0, 0, 0x07, 0xD4), "65535")},
        // 20040 = 0x4E48, 20041 = 0x4E49
        {"create udp ok",
         [](RuxDataBuffer* b)
         { return RuxCsNabroProxyCreateUdpResultConstruct(b, "203.0.113.5", 40000); },
         Cat(Header(0, 0, 0x4E, 0x48), "203.0.113.5:40000")},
        {"create udp failed",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyCreateUdpResultConstruct(b, nullptr, 7); },
         Cat(Header(0, 0, 0x4E, 0x49), "7")},
        // 2005 = 0x7D5, 20050 = 0x4E52, 20051 = 0x4E53
        {"start udp", [](RuxDataBuffer* b) { return RuxCsNabroProxyStartUdpConstruct(b); },
         Header(0, 0, 0x07, 0xD5)},
        {"start udp ok",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyStartUdpResultConstruct(b, true); },
         Header(0, 0, 0x4E, 0x52)},
        {"start udp failed",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyStartUdpResultConstruct(b, false); },
         Header(0, 0, 0x4E, 0x53)},
        // 20042 = 0x4E4A with the port as parameter; port 0 is never built
        {"replace udp",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyReplaceUdpConstruct(b, 0x1234); },
         Header(0, 0, 0x4E, 0x4A, 0, 0, 0x12, 0x34)},
        {"replace udp, port 0",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyReplaceUdpConstruct(b, 0); },
         {}},
        // 20043 = 0x4E4B, 20044 = 0x4E4C
        {"replace udp ok",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyReplaceUdpResultConstruct(b, 65535, true); },
         Header(0, 0, 0x4E, 0x4B, 0, 0, 0xFF, 0xFF)},
        {"replace udp failed",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyReplaceUdpResultConstruct(b, 5, false); },
         Header(0, 0, 0x4E, 0x4C, 0, 0, 0, 5)},
        // 2007 = 0x7D7, parameter = text length
        {"udp data",
         [&](RuxDataBuffer* b)
         { return RuxCsNabroProxyUdpDataConstruct(b, datagram, 3, "192.0.2.1:5000"); },
         Cat(Header(0, 0, 0x07, 0xD7, 0, 0, 0, 14), std::string("192.0.2.1:5000\x01\x02\x03"))},
        {"udp data, empty text",
         [&](RuxDataBuffer* b) { return RuxCsNabroProxyUdpDataConstruct(b, datagram, 3, ""); },
         {}},
        {"udp data, no text",
         [&](RuxDataBuffer* b) { return RuxCsNabroProxyUdpDataConstruct(b, datagram, 3, nullptr); },
         {}},
        {"udp data, length 0",
         [&](RuxDataBuffer* b) { return RuxCsNabroProxyUdpDataConstruct(b, datagram, 0, "a:1"); },
         {}},
        {"udp data, no data",
         [&](RuxDataBuffer* b) { return RuxCsNabroProxyUdpDataConstruct(b, nullptr, 3, "a:1"); },
         {}},
        // 20100 = 0x4E84
        {"udp send failed",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyUdpSendFailedConstruct(b); },
         Header(0, 0, 0x4E, 0x84)},
        // 20091 = 0x4E7B, 20097 = 0x4E81
        {"ping", [](RuxDataBuffer* b) { return RuxCsNabroProxyPingConstruct(b, 0x01020304, true); },
         Header(0, 0, 0x4E, 0x7B, 1, 2, 3, 4)},
        {"20097",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyPingConstruct(b, 0xFFFFFFFF, false); },
         Header(0, 0, 0x4E, 0x81, 0xFF, 0xFF, 0xFF, 0xFF)},
        // 20093 = 0x4E7D, 20094 = 0x4E7E, 20095 = 0x4E7F
        {"20093", [](RuxDataBuffer* b) { return RuxCsNabroProxyCommand20093Construct(b, "x"); },
         Cat(Header(0, 0, 0x4E, 0x7D), "x")},
        {"20093, empty",
         [](RuxDataBuffer* b) { return RuxCsNabroProxyCommand20093Construct(b, ""); },
         {}},
        {"20094", [](RuxDataBuffer* b) { return RuxCsNabroProxyCommand20094Construct(b, "yz"); },
         Cat(Header(0, 0, 0x4E, 0x7E), "yz")},
        {"20095", [](RuxDataBuffer* b) { return RuxCsNabroProxyCommand20094Construct(b, nullptr); },
         Header(0, 0, 0x4E, 0x7F)},
    };
    for (const BuilderRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        RuxDataBuffer b;
        RuxDataBuffer* built = row.build(&b);
        if (row.expected.empty())
        {
            EXPECT_EQ(built, nullptr);
            continue;
        }
        ASSERT_EQ(built, &b);
        EXPECT_EQ(Of(built), row.expected);
    }
    EXPECT_EQ(RuxCsNabroProxyStartUdpConstruct(nullptr), nullptr);
}

TEST_F(RuxCsNabroProxyCodecTest, GatheredUdpDataEqualsTheSingleBufferOneAndMessagesParseBack)
{
    char a[] = "hello ", b[] = "world";
    const RuxTransportBuffer list[] = {{a, 6}, {nullptr, 4}, {b, 0}, {b, 5}};
    RuxDataBuffer gathered, single;
    ASSERT_NE(RuxCsNabroProxyUdpDataConstructFromBufs(&gathered, list, 4, "10.0.0.1:9"), nullptr);
    ASSERT_NE(RuxCsNabroProxyUdpDataConstruct(&single, "hello world", 11, "10.0.0.1:9"), nullptr);
    EXPECT_EQ(Of(&gathered), Of(&single));

    RuxDataBuffer built;
    ASSERT_NE(RuxCsNabroProxyOpenTcpConstruct(&built, "127.0.0.1:4000"), nullptr);
    RuxString text;
    ASSERT_TRUE(RuxCsNabroProxyGetOpenTcpAddress(RuxDataBufferGetData(&built),
                                                 RuxDataBufferGetLength(&built), &text));
    EXPECT_TRUE(RuxStringEqualCStr(&text, "127.0.0.1:4000"));
    RuxStringDestruct(&text);
    RuxDataBufferDestruct(&built);
    ASSERT_NE(RuxCsNabroProxyCreateUdpConstruct(&built, 40001), nullptr);
    uint16_t port = 0;
    ASSERT_TRUE(RuxCsNabroProxyGetCreateUdpPort(RuxDataBufferGetData(&built),
                                                RuxDataBufferGetLength(&built), &port));
    EXPECT_EQ(port, 40001);
    RuxDataBufferDestruct(&built);
    EXPECT_STREQ(RuxLogGetCategoryName(RuxCsNabroProxyGetLogCategory()), "RuxCsNabroProxy");

    RuxDataBuffer refused;
    const RuxTransportBuffer nothing[] = {{nullptr, 3}, {a, 0}};
    EXPECT_EQ(RuxCsNabroProxyUdpDataConstructFromBufs(&refused, nothing, 2, "a:1"), nullptr);
    EXPECT_EQ(RuxCsNabroProxyUdpDataConstructFromBufs(&refused, list, 0, "a:1"), nullptr);
    EXPECT_EQ(RuxCsNabroProxyUdpDataConstructFromBufs(&refused, nullptr, 1, "a:1"), nullptr);
    EXPECT_EQ(RuxCsNabroProxyUdpDataConstructFromBufs(&refused, list, 4, ""), nullptr);
}

struct ParseRow
{
    const char* name;
    Bytes message;
    bool accepted;
    std::string address;  // UDP data: text; others: the payload text
    std::string data;     // UDP data / TCP data
};

TEST_F(RuxCsNabroProxyCodecTest, UdpDataSplitsOnlyWhenADatagramByteFollowsTheText)
{
    const std::vector<ParseRow> rows = {
        {"plain", Cat(Header(0, 0, 0x07, 0xD7, 0, 0, 0, 14), "192.0.2.1:5000xyz"), true,
         "192.0.2.1:5000", "xyz"},
        {"text cut at its first space",
         Cat(Header(0, 0, 0x07, 0xD7, 0, 0, 0, 19), "192.0.2.1:5000 junkD"), true, "192.0.2.1:5000",
         "D"},
        {"one datagram byte", Cat(Header(0, 0, 0x07, 0xD7, 0, 0, 0, 3), "a:1Z"), true, "a:1", "Z"},
        {"parameter equals the payload length", Cat(Header(0, 0, 0x07, 0xD7, 0, 0, 0, 4), "a:1Z"),
         false, "", ""},
        {"parameter beyond the payload", Cat(Header(0, 0, 0x07, 0xD7, 0, 0, 1, 0), "a:1Z"), false,
         "", ""},
        // 16 + 0xFFFFFFF0 wraps to 0 in 32 bits: the text would run 4 GiB past the message.
        {"parameter that wraps a 32-bit sum",
         Cat(Header(0, 0, 0x07, 0xD7, 0xFF, 0xFF, 0xFF, 0xF0), "a:1Z"), false, "", ""},
        {"parameter 0xFFFFFFFF", Cat(Header(0, 0, 0x07, 0xD7, 0xFF, 0xFF, 0xFF, 0xFF), "a:1Z"),
         false, "", ""},
        {"empty payload", Header(0, 0, 0x07, 0xD7), false, "", ""},
        {"short", Bytes{0, 0, 0x07}, false, "", ""},
    };
    for (const ParseRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        RuxString address;
        const uint8_t* data = nullptr;
        size_t length = 0;
        const bool ok = RuxCsNabroProxyGetUdpData(row.message.data(), row.message.size(), &address,
                                                  &data, &length);
        ASSERT_EQ(ok, row.accepted);
        if (!ok)
            continue;
        EXPECT_EQ(std::string(RuxStringData(&address), RuxStringLength(&address)), row.address);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), row.data);
        EXPECT_TRUE(data > row.message.data() &&
                    data + length == row.message.data() + row.message.size())
            << "the datagram is not copied";
        RuxStringDestruct(&address);
    }
}

TEST_F(RuxCsNabroProxyCodecTest, HeaderAndPayloadParsersCheckTheirLengths)
{
    const Bytes ping = Header(0, 0, 0x4E, 0x7C, 0, 0, 0, 9);  // 20092
    EXPECT_EQ(RuxCsNabroProxyGetCommand(ping.data(), ping.size()), 20092u);
    EXPECT_EQ(RuxCsNabroProxyGetCommand(ping.data(), 15), 0u);
    EXPECT_EQ(RuxCsNabroProxyGetCommand(nullptr, 16), 0u);
    uint32_t number = 0;
    ASSERT_TRUE(RuxCsNabroProxyGetPingNumber(ping.data(), ping.size(), &number));
    EXPECT_EQ(number, 9u);
    EXPECT_FALSE(RuxCsNabroProxyGetPingNumber(ping.data(), 15, &number));
    uint16_t port = 0;
    const Bytes replace = Header(0, 0, 0x4E, 0x4B, 0xAB, 0xCD, 0x12, 0x34);
    ASSERT_TRUE(RuxCsNabroProxyGetReplaceUdpPort(replace.data(), replace.size(), &port));
    EXPECT_EQ(port, 0x1234);
    EXPECT_FALSE(RuxCsNabroProxyGetReplaceUdpPort(replace.data(), 15, &port));

    using TextParser = bool (*)(const uint8_t*, size_t, RuxString*);
    const struct
    {
        const char* name;
        TextParser parse;
    } textParsers[] = {
        {"open tcp address", RuxCsNabroProxyGetOpenTcpAddress},
        {"create udp success", RuxCsNabroProxyGetUdpCreateSuccess},
        {"20093", RuxCsNabroProxyGetCommand20093Text},
        {"20094", RuxCsNabroProxyGetCommand20094Text},
    };
    const Bytes withText = Cat(Header(0, 0, 0x4E, 0x48), "[2001:db8::1]:5000");
    const Bytes empty = Header(0, 0, 0x4E, 0x48);
    for (const auto& p : textParsers)
    {
        SCOPED_TRACE(p.name);
        RuxString text;
        ASSERT_TRUE(p.parse(withText.data(), withText.size(), &text));
        EXPECT_TRUE(RuxStringEqualCStr(&text, "[2001:db8::1]:5000"));
        RuxStringDestruct(&text);
        EXPECT_FALSE(p.parse(empty.data(), empty.size(), &text));
    }

    const Bytes tcp = Cat(Header(0, 0, 0x4E, 0x34), "stream");
    const uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(RuxCsNabroProxyGetTcpData(tcp.data(), tcp.size(), &data, &length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "stream");
    EXPECT_EQ(data, tcp.data() + 16);
    const Bytes emptyTcp = Header(0, 0, 0x4E, 0x34);
    EXPECT_FALSE(RuxCsNabroProxyGetTcpData(emptyTcp.data(), emptyTcp.size(), &data, &length));

    const struct
    {
        std::string payload;
        uint16_t port;
    } ports[] = {{"0", 0}, {"40001", 40001}, {"65535", 65535}, {"12ab", 12}, {"x", 0}};
    for (const auto& p : ports)
    {
        SCOPED_TRACE(p.payload);
        const Bytes create = Cat(Header(0, 0, 0x07, 0xD4), p.payload);
        uint16_t port = 1;
        ASSERT_TRUE(RuxCsNabroProxyGetCreateUdpPort(create.data(), create.size(), &port));
        EXPECT_EQ(port, p.port);
    }
    const Bytes emptyCreate = Header(0, 0, 0x07, 0xD4);
    EXPECT_FALSE(RuxCsNabroProxyGetCreateUdpPort(emptyCreate.data(), emptyCreate.size(), &port));
}

}  // namespace
