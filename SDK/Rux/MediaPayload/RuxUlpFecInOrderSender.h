#pragma once
// RuxUlpFecInOrderSender: groups a sender's consecutive media packets into ULP FEC packets. Each
// outgoing media packet joins the FEC packet in progress; a group closes at the caller's
// end-of-group mark, when it would span more than 48 sequence numbers, or at a repeated sequence
// number, and the closed FEC packet is handed to the caller's completed list.
//
// The lists are the caller's; the sender holds one reference to the packet in progress. Not
// locked: the owner serialises calls.

#include "RuxUlpFecRtp.h"

struct RuxUlpFecInOrderSender
{
    RuxSharedPtr_RuxUlpFecPacket currentFecPacket;  // empty between groups
    RuxAllocator* allocator;
};

RuxUlpFecInOrderSender* RuxUlpFecInOrderSenderConstruct(RuxUlpFecInOrderSender* sender,
                                                        RuxAllocator* allocator);
void RuxUlpFecInOrderSenderDestruct(RuxUlpFecInOrderSender* sender);
// Adds the media packet to the FEC packet in progress (starting one when needed). protecting, when
// given, receives the FEC packet that protects this media packet; completed receives every FEC
// packet this call closes. False when memory fails or the packet cannot be added.
bool RuxUlpFecInOrderSenderProcessPacket(RuxUlpFecInOrderSender* sender, const RuxRtpHeader* header,
                                         const RuxDataBuffer* payload, bool endOfGroup,
                                         RuxList_RuxSharedPtr_RuxUlpFecPacket* protecting,
                                         RuxList_RuxSharedPtr_RuxUlpFecPacket* completed);
