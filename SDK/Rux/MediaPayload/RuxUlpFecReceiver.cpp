#include "RuxUlpFecReceiver.h"

#include <cstring>
#include <utility>

#include "RuxMediaPayload.h"

namespace
{
typedef RuxList_RuxSharedPtr_RuxUlpFecPacket FecList;

unsigned long Ul(uint32_t v)
{
    return static_cast<unsigned long>(v);
}

// a precedes b in 16-bit serial order.
bool Precedes(uint16_t a, uint16_t b)
{
    return static_cast<uint16_t>(a - b) >= 32768;
}

uint16_t EarliestSeq(const RuxUlpFecReceiver* r)
{
    return static_cast<uint16_t>(r->latestSeqSeen - r->window + 1);
}

bool InWindow(const RuxUlpFecReceiver* r, uint16_t seq)
{
    return r->window != 0 && r->sawSomething && !Precedes(seq, EarliestSeq(r)) &&
           !Precedes(r->latestSeqSeen, seq);
}

RuxUlpFecReceiverEntry* EntryAt(RuxUlpFecReceiver* r, uint16_t seq)
{
    return &r->map[seq].entry;
}

void ResetSlot(RuxUlpFecReceiver* r, uint16_t seq)
{
    RuxUlpFecReceiverEntryReset(EntryAt(r, seq), r->allocator);
}

// Fresh slots of a resized ring are empty but carry no allocator yet.
void GiveAllocators(RuxUlpFecReceiver* r)
{
    r->map.ForEach(
        [r](RuxUlpFecReceiverSlot& slot)
        {
            if (!slot.entry.header.allocator)
                RuxUlpFecReceiverEntryReset(&slot.entry, r->allocator);
        });
}

// The entry of seq, moving the window forward when seq is newer than everything seen. Null for a
// window of 0 and for a number older than the window: such a number must not move the window back,
// which would make the next packet reset up to the whole window. A jump resets at most N entries.
RuxUlpFecReceiverEntry* Lookup(RuxUlpFecReceiver* r, uint16_t seq)
{
    if (r->window == 0)
        return nullptr;
    if (!r->sawSomething)
    {
        for (uint32_t i = 0; i < r->window; ++i) ResetSlot(r, static_cast<uint16_t>(seq - i));
        r->latestSeqSeen = seq;
    }
    else if (Precedes(r->latestSeqSeen, seq))
    {
        const uint32_t distance = static_cast<uint16_t>(seq - r->latestSeqSeen);
        const uint32_t resets = distance < r->window ? distance : r->window;
        for (uint32_t i = 0; i < resets; ++i) ResetSlot(r, static_cast<uint16_t>(seq - i));
        r->latestSeqSeen = seq;
    }
    else if (Precedes(seq, EarliestSeq(r)))
    {
        return nullptr;
    }
    r->sawSomething = true;
    return EntryAt(r, seq);
}

void RemoveFromList(FecList* list, const RuxUlpFecPacket* fec)
{
    auto it = RuxList_RuxSharedPtr_RuxUlpFecPacketBegin(list);
    while (!RuxListIteratorEqual(it, RuxList_RuxSharedPtr_RuxUlpFecPacketEnd(list)))
    {
        if (RuxSharedPtr_RuxUlpFecPacketGet(RuxListIteratorValue(it)) == fec)
            it = RuxList_RuxSharedPtr_RuxUlpFecPacketErase(list, it);
        else
            RuxListIteratorIncrement(&it);
    }
}

bool RecordMedia(RuxUlpFecReceiver* r, const RuxRtpHeader* header, const RuxDataBuffer* payload);

// Rebuilds the one packet fec still misses and treats it as received, which may leave further FEC
// packets with one missing packet on the pending list.
void ProcessRecoveredPacket(RuxUlpFecReceiver* r, RuxUlpFecPacket* fec)
{
    const RuxLogCategory category = RuxFecGetLogCategory();
    const uint16_t seq = RuxUlpFecPacketGetFirstProtectedSeq(fec);
    RuxRtpHeader header;
    RuxRtpHeaderConstruct(&header, r->allocator);
    RuxDataBuffer payload;
    RuxDataBufferConstruct(&payload, 0, r->allocator);
    if (!RuxUlpFecPacketGetRecoveredMediaPacket(fec, r->mediaSsrc, &header, &payload))
    {
        RUX_LOG(RUX_LOG_WARNING, category,
                "Error recovering RTP packet %u from FEC packet in media receiver %p (mediaSsrc "
                "%lu)",
                seq, static_cast<void*>(r), Ul(r->mediaSsrc));
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, category,
                "Recovered packet %u from FEC packet in ULP FEC receiver %p (media ssrc %lu).", seq,
                static_cast<void*>(r), Ul(r->mediaSsrc));
        if (InWindow(r, seq))
            RemoveFromList(&EntryAt(r, seq)->fecList, fec);
        ++r->recoveredCount;
        if (r->callback)
            r->callback(r, r->userData, &header, &payload);
        RecordMedia(r, &header, &payload);
    }
    RuxDataBufferDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
}

void LogIgnoredBeforeWindow(RuxUlpFecReceiver* r, uint16_t first, uint16_t last)
{
    RUX_LOG(RUX_LOG_INFO, RuxFecGetLogCategory(),
            "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc "
            "%lu) has earliest seq %u.",
            first, last, static_cast<void*>(r), Ul(r->mediaSsrc), EarliestSeq(r));
}

// Keeps a FEC packet that still misses several packets in the lists of the entries it waits for.
bool KeepWaiting(RuxUlpFecReceiver* r, RuxUlpFecPacket* fec)
{
    const RuxLogCategory category = RuxFecGetLogCategory();
    auto* stored = static_cast<RuxUlpFecPacket*>(RuxAllocatorAllocate(r->allocator, sizeof *fec));
    RuxSharedPtr_RuxUlpFecPacket shared;
    if (!stored)
    {
        RUX_LOG(RUX_LOG_ERROR, category,
                "Error constructing shared pointer to ULP FEC packet for ULP FEC receiver %p "
                "(media ssrc %lu)",
                static_cast<void*>(r), Ul(r->mediaSsrc));
        RuxUlpFecPacketDestruct(fec);
        return false;
    }
    // The packet holds no pointer to itself, so it moves by its bytes.
    std::memcpy(static_cast<void*>(stored), fec, sizeof *fec);
    if (!RuxSharedPtr_RuxUlpFecPacketConstruct(&shared, stored, RuxUlpFecPacketDelete,
                                               r->allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, category,
                "Error constructing shared pointer to ULP FEC packet for ULP FEC receiver %p "
                "(media ssrc %lu)",
                static_cast<void*>(r), Ul(r->mediaSsrc));
        RuxUlpFecPacketDelete(stored, r->allocator);
        return false;
    }
    const uint16_t first = RuxUlpFecPacketGetFirstProtectedSeq(stored);
    const uint16_t last = RuxUlpFecPacketGetLastProtectedSeq(stored);
    bool ok = true;
    for (uint16_t seq = first;; ++seq)
    {
        if (RuxUlpFecPacketIsSeqProtected(stored, seq))
            ok = RuxList_RuxSharedPtr_RuxUlpFecPacketPushBack(&EntryAt(r, seq)->fecList, &shared) &&
                 ok;
        if (seq == last)
            break;
    }
    RuxSharedPtr_RuxUlpFecPacketDestruct(&shared);
    return ok;
}

// Records a media packet and subtracts it from the FEC packets that wait for it. A FEC packet left
// with one missing packet moves to the pending list instead of recovering at once, so a chain of
// recoveries runs in DrainPending's loop and never deepens the stack.
bool RecordMedia(RuxUlpFecReceiver* r, const RuxRtpHeader* header, const RuxDataBuffer* payload)
{
    const RuxLogCategory category = RuxFecGetLogCategory();
    const uint16_t seq = RuxRtpHeaderGetSequenceNumber(header);
    RuxUlpFecReceiverEntry* entry = Lookup(r, seq);
    if (!entry)
        return true;
    if (RuxRtpHeaderGetSsrc(header) != r->mediaSsrc)
        RUX_LOG(RUX_LOG_WARNING, category,
                "Media receiver %p has mediaSsrc %lu, but media packet (seq %u) has ssrc %lu",
                static_cast<void*>(r), Ul(r->mediaSsrc), seq, Ul(RuxRtpHeaderGetSsrc(header)));
    if (entry->receivedMedia)
    {
        RUX_LOG(RUX_LOG_INFO, category,
                "Media receiver %p (mediaSsrc %lu): received duplicate media packet seq=%u",
                static_cast<void*>(r), Ul(r->mediaSsrc), seq);
        return true;
    }
    if (!RuxRtpHeaderAssign(&entry->header, header) ||
        !RuxDataBufferAssign(&entry->payload, payload))
        return false;
    entry->receivedMedia = true;

    // The waiting FEC packets leave the entry before any of them recovers more: a recovery walks
    // the lists of other entries, and this one no longer waits for anything.
    FecList waiting;
    RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&waiting, r->allocator);
    RuxList_RuxSharedPtr_RuxUlpFecPacketSwap(&waiting, &entry->fecList);
    auto it = RuxList_RuxSharedPtr_RuxUlpFecPacketBegin(&waiting);
    while (!RuxListIteratorEqual(it, RuxList_RuxSharedPtr_RuxUlpFecPacketEnd(&waiting)))
    {
        const auto current = it;
        RuxListIteratorIncrement(&it);
        RuxUlpFecPacket* fec = RuxSharedPtr_RuxUlpFecPacketGet(RuxListIteratorValue(current));
        if (!RuxUlpFecPacketRemoveMediaPacket(fec, header, payload))
        {
            RUX_LOG(RUX_LOG_ERROR, category,
                    "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u "
                    "from FEC packet",
                    static_cast<void*>(r), Ul(r->mediaSsrc), seq);
            continue;
        }
        RUX_LOG(RUX_LOG_DEBUG, category,
                "Media receiver %p (mediaSsrc %lu): subtracted media packet seq=%u from FEC packet",
                static_cast<void*>(r), Ul(r->mediaSsrc), seq);
        if (RuxUlpFecPacketContainsOneSeq(fec))
            RuxList_RuxSharedPtr_RuxUlpFecPacketSplice(
                &r->pending, RuxList_RuxSharedPtr_RuxUlpFecPacketEnd(&r->pending), &waiting,
                current);
    }
    RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&waiting);
    return true;
}

// Recovers from the pending FEC packets until none is left. A call from inside the loop (the
// recovered-packet callback feeding media back) leaves the work to the running loop.
void DrainPending(RuxUlpFecReceiver* r)
{
    if (r->draining)
        return;
    r->draining = true;
    FecList one;
    RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&one, r->allocator);
    while (!RuxList_RuxSharedPtr_RuxUlpFecPacketEmpty(&r->pending))
    {
        RuxList_RuxSharedPtr_RuxUlpFecPacketSplice(
            &one, RuxList_RuxSharedPtr_RuxUlpFecPacketEnd(&one), &r->pending,
            RuxList_RuxSharedPtr_RuxUlpFecPacketBegin(&r->pending));
        RuxUlpFecPacket* fec =
            RuxSharedPtr_RuxUlpFecPacketGet(RuxList_RuxSharedPtr_RuxUlpFecPacketFront(&one));
        // Another recovery may have taken its last packet meanwhile.
        if (RuxUlpFecPacketContainsOneSeq(fec))
            ProcessRecoveredPacket(r, fec);
        RuxList_RuxSharedPtr_RuxUlpFecPacketClear(&one);
    }
    RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&one);
    r->draining = false;
}
}  // namespace

// ---- Entries ----

RuxUlpFecReceiverEntry* RuxUlpFecReceiverEntryConstruct(RuxUlpFecReceiverEntry* e,
                                                        RuxAllocator* allocator)
{
    e->receivedMedia = false;
    RuxRtpHeaderConstruct(&e->header, allocator);
    RuxDataBufferConstruct(&e->payload, 0, allocator);
    RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&e->fecList, allocator);
    return e;
}

RuxUlpFecReceiverEntry* RuxUlpFecReceiverEntryConstructCopy(RuxUlpFecReceiverEntry* e,
                                                            const RuxUlpFecReceiverEntry* other)
{
    e->receivedMedia = other->receivedMedia;
    if (!RuxRtpHeaderConstructCopy(&e->header, &other->header))
        return nullptr;
    RuxDataBufferConstructCopy(&e->payload, &other->payload);
    if (!RuxList_RuxSharedPtr_RuxUlpFecPacketConstructCopy(&e->fecList, &other->fecList))
    {
        RuxDataBufferDestruct(&e->payload);
        RuxRtpHeaderDestruct(&e->header);
        return nullptr;
    }
    return e;
}

RuxUlpFecReceiverEntry* RuxUlpFecReceiverEntryAssign(RuxUlpFecReceiverEntry* e,
                                                     const RuxUlpFecReceiverEntry* other)
{
    if (!RuxRtpHeaderAssign(&e->header, &other->header) ||
        !RuxList_RuxSharedPtr_RuxUlpFecPacketAssign(&e->fecList, &other->fecList))
        return nullptr;
    RuxDataBufferAssign(&e->payload, &other->payload);
    e->receivedMedia = other->receivedMedia;
    return e;
}

void RuxUlpFecReceiverEntryDestruct(RuxUlpFecReceiverEntry* e)
{
    RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&e->fecList);
    RuxDataBufferDestruct(&e->payload);
    RuxRtpHeaderDestruct(&e->header);
}

void RuxUlpFecReceiverEntryReset(RuxUlpFecReceiverEntry* e, RuxAllocator* allocator)
{
    RuxUlpFecReceiverEntryDestruct(e);
    RuxUlpFecReceiverEntryConstruct(e, allocator);
}

bool RuxUlpFecReceiverEntrySwap(RuxUlpFecReceiverEntry* a, RuxUlpFecReceiverEntry* b)
{
    std::swap(a->receivedMedia, b->receivedMedia);
    // A header holds no pointer into itself, so it swaps by value.
    std::swap(a->header, b->header);
    RuxDataBufferSwap(&a->payload, &b->payload);
    RuxList_RuxSharedPtr_RuxUlpFecPacketSwap(&a->fecList, &b->fecList);
    return true;
}

// ---- Receiver ----

RuxUlpFecReceiver* RuxUlpFecReceiverConstruct(RuxUlpFecReceiver* r, uint32_t mediaSsrc,
                                              uint32_t window, RuxUlpFecReceiverCallback callback,
                                              void* userData, RuxAllocator* allocator)
{
    new (&r->map) RuxSequenceRing<RuxUlpFecReceiverSlot>();
    r->window = window;
    r->sawSomething = false;
    r->latestSeqSeen = 0;
    r->mediaSsrc = mediaSsrc;
    r->callback = callback;
    r->userData = userData;
    r->recoveredCount = 0;
    r->allocator = allocator;
    RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&r->pending, allocator);
    r->draining = false;
    if (!r->map.Construct(allocator, window))
    {
        RuxRenewEmpty(&r->map);
        return nullptr;
    }
    GiveAllocators(r);
    return r;
}

void RuxUlpFecReceiverDestruct(RuxUlpFecReceiver* r)
{
    RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&r->pending);
    RuxRenewEmpty(&r->map);
}

bool RuxUlpFecReceiverSetFecWindow(RuxUlpFecReceiver* r, uint32_t window)
{
    if (window == r->window)
        return true;
    RUX_LOG(RUX_LOG_DEBUG, RuxFecGetLogCategory(),
            "Resizing ULP FEC Receiver %p, old size = %lu, new size = %lu, sawSomething = %s, "
            "latestSeqSeen = %d",
            static_cast<void*>(r), Ul(r->window), Ul(window), r->sawSomething ? "true" : "false",
            r->latestSeqSeen);
    const bool keep = window > 0 && r->sawSomething;
    const uint32_t kept = keep ? (window < r->window ? window : r->window) : 0;
    if (!r->map.Resize(window, r->latestSeqSeen, kept))
        return false;
    GiveAllocators(r);
    r->window = window;
    if (window == 0)
        r->sawSomething = false;
    return true;
}

bool RuxUlpFecReceiverMediaPacketReceived(RuxUlpFecReceiver* r, const RuxRtpHeader* header,
                                          const RuxDataBuffer* payload)
{
    const bool recorded = RecordMedia(r, header, payload);
    DrainPending(r);
    return recorded;
}

bool RuxUlpFecReceiverFecPacketReceived(RuxUlpFecReceiver* r, const RuxDataBuffer* fecPayload)
{
    const RuxLogCategory category = RuxFecGetLogCategory();
    if (r->window == 0)
        return false;
    RuxUlpFecPacket fec;
    if (!RuxUlpFecPacketConstructFromPayload(&fec, fecPayload))
    {
        RUX_LOG(RUX_LOG_ERROR, category,
                "Error decoding ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)",
                static_cast<void*>(r), Ul(r->mediaSsrc));
        return false;
    }
    if (!RuxUlpFecPacketContainsAnySeq(&fec))
    {
        RUX_LOG(RUX_LOG_ERROR, category,
                "ULP FEC packet for ULP FEC receiver %p (media ssrc %lu) protects no packets!",
                static_cast<void*>(r), Ul(r->mediaSsrc));
        RuxUlpFecPacketDestruct(&fec);
        return false;
    }
    const uint16_t first = RuxUlpFecPacketGetFirstProtectedSeq(&fec);
    const uint16_t last = RuxUlpFecPacketGetLastProtectedSeq(&fec);
    if ((r->sawSomething && Precedes(last, EarliestSeq(r))) || !Lookup(r, last) ||
        Precedes(first, EarliestSeq(r)))
    {
        LogIgnoredBeforeWindow(r, first, last);
        RuxUlpFecPacketDestruct(&fec);
        return true;
    }

    bool allPresent = true;
    for (uint16_t seq = first;; ++seq)
    {
        if (RuxUlpFecPacketIsSeqProtected(&fec, seq) && !EntryAt(r, seq)->receivedMedia)
            allPresent = false;
        if (seq == last)
            break;
    }
    if (allPresent)
    {
        RUX_LOG(RUX_LOG_DEBUG, category,
                "Ignoring ULP FEC packet protecting seqs %u - %u.  Already have all protected "
                "packets in ULP FEC receiver %p (media ssrc %lu).",
                first, last, static_cast<void*>(r), Ul(r->mediaSsrc));
        RuxUlpFecPacketDestruct(&fec);
        return true;
    }

    for (uint16_t seq = first;; ++seq)
    {
        RuxUlpFecReceiverEntry* entry = EntryAt(r, seq);
        if (RuxUlpFecPacketIsSeqProtected(&fec, seq) && entry->receivedMedia &&
            !RuxUlpFecPacketRemoveMediaPacket(&fec, &entry->header, &entry->payload))
        {
            RUX_LOG(RUX_LOG_ERROR, category,
                    "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u "
                    "from FEC packet",
                    static_cast<void*>(r), Ul(r->mediaSsrc), seq);
            RuxUlpFecPacketDestruct(&fec);
            return false;
        }
        if (seq == last)
            break;
    }

    if (RuxUlpFecPacketContainsOneSeq(&fec))
    {
        ProcessRecoveredPacket(r, &fec);
        RuxUlpFecPacketDestruct(&fec);
        DrainPending(r);
        return true;
    }
    RUX_LOG(RUX_LOG_DEBUG, category,
            "Media receiver %p (mediaSsrc %lu): FEC packet protecting packets %d - %d could not "
            "recover any media packets (multiple source packets lost)",
            static_cast<void*>(r), Ul(r->mediaSsrc), first, last);
    return KeepWaiting(r, &fec);
}

void RuxUlpFecReceiverReset(RuxUlpFecReceiver* r)
{
    r->map.ForEach([r](RuxUlpFecReceiverSlot& slot)
                   { RuxUlpFecReceiverEntryReset(&slot.entry, r->allocator); });
    r->sawSomething = false;
    r->recoveredCount = 0;
}
