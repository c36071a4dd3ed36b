/*
 * Checks the Binding builders byte for byte against hand-written attributes, and the reader
 * against whole wire messages. Expected messages are put together by Wire and WithIntegrity, which
 * work without the module's encoder and take the HMAC from OpenSSL, so an encoding error cannot
 * hide on both sides. Where a builder draws a fresh transaction id, the test reads it back from
 * the message before comparing. The table-driven tests name the failing row through SCOPED_TRACE.
 */
#include "RuxStunBinding.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>

#include "RuxStunTesting.h"

using namespace stuntest;

namespace
{
// The module is initialised by the environment of the module's test program.
RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

// The view lasts only as long as text, so callers keep the string in a local variable.
const uint8_t* BytesOfText(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

// A whole message: type, length of the attributes, the transaction id, the attributes.
Bytes Wire(uint16_t type, const Bytes& id, const Bytes& attributes)
{
    // Type and length are big-endian, and the length leaves out the 20 header bytes. The id passed
    // in is the full 16 bytes, cookie included: 4 + 16 makes the header.
    const Bytes header = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                          static_cast<uint8_t>(attributes.size() >> 8),
                          static_cast<uint8_t>(attributes.size())};
    return Concat(Concat(header, id), attributes);
}

// MESSAGE-INTEGRITY as OpenSSL computes it over a message whose length already counts it.
Bytes WithIntegrity(uint16_t type, const Bytes& id, const Bytes& attributes, const std::string& key)
{
    Bytes counted = Wire(type, id, attributes);
    // 24 is the attribute to come: 4 bytes of header and 20 of SHA-1. With 12 bytes of attributes
    // the length becomes 36, written as 00 24, although only those 12 bytes are hashed after the
    // header. The final Wire call arrives at the same 36 from the real size.
    const size_t length = attributes.size() + 24;
    counted[2] = static_cast<uint8_t>(length >> 8);
    counted[3] = static_cast<uint8_t>(length);
    unsigned char mac[20];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counted.data(), counted.size(), mac,
         &macLength);
    return Wire(type, id, Concat(Concat(attributes, Hex("00 08 00 14")), Bytes(mac, mac + 20)));
}

TEST(StunBindingRequest, CarriesTheDescribedAttributesInOrder)
{
    const std::string username = "evtj:h6vY";
    const std::string key = "VOkJxbRl1RmTxUk/WvJxBt";
    // Length 9 counts the text alone; three zero bytes fill it up to a multiple of four.
    const Bytes usernameBytes = Hex("00 06 00 09 65 76 74 6a 3a 68 36 76 59 00 00 00");
    const Bytes priority = Hex("00 24 00 04 6e 00 01 ff");
    const Bytes useCandidate = Hex("00 25 00 00");
    const Bytes controlling = Hex("80 2a 00 08 93 2f f9 b1 51 26 3b 36");
    const Bytes controlled = Hex("80 29 00 08 93 2f f9 b1 51 26 3b 36");
    // Each row switches parts of the description on and gives the attribute bytes in their
    // required order. The first row pins the bare 20-byte header that a request without attributes
    // amounts to.
    const struct
    {
        const char* what;
        bool username, priority, useCandidate;
        RuxStunIceRole role;
        bool integrity;
        Bytes attributes;  // without MESSAGE-INTEGRITY
    } rows[] = {
        {"nothing (server-reflexive discovery)",
         false,
         false,
         false,
         RUX_STUN_ICE_ROLE_None,
         false,
         {}},
        {"username only", true, false, false, RUX_STUN_ICE_ROLE_None, false, usernameBytes},
        {"connectivity check, controlling", true, true, false, RUX_STUN_ICE_ROLE_Controlling, true,
         Concat(Concat(usernameBytes, priority), controlling)},
        {"nomination, controlling", true, true, true, RUX_STUN_ICE_ROLE_Controlling, true,
         Concat(Concat(Concat(usernameBytes, priority), useCandidate), controlling)},
        {"connectivity check, controlled", true, true, false, RUX_STUN_ICE_ROLE_Controlled, true,
         Concat(Concat(usernameBytes, priority), controlled)},
        {"role without username", false, false, false, RUX_STUN_ICE_ROLE_Controlled, false,
         controlled},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RuxStunBindingRequestDescription d;
        if (row.username)
        {
            d.username = BytesOfText(username);
            d.usernameLength = username.size();
        }
        // Priority and tie-breaker get values in every row, also where the row leaves the
        // attribute out, so a builder that went by the value instead of the flag or the role would
        // fail.
        d.havePriority = row.priority;
        d.priority = 0x6e0001ff;
        d.useCandidate = row.useCandidate;
        d.role = row.role;
        d.tieBreaker = 0x932ff9b151263b36ull;
        if (row.integrity)
        {
            d.integrityKey = BytesOfText(key);
            d.integrityKeyLength = key.size();
        }
        Message m;
        ASSERT_TRUE(m.Set(RuxStunMessageConstructBindingRequest(m.raw(), &d, Alloc())));
        // The id is fresh for each request, so the expected bytes can be made only once the
        // message exists.
        const Bytes id = BytesOf(RuxStunMessageGetTransactionId(m.get()));
        EXPECT_EQ(row.integrity ? WithIntegrity(0x0001, id, row.attributes, key)
                                : Wire(0x0001, id, row.attributes),
                  m.Encode());
    }
}

TEST(StunBindingAnswers, ResponsesAndIndicationAreWhole)
{
    Buffer received(Rfc5769Request());
    Message request;
    int32_t errorResponse = 0;
    // The request is parsed because the responses take their transaction id from it; that id is
    // the sample's, which makes their bytes fixed.
    ASSERT_TRUE(request.Set(RuxStunMessageConstructFromBuffer(request.raw(), received.get(), true,
                                                              &errorResponse, Alloc())));
    RuxSocketAddress mapped;
    ASSERT_TRUE(RuxSocketAddressConstructFromCStr(&mapped, "192.0.2.1:32853"));
    const std::string key = kRfc5769Password;
    // RFC 5769 2.2: XOR-MAPPED-ADDRESS of 192.0.2.1:32853 under the sample transaction id.
    const Bytes xorMapped = Hex("00 20 00 08 00 01 a1 47 e1 12 a6 43");

    Message success, keyless, error, indication;
    ASSERT_TRUE(success.Set(RuxStunMessageConstructBindingResponse(
        success.raw(), request.get(), &mapped, BytesOfText(key), key.size(), Alloc())));
    EXPECT_EQ(WithIntegrity(0x0101, kRfc5769TransactionId, xorMapped, key), success.Encode());
    // A null key with length 0 has to give the same message without the trailing 24 bytes and with
    // the shorter length.
    ASSERT_TRUE(keyless.Set(RuxStunMessageConstructBindingResponse(keyless.raw(), request.get(),
                                                                   &mapped, nullptr, 0, Alloc())));
    EXPECT_EQ(Wire(0x0101, kRfc5769TransactionId, xorMapped), keyless.Encode());

    RuxVector_RuxStunAttributeType types;
    RuxVector_RuxStunAttributeTypeConstructDefault(&types, Alloc());
    for (RuxStunAttributeType type : {0x0030, 0x0031})
        ASSERT_TRUE(RuxVectorPushBack(&types, &type));
    RuxStunAttribute unknown;
    ASSERT_TRUE(RuxStunAttributeConstructUnknownAttributes(&unknown, &types, Alloc()));
    // Destructed before the attribute is used, and the attribute in turn before the message is
    // encoded: both must have copied what they were given.
    RuxVector_RuxStunAttributeTypeDestruct(&types);
    ASSERT_TRUE(error.Set(RuxStunMessageConstructErrorResponse(
        error.raw(), request.get(), 420, "Unsupported attributes", &unknown, BytesOfText(key),
        key.size(), Alloc())));
    RuxStunAttributeDestruct(&unknown);
    // ERROR-CODE: class 4, number 20, the reason padded to four bytes.
    const std::string reason = "Unsupported attributes";
    // The length 0x1a is 26: 4 bytes that end in class and number, plus 22 characters. The two
    // zero bytes at the end are padding and not counted.
    const Bytes errorCode = Concat(
        Concat(Hex("00 09 00 1a 00 00 04 14"), Bytes(reason.begin(), reason.end())), Hex("00 00"));
    EXPECT_EQ(WithIntegrity(0x0111, kRfc5769TransactionId,
                            Concat(errorCode, Hex("00 0a 00 04 00 30 00 31")), key),
              error.Encode());

    ASSERT_TRUE(indication.Set(
        RuxStunMessageConstructBindingIndication(indication.raw(), &mapped, Alloc())));
    // An IPv4 address is XOR-ed with the cookie only, so the bytes are those of the sample.
    const Bytes id = BytesOf(RuxStunMessageGetTransactionId(indication.get()));
    EXPECT_EQ(Wire(0x0011, id, xorMapped), indication.Encode());
    RuxSocketAddressDestruct(&mapped);
}

// Puts parsed messages through the reader, with at least one row for each result value, so a new
// value needs a row here as well.
TEST(StunBindingResponseReading, TellsTheMappedAddressOrWhyNot)
{
    const Bytes& id = kRfc5769TransactionId;
    const Bytes xorMapped = Hex("00 20 00 08 00 01 a1 47 e1 12 a6 43");  // 192.0.2.1:32853
    const Bytes mapped = Hex("00 01 00 08 00 01 80 56 c0 00 02 02");     // 192.0.2.2:32854
    // Types 2 to 5 in turn, three of them with well-formed 127.0.0.x addresses. The reader must
    // take none of these for the mapping.
    const Bytes legacy =
        Hex("00 02 00 08 00 01 00 01 7f 00 00 01 00 03 00 04 00 00 00 00 "
            "00 04 00 08 00 01 00 02 7f 00 00 02 00 05 00 08 00 01 00 03 7f 00 00 03");
    const Bytes software = Hex("80 22 00 04 61 62 63 64");
    const Bytes errorCode = Hex("00 09 00 0c 00 00 04 01 55 6e 61 75 74 68 20 20");  // 401
    // In the row with 0x0030 an address is expected although the result is not Mapped, since it
    // was stored before reading stopped.
    const struct
    {
        const char* what;
        Bytes message;
        RuxStunBindingResponseResult result;
        const char* mapped;  // null: none
        bool severalMapped;
        uint16_t errorCode;    // 0: none
        uint16_t unsupported;  // 0: none
    } rows[] = {
        {"RFC 5769 IPv4 sample", Rfc5769ResponseV4(), RUX_STUN_BINDING_RESPONSE_Mapped,
         "192.0.2.1:32853", false, 0, 0},
        {"RFC 3489 attributes and optional ones say nothing",
         Wire(0x0101, id, Concat(Concat(legacy, software), xorMapped)),
         RUX_STUN_BINDING_RESPONSE_Mapped, "192.0.2.1:32853", false, 0, 0},
        {"plain MAPPED-ADDRESS", Wire(0x0101, id, mapped), RUX_STUN_BINDING_RESPONSE_Mapped,
         "192.0.2.2:32854", false, 0, 0},
        {"the last of two addresses counts", Wire(0x0101, id, Concat(xorMapped, mapped)),
         RUX_STUN_BINDING_RESPONSE_Mapped, "192.0.2.2:32854", true, 0, 0},
        {"no address", Wire(0x0101, id, software), RUX_STUN_BINDING_RESPONSE_NoMappedAddress,
         nullptr, false, 0, 0},
        {"unknown mandatory attribute", Wire(0x0101, id, Concat(xorMapped, Hex("00 30 00 00"))),
         RUX_STUN_BINDING_RESPONSE_UnsupportedAttribute, "192.0.2.1:32853", false, 0, 0x0030},
        {"error response", Wire(0x0111, id, errorCode), RUX_STUN_BINDING_RESPONSE_ErrorResponse,
         nullptr, false, 401, 0},
        {"error response without ERROR-CODE", Wire(0x0111, id, {}),
         RUX_STUN_BINDING_RESPONSE_ErrorResponse, nullptr, false, 0, 0},
        {"indication", Wire(0x0011, id, xorMapped), RUX_STUN_BINDING_RESPONSE_NotResponse, nullptr,
         false, 0, 0},
        {"another method", Wire(0x0103, id, xorMapped), RUX_STUN_BINDING_RESPONSE_NotBinding,
         nullptr, false, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        Buffer received(row.message);
        Message m;
        int32_t errorResponse = 0;
        ASSERT_TRUE(m.Set(RuxStunMessageConstructFromBuffer(m.raw(), received.get(), true,
                                                            &errorResponse, Alloc())));
        RuxStunBindingResponseReading reading;
        RuxStunMessageReadBindingResponse(m.get(), &reading);
        EXPECT_EQ(row.result, reading.result);
        EXPECT_EQ(row.severalMapped, reading.severalMapped);
        EXPECT_EQ(row.unsupported, reading.unsupported);
        // A null error reads as 0, which tells the error response without ERROR-CODE from the one
        // carrying 401.
        EXPECT_EQ(row.errorCode, reading.error ? RuxStunErrorCodeGetCode(reading.error) : 0);
        if (!row.mapped)
        {
            EXPECT_EQ(nullptr, reading.mapped);
            continue;
        }
        // ASSERT rather than EXPECT, because the next lines read through the pointer.
        ASSERT_NE(nullptr, reading.mapped);
        char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
        RuxSocketAddressAsStr(reading.mapped, text, sizeof text);
        EXPECT_STREQ(row.mapped, text);
    }
}
}  // namespace
