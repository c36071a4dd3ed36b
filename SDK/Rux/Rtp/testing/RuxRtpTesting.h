#pragma once
// Test helpers of the RTP module: byte strings from hex text, data buffers and RuxStrings holding
// them, and the module's initialisation as a GoogleTest environment.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxRtp.h"
#include "RuxString.h"
#include "RuxTestBytes.h"

namespace rtptest
{
using rux::testbytes::Bytes;
using rux::testbytes::Hex;

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

// A data buffer holding the bytes (its own block).
class Buffer
{
public:
    explicit Buffer(const Bytes& bytes, RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxDataBufferConstruct(&b_, bytes.size(), allocator);
        if (!bytes.empty())
            std::memcpy(RuxDataBufferGetData(&b_), bytes.data(), bytes.size());
        RuxDataBufferSetLength(&b_, bytes.size());
    }
    Buffer() { RuxDataBufferConstruct(&b_, 0, RuxAllocatorGetDefault()); }
    ~Buffer() { RuxDataBufferDestruct(&b_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    RuxDataBuffer* get() { return &b_; }
    Bytes bytes() const
    {
        const uint8_t* d = RuxDataBufferGetDataConst(&b_);
        return d ? Bytes(d, d + RuxDataBufferGetLength(&b_)) : Bytes();
    }

private:
    RuxDataBuffer b_;
};

// A RuxString holding the bytes.
class Str
{
public:
    explicit Str(const Bytes& bytes = {}, RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxStringConstructCStrLen(&s_, reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                                  allocator);
    }
    ~Str() { RuxStringDestruct(&s_); }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    RuxString* get() { return &s_; }
    Bytes bytes() const { return BytesOf(&s_); }
    static Bytes BytesOf(const RuxString* s)
    {
        const auto* d = reinterpret_cast<const uint8_t*>(RuxStringData(s));
        return Bytes(d, d + RuxStringLength(s));
    }

private:
    RuxString s_;
};

class RtpEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxRtpInitialize()); }
    void TearDown() override { RuxRtpUninitialize(); }
};
}  // namespace rtptest
