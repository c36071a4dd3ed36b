#pragma once
// The connectivity-checking half of RuxIceMediaStream: the peer's ICE state and candidates,
// connectivity checks, nomination and selection, and media on the selected pairs.
//
// Threads: every operation takes the session's mutex itself and may be called from any thread.
// The checking-done callback, the packet-received callback and the selected-connection-closed
// callback run with the mutex released, on the thread that completed checking (a socket/timer
// loop thread, a timer thread or the caller of an operation) or on the socket/timer loop thread
// that received the packet or saw the connection close; they may call the stream's operations.

#include "RuxIceMediaStream.h"

// ---- The peer ----

// ufrag and password null: the peer does not use ICE (it gets its default pair connected
// without checks); both given: an ICE peer (lite: a lite implementation, towards which this side
// is controlling). Only once per call: the same state again is accepted, a different one refused.
// False while the session does not know which side is the offerer.
bool RuxIceMediaStreamSetRemoteIceState(RuxIceMediaStream* s, const char* ufrag,
                                        const char* password, bool lite);
// False until the remote state is set; then the fragment and password (null for an empty one or a
// peer without ICE) and the lite flag. The texts stay valid until the stream is reset.
bool RuxIceMediaStreamGetRemoteIceState(RuxIceMediaStream* s, const char** ufrag,
                                        const char** password, bool* lite);
// The peer's candidates of one component (each with foundation and priority for an ICE peer); may
// be called again during checking to add or update candidates. False for a component number of 0
// or above the count, or an address an ICE peer did not describe; true and nothing done after
// checking completed.
bool RuxIceMediaStreamSetRemoteAddresses(RuxIceMediaStream* s, uint64_t componentNum,
                                         const RuxVector_RuxTransportAddress* addresses);
// Clears out and appends a copy of every remote candidate's address of the component.
bool RuxIceMediaStreamGetRemoteAddresses(RuxIceMediaStream* s, uint64_t componentNum,
                                         RuxVector_RuxTransportAddress* out);

// ---- Checking ----

// After gathering started and the remote ICE state is set (else ERROR, false): forms the check
// lists, replays the requests that arrived early and starts the first check; for a peer without
// ICE connects the default candidates instead. The callback runs once, when checking completes.
bool RuxIceMediaStreamStartConnectivityChecking(RuxIceMediaStream* s,
                                                RuxIceMediaStreamCheckingDoneCallback callback,
                                                void* userData);
// At a deadline: nominates the best confirmed pair of every component now. False when checking is
// not in progress.
bool RuxIceMediaStreamForceNomination(RuxIceMediaStream* s);
// Abort: stops every check and nomination; checking completes (successful only when every
// component already had a selected pair). False when checking is not in progress.
bool RuxIceMediaStreamStopConnectivityChecking(RuxIceMediaStream* s);
// One pacing step (called by the session's pacing timer): the next ordinary check.
void RuxIceMediaStreamDoCheckingTimer(RuxIceMediaStream* s);
// Foundation rules across the streams of a session (called by the session for other streams).
bool RuxIceMediaStreamHasCheckFoundation(RuxIceMediaStream* s, const char* localFoundation,
                                         const char* remoteFoundation);
void RuxIceMediaStreamUnfreezeCheckFoundation(RuxIceMediaStream* s, const char* localFoundation,
                                              const char* remoteFoundation);

// ---- Media ----

// Copies of the selected pair's valid-pair local and remote addresses; false when the component
// number is invalid or nothing is selected.
bool RuxIceMediaStreamGetSelectedLocalAddress(RuxIceMediaStream* s, uint64_t componentNum,
                                              RuxTransportAddress* out);
bool RuxIceMediaStreamGetSelectedRemoteAddress(RuxIceMediaStream* s, uint64_t componentNum,
                                               RuxTransportAddress* out);
// The selected pair's socket, transport and transport connection; null when nothing is selected.
RuxTransportSocket* RuxIceMediaStreamGetSocket(RuxIceMediaStream* s, uint64_t componentNum);
RuxTransport* RuxIceMediaStreamGetTransport(RuxIceMediaStream* s, uint64_t componentNum);
RuxTransportConnection* RuxIceMediaStreamGetConnection(RuxIceMediaStream* s, uint64_t componentNum);
// Media on the component's selected pair (ERROR and false when none is selected).
bool RuxIceMediaStreamSend(RuxIceMediaStream* s, uint64_t componentNum, const void* data,
                           size_t length);
bool RuxIceMediaStreamSendMsg(RuxIceMediaStream* s, uint64_t componentNum,
                              const RuxTransportBuffer* buffers, size_t count);
// The DSCP value of the component's sockets and connections, also of those opened later.
bool RuxIceMediaStreamSetComponentPrecedence(RuxIceMediaStream* s, uint64_t componentNum,
                                             uint32_t precedence);
bool RuxIceMediaStreamSetPrecedence(RuxIceMediaStream* s, uint32_t precedence);
// Non-STUN packets dropped before selection because their source was neither signalled nor
// learned through an authenticated check, counted since construction.
uint64_t RuxIceMediaStreamGetDroppedUnknownSourcePackets(RuxIceMediaStream* s);
