#pragma once
// Test support of the H.264 payload module: the module environment, packets as data buffers made
// from byte strings, and the SVC header and PACSI bytes that the tests build by hand.

#include <gtest/gtest.h>

#include <vector>

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxH264Payload.h"
#include "RuxTestBytes.h"

namespace payloadtest
{
typedef std::vector<uint8_t> Bytes;
using rux::testbytes::Hex;

class PayloadEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxH264PayloadInitialize()); }
    void TearDown() override { RuxH264PayloadUninitialize(); }
};

// A data buffer holding a copy of the bytes (its own block), destructed with the object.
class Packet
{
public:
    explicit Packet(const Bytes& bytes, RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxDataBufferConstruct(&buffer_, bytes.size(), allocator);
        if (!bytes.empty())
            RuxDataBufferWriteBytes(&buffer_, bytes.data(), bytes.size());
        RuxDataBufferSetBitPosition(&buffer_, 0);
    }
    Packet() { RuxDataBufferConstruct(&buffer_, 0, nullptr); }
    ~Packet() { RuxDataBufferDestruct(&buffer_); }
    Packet(const Packet& other) { RuxDataBufferConstructCopy(&buffer_, &other.buffer_); }
    Packet& operator=(const Packet&) = delete;

    RuxDataBuffer* get() { return &buffer_; }
    const RuxDataBuffer* get() const { return &buffer_; }
    Bytes bytes() const { return ToBytes(&buffer_); }
    static Bytes ToBytes(const RuxDataBuffer* b)
    {
        const uint8_t* data = RuxDataBufferGetDataConst(b);
        return data ? Bytes(data, data + RuxDataBufferGetLength(b)) : Bytes();
    }

private:
    RuxDataBuffer buffer_;
};

// The 4-byte SVC NAL unit header, packed by hand from the field layout of RFC 6190 section 1.1.3.
struct SvcFields
{
    uint8_t f = 0, nri = 3, type = 20, r = 1, i = 0, prid = 0, n = 0, did = 0, qid = 0, tid = 0,
            u = 0, d = 0, o = 1, rr = 3;
};
inline Bytes SvcHeader(const SvcFields& s)
{
    return {static_cast<uint8_t>(s.f << 7 | s.nri << 5 | s.type),
            static_cast<uint8_t>(s.r << 7 | s.i << 6 | s.prid),
            static_cast<uint8_t>(s.n << 7 | s.did << 4 | s.qid),
            static_cast<uint8_t>(s.tid << 5 | s.u << 4 | s.d << 3 | s.o << 2 | s.rr)};
}
inline Bytes Svc(uint8_t type, uint8_t tid, uint8_t did, uint8_t qid, uint8_t idr = 0)
{
    SvcFields s;
    s.type = type;
    s.tid = tid;
    s.did = did;
    s.qid = qid;
    s.i = idr;
    return SvcHeader(s);
}

// PACSI flag byte X Y T A P C S E (RFC 6190 section 4.9).
inline uint8_t PacsiFlags(bool x, bool y, bool t, bool a, bool p, bool c, bool s, bool e)
{
    return static_cast<uint8_t>(x << 7 | y << 6 | t << 5 | a << 4 | p << 3 | c << 2 | s << 1 | e);
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A 16-bit big-endian size followed by the unit.
inline Bytes Sized(const Bytes& unit)
{
    return Cat({{static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())}, unit});
}
}  // namespace payloadtest
