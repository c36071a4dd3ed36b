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
// Datagrams speak for an entity only from the address the entity is known at, and a new stream
// connection replaces an entity's inbound connection only when it comes from the same IP address:
// a packet's srcUri alone never redirects another peer's traffic.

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
