#pragma once
// Test helpers of the media payload module: its initialisation as a GoogleTest environment, RTP
// media packets built field by field, and media payloads that destruct themselves.

#include <gtest/gtest.h>

#include <cstring>

#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxRtpTesting.h"

namespace mptest
{
using rtptest::Buffer;
using rtptest::Bytes;
using rtptest::Hex;

class MediaPayloadEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxMediaPayloadModuleInitialize()); }
    void TearDown() override { RuxMediaPayloadModuleUninitialize(); }
};

// Fields of one media packet; the payload is everything after the header.
struct PacketFields
{
    uint16_t seq = 0;
    uint8_t payloadType = 96;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0x11223344;
    bool marker = false;
    bool padding = false;
    std::vector<uint32_t> csrcs;
    bool extension = false;
    uint16_t profile = 0;
    Bytes extensionBody;  // a multiple of 4 bytes
    Bytes payload;
};

// An RTP media packet: its header and a payload buffer.
class Packet
{
public:
    explicit Packet(const PacketFields& s, RuxAllocator* allocator = RuxAllocatorGetDefault())
        : payload_(s.payload, allocator)
    {
        RuxRtpHeaderConstruct(&h_, allocator);
        RuxRtpHeaderSetSequenceNumber(&h_, s.seq);
        RuxRtpHeaderSetPayloadType(&h_, s.payloadType);
        RuxRtpHeaderSetTimestamp(&h_, s.timestamp);
        RuxRtpHeaderSetSsrc(&h_, s.ssrc);
        RuxRtpHeaderSetMarker(&h_, s.marker);
        RuxRtpHeaderSetPadding(&h_, s.padding);
        for (uint32_t c : s.csrcs) EXPECT_TRUE(RuxRtpHeaderAddCsrc(&h_, c));
        if (s.extension)
        {
            Buffer body(s.extensionBody, allocator);
            EXPECT_TRUE(RuxRtpHeaderSetExtension(&h_, s.profile, body.get()));
        }
    }
    ~Packet() { RuxRtpHeaderDestruct(&h_); }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    RuxRtpHeader* header() { return &h_; }
    RuxDataBuffer* payload() { return payload_.get(); }
    // Header and payload as they go on the wire.
    Bytes Wire() const { return WireOf(&h_, payload_.bytes()); }
    static Bytes WireOf(const RuxRtpHeader* h, const Bytes& payload)
    {
        Bytes out(RuxRtpHeaderGetLength(h));
        RuxRtpHeaderWrite(h, out.data());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }

private:
    RuxRtpHeader h_;
    Buffer payload_;
};

inline Bytes BytesOf(const RuxDataBuffer* b)
{
    const uint8_t* d = RuxDataBufferGetDataConst(b);
    return d ? Bytes(d, d + RuxDataBufferGetLength(b)) : Bytes();
}

// Payload bytes that differ from packet to packet.
inline Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return out;
}

class Payload
{
public:
    explicit Payload(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        EXPECT_TRUE(RuxMediaPayloadConstruct(&p_, allocator));
    }
    ~Payload() { RuxMediaPayloadDestruct(&p_); }
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    RuxMediaPayload* get() { return &p_; }
    // The bytes stored under key; empty when absent.
    Bytes At(uint32_t key)
    {
        RuxMediaDescription* d = RuxMediaPayloadGetDescription(&p_, key);
        return d ? BytesOf(RuxMediaDescriptionGetDataBuffer(d)) : Bytes();
    }

private:
    RuxMediaPayload p_;
};
}  // namespace mptest
