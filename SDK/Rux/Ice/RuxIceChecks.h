#pragma once
// Internal operations of connectivity checking shared between the ICE files: check lists and
// check states, outgoing checks and their responses, incoming requests, nomination, selection and
// completion. Unless said otherwise every function here expects the session's mutex to be held.

#include "RuxIceMediaStreamInternal.h"
#include "RuxIpAddress.h"
#include "RuxStdCLib.h"

// Foundation rules and diagnostics of the session across its streams.
bool RuxIceMultimediaSessionStreamIsFirstWithCheckFoundation(RuxIceMultimediaSession* session,
                                                             RuxIceMediaStream* stream,
                                                             const char* localFoundation,
                                                             const char* remoteFoundation);
void RuxIceMultimediaSessionUnfreezeCheckFoundation(RuxIceMultimediaSession* session,
                                                    RuxIceMediaStream* stream,
                                                    const char* localFoundation,
                                                    const char* remoteFoundation);
void RuxIceMultimediaSessionCompareSelectedFoundations(RuxIceMultimediaSession* session,
                                                       RuxIceMediaStream* stream);

namespace rux::ice
{
// ---- Small accessors ----

RuxIceComponent* ComponentOf(const RuxIceCandidatePair* pair);
// Foundation text of a candidate; "" when it has none.
const char* RemoteFoundation(const RuxIceRemoteCandidate* cand);
bool HasFoundation(const RuxTransportAddress* address);
// The socket address of a transport address, or null.
const RuxSocketAddress* SocketAddressOfAddress(const RuxTransportAddress* address);
// Address text for log lines ("-" when it cannot be printed).
struct AddressText
{
    explicit AddressText(const RuxTransportAddress* address);
    char text[256];
};

// ---- Check lists and check states ----

// RFC 5245 §5.7.2 with G the offerer's candidate priority and D the answerer's.
uint64_t PairPriority(bool offerer, uint32_t localPriority, uint32_t remotePriority);
uint64_t CalcPairPriority(const RuxIceLocalCandidate* local, const RuxIceRemoteCandidate* remote);
// The only way to change a pair's state: keeps the counters and the component's selected pair.
void ChangeCheckState(RuxIceCandidatePair* pair, RuxIceCheckState state);
RuxIceCandidatePair* AddCheck(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                              RuxIceRemoteCandidate* remote, bool triggered);
RuxIceValidPair* AddValid(RuxIceLocalCandidate* local, RuxIceRemoteCandidate* remote,
                          RuxIceCandidatePair* basePair);
bool ConstructCheckLists(RuxIceMediaStream* s);
bool AddRemoteCandidateToCheckList(RuxIceMediaStream* s, RuxIceRemoteCandidate* remote,
                                   bool updateExisting);
RuxIceCandidatePair* FindCandidatePair(RuxIceMediaStream* s, const RuxIceLocalCandidate* local,
                                       const RuxIceRemoteCandidate* remote);
RuxIceCandidatePair* FindPendingCandidatePairWithLocalCandidate(RuxIceMediaStream* s,
                                                                const RuxIceLocalCandidate* local);
RuxIceValidPair* FindValidPair(RuxIceMediaStream* s, const RuxIceLocalCandidate* local,
                               const RuxIceRemoteCandidate* remote);
RuxIceCandidatePair* FindHighestPriorityWaitingCheck(RuxIceMediaStream* s);
void StartHighestPriorityWaitingCheck(RuxIceMediaStream* s);
bool HaveWaitingChecks(RuxIceMediaStream* s);
bool ComponentIsFirstWithCheckFoundation(RuxIceMediaStream* s, uint64_t componentNum,
                                         const char* localFoundation, const char* remoteFoundation);

// ---- Outgoing checks ----

void StartConnectivityCheck(RuxIceMediaStream* s, RuxIceCandidatePair* pair);
// The remote address, or (IPv6 link-local towards scope 0 from a scoped local address) a copy
// in storage with the local scope, *madeCopy set; null when the copy fails.
const RuxTransportAddress* GetScopedDestinationAddress(const RuxTransportAddress* local,
                                                       const RuxTransportAddress* remote,
                                                       RuxTransportAddress* storage,
                                                       bool* madeCopy);
// How opening a pair's connection went; the two failures are logged apart by the callers.
enum class PairOpening
{
    kOpened,
    kNoDestination,  // the destination with the local scope could not be made
    kNotOpened,      // the endpoint did not open the connection
};
// Opens the pair's connection from a local host candidate to the remote address (scoped as
// GetScopedDestinationAddress does) and gives it the component's precedence. *status receives the
// new connection's state.
PairOpening OpenPairConnection(RuxIceCandidatePair* pair, RuxIceLocalCandidate* local,
                               const RuxTransportAddress* remote, int32_t* status);
void CompleteConnectivityCheck(RuxIceMediaStream* s, RuxIceCandidatePair* pair);
// PRIORITY of the pair's checks: the local candidate's priority as a peer-reflexive candidate.
uint32_t CheckRequestPriority(RuxIceMediaStream* s, const RuxIceCandidatePair* pair);
// Whether the connection's remote address is the pair's remote candidate (RFC 5245 §7.1.3.1);
// logs the ERROR texts given with `what` ("connectivity check" or "nomination").
bool ResponseSourceMatches(RuxIceCandidatePair* pair, RuxStunConnection* connection,
                           const char* what);
void ConnectivityCheckResponseReceived(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                                       const RuxStunMessage* message, const RuxDataBuffer* received,
                                       RuxStunConnection* connection);
void ConnectivityCheckFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                             RuxIceCandidatePair* pair);
void ConnectivityCheckConnectComplete(RuxIceMediaStream* s, bool success,
                                      RuxIceCandidatePair* pair);
void ConnectivityCheckConnectionClosed(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                                       bool* selectedClosed);
void StopComponentChecks(RuxIceMediaStream* s, uint64_t componentNum);
// State Failed, connection marked closed.
void FailPairAndCloseConnection(RuxIceCandidatePair* pair);

// ---- Incoming requests ----

void ConnectivityCheckMessageReceived(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                      const RuxStunMessage* message, const RuxDataBuffer* received,
                                      RuxStunConnection* connection);
void DoRequestActions(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                      const RuxTransportAddress* source, uint32_t priority, bool useCandidate);
void QueuePendingRequestActions(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                const RuxTransportAddress* source, const RuxDataBuffer* remoteUfrag,
                                uint32_t priority, bool useCandidate);
void ProcessPendingTriggeredChecks(RuxIceMediaStream* s);
// Accepted connections a passive candidate holds before their peer's first check: more are refused,
// so that a flood of connects cannot grow the pairs and descriptors without end.
inline constexpr size_t kMaxPendingConnectionsPerCandidate = 16;
// The pair of a connection accepted on a local candidate (see RuxIceIncomingCheck.cpp); both the
// checks and the default connections accept connections. Null also refuses a connection to a pair
// that has (or had) one of its own, and one beyond the candidate's pending bound.
RuxIceCandidatePair* PairOfAcceptedConnection(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                              RuxStunConnection* connection, const char* what,
                                              RuxTransportAddress* source);
void* ConnectivityCheckNewConnection(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                     RuxStunConnection* connection);

// ---- Nomination, selection, completion ----

// The nomination timer: at least 400 ms, else twice the slower of Ta and the slowest check.
RuxTime NominationTimerInterval(RuxTime timerAInterval, RuxTime slowestCheck);
bool MaybeNominateBestValidCheck(RuxIceMediaStream* s, uint64_t componentNum, bool force);
RuxIceValidPair* PickBestValidCheck(RuxIceMediaStream* s, uint64_t componentNum, bool force);
bool MaybeStartNominationTimer(RuxIceMediaStream* s);
bool StartNomination(RuxIceMediaStream* s, RuxIceCandidatePair* pair);
void NominationResponseReceived(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                                const RuxStunMessage* message, const RuxDataBuffer* received,
                                RuxStunConnection* connection);
void NominationFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                      RuxIceCandidatePair* pair);
void SelectNominatedPair(RuxIceMediaStream* s, RuxIceCandidatePair* pair);
void StopComponentNominations(RuxIceMediaStream* s, uint64_t componentNum);
bool AllComponentsHaveValidPairs(RuxIceMediaStream* s);
// Takes the mutex itself; calls the checking-done callback with it released.
void CheckConnectivityComplete(RuxIceMediaStream* s);
void CloseUnselected(RuxIceMediaStream* s, uint64_t componentNum);
bool ConnectDefaultCandidates(RuxIceMediaStream* s);
bool ConnectDefaultCandidatesForComponent(RuxIceMediaStream* s, uint64_t componentNum);
bool CompleteDefaultCandidatesForComponent(RuxIceMediaStream* s, RuxIceCandidatePair* pair);
void* DefaultConnectionNewConnection(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                     RuxStunConnection* connection);
void DefaultConnectionConnectComplete(RuxIceMediaStream* s, bool success,
                                      RuxIceCandidatePair* pair);
bool DefaultConnectionConnectionClosed(RuxIceMediaStream* s, RuxIceCandidatePair* pair);

// ---- Iteration over the generic lists ----

template <typename List, typename F>
void ForEachIn(List* list, F f)
{
    for (auto it = RuxListBegin(list); !RuxListIteratorEqual(it, RuxListEnd(list));
         RuxListIteratorIncrement(&it))
        f(RuxListIteratorValue(it));
}
// Stops at the first element for which f answers true and returns it (null when none).
template <typename List, typename F>
auto FindIn(List* list, F f) -> decltype(RuxListIteratorValue(RuxListBegin(list)))
{
    for (auto it = RuxListBegin(list); !RuxListIteratorEqual(it, RuxListEnd(list));
         RuxListIteratorIncrement(&it))
        if (f(RuxListIteratorValue(it)))
            return RuxListIteratorValue(it);
    return nullptr;
}
}  // namespace rux::ice

// Connection events of every host candidate's STUN endpoint (the receive path).
void RuxIceMediaStreamNonStunPacketReceived(RuxStunEndpoint* endpoint, const uint8_t* data,
                                            size_t length, RuxStunConnection* connection,
                                            void* connectionUserData,
                                            const RuxTransportPacketInfo* packetInfo);
void RuxIceMediaStreamConnectComplete(RuxStunEndpoint* endpoint, RuxStunConnection* connection,
                                      void* connectionUserData, bool success);
void RuxIceMediaStreamConnectionClosed(RuxStunEndpoint* endpoint, RuxStunConnection* connection,
                                       void* connectionUserData);
