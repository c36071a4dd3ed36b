#include "RuxRtpExtensionHeader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTsharkDissect.h"

using namespace mptest;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

// A parser with our three handlers on the IDs our own description offers.
RuxRtpExtensionHeaderParser OwnParser()
{
    RuxRtpExtensionHeaderParser parser;
    RuxRtpExtensionHeaderParserConstruct(&parser);
    EXPECT_TRUE(
        RuxRtpExtensionHeaderParserSetHandler(&parser, 6, RuxTfrcExtensionHeaderReceive, nullptr));
    EXPECT_TRUE(RuxRtpExtensionHeaderParserSetHandler(
        &parser, 7, RuxSessionSequenceExtensionHeaderReceive, nullptr));
    EXPECT_TRUE(
        RuxRtpExtensionHeaderParserSetHandler(&parser, 8, RuxEnergyExtensionReceive, nullptr));
    return parser;
}

Bytes U32s(std::initializer_list<uint32_t> values)
{
    Bytes out;
    for (uint32_t v : values)
    {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

TEST(RuxRtpExtensionHeaderParser, ElementsBecomeMediaPayloadEntries)
{
    const struct
    {
        const char* name;
        const char* block;  // the extension body after its profile word
        bool consumed;
        Bytes tfr, ssq, eng;    // expected entries (empty: none)
        const char* debugText;  // a DEBUG line the parse must write, or null
    } cases[] = {
        {"TFRC: round trip 16 us, timestamp 256",
         "66 00 00 10 00 00 01 00",
         true,
         U32s({16, 256}),
         {},
         {},
         nullptr},
        {"session sequence 5", "72 00 00 05", true, {}, U32s({5}), {}, nullptr},
        {"energy: speech, -5 dB", "80 85", true, {}, {}, {5, 1}, nullptr},
        {"padding between two elements is skipped",
         "80 85 00 00 72 00 00 05",
         true,
         {},
         U32s({5}),
         {5, 1},
         nullptr},
        {"ID 0 with L 5 ends the parse",
         "80 85 05 72 00 00 05",
         true,
         {},
         {},
         {5, 1},
         "Non-padding extension header byte 5 has ID field 0"},
        {"ID 15 ends the parse",
         "f0 72 00 00 05",
         false,
         {},
         {},
         {},
         "Extension ID 15 encountered; terminating parse"},
        {"L = 7 with 4 bytes left",
         "80 85 67 00 00 00 01",
         true,
         {},
         {},
         {5, 1},
         "Extension header length is wrong: field length is 7, only 4 bytes remain in compound "
         "header"},
        {"a TFRC element of 6 bytes makes no entry",
         "65 00 00 10 00 00 01",
         false,
         {},
         {},
         {},
         nullptr},
        {"a second TFRC element is refused by the insert",
         "66 00 00 10 00 00 01 00 66 00 00 20 00 00 02 00",
         true,
         U32s({16, 256}),
         {},
         {},
         nullptr},
        {"an unknown ID is skipped",
         "31 aa bb 72 00 00 05",
         true,
         {},
         U32s({5}),
         {},
         "Extension header had unknown ID 3"},
        {"only padding", "00 00 00 00", false, {}, {}, {}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RuxRtpExtensionHeaderParser parser = OwnParser();
        Payload payload;
        Buffer block(Hex(c.block));
        EXPECT_EQ(RuxRtpExtensionHeaderParserParseExtension(&parser, block.get(), payload.get()),
                  c.consumed);
        EXPECT_EQ(payload.At(RUX_MEDIA_PAYLOAD_KEY_TFR), c.tfr);
        EXPECT_EQ(payload.At(RUX_MEDIA_PAYLOAD_KEY_SSQ), c.ssq);
        EXPECT_EQ(payload.At(RUX_MEDIA_PAYLOAD_KEY_ENG), c.eng);
        if (c.debugText)
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, c.debugText), 1u);
        }
        // The parse reads a copy: the caller's block is not moved.
        EXPECT_EQ(RuxDataBufferGetBitPosition(block.get()), 0u);
    }
}

TEST(RuxRtpExtensionHeaderParser, HandlerTableRefusesIdsOutsideOneToFourteen)
{
    RuxRtpExtensionHeaderParser parser;
    RuxRtpExtensionHeaderParserConstruct(&parser);
    int calls = 0;
    auto handler =
        [](const RuxRtpExtensionHeaderParser*, RuxDataBuffer* element, RuxMediaPayload*, void* user)
    {
        ++*static_cast<int*>(user);
        return RuxDataBufferGetLength(element) == 2;
    };
    EXPECT_FALSE(RuxRtpExtensionHeaderParserSetHandler(&parser, 0, handler, &calls));
    EXPECT_FALSE(RuxRtpExtensionHeaderParserSetHandler(&parser, 15, handler, &calls));
    EXPECT_TRUE(RuxRtpExtensionHeaderParserSetHandler(&parser, 14, handler, &calls));
    Payload payload;
    Buffer block(Hex("e1 01 02 e0 03"));
    EXPECT_TRUE(RuxRtpExtensionHeaderParserParseExtension(&parser, block.get(), payload.get()));
    EXPECT_EQ(calls, 2);
    // A null handler empties the entry.
    EXPECT_TRUE(RuxRtpExtensionHeaderParserSetHandler(&parser, 14, nullptr, &calls));
    EXPECT_EQ(parser.entries[13].userData, nullptr);
    EXPECT_FALSE(RuxRtpExtensionHeaderParserParseExtension(&parser, block.get(), payload.get()));
    EXPECT_EQ(calls, 2);
}

class Block
{
public:
    explicit Block(size_t capacity = 0)
        : ok_(RuxRtpExtensionHeaderConstruct(&b_, capacity, RuxAllocatorGetDefault()) != nullptr)
    {
    }
    ~Block() { RuxRtpExtensionHeaderDestruct(&b_); }
    RuxRtpExtensionHeader* get() { return &b_; }
    bool ok() const { return ok_; }
    Bytes bytes() const { return BytesOf(&b_.buffer); }

private:
    RuxRtpExtensionHeader b_;
    bool ok_;
};

TEST(RuxRtpExtensionHeader, AddElementRefusesBadIdsAndLengths)
{
    Block block;
    ASSERT_TRUE(block.ok());
    const Bytes data(17, 0xab);
    EXPECT_FALSE(RuxRtpExtensionHeaderAddElement(block.get(), 1, data.data(), 17));
    EXPECT_FALSE(RuxRtpExtensionHeaderAddElement(block.get(), 1, data.data(), 0));
    EXPECT_FALSE(RuxRtpExtensionHeaderAddElement(block.get(), 15, data.data(), 1));
    EXPECT_FALSE(RuxRtpExtensionHeaderAddElement(block.get(), 0, data.data(), 1));
    EXPECT_TRUE(RuxRtpExtensionHeaderIsEmpty(block.get()));
    EXPECT_TRUE(RuxRtpExtensionHeaderAddElement(block.get(), 14, data.data(), 16));
    EXPECT_EQ(block.bytes().size(), 17u);
    EXPECT_EQ(block.bytes()[0], 0xef);
}

TEST(RuxRtpExtensionHeader, OwnElementsAreWrittenBackToBackAndPaddedOnlyAtTheEnd)
{
    Block block(4);  // small, so adds must grow it
    RuxTfrcExtensionHeader tfrc;
    ASSERT_TRUE(RuxTfrcExtensionHeaderConstruct(&tfrc, 0xFFFFFF, 0x01020304));
    RuxSessionSequenceExtensionHeader ssq;
    ASSERT_TRUE(RuxSessionSequenceExtensionHeaderConstruct(&ssq, 0xFFFFFF));
    RuxEnergyExtension energy;
    RuxEnergyExtensionConstruct(&energy);
    ASSERT_TRUE(RuxEnergyExtensionSet(&energy, -5, 1));
    EXPECT_EQ(RuxEnergyExtensionGetLevel(&energy), -5);

    ASSERT_TRUE(RuxEnergyExtensionAdd(&energy, block.get(), 8));
    ASSERT_TRUE(RuxTfrcExtensionHeaderAdd(&tfrc, block.get(), 6));
    ASSERT_TRUE(RuxSessionSequenceExtensionHeaderAdd(&ssq, block.get(), 7));
    // 2 + 8 + 4 bytes, no padding between the elements.
    EXPECT_EQ(block.bytes(), Hex("80 85  66 ff ff ff 01 02 03 04  72 ff ff ff"));
    RuxDataBuffer* padded = RuxRtpExtensionHeaderGetPaddedData(block.get());
    EXPECT_EQ(BytesOf(padded), Hex("80 85  66 ff ff ff 01 02 03 04  72 ff ff ff 00 00"));

    // Our own parser reads back what we wrote.
    RuxRtpExtensionHeaderParser parser = OwnParser();
    Payload payload;
    EXPECT_TRUE(RuxRtpExtensionHeaderParserParseExtension(&parser, padded, payload.get()));
    EXPECT_EQ(payload.At(RUX_MEDIA_PAYLOAD_KEY_TFR), U32s({0xFFFFFF, 0x01020304}));
    EXPECT_EQ(payload.At(RUX_MEDIA_PAYLOAD_KEY_SSQ), U32s({0xFFFFFF}));
    EXPECT_EQ(payload.At(RUX_MEDIA_PAYLOAD_KEY_ENG), Bytes({5, 1}));
}

TEST(RuxRtpExtensionHeader, AddingToASharedBlockLeavesTheCopyAlone)
{
    Block block;
    const uint8_t one = 1;
    ASSERT_TRUE(RuxRtpExtensionHeaderAddElement(block.get(), 1, &one, 1));
    RuxRtpExtensionHeader copy;
    ASSERT_TRUE(RuxRtpExtensionHeaderConstructCopyExclusive(&copy, block.get()));
    ASSERT_TRUE(RuxRtpExtensionHeaderAddElement(block.get(), 2, &one, 1));
    EXPECT_EQ(BytesOf(&copy.buffer), Hex("10 01"));
    EXPECT_EQ(block.bytes(), Hex("10 01 20 01"));
    RuxRtpExtensionHeaderDestruct(&copy);

    RuxRtpExtensionHeader empty, emptyCopy;
    RuxDataBufferConstruct(&empty.buffer, 0, RuxAllocatorGetDefault());
    empty.allocator = RuxAllocatorGetDefault();
    EXPECT_EQ(RuxRtpExtensionHeaderConstructCopyExclusive(&emptyCopy, &empty), nullptr);
    RuxRtpExtensionHeaderDestruct(&empty);
}

TEST(RuxRtpExtensionHeader, RecordsRefuseValuesTheirFieldsCannotHold)
{
    RuxTfrcExtensionHeader tfrc;
    EXPECT_EQ(RuxTfrcExtensionHeaderConstruct(&tfrc, 0x1000000, 0), nullptr);
    ASSERT_TRUE(RuxTfrcExtensionHeaderConstruct(&tfrc, 5, 6));
    EXPECT_FALSE(RuxTfrcExtensionHeaderSetRtt(&tfrc, 0x1000000));
    EXPECT_EQ(RuxTfrcExtensionHeaderGetRtt(&tfrc), 5u);
    EXPECT_EQ(RuxTfrcExtensionHeaderGetLength(&tfrc), 7u);
    RuxSessionSequenceExtensionHeader ssq;
    EXPECT_EQ(RuxSessionSequenceExtensionHeaderConstruct(&ssq, 0x1000000), nullptr);
    ASSERT_TRUE(RuxSessionSequenceExtensionHeaderConstruct(&ssq, 1));
    EXPECT_FALSE(RuxSessionSequenceExtensionHeaderSetValue(&ssq, 0x1000000));
    EXPECT_EQ(RuxSessionSequenceExtensionHeaderGetLength(&ssq), 3u);
    RuxEnergyExtension energy;
    RuxEnergyExtensionConstruct(&energy);
    EXPECT_EQ(RuxEnergyExtensionGetLevel(&energy), -127);
    EXPECT_EQ(RuxEnergyExtensionSet(&energy, 1, 0), nullptr);
    EXPECT_FALSE(RuxEnergyExtensionSetLevel(&energy, 3));
    EXPECT_EQ(RuxEnergyExtensionGetLength(&energy), 1u);
    EXPECT_STREQ(RuxTfrcExtensionGetUri(), "http://www.nabro.net/022009/extheaders.htm#tfrc");
    EXPECT_STREQ(RuxSessionSequenceExtensionGetUri(),
                 "http://www.nabro.net/022009/extheaders.htm#session-seq");
    EXPECT_STREQ(RuxEnergyExtensionGetUri(), "http://www.nabro.net/022009/extheaders.htm#energy");
}

TEST(RuxRtpExtensionHeaderDeathTest, Uint24RefusesLargerValues)
{
    uint8_t out[3];
    RuxUint24ToOctets(0xFFFFFF, out);
    EXPECT_EQ(Bytes(out, out + 3), Hex("ff ff ff"));
    EXPECT_DEATH(RuxUint24ToOctets(0x1000000, out), "u24 <= 0xffffff");
}

// The outside check: tshark reads our block as RFC 5285 one-byte elements.
TEST(RuxRtpExtensionHeaderTshark, TsharkDecodesOurElements)
{
    Block block;
    RuxTfrcExtensionHeader tfrc;
    RuxTfrcExtensionHeaderConstruct(&tfrc, 16, 256);
    RuxSessionSequenceExtensionHeader ssq;
    RuxSessionSequenceExtensionHeaderConstruct(&ssq, 5);
    RuxEnergyExtension energy;
    RuxEnergyExtensionConstruct(&energy);
    RuxEnergyExtensionSet(&energy, -5, 1);
    ASSERT_TRUE(RuxEnergyExtensionAdd(&energy, block.get(), 8));
    ASSERT_TRUE(RuxTfrcExtensionHeaderAdd(&tfrc, block.get(), 6));
    ASSERT_TRUE(RuxSessionSequenceExtensionHeaderAdd(&ssq, block.get(), 7));

    PacketFields fields;
    fields.seq = 1000;
    fields.payload = Hex("de ad be ef");
    Packet packet(fields);
    ASSERT_TRUE(RuxRtpHeaderSetExtension(packet.header(), RUX_RTP_EXTENSION_HEADER_PROFILE,
                                         RuxRtpExtensionHeaderGetPaddedData(block.get())));

    std::vector<TsharkDissection> d;
    std::string error;
    ASSERT_TRUE(RuxTsharkDissect({{packet.Wire(), false}},
                                 {"rtp.ext.profile", "rtp.ext.len", "rtp.ext.rfc5285.id",
                                  "rtp.ext.rfc5285.len", "rtp.ext.rfc5285.data"},
                                 40100, testing::TempDir(), &d, &error))
        << error;
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FALSE(d[0].malformed);
    EXPECT_FALSE(d[0].expertError);
    typedef std::vector<std::string> V;
    EXPECT_EQ(d[0]["rtp.ext.profile"], V{"0xbede"});
    EXPECT_EQ(d[0]["rtp.ext.len"], V{"4"});  // 14 bytes padded to 16
    EXPECT_EQ(d[0]["rtp.ext.rfc5285.id"], (V{"8", "6", "7"}));
    EXPECT_EQ(d[0]["rtp.ext.rfc5285.len"], (V{"1", "7", "3"}));
}
}  // namespace
