#pragma once
// STUN messages (RFC 5389, with the ICE attributes of RFC 5245): the message and attribute model,
// the constructors of every attribute type the system knows, the encoder, the parser and the
// MESSAGE-INTEGRITY computation and check. The STUN endpoint and ICE build, send, receive and
// read messages only through these operations.
//
// Memory: every object lives in storage its owner provides and takes the allocator its buffers and
// vectors use. Bytes are RuxDataBuffer views: copying an attribute or a message shares the byte
// blocks, and a parsed message's attribute values are views on the received bytes.
//
// Failure: constructors answer null (encoders false) and leave nothing allocated. Programming
// errors (a transaction id that is not 16 bytes, a constructor used for the wrong type, comparing
// attributes) end the program through the assertion handler. Nothing here is locked: a message is
// used by one thread at a time.
//
// MESSAGE-INTEGRITY deliberately differs from RFC 5389 when a FINGERPRINT follows it: the length
// field counts the FINGERPRINT too while hashing (adding), and the received header is hashed as it
// arrived (checking). The system's peers compute it this way; without FINGERPRINT both agree.

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxSocketAddress.h"
#include "RuxTypes.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

// The transaction id is always handled as the full 16 bytes including the cookie.
#define RUX_STUN_TRANSACTION_ID_SIZE_ 16
// Characters of RuxStunMessagePrintTransactionId's text and the buffer size callers pass.
#define RUX_STUN_TRANSACTION_ID_TEXT_SIZE 36

inline constexpr uint32_t stunMagicCookie = 0x2112A442;

enum : uint16_t
{
    RUX_STUN_MESSAGE_CLASS_Request = 0x000,
    RUX_STUN_MESSAGE_CLASS_Indication = 0x010,
    RUX_STUN_MESSAGE_CLASS_SuccessResponse = 0x100,
    RUX_STUN_MESSAGE_CLASS_ErrorResponse = 0x110,
};

enum : uint16_t
{
    RUX_STUN_METHOD_Binding = 0x001,
};

// ---- Attribute types ----

typedef uint16_t RuxStunAttributeType;

enum : uint16_t
{
    RUX_STUN_ATTRIBUTE_TYPE_MappedAddress = 0x0001,
    RUX_STUN_ATTRIBUTE_TYPE_Username = 0x0006,
    RUX_STUN_ATTRIBUTE_TYPE_Password = 0x0007,
    RUX_STUN_ATTRIBUTE_TYPE_MessageIntegrity = 0x0008,
    RUX_STUN_ATTRIBUTE_TYPE_ErrorCode = 0x0009,
    RUX_STUN_ATTRIBUTE_TYPE_UnknownAttributes = 0x000A,
    RUX_STUN_ATTRIBUTE_TYPE_Realm = 0x0014,
    RUX_STUN_ATTRIBUTE_TYPE_Nonce = 0x0015,
    RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress = 0x0020,
    RUX_STUN_ATTRIBUTE_TYPE_Priority = 0x0024,
    RUX_STUN_ATTRIBUTE_TYPE_UseCandidate = 0x0025,
    RUX_STUN_ATTRIBUTE_TYPE_Software = 0x8022,
    RUX_STUN_ATTRIBUTE_TYPE_AlternateServer = 0x8023,
    RUX_STUN_ATTRIBUTE_TYPE_Unimplemented8024 = 0x8024,
    RUX_STUN_ATTRIBUTE_TYPE_Fingerprint = 0x8028,
    RUX_STUN_ATTRIBUTE_TYPE_IceControlled = 0x8029,
    RUX_STUN_ATTRIBUTE_TYPE_IceControlling = 0x802A,
};

// Value operations of the type (default 0, ordered by number).
inline RuxStunAttributeType* RuxStunAttributeTypeConstruct(RuxStunAttributeType* t)
{
    *t = 0;
    return t;
}
inline RuxStunAttributeType* RuxStunAttributeTypeConstructCopy(RuxStunAttributeType* t,
                                                               const RuxStunAttributeType* other)
{
    *t = *other;
    return t;
}
inline RuxStunAttributeType* RuxStunAttributeTypeAssign(RuxStunAttributeType* t,
                                                        const RuxStunAttributeType* other)
{
    *t = *other;
    return t;
}
inline void RuxStunAttributeTypeDestruct(RuxStunAttributeType*) {}
inline bool RuxStunAttributeTypeSwap(RuxStunAttributeType* a, RuxStunAttributeType* b)
{
    const RuxStunAttributeType t = *a;
    *a = *b;
    *b = t;
    return true;
}
inline bool RuxStunAttributeTypeEqual(const RuxStunAttributeType* a, const RuxStunAttributeType* b)
{
    return *a == *b;
}
inline bool RuxStunAttributeTypeLess(const RuxStunAttributeType* a, const RuxStunAttributeType* b)
{
    return *a < *b;
}
// Types 0x8000-0xFFFF: a receiver may ignore them.
inline bool RuxStunAttributeTypeIsComprehensionOptional(RuxStunAttributeType type)
{
    return (type & 0x8000) != 0;
}

RUX_VECTOR_INSTANCE(RuxStunAttributeType);

// ---- Error codes (the parsed value of ERROR-CODE) ----

struct RuxStunErrorCode
{
    uint16_t code;         // 300..699
    RuxDataBuffer reason;  // the reason phrase bytes, unterminated
};

// reason null: empty reason (shares the given buffer otherwise). Null unless 300 <= code <= 699.
RuxStunErrorCode* RuxStunErrorCodeConstruct(RuxStunErrorCode* e, uint16_t code,
                                            const RuxDataBuffer* reason);
RuxStunErrorCode* RuxStunErrorCodeConstructCopy(RuxStunErrorCode* e, const RuxStunErrorCode* other);
RuxStunErrorCode* RuxStunErrorCodeAssign(RuxStunErrorCode* e, const RuxStunErrorCode* other);
void RuxStunErrorCodeDestruct(RuxStunErrorCode* e);
uint16_t RuxStunErrorCodeGetCode(const RuxStunErrorCode* e);
const RuxDataBuffer* RuxStunErrorCodeGetReason(const RuxStunErrorCode* e);
// 300, 400, 500 or 600.
uint16_t RuxStunErrorCodeGetClass(const RuxStunErrorCode* e);
// The class of a code in 300..699 (asserted).
uint16_t RuxStunErrorGetCodeClass_(uint16_t code);

// ---- Attributes ----

struct RuxStunAttribute
{
    RuxStunAttributeType type;
    RuxDataBuffer value;  // the value bytes as on the wire, without padding (XOR-ed for 0x0020)
    // Which member is live follows from the type alone (see RuxStunAttributeGet* below).
    union
    {
        RuxSocketAddress socketAddress;                    // 0x0001, 0x0020 (plain), 0x8023
        RuxStunErrorCode errorCode;                        // 0x0009
        RuxVector_RuxStunAttributeType unknownAttributes;  // 0x000A
        uint32_t priority;                                 // 0x0024
        uint64_t tieBreaker;                               // 0x8029, 0x802A
    } parsed;
};

// Constructors: storage first, allocator last; null leaves nothing allocated.
RuxStunAttribute* RuxStunAttributeConstructMappedAddress(RuxStunAttribute* a,
                                                         const RuxSocketAddress* address,
                                                         RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructUsername(RuxStunAttribute* a, const uint8_t* bytes,
                                                    size_t length, RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructPassword(RuxStunAttribute* a, const uint8_t* bytes,
                                                    size_t length, RuxAllocator* allocator);
// Null unless length is 20.
RuxStunAttribute* RuxStunAttributeConstructMessageIntegrity(RuxStunAttribute* a,
                                                            const uint8_t* bytes, size_t length,
                                                            RuxAllocator* allocator);
// Null unless length is 4; the value is taken as given (not computed).
RuxStunAttribute* RuxStunAttributeConstructFingerprint(RuxStunAttribute* a, const uint8_t* bytes,
                                                       size_t length, RuxAllocator* allocator);
// Null unless non-empty with '"' as first and last byte.
RuxStunAttribute* RuxStunAttributeConstructRealm(RuxStunAttribute* a, const char* text,
                                                 size_t length, RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructNonce(RuxStunAttribute* a, const uint8_t* bytes,
                                                 size_t length, RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructSoftware(RuxStunAttribute* a, const uint8_t* bytes,
                                                    size_t length, RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructAlternateServer(RuxStunAttribute* a,
                                                           const RuxSocketAddress* address,
                                                           RuxAllocator* allocator);
// transactionId: 16 bytes beginning with the cookie (asserted).
RuxStunAttribute* RuxStunAttributeConstructXorMappedAddress(RuxStunAttribute* a,
                                                            const RuxSocketAddress* address,
                                                            const RuxDataBuffer* transactionId,
                                                            RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructUseCandidate(RuxStunAttribute* a,
                                                        RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructUnknownAttributes(
    RuxStunAttribute* a, const RuxVector_RuxStunAttributeType* types, RuxAllocator* allocator);
// Null unless 300 <= code <= 699. reason null: the code's default reason; reasonLength
// (size_t)-1: strlen(reason).
RuxStunAttribute* RuxStunAttributeConstructErrorCode(RuxStunAttribute* a, uint16_t code,
                                                     const char* reason, size_t reasonLength,
                                                     RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructPriority(RuxStunAttribute* a, uint32_t priority,
                                                    RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructIceControlled(RuxStunAttribute* a, uint64_t tieBreaker,
                                                         RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructIceControlling(RuxStunAttribute* a, uint64_t tieBreaker,
                                                          RuxAllocator* allocator);
// The shared paths of the constructors above. Generic refuses the types that carry a parsed value;
// SocketAddress accepts only 0x0001, 0x0020 and 0x8023; Raw makes a value of exactly length bytes
// (copied when bytes is given).
RuxStunAttribute* RuxStunAttributeConstructGeneric_(RuxStunAttribute* a, RuxStunAttributeType type,
                                                    const uint8_t* bytes, size_t length,
                                                    RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructSocketAddress_(RuxStunAttribute* a,
                                                          RuxStunAttributeType type,
                                                          const RuxSocketAddress* address,
                                                          const RuxDataBuffer* transactionId,
                                                          RuxAllocator* allocator);
RuxStunAttribute* RuxStunAttributeConstructRaw_(RuxStunAttribute* a, RuxStunAttributeType type,
                                                const uint8_t* bytes, size_t length,
                                                RuxAllocator* allocator);

// Copies share the value bytes and copy the parsed value.
RuxStunAttribute* RuxStunAttributeConstructCopy(RuxStunAttribute* a, const RuxStunAttribute* other);
RuxStunAttribute* RuxStunAttributeAssign(RuxStunAttribute* a, const RuxStunAttribute* other);
void RuxStunAttributeDestruct(RuxStunAttribute* a);
bool RuxStunAttributeSwap(RuxStunAttribute* a, RuxStunAttribute* b);
// Attributes have no order or equality: both end the program ("RUX_FALSE").
bool RuxStunAttributeEqual(const RuxStunAttribute* a, const RuxStunAttribute* b);
bool RuxStunAttributeLess(const RuxStunAttribute* a, const RuxStunAttribute* b);

RuxStunAttributeType RuxStunAttributeGetType(const RuxStunAttribute* a);
const RuxDataBuffer* RuxStunAttributeGetValue(const RuxStunAttribute* a);
// Typed accessors: the parsed value, or null for an attribute of another type.
const RuxSocketAddress* RuxStunAttributeGetSocketAddress(const RuxStunAttribute* a);
const RuxStunErrorCode* RuxStunAttributeGetErrorCode(const RuxStunAttribute* a);
const RuxVector_RuxStunAttributeType* RuxStunAttributeGetUnknownAttributes(
    const RuxStunAttribute* a);
const uint32_t* RuxStunAttributeGetPriority(const RuxStunAttribute* a);
const uint64_t* RuxStunAttributeGetTieBreaker(const RuxStunAttribute* a);

RUX_VALUE_OPS(RuxStunAttribute);
RUX_VECTOR_INSTANCE(RuxStunAttribute);

// ---- Messages ----

struct RuxStunMessage
{
    uint16_t type;                          // method | class, low 14 bits
    RuxDataBuffer transactionId;            // exactly 16 bytes
    RuxVector_RuxStunAttribute attributes;  // wire order
    RuxAllocator* allocator;
};

// Null if the method has a class bit (0x0110) or a top bit (0xC000) set, or the class has bits
// other than 0x0110, or no random bytes could be had. Transaction id: cookie + 12 random bytes.
RuxStunMessage* RuxStunMessageConstruct(RuxStunMessage* m, uint16_t method, uint16_t messageClass,
                                        RuxAllocator* allocator);
// A success or error response to a request: its method and transaction id, no attributes.
RuxStunMessage* RuxStunMessageConstructResponse(RuxStunMessage* m, uint16_t messageClass,
                                                const RuxStunMessage* request,
                                                RuxAllocator* allocator);
// The parser. Null for a buffer that is not a STUN message and for a malformed message that is not
// a request. A malformed request becomes the error response to send back (*errorResponse = 1);
// otherwise *errorResponse = 0. requireCookie: the id must begin with the magic cookie.
RuxStunMessage* RuxStunMessageConstructFromBuffer(RuxStunMessage* m, const RuxDataBuffer* received,
                                                  bool requireCookie, int32_t* errorResponse,
                                                  RuxAllocator* allocator);
void RuxStunMessageDestruct(RuxStunMessage* m);

uint16_t RuxStunMessageGetClass(const RuxStunMessage* m);   // type & 0x0110
uint16_t RuxStunMessageGetMethod(const RuxStunMessage* m);  // type & 0x3EEF
const RuxDataBuffer* RuxStunMessageGetTransactionId(const RuxStunMessage* m);
const RuxVector_RuxStunAttribute* RuxStunMessageGetAttributes(const RuxStunMessage* m);
// Appends a copy; the caller keeps and destructs its own attribute.
bool RuxStunMessageAddAttribute(RuxStunMessage* m, const RuxStunAttribute* a);
bool RuxStunMessageHasMagicCookie(const RuxStunMessage* m);
// The wire form into output (given an exclusive block, previous contents discarded). False when
// the attributes exceed 65535 bytes or memory runs out.
bool RuxStunMessageEncode(const RuxStunMessage* m, RuxDataBuffer* output, RuxAllocator* allocator);
// Appends MESSAGE-INTEGRITY keyed with the key bytes as given. fingerprintFollows counts a
// FINGERPRINT still to come in the hashed length field. False leaves the message as it was.
bool RuxStunMessageAddMessageIntegrity(RuxStunMessage* m, const uint8_t* key, size_t keyLength,
                                       bool fingerprintFollows, RuxAllocator* allocator);
// Checks the MESSAGE-INTEGRITY of a parsed message over the received bytes it came from, in
// constant time. False when it is missing, not last (or last before FINGERPRINT) or wrong.
bool RuxStunMessageCheckMessageIntegrity(const RuxStunMessage* m, const RuxDataBuffer* received,
                                         const uint8_t* key, size_t keyLength);
// The 16 bytes as "xxxxxxxx-xxxxxxxx-xxxxxxxx-xxxxxxxx" (35 characters; pass 36 bytes). Writes at
// most size bytes and answers the full length.
size_t RuxStunMessagePrintTransactionId(const RuxDataBuffer* transactionId, char* text,
                                        size_t size);
// "request", "indication", "success response", "error response" or "unknown class".
const char* RuxStunMessageClassGetString(uint16_t messageClass);

// ---- Module ----
// Initialises Utils, Os, Transport and the crypto primitives, then registers the category
// "RuxStun"; counted.
bool RuxStunInitialize(void);
void RuxStunUninitialize(void);
// "RuxStun"; -1 before initialisation.
RuxLogCategory RuxStunGetLogCategory(void);
