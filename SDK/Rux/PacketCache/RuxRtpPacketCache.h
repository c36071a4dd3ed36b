#pragma once
// RuxRtpPacketCache: the RTP packets a sender has sent, addressed by sequence number, so that a
// NACK can be answered with a retransmission; per packet it also remembers when it was stored and
// last retransmitted, whether it was NACKed and whether it still waits in the send queue.
//
// The cache is a window [first, last] of sequence numbers (at most `size` of them, size at most
// 32767 so a window never spans half the sequence space; an empty cache's window opens at its
// first stored packet) over a RuxSequenceRing of slots: every
// number of a window keeps its own slot across the wrap 65535 -> 0. Slots are reused; a slot may
// hold a packet of an earlier lap, which a lookup never returns because it compares the stored
// sequence number. Storing a packet copies its header and shares its payload's buffers.
//
// Not locked: the owner (a sender) serialises every call under its own lock. Messages go to
// "RuxPacketCache", registered by RuxPacketCacheInitialize.

#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSequenceRing.h"
#include "RuxTime.h"

#define RUX_RTP_PACKET_CACHE_MAX_SIZE 32767

enum RuxRtpPacketCacheEntryKind : uint32_t
{
    RUX_RTP_PACKET_CACHE_ENTRY_EMPTY = 0,
    RUX_RTP_PACKET_CACHE_ENTRY_HEADER = 1,  // stored without its payload
    RUX_RTP_PACKET_CACHE_ENTRY_WITH_PAYLOAD = 2,
};

struct RuxRtpPacketCacheEntry
{
    RuxRtpPacketCacheEntryKind kind;
    RuxRtpHeader header;  // its time field is unknown, so a retransmission adds no latency sample
    RuxMediaPayload payload;  // "#PKT" and, when present, "#RXH"; empty for a header-only entry
    RuxTime addTime;          // RUX_TIME_INFINITE while empty
    RuxTime retransmitTime;   // RUX_TIME_INFINITE until set
    bool queued;              // waits in the sender's queue: NACKs for it are ignored
    bool nacked;
    bool windowStart;  // stored as the start of a new window
    bool destructed;   // set by destruct; every other operation asserts it clear
};

// ---- Entries ----
// Empty. Null when the payload map cannot be made.
RuxRtpPacketCacheEntry* RuxRtpPacketCacheEntryConstruct(RuxRtpPacketCacheEntry* e,
                                                        RuxAllocator* allocator);
RuxRtpPacketCacheEntry* RuxRtpPacketCacheEntryConstructCopy(RuxRtpPacketCacheEntry* e,
                                                            const RuxRtpPacketCacheEntry* orig);
// Every field but destructed; null when the header or payload copy fails.
RuxRtpPacketCacheEntry* RuxRtpPacketCacheEntryAssign(RuxRtpPacketCacheEntry* e,
                                                     const RuxRtpPacketCacheEntry* orig);
// Back to empty. Keeps the payload's buckets, so it allocates nothing and cannot fail.
void RuxRtpPacketCacheEntryReset(RuxRtpPacketCacheEntry* e, RuxAllocator* allocator);
void RuxRtpPacketCacheEntryDestruct(RuxRtpPacketCacheEntry* e);
// Member by member; cannot fail for entries of one cache (one allocator).
bool RuxRtpPacketCacheEntrySwap(RuxRtpPacketCacheEntry* a, RuxRtpPacketCacheEntry* b);
// Entries are not comparable: both are broken preconditions ("RUX_FALSE").
bool RuxRtpPacketCacheEntryEqual(const RuxRtpPacketCacheEntry* a, const RuxRtpPacketCacheEntry* b);
bool RuxRtpPacketCacheEntryLess(const RuxRtpPacketCacheEntry* a, const RuxRtpPacketCacheEntry* b);
bool RuxRtpPacketCacheEntryHasPayload(const RuxRtpPacketCacheEntry* e);
const RuxRtpHeader* RuxRtpPacketCacheEntryGetHeader(const RuxRtpPacketCacheEntry* e);
RuxMediaPayload* RuxRtpPacketCacheEntryGetPayload(RuxRtpPacketCacheEntry* e);
uint16_t RuxRtpPacketCacheEntryGetSequenceNumber(const RuxRtpPacketCacheEntry* e);
RuxTime RuxRtpPacketCacheEntryGetAddTime(const RuxRtpPacketCacheEntry* e);
RuxTime RuxRtpPacketCacheEntryGetRetransmitTime(const RuxRtpPacketCacheEntry* e);
void RuxRtpPacketCacheEntrySetRetransmitTime(RuxRtpPacketCacheEntry* e, RuxTime time);
bool RuxRtpPacketCacheEntryGetNacked(const RuxRtpPacketCacheEntry* e);
void RuxRtpPacketCacheEntrySetNacked(RuxRtpPacketCacheEntry* e, bool nacked);
bool RuxRtpPacketCacheEntryGetQueued(const RuxRtpPacketCacheEntry* e);
void RuxRtpPacketCacheEntrySetQueued(RuxRtpPacketCacheEntry* e, bool queued);
bool RuxRtpPacketCacheEntryGetWindowStart(const RuxRtpPacketCacheEntry* e);

// One slot of the ring: its entry is constructed the first time a packet is stored there.
struct RuxRtpPacketCacheSlot
{
    bool constructed = false;
    RuxRtpPacketCacheEntry entry;
    RuxRtpPacketCacheSlot() = default;
    ~RuxRtpPacketCacheSlot()
    {
        if (constructed)
            RuxRtpPacketCacheEntryDestruct(&entry);
    }
    RuxRtpPacketCacheSlot(const RuxRtpPacketCacheSlot&) = delete;
    RuxRtpPacketCacheSlot& operator=(const RuxRtpPacketCacheSlot&) = delete;
};

// ---- Cache ----
struct RuxRtpPacketCache
{
    RuxSequenceRing<RuxRtpPacketCacheSlot>* entries;  // from the allocator
    uint32_t size;
    uint16_t first;
    uint16_t last;
    bool valid;  // the window holds at least one stored packet
    RuxAllocator* allocator;
};

// size above 32767 is limited to 32767 with a WARNING. Null on allocation failure.
RuxRtpPacketCache* RuxRtpPacketCacheConstruct(RuxRtpPacketCache* cache, uint32_t size,
                                              RuxAllocator* allocator);
void RuxRtpPacketCacheDestruct(RuxRtpPacketCache* cache);
inline uint32_t RuxRtpPacketCacheGetSize(const RuxRtpPacketCache* cache)
{
    return cache->size;
}
// A valid cache keeps the packets of its newest min(old, new size) numbers; size 0 empties it.
// False on allocation failure (the cache is unchanged then).
bool RuxRtpPacketCacheSetSize(RuxRtpPacketCache* cache, uint32_t size);
// Empties every entry and the window; answers the number of slots.
uint32_t RuxRtpPacketCacheReset(RuxRtpPacketCache* cache);
// Stores a sent packet (its payload too when withPayload). startWindow opens a new window at
// this packet, resetting the cache when it falls outside the current one. False when the cache
// has size 0, the packet is older than the window, or a copy fails.
bool RuxRtpPacketCacheAddEntry(RuxRtpPacketCache* cache, const RuxRtpHeader* header,
                               const RuxMediaPayload* payload, bool withPayload, bool startWindow);
// The entry stored for seq within the window, or null.
RuxRtpPacketCacheEntry* RuxRtpPacketCacheGetEntry(RuxRtpPacketCache* cache, uint16_t seq);
// Empties the entry of seq, if any; true.
bool RuxRtpPacketCacheRemoveEntry(RuxRtpPacketCache* cache, uint16_t seq);
// RUX_TIME_INFINITE (false) when seq has no entry.
RuxTime RuxRtpPacketCacheGetAddTime(RuxRtpPacketCache* cache, uint16_t seq);
RuxTime RuxRtpPacketCacheGetRetransmitTime(RuxRtpPacketCache* cache, uint16_t seq);
bool RuxRtpPacketCacheSetRetransmitTime(RuxRtpPacketCache* cache, uint16_t seq, RuxTime time);
bool RuxRtpPacketCacheSetNacked(RuxRtpPacketCache* cache, uint16_t seq, bool nacked);
bool RuxRtpPacketCacheSetQueued(RuxRtpPacketCache* cache, uint16_t seq, bool queued);
bool RuxRtpPacketCacheIsNacked(RuxRtpPacketCache* cache, uint16_t seq);
bool RuxRtpPacketCacheIsQueued(RuxRtpPacketCache* cache, uint16_t seq);
inline uint16_t RuxRtpPacketCacheGetFirstSequenceNumber(const RuxRtpPacketCache* cache)
{
    return cache->first;
}
inline uint16_t RuxRtpPacketCacheGetLastSequenceNumber(const RuxRtpPacketCache* cache)
{
    return cache->last;
}

// ---- Module ----
// Utils, Os, Transport, Rtp and MediaPayload, then the category "RuxPacketCache". Reference
// counted; initialisation runs on one thread at a time.
bool RuxPacketCacheInitialize(void);
void RuxPacketCacheUninitialize(void);
RuxLogCategory RuxPacketCacheGetLogCategory(void);
