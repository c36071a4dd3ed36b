#pragma once
// RuxUlpFecReceiver: recovers lost RTP media packets of one media SSRC from received ULP FEC
// packets. It remembers the last N sequence numbers (the FEC window): for each, whether the media
// packet arrived (with its header and a view of its payload) and which FEC packets still wait for
// it. Every media packet is subtracted from the FEC packets that wait for it, every FEC packet from
// the media already present; a FEC packet left with one missing packet rebuilds it, hands it to
// the callback and is itself treated as received, which may recover further packets. Such chains
// run in a loop over a pending list, so their length never deepens the stack.
//
// The window slides forward with the newest sequence number; media and FEC packets older than
// it are ignored, and one lookup resets at most N entries. Sequence number s lives in the slot of
// a RuxSequenceRing, so a window keeps distinct slots across the wrap 65535 -> 0. A window of 0
// switches recovery off. Not locked: the owner calls it from the stream's receive thread. The
// callback must not destruct the receiver. Messages go to "RuxFec".

#include "RuxSequenceRing.h"
#include "RuxUlpFecRtp.h"

struct RuxUlpFecReceiverEntry
{
    bool receivedMedia;
    RuxRtpHeader header;                           // the received or recovered packet's header
    RuxDataBuffer payload;                         // a view of its payload
    RuxList_RuxSharedPtr_RuxUlpFecPacket fecList;  // FEC packets waiting for this missing packet
};

// Constructing allocates nothing, so it cannot fail; the entry's header and list take allocator.
RuxUlpFecReceiverEntry* RuxUlpFecReceiverEntryConstruct(RuxUlpFecReceiverEntry* e,
                                                        RuxAllocator* allocator);
RuxUlpFecReceiverEntry* RuxUlpFecReceiverEntryConstructCopy(RuxUlpFecReceiverEntry* e,
                                                            const RuxUlpFecReceiverEntry* other);
RuxUlpFecReceiverEntry* RuxUlpFecReceiverEntryAssign(RuxUlpFecReceiverEntry* e,
                                                     const RuxUlpFecReceiverEntry* other);
void RuxUlpFecReceiverEntryDestruct(RuxUlpFecReceiverEntry* e);
// Destructs and constructs again (releasing the entry's FEC references).
void RuxUlpFecReceiverEntryReset(RuxUlpFecReceiverEntry* e, RuxAllocator* allocator);
// Member by member; cannot fail.
bool RuxUlpFecReceiverEntrySwap(RuxUlpFecReceiverEntry* a, RuxUlpFecReceiverEntry* b);

// One slot of the window: an entry that is constructed empty (without allocator until the
// receiver first uses it) and moves by member-wise swap.
struct RuxUlpFecReceiverSlot
{
    RuxUlpFecReceiverEntry entry;
    RuxUlpFecReceiverSlot() { RuxUlpFecReceiverEntryConstruct(&entry, nullptr); }
    ~RuxUlpFecReceiverSlot() { RuxUlpFecReceiverEntryDestruct(&entry); }
    RuxUlpFecReceiverSlot(const RuxUlpFecReceiverSlot&) = delete;
    RuxUlpFecReceiverSlot& operator=(const RuxUlpFecReceiverSlot&) = delete;
    friend void swap(RuxUlpFecReceiverSlot& a, RuxUlpFecReceiverSlot& b)
    {
        RuxUlpFecReceiverEntrySwap(&a.entry, &b.entry);
    }
};

struct RuxUlpFecReceiver;
// A recovered packet: header and payload are valid during the call only.
typedef void (*RuxUlpFecReceiverCallback)(RuxUlpFecReceiver* receiver, void* userData,
                                          const RuxRtpHeader* header, const RuxDataBuffer* payload);

struct RuxUlpFecReceiver
{
    RuxSequenceRing<RuxUlpFecReceiverSlot> map;
    uint32_t window;  // N
    bool sawSomething;
    uint16_t latestSeqSeen;
    uint32_t mediaSsrc;
    RuxUlpFecReceiverCallback callback;
    void* userData;
    uint64_t recoveredCount;
    RuxAllocator* allocator;
    RuxList_RuxSharedPtr_RuxUlpFecPacket
        pending;  // left with one missing packet; empty between calls
    bool draining;
};

// N empty entries, nothing seen, count 0. Null when the window cannot be allocated.
RuxUlpFecReceiver* RuxUlpFecReceiverConstruct(RuxUlpFecReceiver* receiver, uint32_t mediaSsrc,
                                              uint32_t window, RuxUlpFecReceiverCallback callback,
                                              void* userData, RuxAllocator* allocator);
// Leaves an empty receiver behind, which an owner holding it as a C++ member or local may destroy.
void RuxUlpFecReceiverDestruct(RuxUlpFecReceiver* receiver);
// Keeps the state of the newest min(N, M) sequence numbers; M = 0 forgets everything. False on
// memory failure (nothing changed).
bool RuxUlpFecReceiverSetFecWindow(RuxUlpFecReceiver* receiver, uint32_t window);
// Records a media packet and subtracts it from the FEC packets waiting for it. False on memory
// failure.
bool RuxUlpFecReceiverMediaPacketReceived(RuxUlpFecReceiver* receiver, const RuxRtpHeader* header,
                                          const RuxDataBuffer* payload);
// Processes a FEC payload. False when it is malformed, protects nothing, the window is 0, or
// memory fails.
bool RuxUlpFecReceiverFecPacketReceived(RuxUlpFecReceiver* receiver,
                                        const RuxDataBuffer* fecPayload);
inline uint64_t RuxUlpFecReceiverGetRecoveredCount(const RuxUlpFecReceiver* receiver)
{
    return receiver->recoveredCount;
}
// Resets every entry and forgets what was seen; the count starts again at 0.
void RuxUlpFecReceiverReset(RuxUlpFecReceiver* receiver);
