#pragma once
// The "UDP" transport plug-in: connectionless, not reliable, packet-oriented. Its sockets are UDP
// sockets spread over one or more socket engines by their decayed receive load; every datagram
// received is handed to the socket's receiver (ProcessDatagram) on the engine's thread together
// with the packet information the engine recorded. A connection is only a (socket, remote address)
// pair to send from; it owns no descriptor.
//
// Port choice. A local address with a port binds exactly that port; otherwise the socket is bound
// inside the address's port range (RuxTransportAddressGetMinPort/GetMaxPort): the full range lets
// the system choose, a narrower one starts at a random port and walks upward, wrapping to the
// range's start, for at most 64 ports. CreateSocketPair opens RTP/RTCP pairs on an even port p and
// p + 1.
//
// Threads. Create and destroy sockets and connections on any thread; Start/Stop add and remove the
// socket's listener (Stop waits for a receive callback running on another thread). Send and SendMsg
// may be called from any thread, concurrently with receiving. Receiver callbacks must not block the
// engine thread; data and addresses handed to them are valid only during the call.
//
// Ownership. The transport owns its engine records; the engines are not owned and must outlive
// it. Sockets and connections come from the transport's allocator; destroy every socket before the
// transport. Messages use the category "RuxTransport".

#include <atomic>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxSocket.h"
#include "RuxSocketEngine.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"

#define RUX_UDP_RECEIVE_BUFFER_SIZE 65536

// Load record of one engine. The counters are written on the engine's thread and read by socket
// placement on other threads; they only steer placement, so relaxed atomics suffice.
struct RuxUdpTransportEngine
{
    RuxSocketEngine* engine;  // not owned
    std::atomic<int32_t> sockets;
    std::atomic<uint32_t> packets;  // decayed: halves every 5 s
    std::atomic<uint64_t> bytes;    // decayed likewise
    std::atomic<RuxTime> lastDecayTime;
    // Shared by every socket of the engine: they are all read on its one thread.
    uint8_t receiveBuffer[RUX_UDP_RECEIVE_BUFFER_SIZE];
};

struct RuxUdpTransport
{
    RuxTransport base;  // first member: the UDP operation table
    RuxUdpTransportEngine* engines;
    size_t engineCount;
    RuxAllocator* allocator;
};

struct RuxUdpSocket
{
    RuxTransportSocket base;  // first member: the UDP socket table
    RuxSocket socket;
    RuxSocketListener listener;      // readable with packet information: RuxUdpSocketReceive
    RuxTransportReceiver* receiver;  // null while stopped
    RuxUdpTransportEngine* engineRecord;
    RuxUdpTransport* transport;
    // Send failures repeat per packet (a firewall refusing every datagram): logged once a second.
    RuxLogRateLimit sendErrorLog;
};

struct RuxUdpConnection
{
    RuxTransportConnection base;  // first member: the UDP connection table
    RuxSocketAddress remote;
    RuxUdpSocket* socket;
};

// Over `count` engines (the pointer array is copied). Null for 0 engines or when the records
// cannot be allocated.
RuxUdpTransport* RuxUdpTransportConstructEngines(RuxUdpTransport* transport,
                                                 RuxSocketEngine* const* engines, size_t count,
                                                 RuxAllocator* allocator);
RuxUdpTransport* RuxUdpTransportConstruct(RuxUdpTransport* transport, RuxSocketEngine* engine,
                                          RuxAllocator* allocator);
// Every socket must have been destroyed.
void RuxUdpTransportDestruct(RuxUdpTransport* transport);
RuxTransport* RuxUdpTransportGetTransport(RuxUdpTransport* transport);
// True for a transport whose CreateSocket is this plug-in's (the RTP layer latches the peer's
// address from received packets only on UDP).
bool RuxUdpTransportIsUdp(const RuxTransport* transport);

// ---- Operation table entries ----
// A socket bound inside the local address's port range, or null (also when the address carries no
// socket address).
RuxTransportSocket* RuxUdpTransportCreateSocket(RuxTransport* transport,
                                                const RuxTransportAddress* localAddress);
// Two sockets on one engine, the second normally on the port after the first; false leaves no
// socket open. local2 (or its socket address) may be absent: then it follows local1.
bool RuxUdpTransportCreateSocketPair(RuxTransport* transport, const RuxTransportAddress* local1,
                                     const RuxTransportAddress* local2,
                                     RuxTransportSocket** socket1, RuxTransportSocket** socket2);
// Stops listening, closes and frees.
void RuxUdpTransportDestroySocket(RuxTransport* transport, RuxTransportSocket* socket);
// Stores the receiver and adds the socket's listener to its engine.
bool RuxUdpSocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver);
// Removes the listener (waiting for a running receive on another thread), then forgets the
// receiver.
void RuxUdpSocketStop(RuxTransportSocket* socket);
// A connection to the remote socket address (state OPEN); the user data is not used. Null and
// state CLOSED when the address carries no socket address or memory runs out.
RuxTransportConnection* RuxUdpSocketCreateConnection(RuxTransportSocket* socket,
                                                     const RuxTransportAddress* remoteAddress,
                                                     void* userData, int32_t* state);
// One sendto; a short write counts as success. Failures log at ERROR and answer false.
bool RuxUdpConnectionSend(RuxTransportConnection* connection, const void* data, size_t length);
bool RuxUdpConnectionSendMsg(RuxTransportConnection* connection, const RuxTransportBuffer* buffers,
                             size_t count);
// The readable callback: one datagram per event.
void RuxUdpSocketReceive(RuxSocketListener* listener, const RuxTransportPacketInfo* packetInfo,
                         void* socket);
// Halves the record's counters once per whole 5 s between its last decay time and now.
void RuxUdpTransportEngineDecay(RuxUdpTransportEngine* record, RuxTime now);
