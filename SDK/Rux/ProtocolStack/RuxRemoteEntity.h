#pragma once
// RuxRemoteEntity: the protocol stack's view of one peer, named by the peer's URI. It numbers this
// side's requests, owns the transaction manager of both directions, assembles requests, responses
// and acks into "packet" documents from the local URI to the remote URI, batches them for the send
// delay, sends each packet over its outbound or inbound connection or its tunnel, reports every
// send outcome to the transactions and processes the packets the peer sends.
//
// Ownership: reference counted; the stack keeps it in its map, takes it out of the map when the
// last reference goes (under the stack's lock) and hands it, with that reference, to its deletion
// thread, which stops it and drops the reference. Every user holds a reference; each non-empty
// transaction table holds one more; a tunnel holds one for every write until it reports it, also
// for a write made by the final stop: the entity is freed with whichever reference goes last.
// Adding a reference, and dropping one that is not the last, take no lock: a tunnel takes its
// reference while the entity's lock is held.
//
// Threads: any. The entity's recursive lock guards its lists, buffers, timer, connections, address,
// tunnel and next id. Transaction events, the request handler and timer stops run after it is
// released; the connection's send and the tunnel's Write run with it held. A request's callback
// may run on a receive thread before RuxRemoteEntitySendRequest has returned.
//
// Request ids of a new entity start at a random value, so that a redial soon after an earlier
// entity for the same peer is not taken by the peer for a repeat of the earlier requests.

#include <vector>

#include "RuxAtomicInt.h"
#include "RuxMutex.h"
#include "RuxPacket.h"
#include "RuxProtocolStackParameters.h"
#include "RuxStdAllocator.h"
#include "RuxString.h"
#include "RuxTimer.h"
#include "RuxTransactionManager.h"
#include "RuxTransportAddress.h"

struct RuxProtocolStack;
struct RuxProtocolStackTransportRecord;
struct RuxStackConnection;
struct RuxRemoteEntity;

using RuxTransactionList = std::vector<RuxTransaction*, RuxStdAllocator<RuxTransaction*>>;

// A tunnel through another protocol. On a successful Write the tunnel owns the transaction list
// (allocated from the entity's allocator) and reports later with RuxRemoteEntityTunnelSendComplete;
// on failure the list stays with the caller.
struct RuxProtocolStackTunnel;
struct RuxProtocolStackTunnelPlugIn
{
    bool (*write)(RuxProtocolStackTunnel* tunnel, const char* text, size_t length,
                  RuxTransactionList* transactions);
    void (*destroy)(RuxProtocolStackTunnel* tunnel);
};
struct RuxProtocolStackTunnel
{
    const RuxProtocolStackTunnelPlugIn* plugIn;
};
RuxProtocolStackTunnel* RuxProtocolStackTunnelConstructBase(
    RuxProtocolStackTunnel* tunnel, const RuxProtocolStackTunnelPlugIn* plugIn);
void RuxProtocolStackTunnelDestructBase(RuxProtocolStackTunnel* tunnel);
bool RuxProtocolStackTunnelWrite(RuxProtocolStackTunnel* tunnel, const char* text, size_t length,
                                 RuxTransactionList* transactions);
void RuxProtocolStackTunnelDestroy(RuxProtocolStackTunnel* tunnel);

struct RuxRemoteEntity
{
    RuxMutex lock;
    RuxString remoteUri;
    RuxString localUri;
    RuxRawStorage<RuxTransactionList> waitList;
    RuxRawStorage<RuxTransactionList> packetList;
    RuxRawStorage<RuxTransactionList> sentList;
    RuxRawStorage<RuxTransactionList> failedList;
    RuxRawStorage<RuxTransactionList> tunnelList;
    RuxRawStorage<RuxTransactionList> tunnelReleaseList;
    RuxString packet;  // the prefix, then every element added since the last send
    RuxString tail;
    size_t prefixLength;
    RuxString ack;
    const RuxProtocolStackParameters* parameters;
    RuxTransactionManager manager;
    bool hasAddress;
    RuxTransportAddress address;
    RuxAtomicInt references;  // reaches 0 only on the way to being freed
    bool released;            // out of the map, on its way to the deletion thread; stack's lock
    bool stopped;
    RuxTimer* sendTimer;
    RuxTransactionId nextId;
    RuxTransport* transport;
    RuxTransportSocket* socket;
    RuxStackConnection* outbound;
    RuxStackConnection* inbound;
    RuxProtocolStackTunnel* tunnel;
    const char* listenerUri;
    RuxProtocolStack* stack;
    // The transport record whose bound on entities made by datagrams counts this one (made by a
    // datagram from an unknown URI), or null; under the stack's lock.
    RuxProtocolStackTransportRecord* datagramRecord;
    RuxAllocator* allocator;
};

RuxRemoteEntity* RuxRemoteEntityConstruct(RuxRemoteEntity* entity, const char* remoteUri,
                                          const char* listenerUri,
                                          const RuxProtocolStackParameters* parameters,
                                          RuxTransport* transport, RuxTransportSocket* socket,
                                          const RuxTransportAddress* address,
                                          RuxProtocolStack* stack);
void RuxRemoteEntityDestruct(RuxRemoteEntity* entity);
// Sends what is queued, drops the connections, refuses later sends and waits until no transaction
// is left. Idempotent.
void RuxRemoteEntityStop_(RuxRemoteEntity* entity);
const char* RuxRemoteEntityGetUriCStr(const RuxRemoteEntity* entity);
const char* RuxRemoteEntityGetLocalUriCStr(const RuxRemoteEntity* entity);
void RuxRemoteEntityAppendLocalUri(RuxRemoteEntity* entity, const char* text);
// True once the entity was stopped (its stack stopped): it sends nothing more.
bool RuxRemoteEntityIsStopped(RuxRemoteEntity* entity);
// The transaction (no reference for the caller; valid until its callback returned), or null when
// it could not be handed to a packet (the callback is then not called).
RuxTransaction* RuxRemoteEntitySendRequest(RuxRemoteEntity* entity, const RuxRequest* request,
                                           RuxTransactionCallback callback, void* userData);
// Consumes the request handler's reference on the transaction. A null response ignores the
// request. False only when the response could not be handed to a packet.
bool RuxRemoteEntitySendResponse(RuxRemoteEntity* entity, const RuxResponse* response,
                                 RuxTransaction* transaction);
void RuxRemoteEntitySetTunnel(RuxRemoteEntity* entity, RuxProtocolStackTunnel* tunnel);
// The tunnel's report on one written packet; frees the list.
void RuxRemoteEntityTunnelSendComplete(RuxRemoteEntity* entity, bool success,
                                       RuxTransactionList* transactions);
void RuxRemoteEntityProcessPacket(RuxRemoteEntity* entity, const RuxPacket* packet);
void RuxRemoteEntityLogStatistics(RuxRemoteEntity* entity);
void RuxRemoteEntityGetStatistics(RuxRemoteEntity* entity, RuxTransactionStatistics* statistics);
// Test seam: the id of the next request.
void RuxRemoteEntitySetNextRequestIdForTest(RuxRemoteEntity* entity, RuxTransactionId id);
// Test seam: the random byte of retransmission timeouts.
void RuxRemoteEntitySetRandomSourceForTest(RuxRemoteEntity* entity,
                                           RuxRandomByteFunction randomByte, void* data);

// ---- Used by the stack ----
void RuxRemoteEntityOnConnectComplete(RuxRemoteEntity* entity, RuxStackConnection* connection,
                                      bool success);
// Answers the previous inbound connection for destruction.
RuxStackConnection* RuxRemoteEntityReplaceInbound(RuxRemoteEntity* entity,
                                                  RuxStackConnection* connection);
// Clears whichever of the two connections it is; true when it was one of them.
bool RuxRemoteEntityDetachConnection(RuxRemoteEntity* entity, RuxStackConnection* connection);
void RuxRemoteEntitySetAddressIfNone(RuxRemoteEntity* entity, const RuxTransportAddress* address);
// Null when a datagram that arrived on the transport from the source may speak for the entity,
// else why not, for the log. It may when the entity is reached over that transport at that address,
// or when it has neither an address nor a live connection nor a tunnel: it then learns the source.
const char* RuxRemoteEntityRefuseDatagram(RuxRemoteEntity* entity, RuxTransport* transport,
                                          const RuxTransportAddress* source);
void RuxRemoteEntityCountConnection(RuxRemoteEntity* entity);
// The second with the stack's lock held or by the deletion thread for the reference it was handed,
// answering true when the count reached 0; the first with the stack's lock held or a reference of
// the caller's.
void RuxRemoteEntityAddReference_(RuxRemoteEntity* entity);
bool RuxRemoteEntityRemoveReference_(RuxRemoteEntity* entity);
// Drops a reference unless it is the last one (which needs the stack's lock); true when dropped.
bool RuxRemoteEntityRemoveReferenceIfNotLast_(RuxRemoteEntity* entity);
