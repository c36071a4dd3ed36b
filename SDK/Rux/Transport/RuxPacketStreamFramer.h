#pragma once
// RuxPacketStreamFramer: the packet-stream frame format, used by the protocol-stack connections
// and the conference-server transports. A packet travels as one or more chunks, each an 8-byte
// header followed by its payload (numbers in network byte order):
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-------------------------------+---------------+---------------+
//   |      magic 'R' 'X'            |  reserved 0   |  more (0/1)   |
//   +-------------------------------+---------------+---------------+
//   |                    payload length (32 bits)                   |
//   +---------------------------------------------------------------+
//
// The packet is the payloads of its chunks up to and including the first with more = 0. Any other
// magic, reserved or more value is a malformed stream, and so is a packet announced longer than
// the framer's maximum (1 MiB unless set), every chunk header after the first counting as 8 bytes
// of it: the framer reports false from then on until Reset.
//
// Delivery mode, fixed at construction: partial (pieces of a packet as they arrive, the last with
// complete = true) or complete packets only (reassembled in the buffer). One send call frames one
// chunk; the caller's buffers are not copied.

#include "RuxAllocator.h"
#include "RuxStreamFramer.h"

#define RUX_PACKET_STREAM_HEADER_SIZE 8

struct RuxPacketStreamFramer
{
    RuxStreamFramerCore core;  // first: holds the base; its buffer's allocator makes long lists
};

// Null when the buffer cannot be made.
RuxPacketStreamFramer* RuxPacketStreamFramerConstruct(RuxPacketStreamFramer* ps,
                                                      RuxBool completeOnly,
                                                      RuxAllocator* allocator);
// Allowed from inside the framer's own deliver function.
void RuxPacketStreamFramerDestruct(RuxPacketStreamFramer* ps);
RuxStreamFramer* RuxPacketStreamFramerGetFramer(RuxPacketStreamFramer* ps);
// The largest packet accepted from the peer (at least 1; chunk headers after the first count).
void RuxPacketStreamFramerSetMaxPacketSize(RuxPacketStreamFramer* ps, uint64_t maxPacketSize);

// The base operations; receiving and resetting are the core's.
inline constexpr RuxStreamFramerDataReceivedOperation RuxPacketStreamFramerDataReceivedForPartial =
    RuxStreamFramerCoreDataReceived;
inline constexpr RuxStreamFramerDataReceivedOperation
    RuxPacketStreamFramerDataReceivedForCompleteOnly = RuxStreamFramerCoreDataReceived;
// False without sending when the chunk would exceed 4294967295 bytes or a list cannot be made.
bool RuxPacketStreamFramerSendData(RuxStreamFramer* framer, void* userData,
                                   const RuxTransportBuffer* buffers, size_t count, RuxBool last,
                                   RuxStreamFramerSendFunction send, void* context);
inline constexpr RuxStreamFramerResetOperation RuxPacketStreamFramerReset =
    RuxStreamFramerCoreReset;
