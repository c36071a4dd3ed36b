/*
 * Parses RTCP datagrams into typed subpackets, keeps them as a vector that serves as the compound
 * packet, and writes them back to bytes. Records share a leading type, and
 * GetSubpacketFunctionsByType turns that type into a table of functions, so the generic subpacket
 * calls dispatch to the code of the matching kind. Reading goes from RuxRtcpPacketRead through
 * ReadSubpacket, which checks header and bounds, to the kind's reader for the body; existing
 * records are refilled in place where the kinds agree. Writing asks a kind for its length first,
 * because the header carries it, and then appends the fields in wire order. The length function
 * and the writer of a kind must therefore count the same octets. A record owns its strings and
 * vectors, so a constructed record must be destructed, and its type must be right when that
 * happens.
 */
#include "RuxRtcpPacket.h"

#include <cstring>

#include "RuxLog.h"
#include "RuxRtcpPacketInternal.h"

using namespace rux::rtcp;

namespace
{
constexpr size_t kHeaderSize = 4;
// The 16-bit length field holds words minus one, so the largest subpacket is 65536 words: 0x40000
// / 4 - 1 = 65535, which just fits.
constexpr size_t kMaxSubpacketLength = 0x40000;
// Six 32-bit words, the same six that ReadReportBlocks and WriteReportBlocks move.
constexpr size_t kReportBlockSize = 24;
}  // namespace

// ---- Shared helpers ----

bool rux::rtcp::WriteSubpacketHeader(RuxString* out, bool padding, uint32_t count,
                                     uint32_t packetType, size_t length)
{
    // The count shares its octet with the version and the padding bit and has five bits there; a
    // larger value would spill into the padding bit.
    RUX_ASSERT(count < 32);
    // The length is the whole subpacket with its header, in octets. It must be a multiple of 4
    // because the division below would silently drop a remainder and misplace the next subpacket
    // for the receiver.
    RUX_ASSERT(length >= 4 && length <= kMaxSubpacketLength && length % 4 == 0);
    // 0x80 is version 2 in the top two bits. An SR with one report block and no extension is 28 +
    // 24 = 52 octets, so it gets first octet 0x81 and length field 52 / 4 - 1 = 12.
    const char first = static_cast<char>(0x80 | (padding ? 0x20 : 0) | count);
    return RuxStringAppendChar(out, first) &&
           RuxStringAppendChar(out, static_cast<char>(packetType & 0xFF)) &&
           RuxStringAppendUint16(static_cast<uint16_t>(length / 4 - 1), out);
}

// Copies the octets [begin, end) of buffer into out. Testing begin against end first keeps end -
// begin from wrapping; begin == end is accepted and stands for an empty field, such as a report
// without an extension.
bool rux::rtcp::AssignRange(RuxString* out, const RuxString* buffer, size_t begin, size_t end)
{
    if (begin > end || end > RuxStringLength(buffer))
        return false;
    return RuxStringAssignCStrLen(out, RuxStringData(buffer) + begin, end - begin) != nullptr;
}

// ---- Element operations ----

#define RUX_RTCP_UNSUPPORTED_ORDER_(T) \
    bool T##Equal(const T*, const T*)  \
    {                                  \
        RUX_ASSERT(RUX_FALSE);         \
        return false;                  \
    }                                  \
    bool T##Less(const T*, const T*)   \
    {                                  \
        RUX_ASSERT(RUX_FALSE);         \
        return false;                  \
    }

// Element functions for records that own no memory: plain struct assignment copies them and there
// is nothing to destruct. A type holding a RuxString or a vector must not use this, since two
// elements would then share one buffer; RuxRtcpSdesItem and RuxRtcpSdesChunk have their own
// functions for that reason. Equal and Less are defined but assert when called.
#define RUX_RTCP_PLAIN_ELEMENT_(T)                       \
    T* T##ConstructCopy(T* destination, const T* source) \
    {                                                    \
        *destination = *source;                          \
        return destination;                              \
    }                                                    \
    T* T##Assign(T* destination, const T* source)        \
    {                                                    \
        *destination = *source;                          \
        return destination;                              \
    }                                                    \
    void T##Destruct(T*) {}                              \
    bool T##Swap(T* a, T* b)                             \
    {                                                    \
        const T t = *a;                                  \
        *a = *b;                                         \
        *b = t;                                          \
        return true;                                     \
    }                                                    \
    RUX_RTCP_UNSUPPORTED_ORDER_(T)

RUX_RTCP_PLAIN_ELEMENT_(RuxRtcpReportBlock)
RUX_RTCP_PLAIN_ELEMENT_(RuxRtcpRtpfbTmmbrEntry)
RUX_RTCP_PLAIN_ELEMENT_(RuxRtcpPsfbSliItem)
RUX_RTCP_PLAIN_ELEMENT_(RuxRtcpPsfbFirEntry)
RUX_RTCP_PLAIN_ELEMENT_(RuxRtcpPsfbTstrEntry)
RUX_RTCP_PLAIN_ELEMENT_(RuxRtcpPsfbTstaEntry)

RuxRtcpSdesItem* RuxRtcpSdesItemConstruct(RuxRtcpSdesItem* item, RuxAllocator* allocator)
{
    item->type = 0;
    RuxStringConstructDefault(&item->value, allocator);
    return item;
}
// The value is copied first because that is the step that can fail. On nullptr the destination has
// not become an item, and its type has not been written.
RuxRtcpSdesItem* RuxRtcpSdesItemConstructCopy(RuxRtcpSdesItem* destination,
                                              const RuxRtcpSdesItem* source)
{
    if (!RuxStringConstructCopy(&destination->value, &source->value))
        return nullptr;
    destination->type = source->type;
    return destination;
}
RuxRtcpSdesItem* RuxRtcpSdesItemAssign(RuxRtcpSdesItem* destination, const RuxRtcpSdesItem* source)
{
    if (!RuxStringAssign(&destination->value, &source->value))
        return nullptr;
    destination->type = source->type;
    return destination;
}
void RuxRtcpSdesItemDestruct(RuxRtcpSdesItem* item)
{
    RuxStringDestruct(&item->value);
}
bool RuxRtcpSdesItemSwap(RuxRtcpSdesItem* a, RuxRtcpSdesItem* b)
{
    const uint32_t type = a->type;
    a->type = b->type;
    b->type = type;
    return RuxStringSwap(&a->value, &b->value);
}
RUX_RTCP_UNSUPPORTED_ORDER_(RuxRtcpSdesItem)

bool RuxRtcpSdesItemSetValueBytes(RuxRtcpSdesItem* item, const char* bytes, size_t length)
{
    // An item's length is a single octet on the wire, so 255 is the longest value that can be
    // sent. A longer one is refused before the old value is touched.
    if (length > 255)
        return false;
    return RuxStringAssignCStrLen(&item->value, bytes, length) != nullptr;
}
// The length comes from strlen, so text must be a terminated, non-null string. A value with zero
// octets inside has to go through RuxRtcpSdesItemSetValueBytes.
bool RuxRtcpSdesItemSetValue(RuxRtcpSdesItem* item, const char* text)
{
    return RuxRtcpSdesItemSetValueBytes(item, text, std::strlen(text));
}

RuxRtcpSdesChunk* RuxRtcpSdesChunkConstruct(RuxRtcpSdesChunk* chunk, RuxAllocator* allocator)
{
    chunk->ssrc = 0;
    RuxVector_RuxRtcpSdesItemConstructDefault(&chunk->items, allocator);
    return chunk;
}
RuxRtcpSdesChunk* RuxRtcpSdesChunkConstructCopy(RuxRtcpSdesChunk* destination,
                                                const RuxRtcpSdesChunk* source)
{
    if (!RuxVector_RuxRtcpSdesItemConstructCopy(&destination->items, &source->items))
        return nullptr;
    destination->ssrc = source->ssrc;
    return destination;
}
RuxRtcpSdesChunk* RuxRtcpSdesChunkAssign(RuxRtcpSdesChunk* destination,
                                         const RuxRtcpSdesChunk* source)
{
    if (!RuxVector_RuxRtcpSdesItemAssign(&destination->items, &source->items))
        return nullptr;
    destination->ssrc = source->ssrc;
    return destination;
}
void RuxRtcpSdesChunkDestruct(RuxRtcpSdesChunk* chunk)
{
    RuxVector_RuxRtcpSdesItemDestruct(&chunk->items);
}
// Member-wise; each item storage travels with its allocator, so nothing is copied.
bool RuxRtcpSdesChunkSwap(RuxRtcpSdesChunk* a, RuxRtcpSdesChunk* b)
{
    const uint32_t ssrc = a->ssrc;
    a->ssrc = b->ssrc;
    b->ssrc = ssrc;
    // A bitwise exchange of the vector structs moves ownership of their buffers. The local copy
    // must not be destructed, since the buffer it points to now belongs to b.
    const RuxVector_RuxRtcpSdesItem items = a->items;
    a->items = b->items;
    b->items = items;
    return true;
}
RUX_RTCP_UNSUPPORTED_ORDER_(RuxRtcpSdesChunk)

int32_t RuxRtcpReportBlockGetCumulativeLost(const RuxRtcpReportBlock* block)
{
    // The field is a 24-bit two's complement number kept in an unsigned word, so the sign bit is
    // 0x800000. Stored 0xFFFFFF reads as 16777215 - 16777216 = -1, which means more packets
    // arrived than were expected; 0x000002 reads as 2.
    const uint32_t v = block->cumulativeLost & 0xFFFFFF;
    return (v & 0x800000) ? static_cast<int32_t>(v) - 0x1000000 : static_cast<int32_t>(v);
}

// Clamps instead of wrapping: 9000000 is stored as 0x7FFFFF and -9000000 as 0x800000, whereas
// masking alone would turn a large loss into an unrelated number. Values in range keep their low
// 24 bits, so -1 becomes 0xFFFFFF and reads back as -1.
void RuxRtcpReportBlockSetCumulativeLost(RuxRtcpReportBlock* block, int32_t lost)
{
    if (lost < -8388608)
        block->cumulativeLost = 0x800000;
    else if (lost > 8388607)
        block->cumulativeLost = 0x7FFFFF;
    else
        block->cumulativeLost = static_cast<uint32_t>(lost) & 0xFFFFFF;
}

// ---- Unknown kind ----

namespace
{
RuxLogCategory Rtcp()
{
    return RuxRtcpGetLogCategory();
}

// The functions from here on come in sets, one set per subpacket kind, with a common prefix and
// fixed endings. RUX_RTCP_KIND_ENTRY_ is given only the type and that prefix when the tables are
// built, so the names and signatures of a set have to match those of the others.
void RuxRtcpUnknownConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpUnknownConstruct(&s->unk, allocator);
}
void RuxRtcpUnknownDestructWrap(RuxRtcpSubpacket* s)
{
    RUX_ASSERT(RuxRtcpSubpacketTypeIsUnknown(s->type));
    RuxStringDestruct(&s->unk.data);
}
// The data is assigned before the scalar fields, so a failed copy returns while type and subtype
// are still the destination's own. Type is copied too, since two different unknown types count as
// the same kind.
RuxRtcpSubpacket* RuxRtcpUnknownAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    if (!RuxStringAssign(&d->unk.data, &s->unk.data))
        return nullptr;
    d->unk.type = s->unk.type;
    d->unk.subtype = s->unk.subtype;
    return d;
}
RuxAllocator* RuxRtcpUnknownGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxStringGetAllocator(&s->unk.data);
}
// Nothing is rounded here: the data itself must be whole words. RuxRtcpUnknownConstructFull and
// RuxRtcpUnknownSetData enforce that, and a body taken from a datagram has it because the header
// counts in words.
size_t RuxRtcpUnknownGetPacketLength(const RuxRtcpSubpacket* s)
{
    return kHeaderSize + RuxStringLength(&s->unk.data);
}
bool RuxRtcpUnknownWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    return WriteSubpacketHeader(out, padding, s->unk.subtype, s->unk.type,
                                RuxRtcpUnknownGetPacketLength(s)) &&
           AppendBytes(out, &s->unk.data);
}
// Keeps the body uninterpreted, together with its type and five count bits, so that writing the
// record gives back the same subpacket without its padding bit.
bool RuxRtcpUnknownAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                    size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(RuxRtcpSubpacketTypeIsUnknown(packetType));
    s->unk.type = packetType;
    s->unk.subtype = static_cast<uint8_t>(count);
    return AssignRange(&s->unk.data, buffer, begin, end);
}

// ---- Report blocks, shared by SR and RR ----

bool ReadReportBlocks(RuxVector_RuxRtcpReportBlock* blocks, const RuxString* buffer,
                      size_t* position, size_t end, uint32_t count)
{
    // A reused record still holds the blocks of the previous datagram. Clearing comes first so
    // that a count of 0 leaves an empty list.
    RuxVector_RuxRtcpReportBlockClear(blocks);
    // The count comes from the peer's header and can claim more blocks than the body holds. The
    // bound is end: the first word that does not fit fails the read. On success position stands
    // behind the last block, where the caller picks up the extension.
    for (uint32_t i = 0; i < count; ++i)
    {
        RuxRtcpReportBlock b{};
        uint32_t lossWord = 0;
        if (!RuxStringReadUint32(buffer, position, end, &b.ssrc) ||
            !RuxStringReadUint32(buffer, position, end, &lossWord) ||
            !RuxStringReadUint32(buffer, position, end, &b.extendedHighestSeqNum) ||
            !RuxStringReadUint32(buffer, position, end, &b.jitter) ||
            !RuxStringReadUint32(buffer, position, end, &b.lsr) ||
            !RuxStringReadUint32(buffer, position, end, &b.dlsr))
            return false;
        // Fraction and cumulative loss share one word, with the fraction in the top octet.
        // 0x33000002 gives a fraction of 0x33 = 51, that is 51/256, and a cumulative loss of 2.
        b.fractionLost = static_cast<uint8_t>(lossWord >> 24);
        b.cumulativeLost = lossWord & 0xFFFFFF;
        if (!RuxVector_RuxRtcpReportBlockPushBack(blocks, &b))
            return false;
    }
    return true;
}

bool WriteReportBlocks(const RuxVector_RuxRtcpReportBlock* blocks, RuxString* out)
{
    for (const RuxRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b)
    {
        // Masking the cumulative loss keeps any higher bits of a directly assigned field from
        // running into the fraction's octet.
        const uint32_t lossWord =
            (static_cast<uint32_t>(b->fractionLost) << 24) | (b->cumulativeLost & 0xFFFFFF);
        if (!RuxStringAppendUint32(b->ssrc, out) || !RuxStringAppendUint32(lossWord, out) ||
            !RuxStringAppendUint32(b->extendedHighestSeqNum, out) ||
            !RuxStringAppendUint32(b->jitter, out) || !RuxStringAppendUint32(b->lsr, out) ||
            !RuxStringAppendUint32(b->dlsr, out))
            return false;
    }
    return true;
}

// ---- SR ----
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|    RC   |   PT=SR=200   |             length            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                         SSRC of sender                        |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |              NTP timestamp, most significant word             |
// |             NTP timestamp, least significant word             |
// |                         RTP timestamp                         |
// |                     sender's packet count                     |
// |                      sender's octet count                     |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// | report blocks (24 octets each): SSRC_n, fraction lost (8),    |
// | cumulative lost (24), ext. highest seq, jitter, LSR, DLSR     |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                  profile-specific extensions                  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

void RuxRtcpSrConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpSrConstruct(&s->sr, allocator);
}
void RuxRtcpSrDestructWrap(RuxRtcpSubpacket* s)
{
    RUX_ASSERT(s->type == RUX_RTCP_SR);
    RuxVector_RuxRtcpReportBlockDestruct(&s->sr.reportBlocks);
    RuxStringDestruct(&s->sr.extension);
}
// The scalar fields are copied after both buffers. If the extension cannot be copied, the
// destination may already hold the new report blocks beside its old scalars, so on nullptr its
// contents should not be used, only destructed or assigned again.
RuxRtcpSubpacket* RuxRtcpSrAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    RUX_ASSERT(d->type == RUX_RTCP_SR && s->type == RUX_RTCP_SR);
    if (!RuxVector_RuxRtcpReportBlockAssign(&d->sr.reportBlocks, &s->sr.reportBlocks) ||
        !RuxStringAssign(&d->sr.extension, &s->sr.extension))
        return nullptr;
    d->sr.ssrc = s->sr.ssrc;
    d->sr.ntpTimestamp = s->sr.ntpTimestamp;
    d->sr.rtpTimestamp = s->sr.rtpTimestamp;
    d->sr.packetCount = s->sr.packetCount;
    d->sr.octetCount = s->sr.octetCount;
    return d;
}
// Report blocks and extension are constructed with one allocator, so asking either of them would
// do.
RuxAllocator* RuxRtcpSrGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxVector_RuxRtcpReportBlockGetAllocator(&s->sr.reportBlocks);
}
// The 28 octets are the 4 of the header, 4 of SSRC, 8 of NTP timestamp and 4 each for RTP
// timestamp, packet count and octet count. Two report blocks and no extension give 28 + 48 = 76.
// The extension is added unrounded, which relies on its being whole words.
size_t RuxRtcpSrGetPacketLength(const RuxRtcpSubpacket* s)
{
    return 28 + kReportBlockSize * RuxVector_RuxRtcpReportBlockSize(&s->sr.reportBlocks) +
           RuxStringLength(&s->sr.extension);
}
bool RuxRtcpSrWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxRtcpSr* sr = &s->sr;
    return WriteSubpacketHeader(
               out, padding,
               static_cast<uint32_t>(RuxVector_RuxRtcpReportBlockSize(&sr->reportBlocks)),
               RUX_RTCP_SR, RuxRtcpSrGetPacketLength(s)) &&
           RuxStringAppendUint32(sr->ssrc, out) &&
           RuxStringAppendUint32(static_cast<uint32_t>(sr->ntpTimestamp >> 32), out) &&
           RuxStringAppendUint32(static_cast<uint32_t>(sr->ntpTimestamp), out) &&
           RuxStringAppendUint32(sr->rtpTimestamp, out) &&
           RuxStringAppendUint32(sr->packetCount, out) &&
           RuxStringAppendUint32(sr->octetCount, out) &&
           WriteReportBlocks(&sr->reportBlocks, out) && AppendBytes(out, &sr->extension);
}
// Reads the fixed fields, then count report blocks, and takes whatever is left up to end as the
// extension. Nothing left over gives an empty extension. The record is filled as it goes, so after
// false it can hold parts of the refused body.
bool RuxRtcpSrAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                               size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_SR);
    RuxRtcpSr* sr = &s->sr;
    size_t position = begin;
    uint32_t ntpHigh = 0;
    uint32_t ntpLow = 0;
    if (!RuxStringReadUint32(buffer, &position, end, &sr->ssrc) ||
        !RuxStringReadUint32(buffer, &position, end, &ntpHigh) ||
        !RuxStringReadUint32(buffer, &position, end, &ntpLow) ||
        !RuxStringReadUint32(buffer, &position, end, &sr->rtpTimestamp) ||
        !RuxStringReadUint32(buffer, &position, end, &sr->packetCount) ||
        !RuxStringReadUint32(buffer, &position, end, &sr->octetCount))
        return false;
    sr->ntpTimestamp = (static_cast<uint64_t>(ntpHigh) << 32) | ntpLow;
    return ReadReportBlocks(&sr->reportBlocks, buffer, &position, end, count) &&
           AssignRange(&sr->extension, buffer, position, end);
}

// ---- RR ----
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|    RC   |   PT=RR=201   |             length            |
// |                     SSRC of packet sender                     |
// | report blocks (24 octets each)                                |
// |                  profile-specific extensions                  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

void RuxRtcpRrConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpRrConstruct(&s->rr, allocator);
}
void RuxRtcpRrDestructWrap(RuxRtcpSubpacket* s)
{
    RUX_ASSERT(s->type == RUX_RTCP_RR);
    RuxVector_RuxRtcpReportBlockDestruct(&s->rr.reportBlocks);
    RuxStringDestruct(&s->rr.extension);
}
RuxRtcpSubpacket* RuxRtcpRrAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    RUX_ASSERT(d->type == RUX_RTCP_RR && s->type == RUX_RTCP_RR);
    if (!RuxVector_RuxRtcpReportBlockAssign(&d->rr.reportBlocks, &s->rr.reportBlocks) ||
        !RuxStringAssign(&d->rr.extension, &s->rr.extension))
        return nullptr;
    d->rr.ssrc = s->rr.ssrc;
    return d;
}
RuxAllocator* RuxRtcpRrGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxVector_RuxRtcpReportBlockGetAllocator(&s->rr.reportBlocks);
}
// The fixed part is 8 octets: header and SSRC. An RR without blocks or extension is therefore the
// smallest report, with a length field of 1.
size_t RuxRtcpRrGetPacketLength(const RuxRtcpSubpacket* s)
{
    return 8 + kReportBlockSize * RuxVector_RuxRtcpReportBlockSize(&s->rr.reportBlocks) +
           RuxStringLength(&s->rr.extension);
}
bool RuxRtcpRrWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxRtcpRr* rr = &s->rr;
    return WriteSubpacketHeader(
               out, padding,
               static_cast<uint32_t>(RuxVector_RuxRtcpReportBlockSize(&rr->reportBlocks)),
               RUX_RTCP_RR, RuxRtcpRrGetPacketLength(s)) &&
           RuxStringAppendUint32(rr->ssrc, out) && WriteReportBlocks(&rr->reportBlocks, out) &&
           AppendBytes(out, &rr->extension);
}
// The order of the three steps matters: ReadReportBlocks moves position past the blocks, and the
// last step treats the remainder of the body as the extension.
bool RuxRtcpRrAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                               size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_RR);
    size_t position = begin;
    return RuxStringReadUint32(buffer, &position, end, &s->rr.ssrc) &&
           ReadReportBlocks(&s->rr.reportBlocks, buffer, &position, end, count) &&
           AssignRange(&s->rr.extension, buffer, position, end);
}

// ---- SDES ----
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|    SC   |  PT=SDES=202  |             length            |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                          SSRC/CSRC_1                          |
// |     type      |    length     | value ...  (items), then one  |
// | zero octet and zeros up to the next 32-bit boundary           |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                          SSRC/CSRC_2 ...                      |

size_t ItemOctets(const RuxRtcpSdesChunk* chunk)
{
    // Counts two octets of type and length plus the value for the items of one chunk, without
    // SSRC, terminator or padding. The mask is the same one the writer applies to its length
    // octet. A value of 300 octets set without the length check would count as 44 in both places,
    // which keeps the header's length equal to what is written.
    size_t s = 0;
    for (const RuxRtcpSdesItem* i = chunk->items.begin; i != chunk->items.end; ++i)
        s += 2 + (RuxStringLength(&i->value) & 0xFF);
    return s;
}

void RuxRtcpSdesConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpSdesConstruct(&s->sdes, allocator);
}
void RuxRtcpSdesDestructWrap(RuxRtcpSubpacket* s)
{
    RUX_ASSERT(s->type == RUX_RTCP_SDES);
    RuxVector_RuxRtcpSdesChunkDestruct(&s->sdes.chunks);
}
RuxRtcpSubpacket* RuxRtcpSdesAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    RUX_ASSERT(d->type == RUX_RTCP_SDES && s->type == RUX_RTCP_SDES);
    return RuxVector_RuxRtcpSdesChunkAssign(&d->sdes.chunks, &s->sdes.chunks) ? d : nullptr;
}
RuxAllocator* RuxRtcpSdesGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxVector_RuxRtcpSdesChunkGetAllocator(&s->sdes.chunks);
}
// Per chunk: 4 octets of SSRC, the items, and at least one zero octet as terminator, rounded up to
// a word. An item with a 3-octet value takes 5 octets, so its chunk takes RoundUp4(4 + 5 + 1) =
// 12.
size_t RuxRtcpSdesGetPacketLength(const RuxRtcpSubpacket* s)
{
    size_t length = kHeaderSize;
    for (const RuxRtcpSdesChunk* c = s->sdes.chunks.begin; c != s->sdes.chunks.end; ++c)
        length += RoundUp4(4 + ItemOctets(c) + 1);
    return length;
}
bool RuxRtcpSdesWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxVector_RuxRtcpSdesChunk* chunks = &s->sdes.chunks;
    if (!WriteSubpacketHeader(out, padding,
                              static_cast<uint32_t>(RuxVector_RuxRtcpSdesChunkSize(chunks)),
                              RUX_RTCP_SDES, RuxRtcpSdesGetPacketLength(s)))
        return false;
    for (const RuxRtcpSdesChunk* c = chunks->begin; c != chunks->end; ++c)
    {
        if (!RuxStringAppendUint32(c->ssrc, out))
            return false;
        for (const RuxRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i)
        {
            const size_t n = RuxStringLength(&i->value) & 0xFF;
            if (!RuxStringAppendChar(out, static_cast<char>(i->type)) ||
                !RuxStringAppendChar(out, static_cast<char>(n)) ||
                (n && !RuxStringAppendCStrLen(out, RuxStringData(&i->value), n)))
                return false;
        }
        // Terminator and padding in one go. The result is between 1 and 4, not 0, because a chunk
        // whose items already end on a word boundary still needs its terminating zero: 8 item
        // octets are followed by 4 zeros, 5 item octets by 3. The SSRC is a whole word and does
        // not affect the sum.
        if (!AppendZeros(out, 4 - ItemOctets(c) % 4))
            return false;
    }
    return true;
}

// Reads the items of one chunk from *position (just after its SSRC) into the chunk, reusing its
// items, and leaves *position on the next 32-bit boundary after the terminating zero octet.
bool ReadSdesItems(RuxRtcpSdesChunk* chunk, const RuxString* buffer, size_t* position, size_t end)
{
    // Alignment is measured from here. The start lies behind a 4-octet SSRC in a body made of
    // whole words, so word boundaries relative to it are also word boundaries of the subpacket.
    const size_t first = *position;
    // A blank item for Slot, built with the vector's own allocator. It has to be destructed on
    // good and bad paths alike, which is why the loop below records failure in ok and breaks
    // instead of returning.
    RuxRtcpSdesItem empty;
    RuxRtcpSdesItemConstruct(&empty, RuxVector_RuxRtcpSdesItemGetAllocator(&chunk->items));
    size_t n = 0;
    bool ok = true;
    for (;;)
    {
        uint8_t type = 0;
        uint8_t length = 0;
        // Item types 1 to 8 are accepted, so a chunk that starts with its terminator, without an
        // item, is refused. The last test demands one octet more than the value needs: with 10
        // octets left a length of 9 passes and 10 does not. That spare octet is the next type or
        // the terminator, and it makes the look ahead at the bottom of the loop stay inside the
        // body.
        if (!ReadUint8(buffer, position, end, &type) || type < 1 || type > 8 ||
            !ReadUint8(buffer, position, end, &length) || end - *position <= length)
        {
            ok = false;
            break;
        }
        // Item n of the previous content is refilled if there is one, which can save allocations
        // when similar reports arrive again and again.
        RuxRtcpSdesItem* item = Slot(&chunk->items, n, &empty);
        if (!item ||
            !RuxStringAssignCStrLen(&item->value, RuxStringData(buffer) + *position, length))
        {
            ok = false;
            break;
        }
        item->type = type;
        ++n;
        *position += length;
        // Looks at the next octet without consuming it: zero ends the chunk, anything else is read
        // again as the type of the next item.
        if (RuxStringData(buffer)[*position] == 0)
            break;
    }
    RuxRtcpSdesItemDestruct(&empty);
    // Drops items left from a longer earlier list. Without this a reused chunk would show stale
    // items behind the new ones.
    KeepFirst(&chunk->items, n);
    // Position still stands on the terminator here, so the rounding counts it with + 1. One item
    // with a 3-octet value leaves position at first + 5, and RoundUp4(6) moves it to first + 8,
    // skipping the terminator and two zeros. The values of these padding octets are not examined.
    if (!ok)
        return false;
    *position = first + RoundUp4(*position + 1 - first);
    // Rounding could step past end if the range were not whole words, and the next chunk would
    // then start outside the body.
    return *position <= end;
}

bool RuxRtcpSdesAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                 size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_SDES);
    RuxVector_RuxRtcpSdesChunk* chunks = &s->sdes.chunks;
    // No chunks is valid only with an empty body. The old chunks have to go as well, since the
    // loop that would refill them does not run.
    if (count == 0)
    {
        RuxVector_RuxRtcpSdesChunkClear(chunks);
        return begin == end;
    }
    RuxRtcpSdesChunk empty;
    RuxRtcpSdesChunkConstruct(&empty, RuxVector_RuxRtcpSdesChunkGetAllocator(chunks));
    size_t position = begin;
    uint32_t i = 0;
    bool ok = true;
    // Chunks are refilled in place like their items. The first failure ends the loop, because the
    // start of the next chunk is known only once the current one has been read to its boundary.
    for (; ok && i < count; ++i)
    {
        RuxRtcpSdesChunk* chunk = Slot(chunks, i, &empty);
        ok = chunk && RuxStringReadUint32(buffer, &position, end, &chunk->ssrc) &&
             ReadSdesItems(chunk, buffer, &position, end);
    }
    RuxRtcpSdesChunkDestruct(&empty);
    KeepFirst(chunks, i);
    // The chunks must fill the body exactly; octets beyond the announced count make the subpacket
    // invalid.
    return ok && position == end;
}

// ---- BYE ----
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|    SC   |   PT=BYE=203  |             length            |
// |                           SSRC/CSRC                           |
// :                              ...                              :
// |     length    |               reason for leaving ...   (opt) |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

bool ByeSourcesWritable(const RuxRtcpBye* bye)
{
    // The upper bound is what the five-bit count can express, and the lower one matches the
    // reader, which refuses a BYE without sources. The length function calls this, so merely
    // asking for the length of such a record logs the error too.
    const size_t n = RuxVector_RuxRtpSourceIdSize(&bye->sources);
    if (n >= 1 && n <= 31)
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                 "Number of sources for bye subpacket is not in the range 1 -- 31.");
    return false;
}

// The reason is a length octet plus text, rounded up to a word, and is left out entirely when the
// text is empty: 0 gives 0, 3 gives 4, 4 gives 8.
size_t ByeReasonOctets(size_t n)
{
    return n == 0 ? 0 : RoundUp4(n + 1);
}

void RuxRtcpByeConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpByeConstruct(&s->bye, allocator);
}
void RuxRtcpByeDestructWrap(RuxRtcpSubpacket* s)
{
    RUX_ASSERT(s->type == RUX_RTCP_BYE);
    RuxVector_RuxRtpSourceIdDestruct(&s->bye.sources);
    RuxStringDestruct(&s->bye.reason);
}
RuxRtcpSubpacket* RuxRtcpByeAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    RUX_ASSERT(d->type == RUX_RTCP_BYE && s->type == RUX_RTCP_BYE);
    if (!RuxVector_RuxRtpSourceIdAssign(&d->bye.sources, &s->bye.sources) ||
        !RuxStringAssign(&d->bye.reason, &s->bye.reason))
        return nullptr;
    return d;
}
RuxAllocator* RuxRtcpByeGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxStringGetAllocator(&s->bye.reason);
}
size_t RuxRtcpByeGetPacketLength(const RuxRtcpSubpacket* s)
{
    // A length of 0 is the signal for a record that cannot be written.
    // RuxRtcpSubpacketWritePacket, RuxRtcpPacketGetPacketLength and
    // RuxRtcpPacketGetPartialNetworkPacket test for it.
    if (!ByeSourcesWritable(&s->bye))
        return 0;
    return kHeaderSize + 4 * RuxVector_RuxRtpSourceIdSize(&s->bye.sources) +
           ByeReasonOctets(RuxStringLength(&s->bye.reason));
}
bool RuxRtcpByeWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxRtcpBye* bye = &s->bye;
    const size_t length = RuxRtcpByeGetPacketLength(s);
    if (length == 0)
        return false;
    if (!WriteSubpacketHeader(out, padding,
                              static_cast<uint32_t>(RuxVector_RuxRtpSourceIdSize(&bye->sources)),
                              RUX_RTCP_BYE, length))
        return false;
    for (const RuxRtpSourceId* id = bye->sources.begin; id != bye->sources.end; ++id)
        if (!RuxStringAppendUint32(*id, out))
            return false;
    const size_t n = RuxStringLength(&bye->reason);
    if (n == 0)
        return true;
    // The zeros fill what the length octet and the text leave of the rounded size: for 4 octets of
    // text 8 - 1 - 4 = 3, for 3 octets none. RuxRtcpByeSetReason keeps the text within 255 octets
    // so that its length fits the one octet.
    return RuxStringAppendChar(out, static_cast<char>(n)) && AppendBytes(out, &bye->reason) &&
           AppendZeros(out, ByeReasonOctets(n) - 1 - n);
}
bool RuxRtcpByeAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                size_t end, uint32_t packetType, uint32_t count)
{
    RUX_ASSERT(packetType == RUX_RTCP_BYE);
    RuxRtcpBye* bye = &s->bye;
    if (count == 0)
        return false;
    RuxVector_RuxRtpSourceIdClear(&bye->sources);
    size_t position = begin;
    for (uint32_t i = 0; i < count; ++i)
    {
        RuxRtpSourceId id = 0;
        if (!RuxStringReadUint32(buffer, &position, end, &id) ||
            !RuxVector_RuxRtpSourceIdPushBack(&bye->sources, &id))
            return false;
    }
    // The sources used up the body, so there is no reason. The string is cleared because a reused
    // record may still hold an earlier one.
    if (position == end)
    {
        RuxStringClear(&bye->reason);
        return true;
    }
    uint8_t n = 0;
    // The remainder must be exactly the text and its padding: a length octet of 5 requires
    // RoundUp4(6) - 1 = 7 more octets. For 0 the subtraction wraps to the largest size_t and
    // matches nothing, so a reason field that is present but empty is refused.
    if (!ReadUint8(buffer, &position, end, &n) || end - position != ByeReasonOctets(n) - 1)
        return false;
    // Only the text is kept; the padding behind it is dropped without a look at its values.
    return AssignRange(&bye->reason, buffer, position, position + n);
}

// ---- APP ----
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| subtype |   PT=APP=204  |             length            |
// |                           SSRC/CSRC                           |
// |                          name (ASCII)                         |
// |                   application-dependent data ...              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

void RuxRtcpAppConstructEmpty(RuxRtcpSubpacket* s, RuxAllocator* allocator)
{
    RuxRtcpAppConstruct(&s->app, allocator);
}
void RuxRtcpAppDestructWrap(RuxRtcpSubpacket* s)
{
    RUX_ASSERT(s->type == RUX_RTCP_APP);
    RuxStringDestruct(&s->app.name);
    RuxStringDestruct(&s->app.data);
}
RuxRtcpSubpacket* RuxRtcpAppAssignWrap(RuxRtcpSubpacket* d, const RuxRtcpSubpacket* s)
{
    RUX_ASSERT(d->type == RUX_RTCP_APP && s->type == RUX_RTCP_APP);
    if (!RuxStringAssign(&d->app.name, &s->app.name) ||
        !RuxStringAssign(&d->app.data, &s->app.data))
        return nullptr;
    d->app.ssrc = s->app.ssrc;
    return d;
}
RuxAllocator* RuxRtcpAppGetAllocatorWrap(const RuxRtcpSubpacket* s)
{
    return RuxStringGetAllocator(&s->app.data);
}
// Header and SSRC are 8 octets. The name is expected to have 4, so the rounding here and the
// padding in the writer, which looks at the data alone, come to the same result: 5 octets of data
// give 8 + RoundUp4(9) = 20, and the writer adds 3 zeros.
size_t RuxRtcpAppGetPacketLength(const RuxRtcpSubpacket* s)
{
    return 8 + RoundUp4(RuxStringLength(&s->app.name) + RuxStringLength(&s->app.data));
}
bool RuxRtcpAppWritePacket(const RuxRtcpSubpacket* s, RuxString* out, bool padding)
{
    const RuxRtcpApp* app = &s->app;
    const size_t n = RuxStringLength(&app->data);
    // The padding becomes part of the data for the receiver, since APP has no field for the real
    // length: 5 octets sent are 8 octets when read back. Data whose exact size matters needs a
    // length of its own inside.
    return WriteSubpacketHeader(out, padding, 0, RUX_RTCP_APP, RuxRtcpAppGetPacketLength(s)) &&
           RuxStringAppendUint32(app->ssrc, out) && AppendBytes(out, &app->name) &&
           AppendBytes(out, &app->data) && AppendZeros(out, (4 - n % 4) % 4);
}
bool RuxRtcpAppAssignFromBuffer(RuxRtcpSubpacket* s, const RuxString* buffer, size_t begin,
                                size_t end, uint32_t packetType, uint32_t)
{
    RUX_ASSERT(packetType == RUX_RTCP_APP);
    RuxRtcpApp* app = &s->app;
    size_t position = begin;
    // The name has a fixed size and no terminator. Its 4 octets are checked for before the range
    // is formed, and end - position cannot wrap because the read before it stayed within end.
    if (!RuxStringReadUint32(buffer, &position, end, &app->ssrc) || end - position < 4 ||
        !AssignRange(&app->name, buffer, position, position + 4))
        return false;
    position += 4;
    if ((end - position) % 4 != 0)
    {
        // A peer may send this in every report: once a second with the count.
        RUX_LOG_LIMITED(RUX_LOG_ERROR, Rtcp(), "%s",
                        "Length of application data is not a multiple of 4 octets");
        return false;
    }
    return AssignRange(&app->data, buffer, position, end);
}

// ---- Tables ----

const RuxRtcpSubpacketFunctions kUnknownFunctions = RUX_RTCP_KIND_ENTRY_(0, RuxRtcpUnknown);

// Each entry records its packet type as value, which the lookup compares with its index. The
// functions of the two feedback kinds come from RuxRtcpPacketInternal.h.
const RuxRtcpSubpacketFunctions kSrFunctions = RUX_RTCP_KIND_ENTRY_(RUX_RTCP_SR, RuxRtcpSr);
const RuxRtcpSubpacketFunctions kRrFunctions = RUX_RTCP_KIND_ENTRY_(RUX_RTCP_RR, RuxRtcpRr);
const RuxRtcpSubpacketFunctions kSdesFunctions = RUX_RTCP_KIND_ENTRY_(RUX_RTCP_SDES, RuxRtcpSdes);
const RuxRtcpSubpacketFunctions kByeFunctions = RUX_RTCP_KIND_ENTRY_(RUX_RTCP_BYE, RuxRtcpBye);
const RuxRtcpSubpacketFunctions kAppFunctions = RUX_RTCP_KIND_ENTRY_(RUX_RTCP_APP, RuxRtcpApp);

// Indexed by packet type - 200.
const RuxRtcpSubpacketFunctions* const kSubpacketTable[] = {
    &kSrFunctions,  &kRrFunctions,    &kSdesFunctions, &kByeFunctions,
    &kAppFunctions, &kRtpfbFunctions, &kPsfbFunctions,
};

// Types outside 200 to 206 get the shared unknown entry before the array is indexed, so a peer's
// type octet cannot reach beyond the table. The assertion catches a table whose order no longer
// follows the type numbers.
const RuxRtcpSubpacketFunctions* GetSubpacketFunctionsByType(uint32_t type)
{
    if (RuxRtcpSubpacketTypeIsUnknown(type))
        return &kUnknownFunctions;
    const RuxRtcpSubpacketFunctions* entry = kSubpacketTable[type - RUX_RTCP_SR];
    RUX_ASSERT(entry->value == type);
    return entry;
}

// Says whether two types use the same record layout, and so whether one record can be refilled
// from the other without destructing it. Types 192 and 207 are different numbers but are both held
// as unknown records.
bool SameKind(uint32_t a, uint32_t b)
{
    return a == b || (RuxRtcpSubpacketTypeIsUnknown(a) && RuxRtcpSubpacketTypeIsUnknown(b));
}

// ---- Reading ----

struct SubpacketHeader
{
    // The P bit. It only reports that padding was announced; RuxRtcpPacketRead checks the padding
    // itself.
    bool padding;
    uint32_t count;
    uint32_t packetType;
    // Octets that follow the 4-octet header, so a length field of 12 gives 48. Being a multiple of
    // 4, it lets the body readers rely on whole words.
    size_t bodyLength;
};

bool ReadSubpacketHeader(const RuxString* datagram, size_t* position, SubpacketHeader* header)
{
    const size_t end = RuxStringLength(datagram);
    uint8_t first = 0;
    uint8_t type = 0;
    uint16_t words = 0;
    // The caller keeps position within the datagram, so the subtraction does not wrap. With 4
    // octets known to be there, the results of the three reads below need no checking.
    if (end - *position < kHeaderSize)
        return false;
    ReadUint8(datagram, position, end, &first);
    ReadUint8(datagram, position, end, &type);
    RuxStringReadUint16(datagram, position, end, &words);
    // The top two bits are the version and must be 2. Other data is turned away here before its
    // length field is used.
    if ((first & 0xC0) != 0x80)
        return false;
    header->padding = (first & 0x20) != 0;
    header->count = first & 0x1F;
    header->packetType = type;
    header->bodyLength = 4 * static_cast<size_t>(words);
    return true;
}

// Reads one subpacket at *position into record: in place when reuse is asked and the kinds agree,
// otherwise (after destructing a reused record of another kind) by construction.
bool ReadSubpacket(RuxRtcpSubpacket* record, const RuxString* datagram, size_t* position,
                   bool reuse, RuxAllocator* allocator, bool* padding)
{
    SubpacketHeader header;
    if (!ReadSubpacketHeader(datagram, position, &header))
        return false;
    // From here the header's length is compared with what the datagram really has, before the
    // record is touched. A subpacket that claims more than is left fails and leaves the record as
    // it was.
    const size_t begin = *position;
    if (RuxStringLength(datagram) - begin < header.bodyLength)
        return false;
    const size_t end = begin + header.bodyLength;
    // The old contents must be released through the functions of the old type, which is possible
    // only before the new kind overwrites the type. Afterwards the record is raw memory, so it has
    // to be constructed instead of assigned.
    if (reuse && !SameKind(record->type, header.packetType))
    {
        GetSubpacketFunctionsByType(record->type)->destruct(record);
        reuse = false;
    }
    const RuxRtcpSubpacketFunctions* kind = GetSubpacketFunctionsByType(header.packetType);
    // The body reader sees only the range [begin, end), so a malformed body cannot read into the
    // next subpacket. Position then moves by the length in the header, whatever the body reader
    // consumed or returned.
    const bool ok = reuse ? kind->assignFromBuffer(record, datagram, begin, end, header.packetType,
                                                   header.count)
                          : kind->constructFromBuffer(record, datagram, begin, end,
                                                      header.packetType, header.count, allocator);
    *position = end;
    *padding = header.padding;
    return ok;
}

// Padding follows the padded subpacket's own length; its count is the datagram's last octet.
bool PaddingReachesEnd(const RuxString* datagram, size_t position)
{
    const size_t length = RuxStringLength(datagram);
    // The padding bit was set but nothing follows the subpacket, so there is no count octet to
    // look at.
    if (position >= length)
        return false;
    // The count has to cover exactly what lies between position and the end: at position 28 of 32
    // octets the last one must be 4. As a signed octet it is limited to 1 to 127; 0 and values
    // from 128 up are refused.
    const int8_t count = static_cast<int8_t>(RuxStringData(datagram)[length - 1]);
    return count > 0 && position + static_cast<size_t>(count) == length;
}
}  // namespace

// ---- Record constructors and setters ----

RuxRtcpUnknown* RuxRtcpUnknownConstruct(RuxRtcpUnknown* record, RuxAllocator* allocator)
{
    record->type = 0;
    record->subtype = 0;
    RuxStringConstructDefault(&record->data, allocator);
    return record;
}

// The checks run before anything is constructed, so their failures need no cleanup. On nullptr the
// record is not constructed and must not be destructed by the caller; only a failed copy has a
// string to release here first.
RuxRtcpUnknown* RuxRtcpUnknownConstructFull(RuxRtcpUnknown* record, uint32_t type, uint8_t subtype,
                                            const RuxString* data, RuxAllocator* allocator)
{
    if (!RuxRtcpSubpacketTypeIsUnknown(type))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                     "Type field for unknown subpacket is actually a known type");
        return nullptr;
    }
    // The length on the wire is counted in words, so data that does not fill its last word could
    // not be described. The caller has to pad it.
    if (RuxStringLength(data) % 4 != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                     "Length of unknown subpacket data is not a multiple of 4");
        return nullptr;
    }
    if (subtype > 31)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Unknown subpacket subtype is not in the range 0 - 31");
        return nullptr;
    }
    RuxRtcpUnknownConstruct(record, allocator);
    if (!RuxStringAssign(&record->data, data))
    {
        RuxStringDestruct(&record->data);
        return nullptr;
    }
    record->type = type;
    record->subtype = subtype;
    return record;
}

// The subtype travels in the five count bits of the header, hence the limit of 31. A refused value
// leaves the old one in place.
bool RuxRtcpUnknownSetSubtype(RuxRtcpUnknown* record, uint8_t subtype)
{
    if (subtype > 31)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Unknown subpacket subtype is not in the range 0 - 31");
        return false;
    }
    record->subtype = subtype;
    return true;
}

bool RuxRtcpUnknownSetData(RuxRtcpUnknown* record, const RuxString* data)
{
    if (RuxStringLength(data) % 4 != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                     "Length of unknown subpacket data is not a multiple of 4");
        return false;
    }
    return RuxStringAssign(&record->data, data) != nullptr;
}

RuxRtcpSr* RuxRtcpSrConstruct(RuxRtcpSr* record, RuxAllocator* allocator)
{
    // Zeroing has to come before the two constructors, as it would wipe out the allocator and
    // pointers they set up. It gives the SSRC, timestamps and counters a defined start.
    std::memset(record, 0, sizeof *record);
    record->type = RUX_RTCP_SR;
    RuxVector_RuxRtcpReportBlockConstructDefault(&record->reportBlocks, allocator);
    RuxStringConstructDefault(&record->extension, allocator);
    return record;
}

// The extension is appended without padding and has no length field, so it must be whole words.
// Any other size returns false and keeps the old extension.
bool RuxRtcpSrSetExtension(RuxRtcpSr* record, const RuxString* extension)
{
    return RuxStringLength(extension) % 4 == 0 && RuxStringAssign(&record->extension, extension);
}

RuxRtcpRr* RuxRtcpRrConstruct(RuxRtcpRr* record, RuxAllocator* allocator)
{
    std::memset(record, 0, sizeof *record);
    record->type = RUX_RTCP_RR;
    RuxVector_RuxRtcpReportBlockConstructDefault(&record->reportBlocks, allocator);
    RuxStringConstructDefault(&record->extension, allocator);
    return record;
}

bool RuxRtcpRrSetExtension(RuxRtcpRr* record, const RuxString* extension)
{
    return RuxStringLength(extension) % 4 == 0 && RuxStringAssign(&record->extension, extension);
}

RuxRtcpSdes* RuxRtcpSdesConstruct(RuxRtcpSdes* record, RuxAllocator* allocator)
{
    record->type = RUX_RTCP_SDES;
    RuxVector_RuxRtcpSdesChunkConstructDefault(&record->chunks, allocator);
    return record;
}

RuxRtcpSdesItemPriv* RuxRtcpSdesItemPrivConstruct(RuxRtcpSdesItemPriv* priv,
                                                  RuxAllocator* allocator)
{
    priv->prefixLength = 0;
    RuxStringConstructDefault(&priv->prefix, allocator);
    RuxStringConstructDefault(&priv->value, allocator);
    return priv;
}

void RuxRtcpSdesItemPrivDestruct(RuxRtcpSdesItemPriv* priv)
{
    RuxStringDestruct(&priv->prefix);
    RuxStringDestruct(&priv->value);
}

// Splits the value of a private item into its parts: one octet of prefix length, the prefix, then
// the rest as value. The octets 3, a, b, c, x give prefixLength 3, prefix "abc" and value "x". An
// empty item has no length octet and gives nullptr, as does a failed copy; priv is then not
// constructed.
RuxRtcpSdesItemPriv* RuxRtcpSdesItemPrivConstructFromItem(RuxRtcpSdesItemPriv* priv,
                                                          const RuxRtcpSdesItem* item)
{
    const size_t length = RuxStringLength(&item->value);
    if (length == 0)
        return nullptr;
    RuxRtcpSdesItemPrivConstruct(priv, RuxStringGetAllocator(&item->value));
    // The cast to uint8_t matters where char is signed: an octet of 200 would otherwise become
    // negative and turn into a huge size on the next line.
    priv->prefixLength = static_cast<uint8_t>(RuxStringData(&item->value)[0]);
    const size_t wanted = 1 + static_cast<size_t>(priv->prefixLength);
    // The length octet may claim more than the item holds. With 5 octets and a claimed prefix of
    // 10 the end is cut to 5: the prefix gets the 4 octets that exist, the value is empty, and
    // prefixLength keeps the claimed 10.
    const size_t prefixEnd = wanted < length ? wanted : length;
    if (!AssignRange(&priv->prefix, &item->value, 1, prefixEnd) ||
        !AssignRange(&priv->value, &item->value, prefixEnd, length))
    {
        RuxRtcpSdesItemPrivDestruct(priv);
        return nullptr;
    }
    return priv;
}

bool RuxRtcpSdesItemPrivWriteToItem(const RuxRtcpSdesItemPriv* priv, RuxRtcpSdesItem* item)
{
    RUX_ASSERT(priv);
    RuxRtcpSdesItem* itm = item;
    RUX_ASSERT(itm);
    // The length octet is written as stored, and at most that many octets of the prefix follow. An
    // item that claimed 10 and held 4 is thus written back as it came; a prefix longer than
    // prefixLength is cut so that its tail does not read as the value.
    const size_t prefix = priv->prefixLength < RuxStringLength(&priv->prefix)
                              ? priv->prefixLength
                              : RuxStringLength(&priv->prefix);
    // The item is rebuilt by appending, so a failure on the way leaves it with a partial value.
    RuxStringClear(&itm->value);
    return RuxStringAppendChar(&itm->value, static_cast<char>(priv->prefixLength)) &&
           (prefix == 0 ||
            RuxStringAppendCStrLen(&itm->value, RuxStringData(&priv->prefix), prefix)) &&
           AppendBytes(&itm->value, &priv->value);
}

RuxRtcpBye* RuxRtcpByeConstruct(RuxRtcpBye* record, RuxAllocator* allocator)
{
    record->type = RUX_RTCP_BYE;
    RuxVector_RuxRtpSourceIdConstructDefault(&record->sources, allocator);
    RuxStringConstructDefault(&record->reason, allocator);
    return record;
}

bool RuxRtcpByeSetSources(RuxRtcpBye* record, const RuxVector_RuxRtpSourceId* sources)
{
    const size_t n = RuxVector_RuxRtpSourceIdSize(sources);
    if (n < 1 || n > 31)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                     "Number of sources for bye subpacket is not in the range 1 -- 31.");
        return false;
    }
    return RuxVector_RuxRtpSourceIdAssign(&record->sources, sources) != nullptr;
}

// The reason has a single length octet. A text that is too long is refused whole, not cut, and the
// old reason stays.
bool RuxRtcpByeSetReason(RuxRtcpBye* record, const RuxString* reason)
{
    if (RuxStringLength(reason) > 255)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Length of bye subpacket reason is greater than 255");
        return false;
    }
    return RuxStringAssign(&record->reason, reason) != nullptr;
}

// The record is constructed first because the setters assign into existing members. If either one
// refuses, both members are released here, and the caller must not destruct the record after
// nullptr.
RuxRtcpBye* RuxRtcpByeConstructFull(RuxRtcpBye* record, const RuxVector_RuxRtpSourceId* sources,
                                    const RuxString* reason, RuxAllocator* allocator)
{
    RuxRtcpByeConstruct(record, allocator);
    if (RuxRtcpByeSetSources(record, sources) && RuxRtcpByeSetReason(record, reason))
        return record;
    RuxVector_RuxRtpSourceIdDestruct(&record->sources);
    RuxStringDestruct(&record->reason);
    return nullptr;
}

RuxRtcpApp* RuxRtcpAppConstruct(RuxRtcpApp* record, RuxAllocator* allocator)
{
    record->type = RUX_RTCP_APP;
    record->ssrc = 0;
    RuxStringConstructDefault(&record->name, allocator);
    RuxStringConstructDefault(&record->data, allocator);
    return record;
}

// The wire format has no length for the name, so it must be exactly 4 octets; the length and
// padding sums of APP depend on that as well.
bool RuxRtcpAppSetName(RuxRtcpApp* record, const RuxString* name)
{
    return RuxStringLength(name) == 4 && RuxStringAssign(&record->name, name);
}

RuxRtcpApp* RuxRtcpAppConstructFull(RuxRtcpApp* record, uint32_t ssrc, const RuxString* name,
                                    const RuxString* data, RuxAllocator* allocator)
{
    if (RuxStringLength(name) != 4)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(), "Length of application name is not equal to 4");
        return nullptr;
    }
    RuxRtcpAppConstruct(record, allocator);
    if (RuxStringAssign(&record->name, name) && RuxStringAssign(&record->data, data))
    {
        record->ssrc = ssrc;
        return record;
    }
    RuxStringDestruct(&record->name);
    RuxStringDestruct(&record->data);
    return nullptr;
}

// ---- Subpacket ----

bool RuxRtcpSubpacketTypeIsUnknown(uint32_t type)
{
    return type < RUX_RTCP_SR || type > RUX_RTCP_PSFB;
}

uint32_t RuxRtcpSubpacketGetType(const RuxRtcpSubpacket* subpacket)
{
    return subpacket->type;
}

// The copy takes the source's allocator, so that allocator must outlive both records.
RuxRtcpSubpacket* RuxRtcpSubpacketConstructCopy(RuxRtcpSubpacket* destination,
                                                const RuxRtcpSubpacket* source)
{
    const RuxRtcpSubpacketFunctions* kind = GetSubpacketFunctionsByType(source->type);
    return kind->constructCopyAllocator(destination, source, kind->getAllocator(source));
}

void RuxRtcpSubpacketDestruct(RuxRtcpSubpacket* subpacket)
{
    GetSubpacketFunctionsByType(subpacket->type)->destruct(subpacket);
}

// Records of the same kind are assigned in place. Otherwise the destination is destructed and
// built anew as the source's kind, which invalidates pointers obtained from the
// RuxRtcpSubpacketGet functions for its old kind.
RuxRtcpSubpacket* RuxRtcpSubpacketAssign(RuxRtcpSubpacket* destination,
                                         const RuxRtcpSubpacket* source)
{
    if (destination == source)
        return destination;
    if (SameKind(destination->type, source->type))
        return GetSubpacketFunctionsByType(source->type)->assign(destination, source);
    // Both look-ups must happen before the destruct: the destination's allocator is stored in the
    // very members that are about to go. Keeping it means that assigning does not move a record to
    // another allocator; the source's is only a fallback for null.
    const RuxRtcpSubpacketFunctions* from = GetSubpacketFunctionsByType(source->type);
    RuxAllocator* allocator =
        GetSubpacketFunctionsByType(destination->type)->getAllocator(destination);
    if (!allocator)
        allocator = from->getAllocator(source);
    RuxRtcpSubpacketDestruct(destination);
    if (from->constructCopyAllocator(destination, source, allocator))
        return destination;
    // Stays a valid (empty) record for its owner to destruct.
    RuxRtcpUnknownConstruct(&destination->unk, allocator);
    return nullptr;
}

// Member-wise: every owned buffer moves with its allocator, so nothing is copied or allocated.
bool RuxRtcpSubpacketSwap(RuxRtcpSubpacket* a, RuxRtcpSubpacket* b)
{
    const RuxRtcpSubpacket t = *a;
    *a = *b;
    *b = t;
    return true;
}
RUX_RTCP_UNSUPPORTED_ORDER_(RuxRtcpSubpacket)

size_t RuxRtcpSubpacketGetPacketLength(const RuxRtcpSubpacket* subpacket)
{
    return GetSubpacketFunctionsByType(subpacket->type)->getPacketLength(subpacket);
}

RuxAllocator* RuxRtcpSubpacketGetAllocator(const RuxRtcpSubpacket* subpacket)
{
    return GetSubpacketFunctionsByType(subpacket->type)->getAllocator(subpacket);
}

// The length is asked for first so that a record which cannot be written, such as a BYE without
// sources, fails before its header has been appended. The padding bit is written as 0 in this
// path.
bool RuxRtcpSubpacketWritePacket(const RuxRtcpSubpacket* subpacket, RuxString* output)
{
    const RuxRtcpSubpacketFunctions* kind = GetSubpacketFunctionsByType(subpacket->type);
    return kind->getPacketLength(subpacket) != 0 && kind->writePacket(subpacket, output, false);
}

// Defines the accessors that view a subpacket as one particular kind. The result points into the
// subpacket itself, so it owns nothing and lasts only while the subpacket stays in place and keeps
// its kind.
#define RUX_RTCP_VIEW_(Name, Record, member, condition)            \
    Record* RuxRtcpSubpacketGet##Name(RuxRtcpSubpacket* subpacket) \
    {                                                              \
        RUX_ASSERT(condition);                                     \
        return &subpacket->member;                                 \
    }
RUX_RTCP_VIEW_(Sr, RuxRtcpSr, sr, subpacket->type == RUX_RTCP_SR)
RUX_RTCP_VIEW_(Rr, RuxRtcpRr, rr, subpacket->type == RUX_RTCP_RR)
RUX_RTCP_VIEW_(Sdes, RuxRtcpSdes, sdes, subpacket->type == RUX_RTCP_SDES)
RUX_RTCP_VIEW_(Bye, RuxRtcpBye, bye, subpacket->type == RUX_RTCP_BYE)
RUX_RTCP_VIEW_(App, RuxRtcpApp, app, subpacket->type == RUX_RTCP_APP)
RUX_RTCP_VIEW_(Rtpfb, RuxRtcpRtpfb, rtpfb, subpacket->type == RUX_RTCP_RTPFB)
RUX_RTCP_VIEW_(Psfb, RuxRtcpPsfb, psfb, subpacket->type == RUX_RTCP_PSFB)
RUX_RTCP_VIEW_(Unknown, RuxRtcpUnknown, unk, RuxRtcpSubpacketTypeIsUnknown(subpacket->type))

// ---- Compound packet ----

RuxRtcpPacket* RuxRtcpPacketConstruct(RuxRtcpPacket* packet, RuxAllocator* allocator)
{
    // The packet type is the subpacket vector itself, which is why the packet functions pass it
    // straight to the vector functions.
    return RuxVector_RuxRtcpSubpacketConstructDefault(packet, allocator);
}

RuxRtcpPacket* RuxRtcpPacketConstructCopy(RuxRtcpPacket* packet, const RuxRtcpPacket* other)
{
    return RuxVector_RuxRtcpSubpacketConstructCopy(packet, other);
}

RuxRtcpPacket* RuxRtcpPacketConstructCopyAllocator(RuxRtcpPacket* packet,
                                                   const RuxRtcpPacket* other,
                                                   RuxAllocator* allocator)
{
    if (allocator == RuxRtcpPacketGetAllocator(other))
        return RuxRtcpPacketConstructCopy(packet, other);
    // With another allocator the packet is created empty and filled by assignment. This path takes
    // only a packet that begins with SR or RR, so an empty one gives nullptr; the packet built
    // here is destructed before that.
    RuxRtcpPacketConstruct(packet, allocator);
    if (RuxRtcpPacketBeginsWithReport(other, 0) && RuxRtcpPacketAssign(packet, other))
        return packet;
    RuxRtcpPacketDestruct(packet);
    return nullptr;
}

RuxRtcpPacket* RuxRtcpPacketAssign(RuxRtcpPacket* packet, const RuxRtcpPacket* other)
{
    return RuxVector_RuxRtcpSubpacketAssign(packet, other);
}

void RuxRtcpPacketDestruct(RuxRtcpPacket* packet)
{
    RuxVector_RuxRtcpSubpacketDestruct(packet);
}

// After nullptr the packet is already destructed. To read many datagrams, keeping one packet and
// calling RuxRtcpPacketRead lets its buffers be reused.
RuxRtcpPacket* RuxRtcpPacketConstructFromBuffer(RuxRtcpPacket* packet, const RuxString* datagram,
                                                RuxAllocator* allocator)
{
    RuxRtcpPacketConstruct(packet, allocator);
    if (RuxRtcpPacketRead(packet, datagram))
        return packet;
    RuxRtcpPacketDestruct(packet);
    return nullptr;
}

// Refills the packet from a datagram, using the existing subpackets first and appending only when
// the datagram has more. It does not require a leading report; RuxRtcpPacketBeginsWithReport tells
// the caller that. After false the packet may mix newly read subpackets with earlier ones, so its
// contents should not be used.
bool RuxRtcpPacketRead(RuxRtcpPacket* packet, const RuxString* datagram)
{
    const size_t length = RuxStringLength(datagram);
    if (length == 0)
        return false;
    RuxAllocator* allocator = RuxRtcpPacketGetAllocator(packet);
    RuxRtcpSubpacket scratch;
    bool haveScratch = false;
    bool ok = true;
    size_t position = 0;
    size_t index = 0;
    while (ok && position < length)
    {
        bool padding = false;
        // A packet that held two subpackets and now reads three refills records 0 and 1 here and
        // takes the other branch for the third.
        if (index < RuxRtcpPacketGetNumSubpackets(packet))
        {
            ok = ReadSubpacket(RuxVector_RuxRtcpSubpacketAt(packet, index), datagram, &position,
                               true, allocator, &padding);
        }
        else
        {
            // The scratch record starts as an empty unknown one (nothing allocated) and is then
            // reused like the packet's own; a refused body still leaves a valid record.
            if (!haveScratch)
                RuxRtcpUnknownConstruct(&scratch.unk, allocator);
            // The flag is set before the read so that the scratch record is also destructed after
            // a failed one. Appending stores a copy, which leaves the scratch record free for the
            // next subpacket.
            haveScratch = true;
            ok = ReadSubpacket(&scratch, datagram, &position, true, allocator, &padding) &&
                 RuxVector_RuxRtcpSubpacketPushBack(packet, &scratch);
        }
        if (!ok)
            break;
        ++index;
        if (padding)
        {
            // Only the last subpacket may be padded, so the loop ends here whatever the outcome.
            // The padding has to account for the whole rest of the datagram, which rules out
            // further subpackets behind it.
            ok = PaddingReachesEnd(datagram, position);
            break;
        }
    }
    if (haveScratch)
        RuxRtcpSubpacketDestruct(&scratch);
    // A shorter datagram leaves old subpackets behind the new ones; they are dropped only once the
    // whole datagram has been accepted.
    if (ok)
        KeepFirst(packet, index);
    return ok;
}

bool RuxRtcpPacketBeginsWithReport(const RuxRtcpPacket* packet, size_t index)
{
    if (index >= RuxRtcpPacketGetNumSubpackets(packet))
        return false;
    const uint32_t type = RuxVector_RuxRtcpSubpacketAtConst(packet, index)->type;
    return type == RUX_RTCP_SR || type == RUX_RTCP_RR;
}

// A compound packet has to start with SR or RR. That is checked before the output is cleared, so
// this refusal leaves the output alone, while a subpacket that fails later leaves the ones before
// it in the output.
bool RuxRtcpPacketWrite(const RuxRtcpPacket* packet, RuxString* output)
{
    if (!RuxRtcpPacketBeginsWithReport(packet, 0))
        return false;
    RuxStringClear(output);
    for (const RuxRtcpSubpacket* s = packet->begin; s != packet->end; ++s)
        if (!RuxRtcpSubpacketWritePacket(s, output))
            return false;
    return true;
}

// Returns 0 both for a packet that does not begin with a report and for one containing a subpacket
// that cannot be written, the same cases in which RuxRtcpPacketWrite refuses. A partial sum is not
// returned.
size_t RuxRtcpPacketGetPacketLength(const RuxRtcpPacket* packet)
{
    if (!RuxRtcpPacketBeginsWithReport(packet, 0))
        return 0;
    size_t total = 0;
    for (const RuxRtcpSubpacket* s = packet->begin; s != packet->end; ++s)
    {
        const size_t length = RuxRtcpSubpacketGetPacketLength(s);
        if (length == 0)
            return 0;
        total += length;
    }
    return total;
}

// Fills one datagram with as many subpackets from start on as fit and sets next to the first one
// left over, to be passed as start of the following call. The prefix is written again in each
// call, since each datagram needs its own leading report; without a prefix the subpacket at start
// must be one. False also marks the end, when start has reached the count. Next is written only on
// success.
bool RuxRtcpPacketGetPartialNetworkPacket(const RuxRtcpPacket* packet, RuxString* output,
                                          size_t start, size_t maxSize, const RuxRtcpPacket* prefix,
                                          size_t* next)
{
    const size_t count = RuxRtcpPacketGetNumSubpackets(packet);
    if (start >= count)
        return false;
    RuxStringClear(output);
    if (prefix && RuxRtcpPacketGetNumSubpackets(prefix) > 0)
    {
        if (!RuxRtcpPacketBeginsWithReport(prefix, 0))
            return false;
        for (const RuxRtcpSubpacket* s = prefix->begin; s != prefix->end; ++s)
            if (!RuxRtcpSubpacketWritePacket(s, output))
                return false;
    }
    else if (!RuxRtcpPacketBeginsWithReport(packet, start))
    {
        return false;
    }
    // With a prefix of 8 octets, subpackets of 52, 40 and 28 and a maxSize of 100, the output
    // grows to 60 and then 100, which still fits; the third would make 128, so next becomes 2.
    size_t index = start;
    for (; index < count; ++index)
    {
        const RuxRtcpSubpacket* s = RuxVector_RuxRtcpSubpacketAtConst(packet, index);
        const size_t length = RuxRtcpSubpacketGetPacketLength(s);
        if (length == 0)
            return false;
        if (RuxStringLength(output) + length > maxSize)
            break;
        if (!RuxRtcpSubpacketWritePacket(s, output))
            return false;
    }
    // Not even the first subpacket fitted. It is written all the same, beyond maxSize, because a
    // subpacket is not split and returning next equal to start would keep a calling loop on the
    // same spot for good.
    if (index == start)
    {
        const RuxRtcpSubpacket* s = RuxVector_RuxRtcpSubpacketAtConst(packet, start);
        RUX_LOG(RUX_LOG_WARNING, Rtcp(),
                "Partial network packet must violate maxSize %lu: first subpacket %lu (type %u) "
                "is %lu bytes (after %lu byte prefix)",
                static_cast<unsigned long>(maxSize), static_cast<unsigned long>(start), s->type,
                static_cast<unsigned long>(RuxRtcpSubpacketGetPacketLength(s)),
                static_cast<unsigned long>(RuxStringLength(output)));
        if (!RuxRtcpSubpacketWritePacket(s, output))
            return false;
        index = start + 1;
    }
    *next = index;
    return true;
}

// An index equal to the count appends; a larger one is refused, as it would leave a gap in the
// vector.
bool RuxRtcpPacketSetSubpacket(RuxRtcpPacket* packet, size_t index,
                               const RuxRtcpSubpacket* subpacket)
{
    const size_t count = RuxRtcpPacketGetNumSubpackets(packet);
    if (index < count)
        return RuxRtcpSubpacketAssign(RuxVector_RuxRtcpSubpacketAt(packet, index), subpacket) !=
               nullptr;
    if (index == count)
        return RuxRtcpPacketAppendSubpacket(packet, subpacket);
    return false;
}

// Only shortens. For n at or above the current count it reserves room for n subpackets, and the
// count stays as it is.
bool RuxRtcpPacketTruncate(RuxRtcpPacket* packet, size_t n)
{
    if (n < RuxRtcpPacketGetNumSubpackets(packet))
    {
        KeepFirst(packet, n);
        return true;
    }
    return RuxVector_RuxRtcpSubpacketReserve(packet, n);
}

bool RuxRtcpPacketAppendSubpacket(RuxRtcpPacket* packet, const RuxRtcpSubpacket* subpacket)
{
    return RuxVector_RuxRtcpSubpacketPushBack(packet, subpacket);
}

bool RuxRtcpPacketAppendPacket(RuxRtcpPacket* packet, const RuxRtcpPacket* other)
{
    // Appending a packet to itself would move the end that the loop runs towards and could
    // relocate the storage it reads from.
    if (packet == other)
        return false;
    // If an append fails, the subpackets added before it stay in the packet.
    for (const RuxRtcpSubpacket* s = other->begin; s != other->end; ++s)
        if (!RuxRtcpPacketAppendSubpacket(packet, s))
            return false;
    return true;
}

void RuxRtcpPacketClear(RuxRtcpPacket* packet)
{
    RuxVector_RuxRtcpSubpacketClear(packet);
}

RuxAllocator* RuxRtcpPacketGetAllocator(const RuxRtcpPacket* packet)
{
    return RuxVector_RuxRtcpSubpacketGetAllocator(packet);
}

RuxVector_RuxRtcpSubpacket* RuxRtcpPacketGetSubpackets(RuxRtcpPacket* packet)
{
    return packet;
}

size_t RuxRtcpPacketGetNumSubpackets(const RuxRtcpPacket* packet)
{
    return RuxVector_RuxRtcpSubpacketSize(packet);
}

// The pointer refers into the vector's storage, so appending to the packet can invalidate it. An
// index past the end gives nullptr.
RuxRtcpSubpacket* RuxRtcpPacketGetSubpacket(RuxRtcpPacket* packet, size_t index)
{
    if (index >= RuxRtcpPacketGetNumSubpackets(packet))
        return nullptr;
    return RuxVector_RuxRtcpSubpacketAt(packet, index);
}
