#pragma once
// RuxStreamFramer: the common interface of the stream framers, which cut the bytes received on one
// stream connection back into packets and frame outgoing packets so the peer can do the same. A
// connection owner holds any framer through this base without knowing its format (the packet
// stream framer, the RTP stream framer, the STUN stream framer).
//
// A concrete framer embeds the base as its first member and passes itself as user data. A framer
// is not locked: it is fed from one connection's receive callback (one thread at a time), while
// sending touches only the send side. The deliver function may destroy or reset the framer; the
// running parse then stops without touching it again. Delivered data is valid only during the call.

#include "RuxTransportPlugIn.h"
#include "RuxTypes.h"

// Largest packet a framer reassembles unless configured otherwise; a larger announced length makes
// the stream malformed.
#define RUX_STREAM_FRAMER_DEFAULT_MAX_PACKET_SIZE 1048576u

struct RuxStreamFramer;

// One packet, or a piece of one (complete: the piece ends its packet). packetInfo is null from the
// framers of this module.
typedef void (*RuxStreamFramerDeliverFunction)(RuxStreamFramer* framer, const uint8_t* data,
                                               size_t length, RuxBool complete,
                                               const RuxTransportPacketInfo* packetInfo,
                                               void* context);
// Sends a framed buffer list (usually through the connection's SendMsg); its answer is the send's.
typedef bool (*RuxStreamFramerSendFunction)(RuxStreamFramer* framer,
                                            const RuxTransportBuffer* buffers, size_t count,
                                            void* context);

typedef bool (*RuxStreamFramerDataReceivedOperation)(RuxStreamFramer* framer, void* userData,
                                                     const uint8_t* data, size_t length,
                                                     const RuxTransportPacketInfo* packetInfo,
                                                     RuxStreamFramerDeliverFunction deliver,
                                                     void* context);
typedef bool (*RuxStreamFramerSendDataOperation)(RuxStreamFramer* framer, void* userData,
                                                 const RuxTransportBuffer* buffers, size_t count,
                                                 RuxBool last, RuxStreamFramerSendFunction send,
                                                 void* context);
typedef void (*RuxStreamFramerResetOperation)(RuxStreamFramer* framer, void* userData);

struct RuxStreamFramer
{
    RuxStreamFramerDataReceivedOperation dataReceived;
    RuxStreamFramerSendDataOperation sendData;
    RuxStreamFramerResetOperation reset;
    void* userData;  // the concrete framer
};

RuxStreamFramer* RuxStreamFramerConstructBase(RuxStreamFramer* framer,
                                              RuxStreamFramerDataReceivedOperation dataReceived,
                                              RuxStreamFramerSendDataOperation sendData,
                                              RuxStreamFramerResetOperation reset, void* userData);
void RuxStreamFramerDestructBase(RuxStreamFramer* framer);
// Buffers the bytes and delivers what they complete. False when they cannot be buffered or the
// stream is malformed; a malformed stream stays malformed (every later call fails) until Reset.
bool RuxStreamFramerDataReceived(RuxStreamFramer* framer, const uint8_t* data, size_t length,
                                 const RuxTransportPacketInfo* packetInfo,
                                 RuxStreamFramerDeliverFunction deliver, void* context);
// Frames one buffer (SendMsg: a buffer list) as (part of) a packet; last ends the packet.
bool RuxStreamFramerSendData(RuxStreamFramer* framer, const void* data, size_t length, RuxBool last,
                             RuxStreamFramerSendFunction send, void* context);
bool RuxStreamFramerSendMsg(RuxStreamFramer* framer, const RuxTransportBuffer* buffers,
                            size_t count, RuxBool last, RuxStreamFramerSendFunction send,
                            void* context);
// Drops all buffered input (and a framer's pending send state). Allowed from inside delivery: the
// running parse stops there.
void RuxStreamFramerReset(RuxStreamFramer* framer);
