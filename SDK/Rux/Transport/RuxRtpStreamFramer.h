#pragma once
// RuxRtpStreamFramer: RTP and RTCP carried over a stream (RFC 4571 framing), used by the RTP layer
// and ICE media streams on TCP. Every packet is preceded by its length:
//
//    0                   1
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6
//   +---------------------------------+
//   |        length (16 bits)         |  followed by that many bytes
//   +---------------------------------+
//
// A frame of length 0 is skipped. A frame longer than the framer's maximum (1 MiB unless set, so
// only a lower setting matters) is a malformed stream: false from then on until Reset.
//
// Delivery mode, fixed at construction: partial (pieces as they arrive, the last with complete =
// true) or complete packets only. Sends with last = false are collected (copied) and go out with
// the next send with last = true as one frame; the collection belongs to one sending thread at a
// time.

#include "RuxAllocator.h"
#include "RuxStreamFramer.h"
#include "RuxString.h"

#define RUX_RTP_STREAM_MAX_FRAME 65535u

struct RuxRtpStreamFramer
{
    RuxStreamFramerCore core;  // first: holds the base
    RuxString sendBuffer;      // payload of sends with last = false
};

// Null when a buffer cannot be made.
RuxRtpStreamFramer* RuxRtpStreamFramerConstruct(RuxRtpStreamFramer* rs, RuxBool completeOnly,
                                                RuxAllocator* allocator);
// Allowed from inside the framer's own deliver function.
void RuxRtpStreamFramerDestruct(RuxRtpStreamFramer* rs);
RuxStreamFramer* RuxRtpStreamFramerGetFramer(RuxRtpStreamFramer* rs);
// The largest packet accepted from the peer (at least 1).
void RuxRtpStreamFramerSetMaxPacketSize(RuxRtpStreamFramer* rs, uint64_t maxPacketSize);

// The base operations; receiving is the core's.
inline constexpr RuxStreamFramerDataReceivedOperation RuxRtpStreamFramerDataReceivedForPartial =
    RuxStreamFramerCoreDataReceived;
inline constexpr RuxStreamFramerDataReceivedOperation
    RuxRtpStreamFramerDataReceivedForCompleteOnly = RuxStreamFramerCoreDataReceived;
// last = false collects; last = true sends one frame of everything (false above 65535 bytes).
bool RuxRtpStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                const RuxTransportBuffer* buffers, size_t count, RuxBool last,
                                RuxStreamFramerSendFunction send, void* context);
void RuxRtpStreamFramerReset(RuxStreamFramer* framer, void* userData);

// Transport init table entry of the RTP stream framer module: nothing to set up.
bool RuxRtpStreamFramerInitialize(void);
void RuxRtpStreamFramerUninitialize(void);
