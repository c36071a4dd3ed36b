#pragma once
// RuxProtocolStack: carries XML requests, responses and acknowledgements between this endpoint
// and its peers (remote entities, RuxRemoteEntity.h), over datagrams on packet-oriented transports,
// framed streams on the others, or a tunnel that another protocol provides.
//
// Ownership: the stack owns its transport records (with a copy of their parameters), listening
// sockets, tunnel records, its map of remote entities (which holds no reference), the inbound
// connections not yet attached, and a deletion thread "DeleteRemotes" that stops and destroys
// released entities taken from a queue of at most 16. Users hold remote entities by reference.
//
// Threads: the transports' loop threads run packet processing and the request handler; the thread
// that delivers tunnel packets runs theirs; the timer manager runs transaction and send timers;
// application threads create entities and send. Lock order: transaction table, stack, entity,
// transaction, statistics. Handlers and callbacks run with none of them held.
//
// A peer's identity comes from the way its packets arrive, not from their srcUri: datagrams speak
// for an entity only over its transport and from the address it is known at, and a new stream
// connection is attached to an entity only over its transport and from the IP address of its live
// inbound connection or of its known address. An entity without address, connection or tunnel
// learns the first. A packet's srcUri alone never takes over another peer or redirects its
// traffic.
//
// Datagrams from unknown srcUris make entities only within the transport's bound on such
// entities alive at once (its parameters) and at most 64 per source address; beyond it they are
// dropped, with one WARNING in 10 s.

#include <string>
#include <string_view>
#include <unordered_map>

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxProtocolStackParameters.h"
#include "RuxQueue.h"
#include "RuxRemoteEntity.h"
#include "RuxStackConnection.h"
#include "RuxThread.h"
#include "RuxTimer.h"
#include "RuxTransportPlugIn.h"

struct RuxProtocolStack;

// Called with the entity's transaction reference, which the handler hands back through
// RuxRemoteEntitySendResponse, at once or later from any thread.
typedef void (*RuxProtocolStackRequestHandler)(RuxProtocolStack* stack, RuxRemoteEntity* entity,
                                               RuxTransaction* transaction,
                                               const RuxRequest* request, void* userData);
// Makes the tunnel through which a new entity sends, for the session that carries it.
typedef RuxProtocolStackTunnel* (*RuxProtocolStackTunnelFactory)(RuxRemoteEntity* entity,
                                                                 void* session,
                                                                 RuxAllocator* allocator);

enum RuxProtocolStackState : uint32_t
{
    RUX_PROTOCOL_STACK_RUNNING = 0,
    RUX_PROTOCOL_STACK_STOPPED = 2,
};

struct RuxProtocolStackTransportRecord
{
    RuxTransport* transport;
    RuxProtocolStackParameters parameters;
    uint32_t datagramRemotes;  // alive, made by datagrams from unknown URIs; under the stack's lock
};
struct RuxProtocolStackListener
{
    RuxString uri;
    RuxProtocolStackTransportRecord* record;
    RuxTransportSocket* socket;
};
struct RuxProtocolStackTunnelRecord
{
    RuxString uri;
    RuxProtocolStackParameters parameters;
    RuxProtocolStackTunnelFactory factory;
};

struct RuxProtocolStackReceiver
{
    RuxTransportReceiver base;  // first
    RuxProtocolStack* stack;
};

struct RuxProtocolStackUriHash
{
    size_t operator()(const RuxString* uri) const;
};
struct RuxProtocolStackUriEqual
{
    bool operator()(const RuxString* a, const RuxString* b) const;
};
// Keyed by the entity's own remote URI string.
using RuxRemoteEntityMap =
    std::unordered_map<const RuxString*, RuxRemoteEntity*, RuxProtocolStackUriHash,
                       RuxProtocolStackUriEqual,
                       RuxStdAllocator<std::pair<const RuxString* const, RuxRemoteEntity*>>>;
using RuxDatagramSourceKey = std::basic_string<char, std::char_traits<char>, RuxStdAllocator<char>>;
struct RuxDatagramSourceHash
{
    size_t operator()(const RuxDatagramSourceKey& key) const
    {
        return std::hash<std::string_view>()(std::string_view(key.data(), key.size()));
    }
};
// Entities made by datagrams from unknown URIs that are alive, by the text of their source address.
using RuxDatagramSourceMap =
    std::unordered_map<RuxDatagramSourceKey, uint32_t, RuxDatagramSourceHash,
                       std::equal_to<RuxDatagramSourceKey>,
                       RuxStdAllocator<std::pair<const RuxDatagramSourceKey, uint32_t>>>;
template <typename T>
using RuxProtocolStackRecords = std::vector<T*, RuxStdAllocator<T*>>;

struct RuxProtocolStack
{
    RuxMutex lock;
    uint32_t state;
    RuxRawStorage<RuxProtocolStackRecords<RuxProtocolStackTransportRecord>> transports;
    RuxRawStorage<RuxProtocolStackRecords<RuxProtocolStackListener>> listeners;
    RuxRawStorage<RuxProtocolStackRecords<RuxProtocolStackTunnelRecord>> tunnels;
    RuxRawStorage<RuxRemoteEntityMap> entities;
    RuxRawStorage<RuxDatagramSourceMap> datagramSources;
    RuxTime boundWarnedAt;  // the last WARNING of datagrams dropped by the bound
    uint32_t boundDropped;  // dropped since then
    bool boundWarned;
    RuxStackConnection* newFirst;  // new-connection list, oldest first
    RuxStackConnection* newLast;
    RuxProtocolStackReceiver receiver;
    RuxQueue deletionQueue;
    RuxThread deletionThread;
    RuxTimerManager* timerManager;
    RuxAllocator* allocator;
    RuxProtocolStackRequestHandler handler;
    void* userData;
};

RuxProtocolStack* RuxProtocolStackConstruct(RuxProtocolStack* stack, RuxTimerManager* timerManager,
                                            void* userData, RuxAllocator* allocator);
// Stops a running stack, joins the deletion thread ("Remotes not deleted: %u" when users still
// hold entities) and frees the records.
void RuxProtocolStackDestruct(RuxProtocolStack* stack);
void RuxProtocolStackSetRequestHandler(RuxProtocolStack* stack,
                                       RuxProtocolStackRequestHandler handler);
// Only while stopped.
bool RuxProtocolStackAddTransport(RuxProtocolStack* stack, RuxTransport* transport,
                                  const RuxProtocolStackParameters* parameters);
// Only while stopped; null without a record of that transport or when no socket results.
RuxTransportSocket* RuxProtocolStackAddListener(RuxProtocolStack* stack, const char* uri,
                                                RuxTransport* transport,
                                                const RuxTransportAddress* local);
// Only while stopped, before any entity was made on the listener: the URI text its entities send
// from (a URI that names the port the socket was bound to).
bool RuxProtocolStackSetListenerUri(RuxProtocolStack* stack, RuxTransportSocket* socket,
                                    const char* uri);
// The port that the socket of the index-th listener is bound to; 0 without one.
uint16_t RuxProtocolStackGetListenerPort(RuxProtocolStack* stack, size_t index);
bool RuxProtocolStackAddTunnel(RuxProtocolStack* stack, const char* uri,
                               const RuxProtocolStackParameters* parameters,
                               RuxProtocolStackTunnelFactory factory);
// False when already running.
bool RuxProtocolStackStart(RuxProtocolStack* stack);
void RuxProtocolStackStop(RuxProtocolStack* stack);
// With a reference for the caller, or null.
RuxRemoteEntity* RuxProtocolStackGetRemote(RuxProtocolStack* stack, const char* uri);
RuxRemoteEntity* RuxProtocolStackGetOrCreateRemote(RuxProtocolStack* stack, const char* uri,
                                                   RuxTransport* transport,
                                                   const RuxTransportAddress* address);
RuxRemoteEntity* RuxProtocolStackGetOrCreateRemoteByTunnel(RuxProtocolStack* stack, const char* uri,
                                                           void* session);
// One NUL-terminated packet text that arrived through the tunnel of the session.
void RuxProtocolStackProcessPacketFromTunnel(RuxProtocolStack* stack, const char* text,
                                             void* session);
void RuxProtocolStackLogStatistics(RuxProtocolStack* stack);
// For a caller that holds a reference: no lock is taken, so both may be called with the entity's
// lock held, except for dropping the last reference, which takes the stack's lock.
void RuxRemoteEntityAddReference(RuxRemoteEntity* entity);
void RuxRemoteEntityRemoveReference(RuxRemoteEntity* entity);

// ---- Used by the stack connections ----
// The entity of a complete packet on a stream connection, with a reference, or null.
RuxRemoteEntity* RuxProtocolStackAttachConnection(RuxProtocolStack* stack, const char* srcUri,
                                                  RuxStackConnection* connection);
void RuxProtocolStackExpireNewConnections(RuxProtocolStack* stack);
