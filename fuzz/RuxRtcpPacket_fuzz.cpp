// Fuzzes the RTCP compound reader with datagrams from the network. Each input is read into a
// packet that already holds records of every kind (so reading reuses, replaces and truncates
// them), read a second time into the records the first read left, and whatever was read is
// written back, whole and cut into network packets. AddressSanitizer and UBSan check every read.
#include <cstdint>
#include <cstdlib>

#include "RuxMallocAllocator.h"
#include "RuxRtcpPacket.h"
#include "RuxRtp.h"
#include "RuxString.h"

namespace
{
// SR with a block, SDES, BYE with reason, APP, NACK, FIR, ABAFB, ALBR, type 207.
const unsigned char kEveryKind[] =
    "\x81\xc8\x00\x0c\x11\x11\x11\x11\x22\x22\x22\x22\x33\x33\x33\x33\x44\x44\x44\x44"
    "\x00\x00\x00\x05\x00\x00\x06\x00\x0a\x0b\x0c\x0d\x40\xff\xff\xff\x00\x01\x00\x10"
    "\x00\x00\x00\x20\x01\x02\x03\x04\x00\x00\x05\x00"
    "\x81\xca\x00\x03\x11\x11\x11\x11\x01\x05\x61\x6c\x69\x63\x65\x00"
    "\x81\xcb\x00\x02\x11\x11\x11\x11\x03\x62\x79\x65"
    "\x80\xcc\x00\x03\x11\x11\x11\x11\x54\x45\x53\x54\xde\xad\xbe\xef"
    "\x81\xcd\x00\x03\x11\x11\x11\x11\x00\x00\x00\x00\x00\x64\x00\x05"
    "\x84\xce\x00\x04\x11\x11\x11\x11\x00\x00\x00\x00\x00\x00\x00\x21\x05\x00\x00\x00"
    "\x8f\xce\x00\x0a\x11\x11\x11\x11\x00\x00\x00\x00\x4e\x62\x00\x01"
    "\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x04"
    "\x00\x00\x00\x05\x00\x00\x00\x06\x00\x00\x00\x07"
    "\x8f\xce\x00\x04\x11\x11\x11\x11\x00\x00\x00\x00\x4e\x62\x00\x02\x00\x00\x03\xe8"
    "\x85\xcf\x00\x01\x01\x02\x03\x04";

void WriteBack(const RuxRtcpPacket* packet, RuxString* out)
{
    (void)RuxRtcpPacketGetPacketLength(packet);
    (void)RuxRtcpPacketWrite(packet, out);
    size_t next = 0;
    for (size_t start = 0; start < RuxRtcpPacketGetNumSubpackets(packet); start = next)
    {
        if (!RuxRtcpPacketGetPartialNetworkPacket(packet, out, start, 200, nullptr, &next))
            break;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = []
    {
        if (!RuxRtpInitialize())
            std::abort();
        return true;
    }();
    (void)initialised;

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxString datagram;
    RuxString seed;
    RuxString out;
    RuxStringConstructCStrLen(&datagram, reinterpret_cast<const char*>(data), size, allocator);
    RuxStringConstructCStrLen(&seed, reinterpret_cast<const char*>(kEveryKind),
                              sizeof kEveryKind - 1, allocator);
    RuxStringConstructDefault(&out, allocator);
    RuxRtcpPacket packet;
    RuxRtcpPacketConstruct(&packet, allocator);
    if (!RuxRtcpPacketRead(&packet, &seed))
        std::abort();
    if (RuxRtcpPacketRead(&packet, &datagram))
        WriteBack(&packet, &out);
    if (RuxRtcpPacketRead(&packet, &datagram))
        WriteBack(&packet, &out);
    RuxRtcpPacketDestruct(&packet);
    RuxStringDestruct(&out);
    RuxStringDestruct(&seed);
    RuxStringDestruct(&datagram);
    return 0;
}
