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

struct RuxStunStreamFramer
{
    RuxStreamFramerCore core;  // first: holds the base; complete messages only
};

// Null when the buffer cannot be made.
RuxStunStreamFramer* RuxStunStreamFramerConstruct(RuxStunStreamFramer* ss, RuxAllocator* allocator);
void RuxStunStreamFramerDestruct(RuxStunStreamFramer* ss);
RuxStreamFramer* RuxStunStreamFramerGetFramer(RuxStunStreamFramer* ss);

// The base operations; receiving and resetting are the core's.
inline constexpr RuxStreamFramerDataReceivedOperation RuxStunStreamFramerDataReceived =
    RuxStreamFramerCoreDataReceived;
bool RuxStunStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                 const RuxTransportBuffer* buffers, size_t count, bool last,
                                 RuxStreamFramerSendFunction send, void* context);
inline constexpr RuxStreamFramerResetOperation RuxStunStreamFramerReset = RuxStreamFramerCoreReset;
