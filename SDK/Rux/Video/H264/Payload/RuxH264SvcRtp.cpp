/*
 * Reads and writes the four-byte SVC NAL unit header and the PACSI unit built on it, and finds the
 * temporal, dependency and quality ids of an RTP packet. Parsing goes through local values and
 * reaches the caller's struct only after the checks pass, while writing reserves room first and
 * then emits bits. A PACSI owns a vector of contained NAL units, so it has to be constructed or
 * read before it is destructed. The packet query at the end picks a path by packet type, and its
 * paths meet in RuxH264SvcNalGetLayerInfo, which uses the same header reader as the PACSI code.
 */
#include "RuxH264SvcRtp.h"

#include "RuxH264Payload.h"
#include "RuxLog.h"

namespace
{
// NAL unit type of a PACSI. Construction and RuxH264PacsiSetHeader force it into the header, and
// the layer lookup recognises a PACSI by it.
constexpr uint8_t kPacsiType = 30;
// Largest length the 16-bit size in front of each contained unit can express.
constexpr size_t kMaxNalLength = 65535;

// For failures on this side, such as a buffer that cannot be constructed; these are not rate
// limited.
#define PAYLOAD_LOG(level, ...) RUX_LOG((level), RuxH264PayloadGetLogCategory(), __VA_ARGS__)
// What a packet from the network fails in: a sender may repeat it in every packet, so once a second
// with the count.
#define PAYLOAD_LOG_LIMITED(level, ...) \
    RUX_LOG_LIMITED((level), RuxH264PayloadGetLogCategory(), __VA_ARGS__)

// Flag setters store whatever value they are given, so a flag of 4 has to become 1 here before it
// is shifted or written as a single bit.
uint8_t Bit(uint8_t flag)
{
    return flag ? 1 : 0;
}

// Room for n more bytes at the buffer's (byte-rounded) position, keeping what it holds.
bool ReserveAtPosition(RuxDataBuffer* buffer, size_t n, RuxAllocator* allocator)
{
    // A position inside a byte counts that byte as used: at bit 12 with n = 4 this is (12 + 7) / 8
    // + 4 = 6 bytes.
    size_t needed = (RuxDataBufferGetBitPosition(buffer) + 7) / 8 + n;
    // When writing in the middle of a longer buffer, the request must not drop below the length
    // already held.
    if (needed < RuxDataBufferGetLength(buffer))
        needed = RuxDataBufferGetLength(buffer);
    return RuxDataBufferReserveKeep(buffer, needed, allocator);
}

// Writes exactly 32 bits and checks nothing, so the caller reserves four bytes first. The order
// and widths must mirror RuxH264SvcNalHeaderRead. The constant 1 and the closing 3 are the fixed
// bits that the reader insists on.
void WriteHeaderBits(const RuxH264SvcNalHeader* h, RuxDataBuffer* buffer)
{
    RuxDataBufferWriteBits8(buffer, Bit(h->forbiddenBit), 1);
    RuxDataBufferWriteBits8(buffer, h->nri, 2);
    RuxDataBufferWriteBits8(buffer, h->nalUnitType, 5);
    RuxDataBufferWriteBits8(buffer, 1, 1);
    RuxDataBufferWriteBits8(buffer, Bit(h->idrFlag), 1);
    RuxDataBufferWriteBits8(buffer, h->priorityId, 6);
    RuxDataBufferWriteBits8(buffer, Bit(h->noInterLayerPredFlag), 1);
    RuxDataBufferWriteBits8(buffer, h->dependencyId, 3);
    RuxDataBufferWriteBits8(buffer, h->qualityId, 4);
    RuxDataBufferWriteBits8(buffer, h->temporalId, 3);
    RuxDataBufferWriteBits8(buffer, Bit(h->useRefBasePicFlag), 1);
    RuxDataBufferWriteBits8(buffer, Bit(h->discardableFlag), 1);
    RuxDataBufferWriteBits8(buffer, Bit(h->outputFlag), 1);
    RuxDataBufferWriteBits8(buffer, 3, 2);
}

// Four header bytes and one flag byte make 5; y adds one byte of tl0PicIdx and two of idrPicId,
// making 8. It has to agree with what RuxH264PacsiWriteHeader emits, since the reservation relies
// on it.
size_t PacsiHeaderSize(const RuxH264Pacsi* pacsi)
{
    return pacsi->y ? 8 : 5;
}

// The fixed part of a PACSI, read before anything is stored.
struct PacsiFixed
{
    RuxH264SvcNalHeader header;
    uint8_t x, y, a, p, c, s, e;
    uint8_t tl0PicIdx;
    uint16_t idrPicId;
};

// Checks the remaining bits before each group it reads. On failure f may be partly filled and the
// buffer position has moved, so callers pass a local and store it only on success.
bool ReadPacsiFixed(PacsiFixed* f, RuxDataBuffer* buffer)
{
    if (!RuxH264SvcNalHeaderRead(&f->header, buffer))
        return false;
    if (RuxDataBufferGetRemainingReadableBitCount(buffer) < 8)
        return false;
    f->x = RuxDataBufferReadBits8(buffer, 1);
    f->y = RuxDataBufferReadBits8(buffer, 1);
    // Kept local because it only tells whether a DONC follows; the value is not passed on to the
    // PACSI.
    const uint8_t t = RuxDataBufferReadBits8(buffer, 1);
    f->a = RuxDataBufferReadBits8(buffer, 1);
    f->p = RuxDataBufferReadBits8(buffer, 1);
    f->c = RuxDataBufferReadBits8(buffer, 1);
    f->s = RuxDataBufferReadBits8(buffer, 1);
    f->e = RuxDataBufferReadBits8(buffer, 1);
    // Without y these fields are not in the packet, and zero keeps StorePacsiFixed from copying
    // unset values.
    f->tl0PicIdx = 0;
    f->idrPicId = 0;
    if (f->y)
    {
        // 8 bits of tl0PicIdx plus 16 of idrPicId.
        if (RuxDataBufferGetRemainingReadableBitCount(buffer) < 24)
            return false;
        f->tl0PicIdx = RuxDataBufferReadBits8(buffer, 8);
        f->idrPicId = RuxDataBufferReadBits16(buffer, 16);
    }
    if (t)
    {
        if (RuxDataBufferGetRemainingReadableBitCount(buffer) < 16)
            return false;
        RuxDataBufferSkipBits(buffer, 16);  // DONC: decoding order is never used
    }
    return true;
}

// Cannot fail and leaves nalUnits alone, so it can run last, once everything that may fail has
// succeeded.
void StorePacsiFixed(RuxH264Pacsi* pacsi, const PacsiFixed* f)
{
    pacsi->header = f->header;
    pacsi->x = f->x;
    pacsi->y = f->y;
    pacsi->a = f->a;
    pacsi->p = f->p;
    pacsi->c = f->c;
    pacsi->s = f->s;
    pacsi->e = f->e;
    pacsi->tl0PicIdx = f->tl0PicIdx;
    pacsi->idrPicId = f->idrPicId;
}

// The contained units behind the fixed part: each a 16-bit size and that many bytes, up to the
// end; stray bits at the end fail.
bool ReadPacsiUnits(RuxDataBuffer* buffer, RuxVector_RuxDataBuffer* units)
{
    // One working buffer is refilled for every unit and destructed once after the loop, on success
    // and failure alike.
    RuxDataBuffer nal;
    RuxDataBufferConstruct(&nal, 0, nullptr);
    bool ok = true;
    while (ok && RuxDataBufferGetRemainingReadableBitCount(buffer) >= 16)
    {
        const size_t n = RuxDataBufferReadBits16(buffer, 16);
        // A zero size fails, and so does one larger than the bytes left. For example 00 03 AA BB
        // CC 00 01 DD gives units of 3 and 1 bytes, while a first size of 00 07 fails because only
        // 6 bytes follow. No units at all is accepted. On failure the units already pushed stay in
        // the vector, for the caller to destruct.
        ok = n != 0 && n <= RuxDataBufferGetRemainingReadableBitCount(buffer) / 8 &&
             RuxDataBufferAssignFromRead(&nal, buffer, n) &&
             RuxVector_RuxDataBufferPushBack(units, &nal);
    }
    if (ok && RuxDataBufferGetRemainingReadableBitCount(buffer) != 0)
        ok = false;
    RuxDataBufferDestruct(&nal);
    return ok;
}

bool InRange(uint8_t value, uint8_t max)
{
    return value <= max;
}
}  // namespace

// ---- SVC NAL unit header ----

RuxH264SvcNalHeader* RuxH264SvcNalHeaderConstruct(RuxH264SvcNalHeader* header)
{
    *header = RuxH264SvcNalHeader{};
    return header;
}

RuxH264SvcNalHeader* RuxH264SvcNalHeaderConstructCopy(RuxH264SvcNalHeader* header,
                                                      const RuxH264SvcNalHeader* source)
{
    *header = *source;
    return header;
}

RuxH264SvcNalHeader* RuxH264SvcNalHeaderAssign(RuxH264SvcNalHeader* header,
                                               const RuxH264SvcNalHeader* source)
{
    *header = *source;
    return header;
}

// The header holds plain values and owns nothing, so there is nothing to release.
void RuxH264SvcNalHeaderDestruct(RuxH264SvcNalHeader*) {}

// Returns null when fewer than 32 bits remain or a fixed bit is wrong, leaving header unchanged
// although the buffer position may have moved. Example: 74 85 92 6F gives nri 3, type 20,
// priorityId 5, noInterLayerPredFlag 1, dependencyId 1, qualityId 2, temporalId 3, and
// discardableFlag and outputFlag set. The NAL type is not checked; that is left to the caller.
RuxH264SvcNalHeader* RuxH264SvcNalHeaderRead(RuxH264SvcNalHeader* header, RuxDataBuffer* buffer)
{
    if (RuxDataBufferGetRemainingReadableBitCount(buffer) < 32)
        return nullptr;
    RuxH264SvcNalHeader h;
    h.forbiddenBit = RuxDataBufferReadBits8(buffer, 1);
    h.nri = RuxDataBufferReadBits8(buffer, 2);
    h.nalUnitType = RuxDataBufferReadBits8(buffer, 5);
    if (RuxDataBufferReadBits8(buffer, 1) != 1)
        return nullptr;
    h.idrFlag = RuxDataBufferReadBits8(buffer, 1);
    h.priorityId = RuxDataBufferReadBits8(buffer, 6);
    h.noInterLayerPredFlag = RuxDataBufferReadBits8(buffer, 1);
    h.dependencyId = RuxDataBufferReadBits8(buffer, 3);
    h.qualityId = RuxDataBufferReadBits8(buffer, 4);
    h.temporalId = RuxDataBufferReadBits8(buffer, 3);
    h.useRefBasePicFlag = RuxDataBufferReadBits8(buffer, 1);
    h.discardableFlag = RuxDataBufferReadBits8(buffer, 1);
    h.outputFlag = RuxDataBufferReadBits8(buffer, 1);
    if (RuxDataBufferReadBits8(buffer, 2) != 3)
        return nullptr;
    *header = h;
    return header;
}

RuxH264SvcNalHeader* RuxH264SvcNalHeaderPeek(RuxH264SvcNalHeader* header,
                                             const RuxDataBuffer* buffer)
{
    // The copy also has its own read position, so the caller's stays where it was.
    RuxDataBuffer copy = *buffer;  // a view of the same bytes; reading never touches the block
    return RuxH264SvcNalHeaderRead(header, &copy);
}

bool RuxH264SvcNalHeaderWrite(const RuxH264SvcNalHeader* header, RuxDataBuffer* buffer,
                              RuxAllocator* allocator)
{
    // Reserving before the first bit means a failed call has written nothing.
    if (!ReserveAtPosition(buffer, 4, allocator))
        return false;
    WriteHeaderBits(header, buffer);
    return true;
}

// Each use defines four functions: a getter and setter on the header, and a pair on the PACSI that
// forwards to them. The setter takes any value and returns true; Bit() reduces it to 0 or 1 when
// the header is written.
#define SVC_HEADER_FLAG(Name, field)                                              \
    uint8_t RuxH264SvcNalHeaderGet##Name(const RuxH264SvcNalHeader* header)       \
    {                                                                             \
        return header->field;                                                     \
    }                                                                             \
    bool RuxH264SvcNalHeaderSet##Name(RuxH264SvcNalHeader* header, uint8_t value) \
    {                                                                             \
        header->field = value;                                                    \
        return true;                                                              \
    }                                                                             \
    uint8_t RuxH264PacsiGet##Name(const RuxH264Pacsi* pacsi)                      \
    {                                                                             \
        return RuxH264SvcNalHeaderGet##Name(&pacsi->header);                      \
    }                                                                             \
    bool RuxH264PacsiSet##Name(RuxH264Pacsi* pacsi, uint8_t value)                \
    {                                                                             \
        return RuxH264SvcNalHeaderSet##Name(&pacsi->header, value);               \
    }
// As above, but the setter returns false and keeps the old value when the new one exceeds max.
#define SVC_HEADER_RANGED(Name, field, max)                                       \
    uint8_t RuxH264SvcNalHeaderGet##Name(const RuxH264SvcNalHeader* header)       \
    {                                                                             \
        return header->field;                                                     \
    }                                                                             \
    bool RuxH264SvcNalHeaderSet##Name(RuxH264SvcNalHeader* header, uint8_t value) \
    {                                                                             \
        if (!InRange(value, max))                                                 \
            return false;                                                         \
        header->field = value;                                                    \
        return true;                                                              \
    }                                                                             \
    uint8_t RuxH264PacsiGet##Name(const RuxH264Pacsi* pacsi)                      \
    {                                                                             \
        return RuxH264SvcNalHeaderGet##Name(&pacsi->header);                      \
    }                                                                             \
    bool RuxH264PacsiSet##Name(RuxH264Pacsi* pacsi, uint8_t value)                \
    {                                                                             \
        return RuxH264SvcNalHeaderSet##Name(&pacsi->header, value);               \
    }

// Each max is the largest value its bit width in WriteHeaderBits can hold: 2 bits give 3, 3 give
// 7, 4 give 15 and 6 give 63. Change a width and its max together, or a value the setter accepts
// would not fit when written.
SVC_HEADER_FLAG(ForbiddenBit, forbiddenBit)
SVC_HEADER_RANGED(Nri, nri, 3)
SVC_HEADER_FLAG(IdrFlag, idrFlag)
SVC_HEADER_RANGED(PriorityId, priorityId, 63)
SVC_HEADER_FLAG(NoInterLayerPredFlag, noInterLayerPredFlag)
SVC_HEADER_RANGED(DependencyId, dependencyId, 7)
SVC_HEADER_RANGED(QualityId, qualityId, 15)
SVC_HEADER_RANGED(TemporalId, temporalId, 7)
SVC_HEADER_FLAG(UseRefBasePicFlag, useRefBasePicFlag)
SVC_HEADER_FLAG(DiscardableFlag, discardableFlag)
SVC_HEADER_FLAG(OutputFlag, outputFlag)

uint8_t RuxH264SvcNalHeaderGetNalUnitType(const RuxH264SvcNalHeader* header)
{
    return header->nalUnitType;
}

// ---- PACSI ----

RuxH264Pacsi* RuxH264PacsiConstruct(RuxH264Pacsi* pacsi, RuxAllocator* allocator)
{
    // The vector comes first because it is the only step that can fail; after a null return there
    // is nothing to destruct.
    if (!RuxVector_RuxDataBufferConstructDefault(&pacsi->nalUnits, allocator))
        return nullptr;
    RuxH264SvcNalHeaderConstruct(&pacsi->header);
    pacsi->header.nalUnitType = kPacsiType;
    pacsi->x = pacsi->y = pacsi->a = pacsi->p = pacsi->c = pacsi->s = pacsi->e = 0;
    pacsi->tl0PicIdx = 0;
    pacsi->idrPicId = 0;
    return pacsi;
}

RuxH264Pacsi* RuxH264PacsiConstructCopy(RuxH264Pacsi* pacsi, const RuxH264Pacsi* source)
{
    // The units are copied first, so on failure no other field has been set and pacsi must not be
    // destructed.
    if (!RuxVector_RuxDataBufferConstructCopy(&pacsi->nalUnits, &source->nalUnits))
        return nullptr;
    pacsi->header = source->header;
    pacsi->x = source->x;
    pacsi->y = source->y;
    pacsi->a = source->a;
    pacsi->p = source->p;
    pacsi->c = source->c;
    pacsi->s = source->s;
    pacsi->e = source->e;
    pacsi->tl0PicIdx = source->tl0PicIdx;
    pacsi->idrPicId = source->idrPicId;
    return pacsi;
}

RuxH264Pacsi* RuxH264PacsiAssign(RuxH264Pacsi* pacsi, const RuxH264Pacsi* source)
{
    // Assigning to itself returns early, so the vector is never assigned from itself.
    if (pacsi == source)
        return pacsi;
    // The step that can fail goes before the plain fields, which keep their old values if it does.
    if (!RuxVector_RuxDataBufferAssign(&pacsi->nalUnits, &source->nalUnits))
        return nullptr;
    pacsi->header = source->header;
    pacsi->x = source->x;
    pacsi->y = source->y;
    pacsi->a = source->a;
    pacsi->p = source->p;
    pacsi->c = source->c;
    pacsi->s = source->s;
    pacsi->e = source->e;
    pacsi->tl0PicIdx = source->tl0PicIdx;
    pacsi->idrPicId = source->idrPicId;
    return pacsi;
}

void RuxH264PacsiDestruct(RuxH264Pacsi* pacsi)
{
    // The contained units are the only thing a PACSI owns.
    RuxVector_RuxDataBufferDestruct(&pacsi->nalUnits);
}

void RuxH264PacsiSetHeader(RuxH264Pacsi* pacsi, const RuxH264SvcNalHeader* header)
{
    pacsi->header = *header;
    // The caller's header may carry another type, for instance one copied from a slice; a PACSI
    // has to keep its own.
    pacsi->header.nalUnitType = kPacsiType;
}

RuxH264SvcNalHeader* RuxH264PacsiGetHeader(RuxH264Pacsi* pacsi)
{
    // Points into pacsi, so it is valid only as long as pacsi is.
    return &pacsi->header;
}

// Reads only the fixed part and leaves the buffer at the first contained unit. It neither
// constructs nor changes nalUnits, so a pacsi that was not constructed before must not be
// destructed after this call.
RuxH264Pacsi* RuxH264PacsiReadHeader(RuxH264Pacsi* pacsi, RuxDataBuffer* buffer)
{
    PacsiFixed fixed;
    if (!ReadPacsiFixed(&fixed, buffer))
        return nullptr;
    StorePacsiFixed(pacsi, &fixed);
    return pacsi;
}

RuxH264Pacsi* RuxH264PacsiPeekHeader(RuxH264Pacsi* pacsi, const RuxDataBuffer* buffer)
{
    // Reading through a copy keeps the caller's position.
    RuxDataBuffer copy = *buffer;
    return RuxH264PacsiReadHeader(pacsi, &copy);
}

// Constructs pacsi as it reads, so it expects raw storage: a PACSI that is already constructed
// would have its vector overwritten without being released. On success the caller destructs it;
// after null there is nothing to destruct.
RuxH264Pacsi* RuxH264PacsiRead(RuxH264Pacsi* pacsi, RuxDataBuffer* buffer, RuxAllocator* allocator)
{
    PacsiFixed fixed;
    if (!ReadPacsiFixed(&fixed, buffer))
        return nullptr;
    if (!RuxVector_RuxDataBufferConstructDefault(&pacsi->nalUnits, allocator))
        return nullptr;
    if (!ReadPacsiUnits(buffer, &pacsi->nalUnits))
    {
        // Units read before the failure are released here, because the caller will not destruct a
        // pacsi it got null for.
        RuxVector_RuxDataBufferDestruct(&pacsi->nalUnits);
        return nullptr;
    }
    StorePacsiFixed(pacsi, &fixed);
    return pacsi;
}

RuxH264Pacsi* RuxH264PacsiPeek(RuxH264Pacsi* pacsi, const RuxDataBuffer* buffer,
                               RuxAllocator* allocator)
{
    RuxDataBuffer copy = *buffer;
    return RuxH264PacsiRead(pacsi, &copy, allocator);
}

bool RuxH264PacsiWriteHeader(const RuxH264Pacsi* pacsi, RuxDataBuffer* buffer,
                             RuxAllocator* allocator)
{
    if (!ReserveAtPosition(buffer, PacsiHeaderSize(pacsi), allocator))
        return false;
    WriteHeaderBits(&pacsi->header, buffer);
    // Bit 5 stays 0: the reader takes it as the sign that a DONC follows, and none is written.
    // With x, y and s set the byte is 0x80 | 0x40 | 0x02 = 0xC2.
    const uint8_t flags = static_cast<uint8_t>(
        Bit(pacsi->x) << 7 | Bit(pacsi->y) << 6 | Bit(pacsi->a) << 4 | Bit(pacsi->p) << 3 |
        Bit(pacsi->c) << 2 | Bit(pacsi->s) << 1 | Bit(pacsi->e));
    RuxDataBufferWriteBits8(buffer, flags, 8);
    // This has to be the same test as in PacsiHeaderSize, or the reserved room and the bytes
    // written would differ.
    if (pacsi->y)
    {
        RuxDataBufferWriteBits8(buffer, pacsi->tl0PicIdx, 8);
        RuxDataBufferWriteBits16(buffer, pacsi->idrPicId, 16);
    }
    return true;
}

bool RuxH264PacsiWrite(const RuxH264Pacsi* pacsi, RuxDataBuffer* buffer, RuxAllocator* allocator)
{
    size_t size = PacsiHeaderSize(pacsi);
    const size_t count = RuxVector_RuxDataBufferSize(&pacsi->nalUnits);
    // The extra 2 is the size field in front of each unit. With y set and units of 10 and 20 bytes
    // the total is 8 + 12 + 22 = 42.
    for (size_t i = 0; i < count; ++i)
        size += RuxDataBufferGetLength(RuxVector_RuxDataBufferAtConst(&pacsi->nalUnits, i)) + 2;
    // Room for the whole PACSI is reserved at once, so running out of memory is found before
    // anything is written.
    if (!ReserveAtPosition(buffer, size, allocator))
        return false;
    // Its own reservation asks for no more than the one just made.
    RuxH264PacsiWriteHeader(pacsi, buffer, allocator);
    for (size_t i = 0; i < count; ++i)
    {
        const RuxDataBuffer* nal = RuxVector_RuxDataBufferAtConst(&pacsi->nalUnits, i);
        // The cast keeps the length intact only up to kMaxNalLength, which
        // RuxH264PacsiInsertNalUnit enforces.
        RuxDataBufferWriteBits16(buffer, static_cast<uint16_t>(RuxDataBufferGetLength(nal)), 16);
        RuxDataBufferWriteBuffer(buffer, nal);
    }
    return true;
}

RuxVector_RuxDataBuffer* RuxH264PacsiGetNalUnits(RuxH264Pacsi* pacsi)
{
    // Gives the vector itself, not a copy. Code that adds units through it has to respect
    // kMaxNalLength on its own.
    return &pacsi->nalUnits;
}

// A negative position appends; otherwise it must name an existing unit. With three units, 0 to 2
// insert, 3 returns false and -1 adds at the end. In an empty PACSI only a negative position
// works.
bool RuxH264PacsiInsertNalUnit(RuxH264Pacsi* pacsi, const RuxDataBuffer* nal, int16_t position)
{
    if (RuxDataBufferGetLength(nal) > kMaxNalLength)
        return false;
    if (position < 0)
        return RuxVector_RuxDataBufferPushBack(&pacsi->nalUnits, nal);
    if (static_cast<size_t>(position) >= RuxVector_RuxDataBufferSize(&pacsi->nalUnits))
        return false;
    RuxDataBuffer* at = RuxVector_RuxDataBufferBegin(&pacsi->nalUnits) + position;
    return RuxVector_RuxDataBufferInsert(&pacsi->nalUnits, at, nal) != nullptr;
}

bool RuxH264PacsiRemoveNalUnit(RuxH264Pacsi* pacsi, size_t i)
{
    // Also covers an empty vector, where every index is out of range.
    if (i >= RuxVector_RuxDataBufferSize(&pacsi->nalUnits))
        return false;
    RuxDataBuffer* at = RuxVector_RuxDataBufferBegin(&pacsi->nalUnits) + i;
    return RuxVector_RuxDataBufferErase(&pacsi->nalUnits, at) != nullptr;
}

// Setters store the value as given and return true. The one-bit fields are reduced to 0 or 1 only
// when written.
#define PACSI_FIELD(Name, field, Type)                          \
    Type RuxH264PacsiGet##Name(const RuxH264Pacsi* pacsi)       \
    {                                                           \
        return pacsi->field;                                    \
    }                                                           \
    bool RuxH264PacsiSet##Name(RuxH264Pacsi* pacsi, Type value) \
    {                                                           \
        pacsi->field = value;                                   \
        return true;                                            \
    }

// Setting y also changes the written size from 5 to 8 bytes. Tl0PicIdx and IdrPicId can be set
// without it, but they are written only when y is non-zero.
PACSI_FIELD(X, x, uint8_t)
PACSI_FIELD(Y, y, uint8_t)
PACSI_FIELD(A, a, uint8_t)
PACSI_FIELD(P, p, uint8_t)
PACSI_FIELD(C, c, uint8_t)
PACSI_FIELD(S, s, uint8_t)
PACSI_FIELD(E, e, uint8_t)
PACSI_FIELD(Tl0PicIdx, tl0PicIdx, uint8_t)
PACSI_FIELD(IdrPicId, idrPicId, uint16_t)

// ---- Layer triple ----

bool RuxH264SvcNalGetLayerInfo(const RuxDataBuffer* nal, uint8_t* t, uint8_t* d, uint8_t* q,
                               bool* isPacsi)
{
    // The SVC header takes four bytes, so a shorter unit cannot have one.
    if (RuxDataBufferGetLength(nal) < 4)
        return false;
    const uint8_t type = RuxH264RtpPacketGetNalType(nal);
    // Only these types carry the three extension bytes after the NAL header byte. In another type,
    // such as a plain slice, the same bytes are payload and would give meaningless ids.
    if (type != 14 && type != 20 && type != kPacsiType)
        return false;
    RuxDataBuffer copy = *nal;
    // The unit is parsed from its first byte, whatever position the caller's buffer is at. The
    // outputs are written only once the header has been read in full.
    RuxDataBufferSetBitPosition(&copy, 0);
    RuxH264SvcNalHeader header;
    if (!RuxH264SvcNalHeaderRead(&header, &copy))
        return false;
    *t = header.temporalId;
    *d = header.dependencyId;
    *q = header.qualityId;
    *isPacsi = type == kPacsiType;
    return true;
}

namespace
{
// Takes the minimum of t, d and q separately over the units that have an SVC header. Units with
// (1, 0, 2) and (0, 1, 0) give (0, 0, 0), which belongs to neither. 255 is above any value the
// fields can hold, so the first unit found always replaces it. After a false return the outputs
// may hold 255 or a partial minimum and should not be used.
bool StapALayerInfo(const RuxDataBuffer* packet, uint8_t* t, uint8_t* d, uint8_t* q)
{
    *t = *d = *q = 255;
    RuxDataBuffer stap;
    // Taking units out advances the buffer, so it is done on a copy and the const packet stays as
    // it was.
    if (!RuxDataBufferConstructCopy(&stap, packet))
    {
        PAYLOAD_LOG(RUX_LOG_ERROR, "Error constructing buffer copy for STAP-A reading");
        return false;
    }
    RuxDataBuffer nal;
    RuxDataBufferConstruct(&nal, 0, nullptr);
    bool found = false;
    bool error = false;
    // The call returns false at the end of the packet as well as on a parse error; error tells the
    // two apart after the loop. index also counts the units skipped below, so it is 0 only for the
    // packet's very first unit.
    for (size_t index = 0; RuxH264RtpPacketGetNextNalFromStapA(&stap, &nal, &error); ++index)
    {
        uint8_t nt = 255, nd = 255, nq = 255;
        bool isPacsi = false;
        if (!RuxH264SvcNalGetLayerInfo(&nal, &nt, &nd, &nq, &isPacsi))
            continue;
        found = true;
        *t = nt < *t ? nt : *t;
        *d = nd < *d ? nd : *d;
        *q = nq < *q ? nq : *q;
        // A PACSI further back is merged into the minimum like any other unit.
        if (isPacsi && index == 0)
            break;  // a leading PACSI describes the whole packet
    }
    RuxDataBufferDestruct(&nal);
    RuxDataBufferDestruct(&stap);
    if (error)
    {
        PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Error parsing STAP-A");
        return false;
    }
    return found;
}

// Rebuilds the first four bytes of the fragmented unit, because the FU-A format replaces the NAL
// header byte and only the start fragment holds the three that follow it. A later fragment
// therefore returns false, without logging and with the outputs untouched.
bool FuALayerInfo(const RuxDataBuffer* packet, uint8_t* t, uint8_t* d, uint8_t* q)
{
    RuxDataBuffer fragment;
    RuxDataBufferConstruct(&fragment, 0, nullptr);
    bool start = false;
    bool end = false;
    uint8_t header = 0;
    const bool parsed = RuxH264RtpPacketParseFuA(packet, &fragment, &start, &end, &header);
    if (!parsed)
        PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Error parsing FU-A");
    // Only the first fragment carries the rest of the unit's SVC header.
    bool found = false;
    // Three bytes are what the SVC header needs after its first byte.
    if (parsed && start && RuxDataBufferGetLength(&fragment) >= 3)
    {
        RuxDataBuffer rebuilt;
        if (!RuxDataBufferConstruct(&rebuilt, 4, RuxDataBufferGetAllocator(packet)))
        {
            PAYLOAD_LOG(RUX_LOG_ERROR, "Error constructing buffer fragment for FU-A NAL unit");
        }
        else
        {
            // With header 74 and a fragment starting 85 92 6F, the buffer becomes 74 85 92 6F,
            // read as t = 3, d = 1, q = 2. The lookup also checks the type, so a fragmented unit
            // without an SVC header still gives false.
            RuxDataBufferWriteBits8(&rebuilt, header, 8);
            RuxDataBufferWriteBytes(&rebuilt, RuxDataBufferGetDataConst(&fragment), 3);
            bool isPacsi = false;
            found = RuxH264SvcNalGetLayerInfo(&rebuilt, t, d, q, &isPacsi);
            RuxDataBufferDestruct(&rebuilt);
        }
    }
    RuxDataBufferDestruct(&fragment);
    return found;
}
}  // namespace

// Returns true only when an SVC header was found. On false the outputs depend on the path: a
// STAP-A has already overwritten them, while the other paths leave them alone, so callers should
// look at the result first.
bool RuxH264SvcRtpPacketGetLayerInfo(const RuxDataBuffer* packet, uint8_t* t, uint8_t* d,
                                     uint8_t* q)
{
    uint8_t ownT = 255, ownD = 255, ownQ = 255;
    // A caller may pass null for an id it does not need. The helpers write through all three
    // pointers without checking, so locals stand in for the missing ones.
    t = t ? t : &ownT;
    d = d ? d : &ownD;
    q = q ? q : &ownQ;
    bool isPacsi = false;
    const RuxH264RtpPacketType code = RuxH264RtpPacketGetType(packet);
    switch (code)
    {
        case RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL:
            return RuxH264SvcNalGetLayerInfo(packet, t, d, q, &isPacsi);
        // A valid packet that has no layer ids to report, so it is not logged as an error.
        case RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            return false;
        case RUX_H264_RTP_PACKET_TYPE_STAP_A:
            return StapALayerInfo(packet, t, d, q);
        case RUX_H264_RTP_PACKET_TYPE_FU_A:
            return FuALayerInfo(packet, t, d, q);
        default:
            // A sender may send any type at any rate: once a second with the count.
            RUX_LOG_LIMITED(RUX_LOG_ERROR, RuxH264PayloadGetLogCategory(),
                            "Unsupported NAL unit type %d", static_cast<int>(code));
            return false;
    }
}
