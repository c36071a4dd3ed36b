/*
 * Builds, parses, encodes and authenticates STUN messages. An attribute keeps its wire bytes in
 * value and, for some types, a decoded form in parsed; KindOf decides from the type which parsed
 * member is live, and constructors, copying, release and getters follow it. Received bytes go
 * through RuxStunMessageConstructFromBuffer, which checks the header, appends attributes one by
 * one and can turn a malformed request into an error response. Outgoing messages are constructed,
 * given attributes and encoded; MESSAGE-INTEGRITY must be added after the attributes it covers,
 * since its HMAC is taken over the message as it stands at that moment.
 */
#include "RuxStunMessage.h"

#include "RuxAssert.h"
#include "RuxCrypto.h"
#include "RuxHmacSha1.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxRandomBytes.h"
#include "RuxStdCLib.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
int32_t g_stunInitCount = 0;
// Stays -1 until RegisterCategory has run; -1 is also the value that RegisterCategory treats as a
// failed registration.
RuxLogCategory g_stunCategory = -1;

constexpr size_t kHeaderSize = 20;
constexpr size_t kMessageIntegritySize = 20;
// A 4-byte type and length header plus the 20-byte HMAC-SHA1, 24 bytes in all. No padding is
// needed because 20 is a multiple of 4.
constexpr size_t kMessageIntegrityAttributeSize = 4 + kMessageIntegritySize;
// A 4-byte header plus the 4-byte value that RuxStunAttributeConstructFingerprint insists on.
constexpr size_t kFingerprintAttributeSize = 8;
// The class occupies bits 4 and 8 of the message type, in the midst of the method bits. This mask
// and kMethodMask do not overlap and together cover 0x3FFF, the 14 usable bits, so a type splits
// into method and class and is joined again with a plain OR.
constexpr uint16_t kClassMask = 0x0110;
constexpr uint16_t kMethodMask = 0x3EEF;

bool RegisterCategory(void)
{
    g_stunCategory =
        RuxLogRegisterCategory("RuxStun", "Session Traversal Utilities for NAT (STUN)");
    return g_stunCategory != -1;
}

// Modules this code depends on come before its own log category. RegisterCategory has no teardown
// partner, so g_stunCategory is not put back to -1 by this table.
const RuxInitTable kStunTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxCryptoInitialize, RuxCryptoUninitialize},
    {RegisterCategory, nullptr},
};

// Number of zero bytes that bring a value to a 4-byte boundary. The outer modulo turns the 4 that
// an aligned length would give into 0: length 5 gives 3, length 8 gives 4 % 4 = 0.
size_t PaddingOf(size_t length)
{
    return (4 - length % 4) % 4;
}

// Picks a phrase in two stages: an exact match first, then one for the hundred the code belongs
// to. 487 gives "Role Conflict", while 403 has no entry of its own, falls to class 400 and gives
// "Bad Request". The result is a string literal, so the caller must not release it.
const char* GetDefaultErrorReason(uint16_t code)
{
    RUX_ASSERT(code >= 300 && code < 700);
    switch (code)
    {
        case 401:
            return "Unauthorized";
        case 420:
            return "Unknown Attribute";
        case 430:
            return "Stale Credentials";
        case 431:
            return "Integrity Check Failure";
        case 432:
            return "Missing Username";
        case 433:
            return "Use TLS";
        case 434:
            return "Missing Realm";
        case 435:
            return "Missing Nonce";
        case 436:
            return "Unknown Username";
        case 438:
            return "Stale Nonce";
        case 487:
            return "Role Conflict";
        default:
            break;
    }
    switch (RuxStunErrorGetCodeClass_(code))
    {
        case 300:
            return "Try Alternate";
        case 400:
            return "Bad Request";
        case 500:
            return "Server Error";
        default:
            return "Global Failure";
    }
}

// A buffer holding a copy of n bytes (no block for n == 0).
RuxDataBuffer* ConstructBufferFromBytes(RuxDataBuffer* b, const uint8_t* bytes, size_t n,
                                        RuxAllocator* allocator)
{
    // On failure nothing has been constructed, so callers return null without any cleanup of this
    // buffer.
    if (!RuxDataBufferConstruct(b, n, allocator))
        return nullptr;
    if (n != 0)
    {
        // Null bytes with a nonzero n ask for a zeroed buffer. The constructors for
        // UNKNOWN-ATTRIBUTES and ERROR-CODE use this to get a block of the right size, which they
        // then fill in place.
        if (bytes)
            RuxMemCpy(RuxDataBufferGetData(b), bytes, n);
        else
            RuxMemSet(RuxDataBufferGetData(b), 0, n);
        // The length is set separately from the capacity given at construction; without this call
        // the copied bytes would not count as content.
        RuxDataBufferSetLength(b, n);
    }
    return b;
}

// Names the member of an attribute's parsed value that is in use. None means that only the raw
// value exists.
enum class ParsedKind
{
    None,
    SocketAddress,
    ErrorCode,
    TypeList,
    Uint32,
    Uint64,
};

// The one place that ties an attribute type to its parsed member. A type added here also needs a
// case in CheckAttributeValue that fills that member, because RuxStunAttributeConstructCopy,
// DestructParsed and the getters will then read or release it. If the new kind owns memory,
// DestructParsed needs a case as well.
ParsedKind KindOf(RuxStunAttributeType type)
{
    switch (type)
    {
        case RUX_STUN_ATTRIBUTE_TYPE_MappedAddress:
        case RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress:
        case RUX_STUN_ATTRIBUTE_TYPE_AlternateServer:
            return ParsedKind::SocketAddress;
        case RUX_STUN_ATTRIBUTE_TYPE_ErrorCode:
            return ParsedKind::ErrorCode;
        case RUX_STUN_ATTRIBUTE_TYPE_UnknownAttributes:
            return ParsedKind::TypeList;
        case RUX_STUN_ATTRIBUTE_TYPE_Priority:
            return ParsedKind::Uint32;
        case RUX_STUN_ATTRIBUTE_TYPE_IceControlled:
        case RUX_STUN_ATTRIBUTE_TYPE_IceControlling:
            return ParsedKind::Uint64;
        default:
            return ParsedKind::None;
    }
}

// The id is handled as 16 bytes, the 4-byte cookie followed by 12 further bytes, so that it can
// serve directly as the XOR mask for addresses. Length is tested first, which keeps the cookie
// read inside the buffer.
bool IsValidTransactionId(const RuxDataBuffer* id)
{
    return RuxDataBufferGetLength(id) == RUX_STUN_TRANSACTION_ID_SIZE_ &&
           RuxReadUint32BigEndian(RuxDataBufferGetDataConst(id)) == stunMagicCookie;
}

// ---- Attribute values on the wire ----

// Address layout: 0, family (1 = IPv4, 2 = IPv6), port, 4 or 16 address bytes. XOR-MAPPED-ADDRESS
// XORs the port with the cookie's top half and the address with the transaction id.
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |0 0 0 0 0 0 0 0|    Family     |         (X-)Port              |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                 (X-)Address (32 bits or 128 bits)             |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
void WriteAddressValue(const RuxSocketAddress* address, const uint8_t* xorMask, uint8_t* out)
{
    // out must have room for 8 bytes with IPv4 and 20 with IPv6. A null xorMask writes the address
    // in the clear; otherwise it must point to the full transaction id, of which IPv4 uses the
    // first 4 bytes and IPv6 all 16.
    const RuxIpAddress* ip = RuxSocketAddressGetIpAddress(address);
    const bool v4 = RuxIpAddressIsV4(ip);
    const size_t n = v4 ? 4 : 16;
    uint16_t port = RuxSocketAddressGetPort(address);
    // The port is masked with the cookie constant, not with xorMask, whose presence only switches
    // the masking on. With a cookie whose top half is 0x2112, port 3478 (0x0D96) goes out as
    // 0x2C84.
    if (xorMask)
        port ^= static_cast<uint16_t>(stunMagicCookie >> 16);
    out[0] = 0;
    out[1] = v4 ? 1 : 2;
    RuxWriteUint16BigEndian(port, out + 2);
    const uint8_t* bytes = RuxIpAddressGetBytes(ip);
    for (size_t i = 0; i < n; ++i)
        out[4 + i] = static_cast<uint8_t>(bytes[i] ^ (xorMask ? xorMask[i] : 0));
}

// Outcome of a parse step, with the code doubling as the status of the error response. In this
// code 400 marks malformed input and 500 a local failure or a type that is not implemented.
struct ParseError
{
    uint16_t code;       // 0: no error
    const char* reason;  // null: none (the default reason of the code)
};
constexpr ParseError kNoError{0, nullptr};

// Inverse of WriteAddressValue: XOR undoes itself, so the same mask restores port and address. The
// first byte of the value is not examined.
ParseError ParseAddressValue(const uint8_t* v, size_t n, const uint8_t* xorMask,
                             RuxSocketAddress* out)
{
    // Must come first: the family and port reads below need 4 bytes, and n - 4 would wrap around
    // to a huge size for a shorter value.
    if (n < 4)
        return {400, "Address attribute too short"};
    const uint8_t family = v[1];
    // Length is checked per family, so a value of family 1 with 20 bytes is reported as a wrong
    // IPv4 length. Once all three family checks have passed, n - 4 is exactly 4 or 16, which is
    // what keeps the copy loop within bytes[16].
    if (family == 1 && n - 4 != 4)
        return {400, "Wrong length for IPv4 address"};
    if (family == 2 && n - 4 != 16)
        return {400, "Wrong length for IPv6 address"};
    if (family != 1 && family != 2)
        return {400, "Unknown address family"};
    uint16_t port = RuxReadUint16BigEndian(v + 2);
    if (xorMask)
        port ^= static_cast<uint16_t>(stunMagicCookie >> 16);
    uint8_t bytes[16];
    for (size_t i = 0; i < n - 4; ++i)
        bytes[i] = static_cast<uint8_t>(v[4 + i] ^ (xorMask ? xorMask[i] : 0));
    const RuxSocketAddress* made = family == 1 ? RuxSocketAddressConstructV4(out, bytes, port)
                                               : RuxSocketAddressConstructV6(out, bytes, port, 0);
    // The input was already validated, so a failed construction counts as a local error (500) and
    // not as the sender's fault.
    return made ? kNoError : ParseError{500, nullptr};
}

// Error-code layout: 21 zero bits, 3-bit class, 8-bit number, reason phrase.
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |           Reserved, should be 0         |Class|     Number    |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |      Reason Phrase (variable)                                ..
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
ParseError ParseErrorCodeValue(const RuxDataBuffer* value, RuxStunErrorCode* out)
{
    // Decodes class and number into one code: a class of 4 and a number of 87 become 4 * 100 + 87
    // = 487. It serves received values and also RuxStunAttributeConstructErrorCode, which runs its
    // own freshly written bytes through here to fill the parsed value.
    const size_t n = RuxDataBufferGetLength(value);
    if (n < 4)
        return {400, "Error-code attribute too short"};
    const uint8_t* v = RuxDataBufferGetDataConst(value);
    // Only the low 3 bits belong to the class; the reserved bits above it are dropped without
    // complaint.
    const uint16_t codeClass = v[2] & 0x07;
    const uint16_t number = v[3];
    // Classes 3 to 6 with numbers up to 99 give exactly the range 300 to 699 that
    // RuxStunErrorCodeConstruct accepts. Past these checks a construction failure can therefore
    // only come from the reason buffer, hence the 500 below.
    if (codeClass < 3 || codeClass > 6)
        return {400, "Error code class out of range"};
    if (number > 99)
        return {400, "Error code number out of range"};
    RuxDataBuffer reason;
    // The phrase is whatever follows the 4 fixed bytes, and may be empty when n is 4. It is taken
    // by length, so no terminating zero is expected.
    if (!RuxDataBufferConstructSubBuffer(&reason, value, 4, n - 4))
        return {500, nullptr};
    const bool made = RuxStunErrorCodeConstruct(out, codeClass * 100 + number, &reason) != nullptr;
    // The local view is released on both outcomes; out has its own reason buffer, constructed from
    // it.
    RuxDataBufferDestruct(&reason);
    return made ? kNoError : ParseError{500, nullptr};
}

// Each entry is a 16-bit attribute type, so an odd byte count is malformed. An empty value is
// accepted and gives an empty list; 6 bytes give 3 entries.
ParseError ParseTypeListValue(const uint8_t* v, size_t n, RuxVector_RuxStunAttributeType* out,
                              RuxAllocator* allocator)
{
    if (n % 2 != 0)
        return {400, "Bad attribute type list"};
    RuxVector_RuxStunAttributeTypeConstructDefault(out, allocator);
    // Reserving everything up front confines allocation failure to this one point, which is why
    // the result of the push below is not examined.
    if (!RuxVector_RuxStunAttributeTypeReserve(out, n / 2))
        return {500, nullptr};
    for (size_t i = 0; i < n; i += 2)
    {
        const RuxStunAttributeType type = RuxReadUint16BigEndian(v + i);
        RuxVector_RuxStunAttributeTypePushBack(out, &type);  // room was reserved
    }
    return kNoError;
}

// Step 8 of the parse: checks the value of a received attribute by type and fills the parsed
// value. On an error nothing is left in the parsed value.
ParseError CheckAttributeValue(RuxStunAttribute* a, const uint8_t* transactionId,
                               RuxAllocator* allocator)
{
    // transactionId points at the 16 id bytes in the received header and is used only for
    // XOR-MAPPED-ADDRESS. The other two address types share the layout but travel unmasked.
    const uint8_t* v = RuxDataBufferGetDataConst(&a->value);
    const size_t n = RuxDataBufferGetLength(&a->value);
    switch (a->type)
    {
        case RUX_STUN_ATTRIBUTE_TYPE_MappedAddress:
        case RUX_STUN_ATTRIBUTE_TYPE_AlternateServer:
            return ParseAddressValue(v, n, nullptr, &a->parsed.socketAddress);
        case RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress:
            return ParseAddressValue(v, n, transactionId, &a->parsed.socketAddress);
        case RUX_STUN_ATTRIBUTE_TYPE_ErrorCode:
            return ParseErrorCodeValue(&a->value, &a->parsed.errorCode);
        case RUX_STUN_ATTRIBUTE_TYPE_UnknownAttributes:
            return ParseTypeListValue(v, n, &a->parsed.unknownAttributes, allocator);
        case RUX_STUN_ATTRIBUTE_TYPE_Priority:
            if (n != 4)
                return {400, "Unsigned 32-bit integer attribute has wrong length"};
            a->parsed.priority = RuxReadUint32BigEndian(v);
            return kNoError;
        case RUX_STUN_ATTRIBUTE_TYPE_IceControlled:
        case RUX_STUN_ATTRIBUTE_TYPE_IceControlling:
            if (n != 8)
                return {400, "Unsigned 64-bit integer attribute has wrong length"};
            // The high word comes first on the wire. The cast before the shift is essential, since
            // shifting a 32-bit value by 32 is undefined. Words 1 and 2 combine to
            // 0x0000000100000002.
            a->parsed.tieBreaker = (static_cast<uint64_t>(RuxReadUint32BigEndian(v)) << 32) |
                                   RuxReadUint32BigEndian(v + 4);
            return kNoError;
        // The attribute means something by being present, so any content is rejected. It has no
        // parsed member to fill.
        case RUX_STUN_ATTRIBUTE_TYPE_UseCandidate:
            return n == 0 ? kNoError : ParseError{400, "Contentless attribute has content"};
        // A message that carries this type fails to parse; if it is a request, the sender gets a
        // 500 response with this reason.
        case RUX_STUN_ATTRIBUTE_TYPE_Unimplemented8024:
            return {500, "Not implemented"};
        // Types without a parsed value, including ones this code does not know, are kept with
        // their raw bytes and do not fail the message. Decisions about unknown types are left to
        // the caller.
        default:
            return kNoError;
    }
}

// Releases a parsed value that CheckAttributeValue failed on (nothing to release) or the value of
// an attribute that was never appended.
void DestructParsed(RuxStunAttribute* a)
{
    // Only the error code and the type list own something that needs releasing. The type must
    // still be the one the parsed value was filled for, otherwise the wrong member would be
    // destructed.
    switch (KindOf(a->type))
    {
        case ParsedKind::ErrorCode:
            RuxStunErrorCodeDestruct(&a->parsed.errorCode);
            break;
        case ParsedKind::TypeList:
            RuxVector_RuxStunAttributeTypeDestruct(&a->parsed.unknownAttributes);
            break;
        default:
            break;
    }
}

// Step 7-9 of the parse for the attribute at pos of the message bytes [0, end).
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |         Type                  |            Length             |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                         Value (variable)                ....
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
ParseError ParseOneAttribute(RuxStunMessage* m, const RuxDataBuffer* work, size_t* pos, size_t end,
                             RuxAllocator* allocator)
{
    // The caller guarantees *pos < end. That makes the unsigned subtraction below meaningful, and
    // both size tests compare with the bytes remaining instead of adding to *pos.
    const uint8_t* bytes = RuxDataBufferGetDataConst(work);
    if (end - *pos < 4)
        return {400, "Packet too short"};
    RuxStunAttribute a;
    a.type = RuxReadUint16BigEndian(bytes + *pos);
    // The length field counts the value without its padding. With n = 5 the position advances by 4
    // for the header and by 5 + 3 = 8 for the value, 12 bytes in total.
    const size_t n = RuxReadUint16BigEndian(bytes + *pos + 2);
    *pos += 4;
    if (end - *pos < n)
        return {400, "Packet too short for message length"};
    if (!RuxDataBufferConstructSubBuffer(&a.value, work, *pos, n))
        return {500, nullptr};
    // Padding that runs past the end simply ends the message.
    *pos += n + PaddingOf(n);

    // bytes + 4 is the transaction id in the message header, right after the type and length
    // fields; it is not related to the attribute's own position.
    const ParseError error = CheckAttributeValue(&a, bytes + 4, allocator);
    if (error.code != 0)
    {
        // Only the value is released here. RuxStunAttributeDestruct would also destruct the parsed
        // member, which has not been constructed when the check fails.
        RuxDataBufferDestruct(&a.value);
        return error;
    }
    const bool appended = RuxStunMessageAddAttribute(m, &a);
    // The local attribute is destructed whether or not it was appended.
    RuxStunAttributeDestruct(&a);
    return appended ? kNoError : ParseError{500, nullptr};
}

// Turns the message being parsed into the error response to a malformed request.
bool MakeParseErrorResponse(RuxStunMessage* m, const ParseError& error)
{
    // Whatever was parsed before the error is dropped, so the response carries ERROR-CODE alone.
    // The transaction id stays, which lets the requester match the response to its request.
    RuxVector_RuxStunAttributeClear(&m->attributes);
    RuxStunAttribute a;
    // A length of -1 asks for the reason to be measured as a C string. A null reason, as with
    // internal 500 errors, is replaced by the default phrase for the code.
    if (!RuxStunAttributeConstructErrorCode(&a, error.code, error.reason, static_cast<size_t>(-1),
                                            m->allocator))
        return false;
    const bool added = RuxStunMessageAddAttribute(m, &a);
    RuxStunAttributeDestruct(&a);
    if (!added)
        return false;
    // Changed last, once the attribute is in place. Taking only the method from the old type
    // removes the request's class before the new one is merged in.
    m->type =
        static_cast<uint16_t>(RuxStunMessageGetMethod(m) | RUX_STUN_MESSAGE_CLASS_ErrorResponse);
    return true;
}

// Size of all attributes on the wire, headers and padding included, but without the 20-byte
// message header. A message with a 4-byte and a 5-byte value gives 8 + 12 = 20.
size_t EncodedAttributesSize(const RuxStunMessage* m)
{
    size_t total = 0;
    const RuxStunAttribute* end = RuxVector_RuxStunAttributeEndConst(&m->attributes);
    for (const RuxStunAttribute* a = RuxVector_RuxStunAttributeBeginConst(&m->attributes); a != end;
         ++a)
    {
        const size_t n = RuxDataBufferGetLength(&a->value);
        total += 4 + n + PaddingOf(n);
    }
    return total;
}

//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |0 0|     STUN Message Type     |         Message Length        |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                         Magic Cookie                          |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                     Transaction ID (96 bits)                  |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// The length field holds extra + the attribute bytes: extra counts attributes still to come that
// are not in the output (MESSAGE-INTEGRITY while it is computed).
bool StunMessageDoEncode(const RuxStunMessage* m, RuxDataBuffer* output, RuxAllocator* allocator,
                         size_t extra)
{
    // The copy below takes a full 16 bytes, so an id of any other length would break the header.
    RUX_ASSERT(RuxDataBufferGetLength(&m->transactionId) == RUX_STUN_TRANSACTION_ID_SIZE_);
    const size_t attributesSize = EncodedAttributesSize(m);
    // The length field has 16 bits, so the largest total is 65535. The test includes extra, and it
    // also guarantees that each single value length fits its own 16-bit field further down.
    if (extra + attributesSize >= 65536)
        return false;
    // The earlier content of output is given up. The data pointer is fetched only after this call
    // because reserving may provide a different block.
    if (!RuxDataBufferReserveDiscard(output, attributesSize + kHeaderSize, allocator))
        return false;

    uint8_t* out = RuxDataBufferGetData(output);
    // The mask keeps the top two bits zero; RuxStunMessageConstructFromBuffer refuses a message in
    // which either is set.
    RuxWriteUint16BigEndian(static_cast<uint16_t>(m->type & 0x3FFF), out);
    RuxWriteUint16BigEndian(static_cast<uint16_t>(extra + attributesSize), out + 2);
    // The stored id begins with the cookie, so one copy fills both the cookie and the transaction
    // id fields of the header.
    RuxMemCpy(out + 4, RuxDataBufferGetDataConst(&m->transactionId), RUX_STUN_TRANSACTION_ID_SIZE_);
    size_t pos = kHeaderSize;
    const RuxStunAttribute* end = RuxVector_RuxStunAttributeEndConst(&m->attributes);
    for (const RuxStunAttribute* a = RuxVector_RuxStunAttributeBeginConst(&m->attributes); a != end;
         ++a)
    {
        const size_t n = RuxDataBufferGetLength(&a->value);
        RuxWriteUint16BigEndian(a->type, out + pos);
        RuxWriteUint16BigEndian(static_cast<uint16_t>(n), out + pos + 2);
        pos += 4;
        // An empty value may have no data block behind it, so it is not handed to the copy.
        if (n != 0)
            RuxMemCpy(out + pos, RuxDataBufferGetDataConst(&a->value), n);
        pos += n;
        // Padding is written as zeros explicitly, since the reserved block may hold anything. It
        // lies within the message, so it is also part of what the HMAC covers.
        for (size_t i = PaddingOf(n); i > 0; --i) out[pos++] = 0;
    }
    RUX_ASSERT(pos == attributesSize + kHeaderSize);
    return RuxDataBufferSetLength(output, pos);
}

// HMAC-SHA1 in one go over a contiguous range. mac is to be used only when true is returned. The
// context is destructed even when update or final fails; after a failed construction there is
// nothing to release.
bool ComputeHmac(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                 uint8_t mac[kMessageIntegritySize])
{
    RuxHmacSha1 context;
    if (!RuxHmacSha1Construct(&context, key, keyLength))
        return false;
    const bool ok = RuxHmacSha1Update(&context, data, length) &&
                    RuxHmacSha1Final(&context, mac, kMessageIntegritySize);
    RuxHmacSha1Destruct(&context);
    return ok;
}
}  // namespace

// ---- Module ----

bool RuxStunInitialize(void)
{
    // The table and the counter must go to both helpers as a pair, so every successful
    // initialization should be matched by one RuxStunUninitialize.
    return RuxInitTableInitializeEx(kStunTable, &g_stunInitCount);
}

void RuxStunUninitialize(void)
{
    RuxInitTableUninitializeEx(kStunTable, &g_stunInitCount);
}

RuxLogCategory RuxStunGetLogCategory(void)
{
    return g_stunCategory;
}

// ---- Error codes ----

uint16_t RuxStunErrorGetCodeClass_(uint16_t code)
{
    RUX_ASSERT(code >= 300 && code < 700);
    // Integer division drops the last two digits: 487 / 100 * 100 = 400. The class is expressed as
    // the hundred, not as the single digit used on the wire.
    return static_cast<uint16_t>(code / 100 * 100);
}

// Accepts codes 300 to 699 and leaves e untouched for any other. A null reason gives an empty
// phrase, not the default text; defaults are filled in only by RuxStunAttributeConstructErrorCode.
// After a null return e must not be destructed.
RuxStunErrorCode* RuxStunErrorCodeConstruct(RuxStunErrorCode* e, uint16_t code,
                                            const RuxDataBuffer* reason)
{
    if (code < 300 || code > 699)
        return nullptr;
    e->code = code;
    if (reason)
        return RuxDataBufferConstructCopy(&e->reason, reason) ? e : nullptr;
    return RuxDataBufferConstruct(&e->reason, 0, nullptr) ? e : nullptr;
}

RuxStunErrorCode* RuxStunErrorCodeConstructCopy(RuxStunErrorCode* e, const RuxStunErrorCode* other)
{
    e->code = other->code;
    return RuxDataBufferConstructCopy(&e->reason, &other->reason) ? e : nullptr;
}

RuxStunErrorCode* RuxStunErrorCodeAssign(RuxStunErrorCode* e, const RuxStunErrorCode* other)
{
    // The step that can fail comes first, so after a failed assignment e still has its old code.
    if (!RuxDataBufferAssign(&e->reason, &other->reason))
        return nullptr;
    e->code = other->code;
    return e;
}

void RuxStunErrorCodeDestruct(RuxStunErrorCode* e)
{
    RuxDataBufferDestruct(&e->reason);
}

uint16_t RuxStunErrorCodeGetCode(const RuxStunErrorCode* e)
{
    return e->code;
}

const RuxDataBuffer* RuxStunErrorCodeGetReason(const RuxStunErrorCode* e)
{
    return &e->reason;
}

uint16_t RuxStunErrorCodeGetClass(const RuxStunErrorCode* e)
{
    return RuxStunErrorGetCodeClass_(e->code);
}

// ---- Attributes ----

RuxStunAttribute* RuxStunAttributeConstructRaw_(RuxStunAttribute* a, RuxStunAttributeType type,
                                                const uint8_t* bytes, size_t length,
                                                RuxAllocator* allocator)
{
    // Sets up type and value only. For a type whose KindOf is not None the caller must fill the
    // matching parsed member before the attribute is copied or destructed, and must release value
    // itself if that step fails.
    if (!ConstructBufferFromBytes(&a->value, bytes, length, allocator))
        return nullptr;
    a->type = type;
    return a;
}

RuxStunAttribute* RuxStunAttributeConstructGeneric_(RuxStunAttribute* a, RuxStunAttributeType type,
                                                    const uint8_t* bytes, size_t length,
                                                    RuxAllocator* allocator)
{
    // Types with a parsed value have constructors of their own; 0x8024 has none.
    if (KindOf(type) != ParsedKind::None || type == RUX_STUN_ATTRIBUTE_TYPE_Unimplemented8024)
        RUX_ASSERT(RUX_FALSE);
    // USE-CANDIDATE has to be empty, the same rule that CheckAttributeValue applies to received
    // ones.
    if (type == RUX_STUN_ATTRIBUTE_TYPE_UseCandidate)
    {
        const size_t len = length;
        RUX_ASSERT(len == 0);
    }
    return RuxStunAttributeConstructRaw_(a, type, bytes, length, allocator);
}

RuxStunAttribute* RuxStunAttributeConstructSocketAddress_(RuxStunAttribute* a,
                                                          RuxStunAttributeType type,
                                                          const RuxSocketAddress* address,
                                                          const RuxDataBuffer* transactionId,
                                                          RuxAllocator* allocator)
{
    // Shared by the three address attributes. transactionId matters only for XOR-MAPPED-ADDRESS,
    // where it must be the id of the message the attribute will be sent in, because the receiver
    // unmasks with the id from that header. The other two pass null.
    RUX_ASSERT(KindOf(type) == ParsedKind::SocketAddress);
    const RuxIpAddress* ip = RuxSocketAddressGetIpAddress(address);
    if (!RuxIpAddressIsV4(ip) && !RuxIpAddressIsV6(ip))
        return nullptr;
    const uint8_t* mask = nullptr;
    if (type == RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress)
    {
        RUX_ASSERT(transactionId != nullptr && IsValidTransactionId(transactionId));
        mask = RuxDataBufferGetDataConst(transactionId);
    }
    // Large enough for the IPv6 form: 4 fixed bytes plus 16 address bytes. IPv4 uses the first 8,
    // which is the length passed on below.
    uint8_t value[20];
    WriteAddressValue(address, mask, value);
    if (!RuxStunAttributeConstructRaw_(a, type, value, RuxIpAddressIsV4(ip) ? 8 : 20, allocator))
        return nullptr;
    // The parsed side keeps the plain address, while value holds the masked bytes. Reading the
    // address back therefore needs no transaction id.
    RuxSocketAddressConstructCopy(&a->parsed.socketAddress, address);
    return a;
}

RuxStunAttribute* RuxStunAttributeConstructMappedAddress(RuxStunAttribute* a,
                                                         const RuxSocketAddress* address,
                                                         RuxAllocator* allocator)
{
    return RuxStunAttributeConstructSocketAddress_(a, RUX_STUN_ATTRIBUTE_TYPE_MappedAddress,
                                                   address, nullptr, allocator);
}

RuxStunAttribute* RuxStunAttributeConstructAlternateServer(RuxStunAttribute* a,
                                                           const RuxSocketAddress* address,
                                                           RuxAllocator* allocator)
{
    return RuxStunAttributeConstructSocketAddress_(a, RUX_STUN_ATTRIBUTE_TYPE_AlternateServer,
                                                   address, nullptr, allocator);
}

RuxStunAttribute* RuxStunAttributeConstructXorMappedAddress(RuxStunAttribute* a,
                                                            const RuxSocketAddress* address,
                                                            const RuxDataBuffer* transactionId,
                                                            RuxAllocator* allocator)
{
    return RuxStunAttributeConstructSocketAddress_(a, RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress,
                                                   address, transactionId, allocator);
}

RuxStunAttribute* RuxStunAttributeConstructUsername(RuxStunAttribute* a, const uint8_t* bytes,
                                                    size_t length, RuxAllocator* allocator)
{
    return RuxStunAttributeConstructGeneric_(a, RUX_STUN_ATTRIBUTE_TYPE_Username, bytes, length,
                                             allocator);
}

RuxStunAttribute* RuxStunAttributeConstructPassword(RuxStunAttribute* a, const uint8_t* bytes,
                                                    size_t length, RuxAllocator* allocator)
{
    return RuxStunAttributeConstructGeneric_(a, RUX_STUN_ATTRIBUTE_TYPE_Password, bytes, length,
                                             allocator);
}

RuxStunAttribute* RuxStunAttributeConstructMessageIntegrity(RuxStunAttribute* a,
                                                            const uint8_t* bytes, size_t length,
                                                            RuxAllocator* allocator)
{
    // The digest is supplied ready-made, and other lengths are refused.
    // RuxStunMessageAddMessageIntegrity is what computes it and then calls here.
    if (length != kMessageIntegritySize)
        return nullptr;
    return RuxStunAttributeConstructGeneric_(a, RUX_STUN_ATTRIBUTE_TYPE_MessageIntegrity, bytes,
                                             length, allocator);
}

RuxStunAttribute* RuxStunAttributeConstructFingerprint(RuxStunAttribute* a, const uint8_t* bytes,
                                                       size_t length, RuxAllocator* allocator)
{
    // The caller supplies the finished 4 bytes; no checksum is calculated here.
    if (length != 4)
        return nullptr;
    return RuxStunAttributeConstructGeneric_(a, RUX_STUN_ATTRIBUTE_TYPE_Fingerprint, bytes, length,
                                             allocator);
}

RuxStunAttribute* RuxStunAttributeConstructRealm(RuxStunAttribute* a, const char* text,
                                                 size_t length, RuxAllocator* allocator)
{
    // The realm has to arrive in its quoted form, and the quotes are stored as part of the value.
    // The length test comes first because the others read the first and last character.
    if (length == 0 || text[0] != '"' || text[length - 1] != '"')
        return nullptr;
    return RuxStunAttributeConstructGeneric_(a, RUX_STUN_ATTRIBUTE_TYPE_Realm,
                                             reinterpret_cast<const uint8_t*>(text), length,
                                             allocator);
}

RuxStunAttribute* RuxStunAttributeConstructNonce(RuxStunAttribute* a, const uint8_t* bytes,
                                                 size_t length, RuxAllocator* allocator)
{
    return RuxStunAttributeConstructGeneric_(a, RUX_STUN_ATTRIBUTE_TYPE_Nonce, bytes, length,
                                             allocator);
}

RuxStunAttribute* RuxStunAttributeConstructSoftware(RuxStunAttribute* a, const uint8_t* bytes,
                                                    size_t length, RuxAllocator* allocator)
{
    return RuxStunAttributeConstructGeneric_(a, RUX_STUN_ATTRIBUTE_TYPE_Software, bytes, length,
                                             allocator);
}

RuxStunAttribute* RuxStunAttributeConstructUseCandidate(RuxStunAttribute* a,
                                                        RuxAllocator* allocator)
{
    return RuxStunAttributeConstructGeneric_(a, RUX_STUN_ATTRIBUTE_TYPE_UseCandidate, nullptr, 0,
                                             allocator);
}

RuxStunAttribute* RuxStunAttributeConstructUnknownAttributes(
    RuxStunAttribute* a, const RuxVector_RuxStunAttributeType* types, RuxAllocator* allocator)
{
    const size_t count = RuxVector_RuxStunAttributeTypeSize(types);
    // Each type takes 2 bytes and the value length must fit in 16 bits, so at most 32767 entries
    // (65534 bytes) are accepted.
    if (count > 0xFFFF / 2)
        return nullptr;
    // Null bytes make this a zeroed block of the final size, which the loop below fills with the
    // big-endian types.
    if (!RuxStunAttributeConstructRaw_(a, RUX_STUN_ATTRIBUTE_TYPE_UnknownAttributes, nullptr,
                                       count * 2, allocator))
        return nullptr;
    uint8_t* out = RuxDataBufferGetData(&a->value);
    for (size_t i = 0; i < count; ++i)
        RuxWriteUint16BigEndian(*RuxVector_RuxStunAttributeTypeAtConst(types, i), out + 2 * i);
    // The decoded list is a copy of the caller's vector. If copying fails, the value built above
    // is released by hand, since the attribute as a whole is not yet fit for
    // RuxStunAttributeDestruct.
    if (!RuxVector_RuxStunAttributeTypeConstructCopy(&a->parsed.unknownAttributes, types))
    {
        RuxDataBufferDestruct(&a->value);
        return nullptr;
    }
    return a;
}

RuxStunAttribute* RuxStunAttributeConstructErrorCode(RuxStunAttribute* a, uint16_t code,
                                                     const char* reason, size_t reasonLength,
                                                     RuxAllocator* allocator)
{
    if (code < 300 || code > 699)
        return nullptr;
    // A null reason selects the default phrase and overrides reasonLength. A given reason may be
    // passed with its exact length, in which case it need not be zero-terminated, or with -1 to
    // have it measured.
    if (!reason)
    {
        reason = GetDefaultErrorReason(code);
        reasonLength = RuxStrLen(reason);
    }
    else if (reasonLength == static_cast<size_t>(-1))
    {
        reasonLength = RuxStrLen(reason);
    }
    // The 4 fixed bytes and the phrase share one 16-bit length, leaving 65531 bytes for the text.
    // Checking before the addition also keeps 4 + reasonLength from wrapping.
    if (reasonLength > 0xFFFF - 4)
        return nullptr;
    if (!RuxStunAttributeConstructRaw_(a, RUX_STUN_ATTRIBUTE_TYPE_ErrorCode, nullptr,
                                       4 + reasonLength, allocator))
        return nullptr;
    uint8_t* out = RuxDataBufferGetData(&a->value);
    out[0] = 0;
    out[1] = 0;
    // 487 is written as 4 and 87, the split that ParseErrorCodeValue reverses.
    out[2] = static_cast<uint8_t>(code / 100);
    out[3] = static_cast<uint8_t>(code % 100);
    if (reasonLength != 0)
        RuxMemCpy(out + 4, reason, reasonLength);
    // The parsed value comes from the bytes just written, so the two forms cannot disagree. The
    // code range was checked at the top, so what remains to fail here is building the reason
    // buffer.
    if (ParseErrorCodeValue(&a->value, &a->parsed.errorCode).code != 0)
    {
        RuxDataBufferDestruct(&a->value);
        return nullptr;
    }
    return a;
}

RuxStunAttribute* RuxStunAttributeConstructPriority(RuxStunAttribute* a, uint32_t priority,
                                                    RuxAllocator* allocator)
{
    uint8_t value[4];
    RuxWriteUint32BigEndian(priority, value);
    if (!RuxStunAttributeConstructRaw_(a, RUX_STUN_ATTRIBUTE_TYPE_Priority, value, sizeof value,
                                       allocator))
        return nullptr;
    // The number is kept beside its big-endian bytes, so getters do not have to decode. Both forms
    // must always describe the same priority.
    a->parsed.priority = priority;
    return a;
}

// Common part of ICE-CONTROLLED and ICE-CONTROLLING, which differ only in type. The 64-bit number
// is written high word first, in the order CheckAttributeValue reads it.
static RuxStunAttribute* ConstructTieBreaker(RuxStunAttribute* a, RuxStunAttributeType type,
                                             uint64_t tieBreaker, RuxAllocator* allocator)
{
    uint8_t value[8];
    RuxWriteUint32BigEndian(static_cast<uint32_t>(tieBreaker >> 32), value);
    RuxWriteUint32BigEndian(static_cast<uint32_t>(tieBreaker), value + 4);
    if (!RuxStunAttributeConstructRaw_(a, type, value, sizeof value, allocator))
        return nullptr;
    a->parsed.tieBreaker = tieBreaker;
    return a;
}

RuxStunAttribute* RuxStunAttributeConstructIceControlled(RuxStunAttribute* a, uint64_t tieBreaker,
                                                         RuxAllocator* allocator)
{
    return ConstructTieBreaker(a, RUX_STUN_ATTRIBUTE_TYPE_IceControlled, tieBreaker, allocator);
}

RuxStunAttribute* RuxStunAttributeConstructIceControlling(RuxStunAttribute* a, uint64_t tieBreaker,
                                                          RuxAllocator* allocator)
{
    return ConstructTieBreaker(a, RUX_STUN_ATTRIBUTE_TYPE_IceControlling, tieBreaker, allocator);
}

RuxStunAttribute* RuxStunAttributeConstructCopy(RuxStunAttribute* a, const RuxStunAttribute* other)
{
    // The value comes first and the parsed member second, so a failure in the second step has
    // exactly one thing to undo. After a null return a owns nothing.
    if (!RuxDataBufferConstructCopy(&a->value, &other->value))
        return nullptr;
    a->type = other->type;
    bool ok = true;
    switch (KindOf(other->type))
    {
        case ParsedKind::SocketAddress:
            RuxSocketAddressConstructCopy(&a->parsed.socketAddress, &other->parsed.socketAddress);
            break;
        case ParsedKind::ErrorCode:
            // The returned pointer converts to bool, so null becomes false and takes the cleanup
            // path below.
            ok = RuxStunErrorCodeConstructCopy(&a->parsed.errorCode, &other->parsed.errorCode);
            break;
        case ParsedKind::TypeList:
            ok = RuxVector_RuxStunAttributeTypeConstructCopy(&a->parsed.unknownAttributes,
                                                             &other->parsed.unknownAttributes);
            break;
        case ParsedKind::Uint32:
            a->parsed.priority = other->parsed.priority;
            break;
        case ParsedKind::Uint64:
            a->parsed.tieBreaker = other->parsed.tieBreaker;
            break;
        case ParsedKind::None:
            break;
    }
    if (!ok)
    {
        RuxDataBufferDestruct(&a->value);
        return nullptr;
    }
    return a;
}

RuxStunAttribute* RuxStunAttributeAssign(RuxStunAttribute* a, const RuxStunAttribute* other)
{
    // Assigning an attribute to itself returns at once, without making a copy.
    if (a == other)
        return a;
    RuxStunAttribute copy;
    // The copy is completed before a is touched, so a failed allocation leaves a as it was. After
    // the swap, copy holds the old content of a, and destructing it releases that.
    if (!RuxStunAttributeConstructCopy(&copy, other))
        return nullptr;
    RuxStunAttributeSwap(a, &copy);
    RuxStunAttributeDestruct(&copy);
    return a;
}

void RuxStunAttributeDestruct(RuxStunAttribute* a)
{
    // Must run while the type is intact, since the type determines which parsed member is
    // released.
    DestructParsed(a);
    RuxDataBufferDestruct(&a->value);
}

bool RuxStunAttributeSwap(RuxStunAttribute* a, RuxStunAttribute* b)
{
    // Every member is a plain view or value without self-references.
    const RuxStunAttribute t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxStunAttributeEqual(const RuxStunAttribute*, const RuxStunAttribute*)
{
    // Attributes have no defined equality; calling this trips the assertion. The same holds for
    // RuxStunAttributeLess.
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxStunAttributeLess(const RuxStunAttribute*, const RuxStunAttribute*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

RuxStunAttributeType RuxStunAttributeGetType(const RuxStunAttribute* a)
{
    return a->type;
}

const RuxDataBuffer* RuxStunAttributeGetValue(const RuxStunAttribute* a)
{
    return &a->value;
}

const RuxSocketAddress* RuxStunAttributeGetSocketAddress(const RuxStunAttribute* a)
{
    // Returns null when the attribute is of another type, so callers can test the pointer instead
    // of checking the type first. The pointer refers into the attribute and is valid only as long
    // as the attribute is. The getters below work the same way.
    return KindOf(a->type) == ParsedKind::SocketAddress ? &a->parsed.socketAddress : nullptr;
}

const RuxStunErrorCode* RuxStunAttributeGetErrorCode(const RuxStunAttribute* a)
{
    return KindOf(a->type) == ParsedKind::ErrorCode ? &a->parsed.errorCode : nullptr;
}

const RuxVector_RuxStunAttributeType* RuxStunAttributeGetUnknownAttributes(
    const RuxStunAttribute* a)
{
    return KindOf(a->type) == ParsedKind::TypeList ? &a->parsed.unknownAttributes : nullptr;
}

const uint32_t* RuxStunAttributeGetPriority(const RuxStunAttribute* a)
{
    return KindOf(a->type) == ParsedKind::Uint32 ? &a->parsed.priority : nullptr;
}

const uint64_t* RuxStunAttributeGetTieBreaker(const RuxStunAttribute* a)
{
    return KindOf(a->type) == ParsedKind::Uint64 ? &a->parsed.tieBreaker : nullptr;
}

// ---- Messages ----

RuxStunMessage* RuxStunMessageConstruct(RuxStunMessage* m, uint16_t method, uint16_t messageClass,
                                        RuxAllocator* allocator)
{
    // Method and class must each stay within their own bits, otherwise the OR below would mix
    // them. Method 0x0001 with class 0x0110 gives type 0x0111, whereas method 0x0010 is refused
    // because it sits on a class bit.
    if ((method & kClassMask) != 0 || (method & 0xC000) != 0 || (messageClass & ~kClassMask) != 0)
        return nullptr;
    uint8_t id[RUX_STUN_TRANSACTION_ID_SIZE_];
    RuxWriteUint32BigEndian(stunMagicCookie, id);
    // The cookie takes the first 4 bytes and the remaining 12 are random, so that transactions can
    // be told apart. This happens before anything is constructed in m, so a failure needs no
    // cleanup.
    if (!RuxRandomGetBytes(id + 4, sizeof id - 4))
        return nullptr;
    if (!ConstructBufferFromBytes(&m->transactionId, id, sizeof id, allocator))
        return nullptr;
    m->type = static_cast<uint16_t>(method | messageClass);
    m->allocator = allocator;
    RuxVector_RuxStunAttributeConstructDefault(&m->attributes, allocator);
    return m;
}

RuxStunMessage* RuxStunMessageConstructResponse(RuxStunMessage* m, uint16_t messageClass,
                                                const RuxStunMessage* request,
                                                RuxAllocator* allocator)
{
    // Only a request can be answered, and only with a success or error response. The response
    // takes over the request's method and transaction id but none of its attributes.
    if (messageClass != RUX_STUN_MESSAGE_CLASS_SuccessResponse &&
        messageClass != RUX_STUN_MESSAGE_CLASS_ErrorResponse)
        return nullptr;
    if (RuxStunMessageGetClass(request) != RUX_STUN_MESSAGE_CLASS_Request)
        return nullptr;
    if (!RuxDataBufferConstructCopy(&m->transactionId, &request->transactionId))
        return nullptr;
    m->type = static_cast<uint16_t>(RuxStunMessageGetMethod(request) | messageClass);
    m->allocator = allocator;
    RuxVector_RuxStunAttributeConstructDefault(&m->attributes, allocator);
    return m;
}

RuxStunMessage* RuxStunMessageConstructFromBuffer(RuxStunMessage* m, const RuxDataBuffer* received,
                                                  bool requireCookie, int32_t* errorResponse,
                                                  RuxAllocator* allocator)
{
    *errorResponse = 0;
    const size_t size = RuxDataBufferGetLength(received);
    // A datagram that fails the header checks is rejected with null and *errorResponse at 0, so it
    // is never answered. The size test must precede all reads of the header fields.
    if (size < kHeaderSize)
        return nullptr;
    const uint8_t* bytes = RuxDataBufferGetDataConst(received);
    if ((bytes[0] & 0xC0) != 0)
        return nullptr;
    const uint16_t type = RuxReadUint16BigEndian(bytes) & 0x3FFF;
    const size_t length = RuxReadUint16BigEndian(bytes + 2);
    // The length field does not count the 20-byte header: a length of 12 means that the message
    // ends at byte 32. Bytes past that point are logged and ignored, while a shorter buffer is
    // rejected.
    const size_t end = kHeaderSize + length;
    if (size < end)
        return nullptr;
    if (size > end)
        RUX_LOG_LIMITED(RUX_LOG_WARNING, g_stunCategory,
                        "Ignoring %lu bytes of trailing junk at end of STUN message.",
                        static_cast<unsigned long>(size - end));
    // With requireCookie false a message without the cookie is accepted;
    // RuxStunMessageHasMagicCookie tells afterwards which kind it was.
    if (requireCookie && RuxReadUint32BigEndian(bytes + 4) != stunMagicCookie)
        return nullptr;

    RuxDataBuffer work;
    // Limits the view to the declared message, so attribute values are cut from it and cannot
    // reach into trailing bytes.
    if (!RuxDataBufferConstructSubBuffer(&work, received, 0, end))
        return nullptr;
    if (!RuxDataBufferConstructSubBuffer(&m->transactionId, &work, 4,
                                         RUX_STUN_TRANSACTION_ID_SIZE_))
    {
        RuxDataBufferDestruct(&work);
        return nullptr;
    }
    // From here on m is completely constructed, with an empty attribute list, so every later
    // failure can be cleaned up with RuxStunMessageDestruct.
    m->type = type;
    m->allocator = allocator;
    RuxVector_RuxStunAttributeConstructDefault(&m->attributes, allocator);

    ParseError error = kNoError;
    // The loop ends at the first error. pos may step beyond end when the padding of the last
    // attribute is missing, which is why the condition is a less-than and not an inequality test.
    for (size_t pos = kHeaderSize; pos < end && error.code == 0;)
        error = ParseOneAttribute(m, &work, &pos, end, allocator);
    RuxDataBufferDestruct(&work);
    if (error.code == 0)
        return m;

    // Only requests are answered. For an indication or a response the parse simply fails, and so
    // it does when the error response itself cannot be built.
    const bool isRequest = RuxStunMessageGetClass(m) == RUX_STUN_MESSAGE_CLASS_Request;
    RUX_LOG(RUX_LOG_DEBUG, g_stunCategory,
            "Error parsing STUN message: %d%s%s.  %s error response.", error.code,
            error.reason ? " " : "", error.reason ? error.reason : "",
            isRequest ? "Constructing" : "Not constructing");
    // On this path m is no longer the received message but the response to it. The caller must
    // look at *errorResponse before using a non-null result: 1 means m is to be sent back, 0 means
    // it was parsed normally.
    if (isRequest && MakeParseErrorResponse(m, error))
    {
        *errorResponse = 1;
        return m;
    }
    RuxStunMessageDestruct(m);
    return nullptr;
}

void RuxStunMessageDestruct(RuxStunMessage* m)
{
    RuxVector_RuxStunAttributeDestruct(&m->attributes);
    RuxDataBufferDestruct(&m->transactionId);
}

uint16_t RuxStunMessageGetClass(const RuxStunMessage* m)
{
    return m->type & kClassMask;
}

uint16_t RuxStunMessageGetMethod(const RuxStunMessage* m)
{
    return m->type & kMethodMask;
}

const RuxDataBuffer* RuxStunMessageGetTransactionId(const RuxStunMessage* m)
{
    return &m->transactionId;
}

const RuxVector_RuxStunAttribute* RuxStunMessageGetAttributes(const RuxStunMessage* m)
{
    return &m->attributes;
}

bool RuxStunMessageAddAttribute(RuxStunMessage* m, const RuxStunAttribute* a)
{
    return RuxVector_RuxStunAttributePushBack(&m->attributes, a);
}

bool RuxStunMessageHasMagicCookie(const RuxStunMessage* m)
{
    // False is possible for a message that was parsed with requireCookie off.
    return RuxDataBufferGetLength(&m->transactionId) >= 4 &&
           RuxReadUint32BigEndian(RuxDataBufferGetDataConst(&m->transactionId)) == stunMagicCookie;
}

bool RuxStunMessageEncode(const RuxStunMessage* m, RuxDataBuffer* output, RuxAllocator* allocator)
{
    // Nothing is still to come, so the length field covers just the attributes present.
    return StunMessageDoEncode(m, output, allocator, 0);
}

bool RuxStunMessageAddMessageIntegrity(RuxStunMessage* m, const uint8_t* key, size_t keyLength,
                                       bool fingerprintFollows, RuxAllocator* allocator)
{
    // The length field counts what is still to come: MESSAGE-INTEGRITY, and a FINGERPRINT when
    // one follows (RFC 5389 would count only MESSAGE-INTEGRITY; the system's peers count both).
    const size_t extra =
        kMessageIntegrityAttributeSize + (fingerprintFollows ? kFingerprintAttributeSize : 0);
    RuxDataBuffer encoded;
    if (!RuxDataBufferConstruct(&encoded, 0, allocator))
        return false;
    uint8_t mac[kMessageIntegritySize];
    // The temporary encoding holds the header and the attributes so far, without the
    // MESSAGE-INTEGRITY being computed. The && keeps the HMAC from running over a failed encoding.
    bool ok = StunMessageDoEncode(m, &encoded, allocator, extra) &&
              ComputeHmac(key, keyLength, RuxDataBufferGetDataConst(&encoded),
                          RuxDataBufferGetLength(&encoded), mac);
    RuxDataBufferDestruct(&encoded);
    if (!ok)
        return false;
    RuxStunAttribute a;
    if (!RuxStunAttributeConstructMessageIntegrity(&a, mac, sizeof mac, allocator))
        return false;
    ok = RuxStunMessageAddAttribute(m, &a);
    RuxStunAttributeDestruct(&a);
    return ok;
}

bool RuxStunMessageCheckMessageIntegrity(const RuxStunMessage* m, const RuxDataBuffer* received,
                                         const uint8_t* key, size_t keyLength)
{
    // received must be the bytes m was parsed from: m tells where the integrity attribute is, and
    // the hash is taken over received.
    const size_t count = RuxVector_RuxStunAttributeSize(&m->attributes);
    if (count == 0)
        return false;
    const RuxStunAttribute* last = RuxVector_RuxStunAttributeAtConst(&m->attributes, count - 1);
    const RuxStunAttribute* integrity = nullptr;
    size_t cut = 0;
    // MESSAGE-INTEGRITY is recognized in two places only: as the last attribute, or just before a
    // final FINGERPRINT. In other positions, or when it is absent, the check returns false, so a
    // message without integrity counts as not verified.
    if (last->type == RUX_STUN_ATTRIBUTE_TYPE_MessageIntegrity)
    {
        integrity = last;
        cut = kMessageIntegrityAttributeSize;
    }
    else if (last->type == RUX_STUN_ATTRIBUTE_TYPE_Fingerprint && count >= 2)
    {
        const RuxStunAttribute* before =
            RuxVector_RuxStunAttributeAtConst(&m->attributes, count - 2);
        if (before->type == RUX_STUN_ATTRIBUTE_TYPE_MessageIntegrity)
        {
            integrity = before;
            // The cut is counted from the end of the buffer: 24 bytes for MESSAGE-INTEGRITY alone,
            // 32 with the fingerprint. Of a 108-byte message that ends in both, the first 76 bytes
            // are hashed.
            cut = kMessageIntegrityAttributeSize + kFingerprintAttributeSize;
        }
    }
    if (!integrity)
        return false;
    const size_t size = RuxDataBufferGetLength(received);
    // The parser accepts MESSAGE-INTEGRITY of any length, so the 20 bytes needed by the comparison
    // are verified here. The size test keeps size - cut from wrapping.
    if (RuxDataBufferGetLength(&integrity->value) != kMessageIntegritySize || size < cut)
        return false;
    // The header is hashed as received: its length field is not adjusted to end at
    // MESSAGE-INTEGRITY, which is what the system's peers do.
    uint8_t mac[kMessageIntegritySize];
    if (!ComputeHmac(key, keyLength, RuxDataBufferGetDataConst(received), size - cut, mac))
        return false;
    return RuxCryptoConstantTimeEqual(mac, RuxDataBufferGetDataConst(&integrity->value),
                                      kMessageIntegritySize);
}

size_t RuxStunMessagePrintTransactionId(const RuxDataBuffer* transactionId, char* text, size_t size)
{
    // Writes the id as four groups of eight hex digits joined by dashes, 4 * 8 + 3 = 35
    // characters, so 36 bytes hold it with its terminator.
    const size_t idLength = RuxDataBufferGetLength(transactionId);
    RUX_ASSERT(idLength == RUX_STUN_TRANSACTION_ID_SIZE_);
    const uint8_t* id = RuxDataBufferGetDataConst(transactionId);
    size_t total = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        // total adds up the lengths RuxSNPrintf reports and may grow past size under the usual
        // snprintf convention. Clamping the offset keeps the pointer inside the buffer and size -
        // offset from wrapping, so a short buffer gets a truncated text while the full length is
        // still returned. Null text with size 0 can be used to ask for the length.
        const size_t offset = total < size ? total : size;
        total +=
            RuxSNPrintf(text ? text + offset : nullptr, size - offset, "%s%08lx", i == 0 ? "" : "-",
                        static_cast<unsigned long>(RuxReadUint32BigEndian(id + 4 * i)));
    }
    return total;
}

const char* RuxStunMessageClassGetString(uint16_t messageClass)
{
    // Expects the class alone, as RuxStunMessageGetClass returns it; a full message type with
    // method bits set would end in the default case.
    switch (messageClass)
    {
        case RUX_STUN_MESSAGE_CLASS_Request:
            return "request";
        case RUX_STUN_MESSAGE_CLASS_Indication:
            return "indication";
        case RUX_STUN_MESSAGE_CLASS_SuccessResponse:
            return "success response";
        case RUX_STUN_MESSAGE_CLASS_ErrorResponse:
            return "error response";
        default:
            return "unknown class";
    }
}
