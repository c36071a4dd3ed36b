#pragma once
// RuxSequenceResync: lets an audio decoder follow a sender whose RTP sequence numbers jumped far
// away (a restart, a switch of source). Without it every packet after a jump of half the number
// range or more looks older than expected and is dropped for minutes.
//
// A decoder asks it about each packet it would drop as old, with the highest sequence number it
// has accepted. As in RFC 3550 appendix A.1, a packet at most kRuxSequenceMaxMisorder behind that
// number is a duplicate or a late packet: it is dropped and changes nothing here, so that a
// repeated run of recent packets cannot pass for a restart. Two packets further away and in
// sequence with each other (n, then n + 1) mean the stream now lives there, and the second one is
// accepted as a fresh start, counting no loss; a single stray one is still dropped. Any accepted
// packet clears the pending candidate. Plain value, no lock: it belongs to its decoder's thread.
//
// The G.711, Speex and RED decoders all decide through here.

#include "RuxTypes.h"

// How far behind the highest accepted number a packet still counts as late rather than as the
// start of a new numbering (RFC 3550's MAX_MISORDER).
constexpr uint16_t kRuxSequenceMaxMisorder = 100;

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

// For a packet older than expected, highest being the highest sequence number accepted so far:
// true when it is far behind and directly follows the previous far packet (the decoder then
// restarts its sequence state there); else the packet is to be dropped, and a far one becomes the
// pending candidate.
inline bool RuxSequenceResyncIsRestart(RuxSequenceResync* resync, uint16_t highest,
                                       uint16_t sequence)
{
    if (static_cast<uint16_t>(highest - sequence) <= kRuxSequenceMaxMisorder)
        return false;
    const bool restart = resync->pending && sequence == resync->nextSequence;
    resync->pending = !restart;
    resync->nextSequence = static_cast<uint16_t>(sequence + 1);
    return restart;
}
