#include "RuxProtocolStackParameters.h"

RuxProtocolStackParameters* RuxProtocolStackParametersConstructReliable(
    RuxProtocolStackParameters* p)
{
    *p = {};
    p->requestTimeout = RuxTimeFromSeconds(30);
    p->slowResponseThreshold = RuxTimeFromSeconds(5);
    p->applicationTimeout = RuxTimeFromSeconds(29);
    p->compact = true;
    p->sendDelay = RuxTimeFromMilliseconds(20);
    p->maxPacketSize = RUX_PROTOCOL_STACK_MAX_STREAM_PACKET_SIZE;
    p->maxTransactionsPerPacket = 16;
    p->maxDatagramRemotes = 1024;
    return p;
}

RuxProtocolStackParameters* RuxProtocolStackParametersConstructUnreliable(
    RuxProtocolStackParameters* p)
{
    RuxProtocolStackParametersConstructReliable(p);
    p->retransmissionWindow = RuxTimeFromSeconds(20);
    p->initialRoundTrip = RuxTimeFromSeconds(2);
    p->minRetransmissionTimeout = RuxTimeFromMilliseconds(20);
    p->maxRetransmissionTimeout = RuxTimeFromSeconds(5);
    p->maxRetransmissions = 3;
    p->responseKeepTime = RuxTimeFromSeconds(30);
    p->maxPacketSize = RUX_PROTOCOL_STACK_MAX_DATAGRAM_SIZE;
    return p;
}

RuxProtocolStackParameters* RuxProtocolStackParametersConstructCopy(
    RuxProtocolStackParameters* p, const RuxProtocolStackParameters* other)
{
    *p = *other;
    return p;
}

void RuxProtocolStackParametersDestruct(RuxProtocolStackParameters*) {}
