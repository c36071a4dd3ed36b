#pragma once
// RuxIceMediaStream: one media stream of an ICE session (one per RTP session), with a fixed number
// of components numbered from 1 (RTP 1, RTCP 2). For every local address given at construction
// and every component it gathers a host candidate on a socket of its own (with its own STUN
// endpoint), a server-reflexive candidate when the session knows a STUN server of the address's
// family, and the static-mapping candidates of the session's configuration; server-reflexive
// candidates are then discovered one Binding request per tick of the session's pacing timer and
// kept alive towards the STUN server.
//
// Ownership: storage from the caller; the stream registers with its session at construction and
// unregisters at destruction, owns its components and through them every candidate, pair, socket
// and STUN endpoint. Destruct before the session.
//
// Threads: operations may be called from any thread; each takes the session's mutex. STUN endpoint
// callbacks arrive on the socket/timer loop threads of the sockets' transports, timer callbacks on
// the session's timer manager; all are admitted by the stream's callback guard. User callbacks
// (packet received, connection closed, gathering done, checking done) run with the session's mutex
// released, so they may call the stream's operations; they must not destruct the stream. Stop,
// Reset and Destruct wait for callbacks running on other threads.
//
// Media path: once a component has selected a pair, a datagram from the selected remote on the
// selected local candidate reaches the packet-received callback through the component's published
// route (RuxIceMediaRoute below), without the session's mutex, the guard or an allocation; every
// other packet takes the locked path. Stop takes the routes down first and waits for such a
// delivery as for any callback.

#include <atomic>

#include "RuxCallbackGuard.h"
#include "RuxIceComponentInline.h"
#include "RuxIceMultimediaSession.h"
#include "RuxLog.h"
#include "RuxString.h"
#include "RuxTimer.h"
#include "RuxTransportAddress.h"
#include "RuxVector.h"

// Gathering state and checking state of a stream.
enum RuxIceMediaStreamPhase : int32_t
{
    RUX_ICE_MEDIA_STREAM_PHASE_Startup = 0,
    RUX_ICE_MEDIA_STREAM_PHASE_InProgress = 1,
    RUX_ICE_MEDIA_STREAM_PHASE_Complete = 2,
};

// Media received on a component; data is valid only during the call.
typedef void (*RuxIceMediaStreamPacketReceivedCallback)(RuxIceMediaStream* stream,
                                                        uint64_t componentNum, const uint8_t* data,
                                                        size_t length,
                                                        const RuxTransportPacketInfo* packetInfo);
// The connection of a component's selected pair closed.
typedef void (*RuxIceMediaStreamConnectionClosedCallback)(RuxIceMediaStream* stream,
                                                          uint64_t componentNum);
// Progress of gathering. The last call has complete = true and no call follows it; it is always
// made, with allComponentsValid false when some component ended without a valid candidate.
typedef void (*RuxIceMediaStreamGatheringDoneCallback)(RuxIceMediaStream* stream, bool complete,
                                                       bool allComponentsValid, void* userData);
// End of connectivity checking, once per start of checking.
typedef void (*RuxIceMediaStreamCheckingDoneCallback)(RuxIceMediaStream* stream, bool success,
                                                      void* userData);

// What the receive path reads of each component's selected pair without the session's mutex: one
// atomic pointer per component to an immutable route, published under the mutex whenever the
// selection changes. Readers are counted, so that a replaced route is freed only once the stream
// stops and no reader is left.
struct RuxIceMediaRoute
{
    const RuxIceLocalCandidate* host;  // the selected pair's local candidate (compared only)
    RuxSocketAddress remote;           // the selected remote candidate's socket address
    RuxIceMediaRoute* nextRetired;
};
struct RuxIceMediaRoutes
{
    std::atomic<const RuxIceMediaRoute*>* current;  // component n at n - 1; null: none published
    uint64_t count;
    std::atomic<uint32_t> readers;  // receives between reading a route and leaving the callback
    RuxIceMediaRoute* retired;      // replaced routes; guarded by the session's mutex
    RuxAllocator* allocator;
};

struct RuxIceMediaStream
{
    RuxVector_RuxTransportAddress localAddresses;  // one per interface address and transport
    RuxVector_RuxIceComponent components;          // component n is element n - 1
    RuxString remoteUfrag;                         // empty until the peer's state is set
    RuxString remotePassword;
    RuxIceMultimediaSession* session;
    uint64_t streamIdx;  // slot in the session's stream vector
    RuxIceMediaStreamPacketReceivedCallback packetReceivedCallback;
    RuxIceMediaStreamConnectionClosedCallback connectionClosedCallback;
    void* userData;
    RuxIceMediaStreamPhase addressGatheringState;
    RuxIceMediaStreamPhase connectivityCheckingState;
    RuxIceMediaStreamGatheringDoneCallback gatheringDoneCallback;  // until gathering completes
    void* gatheringDoneUserData;
    RuxIceMediaStreamCheckingDoneCallback checkingDoneCallback;  // until checking completes
    void* checkingDoneUserData;
    RuxTimer streamTimer;  // nomination timer, then close-unselected timer
    bool controlling;
    bool haveRemoteIceState;
    bool remoteUsesIce;
    bool remoteLite;
    bool wantAddressGatheringTimer;      // server-reflexive discoveries wait for pacing ticks
    bool wantConnectivityCheckingTimer;  // checks wait for pacing ticks
    bool checkingStarted;                // kept by the session: takes part in foundation unfreezing
    RuxCallbackGuard cbGuard;  // admits every timer, STUN endpoint and connection callback
    // [checking] non-STUN packets dropped before selection: unknown source (set 0 at construction)
    uint64_t droppedUnknownSourcePackets;
    // [checking] anyone may send to a media port: the per-packet lines about non-STUN packets from
    // other than the selected or default remote come once a second (reset at construction)
    RuxLogRateLimit otherSourceLog;
    // Likewise the lines about connectivity-check requests that fail validation, which anyone who
    // reaches a host candidate may send before any credential is checked (reset at construction):
    // a finding in the request, an unknown attribute, a message that is no request, and the error
    // response it gets.
    RuxLogRateLimit requestFindingLog;
    RuxLogRateLimit unknownAttributeLog;
    RuxLogRateLimit notRequestLog;
    RuxLogRateLimit rejectLog;
    RuxIceMediaRoutes routes;  // the selected pairs as the receive thread reads them without a lock
};

// ---- Life cycle ----

// numComponents >= 1 and at least one local address (else null); the session is required. Copies
// the addresses and registers with the session. Null (nothing left) on failure.
RuxIceMediaStream* RuxIceMediaStreamConstruct(
    RuxIceMediaStream* s, uint64_t numComponents, RuxIceMultimediaSession* session,
    const RuxVector_RuxTransportAddress* localAddresses,
    RuxIceMediaStreamPacketReceivedCallback packetReceivedCallback,
    RuxIceMediaStreamConnectionClosedCallback connectionClosedCallback, void* userData,
    RuxAllocator* allocator);
// Stops, unregisters and releases everything.
void RuxIceMediaStreamDestruct(RuxIceMediaStream* s);
// Refuses further callbacks (waiting for running ones), stops the pacing wishes, every request,
// keepalive and socket. The candidates stay until Reset or Destruct.
void RuxIceMediaStreamStop(RuxIceMediaStream* s);
// Stop, then empties every component and returns the stream to its state after construction
// (precedences kept), ready to gather again.
bool RuxIceMediaStreamReset(RuxIceMediaStream* s);

uint64_t RuxIceMediaStreamGetComponents(RuxIceMediaStream* s);
void* RuxIceMediaStreamGetUserData(RuxIceMediaStream* s);
bool RuxIceMediaStreamIsControlling(RuxIceMediaStream* s);
// The session's ufrag and password (valid until the credentials are regenerated); lite is false.
bool RuxIceMediaStreamGetLocalIceState(RuxIceMediaStream* s, const char** ufrag,
                                       const char** password, bool* lite);
// Clears out, then appends a copy of the address of every local candidate of the component (only
// Valid ones with validOnly). False for a component number of 0 or above the count, or when an
// append fails.
bool RuxIceMediaStreamGetLocalAddresses(RuxIceMediaStream* s, uint64_t componentNum,
                                        RuxVector_RuxTransportAddress* out, bool validOnly);

// ---- Gathering ----

// From the startup state only (else ERROR, false): binds the sockets and builds the candidates of
// every component, sends the first server-reflexive discovery, then reports progress. False when no
// local address produced candidates (the state stays startup).
bool RuxIceMediaStreamStartAddressGathering(RuxIceMediaStream* s,
                                            RuxIceMediaStreamGatheringDoneCallback callback,
                                            void* userData);
// Ends gathering early: every server-reflexive candidate still pending becomes Invalid and the
// final report follows. False when gathering is not in progress.
bool RuxIceMediaStreamStopAddressGathering(RuxIceMediaStream* s);
// Pacing steps (called by the session's pacing timer): the next server-reflexive discovery, or the
// next ordinary connectivity check.
void RuxIceMediaStreamDoGatheringTimer(RuxIceMediaStream* s);
void RuxIceMediaStreamDoCheckingTimer(RuxIceMediaStream* s);

// ---- The model (callers hold the session's mutex) ----

// Component componentNum (1 .. count; asserted).
RuxIceComponent* RuxIceMediaStreamGetComponent(RuxIceMediaStream* s, uint64_t componentNum);
RuxIceLocalCandidateList* RuxIceMediaStreamGetLocalCandidateList(RuxIceMediaStream* s,
                                                                 uint64_t componentNum);
RuxIceRemoteCandidateList* RuxIceMediaStreamGetRemoteCandidateList(RuxIceMediaStream* s,
                                                                   uint64_t componentNum);
RuxIceCheckList* RuxIceMediaStreamGetCheckList(RuxIceMediaStream* s, uint64_t componentNum);
RuxIceValidList* RuxIceMediaStreamGetValidList(RuxIceMediaStream* s, uint64_t componentNum);
RuxIcePendingList* RuxIceMediaStreamGetPendingList(RuxIceMediaStream* s, uint64_t componentNum);
// The selected pair or null.
RuxIceCandidatePair* RuxIceMediaStreamGetSelectedPair(RuxIceMediaStream* s, uint64_t componentNum);
const RuxString* RuxIceMediaStreamGetLocalUfrag(RuxIceMediaStream* s);
const RuxString* RuxIceMediaStreamGetLocalPassword(RuxIceMediaStream* s);
// Null while empty.
const RuxString* RuxIceMediaStreamGetRemoteUfrag(RuxIceMediaStream* s);
const RuxString* RuxIceMediaStreamGetRemotePassword(RuxIceMediaStream* s);
RuxAllocator* RuxIceMediaStreamGetAllocator(RuxIceMediaStream* s);

// [checking] the peer, checks, nomination and media.
#include "RuxIceMediaStreamChecking.h"
