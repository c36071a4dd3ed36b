/*
 * Implements the TCP transport: listening and outbound sockets, their connections, and the choice
 * of a socket engine for each. Events arrive from the engine through the listener callbacks, and
 * data is passed to the receiver inside a gate formed by CallbackEnter and CallbackLeave. A
 * destroyed connection is freed once its connect, sender and receiver wait flags are all raised;
 * until then it sits on the transport's expiry list, which frees it after ten seconds at the
 * latest when a timer or later activity runs the expiry. Where both mutexes are needed, the
 * connection's is taken before the transport's, never the other way round.
 */
#include "RuxTcpTransport.h"

#include <sys/socket.h>

#include <new>
#include <tuple>

#include "RuxAssert.h"
#include "RuxIpTransportInternal.h"
#include "RuxLog.h"
#include "RuxTransport.h"

using namespace rux::transport;

namespace
{
// Ten seconds in nanoseconds. The LL suffix matters, since 10 * 1000000000 does not fit a 32-bit
// int.
constexpr RuxTime kGracefulCloseLimit = 10 * 1000000000LL;
// One read per readable event, so a burst of 3000 bytes takes at least three events and three
// receiver calls.
constexpr size_t kReadSize = 1024;

RuxLogCategory Category()
{
    return RuxTransportGetLogCategory();
}

RuxTcpTransport* Tcp(RuxTransport* transport)
{
    // This cast and the one in Socket work only while base sits at the very start of the
    // structure; Connection subtracts the offset of base and has no such condition.
    return reinterpret_cast<RuxTcpTransport*>(transport);
}
RuxTcpSocket* Socket(RuxTransportSocket* socket)
{
    return reinterpret_cast<RuxTcpSocket*>(socket);
}
RuxTcpConnection* Connection(RuxTransportConnection* connection)
{
    return reinterpret_cast<RuxTcpConnection*>(reinterpret_cast<char*>(connection) -
                                               offsetof(RuxTcpConnection, base));
}

// ---- Transport and socket slots ----

RuxTransportAddress* TcpAddressFromString(RuxTransport* transport, RuxTransportAddress* address,
                                          const char* text, size_t)
{
    return AddressFromString(transport, address, text, Tcp(transport)->allocator);
}

// ---- Connection slots ----

int32_t ConnectionGetState(RuxTransportConnection* connection)
{
    RuxTcpConnection* c = Connection(connection);
    // The state is written from the engine thread as well as by callers, hence the lock even for a
    // plain read.
    RuxMutexGuard lock(&c->mutex);
    return c->state;
}

bool ConnectionSend(RuxTransportConnection* connection, const void* data, size_t length)
{
    // Takes no connection lock; the sender is called directly, and its result is the caller's
    // answer.
    return RuxAsyncSenderSend(&Connection(connection)->sender, data, length);
}

bool ConnectionSendMsg(RuxTransportConnection* connection, const RuxTransportBuffer* buffers,
                       size_t count)
{
    return RuxAsyncSenderSendMsg(&Connection(connection)->sender, buffers, count);
}

bool ConnectionGetLocalAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    RuxTcpConnection* c = Connection(connection);
    RuxSocketAddress local;
    // Asked from the system each time, because the connection may have been opened without a fixed
    // local address or port.
    if (RuxSocketGetLocalAddress(&c->socket, &local) != RUX_SOCKET_OK)
        return false;
    return RuxTransportAddressConstructFromSocketAddress(storage, &c->transport->base, &local) !=
           nullptr;
}

bool ConnectionGetRemoteAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    RuxTcpConnection* c = Connection(connection);
    // Uses the address stored at accept or connect, so it does not depend on the peer still being
    // connected.
    return RuxTransportAddressConstructFromSocketAddress(storage, &c->transport->base,
                                                         &c->remote) != nullptr;
}

size_t ConnectionPrintRemoteAddress(RuxTransportConnection* connection, char* buffer, size_t size)
{
    return RuxSocketAddressAsStr(&Connection(connection)->remote, buffer, size);
}

// Passed as a template argument to SocketOptionSlots, which reaches the system socket of a
// connection through it.
RuxSocket* SystemSocketOf(RuxTransportConnection* connection)
{
    return &Connection(connection)->socket;
}
using Options = SocketOptionSlots<RuxTransportConnection, SystemSocketOf>;

// The entries of this and the next two tables are positional: their order has to match the plug-in
// structure, and a null marks a slot this transport does not fill.
const RuxTransportPlugIn kTcpPlugIn = {
    RuxTcpTransportCreateSocket,
    nullptr,
    RuxTcpTransportDestroySocket,
    InitAddress,
    AddressFromSocketAddress,
    TcpAddressFromString,
    nullptr,
    nullptr,
    nullptr,
    "TCP",
    true,
    false,
    false,
};

const RuxTransportSocketPlugIn kTcpSocketPlugIn = {
    RuxTcpSocketStart,
    RuxTcpSocketStop,
    RuxTcpSocketCreateConnection,
    RuxTcpSocketDestroyConnection,
    RuxTcpSocketGetLocalAddress,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    RuxTcpSocketGetPrecedence,
    RuxTcpSocketSetPrecedence,
    RuxTcpSocketIsAddressCompatible,
};

const RuxTransportConnectionPlugIn kTcpConnectionPlugIn = {
    ConnectionGetState,
    RuxTcpConnectionShutDown,
    ConnectionSend,
    ConnectionSendMsg,
    ConnectionGetLocalAddress,
    ConnectionGetRemoteAddress,
    ConnectionPrintRemoteAddress,
    Options::GetSendBufferSize,
    Options::SetSendBufferSize,
    Options::GetReceiveBufferSize,
    Options::SetReceiveBufferSize,
    Options::GetPrecedence,
    Options::SetPrecedence,
    Options::GetBooleanOption,
    Options::SetBooleanOption,
};
// ---- Engines ----

RuxTcpTransportEngine* PickEngine(RuxTcpTransport* transport)
{
    // With a single engine there is nothing to compare, so the clock and the decay are skipped.
    if (transport->engineCount == 1)
        return &transport->engines[0];
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    size_t best = 0;
    // Tuples compare from left to right: recent bytes decide first, then connections, then
    // listeners. An engine at (0, 9, 9) beats one at (500, 0, 0), and (0, 2, 5) beats (0, 3, 1).
    auto key = [](const RuxTcpTransportEngine* e)
    {
        return std::tuple(e->bytes.load(std::memory_order_relaxed),
                          e->connections.load(std::memory_order_relaxed),
                          e->listeners.load(std::memory_order_relaxed));
    };
    for (size_t i = 0; i < transport->engineCount; ++i)
    {
        RuxTcpTransportEngine* e = &transport->engines[i];
        // Decayed before it is compared. The best one so far has an index no higher than i, so its
        // figures are already up to date too.
        RuxTcpTransportEngineDecay(e, now);
        const auto [bytes, connections, listeners] = key(e);
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "TCP Engine %u: Listeners: %2d. Connections: %3d. Packets: %5u. Bytes: %7u.",
                static_cast<unsigned>(i), listeners, connections,
                e->packets.load(std::memory_order_relaxed), static_cast<unsigned>(bytes));
        // Strictly less, so the lowest index wins a tie. The counters are read again here and may
        // have moved since the log line; the choice is only a balancing hint.
        if (key(e) < key(&transport->engines[best]))
            best = i;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Selected TCP engine %d", static_cast<int>(best));
    return &transport->engines[best];
}

// ---- Expiry list (transport mutex held) ----

void ExpiryAppend(RuxTcpTransport* t, RuxTcpConnection* c)
{
    // New entries go to the tail, which keeps the connection that has waited longest at the head,
    // where ArmExpiryTimer looks.
    c->expiryPrev = t->expiryLast;
    c->expiryNext = nullptr;
    (t->expiryLast ? t->expiryLast->expiryNext : t->expiryFirst) = c;
    t->expiryLast = c;
}

// Each neighbour, or the list end where there is none, takes over the link. Removing B from A, B,
// C joins A and C; removing the only entry leaves both ends null.
void ExpiryRemove(RuxTcpTransport* t, RuxTcpConnection* c)
{
    (c->expiryPrev ? c->expiryPrev->expiryNext : t->expiryFirst) = c->expiryNext;
    (c->expiryNext ? c->expiryNext->expiryPrev : t->expiryLast) = c->expiryPrev;
    c->expiryPrev = c->expiryNext = nullptr;
}

// Starts the expiry timer for the oldest waiting connection. Called with no lock held: a start
// from another thread waits for a running expiry callback, which takes these locks.
void ArmExpiryTimer(RuxTcpTransport* t)
{
    if (!t->hasExpiryTimer)
        return;
    RuxTime at;
    {
        RuxMutexGuard lock(&t->mutex);
        // One nanosecond past the limit: the expiry takes connections destroyed strictly before it.
        at = t->expiryFirst ? t->expiryFirst->destroyTime + kGracefulCloseLimit + 1
                            : RUX_TIME_INFINITE;
    }
    // An empty list starts nothing. The lock is released by now, as the start may have to wait for
    // a callback that needs it.
    if (at != RUX_TIME_INFINITE)
        RuxTimerStartAbsolute(&t->expiryTimer, at);
}

// Frees what is due, then arms the timer again for whichever connection now heads the list.
void OnExpiryTimer(RuxTimer*, void* transport)
{
    auto* t = static_cast<RuxTcpTransport*>(transport);
    RuxTcpTransportExpireConnections(t, false);
    ArmExpiryTimer(t);
}

// ---- Connection life ----

void FreeConnection(RuxTcpConnection* c)
{
    // Saved first, because the allocator is still needed for the memory that holds the connection
    // itself. The caller must hold neither mutex, and every member must have been constructed.
    RuxTcpTransport* t = c->transport;
    c->engineRecord->connections.fetch_sub(1, std::memory_order_relaxed);
    // Detached first: a callback of the connection running on another thread has returned once
    // this does, and none follows, so the members below can go.
    if (RuxSocketEngine* engine = RuxSocketListenerGetEngine(&c->listener))
        RuxSocketEngineRemoveListener(engine, &c->listener);
    // Taken down before the listener it may be attached to. The socket goes last, since the
    // listener was constructed on it.
    RuxAsyncSenderDestruct(&c->sender);
    RuxSocketListenerDestruct(&c->listener);
    RuxSemaphoreDestruct(&c->gate);
    RuxMutexDestruct(&c->mutex);
    RuxTransportConnectionDestructBase(&c->base);
    RuxSocketClose(&c->socket);
    RuxAllocatorDeallocate(t->allocator, c, sizeof *c);
}

// Puts a destroyed connection on the expiry list (connection mutex held).
void EnterDestroyed(RuxTcpConnection* c)
{
    // Set together with the list entry while the caller holds the connection mutex, so RaiseFlag
    // never sees DESTROYED on a connection that has not been listed yet.
    c->lifecycle = RUX_TCPCONNECTIONSTATE_DESTROYED;
    c->destroyTime = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard lock(&c->transport->mutex);
    ExpiryAppend(c->transport, c);
}

// Raises a wait flag; frees the connection when that completes a destroyed one.
void RaiseFlag(RuxTcpConnection* c, uint32_t flag)
{
    // The destroyed flag is set directly by RuxTcpSocketDestroyConnection, which has to decide
    // about freeing in the same locked step.
    RUX_ASSERT(flag != RUX_TCPWAIT_DESTROYED);
    bool free = false;
    {
        RuxMutexGuard lock(&c->mutex);
        // Raising a flag twice does nothing. The connect flag, for one, can come from both the
        // destruction and OnConnectComplete.
        if (c->waitFlags & flag)
            return;
        c->waitFlags |= flag;
        // Once the sender has closed nothing more can be sent, so the connection reports itself
        // closed even if the peer still sends.
        if (flag == RUX_TCPWAIT_SENDER)
            c->state = RUX_TRANSPORT_CONNECTION_CLOSED;
        if (c->waitFlags == RUX_TCPWAIT_ALL && c->lifecycle == RUX_TCPCONNECTIONSTATE_DESTROYED)
        {
            RuxMutexGuard transportLock(&c->transport->mutex);
            // When the expiry has already unlinked the connection, the expiry frees it; a second
            // removal and a second free here would corrupt both.
            if (!c->takenByExpiry)
            {
                ExpiryRemove(c->transport, c);
                // Counted under the transport mutex, in the same step that takes the connection
                // off the list. A Destruct that locks this mutex therefore finds either the list
                // entry or the count.
                c->transport->pendingFrees.fetch_add(1, std::memory_order_relaxed);
                free = true;
            }
        }
    }
    if (!free)
        return;
    // Read before the free, after which the connection can no longer lead to its transport.
    RuxTcpTransport* t = c->transport;
    FreeConnection(c);
    // The last touch of the transport: Destruct may free it as soon as this is seen.
    t->pendingFrees.fetch_sub(1, std::memory_order_release);
}

// The callback gate: true when a receiver call may run; it must be followed by CallbackLeave.
bool CallbackEnter(RuxTcpConnection* c)
{
    RuxMutexGuard lock(&c->mutex);
    // Any other lifecycle means destruction has begun, and the receiver must not hear of this
    // connection again.
    if (c->lifecycle != RUX_TCPCONNECTIONSTATE_ACTIVE)
        return false;
    // Only the outermost entry takes the gate. A nested one on the same thread would otherwise
    // wait for itself.
    if (++c->depth == 1)
    {
        // Does not block in practice: an active connection at depth 0 has released the gate, and
        // both happen under this mutex.
        RuxSemaphoreAcquire(&c->gate);
        if (!c->callbackThreadRecorded)
        {
            // Recorded at the first callback only. RuxTcpSocketDestroyConnection compares against
            // it, so all callbacks of a connection are expected on one thread.
            c->callbackThread = RuxThreadIdGetCurrent();
            c->callbackThreadRecorded = true;
        }
    }
    return true;
}

// The connection may be gone when this returns.
void CallbackLeave(RuxTcpConnection* c)
{
    bool free = false;
    bool destroyed = false;
    // Needed after EnterDestroyed, when another thread may already have freed the connection.
    RuxTcpTransport* t = c->transport;
    {
        RuxMutexGuard lock(&c->mutex);
        if (--c->depth > 0)
            return;
        // Lets in the next callback, or the destroying thread that waits on the gate.
        if (c->lifecycle != RUX_TCPCONNECTIONSTATE_DESTROY_PENDING)
            RuxSemaphoreRelease(&c->gate);
        else if (c->waitFlags == RUX_TCPWAIT_ALL)
            free = true;
        else
        {
            // Destroyed inside the callback with a flag still missing, such as a sender that has
            // not finished: from here on a late flag or the expiry frees it.
            EnterDestroyed(c);
            destroyed = true;
        }
    }
    if (free)
        FreeConnection(c);
    if (destroyed)
        ArmExpiryTimer(t);
}

void OnSenderClose(RuxAsyncSender* sender, RuxSocketStatus status)
{
    auto* c = static_cast<RuxTcpConnection*>(RuxAsyncSenderGetUserData(sender));
    RUX_LOG(RUX_LOG_INFO, Category(), "TCP connection %p: Async sender closed: %s",
            static_cast<void*>(&c->base), RuxSocketStatusGetString(status));
    // Ends the sending direction only, so the peer sees the end of the stream while its own data
    // can still be read.
    RuxSocketShutdown(&c->socket, SHUT_WR);
    // May free the connection, so nothing may touch it after this call.
    RaiseFlag(c, RUX_TCPWAIT_SENDER);
}

void OnEof(RuxTcpConnection* c, RuxSocketStatus status)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "TCP connection %p: Connection closed: %s",
            static_cast<void*>(&c->base), RuxSocketStatusGetString(status));
    // A socket at its end stays readable, and the listener would report it in every step if the
    // callback remained.
    RuxSocketListenerSetCallback(&c->listener, nullptr, RUX_SOCKET_LISTENER_READABLE, nullptr);
    // The flag is raised inside the gate: a connection destroyed by its ConnectionClosed is then
    // freed by the gate's end and is never touched after it.
    if (!CallbackEnter(c))
    {
        // The connection is being destroyed, so the receiver is not told; the flag still has to be
        // raised, or only the expiry would free it.
        RaiseFlag(c, RUX_TCPWAIT_RECEIVER);
        return;
    }
    if (c->receiver)
        RuxTransportReceiverConnectionClosed(c->receiver, &c->base, c->userData);
    RaiseFlag(c, RUX_TCPWAIT_RECEIVER);
    CallbackLeave(c);
}

void OnReadable(RuxSocketListener*, void* connection)
{
    auto* c = static_cast<RuxTcpConnection*>(connection);
    // The receiver gets a pointer into this stack array, valid only until its call returns; what
    // it wants to keep it has to copy.
    uint8_t data[kReadSize];
    size_t length = 0;
    const RuxSocketStatus status = RuxSocketRecv(&c->socket, data, sizeof data, 0, &length);
    if (status == RUX_SOCKET_WOULD_BLOCK || status == RUX_SOCKET_INTERRUPTED)
        return;  // nothing to read after all; the stream goes on
    // A successful read of zero bytes is how TCP reports the peer's orderly close. Errors take the
    // same path and differ only in the logged status.
    if (status != RUX_SOCKET_OK || length == 0)
    {
        OnEof(c, status);
        return;
    }
    // Counted before the receiver runs: it may destroy the connection and its owner the whole
    // transport, engine records included, before the callback returns.
    RuxTcpTransportEngine* record = c->engineRecord;
    // Decay comes first, so that the new bytes are added to an aged figure and are not aged
    // themselves.
    RuxTcpTransportEngineDecay(record, RuxTimeGetCurrentMonotonicTime());
    record->packets.fetch_add(1, std::memory_order_relaxed);
    record->bytes.fetch_add(length, std::memory_order_relaxed);
    // Bytes read after destruction began are counted and then dropped.
    if (CallbackEnter(c))
    {
        if (c->receiver)
            RuxTransportReceiverProcessData(c->receiver, &c->base, c->userData, data, length, false,
                                            nullptr);
        CallbackLeave(c);
    }
}

void OnConnectComplete(RuxSocketListener*, void* connection)
{
    auto* c = static_cast<RuxTcpConnection*>(connection);
    // An asynchronous connect leaves its outcome as the pending error of the socket, which is
    // fetched here.
    const RuxSocketStatus status = RuxSocketGetError(&c->socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "TCP connection %p: Connect completed: %s",
            static_cast<void*>(&c->base), RuxSocketStatusGetString(status));
    // Connecting happens once, so the condition is switched off before the outcome is handled.
    RuxSocketListenerSetCallback(&c->listener, nullptr, RUX_SOCKET_LISTENER_CONNECTED, nullptr);
    bool success = false;
    if (status == RUX_SOCKET_OK)
    {
        // Reading starts here and not at construction, as an outbound socket has no stream before
        // it is connected.
        const bool reading =
            RuxSocketListenerSetCallback(&c->listener, OnReadable, RUX_SOCKET_LISTENER_READABLE, c);
        if (reading)
        {
            RuxMutexGuard lock(&c->mutex);
            // A shutdown may have set the state to closed while the connect was under way, and
            // that must not be turned back into open.
            if (c->state == RUX_TRANSPORT_CONNECTION_CONNECTING)
                c->state = RUX_TRANSPORT_CONNECTION_OPEN;
            // Outbound connections start with this flag raised. Now that reading has begun, the
            // end of the stream has to be waited for.
            c->waitFlags &= ~static_cast<uint32_t>(RUX_TCPWAIT_RECEIVER);
        }
        // The sender gets its listener only now. The call comes first in the expression, so it
        // runs even when reading could not be set up.
        success = RuxAsyncSenderSetSocketListener(&c->sender, &c->listener) && reading;
    }
    else
    {
        {
            // The receiver flag stays raised on this path: reading never started, so no end of
            // stream will come to raise it.
            RuxMutexGuard lock(&c->mutex);
            c->state = RUX_TRANSPORT_CONNECTION_CLOSED;
        }
        RuxAsyncSenderClose(&c->sender);
    }
    // Destroyed in the meantime: ConnectComplete is left out, but the flag is still raised so that
    // the connection can be freed.
    if (!CallbackEnter(c))
    {
        RaiseFlag(c, RUX_TCPWAIT_CONNECT);
        return;
    }
    if (c->receiver)
        RuxTransportReceiverConnectComplete(c->receiver, &c->base, c->userData, success);
    // Raised inside the gate, as in OnEof. If the receiver destroyed the connection during its
    // call, the flag is merely noted and CallbackLeave decides about the free.
    RaiseFlag(c, RUX_TCPWAIT_CONNECT);
    CallbackLeave(c);
}

// Members common to both directions; the socket is open. False (members undone) on failure.
bool ConstructConnection(RuxTcpTransport* t, RuxTcpSocket* s, RuxTcpConnection* c, bool accepted)
{
    // Only chosen here. The engine's connection count goes up after the last step that can fail,
    // so a failed construction has nothing to take back.
    c->engineRecord = PickEngine(t);
    RuxSocketSetNoDelay(&c->socket, true);
    // Reads and writes run on the engine's thread, where one blocking call would hold up every
    // socket of that engine.
    if (RuxSocketSetNonblockingMode(&c->socket) != RUX_SOCKET_OK)
        return false;
    if (!RuxMutexConstruct(&c->mutex))
        return false;
    RuxSocketListenerConstruct(&c->listener, &c->socket);
    // An accepted socket can send at once and gets the listener now; an outbound one gets it in
    // OnConnectComplete.
    if (!RuxAsyncSenderConstruct(&c->sender, accepted ? &c->listener : nullptr, OnSenderClose, c,
                                 t->allocator))
    {
        RuxSocketListenerDestruct(&c->listener);
        RuxMutexDestruct(&c->mutex);
        return false;
    }
    // The count of one makes it a gate: one callback, or the destroying thread, holds it at a
    // time.
    if (!RuxSemaphoreConstruct(&c->gate, 1))
    {
        RuxAsyncSenderDestruct(&c->sender);
        RuxSocketListenerDestruct(&c->listener);
        RuxMutexDestruct(&c->mutex);
        return false;
    }
    RuxTransportConnectionConstructBase(&c->base, &kTcpConnectionPlugIn);
    c->depth = 0;
    RuxThreadIdConstruct(&c->callbackThread);
    c->callbackThreadRecorded = false;
    if (accepted)
    {
        c->state = RUX_TRANSPORT_CONNECTION_OPEN;
        // Has no effect until the caller adds the listener to the engine, which it does after the
        // receiver has supplied its user data.
        RuxSocketListenerSetCallback(&c->listener, OnReadable, RUX_SOCKET_LISTENER_READABLE, c);
    }
    else
        c->state = RUX_TRANSPORT_CONNECTION_CONNECTING;
    // -1 means that no precedence was set. A failure here is only logged, since the connection
    // works without it.
    if (s->precedence != -1)
    {
        const RuxSocketStatus status =
            RuxSocketSetPrecedence(&c->socket, static_cast<uint32_t>(s->precedence));
        if (status != RUX_SOCKET_OK)
            RUX_LOG(RUX_LOG_WARNING, Category(), "Unable to set precedence %d on new %s socket: %s",
                    static_cast<int>(s->precedence), accepted ? "inbound" : "outbound",
                    RuxSocketStatusGetString(status));
    }
    c->engineRecord->connections.fetch_add(1, std::memory_order_relaxed);
    c->lifecycle = RUX_TCPCONNECTIONSTATE_ACTIVE;
    // Flags for events that will not come are raised from the start: an accepted connection has no
    // connect to wait for, and an outbound one is not reading yet.
    c->waitFlags = accepted ? RUX_TCPWAIT_CONNECT : RUX_TCPWAIT_RECEIVER;
    c->destroyTime = 0;
    c->expiryPrev = c->expiryNext = nullptr;
    c->takenByExpiry = false;
    c->userData = nullptr;
    // Copied from the socket, so stopping the socket later, which clears its own receiver, does
    // not affect existing connections.
    c->receiver = s->receiver;
    c->transport = t;
    return true;
}

RuxTcpConnection* AllocateConnection(RuxTcpTransport* t)
{
    return static_cast<RuxTcpConnection*>(
        RuxAllocatorAllocate(t->allocator, sizeof(RuxTcpConnection)));
}

void DeallocateConnection(RuxTcpTransport* t, RuxTcpConnection* c)
{
    RuxAllocatorDeallocate(t->allocator, c, sizeof *c);
}

// ---- Listening port ----

bool OpenTcpServerSocketOnce(RuxTcpTransport* t, RuxSocket* socket, const RuxSocketAddress* address,
                             uint32_t* port, bool* chosen, uint32_t minPort, uint32_t maxPort)
{
    *port = 0;
    *chosen = false;
    // A port in the address takes precedence over the range, and is never marked as chosen.
    const bool explicitPort = RuxSocketAddressGetPort(address) != 0;
    uint32_t tried;
    if (explicitPort)
        tried = RuxSocketAddressGetPort(address);
    else if (minPort == maxPort)
        tried = minPort;
    else if (IsFullRange(minPort, maxPort))
        tried = 0;  // the system chooses; not counted as chosen here
    else
    {
        if (!RandomPort(minPort, maxPort, false, false, &tried))
            return false;
        *chosen = true;
    }
    *port = tried;
    RuxSocketAddress local;
    // Keeps the IP address and replaces only its port with the one tried.
    RuxSocketAddressConstructWithPort(&local, address, static_cast<uint16_t>(tried));
    // Address reuse is applied only to a port the caller named, not to one picked from a range or
    // by the system.
    if (!RuxSocketTcpConstructListening(socket, &local, t->reuseAddress && explicitPort))
        return false;
    // The engine accepts on readiness only; a connection that vanished before accept must not
    // block its thread.
    RuxSocketSetNonblockingMode(socket);
    return true;
}

bool OpenTcpServerSocket(RuxTcpTransport* t, RuxSocket* socket, const RuxSocketAddress* address,
                         uint32_t minPort, uint32_t maxPort)
{
    RUX_ASSERT(minPort <= maxPort);
    uint32_t port;
    bool chosen;
    if (OpenTcpServerSocketOnce(t, socket, address, &port, &chosen, minPort, maxPort))
        return true;
    // Only a randomly chosen port is worth a walk through the range. An explicit port, a range of
    // one, a system-chosen port or a failed choice ends the attempt here.
    if (port == 0 || !chosen)
        return false;
    const uint32_t span = maxPort - minPort + 1;
    // Limits the work on large ranges: a range of four ports takes at most four tries, a huge one
    // at most kMaxWalk.
    const uint32_t tries = span < kMaxWalk ? span : kMaxWalk;
    // The walk begins right after the random port, as that one has just failed.
    uint32_t candidate = WrapCandidate(port + 1, minPort, maxPort, false, false);
    for (uint32_t i = 0; i < tries && candidate <= maxPort; ++i)
    {
        // Passing the candidate as both ends of the range makes the call try exactly this port,
        // with no new random choice.
        if (OpenTcpServerSocketOnce(t, socket, address, &port, &chosen, candidate, candidate))
            return true;
        if (port == 0)
            return false;
        candidate = WrapCandidate(candidate + 1, minPort, maxPort, false, false);
    }
    return false;
}

}  // namespace

// ---- Transport ----

RuxTcpTransport* RuxTcpTransportConstructEngines(RuxTcpTransport* transport,
                                                 RuxSocketEngine* const* engines, size_t count,
                                                 RuxAllocator* allocator)
{
    if (count == 0)
        return nullptr;
    // Built before anything in the transport is touched, so a failure up to this point leaves
    // nothing to undo.
    auto* records = NewEngineRecords<RuxTcpTransportEngine>(
        engines, count, allocator,
        [](RuxTcpTransportEngine* r)
        {
            r->listeners.store(0, std::memory_order_relaxed);
            r->connections.store(0, std::memory_order_relaxed);
        });
    if (!records)
        return nullptr;
    if (!RuxMutexConstruct(&transport->mutex))
    {
        // The mutex is the last step that can fail, so the records are all there is to give back.
        DeleteEngineRecords(records, count, allocator);
        return nullptr;
    }
    RuxTransportConstructBase(&transport->base, &kTcpPlugIn);
    transport->engines = records;
    transport->engineCount = count;
    transport->expiryFirst = transport->expiryLast = nullptr;
    transport->reuseAddress = false;
    transport->allocator = allocator;
    transport->hasExpiryTimer = false;
    transport->pendingFrees.store(0, std::memory_order_relaxed);
    return transport;
}

RuxTcpTransport* RuxTcpTransportConstruct(RuxTcpTransport* transport, RuxSocketEngine* engine,
                                          RuxAllocator* allocator)
{
    // The address of the parameter serves as an array of one engine.
    return RuxTcpTransportConstructEngines(transport, &engine, 1, allocator);
}

// Frees the connections on the expiry list whatever their age; one that was never destroyed is not
// on it and is not reached from here.
void RuxTcpTransportDestruct(RuxTcpTransport* transport)
{
    if (transport->hasExpiryTimer)
    {
        // The timer goes first, and clearing the flag keeps ArmExpiryTimer from starting it again
        // while the list is emptied.
        RuxTimerDestruct(&transport->expiryTimer);
        transport->hasExpiryTimer = false;
    }
    RuxTcpTransportExpireConnections(transport, true);
    // The expiry took the mutex, so every free an engine thread decided before is counted.
    while (transport->pendingFrees.load(std::memory_order_acquire) != 0)
        RuxThreadSleep(RuxTimeFromMicroseconds(100));
    // Only after the wait above, since a connection being freed on another thread still uses the
    // transport's engine records and allocator.
    RuxMutexDestruct(&transport->mutex);
    DeleteEngineRecords(transport->engines, transport->engineCount, transport->allocator);
    transport->engines = nullptr;
    transport->engineCount = 0;
    RuxTransportDestructBase(&transport->base);
}

RuxTransport* RuxTcpTransportGetTransport(RuxTcpTransport* transport)
{
    return &transport->base;
}

void RuxTcpTransportSetReuseAddress(RuxTcpTransport* transport, RuxBool reuse)
{
    transport->reuseAddress = reuse;
}

// Refuses a null manager and a second call. Without a timer, overdue connections are freed only
// when one is accepted, one is created, or the transport is destructed.
bool RuxTcpTransportSetExpiryTimerManager(RuxTcpTransport* transport, RuxTimerManager* timers)
{
    if (!timers || transport->hasExpiryTimer)
        return false;
    RuxTimerConstruct(&transport->expiryTimer, OnExpiryTimer, transport, timers);
    transport->hasExpiryTimer = true;
    return true;
}

void RuxTcpTransportEngineDecay(RuxTcpTransportEngine* record, RuxTime now)
{
    DecayEngineLoad(record, now);
}

void RuxTcpTransportExpireConnections(RuxTcpTransport* transport, RuxBool all)
{
    // A connection destroyed at time T has its timer set for T plus the limit plus 1. The cutoff
    // is then at least T + 1, so the strict comparison below takes it.
    const RuxTime cutoff = RuxTimeGetCurrentMonotonicTime() - kGracefulCloseLimit;
    RuxTcpConnection* taken = nullptr;
    {
        RuxMutexGuard lock(&transport->mutex);
        for (RuxTcpConnection* c = transport->expiryFirst; c;)
        {
            RUX_ASSERT(c->lifecycle == RUX_TCPCONNECTIONSTATE_DESTROYED);
            // Entries are appended as they are destroyed, so the walk stops at the first one still
            // within its limit.
            if (!all && c->destroyTime >= cutoff)
                break;
            RuxTcpConnection* next = c->expiryNext;
            ExpiryRemove(transport, c);
            // Tells a RaiseFlag on another thread that this connection is no longer its to free.
            c->takenByExpiry = true;
            c->expiryNext = taken;  // a private list, newest first; the order no longer matters
            taken = c;
            c = next;
        }
    }
    while (taken)
    {
        RuxTcpConnection* c = taken;
        // Read before the free below destroys the link. The loop runs without the transport mutex,
        // because the connection mutex may not be taken under it.
        taken = c->expiryNext;
        {
            RuxMutexGuard lock(&c->mutex);
            if (!all)
            {
                char remote[128];
                RuxSocketAddressAsStr(&c->remote, remote, sizeof remote);
                RUX_LOG(
                    RUX_LOG_WARNING, Category(),
                    "Graceful shutdown with %s failed. %s. Closing connection %p.", remote,
                    (c->waitFlags & RUX_TCPWAIT_SENDER) ? "Remote end left open" : "Send blocked",
                    static_cast<void*>(&c->base));
            }
            c->lifecycle = RUX_TCPCONNECTIONSTATE_EXPIRED;
        }
        FreeConnection(c);
    }
}

RuxTransportSocket* RuxTcpTransportCreateSocket(RuxTransport* transport,
                                                const RuxTransportAddress* localAddress)
{
    RuxTcpTransport* t = Tcp(transport);
    auto* s = static_cast<RuxTcpSocket*>(RuxAllocatorAllocate(t->allocator, sizeof(RuxTcpSocket)));
    if (!s)
        return nullptr;
    RuxTransportSocketConstructBase(&s->base, &kTcpSocketPlugIn);
    const RuxSocketAddress* address = RuxTransportAddressGetAddress(localAddress);
    // Without a local address the socket cannot listen and serves outbound connections only.
    if (!address)
    {
        s->activeOnly = true;
        s->hasLocalAddress = false;
        RuxSocketAddressConstructDefault(&s->localAddress);
    }
    else
    {
        const int32_t* mode = RuxTransportAddressGetConnectionMode(localAddress);
        s->activeOnly = mode && *mode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE;
        s->hasLocalAddress = true;
        // Port 0, because outbound connections bind to this IP address but need a port of their
        // own. The listening socket below uses the port of the original address.
        RuxSocketAddressConstructWithPort(&s->localAddress, address, 0);
    }
    if (!s->activeOnly)
    {
        if (!OpenTcpServerSocket(t, &s->listenSocket, address, AddressMinPort(localAddress),
                                 AddressMaxPort(localAddress)))
        {
            RuxAllocatorDeallocate(t->allocator, s, sizeof *s);
            return nullptr;
        }
        RuxSocketListenerConstruct(&s->listener, &s->listenSocket);
        // Accepting does not begin yet: the listener joins its engine in RuxTcpSocketStart.
        RuxSocketListenerSetCallback(&s->listener, RuxTcpSocketProcessAccept,
                                     RUX_SOCKET_LISTENER_ACCEPTING, s);
    }
    s->receiver = nullptr;
    s->engineRecord = PickEngine(t);
    s->engineRecord->listeners.fetch_add(1, std::memory_order_relaxed);
    s->transport = t;
    // Marks the precedence as unset, so new connections keep the system's default.
    s->precedence = -1;
    s->acceptFailing = false;
    return &s->base;
}

// Connections keep no pointer to their socket, only copies of its receiver and transport, so they
// can outlive it.
void RuxTcpTransportDestroySocket(RuxTransport* transport, RuxTransportSocket* socket)
{
    RuxTcpSocket* s = Socket(socket);
    s->engineRecord->listeners.fetch_sub(1, std::memory_order_relaxed);
    if (!s->activeOnly)
    {
        RuxSocketListenerDestruct(&s->listener);
        RuxSocketClose(&s->listenSocket);
    }
    RuxTransportSocketDestructBase(&s->base);
    RuxAllocatorDeallocate(Tcp(transport)->allocator, s, sizeof *s);
}

bool RuxTcpSocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver)
{
    RuxTcpSocket* s = Socket(socket);
    // Set before the listener is added, since an accept on the engine thread may read it at once.
    s->receiver = receiver;
    if (s->activeOnly)
        return true;
    return RuxSocketEngineAddListener(s->engineRecord->engine, &s->listener);
}

void RuxTcpSocketStop(RuxTransportSocket* socket)
{
    RuxTcpSocket* s = Socket(socket);
    // The listener is removed before the receiver is cleared, the reverse of the order in
    // RuxTcpSocketStart.
    if (!s->activeOnly)
        RuxSocketEngineRemoveListener(s->engineRecord->engine, &s->listener);
    s->receiver = nullptr;
}

bool RuxTcpSocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* address)
{
    RuxTcpSocket* s = Socket(socket);
    RuxTransport* transport = &s->transport->base;
    if (!s->activeOnly)
    {
        // The system is asked for the bound address, which shows the real port when the socket was
        // opened with port 0.
        RuxSocketAddress bound;
        if (RuxSocketGetLocalAddress(&s->listenSocket, &bound) != RUX_SOCKET_OK)
            return false;
        return RuxTransportAddressConstructFromSocketAddress(address, transport, &bound) != nullptr;
    }
    const bool made = s->hasLocalAddress
                          ? RuxTransportAddressConstructFromSocketAddress(
                                address, transport, &s->localAddress) != nullptr
                          : RuxTransportAddressConstructDefault(address, transport) != nullptr;
    if (!made)
        return false;
    // Marked active, which tells the other side that no connection can be made to this address.
    return RuxTransportAddressSetConnectionMode(address,
                                                RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE);
}

// A socket without a local address can reach any remote, as its connections take the remote's IP
// family. Otherwise the families must match: an IPv4 socket refuses an IPv6 remote, and a remote
// without an address is refused too.
bool RuxTcpSocketIsAddressCompatible(RuxTransportSocket* socket, const RuxTransportAddress* remote)
{
    RuxTcpSocket* s = Socket(socket);
    if (!s->hasLocalAddress)
        return true;
    const RuxSocketAddress* r = RuxTransportAddressGetAddress(remote);
    return r && RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(r)) ==
                    RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(&s->localAddress));
}

bool RuxTcpSocketGetPrecedence(RuxTransportSocket* socket, uint32_t* value)
{
    RuxTcpSocket* s = Socket(socket);
    // A value set earlier wins over the system's. An outbound-only socket without one returns
    // false and leaves the output untouched.
    if (s->precedence != -1)
    {
        *value = static_cast<uint32_t>(s->precedence);
        return true;
    }
    return !s->activeOnly && RuxSocketGetPrecedence(&s->listenSocket, value) == RUX_SOCKET_OK;
}

bool RuxTcpSocketSetPrecedence(RuxTransportSocket* socket, uint32_t value)
{
    RuxTcpSocket* s = Socket(socket);
    // The listening socket comes first, so a refusal keeps the old stored value. The stored one
    // applies to connections made later, not to existing ones.
    if (!s->activeOnly && RuxSocketSetPrecedence(&s->listenSocket, value) != RUX_SOCKET_OK)
        return false;
    s->precedence = static_cast<int32_t>(value);
    return true;
}

namespace
{
// A failure that leaves the connection pending (descriptors exhausted, for one) would make the
// level-triggered listener fire in every step: accepting pauses instead, and the episode is
// logged once, until an accept succeeds again.
void AcceptFailed(RuxTcpSocket* s, RuxSocketStatus status)
{
    if (status == RUX_SOCKET_WOULD_BLOCK || status == RUX_SOCKET_INTERRUPTED)
        return;  // nothing is pending, or the next step retries
    // Only the first failure of an episode is logged as an error; RuxTcpSocketProcessAccept clears
    // the flag on the next success.
    if (!s->acceptFailing)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Accept failed. %s", RuxSocketStatusGetString(status));
    s->acceptFailing = true;
    const RuxTime until = RuxTimeGetCurrentMonotonicTime() +
                          RuxTimeFromMilliseconds(RUX_TCP_ACCEPT_PAUSE_MILLISECONDS);
    const bool paused =
        RuxSocketListenerPauseCondition(&s->listener, RUX_SOCKET_LISTENER_ACCEPTING, until);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Accepting on TCP socket %p %s for %d ms: %s",
            static_cast<void*>(&s->base), paused ? "paused" : "could not be paused",
            RUX_TCP_ACCEPT_PAUSE_MILLISECONDS, RuxSocketStatusGetString(status));
}
}  // namespace

void RuxTcpSocketProcessAccept(RuxSocketListener*, void* socket)
{
    auto* s = static_cast<RuxTcpSocket*>(socket);
    RuxTcpTransport* t = s->transport;
    // Allocated before the accept, because the accepted socket and the remote address are
    // constructed inside it.
    RuxTcpConnection* c = AllocateConnection(t);
    if (!c)
        return;  // the pending connection is offered again by the next event
    RUX_ASSERT(!s->activeOnly);
    // A regular occasion to clear overdue connections, and the main one where no expiry timer is
    // set. It also returns their descriptors before a new one is needed.
    RuxTcpTransportExpireConnections(t, false);
    RuxSocketStatus status = RUX_SOCKET_OK;
    if (!RuxSocketConstructAccept(&c->socket, &s->listenSocket, &c->remote, &status))
    {
        DeallocateConnection(t, c);
        AcceptFailed(s, status);
        return;
    }
    s->acceptFailing = false;
    if (!ConstructConnection(t, s, c, true))
    {
        // ConstructConnection has undone its own members, but the socket and the memory belong to
        // the caller.
        RuxSocketClose(&c->socket);
        DeallocateConnection(t, c);
        return;
    }
    // The receiver is asked before the listener joins the engine, so no data can arrive before the
    // user data is stored.
    void* userData =
        c->receiver ? RuxTransportReceiverNewConnection(c->receiver, &s->base, &c->base, &t->base)
                    : nullptr;
    if (!userData)
    {
        // A null answer, or having no receiver, rejects the connection. It is fully constructed by
        // now, so FreeConnection takes down everything, the socket included.
        FreeConnection(c);
        return;
    }
    c->userData = userData;
    // The receiver already holds the connection, so a failure is logged and the connection is not
    // freed here.
    if (!RuxSocketEngineAddListener(c->engineRecord->engine, &c->listener))
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "TCP connection %p: cannot be added to its socket engine",
                static_cast<void*>(&c->base));
}

RuxTransportConnection* RuxTcpSocketCreateConnection(RuxTransportSocket* socket,
                                                     const RuxTransportAddress* remoteAddress,
                                                     void* userData, int32_t* state)
{
    RuxTcpSocket* s = Socket(socket);
    RuxTcpTransport* t = s->transport;
    *state = RUX_TRANSPORT_CONNECTION_CLOSED;
    const RuxSocketAddress* remote = RuxTransportAddressGetAddress(remoteAddress);
    if (!remote)
        return nullptr;
    RuxTcpConnection* c = AllocateConnection(t);
    if (!c)
        return nullptr;
    RuxTcpTransportExpireConnections(t, false);
    // The copy stays with the connection for address queries and for the log line of a failed
    // graceful close.
    RuxSocketAddressConstructCopy(&c->remote, remote);
    // A bound socket takes the IP family of its local address, an unbound one that of the remote.
    const bool opened =
        s->hasLocalAddress
            ? RuxSocketTcpConstructBoundActive(&c->socket, &s->localAddress) != nullptr
            : RuxSocketTcpConstructUnbound(
                  &c->socket, RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(remote))) !=
                  nullptr;
    if (!opened)
    {
        DeallocateConnection(t, c);
        return nullptr;
    }
    if (!ConstructConnection(t, s, c, false))
    {
        RuxSocketClose(&c->socket);
        DeallocateConnection(t, c);
        return nullptr;
    }
    c->userData = userData;
    // No callback is set on the listener yet, so joining the engine delivers nothing before the
    // connect has been started.
    if (!RuxSocketEngineAddListener(c->engineRecord->engine, &c->listener))
    {
        FreeConnection(c);
        return nullptr;
    }
    const RuxSocketStatus status = RuxSocketConnect(&c->socket, remote);
    RUX_LOG(RUX_LOG_INFO, Category(), "TCP connection %p: Connect initiated: %s",
            static_cast<void*>(&c->base), RuxSocketStatusGetString(status));
    int32_t connectionState;
    {
        RuxMutexGuard lock(&c->mutex);
        if (status == RUX_SOCKET_OK)
            c->state = RUX_TRANSPORT_CONNECTION_OPEN;
        else if (status == RUX_SOCKET_WOULD_BLOCK || status == RUX_SOCKET_IN_PROGRESS)
            c->state = RUX_TRANSPORT_CONNECTION_CONNECTING;
        else
            c->state = RUX_TRANSPORT_CONNECTION_CLOSED;
        connectionState = c->state;
    }
    // Also after an immediate success: ConnectComplete always comes from the engine thread.
    if (connectionState == RUX_TRANSPORT_CONNECTION_CLOSED ||
        !RuxSocketListenerSetCallback(&c->listener, OnConnectComplete,
                                      RUX_SOCKET_LISTENER_CONNECTED, c))
    {
        // Any other result is reported by the null return alone; ConnectComplete is not called for
        // it.
        FreeConnection(c);
        return nullptr;
    }
    *state = connectionState;
    return &c->base;
}

void RuxTcpSocketDestroyConnection(RuxTransportSocket*, RuxTransportConnection* connection)
{
    RuxTcpConnection* c = Connection(connection);
    // Kept because another thread may free the connection as soon as EnterDestroyed has listed it
    // and the lock is released.
    RuxTcpTransport* t = c->transport;
    RUX_LOG(RUX_LOG_INFO, Category(), "TCP connection %p: destroying",
            static_cast<void*>(connection));
    RuxSocketListenerSetCallback(&c->listener, nullptr, RUX_SOCKET_LISTENER_CONNECTED, nullptr);

    bool inside = false;
    bool wait = false;
    bool wasOpen;
    {
        RuxMutexGuard lock(&c->mutex);
        // A closed state means the sender was already shut down or closed, so it is not shut down
        // a second time below.
        wasOpen = c->state != RUX_TRANSPORT_CONNECTION_CLOSED;
        if (c->callbackThreadRecorded)
        {
            // On the callback thread itself no callback can be running elsewhere, and waiting for
            // the gate inside one would never end.
            if (RuxThreadIdEqual(c->callbackThread, RuxThreadIdGetCurrent()))
                inside = c->depth > 0;
            else
                wait = true;
        }
        c->state = RUX_TRANSPORT_CONNECTION_CLOSED;
        // Closes the gate to new callbacks. It is not DESTROYED yet, so flags raised by the calls
        // below are only noted and cannot free the connection under this function.
        c->lifecycle = RUX_TCPCONNECTIONSTATE_DESTROYING;
    }
    // No connect processing can follow now (its callback is cleared), unless this runs inside it.
    if (!inside)
        RaiseFlag(c, RUX_TCPWAIT_CONNECT);
    // Data already accepted may still be sent. OnSenderClose raises the sender flag when that is
    // over, possibly long after this function has returned.
    if (wasOpen)
        RuxAsyncSenderShutDown(&c->sender);
    if (wait)
        RuxSemaphoreAcquire(&c->gate);  // a running callback has left; none starts again

    bool free = false;
    bool destroyed = false;
    {
        RuxMutexGuard lock(&c->mutex);
        // Set last and under the lock together with the new lifecycle, so exactly one side, this
        // function or a later flag, finds the set complete.
        c->waitFlags |= RUX_TCPWAIT_DESTROYED;
        if (inside)
            c->lifecycle = RUX_TCPCONNECTIONSTATE_DESTROY_PENDING;
        else if (c->waitFlags == RUX_TCPWAIT_ALL)
            free = true;
        else
        {
            EnterDestroyed(c);
            destroyed = true;
        }
    }
    if (free)
        FreeConnection(c);
    if (destroyed)
        ArmExpiryTimer(t);
}

void RuxTcpConnectionShutDown(RuxTransportConnection* connection)
{
    RuxTcpConnection* c = Connection(connection);
    RUX_LOG(RUX_LOG_INFO, Category(), "TCP connection %p: Shutting down.",
            static_cast<void*>(connection));
    {
        RuxMutexGuard lock(&c->mutex);
        // Reported as closed at once, although the sender may still be working off its data.
        // Incoming data goes on reaching the receiver, and the connection still has to be
        // destroyed by its owner.
        c->state = RUX_TRANSPORT_CONNECTION_CLOSED;
    }
    RuxAsyncSenderShutDown(&c->sender);
}
