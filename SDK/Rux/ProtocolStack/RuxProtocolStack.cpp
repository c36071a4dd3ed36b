/*
 * Ties listening sockets, connections, datagrams and tunnels to remote entities, each kept in one
 * map under its URI. Transport callbacks arrive through the embedded receiver. A stream connection
 * waits in the new-connection list until its first packet names an entity to attach to, while a
 * datagram or tunnel packet is parsed here and handed straight to its entity. The stack's lock
 * guards the map, that list, the datagram counts and the connection states; an entity's own lock
 * may be taken inside it, not the other way round. Dropping the last reference takes an entity out
 * of the map and queues it for the deletion thread, which stops and frees it.
 */
#include "RuxProtocolStack.h"

#include <string_view>

#include "RuxIpAddress.h"
#include "RuxLog.h"
#include "RuxPacket.h"
#include "RuxProtocolStackRedact.h"
#include "RuxSocketAddress.h"
#include "RuxTransportAddress.h"

namespace
{
#define LOGCAT RuxProtocolStackGetLogCategory()

// How long an accepted connection may stay in the new-connection list without being attached. It
// is subtracted from the monotonic clock, so it has to be in that clock's unit.
constexpr RuxTime kNewConnectionLifetime = RuxTime{10} * 1000000000;
// One source address makes at most this many entities through datagrams from unknown URIs, so that
// one sender cannot use up the transport's whole bound.
constexpr uint32_t kDatagramRemotesPerSource = 64;
constexpr RuxTime kBoundWarningInterval = RuxTime{10} * 1000000000;

// Turns the base receiver that the transport hands back into the stack's own record. The cast
// holds only while the base is the first member of RuxProtocolStackReceiver.
RuxProtocolStack* StackOf(RuxTransportReceiver* receiver)
{
    return reinterpret_cast<RuxProtocolStackReceiver*>(receiver)->stack;
}

template <typename T>
T* NewRecord(RuxAllocator* allocator)
{
    return static_cast<T*>(RuxAllocatorAllocate(allocator, sizeof(T)));
}

// ---- New-connection list (under the stack's lock) ----
void Append(RuxProtocolStack* s, RuxStackConnection* c)
{
    // New entries go to the tail, which keeps the list oldest first; the expiry relies on this to
    // stop at the first young connection.
    c->previous = s->newLast;
    c->next = nullptr;
    (s->newLast ? s->newLast->next : s->newFirst) = c;
    s->newLast = c;
}

// The connection must be in the list. One that is not has two null neighbours, so unlinking it
// would clear both newFirst and newLast and lose every waiting connection; callers therefore check
// for the NEW state or take the entry from the list itself.
void Unlink(RuxProtocolStack* s, RuxStackConnection* c)
{
    (c->previous ? c->previous->next : s->newFirst) = c->next;
    (c->next ? c->next->previous : s->newLast) = c->previous;
    c->previous = c->next = nullptr;
}

// Callers first take the connection out of the list or away from its entity, and call this after
// releasing the stack's lock.
void FreeConnection(RuxProtocolStack* s, RuxStackConnection* c)
{
    RuxStackConnectionDestruct(c);
    RuxAllocatorDeallocate(s->allocator, c, sizeof(RuxStackConnection));
}

// Stops the entity and drops the reference that came with it; the entity goes with the last one.
// The stop may write the packet still waiting for the send delay through the tunnel, whose write
// holds a reference until the tunnel reports it: that report, not this, then frees the entity.
void DeleteEntity(RuxProtocolStack* s, RuxRemoteEntity* e)
{
    RuxRemoteEntityStop_(e);
    // When other references remain, the entity is left as it is; the holder that later drops the
    // last one brings it back here through the deletion queue.
    if (!RuxRemoteEntityRemoveReference_(e))
        return;
    RuxRemoteEntityDestruct(e);
    RuxAllocatorDeallocate(s->allocator, e, sizeof(RuxRemoteEntity));
}

// Body of the deletion thread. It gives entities a place to be stopped and freed where no caller's
// lock is held.
intptr_t DeleteRemotes(RuxThread*, void* data)
{
    auto* s = static_cast<RuxProtocolStack*>(data);
    for (;;)
    {
        void* item = nullptr;
        const RuxQueueStatus status = RuxQueuePop(&s->deletionQueue, &item);
        // STOPPED still comes with an item, so entities queued before the queue was stopped are
        // deleted too; any other status ends the thread.
        if (status != RUX_QUEUE_STATUS_OK && status != RUX_QUEUE_STATUS_STOPPED)
            return 0;
        DeleteEntity(s, static_cast<RuxRemoteEntity*>(item));
    }
}

// Returns the entity without a reference, so the caller must add one before it releases the lock.
// Null means either that the URI is unknown or that there was no memory for the key.
RuxRemoteEntity* FindLocked(RuxProtocolStack* s, const char* uri)
{
    RuxString key;
    RuxStringConstructDefault(&key, s->allocator);
    RuxRemoteEntity* found = nullptr;
    if (RuxStringAssignCStr(&key, uri))
    {
        RuxRemoteEntityMap& map = s->entities.Get();
        auto it = map.find(&key);
        if (it != map.end())
            found = it->second;
    }
    RuxStringDestruct(&key);
    return found;
}

// The map's key points at the URI inside the entity, so that string must not change while the
// entity is in the map, and the entity must be erased before it is freed. False means that the URI
// is already present or that memory ran out.
bool InsertLocked(RuxProtocolStack* s, RuxRemoteEntity* e)
{
    try
    {
        return s->entities.Get().emplace(&e->remoteUri, e).second;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// With the lock held: a new entity in the map with one reference for the caller, or null.
RuxRemoteEntity* BuildLocked(RuxProtocolStack* s, const char* uri, const char* listenerUri,
                             const RuxProtocolStackParameters* parameters, RuxTransport* transport,
                             RuxTransportSocket* socket, const RuxTransportAddress* address)
{
    auto* e = NewRecord<RuxRemoteEntity>(s->allocator);
    if (!e)
        return nullptr;
    // A failed construction leaves only the raw memory to give back. On success the entity is not
    // yet in the map: the caller inserts it, or disposes of it with DeleteEntity.
    if (!RuxRemoteEntityConstruct(e, uri, listenerUri, parameters, transport, socket, address, s))
    {
        RuxAllocatorDeallocate(s->allocator, e, sizeof(RuxRemoteEntity));
        return nullptr;
    }
    return e;
}

// The listener that reaches the address (or whose socket accepted a connection), or null with
// the ERROR.
RuxProtocolStackListener* FindListenerLocked(RuxProtocolStack* s, RuxTransport* transport,
                                             const RuxTransportAddress* address,
                                             RuxTransportSocket* acceptingSocket)
{
    for (RuxProtocolStackListener* l : s->listeners.Get())
    {
        if (l->record->transport != transport)
            continue;
        // An accepted connection belongs to exactly the listener whose socket took it. Without
        // such a socket, the first listener of the transport, in the order they were added, whose
        // socket can reach the address is chosen.
        if (acceptingSocket ? l->socket != acceptingSocket
                            : !RuxTransportSocketIsAddressCompatible(l->socket, address))
            continue;
        return l;
    }
    RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Cannot create remote: No listener found for %s",
            transport ? RuxTransportGetType(transport) : "");
    return nullptr;
}

RuxRemoteEntity* CreateOnListenerLocked(RuxProtocolStack* s, RuxProtocolStackListener* l,
                                        const char* uri, const RuxTransportAddress* address)
{
    // The entity takes its local URI and socket from the listener, and its parameters from the
    // transport record that the listener shares with others on the same transport.
    RuxRemoteEntity* e = BuildLocked(s, uri, RuxStringCStr(&l->uri), &l->record->parameters,
                                     l->record->transport, l->socket, address);
    if (e && !InsertLocked(s, e))
    {
        // The entity is fully built by now, so it has to be stopped and its single reference
        // dropped, not just deallocated.
        DeleteEntity(s, e);
        e = nullptr;
    }
    return e;
}

RuxRemoteEntity* CreateRemoteLocked(RuxProtocolStack* s, const char* uri, RuxTransport* transport,
                                    const RuxTransportAddress* address,
                                    RuxTransportSocket* acceptingSocket)
{
    RuxProtocolStackListener* l = FindListenerLocked(s, transport, address, acceptingSocket);
    return l ? CreateOnListenerLocked(s, l, uri, address) : nullptr;
}

// The text of a datagram's source address, which keys the per-source count.
RuxDatagramSourceKey SourceKey(RuxProtocolStack* s, const RuxTransportAddress* source)
{
    // Sources that have no socket address all keep this initial text and so share one count.
    char text[RUX_SOCKET_ADDRESS_STRING_SIZE] = "";
    if (const RuxSocketAddress* a = RuxTransportAddressGetAddress(source))
        RuxSocketAddressAsStr(a, text, sizeof text);
    return RuxDatagramSourceKey(text, RuxStdAllocator<char>(s->allocator));
}

// A datagram from an unknown URI makes its entity only within the bounds, and the entity is
// counted; *bounded gets the transport record whose bounds refused it. With the stack's lock held.
RuxRemoteEntity* CreateDatagramRemoteLocked(RuxProtocolStack* s, const char* uri,
                                            RuxTransport* transport,
                                            const RuxTransportAddress* source,
                                            const RuxProtocolStackTransportRecord** bounded)
{
    *bounded = nullptr;
    RuxProtocolStackListener* l = FindListenerLocked(s, transport, source, nullptr);
    if (!l)
        return nullptr;
    RuxProtocolStackTransportRecord* record = l->record;
    try
    {
        const RuxDatagramSourceKey key = SourceKey(s, source);
        RuxDatagramSourceMap& sources = s->datagramSources.Get();
        auto it = sources.find(key);
        // Both bounds must have room. With 64 entities counted for one source, its next unknown
        // URI is refused while other sources are still served, until the transport reaches its own
        // maximum. The per-source counts are kept for the whole stack, not per transport.
        if (record->datagramRemotes >= record->parameters.maxDatagramRemotes ||
            (it != sources.end() && it->second >= kDatagramRemotesPerSource))
        {
            *bounded = record;
            return nullptr;
        }
        // The source's entry is made before the entity, because it may throw. Once the entity
        // exists, only plain increments follow, so an entity cannot end up in the map uncounted.
        if (it == sources.end())
            it = sources.emplace(key, 0).first;
        RuxRemoteEntity* e = CreateOnListenerLocked(s, l, uri, source);
        if (!e)
        {
            // An entry of 0 can only be the one just added, since entries are erased when they
            // fall to 0. Removing it keeps failed attempts from filling the map.
            if (it->second == 0)
                sources.erase(it);
            return nullptr;
        }
        ++it->second;
        ++record->datagramRemotes;
        // Marks the entity as counted, and tells ForgetDatagramRemoteLocked which transport's
        // count to lower.
        e->datagramRecord = record;
        return e;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// An entity made by a datagram leaves the bounds' counts when it leaves the map.
void ForgetDatagramRemoteLocked(RuxProtocolStack* s, RuxRemoteEntity* e)
{
    // Null for entities that came from a connection, a tunnel or a direct request: they were never
    // counted.
    if (!e->datagramRecord)
        return;
    // Lowered outside the try block, since it needs no memory. Clearing the pointer afterwards
    // makes sure that an entity is counted down only once.
    --e->datagramRecord->datagramRemotes;
    e->datagramRecord = nullptr;
    try
    {
        // The key is built again from the entity's address, so that must still be the address the
        // entity was counted under.
        RuxDatagramSourceMap& sources = s->datagramSources.Get();
        auto it = sources.find(SourceKey(s, &e->address));
        if (it != sources.end() && --it->second == 0)
            sources.erase(it);
    }
    catch (const std::bad_alloc&)
    {
    }
}

// Counts a datagram that the bound dropped; true when it is time for the WARNING, with the
// number dropped since the last one.
bool CountBoundDropLocked(RuxProtocolStack* s, uint32_t* dropped)
{
    // For example, the first drop warns with 1; 500 more within the interval only add up; the next
    // one after the interval warns with 501, and the count starts again at 0.
    ++s->boundDropped;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // The flag is needed because boundWarnedAt starts at 0, which on a monotonic clock may lie
    // less than one interval back and would silence the first warning.
    if (s->boundWarned && now - s->boundWarnedAt < kBoundWarningInterval)
        return false;
    s->boundWarned = true;
    s->boundWarnedAt = now;
    *dropped = s->boundDropped;
    s->boundDropped = 0;
    return true;
}

// The entity a datagram speaks for, with a reference, or null (logged) when it may not speak for
// the one its srcUri names or may make no new one.
RuxRemoteEntity* DatagramRemote(RuxProtocolStack* s, const char* uri, RuxTransport* transport,
                                const RuxTransportAddress* source)
{
    RuxRemoteEntity* e = nullptr;
    const RuxProtocolStackTransportRecord* bounded = nullptr;
    bool warn = false;
    uint32_t dropped = 0;
    {
        // Lookup and creation share one locked section, so two datagrams with the same new URI
        // cannot both create an entity. The reference is taken here too, before another thread can
        // remove the entity from the map.
        RuxMutexGuard guard(&s->lock);
        e = FindLocked(s, uri);
        if (e)
            RuxRemoteEntityAddReference_(e);
        else
        {
            e = CreateDatagramRemoteLocked(s, uri, transport, source, &bounded);
            warn = bounded && CountBoundDropLocked(s, &dropped);
        }
    }
    // Formatting and logging wait until the lock is released. The record may still be read then,
    // since transport records live until the stack is destructed.
    if (bounded)
    {
        if (warn && RuxLogIsEnabled(RUX_LOG_WARNING, LOGCAT))
        {
            char from[128];
            RuxTransportAddressToString(source, from, sizeof from);
            RUX_LOG(RUX_LOG_WARNING, LOGCAT,
                    "Dropping datagrams from unknown URIs: too many remotes made by datagrams (at "
                    "most %u, %u per source address); %u dropped since the last warning, the last "
                    "from %s",
                    bounded->parameters.maxDatagramRemotes, kDatagramRemotesPerSource, dropped,
                    from);
        }
        return nullptr;
    }
    if (!e)
        return nullptr;
    // Asked of new and existing entities alike, and without the stack's lock. A non-null result is
    // the reason for the log.
    const char* refused = RuxRemoteEntityRefuseDatagram(e, transport, source);
    if (!refused)
        return e;
    if (RuxLogIsEnabled(RUX_LOG_WARNING, LOGCAT))
    {
        char from[128];
        RuxTransportAddressToString(source, from, sizeof from);
        RUX_LOG(RUX_LOG_WARNING, LOGCAT, "Dropping packet for %s from %s: %s",
                RuxRemoteEntityGetUriCStr(e), from, refused);
    }
    // Comes after the log, which still reads the entity's URI. This may be the last reference, and
    // dropping it takes the stack's lock, so the lock must not be held here.
    RuxRemoteEntityRemoveReference(e);
    return nullptr;
}

// Whether a connection comes from the IP address of a transport address.
bool SameIp(RuxStackConnection* c, const RuxTransportAddress* known)
{
    RuxTransportAddress from;
    if (!RuxTransportConnectionGetRemoteAddress(c->connection, &from))
        return false;
    const RuxSocketAddress* a = RuxTransportAddressGetAddress(&from);
    const RuxSocketAddress* b = RuxTransportAddressGetAddress(known);
    // Ports are left out of the comparison: a peer that reconnects from port 4001 after port 4000
    // still counts as the same. If either side has no socket address, the answer is false.
    const bool same =
        a && b &&
        RuxIpAddressEqual(RuxSocketAddressGetIpAddress(a), RuxSocketAddressGetIpAddress(b));
    RuxTransportAddressDestruct(&from);
    return same;
}

// Whether two connections come from the same IP address.
bool SameIp(RuxStackConnection* a, RuxStackConnection* b)
{
    RuxTransportAddress x;
    if (!RuxTransportConnectionGetRemoteAddress(a->connection, &x))
        return false;
    const bool same = SameIp(b, &x);
    RuxTransportAddressDestruct(&x);
    return same;
}

// Null when a new connection may be attached to the entity its first packet names, else why not.
// With the stack's lock held.
const char* RefuseConnectionLocked(RuxRemoteEntity* e, RuxStackConnection* c)
{
    // Taken inside the stack's lock, which is the order used throughout; the entity's tunnel,
    // inbound connection and address are read under it.
    RuxMutexGuard guard(&e->lock);
    if (e->tunnel)
        return "refused: it is reached through a tunnel";
    if (e->transport != c->transport)
        return "refused: it is reached over another transport";
    // While an inbound connection is live, its address decides, and the entity's stored address is
    // not consulted. A closed one no longer counts, so the check falls through to the stored
    // address. With neither, a connection from anywhere may attach.
    RuxStackConnection* live = e->inbound;
    if (live && RuxStackConnectionGetState(live) != RUX_TRANSPORT_CONNECTION_CLOSED)
        return SameIp(live, c) ? nullptr : "from another address refused: it has a live one";
    if (e->hasAddress && !SameIp(c, &e->address))
        return "from another address refused: it is known at another address";
    return nullptr;
}

// The returned record is what the later callbacks receive as their user pointer. Null means that
// no record could be made.
void* OnNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                      RuxTransportConnection* connection, RuxTransport* transport)
{
    RuxProtocolStack* s = StackOf(receiver);
    auto* c = NewRecord<RuxStackConnection>(s->allocator);
    if (!c)
        return nullptr;
    if (!RuxStackConnectionConstructInbound(c, s, transport, socket, connection))
    {
        RuxAllocatorDeallocate(s->allocator, c, sizeof(RuxStackConnection));
        return nullptr;
    }
    // Each accepted connection also sweeps out the stale ones. The sweep takes the stack's lock
    // itself, so it has to run before the guard below.
    RuxProtocolStackExpireNewConnections(s);
    RuxMutexGuard guard(&s->lock);
    Append(s, c);
    return c;
}

void OnConnectComplete(RuxTransportReceiver* receiver, RuxTransportConnection*, void* user,
                       RuxBool connected)
{
    RuxProtocolStack* s = StackOf(receiver);
    auto* c = static_cast<RuxStackConnection*>(user);
    RuxRemoteEntity* e = nullptr;
    {
        RuxMutexGuard guard(&s->lock);
        // In any other state the connection has no entity to tell, or has already been taken from
        // it.
        if (c->state != RUX_STACK_CONNECTION_ATTACHED)
            return;
        e = c->entity;
        RuxRemoteEntityAddReference_(e);
    }
    // Called with a reference but without the stack's lock: the reference keeps the entity alive
    // even if it leaves the map meanwhile.
    RuxRemoteEntityOnConnectComplete(e, c, connected);
    RuxRemoteEntityRemoveReference(e);
}

// The connection's state decides who frees it. A NEW one is taken from the list here, an ATTACHED
// one must first be given up by its entity, and one that is CLOSING or DETACHED belongs to another
// path, which frees it.
void OnConnectionClosed(RuxTransportReceiver* receiver, RuxTransportConnection*, void* user)
{
    RuxProtocolStack* s = StackOf(receiver);
    auto* c = static_cast<RuxStackConnection*>(user);
    RuxRemoteEntity* e = nullptr;
    {
        RuxMutexGuard guard(&s->lock);
        if (c->state == RUX_STACK_CONNECTION_NEW)
        {
            Unlink(s, c);
            // Set under the same lock as the unlinking, so that no other path treats the
            // connection as a list member afterwards.
            c->state = RUX_STACK_CONNECTION_CLOSING;
        }
        else if (c->state == RUX_STACK_CONNECTION_ATTACHED)
        {
            e = c->entity;
            RuxRemoteEntityAddReference_(e);
        }
        else
            return;
    }
    if (e)
    {
        const bool detached = RuxRemoteEntityDetachConnection(e, c);
        RuxRemoteEntityRemoveReference(e);
        if (!detached)
            return;  // replaced meanwhile: its new owner destroys it
    }
    FreeConnection(s, c);
}

void OnProcessData(RuxTransportReceiver* receiver, RuxTransportConnection* connection, void* user,
                   const uint8_t* data, size_t length, RuxBool complete,
                   const RuxTransportPacketInfo* packetInfo)
{
    auto* c = static_cast<RuxStackConnection*>(user);
    // A false result ends the connection just as a close reported by the transport would. That may
    // free the record, so it must not be touched after this.
    if (!RuxStackConnectionDataReceived(c, data, length, complete, packetInfo))
        OnConnectionClosed(receiver, connection, user);
}

void OnProcessDatagram(RuxTransportReceiver* receiver, RuxTransportSocket*, const uint8_t* data,
                       size_t length, RuxTransport* transport, const RuxTransportAddress* source,
                       const RuxTransportPacketInfo*)
{
    RuxProtocolStack* s = StackOf(receiver);
    const char* text = reinterpret_cast<const char*>(data);
    // Logged before parsing, so that text which turns out to be malformed shows up in the log as
    // well.
    RuxProtocolStackLogRedacted(RUX_LOG_RECEIVED, LOGCAT, text, length, nullptr);
    RuxPacket* packet = RuxPacketCreateFromXml(text, length, s->allocator);
    if (!packet)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Syntax Error");
        return;
    }
    RuxRemoteEntity* e = DatagramRemote(s, RuxPacketGetSrcUriAttribute(packet), transport, source);
    if (e)
    {
        // The packet stays owned by this function and is destroyed below whether or not an entity
        // took it.
        RuxRemoteEntityProcessPacket(e, packet);
        RuxRemoteEntityRemoveReference(e);
    }
    RuxPacketDestroy(packet);
}

// Filled by position, so the entries must stay in the order of the plug-in's members.
const RuxTransportReceiverPlugIn kReceiverTable = {
    OnNewConnection, OnConnectComplete, OnConnectionClosed, OnProcessData, OnProcessDatagram,
};

// Detaches an entity's connections, with the stack's lock held.
void DetachConnectionsLocked(RuxRemoteEntity* e)
{
    RuxMutexGuard guard(&e->lock);
    // Either pointer may be null. Only ATTACHED is changed: a connection already marked CLOSING
    // has an owner that is about to free it, and that mark must survive.
    for (RuxStackConnection* c : {e->outbound, e->inbound})
        if (c && c->state == RUX_STACK_CONNECTION_ATTACHED)
            c->state = RUX_STACK_CONNECTION_DETACHED;
}
}  // namespace

// The map's keys are pointers, so the characters are hashed, not the pointer value. Two strings
// that RuxProtocolStackUriEqual finds equal must give the same hash, or lookups with a temporary
// key would miss.
size_t RuxProtocolStackUriHash::operator()(const RuxString* uri) const
{
    return std::hash<std::string_view>()(
        std::string_view(RuxStringData(uri), RuxStringLength(uri)));
}

bool RuxProtocolStackUriEqual::operator()(const RuxString* a, const RuxString* b) const
{
    return RuxStringEqual(a, b);
}

RuxProtocolStack* RuxProtocolStackConstruct(RuxProtocolStack* s, RuxTimerManager* timerManager,
                                            void* userData, RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&s->lock))
        return nullptr;
    s->state = RUX_PROTOCOL_STACK_STOPPED;
    s->transports.Create(RuxStdAllocator<RuxProtocolStackTransportRecord*>(allocator));
    s->listeners.Create(RuxStdAllocator<RuxProtocolStackListener*>(allocator));
    s->tunnels.Create(RuxStdAllocator<RuxProtocolStackTunnelRecord*>(allocator));
    bool ok = true;
    try
    {
        // Asks for 16 buckets at once, which can throw. The failure is only noted in ok, so that
        // the remaining members are still set up and one cleanup path at the end serves every
        // failure.
        s->entities.Create(
            16, RuxProtocolStackUriHash(), RuxProtocolStackUriEqual(),
            RuxStdAllocator<std::pair<const RuxString* const, RuxRemoteEntity*>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    s->datagramSources.Create(
        0, RuxDatagramSourceHash(), std::equal_to<RuxDatagramSourceKey>(),
        RuxStdAllocator<std::pair<const RuxDatagramSourceKey, uint32_t>>(allocator));
    s->boundWarnedAt = 0;
    s->boundDropped = 0;
    s->boundWarned = false;
    s->newFirst = s->newLast = nullptr;
    // The way back from a transport callback to this stack; StackOf reads it.
    s->receiver.stack = s;
    RuxTransportReceiverConstructBase(&s->receiver.base, &kReceiverTable);
    s->timerManager = timerManager;
    s->allocator = allocator;
    s->handler = nullptr;
    s->userData = userData;
    // Each flag depends on the one before, so a failure skips the later steps, and the cleanup
    // below undoes just what was built.
    const bool queued = ok && RuxQueueConstruct(&s->deletionQueue, 16, allocator);
    // The middle of the platform's range: limits of 1 and 99 would give 50.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    const bool threaded = queued && RuxThreadConstruct(&s->deletionThread, "DeleteRemotes",
                                                       priority, 0, DeleteRemotes, s);
    // The thread starts last, as it uses the queue and the allocator from its first moment.
    if (threaded && RuxThreadStart(&s->deletionThread))
        return s;
    if (threaded)
        RuxThreadDestruct(&s->deletionThread);
    if (queued)
        RuxQueueDestruct(&s->deletionQueue);
    if (ok)
        s->entities.Destroy();
    s->datagramSources.Destroy();
    s->tunnels.Destroy();
    s->listeners.Destroy();
    s->transports.Destroy();
    RuxMutexDestruct(&s->lock);
    return nullptr;
}

void RuxProtocolStackDestruct(RuxProtocolStack* s)
{
    if (s->state == RUX_PROTOCOL_STACK_RUNNING)
        RuxProtocolStackStop(s);
    // Stopping the queue lets the deletion thread finish what is queued and then leave its loop.
    // Without it the join below would wait forever.
    RuxQueueStop(&s->deletionQueue);
    RuxThreadJoin(&s->deletionThread);
    {
        // Entities leave the map only with their last reference, so those still here are held by
        // someone. They are reported, not freed.
        RuxMutexGuard guard(&s->lock);
        if (!s->entities.Get().empty())
            RUX_LOG(RUX_LOG_WARNING, LOGCAT, "Remotes not deleted: %u",
                    static_cast<unsigned>(s->entities.Get().size()));
    }
    for (RuxProtocolStackTunnelRecord* r : s->tunnels.Get())
    {
        RuxStringDestruct(&r->uri);
        RuxAllocatorDeallocate(s->allocator, r, sizeof *r);
    }
    // Listeners go before the transport records, because each reaches its transport through its
    // record to destroy the socket.
    for (RuxProtocolStackListener* l : s->listeners.Get())
    {
        RuxTransportDestroySocket(l->record->transport, l->socket);
        RuxStringDestruct(&l->uri);
        RuxAllocatorDeallocate(s->allocator, l, sizeof *l);
    }
    for (RuxProtocolStackTransportRecord* r : s->transports.Get())
        RuxAllocatorDeallocate(s->allocator, r, sizeof *r);
    RuxThreadDestruct(&s->deletionThread);
    RuxQueueDestruct(&s->deletionQueue);
    RuxTransportReceiverDestructBase(&s->receiver.base);
    s->entities.Destroy();
    s->datagramSources.Destroy();
    s->tunnels.Destroy();
    s->listeners.Destroy();
    s->transports.Destroy();
    RuxMutexDestruct(&s->lock);
}

void RuxProtocolStackSetRequestHandler(RuxProtocolStack* s, RuxProtocolStackRequestHandler handler)
{
    s->handler = handler;
}

bool RuxProtocolStackAddTransport(RuxProtocolStack* s, RuxTransport* transport,
                                  const RuxProtocolStackParameters* parameters)
{
    // Transports and listeners are changed without the lock, and so only while the stack is
    // stopped.
    if (s->state != RUX_PROTOCOL_STACK_STOPPED)
        return false;
    auto* r = NewRecord<RuxProtocolStackTransportRecord>(s->allocator);
    if (!r)
        return false;
    // Only the pointer is kept, and the stack never destroys the transport: it stays the caller's
    // and must outlive the listeners' sockets. The parameters are copied.
    r->transport = transport;
    r->parameters = *parameters;
    r->datagramRemotes = 0;
    try
    {
        s->transports.Get().push_back(r);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        RuxAllocatorDeallocate(s->allocator, r, sizeof *r);
        return false;
    }
}

RuxTransportSocket* RuxProtocolStackAddListener(RuxProtocolStack* s, const char* uri,
                                                RuxTransport* transport,
                                                const RuxTransportAddress* local)
{
    if (s->state != RUX_PROTOCOL_STACK_STOPPED)
        return nullptr;
    RuxProtocolStackTransportRecord* record = nullptr;
    for (RuxProtocolStackTransportRecord* r : s->transports.Get())
        if (r->transport == transport)
        {
            record = r;
            break;
        }
    // The transport must have been added first, since its record supplies the parameters and the
    // datagram count.
    if (!record)
        return nullptr;
    auto* l = NewRecord<RuxProtocolStackListener>(s->allocator);
    if (!l)
        return nullptr;
    RuxStringConstructDefault(&l->uri, s->allocator);
    l->record = record;
    // The socket is created only once the URI is stored, so a null socket stands for either
    // failure and both share the cleanup below.
    l->socket =
        RuxStringAssignCStr(&l->uri, uri) ? RuxTransportCreateSocket(transport, local) : nullptr;
    if (l->socket)
    {
        try
        {
            s->listeners.Get().push_back(l);
            // The caller may use the socket, for instance to name the listener in
            // RuxProtocolStackSetListenerUri, but the listener owns it until the stack is
            // destructed.
            return l->socket;
        }
        catch (const std::bad_alloc&)
        {
            RuxTransportDestroySocket(transport, l->socket);
        }
    }
    RuxStringDestruct(&l->uri);
    RuxAllocatorDeallocate(s->allocator, l, sizeof *l);
    return nullptr;
}

bool RuxProtocolStackSetListenerUri(RuxProtocolStack* s, RuxTransportSocket* socket,
                                    const char* uri)
{
    if (s->state != RUX_PROTOCOL_STACK_STOPPED)
        return false;
    for (RuxProtocolStackListener* l : s->listeners.Get())
        if (l->socket == socket)
            return RuxStringAssignCStr(&l->uri, uri);
    return false;
}

// The index follows the order in which listeners were added. The result is 0 when the index is out
// of range or the socket has no usable local address.
uint16_t RuxProtocolStackGetListenerPort(RuxProtocolStack* s, size_t index)
{
    if (index >= s->listeners.Get().size())
        return 0;
    RuxTransportAddress local;
    if (!RuxTransportSocketGetLocalAddress(s->listeners.Get()[index]->socket, &local))
        return 0;
    const RuxSocketAddress* a = RuxTransportAddressGetAddress(&local);
    const uint16_t port = a ? RuxSocketAddressGetPort(a) : 0;
    RuxTransportAddressDestruct(&local);
    return port;
}

bool RuxProtocolStackAddTunnel(RuxProtocolStack* s, const char* uri,
                               const RuxProtocolStackParameters* parameters,
                               RuxProtocolStackTunnelFactory factory)
{
    auto* r = NewRecord<RuxProtocolStackTunnelRecord>(s->allocator);
    if (!r)
        return false;
    RuxStringConstructDefault(&r->uri, s->allocator);
    r->parameters = *parameters;
    r->factory = factory;
    if (RuxStringAssignCStr(&r->uri, uri))
    {
        try
        {
            s->tunnels.Get().push_back(r);
            return true;
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    RuxStringDestruct(&r->uri);
    RuxAllocatorDeallocate(s->allocator, r, sizeof *r);
    return false;
}

bool RuxProtocolStackStart(RuxProtocolStack* s)
{
    if (s->state == RUX_PROTOCOL_STACK_RUNNING)
        return false;
    for (RuxProtocolStackListener* l : s->listeners.Get())
        RuxTransportSocketStart(l->socket, &s->receiver.base);
    s->state = RUX_PROTOCOL_STACK_RUNNING;
    return true;
}

void RuxProtocolStackStop(RuxProtocolStack* s)
{
    if (s->state == RUX_PROTOCOL_STACK_STOPPED)
        return;
    // The sockets stop before the list is emptied; the other way round, a connection accepted in
    // between would be left in it.
    for (RuxProtocolStackListener* l : s->listeners.Get()) RuxTransportSocketStop(l->socket);
    for (;;)
    {
        // One connection per locked section: it is unlinked and marked CLOSING under the lock,
        // then freed outside it.
        RuxStackConnection* c = nullptr;
        {
            RuxMutexGuard guard(&s->lock);
            c = s->newFirst;
            if (!c)
                break;
            Unlink(s, c);
            c->state = RUX_STACK_CONNECTION_CLOSING;
        }
        FreeConnection(s, c);
    }
    // Entities are gathered first and stopped later. Dropping a reference may take the stack's
    // lock and erase from the map, which must not happen while the loop below walks it.
    std::vector<RuxRemoteEntity*, RuxStdAllocator<RuxRemoteEntity*>> collected(
        RuxStdAllocator<RuxRemoteEntity*>(s->allocator));
    {
        RuxMutexGuard guard(&s->lock);
        try
        {
            collected.reserve(s->entities.Get().size());
        }
        catch (const std::bad_alloc&)
        {
        }
        for (auto& [uri, e] : s->entities.Get())
        {
            // The vector never grows past what was reserved, so push_back cannot allocate or throw
            // while the lock is held.
            if (collected.size() == collected.capacity())
                break;
            RuxRemoteEntityAddReference_(e);
            collected.push_back(e);
            // From here on, callbacks for these connections find neither NEW nor ATTACHED and
            // return early, leaving the connections to the entity's stop.
            DetachConnectionsLocked(e);
        }
    }
    for (RuxRemoteEntity* e : collected)
    {
        RuxRemoteEntityStop_(e);
        RuxRemoteEntityRemoveReference(e);
    }
    s->state = RUX_PROTOCOL_STACK_STOPPED;
}

// Looks up only and never creates. The caller owns the returned reference and drops it with
// RuxRemoteEntityRemoveReference.
RuxRemoteEntity* RuxProtocolStackGetRemote(RuxProtocolStack* s, const char* uri)
{
    RuxMutexGuard guard(&s->lock);
    RuxRemoteEntity* e = FindLocked(s, uri);
    if (e)
        RuxRemoteEntityAddReference_(e);
    return e;
}

RuxRemoteEntity* RuxProtocolStackGetOrCreateRemote(RuxProtocolStack* s, const char* uri,
                                                   RuxTransport* transport,
                                                   const RuxTransportAddress* address)
{
    RuxRemoteEntity* e = nullptr;
    {
        RuxMutexGuard guard(&s->lock);
        e = FindLocked(s, uri);
        // Without an address this is a plain lookup. A new entity already carries the caller's
        // reference and the address, so it can be returned directly.
        if (!e)
            return address ? CreateRemoteLocked(s, uri, transport, address, nullptr) : nullptr;
        RuxRemoteEntityAddReference_(e);
    }
    // An entity that already has an address keeps it, and the transport argument plays no part for
    // an existing entity.
    if (address)
        RuxRemoteEntitySetAddressIfNone(e, address);
    return e;
}

RuxRemoteEntity* RuxProtocolStackGetOrCreateRemoteByTunnel(RuxProtocolStack* s, const char* uri,
                                                           void* session)
{
    RuxMutexGuard guard(&s->lock);
    RuxRemoteEntity* e = FindLocked(s, uri);
    if (e)
    {
        // An existing entity is returned as it is; the session is used only when a new tunnel has
        // to be made.
        RuxRemoteEntityAddReference_(e);
        return e;
    }
    if (s->tunnels.Get().empty())
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Cannot create remote: Tunnel mode not configured");
        return nullptr;
    }
    // The first tunnel added serves every entity created here.
    RuxProtocolStackTunnelRecord* r = s->tunnels.Get().front();
    // A tunnelled entity has no transport, socket or address of its own: it is reached through its
    // tunnel alone.
    e = BuildLocked(s, uri, RuxStringCStr(&r->uri), &r->parameters, nullptr, nullptr, nullptr);
    if (!e)
        return nullptr;
    RuxProtocolStackTunnel* tunnel = r->factory(e, session, s->allocator);
    if (!tunnel || !InsertLocked(s, e))
    {
        // The tunnel is handed over even though the entity is about to go, so that the two are
        // disposed of together.
        if (tunnel)
            RuxRemoteEntitySetTunnel(e, tunnel);
        DeleteEntity(s, e);
        return nullptr;
    }
    RuxRemoteEntitySetTunnel(e, tunnel);
    return e;
}

void RuxProtocolStackProcessPacketFromTunnel(RuxProtocolStack* s, const char* text, void* session)
{
    // The length is found by scanning, so the text must end with a null character.
    const size_t length = std::char_traits<char>::length(text);
    RuxProtocolStackLogRedacted(RUX_LOG_RECEIVED, LOGCAT, text, length, nullptr);
    RuxPacket* packet = RuxPacketCreateFromXml(text, length, s->allocator);
    if (!packet)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Syntax Error");
        return;
    }
    RuxRemoteEntity* e =
        RuxProtocolStackGetOrCreateRemoteByTunnel(s, RuxPacketGetSrcUriAttribute(packet), session);
    if (e)
    {
        RuxRemoteEntityProcessPacket(e, packet);
        RuxRemoteEntityRemoveReference(e);
    }
    RuxPacketDestroy(packet);
}

void RuxProtocolStackLogStatistics(RuxProtocolStack* s)
{
    RuxMutexGuard guard(&s->lock);
    // The lock is held for the whole walk, so no entity can leave the map and be freed while it is
    // being logged.
    for (auto& [uri, e] : s->entities.Get()) RuxRemoteEntityLogStatistics(e);
}

// Every caller holds a reference already, so the count cannot reach 0 meanwhile and the stack's
// lock is not needed. That matters: a tunnel takes a reference for its write while the entity's
// lock is held, and the stack takes an entity's lock under its own (stopping, releasing, attaching
// a connection); taking the stack's lock here would invert that order and could deadlock a stop.
void RuxRemoteEntityAddReference(RuxRemoteEntity* e)
{
    RuxRemoteEntityAddReference_(e);
}

// Only the last reference needs the stack's lock (the entity then leaves the map), so a reference
// that is not the last may be dropped under the entity's lock too. The last one is not dropped
// here: it travels with the entity to the deletion thread, so that references taken by the final
// stop (a tunnel's write) keep the entity alive. When such a reference is the last of a released
// entity, it sends the entity back to the deletion thread the same way.
void RuxRemoteEntityRemoveReference(RuxRemoteEntity* e)
{
    // The usual case, with no lock. As an example of the other one, a count of 1 stays 1 while the
    // entity leaves the map and is queued; DeleteEntity then stops it and drops to 0. If that stop
    // starts a tunnel write, the count is 2, falls to 1, and the write's own release comes through
    // here and queues the entity again.
    if (RuxRemoteEntityRemoveReferenceIfNotLast_(e))
        return;
    RuxProtocolStack* s = e->stack;
    {
        RuxMutexGuard guard(&s->lock);
        if (!e->released)
        {
            RuxRemoteEntityMap& map = s->entities.Get();
            auto it = map.find(&e->remoteUri);
            if (it == map.end() || it->second != e)
                return;
            // Found through the map meanwhile: not the last any more.
            if (RuxRemoteEntityRemoveReferenceIfNotLast_(e))
                return;
            // Must come before the entity can be freed, since the key points into it. Once it is
            // erased, no lookup can hand out a new reference, and the next packet with this URI
            // makes a fresh entity.
            map.erase(it);
            e->released = true;
            ForgetDatagramRemoteLocked(s, e);
            DetachConnectionsLocked(e);
        }
    }
    // Done after the lock is released. If the queue does not take the entity, it is deleted on the
    // calling thread.
    if (!RuxQueuePush(&s->deletionQueue, e))
        DeleteEntity(s, e);
}

RuxRemoteEntity* RuxProtocolStackAttachConnection(RuxProtocolStack* s, const char* srcUri,
                                                  RuxStackConnection* c)
{
    RuxStackConnection* replaced = nullptr;
    RuxRemoteEntity* e = nullptr;
    {
        RuxMutexGuard guard(&s->lock);
        // Once attached, a connection stays with its entity and srcUri is no longer looked at.
        // Each successful call gives the caller a reference to drop.
        if (c->state == RUX_STACK_CONNECTION_ATTACHED)
        {
            RuxRemoteEntityAddReference_(c->entity);
            return c->entity;
        }
        // A connection that is closing or detached must not be attached again.
        if (c->state != RUX_STACK_CONNECTION_NEW)
            return nullptr;
        e = FindLocked(s, srcUri);
        if (e)
            RuxRemoteEntityAddReference_(e);
        else
            e = CreateRemoteLocked(s, srcUri, c->transport, nullptr, c->socket);
        if (!e)
            return nullptr;
        // A refused connection stays NEW and in the list, so its close or the expiry still finds
        // and frees it.
        if (const char* refused = RefuseConnectionLocked(e, c))
        {
            // The lock has to go first: RuxRemoteEntityRemoveReference takes it when this is the
            // last reference.
            guard.Unlock();
            RUX_LOG(RUX_LOG_WARNING, LOGCAT, "Connection for %s %s", RuxRemoteEntityGetUriCStr(e),
                    refused);
            RuxRemoteEntityRemoveReference(e);
            return nullptr;
        }
        // Leaving the list, changing the state and setting the entity happen in one locked
        // section, so a close callback sees the connection either as waiting or as fully attached.
        Unlink(s, c);
        c->state = RUX_STACK_CONNECTION_ATTACHED;
        c->entity = e;
        // Gives back the inbound connection that was there before, if there was one. Marking it
        // CLOSING under the lock makes its own callbacks leave it alone, so that it is freed only
        // once, below.
        replaced = RuxRemoteEntityReplaceInbound(e, c);
        if (replaced)
            replaced->state = RUX_STACK_CONNECTION_CLOSING;
        RuxRemoteEntityCountConnection(e);
    }
    if (replaced)
        FreeConnection(s, replaced);
    return e;
}

void RuxProtocolStackExpireNewConnections(RuxProtocolStack* s)
{
    // With a clock at 25 and a lifetime of 10, the cutoff is 15: connections created at 12 and 14
    // are closed, and one created at 15 stays.
    const RuxTime cutoff = RuxTimeGetCurrentMonotonicTime() - kNewConnectionLifetime;
    for (;;)
    {
        RuxStackConnection* c = nullptr;
        {
            RuxMutexGuard guard(&s->lock);
            c = s->newFirst;
            // The oldest entry is at the front, so the first one that is young enough ends the
            // sweep.
            if (!c || c->created >= cutoff)
                return;
            if (RuxLogIsEnabled(RUX_LOG_WARNING, LOGCAT))
            {
                char from[80];
                RuxStackConnectionPrintRemoteAddress(c, from, sizeof from);
                RUX_LOG(RUX_LOG_WARNING, LOGCAT, "No data received on connection from %s. Closing.",
                        from);
            }
            // Unlinked under the lock and freed outside it; the loop then takes the lock again and
            // looks at the new front, as the list may have changed meanwhile.
            Unlink(s, c);
            c->state = RUX_STACK_CONNECTION_CLOSING;
        }
        FreeConnection(s, c);
    }
}
