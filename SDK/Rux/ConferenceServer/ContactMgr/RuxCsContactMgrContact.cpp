/*
 * Looks after one peer: its connection, the reconnection and the requests awaiting an answer.
 * Connecting out stores the address and the limits; a closed connection is then replaced at once
 * or by a timer, and requests sent while the timer runs wait in a queue. Each request has a
 * transaction whose timer competes with its completion, and whichever takes it out of the table
 * first wins. State changes under the contact's mutex, while timers are stopped, live connections
 * deleted and user callbacks made after unlocking. The connection, the reconnect timer and each
 * transaction hold a reference, so the contact outlives them.
 */
#include <new>

#include "RuxCsContactMgr.h"
#include "RuxCsContactMgrInternal.h"
#include "RuxLog.h"

namespace
{
using Contact = RuxCsContactMgrContact;
using Transaction = RuxCsContactMgrTransaction;

RuxLogCategory Category()
{
    return RuxCsContactMgrGetLogCategory();
}

void* P(const void* p)
{
    return const_cast<void*>(p);
}

bool InTimerCallback(RuxCsTimer* timer)
{
    return timer && RuxTimerIsInTimerCallback(&timer->timer);
}

// ---- Connection ----

// Under the mutex: a secure connection with the contact's stored TLS material.
bool EstablishSecure(Contact* c, RuxCsConnMgr* connMgr, RuxCsConnMgrConn* connection,
                     const RuxString* address, bool* established)
{
    // The order must match the arguments given[0] to given[4] below. An absent setting stays a
    // null pointer: with only a CA list and a server exception stored, given[0] and given[4] are
    // set and the three between them are null.
    const std::optional<std::string>* items[] = {&c->tls.caList, &c->tls.certificate,
                                                 &c->tls.privateKey, &c->tls.keyPassword,
                                                 &c->tls.serverException};
    RuxString strings[5];
    const RuxString* given[5] = {};
    bool ok = true;
    for (size_t i = 0; i < 5; ++i)
    {
        if (!*items[i])
            continue;
        if (!RuxStringConstructCStrLen(&strings[i], (*items[i])->data(), (*items[i])->size(),
                                       c->allocator))
        {
            // The loop goes on after a failure, but no connection is attempted. The entry in given
            // stays null, so the cleanup destructs only the strings that were built.
            ok = false;
            continue;
        }
        given[i] = &strings[i];
    }
    if (ok)
        ok = RuxCsConnMgrEstablishConnSecureExcepted(connMgr, connection, address, c->abortTime, 0,
                                                     given[0], given[1], given[2], given[3],
                                                     given[4], established);
    for (size_t i = 0; i < 5; ++i)
        if (given[i])
            RuxStringDestruct(&strings[i]);
    return ok;
}

// Under the mutex: a new connection for the contact, established with its stored settings.
bool ConnEstablish(Contact* c, RuxCsConnMgr* connMgr)
{
    RuxCsConnMgrConn* connection = RuxCsConnMgrNewConn(connMgr, c->secure, c);
    if (!connection)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ContactConnEstablish %p failed, ConnMgrNewConn failed.",
                P(c));
        return false;
    }
    // The connection is stored before it is established, because the event handlers ignore a
    // connection that is not the contact's current one. The reference added next belongs to this
    // connection and is given back by ConnCancel or by the failure path below.
    c->connection = connection;
    RuxCsContactMgrContactAddReference(c);
    c->connMgr = connMgr;
    // Taken before the attempt, so the reconnect interval counts from its start, however long it
    // lasts.
    c->lastAttempt = RuxTimeGetCurrentMonotonicTime();
    bool established = false;
    bool ok = false;
    if (c->address)
    {
        RuxString address;
        if (RuxStringConstructCStrLen(&address, c->address->data(), c->address->size(),
                                      c->allocator))
        {
            if (!c->secure)
                ok = RuxCsConnMgrEstablishConn(connMgr, connection, &address, c->abortTime, 0,
                                               &established);
            else
                ok = EstablishSecure(c, connMgr, connection, &address, &established);
            RuxStringDestruct(&address);
        }
    }
    if (ok)
    {
        // Open at once: no established event follows, yet the peer was reached.
        if (established)
            c->connectedSinceConnect = true;
        return true;
    }
    RUX_LOG(RUX_LOG_ERROR, Category(), "ContactConnEstablish %p failed, %s failed.", P(c),
            c->secure ? "EstablishConnSecure" : "EstablishConn");
    // A connection whose establish failed runs no callbacks: it may be deleted under the mutex.
    RuxCsConnMgrDeleteConn(connMgr, connection);
    RuxCsConnMgrConnRelease(connection);
    c->connection = nullptr;
    // Cannot be the last release, although the mutex is held: the caller of this function still
    // has a reference, be it the user's, the old connection's or the expired timer's.
    RuxCsContactMgrContactRelease(c);
    return false;
}

// Outside the mutex: deletes a connection the contact dropped.
void ConnCancel(Contact* c, RuxCsConnMgrConn* connection, RuxCsConnMgr* connMgr)
{
    if (!connection)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactConnCancel %p on %p.", P(c), P(connection));
    RuxCsConnMgrDeleteConn(connMgr, connection);
    RuxCsConnMgrConnRelease(connection);
    RuxCsContactMgrContactRelease(c);
}

// ---- Reconnect timer ----

void ReconExpired(RuxTimer* timer, void* userData);

// Runs under the mutex, so an early expiry waits in ReconExpired until the timer is stored and its
// reference counted. A time of zero or less starts no timer and still answers true; with a
// reconnect interval of 0, a failed attempt is therefore not followed by a timed one.
bool ReconStart(Contact* c, RuxTime time)
{
    if (time <= 0)
        return true;
    if (c->reconnectTimer)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ReconTimerStart %p failed, timer already running.",
                P(c));
        return false;
    }
    RuxCsTimer* timer = RuxCsTimerCreate(ReconExpired, c, c->timerManager, c->allocator);
    if (!timer || !RuxTimerStart(&timer->timer, time))
    {
        RuxCsTimerDestroy(timer);
        RUX_LOG(RUX_LOG_ERROR, Category(), "ReconTimerStart %p failed, Timer create failed.", P(c));
        return false;
    }
    RuxCsContactMgrContactAddReference(c);
    c->reconnectTimer = timer;
    return true;
}

// Under the mutex: takes the timer out unless it runs this very callback.
RuxCsTimer* ReconStop(Contact* c)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ReconTimerStop %p.", P(c));
    // The expiry destroys its own timer record. Handing that record to ReconCancel from inside the
    // callback would dispose of it twice.
    if (InTimerCallback(c->reconnectTimer))
        return nullptr;
    RuxCsTimer* timer = c->reconnectTimer;
    c->reconnectTimer = nullptr;
    return timer;
}

// Call this without the contact's mutex: stopping waits for a running expiry, and that expiry
// needs the mutex. It finds its timer gone from the contact and returns, leaving the record and
// the timer's reference to this function.
void ReconCancel(Contact* c, RuxCsTimer* timer)
{
    if (!timer)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "CancelTimer %p on %p.", P(timer), P(c));
    RuxTimerStop(&timer->timer);
    RuxCsTimerDestroy(timer);
    RuxCsContactMgrContactRelease(c);
}

void ReconExpired(RuxTimer* timer, void* userData)
{
    auto* c = static_cast<Contact*>(userData);
    // The cast holds only while the RuxTimer is the first member of RuxCsTimer.
    auto* record = reinterpret_cast<RuxCsTimer*>(timer);
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactReconExpired %p.", P(c));
    RuxMutexGuard lock(&c->mutex);
    // This also covers a contact deleted in the meantime, because the deletion takes the timer out
    // of the field.
    if (c->reconnectTimer != record)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ContactReconExpired %p timeout ignored.", P(c));
        return;  // its canceller disposes of it
    }
    // Cleared before the attempt, since ReconStart refuses to arm a second timer while the field
    // is set.
    c->reconnectTimer = nullptr;
    if (ConnEstablish(c, c->connMgr))
    {
        // The queue is sent oldest first and before the mutex is released, so a request made on
        // another thread cannot overtake it. A message that fails to send is not kept; its
        // transaction ends by its own timer.
        for (const std::string& message : c->queue)
            RuxCsConnMgrConnSendMsg(c->connection, reinterpret_cast<const uint8_t*>(message.data()),
                                    message.size());
        c->queue.clear();
    }
    else
    {
        // Queued messages do not survive a failed attempt, but their transactions stay outstanding
        // until they time out.
        c->queue.clear();
        // With maxReconnects 2, a close sets the count to 1 and delays the attempt. If that fails
        // here, 1 < 2 raises the count to 2 and arms the timer again; if the next one fails too, 2
        // < 2 is false and the attempts end.
        if (!c->limitReconnects || c->reconnectCount < c->maxReconnects)
        {
            c->reconnectCount++;
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "ReconTimerExpired %p ContactConnEstablish failed, will try again.", P(c));
            if (!ReconStart(c, c->reconnectInterval))
                RUX_LOG(RUX_LOG_ERROR, Category(),
                        "ReconTimerExpired %p reconnect timer failed, no further reconnects will "
                        "be attemped.",
                        P(c));
        }
    }
    // The release may destroy the contact together with its mutex, so the mutex must be free by
    // then.
    lock.Unlock();
    RuxCsTimerDestroy(record);
    RuxCsContactMgrContactRelease(c);
}

// ---- Transactions ----

void TransactionTimedOut(RuxTimer* timer, void* userData);

Transaction* TransactionCreate(Contact* c, uint32_t number, int32_t type, void* data,
                               RuxTime timeout)
{
    auto* t = RuxNew<Transaction>(c->allocator);
    if (!t)
        return nullptr;
    t->requestNumber = number;
    t->requestType = type;
    t->requestData = data;
    t->contact = c;
    t->completed = false;
    t->allocator = c->allocator;
    // The fields are complete before the timer starts, because the expiry reads some of them
    // before it takes the mutex. It then waits there until the caller has listed the transaction.
    RuxTimerConstruct(&t->timer, TransactionTimedOut, t, c->timerManager);
    if (!RuxTimerStart(&t->timer, timeout))
    {
        RuxTimerDestruct(&t->timer);
        RuxDelete(c->allocator, t);
        return nullptr;
    }
    return t;
}

// Under the mutex: false when it is no longer outstanding.
bool TransactionComplete(Contact* c, Transaction* t)
{
    if (!t || t->completed)
        return false;
    auto found = c->transactions.find(t->requestNumber);
    if (found == c->transactions.end() || found->second != t)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactTransactionComplete %p (requestNum=%u).", P(c),
            t->requestNumber);
    t->completed = true;
    c->transactions.erase(found);
    return true;
}

// Outside the mutex (stopping waits for a running expiry, which takes the mutex).
void TransactionCancel(Contact* c, Transaction* t)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactTransactionCancel %u on %p.", t->requestNumber, P(c));
    RuxTimerStop(&t->timer);
    RuxTimerDestruct(&t->timer);
    RuxDelete(t->allocator, t);
    RuxCsContactMgrContactRelease(c);
}

// Under the mutex. A transaction that could not be listed is handed back for cancelling outside.
bool TransactionStart(Contact* c, uint32_t number, int32_t type, void* data, RuxTime timeout,
                      Transaction** refused)
{
    Transaction* t = TransactionCreate(c, number, type, data, timeout);
    if (!t)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ContactTransactionStart %p failed, TransactionCreate failed.", P(c));
        return false;
    }
    // The transaction's own reference, also counted for a refused one, since TransactionCancel
    // releases it in both cases.
    RuxCsContactMgrContactAddReference(c);
    bool added = false;
    try
    {
        // A number already outstanding is not replaced: emplace answers false and the new
        // transaction is refused.
        added = c->transactions.emplace(number, t).second;
    }
    catch (const std::bad_alloc&)
    {
    }
    if (added)
        return true;
    RUX_LOG(RUX_LOG_ERROR, Category(),
            "ContactTransactionStart %p failed, TransactionTableAdd failed.", P(c));
    *refused = t;
    return false;
}

void TransactionTimedOut(RuxTimer*, void* userData)
{
    auto* t = static_cast<Transaction*>(userData);
    Contact* c = t->contact;
    const uint32_t number = t->requestNumber;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Contact %p transaction %u expired.", P(c), number);
    RuxMutexGuard lock(&c->mutex);
    if (c->deleted)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Contact %p being deleted, transaction %u expiration ignored.", P(c), number);
        return;  // the deletion reports and frees it
    }
    if (!TransactionComplete(c, t))
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Contact %p transaction %u expiration ignored.", P(c),
                number);
        return;  // the completion frees it
    }
    // The gate is entered while the mutex is still held. A deletion needs that mutex before it can
    // begin, so its closing of the gate comes later and waits for this callback.
    if (!RuxCallbackGateEnter(&c->gate))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Contact %p transaction %u expired guard failed, skipping callback.", P(c), number);
        lock.Unlock();
        TransactionCancel(c, t);
        return;
    }
    RuxCsContactMgrContactAddReference(c);
    void* contactUserData = c->userData;
    lock.Unlock();
    // The request has already left the table, so the callback may use its number for a new
    // request. The transaction is freed only afterwards, as its type and data are read here.
    c->callbacks.requestTimedOut(c, contactUserData, number, t->requestType, t->requestData);
    RuxCallbackGateLeave(&c->gate);
    TransactionCancel(c, t);
    RuxCsContactMgrContactRelease(c);
}

// A null pointer becomes an empty optional, which EstablishSecure turns back into null. The length
// is passed explicitly, so zero bytes inside the string are kept.
std::optional<std::string> Copy(const RuxString* s)
{
    if (!s)
        return std::nullopt;
    return std::string(RuxStringCStr(s), RuxStringLength(s));
}

// Reached when the count falls to zero, so no connection, reconnect timer or transaction refers to
// the contact any more. A contact that was not deleted is logged as an error but destroyed all the
// same.
void Destroy(Contact* c)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "Contact %p destroyed", P(c));
    if (!c->deleted)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgr Contact that has not been deleted is being destroyed.");
    RuxCallbackGateDestruct(&c->gate);
    RuxMutexDestruct(&c->mutex);
    RuxDelete(c->allocator, c);
}
}  // namespace

RuxCsContactMgrContact* RuxCsContactMgrContactCreate(RuxCsContactMgr* owner, const RuxString* id,
                                                     bool secure, void* userData)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    Contact* c = nullptr;
    try
    {
        c = RuxNew<Contact>(allocator);
        if (c)
            c->id.assign(RuxStringCStr(id), RuxStringLength(id));
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrContactCreate failed: could not copy id string.");
        RuxDelete(allocator, c);
        return nullptr;
    }
    if (!c)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrContactCreate failed: could not allocate contact.");
        return nullptr;
    }
    // From here on each failing step undoes the ones before it, in reverse order. The remaining
    // fields are filled once nothing can fail any more.
    c->allocator = allocator;
    if (!RuxMutexConstruct(&c->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrContactCreate failed: could not construct mutex.");
        RuxDelete(allocator, c);
        return nullptr;
    }
    if (!RuxCallbackGateConstruct(&c->gate, true, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrContactCreate failed: could not construct callback guard.");
        RuxMutexDestruct(&c->mutex);
        RuxDelete(allocator, c);
        return nullptr;
    }
    c->owner = owner;
    c->timerManager = owner->timerManager;
    c->callbacks = owner->callbacks;
    c->listed = false;
    // This one reference goes to whoever called for the creation.
    c->references.store(1);
    c->deleted = false;
    c->reconnectEnabled = false;
    c->limitReconnects = false;
    c->connectedSinceConnect = false;
    c->userData = userData;
    c->abortTime = 0;
    c->lastAttempt = 0;
    c->reconnectInterval = 0;
    c->reconnectTimer = nullptr;
    c->maxReconnects = 0;
    c->reconnectCount = 0;
    c->connection = nullptr;
    c->connMgr = nullptr;
    c->secure = secure;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Contact %p created (id=%s, isSecure=%d, timerMgr=%p, owner=%p)", P(c), c->id.c_str(),
            secure ? 1 : 0, P(c->timerManager), P(owner));
    return c;
}

// Runs its body once per contact; a later or concurrent call gets false at once, possibly before
// the first has finished. The order matters: the flag stops new requests and makes late events
// ignored, then the reconnection and the connection go, then the outstanding requests are
// reported, and at the end the gate is closed.
bool RuxCsContactMgrContactDelete(Contact* c)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactDelete %p.", P(c));
    RuxMutexGuard lock(&c->mutex);
    if (c->deleted)
        return false;
    c->deleted = true;
    RuxCsTimer* timer = ReconStop(c);
    RuxCsConnMgrConn* connection = c->connection;
    RuxCsConnMgr* connMgr = c->connMgr;
    c->connection = nullptr;
    c->queue.clear();
    // The timer, the connection and the transactions give up their references below, and a
    // callback may release the user's. This extra one keeps the contact valid to the end.
    RuxCsContactMgrContactAddReference(c);
    lock.Unlock();
    ReconCancel(c, timer);
    ConnCancel(c, connection, connMgr);
    // One transaction is taken per pass, because cancelling and the callback need the mutex free.
    // The loop ends: requests are refused once deleted is set, and completions and expiries leave
    // the table to this loop. The requests are reported in no particular order.
    while (true)
    {
        lock.Lock();
        if (c->transactions.empty())
            break;
        Transaction* t = c->transactions.begin()->second;
        TransactionComplete(c, t);
        void* contactUserData = c->userData;
        lock.Unlock();
        // Copied first, since TransactionCancel frees the transaction before the callback runs.
        const uint32_t number = t->requestNumber;
        const int32_t type = t->requestType;
        void* data = t->requestData;
        TransactionCancel(c, t);
        c->callbacks.requestTimedOut(c, contactUserData, number, type, data);
    }
    lock.Unlock();
    // Waits for callbacks still running on other threads and admits no later ones, so user data
    // can be freed after the deletion returns.
    RuxCallbackGateClose(&c->gate);
    RuxCsContactMgrContactRelease(c);
    return true;
}

void RuxCsContactMgrContactConnConnected(Contact* c, RuxCsConnMgrConn* connection)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactConnConnected %p (connection=%p).", P(c),
            P(connection));
    RuxMutexGuard lock(&c->mutex);
    // A connection that was dropped or replaced can still deliver events, so the handlers compare
    // it with the current one.
    if (c->deleted || c->connection != connection)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "ContactConnConnected %p (connection=%p) connected event ignored.", P(c),
                P(connection));
        return;
    }
    // With limited reconnects, this flag is what allows a closed connection to be replaced
    // automatically.
    c->connectedSinceConnect = true;
}

bool RuxCsContactMgrContactConnClosed(Contact* c, RuxCsConnMgrConn* connection)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactConnClosed %p (connection=%p).", P(c), P(connection));
    RuxMutexGuard lock(&c->mutex);
    // An ignored connection has already been taken out of the contact, and the code that did so
    // deletes it.
    if (c->deleted || c->connection != connection)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "ContactConnClosed %p (connection=%p) close event ignored.", P(c), P(connection));
        return false;
    }
    RuxCsConnMgr* connMgr = c->connMgr;
    c->connection = nullptr;
    // With a limit, a peer that was not reached since the last request to connect is not tried
    // again; without one, each close leads to a new attempt. Reaching the peer does not reset the
    // count, so the limit covers all closes since the last ConnectTo or the last attempt started
    // by a request.
    if (c->reconnectEnabled &&
        (!c->limitReconnects || (c->connectedSinceConnect && c->reconnectCount < c->maxReconnects)))
    {
        c->reconnectCount++;
        const RuxTime elapsed = RuxTimeGetCurrentMonotonicTime() - c->lastAttempt;
        bool timerNeeded = false;
        RuxTime wait = c->reconnectInterval;
        // With an interval of 5 s and an attempt begun 2 s ago, the timer runs for the remaining 3
        // s. After 7 s a new attempt starts at once, and if it fails the timer runs for the full 5
        // s.
        if (elapsed < c->reconnectInterval)
        {
            RUX_LOG(RUX_LOG_INFO, Category(), "ContactConnClosed %p reconnect delayed.", P(c));
            timerNeeded = true;
            wait = c->reconnectInterval - elapsed;
        }
        else
        {
            RUX_LOG(RUX_LOG_INFO, Category(), "ContactConnClosed %p reconnecting.", P(c));
            if (!ConnEstablish(c, connMgr))
            {
                RUX_LOG(RUX_LOG_ERROR, Category(),
                        "ContactConnClosed %p reconnect failed, will try again.", P(c));
                timerNeeded = true;
            }
        }
        if (timerNeeded && !ReconStart(c, wait))
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ContactConnClosed %p reconnect timer failed, no further reconnects will be "
                    "attemped.",
                    P(c));
    }
    lock.Unlock();
    // The closed connection's reference has kept the contact valid until now. This may be the last
    // one, so the contact is not touched afterwards.
    ConnCancel(c, connection, connMgr);
    return true;
}

bool RuxCsContactMgrContactRecvMsg(Contact* c, RuxCsConnMgrConn* connection, const uint8_t* bytes,
                                   size_t length)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactRecvMsg %p (connection=%p, msgBufLen=%lu).", P(c),
            P(connection), static_cast<unsigned long>(length));
    RuxMutexGuard lock(&c->mutex);
    if (c->deleted || c->connection != connection)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "ContactRecvMsg %p (connection=%p) RecvMsg event ignored.", P(c), P(connection));
        return false;
    }
    // Keeps the contact alive if the callback deletes it or releases the user's reference.
    RuxCsContactMgrContactAddReference(c);
    void* contactUserData = c->userData;
    lock.Unlock();
    // The gate is entered after unlocking, so a deletion may close it first; the message is then
    // dropped and the result is false.
    const bool admitted = RuxCallbackGateEnter(&c->gate);
    if (admitted)
    {
        c->callbacks.messageReceived(c, contactUserData, connection, bytes, length);
        RuxCallbackGateLeave(&c->gate);
    }
    RuxCsContactMgrContactRelease(c);
    return admitted;
}

bool RuxCsContactMgrContactConnectTo(Contact* c, RuxCsConnMgr* connMgr, const RuxString* address,
                                     RuxTime abortTime, RuxTime reconnectInterval,
                                     bool limitReconnects, uint32_t maxReconnects,
                                     const RuxCsConnMgrConnTlsSettings* tls)
{
    if (!c || !connMgr)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactConnectTo %p (address=%s).", P(c),
            address ? RuxStringCStr(address) : "NULL");
    RuxMutexGuard lock(&c->mutex);
    // A running connection or a pending reconnection has to be removed with
    // RuxCsContactMgrContactDeleteConn before a new target can be set.
    if (c->deleted || c->connection || c->reconnectTimer)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ContactConnectTo %p not currently allowed.", P(c));
        return false;
    }
    // The flag is not cleared again, even if this attempt fails, so RuxCsContactMgrContactUseConn
    // refuses the contact from now on. The limits set below stay in force as well and govern the
    // attempts made by later requests.
    c->reconnectEnabled = true;
    c->connectedSinceConnect = false;
    c->limitReconnects = limitReconnects;
    c->reconnectInterval = reconnectInterval;
    c->maxReconnects = maxReconnects;
    c->reconnectCount = 0;
    if (!address && !c->address)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ContactConnectTo %p failed, no address.", P(c));
        return false;
    }
    // The attempt uses the given address and TLS settings; they are kept only when it starts.
    std::optional<std::string> storedAddress = c->address;
    RuxCsContactMgrTlsStrings storedTls = c->tls;
    if (address)
        c->address = Copy(address);
    if (c->secure && tls)
        c->tls = {Copy(tls->caList), Copy(tls->certificate), Copy(tls->privateKey),
                  Copy(tls->keyPassword), Copy(tls->serverException)};
    c->abortTime = abortTime;
    // ConnEstablish reads the address and TLS settings from the contact, which is why they were
    // stored first and are put back on failure. A failure here arms no reconnect timer; the caller
    // has to try again.
    if (!ConnEstablish(c, connMgr))
    {
        c->address = storedAddress;
        c->tls = storedTls;
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ContactConnectTo %p failed, ContactConnEstablish failed.", P(c));
        return false;
    }
    return true;
}

bool RuxCsContactMgrContactUseConn(Contact* c, RuxCsConnMgr* connMgr, RuxCsConnMgrConn* connection)
{
    if (!c || !connMgr || !connection)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactUseConn %p (connection=%p).", P(c), P(connection));
    RuxMutexGuard lock(&c->mutex);
    // Contacts that connect out manage their own connection, and a secure contact takes only a
    // secure one.
    if (c->deleted || c->reconnectEnabled || (c->secure && !connection->secure))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ContactUseConn %p failed, not allowed.", P(c));
        return false;
    }
    RuxCsConnMgrConn* dropped = c->connection;
    RuxCsConnMgr* droppedMgr = c->connMgr;
    // The contact holds its own reference on the connection, which ConnCancel gives back. Setting
    // the user data sends later events of the connection to this contact.
    c->connection = RuxCsConnMgrConnAddReference(connection);
    RuxCsConnMgrConnSetUserData(connection, c);
    RuxCsContactMgrContactAddReference(c);
    c->connMgr = connMgr;
    c->connectedSinceConnect = true;
    lock.Unlock();
    RuxCsConnMgrConnStopAutoClose(connection);
    // An earlier connection is replaced, not kept. Events it still delivers no longer match the
    // current one and are ignored.
    ConnCancel(c, dropped, droppedMgr);
    return true;
}

// Outstanding transactions are left alone: they end by completion or by their timers, even when
// their message was still queued. The contact can be connected again with
// RuxCsContactMgrContactConnectTo, and one with limited reconnects also connects again at the next
// request.
void RuxCsContactMgrContactDeleteConn(Contact* c)
{
    if (!c)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactDeleteConn %p.", P(c));
    RuxMutexGuard lock(&c->mutex);
    RuxCsTimer* timer = ReconStop(c);
    RuxCsConnMgrConn* connection = c->connection;
    RuxCsConnMgr* connMgr = c->connMgr;
    c->connection = nullptr;
    c->queue.clear();
    lock.Unlock();
    ReconCancel(c, timer);
    ConnCancel(c, connection, connMgr);
}

bool RuxCsContactMgrContactSendRequest(Contact* c, uint32_t requestNumber, int32_t requestType,
                                       void* requestData, RuxTime timeout, const uint8_t* bytes,
                                       size_t length)
{
    if (!c || timeout <= 0 || !bytes || length == 0)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "ContactSendRequest %p (requestNum=%u, requestType=%d, requestData=%p, timeout=%lld, "
            "msgBufLen=%lu).",
            P(c), requestNumber, requestType, requestData, static_cast<long long>(timeout),
            static_cast<unsigned long>(length));
    RuxMutexGuard lock(&c->mutex);
    if (c->deleted)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ContactSendRequest %p failed, contacted deleted.", P(c));
        return false;
    }
    // Neither connected nor waiting to reconnect. Only a contact with limited reconnects opens a
    // connection on demand here; the others refuse the request.
    if (!c->connection && !c->reconnectTimer)
    {
        if (!c->reconnectEnabled)
        {
            RUX_LOG(RUX_LOG_INFO, Category(), "ContactSendRequest %p failed, no connection.", P(c));
            return false;
        }
        if (!c->limitReconnects)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ContactSendRequest %p failed, retry mechanism failed.", P(c));
            return false;
        }
        RUX_LOG(RUX_LOG_INFO, Category(), "ContactSendRequest %p reconnecting.", P(c));
        // The request starts a new round: a contact that had used up 3 of 3 reconnects gets all 3
        // again. Clearing the flag means that this peer must be reached before a close is followed
        // by another attempt.
        c->connectedSinceConnect = false;
        c->reconnectCount = 0;
        if (!ConnEstablish(c, c->connMgr))
        {
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "ContactSendRequest %p failed, connection attempt failed.", P(c));
            return false;
        }
    }
    Transaction* refused = nullptr;
    // The timeout starts to run here, so time spent in the queue counts towards it.
    if (!TransactionStart(c, requestNumber, requestType, requestData, timeout, &refused))
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "ContactSendRequest %p failed, ContactTransactionStart failed.", P(c));
        // A refused transaction still has a running timer, and stopping that may wait for an
        // expiry that needs the mutex.
        lock.Unlock();
        if (refused)
            TransactionCancel(c, refused);
        return false;
    }
    bool sent = false;
    if (c->reconnectTimer)
    {
        try
        {
            c->queue.emplace_back(reinterpret_cast<const char*>(bytes), length);
            sent = true;
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    else
    {
        sent = RuxCsConnMgrConnSendMsg(c->connection, bytes, length);
    }
    if (sent)
        return true;
    RUX_LOG(RUX_LOG_ERROR, Category(), "ContactSendRequest %p failed, Send or QueueMsg failed.",
            P(c));
    // The entry is certain to exist, as the mutex has been held since it was added. Completing it
    // here keeps the timer from reporting a request that the caller is told has failed.
    Transaction* t = c->transactions[requestNumber];
    TransactionComplete(c, t);
    lock.Unlock();
    TransactionCancel(c, t);
    return false;
}

bool RuxCsContactMgrContactRequestComplete(Contact* c, uint32_t requestNumber, int32_t* requestType,
                                           void** requestData)
{
    if (!c)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactRequestComplete %p (requestNum=%u).", P(c),
            requestNumber);
    RuxMutexGuard lock(&c->mutex);
    if (c->deleted)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "ContactRequestComplete %p (requestNum=%u) ignored, contact deleted.", P(c),
                requestNumber);
        return false;
    }
    auto found = c->transactions.find(requestNumber);
    Transaction* t = found == c->transactions.end() ? nullptr : found->second;
    // False as well when the expiry came first; the request is then reported by the timed-out
    // callback and the outputs stay unwritten.
    if (!TransactionComplete(c, t))
        return false;
    if (requestType)
        *requestType = t->requestType;
    if (requestData)
        *requestData = t->requestData;
    lock.Unlock();
    // Frees the transaction, so its type and data had to be copied out before.
    TransactionCancel(c, t);
    return true;
}

Contact* RuxCsContactMgrContactAddReference(Contact* c)
{
    if (c)
        c->references.fetch_add(1);
    return c;
}

bool RuxCsContactMgrContactRelease(Contact* c)
{
    // fetch_sub returns the count before the subtraction: 2 means that one reference remains, 1
    // means that this was the last. Destruction takes the mutex along, so the caller must not hold
    // it when its reference may be the last.
    if (!c || c->references.fetch_sub(1) != 1)
        return false;
    Destroy(c);
    return true;
}

void RuxCsContactMgrContactSetUserData(Contact* c, void* userData)
{
    if (!c)
        return;
    // The callbacks read this value under the same mutex just before they are made, so one that
    // has already started keeps the old value.
    RuxMutexGuard lock(&c->mutex);
    c->userData = userData;
}

void* RuxCsContactMgrContactGetUserData(Contact* c)
{
    if (!c)
        return nullptr;
    RuxMutexGuard lock(&c->mutex);
    return c->userData;
}
