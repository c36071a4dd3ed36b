#pragma once
// Test support of the STUN tests: byte helpers, owning wrappers for buffers and messages, and the
// RFC 5769 sample messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxStunMessage.h"
#include "RuxTestBytes.h"

namespace stuntest
{
using rux::testbytes::Bytes;
using rux::testbytes::Hex;

inline Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes BytesOf(const RuxDataBuffer* b)
{
    const uint8_t* data = RuxDataBufferGetDataConst(b);
    return data ? Bytes(data, data + RuxDataBufferGetLength(b)) : Bytes();
}

inline std::string TextOf(const RuxDataBuffer* b)
{
    const Bytes bytes = BytesOf(b);
    return std::string(bytes.begin(), bytes.end());
}

// An owned RuxDataBuffer holding a copy of the given bytes.
class Buffer
{
public:
    explicit Buffer(const Bytes& bytes = {})
    {
        RuxDataBufferConstruct(&buffer_, bytes.size(), RuxAllocatorGetDefault());
        if (!bytes.empty())
        {
            std::copy(bytes.begin(), bytes.end(), RuxDataBufferGetData(&buffer_));
            RuxDataBufferSetLength(&buffer_, bytes.size());
        }
    }
    ~Buffer() { RuxDataBufferDestruct(&buffer_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    RuxDataBuffer* get() { return &buffer_; }
    Bytes bytes() const { return BytesOf(&buffer_); }

private:
    RuxDataBuffer buffer_;
};

// A message that is destructed when it was constructed.
class Message
{
public:
    Message() = default;
    ~Message()
    {
        if (live_)
            RuxStunMessageDestruct(&message_);
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // Wraps a constructor call: Message m; ASSERT_TRUE(m.Set(RuxStunMessageConstruct(m.raw(),
    // ...)))
    RuxStunMessage* raw() { return &message_; }
    bool Set(RuxStunMessage* result)
    {
        live_ = result != nullptr;
        return live_;
    }
    RuxStunMessage* get() { return &message_; }
    bool live() const { return live_; }

    Bytes Encode()
    {
        Buffer out;
        EXPECT_TRUE(RuxStunMessageEncode(&message_, out.get(), RuxAllocatorGetDefault()));
        return out.bytes();
    }
    size_t AttributeCount() const { return RuxVector_RuxStunAttributeSize(&message_.attributes); }
    const RuxStunAttribute* Attribute(size_t i) const
    {
        return RuxVector_RuxStunAttributeAtConst(&message_.attributes, i);
    }

private:
    RuxStunMessage message_;
    bool live_ = false;
};

// RFC 5769 section 2.1: sample request (SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME,
// MESSAGE-INTEGRITY, FINGERPRINT); the padding of SOFTWARE and USERNAME is spaces.
inline Bytes Rfc5769Request()
{
    return Hex(R"(
        00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae
        80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74
        00 24 00 04 6e 00 01 ff
        80 29 00 08 93 2f f9 b1 51 26 3b 36
        00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20
        00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2
        80 28 00 04 e5 7a 3b cf)");
}

// RFC 5769 section 2.2: IPv4 response, XOR-MAPPED-ADDRESS 192.0.2.1:32853.
inline Bytes Rfc5769ResponseV4()
{
    return Hex(R"(
        01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae
        80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20
        00 20 00 08 00 01 a1 47 e1 12 a6 43
        00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7
        80 28 00 04 c0 7d 4c 96)");
}

// RFC 5769 section 2.3: IPv6 response, XOR-MAPPED-ADDRESS
// [2001:db8:1234:5678:11:2233:4455:6677]:32853.
inline Bytes Rfc5769ResponseV6()
{
    return Hex(R"(
        01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae
        80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20
        00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9
        00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41
        80 28 00 04 c8 fb 0b 4c)");
}

inline const std::string kRfc5769Password = "VOkJxbRl1RmTxUk/WvJxBt";
inline const Bytes kRfc5769TransactionId = Hex("21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae");

// The same message without its trailing FINGERPRINT (8 bytes fewer, length field lowered).
inline Bytes WithoutFingerprint(Bytes message)
{
    message.erase(message.end() - 8, message.end());
    const uint16_t length = static_cast<uint16_t>(((message[2] << 8) | message[3]) - 8);
    message[2] = static_cast<uint8_t>(length >> 8);
    message[3] = static_cast<uint8_t>(length);
    return message;
}
}  // namespace stuntest
