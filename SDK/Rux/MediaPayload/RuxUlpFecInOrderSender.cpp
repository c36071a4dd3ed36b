#include "RuxUlpFecInOrderSender.h"

namespace
{
// Hands the packet in progress to the completed list and drops the sender's reference.
bool Complete(RuxUlpFecInOrderSender* sender, RuxList_RuxSharedPtr_RuxUlpFecPacket* completed)
{
    if (!RuxList_RuxSharedPtr_RuxUlpFecPacketPushBack(completed, &sender->currentFecPacket))
        return false;
    RuxSharedPtr_RuxUlpFecPacketReset(&sender->currentFecPacket);
    return true;
}
}  // namespace

RuxUlpFecInOrderSender* RuxUlpFecInOrderSenderConstruct(RuxUlpFecInOrderSender* sender,
                                                        RuxAllocator* allocator)
{
    RuxSharedPtr_RuxUlpFecPacketConstructDefault(&sender->currentFecPacket);
    sender->allocator = allocator;
    return sender;
}

void RuxUlpFecInOrderSenderDestruct(RuxUlpFecInOrderSender* sender)
{
    RuxSharedPtr_RuxUlpFecPacketDestruct(&sender->currentFecPacket);
}

bool RuxUlpFecInOrderSenderProcessPacket(RuxUlpFecInOrderSender* sender, const RuxRtpHeader* header,
                                         const RuxDataBuffer* payload, bool endOfGroup,
                                         RuxList_RuxSharedPtr_RuxUlpFecPacket* protecting,
                                         RuxList_RuxSharedPtr_RuxUlpFecPacket* completed)
{
    RuxUlpFecPacket* current = RuxSharedPtr_RuxUlpFecPacketGet(&sender->currentFecPacket);
    if (current && !RuxUlpFecPacketCanAddSeq(current, RuxRtpHeaderGetSequenceNumber(header)) &&
        !Complete(sender, completed))
        return false;
    if (!RuxSharedPtr_RuxUlpFecPacketGet(&sender->currentFecPacket) &&
        !RuxUlpFecPacketMakeShared(&sender->currentFecPacket, sender->allocator))
        return false;
    current = RuxSharedPtr_RuxUlpFecPacketGet(&sender->currentFecPacket);
    if (!RuxUlpFecPacketAddMediaPacket(current, header, payload))
        return false;
    if (protecting &&
        !RuxList_RuxSharedPtr_RuxUlpFecPacketPushBack(protecting, &sender->currentFecPacket))
        return false;
    return !endOfGroup || Complete(sender, completed);
}
