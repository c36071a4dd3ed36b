#pragma once
// The "TCP" transport plug-in: reliable, connection-oriented, not packet-oriented (users cut
// packets out of the byte stream with a stream framer). A transport socket is either a listening
// socket that accepts connections or an active-only origin of outgoing connections (a local
// address with connection mode "act", or none). Connections are non-blocking, spread over the
// transport's socket engines by load, write through their own RuxAsyncSender (at most 10 MiB
// buffered) and deliver received bytes in chunks of at most 1024 bytes.
//
// Receiver calls (NewConnection, ConnectComplete, ConnectionClosed, ProcessData with complete =
// false and no packet information) run on the connection's engine thread. An outgoing connection
// always reports ConnectComplete once, from the engine thread, also when it connected at once.
//
// Destroying a connection (DestroyConnection) ends the user's use of it at once: no receiver call
// follows once it returns. From inside the connection's own callback it returns at once; from
// another thread it waits until a running callback of the connection has returned. The connection
// then closes gracefully: buffered data is sent, the write side is shut down, and the transport
// waits for the peer to close. A connection still waiting 10 s after its destruction is closed by
// force (WARNING "Graceful shutdown with ... failed"), on the next accept or connect of the
// transport or, when the transport has a timer manager (RuxTcpTransportSetExpiryTimerManager), by
// a timer at that moment.
//
// An accept that fails for another reason than an empty queue (descriptors exhausted, for one)
// pauses accepting on that socket for RUX_TCP_ACCEPT_PAUSE_MILLISECONDS of the engine's clock; the
// failure is logged at ERROR once until an accept succeeds again.
//
// Threads. Users create, send on, shut down and destroy connections from any thread. Sockets must
// be stopped before they are destroyed; destroy every socket and connection before the transport.
// Lock order: a connection's mutex before the transport's mutex. Messages use the category
// "RuxTransport".

#include <atomic>

#include "RuxAllocator.h"
#include "RuxAsyncSender.h"
#include "RuxMutex.h"
#include "RuxSocket.h"
#include "RuxSocketEngine.h"
#include "RuxThread.h"
#include "RuxTimer.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"

#define RUX_TCP_ACCEPT_PAUSE_MILLISECONDS 500

// Wait flags of a connection: all four set means it may be freed.
enum
{
    RUX_TCPWAIT_SENDER = 1,     // the sender has closed (drained or failed)
    RUX_TCPWAIT_RECEIVER = 2,   // reading has ended; preset for outgoing until the connect succeeds
    RUX_TCPWAIT_DESTROYED = 4,  // the user destroyed the connection
    RUX_TCPWAIT_CONNECT = 8,    // connect processing has finished; preset for accepted ones
    RUX_TCPWAIT_ALL = 15,
};

// Lifecycle of a connection.
enum
{
    RUX_TCPCONNECTIONSTATE_ACTIVE = 0,           // receiver calls are delivered
    RUX_TCPCONNECTIONSTATE_DESTROYING = 1,       // DestroyConnection is running
    RUX_TCPCONNECTIONSTATE_DESTROYED = 2,        // on the expiry list, waiting for the other flags
    RUX_TCPCONNECTIONSTATE_DESTROY_PENDING = 3,  // destroyed inside its own callback
    RUX_TCPCONNECTIONSTATE_EXPIRED = 4,          // taken off the expiry list by force
};

// Load record of one engine (relaxed atomics: they only steer placement).
struct RuxTcpTransportEngine
{
    RuxSocketEngine* engine;  // not owned
    std::atomic<int32_t> listeners;
    std::atomic<int32_t> connections;
    std::atomic<uint32_t> packets;  // decayed: halves every 5 s
    std::atomic<uint64_t> bytes;
    std::atomic<RuxTime> lastDecayTime;
};

struct RuxTcpConnection;

struct RuxTcpTransport
{
    RuxTransport base;  // first member: the TCP operation table
    RuxTcpTransportEngine* engines;
    size_t engineCount;
    RuxMutex mutex;                 // the expiry list
    RuxTcpConnection* expiryFirst;  // destroyed connections waiting for their close, oldest first
    RuxTcpConnection* expiryLast;
    bool reuseAddress;
    RuxAllocator* allocator;
    RuxTimer expiryTimer;  // constructed only with a timer manager
    bool hasExpiryTimer;
    // Frees decided on an engine thread (under the mutex) and not yet finished: Destruct waits
    // for them, since nothing else tells the destructing thread when they end.
    std::atomic<int32_t> pendingFrees;
};

struct RuxTcpSocket
{
    RuxTransportSocket base;        // first member: the TCP socket table
    RuxSocketAddress localAddress;  // port 0; outgoing connections bind to it (hasLocalAddress)
    RuxSocket listenSocket;         // not activeOnly
    RuxSocketListener listener;     // "accepting": RuxTcpSocketProcessAccept
    RuxTransportReceiver* receiver;
    RuxTcpTransportEngine* engineRecord;
    RuxTcpTransport* transport;
    int32_t precedence;  // -1: not set
    bool acceptFailing;  // the last accept failed (engine thread only)
    bool activeOnly;
    bool hasLocalAddress;
};

struct RuxTcpConnection
{
    RuxTransportConnection base;  // what users hold
    RuxSocketAddress remote;
    RuxSocket socket;  // TCP_NODELAY, O_NONBLOCK
    RuxMutex mutex;    // recursive
    RuxSocketListener listener;
    RuxAsyncSender sender;
    // Callback gate: the semaphore is held while a receiver call runs.
    RuxSemaphore gate;
    int32_t depth;
    RuxThreadId callbackThread;
    bool callbackThreadRecorded;
    int32_t state;       // RUX_TRANSPORT_CONNECTION_CLOSED / _OPEN / _CONNECTING
    int32_t lifecycle;   // RUX_TCPCONNECTIONSTATE_*
    uint32_t waitFlags;  // RUX_TCPWAIT_*
    RuxTime destroyTime;
    RuxTcpConnection* expiryPrev;
    RuxTcpConnection* expiryNext;
    bool takenByExpiry;
    void* userData;
    RuxTransportReceiver* receiver;
    RuxTcpTransportEngine* engineRecord;
    RuxTcpTransport* transport;
};

// Over `count` engines (the pointer array is copied). Null for 0 engines or when a member cannot
// be made.
RuxTcpTransport* RuxTcpTransportConstructEngines(RuxTcpTransport* transport,
                                                 RuxSocketEngine* const* engines, size_t count,
                                                 RuxAllocator* allocator);
RuxTcpTransport* RuxTcpTransportConstruct(RuxTcpTransport* transport, RuxSocketEngine* engine,
                                          RuxAllocator* allocator);
// Closes (without logging) every destroyed connection still waiting, then frees the transport.
// Sockets and live connections must be gone.
void RuxTcpTransportDestruct(RuxTcpTransport* transport);
RuxTransport* RuxTcpTransportGetTransport(RuxTcpTransport* transport);
// A listening socket bound to an explicit port gets SO_REUSEADDR.
void RuxTcpTransportSetReuseAddress(RuxTcpTransport* transport, RuxBool reuse);
// Expires destroyed connections by a timer of this manager (usually the socket/timer loop's) at the
// moment their 10 s run out. Call once, before the first socket is created; the manager must
// outlive the transport.
bool RuxTcpTransportSetExpiryTimerManager(RuxTcpTransport* transport, RuxTimerManager* timers);
// Closes by force the destroyed connections older than 10 s (every one with all = true, then
// without logging).
void RuxTcpTransportExpireConnections(RuxTcpTransport* transport, RuxBool all);

// ---- Operation table entries ----
RuxTransportSocket* RuxTcpTransportCreateSocket(RuxTransport* transport,
                                                const RuxTransportAddress* localAddress);
void RuxTcpTransportDestroySocket(RuxTransport* transport, RuxTransportSocket* socket);
bool RuxTcpSocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver);
void RuxTcpSocketStop(RuxTransportSocket* socket);
// A non-blocking connect: state OPEN (connected at once) or CONNECTING; ConnectComplete follows
// in both cases. Null and state CLOSED on failure.
RuxTransportConnection* RuxTcpSocketCreateConnection(RuxTransportSocket* socket,
                                                     const RuxTransportAddress* remoteAddress,
                                                     void* userData, int32_t* state);
void RuxTcpSocketDestroyConnection(RuxTransportSocket* socket, RuxTransportConnection* connection);
bool RuxTcpSocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* address);
bool RuxTcpSocketIsAddressCompatible(RuxTransportSocket* socket, const RuxTransportAddress* remote);
bool RuxTcpSocketGetPrecedence(RuxTransportSocket* socket, uint32_t* value);
bool RuxTcpSocketSetPrecedence(RuxTransportSocket* socket, uint32_t value);
// Marks the connection closed and closes its sender once drained.
void RuxTcpConnectionShutDown(RuxTransportConnection* connection);
// The "accepting" callback of a listening socket.
void RuxTcpSocketProcessAccept(RuxSocketListener* listener, void* socket);
void RuxTcpTransportEngineDecay(RuxTcpTransportEngine* record, RuxTime now);
