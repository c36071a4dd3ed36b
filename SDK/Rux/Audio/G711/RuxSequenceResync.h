#pragma once
// RuxSequenceResync: lets an audio decoder follow a sender whose RTP sequence numbers jumped far
// away (a restart, a switch of source). Without it every packet after a jump of half the number
// range or more looks older than expected and is dropped for minutes.
//
// A decoder asks it about each packet it would drop as old: two such packets in sequence with
// each other (n, then n + 1) mean the stream now lives there, and the second one is accepted as a
// fresh start, counting no loss; a single stray old packet is still dropped. Any accepted packet
// clears the pending candidate. Plain value, no lock: it belongs to its decoder's thread.

#include "RuxTypes.h"

struct RuxSequenceResync
{
    bool pending;
    uint16_t nextSequence;  // the one that confirms the pending old packet
};

inline void RuxSequenceResyncClear(RuxSequenceResync* resync)
{
    resync->pending = false;
    resync->nextSequence = 0;
}

// For a packet older than expected: true when it directly follows the previous old packet (the
// decoder then restarts its sequence state there); else it becomes the pending candidate.
inline bool RuxSequenceResyncIsRestart(RuxSequenceResync* resync, uint16_t sequence)
{
    const bool restart = resync->pending && sequence == resync->nextSequence;
    resync->pending = !restart;
    resync->nextSequence = static_cast<uint16_t>(sequence + 1);
    return restart;
}
