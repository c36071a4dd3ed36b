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

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxString.h"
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

// ---- The core every framer is built on ----
// A framer states its header format once (RuxStreamFrameFormat); the core buffers what arrives,
// cuts packets by those headers, delivers them whole or in pieces, enforces the largest packet,
// keeps a malformed stream malformed, and stops a parse whose deliver function destroyed or reset
// the framer. Each received byte is copied once and each header is read once, however the bytes
// are split over calls.

// One header as its format reads it.
struct RuxStreamFrameHeader
{
    uint64_t payloadLength;  // bytes after the header that belong to the packet
    bool more;               // further chunks of the same packet follow
};

struct RuxStreamFrameFormat
{
    size_t readSize;    // bytes needed to read a header
    size_t headerSize;  // bytes a header takes before its payload; 0: it is part of the packet
    bool deliverEmpty;  // an empty packet is delivered (otherwise skipped)
    // False for a malformed header; readSize bytes are there.
    bool (*read)(const uint8_t* at, RuxStreamFrameHeader* header);
    const char* malformedText;                 // ERROR text of a malformed header
    const char* streamName;                    // in "Packet on %s exceeds %llu bytes"
    RuxLogCategory (*receivedCategory)(void);  // category of the RECEIVED lines
};

// The first member of every concrete framer, which is the base's user data.
struct RuxStreamFramerCore
{
    RuxStreamFramer baseFramer;  // receives through RuxStreamFramerCoreDataReceived
    const RuxStreamFrameFormat* format;
    RuxString buffer;        // received bytes not yet consumed; its allocator serves the framer
    uint64_t maxPacketSize;  // at least 1
    // Headers and payload of the packet being received counted against the maximum; every header
    // but one counts, so empty chunks cannot pile up without bound.
    uint64_t packetBytes;
    uint64_t remaining;    // partial: payload of the current chunk still due
    uint64_t scan;         // complete only: offset of the next header not yet read
    uint64_t headersRead;  // every header read since construction (each is read once)
    bool last;             // partial: the current chunk ends its packet
    bool endKnown;         // complete only: the packet's last header was read; it ends at scan
    bool completeOnly;
    bool* destructed;  // flag of the parse in progress, null when none
};

// Constructs the core and its base, whose user data is the concrete framer (`owner`, starting with
// the core). Null when the buffer cannot be made. The maximum starts at the default.
RuxStreamFramerCore* RuxStreamFramerCoreConstruct(RuxStreamFramerCore* core,
                                                  const RuxStreamFrameFormat* format,
                                                  RuxBool completeOnly, RuxAllocator* allocator,
                                                  RuxStreamFramerSendDataOperation sendData,
                                                  RuxStreamFramerResetOperation reset, void* owner);
// Allowed from inside delivery: the running parse stops without touching the core again.
void RuxStreamFramerCoreDestruct(RuxStreamFramerCore* core);
void RuxStreamFramerCoreSetMaxPacketSize(RuxStreamFramerCore* core, uint64_t maxPacketSize);
// The core of a framer given to one of its base operations (asserting that they belong together).
RuxStreamFramerCore* RuxStreamFramerCoreOf(RuxStreamFramer* framer, void* userData);
// The data-received operation of every framer (its mode was chosen at construction). Nested
// calls are refused by an assertion.
bool RuxStreamFramerCoreDataReceived(RuxStreamFramer* framer, void* userData, const uint8_t* data,
                                     size_t length, const RuxTransportPacketInfo* packetInfo,
                                     RuxStreamFramerDeliverFunction deliver, void* context);
// The reset operation of a framer with no send state: drops all buffered input; allowed from
// inside delivery (the running parse stops there).
void RuxStreamFramerCoreReset(RuxStreamFramer* framer, void* userData);
// Sends the framer's own entries (header, collected bytes) followed by the caller's buffers as one
// list: on the stack up to 16 entries, from the allocator beyond (false when it cannot be had).
bool RuxStreamFramerSendWithPrefix(RuxStreamFramer* framer, RuxAllocator* allocator,
                                   const RuxTransportBuffer* prefix, size_t prefixCount,
                                   const RuxTransportBuffer* buffers, size_t count,
                                   RuxStreamFramerSendFunction send, void* context);
