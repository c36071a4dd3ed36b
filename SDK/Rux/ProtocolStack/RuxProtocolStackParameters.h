#pragma once
// Timing and packet limits of the protocol stack for one transport (or tunnel). A plain value:
// copying copies every field. The stack hands a copy to every remote entity created on that
// transport; transactions and their manager read it by reference.
//
// Reliable transports (TCP, tunnels) never retransmit and keep no sent response; unreliable ones
// (UDP) retransmit inside a window with a round-trip based timeout and keep sent responses so that
// a repeated request is answered again until the peer acknowledges it.

#include "RuxTime.h"
#include "RuxTypes.h"

// The largest UDP payload over IPv4; larger datagrams cannot leave the host.
#define RUX_PROTOCOL_STACK_MAX_DATAGRAM_SIZE 65507u
// Packets on reliable transports are capped so that a peer cannot make this side buffer without
// limit (the stream framer refuses larger packets from the peer too).
#define RUX_PROTOCOL_STACK_MAX_STREAM_PACKET_SIZE (1024u * 1024u)

struct RuxProtocolStackParameters
{
    RuxTime retransmissionWindow;      // retransmissions only this long after the first send
    RuxTime requestTimeout;            // a request ends unanswered this long after its creation
    RuxTime slowResponseThreshold;     // a later response is logged as a warning
    RuxTime initialRoundTrip;          // estimate before any sample
    RuxTime minRetransmissionTimeout;  // clamp of the computed timeout
    RuxTime maxRetransmissionTimeout;
    uint32_t maxRetransmissions;  // 0 also means: received responses are not acknowledged
    RuxTime applicationTimeout;   // time the application has to answer a received request
    RuxTime responseKeepTime;     // a sent response is kept until this long after the request came
    bool compact;                 // write short element names
    RuxTime sendDelay;            // how long a queued item waits for others to share its packet
    uint64_t maxPacketSize;       // bytes
    uint64_t maxTransactionsPerPacket;
    // Remote entities that datagrams from unknown sender URIs may make on this transport and that
    // are alive at once; a datagram from an unknown URI beyond it is dropped.
    uint32_t maxDatagramRemotes;
};

RuxProtocolStackParameters* RuxProtocolStackParametersConstructReliable(
    RuxProtocolStackParameters* parameters);
RuxProtocolStackParameters* RuxProtocolStackParametersConstructUnreliable(
    RuxProtocolStackParameters* parameters);
RuxProtocolStackParameters* RuxProtocolStackParametersConstructCopy(
    RuxProtocolStackParameters* parameters, const RuxProtocolStackParameters* other);
void RuxProtocolStackParametersDestruct(RuxProtocolStackParameters* parameters);

#define RUX_PROTOCOL_STACK_PARAMETER_ACCESSORS(X)                  \
    X(RetransmissionWindow, retransmissionWindow, RuxTime)         \
    X(RequestTimeout, requestTimeout, RuxTime)                     \
    X(SlowResponseThreshold, slowResponseThreshold, RuxTime)       \
    X(InitialRoundTrip, initialRoundTrip, RuxTime)                 \
    X(MinRetransmissionTimeout, minRetransmissionTimeout, RuxTime) \
    X(MaxRetransmissionTimeout, maxRetransmissionTimeout, RuxTime) \
    X(MaxRetransmissions, maxRetransmissions, uint32_t)            \
    X(ApplicationTimeout, applicationTimeout, RuxTime)             \
    X(ResponseKeepTime, responseKeepTime, RuxTime)                 \
    X(Compact, compact, bool)                                      \
    X(SendDelay, sendDelay, RuxTime)                               \
    X(MaxPacketSize, maxPacketSize, uint64_t)                      \
    X(MaxDatagramRemotes, maxDatagramRemotes, uint32_t)            \
    X(MaxTransactionsPerPacket, maxTransactionsPerPacket, uint64_t)

#define RUX_PROTOCOL_STACK_PARAMETER_DECLARE(Name, field, Type)                                \
    inline Type RuxProtocolStackParametersGet##Name(const RuxProtocolStackParameters* p)       \
    {                                                                                          \
        return p->field;                                                                       \
    }                                                                                          \
    inline void RuxProtocolStackParametersSet##Name(RuxProtocolStackParameters* p, Type value) \
    {                                                                                          \
        p->field = value;                                                                      \
    }
RUX_PROTOCOL_STACK_PARAMETER_ACCESSORS(RUX_PROTOCOL_STACK_PARAMETER_DECLARE)
#undef RUX_PROTOCOL_STACK_PARAMETER_DECLARE
