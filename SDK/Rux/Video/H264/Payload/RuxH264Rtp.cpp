/*
 * Packs H.264 NAL units into STAP-A and FU-A payloads, takes such payloads apart, and tells
 * whether a packet carries intra data or parameter sets. The low five bits of the first byte
 * decide how a packet is treated. One iterator walks a STAP-A, and both the list parser and the
 * intra check loop over it. It keeps its place in the buffer's bit position, so they run it on a
 * private copy and leave the caller's packet unmoved. The log category is the only module state
 * used, and RuxH264PayloadInitialize sets it.
 */
#include "RuxH264Rtp.h"

#include "RuxAssert.h"
#include "RuxH264Payload.h"
#include "RuxLog.h"

namespace
{
constexpr uint8_t kStapAType = 24;
constexpr uint8_t kFuAType = 28;
constexpr uint8_t kPacsiType = 30;
// The size field in front of each unit of a STAP-A has 16 bits; a length of 65536 would be written
// as 0.
constexpr size_t kMaxNalLength = 65535;

#define PAYLOAD_LOG(level, ...) RUX_LOG((level), RuxH264PayloadGetLogCategory(), __VA_ARGS__)
// What a packet from the network fails in: a sender may repeat it in every packet, so once a second
// with the count.
#define PAYLOAD_LOG_LIMITED(level, ...) \
    RUX_LOG_LIMITED((level), RuxH264PayloadGetLogCategory(), __VA_ARGS__)

// An empty buffer yields 0, which is NAL type 0 and so ends up as the unknown packet type.
uint8_t FirstByte(const RuxDataBuffer* packet)
{
    return RuxDataBufferGetLength(packet) ? RuxDataBufferGetDataConst(packet)[0] : 0;
}

// The 0 returned for a one-byte unit reads as idr_flag not set in RuxH264NalIsIntraOrParameterSet.
uint8_t SecondByte(const RuxDataBuffer* buffer)
{
    return RuxDataBufferGetLength(buffer) > 1 ? RuxDataBufferGetDataConst(buffer)[1] : 0;
}

// Types 24 to 30 are cast straight across, so those enumerators must keep the NAL type numbers as
// their values. What is left, 0 and 31, is unknown.
RuxH264RtpPacketType TypeOfNalType(uint8_t t)
{
    if ((t >= 1 && t <= 5) || t == 20)
        return RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL;
    if ((t >= 6 && t <= 19) || (t >= 21 && t <= 23))
        return RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL;
    if (t >= 24 && t <= 30)
        return static_cast<RuxH264RtpPacketType>(t);
    return RUX_H264_RTP_PACKET_TYPE_UNKNOWN;
}

// A buffer without storage, to be made a view by the iterator or the FU-A parser.
struct ViewBuffer
{
    RuxDataBuffer buffer;
    ViewBuffer() { RuxDataBufferConstruct(&buffer, 0, nullptr); }
    ~ViewBuffer() { RuxDataBufferDestruct(&buffer); }
    ViewBuffer(const ViewBuffer&) = delete;
    ViewBuffer& operator=(const ViewBuffer&) = delete;
};

// A working copy of a packet at bit position 0, sharing its block.
struct PacketCopy
{
    RuxDataBuffer buffer;
    // False if the copy could not be constructed. The destructor then leaves the buffer alone, and
    // users must test this before they touch it.
    bool made;
    explicit PacketCopy(const RuxDataBuffer* packet)
        : made(RuxDataBufferConstructCopy(&buffer, packet) != nullptr)
    {
    }
    ~PacketCopy()
    {
        if (made)
            RuxDataBufferDestruct(&buffer);
    }
    PacketCopy(const PacketCopy&) = delete;
    PacketCopy& operator=(const PacketCopy&) = delete;
};
}  // namespace

// A first byte of 0x67 gives 7.
uint8_t RuxH264RtpPacketGetNalType(const RuxDataBuffer* packet)
{
    return FirstByte(packet) & 0x1F;
}

// The mask drops the forbidden bit that the shift leaves above the two NRI bits: 0x67 and 0xE7
// both give 3.
uint8_t RuxH264RtpPacketGetNri(const RuxDataBuffer* packet)
{
    return (FirstByte(packet) >> 5) & 0x03;
}

RuxH264RtpPacketType RuxH264RtpPacketGetType(const RuxDataBuffer* packet)
{
    return TypeOfNalType(RuxH264RtpPacketGetNalType(packet));
}

// Any number may be passed; one that matches no case gets the default text, never null.
const char* RuxH264RtpPacketTypeGetName(uint32_t code)
{
    switch (code)
    {
        case RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL:
            return "single VCL NAL unit";
        case RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            return "single non-VCL NAL unit";
        case RUX_H264_RTP_PACKET_TYPE_STAP_A:
            return "STAP-A";
        case RUX_H264_RTP_PACKET_TYPE_STAP_B:
            return "STAP-B";
        case RUX_H264_RTP_PACKET_TYPE_MTAP16:
            return "MTAP16";
        case RUX_H264_RTP_PACKET_TYPE_MTAP24:
            return "MTAP24";
        case RUX_H264_RTP_PACKET_TYPE_FU_A:
            return "FU-A";
        case RUX_H264_RTP_PACKET_TYPE_FU_B:
            return "FU-B";
        case RUX_H264_RTP_PACKET_TYPE_PACSI:
            return "PACSI";
        default:
            return "unknown H.264 packet type";
    }
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |STAP-A NAL HDR |         NALU 1 Size           | NALU 1 HDR    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                         NALU 1 Data                           |
// :                                                               :
// +               +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |               | NALU 2 Size                   | NALU 2 HDR    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                         NALU 2 Data                           |
// :                                                               :
bool RuxH264RtpPacketBuildStapA(const RuxVector_RuxDataBuffer* nals, RuxDataBuffer* out,
                                RuxAllocator* allocator)
{
    const size_t count = RuxVector_RuxDataBufferSize(nals);
    // Starts at 1 for the STAP-A header byte. An empty list passes the checks and yields a packet
    // of just that byte.
    size_t size = 1;
    uint8_t forbidden = 0;
    uint8_t nri = 0;
    // This first pass only checks and adds up, so a bad unit is refused before the output buffer
    // is touched.
    for (size_t i = 0; i < count; ++i)
    {
        const RuxDataBuffer* nal = RuxVector_RuxDataBufferAtConst(nals, i);
        const size_t length = RuxDataBufferGetLength(nal);
        if (length == 0 || length > kMaxNalLength)
        {
            PAYLOAD_LOG(RUX_LOG_ERROR, "Bad NAL length %lu for NAL %d",
                        static_cast<unsigned long>(length), static_cast<int>(i));
            return false;
        }
        const RuxH264RtpPacketType code = RuxH264RtpPacketGetType(nal);
        // Aggregation and fragment packets cannot be nested in a STAP-A, and a PACSI unit may only
        // come first.
        const bool allowed = code == RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL ||
                             code == RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL ||
                             (i == 0 && code == RUX_H264_RTP_PACKET_TYPE_PACSI);
        if (!allowed)
        {
            PAYLOAD_LOG(RUX_LOG_ERROR, "Bad NAL type %d (%d) for NAL unit %lu of STAP",
                        static_cast<int>(code), static_cast<int>(RuxH264RtpPacketGetNalType(nal)),
                        static_cast<unsigned long>(i));
            return false;
        }
        // Two more bytes for the size field: units of 10 and 20 bytes make 1 + 12 + 22 = 35.
        size += length + 2;
        // The packet header carries the forbidden bit if any unit has it, and the highest NRI
        // among them. The NRI is kept in place, unshifted, so it can be compared and merged
        // directly: units starting with 0x41 and 0x67 give 0x60, and with type 24 the header is
        // 0x78.
        forbidden |= FirstByte(nal) & 0x80;
        if ((FirstByte(nal) & 0x60) > nri)
            nri = FirstByte(nal) & 0x60;
    }
    if (!RuxDataBufferReserveDiscard(out, size, allocator))
        return false;
    RuxDataBufferSetBitPosition(out, 0);
    RuxDataBufferWriteBits8(out, static_cast<uint8_t>(nri | forbidden | kStapAType), 8);
    for (size_t i = 0; i < count; ++i)
    {
        const RuxDataBuffer* nal = RuxVector_RuxDataBufferAtConst(nals, i);
        RuxDataBufferWriteBits16(out, static_cast<uint16_t>(RuxDataBufferGetLength(nal)), 16);
        RuxDataBufferWriteBuffer(out, nal);
    }
    return true;
}

// Hands out the next unit of a STAP-A and remembers its place in the bit position of the buffer.
// The first call needs position 0, and the caller must not move the position between calls. A
// false result has two meanings that only the error flag separates: it is clear at a proper end
// and set for anything malformed. The flag is raised on entry, so each early return counts as an
// error unless it is cleared on the way.
bool RuxH264RtpPacketGetNextNalFromStapA(RuxDataBuffer* stap, RuxDataBuffer* nal, bool* error)
{
    *error = true;
    // Position 0 means the header has not been read yet. Reading its 3 + 5 bits moves the position
    // to 8, so later calls go straight to a size field.
    if (RuxDataBufferGetBitPosition(stap) == 0)
    {
        if (RuxDataBufferGetLength(stap) == 0)
            return false;
        RuxDataBufferSkipBits(stap, 3);
        if (RuxDataBufferReadBits8(stap, 5) != kStapAType)
            return false;
    }
    const size_t remainingBits = RuxDataBufferGetRemainingReadableBitCount(stap);
    // Nothing left is the proper end of the packet; a single stray byte, 8 bits, is an error.
    if (remainingBits < 16)
    {
        *error = remainingBits != 0;
        return false;
    }
    const size_t n = RuxDataBufferReadBits16(stap, 16);
    if (n == 0)
    {
        PAYLOAD_LOG(RUX_LOG_DEBUG, "NAL is zero length");
        return false;
    }
    // Measured after the size field has been read, so it counts unit bytes only: a size of 20 with
    // 19 bytes left is refused.
    const size_t remainingBytes = RuxDataBufferGetRemainingReadableBitCount(stap) / 8;
    if (n > remainingBytes)
    {
        PAYLOAD_LOG(RUX_LOG_DEBUG, "nal length too big for packet: nalLen %lu > remainingBytes %lu",
                    static_cast<unsigned long>(n), static_cast<unsigned long>(remainingBytes));
        return false;
    }
    // The read position has to end up behind these n bytes, since the next call expects a size
    // field there.
    if (!RuxDataBufferAssignFromRead(nal, stap, n))
    {
        PAYLOAD_LOG(RUX_LOG_ERROR, "Unable to construct databuffer for individual NAL");
        return false;
    }
    *error = false;
    return true;
}

// All or nothing: the list is emptied first and again after any error, so units taken before a
// malformed one are not returned. A packet of only the header byte succeeds with an empty list.
bool RuxH264RtpPacketParseStapA(const RuxDataBuffer* packet, RuxVector_RuxDataBuffer* nals)
{
    RuxVector_RuxDataBufferClear(nals);
    PacketCopy stap(packet);
    if (!stap.made)
        return false;
    if (RuxDataBufferGetLength(packet) == 0)
    {
        PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Packet is zero length");
        return false;
    }
    if (RuxH264RtpPacketGetNalType(packet) != kStapAType)
    {
        PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Packet is not a STAP-A");
        return false;
    }
    ViewBuffer nal;
    bool error = false;
    while (RuxH264RtpPacketGetNextNalFromStapA(&stap.buffer, &nal.buffer, &error))
    {
        if (!RuxVector_RuxDataBufferPushBack(nals, &nal.buffer))
        {
            PAYLOAD_LOG(RUX_LOG_ERROR, "Unable to append NAL to NAL vector");
            error = true;
            break;
        }
    }
    if (!error)
        return true;
    // The number of units already stored is the zero-based index of the one that failed, so it is
    // logged before the list is cleared.
    PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Error parsing STAP-A NAL %lu",
                        static_cast<unsigned long>(RuxVector_RuxDataBufferSize(nals)));
    RuxVector_RuxDataBufferClear(nals);
    return false;
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// | FU indicator  |   FU header   |                               |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+                               |
// |                         FU payload                            |
// FU indicator: F, NRI, type 28.  FU header: S, E, R, type of the fragmented unit.
bool RuxH264RtpPacketParseFuA(const RuxDataBuffer* packet, RuxDataBuffer* payload, bool* start,
                              bool* end, uint8_t* nalHeader)
{
    // Two bytes, the indicator and the FU header, are the minimum; a packet of exactly that length
    // gives an empty payload.
    const size_t length = RuxDataBufferGetLength(packet);
    if (length < 2)
    {
        PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Packet is too short for a FU-A");
        return false;
    }
    if (RuxH264RtpPacketGetType(packet) != RUX_H264_RTP_PACKET_TYPE_FU_A)
    {
        PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Packet is not a FU-A");
        return false;
    }
    // This is the last step that can fail, and the flags and the header are written only after it,
    // so they keep their old values when the function returns false.
    if (!RuxDataBufferAssignSubBuffer(payload, packet, 2, length - 2))
        return false;
    // The unit's header byte is put together from F and NRI of the indicator and the type in the
    // FU header: 0x7C 0x85 gives start set, end clear and header 0x60 | 0x05 = 0x65.
    const uint8_t* bytes = RuxDataBufferGetDataConst(packet);
    *start = (bytes[1] & 0x80) != 0;
    *end = (bytes[1] & 0x40) != 0;
    *nalHeader = static_cast<uint8_t>((bytes[0] & 0xE0) | (bytes[1] & 0x1F));
    return true;
}

// Builds the fragment for bytes start up to but not including end, counted in the whole unit with
// its header byte. Adjoining ranges cover a unit: 2500 bytes cut at 1000 and 2000 give 999, 1000
// and 500 data bytes, each behind a two-byte prefix.
bool RuxH264RtpPacketBuildFuA(const RuxDataBuffer* nal, size_t start, size_t end,
                              RuxDataBuffer* out, RuxAllocator* allocator)
{
    // The unit must not be empty, because its first byte is read below for both prefix bytes.
    const size_t nalLen = RuxDataBufferGetLength(nal);
    RUX_ASSERT(nalLen != 0 && start <= end && end <= nalLen);
    // The unit's own header byte travels in the indicator and the FU header, never as data.
    const size_t first = start == 0 ? 1 : start;
    // A range that ends at or before the first data byte, such as 0 to 1, gives 0 here; for 0 to 0
    // a plain subtraction would wrap around to a huge size.
    const size_t dataLength = end > first ? end - first : 0;
    if (!RuxDataBufferReserveDiscard(out, 2 + dataLength, allocator))
        return false;
    const uint8_t header = RuxDataBufferGetDataConst(nal)[0];
    const bool isStart = start == 0;
    // The format does not allow the start and end bits in one FU header, so start wins when a
    // single range covers the whole unit. To have the end marked, a unit has to be split into at
    // least two ranges.
    const bool isEnd = start != 0 && end == nalLen;
    RuxDataBufferSetBitPosition(out, 0);
    RuxDataBufferWriteBits8(out, static_cast<uint8_t>((header & 0xE0) | kFuAType), 8);
    RuxDataBufferWriteBits8(
        out, static_cast<uint8_t>((isStart ? 0x80 : 0) | (isEnd ? 0x40 : 0) | (header & 0x1F)), 8);
    RuxDataBufferWriteBytes(out, RuxDataBufferGetDataConst(nal) + first, dataLength);
    return true;
}

// For most types the header alone decides. Prefix units, SVC slices and PACSI units need the
// second byte, where 0x40 is the flag: 0x74 0xC0 is type 20 with it set and gives true, while 0x74
// 0x80 gives false.
bool RuxH264NalIsIntraOrParameterSet(uint8_t header, uint8_t secondByte)
{
    switch (header & 0x1F)
    {
        case 5:   // IDR slice
        case 7:   // SPS
        case 8:   // PPS
        case 13:  // SPS extension
        case 15:  // subset SPS
            return true;
        case 14:  // prefix
        case 20:  // SVC slice
        case kPacsiType:
            return (secondByte & 0x40) != 0;  // idr_flag of the SVC extension
        default:
            return false;
    }
}

// False also covers empty, malformed and unsupported packets, so it means that nothing was found
// and not that the packet was fully read.
bool RuxH264RtpPacketContainsIntraOrParameterSet(const RuxDataBuffer* packet)
{
    if (RuxDataBufferGetLength(packet) == 0)
        return false;
    const RuxH264RtpPacketType code = RuxH264RtpPacketGetType(packet);
    switch (code)
    {
        case RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL:
        case RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            return RuxH264NalIsIntraOrParameterSet(FirstByte(packet), SecondByte(packet));
        case RUX_H264_RTP_PACKET_TYPE_STAP_A:
        {
            PacketCopy stap(packet);
            if (!stap.made)
            {
                PAYLOAD_LOG(RUX_LOG_ERROR, "Error constructing packet copy for STAP-A");
                return false;
            }
            ViewBuffer nal;
            bool error = false;
            // The first match ends the walk, so units behind it are not looked at and a malformed
            // tail does not change the answer. The copy and the view are released by their
            // destructors on that early return too.
            while (RuxH264RtpPacketGetNextNalFromStapA(&stap.buffer, &nal.buffer, &error))
            {
                if (RuxH264NalIsIntraOrParameterSet(FirstByte(&nal.buffer),
                                                    SecondByte(&nal.buffer)))
                    return true;
            }
            if (error)
                PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Error parsing STAP-A");
            return false;
        }
        case RUX_H264_RTP_PACKET_TYPE_FU_A:
        {
            ViewBuffer fragment;
            bool start = false;
            bool end = false;
            uint8_t header = 0;
            if (!RuxH264RtpPacketParseFuA(packet, &fragment.buffer, &start, &end, &header))
            {
                PAYLOAD_LOG_LIMITED(RUX_LOG_ERROR, "Error parsing FU-A");
                return false;
            }
            // Only the first fragment begins with the unit's second byte; in a later one that
            // position holds arbitrary payload, so 0 is passed. Every fragment of an IDR slice
            // therefore counts as intra, but only the starting fragment of an SVC slice can.
            const uint8_t second =
                start && RuxDataBufferGetLength(&fragment.buffer) ? FirstByte(&fragment.buffer) : 0;
            return RuxH264NalIsIntraOrParameterSet(header, second);
        }
        default:
            // A sender may send any type at any rate: once a second with the count.
            RUX_LOG_LIMITED(RUX_LOG_ERROR, RuxH264PayloadGetLogCategory(),
                            "Unsupported NAL unit type %d", static_cast<int>(code));
            return false;
    }
}
