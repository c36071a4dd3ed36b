#pragma once
// RuxStackConnection: one transport connection of the protocol stack with its packet parser and,
// on stream transports, its packet-stream framer. It cuts received bytes into packets, parses each
// packet as its pieces arrive and hands every complete packet to the stack; it sends packet texts,
// framed on stream transports.
//
// An outbound connection belongs to a remote entity from its creation; an inbound one belongs to
// the stack (listed as new) until its first complete packet names the entity it belongs to.
//
// Threads: receive events of one connection arrive on its transport's loop thread, so the parser,
// the framer and the skip flag see one thread at a time. Send is called by the remote entity with
// its lock held. State and list links are guarded by the stack's lock.

#include "RuxMutex.h"
#include "RuxPacketStreamFramer.h"
#include "RuxTime.h"
#include "RuxTransportPlugIn.h"
#include "RuxXsdParser.h"

struct RuxProtocolStack;
struct RuxRemoteEntity;

enum RuxStackConnectionState : uint32_t
{
    RUX_STACK_CONNECTION_NEW = 0,
    RUX_STACK_CONNECTION_ATTACHED = 1,
    RUX_STACK_CONNECTION_DETACHED = 2,
    RUX_STACK_CONNECTION_CLOSING = 3,
};

struct RuxStackConnection
{
    // Held while received bytes are parsed: an entity released from inside a packet's processing
    // is destroyed on another thread, which must wait until the parse is done with the parser.
    RuxMutex receiving;
    RuxXsdParser parser;
    RuxPacketStreamFramer framer;
    bool skip;
    RuxString received;  // pieces of the packet being received, kept only for the RECEIVED log
    uint32_t state;
    RuxStackConnection* previous;  // the stack's new-connection list (state 0 only)
    RuxStackConnection* next;
    RuxTime created;
    RuxRemoteEntity* entity;
    RuxProtocolStack* stack;
    RuxTransport* transport;
    RuxTransportSocket* socket;
    RuxTransportConnection* connection;
};

// Null when the parts cannot be made or no transport connection results ("Could not create
// connection to %s" with the entity's URI). *status: the transport's connection state.
RuxStackConnection* RuxStackConnectionConstructOutbound(
    RuxStackConnection* connection, RuxProtocolStack* stack, RuxTransport* transport,
    RuxTransportSocket* socket, RuxRemoteEntity* entity, const RuxTransportAddress* remote,
    int32_t* status);
RuxStackConnection* RuxStackConnectionConstructInbound(RuxStackConnection* connection,
                                                       RuxProtocolStack* stack,
                                                       RuxTransport* transport,
                                                       RuxTransportSocket* socket,
                                                       RuxTransportConnection* transportConnection);
// The socket destroys the transport connection, then a parse running on another thread is waited
// for; the owner frees the memory. Not from inside this connection's own receive callbacks.
void RuxStackConnectionDestruct(RuxStackConnection* connection);
int32_t RuxStackConnectionGetState(RuxStackConnection* connection);
bool RuxStackConnectionSend(RuxStackConnection* connection, const char* text, size_t length);
// False when the connection must be closed (malformed stream).
bool RuxStackConnectionDataReceived(RuxStackConnection* connection, const uint8_t* data,
                                    size_t length, bool complete,
                                    const RuxTransportPacketInfo* packetInfo);
void RuxStackConnectionParseFramed(RuxStackConnection* connection, const uint8_t* piece,
                                   size_t length, bool complete);
// The remote address as text, for log messages.
void RuxStackConnectionPrintRemoteAddress(RuxStackConnection* connection, char* buffer,
                                          size_t size);
