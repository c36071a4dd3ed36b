#pragma once
// Test helpers for RTCP packets: a packet that destructs itself, read and write in one call.

#include "RuxRtcpPacket.h"
#include "RuxRtpTesting.h"

namespace rtptest
{
class Packet
{
public:
    explicit Packet(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxRtcpPacketConstruct(&p_, allocator);
    }
    ~Packet() { RuxRtcpPacketDestruct(&p_); }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    RuxRtcpPacket* get() { return &p_; }
    bool Read(const Bytes& datagram)
    {
        Str d(datagram);
        return RuxRtcpPacketRead(&p_, d.get());
    }
    // The packet written whole; false when the write fails.
    bool Write(Bytes* out)
    {
        Str s;
        const bool ok = RuxRtcpPacketWrite(&p_, s.get());
        *out = s.bytes();
        return ok;
    }
    size_t Size() const { return RuxRtcpPacketGetNumSubpackets(&p_); }
    RuxRtcpSubpacket* At(size_t i) { return RuxRtcpPacketGetSubpacket(&p_, i); }
    // Appends a subpacket and destructs the caller's record.
    void Append(RuxRtcpSubpacket* s)
    {
        EXPECT_TRUE(RuxRtcpPacketAppendSubpacket(&p_, s));
        RuxRtcpSubpacketDestruct(s);
    }

private:
    RuxRtcpPacket p_;
};

// An RR without blocks from SSRC 1: a compound packet's required first subpacket.
inline Bytes Rr()
{
    return Hex("80 c9 00 01 00 00 00 01");
}
}  // namespace rtptest
