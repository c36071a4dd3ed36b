#pragma once
// RuxRtcpPacket: a compound RTCP packet (RFC 3550 section 6, AVPF RFC 4585) held as an ordered
// vector of typed subpackets, with reading a received datagram into it, writing it, measuring it
// and cutting it into network packets of bounded size.
//
// A RuxRtcpSubpacket is a union of kind records that all begin with the 32-bit packet type: SR,
// RR, SDES, BYE, APP, transport-layer feedback (RTPFB, 205) and payload-specific feedback (PSFB,
// 206), and an opaque record for every other type. Feedback records select their message by the
// FMT (and the own application-layer feedback by its AFB type), each level through a constant
// table of eight operations with an opaque entry for unknown values, so messages the system does
// not know are written back octet for octet.
//
// Ownership: a packet and its subpackets live in storage the caller provides; each owns its
// strings and vectors, taken from the allocator it was constructed with. Reading reuses the
// records already in the packet (same kind at the same index: assigned in place, keeping their
// buffers), so a steady stream of similar datagrams is read without allocating.
//
// Threads: none of its own; a packet is used by one thread at a time. The tables are constant.
//
// Wire rules of our peers that differ from the RFCs: padding octets follow the padded
// subpacket's stated length (RFC 3550 counts them inside it), and a generic NACK carries exactly
// one PID/BLP pair (RFC 4585 allows several); a NACK of more fails the whole datagram.
//
// Failures answer false, 0 or null. Malformed datagrams are not logged here (the caller reports
// them); the texts of the record setters and of the two media-SSRC warnings are logged in the
// RTP module's categories. A record asked for as the wrong kind goes to the assertion handler.

#include "RuxAllocator.h"
#include "RuxRtp.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTypes.h"
#include "RuxVector.h"

// Packet types.
#define RUX_RTCP_SR 200u
#define RUX_RTCP_RR 201u
#define RUX_RTCP_SDES 202u
#define RUX_RTCP_BYE 203u
#define RUX_RTCP_APP 204u
#define RUX_RTCP_RTPFB 205u
#define RUX_RTCP_PSFB 206u

// Feedback message types (the count field of a feedback subpacket).
#define RUX_RTCP_RTPFB_unknown 0u
#define RUX_RTCP_RTPFB_NACK 1u
#define RUX_RTCP_RTPFB_TMMBR 2u
#define RUX_RTCP_RTPFB_TMMBN 3u
#define RUX_RTCP_RTPFB_ABAFB 30u
#define RUX_RTCP_PSFB_unknown 0u
#define RUX_RTCP_PSFB_PLI 1u
#define RUX_RTCP_PSFB_SLI 2u
#define RUX_RTCP_PSFB_RPSI 3u
#define RUX_RTCP_PSFB_FIR 4u
#define RUX_RTCP_PSFB_TSTR 5u
#define RUX_RTCP_PSFB_TSTA 6u
#define RUX_RTCP_PSFB_AFB 15u

// AFB types of the own application-layer feedback.
#define RUX_RTCP_PSFB_AFB_unknown 0u
#define RUX_RTCP_PSFB_AFB_ABAFB 1u
#define RUX_RTCP_PSFB_AFB_ALBR 2u

// ---- Element records ----
struct RuxRtcpReportBlock
{
    uint32_t ssrc;
    uint8_t fractionLost;
    uint32_t cumulativeLost;  // the 24-bit wire value, 0x000000..0xFFFFFF
    uint32_t extendedHighestSeqNum;
    uint32_t jitter;
    uint32_t lsr;
    uint32_t dlsr;
};

struct RuxRtcpSdesItem
{
    uint32_t type;    // 0..255; 1 CNAME .. 8 PRIV on the wire
    RuxString value;  // at most 255 octets
};

struct RuxRtcpRtpfbTmmbrEntry
{
    uint32_t ssrc;
    uint32_t request;  // exponent, mantissa and overhead, unparsed
};

struct RuxRtcpPsfbSliItem
{
    uint16_t first;     // 13 bits
    uint16_t number;    // 13 bits
    uint8_t pictureId;  // 6 bits
};

struct RuxRtcpPsfbFirEntry
{
    uint32_t ssrc;
    uint8_t seqNr;
};

struct RuxRtcpPsfbTstrEntry
{
    uint32_t ssrc;
    uint8_t seqNr;
    uint8_t index;  // 5 bits
};

struct RuxRtcpPsfbTstaEntry
{
    uint32_t ssrc;
    uint8_t seqNr;
    uint8_t index;  // 5 bits
};

// Element operations. Equal and Less are not supported (assertion failure); Swap is member-wise
// and cannot fail.
#define RUX_RTCP_ELEMENT_OPERATIONS_(T)                   \
    T* T##ConstructCopy(T* destination, const T* source); \
    T* T##Assign(T* destination, const T* source);        \
    void T##Destruct(T* element);                         \
    bool T##Equal(const T* a, const T* b);                \
    bool T##Less(const T* a, const T* b);                 \
    bool T##Swap(T* a, T* b);                             \
    RUX_VALUE_OPS(T);                                     \
    RUX_VECTOR_INSTANCE(T)

RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpReportBlock);
RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpSdesItem);
RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpRtpfbTmmbrEntry);
RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpPsfbSliItem);
RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpPsfbFirEntry);
RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpPsfbTstrEntry);
RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpPsfbTstaEntry);

struct RuxRtcpSdesChunk
{
    uint32_t ssrc;
    RuxVector_RuxRtcpSdesItem items;
};
RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpSdesChunk);

// A view of a PRIV item's value: prefix length octet, prefix, value. Not part of a packet.
struct RuxRtcpSdesItemPriv
{
    uint8_t prefixLength;
    RuxString prefix;
    RuxString value;
};

// ---- Report kinds ----
struct RuxRtcpUnknown
{
    uint32_t type;    // outside 200..206; 0 after default construction
    uint8_t subtype;  // the count field, 0..31
    RuxString data;   // the body after the common header, a multiple of 4 octets
};

struct RuxRtcpSr
{
    uint32_t type;
    uint32_t ssrc;
    uint64_t ntpTimestamp;
    uint32_t rtpTimestamp;
    uint32_t packetCount;
    uint32_t octetCount;
    RuxVector_RuxRtcpReportBlock reportBlocks;
    RuxString extension;  // multiple of 4 octets
};

struct RuxRtcpRr
{
    uint32_t type;
    uint32_t ssrc;
    RuxVector_RuxRtcpReportBlock reportBlocks;
    RuxString extension;
};

struct RuxRtcpSdes
{
    uint32_t type;
    RuxVector_RuxRtcpSdesChunk chunks;
};

struct RuxRtcpBye
{
    uint32_t type;
    RuxVector_RuxRtpSourceId sources;  // 1..31 to be writable
    RuxString reason;                  // fewer than 256 octets; empty = none
};

struct RuxRtcpApp
{
    uint32_t type;
    uint32_t ssrc;
    RuxString name;  // exactly 4 octets
    RuxString data;
};

// ---- Feedback kinds: every record begins with type, FMT and the two SSRCs ----
#define RUX_RTCP_FEEDBACK_COMMON_ \
    uint32_t type;                \
    uint32_t fmt;                 \
    uint32_t senderSsrc;          \
    uint32_t mediaSsrc

// The delay of the bandwidth feedback: a value, or a monotonic time reference whose age in
// microseconds is the delay when read or written.
struct RuxRtcpFeedbackDelay
{
    bool isTimeReference;
    uint32_t value;
    RuxTime reference;
};

struct RuxRtcpRtpfbUnknown
{
    RUX_RTCP_FEEDBACK_COMMON_;
    RuxString data;  // the FCI, a multiple of 4 octets
};
struct RuxRtcpRtpfbNack
{
    RUX_RTCP_FEEDBACK_COMMON_;
    uint16_t pid;
    uint16_t blp;
};
struct RuxRtcpRtpfbTmmbr
{
    RUX_RTCP_FEEDBACK_COMMON_;
    RuxVector_RuxRtcpRtpfbTmmbrEntry entries;
};
struct RuxRtcpRtpfbTmmbn
{
    RUX_RTCP_FEEDBACK_COMMON_;
    uint32_t value;
};
struct RuxRtcpRtpfbAbafb
{
    RUX_RTCP_FEEDBACK_COMMON_;
    uint32_t timestamp;
    RuxRtcpFeedbackDelay delay;
    uint32_t rate;
    uint32_t loss;
    uint32_t bandwidth;
};
union RuxRtcpRtpfb
{
    RuxRtcpRtpfbUnknown unk;  // also the generic view of every FMT's common fields
    RuxRtcpRtpfbNack nack;
    RuxRtcpRtpfbTmmbr tmmbr;
    RuxRtcpRtpfbTmmbn tmmbn;
    RuxRtcpRtpfbAbafb abafb;
};

struct RuxRtcpPsfbUnknown
{
    RUX_RTCP_FEEDBACK_COMMON_;
    RuxString data;
};
struct RuxRtcpPsfbPli
{
    RUX_RTCP_FEEDBACK_COMMON_;
};
struct RuxRtcpPsfbSli
{
    RUX_RTCP_FEEDBACK_COMMON_;
    RuxVector_RuxRtcpPsfbSliItem items;
};
struct RuxRtcpPsfbRpsi
{
    RUX_RTCP_FEEDBACK_COMMON_;
    uint8_t paddingBits;
    uint8_t payloadType;
    RuxString bitString;
};
struct RuxRtcpPsfbFir
{
    RUX_RTCP_FEEDBACK_COMMON_;
    RuxVector_RuxRtcpPsfbFirEntry entries;
};
struct RuxRtcpPsfbTstr
{
    RUX_RTCP_FEEDBACK_COMMON_;
    RuxVector_RuxRtcpPsfbTstrEntry entries;
};
struct RuxRtcpPsfbTsta
{
    RUX_RTCP_FEEDBACK_COMMON_;
    RuxVector_RuxRtcpPsfbTstaEntry entries;
};

#define RUX_RTCP_AFB_COMMON_   \
    RUX_RTCP_FEEDBACK_COMMON_; \
    uint32_t afbType
struct RuxRtcpPsfbAfbUnknown
{
    RUX_RTCP_AFB_COMMON_;
    RuxString data;  // every octet after the SSRCs, marker and type included
};
struct RuxRtcpPsfbAfbAbafb
{
    RUX_RTCP_AFB_COMMON_;
    uint32_t timestamp;
    RuxRtcpFeedbackDelay delay;
    uint32_t rate;
    uint32_t loss;
    uint32_t abaRate;
    int32_t averageDelayDifference;
    uint32_t averageArrivalDifference;
};
struct RuxRtcpPsfbAfbAlbr
{
    RUX_RTCP_AFB_COMMON_;
    uint32_t bitrate;
};
union RuxRtcpPsfbAfb
{
    RuxRtcpPsfbAfbUnknown unk;  // also the generic view of the AFB type
    RuxRtcpPsfbAfbAbafb abafb;
    RuxRtcpPsfbAfbAlbr albr;
};

union RuxRtcpPsfb
{
    RuxRtcpPsfbUnknown unk;  // also the generic view of every FMT's common fields
    RuxRtcpPsfbPli pli;
    RuxRtcpPsfbSli sli;
    RuxRtcpPsfbRpsi rpsi;
    RuxRtcpPsfbFir fir;
    RuxRtcpPsfbTstr tstr;
    RuxRtcpPsfbTsta tsta;
    RuxRtcpPsfbAfb afb;
};

union RuxRtcpSubpacket
{
    uint32_t type;
    RuxRtcpUnknown unk;
    RuxRtcpSr sr;
    RuxRtcpRr rr;
    RuxRtcpSdes sdes;
    RuxRtcpBye bye;
    RuxRtcpApp app;
    RuxRtcpRtpfb rtpfb;
    RuxRtcpPsfb psfb;
};
RUX_RTCP_ELEMENT_OPERATIONS_(RuxRtcpSubpacket);

typedef RuxVector_RuxRtcpSubpacket RuxRtcpPacket;

// One kind's operations, in table order (the value is the packet type, FMT or AFB type).
struct RuxRtcpSubpacketFunctions
{
    uint32_t value;
    RuxRtcpSubpacket* (*constructCopyAllocator)(RuxRtcpSubpacket* destination,
                                                const RuxRtcpSubpacket* source,
                                                RuxAllocator* allocator);
    void (*destruct)(RuxRtcpSubpacket* record);
    RuxRtcpSubpacket* (*assign)(RuxRtcpSubpacket* destination, const RuxRtcpSubpacket* source);
    RuxAllocator* (*getAllocator)(const RuxRtcpSubpacket* record);
    bool (*writePacket)(const RuxRtcpSubpacket* record, RuxString* output, bool padding);
    size_t (*getPacketLength)(const RuxRtcpSubpacket* record);
    // Constructs the record even when the body is refused (it is then a valid record of the
    // kind to destruct).
    bool (*constructFromBuffer)(RuxRtcpSubpacket* storage, const RuxString* buffer, size_t begin,
                                size_t end, uint32_t packetType, uint32_t count,
                                RuxAllocator* allocator);
    bool (*assignFromBuffer)(RuxRtcpSubpacket* record, const RuxString* buffer, size_t begin,
                             size_t end, uint32_t packetType, uint32_t count);
};

// ---- Compound packet ----
RuxRtcpPacket* RuxRtcpPacketConstruct(RuxRtcpPacket* packet, RuxAllocator* allocator);
RuxRtcpPacket* RuxRtcpPacketConstructCopy(RuxRtcpPacket* packet, const RuxRtcpPacket* other);
// With another allocator the other packet must begin with an SR or RR (else null).
RuxRtcpPacket* RuxRtcpPacketConstructCopyAllocator(RuxRtcpPacket* packet,
                                                   const RuxRtcpPacket* other,
                                                   RuxAllocator* allocator);
RuxRtcpPacket* RuxRtcpPacketAssign(RuxRtcpPacket* packet, const RuxRtcpPacket* other);
void RuxRtcpPacketDestruct(RuxRtcpPacket* packet);
RuxRtcpPacket* RuxRtcpPacketConstructFromBuffer(RuxRtcpPacket* packet, const RuxString* datagram,
                                                RuxAllocator* allocator);
// Replaces the content with the subpackets of a received datagram, reusing the records held.
// After a failure the packet holds valid records of mixed old and new content: discard it.
bool RuxRtcpPacketRead(RuxRtcpPacket* packet, const RuxString* datagram);
// Fails, leaving output untouched, unless the packet begins with an SR or RR; otherwise clears
// output and appends every subpacket.
bool RuxRtcpPacketWrite(const RuxRtcpPacket* packet, RuxString* output);
// 0 when the packet does not begin with an SR or RR or a subpacket cannot be written.
size_t RuxRtcpPacketGetPacketLength(const RuxRtcpPacket* packet);
// One network packet: the prefix packet (whole) and the subpackets from start on that fit in
// maxSize; at least one subpacket is written (with a WARNING when it alone passes maxSize).
// *next gets the index of the first subpacket not written.
bool RuxRtcpPacketGetPartialNetworkPacket(const RuxRtcpPacket* packet, RuxString* output,
                                          size_t start, size_t maxSize, const RuxRtcpPacket* prefix,
                                          size_t* next);
bool RuxRtcpPacketBeginsWithReport(const RuxRtcpPacket* packet, size_t index);
// index below the count: assigns; equal: appends a copy; above: false.
bool RuxRtcpPacketSetSubpacket(RuxRtcpPacket* packet, size_t index,
                               const RuxRtcpSubpacket* subpacket);
// Destroys the subpackets from n on; with n at or above the count only reserves room.
bool RuxRtcpPacketTruncate(RuxRtcpPacket* packet, size_t n);
bool RuxRtcpPacketAppendSubpacket(RuxRtcpPacket* packet, const RuxRtcpSubpacket* subpacket);
bool RuxRtcpPacketAppendPacket(RuxRtcpPacket* packet, const RuxRtcpPacket* other);
void RuxRtcpPacketClear(RuxRtcpPacket* packet);
RuxAllocator* RuxRtcpPacketGetAllocator(const RuxRtcpPacket* packet);
RuxVector_RuxRtcpSubpacket* RuxRtcpPacketGetSubpackets(RuxRtcpPacket* packet);
size_t RuxRtcpPacketGetNumSubpackets(const RuxRtcpPacket* packet);
RuxRtcpSubpacket* RuxRtcpPacketGetSubpacket(RuxRtcpPacket* packet, size_t index);

// ---- Subpacket ----
bool RuxRtcpSubpacketTypeIsUnknown(uint32_t type);
uint32_t RuxRtcpSubpacketGetType(const RuxRtcpSubpacket* subpacket);
size_t RuxRtcpSubpacketGetPacketLength(const RuxRtcpSubpacket* subpacket);
RuxAllocator* RuxRtcpSubpacketGetAllocator(const RuxRtcpSubpacket* subpacket);
bool RuxRtcpSubpacketWritePacket(const RuxRtcpSubpacket* subpacket, RuxString* output);
// Views, asserting the kind.
RuxRtcpSr* RuxRtcpSubpacketGetSr(RuxRtcpSubpacket* subpacket);
RuxRtcpRr* RuxRtcpSubpacketGetRr(RuxRtcpSubpacket* subpacket);
RuxRtcpSdes* RuxRtcpSubpacketGetSdes(RuxRtcpSubpacket* subpacket);
RuxRtcpBye* RuxRtcpSubpacketGetBye(RuxRtcpSubpacket* subpacket);
RuxRtcpApp* RuxRtcpSubpacketGetApp(RuxRtcpSubpacket* subpacket);
RuxRtcpRtpfb* RuxRtcpSubpacketGetRtpfb(RuxRtcpSubpacket* subpacket);
RuxRtcpPsfb* RuxRtcpSubpacketGetPsfb(RuxRtcpSubpacket* subpacket);
RuxRtcpUnknown* RuxRtcpSubpacketGetUnknown(RuxRtcpSubpacket* subpacket);

// ---- Constructors of records (into a subpacket's storage); empty ones cannot fail ----
RuxRtcpUnknown* RuxRtcpUnknownConstruct(RuxRtcpUnknown* record, RuxAllocator* allocator);
// Null, logged, for a known type, data not a multiple of 4 or a subtype above 31.
RuxRtcpUnknown* RuxRtcpUnknownConstructFull(RuxRtcpUnknown* record, uint32_t type, uint8_t subtype,
                                            const RuxString* data, RuxAllocator* allocator);
bool RuxRtcpUnknownSetSubtype(RuxRtcpUnknown* record, uint8_t subtype);
bool RuxRtcpUnknownSetData(RuxRtcpUnknown* record, const RuxString* data);
RuxRtcpSr* RuxRtcpSrConstruct(RuxRtcpSr* record, RuxAllocator* allocator);
bool RuxRtcpSrSetExtension(RuxRtcpSr* record, const RuxString* extension);
RuxRtcpRr* RuxRtcpRrConstruct(RuxRtcpRr* record, RuxAllocator* allocator);
bool RuxRtcpRrSetExtension(RuxRtcpRr* record, const RuxString* extension);
RuxRtcpSdes* RuxRtcpSdesConstruct(RuxRtcpSdes* record, RuxAllocator* allocator);
RuxRtcpSdesChunk* RuxRtcpSdesChunkConstruct(RuxRtcpSdesChunk* chunk, RuxAllocator* allocator);
RuxRtcpSdesItem* RuxRtcpSdesItemConstruct(RuxRtcpSdesItem* item, RuxAllocator* allocator);
// Refuses text of 256 octets or more.
bool RuxRtcpSdesItemSetValue(RuxRtcpSdesItem* item, const char* text);
bool RuxRtcpSdesItemSetValueBytes(RuxRtcpSdesItem* item, const char* bytes, size_t length);
RuxRtcpSdesItemPriv* RuxRtcpSdesItemPrivConstruct(RuxRtcpSdesItemPriv* priv,
                                                  RuxAllocator* allocator);
void RuxRtcpSdesItemPrivDestruct(RuxRtcpSdesItemPriv* priv);
RuxRtcpSdesItemPriv* RuxRtcpSdesItemPrivConstructFromItem(RuxRtcpSdesItemPriv* priv,
                                                          const RuxRtcpSdesItem* item);
bool RuxRtcpSdesItemPrivWriteToItem(const RuxRtcpSdesItemPriv* priv, RuxRtcpSdesItem* item);
RuxRtcpBye* RuxRtcpByeConstruct(RuxRtcpBye* record, RuxAllocator* allocator);
RuxRtcpBye* RuxRtcpByeConstructFull(RuxRtcpBye* record, const RuxVector_RuxRtpSourceId* sources,
                                    const RuxString* reason, RuxAllocator* allocator);
bool RuxRtcpByeSetSources(RuxRtcpBye* record, const RuxVector_RuxRtpSourceId* sources);
bool RuxRtcpByeSetReason(RuxRtcpBye* record, const RuxString* reason);
RuxRtcpApp* RuxRtcpAppConstruct(RuxRtcpApp* record, RuxAllocator* allocator);
RuxRtcpApp* RuxRtcpAppConstructFull(RuxRtcpApp* record, uint32_t ssrc, const RuxString* name,
                                    const RuxString* data, RuxAllocator* allocator);
bool RuxRtcpAppSetName(RuxRtcpApp* record, const RuxString* name);

// Report block cumulative loss: the getter sign-extends the 24-bit value; the setter clamps to
// -8388608..8388607.
int32_t RuxRtcpReportBlockGetCumulativeLost(const RuxRtcpReportBlock* block);
void RuxRtcpReportBlockSetCumulativeLost(RuxRtcpReportBlock* block, int32_t lost);

// ---- Feedback ----
bool RuxRtcpRtpfbFeedbackMessageIsUnknown(uint32_t fmt);
bool RuxRtcpPsfbFeedbackMessageIsUnknown(uint32_t fmt);
bool RuxRtcpPsfbAfbTypeIsUnknown(uint32_t afbType);
// Views asserting the FMT (or AFB type).
RuxRtcpRtpfbNack* RuxRtcpRtpfbGetNack(RuxRtcpRtpfb* record);
RuxRtcpRtpfbTmmbr* RuxRtcpRtpfbGetTmmbr(RuxRtcpRtpfb* record);
RuxRtcpRtpfbTmmbn* RuxRtcpRtpfbGetTmmbn(RuxRtcpRtpfb* record);
RuxRtcpRtpfbAbafb* RuxRtcpRtpfbGetAbafb(RuxRtcpRtpfb* record);
RuxRtcpRtpfbUnknown* RuxRtcpRtpfbGetUnknown(RuxRtcpRtpfb* record);
RuxRtcpPsfbPli* RuxRtcpPsfbGetPli(RuxRtcpPsfb* record);
RuxRtcpPsfbSli* RuxRtcpPsfbGetSli(RuxRtcpPsfb* record);
RuxRtcpPsfbRpsi* RuxRtcpPsfbGetRpsi(RuxRtcpPsfb* record);
RuxRtcpPsfbFir* RuxRtcpPsfbGetFir(RuxRtcpPsfb* record);
RuxRtcpPsfbTstr* RuxRtcpPsfbGetTstr(RuxRtcpPsfb* record);
RuxRtcpPsfbTsta* RuxRtcpPsfbGetTsta(RuxRtcpPsfb* record);
RuxRtcpPsfbAfb* RuxRtcpPsfbGetAfb(RuxRtcpPsfb* record);
RuxRtcpPsfbUnknown* RuxRtcpPsfbGetUnknown(RuxRtcpPsfb* record);
RuxRtcpPsfbAfbAbafb* RuxRtcpPsfbAfbGetAbafb(RuxRtcpPsfbAfb* record);
RuxRtcpPsfbAfbAlbr* RuxRtcpPsfbAfbGetAlbr(RuxRtcpPsfbAfb* record);
RuxRtcpPsfbAfbUnknown* RuxRtcpPsfbAfbGetUnknown(RuxRtcpPsfbAfb* record);

RuxRtcpRtpfbUnknown* RuxRtcpRtpfbUnknownConstruct(RuxRtcpRtpfbUnknown* record,
                                                  RuxAllocator* allocator);
RuxRtcpRtpfbUnknown* RuxRtcpRtpfbUnknownConstructFull(RuxRtcpRtpfbUnknown* record, uint32_t fmt,
                                                      uint32_t senderSsrc, uint32_t mediaSsrc,
                                                      const RuxString* data,
                                                      RuxAllocator* allocator);
RuxRtcpPsfbUnknown* RuxRtcpPsfbUnknownConstruct(RuxRtcpPsfbUnknown* record,
                                                RuxAllocator* allocator);
RuxRtcpPsfbUnknown* RuxRtcpPsfbUnknownConstructFull(RuxRtcpPsfbUnknown* record, uint32_t fmt,
                                                    uint32_t senderSsrc, uint32_t mediaSsrc,
                                                    const RuxString* data, RuxAllocator* allocator);
RuxRtcpRtpfbNack* RuxRtcpRtpfbNackConstruct(RuxRtcpRtpfbNack* record);
RuxRtcpRtpfbNack* RuxRtcpRtpfbNackConstructFull(RuxRtcpRtpfbNack* record, uint32_t senderSsrc,
                                                uint32_t mediaSsrc, uint16_t pid, uint16_t blp,
                                                RuxAllocator* allocator);
RuxRtcpRtpfbTmmbr* RuxRtcpRtpfbTmmbrConstruct(RuxRtcpRtpfbTmmbr* record, RuxAllocator* allocator);
RuxRtcpRtpfbTmmbn* RuxRtcpRtpfbTmmbnConstruct(RuxRtcpRtpfbTmmbn* record);
RuxRtcpPsfbPli* RuxRtcpPsfbPliConstruct(RuxRtcpPsfbPli* record);
RuxRtcpPsfbSli* RuxRtcpPsfbSliConstruct(RuxRtcpPsfbSli* record, RuxAllocator* allocator);
RuxRtcpPsfbRpsi* RuxRtcpPsfbRpsiConstruct(RuxRtcpPsfbRpsi* record, RuxAllocator* allocator);
RuxRtcpPsfbFir* RuxRtcpPsfbFirConstruct(RuxRtcpPsfbFir* record, RuxAllocator* allocator);
RuxRtcpPsfbTstr* RuxRtcpPsfbTstrConstruct(RuxRtcpPsfbTstr* record, RuxAllocator* allocator);
RuxRtcpPsfbTsta* RuxRtcpPsfbTstaConstruct(RuxRtcpPsfbTsta* record, RuxAllocator* allocator);
// Setters that refuse out-of-range values (false, nothing logged).
bool RuxRtcpPsfbSliItemSetFirst(RuxRtcpPsfbSliItem* item, uint16_t first);
bool RuxRtcpPsfbSliItemSetNumber(RuxRtcpPsfbSliItem* item, uint16_t number);
bool RuxRtcpPsfbSliItemSetPictureId(RuxRtcpPsfbSliItem* item, uint8_t pictureId);
bool RuxRtcpPsfbRpsiSetPayloadType(RuxRtcpPsfbRpsi* record, uint8_t payloadType);

// ---- Own bandwidth feedback ----
RuxRtcpRtpfbAbafb* RuxRtcpRtpfbAbafbConstruct(RuxRtcpRtpfbAbafb* record);
RuxRtcpRtpfbAbafb* RuxRtcpRtpfbAbafbConstructFull(RuxRtcpRtpfbAbafb* record, uint32_t senderSsrc,
                                                  uint32_t timestamp, uint32_t delay, uint32_t rate,
                                                  uint32_t loss, uint32_t bandwidth);
RuxRtcpRtpfbAbafb* RuxRtcpRtpfbAbafbConstructFullWithTime(RuxRtcpRtpfbAbafb* record,
                                                          uint32_t senderSsrc, uint32_t timestamp,
                                                          RuxTime reference, uint32_t rate,
                                                          uint32_t loss, uint32_t bandwidth);
// The value, or microseconds since the time reference.
uint32_t RuxRtcpRtpfbAbafbGetDelay(const RuxRtcpRtpfbAbafb* record);
void RuxRtcpRtpfbAbafbSetDelay(RuxRtcpRtpfbAbafb* record, uint32_t delay);
void RuxRtcpRtpfbAbafbSetDelayTime(RuxRtcpRtpfbAbafb* record, RuxTime reference);
RuxRtcpPsfbAfbAbafb* RuxRtcpPsfbAfbAbafbConstruct(RuxRtcpPsfbAfbAbafb* record);
RuxRtcpPsfbAfbAbafb* RuxRtcpPsfbAfbAbafbConstructFull(RuxRtcpPsfbAfbAbafb* record,
                                                      uint32_t senderSsrc, uint32_t timestamp,
                                                      uint32_t delay, uint32_t rate, uint32_t loss,
                                                      uint32_t abaRate,
                                                      int32_t averageDelayDifference,
                                                      uint32_t averageArrivalDifference);
RuxRtcpPsfbAfbAbafb* RuxRtcpPsfbAfbAbafbConstructFullWithTime(
    RuxRtcpPsfbAfbAbafb* record, uint32_t senderSsrc, uint32_t timestamp, RuxTime reference,
    uint32_t rate, uint32_t loss, uint32_t abaRate, int32_t averageDelayDifference,
    uint32_t averageArrivalDifference);
uint32_t RuxRtcpPsfbAfbAbafbGetDelay(const RuxRtcpPsfbAfbAbafb* record);
void RuxRtcpPsfbAfbAbafbSetDelay(RuxRtcpPsfbAfbAbafb* record, uint32_t delay);
void RuxRtcpPsfbAfbAbafbSetDelayTime(RuxRtcpPsfbAfbAbafb* record, RuxTime reference);
RuxRtcpPsfbAfbAlbr* RuxRtcpPsfbAfbAlbrConstruct(RuxRtcpPsfbAfbAlbr* record);
RuxRtcpPsfbAfbAlbr* RuxRtcpPsfbAfbAlbrConstructFull(RuxRtcpPsfbAfbAlbr* record, uint32_t senderSsrc,
                                                    uint32_t bitrate, RuxAllocator* allocator);
RuxRtcpPsfbAfbUnknown* RuxRtcpPsfbAfbUnknownConstruct(RuxRtcpPsfbAfbUnknown* record,
                                                      RuxAllocator* allocator);
// 16-bit AFB type of a PSFB body: 0 unless it holds 12 octets with "Nb" at octets 8 and 9.
uint16_t AfbBufferGetAfbType(const RuxString* buffer, size_t begin, size_t end);

// Sizes and elements of a FIR's entries.
size_t RuxRtcpPsfbFirEntriesSize(const RuxRtcpPsfbFir* record);
const RuxRtcpPsfbFirEntry* RuxRtcpPsfbFirEntriesAt(const RuxRtcpPsfbFir* record, size_t index);
inline RuxVector_RuxRtcpPsfbFirEntry* RuxRtcpPsfbFirGetEntries(RuxRtcpPsfbFir* record)
{
    return &record->entries;
}
