#pragma once
// RuxUlpFecPacket: one level-0 ULP FEC packet (RFC 5109): the XOR of the protected media packets'
// RTP header fields and of everything after their fixed 12-byte headers, with a mask of the
// sequence numbers it protects (offsets 0..47 from snBase). The sender builds one by adding media
// packets and writes it out; the receiver reads one and subtracts the media packets it has until
// one missing packet can be rebuilt.
//
// Ownership: the FEC payload is a RuxDataBuffer view; a packet read from the wire shares the
// received bytes and gets a block of its own only when a media packet is XORed into it. FEC packets
// are shared between the in-order sender, the receiver and the media connection through
// RuxSharedPtr_RuxUlpFecPacket, whose deleter destructs the packet and frees it. A packet is not
// locked: its holders serialise access. Messages go to the "RuxFec" category.
//
// Sequence-number arithmetic is modulo 65536; an offset is the 16-bit difference read as signed.

#include "RuxDataBuffer.h"
#include "RuxList.h"
#include "RuxRtpHeader.h"
#include "RuxSharedPtr.h"
#include "RuxTypes.h"

#define RUX_ULP_FEC_PACKET_BITS_IN_LONG_MASK_ 48
// Headers longer than this are refused by add, remove and replace.
#define RUX_ULP_FEC_MAX_RTP_HEADER_LENGTH 75

struct RuxUlpFecPacket
{
    uint16_t snBase;
    uint64_t snMask;  // offset o at bit 47 - o; bits 48..63 always 0
    bool pRecovery;
    bool xRecovery;
    bool mRecovery;
    uint8_t ccRecovery;  // 4 bits
    uint8_t ptRecovery;  // 7 bits
    uint32_t tsRecovery;
    uint16_t lengthRecovery;
    RuxDataBuffer payload;
    RuxAllocator* allocator;
};

// The mask bit of an offset 0..47.
constexpr uint64_t RuxUlpFecPacketFecMaskBit_(int offset)
{
    return uint64_t{1} << (RUX_ULP_FEC_PACKET_BITS_IN_LONG_MASK_ - 1 - offset);
}

// ---- Lifecycle ----
// Empty packet: base 0, mask 0, recovery fields 0, empty payload.
RuxUlpFecPacket* RuxUlpFecPacketConstruct(RuxUlpFecPacket* packet, RuxAllocator* allocator);
// Reads the wire format; the payload becomes a view on fecPayload's block. Null for fewer than
// 14 bytes or a protection length or mask the bytes do not hold. Bytes of further levels are
// ignored with an INFO line.
RuxUlpFecPacket* RuxUlpFecPacketConstructFromPayload(RuxUlpFecPacket* packet,
                                                     const RuxDataBuffer* fecPayload);
void RuxUlpFecPacketDestruct(RuxUlpFecPacket* packet);

// ---- Wire ----
// Payload length + 14 (short mask: only offsets 0..15 set) or + 18 (long mask).
size_t RuxUlpFecPacketGetLength(const RuxUlpFecPacket* packet);
// Writes the wire format into out (given a block of its own of at least the encoded length).
// False when the payload has 65536 bytes or more or the block cannot be had.
bool RuxUlpFecPacketEncodePayload(const RuxUlpFecPacket* packet, RuxDataBuffer* out,
                                  RuxAllocator* allocator);

// ---- Protection ----
// Whether seq can join: not protected yet and the group would span at most 48 numbers.
bool RuxUlpFecPacketCanAddSeq(const RuxUlpFecPacket* packet, uint16_t seq);
// XORs a media packet in; false (nothing changed) when it cannot be added, its header is longer
// than 75 bytes, or memory fails.
bool RuxUlpFecPacketAddMediaPacket(RuxUlpFecPacket* packet, const RuxRtpHeader* header,
                                   const RuxDataBuffer* payload);
// XORs a protected media packet out again and clears its bit; false otherwise.
bool RuxUlpFecPacketRemoveMediaPacket(RuxUlpFecPacket* packet, const RuxRtpHeader* header,
                                      const RuxDataBuffer* payload);
// Exchanges the header a protected packet was added with for the one it was sent with; false
// unless both have the same sequence number and length.
bool RuxUlpFecPacketReplaceRtpHeader(RuxUlpFecPacket* packet, const RuxRtpHeader* oldHeader,
                                     const RuxRtpHeader* newHeader);
// Rebuilds the one missing packet into header (constructed by the caller) and payload (a view on
// the FEC payload). False unless exactly one number is protected and the bytes hold what the
// recovery fields announce.
bool RuxUlpFecPacketGetRecoveredMediaPacket(const RuxUlpFecPacket* packet, uint32_t ssrc,
                                            RuxRtpHeader* header, RuxDataBuffer* payload);
bool RuxUlpFecPacketIsSeqProtected(const RuxUlpFecPacket* packet, uint16_t seq);
inline bool RuxUlpFecPacketContainsAnySeq(const RuxUlpFecPacket* packet)
{
    return packet->snMask != 0;
}
bool RuxUlpFecPacketContainsOneSeq(const RuxUlpFecPacket* packet);
// snBase plus the lowest / highest set offset; snBase for an empty mask.
uint16_t RuxUlpFecPacketGetFirstProtectedSeq(const RuxUlpFecPacket* packet);
uint16_t RuxUlpFecPacketGetLastProtectedSeq(const RuxUlpFecPacket* packet);

// dst[i] ^= src[i] for n bytes, 16 bytes at a time once dst is 16-byte aligned.
void RuxUlpFecXor(uint8_t* dst, const uint8_t* src, size_t n);

// ---- Shared FEC packets ----
RUX_SHARED_PTR_DEFINE(RuxUlpFecPacket, RuxUlpFecPacket);

// Destructs the packet and gives its storage back to the allocator.
void RuxUlpFecPacketDelete(RuxUlpFecPacket* packet, RuxAllocator* allocator);
// Allocates and constructs an empty packet owned by a new shared pointer; null on failure.
RuxSharedPtr_RuxUlpFecPacket* RuxUlpFecPacketMakeShared(RuxSharedPtr_RuxUlpFecPacket* p,
                                                        RuxAllocator* allocator);

template <>
struct RuxValueOps<RuxSharedPtr_RuxUlpFecPacket>
{
    typedef RuxSharedPtr_RuxUlpFecPacket P;
    static P* ConstructCopy(P* d, const P* s)
    {
        return RuxSharedPtr_RuxUlpFecPacketConstructCopy(d, s);
    }
    static P* Assign(P* d, const P* s) { return RuxSharedPtr_RuxUlpFecPacketAssign(d, s); }
    static void Destruct(P* e) { RuxSharedPtr_RuxUlpFecPacketDestruct(e); }
    static bool Equal(const P* a, const P* b) { return RuxSharedPtr_RuxUlpFecPacketEqual(a, b); }
    static bool Less(const P* a, const P* b) { return RuxSharedPtr_RuxUlpFecPacketLess(a, b); }
    static bool Swap(P* a, P* b)
    {
        RuxSharedPtr_RuxUlpFecPacketSwap(a, b);
        return true;
    }
};
RUX_LIST_INSTANCE(RuxSharedPtr_RuxUlpFecPacket);
