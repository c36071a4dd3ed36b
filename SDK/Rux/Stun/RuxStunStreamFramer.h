#pragma once
// RuxStunStreamFramer: cuts STUN messages out of a byte stream. STUN messages carry their own
// length (header bytes 2-3 plus the 20-byte header), so the framer adds nothing when sending and
// delivers each message whole. A stream whose next message does not start with two zero bits is
// malformed: the delivery fails and the owner gives the connection up.
//
// Ownership and threads as every stream framer (RuxStreamFramer.h): one connection's receive path
// feeds it; it may be destructed or reset from inside its own deliver function, which ends the
// running delivery at once.

#include "RuxAllocator.h"
#include "RuxStreamFramer.h"
#include "RuxString.h"

struct RuxStunStreamFramer
{
    RuxStreamFramer baseFramer;  // user data: the framer itself
    RuxString buffer;            // received bytes not yet delivered
    uint64_t pendingLength;      // total length of the message at the front; 0 while unknown
    bool* destructed;            // flag of the delivery in progress, null when none
};

// Null when the buffer cannot be made.
RuxStunStreamFramer* RuxStunStreamFramerConstruct(RuxStunStreamFramer* ss, RuxAllocator* allocator);
void RuxStunStreamFramerDestruct(RuxStunStreamFramer* ss);
RuxStreamFramer* RuxStunStreamFramerGetFramer(RuxStunStreamFramer* ss);

// The base operations.
bool RuxStunStreamFramerDataReceived(RuxStreamFramer* framer, void* userData, const uint8_t* data,
                                     size_t length, const RuxTransportPacketInfo* packetInfo,
                                     RuxStreamFramerDeliverFunction deliver, void* context);
bool RuxStunStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                 const RuxTransportBuffer* buffers, size_t count, bool last,
                                 RuxStreamFramerSendFunction send, void* context);
void RuxStunStreamFramerReset(RuxStreamFramer* framer, void* userData);
