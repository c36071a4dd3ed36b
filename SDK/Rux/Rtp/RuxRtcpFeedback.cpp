// Feedback kinds of the RTCP packet model: RTPFB (205) and PSFB (206) in the common format of
// RFC 4585, their standard messages, and the system's own bandwidth feedback (RTPFB FMT 30 and the
// application-layer feedback PSFB FMT 15 with its AFB types).
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|   FMT   |       PT      |          length               |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  SSRC of packet sender                        |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  SSRC of media source                         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// :            Feedback Control Information (FCI)                 :

#include <cstring>

#include "RuxLog.h"
#include "RuxRtcpPacket.h"
#include "RuxRtcpPacketInternal.h"

using namespace rux::rtcp;

namespace
{
// Four octets of RTCP header and two SSRCs of four octets each. The packet lengths in this code
// count all twelve.
constexpr size_t kFeedbackHeaderSize = 12;

RuxLogCategory Rtcp()
{
    return RuxRtcpGetLogCategory();
}
RuxLogCategory Feedback()
{
    return RuxRtcpFeedbackGetLogCategory();
}

// The common part of every feedback record, through the RTPFB generic view (all kinds share it).
struct Common
{
    // These four words must open every feedback record in this order, since the casts below read
    // any record through them.
    uint32_t type;
    uint32_t fmt;
    uint32_t senderSsrc;
    uint32_t mediaSsrc;
};
Common* CommonOf(RuxRtcpSubpacket* s)
{
    return reinterpret_cast<Common*>(s);
}
const Common* CommonOf(const RuxRtcpSubpacket* s)
{
    return reinterpret_cast<const Common*>(s);
}

// Sets the four common words and nothing else, so the caller still has to construct the string or
// vector behind them.
void ConstructCommon(RuxRtcpSubpacket* s, uint32_t type, uint32_t fmt)
{
    Common* c = CommonOf(s);
    c->type = type;
    c->fmt = fmt;
    c->senderSsrc = 0;
    c->mediaSsrc = 0;
}

// Copies type and fmt along with the SSRCs. Callers assign the owned data first, so that a failed
// allocation leaves the target's common words as they were.
void CopyCommon(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    *CommonOf(d) = *CommonOf(s);
}

// Starts at the first octet after the four-octet RTCP header and moves position past both SSRCs,
// to the FCI. On failure the sender SSRC may already have been overwritten.
bool ReadSsrcs(RuxRtcpSubpacket* s, const RuxString* buffer, size_t* position, size_t end)
{
    Common* c = CommonOf(s);
    return RuxStringReadUint32(buffer, position, end, &c->senderSsrc) &&
           RuxStringReadUint32(buffer, position, end, &c->mediaSsrc);
}

// Takes the media SSRC as an argument instead of reading the record, because TMMBR and TSTR send 0
// whatever is stored. The length is that of the whole packet in octets, header included.
bool WriteFeedbackHeader(const RuxRtcpSubpacket* s, RuxString* out, bool padding, size_t length,
                         uint32_t mediaSsrc)
{
    const Common* c = CommonOf(s);
    return WriteSubpacketHeader(out, padding, c->fmt, c->type, length) &&
           RuxStringAppendUint32(c->senderSsrc, out) && RuxStringAppendUint32(mediaSsrc, out);
}

// Stands in for kinds that own no memory. Forward::Assign takes the null as a sign to use the
// source's allocator.
RuxAllocator* NoAllocator(const RuxRtcpSubpacket*)
{
    return nullptr;
}
void NothingToDestruct(RuxRtcpSubpacket*) {}

// Gives either the stored number or the time since the reference divided by 1000; an elapsed value
// of 2500000 gives 2500. The clock is read on each call, so a record with a reference reports a
// longer delay the later it is written.
uint32_t DelayOf(const RuxRtcpFeedbackDelay* delay)
{
    if (!delay->isTimeReference)
        return delay->value;
    const RuxTime elapsed = RuxTimeGetCurrentMonotonicTime() - delay->reference;
    return static_cast<uint32_t>(elapsed / 1000);
}

// ---- Opaque feedback (unknown FMT), shared by RTPFB and PSFB ----

template <uint32_t kType>
void UnknownFbConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    // FMT 0 is a placeholder until a body or an assignment supplies the real one. PSFB records
    // reach their string through rtpfb.unk too, so both unknown records must keep data in the same
    // place.
    ConstructCommon(s, kType, 0);
    RuxStringConstructDefault(&s->rtpfb.unk.data, allocator);
}
void UnknownFbDestructWrap(RuxRtcpSubpacket* s)
{
    RuxStringDestruct(&s->rtpfb.unk.data);
}
RuxRtcpSubpacket* UnknownFbAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    // The string goes first because it is the step that can fail. CopyCommon then brings the
    // source's FMT, which may differ from the target's, as one kind serves all unknown FMTs.
    if (!RuxStringAssign(&d->rtpfb.unk.data, &s->rtpfb.unk.data))
        return nullptr;
    CopyCommon(d, s);
    return d;
}
RuxAllocator* UnknownFbGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxStringGetAllocator(&s->rtpfb.unk.data);
}
size_t UnknownFbGetPacketLength(const RuxRtcpSubpacket* s)
{
    return kFeedbackHeaderSize + RuxStringLength(&s->rtpfb.unk.data);
}
bool UnknownFbWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    return WriteFeedbackHeader(s, out, padding, UnknownFbGetPacketLength(s),
                               CommonOf(s)->mediaSsrc) &&
           AppendBytes(out, &s->rtpfb.unk.data);
}
// The FMT has to be taken from count, since this kind covers many values. Everything after the
// SSRCs is kept uninterpreted, so the packet can be written out again unchanged.
bool UnknownFbAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                               size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == s->type);
    size_t position = begin;
    CommonOf(s)->fmt = count;
    return ReadSsrcs(s, buffer, &position, end) &&
           AssignRange(&s->rtpfb.unk.data, buffer, position, end);
}
// The two constructors differ in their template argument, so they are named one by one; the
// operations that do not depend on the packet type are shared through the alias macro.
#define RuxRtcpRtpfbUnknownConstructEmpty UnknownFbConstructEmpty<RUX_RTCP_RTPFB>
#define RuxRtcpPsfbUnknownConstructEmpty UnknownFbConstructEmpty<RUX_RTCP_PSFB>
// Gives the shared functions the names built from a kind's prefix, by which the table entries
// further down refer to them. The last line has no semicolon because each use adds it.
#define RUX_RTCP_ALIAS_OPAQUE_(Kind)                                   \
    constexpr auto Kind##DestructWrap = UnknownFbDestructWrap;         \
    constexpr auto Kind##AssignWrap = UnknownFbAssignWrap;             \
    constexpr auto Kind##GetAllocatorWrap = UnknownFbGetAllocatorWrap; \
    constexpr auto Kind##WritePacket = UnknownFbWritePacket;           \
    constexpr auto Kind##GetPacketLength = UnknownFbGetPacketLength;   \
    constexpr auto Kind##AssignFromBuffer = UnknownFbAssignFromBuffer
RUX_RTCP_ALIAS_OPAQUE_(RuxRtcpRtpfbUnknown);
RUX_RTCP_ALIAS_OPAQUE_(RuxRtcpPsfbUnknown);

// ---- Generic NACK (RTPFB 1): exactly one PID/BLP pair, as our peers send and expect ----
// |            PID                |             BLP               |

void RuxRtcpRtpfbNackConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator*)
{
    RuxRtcpRtpfbNackConstruct(&s->rtpfb.nack);
}
constexpr auto RuxRtcpRtpfbNackDestructWrap = NothingToDestruct;
// The record holds plain numbers, so a struct copy takes the common words and the pair together
// and cannot fail.
RuxRtcpSubpacket* RuxRtcpRtpfbNackAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    d->rtpfb.nack = s->rtpfb.nack;
    return d;
}
constexpr auto RuxRtcpRtpfbNackGetAllocatorWrap = NoAllocator;
size_t RuxRtcpRtpfbNackGetPacketLength(const RuxRtcpSubpacket*)
{
    // Twelve octets of feedback header and four for the single pair.
    return 16;
}
// A record with PID 100 and BLP 0x8000 asks for packets 100 and 116.
bool RuxRtcpRtpfbNackWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    return WriteFeedbackHeader(s, out, padding, 16, s->rtpfb.nack.mediaSsrc) &&
           RuxStringAppendUint16(s->rtpfb.nack.pid, out) &&
           RuxStringAppendUint16(s->rtpfb.nack.blp, out);
}
bool RuxRtcpRtpfbNackAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                      size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_RTPFB && count == RUX_RTCP_RTPFB_NACK);
    size_t position = begin;
    // The final test on position demands a body of exactly 12 octets: two SSRCs and one pair. A
    // message with two pairs has 16 and is refused.
    return ReadSsrcs(s, buffer, &position, end) &&
           RuxStringReadUint16(buffer, &position, end, &s->rtpfb.nack.pid) &&
           RuxStringReadUint16(buffer, &position, end, &s->rtpfb.nack.blp) && position == end;
}

// ---- TMMBR (RTPFB 2): entries of SSRC and request word; media SSRC written 0 ----

void RuxRtcpRtpfbTmmbrConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpRtpfbTmmbrConstruct(&s->rtpfb.tmmbr, allocator);
}
void RuxRtcpRtpfbTmmbrDestructWrap(RuxRtcpSubpacket* s)
{
    RuxVector_RuxRtcpRtpfbTmmbrEntryDestruct(&s->rtpfb.tmmbr.entries);
}
RuxRtcpSubpacket* RuxRtcpRtpfbTmmbrAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    // The entries are assigned before the common words, so a failed allocation does not leave the
    // new SSRCs on the old list.
    if (!RuxVector_RuxRtcpRtpfbTmmbrEntryAssign(&d->rtpfb.tmmbr.entries, &s->rtpfb.tmmbr.entries))
        return nullptr;
    CopyCommon(d, s);
    return d;
}
RuxAllocator* RuxRtcpRtpfbTmmbrGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxVector_RuxRtcpRtpfbTmmbrEntryGetAllocator(&s->rtpfb.tmmbr.entries);
}
size_t RuxRtcpRtpfbTmmbrGetPacketLength(const RuxRtcpSubpacket* s)
{
    // Each entry takes 8 octets, so two entries make 12 + 16 = 28.
    return kFeedbackHeaderSize + 8 * RuxVector_RuxRtcpRtpfbTmmbrEntrySize(&s->rtpfb.tmmbr.entries);
}
bool RuxRtcpRtpfbTmmbrWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxVector_RuxRtcpRtpfbTmmbrEntry* entries = &s->rtpfb.tmmbr.entries;
    // The empty check comes before the header, so a record without entries is refused with nothing
    // appended. A failure later on leaves the octets already written in out.
    if (RuxVector_RuxRtcpRtpfbTmmbrEntryEmpty(entries) ||
        !WriteFeedbackHeader(s, out, padding, RuxRtcpRtpfbTmmbrGetPacketLength(s), 0))
        return false;
    for (const RuxRtcpRtpfbTmmbrEntry* e = entries->begin; e != entries->end; ++e)
        if (!RuxStringAppendUint32(e->ssrc, out) || !RuxStringAppendUint32(e->request, out))
            return false;
    return true;
}
bool RuxRtcpRtpfbTmmbrAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                       size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_RTPFB && count == RUX_RTCP_RTPFB_TMMBR);
    size_t position = begin;
    if (!ReadSsrcs(s, buffer, &position, end))
        return false;
    // A non-zero media SSRC is logged and kept in the record; it does not make the message
    // invalid.
    if (s->rtpfb.tmmbr.mediaSsrc != 0)
        // A peer may send this in every report: once a second with the count.
        RUX_LOG_LIMITED(RUX_LOG_WARNING, Rtcp(), "%s",
                        "Non-zero SSRC of media source in RTCP TMMBR message");
    RuxVector_RuxRtcpRtpfbTmmbrEntry* entries = &s->rtpfb.tmmbr.entries;
    // Parsing may reuse a record that already holds entries. Without this the new ones would be
    // added behind the old.
    RuxVector_RuxRtcpRtpfbTmmbrEntryClear(entries);
    // Only whole 8-octet entries are accepted: 16 octets after the SSRCs give two, 20 are refused.
    // No octets at all give an empty list, which the writer would not send.
    if ((end - position) % 8 != 0)
        return false;
    while (position < end)
    {
        RuxRtcpRtpfbTmmbrEntry e{};
        if (!RuxStringReadUint32(buffer, &position, end, &e.ssrc) ||
            !RuxStringReadUint32(buffer, &position, end, &e.request) ||
            !RuxVector_RuxRtcpRtpfbTmmbrEntryPushBack(entries, &e))
            return false;
    }
    return true;
}

// ---- TMMBN (RTPFB 3): one unparsed word ----

void RuxRtcpRtpfbTmmbnConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator*)
{
    RuxRtcpRtpfbTmmbnConstruct(&s->rtpfb.tmmbn);
}
constexpr auto RuxRtcpRtpfbTmmbnDestructWrap = NothingToDestruct;
RuxRtcpSubpacket* RuxRtcpRtpfbTmmbnAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    d->rtpfb.tmmbn = s->rtpfb.tmmbn;
    return d;
}
constexpr auto RuxRtcpRtpfbTmmbnGetAllocatorWrap = NoAllocator;
size_t RuxRtcpRtpfbTmmbnGetPacketLength(const RuxRtcpSubpacket*)
{
    // Feedback header plus the one word.
    return 16;
}
bool RuxRtcpRtpfbTmmbnWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    return WriteFeedbackHeader(s, out, padding, 16, s->rtpfb.tmmbn.mediaSsrc) &&
           RuxStringAppendUint32(s->rtpfb.tmmbn.value, out);
}
bool RuxRtcpRtpfbTmmbnAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                       size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_RTPFB && count == RUX_RTCP_RTPFB_TMMBN);
    size_t position = begin;
    // The body must end right after the word, so a message with more than four octets of FCI is
    // refused.
    return ReadSsrcs(s, buffer, &position, end) &&
           RuxStringReadUint32(buffer, &position, end, &s->rtpfb.tmmbn.value) && position == end;
}

// ---- Own bandwidth feedback, older form (RTPFB 30), exactly 32 octets ----
// |                           timestamp                           |
// |                             delay                             |
// |                             rate                              |
// |                             loss                              |
// |                           bandwidth                           |

void RuxRtcpRtpfbAbafbConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator*)
{
    RuxRtcpRtpfbAbafbConstruct(&s->rtpfb.abafb);
}
constexpr auto RuxRtcpRtpfbAbafbDestructWrap = NothingToDestruct;
RuxRtcpSubpacket* RuxRtcpRtpfbAbafbAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    d->rtpfb.abafb = s->rtpfb.abafb;
    return d;
}
constexpr auto RuxRtcpRtpfbAbafbGetAllocatorWrap = NoAllocator;
size_t RuxRtcpRtpfbAbafbGetPacketLength(const RuxRtcpSubpacket*)
{
    // Feedback header plus five words: 12 + 20.
    return 32;
}
bool RuxRtcpRtpfbAbafbWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    // The delay is worked out here, while writing. With a time reference, two writes of one record
    // can therefore differ in that word.
    const RuxRtcpRtpfbAbafb* a = &s->rtpfb.abafb;
    return WriteFeedbackHeader(s, out, padding, 32, a->mediaSsrc) &&
           RuxStringAppendUint32(a->timestamp, out) &&
           RuxStringAppendUint32(DelayOf(&a->delay), out) && RuxStringAppendUint32(a->rate, out) &&
           RuxStringAppendUint32(a->loss, out) && RuxStringAppendUint32(a->bandwidth, out);
}
bool RuxRtcpRtpfbAbafbAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                       size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_RTPFB && count == RUX_RTCP_RTPFB_ABAFB);
    RuxRtcpRtpfbAbafb* a = &s->rtpfb.abafb;
    size_t position = begin;
    // A received delay is a plain number. If a reused record kept its time reference, DelayOf
    // would ignore the parsed value and go on measuring from the old reference.
    a->delay.isTimeReference = false;
    // The body leaves out the four-octet RTCP header, so 32 octets on the wire are 28 here: two
    // SSRCs and five words. The length is tested before any field is read.
    return end - begin == 28 && ReadSsrcs(s, buffer, &position, end) &&
           RuxStringReadUint32(buffer, &position, end, &a->timestamp) &&
           RuxStringReadUint32(buffer, &position, end, &a->delay.value) &&
           RuxStringReadUint32(buffer, &position, end, &a->rate) &&
           RuxStringReadUint32(buffer, &position, end, &a->loss) &&
           RuxStringReadUint32(buffer, &position, end, &a->bandwidth);
}

// ---- PLI (PSFB 1): no FCI ----

void RuxRtcpPsfbPliConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator*)
{
    RuxRtcpPsfbPliConstruct(&s->psfb.pli);
}
constexpr auto RuxRtcpPsfbPliDestructWrap = NothingToDestruct;
RuxRtcpSubpacket* RuxRtcpPsfbPliAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    d->psfb.pli = s->psfb.pli;
    return d;
}
constexpr auto RuxRtcpPsfbPliGetAllocatorWrap = NoAllocator;
size_t RuxRtcpPsfbPliGetPacketLength(const RuxRtcpSubpacket*)
{
    // The message is the header alone; the media SSRC says which source is meant.
    return kFeedbackHeaderSize;
}
bool RuxRtcpPsfbPliWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    return WriteFeedbackHeader(s, out, padding, kFeedbackHeaderSize, s->psfb.pli.mediaSsrc);
}
bool RuxRtcpPsfbPliAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                    size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_PSFB && count == RUX_RTCP_PSFB_PLI);
    size_t position = begin;
    // Any octet after the two SSRCs makes the message invalid.
    return ReadSsrcs(s, buffer, &position, end) && position == end;
}

// ---- SLI (PSFB 2) ----
// |            First        |        Number           | PictureID |

void RuxRtcpPsfbSliConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpPsfbSliConstruct(&s->psfb.sli, allocator);
}
void RuxRtcpPsfbSliDestructWrap(RuxRtcpSubpacket* s)
{
    RuxVector_RuxRtcpPsfbSliItemDestruct(&s->psfb.sli.items);
}
RuxRtcpSubpacket* RuxRtcpPsfbSliAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    // As with the other kinds that own a list, the step that can fail comes before the common
    // words are replaced.
    if (!RuxVector_RuxRtcpPsfbSliItemAssign(&d->psfb.sli.items, &s->psfb.sli.items))
        return nullptr;
    CopyCommon(d, s);
    return d;
}
RuxAllocator* RuxRtcpPsfbSliGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxVector_RuxRtcpPsfbSliItemGetAllocator(&s->psfb.sli.items);
}
size_t RuxRtcpPsfbSliGetPacketLength(const RuxRtcpSubpacket* s)
{
    // Each item is packed into one word of four octets.
    return kFeedbackHeaderSize + 4 * RuxVector_RuxRtcpPsfbSliItemSize(&s->psfb.sli.items);
}
bool RuxRtcpPsfbSliWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxVector_RuxRtcpPsfbSliItem* items = &s->psfb.sli.items;
    // Unlike TMMBR, an empty list is not refused here; it gives a packet of 12 octets.
    if (!WriteFeedbackHeader(s, out, padding, RuxRtcpPsfbSliGetPacketLength(s),
                             s->psfb.sli.mediaSsrc))
        return false;
    for (const RuxRtcpPsfbSliItem* i = items->begin; i != items->end; ++i)
    {
        // Packs 13, 13 and 6 bits. The masks keep an oversized field from spilling into its
        // neighbour, as the struct members can be set without the checking setters. First 5,
        // number 3 and picture 2 give 0x280000 + 0xC0 + 2 = 0x002800C2.
        const uint32_t word = (static_cast<uint32_t>(i->first & 0x1FFF) << 19) |
                              (static_cast<uint32_t>(i->number & 0x1FFF) << 6) |
                              (i->pictureId & 0x3Fu);
        if (!RuxStringAppendUint32(word, out))
            return false;
    }
    return true;
}
bool RuxRtcpPsfbSliAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                    size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_PSFB && count == RUX_RTCP_PSFB_SLI);
    size_t position = begin;
    if (!ReadSsrcs(s, buffer, &position, end))
        return false;
    RuxVector_RuxRtcpPsfbSliItem* items = &s->psfb.sli.items;
    // Drops items left from an earlier use of the record before new ones are added.
    RuxVector_RuxRtcpPsfbSliItemClear(items);
    while (position < end)
    {
        uint32_t word = 0;
        if (!RuxStringReadUint32(buffer, &position, end, &word))
            return false;
        // Undoes the packing. The first field needs no mask because shifting 32 bits right by 19
        // leaves just its 13.
        const RuxRtcpPsfbSliItem item{static_cast<uint16_t>(word >> 19),
                                      static_cast<uint16_t>((word >> 6) & 0x1FFF),
                                      static_cast<uint8_t>(word & 0x3F)};
        if (!RuxVector_RuxRtcpPsfbSliItemPushBack(items, &item))
            return false;
    }
    return true;
}

// ---- RPSI (PSFB 3) ----
// |      PB       |0| Payload Type|    Native RPSI bit string     |
// |   defined per codec          ...                | Padding (0) |

size_t RpsiZeros(size_t n)
{
    // Number of zero octets that bring the two leading octets and n octets of bit string to a
    // multiple of 4. For n = 5 that is 4 - 7 % 4 = 1; for n = 2 the outer remainder turns 4 into
    // 0.
    return (4 - (n + 2) % 4) % 4;
}

void RuxRtcpPsfbRpsiConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpPsfbRpsiConstruct(&s->psfb.rpsi, allocator);
}
void RuxRtcpPsfbRpsiDestructWrap(RuxRtcpSubpacket* s)
{
    RuxStringDestruct(&s->psfb.rpsi.bitString);
}
RuxRtcpSubpacket* RuxRtcpPsfbRpsiAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    if (!RuxStringAssign(&d->psfb.rpsi.bitString, &s->psfb.rpsi.bitString))
        return nullptr;
    CopyCommon(d, s);
    // These two fields lie outside the common words, so CopyCommon does not bring them.
    d->psfb.rpsi.paddingBits = s->psfb.rpsi.paddingBits;
    d->psfb.rpsi.payloadType = s->psfb.rpsi.payloadType;
    return d;
}
RuxAllocator* RuxRtcpPsfbRpsiGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxStringGetAllocator(&s->psfb.rpsi.bitString);
}
size_t RuxRtcpPsfbRpsiGetPacketLength(const RuxRtcpSubpacket* s)
{
    // 14 is the feedback header plus the padding count and payload type octets. Five octets of bit
    // string give 19, rounded up to 20, which matches the one zero octet RpsiZeros asks for.
    return RoundUp4(14 + RuxStringLength(&s->psfb.rpsi.bitString));
}
bool RuxRtcpPsfbRpsiWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxRtcpPsfbRpsi* r = &s->psfb.rpsi;
    const size_t n = RuxStringLength(&r->bitString);
    const size_t zeros = RpsiZeros(n);
    // The wire value counts all unused bits: those in the last octet of the string plus 8 for each
    // zero octet added. Five octets with 3 unused bits get one zero octet, so 3 + 8 = 11. For an
    // empty string the stored count already covers the fill, as the parser leaves it, and is
    // written unchanged.
    const uint8_t pb = static_cast<uint8_t>(n ? r->paddingBits + 8 * zeros : r->paddingBits);
    return WriteFeedbackHeader(s, out, padding, RuxRtcpPsfbRpsiGetPacketLength(s), r->mediaSsrc) &&
           RuxStringAppendChar(out, static_cast<char>(pb)) &&
           RuxStringAppendChar(out, static_cast<char>(r->payloadType & 0x7F)) &&
           AppendBytes(out, &r->bitString) && AppendZeros(out, zeros);
}
bool RuxRtcpPsfbRpsiAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                     size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_PSFB && count == RUX_RTCP_PSFB_RPSI);
    RuxRtcpPsfbRpsi* r = &s->psfb.rpsi;
    size_t position = begin;
    uint8_t pb = 0;
    uint8_t pt = 0;
    if (!ReadSsrcs(s, buffer, &position, end) || !ReadUint8(buffer, &position, end, &pb) ||
        !ReadUint8(buffer, &position, end, &pt))
        return false;
    // The top bit of this octet is dropped, whether it is set or not.
    r->payloadType = pt & 0x7F;
    // Splits the count into whole octets and a rest: 11 bits are one octet and 3 bits.
    const size_t wholeOctets = pb / 8;
    const size_t left = end - position;
    // A count that claims more padding than there are octets left is refused. This also keeps the
    // end passed to AssignRange from falling before position.
    if (left < wholeOctets)
        return false;
    // Nothing but padding follows, so the string is empty and the full count is kept. With 2
    // octets left and a count of 16 the record holds 16, and writing it sends 16 and two zero
    // octets again.
    if (left == wholeOctets)
    {
        r->paddingBits = pb;
        RuxStringClear(&r->bitString);
        return true;
    }
    // Keeps just the bits unused within the last octet, here 3 of the 11, and cuts the zero octets
    // off the string. The writer adds them back.
    r->paddingBits = pb % 8;
    return AssignRange(&r->bitString, buffer, position, end - wholeOctets);
}

// ---- FIR (PSFB 4) and TSTR/TSTA (PSFB 5, 6): 8-octet entries, at least one ----
// |                              SSRC                             |
// | Seq nr.       |    Reserved (FIR) / zeros and index (TSTx)    |

template <typename Entry>
bool ReadEntry(const RuxString* buffer, size_t* position, size_t end, Entry* e)
{
    // The second word holds the sequence number in its top 8 bits and, for TSTR and TSTA, the
    // index in its low 5: 0x07000003 is sequence 7, index 3. The bits between are ignored.
    uint32_t word = 0;
    if (!RuxStringReadUint32(buffer, position, end, &e->ssrc) ||
        !RuxStringReadUint32(buffer, position, end, &word))
        return false;
    e->seqNr = static_cast<uint8_t>(word >> 24);
    // The condition has to be if constexpr: for FIR the branch is discarded at compile time, so
    // its entry type needs no index member.
    if constexpr (!std::is_same_v<Entry, RuxRtcpPsfbFirEntry>)
        e->index = static_cast<uint8_t>(word & 0x1F);
    return true;
}

template <typename Entry>
uint32_t SecondWord(const Entry* e)
{
    // The reverse of ReadEntry. Unused bits go out as zero, and the index is cut to 5 bits so that
    // it cannot reach them.
    uint32_t word = static_cast<uint32_t>(e->seqNr) << 24;
    if constexpr (!std::is_same_v<Entry, RuxRtcpPsfbFirEntry>)
        word |= e->index & 0x1Fu;
    return word;
}

template <typename Entry, typename I>
bool ReadEntries(RuxVectorT<Entry, I>* entries, const RuxString* buffer, size_t position,
                 size_t end)
{
    // At least one whole entry is required. The first test must precede the subtraction, which is
    // unsigned and would wrap if position were past end.
    if (position >= end || (end - position) % 8 != 0)
        return false;
    // Runs after the length check, so a body of the wrong length leaves the entries already in the
    // record untouched.
    RuxVectorClear(entries);
    while (position < end)
    {
        Entry e{};
        if (!ReadEntry(buffer, &position, end, &e) || !RuxVectorPushBack(entries, &e))
            return false;
    }
    return true;
}

template <typename Entry, typename I>
bool WriteEntries(const RuxVectorT<Entry, I>* entries, RuxString* out)
{
    // Stops at the first append that fails; entries appended before it stay in out.
    for (const Entry* e = entries->begin; e != entries->end; ++e)
        if (!RuxStringAppendUint32(e->ssrc, out) || !RuxStringAppendUint32(SecondWord(e), out))
            return false;
    return true;
}

// One set of operations for the three entry messages; Member selects the record in the union.
template <typename Record, Record RuxRtcpPsfb::*Member, uint32_t kFmt>
struct EntryMessage
{
    // Of turns the member pointer into the right record of the union, so the functions below need
    // no knowledge of which message they serve.
    static Record* Of(RuxRtcpSubpacket* s) { return &(s->psfb.*Member); }
    static const Record* Of(const RuxRtcpSubpacket* s) { return &(s->psfb.*Member); }
    static void ConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
    {
        // The FMT comes from the template argument, and the empty vector is then tied to the
        // allocator that later entries will use.
        ConstructCommon(s, RUX_RTCP_PSFB, kFmt);
        RuxVectorConstructDefault(&Of(s)->entries, allocator);
    }
    static void Destruct(RuxRtcpSubpacket* s) { RuxVectorDestruct(&Of(s)->entries); }
    static RuxRtcpSubpacket* Assign(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
    {
        // The vector is the part that can fail, so it is assigned before the SSRCs.
        if (!RuxVectorAssign(&Of(d)->entries, &Of(s)->entries))
            return nullptr;
        CopyCommon(d, s);
        return d;
    }
    static RuxAllocator* GetAllocator(const RuxRtcpSubpacket* s)
    {
        return RuxVectorGetAllocator(&Of(s)->entries);
    }
    static size_t GetPacketLength(const RuxRtcpSubpacket* s)
    {
        return kFeedbackHeaderSize + 8 * RuxVectorSize(&Of(s)->entries);
    }
    static bool WritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
    {
        // A TSTR names no media source; FIR and TSTA carry the stored one.
        const uint32_t media = kFmt == RUX_RTCP_PSFB_TSTR ? 0 : CommonOf(s)->mediaSsrc;
        // The order of the three conditions matters: an empty list is refused before the header is
        // appended, and entries follow only a header that was written.
        return !RuxVectorEmpty(&Of(s)->entries) &&
               WriteFeedbackHeader(s, out, padding, GetPacketLength(s), media) &&
               WriteEntries(&Of(s)->entries, out);
    }
    static bool AssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                 size_t end, uint32_t packetType, uint32_t count)
    {
        RUX_ASSERT(packetType == RUX_RTCP_PSFB && count == kFmt);
        size_t position = begin;
        if (!ReadSsrcs(s, buffer, &position, end))
            return false;
        // The message is still parsed, and the SSRC stays in the record. WritePacket sends 0 in
        // its place.
        if (kFmt == RUX_RTCP_PSFB_TSTR && CommonOf(s)->mediaSsrc != 0)
            RUX_LOG_LIMITED(RUX_LOG_WARNING, Feedback(), "%s",
                            "Non-zero SSRC of media source in RTCP TSTR message");
        return ReadEntries(&Of(s)->entries, buffer, position, end);
    }
};
// Record type, union member and FMT must belong to the same message in each of these: the member
// decides which storage is used, the FMT what is stored and sent.
typedef EntryMessage<RuxRtcpPsfbFir, &RuxRtcpPsfb::fir, RUX_RTCP_PSFB_FIR> Fir;
typedef EntryMessage<RuxRtcpPsfbTstr, &RuxRtcpPsfb::tstr, RUX_RTCP_PSFB_TSTR> Tstr;
typedef EntryMessage<RuxRtcpPsfbTsta, &RuxRtcpPsfb::tsta, RUX_RTCP_PSFB_TSTA> Tsta;

// Gives the static functions the prefixed names that the table entries use, in the same way as the
// alias macro for opaque feedback.
#define RUX_RTCP_ENTRY_MESSAGE_NAMES_(Kind, T)                 \
    constexpr auto Kind##ConstructEmpty = T::ConstructEmpty;   \
    constexpr auto Kind##DestructWrap = T::Destruct;           \
    constexpr auto Kind##AssignWrap = T::Assign;               \
    constexpr auto Kind##GetAllocatorWrap = T::GetAllocator;   \
    constexpr auto Kind##WritePacket = T::WritePacket;         \
    constexpr auto Kind##GetPacketLength = T::GetPacketLength; \
    constexpr auto Kind##AssignFromBuffer = T::AssignFromBuffer
RUX_RTCP_ENTRY_MESSAGE_NAMES_(RuxRtcpPsfbFir, Fir);
RUX_RTCP_ENTRY_MESSAGE_NAMES_(RuxRtcpPsfbTstr, Tstr);
RUX_RTCP_ENTRY_MESSAGE_NAMES_(RuxRtcpPsfbTsta, Tsta);

// ---- Application-layer feedback (PSFB 15): "Nb", AFB type, then the type's fields ----
// |      'N'      |      'b'      |           AFB type            |

bool ReadAfbMarker(const RuxString* buffer, size_t* position, size_t end, uint16_t afbType)
{
    // Moves position past four octets, the marker and the type. Both must match, so a parser
    // cannot take over a body of another AFB type even if it is called for one.
    uint16_t marker = 0;
    uint16_t type = 0;
    return RuxStringReadUint16(buffer, position, end, &marker) && marker == 0x4E62 &&
           RuxStringReadUint16(buffer, position, end, &type) && type == afbType;
}

bool WriteAfbMarker(RuxString* out, uint16_t afbType)
{
    return RuxStringAppendUint16(0x4E62, out) && RuxStringAppendUint16(afbType, out);
}

void RuxRtcpPsfbAfbUnknownConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpPsfbAfbUnknownConstruct(&s->psfb.afb.unk, allocator);
}
void RuxRtcpPsfbAfbUnknownDestructWrap(RuxRtcpSubpacket* s)
{
    RuxStringDestruct(&s->psfb.afb.unk.data);
}
RuxRtcpSubpacket* RuxRtcpPsfbAfbUnknownAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    // The string holds the whole FCI, so copying it copies any marker and type number inside it.
    if (!RuxStringAssign(&d->psfb.afb.unk.data, &s->psfb.afb.unk.data))
        return nullptr;
    CopyCommon(d, s);
    // The AFB type lies behind the four common words and would otherwise keep its old value.
    d->psfb.afb.unk.afbType = RUX_RTCP_PSFB_AFB_unknown;
    return d;
}
RuxAllocator* RuxRtcpPsfbAfbUnknownGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxStringGetAllocator(&s->psfb.afb.unk.data);
}
size_t RuxRtcpPsfbAfbUnknownGetPacketLength(const RuxRtcpSubpacket* s)
{
    return kFeedbackHeaderSize + RuxStringLength(&s->psfb.afb.unk.data);
}
bool RuxRtcpPsfbAfbUnknownWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    // No marker is written here. If the received message had one, it is still at the front of data
    // and goes out with it.
    return WriteFeedbackHeader(s, out, padding, RuxRtcpPsfbAfbUnknownGetPacketLength(s),
                               s->psfb.afb.unk.mediaSsrc) &&
           AppendBytes(out, &s->psfb.afb.unk.data);
}
bool RuxRtcpPsfbAfbUnknownAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer,
                                           size_t begin, size_t end, uint32_t packetType,
                                           uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_PSFB && count == RUX_RTCP_PSFB_AFB);
    size_t position = begin;
    // The record says unknown even if the body carried an unlisted type such as 7. That number
    // survives only inside data, where the writer finds it.
    s->psfb.afb.unk.afbType = RUX_RTCP_PSFB_AFB_unknown;
    return ReadSsrcs(s, buffer, &position, end) &&
           AssignRange(&s->psfb.afb.unk.data, buffer, position, end);
}

void RuxRtcpPsfbAfbAbafbConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator*)
{
    RuxRtcpPsfbAfbAbafbConstruct(&s->psfb.afb.abafb);
}
constexpr auto RuxRtcpPsfbAfbAbafbDestructWrap = NothingToDestruct;
RuxRtcpSubpacket* RuxRtcpPsfbAfbAbafbAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    d->psfb.afb.abafb = s->psfb.afb.abafb;
    return d;
}
constexpr auto RuxRtcpPsfbAfbAbafbGetAllocatorWrap = NoAllocator;
size_t RuxRtcpPsfbAfbAbafbGetPacketLength(const RuxRtcpSubpacket*)
{
    // Feedback header, four octets of marker and type, and seven words: 12 + 4 + 28.
    return 44;
}
bool RuxRtcpPsfbAfbAbafbWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxRtcpPsfbAfbAbafb* a = &s->psfb.afb.abafb;
    // A zero is reported but still sent. The plain constructor sets 1000000, so the warning means
    // that a caller stored the zero.
    if (a->averageArrivalDifference == 0)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Feedback(),
                     "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet.");
    // The field order here must match the parser below. The signed delay difference goes out as
    // its 32-bit pattern, so -5 is sent as 0xFFFFFFFB.
    return WriteFeedbackHeader(s, out, padding, 44, a->mediaSsrc) &&
           WriteAfbMarker(out, RUX_RTCP_PSFB_AFB_ABAFB) &&
           RuxStringAppendUint32(a->timestamp, out) &&
           RuxStringAppendUint32(DelayOf(&a->delay), out) && RuxStringAppendUint32(a->rate, out) &&
           RuxStringAppendUint32(a->loss, out) && RuxStringAppendUint32(a->abaRate, out) &&
           RuxStringAppendUint32(static_cast<uint32_t>(a->averageDelayDifference), out) &&
           RuxStringAppendUint32(a->averageArrivalDifference, out);
}
bool RuxRtcpPsfbAfbAbafbAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                         size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_PSFB && count == RUX_RTCP_PSFB_AFB);
    RuxRtcpPsfbAfbAbafb* a = &s->psfb.afb.abafb;
    size_t position = begin;
    uint32_t delayDifference = 0;
    // As in the RTPFB form, this makes later reads use the parsed delay and not a clock reference
    // left in the record.
    a->delay.isTimeReference = false;
    // The conditions run in wire order and stop at the first that fails, so fields before that
    // point may already hold new values. Octets after the last field are not examined.
    if (!ReadSsrcs(s, buffer, &position, end) ||
        !ReadAfbMarker(buffer, &position, end, RUX_RTCP_PSFB_AFB_ABAFB) ||
        !RuxStringReadUint32(buffer, &position, end, &a->timestamp) ||
        !RuxStringReadUint32(buffer, &position, end, &a->delay.value) ||
        !RuxStringReadUint32(buffer, &position, end, &a->rate) ||
        !RuxStringReadUint32(buffer, &position, end, &a->loss) ||
        !RuxStringReadUint32(buffer, &position, end, &a->abaRate) ||
        !RuxStringReadUint32(buffer, &position, end, &delayDifference) ||
        !RuxStringReadUint32(buffer, &position, end, &a->averageArrivalDifference))
        return false;
    // Turns the unsigned word back into the signed difference: 0xFFFFFFFB becomes -5.
    a->averageDelayDifference = static_cast<int32_t>(delayDifference);
    return true;
}

void RuxRtcpPsfbAfbAlbrConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator*)
{
    RuxRtcpPsfbAfbAlbrConstruct(&s->psfb.afb.albr);
}
constexpr auto RuxRtcpPsfbAfbAlbrDestructWrap = NothingToDestruct;
RuxRtcpSubpacket* RuxRtcpPsfbAfbAlbrAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    d->psfb.afb.albr = s->psfb.afb.albr;
    return d;
}
constexpr auto RuxRtcpPsfbAfbAlbrGetAllocatorWrap = NoAllocator;
size_t RuxRtcpPsfbAfbAlbrGetPacketLength(const RuxRtcpSubpacket*)
{
    // Feedback header, marker and type, and one word of bitrate: 12 + 4 + 4.
    return 20;
}
bool RuxRtcpPsfbAfbAlbrWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    return WriteFeedbackHeader(s, out, padding, 20, s->psfb.afb.albr.mediaSsrc) &&
           WriteAfbMarker(out, RUX_RTCP_PSFB_AFB_ALBR) &&
           RuxStringAppendUint32(s->psfb.afb.albr.bitrate, out);
}
bool RuxRtcpPsfbAfbAlbrAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                        size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_PSFB && count == RUX_RTCP_PSFB_AFB);
    size_t position = begin;
    // The marker and type are checked again although they already selected this kind, which also
    // moves position on to the bitrate.
    return ReadSsrcs(s, buffer, &position, end) &&
           ReadAfbMarker(buffer, &position, end, RUX_RTCP_PSFB_AFB_ALBR) &&
           RuxStringReadUint32(buffer, &position, end, &s->psfb.afb.albr.bitrate);
}

// ---- Tables and the forwarding levels ----

const RuxRtcpSubpacketFunctions kRtpfbUnknown = RUX_RTCP_KIND_ENTRY_(0, RuxRtcpRtpfbUnknown);
const RuxRtcpSubpacketFunctions kRtpfbNack =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_RTPFB_NACK, RuxRtcpRtpfbNack);
const RuxRtcpSubpacketFunctions kRtpfbTmmbr =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_RTPFB_TMMBR, RuxRtcpRtpfbTmmbr);
const RuxRtcpSubpacketFunctions kRtpfbTmmbn =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_RTPFB_TMMBN, RuxRtcpRtpfbTmmbn);
const RuxRtcpSubpacketFunctions kRtpfbAbafb =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_RTPFB_ABAFB, RuxRtcpRtpfbAbafb);
// Unknown kinds carry the value 0 because one entry serves many values; Lookup does not compare it
// with the value asked for.
const RuxRtcpSubpacketFunctions kPsfbUnknown = RUX_RTCP_KIND_ENTRY_(0, RuxRtcpPsfbUnknown);
const RuxRtcpSubpacketFunctions kPsfbPli = RUX_RTCP_KIND_ENTRY_(RUX_RTCP_PSFB_PLI, RuxRtcpPsfbPli);
const RuxRtcpSubpacketFunctions kPsfbSli = RUX_RTCP_KIND_ENTRY_(RUX_RTCP_PSFB_SLI, RuxRtcpPsfbSli);
const RuxRtcpSubpacketFunctions kPsfbRpsi =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_PSFB_RPSI, RuxRtcpPsfbRpsi);
const RuxRtcpSubpacketFunctions kPsfbFir = RUX_RTCP_KIND_ENTRY_(RUX_RTCP_PSFB_FIR, RuxRtcpPsfbFir);
const RuxRtcpSubpacketFunctions kPsfbTstr =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_PSFB_TSTR, RuxRtcpPsfbTstr);
const RuxRtcpSubpacketFunctions kPsfbTsta =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_PSFB_TSTA, RuxRtcpPsfbTsta);
const RuxRtcpSubpacketFunctions kAfbUnknown = RUX_RTCP_KIND_ENTRY_(0, RuxRtcpPsfbAfbUnknown);
const RuxRtcpSubpacketFunctions kAfbAbafb =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_PSFB_AFB_ABAFB, RuxRtcpPsfbAfbAbafb);
const RuxRtcpSubpacketFunctions kAfbAlbr =
    RUX_RTCP_KIND_ENTRY_(RUX_RTCP_PSFB_AFB_ALBR, RuxRtcpPsfbAfbAlbr);

// Indexed by FMT - 1 (RTPFB 1..30, PSFB 1..15) and AFB type - 1; holes are unknown.
const RuxRtcpSubpacketFunctions* const kRtpfbTable[30] = {
    &kRtpfbNack, &kRtpfbTmmbr, &kRtpfbTmmbn, nullptr, nullptr, nullptr,      nullptr, nullptr,
    nullptr,     nullptr,      nullptr,      nullptr, nullptr, nullptr,      nullptr, nullptr,
    nullptr,     nullptr,      nullptr,      nullptr, nullptr, nullptr,      nullptr, nullptr,
    nullptr,     nullptr,      nullptr,      nullptr, nullptr, &kRtpfbAbafb,
};
// The order must follow the type numbers, with ABAFB as 1 and ALBR as 2. The assertion in Lookup
// catches an entry in the wrong slot.
const RuxRtcpSubpacketFunctions* const kAfbTable[2] = {&kAfbAbafb, &kAfbAlbr};

const RuxRtcpSubpacketFunctions* Lookup(const RuxRtcpSubpacketFunctions* const* table, size_t size,
                                        const RuxRtcpSubpacketFunctions* unknown, uint32_t value)
{
    // Zero, values beyond the table and holes all give the opaque kind, so the result is never
    // null and callers use it at once. Testing for 0 first keeps value - 1 from wrapping. FMT 30
    // reads slot 29, while FMT 31 is past the end.
    if (value < 1 || value > size || !table[value - 1])
        return unknown;
    RUX_ASSERT(table[value - 1]->value == value);
    return table[value - 1];
}

// One level of selection below the packet type: how a record and a received body name their
// kind, and the opaque record a failed re-construction falls back to.
struct Level
{
    // Must return an entry for any value, since the forwarding functions call through the result
    // without a check.
    const RuxRtcpSubpacketFunctions* (*byValue)(uint32_t value);
    // Reads the kind from a record that already exists.
    uint32_t (*recordValue)(const RuxRtcpSubpacket* record);
    // Reads the kind from received data before any record is built. The FMT levels need only
    // count, the AFB level only the octets.
    uint32_t (*bodyValue)(const RuxString* buffer, size_t begin, size_t end, uint32_t count);
    // Has to agree with the holes in the table behind byValue, because SameKind decides from it
    // whether two records share their operations.
    bool (*isUnknown)(uint32_t value);
    // Has no way to report failure, as it runs when an allocation has already failed.
    void (*constructOpaque)(RuxRtcpSubpacket* record, RuxAllocator* allocator);
};

// Two different unknown values count as one kind because the same opaque operations serve both. A
// record of FMT 7 can thus take over FMT 9 in place, without being destructed.
template <const Level* L>
bool SameKind(uint32_t a, uint32_t b)
{
    return a == b || (L->isUnknown(a) && L->isUnknown(b));
}

// Picks the operations by what the record says about itself, so its type fields must be valid
// before it is destructed, copied or written.
template <const Level* L>
const RuxRtcpSubpacketFunctions* KindOf(const RuxRtcpSubpacket* record)
{
    return L->byValue(L->recordValue(record));
}

// Implements the table operations by passing each call to the kind selected at level L. The level
// is a template argument because table entries are plain function pointers and have no room for
// extra context.
template <const Level* L>
struct Forward
{
    static RuxRtcpSubpacket* ConstructCopyAllocator(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s,
                                                    RuxAllocator* allocator)
    {
        return KindOf<L>(s)->constructCopyAllocator(d, s, allocator);
    }
    static void Destruct(RuxRtcpSubpacket* s) { KindOf<L>(s)->destruct(s); }
    static RuxRtcpSubpacket* Assign(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
    {
        // With equal kinds the target keeps its storage, and the kind's own assign deals with
        // failure.
        if (SameKind<L>(L->recordValue(d), L->recordValue(s)))
            return KindOf<L>(s)->assign(d, s);
        // The allocator has to be fetched before Destruct, which ends the life of the string or
        // vector that knows it. If neither kind owns memory, as with NACK and PLI, it stays null
        // and none is needed.
        RuxAllocator* allocator = KindOf<L>(d)->getAllocator(d);
        if (!allocator)
            allocator = KindOf<L>(s)->getAllocator(s);
        Destruct(d);
        // The kind changes here, so the target is rebuilt as a copy of the source.
        if (KindOf<L>(s)->constructCopyAllocator(d, s, allocator))
            return d;
        // The old content is gone and the copy failed. An empty opaque record leaves the target in
        // a state its owner can still destruct or assign to.
        L->constructOpaque(d, allocator);
        return nullptr;
    }
    static RuxAllocator* GetAllocator(const RuxRtcpSubpacket* s)
    {
        return KindOf<L>(s)->getAllocator(s);
    }
    static bool WritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
    {
        return KindOf<L>(s)->writePacket(s, out, padding);
    }
    static size_t GetPacketLength(const RuxRtcpSubpacket* s)
    {
        return KindOf<L>(s)->getPacketLength(s);
    }
    static bool ConstructFromBuffer(RuxRtcpSubpacket* storage, const RuxString* buffer,
                                    size_t begin, size_t end, uint32_t packetType, uint32_t count,
                                    RuxAllocator* allocator)
    {
        // The storage holds no record yet, so the kind must come from the body. For PSFB FMT 15
        // the chosen entry forwards once more, by AFB type.
        return L->byValue(L->bodyValue(buffer, begin, end, count))
            ->constructFromBuffer(storage, buffer, begin, end, packetType, count, allocator);
    }
    static bool AssignFromBuffer(RuxRtcpSubpacket* record, const RuxString* buffer, size_t begin,
                                 size_t end, uint32_t packetType, uint32_t count)
    {
        RUX_ASSERT(packetType == record->type);
        const uint32_t value = L->bodyValue(buffer, begin, end, count);
        // A body of the same kind is parsed into the existing record, reusing its string or
        // vector.
        if (SameKind<L>(L->recordValue(record), value))
            return L->byValue(value)->assignFromBuffer(record, buffer, begin, end, packetType,
                                                       count);
        // For a new kind the old one must release its memory while its type fields still name it;
        // the constructor below overwrites them.
        Destruct(record);
        // The new record takes the buffer's allocator, because a kind such as NACK has none to
        // hand on.
        return L->byValue(value)->constructFromBuffer(record, buffer, begin, end, packetType, count,
                                                      RuxStringGetAllocator(buffer));
    }
};

template <const Level* L>
constexpr RuxRtcpSubpacketFunctions ForwardingEntry(uint32_t value)
{
    // Filled by position, so the order must follow the members of RuxRtcpSubpacketFunctions.
    return {value,
            Forward<L>::ConstructCopyAllocator,
            Forward<L>::Destruct,
            Forward<L>::Assign,
            Forward<L>::GetAllocator,
            Forward<L>::WritePacket,
            Forward<L>::GetPacketLength,
            Forward<L>::ConstructFromBuffer,
            Forward<L>::AssignFromBuffer};
}

uint32_t FmtOf(const RuxRtcpSubpacket* record)
{
    return CommonOf(record)->fmt;
}
// For RTPFB and PSFB the FMT arrives in the count field of the RTCP header, so the body is not
// looked at.
uint32_t CountAsValue(const RuxString*, size_t, size_t, uint32_t count)
{
    return count;
}
// Goes through the unknown view whatever the AFB type is, which requires every AFB record to keep
// afbType in the same place.
uint32_t AfbTypeOf(const RuxRtcpSubpacket* record)
{
    return record->psfb.afb.unk.afbType;
}
uint32_t AfbTypeOfBody(const RuxString* buffer, size_t begin, size_t end, uint32_t)
{
    return AfbBufferGetAfbType(buffer, begin, end);
}

const RuxRtcpSubpacketFunctions* GetRtpfbFunctionsByType(uint32_t fmt)
{
    return Lookup(kRtpfbTable, 30, &kRtpfbUnknown, fmt);
}
// Declared early to break a circle: the PSFB level names this function, whose table holds the AFB
// entry and can only be defined further down.
const RuxRtcpSubpacketFunctions* GetPsfbFunctionsByType(uint32_t fmt);
const RuxRtcpSubpacketFunctions* GetPsfbAfbFunctionsByType(uint32_t afbType)
{
    return Lookup(kAfbTable, 2, &kAfbUnknown, afbType);
}

// The levels are constexpr objects with static storage so that their addresses can serve as
// template arguments.
constexpr Level kRtpfbLevel{GetRtpfbFunctionsByType, FmtOf, CountAsValue,
                            RuxRtcpRtpfbFeedbackMessageIsUnknown,
                            UnknownFbConstructEmpty<RUX_RTCP_RTPFB>};
constexpr Level kPsfbLevel{GetPsfbFunctionsByType, FmtOf, CountAsValue,
                           RuxRtcpPsfbFeedbackMessageIsUnknown,
                           UnknownFbConstructEmpty<RUX_RTCP_PSFB>};
// The fallback here is the unknown AFB record and not the unknown PSFB one, so a failed assignment
// still leaves a record of FMT 15.
constexpr Level kAfbLevel{GetPsfbAfbFunctionsByType, AfbTypeOf, AfbTypeOfBody,
                          RuxRtcpPsfbAfbTypeIsUnknown, RuxRtcpPsfbAfbUnknownConstructEmpty};

// FMT 15 is not a final kind but a second forwarding step. Writing an ALBR record goes from the
// PSFB entry by fmt 15 to this one, then by afbType 2 to kAfbAlbr.
const RuxRtcpSubpacketFunctions kPsfbAfb = ForwardingEntry<&kAfbLevel>(RUX_RTCP_PSFB_AFB);
const RuxRtcpSubpacketFunctions* const kPsfbTable[15] = {
    &kPsfbPli, &kPsfbSli, &kPsfbRpsi, &kPsfbFir, &kPsfbTstr, &kPsfbTsta, nullptr,   nullptr,
    nullptr,   nullptr,   nullptr,    nullptr,   nullptr,    nullptr,    &kPsfbAfb,
};

const RuxRtcpSubpacketFunctions* GetPsfbFunctionsByType(uint32_t fmt)
{
    return Lookup(kPsfbTable, 15, &kPsfbUnknown, fmt);
}
}  // namespace

// The entries for the two packet types, where forwarding starts: each looks at the FMT and passes
// the call down.
const RuxRtcpSubpacketFunctions rux::rtcp::kRtpfbFunctions =
    ForwardingEntry<&kRtpfbLevel>(RUX_RTCP_RTPFB);
const RuxRtcpSubpacketFunctions rux::rtcp::kPsfbFunctions =
    ForwardingEntry<&kPsfbLevel>(RUX_RTCP_PSFB);

// ---- Public operations ----

bool RuxRtcpRtpfbFeedbackMessageIsUnknown(uint32_t fmt)
{
    // Must list the same FMTs as kRtpfbTable. If a kind were added to the table alone, SameKind
    // would treat it as equal to any unknown one and run the wrong operations on its record.
    return !(fmt == 1 || fmt == 2 || fmt == 3 || fmt == 30);
}
bool RuxRtcpPsfbFeedbackMessageIsUnknown(uint32_t fmt)
{
    // Has to change together with kPsfbTable, for the same reason. FMT 15 counts as known even
    // when its AFB type is not.
    return !((fmt >= 1 && fmt <= 6) || fmt == 15);
}
bool RuxRtcpPsfbAfbTypeIsUnknown(uint32_t afbType)
{
    // The partner of kAfbTable; 0, the value stored for unknown records, is itself unknown.
    return !(afbType == 1 || afbType == 2);
}

uint16_t AfbBufferGetAfbType(const RuxString* buffer, size_t begin, size_t end)
{
    // Twelve octets reach from the sender SSRC to the end of the AFB type. Testing begin > end
    // first keeps the unsigned subtraction from wrapping.
    if (end > RuxStringLength(buffer) || begin > end || end - begin < 12)
        return RUX_RTCP_PSFB_AFB_unknown;
    const char* body = RuxStringData(buffer) + begin;
    // The body starts with 8 octets of SSRCs, so the marker is at 8 and 9 and the type at 10 and
    // 11. Feedback without the marker is treated as opaque.
    if (body[8] != 'N' || body[9] != 'b')
        return RUX_RTCP_PSFB_AFB_unknown;
    // The number is returned as sent, listed or not: octets 00 02 give 2, and 00 07 gives 7, which
    // Lookup turns into the unknown kind.
    return RuxReadUint16BigEndian(reinterpret_cast<const uint8_t*>(body + 10));
}

// Defines a checked accessor that returns a pointer into the same record, not a copy. The
// condition is evaluated inside the function, so it can use the parameter name record.
#define RUX_RTCP_FB_VIEW_(Union, Name, Record, member, condition) \
    Record* Union##Get##Name(Union* record)                       \
    {                                                             \
        RUX_ASSERT(condition);                                    \
        return &record->member;                                   \
    }
// The numbers in these conditions are FMTs and AFB types and have to stay in step with the
// dispatch tables.
RUX_RTCP_FB_VIEW_(RuxRtcpRtpfb, Nack, RuxRtcpRtpfbNack, nack, record->unk.fmt == 1)
RUX_RTCP_FB_VIEW_(RuxRtcpRtpfb, Tmmbr, RuxRtcpRtpfbTmmbr, tmmbr, record->unk.fmt == 2)
RUX_RTCP_FB_VIEW_(RuxRtcpRtpfb, Tmmbn, RuxRtcpRtpfbTmmbn, tmmbn, record->unk.fmt == 3)
RUX_RTCP_FB_VIEW_(RuxRtcpRtpfb, Abafb, RuxRtcpRtpfbAbafb, abafb, record->unk.fmt == 30)
RUX_RTCP_FB_VIEW_(RuxRtcpRtpfb, Unknown, RuxRtcpRtpfbUnknown, unk,
                  RuxRtcpRtpfbFeedbackMessageIsUnknown(record->unk.fmt))
RUX_RTCP_FB_VIEW_(RuxRtcpPsfb, Pli, RuxRtcpPsfbPli, pli, record->unk.fmt == 1)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfb, Sli, RuxRtcpPsfbSli, sli, record->unk.fmt == 2)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfb, Rpsi, RuxRtcpPsfbRpsi, rpsi, record->unk.fmt == 3)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfb, Fir, RuxRtcpPsfbFir, fir, record->unk.fmt == 4)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfb, Tstr, RuxRtcpPsfbTstr, tstr, record->unk.fmt == 5)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfb, Tsta, RuxRtcpPsfbTsta, tsta, record->unk.fmt == 6)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfb, Afb, RuxRtcpPsfbAfb, afb, record->unk.fmt == 15)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfb, Unknown, RuxRtcpPsfbUnknown, unk,
                  RuxRtcpPsfbFeedbackMessageIsUnknown(record->unk.fmt))
RUX_RTCP_FB_VIEW_(RuxRtcpPsfbAfb, Abafb, RuxRtcpPsfbAfbAbafb, abafb, record->unk.afbType == 1)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfbAfb, Albr, RuxRtcpPsfbAfbAlbr, albr, record->unk.afbType == 2)
RUX_RTCP_FB_VIEW_(RuxRtcpPsfbAfb, Unknown, RuxRtcpPsfbAfbUnknown, unk, record->unk.afbType == 0)

namespace
{
template <typename Record>
Record* Common0(Record* record, uint32_t type, uint32_t fmt)
{
    // Clears the whole record without releasing anything, so it is meant for raw storage; a string
    // or vector already living there would be lost. Callers construct their containers afterwards.
    std::memset(record, 0, sizeof *record);
    record->type = type;
    record->fmt = fmt;
    return record;
}

template <typename Record>
Record* ConstructUnknownFull(Record* record, uint32_t type, uint32_t fmt, uint32_t senderSsrc,
                             uint32_t mediaSsrc, const RuxString* data, RuxAllocator* allocator,
                             bool (*isUnknown)(uint32_t), RuxLogCategory dataCategory,
                             const char* dataText, RuxLogCategory rangeCategory,
                             const char* rangeText)
{
    // The operations for a record are chosen by its FMT. An opaque record with a known one, such
    // as 1, would later have its string handled as another kind's fields.
    if (!isUnknown(fmt))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                     "Type field for unknown feedback is actually a known type");
        return nullptr;
    }
    // RTCP lengths count 32-bit words, so data of 6 octets could not be described by the header.
    if (RuxStringLength(data) % 4 != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, dataCategory, dataText);
        return nullptr;
    }
    // The FMT field is 5 bits wide: 31 is the largest value it holds, and 32 is refused. The
    // checks up to here leave the record untouched.
    if (fmt > 31)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, rangeCategory, rangeText);
        return nullptr;
    }
    Common0(record, type, fmt);
    if (!RuxStringConstructCopy(&record->data, data))
        return nullptr;
    // The copy keeps the record's own allocator.
    if (RuxStringGetAllocator(&record->data) != allocator)
    {
        // Makes a second copy on the allocator the caller asked for, as the first one came out
        // with a different one.
        RuxString own;
        RuxStringConstructDefault(&own, allocator);
        const bool copied = RuxStringAssign(&own, data) != nullptr;
        RuxStringDestruct(&record->data);
        // A plain struct copy that hands the string's memory to the record. The local must not be
        // destructed afterwards, or the memory would be freed twice.
        record->data = own;
        // The result is looked at only after the swap, so the first copy is released on both
        // paths. On failure the new string is destructed too, and the caller has nothing to clean
        // up after a null return.
        if (!copied)
        {
            RuxStringDestruct(&record->data);
            return nullptr;
        }
    }
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    return record;
}
}  // namespace

RuxRtcpRtpfbUnknown* RuxRtcpRtpfbUnknownConstruct(RuxRtcpRtpfbUnknown* record,
                                                  RuxAllocator* allocator)
{
    // FMT 0 is a valid unknown value, so the new record is dispatched to the opaque operations.
    Common0(record, RUX_RTCP_RTPFB, 0);
    RuxStringConstructDefault(&record->data, allocator);
    return record;
}

RuxRtcpRtpfbUnknown* RuxRtcpRtpfbUnknownConstructFull(RuxRtcpRtpfbUnknown* record, uint32_t fmt,
                                                      uint32_t senderSsrc, uint32_t mediaSsrc,
                                                      const RuxString* data,
                                                      RuxAllocator* allocator)
{
    // Null is returned for a known FMT, data that is not whole words, an FMT above 31 or a failed
    // allocation.
    return ConstructUnknownFull(record, RUX_RTCP_RTPFB, fmt, senderSsrc, mediaSsrc, data, allocator,
                                RuxRtcpRtpfbFeedbackMessageIsUnknown, Rtcp(),
                                "Length of unknown subpacket data is not a multiple of 4", Rtcp(),
                                "Unknown Transport Layer Feedback type is not in the range 0 - 31");
}

RuxRtcpPsfbUnknown* RuxRtcpPsfbUnknownConstruct(RuxRtcpPsfbUnknown* record, RuxAllocator* allocator)
{
    Common0(record, RUX_RTCP_PSFB, 0);
    RuxStringConstructDefault(&record->data, allocator);
    return record;
}

RuxRtcpPsfbUnknown* RuxRtcpPsfbUnknownConstructFull(RuxRtcpPsfbUnknown* record, uint32_t fmt,
                                                    uint32_t senderSsrc, uint32_t mediaSsrc,
                                                    const RuxString* data, RuxAllocator* allocator)
{
    // The same checks as for RTPFB, but with the PSFB list of known FMTs: 7 can be built here and
    // 4 cannot.
    return ConstructUnknownFull(
        record, RUX_RTCP_PSFB, fmt, senderSsrc, mediaSsrc, data, allocator,
        RuxRtcpPsfbFeedbackMessageIsUnknown, Feedback(),
        "Length of Payload Specific Feedback data is not a multiple of 4", Feedback(),
        "Unknown Payload Specific Feedback type is not in the range 0 - 31");
}

RuxRtcpRtpfbNack* RuxRtcpRtpfbNackConstruct(RuxRtcpRtpfbNack* record)
{
    // Clearing also sets PID and BLP to 0, so nothing beyond the common words has to be
    // constructed.
    return Common0(record, RUX_RTCP_RTPFB, RUX_RTCP_RTPFB_NACK);
}

// The allocator is accepted and ignored, because the pair owns no memory. Neither this function
// nor the one it calls can fail.
RuxRtcpRtpfbNack* RuxRtcpRtpfbNackConstructFull(RuxRtcpRtpfbNack* record, uint32_t senderSsrc,
                                                uint32_t mediaSsrc, uint16_t pid, uint16_t blp,
                                                RuxAllocator*)
{
    RuxRtcpRtpfbNackConstruct(record);
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    record->pid = pid;
    record->blp = blp;
    return record;
}

RuxRtcpRtpfbTmmbr* RuxRtcpRtpfbTmmbrConstruct(RuxRtcpRtpfbTmmbr* record, RuxAllocator* allocator)
{
    Common0(record, RUX_RTCP_RTPFB, RUX_RTCP_RTPFB_TMMBR);
    // Follows the clearing, which would otherwise wipe the allocator from the vector. The list
    // starts empty, and the writer refuses it until an entry is added.
    RuxVector_RuxRtcpRtpfbTmmbrEntryConstructDefault(&record->entries, allocator);
    return record;
}

RuxRtcpRtpfbTmmbn* RuxRtcpRtpfbTmmbnConstruct(RuxRtcpRtpfbTmmbn* record)
{
    return Common0(record, RUX_RTCP_RTPFB, RUX_RTCP_RTPFB_TMMBN);
}

RuxRtcpPsfbPli* RuxRtcpPsfbPliConstruct(RuxRtcpPsfbPli* record)
{
    return Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_PLI);
}

RuxRtcpPsfbSli* RuxRtcpPsfbSliConstruct(RuxRtcpPsfbSli* record, RuxAllocator* allocator)
{
    Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_SLI);
    // Must come after Common0 for the same reason as in the other records with a container.
    RuxVector_RuxRtcpPsfbSliItemConstructDefault(&record->items, allocator);
    return record;
}

RuxRtcpPsfbRpsi* RuxRtcpPsfbRpsiConstruct(RuxRtcpPsfbRpsi* record, RuxAllocator* allocator)
{
    Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_RPSI);
    // Padding bits and payload type start at 0 from the clearing; the string needs its allocator
    // set.
    RuxStringConstructDefault(&record->bitString, allocator);
    return record;
}

RuxRtcpPsfbFir* RuxRtcpPsfbFirConstruct(RuxRtcpPsfbFir* record, RuxAllocator* allocator)
{
    // Unlike EntryMessage::ConstructEmpty, this clears the whole record, not just the common
    // words, before the vector is built.
    Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_FIR);
    RuxVector_RuxRtcpPsfbFirEntryConstructDefault(&record->entries, allocator);
    return record;
}

RuxRtcpPsfbTstr* RuxRtcpPsfbTstrConstruct(RuxRtcpPsfbTstr* record, RuxAllocator* allocator)
{
    Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_TSTR);
    RuxVector_RuxRtcpPsfbTstrEntryConstructDefault(&record->entries, allocator);
    return record;
}

RuxRtcpPsfbTsta* RuxRtcpPsfbTstaConstruct(RuxRtcpPsfbTsta* record, RuxAllocator* allocator)
{
    // The record is ready for dispatch at once, but has to be given an entry before it can be
    // written.
    Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_TSTA);
    RuxVector_RuxRtcpPsfbTstaEntryConstructDefault(&record->entries, allocator);
    return record;
}

bool RuxRtcpPsfbSliItemSetFirst(RuxRtcpPsfbSliItem* item, uint16_t first)
{
    // The wire field has 13 bits, so 8191 is the largest value. A larger one is refused and the
    // item keeps its old value, whereas the writer would silently cut it off.
    if (first > 8191)
        return false;
    item->first = first;
    return true;
}
bool RuxRtcpPsfbSliItemSetNumber(RuxRtcpPsfbSliItem* item, uint16_t number)
{
    // Shares the 13-bit limit of the first field.
    if (number > 8191)
        return false;
    item->number = number;
    return true;
}
bool RuxRtcpPsfbSliItemSetPictureId(RuxRtcpPsfbSliItem* item, uint8_t pictureId)
{
    // The picture field has the 6 bits left in the word, hence 63.
    if (pictureId > 63)
        return false;
    item->pictureId = pictureId;
    return true;
}
bool RuxRtcpPsfbRpsiSetPayloadType(RuxRtcpPsfbRpsi* record, uint8_t payloadType)
{
    // Seven bits, as the top bit of that octet is fixed at 0 on the wire.
    if (payloadType > 127)
        return false;
    record->payloadType = payloadType;
    return true;
}

size_t RuxRtcpPsfbFirEntriesSize(const RuxRtcpPsfbFir* record)
{
    return RuxVector_RuxRtcpPsfbFirEntrySize(&record->entries);
}
const RuxRtcpPsfbFirEntry* RuxRtcpPsfbFirEntriesAt(const RuxRtcpPsfbFir* record, size_t index)
{
    // The index must be below the size, so an empty list has no valid index.
    RUX_ASSERT(index < RuxRtcpPsfbFirEntriesSize(record));
    return RuxVector_RuxRtcpPsfbFirEntryAtConst(&record->entries, index);
}

// ---- Own bandwidth feedback ----

RuxRtcpRtpfbAbafb* RuxRtcpRtpfbAbafbConstruct(RuxRtcpRtpfbAbafb* record)
{
    return Common0(record, RUX_RTCP_RTPFB, RUX_RTCP_RTPFB_ABAFB);
}

RuxRtcpRtpfbAbafb* RuxRtcpRtpfbAbafbConstructFull(RuxRtcpRtpfbAbafb* record, uint32_t senderSsrc,
                                                  uint32_t timestamp, uint32_t delay, uint32_t rate,
                                                  uint32_t loss, uint32_t bandwidth)
{
    // Resets the record first, which leaves the media SSRC at 0; a caller that needs another value
    // sets it afterwards.
    RuxRtcpRtpfbAbafbConstruct(record);
    record->senderSsrc = senderSsrc;
    record->timestamp = timestamp;
    RuxRtcpRtpfbAbafbSetDelay(record, delay);
    record->rate = rate;
    record->loss = loss;
    record->bandwidth = bandwidth;
    return record;
}

RuxRtcpRtpfbAbafb* RuxRtcpRtpfbAbafbConstructFullWithTime(RuxRtcpRtpfbAbafb* record,
                                                          uint32_t senderSsrc, uint32_t timestamp,
                                                          RuxTime reference, uint32_t rate,
                                                          uint32_t loss, uint32_t bandwidth)
{
    // Builds the record with a delay of 0 and then replaces that with the reference, so the field
    // setup stays in one place.
    RuxRtcpRtpfbAbafbConstructFull(record, senderSsrc, timestamp, 0, rate, loss, bandwidth);
    RuxRtcpRtpfbAbafbSetDelayTime(record, reference);
    return record;
}

uint32_t RuxRtcpRtpfbAbafbGetDelay(const RuxRtcpRtpfbAbafb* record)
{
    // With a time reference each call measures anew, so two calls may return different values.
    return DelayOf(&record->delay);
}
void RuxRtcpRtpfbAbafbSetDelay(RuxRtcpRtpfbAbafb* record, uint32_t delay)
{
    // Replaces all three members, which also removes any earlier time reference. DelayOf then
    // returns this number unchanged.
    record->delay = {false, delay, 0};
}
void RuxRtcpRtpfbAbafbSetDelayTime(RuxRtcpRtpfbAbafb* record, RuxTime reference)
{
    // The reference has to be on the monotonic clock, because DelayOf subtracts it from the
    // current monotonic time.
    record->delay = {true, 0, reference};
}

RuxRtcpPsfbAfbAbafb* RuxRtcpPsfbAfbAbafbConstruct(RuxRtcpPsfbAfbAbafb* record)
{
    Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_AFB);
    // Both the FMT and the AFB type are needed: the first leads dispatch to the AFB level, the
    // second to this kind.
    record->afbType = RUX_RTCP_PSFB_AFB_ABAFB;
    // The one field that does not start at 0, a value the writer would warn about.
    record->averageArrivalDifference = 1000000;
    return record;
}

RuxRtcpPsfbAfbAbafb* RuxRtcpPsfbAfbAbafbConstructFull(RuxRtcpPsfbAfbAbafb* record,
                                                      uint32_t senderSsrc, uint32_t timestamp,
                                                      uint32_t delay, uint32_t rate, uint32_t loss,
                                                      uint32_t abaRate,
                                                      int32_t averageDelayDifference,
                                                      uint32_t averageArrivalDifference)
{
    RuxRtcpPsfbAfbAbafbConstruct(record);
    // The parameters replace everything the plain constructor preset, including the 1000000, so
    // passing 0 as the arrival difference brings the warning when writing.
    record->senderSsrc = senderSsrc;
    record->timestamp = timestamp;
    RuxRtcpPsfbAfbAbafbSetDelay(record, delay);
    record->rate = rate;
    record->loss = loss;
    record->abaRate = abaRate;
    record->averageDelayDifference = averageDelayDifference;
    record->averageArrivalDifference = averageArrivalDifference;
    return record;
}

RuxRtcpPsfbAfbAbafb* RuxRtcpPsfbAfbAbafbConstructFullWithTime(
    RuxRtcpPsfbAfbAbafb* record, uint32_t senderSsrc, uint32_t timestamp, RuxTime reference,
    uint32_t rate, uint32_t loss, uint32_t abaRate, int32_t averageDelayDifference,
    uint32_t averageArrivalDifference)
{
    RuxRtcpPsfbAfbAbafbConstructFull(record, senderSsrc, timestamp, 0, rate, loss, abaRate,
                                     averageDelayDifference, averageArrivalDifference);
    // Has to follow the full constructor, which stores a fixed delay of 0 and would overwrite the
    // reference.
    RuxRtcpPsfbAfbAbafbSetDelayTime(record, reference);
    return record;
}

uint32_t RuxRtcpPsfbAfbAbafbGetDelay(const RuxRtcpPsfbAfbAbafb* record)
{
    return DelayOf(&record->delay);
}
void RuxRtcpPsfbAfbAbafbSetDelay(RuxRtcpPsfbAfbAbafb* record, uint32_t delay)
{
    // Switches the record back to a fixed delay if it had a reference before.
    record->delay = {false, delay, 0};
}
void RuxRtcpPsfbAfbAbafbSetDelayTime(RuxRtcpPsfbAfbAbafb* record, RuxTime reference)
{
    record->delay = {true, 0, reference};
}

RuxRtcpPsfbAfbAlbr* RuxRtcpPsfbAfbAlbrConstruct(RuxRtcpPsfbAfbAlbr* record)
{
    Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_AFB);
    // Separates this record from the other AFB kinds, which share its packet type and FMT.
    record->afbType = RUX_RTCP_PSFB_AFB_ALBR;
    return record;
}

RuxRtcpPsfbAfbAlbr* RuxRtcpPsfbAfbAlbrConstructFull(RuxRtcpPsfbAfbAlbr* record, uint32_t senderSsrc,
                                                    uint32_t bitrate, RuxAllocator*)
{
    // The bitrate and sender are the caller's; the media SSRC stays 0. The allocator is unused, as
    // the record owns nothing.
    RuxRtcpPsfbAfbAlbrConstruct(record);
    record->senderSsrc = senderSsrc;
    record->bitrate = bitrate;
    return record;
}

RuxRtcpPsfbAfbUnknown* RuxRtcpPsfbAfbUnknownConstruct(RuxRtcpPsfbAfbUnknown* record,
                                                      RuxAllocator* allocator)
{
    Common0(record, RUX_RTCP_PSFB, RUX_RTCP_PSFB_AFB);
    // The type stays unknown for the record's life. To send a specific unlisted type, data has to
    // start with the marker and that number, since the writer adds neither.
    record->afbType = RUX_RTCP_PSFB_AFB_unknown;
    RuxStringConstructDefault(&record->data, allocator);
    return record;
}
