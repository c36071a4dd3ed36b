// Fuzzes a remote member's NACK tracker with what the network and the media layers feed it:
// arriving sequence numbers (through the member's reception statistics), requests, clears of
// single packets and ranges, resizes, and the NACK subpackets and loss fraction read back.
// Input: two octets of tracker size, then three octets per step (operation, sequence number).
#include <cstdint>
#include <cstdlib>

#include "RuxMallocAllocator.h"
#include "RuxRtcpMemberData.h"
#include "RuxRtp.h"

namespace
{
constexpr size_t kMaxSize = 2048;

void Step(RuxRtcpRemoteMember* member, RuxRtpHeader* header, RuxVector_RuxRtcpSubpacket* out,
          uint8_t op, uint16_t seq)
{
    switch (op % 8)
    {
        case 0:
        case 1:
        case 2:
            header->sequenceNumber = seq;
            header->timestamp += 90;
            RuxRtcpRemoteMemberUpdateFromRtp(member, header, nullptr);
            break;
        case 3:
            RuxRtcpRemoteMemberSendNack(member, seq);
            break;
        case 4:
            RuxRtcpRemoteMemberClearNack(member, seq);
            break;
        case 5:
            RuxRtcpRemoteMemberClearNacks(member, seq, static_cast<uint16_t>(seq + (op >> 3) * 4));
            break;
        case 6:
            if ((op >> 3) == 31)
                RuxRtcpRemoteMemberSetNackTrackerSize(member, 1 + seq % kMaxSize);
            else
                RuxRtcpRemoteMemberClearNacksBefore(member, seq);
            break;
        default:
        {
            RuxRtcpRemoteMemberAppendNackPackets(member, 1, out);
            RuxVector_RuxRtcpSubpacketClear(out);
            (void)RuxRtcpRemoteMemberGetLossFraction(member);
            RuxRtcpReportBlock block;
            RuxRtcpRemoteMemberPopulateReportBlock(member, &block);
            break;
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxRtpInitialize();
    if (!initialized || size < 2)
        return 0;
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    RuxRtcpRemoteMember member;
    if (!RuxRtcpRemoteMemberConstruct(&member, 0x1234, 90000, allocator))
        return 0;
    const size_t trackerSize = 1 + ((size_t{data[0]} << 8 | data[1]) % kMaxSize);
    RuxRtpHeader header;
    RuxRtpHeaderConstruct(&header, allocator);
    RuxVector_RuxRtcpSubpacket out;
    RuxVector_RuxRtcpSubpacketConstructDefault(&out, allocator);
    if (RuxRtcpRemoteMemberSetNackTrackerSize(&member, trackerSize))
    {
        for (size_t i = 2; i + 3 <= size; i += 3)
            Step(&member, &header, &out, data[i],
                 static_cast<uint16_t>(data[i + 1] << 8 | data[i + 2]));
    }
    RuxVector_RuxRtcpSubpacketDestruct(&out);
    RuxRtpHeaderDestruct(&header);
    RuxRtcpRemoteMemberDestruct(&member);
    return 0;
}
