/*
 * Takes one stream connection from idle, through connecting when the connect does not finish at
 * once, to open, closed and deleted. After creation the state changes only under the record's
 * mutex, and user callbacks run outside it, through a gate that deletion closes. Closing has two
 * halves: Close moves the timers and transport objects out of the record under the mutex, and Stop
 * disposes of them once the mutex is released. The timers and the transport connection each hold a
 * reference, so the record outlives every event that can still name it. Received bytes reach the
 * user directly or, on a framed connection, as whole messages cut out by the framer.
 */
#include "RuxCsConnMgrConn.h"

#include <new>

#include "RuxCsTls.h"
#include "RuxLog.h"
#include "RuxTransportAddress.h"

namespace
{
RuxLogCategory Category()
{
    return RuxCsConnMgrGetLogCategory();
}

void* P(const void* p)
{
    return const_cast<void*>(p);
}

// What Close takes out of the record for Stop to dispose of outside the mutex.
struct Taken
{
    RuxCsTimer* abortTimer = nullptr;
    RuxCsTimer* autoCloseTimer = nullptr;
    RuxTransportConnection* transportConnection = nullptr;
    RuxTransportSocket* socket = nullptr;
    // Stays null for an accepted connection, which is how Stop knows that the socket is not this
    // connection's to stop.
    RuxTransport* transport = nullptr;
};

// False for a null timer, so Close simply moves an empty slot along, and CancelTimer later ignores
// the null.
bool InTimerCallback(RuxCsTimer* timer)
{
    return timer && RuxTimerIsInTimerCallback(&timer->timer);
}

// Under the mutex. A timer whose callback runs on this thread stays: its expiry disposes of it.
bool Close(RuxCsConnMgrConn* c, Taken* taken)
{
    // Only the first call on a connection returns true. Each closed callback follows a true
    // result, so racing timers, transport events and framer errors report the end at most once. An
    // idle connection can be closed too; it just has nothing to take.
    if (c->state == RUX_CS_CONN_STATE_CLOSED || c->state == RUX_CS_CONN_STATE_DELETED)
        return false;
    if (!InTimerCallback(c->abortTimer))
    {
        taken->abortTimer = c->abortTimer;
        c->abortTimer = nullptr;
    }
    if (!InTimerCallback(c->autoCloseTimer))
    {
        taken->autoCloseTimer = c->autoCloseTimer;
        c->autoCloseTimer = nullptr;
    }
    // The three transport pointers leave the record together with the state change, so whoever
    // takes the mutex next sees either a usable connection or none, and only the holder of Taken
    // destroys these objects.
    taken->socket = c->socket;
    taken->transport = c->transport;
    taken->transportConnection = c->transportConnection;
    c->socket = nullptr;
    c->transport = nullptr;
    c->transportConnection = nullptr;
    c->state = RUX_CS_CONN_STATE_CLOSED;
    return true;
}

// Undoes TimerStart for a timer already taken out of its slot, including the reference the timer
// held. Call it without the mutex: the expiry handler takes that mutex itself, so a stop that
// waited for a running handler would deadlock.
void CancelTimer(RuxCsConnMgrConn* c, RuxCsTimer* timer)
{
    if (!timer)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "CancelTimer %p on %p.", P(timer), P(c));
    RuxTimerStop(&timer->timer);
    RuxCsTimerDestroy(timer);
    RuxCsConnMgrConnRelease(c);
}

// Outside the mutex; the caller holds a reference.
void Stop(RuxCsConnMgrConn* c, const Taken& t)
{
    RUX_LOG(RUX_LOG_INFO, Category(),
            "ConnStop %p (abortTimer=%p, autoCloseTimer=%p, tansConn=%p, socket=%p, "
            "transport=%p).",
            P(c), P(t.abortTimer), P(t.autoCloseTimer), P(t.transportConnection), P(t.socket),
            P(t.transport));
    // The timers go first, then the transport connection, then the socket that carried it. Up to
    // three references are dropped on the way, hence the caller's own.
    CancelTimer(c, t.abortTimer);
    CancelTimer(c, t.autoCloseTimer);
    if (t.transportConnection)
    {
        RuxTransportSocketDestroyConnection(t.socket, t.transportConnection);
        // Gives back the reference that Establish or Accepted took for the transport connection.
        RuxCsConnMgrConnRelease(c);
    }
    // True only for a connection that made its own socket in Establish. An accepted connection
    // shares the listener's socket, and stopping that would end the listener and its other
    // connections.
    if (t.transport && t.socket)
    {
        RuxTransportSocketStop(t.socket);
        RuxTransportDestroySocket(t.transport, t.socket);
    }
}

template <typename Call>
void InGate(RuxCsConnMgrConn* c, Call call)
{
    // Entry fails once Delete has closed the gate, and the callback is then dropped silently. The
    // caller must hold a reference, because the gate is left after the callback returns and the
    // callback may have released the user's.
    if (!RuxCallbackGateEnter(&c->gate))
        return;
    call();
    RuxCallbackGateLeave(&c->gate);
}

// userData: read under the mutex before it was released.
void CallClosed(RuxCsConnMgrConn* c, void* userData)
{
    InGate(c, [c, userData] { c->callbacks.closed(c, userData); });
}

void AbortExpired(RuxTimer* timer, void* userData);
void AutoCloseExpired(RuxTimer* timer, void* userData);

// Under the mutex. A time of 0 or less starts nothing.
bool TimerStart(RuxCsConnMgrConn* c, RuxCsTimer** slot, RuxTime time, RuxTimerCallback expiry,
                const char* name)
{
    // Counts as success with the slot left null, so a time of 0 means no limit rather than an
    // immediate expiry.
    if (time <= 0)
        return true;
    if (*slot)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s %p failed, timer already running.", name, P(c));
        return false;
    }
    RuxCsTimer* timer = RuxCsTimerCreate(expiry, c, c->timerManager, c->allocator);
    if (!timer)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s %p failed, Timer create failed.", name, P(c));
        return false;
    }
    // Taken before the start because the timer may expire at once on another thread. That expiry
    // waits for the mutex the caller holds, so it finds the slot already filled.
    RuxCsConnMgrConnAddReference(c);
    if (!RuxTimerStart(&timer->timer, time))
    {
        RuxCsTimerDestroy(timer);
        RuxCsConnMgrConnRelease(c);
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s %p failed, Timer create failed.", name, P(c));
        return false;
    }
    *slot = timer;
    return true;
}

bool AbortTimerStart(RuxCsConnMgrConn* c, RuxTime time)
{
    return TimerStart(c, &c->abortTimer, time, AbortExpired, "AbortTimerStart");
}

bool AutoCloseStart(RuxCsConnMgrConn* c, RuxTime time)
{
    return TimerStart(c, &c->autoCloseTimer, time, AutoCloseExpired, "AutoCloseStart");
}

// Shared end of both timers. The slot decides who owns the record: if it still holds this timer,
// the expiry destroys it and drops its reference; if not, a canceller has taken both duties over.
void TimerExpired(RuxTimer* timer, RuxCsConnMgrConn* c, RuxCsTimer** slot, int32_t closingState,
                  const char* name)
{
    // The cast holds only while the timer is the first member of RuxCsTimer, since TimerStart
    // hands the address of that member to the timer manager.
    auto* record = reinterpret_cast<RuxCsTimer*>(timer);
    RuxMutexGuard lock(&c->mutex);
    if (*slot != record)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "%s %p timeout ignored.", name, P(c));
        return;  // the cancel that took it disposes of it
    }
    *slot = nullptr;
    Taken taken;
    // The abort timer closes only a connecting connection and the auto-close timer only an open
    // one. In another state the expiry just disposes of its timer.
    const bool closed = c->state == closingState && Close(c, &taken);
    // Copied under the mutex because SetUserData may change it as soon as the mutex is released.
    void* userData = c->userData;
    lock.Unlock();
    if (closed)
    {
        Stop(c, taken);
        CallClosed(c, userData);
    }
    // Comes last: the timer's reference is what keeps the connection alive through Stop and the
    // closed callback, in which the user may delete the connection and release its own.
    RuxCsTimerDestroy(record);
    RuxCsConnMgrConnRelease(c);
}

void AbortExpired(RuxTimer* timer, void* userData)
{
    auto* c = static_cast<RuxCsConnMgrConn*>(userData);
    TimerExpired(timer, c, &c->abortTimer, RUX_CS_CONN_STATE_CONNECTING, "ConnAbortExpired");
}

void AutoCloseExpired(RuxTimer* timer, void* userData)
{
    auto* c = static_cast<RuxCsConnMgrConn*>(userData);
    TimerExpired(timer, c, &c->autoCloseTimer, RUX_CS_CONN_STATE_OPEN, "AutoCloseExpired");
}

// Reached only from the Release that drops the last reference. Timers and the transport connection
// hold references too, so none of them is left in the record by then.
void Destroy(RuxCsConnMgrConn* c)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "Connection %p (id=%llu) destroyed", P(c),
            static_cast<unsigned long long>(c->id));
    // Skipping Delete is logged but does not stop the destruction.
    if (c->state != RUX_CS_CONN_STATE_DELETED)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgr Connection that has not been deleted is being destroyed.");
    if (c->framed)
        RuxPacketStreamFramerDestruct(&c->framer);
    RuxCallbackGateDestruct(&c->gate);
    RuxMutexDestruct(&c->mutex);
    RuxDelete(c->allocator, c);
}

// The receive path's context for the framer's delivery: the lock it holds, released around each
// callback.
struct Delivery
{
    RuxCsConnMgrConn* connection;
    RuxMutexGuard* lock;
};

// Called by the framer from inside RecvMsg with the mutex held, and must return with it held
// again, because RecvMsg goes on to change the record. The busy flag keeps the framer to one
// thread while the mutex is open.
void FramerRecv(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool complete,
                const RuxTransportPacketInfo*, void* context)
{
    auto* d = static_cast<Delivery*>(context);
    RuxCsConnMgrConn* c = d->connection;
    if (!complete || length == 0)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "FramerRecv %p provided incomplete or zero length message.", P(c));
        return;
    }
    // One block of bytes can hold several messages, and the callback for an earlier one may have
    // closed or deleted the connection. The remaining ones are then dropped.
    if (c->state == RUX_CS_CONN_STATE_CLOSED || c->state == RUX_CS_CONN_STATE_DELETED)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "FramerRecv %p complete message received (len=%lu).", P(c),
            static_cast<unsigned long>(length));
    void* userData = c->userData;
    d->lock->Unlock();
    InGate(c, [&] { c->callbacks.messageReceived(c, userData, data, length); });
    d->lock->Lock();
}

// Runs under the mutex that SendMsg holds for the whole framed send, so the transport connection
// cannot be taken away in between.
bool FramerSend(RuxStreamFramer*, const RuxTransportBuffer* buffers, size_t count, void* context)
{
    auto* c = static_cast<RuxCsConnMgrConn*>(context);
    return RuxTransportConnectionSendMsg(c->transportConnection, buffers, count);
}

using AddressGetter = bool (*)(RuxTransportConnection*, RuxTransportAddress*);

// The string is constructed only when the result is non-null; after a null result the caller has
// nothing to destruct. Works only on an open connection.
RuxString* AddressStr(RuxCsConnMgrConn* c, RuxString* string, AddressGetter get, const char* name)
{
    if (!c || !string)
        return nullptr;
    RuxTransportAddress address;
    {
        // The mutex covers just the copying of the address, since Close may take the transport
        // connection at any time. Formatting works on the copy.
        RuxMutexGuard lock(&c->mutex);
        if (c->state != RUX_CS_CONN_STATE_OPEN || !c->transportConnection ||
            !get(c->transportConnection, &address))
            return nullptr;
    }
    const char* failure = nullptr;
    if (!RuxStringConstructDefault(string, c->allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s failed - StringConstructDefault failed.", name);
        RuxTransportAddressDestruct(&address);
        return nullptr;
    }
    size_t length = 0;
    // The formatter returns the full length even when the buffer is too small. 127 characters or
    // fewer fit at the first try; for 200 the first call returns 200, the buffer is enlarged for
    // 200 characters and the second call gets 201 bytes, one for the terminator.
    if (!RuxStringReserve(string, 128))
        failure = "StringReserve failed allocating minimum string buffer.";
    else if ((length = RuxTransportAddressToString(&address, string->buffer, 128)) >= 128)
    {
        if (!RuxStringReserve(string, length))
            failure = "StringReserve failed reallocating string buffer.";
        else if (RuxTransportAddressToString(&address, string->buffer, length + 1) > length)
            failure = "TransportAddressGetAddressAsStr returned unexpected longer address string.";
    }
    RuxTransportAddressDestruct(&address);
    if (failure)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s failed - %s", name, failure);
        RuxStringDestruct(string);
        return nullptr;
    }
    // The text was written straight into the buffer, so the string's own length has to be set
    // afterwards.
    RuxStringGrowLength(string, length);
    return string;
}
}  // namespace

// Returns an idle connection with one reference, the caller's. All three callbacks are required,
// so later code calls them without a null test. Each failing step undoes the earlier ones in
// reverse order.
RuxCsConnMgrConn* RuxCsConnMgrConnCreate(uint64_t id, RuxTimerManager* timerManager, bool secure,
                                         bool framed, RuxCsConnMgr* owner, void* userData,
                                         const RuxCsConnMgrConnCallbacks* callbacks,
                                         RuxAllocator* allocator)
{
    if (!timerManager || !callbacks || !callbacks->established || !callbacks->closed ||
        !callbacks->messageReceived || !allocator)
        return nullptr;
    auto* c = RuxNew<RuxCsConnMgrConn>(allocator);
    if (!c)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConnCreate failed: could not allocate connection.");
        return nullptr;
    }
    c->allocator = allocator;
    if (!RuxMutexConstruct(&c->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConnCreate failed: could not construct mutex.");
        RuxDelete(allocator, c);
        return nullptr;
    }
    if (!RuxCallbackGateConstruct(&c->gate, true, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConnCreate failed: could not construct callback guard.");
        RuxMutexDestruct(&c->mutex);
        RuxDelete(allocator, c);
        return nullptr;
    }
    if (framed && !RuxPacketStreamFramerConstruct(&c->framer, true, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConnCreate failed: could not construct framer.");
        RuxCallbackGateDestruct(&c->gate);
        RuxMutexDestruct(&c->mutex);
        RuxDelete(allocator, c);
        return nullptr;
    }
    c->id = id;
    c->timerManager = timerManager;
    c->owner = owner;
    c->secure = secure;
    c->framed = framed;
    // Copied by value, so the caller's table need not outlive this call.
    c->callbacks = *callbacks;
    c->state = RUX_CS_CONN_STATE_IDLE;
    // A typical count: 1 at creation, 2 with the abort timer, 3 with the transport connection, 4
    // when the auto-close timer starts, and 3 again once the abort timer is cancelled. Closing
    // drops the last two, which leaves the creator's 1.
    c->references.store(1);
    c->abortTimer = nullptr;
    c->autoCloseTimer = nullptr;
    c->autoCloseTime = 0;
    c->socket = nullptr;
    c->transport = nullptr;
    c->transportConnection = nullptr;
    c->framerBusy = false;
    c->listed = false;
    c->userData = userData;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Connection %p created (id=%llu, timerMgr=%p, isSecure=%d, owner=%p)", P(c),
            static_cast<unsigned long long>(id), P(timerManager), secure ? 1 : 0, P(owner));
    return c;
}

namespace
{
// The local address's TLS settings: the server is verified (the TLS layer falls back to the
// platform's authorities without a CA list); only a certificate exception lets its one
// certificate through a failed chain check.
bool SetTlsSettings(RuxTransportAddress* local, const RuxCsConnMgrConnTlsSettings* tls)
{
    // Fails the establishment of a secure connection that comes without settings.
    if (tls == nullptr)
        return false;
    // A null or zero-length exception counts as none, and the full chain check stays on.
    const bool excepted =
        tls->serverException != nullptr && RuxStringLength(tls->serverException) > 0;
    if (!RuxCsTlsTransportAddressSetTlsInfo(local, tls->certificate, tls->privateKey,
                                            tls->keyPassword, tls->caList, false, !excepted) ||
        !RuxCsTlsTransportAddressSetServerException(local,
                                                    excepted ? tls->serverException : nullptr))
        return false;
    // Depends on the setting alone, so an exception does not switch the host name check off.
    if (tls->checkHostName)
        RuxCsTlsTransportAddressSetVerifyHostName(local);
    return true;
}
}  // namespace

// Returns true with established false while the connect is in progress; the established callback
// follows. Returns true with established true when it finished at once, and then no such callback
// comes. On false no closed callback comes either. The caller must hold a reference throughout.
bool RuxCsConnMgrConnEstablish(RuxCsConnMgrConn* c, RuxTransport* transport,
                               RuxTransportReceiver* receiver, const RuxString* address,
                               RuxTime abortTime, RuxTime autoCloseTime,
                               const RuxCsConnMgrConnTlsSettings* tls, int32_t precedence,
                               bool* established)
{
    if (!c || !transport || !receiver || !address || !established)
        return false;
    // Both 300 and -5 become -1, which leaves the socket's precedence unset; 0 and 255 are still
    // valid.
    if (precedence < 0 || precedence > 255)
        precedence = -1;
    *established = false;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Connection %p establishing to %s (connAbortTime=%lld, autoCloseTime=%lld)", P(c),
            RuxStringCStr(address), static_cast<long long>(abortTime),
            static_cast<long long>(autoCloseTime));
    // Held until the new state is set. A completion reported by another thread during the connect
    // therefore waits in ConnEstablished and finds the connecting state, not idle.
    RuxMutexGuard lock(&c->mutex);
    // A connection is used once: after closing it never returns to idle, so connecting again needs
    // a new one.
    if (c->state != RUX_CS_CONN_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Connection %p already active, can not establish a connection.", P(c));
        return false;
    }
    RuxTransportAddress remote;
    if (!RuxTransportAddressConstructFromString(&remote, transport, RuxStringCStr(address),
                                                RuxStringLength(address)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnEstablish %p failed, could not create transport address.", P(c));
        return false;
    }
    RuxTransportAddress local;
    if (!RuxTransportAddressConstructDefault(&local, transport))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnEstablish %p failed, could not construct default transport address.", P(c));
        RuxTransportAddressDestruct(&remote);
        return false;
    }
    if (c->secure && !SetTlsSettings(&local, tls))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnEstablish %p failed, could not add security information.", P(c));
        RuxTransportAddressDestruct(&local);
        RuxTransportAddressDestruct(&remote);
        return false;
    }
    RuxTransportSocket* socket = RuxTransportCreateSocket(transport, &local);
    RuxTransportAddressDestruct(&local);
    if (!socket)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnEstablish %p failed, could not create transport socket.", P(c));
        RuxTransportAddressDestruct(&remote);
        return false;
    }
    // A precedence that cannot be set costs only a warning; the connection goes on without it.
    if (precedence != -1 &&
        !RuxTransportSocketSetPrecedence(socket, static_cast<uint32_t>(precedence)))
        RUX_LOG(RUX_LOG_WARNING, Category(), "ConnEstablish %p: could not set precedence", P(c));
    RuxTransportSocketStart(socket, receiver);
    c->socket = socket;
    c->transport = transport;
    // Started before the connect so that the time limit covers all of it. Failures up to this
    // point leave the connection idle, and Establish may be called again; later ones leave it
    // closed.
    if (!AbortTimerStart(c, abortTime))
    {
        RuxTransportSocketStop(socket);
        RuxTransportDestroySocket(transport, socket);
        c->socket = nullptr;
        c->transport = nullptr;
        RuxTransportAddressDestruct(&remote);
        RUX_LOG(RUX_LOG_ERROR, Category(), "ConnEstablish %p failed, could not start abort timer.",
                P(c));
        return false;
    }
    int32_t status = RUX_TRANSPORT_CONNECTION_CLOSED;
    // The connection itself is passed as the user data, by which later transport events find it.
    RuxTransportConnection* tc = RuxTransportSocketCreateConnection(socket, &remote, c, &status);
    RuxTransportAddressDestruct(&remote);
    Taken taken;
    if (!tc)
    {
        // Takes the abort timer and the socket; there is no transport connection yet, so Stop
        // skips that part.
        Close(c, &taken);
        lock.Unlock();
        Stop(c, taken);
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnEstablish %p failed, could not create transport connection.", P(c));
        return false;
    }
    // The transport connection's reference, dropped in Stop when it is destroyed.
    RuxCsConnMgrConnAddReference(c);
    c->transportConnection = tc;
    if (status == RUX_TRANSPORT_CONNECTION_CONNECTING)
    {
        // Kept for ConnEstablished, because the auto-close time counts from the moment the
        // connection opens, not from here.
        c->autoCloseTime = autoCloseTime;
        c->state = RUX_CS_CONN_STATE_CONNECTING;
        RUX_LOG(RUX_LOG_INFO, Category(), "ConnEstablish %p in progress.", P(c));
        return true;
    }
    RuxTransportConnectionSetBooleanOption(tc, true);
    // Here the failure ends the connection, as the caller can still be told by the result.
    // ConnEstablished and ConnAccepted only log it and stay open without a time limit.
    if (!AutoCloseStart(c, autoCloseTime))
    {
        Close(c, &taken);
        lock.Unlock();
        Stop(c, taken);
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnEstablish %p failed, could not start autoclose timer.", P(c));
        return false;
    }
    // Emptied under the mutex, cancelled after it. An abort expiry already waiting for the mutex
    // then finds another value in the slot and ignores itself.
    RuxCsTimer* abortTimer = c->abortTimer;
    c->abortTimer = nullptr;
    c->state = RUX_CS_CONN_STATE_OPEN;
    *established = true;
    lock.Unlock();
    CancelTimer(c, abortTimer);
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnEstablish %p established complete connection.", P(c));
    return true;
}

// Turns an idle connection into an open one on a socket that belongs to a listener. The transport
// field is left null on purpose, so that closing destroys the transport connection but not the
// listener's socket.
bool RuxCsConnMgrConnAccepted(RuxCsConnMgrConn* c, RuxTransportConnection* transportConnection,
                              RuxTransportSocket* socket, RuxTime autoCloseTime)
{
    if (!c || !transportConnection || !socket)
        return false;
    RuxMutexGuard lock(&c->mutex);
    if (c->state != RUX_CS_CONN_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnAccepted %p already active, can not accept a connection.", P(c));
        return false;
    }
    c->socket = socket;
    c->transportConnection = transportConnection;
    RuxCsConnMgrConnAddReference(c);
    c->state = RUX_CS_CONN_STATE_OPEN;
    if (!AutoCloseStart(c, autoCloseTime))
        RUX_LOG(RUX_LOG_ERROR, Category(), "ConnAccepted %p could not start autoclose timer.",
                P(c));
    return true;
}

bool RuxCsConnMgrConnEstablished(RuxCsConnMgrConn* c)
{
    if (!c)
        return false;
    RuxMutexGuard lock(&c->mutex);
    // The abort timer or a Delete may win the race against the connect. The false result says that
    // nobody will be told of this success.
    if (c->state == RUX_CS_CONN_STATE_CLOSED || c->state == RUX_CS_CONN_STATE_DELETED)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "ConnEstablished %p not accepted - connection already closed.", P(c));
        return false;
    }
    if (c->state != RUX_CS_CONN_STATE_CONNECTING)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ConnEstablished %p failed, unexpected state.", P(c));
        return false;
    }
    RuxTransportConnectionSetBooleanOption(c->transportConnection, true);
    if (!AutoCloseStart(c, c->autoCloseTime))
        RUX_LOG(RUX_LOG_ERROR, Category(), "ConnEstablished %p could not start autoclose timer.",
                P(c));
    RuxCsTimer* abortTimer = c->abortTimer;
    c->abortTimer = nullptr;
    c->state = RUX_CS_CONN_STATE_OPEN;
    // Protects the record through the callback, since cancelling the abort timer drops a reference
    // and the user may release its own inside the callback.
    RuxCsConnMgrConnAddReference(c);
    void* userData = c->userData;
    lock.Unlock();
    CancelTimer(c, abortTimer);
    InGate(c, [c, userData] { c->callbacks.established(c, userData); });
    RuxCsConnMgrConnRelease(c);
    return true;
}

// The transport's report that the connection ended. False when something else closed it first;
// that closer has then dealt with the cleanup.
bool RuxCsConnMgrConnClosed(RuxCsConnMgrConn* c)
{
    if (!c)
        return false;
    RuxMutexGuard lock(&c->mutex);
    Taken taken;
    if (!Close(c, &taken))
        return false;
    // Stop drops the references of the timers and the transport connection, which may be the last
    // ones, so one is held until the closed callback has returned.
    RuxCsConnMgrConnAddReference(c);
    void* userData = c->userData;
    lock.Unlock();
    Stop(c, taken);
    CallClosed(c, userData);
    RuxCsConnMgrConnRelease(c);
    return true;
}

// Feeds received bytes to the user. The bytes need to stay valid only for the call as far as the
// unframed path goes, where the callback gets the same pointer.
bool RuxCsConnMgrConnRecvMsg(RuxCsConnMgrConn* c, const uint8_t* bytes, size_t length)
{
    if (!c || !bytes || length == 0)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnRecvMsg %p (msgBufLen=%lu).", P(c),
            static_cast<unsigned long>(length));
    RuxMutexGuard lock(&c->mutex);
    // Connecting is accepted as well, because data can arrive before the completed connect has
    // been handled.
    if (c->state != RUX_CS_CONN_STATE_CONNECTING && c->state != RUX_CS_CONN_STATE_OPEN)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnRecvMsg %p not open or connecting, can not receive messages.", P(c));
        return false;
    }
    // FramerRecv opens the mutex around the user's callback, so another thread, or the callback
    // itself, can get here while the framer is in the middle of a block. Its state would be
    // corrupted by a second block, which is refused.
    if (c->framerBusy)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ConnRecvMsg %p failed, framer already in use.", P(c));
        return false;
    }
    RuxCsConnMgrConnAddReference(c);
    bool result = true;
    if (c->framed)
    {
        c->framerBusy = true;
        Delivery delivery{c, &lock};
        result = RuxStreamFramerDataReceived(RuxPacketStreamFramerGetFramer(&c->framer), bytes,
                                             length, nullptr, FramerRecv, &delivery);
        c->framerBusy = false;
        if (!result)
        {
            // The framer refuses everything after a corrupt header, so the connection is ended
            // here: its user learns it from the closed callback and may connect again.
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ConnRecvMsg %p StreamFramer error, data probably invalid or corrupted.", P(c));
            Taken taken;
            // False when a message callback in this same block has already closed the connection;
            // the closed callback is then not repeated.
            const bool closed = Close(c, &taken);
            void* userData = c->userData;
            lock.Unlock();
            if (closed)
            {
                Stop(c, taken);
                CallClosed(c, userData);
            }
        }
        // The failure branch has already released the mutex. It must be free before the Release
        // below, which may destroy the record and the mutex with it.
        if (lock.IsHeld())
            lock.Unlock();
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ConnRecvMsg %p message received (len=%lu).", P(c),
                static_cast<unsigned long>(length));
        // Without a framer the block is passed on as it arrived, so message boundaries are up to
        // the user.
        void* userData = c->userData;
        lock.Unlock();
        InGate(c, [&] { c->callbacks.messageReceived(c, userData, bytes, length); });
    }
    RuxCsConnMgrConnRelease(c);
    return result;
}

bool RuxCsConnMgrConnSendMsg(RuxCsConnMgrConn* c, const uint8_t* bytes, size_t length)
{
    if (!c || !bytes || length == 0)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnSendMsg %p (msgBufLen=%lu).", P(c),
            static_cast<unsigned long>(length));
    RuxMutexGuard lock(&c->mutex);
    // In these two states the transport connection is set, because it is stored and cleared under
    // the same mutex as the state.
    if (c->state != RUX_CS_CONN_STATE_CONNECTING && c->state != RUX_CS_CONN_STATE_OPEN)
        return false;
    // The mutex stays held while the frame is sent, so frames from different threads do not mix.
    if (c->framed)
        return RuxStreamFramerSendData(RuxPacketStreamFramerGetFramer(&c->framer), bytes, length,
                                       true, FramerSend, c);
    return RuxTransportConnectionSend(c->transportConnection, bytes, length);
}

void RuxCsConnMgrConnStopAutoClose(RuxCsConnMgrConn* c)
{
    if (!c)
        return;
    RuxMutexGuard lock(&c->mutex);
    // Called from within the expiry on this thread: the timer is left to TimerExpired, which
    // disposes of it.
    if (InTimerCallback(c->autoCloseTimer))
        return;
    RuxCsTimer* timer = c->autoCloseTimer;
    c->autoCloseTimer = nullptr;
    lock.Unlock();
    CancelTimer(c, timer);
}

// Ends the connection from the user's side without a closed callback. It works from any state but
// deleted, and only the first call returns true. It does not drop the caller's reference.
bool RuxCsConnMgrConnDelete(RuxCsConnMgrConn* c)
{
    if (!c)
        return false;
    RuxMutexGuard lock(&c->mutex);
    if (c->state == RUX_CS_CONN_STATE_DELETED)
        return false;
    Taken taken;
    const bool closed = Close(c, &taken);
    // Set even when the connection was closed before, so that a second Delete fails and Destroy
    // finds the expected state.
    c->state = RUX_CS_CONN_STATE_DELETED;
    RuxCsConnMgrConnAddReference(c);
    lock.Unlock();
    if (closed)
        Stop(c, taken);
    // Done without the mutex, since callbacks may call functions here that take it. From now on
    // InGate lets no new callback in.
    RuxCallbackGateClose(&c->gate);
    RuxCsConnMgrConnRelease(c);
    return true;
}

RuxCsConnMgrConn* RuxCsConnMgrConnAddReference(RuxCsConnMgrConn* c)
{
    if (c)
        c->references.fetch_add(1);
    return c;
}

bool RuxCsConnMgrConnRelease(RuxCsConnMgrConn* c)
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference. Do
    // not call this with the connection's mutex held, as destruction destructs it.
    if (!c || c->references.fetch_sub(1) != 1)
        return false;
    Destroy(c);
    return true;
}

void RuxCsConnMgrConnSetUserData(RuxCsConnMgrConn* c, void* userData)
{
    if (!c)
        return;
    RuxMutexGuard lock(&c->mutex);
    // Takes effect from the next callback that reads it; one already under way keeps the pointer
    // it copied.
    c->userData = userData;
}

void* RuxCsConnMgrConnGetUserData(RuxCsConnMgrConn* c)
{
    if (!c)
        return nullptr;
    RuxMutexGuard lock(&c->mutex);
    return c->userData;
}

RuxString* RuxCsConnMgrConnGetLocalAddressStr(RuxCsConnMgrConn* c, RuxString* string)
{
    return AddressStr(c, string, RuxTransportConnectionGetLocalAddress, "ConnGetLocalAddressStr");
}

RuxString* RuxCsConnMgrConnGetRemoteAddressStr(RuxCsConnMgrConn* c, RuxString* string)
{
    return AddressStr(c, string, RuxTransportConnectionGetRemoteAddress, "ConnGetRemoteAddressStr");
}

int32_t RuxCsConnMgrConnGetState(RuxCsConnMgrConn* c)
{
    // A null connection reads as deleted, so callers need no separate test.
    if (!c)
        return RUX_CS_CONN_STATE_DELETED;
    RuxMutexGuard lock(&c->mutex);
    return c->state;
}

X509* RuxCsConnMgrConnGetPeerCertificate(RuxCsConnMgrConn* c, long* verifyResult)
{
    if (!c)
        return nullptr;
    RuxMutexGuard lock(&c->mutex);
    // The mutex is held over the query so that Close cannot hand the transport connection to Stop
    // for destruction meanwhile. Plain connections have no certificate to return.
    if (!c->secure || c->state != RUX_CS_CONN_STATE_OPEN || !c->transportConnection)
        return nullptr;
    return RuxCsTlsTransportConnectionGetPeerCertificate(c->transportConnection, verifyResult);
}
