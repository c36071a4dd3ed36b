#pragma once
// Internal operations of the ICE module shared between its files: the candidate model (priorities,
// state accounting, defaults, lookups), gathering, the STUN senders and stops that gathering and
// connectivity checks share, and the stream's STUN endpoint callbacks. Unless said otherwise every
// function here expects the session's mutex to be held by the caller.

#include <atomic>

#include "RuxAssert.h"
#include "RuxIceMediaStream.h"
#include "RuxLog.h"
#include "RuxStunEndpoint.h"
#include "RuxStunMessage.h"

// Checks a condition and reports it with the given expression text (for conditions whose report
// names the generic container operations).
#define RUX_ICE_ASSERT_TEXT(condition, text)                            \
    do                                                                  \
    {                                                                   \
        if (!(condition))                                               \
            RuxAssertFail((text), __func__, RUX_SOURCE_PATH, __LINE__); \
    } while (0)

namespace rux::ice
{
inline RuxLogCategory Category()
{
    return RuxIceGetLogCategory();
}

// ---- Credentials ----

// The characters of a random ICE string of n characters made from the bit string `bytes` (most
// significant bit first, 6 bits per character, base64 alphabet of RFC 4648). bytes holds at least
// ceil(6n / 8) bytes.
void IceCharsFromBits(const uint8_t* bytes, size_t n, char* out);
// A random ICE string of `bits` bits: floor((bits - 1) / 6) + 1 characters from the random
// service. False (string not constructed) when the random source or the string fails.
bool ConstructRandomIceString(RuxString* out, uint32_t bits, RuxAllocator* allocator);

// ---- Priorities and foundations ----

// RFC 5245 §4.1.2.1 with the local preference made of transport, direction, mapping and address
// preferences (or, with preferInterfaceOrder, the address first). connectionMode null: none.
uint32_t CalculateCandidatePriorityValue(bool preferInterfaceOrder, int32_t type,
                                         uint64_t addressIndex, uint64_t mappingIndex,
                                         uint64_t componentNum, bool connectionless,
                                         const int32_t* connectionMode, int32_t offset);
// The same with the layout of the stream's session configuration.
uint32_t CalculateCandidatePriority(RuxIceMediaStream* s, int32_t type, uint64_t addressIndex,
                                    uint64_t mappingIndex, uint64_t componentNum,
                                    bool connectionless, const int32_t* connectionMode,
                                    int32_t offset);
// Transports are the same object or of equal type names.
bool TransportsMatch(const RuxTransport* a, const RuxTransport* b);

// ---- Candidate lists ----

// Appends a copy of the detached candidate to its component, counts it and reconsiders the
// default; the list element (not yet attached) or null.
RuxIceLocalCandidate* AddLocalCandidate(RuxIceMediaStream* s, const RuxIceLocalCandidate* cand);
// The only way to change a local candidate's state and in-progress flag (keeps the counters).
void ChangeLocalCandidateState(RuxIceLocalCandidate* cand, int32_t state, bool inProgress);
// BadState, not in progress, spliced into the removed list.
void RemoveLocalCandidate(RuxIceLocalCandidate* cand);
// The same for the candidate and every candidate after it in its list.
void RemoveLocalCandidatesFrom(RuxIceLocalCandidate* cand);
void UpdateDefaultLocalCandidate(RuxIceMediaStream* s, RuxIceComponent* component,
                                 RuxIceLocalCandidate* cand);
bool SetDefaultLocalCandidate(RuxIceLocalCandidateList* list, RuxIceLocalCandidate* cand);
bool SetDefaultRemoteCandidate(RuxIceRemoteCandidateList* list, RuxIceRemoteCandidate* cand);
// First Valid local candidate of the component with a matching transport and this socket address.
RuxIceLocalCandidate* FindLocalCandidate(RuxIceMediaStream* s, const RuxTransport* transport,
                                         const RuxSocketAddress* address, uint64_t componentNum);
// First remote candidate (any state) with a matching transport and this socket address.
RuxIceRemoteCandidate* FindRemoteCandidate(RuxIceMediaStream* s, const RuxTransport* transport,
                                           const RuxSocketAddress* address, uint64_t componentNum);
// First Pending, idle candidate of the first component that has one waiting; null when none.
RuxIceLocalCandidate* FindWaitingLocalCandidate(RuxIceMediaStream* s);
bool HaveWaitingLocalCandidates(RuxIceMediaStream* s);
// Candidates of one component waiting or in progress.
bool ComponentIsGathering(const RuxIceComponent* component);

// ---- Gathering ----

inline RuxTransport* CandidateTransport(const RuxIceLocalCandidate* cand)
{
    return RuxTransportAddressGetTransport(&cand->address);
}
inline const RuxSocketAddress* CandidateSocketAddress(const RuxIceLocalCandidate* cand)
{
    return RuxTransportAddressGetAddress(&cand->address);
}
inline unsigned long Ul(uint64_t value)
{
    return static_cast<unsigned long>(value);
}

bool ConstructLocalCandidates(RuxIceMediaStream* s);
void StartNextServerReflexiveCandidate(RuxIceMediaStream* s);
// Takes the mutex itself and calls the gathering-done callback with it released.
void CheckGatherProgress(RuxIceMediaStream* s, bool reportOnlyOnSuccess);
void BindingRequestResponseReceived(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                                    const RuxStunMessage* response);
void BindingKeepaliveResponseReceived(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                                      const RuxStunMessage* response);
void BindingRequestFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                          RuxIceLocalCandidate* cand);
void BindingKeepaliveFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                            RuxIceLocalCandidate* cand);
// The server-reflexive candidate's connection to the STUN server is over.
void MarkConnectionClosed(RuxIceLocalCandidate* cand);
// The last step of a successful discovery: keepalives start and the candidate becomes Valid.
bool StartStunKeepalive(RuxIceMediaStream* s, RuxIceLocalCandidate* cand);
// A local peer-reflexive candidate on the pair's local (host) candidate at the mapped address.
RuxIceLocalCandidate* AddLocalPeerReflexiveCandidate(RuxIceMediaStream* s,
                                                     RuxIceCandidatePair* pair,
                                                     const RuxSocketAddress* mappedAddress);
// A remote peer-reflexive candidate ("*P<n>") for the source of an incoming check; the caller
// sets its priority.
RuxIceRemoteCandidate* AddRemotePeerReflexiveCandidate(RuxIceMediaStream* s, uint64_t componentNum,
                                                       const RuxTransportAddress* source);

// ---- STUN senders ----

// The two Binding requests, each as its owner's outstanding request (whose request info must have
// none): towards the STUN server for a server-reflexive candidate (discovery or keepalive; nothing
// but the header), and towards the peer for a pair (check or nomination: USERNAME, PRIORITY,
// USE-CANDIDATE when nominating, the role, MESSAGE-INTEGRITY with the peer's password, which also
// checks the response). False with *status set when it could not be built or sent; the request
// info is then free again.
bool SendServerBindingRequest(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                              RuxIceStunRequestType requestType,
                              RuxStunEndpointRequestStatus* status);
// The failure of a server request ("request" or "keepalive"): INFO for a network error.
void LogServerRequestNotSent(const char* what, RuxStunEndpointRequestStatus status);
// "<what> for candidate <foundation> of component <n> of stream <p> <how>" at DEBUG.
void LogServerRequestEnd(RuxIceMediaStream* s, const RuxIceLocalCandidate* cand, const char* what,
                         const char* how);
bool SendPeerCheckRequest(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                          RuxIceStunRequestType requestType, bool useCandidate,
                          RuxStunEndpointRequestStatus* status);
// A success response with XOR-MAPPED-ADDRESS; a response that cannot be built is answered with
// 500 instead (false).
bool SendBindingResponse(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                         const RuxStunMessage* request, RuxStunConnection* connection,
                         const char* sourceText, const char* transactionIdText,
                         const RuxSocketAddress* mappedAddress, const RuxString* password);
// reason null: the code's default reason. extra: one more attribute (UNKNOWN-ATTRIBUTES) or null.
void SendErrorResponse(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                       const RuxStunMessage* request, RuxStunConnection* connection,
                       const char* sourceText, const char* transactionIdText, uint16_t code,
                       const char* reason, const RuxStunAttribute* extra,
                       const RuxString* password);
bool SendBindingIndication(RuxIceMediaStream* s, RuxStunEndpoint* endpoint,
                           RuxStunConnection* connection, const RuxSocketAddress* address);
// The mapped address of a Binding success response; false (with a WARNING) for anything else.
bool ParseBindingResponse(RuxIceMediaStream* s, const RuxStunMessage* message,
                          RuxSocketAddress* mappedAddress);

// ---- Session-wide operations ----

// What a session-wide wait counts (the session's tracker). It is shared by the waiter and the
// streams it started: a stream's final report may still be on its way when the waiter ends at the
// deadline, so the last of them to let go frees it.
struct SessionTracker
{
    RuxPlainMutex mutex;
    RuxSemaphore semaphore;  // posted by the last report, and at the deadline
    uint64_t expected;       // registered streams when the operation started
    uint64_t count;          // streams that made their final report
    bool success;
    RuxIceMediaStream* starting;       // the stream being started
    bool startingReported;             // it made its final report already
    std::atomic<uint64_t> references;  // the waiter and every started stream yet to report
    RuxAllocator* allocator;
};
// A stream's final report (ok false clears the tracker's success); lets go of the stream's share.
void SessionTrackerReport(SessionTracker* tracker, RuxIceMediaStream* stream, bool ok);

// The per-stream steps of a session-wide operation.
struct SessionWideSteps
{
    bool (*start)(RuxIceMediaStream* s, SessionTracker* tracker);  // reports to the tracker
    bool (*rollBack)(RuxIceMediaStream* s);  // undoes start when a stream refused
    bool (*atDeadline)(RuxIceMediaStream* s);
    // Under the mutex: the user data of the report the stream still has to make (null: none), and
    // dropping that report (after a refused start that went half way).
    void* (*pendingReport)(RuxIceMediaStream* s);
    void (*dropReport)(RuxIceMediaStream* s);
};
// Starts every registered stream, waits for their final reports (or the deadline; timeout
// RUX_TIME_INFINITE: none) and answers whether all reported success. Call without the mutex.
bool RunSessionWideOperation(RuxIceMultimediaSession* session, RuxTime timeout,
                             const SessionWideSteps& steps);

// ---- Stream ----

// Destructs the removed pairs and candidates of every component one at a time with the mutex
// released. Call it without the mutex.
void DestroyRemovedObjects(RuxIceMediaStream* s);
// Dispatches the failure of an outstanding request to its owner's handler.
void HandleRequestFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                         RuxIceRequestInfo* info);

// ---- Media routes (the selected pairs for the receive path) ----

// One empty slot per component. False when the slots cannot be allocated.
bool ConstructMediaRoutes(RuxIceMediaStream* s, uint64_t numComponents, RuxAllocator* allocator);
// Frees every route; no reader may be left (the stream has stopped).
void DestructMediaRoutes(RuxIceMediaStream* s);
// Under the mutex, after the component's selection changed: publishes its selected pair, or no
// route while nothing is selected or the stream is stopping. Short of memory no route is
// published, and the media takes the locked path.
void PublishMediaRoute(RuxIceMediaStream* s, uint64_t componentNum);
// Without the mutex, once the stream's guard is stopping: takes every route down, waits for the
// readers on other threads (a reader on this thread is inside its last step, the user's
// callback), then frees every route taken down.
void WithdrawMediaRoutes(RuxIceMediaStream* s);

// A receive that reads the stream's routes: counted from construction to destruction, lock-free.
class MediaRouteReader
{
public:
    explicit MediaRouteReader(RuxIceMediaStream* s);
    ~MediaRouteReader();
    MediaRouteReader(const MediaRouteReader&) = delete;
    MediaRouteReader& operator=(const MediaRouteReader&) = delete;
    // The component's route or null; valid until the reader is destructed.
    const RuxIceMediaRoute* Route(uint64_t componentNum) const
    {
        return s_->routes.current[componentNum - 1].load();
    }

private:
    RuxIceMediaStream* s_;
    const RuxIceMediaStream* outer_;  // the stream this thread was reading before, if any
};
}  // namespace rux::ice

// Stopping (Parts of the model that both gathering and checks stop).
void RuxIceLocalHostCandidateStop(RuxIceLocalCandidate* x);
void RuxIceLocalServerReflexiveCandidateStop(RuxIceLocalCandidate* x);
void RuxIceCandidatePairStop(RuxIceCandidatePair* x);

// Timer callbacks.
void RuxIceMediaStreamDoStunKeepalive(RuxTimer* timer, void* cand);
void RuxIceMediaStreamDoStreamTimer(RuxTimer* timer, void* stream);

// STUN endpoint callbacks of every host candidate (user data: the host candidate).
void RuxIceMediaStreamStunMessageReceived(RuxStunEndpoint* endpoint, const RuxStunMessage* message,
                                          const RuxDataBuffer* received,
                                          RuxStunConnection* connection, void* connectionUserData,
                                          void* transactionUserData,
                                          const RuxTransportPacketInfo* packetInfo);
void RuxIceMediaStreamStunRequestFailed(RuxStunEndpoint* endpoint,
                                        RuxStunEndpointRequestStatus status,
                                        void* transactionUserData);
void RuxIceMediaStreamNonStunPacketReceived(RuxStunEndpoint* endpoint, const uint8_t* data,
                                            size_t length, RuxStunConnection* connection,
                                            void* connectionUserData,
                                            const RuxTransportPacketInfo* packetInfo);
void* RuxIceMediaStreamNewConnection(RuxStunEndpoint* endpoint, RuxStunConnection* connection);
void RuxIceMediaStreamConnectComplete(RuxStunEndpoint* endpoint, RuxStunConnection* connection,
                                      void* connectionUserData, bool success);
void RuxIceMediaStreamConnectionClosed(RuxStunEndpoint* endpoint, RuxStunConnection* connection,
                                       void* connectionUserData);
