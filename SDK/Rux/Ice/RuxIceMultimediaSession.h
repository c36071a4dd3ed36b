#pragma once
// RuxIceMultimediaSession: the ICE agent of one call. It holds what the media streams of the call
// share (local username fragment and password, tie-breaker and offerer role, STUN server,
// configuration, timer manager and intervals) and the one recursive mutex under which every ICE
// record of the call is touched. It paces the STUN transactions of all its streams with one timer
// (RFC 5245's Ta: one new discovery request or check per tick for the whole session), relates check
// foundations across streams, and gathers or checks all streams at once with an optional deadline.
//
// Ownership: storage from the caller; the session does not own its streams (each registers itself
// at construction and unregisters at destruction) and must outlive them. Its timers run on the
// given timer manager, which must outlive it.
//
// Threads: every operation may be called from any thread. User callbacks of the streams run with
// the mutex released. RuxIceMultimediaSessionDoAddressGathering and ...DoConnectivityChecking block
// the caller until every stream has reported (or the deadline passed): never call them from a
// thread of the session's timer manager or from an ICE callback. Destruct only after every stream
// is destructed; it waits for a running pacing tick.

#include "RuxAllocator.h"
#include "RuxCallbackGuard.h"
#include "RuxHost.h"
#include "RuxIceConfiguration.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTimer.h"
#include "RuxTransportAddress.h"
#include "RuxVector.h"

struct RuxIceMediaStream;
typedef RuxIceMediaStream* RuxIceMediaStreamPtr;
RUX_VECTOR_INSTANCE(RuxIceMediaStreamPtr);

struct RuxIceMultimediaSession
{
    RuxMutex mutex;                // recursive; guards the session and all its streams
    RuxCallbackGuard cbGuard;      // admits the pacing tick
    RuxString localUfrag;          // 4 characters (24 random bits)
    RuxString localPassword;       // 22 characters (132 random bits)
    uint64_t tieBreaker;           // 8 random bytes
    RuxTime timerAInterval;        // Ta, 20 ms
    RuxTimer timerA;               // the pacing timer
    RuxTime keepaliveInterval;     // 15 s: pair keepalives and STUN server refreshes
    RuxTime closeUnselectedDelay;  // 10 s: end of checking to retirement of unselected pairs
    RuxVector_RuxIceMediaStreamPtr mediaStreams;  // slot = streamIdx; null once removed; grows
    uint64_t streamCount;                         // registered streams
    uint64_t streamTimerACount;                   // registered streams that want pacing ticks
    uint64_t streamTimerAIdx;                     // where the next tick starts looking
    uint64_t remotePeerReflexiveCount;            // numbers the foundations "*P%lu"; never reset
    RuxIceConfiguration configuration;
    RuxHost v4StunServer;  // constructed only when haveV4StunServer
    RuxHost v6StunServer;  // constructed only when haveV6StunServer
    bool haveV4StunServer;
    bool haveV6StunServer;
    bool offerer;      // this side made the offer
    bool haveOfferer;  // offerer is set for the current call
    RuxTimerManager* timerManager;
    RuxAllocator* allocator;
};

// Mutex, guard, pacing timer, stream vector, empty configuration, fresh credentials and
// tie-breaker from the random service; Ta 20 ms, keepalive 15 s, close-unselected 10 s. Null
// (nothing left) on failure.
RuxIceMultimediaSession* RuxIceMultimediaSessionConstruct(RuxIceMultimediaSession* session,
                                                          RuxTimerManager* timerManager,
                                                          RuxAllocator* allocator);
void RuxIceMultimediaSessionDestruct(RuxIceMultimediaSession* session);
// New ufrag, password and tie-breaker (all or, on failure, none of the strings change); clears
// haveOfferer. Not locked: call it between calls, with no stream active.
bool RuxIceMultimediaSessionRegenerateCredentials(RuxIceMultimediaSession* session);
// Resolves the name once for IPv4 and once for IPv6 (port 0: 3478). False when neither family
// resolved, and (with an ERROR, nothing changed) when a server is already set.
bool RuxIceMultimediaSessionSetStunServer(RuxIceMultimediaSession* session, const char* hostName,
                                          uint16_t port);
bool RuxIceMultimediaSessionSetOfferer(RuxIceMultimediaSession* session, bool offerer);
bool RuxIceMultimediaSessionSetPacingInterval(RuxIceMultimediaSession* session, RuxTime interval);
bool RuxIceMultimediaSessionSetKeepaliveInterval(RuxIceMultimediaSession* session,
                                                 RuxTime interval);
bool RuxIceMultimediaSessionSetCloseUnselectedDelay(RuxIceMultimediaSession* session,
                                                    RuxTime delay);
// Copies the configuration; false (unchanged) when the copy fails.
bool RuxIceMultimediaSessionSetConfiguration(RuxIceMultimediaSession* session,
                                             const RuxIceConfiguration* configuration);
RuxAllocator* RuxIceMultimediaSessionGetAllocator(RuxIceMultimediaSession* session);

// Registration, called by the stream's construction (with the mutex held) and destruction.
bool RuxIceMultimediaSessionAddMediaStream(RuxIceMultimediaSession* session,
                                           RuxIceMediaStream* stream);
void RuxIceMultimediaSessionRemoveMediaStream(RuxIceMultimediaSession* session,
                                              RuxIceMediaStream* stream);

// Starts gathering on every registered stream and waits until each has made its final report or,
// with a timeout (RUX_TIME_INFINITE: none), until the deadline, when gathering is stopped on every
// stream. True when every stream reported and every component of every stream has a valid
// candidate. False at once without streams, and when a stream refuses to start (the streams
// started before it are stopped again).
bool RuxIceMultimediaSessionDoAddressGathering(RuxIceMultimediaSession* session, RuxTime timeout);

// The same for connectivity checking: a deadline forces the nomination of every stream.
bool RuxIceMultimediaSessionDoConnectivityChecking(RuxIceMultimediaSession* session,
                                                   RuxTime timeout);

// Pacing wishes of a stream (its server-reflexive discoveries or its checks wait): the pacing
// timer runs while some stream wants ticks and is stopped when none does. Call without the mutex.
void RuxIceMultimediaSessionSetStreamWantsGatheringTimer(RuxIceMultimediaSession* session,
                                                         RuxIceMediaStream* stream, bool wants);
void RuxIceMultimediaSessionSetStreamWantsCheckingTimer(RuxIceMultimediaSession* session,
                                                        RuxIceMediaStream* stream, bool wants);
void RuxIceMultimediaSessionSetStreamCheckingStarted(RuxIceMultimediaSession* session,
                                                     RuxIceMediaStream* stream, bool value);

// Frozen checks across streams (RFC 5245 §5.7.4 over the whole session): whether the stream is
// the first, in stream order, that started checking with this foundation pair; and the unfreezing
// of that foundation pair in every other stream that started checking.
bool RuxIceMultimediaSessionStreamIsFirstWithCheckFoundation(RuxIceMultimediaSession* session,
                                                             RuxIceMediaStream* stream,
                                                             const char* localFoundation,
                                                             const char* remoteFoundation);
void RuxIceMultimediaSessionUnfreezeCheckFoundation(RuxIceMultimediaSession* session,
                                                    RuxIceMediaStream* stream,
                                                    const char* localFoundation,
                                                    const char* remoteFoundation);
// Diagnostics when a stream completes checking: a WARNING for every selected pair of the stream
// whose foundations differ from a selected pair of another component or stream.
void RuxIceMultimediaSessionCompareSelectedFoundations(RuxIceMultimediaSession* session,
                                                       RuxIceMediaStream* stream);

// The session-wide index of an address: shared by every host candidate of the session with the
// same transport (type name), IP address and scope; else one more than the largest in use.
bool RuxIceMultimediaSessionGetAddressIndex(RuxIceMultimediaSession* session,
                                            const RuxTransportAddress* address, uint64_t* index);
