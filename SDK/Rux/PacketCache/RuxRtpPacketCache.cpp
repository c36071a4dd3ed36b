/*
 * Keeps recent RTP packets, as a header with or without its payload, in a ring addressed by 16-bit
 * sequence number. The cache tracks a window from first to last that moves forward as newer
 * packets are added; lookups go through Find, which accepts a slot only if its sequence number
 * lies in the window and matches the stored header. Slots are built on first use and then reset
 * and reused, so old contents can stay in the ring after the window has passed them. The code
 * takes no lock of its own, and entry pointers refer directly into the ring.
 */
#include "RuxRtpPacketCache.h"

#include <utility>

#include "RuxAssert.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxRtp.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
// Each slot pairs an entry with a constructed flag; the entry may be touched only once that flag
// is set.
typedef RuxSequenceRing<RuxRtpPacketCacheSlot> Ring;

int32_t g_initCount = 0;
// Stays -1 until RegisterCategory has succeeded.
RuxLogCategory g_category = -1;

bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("RuxPacketCache", "Packet caching and tracking");
    return g_category != -1;
}

// The modules this one depends on, each with its undo function. The log category has none, so
// g_category keeps its id after uninitialization.
const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxRtpInitialize, RuxRtpUninitialize},
    {RuxMediaPayloadModuleInitialize, RuxMediaPayloadModuleUninitialize},
    {RegisterCategory, nullptr},
};

// s1 precedes s2: bit 15 of their difference.
bool Precedes(uint16_t s1, uint16_t s2)
{
    return ((static_cast<uint32_t>(s1) - static_cast<uint32_t>(s2)) & 0x8000) != 0;
}

bool Follows(uint16_t s1, uint16_t s2)
{
    return Precedes(s2, s1);
}

// Both ends belong to the window. While valid is false, first and last mean nothing.
bool InWindow(const RuxRtpPacketCache* c, uint16_t seq)
{
    return c->valid && !Follows(seq, c->last) && !Precedes(seq, c->first);
}

// Wider than InWindow: a number after last is welcome too, since ExtendTo will move the window to
// it. Only numbers older than first are turned away, and an empty cache with a nonzero size takes
// any number.
bool MayStore(const RuxRtpPacketCache* c, uint16_t seq)
{
    return c->size != 0 && (!c->valid || Follows(seq, c->last) || !Precedes(seq, c->first));
}

// Moves the start of the window forward only, so packets once dropped from it do not come back
// into range.
void AdvanceFirst(RuxRtpPacketCache* c, uint16_t seq)
{
    if (!c->valid || Precedes(c->first, seq))
        c->first = seq;
}

// Makes seq the newest number of the window. A number at or before last changes nothing, as when a
// late packet fills a gap.
void ExtendTo(RuxRtpPacketCache* c, uint16_t seq)
{
    if (c->valid && !Follows(seq, c->last))
        return;
    // The window of an empty cache opens at its first packet: nothing older was ever stored, and
    // the sender must not store it afterwards either.
    if (c->valid)
        AdvanceFirst(c, static_cast<uint16_t>(seq - c->size + 1));
    else
        c->first = seq;
    c->valid = true;
    c->last = seq;
}

// Allocation and construction can fail separately; either way the caller gets null and owns
// nothing.
Ring* NewRing(RuxAllocator* allocator, uint32_t size)
{
    Ring* ring = RuxNew<Ring>(allocator);
    if (ring && !ring->Construct(allocator, size))
    {
        RuxDelete(allocator, ring);
        return nullptr;
    }
    return ring;
}

// Uses only the address of c, for the log, so the constructor can call it before any field is set.
uint32_t LimitSize(const RuxRtpPacketCache* c, uint32_t size)
{
    if (size <= RUX_RTP_PACKET_CACHE_MAX_SIZE)
        return size;
    RUX_LOG(RUX_LOG_WARNING, g_category,
            "Requested packet cache size %lu too big, setting to %d for packet cache %p",
            static_cast<unsigned long>(size), RUX_RTP_PACKET_CACHE_MAX_SIZE,
            static_cast<const void*>(c));
    return RUX_RTP_PACKET_CACHE_MAX_SIZE;
}

// Answers the entry stored for seq, or null. The pointer is good until the slot is reused or the
// ring replaced.
RuxRtpPacketCacheEntry* Find(Ring* ring, const RuxRtpPacketCache* c, uint16_t seq)
{
    // The size is checked before the ring is indexed, since a ring of size 0 has no slot to look
    // at.
    if (c->size == 0 || !InWindow(c, seq))
        return nullptr;
    RuxRtpPacketCacheSlot& slot = (*ring)[seq];
    // A number in the window may have no packet: the slot may never have been built, may have been
    // reset, or may still hold an older packet that shares it. The last case shows only in the
    // header's sequence number.
    if (!slot.constructed || slot.entry.kind == RUX_RTP_PACKET_CACHE_ENTRY_EMPTY ||
        RuxRtpHeaderGetSequenceNumber(&slot.entry.header) != seq)
        return nullptr;
    return &slot.entry;
}
}  // namespace

// ---- Entries ----

RuxRtpPacketCacheEntry* RuxRtpPacketCacheEntryConstruct(RuxRtpPacketCacheEntry* e,
                                                        RuxAllocator* allocator)
{
    // The payload comes first because it is the step that can fail here; on null there is nothing
    // to undo.
    if (!RuxMediaPayloadConstruct(&e->payload, allocator))
        return nullptr;
    RuxRtpHeaderConstruct(&e->header, allocator);
    e->kind = RUX_RTP_PACKET_CACHE_ENTRY_EMPTY;
    e->addTime = RUX_TIME_INFINITE;
    e->retransmitTime = RUX_TIME_INFINITE;
    // The memory may be raw, so destructed has to be set explicitly before any of the assertions
    // below can rely on it.
    e->queued = e->nacked = e->windowStart = e->destructed = false;
    return e;
}

RuxRtpPacketCacheEntry* RuxRtpPacketCacheEntryConstructCopy(RuxRtpPacketCacheEntry* e,
                                                            const RuxRtpPacketCacheEntry* orig)
{
    // Only the source is checked, because e is not yet a constructed entry.
    RUX_ASSERT(!orig->destructed);
    if (!RuxMediaPayloadConstructCopy(&e->payload, &orig->payload))
        return nullptr;
    if (!RuxRtpHeaderConstructCopy(&e->header, &orig->header))
    {
        // The payload copy already exists when the header copy fails, so it is released to leave e
        // unconstructed.
        RuxMediaPayloadDestruct(&e->payload);
        return nullptr;
    }
    e->kind = orig->kind;
    e->addTime = orig->addTime;
    e->retransmitTime = orig->retransmitTime;
    e->queued = orig->queued;
    e->nacked = orig->nacked;
    e->windowStart = orig->windowStart;
    e->destructed = false;
    return e;
}

// Overwrites a live entry. On null the header may already be the new one while the kind, times and
// flags are still the old ones.
RuxRtpPacketCacheEntry* RuxRtpPacketCacheEntryAssign(RuxRtpPacketCacheEntry* e,
                                                     const RuxRtpPacketCacheEntry* orig)
{
    RUX_ASSERT(!e->destructed && !orig->destructed);
    if (!RuxRtpHeaderAssign(&e->header, &orig->header) ||
        !RuxMediaPayloadAssign(&e->payload, &orig->payload))
        return nullptr;
    e->kind = orig->kind;
    e->addTime = orig->addTime;
    e->retransmitTime = orig->retransmitTime;
    e->queued = orig->queued;
    e->nacked = orig->nacked;
    e->windowStart = orig->windowStart;
    return e;
}

// Empties an entry but leaves it constructed, so its slot can take another packet without being
// built again. The allocator is passed in because the header is constructed anew.
void RuxRtpPacketCacheEntryReset(RuxRtpPacketCacheEntry* e, RuxAllocator* allocator)
{
    RUX_ASSERT(!e->destructed);
    RuxRtpHeaderDestruct(&e->header);
    RuxRtpHeaderConstruct(&e->header, allocator);
    RuxMediaPayloadClear(&e->payload);
    e->kind = RUX_RTP_PACKET_CACHE_ENTRY_EMPTY;
    e->addTime = RUX_TIME_INFINITE;
    e->retransmitTime = RUX_TIME_INFINITE;
    e->queued = e->nacked = e->windowStart = false;
}

void RuxRtpPacketCacheEntryDestruct(RuxRtpPacketCacheEntry* e)
{
    // A second destruct, or any later use through these functions, trips the assertion on this
    // flag.
    RUX_ASSERT(!e->destructed);
    RuxRtpHeaderDestruct(&e->header);
    RuxMediaPayloadDestruct(&e->payload);
    e->destructed = true;
}

bool RuxRtpPacketCacheEntrySwap(RuxRtpPacketCacheEntry* a, RuxRtpPacketCacheEntry* b)
{
    RUX_ASSERT(!a->destructed && !b->destructed);
    // The only step that can fail goes first, so on false neither entry has had its other fields
    // exchanged.
    if (!RuxMediaPayloadSwap(&a->payload, &b->payload))
        return false;
    std::swap(a->kind, b->kind);
    // A header holds no pointer into itself, so it swaps by value.
    std::swap(a->header, b->header);
    std::swap(a->addTime, b->addTime);
    std::swap(a->retransmitTime, b->retransmitTime);
    std::swap(a->queued, b->queued);
    std::swap(a->nacked, b->nacked);
    std::swap(a->windowStart, b->windowStart);
    return true;
}

// Entries have no defined equality or order: calling this function or the next is itself the
// error, and false is only there to return something.
bool RuxRtpPacketCacheEntryEqual(const RuxRtpPacketCacheEntry*, const RuxRtpPacketCacheEntry*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxRtpPacketCacheEntryLess(const RuxRtpPacketCacheEntry*, const RuxRtpPacketCacheEntry*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxRtpPacketCacheEntryHasPayload(const RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    // False for an empty entry as well as for one that holds just a header.
    return e->kind == RUX_RTP_PACKET_CACHE_ENTRY_WITH_PAYLOAD;
}

const RuxRtpHeader* RuxRtpPacketCacheEntryGetHeader(const RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    return &e->header;
}

RuxMediaPayload* RuxRtpPacketCacheEntryGetPayload(RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    // Not null even for an entry without payload, which has an empty one; ask HasPayload to tell
    // them apart.
    return &e->payload;
}

uint16_t RuxRtpPacketCacheEntryGetSequenceNumber(const RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    return RuxRtpHeaderGetSequenceNumber(&e->header);
}

RuxTime RuxRtpPacketCacheEntryGetAddTime(const RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    // RUX_TIME_INFINITE while the entry is empty.
    return e->addTime;
}

RuxTime RuxRtpPacketCacheEntryGetRetransmitTime(const RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    return e->retransmitTime;
}

void RuxRtpPacketCacheEntrySetRetransmitTime(RuxRtpPacketCacheEntry* e, RuxTime time)
{
    RUX_ASSERT(!e->destructed);
    e->retransmitTime = time;
}

bool RuxRtpPacketCacheEntryGetNacked(const RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    return e->nacked;
}

void RuxRtpPacketCacheEntrySetNacked(RuxRtpPacketCacheEntry* e, bool nacked)
{
    RUX_ASSERT(!e->destructed);
    e->nacked = nacked;
}

bool RuxRtpPacketCacheEntryGetQueued(const RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    return e->queued;
}

void RuxRtpPacketCacheEntrySetQueued(RuxRtpPacketCacheEntry* e, bool queued)
{
    RUX_ASSERT(!e->destructed);
    e->queued = queued;
}

bool RuxRtpPacketCacheEntryGetWindowStart(const RuxRtpPacketCacheEntry* e)
{
    RUX_ASSERT(!e->destructed);
    // There is no setter: the flag is given by the startWindow argument when the packet is added.
    return e->windowStart;
}

// ---- Cache ----

RuxRtpPacketCache* RuxRtpPacketCacheConstruct(RuxRtpPacketCache* cache, uint32_t size,
                                              RuxAllocator* allocator)
{
    cache->size = LimitSize(cache, size);
    cache->first = cache->last = 0;
    cache->valid = false;
    cache->allocator = allocator;
    cache->entries = NewRing(allocator, cache->size);
    return cache->entries ? cache : nullptr;
}

// Frees the ring with the allocator it came from, so entry pointers obtained earlier are dead
// after this.
void RuxRtpPacketCacheDestruct(RuxRtpPacketCache* cache)
{
    RuxDelete(cache->allocator, cache->entries);
    cache->entries = nullptr;
}

// Builds a second ring, copies the newest packets over and only then replaces the old one, so a
// failure leaves the cache as it was.
bool RuxRtpPacketCacheSetSize(RuxRtpPacketCache* cache, uint32_t size)
{
    if (size == cache->size)
        return true;
    size = LimitSize(cache, size);
    Ring* fresh = NewRing(cache->allocator, size);
    if (!fresh)
        return false;
    if (size != 0 && cache->valid)
    {
        // Counts back from last. Shrinking from 8 to 4 with last = 20 copies 20, 19, 18 and 17;
        // growing from 4 to 8 also looks at four numbers, as the old ring held no more.
        const uint32_t kept = size < cache->size ? size : cache->size;
        for (uint32_t i = 0; i < kept; ++i)
        {
            const uint16_t seq = static_cast<uint16_t>(cache->last - i);
            const RuxRtpPacketCacheEntry* old = Find(cache->entries, cache, seq);
            if (!old)
                continue;
            RuxRtpPacketCacheSlot& slot = (*fresh)[seq];
            if (!RuxRtpPacketCacheEntryConstructCopy(&slot.entry, old))
            {
                RuxDelete(cache->allocator, fresh);
                return false;
            }
            // Set only after the copy has succeeded, so the ring deleted on failure never claims
            // an entry that was not built.
            slot.constructed = true;
        }
    }
    RuxDelete(cache->allocator, cache->entries);
    cache->entries = fresh;
    cache->size = size;
    // Without slots there can be no window; a later resize then starts with an empty cache.
    if (size == 0)
        cache->valid = false;
    return true;
}

// Empties the cache but keeps the ring and its built entries for reuse. The next packet added
// opens a new window at its own number. Answers the current size.
uint32_t RuxRtpPacketCacheReset(RuxRtpPacketCache* cache)
{
    cache->valid = false;
    RuxAllocator* allocator = cache->allocator;
    cache->entries->ForEach(
        [allocator](RuxRtpPacketCacheSlot& slot)
        {
            if (slot.constructed)
                RuxRtpPacketCacheEntryReset(&slot.entry, allocator);
        });
    return cache->size;
}

// Stores a packet under its header's sequence number, replacing one already there. With
// startWindow the packet also becomes the oldest of the window. False means that nothing is stored
// for this number or that it was refused.
bool RuxRtpPacketCacheAddEntry(RuxRtpPacketCache* cache, const RuxRtpHeader* header,
                               const RuxMediaPayload* payload, bool withPayload, bool startWindow)
{
    const uint16_t seq = RuxRtpHeaderGetSequenceNumber(header);
    const void* c = cache;
    if (cache->size == 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_category, "Not adding entry, c=%p, seq=%d: cacheSize == %lu", c,
                seq, static_cast<unsigned long>(cache->size));
        return false;
    }
    // With a window from 100 to 110, packet 90 is refused as too old. If it starts a window, the
    // cache is emptied instead and the window becomes just 90.
    if (!MayStore(cache, seq))
    {
        if (!startWindow)
        {
            RUX_LOG(RUX_LOG_DEBUG, g_category,
                    "Not adding entry, c=%p, seq=%d: not in range from seq=%d to seq=%d", c, seq,
                    cache->first, cache->last);
            return false;
        }
        RUX_LOG(RUX_LOG_DEBUG, g_category,
                "Resetting cache: start entry c=%p, seq=%d not in range from seq=%d to seq=%d", c,
                seq, cache->first, cache->last);
        RuxRtpPacketCacheReset(cache);
    }

    // Looked up after the possible reset, which makes it null, so that ExtendTo below opens the
    // window at seq.
    RuxRtpPacketCacheEntry* entry = RuxRtpPacketCacheGetEntry(cache, seq);
    if (entry)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_category, "Updating repeated entry, c=%p, seq=%d", c, seq);
    }
    else
    {
        // The window moves before the slot is filled. If a later step fails, seq stays inside the
        // window but Find answers null for it, and the packet can be added again.
        ExtendTo(cache, seq);
        RuxRtpPacketCacheSlot& slot = (*cache->entries)[seq];
        if (!slot.constructed)
        {
            if (!RuxRtpPacketCacheEntryConstruct(&slot.entry, cache->allocator))
            {
                RUX_LOG(RUX_LOG_ERROR, g_category, "Error adding entry, c=%p, seq=%d", c, seq);
                return false;
            }
            slot.constructed = true;
        }
        entry = &slot.entry;
        RUX_ASSERT(!entry->destructed);
        RUX_LOG(RUX_LOG_DEBUG, g_category, "Adding entry, c=%p, seq=%d", c, seq);
    }

    // Drops everything older than this packet: with a window from 100 to 110 and seq 105, the
    // numbers 100 to 104 can no longer be found.
    if (startWindow)
        AdvanceFirst(cache, seq);
    entry->windowStart = startWindow;
    if (!RuxRtpHeaderAssign(&entry->header, header))
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error adding RTP Header to cache entry, c=%p, seq=%d",
                c, seq);
        // A half-written entry must not be found, so it is emptied. For a repeated packet this
        // also loses the copy stored before.
        RuxRtpPacketCacheEntryReset(entry, cache->allocator);
        return false;
    }
    if (withPayload)
    {
        if (!RuxMediaPayloadAssign(&entry->payload, payload))
        {
            RUX_LOG(RUX_LOG_ERROR, g_category, "Error adding entry, c=%p, seq=%d", c, seq);
            RuxRtpPacketCacheEntryReset(entry, cache->allocator);
            return false;
        }
        entry->kind = RUX_RTP_PACKET_CACHE_ENTRY_WITH_PAYLOAD;
    }
    else
    {
        // The slot may still hold the payload of an earlier packet, which must not appear to
        // belong to this header.
        RuxMediaPayloadClear(&entry->payload);
        entry->kind = RUX_RTP_PACKET_CACHE_ENTRY_HEADER;
    }
    // A repeated packet is treated like a new one: its add time is renewed, and its retransmit
    // time and its queued and nacked marks are cleared.
    entry->addTime = RuxTimeGetCurrentMonotonicTime();
    entry->retransmitTime = RUX_TIME_INFINITE;
    entry->queued = false;
    entry->nacked = false;
    // Changes only the cached copy; the caller's header keeps its receive time.
    RuxRtpHeaderSetReceiveTime(&entry->header, RUX_TIME_INFINITE);
    return true;
}

RuxRtpPacketCacheEntry* RuxRtpPacketCacheGetEntry(RuxRtpPacketCache* cache, uint16_t seq)
{
    return Find(cache->entries, cache, seq);
}

// Leaves the window alone, so the number can be stored again later. Answers true even if there was
// no such packet.
bool RuxRtpPacketCacheRemoveEntry(RuxRtpPacketCache* cache, uint16_t seq)
{
    RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache, seq);
    if (e)
        RuxRtpPacketCacheEntryReset(e, cache->allocator);
    return true;
}

RuxTime RuxRtpPacketCacheGetAddTime(RuxRtpPacketCache* cache, uint16_t seq)
{
    const RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache, seq);
    return e ? e->addTime : RUX_TIME_INFINITE;
}

// RUX_TIME_INFINITE stands both for a packet that is not in the cache and for one whose retransmit
// time was not set since it was added.
RuxTime RuxRtpPacketCacheGetRetransmitTime(RuxRtpPacketCache* cache, uint16_t seq)
{
    const RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache, seq);
    return e ? e->retransmitTime : RUX_TIME_INFINITE;
}

// Like the two setters below, answers false and changes nothing when the packet is not in the
// cache.
bool RuxRtpPacketCacheSetRetransmitTime(RuxRtpPacketCache* cache, uint16_t seq, RuxTime time)
{
    RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache, seq);
    if (!e)
        return false;
    e->retransmitTime = time;
    return true;
}

bool RuxRtpPacketCacheSetNacked(RuxRtpPacketCache* cache, uint16_t seq, bool nacked)
{
    RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache, seq);
    if (!e)
        return false;
    e->nacked = nacked;
    return true;
}

bool RuxRtpPacketCacheSetQueued(RuxRtpPacketCache* cache, uint16_t seq, bool queued)
{
    RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache, seq);
    if (!e)
        return false;
    e->queued = queued;
    return true;
}

// A packet that is not in the cache counts as not nacked, and in the next function as not queued.
bool RuxRtpPacketCacheIsNacked(RuxRtpPacketCache* cache, uint16_t seq)
{
    const RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache, seq);
    return e && e->nacked;
}

bool RuxRtpPacketCacheIsQueued(RuxRtpPacketCache* cache, uint16_t seq)
{
    const RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache, seq);
    return e && e->queued;
}

// ---- Module ----

bool RuxPacketCacheInitialize(void)
{
    // Initialize and Uninitialize work on the same table and counter, so calls to them have to be
    // paired.
    return RuxInitTableInitializeEx(kTable, &g_initCount);
}

void RuxPacketCacheUninitialize(void)
{
    RuxInitTableUninitializeEx(kTable, &g_initCount);
}

RuxLogCategory RuxPacketCacheGetLogCategory(void)
{
    return g_category;
}
