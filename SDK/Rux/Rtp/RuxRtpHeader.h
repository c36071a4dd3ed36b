#pragma once
// RuxRtpHeader: the fixed RTP header of one packet (RFC 3550 section 5.1), parsed from a received
// packet or built for a sent one, with the sender helpers that make and advance a sender's header.
//
// Ownership: the header lives in its owner's storage. The CSRC block (room for 15) is taken from
// the header's allocator on first use and kept until destruction; the extension body is a
// RuxDataBuffer view, shared with the received packet or with the caller's data (no copy).
// Headers are plain values without locks: callers serialise access. Nothing here logs.

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxTime.h"
#include "RuxTypes.h"

#define RUX_RTP_MAX_CSRCS 15

struct RuxRtpHeader
{
    bool padding;
    bool extension;
    bool marker;
    uint8_t payloadType;  // 0..127
    uint16_t sequenceNumber;
    uint16_t extensionProfile;  // meaningful while extension is set
    uint32_t timestamp;
    uint32_t ssrc;
    size_t csrcCount;             // 0..15
    uint32_t* csrcs;              // RUX_RTP_MAX_CSRCS slots, or null before the first CSRC
    RuxDataBuffer extensionData;  // body without its 4-byte extension header
    RuxAllocator* allocator;
    // Stamped at construction and at every parse; on a sent header its creation time, or
    // RUX_TIME_INFINITE when unknown.
    RuxTime receiveTime;
};

// The header a sender advances, with the values first drawn for it.
struct RuxRtpSenderHeader
{
    RuxRtpHeader header;
    uint32_t initialTimestamp;
    uint16_t initialSequenceNumber;
};

// ---- Lifecycle ----
// P, X, M clear, payload type 0, no CSRCs; sequence, timestamp, SSRC and profile are left to the
// caller.
RuxRtpHeader* RuxRtpHeaderConstruct(RuxRtpHeader* h, RuxAllocator* allocator);
// Shares other's extension body; copies its CSRCs into a block of its own. Null on failure.
RuxRtpHeader* RuxRtpHeaderConstructCopy(RuxRtpHeader* h, const RuxRtpHeader* other);
// As the copy, keeping h's allocator. Null on failure.
RuxRtpHeader* RuxRtpHeaderAssign(RuxRtpHeader* h, const RuxRtpHeader* other);
void RuxRtpHeaderDestruct(RuxRtpHeader* h);

// ---- Fields ----
inline bool RuxRtpHeaderGetPadding(const RuxRtpHeader* h)
{
    return h->padding;
}
inline bool RuxRtpHeaderGetExtensionFlag(const RuxRtpHeader* h)
{
    return h->extension;
}
inline bool RuxRtpHeaderGetMarker(const RuxRtpHeader* h)
{
    return h->marker;
}
inline uint8_t RuxRtpHeaderGetPayloadType(const RuxRtpHeader* h)
{
    return h->payloadType;
}
inline uint16_t RuxRtpHeaderGetSequenceNumber(const RuxRtpHeader* h)
{
    return h->sequenceNumber;
}
inline uint32_t RuxRtpHeaderGetTimestamp(const RuxRtpHeader* h)
{
    return h->timestamp;
}
inline uint32_t RuxRtpHeaderGetSsrc(const RuxRtpHeader* h)
{
    return h->ssrc;
}
inline size_t RuxRtpHeaderGetCsrcCount(const RuxRtpHeader* h)
{
    return h->csrcCount;
}
// index below the CSRC count.
uint32_t RuxRtpHeaderGetCsrc(const RuxRtpHeader* h, size_t index);
inline RuxTime RuxRtpHeaderGetReceiveTime(const RuxRtpHeader* h)
{
    return h->receiveTime;
}
inline RuxAllocator* RuxRtpHeaderGetAllocator(const RuxRtpHeader* h)
{
    return h->allocator;
}
inline void RuxRtpHeaderSetPadding(RuxRtpHeader* h, bool padding)
{
    h->padding = padding;
}
inline void RuxRtpHeaderSetMarker(RuxRtpHeader* h, bool marker)
{
    h->marker = marker;
}
inline void RuxRtpHeaderSetPayloadType(RuxRtpHeader* h, uint8_t payloadType)
{
    h->payloadType = payloadType & 0x7F;
}
inline void RuxRtpHeaderSetSequenceNumber(RuxRtpHeader* h, uint16_t sequenceNumber)
{
    h->sequenceNumber = sequenceNumber;
}
inline void RuxRtpHeaderSetTimestamp(RuxRtpHeader* h, uint32_t timestamp)
{
    h->timestamp = timestamp;
}
inline void RuxRtpHeaderSetSsrc(RuxRtpHeader* h, uint32_t ssrc)
{
    h->ssrc = ssrc;
}
inline void RuxRtpHeaderSetReceiveTime(RuxRtpHeader* h, RuxTime t)
{
    h->receiveTime = t;
}
// Modulo 65536 and 2^32.
inline void RuxRtpHeaderIncrementSequenceNumber(RuxRtpHeader* h)
{
    h->sequenceNumber = static_cast<uint16_t>(h->sequenceNumber + 1);
}
inline void RuxRtpHeaderDecrementSequenceNumber(RuxRtpHeader* h)
{
    h->sequenceNumber = static_cast<uint16_t>(h->sequenceNumber - 1);
}
inline void RuxRtpHeaderAddTimestamp(RuxRtpHeader* h, uint32_t delta)
{
    h->timestamp += delta;
}
// Clears X only; the extension body stays.
inline void RuxRtpHeaderClearExtension(RuxRtpHeader* h)
{
    h->extension = false;
}
// Count 0; the block stays.
inline void RuxRtpHeaderClearCsrcs(RuxRtpHeader* h)
{
    h->csrcCount = 0;
}

// ---- Extension and CSRCs ----
// False when X is clear; otherwise outBuffer shares the body and *profile gets the profile word.
bool RuxRtpHeaderGetExtension(const RuxRtpHeader* h, uint16_t* profile, RuxDataBuffer* outBuffer);
// Sets X and the profile (they stay set on failure), then stores data as the body padded with zeros
// to a multiple of 4. A body already a multiple of 4 shares data's bytes; otherwise the header
// holds its own copy, so the caller's bytes are never changed. False on failure.
bool RuxRtpHeaderSetExtension(RuxRtpHeader* h, uint16_t profile, const RuxDataBuffer* data);
// False when 15 CSRCs are held or the block cannot be taken.
bool RuxRtpHeaderAddCsrc(RuxRtpHeader* h, uint32_t csrc);

// ---- Wire ----
// 12 + 4 x CSRCs, plus 4 + body length with X.
size_t RuxRtpHeaderGetLength(const RuxRtpHeader* h);
// Writes exactly RuxRtpHeaderGetLength bytes (the caller provides room); answers the byte after
// them. Padding bytes are never written, only the P bit.
uint8_t* RuxRtpHeaderWrite(const RuxRtpHeader* h, uint8_t* buffer);
// Fills h from the packet and makes payloadOut a view on the payload bytes of the packet's block.
// False for a packet that is not RTP version 2 or is shorter than its header says; fields the
// parse did not reach keep their values and payloadOut is untouched. A padding count at or above
// the payload length removes nothing.
bool RuxRtpHeaderParse(RuxRtpHeader* h, const RuxDataBuffer* packet, RuxDataBuffer* payloadOut);

// ---- Sender helpers ----
// Draws the initial timestamp, sequence number (0..32767) and SSRC. Null when a draw or the
// construction fails (nothing to destruct then).
RuxRtpSenderHeader* RuxRtpHeaderConstructRandom(RuxRtpSenderHeader* senderHeader,
                                                RuxAllocator* allocator);
// SSRC = (value AND mask) OR (random AND NOT mask); an all-ones mask stores value without a draw.
// False when the draw fails.
bool RuxRtpHeaderSetSsrcMasked(RuxRtpHeader* h, uint32_t value, uint32_t mask);
// Sets the payload type and marker, advances the sequence number by one and the timestamp by
// timestampIncrement.
RuxRtpHeader* RuxRtpHeaderAdvance(RuxRtpHeader* h, uint8_t payloadType, uint32_t timestampIncrement,
                                  bool marker);
