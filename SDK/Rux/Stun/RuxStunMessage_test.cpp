/*
 * Checks STUN encoding, MESSAGE-INTEGRITY and parsing against literal wire bytes, an HMAC computed
 * by OpenSSL and the RFC 5769 samples, so that the encoder and the parser are not measured only
 * against each other. An encoding test builds an attribute on the stack, adds it to a message,
 * destructs its own instance and compares the encoded bytes. Parsing tests go the other way
 * through Parse, which keeps the resulting message together with the parser's errorResponse
 * output. The module is initialised once for the whole process by a global environment, and the
 * tests depend on that having succeeded.
 */
#include "RuxStunMessage.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>

#include "RuxStunTesting.h"
#include "RuxTestClock.h"
#include "RuxTransportTesting.h"

using namespace stuntest;

namespace
{
// GoogleTest runs SetUp before the first test and TearDown after the last one, so one counted
// initialisation covers the whole program and no test has to initialise the module itself.
class StunEnvironment : public ::testing::Environment
{
public:
    // The fatal form matters here: when a global SetUp fails fatally, GoogleTest skips the tests
    // instead of running them against an uninitialised module.
    void SetUp() override { ASSERT_TRUE(RuxStunInitialize()); }
    void TearDown() override { RuxStunUninitialize(); }
};
// Registration happens during static initialisation, before RUN_ALL_TESTS can start. GoogleTest
// takes ownership of the object, so nothing here deletes it, and the variable exists only to hold
// the result of the registering call.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new StunEnvironment);

RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

// Independent HMAC-SHA1 (OpenSSL) for checking the integrity the module computes.
Bytes OpenSslHmac(const std::string& key, const Bytes& data)
{
    // SHA-1 digests are 20 bytes, which is also the fixed value length of MESSAGE-INTEGRITY.
    unsigned char mac[20];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac,
         &length);
    return Bytes(mac, mac + length);
}

const uint8_t* KeyBytes(const std::string& key)
{
    return reinterpret_cast<const uint8_t*>(key.data());
}

RuxSocketAddress Address(const char* text)
{
    // EXPECT is used because the ASSERT macros return without a value and so cannot appear in a
    // function that returns one. A bad literal is reported here and the calling test carries on.
    RuxSocketAddress a;
    EXPECT_TRUE(RuxSocketAddressConstructFromCStr(&a, text));
    return a;
}

// A message with the RFC 5769 transaction id, to compare XOR-ed bytes with the RFC.
void SetRfcTransactionId(RuxStunMessage* m)
{
    // The constructed message already holds a random id. It has to be released before a new buffer
    // is constructed over the same storage, or its byte block would be lost.
    RuxDataBufferDestruct(&m->transactionId);
    RuxDataBufferConstruct(&m->transactionId, 16, Alloc());
    std::copy(kRfc5769TransactionId.begin(), kRfc5769TransactionId.end(),
              RuxDataBufferGetData(&m->transactionId));
    // The message requires an id of exactly 16 bytes, so the length is set to match the bytes just
    // copied in.
    RuxDataBufferSetLength(&m->transactionId, 16);
}

// One parse result. errorResponse starts at -1, which the parser never stores (it answers 0 or 1),
// so a test that sees 0 knows the parser really wrote it, even when the message came back null.
struct Parsed
{
    Message message;
    int32_t errorResponse = -1;
};

void Parse(Parsed* p, const Bytes& bytes, bool requireCookie = true)
{
    // This buffer object ends with the function, yet the tests read attribute values afterwards.
    // Those values are views on the received bytes, so they have to keep the byte block alive on
    // their own.
    Buffer in(bytes);
    p->message.Set(RuxStunMessageConstructFromBuffer(p->message.raw(), in.get(), requireCookie,
                                                     &p->errorResponse, Alloc()));
}

// ---- Encoding ----

TEST(StunMessageEncode, EmptyBindingRequestIsTypeLengthAndTransactionId)
{
    Message a, b;
    ASSERT_TRUE(a.Set(RuxStunMessageConstruct(a.raw(), RUX_STUN_METHOD_Binding,
                                              RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
    ASSERT_TRUE(b.Set(RuxStunMessageConstruct(b.raw(), RUX_STUN_METHOD_Binding,
                                              RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
    const Bytes id = BytesOf(RuxStunMessageGetTransactionId(a.get()));
    ASSERT_EQ(16u, id.size());
    EXPECT_EQ(Hex("21 12 a4 42"), Bytes(id.begin(), id.begin() + 4));
    EXPECT_TRUE(RuxStunMessageHasMagicCookie(a.get()));
    // Both ids begin with the same cookie, so a difference can only come from the 12 random bytes.
    // An accidental match has a chance of one in 2 to the power of 96.
    EXPECT_NE(id, BytesOf(RuxStunMessageGetTransactionId(b.get())));
    // 00 01 is Binding (0x001) combined with the request class (0x000). The length field is 0
    // because it leaves out the 20-byte header.
    EXPECT_EQ(Concat(Hex("00 01 00 00"), id), a.Encode());
}

TEST(StunMessageEncode, ConstructRefusesBadMethodOrClass)
{
    // The first two methods overlap the class bits (0x0010 and 0x0100), and the next two set one
    // of the top two bits. The last two rows have a valid method but a class with bits outside
    // 0x0110.
    const struct
    {
        uint16_t method, messageClass;
    } rows[] = {{0x0011, 0}, {0x0101, 0}, {0x4001, 0}, {0x8001, 0}, {0x0001, 0x0001}, {1, 0x0200}};
    for (const auto& row : rows)
    {
        Message m;
        EXPECT_FALSE(m.Set(RuxStunMessageConstruct(m.raw(), row.method, row.messageClass, Alloc())))
            << row.method << "/" << row.messageClass;
    }
}

TEST(StunMessageEncode, ResponseCopiesMethodAndTransactionIdOfARequestOnly)
{
    Message request, response, refused, fromResponse;
    ASSERT_TRUE(request.Set(RuxStunMessageConstruct(request.raw(), RUX_STUN_METHOD_Binding,
                                                    RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
    ASSERT_TRUE(response.Set(RuxStunMessageConstructResponse(
        response.raw(), RUX_STUN_MESSAGE_CLASS_ErrorResponse, request.get(), Alloc())));
    // Error response class 0x0110 combined with the Binding method 0x001 gives 0x0111.
    EXPECT_EQ(0x0111, response.get()->type);
    EXPECT_EQ(BytesOf(RuxStunMessageGetTransactionId(request.get())),
              BytesOf(RuxStunMessageGetTransactionId(response.get())));
    // The two refusals cover the two preconditions separately: here the source is a proper request
    // but the wanted class is not a response, and below the class is fine but the source is itself
    // a response.
    EXPECT_FALSE(refused.Set(RuxStunMessageConstructResponse(
        refused.raw(), RUX_STUN_MESSAGE_CLASS_Indication, request.get(), Alloc())));
    EXPECT_FALSE(fromResponse.Set(RuxStunMessageConstructResponse(
        fromResponse.raw(), RUX_STUN_MESSAGE_CLASS_SuccessResponse, response.get(), Alloc())));
}

TEST(StunMessageEncode, PriorityAttribute)
{
    Message m;
    ASSERT_TRUE(m.Set(RuxStunMessageConstruct(m.raw(), RUX_STUN_METHOD_Binding,
                                              RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
    RuxStunAttribute a;
    ASSERT_TRUE(RuxStunAttributeConstructPriority(&a, 0x6E0001FF, Alloc()));
    ASSERT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
    // Adding appended a copy, so the local attribute is still owned here and needs its own
    // destruct. The value bytes are shared, and the message must stay encodable after this.
    RuxStunAttributeDestruct(&a);
    const Bytes id = BytesOf(RuxStunMessageGetTransactionId(m.get()));
    // The length field is 8: 4 bytes of attribute header and 4 of value. Priority needs no padding
    // and is written most significant byte first.
    EXPECT_EQ(Concat(Concat(Hex("00 01 00 08"), id), Hex("00 24 00 04 6e 00 01 ff")), m.Encode());
}

// Whole attribute encodings (type, length, value, padding).
TEST(StunMessageEncode, AttributeEncodings)
{
    struct Row
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the rows capture nothing.
        // Anything they need, such as the allocator, has to come from a free function.
        bool (*make)(RuxStunAttribute*);
        const char* expected;
    };
    // The attribute length excludes padding. For 487 the value is 4 bytes plus the 13 characters
    // of "Role Conflict", so the length reads 17 (0x11) and 3 zero bytes follow to reach 20. The
    // code is split into class and number: 487 becomes 04 and 87 (0x57), and 699 becomes 06 and 99
    // (0x63).
    const Row rows[] = {
        {"ERROR-CODE 487, default reason",
         [](RuxStunAttribute* a)
         { return RuxStunAttributeConstructErrorCode(a, 487, nullptr, 0, Alloc()) != nullptr; },
         "00 09 00 11 00 00 04 57 52 6f 6c 65 20 43 6f 6e 66 6c 69 63 74 00 00 00"},
        {"ERROR-CODE 699 takes its class reason",
         [](RuxStunAttribute* a)
         { return RuxStunAttributeConstructErrorCode(a, 699, nullptr, 0, Alloc()) != nullptr; },
         "00 09 00 12 00 00 06 63 47 6c 6f 62 61 6c 20 46 61 69 6c 75 72 65 00 00"},
        {"ERROR-CODE with strlen reason",
         [](RuxStunAttribute* a)
         {
             // Length -1 makes the constructor measure the reason itself. "Hi" gives a value of 4
             // + 2 = 6 bytes and 2 bytes of padding.
             return RuxStunAttributeConstructErrorCode(a, 420, "Hi", static_cast<size_t>(-1),
                                                       Alloc()) != nullptr;
         },
         "00 09 00 06 00 00 04 14 48 69 00 00"},
        {"USE-CANDIDATE is empty",
         [](RuxStunAttribute* a)
         { return RuxStunAttributeConstructUseCandidate(a, Alloc()) != nullptr; },
         "00 25 00 00"},
        {"ICE-CONTROLLING",
         [](RuxStunAttribute* a) {
             return RuxStunAttributeConstructIceControlling(a, 0x0102030405060708ull, Alloc()) !=
                    nullptr;
         },
         "80 2a 00 08 01 02 03 04 05 06 07 08"},
        {"USERNAME padded with zeros",
         [](RuxStunAttribute* a)
         {
             return RuxStunAttributeConstructUsername(
                        a, reinterpret_cast<const uint8_t*>("evtj:h6vY"), 9, Alloc()) != nullptr;
         },
         "00 06 00 09 65 76 74 6a 3a 68 36 76 59 00 00 00"},
        {"MAPPED-ADDRESS IPv6",
         [](RuxStunAttribute* a)
         {
             // Port 258 is 0x0102, so swapped port bytes would show up. The value is 20 bytes: a
             // zero byte, family 2, the port and 16 address bytes, none of them XOR-ed in this
             // attribute type.
             const RuxSocketAddress s = Address("[2001:db8::1]:258");
             return RuxStunAttributeConstructMappedAddress(a, &s, Alloc()) != nullptr;
         },
         "00 01 00 14 00 02 01 02 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"},
        {"UNKNOWN-ATTRIBUTES",
         [](RuxStunAttribute* a)
         {
             RuxVector_RuxStunAttributeType types;
             RuxVector_RuxStunAttributeTypeConstructDefault(&types, Alloc());
             // An odd number of types is used on purpose of coverage: three 2-byte entries make 6
             // bytes, so 2 bytes of padding must follow without being counted in the attribute
             // length.
             for (RuxStunAttributeType t : {0x0007, 0x8030, 0x1234})
                 RuxVector_RuxStunAttributeTypePushBack(&types, &t);
             const bool made = RuxStunAttributeConstructUnknownAttributes(a, &types, Alloc());
             // The list is destructed before the attribute is encoded, so the attribute must not
             // depend on the caller's vector.
             RuxVector_RuxStunAttributeTypeDestruct(&types);
             return made;
         },
         "00 0a 00 06 00 07 80 30 12 34 00 00"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Message m;
        ASSERT_TRUE(m.Set(RuxStunMessageConstruct(m.raw(), RUX_STUN_METHOD_Binding,
                                                  RUX_STUN_MESSAGE_CLASS_Indication, Alloc())));
        RuxStunAttribute a;
        // A failed constructor leaves nothing allocated, so returning from the test at this point
        // without destructing the attribute is correct.
        ASSERT_TRUE(row.make(&a));
        ASSERT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
        RuxStunAttributeDestruct(&a);
        const Bytes encoded = m.Encode();
        const Bytes expected = Hex(row.expected);
        // The first 20 bytes are the header with its random transaction id. Only the attribute
        // section after it is predictable.
        EXPECT_EQ(expected, Bytes(encoded.begin() + 20, encoded.end()));
        // Unlike the attribute's own length, the message length counts padding. The 487 row has 4
        // + 17 + 3 = 24 bytes, so the header says 24 while the attribute says 17.
        EXPECT_EQ(expected.size(), static_cast<size_t>((encoded[2] << 8) | encoded[3]));
    }
}

TEST(StunMessageEncode, ErrorCodeRangeAndDefaultReasons)
{
    // 299 and 700 lie just outside the accepted range. 437 and 599 have no reason of their own and
    // take the one of their class, while 401, 420, 431 and 438 show codes with a specific text.
    const struct
    {
        uint16_t code;
        const char* reason;  // null: refused
    } rows[] = {
        {299, nullptr},
        {700, nullptr},
        {300, "Try Alternate"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {420, "Unknown Attribute"},
        {431, "Integrity Check Failure"},
        {437, "Bad Request"},
        {438, "Stale Nonce"},
        {500, "Server Error"},
        {599, "Server Error"},
        {600, "Global Failure"},
    };
    for (const auto& row : rows)
    {
        RuxStunAttribute a;
        const bool made = RuxStunAttributeConstructErrorCode(&a, row.code, nullptr, 0, Alloc());
        EXPECT_EQ(row.reason != nullptr, made) << row.code;
        // A refused attribute was never constructed, so the accessors and the destruct below must
        // not touch it.
        if (!made)
            continue;
        const RuxStunErrorCode* e = RuxStunAttributeGetErrorCode(&a);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(row.code, RuxStunErrorCodeGetCode(e));
        // Integer division drops the last two digits: 437 / 100 * 100 is 400.
        EXPECT_EQ(row.code / 100 * 100, RuxStunErrorCodeGetClass(e));
        EXPECT_EQ(row.reason, TextOf(RuxStunErrorCodeGetReason(e))) << row.code;
        RuxStunAttributeDestruct(&a);
    }
}

TEST(StunMessageEncode, XorMappedAddressMatchesRfc5769)
{
    // The port is XOR-ed with the first two cookie bytes: 32853 is 0x8055, and 0x8055 ^ 0x2112 =
    // 0xA147. An IPv4 address uses the four cookie bytes, so 192 (0xC0) ^ 0x21 = 0xE1. An IPv6
    // address uses all 16 bytes of the transaction id, so its expected value holds only for the
    // RFC id.
    const struct
    {
        const char* address;
        const char* value;
    } rows[] = {
        {"192.0.2.1:32853", "00 01 a1 47 e1 12 a6 43"},
        {"[2001:db8:1234:5678:11:2233:4455:6677]:32853",
         "00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"},
    };
    for (const auto& row : rows)
    {
        Message m;
        ASSERT_TRUE(m.Set(RuxStunMessageConstruct(
            m.raw(), RUX_STUN_METHOD_Binding, RUX_STUN_MESSAGE_CLASS_SuccessResponse, Alloc())));
        // This must come before the attribute is built, since the XOR is done in the constructor
        // with the id it is given. Changing the id later would leave a value that decodes to
        // another address.
        SetRfcTransactionId(m.get());
        const RuxSocketAddress s = Address(row.address);
        RuxStunAttribute a;
        ASSERT_TRUE(
            RuxStunAttributeConstructXorMappedAddress(&a, &s, &m.get()->transactionId, Alloc()));
        EXPECT_EQ(Hex(row.value), BytesOf(RuxStunAttributeGetValue(&a)));
        ASSERT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
        RuxStunAttributeDestruct(&a);

        // And back: the parser gives the plain address.
        Parsed p;
        Parse(&p, m.Encode());
        ASSERT_TRUE(p.message.live());
        ASSERT_EQ(1u, p.message.AttributeCount());
        const RuxSocketAddress* back = RuxStunAttributeGetSocketAddress(p.message.Attribute(0));
        ASSERT_NE(nullptr, back);
        EXPECT_TRUE(RuxSocketAddressEqualWithScope(&s, back)) << row.address;
    }
}

TEST(StunMessageEncode, AttributeConstructorsRefuseBadInput)
{
    RuxStunAttribute a;
    const uint8_t bytes[21] = {};
    // The same storage is offered to each constructor in turn. That works because a refusal leaves
    // nothing to destruct. The lengths 19 and 5 each miss the required one by a single byte.
    EXPECT_FALSE(RuxStunAttributeConstructMessageIntegrity(&a, bytes, 19, Alloc()));
    EXPECT_FALSE(RuxStunAttributeConstructFingerprint(&a, bytes, 5, Alloc()));
    EXPECT_FALSE(RuxStunAttributeConstructRealm(&a, "x", 1, Alloc()));
    // A leading quote alone is not enough: the last byte is x, so the text is refused.
    EXPECT_FALSE(RuxStunAttributeConstructRealm(&a, "\"x", 2, Alloc()));
    EXPECT_FALSE(RuxStunAttributeConstructRealm(&a, "", 0, Alloc()));
    RuxSocketAddress invalid{};
    EXPECT_FALSE(RuxStunAttributeConstructMappedAddress(&a, &invalid, Alloc()));
    ASSERT_TRUE(RuxStunAttributeConstructRealm(&a, "\"x\"", 3, Alloc()));
    // The quotes are part of the stored value; they are checked but not stripped.
    EXPECT_EQ("\"x\"", TextOf(RuxStunAttributeGetValue(&a)));
    RuxStunAttributeDestruct(&a);
}

TEST(StunMessageEncode, AttributesTotalling65532BytesEncodeButLeaveNoRoomForIntegrity)
{
    Message m;
    ASSERT_TRUE(m.Set(RuxStunMessageConstruct(m.raw(), RUX_STUN_METHOD_Binding,
                                              RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
    RuxStunAttribute a;
    // 65528 is a multiple of 4, so no padding is added. With the 4-byte attribute header the
    // section is 65532 bytes (0xFFFC), the largest multiple of 4 that fits the 16-bit length
    // field, and the header brings the message to 65552.
    const Bytes big(65528, 0xAB);
    ASSERT_TRUE(RuxStunAttributeConstructSoftware(&a, big.data(), big.size(), Alloc()));
    ASSERT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
    RuxStunAttributeDestruct(&a);

    const Bytes encoded = m.Encode();
    EXPECT_EQ(65552u, encoded.size());
    EXPECT_EQ(0xFF, encoded[2]);
    EXPECT_EQ(0xFC, encoded[3]);
    // MESSAGE-INTEGRITY takes 4 + 20 = 24 bytes, and 65532 + 24 no longer fits the length field.
    // The attribute count below shows that the refusal left the message as it was.
    EXPECT_FALSE(RuxStunMessageAddMessageIntegrity(m.get(), KeyBytes("k"), 1, false, Alloc()));
    EXPECT_EQ(1u, m.AttributeCount());

    ASSERT_TRUE(RuxStunAttributeConstructUseCandidate(&a, Alloc()));
    // Adding succeeds although the total now exceeds the limit; the size is only refused when the
    // message is encoded. USE-CANDIDATE is the smallest possible step, a bare 4-byte header.
    ASSERT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
    RuxStunAttributeDestruct(&a);
    Buffer out;
    EXPECT_FALSE(RuxStunMessageEncode(m.get(), out.get(), Alloc()));  // 65536 bytes
}

// ---- MESSAGE-INTEGRITY ----

TEST(StunMessageIntegrity, AddedOverHeaderWhoseLengthCountsTheIntegrityAttribute)
{
    const std::string key = "secret key";
    for (const bool fingerprintFollows : {false, true})
    {
        SCOPED_TRACE(fingerprintFollows);
        Message m;
        ASSERT_TRUE(m.Set(RuxStunMessageConstruct(m.raw(), RUX_STUN_METHOD_Binding,
                                                  RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
        RuxStunAttribute a;
        ASSERT_TRUE(RuxStunAttributeConstructPriority(&a, 7, Alloc()));
        ASSERT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
        RuxStunAttributeDestruct(&a);
        const Bytes before = m.Encode();  // 28 bytes, length 8
        ASSERT_TRUE(RuxStunMessageAddMessageIntegrity(m.get(), KeyBytes(key), key.size(),
                                                      fingerprintFollows, Alloc()));
        const Bytes after = m.Encode();
        ASSERT_EQ(52u, after.size());
        // The encoded length is 8 + 24 = 32 in both passes. The announced FINGERPRINT is counted
        // only while hashing, because it has not been added to the message yet.
        EXPECT_EQ(32, (after[2] << 8) | after[3]);

        // The MAC covers the 28 bytes before it with the length field reading 32 (or 40 when a
        // FINGERPRINT is to follow, where RFC 5389 would count 32).
        Bytes hashed = before;
        // Only the low byte needs changing since both lengths are below 256. 40 is the 32 bytes up
        // to the end of MESSAGE-INTEGRITY plus 8 for a FINGERPRINT (4 of header, 4 of value).
        hashed[3] = fingerprintFollows ? 40 : 32;
        EXPECT_EQ(Concat(Hex("00 08 00 14"), OpenSslHmac(key, hashed)),
                  Bytes(after.begin() + 28, after.end()));
    }
}

TEST(StunMessageIntegrity, ChecksWithTheKeyOnlyAndOnlyWhenLast)
{
    const std::string key = "K";
    Message m;
    ASSERT_TRUE(m.Set(RuxStunMessageConstruct(m.raw(), RUX_STUN_METHOD_Binding,
                                              RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
    RuxStunAttribute a;
    ASSERT_TRUE(RuxStunAttributeConstructUsername(&a, KeyBytes("user"), 4, Alloc()));
    ASSERT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
    RuxStunAttributeDestruct(&a);
    ASSERT_TRUE(
        RuxStunMessageAddMessageIntegrity(m.get(), KeyBytes(key), key.size(), false, Alloc()));

    // The received bytes are kept beside the parsed message because the check hashes them and does
    // not re-encode the message.
    Buffer wire(m.Encode());
    Parsed p;
    Parse(&p, wire.bytes());
    ASSERT_TRUE(p.message.live());
    EXPECT_TRUE(RuxStunMessageCheckMessageIntegrity(p.message.get(), wire.get(), KeyBytes(key),
                                                    key.size()));
    EXPECT_FALSE(
        RuxStunMessageCheckMessageIntegrity(p.message.get(), wire.get(), KeyBytes("L"), 1));

    // Any attribute after it makes the check fail.
    ASSERT_TRUE(RuxStunAttributeConstructPriority(&a, 1, Alloc()));
    // The message still parses with PRIORITY behind MESSAGE-INTEGRITY. The order is judged by the
    // integrity check, not by the parser.
    ASSERT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
    RuxStunAttributeDestruct(&a);
    Buffer longer(m.Encode());
    Parsed q;
    Parse(&q, longer.bytes());
    ASSERT_TRUE(q.message.live());
    EXPECT_FALSE(RuxStunMessageCheckMessageIntegrity(q.message.get(), longer.get(), KeyBytes(key),
                                                     key.size()));
}

// The system hashes the received header as it arrived. RFC 5389 lowers the length field to end at
// MESSAGE-INTEGRITY, which only matters when a FINGERPRINT follows: the RFC 5769 samples (which
// carry one) therefore fail the check as received and pass once the FINGERPRINT is removed.
TEST(StunMessageIntegrity, DiffersFromRfc5389OnlyWhenFingerprintFollows)
{
    const std::string& key = kRfc5769Password;
    for (const Bytes& sample : {Rfc5769Request(), Rfc5769ResponseV4(), Rfc5769ResponseV6()})
    {
        for (const bool keepFingerprint : {true, false})
        {
            SCOPED_TRACE(keepFingerprint);
            Buffer wire(keepFingerprint ? sample : WithoutFingerprint(sample));
            Parsed p;
            Parse(&p, wire.bytes());
            ASSERT_TRUE(p.message.live());
            // The MAC in the samples was made with a length field ending at MESSAGE-INTEGRITY, 8
            // less than the header that also counts the FINGERPRINT. Hashing the header as
            // received therefore matches only in the pass without it.
            EXPECT_EQ(!keepFingerprint,
                      RuxStunMessageCheckMessageIntegrity(p.message.get(), wire.get(),
                                                          KeyBytes(key), key.size()));
        }
    }
}

TEST(StunMessageIntegrity, MissingOrMisplacedIntegrityFails)
{
    const std::string key = "K";
    // PRIORITY last; FINGERPRINT last without MESSAGE-INTEGRITY before it; no attributes.
    const Bytes id = kRfc5769TransactionId;
    for (const Bytes& body :
         {Hex("00 24 00 04 00 00 00 01"), Hex("80 28 00 04 00 00 00 00"), Bytes{}})
    {
        // The bodies are 8, 8 and 0 bytes long, so the length always fits the low byte and the
        // high byte can stay a literal 00.
        Bytes wire = Concat(Concat(Hex("00 01 00"), Bytes{static_cast<uint8_t>(body.size())}), id);
        wire = Concat(wire, body);
        Buffer in(wire);
        Parsed p;
        Parse(&p, wire);
        ASSERT_TRUE(p.message.live());
        EXPECT_FALSE(RuxStunMessageCheckMessageIntegrity(p.message.get(), in.get(), KeyBytes(key),
                                                         key.size()));
    }
}

// ---- Parsing ----

TEST(StunMessageParse, Rfc5769SamplesParseToTheRfcValues)
{
    Parsed request;
    Parse(&request, Rfc5769Request());
    ASSERT_TRUE(request.message.live());
    EXPECT_EQ(0, request.errorResponse);
    EXPECT_EQ(RUX_STUN_MESSAGE_CLASS_Request, RuxStunMessageGetClass(request.message.get()));
    EXPECT_EQ(RUX_STUN_METHOD_Binding, RuxStunMessageGetMethod(request.message.get()));
    EXPECT_EQ(kRfc5769TransactionId,
              BytesOf(RuxStunMessageGetTransactionId(request.message.get())));
    ASSERT_EQ(6u, request.message.AttributeCount());
    // The expected order is the wire order of the sample, which the parser has to preserve because
    // the integrity check depends on attribute positions.
    const RuxStunAttributeType types[] = {0x8022, 0x0024, 0x8029, 0x0006, 0x0008, 0x8028};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(types[i], RuxStunAttributeGetType(request.message.Attribute(i)));
    EXPECT_EQ("STUN test client", TextOf(RuxStunAttributeGetValue(request.message.Attribute(0))));
    EXPECT_EQ(0x6e0001ffu, *RuxStunAttributeGetPriority(request.message.Attribute(1)));
    EXPECT_EQ(0x932ff9b151263b36ull, *RuxStunAttributeGetTieBreaker(request.message.Attribute(2)));
    // The value is 9 bytes and is padded to 12 on the wire, so this comparison also shows that
    // padding is left out of the parsed value.
    EXPECT_EQ("evtj:h6vY", TextOf(RuxStunAttributeGetValue(request.message.Attribute(3))));
    EXPECT_EQ(20u, RuxDataBufferGetLength(RuxStunAttributeGetValue(request.message.Attribute(4))));
    EXPECT_EQ(Hex("e5 7a 3b cf"), BytesOf(RuxStunAttributeGetValue(request.message.Attribute(5))));

    const struct
    {
        Bytes sample;
        const char* mapped;
    } responses[] = {{Rfc5769ResponseV4(), "192.0.2.1:32853"},
                     {Rfc5769ResponseV6(), "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}};
    for (const auto& row : responses)
    {
        Parsed p;
        Parse(&p, row.sample);
        ASSERT_TRUE(p.message.live());
        EXPECT_EQ(RUX_STUN_MESSAGE_CLASS_SuccessResponse, RuxStunMessageGetClass(p.message.get()));
        ASSERT_EQ(4u, p.message.AttributeCount());
        EXPECT_EQ("test vector", TextOf(RuxStunAttributeGetValue(p.message.Attribute(0))));
        const RuxSocketAddress* mapped = RuxStunAttributeGetSocketAddress(p.message.Attribute(1));
        ASSERT_NE(nullptr, mapped);
        const RuxSocketAddress expected = Address(row.mapped);
        EXPECT_TRUE(RuxSocketAddressEqualWithScope(&expected, mapped)) << row.mapped;
        // Attribute 0 is SOFTWARE, which has no parsed address. The accessor goes by type and
        // answers null rather than reading an inactive union member.
        EXPECT_EQ(nullptr, RuxStunAttributeGetSocketAddress(p.message.Attribute(0)));
    }
}

TEST(StunMessageParse, NotStunGivesNullWithoutErrorResponse)
{
    const Bytes id = kRfc5769TransactionId;
    // A well-formed header whose id begins 01 02 03 04 instead of the cookie, as the older STUN of
    // RFC 3489 allows. It is refused or accepted depending on requireCookie alone.
    const Bytes noCookie = Hex("00 01 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10");
    const struct
    {
        const char* name;
        Bytes bytes;
    } rows[] = {
        {"19 bytes", Bytes(id.begin(), id.end() - 1)},
        {"leading bits set", Concat(Hex("40 01 00 00"), id)},
        {"length beyond the buffer", Concat(Hex("00 01 00 04"), id)},
        {"cookie required", noCookie},
    };
    for (const auto& row : rows)
    {
        Parsed p;
        Parse(&p, row.bytes);
        EXPECT_FALSE(p.message.live()) << row.name;
        // These inputs are not answered with an error response: they are not recognised as STUN at
        // all, so there is no request to reply to.
        EXPECT_EQ(0, p.errorResponse) << row.name;
    }
    Parsed lenient;
    Parse(&lenient, noCookie, false);
    EXPECT_TRUE(lenient.message.live());
    EXPECT_FALSE(RuxStunMessageHasMagicCookie(lenient.message.get()));
}

// A peer can send junk-tailed messages at any rate: the warning comes once a second with a count.
// The clock starts far from the real monotonic time, so that a warning logged earlier in this
// process on either clock does not fold the first one here.
TEST(StunMessageParse, TrailingJunkIsCutWithAWarningOnceASecond)
{
    RuxTestClock clock(RuxTimeFromSeconds(1000000000));
    LogCapture log("warning");
    const Bytes id = kRfc5769TransactionId;
    const std::string text = "Ignoring 4 bytes of trailing junk at end of STUN message.";
    const Bytes junkTailed = Concat(Concat(Hex("00 01 00 00"), id), Hex("de ad be ef"));
    for (int i = 0; i < 10000; ++i)
    {
        Parsed empty;
        Parse(&empty, junkTailed);
        ASSERT_TRUE(empty.message.live());
        EXPECT_EQ(0u, empty.message.AttributeCount());
    }
    // All 10000 parses happen at one instant of the test clock. The first is logged and the other
    // 9999 are only counted.
    EXPECT_EQ(log.Messages(RUX_LOG_WARNING, "trailing junk"), std::vector<std::string>{text});
    // After a full second the next message is logged again and carries the 9999 held back; it does
    // not count itself.
    clock.AdvanceSeconds(1);
    Parsed late;
    Parse(&late, junkTailed);
    EXPECT_EQ(log.Messages(RUX_LOG_WARNING, "trailing junk"),
              (std::vector<std::string>{text, text + " (9999 more since the last report)"}));

    // The attribute section ends at the length field even where junk follows.
    Parsed one;
    // The length field says 8, which covers one complete PRIORITY. The last 4 bytes look like the
    // header of a second one without its value, so a parser that read to the end of the buffer
    // would fail or find two attributes.
    Parse(&one, Concat(Concat(Hex("00 01 00 08"), id), Hex("00 24 00 04 00 00 00 05 00 24 00 04")));
    ASSERT_TRUE(one.message.live());
    EXPECT_EQ(1u, one.message.AttributeCount());
}

// Malformed requests become the 400/500 error response to send back.
TEST(StunMessageParse, MalformedRequestsBecomeErrorResponses)
{
    // Each row breaks one rule. The first claims 8 value bytes but has 2; the next two leave 1 and
    // 3 bytes, less than an attribute header. An attribute list of 3 bytes cannot hold whole
    // 2-byte types. Of the last two, one has error class 2, outside 3 to 6, and the other has
    // number 0x64 = 100, above 99.
    const struct
    {
        const char* attributes;  // the attribute section after a Binding request header
        uint16_t code;
        const char* reason;
    } rows[] = {
        {"00 06 00 08 61 62", 400, "Packet too short for message length"},
        {"00 24 00 04 00 00 00 01 00", 400, "Packet too short"},
        {"00 24 00 04 00 00 00 01 00 00 00", 400, "Packet too short"},
        {"00 24 00 03 00 00 01 00", 400, "Unsigned 32-bit integer attribute has wrong length"},
        {"80 29 00 07 00 00 00 00 00 00 01 00", 400,
         "Unsigned 64-bit integer attribute has wrong length"},
        {"00 25 00 01 01 00 00 00", 400, "Contentless attribute has content"},
        {"00 0a 00 03 00 01 02 00", 400, "Bad attribute type list"},
        {"80 24 00 00", 500, "Not implemented"},
        {"00 01 00 02 00 01", 400, "Address attribute too short"},
        {"80 23 00 08 00 03 00 01 01 02 03 04", 400, "Unknown address family"},
        {"00 09 00 02 00 00", 400, "Error-code attribute too short"},
        {"00 09 00 04 00 00 02 00", 400, "Error code class out of range"},
        {"00 09 00 04 00 00 04 64", 400, "Error code number out of range"},
    };
    LogCapture log("debug@RuxStun");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.attributes);
        const Bytes attributes = Hex(row.attributes);
        // The message length is taken from the actual bytes, so the header is consistent and the
        // fault lies inside the attribute section. A header claiming too much would be rejected as
        // not STUN, without a response.
        const Bytes wire =
            Concat(Concat(Hex("00 01 00"), Bytes{static_cast<uint8_t>(attributes.size())}),
                   Concat(kRfc5769TransactionId, attributes));
        const std::string logged = "Error parsing STUN message: " + std::to_string(row.code) + " " +
                                   row.reason + ".  Constructing error response.";
        // Two rows produce the same "Packet too short" text, so the test looks for one more entry
        // than before instead of a fixed total.
        const size_t loggedBefore = log.Count(RUX_LOG_DEBUG, logged);
        Parsed p;
        Parse(&p, wire);
        ASSERT_TRUE(p.message.live());
        EXPECT_EQ(loggedBefore + 1, log.Count(RUX_LOG_DEBUG, logged));
        EXPECT_EQ(1, p.errorResponse);
        // The object now holds the answer and not the received message: Binding error response,
        // with the request's transaction id so that the peer can match it, and ERROR-CODE as its
        // only attribute.
        EXPECT_EQ(0x0111, p.message.get()->type);
        EXPECT_EQ(kRfc5769TransactionId, BytesOf(RuxStunMessageGetTransactionId(p.message.get())));
        ASSERT_EQ(1u, p.message.AttributeCount());
        const RuxStunErrorCode* e = RuxStunAttributeGetErrorCode(p.message.Attribute(0));
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(row.code, RuxStunErrorCodeGetCode(e));
        EXPECT_EQ(row.reason, TextOf(RuxStunErrorCodeGetReason(e)));
    }
}

TEST(StunMessageParse, XorMappedAddressLengthIsCheckedByFamily)
{
    for (const uint8_t family : {1, 2})
    {
        Bytes attributes = Hex("00 20 00 28 00");
        attributes.push_back(family);
        // Growing to 44 bytes keeps the six already written and fills the rest with 0x11. The
        // value is then 40 bytes (0x28), too long for both IPv4 (8) and IPv6 (20), and the section
        // length is 44 (0x2c).
        attributes.resize(4 + 40, 0x11);
        const Bytes wire = Concat(Concat(Hex("00 01 00 2c"), kRfc5769TransactionId), attributes);
        Parsed p;
        Parse(&p, wire);
        ASSERT_TRUE(p.message.live());
        const RuxStunErrorCode* e = RuxStunAttributeGetErrorCode(p.message.Attribute(0));
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(family == 1 ? "Wrong length for IPv4 address" : "Wrong length for IPv6 address",
                  TextOf(RuxStunErrorCodeGetReason(e)));
    }
}

TEST(StunMessageParse, MalformedNonRequestIsNull)
{
    LogCapture log("debug@RuxStun");
    // The three types are Binding success response, indication and error response. The attribute
    // claims 8 value bytes and has 4, a mistake that would earn a request a 400; here the result
    // is null, since only requests are answered.
    for (const char* type : {"01 01", "00 11", "01 11"})
    {
        const Bytes wire = Concat(Concat(Hex(type), Hex("00 08")),
                                  Concat(kRfc5769TransactionId, Hex("00 06 00 08 61 62 63 64")));
        Parsed p;
        Parse(&p, wire);
        EXPECT_FALSE(p.message.live()) << type;
        EXPECT_EQ(0, p.errorResponse);
    }
    EXPECT_EQ(3u, log.Count(RUX_LOG_DEBUG,
                            "Error parsing STUN message: 400 Packet too short for message length.  "
                            "Not constructing error response."));
}

TEST(StunMessageParse, UnknownAttributesAreKeptWithTheirBytes)
{
    // Values of 3 and 1 bytes need 1 and 3 bytes of padding, so each attribute takes 8 bytes and
    // the section 16 (0x10). One type lies below 0x8000 and the other above, and the parser keeps
    // both, leaving it to the caller to act on the difference.
    const Bytes attributes = Hex("7f ff 00 03 01 02 03 00 c0 01 00 01 09 00 00 00");
    const Bytes wire = Concat(Concat(Hex("00 01 00 10"), kRfc5769TransactionId), attributes);
    Parsed p;
    Parse(&p, wire);
    ASSERT_TRUE(p.message.live());
    ASSERT_EQ(2u, p.message.AttributeCount());
    EXPECT_EQ(0x7FFF, RuxStunAttributeGetType(p.message.Attribute(0)));
    EXPECT_EQ(Hex("01 02 03"), BytesOf(RuxStunAttributeGetValue(p.message.Attribute(0))));
    EXPECT_FALSE(RuxStunAttributeTypeIsComprehensionOptional(0x7FFF));
    EXPECT_EQ(0xC001, RuxStunAttributeGetType(p.message.Attribute(1)));
    EXPECT_TRUE(RuxStunAttributeTypeIsComprehensionOptional(0xC001));
    // Re-encoding gives the same bytes (padding is written as zeros).
    EXPECT_EQ(wire, p.message.Encode());
}

TEST(StunMessageParse, UnknownAttributesListIsParsed)
{
    Parsed p;
    // The list has length 4 and so holds two types. The 80 22 00 00 after it is a separate, empty
    // SOFTWARE attribute, and a list read past its own length would show a third entry.
    Parse(&p, Concat(Hex("01 11 00 0c"),
                     Concat(kRfc5769TransactionId, Hex("00 0a 00 04 00 07 80 30 80 22 00 00"))));
    ASSERT_TRUE(p.message.live());
    const RuxVector_RuxStunAttributeType* types =
        RuxStunAttributeGetUnknownAttributes(p.message.Attribute(0));
    ASSERT_NE(nullptr, types);
    ASSERT_EQ(2u, RuxVector_RuxStunAttributeTypeSize(types));
    EXPECT_EQ(0x0007, *RuxVector_RuxStunAttributeTypeAtConst(types, 0));
    EXPECT_EQ(0x8030, *RuxVector_RuxStunAttributeTypeAtConst(types, 1));
}

// ---- Copies, texts ----

TEST(StunAttribute, CopiesShareValueBytesAndCopyParsedValues)
{
    RuxStunAttribute original, copy, assigned;
    ASSERT_TRUE(RuxStunAttributeConstructErrorCode(&original, 487, nullptr, 0, Alloc()));
    ASSERT_TRUE(RuxStunAttributeConstructCopy(&copy, &original));
    // The target starts as a PRIORITY so that the assignment has to change which union member is
    // live, from a plain number to an error code that owns a buffer.
    ASSERT_TRUE(RuxStunAttributeConstructPriority(&assigned, 5, Alloc()));
    ASSERT_TRUE(RuxStunAttributeAssign(&assigned, &original));
    // The original goes first. The copies are read afterwards, so the shared bytes must outlive
    // the attribute they came from.
    RuxStunAttributeDestruct(&original);
    for (const RuxStunAttribute* a : {&copy, &assigned})
    {
        EXPECT_EQ(RUX_STUN_ATTRIBUTE_TYPE_ErrorCode, RuxStunAttributeGetType(a));
        EXPECT_EQ(nullptr, RuxStunAttributeGetPriority(a));
        EXPECT_EQ("Role Conflict",
                  TextOf(RuxStunErrorCodeGetReason(RuxStunAttributeGetErrorCode(a))));
    }
    // Equal pointers, not just equal contents, show that copy and assignment share one byte block.
    EXPECT_EQ(RuxDataBufferGetDataConst(RuxStunAttributeGetValue(&copy)),
              RuxDataBufferGetDataConst(RuxStunAttributeGetValue(&assigned)));
    RuxStunAttributeDestruct(&copy);
    RuxStunAttributeDestruct(&assigned);
}

TEST(StunAttributeDeathTest, AttributesHaveNoOrder)
{
    RuxStunAttribute a;
    ASSERT_TRUE(RuxStunAttributeConstructUseCandidate(&a, Alloc()));
    // EXPECT_DEATH runs its statement in a child process, so the parent's attribute stays intact
    // and still needs its destruct at the end. The pattern is a regular expression, hence the
    // escaped parentheses.
    EXPECT_DEATH(RuxStunAttributeEqual(&a, &a), "Assertion failed: \\(RUX_FALSE\\)");
    EXPECT_DEATH(RuxStunAttributeLess(&a, &a), "Assertion failed: \\(RUX_FALSE\\)");
    // PRIORITY carries a parsed value that the generic path does not fill in, so using it for this
    // type counts as a programming error and not as a refusable input.
    EXPECT_DEATH(RuxStunAttributeConstructGeneric_(&a, RUX_STUN_ATTRIBUTE_TYPE_Priority, nullptr, 4,
                                                   Alloc()),
                 "Assertion failed: \\(RUX_FALSE\\)");
    RuxStunAttributeDestruct(&a);
}

TEST(StunMessageText, TransactionIdAndClassTexts)
{
    Buffer id(kRfc5769TransactionId);
    char text[RUX_STUN_TRANSACTION_ID_TEXT_SIZE];
    // 32 hex digits and 3 dashes make 35 characters; the 36th byte of the buffer is for the
    // terminator.
    EXPECT_EQ(35u, RuxStunMessagePrintTransactionId(id.get(), text, sizeof text));
    EXPECT_STREQ("2112a442-b7e7a701-bc34d686-fa87dfae", text);
    char small[10];
    // With 10 bytes the text is cut to 9 characters and a terminator. The answer is still 35, so a
    // caller can detect the cut by comparing it with the buffer size, as with snprintf.
    EXPECT_EQ(35u, RuxStunMessagePrintTransactionId(id.get(), small, sizeof small));
    EXPECT_STREQ("2112a442-", small);

    const struct
    {
        uint16_t messageClass;
        const char* text;
    } rows[] = {{0x000, "request"},
                {0x010, "indication"},
                {0x100, "success response"},
                {0x110, "error response"},
                {0x001, "unknown class"}};
    for (const auto& row : rows)
        EXPECT_STREQ(row.text, RuxStunMessageClassGetString(row.messageClass));
}
}  // namespace
